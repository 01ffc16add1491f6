// The filtered-signal evaluator as the sampler uses it, one query per time step through a
// 1024-tap impulse, against bare loops that sample the same source into a buffer and run it
// through the block FIR directly: in blocks of the evaluator's own length (impulse rows + 10),
// and in blocks of the filter's hop (the FFT size less the taps), its cheapest feed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "channel/filtsig.h"
#include "numerics/blkflt.h"
#include "numerics/tlmx.h"

namespace {

constexpr int64_t kTaps = 1024;
constexpr double kDt = 1.0;
// Queries (samples) per benchmark iteration.
constexpr int64_t kPerIteration = 1 << 16;

std::vector<double> random_taps() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> h(static_cast<size_t>(kTaps));
  for (double &v : h) v = level(random) / kTaps;
  return h;
}

// A cheap source, so that the comparison shows the evaluator's own cost: a sawtooth of time.
double sawtooth(void *, double t) {
  const double x = t * 1.0e-3;
  return x - std::floor(x);
}

void BM_FiltsigValue(benchmark::State &state) {
  const std::vector<double> h = random_taps();
  tlmx *table = tlmx_new(static_cast<int32_t>(kTaps), 2, 0, nullptr);
  for (int32_t i = 0; i < kTaps; ++i) {
    tlmx_set(table, i, 0, i * kDt);
    tlmx_set(table, i, 1, h[size_t(i)]);
  }
  filtsig *f = filtsig_new(table, sawtooth, nullptr, kDt);
  obj_release(table);
  double t = 0.0, sum = 0.0;
  for (auto _ : state) {
    for (int64_t k = 0; k < kPerIteration; ++k, t += kDt) sum += filtsig_value(f, t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
  obj_release(f);
}

// Reference: the source sampled into a buffer of block samples, filtered in place, every output
// read once.
void bare_loop(benchmark::State &state, int64_t block) {
  const std::vector<double> h = random_taps();
  blkflt *f = blkflt_new(0.0, h.data(), kTaps);
  std::vector<double> buffer(static_cast<size_t>(block));
  double t = 0.0, sum = 0.0;
  int64_t fill = block;  // outputs of the current buffer not yet read
  for (auto _ : state) {
    for (int64_t k = 0; k < kPerIteration; ++k) {
      if (fill == block) {
        for (double &x : buffer) {
          x = sawtooth(nullptr, t);
          t += kDt;
        }
        blkflt_run(f, buffer.data(), block);
        fill = 0;
      }
      sum += buffer[size_t(fill++)];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
  obj_release(f);
}

void BM_BareBlockFirSameBlocks(benchmark::State &state) { bare_loop(state, kTaps + 10); }

void BM_BareBlockFirHopBlocks(benchmark::State &state) {
  const std::vector<double> h = random_taps();
  blkflt *probe = blkflt_new(0.0, h.data(), kTaps);
  const int64_t hop = probe ? probe->hop : kTaps;
  obj_release(probe);
  bare_loop(state, hop);
}

}  // namespace

BENCHMARK(BM_FiltsigValue);
BENCHMARK(BM_BareBlockFirSameBlocks);
BENCHMARK(BM_BareBlockFirHopBlocks);
