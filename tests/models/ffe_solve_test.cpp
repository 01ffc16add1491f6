// The FFE tap solve: least squares against the target window, DFE columns, the centre weight,
// normalisation and the cursor solver.
#include "models/ffe_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "channel/pulse_metrics.h"
#include "common/columns.h"
#include "common/owned.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::column;
using korvex_test::values;

using korvex_test::Mx;
using korvex_test::real_rows;
using korvex_test::Rows;

// A channel pulse at 8 samples per UI: a rounded main lobe at rows 16..23, a pre-cursor and a
// long positive tail.
std::vector<double> channel_pulse() {
  std::vector<double> p(96, 0.0);
  for (int i = 0; i < 96; ++i) {
    const double u = (i - 16) / 8.0;
    if (u >= -1 && u < 0) p[static_cast<size_t>(i)] = 0.15 * (u + 1);
    if (u >= 0 && u < 1) p[static_cast<size_t>(i)] = std::sin(3.14159265358979 * u);
    if (u >= 1) p[static_cast<size_t>(i)] = 0.35 * std::exp(-(u - 1));
  }
  return p;
}

double largest_magnitude(tlmx *m) {
  double v = 0;
  for (double x : values(m))
    if (std::fabs(x) > std::fabs(v)) v = x;
  return v;
}

TEST(FfeSolveMatrix, DelayedWeightedPulseColumnsAndNegatedStepColumns) {
  Mx p(column({1, 2, 3, 4})), step(column({0, 1, 0, 0})), weights(column({1, 1, 2, 1}));
  Mx plain(ffe_solve_matrix(p.get(), 1, 1, 2, 1, step.get(), nullptr));
  EXPECT_EQ(real_rows(plain.get()), (Rows{{1, 1, 0}, {2, 1, -1}, {3, 2, 0}, {4, 3, 0}}));
  Mx weighted(ffe_solve_matrix(p.get(), 1, 1, 2, 1, step.get(), weights.get()));
  EXPECT_EQ(real_rows(weighted.get()), (Rows{{1, 1, 0}, {2, 1, -1}, {6, 2, 0}, {4, 6, 0}}));
  Mx spaced(ffe_solve_matrix(p.get(), 2, 2, 2, 2, step.get(), nullptr));
  EXPECT_EQ(real_rows(spaced.get()),
            (Rows{{1, 1, 0, 0}, {2, 1, -1, 0}, {3, 1, 0, 0}, {4, 2, 0, -1}}));
  EXPECT_EQ(ffe_solve_matrix(p.get(), 0, 2, 2, 1, step.get(), nullptr), nullptr);
  EXPECT_EQ(ffe_solve_matrix(p.get(), 2, 0, 2, 1, step.get(), nullptr), nullptr);
}

TEST(FfeSolveMatrix, FfeColumnsTheTapSpacingApartDfeColumnsOneUiApart) {
  Mx p(column({1, 2, 3, 4, 5})), step(column({0, 1, 0, 0, 0}));
  // FFE taps one sample apart, DFE taps a UI of three samples apart.
  Mx m(ffe_solve_matrix(p.get(), 1, 3, 2, 2, step.get(), nullptr));
  EXPECT_EQ(real_rows(m.get()),
            (Rows{{1, 1, 0, 0}, {2, 1, -1, 0}, {3, 2, 0, 0}, {4, 3, 0, 0}, {5, 4, 0, -1}}));
}

TEST(FfeCenterWeights, CentreWeightOverTheWindowAtThePeak) {
  Mx p(column({0, 0.2, 0.5, 1, 0.4, 0.1}));
  Mx w(ffe_center_weights(p.get(), 3, 4.0));
  EXPECT_EQ(values(w.get()), (std::vector<double>{1, 1, 4, 4, 4, 1}));
  Mx one(ffe_center_weights(p.get(), 1, 4.0));
  EXPECT_EQ(values(one.get()), (std::vector<double>{1, 1, 1, 4, 1, 1}));
}

TEST(FfeSolveTaps, TheSolvedTapsOpenTheEyeAndPutTheMainTapAtTheTarget) {
  Mx p(column(channel_pulse()));
  const int64_t peak = pulse_peak_row(p.get(), 0, nullptr);
  for (int64_t main : {0, 1}) {
    tlmx *equalised = nullptr;
    double ratio = 0;
    Mx taps(ffe_solve_taps(p.get(), 8, 0, 3, 0, &equalised, main, 1, &ratio, 1, 0.0));
    Mx eq(equalised);
    ASSERT_EQ(tlmx_rows(taps.get()), 3);
    EXPECT_GT(ratio, 1.0) << main;
    EXPECT_NEAR(pulse_peak_row(eq.get(), 0, nullptr), peak + 8 * main, 1) << main;
    EXPECT_EQ(tlmx_rows(eq.get()), tlmx_rows(p.get()));
  }
  EXPECT_EQ(ffe_solve_taps(nullptr, 8, 0, 3, 0, nullptr, 0, 1, nullptr, 1, 0.0), nullptr);
  EXPECT_EQ(ffe_solve_taps(p.get(), 0, 0, 3, 0, nullptr, 0, 1, nullptr, 1, 0.0), nullptr);
  // A pulse of zeros gives taps of zeros, left as they are by the normalisation.
  Mx flat(column(std::vector<double>(40, 0.0)));
  Mx zeros(ffe_solve_taps(flat.get(), 8, 0, 3, 0, nullptr, 0, 1, nullptr, 1, 0.0));
  EXPECT_EQ(values(zeros.get()), (std::vector<double>{0, 0, 0}));
}

TEST(FfeSolveTaps, NormalisedSolutionsHaveALargestElementOfExactlyOne) {
  // A strong second post-cursor: the DFE tap that cancels it outweighs every FFE tap.
  std::vector<double> v = channel_pulse();
  for (int i = 32; i < 40; ++i) v[static_cast<size_t>(i)] += 3.0;
  Mx p(column(v));
  for (int64_t ndfe : {0, 2}) {
    Mx taps(ffe_solve_taps(p.get(), 8, 0, 3, ndfe, nullptr, 0, 1, nullptr, 0, 0.0));
    ASSERT_EQ(tlmx_rows(taps.get()), 3 + ndfe);
    EXPECT_EQ(largest_magnitude(taps.get()), 1.0) << ndfe;
  }
  Mx joint(ffe_solve_taps(p.get(), 8, 0, 3, 2, nullptr, 0, 1, nullptr, 0, 0.0));
  // Here the first DFE tap is the largest.
  EXPECT_EQ(tlmx_get(joint.get(), 3, 0), 1.0);
}

TEST(FfeSolveTaps, DfeTapsCarryTheNegatedPostCursors) {
  // A positive pulse with positive post-cursors: the DFE taps, as a receiver adds them to cancel
  // those cursors, are negative.
  Mx p(column(channel_pulse()));
  Mx taps(ffe_solve_taps(p.get(), 8, 0, 3, 2, nullptr, 0, 0, nullptr, 0, 0.0));
  ASSERT_EQ(tlmx_rows(taps.get()), 5);
  EXPECT_LT(tlmx_get(taps.get(), 3, 0), 0.0);
  EXPECT_LT(tlmx_get(taps.get(), 4, 0), 0.0);
}

TEST(FfeSolveTapsSpaced, FfeTapsTheSpacingApartTheRestByTheUi) {
  Mx p(column(channel_pulse()));
  // Spacing 0 and spacing a are the UI-spaced solve.
  for (int64_t spacing : {0, 8}) {
    Mx spaced(ffe_solve_taps_spaced(p.get(), 8, spacing, 0, 3, 1, nullptr, 0, 1, nullptr, 0, 1.0));
    Mx plain(ffe_solve_taps(p.get(), 8, 0, 3, 1, nullptr, 0, 1, nullptr, 0, 1.0));
    EXPECT_EQ(values(spaced.get()), values(plain.get())) << spacing;
  }
  // Half-UI taps: the equalised pulse is the pulse through the taps 4 samples apart, with the
  // DFE tap over the window one UI after the target.
  tlmx *equalised = nullptr;
  Mx half(ffe_solve_taps_spaced(p.get(), 8, 4, 0, 3, 1, &equalised, 0, 0, nullptr, 0, 0.0));
  Mx eq(equalised);
  ASSERT_EQ(tlmx_rows(half.get()), 4);
  const std::vector<double> pulse = channel_pulse(), t = values(half.get());
  const int64_t peak = pulse_peak_row(p.get(), 0, nullptr);
  for (int64_t i = 0; i < 96; ++i) {
    double expected = 0;
    for (int64_t j = 0; j < 3; ++j) expected += t[j] * pulse[std::max<int64_t>(i - 4 * j, 0)];
    // Step window: the UI after the one-UI target window around the peak.
    if (i >= peak + 4 && i < peak + 12) expected += t[3];
    EXPECT_NEAR(tlmx_get(eq.get(), static_cast<int32_t>(i), 0), expected, 1e-12) << i;
  }
}

TEST(FfeSolveTaps, CentreWeightOneEqualsNoWeighting) {
  Mx p(column(channel_pulse()));
  for (int w : {0, 1}) {
    Mx plain(ffe_solve_taps_flag(p.get(), 8, 3, 4, 1, nullptr, 1, 1, nullptr, w));
    Mx weighted(ffe_solve_taps(p.get(), 8, 3, 4, 1, nullptr, 1, 1, nullptr, w, 1.0));
    EXPECT_EQ(values(plain.get()), values(weighted.get())) << w;
    Mx heavier(ffe_solve_taps(p.get(), 8, 3, 4, 1, nullptr, 1, 1, nullptr, w, 5.0));
    EXPECT_NE(values(plain.get()), values(heavier.get())) << w;
  }
  Mx pulse_target(ffe_solve_taps_pulse(p.get(), 8, 0, 3, 0, nullptr, 0, 1, nullptr));
  Mx flag_target(ffe_solve_taps_flag(p.get(), 8, 0, 3, 0, nullptr, 0, 1, nullptr, 0));
  EXPECT_EQ(values(pulse_target.get()), values(flag_target.get()));
}

TEST(FfeSolveTaps, ATargetOutsideThePulseIsCutToIt) {
  Mx p(column(channel_pulse()));
  Mx taps(ffe_solve_taps(p.get(), 8, 1000, 3, 0, nullptr, 0, 0, nullptr, 1, 0.0));
  ASSERT_EQ(tlmx_rows(taps.get()), 3);
  for (double t : values(taps.get())) EXPECT_TRUE(std::isfinite(t));
}

TEST(PulseCursorsPadded, CursorsPaddedToAPowerOfTwo) {
  std::vector<double> v(10);
  for (int i = 0; i < 10; ++i) v[static_cast<size_t>(i)] = i;
  Mx p(column(v));
  int64_t main_row = -2;
  Mx c(pulse_cursors_padded(p.get(), 4, 5, &main_row));
  EXPECT_EQ(values(c.get()), (std::vector<double>{1, 5, 9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(main_row, 1);
  Mx outside(pulse_cursors_padded(p.get(), 4, 50, &main_row));
  EXPECT_EQ(main_row, -1);
}

TEST(FfeApplyUiTaps, FirTapsThenDfeTapsOverTheirUi) {
  Mx p(column({0, 1, 0.5, 0.25, 0, 0}));
  Mx ffe(column({1, -0.5}));
  Mx fir(ffe_apply_ui_taps(p.get(), ffe.get(), 1, 2, 1));
  std::vector<double> expect{0, 1, 0, 0, -0.125, 0};
  const std::vector<double> got = values(fir.get());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expect[i], 1e-15) << i;
  // One DFE tap at spacing 2 around target 2: rows whose i - 2 lies in [1, 3).
  Mx both(column({1, 0.1}));
  Mx dfe(ffe_apply_ui_taps(p.get(), both.get(), 2, 1, 2));
  const std::vector<double> with_dfe = values(dfe.get()), expect_dfe{0, 1, 0.5, 0.15, -0.1, 0};
  for (size_t i = 0; i < with_dfe.size(); ++i) EXPECT_NEAR(with_dfe[i], expect_dfe[i], 1e-15) << i;
  EXPECT_EQ(ffe_apply_ui_taps(p.get(), ffe.get(), 1, 3, 1), nullptr);
}

TEST(FfeSolveTapsCursors, FitsTheUiSpacedCursors) {
  Mx p(column(channel_pulse()));
  tlmx *equalised = nullptr;
  double ratio = 0;
  Mx taps(ffe_solve_taps_cursors(p.get(), 8, 4, 3, 1, &equalised, 1, 1, &ratio));
  Mx eq(equalised);
  ASSERT_EQ(tlmx_rows(taps.get()), 4);
  EXPECT_EQ(largest_magnitude(taps.get()), 1.0);
  EXPECT_EQ(tlmx_rows(eq.get()), tlmx_rows(p.get()));
  EXPECT_GT(ratio, 0.0);
  EXPECT_EQ(ffe_solve_taps_cursors(p.get(), 8, 1000, 3, 1, nullptr, 1, 1, nullptr), nullptr);
}

}  // namespace
