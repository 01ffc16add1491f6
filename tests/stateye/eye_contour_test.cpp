/*
 * Checks how contours of a given level are found in an eye density: the scan of one column for the
 * row that reaches the level, the voltage interpolated there, and whole contours from hand-made
 * tables and from a fed eye. The eye tests give pulses, jitter and noise before they ask for a
 * contour. They then change the jitter settings to show which variant reads a kept surface and
 * which builds a new one.
 */
#include "stateye/eye_contour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/xyz.h"
#include "stat_eye_fixture.h"
#include "stateye/ber_surface.h"
#include "stateye/eye_results.h"
#include "stateye/stateye_post.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Eye = Released<eye_acc>;

TEST(EyeContour, CrossingRowsByDirection) {
  // One column of 6 rows; the middle row (rows / 2 - 1 = 2) does not reach 1.
  Mx values(real_matrix({{2}, {0}, {0}, {0}, {3}, {0}}));
  // Direction 0 scans upward from row 0 and direction 1 downward from the last row, while 2 goes
  // down and 3 goes up from the middle row. Direction 3 reads rows 2, 3 and 4, so it hits at 4
  // with 3 before it. A hit on the first row read reports that row as its own previous one, as
  // direction 0 shows.
  struct Case {
    int direction;
    int32_t row, previous;
  } cases[] = {{0, 0, 0}, {1, 4, 5}, {2, 0, 1}, {3, 4, 3}};
  for (const Case &c : cases) {
    int32_t previous = -9;
    EXPECT_EQ(contour_crossing_row(values.get(), 0, 1.0, c.direction, &previous), c.row);
    EXPECT_EQ(previous, c.previous) << c.direction;
  }
  Mx none(real_matrix({{0}, {0}, {0}, {0}}));
  // Without a hit, directions 0, 1 and 2 return the index just past their scan, 4 or -1, but
  // direction 3 returns the last row, 3. The index alone cannot tell that from a real hit there.
  const int32_t expected[4] = {4, -1, -1, 3};
  for (int d = 0; d < 4; ++d)
    EXPECT_EQ(contour_crossing_row(none.get(), 0, 1.0, d, nullptr), expected[d]);
}

TEST(EyeContour, CrossingVoltsAtTheEdgesOfTheScan) {
  Mx volts(real_matrix({{-2}, {-1}, {0}, {1}, {2}}));
  // No row from the middle up to the last reaches the level: rmin is the last row's voltage.
  Mx low(real_matrix({{0}, {0}, {0}, {0}, {0.5}}));
  EXPECT_EQ(contour_crossing_volt(low.get(), volts.get(), 0, 1.0, 3), 2);
  // The middle row (1) already reaches it: rmin = fmax = its voltage.
  Mx mid(real_matrix({{0}, {5}, {0}, {0}, {0}}));
  EXPECT_EQ(contour_crossing_volt(mid.get(), volts.get(), 0, 1.0, 3), -1);
  EXPECT_EQ(contour_crossing_volt(mid.get(), volts.get(), 0, 1.0, 2), -1);
  // Interpolated between the crossing row and the one scanned before.
  Mx ramp(real_matrix({{0}, {0}, {1}, {3}, {0}}));
  // Rows 2 and 3 hold 1 and 3 at 0 V and 1 V, so level 2 lies at (2 - 1) / (3 - 1) = 0.5 V.
  EXPECT_DOUBLE_EQ(contour_crossing_volt(ramp.get(), volts.get(), 0, 2.0, 3), 0.5);
}

TEST(EyeContour, RowsNormalizeLeavesAZeroRowAtZero) {
  Mx values(real_matrix({{1, 1, 2}, {0, 0, 0}, {2, 0, 2}}));
  Mx normal(density_rows_normalize(values.get(), 1, 2));
  // Column 0 counts neither in the result nor in the sum, so row 0 gives 1 / (1 + 2) and 2 / (1 +
  // 2). Row 1 sums to 0 and must not become NaN through 0 / 0.
  EXPECT_EQ(korvex_test::real_rows(normal.get()), (Rows{{1.0 / 3, 2.0 / 3}, {0, 0}, {0, 1}}));
}

TEST(EyeContour, QuantileContour) {
  Rows surface;
  // Each column weighs -0.5, 0 and 0.5 V equally, so the density is symmetric about 0 V and the
  // bounds in columns 2 and 3 mirror each other.
  for (int r = 0; r < 3; ++r) surface.push_back({-0.5 + r * 0.5, 0.1, 0.2, 0.3});
  Released<tlmx> table(stat_fixture::pdf_of({0.0, 0.5, 1.0}, surface));
  EXPECT_EQ(contour_from_quantiles(table.get(), 10, 0), nullptr);
  EXPECT_EQ(contour_from_quantiles(table.get(), 10, 1.5), nullptr);
  // A row count of 0 selects the default of 100 rows.
  Mx c(contour_from_quantiles(table.get(), 0, 0.5));
  ASSERT_NE(c.get(), nullptr);
  EXPECT_EQ(tlmx_rows(c.get()), 100);
  EXPECT_NEAR(tlmx_get(c.get(), 0, 1), 0.2, 1e-12);
  EXPECT_NEAR(tlmx_get(c.get(), 0, 2), 0.3, 1e-12);
  EXPECT_NEAR(tlmx_get(c.get(), 0, 3), -0.3, 1e-12);
}

TEST(EyeContour, BerVariantsAndSurfaceReuse) {
  Eye eye(stat_fixture::fed_eye(16));
  stat_fixture::give_pulses(eye.get(), 16);
  eye_set_jitter_ber(eye.get(), 0.02, 0, 0, 0);
  eye_set_vnoise(eye.get(), 0.01, 0);
  // 0 and -1 have no finite logarithm and 1 has the logarithm 0; all three fall back to the
  // contour at 1e-12.
  for (double ber : {0.0, 1.0, -1.0}) {
    Mx weird(eye_contour_ber(eye.get(), ber, 0));
    Mx reference(eye_contour_ber(eye.get(), 1e-12, 0));
    ASSERT_NE(weird.get(), nullptr);
    EXPECT_EQ(korvex_test::real_rows(weird.get()), korvex_test::real_rows(reference.get())) << ber;
  }
  Mx first(eye_contour_ber2(eye.get(), 1e-6));
  ASSERT_NE(first.get(), nullptr);
  // Held as a raw pointer because the surface stays with the eye, which hands out the same one
  // again below.
  stateye_pdf *surface = eye_ber_v2(eye.get());
  ASSERT_NE(surface, nullptr);
  eye_set_jitter_ber(eye.get(), 0.02, 0, 1e-12, 1e-4);
  Mx second(eye_contour_ber2(eye.get(), 1e-6));
  // New jitter settings do not discard the kept surface, so the second contour is read from the
  // old one and equals the first.
  EXPECT_EQ(eye_ber_v2(eye.get()), surface);
  EXPECT_EQ(korvex_test::real_rows(first.get()), korvex_test::real_rows(second.get()));
  EXPECT_DOUBLE_EQ(tlmx_get(first.get(), tlmx_rows(first.get()) - 1, 0), 1.0);  // closed
  Mx stat(eye_stat_contour(eye.get()));
  EXPECT_EQ(stat.get(), nullptr);  // no statistical result attached
  Mx jn(eye_contour_jn(eye.get()));
  EXPECT_NE(jn.get(), nullptr);
}

TEST(EyeContour, VariantOneIsMadeAnewWithTheCurrentSettings) {
  Eye eye(stat_fixture::fed_eye(16));
  stat_fixture::give_pulses(eye.get(), 16);
  eye_set_jitter_ber(eye.get(), 0.02, 0, 0, 0);
  eye_set_vnoise(eye.get(), 0.01, 0);
  // The contour of variant 1 at log10 ber of the horizontal surface with the settings of now.
  auto expected_now = [&] {
    // The parameters are read on each call of the lambda, so a call after eye_set_jitter_ber uses
    // the new values.
    Mx surface(stateye_hbath_log(eye_density_isijn(eye.get()),
                                 eye_param_number(eye.get(), "trimber"),
                                 eye_param_number(eye.get(), "bathtub_ber_min")));
    return korvex_test::real_rows(Mx(eye_contour_extract_lber(surface.get(), -6)).get());
  };
  Mx first(eye_contour_ber1(eye.get(), 1e-6));
  ASSERT_NE(first.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(first.get()), expected_now());
  EXPECT_EQ(eye_ber_v1(eye.get()), nullptr);  // not kept in the slot
  eye_set_jitter_ber(eye.get(), 0.02, 0, 1e-12, 1e-4);
  Mx second(eye_contour_ber1(eye.get(), 1e-6));
  ASSERT_NE(second.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(second.get()), expected_now());
  // Without this check, settings that had no effect would let both comparisons above pass.
  EXPECT_NE(korvex_test::real_rows(first.get()), korvex_test::real_rows(second.get()));
  EXPECT_EQ(eye_ber_v1(eye.get()), nullptr);
}

TEST(EyeContour, ExtractBerIsTheLogBerExtraction) {
  Released<tlmx> pdf(stat_fixture::pdf_of(
      {-0.5, -0.25, 0, 0.25, 0.5}, {{-1, -1, -2, -3, -2, -1}, {0, -5, -9, -12, -9, -5},
                                    {1, -1, -2, -3, -2, -1}}));
  // Both functions take the level as a logarithm, here -6. At 0 V the surface is below it in the
  // three inner columns (-9, -12, -9) but not at the edges (-5).
  Mx a(eye_contour_extract_ber(pdf.get(), -6));
  Mx b(eye_contour_extract_lber(pdf.get(), -6));
  ASSERT_NE(a.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(a.get()), korvex_test::real_rows(b.get()));
}

}  // namespace
