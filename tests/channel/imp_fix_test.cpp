/*
 * Checks the area corrections and the excursion search on small hand-made tables. The area tests
 * change a table in place and compare its column sums with targets read from a reference table;
 * the span tests read back a first and a last row index. Argument order differs between calls:
 * imp_fix_area takes the table first, the _last and _dc forms take the reference first.
 */
#include "channel/imp_fix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Time table (i, v_i).
tlmx *time_table(const std::vector<double> &values) {
  Rows rows;
  for (size_t i = 0; i < values.size(); ++i) rows.push_back({double(i), values[i]});
  return real_matrix(rows);
}

// Unweighted by the time step, since the targets are compared with the bare sum of the values.
double column_sum(tlmx *t, int32_t col) {
  double sum = 0.0;
  for (int32_t row = 0; row < tlmx_rows(t); ++row) sum += tlmx_get(t, row, col);
  return sum;
}

TEST(ImpFixArea, SpreadsTheDifferenceByMagnitudeOrSquare) {
  struct Case {
    int squared;
    std::vector<double> expected;
  };
  // Sum 2, target 6: the 4 missing go 1:1:2 (magnitudes) or 1:1:4 (squares).
  const Case cases[] = {{0, {2.0, 0.0, 4.0}}, {1, {1 + 4.0 / 6, -1 + 4.0 / 6, 2 + 16.0 / 6}}};
  for (const Case &c : cases) {
    Mx table(time_table({1, -1, 2}));
    // The target is the 6 in the last row; the 0 in the first row must not be used.
    Mx reference(real_matrix({{0, 0}, {5, 6}}));
    EXPECT_EQ(imp_fix_area_last(reference.get(), table.get(), c.squared), 2);
    for (int32_t row = 0; row < 3; ++row)
      EXPECT_NEAR(tlmx_get(table.get(), row, 1), c.expected[size_t(row)], 1e-15) << c.squared;
    EXPECT_NEAR(column_sum(table.get(), 1), 6.0, 1e-14);
  }
}

TEST(ImpFixArea, ZerosStayAndFirstOnlyPutsTheDifferenceOnRowZero) {
  Mx zeros(time_table({0, 0, 0}));
  Mx reference(real_matrix({{0, 3}}));
  // All weights are 0, so the missing 3 cannot be shared out and the table stays as it was.
  imp_fix_area(zeros.get(), reference.get(), 0, 0, 1);
  EXPECT_EQ(real_rows(zeros.get()), (Rows{{0, 0}, {1, 0}, {2, 0}}));

  // Reuses the table, so it relies on the call before having left every value 0.
  imp_fix_area(zeros.get(), reference.get(), 0, 1, 1);
  EXPECT_EQ(real_rows(zeros.get()), (Rows{{0, 3}, {1, 0}, {2, 0}}));
}

TEST(ImpFixArea, DcTargetIsTheRealPartOfEachPairAtTheFirstFrequency) {
  Mx table(real_matrix({{0, 1, 1}, {1, 1, 3}}));
  // Row 0 gives targets 4 and 6; the 9s are imaginary parts and must not count.
  Mx reference(real_matrix({{0, 4, 9, 6, 9}, {1, 0, 0, 0, 0}}));
  EXPECT_EQ(imp_fix_area_dc(reference.get(), table.get(), 0), 3);
  EXPECT_NEAR(column_sum(table.get(), 1), 4.0, 1e-15);
  EXPECT_NEAR(column_sum(table.get(), 2), 6.0, 1e-15);
  EXPECT_EQ(imp_fix_area(nullptr, reference.get(), 0, 0, 0), 0);
}

TEST(ImpRelerrSpan, FindsTheWindowAroundTheExcursion) {
  struct Case {
    std::vector<double> values;
    double relerr;
    int64_t first, last;
  };
  // The window takes one row more on each side, held within the table. With no row found it comes
  // back inverted, first = 4 and last = 0 for five rows.
  const Case cases[] = {
      // base = last value 0, peak 1, level 0.1: rows 2 .. 4 reach it.
      {{0, 0.01, 0.5, 1, 0.2, 0.05, 0}, 0.1, 1, 5},
      // relerr above 1: no row reaches the level.
      {{0, 0.5, 1, 0.2, 0}, 1.5, 4, 0},
      // constant: the level is 0 and every row reaches it.
      {{2, 2, 2}, 0.1, 0, 2},
      // the first and the last row reach the level.
      {{1, 0, 0, -1}, 0.5, 0, 3},
  };
  for (const Case &c : cases) {
    Mx table(time_table(c.values));
    // No row has index -7, so an output left unwritten shows up.
    int64_t first = -7, last = -7;
    EXPECT_EQ(imp_relerr_span(table.get(), c.relerr, &first, &last), 1);
    EXPECT_EQ(first, c.first) << c.relerr;
    EXPECT_EQ(last, c.last) << c.relerr;
  }
}

TEST(ImpRelerrSpan, BaseDefaultsToTheFirstValueAndNoRelerrLeavesTheOutputs) {
  Mx table(time_table({1, 1, 3, 1, 1}));
  int64_t first = -7, last = -7;
  // Base 1 and peak 3 put the level at 0.5 x 2 = 1 from the base; only row 2 reaches it, giving 1
  // .. 3.
  EXPECT_EQ(imp_relerr_span_base(table.get(), 0.5, &first, &last, nullptr), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 3);
  first = last = -7;
  EXPECT_EQ(imp_relerr_span(table.get(), 0.0, &first, &last), 0);
  EXPECT_EQ(imp_relerr_span(table.get(), std::nan(""), &first, &last), 0);
  EXPECT_EQ(first, -7);
  EXPECT_EQ(last, -7);
  EXPECT_EQ(imp_relerr_span(nullptr, 0.5, &first, &last), 0);
}

}  // namespace
