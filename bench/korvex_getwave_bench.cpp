// korvex's AMI_GetWave through libkorvex.so loaded with dlopen, as a host calls it: a five-tap
// FFE one UI (32 samples) apart over the example channel's waveform in blocks of 1,024 samples,
// the model's reply handed back as a host does, in samples per second, with the heap allocations
// per block after the first. Alongside, on the same data: the bare loop
// y[i] = sum_j t[j] x[i - 32 j].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "example_channel.h"

namespace {

constexpr long kBlock = 1024;
constexpr int kUis = 8192;
constexpr int kSamplesPerUi = 32;
constexpr int kTaps = 5;
constexpr double kTapValues[kTaps] = {-0.05, 0.8, -0.15, 0.04, -0.01};
constexpr char kParameters[] =
    "(korvex (UseGetWave 1)(taps (0 -0.05)(1 0.8)(2 -0.15)(3 0.04)(4 -0.01)))";

const example_channel &channel() {
  static const example_channel ch = example_channel_make(kUis);
  return ch;
}

// The example wave cut into blocks; AMI_GetWave overwrites each block in place, so the whole
// wave is copied afresh (one copy per 256 blocks) when it wraps around.
class Blocks {
 public:
  Blocks() : wave_(channel().wave) {}
  double *next() {
    if (pos_ + kBlock > wave_.size()) {
      wave_ = channel().wave;
      pos_ = 0;
    }
    double *block = wave_.data() + pos_;
    pos_ += kBlock;
    return block;
  }

 private:
  std::vector<double> wave_;
  size_t pos_ = 0;
};

void BM_KorvexGetWaveFfe5(benchmark::State &state) {
  ami_library lib;
  std::string error;
  if (!ami_library_open(KORVEX_LIBRARY, &lib, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const example_channel &ch = channel();
  std::vector<double> impulse = ch.impulse;
  std::string params = kParameters;
  void *memory = nullptr;
  char *msg = nullptr;
  if (lib.init(impulse.data(), static_cast<long>(impulse.size()), 0, ch.sample_interval,
               ch.bit_time, params.data(), nullptr, &memory, &msg) != 1) {
    state.SkipWithError("AMI_Init failed");
    return;
  }
  Blocks blocks;
  std::vector<double> clocks(kBlock + 1);
  char *reply = nullptr;
  lib.getwave(blocks.next(), kBlock, clocks.data(), &reply, memory);
  const long allocations = korvex_test::allocation_count();
  long calls = 0;
  for (auto _ : state) {
    double *block = blocks.next();
    lib.getwave(block, kBlock, clocks.data(), &reply, memory);
    benchmark::DoNotOptimize(block);
    ++calls;
  }
  const long allocated = korvex_test::allocation_count() - allocations;
  state.counters["allocs_per_block"] =
      korvex_test::kAllocCounterActive ? static_cast<double>(allocated) / static_cast<double>(calls)
                                       : -1;
  state.SetItemsProcessed(state.iterations() * kBlock);
  lib.close(memory);
  // The library stays loaded, as hosts keep it.
}

// The bare reference over the same blocks: each output from the newest block and the 128 input
// samples before it, kept in a history buffer as the model keeps its own.
void BM_BareLoopFfe5(benchmark::State &state) {
  constexpr long kSpan = kSamplesPerUi * (kTaps - 1);
  Blocks blocks;
  std::vector<double> x(static_cast<size_t>(kSpan + kBlock), 0.0);
  for (auto _ : state) {
    double *block = blocks.next();
    std::copy(x.end() - kSpan, x.end(), x.begin());
    std::copy(block, block + kBlock, x.begin() + kSpan);
    const double *in = x.data() + kSpan;
    for (long i = 0; i < kBlock; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kTaps; ++j) sum += kTapValues[j] * in[i - kSamplesPerUi * j];
      block[i] = sum;
    }
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

BENCHMARK(BM_KorvexGetWaveFfe5);
BENCHMARK(BM_BareLoopFfe5);
