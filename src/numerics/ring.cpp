/*
 * Creates and frees the ring, reports its dimensions and copies its contents out as a matrix. The
 * copy goes through `ring_block_at`, which counts from the write position, so row 0 is the oldest
 * block wherever that position stands.
 */
#include "numerics/ring.h"

#include <cstdint>

#include "numerics/tlmx.h"

// The data is one allocation of int32 count, and the blocks become the rows of a matrix.
static_assert(kRingMaxValues <= INT32_MAX, "a ring's values fit one allocation and one matrix");

ring *ring_new(int64_t blocks, int64_t block_len) {
  // Dividing the limit instead of multiplying the arguments keeps the test free of overflow. With
  // block_len 3, 89478485 blocks pass and one more is refused.
  if (blocks <= 0 || block_len <= 0 || blocks > kRingMaxValues / block_len) return nullptr;
  int64_t capacity = blocks * block_len;
  auto *r = static_cast<ring *>(mem_calloc(1, sizeof(ring)));
  if (!r) return nullptr;
  r->data = static_cast<double *>(mem_calloc(static_cast<int32_t>(capacity), sizeof(double)));
  if (!r->data) {
    mem_free(r);
    return nullptr;
  }
  obj_set_hooks(r, ring_free);
  r->capacity = capacity;
  r->block_len = block_len;
  return r;
}

void ring_free(void *rec) {
  auto *r = static_cast<ring *>(rec);
  if (!r) return;
  mem_free(r->data);
  mem_free(r);
}

double *ring_data(ring *r, int64_t *capacity) {
  if (capacity) *capacity = r ? r->capacity : 0;
  return r ? r->data : nullptr;
}

int64_t ring_blocks(const ring *r) { return r ? r->capacity / r->block_len : 0; }

int64_t ring_block_len(const ring *r) { return r ? r->block_len : 0; }

tlmx *ring_to_mx(ring *r) {
  if (!r) return nullptr;
  // Both fit: the capacity is bounded by kRingMaxValues.
  auto rows = static_cast<int32_t>(ring_blocks(r));
  auto cols = static_cast<int32_t>(r->block_len);
  tlmx *m = tlmx_new(rows, cols, 0, nullptr);
  if (!m || !m->data) {
    obj_release(m);
    return nullptr;
  }
  auto *out = static_cast<double *>(m->data);  // column-major
  for (int32_t row = 0; row < rows; ++row) {
    const double *block = ring_block_at(r, row);
    // A block is contiguous in the ring but strided in the matrix: with 2 blocks of 3 values,
    // value 1 of block 0 lands in out[2].
    for (int32_t col = 0; col < cols; ++col)
      out[row + static_cast<int64_t>(col) * rows] = block[col];
  }
  return m;
}
