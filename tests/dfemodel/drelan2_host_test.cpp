// libdrelan2.so as a channel simulator drives it: several instances alive in separate threads at
// the same time, each with its own parameters, loaded with dlopen as a host loads the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/threaded_runs.h"
#include "example_channel.h"

namespace {

// Ticks start at about UI 600; the rest is the CDR and DFE at work.
constexpr int kUis = 1500;
constexpr int kRounds = 4;  // runs per thread, so that the threads overlap throughout

struct Case {
  const char *parameters;
  long block;
};

// Each instance different: tap count, step, output mode, jitter, frequency offset, interpolation,
// the two-tap FFE on the impulse, feedback off.
const Case kCases[] = {
    {"(drelan2 (ndfe 5)(mu 0.01))", 1024},
    {"(drelan2 (ndfe 3)(mu 0.002)(dfe_return_state 1))", 300},
    {"(drelan2 (ndfe 8)(mu 0.005)(slicerout 1)(dfe_dstate_scale 2))", 777},
    {"(drelan2 (ndfe 5)(mu 0.01)(auto2tapffe 1))", 4096},
    {"(drelan2 (ndfe 4)(mu 0.01)(sjit (cycperui 0.003)(ui 0.2)))", 500},
    {"(drelan2 (ndfe 6)(mu 0.02)(foffset 200))", 64},
    {"(drelan2 (ndfe 2)(mu 0.01)(res 32)(cdrinterpol 1))", 1000},
    {"(drelan2 (ndfe 5)(mu 0.01)(dfe_off 1))", 2048},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

class Drelan2Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ami_library_open(DRELAN2_LIBRARY, &lib_, &error)) << error;
    channel_ = new example_channel(example_channel_make(kUis));
  }
  static void TearDownTestSuite() {
    delete channel_;
    channel_ = nullptr;
  }

  static ami_library lib_;
  static example_channel *channel_;
};

ami_library Drelan2Host::lib_;
example_channel *Drelan2Host::channel_ = nullptr;

void expect_same_run(const ami_run_result &got, const ami_run_result &want,
                     const std::string &what) {
  EXPECT_EQ(got.init_result, 1) << what;
  EXPECT_EQ(got.getwave_result, 1) << what;
  EXPECT_EQ(got.close_result, 1) << what;
  EXPECT_EQ(got.message, want.message) << what;
  EXPECT_EQ(got.impulse, want.impulse) << what;
  EXPECT_EQ(got.wave, want.wave) << what;
  EXPECT_EQ(got.clock_times, want.clock_times) << what;
}

TEST_F(Drelan2Host, InstancesInSeparateThreadsGiveTheResultsOfOneAlone) {
  std::vector<ami_run_result> alone;
  for (const Case &c : kCases) {
    alone.push_back(ami_run(lib_, *channel_, c.parameters, c.block));
    ASSERT_EQ(alone.back().init_result, 1) << c.parameters;
    ASSERT_GT(alone.back().clock_times.size(), 300u) << c.parameters;
  }
  // The instances differ from one another, so that a result that went to the wrong instance shows.
  for (size_t i = 0; i < kCaseCount; ++i)
    for (size_t j = i + 1; j < kCaseCount; ++j)
      ASSERT_TRUE(alone[i].wave != alone[j].wave || alone[i].impulse != alone[j].impulse)
          << kCases[i].parameters << " / " << kCases[j].parameters;

  const std::vector<std::vector<ami_run_result>> threaded =
      korvex_test::threaded_runs<ami_run_result>(kCaseCount, kRounds, [](size_t i) {
        return ami_run(lib_, *channel_, kCases[i].parameters, kCases[i].block);
      });

  for (size_t i = 0; i < kCaseCount; ++i) {
    ASSERT_EQ(threaded[i].size(), static_cast<size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round)
      expect_same_run(threaded[i][static_cast<size_t>(round)], alone[i],
                      std::string(kCases[i].parameters) + " round " + std::to_string(round));
  }
}

}  // namespace
