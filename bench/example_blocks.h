// The example channel of the AMI host for the model benchmarks, and its waveform cut into
// blocks of kBlock samples as a host hands them to AMI_GetWave.
#pragma once

#include <cstddef>
#include <vector>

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

}  // namespace korvex_bench
