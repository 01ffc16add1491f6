// The sampled filter as the transmitter FFE runs it: 5 taps one UI = 32 samples apart, fed sample
// by sample over 1,024-sample blocks, against a plain direct-form loop
// y[i] = sum_j t[j] x[i - 32 j] over the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ffe5_reference.h"
#include "numerics/tdflt.h"

namespace {

using korvex_bench::ffe_waveform;
constexpr int64_t kBlock = korvex_bench::kFfeBlock;
constexpr int64_t kSamplesPerUi = korvex_bench::kFfeSamplesPerUi;

tdflt *ffe() {
  tlmx *taps = korvex_bench::ffe_taps();
  tdflt *f = tdflt_from_taps_fir(taps, kSamplesPerUi, 0, 0.0);
  obj_release(taps);
  return f;
}

// tdflt_run once per sample, as the FFE's GetWave calls it.
void BM_TdfltRunFfe5(benchmark::State &state) {
  tdflt *f = ffe();
  const std::vector<double> x = ffe_waveform(kBlock);
  std::vector<double> y(static_cast<size_t>(kBlock));
  for (auto _ : state) {
    for (int64_t i = 0; i < kBlock; ++i) y[size_t(i)] = tdflt_run(f, x[size_t(i)]);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  obj_release(f);
}

// tdflt_run_block over the same blocks (copied first, since it filters in place).
void BM_TdfltRunBlockFfe5(benchmark::State &state) {
  tdflt *f = ffe();
  const std::vector<double> x = ffe_waveform(kBlock);
  std::vector<double> y(static_cast<size_t>(kBlock));
  for (auto _ : state) {
    y = x;
    tdflt_run_block(f, y.data(), kBlock);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  obj_release(f);
}

void BM_DirectFormFfe5(benchmark::State &state) { korvex_bench::direct_form_ffe5(state); }

}  // namespace

BENCHMARK(BM_TdfltRunFfe5);
BENCHMARK(BM_TdfltRunBlockFfe5);
BENCHMARK(BM_DirectFormFfe5);
