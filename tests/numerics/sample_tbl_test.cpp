/*
 * Checks operations on sampled tables whose first column is the axis and whose other columns are
 * data: resampling, transforms in both directions, convolution, pulse response and running
 * integral, along with row operations on matrices without an axis. Inputs are built from row
 * lists, often with table_of, and results are read back as rows and compared with hand values or
 * with direct_conv, a plain summation that uses no transform. Grid steps come from the axis
 * itself, so several tests feed axes with repeated values and expect a refusal, shown as a null
 * result or 0.
 */
#include "numerics/sample_tbl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "numerics/fft_array.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::column_rows;
using korvex_test::Rows;
using C = std::complex<double>;

const double kPi = std::acos(-1.0);

// Table of axis x0 + i step, then the data rows.
Rows table_of(const Rows &data, double step, double x0 = 0.0) {
  Rows table;
  for (size_t i = 0; i < data.size(); ++i) {
    // Multiplying the step by the row number, instead of adding it up, keeps rounding errors from
    // piling up along the axis.
    table.push_back({x0 + double(i) * step});
    table.back().insert(table.back().end(), data[i].begin(), data[i].end());
  }
  return table;
}

Rows random_rows(size_t rows, size_t cols, uint64_t seed) {
  // The distribution may give other numbers with another standard library. That does no harm,
  // because expected values are computed from the same rows.
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Rows values(rows, std::vector<double>(cols));
  for (auto &row : values)
    for (double &v : row) v = uniform(generator);
  return values;
}

// The first `rows` rows of the full linear convolution of matching columns.
Rows direct_conv(const Rows &x, const Rows &y, size_t rows) {
  // Lengths 7 and 4 give 7 + 4 - 1 = 10 rows. Both inputs need at least one row, and y needs as
  // many columns as x.
  Rows full(x.size() + y.size() - 1, std::vector<double>(x[0].size(), 0.0));
  for (size_t c = 0; c < x[0].size(); ++c)
    for (size_t i = 0; i < x.size(); ++i)
      for (size_t k = 0; k < y.size(); ++k) full[i + k][c] += x[i][c] * y[k][c];
  // rows must not exceed the full length, since resize would then append rows without columns.
  full.resize(rows);
  return full;
}

// Drops the axis column, so that a test can compare the data alone. Each row must have at least
// one column.
Rows data_of(tlmx *table) {
  Rows rows = real_rows(table);
  for (auto &row : rows) row.erase(row.begin());
  return rows;
}

TEST(WaveResample, UniformGridAndAreaScaling) {
  Mx t(real_matrix({{0, 0}, {1, 2}, {2, 4}}));
  // Five points over a span of 2 have step 0.5. The temporary Mx lives until the end of the full
  // expression, so its rows are read before it is destroyed.
  expect_near_rows(real_rows(Mx(wave_resample_n(t.get(), 5)).get()),
                   {{0, 0}, {0.5, 1}, {1, 2}, {1.5, 3}, {2, 4}}, 1e-15);
  // With the last argument 1 the values are multiplied by the new step over the first old step,
  // 0.5 / 1 here, so the interpolated 1 at position 0.5 becomes 0.5.
  expect_near_rows(real_rows(Mx(wave_resample_uniform(t.get(), 5, 1)).get()),
                   {{0, 0}, {0.5, 0.5}, {1, 1}, {1.5, 1.5}, {2, 2}}, 1e-15);
  // A request for 5 rows goes up to 8, and the table's own 3 rows go up to 4.
  EXPECT_EQ(tlmx_rows(Mx(wave_resample_pow2(t.get(), 5)).get()), 8);
  EXPECT_EQ(tlmx_rows(Mx(wave_resample_pow2_self(t.get())).get()), 4);
  EXPECT_EQ(wave_resample_n(t.get(), 1), nullptr);
  EXPECT_EQ(wave_resample_n(t.get(), int64_t{1} << 40), nullptr);
  Mx repeated(real_matrix({{0, 1}, {0, 2}, {1, 3}}));  // first step 0: no area factor
  EXPECT_EQ(wave_resample_uniform(repeated.get(), 4, 1), nullptr);
  EXPECT_EQ(wave_resample_n(nullptr, 4), nullptr);
}

TEST(WaveFftResampled, LengthsAndSteps) {
  struct Case {
    int32_t rows;
    int forward;
    int64_t n;
    int pow2;
    int32_t result_rows;
  };
  // The forward transform returns half as many one-sided rows as it has samples: 1000 samples give
  // 500 rows, and 1000 raised to 1024 gives 512.
  const Case cases[] = {
      {10, 1, 3, 0, 128},      // n <= 3 means 256
      {1000, 1, 256, 0, 500},  // longer tables keep their length
      {1000, 1, 600, 1, 512},  // 1024 after the power of two
      {1024, 1, 1024, 0, 512},
  };
  for (const Case &c : cases) {
    Rows data;
    for (int32_t j = 0; j < c.rows; ++j) data.push_back({std::cos(2 * kPi * 5 * j / c.rows)});
    Mx t(real_matrix(table_of(data, 0.01)));
    Mx spectrum(wave_fft_resampled(t.get(), c.forward, c.n, c.pow2));
    ASSERT_EQ(tlmx_rows(spectrum.get()), c.result_rows) << c.rows << " " << c.n;
    EXPECT_EQ(tlmx_is_complex(spectrum.get()), 1);
  }
  // 1024 rows at dt: frequency step 1 / (1024 dt), the cosine in bin 5.
  Rows data;
  for (int32_t j = 0; j < 1024; ++j) data.push_back({std::cos(2 * kPi * 5 * j / 1024.0)});
  Mx t(real_matrix(table_of(data, 0.01)));
  Mx spectrum(wave_fft_n(t.get(), 1, 1024));
  EXPECT_NEAR(tlmx_get(spectrum.get(), 1, 0), 1 / (1024 * 0.01), 1e-12);
  // Five whole periods fit into the 1024 samples, so the cosine puts 1024 / 2 = 512 into bin 5 and
  // nothing into its neighbour.
  EXPECT_NEAR(std::abs(korvex_test::at(spectrum.get(), 5, 1)), 512.0, 1e-9);
  EXPECT_NEAR(std::abs(korvex_test::at(spectrum.get(), 4, 1)), 0.0, 1e-9);
  // Inverse: a one-sided spectrum of n rows mirrored to 2n samples at 1 / (2 span).
  Mx one_sided(complex_matrix({{C(0), C(1)}, {C(1), C(0, 1)}, {C(2), C(0.5)}, {C(3), C(0, 1)}}));
  // The axis runs from 0 to 3, so its span is 3 and the time step is 1 / (2 * 3). The 4 rows
  // become 8 samples.
  Mx time(wave_fft_n(one_sided.get(), 0, 4));
  ASSERT_EQ(tlmx_rows(time.get()), 8);
  EXPECT_DOUBLE_EQ(tlmx_get(time.get(), 1, 0), 1 / 6.0);
  Mx flat(real_matrix({{1, 1}, {1, 2}, {1, 3}, {1, 4}}));  // every step 0
  EXPECT_EQ(wave_fft_n(flat.get(), 1, 4), nullptr);
  EXPECT_EQ(wave_fft_n(flat.get(), 0, 4), nullptr);
  // A single column is an axis without data, so there is nothing to transform.
  EXPECT_EQ(wave_fft_n(Mx(real_matrix(column_rows({0, 1, 2, 3}))).get(), 1, 4), nullptr);
}

TEST(WaveSpecToTime, SpectraBackToSamplesWithResampling) {
  // A table of 100 rows goes to 128 points (resampled), to 64 one-sided bins and back: the
  // resampled samples return without their Nyquist component, which the one-sided bins lack.
  Rows data;
  for (int j = 0; j < 100; ++j) data.push_back({std::exp(-0.05 * j) * std::sin(0.3 * j)});
  Mx t(real_matrix(table_of(data, 0.01)));
  Mx spectrum(wave_fft_resampled(t.get(), 1, 128, 0));
  ASSERT_EQ(tlmx_rows(spectrum.get()), 64);
  const Rows resampled = data_of(Mx(wave_resample_n(t.get(), 128)).get());
  // The Nyquist bin is the sum of the samples with alternating signs. Its share in sample j is
  // that sum over 128 with the sign of j, which is taken off below.
  double nyquist = 0;
  for (size_t j = 0; j < 128; ++j) nyquist += (j % 2 ? -1.0 : 1.0) * resampled[j][0];
  std::vector<double> expected(128);
  for (size_t j = 0; j < 128; ++j)
    expected[j] = resampled[j][0] - nyquist / 128 * (j % 2 ? -1.0 : 1.0);

  // Row 63 is the last of the 64 bins, so the span is 63 frequency steps. The time step follows
  // from this span, not from the spacing of the original table.
  const double span = tlmx_get(spectrum.get(), 63, 0);
  Mx positive(wave_spec_to_time1(spectrum.get()));
  ASSERT_EQ(tlmx_rows(positive.get()), 64);
  EXPECT_EQ(tlmx_is_complex(positive.get()), 0);
  EXPECT_DOUBLE_EQ(tlmx_get(positive.get(), 1, 0), 1 / (2 * span));
  Mx all(wave_spec_to_time(spectrum.get(), 1));  // time zero rotated to the middle
  ASSERT_EQ(tlmx_rows(all.get()), 128);
  for (int32_t j = 0; j < 128; ++j) {
    if (j < 64) {
      EXPECT_NEAR(tlmx_get(positive.get(), j, 1), expected[size_t(j)], 1e-12) << j;
    }
    // Row 0 holds sample 64 and row 64 holds sample 0, which is time zero.
    EXPECT_NEAR(tlmx_get(all.get(), j, 1), expected[size_t((j + 64) % 128)], 1e-12) << j;
  }
  // Real pairs are read as complex columns.
  Mx pairs(real_matrix({{1, 0}, {0.5, 0.5}, {0, 1}}));
  Mx complex_columns(complex_matrix({{C(1, 0)}, {C(0.5, 0.5)}, {C(0, 1)}}));
  // There is no axis column here: each row is one complex value, so 3 rows mirror to 6 samples.
  // Both inputs hold the same numbers, which is why exact equality can be asked for.
  Mx from_pairs(spec_ifft(pairs.get()));
  EXPECT_EQ(tlmx_rows(from_pairs.get()), 6);
  EXPECT_EQ(complex_rows(from_pairs.get()),
            complex_rows(Mx(spec_ifft(complex_columns.get())).get()));
  Mx degenerate(complex_matrix({{C(2), C(1, 1)}, {C(2), C(0, 1)}}));  // span 0
  EXPECT_EQ(wave_spec_to_time1(degenerate.get()), nullptr);
  EXPECT_EQ(wave_spec_to_time1(Mx(real_matrix(column_rows({0, 1, 2}))).get()), nullptr);
}

TEST(WaveDivStep, DividesByTheFirstStep) {
  Mx t(real_matrix({{0, 2, 1}, {0.5, 4, -1}}));
  // The table is changed in place: a step of 0.5 doubles the data columns and leaves the axis
  // alone.
  EXPECT_EQ(wave_div_step(t.get()), 1);
  expect_near_rows(real_rows(t.get()), {{0, 4, 2}, {0.5, 8, -2}}, 0);
  Mx flat(real_matrix({{1, 2}, {1, 4}}));
  EXPECT_EQ(wave_div_step(flat.get()), 0);  // no step: left unchanged, no infinities
  expect_near_rows(real_rows(flat.get()), {{1, 2}, {1, 4}}, 0);
  EXPECT_EQ(wave_div_step(Mx(real_matrix(column_rows({0, 1}))).get()), 0);
  EXPECT_EQ(wave_div_step(nullptr), 0);
}

TEST(MxPadRows, ZeroHoldAndCopy) {
  Mx m(real_matrix({{1, 2}, {3, 4}}));
  expect_near_rows(real_rows(Mx(mx_pad_rows_zero(m.get(), 4)).get()),
                   {{1, 2}, {3, 4}, {0, 0}, {0, 0}}, 0);
  expect_near_rows(real_rows(Mx(mx_pad_rows_hold(m.get(), 4)).get()),
                   {{1, 2}, {3, 4}, {3, 4}, {3, 4}}, 0);
  EXPECT_EQ(mx_pad_rows_zero(m.get(), 2), nullptr);  // needs no padding
  EXPECT_EQ(mx_pad_rows_hold(m.get(), 1), nullptr);
  EXPECT_EQ(mx_pad_rows_zero(m.get(), int64_t{1} << 40), nullptr);
  for (int hold : {0, 1}) {
    // The 9s mark rows that the copy does not write. Without hold the third row keeps them; with
    // hold it repeats the last source row.
    Mx dst(real_matrix({{9, 9}, {9, 9}, {9, 9}}));
    mx_copy_rows_hold(dst.get(), m.get(), hold);
    const Rows expected = hold ? Rows{{1, 2}, {3, 4}, {3, 4}} : Rows{{1, 2}, {3, 4}, {9, 9}};
    expect_near_rows(real_rows(dst.get()), expected, 0);
  }
  // A destination with fewer rows than the source is left unchanged, not filled in part.
  Mx shorter(real_matrix({{9, 9}}));
  mx_copy_rows_hold(shorter.get(), m.get(), 1);
  expect_near_rows(real_rows(shorter.get()), {{9, 9}}, 0);
}

TEST(MxResampleNorm, NormalisedPositions) {
  // Four rows get the index i / 4, so the index ends at 0.75 and not at 1. Positions beyond 0.75
  // have no right-hand neighbour to interpolate with.
  Mx m(real_matrix(column_rows({0, 1, 2, 3})));
  expect_near_rows(real_rows(Mx(mx_prepend_index(m.get())).get()),
                   {{0, 0}, {0.25, 1}, {0.5, 2}, {0.75, 3}}, 0);
  // Positions j / 8 on the index i / 4, the last edge held.
  expect_near_rows(real_rows(Mx(mx_resample_norm(m.get(), 8)).get()),
                   column_rows({0, 0.5, 1, 1.5, 2, 2.5, 3, 3}), 1e-15);
  EXPECT_EQ(mx_resample_norm(m.get(), 0), nullptr);
  EXPECT_EQ(mx_resample_norm(m.get(), int64_t{1} << 40), nullptr);
  Mx t(real_matrix({{0, 1, 2}, {1, 3, 4}}));
  expect_near_rows(real_rows(Mx(wave_data_cols(t.get())).get()), {{1, 2}, {3, 4}}, 0);
  EXPECT_EQ(wave_data_cols(Mx(real_matrix(column_rows({1}))).get()), nullptr);
  // Padded to a power of two, the normalised resampling keeps the rows.
  Mx three(complex_matrix({{C(1, 1)}, {C(2)}, {C(0, -1)}}));
  // Four positions j / 4 on four rows with index i / 4 fall on the rows themselves, so
  // interpolation changes nothing and both calls transform the same values.
  Mx padded(mx_pad_rows_zero(three.get(), 4));
  EXPECT_EQ(complex_rows(Mx(mx_icfft_pow2(three.get(), 4)).get()),
            complex_rows(Mx(mx_icfft_n(padded.get(), 4)).get()));
}

TEST(WaveConvGrid, MatchesDirectConvolution) {
  // Step 0.1 from different origins: the first steps differ in the last bit and the spans are
  // whole numbers of steps only up to rounding; neither table is resampled.
  struct Case {
    size_t rows_a, rows_b;
    int pow2;
    double scale;
  };
  const Case cases[] = {{7, 4, 0, 0}, {7, 4, 0, 0.5}, {8, 4, 1, 0}, {3, 9, 0, 0}, {16, 2, 1, 2}};
  for (const Case &c : cases) {
    const Rows x = random_rows(c.rows_a, 2, c.rows_a * 10 + c.rows_b);
    const Rows y = random_rows(c.rows_b, 2, c.rows_b * 10 + c.rows_a + 1);
    Mx a(real_matrix(table_of(x, 0.1, 1.0))), b(real_matrix(table_of(y, 0.1, -3.0)));
    Mx result(wave_conv_ex(a.get(), b.get(), 0, c.pow2, c.scale, 0));
    // The result has as many rows as the longer input, and its axis starts at 1.0 like that of a,
    // even in the 3 by 9 case where b is the longer one.
    const size_t rows = std::max(c.rows_a, c.rows_b);
    Rows expected = direct_conv(x, y, rows);
    // A scale of 0 asks for the bare sum. Otherwise the sum is multiplied by step / scale, which
    // is 0.1 / 0.5 = 0.2 in the second case.
    if (c.scale != 0)
      for (auto &row : expected)
        for (double &v : row) v *= 0.1 / c.scale;
    ASSERT_EQ(tlmx_rows(result.get()), int32_t(rows));
    expect_near_rows(real_rows(result.get()), table_of(expected, 0.1, 1.0), 1e-12);
  }
}

TEST(WaveConvGrid, CommonGridAndCircularEqualRows) {
  // Equal row counts and steps convolve circularly over their length.
  Mx a(real_matrix(table_of(column_rows({1, 0, 0, 1}), 1))),
      b(real_matrix(table_of(column_rows({1, 1, 0, 0}), 1)));
  // Row 0 gets 1 * 1 from the two first rows and another 1 * 1 from row 3 of a with row 1 of b,
  // which wraps from row 4 to row 0. That gives 2.
  expect_near_rows(data_of(Mx(wave_conv_ex(a.get(), b.get(), 0, 0, 0, 0)).get()),
                   column_rows({2, 1, 0, 1}), 1e-15);
  // Steps 0.5 and 1: the coarser table goes to step 0.5 with its area kept, (2, 0, 0) becoming
  // (1, 0.5, 0, 0, 0).
  Mx fine(real_matrix(table_of(column_rows({1, 2, 0, 0, 0}), 0.5)));
  Mx coarse(real_matrix(table_of(column_rows({2, 0, 0}), 1)));
  cplx step_b{0, 0}, step_a{0, 0};
  // The rows are 1 * 1 = 1, 2 * 1 + 1 * 0.5 = 2.5 and 2 * 0.5 = 1. The steps handed back are the
  // first steps of the tables as passed in, so b reports 1 although it was resampled to 0.5.
  Mx result(wave_conv_grid(fine.get(), coarse.get(), 0, 0, &step_b, &step_a, 0, 0, 0));
  expect_near_rows(real_rows(result.get()), table_of(column_rows({1, 2.5, 1, 0, 0}), 0.5), 1e-15);
  EXPECT_EQ(step_b.re, 1.0);
  EXPECT_EQ(step_a.re, 0.5);
  // With 0.5 given as the step of b the area factor is 0.5 / 0.5 = 1, so b stays at (2, 1, 0, 0,
  // 0) on the fine grid. The sums are then 2, 4 + 1 = 5 and 2, cut to the three rows asked for.
  cplx given_b{0.5, 0};
  Mx three_rows(wave_conv_grid(fine.get(), coarse.get(), 0, 3, &given_b, nullptr, 0, 0, 1));
  expect_near_rows(real_rows(three_rows.get()), table_of(column_rows({2, 5, 2}), 0.5), 1e-15);
  // The common grid has 5 rows, so a request for 6 is refused.
  EXPECT_EQ(wave_conv_grid(fine.get(), coarse.get(), 0, 6, nullptr, nullptr, 0, 0, 0), nullptr);
  // The convolution integral of two unit-area rectangles of w rows: a unit-area triangle of 2w - 1
  // rows, no wrap-around.
  const int w = 8;
  const double dt = 0.25;
  // The w zero rows after the rectangle leave room for the 2 * 8 - 1 = 15 rows of the triangle
  // within 16 rows. The height 1 / (8 * 0.25) = 0.5 makes the area 1.
  Rows rect(2 * w, {0.0});
  for (int j = 0; j < w; ++j) rect[size_t(j)][0] = 1 / (w * dt);
  Mx r1(real_matrix(table_of(rect, dt))), r2(real_matrix(table_of(rect, dt)));
  Mx triangle(wave_conv_scaled(r1.get(), r2.get()));
  ASSERT_EQ(tlmx_rows(triangle.get()), 2 * w);
  double area = 0;
  for (int32_t j = 0; j < 2 * w; ++j) {
    const double v = tlmx_get(triangle.get(), j, 1);
    // On the way up row j overlaps j + 1 rows, each adding 0.5 * 0.5 * 0.25 = 1 / 16. The peak is
    // 8 / 16 at row 7, and row 15 is 0.
    EXPECT_NEAR(v, j < 2 * w - 1 ? (j < w ? j + 1 : 2 * w - 1 - j) / 16.0 : 0.0, 1e-14) << j;
    area += v * dt;
  }
  EXPECT_NEAR(area, 1.0, 1e-13);
  // These are the circular sums 2, 1, 0, 1 from above, multiplied by the step 1 over the scale 4.
  Mx real_scaled(wave_conv_real(a.get(), b.get(), 4));
  expect_near_rows(data_of(real_scaled.get()), column_rows({0.5, 0.25, 0, 0.25}), 1e-15);
}

TEST(WaveConvGrid, RefusesGridsWithoutAStep) {
  Mx repeated_a(real_matrix({{1, 1}, {1, 2}, {2, 3}}));
  Mx repeated_b(real_matrix({{3, 1}, {3, 2}, {4, 3}}));
  Mx tiny(real_matrix({{0, 1}, {1e-300, 2}, {1, 3}}));
  Mx plain(real_matrix({{0, 1}, {0.5, 2}, {1, 3}}));
  Mx wide(real_matrix({{0, 1, 1}, {0.5, 2, 2}, {1, 3, 3}}));
  Mx complex_table(complex_matrix({{C(0), C(1, 1)}, {C(0.5), C(2)}, {C(1), C(3)}}));
  EXPECT_EQ(wave_conv_ex(repeated_a.get(), repeated_b.get(), 0, 1, 0, 0), nullptr);  // step 0
  EXPECT_EQ(wave_conv_ex(tiny.get(), plain.get(), 0, 1, 0, 0), nullptr);             // 10^300 rows
  // Both tables must have the same number of data columns, here 1 against 2, and in the next line
  // real data meets complex data.
  EXPECT_EQ(wave_conv_ex(plain.get(), wide.get(), 0, 1, 0, 0), nullptr);
  EXPECT_EQ(wave_conv_ex(plain.get(), complex_table.get(), 0, 1, 0, 0), nullptr);
  EXPECT_EQ(wave_conv_ex(nullptr, plain.get(), 0, 1, 0, 0), nullptr);
}

TEST(WavePulseResponse, TrapezoidsAgainstHandValues) {
  struct Case {
    double width, rise, fall, delay;
    std::vector<double> pulse;
  };
  // Width 1 at 4 samples per width gives a step of 0.25. The width includes rise and fall: with
  // rise 0.5 and fall 0.25 the pulse is 0.5 at 0.25, 1 at 0.5 and 0.75, and back to 0 at 1. A
  // delay of 0.25 moves it by one row.
  const Case cases[] = {
      {1, 0, 0, 0, {0, 1, 1, 1, 1, 0, 0, 0}},
      {1, 0.5, 0.25, 0, {0, 0.5, 1, 1, 0, 0, 0, 0}},
      {1, 0.5, 0.25, 0.25, {0, 0, 0.5, 1, 1, 0, 0, 0}},
  };
  // Impulses at 0 (column 1) and at 0.25 with weight 2 (column 2) on 0 .. 2.
  Rows data(9, {0.0, 0.0});
  data[0][0] = 1;
  data[1][1] = 2;
  Mx t(real_matrix(table_of(data, 0.25)));
  for (const Case &c : cases) {
    tlmx *pulse = nullptr;
    Mx response(wave_pulse_response(t.get(), c.width, c.rise, c.fall, c.delay, 4, &pulse));
    // The pulse table is a second result that belongs to the caller, so it gets its own Mx. This
    // has to follow the call that sets the pointer.
    Mx pulse_table(pulse);
    Rows expected, expected_pulse;
    for (size_t j = 0; j < 8; ++j) {
      // An impulse of weight 1 returns the pulse times the step 0.25. The second column has weight
      // 2 one row later, hence the factor 0.5 and the index j - 1.
      expected.push_back({0.25 * c.pulse[j], j ? 0.5 * c.pulse[j - 1] : 0.0});
      expected_pulse.push_back({c.pulse[j], c.pulse[j]});
    }
    expect_near_rows(real_rows(response.get()), table_of(expected, 0.25), 1e-15);
    expect_near_rows(real_rows(pulse_table.get()), table_of(expected_pulse, 0.25), 0);
  }
  EXPECT_EQ(tlmx_rows(Mx(wave_pulse_response_rect(t.get(), 1, 0)).get()), 128);  // 64 per width
  // The pointer starts non-null to show that a refused call clears it. The table itself still
  // belongs to t.
  tlmx *untouched = t.get();
  EXPECT_EQ(wave_pulse_response(t.get(), 1, 0.5, 0.5, 0, 4, &untouched), nullptr);  // W <= tr + tf
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(wave_pulse_response_rect(t.get(), 0, 4), nullptr);
  EXPECT_EQ(wave_pulse_response_rect(t.get(), 1e-12, 4), nullptr);  // a grid without bound
  EXPECT_EQ(wave_pulse_response_rect(Mx(real_matrix(column_rows({0, 1}))).get(), 1, 4), nullptr);
}

TEST(WaveCumint, RunningIntegralAndExtremes) {
  struct Case {
    Rows table;
    Rows integral;
    // The order is total integral, minimum, maximum, axis value of the minimum, axis value of the
    // maximum, then the row numbers of the two.
    std::vector<double> stats;  // of column 1
  };
  // In the second table the intervals add 1 * 0.5, 1 * 0.5, 3 * 1 and 3 * 1, in total 7. The
  // minimum 1 occurs in rows 1 and 2 and is reported for row 1, at axis value 0.5.
  const Case cases[] = {
      {{{0, 1}, {1, 2}, {2, 3}}, {{0, 0}, {1, 2}, {2, 5}}, {5, 1, 3, 0, 2, 0, 2}},
      // Ties keep the first row; intervals weighted by their right-hand value.
      {{{0, 2}, {0.5, 1}, {1, 1}, {2, 3}, {3, 3}},
       {{0, 0}, {0.5, 0.5}, {1, 1}, {2, 4}, {3, 7}},
       {7, 1, 3, 0.5, 2, 1, 3}},
  };
  for (const Case &c : cases) {
    Mx t(real_matrix(c.table));
    tlmx *stats = nullptr;
    Mx integral(wave_cumint(t.get(), &stats));
    Mx owned(stats);
    expect_near_rows(real_rows(integral.get()), c.integral, 1e-15);
    ASSERT_EQ(tlmx_rows(stats), 7);
    for (int32_t k = 0; k < 7; ++k) {
      EXPECT_EQ(tlmx_get(stats, k, 0), 0.0);
      EXPECT_DOUBLE_EQ(tlmx_get(stats, k, 1), c.stats[size_t(k)]) << k;
    }
  }
  tlmx *stats = real_matrix({{1}});
  Mx narrow(real_matrix(column_rows({0, 1})));
  // Takes the first table before the call below, because that call overwrites stats with null and
  // the pointer would be lost.
  Mx previous(stats);
  EXPECT_EQ(wave_cumint(narrow.get(), &stats), nullptr);
  EXPECT_EQ(stats, nullptr);
  EXPECT_EQ(wave_cumint(nullptr, nullptr), nullptr);
}

}  // namespace
