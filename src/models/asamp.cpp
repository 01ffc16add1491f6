#include "models/asamp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "channel/filtsig.h"
#include "channel/fltspec.h"
#include "dfecdr/cdr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/cdr_loop.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "dfecdr/util.h"
#include "foundation/owned.h"
#include "foundation/rbmap.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/asamp_impl.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"

namespace {

// Votes per decision when "adapt_cyc_latency_transitions" gives none.
constexpr int64_t kDefaultTransitions = 32;
// Voltage resolution when "adapt_vres" gives none: steps of 1/128 V.
constexpr int64_t kDefaultVres = 128;

// trunc(a / step) x step: a in whole voltage steps.
double quantise_step(double a, double step) { return std::trunc(a / step) * step; }

int32_t sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A setting anywhere below node, read as a number with engineering suffixes; 0 when absent.
double setting(tnode *node, const char *name) { return tree_value_number(tree_find(node, name)); }
// Its integer part, saturated.
int64_t setting_int(tnode *node, const char *name) { return sat_i64(setting(node, name)); }

// The jitter source of the "sjxfr" evaluator: the CDR's own tone sum.
double tone_source(void *cdr, double t) {
  return cdr_tones_value_at(static_cast<const cdr_state *>(cdr), t);
}
double filtered_tones(void *evaluator, double t) {
  return filtsig_value(static_cast<filtsig *>(evaluator), t);
}

// Run-length ranges ascend by (lo, hi): the smaller ranks higher.
int range_compare(const void *a, const void *b) {
  const auto *x = static_cast<const asamp_runlen_range *>(a);
  const auto *y = static_cast<const asamp_runlen_range *>(b);
  if (x->lo != y->lo) return x->lo < y->lo ? 1 : -1;
  if (x->hi != y->hi) return x->hi < y->hi ? 1 : -1;
  return 0;
}

int order(double a, double b) { return a < b ? 1 : (a > b ? -1 : 0); }

// History with the largest metric last (centre margins: larger is better).
int history_larger_last(const void *a, const void *b) {
  const auto *x = static_cast<const asamp_history_entry *>(a);
  const auto *y = static_cast<const asamp_history_entry *>(b);
  if (int c = order(x->metric, y->metric)) return c;
  if (int c = order(x->sampler_id, y->sampler_id)) return c;
  return order(x->position, y->position);
}
// History with the smallest metric last (run-length steps: smaller is better).
int history_smaller_last(const void *a, const void *b) {
  const auto *x = static_cast<const asamp_history_entry *>(a);
  const auto *y = static_cast<const asamp_history_entry *>(b);
  if (int c = order(y->metric, x->metric)) return c;
  if (int c = order(x->sampler_id, y->sampler_id)) return c;
  return order(x->position, y->position);
}

bool runlen_metric(const asamp *s) { return s->runlen != nullptr && s->size > 0; }

bool range_holds(const asamp_runlen_range *range, int64_t n) {
  const int64_t hi = range->hi <= 0 ? range->lo : range->hi;
  return range->lo <= n && n <= hi;
}

asamp_runlen_range *range_of(const asamp *s, int64_t n) {
  rbnode *cursor = nullptr;
  for (void *d = rbmap_first(s->runlen_map, &cursor); d != nullptr; d = rbmap_next(&cursor)) {
    auto *range = static_cast<asamp_runlen_range *>(d);
    if (range_holds(range, n)) return range;
  }
  return nullptr;
}

// The detector: a DFE with its CDR, or a CDR of its own, parsed from the whole settings text and
// started; then the "sjxfr" jitter transfer. 0 when it cannot be made or started.
int start_detector(asamp *s, tnode *settings, int use_dfe) {
  const int32_t res = sat_i32(setting(settings, "adapt_res"));
  const bool with_dfe = use_dfe != 0 || setting_int(settings, "adapt_usedfe") != 0;
  std::unique_ptr<char, decltype(&mem_free)> text(settings ? tree_to_line(settings) : nullptr,
                                                  mem_free);
  if (with_dfe) {
    s->dfe = dfe_new(s->bit_time, s->sample_interval, res, s->meas_delay, 0, DFECDR_LIBRARY);
    if (s->dfe == nullptr) return 0;
    s->cdr = dfe_get_cdr(s->dfe);
    if (text) dfe_parse_params(s->dfe, text.get());
    if (!dfe_start(s->dfe)) return 0;
  } else {
    s->cdr = cdr_new(s->bit_time, s->sample_interval, res, s->meas_delay, DFECDR_LIBRARY);
    if (s->cdr == nullptr) return 0;
    if (text) cdr_parse_params(s->cdr, text.get());
    if (!cdr_start(s->cdr)) return 0;
  }
  asamp_set_sjxfr(s->cdr, tree_find(settings, "sjxfr"));
  return 1;
}

// The sampler's own settings. 0 when the run-length ring or the settings copy cannot be made.
int read_settings(asamp *s, tnode *settings) {
  if (settings != nullptr && (s->settings = tree_copy(settings)) == nullptr) return 0;
  // Only a direct child counts here: a nested stage's latency is not this sampler's.
  const int64_t latency = sat_i64(tree_child_number(settings, "adapt_cyc_latency"));
  if (latency != 0) {
    s->cyc_latency = latency;
    s->cyc_latency_samples = sat_mul64(latency, s->samples_per_ui);
  }
  s->transitions = setting_int(settings, "adapt_cyc_latency_transitions");
  if (s->transitions <= 0) s->transitions = kDefaultTransitions;
  s->reverse = setting_int(settings, "adapt_reverse_incdec") != 0;
  s->initial_clocks = setting_int(settings, "adapt_initial_cdr_clks");
  if (s->initial_clocks == 0) s->initial_clocks = setting_int(settings, "adapt_cdr_clks_accum");
  s->vote_on_ui = setting_int(settings, "adapt_vote_on_ui");
  if (const char *path = tree_value_text(tree_find(settings, "adapt_debug")))
    s->trace = file_open(path, "w");
  s->bias = setting_int(settings, "adapt_bias");
  s->conseq = setting_int(settings, "adapt_conseq_early_lates");
  const double delay = setting(settings, "adapt_delay");  // UIs
  if (delay != 0) s->start_delay = sat_i64(delay * s->bit_time / s->sample_interval);
  s->lock = setting_int(settings, "adapt_lock");
  const int64_t runlen = setting_int(settings, "adapt_runlen");
  if (runlen > 0) {
    if ((s->runlen = ring_new(runlen, 1)) == nullptr) return 0;
    s->runlen_len = runlen;
  }
  s->runlen_avg = setting_int(settings, "adapt_runlen_avg") != 0;
  int64_t vres = setting_int(settings, "adapt_vres");
  if (vres <= 0) vres = kDefaultVres;
  s->vstep = 1.0 / static_cast<double>(vres);
  s->size = setting_int(settings, "adapt_size");
  const double dvres = setting(settings, "adapt_dvres");
  if (dvres > 0 && std::isfinite(dvres)) s->vstep = dvres;
  s->cdr_always_on = setting_int(settings, "adapt_cdr_always_on") != 0;
  s->use_local_cdr = setting_int(settings, "adapt_uselocalcdr") != 0;
  const int64_t target = setting_int(settings, "adapt_runlen_target");
  s->runlen_target = static_cast<int8_t>(std::clamp<int64_t>(target, INT8_MIN, INT8_MAX));
  s->transition_ref = setting_int(settings, "adapt_runlen_target_transition") != 0;
  s->avg_ht = setting_int(settings, "adapt_runlen_avg_ht") != 0;
  s->med_ht = setting_int(settings, "adapt_runlen_med_ht") != 0;
  if (s->med_ht) s->avg_ht = 0;
  if (s->avg_ht || s->med_ht) s->runlen_avg = 1;
  return 1;
}

// The measure delay: "adapt_meas_delay" (s), else "adapt_meas_delay_bits" x bit time, else the
// default.
double meas_delay_of(tnode *settings, double bit_time) {
  double d = setting(settings, "adapt_meas_delay");
  if (!(d > 0) || !std::isfinite(d)) d = setting(settings, "adapt_meas_delay_bits") * bit_time;
  if (!(d > 0) || !std::isfinite(d)) d = kAsampDefaultMeasDelay;
  return d;
}

void push_vote(asamp *s, int32_t decision) {
  s->vote_ring[s->vote_next] = {s->sample_count, decision};
  s->vote_next = (s->vote_next + 1) % kAsampVoteRingSize;
  if (s->vote_fill < kAsampVoteRingSize) ++s->vote_fill;
}

// One vote v (+1 late, -1 early): counted for the run length that it ends, then recorded.
void record_vote(asamp *s, int32_t v, int32_t decision) {
  if (asamp_runlen_range *range = range_of(s, asamp_runlen_since(s)))
    range->total = sat_add64(range->total, v);
  push_vote(s, decision);
}

void add_margin(double d, double *sum, int64_t *count, double *smallest, uint8_t *first) {
  *sum += d;
  *count += 1;
  if (*first || d < *smallest) *smallest = d;
  *first = 0;
}

// Whole voltage steps of a magnitude, as a histogram bin; -1 when it is not counted.
int64_t hist_bin(const asamp *s, double v) {
  const double bin = std::trunc(v / s->vstep);
  if (!std::isfinite(bin) || bin < 0 || bin > static_cast<double>(kAsampMaxHistBin)) return -1;
  return static_cast<int64_t>(bin);
}

void count_into(tlmx **table, int64_t bin) {
  if (bin >= 0) *table = tlmx_put_count(*table, bin);
}

// The reference of the ring, when it holds one: with the transition reference the ring starts
// with a sign change and keeps one sign after it, the reference being the newest value; else the
// first n values (n the target, or L - 1 when 0) share one sign and the n-th is the reference.
bool measure_reference(asamp *s, double *ref) {
  const int64_t len = s->runlen_len;
  auto value = [s](int64_t a) { return *ring_block_at(s->runlen, a); };
  if (s->transition_ref) {
    if (len < 2 || !(value(0) * value(1) < 0)) return false;
    for (int64_t i = 1; i + 1 < len; ++i)
      if (!(value(i) * value(i + 1) > 0)) return false;
    *ref = std::fabs(value(len - 1));
    return true;
  }
  const int64_t n = s->runlen_target != 0 ? s->runlen_target : len - 1;
  if (n <= 0 || n >= len) return false;
  for (int64_t i = 0; i + 1 < n; ++i)
    if (!(value(i) * value(i + 1) > 0)) return false;
  if (value(0) == 0 || !std::isfinite(value(n - 1))) return false;
  *ref = std::fabs(value(n - 1));
  return true;
}

// One UI of the run-length measurement over the full ring. True with the vote in *r when a
// decision is taken at once (outside the average mode).
bool measure_runlen(asamp *s, int32_t *r) {
  double ref = 0;
  if (measure_reference(s, &ref)) {
    s->ref = ref;
    s->ref_ready = 1;
    s->ref_captured = 1;
    s->ref_sum += ref;
    s->ref_count += 1;
    count_into(&s->ref_hist, hist_bin(s, ref));
  }
  double newest = 0;
  if (!s->ref_ready || !ring_count_sign_changes(s, &newest)) return false;
  const double c = std::fabs(newest);
  if (!std::isfinite(c)) return false;
  const int64_t g = sat_i64(std::trunc((c - s->ref) / s->vstep));
  s->e = g;
  s->long_sum += c;
  s->long_count += 1;
  count_into(&s->long_hist, hist_bin(s, c));
  s->refdiff += s->scale * (c - s->ref);
  s->sum_abs_e = sat_add64(s->sum_abs_e, sat_abs64(g));
  if (s->runlen_avg) {
    s->sum_e = sat_add64(s->sum_e, g);
    s->sum_e_count += 1;
    return false;
  }
  *r = sign_of(g);
  return true;
}

// Every value of a count table set to 0, its length kept.
void clear_counts(tlmx *t) {
  for (int64_t i = 0; i < tlmx_row_count(t); ++i) tlmx_put_inside(t, i, 0, 0.0);
}

// The average-mode decision once the window of "adapt_size" UIs is complete.
int32_t average_decision(asamp *s) {
  s->long_stats.median = hist_centroid(s->long_hist, &s->long_stats.first, &s->long_stats.last,
                                       &s->long_stats.centroid, &s->long_stats.total);
  s->ref_stats.median = hist_centroid(s->ref_hist, &s->ref_stats.first, &s->ref_stats.last,
                                      &s->ref_stats.centroid, &s->ref_stats.total);
  int64_t value;
  if (s->med_ht)
    value = s->long_stats.median - s->ref_stats.median;
  else if (s->avg_ht)
    value = s->long_stats.centroid - s->ref_stats.centroid;
  else
    value = s->sum_e;
  s->avg_value = value;
  s->sum_e = 0;
  s->sum_e_count = 0;
  s->ref_sum = s->long_sum = 0;
  s->ref_count = s->long_count = 0;
  clear_counts(s->long_hist);
  clear_counts(s->ref_hist);
  return sign_of(value);
}

// The decision of this sample by the sampler's mode, then reverse, lock and bias.
int32_t decide(asamp *s) {
  int32_t r = 0;
  bool decided = false;
  if (s->runlen != nullptr) {
    // Per UI: a new mid-UI value has entered the ring, which is full.
    if (s->runlen_fill >= s->runlen_len && s->runlen_pushed) decided = measure_runlen(s, &r);
    if (s->runlen_avg && s->size > 0 && s->ui_counter == s->size) {
      r = average_decision(s);
      decided = true;
    }
  } else if (s->conseq > 0) {
    if (s->early_run >= s->conseq) {
      r = -1;
      s->early_run = 0;
    } else if (s->late_run >= s->conseq) {
      r = 1;
      s->late_run = 0;
    } else {
      return 0;
    }
    decided = true;
  } else if (s->vote_on_ui > 0) {
    if (s->ui_votes < s->vote_on_ui) return 0;
    r = sign_of(s->ui_vote_sum);
    s->ui_vote_sum = 0;
    s->ui_votes = 0;
    decided = true;
  } else {
    if (s->votes < s->transitions) return 0;
    r = sign_of(s->vote_sum);
    s->since_decision = 0;
    s->vote_sum = 0;
    s->votes = 0;
    decided = true;
  }
  if (!decided) return 0;
  if (s->reverse) r = -r;
  if (s->runlen != nullptr) {
    // The vote filter of the run-length measurement: the bias drops votes of the other sign, and
    // what passes is the decision at once (consecutive threshold 1), a zero one too: the caller
    // must not collect the previous decision again.
    if ((s->bias > 0 && r < 0) || (s->bias < 0 && r > 0)) r = 0;
    s->decision_sample = s->sample_count;
    s->decisions += 1;
    if (s->lock != 0 && s->decisions > s->lock) r = 0;
    s->last_decision = r;
    return r;
  }
  s->decision_sample = s->sample_count;
  s->decisions += 1;
  if (s->lock != 0 && s->decisions > s->lock) r = 0;
  if ((s->bias > 0 && r < 0) || (s->bias < 0 && r > 0)) r = 0;
  s->last_decision = r;
  return r;
}

void write_trace(asamp *s) {
  const double mean =
      s->vote_margin_count > 0 ? s->vote_margin_sum / static_cast<double>(s->vote_margin_count) : 0;
  // The average modes show the histograms as their latest decision found them (they are cleared
  // there); otherwise the histograms of the window that ends now.
  if (!s->runlen_avg) {
    s->long_stats.median = hist_centroid(s->long_hist, &s->long_stats.first, &s->long_stats.last,
                                         &s->long_stats.centroid, &s->long_stats.total);
    s->ref_stats.median = hist_centroid(s->ref_hist, &s->ref_stats.first, &s->ref_stats.last,
                                        &s->ref_stats.centroid, &s->ref_stats.total);
  }
  const asamp_hist_stats &l = s->long_stats, &f = s->ref_stats;
  char *line = str_printf(
      "%ld %ld %ld %ld %lg %lg %lg %ld %ld %ld %ld %ld  %ld %ld %ld %ld %ld %ld %ld %ld %lg %ld "
      "%ld\n",
      static_cast<long>(s->cumulative), static_cast<long>(s->sampler_id),
      static_cast<long>(asamp_best_history(s)), static_cast<long>(s->best_margin_id),
      quantise_step(s->vote_margin_min, s->vstep), quantise_step(mean, s->vstep), s->best_margin,
      static_cast<long>(s->e), static_cast<long>(s->avg_value), static_cast<long>(s->sum_e),
      static_cast<long>(l.median), static_cast<long>(f.median), static_cast<long>(l.first),
      static_cast<long>(l.last), static_cast<long>(l.centroid), static_cast<long>(l.total),
      static_cast<long>(f.first), static_cast<long>(f.last), static_cast<long>(f.centroid),
      static_cast<long>(f.total), s->refdiff, static_cast<long>(s->last_decision),
      static_cast<long>(s->decision_sample));
  if (line == nullptr) return;
  std::fputs(line, s->trace);
  std::fflush(s->trace);
  mem_free(line);
}

void add_history(asamp *s) {
  asamp_history_entry entry{};
  if (runlen_metric(s)) {
    if (s->med_ht)
      entry.metric = static_cast<double>(sat_abs64(s->avg_value));
    else if (s->runlen_avg)
      entry.metric = quantise_step(static_cast<double>(s->sum_abs_e / s->size), s->vstep);
    else
      entry.metric = static_cast<double>(sat_abs64(s->e));
  } else {
    entry.metric = quantise_step(s->centre_margin_min, s->vstep);
  }
  entry.sampler_id = s->sampler_id;
  entry.position = static_cast<double>(s->cumulative);
  rbmap *map =
      rbmap_add(s->history, &entry, sizeof entry,
                runlen_metric(s) ? history_smaller_last : history_larger_last, nullptr, nullptr);
  if (map == nullptr) return;
  s->history = map;
  rbnode *worst = nullptr;
  if (rbmap_count(map) > kAsampHistorySize && rbmap_first(map, &worst) != nullptr)
    rbmap_remove_node(map, worst);
}

}  // namespace

// --- lifecycle ---

asamp *asamp_new(double bit_time, double sample_interval, tnode *settings, int use_dfe) {
  if (!std::isfinite(bit_time) || !std::isfinite(sample_interval) || !(sample_interval > 0) ||
      !(bit_time > sample_interval))
    return nullptr;
  // Bounds of what the text may ask for, checked before anything is made.
  if (setting_int(settings, "adapt_runlen") > kAsampMaxRunlen) return nullptr;
  if (setting_int(settings, "adapt_res") > kMaxStepsPerUi) return nullptr;
  obj_owned<asamp> s(static_cast<asamp *>(mem_calloc(1, sizeof(asamp))));
  if (!s) return nullptr;
  obj_set_hooks(s.get(), asamp_free);
  obj_set_kind(s.get(), kAsampKind);
  s->bit_time = bit_time;
  s->sample_interval = sample_interval;
  // Nearest, an exact half down.
  s->samples_per_ui = std::max<int64_t>(sat_i64(std::ceil(bit_time / sample_interval - 0.5)), 1);
  s->scale = 1.0;
  s->best_margin_id = -1;
  s->vote_margin_first = 1;
  s->centre_margin_first = 1;
  s->meas_delay = meas_delay_of(settings, bit_time);
  s->long_stats = s->ref_stats = asamp_hist_stats{0, -1, -1, 0, 0};
  if (!start_detector(s.get(), settings, use_dfe) || !read_settings(s.get(), settings))
    return nullptr;
  // The run-length histograms are made now for magnitudes up to 1 V (more bins come only with
  // larger magnitudes), and the vote map rather than at the first vote, so that no sample step
  // allocates.
  if (s->runlen != nullptr) {
    const double bins = std::min(std::trunc(1.0 / s->vstep) + 1, 4096.0);
    const auto top = static_cast<int64_t>(std::max(bins, 1.0)) - 1;
    s->long_hist = tlmx_put_count(nullptr, top);
    s->ref_hist = tlmx_put_count(nullptr, top);
    if (s->long_hist == nullptr || s->ref_hist == nullptr) return nullptr;
    clear_counts(s->long_hist);
    clear_counts(s->ref_hist);
  }
  // The vote map, holding [1, 1].
  const asamp_runlen_range unit{1, 1, 0};
  if ((s->runlen_map = rbmap_add(nullptr, const_cast<asamp_runlen_range *>(&unit), sizeof unit,
                                 range_compare, nullptr, nullptr)) == nullptr)
    return nullptr;
  return s.release();
}

asamp *asamp_open(double bit_time, double sample_interval, tnode *settings) {
  return asamp_new(bit_time, sample_interval, settings, 0);
}

void asamp_free(void *rec) {
  auto *s = static_cast<asamp *>(rec);
  if (s == nullptr) return;
  if (s->dfe != nullptr)
    dfe_free(s->dfe);
  else
    cdr_free(s->cdr);
  obj_release(s->settings);
  obj_release(s->runlen);
  obj_release(s->runlen_map);
  obj_release(s->history);
  obj_release(s->long_hist);
  obj_release(s->ref_hist);
  file_close(s->trace);
  mem_free(s);
}

int asamp_set_sjxfr(cdr_state *cdr, tnode *spec) {
  if (cdr == nullptr || spec == nullptr) return 0;
  const double step = cdr_get_phase_step(cdr);
  if (!(step > 0)) return 0;
  compiled_filter *table = flt_compile_logged(spec, cdr_get_bit_time(cdr), step, nullptr, nullptr);
  if (table == nullptr) return 0;
  filtsig *evaluator = filtsig_new(table, tone_source, cdr, step);
  obj_release(table);
  if (evaluator == nullptr) return 0;
  return cdr_set_jitter_source(cdr, evaluator, obj_release, filtered_tones);
}

// --- running ---

int32_t asamp_account(asamp *s, double x, const asamp_detect &d) {
  s->sample_count += 1;  // a 64-bit count of samples does not overflow in any run
  if (cdr_get_ui_count(s->cdr) < s->initial_clocks) return 0;
  // The clock phase is frozen once adaptation starts, unless run lengths are measured.
  if (s->runlen == nullptr && !s->cdr_always_on) cdr_set_dphase(s->cdr, 0);
  if (s->sample_count < s->start_delay) return 0;
  const bool tick = d.tick_time > 0;
  if (tick) {
    s->last_tick_sample = s->sample_count;
    s->ui_counter += 1;
  }
  const bool mid_known = s->mid_known || asamp_midlevel(s, nullptr);
  const double mid = s->mid;
  const bool mid_ui = s->runlen != nullptr && mid_known &&
                      s->sample_count - s->last_tick_sample == s->samples_per_ui / 2;
  s->runlen_pushed = 0;
  if (s->runlen != nullptr) {
    if (mid_ui) {
      const double value = x - mid;
      ring_push(s->runlen, &value);
      if (s->runlen_fill < s->runlen_len) s->runlen_fill += 1;
      s->runlen_pushed = 1;
    }
  } else {
    if (tick) s->ui_votes += 1;
    if (d.early) {
      s->vote_sum -= 1;
      s->ui_vote_sum -= 1;
      s->votes += 1;
      s->early_run += 1;
      s->late_run = 0;
      record_vote(s, -1, d.decision);
    }
    if (d.late) {
      s->vote_sum += 1;
      s->ui_vote_sum += 1;
      s->votes += 1;
      s->late_run += 1;
      s->early_run = 0;
      record_vote(s, 1, d.decision);
    }
  }
  if ((d.early || d.late) && mid_known)
    add_margin(std::fabs(x - mid), &s->vote_margin_sum, &s->vote_margin_count, &s->vote_margin_min,
               &s->vote_margin_first);
  if (mid_ui)
    add_margin(std::fabs(x - mid), &s->centre_margin_sum, &s->centre_margin_count,
               &s->centre_margin_min, &s->centre_margin_first);
  s->since_decision += 1;
  const int32_t r = decide(s);
  if (s->ui_counter >= s->size) s->ui_counter = 0;
  return r;
}

int32_t asamp_sample(asamp *s, double x, double *tick_out, double *y_out) {
  if (s == nullptr) return 0;
  // The DFE leaves its flags and the clock time untouched without a vote or a tick: cleared here
  // before every sample, so that one vote counts once.
  asamp_detect d{-1.0, 0, 0, 0};
  if (s->dfe != nullptr) {
    const double y =
        dfe_step_sample(s->dfe, x, &d.tick_time, &d.early, &d.late, &d.decision, nullptr);
    if (y_out != nullptr) *y_out = y;
  } else {
    d.tick_time = cdr_run_sample(s->cdr, x, &d.early, &d.late, &d.decision);
  }
  if (tick_out != nullptr) *tick_out = d.tick_time;
  return asamp_account(s, x, d);
}

int32_t asamp_sample_simple(asamp *s, double x) { return asamp_sample(s, x, nullptr, nullptr); }

int asamp_set_clock_times(asamp *s, const double *samples, int64_t count,
                          const double *clock_times) {
  if (s == nullptr || (samples == nullptr && count > 0)) return 0;
  if (asamp_disabled(s)) return 1;
  if (!s->use_local_cdr && clock_times != nullptr) cdr_set_clock_times(s->cdr, clock_times, count);
  // Tested at every sample: processing stops at the decision that exceeds the lock, wherever the
  // blocks are cut.
  for (int64_t i = 0; i < count && !asamp_disabled(s); ++i) asamp_sample_simple(s, samples[i]);
  return 1;
}

int asamp_disabled(const asamp *s) {
  if (s == nullptr) return 0;
  if (s->held) return 1;
  if (s->lock == 0) return 0;
  return s->lock < (s->cycles > 0 ? s->cycles : s->decisions) ? 1 : 0;
}

int32_t asamp_dump_state(asamp *s, int64_t *last_seen) {
  if (s == nullptr) return 0;
  if (last_seen != nullptr) {
    if (*last_seen == s->decision_sample) return 0;
    if (s->trace != nullptr && s->vote_margin_count > 0) write_trace(s);
    asamp_next_cycle(s);
    *last_seen = s->decision_sample;
    s->decision_id = s->decision_sample;
  }
  return s->last_decision;
}

void asamp_next_cycle(asamp *s) {
  if (s == nullptr) return;
  add_history(s);
  if (s->best_margin_id < 0 || s->centre_margin_min > s->best_margin) {
    s->best_margin_id = s->sampler_id;
    s->best_margin = s->centre_margin_min;
  }
  s->sum_abs_e = 0;
  s->sum_e = 0;
  s->sum_e_count = 0;
  s->runlen_fill = 0;
  s->ui_counter = 0;
  s->early_run = 0;
  s->late_run = 0;
  s->ui_votes = 0;
  s->votes = 0;
  s->cumulative = sat_add64(s->cumulative, s->last_decision);
  s->vote_margin_sum = 0;
  s->vote_margin_count = 0;
  s->vote_margin_first = 1;
  s->centre_margin_sum = 0;
  s->centre_margin_count = 0;
  s->centre_margin_first = 1;
  // The run-length window starts afresh: an empty ring (every value 0), no reference, empty
  // histograms and sums.
  if (s->runlen != nullptr) {
    for (int64_t k = 0; k < s->runlen_len; ++k) *ring_block_at(s->runlen, k) = 0;
  }
  s->ref_ready = 0;
  s->ref_sum = s->long_sum = 0;
  s->ref_count = s->long_count = 0;
  clear_counts(s->long_hist);
  clear_counts(s->ref_hist);
  s->cycles += 1;
}

int asamp_midlevel(asamp *s, double *mid_out) {
  if (s == nullptr) return 0;
  if (!s->mid_known) {
    double lo = 0, hi = 0;
    if (!cdr_get_range(s->cdr, &lo, &hi)) return 0;
    s->mid = (lo + hi) / 2;
    s->mid_known = 1;
  }
  if (mid_out != nullptr) *mid_out = s->mid;
  return 1;
}

// --- accessors and setters ---

int64_t asamp_last_decision_sample(const asamp *s) { return s ? s->decision_sample : 0; }
int64_t asamp_cyc_latency(const asamp *s) { return s ? s->cyc_latency_samples : 0; }

int asamp_set_transitions(asamp *s, int64_t n) {
  if (s == nullptr || n <= 0) return 0;
  s->transitions = n;
  return 1;
}

dfe_state *asamp_dfe(const asamp *s) { return s ? s->dfe : nullptr; }
cdr_state *asamp_state(const asamp *s) { return s ? s->cdr : nullptr; }
double asamp_bit_time(const asamp *s) { return s ? s->bit_time : 0.0; }

int asamp_set_refdiff(asamp *s, double x) {
  if (s == nullptr) return 0;
  s->refdiff = x;
  return 1;
}

double asamp_refdiff(const asamp *s) { return s ? s->refdiff : 0.0; }

int asamp_set_scale(asamp *s, double x) {
  if (s == nullptr) return 0;
  s->scale = x;
  return 1;
}

int asamp_set_sampler_id(asamp *s, int32_t n) {
  if (s == nullptr || n < 0) return 0;
  s->sampler_id = n;
  return 1;
}

int32_t asamp_sampler_id(const asamp *s) { return s ? s->sampler_id : -1; }

int32_t asamp_best_history(const asamp *s) {
  if (s == nullptr) return -1;
  rbnode *cursor = nullptr;
  const auto *best = static_cast<const asamp_history_entry *>(rbmap_last(s->history, &cursor));
  return best ? static_cast<int32_t>(best->sampler_id) : -1;
}

int32_t asamp_best_margin(const asamp *s) { return s ? s->best_margin_id : -1; }

int asamp_lock(asamp *s) {
  if (s == nullptr) return 0;
  s->lock = 1;
  s->held = 1;
  return 1;
}

int asamp_unlock(asamp *s) {
  if (s == nullptr) return 0;
  s->lock = 0;
  s->held = 0;
  return 1;
}

// --- run-length helpers ---

int64_t hist_centroid(tlmx *table, int64_t *first_out, int64_t *last_out, int64_t *centroid_out,
                      int64_t *total_out) {
  const int64_t n = tlmx_row_count(table);
  int64_t total = 0, moment = 0, first = -1, last = -1;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t c = sat_i64(tlmx_at(table, i, 0));
    if (c == 0) continue;
    if (first < 0) first = i;
    last = i;
    total = sat_add64(total, c);
    moment = sat_add64(moment, sat_mul64(i, c));
  }
  int64_t median = n;
  int64_t running = 0;
  for (int64_t i = 0; i < n; ++i) {
    running = sat_add64(running, sat_i64(tlmx_at(table, i, 0)));
    if (running >= total / 2) {
      median = i;
      break;
    }
  }
  if (first_out) *first_out = first;
  if (last_out) *last_out = last;
  if (centroid_out) *centroid_out = total > 0 ? moment / total : 0;
  if (total_out) *total_out = total;
  return table ? median : 0;
}

tlmx *tlmx_put_count(tlmx *table, int64_t bin) {
  if (bin < 0 || bin > kAsampMaxHistBin) return table;
  const int64_t n = tlmx_row_count(table);
  if (bin >= n) {
    tlmx *grown = tlmx_new_checked(bin + 1, 1, 0, nullptr, kAsampMaxHistBin + 1);
    if (grown == nullptr) {
      obj_release(table);
      return nullptr;
    }
    for (int64_t i = 0; i < n; ++i) tlmx_put_inside(grown, i, 0, tlmx_at(table, i, 0));
    obj_release(table);
    table = grown;
  }
  tlmx_put_inside(table, bin, 0, tlmx_at(table, bin, 0) + 1);
  return table;
}

int ring_count_sign_changes(const asamp *s, double *value_out) {
  if (s == nullptr || s->runlen == nullptr || s->runlen_len < 1) return 0;
  ring *r = s->runlen;
  for (int64_t k = 0; k + 1 < s->runlen_len; ++k)
    if (!(*ring_block_at(r, k) * *ring_block_at(r, k + 1) > 0)) return 0;
  const double newest = *ring_block_at(r, s->runlen_len - 1);
  if (s->runlen_len == 1 && newest == 0) return 0;
  if (value_out) *value_out = newest;
  return 1;
}

// --- forwarding setters ---

int asamp_set_tone(asamp *s, double frequency, double amplitude, double phase) {
  return s && s->cdr ? cdr_add_tone(s->cdr, frequency, amplitude, phase) : 0;
}

int asamp_set_corr_freq(asamp *s, int32_t n) {
  return s && s->cdr ? cdr_set_corr_freq(s->cdr, n) : 0;
}
int32_t asamp_corr_freq(const asamp *s) { return s && s->cdr ? cdr_get_corr_freq(s->cdr) : 0; }
int asamp_cdr_off(asamp *s) { return s && s->cdr ? cdr_set_off(s->cdr) : 0; }
int asamp_set_integ_freq(asamp *s, int32_t n) {
  return s && s->cdr ? cdr_set_integ_freq(s->cdr, n) : 0;
}

int asamp_set_foffset(asamp *s, double ppm) {
  if (s == nullptr || s->cdr == nullptr) return 0;
  char *text = str_printf("(%s (%s %lg))", "cdr", "foffset", ppm);
  if (text == nullptr) return 0;
  const int result = cdr_parse_params(s->cdr, text);
  mem_free(text);
  return result;
}

int asamp_set_coeffout(asamp *s, const char *path) {
  // A '"' would end the quoted value early and let the rest of the path add keywords.
  if (s == nullptr || s->dfe == nullptr || path == nullptr || std::strchr(path, '"') != nullptr)
    return 0;
  char *text = str_printf("(%s (%s \"%s\"))", "dfe", "coeffout", path);
  if (text == nullptr) return 0;
  const int result = dfe_parse_params(s->dfe, text);
  mem_free(text);
  return result;
}

int asamp_dfe_off(asamp *s) { return s && s->dfe ? dfe_set_off(s->dfe) : 0; }

// --- run-length vote map ---

int asamp_add_runlen_range(asamp *s, int64_t lo, int64_t hi) {
  if (s == nullptr || lo <= 0 || hi < lo) return 0;
  asamp_runlen_range range{lo, hi, 0};
  rbmap *map = rbmap_add(s->runlen_map, &range, sizeof range, range_compare, nullptr, nullptr);
  if (map == nullptr) return 0;
  s->runlen_map = map;
  return rbmap_find(map, &range) != nullptr ? 1 : 0;
}

rbmap *asamp_runlen_map(const asamp *s) { return s ? s->runlen_map : nullptr; }

int asamp_runlen_clear(asamp *s) {
  if (s == nullptr) return 0;
  rbnode *cursor = nullptr;
  for (void *d = rbmap_first(s->runlen_map, &cursor); d != nullptr; d = rbmap_next(&cursor))
    static_cast<asamp_runlen_range *>(d)->total = 0;
  return 1;
}

int32_t asamp_runlen_sign(const asamp *s, int64_t n) {
  if (s == nullptr) return 0;
  const asamp_runlen_range *range = range_of(s, n);
  return range ? sign_of(range->total) : 0;
}

int64_t asamp_runlen_since(const asamp *s) {
  if (s == nullptr || s->vote_fill == 0) return -1;
  const asamp_vote &newest =
      s->vote_ring[(s->vote_next + kAsampVoteRingSize - 1) % kAsampVoteRingSize];
  const double uis =
      static_cast<double>(s->sample_count - newest.sample) * s->sample_interval / s->bit_time;
  return sat_i64(std::round(uis));
}
