/*
 * Searches for taps that lower the ISI cost of a filtered pulse while respecting the tap limits,
 * and wraps that search in the full chain from limit lists to quantised taps. ffe_taps_for_pulse
 * drives the chain; its refinement passes through ffe_refine_node and ffe_refine_taps to
 * ffe_refine_search, which calls ffe_optimize_taps once per starting point. The optimiser judges a
 * step by clipping a copy of the taps, filtering the pulse with it and comparing energies inside
 * and outside the main lobe. Random state lives in generators created per call. The warping
 * functions at the end stand apart from the search.
 */
#include "models/ffe_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "channel/pulse_metrics.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "models/ffe_limits.h"
#include "models/ffe_params.h"
#include "models/ffe_solve.h"
#include "numerics/filt_fir_iir.h"
#include "numerics/rng.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"

namespace {

// Step of the slope's finite difference.
constexpr double kSlopeStep = 1e-6;
constexpr int32_t kDefaultPasses = 20;
constexpr double kDefaultMaxStep = 0.1;
constexpr int32_t kDefaultRestarts = 2;

std::vector<double> values_of(tlmx *m) {
  std::vector<double> v(static_cast<size_t>(tlmx_row_count(m)));
  for (size_t i = 0; i < v.size(); ++i) v[i] = tlmx_at(m, static_cast<int64_t>(i));
  return v;
}

// The n-th string value of a node (from 0), or NULL.
const char *nth_value(tnode *node, int n) {
  tnode *cursor = nullptr;
  const char *text = tree_first_string(node, &cursor);
  // Stops when the list runs out, so a short list yields NULL, which ffe_real reads as 0.
  for (int i = 0; text && i < n; ++i) text = tree_next_string(&cursor);
  return text;
}

}  // namespace

// --- cost ---

tlmx *ffe_filter_by_taps(tlmx *pulse, tlmx *taps, int64_t a, int64_t n) {
  if (!pulse || !taps || a < 1) return nullptr;
  // The filter works in place, so it runs on a copy and the caller's pulse stays intact for the
  // next evaluation.
  obj_owned<tlmx> y(tlmx_sub(pulse, 0, pulse->rows - 1, 0, 0));
  double *data = mx_data(y.get());
  if (!data) return nullptr;
  const std::vector<double> t = values_of(taps);
  // Keeps the split inside the vector: of 5 taps, n = 3 gives 3 FIR and 2 feedback taps, n = 9
  // gives 5 and none.
  const int64_t nff = std::clamp<int64_t>(n, 0, static_cast<int64_t>(t.size()));
  const int64_t nfb = static_cast<int64_t>(t.size()) - nff;
  // Lags at or beyond the pulse's length all reach before its start: a stride of the length
  // filters alike and stays in range.
  const int32_t stride = static_cast<int32_t>(std::min<int64_t>(a, y->rows));
  filt_fir_iir(data, y->rows, t.data(), static_cast<int32_t>(nff),
               nfb > 0 ? t.data() + nff : nullptr, static_cast<int32_t>(nfb), stride);
  return y.release();
}

double ffe_isi_cost(tlmx *taps, tlmx * /*limits*/, tlmx *pulse, int64_t a, int64_t n, double p,
                    double wi, double wo, int64_t g) {
  obj_owned<tlmx> y(ffe_filter_by_taps(pulse, taps, a, n));
  if (y && g > 1) y.reset(mov_sum(y.get(), g));
  // A failed evaluation returns the worst cost, so it cannot pass for an improvement.
  if (!y) return 1.0;
  double e_in = 0.0, e_out = 0.0;
  pulse_isi_ratio_pow(y.get(), g, &e_in, &e_out, p);
  const double total = wi * e_in + wo * e_out;
  // With unit weights, energies of 3 inside and 1 outside give a cost of 0.25.
  return total == 0.0 ? 1.0 : wo * e_out / total;
}

tlmx *ffe_taps_clipped(tlmx *taps, tlmx *limits, int clip) {
  if (!taps || !limits) return nullptr;
  // The shorter vector decides, so the copy has a limit for each tap it holds.
  const int64_t n = std::min<int64_t>(tlmx_row_count(limits), tlmx_row_count(taps));
  if (n < 1) return nullptr;
  obj_owned<tlmx> copy(tlmx_sub(taps, 0, static_cast<int32_t>(n - 1), 0, 0));
  if (clip) ffe_limit_taps(limits, copy.get());
  return copy.release();
}

double ffe_cost_of_taps(tlmx *taps, tlmx *limits, tlmx *pulse, int64_t a, int64_t n, int clip,
                        double p, double wi, double wo, int64_t g) {
  // Clipping acts on a copy, so the caller's taps may stay beyond their limits. If the copy fails,
  // the NULL taps lead to cost 1.
  obj_owned<tlmx> clipped(ffe_taps_clipped(taps, limits, clip));
  return ffe_isi_cost(clipped.get(), limits, pulse, a, n, p, wi, wo, g);
}

double ffe_cost_slope(tlmx *taps, int64_t j, tlmx *limits, tlmx *pulse, int64_t a, int64_t n,
                      double cost, double step, double p, double wi, double wo, int64_t g) {
  if (!taps || j < 0 || j >= taps->rows || step == 0.0) return 0.0;
  const double kept = tlmx_at(taps, j);
  tlmx_put_inside(taps, j, 0, kept + step);
  const double raised = ffe_isi_cost(taps, limits, pulse, a, n, p, wi, wo, g);
  // Writes the saved value back instead of subtracting the step, which could leave a rounding
  // residue.
  tlmx_put_inside(taps, j, 0, kept);
  return (raised - cost) / step;
}

// --- search ---

tlmx *ffe_random_taps(tlmx *limits, rng *generator) {
  obj_owned<tlmx> taps(tlmx_copy(limits));
  for (int64_t i = 0; taps && i < taps->rows; ++i) {
    const double l = tlmx_at(limits, i);
    // The copy already holds this limit as its tap, and no random number is used up for it.
    if (l >= 1) continue;
    const double u = rng_uniform(generator);
    // With u = 0.75, a limit of 0.2 gives -0.2 + 0.3 = 0.1 and a limit of -0.2 gives -0.2 * 0.25 =
    // -0.05.
    tlmx_put_inside(taps.get(), i, 0, l >= 0 ? -l + 2 * l * u : l * (1 - u));
  }
  return taps.release();
}

tlmx *ffe_optimize_taps(tlmx *pulse, tlmx *limits, tlmx *start, int64_t a, int64_t n,
                        int32_t passes, double maxstep, double *best_cost, rng *generator, double p,
                        double wi, double wo, int64_t g) {
  if (best_cost) *best_cost = 0.0;
  if (!pulse || !limits || a < 1) return nullptr;
  if (p <= 0) p = 1;
  if (wi == 0) wi = 1;
  if (wo == 0) wo = 1;
  if (!(maxstep > 0)) maxstep = kDefaultMaxStep;
  if (passes < 1) passes = kDefaultPasses;
  if (n < 1) n = limits->rows;
  if (limits->rows < n) return nullptr;

  obj_owned<tlmx> P(tlmx_copy(pulse));
  pulse_normalise_peak(P.get());
  obj_owned<tlmx> L(tlmx_copy(limits));
  // h is kept because start taps must be divided by the same number as the limits. From
  // ffe_refine_search the limits arrive already normalised, so h is 1 there.
  const double h = ffe_normalise_by_peak(L.get());
  obj_owned<tlmx> r;
  if (generator) {
    r.reset(ffe_random_taps(L.get(), generator));
  } else if (start) {
    r.reset(tlmx_copy(start));
    if (r && h != 0.0)
      for (int64_t i = 0; i < r->rows; ++i) tlmx_put_inside(r.get(), i, 0, tlmx_at(r.get(), i) / h);
    ffe_limit_taps(L.get(), r.get());
  } else {
    r.reset(tlmx_copy(L.get()));
  }
  // A fixed seed makes the retry steps below independent of the caller's generator.
  obj_owned<rng> local(rng_new_seed(1));
  obj_owned<tlmx> best(tlmx_copy(r.get()));
  // s is the moving point of the search and keeps steps that did not improve the cost; best
  // changes just on an improvement.
  obj_owned<tlmx> s(tlmx_copy(r.get()));
  if (!P || !L || !r || !local || !best || !s) return nullptr;
  double cur = ffe_isi_cost(r.get(), L.get(), P.get(), a, n, p, wi, wo, g);
  double bestcost = cur;

  for (int32_t pass = 0; pass < passes; ++pass) {
    for (int64_t j = 0; j < s->rows; ++j) {
      const double slope =
          ffe_cost_slope(s.get(), j, L.get(), P.get(), a, n, cur, kSlopeStep, p, wi, wo, g);
      // Newton step toward cost 0: cost 0.3 and slope 2 give -0.15, which a maxstep of 0.1 cuts to
      // -0.1.
      double t = slope == 0.0 ? 0.0 : -cur / slope;
      // A tiny slope can overflow the quotient; the tap then stays put instead of taking a full
      // step.
      if (!std::isfinite(t)) t = 0.0;
      if (std::fabs(t) > maxstep) t = t >= 0 ? maxstep : -maxstep;
      bool retried = false;
      // Runs at most twice per tap, since retried ends it after the second try.
      for (;;) {
        tlmx_put_inside(s.get(), j, 0, tlmx_at(s.get(), j) + t);
        // cur describes s after this step and serves as the base cost for the next tap's slope,
        // whether or not the step helped.
        cur = ffe_cost_of_taps(s.get(), L.get(), P.get(), a, n, 1, p, wi, wo, g);
        if (std::fabs(cur) < std::fabs(bestcost)) {
          obj_owned<tlmx> clipped(ffe_taps_clipped(s.get(), L.get(), 1));
          if (clipped) best = std::move(clipped);
          bestcost = cur;
          break;
        }
        // The first pass accepts a tie without a retry. Leaving here does not undo the step in s.
        if (pass == 0 || std::fabs(cur) != std::fabs(bestcost) || retried) break;
        // The same cost as the best once more: step back and try a step of random length.
        tlmx_put_inside(s.get(), j, 0, tlmx_at(s.get(), j) - t);
        // The seed comes from the step just tried, so a step of 0.1 gives seed 1000.
        obj_owned<rng> fresh(rng_new_seed(sat_i32(std::fabs(t) * 10000)));
        const double u1 = rng_uniform(fresh.get());
        const double u2 = rng_uniform(local.get());
        // Keeps the direction of the old step and takes the mean of two draws as its length: 0.4
        // and 0.8 with maxstep 0.1 give 0.06. A zero step counts as positive, so a tap with a flat
        // slope moves as well.
        t = (t >= 0 ? 1.0 : -1.0) * (u1 + u2) / 2 * maxstep;
        retried = true;
      }
    }
  }
  if (best_cost) *best_cost = bestcost;
  return best.release();
}

tlmx *ffe_refine_search(tlmx *pulse, tlmx *limits, tlmx *taps, int64_t a, int32_t restarts,
                        int32_t seed, double p, double wi, double wo, int64_t g) {
  if (!pulse || !limits) return nullptr;
  obj_owned<tlmx> L(tlmx_copy(limits));
  if (!L) return nullptr;
  ffe_normalise_by_peak(L.get());
  double smallest = 0.0;
  {
    obj_owned<tlmx> extrema(tlmx_col_extrema_re(L.get()));
    smallest = tlmx_get(extrema.get(), 0, 0);
  }
  // Limits -0.2, 0.1, 1 give 0.02, as the smallest is taken with its sign. A smallest limit of 0
  // gives 0, which ffe_optimize_taps replaces by its default.
  const double maxstep = std::fabs(smallest) / 10;
  if (restarts < 1) restarts = kDefaultRestarts;
  const int64_t n = L->rows;
  double bestcost = 0.0;
  obj_owned<tlmx> best;
  if (taps)
    best.reset(ffe_optimize_taps(pulse, L.get(), taps, a, n, kDefaultPasses, maxstep, &bestcost,
                                 nullptr, p, wi, wo, g));
  // One generator serves the whole loop, so its state moves on between restarts; seeding it anew
  // inside would repeat the same start.
  obj_owned<rng> generator(rng_new_seed(seed));
  // Without a generator the optimiser would fall back to the limits as start, so the result from
  // the given taps is returned as it is.
  if (!generator) return best.release();
  for (int32_t i = 0; i < restarts; ++i) {
    double cost = 0.0;
    obj_owned<tlmx> candidate(ffe_optimize_taps(pulse, L.get(), nullptr, a, n, kDefaultPasses,
                                                maxstep, &cost, generator.get(), p, wi, wo, g));
    if (!candidate) continue;
    // The test for a missing best matters because bestcost starts at 0, which no cost can
    // undercut.
    if ((!taps && i == 0) || !best || std::fabs(cost) < std::fabs(bestcost)) {
      best = std::move(candidate);
      bestcost = cost;
    }
  }
  return best.release();
}

tlmx *ffe_refine_taps(tlmx *pulse, tlmx *limits, tlmx *taps, int64_t a, int64_t g, double p) {
  return ffe_refine_search(pulse, limits, taps, a, 0, 0, p, 1, 1, g);
}

// The values 1 2 1 give exponent 2 and a window of a samples. NULL tells ffe_taps_for_pulse to
// keep the taps it has.
tlmx *ffe_refine_node(tlmx *taps, tlmx *limits, tlmx *pulse, int64_t a, tnode *node) {
  if (!taps || !limits || !pulse || !node || ffe_real(nth_value(node, 0)) == 0.0) return nullptr;
  const double second = ffe_real(nth_value(node, 1));
  const double p = second > 0 ? second : 1.0;
  const int64_t g = str_atoi(nth_value(node, 2)) != 0 ? a : 1;
  return ffe_refine_taps(pulse, limits, taps, a, g, p);
}

tlmx *ffe_taps_for_pulse(tlmx *pulse, int64_t a, tnode *lffe, tnode *qffe, tlmx *given,
                         tnode *refine, tlmx **codes, tdflt **filter) {
  if (codes) *codes = nullptr;
  if (filter) *filter = nullptr;
  if (!pulse || !lffe || a < 1) return nullptr;
  obj_owned<tlmx> P(tlmx_sub(pulse, 0, pulse->rows - 1, 0, 0));
  pulse_normalise(P.get(), nullptr, nullptr);
  tlmx *bits = nullptr;
  obj_owned<tlmx> L(ffe_parse_limits(lffe, qffe, &bits, kFfeDefaultWidth));
  // Takes ownership of the widths before the first return that follows, so they are released on
  // failure too.
  obj_owned<tlmx> B(bits);
  if (!P || !L || !B) return nullptr;
  const int64_t ntaps = L->rows;
  obj_owned<tlmx> taps;
  if (given) {
    if (given->rows != ntaps) return nullptr;
    taps.reset(tlmx_sub(given, 0, given->rows - 1, 0, 0));
  } else {
    int64_t span = 0;
    // Applies to solved taps alone: 4 taps at a spacing of 32 need a pulse of more than 128
    // samples. The checked product keeps a huge spacing from wrapping around and passing the test.
    if (__builtin_mul_overflow(ntaps, a, &span) || span >= P->rows) return nullptr;
    taps.reset(ffe_solve_taps(P.get(), a, 0, ntaps, 0, nullptr, ffe_main_index(L.get()), 1, nullptr,
                              1, 1.0));
  }
  if (!taps) return nullptr;
  if (refine) {
    obj_owned<tlmx> refined(ffe_refine_node(taps.get(), L.get(), P.get(), a, refine));
    if (refined) taps = std::move(refined);
  }
  // Must stay ahead of the next steps, which change the taps in place; later on the codes would
  // describe the clipped and rescaled values.
  if (codes) *codes = ffe_taps_to_codes(taps.get(), B.get(), L.get(), 0);
  ffe_limit_taps(L.get(), taps.get());
  // A small parameter tree built here lets ffe_apply_csum serve with a fixed target, whatever csum
  // the caller's own parameters hold.
  obj_owned<tnode> unit_sum(tree_parse("(params (csum 1))"));
  ffe_apply_csum(taps.get(), unit_sum.get());
  // Comes last because rescaling would move the taps off their code grid; the rounding can
  // therefore shift the sum slightly away from 1.
  ffe_quantise_taps(B.get(), L.get(), taps.get(), 0);
  if (filter) *filter = tdflt_from_taps(taps.get(), nullptr, a, 0, 0.0);
  return taps.release();
}

// --- normalisation helpers ---

void pulse_normalise_peak(tlmx *pulse) {
  double peak = 0.0;
  pulse_peak_row(pulse, 0, &peak);
  if (peak == 0.0) return;
  // Read before the loop, whose first pass sets element 0 to 0. The peak is not reduced by the
  // base: 1, 5, 3 becomes 0, 0.8, 0.4.
  const double base = tlmx_at(pulse, 0);
  for (int64_t i = 0; i < tlmx_row_count(pulse); ++i)
    tlmx_put_inside(pulse, i, 0, (tlmx_at(pulse, i) - base) / peak);
}

double ffe_normalise_by_peak(tlmx *values) {
  double peak = 0.0;
  pulse_peak_row(values, 0, &peak);
  if (peak == 0.0) return 0.0;
  for (int64_t i = 0; i < tlmx_row_count(values); ++i)
    tlmx_put_inside(values, i, 0, tlmx_at(values, i) / peak);
  // The signed divisor lets the caller bring other vectors into the same frame: -2, 1 becomes 1,
  // -0.5 and returns -2.
  return peak;
}

tlmx *ffe_copy_taps(tlmx *taps, tlmx * /*limits*/) { return tlmx_copy(taps); }

int64_t ffe_first_main(tlmx *limits) {
  for (int64_t i = 0; i < tlmx_row_count(limits); ++i)
    if (tlmx_at(limits, i) >= 1) return i;
  // A result of 0 thus means either that the first limit qualifies or that none does.
  return 0;
}

// --- warping ---

double warp_value(double x, double k) { return x * (1 - k) / (1 - x * k); }

tlmx *ffe_warp_taps(tlmx *taps, double a, double b) {
  if (!taps) return nullptr;
  for (int64_t i = 0; i < taps->rows; ++i)
    if (std::fabs(tlmx_at(taps, i)) > 1) return nullptr;
  obj_owned<tlmx> warped(tlmx_copy(taps));
  for (int64_t i = 0; warped && i < warped->rows; ++i) {
    const double t = tlmx_at(taps, i);
    // Warps the magnitude and puts the sign back, so opposite taps stay opposite. With a / b =
    // 0.5, a tap of -0.5 becomes -(0.25 / 0.75), about -0.333, while 0 and 1 map to themselves.
    tlmx_put_inside(warped.get(), i, 0, (t >= 0 ? 1.0 : -1.0) * warp_value(std::fabs(t), a / b));
  }
  return warped.release();
}

tlmx *ffe_warp_taps_scaled(tlmx *taps, double a, double b, double c) {
  return ffe_warp_taps(taps, a * c, b);
}
