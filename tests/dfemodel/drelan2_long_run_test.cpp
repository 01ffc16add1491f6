// A host-length run of libdrelan2.so through dlopen: past 2^31 phase steps the clock keeps its
// UI spacing and the output keeps equalising. About half a minute in an optimised build, so the
// unoptimised and sanitizer builds leave it out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "example_channel.h"

namespace {

constexpr double kBitTime = 100e-12;
constexpr int kSamplesPerUi = 2;
constexpr double kSampleInterval = kBitTime / kSamplesPerUi;
constexpr int kRes = 8;                      // phase steps per UI
constexpr long kBlockUis = 4096;
constexpr double kPostCursor = 0.3;          // V per V of the previous bit, one UI later
constexpr int64_t kCrossingUis = (int64_t{1} << 31) / kRes;

// PRBS7 NRZ of +-0.5 V with a post-cursor, two samples per UI: the UI centre, then the edge
// halfway to the next centre (a linear transition).
class PostCursorSource {
 public:
  void fill(std::vector<double> &wave) {
    for (size_t i = 0; i < wave.size(); i += kSamplesPerUi) {
      const double centre = next_bit() + kPostCursor * previous_bit_;
      wave[i] = 0.5 * (previous_centre_ + centre);
      wave[i + 1] = centre;
      previous_centre_ = centre;
    }
  }

 private:
  double next_bit() {
    const uint32_t bit = ((lfsr_ >> 6) ^ (lfsr_ >> 5)) & 1u;
    lfsr_ = ((lfsr_ << 1) | bit) & 0x7fu;
    previous_bit_ = current_bit_;
    current_bit_ = bit != 0 ? 0.5 : -0.5;
    return current_bit_;
  }

  uint32_t lfsr_ = 0x7f;
  double current_bit_ = -0.5;
  double previous_bit_ = -0.5;
  double previous_centre_ = 0.0;
};

TEST(Drelan2LongRun, ClockAndEqualisationRunOnPastTwoTo31PhaseSteps) {
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
  GTEST_SKIP() << "a host-length run is left to the optimised build";
#endif
  ami_library lib;
  std::string error;
  ASSERT_TRUE(ami_library_open(DRELAN2_LIBRARY, &lib, &error)) << error;

  std::vector<double> impulse(64, 0.0);
  impulse[0] = 1.0 / kSampleInterval;
  std::string params = "(drelan2 (ndfe 2)(mu 0.002)(res " + std::to_string(kRes) + "))";
  void *memory = nullptr;
  char *msg = nullptr;
  ASSERT_EQ(lib.init(impulse.data(), static_cast<long>(impulse.size()), 0, kSampleInterval, kBitTime,
                     params.data(), nullptr, &memory, &msg),
            1);

  const int64_t blocks = kCrossingUis / kBlockUis + 64;  // about 1% past the crossing
  const long block_size = kBlockUis * kSamplesPerUi;
  std::vector<double> wave(static_cast<size_t>(block_size));
  std::vector<double> clocks(static_cast<size_t>(block_size) + 1);
  std::vector<double> last_block_clocks;
  PostCursorSource source;

  int64_t ticks = 0;
  int64_t ticks_past_crossing = 0;
  double previous_tick = -1.0;
  double worst_spacing_error = 0.0;  // s, over every pair of ticks after the first hundred
  const double crossing_time = static_cast<double>(kCrossingUis) * kBitTime;
  for (int64_t b = 0; b < blocks; ++b) {
    source.fill(wave);
    ASSERT_EQ(lib.getwave(wave.data(), block_size, clocks.data(), nullptr, memory), 1) << b;
    const bool last = b + 1 == blocks;
    for (size_t i = 0; i < clocks.size() && clocks[i] >= 0; ++i) {
      const double t = clocks[i];
      if (previous_tick >= 0 && ticks > 100)
        worst_spacing_error = std::max(worst_spacing_error, std::fabs(t - previous_tick - kBitTime));
      previous_tick = t;
      ++ticks;
      if (t > crossing_time) ++ticks_past_crossing;
      if (last) last_block_clocks.push_back(t - static_cast<double>(b * block_size) * kSampleInterval);
    }
  }

  // One tick per UI to the end, each one UI after the other within the loop's corrections.
  EXPECT_GT(ticks_past_crossing, (blocks * kBlockUis - kCrossingUis) * 9 / 10);
  EXPECT_GT(last_block_clocks.size(), static_cast<size_t>(kBlockUis - 2));
  EXPECT_LE(worst_spacing_error, 2.0 * kBitTime / kRes + 1e-15);  // times of about 30 ms
  // The post-cursor leaves an input eye of 0.4 V; the equalised one is open to about 1 V.
  EXPECT_GT(example_eye_opening(wave, last_block_clocks, kBitTime, kSampleInterval), 0.8);

  EXPECT_EQ(lib.close(memory), 1);
  ami_library_close(&lib);
}

}  // namespace
