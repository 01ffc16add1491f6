/*
 * Extends a curve of positions against levels down to a requested level below both of its ends.
 * lber_extend first tries the near-vertical case, then the options, which choose one of the thin
 * wrappers around lber_extend_fit. That function puts the curve in descending level order, may
 * isolate the tail past a threshold, predicts positions at evenly spaced lower levels, appends
 * them and restores the original row order. Inputs stay with the caller and results are new
 * tables.
 */
#include "stateye/lber_ext.h"

#include <cmath>
#include <vector>

#include "channel/rat_fit.h"
#include "foundation/num.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/curve.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_resample.h"
#include "numerics/tlmx_sub.h"
#include "stateye/ber_curve_impl.h"

namespace {

using namespace ber_curve;
using pdf_grid::new_table;

// Tolerance of the Pade approximant that may replace a polynomial fit.
constexpr double kPadeTolerance = 1e-9;

// The curve (in the order given) with the rows of `added` ((position, level) pairs) after its
// last row, or before its first with in_front set; further columns of the new rows 0.
tlmx *with_rows(tlmx *curve, const std::vector<double> &added, bool in_front) {
  const int32_t rows = tlmx_rows(curve);
  const auto count = static_cast<int64_t>(added.size() / 2);
  tlmx *result = new_table(rows + count, tlmx_cols(curve));
  if (!result) return nullptr;
  // With 10 old rows and one pair in front, the old rows move to 1..10 and the pair takes row 0;
  // otherwise the pair becomes row 10.
  const int32_t shift = in_front ? static_cast<int32_t>(count) : 0;
  for (int32_t r = 0; r < rows; ++r) copy_row(result, r + shift, curve, r);
  const int32_t at = in_front ? 0 : rows;
  for (int64_t k = 0; k < count; ++k) {
    tlmx_set(result, at + static_cast<int32_t>(k), 0, added[2 * k]);
    tlmx_set(result, at + static_cast<int32_t>(k), 1, added[2 * k + 1]);
  }
  keep_labels(curve, result);
  return result;
}

// The tail of the descending curve after the row where threshold is bracketed, read at
// kLberTailPoints positions from its first to its last position; NULL when there is no bracket
// or fewer than two rows follow it.
tlmx *tail_table(tlmx *descending, double threshold) {
  const int32_t rows = tlmx_rows(descending);
  int32_t lo = -1, hi = -1;
  tlmx_bracket_re(descending, 1, threshold, &lo, &hi);
  // Rows lo + 1 to the end form the tail. With 10 rows, lo = 7 leaves rows 8 and 9 and passes,
  // while lo = 8 leaves one row, too few to span a range of positions.
  if (lo < 0 || hi < 0 || hi >= rows || rows - 1 - lo < 2) return nullptr;
  obj_owned<tlmx> after(tlmx_sub(descending, lo + 1, rows - 1, 0, 1));
  tlmx *tail = after ? new_table(kLberTailPoints, 2) : nullptr;
  if (!tail) return nullptr;
  const double from = pos(after.get(), 0), to = pos(after.get(), tlmx_rows(after.get()) - 1);
  for (int32_t j = 0; j < kLberTailPoints; ++j) {
    // Index 0 lands on the first tail position and the last index on the final one, so the
    // resampled tail covers the same range with even spacing.
    const double x = from + (to - from) * j / (kLberTailPoints - 1);
    const double l = threshold != 0.0 ? mx_interp_rational(after.get(), x, 0, 1)
                                      : tlmx_interp(after.get(), x, 0, 1, 0, nullptr, nullptr);
    tlmx_set(tail, j, 0, x);
    tlmx_set(tail, j, 1, l);
  }
  return tail;
}

// Coefficient table of position against level fitted over the data (level, position swapped
// in), orders num / den; with pade and den <= 0 its Pade approximant when that succeeds.
tlmx *position_fit(tlmx *data, int32_t num, int32_t den, int pade) {
  const int32_t rows = tlmx_rows(data);
  obj_owned<tlmx> swapped(new_table(rows, 2));
  if (!swapped) return nullptr;
  // The columns are swapped because the extension asks for a position at a given level, so level
  // has to be the independent variable of the fit.
  for (int32_t r = 0; r < rows; ++r) {
    tlmx_set(swapped.get(), r, 0, level(data, r));
    tlmx_set(swapped.get(), r, 1, pos(data, r));
  }
  obj_owned<tlmx> fit(rat_fit_ls(swapped.get(), num, den, nullptr));
  if (!fit || !pade || den > 0) return fit.release();
  // Column 0 of the polynomial fit serves as the series. If no approximant comes back, the plain
  // fit is returned instead, so pade alone does not make the call fail.
  obj_owned<tlmx> series(tlmx_sub(fit.get(), 0, tlmx_rows(fit.get()) - 1, 0, 0));
  tlmx *approximant = series ? pade_from_series(series.get(), kPadeTolerance) : nullptr;
  return approximant ? approximant : fit.release();
}

// A negative threshold passes through unchanged; zero or above selects the default.
double wrapper_threshold(double t) { return t >= 0.0 ? kLberFitThreshold : t; }

}  // namespace

tlmx *lber_extend(tlmx *curve, double level_value, double threshold) {
  tlmx *vertical = lber_extend_vertical(curve, level_value);
  // NULL from the vertical attempt means try the general way, here without options, so the
  // threshold argument alone decides where the tail starts.
  return vertical ? vertical : lber_extend_opts(curve, level_value, nullptr, threshold);
}

tlmx *lber_extend_opts(tlmx *curve, double level_value, tnode *options, double threshold) {
  if (!curve || level_value == 0.0) return nullptr;
  tnode *cursor = nullptr;
  // The option counts only when the caller's threshold is negative; a caller passing zero or more
  // gets the default below, whatever the option says.
  if (tnode *given = tree_find_child(options, "lberthrsh"); given && threshold < 0.0) {
    // The level as read; a value that is no finite number counts as absent.
    const double level = num_parse(tree_first_string(given, &cursor));
    if (std::isfinite(level)) threshold = level;
  }
  if (threshold >= 0.0) threshold = kLberOptsThreshold;
  tnode *func = tree_find_child(options, "xtndfunc");
  // Without a chosen function the extension is a rational fit of orders 1 / 1. A function that is
  // present but matches none of the names below gives NULL.
  if (!func) return lber_extend_ratfit(curve, level_value, threshold, 1, 1);
  if (tree_find_child(func, "rat")) return lber_extend_rat(curve, level_value, threshold);
  if (tnode *polfit = tree_find_child(func, "polfit")) {
    const int32_t n = str_atoi(tree_first_string(polfit, &cursor));
    return lber_extend_polfit(curve, level_value, threshold, n <= 0 ? 1 : n);
  }
  if (tnode *ratfit = tree_find_child(func, "ratfit")) {
    const int32_t n = str_atoi(tree_first_string(ratfit, &cursor));
    // Reads on from the cursor left by tree_first_string, so the numerator order must be read
    // first. A numerator of 0 may pass, since a denominator of at least 1 still makes
    // lber_extend_fit build a fit.
    const int32_t d = str_atoi(tree_next_string(&cursor));
    return lber_extend_ratfit(curve, level_value, threshold, n, d <= 0 ? 1 : d);
  }
  return nullptr;
}

tlmx *lber_extend_vertical(tlmx *curve, double level_value) {
  if (!curve || tlmx_cols(curve) < 2 || tlmx_rows(curve) < 2) return nullptr;
  const double l0 = first_level(curve), l1 = last_level(curve);
  // Ends at least 1e-8 apart in level keep the division below well away from zero; the negated
  // comparisons also turn away NaN.
  if (!(level_value < l0 && level_value < l1) || !(std::fabs(l0 - l1) >= 1e-8)) return nullptr;
  const double run = pos(curve, tlmx_rows(curve) - 1) - pos(curve, 0);
  // Near vertical means less than 1e-5 of position per unit of level: a run of 0.000005 over 10
  // levels gives 5e-7 and passes.
  if (!(std::fabs(run / (l1 - l0)) < 1e-5)) return nullptr;
  const double x = tlmx_interp(curve, level_value, 1, 0, 1, nullptr, nullptr);
  // The new row joins the end nearer in level. With ends -10 and 0 and a target of -12 the
  // distances are 2 and 12, so it goes in front.
  const bool in_front = std::fabs(level_value - l0) < std::fabs(level_value - l1);
  return with_rows(curve, {x, level_value}, in_front);
}

tlmx *lber_extend_fit(tlmx *curve, double level_value, int mode, double threshold, int32_t num,
                      int32_t den, int pade) {
  if (!curve || tlmx_cols(curve) < 2 || tlmx_rows(curve) < 2) return nullptr;
  // A target that is not below both ends needs no extension, so the caller gets a copy it owns,
  // just as with an extended curve.
  if (!(level_value < first_level(curve) && level_value < last_level(curve)))
    return tlmx_copy(curve);
  bool reversed = false;
  obj_owned<tlmx> descending(in_level_order(curve, true, &reversed));
  if (!descending) return nullptr;
  tlmx *d = descending.get();
  obj_owned<tlmx> tail;
  if (mode != 0) {
    tail.reset(tail_table(d, threshold));
    if (!tail) return nullptr;
  }

  const int32_t rows = tlmx_rows(d);
  const double first = first_level(d), last = last_level(d);
  // Keeps roughly the curve's own level spacing. From 0 to -10 over 10 rows the spacing is -1, so
  // a target of -15 takes 5 steps; a target of -12 would take 2 and is raised to 5 steps of -0.4.
  int64_t steps = sat_i64((level_value - last) / ((last - first) / rows));
  if (steps <= 2) steps = 5;
  // Bounds the old and new rows together before any are built; written as a subtraction, the test
  // cannot overflow.
  if (steps > kPdfMaxRows - rows) return nullptr;
  const double step = (level_value - last) / static_cast<double>(steps);

  obj_owned<tlmx> fit;
  if (num > 0 || den > 0) {
    // Orders take precedence over the mode's interpolation; the mode then only decides whether the
    // fit sees the tail or the whole curve.
    fit.reset(position_fit(tail ? tail.get() : d, num, den, pade));
    if (!fit) return nullptr;
  }
  std::vector<double> added;
  for (int64_t k = 1; k <= steps; ++k) {
    const double l = last + static_cast<double>(k) * step;
    double x;
    if (fit)
      x = rat_eval(fit.get(), l);
    else if (tail && mode == 1)
      x = mx_interp_rational(tail.get(), l, 1, 0);
    else if (tail && mode == 2)
      x = mx_interp_poly(tail.get(), l, 1, 0);
    else
      x = tlmx_interp(d, l, 1, 0, 1, nullptr, nullptr);
    added.push_back(x);
    added.push_back(l);
    // Ends the loop early if rounding brings a level to the target before the last step.
    if (l <= level_value) break;
  }
  obj_owned<tlmx> extended(with_rows(d, added, false));
  // The new rows were added at the low end of the descending order; for a curve that came in the
  // other way, reversing puts them in front.
  if (!extended || !reversed) return extended.release();
  tlmx *result = curve_reverse(extended.get());
  keep_labels(curve, result);
  return result;
}

tlmx *lber_extend_linear(tlmx *curve, double level_value) {
  // Mode 0 with both orders 0 builds neither tail nor fit, so positions come from tlmx_interp on
  // the whole curve.
  return lber_extend_fit(curve, level_value, 0, 0.0, 0, 0, 0);
}

tlmx *lber_extend_interp(tlmx *curve, double level_value, double t) {
  return lber_extend_fit(curve, level_value, 0, wrapper_threshold(t), 0, 0, 0);
}

tlmx *lber_extend_rat(tlmx *curve, double level_value, double t) {
  return lber_extend_fit(curve, level_value, 1, wrapper_threshold(t), 0, 0, 0);
}

tlmx *lber_extend_poly(tlmx *curve, double level_value, double t) {
  return lber_extend_fit(curve, level_value, 2, wrapper_threshold(t), 0, 0, 0);
}

tlmx *lber_extend_polfit(tlmx *curve, double level_value, double t, int32_t n) {
  // An n of 0 or less builds no fit, and mode 1 then falls back to rational interpolation through
  // the tail.
  return lber_extend_fit(curve, level_value, 1, wrapper_threshold(t), n, 0, 0);
}

tlmx *lber_extend_ratfit(tlmx *curve, double level_value, double t, int32_t n, int32_t d) {
  return lber_extend_fit(curve, level_value, 1, wrapper_threshold(t), n, d, 0);
}

tlmx *lber_extend_pade(tlmx *curve, double level_value, double t, int32_t n) {
  // Odd orders go up to the next even one, 3 to 4; INT32_MAX stays as it is because adding 1 would
  // overflow.
  const int32_t even = n % 2 != 0 && n < INT32_MAX ? n + 1 : n;
  return lber_extend_fit(curve, level_value, 1, wrapper_threshold(t), even, 0, 1);
}

tlmx *rows_reversed(tlmx *m) { return curve_reverse(m); }
