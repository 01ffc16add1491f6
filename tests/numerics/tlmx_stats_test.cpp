/*
 * Exercises the numeric routines that work on whole columns or rows of a tlmx: running sums,
 * normalisation, interpolated integrals, histograms, grids, flips, scaling and exchange with plain
 * arrays. Each test builds small matrices from literal rows, calls a routine and compares the
 * resulting matrix with values worked out by hand, exactly where the arithmetic is exact in binary
 * and with a tolerance elsewhere. Routines with an output slot are also called on bad input, with
 * the slot preset so that the test can tell a written null from an untouched one. The tests share
 * no state, so they can run in any order.
 */
#include "numerics/tlmx_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Serves as an input and, in the integral table, as the mark for a refused call. It compares
// unequal even to itself, so it has to be tested with std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One real column of the values.
tlmx *column(const std::vector<double> &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return real_matrix(rows);
}

// Reads the real parts of one column from row 0 down, so the length of the result also tells how
// many rows the matrix has. An imaginary part would go unnoticed here, which is why callers check
// tlmx_is_complex separately where it matters.
std::vector<double> column_values(tlmx *m, int32_t col = 0) {
  std::vector<double> values;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) values.push_back(tlmx_get(m, r, col));
  return values;
}

TEST(TlmxStats, RunningSumsAndDistributions) {
  Mx m(column({1, 2, 3}));
  Mx sums(mx_cumsum(m.get()));
  EXPECT_EQ(real_rows(sums.get()), (Rows{{1}, {3}, {6}}));
  // Complex elements accumulate by component: (1 + i) + (2 - 3i) = 3 - 2i.
  Mx c(complex_matrix({{{1, 1}}, {{2, -3}}}));
  Mx c_sums(mx_cumsum(c.get()));
  EXPECT_EQ(complex_rows(c_sums.get()), (CRows{{{1, 1}}, {{3, -2}}}));

  // The column sums to 4, so the shares are 1/4, 1/4 and 2/4 and their running sum ends at 1.
  // Quarters are exact in binary, which allows the comparison without a tolerance.
  Mx w(column({1, 1, 2}));
  tlmx *cumulative = nullptr;
  Mx normalised(tlmx_col_norm_sum(w.get(), &cumulative));
  Mx cumulative_held(cumulative);
  EXPECT_EQ(real_rows(normalised.get()), (Rows{{0.25}, {0.25}, {0.5}}));
  EXPECT_EQ(real_rows(cumulative), (Rows{{0.25}, {0.5}, {1}}));
  Mx alone(tlmx_col_norm_sum(w.get(), nullptr));
  EXPECT_EQ(real_rows(alone.get()), (Rows{{0.25}, {0.25}, {0.5}}));
  EXPECT_EQ(mx_cumsum(nullptr), nullptr);
  // Preset to a real matrix so that the null seen after the refused call must have been written by
  // it.
  tlmx *none = w.get();
  EXPECT_EQ(tlmx_col_norm_sum(nullptr, &none), nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST(TlmxStats, HalfIndex) {
  // Columns: 1, 1, 2 (distribution .25, .5, 1; its running sum passes .5 at row 1); -1, -1
  // (distribution .5, 1: exactly .5 is not enough); 3, -1 (distribution 1.5, 1); 1, -1 (zero sum:
  // nothing is a number, so 0).
  Mx m(real_matrix({{1, -1, 3, 1}, {1, -1, -1, -1}, {2, 0, 0, 0}}));
  // The result has one row with a 0-based row index for each column, namely the first row where
  // the running share is strictly above one half.
  Mx index(tlmx_col_half_index(m.get()));
  EXPECT_EQ(real_rows(index.get()), (Rows{{1, 1, 0, 0}}));
  EXPECT_EQ(tlmx_col_half_index(nullptr), nullptr);
}

// Positions run from start to end as fractions of the column, 0 being its first row and 1 its
// last. The magnitudes read there, interpolated between rows, are summed and multiplied by the
// step.
TEST(TlmxStats, AbsIntegral) {
  Mx m(column({0, 1, 2}));
  Mx signed_m(column({-2, 2}));
  struct Case {
    tlmx *m;
    double step, start, end;
    double expected;  // NaN: NULL
  };
  // In the first case positions 0, 0.5 and 1 read 0, 1 and 2, and 3 x 0.5 = 1.5. Refused are a
  // start after the end, a bound outside 0 to 1, and a bound that is not a number. With step 0.25
  // from 0.5, position 0.75 lies between rows and reads 1.5.
  const Case cases[] = {
      {m.get(), 0.5, 0, 1, 1.5},
      {m.get(), 0.5, 0.6, 0.4, kNaN},
      {m.get(), 0.5, -0.1, 1, kNaN},
      {m.get(), 0.5, 0, 1.1, kNaN},
      {m.get(), 0.5, kNaN, 1, kNaN},
      {m.get(), 0.25, 0.5, 1, (1 + 1.5 + 2) * 0.25},
      // step <= 0 becomes 1 / rows: positions 0, 0.5 and 1 of -2, 2, magnitudes summed.
      {signed_m.get(), -1, 0, 1, 2},
      {signed_m.get(), 0, 0, 0.5, 1},
      // Far too many positions.
      {m.get(), 1e-9, 0, 1, kNaN},
      // A step too small to move the position reads it once.
      {m.get(), 1e-300, 0.5, 0.5, 1e-300},
  };
  for (const Case &c : cases) {
    Mx integral(tlmx_col_abs_integral(c.m, c.step, c.start, c.end));
    // An equality test against kNaN would always fail, and the refused cases would then be
    // compared as ordinary numbers.
    if (std::isnan(c.expected)) {
      EXPECT_EQ(integral.get(), nullptr) << c.step << " " << c.start << " " << c.end;
      continue;
    }
    ASSERT_NE(integral.get(), nullptr) << c.step << " " << c.start << " " << c.end;
    EXPECT_DOUBLE_EQ(tlmx_get(integral.get(), 0, 0), c.expected) << c.step << " " << c.start;
  }
  // The variant without bounds covers 0 to 1, hence the same 1.5 as in the first case.
  Mx all(tlmx_col_abs_integral_all(m.get(), 0.5));
  EXPECT_EQ(tlmx_get(all.get(), 0, 0), 1.5);
}

TEST(TlmxStats, AbsSumRows) {
  Mx m(real_matrix({{-1, 3}, {2, 0}, {3, 4}}));
  tlmx *copy = nullptr;
  // Rows 0 to 1 are taken inclusively, so the third row counts for nothing: |-1| + 2 = 3 and 3 + 0
  // = 3. The copy holds just those rows, each element divided by its column's sum with its sign
  // kept.
  Mx sums(mx_abs_sum_rows(m.get(), 0, 1, &copy));
  Mx copy_held(copy);
  EXPECT_EQ(real_rows(sums.get()), (Rows{{3, 3}}));
  expect_near_rows(real_rows(copy), {{-1.0 / 3, 1}, {2.0 / 3, 0}});
  // The magnitude of 3 + 4i is 5, so the sum is real even for complex input, while the scaled copy
  // stays complex: 0.6 + 0.8i.
  Mx c(complex_matrix({{{3, 4}}}));
  tlmx *c_copy = nullptr;
  Mx c_sums(mx_abs_sum_rows(c.get(), 0, 0, &c_copy));
  Mx c_copy_held(c_copy);
  EXPECT_EQ(real_rows(c_sums.get()), (Rows{{5}}));
  EXPECT_FALSE(tlmx_is_complex(c_sums.get()));
  EXPECT_EQ(complex_rows(c_copy), (CRows{{{0.6, 0.8}}}));
  struct Bad {
    int32_t first, last;
  };
  // A negative first row, a last row equal to the row count, and a reversed range. Each must also
  // clear the output slot, which starts out non-null for that purpose.
  for (const Bad &b : {Bad{-1, 1}, Bad{0, 3}, Bad{2, 1}}) {
    tlmx *out = m.get();
    EXPECT_EQ(mx_abs_sum_rows(m.get(), b.first, b.last, &out), nullptr) << b.first << b.last;
    EXPECT_EQ(out, nullptr);
  }
}

TEST(TlmxStats, SquaredDifferences) {
  Mx a(real_matrix({{1, 0}, {2, 3}}));
  Mx b(real_matrix({{0, 0}, {0, 1}}));
  Mx w(real_matrix({{2, 1}, {1, 2}}));
  // Each column gives one row of the result: (1 - 0)² + (2 - 0)² = 5 and 0² + (3 - 1)² = 4.
  Mx sums(tlmx_col_sq_diff(a.get(), b.get(), nullptr));
  EXPECT_EQ(real_rows(sums.get()), (Rows{{5}, {4}}));
  // A weight divides the difference before it is squared, so a larger weight counts for less:
  // (1/2)² + (2/1)² = 4.25 and (0/1)² + (2/2)² = 1.
  Mx weighted(tlmx_col_sq_diff(a.get(), b.get(), w.get()));
  EXPECT_EQ(real_rows(weighted.get()), (Rows{{4.25}, {1}}));
  // For complex input the squared magnitude of the difference is used: |1 + i|² + |2i|² = 2 + 4 =
  // 6. A real matrix may stand on the other side.
  Mx c(complex_matrix({{{1, 1}, {0, 0}}, {{0, 2}, {0, 0}}}));
  Mx c_sums(tlmx_col_sq_diff(c.get(), b.get(), nullptr));
  EXPECT_EQ(real_rows(c_sums.get()), (Rows{{6}, {1}}));
  EXPECT_EQ(tlmx_sq_diff(a.get(), b.get(), w.get()), 4.25);
  Mx narrow(real_matrix({{1}, {2}}));
  EXPECT_EQ(tlmx_col_sq_diff(a.get(), narrow.get(), nullptr), nullptr);
  EXPECT_EQ(tlmx_col_sq_diff(a.get(), b.get(), narrow.get()), nullptr);
  // The scalar form has no null to return, so mismatched shapes and null matrices answer 0, the
  // same value that two equal matrices give.
  EXPECT_EQ(tlmx_sq_diff(a.get(), narrow.get(), nullptr), 0);
  EXPECT_EQ(tlmx_sq_diff(nullptr, nullptr, nullptr), 0);
}

TEST(TlmxStats, RangeMaps) {
  Mx m(column({2, 4, 6}));
  // The map is (v - lo) / (hi - lo), so 4 between 2 and 6 becomes 2/4 = 0.5. The way back needs
  // the same two bounds.
  Mx unit(tlmx_map_to_unit_re(m.get(), 2, 6));
  EXPECT_EQ(column_values(unit.get()), (std::vector<double>{0, 0.5, 1}));
  Mx back(tlmx_map_from_unit_re(unit.get(), 2, 6));
  EXPECT_EQ(column_values(back.get()), (std::vector<double>{2, 4, 6}));
  Mx c(complex_matrix({{{0, 1}}, {{1, 0}}}));
  // Complex bounds rotate as well as scale: with lo 0 and hi 2i, i becomes i / 2i = 0.5 and 1
  // becomes 1 / 2i = -0.5i.
  cplx lo{0, 0}, hi{0, 2};
  Mx c_unit(tlmx_map_to_unit(c.get(), &lo, &hi));
  EXPECT_EQ(complex_rows(c_unit.get()), (CRows{{{0.5, 0}}, {{0, -0.5}}}));
  Mx c_back(tlmx_map_from_unit(c_unit.get(), &lo, &hi));
  EXPECT_EQ(complex_rows(c_back.get()), (CRows{{{0, 1}}, {{1, 0}}}));
  EXPECT_EQ(tlmx_map_to_unit(m.get(), nullptr, &hi), nullptr);
  EXPECT_EQ(tlmx_map_from_unit(m.get(), &lo, nullptr), nullptr);
  EXPECT_EQ(tlmx_map_to_unit_re(nullptr, 0, 1), nullptr);
}

TEST(TlmxStats, NormalizeRangeKeepsTheRangeForTheWayBack) {
  // Column 0 sets the range of every column: lo 1 (smallest magnitude), hi -8 (largest).
  Mx m(real_matrix({{-8, 10}, {1, 1}, {4, -8}}));
  // A null slot asks for the range to be computed and handed back; the way back cannot be done
  // without it.
  tlmx *range = nullptr;
  Mx normalised(tlmx_normalize_range(m.get(), &range));
  Mx range_held(range);
  ASSERT_NE(range, nullptr);
  EXPECT_TRUE(tlmx_is_complex(range));
  EXPECT_EQ(complex_rows(range), (CRows{{{1, 0}}, {{-8, 0}}}));
  // With lo 1 and hi -8 each element becomes (v - 1) / -9. So 10 maps to -1, outside 0 to 1,
  // because the second column had no say in the range.
  expect_near_rows(real_rows(normalised.get()), {{1, -1}, {0, 0}, {-1.0 / 3, 1}});
  Mx back(tlmx_denormalize_range(normalised.get(), range));
  expect_near_rows(real_rows(back.get()), real_rows(m.get()));

  // A given range is used and left in place.
  Mx given(complex_matrix({{{0, 0}}, {{2, 0}}}));
  // A non-null slot is read as input: with lo 0 and hi 2 every element is simply halved, -8 to -4
  // and 10 to 5.
  tlmx *given_ptr = given.get();
  Mx by_given(tlmx_normalize_range(m.get(), &given_ptr));
  EXPECT_EQ(given_ptr, given.get());
  EXPECT_EQ(real_rows(by_given.get()), (Rows{{-4, 5}, {0.5, 0.5}, {2, -4}}));
  // Without a slot the range is still computed from the first column, but the caller has nothing
  // to reverse the map with.
  Mx without_out(tlmx_normalize_range(m.get(), nullptr));
  expect_near_rows(real_rows(without_out.get()), real_rows(normalised.get()));
  EXPECT_EQ(tlmx_denormalize_range(m.get(), nullptr), nullptr);
  EXPECT_EQ(tlmx_denormalize_range(nullptr, range), nullptr);
  EXPECT_EQ(tlmx_normalize_range(nullptr, nullptr), nullptr);
}

TEST(TlmxStats, ReflectColumns) {
  Mx m(real_matrix({{1, 0}, {2, 5}}));
  Mx centres(column({3, 1}));
  // Each element becomes 2 x centre - v, with one centre per column taken from the rows of the
  // second matrix: 2 x 3 - 1 = 5 and 2 x 1 - 5 = -3. Without centres the reflection is about 0, a
  // plain change of sign.
  Mx reflected(tlmx_reflect_cols(m.get(), centres.get()));
  EXPECT_EQ(real_rows(reflected.get()), (Rows{{5, 2}, {4, -3}}));
  Mx negated(tlmx_reflect_cols(m.get(), nullptr));
  EXPECT_EQ(real_rows(negated.get()), (Rows{{-1, 0}, {-2, -5}}));
  Mx wrong(column({3}));
  EXPECT_EQ(tlmx_reflect_cols(m.get(), wrong.get()), nullptr);
  EXPECT_EQ(tlmx_reflect_cols(nullptr, nullptr), nullptr);
}

TEST(TlmxStats, HistogramExamples) {
  std::vector<double> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(i);
  Mx data(column(ten));
  Mx bins(column({0, 10, 20}));
  Mx spread(column({5, 15, 25, -5, 10}));
  // Bins follow the magnitude extrema, so signed data get edges from 0 down toward -5.
  Mx signed_data(column({-5, 0, 5}));
  Mx flat(column({3, 3, 3}));
  struct Case {
    tlmx *data, *bins;
    int weighted;
    std::vector<double> expected;
  };
  // Without bins ten are made from the data. Given bins are lower edges, and values outside them
  // are counted in the nearest end bin: with edges 0, 10 and 20, -5 joins 5 in the first, 10 opens
  // the second beside 15, and 25 goes to the last. Constant data leave no width to divide, so
  // everything lands in the first bin.
  const Case cases[] = {
      {data.get(), nullptr, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {data.get(), nullptr, 1, {.1, .1, .1, .1, .1, .1, .1, .1, .1, .1}},
      {spread.get(), bins.get(), 0, {2, 2, 1}},
      {signed_data.get(), nullptr, 0, {2, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {flat.get(), nullptr, 0, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Mx h(c.weighted ? tlmx_histogram_norm(c.data, c.bins) : tlmx_histogram(c.data, c.bins));
    ASSERT_NE(h.get(), nullptr);
    EXPECT_FALSE(tlmx_is_complex(h.get()));
    std::vector<double> counts = column_values(h.get());
    // Has to stop the test on a mismatch, since the loop below indexes both vectors by the same k.
    ASSERT_EQ(counts.size(), c.expected.size());
    for (size_t k = 0; k < counts.size(); ++k) EXPECT_DOUBLE_EQ(counts[k], c.expected[k]) << k;
  }
}

TEST(TlmxStats, HistogramIntoAddsToAGivenMatrix) {
  Mx data(real_matrix({{0, 5}, {10, 15}}));
  Mx bins(column({0, 10}));
  tlmx *h = nullptr;
  // Rows of the result are bins and its columns are the data's columns. Column 0 holds 0 and 10,
  // column 1 holds 5 and 15, so each bin gets one value from each.
  ASSERT_EQ(tlmx_histogram_into(data.get(), bins.get(), &h, 0), 1);
  Mx held(h);
  EXPECT_EQ(real_rows(h), (Rows{{1, 1}, {1, 1}}));
  tlmx *same = h;
  // The filled slot is added to, not replaced. The last argument 1 divides by the two values per
  // column, so each bin grows by 1/2 from 1 to 1.5.
  EXPECT_EQ(tlmx_histogram_into(data.get(), bins.get(), &same, 1), 1);
  EXPECT_EQ(same, h);
  EXPECT_EQ(real_rows(h), (Rows{{1.5, 1.5}, {1.5, 1.5}}));
  EXPECT_EQ(tlmx_histogram_into(data.get(), bins.get(), nullptr, 0), 0);
  tlmx *none = nullptr;
  EXPECT_EQ(tlmx_histogram_into(nullptr, bins.get(), &none, 0), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(TlmxStats, HistogramSkipsValuesWithoutAPosition) {
  // Between the edges -inf and inf the interpolated position of 0 is 0 x inf, not a number.
  const double inf = std::numeric_limits<double>::infinity();
  Mx bins(column({-inf, inf}));
  Mx data(column({0, inf, -inf}));
  Mx h(tlmx_histogram(data.get(), bins.get()));
  // The counts add up to 2 for three values: 0 is dropped, and the two infinite values take one
  // bin each.
  EXPECT_EQ(column_values(h.get()), (std::vector<double>{1, 1}));
}

TEST(TlmxStats, HistogramRefusesTooManyBinsBeforeAllocating) {
  // 8193 bins over 8192 columns pass the grid bound.
  Mx bins(tlmx_new(8193, 1, 0, nullptr));
  Mx data(tlmx_new(1, 8192, 0, nullptr));
  tlmx *h = nullptr;
  EXPECT_EQ(tlmx_histogram_into(data.get(), bins.get(), &h, 0), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(tlmx_histogram(data.get(), bins.get()), nullptr);
}

TEST(TlmxStats, Grids) {
  struct Case {
    tlmx *grid;
    std::vector<double> expected;
  };
  // Bins start at the lower bound and leave out the upper one. The last argument moves five bins
  // to their centres but leaves four on their edges, and a count of 0 acts as one bin. The linear
  // and logarithmic grids include both ends, may run downward, and the logarithmic one takes its
  // bounds as powers of ten.
  const Case cases[] = {
      {tlmx_grid_bins(0, 10, 4, 0), {0, 2.5, 5, 7.5}},
      {tlmx_grid_bins(0, 10, 4, 1), {0, 2.5, 5, 7.5}},
      {tlmx_grid_bins(0, 10, 5, 1), {1, 3, 5, 7, 9}},
      {tlmx_grid_bins(0, 10, 5, 0), {0, 2, 4, 6, 8}},
      {tlmx_grid_bins(0, 10, 0, 0), {0}},
      {tlmx_grid_bins(0, 10, 0, 1), {5}},
      {tlmx_lin_grid(0, 1, 3), {0, 0.5, 1}},
      {tlmx_lin_grid(2, -2, 5), {2, 1, 0, -1, -2}},
      {tlmx_log_grid(0, 2, 3), {1, 10, 100}},
  };
  for (const Case &c : cases) {
    Mx grid(c.grid);
    EXPECT_EQ(tlmx_cols(grid.get()), 1);
    std::vector<double> values = column_values(grid.get());
    ASSERT_EQ(values.size(), c.expected.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-12) << i;
  }
  // A single point cannot hold both ends, so a count of 1 falls back to 50 points.
  Mx fifty(tlmx_lin_grid(0, 1, 1));
  ASSERT_EQ(tlmx_rows(fifty.get()), 50);
  EXPECT_EQ(tlmx_get(fifty.get(), 0, 0), 0);
  EXPECT_NEAR(tlmx_get(fifty.get(), 49, 0), 1, 1e-12);
  // The number of points is decades times points per decade. A density of 0 gives 20 points over
  // two decades, thus ten for each, and a span of 0.05 decades still gets the 10 points of a whole
  // one.
  Mx decade(tlmx_log_grid_decade(0, 2, 0));
  ASSERT_EQ(tlmx_rows(decade.get()), 20);
  EXPECT_EQ(tlmx_get(decade.get(), 0, 0), 1);
  EXPECT_NEAR(tlmx_get(decade.get(), 19, 0), 100, 1e-9);
  Mx short_span(tlmx_log_grid_decade(0, 0.05, 10));
  EXPECT_EQ(tlmx_rows(short_span.get()), 10);
  Mx three(tlmx_log_grid_decade(1, 0, 3));
  expect_near_rows(real_rows(three.get()), {{10}, {std::sqrt(10.0)}, {1}});
}

TEST(TlmxStats, GridsRefuseCountsBeyondTheBound) {
  EXPECT_EQ(tlmx_grid_bins(0, 1, kTlmxGridMaxElems + 1, 0), nullptr);
  EXPECT_EQ(tlmx_lin_grid(0, 1, INT64_MAX), nullptr);
  EXPECT_EQ(tlmx_log_grid(0, 1, kTlmxGridMaxElems + 1), nullptr);
  // These spans yield no count that an integer could hold, and converting such a double to an
  // integer is undefined in C++.
  EXPECT_EQ(tlmx_log_grid_decade(0, 1e300, 10), nullptr);
  EXPECT_EQ(tlmx_log_grid_decade(kNaN, 1, 10), nullptr);
  EXPECT_EQ(tlmx_log_grid_decade(0, std::numeric_limits<double>::infinity(), 10), nullptr);
}

TEST(TlmxStats, FindAbove) {
  Mx m(column({1, 2, 3}));
  struct Case {
    tlmx *m;
    double x;
    int32_t expected;
  };
  // The result is the first row strictly above x: 1.5 is first passed by the 2 in row 1, while 3
  // is not above itself. Every comparison with NaN is false, so nothing is found.
  for (const Case &c : {Case{m.get(), 1.5, 1}, Case{m.get(), 3, -1}, Case{m.get(), 0, 0},
                        Case{m.get(), kNaN, -1}, Case{nullptr, 0, -1}})
    EXPECT_EQ(mx_find_above(c.m, c.x, 0), c.expected) << c.x;
  EXPECT_EQ(mx_find_above(m.get(), 0, 1), -1);
}

TEST(TlmxStats, Parts) {
  Mx c(complex_matrix({{{1, 2}, {3, -4}}}));
  Mx re(tlmx_real_part(c.get()));
  Mx im(tlmx_imag_part(c.get()));
  EXPECT_EQ(real_rows(re.get()), (Rows{{1, 3}}));
  EXPECT_EQ(real_rows(im.get()), (Rows{{2, -4}}));
  EXPECT_FALSE(tlmx_is_complex(im.get()));
  Mx real(real_matrix({{5, 6}}, kTlmxMap));
  // Part 0 of a real matrix is a copy that keeps the storage kind. Its imaginary part is null, not
  // a matrix of zeros.
  Mx copy(tlmx_part(real.get(), 0));
  EXPECT_EQ(real_rows(copy.get()), (Rows{{5, 6}}));
  EXPECT_EQ(tlmx_storage(copy.get()), kTlmxMap);
  EXPECT_EQ(tlmx_imag_part(real.get()), nullptr);
  EXPECT_EQ(tlmx_part(nullptr, 0), nullptr);
}

TEST(TlmxStats, FlipRows) {
  Mx m(real_matrix({{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
  // The range is inclusive and the result keeps the full size; rows outside the range come out as
  // zeros, not as copies.
  Mx middle(mx_flip_rows(m.get(), 1, 2));
  EXPECT_EQ(real_rows(middle.get()), (Rows{{0, 0}, {3, 30}, {2, 20}, {0, 0}}));
  Mx all(mx_flip_rows(m.get(), 0, 3));
  EXPECT_EQ(real_rows(all.get()), (Rows{{4, 40}, {3, 30}, {2, 20}, {1, 10}}));
  Mx c(complex_matrix({{{1, 1}}, {{2, 2}}}));
  Mx c_flip(mx_flip_rows(c.get(), 0, 1));
  EXPECT_EQ(complex_rows(c_flip.get()), (CRows{{{2, 2}}, {{1, 1}}}));
  struct Bad {
    int32_t first, last;
  };
  for (const Bad &b : {Bad{-1, 2}, Bad{2, 1}, Bad{0, 4}})
    EXPECT_EQ(mx_flip_rows(m.get(), b.first, b.last), nullptr) << b.first << b.last;
}

TEST(TlmxStats, ComponentScaling) {
  Mx c(complex_matrix({{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}}));
  // The two factors act on the real and imaginary parts separately, which is not a complex
  // product: 1 + i gives 2 + 3i here, whereas (1 + i)(2 + 3i) would be -1 + 5i.
  mx_scale_col(c.get(), 1, 2, 3);
  EXPECT_EQ(complex_rows(c.get()), (CRows{{{1, 1}, {2, 3}}, {{1, 1}, {2, 3}}}));
  mx_scale_row(c.get(), 0, -1, 0);
  EXPECT_EQ(complex_rows(c.get()), (CRows{{{-1, 0}, {-2, 0}}, {{1, 1}, {2, 3}}}));
  // Indices outside the matrix are ignored. The size checks below matter because an ordinary write
  // past the edge makes a matrix grow.
  mx_scale_col(c.get(), 2, 5, 5);
  mx_scale_col(c.get(), -1, 5, 5);
  mx_scale_row(c.get(), 2, 5, 5);
  EXPECT_EQ(tlmx_cols(c.get()), 2);
  EXPECT_EQ(tlmx_rows(c.get()), 2);
  EXPECT_EQ(complex_rows(c.get()), (CRows{{{-1, 0}, {-2, 0}}, {{1, 1}, {2, 3}}}));
  mx_scale_col(nullptr, 0, 1, 1);
}

TEST(TlmxStats, PlainArrays) {
  const double values[] = {1, 2, 3, 4, 5, 6};
  // The array is laid out column by column, so 1 and 2 fill the first column of the 2 x 3 matrix.
  Mx m(tlmx_from_array(values, 2, 3));
  EXPECT_EQ(real_rows(m.get()), (Rows{{1, 3, 5}, {2, 4, 6}}));
  EXPECT_EQ(tlmx_storage(m.get()), kTlmxDense);
  int64_t count = -1;
  double *array = tlmx_to_array(m.get(), &count);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(std::vector<double>(array, array + 6), std::vector<double>(values, values + 6));
  // The array belongs to the caller and goes back through mem_free.
  mem_free(array);

  // A complex matrix is reduced to its real parts, so the 9s vanish. The count slot may be null.
  Mx c(complex_matrix({{{1, 9}}, {{2, 9}}}, kTlmxMap));
  double *real_parts = tlmx_to_array(c.get(), nullptr);
  ASSERT_NE(real_parts, nullptr);
  EXPECT_EQ(real_parts[0], 1);
  EXPECT_EQ(real_parts[1], 2);
  mem_free(real_parts);

  EXPECT_EQ(tlmx_from_array(nullptr, 2, 3), nullptr);
  EXPECT_EQ(tlmx_from_array(values, 0, 3), nullptr);
  EXPECT_EQ(tlmx_from_array(values, 2, -1), nullptr);
  // Set to a value no count can have, so that the 0 below proves the refused call wrote it.
  count = -1;
  EXPECT_EQ(tlmx_to_array(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(TlmxStats, ColumnOfValuesUpToItsRowBound) {
  const std::vector<double> values{1.5, -2, 3};
  struct Case {
    const double *values;
    int64_t count, max_rows;
    bool made;
  };
  // The row bound is inclusive: three values fit a bound of 3 but not of 2. A huge bound does not
  // lift the element limit.
  const Case cases[] = {
      {values.data(), 3, 3, true},
      {values.data(), 3, 2, false},
      {values.data(), 3, INT64_MAX, true},
      {values.data(), 0, 3, false},
      {values.data(), -1, 3, false},
      {values.data(), kTlmxMaxElements + 1, INT64_MAX, false},  // refused before reading
      {nullptr, 3, 3, false},
  };
  for (const Case &c : cases) {
    Mx m(tlmx_from_column(c.values, c.count, c.max_rows));
    EXPECT_EQ(m.get() != nullptr, c.made) << c.count << " of " << c.max_rows;
    if (m.get()) {
      EXPECT_EQ(real_rows(m.get()), (Rows{{1.5}, {-2}, {3}}));
    }
  }
}

}  // namespace
