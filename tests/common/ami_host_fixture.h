// The host test of a model library: a channel simulator's instances alive in separate threads at
// the same time, each with its own parameters, on the built library loaded with dlopen as a host
// loads it. A suite derives its fixture from `AmiHostTest<Model>` (Model names the library path
// as kLibrary and the example channel's length in UIs as kUis) and gives its cases to
// `expect_threaded_runs_as_alone`.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "ami_host_support.h"
#include "example_channel.h"

namespace korvex_test {

// One instance: its parameter string and the samples of each AMI_GetWave call (0: AMI_Init alone,
// statistical mode).
struct ami_host_case {
  const char *parameters;
  long block;
};

// The run of one case: `ami_run` in blocks, or `ami_init_only` for block 0.
ami_run_result ami_host_run(const ami_library &lib, const example_channel &channel,
                            const ami_host_case &c);

// Runs every case alone (AMI_Init must succeed; check_alone, when given, adds the suite's own
// checks of a lone run), checks that no two cases give the same result (so that a result that went
// to the wrong instance shows), then runs all cases at once, one thread each, rounds times in
// every thread, and expects every threaded run to give what its lone run gave: results, message,
// first back-channel reply, impulse, waveform and clock times.
void expect_threaded_runs_as_alone(
    const ami_library &lib, const example_channel &channel, std::span<const ami_host_case> cases,
    int rounds,
    const std::function<void(const ami_run_result &alone, const ami_host_case &c)> &check_alone =
        {});

// The library and the example channel, loaded once for the suite.
template <class Model>
class AmiHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ami_library_open(Model::kLibrary, &lib_, &error)) << error;
    channel_ = new example_channel(example_channel_make(Model::kUis));
  }
  static void TearDownTestSuite() {
    ami_library_close(&lib_);
    delete channel_;
    channel_ = nullptr;
  }

  static inline ami_library lib_{};
  static inline example_channel *channel_ = nullptr;
};

}  // namespace korvex_test
