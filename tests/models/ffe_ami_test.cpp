// The helpers of the FFE initialisation: impulse columns, pulse normalisation, the column filter,
// the SNR gain, the banner, the separate FFE/DFE modification and the RC low-pass; and the
// initialisation body with GetWave mode behind it, called directly.
#include "models/ffe_ami.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/columns.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/gerror.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_limits.h"
#include "models/ffe_state.h"
#include "models/ffe_train.h"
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

TEST(FfeAmiInit, TheStatisticalRcLowPassIsTheGetWaveOne) {
  // The equalised impulse of statistical mode and the impulse through a GetWave instance agree
  // sample for sample (to rounding), with and without an RC low-pass: rc of about 1.2, 5 and 40
  // sample intervals of 7.28 ps.
  const std::string taps = "(taps (0 -0.1) (1 0.7) (2 -0.2))";
  for (const std::string rc : {"", "(rc 8.7p)", "(rc 36p)", "(rc 290p)"}) {
    const Init statistical = init("(korvex " + taps + rc + ")");
    ASSERT_EQ(statistical.result, 1) << rc << statistical.msg;
    const std::vector<double> getwave =
        getwave_response("(korvex (UseGetWave 1)" + taps + rc + ")");
    ASSERT_EQ(getwave.size(), static_cast<size_t>(kRows)) << rc;
    double peak = 0;
    for (double x : getwave) peak = std::max(peak, std::fabs(x));
    for (int64_t i = 0; i < kRows; ++i)
      ASSERT_NEAR(statistical.impulse[static_cast<size_t>(i)], getwave[static_cast<size_t>(i)],
                  1e-12 * peak)
          << rc << " " << i;
  }
}

TEST(FfeAmiInit, AnRcBelowTheSampleIntervalFailsBeforeAnyColumnChanges) {
  // rc below one sample interval: the statistical-mode low-pass cannot be made.
  char text[96];
  std::snprintf(text, sizeof text, "(korvex (taps (0 1) (1 -0.2)) (rc %.17g))", 0.5 * kDt);
  const Init r = init(text, true);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.msg.rfind("korvex: rc ", 0), 0u) << r.msg;
  EXPECT_NE(r.msg.find("below the sample interval"), std::string::npos) << r.msg;
  std::vector<double> untouched = channel_impulse();
  const std::vector<double> h = channel_impulse();
  untouched.insert(untouched.end(), h.begin(), h.end());
  EXPECT_EQ(r.impulse, untouched);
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
