// drelan2's AMI_GetWave through libdrelan2.so loaded with dlopen, as a host calls it: the example
// channel (a lossy line at 32 samples per UI, PRBS7) in blocks of 1,024 samples with five
// adaptive taps, in samples per second, with the heap allocations per block after the first.
// Alongside, linked in directly: the DFE step in the library form and the CDR alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "dfecdr/cdr.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "example_blocks.h"
#include "example_channel.h"

namespace {

using korvex_bench::channel;
using korvex_bench::kBlock;

constexpr char kParameters[] = "(drelan2 (ndfe 5)(mu 0.01))";

// Past the CDR's measuring window and the first tick, so that the DFE adapts while timed.
void BM_Drelan2GetWave(benchmark::State &state) {
  korvex_bench::time_getwave(state, DRELAN2_LIBRARY, kParameters, 40, false);
}

void BM_DfeStepLibraryForm(benchmark::State &state) {
  const example_channel &ch = channel();
  dfe_state *dfe = dfe_new(ch.bit_time, ch.sample_interval, 64, 0, 5);
  dfe_parse_params(dfe, "(rx (ndfe 5)(mu 0.01))");
  dfe_start(dfe);
  size_t pos = 0;
  double sink = 0;
  for (size_t i = 0; i < 40 * kBlock; ++i) {
    sink += dfe_step_sample(dfe, ch.wave[pos], nullptr, nullptr, nullptr, nullptr, nullptr);
    if (++pos == ch.wave.size()) pos = 0;
  }
  for (auto _ : state) {
    double clock = 0;
    sink += dfe_step_sample(dfe, ch.wave[pos], &clock, nullptr, nullptr, nullptr, nullptr);
    if (++pos == ch.wave.size()) pos = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  dfe_free(dfe);
}

// The bare reference: the same samples through the drelan2 form of the CDR alone.
void BM_CdrOnly(benchmark::State &state) {
  const example_channel &ch = channel();
  cdr_state *cdr = cdr_new(ch.bit_time, ch.sample_interval, 64, 0, DFECDR_DRELAN2);
  cdr_start(cdr);
  size_t pos = 0;
  double sink = 0;
  for (auto _ : state) {
    sink += cdr_run_sample(cdr, ch.wave[pos], nullptr, nullptr, nullptr);
    if (++pos == ch.wave.size()) pos = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  cdr_free(cdr);
}

}  // namespace

BENCHMARK(BM_Drelan2GetWave);
BENCHMARK(BM_DfeStepLibraryForm);
BENCHMARK(BM_CdrOnly);
