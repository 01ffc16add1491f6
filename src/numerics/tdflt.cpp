#include "numerics/tdflt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/list.h"
#include "foundation/owned.h"
#include "numerics/poly.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"

namespace {

// Delays are truncated toward zero; beyond +-2^62 they saturate, which keeps every later sum of
// positions far from overflow, and NaN lands beyond every history.
constexpr double kDelayLimit = 0x1p62;
constexpr int64_t kFarDelay = int64_t{1} << 62;

int64_t delay_of(double delay) {
  if (std::isnan(delay) || delay >= kDelayLimit) return kFarDelay;
  if (delay <= -kDelayLimit) return -kFarDelay;
  return static_cast<int64_t>(delay);
}

int64_t row_delay(tlmx *table, int32_t row) { return delay_of(tlmx_get(table, row, 1)); }

// Length of the history a table needs, the delay of its last row (0 when below 1). 0 when that
// delay is not finite or exceeds kTdfltMaxDelay: such a table is refused.
int history_length(tlmx *table, int64_t *length) {
  const double last = tlmx_get(table, table->rows - 1, 1);
  if (!std::isfinite(last) || last >= double(kTdfltMaxDelay) + 1.0) return 0;
  *length = last < 1.0 ? 0 : static_cast<int64_t>(last);
  return 1;
}

// Place, counted from the oldest entry, of the entry delay samples back in a history of length
// entries: position length - delay when it lies within 0 .. length; length wraps to the oldest.
int history_entry(int64_t delay, int64_t length, int64_t *back) {
  if (length < 1 || delay < 0 || delay > length) return 0;
  *back = delay == 0 ? 0 : length - delay;
  return 1;
}

// --- helpers on (coefficient, delay) tables ---

cplx coef_at(tlmx *table, int32_t row) {
  cplx value;
  tlmx_get_c(&value, table, row, 0);
  return value;
}

void coef_scale(tlmx *table, double factor) {
  for (int32_t row = 0; table && row < table->rows; ++row) {
    cplx value = coef_at(table, row);
    value.re *= factor;
    value.im *= factor;
    tlmx_set_c(table, row, 0, &value);
  }
}

void coef_divide(tlmx *table, double divisor) {
  for (int32_t row = 0; table && row < table->rows; ++row) {
    cplx value = coef_at(table, row);
    value.re /= divisor;
    value.im /= divisor;
    tlmx_set_c(table, row, 0, &value);
  }
}

double coef_sum(tlmx *table) {
  double sum = 0.0;
  for (int32_t row = 0; table && row < table->rows; ++row) sum += tlmx_get(table, row, 0);
  return sum;
}

void coef_copy_into(tlmx *target, tlmx *source) {
  if (!target || !source) return;
  for (int32_t col = 0; col < target->cols; ++col)
    for (int32_t row = 0; row < target->rows; ++row) {
      cplx value;
      tlmx_get_c(&value, source, row, col);
      tlmx_set_c(target, row, col, &value);
    }
}

// sum over rows of c_i w^(d_i); 1 for a NULL table.
cplx coef_poly_at(tlmx *table, const cplx &w) {
  if (!table) return {1.0, 0.0};
  cplx sum = {0.0, 0.0};
  for (int32_t row = 0; row < table->rows; ++row) {
    const cplx coef = {tlmx_get(table, row, 0), 0.0};
    cplx term;
    cplx_pow_re(&term, &w, double(row_delay(table, row)));
    cplx_mul(&term, &coef, &term);
    cplx_add(&sum, &sum, &term);
  }
  return sum;
}

// Divides column 0 of both tables by the denominator's row-0 coefficient, when there is one.
void tdflt_normalise(tlmx *num, tlmx *den) {
  if (!den) return;
  const double divisor = tlmx_get(den, 0, 0);
  coef_divide(num, divisor);
  coef_divide(den, divisor);
}

// --- the compiled form read by the per-sample path ---

int terms_alloc(tdflt_terms *terms, tlmx *table) {
  if (!table) return 1;
  terms->terms = static_cast<tdflt_term *>(mem_calloc(table->rows, sizeof(tdflt_term)));
  if (!terms->terms) return 0;
  terms->capacity = table->rows;
  return 1;
}

// Rows from 1 on whose coefficient is not zero and whose entry exists, in row order.
void terms_compile(tdflt_terms *terms, tlmx *table, const ring *history) {
  terms->count = 0;
  if (!table) return;
  const int64_t length = ring_blocks(history);
  const int32_t rows = table->rows < terms->capacity ? table->rows : terms->capacity;
  for (int32_t row = 1; row < rows; ++row) {
    const double coef = tlmx_get(table, row, 0);
    int64_t back = 0;
    if (coef == 0.0 || !history_entry(row_delay(table, row), length, &back)) continue;
    terms->terms[terms->count++] = {coef, back};
  }
}

void tdflt_compile(tdflt *f) {
  terms_compile(&f->num_terms, f->num, f->in_hist);
  terms_compile(&f->den_terms, f->den, f->out_hist);
  f->cursor_coef = f->num ? tlmx_get(f->num, 0, 0) : 0.0;
  const int64_t delay = f->num ? row_delay(f->num, 0) : 0;
  int64_t back = 0;
  if (delay <= 0)
    f->cursor_back = kTdfltCurrentInput;
  else
    f->cursor_back = history_entry(delay, ring_blocks(f->in_hist), &back) ? back : kTdfltNoInput;
}

// --- one sample ---

// A position below 2 x length brought into a history of length entries.
inline int64_t wrap(int64_t at, int64_t length) { return at >= length ? at - length : at; }

// sum of c_i times the history entry of each term, in term order (0 without terms).
inline double tdflt_history_sum(const tdflt_terms &terms, const double *data, int64_t oldest,
                                int64_t length) {
  double sum = 0.0;
  for (int32_t k = 0; k < terms.count; ++k)
    sum += terms.terms[k].coef * data[wrap(oldest + terms.terms[k].back, length)];
  return sum;
}

// Writes value over the oldest entry, which becomes the newest.
inline void tdflt_push(ring *history, double value) {
  history->data[history->write_pos] = value;
  history->write_pos = wrap(history->write_pos + 1, history->capacity);
}

inline double run_leaf(tdflt *f, double x) {
  double forward = 0.0;
  if (ring *in = f->in_hist) {
    const double *data = in->data;
    const int64_t oldest = in->write_pos, length = in->capacity;
    forward = tdflt_history_sum(f->num_terms, data, oldest, length);
    if (f->cursor_back >= 0)
      forward += f->cursor_coef * data[wrap(oldest + f->cursor_back, length)];
  }
  if (f->cursor_back == kTdfltCurrentInput) forward += f->cursor_coef * x;
  double y = forward;
  if (ring *out = f->out_hist) {
    y = forward - tdflt_history_sum(f->den_terms, out->data, out->write_pos, out->capacity);
    tdflt_push(out, y);
  }
  if (f->in_hist) tdflt_push(f->in_hist, x);
  return y;
}

// --- the block path of an FIR leaf ---
//
// Output s of a block sums c_k u(s - e_k) over the terms (the numerator's rows from 1 on, then
// row 0 when it reads anything), u(j) being the block's input j, or the history entry -j samples
// back for j < 0, each e_k in 0 .. D. The sums add in the order of `run_leaf`, so the outputs
// equal its outputs bit for bit. The block is filtered in place: the outputs from D on read the
// block alone and are formed from the last down, since each reads no input above its own; the
// first ones read a copy of the history followed by the block's first inputs.

void fir_work_free(tdflt_fir_work *work) {
  if (!work) return;
  mem_free(work->inputs);
  mem_free(work->coef);
  mem_free(work->delay);
  mem_free(work);
}

// The scratch of a leaf with an input history of length entries and rows numerator rows.
tdflt_fir_work *fir_work_new(int64_t length, int32_t rows) {
  auto *work = static_cast<tdflt_fir_work *>(mem_calloc(1, sizeof(tdflt_fir_work)));
  if (!work) return nullptr;
  work->inputs = static_cast<double *>(mem_calloc(static_cast<int32_t>(2 * length), sizeof(double)));
  work->coef = static_cast<double *>(mem_calloc(rows, sizeof(double)));
  work->delay = static_cast<int64_t *>(mem_calloc(rows, sizeof(int64_t)));
  work->capacity = rows;
  if (!work->inputs || !work->coef || !work->delay) {
    fir_work_free(work);
    return nullptr;
  }
  return work;
}

// The terms of the leaf's outputs in the order they add, with the samples back each reads; their
// count.
int32_t fir_terms(const tdflt *f, tdflt_fir_work *work) {
  const int64_t length = f->in_hist->capacity;
  const tdflt_terms &terms = f->num_terms;
  int32_t count = 0;
  for (int32_t k = 0; k < terms.count; ++k, ++count) {
    work->coef[count] = terms.terms[k].coef;
    work->delay[count] = length - terms.terms[k].back;
  }
  if (f->cursor_back != kTdfltNoInput) {
    work->coef[count] = f->cursor_coef;
    work->delay[count] = f->cursor_back == kTdfltCurrentInput ? 0 : length - f->cursor_back;
    ++count;
  }
  return count;
}

// Two adjacent samples, summed lane by lane as the scalar sums are: the same products and additions
// in the same order, so the same bits.
using fir_pair = double __attribute__((vector_size(2 * sizeof(double))));

inline fir_pair load_pair(const double *at) {
  fir_pair v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline void store_pair(double *at, fir_pair v) { std::memcpy(at, &v, sizeof v); }

// Outputs per group of the block path (four pairs): a group reads all its inputs before it writes.
constexpr int64_t kFirGroup = 8;

// out[lo + t] = sum_k coef[k] in[lo + t - delay[k]] for t = 0 .. hi - lo - 1, over count terms
// (kTerms > 0 fixes the count, so that the coefficients and the read positions stay in registers).
// The outputs are formed group by group from the last down, so that out may be in itself: a group
// writes only after it has read, and no output reads an input above its own.
template <int kTerms>
void fir_outputs_of(double *out, const double *in, int64_t lo, int64_t hi, const double *coef,
                    const int64_t *delay, int32_t count) {
  // Term k's input for output lo + t is from[k][t]; every output reads at or after lo - delay.
  constexpr int kHeld = kTerms > 0 ? kTerms : 1;
  fir_pair c[kHeld];
  const double *from[kHeld];
  if constexpr (kTerms > 0) {
    for (int k = 0; k < kTerms; ++k) {
      c[k] = fir_pair{coef[k], coef[k]};
      from[k] = in + (lo - delay[k]);
    }
  }
  double *to = out + lo;
  int64_t t = hi - lo;
  while (t >= kFirGroup) {
    t -= kFirGroup;
    fir_pair s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    const auto add = [&](fir_pair ck, const double *at) {
      s0 += ck * load_pair(at);
      s1 += ck * load_pair(at + 2);
      s2 += ck * load_pair(at + 4);
      s3 += ck * load_pair(at + 6);
    };
    if constexpr (kTerms > 0) {
      for (int k = 0; k < kTerms; ++k) add(c[k], from[k] + t);
    } else {
      for (int32_t k = 0; k < count; ++k) add(fir_pair{coef[k], coef[k]}, in + (lo - delay[k]) + t);
    }
    store_pair(to + t, s0);
    store_pair(to + t + 2, s1);
    store_pair(to + t + 4, s2);
    store_pair(to + t + 6, s3);
  }
  const int32_t terms = kTerms > 0 ? kTerms : count;
  while (t > 0) {
    --t;
    double sum = 0.0;
    for (int32_t k = 0; k < terms; ++k) sum += coef[k] * in[lo + t - delay[k]];
    to[t] = sum;
  }
}

void fir_outputs(double *out, const double *in, int64_t lo, int64_t hi, const double *coef,
                 const int64_t *delay, int32_t count) {
  if (hi <= lo) return;
  switch (count) {
    case 1: return fir_outputs_of<1>(out, in, lo, hi, coef, delay, count);
    case 2: return fir_outputs_of<2>(out, in, lo, hi, coef, delay, count);
    case 3: return fir_outputs_of<3>(out, in, lo, hi, coef, delay, count);
    case 4: return fir_outputs_of<4>(out, in, lo, hi, coef, delay, count);
    case 5: return fir_outputs_of<5>(out, in, lo, hi, coef, delay, count);
    case 6: return fir_outputs_of<6>(out, in, lo, hi, coef, delay, count);
    case 7: return fir_outputs_of<7>(out, in, lo, hi, coef, delay, count);
    case 8: return fir_outputs_of<8>(out, in, lo, hi, coef, delay, count);
    default: return fir_outputs_of<0>(out, in, lo, hi, coef, delay, count);
  }
}

// Copies the history from its oldest entry into target (length values).
void history_in_order(const ring *history, double *target) {
  const int64_t length = history->capacity, oldest = history->write_pos;
  std::copy(history->data + oldest, history->data + length, target);
  std::copy(history->data, history->data + oldest, target + (length - oldest));
}

// Pushes count (<= the history's length) values onto the history, first to last.
void history_push(ring *history, const double *values, int64_t count) {
  const int64_t length = history->capacity, oldest = history->write_pos;
  const int64_t first = std::min(count, length - oldest);
  std::copy(values, values + first, history->data + oldest);
  std::copy(values + first, values + count, history->data);
  history->write_pos = wrap(oldest + count, length);
}

// The block form of `run_leaf` for a leaf without output history (an FIR). 0, nothing done, when
// its scratch cannot be made.
int run_fir_block(tdflt *f, double *samples, int64_t count) {
  ring *in = f->in_hist;
  const int64_t length = in->capacity;
  if (length > kTdfltFirBlockMaxDelay) return 0;
  if (!f->fir_work && !(f->fir_work = fir_work_new(length, f->num_terms.capacity))) return 0;
  tdflt_fir_work *work = f->fir_work;
  const int32_t terms = fir_terms(f, work);
  // The outputs before D read the history and the block's first inputs through one array; the
  // block's last inputs become the history before the outputs overwrite them.
  const int64_t head = std::min(count, length);
  history_in_order(in, work->inputs);
  std::copy(samples, samples + head, work->inputs + length);
  history_push(in, samples + (count - head), head);
  fir_outputs(samples, samples, length, count, work->coef, work->delay, terms);
  fir_outputs(samples, work->inputs + length, 0, head, work->coef, work->delay, terms);
  return 1;
}

double run_composite(tdflt *f, double x) {
  if (f->series) {
    double y = x;
    for (list_item *item = f->subs->head; item; item = item->next)
      y = tdflt_run(static_cast<tdflt *>(item->data), y);
    return y;
  }
  double sum = 0.0;
  for (list_item *item = f->subs->head; item; item = item->next)
    sum += tdflt_run(static_cast<tdflt *>(item->data), x);
  return sum;
}

// 1 when candidate is f or one of f's owners: adding it under f would make the filter run into
// itself.
int is_self_or_owner(const tdflt *f, const tdflt *candidate) {
  for (const obj_header *h = &f->hdr; h; h = h->owner)
    if (h == &candidate->hdr) return 1;
  return 0;
}

int32_t sub_count(const tdflt *f) { return f->subs ? f->subs->count : 0; }

int same_shape(tlmx *a, tlmx *b) {
  return tlmx_rows(a) == tlmx_rows(b) && tlmx_cols(a) == tlmx_cols(b);
}

}  // namespace

// --- construction ---

tdflt *tdflt_new(void *owner) {
  auto *f = static_cast<tdflt *>(mem_calloc(1, sizeof(tdflt)));
  if (!f) return nullptr;
  obj_set_hooks(f, tdflt_free);
  obj_set_owner(f, owner);
  return f;
}

tdflt *tdflt_from_numden(tlmx *num, tlmx *den, double initial) {
  int64_t in_length = 0, out_length = 0;
  if (!num || !history_length(num, &in_length) || (den && !history_length(den, &out_length)))
    return nullptr;
  obj_owned<tdflt> f(tdflt_new(nullptr));
  if (!f) return nullptr;
  if (in_length > 0 && !(f->in_hist = ring_new(in_length, 1))) return nullptr;
  for (int64_t k = 0; k < in_length; ++k) tdflt_push(f->in_hist, initial);

  f->num = tlmx_copy(num);
  if (!f->num || (den && !(f->den = tlmx_copy(den)))) return nullptr;
  obj_set_owner(f->num, f.get());
  obj_set_owner(f->den, f.get());
  if (f->den) {
    tdflt_normalise(f->num, f->den);
    // The steady-state output for a constant input; a filter at rest (input level 0) stays at
    // rest even when its denominator sums to zero.
    const double steady = initial == 0.0 ? 0.0 : coef_sum(f->num) / coef_sum(f->den) * initial;
    if (out_length > 0 && !(f->out_hist = ring_new(out_length, 1))) return nullptr;
    for (int64_t k = 0; k < out_length; ++k) tdflt_push(f->out_hist, steady);
  }
  f->initial = initial;
  if (!terms_alloc(&f->num_terms, f->num) || !terms_alloc(&f->den_terms, f->den)) return nullptr;
  tdflt_compile(f.get());
  return f.release();
}

tdflt *tdflt_from_taps(tlmx *num_taps, tlmx *den_taps, int64_t spacing, int64_t offset,
                       double initial) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (!num_taps || spacing < 1 || spacing > kMax || offset < -kMax || offset > kMax) return nullptr;
  const auto step = static_cast<int32_t>(spacing);
  obj_owned<tlmx> num(poly_sparse_from(num_taps, static_cast<int32_t>(offset), step));
  obj_owned<tlmx> den(den_taps ? poly_sparse_from(den_taps, 0, step) : nullptr);
  if (!num || (den_taps && !den)) return nullptr;
  return tdflt_from_numden(num.get(), den.get(), initial);
}

tdflt *tdflt_from_taps_fir(tlmx *taps, int64_t spacing, int64_t offset, double initial) {
  return tdflt_from_taps(taps, nullptr, spacing, offset, initial);
}

tdflt *tdflt_from_taps_dt(tlmx *num_taps, tlmx *den_taps, int64_t spacing, int64_t offset,
                          double initial, double dt) {
  tdflt *f = tdflt_from_taps(num_taps, den_taps, spacing, offset, initial);
  tdflt_set_dt(f, dt);
  return f;
}

tdflt *tdflt_from_gain_delay(double gain, int64_t delay, double initial, double dt) {
  obj_owned<tlmx> tap(tlmx_new_fill(1, 1, gain));
  return tap ? tdflt_from_taps_dt(tap.get(), nullptr, 1, delay, initial, dt) : nullptr;
}

tdflt *tdflt_new_composite(tdflt *first, int series) {
  if (!first) return nullptr;
  obj_owned<tdflt> composite(tdflt_new(nullptr));
  if (!composite) return nullptr;
  composite->series = series ? 1 : 0;
  return tdflt_add(composite.get(), first) ? composite.release() : nullptr;
}

tdflt *tdflt_new_parallel(tdflt *first) { return tdflt_new_composite(first, 0); }

int tdflt_add(tdflt *composite, tdflt *sub) {
  if (!composite || !sub || is_self_or_owner(composite, sub)) return 0;
  const obj_free_fn release = obj_release_of(sub);
  if (!release) return 0;
  const int first = sub_count(composite) == 0;
  if (!first && !(sub->dt == composite->dt)) return 0;
  if (!list_push_back(&composite->subs, sub, 0, release)) return 0;
  obj_take_release(sub);
  obj_set_owner(sub, composite);
  if (first) {
    composite->dt = sub->dt;
    composite->initial = sub->initial;
  }
  return 1;
}

tdflt *tdflt_copy(tdflt *f) { return tdflt_copy_owned(f, nullptr); }

tdflt *tdflt_copy_owned(tdflt *f, void *owner) {
  if (!f) return nullptr;
  obj_owned<tdflt> copy;
  if (f->num || f->den) {
    copy.reset(tdflt_from_numden(f->num, f->den, f->initial));
    obj_set_owner(copy.get(), owner);
  } else {
    copy.reset(tdflt_new(owner));
    if (copy) copy->initial = f->initial;
  }
  if (!copy) return nullptr;
  copy->dt = f->dt;
  copy->series = f->series;
  list_item *cursor = nullptr;
  for (tdflt *sub = tdflt_first_sub(f, &cursor); sub; sub = tdflt_next_sub(&cursor)) {
    obj_owned<tdflt> sub_copy(tdflt_copy_owned(sub, nullptr));
    if (!sub_copy || !tdflt_add(copy.get(), sub_copy.get())) return nullptr;
    sub_copy.release();  // the composite holds it now
  }
  return copy.release();
}

void tdflt_free(void *rec) {
  auto *f = static_cast<tdflt *>(rec);
  if (!f) return;
  obj_release(f->subs);
  obj_release(f->num);
  obj_release(f->in_hist);
  obj_release(f->den);
  obj_release(f->out_hist);
  mem_free(f->num_terms.terms);
  mem_free(f->den_terms.terms);
  fir_work_free(f->fir_work);
  mem_free(f);
}

// --- running ---

double tdflt_run(tdflt *f, double x) {
  if (!f) return 0.0;
  return f->subs ? run_composite(f, x) : run_leaf(f, x);
}

int tdflt_run_block(tdflt *f, double *samples, int64_t count) {
  if (!f || !samples) return 0;
  if (count <= 0) return 1;
  if (f->subs) {
    for (int64_t k = 0; k < count; ++k) samples[k] = run_composite(f, samples[k]);
    return 1;
  }
  if (f->in_hist && !f->out_hist && run_fir_block(f, samples, count)) return 1;
  for (int64_t k = 0; k < count; ++k) samples[k] = run_leaf(f, samples[k]);
  return 1;
}

// --- coefficients ---

int tdflt_copy_coeffs(tdflt *target, tdflt *source) {
  if (!target || !source || sub_count(target) != sub_count(source) ||
      (target->series && !source->series))
    return 0;
  list_item *target_cursor = nullptr, *source_cursor = nullptr;
  tdflt *t = tdflt_first_sub(target, &target_cursor);
  for (tdflt *s = tdflt_first_sub(source, &source_cursor); s && t;
       s = tdflt_next_sub(&source_cursor), t = tdflt_next_sub(&target_cursor))
    if (!tdflt_copy_coeffs(t, s)) return 0;
  if (ring_blocks(target->in_hist) != ring_blocks(source->in_hist) ||
      ring_blocks(target->out_hist) != ring_blocks(source->out_hist))
    return 0;
  return tdflt_load_coeffs(target, source->num, source->den);
}

int tdflt_load_coeffs(tdflt *f, tlmx *num, tlmx *den) {
  if (!f || !same_shape(f->num, num) || !same_shape(f->den, den)) return 0;
  coef_copy_into(f->num, num);
  coef_copy_into(f->den, den);
  tdflt_normalise(f->num, f->den);
  tdflt_compile(f);
  return 1;
}

int tdflt_scale(tdflt *f, double gain) {
  if (!f) return 0;
  if (!f->subs) {
    coef_scale(f->num, gain);
    tdflt_compile(f);
    return 1;
  }
  const double factor = f->series ? std::pow(gain, 1.0 / sub_count(f)) : gain;
  list_item *cursor = nullptr;
  for (tdflt *sub = tdflt_first_sub(f, &cursor); sub; sub = tdflt_next_sub(&cursor)) {
    coef_scale(sub->num, factor);
    tdflt_compile(sub);
  }
  return 1;
}

int tdflt_set_dc_gain(tdflt *f, double gain) {
  if (!f) return 0;
  // A zero or non-finite DC gain has no finite factor: scaling by one would leave every
  // coefficient non-finite, so the filter is kept as it is.
  const double factor = gain / tdflt_dc_gain(f);
  if (!std::isfinite(factor)) return 0;
  return tdflt_scale(f, factor);
}

// --- response ---

cplx tdflt_response_at(tdflt *f, cplx w) {
  if (!f) return {0.0, 0.0};
  if (!f->subs) {
    const cplx num = coef_poly_at(f->num, w), den = coef_poly_at(f->den, w);
    cplx value;
    cplx_div(&value, &num, &den);
    return value;
  }
  cplx value = f->series ? cplx{1.0, 0.0} : cplx{0.0, 0.0};
  list_item *cursor = nullptr;
  for (tdflt *sub = tdflt_first_sub(f, &cursor); sub; sub = tdflt_next_sub(&cursor)) {
    const cplx part = tdflt_response_at(sub, w);
    if (f->series)
      cplx_mul(&value, &value, &part);
    else
      cplx_add(&value, &value, &part);
  }
  return value;
}

double tdflt_dc_gain(tdflt *f) { return f ? tdflt_response_at(f, {1.0, 0.0}).re : 0.0; }

tlmx *tdflt_freq_response(tdflt *f, int32_t n) {
  if (!f) return nullptr;
  constexpr int32_t kDefaultPoints = 512;
  if (n <= 0) n = kDefaultPoints;
  obj_owned<tlmx> table(tlmx_new(n, 2, 0, nullptr));
  if (!table || !table->data) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const double omega = 22.0 / 7.0 * i / n;  // pi taken as 22/7
    const cplx exponent = {0.0, -omega};
    cplx w;
    cplx_exp(&w, &exponent);
    const cplx value = tdflt_response_at(f, w);
    tlmx_set(table.get(), i, 0, value.re);
    tlmx_set(table.get(), i, 1, value.im);
  }
  return table.release();
}

// --- accessors ---

int tdflt_set_dt(tdflt *f, double dt) {
  if (!f) return 0;
  f->dt = dt;
  return 1;
}

double tdflt_dt(const tdflt *f) { return f ? f->dt : 0.0; }

tlmx *tdflt_num(tdflt *f) { return f ? f->num : nullptr; }

tlmx *tdflt_den(tdflt *f) { return f ? f->den : nullptr; }

tdflt *tdflt_first_sub(tdflt *f, list_item **cursor) {
  if (!cursor) return nullptr;
  return static_cast<tdflt *>(list_first(f ? f->subs : nullptr, cursor));
}

tdflt *tdflt_next_sub(list_item **cursor) { return static_cast<tdflt *>(list_next(cursor)); }
