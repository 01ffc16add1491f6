/*
 * Turns a density profile into the two sides of a bathtub curve and measures the gap between such
 * sides. ber_table_sides sums the profile outward from its middle row, resamples each side, cuts
 * it at the minimum BER and converts it to log10; ber_table_extended then lengthens the sides on
 * the Q scale and passes them on to be crossed. Row 0 of a fresh side is the centre and the BER
 * grows with the row for a non-negative profile. Column 1 stays a plain probability until the last
 * step of ber_table_sides, and the cut and the Q column depend on that.
 */
#include "stateye/ber_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/tree_text.h"
#include "numerics/curve.h"
#include "numerics/special.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"
#include "stateye/ber_ext.h"
#include "stateye/curve_cross.h"
#include "stateye/density_impl.h"
#include "stateye/eye_results.h"

namespace {

using density_impl::new_table;

// New side of the rows (position(k), running sum of p from m to k / total) for k from m in steps
// of dir while inside the profile.
tlmx *cumulative_side(tlmx *profile, int32_t m, int32_t dir, double total) {
  const int32_t rows = tlmx_rows(profile);
  // Both sides start at row m, so its density counts in each: 7 rows with m = 3 give two sides of
  // 4 rows, 3 down to 0 and 3 up to 6.
  const int32_t count = dir > 0 ? rows - m : m + 1;
  tlmx *side = new_table(count, 2);
  double sum = 0.0;
  for (int32_t i = 0, k = m; side && i < count; ++i, k += dir) {
    sum += tlmx_get(profile, k, 1);
    tlmx_set(side, i, 0, tlmx_get(profile, k, 0));
    tlmx_set(side, i, 1, sum / total);
  }
  return side;
}

// The side without rows 0 .. r - 1 when 0 < r < rows; the side itself otherwise.
tlmx *drop_head(tlmx *side, int32_t r) {
  const int32_t rows = tlmx_rows(side);
  if (r <= 0 || r >= rows) return side;
  tlmx *cut = tlmx_sub(side, r, rows - 1, 0, tlmx_cols(side) - 1);
  // The side is released only once the cut exists, so a failed cut returns it whole. The caller
  // gives up its pointer and owns whatever comes back.
  if (!cut) return side;
  obj_release(side);
  return cut;
}

// The side cut below the minimum BER (a negative minimum: at its steepest step).
tlmx *cut_side(tlmx *side, double ber_min) {
  if (ber_min == 0) return side;
  // The smallest values are at the head, so dropping the rows before r removes the part below the
  // minimum.
  const int32_t r = ber_min < 0 ? ber_steepest_row(side) : mx_find_above(side, ber_min, 1);
  return drop_head(side, r);
}

void set_side_labels(tlmx *side, int q) {
  tlmx_set_labels(side, tree_parse(q ? "(ui ber qber)" : "(ui ber)"));
}

// The side replaced by its Q-scale extension when there is one.
tlmx *extend_side(tlmx *side, double trim, double ber_min) {
  // Takes over the side like drop_head: it is released when replaced and handed back unchanged
  // when there is no extension.
  tlmx *extended = ber_extend_q(side, trim, ber_min);
  if (!extended) return side;
  obj_release(side);
  return extended;
}

// Smallest and largest finite entries of column 1; false when there is none.
bool finite_range(tlmx *side, double *lo, double *hi) {
  *lo = std::numeric_limits<double>::infinity();
  *hi = -*lo;
  for (int32_t r = 0; r < tlmx_rows(side); ++r) {
    const double v = tlmx_get(side, r, 1);
    // Zero probabilities are stored as minus infinity by ber_log_column with floor 0 and must not
    // set the range.
    if (!std::isfinite(v)) continue;
    *lo = std::min(*lo, v);
    *hi = std::max(*hi, v);
  }
  // Without a finite entry the bounds keep their inverted infinities, and the comparison fails.
  return *lo <= *hi;
}

}  // namespace

tlmx *ber_table_sides(tlmx *profile, tlmx **right_out, int recentre, double ber_min, int q,
                      const double *centre) {
  if (right_out) *right_out = nullptr;
  if (!profile || tlmx_cols(profile) < 2) return nullptr;
  const int32_t rows = tlmx_rows(profile);
  if (recentre) {
    const double c = centre ? *centre : 0.5;
    // The shift is made in the caller's profile, so a second call with recentre set shifts it
    // again.
    for (int32_t r = 0; r < rows; ++r) tlmx_set(profile, r, 0, tlmx_get(profile, r, 0) - c);
  }
  const int32_t m = rows / 2;
  double total = 0.0;
  for (int32_t r = 0; r < rows; ++r) total += tlmx_get(profile, r, 1);
  // The total divides each sum; the negated test refuses a NaN total as well as an empty profile.
  if (!(total > 0)) return nullptr;

  obj_owned<tlmx> left(cumulative_side(profile, m, -1, total));
  obj_owned<tlmx> right(cumulative_side(profile, m, 1, total));
  if (!left || !right) return nullptr;
  // The resampled table is complete before reset frees the one it was made from.
  left.reset(ber_log_resample(left.get(), 0, 0));
  right.reset(ber_log_resample(right.get(), 0, 0));
  if (!left || !right) return nullptr;
  // cut_side takes ownership, hence release instead of get.
  left.reset(cut_side(left.release(), ber_min));
  right.reset(cut_side(right.release(), ber_min));
  for (tlmx *side : {left.get(), right.get()}) {
    // The Q values need plain probabilities, so they are computed before column 1 becomes log10.
    if (q) ber_q_column(side);
    ber_log_column(side, 0);
    set_side_labels(side, q);
  }
  if (right_out) *right_out = right.release();
  return left.release();
}

tlmx *ber_table_extended(tlmx *profile, tlmx **right_out, int recentre, double trim, double ber_min,
                         int q, const double *centre) {
  if (right_out) *right_out = nullptr;
  tlmx *right = nullptr;
  tlmx *left = ber_table_sides(profile, right_out ? &right : nullptr, recentre, ber_min, q, centre);
  // Without a left side or a positive trim level the sides go out as they are, neither extended
  // nor crossed.
  if (!left || trim <= 0) {
    if (right_out) *right_out = right;
    return left;
  }
  left = extend_side(left, trim, ber_min);
  if (right) {
    right = extend_side(right, trim, ber_min);
    // The crossing needs both sides and receives the addresses of both pointers, so the pointers
    // are handed out only after it.
    curves_crossing(&left, &right);
  }
  if (right_out) *right_out = right;
  return left;
}

tlmx *ber_log_resample(tlmx *table, int64_t n, int kind) {
  obj_owned<tlmx> copy(tlmx_copy(table));
  if (!copy) return nullptr;
  // The floor turns a zero into -300 instead of minus infinity, which keeps arc lengths finite.
  // The work is done on a copy, so the caller's table stays linear.
  ber_log_column(copy.get(), 1e-300);
  tlmx *resampled = curve_resample_arclen(copy.get(), n, kind);
  for (int32_t r = 0; resampled && r < tlmx_rows(resampled); ++r)
    tlmx_set(resampled, r, 1, std::pow(10.0, tlmx_get(resampled, r, 1)));
  return resampled;
}

void ber_log_column(tlmx *table, double floor) {
  for (int32_t r = 0; r < tlmx_rows(table); ++r) {
    const double a = std::max(tlmx_get(table, r, 1), floor);
    // With floor 1e-30 a zero becomes -30 and 1e-3 becomes -3; with floor 0 a zero becomes minus
    // infinity.
    tlmx_set(table, r, 1, a > 0 ? std::log10(a) : -std::numeric_limits<double>::infinity());
  }
}

int32_t ber_steepest_row(tlmx *table) {
  obj_owned<tlmx> copy(tlmx_copy(table));
  if (!copy) return 1;
  ber_log_column(copy.get(), 1e-30);
  // Row 1 is also the answer for a one-row table, where drop_head ignores it as out of range.
  int32_t best = 1;
  double steepest = -1.0;
  for (int32_t i = 1; i < tlmx_rows(copy.get()); ++i) {
    // Slope in decades per unit of position: 1e-6, 1e-3, 1e-2 at spacing 0.1 give 30 and 10, so
    // row 1 wins. The first of equal slopes is kept.
    const double s = std::fabs((tlmx_get(copy.get(), i, 1) - tlmx_get(copy.get(), i - 1, 1)) /
                               (tlmx_get(copy.get(), i, 0) - tlmx_get(copy.get(), i - 1, 0)));
    if (s > steepest) {
      steepest = s;
      best = i;
    }
  }
  return best;
}

void ber_q_column(tlmx *table) {
  if (!table) return;
  // Read before the loop, because writing column 2 widens a narrower table.
  const bool grows = tlmx_cols(table) < 3;
  // Q is sqrt(2) times the inverse error function of 1 - 2p: p = 0.5 gives 0 and p = 0.02275 gives
  // about 2.
  const double sqrt2 = std::pow(2.0, 0.5);
  for (int32_t r = 0; r < tlmx_rows(table); ++r)
    tlmx_set(table, r, 2, sqrt2 * erf_inverse(1 - 2 * tlmx_get(table, r, 1)));
  if (grows) tlmx_convert(table, kTlmxDense);
}

tlmx *ber_opening_by_decade(tlmx *left, tlmx *right) {
  if (!left || !right) return nullptr;
  double lo_l, hi_l, lo_r, hi_r;
  if (!finite_range(left, &lo_l, &hi_l) || !finite_range(right, &lo_r, &hi_r)) return nullptr;
  // Only levels that both sides reach can be compared. Ranges -12.4 to -0.3 and -11.7 to -0.4 give
  // the levels -11.7, -10.7 and so on to -0.7; they start at the overlap, not at whole decades.
  const double first = std::max(lo_l, lo_r), last = std::min(hi_l, hi_r);
  std::vector<double> levels;
  for (double f = first; f <= last && static_cast<int64_t>(levels.size()) < kPdfMaxRows; f += 1)
    levels.push_back(f);
  if (levels.empty()) return nullptr;
  tlmx *table = new_table(static_cast<int64_t>(levels.size()), 2);
  for (size_t i = 0; table && i < levels.size(); ++i) {
    const double f = levels[i];
    // The columns are swapped here: the level is searched in column 1 and the position comes from
    // column 0.
    const double xr = tlmx_interp(right, f, 1, 0, 0, nullptr, nullptr);
    const double xl = tlmx_interp(left, f, 1, 0, 0, nullptr, nullptr);
    tlmx_set(table, static_cast<int32_t>(i), 0, f);
    tlmx_set(table, static_cast<int32_t>(i), 1, xr - xl);
  }
  return table;
}

namespace {

using bathtub_fn = tlmx *(*)(eye_acc *, tlmx **);

tlmx *opening_of(eye_acc *eye, bathtub_fn bathtub) {
  tlmx *right = nullptr;
  obj_owned<tlmx> left(bathtub(eye, &right));
  // Taken over after the bathtub call has filled the pointer; both sides are freed once the
  // opening table is built.
  obj_owned<tlmx> owned_right(right);
  return ber_opening_by_decade(left.get(), right);
}

}  // namespace

tlmx *ber_hopening_by_decade(eye_acc *eye) { return opening_of(eye, eye_bathtub_time); }

tlmx *ber_vopening_by_decade(eye_acc *eye) { return opening_of(eye, eye_bathtub_noise); }

double col_min_max(tlmx *m, int32_t col, double *max_out) {
  if (max_out) *max_out = 0;
  if (!m) return 0;
  // Starting from row 0 instead of 0 keeps negative columns right: -5, -3, -9 return -9 with a
  // maximum of -3.
  double lo = tlmx_get(m, 0, col), hi = lo;
  for (int32_t r = 1; r < tlmx_rows(m); ++r) {
    const double v = tlmx_get(m, r, col);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (max_out) *max_out = hi;
  return lo;
}
