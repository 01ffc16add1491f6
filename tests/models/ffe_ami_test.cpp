// The helpers of the FFE initialisation: impulse columns, pulse normalisation, the column filter,
// the SNR gain, the banner, the separate FFE/DFE modification and the RC low-pass.
#include "models/ffe_ami.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/columns.h"
#include "common/owned.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "models/ffe_limits.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::column;
using korvex_test::values;

using korvex_test::Released;
using korvex_test::take;
using Mx = Released<tlmx>;

TEST(ImpulseColumn, OneColumnOfTheColumnMajorArray) {
  const std::vector<double> flat{1, 2, 3, 10, 20, 30};
  Mx second(impulse_column(flat.data(), 3, 2, 1));
  EXPECT_EQ(values(second.get()), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(impulse_column(flat.data(), 3, 2, 2), nullptr);
  EXPECT_EQ(impulse_column(flat.data(), 3, 2, -1), nullptr);
  EXPECT_EQ(impulse_column(nullptr, 3, 2, 0), nullptr);
  EXPECT_EQ(impulse_column(flat.data(), 0, 2, 0), nullptr);
}

TEST(PulseNormalise, FromTheBaselineToThePeakOrNotAtAll) {
  Mx p(column({0.5, 1.5, 2.5, 1.0}));
  double peak = 0, base = 0;
  pulse_normalise(p.get(), &peak, &base);
  EXPECT_EQ(peak, 2.5);
  EXPECT_EQ(base, 0.5);
  EXPECT_EQ(values(p.get()), (std::vector<double>{0, 0.5, 1, 0.25}));
  // The maximum on a tie of magnitudes.
  Mx tie(column({0, -2, 2}));
  pulse_normalise(tie.get(), &peak, nullptr);
  EXPECT_EQ(peak, 2);
  // A peak equal to the baseline changes nothing.
  Mx flat(column({0.5, 0.5, 0.5}));
  pulse_normalise(flat.get(), &peak, &base);
  EXPECT_EQ(values(flat.get()), (std::vector<double>{0.5, 0.5, 0.5}));
  Mx zeros(column({0, 0, 0}));
  ffe_normalise_limits(zeros.get());
  EXPECT_EQ(values(zeros.get()), (std::vector<double>{0, 0, 0}));
  Mx area(column({1, 2, -1, 1}));
  EXPECT_EQ(pulse_abs_area(area.get(), 0), 1 - 2 + 0);
  EXPECT_EQ(pulse_abs_area(area.get(), 1), 1 + 2 + 0);
}

TEST(FfeFilterColumn, FirTapsSpacedApartTheStartHeldAtTheFirstSample) {
  Mx c(column({1, 2, 3, 4, 5}));
  Mx taps(column({1, -0.5}));
  Mx out(ffe_filter_column(c.get(), taps.get(), 2));
  EXPECT_EQ(values(out.get()), (std::vector<double>{0.5, 1.5, 2.5, 3, 3.5}));
  // A spacing beyond the column reads only the held first sample.
  Mx far(ffe_filter_column(c.get(), taps.get(), int64_t{1} << 40));
  EXPECT_EQ(values(far.get()), (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5}));
  EXPECT_EQ(ffe_filter_column(c.get(), taps.get(), 0), nullptr);
}

TEST(FfeSnrGain, EnergiesOfThePulseFilteredByTheTaps) {
  Mx impulse(column({0, 0, 1, 1, 0.5, 0.25, 0, 0, 0, 0}));
  Mx unit(column({1}));
  double in = 0, out = 0;
  Mx eq(ffe_snr_gain(impulse.get(), unit.get(), 2, &in, &out));
  // Pulse (sum over 2): 0 0 1 2 1.5 0.75 0.25 0 0 0; window 2..4 around row 3.
  EXPECT_EQ(values(eq.get()), (std::vector<double>{0, 0, 1, 2, 1.5, 0.75, 0.25, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(in, 1 + 4 + 2.25);
  EXPECT_DOUBLE_EQ(out, 0.5625 + 0.0625);
}

TEST(FfeBanner, StarLinesGainAndTapsForComputedAndUserTaps) {
  const std::string stars(54, '*');
  Mx taps(column({-0.1, 0.75, -0.15}));
  EXPECT_EQ(take(ffe_banner(12.5, 3, 1, -4, 0, taps.get(), 0)),
            stars +
                "\n   snrgain  = 12.5 \n fwd=3  pre=1 offset=-4\n Taps= -0.1\t0.75\t-0.15\t\n \n" +
                " xtalk_mode=0\n" + stars + "\n\n");
  EXPECT_EQ(take(ffe_banner(1e32, 3, 1, 0, 0, taps.get(), 1)),
            stars + "\n   snrgain  = 1e+32 \n User Defined Taps = -0.1\t0.75\t-0.15\t\n \n" +
                " xtalk_mode=0\n" + stars + "\n\n");
}

TEST(FfeApplyTaps, FirPrimedWithTheFirstSampleThenDfeTapsAfterThePeak) {
  Mx c(column({0.5, 0.5, 2, 1, 0.5, 0.25, 0.5}));
  // FIR (1, -0.25) one sample apart, then DFE taps 0.1 and 0.2 at peak + 2 and peak + 4.
  Mx taps(column({1, -0.25, 0.1, 0.2}));
  Mx out(ffe_apply_taps(c.get(), taps.get(), 2, 1, 2));
  const std::vector<double> fir{0.375, 0.375, 1.875, 0.5, 0.25, 0.125, 0.4375};
  std::vector<double> expected = fir;
  expected[4] -= 0.1;
  expected[6] -= 0.2;
  const std::vector<double> got = values(out.get());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-15) << i;
  // A DFE tap whose position lies beyond the column is left out.
  Mx short_col(column({0.5, 2, 1}));
  Mx clipped(ffe_apply_taps(short_col.get(), taps.get(), 2, 1, 2));
  EXPECT_EQ(tlmx_rows(clipped.get()), 3);
  EXPECT_EQ(ffe_apply_taps(c.get(), taps.get(), 5, 1, 2), nullptr);
  EXPECT_EQ(ffe_apply_taps(c.get(), taps.get(), 2, 0, 2), nullptr);
}

TEST(FfeModifyColumn, TapsOnTheSamplesTimesDtWrittenBackDividedByDt) {
  std::vector<double> samples{0, 0, 4, 2, 1, 0.5, 0, 0};
  Mx dfe(column({0.5}));
  // No FFE taps: the single tap 1; the DFE tap 0.5 (pulse units) at peak + 2.
  ASSERT_EQ(ffe_modify_column(samples.data(), 8, 0.25, nullptr, dfe.get(), 1, 2), 1);
  EXPECT_EQ(samples, (std::vector<double>{0, 0, 4, 2, -1, 0.5, 0, 0}));
  EXPECT_EQ(ffe_modify_column(nullptr, 8, 0.25, nullptr, dfe.get(), 1, 2), 0);
  EXPECT_EQ(ffe_modify_column(samples.data(), 8, 0, nullptr, dfe.get(), 1, 2), 0);
}

TEST(FfeRcFilterBlock, RefusedOutsideItsRange) {
  std::vector<double> samples{1, 1, 1};
  EXPECT_EQ(ffe_rc_filter_block(2, 1, samples.data(), 3), 0);  // dt / rc > 1
  EXPECT_EQ(ffe_rc_filter_block(0, 1, samples.data(), 3), 0);
  EXPECT_EQ(ffe_rc_filter_block(1, 0, samples.data(), 3), 0);
  EXPECT_EQ(ffe_rc_filter_block(1, 1, nullptr, 3), 0);
  EXPECT_EQ(samples, (std::vector<double>{1, 1, 1}));
}

TEST(FfeRcFilterBlock, TheSamplesThroughTheSampledRcKernel) {
  // dt / rc = 1/4: kernel k[i] = exp(-i / 4) / 4, the input 0 before the start.
  std::vector<double> samples(40, 1.0);
  samples[0] = 0.0;
  samples[17] = -2.0;
  const std::vector<double> input = samples;
  ASSERT_EQ(ffe_rc_filter_block(1e-12, 4e-12, samples.data(), 40), 1);
  for (size_t i = 0; i < samples.size(); ++i) {
    double expected = 0;
    for (size_t j = 0; j <= i; ++j)
      expected += std::exp(-static_cast<double>(j) / 4) / 4 * input[i - j];
    EXPECT_NEAR(samples[i], expected, 1e-12) << i;
  }
}

TEST(FfeLoggerRoot, TheTreeHangsUnderAnInMemoryRoot) {
  tnode *tree = tree_parse("(korvex (fwd 3))");
  Released<tnode> root(ffe_logger_root(tree));
  ASSERT_NE(root.get(), nullptr);
  EXPECT_STREQ(tree_name(root.get()), "vivurerod");
  EXPECT_EQ(tree_root(tree), root.get());
  EXPECT_EQ(ffe_logger_root(nullptr), nullptr);
}

}  // namespace
