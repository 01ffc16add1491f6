/*
 * Checks approximations of the error function, its inverse, and the conversions between a bit
 * error rate and the Gaussian Q, then the built-in Q table and a sine source. References come from
 * the standard library, from a bisection on its erfc, or from quoted constants. The tolerances are
 * part of what is tested: they follow the fractional error of erfc_approx and the digits lost in
 * forming 1 - 2p. The table is one shared object, and the test that races for its first use has to
 * run before the others.
 */
#include "numerics/special.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "numerics/tlmx.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The Gaussian Q of the BER p to double precision: 0.5 erfc(Q / sqrt(2)) = p solved by bisection
// on the standard library's erfc.
double exact_q(double p) {
  // At -40 the rate is 1 and at 40 it underflows to 0, so a rate strictly between 0 and 1 is
  // bracketed.
  double lo = -40.0, hi = 40.0;
  // The rate falls as Q grows, so a value above p moves the lower end up. After 200 halvings the
  // width of 80 is far below the spacing of doubles, so the loop needs no stopping test.
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// First in the file: nothing else in the suite reads the table or the tail constants, so the
// threads race to their first use.
TEST(QTable, FirstUseFromSeveralThreadsAgrees) {
  // Sized before the threads start, so each thread writes its own slot and the vectors do not
  // reallocate under them. The index is captured by copy because the loop variable moves on.
  std::vector<double> tables(4), tails(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tables.size(); ++i)
    threads.emplace_back([&, i] {
      tables[i] = q_from_ber_table(1e-12);
      tails[i] = q_from_ber_lin(1e-20) + q_from_log10_ber(-20.0);
    });
  for (std::thread &thread : threads) thread.join();
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i], 7.03448569604);
    // Compared with the first thread's value: a thread that read the constants before they were
    // complete would differ.
    EXPECT_EQ(tails[i], tails[0]);
  }
}

// --- error function ---

TEST(ErfcApprox, MatchesTheLibraryWithinItsFractionalError) {
  for (double x : {-3.0, -1.0, -0.2, 0.0, 0.1, 0.5, 1.0, 2.0, 3.0, 5.0, 10.0, 20.0, 26.0}) {
    SCOPED_TRACE(x);
    // The error bound is relative, hence the ratio. At 26 the true value is still a normal double,
    // so the division keeps its meaning.
    EXPECT_NEAR(erfc_approx(x) / std::erfc(x), 1.0, 1.2e-7);
    EXPECT_EQ(erfc_approx(x), erfc_cheb(x));
    EXPECT_NEAR(erf_approx(x), std::erf(x), 1.2e-7);
    if (x == 0.0) continue;  // -0 takes the positive branch
    EXPECT_NEAR(erf_approx(-x), -erf_approx(x), 1e-15);
    EXPECT_NEAR(erfc_approx(-x), 2.0 - erfc_approx(x), 1e-15);
  }
  EXPECT_NEAR(erfc_approx(0.0), 1.0, 1.2e-7);
}

TEST(ErfcApprox, NonFiniteArguments) {
  EXPECT_TRUE(std::isnan(erfc_approx(kNaN)));
  EXPECT_TRUE(std::isnan(erf_approx(kNaN)));
  EXPECT_EQ(erfc_approx(kInf), 0.0);
  EXPECT_EQ(erfc_approx(-kInf), 2.0);
  EXPECT_EQ(erf_approx(kInf), 1.0);
  EXPECT_EQ(erf_approx(-kInf), -1.0);
}

TEST(DblApply, AppliesTheFunctionAndAnswersNull) {
  // The plus sign turns the lambda into a plain function pointer.
  EXPECT_EQ(dbl_apply(3.0, +[](double v) { return v * v; }), 9.0);
  EXPECT_EQ(dbl_apply(0.5, erfc_approx), erfc_approx(0.5));
  EXPECT_TRUE(std::isnan(dbl_apply(1.0, nullptr)));
}

TEST(ErfInverse, KnownValues) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {0.3, 0.27246271472675436},    {0.5, 0.47693627620446987},
      {0.7, 0.73286907795921685},    {-0.7, -0.73286907795921685},  // central formula, Newton
      {0.9, 1.1630871536766741},     {-0.9, -1.1630871536766741},   // tails
      {0.99, 1.8213863677184497},    {-0.8, -0.90619380243682322},
      {0.999999, 3.4589107372795},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(erf_inverse(c.x), c.expected, 1e-7);
    EXPECT_EQ(erf_inverse(c.x), erf_inverse_core(c.x));
  }
}

TEST(ErfInverse, NewtonStepsInvertErfApproxButTheLowerTailIsTheFormulaAlone) {
  for (double x : {-0.7, -0.3, 0.0, 0.4, 0.7, 0.75, 0.95, 0.999}) {
    SCOPED_TRACE(x);
    // Measured against erf_approx and not std::erf: the Newton steps invert the approximation, so
    // they cancel its own error of about 1e-7.
    EXPECT_NEAR(erf_approx(erf_inverse(x)), x, 1e-15);
  }
  // Below -0.7 no step refines the first guess: the result misses erf_approx's inverse by more
  // than a rounding and so differs from the refined value on the positive side.
  EXPECT_GT(std::fabs(erf_approx(erf_inverse(-0.8)) + 0.8), 1e-9);
  EXPECT_NE(erf_inverse(-0.8), -erf_inverse(0.8));
  EXPECT_NEAR(std::erf(erf_inverse(-0.8)), -0.8, 3e-7);
}

TEST(ErfInverse, OutsideTheDomainAndAtItsEnds) {
  // 1.0000000000000002 is the next double above 1, so the domain check has no slack, while exactly
  // 1 gives infinity.
  for (double x : {1.5, -1.5, 1.0000000000000002, kNaN, kInf, -kInf})
    EXPECT_TRUE(std::isnan(erf_inverse(x))) << x;
  EXPECT_EQ(erf_inverse(1.0), kInf);
  EXPECT_EQ(erf_inverse(-1.0), -kInf);
}

// --- Q and BER ---

TEST(QFromBer, GaussianValuesDownToTheTail) {
  // 1 - 2p loses the low digits of small rates, so the error grows as p falls.
  struct Case {
    double ber;
    double tolerance;
  };
  // At 1e-15, doubles just below 1 are about 1.1e-16 apart, so 2p = 2e-15 survives to within some
  // 3 percent, which shifts Q by a few thousandths. That is why the tolerance there is 1e-2.
  const Case cases[] = {{0.4, 1e-7},   {0.1, 1e-7},   {1e-3, 1e-7},  {1e-6, 1e-7},
                        {1e-9, 1e-7},  {1e-12, 1e-5}, {1e-15, 1e-2}, {0.9, 1e-7},
                        {0.999, 1e-6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ber);
    EXPECT_NEAR(q_from_ber_lin(c.ber), exact_q(c.ber), c.tolerance);
    EXPECT_EQ(q_from_ber(c.ber), q_from_ber_lin(c.ber));
    EXPECT_NEAR(q_from_log10_ber(std::log10(c.ber)), q_from_ber_lin(c.ber), c.tolerance);
  }
  EXPECT_NEAR(q_from_ber_lin(1e-12), 7.034, 1e-3);
}

TEST(QFromBer, PowerLawBelowTheTailPoint) {
  // Below 1e-16 the linear form has to agree with the logarithmic one, which does not pass through
  // 1 - 2p.
  EXPECT_NEAR(q_from_ber_lin(1e-20), q_from_log10_ber(-20.0), 1e-12);
  EXPECT_NEAR(q_from_ber_lin(1e-300), q_from_log10_ber(-300.0), 1e-12);
  // Continuous at -16 from both sides, and rising as the rate falls.
  const double at = q_from_log10_ber(-16.0);
  EXPECT_NEAR(q_from_log10_ber(-16.0 + 1e-9), at, 1e-6);
  EXPECT_NEAR(q_from_log10_ber(-16.0 - 1e-9), at, 1e-6);
  EXPECT_NEAR(q_from_ber_lin(1e-16), at, 1e-6);
  EXPECT_LT(at, q_from_log10_ber(-17.0));
  EXPECT_LT(q_from_log10_ber(-17.0), q_from_log10_ber(-20.0));
  EXPECT_EQ(q_from_log10_ber(-kInf), kInf);
}

TEST(QFromBer, RatesOutsideZeroToOne) {
  struct Case {
    double ber;
    double expected;  // NaN: NaN expected
  };
  // 4e-324 and 1e-323 are stored as the two smallest positive doubles and already count as beyond
  // the floor, while 1e-300 above still follows the power law.
  const Case cases[] = {
      {0.0, kQBeyondFloor},   {-0.5, kQBeyondFloor}, {4e-324, kQBeyondFloor},
      {1e-323, kQBeyondFloor}, {1.0, -kInf},         {1.5, kNaN},
      {kNaN, kNaN},  // not the floor's sentinel
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ber);
    // NaN is unequal to itself, so it needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(q_from_ber_lin(c.ber)));
    } else {
      EXPECT_EQ(q_from_ber_lin(c.ber), c.expected);
    }
  }
  EXPECT_TRUE(std::isnan(q_from_log10_ber(kNaN)));
  EXPECT_TRUE(std::isnan(q_from_log10_ber(0.5)));
  EXPECT_EQ(q_from_log10_ber(0.0), -kInf);
}

TEST(BerFromQ, HalfAtZeroAndSymmetric) {
  // The fractional error of 1.2e-7 applied to a rate of 0.5.
  EXPECT_NEAR(ber_from_q(0.0), 0.5, 0.5 * 1.2e-7);
  for (double q : {0.3, 1.0, 2.5, 4.0, 7.0}) {
    SCOPED_TRACE(q);
    EXPECT_NEAR(ber_from_q(-q), 1.0 - ber_from_q(q), 1e-15);
    EXPECT_NEAR(ber_from_q(q) / (0.5 * std::erfc(q / std::sqrt(2.0))), 1.0, 1.2e-7);
  }
  EXPECT_EQ(ber_from_q(kInf), 0.0);
  EXPECT_EQ(ber_from_q(-kInf), 1.0);
  EXPECT_TRUE(std::isnan(ber_from_q(kNaN)));
}

TEST(BerFromQ, RoundTripsWithQFromBer) {
  struct Case {
    double value;
    double tolerance;
  };
  const Case bers[] = {{0.3, 1e-12}, {1e-2, 1e-12}, {1e-5, 1e-9}, {1e-9, 1e-6}, {1e-12, 1e-4}};
  for (const Case &c : bers) {
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(ber_from_q(q_from_ber(c.value)) / c.value, 1.0, c.tolerance);
  }
  // Q = -2 has the loosest tolerance but one for its size: its rate is 0.977, so 1 - 2p = -0.954
  // falls below -0.7, where the inverse is not refined.
  const Case qs[] = {{-2.0, 2e-7}, {0.5, 1e-9}, {2.0, 1e-9}, {4.0, 1e-8}, {6.0, 1e-6}, {7.0, 1e-5}};
  for (const Case &c : qs) {
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(q_from_ber(ber_from_q(c.value)), c.value, c.tolerance);
  }
}

// --- the built-in table ---

TEST(QTable, QuotedRows) {
  tlmx *table = q_table();
  ASSERT_NE(table, nullptr);
  // Repeated calls return the same object, so the tests read it and do not free it.
  EXPECT_EQ(q_table(), table);
  // From -17 to 0 in steps of 0.1 makes 170 steps and 171 rows.
  ASSERT_EQ(tlmx_rows(table), 171);
  ASSERT_EQ(tlmx_cols(table), 2);
  struct Row {
    int32_t row;
    double log10_ber;
    double q;
  };
  // The first rows are flat runs, not Gaussian values: rows 0 and 4 share one Q, as do rows 5 and
  // 9. Row 167 is slightly negative because 10^-0.3 = 0.5012 lies just above one half.
  const Row rows[] = {
      {0, -17, 8.48528137424},      {1, -16.9, 8.48528137424},   {4, -16.6, 8.48528137424},
      {5, -16.5, 8.30850467894},    {9, -16.1, 8.30850467894},   {10, -16, 8.22011633129},
      {11, -15.9, 8.22011633129},   {12, -15.8, 8.17592215747},  {13, -15.7, 8.13172798365},
      {14, -15.6, 8.08753380982},   {20, -15, 7.94390274489},    {50, -12, 7.03448569604},
      {80, -9, 5.99780701113},      {110, -6, 4.75342430883},    {140, -3, 3.09023230617},
      {160, -1, 1.28155156554},     {167, -0.3, -0.0029759577713}, {169, -0.1, -0.821531602883},
      {170, -2.76723e-14, -7.40873892124},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_NEAR(tlmx_get(table, r.row, 0), r.log10_ber, 1e-20);
    EXPECT_NEAR(tlmx_get(table, r.row, 1), r.q, 1e-12);
  }
}

TEST(QTable, OtherRowsAreTheGaussianValueToTwelveDigits) {
  tlmx *table = q_table();
  ASSERT_NE(table, nullptr);
  const std::vector<int32_t> quoted{20, 50, 80, 110, 140, 160, 167, 169, 170};
  for (int32_t row = 0; row < 170; ++row) {
    SCOPED_TRACE(row);
    const double log10_ber = tlmx_get(table, row, 0);
    EXPECT_NEAR(log10_ber, -17.0 + 0.1 * row, 1e-12);
    if (row > 0) {
      // Equality is allowed because of the flat runs at the start.
      EXPECT_LE(tlmx_get(table, row, 1), tlmx_get(table, row - 1, 1));
    }
    // The early rows depart from the Gaussian value, and the quoted ones are compared with their
    // constants in the test above.
    if (row < 15 || std::find(quoted.begin(), quoted.end(), row) != quoted.end()) continue;
    const double q = exact_q(std::pow(10.0, log10_ber));
    // Rounding to twelve significant digits costs at most 5e-12 of the value, the worst case being
    // a leading digit of 1.
    EXPECT_NEAR(tlmx_get(table, row, 1), q, 6e-12 * std::fabs(q));
  }
}

TEST(QFromBerTable, LooksUpLog10BerWithoutExtrapolation) {
  tlmx *table = q_table();
  struct Case {
    double ber;
    double expected;
  };
  // The rate 10^-12.05 lies halfway between row 49 (-12.1) and row 50 (-12), so linear
  // interpolation gives the mean of the two.
  const Case cases[] = {
      {1e-17, 8.48528137424},
      {std::pow(10.0, -16.8), 8.48528137424},
      {1e-12, 7.03448569604},
      {std::pow(10.0, -12.05), 0.5 * (tlmx_get(table, 49, 1) + tlmx_get(table, 50, 1))},
      {1e-20, 8.48528137424},   // held below the first row
      {0.0, 8.48528137424},     // log10(0) = -infinity
      {-1.0, 8.48528137424},    // a negative rate reads as zero, not as log10's NaN
      {2.0, -7.40873892124},    // held beyond the last row
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ber);
    EXPECT_NEAR(q_from_ber_table(c.ber), c.expected, 1e-9);
  }
  EXPECT_TRUE(std::isnan(q_from_ber_table(kNaN)));
}

// --- sources ---

TEST(SineSource, TwoPiIsTakenAsFortyFourSevenths) {
  EXPECT_EQ(sine_source(1.0, 0.0, 0.3), std::sin(0.3));
  EXPECT_NEAR(sine_source(1.0, 0.25, 0.0), std::sin(11.0 / 7.0), 1e-15);
  // The angle 11/7 passes a quarter turn by about 6.3e-4, which lowers the sine by about 2e-7.
  // Using an exact pi would change the result and fail here.
  EXPECT_NE(sine_source(1.0, 0.25, 0.0), 1.0);
  // One nominal period of frequency a ends 44/7 - 2 pi (1.26e-3 rad) past a full turn.
  const double a = 2.5e9;
  EXPECT_NEAR(sine_source(a, 1.0 / a, 0.0), std::sin(44.0 / 7.0 - 2.0 * std::acos(-1.0)), 1e-12);
}

}  // namespace
