#include "numerics/filt_fir_iir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FilterCase {
  const char *what;
  std::vector<double> signal;
  std::vector<double> ff;  // empty: no feed-forward array
  std::vector<double> fb;  // empty: no feedback array
  int32_t stride;
  int expected_result;
  std::vector<double> expected;
};

const double *taps_or_null(const std::vector<double> &taps) {
  return taps.empty() ? nullptr : taps.data();
}

TEST(FiltFirIir, TableOfCases) {
  const std::vector<FilterCase> cases = {
      {"single tap scales", {1, -2, 3}, {0.5}, {}, 1, 1, {0.5, -1, 1.5}},
      {"stride 2 holds the first sample before the start",
       {1, 0, 0, 0}, {1, 0.5}, {}, 2, 1, {1.5, 0.5, 0.5, 0}},
      {"constant comes out times the tap sum", {2, 2, 2, 2}, {1, -0.25, 0.5}, {}, 1, 1,
       {2.5, 2.5, 2.5, 2.5}},
      {"feedback only, zero before the start", {1, 0, 0}, {}, {0.5}, 1, 1, {1, -0.5, 0.25}},
      {"feedback at stride 2", {1, 1, 0, 0, 0}, {}, {0.5}, 2, 1, {1, 1, -0.5, -0.5, 0.25}},
      {"feed-forward then feedback on its output", {1, 0, 0}, {1, 1}, {0.5}, 1, 1,
       {2, 0, 0}},
      {"neither tap array leaves the signal", {1, 2}, {}, {}, 1, 0, {1, 2}},
      {"stride below 1 is refused", {1, 2}, {1, 1}, {}, 0, 0, {1, 2}},
      {"negative stride is refused by the feedback part", {1, 2}, {}, {1}, -1, 0, {1, 2}},
  };
  for (const auto &c : cases) {
    std::vector<double> x = c.signal;
    const int r = filt_fir_iir(x.data(), static_cast<int32_t>(x.size()), taps_or_null(c.ff),
                               static_cast<int32_t>(c.ff.size()), taps_or_null(c.fb),
                               static_cast<int32_t>(c.fb.size()), c.stride);
    EXPECT_EQ(r, c.expected_result) << c.what;
    ASSERT_EQ(x.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(x[i], c.expected[i]) << c.what << " @" << i;
  }
}

TEST(FiltFirIir, EmptySignalIsUntouchedAndSucceeds) {
  double x[2] = {7, 8};
  const double taps[1] = {3};
  EXPECT_EQ(filt_fir_inplace(x, 0, taps, 1, 1), 1);
  EXPECT_EQ(filt_iir_inplace(x, -5, taps, 1, 1), 1);
  EXPECT_EQ(x[0], 7);
  EXPECT_EQ(x[1], 8);
}

TEST(FiltFirIir, ZeroTapCountZeroesTheSignal) {
  double x[3] = {1, 2, 3};
  const double taps[1] = {3};
  EXPECT_EQ(filt_fir_inplace(x, 3, taps, 0, 1), 1);
  for (double v : x) EXPECT_EQ(v, 0.0);
}

TEST(FiltFirIir, NullSignalFailsWithoutTouchingAnything) {
  const double taps[1] = {1};
  EXPECT_EQ(filt_fir_inplace(nullptr, 3, taps, 1, 1), 0);
  EXPECT_EQ(filt_iir_inplace(nullptr, 3, taps, 1, 1), 0);
  EXPECT_EQ(filt_fir_iir(nullptr, 3, taps, 1, taps, 1, 1), 0);
  double x[2] = {1, 2};
  EXPECT_EQ(filt_fir_inplace(x, 2, nullptr, 1, 1), 0);
  EXPECT_EQ(filt_iir_inplace(x, 2, nullptr, 1, 1), 0);
}

TEST(FiltFirIir, FailingFeedForwardStopsBeforeTheFeedback) {
  // A NULL signal makes the feed-forward part fail; the feedback part must not run either.
  const double ff[1] = {1};
  const double fb[1] = {0.5};
  EXPECT_EQ(filt_fir_iir(nullptr, 4, ff, 1, fb, 1, 1), 0);
  // Stride 0 fails the feed-forward part on a real signal: the signal stays as it was.
  double x[3] = {1, 0, 0};
  EXPECT_EQ(filt_fir_iir(x, 3, ff, 1, fb, 1, 0), 0);
  EXPECT_EQ(x[1], 0.0);
}

}  // namespace
