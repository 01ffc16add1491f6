#include "dfecdr/dfe_step.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// The contributions of rows i .. rows - 1 whose update step is d are renewed from the decisions
// and the taps.
void renew_contributions(dfe_state *dfe, const double *step, double *contribution, int32_t rows, int32_t i,
                         int64_t d) {
  const auto at = static_cast<double>(d);  // the update steps are whole numbers of phase steps
  const int32_t shift = dfe->tapdelay_algo2 && d > dfe->centre_offset ? 1 : 0;
  arr_col_view decisions = arr_view(dfe->decisions, 0, rows + shift);
  if (decisions.n > 0 && decisions.lo == 0) {
    // The ring holds rows 0 .. rows + shift - 1 (arr_view): row r lies at r - rot, one turn.
    const int64_t at0 = decisions.rot == 0 ? 0 : decisions.n - decisions.rot;
    for (; i < rows; ++i) {
      if (step[i] != at) continue;
      int64_t offset = at0 + i + shift;
      if (offset >= decisions.n) offset -= decisions.n;
      contribution[i] = decisions.base[offset] * dfe->taps[i];
    }
    return;
  }
  for (; i < rows; ++i)
    if (step[i] == at) contribution[i] = arr_view_get(decisions, i + shift) * dfe->taps[i];
}

// The contributions of the taps whose update step is d steps after the tick are renewed.
void tap_delay_update(dfe_state *dfe, int64_t d) {
  if (dfe->taps == nullptr) return;
  if (dfe->tap_delay == nullptr && (dfe->tap_delay = arr_new(dfe->ndfe, 2)) == nullptr) return;
  const int32_t rows = std::min(arr_rows(dfe->tap_delay), dfe->ndfe);
  const auto *step = static_cast<const double *>(arr_column(dfe->tap_delay, 0));
  if (rows <= 0 || step == nullptr || arr_row_lo(dfe->tap_delay) != 0) return;
  const auto at = static_cast<double>(d);
  int32_t i = 0;
  while (i < rows && step[i] != at) ++i;
  if (i == rows) return;
  auto *contribution = static_cast<double *>(arr_column(dfe->tap_delay, 1));
  if (contribution == nullptr) return;
  renew_contributions(dfe, step, contribution, rows, i, d);
}

// Every applied feedback contribution added to a normalised value, tap by tap.
inline double feedback_sum(dfe_state *dfe, double e) {
  if (dfe->tap_delay == nullptr) return e;
  const auto *contribution = static_cast<const double *>(arr_column(dfe->tap_delay, 1));
  if (contribution == nullptr) return e;
  const int32_t rows = arr_rows(dfe->tap_delay);
  for (int32_t i = 0; i < rows; ++i)
    if (dfe->invalid_taps < 0 || i < dfe->invalid_taps) e += contribution[i];
  return e;
}

// What a quiet phase step adds to its normalised value: the feedback terms, in order (none with
// dfe_off). In the drelan2 form the one sum of weight times decision, in the library form every
// applied contribution of tap_delay.
struct FeedbackTerms {
  const double *terms = nullptr;
  int32_t count = 0;
};

FeedbackTerms feedback_terms(dfe_state *dfe) {
  FeedbackTerms t;
  if (dfe->dfe_off) return t;
  if (dfe->form == DFECDR_DRELAN2) {
    t.terms = &dfe->feedback;
    t.count = 1;
  } else if (dfe->tap_delay != nullptr) {
    t.terms = static_cast<const double *>(arr_column(dfe->tap_delay, 1));
    const int32_t rows = arr_rows(dfe->tap_delay);
    t.count = dfe->invalid_taps < 0 ? rows : std::min(rows, dfe->invalid_taps);
    if (t.terms == nullptr || t.count < 0) t.count = 0;
  }
  return t;
}

// The library form's feedback set-up as the phase steps of one call look it up at every event,
// taken from tap_delay once: the feedback terms (feedback_sum adds them in this order) and the
// distinct update steps of the taps, ascending. It holds while tap_delay and the taps are the
// ones it was taken from and ndfe, invalid_taps, dfe_off and the update steps stay: within one
// call of the steps, which changes none of them but creates the taps and tap_delay.
constexpr int32_t kPlanSteps = 8;  // more distinct update steps: the plan is not used

struct DelayPlan {
  const arr *delay = nullptr;    // tap_delay it was taken from
  const double *taps = nullptr;  // the taps then
  bool taken = false;
  bool usable = false;           // taps and tap_delay exist and the update steps are few
  FeedbackTerms fb;
  // tap_delay_update's rows, when its columns are in place (nsteps > 0).
  const double *step = nullptr;
  double *contribution = nullptr;
  int32_t rows = 0;
  int32_t nsteps = 0;            // 0 when tap_delay_update never renews a contribution
  double steps[kPlanSteps];
};

// The plan for the record as it is now, taken again when tap_delay or the taps have changed.
inline const DelayPlan &delay_plan(dfe_state *dfe, DelayPlan &plan) {
  if (plan.taken && plan.delay == dfe->tap_delay && plan.taps == dfe->taps) return plan;
  plan = DelayPlan{};
  plan.taken = true;
  plan.delay = dfe->tap_delay;
  plan.taps = dfe->taps;
  if (dfe->tap_delay == nullptr || dfe->taps == nullptr) return plan;
  plan.fb = feedback_terms(dfe);
  // tap_delay_update's view of the update steps: none renews unless its columns are in place.
  const int32_t rows = std::min(arr_rows(dfe->tap_delay), dfe->ndfe);
  const auto *step = static_cast<const double *>(arr_column(dfe->tap_delay, 0));
  auto *contribution = static_cast<double *>(arr_column(dfe->tap_delay, 1));
  if (rows > 0 && step != nullptr && arr_row_lo(dfe->tap_delay) == 0 && contribution != nullptr) {
    plan.step = step;
    plan.contribution = contribution;
    plan.rows = rows;
    for (int32_t i = 0; i < rows; ++i) {
      const double at = step[i];
      if (!std::isfinite(at)) return plan;
      int32_t k = 0;
      while (k < plan.nsteps && plan.steps[k] < at) ++k;
      if (k < plan.nsteps && plan.steps[k] == at) continue;
      if (plan.nsteps == kPlanSteps) return plan;
      std::copy_backward(plan.steps + k, plan.steps + plan.nsteps, plan.steps + plan.nsteps + 1);
      plan.steps[k] = at;
      ++plan.nsteps;
    }
  }
  plan.usable = true;
  return plan;
}

// Whether some tap's contribution is renewed d steps after the tick.
inline bool plan_renews(const DelayPlan &plan, int64_t d) {
  const auto at = static_cast<double>(d);
  for (int32_t k = 0; k < plan.nsteps; ++k)
    if (plan.steps[k] == at) return true;
  return false;
}

inline double add_terms(double e, const FeedbackTerms &fb) {
  for (const double *c = fb.terms, *stop = c + fb.count; c != stop; ++c) e += *c;
  return e;
}

// The feedback of a phase step d steps after the tick: the contributions due there renewed, all
// of them added to e (tap_delay_update, then feedback_sum), by the plan when it is usable.
inline double step_feedback(dfe_state *dfe, int64_t d, double e, DelayPlan *plan) {
  if (plan != nullptr) {
    const DelayPlan &p = delay_plan(dfe, *plan);
    if (p.usable) {
      if (plan_renews(p, d)) renew_contributions(dfe, p.step, p.contribution, p.rows, 0, d);
      return add_terms(e, p.fb);
    }
  }
  tap_delay_update(dfe, d);
  return feedback_sum(dfe, e);
}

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
    if (!dfe_adapt_library(dfe)) {
      dfe_vote_data(dfe);
      dfe_vote_edge(dfe);
      dfe_vote_precursor(dfe);
      dfe_lms_centre(dfe);
      dfe_lms_edge(dfe);
    }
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

double step_phase_library(dfe_state *dfe, int64_t index, double x, int64_t tick, DelayPlan *plan = nullptr) {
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
  if (!dfe->dfe_off) e = step_feedback(dfe, d, e, plan);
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

// After the DFE's phase step with the CDR's tick: the clock output and, at the first tick of the
// input sample, the trace line.
inline void after_step(dfe_state *dfe, int64_t tick, double *clock_out, bool *traced) {
  if (tick == 0 || clock_out == nullptr) return;
  const double t = static_cast<double>(dfe->ext_tick > 0 ? dfe->ext_tick : tick) * dfe->phase_step;
  if (!dfe->donotoutputclk) *clock_out = t;
  if (!*traced) {
    *traced = true;
    // Without a tap trace or an error trace (library form) there is nothing to write.
    if (dfe->coeffout != nullptr || (dfe->form != DFECDR_DRELAN2 && dfe->dfe_errorout != nullptr)) dfe_trace_taps(dfe, t);
  }
}

// Quiet phase steps (cdr_step.h): between the CDR's events, the DFE's UI centre and the steps at
// which a tap's feedback changes, a phase step only normalises its value, adds the feedback,
// which stays fixed there, and outputs the result; the output of a sample is that of its last
// step. dfe_quiet_end narrows the CDR's quiet run from .. end - 1 to the DFE's next event; from
// when the DFE cannot take quiet steps (levels not learned, external ticks, the CDR fed with the
// equalised value, CDR only, feedback contributions not yet set up).
inline int64_t dfe_quiet_end(dfe_state *dfe, int64_t from, int64_t end, DelayPlan *plan = nullptr) {
  if (end <= from || dfe->mid == nullptr) return from;
  const int64_t tick = dfe->tick;
  const int64_t centre = sat_add64(tick, dfe->centre_offset);
  if (centre >= from && centre < end) end = centre;
  if (dfe->form == DFECDR_DRELAN2) return end;
  if (dfe->dfe_cdr_only || dfe->usextclk == 2 || dfe->feedback_cdr) return from;
  if (dfe->dfe_off || dfe->taps == nullptr) return end;
  arr *delay = dfe->tap_delay;
  if (delay == nullptr) return from;  // set up at the next phase step
  if (plan != nullptr) {
    const DelayPlan &p = delay_plan(dfe, *plan);
    if (p.usable) {
      // The first update step at or after from: ascending steps, so the earliest event.
      const auto lo = static_cast<double>(from - tick);
      for (int32_t k = 0; k < p.nsteps; ++k) {
        const double at = p.steps[k];
        if (at < lo) continue;
        if (at < static_cast<double>(end - tick)) end = tick + static_cast<int64_t>(at);
        break;
      }
      return end;
    }
  }
  const int32_t rows = std::min(arr_rows(delay), dfe->ndfe);
  const auto *step = static_cast<const double *>(arr_column(delay, 0));
  if (rows <= 0 || step == nullptr || arr_column(delay, 1) == nullptr || arr_row_lo(delay) != 0) return end;
  // A tap's contribution is renewed at the step whose distance from the tick is its update step.
  for (int32_t i = 0; i < rows; ++i) {
    const double at = step[i];
    if (at >= static_cast<double>(from - tick) && at < static_cast<double>(end - tick))
      end = tick + static_cast<int64_t>(at);
  }
  return end;
}

// The equalised value of a quiet phase step with value x: the feedback terms added in order.
inline double quiet_value(dfe_state *dfe, double x, const FeedbackTerms &fb) {
  double e = (x - *dfe->mid) / dfe->half;
  for (const double *c = fb.terms, *stop = c + fb.count; c != stop; ++c) e += *c;
  const double y = *dfe->mid + dfe->half * e;
  dfe->last_output = y;
  dfe->last_normalised = e;
  return y;
}

// Every phase step of the pushed sample: the equalised value of the last one, or the previous
// output when the sample completes none.
//
// The first quiet end may come with the call (*quiet_end, when known is set), as dfe_quiet_end gives
// it for the sample's first phase step; on return known tells whether *quiet_end holds for the
// step after the sample's last (no event step has been taken since it was found).
double step_pushed(dfe_state *dfe, double *clock_out, int32_t *early_out, int32_t *late_out, DelayPlan *plan,
                   int64_t *quiet_end, bool *known) {
  cdr_state *cdr = dfe->cdr;
  phase_resampler *rs = cdr->resampler;
  bool traced = false;
  double y = dfe->last_output;
  double v = 0.0;
  if (dfe->form == DFECDR_LIBRARY && dfe_feedback_cdr_active(dfe)) {
    // The CDR sees the equalised value: the DFE steps first, one phase step at a time.
    for (int64_t index = rs_next(rs, &v); index >= 0; index = rs_next(rs, &v)) {
      y = step_phase(dfe, index, v, 0);
      after_step(dfe, cdr_step_tick(cdr, index, y, early_out, late_out, nullptr), clock_out, &traced);
    }
    *known = false;
    return y;
  }
  // The CDR works on the raw values and nothing of the DFE feeds back into it. A step before
  // the next event of either is quiet; an event step goes through both.
  const bool drelan2 = dfe->form == DFECDR_DRELAN2;
  bool planned = *known, terms_known = false;
  FeedbackTerms fb;
  for (int64_t k = rs_next(rs, &v); k >= 0; k = rs_next(rs, &v)) {
    if (!planned) {
      *quiet_end = dfe_quiet_end(dfe, k, cdr_quiet_end(cdr, k), plan);
      planned = true;
      terms_known = false;
    }
    dfe->step_count += 1;  // a 64-bit count of phase steps does not overflow in any run
    if (k < *quiet_end) {
      if (!terms_known) {
        fb = !drelan2 && plan != nullptr && delay_plan(dfe, *plan).usable ? plan->fb : feedback_terms(dfe);
        terms_known = true;
      }
      cdr_quiet_steps(cdr, k, k);
      y = quiet_value(dfe, v, fb);
      continue;
    }
    const int64_t tick = cdr_step_tick(cdr, k, v, early_out, late_out, nullptr);
    y = drelan2 ? step_phase_drelan2(dfe, k, v, tick) : step_phase_library(dfe, k, v, tick, plan);
    after_step(dfe, tick, clock_out, &traced);
    planned = false;
  }
  *known = planned;
  return y;
}

// The plan for the quiet steps after the pushed sample's (dfe.h): the DFE's next event, the
// feedback contributions and the newest decision, none of which changes before that event.
void make_plan(dfe_state *dfe, DelayPlan *plan) {
  dfe->quiet_until = 0;
  const phase_resampler *rs = dfe->cdr->resampler;
  if (rs == nullptr) return;
  const int64_t from = sat_add64(rs->step, 1);
  const int64_t until = dfe_quiet_end(dfe, from, std::numeric_limits<int64_t>::max(), plan);
  if (until <= from) return;
  const FeedbackTerms fb = feedback_terms(dfe);
  dfe->quiet_terms = fb.terms;
  dfe->quiet_nterms = fb.count;
  dfe->quiet_decision = newest_decision(dfe);
  dfe->quiet_steps = dfe->step_count;
  dfe->quiet_until = until;
}

// The equalised value of a quiet phase step with value x, by the plan.
inline double quiet_step(dfe_state *dfe, double x) {
  double e = (x - *dfe->mid) / dfe->half;
  double y;
  if (dfe->form == DFECDR_DRELAN2) {
    if (!dfe->dfe_off) e += dfe->feedback;
    y = *dfe->mid + dfe->half * e;
  } else {
    if (!dfe->dfe_off)
      for (const double *c = dfe->quiet_terms, *end = c + dfe->quiet_nterms; c != end; ++c) e += *c;
    y = e * dfe->half + *dfe->mid;
  }
  dfe->last_output = y;
  dfe->last_normalised = e;
  return y;
}

// Whether the next count samples can take a quiet run: their input indices and phase steps stay
// below 2^62, so that neither the count nor the phase step saturates in the resampler.
inline bool plain_run(const phase_resampler *rs, int64_t count) {
  constexpr int64_t kBound = int64_t{1} << 62;
  if (!(rs->ratio > 0) || rs->input_index < -1 || count > kBound || rs->input_index > kBound - count) return false;
  return static_cast<double>(rs->input_index + count) * rs->ratio < 0x1p62;
}

// Quiet runs: samples j, j + 1, ... of wave while every phase step they complete lies before end
// (dfe_quiet_end), each replaced by its equalised value, its decision state going to states (when
// given): the newest decision times dstate_scale throughout the run, or the slicer's level
// (slicerout). They return the first sample not taken. The levels, the feedback and the decisions
// are fixed within a run. The equalised value is mid + half * ((x - mid) / half + the terms), the
// terms added one by one as a phase step adds them: kTerms of them, or fb.count when kTerms is -1.

// Held values, every input sample completing at least one phase step (ratio >= 1): the run's
// length first, then each sample's value from its own input alone, then the resampler, CDR and
// DFE counters as the run leaves them.
template <int kTerms, bool kStates>
int64_t quiet_run_held(dfe_state *dfe, phase_resampler *rs, double *wave, double *states, int64_t j, int64_t n,
                       int64_t end, FeedbackTerms fb) {
  const int64_t input = rs->input_index;
  const double ratio = rs->ratio;
  // Within the run's bounds (plain_run) neither the count nor the phase step saturates. The run
  // ends before a sample that would reach end or complete no phase step.
  int64_t m = 0;
  const auto whole = static_cast<int64_t>(ratio);
  if (static_cast<double>(whole) == ratio && input >= 0 && input + (n - j) < (int64_t{1} << 53) / whole &&
      rs->end == input * whole) {
    // A whole number of phase steps per sample: the products are exact, sample input + 1 + m
    // reaches (input + 1 + m) * whole, and the run ends before the first that reaches end.
    const int64_t room = end - (input + 1) * whole;
    m = room > 0 ? std::min(n - j, (room + whole - 1) / whole) : 0;
  } else {
    for (int64_t reached = rs->end; m < n - j; ++m) {
      const auto next = static_cast<int64_t>(static_cast<double>(input + 1 + m) * ratio);
      if (next >= end || next <= reached) break;
      reached = next;
    }
  }
  if (m == 0) return j;
  const double mid = *dfe->mid, half = dfe->half;
  double term[kTerms > 0 ? kTerms : 1];
  for (int32_t t = 0; t < kTerms; ++t) term[t] = fb.terms[t];
  const bool sliced = dfe->slicerout;
  const double held_state = kStates && !sliced ? newest_decision(dfe) * dfe->dstate_scale : 0.0;
  // The last two inputs stay the resampler's.
  const double value = wave[j + m - 1], prev_value = m >= 2 ? wave[j + m - 2] : rs->value;
  const auto equalise = [&](double x) {
    double e = (x - mid) / half;
    if constexpr (kTerms >= 0) {
      for (int32_t t = 0; t < kTerms; ++t) e += term[t];
    } else {
      for (const double *c = fb.terms, *stop = c + fb.count; c != stop; ++c) e += *c;
    }
    return e;
  };
  for (int64_t i = j; i < j + m; ++i) wave[i] = mid + half * equalise(wave[i]);
  // The states after the values: with states = wave they replace them.
  if (kStates)
    for (int64_t i = j; i < j + m; ++i) states[i] = sliced ? decision_state(dfe, wave[i]) : held_state;
  const double e = equalise(value), y = mid + half * e;
  const int64_t first = rs->step + 1;
  const int64_t last = static_cast<int64_t>(static_cast<double>(input + m) * ratio);
  rs->prev_end = m >= 2 ? static_cast<int64_t>(static_cast<double>(input + m - 1) * ratio) : rs->end;
  rs->input_index = input + m;
  rs->end = last;
  rs->step = last;
  rs->prev_value = prev_value;
  rs->value = value;
  cdr_quiet_steps(dfe->cdr, first, last);
  dfe->step_count += last - first + 1;
  dfe->last_normalised = e;
  dfe->last_output = y;
  return j + m;
}

// Any run: sample by sample with the resampler's fields in registers.
template <int kTerms, bool kStates, bool kInterpolate>
int64_t quiet_run(dfe_state *dfe, phase_resampler *rs, double *wave, double *states, int64_t j, int64_t n,
                  int64_t end, FeedbackTerms fb) {
  if (!kInterpolate && rs->ratio >= 1 && rs->step == rs->end)
    return quiet_run_held<kTerms, kStates>(dfe, rs, wave, states, j, n, end, fb);
  int64_t input = rs->input_index, reached = rs->end, prev_reached = rs->prev_end, step = rs->step;
  double value = rs->value, prev_value = rs->prev_value;
  const int64_t first = sat_add64(step, 1);
  const double mid = *dfe->mid, half = dfe->half;
  double term[kTerms > 0 ? kTerms : 1];
  for (int32_t t = 0; t < kTerms; ++t) term[t] = fb.terms[t];
  const bool sliced = dfe->slicerout;
  const double held_state = kStates && !sliced ? newest_decision(dfe) * dfe->dstate_scale : 0.0;
  double y = dfe->last_output, e = dfe->last_normalised;
  const double ratio = rs->ratio;
  for (; j < n; ++j) {
    // Within the run's bounds (plain_run) neither the count nor the phase step saturates.
    const int64_t next = input + 1;
    const auto next_reached = static_cast<int64_t>(static_cast<double>(next) * ratio);
    if (next_reached >= end) break;
    input = next;
    prev_reached = reached;
    reached = next_reached;
    prev_value = value;
    value = wave[j];
    if (reached > step) {
      step = reached;
      double x = value;
      if (kInterpolate && reached > prev_reached) x = rs_interpolate(prev_value, value, reached, prev_reached, reached);
      e = (x - mid) / half;
      if constexpr (kTerms >= 0) {
        for (int32_t t = 0; t < kTerms; ++t) e += term[t];
      } else {
        for (const double *c = fb.terms, *stop = c + fb.count; c != stop; ++c) e += *c;
      }
      y = mid + half * e;
    }
    wave[j] = y;
    if (kStates) states[j] = sliced ? decision_state(dfe, y) : held_state;
  }
  rs->input_index = input;
  rs->end = reached;
  rs->prev_end = prev_reached;
  rs->value = value;
  rs->prev_value = prev_value;
  if (step >= first) {
    rs->step = step;
    cdr_quiet_steps(dfe->cdr, first, step);
    dfe->step_count += step - first + 1;
    dfe->last_normalised = e;
  }
  dfe->last_output = y;
  return j;
}

template <int kTerms, bool kStates>
int64_t quiet_run(dfe_state *dfe, phase_resampler *rs, double *wave, double *states, int64_t j, int64_t n,
                  int64_t end, FeedbackTerms fb) {
  if (rs->interpolate) return quiet_run<kTerms, kStates, true>(dfe, rs, wave, states, j, n, end, fb);
  return quiet_run<kTerms, kStates, false>(dfe, rs, wave, states, j, n, end, fb);
}

template <bool kStates>
int64_t quiet_run(dfe_state *dfe, phase_resampler *rs, double *wave, double *states, int64_t j, int64_t n,
                  int64_t end, DelayPlan &plan) {
  const FeedbackTerms fb =
      dfe->form == DFECDR_LIBRARY && delay_plan(dfe, plan).usable ? plan.fb : feedback_terms(dfe);
  switch (fb.count) {
    case 0: return quiet_run<0, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 1: return quiet_run<1, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 2: return quiet_run<2, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 3: return quiet_run<3, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 4: return quiet_run<4, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 5: return quiet_run<5, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 6: return quiet_run<6, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 7: return quiet_run<7, kStates>(dfe, rs, wave, states, j, n, end, fb);
    case 8: return quiet_run<8, kStates>(dfe, rs, wave, states, j, n, end, fb);
    default: return quiet_run<-1, kStates>(dfe, rs, wave, states, j, n, end, fb);
  }
}

// The outputs of dfe_step_sample for the equalised value y, with the newest decision.
inline double sample_outputs(dfe_state *dfe, double y, double newest, int32_t *decision_out, double *state_out) {
  // The previous output also while values pass unchanged (before the levels, or CDR only).
  dfe->last_output = y;
  if (decision_out != nullptr) *decision_out = sat_i32(newest);
  if (state_out != nullptr) *state_out = dfe->slicerout ? decision_state(dfe, y) : newest * dfe->dstate_scale;
  return y;
}

// A pushed sample that holds an event, or comes without a plan: its phase steps one by one, then
// the plan for the quiet steps that follow.
DFECDR_COLD double sample_with_events(dfe_state *dfe, double *clock_out, int32_t *early_out, int32_t *late_out,
                                      int32_t *decision_out, double *state_out) {
  DelayPlan plan;
  int64_t quiet_end = 0;
  bool known = false;
  const double y = step_pushed(dfe, clock_out, early_out, late_out, &plan, &quiet_end, &known);
  make_plan(dfe, &plan);
  return sample_outputs(dfe, y, newest_decision(dfe), decision_out, state_out);
}

}  // namespace

double dfe_step_sample(dfe_state *dfe, double x, double *clock_out, int32_t *early_out,
                       int32_t *late_out, int32_t *decision_out, double *state_out) {
  if (dfe == nullptr) return 0.0;
  cdr_state *cdr = dfe->cdr;
  phase_resampler *rs = cdr->resampler;
  cdr_push_sample(cdr, x);
  // By the plan: a sample whose phase steps are all quiet.
  if (rs != nullptr && dfe->quiet_until > 0 && dfe->quiet_steps == dfe->step_count) {
    const int64_t from = sat_add64(rs->step, 1);
    const int64_t last = rs->end;
    if (last < from) return sample_outputs(dfe, dfe->last_output, dfe->quiet_decision, decision_out, state_out);
    if (last < dfe->quiet_until && last < cdr_quiet_end(cdr, from)) {
      rs->step = last;
      cdr_quiet_steps(cdr, from, last);
      dfe->step_count += last - from + 1;
      dfe->quiet_steps = dfe->step_count;
      const double y = quiet_step(dfe, rs_value_at(rs, last));
      return sample_outputs(dfe, y, dfe->quiet_decision, decision_out, state_out);
    }
  }
  return sample_with_events(dfe, clock_out, early_out, late_out, decision_out, state_out);
}

int64_t dfe_step_block(dfe_state *dfe, double *wave, int64_t n, double *clock_times, double *states,
                       int64_t *votes) {
  if (dfe == nullptr || wave == nullptr) return 0;
  cdr_state *cdr = dfe->cdr;
  phase_resampler *rs = cdr->resampler;
  int64_t ticks = 0;
  DelayPlan plan;
  // The quiet end of the next phase step, while known: it holds until an event step is taken.
  int64_t end = 0;
  bool known = false;
  for (int64_t j = 0; j < n; ++j) {
    if (rs != nullptr) {
      // The samples up to the next event of the CDR or the DFE, at once.
      const int64_t from = sat_add64(rs->step, 1);
      if (!known) end = dfe_quiet_end(dfe, from, cdr_quiet_end(cdr, from), &plan);
      known = true;
      if (end > from && plain_run(rs, n - j)) {
        j = states != nullptr ? quiet_run<true>(dfe, rs, wave, states, j, n, end, plan)
                              : quiet_run<false>(dfe, rs, wave, states, j, n, end, plan);
        if (j == n) break;
      }
    }
    // A sample with an event: its phase steps one by one.
    cdr_push_sample(cdr, wave[j]);
    double clock = 0.0;
    int32_t early = 0, late = 0;
    const double y = step_pushed(dfe, &clock, votes != nullptr ? &early : nullptr, votes != nullptr ? &late : nullptr,
                                 &plan, &end, &known);
    dfe->last_output = y;
    if (clock > 0) {
      if (clock_times != nullptr) clock_times[ticks] = clock;
      ++ticks;
    }
    if (votes != nullptr) *votes += early != 0 ? 1 : (late != 0 ? -1 : 0);
    wave[j] = y;
    if (states != nullptr) states[j] = decision_state(dfe, y);
  }
  return ticks;
}

double dfe_step_phase(dfe_state *dfe, int64_t index, double x, int64_t tick) {
  if (dfe == nullptr) return x;
  return step_phase(dfe, index, x, tick);
}

void dfe_set_external_clock(dfe_state *dfe, const double *times, int64_t count) {
  if (dfe == nullptr || times == nullptr || count <= 0 || dfe->usextclk == 0) return;
  dfe->quiet_until = 0;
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
  if (dfe == nullptr) return;
  dfe->quiet_until = 0;
  tap_delay_update(dfe, d);
}

double dfe_feedback_sum(dfe_state *dfe, double e) {
  if (dfe == nullptr) return e;
  return feedback_sum(dfe, e);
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
