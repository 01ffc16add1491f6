/*
 * Tests wavelet transforms with 4, 12 and 20 coefficients, from the filter coefficients up through
 * single steps, whole transforms, transforms along several dimensions and denoising. Checks shared
 * by the three filter lengths loop over kTransforms, whose rows hold the matching function
 * pointers. The transforms overwrite their array and take a direction, 1 for forward and -1 for
 * inverse, so tests that compare with the input copy it first. A result of 1 means done and 0
 * means refused.
 */
#include "numerics/wavelet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;

using Values = std::vector<double>;

// A deterministic signal of n values without structure the transforms could hide behind.
Values signal(uint32_t n) {
  Values values(n);
  // The product starts from a double, so i x i is never formed in 32 bits and cannot wrap.
  for (uint32_t i = 0; i < n; ++i) values[i] = std::sin(0.37 * i * i + 1.3) + 0.01 * i;
  return values;
}

// The entry points that belong to one filter length. They share the refusal rules, so a loop can
// treat the rows alike; step is a single pass, of the kind that dwt and wavelet_denoise take as an
// argument.
struct Transform {
  const char *name;
  int (*dwt)(double *, uint32_t, int32_t);
  wavelet_fn step;
  int (*denoise)(double *, uint32_t, double);
  int (*mx)(tlmx *, int32_t);
};

const Transform kTransforms[] = {
    {"daub4", dwt_daub4, daub4_step, wavelet_denoise_daub4, mx_dwt_daub4},
    {"daub12", dwt_daub12, daub12_step, wavelet_denoise_daub12, mx_dwt_daub12},
    {"daub20", dwt_daub20, daub20_step, wavelet_denoise_daub20, mx_dwt_daub20},
};

TEST(Wavelet, FilterSetsAreOrthonormalDaubechiesFilters) {
  struct Case {
    int32_t count;
    double first;          // the first low-pass coefficient
    double rounding_step;  // the coefficients are multiples of this
  };
  const Case cases[] = {
      {4, 0.4829629131445341, 0}, {12, 0.111540743350, 1e-12}, {20, 0.026670057901, 1e-12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    pwt_filter set{};
    // pwt_set reads the wanted count through the pointer and writes back the one it used, so a
    // copy is passed.
    int32_t count = c.count;
    pwt_set(&set, &count);
    ASSERT_EQ(count, c.count);
    ASSERT_EQ(set.count, c.count);
    ASSERT_NE(set.low, nullptr);
    EXPECT_EQ(set.low_offset, -c.count / 2);
    EXPECT_EQ(set.high_offset, -c.count / 2);
    EXPECT_DOUBLE_EQ(set.low[0], c.first);
    double sum = 0;
    for (int32_t k = 0; k < c.count; ++k) {
      sum += set.low[k];
      // The high-pass set is the low-pass set reversed with alternating signs. For four
      // coefficients high[3] = -low[0], high[2] = low[1], high[1] = -low[2] and high[0] = low[3].
      EXPECT_EQ(set.high[c.count - 1 - k], (k % 2 ? 1.0 : -1.0) * set.low[k]);
      // A step of 0 marks the 4-coefficient set, which is not held to a fixed number of decimals;
      // the condition also keeps the division below from dividing by zero.
      if (c.rounding_step > 0) {
        double units = set.low[k] / c.rounding_step;
        EXPECT_NEAR(units, std::round(units), 1e-3) << k;
      }
    }
    // Twenty coefficients, each off by up to 5e-13 from rounding, can move the sum by 1e-11 at
    // worst.
    EXPECT_NEAR(sum, std::sqrt(2.0), 1e-11);
    // Orthonormal to its own even shifts.
    for (int32_t shift = 0; shift < c.count; shift += 2) {
      double dot = 0;
      // Shift 0 gives the squared length, which must be 1. With four coefficients, shift 2 gives
      // low[0] x low[2] + low[1] x low[3], which must vanish.
      for (int32_t k = 0; k + shift < c.count; ++k) dot += set.low[k] * set.low[k + shift];
      EXPECT_NEAR(dot, shift == 0 ? 1.0 : 0.0, 1e-11) << "shift " << shift;
    }
    // K / 2 vanishing moments: the high-pass filter annihilates polynomials below degree K / 2.
    for (int32_t degree = 0; degree < c.count / 2; ++degree) {
      double moment = 0, scale = 0;
      for (int32_t k = 0; k < c.count; ++k) {
        const double term = std::pow(double(k), degree) * set.high[k];
        moment += term;
        // The factor k^degree grows up to 19^9 for the longest filter, so the tolerance is
        // relative to the sum of the magnitudes.
        scale += std::fabs(term);
      }
      EXPECT_LT(std::fabs(moment), 1e-11 * scale) << "degree " << degree;
    }
  }
  pwt_filter set{};
  int32_t unknown = 7;
  // A count without a filter set falls back to four coefficients, and the caller is told so
  // through its own variable.
  pwt_set(&set, &unknown);
  EXPECT_EQ(unknown, 4);
  EXPECT_EQ(set.count, 4);
  pwt_set(nullptr, &unknown);
  pwt_set(&set, nullptr);
}

TEST(Wavelet, ForwardThenInverseReconstructs) {
  for (const Transform &t : kTransforms) {
    for (uint32_t n : {4u, 8u, 16u, 32u, 256u, 4096u}) {
      SCOPED_TRACE(std::string(t.name) + " n=" + std::to_string(n));
      const Values original = signal(n);
      Values values = original;
      ASSERT_EQ(t.dwt(values.data(), n, 1), 1);
      double energy_in = 0, energy_out = 0, moved = 0;
      for (uint32_t i = 0; i < n; ++i) {
        energy_in += original[i] * original[i];
        energy_out += values[i] * values[i];
        moved += std::fabs(values[i] - original[i]);
      }
      // A transform that did nothing would pass both the energy and the round-trip checks, so the
      // values must have changed.
      EXPECT_GT(moved, 1e-3);
      EXPECT_NEAR(energy_out, energy_in, 1e-9 * energy_in);
      ASSERT_EQ(t.dwt(values.data(), n, -1), 1);
      // The 12- and 20-coefficient sets are kept to 12 decimals, orthonormal to about 1e-12.
      for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(values[i], original[i], 1e-10 * n) << i;
    }
  }
}

TEST(Wavelet, RefusedLengthsLeaveTheArray) {
  for (const Transform &t : kTransforms) {
    // 0, 2 and 3 are below the minimum of 4, while 6, 12 and 24 are not powers of two.
    for (uint32_t n : {0u, 2u, 3u, 6u, 12u, 24u}) {
      Values values = signal(24);
      const Values original = values;
      EXPECT_EQ(t.dwt(values.data(), n, 1), 0) << t.name << " " << n;
      EXPECT_EQ(values, original);
    }
    EXPECT_EQ(t.dwt(nullptr, 8, 1), 0);
    EXPECT_EQ(t.step(nullptr, 8, 1), 0);
    Values values = signal(8);
    EXPECT_EQ(t.step(values.data(), 6, 1), 0);
  }
  Values values = signal(8);
  EXPECT_EQ(dwt(values.data(), 8, 1, nullptr), 0);
  // 2^31 is a power of two, so the size bound alone refuses it, and must do so before touching an
  // array of 8 values.
  EXPECT_EQ(dwt(values.data(), 1u << 31, 1, daub4_step), 0);  // above the matrix bound
}

TEST(Wavelet, ConstantArrayHasNoDetail) {
  for (const Transform &t : kTransforms) {
    Values values(32, 3.5);
    ASSERT_EQ(t.dwt(values.data(), 32, 1), 1);
    // The first two values hold the smooth part and are skipped. All the energy sits there: 32 x
    // 3.5^2 = 392, which is two values of magnitude 14.
    for (size_t i = 2; i < values.size(); ++i) EXPECT_NEAR(values[i], 0.0, 1e-10) << t.name << i;
  }
}

TEST(Wavelet, GeneralStepWithFourCoefficientsIsTheFourCoefficientStep) {
  for (uint32_t m : {4u, 8u, 16u, 64u}) {
    for (int32_t direction : {1, -1}) {
      Values general = signal(m), special = signal(m);
      ASSERT_EQ(pwt_step(general.data(), m, 4, direction), 1);
      ASSERT_EQ(daub4_step(special.data(), m, direction), 1);
      for (uint32_t i = 0; i < m; ++i) EXPECT_NEAR(general[i], special[i], 1e-14) << m << " " << i;
    }
  }
}

TEST(Wavelet, MatrixColumnTransform) {
  for (const Transform &t : kTransforms) {
    const Values original = signal(16);
    Values expected = original;
    t.dwt(expected.data(), 16, 1);
    // Column 1 stays zero so that a write outside column 0 would show.
    Mx m(tlmx_new_fill(16, 2, 0.0));
    for (int32_t r = 0; r < 16; ++r) tlmx_set(m.get(), r, 0, original[size_t(r)]);
    ASSERT_EQ(t.mx(m.get(), 1), 1);
    for (int32_t r = 0; r < 16; ++r) {
      EXPECT_DOUBLE_EQ(tlmx_get(m.get(), r, 0), expected[size_t(r)]);
      EXPECT_EQ(tlmx_get(m.get(), r, 1), 0.0);
    }
    Mx complex_column(tlmx_new(16, 1, 1, nullptr));
    EXPECT_EQ(t.mx(complex_column.get(), 1), 0);
    EXPECT_EQ(t.mx(nullptr, 1), 0);
  }
}

TEST(Wavelet, MultiDimensionalTransformRunsAlongEachDimension) {
  const uint32_t sizes[] = {4, 8};
  const Values original = signal(32);
  Values values = original;
  ASSERT_EQ(dwt_nd(values.data(), sizes, 2, 1, dwt_daub4), 1);
  // By hand: each of the 8 runs of 4 consecutive values, then each of the 4 runs of 8 values 4
  // apart.
  Values expected = original;
  for (int run = 0; run < 8; ++run) dwt_daub4(expected.data() + 4 * run, 4, 1);
  for (int run = 0; run < 4; ++run) {
    Values column(8);
    for (int k = 0; k < 8; ++k) column[size_t(k)] = expected[size_t(run + 4 * k)];
    dwt_daub4(column.data(), 8, 1);
    for (int k = 0; k < 8; ++k) expected[size_t(run + 4 * k)] = column[size_t(k)];
  }
  for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], expected[i]) << i;
  ASSERT_EQ(dwt_nd(values.data(), sizes, 2, -1, dwt_daub4), 1);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], original[i], 1e-12) << i;

  const uint32_t too_small[] = {4, 2};
  const uint32_t not_power[] = {4, 6};
  // Each size alone is acceptable, but their product is 2^32, which wraps to 0 in 32 bits.
  const uint32_t too_large[] = {1u << 16, 1u << 16};
  EXPECT_EQ(dwt_nd(values.data(), too_small, 2, 1, dwt_daub4), 0);
  EXPECT_EQ(dwt_nd(values.data(), not_power, 2, 1, dwt_daub4), 0);
  EXPECT_EQ(dwt_nd(values.data(), too_large, 2, 1, dwt_daub4), 0);
  EXPECT_EQ(dwt_nd(values.data(), sizes, 0, 1, dwt_daub4), 0);
  EXPECT_EQ(dwt_nd(values.data(), sizes, 2, 1, nullptr), 0);
  EXPECT_EQ(dwt_nd(nullptr, sizes, 2, 1, dwt_daub4), 0);
}

TEST(Wavelet, DenoisingRemovesSmallCoefficientsAndKeepsLargeOnes) {
  for (const Transform &t : kTransforms) {
    SCOPED_TRACE(t.name);
    // Coefficients: three large ones, the rest small; the signal is their inverse transform.
    Values coefficients(64);
    for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = 0.01 * std::sin(double(i));
    coefficients[0] = 10;
    coefficients[5] = -8;
    coefficients[40] = 6;
    Values values = coefficients;
    ASSERT_EQ(t.dwt(values.data(), 64, -1), 1);
    // Threshold 0.01 x |10 - (-8)| = 0.18: every small coefficient goes, the large ones stay.
    ASSERT_EQ(t.denoise(values.data(), 64, 0.01), 1);
    ASSERT_EQ(t.dwt(values.data(), 64, 1), 1);
    for (size_t i = 0; i < values.size(); ++i) {
      const double expected = i == 0 || i == 5 || i == 40 ? coefficients[i] : 0.0;
      EXPECT_NEAR(values[i], expected, 1e-9) << i;
    }
  }
}

TEST(Wavelet, DenoisingThresholdEnds) {
  for (const Transform &t : kTransforms) {
    // x = 0: forward and inverse only.
    const Values original = signal(32);
    Values values = original;
    EXPECT_EQ(t.denoise(values.data(), 32, 0.0), 1);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], original[i], 1e-9);
    // x = 1 with coefficients of both signs: no magnitude reaches max - min, all go.
    EXPECT_EQ(t.denoise(values.data(), 32, 1.0), 1);
    for (double v : values) EXPECT_NEAR(v, 0.0, 1e-15) << t.name;
    EXPECT_EQ(t.denoise(values.data(), 6, 0.1), 0);
    EXPECT_EQ(t.denoise(nullptr, 32, 0.1), 0);
  }
  Values values = {1, -2, 0.5, 0.01};
  // Called directly, the thresholding refuses a fraction of zero or less, whereas the whole
  // denoising above accepts 0 and returns 1.
  EXPECT_EQ(wavelet_denoise_rel(values.data(), 4, 0.0), 0);
  EXPECT_EQ(wavelet_denoise_rel(values.data(), 4, -1.0), 0);
  EXPECT_EQ(values, (Values{1, -2, 0.5, 0.01}));
  // The limit is 0.1 x (1 - (-2)) = 0.3, so 0.5 stays and 0.01 becomes 0.
  EXPECT_EQ(wavelet_denoise_rel(values.data(), 4, 0.1), 1);  // limit 0.3
  EXPECT_EQ(values, (Values{1, -2, 0.5, 0}));
  EXPECT_EQ(wavelet_denoise(values.data(), 0, 0.1, daub4_step), 0);
  EXPECT_EQ(wavelet_denoise(values.data(), 4, 0.1, nullptr), 0);
}

}  // namespace
