/*
 * Keeps the latest values of a signal in a ring of n plus the filter's block count, taken from the
 * end by histwin_take, which also loads the older values into the filter's ring. The ring belongs
 * to the window; the filter is only borrowed and must outlive it.
 */
#include "numerics/histwin.h"

#include <memory>

#include "foundation/owned.h"
#include "numerics/blkflt.h"
#include "numerics/ring.h"

namespace {

void push_all(ring *r, const double *values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) ring_push(r, values + i);
}

}  // namespace

histwin *histwin_new(blkflt *filter, int64_t n) {
  const int64_t blocks = blkflt_blocks(filter);
  if (!filter || n <= 0 || blocks < 1 || n > kRingMaxValues - blocks) return nullptr;
  obj_owned<histwin> w(static_cast<histwin *>(mem_calloc(1, sizeof(histwin))));
  if (!w) return nullptr;
  obj_set_hooks(w.get(), histwin_free);
  if (!(w->values = ring_new(n + blocks, 1))) return nullptr;
  obj_set_owner(w->values, w.get());
  w->length = n;
  w->filter = filter;
  const double initial = blkflt_initial(filter);
  // Filling every place lets a take before any push read the filter's initial value.
  for (int64_t k = 0; k < n + blocks; ++k) ring_push(w->values, &initial);
  return w.release();
}

int histwin_push(histwin *w, const double *values, int64_t count) {
  if (!w || !values) return 0;
  push_all(w->values, values, count);
  return 1;
}

// With dest_end at the last slot and count 3, slots 0, -1 and -2 are written, newest first.
int histwin_take(histwin *w, int64_t count, double *dest_end) {
  if (!w || count <= 0 || count > w->length) return 0;
  const int64_t total = ring_blocks(w->values);
  if (dest_end) {
    int64_t pos = 0;
    double *value = ring_last(w->values, &pos);
    for (int64_t k = 0; k < count && value; ++k, value = ring_prev(w->values, &pos))
      dest_end[-k] = *value;
  }
  ring *primed = blkflt_ring(w->filter);
  // Runs before the rotation below, which shifts the indices. For a b c d e f and count 4, the
  // filter gets a, b.
  for (int64_t a = 0; a < total - count; ++a) ring_push(primed, ring_block_at(w->values, a));
  // Pushed into the window's own ring, each older value lands on the block it is read from (the
  // oldest): the values stay where they are and the taken ones become the oldest.
  for (int64_t a = 0; a < total - count; ++a) {
    // Copied out first because the push overwrites this very block.
    const double oldest = *ring_block_at(w->values, 0);
    ring_push(w->values, &oldest);
  }
  return 1;
}

void histwin_free(void *rec) {
  auto *w = static_cast<histwin *>(rec);
  if (!w) return;
  obj_release(w->values);
  mem_free(w);
}
