#include "stateye/ber_ext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/special.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_sub.h"
#include "stateye/bathtub_fixture.h"

namespace {

using korvex_test::dual_dirac_edge;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

constexpr double kSigma = 0.01;
constexpr double kX0 = 0.5;

// Position at which a Gaussian tail of sigma about x0 reaches log10 BER level.
double gauss_tail_pos(double level, double x0 = kX0, double sigma = kSigma) {
  return x0 - sigma * q_from_log10_ber(level);
}

// A curve of rows (gauss_tail_pos(level), level) for level from `from` down to `to` by `step`,
// in descending level order.
tlmx *gauss_tail_curve(double from, double to, double step) {
  const auto rows = static_cast<int32_t>(std::llround((from - to) / step)) + 1;
  tlmx *curve = tlmx_new(rows, 2, 0, nullptr);
  for (int32_t r = 0; r < rows; ++r) {
    const double level = from - r * step;
    tlmx_set(curve, r, 0, gauss_tail_pos(level));
    tlmx_set(curve, r, 1, level);
  }
  return curve;
}

double level_of(tlmx *m, int32_t r) { return tlmx_get(m, r, 1); }
double pos_of(tlmx *m, int32_t r) { return tlmx_get(m, r, 0); }

// --- Q scale ---

TEST(BerExt, CurveToQReadsBerOrLog10Ber) {
  Mx linear(real_matrix({{0.1, 0.5, 7}, {0.2, ber_from_q(3.0), 8}}));
  Mx q(ber_curve_to_q(linear.get(), 0));
  expect_near_rows(real_rows(q.get()), {{0.1, 0, 7}, {0.2, 3, 8}}, 1e-6);
  Mx logs(real_matrix({{0.1, -12}, {0.2, std::log10(0.5)}}));
  Mx ql(ber_curve_to_q(logs.get(), 1));
  expect_near_rows(real_rows(ql.get()), {{0.1, q_from_log10_ber(-12)}, {0.2, 0}}, 1e-6);
  Mx one_col(real_matrix({{0.1}}));
  EXPECT_EQ(ber_curve_to_q(one_col.get(), 0), nullptr);
}

TEST(BerExt, DropFlatHeadKeepsTheLastRowOfTheLeadingRun) {
  Mx curve(real_matrix({{0, 0.5, 1}, {1, 0.5, 2}, {2, 0.5, 3}, {3, 0.1, 4}, {4, 0.5, 5}}));
  Mx dropped(ber_drop_flat_head(curve.get()));
  expect_near_rows(real_rows(dropped.get()), {{2, 0.5, 3}, {3, 0.1, 4}, {4, 0.5, 5}});
  Mx none_flat(real_matrix({{0, 0.5}, {1, 0.1}}));
  Mx kept(ber_drop_flat_head(none_flat.get()));
  EXPECT_EQ(tlmx_rows(kept.get()), 2);
}

TEST(BerExt, QLineThroughTwoPoints) {
  double slope = 0.0;
  const double intercept = q_line_from_points(0.4, ber_from_q(3), 0.3, ber_from_q(4), &slope);
  EXPECT_NEAR(slope, -0.1, 1e-6);
  EXPECT_NEAR(intercept, 0.7, 1e-6);
  EXPECT_NEAR(q_line_pos(std::log10(ber_from_q(5)), intercept, slope), 0.2, 1e-6);
  EXPECT_NEAR(pos_at_ber_line(ber_from_q(6), intercept, slope), 0.1, 1e-6);
  EXPECT_NEAR(ber_at_pos_line(0.2, intercept, slope), ber_from_q(5), 1e-12);
}

TEST(BerExt, PointsOfEqualQFormNoLine) {
  double slope = 1.0;
  EXPECT_EQ(q_line_from_points(0.4, 1e-6, 0.3, 1e-6, &slope), 0.0);
  EXPECT_EQ(slope, 0.0);
  EXPECT_EQ(ber_at_pos_line(0.2, 0.7, 0.0), 0.0);
  EXPECT_EQ(pos_at_ber_line(1e-9, 0.7, 0.0), 0.7);
}

TEST(BerExt, LogAtPositionFollowsTheLineInsideTheFirstPosition) {
  // Rows 0 and 1 on the line x = 0.5 - 0.01 Q.
  Mx curve(real_matrix({{0.45, std::log10(ber_from_q(5))},
                        {0.46, std::log10(ber_from_q(4))},
                        {0.48, std::log10(ber_from_q(2))}}));
  double b = 0.0, s = 0.0;
  const double at = ber_log_at_pos_line(curve.get(), 0.43, 1, &b, &s);
  EXPECT_NEAR(at, std::log10(ber_from_q(7)), 1e-5);
  EXPECT_NEAR(b, 0.5, 1e-6);
  EXPECT_NEAR(s, -0.01, 1e-8);
  EXPECT_NEAR(q_at_pos(curve.get(), 0.43, 1), 7, 1e-4);
  // Without the line, or beyond the first position: the curve itself.
  EXPECT_NEAR(ber_log_at_pos(curve.get(), 0.47, 1),
              tlmx_get(curve.get(), 1, 1) / 2 + tlmx_get(curve.get(), 2, 1) / 2, 1e-12);
  ber_log_at_pos_line(curve.get(), 0.42, 0, &b, &s);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(s, 0.0);
}

TEST(BerExt, PositionAtLevelBelowTheCurveUsesTheLine) {
  Mx curve(real_matrix({{0.45, std::log10(ber_from_q(5))}, {0.46, std::log10(ber_from_q(4))}}));
  double b = 0.0, s = 0.0;
  EXPECT_NEAR(ber_pos_at_level(curve.get(), std::log10(ber_from_q(7)), 1, &b, &s), 0.43, 1e-6);
  EXPECT_NEAR(b, 0.5, 1e-6);
  // Inside the curve: interpolation, no line.
  const double middle = (tlmx_get(curve.get(), 0, 1) + tlmx_get(curve.get(), 1, 1)) / 2;
  EXPECT_NEAR(ber_pos_at_level(curve.get(), middle, 1, &b, &s), 0.455, 1e-12);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(s, 0.0);
}

TEST(BerExt, PositionAtLevelOfACurveStartingAtZeroIsZero) {
  Mx curve(real_matrix({{0.0, -6}, {0.1, -3}, {0.2, -1}}));
  for (double level : {-7.0, -12.0, -100.0}) {
    double b = 1.0, s = 1.0;
    EXPECT_EQ(ber_pos_at_level(curve.get(), level, 1, &b, &s), 0.0) << level;
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(s, 0.0);
  }
}

// --- extension ---

TEST(BerExt, ExtensionDropsRowsBelowTheStartAndFollowsTheQLine) {
  // Levels from -0.3 down to -6, start 1e-5, target 1e-12.
  Mx curve(gauss_tail_curve(-0.3, -6.0, 0.1));
  Mx ext(ber_extend_q(curve.get(), 1e-5, 1e-12));
  ASSERT_NE(ext.get(), nullptr);
  const int32_t rows = tlmx_rows(ext.get());
  // Ascending levels from the target up to the curve's top.
  for (int32_t r = 1; r < rows; ++r) ASSERT_LT(level_of(ext.get(), r - 1), level_of(ext.get(), r));
  // The steps run from the lowest kept row while they stay at or above the target.
  const double d = level_of(ext.get(), 1) - level_of(ext.get(), 0);
  EXPECT_GE(level_of(ext.get(), 0), -12.0);
  EXPECT_LT(level_of(ext.get(), 0), -12.0 + d);
  EXPECT_NEAR(level_of(ext.get(), rows - 1), -0.3, 1e-12);
  // One kept row below -5: the last one before the first row at or above -5.
  int32_t first_kept = 0;
  while (first_kept < rows && level_of(ext.get(), first_kept + 1) < -5.0) ++first_kept;
  ASSERT_LT(level_of(ext.get(), first_kept), -5.0);
  ASSERT_GE(level_of(ext.get(), first_kept + 1), -5.0);
  const int64_t added = first_kept;
  EXPECT_GE(added, kBerExtendMinSteps);
  EXPECT_LE(added, kBerExtendMaxSteps);
  // Every added row lies on the line through the two lowest kept rows, which is the pair.
  double b = 0.0, s = 0.0;
  ASSERT_EQ(pair_get(ext.get(), &b, &s), 1);
  double expected_s = 0.0;
  const double expected_b = q_line_from_points(
      pos_of(ext.get(), first_kept), std::pow(10.0, level_of(ext.get(), first_kept)),
      pos_of(ext.get(), first_kept + 1), std::pow(10.0, level_of(ext.get(), first_kept + 1)),
      &expected_s);
  EXPECT_DOUBLE_EQ(b, expected_b);
  EXPECT_DOUBLE_EQ(s, expected_s);
  for (int32_t r = 0; r < first_kept; ++r)
    EXPECT_NEAR(pos_of(ext.get(), r), q_line_pos(level_of(ext.get(), r), b, s), 1e-12);
  // Even steps of the start-to-target span over the step count.
  for (int32_t r = 1; r <= first_kept; ++r)
    EXPECT_NEAR(level_of(ext.get(), r) - level_of(ext.get(), r - 1), d, 1e-9);
  EXPECT_NEAR(7.0 / d, std::round(7.0 / d), 1e-6);
}

TEST(BerExt, StepCountStaysWithinItsBounds) {
  // 58 rows over 5.7 decades: 1e-6 to 1e-7 asks for 10 steps (20 are taken), 1e-6 to 1e-300
  // for 2966 (1000 are taken).
  Mx curve(gauss_tail_curve(-0.3, -6.0, 0.1));
  struct Case {
    double target;
    double step;  // expected level step of the added rows
  } cases[] = {{1e-7, 1.0 / 20}, {1e-300, 294.0 / 1000}};
  for (const Case &c : cases) {
    Mx ext(ber_extend_q(curve.get(), 1e-6, c.target));
    ASSERT_NE(ext.get(), nullptr) << c.target;
    EXPECT_NEAR(level_of(ext.get(), 1) - level_of(ext.get(), 0), c.step, 1e-9) << c.target;
  }
}

TEST(BerExt, ExtensionsThatCannotBeMadeGiveNone) {
  Mx tail(gauss_tail_curve(-0.3, -6.0, 0.1));
  // Lowest point at position 0 and a start below the curve.
  Mx at_zero(real_matrix({{0.2, -1}, {0.1, -3}, {0.0, -6}}));
  // A Q column.
  Mx three_cols(real_matrix({{0.2, -1, 1.28}, {0.1, -3, 3.09}, {0.05, -6, 4.75}}));
  // Two lowest rows of equal Q: the flat bottom forms no Q-line.
  Mx flat_bottom(real_matrix({{0.40, -6}, {0.41, -6}, {0.42, -5}, {0.43, -4}, {0.44, -1}}));
  Mx one_row(real_matrix({{0.4, -3}}));
  struct Case {
    const char *what;
    tlmx *curve;
    double start, target;
  } cases[] = {
      {"lowest point at 0", at_zero.get(), 1e-8, 1e-12},
      {"third column", three_cols.get(), 1e-5, 1e-12},
      {"equal Q", flat_bottom.get(), 1e-6, 1e-12},
      {"one row", one_row.get(), 1e-3, 1e-12},
      {"start 0", tail.get(), 0.0, 1e-12},
      {"target 0", tail.get(), 1e-5, 0.0},
      {"start above every level", tail.get(), 0.9, 1e-12},
      {"NULL", nullptr, 1e-5, 1e-12},
  };
  for (const Case &c : cases) {
    Mx ext(ber_extend_q(c.curve, c.start, c.target));
    EXPECT_EQ(ext.get(), nullptr) << c.what;
  }
}

TEST(BerExt, CoreRefusesSteppingsThatNeverEnd) {
  Mx curve(gauss_tail_curve(-0.3, -6.0, 0.1));
  EXPECT_EQ(ber_extend_q_core(curve.get(), 0.0, 0.0, 20), nullptr);  // d = 0
  EXPECT_EQ(ber_extend_q_core(curve.get(), 0.0, 1.0, 20), nullptr);  // rising
  EXPECT_EQ(ber_extend_q_core(curve.get(), -5.0, -12.0, 0), nullptr);
  EXPECT_EQ(ber_extend_q_core(curve.get(), -5.0, -INFINITY, 20), nullptr);
  EXPECT_EQ(ber_extend_q_core(curve.get(), -5.0, -5.0, 20), nullptr);
  // Steps of one decade down to 1e-1000000000: far more rows than any table may hold.
  EXPECT_EQ(ber_extend_q_core(curve.get(), -5.0, -1e9, 1'000'000'000), nullptr);
  // A start level of 0 keeps every row and extends from the lowest one.
  Mx from_top(ber_extend_q_core(curve.get(), 0.0, -7.0, 70));
  ASSERT_NE(from_top.get(), nullptr);
  EXPECT_NEAR(level_of(from_top.get(), 0), -7.0, 1e-9);
  EXPECT_NEAR(level_of(from_top.get(), 1), -6.9, 1e-9);
}

TEST(BerExt, StartBelowTheCurveAddsOnePointTowardsTheFloor) {
  Mx curve(real_matrix({{0.30, -5}, {0.20, -3}, {0.10, -1}}));
  Mx ext(ber_extend_q(curve.get(), 1e-8, 1e-12));
  // Descending levels; the virtual point sits 0.005 beyond 0.30 at -300.
  const double x = 0.30 + 0.005 * (-12.0 + 5.0) / (-300.0 + 5.0);
  expect_near_rows(real_rows(ext.get()), {{0.10, -1}, {0.20, -3}, {0.30, -5}, {x, -12}}, 1e-15);
  EXPECT_EQ(pair_get(ext.get(), nullptr, nullptr), 0);
  Mx point(ber_extend_point(curve.get(), -12, -400));
  const double x400 = 0.30 + 0.005 * (-12.0 + 5.0) / (-400.0 + 5.0);
  EXPECT_NEAR(tlmx_get(point.get(), 3, 0), x400, 1e-15);
  // A curve whose last level is the floor gets its last position.
  Mx at_floor(real_matrix({{0.10, -1}, {0.30, -300}}));
  Mx held(ber_extend_point(at_floor.get(), -320, -300));
  EXPECT_EQ(tlmx_get(held.get(), 2, 0), 0.30);
}

TEST(BerExt, LinearCurveIsReadAsLog10) {
  Mx logs(gauss_tail_curve(-0.3, -6.0, 0.1));
  Mx linear(tlmx_copy(logs.get()));
  for (int32_t r = 0; r < tlmx_rows(linear.get()); ++r)
    tlmx_set(linear.get(), r, 1, std::pow(10.0, tlmx_get(logs.get(), r, 1)));
  Mx a(ber_extend_q(logs.get(), 1e-5, 1e-12)), b(ber_extend_q_linear(linear.get(), 1e-5, 1e-12));
  ASSERT_NE(b.get(), nullptr);
  expect_near_rows(real_rows(b.get()), real_rows(a.get()), 1e-9);
  // A BER of 0 reads as -500.
  Mx zero(real_matrix({{0.3, 0.0}, {0.2, 1e-3}, {0.1, 0.1}}));
  Mx zero_log(real_matrix({{0.3, -500.0}, {0.2, -3}, {0.1, -1}}));
  Mx ext(ber_extend_q_linear(zero.get(), 1e-5, 1e-12));
  Mx ext_log(ber_extend_q(zero_log.get(), 1e-5, 1e-12));
  ASSERT_NE(ext.get(), nullptr);
  expect_near_rows(real_rows(ext.get()), real_rows(ext_log.get()), 0.0);
}

TEST(BerExt, PairTravelsWithTheCurve) {
  Mx plain(real_matrix({{0.1, -1}}));
  double b = 1.0, s = 1.0;
  EXPECT_EQ(pair_get(plain.get(), &b, &s), 0);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(pair_get(nullptr, &b, &s), 0);
  EXPECT_EQ(pair_copy(nullptr, plain.get()), 0);
  EXPECT_EQ(pair_copy(plain.get(), nullptr), 0);
  Mx other(real_matrix({{0.1, -1}}));
  EXPECT_EQ(pair_copy(other.get(), plain.get()), 1);  // nothing to copy
  EXPECT_EQ(pair_get(plain.get(), nullptr, nullptr), 0);

  Mx curve(gauss_tail_curve(-0.3, -6.0, 0.1));
  Mx ext(ber_extend_q(curve.get(), 1e-5, 1e-12));
  ASSERT_EQ(pair_copy(ext.get(), plain.get()), 1);
  double eb = 0.0, es = 0.0;
  pair_get(ext.get(), &eb, &es);
  ASSERT_EQ(pair_get(plain.get(), &b, &s), 1);
  EXPECT_EQ(b, eb);
  EXPECT_EQ(s, es);
}

// --- the Gaussian tail to 1e-300 and beyond ---

TEST(BerExt, GaussianTailExtendsOntoItsOwnFormulaBelow1e300) {
  Mx curve(gauss_tail_curve(-2.0, -8.0, 1e-4));
  // Down to 1e-300: the Q-line, which is the formula itself.
  Mx line(ber_extend_q(curve.get(), 1e-6, 1e-300));
  ASSERT_NE(line.get(), nullptr);
  double b = 0.0, s = 0.0;
  ASSERT_EQ(pair_get(line.get(), &b, &s), 1);
  EXPECT_NEAR(b, kX0, 1e-6 * kSigma);
  EXPECT_NEAR(s, -kSigma, 1e-6 * kSigma);
  const int32_t line_rows = tlmx_rows(line.get());
  EXPECT_GE(level_of(line.get(), 0), kBerLineFloor);
  EXPECT_LT(level_of(line.get(), 0), kBerLineFloor + 294.0 / kBerExtendMaxSteps);
  for (int32_t r = 0; r < line_rows; ++r) {
    const double level = level_of(line.get(), r);
    ASSERT_NEAR(pos_of(line.get(), r), gauss_tail_pos(level), 1e-3 * kSigma) << level;
  }

  // Below 1e-300 the same rows continue with a fit whose levels keep falling to the target and
  // whose positions keep moving the same way; the line pair stays.
  Mx further(ber_extend_q(curve.get(), 1e-6, 1e-320));
  ASSERT_NE(further.get(), nullptr);
  double fb = 0.0, fs = 0.0;
  ASSERT_EQ(pair_get(further.get(), &fb, &fs), 1);
  EXPECT_EQ(fb, b);
  EXPECT_EQ(fs, s);
  const int32_t rows = tlmx_rows(further.get()), continued = rows - line_rows;
  ASSERT_GT(continued, 1);
  for (int32_t r = 0; r < line_rows; ++r) {
    ASSERT_EQ(pos_of(further.get(), continued + r), pos_of(line.get(), r)) << r;
    ASSERT_EQ(level_of(further.get(), continued + r), level_of(line.get(), r)) << r;
  }
  EXPECT_NEAR(level_of(further.get(), 0), std::log10(1e-320), 1e-9);  // subnormal: not -320
  for (int32_t r = 1; r <= continued; ++r)
    ASSERT_LT(level_of(further.get(), r - 1), level_of(further.get(), r)) << r;
  for (int32_t r = 1; r < continued; ++r) {
    ASSERT_TRUE(std::isfinite(pos_of(further.get(), r))) << r;
    ASSERT_LT(pos_of(further.get(), r - 1), pos_of(further.get(), r)) << r;
  }
}

// --- dual-Dirac bathtub ---

TEST(BerExt, DualDiracSidesMatchTheAnalyticBathtub) {
  const dual_dirac_edge edges[] = {{0.0, 0.1, kSigma, kSigma / 20},
                                   {1.0, 0.1, kSigma, kSigma / 20}};
  for (const dual_dirac_edge &e : edges) {
    const bool left = e.edge == 0.0;
    Mx side(e.side(left));
    ASSERT_NE(side.get(), nullptr);
    int32_t checked = 0;
    for (int32_t r = 0; r < tlmx_rows(side.get()); ++r) {
      const double x = pos_of(side.get(), r), level = level_of(side.get(), r);
      if (level < -20.0) continue;  // near the table's end its tail is cut off
      // Within one dx: the analytic curve one step further in lies below, one step out above.
      const double inward = left ? e.dx : -e.dx;
      ASSERT_LE(level, std::log10(e.analytic_ber(x - inward, left))) << x;
      ASSERT_GE(level, std::log10(e.analytic_ber(x + inward, left))) << x;
      ++checked;
    }
    EXPECT_GT(checked, 250);
    EXPECT_LT(level_of(side.get(), 0), -20.0);  // the data reach below 1e-20
    EXPECT_GT(level_of(side.get(), tlmx_rows(side.get()) - 1), std::log10(0.45));
  }
}

TEST(BerExt, DualDiracExtensionLandsNearTheAnalyticPosition) {
  const dual_dirac_edge edges[] = {{0.0, 0.1, kSigma, kSigma / 20},
                                   {1.0, 0.1, kSigma, kSigma / 20}};
  for (const dual_dirac_edge &e : edges) {
    const bool left = e.edge == 0.0;
    Mx side(e.side(left));
    // The measured side stops at 1e-7, as accumulated data would.
    int32_t first = 0;
    while (level_of(side.get(), first) < -7.0) ++first;
    Mx measured(tlmx_sub(side.get(), first, tlmx_rows(side.get()) - 1, 0, 1));
    Mx ext(ber_extend_q(measured.get(), 1e-6, 1e-12));
    ASSERT_NE(ext.get(), nullptr);
    double b = 0.0, s = 0.0;
    ASSERT_EQ(pair_get(ext.get(), &b, &s), 1);
    EXPECT_NEAR(q_line_pos(-12.0, b, s), e.analytic_pos(1e-12, left), 0.1 * kSigma);
    EXPECT_NEAR(pos_of(ext.get(), 0), e.analytic_pos(std::pow(10.0, level_of(ext.get(), 0)), left),
                0.1 * kSigma);
  }
}

}  // namespace
