// drelan2's AMI_GetWave through libdrelan2.so loaded with dlopen, as a host calls it, and the DFE
// and CDR library in its library form driven directly, sample by sample (dfe_step_sample) and a
// block at a time (dfe_step_block): the example channel (a lossy line at 32 samples per UI,
// PRBS7), five adaptive taps, in blocks of 1,024 and 65,536 samples, past the CDR's measuring
// window so that the equaliser adapts while timed. Each block is timed alternately with the
// reference on the same samples, the copy of the input into place untimed: a bare five-tap FIR
// loop y[i] = sum_j t[j] x[i - 32 j] compiled with the same flags. Reported per
// benchmark: the project's samples per second (items_per_second over all blocks, manual time;
// "median_per_second" at the median block time), the reference's ("fir_per_second", median), the
// project's speed relative to it ("vs_fir", the ratio of the median block times) and the heap
// allocations per timed block ("allocs_per_block", -1 without a counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "example_channel.h"

namespace {

constexpr int kUis = 8192;
constexpr int64_t kSamplesPerUi = 32;
constexpr int kTaps = 5;
constexpr double kFirTaps[kTaps] = {-0.05, 0.8, -0.15, 0.04, -0.01};
constexpr int64_t kFirSpan = kSamplesPerUi * (kTaps - 1);
// Samples run before timing: the CDR's measuring window (5e-8 s and 100 UI) and the first ticks.
constexpr int64_t kWarmup = 65536;

constexpr char kDrelan2Parameters[] = "(drelan2 (ndfe 5)(mu 0.01))";
constexpr char kLibraryParameters[] = "(rx (ndfe 5)(mu 0.01))";

const example_channel &channel() {
  static const example_channel ch = example_channel_make(kUis);
  return ch;
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The channel's waveform handed out block by block, wrapping around at its end; the reference
// keeps the kFirSpan samples before each block, as a filter keeps its history.
class Stream {
 public:
  explicit Stream(int64_t block)
      : block_(block), project_(static_cast<size_t>(block)), fir_in_(static_cast<size_t>(kFirSpan + block)),
        fir_out_(static_cast<size_t>(block)) {}

  // The next block into the project's buffer and, after the reference's history, into its input.
  void next() {
    const std::vector<double> &wave = channel().wave;
    std::copy(fir_in_.end() - kFirSpan, fir_in_.end(), fir_in_.begin());
    for (int64_t i = 0; i < block_; ++i) {
      const double x = wave[pos_];
      project_[static_cast<size_t>(i)] = x;
      fir_in_[static_cast<size_t>(kFirSpan + i)] = x;
      if (++pos_ == wave.size()) pos_ = 0;
    }
  }
  double *project() { return project_.data(); }

  // The reference on the block taken by next().
  void fir() {
    const double *in = fir_in_.data() + kFirSpan;
    double *out = fir_out_.data();
    for (int64_t i = 0; i < block_; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kTaps; ++j) sum += kFirTaps[j] * in[i - kSamplesPerUi * j];
      out[i] = sum;
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }

 private:
  int64_t block_;
  size_t pos_ = 0;
  std::vector<double> project_, fir_in_, fir_out_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Times run(block) and the reference alternately, block after block. The counters take the
// median time per block of each, so that a block interrupted by other work on the machine does
// not count; items_per_second is the project's over all blocks.
template <typename Run>
void alternate(benchmark::State &state, int64_t block, Run run) {
  Stream stream(block);
  for (int64_t done = 0; done < kWarmup; done += block) {
    stream.next();
    run(stream.project());
  }
  constexpr size_t kKept = size_t{1} << 20;  // block times kept for the medians
  std::vector<double> project_times, fir_times;
  project_times.reserve(kKept);
  fir_times.reserve(kKept);
  const long allocations = korvex_test::allocation_count();
  long blocks = 0;
  for (auto _ : state) {
    stream.next();
    auto t0 = clock_type::now();
    run(stream.project());
    const double t = seconds_since(t0);
    benchmark::DoNotOptimize(stream.project());
    t0 = clock_type::now();
    stream.fir();
    const double f = seconds_since(t0);
    if (project_times.size() < kKept) {
      project_times.push_back(t);
      fir_times.push_back(f);
    }
    ++blocks;
    state.SetIterationTime(t);
  }
  const long allocated = korvex_test::allocation_count() - allocations;
  state.counters["allocs_per_block"] =
      korvex_test::kAllocCounterActive ? static_cast<double>(allocated) / static_cast<double>(blocks) : -1;
  const double project = median(project_times), fir = median(fir_times);
  state.counters["median_per_second"] = project > 0 ? static_cast<double>(block) / project : 0;
  state.counters["fir_per_second"] = fir > 0 ? static_cast<double>(block) / fir : 0;
  state.counters["vs_fir"] = project > 0 ? fir / project : 0;
  state.SetItemsProcessed(blocks * block);
}

void BM_Drelan2GetWave(benchmark::State &state) {
  const int64_t block = state.range(0);
  ami_library lib;
  std::string error;
  if (!ami_library_open(DRELAN2_LIBRARY, &lib, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const example_channel &ch = channel();
  std::vector<double> impulse = ch.impulse;
  std::string params = kDrelan2Parameters;
  void *memory = nullptr;
  char *msg = nullptr;
  if (lib.init(impulse.data(), static_cast<long>(impulse.size()), 0, ch.sample_interval, ch.bit_time,
               params.data(), nullptr, &memory, &msg) != 1) {
    state.SkipWithError("AMI_Init failed");
    return;
  }
  std::vector<double> clocks(static_cast<size_t>(block + 1));
  alternate(state, block, [&](double *wave) { lib.getwave(wave, static_cast<long>(block), clocks.data(), nullptr, memory); });
  lib.close(memory);
}

// The library form as the receiver chain's DFE section drives it: one dfe_step_sample per sample
// with the clock output, the votes, the decision and (with dfe_return_state) the state.
void BM_DfeLibraryFormSteps(benchmark::State &state) {
  const int64_t block = state.range(0);
  const example_channel &ch = channel();
  dfe_state *dfe = dfe_new(ch.bit_time, ch.sample_interval, 64, 5e-8, 0);
  if (dfe == nullptr || !dfe_parse_params(dfe, kLibraryParameters) || !dfe_start(dfe)) {
    dfe_free(dfe);
    state.SkipWithError("no DFE");
    return;
  }
  std::vector<double> clocks(static_cast<size_t>(block + 1)), states(static_cast<size_t>(block));
  const bool state_wanted = dfe_get_return_state(dfe) != 0;
  int64_t votes = 0;
  alternate(state, block, [&](double *wave) {
    int64_t ticks = 0;
    for (int64_t j = 0; j < block; ++j) {
      double clock = -1, s = 0;
      int32_t early = 0, late = 0, decision = 0;
      wave[j] = dfe_step_sample(dfe, wave[j], &clock, &early, &late, &decision, state_wanted ? &s : nullptr);
      if (clock > 0) clocks[static_cast<size_t>(ticks++)] = clock;
      votes += early - late;
      if (state_wanted) states[static_cast<size_t>(j)] = s;
    }
    if (ticks < block) clocks[static_cast<size_t>(ticks)] = -1;
  });
  benchmark::DoNotOptimize(votes);
  dfe_free(dfe);
}

// The library form through dfe_step_block: a block at a time, with the clock times, the votes and
// (with dfe_return_state) the states.
void BM_DfeLibraryFormBlock(benchmark::State &state) {
  const int64_t block = state.range(0);
  const example_channel &ch = channel();
  dfe_state *dfe = dfe_new(ch.bit_time, ch.sample_interval, 64, 5e-8, 0);
  if (dfe == nullptr || !dfe_parse_params(dfe, kLibraryParameters) || !dfe_start(dfe)) {
    dfe_free(dfe);
    state.SkipWithError("no DFE");
    return;
  }
  std::vector<double> clocks(static_cast<size_t>(block + 1)), states(static_cast<size_t>(block));
  double *state_out = dfe_get_return_state(dfe) != 0 ? states.data() : nullptr;
  int64_t votes = 0;
  alternate(state, block, [&](double *wave) {
    const int64_t ticks = dfe_step_block(dfe, wave, block, clocks.data(), state_out, &votes);
    if (ticks < block) clocks[static_cast<size_t>(ticks)] = -1;
  });
  benchmark::DoNotOptimize(votes);
  dfe_free(dfe);
}

}  // namespace

BENCHMARK(BM_Drelan2GetWave)->Arg(1024)->Arg(65536)->UseManualTime();
BENCHMARK(BM_DfeLibraryFormSteps)->Arg(1024)->Arg(65536)->UseManualTime();
BENCHMARK(BM_DfeLibraryFormBlock)->Arg(1024)->Arg(65536)->UseManualTime();
