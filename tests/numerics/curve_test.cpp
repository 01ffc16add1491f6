/*
 * Checks curves held as matrices with the abscissa in column 0 and values in the columns after it:
 * slope, reversal, matching direction, conversion to and from a table, and resampling. Most tests
 * are about resampling, which shares new points among the segments by the size of their slope.
 * With m points and n requested, n - m steps are shared out, each share is rounded down, and s
 * steps in a segment add s - 1 inner points. Results are turned into rows, counted per segment
 * with points_inside and checked for order with expect_monotonic.
 */
#include "numerics/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/owned.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_interp.h"
#include "numerics/xytbl.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;

// Kind 0 joins the points by straight lines, as the comparison with 10 x below confirms.
constexpr int kLinear = 0;
const int kKinds[] = {kLinear, kCurveSpline, kCurveRational, kCurvePoly};

// Number of result abscissae strictly between a and b (either order).
int64_t points_inside(const Rows &rows, double a, double b) {
  // The strict comparisons leave out the segment's own ends, so only new points are counted. A
  // vertical step, where a equals b, counts none.
  int64_t count = 0;
  for (const std::vector<double> &row : rows)
    if ((a < row[0] && row[0] < b) || (b < row[0] && row[0] < a)) ++count;
  return count;
}

// Abscissae strictly ascending (descending with descending set), values finite.
void expect_monotonic(const Rows &rows, bool descending) {
  for (size_t i = 1; i < rows.size(); ++i) {
    if (descending)
      EXPECT_LT(rows[i][0], rows[i - 1][0]) << "row " << i;
    else
      EXPECT_GT(rows[i][0], rows[i - 1][0]) << "row " << i;
  }
  // Infinity or NaN in column 1 fails here, whatever the order of the abscissae.
  for (const std::vector<double> &row : rows) EXPECT_TRUE(std::isfinite(row[1]));
}

TEST(SegSlope, SlopesAndZeroWidth) {
  EXPECT_EQ(seg_slope(0, 0, 1, 2), 2.0);
  // The second point may lie to the left: (3 - 1) / (0 - 1) = -2.
  EXPECT_EQ(seg_slope(1, 1, 0, 3), -2.0);
  EXPECT_EQ(seg_slope(1, 5, 1, 7), 0.0);  // no division by zero
}

TEST(CurveReverse, ReversesEveryColumnAndKeepsComplex) {
  Mx real(real_matrix({{1, 10, 100}, {2, 20, 200}, {3, 30, 300}}));
  Mx reversed(curve_reverse(real.get()));
  EXPECT_EQ(real_rows(reversed.get()), (Rows{{3, 30, 300}, {2, 20, 200}, {1, 10, 100}}));
  Mx cx(complex_matrix({{{1, 1}, {0, 2}}, {{2, 0}, {3, -1}}}));
  Mx cx_reversed(curve_reverse(cx.get()));
  // Stops the test here, because the rows are read as complex numbers next.
  ASSERT_TRUE(tlmx_is_complex(cx_reversed.get()));
  EXPECT_EQ(complex_rows(cx_reversed.get()), (CRows{{{2, 0}, {3, -1}}, {{1, 1}, {0, 2}}}));
  EXPECT_EQ(curve_reverse(nullptr), nullptr);
}

TEST(CurveMatchDirection, ReversesOnlyAgainstTheReference) {
  Mx descending(real_matrix({{2, 0}, {1, 1}}));
  Mx ascending(real_matrix({{1, 1}, {2, 0}}));
  // Kept as a plain pointer because the call may return the very matrix it was given, and it must
  // then be released exactly once.
  tlmx *same = tlmx_copy(ascending.get());
  EXPECT_EQ(curve_match_direction(same, ascending.get()), same);
  obj_release(same);
  // The copy is handed over without keeping a pointer to it: the call takes over its argument, and
  // the result is what the test owns.
  Mx turned(curve_match_direction(tlmx_copy(ascending.get()), descending.get()));
  EXPECT_EQ(real_rows(turned.get()), real_rows(descending.get()));
  EXPECT_EQ(curve_match_direction(nullptr, ascending.get()), nullptr);
}

TEST(XytblCurve, RoundTripKeepsTheFirstValueOfARepeatedAbscissa) {
  Mx curve(real_matrix({{3, 30}, {1, 10}, {3, 99}, {2, 20}}));
  Released<xytbl> table(xytbl_from_curve(curve.get()));
  // Four rows but three distinct abscissae: the table keeps 3 once, with the value 30, and drops
  // 99. Reading it back gives ascending order whatever the input order was.
  ASSERT_EQ(xytbl_count(table.get()), 3);
  Mx back(xytbl_to_curve(table.get()));
  EXPECT_EQ(real_rows(back.get()), (Rows{{1, 10}, {2, 20}, {3, 30}}));
  Mx one_column(real_matrix({{1}, {2}}));
  EXPECT_EQ(xytbl_from_curve(one_column.get()), nullptr);
  EXPECT_EQ(xytbl_from_curve(nullptr), nullptr);
  // A table without points gives no matrix at all, rather than one with zero rows.
  Released<xytbl> empty(xytbl_new(nullptr));
  EXPECT_EQ(xytbl_to_curve(empty.get()), nullptr);
  EXPECT_EQ(xytbl_to_curve(nullptr), nullptr);
}

// --- resampling ---

TEST(CurveResampleArclen, CurveWithoutSlopeComesBackAsACopy) {
  // One curve is flat and the other is a single point without any segment; neither has a slope by
  // which new points could be shared.
  for (const Rows &rows : {Rows{{0, 5}, {1, 5}, {3, 5}}, Rows{{4, 2}}}) {
    Mx curve(real_matrix(rows));
    Mx result(curve_resample_arclen(curve.get(), 50, kLinear));
    ASSERT_NE(result.get(), nullptr);
    // The copy must be a separate matrix, since the test releases the input and the result
    // independently.
    EXPECT_NE(result.get(), curve.get());
    EXPECT_EQ(real_rows(result.get()), rows);
  }
}

TEST(CurveResampleArclen, SteepSegmentTakesEveryNewPoint) {
  // Segment 1 climbs, segment 2 is flat: the 20 - 3 spare points go to segment 1 as 17 equal steps,
  // 16 inner points; the end of the last step is the segment's own end.
  const Rows rows{{0, 0}, {1, 10}, {2, 10}};
  for (int kind : kKinds) {
    SCOPED_TRACE(kind);
    Mx curve(real_matrix(rows));
    Mx result(curve_resample_arclen(curve.get(), 20, kind));
    ASSERT_NE(result.get(), nullptr);
    Rows out = real_rows(result.get());
    // The 3 given points and 16 new ones make 19 rows, fewer than the 20 requested.
    ASSERT_EQ(out.size(), 19u);
    EXPECT_EQ(points_inside(out, 0, 1), 16);
    EXPECT_EQ(points_inside(out, 1, 2), 0);
    EXPECT_EQ(out.front(), rows.front());
    EXPECT_EQ(out.back(), rows.back());
    expect_monotonic(out, false);
    EXPECT_NEAR(out[1][0], 1.0 / 17, 1e-15);
    for (const std::vector<double> &row : out) {
      if (row[0] > 1) continue;
      // Straight lines give 10 x on the first segment. The polynomial through all three points is
      // 15 x - 5 x^2, which yields 0, 10 and 10 at 0, 1 and 2. The other two kinds are checked for
      // order and finite values only.
      if (kind == kLinear) {
        EXPECT_NEAR(row[1], 10 * row[0], 1e-12) << row[0];
      } else if (kind == kCurvePoly) {
        EXPECT_NEAR(row[1], 15 * row[0] - 5 * row[0] * row[0], 1e-12) << row[0];
      }
    }
  }
}

TEST(CurveResampleArclen, PointsAreSharedInProportionToSlope) {
  struct Case {
    Rows rows;
    int64_t n;
    std::vector<int64_t> inner;  // new points per segment
    size_t total;                // rows of the result
  };
  // In the first case the slopes 1 and 3 share 43 - 3 = 40 steps as 10 and 30, which leaves 9 and
  // 29 inner points and 41 rows. With n raised to 6, the 3 steps split into 0.75 and 2.25, rounded
  // down to 0 and 2. In the 1e308 case the sum of the slopes overflows, so the 21 steps are halved
  // to 10 each.
  const Case cases[] = {
      {{{0, 0}, {1, 1}, {2, 4}}, 43, {9, 29}, 41},  // shares 10 and 30 of 40
      {{{0, 0}, {1, 1}, {2, 4}}, 0, {0, 1}, 4},     // n raised to 2 m = 6: shares 0 and 2
      {{{0, 0}, {1, 1}, {2, 4}}, -5, {0, 1}, 4},
      {{{0, 0}, {1, 1}, {2, 4}}, 7, {0, 2}, 5},     // 4 spare points: shares 1 (none) and 3
      {{{0, 0}, {1, 1e308}, {2, 0}}, 24, {9, 9}, 21},  // slopes too large to add up: equal shares
      // A vertical step has no width and no slope; its repeated abscissa keeps the first value.
      {{{0, 0}, {1, 1}, {1, 5}, {2, 6}}, 24, {9, 0, 9}, 21},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Mx curve(real_matrix(c.rows));
    Mx result(curve_resample_arclen(curve.get(), c.n, kLinear));
    ASSERT_NE(result.get(), nullptr);
    Rows out = real_rows(result.get());
    for (size_t j = 0; j < c.inner.size(); ++j)
      EXPECT_EQ(points_inside(out, c.rows[j][0], c.rows[j + 1][0]), c.inner[j]) << "segment " << j;
    EXPECT_EQ(out.size(), c.total);
    expect_monotonic(out, false);
  }
  Mx step(real_matrix({{0, 0}, {1, 1}, {1, 5}, {2, 6}}));
  Mx result(curve_resample_arclen(step.get(), 24, kLinear));
  // Row 0 and 9 inner points come before abscissa 1, so it sits at row 10, and its value is 1 from
  // the first of the two points, not 5.
  EXPECT_EQ(tlmx_get(result.get(), 10, 0), 1.0);
  EXPECT_EQ(tlmx_get(result.get(), 10, 1), 1.0);
}

TEST(CurveResampleArclen, DescendingCurveComesBackDescending) {
  const Rows ascending{{0, 0}, {1, 1}, {2, 4}, {3, 9}};
  Rows descending(ascending.rbegin(), ascending.rend());
  // The slopes 1, 3 and 5 share 40 - 4 = 36 steps as 4, 12 and 20. Reversing the curve puts the
  // same shares in the opposite order.
  for (int kind : kKinds) {
    SCOPED_TRACE(kind);
    Mx up(real_matrix(ascending));
    Mx down(real_matrix(descending));
    Mx up_result(curve_resample_arclen(up.get(), 40, kind));
    Mx down_result(curve_resample_arclen(down.get(), 40, kind));
    ASSERT_NE(down_result.get(), nullptr);
    Rows up_rows = real_rows(up_result.get());
    Rows down_rows = real_rows(down_result.get());
    EXPECT_EQ(down_rows.front(), descending.front());
    EXPECT_EQ(down_rows.back(), descending.back());
    expect_monotonic(down_rows, true);
    // The same points and values as the ascending curve gives, the spline's included.
    Rows turned(up_rows.rbegin(), up_rows.rend());
    // Compared within a tolerance, because stepping from the other end of a segment rounds
    // differently.
    korvex_test::expect_near_rows(down_rows, turned, 1e-9);
  }
}

TEST(CurveResampleArclen, RoundingOfTheStepsNeverLeavesTheSegment) {
  // One segment over [0, 1]: 9 steps of 1/9 add up to just above 1, 10 steps of 1/10 to just
  // below; either way the curve still ends at 1 and has no point next to its end.
  struct Case {
    int64_t n;
    size_t rows;
  };
  for (const Case &c : {Case{11, 10}, Case{12, 11}}) {
    SCOPED_TRACE(c.n);
    Mx curve(real_matrix({{0, 0}, {1, 1}}));
    Mx result(curve_resample_arclen(curve.get(), c.n, kLinear));
    Rows out = real_rows(result.get());
    ASSERT_EQ(out.size(), c.rows);
    EXPECT_EQ(out.back()[0], 1.0);
    expect_monotonic(out, false);
    const double step = 1.0 / static_cast<double>(c.rows - 1);
    // Half a step as the least distance catches a leftover point that rounding would put just
    // before the end; strict order alone would let it through.
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i][0] - out[i - 1][0], 0.5 * step);
  }
}

TEST(CurveResampleArclen, RefusedCurvesAndSizes) {
  Mx one_column(real_matrix({{1}, {2}}));
  Mx three_columns(real_matrix({{0, 1, 2}, {1, 2, 3}}));
  Mx curve(real_matrix({{0, 0}, {1, 1}}));
  EXPECT_EQ(curve_resample_arclen(nullptr, 10, kLinear), nullptr);
  EXPECT_EQ(curve_resample_arclen(one_column.get(), 10, kLinear), nullptr);
  EXPECT_EQ(curve_resample_arclen(three_columns.get(), 10, kLinear), nullptr);
  // Sizes beyond the grid bound are refused before anything is allocated.
  EXPECT_EQ(curve_resample_arclen(curve.get(), std::numeric_limits<int64_t>::max(), kLinear),
            nullptr);
  // With two columns per row, half the bound plus one rows already exceed the bound on elements.
  EXPECT_EQ(curve_resample_arclen(curve.get(), kTlmxGridMaxElems / 2 + 1, kLinear), nullptr);
}

TEST(CurveResampleArclen, NonFiniteValuesAddNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both segments touch the NaN, so neither has a usable slope; the three given rows remain and no
  // point is added.
  Mx curve(real_matrix({{0, 0}, {1, nan}, {2, 2}}));
  Mx result(curve_resample_arclen(curve.get(), 30, kLinear));
  ASSERT_NE(result.get(), nullptr);
  EXPECT_EQ(tlmx_rows(result.get()), 3);
}

}  // namespace
