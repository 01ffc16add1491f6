#include "numerics/table_step.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

TEST(TableStep, RunningSumsAndRectangleIntegrals) {
  Mx table(real_matrix({{0, 1, 2}, {0.5, 3, 4}, {2, 5, -6}}));
  Mx sums(table_cumsum(table.get()));
  expect_near_rows(real_rows(sums.get()), {{0, 1, 2}, {0.5, 4, 6}, {2, 9, 0}});
  Mx integral(table_integrate_rect(table.get()));
  // Row 0 uses the first interval, row j the interval ending at t_j.
  expect_near_rows(real_rows(integral.get()), {{0, 0.5, 1}, {0.5, 2, 3}, {2, 9.5, -6}});

  Mx complex_table(complex_matrix({{{0, 0}, {1, 2}}, {{2, 0}, {0, -1}}}));
  Mx complex_integral(table_integrate_rect(complex_table.get()));
  EXPECT_EQ(complex_rows(complex_integral.get()),
            (korvex_test::CRows{{{0, 0}, {2, 4}}, {{2, 0}, {2, 2}}}));

  // One row has no interval: its integral does not depend on where the abscissa lies.
  Mx one_row(real_matrix({{5, 3}}));
  expect_near_rows(real_rows(Mx(table_integrate_rect(one_row.get())).get()), {{5, 0}});
  EXPECT_EQ(table_cumsum(nullptr), nullptr);
  EXPECT_EQ(table_integrate_rect(nullptr), nullptr);
}

TEST(TableStep, MinStep) {
  Mx table(real_matrix({{0}, {0.5}, {2}, {2.25}, {3}}));
  EXPECT_EQ(table_min_step(table.get()), 0.25);
  Mx one_row(real_matrix({{7}}));
  EXPECT_EQ(table_min_step(one_row.get()), 0.0);
  EXPECT_EQ(table_min_step(nullptr), 0.0);
}

TEST(TableStep, DiffStepOnUniformGrid) {
  // v(t) = t^2 on [0, 2]; the differences of v over step 0.5, divided by it.
  Mx table(real_matrix({{0, 0}, {0.5, 0.25}, {1, 1}, {1.5, 2.25}, {2, 4}}));
  const Rows expected{{0, 0}, {0.5, 0.5}, {1, 1.5}, {1.5, 2.5}, {2, 3.5}};
  expect_near_rows(real_rows(Mx(table_diff_step(table.get(), 0.5)).get()), expected);
  // Step 0 takes the smallest abscissa interval.
  expect_near_rows(real_rows(Mx(table_diff_step(table.get(), 0.0)).get()), expected);
  // Row 0 holds the first value over the step.
  Mx offset(real_matrix({{1, 3}, {2, 3}}));
  expect_near_rows(real_rows(Mx(table_diff_step(offset.get(), 0.5)).get()),
                   {{1, 6}, {1.5, 0}, {2, 0}});
}

TEST(TableStep, DiffStepRefusesStepsThatCannotAdvance) {
  // Equal abscissae make the smallest interval 0; a descending table has a negative one.
  Mx repeated(real_matrix({{0, 1}, {0, 2}, {1, 3}}));
  EXPECT_EQ(table_diff_step(repeated.get(), 0.0), nullptr);
  Mx descending(real_matrix({{1, 1}, {0, 2}}));
  EXPECT_EQ(table_diff_step(descending.get(), 0.0), nullptr);
  EXPECT_EQ(table_diff_step(descending.get(), 0.5), nullptr);
  // A grid beyond the bound is refused before anything is built.
  Mx wide(real_matrix({{0, 1}, {1, 1}}));
  EXPECT_EQ(table_diff_step(wide.get(), 1e-300), nullptr);
  // A step below the resolution of the abscissae: repeated addition would never pass the end.
  Mx coarse(real_matrix({{1e16, 1}, {1e16 + 8, 1}}));
  Mx diff(table_diff_step(coarse.get(), 0.5));
  ASSERT_NE(diff.get(), nullptr);
  EXPECT_GE(tlmx_rows(diff.get()), 17);
  EXPECT_LE(tlmx_rows(diff.get()), 18);
  EXPECT_EQ(table_diff_step(nullptr, 1.0), nullptr);
}

TEST(TableStep, ResampleKeepsConstantAndArea) {
  Mx constant(real_matrix({{0, 2}, {0.25, 2}, {1, 2}, {1.5, 2}, {3, 2}}));
  Mx resampled(mx_resample_step(constant.get(), 0.5));
  ASSERT_NE(resampled.get(), nullptr);
  Rows rows = real_rows(resampled.get());
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_NEAR(rows[0][1], 2 * 0.25 / 0.5, 1e-12);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i][0], 0.5 * double(i), 1e-15);
    EXPECT_NEAR(rows[i][1], 2.0, 1e-12) << i;
  }

  // Uneven input: the rows times the step add up to the rectangle-rule area.
  Mx uneven(real_matrix({{0, 1, -1}, {0.3, 4, 2}, {0.5, -2, 0}, {1.7, 3, 5}, {2, 0.5, 1}}));
  Mx integral(table_integrate_rect(uneven.get()));
  Mx even(mx_resample_step(uneven.get(), 0.25));
  ASSERT_NE(even.get(), nullptr);
  ASSERT_EQ(tlmx_rows(even.get()), 9);
  for (int32_t col = 1; col <= 2; ++col) {
    double area = 0;
    for (int32_t i = 0; i < 9; ++i) area += tlmx_get(even.get(), i, col) * 0.25;
    EXPECT_NEAR(area, tlmx_get(integral.get(), 4, col), 1e-12) << col;
  }
}

TEST(TableStep, ResampleFailures) {
  Mx table(real_matrix({{0, 1}, {1, 2}}));
  Mx one_col(real_matrix({{0}, {1}}));
  EXPECT_EQ(mx_resample_step(one_col.get(), 0.1), nullptr);
  for (double step : {0.0, -0.1, double(NAN), 2.0, 1e-300})
    EXPECT_EQ(mx_resample_step(table.get(), step), nullptr) << step;
  EXPECT_EQ(mx_resample_step(nullptr, 0.1), nullptr);
}

}  // namespace
