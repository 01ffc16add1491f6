#include "dfecdr/dfe_step.h"

#include <algorithm>
#include <cmath>

#include "dfecdr/arr.h"
#include "dfecdr/arr_stats.h"
#include "dfecdr/cdr_loop.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/dfe_adapt.h"
#include "dfecdr/dfe_files.h"
#include "dfecdr/ptree.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

// The work done once per UI lives out of line so that the per-phase-step path stays small.
#define DFECDR_COLD __attribute__((noinline))

// Rows of the decision, edge and sample rings: enough for every voter's sub-votes, the pre-cursor
// span and every tap.
int32_t ring_rows(dfe_state *dfe) {
  int32_t rows = sat_add32(dfe_votercnt_max(dfe), dfe->precursor_span);
  rows = sat_add32(rows, dfe->ndfe);
  return sat_add32(rows, 10);
}

arr *ring(dfe_state *dfe, arr **slot, int32_t cols) {
  if (*slot == nullptr) *slot = arr_new(ring_rows(dfe), cols);
  return *slot;
}

// At the first tick: the levels from the CDR's measured range (widened to rxlev) and the initial
// taps. A range that gives no positive half swing (a constant input) leaves the levels unlearned
// until a later tick.
DFECDR_COLD bool learn_levels(dfe_state *dfe) {
  double lo = 0.0, hi = 0.0;
  if (!cdr_get_range(dfe->cdr, &lo, &hi)) return false;
  const double m = (lo + hi) / 2;
  if (dfe->rxlev > 0 && lo > m - dfe->rxlev && hi < m + dfe->rxlev) {
    lo = m - dfe->rxlev;
    hi = m + dfe->rxlev;
  }
  const double h = m - lo;
  if (!(h > 0) || !std::isfinite(h)) return false;
  if (!dfe_alloc_taps(dfe)) return false;
  dfe->mid_value = m;
  dfe->mid = &dfe->mid_value;
  dfe->min = lo;
  dfe->max = hi;
  dfe->half = h;
  dfe->range = hi - lo;
  dfe_init_taps(dfe);
  if (dfe->form == DFECDR_LIBRARY) dfe_normalise_tapsdv(dfe);
  return true;
}

// Levels follow a tick sample beyond them; the taps keep their value in volts.
DFECDR_COLD void follow_level(dfe_state *dfe, double x) {
  double h;
  if (x > dfe->max) h = (x - *dfe->mid) * dfe->autolev_fact;
  else if (x < dfe->min) h = (*dfe->mid - x) * dfe->autolev_fact;
  else return;
  if (!(h > 0) || !std::isfinite(h)) return;  // a half swing must stay positive
  dfe_rescale_taps(dfe, dfe->half, h);
  dfe->min = *dfe->mid - h;
  dfe->max = *dfe->mid + h;
  dfe->half = h;
}

// What every tick does first in both forms: note the tick, learn the levels (false while they
// cannot be learned yet) or let them follow the signal, and count the UI.
bool begin_tick(dfe_state *dfe, int64_t index, double x) {
  dfe->tick = index;
  if (dfe->mid == nullptr) {
    if (!learn_levels(dfe)) return false;
  } else if (dfe->autolev) {
    follow_level(dfe, x);
  }
  dfe->ui_count += 1;  // one per UI: a 64-bit count does not overflow
  return true;
}

// The tap update of a tick is kept only when every tap, and the feedback they can give in volts,
// stay finite: a parameter that drives the adaptation beyond the doubles must never reach the
// output. Otherwise the taps before the update are restored.
void keep_finite_taps(dfe_state *dfe) {
  if (dfe->taps == nullptr || dfe->taps_prev == nullptr) return;
  const double scale = dfe_tap_scale(dfe);
  double magnitude = 0.0;
  for (int32_t i = 0; i < dfe->ndfe; ++i) magnitude += std::fabs(dfe->taps[i]);
  if (std::isfinite(magnitude * scale)) return;
  std::copy(dfe->taps_prev, dfe->taps_prev + dfe->ndfe, dfe->taps);
}

void save_taps(dfe_state *dfe) {
  if (dfe->taps != nullptr && dfe->taps_prev != nullptr) std::copy(dfe->taps, dfe->taps + dfe->ndfe, dfe->taps_prev);
}

DFECDR_COLD bool tick_library(dfe_state *dfe, int64_t index, double x) {
  if (!begin_tick(dfe, index, x)) return false;
  if (dfe->freeze <= 0 || dfe->ui_count < dfe->freeze) {
    save_taps(dfe);
    dfe_vote_data(dfe);
    dfe_vote_edge(dfe);
    dfe_vote_precursor(dfe);
    dfe_lms_centre(dfe);
    dfe_lms_edge(dfe);
    keep_finite_taps(dfe);
  }
  dfe_store_sample(dfe, dfe->centre_sample);
  return true;
}

DFECDR_COLD bool tick_drelan2(dfe_state *dfe, int64_t index, double x) {
  if (!begin_tick(dfe, index, x)) return false;
  save_taps(dfe);
  dfe_adapt_drelan2(dfe, x);
  keep_finite_taps(dfe);
  // Weights and decisions change only here: the feedback is fixed until the next tick.
  double sum = 0.0;
  for (int32_t i = 0; i < dfe->ndfe; ++i) sum += dfe->taps[i] * dfe->dec_line[i];
  dfe->feedback = sum;
  return true;
}

double step_phase_library(dfe_state *dfe, int64_t index, double x, int64_t tick) {
  if (dfe->dfe_cdr_only) return x;
  if (dfe->usextclk == 2) {
    if (dfe_ext_tick(dfe, index) != 0 && dfe->ext_tick > 0) tick = dfe->ext_tick;
  } else if (dfe->feedback_cdr) {
    tick = dfe->usextclk != 0 ? cdr_next_tick_ext(dfe->cdr) : cdr_next_tick(dfe->cdr);
  }
  if (tick > 0 && index == tick && !tick_library(dfe, index, x)) return x;
  if (dfe->mid == nullptr) return x;

  const int64_t d = index - dfe->tick;
  double e = (x - *dfe->mid) / dfe->half;
  if (!dfe->dfe_off) {
    dfe_tap_delay_update(dfe, d);
    e = dfe_feedback_sum(dfe, e);
  }
  const bool centre = d == dfe->centre_offset;
  if (centre) dfe->centre_sample = e;
  if (d == 0 && ring(dfe, &dfe->edges, 1) != nullptr) {
    arr_push(dfe->edges, 0, 0, e);
    dfe->edge_sample = e;
  }
  if (centre && dfe->use_predfe_b0) dfe_b0_learn(dfe, x);
  const double y = e * dfe->half + *dfe->mid;
  if (centre) {
    dfe->centre_value = y;
    if (!dfe->use_predfe_b0) dfe_b0_learn(dfe, y);
    const double g = dfe_decide(dfe);
    if (ring(dfe, &dfe->decisions, 1) != nullptr) arr_push(dfe->decisions, 0, 0, g);
    dfe->pattern = ((dfe->pattern << 1) | (g > 0 ? 1u : 0u)) & dfe->pattern_mask;
  }
  dfe->last_output = y;
  dfe->last_normalised = e;
  return y;
}

inline __attribute__((always_inline)) double step_phase_drelan2(dfe_state *dfe, int64_t index, double x,
                                                                int64_t tick) {
  if (tick != 0 && index == tick && !tick_drelan2(dfe, index, x)) return x;
  if (dfe->mid == nullptr) return x;
  double e = (x - *dfe->mid) / dfe->half;
  if (!dfe->dfe_off) e += dfe->feedback;
  if (index - dfe->tick == dfe->centre_offset) dfe->centre_sample = e;
  const double y = *dfe->mid + dfe->half * e;
  dfe->last_output = y;
  dfe->last_normalised = e;
  return y;
}

inline double step_phase(dfe_state *dfe, int64_t index, double x, int64_t tick) {
  dfe->step_count += 1;  // a 64-bit count of phase steps does not overflow in any run
  if (dfe->form == DFECDR_DRELAN2) return step_phase_drelan2(dfe, index, x, tick);
  return step_phase_library(dfe, index, x, tick);
}

double newest_decision(dfe_state *dfe) {
  if (dfe->form == DFECDR_DRELAN2) return dfe->dec_line != nullptr ? dfe->dec_line[0] : 0.0;
  return arr_get(dfe->decisions, 0, 0);
}

// The decision state handed out with the equalised value y.
double decision_state(dfe_state *dfe, double y) {
  if (!dfe->slicerout) return newest_decision(dfe) * dfe->dstate_scale;
  if (dfe->form == DFECDR_DRELAN2) {
    // Before the levels are learned there is no half swing to divide by: the state is low.
    const bool high = dfe->mid != nullptr && dfe->half > 0 && (y - *dfe->mid) / dfe->half > 0;
    return high ? dfe->dstate_scale : -dfe->dstate_scale;
  }
  double level = 0.0;
  return dfe_slice(dfe, y, &level, nullptr) ? level * dfe->dstate_scale : 0.0;
}

// Phase steps taken from the CDR at a time.
constexpr int32_t kBatch = 16;

// After the DFE's phase step with the CDR's tick: the clock output and, at the first tick of the
// input sample, the trace line.
inline void after_step(dfe_state *dfe, int64_t tick, double *clock_out, bool *traced) {
  if (tick == 0 || clock_out == nullptr) return;
  const double t = static_cast<double>(dfe->ext_tick > 0 ? dfe->ext_tick : tick) * dfe->phase_step;
  if (!dfe->donotoutputclk) *clock_out = t;
  if (!*traced) {
    *traced = true;
    dfe_trace_taps(dfe, t);
  }
}

}  // namespace

double dfe_step_sample(dfe_state *dfe, double x, double *clock_out, int32_t *early_out,
                       int32_t *late_out, int32_t *decision_out, double *state_out) {
  if (dfe == nullptr) return 0.0;
  cdr_state *cdr = dfe->cdr;
  cdr_push_sample(cdr, x);
  bool traced = false;
  double y = dfe->last_output;
  if (dfe->form == DFECDR_LIBRARY && dfe_feedback_cdr_active(dfe)) {
    // The CDR sees the equalised value: the DFE steps first, one phase step at a time.
    double v = 0.0;
    for (int64_t index = cdr_next_phase(cdr, &v); index >= 0; index = cdr_next_phase(cdr, &v)) {
      y = step_phase(dfe, index, v, 0);
      after_step(dfe, cdr_step_tick(cdr, index, y, early_out, late_out, nullptr), clock_out, &traced);
    }
  } else {
    // The CDR works on the raw values and nothing of the DFE feeds back into it: its steps for
    // the sample can run first, each DFE step following with the CDR's tick at that step.
    int64_t index[kBatch], tick[kBatch];
    double value[kBatch];
    const bool drelan2 = dfe->form == DFECDR_DRELAN2;
    int32_t n;
    do {
      n = cdr_step_batch(cdr, kBatch, index, value, tick, early_out, late_out);
      for (int32_t i = 0; i < n; ++i) {
        dfe->step_count += 1;
        y = drelan2 ? step_phase_drelan2(dfe, index[i], value[i], tick[i])
                    : step_phase_library(dfe, index[i], value[i], tick[i]);
        after_step(dfe, tick[i], clock_out, &traced);
      }
    } while (n == kBatch);  // a short batch took every step there was
  }
  // The previous output also while values pass unchanged (before the levels, or CDR only).
  dfe->last_output = y;
  if (decision_out != nullptr) *decision_out = sat_i32(newest_decision(dfe));
  if (state_out != nullptr) *state_out = decision_state(dfe, y);
  return y;
}

double dfe_step_phase(dfe_state *dfe, int64_t index, double x, int64_t tick) {
  if (dfe == nullptr) return x;
  return step_phase(dfe, index, x, tick);
}

void dfe_set_external_clock(dfe_state *dfe, const double *times, int64_t count) {
  if (dfe == nullptr || times == nullptr || count <= 0 || dfe->usextclk == 0) return;
  if (dfe->usextclk != 2) {
    cdr_set_clock_times(dfe->cdr, times, count);
    return;
  }
  if (!(times[0] > 0)) return;
  if (dfe->ext_ticks == nullptr && (dfe->ext_ticks = ptree_new()) == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0 && !(times[i] > 0)) break;
    int64_t t = round_to_step(times[i], dfe->phase_step);
    if (t == dfe->step_count) t = sat_add64(t, 1);  // the current step has already gone by
    if (!ptree_append_int(dfe->ext_ticks, t)) break;
  }
}

int dfe_ext_tick(dfe_state *dfe, int64_t index) {
  if (dfe == nullptr || dfe->mid == nullptr || dfe->ext_ticks == nullptr) return 0;
  ptree_node *prev = nullptr;
  for (ptree_node *node = ptree_first_child(dfe->ext_ticks); node != nullptr; prev = node, node = ptree_next(node)) {
    const int64_t t = ptree_int(node);
    if (t > index) break;
    if (t == index) {
      dfe->ext_tick = t;
      if (prev != nullptr) ptree_remove_before(dfe->ext_ticks, prev);
      break;
    }
  }
  return dfe->ext_tick >= 1 ? 1 : -1;
}

int dfe_feedback_cdr_active(const dfe_state *dfe) {
  return dfe != nullptr && dfe->feedback_cdr && dfe->usextclk != 2 ? 1 : 0;
}

int dfe_slice(dfe_state *dfe, double v, double *level_out, int32_t *index_out) {
  if (index_out != nullptr) *index_out = -1;
  if (dfe == nullptr || dfe->mid == nullptr || !dfe->b0_learned || !(dfe->b0 > 0)) return 0;
  double a = (v - *dfe->mid) / dfe->b0;
  if (a > 1) a = 1;
  if (!(a >= -1)) a = -1;  // a value that is not a number slices as the lowest level
  const int32_t top = dfe->pam - 1;
  int32_t best = top;
  double best_level = 1.0;
  for (int32_t k = top - 1; k >= 0; --k) {
    const double level = k * 2.0 / top - 1;
    if (std::fabs(level - a) < std::fabs(best_level - a)) {
      best = k;
      best_level = level;
    }
  }
  if (level_out != nullptr) *level_out = best_level;
  if (index_out != nullptr) *index_out = best;
  return 1;
}

double dfe_decide(dfe_state *dfe) {
  if (dfe == nullptr) return 0.0;
  if (!dfe->use_b0_state) {
    if (dfe->dfe_sens > 0 && dfe->dfe_sens / dfe->half > std::fabs(dfe->centre_sample)) return 0.0;
    return dfe->centre_sample >= 0 ? 1.0 : -1.0;
  }
  double level = 0.0;
  if (!dfe_slice(dfe, dfe->centre_value, &level, nullptr)) return 0.0;
  if (dfe->dfe_sens > 0) {
    double up = 0.0, down = 0.0;
    dfe_slice(dfe, dfe->centre_value + dfe->dfe_sens, &up, nullptr);
    dfe_slice(dfe, dfe->centre_value - dfe->dfe_sens, &down, nullptr);
    if (up != down) return 0.0;
  }
  return level;
}

double dfe_centre_error(dfe_state *dfe, double *target_out, int use_b0) {
  if (dfe == nullptr) return 0.0;
  double magnitude = 1.0;
  if (dfe->dvtarget > 0) {
    magnitude = dfe->dvtarget / dfe->half;
  } else if (dfe->b0_learned && (dfe->use_b0_error || use_b0)) {
    double level = 0.0;
    dfe_slice(dfe, dfe->centre_value, &level, nullptr);
    magnitude = dfe->b0_overshoot_ignore && std::fabs(level) == 1 ? 1.0 : std::fabs(level * dfe->b0 / dfe->half);
  }
  const double target = dfe->centre_sample < 0 ? -magnitude : magnitude;
  if (target_out != nullptr) *target_out = target;
  return dfe->centre_sample - target;
}

namespace {

bool pattern_enabled(const dfe_state *dfe) {
  return dfe->pattern == dfe->pattern_pair[0] || dfe->pattern == dfe->pattern_pair[1];
}

double edge_error_at(dfe_state *dfe, int32_t j, double n, double o) {
  return arr_get(dfe->edges, j, 0) * dfe->half / dfe->b0 - (n + o) / 2;
}

}  // namespace

double dfe_edge_error(dfe_state *dfe, int32_t j) {
  if (dfe == nullptr || !dfe->b0_learned || !(dfe->b0 > 0) || j < 0) return 0.0;
  if (dfe->edges == nullptr || dfe->decisions == nullptr) return 0.0;
  if (dfe->pattern_mask != 0 && !pattern_enabled(dfe)) return 0.0;
  const double n = arr_get(dfe->decisions, j, 0);
  const double o = arr_get(dfe->decisions, j + 1, 0);
  return n == o ? 0.0 : edge_error_at(dfe, j, n, o);
}

double dfe_edge_error_latest(dfe_state *dfe) {
  if (dfe == nullptr || !dfe->b0_learned || !(dfe->b0 > 0)) return 0.0;
  const double n = arr_get(dfe->decisions, 0, 0);
  const double o = arr_get(dfe->decisions, 1, 0);
  const bool enabled = dfe->pattern_mask != 0 ? pattern_enabled(dfe) : n != o;
  return enabled ? edge_error_at(dfe, 0, n, o) : 0.0;
}

int dfe_b0_add(dfe_state *dfe, double v) {
  if (dfe == nullptr || dfe->mid == nullptr) return 0;
  int32_t bin = 0;
  if (!util_hist_bin(v - *dfe->mid, dfe->b0_dvres, &bin)) return 0;
  if (dfe->b0_hist == nullptr && (dfe->b0_hist = arr_new(1, 1)) == nullptr) return 0;
  return arr_add(dfe->b0_hist, bin, 0, 1.0);
}

void dfe_b0_learn(dfe_state *dfe, double v) {
  if (dfe == nullptr || (dfe->b0 > 0 && !dfe->b0_dynamic)) return;
  if (dfe->ui_count < int64_t{dfe->levdet_bits} * dfe->b0_pass) {
    dfe_b0_add(dfe, v);
    return;
  }
  if (arr_rows(dfe->b0_hist) <= 0) return;
  const int32_t row = arr_span_stats(dfe->b0_hist, dfe->pam, 1, dfe->b0_dist_med, nullptr, nullptr);
  const double b0 = row * dfe->b0_dvres;
  if (b0 > 0) {  // a level at or below mid counts as not learned
    dfe->b0 = b0;
    dfe->b0_learned = 1;
  }
  if (!dfe->b0_dynamic) return;
  arr_free(dfe->b0_hist_prev);
  dfe->b0_hist_prev = dfe->b0_hist;
  dfe->b0_hist = nullptr;
  dfe->b0_pass += 1;
}

int dfe_store_sample(dfe_state *dfe, double centre) {
  if (dfe == nullptr || ring(dfe, &dfe->samples, 3) == nullptr) return 0;
  if (!arr_push(dfe->samples, 0, 0, centre)) return 0;
  double target = 0.0;
  dfe_centre_error(dfe, &target, dfe->use_b0_error_sample);
  arr_set(dfe->samples, 0, 1, target);
  return 1;
}

void dfe_tap_delay_update(dfe_state *dfe, int64_t d) {
  if (dfe == nullptr || dfe->taps == nullptr) return;
  if (dfe->tap_delay == nullptr && (dfe->tap_delay = arr_new(dfe->ndfe, 2)) == nullptr) return;
  const int32_t rows = std::min(arr_rows(dfe->tap_delay), dfe->ndfe);
  const auto *step = static_cast<const double *>(arr_column(dfe->tap_delay, 0));
  auto *contribution = static_cast<double *>(arr_column(dfe->tap_delay, 1));
  if (rows <= 0 || step == nullptr || contribution == nullptr || arr_row_lo(dfe->tap_delay) != 0) return;
  const int32_t shift = dfe->tapdelay_algo2 && d > dfe->centre_offset ? 1 : 0;
  const auto at = static_cast<double>(d);  // the update steps are whole numbers of phase steps
  for (int32_t i = 0; i < rows; ++i)
    if (step[i] == at) contribution[i] = arr_get(dfe->decisions, i + shift, 0) * dfe->taps[i];
}

double dfe_feedback_sum(dfe_state *dfe, double e) {
  if (dfe == nullptr || dfe->tap_delay == nullptr) return e;
  const auto *contribution = static_cast<const double *>(arr_column(dfe->tap_delay, 1));
  if (contribution == nullptr) return e;
  const int32_t rows = arr_rows(dfe->tap_delay);
  for (int32_t i = 0; i < rows; ++i)
    if (dfe->invalid_taps < 0 || i < dfe->invalid_taps) e += contribution[i];
  return e;
}

void dfe_init_taps(dfe_state *dfe) {
  if (dfe == nullptr || dfe->dfein == nullptr || dfe->taps == nullptr) return;
  const double scale = dfe_tap_scale(dfe);
  // A later parse may have changed the tap count: taps beyond the initial values start at 0.
  const int32_t n = std::min(dfe->ndfe, dfe->dfein_count);
  for (int32_t i = 0; i < n; ++i) dfe->taps[i] = dfe_limit_tap(dfe, dfe->dfein[i] / scale, i);
}

void dfe_normalise_tapsdv(dfe_state *dfe) {
  if (dfe == nullptr) return;
  if (!dfe->tapsdv_normalized && dfe->tapsdv != nullptr) {
    const double swing = dfe_full_swing(dfe);
    for (int32_t i = 0; i < arr_rows(dfe->tapsdv); ++i) arr_set(dfe->tapsdv, i, 0, arr_get(dfe->tapsdv, i, 0) / swing);
  }
  dfe->tapsdv_normalized = 1;
}

void dfe_rescale_taps(dfe_state *dfe, double old_half, double new_half) {
  if (dfe == nullptr || !(new_half > 0)) return;
  const double factor = old_half / new_half;
  if (dfe->taps != nullptr)
    for (int32_t i = 0; i < dfe->ndfe; ++i) dfe->taps[i] *= factor;
  if (dfe->tapsdv == nullptr) return;
  // The fixed steps keep their size in volts, as the taps do.
  for (int32_t i = 0; i < arr_rows(dfe->tapsdv); ++i) arr_set(dfe->tapsdv, i, 0, arr_get(dfe->tapsdv, i, 0) * factor);
  dfe->tapsdv_normalized = 1;
}

double dfe_full_swing(const dfe_state *dfe) { return dfe != nullptr ? 2 * dfe->half : 0.0; }

double dfe_tap_scale(const dfe_state *dfe) {
  if (dfe == nullptr) return 0.0;
  return dfe->form == DFECDR_DRELAN2 ? dfe->range : 2 * dfe->half;
}

int dfe_get_captures(dfe_state *dfe, arr **data_out, arr **edge_out, arr **precursor_out) {
  if (dfe == nullptr) return 0;
  if (data_out != nullptr) *data_out = dfe->data_capture;
  if (edge_out != nullptr) *edge_out = dfe->edge_capture;
  if (precursor_out != nullptr) *precursor_out = dfe->precursor_capture;
  return 1;
}

arr *dfe_taps_volts(dfe_state *dfe) {
  if (dfe == nullptr) return nullptr;
  arr *volts = arr_new(dfe->ndfe, 1);
  if (volts == nullptr || dfe->taps == nullptr) return volts;
  const double scale = dfe_tap_scale(dfe);
  for (int32_t i = 0; i < dfe->ndfe; ++i) arr_set(volts, i, 0, dfe->taps[i] * scale);
  return volts;
}

arr *dfe_levels_table(dfe_state *dfe) {
  if (dfe == nullptr || dfe->samples == nullptr) return nullptr;
  arr *table = arr_new(4, 3);
  if (table == nullptr) return nullptr;
  const double sample = arr_get(dfe->samples, 0, 0);
  const double edge = arr_get(dfe->edges, 1, 0);
  arr_set(table, 0, 0, sample * dfe->half);
  arr_set(table, 0, 1, arr_get(dfe->samples, 0, 1) * dfe->half);
  arr_set(table, 1, 0, edge * dfe->half);
  if (dfe->mid != nullptr) {
    int32_t index = -1;
    dfe_slice(dfe, *dfe->mid + sample * dfe->half, nullptr, &index);
    arr_set(table, 0, 2, index);
    dfe_slice(dfe, *dfe->mid + edge * dfe->half, nullptr, &index);
    arr_set(table, 1, 2, index);
    arr_set(table, 2, 0, *dfe->mid);
    arr_set(table, 2, 1, 1);
  }
  arr_set(table, 3, 0, dfe->b0);
  arr_set(table, 3, 1, dfe->b0_learned);
  arr_set(table, 3, 2, dfe->b0_dynamic);
  return table;
}

int32_t dfe_3state_result(dfe_state *dfe, int64_t *seen) {
  return dfe != nullptr ? cdr_3state_result(dfe->cdr, seen) : 0;
}
