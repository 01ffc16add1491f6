// libdrelan2.so as a channel simulator drives it: several instances alive in separate threads at
// the same time, each with its own parameters, loaded with dlopen as a host loads the library.
#include <gtest/gtest.h>

#include "common/ami_host_fixture.h"

namespace {

using korvex_test::ami_host_case;

struct Drelan2Library {
  static constexpr const char *kLibrary = DRELAN2_LIBRARY;
  // Ticks start at about UI 600; the rest is the CDR and DFE at work.
  static constexpr int kUis = 1500;
};

constexpr int kRounds = 4;  // runs per thread, so that the threads overlap throughout

// Each instance different: tap count, step, output mode, jitter, frequency offset, interpolation,
// the two-tap FFE on the impulse, feedback off.
const ami_host_case kCases[] = {
    {"(drelan2 (ndfe 5)(mu 0.01))", 1024},
    {"(drelan2 (ndfe 3)(mu 0.002)(dfe_return_state 1))", 300},
    {"(drelan2 (ndfe 8)(mu 0.005)(slicerout 1)(dfe_dstate_scale 2))", 777},
    {"(drelan2 (ndfe 5)(mu 0.01)(auto2tapffe 1))", 4096},
    {"(drelan2 (ndfe 4)(mu 0.01)(sjit (cycperui 0.003)(ui 0.2)))", 500},
    {"(drelan2 (ndfe 6)(mu 0.02)(foffset 200))", 64},
    {"(drelan2 (ndfe 2)(mu 0.01)(res 32)(cdrinterpol 1))", 1000},
    {"(drelan2 (ndfe 5)(mu 0.01)(dfe_off 1))", 2048},
};

using Drelan2Host = korvex_test::AmiHostTest<Drelan2Library>;

TEST_F(Drelan2Host, InstancesInSeparateThreadsGiveTheResultsOfOneAlone) {
  korvex_test::expect_threaded_runs_as_alone(
      lib_, *channel_, kCases, kRounds, [](const ami_run_result &alone, const ami_host_case &c) {
        ASSERT_EQ(alone.getwave_result, 1) << c.parameters;
        ASSERT_EQ(alone.close_result, 1) << c.parameters;
        ASSERT_GT(alone.clock_times.size(), 300u) << c.parameters;
      });
}

}  // namespace
