// The driver waveform generator's per-sample call at 32 samples per UI: a PRBS7 NRZ driver
// (tr = tf = bitp / 10), the same with random jitter and a jitter tone, against a bare loop that
// makes the same ramps from an array of the PRBS7 bits. Items are samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/obj.h"
#include "stimulus/bitgen.h"
#include "stimulus/table_lfsr.h"

namespace {

constexpr double kBitp = 1e-10;
constexpr int64_t kSamplesPerUi = 32;
constexpr double kDt = kBitp / kSamplesPerUi;
constexpr double kEdge = kBitp / 10;
// Samples per benchmark iteration: 1024 UI.
constexpr int64_t kBlock = 1024 * kSamplesPerUi;

bitgen *prbs7_driver() {
  return bitgen_new(nullptr, nullptr, 0, 1, 7, 0, kBitp, kEdge, kEdge, 0.0, 1.0, 0.0, 0, 0, 0.0, 0,
                    0.0);
}

// Evaluates the driver block after block; the time runs on across iterations.
void run_driver(benchmark::State &state, bitgen *gen) {
  int64_t sample = 0;
  double sum = 0.0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBlock; ++i, ++sample)
      sum += bitgen_value(gen, static_cast<double>(sample) * kDt, nullptr, nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_BitgenValuePrbs7(benchmark::State &state) {
  bitgen *gen = prbs7_driver();
  run_driver(state, gen);
  obj_release(gen);
}

void BM_BitgenValuePrbs7RjTone(benchmark::State &state) {
  bitgen *gen = prbs7_driver();
  // 0.02 UI peak to peak of Gaussian jitter, 0.1 UI of a 10 MHz tone.
  bitgen_set_rj(gen, 0.02 * kBitp, 1);
  bitgen_add_sine(gen, 0.1, 1e7, 0.0, kBitgenSineUi);
  run_driver(state, gen);
  obj_release(gen);
}

// Reference: the same ramps computed straight from the bit array, one UI at a time.
void BM_RampLoopFromBits(benchmark::State &state) {
  table_lfsr *prbs = lfsr_new(7, 1);
  std::vector<double> bits(127);
  for (double &b : bits) b = lfsr_next_bit(prbs);
  obj_release(prbs);
  // Samples of one UI within the ramp before its end.
  const int64_t ramp_samples = static_cast<int64_t>(kEdge / kDt);
  size_t k = 0;
  double sum = 0.0;
  for (auto _ : state) {
    for (int64_t ui = 0; ui < kBlock / kSamplesPerUi; ++ui, k = (k + 1) % bits.size()) {
      const double a = bits[k];
      const double b = bits[(k + 1) % bits.size()];
      const double slope = (b - a) / static_cast<double>(ramp_samples);
      for (int64_t j = 0; j < kSamplesPerUi; ++j) {
        const int64_t into_ramp = j - (kSamplesPerUi - ramp_samples);
        sum += into_ramp > 0 ? a + slope * static_cast<double>(into_ramp) : a;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

BENCHMARK(BM_BitgenValuePrbs7);
BENCHMARK(BM_BitgenValuePrbs7RjTone);
BENCHMARK(BM_RampLoopFromBits);
