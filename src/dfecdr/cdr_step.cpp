#include "dfecdr/cdr_step.h"

#include <cmath>
#include <cstdlib>

#include "dfecdr/arr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/cdr_loop.h"
#include "dfecdr/resampler.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

// The per-phase-step path stays small: the work done once per UI (or only while measuring and
// aligning) lives in out-of-line helpers.
#define DFECDR_COLD __attribute__((noinline))

void correct(cdr_state *cdr, int64_t steps) {
  cdr->ui_len = sat_add64(cdr->ui_len, steps);
  cdr->total_corr = sat_add64(cdr->total_corr, steps);
}

// Measuring window: steps before meas_delay are ignored, the next res * vmeas_bits steps update
// the range, and the first step beyond creates thr. Returns whether thr exists.
DFECDR_COLD bool measure_range(cdr_state *cdr, int64_t k, double x) {
  if (k < cdr->meas_delay) return false;
  if (k <= sat_add64(cdr->meas_delay, int64_t{cdr->res} * cdr->vmeas_bits)) {
    if (!std::isfinite(x)) return false;  // a broken sample must not become the range
    if (cdr->first_sample) {
      cdr->vmin = cdr->vmax = x;
      cdr->first_sample = false;
    } else if (x < cdr->vmin) {
      cdr->vmin = x;
    } else if (x > cdr->vmax) {
      cdr->vmax = x;
    }
    return false;
  }
  cdr->thr_value = cdr->v_pts / 2;
  cdr->thr = &cdr->thr_value;
  cdr->v_max = cdr->v_pts - 1;
  cdr->vrange = cdr->vmax - cdr->vmin;
  if (cdr->form == DFECDR_LIBRARY) cdr_build_levels(cdr, 1);
  return true;
}

// First-clock alignment: a crossing of the alignment level between the previous step and this
// one marks the UI boundary. Returns whether a crossing happened at this step.
DFECDR_COLD bool first_clock_align(cdr_state *cdr, int64_t k, double x) {
  const int32_t t = cdr_align_threshold(cdr);
  const int32_t g = cdr_grid(cdr, x);
  const int32_t p = cdr->align_prev;
  const bool crossed = p >= 0 && ((p < t && t <= g) || (p >= t && t > g));
  if (crossed) {
    cdr->last_tick = k;
    cdr->aligned = true;
  }
  cdr->align_prev = g;
  return crossed;
}

// One line per tick: time of the previous tick, accumulated correction and length of the UI that
// just ended, both in UI.
void write_trace(cdr_state *cdr, int64_t k) {
  char t[48], c[48], len[48];
  const int64_t corr = cdr->tick_list != nullptr ? cdr->phase_offset : cdr->total_corr;
  util_format_g(t, sizeof t, cdr->last_tick * cdr->phase_step, 20);
  util_format_g(c, sizeof c, static_cast<double>(corr) / cdr->res, 6);
  util_format_g(len, sizeof len, (static_cast<double>(k) - cdr->last_tick) / cdr->res, 6);
  std::fprintf(cdr->trace, "%s\t%s\t%s\n", t, c, len);
  std::fflush(cdr->trace);
}

bool tick_due(cdr_state *cdr, int64_t k, int64_t e) {
  if (cdr->next_ext == 0) return e >= cdr->ui_len;
  // Following listed ticks: the tick due is one UI after the latest listed tick reached, moved
  // by the phase offset.
  if (cdr->pending_tick <= 0) cdr->pending_tick = cdr->next_ext;
  const int64_t due = sat_add64(cdr->pending_tick, cdr->phase_offset);
  if (k == due) return true;
  if (k > due) cdr->pending_tick = cdr->next_ext;
  return false;
}

DFECDR_COLD void place_tick(cdr_state *cdr, int64_t k, double x, int64_t *tick_out) {
  // 64-bit counts do not overflow in any run: one tick per UI.
  cdr->ui_count += 1;
  if (cdr->offset_ui_mode) cdr->offset_uis += 1;
  if (cdr->trace != nullptr) write_trace(cdr, k);
  cdr->ui_len = cdr->res;
  cdr->last_tick = k;
  if (tick_out != nullptr && (!cdr->cdr_off || cdr->form == DFECDR_DRELAN2)) *tick_out = k;
  if (cdr->iq_tick != nullptr) arr_push_int(cdr->iq_tick, 0, 0, cdr_grid(cdr, x));
  if (cdr->foff_period != 0 && cdr->foff_count >= cdr->foff_period) {
    cdr->ui_len = sat_add64(cdr->ui_len, cdr->foff_sign * (cdr->foff_count / cdr->foff_period));
    cdr->foff_count %= cdr->foff_period;
  }
  cdr_apply_jitter(cdr, k);
  cdr_lock_offset_update(cdr);
}

DFECDR_COLD void edge_sample(cdr_state *cdr, double x) {
  cdr->edge_dec = cdr_decision(cdr, cdr_grid(cdr, x));
  cdr->edge_v = x;
}

// Every vote_ui UI centres the run detector's vote balance moves the clock (library: through the
// vote integrator; drelan2: directly, only at a voted transition).
void vote_decision(cdr_state *cdr) {
  const int64_t sum = cdr->vote_sum;
  cdr->ui_votes = 0;
  cdr->vote_sum = 0;
  if (cdr->form == DFECDR_DRELAN2) {
    if (sum < 0) correct(cdr, cdr->dphase);
    else if (sum > 0) correct(cdr, -cdr->dphase);
    return;
  }
  cdr->vote_acc += sum < 0 ? 1 : (sum > 0 ? -1 : 0);
  const int64_t threshold = cdr->vote_integ != 0 ? cdr->vote_integ : 1;
  if (std::abs(cdr->vote_acc) >= threshold) {
    correct(cdr, cdr->vote_acc > 0 ? cdr->dphase : -cdr->dphase);
    cdr->vote_acc = 0;
  }
}

DFECDR_COLD void centre_sample(cdr_state *cdr, double x, int32_t *early_out, int32_t *late_out,
                   int32_t *decision_out) {
  const int32_t g = cdr_grid(cdr, x);
  const int32_t f = cdr_decision(cdr, g);
  if (cdr->iq_centre != nullptr) arr_push_int(cdr->iq_centre, 0, 0, g);
  if (cdr->dec_hist != nullptr) arr_push_int(cdr->dec_hist, 0, 0, f);
  cdr_b0_learn(cdr, x);
  if (decision_out != nullptr) *decision_out = f;
  if (cdr->ring3 != nullptr) {
    arr_rotate_rows(cdr->ring3, -1, 0);
    arr_set_int(cdr->ring3, arr_rows(cdr->ring3) - 1, 0, cdr_level_index(cdr, g));
    cdr->st3_result = 0;
  }
  cdr->ui_votes += 1;

  const bool transition =
      f != cdr->centre_dec &&
      !(cdr->use_b0 && (cdr->level_tab == nullptr || cdr->edge_dec < 0 || cdr->centre_dec < 0));
  bool refused = false;
  cdr->voted = false;
  if (transition) {
    refused = cdr->pattern_on && !cdr_pattern_accept(cdr);
    if (!refused) {
      cdr->voted = true;
      int32_t v;
      if (cdr->use_b0 && cdr->levels > 2) {
        const int32_t m = static_cast<int32_t>((int64_t{cdr->centre_dec} + f) / 2);
        const int32_t l = cdr_grid(cdr, cdr->edge_v);
        v = (l > m ? 1 : -1) * (f > m ? 1 : -1);
      } else {
        v = f == cdr->edge_dec ? 1 : -1;
      }
      cdr_3state_update(cdr, cdr_level_index(cdr, cdr_grid(cdr, cdr->edge_v)));
      cdr_phase_update(cdr, v, early_out, late_out);
    }
  }
  if (!refused && cdr->vote_ui != 0 && cdr->ui_votes >= cdr->vote_ui &&
      (cdr->form == DFECDR_LIBRARY || cdr->voted))
    vote_decision(cdr);
  cdr->centre_v = x;
  cdr->centre_dec = f;
}

// The phase step itself, inlined into its callers so that the per-step path has no call. The
// form is a template argument: the drelan2 form has no tick list, true clock or lock-offset
// tracking, so its steps skip those tests.
template <bool kLibrary>
inline __attribute__((always_inline)) int step(cdr_state *cdr, int64_t k, double x, int64_t *tick_out,
                                               int32_t *early_out, int32_t *late_out, int32_t *decision_out) {
  const bool measured = cdr->thr != nullptr || measure_range(cdr, k, x);
  cdr->prev_index = cdr->cur_index;
  cdr->cur_index = k;
  if (kLibrary && cdr->tick_list != nullptr) cdr_tick_list_advance(cdr, k);
  if (decision_out != nullptr) *decision_out = 0;
  if (!measured) return 0;

  const bool true_clk = kLibrary && cdr->true_clk;
  bool crossed = false;
  if (cdr->align_on && (!cdr->aligned || true_clk)) {
    crossed = first_clock_align(cdr, k, x);
    if (!cdr->aligned) return 0;
  }
  if (true_clk && !cdr->cdr_off) {
    // The ticks are exactly the input's own threshold crossings.
    if (crossed && tick_out != nullptr) *tick_out = cdr->last_tick;
    return 1;
  }

  // The grid value is needed only at a tick, an edge or a centre sample: it is computed there.
  int64_t e = k - cdr->last_tick;
  if (kLibrary ? tick_due(cdr, k, e) : e >= cdr->ui_len) {
    place_tick(cdr, k, x, tick_out);
    e = 0;
  }
  if (kLibrary && cdr->lock_freq != 0) cdr_lock_offset_track(cdr, e, x);

  if (k == cdr->last_tick + cdr->lock_steps) {
    edge_sample(cdr, x);
  } else if (!cdr->cdr_off && e == cdr->centre) {
    centre_sample(cdr, x, early_out, late_out, decision_out);
  }
  cdr->foff_count += 1;
  return 1;
}

inline int step_any(cdr_state *cdr, int64_t k, double x, int64_t *tick_out, int32_t *early_out,
                    int32_t *late_out, int32_t *decision_out) {
  if (cdr->form == DFECDR_DRELAN2) return step<false>(cdr, k, x, tick_out, early_out, late_out, decision_out);
  return step<true>(cdr, k, x, tick_out, early_out, late_out, decision_out);
}

template <bool kLibrary>
int32_t step_batch(cdr_state *cdr, int32_t max, int64_t *index_out, double *value_out, int64_t *tick_out,
                   int32_t *early_out, int32_t *late_out) {
  int32_t n = 0;
  double value = 0.0;
  for (; n < max; ++n) {
    const int64_t k = rs_next(cdr->resampler, &value);
    if (k < 0) break;
    int64_t tick = 0;
    step<kLibrary>(cdr, k, value, &tick, early_out, late_out, nullptr);
    index_out[n] = k;
    value_out[n] = value;
    tick_out[n] = tick;
  }
  return n;
}

template <bool kLibrary>
double run_sample(cdr_state *cdr, int32_t *early_out, int32_t *late_out, int32_t *decision_out) {
  double result = 0.0;
  double value = 0.0;
  for (int64_t k = rs_next(cdr->resampler, &value); k >= 0; k = rs_next(cdr->resampler, &value)) {
    int64_t tick = 0;
    step<kLibrary>(cdr, k, value, &tick, early_out, late_out, decision_out);
    if (tick != 0 && tick * cdr->phase_step > 0) result = tick * cdr->phase_step;
  }
  return result;
}

}  // namespace

int32_t cdr_grid(const cdr_state *cdr, double v) {
  if (cdr == nullptr || cdr->thr == nullptr || !(cdr->vrange > 0)) return 0;
  const double q = (v - cdr->vmin) / cdr->vrange * cdr->v_max;
  if (!(q > 0)) return 0;
  if (q >= cdr->v_max) return cdr->v_max;
  return static_cast<int32_t>(q);
}

int32_t cdr_decision(cdr_state *cdr, int32_t g) {
  if (cdr == nullptr) return -1;
  if (cdr->use_b0) return cdr_nearest_level(cdr, g, nullptr);
  return (cdr->thr != nullptr && g > *cdr->thr) ? 1 : -1;
}

int32_t cdr_align_threshold(cdr_state *cdr) {
  if (cdr == nullptr || cdr->thr == nullptr) return 0;
  if (cdr->levels % 2 == 0) return *cdr->thr;
  cdr->use_b0 = true;
  const double half_step = (arr_get(cdr->level_tab, 1, 0) - arr_get(cdr->level_tab, 0, 0)) / 2;
  return cdr_grid(cdr, half_step);
}

int cdr_step(cdr_state *cdr, int64_t k, double x, int64_t *tick_out, int32_t *early_out,
             int32_t *late_out, int32_t *decision_out) {
  if (cdr == nullptr) return 0;
  return step_any(cdr, k, x, tick_out, early_out, late_out, decision_out);
}

int64_t cdr_step_tick(cdr_state *cdr, int64_t k, double x, int32_t *early_out, int32_t *late_out,
                      int32_t *decision_out) {
  int64_t tick = 0;
  cdr_step(cdr, k, x, &tick, early_out, late_out, decision_out);
  return tick;
}

int32_t cdr_step_batch(cdr_state *cdr, int32_t max, int64_t *index_out, double *value_out,
                       int64_t *tick_out, int32_t *early_out, int32_t *late_out) {
  if (cdr == nullptr || index_out == nullptr || value_out == nullptr || tick_out == nullptr) return 0;
  if (cdr->form == DFECDR_DRELAN2) return step_batch<false>(cdr, max, index_out, value_out, tick_out, early_out, late_out);
  return step_batch<true>(cdr, max, index_out, value_out, tick_out, early_out, late_out);
}

double cdr_run_sample(cdr_state *cdr, double x, int32_t *early_out, int32_t *late_out,
                      int32_t *decision_out) {
  if (early_out != nullptr) *early_out = 0;
  if (late_out != nullptr) *late_out = 0;
  if (cdr == nullptr) return 0.0;
  if (cdr->resampler == nullptr && !cdr_start(cdr)) return 0.0;
  phase_resampler *rs = cdr->resampler;
  rs_push(rs, x);
  // A sample whose phase steps are all quiet places no tick.
  const int64_t from = sat_add64(rs->step, 1);
  if (rs->end >= from && rs->end < cdr_quiet_end(cdr, from)) {
    cdr_quiet_steps(cdr, from, rs->end);
    rs->step = rs->end;
    if (decision_out != nullptr) *decision_out = 0;
    return 0.0;
  }
  if (cdr->form == DFECDR_DRELAN2) return run_sample<false>(cdr, early_out, late_out, decision_out);
  return run_sample<true>(cdr, early_out, late_out, decision_out);
}
