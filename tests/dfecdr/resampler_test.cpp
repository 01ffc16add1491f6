/*
 * Checks how the resampler turns a row of inputs into steps on another grid. Each test pushes
 * inputs and drains the steps that became due, comparing step numbers and values exactly. With
 * rs_new(a, b), step k lies at input index k * a / b, counting inputs from 0.
 */
#include "dfecdr/resampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

struct RsDeleter {
  void operator()(phase_resampler *rs) const { rs_free(rs); }
};
using Rs = std::unique_ptr<phase_resampler, RsDeleter>;

using Steps = std::vector<std::pair<int32_t, double>>;

// Drains until rs_next returns -1, so the result holds just the steps this push made due.
Steps push_and_drain(phase_resampler *rs, double x) {
  rs_push(rs, x);
  Steps out;
  double v = 0;
  for (int32_t k = rs_next(rs, &v); k >= 0; k = rs_next(rs, &v)) out.emplace_back(k, v);
  return out;
}

TEST(Resampler, HoldsTheNewestInput) {
  Rs rs(rs_new(1, 4));
  EXPECT_EQ(rs_next(rs.get(), nullptr), -1);  // nothing before the first push
  EXPECT_TRUE(push_and_drain(rs.get(), 10).empty());
  EXPECT_EQ(push_and_drain(rs.get(), 20), (Steps{{1, 20}, {2, 20}, {3, 20}, {4, 20}}));
  EXPECT_EQ(push_and_drain(rs.get(), 30), (Steps{{5, 30}, {6, 30}, {7, 30}, {8, 30}}));
}

TEST(Resampler, InterpolatesBetweenTheLastTwoInputs) {
  Rs rs(rs_new(1, 4));
  rs_set_interpolate(rs.get());
  push_and_drain(rs.get(), 10);
  // Step 1 lies a quarter of the way from 10 to 20: 10 + 0.25 * 10 = 12.5.
  EXPECT_EQ(push_and_drain(rs.get(), 20), (Steps{{1, 12.5}, {2, 15}, {3, 17.5}, {4, 20}}));
}

TEST(Resampler, SlowerGridSkipsInputs) {
  Rs rs(rs_new(2, 1));
  std::vector<Steps> got;
  for (double x : {1, 2, 3, 4, 5}) got.push_back(push_and_drain(rs.get(), x));
  // Steps 1 and 2 lie at input indices 2 and 4, the third and fifth push.
  EXPECT_EQ(got, (std::vector<Steps>{{}, {}, {{1, 3}}, {}, {{2, 5}}}));
}

TEST(Resampler, PushAtTakesTheGivenIndex) {
  Rs rs(rs_new(1, 2));
  const int64_t index = 3;
  rs_push_at(rs.get(), 7, &index);
  // Index 3 at two steps per input gives 3 * 2 = 6, yet the first step handed out below is still
  // 1.
  EXPECT_EQ(rs->end, 6);
  EXPECT_EQ(rs_index_to_step(rs.get(), 5), 10);
  EXPECT_EQ(rs_next(rs.get(), nullptr), 1);
  EXPECT_EQ(rs_push(nullptr, 1), 0);
  EXPECT_EQ(rs_next(nullptr, nullptr), -1);
  EXPECT_EQ(rs_index_to_step(nullptr, 5), 0);
}

}  // namespace
