// The helpers of the FFE initialisation: impulse columns, pulse normalisation, the column filter,
// the SNR gain, the banner, the separate FFE/DFE modification and the RC low-pass; and the
// initialisation body with GetWave mode behind it, called directly.
#include "models/ffe_ami.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel/pulse_metrics.h"
#include "common/columns.h"
#include "common/file_text.h"
#include "common/korvex_tables.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/gerror.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_limits.h"
#include "models/ffe_solve.h"
#include "models/ffe_state.h"
#include "models/ffe_train.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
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

TEST(FfeRcFilterBlock, TheSamplesThroughTheOnePoleOfUnityGain) {
  // dt / rc = 1/4: kernel k[i] = (1 - a) a^i with a = exp(-1/4), the input 0 before the start.
  std::vector<double> samples(40, 1.0);
  samples[0] = 0.0;
  samples[17] = -2.0;
  const std::vector<double> input = samples;
  ASSERT_EQ(ffe_rc_filter_block(1e-12, 4e-12, samples.data(), 40), 1);
  const double a = std::exp(-0.25);
  for (size_t i = 0; i < samples.size(); ++i) {
    double expected = 0;
    for (size_t j = 0; j <= i; ++j)
      expected += (1 - a) * std::pow(a, static_cast<double>(j)) * input[i - j];
    EXPECT_NEAR(samples[i], expected, 1e-12) << i;
  }
  // A step settles at its own level: the gain at DC is 1, at rc = dt as at rc far above it.
  for (double rc : {1e-12, 1.2e-12, 30e-12}) {
    std::vector<double> step(4000, 1.0);
    ASSERT_EQ(ffe_rc_filter_block(1e-12, rc, step.data(), 4000), 1);
    EXPECT_NEAR(step.back(), 1.0, 1e-12) << rc;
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

// --- the initialisation body ---

constexpr int64_t kSpb = 8;
constexpr int64_t kRows = 256;
const double kDt = std::ldexp(1.0, -37);  // s
const double kBitTime = kSpb * kDt;       // s

// A channel impulse (1/s) at kSpb samples per UI: 0 for the first samples, a rise over about a
// UI and a decay over several.
std::vector<double> channel_impulse() {
  std::vector<double> h(kRows, 0.0);
  for (int64_t i = 4; i < kRows; ++i) {
    const double t = static_cast<double>(i - 4);
    h[static_cast<size_t>(i)] = 1e10 * (std::exp(-t / 12.0) - std::exp(-t / 3.0));
  }
  return h;
}

bool all_finite(const std::vector<double> &v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// One ffe_ami_init over the channel impulse (and its copy as a crosstalk column when asked).
struct Init {
  int result = -1;
  std::string msg;
  std::vector<double> impulse;  // after the call
  ffe_state *state = nullptr;   // GetWave mode: owned by the caller
};

Init init(const std::string &params, bool crosstalk = false) {
  Init r;
  r.impulse = channel_impulse();
  if (crosstalk) {
    const std::vector<double> h = channel_impulse();
    r.impulse.insert(r.impulse.end(), h.begin(), h.end());
  }
  void *handle = nullptr;
  char *msg = nullptr;
  testing::internal::CaptureStdout();
  r.result = ffe_ami_init(r.impulse.data(), kRows, crosstalk ? 1 : 0, kDt, kBitTime,
                          params.c_str(), nullptr, &handle, &msg, 0);
  testing::internal::GetCapturedStdout();
  r.msg = take(msg);
  r.state = ffe_state_from_handle(handle);
  return r;
}

// The channel impulse through a GetWave instance of the parameters, in one block.
std::vector<double> getwave_response(const std::string &params, std::string *msg = nullptr) {
  Init r = init(params);
  if (msg) *msg = r.msg;
  Released<ffe_state> state(r.state);
  std::vector<double> wave = channel_impulse();
  if (r.result != 1 || !state.get()) return {};
  if (ffe_ami_getwave(wave.data(), kRows, nullptr, nullptr, state.get()) != 1) return {};
  return wave;
}

TEST(FfeAmiInit, KeywordValuesThatAreNotFiniteCountAsMissing) {
  // Each text reads as its missing twin, in statistical and GetWave mode alike, and every result
  // is finite.
  struct Case {
    const char *keywords;
    const char *missing;  // the same keywords with the value that is not finite missing
  } cases[] = {
      {"(lffe inf 1 0.5)", "(lffe 0 1 0.5)"},
      {"(lffe 1e999 1 0.5)", "(lffe 0 1 0.5)"},
      {"(lffe 0.25 1 -inf)", "(lffe 0.25 1 0)"},
      {"(lffe 0.25 1 0.5)(qffe nan 4 4)", "(lffe 0.25 1 0.5)(qffe 0 4 4)"},
      {"(center_wt inf)", ""},
      {"(center_wt nan)", ""},
      {"(scalef nan)", ""},
      {"(scalef inf)", ""},
      {"(scalef -1e999)", ""},
      {"(taps (0 nan) (1 1) (2 nan))", "(taps (0 0) (1 1) (2 0))"},
      {"(preset_taps (id p) (def (p \"0.1 inf 0.8\")))",
       "(preset_taps (id p) (def (p \"0.1 0 0.8\")))"},
      {"(rc inf)", ""},
      {"(offsetf inf)", ""},
      {"(lffe 0.25 1 0.5)(csum nan)", "(lffe 0.25 1 0.5)"},
      {"(lffe 0.25 1 0.5)(refine_coeff 1 nan)", "(lffe 0.25 1 0.5)(refine_coeff 1 0)"},
      {"(NormPulse inf)", ""},
      {"(max_boost inf)(boost_states 2)", "(boost_states 2)"},
  };
  for (const Case &c : cases) {
    const std::string text = std::string("(korvex ") + c.keywords + ")";
    const std::string twin = std::string("(korvex ") + c.missing + ")";
    const Init got = init(text, true);
    const Init want = init(twin, true);
    EXPECT_EQ(got.result, 1) << text << got.msg;
    EXPECT_TRUE(all_finite(got.impulse)) << text;
    EXPECT_EQ(got.impulse, want.impulse) << text;
    EXPECT_EQ(got.msg, want.msg) << text;
    const std::string getwave_text = std::string("(korvex (UseGetWave 1)") + c.keywords + ")";
    std::string msg;
    const std::vector<double> y = getwave_response(getwave_text, &msg);
    ASSERT_EQ(y.size(), static_cast<size_t>(kRows)) << getwave_text << msg;
    EXPECT_TRUE(all_finite(y)) << getwave_text;
    EXPECT_EQ(y, getwave_response(std::string("(korvex (UseGetWave 1)") + c.missing + ")"))
        << getwave_text;
  }
}

TEST(FfeAmiInit, StatisticalModeFiltersAsGetWaveWithoutItsRcLowPass) {
  // The modified impulse of statistical mode and the impulse through a GetWave instance without
  // "rc" agree sample for sample (to rounding); an rc of about 1.2, 5 and 40 sample intervals of
  // 7.28 ps, or one below the sample interval, changes nothing in statistical mode.
  const std::string taps = "(taps (0 -0.1) (1 0.7) (2 -0.2))";
  const std::vector<double> getwave = getwave_response("(korvex (UseGetWave 1)" + taps + ")");
  ASSERT_EQ(getwave.size(), static_cast<size_t>(kRows));
  double peak = 0;
  for (double x : getwave) peak = std::max(peak, std::fabs(x));
  const Init plain = init("(korvex " + taps + ")", true);
  ASSERT_EQ(plain.result, 1) << plain.msg;
  for (int64_t i = 0; i < kRows; ++i)
    ASSERT_NEAR(plain.impulse[static_cast<size_t>(i)], getwave[static_cast<size_t>(i)],
                1e-12 * peak)
        << i;
  char below[64];
  std::snprintf(below, sizeof below, "(rc %.17g)", 0.5 * kDt);
  for (const std::string &rc : {std::string("(rc 8.7p)"), std::string("(rc 36p)"),
                               std::string("(rc 290p)"), std::string(below)}) {
    const Init statistical = init("(korvex " + taps + rc + ")", true);
    EXPECT_EQ(statistical.result, 1) << rc << statistical.msg;
    EXPECT_EQ(statistical.impulse, plain.impulse) << rc;
  }
}

// The channel impulse as one column.
tlmx *impulse_matrix_column() {
  const std::vector<double> h = channel_impulse();
  return tlmx_from_array(h.data(), static_cast<int32_t>(h.size()), 1);
}

// The channel impulse times dt: the working pulse of a solve on the impulse.
tlmx *working_pulse() {
  tlmx *pulse = impulse_matrix_column();
  tlmx_scale(pulse, kDt);
  return pulse;
}

TEST(FfeAmiInit, TheTapSpacingComesFromFfeWidthOrFfeWidthFact) {
  char two_samples[64], wide[64];
  std::snprintf(two_samples, sizeof two_samples, "(ffe_width %.17g)", 2 * kDt);
  std::snprintf(wide, sizeof wide, "(ffe_width %.17g)(ffe_width_fact 0.25)", 3 * kDt);
  struct Case {
    std::string keywords;
    int64_t spacing;  // samples, at 8 samples per UI
  } cases[] = {
      {"", 8},
      {"(ffe_width_fact 0.5)", 4},
      {"(ffe_width_fact 1.5)", 12},
      {two_samples, 2},
      {wide, 3},  // "ffe_width" wins
      {"(ffe_width -1)(ffe_width_fact 0.25)", 2},
      {"(ffe_width_fact 0.01)", 1},  // below one sample: one sample
      {"(ffe_width_fact nan)", 8},
      {"(ffe_width 1e300)", INT64_MAX},  // saturating
  };
  for (const Case &c : cases) {
    Released<tnode> tree(tree_parse(("(korvex " + c.keywords + ")").c_str()));
    EXPECT_EQ(ffe_tap_spacing(tree.get(), kDt, kBitTime), c.spacing) << c.keywords;
  }
  EXPECT_EQ(ffe_tap_spacing(nullptr, kDt, kBitTime), 8);
  EXPECT_EQ(ffe_tap_spacing(nullptr, 0, kBitTime), 1);
}

TEST(FfeAmiInit, FfeWidthFactSpacesTheTapsInEveryFilter) {
  // "ffe_width_fact" 0.5 at 8 samples per UI: user taps 4 samples apart in the state's filter,
  // in the filter a training request rebuilds and in statistical mode's modification.
  const std::string taps = "(taps (0 -0.1) (1 0.7) (2 -0.2))(ffe_width_fact 0.5)";
  Init r = init("(korvex (UseGetWave 1)" + taps + ")");
  ASSERT_EQ(r.result, 1) << r.msg;
  Released<ffe_state> state(r.state);
  EXPECT_EQ(state.get()->tap_spacing, 4);
  const std::vector<double> x = channel_impulse(), t{-0.1, 0.7, -0.2};
  std::vector<double> y = x;
  ASSERT_EQ(ffe_ami_getwave(y.data(), kRows, nullptr, nullptr, state.get()), 1);
  for (int64_t i = 0; i < kRows; ++i) {
    double expected = 0;
    for (int64_t j = 0; j < 3 && i - 4 * j >= 0; ++j)
      expected += t[static_cast<size_t>(j)] * x[static_cast<size_t>(i - 4 * j)];
    ASSERT_NEAR(y[static_cast<size_t>(i)], expected, 1e-12 * 1e10) << i;
  }
  const Init statistical = init("(korvex " + taps + ")");
  ASSERT_EQ(statistical.result, 1) << statistical.msg;
  std::vector<double> modified = channel_impulse();
  Released<tlmx> tap_column(column(t));
  ASSERT_EQ(ffe_modify_column(modified.data(), kRows, kDt, tap_column.get(), nullptr, 4, kSpb), 1);
  EXPECT_EQ(statistical.impulse, modified);
  // With limits, a request moves the codes: the rebuilt filter keeps the taps 4 samples apart.
  Init limited = init("(korvex (UseGetWave 1)(lffe 0.25 1 0.5)" + taps + ")");
  ASSERT_EQ(limited.result, 1) << limited.msg;
  Released<ffe_state> trained(limited.state);
  std::vector<double> wave = channel_impulse();
  char request[] = "(rx (tapincdec (a 1) (b 0) (c -1)))";
  char *out = request;
  ASSERT_EQ(ffe_ami_getwave(wave.data(), kRows, nullptr, &out, trained.get()), 1);
  EXPECT_NE(out, request);
  tlmx *num = tdflt_num(trained.get()->filter);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tlmx_get(num, i, 1), 4 * i) << i;
    EXPECT_EQ(tlmx_get(num, i, 0), tlmx_get(trained.get()->taps, i, 0)) << i;
  }
  // A spacing no sampled filter reaches: GetWave mode fails with its message.
  const Init far = init("(korvex (UseGetWave 1)(taps (0 1) (1 0.5))(ffe_width 1e300))");
  EXPECT_EQ(far.result, 0);
  EXPECT_EQ(far.msg,
            "korvex: no GetWave filter of 2 taps 9223372036854775807 samples apart can be made");
}

TEST(FfeAmiInit, TheSolveSpacesTheFfeTapsByTheTapSpacing) {
  Init r = init("(korvex (UseGetWave 1)(fwd 4)(ffe_width_fact 0.5))");
  ASSERT_EQ(r.result, 1) << r.msg;
  Released<ffe_state> state(r.state);
  Released<tlmx> pulse(working_pulse());
  Released<tlmx> expected(
      ffe_solve_taps_spaced(pulse.get(), kSpb, 4, 0, 4, 0, nullptr, 0, 1, nullptr, 1, 1.0));
  EXPECT_EQ(values(state.get()->taps), values(expected.get()));
  Released<tlmx> ui_spaced(
      ffe_solve_taps(pulse.get(), kSpb, 0, 4, 0, nullptr, 0, 1, nullptr, 1, 1.0));
  EXPECT_NE(values(state.get()->taps), values(ui_spaced.get()));
}

// The channel's column 0 filtered by the state's final FFE taps at its tap spacing.
tlmx *equalised_column(ffe_state *state) {
  Released<tlmx> h(impulse_matrix_column());
  return ffe_filter_column(h.get(), state->taps, state->tap_spacing);
}

TEST(FfeAmiInit, DfeZeroTakesTheNegatedCursorsAfterThePeak) {
  Init r = init("(korvex (UseGetWave 1)(fwd 3)(ndfe 2)(dfe_zero 1))");
  ASSERT_EQ(r.result, 1) << r.msg;
  Released<ffe_state> state(r.state);
  Released<tlmx> equalised(equalised_column(state.get()));
  Released<tlmx> pulse(mov_sum(equalised.get(), kSpb));
  const int32_t peak = static_cast<int32_t>(pulse_peak_row(pulse.get(), 0, nullptr));
  ASSERT_NE(state.get()->dfe, nullptr);
  EXPECT_EQ(values(state.get()->dfe),
            (std::vector<double>{-tlmx_get(pulse.get(), peak + 8, 0) * kDt,
                                 -tlmx_get(pulse.get(), peak + 16, 0) * kDt}));
}

TEST(FfeAmiInit, StatisticalModeAppliesTheDfeTapsAsAReceiverDoes) {
  // The zero-forcing DFE taps, applied to column 0, cancel its pulse's cursors 1 and 2 UIs after
  // the peak; the FFE alone leaves them.
  const Init ffe = init("(korvex (fwd 3))");
  const Init dfe = init("(korvex (fwd 3)(ndfe 2)(ndfe_2ndpass 1)(dfe_zero 1))");
  ASSERT_EQ(dfe.result, 1) << dfe.msg;
  auto pulse_of = [](const std::vector<double> &column) {
    return Released<tlmx>(mov_sum(Released<tlmx>(tlmx_from_array(column.data(), kRows, 1)).get(),
                                  kSpb));
  };
  Released<tlmx> plain = pulse_of(ffe.impulse), cancelled = pulse_of(dfe.impulse);
  double top = 0;
  const int32_t peak = static_cast<int32_t>(pulse_peak_row(plain.get(), 0, &top));
  EXPECT_EQ(pulse_peak_row(cancelled.get(), 0, nullptr), peak);
  for (int32_t cursor : {peak + 8, peak + 16}) {
    EXPECT_GT(std::fabs(tlmx_get(plain.get(), cursor, 0)), 1e-3 * std::fabs(top)) << cursor;
    EXPECT_LT(std::fabs(tlmx_get(cancelled.get(), cursor, 0)), 1e-12 * std::fabs(top)) << cursor;
  }
  EXPECT_EQ(tlmx_get(cancelled.get(), peak, 0), top);
}

TEST(FfeAmiInit, WithoutDfeZeroANestedInitialisationDerivesTheDfeTaps) {
  korvex_test::ScratchDir dir;
  const std::string ndfeout = dir.file("dfe.txt");
  Init r = init("(korvex (UseGetWave 1)(fwd 3)(ndfe 2)(ndfeout \"" + ndfeout + "\"))");
  ASSERT_EQ(r.result, 1) << r.msg;
  Released<ffe_state> state(r.state);
  ASSERT_NE(state.get()->dfe, nullptr);
  // A direct nested call on the filtered column.
  Released<tlmx> equalised(equalised_column(state.get()));
  void *handle = nullptr;
  char *msg = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ffe_ami_init(mx_data(equalised.get()), kRows, 0, kDt, kBitTime,
                         "(korvex (fwd 1) (ndfe 2)(usegetwave 1)(usenormcoeffoff 1) "
                         "(optimizepulse 1)",
                         nullptr, &handle, &msg, 1),
            1);
  testing::internal::GetCapturedStdout();
  mem_free(msg);
  Released<ffe_state> nested(ffe_state_from_handle(handle));
  ASSERT_NE(nested.get(), nullptr);
  EXPECT_EQ(values(state.get()->dfe), values(nested.get()->dfe));
  // "ndfeout" holds the derived taps.
  const std::string text = korvex_test::read_text(ndfeout);
  std::vector<double> written;
  for (const char *at = text.c_str(); *at;) {
    char *end = nullptr;
    const double v = std::strtod(at, &end);
    if (end == at) break;
    written.push_back(v);
    at = end;
  }
  ASSERT_EQ(written.size(), 2u);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_NEAR(written[static_cast<size_t>(i)], tlmx_get(state.get()->dfe, i, 0),
                1e-5 * std::fabs(written[static_cast<size_t>(i)]))
        << i;
}

TEST(FfeAmiInit, TheNestedCallKeepsTheJointSolvesDfeTapsScaled) {
  // With the flag set nothing is derived: the DFE taps are the joint solve's, scaled by the
  // magnitude of the largest FFE tap (also without "lffe").
  const char *params = "(korvex (UseGetWave 1)(fwd 3)(ndfe 2)(NormPulse 0))";
  std::vector<double> h = channel_impulse();
  void *handle = nullptr;
  ASSERT_EQ(ffe_ami_init(h.data(), kRows, 0, kDt, kBitTime, params, nullptr, &handle, nullptr, 1),
            1);
  Released<ffe_state> solved(ffe_state_from_handle(handle));
  Released<tlmx> pulse(working_pulse());
  Released<tlmx> joint(
      ffe_solve_taps(pulse.get(), kSpb, 0, 3, 2, nullptr, 0, 1, nullptr, 1, 1.0));
  double largest = 0;
  for (int32_t i = 0; i < 3; ++i)
    largest = std::max(largest, std::fabs(tlmx_get(joint.get(), i, 0)));
  ASSERT_NE(solved.get()->dfe, nullptr);
  for (int32_t q = 0; q < 2; ++q)
    EXPECT_EQ(tlmx_get(solved.get()->dfe, q, 0), tlmx_get(joint.get(), 3 + q, 0) * largest) << q;
  // The host's call derives them anew: other taps.
  Init own = init(params);
  Released<ffe_state> own_state(own.state);
  EXPECT_NE(values(solved.get()->dfe), values(own_state.get()->dfe));
}

TEST(FfeAmiInit, Ndfe2ndpassSolvesWithoutDfeColumns) {
  Init second = init("(korvex (UseGetWave 1)(fwd 3)(ndfe 2)(ndfe_2ndpass 1))");
  Init ffe_only = init("(korvex (UseGetWave 1)(fwd 3))");
  Init joint = init("(korvex (UseGetWave 1)(fwd 3)(ndfe 2))");
  Released<ffe_state> a(second.state), b(ffe_only.state), c(joint.state);
  ASSERT_EQ(second.result, 1) << second.msg;
  ASSERT_NE(a.get(), nullptr);
  EXPECT_EQ(values(a.get()->taps), values(b.get()->taps));
  EXPECT_NE(values(a.get()->taps), values(c.get()->taps));
  // The DFE taps are still derived, from those taps.
  ASSERT_NE(a.get()->dfe, nullptr);
  EXPECT_EQ(tlmx_rows(a.get()->dfe), 2);
  EXPECT_EQ(b.get()->dfe, nullptr);
}

TEST(FfeAmiInit, TheStateKeepsTheChainAndTheImpulse) {
  Init r = init("(korvex (UseGetWave 1)(fwd 3)(backchannelflt (ffe (taps (0 1)(1 -0.3)))))",
                true);
  ASSERT_EQ(r.result, 1) << r.msg;
  Released<ffe_state> state(r.state);
  EXPECT_NE(state.get()->chain, nullptr);
  ASSERT_NE(state.get()->impulse, nullptr);
  EXPECT_EQ(tlmx_rows(state.get()->impulse), kRows);
  EXPECT_EQ(tlmx_cols(state.get()->impulse), 2);
  std::vector<double> both = channel_impulse();
  const std::vector<double> h = channel_impulse();
  both.insert(both.end(), h.begin(), h.end());
  const double *kept = mx_data(state.get()->impulse);
  EXPECT_EQ(std::vector<double>(kept, kept + 2 * kRows), both);
  EXPECT_EQ(state.get()->input_scale, 1.0);
}

TEST(FfeAmiInit, InitmodbackchannelRunsColumnZeroThroughTheChainFirst) {
  const std::string chain = "(backchannelflt (ffe (taps (0 1)(1 -0.3))))";
  const Init plain = init("(korvex (fwd 3)" + chain + ")", true);
  const Init through = init("(korvex (fwd 3)(initmodbackchannel 1)" + chain + ")", true);
  ASSERT_EQ(through.result, 1) << through.msg;
  Init getwave = init("(korvex (UseGetWave 1)(fwd 3)" + chain + ")");
  Released<ffe_state> state(getwave.state);
  // Column 0 through the section's taps one UI apart (the chain's FFE history holds the end of
  // the pulse it ran before, some 1e-20 of the peak), then the modification.
  const std::vector<double> h = channel_impulse();
  std::vector<double> column = h;
  for (int64_t i = kSpb; i < kRows; ++i)
    column[static_cast<size_t>(i)] = h[static_cast<size_t>(i)] - 0.3 * h[static_cast<size_t>(i - kSpb)];
  ASSERT_EQ(ffe_modify_column(column.data(), kRows, kDt, state.get()->taps, nullptr, kSpb, kSpb), 1);
  for (size_t i = 0; i < static_cast<size_t>(kRows); ++i)
    EXPECT_NEAR(through.impulse[i], column[i], 1e-9 * 1e10) << i;
  // The crosstalk column does not pass the chain.
  for (size_t i = kRows; i < static_cast<size_t>(2 * kRows); ++i)
    EXPECT_EQ(through.impulse[i], plain.impulse[i]) << i;
  EXPECT_NE(std::vector<double>(through.impulse.begin(), through.impulse.begin() + kRows),
            std::vector<double>(plain.impulse.begin(), plain.impulse.begin() + kRows));
}

TEST(FfeAmiInit, TheModelReadsNoScalef) {
  // "scalef" is the front's (AMI_Init's): the model's taps, state and columns ignore it.
  const std::string taps = "(taps (0 -0.1) (1 0.7) (2 -0.2))";
  const Init plain = init("(korvex " + taps + ")", true);
  const Init scaled = init("(korvex (scalef 2)" + taps + ")", true);
  EXPECT_EQ(scaled.impulse, plain.impulse);
  Init r = init("(korvex (UseGetWave 1)(scalef 2)" + taps + ")");
  Released<ffe_state> state(r.state);
  ASSERT_NE(state.get(), nullptr);
  EXPECT_EQ(state.get()->input_scale, 1.0);
  EXPECT_EQ(values(state.get()->taps), (std::vector<double>{-0.1, 0.7, -0.2}));
}

TEST(FfeAmiInit, ATapFileThatIsADeviceIsNotReadWhole) {
  // The reading stops at the bound of a text file, which it reports, and the taps cannot be read.
  const Init r = init("(korvex (UserTapsFile /dev/zero))");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.msg, " unable to open user taps file '/dev/zero'");
  EXPECT_EQ(r.impulse, channel_impulse());
  const std::string reports =
      take(tree_to_line(tree_find_path(gerror_abort(), "stream_from_file")));
  EXPECT_NE(reports.find("'/dev/zero' holds more than"), std::string::npos) << reports;
}

TEST(FfeAmiInit, UserTapsOrCodesThatAreNotFiniteFail) {
  korvex_test::ScratchDir dir;
  const std::string taps = dir.write("taps.txt", "0.1\n1e999\n-0.2\n");
  const std::string codes = dir.write("codes.txt", "3\n-1e999\n2\n");
  for (const std::string &params :
       {"(korvex (UserTapsFile \"" + taps + "\"))",
        "(korvex (lffe 0.25 1 0.5)(UserQffeTapsFile \"" + codes + "\"))"}) {
    const Init r = init(params, true);
    EXPECT_EQ(r.result, 0) << params;
    EXPECT_EQ(r.msg, "korvex: user supplied coefficient 1 is not finite") << params;
    std::vector<double> untouched = channel_impulse();
    const std::vector<double> h = channel_impulse();
    untouched.insert(untouched.end(), h.begin(), h.end());
    EXPECT_EQ(r.impulse, untouched) << params;
  }
}

TEST(FfeAmiGetwave, ARequestEndsAfterABoundedNumberOfTries) {
  // 31-bit code ranges, steps up to 10^18 and a tap whose limit is 0. A request on the main tap
  // (at the end of its range: no step moves it) tries doubling steps until they pass twice the
  // code range; one on the tap of limit 0 alone tries nothing. Each try logs a line.
  struct Case {
    const char *request;
    int64_t most_tries;
    const char *reply;
  // No try moving the taps: the reply carries the request. Otherwise the statuses: the tap of
  // limit 0, the main tap and here the third tap sit at the ends of their ranges.
  } cases[] = {
      {"(x (tapincdec (a 0) (b 1) (c 0)))", 64, "(korvex (tapincdec (-1 0 ) (0 1 ) (1 0 ) ) )"},
      {"(x (tapincdec (a 1)))", 0, "(korvex (tapincdec (-1 1 ) (0 1 ) (1 1 ) ) )"},
      {"(x (tapincdec (a 5) (b 3) (c -1)))", 1, "(korvex (tapincdec (-1 1 ) (0 1 ) (1 0 ) ) )"},
  };
  for (const Case &c : cases) {
    korvex_test::ScratchDir dir;
    const std::string log = dir.file("adapt.txt");
    Init r = init("(korvex (UseGetWave 1)(lffe 0 1 0.5)(qffe 31 31 31)(train_max_inc 1e18)"
                  "(adapt_coeff_file \"" +
                  log + "\"))");
    ASSERT_EQ(r.result, 1) << r.msg;
    Released<ffe_state> state(r.state);
    std::vector<double> wave = channel_impulse();
    std::string request = c.request;
    char *out = request.data();
    ASSERT_EQ(ffe_ami_getwave(wave.data(), kRows, nullptr, &out, state.get()), 1) << c.request;
    EXPECT_TRUE(all_finite(wave)) << c.request;
    ASSERT_NE(out, request.data()) << c.request;
    EXPECT_STREQ(out, c.reply) << c.request;
    const std::string lines = korvex_test::read_text(log);
    const auto tries = std::count(lines.begin(), lines.end(), '\n');
    EXPECT_LE(tries, c.most_tries) << c.request;
    if (c.most_tries == 64) {
      EXPECT_GT(tries, 30) << c.request;  // it did escalate
    }
  }
}

}  // namespace
