/*
 * Checks sums, products, scaling, transposes, diagonals and column removal on small matrices whose
 * results can be worked out by hand. Operands are built from rows of numbers, passed to one
 * operation, and the result is read back as rows, so the same comparison serves dense, map and
 * sparse storage. Scaling and scalar addition change their argument, so those checks build on one
 * another in order; the other operations return a new matrix that the test releases. Storage kind
 * and realness of a result are checked where they depend on the operands.
 */
#include "numerics/tlmx_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/rbmap.h"

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

TEST(TlmxArith, NullOperandsGiveNull) {
  Mx m(tlmx_new(2, 2, 0, nullptr));
  cplx one{1, 0};
  EXPECT_EQ(tlmx_add_mx(m.get(), nullptr), nullptr);
  EXPECT_EQ(tlmx_mul(nullptr, m.get()), nullptr);
  EXPECT_EQ(tlmx_transpose(nullptr), nullptr);
  EXPECT_EQ(tlmx_conj(nullptr), nullptr);
  EXPECT_EQ(tlmx_diag_values(nullptr), nullptr);
  EXPECT_EQ(tlmx_drop_cols(m.get(), nullptr), nullptr);
  EXPECT_EQ(tlmx_new_diag(2, 2, nullptr), nullptr);
  // These three return nothing, so the check is that a null matrix or a null factor does not
  // crash.
  tlmx_scale_c(nullptr, &one);
  tlmx_scale_c(m.get(), nullptr);
  tlmx_add_scalar_c(nullptr, &one);
}

TEST(TlmxArith, SumNeedsEqualShapesAndKeepsExactZeros) {
  Mx a(real_matrix({{1, 2, 3}, {4, 5, 6}}));
  Mx b(real_matrix({{-1, 1, 1}, {1, 1, 1}}));
  Mx wrong(real_matrix({{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(tlmx_add_mx(a.get(), wrong.get()), nullptr);
  Mx sum(tlmx_add_mx(a.get(), b.get()));
  EXPECT_EQ(real_rows(sum.get()), (Rows{{0, 3, 4}, {5, 6, 7}}));
  EXPECT_EQ(tlmx_storage(sum.get()), kTlmxDense);
  // 1 + -1 has to be stored as a positive zero; the row comparison above cannot tell, since -0.0
  // equals 0.0.
  EXPECT_FALSE(std::signbit(tlmx_get(sum.get(), 0, 0)));
  Mx c(complex_matrix({{{0, 1}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}}, kTlmxMap));
  // A real dense operand and a complex map operand give a complex sum: 1 + i at (0, 0).
  Mx mixed(tlmx_add_mx(a.get(), c.get()));
  EXPECT_EQ(tlmx_is_complex(mixed.get()), 1);
  EXPECT_EQ(at(mixed.get(), 0, 0), std::complex<double>(1, 1));
}

TEST(TlmxArith, ScalingAndScalarAddAreInPlace) {
  Mx m(real_matrix({{1, 2}, {3, 4}}));
  // Column 0 is left out of the scaling: row {1, 2} becomes {1, 4}. The plain scaling that follows
  // reaches both columns.
  tlmx_scale_skip0(m.get(), 2);
  EXPECT_EQ(real_rows(m.get()), (Rows{{1, 4}, {3, 8}}));
  tlmx_scale(m.get(), -1);
  EXPECT_EQ(real_rows(m.get()), (Rows{{-1, -4}, {-3, -8}}));
  Mx c(complex_matrix({{{1, 1}, {2, 0}}}));
  cplx i{0, 1};
  // The last argument is the column to leave alone. Column 0 turns from 1 + i into (1 + i) * i =
  // -1 + i, while the 2 in column 1 stays.
  tlmx_scale_c_skip(c.get(), &i, 1);
  EXPECT_EQ(complex_rows(c.get()), (CRows{{{-1, 1}, {2, 0}}}));
  tlmx_add_scalar_c(c.get(), &i);
  EXPECT_EQ(complex_rows(c.get()), (CRows{{{-1, 2}, {2, 1}}}));
  // Every position is written, so map storage gains a record for each.
  Mx sparse_shape(tlmx_alloc(3, 3, nullptr, kTlmxMap, 0));
  tlmx_scale(sparse_shape.get(), 2);
  // The count is one above the nine positions of a 3 x 3 matrix, so it must not be read as rows
  // times columns.
  EXPECT_EQ(rbmap_count(static_cast<rbmap *>(sparse_shape.get()->data)), 10);
}

TEST(TlmxArith, ProductPromotesAMixedPair) {
  Mx a(real_matrix({{1, 2}, {3, 4}}));
  Mx v(complex_matrix({{{1, 1}}, {{0, -1}}}, kTlmxMap));
  EXPECT_EQ(tlmx_mul(v.get(), v.get()), nullptr);  // 2x1 by 2x1
  // Row 0 gives 1 * (1 + i) + 2 * (-i) = 1 - i, row 1 gives 3 * (1 + i) + 4 * (-i) = 3 - i.
  Mx p(tlmx_mul(a.get(), v.get()));
  ASSERT_NE(p.get(), nullptr);
  EXPECT_EQ(tlmx_is_complex(p.get()), 1);
  EXPECT_EQ(complex_rows(p.get()), (CRows{{{1, -1}}, {{3, -1}}}));
  EXPECT_EQ(tlmx_is_complex(a.get()), 0);  // operands untouched
  Mx b(real_matrix({{1, 0, 2}, {0, 1, 0}}));
  Mx real_product(tlmx_mul(a.get(), b.get()));
  EXPECT_EQ(real_rows(real_product.get()), (Rows{{1, 2, 2}, {3, 4, 6}}));
  EXPECT_EQ(tlmx_is_complex(real_product.get()), 0);
}

TEST(TlmxArith, ProductSkipsZeroFactorsSoInfinitiesStayOut) {
  const double inf = std::numeric_limits<double>::infinity();
  Mx a(real_matrix({{0, 1}}));
  Mx b(real_matrix({{inf}, {2}}));
  Mx p(tlmx_mul(a.get(), b.get()));
  // In IEEE arithmetic 0 * inf is NaN and would spoil the whole sum. With the zero factor skipped,
  // what remains is 1 * 2.
  EXPECT_EQ(tlmx_get(p.get(), 0, 0), 2.0);
}

TEST(TlmxArith, TransposeConjugatesAndIsSparseWhenSquare) {
  Mx c(complex_matrix({{{0, 0}, {1, 2}, {0, 0}}, {{3, 0}, {0, 0}, {0, -4}}}));
  Mx t(tlmx_transpose(c.get()));
  EXPECT_EQ(tlmx_rows(t.get()), 3);
  EXPECT_EQ(tlmx_storage(t.get()), kTlmxDense);
  // Element (0, 1) = 1 + 2i moves to (1, 0) as 1 - 2i, and -4i at (1, 2) moves to (2, 1) as 4i.
  EXPECT_EQ(complex_rows(t.get()), (CRows{{{0, 0}, {3, 0}}, {{1, -2}, {0, 0}}, {{0, 0}, {0, 4}}}));
  Mx square(real_matrix({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  Mx ts(tlmx_transpose(square.get()));
  // The storage kind follows the shape here: the 3 x 2 result above is dense, this 3 x 3 one
  // sparse. Code that needs the raw data of a transpose has to look at the kind first.
  EXPECT_EQ(tlmx_storage(ts.get()), kTlmxSparse);
  EXPECT_EQ(real_rows(ts.get()), (Rows{{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}));
  Mx conj(tlmx_conj(c.get()));
  EXPECT_EQ(at(conj.get(), 0, 1), std::complex<double>(1, -2));
  Mx real_conj(tlmx_conj(square.get()));
  EXPECT_EQ(real_rows(real_conj.get()), real_rows(square.get()));
}

TEST(TlmxArith, IdentityAndDiagonals) {
  EXPECT_EQ(tlmx_identity(0), nullptr);
  Mx id(tlmx_identity(2));
  EXPECT_EQ(real_rows(id.get()), (Rows{{1, 0}, {0, 1}}));
  EXPECT_EQ(id.get()->diagonal, 1);
  Mx eye(tlmx_eye(2, 3));
  EXPECT_EQ(real_rows(eye.get()), (Rows{{1, 0, 0}, {0, 1, 0}}));
  cplx v{2, 5};
  Mx diag(tlmx_new_diag(3, 2, &v));
  // The imaginary part 5 is dropped: the diagonal matrix is real and holds 2.
  EXPECT_EQ(tlmx_is_complex(diag.get()), 0);
  EXPECT_EQ(real_rows(diag.get()), (Rows{{2, 0}, {0, 2}, {0, 0}}));
  Mx oblong(real_matrix({{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(tlmx_diag_values(oblong.get()), nullptr);
  Mx c(complex_matrix({{{1, 1}, {9, 9}}, {{9, 9}, {2, -2}}}, kTlmxSparse));
  cplx *values = tlmx_diag_values(c.get());
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values[0].re, 1);
  EXPECT_EQ(values[1].im, -2);
  // The array of diagonal values belongs to the caller and is released with mem_free.
  mem_free(values);
}

TEST(TlmxArith, DropColumns) {
  Mx m(real_matrix({{0, 1, 2, 3}, {10, 11, 12, 13}}));
  // Listed indices are cut to whole numbers, so 1.9 names column 1. With column 3 also gone,
  // columns 0 and 2 remain.
  Mx k(real_matrix({{1.9}, {3}}));
  Mx kept(tlmx_drop_cols(m.get(), k.get()));
  EXPECT_EQ(real_rows(kept.get()), (Rows{{0, 2}, {10, 12}}));
  EXPECT_EQ(tlmx_storage(kept.get()), kTlmxDense);
  Mx four(real_matrix({{0}, {1}, {2}, {3}}));
  // Dropping all four columns gives null, not a matrix without columns.
  EXPECT_EQ(tlmx_drop_cols(m.get(), four.get()), nullptr);
  // An index listed twice drops its column once; the result, sized for two drops, grows.
  Mx twice(real_matrix({{1}, {1}}));
  Mx grown(tlmx_drop_cols(m.get(), twice.get()));
  // Room is made for 4 - 2 = 2 columns, but three are kept. Writing the third goes past the dense
  // size, and the result changes to map storage.
  EXPECT_EQ(tlmx_storage(grown.get()), kTlmxMap);
  EXPECT_EQ(real_rows(grown.get()), (Rows{{0, 2, 3}, {10, 12, 13}}));
  // Indices that are no integers of the column range name no column.
  Mx odd(real_matrix({{std::nan("")}, {1e300}}));
  // Neither NaN nor 1e300 can be converted to an int32_t with a defined result, so the range has
  // to be tested on the double.
  Mx all(tlmx_drop_cols(m.get(), odd.get()));
  EXPECT_EQ(tlmx_cols(all.get()), 4);
}

}  // namespace
