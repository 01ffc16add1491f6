/*
 * Checks how a table is turned by a phase that grows from row to row, and how column pairs change
 * between real/imaginary and magnitude/angle form. Each test builds small tables, converts them
 * and compares the result with values worked out separately. Conversions that return a table hand
 * over a new one, which Table releases; tlmx_pairs_polar_to_ri changes its argument in place.
 */
#include "channel/tlmx_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "common/owned.h"
#include "numerics/tlmx.h"

namespace {

using Table = korvex_test::Released<tlmx>;
using Complex = std::complex<double>;

const double kPi = std::acos(-1.0);

// The first row sets the width, so at least one row is needed and no other may be longer. The
// caller owns the result.
tlmx *real_table(std::initializer_list<std::initializer_list<double>> rows) {
  const auto cols = int32_t(rows.begin()->size());
  tlmx *m = tlmx_new(int32_t(rows.size()), cols, 0, nullptr);
  int32_t r = 0;
  for (const auto &values : rows) {
    int32_t c = 0;
    for (double v : values) tlmx_set(m, r, c++, v);
    ++r;
  }
  return m;
}

Complex at(tlmx *m, int32_t r, int32_t c) {
  cplx v;
  tlmx_get_c(&v, m, r, c);
  return {v.re, v.im};
}

// Row r of n turns by r / n of the angle: with 4 rows and 2 rad, row 3 turns by 1.5 and none
// reaches 2. Flag 1 keeps column 0 as the abscissa, 0 turns it too.
TEST(TlmxPhaseRamp, RowsTurnByTheirShareOfTheAngle) {
  Table m(real_table({{0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {3, 1, 2}}));
  Table kept(tlmx_phase_ramp(m.get(), 2.0, 1));
  ASSERT_NE(kept.get(), nullptr);
  ASSERT_TRUE(tlmx_is_complex(kept.get()));
  for (int32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(at(kept.get(), r, 0), Complex(r, 0));
    const Complex turn = std::polar(1.0, r * 2.0 / 4);
    EXPECT_NEAR(std::abs(at(kept.get(), r, 1) - turn), 0, 1e-15);
    EXPECT_NEAR(std::abs(at(kept.get(), r, 2) - 2.0 * turn), 0, 1e-15);
  }
  Table all(tlmx_phase_ramp(m.get(), 2.0, 0));
  EXPECT_NEAR(std::abs(at(all.get(), 3, 0) - 3.0 * std::polar(1.0, 1.5)), 0, 1e-15);
}

TEST(TlmxPhaseRamp, PiFormsAndColumnCounts) {
  Table m(real_table({{0, 1}, {1, 1}}));
  Table ri(tlmx_phase_ramp_pi_ri(m.get(), 1));
  ASSERT_NE(ri.get(), nullptr);
  // One kept column and one pair make 3; with flag 0 both columns become pairs, which makes 4.
  EXPECT_EQ(tlmx_cols(ri.get()), 3);
  EXPECT_NEAR(tlmx_get(ri.get(), 1, 1), 0, 1e-15);  // cos(pi / 2)
  EXPECT_NEAR(tlmx_get(ri.get(), 1, 2), 1, 1e-15);
  Table ri_all(tlmx_phase_ramp_ri(m.get(), kPi, 0));
  EXPECT_EQ(tlmx_cols(ri_all.get()), 4);
  Table polar(tlmx_phase_ramp_pi_polar(m.get(), 1));
  // The real part holds the magnitude and the imaginary part the angle.
  EXPECT_NEAR(at(polar.get(), 1, 1).real(), 1, 1e-15);
  EXPECT_NEAR(at(polar.get(), 1, 1).imag(), kPi / 2, 1e-15);
  EXPECT_EQ(tlmx_phase_ramp(nullptr, 1, 1), nullptr);
}

TEST(TlmxMagphase, RoundTripAndUnwrap) {
  // Angles 170, -170 and -150 degrees: unwrapped they keep rising.
  Table ri(real_table({{1, std::cos(170 * kPi / 180), std::sin(170 * kPi / 180)},
                       {2, std::cos(-170 * kPi / 180), std::sin(-170 * kPi / 180)},
                       {3, 2 * std::cos(-150 * kPi / 180), 2 * std::sin(-150 * kPi / 180)}}));
  Table wrapped(tlmx_magphase(ri.get(), 0));
  Table unwrapped(tlmx_magphase(ri.get(), 1));
  ASSERT_NE(wrapped.get(), nullptr);
  ASSERT_NE(unwrapped.get(), nullptr);
  EXPECT_NEAR(tlmx_get(wrapped.get(), 1, 2), -170 * kPi / 180, 1e-12);
  // -170 + 360 = 190, so the step from 170 is 20 degrees instead of -340.
  EXPECT_NEAR(tlmx_get(unwrapped.get(), 1, 2), 190 * kPi / 180, 1e-12);
  EXPECT_NEAR(tlmx_get(unwrapped.get(), 2, 1), 2, 1e-12);
  EXPECT_NEAR(tlmx_get(unwrapped.get(), 2, 0), 3, 1e-15);
  Table back(tlmx_magphase_to_ri(unwrapped.get()));
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c)
      EXPECT_NEAR(tlmx_get(back.get(), r, c), tlmx_get(ri.get(), r, c), 1e-12);
  // This overwrites the table in place, so it has to follow the round trip that reads it.
  tlmx_pairs_polar_to_ri(unwrapped.get());
  EXPECT_NEAR(tlmx_get(unwrapped.get(), 2, 2), tlmx_get(ri.get(), 2, 2), 1e-12);
}

TEST(TlmxMagphase, NeedsAnAbscissaAndPairs) {
  // Four columns leave three after the abscissa, which do not form pairs. The in-place form then
  // changes nothing.
  Table even(real_table({{1, 2, 3, 4}}));
  EXPECT_EQ(tlmx_magphase(even.get(), 0), nullptr);
  EXPECT_EQ(tlmx_magphase_to_ri(even.get()), nullptr);
  tlmx_pairs_polar_to_ri(even.get());
  EXPECT_EQ(tlmx_get(even.get(), 0, 1), 2);
  Table complex_table(tlmx_new(1, 3, 1, nullptr));
  EXPECT_EQ(tlmx_magphase(complex_table.get(), 0), nullptr);
  tlmx_pairs_polar_to_ri(nullptr);
}

}  // namespace
