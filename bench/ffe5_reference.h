// The transmitter FFE of the filter benchmarks: 5 taps one UI = 32 samples apart over 1,024-sample
// blocks of a random waveform, and the plain direct-form loop y[i] = sum_j t[j] x[i - 32 j] they
// are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/tlmx.h"

namespace korvex_bench {

constexpr int64_t kFfeBlock = 1024;
constexpr int64_t kFfeSamplesPerUi = 32;
constexpr int kFfeTaps = 5;
constexpr double kFfeTaps5[kFfeTaps] = {-0.05, 0.8, -0.15, 0.04, -0.01};
// Samples the last tap reaches back.
constexpr int64_t kFfeSpan = kFfeSamplesPerUi * (kFfeTaps - 1);

inline std::vector<double> ffe_waveform(int64_t n) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double &v : x) v = level(random);
  return x;
}

// New kFfeTaps x 1 matrix of the taps; the caller releases it.
inline tlmx *ffe_taps() {
  tlmx *taps = tlmx_new(kFfeTaps, 1, 0, nullptr);
  for (int j = 0; j < kFfeTaps; ++j) tlmx_set(taps, j, 0, kFfeTaps5[j]);
  return taps;
}

// Reference: the direct-form loop; the block is preceded by the kFfeSpan samples it reaches back
// to.
inline void direct_form_ffe5(benchmark::State &state) {
  const std::vector<double> x = ffe_waveform(kFfeSpan + kFfeBlock);
  std::vector<double> y(static_cast<size_t>(kFfeBlock));
  for (auto _ : state) {
    const double *in = x.data() + kFfeSpan;
    for (int64_t i = 0; i < kFfeBlock; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kFfeTaps; ++j) sum += kFfeTaps5[j] * in[i - kFfeSamplesPerUi * j];
      y[size_t(i)] = sum;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFfeBlock);
}

}  // namespace korvex_bench
