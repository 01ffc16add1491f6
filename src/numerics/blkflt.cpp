#include "numerics/blkflt.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/list.h"
#include "foundation/owned.h"
#include "numerics/blkconv.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"

namespace {

// The convolver's size factor: N at least 2 L, so that a window yields at least L new outputs.
constexpr double kSizeFactor = 2.0;

int64_t taps_of(const blkflt *f) { return f->impulse->rows; }

// New one-column real matrix of the n values; NULL when n is outside 1 .. kTlmxMaxElements or out
// of memory.
tlmx *col_from_values(const double *values, int64_t n) {
  if (n < 1 || n > kTlmxMaxElements) return nullptr;
  obj_owned<tlmx> col(tlmx_new(static_cast<int32_t>(n), 1, 0, nullptr));
  if (!col || !col->data) return nullptr;
  std::memcpy(col->data, values, size_t(n) * sizeof(double));
  return col.release();
}

// Real parts of column 0 of g into the filter's own column, row by row.
void copy_column(tlmx *into, tlmx *g) {
  auto *out = static_cast<double *>(into->data);
  for (int32_t row = 0; row < into->rows; ++row) out[row] = tlmx_get(g, row, 0);
}

// A real L x 1 copy of column 0 of g, or NULL.
tlmx *column_copy(tlmx *g, int32_t rows) {
  obj_owned<tlmx> col(tlmx_new(rows, 1, 0, nullptr));
  if (!col || !col->data) return nullptr;
  copy_column(col.get(), g);
  return col.release();
}

blkflt *blkflt_alloc(int64_t blocks) {
  if (blocks < 1) return nullptr;
  obj_owned<blkflt> f(static_cast<blkflt *>(mem_calloc(1, sizeof(blkflt))));
  if (!f) return nullptr;
  obj_set_hooks(f.get(), blkflt_free);
  if (!(f->input = ring_new(blocks, 1))) return nullptr;
  obj_set_owner(f->input, f.get());
  return f.release();
}

blkflt_pending *blkflt_pending_new(blkflt *f, tlmx *g) {
  auto *p = static_cast<blkflt_pending *>(mem_calloc(1, sizeof(blkflt_pending)));
  if (!p) return nullptr;
  obj_set_hooks(p, blkflt_pending_free);
  obj_set_owner(p, f);
  if (!(p->impulse = column_copy(g, f->impulse->rows))) {
    obj_release(p);
    return nullptr;
  }
  obj_set_owner(p->impulse, p);
  return p;
}

void blkflt_clear_pending(blkflt *f) {
  obj_release(f->pending);
  f->pending = nullptr;
}

// k samples into the ring, each replaced by its output: the convolver's stream over the ring.
int blkflt_filter_chunk(blkflt *f, double *samples, int64_t k) {
  return blkconv_stream_run(f->conv, f->input, samples, k);
}

// Without a queue: the stream takes calls of any size at the cost of its blocks.
int blkflt_filter(blkflt *f, double *samples, int64_t n) {
  return blkflt_filter_chunk(f, samples, n);
}

// Makes g (L rows) the impulse in force, hands it to the convolver and, when sample is given,
// filters that one sample.
int blkflt_load_impulse(blkflt *f, tlmx *g, double *sample) {
  if (!g || g->rows != taps_of(f)) return 0;
  if (g != f->impulse) copy_column(f->impulse, g);
  if (!blkconv_set_impulse_time(f->conv, f->impulse)) return 0;
  return sample ? blkflt_filter_chunk(f, sample, 1) : 1;
}

// One sample's step of the queue: every replacement in queue order writes its next row, or
// leaves the queue once all its rows are written.
void advance_pending(blkflt *f) {
  list_item *cursor = nullptr;
  for (auto *p = static_cast<blkflt_pending *>(list_first(f->pending, &cursor)); p;) {
    list_item *item = cursor;
    auto *next = static_cast<blkflt_pending *>(list_next(&cursor));
    if (p->next_row < taps_of(f)) {
      const auto row = static_cast<int32_t>(p->next_row++);
      tlmx_set(f->impulse, row, 0, tlmx_get(p->impulse, row, 0));
    } else {
      list_remove(f->pending, item, obj_release);
    }
    p = next;
  }
}

}  // namespace

blkflt *blkflt_new(double initial, const double *impulse, int64_t taps) {
  if (!impulse || taps < 2) return nullptr;
  int64_t hop = 0;
  blkconv *conv = blkconv_new(impulse, taps, kSizeFactor, initial, &hop);
  if (!conv) return nullptr;
  obj_owned<blkflt> f(blkflt_alloc(blkconv_fftsize(conv)));
  if (!f) {
    obj_release(conv);
    return nullptr;
  }
  f->conv = conv;
  obj_set_owner(conv, f.get());
  f->hop = hop;
  // The ring is full, so filling its data is pushing the value N times.
  std::fill(f->input->data, f->input->data + f->input->capacity, initial);
  f->initial = initial;
  if (!(f->impulse = col_from_values(impulse, taps))) return nullptr;
  obj_set_owner(f->impulse, f.get());
  return f.release();
}

int blkflt_run(blkflt *f, double *samples, int64_t count) {
  if (!f || !samples || count < 1) return 0;
  int64_t done = 0;
  while (done < count) {
    if (!f->pending) return blkflt_filter(f, samples + done, count - done);
    // Once the queue has emptied the impulse stays as it is: the rest goes by whole chunks.
    const int64_t steps = std::min(taps_of(f), count - done);
    for (int64_t s = 0; s < steps && list_count(f->pending) > 0; ++s, ++done) {
      advance_pending(f);
      if (!blkflt_load_impulse(f, f->impulse, samples + done)) return 0;
    }
    if (list_count(f->pending) == 0) blkflt_clear_pending(f);
  }
  return 1;
}

int blkflt_set_impulse(blkflt *f, tlmx *g, int queued) {
  if (!f || !g || g->rows != taps_of(f)) return 0;
  if (!queued) {
    blkflt_clear_pending(f);
    return blkflt_load_impulse(f, g, nullptr);
  }
  blkflt_pending *p = blkflt_pending_new(f, g);
  if (!p) return 0;
  if (!list_push_back(&f->pending, p, 0, obj_release)) {
    obj_release(p);
    return 0;
  }
  return 1;
}

int blkflt_set_impulse_fit(blkflt *f, tlmx *g, int queued) {
  if (!f || !g) return 0;
  const int32_t taps = f->impulse->rows;
  if (g->rows == taps) return blkflt_set_impulse(f, g, queued);
  obj_owned<tlmx> fitted(tlmx_new(taps, 1, 0, nullptr));
  if (!fitted || !fitted->data) return 0;
  const double last = tlmx_get(g, g->rows - 1, 0);
  for (int32_t row = 0; row < taps; ++row)
    tlmx_set(fitted.get(), row, 0, row < g->rows ? tlmx_get(g, row, 0) : last);
  return blkflt_set_impulse(f, fitted.get(), queued);
}

int64_t blkflt_blocks(const blkflt *f) { return f ? ring_blocks(f->input) : 0; }

double blkflt_initial(const blkflt *f) { return f ? f->initial : 0.0; }

ring *blkflt_ring(blkflt *f) { return f ? f->input : nullptr; }

tlmx *mx_upsample(tlmx *col, int64_t factor) {
  if (!col || factor < 1 || factor > kTlmxMaxElements / col->rows) return nullptr;
  const int64_t rows = factor * col->rows;
  obj_owned<tlmx> out(tlmx_new(static_cast<int32_t>(rows), 1, col->is_complex, nullptr));
  if (!out || !out->data) return nullptr;
  for (int32_t i = 0; i < col->rows; ++i) {
    cplx value;
    tlmx_get_c(&value, col, i, 0);
    tlmx_set_c(out.get(), static_cast<int32_t>(factor * i), 0, &value);
  }
  return out.release();
}

void blkflt_free(void *rec) {
  auto *f = static_cast<blkflt *>(rec);
  if (!f) return;
  obj_release(f->conv);
  obj_release(f->input);
  obj_release(f->impulse);
  obj_release(f->pending);
  mem_free(f);
}

void blkflt_pending_free(void *rec) {
  auto *p = static_cast<blkflt_pending *>(rec);
  if (!p) return;
  obj_release(p->impulse);
  mem_free(p);
}
