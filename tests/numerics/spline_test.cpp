/*
 * Checks cubic-spline fitting and evaluation on raw arrays. fit() samples a curve, has
 * spline_second_deriv fill y2, and returns a Spline whose call operator hands x, y and y2 to
 * spline_eval, so y2 must be solved before the object is called. Reproducing polynomials covers
 * both steps together; the later tests also call the two functions directly with refused and
 * degenerate input.
 */
#include "numerics/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using Values = std::vector<double>;
using Curve = std::function<double(double)>;

// The smallest tested end slope that selects a natural end, one with zero second derivative;
// 9.9e29 is still taken as a real slope.
constexpr double kNatural = 1e30;

struct Spline {
  Values x, y, y2;
  int ok = 0;
  double operator()(double t) const {
    return spline_eval(x.data(), y.data(), y2.data(), int32_t(x.size()), t);
  }
};

Spline fit(const Values &x, const Curve &f, double slope_first, double slope_last) {
  // y2 needs its full size up front, because the solver writes its results through the raw
  // pointer.
  Spline s{x, {}, Values(x.size(), 0.0)};
  for (double xi : x) s.y.push_back(f(xi));
  s.ok = spline_second_deriv(s.x.data(), s.y.data(), s.y2.data(), int32_t(x.size()), slope_first,
                             slope_last);
  return s;
}

// Uneven abscissae, so that exact reproduction does not rest on a uniform grid.
const Values kAbscissae{-1.0, -0.4, 0.3, 0.5, 1.7, 2.0, 3.1};

TEST(Spline, ReproducesPolynomialsUnderTheirEndConditions) {
  auto cubic = [](double x) { return x * x * x - 2 * x * x + x + 1; };
  auto cubic_slope = [](double x) { return 3 * x * x - 4 * x + 1; };
  const double lo = kAbscissae.front(), hi = kAbscissae.back();
  struct Case {
    const char *name;
    Curve f;
    double slope_first, slope_last;
  } cases[] = {
      {"natural line", [](double x) { return 2.5 * x - 1; }, kNatural, kNatural},
      {"clamped quadratic", [](double x) { return x * x; }, 2 * lo, 2 * hi},
      {"clamped cubic", cubic, cubic_slope(lo), cubic_slope(hi)},
      // (x - lo)^3 has a zero second derivative at lo, (hi - x)^3 at hi.
      {"natural first end", [lo](double x) { return std::pow(x - lo, 3); }, kNatural,
       3 * std::pow(hi - lo, 2)},
      {"natural last end", [hi](double x) { return std::pow(hi - x, 3); },
       -3 * std::pow(hi - lo, 2), kNatural},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Spline s = fit(kAbscissae, c.f, c.slope_first, c.slope_last);
    ASSERT_EQ(s.ok, 1);
    // The sweep runs half a unit past both ends, from -1.5 to about 3.6, so the end cubics must
    // extrapolate the curve as well.
    for (double t = lo - 0.5; t <= hi + 0.5; t += 0.05) EXPECT_NEAR(s(t), c.f(t), 1e-9) << t;
  }
}

TEST(Spline, NaturalLineHasZeroSecondDerivatives) {
  Spline s = fit(kAbscissae, [](double x) { return 4 - x; }, kNatural, kNatural);
  ASSERT_EQ(s.ok, 1);
  for (double d : s.y2) EXPECT_NEAR(d, 0.0, 1e-12);
}

TEST(Spline, NaturalEndStartsAboveThreshold) {
  auto f = [](double x) { return x * x; };
  EXPECT_EQ(fit(kAbscissae, f, 1e30, 0).y2.front(), 0.0);
  EXPECT_NE(fit(kAbscissae, f, 9.9e29, 0).y2.front(), 0.0);
  EXPECT_EQ(fit(kAbscissae, f, 0, 1e30).y2.back(), 0.0);
}

TEST(Spline, ZeroEndSlopesThroughAPeak) {
  Spline s = fit({0, 1, 2}, [](double x) { return x == 1 ? 1.0 : 0.0; }, 0, 0);
  ASSERT_EQ(s.ok, 1);
  const double h = 1e-6;
  // The central difference straddles the end, so one of its two samples is extrapolated; the slope
  // there must still be the requested 0.
  for (double end : {0.0, 2.0}) EXPECT_NEAR((s(end + h) - s(end - h)) / (2 * h), 0.0, 1e-6) << end;
  EXPECT_DOUBLE_EQ(s(1), 1.0);
}

TEST(Spline, RefusesTooFewPointsNullArraysAndEqualAbscissae) {
  // Abscissa 1 appears twice, and the 7s in y2 would reveal a partial write: a refused call must
  // leave the output array as it was.
  Values x{0, 1, 1, 2}, y{0, 1, 2, 3}, y2(4, 7.0);
  EXPECT_EQ(spline_second_deriv(x.data(), y.data(), y2.data(), 2, 0, 0), 0);
  EXPECT_EQ(spline_second_deriv(x.data(), y.data(), y2.data(), 4, 0, 0), 0);
  EXPECT_EQ(spline_second_deriv(nullptr, y.data(), y2.data(), 4, 0, 0), 0);
  EXPECT_EQ(spline_second_deriv(x.data(), y.data(), nullptr, 4, 0, 0), 0);
  EXPECT_EQ(y2, Values(4, 7.0));
}

// A single point reads as a constant at each t tried, while a count of 0 or a null x array reads
// as 0.
TEST(Spline, EvaluationEdgeCases) {
  Values x{0.5}, y{3.0}, y2{0.0};
  for (double t : {-10.0, 0.5, 99.0})
    EXPECT_EQ(spline_eval(x.data(), y.data(), y2.data(), 1, t), 3.0);
  EXPECT_EQ(spline_eval(x.data(), y.data(), y2.data(), 0, 0.5), 0.0);
  EXPECT_EQ(spline_eval(nullptr, y.data(), y2.data(), 1, 0.5), 0.0);
  // Coinciding bracketing abscissae give the upper value instead of a division by zero.
  Values xs{0, 1, 1}, ys{0, 5, 6}, zeros(3, 0.0);
  EXPECT_EQ(spline_eval(xs.data(), ys.data(), zeros.data(), 3, 1.0), 6.0);
}

}  // namespace
