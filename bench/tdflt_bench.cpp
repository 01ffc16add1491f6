// The sampled filter as the transmitter FFE runs it: 5 taps one UI = 32 samples apart, fed sample
// by sample over 1,024-sample blocks, against a plain direct-form loop
// y[i] = sum_j t[j] x[i - 32 j] over the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/tdflt.h"
#include "numerics/tlmx.h"

namespace {

constexpr int64_t kBlock = 1024;
constexpr int64_t kSamplesPerUi = 32;
constexpr int kTaps = 5;
constexpr double kTaps5[kTaps] = {-0.05, 0.8, -0.15, 0.04, -0.01};
constexpr int64_t kSpan = kSamplesPerUi * (kTaps - 1);

std::vector<double> waveform(int64_t n) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double &v : x) v = level(random);
  return x;
}

tdflt *ffe() {
  tlmx *taps = tlmx_new(kTaps, 1, 0, nullptr);
  for (int j = 0; j < kTaps; ++j) tlmx_set(taps, j, 0, kTaps5[j]);
  tdflt *f = tdflt_from_taps_fir(taps, kSamplesPerUi, 0, 0.0);
  obj_release(taps);
  return f;
}

// tdflt_run once per sample, as the FFE's GetWave calls it.
void BM_TdfltRunFfe5(benchmark::State &state) {
  tdflt *f = ffe();
  const std::vector<double> x = waveform(kBlock);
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
  const std::vector<double> x = waveform(kBlock);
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

// Reference: the direct-form loop; the block is preceded by the kSpan samples it reaches back to.
void BM_DirectFormFfe5(benchmark::State &state) {
  const std::vector<double> x = waveform(kSpan + kBlock);
  std::vector<double> y(static_cast<size_t>(kBlock));
  for (auto _ : state) {
    const double *in = x.data() + kSpan;
    for (int64_t i = 0; i < kBlock; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kTaps; ++j) sum += kTaps5[j] * in[i - kSamplesPerUi * j];
      y[size_t(i)] = sum;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

BENCHMARK(BM_TdfltRunFfe5);
BENCHMARK(BM_TdfltRunBlockFfe5);
BENCHMARK(BM_DirectFormFfe5);
