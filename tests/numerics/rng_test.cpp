/*
 * Checks the random generator by exact values, by statistics and by its error answers. The
 * statistical tests either pass a drawing lambda to moments, which reduces many draws to mean,
 * variance and extremes, or count how often each table value turns up. Seeds are fixed, so a
 * repeated run sees the same draws and the tolerances do not fail at random. A table set with
 * rng_set_cdf decides the drawn values until it is removed with null.
 */
#include "numerics/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/rand.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Rng = Released<rng>;

// With 200000 draws the standard error of a uniform mean is sqrt(1 / 12 / 200000), about 0.00065,
// so a tolerance of 0.005 is more than seven times that. Fewer draws would need wider tolerances.
constexpr int kDraws = 200000;

struct Moments {
  double mean;
  double variance;
  double low;
  double high;
};

template <class Draw>
Moments moments(Draw draw, int n = kDraws) {
  // The infinite starts let the first draw set both extremes. n must be positive, since the sums
  // are divided by it.
  double sum = 0.0, sum2 = 0.0, low = INFINITY, high = -INFINITY;
  for (int i = 0; i < n; ++i) {
    double x = draw();
    sum += x;
    sum2 += x * x;
    low = std::fmin(low, x);
    high = std::fmax(high, x);
  }
  double mean = sum / n;
  // The variance is the mean of the squares minus the square of the mean: draws of 0 and 1 give
  // 0.5 - 0.25 = 0.25.
  return {mean, sum2 / n - mean * mean, low, high};
}

TEST(Rng, SameSeedSameSequenceOtherSeedOtherSequence) {
  Rng a(rng_new_seed(7)), b(rng_new_seed(7)), c(rng_new_seed(8));
  int differ = 0;
  for (int i = 0; i < 100; ++i) {
    // Each generator is drawn from once per pass, which keeps the three sequences in step.
    double x = rng_uniform(a.get());
    EXPECT_EQ(x, rng_uniform(b.get()));
    differ += x != rng_uniform(c.get());
  }
  EXPECT_EQ(differ, 100);
}

TEST(Rng, SeededDrawsAreThoseOfTheCipherOnEveryPlatform) {
  // rng_new_seed(1): key (1, fixed words), fixed state, advancing by enciphering; the values come
  // from an independent implementation of the cipher.
  Rng r(rng_new_seed(1));
  for (double expected : {0.3177931221182216, 0.6378191113853534, 0.5162423967069418})
    EXPECT_DOUBLE_EQ(rng_uniform(r.get()), expected);
  Rng same(rng_new(1, 0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0x510E527F, 0x9B05688C, 1));
  // The words spelled out with a last argument of 1 give the first value of rng_new_seed(1). Below
  // only that last argument changes, and the first draw changes with it.
  EXPECT_DOUBLE_EQ(rng_uniform(same.get()), 0.3177931221182216);
  Rng backwards(rng_new(1, 0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0x510E527F, 0x9B05688C, 0));
  EXPECT_NE(rng_uniform(backwards.get()), 0.3177931221182216);
}

TEST(Rng, UniformDrawsFillTheirRanges) {
  Rng r(rng_new_seed(12345));
  Moments u = moments([&] { return rng_uniform(r.get()); });
  EXPECT_NEAR(u.mean, 0.5, 0.005);
  EXPECT_NEAR(u.variance, 1.0 / 12, 0.002);
  EXPECT_GE(u.low, 0.0);
  EXPECT_LE(u.high, 1.0);
  // About 20 of the 200000 draws are expected within 1e-4 of each end, so both ends should be
  // reached.
  EXPECT_LT(u.low, 1e-4);
  EXPECT_GT(u.high, 1 - 1e-4);

  Moments sym = moments([&] { return rng_uniform_sym(r.get()); });
  EXPECT_NEAR(sym.mean, 0.0, 0.01);
  EXPECT_GE(sym.low, -1.0);
  EXPECT_LE(sym.high, 1.0);
  EXPECT_LT(sym.low, -0.999);

  Moments bits = moments([&] { return double(rng_bit(r.get())); });
  EXPECT_NEAR(bits.mean, 0.5, 0.005);
}

TEST(Rng, NullAndUnknownKindsAnswerMinusOne) {
  EXPECT_EQ(rng_uniform(nullptr), -1.0);
  EXPECT_EQ(rng_uniform_sym(nullptr), -1.0);
  EXPECT_EQ(rng_uniform_clamped(nullptr), -1.0);
  EXPECT_EQ(rng_bit(nullptr), 0);
  EXPECT_EQ(rng_set_cdf(nullptr, nullptr), 0);
  EXPECT_EQ(rng_cdf_normalise(nullptr), 0);
  Rng r(rng_new_seed(1));
  // The kind is overwritten with one that rng_uniform does not draw from. Its answer -1 lies
  // outside the [0, 1] of a plain uniform draw.
  obj_set_kind(r.get(), 5);
  EXPECT_EQ(rng_uniform(r.get()), -1.0);
}

TEST(Rng, SeedModeDrawsStandardGaussians) {
  Rng r(rng_new_seed_mode(99));
  ASSERT_NE(r.get(), nullptr);
  Moments g = moments([&] { return rng_uniform(r.get()); });
  EXPECT_NEAR(g.mean, 0.0, 0.01);
  EXPECT_NEAR(g.variance, 1.0, 0.02);
  // A standard deviate lies below -3.5 with a probability of about 0.00023, which makes some 46 of
  // 200000 draws on each side.
  EXPECT_LT(g.low, -3.5);
  EXPECT_GT(g.high, 3.5);

  // The symmetric draw passes the deviates unchanged; the clamped one cuts them to [-1, 1].
  Rng a(rng_new_seed_mode(5)), b(rng_new_seed_mode(5)), c(rng_new_seed_mode(5));
  int cut = 0;
  // The three generators share a seed, so the i-th draw of each starts from the same deviate and
  // can be compared exactly.
  for (int i = 0; i < 1000; ++i) {
    double x = rng_uniform(a.get());
    EXPECT_EQ(rng_uniform_sym(b.get()), x);
    double clamped = rng_uniform_clamped(c.get());
    EXPECT_EQ(clamped, std::fmax(-1.0, std::fmin(1.0, x)));
    cut += std::fabs(clamped) == 1.0;
  }
  EXPECT_GT(cut, 250);  // about 32 % of standard deviates lie outside [-1, 1]
  EXPECT_LT(cut, 400);
}

TEST(Rng, SetCdfAccumulatesAndNormalisesTheWeights) {
  Mx weights(real_matrix({{10, 1}, {20, 1}, {30, 2}}));
  Rng r(rng_new_seed(3));
  ASSERT_EQ(rng_set_cdf(r.get(), weights.get()), 1);
  // The weights 1, 1, 2 add up to 1, 2, 4 and are divided by the total 4. The value column stays
  // as it was.
  EXPECT_EQ(korvex_test::real_rows(r.get()->cdf), (Rows{{10, 0.25}, {20, 0.5}, {30, 1}}));
  EXPECT_EQ(tlmx_get(weights.get(), 2, 1), 2.0);  // the caller's table is copied

  int counts[3] = {0, 0, 0};
  for (int i = 0; i < kDraws; ++i) {
    double v = rng_uniform(r.get());
    ASSERT_TRUE(v == 10 || v == 20 || v == 30) << v;
    // The values 10, 20, 30 become the indexes 0, 1, 2. The ASSERT above must come first, as
    // another value could index outside the array.
    ++counts[int(v / 10) - 1];
  }
  EXPECT_NEAR(counts[0] / double(kDraws), 0.25, 0.005);
  EXPECT_NEAR(counts[1] / double(kDraws), 0.25, 0.005);
  EXPECT_NEAR(counts[2] / double(kDraws), 0.5, 0.005);
  // With a table the symmetric draw is the drawn value itself.
  double v = rng_uniform_sym(r.get());
  EXPECT_TRUE(v == 10 || v == 20 || v == 30);

  // A null table removes the current one and counts as success. The next draw is then at most 1,
  // below the smallest table value 10.
  ASSERT_EQ(rng_set_cdf(r.get(), nullptr), 1);
  EXPECT_EQ(r.get()->cdf, nullptr);
  EXPECT_LE(rng_uniform(r.get()), 1.0);
}

TEST(Rng, OneColumnTableDrawsItsValuesWithEqualWeights) {
  Mx values(real_matrix({{-1}, {0}, {2}, {5}}));
  Rng r(rng_new_seed(4));
  ASSERT_EQ(rng_set_cdf(r.get(), values.get()), 1);
  std::vector<int> counts(4);
  const double levels[] = {-1, 0, 2, 5};
  for (int i = 0; i < kDraws; ++i) {
    double v = rng_uniform(r.get());
    int k = 0;
    while (k < 4 && levels[k] != v) ++k;
    // The search stops at 4 for a value that is not in the table, which must be caught before k is
    // used as an index.
    ASSERT_LT(k, 4) << v;
    ++counts[size_t(k)];
  }
  for (int count : counts) EXPECT_NEAR(count / double(kDraws), 0.25, 0.005);
}

TEST(Rng, TableAboveHelperBothDrawFromTheBaseGenerator) {
  Mx weights(real_matrix({{0, 1}, {1, 1}}));
  Rng r(rng_new_seed_mode(6));
  ASSERT_EQ(rng_set_cdf(r.get(), weights.get()), 1);
  for (int i = 0; i < 100; ++i) {
    double v = rng_uniform(r.get());
    // A Gaussian deviate would practically never be exactly 0 or 1, so these values show that the
    // table decides the result.
    EXPECT_TRUE(v == 0 || v == 1) << v;
  }
  EXPECT_EQ(r.get()->busy, 0);
}

TEST(Rng, NormaliseDividesByTheLastRow) {
  Mx table(real_matrix({{1, 2}, {2, 4}, {3, 8}}));
  ASSERT_EQ(rng_cdf_normalise(table.get()), 1);
  // The last row's 8 is the divisor: 2 / 8, 4 / 8 and 8 / 8. The table is changed in place.
  EXPECT_EQ(korvex_test::real_rows(table.get()), (Rows{{1, 0.25}, {2, 0.5}, {3, 1}}));
  Mx one(real_matrix({{1}, {2}}));
  // A single column has no accumulated weights beside its values, so there is nothing to divide.
  EXPECT_EQ(rng_cdf_normalise(one.get()), 0);
}

}  // namespace
