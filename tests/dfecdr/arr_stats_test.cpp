/*
 * Checks the statistics over one-column histograms, where a row number is a bin and the element
 * its weight, against values worked out by hand. Each test builds its input with histogram.
 * Results come back as a return value or through optional output pointers; a copy handed out that
 * way is a separate array which the test frees itself.
 */
#include "dfecdr/arr_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct ArrDeleter {
  void operator()(arr *a) const { arr_free(a); }
};
using Arr = std::unique_ptr<arr, ArrDeleter>;

// Rows run from first_row to first_row + size - 1, both ends included, with 8-byte elements for
// the doubles: eight values from -10 fill rows -10 to -3.
Arr histogram(const std::vector<double> &values, int32_t first_row = 0) {
  Arr a(arr_new_range(first_row, first_row + static_cast<int32_t>(values.size()) - 1, 0, 0, 8));
  for (size_t i = 0; i < values.size(); ++i) arr_set(a.get(), first_row + static_cast<int32_t>(i), 0, values[i]);
  return a;
}

const std::vector<double> kTwoLevels = {0, 0, 1, 4, 1, 0, 0, 3, 6, 3};

TEST(ArrStats, CumsumRunsBothWays) {
  Arr h = histogram({1, 2, 3});
  Arr up(arr_cumsum(h.get(), 1));
  Arr down(arr_cumsum(h.get(), -1));
  const double expected_up[] = {1, 3, 6}, expected_down[] = {6, 5, 3};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(arr_get(up.get(), r, 0), expected_up[r]);
    EXPECT_EQ(arr_get(down.get(), r, 0), expected_down[r]);
  }
}

TEST(ArrStats, SpanStatsByPeakAndByMass) {
  Arr h = histogram(kTwoLevels);
  // Trimmed span 2..9; the peak search runs over rows 6..9.
  EXPECT_EQ(arr_span_stats(h.get(), 2, 1, 0, nullptr, nullptr), 8);
  // By mass the top-down cumulative column is 18 18 18 17 13 12 12 12 9 3 and the target 4.5.
  EXPECT_EQ(arr_span_stats(h.get(), 2, 1, 1, nullptr, nullptr), 9);
  double width = -1;
  arr *copy = nullptr;
  EXPECT_EQ(arr_span_stats(h.get(), 2, 1, 0, &width, &copy), 8);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(arr_row_lo(copy), 6);
  EXPECT_EQ(arr_row_hi(copy), 9);
  EXPECT_EQ(arr_get(copy, 8, 0), 6.0);
  arr_free(copy);
  // Squared distances from the peak row 8, weighted by the values of rows 6 to 9, give 6 / 12, so
  // the width is about 0.707.
  EXPECT_NEAR(width, std::sqrt((4.0 * 0 + 1 * 3 + 0 * 6 + 1 * 3) / 12.0), 1e-12);
}

TEST(ArrStats, SpanStatsRefusals) {
  Arr zeros = histogram({0, 0, 0});
  // Starts at 5, so the 0 expected below must have been written by the refused call.
  double width = 5;
  EXPECT_EQ(arr_span_stats(zeros.get(), 2, 1, 0, &width, nullptr), -1);
  EXPECT_EQ(width, 0.0);
  Arr h = histogram(kTwoLevels);
  EXPECT_EQ(arr_span_stats(h.get(), 1, 1, 0, nullptr, nullptr), -1);
  EXPECT_EQ(arr_span_stats(nullptr, 2, 1, 0, nullptr, nullptr), -1);
}

TEST(ArrStats, SpanStatsOnNegativeBinsKeepsTheirRows) {
  // Bins below 0 V are real rows: the top half-interval is found among them.
  Arr h = histogram({9, 1, 0, 0, 2, 7, 1, 0}, -10);
  // Trimmed span -10..-4; search from -4 - 6/1/2 = -7.
  EXPECT_EQ(arr_span_stats(h.get(), 2, 1, 0, nullptr, nullptr), -5);
}

TEST(ArrStats, PeakStatsWalkBothWaysAndTakeDefaults) {
  Arr h = histogram({1, 5, 1, 1, 2});
  EXPECT_EQ(arr_peak_stats(h.get(), -1, -1, 0, nullptr, nullptr), 1);
  Arr twin = histogram({5, 0, 5});
  EXPECT_EQ(arr_peak_stats(twin.get(), 0, 2, 0, nullptr, nullptr), 0);  // first on ties
  EXPECT_EQ(arr_peak_stats(twin.get(), 2, 0, 0, nullptr, nullptr), 2);  // walking downward
  EXPECT_EQ(arr_peak_stats(twin.get(), 0, 2, 1, nullptr, nullptr), 0);  // half mass reached at once
  EXPECT_EQ(arr_peak_stats(twin.get(), 2, 0, 1, nullptr, nullptr), 2);
  arr *copy = nullptr;
  arr_peak_stats(twin.get(), 2, 0, 0, nullptr, &copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(arr_rows(copy), 3);
  EXPECT_EQ(arr_get(copy, 2, 0), 5.0);
  arr_free(copy);
}

TEST(ArrStats, DistStats) {
  Arr h = histogram({1, 1, 4, 1, 1});
  double mean = 0, spread = 0, mid1 = 0, mid2 = 0, ratio = 0;
  int32_t mid_row = -1;
  ASSERT_EQ(arr_dist_stats(h.get(), 0, 4, 0, &mean, &spread, &mid1, &mid2, &mid_row, &ratio, 0.5), 1);
  // The mean is over the bin values, 8 / 5, and not over the row numbers; the spread divides by
  // all 5 rows: sqrt(7.2 / 5) = 1.2.
  EXPECT_DOUBLE_EQ(mean, 1.6);
  EXPECT_DOUBLE_EQ(spread, std::sqrt((4 * 0.36 + 2.4 * 2.4) / 5));
  EXPECT_EQ(mid_row, 2);
  EXPECT_EQ(mid1, 4.0);
  EXPECT_EQ(mid2, 4.0);
  // Half-width trunc(4 * 0.5) / 2 = 1: rows 1..3 inside.
  EXPECT_DOUBLE_EQ(ratio, 6.0 / 2.0);
  ASSERT_EQ(arr_mean_spread(h.get(), &mean, &spread), 1);
  EXPECT_DOUBLE_EQ(mean, 1.6);
  ASSERT_EQ(arr_window_ratio(h.get(), &mid1, nullptr, &mid_row, &ratio), 1);
  EXPECT_EQ(mid_row, 2);
  EXPECT_DOUBLE_EQ(ratio, 4.0 / 4.0);  // default window: half-width 0
  EXPECT_EQ(arr_dist_stats(nullptr, 0, 1, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST(ArrStats, RmsWidth) {
  Arr h = histogram({1, 0, 1});
  // The last argument is the row that distances are measured from: (1 + 1) / 2 about row 1, (0 +
  // 4) / 2 about row 0.
  EXPECT_DOUBLE_EQ(arr_rms_width(h.get(), 0, 2, 1), 1.0);
  EXPECT_DOUBLE_EQ(arr_rms_width(h.get(), 0, 2, 0), std::sqrt(2.0));
}

}  // namespace
