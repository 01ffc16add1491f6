#include "numerics/freq_resp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::column_rows;
using korvex_test::Rows;
using C = std::complex<double>;

const double kPi = std::acos(-1.0);

// Table of axis value i step in column 0 followed by the rows.
Rows with_axis(const Rows &data, double step) {
  Rows table;
  for (size_t i = 0; i < data.size(); ++i) {
    table.push_back({double(i) * step});
    table.back().insert(table.back().end(), data[i].begin(), data[i].end());
  }
  return table;
}

// One-sided spectrum (n rows of re, im) of the real samples x (2n of them): X_k for k < n.
Rows one_sided(const std::vector<double> &x) {
  const size_t n = x.size() / 2;
  Rows spectrum;
  for (size_t k = 0; k < n; ++k) {
    C sum = 0;
    for (size_t j = 0; j < x.size(); ++j)
      sum += x[j] * std::polar(1.0, -2 * kPi * j * k / x.size());
    spectrum.push_back({sum.real(), sum.imag()});
  }
  return spectrum;
}

// A causal response of 2n samples: zero from sample n on and with a Nyquist value of 0, so its
// one-sided spectrum holds it whole.
std::vector<double> causal_response(size_t n) {
  std::vector<double> x(2 * n, 0.0);
  for (size_t j = 0; j < n; ++j) x[j] = std::exp(-0.4 * double(j)) * std::cos(0.9 * double(j));
  double alternating = 0;
  for (size_t j = 0; j + 1 < n; ++j) alternating += (j % 2 ? -1.0 : 1.0) * x[j];
  x[n - 1] = (n - 1) % 2 ? alternating : -alternating;  // cancels the Nyquist sum
  return x;
}

TEST(SpecPack, PackThenUnpackKeepsAllButTheZeroFrequencyImaginaryPart) {
  for (int32_t n : {1, 2, 3, 5, 8}) {
    CRows values;
    for (int32_t j = 0; j < n; ++j) values.push_back({C(j + 1.0, 0.5 - j), C(-j, 2.0 * j + 1)});
    Mx spectrum(complex_matrix(values));
    Mx packed(spec_pack_c(spectrum.get()));
    ASSERT_EQ(tlmx_rows(packed.get()), 2 * n);
    EXPECT_EQ(tlmx_get(packed.get(), 2 * n - 1, 0), 0.0);  // the Nyquist value
    Mx pairs(spec_unpack(packed.get()));
    if (n == 1) {
      EXPECT_EQ(pairs.get(), nullptr);  // 2 packed rows
      continue;
    }
    Rows expected;
    for (int32_t j = 0; j < n; ++j)
      expected.push_back({values[j][0].real(), j ? values[j][0].imag() : 0.0, values[j][1].real(),
                          j ? values[j][1].imag() : 0.0});
    expect_near_rows(real_rows(pairs.get()), expected, 0.0);
    // Real pairs pack the same way.
    Mx from_pairs(spec_pack(pairs.get()));
    expect_near_rows(real_rows(from_pairs.get()), real_rows(packed.get()), 0.0);
  }
  Mx odd(real_matrix(column_rows({1, 2, 3, 4, 5})));
  expect_near_rows(real_rows(Mx(spec_unpack(odd.get())).get()), {{1, 0}, {2, 3}, {4, 5}}, 0.0);
  EXPECT_EQ(spec_pack_c(odd.get()), nullptr);  // real
  EXPECT_EQ(spec_pack(nullptr), nullptr);
}

TEST(MxFft, ForwardPackedAndTrueInverse) {
  Mx impulse(real_matrix(column_rows({1, 0, 0, 0, 0, 0, 0, 0})));
  Mx flat(mx_fft(impulse.get(), 1));
  expect_near_rows(real_rows(flat.get()), column_rows({1, 1, 0, 1, 0, 1, 0, 1}), 1e-15);
  // A packed spectrum goes back with the packed flag; a spectrum in pairs is packed first.
  const std::vector<double> x = {0.5, -1, 2, 0.25, 3, -2, 1};
  Mx samples(real_matrix(column_rows(x)));
  Mx packed(mx_fft(samples.get(), 1));
  Mx back(mx_fft_real_cols(packed.get(), -1, 1));
  expect_near_rows(real_rows(back.get()), column_rows(x), 1e-14);
  const std::vector<double> causal = causal_response(6);
  Mx spectrum(real_matrix(one_sided(causal)));
  Mx time(mx_fft(spectrum.get(), -1));
  expect_near_rows(real_rows(time.get()), column_rows(causal), 1e-13);
  EXPECT_EQ(mx_fft(nullptr, 1), nullptr);
}

TEST(WaveFft, TableStepsBothWays) {
  // Frequency table of n rows: 2n time rows at 1 / (2 (f_last - f_first)).
  const std::vector<double> causal = causal_response(5);
  const Rows spectrum = one_sided(causal);
  Mx freq(real_matrix(with_axis(spectrum, 2.0)));  // 0 .. 8
  Mx time(wave_fft(freq.get(), -1));
  ASSERT_EQ(tlmx_rows(time.get()), 10);
  ASSERT_EQ(tlmx_cols(time.get()), 2);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(tlmx_get(time.get(), i, 0), i / 16.0);
    EXPECT_NEAR(tlmx_get(time.get(), i, 1), causal[size_t(i)], 1e-13);
  }
  // Back again: N / 2 rows at 1 / (N dt), the values returned.
  Mx again(wave_fft(time.get(), 1));
  ASSERT_EQ(tlmx_rows(again.get()), 5);
  Rows expected = with_axis(spectrum, 1.0 / (10 / 16.0));
  expected[0][2] = 0;
  expect_near_rows(real_rows(again.get()), expected, 1e-12);
  // An odd time table keeps N / 2 rows at the bin spacing 1 / (N dt).
  Mx odd(real_matrix(with_axis(column_rows({1, 0, 0, 0, 0}), 0.1)));
  Mx odd_spectrum(wave_fft(odd.get(), 1));
  ASSERT_EQ(tlmx_rows(odd_spectrum.get()), 2);
  EXPECT_DOUBLE_EQ(tlmx_get(odd_spectrum.get(), 1, 0), 1 / 0.5);
}

TEST(WaveFft, RefusesWhatHasNoTransform) {
  Mx table(real_matrix({{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}));
  Mx flat_axis(real_matrix({{1, 1, 0}, {1, 2, 0}}));  // span and first step 0: a NaN axis
  Mx narrow(real_matrix(column_rows({0, 1, 2})));
  Mx complex_table(complex_matrix({{C(0), C(1, 1)}, {C(1), C(2)}}));
  EXPECT_EQ(wave_fft(nullptr, 1), nullptr);
  EXPECT_EQ(wave_fft(narrow.get(), 1), nullptr);
  EXPECT_EQ(wave_fft(complex_table.get(), 1), nullptr);
  EXPECT_EQ(wave_fft(table.get(), 0), nullptr);
  EXPECT_EQ(wave_fft(flat_axis.get(), -1), nullptr);
  EXPECT_EQ(wave_fft(flat_axis.get(), 1), nullptr);
  EXPECT_EQ(wave_fft_pad(table.get(), 1, int64_t{1} << 40), nullptr);
}

TEST(WaveFft, PaddedAndRealPart) {
  struct Case {
    int32_t direction;
    int64_t count;
    int32_t rows;  // of the result
    double step;   // of its axis
  };
  // 5 rows at step 0.5 (time) or spanning 2 (frequency).
  Mx table(real_matrix({{0, 1, 0}, {0.5, 2, 1}, {1, 0, 0}, {1.5, 1, 0}, {2, 0.5, 0}}));
  const Case cases[] = {
      {1, 0, 2, 1 / (5 * 0.5)}, {1, 3, 4, 1 / (8 * 0.5)},  {-1, 0, 10, 1 / 4.0},
      {-1, 3, 16, 1 / 4.0},     {1, -2, 2, 1 / (5 * 0.5)},
  };
  for (const Case &c : cases) {
    Mx result(wave_fft_pad(table.get(), c.direction, c.count));
    ASSERT_EQ(tlmx_rows(result.get()), c.rows) << c.direction << " " << c.count;
    EXPECT_DOUBLE_EQ(tlmx_get(result.get(), 1, 0), c.step);
  }
  EXPECT_EQ(tlmx_rows(Mx(wave_fft_pow2(table.get(), 1)).get()), 4);
  // The real part alone: (1, 0.5) packs to (1, 0.5, 0, 0), whose samples (0.5, 0.25, 0, 0.25) are
  // doubled after time zero.
  Mx freq(real_matrix({{0, 1, 5}, {1, 0.5, 7}}));
  Mx real_time(wave_fft_real_part(freq.get(), -1));
  expect_near_rows(real_rows(real_time.get()), {{0, 0.5}, {0.5, 0.5}, {1, 0}, {1.5, 0.5}}, 1e-15);
}

TEST(SpecBand, ResampledAndRefined) {
  const Rows spectrum = one_sided(causal_response(8));
  Mx s(real_matrix(spectrum));
  // A factor of 1 changes nothing.
  Rows same = spectrum;
  same[0][1] = 0;
  expect_near_rows(real_rows(Mx(spec_band_resample(s.get(), 1.0)).get()), same, 1e-12);
  expect_near_rows(real_rows(Mx(spec_refine(s.get(), 1.0)).get()), same, 1e-12);
  // Refining by 2 puts a new bin between the old ones: the old bins stay.
  Mx fine(spec_refine(s.get(), 2.0));
  ASSERT_EQ(tlmx_rows(fine.get()), 16);
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_NEAR(tlmx_get(fine.get(), 2 * k, 0), same[size_t(k)][0], 1e-12) << k;
    EXPECT_NEAR(tlmx_get(fine.get(), 2 * k, 1), same[size_t(k)][1], 1e-12) << k;
  }
  EXPECT_EQ(tlmx_rows(Mx(spec_band_resample(s.get(), 2.0)).get()), 16);
  EXPECT_EQ(tlmx_rows(Mx(spec_refine(s.get(), 0.5)).get()), 4);
  // Factors that give no grid, or one without bound, give NULL.
  for (double k : {0.0, -1.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(spec_band_resample(s.get(), k), nullptr) << k;
    EXPECT_EQ(spec_refine(s.get(), k), nullptr) << k;
  }
  // Tables get the new axis: band factor 2 over 16 rows, refinement 2 over the same span.
  Mx table(real_matrix(with_axis(spectrum, 1.0)));  // 0 .. 7
  Mx wide(wave_resample(table.get(), 2.0));
  EXPECT_DOUBLE_EQ(tlmx_get(wide.get(), 15, 0), 14.0);
  Mx dense(wave_spec_refine(table.get(), 2.0));
  EXPECT_DOUBLE_EQ(tlmx_get(dense.get(), 15, 0), 7.0);
  expect_near_rows(real_rows(Mx(wave_spec_resample2(table.get(), 1, 1)).get()),
                   real_rows(table.get()), 0.0);
  Mx both(wave_spec_resample2(table.get(), 2, 2));
  EXPECT_EQ(tlmx_rows(both.get()), 32);
  EXPECT_EQ(wave_spec_resample2(table.get(), 0, 1), nullptr);
  EXPECT_EQ(wave_spec_resample2(table.get(), 1, -1), nullptr);
}

TEST(WaveUniform, AxisStepsAndGrid) {
  struct Case {
    std::vector<double> axis;
    int nonuniform;
    double step;  // the reference step handed out
  };
  const Case cases[] = {
      {{0, 1, 2, 4, 6}, 1, 2},  // the step of the last change
      {{0, 1, 2, 3}, 0, 1},     // all equal: the middle step
      {{3, 2, 1}, 0, -1},       // descending
      {{0, 1, 2, 2}, 1, 0},     // a repeated abscissa last
  };
  for (const Case &c : cases) {
    Rows rows;
    for (double x : c.axis) rows.push_back({x, x, 0});
    Mx t(real_matrix(rows));
    double step = 99;
    EXPECT_EQ(wave_axis_nonuniform(t.get(), &step), c.nonuniform);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(wave_axis_nonuniform(t.get(), nullptr), c.nonuniform);
  }
  double untouched = 99;
  Mx one_row(real_matrix({{0, 1, 0}}));
  EXPECT_EQ(wave_axis_nonuniform(one_row.get(), &untouched), 0);
  EXPECT_EQ(untouched, 99);
  // (0, 1, 2, 4, 6): reference 2, count 3, step 3; magnitudes interpolate, phases stay 0.
  Mx t(real_matrix({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {4, 4, 0}, {6, 6, 0}}));
  expect_near_rows(real_rows(Mx(wave_uniform(t.get())).get()), {{0, 0, 0}, {3, 3, 0}, {6, 6, 0}},
                   1e-15);
  Mx uniform(real_matrix({{0, 1, 2}, {1, 3, 4}}));
  expect_near_rows(real_rows(Mx(wave_uniform(uniform.get())).get()), real_rows(uniform.get()), 0);
  // A repeated abscissa (a step of 0) sets no reference: the others do, trunc(2 / 1) = 2 rows.
  Mx repeated(real_matrix({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 1, 0}}));
  expect_near_rows(real_rows(Mx(wave_uniform(repeated.get())).get()), {{0, 1, 0}, {1, 1, 0}},
                   1e-15);
  EXPECT_EQ(wave_uniform_rows(repeated.get()), 2);
  // 0 .. 10 at a reference step of 1: 10 points 10/9 apart.
  Rows ten;
  for (double x : {0.0, 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0})
    ten.push_back({x, 1, 0});
  Mx ragged(real_matrix(ten));
  Mx spread(wave_uniform(ragged.get()));
  ASSERT_EQ(tlmx_rows(spread.get()), 10);
  EXPECT_NEAR(tlmx_get(spread.get(), 1, 0), 10.0 / 9.0, 1e-15);
  EXPECT_EQ(wave_uniform_rows(ragged.get()), 10);
  // No positive step to walk: the table as it stands.
  const Rows falling{{6, 1, 0}, {4, 2, 0}, {3, 3, 0}, {0, 4, 0}};
  Mx descending(real_matrix(falling));
  EXPECT_EQ(real_rows(Mx(wave_uniform(descending.get())).get()), falling);
  const Rows same{{2, 1, 0}, {2, 2, 0}, {2, 3, 0}, {2, 5, 0}};
  Mx one_abscissa(real_matrix(same));
  EXPECT_EQ(real_rows(Mx(wave_uniform(one_abscissa.get())).get()), same);
  EXPECT_EQ(wave_uniform_rows(one_abscissa.get()), 4);
  EXPECT_EQ(wave_uniform_rows(nullptr), -1);
  Mx complex_table(complex_matrix({{C(0), C(1, 2)}, {C(2), C(3, 4)}}));
  expect_near_rows(real_rows(Mx(mx_complex_to_pairs(complex_table.get())).get()),
                   {{0, 1, 2}, {2, 3, 4}}, 0);
}

TEST(SpecCausal, CausalSpectrumIsReturned) {
  const Rows spectrum = one_sided(causal_response(8));
  Mx s(real_matrix(spectrum));
  Mx table(real_matrix(with_axis(spectrum, 0.5)));
  Rows expected = spectrum;
  expected[0][1] = 0;
  const double tol = 1e-12;
  expect_near_rows(real_rows(Mx(spec_causal_from_real(s.get())).get()), expected, tol);
  expect_near_rows(real_rows(Mx(spec_causal_from_part(s.get(), 1)).get()), expected, tol);
  const Rows expected_table = with_axis(expected, 0.5);
  expect_near_rows(real_rows(Mx(wave_causal_from_real(table.get())).get()), expected_table, tol);
  expect_near_rows(real_rows(Mx(wave_causal_from_imag(table.get())).get()), expected_table, tol);
  expect_near_rows(real_rows(Mx(wave_causal_iter(table.get(), 1, 4, 0)).get()), expected_table,
                   tol);
  // A complex spectrum gives the same pairs.
  CRows values;
  for (const auto &row : spectrum) values.push_back({C(row[0], row[1])});
  Mx cs(complex_matrix(values));
  expect_near_rows(real_rows(Mx(spec_causal_from_real(cs.get())).get()), expected, tol);
  // Hilbert: either part rebuilt from the other.
  expect_near_rows(real_rows(Mx(spectrum_hilbert(s.get(), 0, nullptr, 0)).get()), expected, tol);
  expect_near_rows(real_rows(Mx(spectrum_hilbert(s.get(), 1, nullptr, 0)).get()), expected, tol);
  expect_near_rows(real_rows(Mx(wave_hilbert(table.get(), 0, nullptr, 0)).get()), expected_table,
                   tol);
  EXPECT_EQ(spec_causal_from_real(Mx(real_matrix(column_rows({1, 2, 3}))).get()), nullptr);
}

TEST(SpecCausal, NegativeTimesFoldOntoPositiveOnes) {
  // Deltas at samples -1 and -2 (7 and 6 of 8; their Nyquist values cancel) rebuild from the real
  // part as deltas at +1 and +2: the spectrum becomes its conjugate.
  Rows spectrum, expected;
  for (int k = 0; k < 4; ++k) {
    const C value = std::polar(1.0, 2 * kPi * k / 8) + std::polar(1.0, 4 * kPi * k / 8);
    spectrum.push_back({value.real(), value.imag()});
    expected.push_back({value.real(), -value.imag()});
  }
  Mx s(real_matrix(spectrum));
  expect_near_rows(real_rows(Mx(spec_causal_from_real(s.get())).get()), expected, 1e-15);
  Mx time(spec_real_time(s.get()));
  expect_near_rows(real_rows(time.get()), column_rows({0, 0.5, 0.5, 0, 0, 0, 0.5, 0.5}), 1e-15);
}

TEST(SpecCausal, IterationStopsWhenNothingChanges) {
  const Rows spectrum = one_sided(causal_response(8));
  Mx s(real_matrix(spectrum));
  int changed = -1;
  Mx step(spec_causal_step(s.get(), 0, &changed));
  EXPECT_EQ(changed, 1);  // even and odd parts are opposite at negative times
  Mx loose(spec_causal_step(s.get(), 3.0, &changed));
  EXPECT_EQ(changed, 0);
  // One pass already gives the causal spectrum; more passes keep it.
  expect_near_rows(real_rows(Mx(spec_causal_iter(s.get(), 5, 0.001)).get()), real_rows(step.get()),
                   1e-12);
  expect_near_rows(real_rows(Mx(spec_causal_iter(s.get(), 0, 3.0)).get()), real_rows(loose.get()),
                   0.0);
  EXPECT_EQ(spec_causal_step(nullptr, 0, &changed), nullptr);
}

TEST(SpecCausal, HilbertWindowTapersTheSource) {
  // The rectangular window over the whole length changes nothing; a window longer than the
  // response is refused; a Hanning window of 2 points keeps only time zero.
  const Rows spectrum = one_sided(causal_response(4));
  Mx s(real_matrix(spectrum));
  Mx plain(spectrum_hilbert(s.get(), 0, nullptr, 0));
  expect_near_rows(real_rows(Mx(spectrum_hilbert(s.get(), 0, "rect", 0)).get()),
                   real_rows(plain.get()), 1e-14);
  EXPECT_EQ(spectrum_hilbert(s.get(), 0, "hanning", 8), nullptr);
  Mx narrow(spectrum_hilbert(s.get(), 0, "hanning", 2));
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(tlmx_get(narrow.get(), k, 1), 0.0, 1e-15);  // an even source has no odd part
    EXPECT_EQ(tlmx_get(narrow.get(), k, 0), spectrum[size_t(k)][0]);
  }
}

}  // namespace
