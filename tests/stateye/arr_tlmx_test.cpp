/*
 * Round-trips small tables between arr and tlmx and checks shape, values and refusals. Each object
 * goes into an owning wrapper as soon as it is made, so a failed ASSERT, which returns early,
 * still releases it. Whole matrices are compared as plain rows, so a wrong shape fails as well as
 * a wrong value.
 */
#include "stateye/arr_tlmx.h"

#include <gtest/gtest.h>

#include "common/owned.h"
#include "dfecdr/arr.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

struct ArrDeleter {
  void operator()(arr *a) const { arr_free(a); }
};
using Arr = std::unique_ptr<arr, ArrDeleter>;

TEST(ArrTlmx, MatrixToArrayAndBack) {
  const Rows rows = {{1, -2.5, 3}, {4, 5, 6.25}};
  Mx m(real_matrix(rows));
  Arr a(arr_from_tlmx(m.get()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(arr_rows(a.get()), 2);
  EXPECT_EQ(arr_cols(a.get()), 3);
  EXPECT_EQ(arr_get(a.get(), 1, 2), 6.25);
  Mx back(arr_to_tlmx(a.get()));
  EXPECT_EQ(korvex_test::real_rows(back.get()), rows);
}

// The array's used ranges, negative rows included, become rows and columns from 0; int arrays
// give their values.
TEST(ArrTlmx, ArrayRangesStartTheMatrix) {
  // Each cell holds 10r + c, so its value names its place: row -2, column 3 holds -17 and must
  // land at 0, 0.
  Arr a(arr_new_range(-2, 1, 3, 4, 8));
  for (int32_t r = -2; r <= 1; ++r)
    for (int32_t c = 3; c <= 4; ++c) arr_set(a.get(), r, c, 10.0 * r + c);
  Mx m(arr_to_tlmx(a.get()));
  EXPECT_EQ(korvex_test::real_rows(m.get()), (Rows{{-17, -16}, {-7, -6}, {3, 4}, {13, 14}}));
  Arr ints(arr_new_int(2, 1));
  arr_set_int(ints.get(), 0, 0, -7);
  arr_set_int(ints.get(), 1, 0, 9);
  Mx from_ints(arr_to_tlmx(ints.get()));
  EXPECT_EQ(korvex_test::real_rows(from_ints.get()), (Rows{{-7}, {9}}));
}

TEST(ArrTlmx, WhatCannotBeCopiedGivesNull) {
  EXPECT_EQ(arr_from_tlmx(nullptr), nullptr);
  EXPECT_EQ(arr_to_tlmx(nullptr), nullptr);
  Mx complex_matrix(tlmx_new(2, 2, 1, nullptr));
  EXPECT_EQ(arr_from_tlmx(complex_matrix.get()), nullptr);
  Arr empty(arr_new(0, 3));
  EXPECT_EQ(arr_to_tlmx(empty.get()), nullptr);
  // A range array whose last argument is 8 does copy; here it is 16.
  Arr pairs(arr_new_range(0, 1, 0, 1, 16));
  EXPECT_EQ(arr_to_tlmx(pairs.get()), nullptr);
}

}  // namespace
