/*
 * Runs model instances alone first and then together in threads, and compares the two sets of
 * results field by field. The lone runs come first because they are the reference for the threaded
 * ones. Both go through ami_host_run, so a case takes the same path each time. The comparisons
 * happen on the calling thread, after threaded_runs has joined its threads.
 */
#include "common/ami_host_fixture.h"

#include <cstddef>
#include <vector>

#include "common/threaded_runs.h"

namespace korvex_test {

namespace {

void expect_same_run(const ami_run_result &got, const ami_run_result &want,
                     const std::string &what) {
  EXPECT_EQ(got.init_result, want.init_result) << what;
  EXPECT_EQ(got.getwave_result, want.getwave_result) << what;
  EXPECT_EQ(got.close_result, want.close_result) << what;
  EXPECT_EQ(got.message, want.message) << what;
  EXPECT_EQ(got.first_reply, want.first_reply) << what;
  EXPECT_EQ(got.impulse, want.impulse) << what;
  EXPECT_EQ(got.wave, want.wave) << what;
  EXPECT_EQ(got.clock_times, want.clock_times) << what;
}

}  // namespace

ami_run_result ami_host_run(const ami_library &lib, const example_channel &channel,
                            const ami_host_case &c) {
  return c.block > 0 ? ami_run(lib, channel, c.parameters, c.block)
                     : ami_init_only(lib, channel, c.parameters);
}

void expect_threaded_runs_as_alone(
    const ami_library &lib, const example_channel &channel, std::span<const ami_host_case> cases,
    int rounds,
    const std::function<void(const ami_run_result &alone, const ami_host_case &c)> &check_alone) {
  // Filled in the order of cases, so alone[i], cases[i] and threaded[i] belong together in the
  // loops below.
  std::vector<ami_run_result> alone;
  for (const ami_host_case &c : cases) {
    alone.push_back(ami_host_run(lib, channel, c));
    ASSERT_EQ(alone.back().init_result, 1) << c.parameters << "\n" << alone.back().message;
    if (check_alone) {
      check_alone(alone.back(), c);
      // A fatal failure inside check_alone returns from that callable only, so it has to be looked
      // up here to stop before the threads start.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t j = i + 1; j < cases.size(); ++j)
      ASSERT_TRUE(alone[i].wave != alone[j].wave || alone[i].impulse != alone[j].impulse)
          << cases[i].parameters << " / " << cases[j].parameters;

  const std::vector<std::vector<ami_run_result>> threaded = threaded_runs<ami_run_result>(
      cases.size(), rounds, [&](size_t i) { return ami_host_run(lib, channel, cases[i]); });

  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(threaded[i].size(), static_cast<size_t>(rounds));
    for (int round = 0; round < rounds; ++round)
      expect_same_run(threaded[i][static_cast<size_t>(round)], alone[i],
                      std::string(cases[i].parameters) + " round " + std::to_string(round));
  }
}

}  // namespace korvex_test
