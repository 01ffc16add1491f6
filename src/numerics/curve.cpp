#include "numerics/curve.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "numerics/spline_col.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_resample.h"
#include "numerics/xytbl.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;

bool runs_descending(tlmx *curve) {
  return tlmx_get(curve, 0, 0) > tlmx_get(curve, tlmx_rows(curve) - 1, 0);
}

bool strictly_between(double at, double a, double b) {
  return (a < at && at < b) || (b < at && at < a);
}

// Value of column 1 at x by the interpolation kind. The spline reads ascending_curve, the curve
// in ascending order, because its search assumes that order.
double value_at(tlmx *curve, tlmx *ascending_curve, double x, int kind) {
  switch (kind) {
    case kCurveSpline:
      return spline_eval_col(ascending_curve, x, 1);
    case kCurveRational:
      return mx_interp_rational(curve, x, 0, 1);
    case kCurvePoly:
      return mx_interp_poly(curve, x, 0, 1);
    default:
      return tlmx_interp(curve, x, 0, 1, 0, nullptr, nullptr);
  }
}

// Share of every segment j = 1 .. m - 1 (entry j - 1) in the sum of the slope magnitudes; a
// segment without a finite slope has none. Empty when no segment has slope. Scaled by the largest
// magnitude so that huge slopes cannot overflow the sum.
std::vector<double> slope_shares(const std::vector<double> &x, const std::vector<double> &y) {
  std::vector<double> shares(x.size() - 1);
  double largest = 0.0;
  for (size_t j = 1; j < x.size(); ++j) {
    double magnitude = std::fabs(seg_slope(x[j - 1], y[j - 1], x[j], y[j]));
    shares[j - 1] = std::isfinite(magnitude) ? magnitude : 0.0;
    largest = std::max(largest, shares[j - 1]);
  }
  if (!(largest > 0.0)) return {};
  double total = 0.0;
  for (double &share : shares) {
    share /= largest;
    total += share;
  }
  for (double &share : shares) share /= total;
  return shares;
}

}  // namespace

double seg_slope(double x0, double y0, double x1, double y1) {
  if (x1 == x0) return 0.0;
  return (y1 - y0) / (x1 - x0);
}

xytbl *xytbl_from_curve(tlmx *curve) {
  if (!curve || tlmx_cols(curve) < 2) return nullptr;
  obj_owned<xytbl> table(xytbl_new(nullptr));
  if (!table) return nullptr;
  for (int32_t row = 0; row < tlmx_rows(curve); ++row)
    xytbl_insert(table.get(), element(curve, row, 0), element(curve, row, 1));
  return table.release();
}

tlmx *xytbl_to_curve(xytbl *table) {
  int64_t count = xytbl_count(table);
  if (count < 1 || count > kTlmxGridMaxElems / 2) return nullptr;
  tlmx *curve = new_dense(count, 2, 0, nullptr);
  if (!curve) return nullptr;
  rbnode *cursor = nullptr;
  int32_t row = 0;
  for (xytbl_entry *entry = xytbl_first(table, &cursor); entry && row < count;
       entry = xytbl_next(&cursor), ++row) {
    tlmx_set(curve, row, 0, xytbl_entry_x_re(entry));
    tlmx_set(curve, row, 1, xytbl_entry_y_re(entry));
  }
  return curve;
}

tlmx *curve_reverse(tlmx *m) {
  if (!m) return nullptr;
  tlmx *reversed = tlmx_build::new_like(m);
  if (!reversed) return nullptr;
  const int32_t last = m->rows - 1;
  for (int32_t col = 0; col < m->cols; ++col)
    for (int32_t row = 0; row <= last; ++row) {
      cplx value = element(m, row, col);
      tlmx_set_c(reversed, last - row, col, &value);
    }
  return reversed;
}

tlmx *curve_match_direction(tlmx *curve, tlmx *reference) {
  if (!curve || runs_descending(curve) == runs_descending(reference)) return curve;
  tlmx *reversed = curve_reverse(curve);
  obj_release(curve);
  return reversed;
}

tlmx *curve_resample_arclen(tlmx *curve, int64_t n, int kind) {
  if (!curve || tlmx_cols(curve) != 2) return nullptr;
  const int64_t m = tlmx_rows(curve);
  n = std::max(n, 2 * m);
  if (n > kTlmxGridMaxElems / 2) return nullptr;

  std::vector<double> x, y, shares;
  try {
    x.resize(static_cast<size_t>(m));
    y.resize(static_cast<size_t>(m));
    for (int32_t row = 0; row < m; ++row) {
      x[static_cast<size_t>(row)] = tlmx_get(curve, row, 0);
      y[static_cast<size_t>(row)] = tlmx_get(curve, row, 1);
    }
    shares = slope_shares(x, y);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (shares.empty()) return tlmx_copy(curve);

  obj_owned<xytbl> table(xytbl_from_curve(curve));
  if (!table) return nullptr;
  obj_owned<tlmx> reversed;
  tlmx *ascending_curve = curve;
  if (kind == kCurveSpline && runs_descending(curve)) {
    reversed.reset(curve_reverse(curve));
    if (!reversed) return nullptr;
    ascending_curve = reversed.get();
  }
  const double spare = static_cast<double>(n - m);
  for (size_t j = 1; j < x.size(); ++j) {
    // Truncated share; the ratio is at most 1, so the count is at most n - m.
    const int64_t count = static_cast<int64_t>(spare * shares[j - 1]);
    if (count <= 1) continue;
    const double from = x[j - 1];
    const double to = x[j];
    const double step = (to - from) / static_cast<double>(count);
    // The count-th cut is the segment's end, already in the table. Rounding of the running
    // abscissa must not place a point on or past either end.
    double at = from;
    for (int64_t cut = 1; cut < count; ++cut) {
      at += step;
      if (strictly_between(at, from, to))
        xytbl_insert_real(table.get(), at, value_at(curve, ascending_curve, at, kind));
    }
  }
  return curve_match_direction(xytbl_to_curve(table.get()), curve);
}
