/*
 * Compares five matrix routines with small results worked out by hand: a box kernel, a centred cut
 * of columns, a convolution limited to a range of lines, a gathering of every step-th row and a
 * resampling that keeps column sums. Apart from the convolution test, each runs a table of cases
 * through one call, and where a case can be refused an empty expectation stands for a NULL result.
 * The tests share no state, so they may run in any order.
 */
#include "stateye/stateye_support.h"

#include <gtest/gtest.h>

#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::column_rows;
using korvex_test::Rows;

// The box starts at row n / 2 - b, is 2 b rows long and holds 1 / (2 b), so the column sums to 1.
// For n = 10 and b = 2 that is rows 3 to 6 at 0.25; b = 0 leaves a single 1 at row n / 2. A box
// longer than the column, such as 4 rows in 3, gives NULL.
TEST(PdfDualSpike, BoxOfTwoBRowsAroundTheCentre) {
  struct Case {
    int64_t n, b;
    Rows expected;  // empty: NULL
  } cases[] = {
      {10, 2, column_rows({0, 0, 0, 0.25, 0.25, 0.25, 0.25, 0, 0, 0})},
      {10, 0, column_rows({0, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
      {5, 1, column_rows({0, 0.5, 0.5, 0, 0})},
      {4, 2, column_rows({0.25, 0.25, 0.25, 0.25})},
      {1, 0, column_rows({1})},
      {3, 2, {}},
      {10, -1, {}},
      {0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.b));
    Mx m(pdf_dual_spike(c.n, c.b));
    // A refused case ends here, before the null result can reach real_rows.
    if (c.expected.empty()) {
      EXPECT_EQ(m.get(), nullptr);
      continue;
    }
    ASSERT_NE(m.get(), nullptr);
    expect_near_rows(real_rows(m.get()), c.expected, 1e-15);
  }
}

// The cut starts at column (5 - w) / 2, rounded down: w = 3 and w = 2 both start at column 1, so
// an even width leans to the left. A width of 0 or one beyond the source gives NULL.
TEST(TlmxCenterCols, MiddleColumns) {
  Mx m(real_matrix({{0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}}));
  struct Case {
    int64_t w;
    Rows expected;  // empty: NULL
  } cases[] = {
      {3, {{1, 2, 3}, {11, 12, 13}}},
      {2, {{1, 2}, {11, 12}}},
      {5, {{0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}}},
      {6, {}},
      {0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w);
    Mx out(tlmx_center_cols(m.get(), c.w));
    if (c.expected.empty()) {
      EXPECT_EQ(out.get(), nullptr);
      continue;
    }
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(real_rows(out.get()), c.expected);
  }
}

// Column 1 is 0 4 0 4 0, so its row 0 gets 0.25 * 4 = 1 and row 2 gets 1 from each neighbour.
// Nothing wraps round or comes in from outside the matrix.
TEST(PdfConvolve, RangeConvolvedOtherLinesZero) {
  Mx m(real_matrix({{0, 0, 0}, {0, 4, 0}, {4, 0, 4}, {0, 4, 0}, {0, 0, 0}}));
  Mx kernel(real_matrix({{0.25}, {0.5}, {0.25}}));
  Mx cols(pdf_convolve_cols(m.get(), kernel.get(), 1, 1));
  ASSERT_NE(cols.get(), nullptr);
  expect_near_rows(real_rows(cols.get()), {{0, 1, 0}, {0, 2, 0}, {0, 2, 0}, {0, 2, 0}, {0, 1, 0}});
  // A last line of -1 is accepted and takes column 0 in: its only 4 sits in row 2, which leaves
  // 0.25 * 4 = 1 in row 1.
  Mx all(pdf_convolve_cols(m.get(), kernel.get(), 0, -1));
  ASSERT_NE(all.get(), nullptr);
  EXPECT_NEAR(real_rows(all.get())[1][0], 1, 1e-12);
  // The last line is an inclusive index, so 3 is already past the three columns.
  EXPECT_EQ(pdf_convolve_cols(m.get(), kernel.get(), 0, 3), nullptr);
  // The same column kernel is laid along the row here: 4 0 4 gives 0.5 * 4 = 2 at both ends and 1
  // + 1 = 2 in the middle.
  Mx rows(pdf_convolve_rows(m.get(), kernel.get(), 2, 2));
  ASSERT_NE(rows.get(), nullptr);
  expect_near_rows(real_rows(rows.get()), {{0, 0, 0}, {0, 0, 0}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(pdf_convolve_rows(m.get(), kernel.get(), 0, 5), nullptr);
}

// Start 3 and step 4 gather rows 3 and 7 of column 0. The output opens with one extra row ahead of
// the gathered ones, so 30 stands twice and the recorded start of column 0 is 1; column 1 follows
// at row 3 with 11, 41, 71.
TEST(XyzTracePath, GathersCongruentRowsOfEachColumn) {
  // Source element (r, c) = 10 r + c, 10 rows.
  Rows source_rows;
  for (int r = 0; r < 10; ++r) source_rows.push_back({10.0 * r, 10.0 * r + 1});
  Mx source(real_matrix(source_rows));
  struct Case {
    const char *what;
    Rows start, step;
    int all;
    std::vector<double> values, index, starts;  // values empty: NULL
  } cases[] = {
      {"both columns", {{3, 1}}, {{4, 3}}, 1, {30, 30, 70, 11, 41, 71}, {0, 0, 0, 1, 1, 1}, {1, 3}},
      {"column 0 alone", {{3, 1}}, {{4, 3}}, 0, {30, 30, 70}, {0, 0, 0}, {1, -1}},
      {"a negative start from its lowest congruent row", {{-1, 0}}, {{4, 5}}, 1,
       {0, 30, 70, 1, 51}, {0, 0, 0, 1, 1}, {1, 3}},
      {"a step beyond the rows", {{2, 0}}, {{20, 1}}, 0, {20, 20}, {0, 0}, {1, -1}},
      {"a step of 0", {{0, 0}}, {{0, 1}}, 0, {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx start(real_matrix(c.start)), step(real_matrix(c.step));
    tlmx *index = nullptr, *starts = nullptr;
    Mx out(xyz_trace_path(nullptr, 1, source.get(), start.get(), step.get(), c.all, &index,
                          &starts));
    Mx owned_index(index), owned_starts(starts);
    if (c.values.empty()) {
      EXPECT_EQ(out.get(), nullptr);
      EXPECT_EQ(index, nullptr);
      continue;
    }
    ASSERT_NE(out.get(), nullptr);
    ASSERT_EQ(tlmx_cols(out.get()), 2);
    ASSERT_EQ(tlmx_rows(out.get()), int32_t(c.values.size()));
    for (size_t r = 0; r < c.values.size(); ++r) {
      EXPECT_EQ(tlmx_get(out.get(), int32_t(r), 1), c.values[r]) << r;
      // The values were asked for in column 1 of a new matrix, so column 0 exists but stays 0.
      EXPECT_EQ(tlmx_get(out.get(), int32_t(r), 0), 0) << r;
      EXPECT_EQ(tlmx_get(index, int32_t(r), 0), c.index[r]) << r;
    }
    // A start of -1 marks a column that was not gathered because all is 0.
    for (size_t k = 0; k < c.starts.size(); ++k)
      EXPECT_EQ(tlmx_get(starts, 0, int32_t(k)), c.starts[k]) << k;
  }
  // A given destination is written in place and grows.
  Mx dest(real_matrix({{7}}));
  Mx start(real_matrix({{3, 1}})), step(real_matrix({{4, 3}}));
  // The returned pointer is the destination itself, not a second matrix to be owned.
  EXPECT_EQ(xyz_trace_path(dest.get(), 0, source.get(), start.get(), step.get(), 0, nullptr,
                           nullptr),
            dest.get());
  EXPECT_EQ(real_rows(dest.get()), column_rows({30, 30, 70}));
  EXPECT_EQ(xyz_trace_path(nullptr, -1, source.get(), start.get(), step.get(), 0, nullptr,
                           nullptr),
            nullptr);
}

// The resampled column is the difference of its interpolated running sum, which is why the total
// survives a change of row count. The new axis is evenly spaced over the old one, 0.5 apart for 9
// rows.
TEST(SpectrumWindowFft, ResamplesKeepingEachColumnsSum) {
  // Axis 0 .. 4 and two value columns of sums 5 and 4.
  Mx m(real_matrix({{0, 1, 0}, {1, 1, 2}, {2, 1, 0}, {3, 1, 0}, {4, 1, 2}}));
  struct Case {
    int64_t n;
    int direction;
  } cases[] = {{9, 1}, {9, -1}, {3, 1}, {17, -1}, {5, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.direction));
    Mx out(spectrum_window_fft(m.get(), c.n, c.direction, 0));
    ASSERT_NE(out.get(), nullptr);
    ASSERT_EQ(tlmx_rows(out.get()), c.n);
    double sum1 = 0, sum2 = 0;
    for (int32_t r = 0; r < c.n; ++r) {
      EXPECT_NEAR(tlmx_get(out.get(), r, 0), 4.0 * r / double(c.n - 1), 1e-12) << r;
      sum1 += tlmx_get(out.get(), r, 1);
      sum2 += tlmx_get(out.get(), r, 2);
    }
    EXPECT_NEAR(sum1, 5, 1e-12);
    EXPECT_NEAR(sum2, 4, 1e-12);
  }
  // A flat column on twice the points: the first row of the direction keeps its running sum, the
  // others half a row's value each.
  Mx forward(spectrum_window_fft(m.get(), 9, 1, 0));
  EXPECT_NEAR(tlmx_get(forward.get(), 0, 1), 1, 1e-12);
  EXPECT_NEAR(tlmx_get(forward.get(), 1, 1), 0.5, 1e-12);
  Mx backward(spectrum_window_fft(m.get(), 9, -1, 0));
  EXPECT_NEAR(tlmx_get(backward.get(), 8, 1), 1, 1e-12);
  EXPECT_NEAR(tlmx_get(backward.get(), 0, 1), 0.5, 1e-12);
  // On the same points nothing changes.
  Mx same(spectrum_window_fft(m.get(), 5, 1, 0));
  expect_near_rows(real_rows(same.get()), real_rows(m.get()));
  // With an axis column of -1, column 0 is treated as values like the others.
  Mx no_axis(spectrum_window_fft(m.get(), 5, 1, -1));
  EXPECT_NEAR(tlmx_get(no_axis.get(), 4, 0), 4, 1e-12);  // summed and differenced back
  // One row spans no interval to interpolate over, be it in the output or in the input.
  EXPECT_EQ(spectrum_window_fft(m.get(), 1, 1, 0), nullptr);
  Mx one_row(real_matrix({{1, 2}}));
  EXPECT_EQ(spectrum_window_fft(one_row.get(), 4, 1, 0), nullptr);
}

}  // namespace
