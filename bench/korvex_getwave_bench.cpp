// korvex's AMI_GetWave through libkorvex.so loaded with dlopen, as a host calls it: a five-tap
// FFE one UI (32 samples) apart, rc 0, over the example channel's waveform in blocks of 1,024,
// 4,096 and 65,536 samples, the model's reply handed back as a host does; once with the taps given
// and once with taps solved through a "backchannelflt" receiver chain. Alternating with it, on the
// same blocks, the bare loop y[i] = sum_j t[j] x[i - 32 j] over the same taps, in place as GetWave
// filters, with the 128 inputs before each block carried over from the block before. Each filters
// its own copy of the waveform block after block; neither copies a block while it is timed. The
// copies are refilled from the channel between the timed sections when they run out.
//
// Counters: korvex_sps and bare_sps (samples per second of each), ratio (korvex's time over the
// bare loop's), allocs_per_block (heap allocations per GetWave after the first block), max_diff
// (largest difference of the two outputs over every pass, relative to the largest sample).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "example_blocks.h"
#include "example_channel.h"
#include "ffe5_reference.h"

namespace {

using korvex_bench::kFfeSamplesPerUi;
using korvex_bench::kFfeSpan;
using korvex_bench::kFfeTaps;
using korvex_bench::kFfeTaps5;

// A model instance and the taps of its bare loop.
struct Setup {
  const char *parameters;
  bool taps_from_banner;  // the solved taps, as the banner prints them (6 digits); else kFfeTaps5
  double tolerance;       // largest relative difference of the two outputs
};
constexpr Setup kGivenTaps = {
    "(korvex (UseGetWave 1)(taps (0 -0.05)(1 0.8)(2 -0.15)(3 0.04)(4 -0.01)))", false, 1e-12};
constexpr Setup kChainTaps = {
    "(korvex (UseGetWave 1)(fwd 5)"
    "(backchannelflt (cte1 (pcix3spec2 (dbl 6)(f0 5e9)(f2 2e10))) (dfe (ndfe 2))))",
    true, 1e-4};

// Samples timed in one go: so many blocks of one side follow each other before the other side
// filters the same blocks, which keeps the clock's own cost below a percent of either.
constexpr long kSamplesPerTurn = 16384;
// Samples of each side's copy of the waveform (at least four blocks): both copies stay in the
// core's own cache, so that the figures are those of the filtering rather than of the memory.
constexpr long kStreamSamples = 65536;

// The bare loop over one block in place, n >= kFfeSpan. The kFfeSpan inputs before the block are
// carried from block to block and followed by a copy of the block's first kFfeSpan inputs, so that
// the first outputs read one array; the later outputs read the block itself and are formed from
// the top down a UI at a time (each reads one UI back and more, so a UI's outputs read inputs
// below it only).
class BareFfe5 {
 public:
  explicit BareFfe5(const double *taps) { std::copy(taps, taps + kFfeTaps, taps_); }

  void run(double *x, long n) {
    constexpr long kUi = kFfeSamplesPerUi, kSpan = kFfeSpan;
    double t[kFfeTaps];
    std::copy(taps_, taps_ + kFfeTaps, t);
    double *now = history_[current_], *next = history_[1 - current_];
    std::copy(x, x + kSpan, now + kSpan);
    std::copy(x + n - kSpan, x + n, next);
    for (long hi = n; hi > kSpan;) {
      const long lo = std::max(kSpan, hi - kUi);
      for (long i = lo; i < hi; ++i) {
        double sum = 0.0;
        for (int j = 0; j < kFfeTaps; ++j) sum += t[j] * x[i - kUi * j];
        x[i] = sum;
      }
      hi = lo;
    }
    const double *head = now + kSpan;
    for (long i = 0; i < kSpan; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kFfeTaps; ++j) sum += t[j] * head[i - kUi * j];
      x[i] = sum;
    }
    current_ = 1 - current_;
  }

 private:
  double taps_[kFfeTaps];
  double history_[2][2 * kFfeSpan] = {};  // the carried inputs, then the block's first ones
  int current_ = 0;
};

// The taps the model reports in its banner (" Taps= t0 t1 ..."), kFfeTaps of them; false when
// they are not there.
bool banner_taps(const char *banner, double *taps) {
  const char *at = banner ? std::strstr(banner, "Taps=") : nullptr;
  if (!at) return false;
  at += std::strlen("Taps=");
  for (int j = 0; j < kFfeTaps; ++j) {
    char *end = nullptr;
    taps[j] = std::strtod(at, &end);
    if (end == at) return false;
    at = end;
  }
  return true;
}

// One side's copy of the example waveform's first samples, filtered in place block after block.
class Stream {
 public:
  explicit Stream(long samples)
      : wave_(korvex_bench::channel().wave.begin(), korvex_bench::channel().wave.begin() + samples) {}
  // The next block of n samples; false when the copy has run out.
  bool fits(long n) const { return pos_ + static_cast<size_t>(n) <= wave_.size(); }
  double *at() { return wave_.data() + pos_; }
  void advance(long n) { pos_ += static_cast<size_t>(n); }
  void refill() {
    std::copy_n(korvex_bench::channel().wave.begin(), wave_.size(), wave_.begin());
    pos_ = 0;
  }
  const std::vector<double> &wave() const { return wave_; }
  size_t pos() const { return pos_; }

 private:
  std::vector<double> wave_;
  size_t pos_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Largest difference of the filtered samples of both copies so far, relative to the largest.
double max_difference(const Stream &a, const Stream &b) {
  double diff = 0.0, peak = 0.0;
  for (size_t i = 0; i < a.pos(); ++i) {
    diff = std::max(diff, std::fabs(a.wave()[i] - b.wave()[i]));
    peak = std::max(peak, std::fabs(a.wave()[i]));
  }
  return peak > 0 ? diff / peak : diff;
}

void interleaved(benchmark::State &state, const Setup &setup) {
  const long block = state.range(0);
  ami_library lib;
  std::string error;
  if (!ami_library_open(KORVEX_LIBRARY, &lib, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const example_channel &ch = korvex_bench::channel();
  std::vector<double> impulse = ch.impulse;
  std::string params = setup.parameters;
  void *memory = nullptr;
  char *msg = nullptr;
  if (lib.init(impulse.data(), static_cast<long>(impulse.size()), 0, ch.sample_interval,
               ch.bit_time, params.data(), nullptr, &memory, &msg) != 1) {
    state.SkipWithError("AMI_Init failed");
    return;
  }
  double taps[kFfeTaps];
  std::copy(kFfeTaps5, kFfeTaps5 + kFfeTaps, taps);
  if (setup.taps_from_banner && !banner_taps(msg, taps)) {
    lib.close(memory);
    state.SkipWithError("no taps in the banner");
    return;
  }

  const long samples = std::max(kStreamSamples, 4 * block);
  if (samples > static_cast<long>(ch.wave.size())) {
    lib.close(memory);
    state.SkipWithError("the example waveform is too short");
    return;
  }
  Stream model(samples), bare(samples);
  BareFfe5 reference(taps);
  std::vector<double> clocks(static_cast<size_t>(block) + 1);
  char *reply = nullptr;
  // The first block, which makes the model's scratch and its first reply, is not timed.
  lib.getwave(model.at(), block, clocks.data(), &reply, memory);
  reference.run(bare.at(), block);
  model.advance(block);
  bare.advance(block);

  const long blocks_per_turn = std::max(1L, kSamplesPerTurn / block);
  double model_seconds = 0.0, bare_seconds = 0.0, worst = 0.0;
  long allocations = 0, calls = 0;
  bool model_first = true;
  for (auto _ : state) {
    const double model_before = model_seconds;
    if (!model.fits(blocks_per_turn * block)) {
      worst = std::max(worst, max_difference(model, bare));
      model.refill();
      bare.refill();
    }
    const auto run_model = [&] {
      const long before = korvex_test::allocation_count();
      const auto start = std::chrono::steady_clock::now();
      for (long b = 0; b < blocks_per_turn; ++b)
        lib.getwave(model.at() + b * block, block, clocks.data(), &reply, memory);
      model_seconds += seconds_since(start);
      allocations += korvex_test::allocation_count() - before;
      calls += blocks_per_turn;
    };
    const auto run_bare = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (long b = 0; b < blocks_per_turn; ++b) reference.run(bare.at() + b * block, block);
      bare_seconds += seconds_since(start);
    };
    if (model_first) {
      run_model();
      run_bare();
    } else {
      run_bare();
      run_model();
    }
    model_first = !model_first;
    benchmark::DoNotOptimize(model.at());
    benchmark::DoNotOptimize(bare.at());
    benchmark::ClobberMemory();
    model.advance(blocks_per_turn * block);
    bare.advance(blocks_per_turn * block);
    state.SetIterationTime(model_seconds - model_before);
  }
  worst = std::max(worst, max_difference(model, bare));
  lib.close(memory);
  if (worst > setup.tolerance) {
    state.SkipWithError("GetWave and the bare loop disagree");
    return;
  }
  const double filtered = static_cast<double>(calls) * static_cast<double>(block);
  state.counters["korvex_sps"] = filtered / model_seconds;
  state.counters["bare_sps"] = filtered / bare_seconds;
  state.counters["ratio"] = model_seconds / bare_seconds;
  state.counters["max_diff"] = worst;
  state.counters["allocs_per_block"] =
      korvex_test::kAllocCounterActive ? static_cast<double>(allocations) / static_cast<double>(calls)
                                       : -1;
  state.SetItemsProcessed(static_cast<int64_t>(filtered));
}

void BM_KorvexGetWaveVsBareFfe5(benchmark::State &state) { interleaved(state, kGivenTaps); }

void BM_KorvexGetWaveVsBareFfe5Chain(benchmark::State &state) { interleaved(state, kChainTaps); }

}  // namespace

// Time per iteration: GetWave's over kSamplesPerTurn samples (one block at 65,536).
BENCHMARK(BM_KorvexGetWaveVsBareFfe5)->Arg(1024)->Arg(4096)->Arg(65536)->UseManualTime();
BENCHMARK(BM_KorvexGetWaveVsBareFfe5Chain)->Arg(1024)->Arg(4096)->Arg(65536)->UseManualTime();
