// Eye accumulation of a long PRBS15 NRZ wave at 32 samples per UI, in samples per second: with
// the ideal clock (one reference clock found from the first crossing) and with one given clock
// per UI; the bare reference is a plain (i mod 32, voltage bin) histogram loop over the same
// samples with the vertical fill (every bin strictly between consecutive samples' bins counted
// too, as the eye's density does). Each run feeds whole passes over the wave to an eye whose
// window already exists and counts the heap allocations made while feeding; the eye benchmarks
// alternate each pass with a pass of the reference and report its rate ("reference_per_second")
// and the eye's time over the reference's ("time_vs_reference", from the medians of the passes).
// Passes are timed in the thread's processor time, so that time the thread spends preempted on a
// shared machine does not count.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstddef>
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

// The reference histogram: the eye's window of the wave (low -0.456 V, span 0.912 V) in 128
// bins, and the bin of the previous sample.
struct PlainHistogram {
  static constexpr int32_t kBins = 128;
  static constexpr double kLow = -0.456, kSpan = 0.912;
  std::vector<int64_t> counts = std::vector<int64_t>(size_t(kSamplesPerUi * kBins));
  int32_t previous = 0;
};

// One pass of the wave into the reference histogram from sample index first.
void plain_pass(PlainHistogram &h, const std::vector<double> &wave, int64_t first) {
  constexpr int32_t bins = PlainHistogram::kBins;
  const auto size = static_cast<int64_t>(wave.size());
  int32_t p = h.previous;
  for (int64_t i = 0; i < size; ++i) {
    double x = (wave[static_cast<size_t>(i)] - PlainHistogram::kLow) / PlainHistogram::kSpan *
               (bins - 1);
    int32_t b = !(x > 0) ? 0 : x >= bins - 1 ? bins - 1 : static_cast<int32_t>(x);
    int64_t *row = h.counts.data() + (first + i) % kSamplesPerUi * bins;
    ++row[b];
    for (int32_t k = std::min(p, b) + 1; k < std::max(p, b); ++k) ++row[k];
    p = b;
  }
  h.previous = p;
  benchmark::DoNotOptimize(h.counts.data());
  benchmark::ClobberMemory();
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Processor time of the calling thread, s.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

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
  PlainHistogram reference;
  std::vector<double> eye_passes, reference_passes;
  long allocations = 0;
  for (auto _ : state) {
    const long before = korvex_test::allocation_count();
    double start = thread_seconds();
    feed_pass(eye, wave, first, clocks);
    const double eye_time = thread_seconds() - start;
    allocations += korvex_test::allocation_count() - before;
    start = thread_seconds();
    plain_pass(reference, wave, first);
    reference_passes.push_back(thread_seconds() - start);
    eye_passes.push_back(eye_time);
    state.SetIterationTime(eye_time);
    first += size;
  }
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * size);
  state.counters["uis"] = static_cast<double>(eye_ui_count(eye));
  state.counters["reference_per_second"] = static_cast<double>(size) / median(reference_passes);
  state.counters["time_vs_reference"] = median(eye_passes) / median(reference_passes);
  state.SetItemsProcessed(state.iterations() * size);
  obj_release(eye);
}

void BM_EyeAddSampleIdealClock(benchmark::State &state) { run_eye(state, false); }
void BM_EyeAddSampleGivenClock(benchmark::State &state) { run_eye(state, true); }

// The bare reference alone: the voltage bin of every sample and the bins between it and the
// previous one counted at its index modulo 32.
void BM_PlainHistogramLoop(benchmark::State &state) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  const auto size = static_cast<int64_t>(wave.size());
  PlainHistogram reference;
  int64_t first = 0;
  for (auto _ : state) {
    plain_pass(reference, wave, first);
    first += size;
  }
  state.SetItemsProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK(BM_PlainHistogramLoop)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeAddSampleIdealClock)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeAddSampleGivenClock)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
