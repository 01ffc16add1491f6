/*
 * Checks BER surfaces against answers that can be worked out by hand: a Gaussian noise eye whose
 * voltage at a given BER follows from Q, and small densities whose cells are easy to trace. A
 * density has one row per time position and leads, through stateye_pdf_surface, to a table with
 * voltages in column 0 and one further column per time position. Tests build a density, derive
 * surfaces from it and read their cells through that same call.
 */
#include "stateye/ber_surface.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/special.h"
#include "numerics/xyz.h"
#include "stat_eye_fixture.h"

namespace {

using korvex_test::Mx;
using stat_fixture::gaussian_eye;
using stat_fixture::pdf_of;
using stat_fixture::position_at_level;

// Upper-rail voltage of a noise eye of amplitude a and noise sigma at a BER: a - sigma Q^-1(2 BER).
double expected_level_volt(const gaussian_eye &g, double log10_ber) {
  // The factor 2 is there because the BER is half the tail of one rail: BER = 1/2 Q((a - v) /
  // sigma). With a = 0.1, sigma = 0.01 and a BER of 1e-12, Q^-1(2e-12) is about 6.94, giving about
  // 0.0306.
  return g.a - g.sigma * q_from_ber(2 * std::pow(10.0, log10_ber));
}

// The (voltage, value) curve of one surface column from the middle row up.
Mx upper_column(stateye_pdf *pdf, int32_t col) {
  tlmx *surface = stateye_pdf_surface(pdf);
  // With an odd row count m is the exact middle row, and the curve includes it: 9 rows give m = 4
  // and a curve of 5 rows.
  const int32_t rows = tlmx_rows(surface), m = rows / 2;
  tlmx *curve = tlmx_new(rows - m, 2, 0, nullptr);
  for (int32_t r = m; r < rows; ++r) {
    tlmx_set(curve, r - m, 0, tlmx_get(surface, r, 0));
    tlmx_set(curve, r - m, 1, tlmx_get(surface, r, col));
  }
  // Only the new curve gets an owner; the surface is reached through pdf and is not released here.
  return Mx(curve);
}

TEST(BerSurface, GaussianNoiseEyeFollowsQ) {
  gaussian_eye g(0.1, 0.01, 0.001, 0.2, 8);
  ASSERT_NE(g.table, nullptr);
  Mx direct(stateye_vcum_log(g.table, 1e-20));
  ASSERT_NE(direct.get(), nullptr);
  Mx upper_curve(upper_column(direct.get(), 3));

  Mx values(stateye_pdf_values(g.table)), volts(stateye_pdf_volts(g.table));
  // The call returns the lower side and hands the upper one out through this pointer, which goes
  // into an Mx before any ASSERT can leave the test.
  tlmx *upper_raw = nullptr;
  Mx lower(density_vbathtub_mid(values.get(), volts.get(), 0, 0, &upper_raw));
  Mx upper(upper_raw);
  ASSERT_NE(lower.get(), nullptr);
  ASSERT_NE(upper.get(), nullptr);

  // The voltages come in steps of dv, so a position is held to within one step. The eye is
  // symmetric about 0 V, hence the negated expectation for the lower side.
  for (double level : {-3.0, -6.0, -9.0, -12.0}) {
    const double expected = expected_level_volt(g, level);
    EXPECT_NEAR(position_at_level(upper_curve.get(), level), expected, g.dv) << level;
    EXPECT_NEAR(position_at_level(upper.get(), level), expected, g.dv) << level;
    EXPECT_NEAR(position_at_level(lower.get(), level), -expected, g.dv) << level;
  }

  tlmx *ext_upper_raw = nullptr;
  Mx ext_lower(density_vbathtub_mid(values.get(), volts.get(), 1e-8, 1e-20, &ext_upper_raw));
  Mx ext_upper(ext_upper_raw);
  ASSERT_NE(ext_upper.get(), nullptr);
  // All three levels lie below the 1e-8 given to the call, so they test the extended part of the
  // curve; the tolerance grows by a tenth of sigma for that.
  for (double level : {-9.0, -12.0, -15.0}) {
    const double expected = expected_level_volt(g, level);
    EXPECT_NEAR(position_at_level(ext_upper.get(), level), expected, g.dv + 0.1 * g.sigma) << level;
    EXPECT_NEAR(position_at_level(ext_lower.get(), level), -expected, g.dv + 0.1 * g.sigma)
        << level;
  }
}

// A small density of 4 time columns on a two-UI axis of 8 positions (-1 .. 0.75).
stateye_pdf *small_density() {
  // Voltages run from -0.4 to 0.4. The density is 1 at +-0.3, 0.5 at +-0.2 and 0 elsewhere, the
  // same at each time position, so the end rows are empty and the middle is open.
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 9; ++r) {
    const double v = (r - 4) * 0.1;
    const double p = (r == 1 || r == 7) ? 1.0 : (r == 2 || r == 6) ? 0.5 : 0.0;
    rows.push_back({v, p, p, p, p, p, p, p, p});
  }
  return pdf_of(stat_fixture::two_ui_axis(8), rows);
}

TEST(BerSurface, LevelClampsMatchTheDefaults) {
  // A minimum of 0 or at least 1e-8 acts as 1e-20; a trim at or below the minimum acts as 1e-8.
  korvex_test::Released<tlmx> pdf(small_density());
  Mx reference(stateye_vbath_log(pdf.get(), 1e-8, 1e-20));
  ASSERT_NE(reference.get(), nullptr);
  // In {1e-8, 1e-3} only the minimum is replaced; in {1e-20, 0} the minimum becomes 1e-20 and the
  // trim, now equal to it, becomes 1e-8. The pair of -1 shows that negative levels act like 0.
  struct Case {
    double trim, ber_min;
  } cases[] = {{0, 0}, {1e-8, 1e-8}, {1e-8, 1e-3}, {1e-20, 0}, {-1, -1}};
  for (const Case &c : cases) {
    Mx surface(stateye_vbath_log(pdf.get(), c.trim, c.ber_min));
    ASSERT_NE(surface.get(), nullptr);
    // A tolerance of 0 asks for identical cells, since the replaced levels should lead to the very
    // same calculation.
    korvex_test::expect_near_rows(korvex_test::real_rows(stateye_pdf_surface(surface.get())),
                                  korvex_test::real_rows(stateye_pdf_surface(reference.get())), 0);
  }
}

TEST(BerSurface, UiSpanNeedsBothEdges) {
  struct Case {
    std::vector<double> axis;
    int32_t count;
  } cases[] = {
      {{-0.5, -0.25, 0, 0.25}, 0},  // ends below 0.5 UI
      {{-1, -0.5, 0, 0.5, 1}, 2},   // -0.5 .. 0.5 over two steps
      {stat_fixture::two_ui_axis(8), 4},
  };
  for (const Case &c : cases) {
    // The extra entry in each row is the voltage in front of the densities.
    std::vector<std::vector<double>> rows(3, std::vector<double>(c.axis.size() + 1, 1.0));
    korvex_test::Released<tlmx> pdf(pdf_of(c.axis, rows));
    // The count is of steps, not positions: -0.5, 0, 0.5 are three positions but give 2.
    EXPECT_EQ(stateye_ui_span(pdf.get(), nullptr, nullptr), c.count);
    Mx surface(stateye_vcum_log(pdf.get(), 0));
    EXPECT_EQ(surface.get() != nullptr, c.count > 1);
  }
}

TEST(BerSurface, ExtendedMarkersAndLinearCoverage) {
  korvex_test::Released<tlmx> pdf(small_density());
  Mx log_surface(stateye_vbath_log(pdf.get(), 0, 0));
  Mx lin_surface(stateye_vbath_lin(pdf.get(), 0, 0));
  ASSERT_NE(log_surface.get(), nullptr);
  ASSERT_NE(lin_surface.get(), nullptr);
  tlmx *ls = stateye_pdf_surface(log_surface.get()), *ns = stateye_pdf_surface(lin_surface.get());
  // The density has 8 rows, one per time position; the 1 added stands for the voltage column of
  // its surface.
  ASSERT_EQ(tlmx_rows(pdf.get()) + 1, 9);
  EXPECT_EQ(tlmx_rows(log_surface.get()), 5);  // -0.5 .. 0.5 both included
  int uncovered = 0, covered = 0;
  for (int32_t r = 0; r < tlmx_rows(ls); ++r)
    for (int32_t c = 1; c < tlmx_cols(ls); ++c) {
      const double lg = tlmx_get(ls, r, c), ln = tlmx_get(ns, r, c);
      // An exact comparison works because an unreached cell keeps the marker itself, not a
      // computed level.
      if (lg == -300) {
        ++uncovered;
        EXPECT_EQ(ln, 0) << r << "," << c;  // a cell no side reached reads 0
      } else {
        ++covered;
        EXPECT_NEAR(ln, std::pow(10.0, lg), 1e-12) << r << "," << c;  // log 0 gives BER 1
      }
    }
  // Both kinds of cell must occur, or one branch above would pass without having checked anything.
  EXPECT_GT(covered, 0);
  EXPECT_GT(uncovered, 0);
}

TEST(BerSurface, VerticalSidesSkipASurfaceWithoutAVoltageStep) {
  // The small density with its first two kept rows (1 and 2) at voltages gap apart: a step of
  // 1e-16 V or less leaves every cell unwritten.
  struct Case {
    double gap;
    bool written;
  } cases[] = {{0.1, true}, {1e-15, true}, {1e-16, false}, {1e-17, false}, {0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gap);
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 9; ++r) {
      // Row 1 sits at exactly 0 V so that the step to row 2 is exactly gap; beside a voltage such
      // as 0.1, a gap of 1e-17 would be lost in rounding. Row 0 is empty.
      const double v = r <= 1 ? (r - 1) * 0.1 : r == 2 ? c.gap : (r - 1) * 0.1;
      const double p = (r == 1 || r == 7) ? 1.0 : (r == 2 || r == 6) ? 0.5 : 0.0;
      rows.push_back({v, p, p, p, p, p, p, p, p});
    }
    korvex_test::Released<tlmx> pdf(pdf_of(stat_fixture::two_ui_axis(8), rows));
    Mx log_surface(stateye_vbath_log(pdf.get(), 0, 0));
    Mx lin_surface(stateye_vbath_lin(pdf.get(), 0, 0));
    ASSERT_NE(log_surface.get(), nullptr);
    ASSERT_NE(lin_surface.get(), nullptr);
    tlmx *ls = stateye_pdf_surface(log_surface.get()), *ns = stateye_pdf_surface(lin_surface.get());
    int covered = 0;
    for (int32_t r = 0; r < tlmx_rows(ls); ++r)
      for (int32_t col = 1; col < tlmx_cols(ls); ++col) {
        // Even a step of 0 must not leave an infinity or NaN in the surface.
        EXPECT_TRUE(std::isfinite(tlmx_get(ls, r, col))) << r << "," << col;
        if (tlmx_get(ls, r, col) != -300) ++covered;
        if (!c.written) {
          EXPECT_EQ(tlmx_get(ns, r, col), 0) << r << "," << col;
        }
      }
    EXPECT_EQ(covered > 0, c.written);
  }
}

TEST(BerSurface, DirectValuesFloorAndCropKeepsInputClipped) {
  // Row 0 sums to zero only once its negatives are clipped, and row 6 is zero already. With row 0
  // dropped, the 1e-150 row moves from index 3 to index 2, where the floor is checked.
  const double p[7] = {-1, 0.1, 1, 1e-150, 1, 0.1, 0};
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 7; ++r) rows.push_back({(r - 3) * 0.1, p[r], p[r], p[r]});
  korvex_test::Released<tlmx> pdf(pdf_of({-0.5, 0, 0.5}, rows));
  Mx surface(stateye_vcum_log(pdf.get(), 1e-30));
  ASSERT_NE(surface.get(), nullptr);
  tlmx *s = stateye_pdf_surface(surface.get());
  EXPECT_EQ(tlmx_rows(s), 5);          // zero-sum end rows dropped even with crop 0
  EXPECT_EQ(tlmx_get(s, 2, 2), -100);  // log10 of 5e-151, floored
  for (int32_t r = 0; r < tlmx_rows(s); ++r)
    for (int32_t c = 1; c < tlmx_cols(s); ++c) EXPECT_GE(tlmx_get(s, r, c), -100);
  EXPECT_EQ(tlmx_get(stateye_pdf_surface(pdf.get()), 0, 1), 0);  // negatives of the input now 0
  // The earlier call clipped the input in place, so both end rows are now all zeros; they stay
  // only because of the -1.
  Mx all(stateye_ber_contour(pdf.get(), 0, 0, -1, 0, 1, 1));
  EXPECT_EQ(tlmx_rows(stateye_pdf_surface(all.get())), 7);  // a negative crop keeps every row
}

TEST(BerSurface, MixAveragesOnTheFirstGrid) {
  korvex_test::Released<tlmx> pdf(small_density());
  Mx h(stateye_hcum_lin(pdf.get(), 0)), v(stateye_vcum_lin(pdf.get(), 0));
  Mx mix(stateye_cum_lin(pdf.get(), 0));
  ASSERT_NE(mix.get(), nullptr);
  tlmx *ms = stateye_pdf_surface(mix.get()), *hs = stateye_pdf_surface(h.get());
  for (int32_t r = 0; r < tlmx_rows(ms); ++r)
    for (int32_t c = 1; c < tlmx_cols(ms); ++c) {
      // Surface column c belongs to row c - 1 of the outer matrix, whose column 0 holds the time.
      const double t = tlmx_get(mix.get(), c - 1, 0), volt = tlmx_get(ms, r, 0);
      // The first input is read by index because the mix takes its grid; the second is looked up
      // by time and voltage, so its own grid need not match.
      EXPECT_NEAR(tlmx_get(ms, r, c),
                  0.5 * tlmx_get(hs, r, c) + 0.5 * xyz_lookup(v.get(), t, volt, 0, nullptr), 1e-12);
    }
  // The last argument 1 makes the inputs count as log10 values. Mixing h with itself must return g
  // whatever g is, so the linear values in h serve here too.
  Mx log_mix(stateye_ber_mix(h.get(), h.get(), 0.5, 0.5, 1));
  EXPECT_NEAR(tlmx_get(stateye_pdf_surface(log_mix.get()), 2, 2), tlmx_get(hs, 2, 2),
              1e-12);  // equal halves: log10(2 x 0.5 x 10^g) = g
  EXPECT_EQ(stateye_ber_mix(h.get(), nullptr, 0.5, 0.5, 0), nullptr);
}

}  // namespace
