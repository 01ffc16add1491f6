/*
 * Checks the one-dimensional transforms, their power spectra and the matrix forms against a slow
 * direct sum, round trips and small cases worked by hand. Expected values come from direct_dft;
 * raw results go through take_values, which copies the interleaved pairs and frees the array, and
 * then to expect_near_values. The inverse array transform divides by n itself while
 * dft_matrix_apply does not, so their round trips are compared differently. Plans, caches and
 * power outputs come back through pointer arguments and are released by the caller, and a refused
 * call shows up as a null return.
 */
#include "numerics/fft_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;
using Values = std::vector<std::complex<double>>;

const double kPi = std::acos(-1.0);

// out_k = sum_j in_j e^(sign 2 pi i j k / n), summed in long double.
Values direct_dft(const Values &in, int sign) {
  const size_t n = in.size();
  Values out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    // Reducing j k modulo n before forming the angle keeps it within one turn, where it loses
    // least precision: for n = 8 and j = k = 7, 49 % 8 = 1 gives an eighth of a turn instead of
    // six and an eighth. The sign meets 2.0L first, so -1 is already floating point before the
    // unsigned index joins the product.
    for (size_t j = 0; j < n; ++j)
      sum += std::complex<long double>(in[j]) *
             std::polar(1.0L, sign * 2.0L * std::acos(-1.0L) * ((j * k) % n) / n);
    out[k] = std::complex<double>(sum);
  }
  return out;
}

// The fixed seed makes a failure repeatable. Braced initialisation evaluates left to right, so the
// real part is drawn before the imaginary part with any compiler.
Values random_values(size_t n, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Values values(n);
  for (auto &v : values) v = {uniform(generator), uniform(generator)};
  return values;
}

std::vector<double> interleaved(const Values &values) {
  std::vector<double> flat;
  for (auto v : values) {
    flat.push_back(v.real());
    flat.push_back(v.imag());
  }
  return flat;
}

// Takes the array (freed with mem_free) as complex values.
Values take_values(double *array, int64_t n) {
  // A null array skips the loop and yields an empty vector, so a failed transform is reported by
  // the size check in expect_near_values instead of being dereferenced here.
  Values values;
  for (int64_t i = 0; array && i < n; ++i) values.emplace_back(array[2 * i], array[2 * i + 1]);
  mem_free(array);
  return values;
}

// ASSERT_EQ needs a function returning void and leaves just this helper, so the calling test goes
// on after a size mismatch, without out-of-range reads in the loop.
void expect_near_values(const Values &actual, const Values &expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_LT(std::abs(actual[i] - expected[i]), tolerance) << "value " << i;
}

TEST(FftArray, Pow2Min2) {
  const int64_t cases[][2] = {
      {-5, 2}, {0, 2},       {1, 2},       {2, 2},
      {3, 4},  {1024, 1024}, {1025, 2048}, {int64_t{1} << 40, int64_t{1} << 40}};
  // Results start at 2 even for zero or negative input, and an exact power is kept: 1024 stays
  // 1024 while 1025 becomes 2048.
  for (const auto &c : cases) EXPECT_EQ(pow2_min2(c[0]), c[1]) << c[0];
  // The next power above 2^62 is 2^63, which does not fit in int64_t, hence -1.
  EXPECT_EQ(pow2_min2((int64_t{1} << 62) + 1), -1);
}

TEST(FftArray, MatchesDirectTransformBothWays) {
  // The lengths mix 1, powers of two, primes and composites, so the result is checked well beyond
  // the convenient sizes.
  for (int64_t n : {1, 2, 3, 7, 8, 12, 17, 64}) {
    const Values input = random_values(size_t(n), uint64_t(n));
    const std::vector<double> flat = interleaved(input);
    // The two flags after the data are complex input and forward direction. The tolerance grows
    // with n because more rounded terms enter each value.
    const Values forward = take_values(fft_array_once(flat.data(), 1, 1, n, nullptr), n);
    expect_near_values(forward, direct_dft(input, -1), 1e-12 * double(n));

    // Forward then inverse gives the input back; real input comes back with zero imaginary parts.
    const std::vector<double> spectrum = interleaved(forward);
    // The result is compared with the input without rescaling, which holds because the inverse
    // applies the factor 1/n.
    expect_near_values(take_values(fft_array_once(spectrum.data(), 1, 0, n, nullptr), n), input,
                       1e-13 * double(n));
    std::vector<double> reals;
    for (auto v : input) reals.push_back(v.real());
    // Real input still yields all n complex values, not half of them, so the spectrum can be
    // passed back as complex data of the same length.
    const std::vector<double> real_spectrum =
        interleaved(take_values(fft_array_once(reals.data(), 0, 1, n, nullptr), n));
    Values back = take_values(fft_array_once(real_spectrum.data(), 1, 0, n, nullptr), n);
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_NEAR(back[i].real(), reals[i], 1e-13 * double(n));
      EXPECT_NEAR(back[i].imag(), 0.0, 1e-13 * double(n));
    }
  }
}

TEST(FftArray, PowerSpectrumOfSinusoid) {
  struct Case {
    int64_t n, bin;
  };
  // Each bin is a whole number of cycles below n / 2, so the power falls into a single bin. Both
  // parities of n are covered.
  for (const Case c : {Case{16, 3}, Case{15, 4}, Case{8, 1}}) {
    std::vector<double> samples;
    for (int64_t j = 0; j < c.n; ++j) samples.push_back(std::cos(2 * kPi * c.bin * j / c.n));
    double *power = nullptr;
    mem_free(fft_array_once(samples.data(), 0, 1, c.n, &power));
    ASSERT_NE(power, nullptr);
    double total = 0;
    // There are n / 2 + 1 bins: 9 for n = 16, where the last is Nyquist, and 8 for n = 15, which
    // has no Nyquist bin. They are scaled as fractions of the total, so they sum to 1.
    for (int64_t i = 0; i <= c.n / 2; ++i) {
      EXPECT_NEAR(power[i], i == c.bin ? 1.0 : 0.0, 1e-12) << c.n << " bin " << i;
      total += power[i];
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    mem_free(power);

    // The final argument 1 asks for decibels in place of fractions.
    mem_free(fft_array(samples.data(), 0, 1, c.n, &power, nullptr, 1));
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power[c.bin], 0.0);  // the peak is 0 dB
    // Under -200 dB means a power ratio below 10^-20, so what is left in this bin is rounding
    // residue.
    EXPECT_LT(power[0], -200.0);
    mem_free(power);
  }

  // The zero-frequency and, for even n, the Nyquist bins are not folded twice.
  const std::vector<double> ramp = {1, 2, 3, 4};
  double *power = nullptr;
  mem_free(fft_array_once(ramp.data(), 0, 1, 4, &power));
  // R = (10, -2 + 2i, -2, -2 - 2i): S = (200, 8 + 8, 4) / 220.
  EXPECT_NEAR(power[0], 200.0 / 220, 1e-15);
  EXPECT_NEAR(power[1], 16.0 / 220, 1e-15);
  EXPECT_NEAR(power[2], 4.0 / 220, 1e-15);
  mem_free(power);
}

TEST(FftArray, PlanIsMadeOnceAndChecked) {
  const std::vector<double> values = {1, 2, 3, 4, 5, 6};
  fft_plan *plan = nullptr;
  // A null plan is created by the call and handed back through the pointer; the next call with the
  // same length must reuse it, which the pointer comparison with kept shows.
  mem_free(fft_array(values.data(), 0, 1, 6, nullptr, &plan, 0));
  ASSERT_NE(plan, nullptr);
  fft_plan *kept = plan;
  const Values again = take_values(fft_array(values.data(), 0, 1, 6, nullptr, &plan, 0), 6);
  EXPECT_EQ(plan, kept);
  EXPECT_NEAR(again[0].real(), 21.0, 1e-12);

  // A plan of another length or kind is refused rather than run past the values.
  double *power = reinterpret_cast<double *>(&plan);
  // The plan was made for 6 values and 5 are requested. Here power starts as an arbitrary non-null
  // pointer that is not dereferenced, so the null found afterwards proves that a refusal clears
  // the output.
  EXPECT_EQ(fft_array(values.data(), 0, 1, 5, &power, &plan, 0), nullptr);
  EXPECT_EQ(power, nullptr);
  fft_plan_free(plan);
  // This plan has the right length but is of the real kind, which fft_array rejects even though
  // the data are real.
  plan = fft_plan_new_real(6);
  EXPECT_EQ(fft_array(values.data(), 0, 1, 6, nullptr, &plan, 0), nullptr);
  fft_plan_free(plan);

  EXPECT_EQ(fft_array_once(nullptr, 0, 1, 6, nullptr), nullptr);
  EXPECT_EQ(fft_array_once(values.data(), 0, 1, 0, nullptr), nullptr);
  // The array holds just six values, so this length has to be rejected before any data are read.
  EXPECT_EQ(fft_array_once(values.data(), 0, 1, kFftPlanMaxLength + 1, nullptr), nullptr);
}

TEST(MxCfft, ColumnsTransformedWithDirectionTag) {
  Mx m(real_matrix({{1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}}));
  Mx spectrum(mx_cfft(m.get(), nullptr, 0, nullptr));  // automatic: forward
  ASSERT_NE(spectrum.get(), nullptr);
  // The result carries its domain, which is what lets a later automatic call choose the opposite
  // direction. An automatic forward leaves two_sided at 0, whereas the explicit forward further
  // down sets it to 1.
  EXPECT_EQ(spectrum.get()->domain, 1);
  EXPECT_EQ(spectrum.get()->two_sided, 0);
  for (int32_t col = 0; col < 2; ++col) {
    Values column;
    for (int32_t row = 0; row < 5; ++row) column.push_back(tlmx_get(m.get(), row, col));
    const Values expected = direct_dft(column, -1);
    for (int32_t row = 0; row < 5; ++row)
      EXPECT_LT(std::abs(at(spectrum.get(), row, col) - expected[size_t(row)]), 1e-12);
  }
  // The automatic direction of a forward result is the inverse.
  Mx back(mx_cfft(spectrum.get(), nullptr, 0, nullptr));
  EXPECT_EQ(back.get()->domain, 0);
  korvex_test::expect_near_rows(korvex_test::real_rows(back.get()),
                                korvex_test::real_rows(m.get()));

  const int32_t forward = 1;
  tlmx *power = nullptr;
  Mx explicit_forward(mx_cfft(m.get(), &power, 0, &forward));
  Mx owned_power(power);
  EXPECT_EQ(explicit_forward.get()->two_sided, 1);
  ASSERT_NE(power, nullptr);
  // Five input rows give 5 / 2 + 1 = 3 power rows, with one column per input column.
  EXPECT_EQ(tlmx_rows(power), 3);
  EXPECT_EQ(tlmx_cols(power), 2);
  EXPECT_EQ(tlmx_is_complex(power), 0);
  // Column 1 is an impulse at row 1: a flat spectrum, folded into three equal values.
  EXPECT_NEAR(tlmx_get(power, 0, 1), 1.0 / 3, 1e-15);
  EXPECT_NEAR(tlmx_get(power, 2, 1), 1.0 / 3, 1e-15);

  // The output pointer starts at a live matrix so that the null after the refused call shows it
  // was overwritten.
  tlmx *stale = explicit_forward.get();
  EXPECT_EQ(mx_cfft(nullptr, &stale, 0, nullptr), nullptr);
  EXPECT_EQ(stale, nullptr);
}

TEST(MxCfft, InverseMirrorsOneSidedSpectra) {
  // Rows 1 and 3 are not conjugates: an explicit inverse mirrors to 8 rows.
  Mx one_sided(complex_matrix({{{4, 0}}, {{1, 1}}, {{0, 0}}, {{1, 1}}}));
  EXPECT_EQ(spec_needs_mirror(one_sided.get()), 1);
  const int32_t inverse = 0;
  struct Case {
    int mirror;
    int32_t rows;
  };
  // The same four rows give 8 when mirroring is forced or found necessary, and stay 4 when it is
  // forbidden.
  for (const Case c : {Case{kMirrorWhenNeeded, 8}, Case{kMirrorAlways, 8}, Case{kMirrorNever, 4}}) {
    Mx r(mx_cfft_ex(one_sided.get(), nullptr, 0, &inverse, c.mirror));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(tlmx_rows(r.get()), c.rows) << c.mirror;
  }
  // The mirrored inverse is real: the full spectrum is conjugate-symmetric.
  Mx time(mx_cfft(one_sided.get(), nullptr, 0, &inverse));
  for (int32_t row = 0; row < 8; ++row) EXPECT_NEAR(at(time.get(), row, 0).imag(), 0.0, 1e-15);
  // Row 0 of an inverse is the mean of the spectrum: the eight real parts sum to 8, so the value
  // is 1.
  EXPECT_NEAR(at(time.get(), 0, 0).real(), (4 + 1 + 1 + 0 + 1 + 1) / 8.0, 1e-15);

  // A full spectrum, or one marked two-sided, is not mirrored.
  Mx full(complex_matrix({{{4, 0}}, {{1, 1}}, {{0, 0}}, {{1, -1}}}));
  // Rows 1 and 3 are 1 + i and 1 - i, already conjugates, so the four rows count as a complete
  // spectrum. The next matrix lacks that symmetry, but its two_sided mark overrides the test on
  // the values.
  EXPECT_EQ(spec_needs_mirror(full.get()), 0);
  Mx marked(complex_matrix({{{4, 0}}, {{1, 1}}, {{0, 0}}, {{1, 1}}}));
  marked.get()->two_sided = 1;
  EXPECT_EQ(spec_needs_mirror(marked.get()), 0);
  EXPECT_EQ(spec_needs_mirror(nullptr), 0);

  // Rows 0 to 3 are kept, row 4 is a zero Nyquist bin, and rows 5 to 7 are the conjugates of rows
  // 3, 2 and 1. The -0.0 compares equal to 0.0, so the sign of zero is not tested.
  Mx mirrored(spec_mirror(one_sided.get()));
  EXPECT_EQ(
      complex_rows(mirrored.get()),
      (CRows{{{4, 0}}, {{1, 1}}, {{0, 0}}, {{1, 1}}, {{0, 0}}, {{1, -1}}, {{0, -0.0}}, {{1, -1}}}));
  EXPECT_EQ(spec_mirror(nullptr), nullptr);
}

TEST(MxCfft, RowsCutPaddedOrResampled) {
  Mx m(real_matrix({{1, 10}, {2, 20}, {3, 30}}));
  Mx fill(real_matrix({{7, 9}}));
  struct Case {
    int64_t n;
    tlmx *fill;
    Rows time;  // the column 0 that is transformed
  };
  const Case cases[] = {{0, nullptr, {{1}, {2}, {3}}},
                        {2, nullptr, {{1}, {2}}},
                        {5, nullptr, {{1}, {2}, {3}, {0}, {0}}},
                        {5, fill.get(), {{1}, {2}, {3}, {7}, {7}}}};
  // The zero-frequency bin is the sum of the column, enough to tell which rows were used: the sums
  // are 6, 3, 6 and, with the fill value 7 twice, 20.
  for (const Case &c : cases) {
    Mx r(mx_cfft_rows_auto(m.get(), c.n, c.fill, nullptr, 0));
    ASSERT_NE(r.get(), nullptr) << c.n;
    ASSERT_EQ(size_t(tlmx_rows(r.get())), c.time.size());
    double sum = 0;
    for (const auto &row : c.time) sum += row[0];
    EXPECT_NEAR(at(r.get(), 0, 0).real(), sum, 1e-12) << c.n;
  }
  // The fill row is read per column, so column 1 is padded with 9, not 7, and sums to 69.
  Mx fill_column_1(mx_cfft_rows_auto(m.get(), 4, fill.get(), nullptr, 0));
  EXPECT_NEAR(at(fill_column_1.get(), 0, 1).real(), 10 + 20 + 30 + 9, 1e-12);

  // mx_cfft_n and mx_icfft_n undo each other on a cut length.
  Mx spectrum(mx_cfft_n(m.get(), 2));
  Mx back(mx_icfft_n(spectrum.get(), 0));
  korvex_test::expect_near_rows(korvex_test::real_rows(back.get()), Rows{{1, 10}, {2, 20}});
  EXPECT_EQ(mx_cfft_n(m.get(), kFftPlanMaxLength + 1), nullptr);

  // Three rows resampled linearly to four: 1, 1 + 2/3, 1 + 4/3, 3.
  Mx pow2(mx_cfft_pow2(m.get(), nullptr, 0, nullptr));
  ASSERT_EQ(tlmx_rows(pow2.get()), 4);
  // Sample i is read at position 2 i / 3 of the original rows, which keeps both end rows; the four
  // values sum to 8. A single row has no interval to interpolate over and is refused below.
  EXPECT_NEAR(at(pow2.get(), 0, 0).real(), 1 + 5.0 / 3 + 7.0 / 3 + 3, 1e-12);
  Mx one_row(real_matrix({{1}}));
  EXPECT_EQ(mx_cfft_pow2(one_row.get(), nullptr, 0, nullptr), nullptr);
}

TEST(DftMatrix, ProductMatchesTransformAndReusesCache) {
  Mx m(complex_matrix({{{1, 0}, {0, 1}},
                       {{2, -1}, {0, 0}},
                       {{0, 3}, {1, 0}},
                       {{-1, 0}, {0, 0}},
                       {{0, 0}, {2, 2}}}));
  const int32_t forward = 1;
  Mx expected(mx_cfft(m.get(), nullptr, 0, &forward));
  tlmx *cache = nullptr;
  Mx product(dft_matrix_apply(m.get(), -1, &cache));
  ASSERT_NE(cache, nullptr);
  tlmx *first_cache = cache;
  // The opposite sign works with the same cache, so what is cached does not depend on direction.
  Mx again(dft_matrix_apply(m.get(), +1, &cache));
  EXPECT_EQ(cache, first_cache);
  for (int32_t col = 0; col < 2; ++col) {
    Values column;
    for (int32_t row = 0; row < 5; ++row) column.push_back(at(m.get(), row, col));
    const Values inverse = direct_dft(column, +1);
    for (int32_t row = 0; row < 5; ++row) {
      EXPECT_LT(std::abs(at(product.get(), row, col) - at(expected.get(), row, col)), 1e-12);
      EXPECT_LT(std::abs(at(again.get(), row, col) - inverse[size_t(row)]), 1e-12);
    }
  }
  // Neither direction is scaled, so applying both multiplies the data by n = 5; the comparison
  // divides that out.
  Mx back(dft_matrix_apply(product.get(), +1, &cache));
  for (int32_t row = 0; row < 5; ++row)
    EXPECT_LT(std::abs(at(back.get(), row, 0) / 5.0 - at(m.get(), row, 0)), 1e-12);

  // A cache of another size is replaced.
  Mx small(real_matrix({{1}, {1}}));
  Mx two(dft_matrix_apply(small.get(), -1, &cache));
  EXPECT_EQ(tlmx_rows(cache), 2);
  EXPECT_NEAR(at(two.get(), 0, 0).real(), 2.0, 1e-15);
  EXPECT_NEAR(std::abs(at(two.get(), 1, 0)), 0.0, 1e-15);
  // The cache outlives the calls that fill it and has to be released here by its holder.
  obj_release(cache);

  Mx no_cache(dft_matrix_apply(small.get(), -1, nullptr));
  EXPECT_NEAR(at(no_cache.get(), 0, 0).real(), 2.0, 1e-15);
  EXPECT_EQ(dft_matrix_apply(nullptr, -1, nullptr), nullptr);
  // 8193 x 8193 would exceed the grid bound: refused before anything is allocated.
  Mx tall(tlmx_alloc(8193, 1, nullptr, kTlmxMap, 0));
  EXPECT_EQ(dft_matrix_apply(tall.get(), -1, nullptr), nullptr);
}

}  // namespace
