/*
 * These tests pin down conversions between three layouts of complex data: complex elements, polar
 * elements with magnitude in the real part and angle in the imaginary part, and real tables of
 * (re, im) column pairs behind an optional lone axis column. On top of them come the spectrum
 * resamplers, which go from a real table to polar form, unwrap the phase, interpolate and return
 * to a real table. The last tests cover row resampling, a bracket search and cyclic rotation.
 * Small tables go in as literals, and results are held in Mx so that they are released at the end
 * of the test. Exact comparison is used where the arithmetic permits it, a small tolerance where
 * sines and cosines round.
 */
#include "numerics/tlmx_polar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_interp.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// The double nearest to pi, the same value atan2 yields for a negative real number, which is why
// some tests can compare angles with it exactly.
const double kPi = std::acos(-1.0);

// One complex column of angles (magnitude 1).
tlmx *angles(const std::vector<double> &values) {
  // The angle goes into the imaginary part as it is, not as a sine: 3.0 is stored as (1, 3.0), the
  // polar layout the unwrapping works on.
  CRows rows;
  for (double a : values) rows.push_back({{1.0, a}});
  return complex_matrix(rows);
}

std::vector<double> imag_column(tlmx *m, int32_t col) {
  std::vector<double> values;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) values.push_back(at(m, r, col).imag());
  return values;
}

// Magnitude and angle of the pair (col, col + 1) of every row of an RI table.
std::vector<std::complex<double>> pairs(tlmx *m, int32_t col) {
  // The values are Cartesian: column col is the real part and col + 1 the imaginary part. Callers
  // apply std::abs and std::arg to obtain magnitude and angle.
  std::vector<std::complex<double>> values;
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    values.push_back({tlmx_get(m, r, col), tlmx_get(m, r, col + 1)});
  return values;
}

// Unwrapping compares neighbouring angles and shifts by 2 pi when the jump exceeds the threshold.
// From 3.0 to -3.0 the drop is 6, so the second angle becomes 2 pi - 3 = 3.283; the rise of 6 back
// to 3.0 cancels the shift. The threshold alone decides: with 1.0, the step from 0 to 1.5 is
// shifted to 1.5 - 2 pi although that makes the jump larger.
TEST(TlmxPolar, UnwrapPhaseExamples) {
  struct Case {
    std::vector<double> in;
    double threshold;
    std::vector<double> out;
  };
  const Case cases[] = {
      {{3.0, -3.0, 3.0}, kPi, {3.0, 2 * kPi - 3.0, 3.0}},
      // A jump of exactly pi is not unwrapped.
      {{0.0, kPi, 0.0}, kPi, {0.0, kPi, 0.0}},
      {{3.0, -3.0, -1.0, 2.5, -2.5}, kPi, {3.0, 2 * kPi - 3.0, 2 * kPi - 1.0, 2.5, 2 * kPi - 2.5}},
      {{0.0, 1.5}, 1.0, {0.0, 1.5 - 2 * kPi}},
      {{2.0}, kPi, {2.0}},
  };
  for (const Case &c : cases) {
    Mx m(angles(c.in));
    EXPECT_EQ(tlmx_unwrap_phase_thr(m.get(), c.threshold, 0), 1);
    std::vector<double> out = imag_column(m.get(), 0);
    // The sizes must agree before the loop indexes c.out with positions taken from out.
    ASSERT_EQ(out.size(), c.out.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-15) << i;
    // Unwrapping touches the angle and leaves the magnitude at 1.
    EXPECT_EQ(at(m.get(), 0, 0).real(), 1.0);
  }
}

TEST(TlmxPolar, UnwrapPhaseStartsAtTheFirstColumnAndSkipsRealMatrices) {
  // Both columns hold the same jump of 6, so the start column 1 is what separates them: column 0
  // keeps -3.0 and column 1 is shifted.
  Mx m(complex_matrix({{{1, 3.0}, {2, 3.0}}, {{1, -3.0}, {2, -3.0}}}));
  EXPECT_EQ(tlmx_unwrap_phase(m.get(), 1), 1);
  EXPECT_EQ(at(m.get(), 1, 0), std::complex<double>(1, -3.0));
  EXPECT_NEAR(at(m.get(), 1, 1).imag(), 2 * kPi - 3.0, 1e-15);
  EXPECT_EQ(at(m.get(), 1, 1).real(), 2.0);

  // A real matrix has no angle part, so the call answers 0 and changes nothing, although the
  // values would count as a jump.
  Mx real(real_matrix({{3.0}, {-3.0}}));
  EXPECT_EQ(tlmx_unwrap_phase(real.get(), 0), 0);
  EXPECT_EQ(real_rows(real.get()), (Rows{{3.0}, {-3.0}}));
  EXPECT_EQ(tlmx_unwrap_phase(nullptr, 0), 0);
}

TEST(TlmxPolar, PolarInPlace) {
  Mx m(complex_matrix({{{3, 4}, {-2, 0}}}));
  tlmx_polar_inplace(m.get());
  // 3 + 4i becomes magnitude 5 and angle atan2(4, 3), written over the same element; -2 becomes
  // (2, pi), since a magnitude is not negative.
  EXPECT_EQ(at(m.get(), 0, 0), std::complex<double>(5, std::atan2(4, 3)));
  EXPECT_EQ(at(m.get(), 0, 1), std::complex<double>(2, kPi));
  tlmx_polar_inplace(nullptr);
}

TEST(TlmxPolar, RiToComplexPairsColumns) {
  // Five columns cannot all pair up, so column 0 stands alone as (9, 0) and pairing starts at
  // column 1. With four columns it starts at column 0.
  Mx odd(real_matrix({{9, 1, 2, 3, 4}}));
  Mx c5(tlmx_ri_to_complex(odd.get()));
  EXPECT_EQ(complex_rows(c5.get()), (CRows{{{9, 0}, {1, 2}, {3, 4}}}));
  Mx even(real_matrix({{1, 2, 3, 4}}));
  Mx c4(tlmx_ri_to_complex(even.get()));
  EXPECT_EQ(complex_rows(c4.get()), (CRows{{{1, 2}, {3, 4}}}));
  EXPECT_EQ(tlmx_storage(c4.get()), kTlmxDense);
  EXPECT_EQ(tlmx_ri_to_complex(nullptr), nullptr);
}

TEST(TlmxPolar, ComplexToRiForms) {
  Mx c(complex_matrix({{{9, 8}, {1, 2}, {3, 4}}}));
  Mx plain(tlmx_complex_to_ri(c.get()));
  EXPECT_EQ(real_rows(plain.get()), (Rows{{9, 8, 1, 2, 3, 4}}));
  EXPECT_FALSE(tlmx_is_complex(plain.get()));
  // The axis flag drops the imaginary part of column 0, here the 8, so three complex columns give
  // five real ones instead of six.
  Mx axis(tlmx_complex_to_ri_axis(c.get(), 1));
  EXPECT_EQ(real_rows(axis.get()), (Rows{{9, 1, 2, 3, 4}}));
  Mx no_axis(tlmx_complex_to_ri_axis(c.get(), 0));
  EXPECT_EQ(real_rows(no_axis.get()), (Rows{{9, 8, 1, 2, 3, 4}}));

  // A real matrix is copied by both; the column form expands it all the same.
  Mx real(real_matrix({{1, 2}}, kTlmxMap));
  Mx copy(tlmx_complex_to_ri_axis(real.get(), 1));
  EXPECT_EQ(real_rows(copy.get()), (Rows{{1, 2}}));
  // The copy also keeps the storage kind of its source.
  EXPECT_EQ(tlmx_storage(copy.get()), kTlmxMap);
  // Column 0 stays single and the real 2 in column 1 becomes the pair (2, 0), so two columns turn
  // into three.
  Mx expanded(tlmx_c_to_ri_cols(real.get()));
  EXPECT_EQ(real_rows(expanded.get()), (Rows{{1, 2, 0}}));
  EXPECT_EQ(tlmx_complex_to_ri(nullptr), nullptr);
  EXPECT_EQ(tlmx_c_to_ri_cols(nullptr), nullptr);
}

TEST(TlmxPolar, PolarToRi) {
  // Column 0 (f, 0) with the axis flag gives f unchanged; angle pi/2 turns magnitude 2 into 2i.
  Mx polar(complex_matrix({{{5, 0}, {2, kPi / 2}}, {{6, 0}, {1, 0}}}));
  Mx axis(tlmx_polar_to_ri(polar.get(), 1));
  // 2 cos(pi/2) is about 1e-16 in double arithmetic rather than 0, hence the tolerant comparison.
  expect_near_rows(real_rows(axis.get()), {{5, 0, 2}, {6, 1, 0}});
  Mx plain(tlmx_polar_to_ri(polar.get(), 0));
  expect_near_rows(real_rows(plain.get()), {{5, 0, 0, 2}, {6, 0, 1, 0}});
  // A real input is read as (magnitude, angle) pairs behind the lone column 0.
  Mx real(real_matrix({{7, 2, kPi}}));
  Mx from_real(tlmx_polar_to_ri(real.get(), 1));
  expect_near_rows(real_rows(from_real.get()), {{7, -2, 0}});
  EXPECT_EQ(tlmx_polar_to_ri(nullptr, 1), nullptr);
}

TEST(TlmxPolar, RiPairsToPolarLeavesTheTableAlone) {
  // The lone first column is converted like the rest: -2 is read as -2 + 0i and comes out as (2,
  // pi), so a negative axis value does not survive as such.
  Mx table(real_matrix({{2, 3, 4}, {-2, 0, -1}}));
  Mx polar(tlmx_ri_pairs_to_polar(table.get()));
  ASSERT_NE(polar.get(), nullptr);
  EXPECT_TRUE(tlmx_is_complex(polar.get()));
  EXPECT_EQ(at(polar.get(), 0, 0), std::complex<double>(2, 0));
  EXPECT_EQ(at(polar.get(), 1, 0), std::complex<double>(2, kPi));
  EXPECT_EQ(at(polar.get(), 0, 1), std::complex<double>(5, std::atan2(4, 3)));
  EXPECT_EQ(at(polar.get(), 1, 1), std::complex<double>(1, -kPi / 2));
  EXPECT_EQ(real_rows(table.get()), (Rows{{2, 3, 4}, {-2, 0, -1}}));
  EXPECT_EQ(tlmx_ri_pairs_to_polar(nullptr), nullptr);
}

// For a complex matrix the selector picks real parts (0) or imaginary parts (1); for a real one it
// picks columns 0, 2, ... or 1, 3, .... A single real column has no odd column, so selector 1
// gives a null result.
TEST(TlmxPolar, AltCols) {
  Mx c(complex_matrix({{{1, 2}, {3, 4}}}));
  Mx re(tlmx_alt_cols(c.get(), 0));
  EXPECT_EQ(real_rows(re.get()), (Rows{{1, 3}}));
  Mx im(tlmx_alt_cols(c.get(), 1));
  EXPECT_EQ(real_rows(im.get()), (Rows{{2, 4}}));
  Mx real(real_matrix({{1, 2, 3}}));
  Mx even(tlmx_alt_cols(real.get(), 0));
  EXPECT_EQ(real_rows(even.get()), (Rows{{1, 3}}));
  Mx odd(tlmx_alt_cols(real.get(), 1));
  EXPECT_EQ(real_rows(odd.get()), (Rows{{2}}));
  Mx one(real_matrix({{1}}));
  EXPECT_EQ(tlmx_alt_cols(one.get(), 1), nullptr);
  EXPECT_EQ(tlmx_alt_cols(nullptr, 0), nullptr);
}

TEST(TlmxPolar, SplitsKeepTheOwnerAndAnswerRealMatrices) {
  // Only the address of this variable matters; it serves as a recognisable owner to find again on
  // the result.
  int owner_record = 0;
  Mx c(complex_matrix({{{3, 4}, {0, -2}}}));
  obj_set_owner(c.get(), &owner_record);
  tlmx *phase = nullptr;
  Mx magnitude(tlmx_mx2mxreal(c.get(), &phase));
  // The second result arrives through the out pointer and belongs to the caller. It can be wrapped
  // only after the call has filled phase.
  Mx phase_held(phase);
  EXPECT_EQ(real_rows(magnitude.get()), (Rows{{5, 2}}));
  EXPECT_EQ(real_rows(phase), (Rows{{std::atan2(4, 3), -kPi / 2}}));
  EXPECT_EQ(obj_owner(magnitude.get()), &owner_record);
  EXPECT_FALSE(tlmx_is_complex(phase));

  tlmx *imag = nullptr;
  Mx re(tlmx_split_reim(c.get(), &imag));
  Mx imag_held(imag);
  EXPECT_EQ(real_rows(re.get()), (Rows{{3, 0}}));
  EXPECT_EQ(real_rows(imag), (Rows{{4, -2}}));
  // A caller that does not need the imaginary parts may pass a null out pointer.
  Mx re_only(tlmx_split_reim(c.get(), nullptr));
  EXPECT_EQ(real_rows(re_only.get()), (Rows{{3, 0}}));

  Mx real(real_matrix({{-1, 2}}));
  // The out pointer starts non-null, so finding it null afterwards proves that the call cleared
  // it. It is set again before each later call for the same reason.
  tlmx *none = real.get();
  Mx copy(tlmx_mx2mxreal(real.get(), &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(real_rows(copy.get()), (Rows{{-1, 2}}));
  none = real.get();
  Mx copy2(tlmx_split_reim(real.get(), &none));
  EXPECT_EQ(none, nullptr);
  none = real.get();
  EXPECT_EQ(tlmx_mx2mxreal(nullptr, &none), nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST(TlmxPolar, Joins) {
  Mx magnitude(real_matrix({{2, 1}}));
  // Without a phase matrix the angle counts as 0, so the magnitudes become real values.
  Mx alone(tlmx_join_magphase(magnitude.get(), nullptr));
  EXPECT_EQ(complex_rows(alone.get()), (CRows{{{2, 0}, {1, 0}}}));
  Mx phase(real_matrix({{kPi / 2, kPi}}));
  Mx joined(tlmx_join_magphase(magnitude.get(), phase.get()));
  // Magnitude 2 at pi/2 gives 2i and magnitude 1 at pi gives -1, up to rounding in the cosine and
  // sine.
  EXPECT_NEAR(at(joined.get(), 0, 0).real(), 0, 1e-15);
  EXPECT_NEAR(at(joined.get(), 0, 0).imag(), 2, 1e-15);
  EXPECT_NEAR(at(joined.get(), 0, 1).real(), -1, 1e-15);

  // Only real parts count.
  Mx im(complex_matrix({{{5, 9}, {6, 9}}}));
  Mx reim(tlmx_join_reim(magnitude.get(), im.get()));
  EXPECT_EQ(complex_rows(reim.get()), (CRows{{{2, 5}, {1, 6}}}));
  // 2 x 1 against 1 x 2: the element counts agree, yet the shapes must match row for row and
  // column for column.
  Mx wrong_shape(real_matrix({{1}, {2}}));
  EXPECT_EQ(tlmx_join_reim(magnitude.get(), wrong_shape.get()), nullptr);
  EXPECT_EQ(tlmx_join_magphase(magnitude.get(), wrong_shape.get()), nullptr);
  EXPECT_EQ(tlmx_join_reim(nullptr, magnitude.get()), nullptr);
}

// Frequencies 0, 1, 2 of one signal whose magnitude is f + 1 at the constant angle 0.5.
tlmx *linear_spectrum() {
  // The magnitude is linear in f and the angle constant, so linear extrapolation is exact: at f =
  // 4 the magnitude must be 5.
  Rows rows;
  for (double f : {0.0, 1.0, 2.0})
    rows.push_back({f, (f + 1) * std::cos(0.5), (f + 1) * std::sin(0.5)});
  return real_matrix(rows);
}

TEST(TlmxPolar, ResampleSpectrumRefusesBadInput) {
  // Four columns leave no lone frequency column in front of the pairs, so the table is refused.
  Mx even(real_matrix({{0, 1, 0, 1}, {1, 1, 0, 1}}));
  Mx good(linear_spectrum());
  Mx complex(complex_matrix({{{0, 0}, {1, 0}, {0, 0}}}));
  // Both out pointers start non-null to show that a refusal clears them.
  tlmx *polar = good.get(), *resampled = good.get();
  EXPECT_EQ(tlmx_resample_spectrum(even.get(), 5, 1, &polar, &resampled), nullptr);
  EXPECT_EQ(polar, nullptr);
  EXPECT_EQ(resampled, nullptr);
  EXPECT_EQ(tlmx_resample_spectrum_n(good.get(), 1, 1), nullptr);
  EXPECT_EQ(tlmx_resample_spectrum_n(complex.get(), 5, 1), nullptr);
  EXPECT_EQ(tlmx_resample_spectrum_n(nullptr, 5, 1), nullptr);
  // With three columns this row count passes the element limit; INT64_MAX would in addition
  // overflow a plain product of rows and columns.
  EXPECT_EQ(tlmx_resample_spectrum_n(good.get(), kTlmxGridMaxElems, 1), nullptr);
  EXPECT_EQ(tlmx_resample_spectrum_n(good.get(), INT64_MAX, 1), nullptr);
  EXPECT_EQ(tlmx_resample_spectrum_rows_n(even.get(), 5), nullptr);
  EXPECT_EQ(tlmx_resample_spectrum_rows_n(good.get(), 1), nullptr);
  Mx one_row(real_matrix({{0, 1, 0}}));
  EXPECT_EQ(tlmx_resample_spectrum_rows_n(one_row.get(), 3), nullptr);
}

TEST(TlmxPolar, ResampleSpectrumInterpolatesUnwrappedPhase) {
  // Angles 3.0 and -3.0 at 0 and 1 Hz: the unwrapped phase at 0.5 Hz is pi, the value -1.
  Mx s(real_matrix({{0, std::cos(3.0), std::sin(3.0)}, {1, std::cos(-3.0), std::sin(-3.0)}}));
  tlmx *polar = nullptr, *resampled = nullptr;
  // Interpolating the wrapped angles 3.0 and -3.0 would give 0 at the midpoint and the value +1;
  // only unwrapping first leads to -1.
  Mx out(tlmx_resample_spectrum(s.get(), 3, 1, &polar, &resampled));
  Mx polar_held(polar), resampled_held(resampled);
  ASSERT_NE(out.get(), nullptr);
  expect_near_rows(
      real_rows(out.get()),
      {{0, std::cos(3.0), std::sin(3.0)}, {0.5, -1, 0}, {1, std::cos(3.0), -std::sin(3.0)}});
  // The polar output is the source table after unwrapping, before resampling; its frequencies are
  // stored as (f, 0).
  EXPECT_NEAR(at(polar, 1, 1).imag(), 2 * kPi - 3.0, 1e-15);
  EXPECT_EQ(at(polar, 1, 0), std::complex<double>(1, 0));
  EXPECT_EQ(tlmx_rows(resampled), 3);
  EXPECT_EQ(at(resampled, 1, 0), std::complex<double>(0.5, 0));
  EXPECT_NEAR(at(resampled, 1, 1).imag(), kPi, 1e-15);
}

TEST(TlmxPolar, ResampleSpectrumExtrapolatesLinearly) {
  Mx s(linear_spectrum());
  // The grid runs from 0 to 4 in steps of 1, while the source ends at 2, so the last two rows are
  // extrapolated.
  Mx out(tlmx_resample_spectrum_n(s.get(), 5, 4));
  ASSERT_EQ(tlmx_rows(out.get()), 5);
  ASSERT_EQ(tlmx_cols(out.get()), 3);
  for (int32_t r = 0; r < 5; ++r) {
    std::complex<double> v = pairs(out.get(), 1)[size_t(r)];
    EXPECT_NEAR(tlmx_get(out.get(), r, 0), r, 1e-15);
    EXPECT_NEAR(std::abs(v), r + 1, 1e-12) << r;
    EXPECT_NEAR(std::arg(v), 0.5, 1e-12) << r;
  }
}

TEST(TlmxPolar, ResampleSpectrumHoldAndCapBeyondTheLastFrequency) {
  Mx s(linear_spectrum());  // last frequency 2
  const double cap = 3.5, low_cap = 0.5;
  struct Case {
    double top;
    int hold;
    const double *cap;
    std::vector<double> magnitudes;  // of the grid rows
  };
  // Hold repeats the magnitude of the first grid row at or above the last frequency: 3 with step
  // 1, where row 2 lies at 2, but 3.5 with step 1.25, where row 2 lies at 2.5. The cap acts from
  // the row after the first one strictly above: with step 1 the extrapolated 4 stays and 5 becomes
  // 3.5.
  const Case cases[] = {
      // Grid 0 .. 4 step 1: row 2 lies on the last frequency.
      {4, 0, nullptr, {1, 2, 3, 4, 5}},
      {4, 1, nullptr, {1, 2, 3, 3, 3}},
      {4, 0, &cap, {1, 2, 3, 4, 3.5}},
      {4, 1, &cap, {1, 2, 3, 3, 3}},
      // The rows up to the first one above the last frequency are never capped.
      {4, 0, &low_cap, {1, 2, 3, 4, 0.5}},
      // Grid 0 .. 5 step 1.25: 2.5 is the first row above 2.
      {5, 1, nullptr, {1, 2.25, 3.5, 3.5, 3.5}},
      {5, 0, &low_cap, {1, 2.25, 3.5, 0.5, 0.5}},
  };
  for (const Case &c : cases) {
    Mx out(tlmx_resample_spectrum_ext(s.get(), 5, c.top, c.hold, c.cap));
    ASSERT_NE(out.get(), nullptr);
    std::vector<std::complex<double>> values = pairs(out.get(), 1);
    for (size_t r = 0; r < values.size(); ++r) {
      EXPECT_NEAR(std::abs(values[r]), c.magnitudes[r], 1e-12) << c.top << " row " << r;
      // Hold and cap may change the magnitude; the angle has to stay 0.5 in all rows.
      EXPECT_NEAR(std::arg(values[r]), 0.5, 1e-12) << c.top << " row " << r;
    }
  }
  EXPECT_EQ(tlmx_resample_spectrum_ext(nullptr, 5, 4, 1, &cap), nullptr);
}

TEST(TlmxPolar, ResampleSpectrumByRows) {
  Mx s(real_matrix(
      {{0, std::cos(3.0), std::sin(3.0)}, {2, 3 * std::cos(-3.0), 3 * std::sin(-3.0)}}));
  tlmx *polar = nullptr, *resampled = nullptr;
  // The grid spans the source's own frequencies 0 to 2. Its middle row has magnitude (1 + 3) / 2 =
  // 2 at the unwrapped angle pi, hence -2.
  Mx out(tlmx_resample_spectrum_rows(s.get(), 3, &polar, &resampled));
  Mx polar_held(polar), resampled_held(resampled);
  expect_near_rows(
      real_rows(out.get()),
      {{0, std::cos(3.0), std::sin(3.0)}, {1, -2, 0}, {2, 3 * std::cos(3.0), -3 * std::sin(3.0)}});
  EXPECT_EQ(tlmx_rows(resampled), 3);
  EXPECT_EQ(tlmx_rows(polar), 2);
}

TEST(TlmxPolar, ResampleRowsOfComplexMatrices) {
  Mx c(complex_matrix({{{1, 1}}, {{3, -3}}}));
  // Real and imaginary parts are interpolated separately, without going through polar form:
  // halfway between 1 + i and 3 - 3i lies 2 - i.
  Mx out(tlmx_resample_rows_c(c.get(), 3));
  EXPECT_EQ(complex_rows(out.get()), (CRows{{{1, 1}}, {{2, -1}}, {{3, -3}}}));
  Mx real(real_matrix({{0}, {4}}));
  Mx out_real(tlmx_resample_rows_c(real.get(), 5));
  EXPECT_EQ(real_rows(out_real.get()), (Rows{{0}, {1}, {2}, {3}, {4}}));
  EXPECT_EQ(tlmx_resample_rows_c(c.get(), 1), nullptr);
  EXPECT_EQ(tlmx_resample_rows_c(nullptr, 3), nullptr);
}

TEST(TlmxPolar, Bsearch) {
  Mx m(real_matrix({{0}, {1}, {2}, {3}}));
  Mx one(real_matrix({{5}}));
  struct Case {
    tlmx *m;
    double x;
    int32_t expected;
  };
  // The answer is the lower row of the interval around x, so 1.5 gives 1. An exact hit gives its
  // own row, even the last one, but 7 beyond the end gives 2, the start of the last interval, so
  // that row + 1 still exists. A single row or a null matrix gives 0.
  const Case cases[] = {{m.get(), 1.5, 1}, {m.get(), 3, 3}, {m.get(), 7, 2}, {m.get(), -1, 0},
                        {m.get(), 0, 0},   {m.get(), 1, 1}, {m.get(), 2, 2}, {one.get(), 9, 0},
                        {one.get(), 5, 0}, {nullptr, 1, 0}};
  for (const Case &c : cases) EXPECT_EQ(tlmx_bsearch(c.m, 0, c.x), c.expected) << c.x;
}

TEST(TlmxPolar, Rotate) {
  Mx m(real_matrix({{1}, {2}, {3}}));
  struct Case {
    int64_t shift;
    Rows expected;
  };
  // A positive shift moves rows down and wraps the last one to the top. Shifts count modulo the 3
  // rows: 4 acts as 1, -7 as -1, and INT64_MIN as 1. That last value cannot be negated in 64 bits,
  // so the reduction has to work without doing so.
  const Case cases[] = {{1, {{3}, {1}, {2}}}, {-1, {{2}, {3}, {1}}}, {4, {{3}, {1}, {2}}},
                        {0, {{1}, {2}, {3}}}, {-7, {{2}, {3}, {1}}}, {INT64_MIN, {{3}, {1}, {2}}}};
  for (const Case &c : cases) {
    Mx rotated(tlmx_rotate_rows(m.get(), c.shift));
    EXPECT_EQ(real_rows(rotated.get()), c.expected) << c.shift;
  }
  Mx wide(complex_matrix({{{1, 1}, {2, 2}, {3, 3}}}, kTlmxMap));
  Mx cols(tlmx_rotate_cols(wide.get(), 1));
  EXPECT_EQ(complex_rows(cols.get()), (CRows{{{3, 3}, {1, 1}, {2, 2}}}));
  EXPECT_EQ(tlmx_rotate(nullptr, 1, 1), nullptr);
}

}  // namespace
