// The waveform of the sampler, CDR and eye benchmarks: PRBS15 NRZ of +-0.4 V at 32 samples per
// UI of 32 ps, with a first-order settling after each edge.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex_bench {

constexpr int64_t kPrbsSamplesPerUi = 32;
constexpr double kPrbsBitTime = 32e-12;
constexpr double kPrbsSampleInterval = 1e-12;

inline const std::vector<double> &prbs_wave() {
  static const std::vector<double> wave = [] {
    std::vector<double> w;
    uint16_t state = 0x7fff;
    double level = -0.4;
    for (int bit = 0; bit < 1 << 15; ++bit) {
      const int b = ((state >> 14) ^ (state >> 13)) & 1;
      state = static_cast<uint16_t>(((state << 1) | b) & 0x7fff);
      const double target = b ? 0.4 : -0.4;
      for (int64_t j = 0; j < kPrbsSamplesPerUi; ++j) {
        level += (target - level) * 0.25;
        w.push_back(level);
      }
    }
    return w;
  }();
  return wave;
}

}  // namespace korvex_bench
