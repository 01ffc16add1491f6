// The ring buffer of the bit sources: a fixed number of equally sized elements that overwrites its
// oldest element when full. The shift registers keep their one-bit cells in one, the frame
// scrambler its preamble bits.
//
// Positions handed out by the walk operations are byte offsets of element slots in the storage.
// Once the ring has received at least count elements the slot at the write position holds the
// oldest element; before that the slots not yet written read as zero and the oldest slot is simply
// the next one to be written. Every operation accepts NULL rings and then does nothing or returns
// NULL / 0; a position that is no slot of the ring is answered like NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

// Largest storage of one ring, in bytes: positions are 32-bit byte offsets.
constexpr int64_t kRingbufMaxBytes = INT32_MAX;

struct ringbuf {
  obj_header hdr;     // destructor ringbuf_free
  uint8_t *storage;   // owned; total bytes, zero-filled at creation
  int32_t total;      // bytes, count x elem_size, 1 .. kRingbufMaxBytes
  int32_t elem_size;  // bytes per element, >= 1
  int32_t write_pos;  // byte offset of the next slot to be written, a multiple of elem_size in
                      // [0, total); starts at 0
};

// New zero-filled ring of count elements of elem_size bytes each. NULL when either is not above
// 0, when count x elem_size exceeds kRingbufMaxBytes (checked before anything is allocated) or
// when out of memory. Released with obj_release.
ringbuf *ringbuf_new(int64_t count, int64_t elem_size);
// Type destructor: frees the storage and the record.
void ringbuf_free(void *rec);

// Copies elem_size bytes from elem into the slot at the write position, which then moves on by
// one slot (back to 0 at the end of the storage), dropping the oldest element of a full ring.
// 1; 0 for a NULL ring or element.
int ringbuf_push(ringbuf *r, const void *elem);
// Overwrites the slot at pos with elem_size bytes from elem (a stored bit toggled in place). 1;
// 0 for a NULL ring or element or a position that is no slot.
int ringbuf_write_at(ringbuf *r, int32_t pos, const void *elem);

// The oldest slot, the one at the write position; *pos (optional) := its position.
void *ringbuf_oldest(ringbuf *r, int32_t *pos);
// The newest slot, the one before the write position (before the first slot comes the last);
// *pos (optional) := its position.
void *ringbuf_newest(ringbuf *r, int32_t *pos);
// The slot after *pos (wrapping to 0), *pos moved to it. NULL with *pos unchanged when that slot
// is the one at the write position, i.e. after the newest element of an oldest-to-newest walk,
// and for a NULL pos.
void *ringbuf_next(ringbuf *r, int32_t *pos);
// The slot before *pos (wrapping to the last slot), *pos moved to it. NULL with *pos unchanged
// when *pos is the write position (the oldest slot), and for a NULL pos.
void *ringbuf_prev(ringbuf *r, int32_t *pos);
// `ringbuf_next`, and where that ends the walk `ringbuf_oldest`: an endless cycle through the
// elements in insertion order. NULL only for a NULL ring or pos or a position that is no slot.
void *ringbuf_next_wrap(ringbuf *r, int32_t *pos);
// Element k counted from the oldest (k = count wraps to the oldest); *pos (optional) := its
// position. NULL for k < 0 or k x elem_size > total.
void *ringbuf_at(ringbuf *r, int64_t k, int32_t *pos);

// Bytes of storage; 0 for NULL.
int32_t ringbuf_total_bytes(const ringbuf *r);
// The storage; *total (optional) := its bytes, 0 for NULL.
void *ringbuf_data(ringbuf *r, int32_t *total);
// Number of elements; 0 for NULL.
int32_t ringbuf_count(const ringbuf *r);
