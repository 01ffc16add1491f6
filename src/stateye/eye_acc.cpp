#include "stateye/eye_acc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "dfecdr/cdr.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/resampler.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/fft_array.h"
#include "numerics/ring.h"
#include "numerics/table_step.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_sub.h"
#include "stateye/jitsrc.h"

namespace {

// Every array of the eye is one allocation of at most this many entries (mem_calloc counts in
// 32 bits); the bounds of the header keep far below it.
static_assert(kEyeMaxDensityCells <= INT32_MAX && kEyeMaxPendingClocks <= INT32_MAX / 2,
              "eye arrays fit one allocation");

template <class T>
T *alloc_array(int64_t count) {
  if (count < 1 || count > INT32_MAX) return nullptr;
  return static_cast<T *>(mem_calloc(static_cast<int32_t>(count), sizeof(T)));
}

// --- slots ---

void slot_clear(eye_slot *slot) {
  if (slot->obj && slot->release) slot->release(slot->obj);
  slot->obj = nullptr;
  slot->release = nullptr;
}

void slot_put(eye_slot *slot, void *obj) { eye_slot_put(slot, obj); }

// --- index queues ---

// Appends x, moving the live entries to the front or doubling the capacity when the end is
// reached; false when max_count entries are live or out of memory.
bool queue_push(eye_index_queue *q, int64_t x, int64_t max_count) {
  if (q->count >= max_count) return false;
  if (q->head + q->count == q->capacity) {
    if (q->head > 0 && q->head >= q->count) {
      std::memmove(q->data, q->data + q->head, static_cast<size_t>(q->count) * sizeof(int64_t));
    } else {
      int64_t capacity = std::max<int64_t>(16, 2 * q->capacity);
      auto *data = alloc_array<int64_t>(capacity);
      if (!data) return false;
      if (q->count > 0)
        std::memcpy(data, q->data + q->head, static_cast<size_t>(q->count) * sizeof(int64_t));
      mem_free(q->data);
      q->data = data;
      q->capacity = capacity;
    }
    q->head = 0;
  }
  q->data[q->head + q->count++] = x;
  return true;
}

void queue_free(eye_index_queue *q) {
  mem_free(q->data);
  *q = {};
}

// --- small arithmetic ---

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// v rounded to the nearest integer, a fraction of exactly one half toward zero; saturated.
int64_t round_half_toward_zero(double v) {
  double t = std::trunc(v), fraction = v - t;
  if (fraction > 0.5)
    t += 1.0;
  else if (fraction < -0.5)
    t -= 1.0;
  return sat_i64(t);
}

// Voltage bin of v in a window from low of the span over bins bins, clamped to the edge bins; 0
// for a window without span and for a value that is not a number.
inline int32_t volt_bin(double v, double low, double span, int32_t bins) {
  if (!(span > 0.0)) return 0;
  double x = (v - low) / span * (bins - 1);
  if (!(x > 0.0)) return 0;
  if (x >= bins - 1) return bins - 1;
  return static_cast<int32_t>(x);
}

// (B - 1) / span when that is a normal number; NaN otherwise (no span, or one so small or large
// that the quotient overflows or loses precision), which leaves every bin to the division.
double bin_scale_of(double span, int32_t bins) {
  const double scale = span > 0.0 ? (bins - 1) / span : 0.0;
  return std::isnormal(scale) ? scale : std::numeric_limits<double>::quiet_NaN();
}

// volt_bin of a sample, found by a multiplication with scale = bin_scale_of(span, bins) instead
// of the division, with the same result: x' = (v - low) x scale and volt_bin's
// x = (v - low) / span x (B - 1) differ by a few rounding errors, far below 2^-40 x'. When x'
// shrunk and grown by 2^-40 of itself truncates to the same bin inside the window, no bin edge
// lies between x' and x, and x truncates to that bin too. Near a bin edge, at and beyond the
// window's edges, for a value that is not a number and without a scale, the division decides.
inline int32_t sample_bin(double v, double low, double span, double scale, int32_t bins) {
  const double x = (v - low) * scale;
  const auto below = static_cast<int32_t>(x * (1 - 0x1p-40));
  const auto above = static_cast<int32_t>(x * (1 + 0x1p-40));
  if (below == above && static_cast<uint32_t>(below) < static_cast<uint32_t>(bins - 1))
    return below;
  return volt_bin(v, low, span, bins);
}

// The threshold the extreme tracks refer to: the middle one of four levels, else the first.
inline int32_t reference_bin(const eye_acc *e) {
  return e->nthresh == 3 ? e->threshold_bins[1] : e->threshold_bins[0];
}

// Sum of the magnitudes of every element outside the first column.
double abs_sum_outside_col0(tlmx *m) {
  double sum = 0.0;
  for (int32_t c = 1; c < tlmx_cols(m); ++c)
    for (int32_t r = 0; r < tlmx_rows(m); ++r) sum += std::fabs(tlmx_get(m, r, c));
  return sum;
}

// Elements of the rows of m (those that exist) turned from seconds into eye samples.
void rows_to_eye_samples(tlmx *m, int32_t first_row, int32_t last_row, double step) {
  for (int32_t r = first_row; r <= last_row && r < tlmx_rows(m); ++r)
    for (int32_t c = 0; c < tlmx_cols(m); ++c)
      tlmx_set(m, r, c, static_cast<double>(sat_i64(tlmx_get(m, r, c) / step)));
}

void push_record(ring *rec, double a, double b) {
  const double block[2] = {a, b};
  ring_push(rec, block);
}

// --- the window ---

// Thresholds midway between levels equally spaced over the measured range.
void measured_thresholds(const eye_acc *e, int32_t count, double *thresholds) {
  double q = (e->meas_max - e->meas_min) / count;
  for (int32_t i = 0; i < count; ++i) thresholds[i] = e->meas_min + (i + 0.5) * q;
}

// With two levels and a fixed threshold the window edge on its side moves out so that the
// window's middle, which becomes the first threshold, is the fixed value.
void apply_fixed_threshold(const eye_acc *e, int32_t count, double *low, double *high,
                           double *thresholds) {
  if (count > 1 || !e->has_fixed_vm) return;
  double value = e->fixed_vm_mode ? e->fixed_vm + thresholds[0] : e->fixed_vm;
  double d = thresholds[0] - value;
  if (d > 0)
    *low -= 2 * d;
  else
    *high += 2 * -d;
  thresholds[0] = (*low + *high) / 2;
}

void init_extremes(eye_acc *e) {
  int64_t S = e->spb;
  int32_t ref = reference_bin(e);
  for (int64_t t = 0; t < S; ++t) {
    e->tracks[t] = e->bins - 1;
    e->tracks[S + t] = ref;
    e->tracks[2 * S + t] = ref;
    e->tracks[3 * S + t] = 0;
  }
}

void empty_density(eye_acc *e) {
  std::memset(e->density, 0, static_cast<size_t>(e->spb * e->bins) * sizeof(int64_t));
  slot_clear(&e->isi_density);
  slot_clear(&e->jn_density);
  int64_t capacity = 0;
  if (double *data = ring_data(e->vcenter_rec, &capacity)) {
    std::memset(data, 0, static_cast<size_t>(capacity) * sizeof(double));
    e->vcenter_rec->write_pos = 0;
  }
}

// Makes the window from the measured range; everything is allocated first, so a failure leaves
// the eye measuring exactly as before.
bool make_window(eye_acc *e, int64_t n) {
  const int32_t count = e->levels - 1;
  double low = e->meas_min, high = e->meas_max, margin = e->margin;
  if (e->statxtalk && e->narpul.obj) {
    double s = abs_sum_outside_col0(static_cast<tlmx *>(e->narpul.obj));
    low -= s;
    high += s;
  }
  double d = high - low;
  if (e->min_window > 0 && d > 0 && d <= e->min_window)
    margin = std::max(margin, e->min_window / d);
  double extra = (margin - 1) * std::fabs(high - low);
  low -= extra;
  high += extra;

  int64_t bins = e->bins;
  int64_t *density = nullptr;
  if (e->vres > 0) {
    int64_t k = sat_i64((high - low) / e->vres);
    if (k > bins) {
      bins = pow2_at_least(k);
      if (bins > kEyeMaxBins || bins > kEyeMaxDensityCells / e->spb) return false;
      if (!(density = alloc_array<int64_t>(e->spb * bins))) return false;
    }
  }
  auto *thresholds = alloc_array<double>(count);
  auto *threshold_bins = alloc_array<int32_t>(count);
  if (!thresholds || !threshold_bins) {
    mem_free(density);
    mem_free(thresholds);
    mem_free(threshold_bins);
    return false;
  }
  measured_thresholds(e, count, thresholds);
  apply_fixed_threshold(e, count, &low, &high, thresholds);

  e->margin = margin;
  if (density) {
    mem_free(e->density);
    e->density = density;
    e->bins = static_cast<int32_t>(bins);
    empty_density(e);
  }
  e->thresholds = thresholds;
  e->threshold_bins = threshold_bins;
  e->nthresh = count;
  e->low = low;
  e->high = high;
  e->span = high - low;
  e->bin_scale = bin_scale_of(e->span, e->bins);
  e->window_index = n;
  for (int32_t i = 0; i < count; ++i)
    threshold_bins[i] = volt_bin(thresholds[i], e->low, e->span, e->bins);
  init_extremes(e);
  return true;
}

// The measurement phase until the thresholds exist: false until the window is made.
__attribute__((noinline)) bool measure(eye_acc *e, int64_t n, double v) {
  if (n < e->measure_delay) return false;
  if (e->meas_count == 0) {
    e->meas_min = e->meas_max = v;
  } else if (v < e->meas_min) {
    e->meas_min = v;
  } else if (v > e->meas_max) {
    e->meas_max = v;
  }
  if (++e->meas_count < e->vmeas_samples) return false;
  return make_window(e, n);
}

// True once the thresholds exist.
inline bool window_setup(eye_acc *e, int64_t n, double v) {
  return e->thresholds || measure(e, n, v);
}

// Growth keeps the threshold bins and the tracks; the thresholds come from the measured range
// again, whether a fixed threshold is set or not.
__attribute__((noinline)) void grow_window(eye_acc *e, double v) {
  double a = e->growth_factor * (v < e->low ? e->low - v : v - e->high);
  e->low -= a;
  e->high += a;
  double extra = (e->margin - 1) * (e->high - e->low);
  e->low -= extra;
  e->high += extra;
  e->span = e->high - e->low;
  e->bin_scale = bin_scale_of(e->span, e->bins);
  measured_thresholds(e, e->nthresh, e->thresholds);
  empty_density(e);
}

// --- the clock ---

bool crossing(eye_acc *e, int64_t n, double v) {
  if (!window_setup(e, n, v)) return false;
  const double prev = e->search_v;
  for (int32_t i = 0; i < e->nthresh; ++i) {
    const double th = e->thresholds[i];
    if ((v >= th && prev < th) || (v <= th && prev > th)) return true;
  }
  return false;
}

// The reference from the collected edges: the first edge moved by the weighted mean of the
// other edges' offsets from the UI grid it starts.
int64_t weighted_ref(const eye_acc *e) {
  const int64_t S = e->spb;
  const int64_t *edges = e->edges.data + e->edges.head;
  const int64_t s = edges[0];
  std::map<int64_t, int64_t> counts;
  for (int64_t j = 1; j < e->edges.count; ++j) {
    const int64_t p = edges[j];
    int64_t g = s + (p - s) / S * S;
    if (p - g > S / 2) g += S;
    ++counts[g - p];
  }
  double weighted = 0.0, weights = 0.0;
  for (const auto &[offset, count] : counts) {
    double w = std::pow(static_cast<double>(count), e->fstclk_moment);
    weighted += static_cast<double>(offset) * w;
    weights += w;
  }
  double mean = counts.empty() ? 0.0 : weighted / weights;
  int64_t r = sat_sub(s, sat_i64(mean));
  return r < 0 ? r + S : r;
}

int64_t collect_edge(eye_acc *e, int64_t n) {
  if (e->fstclk <= 0) return n;
  if (!queue_push(&e->edges, n, kEyeMaxFstclk)) return -1;
  if (e->edges.count < e->fstclk) return -1;
  return weighted_ref(e);
}

int64_t ref_clock(eye_acc *e, int64_t n) {
  int64_t r = collect_edge(e, n);
  if (r < 0) return r;
  r = sat_add64(r, e->lock_offset);
  return r < 0 ? r + e->spb : r;
}

// The clock of a sample when no clock is given: found once at a threshold crossing, and timing
// the sample only when it does not lie before it (a lock offset may put it later).
__attribute__((noinline)) bool ideal_clock(eye_acc *e, int64_t n, double v, int64_t *clock) {
  bool found = false;
  if (crossing(e, n, v)) {
    int64_t r = ref_clock(e, n);
    if (r >= 0 && queue_push(&e->clocks, r, kEyeMaxPendingClocks)) {
      *clock = r;
      found = n >= r;
    }
  }
  e->search_index = n;
  e->search_v = v;
  return found;
}

// Clocks that a later clock at or before n replaces are dropped even while the window is still
// being measured: the samples come in order, so none of them would time a sample again, and the
// list stays short however long the measurement takes.
inline bool clock_for(eye_acc *e, int64_t n, double v, int64_t *clock) {
  eye_index_queue &q = e->clocks;
  if (q.count == 0) return ideal_clock(e, n, v, clock);
  while (q.count > 1 && n >= q.data[q.head + 1]) {
    ++q.head;
    --q.count;
  }
  if (!window_setup(e, n, v) || n < q.data[q.head]) return false;
  *clock = q.data[q.head];
  return true;
}

// (n - clock) modulo S for n >= clock. Without a 64-bit division where it can be spared: by a
// mask when S is a power of two, and with one reference clock otherwise from the previous
// accumulated sample's time bin when that sample was n - 1 on the same clock. The mask and the
// difference come first, as they do not wait for the previous sample's time bin to be stored.
inline int64_t time_bin(eye_acc *e, int64_t n, int64_t clock) {
  const uint64_t d = static_cast<uint64_t>(n) - static_cast<uint64_t>(clock);
  const auto S = static_cast<uint64_t>(e->spb);
  int64_t t;
  if ((S & (S - 1)) == 0) {
    t = static_cast<int64_t>(d & (S - 1));
  } else if (d < S) {
    t = static_cast<int64_t>(d);
  } else if (n == e->prev_index + 1 && clock == e->tb_clock && e->has_first) {
    t = e->cur_tbin + 1 == e->spb ? 0 : e->cur_tbin + 1;
  } else {
    t = static_cast<int64_t>(d % S);
  }
  e->tb_clock = clock;
  return t;
}

void clkpdf_add(eye_acc *e, int64_t i) {
  if (!e->clkpdf_on) return;
  if (e->first_clock == -1 && e->thresholds) {
    eye_reset_clkpdf(e);
    e->first_clock = i;
  }
  if (e->first_clock == -1) return;
  if (e->prev_clock <= 0) e->prev_clock = i;
  const int64_t S = e->spb;
  auto slot = [S](int64_t offset) { return static_cast<size_t>(std::clamp(offset, -S, S) + S); };
  ++e->clkpdf_abs[slot(wrap_ui_offset(S, sat_sub(i, e->first_clock)))];
  ++e->clkpdf_prev[slot(wrap_ui_offset(S, sat_sub(i, e->prev_clock)))];
  e->prev_clock = i;
}

int clock_step(eye_acc *e, int64_t i) {
  i = sat_add64(i, rate_accum(e->timejit, i));
  if (!queue_push(&e->clocks, i, kEyeMaxPendingClocks)) return 0;
  clkpdf_add(e, i);
  return 1;
}

// --- the per-sample updates ---

inline void close_at(eye_acc *e, int64_t t) {
  const int32_t first = e->threshold_bins[0];
  e->tracks[3 * e->spb + t] = first;
  e->tracks[t] = first;
}

inline void update_extremes(eye_acc *e, int64_t t, int32_t b) {
  const int32_t c = reference_bin(e), p = e->prev_bin;
  if (b == c) {
    close_at(e, t);
    return;
  }
  int32_t *lower, *upper;
  if (b > c) {
    if (p < c) close_at(e, t);
    lower = &e->tracks[t];
    upper = &e->tracks[e->spb + t];
  } else {
    if (p > c) close_at(e, t);
    lower = &e->tracks[2 * e->spb + t];
    upper = &e->tracks[3 * e->spb + t];
  }
  if (b > *upper)
    *upper = b;
  else if (b < *lower)
    *lower = b;
}

__attribute__((noinline)) void record_crossing(eye_acc *e, int64_t n, int64_t t) {
  const int64_t offset = t > e->spb / 2 ? t - e->spb : t;
  push_record(e->timejit_rec, static_cast<double>(n) * e->dt,
              static_cast<double>(offset) / static_cast<double>(e->spb));
}

// A crossing of the first threshold's bin c from p to b.
inline bool crosses(int32_t p, int32_t b, int32_t c) {
  return (p < c && c <= b) || (b <= c && c < p);
}

inline void count_crossing(eye_acc *e, int64_t n, int64_t t, int32_t b) {
  if (!crosses(e->prev_bin, b, e->threshold_bins[0])) return;
  ++e->crossings[t];
  e->last_crossing = n;
  if (e->timejit_rec) record_crossing(e, n, t);
}

__attribute__((noinline)) void record_centre(eye_acc *e, int64_t n, int32_t b, int32_t from,
                                             int32_t to) {
  const double time = static_cast<double>(n) * e->dt;
  push_record(e->vcenter_rec, time, eye_bin_volt(e, b) - e->low);
  for (int32_t k = from; k < to; ++k)
    push_record(e->vcenter_rec, time, eye_bin_volt(e, k) - e->low);
}

// The density counts of bin b and of every bin strictly between p and b in time bin t, and the
// range of those between.
inline void count_density(eye_acc *e, int64_t t, int32_t b, int32_t p, int32_t *from,
                          int32_t *to) {
  int64_t *row = e->density + t * e->bins;
  *from = p < b ? p + 1 : b + 1;
  *to = p < b ? b : p;
  ++row[b];
  for (int32_t k = *from; k < *to; ++k) ++row[k];
}

inline void fill_density(eye_acc *e, int64_t n, int64_t t, int32_t b) {
  int32_t from, to;
  count_density(e, t, b, e->prev_bin, &from, &to);
  if (e->vcenter_rec && t == e->spb / 2) record_centre(e, n, b, from, to);
}

// v into the probe extremes: the upper pair at or above level, the lower pair below it.
__attribute__((noinline)) void probe_sample(eye_acc *e, double v, double level) {
  if (v >= level) {
    if (!e->has_probe_above) {
      e->probe_min_above = e->probe_max_above = v;
      e->has_probe_above = 1;
    } else {
      e->probe_min_above = std::min(e->probe_min_above, v);
      e->probe_max_above = std::max(e->probe_max_above, v);
    }
  } else if (!e->has_probe_below) {
    e->probe_min_below = e->probe_max_below = v;
    e->has_probe_below = 1;
  } else {
    e->probe_min_below = std::min(e->probe_min_below, v);
    e->probe_max_below = std::max(e->probe_max_below, v);
  }
}

inline void update_probe(eye_acc *e, int64_t t, double v) {
  if (e->probe_bin == t) probe_sample(e, v, e->thresholds[0]);
}

// The step every fed sample goes through, n on the eye's own grid; 1 when the sample was timed
// by a clock (its time bin is then the current one). The level-sampling entry takes the probe
// extremes itself (kLevelProbe), after this step.
template <bool kLevelProbe>
int accumulate_step(eye_acc *e, int64_t n, double v) {
  e->cur_index = n;
  int64_t clock;
  if (!clock_for(e, n, v, &clock)) return 0;
  if (e->growth && (v < e->low || v > e->high)) grow_window(e, v);
  const int32_t b = sample_bin(v, e->low, e->span, e->bin_scale, e->bins);
  const int64_t t = time_bin(e, n, clock);
  e->cur_tbin = t;
  e->ui_seen += t == 0;
  if (e->has_first) {
    update_extremes(e, t, b);
    count_crossing(e, n, t, b);
    fill_density(e, n, t, b);
    if (!kLevelProbe) update_probe(e, t, v);
    if (e->centre_step && t == e->spb / 2) e->centre_step(e->centre_state, e, n, v);
    if (e->ext_step) e->ext_step(e->ext_state, e, n, t, b, v);
  } else {
    e->first_index = n;
    e->has_first = 1;
  }
  e->prev_index = n;
  e->prev_bin = b;
  return 1;
}

int accumulate(eye_acc *e, int64_t n, double v) { return accumulate_step<false>(e, n, v); }

// True when a sample needs no more than the histograms and tracks of an accumulating eye: it
// has its window, a clock and a first accumulated sample, and asks for no records, no probe and
// no hook. accumulate_plain then does all accumulate would.
inline bool plain_sample(const eye_acc *e) {
  return e->clocks.count > 0 && e->thresholds && e->has_first && !e->timejit_rec &&
         !e->vcenter_rec && e->probe_bin < 0 && !e->ext_step && !e->centre_step;
}

// accumulate on an eye where plain_sample holds, without a call, so that the step every sample
// of a long run takes stays short. False when the window must grow first; then only the current
// index is set and the clocks the sample has passed are dropped, as accumulate does again.
inline bool accumulate_plain(eye_acc *e, int64_t n, double v) {
  e->cur_index = n;
  eye_index_queue &q = e->clocks;
  while (q.count > 1 && n >= q.data[q.head + 1]) {
    ++q.head;
    --q.count;
  }
  const int64_t clock = q.data[q.head];
  if (n < clock) return true;
  if (e->growth && (v < e->low || v > e->high)) return false;
  const int32_t b = sample_bin(v, e->low, e->span, e->bin_scale, e->bins);
  const int64_t t = time_bin(e, n, clock);
  e->cur_tbin = t;
  e->ui_seen += t == 0;
  update_extremes(e, t, b);
  if (crosses(e->prev_bin, b, e->threshold_bins[0])) {
    ++e->crossings[t];
    e->last_crossing = n;
  }
  int32_t from, to;
  count_density(e, t, b, e->prev_bin, &from, &to);
  e->prev_index = n;
  e->prev_bin = b;
  return true;
}

// --- the own clock recovery of a PAM eye ---

void drop_own_cdr(eye_acc *e) {
  cdr_free(e->cdr);
  e->cdr = nullptr;
  e->cdr_clock = 0;
  obj_release(e->cdr_params);
  e->cdr_params = nullptr;
}

// A clock at eye step i, as a given clock is added, moved by the lock offset.
int add_step_clock(eye_acc *e, int64_t i) {
  if (!e->clock_seen) {
    eye_reset_clkpdf(e);
    e->clock_seen = 1;
  }
  return clock_step(e, sat_add64(i, e->lock_offset));
}

// Eye step b through the own CDR, which is made on first use; a CDR that cannot be made is
// dropped with its settings, so that it is not tried again on every sample. The tick of a CDR
// that runs on the eye step is eye step b itself: it is on the eye's grid already, so the
// input resampler's mapping, which takes the caller's indices to it, does not apply.
__attribute__((noinline)) void own_cdr_step(eye_acc *e, int64_t b, double v) {
  if (!e->cdr && !eye_cdr_state(e)) {
    drop_own_cdr(e);
    return;
  }
  const double tick = cdr_run_sample(e->cdr, v, nullptr, nullptr, nullptr);
  if (tick > 0 && e->thresholds && add_step_clock(e, b)) e->cdr_clock = 1;
}

// One eye step of the level-sampling entry.
inline void level_phase_step(eye_acc *e, int64_t b, double v) {
  if (e->cdr_params) own_cdr_step(e, b, v);
  if (accumulate_step<true>(e, b, v)) eye_level_sample(e, e->cur_tbin, v);
}

}  // namespace

// --- creation ---

eye_acc *eye_new(double bit_period, double measure_delay, double sample_interval,
                 int64_t vmeas_bits, int64_t vertical_resolution, double eye_resf) {
  if (!(bit_period > 0) || !(sample_interval > 0)) return nullptr;
  const int64_t S = round_half_toward_zero(bit_period / sample_interval);
  if (S < 1 || S > kEyeMaxSamplesPerUi) return nullptr;
  const int64_t bins =
      pow2_at_least(vertical_resolution > 0 ? vertical_resolution : kEyeDefaultBins);
  if (bins > kEyeMaxBins || bins > kEyeMaxDensityCells / S) return nullptr;

  auto *e = static_cast<eye_acc *>(mem_calloc(1, sizeof(eye_acc)));
  if (!e) return nullptr;
  obj_set_hooks(e, eye_free);
  e->spb = S;
  e->bit_time = bit_period;
  e->dt = bit_period / static_cast<double>(S);
  e->bins = static_cast<int32_t>(bins);
  e->density = alloc_array<int64_t>(S * bins);
  e->tracks = alloc_array<int32_t>(4 * S);
  e->crossings = alloc_array<int64_t>(S);
  e->clkpdf_abs = alloc_array<int64_t>(2 * S + 1);
  e->clkpdf_prev = alloc_array<int64_t>(2 * S + 1);
  if (e->dt != sample_interval) e->rs = rs_new(e->dt, sample_interval);
  if (!e->density || !e->tracks || !e->crossings || !e->clkpdf_abs || !e->clkpdf_prev ||
      (e->dt != sample_interval && !e->rs)) {
    obj_release(e);
    return nullptr;
  }
  e->measure_delay = sat_i64(measure_delay / e->dt);
  if (e->measure_delay <= 0) e->measure_delay = kEyeMeasureDelay;
  e->vmeas_samples = sat_mul64(S, std::max(vmeas_bits, kEyeMinVmeasBits));
  if (eye_resf > 0) e->bitp_resample_size = sat_i64(eye_resf * static_cast<double>(S));
  e->margin = kEyeMargin;
  e->growth_factor = 1;
  e->levels = 2;
  e->window_index = -1;
  e->probe_bin = -1;
  e->first_clock = e->prev_clock = -1;
  e->prev_index = -1;
  e->last_crossing = -1;
  e->first_next = 1;
  e->contour_ber_step = 1e-6;
  e->contour_relative = 1;
  return e;
}

eye_acc *eye_from_samples(tlmx *m, int64_t spb) {
  if (!m || spb < 1 || spb > kEyeMaxSamplesPerUi || tlmx_cols(m) < 1) return nullptr;
  const int32_t rows = tlmx_rows(m);
  if (rows < 10 * spb) return nullptr;
  const auto S = static_cast<double>(spb);
  eye_acc *e = eye_new(S, 0, 1.0, 0, 0, 0);
  if (!e) return nullptr;
  for (int32_t r = 0; r < rows; ++r) {
    const double v = tlmx_get(m, r, 0);
    if (!std::isfinite(v)) continue;
    if (e->meas_count++ == 0) {
      e->meas_min = e->meas_max = v;
    } else {
      e->meas_min = std::min(e->meas_min, v);
      e->meas_max = std::max(e->meas_max, v);
    }
  }
  // Without a finite sample there is no range to set the window from.
  if (e->meas_count == 0 || !make_window(e, 0)) {
    obj_release(e);
    return nullptr;
  }
  return e;
}

void eye_free(void *rec) {
  auto *e = static_cast<eye_acc *>(rec);
  if (!e) return;
  mem_free(e->thresholds);
  mem_free(e->threshold_bins);
  mem_free(e->density);
  mem_free(e->tracks);
  mem_free(e->crossings);
  mem_free(e->clkpdf_abs);
  mem_free(e->clkpdf_prev);
  queue_free(&e->clocks);
  queue_free(&e->edges);
  obj_release(e->timejit_rec);
  obj_release(e->vcenter_rec);
  obj_release(e->timejit);
  rs_free(e->rs);
  drop_own_cdr(e);
  for (eye_slot *slot : {&e->narpul, &e->bitpmx, &e->trtfmx, &e->delmx, &e->pammx, &e->isi_density,
                         &e->jn_density, &e->ber_slot[0], &e->ber_slot[1], &e->ber_slot[2],
                         &e->stat, &e->stat_node, &e->xweights_ami, &e->yweights_ami,
                         &e->rj_weights, &e->rn_weights, &e->aux_table1, &e->aux_table2})
    slot_clear(slot);
  mem_free(e);
}

// --- settings ---

int eye_set_window_growth(eye_acc *eye, double x) {
  if (!eye) return 0;
  eye->growth = 1;
  eye->growth_factor = x >= 1 ? x : 1;
  return 1;
}

int eye_set_min_window(eye_acc *eye, double x) {
  if (!eye || !(x > 0)) return 0;
  eye->min_window = x;
  return 1;
}

int eye_set_vres(eye_acc *eye, double x) {
  if (!eye || !(x > 0)) return 0;
  eye->vres = x;
  return 1;
}

int eye_set_probe_phase(eye_acc *eye, double x) {
  if (!eye || !(x >= 0 && x <= 1)) return 0;
  eye->probe_bin = sat_i64(static_cast<double>(eye->spb) * x);
  return 1;
}

int eye_set_statxtalk(eye_acc *eye, int flag) {
  if (!eye) return 0;
  eye->statxtalk = flag != 0;
  return 1;
}

int eye_set_pammx(eye_acc *eye, tlmx *m) {
  if (!eye) return 0;
  slot_put(&eye->pammx, m);
  if (m && !eye->thresholds)
    eye->levels = static_cast<int32_t>(
        std::clamp<int64_t>(sat_i64(tlmx_get(m, 0, 0)), 2, kEyeMaxLevels));
  return 1;
}

int eye_set_levels(eye_acc *eye, tlmx *m) {
  if (!eye_set_pammx(eye, m)) return 0;
  if (!m || eye->levels % 2 == 0) return 1;
  drop_own_cdr(eye);
  eye->cdr_params = tree_new_list("cdrparams");
  return eye->cdr_params ? 1 : 0;
}

int64_t eye_get_levels(const eye_acc *eye) { return eye ? eye->levels : 0; }

tnode *eye_cdr_params(eye_acc *eye) { return eye ? eye->cdr_params : nullptr; }

cdr_state *eye_own_cdr(eye_acc *eye) { return eye ? eye->cdr : nullptr; }

int eye_cdr_state(eye_acc *eye) {
  if (!eye || !eye->cdr_params) return 0;
  cdr_free(eye->cdr);
  eye->cdr = nullptr;
  eye->cdr_clock = 0;
  const double bit_time =
      eye->bit_time > 0 ? eye->bit_time : static_cast<double>(eye->spb) * eye->dt;
  cdr_state *cdr = cdr_new(bit_time, eye->dt, static_cast<int32_t>(eye->spb), 1e-8);
  if (!cdr) return 0;
  if (!tree_find_child(eye->cdr_params, "cdr_pam") &&
      !tree_add_child_value(eye->cdr_params, "cdr_pam", std::to_string(eye->levels).c_str())) {
    cdr_free(cdr);
    return 0;
  }
  // A value the CDR refuses keeps its default; the CDR runs with the rest.
  if (char *text = tree_to_line(eye->cdr_params)) {
    cdr_parse_params(cdr, text);
    mem_free(text);
  }
  if (!cdr_start(cdr)) {
    cdr_free(cdr);
    return 0;
  }
  eye->cdr = cdr;
  return 1;
}

int eye_set_sample_hook(eye_acc *eye, eye_sample_fn fn, void *state) {
  if (!eye) return 0;
  eye->ext_step = fn;
  eye->ext_state = state;
  return 1;
}

int eye_set_centre_hook(eye_acc *eye, eye_centre_fn fn, void *state) {
  if (!eye) return 0;
  eye->centre_step = fn;
  eye->centre_state = state;
  return 1;
}

tlmx *pulse_to_eye_grid(tlmx *pulse, double step) {
  if (!pulse || tlmx_cols(pulse) < 2 || !(step > 0)) return nullptr;
  tlmx *grid = mx_resample_step(pulse, step);
  if (!grid) return nullptr;
  tlmx *values = tlmx_sub(grid, 0, tlmx_rows(grid) - 1, 1, tlmx_cols(grid) - 1);
  obj_release(grid);
  if (values) tlmx_scale(values, step);
  return values;
}

int eye_set_narpul(eye_acc *eye, tlmx *m) {
  if (!eye) return 0;
  tlmx *grid = pulse_to_eye_grid(m, eye->dt);
  if (!grid) return 0;
  slot_put(&eye->narpul, grid);
  return 1;
}

int eye_set_stat_pulses(eye_acc *eye, tlmx *narpul, tlmx *bitpmx, tlmx *trtfmx, tlmx *delmx) {
  if (!eye_set_narpul(eye, narpul)) return 0;
  rows_to_eye_samples(bitpmx, 0, 0, eye->dt);
  rows_to_eye_samples(delmx, 0, 0, eye->dt);
  rows_to_eye_samples(trtfmx, 0, 1, eye->dt);
  slot_put(&eye->bitpmx, bitpmx);
  slot_put(&eye->trtfmx, trtfmx);
  slot_put(&eye->delmx, delmx);
  return 1;
}

int eye_set_timejit_record(eye_acc *eye, int64_t n) {
  if (!eye) return 0;
  obj_release(eye->timejit_rec);
  obj_release(eye->vcenter_rec);
  const int64_t rows = n > 0 ? n : kEyeRecordRows;
  eye->timejit_rec = ring_new(rows, 2);
  eye->vcenter_rec = ring_new(rows, 2);
  if (eye->timejit_rec && eye->vcenter_rec) return 1;
  obj_release(eye->timejit_rec);
  obj_release(eye->vcenter_rec);
  eye->timejit_rec = eye->vcenter_rec = nullptr;
  return 0;
}

int eye_set_fstclk(eye_acc *eye, int64_t n, double moment) {
  if (!eye || n > kEyeMaxFstclk) return 0;
  eye->fstclk = n;
  eye->fstclk_moment = moment;
  return 1;
}

int eye_set_lock_offset(eye_acc *eye, double x) {
  if (!eye || !(std::fabs(x) <= 0.5)) return 0;
  eye->lock_offset = round_half_toward_zero(-x * static_cast<double>(eye->spb));
  return 1;
}

int eye_set_jitter_ber(eye_acc *eye, double rj, double dj, double bathtub_ber_min, double trimber) {
  if (!eye) return 0;
  eye->rj = rj;
  eye->dj = dj;
  eye->bathtub_ber_min = bathtub_ber_min;
  eye->trimber = trimber;
  return 1;
}

int eye_set_jbath_from_tj(eye_acc *eye) {
  if (!eye) return 0;
  eye->jbath_from_tj = 1;
  return 1;
}

int eye_set_vnoise(eye_acc *eye, double v_rj, double v_dj) {
  if (!eye) return 0;
  eye->v_rj = v_rj;
  eye->v_dj = v_dj;
  return 1;
}

int eye_set_fixed_vm(eye_acc *eye, double value, int mode) {
  if (!eye) return 0;
  eye->has_fixed_vm = 1;
  eye->fixed_vm = value;
  eye->fixed_vm_mode = mode;
  return 1;
}

int eye_clkpdf_on(eye_acc *eye) {
  if (!eye) return 0;
  eye->clkpdf_on = 1;
  return 1;
}

int eye_contour_shift_off(eye_acc *eye) {
  if (!eye) return 0;
  eye->contour_relative = 0;
  return 1;
}

int eye_contour_shift_on(eye_acc *eye) {
  if (!eye) return 0;
  eye->contour_relative = 1;
  return 1;
}

// --- feeding ---

namespace {

// A sample through the resampler: accumulated at every eye step it completes. 1.
__attribute__((noinline)) int add_resampled(eye_acc *eye, int64_t index, double v) {
  rs_push_at(eye->rs, v, &index);
  double value;
  for (int64_t step; (step = rs_next(eye->rs, &value)) >= 0;) accumulate(eye, step, value);
  return 1;
}

// A sample at the eye's own index. 1.
__attribute__((noinline)) int add_directly(eye_acc *eye, int64_t index, double v) {
  accumulate(eye, index, v);
  return 1;
}

}  // namespace

// The calls are kept in tail position, out of the plain step's way.
int eye_add_sample(eye_acc *eye, int64_t index, double v) {
  if (!eye) return 0;
  if (eye->rs) return add_resampled(eye, index, v);
  if (!plain_sample(eye) || !accumulate_plain(eye, index, v)) return add_directly(eye, index, v);
  return 1;
}

// The index after the last one fed is the caller's: with a resampler it is the resampler's
// input index, not the eye step the last sample reached.
namespace {

// The index the next sample takes (0 for the first one fed through the next-sample entries).
int64_t next_index(eye_acc *eye) {
  if (eye->first_next) {
    eye->first_next = 0;
    return 0;
  }
  return sat_add64(eye->rs ? eye->rs->input_index : eye->cur_index, 1);
}

}  // namespace

int eye_add_next(eye_acc *eye, double v) {
  if (!eye) return 0;
  return eye_add_sample(eye, next_index(eye), v);
}

// The ramp is laid on the eye's own grid, so its steps are accumulated directly.
int eye_add_ramp(eye_acc *eye, double t, double v) {
  if (!eye) return 0;
  if (!(t > 0)) {
    accumulate(eye, 0, v);
    return 1;
  }
  const double a = static_cast<double>(eye->cur_index) * eye->dt;
  const double y = eye->search_v;
  for (int64_t k = 1;; ++k) {
    const double tau = a + static_cast<double>(k) * eye->dt;
    if (!(tau <= t)) break;
    accumulate(eye, sat_i64(tau / eye->dt), y + (v - y) * (tau - a) / (t - a));
  }
  return 1;
}

int eye_add_clock(eye_acc *eye, int64_t index) {
  if (!eye) return 0;
  if (!eye->clock_seen) {
    eye_reset_clkpdf(eye);
    eye->clock_seen = 1;
  }
  if (eye->rs) index = rs_index_to_step(eye->rs, index);
  return clock_step(eye, index);
}

int eye_add_clock_time(eye_acc *eye, double t) {
  if (!eye || !(t >= 0)) return 0;
  return clock_step(eye, sat_i64(t / eye->dt));
}

int eye_add_sample_resampled(eye_acc *eye, int64_t index, double v) {
  if (!eye) return 0;
  if (!eye->rs) {
    if (eye->cdr_params || !plain_sample(eye) || !accumulate_plain(eye, index, v))
      level_phase_step(eye, index, v);
    return 1;
  }
  rs_push_at(eye->rs, v, &index);
  double value;
  for (int64_t step; (step = rs_next(eye->rs, &value)) >= 0;) level_phase_step(eye, step, value);
  return 1;
}

int eye_add_next_sample(eye_acc *eye, double v) {
  if (!eye) return 0;
  return eye_add_sample_resampled(eye, next_index(eye), v);
}

int eye_add_clock_external(eye_acc *eye, int64_t index) {
  if (!eye) return 0;
  drop_own_cdr(eye);
  if (eye->rs) index = rs_index_to_step(eye->rs, index);
  return add_step_clock(eye, index);
}

int eye_level_sample(eye_acc *eye, int64_t t, double v) {
  if (!eye || eye->probe_bin < 0 || t != eye->probe_bin || !eye->thresholds) return 0;
  if (eye->cdr_params && !eye->cdr_clock) return 0;
  probe_sample(eye, v, eye_mid(eye));
  return 1;
}

// --- probe and resets ---

int eye_probe_extremes(eye_acc *eye, double *min_above, double *max_above, double *min_below,
                       double *max_below, int *at_probe) {
  if (at_probe) *at_probe = 0;
  if (!eye || !eye->thresholds || eye->probe_bin < 0 || eye->probe_bin != eye->cur_tbin) return 0;
  if (at_probe) *at_probe = 1;
  if (!eye->has_probe_above || !eye->has_probe_below) return 0;
  if (min_above) *min_above = eye->probe_min_above;
  if (max_above) *max_above = eye->probe_max_above;
  if (min_below) *min_below = eye->probe_min_below;
  if (max_below) *max_below = eye->probe_max_below;
  return 1;
}

int eye_reset_probe(eye_acc *eye) {
  if (!eye || !eye->thresholds) return 0;
  eye->has_probe_above = eye->has_probe_below = 0;
  return eye_reset_density(eye);
}

int eye_reset_density(eye_acc *eye) {
  if (!eye) return 0;
  empty_density(eye);
  return 1;
}

int eye_reset_clkpdf(eye_acc *eye) {
  if (!eye) return 0;
  const auto size = static_cast<size_t>(2 * eye->spb + 1) * sizeof(int64_t);
  std::memset(eye->clkpdf_abs, 0, size);
  std::memset(eye->clkpdf_prev, 0, size);
  eye->first_clock = eye->prev_clock = -1;
  return 1;
}

// --- accessors ---

const double *eye_thresholds(const eye_acc *eye) { return eye ? eye->thresholds : nullptr; }

int eye_window(const eye_acc *eye, double *high, double *low) {
  if (!eye || !eye->thresholds) return 0;
  if (high) *high = eye->high;
  if (low) *low = eye->low;
  return 1;
}

int64_t eye_window_index(const eye_acc *eye) { return eye ? eye->window_index : 0; }

int64_t eye_spb(const eye_acc *eye) { return eye ? eye->spb : 0; }

double eye_dt(const eye_acc *eye) { return eye ? eye->dt : 0; }

double eye_mid_level(const eye_acc *eye) { return eye ? (eye->low + eye->high) / 2 : 0; }

double eye_mid(const eye_acc *eye) { return eye_mid_level(eye); }

int64_t eye_ui_seen(const eye_acc *eye) { return eye ? eye->ui_seen : 0; }

int64_t eye_last_crossing(const eye_acc *eye) { return eye ? eye->last_crossing : 0; }

double eye_bin_volt(const eye_acc *eye, int64_t k) {
  if (!eye) return 0;
  return eye->low + eye->span * static_cast<double>(k) / (eye->bins - 1);
}

int64_t eye_ui_count(const eye_acc *eye) {
  if (!eye || !eye->has_first) return 0;
  return sat_sub(eye->cur_index, eye->first_index) / eye->spb;
}

void eye_slot_put(eye_slot *slot, void *obj) {
  if (!slot || obj == slot->obj) return;
  slot_clear(slot);
  if (!obj) return;
  slot->obj = obj;
  slot->release = obj_take_release(obj);
}

int eye_attach_stat(eye_acc *eye, tnode *tree) {
  if (!eye) return 0;
  slot_put(&eye->stat, tree);
  return 1;
}

tnode *eye_stat(const eye_acc *eye) { return eye ? static_cast<tnode *>(eye->stat.obj) : nullptr; }

int64_t wrap_ui_offset(int64_t spb, int64_t d) {
  if (spb <= 0) return 0;
  const double u = static_cast<double>(d) / static_cast<double>(spb);
  const double f = u - std::trunc(u);
  const double S = static_cast<double>(spb);
  return sat_i64(f > 0.5 ? (f - 1) * S : f * S);
}
