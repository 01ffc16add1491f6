#include "numerics/tsflt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/owned.h"
#include "numerics/tlmx.h"

namespace {

constexpr int64_t kFirstCapacity = 64;
// The seed pairs stand at this time, before any sample of a run that starts at 0.
constexpr double kSeedTime = -1.0;

// --- the histories ---
//
// The per-sample path reads the arrays at indices counted back from end, which do not depend on
// head, so that dropping the oldest pairs of one sample and the lookups of the next do not wait
// for each other; and it stores a tap's place only when the pair lies outside the window there.

int64_t live_count(const tsflt_history *h) { return h->end - h->head; }

void set_limit(tsflt_history *h) {
  const int64_t bound = h->head + kTsfltMaxHistory;
  h->limit = h->end == 0 ? 0 : h->capacity < bound ? h->capacity : bound;
}

// Moves the live pairs to the front of the arrays at block (the history's own or a new one of
// capacity pairs); distances back from the end stay as they were.
void move_live(tsflt_history *h, double *block, int64_t capacity) {
  const int64_t count = live_count(h);
  const double *from[3] = {h->times, h->values, h->slopes};
  for (int a = 0; a < 3 && count > 0; ++a)
    std::memmove(block + a * capacity, from[a] + h->head, size_t(count) * sizeof(double));
  h->times = block;
  h->values = block + capacity;
  h->slopes = block + 2 * capacity;
  h->capacity = capacity;
  h->head = 0;
  h->end = count;
}

// Room for one more pair at the end: the live pairs move to the front when that frees at least
// half the arrays, otherwise the arrays double, up to twice kTsfltMaxHistory so that moving stays
// rare; at kTsfltMaxHistory pairs the oldest gives way.
bool make_room(tsflt_history *h) {
  if (live_count(h) >= kTsfltMaxHistory) ++h->head;
  if (h->end < h->capacity) return true;
  if (h->head > 0 && live_count(h) <= h->capacity / 2) {
    move_live(h, h->times, h->capacity);
    return true;
  }
  const int64_t capacity = h->capacity < kFirstCapacity ? kFirstCapacity : 2 * h->capacity;
  auto *block =
      static_cast<double *>(mem_calloc(static_cast<int32_t>(3 * capacity), sizeof(double)));
  if (!block) {
    // Out of memory: the oldest pair gives way instead.
    if (live_count(h) == 0) return false;
    ++h->head;
    move_live(h, h->times, h->capacity);
    return true;
  }
  double *old = h->times;
  move_live(h, block, capacity);
  mem_free(old);
  return true;
}

// The line from pair k to pair k + 1, so that a lookup between them costs no division.
void set_slope(tsflt_history *h, int64_t k) {
  h->slopes[k] =
      k + 1 < h->end ? (h->values[k] - h->values[k + 1]) / (h->times[k] - h->times[k + 1]) : 0.0;
}

// Index of the first live pair whose time is not below t.
int64_t lower_bound(const tsflt_history *h, double t) {
  int64_t lo = h->head, hi = h->end;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (h->times[mid] < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Inserts (t, y) in time order (t not NaN); a time already stored keeps its pair.
void history_insert(tsflt_history *h, double t, double y) {
  const bool last = h->end == h->head || t > h->times[h->end - 1];
  int64_t at = 0;  // counted from the oldest pair
  if (!last) {
    at = lower_bound(h, t) - h->head;
    if (h->times[h->head + at] == t) return;
  }
  const int64_t before = live_count(h);
  if (!make_room(h)) return;
  // When the oldest pair gave way, the place moved down with the others.
  at = last ? live_count(h) : std::max<int64_t>(0, at - (before - live_count(h)));
  const int64_t k = h->head + at, after = h->end - k;
  double *arrays[3] = {h->times, h->values, h->slopes};
  for (double *a : arrays) std::memmove(a + k + 1, a + k, size_t(after) * sizeof(double));
  h->times[k] = t;
  h->values[k] = y;
  ++h->end;
  set_slope(h, k);
  if (k > h->head) set_slope(h, k - 1);
  set_limit(h);
}

// Insert, then drop the pairs older than t - span from the oldest end.
[[gnu::always_inline]] inline void tsflt_history_add(tsflt_history *h, double span, double t,
                                                     double y) {
  const int64_t end = h->end;
  if (end < h->limit && t > h->times[end - 1]) {
    // The usual case: a sample later than every stored one, with room after them.
    h->times[end] = t;
    h->values[end] = y;
    h->slopes[end] = 0.0;
    h->slopes[end - 1] = (h->values[end - 1] - y) / (h->times[end - 1] - t);
    h->end = end + 1;
  } else {
    history_insert(h, t, y);
  }
  // On a regular grid one or two pairs leave per sample, depending on how the times round: both
  // are counted at once without branches, so that this rounding costs no mispredicted jumps.
  const double oldest_kept = t - span;
  const double *times = h->times;
  int64_t head = h->head;
  if (h->end - head > 2)
    head += int64_t(times[head] < oldest_kept) + int64_t(times[head + 1] < oldest_kept);
  while (head < h->end && times[head] < oldest_kept) ++head;
  h->head = head;
}

// The history at time u: the stored value, the line between the two stored neighbours, the
// oldest (newest) value before (after) every stored time; 0 when nothing is stored. Searched
// from the tap's place, which then moves so that the window there starts one pair before the
// one found.
double history_walk(tsflt_taps *set, tsflt_tap *tap, const tsflt_history *h, double u) {
  const double *times = h->times;
  const int64_t first = h->head, last = h->end - 1;
  if (last < first) return 0.0;
  int64_t k = h->end - tap->back;
  double value;
  if (!(u >= times[first])) {
    k = first;
    value = h->values[first];
  } else if (u >= times[last]) {
    k = last;
    value = h->values[last];
  } else {
    // Here times[first] <= u < times[last]: the pair k with times[k] <= u < times[k + 1] exists.
    k = k < first ? first : k > last - 1 ? last - 1 : k;
    while (times[k] > u) --k;
    while (times[k + 1] <= u) ++k;
    value = h->values[k] + h->slopes[k] * (u - times[k]);
  }
  tap->back = std::max(kTsfltWindow, h->end - (k - 1));
  set->reach = 0;
  for (int64_t i = 0; i < set->count; ++i) set->reach = std::max(set->reach, set->taps[i].back);
  return value;
}

// sum over the taps in row order of value_i x H(t - delay_i), each tap searched from its place.
[[gnu::noinline]] double history_sum_walk(tsflt_taps *set, tsflt_history *h, double t) {
  double sum = 0.0;
  for (int64_t i = 0; i < set->count; ++i)
    sum += set->taps[i].value * history_walk(set, &set->taps[i], h, t - set->taps[i].delay);
  return sum;
}

// sum over the taps in row order of value_i x H(t - delay_i).
//
// Each tap looks first in a window of kTsfltWindow pairs at its place, counted back from the
// newest pair: for times that move forward with the samples its pair stays at that distance give
// or take one, depending on how the times round (u lands just before or just after a stored
// time). The window's times are read at once and counted without branches; while the history
// reaches back as far as the farthest place, every window lies inside the live pairs and no
// index is checked. When a pair lies outside its window, the sum is taken again by searching.
[[gnu::always_inline]] inline double tsflt_history_sum(tsflt_taps *set, tsflt_history *h,
                                                       double t) {
  if (live_count(h) < set->reach) return history_sum_walk(set, h, t);
  // No call inside the loop: every register stays free for the lookups.
  const double *times = h->times, *values = h->values, *slopes = h->slopes;
  const int64_t end = h->end;
  const tsflt_tap *tap = set->taps, *last = set->taps + set->count;
  static_assert(kTsfltWindow == 4, "the window's middle pairs are counted below");
  double sum = 0.0;
  for (; tap < last; ++tap) {
    const double u = t - tap->delay;
    const double *window = times + (end - tap->back);
    if (!(window[0] <= u && u < window[3])) return history_sum_walk(set, h, t);
    const int64_t k = (end - tap->back) + int64_t(window[1] <= u) + int64_t(window[2] <= u);
    sum += tap->value * (values[k] + slopes[k] * (u - times[k]));
  }
  return sum;
}

// --- tables ---

double tsflt_value_sum(tlmx *table) {
  double sum = 0.0;
  for (int32_t row = 0; row < table->rows; ++row) sum += tlmx_get(table, row, 1);
  return sum;
}

double table_span(tlmx *table) {
  return tlmx_get(table, table->rows - 1, 0) - tlmx_get(table, 0, 0);
}

double tsflt_time_span(tlmx *num, tlmx *den) {
  const double a = table_span(num), b = table_span(den);
  return a > b ? a : b;
}

// Rows 1 .. rows - 1 of the table as taps (none for a one-row table).
bool compile_taps(tlmx *table, tsflt_taps *set) {
  set->count = table->rows - 1;
  set->reach = kTsfltWindow;
  if (set->count == 0) return true;
  set->taps =
      static_cast<tsflt_tap *>(mem_calloc(static_cast<int32_t>(set->count), sizeof(tsflt_tap)));
  if (!set->taps) return false;
  const double origin = tlmx_get(table, 0, 0);
  for (int32_t row = 1; row < table->rows; ++row)
    set->taps[row - 1] = {tlmx_get(table, row, 0) - origin, tlmx_get(table, row, 1), kTsfltWindow};
  return true;
}

tsflt *tsflt_alloc(void *owner) {
  auto *f = static_cast<tsflt *>(mem_calloc(1, sizeof(tsflt)));
  if (!f) return nullptr;
  obj_set_hooks(f, tsflt_free);
  obj_set_owner(f, owner);
  return f;
}

// New real rows x 2 table of (time, value); NULL when out of memory.
tlmx *new_table(int64_t rows) {
  if (rows < 1 || rows > kTlmxMaxElements / 2) return nullptr;
  obj_owned<tlmx> table(tlmx_new(static_cast<int32_t>(rows), 2, 0, nullptr));
  return table && table->data ? table.release() : nullptr;
}

void set_row(tlmx *table, int64_t row, double time, double value) {
  tlmx_set(table, static_cast<int32_t>(row), 0, time);
  tlmx_set(table, static_cast<int32_t>(row), 1, value);
}

// The forward count read from a double by truncation: 0 for NaN and below 1, saturated above.
int64_t forward_count(double value) {
  if (!(value >= 1.0)) return 0;
  if (value >= 0x1p62) return int64_t{1} << 62;
  return static_cast<int64_t>(value);
}

bool good_bit_time(double t) { return t > 0.0 && std::isfinite(t); }

// The taps of an FFE column (rows 2 on), feedback taps negated when asked; NULL when the column
// is too short for n forward taps or out of memory.
tlmx *ffe_taps(tlmx *ffe_col, int64_t forward, bool negate) {
  const int64_t taps = int64_t(ffe_col->rows) - 2;
  if (taps < forward) return nullptr;
  obj_owned<tlmx> col(tlmx_new(static_cast<int32_t>(taps), 1, 0, nullptr));
  if (!col || !col->data) return nullptr;
  for (int32_t row = 0; row < taps; ++row) {
    const double v = tlmx_get(ffe_col, row + 2, 0);
    tlmx_set(col.get(), row, 0, negate && row >= forward ? -v : v);
  }
  return col.release();
}

// Filters every signal column of the waveform with a filter made for it by make(first value).
template <class Make>
tlmx *apply_each(tlmx *wave, Make make) {
  if (!wave || wave->cols < 2) return nullptr;
  obj_owned<tlmx> out(tlmx_new(wave->rows, wave->cols, 0, nullptr));
  if (!out || !out->data) return nullptr;
  for (int32_t row = 0; row < wave->rows; ++row)
    tlmx_set(out.get(), row, 0, tlmx_get(wave, row, 0));
  for (int32_t col = 1; col < wave->cols; ++col) {
    obj_owned<tsflt> f(make(tlmx_get(wave, 0, col)));
    if (!f) return nullptr;
    for (int32_t row = 0; row < wave->rows; ++row)
      tlmx_set(out.get(), row, col,
               tsflt_run(f.get(), tlmx_get(wave, row, 0), tlmx_get(wave, row, col)));
  }
  return out.release();
}

}  // namespace

tsflt *tsflt_new(tlmx *num, tlmx *den, double initial) {
  if (!num || !den || num->cols != 2 || den->cols != 2) return nullptr;
  obj_owned<tsflt> f(tsflt_alloc(nullptr));
  if (!f) return nullptr;
  if (!(f->num = tlmx_copy(num)) || !(f->den = tlmx_copy(den))) return nullptr;
  obj_set_owner(f->num, f.get());
  obj_set_owner(f->den, f.get());
  if (!compile_taps(f->num, &f->num_taps) || !compile_taps(f->den, &f->den_taps)) return nullptr;
  f->cursor = tlmx_get(f->num, 0, 1);
  f->initial = initial;
  // A filter at rest stays at rest even when its denominator sums to zero (an integrator).
  f->initial_out =
      initial == 0.0 ? 0.0 : initial * (tsflt_value_sum(f->num) / tsflt_value_sum(f->den));
  f->min_span = f->span = 1.5 * tsflt_time_span(f->num, f->den);
  // Nothing reads a history whose table has no row beyond the cursor: it is not kept.
  if (f->num_taps.count > 0) history_insert(&f->in_hist, kSeedTime, initial);
  if (f->den_taps.count > 0) history_insert(&f->out_hist, kSeedTime, f->initial_out);
  if ((f->num_taps.count > 0 && f->in_hist.end == 0) ||
      (f->den_taps.count > 0 && f->out_hist.end == 0))
    return nullptr;
  return f.release();
}

tsflt *tsflt_from_coeffs(tlmx *num, tlmx *den, double time_step, double initial) {
  if (!num || !std::isfinite(time_step)) return nullptr;
  double divisor = 1.0;
  obj_owned<tlmx> den_table;
  if (den) {
    divisor = tlmx_get(den, 0, 0);
    if (divisor == 0.0 || !(den_table = obj_owned<tlmx>(new_table(den->rows)))) return nullptr;
    for (int32_t i = 0; i < den->rows; ++i)
      set_row(den_table.get(), i, i * time_step, tlmx_get(den, i, 0) / divisor);
  } else {
    if (!(den_table = obj_owned<tlmx>(new_table(1)))) return nullptr;
    set_row(den_table.get(), 0, 0.0, 1.0);
  }
  obj_owned<tlmx> num_table(new_table(num->rows));
  if (!num_table) return nullptr;
  for (int32_t i = 0; i < num->rows; ++i)
    set_row(num_table.get(), i, i * time_step, tlmx_get(num, i, 0) / divisor);
  return tsflt_new(num_table.get(), den_table.get(), initial);
}

tsflt *tsflt_from_taps(tlmx *taps, double bit_time, int64_t forward, double initial) {
  if (!taps || forward < 1 || taps->rows < forward || !std::isfinite(bit_time)) return nullptr;
  const int64_t feedback = taps->rows - forward;
  obj_owned<tlmx> num(new_table(forward)), den(new_table(feedback + 1));
  if (!num || !den) return nullptr;
  for (int64_t i = 0; i < forward; ++i)
    set_row(num.get(), i, double(i) * bit_time, tlmx_get(taps, static_cast<int32_t>(i), 0));
  set_row(den.get(), 0, 0.0, 1.0);
  for (int64_t j = 1; j <= feedback; ++j)
    set_row(den.get(), j, double(j) * bit_time,
            tlmx_get(taps, static_cast<int32_t>(forward + j - 1), 0));
  return tsflt_new(num.get(), den.get(), initial);
}

tsflt *tsflt_from_spec(tlmx *ffe_col, double initial, int negate) {
  if (!ffe_col) return nullptr;
  const int64_t forward = forward_count(tlmx_get(ffe_col, 1, 0));
  const double bit_time = tlmx_get(ffe_col, 0, 0);
  if (forward < 1 || !good_bit_time(bit_time)) return nullptr;
  obj_owned<tlmx> taps(ffe_taps(ffe_col, forward, negate != 0));
  if (!taps) return nullptr;
  return tsflt_from_taps(taps.get(), bit_time, forward, initial);
}

tsflt *tsflt_from_spec_neg(tlmx *ffe_col, double initial) {
  return tsflt_from_spec(ffe_col, initial, 1);
}

void tsflt_free(void *rec) {
  auto *f = static_cast<tsflt *>(rec);
  if (!f) return;
  obj_release(f->num);
  obj_release(f->den);
  mem_free(f->in_hist.times);
  mem_free(f->out_hist.times);
  mem_free(f->num_taps.taps);
  mem_free(f->den_taps.taps);
  mem_free(f);
}

namespace {

// One sample of a filter with feedback taps; both sums are taken before the sample is stored.
double run_recursive(tsflt *f, double t, double x) {
  const double forward = tsflt_history_sum(&f->num_taps, &f->in_hist, t);
  const double feedback = tsflt_history_sum(&f->den_taps, &f->out_hist, t);
  if (f->num_taps.count > 0) tsflt_history_add(&f->in_hist, f->span, t, x);
  const double y = x * f->cursor + forward - feedback;
  tsflt_history_add(&f->out_hist, f->span, t, y);
  return y;
}

}  // namespace

double tsflt_run(tsflt *f, double t, double x) {
  if (!f) return 0.0;
  if (std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
  if (f->den_taps.count > 0) return run_recursive(f, t, x);
  // Without feedback taps (an FFE) no output history is kept.
  const double forward = tsflt_history_sum(&f->num_taps, &f->in_hist, t);
  if (f->num_taps.count > 0) tsflt_history_add(&f->in_hist, f->span, t, x);
  return x * f->cursor + forward;
}

tsflt *tsflt_set_span(tsflt *f, double span) {
  if (f && span > f->min_span) f->span = span;
  return f;
}

tlmx *tsflt_apply_coeffs(tlmx *wave, tlmx *num, tlmx *den, double time_step) {
  return apply_each(wave,
                    [&](double first) { return tsflt_from_coeffs(num, den, time_step, first); });
}

tlmx *tsflt_apply_taps(tlmx *wave, tlmx *ffe_col) {
  if (!ffe_col) return nullptr;
  const int64_t forward = forward_count(tlmx_get(ffe_col, 1, 0));
  const double bit_time = tlmx_get(ffe_col, 0, 0);
  if (forward < 1 || !good_bit_time(bit_time)) return nullptr;
  return apply_each(wave, [&](double first) {
    obj_owned<tlmx> taps(ffe_taps(ffe_col, forward, true));
    return taps ? tsflt_from_taps(taps.get(), bit_time, forward, first) : nullptr;
  });
}
