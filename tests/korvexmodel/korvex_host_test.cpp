// libkorvex.so as a channel simulator drives it: several instances alive in separate threads at
// the same time, each with its own parameters, loaded with dlopen as a host loads the library.
#include <gtest/gtest.h>

#include "common/ami_host_fixture.h"

namespace {

using korvex_test::ami_host_case;

struct KorvexLibrary {
  static constexpr const char *kLibrary = KORVEX_LIBRARY;
  static constexpr int kUis = 600;
};

constexpr int kRounds = 3;  // runs per thread, so that the threads overlap throughout

// Each instance different: solved or given taps, limits, the RC low-pass, the receiver chains
// behind the back-channel solve, GetWave block sizes (0: statistical mode, AMI_Init alone).
const ami_host_case kCases[] = {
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

using KorvexHost = korvex_test::AmiHostTest<KorvexLibrary>;

TEST_F(KorvexHost, InstancesInSeparateThreadsGiveTheResultsOfOneAlone) {
  korvex_test::expect_threaded_runs_as_alone(lib_, *channel_, kCases, kRounds);
}

}  // namespace
