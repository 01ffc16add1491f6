/*
 * Adapts a receiver setting by measuring its waveform and voting to raise, lower or hold it.
 * `sampadapt_new` reads the settings and picks one step kind; `sampadapt_update` then feeds blocks
 * either sample by sample into an eye measurement or into a step that pulls probe data through the
 * installed links. Every step ends in `publish_pair`, which stores the votes under a decision
 * index. A caller collects them with `sampadapt_result`, which compares that index with the one
 * last seen, and collecting also starts the next measuring cycle. One pointer type may stand for
 * two record layouts, so entry points check the object's kind before they touch fields.
 */
#include "models/sampadapt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdio>

#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "dfecdr/arr.h"
#include "dfecdr/arr_stats.h"
#include "models/asamp.h"
#include "models/sampadapt_snapshot.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_text.h"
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
  // A CDR record is an `asamp` behind a `sampadapt` pointer, so its fields must not be read
  // through `s`. Public functions that accept either kind call this first. NULL comes back both
  // for a NULL record and for the eye kind, so a caller still has to test `s` itself afterwards.
  return s && obj_kind(s) == kSampadaptKindCdr ? reinterpret_cast<asamp *>(s) : nullptr;
}

// Written so that NaN fails: both comparisons are false for it. 0 is excluded and 1 is included,
// and a setting outside the range leaves the field at its previous value.
bool in_unit_interval(double x) { return x > 0 && x <= 1; }

int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// "adapt_size", else "adapt_voter" x "adapt_scaler" (a scaler of 0 counting as 1), else 32; the
// voter window "adapt_voter", else the size over "adapt_scaler", at most the size, 0 when neither
// is given.
int64_t size_voter(tnode *node, int64_t *voter_out) {
  // Voter 8 with scaler 4 and no size gives a size of 32 and a window of 8. Size 64 with scaler 4
  // and no voter gives a window of 16. Voter 50 with size 32 is cut to a window of 32. That last
  // limit keeps size / window at 1 or more, which `threshold_vote` relies on.
  const int64_t size = int_setting(node, "adapt_size");
  const int64_t voter = int_setting(node, "adapt_voter");
  int64_t scaler = int_setting(node, "adapt_scaler");
  const bool has_scaler = tree_find(node, "adapt_scaler") != nullptr;
  int64_t n = size;
  // A negative scaler makes this product negative, so the next line replaces it with the default
  // size.
  if (n <= 0 && voter > 0) n = sat_mul64(voter, scaler == 0 ? 1 : scaler);
  if (n <= 0) n = kSampadaptDefaultSize;
  int64_t w = 0;
  if (voter > 0)
    w = voter;
  else if (has_scaler && scaler > 0)
    w = n / scaler;
  *voter_out = std::min(std::max<int64_t>(w, 0), n);
  return n;
}

// The first step the settings ask for, in the order of the selection.
int32_t choose_step(tnode *node, const sampadapt *s) {
  // The presence of "adapt_vga_code" rules out the target and eye steps, but the keys tested
  // before them still win over it. The target test reads `target_count` and `dvtarget_algo2`, so
  // both must be filled in before this is called.
  const bool vga = tree_find(node, "adapt_vga_code") != nullptr;
  if (int_setting(node, "adapt_3state") != 0) return kSampStep3State;
  if (int_setting(node, "adapt_nstate") != 0) return kSampStepNState;
  if (int_setting(node, "adapt_triplet") != 0) return kSampStepTriplet;
  if (int_setting(node, "adapt_dfe") != 0) return kSampStepDfe;
  if (int_setting(node, "adapt_lms") != 0 || int_setting(node, "adapt_pretap") != 0)
    return kSampStepLms;
  if (!vga && s->target_count > 0 && s->dvtarget_algo2) return kSampStepTargetProbe;
  if (!vga) return kSampStepEye;
  return kSampStepVgaCode;
}

// The numbers of a keyword's values in order (at most max of them); their count.
int read_numbers(tnode *node, const char *name, double *out, int max) {
  // Values start at index 1. A value that does not parse to a finite number is skipped and the
  // scan goes on; a missing value ends it. The count therefore can be smaller than the number of
  // values written in the settings, and `out` holds no gaps.
  tnode *entry = tree_find(node, name);
  int n = 0;
  for (int32_t i = 1; entry && n < max; ++i) {
    const char *text = tree_nth_string(entry, i);
    if (!text) break;
    const double v = num_parse(text);
    if (std::isfinite(v)) out[n++] = v;
  }
  return n;
}

// "adapt_vga_code_lookup": its numeric values in order, or one path to a matrix file read now
// (its first column). NULL when absent, unreadable or beyond kSampadaptMaxLookup rows.
tlmx *read_lookup(tnode *node) {
  // The result belongs to the caller; `read_step_settings` stores it in the record and
  // `sampadapt_free` releases it. A NULL is not an error there: `vga_step` then compares the
  // published code with the maximum and minimum instead of using a table.
  tnode *entry = tree_find(node, "adapt_vga_code_lookup");
  if (!entry) return nullptr;
  const char *first = tree_nth_string(entry, 1);
  if (!first) return nullptr;
  char *end = nullptr;
  std::strtod(first, &end);
  // The first value counts as numeric as soon as `strtod` consumes a character of it, so a path is
  // recognised only when it does not begin like a number and stands alone. With a second value
  // present the whole entry is read as a list of numbers.
  const bool numeric = end != first;
  if (!numeric && !tree_nth_string(entry, 2)) {
    obj_owned<tlmx> m(tlmx_read_file(first, 0));
    const int64_t rows = tlmx_row_count(m.get());
    if (!m || rows < 1 || rows > kSampadaptMaxLookup) return nullptr;
    // A one-column file is handed over as it is; a wider one is copied down to its first column,
    // and the owner `m` releases the original on return.
    if (tlmx_cols(m.get()) == 1) return m.release();
    tlmx *col = tlmx_new_checked(rows, 1, 0, nullptr, kSampadaptMaxLookup);
    for (int64_t r = 0; col && r < rows; ++r) tlmx_put_inside(col, r, 0, tlmx_at(m.get(), r, 0));
    return col;
  }
  // The values are counted first so that the matrix is made with its final row count. Counting
  // stops at `kSampadaptMaxLookup`, so later values of a longer inline list are not read, whereas
  // a file with too many rows is refused above.
  int64_t n = 0;
  while (n < kSampadaptMaxLookup && tree_nth_string(entry, static_cast<int32_t>(n + 1))) ++n;
  tlmx *col = tlmx_new_checked(n, 1, 0, nullptr, kSampadaptMaxLookup);
  for (int64_t r = 0; col && r < n; ++r)
    tlmx_put_inside(col, r, 0, num_parse(tree_nth_string(entry, static_cast<int32_t>(r + 1))));
  return col;
}

// The settings of the steps that read the chain's publications. 0 when one is refused.
int read_step_settings(sampadapt *s, tnode *node) {
  // Runs after the step kind is chosen, since the history ring below is made only for the N-state
  // step. Tap rows outside 0 .. 2^20 - 1 are dropped before the conversion to 32 bits and
  // fractions are cut, so 2.7 selects row 2. If none remains, row 0 is used, which gives `row_sum`
  // at least one row.
  double rows[kSampadaptMaxTapRows];
  const int nrows = read_numbers(node, "adapt_dfe_taps", rows, kSampadaptMaxTapRows);
  for (int i = 0; i < nrows; ++i)
    if (rows[i] >= 0 && rows[i] < 1 << 20)
      s->tap_rows[s->tap_row_count++] = static_cast<int32_t>(rows[i]);
  if (s->tap_row_count == 0) s->tap_rows[s->tap_row_count++] = 0;
  s->nstate_n = int_setting(node, "adapt_nstate_N");
  if (s->nstate_n < 1) s->nstate_n = 2;
  s->nstate_c = int_setting(node, "adapt_nstate_C");
  if (s->nstate_c < 1) s->nstate_c = 2;
  if (s->step_kind == kSampStepNState) {
    // The size is checked before the allocation. The ring has N + 1 slots, which lets
    // `nstate_step` reach both the newest entry and the one N probes back, and its index
    // arithmetic uses the same N + 1 as the modulus.
    if (s->nstate_n > kSampadaptMaxNstate) return 0;
    s->nstate_hist = static_cast<int32_t *>(mem_calloc(s->nstate_n + 1, sizeof(int32_t)));
    if (!s->nstate_hist) return 0;
  }
  // -1 means that no edge level has been seen yet; zeroed memory would read as level 0.
  s->nstate_prev_edge = -1;
  s->lms = int_setting(node, "adapt_lms") != 0;
  s->pretap = int_setting(node, "adapt_pretap") != 0;
  s->lms_inv = int_setting(node, "adapt_lms_inv") != 0;
  auto finite = [](double x) { return std::isfinite(x) ? x : 0; };
  s->dfe_rise = finite(setting(node, "adapt_dfe_coeff_rise_thrsh"));
  s->dfe_fall = finite(setting(node, "adapt_dfe_coeff_fall_thrsh"));
  // The fall threshold may not lie above the rise threshold: with rise 0.02 and fall 0.05 both
  // become 0.02. `sampadapt_dfe_vote` treats the space between them as a band without votes.
  if (s->dfe_fall > s->dfe_rise) s->dfe_fall = s->dfe_rise;
  s->dfe_slope = finite(setting(node, "adapt_dfe_slope"));
  s->dfe_dv = finite(setting(node, "adapt_dfe_dv_thrsh"));
  // This value is a divisor in `sampadapt_dfe_vote`, so zero, negative and non-finite settings
  // (the last already turned into 0) fall back to 0.002.
  if (!(s->dfe_dv > 0)) s->dfe_dv = 0.002;
  s->dfe_algo2_off = int_setting(node, "adapt_dfe_algo2_off") != 0;
  s->dfe_dyn = int_setting(node, "adapt_dfe_dyn_thrsh") != 0;
  s->dfe_inv = int_setting(node, "adapt_dfe_inv") != 0;
  s->dfe_dv_accum = int_setting(node, "adapt_dfe_dv_accum") != 0;
  if (tnode *m = tree_find(node, "dfe_cte_min")) {
    // The flag is kept apart from the value because a limit of 0 is meaningful: it differs from a
    // limit that was not given.
    s->has_dfe_cte_min = 1;
    s->dfe_cte_min = finite(tree_value_number(m));
  }
  if (tnode *m = tree_find(node, "dfe_cte_max")) {
    s->has_dfe_cte_max = 1;
    s->dfe_cte_max = finite(tree_value_number(m));
  }
  if (const char *module = tree_value_text(tree_find(node, "adapt_vga_code"))) {
    if (!(s->vga_module = str_dup(module))) return 0;
  }
  s->vga_lookup = read_lookup(node);
  if (tnode *m = tree_find(node, "adapt_vga_code_max")) {
    s->has_vga_max = 1;
    s->vga_max = finite(tree_value_number(m));
  }
  s->vga_min = finite(setting(node, "adapt_vga_code_min"));
  return 1;
}

// The settings this build adds. 0 when one is refused.
int read_extended_settings(sampadapt *s, tnode *node) {
  // The record holds its own copy of the settings, released in `sampadapt_free`, and a failed copy
  // refuses the whole record.
  if (node && !(s->settings = tree_copy(node))) return 0;
  // Replaces the size that `asamp_eye_new` took from "adapt_size" alone, since a voter and a
  // scaler may define it instead.
  s->decision_size = size_voter(node, &s->voter_window);
  // A weight below 1 would cancel votes of that direction or turn them round, so both weights are
  // raised to at least 1. They take effect only in `biased_vote` and only with a voter window.
  s->up_weight = std::max<int64_t>(int_setting(node, "adapt_voter_inc_bias"), 1);
  s->down_weight = std::max<int64_t>(int_setting(node, "adapt_voter_dec_bias"), 1);
  s->slope = int_setting(node, "adapt_incdec_slope");
  // The slope multiplies every collected decision, so 0 would silence them all and becomes 1. A
  // negative slope is kept and turns the result round.
  if (s->slope == 0) s->slope = 1;
  s->reverse = int_setting(node, "adapt_reverse_incdec") != 0;
  s->agc_b0 = int_setting(node, "adapt_agc_b0") != 0;
  // The mere presence of "adapt_ber" switches this metric on, whatever its value. It sets `snr` as
  // well, but `compute_metric` tests `ber` before `snr`, so the BER metric is the one that gets
  // used.
  s->ber = tree_find(node, "adapt_ber") != nullptr;
  s->snr = s->ber || int_setting(node, "adapt_snr") != 0;
  // The defaults stand in only for absent keys, so a weight given as 0 stays 0. The loop further
  // down turns non-finite values into 0, not into these defaults.
  s->ber_xwt = tree_find(node, "adapt_ber_xwt") ? setting(node, "adapt_ber_xwt") : 1;
  s->ber_ywt = tree_find(node, "adapt_ber_ywt") ? setting(node, "adapt_ber_ywt") : 1;
  s->ber_moment = tree_find(node, "adapt_ber_moment") ? setting(node, "adapt_ber_moment") : 4;
  s->snr_cum_on = int_setting(node, "adapt_snr_cum_on") != 0;
  s->snr_old = int_setting(node, "adapt_snr_old") != 0;
  s->dvrf_rise = setting(node, "adapt_dvrf_rise_thrsh");
  s->dvrf_fall = setting(node, "adapt_dvrf_fall_thrsh");
  s->dvrf_dv = setting(node, "adapt_dvrf_dv_thrsh");
  s->dvrf_dv_accum = int_setting(node, "adapt_dvrf_dv_accum") != 0;
  for (double *x : {&s->ber_xwt, &s->ber_ywt, &s->ber_moment, &s->dvrf_rise, &s->dvrf_fall,
                    &s->dvrf_dv})
    if (!std::isfinite(*x)) *x = 0;
  if (tnode *targets = tree_find(node, "adapt_dvtarget")) {
    for (int32_t i = 1; s->target_count < kSampadaptMaxTargets; ++i) {
      const char *text = tree_nth_string(targets, i);
      if (!text) break;
      const double t = num_parse(text);
      if (std::isfinite(t)) s->targets[s->target_count++] = t;
    }
  }
  s->dvtarget_algo2 = int_setting(node, "adapt_dvtarget_algo2") != 0;
  // The order matters here: `choose_step` reads the targets collected above, and
  // `read_step_settings` reads the step kind that this line sets.
  s->step_kind = choose_step(node, s);
  return read_step_settings(s, node);
}

// Reads the kind-0 settings after the state exists, in the order they were defined. 0 when a
// setting is refused.
int read_settings(sampadapt *s, tnode *node) {
  if (int_setting(node, "adapt_avg") != 0) s->avg = 1;
  if (const int bias = sat_i32(setting(node, "adapt_bias"))) s->bias = bias;
  // Once this helper exists, its last non-zero decision takes the place of the eye's own dvrf vote
  // in `sampadapt_result_dvrf`. If it cannot be made the pointer stays NULL and the record goes on
  // with its own vote.
  if (int_setting(node, "earlylate_adapt") != 0)
    s->early_late = asamp_new(s->bit_time, s->sample_interval, node, 0);
  if (int_setting(node, "adapt_dvrf_normalize") != 0) s->normalise = 1;
  // A path opens a file that the record owns and closes; the bare key traces to `stdout`, which
  // must stay open, hence the separate ownership flag. When the file does not open, `trace` is
  // NULL and the trace writers return at once.
  if (tnode *debug = tree_find(node, "adapt_debug")) {
    if (const char *path = tree_value_text(debug)) {
      s->trace = std::fopen(path, "w");
      s->trace_owned = s->trace != nullptr;
    } else {
      s->trace = stdout;
    }
  }
  // A count of 1 is stored but does not lock: both places that lock ask for at least 2.
  if (const int64_t lock = int_setting(node, "adapt_lock"); lock > 0) s->lock_count = lock;
  if (int_setting(node, "adapt_weighted_eye") > 0) s->weighted = 1;
  if (int_setting(node, "adapt_eyedens") != 0) {
    s->eyedens = 1;
    if (const double w = setting(node, "adapt_eyedens_width"); in_unit_interval(w))
      s->eyedens_width = w;
    if (int_setting(node, "adapt_eyedens_peak") != 0) s->eyedens_peak = 1;
  }
  if (int_setting(node, "adapt_norm_weighted_eye") > 0) s->norm_weighted = 1;
  // The delay is given in UIs and kept in samples: 10 UIs of 32 samples make 320. The eye step
  // compares it with each sample's count, the other steps with the count at the start of a block.
  if (const int64_t uis = int_setting(node, "adapt_delay"); uis > 0)
    s->start_delay = sat_i64(static_cast<double>(uis) * s->bit_time / s->sample_interval);
  if (int64_t len = int_setting(node, "adapt_transition_dvrf"); len > 0) {
    // A window needs at least one pair of neighbouring values to have a sign change, so a length
    // of 1 is widened to 2.
    if (len == 1) len = 2;
    if (len > kSampadaptMaxTransition) return 0;
    s->transition = ring_new(len, 1);
    if (!s->transition) return 0;
    s->transition_len = len;
  }
  if (tnode *target = tree_find(node, "dvrf_target")) s->dvrf_target = tree_value_number(target);
  // A voltage step given directly replaces the one derived from "adapt_vres". It must stay
  // positive, because histogram rows and quantised levels are divisions by it.
  if (const double dvres = setting(node, "adapt_dvres"); dvres > 0) s->step = dvres;
  if (const double w = setting(node, "adapt_eye_width"); in_unit_interval(w)) s->eye_width = w;
  return read_extended_settings(s, node);
}

// --- probe-phase measurements ---

// Smallest, sum and count of one class of transition window.
void class_add(sampadapt_class *c, double value) {
  // `next_cycle` clears only the `has_smallest` flag, so the smallest value belongs to one cycle
  // while the sum and the count run on for the life of the record.
  if (!c->has_smallest || value < c->smallest) c->smallest = value;
  c->has_smallest = 1;
  c->sum += value;
  ++c->count;
}

// Pushes d = sample - threshold into the transition record; every L values the window of the
// last L (oldest first) is classified by the signs of its consecutive pairs.
void record_transition(sampadapt *s, double d) {
  // With L = 3 the differences -1, 2, 3 have a negative first product and a positive second one,
  // so |3| joins the single-transition class. For 1, -2, 3 the second product is negative too and
  // the window is dropped. A product of exactly 0 is also dropped. Windows do not overlap, because
  // the fill count restarts after each one.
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
  // No bins are kept, since the metrics need just the sum of the rows, the number of entries and
  // the highest row plus one. A margin of 0.013 at step 0.005 falls in row 2 and makes `hist_rows`
  // at least 3.
  const double row = std::trunc(margin / s->step);
  if (!std::isfinite(row) || row > static_cast<double>(kSampadaptMaxMarginRow)) return;
  const auto r = static_cast<int64_t>(row);
  s->hist_weighted_sum += r;
  ++s->hist_count;
  s->hist_rows = std::max(s->hist_rows, r + 1);
}

// Called for samples at the probe phase, even when the eye's extremes are not complete yet, so
// `probe_count` can run ahead of the first chance to decide. A sample exactly on the threshold
// belongs to the upper side. The sums, the histogram and the smallest margin collected here last
// until `next_cycle`.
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
  // The division drops the fraction: rows 2, 3 and 3 give 8 / 3 = 2. The -1 keeps an empty
  // histogram apart from one whose entries all lie in row 0.
  return s->hist_count > 0 ? s->hist_weighted_sum / s->hist_count : -1;
}

// The rail of one line of values between first and last (inclusive): the weighted mean index
// (integer part) or, with peak, the index of the first largest value. -1 without mass.
int64_t rail_of(tlmx *surface, bool along_rows, int64_t fixed, int64_t first, int64_t last,
                bool peak) {
  // For the values 0, 1, 3 at indices 4 to 6 the mass is 4 and the moment 23, so the mean gives
  // index 5 and the peak gives 6. In peak mode a span of zeros still yields its first index,
  // because the first value is taken unconditionally; just an empty span yields -1 there.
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
  // The centre column is split into a lower and an upper half and one rail is found in each; rails
  // at rows 20 and 80 of 100 give 0.6. The width part is added on top of this, not blended with
  // it. It runs along the row just below the middle and leaves column 0 out of both the search and
  // the divisor.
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

// Blends height and width by weight. With inner 0.2, outer 0.8, a weight of 0.25 and a width of
// 0.6 the metric is 0.25 x 0.75 + 0.25 x 0.6 = 0.3375. The contour is made for this call and has
// to be released here.
double eye_width_metric(sampadapt *s) {
  tlmx *contour = eye_contour(s->eye);
  const double width = contour_eye_width(contour);
  obj_release(contour);
  return per_outer(s, s->inner) * (1 - s->eye_width) + s->eye_width * width;
}

// --- histograms of this build ---

// Every eye sample: a crossing of the threshold between the previous sample and this one counts
// at the current phase shifted by half a UI (so that crossings at the UI edge gather mid-table).
void xphase_hook(void *state, eye_acc *eye, int64_t, int64_t t, int32_t, double v) {
  // With 32 bins the half is 16, so a crossing at phase 2 counts in bin 18 and one at phase 30 in
  // bin 14: both sides of the UI edge meet around bin 16 instead of at opposite ends. A non-finite
  // sample is skipped without replacing the previous one, and the first sample has nothing to
  // compare with.
  auto *s = static_cast<sampadapt *>(state);
  if (!std::isfinite(v)) return;
  const double *th = eye_thresholds(eye);
  if (th && s->has_xphase_prev && (s->xphase_prev < th[0]) != (v < th[0])) {
    const int64_t half = s->xphase_bins / 2;
    const int64_t bin = t < half ? t + half : t - half;
    if (bin >= 0 && bin < s->xphase_bins) arr_add(s->xphase_arr, static_cast<int32_t>(bin), 0, 1.0);
  }
  s->xphase_prev = v;
  s->has_xphase_prev = 1;
}

// The centre sample of every UI: one count at row trunc((v - mid) / step) of the level
// histogram, the histogram made on the first one.
void centre_hook(void *state, eye_acc *eye, int64_t, double v) {
  auto *s = static_cast<sampadapt *>(state);
  double high, low;
  if (!std::isfinite(v) || !eye_window(eye, &high, &low)) return;
  const double mid = eye_mid(eye);
  // Truncation goes toward zero, so row 0 takes values up to one step on either side of the mid
  // level and is twice as wide as the other rows. The row is bounded before it is converted to 32
  // bits.
  const double row = std::trunc((v - mid) / s->step);
  if (!std::isfinite(row) || std::fabs(row) > static_cast<double>(kSampadaptMaxLevelRow)) return;
  // The histogram is made here because its size depends on the eye's window, which is known once
  // samples have arrived. With 0.5 between the mid level and the farther edge and a step of 0.125,
  // the reach is 4 x 2 + 2 = 10 rows each way.
  if (!s->level_hist) {
    // Rows for twice the window each side (at most 2^16: a finer grid grows on demand).
    const double reach = std::min(std::ceil(std::max(high - mid, mid - low) / s->step) * 2 + 2,
                                  65536.0);
    const auto r = static_cast<int32_t>(std::isfinite(reach) ? reach : 2);
    s->level_hist = arr_new_range(-r, r, 0, 0, sizeof(double));
    s->level_scratch = arr_new_range(-r, r, 0, 0, sizeof(double));
    if (!s->level_hist || !s->level_scratch) {
      if (s->level_hist) arr_free(s->level_hist);
      s->level_hist = nullptr;
      return;
    }
  }
  if (arr_add(s->level_hist, static_cast<int32_t>(row), 0, 1.0)) ++s->level_count;
}

// Every value of a one-column histogram set to 0, its storage kept.
void clear_hist(arr *a) {
  // Keeping the storage means that a new cycle allocates nothing. NULL is expected: the level
  // histogram does not exist before the first centre sample.
  if (!a) return;
  for (int32_t r = arr_row_lo(a); r <= arr_row_hi(a); ++r) arr_set(a, r, 0, 0.0);
}

// The level finder over the level histogram (`arr_span_stats` with the PAM level count, trimmed,
// by mass), its running sums kept in a scratch array made with the histogram so that a decision
// allocates nothing: the top level's row (-1 for an empty histogram), its width and the first row
// of its share.
int32_t level_finder(sampadapt *s, double *width_out, int32_t *lower_out) {
  *width_out = 0;
  *lower_out = 0;
  // With two levels and 100 counted samples the top level owns the upper 50. Its boundary is the
  // row where the sum from the top is nearest 50, and its position the row where it is nearest 25,
  // the middle of that share. With four levels the two marks are 25 and 12.5.
  arr *a = s->level_hist, *c = s->level_scratch;
  if (!a || !c || s->pam <= 1 || arr_row_hi(a) < arr_row_lo(a)) return -1;
  bool any = false;
  for (int32_t r = arr_row_lo(a); r <= arr_row_hi(a) && !any; ++r) any = arr_get(a, r, 0) != 0;
  if (!any) return -1;
  double running = 0;
  // The sum must run from the top row downwards, since the searches below expect it to grow in
  // that direction. The lowest row then holds the total.
  for (int32_t r = arr_row_hi(a); r >= arr_row_lo(a); --r) {
    running += arr_get(a, r, 0);
    arr_set(c, r, 0, running);
  }
  const double total = arr_get(c, arr_row_lo(a), 0);
  const double levels = static_cast<double>(s->pam);
  const int32_t result = arr_find_nearest_desc(c, total / (2.0 * levels), 0);
  const int32_t lower = arr_find_nearest_desc(c, total / levels, 0);
  *width_out = arr_rms_width(a, lower, arr_row_hi(a), result);
  *lower_out = lower;
  return result;
}

// num / den, kSampadaptSnrMax when den is 0 and num not, 0 when both are.
double snr_ratio(double num, double den) {
  // A quotient that overflows or is not a number also becomes `kSampadaptSnrMax`, so later
  // comparisons of metrics see finite values.
  if (den == 0) return num == 0 ? 0 : kSampadaptSnrMax;
  const double r = num / den;
  return std::isfinite(r) ? r : kSampadaptSnrMax;
}

// The value of the SNR metric that the eye decision uses.
double snr_metric(sampadapt *s) {
  // There are three forms: "adapt_snr_cum_on" compares the top level's full span with the span
  // between 20% and 80% of its running sum, "adapt_snr_old" compares squared mean and spread, and
  // otherwise it is 1 over the squared noise. The first wins when both keys are set. For the
  // cumulative form, rows 40 to 60 with marks at 48 and 56 give 20 / 8 = 2.5.
  double signal = 0, noise = 0;
  adapt_snr_estimate(s, &signal, &noise);
  double value = 0;
  if (s->snr_cum_on || s->snr_old) {
    double width = 0;
    int32_t lower = 0;
    if (level_finder(s, &width, &lower) >= 0) {
      const int32_t upper = arr_row_hi(s->level_hist);
      if (s->snr_cum_on) {
        // The running sums of the top level's share, from its first row.
        arr *share = arr_copy_range(s->level_hist, lower, upper, 0, 0);
        arr *cum = share ? arr_cumsum(share, 1) : nullptr;
        if (cum) {
          const double total = arr_get(cum, arr_row_hi(cum), 0);
          const int32_t r80 = arr_find_nearest(cum, 0.8 * total, 0);
          const int32_t r20 = arr_find_nearest(cum, 0.2 * total, 0);
          value = snr_ratio(static_cast<double>(upper - lower), static_cast<double>(r80 - r20));
        }
        // Both arrays are temporary and freed whether or not the running sum could be made.
        if (cum) arr_free(cum);
        if (share) arr_free(share);
      } else {
        double m = 0, spread = 0;
        arr_dist_stats(s->level_hist, lower, upper, 2, &m, &spread, nullptr, nullptr, nullptr,
                       nullptr, 0);
        value = snr_ratio(m * m, spread * spread);
      }
    }
  } else {
    value = snr_ratio(1, noise * noise);
  }
  // The width setting serves as a weight here as in `eye_width_metric`, with the crossing
  // histogram filled by `xphase_hook` as the second source. A weight of 0.25 with a level value of
  // 100 and a jitter value of 40 gives 75 + 10 = 85.
  if (s->eye_width > 0) {
    double r = 0;
    const int32_t q = arr_peak_stats(s->xphase_arr, -1, -1, 1, &r, nullptr);
    const double jitter = snr_ratio(static_cast<double>(q) * q, r * r);
    value = (1 - s->eye_width) * value + s->eye_width * jitter;
  }
  return value;
}

// A lower error density gives a higher metric, because `adapt_ber_metric` inverts its weighted
// mean. That keeps it in line with the votes, which take a larger metric as better. The surface
// made here is released before returning.
double ber_metric(sampadapt *s) {
  stateye_pdf *ber = ber_rect_surface(eye_density_isi(s->eye), 0, 1);
  const double m =
      adapt_ber_metric(stateye_pdf_surface(ber), s->ber_xwt, s->ber_ywt, s->ber_moment);
  obj_release(ber);
  return m;
}

double level_means(sampadapt *s) {
  double d = quantise_step(
      std::fabs(mean(s->upper_sum, s->upper_count) - mean(s->lower_sum, s->lower_count)), s->step);
  return s->normalise ? per_outer(s, d) : d;
}

// The first matching branch wins, so the order of the tests is the priority of the settings. The
// average is computed beforehand but survives only into the last branch; any other mode overwrites
// it. `step_dvrf` and `threshold_dvrf` both read a larger result as an improvement, which a new
// branch must respect.
double compute_metric(sampadapt *s) {
  double dvrf = s->metric;
  if (s->avg) dvrf = level_means(s);
  if (s->transition) {
    dvrf = level_means(s);
  } else if (s->norm_weighted) {
    // The mean row is set against the number of rows in use: index 3 of 6 rows gives 0.5. Without
    // rows the index is -1 and is passed on undivided.
    const int64_t index = weighted_index(s);
    dvrf = s->hist_rows > 0 ? static_cast<double>(index) / static_cast<double>(s->hist_rows)
                            : static_cast<double>(index);
  } else if (s->weighted) {
    dvrf = static_cast<double>(weighted_index(s));
  } else if (s->eyedens) {
    dvrf = eyedens_metric(s);
  } else if (s->ber) {
    dvrf = ber_metric(s);
  } else if (s->snr) {
    dvrf = snr_metric(s);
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

// The votes that follow the previous increments: dvlh toward the target by the outer height,
// dvrf by the bias and whether the metric got worse.
void step_dvlh(sampadapt *s) {
  // Between the target and `margin_factor` times the target no branch applies and the previous
  // vote stays. That gap is a dead band which stops the vote from flipping around the target.
  if (!s->has_target)
    s->dvlh_inc = 0;
  else if (s->target > s->outer)
    s->dvlh_inc = 1;
  else if (s->outer > s->margin_factor * s->target)
    s->dvlh_inc = -1;
}

// A hill climb: a direction is kept while the metric does not fall and is turned when it does; an
// equal metric does not count as worse. With bias 0, a vote of -1 and metrics 0.45 then 0.43, the
// vote becomes 1. A positive bias pauses at 0 instead of going down, a negative one pauses instead
// of going up. From 0 the climb starts again on the side of the bias, or downwards without one.
void step_dvrf(sampadapt *s) {
  const bool worse = s->prev_metric > s->metric;
  if (s->dvrf_inc == 1) {
    if (worse) s->dvrf_inc = s->bias > 0 ? 0 : -1;
  } else if (s->dvrf_inc == -1) {
    if (worse) s->dvrf_inc = s->bias >= 0 ? 1 : 0;
  } else {
    s->dvrf_inc = s->bias > 0 ? 1 : -1;
  }
}

// The threshold-based dvrf vote against the metric of the previous decision (none before the
// first: 0).
void threshold_dvrf(sampadapt *s) {
  // Both metrics must lie beyond the same threshold and differ by more than the dv setting. With
  // accumulation on, a decision without a vote puts the old metric back, so small moves add up.
  // With rise 0.4, dv 0.05 and metrics 0.50, 0.53, 0.56 the second gives no vote, but the third is
  // compared with 0.50 and votes up.
  const double m = s->metric, m0 = s->prev_metric;
  int vote = 0;
  if (s->has_prev_decision) {
    if (m > m0 && m >= s->dvrf_rise && m0 >= s->dvrf_rise && m - m0 > s->dvrf_dv)
      vote = 1;
    else if (m < m0 && m <= s->dvrf_fall && m0 <= s->dvrf_fall && m0 - m > s->dvrf_dv)
      vote = -1;
    else if (s->dvrf_dv_accum)
      s->metric = m0;
  }
  s->dvrf_inc = vote;
}

// Must run before `decide` overwrites the previous metric and outer height, since the line shows
// old and new side by side. The votes are printed before any reversal. With an empty history the
// best identifier is -1 and its metric 0. The flush makes each line readable while the run goes
// on.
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

// Publishes a decision pair (reverse already applied) under id.
void publish_pair(sampadapt *s, int dvrf, int dvlh, int64_t id) {
  // The result functions recognise a new decision by `decision_index` alone, so `id` must differ
  // from the last one published. The callers pass counters that only grow.
  s->pub_dvrf = dvrf;
  s->pub_dvlh = dvlh;
  s->pub_metric_steps = sat_i64(s->metric / s->step);
  s->pub_outer_steps = sat_i64(s->outer / s->step);
  std::snprintf(s->text, sizeof s->text, "(sampler (incdec_dvrf %ld) (incdec_dvlh %ld))",
                static_cast<long>(s->pub_dvrf), static_cast<long>(s->pub_dvlh));
  s->has_text = 1;
  s->decision_index = id;
}

// The reversal is applied to the published pair and not to `dvrf_inc` and `dvlh_inc`, because the
// next votes build on those fields and would otherwise be turned round at every decision.
void publish(sampadapt *s) {
  const int sign = s->reverse ? -1 : 1;
  publish_pair(s, sign * s->dvrf_inc, sign * s->dvlh_inc, s->sample_count);
}

// Closes a decision of a step other than the eye step: the pair (reverse applied) is published
// under id; the lock stops the record the first time it is reached.
void close_decision(sampadapt *s, int dvrf, int dvlh, int64_t id) {
  // The decision that reaches the lock count is still published, but with a dvrf vote of 0, so
  // collecting it moves nothing. The dvlh vote passes unchanged. From then on `sampadapt_update`
  // returns early for this record.
  ++s->decision_count;
  if (s->lock_count > 1 && s->decision_count >= s->lock_count) {
    dvrf = 0;
    if (!s->locked) {
      s->locked = 1;
      s->locked_metric = s->metric;
    }
  }
  s->decision = dvrf;
  s->second_decision = dvlh;
  s->decision_id = id;
  s->decision_sum = sat_add64(s->decision_sum, dvrf);
  s->cycle_decided = 1;
  publish_pair(s, dvrf, dvlh, id);
}

// Once per cycle, at the first complete probe extremes once the probe samples have reached the
// decision size: the count may pass the size at a probe sample whose extremes are incomplete (the
// extremes start afresh each cycle), and the cycle must still decide.
void decide(sampadapt *s) {
  if (s->cycle_decided || s->probe_count < s->decision_size) return;
  s->cycle_decided = 1;
  // The level has to be taken while this cycle's histogram is still filled; `next_cycle` clears it
  // when the decision is collected.
  if (s->has_target && s->agc_b0) adapt_snr_estimate(s, &s->signal_level, nullptr);
  s->metric = compute_metric(s);
  // The first decision has no earlier metric to compare with, so the climbing votes are left at 0.
  // The level-based dvlh vote and the threshold vote still run: one needs no predecessor and the
  // other checks for it.
  const bool first = s->skip_first != 0;
  s->skip_first = 0;
  if (s->has_target && s->agc_b0) {
    const double level = std::fabs(s->signal_level);
    if (s->target > level)
      s->dvlh_inc = 1;
    else if (s->target < level)
      s->dvlh_inc = -1;
  } else if (!first) {
    step_dvlh(s);
  }
  if (s->dvrf_rise != 0 || s->dvrf_fall != 0)
    threshold_dvrf(s);
  else if (!first)
    step_dvrf(s);
  ++s->decision_count;
  // Once the metric reaches the wanted value the vote is dropped to 0. This comes after the voting
  // so that it overrides whichever method was used.
  if (s->dvrf_target > 0 && s->dvrf_target <= s->metric) s->dvrf_inc = 0;
  if (s->decision_count == 1 || s->metric > s->max_metric) s->max_metric = s->metric;
  if (s->lock_count >= 2 && s->decision_count >= s->lock_count) {
    s->locked = 1;
    s->dvrf_inc = 0;
    s->locked_metric = s->metric;
  }
  write_trace(s);
  // The previous values are replaced after the trace line and the votes have used them. Under
  // accumulation `metric` may hold the older reference by now, and that is what carries over.
  s->prev_outer = s->outer;
  s->prev_metric = s->metric;
  s->has_prev_decision = 1;
  publish(s);
}

// --- target-level step ---

// The target nearest to a (the first on ties).
double nearest_target(const sampadapt *s, double a) {
  // Needs at least one target, which both callers of `target_feed` ensure. The strict comparison
  // keeps the earlier entry on a tie: with targets 0.25 and 0.75, an amplitude of 0.5 picks 0.25.
  double best = s->targets[0];
  for (int i = 1; i < s->target_count; ++i)
    if (std::fabs(s->targets[i] - a) < std::fabs(best - a)) best = s->targets[i];
  return best;
}

double largest_target(const sampadapt *s) {
  return *std::max_element(s->targets, s->targets + s->target_count);
}

// The plain voter: up - down into the accumulator, or through the shared total of a voter
// window, which moves the accumulator one step at every multiple of the window.
void plain_vote(sampadapt *s, bool up, bool down) {
  // The caller must have counted the probe in `probes_seen` already, because the window boundary
  // is found from it. With a window of 4 the votes +1, +1, -1, +1 total 2 and move the accumulator
  // by just +1.
  const int v = (up ? 1 : 0) - (down ? 1 : 0);
  if (s->voter_window <= 0) {
    s->accumulator = sat_add64(s->accumulator, v);
    return;
  }
  s->voter_total = sat_add64(s->voter_total, v);
  if (s->probes_seen % s->voter_window == 0) {
    s->accumulator = sat_add64(s->accumulator, sign_of(s->voter_total));
    s->voter_total = 0;
  }
}

// A windowed vote into the threshold accumulator: true with *decision when its magnitude reaches
// size / w (size without a window); it is then cleared and the block marked decided.
bool threshold_vote(sampadapt *s, int v, int *decision) {
  // With a size of 32 and a window of 8 the limit is 4, so four more window votes one way than the
  // other are needed. `decided_in_block` is cleared at the start of each `sampadapt_update`, which
  // limits such a step to one decision per block.
  s->threshold_acc = sat_add64(s->threshold_acc, v);
  const int64_t limit =
      s->voter_window > 0 ? s->decision_size / s->voter_window : s->decision_size;
  if (sat_abs64(s->threshold_acc) < limit) return false;
  *decision = sign_of(s->threshold_acc);
  s->threshold_acc = 0;
  s->decided_in_block = 1;
  return true;
}

// One sample value x with its centre c for the target-level step.
void target_feed(sampadapt *s, double x, double c) {
  const double a = std::fabs(x - c);
  const double v = s->step;
  if (!std::isfinite(a)) return;
  const int64_t levels = s->pam;
  if (s->voter_window <= 0) {
    // A full window takes no more samples until `next_cycle` resets the count, so a decision that
    // nobody collects holds this step still.
    if (s->window_count >= s->decision_size) return;
    ++s->window_count;
    ++s->probes_seen;
    // With two levels each amplitude is compared with its nearest target in whole steps, and both
    // in the same step give no vote. With more levels just the amplitudes above the largest target
    // are counted, and their number is judged when the window is full.
    if (levels < 3) {
      const double as = std::trunc(a / v), ts = std::trunc(nearest_target(s, a) / v);
      plain_vote(s, as < ts, as > ts);
    } else {
      ++s->target_samples;
      if (a > largest_target(s)) ++s->target_above;
    }
    if (s->window_count < s->decision_size) return;
    int d;
    if (levels < 3) {
      d = sign_of(s->accumulator);
      s->accumulator = 0;
    } else {
      // The amount above the largest target is compared with one level's share. With 32 samples
      // and 4 levels the share is 8: ten above it vote down, six vote up and exactly eight vote 0.
      const int64_t share = s->target_samples / levels;
      d = s->target_above > share ? -1 : (s->target_above < share ? 1 : 0);
      s->target_samples = s->target_above = 0;
    }
    if (s->reverse) d = -d;
    close_decision(s, d, d, s->probes_seen);
    return;
  }
  // With a voter window, every full window gives one vote by the same share test, and
  // `threshold_vote` gathers these votes. A window of 16 with two levels has a share of 8. Window
  // votes that arrive after a decision in the same block are dropped.
  ++s->probes_seen;
  const double t = levels < 3 ? nearest_target(s, a) : largest_target(s);
  ++s->target_samples;
  if (std::trunc(a / v) > std::trunc(t / v)) ++s->target_above;
  if (s->target_samples < s->voter_window) return;
  const int64_t share = s->voter_window / levels;
  const int vote = s->target_above > share ? -1 : (s->target_above < share ? 1 : 0);
  s->target_samples = s->target_above = 0;
  int d = 0;
  if (s->decided_in_block || !threshold_vote(s, vote, &d)) return;
  if (s->reverse) d = -d;
  close_decision(s, d, d, s->probes_seen);
}

// --- steps that read the chain's publications ---

std::atomic<const sampadapt_links *> g_links{nullptr};
// Serialises the two writers so that the test and the store in `sampadapt_install_links` act as
// one. Readers do not take it; they load the atomic pointer.
std::mutex g_links_lock;

// The biased voter of the 3-state step: true with *decision once the threshold accumulator
// decides.
bool biased_vote(sampadapt *s, int v, int *decision) {
  // With weights 1 up and 3 down and a window of 4, three ups and one down sum to 0 and give no
  // vote. Zero values fill the window without adding to the sum. Without a window the weights play
  // no part and each value goes straight to the threshold accumulator.
  if (s->voter_window > 0) {
    if (v > 0) s->voter_sum = sat_add64(s->voter_sum, s->up_weight);
    if (v < 0) s->voter_sum = sat_add64(s->voter_sum, -s->down_weight);
    if (++s->voter_count < s->voter_window) return false;
    v = sign_of(s->voter_sum);
    s->voter_sum = 0;
    s->voter_count = 0;
  }
  return threshold_vote(s, v, decision);
}

// Walks the values that the owner offers for the current block. A decision ends the walk, so the
// remaining values of that block are not counted. In the form without a window the full count also
// blocks later blocks until the decision is collected; in the windowed form the block flag does
// the limiting.
void three_state_step(sampadapt *s, const sampadapt_links *l, void *owner) {
  if (!l->three_state_count || !l->three_state_at) return;
  const int64_t n = l->three_state_count(owner);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t v = l->three_state_at(owner, i);
    if (s->voter_window <= 0) {
      if (s->window_count >= s->decision_size) return;
      ++s->window_count;
      ++s->probes_seen;
      s->three_state_sum = sat_add64(s->three_state_sum, sign_of(v));
      if (s->window_count < s->decision_size) continue;
      int d = sign_of(s->three_state_sum);
      s->three_state_sum = 0;
      if (s->reverse) d = -d;
      close_decision(s, d, d, s->probes_seen);
      return;
    }
    if (s->decided_in_block) return;
    ++s->window_count;
    ++s->probes_seen;
    int d = 0;
    if (!biased_vote(s, sign_of(v), &d)) continue;
    if (s->reverse) d = -d;
    close_decision(s, d, d, s->probes_seen);
    return;
  }
}

// Compares, at each change of the centre level, the previous probe's edge level with the centre
// level N probes back. Misses count 1 and matches count C against them, so with C = 2 the
// accumulator stands still at two misses per match. Once its magnitude reaches the decision size,
// a positive sum votes down. The loop goes on after a decision because the ring must take in every
// valid probe.
void nstate_step(sampadapt *s, const sampadapt_links *l, void *owner) {
  const int64_t n = l->probe_count(owner);
  const int64_t len = s->nstate_n + 1;
  for (int64_t i = 0; i < n; ++i) {
    sampadapt_probe p{};
    if (!l->probe_at(owner, i, &p) || p.centre_level < 0) continue;
    ++s->window_count;
    ++s->probes_seen;
    const int32_t a = p.centre_level;
    const int32_t b = s->nstate_prev_edge;
    const bool full = s->nstate_fill >= len - 1;
    // f: the previous index; e: the index N probes ago (before a enters the ring).
    const int32_t f = s->nstate_fill > 0 ? s->nstate_hist[(s->nstate_next + len - 1) % len] : -1;
    // For N = 2 the ring has 3 slots; with the next write at slot 0, `f` is read from slot 2 and
    // `e` from slot 1. Both must be read before the current level is stored. `full` keeps `e` from
    // reading a slot that was not written yet.
    const int32_t e = full ? s->nstate_hist[(s->nstate_next + len - s->nstate_n) % len] : -1;
    s->nstate_hist[s->nstate_next] = a;
    s->nstate_next = (s->nstate_next + 1) % len;
    if (s->nstate_fill < len) ++s->nstate_fill;
    s->nstate_prev_edge = p.edge_level;
    if (s->decided_in_block || f < 0 || !full) continue;
    if (a != f) {
      if (b == e)
        ++s->nstate_matches;
      else
        ++s->nstate_misses;
    }
    // Without a voter window the maximum makes it 1, so the counts move into the accumulator after
    // each judged probe.
    if (++s->nstate_probes >= std::max<int64_t>(s->voter_window, 1)) {
      s->accumulator = sat_add64(s->accumulator,
                                 s->nstate_misses - sat_mul64(s->nstate_c, s->nstate_matches));
      s->nstate_matches = s->nstate_misses = s->nstate_probes = 0;
    }
    if (sat_abs64(s->accumulator) < s->decision_size) continue;
    int d = s->accumulator > 0 ? -1 : 1;
    if (s->reverse) d = -d;
    s->accumulator = 0;
    s->decided_in_block = 1;
    close_decision(s, d, d, s->probes_seen);
  }
}

// The sum of the rows of "adapt_dfe_taps" (else row 0) of one capture column or the taps.
double row_sum(const sampadapt *s, const double *v, int64_t n) {
  // Selected rows at or beyond `n` and a missing array add nothing, so a settings list may name
  // more taps than a probe carries.
  double sum = 0;
  for (int i = 0; i < s->tap_row_count; ++i)
    if (v && s->tap_rows[i] < n) sum += v[s->tap_rows[i]];
  return sum;
}

// The code range of the code-dependent algorithm, fixed at its first use.
void fix_dfe_range(sampadapt *s) {
  // The range is read once so that the reference for `code_distance` does not move later. A
  // configured minimum or maximum overrides the owner's, but a maximum alone does not create a
  // range. An inverted or reversed setting swaps the ends, so `dfe_code_min` can be the larger
  // code.
  if (s->dfe_range_fixed) return;
  s->dfe_range_fixed = 1;
  int32_t code = -1, lo = -1, hi = -1;
  const sampadapt_links *l = sampadapt_get_links();
  const bool owned =
      l && l->owner_code && obj_owner(s) && l->owner_code(obj_owner(s), &code, &lo, &hi);
  if (s->has_dfe_cte_min) lo = sat_i32(s->dfe_cte_min);
  if (s->has_dfe_cte_max) hi = sat_i32(s->dfe_cte_max);
  s->has_dfe_range = (owned || s->has_dfe_cte_min) ? 1 : 0;
  if (s->dfe_inv || s->reverse) std::swap(lo, hi);
  s->dfe_code_min = lo;
  s->dfe_code_max = hi;
}

// |current code - code minimum|, 0 without a code range or a code.
int64_t code_distance(sampadapt *s) {
  // Takes the magnitude because the minimum may be the upper end after a swap: with codes 0 to 7
  // swapped and a current code of 5 the distance is 2. The code is asked for afresh each time,
  // while the range stays as first fixed.
  const sampadapt_links *l = sampadapt_get_links();
  int32_t code = -1, lo = -1, hi = -1;
  if (!s->has_dfe_range || !l || !l->owner_code || !obj_owner(s) ||
      !l->owner_code(obj_owner(s), &code, &lo, &hi) || code < 0)
    return 0;
  return sat_abs64(int64_t{code} - s->dfe_code_min);
}

// Probes are merely counted until the window is full; the vote uses the taps of the last one
// alone. A vote of 0 still closes a decision, so the caller sees a new index. Reversal happens
// inside `sampadapt_dfe_vote` and must not be repeated here.
void dfe_step(sampadapt *s, const sampadapt_links *l, void *owner) {
  const int64_t n = l->probe_count(owner);
  for (int64_t i = 0; i < n; ++i) {
    if (s->window_count >= s->decision_size) return;
    sampadapt_probe p{};
    if (!l->probe_at(owner, i, &p)) continue;
    ++s->window_count;
    ++s->probes_seen;
    if (s->window_count < s->decision_size) continue;
    const int d = sampadapt_dfe_vote(s, row_sum(s, p.taps, p.tap_count));
    close_decision(s, d, d, s->probes_seen);
    return;
  }
}

// Reads the snapshot because `lms_step` has already cleared the running sums by the time this is
// called. It prints the first row of each of the three captures.
void write_lms_line(sampadapt *s) {
  if (!s->trace) return;
  std::fprintf(s->trace, "\n%ld %ld", static_cast<long>(s->decision_sum),
               static_cast<long>(s->sampler_id));
  for (int k = 0; k < 3; ++k)
    std::fprintf(s->trace, " %ld", static_cast<long>(s->lms_snapshot[k][0]));
  std::fflush(s->trace);
}

// Votes by the sign of the selected rows' sum in one capture: index 2 with "adapt_pretap",
// otherwise index 0. The three captures are summed for the trace only without pretap. Row counts
// are cut to `kSampadaptMaxCaptureRows`, the width of those sums.
void lms_step(sampadapt *s, const sampadapt_links *l, void *owner) {
  const int64_t n = l->probe_count(owner);
  for (int64_t i = 0; i < n; ++i) {
    if (s->window_count >= s->decision_size) return;
    sampadapt_probe p{};
    if (!l->probe_at(owner, i, &p)) continue;
    ++s->window_count;
    ++s->probes_seen;
    const int which = s->pretap ? 2 : 0;
    const double sum = row_sum(s, p.capture[which], p.capture_rows[which]);
    plain_vote(s, sum > 0, sum < 0);
    if (!s->pretap) {
      for (int k = 0; k < 3; ++k) {
        const int64_t rows = std::min<int64_t>(p.capture_rows[k], kSampadaptMaxCaptureRows);
        for (int64_t r = 0; p.capture[k] && r < rows; ++r)
          s->lms_sum[k][r] = sat_add64(s->lms_sum[k][r], sat_i64(p.capture[k][r]));
      }
    }
    if (s->window_count < s->decision_size) continue;
    int d = sign_of(s->accumulator);
    // The two inversion settings are joined by "or", so giving both turns the vote once and not
    // back again.
    if (s->lms_inv || s->reverse) d = -d;
    s->accumulator = 0;
    if (!s->pretap) {
      std::copy(&s->lms_sum[0][0], &s->lms_sum[0][0] + 3 * kSampadaptMaxCaptureRows,
                &s->lms_snapshot[0][0]);
      std::fill(&s->lms_sum[0][0], &s->lms_sum[0][0] + 3 * kSampadaptMaxCaptureRows, 0);
    }
    close_decision(s, d, d, s->probes_seen);
    write_lms_line(s);
    return;
  }
}

// The probes' centre values are used as they are, hence a centre of 0. All of them are offered to
// `target_feed`, which itself ignores those beyond a full window.
void target_probe_step(sampadapt *s, const sampadapt_links *l, void *owner) {
  const int64_t n = l->probe_count(owner);
  for (int64_t i = 0; i < n; ++i) {
    sampadapt_probe p{};
    if (l->probe_at(owner, i, &p)) target_feed(s, p.centre, 0);
  }
}

// A published number of the named module: 1 with it in *out.
bool published_number(sampadapt *s, const sampadapt_links *l, void *owner, const char *kind,
                      double *out) {
  // On failure `*out` is left alone, so a caller can put its own default there first. Success also
  // proves that `l` is not NULL, which `vga_step` relies on when it goes on to use `l`.
  if (!l || !l->published || !s->vga_module) return false;
  const char *text = l->published(owner, kind, s->vga_module);
  if (!text) return false;
  const double v = num_parse(text);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

void vga_step(sampadapt *s, const sampadapt_links *l, void *owner, int64_t count) {
  s->window_count = sat_add64(s->window_count, count);
  // Samples are turned into whole UIs: at 32 samples per UI and a size of 32 this takes 1024
  // samples. The lower bound of 1 protects the division when the rounded ratio is 0.
  if (s->window_count / std::max<int64_t>(s->samples_per_ui, 1) < s->decision_size) return;
  if (s->cycle_decided) return;  // until the decision is collected
  double code = 0;
  int vote = 0;
  if (published_number(s, l, owner, "code", &code)) {
    if (s->vga_lookup) {
      // A code beyond the table, or no own code, votes 0.
      const double row = std::trunc(code);
      int32_t own = -1, lo = -1, hi = -1;
      const bool has_own = l->owner_code && l->owner_code(owner, &own, &lo, &hi) && own >= 0;
      if (row >= 0 && row < static_cast<double>(tlmx_row_count(s->vga_lookup)) && has_own) {
        // The other module's code is the row, and the table gives the code that this owner should
        // have. With a table of 0, 2, 4, 6, a published code of 2 and an own code of 3, the vote
        // is up toward 4.
        const double target = tlmx_at(s->vga_lookup, static_cast<int64_t>(row), 0);
        vote = own < target ? 1 : (own > target ? -1 : 0);
      }
    } else {
      double max = s->vga_max;
      // A configured maximum goes before a published one. With neither, the upper test is skipped
      // and only a code at or below the minimum votes.
      const bool has_max = s->has_vga_max || published_number(s, l, owner, "codemax", &max);
      if (has_max && code >= max)
        vote = 1;
      else if (code <= s->vga_min)
        vote = -1;
    }
  }
  if (s->reverse) vote = -vote;
  // `sampadapt_update` adds the block to `samples_seen` after this call, so the count is added
  // here to give the position at the end of the block. The first decision thereby gets an index
  // above 0.
  close_decision(s, vote, vote, s->samples_seen + count);
}

// The block of a step other than the eye step. Skipped without links, owner or what the step
// reads; "adapt_triplet" never decides.
void publication_step(sampadapt *s, int64_t count) {
  const sampadapt_links *l = sampadapt_get_links();
  void *owner = obj_owner(s);
  // The delay is checked against the samples seen before this block, so a block that straddles its
  // end is skipped whole.
  if (s->samples_seen < s->start_delay || s->locked) return;
  if (s->step_kind == kSampStepTriplet) return;
  // Handled before the test for missing links, because this step checks for them itself and then
  // closes its decision with a vote of 0.
  if (s->step_kind == kSampStepVgaCode) {
    vga_step(s, l, owner, count);
    return;
  }
  if (!l || !owner) return;
  if (s->step_kind == kSampStep3State) {
    three_state_step(s, l, owner);
    return;
  }
  if (!l->probe_count || !l->probe_at) return;
  switch (s->step_kind) {
    case kSampStepNState: nstate_step(s, l, owner); break;
    case kSampStepDfe: dfe_step(s, l, owner); break;
    case kSampStepLms: lms_step(s, l, owner); break;
    case kSampStepTargetProbe: target_probe_step(s, l, owner); break;
    default: break;
  }
}

void sample(sampadapt *s, double x) {
  // The count advances even for samples that are skipped, because it is the sample's position for
  // the eye and the index of a decision.
  if (++s->sample_count < s->start_delay) return;
  // A value that is not finite, or lies more voltage steps from the mid level than any histogram
  // counts, is no signal: it would widen the eye's growing window for good and move the mid level
  // that the level probe compares with.
  if (!std::isfinite(x) ||
      std::fabs(x - eye_mid(s->eye)) / s->step > static_cast<double>(kSampadaptMaxLevelRow))
    return;
  eye_add_sample_resampled(s->eye, s->sample_count, x);
  double min_above, max_above, min_below, max_below;
  int at_probe = 0;
  const int complete =
      eye_probe_extremes(s->eye, &min_above, &max_above, &min_below, &max_below, &at_probe);
  // Has to come before the return below: probe samples count toward the decision size even while
  // the extremes are incomplete.
  if (at_probe) measure_probe(s, x);
  if (!complete) return;
  // Each extreme in whole voltage steps.
  min_above = quantise_step(min_above, s->step);
  max_above = quantise_step(max_above, s->step);
  min_below = quantise_step(min_below, s->step);
  max_below = quantise_step(max_below, s->step);
  // Truncation pulls each extreme toward zero. At a step of 0.125, 0.3 becomes 0.25 and -0.2
  // becomes -0.125, so the inner opening is 0.375.
  const double inner = quantise_step(std::fabs(min_above - max_below), s->step);
  const double outer = quantise_step(std::fabs(max_above - min_below), s->step);
  // Over a cycle the inner height can just shrink and the outer height just grow, so one narrow
  // opening sets the result. The flag starts both afresh after `next_cycle`.
  if (s->first_probe) {
    s->inner = inner;
    s->outer = outer;
    s->first_probe = 0;
  } else {
    s->inner = std::min(s->inner, inner);
    s->outer = std::max(s->outer, outer);
  }
  // With targets present, amplitude votes replace the eye metric and `decide` is not reached. The
  // centre is the middle between the two inner extremes.
  if (s->target_count > 0)
    target_feed(s, x, (min_above + max_below) / 2);
  else
    decide(s);
  if (s->early_late) {
    // A result of 0 does not overwrite the stored decision, so the last real vote stays in force
    // until another one arrives.
    if (const int r = asamp_sample_simple(s->early_late, x)) s->early_late_decision = r;
  }
}

// Lexicographic order of history entries.
bool history_less(const asamp_history_entry &a, const asamp_history_entry &b) {
  // The order puts the largest metric last, where `sampadapt_best_history` reads it. Among equal
  // metrics the larger identifier, then the later position, counts as best.
  if (a.metric != b.metric) return a.metric < b.metric;
  if (a.sampler_id != b.sampler_id) return a.sampler_id < b.sampler_id;
  return a.position < b.position;
}

// Adds an entry (an equal one is kept only once), dropping the smallest beyond the bound.
void history_add(sampadapt *s, asamp_history_entry entry) {
  // The array is kept sorted so that the smallest entry is the first and the best the last. A full
  // list refuses an entry that is smaller than everything in it.
  asamp_history_entry *begin = s->history, *end = s->history + s->history_count;
  asamp_history_entry *at = std::lower_bound(begin, end, entry, history_less);
  if (at != end && !history_less(entry, *at)) return;
  if (s->history_count == kSampadaptHistorySize) {
    if (at == begin) return;
    // Shifts the entries below the insertion point down over the smallest one. With 1, 3, 5 in a
    // full list of three, adding 4 moves the 3 to the front and puts 4 in the middle.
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
  // Clears what belongs to one cycle. The votes, the previous metric, the accumulators and the
  // lock stay, since the next decision builds on them. Resetting `cycle_decided` and
  // `window_count` is what lets the steps that wait for collection go on.
  eye_reset_probe(s->eye);
  s->upper_sum = s->lower_sum = 0;
  s->upper_count = s->lower_count = 0;
  s->hist_weighted_sum = s->hist_count = s->hist_rows = 0;
  s->single_transition.has_smallest = s->no_transition.has_smallest = 0;
  s->first_probe = 1;
  s->probe_count = 0;
  s->cycle_decided = 0;
  s->transition_fill = 0;
  s->window_count = 0;
  clear_hist(s->level_hist);
  clear_hist(s->xphase_arr);
  s->level_count = 0;
  // The entry is made before `position` moves, so it ties the metric to the position at which it
  // was measured.
  history_add(s, {static_cast<double>(s->pub_metric_steps), static_cast<double>(s->sampler_id),
                  static_cast<double>(s->position)});
  s->position = sat_add64(s->position, s->pub_dvrf);
  // The best margin is the largest of the cycles' smallest margins, so an identifier is judged by
  // its worst probe sample.
  if (s->best_margin_id < 0 || s->min_margin > s->best_margin) {
    s->best_margin_id = s->sampler_id;
    s->best_margin = s->min_margin;
  }
  s->has_min_margin = 0;
}

}  // namespace

// --- creation ---

tnode *sampadapt_settings_node(tnode *node) {
  // A node that is itself named "sampler" or "adapt" is used directly, ignoring case. Otherwise a
  // "sampler" node goes before an "adapt" node.
  const char *name = tree_name(node);
  if (name && (str_icmp(name, "sampler") == 0 || str_icmp(name, "adapt") == 0)) return node;
  if (tnode *sampler = tree_find(node, "sampler")) return sampler;
  return tree_find(node, "adapt");
}

sampadapt *sampadapt_new(double sample_interval, double bit_time, tnode *settings) {
  // The negated comparisons also refuse NaN. A bit must span more than one sample.
  if (!(sample_interval > 0) || !(bit_time > sample_interval)) return nullptr;
  tnode *node = sampadapt_settings_node(settings);
  int64_t cdr_votes = int_setting(node, "adapt_runlen");
  if (cdr_votes == 0) cdr_votes = int_setting(node, "adapt_early_late");
  if (cdr_votes != 0) {
    asamp *a = asamp_new(bit_time, sample_interval, node, 0);
    if (!a) return nullptr;
    // The kind tag is what `cdr_kind` tests, so it must be set before the pointer is handed out
    // under the other type.
    obj_set_kind(a, kSampadaptKindCdr);
    return reinterpret_cast<sampadapt *>(a);
  }
  // The first name found decides which key is read.
  tnode *target_node = tree_find(node, "agc_target");
  // The choice rests on the presence of a name and not on its value, so an "agc_target" of 0 hides
  // the names after it and leaves no target.
  if (!target_node) target_node = tree_find(node, "adapt_agc_target");
  if (!target_node) target_node = tree_find(node, "adapt_dvlh_target");
  sampadapt *s = asamp_eye_new(sample_interval, bit_time, tree_value_number(target_node),
                               int_setting(node, "adapt_vres"), int_setting(node, "adapt_size"),
                               node);
  // The settings are read after the record has its defaults, so that they can override them. A
  // refusal releases the half-configured record through its free hook.
  if (s && !read_settings(s, node)) {
    obj_release(s);
    return nullptr;
  }
  return s;
}

sampadapt *asamp_eye_new(double sample_interval, double bit_time, double target, int64_t vres,
                         int64_t size, tnode *settings) {
  if (!(sample_interval > 0) || !(bit_time > sample_interval)) return nullptr;
  if (!std::isfinite(sample_interval) || !std::isfinite(bit_time)) return nullptr;
  auto *s = static_cast<sampadapt *>(mem_calloc(1, sizeof(sampadapt)));
  if (!s) return nullptr;
  // Set right after the allocation so that `obj_release` can clean up at any later failure. The
  // memory starts zeroed, which lets `sampadapt_free` run on a partly built record.
  obj_set_hooks(s, sampadapt_free);
  obj_set_kind(s, kSampadaptKindEye);
  s->bit_time = bit_time;
  s->sample_interval = sample_interval;
  // Nearest, an exact half down.
  const double ratio = bit_time / sample_interval;
  // Subtracting 0.5 before rounding up sends 32.5 to 32 and 32.6 to 33.
  s->samples_per_ui = sat_i64(std::ceil(ratio - 0.5));
  s->step = 1.0 / static_cast<double>(vres > 0 ? vres : kSampadaptDefaultVres);
  s->decision_size = size > 0 ? size : kSampadaptDefaultSize;
  // Without a positive finite target the flag stays 0 and the eye step's dvlh vote remains 0.
  if (target > 0 && std::isfinite(target)) {
    s->target = target;
    s->has_target = 1;
  }
  s->margin_factor = kSampadaptMarginFactor;
  s->first_probe = 1;
  s->skip_first = 1;
  s->best_margin_id = -1;
  s->up_weight = s->down_weight = 1;
  s->slope = 1;
  s->pam = 2;
  s->ber_xwt = s->ber_ywt = 1;
  s->ber_moment = 4;
  if (!adapt_vmeas_setup(s, settings)) {
    obj_release(s);
    return nullptr;
  }
  return s;
}

// Builds the eye and the crossing histogram in locals and changes the record only after everything
// has succeeded, so a failure leaves an earlier setup intact. It can therefore be called again on
// a record in use.
int adapt_vmeas_setup(sampadapt *s, tnode *settings) {
  if (!s) return 0;
  int64_t pam = int_setting(settings, "adapt_pam");
  if (pam > kSampadaptMaxPam) return 0;
  if (pam < 2) pam = 2;
  double delay = setting(settings, "adapt_meas_delay");
  // The delay in time goes first; the delay in bits is used when that is absent or not positive.
  if (!(delay > 0)) delay = setting(settings, "adapt_meas_delay_bits") * s->bit_time;
  if (!std::isfinite(delay) || delay < 0) delay = 0;
  const int64_t bits = int_setting(settings, "adapt_vmeas_det_bits");
  const int64_t vres = int_setting(settings, "adapt_vres");
  double resf = setting(settings, "adapt_eyeresf");
  if (!std::isfinite(resf)) resf = 0;
  obj_owned<eye_acc> eye(eye_new(s->bit_time, delay, s->sample_interval, bits, vres, resf));
  if (!eye || !eye_set_window_growth(eye.get(), 0) || !eye_set_probe_phase(eye.get(), 0.5))
    return 0;
  // The eye takes the level row over, whatever else fails.
  tlmx *levels = tlmx_new_fill(1, 1, static_cast<double>(pam));
  if (!levels || !eye_set_levels(eye.get(), levels)) return 0;
  const int64_t bins = eye_spb(eye.get());
  arr *xphase = arr_new(static_cast<int32_t>(bins), 1);
  if (!xphase) return 0;
  // The hooks keep a plain pointer to the record, so the eye must not be used after the record is
  // gone. The record owns the eye and releases it in `sampadapt_free`.
  eye_set_sample_hook(eye.get(), xphase_hook, s);
  eye_set_centre_hook(eye.get(), centre_hook, s);
  obj_release(s->eye);
  s->eye = eye.release();
  if (s->xphase_arr) arr_free(s->xphase_arr);
  s->xphase_arr = xphase;
  s->xphase_bins = bins;
  s->has_xphase_prev = 0;
  if (s->level_hist) arr_free(s->level_hist);
  if (s->level_scratch) arr_free(s->level_scratch);
  // The level histogram was sized for the old eye's window, so it is dropped and `centre_hook`
  // makes a new one.
  s->level_hist = s->level_scratch = nullptr;
  s->level_count = 0;
  s->pam = pam;
  s->meas_delay = delay;
  s->vmeas_bits = bits;
  s->eye_vres = vres;
  s->eyeresf = resf;
  return 1;
}

// Installed as the object's free hook, so it runs through `obj_release`. The eye goes before the
// arrays that its hooks write to. The trace is closed only if the record opened it.
void sampadapt_free(void *rec) {
  auto *s = static_cast<sampadapt *>(rec);
  if (!s) return;
  obj_release(s->eye);
  obj_release(s->early_late);
  obj_release(s->transition);
  obj_release(s->settings);
  if (s->level_hist) arr_free(s->level_hist);
  if (s->level_scratch) arr_free(s->level_scratch);
  if (s->xphase_arr) arr_free(s->xphase_arr);
  mem_free(s->nstate_hist);
  mem_free(s->vga_module);
  obj_release(s->vga_lookup);
  if (s->trace_owned) std::fclose(s->trace);
  mem_free(s);
}

// --- feeding ---

int sampadapt_update(sampadapt *s, double *samples, int64_t count, const double *clock_times,
                     char **text) {
  if (!s || !samples) return 0;
  if (asamp *a = cdr_kind(s)) return asamp_set_clock_times(a, samples, count, clock_times);
  // A locked record accepts the block and ignores it, which still counts as success.
  if (s->locked) return 1;
  s->decided_in_block = 0;
  if (s->step_kind != kSampStepEye) {
    publication_step(s, count);
    s->samples_seen = sat_add64(s->samples_seen, count);
    // The text lies inside the record: the caller must not free it, and the next decision
    // overwrites it.
    if (text) *text = s->has_text ? s->text : nullptr;
    return 1;
  }
  // Clocks go in before the samples of the same block. A negative time ends the list early, while
  // one that falls on index 0 is passed over.
  if (clock_times) {
    for (int64_t i = 0; i < count; ++i) {
      const int64_t index = sat_i64(clock_times[i] / s->sample_interval);
      if (index < 0) break;
      if (index > 0) eye_add_clock_external(s->eye, index);
    }
  }
  // The lock is tested for each sample, because a decision in the middle of a block can set it.
  for (int64_t i = 0; i < count && !s->locked; ++i) sample(s, samples[i]);
  if (text) *text = s->has_text ? s->text : nullptr;
  return 1;
}

// The same as `sampadapt_update` without the text, but with the clock times ahead of the samples
// in the argument order.
int sampadapt_update_block(sampadapt *s, const double *clock_times, int64_t count,
                           double *samples) {
  return sampadapt_update(s, samples, count, clock_times, nullptr);
}

// --- results ---

int sampadapt_result(sampadapt *s, int64_t *last_seen) {
  if (asamp *a = cdr_kind(s)) return asamp_dump_state(a, last_seen);
  return sampadapt_result_dvrf(s, last_seen, nullptr);
}

// Collecting has a side effect: a new decision starts the next cycle. The index comparison makes a
// decision count once per caller's cell, and a cell starting at 0 matches a record that has not
// decided. Without a cell every call counts as a collection. The published fields survive
// `next_cycle`, so they can be read after it. A vote of 1 with a slope of 3 returns 3.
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
  const int decision = s->early_late ? s->early_late_decision : s->pub_dvrf;
  return sat_i32(static_cast<double>(decision) * static_cast<double>(s->slope));
}

// Does not start a new cycle, unlike the dvrf result. A caller that wants both votes needs a
// separate cell for each, since the first call marks the index in its cell as seen.
int sampadapt_result_dvlh(sampadapt *s, int64_t *last_seen) {
  if (!s || cdr_kind(s)) return 0;
  if (last_seen) {
    if (*last_seen == s->decision_index) return 0;
    *last_seen = s->decision_index;
  }
  return sat_i32(static_cast<double>(s->pub_dvlh) * static_cast<double>(s->slope));
}

// Lets a caller look for a new decision without collecting it.
int64_t sampadapt_decision_index(sampadapt *s) {
  if (asamp *a = cdr_kind(s)) return asamp_last_decision_sample(a);
  return s ? s->decision_index : 0;
}

// --- bookkeeping ---

int sampadapt_set_sampler_id(sampadapt *s, int id) {
  // Negative identifiers are refused because -1 means "none" in the queries. History and best
  // margin are recorded under the identifier current at collection, so it should be set before the
  // block is fed.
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
  // The last entry of the ascending list is the best one. With an empty history `*metric` is left
  // untouched.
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
  // The count is cleared too, because `decision_count` is already past it and the next decision
  // would lock again at once.
  s->lock_count = 0;
  return 1;
}

int sampadapt_set_avg(sampadapt *s, int n) {
  if (!s || cdr_kind(s)) return 0;
  s->avg = n != 0;
  return 1;
}

// For the eye kind just the sign of the bias matters, as `step_dvrf` reads it.
int sampadapt_set_bias(sampadapt *s, int n) {
  if (!s || cdr_kind(s)) return 0;
  s->bias = n;
  return 1;
}

// --- metrics of this build ---

double adapt_snr_estimate(sampadapt *s, double *signal_out, double *noise_out) {
  // The outputs are zeroed first so that each early return leaves them defined. Rows count from
  // the mid level, so the signal is an amplitude relative to it. Row 40 with a width of 2 rows at
  // step 0.005 gives signal 0.2, noise 0.01 and a ratio of 400.
  if (signal_out) *signal_out = 0;
  if (noise_out) *noise_out = 0;
  if (!s || cdr_kind(s) || !s->level_hist) return 0;
  double width = 0;
  int32_t lower = 0;
  const int32_t p = level_finder(s, &width, &lower);
  if (p < 0) return 0;
  const double signal = static_cast<double>(p) * s->step;
  const double noise = std::isfinite(width) ? width * s->step : 0;
  if (signal_out) *signal_out = signal;
  if (noise_out) *noise_out = noise;
  return snr_ratio(signal * signal, noise * noise);
}

// Covers one quarter of the table and weights cells more heavily toward the middle. With 16 data
// columns `nc` is 7, so at p = 4 the first column weighs 1 and the last about 7^4 = 2401. Errors
// near the middle thus raise the weighted mean and lower the result. The small constant at the end
// keeps a mean of 0 from dividing by zero.
double adapt_ber_metric(tlmx *table, double xwt, double ywt, double p) {
  if (!table) return 0;
  const int64_t cols = tlmx_cols(table) - 1;  // without the axis column
  const int64_t rows = tlmx_row_count(table);
  if (cols < 4 || rows < 4) return 0;
  const int64_t nc = cols / 2 - 1, nr = rows / 2 - 1;
  double weighted = 0, total = 0;
  for (int64_t i = 0; i < nc; ++i) {
    const double wx = std::pow(1 / ((static_cast<double>(nc - i)) / nc + 1e-9), p);
    for (int64_t j = 0; j < nr; ++j) {
      const double ber = tlmx_at(table, j, static_cast<int32_t>(i + 1));
      if (!std::isfinite(ber)) continue;
      const double wy = std::pow(1 / ((static_cast<double>(nr - j)) / nr + 1e-9), p);
      weighted += wx * wy * ywt * xwt * ber;
      total += ber;
    }
  }
  if (total == 0 || !std::isfinite(total) || !std::isfinite(weighted)) return 0;
  return 1 / (weighted / total + 1e-9);
}

// The first table wins: installing the same one again succeeds, a different one is refused. Only
// the pointer is stored, so the table must outlive its use. The release store pairs with the
// acquire load in `sampadapt_get_links`, so a reader sees the table's contents complete.
int sampadapt_install_links(const sampadapt_links *links) {
  if (!links) return 0;
  std::lock_guard<std::mutex> hold(g_links_lock);
  const sampadapt_links *installed = g_links.load(std::memory_order_relaxed);
  if (!installed) {
    g_links.store(links, std::memory_order_release);
    return 1;
  }
  return installed == links ? 1 : 0;
}

const sampadapt_links *sampadapt_get_links() { return g_links.load(std::memory_order_acquire); }

// Unlike installing, this accepts NULL and replaces whatever is there. The old pointer is returned
// so that the caller can put it back.
const sampadapt_links *sampadapt_replace_links(const sampadapt_links *links) {
  std::lock_guard<std::mutex> hold(g_links_lock);
  return g_links.exchange(links, std::memory_order_acq_rel);
}

int sampadapt_dfe_vote(sampadapt *s, double a) {
  if (!s || cdr_kind(s) || !std::isfinite(a)) return 0;
  // The first value serves as the reference and yields no vote in either algorithm.
  if (!s->has_dfe_ref) {
    s->has_dfe_ref = 1;
    s->dfe_ref = a;
    return 0;
  }
  const double b = s->dfe_ref, d = s->dfe_dv;
  if (!s->dfe_algo2_off) {
    // The code-dependent algorithm: a target in whole dv steps lowered by the distance of the
    // current code from the range's minimum, with a band of hysteresis between the thresholds.
    fix_dfe_range(s);
    if (s->dfe_state == 0) s->dfe_state = 1;
    // With fall 0.25, rise 0.75, dv 0.125 and distance 0 the two targets are 2 and 6 steps and the
    // band is 4. In the up state a value of 0.5 is 4 steps, above target 2 by less than the band,
    // so there is no vote. A value of 0.875 is 7 steps, 5 above, so the state turns and the vote
    // is down. From then on the target is 6.
    const int64_t rs = sat_i64(std::trunc(s->dfe_fall / d));
    const int64_t ss = sat_i64(std::trunc(s->dfe_rise / d));
    const int64_t g = (s->dfe_state < 0 ? ss : rs) - code_distance(s);
    const int64_t h = sat_i64(std::trunc(a / d));
    const int64_t band = sat_abs64(rs - ss);
    const int64_t gap = sat_abs64(g - h);
    if (g < h) {
      if (s->dfe_state < 0 || gap >= band) {
        s->dfe_state = -1;
        return -1;
      }
      return 0;
    }
    // Reached when the value is at or below the target, so equality counts as a reason to go up.
    // Against a down state the gap has to reach the band first.
    if (s->dfe_state > 0 || gap >= band) {
      s->dfe_state = 1;
      return 1;
    }
    return 0;
  }
  int vote = 0;
  // With a slope the vote grows with the change: a rise from 0.25 to 0.5 at a slope of 0.125 votes
  // 2. A slope larger than the change truncates to 0.
  if (a > b && a >= s->dfe_rise && b >= s->dfe_rise && a - b > d)
    vote = s->dfe_slope > 0 ? sat_i32(std::trunc((a - b) / s->dfe_slope)) : 1;
  else if (a < b && a <= s->dfe_fall && b <= s->dfe_fall && b - a > d)
    vote = s->dfe_slope > 0 ? -sat_i32(std::trunc((b - a) / s->dfe_slope)) : -1;
  // Both thresholds move together by |vote| x dv in the direction of the change, which keeps their
  // distance. This uses the vote before inversion and has no effect when the vote is 0.
  if (s->dfe_dyn) {
    const double move = std::abs(vote) * d;
    s->dfe_rise += a >= b ? move : -move;
    s->dfe_fall += a >= b ? move : -move;
  }
  if (s->dfe_inv || s->reverse) vote = -vote;
  // With accumulation on, a change smaller than dv leaves the reference alone, so that slow drifts
  // add up until they count.
  if (!(s->dfe_dv_accum && std::fabs(a - b) < d)) s->dfe_ref = a;
  return vote;
}

int sampadapt_snapshot_take(const sampadapt *s, sampadapt_snapshot *out) {
  // The kind must be the eye kind exactly, since the fields copied below exist in that layout
  // alone. The record itself is not changed, so taking a snapshot does not collect a decision.
  if (!s || !out || obj_kind(s) != kSampadaptKindEye) return 0;
  out->step_kind = s->step_kind;
  out->window_count = s->window_count;
  out->probe_count = s->probe_count;
  out->probes_seen = s->probes_seen;
  out->samples_seen = s->samples_seen;
  out->accumulator = s->accumulator;
  out->threshold_acc = s->threshold_acc;
  out->voter_total = s->voter_total;
  out->decisions_made = s->decision_count;
  out->decision_id = s->decision_index;
  out->stopped = s->locked;
  out->metric = s->metric;
  out->metric_at_stop = s->locked_metric;
  out->signal_level = s->signal_level;
  out->level_count = s->level_count;
  out->decision_size = s->decision_size;
  out->voter_window = s->voter_window;
  out->samples_per_ui = s->samples_per_ui;
  return 1;
}

// --- helpers of the metrics ---

double quantise_step(double a, double step) { return std::trunc(a / step) * step; }

double contour_eye_width(tlmx *contour) {
  // A row is open where column 1 lies above column 4. The width is the distance in column 0
  // between the first and the last open row, so closed rows in between do not shorten it and a
  // single open row gives 0. A negative height at the middle counts as a closed eye.
  if (!contour || eye_height_mid(contour) < 0) return 0;
  int64_t first = -1, last = -1;
  for (int64_t r = 0; r < tlmx_row_count(contour); ++r) {
    if (!(tlmx_at(contour, r, 1) > tlmx_at(contour, r, 4))) continue;
    if (first < 0) first = r;
    last = r;
  }
  return first < 0 ? 0 : tlmx_at(contour, last, 0) - tlmx_at(contour, first, 0);
}
