/*
 * Checks matrix exponentials, logarithms and powers, which take a function through the
 * eigen-decomposition as V f(D) V^-1, and the plain functions applied to diagonal elements.
 * Results are compared with closed forms or with a direct product, by the largest element error.
 * The decomposition is stored on the argument and reused, so a call leaves the elements alone but
 * not the matrix object. Non-square and defective arguments give null, while a singular one may
 * give a result with non-finite elements.
 */
#include "numerics/tlmx_func.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>

#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_lapack.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

// Returns the largest absolute difference of an element. The elements are read as complex numbers,
// so a leftover imaginary part counts as error. A wrong row count is reported but does not stop
// the loops, so expected must be at least as large as the matrix.
double distance(tlmx *a, const Rows &expected) {
  EXPECT_EQ(tlmx_rows(a), int32_t(expected.size()));
  double worst = 0.0;
  for (int32_t r = 0; r < tlmx_rows(a); ++r)
    for (int32_t c = 0; c < tlmx_cols(a); ++c)
      worst = std::max(worst, std::abs(at(a, r, c) - expected[size_t(r)][size_t(c)]));
  return worst;
}

// Reads real parts only, which suits the real arguments compared here.
Rows rows_of(tlmx *m) { return korvex_test::real_rows(m); }

TEST(TlmxFunc, KnownFunctionValues) {
  const double e = std::exp(1.0), ln10 = std::log(10.0);
  struct Case {
    std::string name;
    Rows m;
    std::function<tlmx *(tlmx *)> f;
    Rows expected;
  };
  // For a triangle {{a, b}, {0, d}} with a and d different, the corner of f is b * (f(d) - f(a)) /
  // (d - a). With {{1, 1}, {0, 2}} the exponential gives e^2 - e, and with {{1, 3}, {0, 2}} the
  // square gives 3 * (4 - 1) / 1 = 9. The ln10 variant multiplies the natural logarithm by ln 10,
  // so 10 on the diagonal becomes ln 10 squared.
  const std::vector<Case> cases{
      {"exp of zero", {{0, 0}, {0, 0}}, tlmx_expm, {{1, 0}, {0, 1}}},
      {"exp of diag", {{1, 0}, {0, 2}}, tlmx_expm, {{e, 0}, {0, e * e}}},
      {"exp of symmetric",
       {{0, 1}, {1, 0}},
       tlmx_expm,
       {{std::cosh(1.0), std::sinh(1.0)}, {std::sinh(1.0), std::cosh(1.0)}}},
      // Not normal: the left eigenvectors are no inverse of the right ones, the true inverse is.
      {"exp of upper triangle", {{1, 1}, {0, 2}}, tlmx_expm, {{e, e * e - e}, {0, e * e}}},
      {"log of identity", {{1, 0}, {0, 1}}, tlmx_logm, {{0, 0}, {0, 0}}},
      {"log of upper triangle", {{e, e * e - e}, {0, e * e}}, tlmx_logm, {{1, 1}, {0, 2}}},
      {"log ln10 of diag", {{10, 0}, {0, 1}}, tlmx_logm_ln10, {{ln10 * ln10, 0}, {0, 0}}},
      {"root of diag",
       {{4, 0}, {0, 9}},
       [](tlmx *m) { return tlmx_powm(m, 0.5); },
       {{2, 0}, {0, 3}}},
      {"square of upper triangle",
       {{1, 3}, {0, 2}},
       [](tlmx *m) { return tlmx_powm(m, 2); },
       {{1, 9}, {0, 4}}},
      // A repeated eigenvalue with a full set of eigenvectors is no defect.
      {"exp of identity", {{1, 0}, {0, 1}}, tlmx_expm, {{e, 0}, {0, e}}},
      {"root of a multiple of the identity",
       {{2, 0}, {0, 2}},
       [](tlmx *m) { return tlmx_powm(m, 0.5); },
       {{std::sqrt(2.0), 0}, {0, std::sqrt(2.0)}}},
  };
  for (const Case &c : cases) {
    Mx m(real_matrix(c.m));
    Mx result(c.f(m.get()));
    // The checks below read the result, so a null one has to end the test here.
    ASSERT_NE(result.get(), nullptr) << c.name;
    // Results are complex and dense even though these arguments are real.
    EXPECT_EQ(tlmx_is_complex(result.get()), 1);
    EXPECT_EQ(tlmx_storage(result.get()), kTlmxDense);
    EXPECT_LT(distance(result.get(), c.expected), 1e-12) << c.name;
    EXPECT_EQ(rows_of(m.get()), c.m) << c.name;  // the argument keeps its elements
  }
}

// A real matrix is decomposed by the real driver: its complex conjugate eigenvalues and
// vectors are rebuilt from the split form, and the functions read them.
TEST(TlmxFunc, ExponentialOfTheRotationGeneratorIsTheRotation) {
  // The eigenvalues are i and -i. Their exponentials cos 1 + i sin 1 and cos 1 - i sin 1 combine
  // to real elements, so an error in rebuilding the pair would show up here.
  Mx m(real_matrix({{0, -1}, {1, 0}}));
  Mx rotation(tlmx_expm(m.get()));
  ASSERT_NE(rotation.get(), nullptr);
  const double c = std::cos(1.0), s = std::sin(1.0);
  EXPECT_LT(distance(rotation.get(), {{c, -s}, {s, c}}), 1e-12);
  ASSERT_NE(m.get()->eigen, nullptr);
  // Asking for the decomposition again returns the stored one, the same pointer and not an equal
  // copy.
  EXPECT_EQ(diagonalize_dgeev(m.get(), "V"), m.get()->eigen);
  // The eigenvalues 2i, -2i and 1 mix a conjugate pair, which shares two columns in the split
  // form, with a real eigenvalue that has one column. Unpacking has to keep the two kinds apart.
  Mx three(real_matrix({{0, -2, 0}, {2, 0, 0}, {0, 0, 1}}));
  Mx turned(tlmx_expm(three.get()));
  const double c2 = std::cos(2.0), s2 = std::sin(2.0), e = std::exp(1.0);
  EXPECT_LT(distance(turned.get(), {{c2, -s2, 0}, {s2, c2, 0}, {0, 0, e}}), 1e-12);
}

TEST(TlmxFunc, PowerOfASymmetricMatrixIsTheProduct) {
  Mx m(real_matrix({{2, -1, 0.5}, {-1, 3, 1}, {0.5, 1, 4}}));
  Mx square(tlmx_powm(m.get(), 2));
  // The product does not go through the eigenvectors, so it checks the power by an independent
  // route.
  Mx product(tlmx_mul(m.get(), m.get()));
  EXPECT_LT(distance(square.get(), rows_of(product.get())), 1e-12);
  cplx i{0, 1};
  Mx complex_power(tlmx_powm_c(m.get(), &i));  // positive definite: M^i is defined
  EXPECT_NE(complex_power.get(), nullptr);
  EXPECT_NE(m.get()->eigen, nullptr);  // the decomposition is kept on the argument
}

// A defective matrix has no eigen-decomposition to take the function through: its eigenvector
// matrix is singular up to rounding, and V f(D) V^-1 would drop the nilpotent part (e I for the
// exponential of a Jordan block of 1).
TEST(TlmxFunc, DefectiveMatricesGiveNull) {
  using C = std::complex<double>;
  // Rows are complex so that one table can hold both kinds of matrix.
  struct Case {
    std::string name;
    korvex_test::CRows m;
    std::function<tlmx *(tlmx *)> f;
  };
  const auto root = [](tlmx *m) { return tlmx_powm(m, 0.5); };
  // Each matrix repeats an eigenvalue without a full set of eigenvectors. The repetition alone is
  // not the reason for null: the identity repeats one too and has its exponential.
  const std::vector<Case> cases{
      {"exp of a Jordan block of 1", {{1, 1}, {0, 1}}, tlmx_expm},
      {"log of a Jordan block of 1", {{1, 1}, {0, 1}}, tlmx_logm},
      {"log ln10 of a Jordan block of 1", {{1, 1}, {0, 1}}, tlmx_logm_ln10},
      {"root of a Jordan block of 2", {{2, 1}, {0, 2}}, root},
      {"exp of a nilpotent matrix", {{0, 1}, {0, 0}}, tlmx_expm},
      {"exp of a lower Jordan block", {{3, 0}, {-2, 3}}, tlmx_expm},
      {"exp of a 3 x 3 Jordan block", {{2, 1, 0}, {0, 2, 1}, {0, 0, 2}}, tlmx_expm},
      {"exp of a complex Jordan block", {{C(0, 1), 1}, {0, C(0, 1)}}, tlmx_expm},
      {"complex power of a Jordan block",
       {{2, 1}, {0, 2}},
       [](tlmx *m) {
         cplx p{0.5, 1.0};
         return tlmx_powm_c(m, &p);
       }},
  };
  for (const Case &c : cases) {
    Rows real_parts;
    bool real = true;
    // Collects the real parts and notes whether any imaginary part is nonzero. The block with i on
    // its diagonal is therefore tried as a complex matrix only.
    for (const auto &row : c.m) {
      real_parts.emplace_back();
      for (C z : row) {
        real_parts.back().push_back(z.real());
        real = real && z.imag() == 0.0;
      }
    }
    Mx m(complex_matrix(c.m));
    EXPECT_EQ(c.f(m.get()), nullptr) << c.name;
    // The inverse of the eigenvectors is refused as well, so code that builds a function from
    // these parts meets the same null.
    EXPECT_EQ(tlmx_eigenvectors_inv(m.get()), nullptr) << c.name;
    if (real) {
      // Real matrices are decomposed by a different driver with its own rounding, so the refusal
      // is checked on that route too.
      Mx real_m(real_matrix(real_parts));
      EXPECT_EQ(c.f(real_m.get()), nullptr) << c.name << " (real)";
    }
  }
}

TEST(TlmxFunc, ZeroEigenvalueHasANonFiniteLogarithm) {
  // The eigenvalues are 1 and 0 with independent eigenvectors, so the matrix is singular but not
  // defective. A result comes back, and a caller has to test its elements, not just the pointer.
  Mx m(real_matrix({{1, 0}, {0, 0}}));
  Mx log(tlmx_logm(m.get()));
  ASSERT_NE(log.get(), nullptr);
  EXPECT_FALSE(std::isfinite(at(log.get(), 1, 1).real()));
}

TEST(TlmxFunc, NonSquareAndNullGiveNull) {
  Mx wide(real_matrix({{1, 2, 3}, {4, 5, 6}}));
  cplx p{2, 0};
  EXPECT_EQ(tlmx_expm(wide.get()), nullptr);
  EXPECT_EQ(tlmx_logm(wide.get()), nullptr);
  EXPECT_EQ(tlmx_logm_ln10(wide.get()), nullptr);
  EXPECT_EQ(tlmx_powm(wide.get(), 2), nullptr);
  EXPECT_EQ(tlmx_powm_c(wide.get(), nullptr), nullptr);
  EXPECT_EQ(tlmx_expm(nullptr), nullptr);
  // The exponent is valid here, so the null matrix alone is the cause.
  EXPECT_EQ(tlmx_diag_pow(nullptr, &p), nullptr);
}

TEST(TlmxFunc, DiagonalFunctionsTouchOnlyTheDiagonal) {
  // A 3 x 2 matrix has two diagonal elements. They become exp(0) = 1 and exp(1) = e, while 5, 7
  // and 3 stay as they are; a true matrix exponential would mix them.
  Mx x(complex_matrix({{{0, 0}, {5, 0}}, {{7, 0}, {1, 0}}, {{3, 0}, {0, 0}}}));
  Mx ex(tlmx_diag_exp(x.get()));
  EXPECT_EQ(tlmx_rows(ex.get()), 3);  // no element beyond the matrix is made
  EXPECT_EQ(tlmx_cols(ex.get()), 2);
  EXPECT_EQ(at(ex.get(), 0, 0), std::complex<double>(1, 0));
  EXPECT_NEAR(at(ex.get(), 1, 1).real(), std::exp(1.0), 1e-15);
  EXPECT_EQ(at(ex.get(), 0, 1), std::complex<double>(5, 0));
  EXPECT_EQ(at(ex.get(), 2, 0), std::complex<double>(3, 0));
  Mx d(complex_matrix({{{4, 0}, {0, 0}}, {{0, 0}, {-1, 0}}}));
  cplx half{0.5, 0};
  Mx root(tlmx_diag_pow(d.get(), &half));
  // Negative elements take the principal branch: the square root of -1 is i, and its logarithm
  // below is i times pi, written as acos(-1).
  EXPECT_NEAR(std::abs(at(root.get(), 1, 1) - std::complex<double>(0, 1)), 0, 1e-15);
  Mx log(tlmx_diag_log(d.get()));
  EXPECT_NEAR(at(log.get(), 1, 1).imag(), std::acos(-1.0), 1e-15);
  Mx log10(tlmx_diag_log_ln10(d.get()));
  // The factor ln 10 multiplies: ln 4 * ln 10 is about 3.19, not the decimal logarithm 0.602.
  EXPECT_NEAR(at(log10.get(), 0, 0).real(), std::log(4.0) * std::log(10.0), 1e-14);
}

}  // namespace
