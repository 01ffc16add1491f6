/*
 * Checks the response of impulse columns to a single bit, given as a rectangle or as a trapezoid
 * with ramps and a delay. With a unit impulse at row 0 the response is the bit shape itself, so
 * the expected columns can be read as the sampled bit.
 */
#include "stateye/bit_pulse.h"

#include <gtest/gtest.h>

#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::column_rows;
using korvex_test::Rows;

// A unit impulse at row 0 in every one of cols columns of n rows.
tlmx *unit_impulses(int32_t n, int32_t cols) {
  tlmx *m = tlmx_new(n, cols, 0, nullptr);
  for (int32_t c = 0; c < cols; ++c) tlmx_set(m, 0, c, 1.0);
  return m;
}

TEST(BitPulse, RectangularBitOfFourSamples) {
  Mx impulse(unit_impulses(8, 1));
  Mx lengths(real_matrix({{4}}));
  Mx pulse(bit_pulse_response_rect(impulse.get(), lengths.get()));
  expect_near_rows(real_rows(pulse.get()), column_rows({0, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(BitPulse, TrapezoidRampsAndDelay) {
  struct Case {
    const char *what;
    double length, rise, fall, delay;
    std::vector<double> expected;  // 12 rows
  };
  // Samples on the bit's outer edges are 0. In the first case the rise gives 1/2 at row 1, and the
  // fall ends at row 10, so row 7 holds (10 - 7) / 4 = 0.75. The huge values check that such ends
  // and delays are clipped to the 12 rows.
  const Case cases[] = {
      {"L 10, r 2, f 4", 10, 2, 4, 0, {0, 0.5, 1, 1, 1, 1, 1, 0.75, 0.5, 0.25, 0, 0}},
      {"delayed by 2", 10, 2, 4, 2, {0, 0, 0, 0.5, 1, 1, 1, 1, 1, 0.75, 0.5, 0.25}},
      {"delayed past the start", 4, 0, 0, -2, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"cut at the end", 1e300, 0, 0, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"delay beyond the matrix", 4, 0, 0, -1e300, std::vector<double>(12, 0.0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx impulse(unit_impulses(12, 1));
    Mx lengths(real_matrix({{c.length}}));
    Mx ramps(real_matrix({{c.rise}, {c.fall}}));
    Mx delays(real_matrix({{c.delay}}));
    Mx pulse(bit_pulse_response(impulse.get(), lengths.get(), ramps.get(), delays.get()));
    expect_near_rows(real_rows(pulse.get()), column_rows(c.expected));
  }
}

TEST(BitPulse, ConvolvesEveryColumnWithItsOwnBit) {
  // The second column has height 2 at row 1 and a bit of length 3, so it fills rows 1 + 1 and 1 +
  // 2 with 2. The _n variant uses one length for both columns, which lengthens the first pulse to
  // rows 1 and 2.
  Mx impulses(real_matrix({{1, 0}, {0, 2}, {0, 0}, {0, 0}, {0, 0}}));
  Mx lengths(real_matrix({{2, 3}}));
  Mx pulse(bit_pulse_response_rect(impulses.get(), lengths.get()));
  expect_near_rows(real_rows(pulse.get()), {{0, 0}, {1, 0}, {0, 2}, {0, 2}, {0, 0}});
  Mx same(bit_pulse_response_n(impulses.get(), 3));
  expect_near_rows(real_rows(same.get()), {{0, 0}, {1, 0}, {1, 2}, {0, 2}, {0, 0}});
}

TEST(BitPulse, MissingOrComplexInputsGiveNone) {
  Mx impulse(unit_impulses(4, 1));
  Mx lengths(real_matrix({{2}}));
  Mx complex_impulse(tlmx_new(4, 1, 1, nullptr));
  EXPECT_EQ(bit_pulse_response(nullptr, lengths.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(bit_pulse_response(impulse.get(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(bit_pulse_response_rect(complex_impulse.get(), lengths.get()), nullptr);
  EXPECT_EQ(bit_pulse_response_n(nullptr, 4), nullptr);
}

}  // namespace
