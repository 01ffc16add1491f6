// The ring: a fixed number of equal-size blocks of doubles that is always full, so that pushing a
// block overwrites the oldest one. Filters keep their input and output histories in rings of
// one-sample blocks; waveform captures keep their recent blocks in rings.
//
// Positions handed to callers are value indexes of block starts. The block at the write position
// is the oldest, the one just before it (cyclically) the newest. A new ring reads as full of zero
// blocks. Every operation accepts NULL rings and out pointers and then returns 0 or NULL.
//
// The ring lives among the numerical core because it hands its blocks out as a matrix.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/obj.h"

struct tlmx;

// Most values (blocks x block length) one ring holds: 2^28 doubles, 2 GiB. Larger requests are
// refused before anything is allocated.
constexpr int64_t kRingMaxValues = int64_t{1} << 28;

struct ring {
  obj_header hdr;     // destructor ring_free
  double *data;       // owned; capacity values, zero-filled at creation
  int64_t capacity;   // values, blocks x block_len, 1 .. kRingMaxValues
  int64_t block_len;  // values per block, >= 1
  int64_t write_pos;  // next value to write = start of the oldest block; a multiple of block_len
                      // in [0, capacity)
};

// New zero-filled ring of blocks blocks of block_len doubles each, write position 0. NULL unless
// both are > 0, when blocks x block_len exceeds kRingMaxValues, or when out of memory.
ring *ring_new(int64_t blocks, int64_t block_len);
// Type destructor: frees the data and the record. Release rings with obj_release.
void ring_free(void *rec);

// Copies one block (block_len values) from source over the oldest block and advances the write
// position, wrapping to 0 at the capacity. 1; 0 for a NULL ring or source.
inline int ring_push(ring *r, const double *source);

// The oldest block; *pos := its position. NULL for a NULL ring or pos.
inline double *ring_first(ring *r, int64_t *pos);
// The newest block; *pos := its position. NULL for a NULL ring or pos.
inline double *ring_last(ring *r, int64_t *pos);
// The block after the one at *pos (wrapping), *pos moved to it. NULL with *pos unchanged when the
// block at *pos was the newest, or when *pos lies outside [0, capacity).
inline double *ring_next(ring *r, int64_t *pos);
// The block before the one at *pos (wrapping), *pos moved to it. NULL with *pos unchanged when the
// block at *pos was the oldest, or when *pos lies outside [0, capacity).
inline double *ring_prev(ring *r, int64_t *pos);
// Block a counted from the oldest (0 oldest, blocks - 1 newest); a = blocks wraps to the oldest.
// NULL for a < 0 or a > blocks.
inline double *ring_block_at(ring *r, int64_t a);

// The data array (capacity values, oldest block at the write position); *capacity (optional) :=
// the capacity, 0 for a NULL ring.
double *ring_data(ring *r, int64_t *capacity);
// Number of blocks; 0 for NULL.
int64_t ring_blocks(const ring *r);
// Values per block; 0 for NULL.
int64_t ring_block_len(const ring *r);
// New dense real blocks x block_len matrix without owner, row i = block i from the oldest. NULL
// for a NULL ring or when out of memory.
tlmx *ring_to_mx(ring *r);

// --- inline: the per-sample path of the filters ---

inline int ring_push(ring *r, const double *source) {
  if (!r || !source) return 0;
  double *block = r->data + r->write_pos;
  if (r->block_len == 1) {
    *block = *source;
  } else {
    std::memcpy(block, source, static_cast<size_t>(r->block_len) * sizeof(double));
  }
  r->write_pos += r->block_len;
  if (r->write_pos >= r->capacity) r->write_pos = 0;
  return 1;
}

inline double *ring_first(ring *r, int64_t *pos) {
  if (!r || !pos) return nullptr;
  *pos = r->write_pos;
  return r->data + *pos;
}

inline double *ring_last(ring *r, int64_t *pos) {
  if (!r || !pos) return nullptr;
  int64_t at = r->write_pos - r->block_len;
  *pos = at < 0 ? r->capacity - r->block_len : at;
  return r->data + *pos;
}

// Both steps keep a whole block inside the data even for a position that is not a block start.
inline double *ring_next(ring *r, int64_t *pos) {
  if (!r || !pos || *pos < 0 || *pos >= r->capacity) return nullptr;
  int64_t at = *pos + r->block_len;
  if (at > r->capacity - r->block_len) at = 0;
  if (at == r->write_pos) return nullptr;
  *pos = at;
  return r->data + at;
}

inline double *ring_prev(ring *r, int64_t *pos) {
  if (!r || !pos || *pos < 0 || *pos >= r->capacity || *pos == r->write_pos) return nullptr;
  int64_t at = *pos - r->block_len;
  if (at < 0) at = r->capacity - r->block_len;
  *pos = at;
  return r->data + at;
}

// No division: a <= capacity bounds a x block_len far below overflow.
inline double *ring_block_at(ring *r, int64_t a) {
  if (!r || a < 0 || a > r->capacity) return nullptr;
  int64_t offset = a * r->block_len;
  if (offset > r->capacity) return nullptr;
  int64_t at = r->write_pos + offset;
  if (at >= r->capacity) at -= r->capacity;
  return r->data + at;
}
