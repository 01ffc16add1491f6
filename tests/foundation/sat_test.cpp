/*
 * Checks arithmetic that clamps at the ends of the 32-bit and 64-bit ranges instead of wrapping:
 * conversion from double, sum, product and magnitude. Tables drive the conversions and products,
 * and single expectations cover the rest. The inputs cluster at the bounds, where an error of one
 * would show.
 */
#include "foundation/sat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(Sat, ConversionsTruncateAndStopAtTheRange) {
  struct Case {
    double x;
    int32_t expected32;
    int64_t expected64;
  };
  // Truncation goes toward zero, so -2.9 gives -2 and not -3. NaN lies on neither side of the
  // range and gives 0.
  const Case cases[] = {
      {-2.9, -2, -2},
      {2.9, 2, 2},
      {3e9, INT32_MAX, 3000000000},
      {-3e9, INT32_MIN, -3000000000},
      {2147483647.5, INT32_MAX, 2147483647},
      {-2147483648.5, INT32_MIN, -2147483648},
      {1e300, INT32_MAX, INT64_MAX},
      {-1e300, INT32_MIN, INT64_MIN},
      {9223372036854775807.0, INT32_MAX, INT64_MAX},  // 2^63: just beyond the 64-bit range
      {INFINITY, INT32_MAX, INT64_MAX},
      {-INFINITY, INT32_MIN, INT64_MIN},
      {NAN, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sat_i32(c.x), c.expected32) << c.x;
    EXPECT_EQ(sat_i64(c.x), c.expected64) << c.x;
  }
}

TEST(Sat, SumsStopAtTheBoundOfTheirDirection) {
  EXPECT_EQ(sat_add32(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(sat_add32(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(sat_add32(INT32_MAX, INT32_MIN), -1);
  EXPECT_EQ(sat_add32(-5, 3), -2);
  // The 64-bit sum must pass the 32-bit bound: 2147483647 + 1 is 2147483648 here.
  EXPECT_EQ(sat_add64(INT32_MAX, 1), int64_t{INT32_MAX} + 1);
  EXPECT_EQ(sat_add64(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(sat_add64(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(sat_add64(INT64_MAX, INT64_MIN), -1);
}

TEST(Sat, ProductsTakeTheBoundOfTheirSign) {
  struct Case {
    int64_t a, b, expected;
  };
  // INT64_MIN times -1 is 2^63, one beyond the largest value, so it clamps.
  const Case cases[] = {
      {3, -4, -12},
      {int64_t{1} << 32, int64_t{1} << 31, INT64_MAX},     // 2^63: one beyond the largest
      {int64_t{1} << 32, -(int64_t{1} << 31), INT64_MIN},  // exactly the smallest value: fits
      {-(int64_t{1} << 32), int64_t{1} << 32, INT64_MIN},
      {-(int64_t{1} << 32), -(int64_t{1} << 32), INT64_MAX},
      {INT64_MIN, -1, INT64_MAX},
      {INT64_MIN, 1, INT64_MIN},
      {INT64_MAX, 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(sat_mul64(c.a, c.b), c.expected) << c.a << " x " << c.b;
}

TEST(Sat, MagnitudeOfTheSmallestValueIsTheLargest) {
  // Negating INT32_MIN would need 2^31, one more than INT32_MAX holds.
  EXPECT_EQ(sat_abs32(INT32_MIN), INT32_MAX);
  EXPECT_EQ(sat_abs32(-7), 7);
  EXPECT_EQ(sat_abs32(7), 7);
  EXPECT_EQ(sat_abs64(INT64_MIN), INT64_MAX);
  EXPECT_EQ(sat_abs64(INT64_MIN + 1), INT64_MAX);
  EXPECT_EQ(sat_abs64(-7), 7);
  EXPECT_EQ(sat_abs64(0), 0);
}

}  // namespace
