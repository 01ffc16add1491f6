// Saturating integer arithmetic: truncating conversions of doubles to 32- and 64-bit integers,
// and sums, products and magnitudes that stop at the range of their type instead of wrapping.
// Counts read from parameter text and positions derived from them go through these, so that no
// input can make a count overflow. Every folder uses them; all are inline because they sit on
// per-sample and per-phase-step paths. Pure functions: safe from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// trunc(x) as a 32-bit integer: saturates at the 32-bit range, 0 for a value that is not a number.
inline int32_t sat_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

// trunc(x) as a 64-bit integer: saturates at the 64-bit range, 0 for a value that is not a number.
inline int64_t sat_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// a + b saturated at the 32-bit range.
inline int32_t sat_add32(int32_t a, int32_t b) {
  int32_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}

// a + b saturated at the 64-bit range.
inline int64_t sat_add64(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a x b saturated at the 64-bit range: the bound of the product's sign.
inline int64_t sat_mul64(int64_t a, int64_t b) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

// |a| as a 32-bit integer: the largest value for the smallest one, whose magnitude does not fit.
inline int32_t sat_abs32(int32_t a) {
  if (a == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
  return a < 0 ? -a : a;
}

// |a| as a 64-bit integer: the largest value for the smallest one, whose magnitude does not fit.
inline int64_t sat_abs64(int64_t a) {
  if (a == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return a < 0 ? -a : a;
}
