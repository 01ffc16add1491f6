/*
 * Checks fits of rational functions and of a constant plus a complex exponential, and the
 * continuation of sampled data beyond its ends. Small helpers sample a known formula into a real
 * matrix, a fit or continuation runs on it, and the result is compared with the coefficients or
 * values of that same formula. Frequency tables keep the real and imaginary parts in separate real
 * columns after the frequency. Input that cannot be fitted has to give a null matrix, while a
 * target that needs no new rows has to give an unchanged copy.
 */
#include "channel/rat_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;
using C = std::complex<double>;

// The coefficients 1, 2 over 1, 0.5 are what a fit of orders 1 and 1 must return. The only pole is
// at x = -2, outside the ranges sampled here.
double target_fn(double x) { return (1.0 + 2.0 * x) / (1.0 + 0.5 * x); }

// Data table of n rows over [x0, x1] (the last row exactly at x1) holding y(x).
tlmx *data_table(int64_t n, double x0, double x1, const std::function<double(double)> &y) {
  Rows rows;
  for (int64_t i = 0; i < n; ++i) {
    // The last x is set to x1 itself, because the interpolated value could be off by a rounding
    // error, and tests that use the end of the data as target rely on equality. It also keeps n =
    // 1 from dividing by 0.
    const double x = i == n - 1 ? x1 : x0 + (x1 - x0) * double(i) / double(n - 1);
    rows.push_back({x, y(x)});
  }
  return real_matrix(rows);
}

tlmx *column(const std::vector<double> &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return real_matrix(rows);
}

// --- rational functions ---

TEST(RatEval, HornerOverBothColumnsAndAZeroDenominatorCountsAsOne) {
  Mx coeffs(real_matrix({{2, 1}, {3, -1}}));  // (2 + 3x) / (1 - x)
  struct Case {
    double x, expected;
  };
  // At 0.5 this is 3.5 / 0.5 = 7. At 1.0 the denominator 1 - 1 is 0 and is taken as 1, so the
  // numerator 5 comes back instead of an infinity.
  for (const Case c : {Case{0.5, 7.0}, Case{1.0, 5.0}, Case{0.0, 2.0}, Case{-1.0, -0.5}})
    EXPECT_DOUBLE_EQ(rat_eval(coeffs.get(), c.x), c.expected) << c.x;
  EXPECT_EQ(rat_eval(nullptr, 1.0), 0.0);
}

TEST(RatFitLs, RecoversARationalFunctionFromExactSamples) {
  Mx data(data_table(21, 0.0, 1.0, target_fn));
  double error = -1;
  Mx fit(rat_fit_ls(data.get(), 1, 1, &error));
  ASSERT_NE(fit.get(), nullptr);
  // Row k holds the coefficients of x^k, numerator first. The denominator is scaled to a constant
  // term of 1, without which any common factor would fit equally well.
  expect_near_rows(real_rows(fit.get()), {{1.0, 1.0}, {2.0, 0.5}}, 1e-10);
  EXPECT_LT(error, 1e-10);
}

TEST(RatFitLs, ShapesOfTheCoefficientTable) {
  // q = 0 is a polynomial fit; rows beyond an order are 0.
  Mx quadratic(data_table(11, -1.0, 1.0, [](double x) { return 1 + 2 * x + 3 * x * x; }));
  Mx poly(rat_fit_ls(quadratic.get(), 2, 0, nullptr));
  ASSERT_NE(poly.get(), nullptr);
  expect_near_rows(real_rows(poly.get()), {{1, 1}, {2, 0}, {3, 0}}, 1e-10);
  Mx data(data_table(21, 0.0, 1.0, target_fn));
  // The larger of the two orders sets the row count: 3 + 1 = 4 rows, of which the numerator of
  // order 1 uses only the first two.
  Mx wide(rat_fit_ls(data.get(), 1, 3, nullptr));
  ASSERT_NE(wide.get(), nullptr);
  ASSERT_EQ(tlmx_rows(wide.get()), 4);
  EXPECT_EQ(tlmx_get(wide.get(), 2, 0), 0.0);
  EXPECT_EQ(tlmx_get(wide.get(), 3, 0), 0.0);
  EXPECT_EQ(tlmx_get(wide.get(), 0, 1), 1.0);
}

TEST(RatFitLs, AllZeroDataFitExactlyWithErrorZero) {
  Mx zeros(data_table(8, 0.0, 1.0, [](double) { return 0.0; }));
  double error = -1;
  Mx fit(rat_fit_ls(zeros.get(), 2, 1, &error));
  ASSERT_NE(fit.get(), nullptr);
  EXPECT_EQ(error, 0.0);
  // Zero data leave the denominator undetermined, so the fit is checked through its value and not
  // through its coefficients.
  EXPECT_EQ(rat_eval(fit.get(), 0.3), 0.0);
}

TEST(RatFitLs, RefusesNarrowTablesAndOversizedOrders) {
  Mx narrow(column({1, 2, 3}));
  Mx data(data_table(21, 0.0, 1.0, target_fn));
  EXPECT_EQ(rat_fit_ls(narrow.get(), 1, 1, nullptr), nullptr);
  EXPECT_EQ(rat_fit_ls(nullptr, 1, 1, nullptr), nullptr);
  // The number of coefficients, order + 1, does not fit in int32_t for this order, and it far
  // exceeds the 21 samples as well.
  EXPECT_EQ(rat_fit_ls(data.get(), std::numeric_limits<int32_t>::max(), 1, nullptr), nullptr);
}

TEST(PadeFromSeries, ExponentialApproximants) {
  struct Case {
    std::vector<double> series;
    Rows expected;
  };
  const Case cases[] = {
      {{1, 1, 1.0 / 2, 1.0 / 6, 1.0 / 24}, {{1, 1}, {1.0 / 2, -1.0 / 2}, {1.0 / 12, 1.0 / 12}}},
      {{1, 1, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720},
       {{1, 1}, {1.0 / 2, -1.0 / 2}, {1.0 / 10, 1.0 / 10}, {1.0 / 120, -1.0 / 120}}},
  };
  // A series of 2m + 1 terms gives orders m and m: five terms lead to three rows, seven to four.
  // Numerator and denominator of the exponential differ only in the sign of the odd powers, as e^x
  // e^-x = 1 requires.
  for (const auto &c : cases) {
    Mx series(column(c.series));
    Mx pade(pade_from_series(series.get(), 1e-15));
    ASSERT_NE(pade.get(), nullptr);
    expect_near_rows(real_rows(pade.get()), c.expected, 1e-12);
  }
}

TEST(PadeFromSeries, SingularSystemGivesTheTruncatedSeries) {
  // The series 1 + 2x has no higher terms, so the equations for the two denominator coefficients
  // contain a row of zeros. The result then falls back to the first three terms over a denominator
  // of 1.
  Mx series(column({1, 2, 0, 0, 0}));
  Mx pade(pade_from_series(series.get(), 1e-12));
  ASSERT_NE(pade.get(), nullptr);
  expect_near_rows(real_rows(pade.get()), {{1, 1}, {2, 0}, {0, 0}});
}

TEST(PadeFromSeries, NeedsAnOddCountOfAtLeastThree) {
  // The second series is a valid start of the exponential, so it is refused for its even count
  // alone.
  for (std::vector<double> values : {std::vector<double>{1, 1}, {1, 1, 0.5, 1.0 / 6}}) {
    Mx series(column(values));
    EXPECT_EQ(pade_from_series(series.get(), 1e-12), nullptr) << values.size();
  }
  EXPECT_EQ(pade_from_series(nullptr, 1e-12), nullptr);
}

// --- continuation of data ---

TEST(RatExtrapolate, ContinuesARationalFunction) {
  Mx data(data_table(1001, 0.0, 1.0, target_fn));
  Mx out(rat_extrapolate(data.get(), 1.2, 0, 0, 0, 1));
  ASSERT_NE(out.get(), nullptr);
  // Continuing from 1.0 to 1.2 in steps of 0.001 adds 200 rows to 1001. Rounding decides whether
  // the row at 1.2 itself is still reached, hence the range of two counts.
  ASSERT_GE(tlmx_rows(out.get()), 1200);
  ASSERT_LE(tlmx_rows(out.get()), 1201);
  for (int32_t row = 0; row < tlmx_rows(out.get()); ++row) {
    const double x = tlmx_get(out.get(), row, 0);
    if (row >= 1001) {
      // Row 1000 is the last data row at x = 1, and new rows go on with the step found there.
      EXPECT_NEAR(x, 1.0 + 0.001 * (row - 1000), 1e-9);
    }
    EXPECT_NEAR(tlmx_get(out.get(), row, 1), target_fn(x), 1e-6) << x;
  }
}

TEST(RatExtrapolate, TargetAtOrBelowTheEndCopiesAndOddFractionsActAsDefault) {
  Mx data(data_table(101, 0.0, 1.0, [](double x) { return std::exp(-x) + 0.1 * x * x; }));
  // 1.0 is exactly the last x of the table. NaN compares false with everything, so it needs the
  // same treatment as a target inside the data.
  for (double target : {1.0, 0.3, std::nan("")}) {
    Mx out(rat_extrapolate(data.get(), target, 0, 0, 0, 1));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(real_rows(out.get()), real_rows(data.get()));
  }
  Mx reference(rat_extrapolate(data.get(), 1.3, 0.01, 0.15, 4, 1));
  ASSERT_NE(reference.get(), nullptr);
  // A fraction is used only strictly between 0 and 1. Everything else, the two bounds and NaN
  // included, must match the run with 0.15 exactly.
  for (double fraction : {1.5, -1.0, 0.0, 1.0, std::nan("")}) {
    Mx out(rat_extrapolate(data.get(), 1.3, 0.01, fraction, 4, 1));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(real_rows(out.get()), real_rows(reference.get())) << fraction;
  }
}

TEST(RatExtrapolate, DegenerateStepsAndHugeTargetsDoNotRun) {
  // The last two x are equal, so the step is 0 and adding it would never reach the target 5; the
  // data come back as they are.
  Mx flat_end(real_matrix({{0, 1}, {1, 2}, {1, 3}}));
  Mx copy(rat_extrapolate(flat_end.get(), 5.0, 0, 0, 0, 1));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(tlmx_rows(copy.get()), 3);
  Mx one_row(real_matrix({{0, 1}}));
  Mx single(rat_extrapolate(one_row.get(), 5.0, 0, 0, 0, 1));
  ASSERT_NE(single.get(), nullptr);
  EXPECT_EQ(tlmx_rows(single.get()), 1);
  Mx data(data_table(11, 0.0, 1.0, target_fn));
  // With a step of 0.1 this target would need about 1e301 rows, beyond any row count, so there is
  // no result rather than a shortened one.
  EXPECT_EQ(rat_extrapolate(data.get(), 1e300, 0, 0, 0, 1), nullptr);
  Mx narrow(column({1, 2}));
  EXPECT_EQ(rat_extrapolate(narrow.get(), 5.0, 0, 0, 0, 1), nullptr);
}

TEST(RatFitTail, EqualErrorsKeepTheLowestOrder) {
  // Zero data fit exactly at every order.
  Mx zeros(data_table(50, 0.0, 1.0, [](double) { return 0.0; }));
  double lo = 0, hi = 0;
  // An error is never below 0, so the tolerance -1 makes the search go through all orders up to 3.
  // They all tie at 0, and two rows show that order 1 was kept.
  Mx fit(rat_fit_tail(zeros.get(), 1, 0.5, 0, -1.0, 3, 0, &lo, &hi));
  ASSERT_NE(fit.get(), nullptr);
  EXPECT_EQ(tlmx_rows(fit.get()), 2);
  // The fraction 0.5 selects the upper half of the x range, and the limits actually used are
  // reported back.
  EXPECT_DOUBLE_EQ(lo, 0.5);
  EXPECT_DOUBLE_EQ(hi, 1.0);
}

TEST(RatFitTail, HigherOrdersReplaceOnlyWhenBetterAndTheSearchStopsAtTheTolerance) {
  Mx data(data_table(101, 0.0, 1.0, target_fn));
  struct Case {
    double tolerance;
    int32_t rows;  // numerator order + 1 of the kept fit (q = 0)
  };
  // With q = 0 only polynomials are tried, and each higher order follows the curved target better,
  // so without a reachable tolerance order 3 wins with 4 rows. A tolerance of 1.0 is already met
  // by order 1.
  for (const Case c : {Case{-1.0, 4}, Case{1.0, 2}}) {
    Mx fit(rat_fit_tail(data.get(), 1, 0.5, 2.0, c.tolerance, 3, 0, nullptr, nullptr));
    ASSERT_NE(fit.get(), nullptr);
    EXPECT_EQ(tlmx_rows(fit.get()), c.rows) << c.tolerance;
  }
}

TEST(RatFitTail, RefusesWhatItCannotSample) {
  Mx data(data_table(11, 0.0, 1.0, target_fn));
  Mx one_row(real_matrix({{0, 1}}));
  Mx flat_end(real_matrix({{0, 1}, {1, 2}, {1, 3}}));
  // These calls differ from one common set of arguments in one point each: a highest order of 0, a
  // column past the last, an empty tail, a single row and an oversized fourth argument.
  EXPECT_EQ(rat_fit_tail(data.get(), 1, 0.5, 0, 0.01, 0, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(rat_fit_tail(data.get(), 2, 0.5, 0, 0.01, 2, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(rat_fit_tail(data.get(), 1, 0.0, 0, 0.01, 2, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(rat_fit_tail(one_row.get(), 1, 0.5, 0, 0.01, 2, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(rat_fit_tail(data.get(), 1, 0.5, 1e300, 0.01, 2, 1, nullptr, nullptr), nullptr);
  // A last step of 0 leaves the sampling to the orders.
  Mx fit(rat_fit_tail(flat_end.get(), 1, 0.5, 0, 0.01, 2, 0, nullptr, nullptr));
  EXPECT_NE(fit.get(), nullptr);
}

// --- frequency tables ---

// Frequency table over [0, top] in steps of top / (n - 1) holding h(f).
tlmx *freq_table(int64_t n, double top, const std::function<C(double)> &h) {
  // The division by n - 1 needs at least two rows.
  Rows rows;
  for (int64_t i = 0; i < n; ++i) {
    const double f = top * double(i) / double(n - 1);
    rows.push_back({f, h(f).real(), h(f).imag()});
  }
  return real_matrix(rows);
}

TEST(FreqExtrapRat, ContinuesMagnitudeAndUnwrappedPhase) {
  // The magnitude is a rational function and the phase a straight line, so orders 1 and 1 can
  // represent both. The phase reaches -8 at f = 4, beyond -pi, so it must be unwrapped before
  // fitting or the jumps would spoil the fit.
  auto h = [](double f) { return std::polar(1.0 / (1.0 + f), -2.0 * f); };
  Mx t(freq_table(257, 4.0, h));
  Mx out(freq_extrap_rat(t.get(), 4.5, 0.2, 1, 1));
  ASSERT_NE(out.get(), nullptr);
  // The step is 4 / 256 = 1/64, so the 0.5 up to the new end takes 32 more rows.
  ASSERT_EQ(tlmx_rows(out.get()), 257 + 32);
  for (int32_t row = 257; row < tlmx_rows(out.get()); ++row) {
    const double f = tlmx_get(out.get(), row, 0);
    EXPECT_NEAR(tlmx_get(out.get(), row, 1), h(f).real(), 1e-6) << f;
    EXPECT_NEAR(tlmx_get(out.get(), row, 2), h(f).imag(), 1e-6) << f;
  }
  // After the frequency the columns come in pairs of real and imaginary part, so a valid table has
  // an odd number of them.
  Mx even(real_matrix({{0, 1, 0, 1}, {1, 1, 0, 1}}));
  EXPECT_EQ(freq_extrap_rat(even.get(), 2.0, 0.2, 1, 1), nullptr);
}

// --- three-point model ---

struct Model {
  double c, d;
  C s;
  C at(double f) const { return c + d * std::exp(-s * f); }
};

TEST(Exp3Fit, RecoversTheModelThroughEveryReference) {
  const Model model{0.3, 0.7, {0.2, 0.5}};
  const double f0 = 1.0, df = 0.25;
  // For equally spaced points (p2 - p1) / (p1 - p0) equals e^(-s df), since c cancels and d
  // divides out. Its logarithm gives s, uniquely here because the angle 0.5 * 0.25 is far below
  // pi.
  const C p[3] = {model.at(f0), model.at(f0 + df), model.at(f0 + 2 * df)};
  const cplx p0{p[0].real(), p[0].imag()}, p1{p[1].real(), p[1].imag()};
  const cplx p2{p[2].real(), p[2].imag()};
  // The model passes through all three points, so the choice of reference must not change the
  // result; 7 names none of them and still has to work.
  for (int32_t ref : {0, 1, 2, 7}) {
    cplx s{};
    double d = 0, c = 0;
    ASSERT_EQ(exp3_fit(&p0, &p1, &p2, f0, df, &s, &d, &c, ref), 1);
    EXPECT_NEAR(s.re, 0.2, 1e-12) << ref;
    EXPECT_NEAR(s.im, 0.5, 1e-12) << ref;
    EXPECT_NEAR(d, 0.7, 1e-12) << ref;
    EXPECT_NEAR(c, 0.3, 1e-12) << ref;
  }
}

TEST(Exp3Fit, RealOrMissingExponentialsGiveTheConstantModel) {
  struct Case {
    C p0, p1, p2;
    double df;
    double s_re;  // expected real part of s
  };
  const Model real_decay{0.3, 0.7, {0.2, 0.0}};
  const Case cases[] = {
      // A real exponent: e^(-s f_ref) is real, D is 0 and C the reference's real part.
      {real_decay.at(1.0), real_decay.at(1.25), real_decay.at(1.5), 0.25, 0.2},
      // Equal neighbours: no ratio.
      {{1, 1}, {2, 0.5}, {2, 0.5}, 0.25, 0.0},
      {{2, 0.5}, {2, 0.5}, {3, 1}, 0.25, 0.0},
      // No step between the points.
      {{1, 1}, {2, 0.5}, {3, 1}, 0.0, 0.0},
  };
  for (const auto &k : cases) {
    const cplx p0{k.p0.real(), k.p0.imag()}, p1{k.p1.real(), k.p1.imag()};
    const cplx p2{k.p2.real(), k.p2.imag()};
    // The outputs start at 9, so the zeros expected below prove that the fallback writes them.
    cplx s{9, 9};
    double d = 9, c = 9;
    ASSERT_EQ(exp3_fit(&p0, &p1, &p2, 1.0, k.df, &s, &d, &c, 1), 1);
    EXPECT_NEAR(s.re, k.s_re, 1e-12);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(c, k.p1.real());
  }
  const cplx p{1, 1};
  // A missing point makes the call fail with 0, whereas null outputs are simply not filled.
  EXPECT_EQ(exp3_fit(nullptr, &p, &p, 0, 1, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(exp3_fit(&p, &p, &p, 0, 1, nullptr, nullptr, nullptr, 1), 1);
}

TEST(FreqExtrapExp3, ExtendsAModelTableAtBothEnds) {
  // Exact model C + D e^(-s f) on f = 1 .. 2 in steps of 1/16.
  const Model model{0.3, 0.7, {0.9, 2.0}};
  Rows rows;
  for (int i = 0; i <= 16; ++i) {
    // Sixteenths are exact in binary, so the frequencies carry no rounding error into the fit.
    const double f = 1.0 + i / 16.0;
    rows.push_back({f, model.at(f).real(), model.at(f).imag()});
  }
  Mx t(real_matrix(rows));
  struct Case {
    double x;
    int recurrent;
    int32_t added;
  };
  // Refitting on values just made multiplies their rounding errors (about 60 times a row for this
  // model), so the recurrent cases go four rows out.
  const Case cases[] = {{2.5, 0, 8}, {0.5, 0, 8}, {2.25, 1, 4}, {0.75, 1, 4}};
  for (const auto &c : cases) {
    Mx out(freq_extrap_exp3(t.get(), c.x, c.recurrent));
    ASSERT_NE(out.get(), nullptr);
    ASSERT_EQ(tlmx_rows(out.get()), 17 + c.added);
    // Rows below the start go in front of the data, so the table then begins at the target and the
    // original rows move down; the check of f expects one even grid across the join.
    const double first = c.x < 1 ? c.x : 1.0;
    for (int32_t row = 0; row < 17 + c.added; ++row) {
      const double f = tlmx_get(out.get(), row, 0);
      EXPECT_NEAR(f, first + row / 16.0, 1e-12);
      EXPECT_NEAR(tlmx_get(out.get(), row, 1), model.at(f).real(), 1e-9) << f << " " << c.recurrent;
      EXPECT_NEAR(tlmx_get(out.get(), row, 2), model.at(f).imag(), 1e-9) << f << " " << c.recurrent;
    }
  }
  // Both end points count as inside, and NaN as well, so nothing is refitted and the rows must
  // match exactly.
  for (double inside : {1.0, 1.5, 2.0, std::nan("")}) {
    Mx out(freq_extrap_exp3(t.get(), inside, 0));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(real_rows(out.get()), rows);
  }
}

TEST(FreqExtrapExp3, RefusesWhatItCannotFit) {
  Mx two_rows(real_matrix({{0, 1, 0}, {1, 1, 0}}));
  // Three rows would be enough, but all lie at the same frequency, so there is no step to continue
  // with.
  Mx flat(real_matrix({{1, 1, 0}, {1, 2, 0}, {1, 3, 0}}));
  Mx t(real_matrix({{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}));
  Mx complex_table(korvex_test::complex_matrix({{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(freq_extrap_exp3(two_rows.get(), 5, 0), nullptr);
  EXPECT_EQ(freq_extrap_exp3(flat.get(), 5, 0), nullptr);
  EXPECT_EQ(freq_extrap_exp3(t.get(), 1e300, 0), nullptr);
  EXPECT_EQ(freq_extrap_exp3(t.get(), std::numeric_limits<double>::infinity(), 0), nullptr);
  EXPECT_EQ(freq_extrap_exp3(complex_table.get(), 5, 0), nullptr);
  EXPECT_EQ(freq_extrap_exp3(nullptr, 5, 0), nullptr);
}

}  // namespace
