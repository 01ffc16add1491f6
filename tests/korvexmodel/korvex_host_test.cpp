// libkorvex.so as a channel simulator drives it: several instances alive in separate threads at
// the same time, each with its own parameters, loaded with dlopen as a host loads the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/threaded_runs.h"
#include "example_channel.h"

namespace {

constexpr int kUis = 600;
constexpr int kRounds = 3;  // runs per thread, so that the threads overlap throughout

struct Case {
  const char *parameters;
  long block;  // samples per AMI_GetWave call; 0: statistical mode, AMI_Init alone
};

// Each instance different: solved or given taps, limits, the RC low-pass, the receiver chains
// behind the back-channel solve, GetWave block sizes.
const Case kCases[] = {
    {"(korvex (fwd 3)(lffe 0.25 1 0.5)(csum 1))", 0},
    {"(korvex (fwd 4)(pre 1)(rc 10p))", 0},
    {"(korvex (fwd 3)(backchannelflt (cte1 (pcix3spec2 (dbl 6)(f0 5e9)(f2 2e10))) (dfe (ndfe 2))))",
     0},
    {"(korvex (fwd 2)(backchannelflt (agc (agcgain 1.5)) (cte (pcix3spec2 (dbl 3)(f0 4e9)(f2 "
     "2e10)))))",
     0},
    {"(korvex (UseGetWave 1)(lffe 0.25 1 0.5))", 1024},
    {"(korvex (UseGetWave 1)(fwd 3)(rc 20p))", 333},
    {"(korvex (UseGetWave 1)(taps (0 -0.1)(1 0.7)(2 -0.2)))", 4096},
    {"(korvex (UseGetWave 1)(fwd 3)"
     "(backchannelflt (cte1 (pcix3spec2 (dbl 6)(f0 5e9)(f2 2e10))) (dfe (ndfe 2))))",
     500},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

class KorvexHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ami_library_open(KORVEX_LIBRARY, &lib_, &error)) << error;
    channel_ = new example_channel(example_channel_make(kUis));
  }
  static void TearDownTestSuite() {
    ami_library_close(&lib_);
    delete channel_;
    channel_ = nullptr;
  }

  static ami_run_result run(const Case &c) {
    return c.block > 0 ? ami_run(lib_, *channel_, c.parameters, c.block)
                       : ami_init_only(lib_, *channel_, c.parameters);
  }

  static ami_library lib_;
  static example_channel *channel_;
};

ami_library KorvexHost::lib_;
example_channel *KorvexHost::channel_ = nullptr;

void expect_same_run(const ami_run_result &got, const ami_run_result &want,
                     const std::string &what) {
  EXPECT_EQ(got.init_result, want.init_result) << what;
  EXPECT_EQ(got.getwave_result, want.getwave_result) << what;
  EXPECT_EQ(got.close_result, want.close_result) << what;
  EXPECT_EQ(got.message, want.message) << what;
  EXPECT_EQ(got.first_reply, want.first_reply) << what;
  EXPECT_EQ(got.impulse, want.impulse) << what;
  EXPECT_EQ(got.wave, want.wave) << what;
}

TEST_F(KorvexHost, InstancesInSeparateThreadsGiveTheResultsOfOneAlone) {
  std::vector<ami_run_result> alone;
  for (const Case &c : kCases) {
    alone.push_back(run(c));
    ASSERT_EQ(alone.back().init_result, 1) << c.parameters << "\n" << alone.back().message;
  }
  // The instances differ from one another, so that a result that went to the wrong instance shows.
  for (size_t i = 0; i < kCaseCount; ++i)
    for (size_t j = i + 1; j < kCaseCount; ++j)
      ASSERT_TRUE(alone[i].wave != alone[j].wave || alone[i].impulse != alone[j].impulse)
          << kCases[i].parameters << " / " << kCases[j].parameters;

  const std::vector<std::vector<ami_run_result>> threaded =
      korvex_test::threaded_runs<ami_run_result>(kCaseCount, kRounds,
                                                 [](size_t i) { return run(kCases[i]); });

  for (size_t i = 0; i < kCaseCount; ++i) {
    ASSERT_EQ(threaded[i].size(), static_cast<size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round)
      expect_same_run(threaded[i][static_cast<size_t>(round)], alone[i],
                      std::string(kCases[i].parameters) + " round " + std::to_string(round));
  }
}

}  // namespace
