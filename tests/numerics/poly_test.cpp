/*
 * Checks polynomial arithmetic on column matrices, where row k holds the coefficient of x^k and
 * NULL stands for the zero polynomial. The same operations are followed through division,
 * evaluation, roots by way of a companion matrix, partial fractions and sums of fractions, in both
 * real and complex storage. A second, sparse form with rows of coefficient and power is converted
 * to and from the dense one. Results and output pointers belong to the caller, so the tests wrap
 * them for release. Expected values are small enough to verify by hand, except for the comparison
 * of the two root drivers, which uses random coefficients.
 */
#include "numerics/poly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "foundation/gerror.h"
#include "foundation/rbmap.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;
using C = std::complex<double>;
using Coefs = std::vector<double>;
using CCoefs = std::vector<C>;

// A dense polynomial from its ascending coefficients.
tlmx *poly(const Coefs &coefs) {
  Rows rows;
  for (double c : coefs) rows.push_back({c});
  return real_matrix(rows);
}

// Builds complex storage even when all the imaginary parts are zero, which is how a test chooses
// the complex code path.
tlmx *cpoly(const CCoefs &coefs) {
  CRows rows;
  for (C c : coefs) rows.push_back({c});
  return korvex_test::complex_matrix(rows);
}

// Column 0 as a list ({} for NULL).
Coefs coefs_of(tlmx *m) {
  Coefs out;
  for (int32_t k = 0; m && k < tlmx_rows(m); ++k) out.push_back(tlmx_get(m, k, 0));
  return out;
}

// Reads real and complex matrices alike as complex numbers, so one comparison serves both kinds;
// NULL gives an empty list.
CCoefs ccoefs_of(tlmx *m) {
  CCoefs out;
  for (int32_t k = 0; m && k < tlmx_rows(m); ++k) out.push_back(at(m, k, 0));
  return out;
}

void expect_near(const CCoefs &actual, const CCoefs &expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_LT(std::abs(actual[i] - expected[i]), tolerance) << "entry " << i;
}

TEST(Poly, ArithmeticExamples) {
  Mx sum_of(poly({1})), cubic(poly({0, 0, 3}));
  Mx sum(poly_add(sum_of.get(), cubic.get()));
  // The shorter operand is treated as padded with zeros: 1 + 3x^2 keeps an explicit 0 for x.
  EXPECT_EQ(coefs_of(sum.get()), (Coefs{1, 0, 3}));
  Mx plus(poly({1, 1})), minus(poly({-1, 1}));
  Mx product(poly_mul(plus.get(), minus.get()));
  EXPECT_EQ(coefs_of(product.get()), (Coefs{-1, 0, 1}));
  Mx complex_factor(cpoly({{0, 1}, {1, 0}}));
  Mx mixed(poly_mul(plus.get(), complex_factor.get()));
  EXPECT_EQ(tlmx_is_complex(mixed.get()), 1);
  // (1 + x)(i + x) = i + (1 + i) x + x^2; one complex factor is enough to make the product
  // complex.
  EXPECT_EQ(ccoefs_of(mixed.get()), (CCoefs{{0, 1}, {1, 1}, {1, 0}}));
  Mx padded(poly({2, 0, 0}));
  Mx trimmed(poly_trim(padded.get()));
  EXPECT_EQ(coefs_of(trimmed.get()), (Coefs{2}));
  Mx zero(poly({0, 0}));
  // Trimming removes zero coefficients from the top, and a polynomial of nothing but zeros ends up
  // as NULL, not as a single 0.
  EXPECT_EQ(poly_trim(zero.get()), nullptr);
  Mx one(poly_or_one(nullptr));
  EXPECT_EQ(coefs_of(one.get()), (Coefs{1}));
  EXPECT_EQ(poly_mul(nullptr, plus.get()), nullptr);
}

TEST(Poly, LongDivisionExamples) {
  struct Case {
    Coefs u, v, remainder, quotient;
  };
  // The three cases are an exact division, a divisor of higher degree, which returns the dividend
  // as remainder with no quotient, and 5 + 3x^2 + x^3 = (x + 1)(x^2 + 2x - 2) + 7.
  for (const Case &c : {Case{{-1, 0, 1}, {1, 1}, {}, {-1, 1}}, Case{{1, 2}, {1, 0, 1}, {1, 2}, {}},
                        Case{{5, 0, 3, 1}, {1, 1}, {7}, {-2, 2, 1}}}) {
    Mx u(poly(c.u)), v(poly(c.v));
    tlmx *quotient = nullptr;
    Mx remainder(poly_divide(u.get(), v.get(), &quotient));
    Mx owned_quotient(quotient);
    EXPECT_EQ(coefs_of(remainder.get()), c.remainder);
    EXPECT_EQ(coefs_of(quotient), c.quotient);
  }
  Mx u(poly({1, 2}));
  tlmx *untouched = u.get();
  // A null divisor fails before the quotient pointer is written, so the caller's old value
  // survives.
  EXPECT_EQ(poly_divide(u.get(), nullptr, &untouched), nullptr);
  EXPECT_EQ(untouched, u.get());
  // The quotient argument may be null. Dividing a polynomial by itself leaves no remainder,
  // reported as NULL.
  Mx remainder_only(poly_divide(u.get(), u.get(), nullptr));
  EXPECT_EQ(remainder_only.get(), nullptr);
}

TEST(Poly, FromRootsMultipliesOneFactorPerRoot) {
  Mx real_roots(poly({1, 2, -3}));
  Mx p(poly_from_roots(real_roots.get()));
  EXPECT_EQ(coefs_of(p.get()), (Coefs{6, -7, 0, 1}));  // (x - 1)(x - 2)(x + 3)
  EXPECT_EQ(tlmx_is_complex(p.get()), 0);
  Mx conjugates(cpoly({{0, 1}, {0, -1}}));
  Mx q(poly_from_roots(conjugates.get()));
  EXPECT_EQ(ccoefs_of(q.get()), (CCoefs{1, 0, 1}));
  // The product of x - i and x + i has no imaginary part left, yet the result stays in complex
  // storage because the roots were complex.
  EXPECT_EQ(tlmx_is_complex(q.get()), 1);
  EXPECT_EQ(poly_from_roots(nullptr), nullptr);
}

TEST(Poly, EvaluationAndRatio) {
  Mx p(poly({1, -2, 3})), d(poly({0, 1}));
  cplx x{2, 0}, value;
  // 1 - 2x + 3x^2 at x = 2 is 1 - 4 + 12 = 9. The call returns its destination, which allows the
  // direct member access.
  EXPECT_EQ(poly_eval(&value, p.get(), 0, &x)->re, 9);
  cplx i{0, 1};
  poly_eval(&value, p.get(), 0, &i);
  // At x = i the square is -1, giving 1 - 2i - 3 = -2 - 2i.
  EXPECT_EQ(C(value.re, value.im), C(-2, -2));
  poly_ratio_at(&value, p.get(), d.get(), &x);
  EXPECT_EQ(value.re, 4.5);
  // A null denominator counts as 1, so the ratio is the numerator's value; a null polynomial
  // evaluates to 0.
  poly_ratio_at(&value, p.get(), nullptr, &x);
  EXPECT_EQ(value.re, 9);
  poly_eval(&value, nullptr, 0, &x);
  EXPECT_EQ(value.re, 0);
  EXPECT_EQ(poly_eval(nullptr, p.get(), 0, &x), nullptr);
}

TEST(Poly, CompanionAndRoots) {
  Mx p(poly({2, -3, 1}));
  Mx companion(poly_companion(p.get()));
  // The first row holds the lower coefficients negated and divided by the leading one, highest
  // power first: 3 and -2. The ones below it make the eigenvalues equal the roots.
  EXPECT_EQ(real_rows(companion.get()), (Rows{{3, -2}, {1, 0}}));
  Mx roots(poly_roots(p.get()));
  expect_near(ccoefs_of(roots.get()), {2, 1});
  Mx circle(poly({1, 0, 1}));
  Mx imaginary(poly_roots(circle.get()));
  CCoefs pair = ccoefs_of(imaginary.get());
  ASSERT_EQ(pair.size(), 2u);
  // Both roots have modulus 1, so their order is left open and the test asks for a conjugate pair
  // instead of i followed by -i.
  EXPECT_LT(std::abs(pair[0] - std::conj(pair[1])), 1e-15);
  EXPECT_LT(std::abs(std::abs(pair[0].imag()) - 1), 1e-15);
  Mx cubic(poly({-6, 11, -6, 1}));  // roots 1, 2, 3
  Mx three(poly_roots(cubic.get()));
  // Roots come out with the largest modulus first.
  expect_near(ccoefs_of(three.get()), {3, 2, 1});
  Mx constant(poly({4}));
  EXPECT_EQ(poly_roots(constant.get()), nullptr);
  EXPECT_EQ(poly_companion(constant.get()), nullptr);
}

// The companion matrix of a zero leading coefficient is all NaN: LAPACK's balancing step reports
// it as an invalid argument, which is filed, and the roots are none; the process goes on.
TEST(Poly, ZeroLeadingCoefficientDoesNotEndTheProcess) {
  // The error store is released before, between and after the two halves, so that each lookup
  // concerns the failure just provoked and nothing remains for later tests.
  gerror_release(nullptr);
  Mx p(poly({1, 2, 0}));
  EXPECT_EQ(poly_roots(p.get()), nullptr);
  // A real polynomial goes to the real driver.
  EXPECT_NE(tree_find_path(gerror_abort(), "DGEBAL"), nullptr);
  gerror_release(nullptr);
  Mx cp(cpoly({1, 2, 0}));
  EXPECT_EQ(poly_roots(cp.get()), nullptr);
  EXPECT_NE(tree_find_path(gerror_abort(), "ZGEBAL"), nullptr);
  gerror_release(nullptr);
}

// The roots of a real polynomial come from the real driver; those of the same polynomial held as
// a complex column from the complex one. Both give the same roots.
TEST(Poly, RealPolynomialRootsEqualTheComplexDriversRoots) {
  // The fixed seed makes a failing polynomial reproducible from one run to the next.
  std::mt19937_64 generator(20170815);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  for (int degree = 2; degree <= 12; ++degree) {
    for (int trial = 0; trial < 4; ++trial) {
      Coefs coefs;
      for (int k = 0; k < degree; ++k) coefs.push_back(coefficient(generator));
      // The leading coefficient stays between 0.5 and 1.5, away from the zero that yields no roots
      // at all.
      coefs.push_back(1.0 + coefficient(generator) * 0.5);
      CCoefs ccoefs(coefs.begin(), coefs.end());
      Mx real_poly(poly(coefs)), complex_poly(cpoly(ccoefs));
      Mx real_roots(poly_roots(real_poly.get())), complex_roots(poly_roots(complex_poly.get()));
      ASSERT_NE(real_roots.get(), nullptr);
      ASSERT_NE(complex_roots.get(), nullptr);
      CCoefs a = ccoefs_of(real_roots.get()), b = ccoefs_of(complex_roots.get());
      ASSERT_EQ(a.size(), size_t(degree));
      ASSERT_EQ(b.size(), size_t(degree));
      // Each root of one driver has its own partner among the other's (ties of modulus may come
      // in another order).
      std::vector<bool> used(b.size(), false);
      for (const C &root : a) {
        size_t best = b.size();
        double best_distance = 1e300;
        for (size_t k = 0; k < b.size(); ++k) {
          if (used[k]) continue;
          const double d = std::abs(root - b[k]);
          if (d < best_distance) {
            best_distance = d;
            best = k;
          }
        }
        ASSERT_LT(best, b.size());
        used[best] = true;
        // The tolerance grows with the root's modulus above 1 and stays at 1e-9 below it.
        EXPECT_LT(best_distance, 1e-9 * std::max(1.0, std::abs(root)))
            << "degree " << degree << " root " << root;
        // A root of the polynomial indeed.
        C value = 0.0;
        // Horner's scheme from the highest coefficient down. Testing k before the decrement lets
        // the unsigned index reach 0 without running on past it.
        for (size_t k = coefs.size(); k-- > 0;) value = value * root + coefs[k];
        EXPECT_LT(std::abs(value), 1e-9) << "degree " << degree;
      }
    }
  }
  // s^2 + 3 s + 2: -1 and -2, the larger first.
  Mx quadratic(poly({2, 3, 1}));
  Mx roots(poly_roots(quadratic.get()));
  expect_near(ccoefs_of(roots.get()), {-2, -1}, 1e-14);
}

TEST(Poly, ResiduesExamples) {
  Mx num(poly({1})), den(poly({2, -3, 1}));
  tlmx *roots = nullptr, *direct = nullptr;
  Mx residues(poly_residues(num.get(), den.get(), &roots, &direct));
  Mx owned_roots(roots), owned_direct(direct);
  // 1 / ((x - 1)(x - 2)) = 1/(x - 2) - 1/(x - 1). Residues stand in the order of the roots, so 1
  // belongs to 2 and -1 to 1.
  expect_near(ccoefs_of(residues.get()), {1, -1});
  expect_near(ccoefs_of(roots), {2, 1});
  // The numerator has the lower degree, so there is no polynomial part.
  EXPECT_EQ(direct, nullptr);
  // (x^2 + 1) / ((x - 1)(x + 2)): direct term 1 and residues 2/3 at 1, -5/3 at -2.
  Mx poles(poly({1, -2})), zeros(korvex_test::complex_matrix({{{0, 1}}, {{0, -1}}}));
  Mx r(poly_residues_from_roots(poles.get(), zeros.get(), nullptr, &direct));
  Mx owned_direct2(direct);
  // The poles were passed as 1, -2, but the residues follow descending modulus, so the one at -2
  // comes first: (4 + 1) / (-2 - 1) = -5/3.
  expect_near(ccoefs_of(r.get()), {-5.0 / 3, 2.0 / 3});
  expect_near(ccoefs_of(direct), {1});
  // A single pole: the residue is the constant remainder.
  Mx single(poly({-3, 1})), five(poly({5}));
  Mx one_residue(poly_residues(five.get(), single.get(), nullptr, nullptr));
  EXPECT_EQ(coefs_of(one_residue.get()), (Coefs{5}));
  EXPECT_EQ(poly_residues(nullptr, den.get(), nullptr, nullptr), nullptr);
}

TEST(Poly, RationalSums) {
  Mx a(poly({1})), b(poly({0, 1})), c(poly({2})), d(poly({1, 1}));
  tlmx *num = nullptr, *den = nullptr;
  ASSERT_EQ(rat_add(a.get(), b.get(), c.get(), d.get(), &num, &den), 1);
  Mx owned_num(num), owned_den(den);
  EXPECT_EQ(coefs_of(num), (Coefs{1, 3}));  // 1/x + 2/(x + 1) = (3x + 1) / (x^2 + x)
  EXPECT_EQ(coefs_of(den), (Coefs{0, 1, 1}));
  tlmx *lone_num = nullptr, *lone_den = nullptr;
  // A missing numerator counts as 0 and a missing denominator as 1: 0/x + 2/1 becomes 2x / x. The
  // common factor x is not cancelled.
  ASSERT_EQ(rat_add(nullptr, b.get(), c.get(), nullptr, &lone_num, &lone_den), 1);
  Mx owned_lone_num(lone_num), owned_lone_den(lone_den);
  EXPECT_EQ(coefs_of(lone_num), (Coefs{0, 2}));
  EXPECT_EQ(coefs_of(lone_den), (Coefs{0, 1}));
  // Starts as a non-null pointer so that the check below can show it being cleared. With both
  // numerators missing the sum is zero, and the call answers 0.
  tlmx *none = a.get();
  EXPECT_EQ(rat_add(nullptr, b.get(), nullptr, d.get(), &none, nullptr), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(Poly, SparseForms) {
  Mx tiny(poly({1e-21, 0, 2}));
  Mx sparse(poly_to_sparse(tiny.get(), 1e-20));
  // Each sparse row is a coefficient followed by its power. 1e-21 falls under the cutoff of 1e-20,
  // which leaves 2x^2.
  EXPECT_EQ(real_rows(sparse.get()), (Rows{{2, 2}}));
  EXPECT_EQ(poly_to_sparse(Mx(poly({0, 0})).get(), 0), nullptr);
  Mx table(real_matrix({{2, 3}, {5, 0}}));
  Mx dense(poly_from_sparse(table.get()));
  EXPECT_EQ(coefs_of(dense.get()), (Coefs{5, 0, 0, 2}));
  // The power 1.7 is cut to 1 and so collides with the next row, whose 4 replaces the 1. The row
  // with power -2 is ignored.
  Mx repeated(real_matrix({{1, 1.7}, {4, 1}, {9, -2}}));  // the last row of a power wins
  EXPECT_EQ(coefs_of(Mx(poly_from_sparse(repeated.get())).get()), (Coefs{0, 4}));
  // A power of 1e12 is beyond any int32_t row index, so the dense form is refused.
  Mx huge(real_matrix({{1, 1e12}}));
  EXPECT_EQ(poly_from_sparse(huge.get()), nullptr);
  Mx taps(poly({0.5, 0.25}));
  // The arguments 3 and 2 are the first power and the step: 0.5 goes to power 3 and 0.25 to 3 + 2
  // = 5.
  Mx delays(poly_sparse_from(taps.get(), 3, 2));
  EXPECT_EQ(real_rows(delays.get()), (Rows{{0.5, 3}, {0.25, 5}}));
  Mx x_plus_1(real_matrix({{1, 0}, {1, 1}})), x_minus_1(real_matrix({{-1, 0}, {1, 1}}));
  Mx product(poly_sparse_mul(x_plus_1.get(), x_minus_1.get()));
  // The x terms of (x + 1)(x - 1) cancel, and a cancelled term gets no row in the sparse result.
  EXPECT_EQ(real_rows(product.get()), (Rows{{-1, 0}, {1, 2}}));
  Mx sum(poly_sparse_add(x_plus_1.get(), x_minus_1.get()));
  EXPECT_EQ(real_rows(sum.get()), (Rows{{2, 1}}));
  tlmx *num = nullptr, *den = nullptr;
  ASSERT_EQ(
      rat_add_sparse(x_plus_1.get(), x_minus_1.get(), x_minus_1.get(), x_plus_1.get(), &num, &den),
      1);
  Mx owned_num(num), owned_den(den);
  EXPECT_EQ(real_rows(num), (Rows{{2, 0}, {2, 2}}));  // (x+1)^2 + (x-1)^2
  EXPECT_EQ(real_rows(den), (Rows{{-1, 0}, {1, 2}}));
}

TEST(Poly, SortByModulusKeepsTiesInRowOrder) {
  // Three of these values have modulus 1; 1, -1 and -i must keep that order after 3i and 2.
  Mx values(korvex_test::complex_matrix({{{1, 0}}, {{0, 3}}, {{-1, 0}}, {{2, 0}}, {{0, -1}}}));
  rbmap *sorted = col_sort_by_abs(values.get(), 0);
  ASSERT_NE(sorted, nullptr);
  CCoefs order;
  rbnode *cursor = nullptr;
  for (auto *v = static_cast<cplx *>(rbmap_first(sorted, &cursor)); v;
       v = static_cast<cplx *>(rbmap_next(&cursor)))
    order.push_back({v->re, v->im});
  obj_release(sorted);
  EXPECT_EQ(order, (CCoefs{{0, 3}, {2, 0}, {1, 0}, {-1, 0}, {0, -1}}));
  // The moduli are about 1.41 and 2, so the comparison goes by size and not by the real parts,
  // which would order them the other way.
  cplx small{1, 1}, large{0, 2};
  EXPECT_EQ(cplx_cmp_abs(&large, &small), 1);
  EXPECT_EQ(cplx_cmp_abs(&small, &large), -1);
  EXPECT_EQ(cplx_cmp_abs(&small, &small), 0);
}

}  // namespace
