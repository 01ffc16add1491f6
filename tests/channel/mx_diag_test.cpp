/*
 * Checks the helpers for diagonal matrices and the triple product built on them, with small
 * matrices whose results can be worked out by hand. Two local helpers move values between
 * std::complex and the table's own complex type, so expected values can be written as ordinary
 * arithmetic. Wrong shapes must give null, or 0 from the call that works in place.
 */
#include "channel/mx_diag.h"

#include <gtest/gtest.h>

#include <complex>

#include "common/owned.h"
#include "numerics/tlmx.h"

namespace {

using Table = korvex_test::Released<tlmx>;
using Complex = std::complex<double>;

Complex at(tlmx *m, int32_t r, int32_t c) {
  cplx v;
  tlmx_get_c(&v, m, r, c);
  return {v.re, v.im};
}

// Builds a square complex table and hands ownership to the caller.
tlmx *diag(std::initializer_list<Complex> values) {
  auto n = int32_t(values.size());
  tlmx *m = tlmx_new(n, n, 1, nullptr);
  int32_t i = 0;
  for (Complex v : values) {
    cplx element{v.real(), v.imag()};
    tlmx_set_c(m, i, i, &element);
    ++i;
  }
  return m;
}

TEST(MxDiag, SquareRootsAndReciprocals) {
  // The principal roots are expected: -4 gives 2i and 2i gives 1 + i. The reciprocal of 2i is
  // -0.5i.
  Table m(diag({50.0, -4.0, Complex(0, 2)}));
  tlmx_set(m.get(), 0, 1, 7.0);  // off the diagonal: not read
  Table roots(mx_diag_sqrt(m.get()));
  ASSERT_NE(roots.get(), nullptr);
  EXPECT_NEAR(std::abs(at(roots.get(), 0, 0) - std::sqrt(50.0)), 0, 1e-14);
  EXPECT_NEAR(std::abs(at(roots.get(), 1, 1) - Complex(0, 2)), 0, 1e-14);
  EXPECT_NEAR(std::abs(at(roots.get(), 2, 2) - Complex(1, 1)), 0, 1e-14);
  EXPECT_EQ(at(roots.get(), 0, 1), Complex(0, 0));
  Table recips(mx_diag_recip(m.get()));
  EXPECT_NEAR(std::abs(at(recips.get(), 2, 2) - Complex(0, -0.5)), 0, 1e-15);
  Table rect(tlmx_new(2, 3, 0, nullptr));
  EXPECT_EQ(mx_diag_sqrt(rect.get()), nullptr);
  EXPECT_EQ(mx_diag_recip(rect.get()), nullptr);
}

TEST(MxDiag, ValueAndSetDiagonal) {
  Table m(mx_diag_value(3, 50.0));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_FALSE(tlmx_is_complex(m.get()));
  EXPECT_EQ(tlmx_get(m.get(), 2, 2), 50.0);
  EXPECT_EQ(tlmx_get(m.get(), 1, 2), 0.0);
  EXPECT_EQ(mx_diag_value(0, 1.0), nullptr);
  // A table that is not square is accepted here: only the elements with equal row and column
  // change, so (1, 2) keeps its 5.
  Table rect(tlmx_new_fill(2, 3, 5.0));
  EXPECT_EQ(mx_set_diagonal(rect.get(), 0.0), 1);
  EXPECT_EQ(tlmx_get(rect.get(), 1, 1), 0.0);
  EXPECT_EQ(tlmx_get(rect.get(), 1, 2), 5.0);
  EXPECT_EQ(mx_set_diagonal(nullptr, 0.0), 0);
}

// With a0 = 1 + i and a1 = 2i the result is 18. A plain transpose would give -16 + 6i, so the test
// tells the two apart.
TEST(MxDiag, CongruenceDefaultsToTheAdjoint) {
  // A is 2 x 1, so A^H B A is 1 x 1: conj(a0) (b00 a0 + b01 a1) + conj(a1) (b10 a0 + b11 a1).
  Table a(tlmx_new(2, 1, 1, nullptr));
  cplx a0{1, 1}, a1{0, 2};
  tlmx_set_c(a.get(), 0, 0, &a0);
  tlmx_set_c(a.get(), 1, 0, &a1);
  Table b(tlmx_new_fill(2, 2, 1.0));
  tlmx_set(b.get(), 1, 1, 3.0);
  Table product(mx_congruence(a.get(), b.get(), nullptr));
  ASSERT_NE(product.get(), nullptr);
  const Complex x0(1, 1), x1(0, 2);
  const Complex expected = std::conj(x0) * (x0 + x1) + std::conj(x1) * (x0 + 3.0 * x1);
  EXPECT_NEAR(std::abs(at(product.get(), 0, 0) - expected), 0, 1e-14);
  Table c(tlmx_new_fill(1, 2, 1.0));
  // A given third matrix takes the place of the adjoint. Its ones add up the columns of b, 1 + 1 =
  // 2 and 1 + 3 = 4, which are the factors expected below.
  Table with_c(mx_congruence(a.get(), b.get(), c.get()));
  EXPECT_NEAR(std::abs(at(with_c.get(), 0, 0) - (2.0 * x0 + 4.0 * x1)), 0, 1e-14);
  Table wrong(tlmx_new_fill(3, 3, 1.0));
  // The 3 x 3 matrix does not fit the two rows of a.
  EXPECT_EQ(mx_congruence(a.get(), wrong.get(), nullptr), nullptr);
}

}  // namespace
