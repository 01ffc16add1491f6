/*
 * Checks the steps that smear an eye density and read voltage levels from it. Rows are voltage
 * bins, whose voltages come from a separate axis column, and columns are time samples. Jitter and
 * noise become kernels that are convolved along time or voltage; the box, range and floor helpers
 * behind such steps are tested alone as well. The last tests turn densities into cumulative curves
 * and interpolate the voltage at given levels. Most inputs are single spikes, so a result shows
 * the kernel directly and its mass is easy to follow.
 */
#include "stateye/density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_stats.h"
#include "numerics/xyz.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// rows x cols zeros with the given (row, col, value) cells.
tlmx *cells(int32_t rows, int32_t cols, const std::vector<std::vector<double>> &set) {
  tlmx *m = tlmx_new(rows, cols, 0, nullptr);
  // Each cell is a triple of doubles, so its row and column are cast back to integers. Unlisted
  // cells rely on tlmx_new giving zeros.
  for (const auto &cell : set) tlmx_set(m, int32_t(cell[0]), int32_t(cell[1]), cell[2]);
  return m;
}

// An axis of n bins from 0 in steps of step.
tlmx *axis_of(int32_t n, double step) {
  tlmx *m = tlmx_new(n, 1, 0, nullptr);
  for (int32_t r = 0; r < n; ++r) tlmx_set(m, r, 0, r * step);
  return m;
}

TEST(BoxKernelNorm, HoldsTwoKRowsAroundTheMiddle) {
  struct Case {
    int64_t n, k;
    std::vector<double> expected;  // empty: none
  };
  // The box starts at row n / 2 - k in integer division and each of its 2k rows holds 1 / (2k).
  // For n = 5, k = 2 that is rows 0 to 3, one row short of the end. A box that is empty or longer
  // than n gives no kernel.
  const Case cases[] = {
      {8, 2, {0, 0, 0.25, 0.25, 0.25, 0.25, 0, 0}},
      {8, 4, std::vector<double>(8, 0.125)},
      {5, 2, {0.25, 0.25, 0.25, 0.25, 0}},
      {8, 5, {}},
      {8, 0, {}},
      {1, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << ", " << c.k);
    Mx kernel(box_kernel_norm(c.n, c.k));
    if (c.expected.empty()) {
      EXPECT_EQ(kernel.get(), nullptr);
      continue;
    }
    Rows expected;
    for (double v : c.expected) expected.push_back({v});
    expect_near_rows(real_rows(kernel.get()), expected, 0.0);
  }
}

TEST(DensityHelpers, FloorCentreFillAndFirstSample) {
  Mx m(real_matrix({{-1, 0.2}, {0.7, -0.3}}));
  // A negative floor acts as 0, so -1 and -0.3 become 0 and 0.2 stays. The matrix is changed in
  // place, and the next call works on this result.
  ASSERT_EQ(density_floor(m.get(), -5), 1);
  expect_near_rows(real_rows(m.get()), {{0, 0.2}, {0.7, 0}}, 0.0);
  density_floor(m.get(), 0.5);
  expect_near_rows(real_rows(m.get()), {{0.5, 0.5}, {0.7, 0.5}}, 0.0);
  EXPECT_EQ(density_floor(nullptr, 0), 0);

  Mx wide(real_matrix({{0, 1, 2, 3, 4, 5, 6, 7}}));
  // The first column kept is 8 / 2 - 3 / 2 = 3 in integer division, not (8 - 3) / 2 = 2.
  Mx three(centre_cols(wide.get(), 3));
  expect_near_rows(real_rows(three.get()), {{3, 4, 5}}, 0.0);
  Mx all(centre_cols(wide.get(), 8));
  expect_near_rows(real_rows(all.get()), real_rows(wide.get()), 0.0);
  EXPECT_EQ(centre_cols(wide.get(), 9), nullptr);
  EXPECT_EQ(centre_cols(wide.get(), 0), nullptr);

  Mx filled(mx_fill(2, 3, 1.5));
  expect_near_rows(real_rows(filled.get()), {{1.5, 1.5, 1.5}, {1.5, 1.5, 1.5}}, 0.0);
  EXPECT_EQ(mx_fill(0, 3, 1.0), nullptr);
  // The row count does not fit 32 bits and must be refused, not cut down to a smaller size.
  EXPECT_EQ(mx_fill(int64_t(1) << 40, 1, 1.0), nullptr);

  double first = 0.0;
  Mx shifted(mx_sub_first(wide.get(), &first));
  EXPECT_EQ(first, 0.0);
  Mx pulse(real_matrix({{0.25, 1}, {1.25, 2}}));
  // The top left value is taken from all cells, not just from its own column: 1 - 0.25 = 0.75.
  Mx minus(mx_sub_first(pulse.get(), &first));
  EXPECT_EQ(first, 0.25);
  expect_near_rows(real_rows(minus.get()), {{0, 0.75}, {1, 1.75}}, 0.0);
}

TEST(DensityHelpers, PeakIndexTakesTheLargerMagnitude) {
  struct Case {
    std::vector<double> column;
    int64_t expected;
  };
  const Case cases[] = {
      {{1, -3, 2, 3}, 3},                   // equal magnitudes: the maximum
      {{1, -4, 3}, 1},     {{2, 5, 5}, 1},  // first occurrence
      {{-1, -1, -0.5}, 0}, {{0.5}, 0},
  };
  for (const Case &c : cases) {
    Rows rows;
    for (double v : c.column) rows.push_back({v});
    Mx m(real_matrix(rows));
    EXPECT_EQ(peak_index(m.get()), c.expected);
  }
  EXPECT_EQ(peak_index(nullptr), -1);
}

TEST(DensityApplyJitter, OnlyJitterStrictlyInsideOneUiApplies) {
  Mx density(cells(8, 16, {{3, 7, 1.0}, {4, 2, 0.5}}));
  Mx axis(axis_of(8, 0.25));
  struct Case {
    double rj, dj;
  };
  // Values of 0, of 1 or more, or below 0 count as no jitter and leave the density as it was. For
  // dj = 0.9 at 32 samples per UI, k is at least 28, so the box needs 56 or more samples where
  // only 16 columns exist.
  const Case cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {-0.1, 2}, {0, 0.9}};  // 0.9: too wide
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rj << " " << c.dj);
    Mx out(density_apply_jitter(density.get(), 32, axis.get(), c.rj, c.dj, 0, 0));
    expect_near_rows(real_rows(out.get()), real_rows(density.get()), 0.0);
  }
}

TEST(DensityApplyJitter, RandomJitterSpreadsSymmetricallyAndKeepsTheMass) {
  // Column 15 is 32 / 2 - 1, so ten columns on either side stay well inside the matrix and can be
  // compared as mirror images.
  Mx density(cells(4, 32, {{1, 15, 1.0}}));
  Mx axis(axis_of(4, 0.25));
  Mx out(density_apply_jitter(density.get(), 16, axis.get(), 0.1, 0, 0, 0));
  ASSERT_NE(out.get(), nullptr);
  double mass = 0.0;
  for (int32_t c = 0; c < 32; ++c) mass += tlmx_get(out.get(), 1, c);
  EXPECT_NEAR(mass, 1.0, 1e-12);
  EXPECT_GT(tlmx_get(out.get(), 1, 15), tlmx_get(out.get(), 1, 16));
  EXPECT_GT(tlmx_get(out.get(), 1, 16), tlmx_get(out.get(), 1, 17));
  for (int32_t k = 1; k < 10; ++k)
    EXPECT_NEAR(tlmx_get(out.get(), 1, 15 - k), tlmx_get(out.get(), 1, 15 + k), 1e-15) << k;
  // Jitter in time moves mass along a row only, so the row above the spike must stay exactly zero.
  for (int32_t c = 0; c < 32; ++c) EXPECT_EQ(tlmx_get(out.get(), 0, c), 0.0);
}

TEST(DensityApplyJitter, VoltageNoiseHasTheGivenSigma) {
  // A spike at row bins/2 - 1 smeared by v_rj: the column keeps its mass and its mean voltage,
  // and its standard deviation over the axis voltages is v_rj.
  struct Case {
    int32_t bins;
    double step, sigma;
  };
  // Sigma spans 3, 4, 1.5 and 10 voltage steps. The spike is more than 4.6 sigma from the nearest
  // edge in each case, so the tails cut off there hardly change the measured deviation.
  const Case cases[] = {{32, 0.01, 0.03}, {64, 0.25, 1.0}, {16, 1.0, 1.5}, {256, 0.002, 0.02}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bins << " bins of " << c.step << ", sigma " << c.sigma);
    const int32_t row = c.bins / 2 - 1;
    Mx density(cells(c.bins, 2, {{double(row), 0, 1.0}}));
    Mx axis(axis_of(c.bins, c.step));
    Mx out(density_apply_jitter(density.get(), 1, axis.get(), 0, 0, c.sigma, 0));
    ASSERT_NE(out.get(), nullptr);
    double mass = 0, first = 0, second = 0;
    for (int32_t r = 0; r < c.bins; ++r) {
      const double v = r * c.step, p = tlmx_get(out.get(), r, 0);
      mass += p;
      first += p * v;
      second += p * v * v;
    }
    // The deviation is the root of the second moment minus the squared mean, both divided by the
    // mass.
    const double mean = first / mass;
    EXPECT_NEAR(mass, 1.0, 1e-12);
    EXPECT_NEAR(mean, row * c.step, 1e-5 * c.step);
    EXPECT_NEAR(std::sqrt(second / mass - mean * mean) / c.sigma, 1.0, 1e-4);
  }
}

TEST(DensityApplyJitter, NonFiniteInputsGiveNothing) {
  const double nan = std::nan(""), inf = INFINITY;
  Mx axis(axis_of(8, 0.25));
  for (double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    Mx density(cells(8, 16, {{3, 7, 1.0}, {5, 2, bad}}));
    EXPECT_EQ(density_apply_jitter(density.get(), 8, axis.get(), 0.1, 0, 0.1, 0), nullptr);
    // Without any jitter or noise no kernel is needed, yet a bad cell still makes the whole call
    // fail instead of being copied through.
    EXPECT_EQ(density_apply_jitter(density.get(), 8, axis.get(), 0, 0, 0, 0), nullptr);
    Mx good(cells(8, 16, {{3, 7, 1.0}}));
    Mx bad_axis(axis_of(8, 0.25));
    // The bad voltage sits in the last row, so looking only at the first step of the axis would
    // miss it.
    tlmx_set(bad_axis.get(), 7, 0, bad);
    EXPECT_EQ(density_apply_jitter(good.get(), 8, bad_axis.get(), 0, 0, 0.1, 0), nullptr);
  }
  // Noise that is not finite makes no kernel.
  Mx good(cells(8, 16, {{3, 7, 1.0}}));
  // Unlike a time box that is too wide, which leaves the density unchanged, infinite voltage noise
  // gives no result at all.
  EXPECT_EQ(density_apply_jitter(good.get(), 8, axis.get(), 0, 0, inf, 0), nullptr);
}

TEST(DensityApplyJitter, BoxesAlongTimeAndVoltage) {
  Mx density(cells(8, 16, {{4, 7, 1.0}}));
  Mx axis(axis_of(8, 0.25));
  // dj 0.25 at 8 samples per UI: a box of 2k = 4 samples over columns 6 .. 9.
  Mx timed(density_apply_jitter(density.get(), 8, axis.get(), 0, 0.25, 0, 0));
  // An even box has no middle sample, so around the spike at column 7 it covers one column before
  // and two after. Voltage below behaves the same: 0.5 / 0.25 gives k = 2, and the spike at row 4
  // spreads over rows 3 to 6.
  Mx expected_time(cells(8, 16, {{4, 6, 0.25}, {4, 7, 0.25}, {4, 8, 0.25}, {4, 9, 0.25}}));
  expect_near_rows(real_rows(timed.get()), real_rows(expected_time.get()), 1e-15);
  // v_dj of two voltage steps: rows 3 .. 6.
  Mx volted(density_apply_jitter(density.get(), 8, axis.get(), 0, 0, 0, 0.5));
  Mx expected_volt(cells(8, 16, {{3, 7, 0.25}, {4, 7, 0.25}, {5, 7, 0.25}, {6, 7, 0.25}}));
  expect_near_rows(real_rows(volted.get()), real_rows(expected_volt.get()), 1e-15);
  // Less than one voltage step: nothing along voltage.
  Mx small(density_apply_jitter(density.get(), 8, axis.get(), 0, 0, 0, 0.2));
  expect_near_rows(real_rows(small.get()), real_rows(density.get()), 0.0);
  // Random noise keeps the mass of the column.
  Mx noisy(density_apply_jitter(density.get(), 8, axis.get(), 0, 0, 0.1, 0));
  double mass = 0.0;
  for (int32_t r = 0; r < 8; ++r) mass += tlmx_get(noisy.get(), r, 7);
  EXPECT_NEAR(mass, 1.0, 1e-12);
  EXPECT_EQ(density_apply_jitter(density.get(), 0, axis.get(), 0.1, 0, 0, 0), nullptr);
  EXPECT_EQ(density_apply_jitter(density.get(), 8, nullptr, 0.1, 0, 0, 0), nullptr);
  EXPECT_EQ(density_apply_jitter(nullptr, 8, axis.get(), 0.1, 0, 0, 0), nullptr);
}

TEST(DensityConv, RangesOfRowsAndColumns) {
  Mx density(real_matrix({{1, 2, 3, 4, 5, 6},
                          {7, 8, 9, 10, 11, 12},
                          {13, 14, 15, 16, 17, 18},
                          {19, 20, 21, 22, 23, 24}}));
  // Centred convolution of 6 samples with 5 kernel rows keeps the full result from row 2: a
  // spike there is the identity, one row earlier a shift by one sample.
  Mx identity(real_matrix({{0}, {0}, {1}, {0}, {0}}));
  Mx early(real_matrix({{0}, {1}, {0}, {0}, {0}}));
  // The row range includes both ends, and rows outside it come out as zeros, not as copies of the
  // input.
  Mx middle(density_conv_rows(density.get(), identity.get(), 1, 2));
  expect_near_rows(
      real_rows(middle.get()),
      {{0, 0, 0, 0, 0, 0}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}, {0, 0, 0, 0, 0, 0}},
      1e-12);
  // A range of -1, -1 takes all rows, and the last argument picks the direction: 0 along rows, 1
  // along columns. With the early spike each sample takes its right neighbour's value, so the last
  // one becomes 0.
  Mx shifted(density_conv_axis(density.get(), early.get(), -1, -1, 0));
  EXPECT_NEAR(tlmx_get(shifted.get(), 0, 0), 2, 1e-12);
  EXPECT_NEAR(tlmx_get(shifted.get(), 0, 5), 0, 1e-12);
  EXPECT_NEAR(tlmx_get(shifted.get(), 3, 4), 24, 1e-12);
  // Rows run from 0 to 3, so an end of 4 is refused, not clipped.
  EXPECT_EQ(density_conv_rows(density.get(), identity.get(), 0, 4), nullptr);
  // Columns: 4 samples with 3 kernel rows keep the full result from row 1.
  Mx col_identity(real_matrix({{0}, {1}, {0}}));
  Mx cols(density_conv_axis(density.get(), col_identity.get(), 2, 3, 1));
  expect_near_rows(
      real_rows(cols.get()),
      {{0, 0, 3, 4, 0, 0}, {0, 0, 9, 10, 0, 0}, {0, 0, 15, 16, 0, 0}, {0, 0, 21, 22, 0, 0}}, 1e-12);
  EXPECT_EQ(density_conv_cols(density.get(), col_identity.get(), 0, 6), nullptr);
  EXPECT_EQ(density_conv_cols(density.get(), nullptr, 0, 1), nullptr);
}

TEST(DensityConv, KernelsOnlyWhenGivenThenFloored) {
  Mx density(real_matrix({{1, -2}, {3, 4}, {0, 1}}));
  Mx plain(density_conv_kernels(density.get(), nullptr, nullptr, nullptr, nullptr));
  expect_near_rows(real_rows(plain.get()), {{1, 0}, {3, 4}, {0, 1}}, 0.0);
  // A voltage kernel that moves every column one row further down.
  Mx down(real_matrix({{0}, {0}, {1}}));
  Mx moved(density_conv_kernels(density.get(), nullptr, nullptr, nullptr, down.get()));
  // The last input row is pushed off the end and its mass is lost. The -2 moves down to row 1 and
  // shows up there as 0 because of the floor.
  expect_near_rows(real_rows(moved.get()), {{0, 0}, {1, 0}, {3, 4}}, 1e-12);
  EXPECT_EQ(density_conv_kernels(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(CdfLevelSurface, LevelsTimesAndVoltages) {
  // 8 bins, 16 columns; column c has its mass at bin 1 + c % 7, column 5 none at all.
  Mx density(tlmx_new(8, 16, 0, nullptr));
  for (int32_t c = 0; c < 16; ++c)
    if (c != 5) tlmx_set(density.get(), 1 + c % 7, c, 2.0);
  tlmx_set(density.get(), 0, 3, -1.0);  // floored in place
  Mx axis(axis_of(8, 0.25));
  Mx table(cdf_level_surface(density.get(), 16, axis.get()));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_get(density.get(), 0, 3), 0.0);
  ASSERT_EQ(tlmx_rows(table.get()), kCdfLevelCount);
  EXPECT_EQ(tlmx_get(table.get(), 0, 0), 0.0);
  // Rows 1 to 19 span 18 decades, from 1e-20 to 1e-2. From row 20 on the levels are coarse, up to
  // just below 1.
  EXPECT_EQ(tlmx_get(table.get(), 1, 0), 1e-20);
  EXPECT_NEAR(tlmx_get(table.get(), 19, 0), 1e-2, 1e-17);
  EXPECT_NEAR(tlmx_get(table.get(), 20, 0), 0.2, 1e-15);
  EXPECT_LT(tlmx_get(table.get(), 28, 0), 1.0);
  EXPECT_GT(tlmx_get(table.get(), 28, 0), 0.99);
  tlmx *surface = xyz_surface(table.get());
  ASSERT_EQ(tlmx_rows(surface), 16);
  ASSERT_EQ(tlmx_cols(surface), kCdfLevelCount + 1);
  EXPECT_EQ(tlmx_get(surface, 8, 0), 0.0);  // time 0 at row columns / 2
  EXPECT_EQ(tlmx_get(surface, 0, 0), -0.5);
  EXPECT_EQ(tlmx_get(surface, 15, 0), 7.0 / 16);
  // Level L (here about 0.5, level 23): the fraction L of the way from the bin before the
  // mass to the mass.
  const double level = tlmx_get(table.get(), 23, 0);
  EXPECT_NEAR(level, 0.5, 1e-15);
  for (int32_t c = 0; c < 16; ++c) {
    // Column 0 of the surface holds the times, so level 23 is in column 24. For c = 3 the mass is
    // in bin 4, and the voltage is (3 + 0.5) * 0.25 = 0.875. Column 5 has no mass but must still
    // give a finite number.
    const double v = tlmx_get(surface, c, 24);
    EXPECT_TRUE(std::isfinite(v)) << c;
    if (c != 5) {
      EXPECT_NEAR(v, (c % 7 + level) * 0.25, 1e-12) << c;
    }
  }
  Mx short_axis(axis_of(7, 0.25));
  EXPECT_EQ(cdf_level_surface(density.get(), 16, short_axis.get()), nullptr);
  EXPECT_EQ(cdf_level_surface(density.get(), 0, axis.get()), nullptr);
  EXPECT_EQ(cdf_level_surface(nullptr, 16, axis.get()), nullptr);
}

TEST(CdfLevelSurface, NormalizeLeavesAZeroColumnAtZero) {
  Mx cdf(real_matrix({{1, 0, -1}, {2, 0, 1}, {4, 0, 0}}));
  // Each column is divided by its last row, here 4 for the first. A last row of 0 leaves the
  // column as it is, even the third one with its -1 and 1.
  ASSERT_EQ(density_cdf_normalize(cdf.get()), 1);
  expect_near_rows(real_rows(cdf.get()), {{0.25, 0, -1}, {0.5, 0, 1}, {1, 0, 0}}, 0.0);
  EXPECT_EQ(density_cdf_normalize(nullptr), 0);
  Mx axis(axis_of(3, 1.0));
  Mx volts(cdf_voltage_at_level(cdf.get(), axis.get(), 0.75));
  // Level 0.75 lies halfway between 0.5 at bin 1 and 1 at bin 2, hence 1.5.
  EXPECT_NEAR(tlmx_get(volts.get(), 0, 0), 1.5, 1e-12);
  Mx short_axis(axis_of(2, 1.0));
  EXPECT_EQ(cdf_voltage_at_level(cdf.get(), short_axis.get(), 0.5), nullptr);
}

TEST(DensityMirrorSum, AddsTheRowsInReverse) {
  Mx density(real_matrix({{1, 0}, {2, 5}, {3, 1}}));
  Mx mirrored(density_mirror_sum(density.get()));
  // Row r is added to row n - 1 - r, so the middle row of an odd count is doubled (5 becomes 10)
  // and the total mass doubles, from 6 to 12 in the first column.
  expect_near_rows(real_rows(mirrored.get()), {{4, 1}, {4, 10}, {4, 1}}, 0.0);
  EXPECT_EQ(density_mirror_sum(nullptr), nullptr);
}

}  // namespace
