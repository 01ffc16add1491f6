// The exported entry points of libdrelan2.so, loaded with dlopen as a host loads the library.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "common/scratch_dir.h"
#include "example_channel.h"

namespace {

constexpr char kBanner[] = "\n*** veltrona demonstrator adaptive drelan  model activated ******\n";
constexpr char kParameters[] = "(drelan2 (ndfe 5)(mu 0.01))";
// Ticks start once the CDR has waited 5e-8 s (500 UI at 10 Gb/s) and measured 100 UI.
constexpr int kUis = 1500;

class Drelan2Ami : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ami_library_open(DRELAN2_LIBRARY, &lib_, &error)) << error;
    channel_ = new example_channel(example_channel_make(kUis));
  }
  static void TearDownTestSuite() {
    delete channel_;
    channel_ = nullptr;
    // The library stays loaded, as hosts keep it.
  }

  static ami_run_result run(const std::string &parameters, long block = 1024) {
    return ami_run(lib_, *channel_, parameters, block);
  }

  static ami_library lib_;
  static example_channel *channel_;
};

ami_library Drelan2Ami::lib_;
example_channel *Drelan2Ami::channel_ = nullptr;

// One instance driven block by block, as a host keeps several alive.
struct Instance {
  const ami_library &lib;
  void *memory = nullptr;
  std::vector<double> wave;
  std::vector<double> clocks;

  Instance(const ami_library &l, const example_channel &ch, const std::string &parameters) : lib(l) {
    std::vector<double> impulse = ch.impulse;
    std::string params = parameters;
    char *msg = nullptr;
    EXPECT_EQ(lib.init(impulse.data(), static_cast<long>(impulse.size()), 0, ch.sample_interval,
                       ch.bit_time, params.data(), nullptr, &memory, &msg), 1);
    wave = ch.wave;
  }
  ~Instance() { EXPECT_EQ(lib.close(memory), 1); }

  void block(size_t start, size_t n) {
    std::vector<double> out(n + 1);
    ASSERT_EQ(lib.getwave(wave.data() + start, static_cast<long>(n), out.data(), nullptr, memory), 1);
    for (size_t i = 0; i < n && out[i] != -1; ++i) clocks.push_back(out[i]);
  }
};

TEST_F(Drelan2Ami, BannerEqualisedWaveAndClockTimes) {
  const ami_run_result r = run(kParameters);
  EXPECT_EQ(r.init_result, 1);
  EXPECT_EQ(r.getwave_result, 1);
  EXPECT_EQ(r.close_result, 1);
  ASSERT_TRUE(r.has_message);
  EXPECT_EQ(r.message, kBanner);
  EXPECT_FALSE(r.has_parameters_out);  // the parameter-out string is never written

  // Ticks one UI apart from about UI 600 on, in seconds from the first sample.
  const double ui = channel_->bit_time;
  ASSERT_GT(r.clock_times.size(), 800u);
  EXPECT_NEAR(r.clock_times.front(), 600 * ui, 20 * ui);
  for (size_t i = 1; i < r.clock_times.size(); ++i) {
    const double gap = r.clock_times[i] - r.clock_times[i - 1];
    EXPECT_NEAR(gap, ui, ui / 16) << i;
  }
  // The equaliser opens the eye that the line closed in part.
  const double in = example_eye_opening(channel_->wave, r.clock_times, ui, channel_->sample_interval);
  const double out = example_eye_opening(r.wave, r.clock_times, ui, channel_->sample_interval);
  EXPECT_GT(out, in + 0.15);

  // Without feedback the wave passes unchanged around the learned mid level.
  const ami_run_result off = run("(drelan2 (ndfe 5)(mu 0.01)(dfe_off 1))");
  EXPECT_NEAR(example_eye_opening(off.wave, off.clock_times, ui, channel_->sample_interval), in, 1e-9);
}

TEST_F(Drelan2Ami, BlockSizeDoesNotChangeTheOutput) {
  const ami_run_result whole = run(kParameters, static_cast<long>(channel_->wave.size()));
  for (long block : {1L, 7L, 1000L, 4096L}) {
    const ami_run_result r = run(kParameters, block);
    EXPECT_EQ(r.wave, whole.wave) << block;
    EXPECT_EQ(r.clock_times, whole.clock_times) << block;
  }
}

TEST_F(Drelan2Ami, TwoLiveInstancesGiveTheResultsOfOneEach) {
  const std::string a = kParameters;
  const std::string b = "(drelan2 (ndfe 3)(mu 0.002)(dfe_return_state 1))";
  const ami_run_result alone_a = run(a, 500);
  const ami_run_result alone_b = run(b, 300);
  {
    Instance ia(lib_, *channel_, a);
    Instance ib(lib_, *channel_, b);
    // Interleaved calls with different block sizes.
    const size_t n = channel_->wave.size();
    for (size_t start_a = 0, start_b = 0; start_a < n || start_b < n;) {
      if (start_a < n) {
        ia.block(start_a, std::min<size_t>(500, n - start_a));
        start_a += 500;
      }
      if (start_b < n) {
        ib.block(start_b, std::min<size_t>(300, n - start_b));
        start_b += 300;
      }
    }
    EXPECT_EQ(ia.wave, alone_a.wave);
    EXPECT_EQ(ia.clocks, alone_a.clock_times);
    EXPECT_EQ(ib.wave, alone_b.wave);
    EXPECT_EQ(ib.clocks, alone_b.clock_times);
  }
  // Init, Close and Init again in the same process start afresh.
  EXPECT_EQ(run(a, 500).wave, alone_a.wave);
}

TEST_F(Drelan2Ami, ClockTimesEndWithMinusOneWhenFewerTicksThanSamples) {
  std::vector<double> impulse = channel_->impulse;
  std::string params = kParameters;
  void *memory = nullptr;
  ASSERT_EQ(lib_.init(impulse.data(), static_cast<long>(impulse.size()), 0, channel_->sample_interval,
                      channel_->bit_time, params.data(), nullptr, &memory, nullptr), 1);
  std::vector<double> wave = channel_->wave;
  constexpr double kStale = 12345.0;  // what a host's reused buffer still holds
  std::vector<double> clocks(1001, kStale);

  // Before the CDR places ticks: no tick, and still the terminator at once.
  ASSERT_EQ(lib_.getwave(wave.data(), 10, clocks.data(), nullptr, memory), 1);
  EXPECT_EQ(clocks[0], -1);
  EXPECT_EQ(clocks[1], kStale);

  // Sample by sample up to the first tick: a one-sample block with a tick has no room for it.
  size_t pos = 10;
  for (; pos < wave.size(); ++pos) {
    clocks[0] = clocks[1] = kStale;
    ASSERT_EQ(lib_.getwave(wave.data() + pos, 1, clocks.data(), nullptr, memory), 1);
    if (clocks[0] != -1) break;
  }
  ASSERT_LT(pos, wave.size());
  EXPECT_GT(clocks[0], 0);
  EXPECT_EQ(clocks[1], kStale);
  ++pos;

  // A locked block of 1,000 samples at 32 samples per UI: 31 or 32 ticks, then -1.
  std::fill(clocks.begin(), clocks.end(), kStale);
  ASSERT_EQ(lib_.getwave(wave.data() + pos, 1000, clocks.data(), nullptr, memory), 1);
  const auto end = std::find(clocks.begin(), clocks.end(), -1.0);
  ASSERT_NE(end, clocks.end());
  const auto ticks = end - clocks.begin();
  EXPECT_TRUE(ticks == 31 || ticks == 32) << ticks;
  EXPECT_EQ(*(end + 1), kStale);
  EXPECT_EQ(lib_.close(memory), 1);
}

TEST_F(Drelan2Ami, ReturnStateModes) {
  const ami_run_result plain = run(kParameters);
  const size_t first_tick =
      static_cast<size_t>(std::ceil(plain.clock_times.front() / channel_->sample_interval));
  struct Case {
    const char *parameters;
    double scale;
    double before_levels;  // the state before the first tick
  };
  const Case cases[] = {
      {"(drelan2 (ndfe 5)(mu 0.01)(dfe_return_state 1))", 0.5, 0.0},
      {"(drelan2 (ndfe 5)(mu 0.01)(dfe_regenerate 1))", 0.5, 0.0},
      {"(drelan2 (ndfe 5)(mu 0.01)(dfe_return_state 1)(dfe_dstate_scale 0.25))", 0.25, 0.0},
      {"(drelan2 (ndfe 5)(mu 0.01)(slicerout 1))", 0.5, -0.5},
      {"(drelan2 (ndfe 5)(mu 0.01)(slicerout 1)(dfe_dstate_scale 2))", 2.0, -2.0},
  };
  for (const Case &c : cases) {
    const ami_run_result r = run(c.parameters);
    EXPECT_EQ(r.clock_times, plain.clock_times) << c.parameters;
    for (size_t j = 0; j < first_tick - 1; ++j) ASSERT_EQ(r.wave[j], c.before_levels) << c.parameters << " " << j;
    size_t high = 0;
    for (size_t j = first_tick + 1; j < r.wave.size(); ++j) {
      ASSERT_EQ(std::fabs(r.wave[j]), c.scale) << c.parameters << " " << j;
      high += r.wave[j] > 0;
    }
    // The state follows the data: about half of the samples are high.
    EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(r.wave.size() - first_tick), 0.5, 0.1);
  }
  // With slicerout the state is the sign of the equalised value against mid, at every sample.
  const ami_run_result sliced = run("(drelan2 (ndfe 5)(mu 0.01)(slicerout 1))");
  size_t agree = 0;
  for (size_t j = first_tick + 1; j < plain.wave.size(); ++j) agree += (plain.wave[j] > 0) == (sliced.wave[j] > 0);
  EXPECT_GT(agree, (plain.wave.size() - first_tick) * 95 / 100);
}

TEST_F(Drelan2Ami, CoefficientFiles) {
  korvex_test::ScratchDir dir;
  const std::string trace = dir.file("taps.txt"), last = dir.file("last.txt");
  const std::string params = "(drelan2 (ndfe 5)(mu 0.01)(coeffout \"" + trace + "\")(coeffout_last \"" + last + "\"))";
  const ami_run_result r = run(params, 333);
  ASSERT_EQ(r.close_result, 1);

  // One line per sample holding a tick: its time, then every tap in volts, "%.20lg".
  std::vector<std::vector<double>> rows;
  {
    FILE *fp = std::fopen(trace.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
      std::vector<double> row;
      char *p = line;
      for (char *end = nullptr;; p = end) {
        const double v = std::strtod(p, &end);
        if (end == p) break;
        row.push_back(v);
      }
      rows.push_back(row);
      EXPECT_EQ(std::count(line, line + std::strlen(line), '\t'), 5);
    }
    std::fclose(fp);
  }
  ASSERT_EQ(rows.size(), r.clock_times.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 6u);
    EXPECT_EQ(rows[i][0], r.clock_times[i]);
  }
  // The first post-cursor of the line is the largest: tap 1 ends clearly negative.
  EXPECT_LT(rows.back()[1], -0.02);

  // The final taps, one per line, equal the taps after the last tick.
  FILE *fp = std::fopen(last.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::vector<double> final_taps;
  double v = 0;
  while (std::fscanf(fp, "%lf", &v) == 1) final_taps.push_back(v);
  std::fclose(fp);
  ASSERT_EQ(final_taps.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(final_taps[i], rows.back()[i + 1]) << i;
}

TEST_F(Drelan2Ami, Auto2tapffeRewritesImpulseColumnZero) {
  const ami_run_result plain = run(kParameters);
  EXPECT_EQ(plain.impulse, channel_->impulse);  // without the keyword the impulse is not touched

  const ami_run_result ffe = run("(drelan2 (ndfe 5)(mu 0.01)(auto2tapffe 1))");
  ASSERT_EQ(ffe.init_result, 1);
  ASSERT_EQ(ffe.impulse.size(), channel_->impulse.size());
  EXPECT_NE(ffe.impulse, channel_->impulse);
  double before = 0, after = 0;
  for (double x : channel_->impulse) before += std::fabs(x);
  for (double x : ffe.impulse) after += std::fabs(x);
  EXPECT_NEAR(after, before, before * 1e-12);  // the sum of magnitudes is kept
  // The first post-cursor one UI after the peak is cancelled.
  const auto &h = channel_->impulse;
  const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
  const size_t spb = static_cast<size_t>(channel_->samples_per_ui);
  EXPECT_NEAR(ffe.impulse[peak + spb], 0.0, std::fabs(h[peak]) * 1e-12);
}

TEST_F(Drelan2Ami, ParameterStringsWithOrWithoutBlanks) {
  const ami_run_result reference = run(kParameters);
  for (const char *text : {"(drelan2(ndfe 5)(mu 0.01))", "(drelan2 (ndfe 5) (mu 0.01))",
                           "(drelan2\r\n  (ndfe 5)   ; taps\r\n  (mu 0.01)\r\n)"}) {
    const ami_run_result r = run(text);
    EXPECT_EQ(r.wave, reference.wave) << text;
  }
  EXPECT_NE(run("(drelan2 (ndfe 5))").wave, reference.wave);  // mu was read
}

TEST_F(Drelan2Ami, ArgumentsThatAreMissingOrInvalid) {
  std::vector<double> impulse = channel_->impulse;
  std::string params = kParameters;
  const long rows = static_cast<long>(impulse.size());
  void *memory = reinterpret_cast<void *>(0x1);
  char *msg = reinterpret_cast<char *>(0x1);
  EXPECT_EQ(lib_.init(impulse.data(), rows, 0, channel_->sample_interval, channel_->bit_time, params.data(),
                      nullptr, nullptr, &msg), 0);
  EXPECT_EQ(msg, nullptr);
  // A failed AMI_Init says why: the text lives in the record left in the handle, which AMI_Close
  // frees (the table below holds the other reasons).
  for (double bit_time : {0.0, -1e-10}) {
    memory = nullptr;
    EXPECT_EQ(lib_.init(impulse.data(), rows, 0, channel_->sample_interval, bit_time, params.data(), nullptr,
                        &memory, &msg), 0);
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::strstr(msg, "bit_time"), nullptr) << msg;
    EXPECT_EQ(lib_.close(memory), 1);
  }
  EXPECT_EQ(lib_.init(impulse.data(), rows, 0, 0.0, channel_->bit_time, params.data(), nullptr, &memory, &msg), 0);
  EXPECT_EQ(lib_.close(memory), 1);

  // A NULL message pointer, NULL parameters and a NULL impulse still make an instance.
  ASSERT_EQ(lib_.init(nullptr, 0, 0, channel_->sample_interval, channel_->bit_time, nullptr, nullptr, &memory,
                      nullptr), 1);
  std::vector<double> wave(64, 0.1), clocks(65);
  EXPECT_EQ(lib_.getwave(nullptr, 64, clocks.data(), nullptr, memory), 0);
  EXPECT_EQ(lib_.getwave(wave.data(), 64, nullptr, nullptr, memory), 0);
  EXPECT_EQ(lib_.getwave(wave.data(), 64, clocks.data(), nullptr, nullptr), 0);
  EXPECT_EQ(lib_.getwave(wave.data(), 0, clocks.data(), nullptr, memory), 1);
  EXPECT_EQ(lib_.getwave(wave.data(), 64, clocks.data(), nullptr, memory), 1);
  EXPECT_EQ(lib_.close(memory), 1);
  EXPECT_EQ(lib_.close(nullptr), 1);
}

TEST_F(Drelan2Ami, FailedInitSaysWhyAndCloseFreesIt) {
  const double ui = channel_->bit_time, dt = channel_->sample_interval;
  std::string limits = "(drelan2 (ldfe";
  for (int i = 0; i < 4097; ++i) limits += " 0.01";
  limits += "))";
  struct Case {
    std::string parameters;
    double sample_interval, bit_time;
    std::vector<const char *> reason;  // the message names these
  };
  const Case cases[] = {
      {"(drelan2 (ndfe 2147483647))", dt, ui, {"\"ndfe\"", "4096"}},
      {"(drelan2 (bwd 5000)(mu 0.01))", dt, ui, {"\"bwd\"", "4096"}},
      {limits, dt, ui, {"\"ldfe\"", "4096"}},
      {"(drelan2 (res 2147483647))", dt, ui, {"\"res\"", "4096"}},
      {kParameters, INFINITY, ui, {"sample_interval"}},
      {kParameters, NAN, ui, {"sample_interval"}},
      {kParameters, dt, INFINITY, {"bit_time"}},
      {kParameters, dt, -NAN, {"bit_time"}},
      // More phase steps per sample than the bound: a sample of 2,000 UI at 64 steps per UI, or
      // one UI at the largest res twenty times over.
      {kParameters, 2000 * ui, ui, {"phase steps per sample", "65536"}},
      {"(drelan2 (res 4096))", 20 * ui, ui, {"phase steps per sample", "65536"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parameters.substr(0, 40));
    std::vector<double> impulse = channel_->impulse;
    const std::vector<double> before = impulse;
    std::string params = c.parameters;
    void *memory = nullptr;
    char *msg = nullptr;
    EXPECT_EQ(lib_.init(impulse.data(), static_cast<long>(impulse.size()), 0, c.sample_interval, c.bit_time,
                        params.data(), nullptr, &memory, &msg), 0);
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(msg, nullptr);
    for (const char *word : c.reason) EXPECT_NE(std::strstr(msg, word), nullptr) << msg;
    EXPECT_EQ(impulse, before);
    // The record of a failure is no instance: it makes no wave.
    std::vector<double> wave(64, 0.1), clocks(65, 7.0);
    EXPECT_EQ(lib_.getwave(wave.data(), 64, clocks.data(), nullptr, memory), 0);
    EXPECT_EQ(wave, std::vector<double>(64, 0.1));
    EXPECT_EQ(lib_.close(memory), 1);
  }
  // The largest res is still accepted at the example's 32 samples per UI.
  const ami_run_result fine = run("(drelan2 (ndfe 5)(mu 0.01)(res 4096))");
  EXPECT_EQ(fine.init_result, 1);
  EXPECT_GT(fine.clock_times.size(), 800u);
}

TEST_F(Drelan2Ami, NonFiniteValuesAndRunawayAdaptationNeverReachTheWave) {
  const ami_run_result plain = run(kParameters);
  // Values that are not finite are missing: the run is the one without them.
  for (const char *params : {"(drelan2 (ndfe 5)(mu 0.01)(edgeadapt nan)(dfe_dvtarget inf))",
                             "(drelan2 (ndfe 5)(mu 0.01)(foffset 1e999)(lock_offset nan)(meas_delay inf))"}) {
    const ami_run_result r = run(params);
    EXPECT_EQ(r.wave, plain.wave) << params;
    EXPECT_EQ(r.clock_times, plain.clock_times) << params;
  }
  // Finite values that drive the taps beyond the doubles: the update is dropped, the wave stays
  // finite, and the clock is that of the CDR as before.
  for (const char *params : {"(drelan2 (ndfe 5)(mu 1e308))", "(drelan2 (ndfe 5)(mu 0.01)(dfe_dvtarget 1e308))",
                             "(drelan2 (ndfe 5)(mu 1e300)(dfeerrorpow 4)(edgeandcenteradapt 1))"}) {
    const ami_run_result r = run(params);
    ASSERT_EQ(r.init_result, 1) << params;
    EXPECT_TRUE(std::all_of(r.wave.begin(), r.wave.end(), [](double y) { return std::isfinite(y); })) << params;
    EXPECT_EQ(r.clock_times, plain.clock_times) << params;
  }
}

TEST_F(Drelan2Ami, BannerBelongsToTheInstance) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "the sanitizer's leak check covers this build";
  // Every instance's 16,000-byte message buffer is freed by AMI_Close: a thousand instances leave
  // the heap as they found it.
  const auto in_use = [] { return mallinfo2().uordblks; };
  std::vector<double> impulse = channel_->impulse;
  std::string params = kParameters;
  const auto cycle = [&] {
    void *memory = nullptr;
    char *msg = nullptr;
    ASSERT_EQ(lib_.init(impulse.data(), static_cast<long>(impulse.size()), 0, channel_->sample_interval,
                        channel_->bit_time, params.data(), nullptr, &memory, &msg), 1);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(std::strcmp(msg, kBanner), 0);
    ASSERT_EQ(lib_.close(memory), 1);
  };
  cycle();
  const size_t before = in_use();
  for (int i = 0; i < 1000; ++i) cycle();
  EXPECT_LT(in_use(), before + 16000);
}

TEST_F(Drelan2Ami, NoAllocationAfterTheFirstBlock) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "the sanitizer keeps its own allocator";
  Instance inst(lib_, *channel_, "(drelan2 (ndfe 5)(mu 0.01)(dfe_autolev 1))");
  inst.clocks.reserve(channel_->wave.size());
  std::vector<double> out(1025);
  ASSERT_EQ(lib_.getwave(inst.wave.data(), 1024, out.data(), nullptr, inst.memory), 1);
  const long before = korvex_test::allocation_count();
  for (size_t start = 1024; start + 1024 <= inst.wave.size(); start += 1024)
    ASSERT_EQ(lib_.getwave(inst.wave.data() + start, 1024, out.data(), nullptr, inst.memory), 1);
  EXPECT_EQ(korvex_test::allocation_count(), before);
}

}  // namespace
