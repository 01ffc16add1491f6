// Eye accumulation of a long PRBS15 NRZ wave at 32 samples per UI, in samples per second: with
// the ideal clock (one reference clock found from the first crossing) and with one given clock
// per UI; the bare reference is a plain (i mod 32, voltage bin) histogram loop over the same
// samples. Each run feeds whole passes over the wave to an eye whose window already exists and
// counts the heap allocations made while feeding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../tests/common/alloc_counter.h"
#include "foundation/obj.h"
#include "prbs_wave.h"
#include "stateye/eye_acc.h"

namespace {

constexpr int64_t kSamplesPerUi = korvex_bench::kPrbsSamplesPerUi;
constexpr double kBitTime = korvex_bench::kPrbsBitTime;
constexpr double kSampleInterval = korvex_bench::kPrbsSampleInterval;

// Feeds one pass of the wave from sample index first, with a clock at the start of every UI
// when clocks are given (each given one UI ahead of its samples).
void feed_pass(eye_acc *eye, const std::vector<double> &wave, int64_t first, bool clocks) {
  const auto size = static_cast<int64_t>(wave.size());
  for (int64_t i = 0; i < size; ++i) {
    if (clocks && i % kSamplesPerUi == 0) eye_add_clock(eye, first + i + kSamplesPerUi);
    eye_add_sample(eye, first + i, wave[static_cast<size_t>(i)]);
  }
}

void run_eye(benchmark::State &state, bool clocks) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  const auto size = static_cast<int64_t>(wave.size());
  eye_acc *eye = eye_new(kBitTime, 0, kSampleInterval, 100, 128, 0);
  if (clocks) eye_add_clock(eye, 0);
  int64_t first = 0;
  feed_pass(eye, wave, first, clocks);  // measures, makes the window, starts accumulating
  first += size;
  const long allocations = korvex_test::allocation_count();
  for (auto _ : state) {
    feed_pass(eye, wave, first, clocks);
    first += size;
  }
  state.counters["allocs_per_sample"] =
      static_cast<double>(korvex_test::allocation_count() - allocations) /
      static_cast<double>(state.iterations() * size);
  state.counters["uis"] = static_cast<double>(eye_ui_count(eye));
  state.SetItemsProcessed(state.iterations() * size);
  obj_release(eye);
}

void BM_EyeAddSampleIdealClock(benchmark::State &state) { run_eye(state, false); }
void BM_EyeAddSampleGivenClock(benchmark::State &state) { run_eye(state, true); }

// The bare reference: the voltage bin of every sample counted at its index modulo 32.
void BM_PlainHistogramLoop(benchmark::State &state) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  const auto size = static_cast<int64_t>(wave.size());
  const int32_t bins = 128;
  const double low = -0.456, span = 0.912;
  std::vector<int64_t> hist(static_cast<size_t>(kSamplesPerUi * bins));
  int64_t first = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < size; ++i) {
      double x = (wave[static_cast<size_t>(i)] - low) / span * (bins - 1);
      int32_t b = !(x > 0) ? 0 : x >= bins - 1 ? bins - 1 : static_cast<int32_t>(x);
      ++hist[static_cast<size_t>((first + i) % kSamplesPerUi * bins + b)];
    }
    first += size;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(hist.data());
  state.SetItemsProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK(BM_PlainHistogramLoop)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeAddSampleIdealClock)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeAddSampleGivenClock)->Repetitions(7)->Unit(benchmark::kMillisecond);
