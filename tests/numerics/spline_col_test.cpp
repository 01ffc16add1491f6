#include "numerics/spline_col.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

// 3t^2 - 2t^3 has slope 0 at both ends of [0, 1], so the spline with end slopes 0 through any of
// its samples is the cubic itself; column 2 holds twice the values.
double smoothstep(double t) { return 3 * t * t - 2 * t * t * t; }

Rows smoothstep_rows() {
  Rows rows;
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) rows.push_back({t, smoothstep(t), 2 * smoothstep(t)});
  return rows;
}

TEST(SplineEvalCol, ReproducesACubicWithFlatEnds) {
  Mx table(real_matrix(smoothstep_rows()));
  for (double t : {0.0, 0.1, 0.33, 0.5, 0.8, 1.0}) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(spline_eval_col(table.get(), t, 1), smoothstep(t), 1e-14);
    EXPECT_NEAR(spline_eval_col(table.get(), t, 2), 2 * smoothstep(t), 1e-14);
  }
  // Column 0 against itself has no second derivatives: it reads as the straight line.
  EXPECT_NEAR(spline_eval_col(table.get(), 0.3, 0), 0.3, 1e-15);
}

TEST(SplineEvalCol, CachesTheSecondDerivativesOnTheTable) {
  Mx table(real_matrix(smoothstep_rows(), kTlmxMap));
  spline_eval_col(table.get(), 0.4, 1);
  EXPECT_EQ(tlmx_storage(table.get()), kTlmxDense);
  tlmx *cache = table.get()->spline;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(tlmx_rows(cache), 5);
  EXPECT_EQ(tlmx_cols(cache), 3);
  EXPECT_FALSE(tlmx_is_complex(cache));
  for (int32_t row = 0; row < 5; ++row) EXPECT_EQ(tlmx_get(cache, row, 0), 0.0);
  // f'' = 6 - 12 t, exactly at the knots.
  EXPECT_NEAR(tlmx_get(cache, 1, 1), 3.0, 1e-12);
  EXPECT_NEAR(tlmx_get(cache, 1, 2), 6.0, 1e-12);
  spline_eval_col(table.get(), 0.6, 2);
  EXPECT_EQ(table.get()->spline, cache);

  // Growth drops the cache; the next use rebuilds it over the new rows.
  ASSERT_EQ(tlmx_set(table.get(), 5, 0, 2.0), 1);
  tlmx_set(table.get(), 5, 1, 1.0);
  EXPECT_EQ(table.get()->spline, nullptr);
  EXPECT_NEAR(spline_eval_col(table.get(), 2.0, 1), 1.0, 1e-15);
  ASSERT_NE(table.get()->spline, nullptr);
  EXPECT_EQ(tlmx_rows(table.get()->spline), 6);
}

TEST(SplineEvalCol, TwoRowsReadLinearly) {
  Mx table(real_matrix({{0, 1}, {2, 5}}));
  EXPECT_NEAR(spline_eval_col(table.get(), 0.5, 1), 2.0, 1e-15);
  EXPECT_NEAR(spline_eval_col(table.get(), 3.0, 1), 7.0, 1e-15);
}

TEST(SplineEvalCol, ZeroForTablesItCannotRead) {
  Mx table(real_matrix(smoothstep_rows()));
  Mx one_column(real_matrix({{0}, {1}, {2}}));
  Mx complex_table(complex_matrix({{{0, 0}, {1, 1}}, {{1, 0}, {2, 0}}, {{2, 0}, {3, 0}}}));
  EXPECT_EQ(spline_eval_col(nullptr, 0.5, 1), 0.0);
  EXPECT_EQ(spline_eval_col(one_column.get(), 0.5, 0), 0.0);
  EXPECT_EQ(spline_eval_col(table.get(), 0.5, 3), 0.0);
  EXPECT_EQ(spline_eval_col(table.get(), 0.5, -1), 0.0);
  EXPECT_EQ(spline_eval_col(complex_table.get(), 0.5, 1), 0.0);
  EXPECT_EQ(table.get()->spline, nullptr);
}

}  // namespace
