#include "models/sampadapt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/asamp.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_measure.h"
#include "stateye/eye_results.h"
#include "stateye/stateye_pdf.h"

namespace {

// --- settings ---

// The number of the first value of the first node of that name below node; 0 when absent.
double setting(tnode *node, const char *name) { return tree_value_number(tree_find(node, name)); }
// The same, its integer part (saturated).
int64_t int_setting(tnode *node, const char *name) { return sat_i64(setting(node, name)); }

// The record as the CDR-driven sampler when its kind tag says so, else NULL.
asamp *cdr_kind(sampadapt *s) {
  return s && obj_kind(s) == kSampadaptKindCdr ? reinterpret_cast<asamp *>(s) : nullptr;
}

bool in_unit_interval(double x) { return x > 0 && x <= 1; }

// Reads the kind-0 settings after the state exists, in the order they were defined. 0 when a
// setting is refused.
int read_settings(sampadapt *s, tnode *node) {
  if (int_setting(node, "adapt_avg") != 0) s->avg = 1;
  if (const int bias = sat_i32(setting(node, "adapt_bias"))) s->bias = bias;
  if (int_setting(node, "earlylate_adapt") != 0)
    s->early_late = asamp_new(s->bit_time, s->sample_interval, node, 0);
  if (int_setting(node, "adapt_dvrf_normalize") != 0) s->normalise = 1;
  if (tnode *debug = tree_find(node, "adapt_debug")) {
    if (const char *path = tree_value_text(debug)) {
      s->trace = std::fopen(path, "w");
      s->trace_owned = s->trace != nullptr;
    } else {
      s->trace = stdout;
    }
  }
  if (const int64_t lock = int_setting(node, "adapt_lock"); lock > 0) s->lock_count = lock;
  if (int_setting(node, "adapt_weighted_eye") > 0) s->weighted = 1;
  if (int_setting(node, "adapt_eyedens") != 0) {
    s->eyedens = 1;
    if (const double w = setting(node, "adapt_eyedens_width"); in_unit_interval(w))
      s->eyedens_width = w;
    if (int_setting(node, "adapt_eyedens_peak") != 0) s->eyedens_peak = 1;
  }
  if (int_setting(node, "adapt_norm_weighted_eye") > 0) s->norm_weighted = 1;
  if (const int64_t uis = int_setting(node, "adapt_delay"); uis > 0)
    s->start_delay = sat_i64(static_cast<double>(uis) * s->bit_time / s->sample_interval);
  if (int64_t len = int_setting(node, "adapt_transition_dvrf"); len > 0) {
    if (len == 1) len = 2;
    if (len > kSampadaptMaxTransition) return 0;
    s->transition = ring_new(len, 1);
    if (!s->transition) return 0;
    s->transition_len = len;
  }
  if (tnode *target = tree_find(node, "dvrf_target")) s->dvrf_target = tree_value_number(target);
  if (const double dvres = setting(node, "adapt_dvres"); dvres > 0) s->step = dvres;
  if (const double w = setting(node, "adapt_eye_width"); in_unit_interval(w)) s->eye_width = w;
  return 1;
}

// --- probe-phase measurements ---

// Smallest, sum and count of one class of transition window.
void class_add(sampadapt_class *c, double value) {
  if (!c->has_smallest || value < c->smallest) c->smallest = value;
  c->has_smallest = 1;
  c->sum += value;
  ++c->count;
}

// Pushes d = sample - threshold into the transition record; every L values the window of the
// last L (oldest first) is classified by the signs of its consecutive pairs.
void record_transition(sampadapt *s, double d) {
  ring_push(s->transition, &d);
  if (++s->transition_fill < s->transition_len) return;
  s->transition_fill = 0;
  const double first_product = *ring_block_at(s->transition, 0) * *ring_block_at(s->transition, 1);
  for (int64_t k = 2; k < s->transition_len; ++k)
    if (!(*ring_block_at(s->transition, k - 1) * *ring_block_at(s->transition, k) > 0)) return;
  if (first_product < 0)
    class_add(&s->single_transition, std::fabs(d));
  else if (first_product > 0)
    class_add(&s->no_transition, std::fabs(d));
}

// The row of |d| in the margin histogram; non-finite values and rows beyond the bound are not
// counted.
void histogram_add(sampadapt *s, double margin) {
  const double row = std::trunc(margin / s->step);
  if (!std::isfinite(row) || row > static_cast<double>(kSampadaptMaxMarginRow)) return;
  const auto r = static_cast<int64_t>(row);
  s->hist_weighted_sum += r;
  ++s->hist_count;
  s->hist_rows = std::max(s->hist_rows, r + 1);
}

void measure_probe(sampadapt *s, double x) {
  const double th = eye_thresholds(s->eye)[0];
  const double d = x - th;
  if (s->transition) record_transition(s, d);
  if (x >= th) {
    s->upper_sum += x;
    ++s->upper_count;
  } else {
    s->lower_sum += x;
    ++s->lower_count;
  }
  const double margin = std::fabs(d);
  if (!s->has_min_margin || margin < s->min_margin) s->min_margin = margin;
  s->has_min_margin = 1;
  histogram_add(s, margin);
  ++s->probe_count;
}

// --- metrics ---

double mean(double sum, int64_t count) { return count > 0 ? sum / static_cast<double>(count) : 0; }

// Σ i n_i / Σ n_i over the margin histogram in integer arithmetic; -1 without a histogram.
int64_t weighted_index(const sampadapt *s) {
  return s->hist_count > 0 ? s->hist_weighted_sum / s->hist_count : -1;
}

// The rail of one line of values between first and last (inclusive): the weighted mean index
// (integer part) or, with peak, the index of the first largest value. -1 without mass.
int64_t rail_of(tlmx *surface, bool along_rows, int64_t fixed, int64_t first, int64_t last,
                bool peak) {
  double mass = 0, moment = 0, best = 0;
  int64_t best_at = -1;
  for (int64_t i = first; i <= last; ++i) {
    const double v = along_rows ? tlmx_at(surface, fixed, static_cast<int32_t>(i))
                                : tlmx_at(surface, i, static_cast<int32_t>(fixed));
    mass += v;
    moment += static_cast<double>(i) * v;
    if (best_at < 0 || v > best) {
      best = v;
      best_at = i;
    }
  }
  if (peak) return best_at;
  return mass > 0 ? sat_i64(moment / mass) : -1;
}

// Distance between the rails of two spans of a line; 0 when either span has no mass.
double rail_distance(tlmx *surface, bool along_rows, int64_t fixed, int64_t lo_first,
                     int64_t lo_last, int64_t hi_first, int64_t hi_last, bool peak) {
  const int64_t lower = rail_of(surface, along_rows, fixed, lo_first, lo_last, peak);
  const int64_t upper = rail_of(surface, along_rows, fixed, hi_first, hi_last, peak);
  return lower < 0 || upper < 0 ? 0 : static_cast<double>(upper - lower);
}

// Rail distance of the post-processed through density over its rows, plus the weighted edge
// distance over its columns; 0 without a density.
double eyedens_metric(sampadapt *s) {
  tlmx *surface = stateye_pdf_surface(eye_density_isi(s->eye));
  const int64_t rows = tlmx_row_count(surface);
  const int64_t cols = surface ? tlmx_cols(surface) : 0;
  if (rows < 2 || cols < 2) return 0;
  const int64_t centre = (cols - 1) / 2;
  const bool peak = s->eyedens_peak != 0;
  double dvrf = rail_distance(surface, false, centre, 0, rows / 2 - 1, rows / 2, rows - 1, peak) /
                static_cast<double>(rows);
  if (s->eyedens_width != 0)
    dvrf += s->eyedens_width *
            rail_distance(surface, true, rows / 2 - 1, 1, centre, centre + 1, cols - 1, peak) /
            static_cast<double>(cols - 1);
  return dvrf;
}

// x over the outer height; 0 while no outer height was measured (a flat eye has no opening).
double per_outer(const sampadapt *s, double x) { return s->outer > 0 ? x / s->outer : 0; }

double eye_width_metric(sampadapt *s) {
  tlmx *contour = eye_contour(s->eye);
  const double width = contour_eye_width(contour);
  obj_release(contour);
  return per_outer(s, s->inner) * (1 - s->eye_width) + s->eye_width * width;
}

double compute_metric(sampadapt *s) {
  double dvrf = s->metric;
  if (s->avg) {
    dvrf = quantise_step(
        std::fabs(mean(s->upper_sum, s->upper_count) - mean(s->lower_sum, s->lower_count)),
        s->step);
    if (s->normalise) dvrf = per_outer(s, dvrf);
  }
  if (s->transition) {
    const sampadapt_class &a = s->single_transition, &b = s->no_transition;
    dvrf = a.has_smallest && b.has_smallest ? quantise_step(a.smallest + b.smallest, s->step) : 0;
    if (s->normalise) dvrf = per_outer(s, dvrf);
  } else if (s->norm_weighted) {
    const int64_t index = weighted_index(s);
    dvrf = s->hist_rows > 0 ? static_cast<double>(index) / static_cast<double>(s->hist_rows)
                            : static_cast<double>(index);
  } else if (s->weighted) {
    dvrf = static_cast<double>(weighted_index(s));
  } else if (s->eyedens) {
    dvrf = eyedens_metric(s);
  } else if (s->eye_width > 0) {
    dvrf = eye_width_metric(s);
  } else {
    // With the average metric on, the normalised average is divided once more here.
    if (!s->avg) dvrf = s->inner;
    if (s->normalise) dvrf = per_outer(s, dvrf);
  }
  return dvrf;
}

// --- decisions ---

void step_increments(sampadapt *s) {
  if (s->skip_first) {
    s->skip_first = 0;
    return;
  }
  if (!s->has_target)
    s->dvlh_inc = 0;
  else if (s->target > s->outer)
    s->dvlh_inc = 1;
  else if (s->outer > s->margin_factor * s->target)
    s->dvlh_inc = -1;
  const bool worse = s->prev_metric > s->metric;
  if (s->dvrf_inc == 1) {
    if (worse) s->dvrf_inc = s->bias > 0 ? 0 : -1;
  } else if (s->dvrf_inc == -1) {
    if (worse) s->dvrf_inc = s->bias >= 0 ? 1 : 0;
  } else {
    s->dvrf_inc = s->bias > 0 ? 1 : -1;
  }
}

void write_trace(sampadapt *s) {
  if (!s->trace) return;
  double best_metric = 0;
  const int best = sampadapt_best_history(s, &best_metric);
  std::fprintf(s->trace, "\n%ld %ld %ld %ld %lg %lg %lg %lg %ld %lg %lg %ld",
               static_cast<long>(s->position), static_cast<long>(s->sampler_id),
               static_cast<long>(best), static_cast<long>(s->best_margin_id), best_metric,
               s->best_margin, s->metric, s->prev_metric, static_cast<long>(s->dvrf_inc), s->outer,
               s->prev_outer, static_cast<long>(s->dvlh_inc));
  std::fflush(s->trace);
}

void publish(sampadapt *s) {
  s->pub_dvrf = s->dvrf_inc;
  s->pub_dvlh = s->dvlh_inc;
  s->pub_metric_steps = sat_i64(s->metric / s->step);
  s->pub_outer_steps = sat_i64(s->outer / s->step);
  std::snprintf(s->text, sizeof s->text, "(sampler (incdec_dvrf %ld) (incdec_dvlh %ld))",
                static_cast<long>(s->pub_dvrf), static_cast<long>(s->pub_dvlh));
  s->has_text = 1;
}

// Once per cycle, at the first complete probe extremes once the probe samples have reached the
// decision size: the count may pass the size at a probe sample whose extremes are incomplete (the
// extremes start afresh each cycle), and the cycle must still decide.
void decide(sampadapt *s) {
  if (s->cycle_decided || s->probe_count < s->decision_size) return;
  s->cycle_decided = 1;
  s->metric = compute_metric(s);
  step_increments(s);
  ++s->decision_count;
  if (s->dvrf_target > 0 && s->dvrf_target <= s->metric) s->dvrf_inc = 0;
  if (s->decision_count == 1 || s->metric > s->max_metric) s->max_metric = s->metric;
  if (s->lock_count >= 2 && s->decision_count >= s->lock_count) {
    s->locked = 1;
    s->dvrf_inc = 0;
    s->locked_metric = s->metric;
  }
  write_trace(s);
  s->prev_outer = s->outer;
  s->prev_metric = s->metric;
  publish(s);
  s->decision_index = s->sample_count;
}

void sample(sampadapt *s, double x) {
  if (++s->sample_count < s->start_delay) return;
  eye_add_sample(s->eye, s->sample_count, x);
  double min_above, max_above, min_below, max_below;
  int at_probe = 0;
  const int complete =
      eye_probe_extremes(s->eye, &min_above, &max_above, &min_below, &max_below, &at_probe);
  if (at_probe) measure_probe(s, x);
  if (!complete) return;
  const double inner = quantise_step(std::fabs(min_above - max_below), s->step);
  const double outer = quantise_step(std::fabs(max_above - min_below), s->step);
  if (s->first_probe) {
    s->inner = inner;
    s->outer = outer;
    s->first_probe = 0;
  } else {
    s->inner = std::min(s->inner, inner);
    s->outer = std::max(s->outer, outer);
  }
  decide(s);
  if (s->early_late) {
    if (const int r = asamp_sample_simple(s->early_late, x)) s->early_late_decision = r;
  }
}

// Lexicographic order of history entries.
bool history_less(const asamp_history_entry &a, const asamp_history_entry &b) {
  if (a.metric != b.metric) return a.metric < b.metric;
  if (a.sampler_id != b.sampler_id) return a.sampler_id < b.sampler_id;
  return a.position < b.position;
}

// Adds an entry (an equal one is kept only once), dropping the smallest beyond the bound.
void history_add(sampadapt *s, asamp_history_entry entry) {
  asamp_history_entry *begin = s->history, *end = s->history + s->history_count;
  asamp_history_entry *at = std::lower_bound(begin, end, entry, history_less);
  if (at != end && !history_less(entry, *at)) return;
  if (s->history_count == kSampadaptHistorySize) {
    if (at == begin) return;
    std::move(begin + 1, at, begin);
    *(at - 1) = entry;
    return;
  }
  std::move_backward(at, end, end + 1);
  *at = entry;
  ++s->history_count;
}

// Starts the next cycle once a dvrf decision has been collected.
void next_cycle(sampadapt *s) {
  eye_reset_probe(s->eye);
  s->upper_sum = s->lower_sum = 0;
  s->upper_count = s->lower_count = 0;
  s->hist_weighted_sum = s->hist_count = s->hist_rows = 0;
  s->single_transition.has_smallest = s->no_transition.has_smallest = 0;
  s->first_probe = 1;
  s->probe_count = 0;
  s->cycle_decided = 0;
  s->transition_fill = 0;
  history_add(s, {static_cast<double>(s->pub_metric_steps), static_cast<double>(s->sampler_id),
                  static_cast<double>(s->position)});
  s->position = sat_add64(s->position, s->pub_dvrf);
  if (s->best_margin_id < 0 || s->min_margin > s->best_margin) {
    s->best_margin_id = s->sampler_id;
    s->best_margin = s->min_margin;
  }
  s->has_min_margin = 0;
}

}  // namespace

// --- creation ---

tnode *sampadapt_settings_node(tnode *node) {
  const char *name = tree_name(node);
  if (name && (str_icmp(name, "sampler") == 0 || str_icmp(name, "adapt") == 0)) return node;
  if (tnode *sampler = tree_find(node, "sampler")) return sampler;
  return tree_find(node, "adapt");
}

sampadapt *sampadapt_new(double sample_interval, double bit_time, tnode *settings) {
  if (!(sample_interval > 0) || !(bit_time > sample_interval)) return nullptr;
  tnode *node = sampadapt_settings_node(settings);
  int64_t cdr_votes = int_setting(node, "adapt_runlen");
  if (cdr_votes == 0) cdr_votes = int_setting(node, "adapt_early_late");
  if (cdr_votes != 0) {
    asamp *a = asamp_new(bit_time, sample_interval, node, 0);
    if (!a) return nullptr;
    obj_set_kind(a, kSampadaptKindCdr);
    return reinterpret_cast<sampadapt *>(a);
  }
  tnode *target_node = tree_find(node, "agc_target");
  if (!target_node) target_node = tree_find(node, "adapt_dvlh_target");
  sampadapt *s =
      sampadapt_new_state(sample_interval, bit_time, tree_value_number(target_node),
                          int_setting(node, "adapt_vres"), int_setting(node, "adapt_size"));
  if (s && !read_settings(s, node)) {
    obj_release(s);
    return nullptr;
  }
  return s;
}

sampadapt *sampadapt_new_state(double sample_interval, double bit_time, double target, int64_t vres,
                               int64_t size) {
  if (!(sample_interval > 0) || !(bit_time > sample_interval)) return nullptr;
  auto *s = static_cast<sampadapt *>(mem_calloc(1, sizeof(sampadapt)));
  if (!s) return nullptr;
  obj_set_hooks(s, sampadapt_free);
  obj_set_kind(s, kSampadaptKindEye);
  s->bit_time = bit_time;
  s->sample_interval = sample_interval;
  s->samples_per_ui = sat_i64(bit_time / sample_interval);
  s->step = 1.0 / static_cast<double>(vres > 0 ? vres : kSampadaptDefaultVres);
  s->decision_size = size > 0 ? size : kSampadaptDefaultSize;
  if (target > 0) {
    s->target = target;
    s->has_target = 1;
  }
  s->margin_factor = kSampadaptMarginFactor;
  s->first_probe = 1;
  s->skip_first = 1;
  s->best_margin_id = -1;
  s->eye = eye_new(bit_time, 0, sample_interval, 0, 0, 0);
  if (!s->eye || !eye_set_window_growth(s->eye, 0) || !eye_set_probe_phase(s->eye, 0.5)) {
    obj_release(s);
    return nullptr;
  }
  return s;
}

void sampadapt_free(void *rec) {
  auto *s = static_cast<sampadapt *>(rec);
  if (!s) return;
  obj_release(s->eye);
  obj_release(s->early_late);
  obj_release(s->transition);
  if (s->trace_owned) std::fclose(s->trace);
  mem_free(s);
}

// --- feeding ---

int sampadapt_update(sampadapt *s, double *samples, int64_t count, const double *clock_times,
                     char **text) {
  if (!s || !samples) return 0;
  if (asamp *a = cdr_kind(s)) return asamp_run(a, samples, count);
  if (s->locked) return 1;
  if (clock_times) {
    for (int64_t i = 0; i < count; ++i) {
      const int64_t index = sat_i64(clock_times[i] / s->sample_interval);
      if (index < 0) break;
      if (index > 0) eye_add_clock(s->eye, index);
    }
  }
  for (int64_t i = 0; i < count && !s->locked; ++i) sample(s, samples[i]);
  if (text) *text = s->has_text ? s->text : nullptr;
  return 1;
}

int sampadapt_update_block(sampadapt *s, const double *clock_times, int64_t count,
                           double *samples) {
  return sampadapt_update(s, samples, count, clock_times, nullptr);
}

// --- results ---

int sampadapt_result(sampadapt *s, int64_t *last_seen) {
  if (asamp *a = cdr_kind(s)) return asamp_result(a, last_seen);
  return sampadapt_result_dvrf(s, last_seen, nullptr);
}

int sampadapt_result_dvrf(sampadapt *s, int64_t *last_seen, int64_t *metric_steps) {
  if (cdr_kind(s)) return 0;
  if (metric_steps) *metric_steps = -1;
  if (!s) return 0;
  if (last_seen) {
    if (*last_seen == s->decision_index) return 0;
    *last_seen = s->decision_index;
  }
  next_cycle(s);
  if (metric_steps) *metric_steps = s->pub_metric_steps;
  return s->early_late ? s->early_late_decision : s->pub_dvrf;
}

int sampadapt_result_dvlh(sampadapt *s, int64_t *last_seen) {
  if (!s || cdr_kind(s)) return 0;
  if (last_seen) {
    if (*last_seen == s->decision_index) return 0;
    *last_seen = s->decision_index;
  }
  return s->pub_dvlh;
}

int64_t sampadapt_decision_index(sampadapt *s) {
  if (asamp *a = cdr_kind(s)) return asamp_last_decision_sample(a);
  return s ? s->decision_index : 0;
}

// --- bookkeeping ---

int sampadapt_set_sampler_id(sampadapt *s, int id) {
  if (!s || id < 0) return 0;
  if (asamp *a = cdr_kind(s)) {
    asamp_set_sampler_id(a, id);
    return 1;
  }
  s->sampler_id = id;
  return 1;
}

int sampadapt_sampler_id(sampadapt *s) {
  if (asamp *a = cdr_kind(s)) return asamp_sampler_id(a);
  return s ? s->sampler_id : -1;
}

int sampadapt_best_history(sampadapt *s, double *metric) {
  if (!s || cdr_kind(s) || s->history_count == 0) return -1;
  const asamp_history_entry &best = s->history[s->history_count - 1];
  if (metric) *metric = best.metric;
  return static_cast<int>(best.sampler_id);
}

int sampadapt_best_history_any(sampadapt *s) {
  if (asamp *a = cdr_kind(s)) return asamp_best_history(a);
  return sampadapt_best_history(s, nullptr);
}

int sampadapt_best_margin(sampadapt *s) {
  if (asamp *a = cdr_kind(s)) return asamp_best_margin(a);
  return s ? s->best_margin_id : -1;
}

int sampadapt_lock(sampadapt *s) {
  if (!s) return 0;
  if (asamp *a = cdr_kind(s)) {
    asamp_lock(a);
    return 1;
  }
  s->locked = 1;
  return 1;
}

int sampadapt_unlock(sampadapt *s) {
  if (!s) return 0;
  if (asamp *a = cdr_kind(s)) {
    asamp_unlock(a);
    return 1;
  }
  s->locked = 0;
  s->lock_count = 0;
  return 1;
}

int sampadapt_set_avg(sampadapt *s, int n) {
  if (!s || cdr_kind(s)) return 0;
  s->avg = n != 0;
  return 1;
}

int sampadapt_set_bias(sampadapt *s, int n) {
  if (!s || cdr_kind(s)) return 0;
  s->bias = n;
  return 1;
}

// --- helpers of the metrics ---

double quantise_step(double a, double step) { return std::trunc(a / step) * step; }

double contour_eye_width(tlmx *contour) {
  if (!contour || eye_height_mid(contour) < 0) return 0;
  int64_t first = -1, last = -1;
  for (int64_t r = 0; r < tlmx_row_count(contour); ++r) {
    if (!(tlmx_at(contour, r, 1) > tlmx_at(contour, r, 4))) continue;
    if (first < 0) first = r;
    last = r;
  }
  return first < 0 ? 0 : tlmx_at(contour, last, 0) - tlmx_at(contour, first, 0);
}
