/*
 * Checks convolution and deconvolution, by transform and by Toeplitz matrix, together with the
 * products and quotients of spectra beneath them. Seeded random columns are compared with the
 * plain double loop in direct_conv, and rows_of cuts the window that each mode should return;
 * small integer cases pin down trimming, wrap-around and padding. Result lengths differ by
 * routine: conv in full mode gives n + m - 1 rows, while conv_lin and the unequal-length
 * transforms give n + m, with a zero row at the end. Unsuitable operands are expected to produce a
 * null result.
 */
#include "numerics/fft_conv.h"

#include <gtest/gtest.h>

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
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

Rows random_rows(int32_t rows, int32_t cols, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Rows values(size_t(rows), std::vector<double>(size_t(cols), 0.0));
  for (auto &row : values)
    for (double &v : row) v = uniform(generator);
  return values;
}

CRows random_complex_rows(int32_t rows, int32_t cols, uint64_t seed) {
  // The imaginary parts use a separate stream at seed + 1000, so seeds 1 and 2 draw from 1, 1001,
  // 2 and 1002. Two callers whose seeds differ by exactly 1000 would share values.
  const Rows re = random_rows(rows, cols, seed), im = random_rows(rows, cols, seed + 1000);
  CRows values(size_t(rows), std::vector<std::complex<double>>(size_t(cols), 0.0));
  for (size_t r = 0; r < values.size(); ++r)
    for (size_t c = 0; c < values[r].size(); ++c) values[r][c] = {re[r][c], im[r][c]};
  return values;
}

// Full linear convolution of matching columns, n + m - 1 rows.
template <class T>
std::vector<std::vector<T>> direct_conv(const std::vector<std::vector<T>> &x,
                                        const std::vector<std::vector<T>> &y) {
  // Both operands need at least one row and the same number of columns, as the width is read from
  // the first row of x. For (1, 2, 3) and (1, 1) the loops below give 1, 3, 5, 3.
  const size_t n = x.size(), m = y.size(), cols = x[0].size();
  std::vector<std::vector<T>> full(n + m - 1, std::vector<T>(cols));
  for (size_t c = 0; c < cols; ++c)
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < m; ++k) full[i + k][c] += x[i][c] * y[k][c];
  return full;
}

template <class T>
std::vector<std::vector<T>> rows_of(const std::vector<std::vector<T>> &all, size_t first,
                                    size_t count) {
  // Rows past the end are supplied as zeros, because a window may run beyond the full convolution.
  // The input must not be empty, since its first row sets the width of those rows.
  std::vector<std::vector<T>> kept;
  for (size_t r = first; r < first + count; ++r)
    kept.push_back(r < all.size() ? all[r] : std::vector<T>(all[0].size()));
  return kept;
}

void expect_near_crows(const CRows &actual, const CRows &expected, double tolerance) {
  // Just the row counts are compared here; callers have to pass rows of equal width, since the
  // loop indexes both sides by the columns of actual.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t r = 0; r < actual.size(); ++r)
    for (size_t c = 0; c < actual[r].size(); ++c)
      EXPECT_LT(std::abs(actual[r][c] - expected[r][c]), tolerance) << "row " << r;
}

// Rows of the first and of the second operand.
struct Lengths {
  int32_t n, m;
};
// 1, odd, even and powers of two on either side, equal and unequal.
const Lengths kLengths[] = {{1, 1}, {1, 6},  {6, 1},  {2, 3},   {3, 2},   {4, 4},   {7, 9},
                            {8, 8}, {16, 5}, {5, 16}, {33, 64}, {64, 64}, {100, 37}};

TEST(Conv, MatchesDirectConvolutionInEveryMode) {
  for (const Lengths &l : kLengths) {
    // The 7 in the second seed keeps the operands different even when n = m: for 4 and 4 the seeds
    // are 404 and 411.
    const Rows x = random_rows(l.n, 2, uint64_t(l.n) * 100 + l.m);
    const Rows y = random_rows(l.m, 2, uint64_t(l.m) * 100 + l.n + 7);
    // Map storage for one operand: columns are read element by element there.
    Mx mx(real_matrix(x, l.n % 2 ? kTlmxMap : kTlmxDense)), my(real_matrix(y));
    const Rows full = direct_conv(x, y);
    // The centred window has n rows. For n = 3, m = 2 it starts at 4 / 2 - 1 = 1, and for n = 4, m
    // = 3 at 6 / 2 - 2 = 1. As m is at least 1, the unsigned subtraction cannot wrap.
    const size_t n = size_t(l.n), m = size_t(l.m), centre = (n + m - 1) / 2 - n / 2;
    struct Mode {
      int32_t mode;
      Rows expected;
    };
    // Mode 7 stands for an unknown value, which is expected to behave as centred.
    const Mode modes[] = {{kConvFull, full},
                          {kConvFirst, rows_of(full, 0, n)},
                          {kConvCentre, rows_of(full, centre, n)},
                          {7, rows_of(full, centre, n)}};
    for (const Mode &mode : modes) {
      Mx r(conv(mx.get(), my.get(), mode.mode));
      ASSERT_NE(r.get(), nullptr) << l.n << " " << l.m;
      EXPECT_EQ(tlmx_is_complex(r.get()), 0);
      SCOPED_TRACE(testing::Message() << "n " << l.n << " m " << l.m << " mode " << mode.mode);
      expect_near_rows(real_rows(r.get()), mode.expected, 1e-13);
    }
    Mx alt(conv_alt(mx.get(), my.get(), kConvCentre));
    // For even n there are two equally central windows, and conv_alt takes the later one; for odd
    // n it agrees with conv. With lengths 6 and 1 the window covers rows 1 to 6 of a six-row
    // convolution, so rows_of adds a zero row.
    const size_t alt_first = (n + m - 1) / 2 - n / 2 + (n % 2 == 0 ? 1 : 0);
    expect_near_rows(real_rows(alt.get()), rows_of(full, alt_first, n), 1e-13);
  }
}

TEST(Conv, ComplexColumns) {
  const CRows x = random_complex_rows(5, 2, 1), y = random_complex_rows(3, 2, 2);
  Mx mx(complex_matrix(x)), my(complex_matrix(y));
  Mx r(conv(mx.get(), my.get(), kConvFull));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(tlmx_is_complex(r.get()), 1);
  expect_near_crows(complex_rows(r.get()), direct_conv(x, y), 1e-13);
}

TEST(Conv, TrimmingExamples) {
  Mx a(real_matrix({{1}, {2}, {3}})), ones2(real_matrix({{1}, {1}}));
  // The cases borrow their operands, so the matrices they point to must stay alive until the loop
  // is done.
  struct Case {
    tlmx *x, *y;
    int32_t mode;
    bool alt;
    Rows expected;
  };
  Mx b(real_matrix({{1}, {2}, {3}, {4}})), ones3(real_matrix({{1}, {1}, {1}}));
  Mx one(real_matrix({{2}}));
  const Case cases[] = {
      {a.get(), ones2.get(), kConvFull, false, {{1}, {3}, {5}, {3}}},
      {a.get(), ones2.get(), kConvFirst, false, {{1}, {3}, {5}}},
      {a.get(), ones2.get(), kConvCentre, false, {{3}, {5}, {3}}},
      {b.get(), ones3.get(), kConvFull, false, {{1}, {3}, {6}, {9}, {7}, {4}}},
      {b.get(), ones3.get(), kConvCentre, false, {{3}, {6}, {9}, {7}}},
      {b.get(), ones3.get(), kConvCentre, true, {{6}, {9}, {7}, {4}}},
      {b.get(), ones3.get(), kConvFirst, true, {{1}, {3}, {6}, {9}}},
      // Even n with one tap: the later centred window runs one row past the full convolution,
      // where the convolution is 0.
      {b.get(), one.get(), kConvCentre, true, {{4}, {6}, {8}, {0}}},
      {b.get(), one.get(), kConvCentre, false, {{2}, {4}, {6}, {8}}},
  };
  for (const Case &c : cases) {
    Mx r(c.alt ? conv_alt(c.x, c.y, c.mode) : conv(c.x, c.y, c.mode));
    ASSERT_NE(r.get(), nullptr);
    expect_near_rows(real_rows(r.get()), c.expected, 1e-14);
  }
}

TEST(Conv, DeconvolutionUndoesConvolution) {
  const Rows x = random_rows(9, 2, 3);
  // In each column the first tap outweighs the others together, 1 against 0.75 and 2 against 0.4,
  // so no frequency can cancel to zero whatever length the transform is padded to.
  const Rows y = {{1, 2}, {0.5, -0.3}, {0.25, 0.1}};  // spectra without zero bins
  Mx mx(real_matrix(x)), my(real_matrix(y));
  Mx full(conv(mx.get(), my.get(), kConvFull));
  // The full convolution has 9 + 3 - 1 = 11 rows and has lost nothing to trimming, so dividing its
  // padded spectrum by that of y gives x followed by zeros. A trimmed convolution would not divide
  // back exactly. The nine signal rows are cut out for comparison.
  Mx back(conv_ex(full.get(), my.get(), kConvFull, 1));
  ASSERT_NE(back.get(), nullptr);
  expect_near_rows(rows_of(real_rows(back.get()), 0, 9), x, 1e-12);
  Mx back_cols(fft_conv_cols(full.get(), my.get(), 0, 1));
  expect_near_rows(rows_of(real_rows(back_cols.get()), 0, 9), x, 1e-12);

  const CRows cx = random_complex_rows(6, 1, 4);
  // The magnitudes are about 1.12 and 0.22, so this divisor has no zero bin either.
  const CRows cy = {{{1, 0.5}}, {{0.2, -0.1}}};
  Mx mcx(complex_matrix(cx)), mcy(complex_matrix(cy));
  Mx cfull(conv(mcx.get(), mcy.get(), kConvFull));
  Mx cback(fft_conv_complex(cfull.get(), mcy.get(), 1, 1));
  expect_near_crows(rows_of(complex_rows(cback.get()), 0, 6), cx, 1e-12);
}

TEST(FftConv, CircularFullAndUnequalLengths) {
  Mx x(real_matrix({{1}, {0}, {0}, {1}})), y(real_matrix({{1}, {1}, {0}, {0}}));
  struct Case {
    tlmx *x, *y;
    int full;
    Rows expected;
  };
  Mx three(real_matrix({{1}, {2}, {3}})), two(real_matrix({{1}, {1}}));
  // The linear convolution of x and y is 1, 1, 0, 1, 1, 0, 0. At four points its fifth row wraps
  // onto the first and makes it 2; with the full flag the result has 2 n = 8 rows and nothing
  // wraps.
  const Case cases[] = {
      {x.get(), y.get(), 0, {{2}, {1}, {0}, {1}}},  // equal lengths wrap around
      {x.get(), y.get(), 1, {{1}, {1}, {0}, {1}, {1}, {0}, {0}, {0}}},
      {three.get(), two.get(), 0, {{1}, {3}, {5}, {3}, {0}}},  // unequal: n + m points
  };
  for (const Case &c : cases) {
    // The real and the column-wise routines must agree on every case, including the flag for full
    // length.
    Mx r(fft_conv_real(c.x, c.y, c.full, 0));
    ASSERT_NE(r.get(), nullptr);
    expect_near_rows(real_rows(r.get()), c.expected, 1e-14);
    Mx same(fft_conv_cols(c.x, c.y, c.full, 0));
    expect_near_rows(real_rows(same.get()), c.expected, 1e-14);
  }
  // The four rows of the convolution would fit in a length of 4, yet 8 are returned: the power of
  // two is taken above n + m = 5.
  Mx padded(fft_conv_pow2(three.get(), two.get(), 0));
  expect_near_rows(real_rows(padded.get()), {{1}, {3}, {5}, {3}, {0}, {0}, {0}, {0}}, 1e-14);

  const CRows cx = random_complex_rows(4, 2, 5), cy = random_complex_rows(4, 2, 6);
  Mx mcx(complex_matrix(cx)), mcy(complex_matrix(cy));
  Mx cfull(fft_conv_complex(mcx.get(), mcy.get(), 1, 0));
  CRows expected = direct_conv(cx, cy);
  // Two operands of four rows convolve into seven, and the full form returns eight, so a zero row
  // completes the expectation.
  expected.push_back(std::vector<std::complex<double>>(2));
  expect_near_crows(complex_rows(cfull.get()), expected, 1e-13);

  // Each routine accepts one kind of storage: the real one refuses complex operands, and the
  // complex one refuses real operands.
  EXPECT_EQ(fft_conv_real(mcx.get(), mcy.get(), 0, 0), nullptr);
  EXPECT_EQ(fft_conv_complex(x.get(), y.get(), 0, 0), nullptr);
}

TEST(FftConv, ZeroDivisorBinsGiveZero) {
  // y = (1, -1) has a zero at frequency 0: x / y keeps only the Nyquist bin, 1 / 2.
  Mx x(real_matrix({{1}, {0}})), y(real_matrix({{1}, {-1}}));
  // The spectra are (1, 1) and (0, 2). The zero divisor gives 0 and the other bin 1 / 2, so the
  // inverse over two points is 0.25 and -0.25.
  Mx r(fft_conv_real(x.get(), y.get(), 0, 1));
  expect_near_rows(real_rows(r.get()), {{0.25}, {-0.25}}, 1e-15);
  Mx cx(complex_matrix({{{1, 0}}, {{0, 0}}})), cy(complex_matrix({{{1, 0}}, {{-1, 0}}}));
  Mx cr(fft_conv_complex(cx.get(), cy.get(), 0, 1));
  expect_near_crows(complex_rows(cr.get()), {{{0.25, 0}}, {{-0.25, 0}}}, 1e-15);
}

// Packed spectrum of complex bins: X0 real, pairs, for even n the real Nyquist bin.
std::vector<double> pack(const std::vector<std::complex<double>> &bins, int64_t n) {
  // The n real values need no room for imaginary parts known to be zero. For n = 5 the order is
  // X0, R1, I1, R2, I2, and n = 6 adds X3 at the end. The caller supplies n / 2 + 1 bins and n of
  // at least 1.
  std::vector<double> packed(static_cast<size_t>(n));
  packed[0] = bins[0].real();
  for (int64_t k = 1; 2 * k < n; ++k) {
    packed[size_t(2 * k - 1)] = bins[size_t(k)].real();
    packed[size_t(2 * k)] = bins[size_t(k)].imag();
  }
  if (n % 2 == 0 && n >= 2) packed[size_t(n - 1)] = bins[size_t(n / 2)].real();
  return packed;
}

TEST(SpecMulDiv, PackedProductsAndQuotients) {
  for (int64_t n : {1, 2, 5, 6}) {
    const size_t bins = size_t(n / 2 + 1);
    std::vector<std::complex<double>> a(bins), b(bins);
    for (size_t k = 0; k < bins; ++k) {
      // Zero frequency, and the last bin for even n, must be real, because pack would drop an
      // imaginary part there.
      const bool real_bin = k == 0 || (n % 2 == 0 && k == bins - 1);
      a[k] = {1.0 + double(k), real_bin ? 0.0 : 0.5 * double(k)};
      // No divisor is zero: the real bins take 2, 1 or -1, and the others have imaginary part -1,
      // which matters at k = 2 where the real part vanishes.
      b[k] = {2.0 - double(k), real_bin ? 0.0 : -1.0};
    }
    const std::vector<double> pa = pack(a, n), pb = pack(b, n);
    std::vector<std::complex<double>> product(bins), quotient(bins);
    for (size_t k = 0; k < bins; ++k) {
      product[k] = a[k] * b[k];
      quotient[k] = a[k] / b[k];
    }
    std::vector<double> out(static_cast<size_t>(n));
    spec_mul_div(pa.data(), pb.data(), out.data(), n, 0);
    const std::vector<double> expected_product = pack(product, n);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected_product[i], 1e-14) << n;
    // In place: out is the first operand.
    std::vector<double> in_place = pa;
    // Both halves of a pair must be read before either is written; otherwise the second half would
    // be computed from an already overwritten operand.
    spec_mul_div(in_place.data(), pb.data(), in_place.data(), n, 1);
    const std::vector<double> expected_quotient = pack(quotient, n);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_NEAR(in_place[i], expected_quotient[i], 1e-14) << n;
  }

  // Zero divisors at frequency 0, in a pair and at Nyquist give 0, not infinities.
  const std::vector<double> a = {1, 2, 3, 4}, zero = {0, 0, 0, 0};
  // Filling with 9 first shows that the zeros are really stored and not left over.
  std::vector<double> out(4, 9.0);
  spec_mul_div(a.data(), zero.data(), out.data(), 4, 1);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0}));

  // A null operand or a length of 0 must leave the output untouched, so the 9s have to survive
  // both calls.
  out.assign(4, 9.0);
  spec_mul_div(nullptr, a.data(), out.data(), 4, 0);
  spec_mul_div(a.data(), a.data(), out.data(), 0, 0);
  EXPECT_EQ(out, (std::vector<double>(4, 9.0)));
}

TEST(SpecMulDiv, Columns) {
  Mx x(complex_matrix({{{1, 1}, {2, 0}}})), y(real_matrix({{3, 4}}));
  // A complex and a real operand may be mixed here, unlike in conv: (1 + i) 3 = 3 + 3i.
  Mx product(spec_mul_div_cols(x.get(), y.get(), 0));
  EXPECT_EQ(complex_rows(product.get()), (CRows{{{3, 3}, {8, 0}}}));
  // The operand order is the reverse of spec_mul_div, which divides the first by the second. Here
  // 3 / (1 + i) = 1.5 - 1.5i and 4 / 2 = 2.
  Mx quotient(spec_mul_div_cols(x.get(), y.get(), 1));  // the second over the first
  EXPECT_EQ(complex_rows(quotient.get()), (CRows{{{1.5, -1.5}, {2, 0}}}));
  Mx taller(real_matrix({{3, 4}, {5, 6}}));
  EXPECT_EQ(spec_mul_div_cols(x.get(), taller.get(), 0), nullptr);
  EXPECT_EQ(spec_mul_div_cols(nullptr, y.get(), 0), nullptr);
}

TEST(ConvFftPad, LengthsAndSpectra) {
  Mx three(real_matrix({{1}, {2}, {3}})), two(real_matrix({{1}, {1}})),
      other(real_matrix({{2}, {0}, {1}}));
  struct Case {
    tlmx *x, *y;
    // With spectra set, the operands are multiplied element by element and not transformed first;
    // pad extends the result to a power of two.
    int spectra, pad;
    Rows expected;
  };
  const Case cases[] = {
      {three.get(), two.get(), 0, 0, {{1}, {3}, {5}, {3}, {0}}},  // n + m points
      {three.get(), other.get(), 0, 0, {{4}, {7}, {7}}},          // equal: circular
      {three.get(), two.get(), 0, 1, {{1}, {3}, {5}, {3}, {0}, {0}, {0}, {0}}},
      {three.get(), other.get(), 1, 0, {{2}, {0}, {3}}},  // element products
      {three.get(), other.get(), 1, 1, {{2}, {0}, {3}, {0}, {0}, {0}, {0}, {0}}},
  };
  // For (1, 2, 3) and (2, 0, 1) the linear result 2, 4, 7, 2, 3 wraps at three points to 4, 7, 7.
  // With padding, 3 + 3 = 6 rows grow to 8.
  for (const Case &c : cases) {
    Mx r(conv_fft_pad(c.x, c.y, 0, c.spectra, c.pad));
    ASSERT_NE(r.get(), nullptr);
    expect_near_rows(real_rows(r.get()), c.expected, 1e-14);
  }
  Mx pow2(conv_fft_pow2(three.get(), two.get(), 0, 0));
  EXPECT_EQ(tlmx_rows(pow2.get()), 8);
  // Element products need equal row counts, so operands that convolve without trouble above are
  // refused in this mode.
  EXPECT_EQ(conv_fft_pad(three.get(), two.get(), 0, 1, 0), nullptr);  // rows differ
  Mx wide(real_matrix({{1, 2}}));
  EXPECT_EQ(conv_fft_pad(three.get(), wide.get(), 0, 0, 1), nullptr);
}

TEST(ConvLin, FftAndToeplitzAgree) {
  for (const Lengths &l : kLengths) {
    const Rows x = random_rows(l.n, 2, uint64_t(l.n) + 50),
               y = random_rows(l.m, 2, uint64_t(l.m) + 60);
    Mx mx(real_matrix(x)), my(real_matrix(y));
    Rows expected = direct_conv(x, y);
    // conv_lin returns n + m rows, one more than the linear convolution fills, and both methods
    // must produce that zero row.
    expected.push_back({0, 0});
    for (int toeplitz : {0, 1}) {
      Mx r(conv_lin(mx.get(), my.get(), toeplitz));
      ASSERT_NE(r.get(), nullptr);
      SCOPED_TRACE(testing::Message() << "n " << l.n << " m " << l.m << " toeplitz " << toeplitz);
      expect_near_rows(real_rows(r.get()), expected, 1e-13);
    }
  }
  Mx x(real_matrix({{1, 2}})), y(real_matrix({{1}}));
  EXPECT_EQ(conv_lin(x.get(), y.get(), 0), nullptr);
  EXPECT_EQ(conv_lin(x.get(), y.get(), 1), nullptr);
}

TEST(ConvToeplitz, ProductAndSolution) {
  Mx x(real_matrix({{1}, {0.5}})), y(real_matrix({{1}, {1.5}}));
  // T is lower triangular with first column x, here with rows (1, 0) and (0.5, 1). Solving from
  // the top gives 1, then 1.5 - 0.5 = 1, and the product below leads back to y.
  Mx solved(conv_toeplitz(x.get(), y.get(), 1));
  ASSERT_NE(solved.get(), nullptr);
  expect_near_rows(real_rows(solved.get()), {{1}, {1}}, 1e-15);
  Mx product(conv_toeplitz(x.get(), solved.get(), 0));
  expect_near_rows(real_rows(product.get()), {{1}, {1.5}}, 1e-15);

  // The product is the first n samples of the causal convolution; the solve undoes it.
  const Rows signal = random_rows(12, 3, 8);
  Rows kernel = random_rows(12, 3, 9);
  // The entries are drawn from -1 to 1, so the shift puts the diagonal of T between 1 and 3 and
  // keeps the divisions of the solve well conditioned enough for the tolerance.
  for (auto &v : kernel[0]) v += 2.0;  // x(0) well away from 0
  Mx ms(real_matrix(signal)), mk(real_matrix(kernel));
  Mx convolved(conv_toeplitz_cols(mk.get(), ms.get(), 0));
  expect_near_rows(real_rows(convolved.get()), rows_of(direct_conv(kernel, signal), 0, 12), 1e-13);
  Mx deconvolved(conv_toeplitz_cols(mk.get(), convolved.get(), 1));
  expect_near_rows(real_rows(deconvolved.get()), signal, 1e-12);

  // x(0) = 0 makes T singular: the solve fails, and in the column form its column stays 0.
  Mx singular(real_matrix({{0, 1}, {1, 0.5}}));
  Mx two(real_matrix({{1, 1}, {1, 1.5}}));
  EXPECT_EQ(conv_toeplitz(singular.get(), two.get(), 1), nullptr);
  // Column 1 is the system solved at the top, with solution (1, 1), so one singular column does
  // not spoil its neighbour.
  Mx cols(conv_toeplitz_cols(singular.get(), two.get(), 1));
  expect_near_rows(real_rows(cols.get()), {{0, 1}, {0, 1}}, 1e-15);

  // The single form ignores further columns, so a width mismatch is accepted here, while the
  // column form refuses it below.
  Mx first_columns(conv_toeplitz(x.get(), two.get(), 0));  // column 0 of each
  expect_near_rows(real_rows(first_columns.get()), {{1}, {1.5}}, 1e-15);
  Mx three(real_matrix({{1}, {1}, {1}}));
  EXPECT_EQ(conv_toeplitz(x.get(), three.get(), 0), nullptr);
  EXPECT_EQ(conv_toeplitz_cols(x.get(), two.get(), 0), nullptr);
  EXPECT_EQ(conv_toeplitz(nullptr, y.get(), 0), nullptr);
}

TEST(Conv, RefusedOperands) {
  // The complex operand has one column, like x, so its refusal comes from mixing kinds and not
  // from the width.
  Mx x(real_matrix({{1}, {2}})), wide(real_matrix({{1, 2}})), c(complex_matrix({{{1, 1}}}));
  EXPECT_EQ(conv(nullptr, x.get(), kConvFull), nullptr);
  EXPECT_EQ(conv(x.get(), nullptr, kConvFull), nullptr);
  EXPECT_EQ(conv(x.get(), wide.get(), kConvFull), nullptr);
  EXPECT_EQ(conv(x.get(), c.get(), kConvFull), nullptr);  // real with complex
  EXPECT_EQ(conv_alt(x.get(), wide.get(), kConvCentre), nullptr);
  EXPECT_EQ(fft_conv_cols(x.get(), c.get(), 0, 0), nullptr);
  EXPECT_EQ(fft_conv_cols(x.get(), wide.get(), 0, 0), nullptr);

  // A padded length beyond the plan bound is refused before anything is allocated (map storage
  // keeps the tall operand free).
  Mx tall(tlmx_alloc(int32_t(kFftPlanMaxLength), 1, nullptr, kTlmxMap, 0));
  // With a second operand of two rows even n + m - 1 is one above the bound, so each of these
  // transform lengths is too long.
  EXPECT_EQ(conv(tall.get(), x.get(), kConvFull), nullptr);
  EXPECT_EQ(fft_conv_cols(tall.get(), x.get(), 0, 0), nullptr);
  EXPECT_EQ(conv_lin(tall.get(), x.get(), 0), nullptr);
}

}  // namespace
