#include "channel/imp_from_freq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/tree_text.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using C = std::complex<double>;
using Response = std::function<C(double)>;

const double kPi = std::acos(-1.0);

// The switches of one conversion; node texts are parameter-tree lists, NULL for none.
struct Args {
  double a = 0.0;
  double b = 0.0;
  const char *phase = nullptr;
  int clip = 0;
  const char *causality = nullptr;
  const char *resampling = nullptr;
  int energy = 0;
  int centred = 0;
  int energy_after_trim = 0;
  const char *band = nullptr;
  int keep_all = 0;
};

tlmx *convert(tlmx *t, const Args &args, tlmx **freq_out = nullptr) {
  auto parse = [](const char *text) { return text ? tree_parse(text) : nullptr; };
  Released<tnode> phase(parse(args.phase)), causality(parse(args.causality)),
      resampling(parse(args.resampling)), band(parse(args.band));
  return imp_from_freq(t, args.a, args.b, phase.get(), args.clip, causality.get(), resampling.get(),
                       args.energy, args.centred, args.energy_after_trim, band.get(), args.keep_all,
                       freq_out);
}

// Frequency table of n rows over [0, top] (the last row exactly at top) holding every response.
tlmx *freq_table(int64_t n, double top, const std::vector<Response> &responses) {
  Rows rows;
  for (int64_t i = 0; i < n; ++i) {
    const double f = i == n - 1 ? top : top * double(i) / double(n - 1);
    std::vector<double> row{f};
    for (const Response &h : responses) {
      const C value = h(f);
      row.push_back(value.real());
      row.push_back(value.imag());
    }
    rows.push_back(row);
  }
  return real_matrix(rows);
}

// The n-row one-sided spectrum of a record of 2n samples at dt0 = 1 ps holding value a at sample
// j for every (j, a), j in 0 .. 2n - 1 (samples above n are the negative times). Records without
// Nyquist content come back exactly from the inverse transform.
constexpr double kDt0 = 1e-12;
using Taps = std::vector<std::pair<int64_t, double>>;
tlmx *record_spectrum(int64_t n, const Taps &taps) {
  Rows rows;
  for (int64_t k = 0; k < n; ++k) {
    C sum = 0;
    for (auto [j, a] : taps) sum += a * std::polar(1.0, -kPi * double(k) * double(j) / double(n));
    rows.push_back({double(k) / (2.0 * double(n) * kDt0), sum.real(), sum.imag()});
  }
  return real_matrix(rows);
}

// Value column col of a time table times its step: the samples of the record.
std::vector<double> samples(tlmx *time, int32_t col = 1) {
  const double step = tlmx_get(time, 1, 0) - tlmx_get(time, 0, 0);
  std::vector<double> values;
  for (int32_t row = 0; row < tlmx_rows(time); ++row)
    values.push_back(tlmx_get(time, row, col) * step);
  return values;
}

void expect_starts_with(const std::vector<double> &actual, const std::vector<double> &expected,
                        double tolerance) {
  ASSERT_GE(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

double magnitude(tlmx *t, int32_t row, int32_t col = 1) {
  return std::hypot(tlmx_get(t, row, col), tlmx_get(t, row, col + 1));
}

// A resampling node whose time step gives the target frequency f.
std::string resampling_to(double f, const char *options = "") {
  char text[128];
  std::snprintf(text, sizeof text, "(resampling %.17g %s)", 1.0 / (2.0 * f), options);
  return text;
}

// A short causal FIR whose alternating sum is 0 (no Nyquist content).
const Taps kFir = {{0, 0.5}, {1, 1.0}, {2, 0.25}, {3, -0.25}, {4, 0.1}, {5, 0.1}};
// A record with samples at negative times -1 and -3: h(1) = h(2) = 1, h(-1) = 0.5, h(-3) = -0.5;
// its folds keep the alternating sum 0.
const Taps kTwoSided = {{1, 1.0}, {2, 1.0}, {63, 0.5}, {61, -0.5}};
constexpr int64_t kHalf = 32;

// --- the time record ---

TEST(ImpFromFreq, ForwardTransformOfShortFirComesBackSampleForSample) {
  Mx spectrum(record_spectrum(kHalf, kFir));
  Mx time(convert(spectrum.get(), {}));
  ASSERT_NE(time.get(), nullptr);
  // the first half of the record; rounding leaves no row exactly 0 to cut
  ASSERT_EQ(tlmx_rows(time.get()), kHalf);
  ASSERT_EQ(tlmx_cols(time.get()), 2);
  const double step = 1.0 / (2.0 * tlmx_get(spectrum.get(), kHalf - 1, 0));
  for (int32_t row = 0; row < kHalf; ++row)
    EXPECT_NEAR(tlmx_get(time.get(), row, 0), row * step, 1e-24);
  std::vector<double> expected(kHalf, 0.0);
  for (auto [j, a] : kFir) expected[j] = a;
  expect_starts_with(samples(time.get()), expected, 1e-12);
}

TEST(ImpFromFreq, OnePoleLowPassGivesItsImpulseAndStepResponse) {
  const double fc = 1e9, wc = 2 * kPi * fc;
  Mx table(freq_table(1001, 100e9, {[fc](double f) { return 1.0 / C(1.0, f / fc); }}));
  struct Case {
    const char *phase;
    double step_tolerance;
  };
  for (const Case c : {Case{nullptr, 0.01}, Case{"(phase)", 0.01}, Case{"(phase (mph))", 0.02}}) {
    SCOPED_TRACE(c.phase ? c.phase : "no phase node");
    Mx time(convert(table.get(), {.phase = c.phase}));
    ASSERT_NE(time.get(), nullptr);
    const double step = tlmx_get(time.get(), 1, 0);
    double integral = 0.0;
    for (int32_t row = 0; row < tlmx_rows(time.get()); ++row) {
      const double t = tlmx_get(time.get(), row, 0), v = tlmx_get(time.get(), row, 1);
      integral += v * step;
      if (t < 0.1e-9 || t > 3e-9) continue;
      EXPECT_NEAR(v, wc * std::exp(-wc * t), 0.01 * wc) << "t = " << t;
      EXPECT_NEAR(integral, 1.0 - std::exp(-wc * t), c.step_tolerance) << "t = " << t;
    }
  }
}

// --- band extension ---

TEST(ImpFromFreq, BandExtensionMethods) {
  const double tau = 0.2e-9;
  const Response delay = [tau](double f) { return 0.5 * std::polar(1.0, -2 * kPi * f * tau); };
  // magnitude 0.3 at 0 to 0.9 at 10 GHz, 1.2 at 15 GHz
  const Response rising = [tau](double f) {
    return (0.3 + 0.6 * f / 10e9) * std::polar(1.0, -2 * kPi * f * tau);
  };
  // C + D e^(-s f), its phase within (-pi, 0) up to 15 GHz
  const C s(1e-10, 1e-10);
  const Response exp3 = [s](double f) { return 0.2 + 0.8 * std::exp(-s * f); };
  struct Case {
    std::string node;
    Response data;
    int32_t rows;  // of the extended table
    std::function<void(tlmx *)> check;
  };
  // 50.5 steps of 100 MHz beyond 10 GHz: 50 new rows at the step, or trunc(101 x 1.505) = 152
  // rows over the new band
  const double f_ext = 15.05e9;
  auto beyond = [](tlmx *t, const std::function<void(int32_t)> &check_row) {
    for (int32_t row = 101; row < tlmx_rows(t); ++row) check_row(row);
  };
  const Case cases[] = {
      {resampling_to(10e9, "(static)"), delay, 101, nullptr},
      {"(resampling (static))", delay, 101, nullptr},
      {"(resampling 0 (static))", delay, 101, nullptr},
      {"(resampling -1p (static))", delay, 101, nullptr},
      {resampling_to(10.35e9, "(static)"), delay, 104,
       [](tlmx *t) {
         for (int32_t row = 101; row < 104; ++row) {
           EXPECT_NEAR(tlmx_get(t, row, 0), 10e9 + (row - 100) * 1e8, 1e-3);
           EXPECT_EQ(tlmx_get(t, row, 1), tlmx_get(t, 100, 1));
           EXPECT_EQ(tlmx_get(t, row, 2), tlmx_get(t, 100, 2));
         }
       }},
      {resampling_to(10.35e9, "(zeropad)"), delay, 104,
       [](tlmx *t) {
         for (int32_t row = 101; row < 104; ++row) {
           EXPECT_NEAR(tlmx_get(t, row, 0), 10e9 + (row - 100) * 1e8, 1e-3);
           EXPECT_EQ(magnitude(t, row), 0.0);
         }
       }},
      {resampling_to(f_ext, "(tdinterpol)"), delay, 152,
       [&](tlmx *t) { EXPECT_NEAR(tlmx_get(t, 151, 0), f_ext, 1e-6 * f_ext); }},
      {resampling_to(f_ext, "(smith)"), exp3, 151,
       [&](tlmx *t) {
         beyond(t, [&](int32_t row) {
           const C model = exp3(tlmx_get(t, row, 0));
           EXPECT_NEAR(tlmx_get(t, row, 1), model.real(), 1e-9) << row;
           EXPECT_NEAR(tlmx_get(t, row, 2), model.imag(), 1e-9) << row;
         });
       }},
      // refitted at every row; further out the refits amplify rounding
      {resampling_to(f_ext, "(smith (recurrent))"), exp3, 151,
       [&](tlmx *t) {
         for (int32_t row = 101; row < 103; ++row)
           EXPECT_NEAR(
               std::abs(C(tlmx_get(t, row, 1), tlmx_get(t, row, 2)) - exp3(tlmx_get(t, row, 0))),
               0.0, 1e-9)
               << row;
       }},
      {resampling_to(f_ext, "(poly)"), delay, 151,
       [&](tlmx *t) {
         beyond(t, [&](int32_t row) {
           const C model = delay(tlmx_get(t, row, 0));
           EXPECT_NEAR(tlmx_get(t, row, 1), model.real(), 1e-6) << row;
           EXPECT_NEAR(tlmx_get(t, row, 2), model.imag(), 1e-6) << row;
         });
       }},
      // Without children: the whole band, 50 points, magnitudes capped at 1.
      {resampling_to(f_ext, "(rat)"), rising, 151,
       [&](tlmx *t) {
         beyond(t, [&](int32_t row) { EXPECT_LE(magnitude(t, row), 1.0 + 1e-12) << row; });
         EXPECT_NEAR(magnitude(t, 130), 1.0, 1e-12);  // 1.08 cut
       }},
      {resampling_to(f_ext, "(rat (maglmt 2) (fraction 0.5) (diagorder 20))"), rising, 151,
       [&](tlmx *t) {
         EXPECT_NEAR(magnitude(t, 130), 1.08, 1e-3);
         EXPECT_NEAR(magnitude(t, 150), 1.2, 1e-3);
       }},
      // trunc(101 x 1.505) rows at the step, the new band from the causality loop
      {resampling_to(f_ext, "(hilbert)"), delay, 152,
       [&](tlmx *t) {
         EXPECT_NEAR(tlmx_get(t, 151, 0), 15.1e9, 1e-3);
         beyond(t, [&](int32_t row) { EXPECT_LE(magnitude(t, row), 1.0 + 1e-12) << row; });
       }},
      // the default: the spectrum resampled over the new band, capped at magnitude 1
      {resampling_to(f_ext), rising, 152,
       [&](tlmx *t) {
         EXPECT_NEAR(tlmx_get(t, 151, 0), f_ext, 1e-3);
         EXPECT_NEAR(magnitude(t, 151), 1.0, 1e-12);
       }},
      // with "magstatic" the rows beyond the first one above 10 GHz keep its magnitude
      {resampling_to(f_ext, "(magstatic)"), rising, 152,
       [&](tlmx *t) {
         beyond(t, [&](int32_t row) {
           EXPECT_NEAR(magnitude(t, row), 0.9, 0.01) << row;
           EXPECT_NEAR(magnitude(t, row), magnitude(t, 101), 1e-12);
         });
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node);
    Mx table(freq_table(101, 10e9, {c.data}));
    tlmx *extended = nullptr;
    Mx time(convert(table.get(), {.resampling = c.node.c_str()}, &extended));
    Mx out(extended);
    ASSERT_NE(time.get(), nullptr);
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(tlmx_rows(out.get()), c.rows);
    if (c.rows == 101) {
      for (int32_t row = 0; row < 101; ++row)
        for (int32_t col = 0; col < 3; ++col)
          EXPECT_EQ(tlmx_get(out.get(), row, col), tlmx_get(table.get(), row, col));
    }
    if (c.check) c.check(out.get());
  }
}

// --- grid refinement ---

TEST(ImpFromFreq, GridRefinementGrowsRowsUntilTheRecordIsLongOrSettled) {
  const Response low_pass = [](double f) { return 1.0 / C(1.0, f / 2e8); };
  struct Case {
    const char *band;
    bool short_fir;
    int32_t rows;
  };
  const Case cases[] = {
      // half record 101 / (2 x 10 GHz) = 5.05 ns: 101 -> 151 -> 226 rows reach 10 ns
      {"(band (maxdur 10n) (error 1e-12))", false, 226},
      // maxdur 0: three times the half record, 339 rows
      {"(band (error 1e-12))", false, 339},
      // the response of a short FIR never reaches the wrapped half: stop at once
      {"(band (maxdur 10n))", true, kHalf},
      {"(band)", true, kHalf},
      // non-finite values count as absent
      {"(band (maxdur 1e999) (error 1e-12))", false, 339},
      {"(band (maxdur 10n) (error inf))", false, 226},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.band);
    Mx table(c.short_fir ? record_spectrum(kHalf, kFir) : freq_table(101, 10e9, {low_pass}));
    tlmx *refined = nullptr;
    Mx time(convert(table.get(), {.band = c.band}, &refined));
    Mx out(refined);
    ASSERT_NE(time.get(), nullptr);
    EXPECT_EQ(tlmx_rows(out.get()), c.rows);
    const double top = tlmx_get(table.get(), tlmx_rows(table.get()) - 1, 0);
    EXPECT_NEAR(tlmx_get(out.get(), c.rows - 1, 0), top, 1e-9 * top);
  }
}

// --- phase treatment and clip ---

TEST(ImpFromFreq, PhaseRebuildsFoldTheNegativeTimes) {
  struct Case {
    const char *phase;
    std::vector<double> expected;
    double tolerance;
  };
  const Case cases[] = {
      {nullptr, {0, 1, 1, 0}, 1e-12},
      // from the real part: h(j) + h(-j); a node without options does the same
      {"(phase)", {0, 1.5, 1, -0.5}, 1e-12},
      {"(phase (unknown))", {0, 1.5, 1, -0.5}, 1e-12},
      // from the imaginary part: h(j) - h(-j)
      {"(phase (useim))", {0, 0.5, 1, 0.5}, 1e-12},
      // the imaginary part rebuilt through a Hanning window: close to the real-part rebuild
      {"(phase (modim))", {0, 1.5, 1, -0.5}, 0.05},
  };
  Mx spectrum(record_spectrum(kHalf, kTwoSided));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.phase ? c.phase : "no phase node");
    Mx time(convert(spectrum.get(), {.phase = c.phase}));
    ASSERT_NE(time.get(), nullptr);
    expect_starts_with(samples(time.get()), c.expected, c.tolerance);
  }
}

TEST(ImpFromFreq, MinimumPhaseOptionsAlignDelayAndSign) {
  const double fc = 2e9, tau = 0.5e-9;
  const Response delayed = [=](double f) {
    return std::polar(1.0, -2 * kPi * f * tau) / C(1.0, f / fc);
  };
  struct Case {
    const char *phase;
    double sign;       // of the input
    double peak_time;  // expected, s
    double peak_sign;  // of the dominant peak
  };
  const Case cases[] = {
      {"(phase (mph))", 1, 0, 1},
      {"(phase (mph (modph)))", 1, 0, 1},
      {"(phase (mph (delfix (usereffmx))))", 1, tau, 1},
      {"(phase (mph (delfix (usereffmx) (fixnegdel) (matchpeak))))", 1, tau, 1},
      // the magnitude alone loses the sign, the sign fix restores it
      {"(phase (mph))", -1, 0, 1},
      {"(phase (mph (signfix)))", -1, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.phase) + (c.sign < 0 ? " negated" : ""));
    Mx table(freq_table(501, 50e9, {[&](double f) { return c.sign * delayed(f); }}));
    Mx time(convert(table.get(), {.phase = c.phase}));
    ASSERT_NE(time.get(), nullptr);
    int32_t peak = 0;
    for (int32_t row = 1; row < tlmx_rows(time.get()); ++row)
      if (std::fabs(tlmx_get(time.get(), row, 1)) > std::fabs(tlmx_get(time.get(), peak, 1)))
        peak = row;
    EXPECT_NEAR(tlmx_get(time.get(), peak, 0), c.peak_time, 0.03e-9);
    EXPECT_EQ(std::copysign(1.0, tlmx_get(time.get(), peak, 1)), c.peak_sign);
  }
}

TEST(ImpFromFreq, ClipCutsMagnitudesAboveOne) {
  Mx table(real_matrix({{0, 2, 0}, {1e9, 0.6, -0.8}, {2e9, -1.5, 2}, {3e9, 0.1, 0.2}}));
  tlmx *clipped = nullptr;
  Mx time(convert(table.get(), {.clip = 1}, &clipped));
  Mx out(clipped);
  ASSERT_NE(time.get(), nullptr);
  korvex_test::expect_near_rows(korvex_test::real_rows(out.get()),
                                {{0, 1, 0}, {1e9, 0.6, -0.8}, {2e9, -0.6, 0.8}, {3e9, 0.1, 0.2}});
}

// --- time span and record shape ---

TEST(ImpFromFreq, TimeSpanResamplesTheGrid) {
  // 64 rows up to 2^30 Hz and a span of 2^-24 s: 64 x 2^-24 / (64 / 2^31) = 128 rows.
  const double top = std::ldexp(1.0, 30);
  Mx table(freq_table(64, top, {[](double f) { return 1.0 / C(1.0, f / 1e8); }}));
  Mx time(convert(table.get(), {.b = std::ldexp(1.0, -24), .keep_all = 1}));
  ASSERT_NE(time.get(), nullptr);
  EXPECT_EQ(tlmx_rows(time.get()), 256);
  EXPECT_NEAR(tlmx_get(time.get(), 1, 0), 1.0 / (2.0 * top), 1e-24);
}

TEST(ImpFromFreq, CentredFormRotatesAndTrims) {
  const Taps fir = {{2, 1.0}, {3, 0.6}, {4, -0.2}, {5, 0.2}};
  Mx spectrum(record_spectrum(kHalf, fir));
  // level 0.1 x 1.2: the four taps, moved to rows 34 .. 37, are kept on an axis from 0
  Mx trimmed(convert(spectrum.get(), {.a = 0.1, .centred = 1}));
  ASSERT_NE(trimmed.get(), nullptr);
  ASSERT_EQ(tlmx_rows(trimmed.get()), 4);
  EXPECT_EQ(tlmx_get(trimmed.get(), 0, 0), 0.0);
  expect_starts_with(samples(trimmed.get()), {1.0, 0.6, -0.2, 0.2}, 1e-12);
  // without a level the whole rotated record
  Mx whole(convert(spectrum.get(), {.centred = 1}));
  ASSERT_NE(whole.get(), nullptr);
  ASSERT_EQ(tlmx_rows(whole.get()), 2 * kHalf);
  EXPECT_EQ(tlmx_get(whole.get(), 0, 0), 0.0);
  const std::vector<double> rotated = samples(whole.get());
  EXPECT_NEAR(rotated[kHalf + 2], 1.0, 1e-12);
  EXPECT_NEAR(rotated[kHalf + 5], 0.2, 1e-12);
  EXPECT_NEAR(rotated[2], 0.0, 1e-12);
  // a level no sample reaches
  EXPECT_EQ(Mx(convert(spectrum.get(), {.a = 2.0, .centred = 1})).get(), nullptr);
}

// --- causality folds, energy match and trims ---

TEST(ImpFromFreq, CausalityFolds) {
  struct Case {
    const char *causality;
    int keep_all;
    int32_t rows;
    std::vector<double> expected;
  };
  // Rounding leaves no row of the first half exactly 0, so N = 32 rows stay unless the whole
  // record is kept.
  const Case cases[] = {
      {nullptr, 0, kHalf, {0, 1, 1, 0}},
      {"(causality)", 0, kHalf, {0, 1.5, 1, -0.5}},
      {"(causality (neg))", 0, kHalf, {0, 0.5, 1, 0.5}},
      // sqrt(1 + 0.25); the sample at 3 is 0 up to rounding, so its sign is left unchecked
      {"(causality (rms))", 0, kHalf, {0, std::sqrt(1.25), 1}},
      // the time-reversed negative times land one sample early: h(-1) at 0, h(-3) at 2
      {"(causality (ffix))", 0, kHalf, {0.5, 1, 0.5, 0}},
      // the whole record, the negative times included
      {nullptr, 1, 2 * kHalf, {0, 1, 1, 0}},
      // the additive fold leaves the upper rows, "rms" clears them and the trim cuts them
      {"(causality)", 1, 2 * kHalf, {0, 1.5, 1, -0.5}},
      {"(causality (rms))", 1, kHalf, {0, std::sqrt(1.25), 1}},
  };
  Mx spectrum(record_spectrum(kHalf, kTwoSided));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.causality ? c.causality : "no fold") +
                 (c.keep_all ? " keep all" : ""));
    Mx time(convert(spectrum.get(), {.causality = c.causality, .keep_all = c.keep_all}));
    ASSERT_NE(time.get(), nullptr);
    EXPECT_EQ(tlmx_rows(time.get()), c.rows);
    expect_starts_with(samples(time.get()), c.expected, 1e-12);
    if (c.rows == 2 * kHalf) {
      EXPECT_NEAR(samples(time.get())[63], 0.5, 1e-12);
    }
  }
}

TEST(ImpFromFreq, RmsFoldGivesAZeroSampleTheNegativeSign) {
  // A record of 4 samples (1, 0, 0, 1) transforms exactly: the sample at time 1 is exactly 0 and
  // takes -|h(-1)|; the additive fold gives +1.
  Mx spectrum(real_matrix({{0, 2, 0}, {1e9, 1, 1}}));
  const double step = 1.0 / 2e9;
  Mx rms(convert(spectrum.get(), {.causality = "(causality (rms))"}));
  Mx added(convert(spectrum.get(), {.causality = "(causality)"}));
  korvex_test::expect_near_rows(korvex_test::real_rows(rms.get()),
                                {{0, 1 / step}, {step, -1 / step}});
  korvex_test::expect_near_rows(korvex_test::real_rows(added.get()),
                                {{0, 1 / step}, {step, 1 / step}});
}

TEST(ImpFromFreq, EnergyMatchScalesToTheUnfoldedRecord) {
  // the unfolded record holds 1 + 1 + 0.25 + 0.25 = 2.5
  struct Case {
    const char *causality;
    int energy;
    int after_trim;
    double scale;
  };
  const Case cases[] = {
      // folded: 2.25 + 1 + 0.25
      {"(causality)", 1, 0, std::sqrt(2.5 / 3.5)},
      {"(causality)", 0, 1, std::sqrt(2.5 / 3.5)},
      {"(causality)", 1, 1, std::sqrt(2.5 / 3.5)},
      // the cut drops the negative times: 1 + 1
      {nullptr, 0, 1, std::sqrt(2.5 / 2.0)},
      {nullptr, 1, 0, std::sqrt(2.5 / 2.0)},
      {nullptr, 0, 0, 1.0},
  };
  // a second response that is all 0 stays 0
  Rows rows = korvex_test::real_rows(Mx(record_spectrum(kHalf, kTwoSided)).get());
  for (auto &row : rows) row.insert(row.end(), {0.0, 0.0});
  Mx spectrum(real_matrix(rows));
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.causality ? c.causality : "no fold") << " energy "
                                      << c.energy << " after trim " << c.after_trim);
    Mx time(
        convert(spectrum.get(),
                {.causality = c.causality, .energy = c.energy, .energy_after_trim = c.after_trim}));
    ASSERT_NE(time.get(), nullptr);
    const std::vector<double> unscaled =
        c.causality ? std::vector<double>{0, 1.5, 1, -0.5} : std::vector<double>{0, 1, 1, 0};
    std::vector<double> expected;
    for (double v : unscaled) expected.push_back(v * c.scale);
    expect_starts_with(samples(time.get()), expected, 1e-12);
    for (double v : samples(time.get(), 2)) EXPECT_EQ(v, 0.0);
  }
}

TEST(ImpFromFreq, TailZeroingStopsAtTheFirstSampleAboveTheLevel) {
  // level 0.01 x (1 - (-0.3)) = 0.013: the small sample at 15 goes, the one at 5 (below row 10)
  // stays
  const Taps fir = {{0, 1.0}, {1, 0.5}, {2, -0.3}, {3, 0.196}, {5, 0.002}, {15, 0.002}};
  Mx spectrum(record_spectrum(kHalf, fir));
  struct Case {
    double a;
    int32_t rows;
  };
  // Without a level only exact zeros would be cut, and rounding leaves none: all 32 rows stay.
  for (const Case c : {Case{0.01, 10}, Case{0.001, 16}, Case{0.0, kHalf}, Case{-1.0, kHalf}}) {
    SCOPED_TRACE(c.a);
    Mx time(convert(spectrum.get(), {.a = c.a}));
    ASSERT_NE(time.get(), nullptr);
    ASSERT_EQ(tlmx_rows(time.get()), c.rows);
    const std::vector<double> values = samples(time.get());
    EXPECT_NEAR(values[5], 0.002, 1e-12);  // below row 10, never zeroed
    if (c.rows >= 16) {
      EXPECT_NEAR(values[15], 0.002, 1e-12);
    }
  }
}

// --- failures ---

TEST(ImpFromFreq, FailuresGiveNull) {
  Mx good(record_spectrum(kHalf, kFir));
  Mx low_pass(freq_table(101, 10e9, {[](double f) { return 1.0 / C(1.0, f / 2e8); }}));
  Mx one_row(real_matrix({{0, 1, 0}}));
  Mx two_rows(real_matrix({{0, 1, 0}, {1e9, 1, 0}}));
  Mx even(real_matrix({{0, 1}, {1e9, 1}}));
  Mx complex_table(korvex_test::complex_matrix({{C(0), C(1)}, {C(1e9), C(1)}}));
  struct Case {
    const char *name;
    tlmx *table;
    Args args;
    bool out_kept;  // the failure comes after the frequency table was handed out
  };
  const Case cases[] = {
      {"NULL table", nullptr, {}, false},
      {"complex table", complex_table.get(), {}, false},
      {"even column count", even.get(), {}, false},
      {"one row", one_row.get(), {}, false},
      {"smith on two rows", two_rows.get(), {.resampling = "(resampling 1p (smith))"}, false},
      // targets far beyond the grid bound, refused before anything is allocated
      {"static", good.get(), {.resampling = "(resampling 1e-300 (static))"}, false},
      {"zeropad", good.get(), {.resampling = "(resampling 1e-300 (zeropad))"}, false},
      {"default", good.get(), {.resampling = "(resampling 1e-300)"}, false},
      {"tdinterpol", good.get(), {.resampling = "(resampling 1e-300 (tdinterpol))"}, false},
      {"hilbert", good.get(), {.resampling = "(resampling 1e-300 (hilbert))"}, false},
      {"infinite target", good.get(), {.resampling = "(resampling 1e-320)"}, false},
      // a record length whose grid passes the bound, refused before the first round
      {"maxdur beyond the grid bound", low_pass.get(), {.band = "(band (maxdur 1))"}, false},
      {"maxdur beyond the grid bound, no early stop", low_pass.get(),
       {.band = "(band (maxdur 1) (error 1e-12))"}, false},
      {"maxdur of 1e300", good.get(), {.band = "(band (maxdur 1e300))"}, false},
      {"time span beyond the grid bound", good.get(), {.b = 1e300}, true},
      {"time span of one row", good.get(), {.b = 1e-15}, true},
      {"centred level out of reach", good.get(), {.a = 2.0, .centred = 1}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mx sentinel(real_matrix({{1}}));
    tlmx *out = sentinel.get();
    EXPECT_EQ(Mx(convert(c.table, c.args, &out)).get(), nullptr);
    Mx kept(out);
    EXPECT_EQ(out != nullptr, c.out_kept);
    EXPECT_NE(out, sentinel.get());
  }
}

}  // namespace
