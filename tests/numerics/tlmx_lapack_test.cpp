/*
 * Exercises the decompositions and solvers mostly by algebra: factors are multiplied back
 * together, inverses are multiplied by their originals, and solutions are compared with an
 * independently computed one, each within a small tolerance. Irregular inputs come from filled(),
 * while small hand-made matrices cover exact values, singular, defective and non-finite input.
 * Several routines work in place or keep their result on the matrix, so the tests take copies or
 * rebuild the input before a call whose operands they need again. The order of calls inside a test
 * therefore matters: a kept decomposition answers later calls until an element write drops it.
 * Refusals show as null or 0, and argument errors are also read back from the gerror tree, which
 * is released around the test that reads it.
 */
#include "numerics/tlmx_lapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "foundation/gerror.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;
using C = std::complex<double>;

// A matrix of the shape whose elements are fixed irregular numbers (full rank for every shape).
tlmx *filled(int32_t rows, int32_t cols, bool complex_flag) {
  // The result depends on the indices and the flag alone, so two calls with the same arguments
  // give equal matrices; later tests use that to compare two drivers on the same input. The 2
  // added on the diagonal keeps the columns apart: element (0,0) is sin(1) + 2, about 2.84, while
  // its neighbours stay within -1 and 1.
  tlmx *m = tlmx_new(rows, cols, complex_flag, nullptr);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      cplx value{std::sin(1.0 + 7.0 * r + 3.0 * c) + (r == c ? 2.0 : 0.0),
                 complex_flag ? std::cos(2.0 + 5.0 * r - c) : 0.0};
      tlmx_set_c(m, r, c, &value);
    }
  }
  return m;
}

// Largest element-wise distance between two matrices of the same shape.
double distance(tlmx *a, tlmx *b) {
  // A shape mismatch is recorded as a failure without leaving the function, since the fatal ASSERT
  // macros cannot be used in a function that returns a value. The loops then run over the shape of
  // a.
  EXPECT_EQ(tlmx_rows(a), tlmx_rows(b));
  EXPECT_EQ(tlmx_cols(a), tlmx_cols(b));
  double worst = 0.0;
  for (int32_t r = 0; r < tlmx_rows(a); ++r)
    for (int32_t c = 0; c < tlmx_cols(a); ++c)
      worst = std::max(worst, std::abs(at(a, r, c) - at(b, r, c)));
  return worst;
}

Mx product(tlmx *a, tlmx *b) { return Mx(tlmx_mul(a, b)); }

// A column of n ones.
korvex_test::CRows ones_column(int32_t n) { return korvex_test::CRows(size_t(n), {C(1, 0)}); }

// The first text filed under gerror/ABORT/source, or "".
std::string first_abort_text(const char *source) {
  // The texts are looked for under the node after the head of the source's list, so the head
  // itself is skipped.
  tnode *second = tree_next_sibling(tree_head(tree_find_path(gerror_abort(), source)));
  tnode *cursor = nullptr;
  const char *text = tree_first_string(second, &cursor);
  // A null text becomes an empty string, so a comparison with an expected message fails normally
  // instead of building a std::string from null.
  return text ? text : "";
}

TEST(TlmxLapack, NullArgumentsAreAnswered) {
  Mx m(filled(2, 2, false));
  // Three kinds of answer are checked: null where a pointer is returned, 0 where a status is
  // returned, and -1 for the condition number, which no real one can equal because it is at least
  // 1.
  EXPECT_EQ(tlmx_svd(nullptr), nullptr);
  EXPECT_EQ(tlmx_svd_c(m.get()), nullptr);  // real
  EXPECT_EQ(tlmx_cond(nullptr), -1.0);
  EXPECT_EQ(tlmx_pinv(nullptr), nullptr);
  EXPECT_EQ(diagonalize_zgeev(nullptr, 0), nullptr);
  EXPECT_EQ(tlmx_eigenvectors_inv(nullptr), nullptr);
  EXPECT_EQ(tlmx_gels(m.get(), nullptr, nullptr), 0);
  EXPECT_EQ(tlmx_lstsq(nullptr, m.get(), nullptr, 0), nullptr);
  EXPECT_EQ(_tlmx_lufac(nullptr), 0);
  EXPECT_EQ(tlmx_solve(nullptr, m.get()), 0);
  EXPECT_EQ(tlmx_invert(nullptr), 0);
  EXPECT_EQ(tlmx_sp_solve_vec(m.get(), nullptr), 0);
  EXPECT_EQ(tlmx_pad_rows_to(nullptr, 3), 0);
}

// Every shape, 1 x k and k x 1 among them, real and complex: U S VT gives the matrix back, with
// U rows x cols (zero beyond the left singular vectors), S cols x cols descending, VT cols x cols.
TEST(TlmxLapack, SvdReconstructsEveryShape) {
  struct Shape {
    int32_t rows, cols;
  };
  // Five longer shapes plus the 64 combinations of 1 to 8 rows and columns make 69 shapes, each
  // run once real and once complex.
  std::vector<Shape> shapes{{1, 40}, {40, 1}, {18, 10}, {10, 18}, {30, 12}};
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) shapes.push_back({r, c});
  for (bool complex_flag : {false, true}) {
    for (Shape shape : shapes) {
      SCOPED_TRACE(std::to_string(shape.rows) + "x" + std::to_string(shape.cols) +
                   (complex_flag ? " complex" : " real"));
      Mx m(filled(shape.rows, shape.cols, complex_flag));
      // The struct keyword is required: a function has the same name as the type and hides it in
      // plain use.
      struct tlmx_svd *svd = tlmx_svd(m.get());
      ASSERT_NE(svd, nullptr);
      EXPECT_EQ(tlmx_svd(m.get()), svd);  // kept
      // These accessors take the matrix rather than the record, and read the decomposition that
      // the call above left on it.
      tlmx *u = tlmx_svd_u(m.get()), *s = tlmx_svd_s(m.get()), *vt = tlmx_svd_vt(m.get());
      EXPECT_EQ(tlmx_rows(u), shape.rows);
      EXPECT_EQ(tlmx_cols(u), shape.cols);
      EXPECT_EQ(tlmx_rows(s), shape.cols);
      EXPECT_EQ(tlmx_rows(vt), shape.cols);
      EXPECT_EQ(tlmx_is_complex(u), complex_flag);
      EXPECT_EQ(tlmx_is_complex(s), 0);
      EXPECT_EQ(tlmx_is_complex(vt), complex_flag);
      // The padded shapes multiply without trimming. For 1x40, U is 1x40 and both S and VT are
      // 40x40, so the product is 1x40 again; the zero columns of U cancel the surplus rows.
      Mx us = product(u, s);
      Mx usvt = product(us.get(), vt);
      EXPECT_LT(distance(usvt.get(), m.get()), 1e-12);
      // At most min(rows, cols) singular values can be non-zero, so the descending order is
      // checked over that range. With one row or one column there is no pair to compare.
      for (int32_t i = 1; i < std::min(shape.rows, shape.cols); ++i)
        EXPECT_GE(tlmx_get(s, i - 1, i - 1), tlmx_get(s, i, i));
      // Runs for wide shapes alone: for 10x18 it visits columns 10 to 17 of U, which must be
      // exactly zero and not merely small.
      for (int32_t c = shape.rows; c < shape.cols; ++c)
        for (int32_t r = 0; r < shape.rows; ++r) EXPECT_EQ(at(u, r, c), C(0, 0));
    }
  }
}

TEST(TlmxLapack, SvdOfTheKnownExamples) {
  Mx tall(real_matrix({{3, 0}, {0, 4}, {0, 0}}));
  // The columns are orthogonal with lengths 3 and 4, so those are the singular values. They must
  // come out as 4, 3 although the matrix holds them in the other order, and the condition number
  // is their ratio, 4/3.
  EXPECT_NEAR(tlmx_get(tlmx_svd_s(tall.get()), 0, 0), 4, 1e-14);
  EXPECT_NEAR(tlmx_get(tlmx_svd_s(tall.get()), 1, 1), 3, 1e-14);
  EXPECT_NEAR(tlmx_cond(tall.get()), 4.0 / 3.0, 1e-14);
  EXPECT_EQ(tlmx_svd_u(tall.get())->unitary, 1);
  EXPECT_EQ(tlmx_svd_s(tall.get())->diagonal, 1);
  Mx wide(real_matrix({{1, 2, 3}, {4, 5, 6}}));
  tlmx *s = tlmx_svd_s(wide.get());
  // Two rows give at most two non-zero singular values, but S has one per column, so the third is
  // padding and exactly 0. The condition number takes this zero as the smallest value and is
  // infinite.
  EXPECT_EQ(tlmx_rows(s), 3);
  EXPECT_EQ(tlmx_get(s, 2, 2), 0.0);
  EXPECT_TRUE(std::isinf(tlmx_cond(wide.get())));
}

TEST(TlmxLapack, ElementWritesDropTheSvd) {
  Mx m(real_matrix({{1, 0}, {0, 2}}));
  // This first read makes the matrix keep a decomposition, without which the checks below would
  // prove nothing. The largest value is 2; after 5 is written at (0,0) it must be 5, while a stale
  // record would still say 2.
  EXPECT_NEAR(tlmx_get(tlmx_svd_s(m.get()), 0, 0), 2, 1e-15);
  tlmx_set(m.get(), 0, 0, 5);
  EXPECT_EQ(m.get()->svd, nullptr);
  EXPECT_NEAR(tlmx_get(tlmx_svd_s(m.get()), 0, 0), 5, 1e-15);
  tlmx_clear(m.get());
  EXPECT_EQ(m.get()->svd, nullptr);
}

TEST(TlmxLapack, PseudoInverseOfFullRankAndSingularMatrices) {
  // Full column rank: (A^T A)^-1 A^T, worked out by hand.
  Mx a(real_matrix({{1, 0}, {0, 1}, {1, 1}}));
  Mx p(tlmx_pinv(a.get()));
  // A^T A is {{2, 1}, {1, 2}} with determinant 3, so its inverse is {{2, -1}, {-1, 2}} / 3.
  // Multiplied by A^T = {{1, 0, 1}, {0, 1, 1}} it gives these rows.
  Mx expected(real_matrix({{2.0 / 3, -1.0 / 3, 1.0 / 3}, {-1.0 / 3, 2.0 / 3, 1.0 / 3}}));
  EXPECT_LT(distance(p.get(), expected.get()), 1e-14);
  // Rank one: A^T / |A|^2, not the inverse of a rounding residue.
  Mx singular(real_matrix({{1, 2}, {2, 4}}));
  Mx ps(tlmx_pinv(singular.get()));
  // The squared elements sum to 1 + 4 + 4 + 16 = 25. The second singular value is zero apart from
  // rounding and has to be treated as zero, because its reciprocal would swamp the result.
  Mx rank_one(real_matrix({{1.0 / 25, 2.0 / 25}, {2.0 / 25, 4.0 / 25}}));
  EXPECT_LT(distance(ps.get(), rank_one.get()), 1e-14);
}

TEST(TlmxLapack, PseudoInverseOfANonFiniteMatrixIsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    korvex_test::CRows m;
  };
  // In the last case each element is finite, yet the largest singular value would be 2e308, beyond
  // the double maximum of about 1.8e308. A check of the elements alone would not catch it.
  const Case cases[] = {
      {"NaN element", {{1, 0}, {0, nan}}},
      {"infinite element", {{inf, 2}, {3, 4}}},
      {"minus infinity in a tall matrix", {{1, 2}, {3, -inf}, {5, 6}}},
      {"NaN imaginary part", {{1, C(2, nan)}, {3, 4}}},
      {"overflowing singular value", {{1e308, 1e308}, {1e308, 1e308}}},
  };
  for (const Case &c : cases) {
    Mx m(complex_matrix(c.m));
    EXPECT_EQ(tlmx_pinv(m.get()), nullptr) << c.name;
    // The right-hand side has as many rows as the matrix, so a mismatched shape cannot be the
    // cause of the refusals below.
    Mx b(complex_matrix(ones_column(tlmx_rows(m.get()))));
    EXPECT_EQ(tlmx_pinv_solve(m.get(), b.get()), 0) << c.name;
    EXPECT_EQ(tlmx_lstsq_ex(m.get(), b.get(), nullptr, 0, 0.0, 1), nullptr) << c.name;
  }
  // The cases above are all complex and use the default storage; these two cover a real matrix and
  // a sparse one.
  Mx real_nan(real_matrix({{1, 2}, {nan, 4}}));
  EXPECT_EQ(tlmx_pinv(real_nan.get()), nullptr);
  Mx sparse_inf(real_matrix({{1, 0}, {0, inf}}, kTlmxSparse));
  EXPECT_EQ(tlmx_pinv(sparse_inf.get()), nullptr);
}

TEST(TlmxLapack, EigenvectorsOfADefectiveMatrixHaveNoInverse) {
  // Each matrix repeats one eigenvalue but has a single eigenvector direction. For {{1, 1}, {0,
  // 1}} the value 1 occurs twice and its eigenvectors are all multiples of (1, 0), so the vector
  // matrix has parallel columns and is singular. The decomposition itself must still succeed.
  for (const Rows &rows : {Rows{{1, 1}, {0, 1}}, Rows{{2, 1}, {0, 2}}, Rows{{0, 0}, {1, 0}},
                           Rows{{5, 1, 0}, {0, 5, 1}, {0, 0, 5}}}) {
    Mx m(real_matrix(rows));
    ASSERT_NE(diagonalize_zgeev(m.get(), 0), nullptr);
    EXPECT_NE(tlmx_eigenvalues(m.get()), nullptr);
    EXPECT_NE(tlmx_eigenvectors(m.get()), nullptr);
    EXPECT_EQ(tlmx_eigenvectors_inv(m.get()), nullptr) << rows.size() << " " << rows[0][0];
    EXPECT_EQ(real_rows(m.get()), rows);  // the argument keeps its elements
  }
}

TEST(TlmxLapack, EigenDecompositionAndTheTrueInverseOfItsVectors) {
  Mx wide(filled(2, 3, false));
  EXPECT_EQ(diagonalize_zgeev(wide.get(), 0), nullptr);
  // The eigenvalues are distinct within each matrix (1 and 3; 1 and 2; 1, 2 and 3 for the
  // companion matrix of x^3 - 6x^2 + 11x - 6), so the vectors are independent. The last two are
  // not symmetric, so a conjugate transpose of V could not pass for its inverse.
  for (const Rows &rows :
       {Rows{{2, 1}, {1, 2}}, Rows{{1, 1}, {0, 2}}, Rows{{0, 1, 0}, {0, 0, 1}, {6, -11, 6}}}) {
    Mx m(real_matrix(rows));
    tlmx_eigen *eigen = diagonalize_zgeev(m.get(), 0);
    ASSERT_NE(eigen, nullptr);
    // A repeated call has to return the same record, not a new decomposition.
    EXPECT_EQ(diagonalize_zgeev(m.get(), 0), eigen);
    tlmx *v = tlmx_eigenvectors(m.get()), *d = tlmx_eigenvalues(m.get());
    tlmx *w = tlmx_eigenvectors_inv(m.get());
    ASSERT_NE(w, nullptr);
    Mx identity(tlmx_identity(tlmx_rows(m.get())));
    Mx vw = product(v, w);
    EXPECT_LT(distance(vw.get(), identity.get()), 1e-12);
    Mx vd = product(v, d);
    Mx vdw = product(vd.get(), w);
    EXPECT_LT(distance(vdw.get(), m.get()), 1e-12);
    // The write comes after the checks on v, d and w because it drops the record they were taken
    // from.
    tlmx_set(m.get(), 0, 0, 0.5);
    EXPECT_EQ(m.get()->eigen, nullptr);
  }
  Mx symmetric(real_matrix({{2, 1}, {1, 2}}));
  tlmx *d = tlmx_eigenvalues(symmetric.get());
  // The eigenvalues are 1 and 3. Difference 2 and sum 4 identify them without depending on the
  // order in which the driver lists them.
  EXPECT_NEAR(std::abs(at(d, 0, 0) - at(d, 1, 1)), 2, 1e-14);
  EXPECT_NEAR(std::abs(at(d, 0, 0) + at(d, 1, 1)), 4, 1e-14);
}

// The real driver: eigenvalues on the diagonal, V from the right vectors and W from the left ones,
// conjugate pairs rebuilt from the split form, V D W = M.
TEST(TlmxLapackReal, RealDecompositionRebuildsConjugatePairs) {
  struct Case {
    const char *name;
    Rows m;
    std::vector<C> values;  // in the driver's order
  };
  // The expected values follow the real driver: a conjugate pair takes neighbouring places with
  // the positive imaginary part first, and real values are not sorted, as 3, -2, 5 shows. The
  // block {{1, -2}, {2, 1}} yields 1 + 2i and 1 - 2i.
  const Case cases[] = {
      {"rotation", {{0, -1}, {1, 0}}, {C(0, 1), C(0, -1)}},
      {"diagonal", {{3, 0, 0}, {0, -2, 0}, {0, 0, 5}}, {3, -2, 5}},
      {"pair and a real value", {{1, -2, 0}, {2, 1, 0}, {0, 0, 4}}, {C(1, 2), C(1, -2), 4}},
      {"not normal", {{1, 1}, {0, 2}}, {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mx m(real_matrix(c.m));
    tlmx_eigen *eigen = diagonalize_dgeev(m.get(), "V");
    ASSERT_NE(eigen, nullptr);
    EXPECT_EQ(diagonalize_dgeev(m.get(), "V"), eigen);  // kept, not decomposed again
    // The complex entry point finds the record the real driver left on the matrix and returns it
    // as it is.
    EXPECT_EQ(diagonalize_zgeev(m.get(), 0), eigen);
    const int32_t n = tlmx_rows(m.get());
    tlmx *d = eigen->values, *v = eigen->vectors, *w = eigen->inv_vectors;
    ASSERT_NE(d, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(eigen->spare, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_LT(std::abs(at(d, i, i) - c.values[size_t(i)]), 1e-14) << i;
      for (int32_t k = 0; k < n; ++k)
        if (k != i) {
          EXPECT_EQ(at(d, i, k), C(0, 0));
        }
    }
    for (int32_t col = 0; col < n; ++col) {
      double norm = 0.0;
      // std::norm is the squared modulus, so a sum of 1 means a column of unit length with no
      // square root taken.
      for (int32_t r = 0; r < n; ++r) norm += std::norm(at(v, r, col));
      EXPECT_NEAR(norm, 1.0, 1e-14) << col;
    }
    Mx identity(tlmx_identity(n));
    // The left vectors need scaling before they form an inverse. For {{1, 1}, {0, 2}} the unit
    // left vector for 1 is (1, -1)/sqrt(2), whose product with the right vector (1, 0) is
    // 1/sqrt(2) up to sign; W V is the identity only once that row is scaled by sqrt(2).
    Mx wv = product(w, v);
    EXPECT_LT(distance(wv.get(), identity.get()), 1e-13);
    Mx vd = product(v, d);
    Mx vdw = product(vd.get(), w);
    EXPECT_LT(distance(vdw.get(), m.get()), 1e-13);
    // LAPACK's driver overwrites the array it is given, so this shows that the caller's elements
    // survive.
    EXPECT_EQ(real_rows(m.get()), c.m);
  }
  // The rotation's vectors are conjugates of each other, its left ones too.
  Mx rotation(real_matrix({{0, -1}, {1, 0}}));
  tlmx_eigen *eigen = diagonalize_dgeev(rotation.get(), nullptr);
  ASSERT_NE(eigen, nullptr);
  ASSERT_NE(eigen->vectors, nullptr);  // vectors are made whatever the request
  // Vectors are columns in V but rows in W, hence the swapped indices. The comparison is exact:
  // both members of a pair must hold the same numbers, with the imaginary sign flipped.
  for (int32_t r = 0; r < 2; ++r) {
    EXPECT_EQ(at(eigen->vectors, r, 1), std::conj(at(eigen->vectors, r, 0)));
    EXPECT_EQ(at(eigen->inv_vectors, 1, r), std::conj(at(eigen->inv_vectors, 0, r)));
  }
  // A diagonal matrix has unit vectors up to sign.
  Mx diagonal(real_matrix({{3, 0}, {0, -2}}));
  // Nothing has decomposed this matrix yet, so asking for its vectors must trigger the work by
  // itself.
  tlmx *vectors = tlmx_eigenvectors(diagonal.get());
  (void)tlmx_eigenvalues(diagonal.get());
  ASSERT_NE(vectors, nullptr);
  EXPECT_EQ(std::abs(at(vectors, 0, 0)), 1.0);
  EXPECT_EQ(std::abs(at(vectors, 1, 1)), 1.0);
  EXPECT_EQ(at(vectors, 1, 0), C(0, 0));
}

TEST(TlmxLapackReal, OnlyRealSquareMatricesReachTheRealDriver) {
  EXPECT_EQ(diagonalize_dgeev(nullptr, "V"), nullptr);
  Mx wide(filled(2, 3, false));
  EXPECT_EQ(diagonalize_dgeev(wide.get(), "V"), nullptr);
  EXPECT_EQ(diagonalize_zgeev(wide.get(), 1), nullptr);
  Mx complex_square(filled(3, 3, true));
  EXPECT_EQ(diagonalize_dgeev(complex_square.get(), "V"), nullptr);
  // The flag on a complex matrix runs the complex driver, whose inverse slot waits for its first
  // use.
  tlmx_eigen *complex_eigen = diagonalize_zgeev(complex_square.get(), 1);
  ASSERT_NE(complex_eigen, nullptr);
  EXPECT_EQ(complex_eigen->inv_vectors, nullptr);
  // A real matrix reaches the real driver only through the flag: without it the record is the
  // complex driver's (no inverse slot yet), and the flag then finds that record.
  Mx real_square(filled(3, 3, false));
  tlmx_eigen *by_complex = diagonalize_zgeev(real_square.get(), 0);
  ASSERT_NE(by_complex, nullptr);
  EXPECT_EQ(by_complex->inv_vectors, nullptr);
  // The flag chooses a driver for a matrix without a record; it does not replace a record that
  // exists.
  EXPECT_EQ(diagonalize_zgeev(real_square.get(), 1), by_complex);
  Mx other(filled(3, 3, false));
  ASSERT_NE(tlmx_eigenvalues(other.get()), nullptr);
  EXPECT_NE(other.get()->eigen->inv_vectors, nullptr);  // the real driver fills it at once
  // Both drivers give the same eigenvalues, up to order.
  for (int32_t i = 0; i < 3; ++i) {
    // Each value is matched with its nearest counterpart because the drivers may order them
    // differently. The starting distance of 1e300 makes the check fail if no comparison succeeds,
    // for instance when the values are NaN.
    const C value = at(other.get()->eigen->values, i, i);
    double nearest = 1e300;
    for (int32_t k = 0; k < 3; ++k)
      nearest = std::min(nearest, std::abs(value - at(by_complex->values, k, k)));
    EXPECT_LT(nearest, 1e-12) << i;
  }
}

TEST(TlmxLapackReal, DefectiveAndNotANumberMatrices) {
  // A defective matrix keeps its values and vectors but has no inverse slot, as with the complex
  // driver.
  for (const Rows &rows : {Rows{{1, 1}, {0, 1}}, Rows{{5, 1, 0}, {0, 5, 1}, {0, 0, 5}}}) {
    Mx m(real_matrix(rows));
    tlmx_eigen *eigen = diagonalize_dgeev(m.get(), "V");
    ASSERT_NE(eigen, nullptr);
    EXPECT_NE(eigen->vectors, nullptr);
    EXPECT_EQ(eigen->inv_vectors, nullptr);
    EXPECT_EQ(tlmx_eigenvectors_inv(m.get()), nullptr);
  }
  // Elements that are not numbers: whatever the driver answers, the split pairs are never read
  // beyond the last column.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the 1x1 case the sole column is also the last, so treating it as the first half of a
  // conjugate pair would read column 1, which does not exist.
  for (const Rows &rows : {Rows{{nan}}, Rows{{nan, 1, 0}, {0, 2, 1}, {1, 0, nan}}}) {
    Mx m(real_matrix(rows));
    tlmx_eigen *eigen = diagonalize_dgeev(m.get(), "V");
    // Null and a record are both accepted, but a record must be the one kept on the matrix.
    if (eigen) {
      EXPECT_EQ(eigen, m.get()->eigen);
    }
  }
  gerror_release(nullptr);
}

// X from the normal equations: (A^H A)^-1 A^H B for a tall A, A^H (A A^H)^-1 B (the least-norm
// solution) for a wide one.
Mx normal_equations(tlmx *a, tlmx *b) {
  // For complex operands this has to be the conjugate transpose, as the formulas above use A^H.
  Mx ah(tlmx_transpose(a));
  bool tall = tlmx_rows(a) >= tlmx_cols(a);
  // The Gram matrix takes the smaller dimension, which makes it invertible at full rank: 3x3 for
  // both 6x3 and 3x7. The other order would give a singular 6x6 or 7x7 matrix. A square A counts
  // as tall.
  Mx gram = tall ? product(ah.get(), a) : product(a, ah.get());
  tlmx_invert(gram.get());
  if (tall) {
    Mx left = product(gram.get(), ah.get());
    return product(left.get(), b);
  }
  Mx right = product(ah.get(), gram.get());
  return product(right.get(), b);
}

TEST(TlmxLapack, LeastSquaresOfTallAndWideSystems) {
  struct Case {
    int32_t rows, cols, rhs;
    bool complex_flag;
  };
  for (Case c : {Case{5, 2, 1, false}, Case{6, 3, 2, true}, Case{2, 4, 2, false},
                 Case{3, 7, 1, true}, Case{4, 4, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    Mx a(filled(c.rows, c.cols, c.complex_flag));
    Mx b(filled(c.rows, c.rhs, c.complex_flag));
    // These copies let the end of the loop show that neither solving route changed its operands,
    // unlike tlmx_gels, which works in place.
    Mx a_before(tlmx_copy(a.get())), b_before(tlmx_copy(b.get()));
    Mx expected = normal_equations(a.get(), b.get());
    // Both routes must agree with the normal equations. The tolerance is wider than elsewhere
    // because forming the Gram matrix squares the condition number of A.
    for (int use_pinv : {0, 1}) {
      Mx x(tlmx_lstsq_ex(a.get(), b.get(), nullptr, 0, 0.0, use_pinv));
      ASSERT_NE(x.get(), nullptr);
      // The solution has one row per unknown and one column per right-hand side: a 5x2 system with
      // one right-hand side gives 2x1.
      EXPECT_EQ(tlmx_rows(x.get()), c.cols);
      EXPECT_EQ(tlmx_cols(x.get()), c.rhs);
      EXPECT_LT(distance(x.get(), expected.get()), 1e-11) << "pinv " << use_pinv;
    }
    EXPECT_EQ(distance(a.get(), a_before.get()), 0.0);
    EXPECT_EQ(distance(b.get(), b_before.get()), 0.0);
  }
}

TEST(TlmxLapack, GelsOfAWideSystemGivesBTheWholeSolution) {
  Mx a(real_matrix({{1, 0, 0}, {0, 1, 0}}));
  Mx b(real_matrix({{2}, {3}}));
  // B enters with two rows and must leave with three, one per unknown. The third unknown is free,
  // and the least-norm solution sets it to 0.
  ASSERT_EQ(tlmx_gels(a.get(), b.get(), nullptr), 1);
  EXPECT_EQ(tlmx_storage(b.get()), kTlmxDense);
  EXPECT_EQ(real_rows(b.get()), (Rows{{2}, {3}, {0}}));
  // Fresh operands are built because the solve above overwrote its own.
  Mx pa(real_matrix({{1, 0, 0}, {0, 1, 0}}));
  Mx pb(real_matrix({{2}, {3}}));
  ASSERT_EQ(tlmx_pinv_solve(pa.get(), pb.get()), 1);
  EXPECT_LT(distance(pb.get(), b.get()), 1e-15);
}

TEST(TlmxLapack, GelsRefusesMismatchedOperandsUntouched) {
  // Map storage makes an early conversion visible: had the operands been prepared for the solver
  // before the check, the storage kind would no longer be the map one.
  Mx a(real_matrix({{1, 2}, {3, 4}, {5, 6}}, kTlmxMap));
  Mx short_b(real_matrix({{1}, {2}}, kTlmxMap));
  Mx complex_b(complex_matrix({{{1, 1}}, {{2, 0}}, {{3, 0}}}));
  EXPECT_EQ(tlmx_gels(a.get(), short_b.get(), nullptr), 0);
  EXPECT_EQ(tlmx_gels(a.get(), complex_b.get(), nullptr), 0);
  EXPECT_EQ(tlmx_storage(a.get()), kTlmxMap);
  EXPECT_EQ(real_rows(a.get()), (Rows{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(real_rows(short_b.get()), (Rows{{1}, {2}}));
}

TEST(TlmxLapack, ResidualIsTheRelativeDeviationFromTheFirstRowOn) {
  // X = 1 exactly, so A X = (1, 1.5, 2) against B = (1.75, 1, 2): rows 1 and 2 deviate by 0.5
  // and 0 against magnitudes 1 and 2.
  Mx a(real_matrix({{1}, {1.5}, {2}}));
  Mx b(real_matrix({{1.75}, {1}, {2}}));
  struct Case {
    double weight_exp, expected;
  };
  // The call starts at row 1, so the 0.75 deviation of row 0 stays out. Exponent 0 weighs the rows
  // alike: (0.5 + 0) / (1 + 2). Exponent 1 weighs each by its magnitude: (0.5 * 1 + 0 * 2) / (1 *
  // 1 + 2 * 2) = 0.5 / 5.
  for (Case c : {Case{0, 0.5 / 3}, Case{1, 0.5 / 5}}) {
    tlmx *res = nullptr;
    Mx x(tlmx_lstsq_ex(a.get(), b.get(), &res, 1, c.weight_exp, 0));
    Mx owned_res(res);
    ASSERT_NE(res, nullptr);
    EXPECT_NEAR(tlmx_get(x.get(), 0, 0), 1, 1e-15);
    EXPECT_EQ(tlmx_rows(res), 1);
    EXPECT_NEAR(tlmx_get(res, 0, 0), c.expected, 1e-15);
  }
  Mx exact(real_matrix({{1, 0}, {0, 1}}));
  Mx rhs(real_matrix({{3}, {4}}));
  tlmx *res = nullptr;
  Mx x(tlmx_lstsq(exact.get(), rhs.get(), &res, 0));
  Mx owned_res(res);
  EXPECT_EQ(tlmx_get(res, 0, 0), 0.0);
}

TEST(TlmxLapack, LuFactorsInvertAndSolve) {
  const Rows rows{{4, 3, 0}, {3, 4, -1}, {0, -1, 4}};
  Mx a(real_matrix(rows));
  ASSERT_EQ(_tlmx_lufac(a.get()), 1);
  int32_t *pivots = a.get()->pivots;
  EXPECT_EQ(a.get()->npivots, 4);
  EXPECT_EQ(_tlmx_lufac(a.get()), 1);  // factored once
  // An unchanged pivot array shows that the second call found the matrix factored and left it
  // alone. Factoring the factors again would corrupt them.
  EXPECT_EQ(a.get()->pivots, pivots);
  // A x = b and A^T x = b by the LU solve.
  Mx b(real_matrix({{7}, {6}, {3}}));
  ASSERT_EQ(tlmx_lusolve(a.get(), b.get()), 1);
  // Once factored, a no longer holds the original elements, so the check needs a matrix built anew
  // from the same rows. The solve has likewise replaced b by the solution.
  Mx original(real_matrix(rows));
  Mx check = product(original.get(), b.get());
  EXPECT_LT(distance(check.get(), Mx(real_matrix({{7}, {6}, {3}})).get()), 1e-14);
  // The system to solve is chosen by this field on the matrix, not by an argument; the same
  // factors serve both.
  a.get()->trans = 'T';
  Mx bt(real_matrix({{1}, {2}, {3}}));
  ASSERT_EQ(tlmx_lusolve(a.get(), bt.get()), 1);
  Mx original_t(tlmx_transpose(original.get()));
  Mx check_t = product(original_t.get(), bt.get());
  EXPECT_LT(distance(check_t.get(), Mx(real_matrix({{1}, {2}, {3}})).get()), 1e-14);
  // The inverse, and the general solve of a complex system.
  ASSERT_EQ(tlmx_inverse(a.get()), 1);
  // The elements are now the inverse and no longer LU factors, so the mark and the pivots must go,
  // or a later solve would misread them.
  EXPECT_EQ(tlmx_is_factored(a.get()), 0);
  EXPECT_EQ(a.get()->pivots, nullptr);
  Mx identity(tlmx_identity(3));
  Mx one = product(original.get(), a.get());
  EXPECT_LT(distance(one.get(), identity.get()), 1e-14);
  Mx ca(complex_matrix({{{1, 1}, {2, 0}}, {{0, -1}, {1, 0}}}));
  Mx cb(complex_matrix({{{1, 0}}, {{0, 1}}}));
  // The solution replaces cb, so the product check needs the right-hand side as it was.
  Mx ca_copy(tlmx_copy(ca.get())), cb_copy(tlmx_copy(cb.get()));
  ASSERT_EQ(tlmx_solve(ca.get(), cb.get()), 1);
  EXPECT_EQ(tlmx_is_factored(ca.get()), 0);
  Mx c_check = product(ca_copy.get(), cb.get());
  EXPECT_LT(distance(c_check.get(), cb_copy.get()), 1e-15);
}

TEST(TlmxLapack, SingularAndMismatchedSystemsFail) {
  // The second row is twice the first. With 2 as pivot, elimination leaves 2 - 0.5 * 4 = 0, an
  // exact zero pivot.
  Mx singular(real_matrix({{1, 2}, {2, 4}}));
  EXPECT_EQ(_tlmx_lufac(singular.get()), 0);
  EXPECT_EQ(tlmx_is_factored(singular.get()), 0);
  // Each routine gets its own matrix, so its answer cannot depend on what a failed factoring left
  // behind.
  Mx again(real_matrix({{1, 2}, {2, 4}}));
  EXPECT_EQ(tlmx_inverse(again.get()), 0);
  Mx solved(real_matrix({{1, 2}, {2, 4}}));
  Mx b(real_matrix({{1}, {1}}));
  EXPECT_EQ(tlmx_solve(solved.get(), b.get()), 0);
  EXPECT_EQ(tlmx_inverse(Mx(filled(2, 3, false)).get()), 0);
  // A complex system with a real right-hand side (or the other way round) is refused rather than
  // read as the other kind.
  Mx ca(complex_matrix({{{1, 1}, {2, 0}}, {{0, -1}, {1, 0}}}));
  Mx rb(real_matrix({{1}, {2}}));
  EXPECT_EQ(tlmx_solve(ca.get(), rb.get()), 0);
  EXPECT_EQ(tlmx_lusolve(ca.get(), rb.get()), 0);
  // This matrix has determinant -2, so the refusal can come only from the mixed kinds.
  Mx ra(real_matrix({{1, 2}, {3, 4}}));
  Mx cb(complex_matrix({{{1, 1}}, {{2, 0}}}));
  EXPECT_EQ(tlmx_solve(ra.get(), cb.get()), 0);
}

TEST(TlmxLapack, NonSquareSolveIsLeastSquares) {
  Mx a(real_matrix({{1, 0}, {0, 1}, {1, 1}}));
  Mx b(real_matrix({{1}, {1}, {3}}));
  Mx expected = normal_equations(a.get(), b.get());
  ASSERT_EQ(tlmx_solve(a.get(), b.get()), 1);
  // The normal equations are {{2, 1}, {1, 2}} x = (4, 4), so both unknowns are 4/3. They are read
  // from the first two rows of b, which entered with three.
  EXPECT_NEAR(tlmx_get(b.get(), 0, 0), tlmx_get(expected.get(), 0, 0), 1e-14);
  EXPECT_NEAR(tlmx_get(b.get(), 1, 0), tlmx_get(expected.get(), 1, 0), 1e-14);
}

TEST(TlmxLapack, SparseFactorSolveAndInvert) {
  const Rows rows{{4, 1, 0}, {1, 3, 0}, {0, 0, 2}};
  Mx a(real_matrix(rows, kTlmxSparse));
  Mx b(real_matrix({{5, 1}, {4, 0}, {2, 0}}));
  ASSERT_EQ(tlmx_sp_solve(a.get(), b.get(), 0), 1);
  // The sparse solve leaves its factors on the matrix, and the padded solve below runs on the
  // matrix in that state.
  EXPECT_EQ(tlmx_is_factored(a.get()), 1);
  Mx dense_a(real_matrix(rows));
  Mx check = product(dense_a.get(), b.get());
  EXPECT_LT(distance(check.get(), Mx(real_matrix({{5, 1}, {4, 0}, {2, 0}})).get()), 1e-15);
  // Padding: a short right-hand side gets zero rows first.
  Mx short_b(real_matrix({{5}, {4}}));
  ASSERT_EQ(tlmx_sp_solve(a.get(), short_b.get(), 1), 1);
  // The padded right-hand side is (5, 4, 0). With x = (1, 1, 0) the rows give 4 + 1 = 5, 1 + 3 = 4
  // and 0.
  EXPECT_EQ(tlmx_rows(short_b.get()), 3);
  EXPECT_NEAR(tlmx_get(short_b.get(), 0, 0), 1, 1e-15);
  EXPECT_NEAR(tlmx_get(short_b.get(), 2, 0), 0, 1e-15);
  Mx complex_b(complex_matrix({{{1, 1}}, {{0, 0}}, {{0, 0}}}));
  EXPECT_EQ(tlmx_sp_solve(a.get(), complex_b.get(), 0), 0);
  // The inverse, then a solve with it factors the inverse anew.
  Mx two(real_matrix({{2, 1}, {1, 1}}, kTlmxSparse));
  ASSERT_EQ(tlmx_sp_invert(two.get()), 1);
  EXPECT_EQ(tlmx_is_factored(two.get()), 0);
  EXPECT_LT(distance(two.get(), Mx(real_matrix({{1, -1}, {-1, 2}})).get()), 1e-15);
  double x[2] = {1, 1};
  // Solving with the inverse multiplies by the original matrix: {{2, 1}, {1, 1}} times (1, 1) is
  // (3, 2), written over x.
  ASSERT_EQ(tlmx_sp_solve_vec(two.get(), x), 1);
  EXPECT_NEAR(x[0], 3, 1e-14);
  EXPECT_NEAR(x[1], 2, 1e-14);
  Mx singular(real_matrix({{1, 2}, {2, 4}}, kTlmxSparse));
  EXPECT_EQ(tlmx_sp_factor(singular.get()), 0);
}

TEST(TlmxLapack, InvertGoesByTheStorageKind) {
  const Rows rows{{2, 1}, {1, 1}};
  for (uint32_t storage : {kTlmxSparse, kTlmxDense, kTlmxMap}) {
    Mx m(complex_matrix({{{2, 0}, {1, 0}}, {{1, 0}, {1, 1}}}, storage));
    // Inversion is in place, so the original is copied first.
    Mx original(tlmx_copy(m.get()));
    ASSERT_EQ(tlmx_invert(m.get()), 1) << storage;
    // Sparse storage is kept, while a map matrix comes back dense.
    EXPECT_EQ(tlmx_storage(m.get()), storage == kTlmxSparse ? kTlmxSparse : kTlmxDense);
    Mx one = product(original.get(), m.get());
    Mx identity(tlmx_identity(2));
    EXPECT_LT(distance(one.get(), identity.get()), 1e-15);
  }
}

TEST(TlmxLapack, PadRowsAppendsZeros) {
  Mx m(real_matrix({{1, 2}}));
  // The matrix already has one row, so there is nothing to append and the answer is 0, the same as
  // for a null matrix.
  EXPECT_EQ(tlmx_pad_rows_to(m.get(), 1), 0);
  ASSERT_EQ(tlmx_pad_rows_to(m.get(), 3), 1);
  EXPECT_EQ(real_rows(m.get()), (Rows{{1, 2}, {0, 0}, {0, 0}}));
}

// LAPACK's own handler for an invalid argument stops the process; the library's files the error
// and the wrapper answers 0.
TEST(TlmxLapack, ArgumentErrorsAreFiledAndAnsweredWithZero) {
  // first_abort_text reads the first text of a source, so an entry left by an earlier test would
  // be taken for the one expected here.
  gerror_release(nullptr);
  Mx a(real_matrix({{1, 0}, {0, 1}, {1, 1}}));
  Mx b(real_matrix({{1}, {2}, {3}}));
  EXPECT_EQ(tlmx_gels(a.get(), b.get(), "X"), 0);
  EXPECT_EQ(first_abort_text("DGELS"), " Illegal value of argument 1");
  // The transposition a real solve accepts is an error for a complex one.
  Mx ca(complex_matrix({{{1, 0}}, {{0, 1}}}));
  Mx cb(complex_matrix({{{1, 0}}, {{0, 1}}}));
  EXPECT_EQ(tlmx_gels(ca.get(), cb.get(), "T"), 0);
  EXPECT_EQ(first_abort_text("ZGELS"), " Illegal value of argument 1");
  Mx lu(real_matrix({{2, 0}, {0, 2}}));
  Mx rhs(real_matrix({{1}, {1}}));
  // The bad letter travels through the matrix field and reaches DGETRS as its first argument,
  // which is why the message names argument 1.
  lu.get()->trans = 'Q';
  EXPECT_EQ(tlmx_lusolve(lu.get(), rhs.get()), 0);
  EXPECT_EQ(first_abort_text("DGETRS"), " Illegal value of argument 1");
  // Releases the deliberate errors so that they do not carry over into other tests.
  gerror_release(nullptr);
}

}  // namespace
