// The time-stamped filter as the transmitter FFE runs it: 5 taps one UI = 32 samples apart, fed
// sample by sample with the sample times over 1,024-sample blocks, against a plain direct-form
// loop y[i] = sum_j t[j] x[i - 32 j] over the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tsflt.h"

namespace {

constexpr int64_t kBlock = 1024;
constexpr int64_t kSamplesPerUi = 32;
constexpr double kSampleInterval = 1e-12;  // s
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

tsflt *ffe() {
  tlmx *taps = tlmx_new(kTaps, 1, 0, nullptr);
  for (int j = 0; j < kTaps; ++j) tlmx_set(taps, j, 0, kTaps5[j]);
  tsflt *f = tsflt_from_taps(taps, double(kSamplesPerUi) * kSampleInterval, kTaps, 0.0);
  obj_release(taps);
  return f;
}

// tsflt_run once per sample with its time stamp; the time runs on from block to block.
void BM_TsfltRunFfe5(benchmark::State &state) {
  tsflt *f = ffe();
  const std::vector<double> x = waveform(kBlock);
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

BENCHMARK(BM_TsfltRunFfe5);
BENCHMARK(BM_DirectFormFfe5);
