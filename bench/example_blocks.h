// The example channel of the AMI host for the model benchmarks, its waveform cut into blocks of
// kBlock samples as a host hands them to AMI_GetWave, and the timed GetWave loop of a model
// library. A program that includes this header counts its heap allocations (alloc_counter.h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "example_channel.h"

namespace korvex_bench {

constexpr long kBlock = 1024;
constexpr int kUis = 8192;

inline const example_channel &channel() {
  static const example_channel ch = example_channel_make(kUis);
  return ch;
}

// AMI_GetWave overwrites each block in place, so the whole wave is copied afresh (one copy per
// 256 blocks) when it wraps around.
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

// Loads library with dlopen, initialises an instance on the example channel with parameters, runs
// warmup blocks, then times AMI_GetWave block by block, in samples per second with the heap
// allocations per timed block ("allocs_per_block", -1 without a counter). With hand_back_reply
// the model's parameter-out text is handed back to the next call, as a host does; otherwise the
// parameter-out pointer is NULL. The library stays loaded, as hosts keep it.
inline void time_getwave(benchmark::State &state, const char *library, const char *parameters,
                         int warmup, bool hand_back_reply) {
  ami_library lib;
  std::string error;
  if (!ami_library_open(library, &lib, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const example_channel &ch = channel();
  std::vector<double> impulse = ch.impulse;
  std::string params = parameters;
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
  char **out = hand_back_reply ? &reply : nullptr;
  for (int i = 0; i < warmup; ++i) lib.getwave(blocks.next(), kBlock, clocks.data(), out, memory);
  const long allocations = korvex_test::allocation_count();
  long calls = 0;
  for (auto _ : state) {
    double *block = blocks.next();
    lib.getwave(block, kBlock, clocks.data(), out, memory);
    benchmark::DoNotOptimize(block);
    ++calls;
  }
  const long allocated = korvex_test::allocation_count() - allocations;
  state.counters["allocs_per_block"] =
      korvex_test::kAllocCounterActive ? static_cast<double>(allocated) / static_cast<double>(calls)
                                       : -1;
  state.SetItemsProcessed(state.iterations() * kBlock);
  lib.close(memory);
}

}  // namespace korvex_bench
