// The block FIR filter as the transmitter's GetWave runs it, one waveform block per call, against
// a plain direct-form loop y[i] = sum_j h[j] x[i - j] over the same data. Arguments: taps, samples
// per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/blkflt.h"

namespace {

std::vector<double> random_values(int64_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double &v : x) v = level(random);
  return x;
}

// blkflt_run on each block in place (the block is copied in first).
void BM_BlkfltRun(benchmark::State &state) {
  const int64_t taps = state.range(0), block = state.range(1);
  const std::vector<double> h = random_values(taps, 1);
  const std::vector<double> x = random_values(block, 2);
  blkflt *f = blkflt_new(0.0, h.data(), taps);
  std::vector<double> y(static_cast<size_t>(block));
  for (auto _ : state) {
    y = x;
    blkflt_run(f, y.data(), block);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
  obj_release(f);
}

// Reference: the direct-form loop; the block is preceded by the taps - 1 samples it reaches
// back to.
void BM_DirectFormFir(benchmark::State &state) {
  const int64_t taps = state.range(0), block = state.range(1);
  const std::vector<double> h = random_values(taps, 1);
  const std::vector<double> x = random_values(taps - 1 + block, 2);
  std::vector<double> y(static_cast<size_t>(block));
  for (auto _ : state) {
    const double *in = x.data() + taps - 1;
    for (int64_t i = 0; i < block; ++i) {
      double sum = 0.0;
      for (int64_t j = 0; j < taps; ++j) sum += h[size_t(j)] * in[i - j];
      y[size_t(i)] = sum;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

void Shapes(benchmark::internal::Benchmark *b) {
  for (int64_t taps : {16, 32, 64, 256, 4096})
    for (int64_t block : {1024, 4096, 16384}) b->Args({taps, block});
}

}  // namespace

BENCHMARK(BM_BlkfltRun)->Apply(Shapes);
BENCHMARK(BM_DirectFormFir)->Apply(Shapes);
