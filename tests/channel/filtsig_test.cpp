#include "channel/filtsig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "channel/fltspec.h"
#include "common/alloc_counter.h"
#include "common/owned.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Values = std::vector<double>;

// A step exactly representable, so that grid times add up without rounding.
constexpr double kStep = 0.5;

// The source: a fixed waveform of time, counting its calls.
struct Source {
  int64_t calls = 0;
  static double value(void *user, double t) {
    ++static_cast<Source *>(user)->calls;
    return std::sin(0.3 * t) + 0.25 * std::cos(1.7 * t);
  }
  double at(double t) const { return std::sin(0.3 * t) + 0.25 * std::cos(1.7 * t); }
};

// (time, response) table of the taps at the given step.
tlmx *impulse_table(const Values &taps, double step) {
  Rows rows;
  for (size_t i = 0; i < taps.size(); ++i) rows.push_back({static_cast<double>(i) * step, taps[i]});
  return real_matrix(rows);
}

const Values kTaps = {0.4, 0.3, -0.2, 0.15, 0.1, -0.05, 0.02};

// y[k] = sum_j h[j] x[k - j] over the source sampled at k step, inputs before time 0 being 0.
double direct(const Values &taps, const Source &source, int64_t k) {
  double sum = 0.0;
  for (int64_t j = 0; j < static_cast<int64_t>(taps.size()) && j <= k; ++j)
    sum += taps[size_t(j)] * source.at(static_cast<double>(k - j) * kStep);
  return sum;
}

TEST(Filtsig, GridValuesAreTheDirectConvolution) {
  Source source;
  Mx table(impulse_table(kTaps, kStep));
  Released<filtsig> f(filtsig_new(table.get(), Source::value, &source, kStep));
  ASSERT_NE(f.get(), nullptr);
  const int32_t n = f.get()->block_len;
  EXPECT_EQ(n, 7 + 10);
  for (int64_t k = 0; k < 5 * n; ++k) {
    const double t = static_cast<double>(k) * kStep;
    EXPECT_NEAR(filtsig_value(f.get(), t), direct(kTaps, source, k), 1e-12) << k;
    // The source runs once per sample, a whole block at a time.
    EXPECT_EQ(source.calls, (k / n + 1) * n) << k;
  }
}

TEST(Filtsig, FirstQueryAndSeams) {
  Source source;
  Mx table(impulse_table(kTaps, kStep));
  Released<filtsig> f(filtsig_new(table.get(), Source::value, &source, kStep));
  ASSERT_NE(f.get(), nullptr);
  const int32_t n = f.get()->block_len;
  // The first query at 0 returns the first filtered value.
  EXPECT_NEAR(filtsig_value(f.get(), 0.0), kTaps[0] * source.at(0.0), 1e-12);
  EXPECT_EQ(source.calls, n);
  // Between grid samples: linear interpolation.
  EXPECT_NEAR(filtsig_value(f.get(), 1.25 * kStep),
              0.75 * direct(kTaps, source, 1) + 0.25 * direct(kTaps, source, 2), 1e-12);
  const double last = (n - 1) * kStep;
  EXPECT_NEAR(filtsig_value(f.get(), last), direct(kTaps, source, n - 1), 1e-12);
  EXPECT_EQ(source.calls, n);
  // Just after the block's last time: exactly one new block; the seam bridges the old block's
  // last sample and the new block's first.
  EXPECT_NEAR(filtsig_value(f.get(), last + 0.25 * kStep),
              0.75 * direct(kTaps, source, n - 1) + 0.25 * direct(kTaps, source, n), 1e-12);
  EXPECT_EQ(source.calls, 2 * n);
  EXPECT_EQ(f.get()->prev_time, last);
  // Queries before the previous sample read the current block's first value.
  EXPECT_NEAR(filtsig_value(f.get(), 0.0), direct(kTaps, source, n), 1e-12);
  EXPECT_EQ(source.calls, 2 * n);
}

TEST(Filtsig, FarQueryGeneratesOneBlockAndReadsItsLastValue) {
  Source source;
  Mx table(impulse_table(kTaps, kStep));
  Released<filtsig> f(filtsig_new(table.get(), Source::value, &source, kStep));
  ASSERT_NE(f.get(), nullptr);
  const int32_t n = f.get()->block_len;
  filtsig_value(f.get(), 0.0);
  EXPECT_NEAR(filtsig_value(f.get(), 1e6), direct(kTaps, source, 2 * n - 1), 1e-12);
  EXPECT_EQ(source.calls, 2 * n);
  // Later queries go on from there.
  EXPECT_NEAR(filtsig_value(f.get(), 1e6 + 1), direct(kTaps, source, 3 * n - 1), 1e-12);
  EXPECT_EQ(source.calls, 3 * n);
}

TEST(Filtsig, NoAllocationAfterTheFirstQuery) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "allocation counter not available";
  Source source;
  Mx table(impulse_table(Values(300, 0.01), kStep));
  Released<filtsig> f(filtsig_new(table.get(), Source::value, &source, kStep));
  ASSERT_NE(f.get(), nullptr);
  double sum = filtsig_value(f.get(), 0.0);
  const long before = korvex_test::allocation_count();
  for (int k = 1; k < 10000; ++k) sum += filtsig_value(f.get(), 0.37 * k);
  EXPECT_EQ(korvex_test::allocation_count() - before, 0);
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(Filtsig, ImpulseIsResampledToTheTimeStep) {
  Source source;
  // The same step: used as it is.
  Mx same(impulse_table(kTaps, kStep));
  Released<filtsig> kept(filtsig_new(same.get(), Source::value, &source, kStep));
  ASSERT_NE(kept.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(kept.get()->impulse), korvex_test::real_rows(same.get()));
  EXPECT_EQ(kept.get()->step, kStep);

  // A coarser table: trunc(6 / 0.25) + 1 = 25 rows keeping the sum of the response.
  Mx coarse(impulse_table(kTaps, 2 * kStep));
  Mx resampled(filtsig_resample_impulse(coarse.get(), kStep / 2));
  ASSERT_NE(resampled.get(), nullptr);
  EXPECT_EQ(tlmx_rows(resampled.get()), 25);
  Released<filtsig> fine(filtsig_new(coarse.get(), Source::value, &source, kStep / 2));
  ASSERT_NE(fine.get(), nullptr);
  EXPECT_EQ(fine.get()->block_len, 25 + 10);
  EXPECT_EQ(fine.get()->step, kStep / 2);
  double sum = 0.0, expected = 0.0;
  for (int32_t row = 0; row < 25; ++row) sum += tlmx_get(fine.get()->impulse, row, 1);
  for (double tap : kTaps) expected += tap;
  EXPECT_NEAR(sum, expected, 1e-12);

  // A frequency table goes through the time domain first.
  Mx freq(real_matrix({{0, 1, 0}, {0.25, 1, 0}, {0.5, 1, 0}, {0.75, 1, 0}, {1, 1, 0}}));
  Mx time(flt_to_time(freq.get()));
  const double step = tlmx_get(time.get(), 1, 0) - tlmx_get(time.get(), 0, 0);
  Released<filtsig> from_freq(filtsig_new(freq.get(), Source::value, &source, step));
  ASSERT_NE(from_freq.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(from_freq.get()->impulse), korvex_test::real_rows(time.get()));
}

TEST(Filtsig, RefusedArguments) {
  Source source;
  Mx table(impulse_table(kTaps, kStep));
  Mx flat_axis(real_matrix({{0, 1}, {0, 2}, {1, 3}}));
  Mx one_column(real_matrix({{0}, {1}}));
  Mx one_row(real_matrix({{0, 1}}));
  EXPECT_EQ(filtsig_new(nullptr, Source::value, &source, kStep), nullptr);
  EXPECT_EQ(filtsig_new(table.get(), nullptr, &source, kStep), nullptr);
  EXPECT_EQ(filtsig_new(table.get(), Source::value, &source, 0.0), nullptr);
  EXPECT_EQ(filtsig_new(flat_axis.get(), Source::value, &source, kStep), nullptr);
  EXPECT_EQ(filtsig_new(one_column.get(), Source::value, &source, kStep), nullptr);
  EXPECT_EQ(filtsig_new(one_row.get(), Source::value, &source, kStep), nullptr);
  // A grid far beyond the bound is refused before anything is allocated.
  EXPECT_EQ(filtsig_new(table.get(), Source::value, &source, 1e-30), nullptr);
  EXPECT_EQ(filtsig_value(nullptr, 1.0), 0.0);
  EXPECT_EQ(source.calls, 0);
}

}  // namespace
