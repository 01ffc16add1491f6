#include "stateye/eye_acc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "common/alloc_counter.h"
#include "common/owned.h"
#include "dfecdr/cdr.h"
#include "dfecdr/resampler.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/fft_array.h"
#include "numerics/ring.h"
#include "numerics/table_step.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using Eye = Released<eye_acc>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kS = 32;

// S = 32 on a unit grid (bit period 32, sample interval 1, eye step 1): measure delay 1 sample,
// 100 UIs measured, so the window is made at sample 3200.
eye_acc *unit_eye(int64_t spb = kS, int64_t vertical_resolution = 0) {
  return eye_new(static_cast<double>(spb), 1.0, 1.0, 100, vertical_resolution, 0);
}

// PRBS7 NRZ of +-0.4 V, S samples per UI. After a change of bit the first 8 samples of the UI
// ramp linearly to the new level, passing 0 V exactly at sample 3.
std::vector<double> nrz_wave(int64_t uis, int64_t spb = kS) {
  std::vector<double> wave;
  uint8_t state = 0x7f;
  double level = -0.4;
  for (int64_t ui = 0; ui < uis; ++ui) {
    const int bit = ((state >> 6) ^ (state >> 5)) & 1;
    state = static_cast<uint8_t>(((state << 1) | bit) & 0x7f);
    const double target = bit ? 0.4 : -0.4;
    for (int64_t j = 0; j < spb; ++j)
      wave.push_back(target == level || j >= 7 ? target : level + (target - level) * (j + 1) / 8);
    level = target;
  }
  return wave;
}

void feed(eye_acc *eye, const std::vector<double> &wave, int64_t first = 0) {
  for (size_t i = 0; i < wave.size(); ++i) eye_add_sample(eye, first + int64_t(i), wave[i]);
}

// Alternating +-a, switching every 16 samples: a range to measure without a clean edge pattern.
std::vector<double> square(size_t n, double a) {
  std::vector<double> wave(n);
  for (size_t i = 0; i < n; ++i) wave[i] = (i / 16) % 2 ? a : -a;
  return wave;
}

int64_t track(const eye_acc *eye, int k, int64_t t) { return eye->tracks[k * eye->spb + t]; }
int64_t count(const eye_acc *eye, int64_t t, int64_t b) { return eye->density[t * eye->bins + b]; }
int64_t row_sum(const eye_acc *eye, int64_t t) {
  int64_t sum = 0;
  for (int64_t b = 0; b < eye->bins; ++b) sum += count(eye, t, b);
  return sum;
}
int64_t first_clock(const eye_acc *eye) { return eye->clocks.data[eye->clocks.head]; }

// --- creation ---

TEST(EyeAcc, SizesAndDelaysFromTheCreationArguments) {
  struct Case {
    double bit_period, measure_delay, sample_interval;
    int64_t vmeas_bits, vertical_resolution;
    double eye_resf;
    int64_t spb, bins, delay, vmeas_samples, resample_size;
    bool resampler;
  };
  const Case cases[] = {
      {32, 1, 1, 100, 0, 0, 32, 128, 1, 3200, 0, false},
      {32e-12, 0, 1e-12, 10, 128, 0, 32, 128, 4986, 3200, 0, false},  // both raised
      {32, -1, 1, 0, -5, 1.5, 32, 128, 4986, 3200, 48, false},
      {32, 1, 1, 250, 100, 2.0, 32, 128, 1, 8000, 64, false},
      {32, 1, 1, 100, 129, 0, 32, 256, 1, 3200, 0, false},
      // S rounded to the nearest integer, an exact half down: the eye step differs from the
      // sample interval, so a resampler converts the indices.
      {3.7, 5, 1, 100, 0, 0, 4, 128, 5, 400, 0, true},    // eye step 3.7 / 4
      {3.5, 5, 1, 100, 0, 0, 3, 128, 4, 300, 0, true},    // eye step 3.5 / 3
      {2.5, 5, 1, 100, 0, 0, 2, 128, 4, 200, 0, true},    // eye step 1.25
      {1e-10, 0, 3e-11, 100, 0, 0, 3, 128, 4986, 300, 0, true},  // 3.33 -> 3
      {31.9999, 1, 1, 100, 0, 0, 32, 128, 1, 3200, 0, true},     // 31.9999 -> 32, not 31
  };
  for (const Case &c : cases) {
    Eye eye(eye_new(c.bit_period, c.measure_delay, c.sample_interval, c.vmeas_bits,
                    c.vertical_resolution, c.eye_resf));
    ASSERT_NE(eye.get(), nullptr) << c.bit_period;
    const eye_acc *e = eye.get();
    EXPECT_EQ(eye_spb(e), c.spb);
    EXPECT_DOUBLE_EQ(eye_dt(e), c.bit_period / c.spb);
    EXPECT_EQ(e->bins, c.bins);
    EXPECT_EQ(e->measure_delay, c.delay);
    EXPECT_EQ(e->vmeas_samples, c.vmeas_samples);
    EXPECT_EQ(e->bitp_resample_size, c.resample_size);
    EXPECT_EQ(e->rs != nullptr, c.resampler);
    EXPECT_EQ(e->margin, 1.07);
    EXPECT_EQ(e->levels, 2);
    EXPECT_EQ(eye_window_index(e), -1);
    EXPECT_EQ(eye_thresholds(e), nullptr);
  }
}

TEST(EyeAcc, NoEyeForBadPeriodsOrSizesBeyondTheBounds) {
  struct Case {
    double bit_period, sample_interval;
    int64_t vertical_resolution;
  };
  const Case cases[] = {
      {0, 1, 0},
      {-32, 1, 0},
      {32, 0, 0},
      {32, -1, 0},
      {kNaN, 1, 0},
      {32, kNaN, 0},
      {0.5, 1, 0},                         // S = 0
      {1e30, 1, 0},                        // S beyond kEyeMaxSamplesPerUi
      {32, 1, int64_t{1} << 30},           // B beyond kEyeMaxBins
      {double(int64_t{1} << 17), 1, 256},  // S x B beyond kEyeMaxDensityCells
  };
  for (const Case &c : cases)
    EXPECT_EQ(eye_new(c.bit_period, 1, c.sample_interval, 100, c.vertical_resolution, 0), nullptr)
        << c.bit_period << " " << c.sample_interval << " " << c.vertical_resolution;
}

TEST(EyeAcc, Pow2AtLeast) {
  const int64_t cases[][2] = {{-3, 2},    {0, 2},     {1, 2},
                              {2, 2},     {3, 4},     {100, 128},
                              {128, 128}, {129, 256}, {INT64_MAX, int64_t{1} << 62}};
  for (const auto &c : cases) EXPECT_EQ(pow2_at_least(c[0]), c[1]) << c[0];
}

TEST(EyeAcc, ResamplerMapsInputIndicesToEyeSteps) {
  // Bit period 3.7 sample intervals: S = 4, input index i is eye step trunc(i x ratio).
  Eye eye(eye_new(3.7, 5, 1.0, 100, 0, 0));
  const double ratio = 1.0 / (3.7 / 4);
  for (int64_t i = 0; i < 40; ++i) {
    eye_add_sample(eye.get(), i, 0.1 * double(i % 5));
    EXPECT_EQ(eye.get()->cur_index, int64_t(double(i) * ratio)) << i;
  }
  eye_add_clock(eye.get(), 37);
  EXPECT_EQ(first_clock(eye.get()), int64_t(37 * ratio));
  // Indices beyond 32 bits stay exact.
  const int64_t far = int64_t{1} << 40;
  eye_add_clock(eye.get(), far);
  const eye_index_queue &q = eye.get()->clocks;
  EXPECT_EQ(q.data[q.head + q.count - 1], int64_t(double(far) * ratio));
}

// --- the window ---

// Range +-0.4 measured: e = 0.07 x 0.8 = 0.056 beyond each side.
TEST(EyeAcc, WindowAndThresholdFromTheMeasuredRange) {
  struct Case {
    bool fixed;
    double value;
    int mode;
    double low, high, threshold;
  };
  const Case cases[] = {
      {false, 0, 0, -0.456, 0.456, 0.0},
      {true, 0.1, 0, -0.456, 0.656, 0.1},      // high edge up by 0.2
      {true, 0.1, 1, -0.456, 0.656, 0.1},      // offset to the computed 0
      {true, -0.05, 0, -0.556, 0.456, -0.05},  // low edge down by 0.1
  };
  for (const Case &c : cases) {
    Eye eye(unit_eye());
    if (c.fixed) eye_set_fixed_vm(eye.get(), c.value, c.mode);
    feed(eye.get(), square(3199, 0.4));
    EXPECT_EQ(eye_thresholds(eye.get()), nullptr);  // samples 1 .. 3198 measured
    eye_add_sample(eye.get(), 3199, 0.4);
    EXPECT_EQ(eye_thresholds(eye.get()), nullptr);
    eye_add_sample(eye.get(), 3200, 0.4);
    ASSERT_NE(eye_thresholds(eye.get()), nullptr);
    double high = 0, low = 0;
    ASSERT_EQ(eye_window(eye.get(), &high, &low), 1);
    EXPECT_NEAR(low, c.low, 1e-15);
    EXPECT_NEAR(high, c.high, 1e-15);
    EXPECT_NEAR(eye_thresholds(eye.get())[0], c.threshold, 1e-15);
    EXPECT_NEAR(eye_mid_level(eye.get()), c.threshold, 1e-15);
    EXPECT_EQ(eye_window_index(eye.get()), 3200);
  }
}

TEST(EyeAcc, ConstantInputHasZeroSpanAndBinsEverySampleToZero) {
  Eye eye(unit_eye());
  eye_add_clock(eye.get(), 0);
  for (int64_t n = 0; n < 4000; ++n) eye_add_sample(eye.get(), n, 0.25);
  const eye_acc *e = eye.get();
  ASSERT_NE(eye_thresholds(e), nullptr);
  EXPECT_EQ(e->span, 0.0);
  EXPECT_EQ(e->threshold_bins[0], 0);
  int64_t in_bin0 = 0, elsewhere = 0;
  for (int64_t t = 0; t < kS; ++t)
    for (int64_t b = 0; b < e->bins; ++b) (b == 0 ? in_bin0 : elsewhere) += count(e, t, b);
  EXPECT_EQ(in_bin0, 4000 - 3200 - 1);  // from the window sample on, less the first
  EXPECT_EQ(elsewhere, 0);
}

TEST(EyeAcc, MinimumWindowRaisesTheMargin) {
  Eye eye(unit_eye());
  ASSERT_EQ(eye_set_min_window(eye.get(), 1.0), 1);
  feed(eye.get(), square(3201, 0.1));
  double high = 0, low = 0;
  ASSERT_EQ(eye_window(eye.get(), &high, &low), 1);
  EXPECT_DOUBLE_EQ(eye.get()->margin, 5.0);  // 1.0 / 0.2
  EXPECT_NEAR(low, -0.9, 1e-15);
  EXPECT_NEAR(high, 0.9, 1e-15);
}

TEST(EyeAcc, PamMatrixGivesTheLevels) {
  Eye eye(unit_eye());
  ASSERT_EQ(eye_set_pammx(eye.get(), real_matrix({{4, 1}})), 1);
  EXPECT_EQ(eye.get()->levels, 4);
  feed(eye.get(), square(3201, 0.6));
  const double *th = eye_thresholds(eye.get());
  ASSERT_NE(th, nullptr);
  ASSERT_EQ(eye.get()->nthresh, 3);
  EXPECT_NEAR(th[0], -0.4, 1e-15);
  EXPECT_NEAR(th[1], 0.0, 1e-15);
  EXPECT_NEAR(th[2], 0.4, 1e-15);
  // The tracks refer to the middle threshold.
  EXPECT_EQ(track(eye.get(), 1, 5), eye.get()->threshold_bins[1]);
  // Levels that cannot be used are kept in range; once the window exists they stay.
  for (auto [value, levels] : {std::pair{0.0, 2}, {1e9, int(kEyeMaxLevels)}, {kNaN, 2}}) {
    Eye other(unit_eye());
    eye_set_pammx(other.get(), real_matrix({{value}}));
    EXPECT_EQ(other.get()->levels, levels) << value;
  }
  eye_set_pammx(eye.get(), real_matrix({{2}}));
  EXPECT_EQ(eye.get()->levels, 4);
  EXPECT_EQ(eye_set_pammx(eye.get(), nullptr), 1);
  EXPECT_EQ(eye.get()->pammx.obj, nullptr);
}

TEST(EyeAcc, VoltageResolutionRaisesTheBinCount) {
  Eye eye(unit_eye());
  ASSERT_EQ(eye_set_vres(eye.get(), 0.001), 1);
  feed(eye.get(), square(3201, 0.4));
  ASSERT_NE(eye_thresholds(eye.get()), nullptr);
  EXPECT_EQ(eye.get()->bins, 1024);  // trunc(0.912 / 0.001) = 911 -> 1024
  EXPECT_EQ(eye.get()->threshold_bins[0], 511);
}

TEST(EyeAcc, DensityThatCannotBeMadeLeavesTheEyeMeasuring) {
  for (double vres : {1e-9, 1e-300}) {  // 2^30 bins; a count beyond 64 bits, saturated
    Eye eye(unit_eye());
    eye_set_vres(eye.get(), vres);
    const std::vector<double> wave = square(5000, 0.4);
    for (int64_t n = 0; n < int64_t(wave.size()); ++n) {
      if (n % kS == 0) eye_add_clock(eye.get(), n);
      eye_add_sample(eye.get(), n, wave[size_t(n)]);
    }
    EXPECT_EQ(eye_thresholds(eye.get()), nullptr) << vres;
    EXPECT_EQ(eye.get()->clocks.count, 1);  // the clocks passed are not kept meanwhile
    EXPECT_EQ(eye_window_index(eye.get()), -1);
    EXPECT_EQ(eye.get()->bins, 128);
    EXPECT_EQ(eye.get()->margin, 1.07);
    EXPECT_EQ(eye.get()->meas_count, 4999);
    EXPECT_FALSE(eye.get()->has_first);
  }
}

TEST(EyeAcc, CrosstalkWidensTheWindowByTheNarrowPulse) {
  Eye eye(unit_eye());
  // Time, the victim's pulse, an aggressor's: the aggressor's magnitudes widen the window.
  Mx pulse(real_matrix({{0, 0.5, 0}, {1, 0.3, 0.02}, {2, 0.1, -0.03}, {3, 0, 0.01}, {4, 0, 0}}));
  ASSERT_EQ(eye_set_narpul(eye.get(), pulse.get()), 1);
  ASSERT_EQ(eye_set_statxtalk(eye.get(), 1), 1);
  auto *narpul = static_cast<tlmx *>(eye.get()->narpul.obj);
  double s = 0;
  ASSERT_EQ(tlmx_cols(narpul), 2);
  for (int32_t r = 0; r < tlmx_rows(narpul); ++r) s += std::fabs(tlmx_get(narpul, r, 1));
  ASSERT_GT(s, 0);
  feed(eye.get(), square(3201, 0.4));
  double high = 0, low = 0;
  ASSERT_EQ(eye_window(eye.get(), &high, &low), 1);
  const double extra = 0.07 * (0.8 + 2 * s);
  EXPECT_NEAR(low, -0.4 - s - extra, 1e-15);
  EXPECT_NEAR(high, 0.4 + s + extra, 1e-15);
}

// --- settings ---

TEST(EyeAcc, LockOffsetRoundsHalvesTowardZeroAndRefusesBeyondHalfAUi) {
  struct Case {
    double x;
    int result;
    int64_t stored;
  };
  const Case cases[] = {
      {0.25, 1, -8},     {-0.3, 1, 10},                                           // 9.6 rounded
      {0.5, 1, -16},     {-0.5, 1, 16},     {1.0 / 64, 1, 0}, {-1.0 / 64, 1, 0},  // halves
      {3.0 / 64, 1, -1}, {5.0 / 64, 1, -2}, {0.3, 1, -10},    {0.6, 0, 10},
      {-0.51, 0, 10},    {kNaN, 0, 10},  // refused: kept
  };
  Eye eye(unit_eye());
  for (const Case &c : cases) {
    if (!c.result) eye_set_lock_offset(eye.get(), -0.3);
    EXPECT_EQ(eye_set_lock_offset(eye.get(), c.x), c.result) << c.x;
    EXPECT_EQ(eye.get()->lock_offset, c.stored) << c.x;
  }
}

TEST(EyeAcc, SettingsRefuseValuesOutsideTheirRange) {
  Eye eye(unit_eye());
  eye_acc *e = eye.get();
  EXPECT_EQ(eye_set_min_window(e, 0), 0);
  EXPECT_EQ(eye_set_min_window(e, kNaN), 0);
  EXPECT_EQ(eye_set_vres(e, -1), 0);
  EXPECT_EQ(eye_set_vres(e, kNaN), 0);
  EXPECT_EQ(eye_set_probe_phase(e, 1.5), 0);
  EXPECT_EQ(eye_set_probe_phase(e, kNaN), 0);
  EXPECT_EQ(eye_set_fstclk(e, kEyeMaxFstclk + 1, 1), 0);
  EXPECT_EQ(e->min_window, 0);
  EXPECT_EQ(e->vres, 0);
  EXPECT_EQ(e->probe_bin, -1);
  EXPECT_EQ(e->fstclk, 0);
  EXPECT_EQ(eye_set_probe_phase(e, 1.0), 1);
  EXPECT_EQ(e->probe_bin, 32);
  EXPECT_EQ(eye_set_probe_phase(e, 0.5), 1);
  EXPECT_EQ(e->probe_bin, 16);
  for (double x : {0.5, kNaN}) {
    eye_set_window_growth(e, x);
    EXPECT_EQ(e->growth_factor, 1.0);
  }
  eye_set_window_growth(e, 2.5);
  EXPECT_EQ(e->growth_factor, 2.5);
  EXPECT_EQ(e->growth, 1);
}

TEST(EyeAcc, WrapUiOffset) {
  const int64_t cases[][3] = {{32, 20, -12}, {32, -20, -20}, {32, 16, 16}, {32, 0, 0}, {32, 48, 16},
                              {32, 33, 1},   {32, -33, -1},  {4, 9, 1},    {4, 3, -1}, {0, 5, 0}};
  for (const auto &c : cases) EXPECT_EQ(wrap_ui_offset(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(EyeAcc, StatPulsesTurnDelayRowsIntoEyeSamples) {
  Eye eye(eye_new(32e-12, 0, 1e-12, 100, 0, 0));
  tlmx *bitpmx = real_matrix({{64e-12, 32e-12}, {1, 2}});
  tlmx *trtfmx = real_matrix({{3.5e-12, -2.5e-12}, {10e-12, 1e300}, {7, 8}});
  tlmx *delmx = real_matrix({{5e-12}});
  Mx pulse(real_matrix({{0, 0}, {1e-12, 1}, {2e-12, 0}}));
  Mx one_column(real_matrix({{1}, {2}}));
  EXPECT_EQ(eye_set_stat_pulses(eye.get(), one_column.get(), bitpmx, trtfmx, delmx), 0);
  EXPECT_EQ(eye.get()->bitpmx.obj, nullptr);
  EXPECT_EQ(tlmx_get(bitpmx, 0, 0), 64e-12);  // untouched
  ASSERT_EQ(eye_set_stat_pulses(eye.get(), pulse.get(), bitpmx, trtfmx, delmx), 1);
  EXPECT_EQ(korvex_test::real_rows(bitpmx), (korvex_test::Rows{{64, 32}, {1, 2}}));
  EXPECT_EQ(korvex_test::real_rows(trtfmx),
            (korvex_test::Rows{{3, -2}, {10, double(INT64_MAX)}, {7, 8}}));
  EXPECT_EQ(tlmx_get(delmx, 0, 0), 5);
  EXPECT_EQ(eye.get()->trtfmx.obj, trtfmx);
  EXPECT_NE(eye.get()->narpul.obj, nullptr);
  obj_release(bitpmx);  // taken over: the caller's release does nothing
  EXPECT_EQ(eye.get()->bitpmx.obj, bitpmx);
}

TEST(EyeAcc, PulseToEyeGridDropsTheTimeColumnAndScalesByTheStep) {
  Mx pulse(real_matrix({{0, 0}, {1, 2}, {2, 4}, {3, 2}, {4, 0}}));
  Mx grid(pulse_to_eye_grid(pulse.get(), 0.5));
  Mx resampled(mx_resample_step(pulse.get(), 0.5));
  ASSERT_NE(grid.get(), nullptr);
  ASSERT_EQ(tlmx_cols(grid.get()), 1);
  ASSERT_EQ(tlmx_rows(grid.get()), tlmx_rows(resampled.get()));
  for (int32_t r = 0; r < tlmx_rows(grid.get()); ++r)
    EXPECT_DOUBLE_EQ(tlmx_get(grid.get(), r, 0), 0.5 * tlmx_get(resampled.get(), r, 1));
  Mx one_column(real_matrix({{1}, {2}}));
  EXPECT_EQ(pulse_to_eye_grid(one_column.get(), 0.5), nullptr);
  EXPECT_EQ(pulse_to_eye_grid(pulse.get(), 0), nullptr);
  EXPECT_EQ(pulse_to_eye_grid(nullptr, 0.5), nullptr);
}

// --- the synthetic NRZ eye ---

struct NrzEye : ::testing::Test {
  std::vector<double> wave = nrz_wave(400);
  // Index of the first crossing of 0 V after the window sample 3200: sample 3 of a UI whose bit
  // differs from the previous one.
  int64_t first_crossing_after(int64_t n) const {
    for (int64_t i = n + 1;; ++i)
      if (i % kS == 3 && wave[size_t(i)] == 0.0) return i;
  }
};

TEST_F(NrzEye, ThresholdsTracksCrossingsAndDensity) {
  Eye eye(unit_eye());
  eye_set_timejit_record(eye.get(), 16);
  feed(eye.get(), wave);
  const eye_acc *e = eye.get();
  ASSERT_NE(eye_thresholds(e), nullptr);
  EXPECT_EQ(eye_thresholds(e)[0], 0.0);
  const int64_t c0 = first_crossing_after(3200);
  EXPECT_EQ(first_clock(e), c0);
  EXPECT_EQ(e->first_index, c0);
  EXPECT_EQ(e->clocks.count, 1);
  EXPECT_EQ(eye_ui_count(e), (int64_t(wave.size()) - 1 - c0) / kS);

  // Bins of the rails and the threshold: trunc((v + 0.456) / 0.912 x 127).
  const int64_t upper = 119, lower = 7, threshold = 63;
  EXPECT_EQ(e->threshold_bins[0], threshold);
  for (int64_t t : {8, 12, 20, 28}) {  // settled rails, sample 11 of the UI and later
    EXPECT_EQ(track(e, 0, t), upper);
    EXPECT_EQ(track(e, 1, t), upper);
    EXPECT_EQ(track(e, 2, t), lower);
    EXPECT_EQ(track(e, 3, t), lower);
    EXPECT_EQ(count(e, t, upper) + count(e, t, lower), row_sum(e, t));
    int64_t samples_at_t = 0;
    for (int64_t n = c0 + 1; n < int64_t(wave.size()); ++n) samples_at_t += (n - c0) % kS == t;
    EXPECT_EQ(row_sum(e, t), samples_at_t);
  }
  // The edges pass the threshold at time bin 0, where the eye is closed.
  EXPECT_EQ(track(e, 0, 0), threshold);
  EXPECT_EQ(track(e, 3, 0), threshold);
  int64_t edges = 0;
  for (int64_t i = c0 + 1; i < int64_t(wave.size()); ++i)
    edges += i % kS == 3 && wave[size_t(i)] == 0.0;
  for (int64_t t = 0; t < kS; ++t) EXPECT_EQ(e->crossings[t], t == 0 ? edges : 0) << t;
  // Each crossing is recorded at its time with offset 0 UI.
  int64_t pos = 0;
  const double *last = ring_last(e->timejit_rec, &pos);
  int64_t last_edge = int64_t(wave.size()) - 1;
  while (!(last_edge % kS == 3 && wave[size_t(last_edge)] == 0.0)) --last_edge;
  EXPECT_EQ(last[0], double(last_edge));
  EXPECT_EQ(last[1], 0.0);
  // The ramp fills every bin it passes in one step: bins 49 .. 63 at time bin 0 on a rising edge.
  for (int64_t b = 50; b < threshold; ++b) EXPECT_GT(count(e, 0, b), 0) << b;
}

TEST_F(NrzEye, GivenClocksAtTheIdealClockGiveTheSameEye) {
  Eye ideal(unit_eye());
  feed(ideal.get(), wave);
  const int64_t c0 = first_clock(ideal.get());
  Eye given(unit_eye());
  // One clock per UI, each given shortly before its samples arrive.
  eye_add_clock(given.get(), c0);
  for (size_t i = 0; i < wave.size(); ++i) {
    const auto n = int64_t(i);
    if (n >= c0 && (n - c0) % kS == 0) eye_add_clock(given.get(), n + kS);
    eye_add_sample(given.get(), n, wave[i]);
  }
  const eye_acc *a = ideal.get(), *b = given.get();
  EXPECT_EQ(b->first_index, a->first_index);
  EXPECT_EQ(b->window_index, a->window_index);
  EXPECT_EQ(b->thresholds[0], a->thresholds[0]);
  EXPECT_LE(b->clocks.count, 2);
  const size_t cells = size_t(kS * a->bins);
  EXPECT_EQ(std::memcmp(a->density, b->density, cells * sizeof(int64_t)), 0);
  EXPECT_EQ(std::memcmp(a->tracks, b->tracks, 4 * kS * sizeof(int32_t)), 0);
  EXPECT_EQ(std::memcmp(a->crossings, b->crossings, kS * sizeof(int64_t)), 0);
  EXPECT_EQ(eye_ui_count(a), eye_ui_count(b));
}

TEST_F(NrzEye, FirstAccumulatedSampleChangesNothing) {
  Eye eye(unit_eye());
  const int64_t c0 = first_crossing_after(3200);
  for (int64_t n = 0; n <= c0; ++n) eye_add_sample(eye.get(), n, wave[size_t(n)]);
  const eye_acc *e = eye.get();
  ASSERT_TRUE(e->has_first);
  for (int64_t t = 0; t < kS; ++t) {
    EXPECT_EQ(row_sum(e, t), 0);
    EXPECT_EQ(e->crossings[t], 0);
    EXPECT_EQ(track(e, 0, t), e->bins - 1);
    EXPECT_EQ(track(e, 1, t), 63);
    EXPECT_EQ(track(e, 2, t), 63);
    EXPECT_EQ(track(e, 3, t), 0);
  }
  eye_add_sample(eye.get(), c0 + 1, wave[size_t(c0 + 1)]);
  EXPECT_GT(row_sum(e, 1), 0);
}

TEST_F(NrzEye, LockOffsetAndWeightedFirstEdges) {
  const int64_t c0 = first_crossing_after(3200);
  // fstclk 1: the first crossing itself, plus the lock offset (-8 for a quarter UI).
  for (int64_t fstclk : {0, 1}) {
    Eye eye(unit_eye());
    eye_set_fstclk(eye.get(), fstclk, 1.0);
    eye_set_lock_offset(eye.get(), 0.25);
    feed(eye.get(), wave);
    EXPECT_EQ(first_clock(eye.get()), c0 - 8) << fstclk;
    EXPECT_EQ(eye.get()->first_index, c0);
    EXPECT_GT(eye.get()->crossings[8], 0);  // the edges now lie 8 samples after the clock
    EXPECT_EQ(eye.get()->crossings[0], 0);
  }
  // A lock offset that puts the clock after the crossing: accumulation starts at the clock.
  Eye late(unit_eye());
  eye_set_lock_offset(late.get(), -0.3);
  for (int64_t n = 0; n <= c0 + 10; ++n) {
    eye_add_sample(late.get(), n, wave[size_t(n)]);
    if (n == c0) {
      EXPECT_FALSE(late.get()->has_first);
    }
  }
  EXPECT_EQ(first_clock(late.get()), c0 + 10);
  EXPECT_EQ(late.get()->first_index, c0 + 10);
  EXPECT_EQ(late.get()->cur_tbin, 0);
}

TEST(EyeAcc, WeightedFirstEdgesFollowTheMoment) {
  // Edges at 4003, 4037 (2 samples late), 4067 and 4099 (on the grid): offsets -2 once, 0 twice.
  // Moment 0 weighs the two offsets alike (mean -1), moment 1 by their counts (mean -2/3).
  const int64_t edges[] = {4003, 4037, 4067, 4099};
  std::vector<double> wave = square(3199, 0.4);
  double level = -0.4;
  for (int64_t n = 3199; n < 4200; ++n) {
    for (int64_t edge : edges)
      if (n == edge) level = -level;
    wave.push_back(level);
  }
  for (auto [moment, clock] : {std::pair{0.0, int64_t{4004}}, {1.0, int64_t{4003}}}) {
    Eye eye(unit_eye());
    eye_set_fstclk(eye.get(), 4, moment);
    feed(eye.get(), wave);
    ASSERT_EQ(eye.get()->edges.count, 4);
    EXPECT_EQ(first_clock(eye.get()), clock) << moment;
    EXPECT_EQ(eye.get()->first_index, 4099);
  }
}

// The voltage bin is trunc((v - low) / span x (B - 1)), clamped to the window: also for values
// on a bin edge and a few rounding steps either side of it, in windows of awkward spans (down to
// spans below the smallest normal number) and several bin counts, and for values outside the
// window or not a number.
TEST_F(NrzEye, SampleBinsOnAndBesideBinEdgesFollowTheDivision) {
  struct Case {
    int64_t bins;
    double amplitude;  // V, of the measured wave
  };
  // The last two windows are so narrow that (B - 1) / span is not a normal number.
  for (const Case &c : {Case{128, 0.4}, Case{4, 0.4}, Case{1024, 7.3e-3}, Case{256, 3.1e5},
                        Case{128, 1e-150}, Case{128, 1e-310}, Case{2, 1e-320}}) {
    Eye eye(unit_eye(kS, c.bins));
    std::vector<double> scaled_wave = wave;
    for (double &v : scaled_wave) v *= c.amplitude / 0.4;
    feed(eye.get(), scaled_wave);
    const eye_acc *e = eye.get();
    ASSERT_NE(eye_thresholds(e), nullptr);
    ASSERT_EQ(e->bins, c.bins);
    const double low = e->low, span = e->span;
    auto expected_bin = [&](double v) -> int64_t {
      const double x = (v - low) / span * double(e->bins - 1);
      return !(x > 0) ? 0 : x >= double(e->bins - 1) ? e->bins - 1 : int64_t(x);
    };
    std::vector<double> values;
    for (int64_t k = 0; k < e->bins; ++k) {
      for (double edge : {eye_bin_volt(e, k), low + span * (double(k) / double(e->bins - 1))}) {
        double below = edge, above = edge;
        values.push_back(edge);
        for (int step = 0; step < 3; ++step) {
          below = std::nextafter(below, -HUGE_VAL);
          above = std::nextafter(above, HUGE_VAL);
          values.push_back(below);
          values.push_back(above);
        }
      }
    }
    for (double v : {low - span, e->high + span, HUGE_VAL, -HUGE_VAL, kNaN}) values.push_back(v);
    // Each value twice in a row: the second sample counts in its own bin only, with no fill.
    int64_t n = int64_t(scaled_wave.size());
    int64_t wrong = 0;
    for (double v : values) {
      eye_add_sample(eye.get(), n++, v);
      const int64_t t = (n - first_clock(e)) % kS;
      const int64_t b = expected_bin(v);
      const int64_t before = count(e, t, b), row_before = row_sum(e, t);
      eye_add_sample(eye.get(), n++, v);
      ASSERT_EQ(e->cur_tbin, t);
      wrong += count(e, t, b) != before + 1 || row_sum(e, t) != row_before + 1;
    }
    EXPECT_EQ(wrong, 0) << "bins " << c.bins << " amplitude " << c.amplitude;
  }
}

// The time bin is (n - clock) modulo S, whether S is a power of two or not, with the one
// reference clock or with given clocks, for consecutive samples and across gaps in the indices.
// Given clocks lie two UIs apart at varying phases, each given a UI ahead, but every fifth one a
// UI late, so that it starts timing samples already more than S after it.
TEST(EyeAcc, TimeBinIsTheDistanceFromTheClockModuloS) {
  for (int64_t spb : {3, 20, 32, 48}) {
    for (bool given : {false, true}) {
      Eye eye(unit_eye(spb));
      const int64_t uis = 300;
      const std::vector<double> wave = nrz_wave(uis, spb);
      auto clock_of = [&](int64_t k) { return 2 * k * spb + k % 3; };
      auto given_at = [&](int64_t k) { return clock_of(k) + (k % 5 == 4 ? spb : -spb); };
      int64_t next_clock = 0;
      auto feed_at = [&](int64_t n) {
        for (; given && given_at(next_clock) <= n; ++next_clock)
          eye_add_clock(eye.get(), clock_of(next_clock));
        eye_add_sample(eye.get(), n, wave[size_t(n)]);
      };
      int64_t n = 0;
      for (; n < 200 * spb; ++n) feed_at(n);
      ASSERT_TRUE(eye.get()->has_first) << spb;
      // Steps of 1 sample mostly, and of 2, 7 and S + 1.
      int64_t wrong = 0;
      for (int64_t k = 0; n < (uis - 2) * spb; ++k) {
        feed_at(n);
        wrong += eye.get()->cur_tbin != (n - first_clock(eye.get())) % spb;
        n += k % 10 == 3 ? 2 : k % 10 == 6 ? 7 : k % 10 == 9 ? spb + 1 : 1;
      }
      EXPECT_EQ(wrong, 0) << "S " << spb << " given " << given;
    }
  }
}

TEST_F(NrzEye, GrowthWidensTheWindowAndEmptiesTheDensity) {
  for (bool fixed : {false, true}) {
    Eye eye(unit_eye());
    eye_set_window_growth(eye.get(), 1.0);
    if (fixed) eye_set_fixed_vm(eye.get(), 0.1, 0);
    feed(eye.get(), wave);
    const eye_acc *e = eye.get();
    const int32_t threshold_bin = e->threshold_bins[0];
    const int32_t t12_upper = e->tracks[e->spb + 12];
    const int64_t n = int64_t(wave.size());
    eye_add_sample(eye.get(), n, 0.8);
    double high = 0, low = 0;
    eye_window(e, &high, &low);
    // a = 0.8 - old high, both edges move by a, then by 0.07 x the new span.
    const double old_high = fixed ? 0.656 : 0.456, old_low = -0.456;
    const double new_low = old_low - (0.8 - old_high), new_high = 0.8;
    const double extra = 0.07 * (new_high - new_low);
    EXPECT_NEAR(low, new_low - extra, 1e-15);
    EXPECT_NEAR(high, new_high + extra, 1e-15);
    EXPECT_EQ(e->thresholds[0], 0.0);  // from the measured range, fixed or not
    EXPECT_EQ(e->threshold_bins[0], threshold_bin);
    EXPECT_EQ(e->tracks[e->spb + 12], t12_upper);
    const int64_t t = e->cur_tbin;
    for (int64_t other = 0; other < kS; ++other) EXPECT_EQ(row_sum(e, other) > 0, other == t);
  }
}

TEST_F(NrzEye, ProbeExtremesNeedBothRails) {
  Eye eye(unit_eye());
  eye_set_probe_phase(eye.get(), 0.5);
  double v[4] = {9, 9, 9, 9};
  int at = -1;
  EXPECT_EQ(eye_probe_extremes(eye.get(), &v[0], &v[1], &v[2], &v[3], &at), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(eye_reset_probe(eye.get()), 0);  // no window yet
  // The first sample at the probe's time bin 16 sees one rail only.
  const int64_t c0 = first_crossing_after(3200);
  for (int64_t n = 0; n <= c0 + 16; ++n) eye_add_sample(eye.get(), n, wave[size_t(n)]);
  EXPECT_EQ(eye_probe_extremes(eye.get(), &v[0], &v[1], &v[2], &v[3], &at), 0);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(v[0], 9);
  eye_add_sample(eye.get(), c0 + 17, wave[size_t(c0 + 17)]);
  EXPECT_EQ(eye_probe_extremes(eye.get(), &v[0], &v[1], &v[2], &v[3], &at), 0);
  EXPECT_EQ(at, 0);
  const int64_t last = c0 + 16 + (int64_t(wave.size()) - 17 - c0) / kS * kS;
  for (int64_t n = c0 + 18; n <= last; ++n) eye_add_sample(eye.get(), n, wave[size_t(n)]);
  EXPECT_EQ(eye_probe_extremes(eye.get(), &v[0], &v[1], &v[2], &v[3], &at), 1);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(v[0], 0.4);
  EXPECT_EQ(v[1], 0.4);
  EXPECT_EQ(v[2], -0.4);
  EXPECT_EQ(v[3], -0.4);
  EXPECT_EQ(eye_probe_extremes(eye.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(eye_reset_probe(eye.get()), 1);
  EXPECT_EQ(eye_probe_extremes(eye.get(), &v[0], &v[1], &v[2], &v[3], &at), 0);
  EXPECT_EQ(at, 1);
  for (int64_t t = 0; t < kS; ++t) EXPECT_EQ(row_sum(eye.get(), t), 0);
}

TEST_F(NrzEye, CentreVoltageRecordAndItsReset) {
  Eye eye(unit_eye());
  ASSERT_EQ(eye_set_timejit_record(eye.get(), 8), 1);
  EXPECT_EQ(ring_blocks(eye.get()->vcenter_rec), 8);
  feed(eye.get(), wave);
  const eye_acc *e = eye.get();
  int64_t pos = 0;
  const double *last = ring_last(e->vcenter_rec, &pos);
  // The last sample at time bin 16, a settled rail: its bin's voltage above the low edge.
  int64_t n = int64_t(wave.size()) - 1;
  while ((n - first_clock(e)) % kS != 16) --n;
  EXPECT_EQ(last[0], double(n));
  EXPECT_NEAR(last[1], eye_bin_volt(e, wave[size_t(n)] > 0 ? 119 : 7) - e->low, 1e-15);
  EXPECT_EQ(eye_reset_density(eye.get()), 1);
  last = ring_last(e->vcenter_rec, &pos);
  EXPECT_EQ(last[0], 0.0);
  EXPECT_EQ(ring_blocks(e->vcenter_rec), 8);
  // Default size.
  eye_set_timejit_record(eye.get(), 0);
  EXPECT_EQ(ring_blocks(eye.get()->timejit_rec), kEyeRecordRows);
}

// --- clocks ---

TEST(EyeAcc, ClockHistogramsCountOffsetsWithinOneUi) {
  Eye eye(unit_eye(4));  // S = 4, window at sample 400
  eye_clkpdf_on(eye.get());
  eye_add_clock(eye.get(), 0);  // before the window: not counted
  EXPECT_EQ(eye.get()->first_clock, -1);
  feed(eye.get(), square(450, 0.4));
  ASSERT_NE(eye_thresholds(eye.get()), nullptr);
  for (int64_t clock : {500, 504, 509, 512}) eye_add_clock(eye.get(), clock);
  const eye_acc *e = eye.get();
  EXPECT_EQ(e->first_clock, 500);
  EXPECT_EQ(e->prev_clock, 512);
  // Offsets from the first clock 0, 0, 1, 0; from the previous one 0, 0, 1, -1.
  auto at = [&](const int64_t *h, int64_t offset) { return h[offset + e->spb]; };
  EXPECT_EQ(at(e->clkpdf_abs, 0), 3);
  EXPECT_EQ(at(e->clkpdf_abs, 1), 1);
  EXPECT_EQ(at(e->clkpdf_prev, 0), 2);
  EXPECT_EQ(at(e->clkpdf_prev, 1), 1);
  EXPECT_EQ(at(e->clkpdf_prev, -1), 1);
  int64_t total = 0;
  for (int64_t o = -4; o <= 4; ++o) total += at(e->clkpdf_abs, o) + at(e->clkpdf_prev, o);
  EXPECT_EQ(total, 8);
  eye_reset_clkpdf(eye.get());
  EXPECT_EQ(e->first_clock, -1);
  EXPECT_EQ(at(e->clkpdf_abs, 0), 0);
}

TEST(EyeAcc, ClockTimesAndIndicesBeyondThirtyTwoBits) {
  Eye eye(unit_eye());
  eye_add_clock(eye.get(), 0);
  feed(eye.get(), square(3300, 0.4));
  const int64_t far = (int64_t{1} << 40) + 5;
  eye_add_sample(eye.get(), far, 0.3);
  EXPECT_EQ(eye.get()->cur_tbin, 5);
  EXPECT_EQ(eye_ui_count(eye.get()), (far - 3200) / kS);
  EXPECT_GT(eye_ui_count(eye.get()), int64_t{1} << 31);
  EXPECT_EQ(eye_add_clock_time(eye.get(), -1.0), 0);
  EXPECT_EQ(eye_add_clock_time(eye.get(), kNaN), 0);
  ASSERT_EQ(eye_add_clock_time(eye.get(), 5e9 + 0.5), 1);
  const eye_index_queue &q = eye.get()->clocks;
  EXPECT_EQ(q.data[q.head + q.count - 1], int64_t{5'000'000'000});
  // Samples between clocks use the latest clock at or before them.
  eye_add_sample(eye.get(), 5'000'000'007, 0.3);
  EXPECT_EQ(eye.get()->cur_tbin, 7);
  EXPECT_EQ(eye.get()->clocks.count, 1);
}

TEST(EyeAcc, SamplesBeforeTheFirstGivenClockAreSkipped) {
  Eye eye(unit_eye());
  eye_add_clock(eye.get(), 3300);
  feed(eye.get(), square(3400, 0.4));
  EXPECT_EQ(eye.get()->window_index, 3200);
  EXPECT_EQ(eye.get()->first_index, 3300);
}

// --- other feeds ---

TEST(EyeAcc, NextSampleFollowsTheCallersIndexAlsoThroughTheResampler) {
  Eye by_index(eye_new(3.7, 5, 1.0, 100, 0, 0)), by_next(eye_new(3.7, 5, 1.0, 100, 0, 0));
  for (int64_t i = 0; i < 50; ++i) {
    const double v = 0.1 * double(i % 7);
    eye_add_sample(by_index.get(), i, v);
    eye_add_next(by_next.get(), v);
  }
  EXPECT_EQ(by_next.get()->rs->input_index, 49);
  EXPECT_EQ(by_next.get()->cur_index, by_index.get()->cur_index);
  EXPECT_EQ(by_next.get()->meas_count, by_index.get()->meas_count);
  Eye plain(unit_eye());
  for (int i = 0; i < 5; ++i) eye_add_next(plain.get(), 0.1);
  EXPECT_EQ(plain.get()->cur_index, 4);
}

TEST(EyeAcc, RampFeedsEveryEyeStepUpToItsTime) {
  Eye eye(unit_eye());
  eye_add_sample(eye.get(), 10, 1.0);
  ASSERT_EQ(eye_add_ramp(eye.get(), 15.0, 2.0), 1);
  const eye_acc *e = eye.get();
  EXPECT_EQ(e->cur_index, 15);
  EXPECT_EQ(e->meas_count, 6);  // 1.0, then 1.2 .. 2.0
  EXPECT_EQ(e->meas_max, 2.0);
  EXPECT_EQ(e->meas_min, 1.0);
  EXPECT_EQ(e->search_v, 2.0);
  eye_add_ramp(eye.get(), 0.0, 0.5);
  EXPECT_EQ(e->cur_index, 0);
}

TEST(EyeAcc, FeedingAllocatesNothingPerSample) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "allocation counter off";
  const std::vector<double> wave = nrz_wave(4000);
  for (bool given : {false, true}) {
    Eye eye(unit_eye());
    eye_set_timejit_record(eye.get(), 64);
    eye_set_probe_phase(eye.get(), 0.5);
    eye_clkpdf_on(eye.get());
    if (given) eye_add_clock(eye.get(), 3);
    const size_t warm = 8000;
    for (size_t i = 0; i < warm; ++i) {
      if (given && i % kS == 3) eye_add_clock(eye.get(), int64_t(i) + kS);
      eye_add_sample(eye.get(), int64_t(i), wave[i]);
    }
    ASSERT_TRUE(eye.get()->has_first);
    const long before = korvex_test::allocation_count();
    for (size_t i = warm; i < wave.size(); ++i) {
      if (given && i % kS == 3) eye_add_clock(eye.get(), int64_t(i) + kS);
      eye_add_sample(eye.get(), int64_t(i), wave[i]);
    }
    EXPECT_EQ(korvex_test::allocation_count() - before, 0) << given;
  }
}

TEST(EyeAcc, StatTreeAndExtensionStep) {
  Eye eye(unit_eye());
  int64_t calls = 0;
  eye.get()->ext_state = &calls;
  eye.get()->ext_step = [](void *state, eye_acc *, int64_t, int64_t, int32_t, double) {
    ++*static_cast<int64_t *>(state);
  };
  const std::vector<double> wave = nrz_wave(200);
  feed(eye.get(), wave);
  EXPECT_EQ(calls, int64_t(wave.size()) - 1 - eye.get()->first_index);
  tnode *tree = tree_new_list("stateye");
  ASSERT_EQ(eye_attach_stat(eye.get(), tree), 1);
  obj_release(tree);  // the eye holds it
  EXPECT_EQ(eye_stat(eye.get()), tree);
  ASSERT_EQ(eye_attach_stat(eye.get(), tree_new_list("stateye")), 1);  // the first released
  EXPECT_NE(eye_stat(eye.get()), nullptr);
}

// --- the level-sampling eye: level count, own clock recovery, level samples ---

// ISI-free PAM3 of levels -0.4, 0 and 0.4 V with step transitions: each UI of ui_len input
// samples holds one level, the UIs starting at input time offset + k x ui_len. Symbols from a
// PRBS9, two bits to a symbol (3 folded onto 0), so that every pair of levels follows another.
std::vector<double> pam3_wave(int64_t uis, double ui_len, double offset) {
  std::vector<int> symbols;
  uint16_t state = 0x1ff;
  auto bit = [&state] {
    const int b = ((state >> 8) ^ (state >> 4)) & 1;
    state = static_cast<uint16_t>(((state << 1) | b) & 0x1ff);
    return b;
  };
  for (int64_t k = 0; k < uis; ++k) symbols.push_back((2 * bit() + bit()) % 3);
  std::vector<double> wave;
  for (int64_t i = 0;; ++i) {
    const auto ui = static_cast<int64_t>(std::floor((double(i) - offset) / ui_len));
    if (ui >= uis) break;
    wave.push_back(ui < 0 ? -0.4 : 0.4 * (symbols[size_t(ui)] - 1));
  }
  return wave;
}

// The clocks an eye was given while the wave was fed through the level-sampling entry, each
// with the CDR clock flag at the time.
struct FedClocks {
  std::vector<int64_t> clocks;
  std::vector<int> own;
};

// A new clock shows as a new last entry of the queue: the clocks of a sample stream rise, and
// one sample brings one clock at most.
FedClocks feed_resampled(eye_acc *eye, const std::vector<double> &wave, int64_t first = 0) {
  FedClocks fed;
  for (size_t i = 0; i < wave.size(); ++i) {
    eye_add_sample_resampled(eye, first + int64_t(i), wave[i]);
    const eye_index_queue &q = eye->clocks;
    if (q.count == 0) continue;
    const int64_t last = q.data[q.head + q.count - 1];
    if (fed.clocks.empty() || last != fed.clocks.back()) {
      fed.clocks.push_back(last);
      fed.own.push_back(eye->cdr_clock);
    }
  }
  return fed;
}

TEST(EyeAcc, OddLevelCountsRecoverTheirOwnClock) {
  struct Case {
    double levels;
    bool own_cdr;
  };
  for (const Case &c : {Case{3, true}, Case{5, true}, Case{4, false}, Case{2, false}}) {
    Eye eye(eye_new(32e-12, 0, 1e-12, 100, 0, 0));
    ASSERT_EQ(eye_set_levels(eye.get(), real_matrix({{c.levels, 1}})), 1);
    EXPECT_EQ(eye_get_levels(eye.get()), int64_t(c.levels));
    ASSERT_EQ(eye_cdr_params(eye.get()) != nullptr, c.own_cdr) << c.levels;
    EXPECT_EQ(eye_cdr_state(eye.get()), c.own_cdr ? 1 : 0);
    if (!c.own_cdr) continue;
    // The CDR runs on the eye step with S phase steps per UI, told the level count.
    ASSERT_NE(eye.get()->cdr, nullptr);
    EXPECT_EQ(cdr_get_res(eye.get()->cdr), 32);
    EXPECT_DOUBLE_EQ(cdr_get_phase_step(eye.get()->cdr), 1e-12);
    EXPECT_EQ(eye.get()->cdr->levels, int32_t(c.levels));
    EXPECT_EQ(tree_child_number(eye_cdr_params(eye.get()), "cdr_pam"), c.levels);
    // Made again, the settings keep one "cdr_pam".
    ASSERT_EQ(eye_cdr_state(eye.get()), 1);
    EXPECT_EQ(tree_value_count(eye_cdr_params(eye.get())), 1);
  }
  Eye four(eye_new(32e-12, 0, 1e-12, 100, 0, 0));
  ASSERT_EQ(eye_set_levels(four.get(), real_matrix({{3}})), 1);
  ASSERT_EQ(eye_set_levels(four.get(), nullptr), 1);  // only clears the matrix
  EXPECT_EQ(four.get()->pammx.obj, nullptr);
  EXPECT_NE(eye_cdr_params(four.get()), nullptr);
  EXPECT_EQ(eye_get_levels(nullptr), 0);
}

// The physics of the own clock: on ISI-free PAM3 with step transitions the CDR's clocks fall on
// the UI boundaries, and the level samples at the UI centre find the levels.
TEST(EyeAcc, OwnClockOfAPam3EyeTicksAtTheUiBoundaries) {
  const double offset = 5;  // the UIs start at input samples 5 + 32 k
  const std::vector<double> wave = pam3_wave(3000, 32, offset);
  Eye eye(eye_new(32e-12, 0, 1e-12, 100, 0, 0));
  ASSERT_EQ(eye_set_levels(eye.get(), real_matrix({{3}})), 1);
  ASSERT_EQ(eye_set_probe_phase(eye.get(), 0.5), 1);
  const FedClocks fed = feed_resampled(eye.get(), wave);
  ASSERT_TRUE(eye.get()->cdr_clock);
  int64_t own = 0, off_boundary = 0;
  for (size_t k = 0; k < fed.clocks.size(); ++k) {
    if (!fed.own[k]) continue;
    ++own;
    const int64_t phase = ((fed.clocks[k] - int64_t(offset)) % 32 + 32) % 32;
    off_boundary += phase > 1 && phase < 31;  // more than one eye step away
  }
  EXPECT_GT(own, 2500);
  EXPECT_EQ(off_boundary, 0);
  // The probe extremes are the levels, to one voltage step; the middle level lies at the mid.
  const eye_acc *e = eye.get();
  const double step = e->span / double(e->bins - 1);
  ASSERT_TRUE(e->has_probe_above && e->has_probe_below);
  EXPECT_NEAR(eye_mid(e), 0.0, 1e-15);
  EXPECT_NEAR(e->probe_max_above, 0.4, step);  // the top level
  EXPECT_NEAR(e->probe_min_above, 0.0, step);  // the middle level, at the mid
  EXPECT_NEAR(e->probe_max_below, -0.4, step);  // the bottom level
  EXPECT_NEAR(e->probe_min_below, -0.4, step);
}

// With an input resampler the CDR still runs on the eye step, so its tick is an eye step: the
// clock stays on the UI boundary. (Taken once more through the input mapping, which turns input
// indices into eye steps, the clocks would fall behind by 1.2 % of the elapsed time.)
TEST(EyeAcc, OwnClockOfAResampledEyeStaysOnTheEyeGrid) {
  const double ui_len = 32.4, offset = 5;  // input samples of 1 ps; eye steps of 1.0125 ps
  const std::vector<double> wave = pam3_wave(3000, ui_len, offset);
  Eye eye(eye_new(32.4e-12, 0, 1e-12, 100, 0, 0));
  ASSERT_NE(eye.get()->rs, nullptr);
  ASSERT_EQ(eye_spb(eye.get()), 32);
  ASSERT_EQ(eye_set_levels(eye.get(), real_matrix({{3}})), 1);
  const FedClocks fed = feed_resampled(eye.get(), wave);
  int64_t own = 0, off_boundary = 0;
  for (size_t k = 0; k < fed.clocks.size(); ++k) {
    if (!fed.own[k]) continue;
    ++own;
    // Input samples from the clock's time to the nearest UI start.
    const double at = double(fed.clocks[k]) * eye_dt(eye.get()) / 1e-12 - offset;
    const double d = at - ui_len * std::round(at / ui_len);
    off_boundary += std::fabs(d) > 2.0;
  }
  EXPECT_GT(own, 2500);
  EXPECT_EQ(off_boundary, 0);
}

TEST(EyeAcc, ExternalClockDropsTheOwnClockForGood) {
  const std::vector<double> wave = pam3_wave(600, 32, 5);
  Eye eye(eye_new(32e-12, 0, 1e-12, 100, 0, 0));
  eye_set_levels(eye.get(), real_matrix({{3}}));
  eye_set_lock_offset(eye.get(), 0.25);  // -8 eye steps
  feed_resampled(eye.get(), wave);
  ASSERT_NE(eye.get()->cdr, nullptr);
  ASSERT_TRUE(eye.get()->cdr_clock);
  const auto n = int64_t(wave.size());
  ASSERT_EQ(eye_add_clock_external(eye.get(), n + 37), 1);
  EXPECT_EQ(eye.get()->cdr, nullptr);
  EXPECT_EQ(eye_cdr_params(eye.get()), nullptr);
  const eye_index_queue &q = eye.get()->clocks;
  EXPECT_EQ(q.data[q.head + q.count - 1], n + 37 - 8);
  feed_resampled(eye.get(), pam3_wave(100, 32, 5), n);
  EXPECT_EQ(eye.get()->cdr, nullptr);
  EXPECT_EQ(eye_cdr_state(eye.get()), 0);  // no settings left
  // Through the resampler's mapping first, then the lock offset: S = 4 at bit period 3.7.
  Eye mapped(eye_new(3.7, 5, 1.0, 100, 0, 0));
  eye_set_lock_offset(mapped.get(), 0.25);  // -1
  ASSERT_EQ(eye_add_clock_external(mapped.get(), 37), 1);
  EXPECT_EQ(first_clock(mapped.get()), rs_index_to_step(mapped.get()->rs, 37) - 1);
  EXPECT_EQ(eye_add_clock_external(nullptr, 1), 0);
}

// Level samples split at the window's mid, not at the first threshold: with four levels over
// +-0.6 V the first threshold is -0.4 V and the mid 0 V.
TEST(EyeAcc, LevelSamplesSplitAtTheMidLevel) {
  auto pam4_eye = [] {
    eye_acc *e = unit_eye();
    eye_set_levels(e, real_matrix({{4}}));
    eye_add_clock(e, 0);
    return e;
  };
  Eye eye(pam4_eye());
  EXPECT_EQ(eye_level_sample(eye.get(), 16, -0.2), 0);  // no probe bin
  eye_set_probe_phase(eye.get(), 0.5);
  EXPECT_EQ(eye_level_sample(eye.get(), 16, -0.2), 0);  // no window yet
  feed(eye.get(), square(3201, 0.6));
  ASSERT_NE(eye_thresholds(eye.get()), nullptr);
  ASSERT_NEAR(eye_thresholds(eye.get())[0], -0.4, 1e-15);
  ASSERT_NEAR(eye_mid(eye.get()), 0.0, 1e-15);
  struct Case {
    int64_t t;
    double v;
    int taken;
  };
  for (const Case &c : {Case{15, 0.5, 0}, Case{16, -0.2, 1}, Case{16, -0.5, 1}, Case{16, 0.0, 1},
                        Case{16, 0.3, 1}, Case{17, 0.6, 0}})
    EXPECT_EQ(eye_level_sample(eye.get(), c.t, c.v), c.taken) << c.t << " " << c.v;
  const eye_acc *e = eye.get();
  EXPECT_EQ(e->probe_max_below, -0.2);
  EXPECT_EQ(e->probe_min_below, -0.5);
  EXPECT_EQ(e->probe_min_above, 0.0);
  EXPECT_EQ(e->probe_max_above, 0.3);

  // The two entries on the same PAM4 wave: the plain entry splits at the first threshold.
  const std::vector<double> steps = [] {
    std::vector<double> w;
    for (int64_t i = 0; i < 4000; ++i) w.push_back(-0.6 + 0.4 * double((i / 32) % 4));
    return w;
  }();
  Eye plain(pam4_eye()), levels(pam4_eye());
  eye_set_probe_phase(plain.get(), 0.5);
  eye_set_probe_phase(levels.get(), 0.5);
  for (size_t i = 0; i < steps.size(); ++i) {
    eye_add_sample(plain.get(), int64_t(i), steps[i]);
    eye_add_sample_resampled(levels.get(), int64_t(i), steps[i]);
  }
  EXPECT_DOUBLE_EQ(plain.get()->probe_min_above, -0.2);
  EXPECT_DOUBLE_EQ(plain.get()->probe_max_below, -0.6);
  EXPECT_DOUBLE_EQ(levels.get()->probe_min_above, 0.2);
  EXPECT_DOUBLE_EQ(levels.get()->probe_max_below, -0.2);
  EXPECT_EQ(std::memcmp(plain.get()->density, levels.get()->density,
                        size_t(kS * plain.get()->bins) * sizeof(int64_t)),
            0);

  // An eye with its own CDR takes level samples only once that CDR has placed a clock.
  Eye own(unit_eye());
  eye_set_levels(own.get(), real_matrix({{3}}));
  eye_set_probe_phase(own.get(), 0.5);
  eye_add_clock(own.get(), 0);
  feed(own.get(), square(3201, 0.6));
  EXPECT_EQ(eye_level_sample(own.get(), 16, 0.1), 0);
  own.get()->cdr_clock = 1;
  EXPECT_EQ(eye_level_sample(own.get(), 16, 0.1), 1);
}

int64_t crossing_count(const eye_acc *eye) {
  int64_t sum = 0;
  for (int64_t t = 0; t < eye->spb; ++t) sum += eye->crossings[t];
  return sum;
}

// Both entries, with and without a resampler, give the same eye when no level count, probe or
// CDR asks for more; and hooks see every sample without changing the eye.
TEST(EyeAcc, EntriesAndHooksLeaveThePlainEyeUnchanged) {
  struct Counts {
    int64_t centre = 0, samples = 0, off_centre = 0;
  };
  const eye_centre_fn on_centre = [](void *state, eye_acc *eye, int64_t n, double) {
    auto *c = static_cast<Counts *>(state);
    ++c->centre;
    c->off_centre += eye->cur_tbin != eye->spb / 2 || eye->cur_index != n;
  };
  const eye_sample_fn on_sample = [](void *state, eye_acc *, int64_t, int64_t, int32_t, double) {
    ++static_cast<Counts *>(state)->samples;
  };
  for (double bit_period : {32.0, 32.4}) {
    const std::vector<double> wave = nrz_wave(400);
    Eye plain(eye_new(bit_period, 1, 1, 100, 0, 0));
    Eye resampled(eye_new(bit_period, 1, 1, 100, 0, 0));
    Eye hooked(eye_new(bit_period, 1, 1, 100, 0, 0));
    Counts counts;
    eye_set_centre_hook(hooked.get(), on_centre, &counts);
    eye_set_sample_hook(hooked.get(), on_sample, &counts);
    const eye_acc *h = hooked.get();
    int64_t at_zero = 0, at_centre = 0, last_crossing = -1, crossings = 0;
    for (size_t i = 0; i < wave.size(); ++i) {
      eye_add_sample(plain.get(), int64_t(i), wave[i]);
      eye_add_sample_resampled(resampled.get(), int64_t(i), wave[i]);
      const int64_t before = h->cur_index;
      eye_add_sample(hooked.get(), int64_t(i), wave[i]);
      if (!h->has_first || h->cur_index == before) continue;  // no new eye step accumulated
      at_zero += h->cur_tbin == 0;
      at_centre += h->cur_tbin == kS / 2 && h->first_index < h->cur_index;
      if (crossing_count(h) > crossings) last_crossing = h->cur_index;
      crossings = crossing_count(h);
    }
    for (const eye_acc *other : {static_cast<const eye_acc *>(resampled.get()), h}) {
      const eye_acc *a = plain.get();
      EXPECT_EQ(std::memcmp(a->density, other->density, size_t(kS * a->bins) * sizeof(int64_t)),
                0);
      EXPECT_EQ(std::memcmp(a->tracks, other->tracks, 4 * kS * sizeof(int32_t)), 0);
      EXPECT_EQ(std::memcmp(a->crossings, other->crossings, kS * sizeof(int64_t)), 0);
      EXPECT_EQ(a->first_index, other->first_index);
      EXPECT_EQ(eye_ui_seen(a), eye_ui_seen(other));
      EXPECT_EQ(eye_last_crossing(a), eye_last_crossing(other));
    }
    EXPECT_GT(at_zero, 100);
    EXPECT_GT(crossings, 50);
    EXPECT_EQ(eye_ui_seen(h), at_zero) << bit_period;  // the first accumulated sample included
    EXPECT_EQ(counts.centre, at_centre);
    EXPECT_EQ(counts.off_centre, 0);
    EXPECT_EQ(counts.samples, h->cur_index - h->first_index);
    EXPECT_EQ(eye_last_crossing(h), last_crossing);
  }
}

TEST(EyeAcc, EyeFromSamplesMakesItsWindowFromTheSamples) {
  struct Case {
    int64_t spb, uis;
    bool made;
  };
  for (const Case &c : {Case{16, 9, false}, Case{16, 10, true}, Case{0, 20, false},
                        Case{-3, 20, false}, Case{4, 400, true}}) {
    korvex_test::Rows rows;
    const std::vector<double> wave = nrz_wave(c.uis, std::max<int64_t>(c.spb, 1));
    for (double v : wave) rows.push_back({0.1 + 0.5 * v});  // 0.1 +- 0.2 V
    rows[3] = {kNaN};                                        // left out of the range
    Mx column(real_matrix(rows));
    Eye eye(eye_from_samples(column.get(), c.spb));
    ASSERT_EQ(eye.get() != nullptr, c.made) << c.spb << " " << c.uis;
    if (!c.made) continue;
    double high = 0, low = 0;
    ASSERT_EQ(eye_window(eye.get(), &high, &low), 1);
    EXPECT_NEAR(low, -0.1 - 0.028, 1e-15);
    EXPECT_NEAR(high, 0.3 + 0.028, 1e-15);
    EXPECT_EQ(eye_spb(eye.get()), c.spb);
    EXPECT_EQ(eye_dt(eye.get()), 1.0);
    for (int32_t r = 0; r < tlmx_rows(column.get()); ++r)
      eye_add_next_sample(eye.get(), tlmx_get(column.get(), r, 0));
    EXPECT_EQ(eye.get()->cur_index, int64_t(rows.size()) - 1);
    EXPECT_TRUE(eye.get()->has_first);  // accumulating from the first crossing on
  }
  EXPECT_EQ(eye_from_samples(nullptr, 16), nullptr);
  // No finite sample: no range to make the window from.
  Mx unknown(real_matrix(korvex_test::Rows(200, {kNaN})));
  EXPECT_EQ(eye_from_samples(unknown.get(), 16), nullptr);
}

TEST(EyeAcc, LevelSamplingWithItsOwnClockAllocatesNothingPerSample) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "allocation counter off";
  const std::vector<double> wave = pam3_wave(4000, 32, 5);
  Eye eye(eye_new(32e-12, 0, 1e-12, 100, 0, 0));
  eye_set_levels(eye.get(), real_matrix({{3}}));
  eye_set_probe_phase(eye.get(), 0.5);
  // The CDR relearns its levels into a new histogram every "cdr_dist_bits" UI centres (512 by
  // default); the settings put that beyond the run, so that only the eye's own step is counted.
  tree_add_child_value(eye_cdr_params(eye.get()), "cdr_dist_bits", "100000000");
  const size_t warm = 32 * 1500;
  for (size_t i = 0; i < warm; ++i) eye_add_next_sample(eye.get(), wave[i]);
  ASSERT_TRUE(eye.get()->cdr_clock);
  ASSERT_EQ(eye.get()->cdr->dist_bits, 100000000);
  const long before = korvex_test::allocation_count();
  for (size_t i = warm; i < wave.size(); ++i) eye_add_next_sample(eye.get(), wave[i]);
  EXPECT_EQ(korvex_test::allocation_count() - before, 0);
}

TEST(EyeAcc, NullEyeIsAnsweredNotDereferenced) {
  double x = 0;
  int at = 5;
  const std::vector<std::function<int64_t()>> calls = {
      [] { return eye_add_sample(nullptr, 0, 0); },
      [] { return eye_add_next(nullptr, 0); },
      [] { return eye_add_ramp(nullptr, 1, 0); },
      [] { return eye_add_clock(nullptr, 0); },
      [] { return eye_add_clock_time(nullptr, 0); },
      [] { return eye_set_window_growth(nullptr, 2); },
      [] { return eye_set_min_window(nullptr, 1); },
      [] { return eye_set_vres(nullptr, 1); },
      [] { return eye_set_probe_phase(nullptr, 0.5); },
      [] { return eye_set_statxtalk(nullptr, 1); },
      [] { return eye_set_pammx(nullptr, nullptr); },
      [] { return eye_set_narpul(nullptr, nullptr); },
      [] { return eye_set_stat_pulses(nullptr, nullptr, nullptr, nullptr, nullptr); },
      [] { return eye_set_timejit_record(nullptr, 5); },
      [] { return eye_set_fstclk(nullptr, 1, 1); },
      [] { return eye_set_lock_offset(nullptr, 0.1); },
      [] { return eye_set_jitter_ber(nullptr, 1, 1, 1, 1); },
      [] { return eye_set_jbath_from_tj(nullptr); },
      [] { return eye_set_vnoise(nullptr, 1, 1); },
      [] { return eye_set_fixed_vm(nullptr, 1, 0); },
      [] { return eye_clkpdf_on(nullptr); },
      [] { return eye_contour_shift_off(nullptr); },
      [] { return eye_contour_shift_on(nullptr); },
      [&] { return eye_probe_extremes(nullptr, &x, &x, &x, &x, &at); },
      [] { return eye_reset_probe(nullptr); },
      [] { return eye_reset_density(nullptr); },
      [] { return eye_reset_clkpdf(nullptr); },
      [&] { return eye_window(nullptr, &x, &x); },
      [] { return eye_window_index(nullptr); },
      [] { return eye_spb(nullptr); },
      [] { return eye_ui_count(nullptr); },
      [] { return eye_attach_stat(nullptr, nullptr); },
      [] { return eye_set_levels(nullptr, nullptr); },
      [] { return eye_get_levels(nullptr); },
      [] { return eye_cdr_state(nullptr); },
      [] { return eye_set_sample_hook(nullptr, nullptr, nullptr); },
      [] { return eye_set_centre_hook(nullptr, nullptr, nullptr); },
      [] { return eye_add_sample_resampled(nullptr, 0, 0); },
      [] { return eye_add_next_sample(nullptr, 0); },
      [] { return eye_add_clock_external(nullptr, 0); },
      [] { return eye_level_sample(nullptr, 0, 0); },
      [] { return eye_ui_seen(nullptr); },
      [] { return eye_last_crossing(nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), 0) << i;
  EXPECT_EQ(at, 0);
  EXPECT_EQ(eye_thresholds(nullptr), nullptr);
  EXPECT_EQ(eye_stat(nullptr), nullptr);
  EXPECT_EQ(eye_dt(nullptr), 0.0);
  EXPECT_EQ(eye_mid_level(nullptr), 0.0);
  EXPECT_EQ(eye_mid(nullptr), 0.0);
  EXPECT_EQ(eye_cdr_params(nullptr), nullptr);
  EXPECT_EQ(eye_bin_volt(nullptr, 3), 0.0);
  obj_release(static_cast<eye_acc *>(nullptr));
}

}  // namespace
