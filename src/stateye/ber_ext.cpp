/*
 * Reads BER curves as position against Q, where a Gaussian tail is a straight line, and adds rows
 * at levels deeper than the data reaches. `ber_extend_q` works on log10 levels and either appends
 * one row or chooses a step count; `ber_extend_q_steps` then lets `ber_extend_q_core` build the
 * rows down to kBerLineFloor and `lber_extend` go on below it. The line last used travels with the
 * result as its attachment, so it must be copied whenever a new curve replaces an extended one.
 * Intermediate curves sit in obj_owned, which releases them on early returns.
 */
#include "stateye/ber_ext.h"

#include <algorithm>
#include <cmath>

#include "foundation/obj.h"
#include "numerics/curve.h"
#include "numerics/special.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "stateye/ber_curve_impl.h"
#include "stateye/lber_ext.h"

namespace {

using namespace ber_curve;
using pdf_grid::new_table;

// The line pair as attached to an extended curve.
struct line_pair {
  double intercept;  // position where Q = 0
  double slope;      // position per unit of Q
};

// The curve owns the pair once obj_attach succeeds, with mem_free as its release function; until
// then it has to be freed here.
int pair_set(tlmx *curve, double intercept, double slope) {
  auto *pair = static_cast<line_pair *>(mem_calloc(1, sizeof(line_pair)));
  if (!pair) return 0;
  pair->intercept = intercept;
  pair->slope = slope;
  if (!obj_attach(curve, pair, mem_free)) {
    mem_free(pair);
    return 0;
  }
  return 1;
}

// The Q-line through two points given by their BERs: true with its intercept and slope when the
// two Q values differ and the line is finite.
bool q_line(double x0, double ber0, double x1, double ber1, double *intercept, double *slope) {
  const double q0 = q_from_ber(ber0), q1 = q_from_ber(ber1);
  // Equal Q values divide by 0, which gives an infinite or NaN slope that the finiteness test
  // rejects. For Q 7 at 0.10 and Q 6 at 0.12 the slope is 0.02 / -1 = -0.02 and the intercept 0.10
  // + 0.02 * 7 = 0.24.
  const double s = (x1 - x0) / (q1 - q0);
  const double b = x0 - s * q0;
  if (!std::isfinite(s) || !std::isfinite(b)) return false;
  *intercept = b;
  *slope = s;
  return true;
}

// The Q-line through rows 0 and 1 of the curve; false when they form none.
bool head_line(tlmx *curve, double *intercept, double *slope) {
  // Levels are log10 values while `q_line` takes BERs, hence the powers of ten. Rows 0 and 1 are
  // the deepest pair only when the curve ascends.
  return tlmx_rows(curve) >= 2 &&
         q_line(pos(curve, 0), std::pow(10.0, level(curve, 0)), pos(curve, 1),
                std::pow(10.0, level(curve, 1)), intercept, slope);
}

void set_outs(double *intercept, double *slope, double b, double s) {
  if (intercept) *intercept = b;
  if (slope) *slope = s;
}

// The first kept row of the ascending curve for the start level (see `ber_extend_q_core`); rows
// when no row lies at or above it and so only the last row would stay.
int32_t first_kept_row(tlmx *ascending, double start_level) {
  const int32_t rows = tlmx_rows(ascending);
  if (start_level == 0.0) return 0;
  // The negated comparison also walks past a NaN level.
  int32_t at = 0;
  while (at < rows && !(level(ascending, at) >= start_level)) ++at;
  if (at == rows) return rows;
  // Keeping one row below the start level leaves the start bracketed: levels -12, -9, -6 with
  // start -10 stop at row 1 and return 0.
  return at > 0 ? at - 1 : 0;
}

}  // namespace

// --- Q scale ---

tlmx *ber_curve_to_q(tlmx *curve, int log_flag) {
  if (!curve || tlmx_cols(curve) < 2) return nullptr;
  tlmx *q = tlmx_copy(curve);
  for (int32_t r = 0; q && r < tlmx_rows(q); ++r) {
    const double v = level(q, r);
    tlmx_set(q, r, 1, log_flag ? q_from_log10_ber(v) : q_from_ber(v));
  }
  return q;
}

tlmx *ber_drop_flat_head(tlmx *curve) {
  obj_owned<tlmx> q(ber_curve_to_q(curve, 0));
  if (!q) return nullptr;
  const int32_t rows = tlmx_rows(q.get());
  int32_t k = 0;
  while (k + 1 < rows && level(q.get(), k + 1) == level(q.get(), 0)) ++k;
  // The Q copy only locates the cut; the rows come from the original, so column 1 stays a BER. Q
  // values 8, 8, 8, 7 give k = 2, and the last 8 remains as the first row.
  return tlmx_sub(curve, k, rows - 1, 0, tlmx_cols(curve) - 1);
}

double q_line_from_points(double x0, double ber0, double x1, double ber1, double *slope) {
  // `q_line` writes its outputs only on success, so these zeros are the answer when the points
  // form no line.
  double b = 0.0, s = 0.0;
  q_line(x0, ber0, x1, ber1, &b, &s);
  if (slope) *slope = s;
  return b;
}

double ber_log_at_pos_line(tlmx *curve, double x, int line, double *intercept, double *slope) {
  // Clearing the outputs first makes every path that uses no line report 0, 0.
  set_outs(intercept, slope, 0.0, 0.0);
  if (!curve || tlmx_cols(curve) < 2) return 0.0;
  double b = 0.0, s = 0.0;
  if (!line || std::fabs(x) >= std::fabs(pos(curve, 0)) || !head_line(curve, &b, &s))
    return tlmx_interp(curve, x, 0, 1, 1, nullptr, nullptr);
  set_outs(intercept, slope, b, s);
  // A vertical line (slope 0) has Q 0 on it and no finite Q elsewhere.
  const double q = s != 0.0 ? std::fabs((b - x) / s) : (x == b ? 0.0 : HUGE_VAL);
  // The absolute value above makes the result symmetric about the intercept: with intercept 0.24
  // and slope -0.02, positions 0.10 and 0.38 both have Q = 7.
  return std::log10(0.5 * erfc_approx(q / std::sqrt(2.0)));
}

double ber_log_at_pos(tlmx *curve, double x, int line) {
  return ber_log_at_pos_line(curve, x, line, nullptr, nullptr);
}

double q_at_pos(tlmx *curve, double x, int line) {
  return q_from_ber(std::pow(10.0, ber_log_at_pos(curve, x, line)));
}

double ber_pos_at_level(tlmx *curve, double level_value, int line, double *intercept,
                        double *slope) {
  set_outs(intercept, slope, 0.0, 0.0);
  if (!curve || tlmx_cols(curve) < 2) return 0.0;
  // The column roles are swapped here: the level is looked up in column 1 and the position read
  // from column 0.
  if (!line || level_value >= level(curve, lowest_row(curve)))
    return tlmx_interp(curve, level_value, 1, 0, 1, nullptr, nullptr);
  double b = 0.0, s = 0.0;
  // Position 0 is passed only to obtain the line, since it lies inside any nonzero first position.
  // With a first position of 0 the test fails, b and s stay 0 and the returned position is 0.
  ber_log_at_pos_line(curve, 0.0, 1, &b, &s);
  set_outs(intercept, slope, b, s);
  return q_line_pos(level_value, b, s);
}

double q_line_pos(double level_value, double intercept, double slope) {
  return slope == 0.0 ? intercept : intercept + slope * q_from_log10_ber(level_value);
}

double pos_at_ber_line(double ber, double intercept, double slope) {
  return slope == 0.0 ? intercept : intercept + slope * q_from_ber(ber);
}

double ber_at_pos_line(double x, double intercept, double slope) {
  return slope == 0.0 ? 0.0 : ber_from_q((x - intercept) / slope);
}

// --- extension ---

tlmx *ber_extend_q(tlmx *curve, double start_ber, double target_ber) {
  // The negated tests reject NaN as well as zero and negative BERs.
  if (!curve || tlmx_cols(curve) < 2 || !(start_ber > 0.0) || !(target_ber > 0.0)) return nullptr;
  const double la = std::log10(start_ber), lb = std::log10(target_ber);
  const int32_t lowest = lowest_row(curve);
  if (la < level(curve, lowest)) {
    if (std::fabs(pos(curve, lowest)) < 1e-5) return nullptr;
    // This path returns descending levels and attaches no line pair, unlike the stepped path,
    // whose core result ascends and carries one.
    return ber_extend_point(curve, lb, kBerLineFloor);
  }
  const int32_t rows = tlmx_rows(curve);
  if (rows < 2) return nullptr;
  const double span = std::fabs(first_level(curve) - last_level(curve));
  // rows / span is the curve's density per decade, so the added rows keep about the same spacing:
  // 50 rows over 10 decades, extended from -8 to -18, ask for 50 steps. Clamping comes before the
  // cast because a span of 0 makes the quotient infinite.
  const double wanted = std::trunc(rows * std::fabs(la - lb) / span);
  // A curve without level span asks for the most steps; 0 / 0 for the fewest.
  const int64_t steps = std::isnan(wanted)
                            ? kBerExtendMinSteps
                            : static_cast<int64_t>(std::clamp(wanted, double{kBerExtendMinSteps},
                                                              double{kBerExtendMaxSteps}));
  return ber_extend_q_steps(curve, la, lb, steps);
}

tlmx *ber_extend_q_linear(tlmx *curve, double start_ber, double target_ber) {
  if (!curve || tlmx_cols(curve) < 2) return nullptr;
  obj_owned<tlmx> logs(tlmx_copy(curve));
  for (int32_t r = 0; logs && r < tlmx_rows(logs.get()); ++r) {
    const double v = level(logs.get(), r);
    tlmx_set(logs.get(), r, 1, v > 0.0 ? std::log10(v) : -500.0);
  }
  return logs ? ber_extend_q(logs.get(), start_ber, target_ber) : nullptr;
}

tlmx *ber_extend_q_steps(tlmx *curve, double start_level, double target_level, int64_t steps) {
  obj_owned<tlmx> line(
      ber_extend_q_core(curve, start_level, std::max(target_level, kBerLineFloor), steps));
  // For a target of -320 the steps are spread from the start to -300 and the fit covers the rest.
  // If the fit fails, the curve ending at the floor is still returned.
  if (!line || !(target_level < kBerLineFloor)) return line.release();
  tlmx *further = lber_extend(line.get(), target_level, kBerFitThreshold);
  if (!further) return line.release();
  // The copy has to happen before `line` goes out of scope and releases its own pair.
  pair_copy(line.get(), further);
  return further;
}

tlmx *ber_extend_q_core(tlmx *curve, double start_level, double target_level, int64_t steps) {
  if (!curve || tlmx_cols(curve) != 2 || steps < 1) return nullptr;
  if (!std::isfinite(start_level) || !std::isfinite(target_level)) return nullptr;
  // Also for a start level of 0: levels that do not fall would never reach the target.
  if (!(target_level < start_level)) return nullptr;
  const double d = (target_level - start_level) / static_cast<double>(steps);
  // Dividing by a huge step count can underflow to 0, which would leave the level standing still.
  if (!(d < 0.0)) return nullptr;

  obj_owned<tlmx> resampled(curve_resample_arclen(curve, 0, 0));
  // Ascending order puts the two deepest rows at 0 and 1, where `head_line` looks for them.
  obj_owned<tlmx> ascending(resampled ? in_level_order(resampled.get(), false) : nullptr);
  if (!ascending) return nullptr;
  const int32_t rows = tlmx_rows(ascending.get());
  const int32_t first = first_kept_row(ascending.get(), start_level);
  if (rows - first < 2) return nullptr;
  obj_owned<tlmx> kept(tlmx_sub(ascending.get(), first, rows - 1, 0, 1));
  if (!kept) return nullptr;

  const double lowest = level(kept.get(), 0);
  const double span = (lowest - target_level) / -d;
  // Testing the double first keeps the cast below in range and bounds the allocation.
  if (span >= static_cast<double>(kPdfMaxRows)) return nullptr;
  // Example: lowest -12, target -15 and d = -0.5 give 6 rows, -12.5 to -15. The two loops correct
  // a count that rounding put one off, using the same expression that later computes each level.
  int64_t added = span > 0.0 ? static_cast<int64_t>(span) : 0;
  while (added > 0 && !(lowest + static_cast<double>(added) * d >= target_level)) --added;
  while (lowest + static_cast<double>(added + 1) * d >= target_level) ++added;

  // `ber_pos_at_level`(kept, level, 1) with its line and smallest level found once.
  double line_b = 0.0, line_s = 0.0;
  const bool from_zero = pos(kept.get(), 0) == 0.0;
  // The line is required only if a row will use it; a first position of 0 gives position 0 for
  // each row below the smallest level.
  if (added > 0 && !from_zero && !head_line(kept.get(), &line_b, &line_s)) return nullptr;
  const double smallest = level(kept.get(), lowest_row(kept.get()));
  const int32_t kept_rows = tlmx_rows(kept.get());
  obj_owned<tlmx> result(new_table(added + kept_rows, 2));
  if (!result) return nullptr;
  // Row added - k holds the k-th new level, so that the levels ascend from the deepest one.
  double b = 0.0, s = 0.0;
  for (int64_t k = 1; k <= added; ++k) {
    const double at = lowest + static_cast<double>(k) * d;
    // With 6 rows added, k = 1 goes to row 5 and k = 6 to row 0; the kept rows follow from row 6.
    const auto row = static_cast<int32_t>(added - k);
    double x;
    // True only if some kept row lies deeper than row 0, as in a curve that is not monotonic; such
    // levels are within the data and are interpolated.
    if (at >= smallest) {
      x = tlmx_interp(kept.get(), at, 1, 0, 1, nullptr, nullptr);
      b = s = 0.0;
    } else {
      b = from_zero ? 0.0 : line_b;
      s = from_zero ? 0.0 : line_s;
      x = q_line_pos(at, b, s);
    }
    tlmx_set(result.get(), row, 0, x);
    tlmx_set(result.get(), row, 1, at);
  }
  for (int32_t r = 0; r < kept_rows; ++r)
    copy_row(result.get(), static_cast<int32_t>(added) + r, kept.get(), r);
  keep_labels(curve, result.get());
  // b and s still hold the values of the deepest row, the last one computed. A pair is attached
  // even when both are 0, so `pair_get` returns 1 for this curve.
  if (!pair_set(result.get(), b, s)) return nullptr;
  return result.release();
}

tlmx *ber_extend_point(tlmx *curve, double level_value, double floor_level) {
  if (!curve || tlmx_cols(curve) < 2) return nullptr;
  obj_owned<tlmx> descending(in_level_order(curve, true));
  if (!descending) return nullptr;
  const int32_t rows = tlmx_rows(descending.get());
  tlmx *d = descending.get();
  const double last_x = pos(d, rows - 1), last_l = level(d, rows - 1);
  const double direction = last_x > pos(d, 0) ? 1.0 : last_x < pos(d, 0) ? -1.0 : 0.0;
  // With positions running from 0.1 to 0.2 and a last level of -12, the virtual point is 0.205 at
  // -300; level -18 then lands at 0.2 + 0.005 * 6 / 288, about 0.2001.
  const double virtual_x = last_x + kBerVirtualOffset * direction;
  const double virtual_l = std::min(floor_level, kBerLineFloor);
  const double x = virtual_l == last_l
                       ? last_x
                       : interp_linear(level_value, last_l, last_x, virtual_l, virtual_x);
  tlmx *result = new_table(int64_t{rows} + 1, tlmx_cols(d));
  if (!result) return nullptr;
  for (int32_t r = 0; r < rows; ++r) copy_row(result, r, d, r);
  tlmx_set(result, rows, 0, x);
  tlmx_set(result, rows, 1, level_value);
  keep_labels(curve, result);
  return result;
}

// --- the line pair ---

int pair_get(tlmx *curve, double *intercept, double *slope) {
  set_outs(intercept, slope, 0.0, 0.0);
  // The cast relies on the attachment being a line_pair, so call this only on curves that carry no
  // other kind.
  const auto *pair = curve ? static_cast<const line_pair *>(obj_attached(curve)) : nullptr;
  if (!pair) return 0;
  set_outs(intercept, slope, pair->intercept, pair->slope);
  return 1;
}

int pair_copy(tlmx *from, tlmx *to) {
  if (!from || !to) return 0;
  double b = 0.0, s = 0.0;
  if (!pair_get(from, &b, &s)) return 1;
  return pair_set(to, b, s);
}
