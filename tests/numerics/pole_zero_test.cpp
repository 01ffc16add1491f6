/*
 * Checks the route from a table of poles and residues in continuous time to a discrete filter.
 * Poles lacking a conjugate partner are completed, each pole p is mapped to z = e^(-p dt) or e^(p
 * dt), and the mapped values are expanded into denominator and numerator coefficients in ascending
 * powers. The filter built from the same table is then run and compared with the analytic
 * response. Expected values are worked out independently from exponentials, and null tables and
 * unusable time steps are tried along the way.
 */
#include "numerics/pole_zero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using C = std::complex<double>;

// The size assertions guard the indexing below them. A fatal failure here leaves this helper but
// not the test that called it.
void expect_near(const CRows &actual, const CRows &expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < actual[r].size(); ++c)
      EXPECT_LT(std::abs(actual[r][c] - expected[r][c]), tolerance) << "row " << r << " col " << c;
  }
}

// A null matrix gives an empty list, so a failed call shows up as a size mismatch instead of a
// crash.
std::vector<double> column(tlmx *m) {
  std::vector<double> out;
  for (int32_t k = 0; m && k < tlmx_rows(m); ++k) out.push_back(tlmx_get(m, k, 0));
  return out;
}

// A completed partner goes directly after its own pole, not at the end of the table. In the fourth
// case -1.00005 - 2.0001i is near enough to count as the conjugate of -1 + 2i, so nothing is added
// and its digits are kept.
TEST(PoleZero, ConjugateCompletionExamples) {
  struct Case {
    CRows table, expected;
  } cases[] = {
      {{{{-1, 2}}}, {{{-1, 2}}, {{-1, -2}}}},
      {{{{-1, 2}}, {{-1, -2}}}, {{{-1, 2}}, {{-1, -2}}}},
      {{{{-3, 0}}}, {{{-3, 0}}}},
      {{{{-1, 2}}, {{-1.00005, -2.0001}}}, {{{-1, 2}}, {{-1.00005, -2.0001}}}},
      // Residues follow their poles, conjugated with them.
      {{{{-5, 0}, {1, 0}}, {{-1, 2}, {3, 4}}},
       {{{-5, 0}, {1, 0}}, {{-1, 2}, {3, 4}}, {{-1, -2}, {3, -4}}}},
      {{{{-1, 2}}, {{-7, 1}}}, {{{-1, 2}}, {{-1, -2}}, {{-7, 1}}, {{-7, -1}}}},
  };
  for (const Case &c : cases) {
    Mx table(complex_matrix(c.table));
    Mx full(poles_add_conjugates(table.get()));
    ASSERT_NE(full.get(), nullptr);
    EXPECT_EQ(tlmx_is_complex(full.get()), 1);
    EXPECT_EQ(complex_rows(full.get()), c.expected);
  }
  EXPECT_EQ(poles_add_conjugates(nullptr), nullptr);
}

TEST(PoleZero, ConjugateTests) {
  // The sign of the imaginary part plays no role here: a size of 1e-20 still counts as real, while
  // 2e-20 does not.
  const cplx tiny{1, -1e-20}, small{1, -2e-20};
  EXPECT_EQ(cplx_is_complex(&tiny), 0);
  EXPECT_EQ(cplx_is_complex(&small), 1);
  EXPECT_EQ(cplx_is_complex(nullptr), 0);
  struct Case {
    cplx a, b;
    double tol;
    int expected;
  } cases[] = {
      {{-1, 2}, {-1, -2}, 1e-4, 1},
      {{-1, -2}, {-1, 2}, 1e-4, 1},
      {{-1, 2}, {-1, 2}, 1e-4, 0},            // imaginary parts on the same side
      {{-1, 2}, {1, -2}, 1e-4, 0},            // real parts on opposite sides
      {{-1, 2}, {-1.001, -2}, 1e-4, 0},       // real parts too far apart
      {{-1, 2}, {-1, -2.001}, 1e-4, 0},       // imaginary moduli too far apart
      {{-1, 2}, {-1.00005, -2.0001}, -1e-4, 1},  // the tolerance is taken by magnitude
      {{0, 3}, {0, -3}, 1e-4, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cplx_is_conj_of(&c.a, &c.b, c.tol), c.expected) << c.a.re << "," << c.a.im;
  EXPECT_EQ(cplx_is_conj_of(nullptr, &tiny, 1e-4), 0);

  // Row 2 is real and answers 1 although no other row matches it; -2 + i in row 3 has no partner,
  // and row 4 lies beyond the table.
  Mx table(complex_matrix({{{-1, 2}}, {{-1, -2}}, {{-4, 0}}, {{-2, 1}}}));
  EXPECT_EQ(pole_has_conjugate(table.get(), 0, 1e-4), 1);
  EXPECT_EQ(pole_has_conjugate(table.get(), 2, 1e-4), 1);
  EXPECT_EQ(pole_has_conjugate(table.get(), 3, 1e-4), 0);
  EXPECT_EQ(pole_has_conjugate(table.get(), 4, 1e-4), 0);
  EXPECT_EQ(pole_has_conjugate(nullptr, 0, 1e-4), 0);
}

TEST(PoleZero, ZmapPolesValuesGainAndFailures) {
  const double dt = 0.25;
  Mx poles(complex_matrix({{{-1, 2}}, {{-3, 0}}}));
  // The gain starts at 9 so that a call that leaves it alone can be told from one that writes it.
  cplx gain{9, 9};
  Mx mapped(zmap_poles(poles.get(), dt, &gain));
  // Here the map is e^(-p dt), so the decaying pole -3 lands outside the unit circle at e^0.75.
  // The polynomial code below uses the inverse, e^(p dt).
  const C z0 = std::exp(-C(-1, 2) * dt), z1 = std::exp(3.0 * dt);
  expect_near(complex_rows(mapped.get()), {{z0}, {z1}});
  EXPECT_LT(std::abs(C(gain.re, gain.im) - 1.0 / (z0 * z1)), 1e-12);

  Mx real_pole(real_matrix({{-2}}));
  Mx real_mapped(zmap_poles(real_pole.get(), dt, &gain));
  EXPECT_EQ(tlmx_is_complex(real_mapped.get()), 0);
  // One pole gives -1/z and two give +1/(z0 z1). This factor turns the product of (x - z) into the
  // product of (1 - x/z), whose constant term is 1.
  EXPECT_NEAR(gain.re, -1.0 / std::exp(0.5), 1e-15);

  // NaN fails along with zero and negative steps, and all three leave the gain untouched.
  for (double bad : {0.0, -1.0, double(NAN)}) {
    gain = {9, 9};
    EXPECT_EQ(zmap_poles(poles.get(), bad, &gain), nullptr);
    EXPECT_EQ(gain.re, 9.0);
  }
  // Without poles the call still answers NULL, but the gain is set to 1, the value of an empty
  // product.
  EXPECT_EQ(zmap_poles(nullptr, dt, &gain), nullptr);
  EXPECT_EQ(gain.re, 1.0);
  EXPECT_EQ(gain.im, 0.0);
}

TEST(PoleZero, DenominatorAgainstHandExpansion) {
  const double dt = 0.5, a = std::exp(-0.5), b = std::exp(-1.0);
  Mx real_poles(real_matrix({{-1}, {-2}}));
  Mx real_den(zpoly_from_poles(real_poles.get(), dt));
  ASSERT_NE(real_den.get(), nullptr);
  // (1 - a x)(1 - b x) = 1 - (a + b) x + a b x^2, listed from the constant term upwards.
  std::vector<double> den = column(real_den.get()), hand{1, -(a + b), a * b};
  ASSERT_EQ(den.size(), hand.size());
  for (size_t k = 0; k < hand.size(); ++k) EXPECT_NEAR(den[k], hand[k], 1e-14) << k;

  // (1 - z x)(1 - conj(z) x) with z = e^((-1 + 2i) dt).
  Mx pair(complex_matrix({{{-1, 2}}, {{-1, -2}}}));
  Mx pair_den(zpoly_from_poles(pair.get(), dt));
  expect_near(complex_rows(pair_den.get()),
              {{1.0}, {-2 * std::exp(-dt) * std::cos(2 * dt)}, {std::exp(-2 * dt)}});

  EXPECT_EQ(zpoly_from_poles(real_poles.get(), 0.0), nullptr);
  EXPECT_EQ(zpoly_from_poles(nullptr, dt), nullptr);
}

TEST(PoleZero, NumeratorAgainstHandExpansion) {
  const double dt = 0.5, r1 = 2, r2 = -3, z1 = std::exp(-0.5), z2 = std::exp(-1.0);
  Mx table(real_matrix({{-1, r1}, {-2, r2}}));
  Mx num(znum_from_residues(table.get(), dt));
  ASSERT_NE(num.get(), nullptr);
  EXPECT_EQ(tlmx_is_complex(num.get()), 0);
  // Each residue is multiplied by the other pole's factor: 2 (1 - z2 x) - 3 (1 - z1 x). The
  // constant is -1 and the coefficient of x is about 1.084.
  std::vector<double> got = column(num.get()), hand{r1 + r2, -(r1 * z2 + r2 * z1)};
  ASSERT_EQ(got.size(), hand.size());
  for (size_t k = 0; k < hand.size(); ++k) EXPECT_NEAR(got[k], hand[k], 1e-14) << k;

  Mx single(complex_matrix({{{-1, 0}, {4, 5}}}));
  // With a single pole there is no other factor, so the numerator is the residue itself. The
  // comparison covers the real part, 4, of the residue 4 + 5i.
  EXPECT_EQ(column(Mx(znum_from_residues(single.get(), dt)).get()), std::vector<double>{4});
  EXPECT_EQ(znum_from_residues(table.get(), -1), nullptr);
  EXPECT_EQ(znum_from_residues(nullptr, dt), nullptr);
}

// Impulse invariance: the filter's impulse response is h(n dt) of the analytic
// h(t) = sum_i r_i e^(p_i t), the conjugate pair completed by the filter.
TEST(PoleZero, ImpulseInvariantFilterMatchesAnalyticResponse) {
  const double dt = 0.1;
  struct Case {
    const char *name;
    CRows table;
  } cases[] = {
      {"one pole", {{{-2, 0}, {3, 0}}}},
      {"two real poles", {{{-1, 0}, {2, 0}}, {{-4, 0}, {-0.5, 0}}}},
      {"conjugate pair from one row", {{{-0.5, 3}, {1, -2}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mx table(complex_matrix(c.table));
    Mx full(poles_add_conjugates(table.get()));
    // The filter gets the table as written, while the completed copy serves the analytic sum
    // alone. The last case therefore fails if the filter does not add the missing conjugate
    // itself.
    korvex_test::Released<tdflt> filter(tdflt_from_residues(table.get(), dt, 0.0));
    ASSERT_NE(filter.get(), nullptr);
    EXPECT_EQ(tdflt_dt(filter.get()), dt);
    for (int n = 0; n < 40; ++n) {
      C expected = 0;
      for (const auto &row : complex_rows(full.get()))
        expected += row[1] * std::exp(row[0] * (n * dt));
      // The filter keeps state between calls, so the samples must be run in order: a one, then
      // zeros. At n = 0 the output is the sum of the completed residues, for example (1 - 2i) + (1
      // + 2i) = 2.
      EXPECT_NEAR(tdflt_run(filter.get(), n == 0 ? 1.0 : 0.0), expected.real(), 1e-12) << n;
    }
  }
}

TEST(PoleZero, ImpulseInvariantFilterStartsAtRestForItsInitialValue) {
  Mx table(real_matrix({{-2, 3}}));
  korvex_test::Released<tdflt> filter(tdflt_from_residues(table.get(), 0.1, 0.5));
  ASSERT_NE(filter.get(), nullptr);
  // A constant input of 0.5 settles at 0.5 times the sum of 3 e^(-0.2 k) over k, which is 1.5 / (1
  // - e^(-0.2)), about 8.275. Starting at rest means the first output already has this value.
  const double steady = 0.5 * 3 / (1 - std::exp(-0.2));
  for (int n = 0; n < 5; ++n) EXPECT_NEAR(tdflt_run(filter.get(), 0.5), steady, 1e-12);
  EXPECT_EQ(tdflt_from_residues(table.get(), 0.0, 0.0), nullptr);
  EXPECT_EQ(tdflt_from_residues(nullptr, 0.1, 0.0), nullptr);
}

}  // namespace
