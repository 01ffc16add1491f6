// The time-stamped filter as the transmitter FFE runs it: 5 taps one UI = 32 samples apart, fed
// sample by sample with the sample times over 1,024-sample blocks, against a plain direct-form
// loop y[i] = sum_j t[j] x[i - 32 j] over the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ffe5_reference.h"
#include "numerics/tsflt.h"

namespace {

constexpr double kSampleInterval = 1e-12;  // s
using korvex_bench::ffe_waveform;
constexpr int64_t kBlock = korvex_bench::kFfeBlock;
constexpr int64_t kSamplesPerUi = korvex_bench::kFfeSamplesPerUi;
constexpr int kTaps = korvex_bench::kFfeTaps;

tsflt *ffe() {
  tlmx *taps = korvex_bench::ffe_taps();
  tsflt *f = tsflt_from_taps(taps, double(kSamplesPerUi) * kSampleInterval, kTaps, 0.0);
  obj_release(taps);
  return f;
}

// tsflt_run once per sample with its time stamp; the time runs on from block to block.
void BM_TsfltRunFfe5(benchmark::State &state) {
  tsflt *f = ffe();
  const std::vector<double> x = ffe_waveform(kBlock);
  std::vector<double> y(static_cast<size_t>(kBlock));
  int64_t sample = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBlock; ++i, ++sample)
      y[size_t(i)] = tsflt_run(f, double(sample) * kSampleInterval, x[size_t(i)]);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  obj_release(f);
}

void BM_DirectFormFfe5(benchmark::State &state) { korvex_bench::direct_form_ffe5(state); }

}  // namespace

BENCHMARK(BM_TsfltRunFfe5);
BENCHMARK(BM_DirectFormFfe5);
