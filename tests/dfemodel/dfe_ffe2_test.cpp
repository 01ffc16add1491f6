#include "dfemodel/dfe_ffe2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

double abs_sum(const std::vector<double> &h) {
  double s = 0;
  for (double x : h) s += std::fabs(x);
  return s;
}

// h through the taps {1, c} one UI (spb samples) apart, samples before the start taken as
// `before`, rescaled to the sum of magnitudes of the original.
std::vector<double> expected_ffe(const std::vector<double> &h, int spb, double c, double before) {
  std::vector<double> y(h.size());
  for (size_t k = 0; k < h.size(); ++k)
    y[k] = h[k] + c * (k >= static_cast<size_t>(spb) ? h[k - static_cast<size_t>(spb)] : before);
  const double g = abs_sum(h) / abs_sum(y);
  for (double &v : y) v *= g;
  return y;
}

TEST(DfeFfe2, CancelsTheFirstPostCursor) {
  for (double sign : {1.0, -1.0}) {
    std::vector<double> h(120, 0.0);
    h[0] = 0.02 * sign;
    h[39] = 0.4 * sign;
    h[40] = 1.0 * sign;
    h[56] = 0.3 * sign;
    h[72] = 0.1 * sign;
    const std::vector<double> original = h;
    EXPECT_DOUBLE_EQ(dfe_ffe2_estimate(h.data(), 120, 16, 0), -0.3);  // estimate only
    EXPECT_EQ(h, original);
    // The peak lies 2.5 UI from the start: no padding, the first sample stands in before it.
    EXPECT_DOUBLE_EQ(dfe_ffe2_estimate(h.data(), 120, 16, 1), -0.3);
    EXPECT_EQ(h[56], 0.0);
    EXPECT_NEAR(abs_sum(h), abs_sum(original), 1e-12);
    const std::vector<double> want = expected_ffe(original, 16, -0.3, original[0]);
    for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(h[k], want[k], 1e-15) << k;
  }
}

TEST(DfeFfe2, PeakCloseToTheStartIsPaddedWithZeros) {
  // The peak 1.25 UI from the start: zeros stand in for the samples before it.
  std::vector<double> h(80, 0.0);
  h[0] = 0.2;
  h[20] = 1.0;
  h[36] = 0.5;
  const std::vector<double> original = h;
  EXPECT_DOUBLE_EQ(dfe_ffe2_estimate(h.data(), 80, 16, 1), -0.5);
  const std::vector<double> want = expected_ffe(original, 16, -0.5, 0.0);
  for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(h[k], want[k], 1e-15) << k;
}

TEST(DfeFfe2, ImpulsesThatGiveNoEstimateStayUnchanged) {
  struct Case {
    const char *what;
    std::vector<double> h;
    int spb;
  };
  std::vector<double> early(64, 0.0), last_ui(64, 0.0), huge(64, 0.0);
  early[10] = 1.0;           // the peak within the first UI
  last_ui[50] = 1.0;         // the peak in the last UI: no first post-cursor to read
  last_ui[49] = 0.5;
  for (size_t k = 20; k < 40; ++k) huge[k] = 1e308;  // sums beyond the double range
  const Case cases[] = {
      {"peak in the first UI", early, 16},
      {"peak in the last UI", last_ui, 16},
      {"sums overflow", huge, 16},
      {"no samples per UI", last_ui, 0},
  };
  for (const Case &c : cases) {
    std::vector<double> h = c.h;
    EXPECT_EQ(dfe_ffe2_estimate(h.data(), static_cast<int32_t>(h.size()), c.spb, 1), 0.0) << c.what;
    EXPECT_EQ(h, c.h) << c.what;
  }
  EXPECT_EQ(dfe_ffe2_estimate(nullptr, 10, 2, 1), 0.0);
  std::vector<double> h(4, 1.0);
  EXPECT_EQ(dfe_ffe2_estimate(h.data(), 0, 2, 1), 0.0);
}

TEST(DfeFfe2, AutoFfeFollowsTheKeyword) {
  std::vector<double> h(120, 0.0);
  h[40] = 1.0;
  h[56] = 0.3;
  const std::vector<double> original = h;
  dfe_state *plain = dfe_new(16, 1, 64, 0, 0, DFECDR_DRELAN2);
  EXPECT_EQ(dfe_auto_ffe2(plain, h.data(), 120), 1);
  EXPECT_EQ(h, original);
  dfe_parse_params(plain, "(drelan2 (auto2tapffe 1))");
  EXPECT_EQ(dfe_auto_ffe2(plain, h.data(), 120), 1);
  EXPECT_EQ(h[56], 0.0);  // 16 samples per UI
  EXPECT_EQ(dfe_auto_ffe2(plain, nullptr, 120), 1);
  EXPECT_EQ(dfe_auto_ffe2(nullptr, h.data(), 120), 0);
  dfe_free(plain);
}

TEST(DfeFfe2, SumsAndPaddedCopies) {
  const double v[] = {1.0, -2.0, 3.0};
  EXPECT_EQ(dfe_abs_sum(v, 3, 0), 2.0);
  EXPECT_EQ(dfe_abs_sum(v, 3, 1), 6.0);
  EXPECT_EQ(dfe_abs_sum(nullptr, 3, 1), 0.0);
  int64_t length = 0;
  double *copy = dfe_pad_copy(-2, v, 3, &length);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::vector<double>(copy, copy + 5), (std::vector<double>{0, 0, 1, -2, 3}));
  std::free(copy);
  copy = dfe_pad_copy(3, v, 3, &length);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::vector<double>(copy, copy + 3), (std::vector<double>{1, -2, 3}));
  std::free(copy);
  EXPECT_EQ(dfe_pad_copy(0, nullptr, 3, &length), nullptr);
}

}  // namespace
