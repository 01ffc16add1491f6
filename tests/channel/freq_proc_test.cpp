/*
 * Checks the routines that rework frequency tables: minimum phase, causality, alignment with a
 * reference, filling or extending a band, and rational extrapolation. The inputs come from
 * formulas: pole_zero gives a response with known phase, impulses the spectrum of chosen time
 * samples, and freq_table samples either on a uniform axis. Aligned results go back to time
 * through wave_fft, where peak_row reads a shift as a row number. Frequency tables have the
 * columns frequency, real and imaginary part, whereas the spectra given to freq_causal_iterate
 * have no axis.
 */
#include "channel/freq_proc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "numerics/freq_resp.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;
using C = std::complex<double>;

const double kPi = std::acos(-1.0);

// Frequency table of n rows over [0, top] (the last row exactly at top) holding h(f).
tlmx *freq_table(int64_t n, double top, const std::function<C(double)> &h) {
  Rows rows;
  for (int64_t i = 0; i < n; ++i) {
    // The last frequency is set to top itself, because top * i / (n - 1) may be rounded. For n = 5
    // and top = 1 the axis is 0, 0.25, 0.5, 0.75, 1.
    const double f = i == n - 1 ? top : top * double(i) / double(n - 1);
    const C value = h(f);
    rows.push_back({f, value.real(), value.imag()});
  }
  return real_matrix(rows);
}

// The one-sided spectrum (n values) of a time response of 2n samples holding amplitude a at
// sample j for every (j, a).
std::function<C(double)> impulses(int64_t n, double top,
                                  std::vector<std::pair<int64_t, double>> taps) {
  // Captured by value, since the function is called after impulses has returned.
  return [n, top, taps](double f) {
    // Turns the frequency back into its row number. n and top must therefore be those given to
    // freq_table, otherwise the values belong to other rows.
    const double k = std::round(f / top * double(n - 1));
    C sum = 0;
    // The angle pi k j / n is 2 pi k j / (2n), the transform of 2n samples at bin k. For n = 2, a
    // tap of 1 at sample 1 gives -j in row 1.
    for (auto [j, a] : taps) sum += a * std::polar(1.0, -kPi * k * double(j) / double(n));
    return sum;
  };
}

// (s + z) / (s + p) at s = j 2 pi f, corners fz and fp.
std::function<C(double)> pole_zero(double fz, double fp) {
  // The factor 2 pi is common to both terms and cancels, so the corners can be used as
  // frequencies. The value is fz / fp at 0 and tends to 1 far above both corners.
  return [fz, fp](double f) { return C(fz, f) / C(fp, f); };
}

double phase_at(tlmx *t, int32_t row) {
  // The angle is wrapped into -pi to pi, so a comparison with std::arg works as long as the
  // expected phase stays away from those limits.
  return std::atan2(tlmx_get(t, row, 2), tlmx_get(t, row, 1));
}
double magnitude_at(tlmx *t, int32_t row) {
  return std::hypot(tlmx_get(t, row, 1), tlmx_get(t, row, 2));
}

// Row of the largest (or with lowest set the smallest) sample of a time table's first response.
int32_t peak_row(tlmx *time, bool lowest = false) {
  // Flipping the sign turns the search for the smallest sample into one for the largest. The
  // comparison is strict, so the first of several equal samples wins.
  const double sign = lowest ? -1.0 : 1.0;
  int32_t best = 0;
  for (int32_t row = 1; row < tlmx_rows(time); ++row)
    if (sign * tlmx_get(time, row, 1) > sign * tlmx_get(time, best, 1)) best = row;
  return best;
}

constexpr int64_t kRows = 2048;
constexpr double kTop = 1e10;

// --- minimum phase ---

TEST(MagMinPhase, PoleZeroMagnitudeGetsItsMinimumPhase) {
  // Both corners lie far below the top, at 1e8 and 2e8, so the magnitude is nearly flat at 1 where
  // the table ends.
  const double fz = 0.01 * kTop, fp = 0.02 * kTop;
  Mx source(freq_table(kRows, kTop, pole_zero(fz, fp)));
  Rows mags;
  for (int32_t row = 0; row < kRows; ++row)
    mags.push_back({tlmx_get(source.get(), row, 0), magnitude_at(source.get(), row)});
  // Two columns only: the phase of the source is left out, and the routine has to find it from the
  // magnitudes.
  Mx mag(real_matrix(mags));
  Mx result(mag_min_phase(mag.get()));
  ASSERT_NE(result.get(), nullptr);
  ASSERT_EQ(tlmx_cols(result.get()), 3);
  for (int32_t row = 0; row < kRows; ++row) {
    const double f = tlmx_get(result.get(), row, 0);
    // The magnitude must come back unchanged to the last bit; column 2 of this result is a phase
    // in radians, not an imaginary part.
    EXPECT_EQ(tlmx_get(result.get(), row, 1), mags[size_t(row)][1]);
    if (f < kTop / 2) {
      // The zero adds phase and the pole takes it away. At f = 1e8 this is atan(1) - atan(0.5),
      // about 0.785 - 0.464 = 0.32. The upper half of the band is left out of the comparison.
      EXPECT_NEAR(tlmx_get(result.get(), row, 2), std::atan(f / fz) - std::atan(f / fp), 0.01)
          << "f " << f;
    }
  }
}

TEST(MagMinPhase, ZeroMagnitudeIsFlooredBeforeTheLogarithm) {
  Mx mag(real_matrix({{0, 1}, {1, 0}, {2, 1}, {3, 1}}));
  Mx result(mag_min_phase(mag.get()));
  ASSERT_NE(result.get(), nullptr);
  // The floor serves the logarithm alone; the returned magnitude is still 0. Without it a single
  // infinite logarithm would spread through the transform into the phases of the other rows, hence
  // the check of all four.
  EXPECT_EQ(tlmx_get(result.get(), 1, 1), 0.0);
  for (int32_t row = 0; row < 4; ++row) EXPECT_TRUE(std::isfinite(tlmx_get(result.get(), row, 2)));
}

TEST(FreqEnforceCausality, RemovesAnAddedPureDelay) {
  // The time step of the table is 1 / (2 kTop), so this is a delay of 40 samples, or 2e-9. At half
  // the top it turns the phase by 10 full circles, which the result must no longer contain.
  const double fz = 0.01 * kTop, fp = 0.02 * kTop, delay = 40.0 / (2.0 * kTop);
  auto h = pole_zero(fz, fp);
  Mx delayed(freq_table(kRows, kTop,
                        [&](double f) { return h(f) * std::polar(1.0, -2.0 * kPi * f * delay); }));
  Mx result(freq_enforce_causality(delayed.get()));
  ASSERT_NE(result.get(), nullptr);
  ASSERT_EQ(tlmx_rows(result.get()), kRows);
  for (int32_t row = 0; row < kRows; ++row) {
    const double f = tlmx_get(result.get(), row, 0);
    // The delay has magnitude 1, so the expected magnitude is that of the undelayed response.
    EXPECT_NEAR(magnitude_at(result.get(), row), std::abs(h(f)), 1e-12);
    if (f < kTop / 2) {
      EXPECT_NEAR(phase_at(result.get(), row), std::arg(h(f)), 0.01) << "f " << f;
    }
  }
}

TEST(FreqMinPhase, KeepsTheMagnitudeAndRebuildsThePhaseWithAndWithoutWindow) {
  const double fz = 0.01 * kTop, fp = 0.02 * kTop;
  auto h = pole_zero(fz, fp);
  Mx delayed(freq_table(
      kRows, kTop, [&](double f) { return -h(f) * std::polar(1.0, -2.0 * kPi * f * 9.0 / kTop); }));
  // The input is inverted and delayed by 9 / kTop, which is 18 samples. Both variants must return
  // to the phase of h itself: there is no reference, so the flags set to 1 have nothing to align
  // the sign or delay with.
  for (int window : {0, 1}) {
    Mx result(window ? freq_min_phase(delayed.get(), nullptr, 1, 1, 1, 1, 1)
                     : freq_min_phase_nowin(delayed.get(), nullptr, 1, 1, 1, 1));
    ASSERT_NE(result.get(), nullptr);
    for (int32_t row = 0; row < kRows; ++row) {
      const double f = tlmx_get(result.get(), row, 0);
      EXPECT_NEAR(magnitude_at(result.get(), row), std::abs(h(f)), 1e-12);
      if (f < kTop / 2) {
        EXPECT_NEAR(phase_at(result.get(), row), std::arg(h(f)), 0.01) << window;
      }
    }
  }
}

TEST(FreqMinPhase, RefusesTablesThatAreNotFrequencyTables) {
  Mx even(real_matrix({{0, 1, 0, 1}, {1, 1, 0, 1}}));
  Mx narrow(real_matrix({{0, 1}, {1, 1}}));
  Mx complex_table(korvex_test::complex_matrix({{0, 1, 0}, {1, 1, 0}}));
  // In turn four columns, two columns, complex storage and no table at all. The cast gives the
  // null entry the type of the others, which the braced list needs.
  for (tlmx *t : {even.get(), narrow.get(), complex_table.get(), static_cast<tlmx *>(nullptr)}) {
    EXPECT_EQ(freq_min_phase(t, nullptr, 0, 0, 0, 0, 1), nullptr);
    EXPECT_EQ(freq_min_phase_nowin(t, nullptr, 0, 0, 0, 0), nullptr);
  }
}

// --- alignment ---

struct DelayCase {
  double resp_top;  // span of the response's frequencies (time step 1 / (2 span))
  std::vector<std::pair<int64_t, double>> resp;
  std::vector<std::pair<int64_t, double>> ref;  // reference over [0, 1]: time step 0.5
  int allow_negative;
  int match_peak;
  int32_t expected_peak;  // row of the response's largest sample afterwards
};

// The shift is the distance between the peaks in time divided by the response's step. In the first
// case the reference peaks at 0.5 and the step is 1/3, giving 1.5 samples, cut to 1; with a span
// of 1.6 the step is 0.3125, giving 1.6 samples, rounded to 2. In the seventh case the minimum
// moves from 5 to 8, so the maximum follows from 3 to 6.
TEST(FreqDelayFix, ShiftsByTheDelayRoundedWithHalvesTruncated) {
  const DelayCase cases[] = {
      {1.5, {{0, 1}}, {{1, 1}}, 0, 1, 1},  // 1.5 samples: one half stays truncated
      {1.6, {{0, 1}}, {{1, 1}}, 0, 1, 2},  // 1.6 samples round away from zero
      {1.5, {{0, 1}}, {{2, 1}}, 0, 1, 3},  // whole samples
      {1.0, {{4, 1}}, {{1, 1}}, 0, 1, 4},  // earlier reference: left alone
      {1.0, {{2, 1}}, {{1, 1}}, 1, 1, 1},  // negative delay allowed
      {1.0, {{3, 1}}, {{3, 1}}, 0, 1, 3},  // equal times: left alone
      // The response's dominant minimum (at 5) meets the reference's peak: the maximum moves to 6.
      {1.0, {{3, 0.5}, {5, -1}}, {{8, 1}}, 0, 1, 6},
      // Without match_peak the response's maximum (at 3) meets it.
      {1.0, {{3, 0.5}, {5, -1}}, {{8, 1}}, 0, 0, 8},
  };
  constexpr int64_t n = 64;
  for (const auto &c : cases) {
    Mx t(freq_table(n, c.resp_top, impulses(n, c.resp_top, c.resp)));
    Mx ref(freq_table(n, 1.0, impulses(n, 1.0, c.ref)));
    Mx fixed(freq_delay_fix(t.get(), ref.get(), c.allow_negative, c.match_peak));
    ASSERT_NE(fixed.get(), nullptr);
    // The delay may act on the values alone: the frequencies must be exactly those of the input.
    for (int32_t row = 0; row < n; ++row)
      EXPECT_EQ(tlmx_get(fixed.get(), row, 0), tlmx_get(t.get(), row, 0));
    // Back in time, where the shift can be read directly as the row of the largest sample.
    Mx time(wave_fft(fixed.get(), -1));
    EXPECT_EQ(peak_row(time.get()), c.expected_peak)
        << "top " << c.resp_top << " match " << c.match_peak;
  }
}

TEST(FreqDelayFix, NeedsBothTables) {
  Mx t(freq_table(8, 1.0, impulses(8, 1.0, {{0, 1}})));
  // Unlike freq_min_phase, which accepts a missing reference, the single fixes have no result
  // without one.
  EXPECT_EQ(freq_delay_fix(t.get(), nullptr, 1, 1), nullptr);
  EXPECT_EQ(freq_delay_fix(nullptr, t.get(), 1, 1), nullptr);
  EXPECT_EQ(freq_sign_fix(t.get(), nullptr), nullptr);
}

TEST(FreqSignFix, NegatesResponsesOfTheOtherPolarity) {
  // Two rows: time responses of four samples, exact in the transforms.
  struct Case {
    Rows ref_spectrum;
    bool negated;
  };
  // With the Nyquist value taken as 0, the four samples are 0, 1, 0, -1. Both extremes have the
  // same size, which makes this the tie the cases depend on.
  const Rows resp = {{0, 0, 0}, {1, 0, -2}};  // +1 at sample 1, -1 at sample 3: a tie is positive
  // The first reference has the samples 0.75, 0.25, -0.25, 0.25, so its largest excursion is
  // positive; the second is its mirror image.
  const Case cases[] = {
      {{{0, 1, 0}, {1, 1, 0}}, false},   // positive reference
      {{{0, -1, 0}, {1, -1, 0}}, true},  // negative reference
  };
  for (const auto &c : cases) {
    Mx t(real_matrix(resp));
    Mx ref(real_matrix(c.ref_spectrum));
    Mx fixed(freq_sign_fix(t.get(), ref.get()));
    ASSERT_NE(fixed.get(), nullptr);
    Rows expected = resp;
    // Negation changes just this entry, from -2 to 2, as the others are 0.
    if (c.negated) expected[1][2] = 2;
    korvex_test::expect_near_rows(real_rows(fixed.get()), expected, 1e-12);
  }
}

TEST(FreqMinPhase, SignFixRunsBeforeTheDelayFix) {
  // The minimum-phase response of |1 - 0.5 z^-3| is itself: +1 at 0, -0.5 at 3. Negated first,
  // its minimum (then at 0) meets the reference's at 8; the other order would move the -0.5 there
  // and negate afterwards.
  constexpr int64_t n = 64;
  Mx ref(freq_table(n, 1.0, impulses(n, 1.0, {{8, -1}})));
  Mx t(freq_table(n, 1.0, impulses(n, 1.0, {{0, 1}, {3, -0.5}})));
  // Without the window, with the first and the last flag set. Negating gives -1 at 0 and 0.5 at 3,
  // and the shift by 8 puts them at 8 and 11.
  Mx result(freq_min_phase_nowin(t.get(), ref.get(), 1, 0, 0, 1));
  ASSERT_NE(result.get(), nullptr);
  Mx time(wave_fft(result.get(), -1));
  // In the other order the -0.5 would first move from 3 to 8, taking the 1 from 0 to 5, and after
  // the negation the minimum would be at 5.
  EXPECT_EQ(peak_row(time.get(), true), 8);
  EXPECT_LT(tlmx_get(time.get(), 8, 1), -0.9);
  EXPECT_EQ(peak_row(time.get()), 11);
}

// --- causality loop ---

// Spectrum (no axis) of the causal response 1, 1 (its Nyquist value is 0, so the transforms hold
// it whole), with the free band scaled by factor in the initial values.
Rows two_tap_spectrum(int64_t n) {
  Rows rows;
  for (int64_t k = 0; k < n; ++k) {
    // Runs from 2 at k = 0 down towards 0, which it would reach at k = n, one row past the end.
    const C x = 1.0 + std::polar(1.0, -kPi * double(k) / double(n));
    rows.push_back({x.real(), x.imag()});
  }
  return rows;
}

TEST(FreqCausalIterate, ToleranceZeroMeansOneThousandth) {
  constexpr int64_t n = 64, first = 16, last = 32;
  const Rows exact = two_tap_spectrum(n);
  Rows initial = exact;
  // Both ends of the band are included, as in the range table built below. The values start off by
  // a factor of 1.0001, between the two tolerances tried: within 1e-3 but not within 1e-6.
  for (int64_t row = first; row <= last; ++row)
    for (double &v : initial[size_t(row)]) v *= 1.0 + 1e-4;
  Mx s(real_matrix(exact));
  Mx start(real_matrix(initial));
  Mx range(real_matrix({{double(first), double(last)}}));
  struct Case {
    double tolerance;
    bool kept;  // the initial values pass the convergence test at once
  };
  for (const Case c : {Case{0.0, true}, Case{-1.0, true}, Case{1e-6, false}}) {
    Mx out(
        freq_causal_iterate(s.get(), range.get(), start.get(), nullptr, 5, 0, c.tolerance, 0, 0));
    ASSERT_NE(out.get(), nullptr);
    ASSERT_EQ(tlmx_rows(out.get()), n);
    // Row 20 lies inside the band. An exact match means that the starting values were accepted
    // before any step changed them; a single iteration would already alter the last digits.
    const bool kept = tlmx_get(out.get(), 20, 1) == initial[20][1];
    EXPECT_EQ(kept, c.kept) << c.tolerance;
    EXPECT_EQ(tlmx_get(out.get(), 3, 1), exact[3][1]);  // rows outside the band are not free
  }
}

TEST(FreqCausalIterate, MagnitudeLimitCutsTheFreeRowsAndZeroMeansNone) {
  constexpr int64_t n = 64, first = 10, last = 20;
  Rows initial = two_tap_spectrum(n);
  // A magnitude of about 141, far from the true response, which never exceeds 2. A limit of 2 thus
  // cuts the false start but not the correct values.
  for (int64_t row = first; row <= last; ++row) initial[size_t(row)] = {100.0, 100.0};
  Mx s(real_matrix(two_tap_spectrum(n)));
  Mx start(real_matrix(initial));
  Mx range(real_matrix({{double(first), double(last)}}));
  for (double limit : {2.0, 0.0}) {
    Mx out(freq_causal_iterate(s.get(), range.get(), start.get(), "hanning", 1, 1, 0, limit, 0));
    ASSERT_NE(out.get(), nullptr);
    double largest = 0;
    for (int64_t row = first; row <= last; ++row)
      largest = std::max(largest, std::hypot(tlmx_get(out.get(), int32_t(row), 0),
                                             tlmx_get(out.get(), int32_t(row), 1)));
    // With the limit every free row must stay within 2, apart from rounding. With 0 the large
    // start must survive the single iteration, which shows that 0 switches the limit off instead
    // of forcing the rows to 0.
    if (limit > 0)
      EXPECT_LE(largest, limit * (1 + 1e-12));
    else
      EXPECT_GT(largest, 50.0);
  }
}

TEST(FreqCausalIterate, RefusesSpectraItCannotPair) {
  // The columns are read as pairs of real and imaginary part, so three of them cannot be matched
  // up.
  Mx odd(real_matrix({{1, 0, 1}, {1, 0, 1}}));
  Mx complex_spectrum(korvex_test::complex_matrix({{1.0}, {1.0}}));
  EXPECT_EQ(freq_causal_iterate(odd.get(), nullptr, nullptr, nullptr, 1, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(freq_causal_iterate(complex_spectrum.get(), nullptr, nullptr, nullptr, 1, 1, 0, 0, 0),
            nullptr);
  EXPECT_EQ(freq_causal_iterate(nullptr, nullptr, nullptr, nullptr, 1, 1, 0, 0, 0), nullptr);
}

// The loop works on values without frequencies, so the axis is made anew from the first step: 3 /
// 15 = 0.2, and row 15 must arrive at 3 again.
TEST(FreqCausalLoop, RebuildsTheAxisFromTheFirstStep) {
  Mx t(freq_table(16, 3.0, impulses(16, 3.0, {{0, 1}, {1, 1}})));
  Mx out(freq_causal_loop(t.get(), nullptr, nullptr, "hanning", 2, 1, 0, 0, 0));
  ASSERT_NE(out.get(), nullptr);
  ASSERT_EQ(tlmx_rows(out.get()), 16);
  for (int32_t row = 0; row < 16; ++row)
    EXPECT_NEAR(tlmx_get(out.get(), row, 0), 3.0 * row / 15.0, 1e-12);
}

TEST(FreqExtendCausal, FactorAtMostOneCopiesAndTwoDoublesTheRows) {
  Mx t(freq_table(100, 99.0, impulses(100, 99.0, {{0, 1}, {1, 0.5}})));
  // A factor of 1 or less asks for no extension, even when negative, and yields an equal copy
  // rather than null.
  for (double factor : {1.0, 0.5, -3.0}) {
    Mx copy(freq_extend_causal(t.get(), factor, 0, 10, 0, 0));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(real_rows(copy.get()), real_rows(t.get()));
  }
  for (int hold : {0, 1}) {
    Mx out(freq_extend_causal(t.get(), 2.0, hold, 10, 0, 0));
    ASSERT_NE(out.get(), nullptr);
    // Twice 100 rows. The step of the input is 1, so in the extended table the frequency equals
    // the row number.
    ASSERT_EQ(tlmx_rows(out.get()), 200);
    for (int32_t row = 0; row < 200; ++row)
      EXPECT_NEAR(tlmx_get(out.get(), row, 0), double(row), 1e-9);
    // Rows 0 to 98 must be identical to the input, whichever way the new rows are started. Row 99,
    // the last measured one, may be changed by the iteration.
    for (int32_t row = 0; row < 99; ++row)  // the measured rows before the last are not free
      for (int32_t col = 1; col < 3; ++col)
        EXPECT_EQ(tlmx_get(out.get(), row, col), tlmx_get(t.get(), row, col));
  }
}

TEST(FreqExtendCausal, RefusesDegenerateTablesAndFactors) {
  Mx one_row(real_matrix({{0, 1, 0}}));
  Mx t(freq_table(8, 7.0, impulses(8, 7.0, {{0, 1}})));
  EXPECT_EQ(freq_extend_causal(one_row.get(), 2.0, 0, 1, 0, 0), nullptr);
  EXPECT_EQ(freq_extend_causal(t.get(), std::nan(""), 0, 1, 0, 0), nullptr);
  EXPECT_EQ(freq_extend_causal(t.get(), std::numeric_limits<double>::infinity(), 0, 1, 0, 0),
            nullptr);
  // 8 rows times 1e12 is far beyond what a 32-bit row count can hold.
  EXPECT_EQ(freq_extend_causal(t.get(), 1e12, 0, 1, 0, 0), nullptr);
}

TEST(FreqCausalBand, NeedsARisingRangeInsideTheTable) {
  Mx t(freq_table(32, 31.0, impulses(32, 31.0, {{0, 1}, {1, 1}})));
  struct Case {
    int64_t first, last;
    bool valid;
  };
  // The table has the rows 0 to 31. The whole table is a valid band, but first must be below last,
  // and 32 is already one past the end.
  const Case cases[] = {{4, 10, true},   {0, 31, true},   {10, 10, false},
                        {11, 10, false}, {-1, 10, false}, {4, 32, false}};
  for (const auto &c : cases) {
    Mx out(freq_causal_band(t.get(), c.first, c.last, 4, 0, 0));
    EXPECT_EQ(out.get() != nullptr, c.valid) << c.first << ".." << c.last;
    if (out.get()) {
      EXPECT_EQ(tlmx_rows(out.get()), 32);
    }
  }
}

// --- extrapolation ---

TEST(FreqExtrapRational, ContinuesMagnitudeAndUnwrappedPhase) {
  // Magnitude 1 / (1 + f), phase -2 f: both rational in f.
  // Steps of 1/64: a uniform axis exactly.
  Mx t(freq_table(193, 3.0, [](double f) { return std::polar(1.0 / (1.0 + f), -2.0 * f); }));
  // The step is 1/64, and 0.3 beyond the end is 19.2 steps. 19 rows are added, the last at
  // 3.296875, so the axis stops short of the target instead of passing it.
  Mx out(freq_extrap_rational(t.get(), 3.3, 0.2, nullptr, 20));
  ASSERT_NE(out.get(), nullptr);
  ASSERT_EQ(tlmx_rows(out.get()), 193 + 19);
  for (int32_t row = 193; row < 193 + 19; ++row) {
    const double f = tlmx_get(out.get(), row, 0);
    // Beyond 3 the phase is below -6 radians, nearly a full circle. Fitted to wrapped angles, with
    // their jump of 2 pi, it could not be continued as the straight line it is.
    const C expected = std::polar(1.0 / (1.0 + f), -2.0 * f);
    EXPECT_NEAR(tlmx_get(out.get(), row, 1), expected.real(), 1e-6) << f;
    EXPECT_NEAR(tlmx_get(out.get(), row, 2), expected.imag(), 1e-6) << f;
  }
}

TEST(FreqExtrapRational, TargetInsideAddsNoRows) {
  Mx t(freq_table(9, 1.0, [](double f) { return C(1.0 - f, 0.5 * f); }));
  // A target at the end of the band, one inside it and one that is not a number: each adds
  // nothing, and the table keeps its values up to rounding.
  for (double target : {1.0, 0.5, std::nan("")}) {
    Mx out(freq_extrap_rational(t.get(), target, 0.5, nullptr, 0));
    ASSERT_NE(out.get(), nullptr);
    korvex_test::expect_near_rows(real_rows(out.get()), real_rows(t.get()), 1e-12);
  }
}

TEST(FreqExtrapRational, NewMagnitudesAreCappedAndNeverBelowTheFloor) {
  // Falling magnitudes reach 0 beyond the band; rising ones pass the cap.
  Mx falling(freq_table(9, 1.0, [](double f) { return C(1.0 - f / 1.1, 0.0); }));
  Mx out(freq_extrap_rational(falling.get(), 3.0, 1.0, nullptr, 0));
  ASSERT_NE(out.get(), nullptr);
  // The step is 1/8, so going from 1 to 3 adds 16 rows to the 9 given.
  ASSERT_EQ(tlmx_rows(out.get()), 25);
  for (int32_t row = 9; row < 25; ++row) EXPECT_GE(magnitude_at(out.get(), row), 1e-20 * 0.999);
  EXPECT_NEAR(magnitude_at(out.get(), 24), 1e-20, 1e-30);
  Mx rising(freq_table(9, 1.0, [](double f) { return C(1.0 + f, 0.0); }));
  const double cap = 2.5;
  // The rising magnitude passes the cap of 2.5 at f = 1.5 and would be 4 at f = 3, so the last row
  // must sit at the cap itself.
  Mx capped(freq_extrap_rational(rising.get(), 3.0, 1.0, &cap, 0));
  ASSERT_NE(capped.get(), nullptr);
  ASSERT_EQ(tlmx_rows(capped.get()), 25);
  for (int32_t row = 9; row < 25; ++row)
    EXPECT_LE(magnitude_at(capped.get(), row), cap * (1 + 1e-12));
  EXPECT_NEAR(magnitude_at(capped.get(), 24), cap, 1e-12);
}

TEST(FreqExtrapRational, DegenerateAxesAndHugeTargetsDoNotRun) {
  Mx one_row(real_matrix({{1, 1, 0}}));
  // A single row has no step to continue with, so it comes back alone instead of being refused.
  Mx out(freq_extrap_rational(one_row.get(), 5.0, 0.5, nullptr, 0));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(tlmx_rows(out.get()), 1);
  Mx t(freq_table(9, 1.0, [](double f) { return C(1.0 + f, 0.0); }));
  // At a step of 1/8 this target would need about 8e300 rows; the request is refused before any
  // are made.
  EXPECT_EQ(freq_extrap_rational(t.get(), 1e300, 0.5, nullptr, 0), nullptr);
  EXPECT_EQ(freq_extrap_rational(t.get(), 2.0, 0.5, nullptr, std::numeric_limits<int32_t>::max()),
            nullptr);
  EXPECT_EQ(freq_extrap_rational(nullptr, 2.0, 0.5, nullptr, 0), nullptr);
}

}  // namespace
