// korvex's AMI_GetWave through libkorvex.so loaded with dlopen, as a host calls it: a five-tap
// FFE one UI (32 samples) apart over the example channel's waveform in blocks of 1,024 samples,
// the model's reply handed back as a host does, in samples per second, with the heap allocations
// per block after the first. Alongside, on the same data: the bare loop
// y[i] = sum_j t[j] x[i - 32 j].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "example_blocks.h"
#include "example_channel.h"
#include "ffe5_reference.h"

namespace {

using korvex_bench::Blocks;
using korvex_bench::kBlock;

using korvex_bench::kFfeSamplesPerUi;
using korvex_bench::kFfeSpan;
using korvex_bench::kFfeTaps;
using korvex_bench::kFfeTaps5;
constexpr char kParameters[] =
    "(korvex (UseGetWave 1)(taps (0 -0.05)(1 0.8)(2 -0.15)(3 0.04)(4 -0.01)))";

void BM_KorvexGetWaveFfe5(benchmark::State &state) {
  korvex_bench::time_getwave(state, KORVEX_LIBRARY, kParameters, 1, true);
}

// The bare reference over the same blocks: each output from the newest block and the 128 input
// samples before it, kept in a history buffer as the model keeps its own.
void BM_BareLoopFfe5(benchmark::State &state) {
  constexpr long kSpan = kFfeSpan;
  Blocks blocks;
  std::vector<double> x(static_cast<size_t>(kSpan + kBlock), 0.0);
  for (auto _ : state) {
    double *block = blocks.next();
    std::copy(x.end() - kSpan, x.end(), x.begin());
    std::copy(block, block + kBlock, x.begin() + kSpan);
    const double *in = x.data() + kSpan;
    for (long i = 0; i < kBlock; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kFfeTaps; ++j) sum += kFfeTaps5[j] * in[i - kFfeSamplesPerUi * j];
      block[i] = sum;
    }
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

BENCHMARK(BM_KorvexGetWaveFfe5);
BENCHMARK(BM_BareLoopFfe5);
