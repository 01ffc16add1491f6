/*
 * Checks the figures taken from an eye: height, closed width, areas and centres from a contour
 * table, and mass, crossings, mask results and rectangle surfaces from a density. A contour row
 * holds the position, rmin, rmax, fmin and fmax, and a density's surface has the voltage in column
 * 0, followed by one column per position. The tables are small enough to work out by hand, and
 * outputs are often preset to impossible values so that a result left unwritten shows up. Null
 * tables and densities without mass are covered along with the normal cases.
 */
#include "stateye/eye_measure.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/tlmx_text.h"
#include "numerics/xyz.h"
#include "stat_eye_fixture.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;
using stat_fixture::pdf_of;

// A closed contour of 5 rows over one UI; the middle row's rmin and fmax as given.
tlmx *contour(double mid_rmin, double mid_fmax, double edge_rmin = 0.1, double edge_fmax = -0.1) {
  // Only the middle row and the two edge rows vary; the rows at 0.25 and 0.75 UI stay open with a
  // height of 0.2 + 0.2 = 0.4.
  return real_matrix({{0, edge_rmin, 0.5, -0.5, edge_fmax},
                      {0.25, 0.2, 0.5, -0.5, -0.2},
                      {0.5, mid_rmin, 0.5, -0.5, mid_fmax},
                      {0.75, 0.2, 0.5, -0.5, -0.2},
                      {1, edge_rmin, 0.5, -0.5, edge_fmax}});
}

TEST(EyeMeasure, HeightAndClosedPartOfTheUi) {
  struct Case {
    double mid_rmin, mid_fmax, edge_rmin, edge_fmax, height, closed;
  } cases[] = {
      {0.3, -0.3, 0.1, -0.1, 0.6, 0},   // open across the whole table
      {0.6, -0.3, 0.1, -0.1, 0, 1},     // rmin at or above rmax at 0.5 UI
      {-0.1, 0.1, 0.1, -0.1, -0.2, 1},  // height <= 0: the whole UI is closed
      {0.3, -0.3, -0.1, 0.1, 0.6, 0},   // closed first and last rows only: 0 + (1 - 1)
  };
  for (const Case &c : cases) {
    Mx table(contour(c.mid_rmin, c.mid_fmax, c.edge_rmin, c.edge_fmax));
    // The height is rmin - fmax in the middle row, 0.3 + 0.3 = 0.6 in the first case. It may be
    // negative, as in the third case, but is 0 when rmin reaches rmax. On a table of exactly one
    // UI the wrapping variant must agree.
    EXPECT_NEAR(eye_height_mid(table.get()), c.height, 1e-12);
    EXPECT_NEAR(eye_height_mid_wrap(table.get()), c.height, 1e-12);
    EXPECT_DOUBLE_EQ(eye_closed_ui(table.get()), c.closed);
  }
  // Edges closed at rows 0 and 4 only: a = ui 0, b = ui 1.
  Mx edges(real_matrix({{0, -0.1, 0.5, -0.5, 0.1},
                        {0.25, -0.1, 0.5, -0.5, 0.1},
                        {0.5, 0.3, 0.5, -0.5, -0.3},
                        {0.75, -0.1, 0.5, -0.5, 0.1},
                        {1, -0.1, 0.5, -0.5, 0.1}}));
  // Rows 1 and 3 are closed as well, since rmin - fmax is -0.1 - 0.1 = -0.2. The closed parts
  // therefore reach from 0 to 0.25 and from 0.75 to 1, together 0.5 UI.
  EXPECT_DOUBLE_EQ(eye_closed_ui(edges.get()), 0.25 + (1 - 0.75));
  EXPECT_EQ(eye_height_mid(nullptr), 0);
}

TEST(EyeMeasure, ContourStatsAndCentres) {
  Mx table(contour(0.3, -0.3));
  double outer = -1, means[4] = {-1, -1, -1, -1};
  const double inner =
      eye_contour_stats(table.get(), &outer, &means[0], &means[1], &means[2], &means[3]);
  // Each of the five rows counts with the full step of 0.25, the two end rows included, so this is
  // a plain sum and not the trapezoidal rule: 0.25 * 1.8 = 0.45. The outer area uses rmax - fmin =
  // 1 per row and comes to 1.25.
  EXPECT_NEAR(inner, 0.25 * (0.2 + 0.4 + 0.6 + 0.4 + 0.2), 1e-12);
  EXPECT_NEAR(outer, 0.25 * 5, 1e-12);
  EXPECT_NEAR(means[0], (0.1 + 0.2 + 0.3 + 0.2 + 0.1) / 5, 1e-12);
  EXPECT_NEAR(means[1], 0.5, 1e-12);
  // A null table still resets the output that was passed, and null outputs are accepted.
  EXPECT_EQ(eye_contour_stats(nullptr, &outer, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(outer, 0);
  int32_t row = -2;
  EXPECT_DOUBLE_EQ(contour_time_centre(table.get(), &row), 0.5);
  EXPECT_EQ(row, 2);
  EXPECT_DOUBLE_EQ(contour_volt_centre(table.get()), 0.0);
  Mx three(real_matrix({{0, 0.4, -0.2}, {1, 0.6, -0.1}}));
  // With three columns the centre lies midway between the largest upper and the smallest lower
  // value, which may come from different rows: 0.6 from row 1 and -0.2 from row 0.
  EXPECT_DOUBLE_EQ(contour_volt_centre(three.get()), (0.6 - 0.2) / 2);
  // The offset is the first centre minus the second, 0.2 - 0.
  EXPECT_DOUBLE_EQ(contour_volt_offset(three.get(), table.get()), 0.2);
}

// A density of 4 voltage rows over 3 positions (-0.5, 0, 0.5).
stateye_pdf *small_pdf(double scale = 1) {
  // A scale of 0 leaves the single 1 * scale at 0.5 V empty too, so the whole density has no mass.
  return pdf_of({-0.5, 0, 0.5}, {{-1, 1 * scale, 2 * scale, 0},
                                 {-0.5, 0, 0, 0},
                                 {0.5, 0, 0, 1 * scale},
                                 {1, 1 * scale, 2 * scale, 0}});
}

TEST(EyeMeasure, DensityMeasuresWithoutMassGiveZero) {
  korvex_test::Released<tlmx> empty(small_pdf(0));
  double upper = 9, lower = 9, height = 9, left = 9, right = 9;
  // A density without mass still counts as measured and returns 1 with zeros; only the null
  // density below returns 0.
  ASSERT_EQ(eye_measure_density(empty.get(), &upper, &lower, nullptr, nullptr, &height), 1);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(height, 0);
  ASSERT_EQ(eye_mean_crossing(empty.get(), &left, &right), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  Mx mask(real_matrix({{-0.25, 0.5, -0.5}, {0.25, 0.5, -0.5}}));
  EXPECT_EQ(eye_mask_fraction(empty.get(), mask.get(), 0), 0);
  EXPECT_EQ(eye_measure_density(nullptr, &upper, &lower, nullptr, nullptr, &height), 0);

  korvex_test::Released<tlmx> pdf(small_pdf());
  int32_t row = -1, col = -1;
  ASSERT_EQ(eye_measure_density(pdf.get(), &upper, &lower, &row, &col, &height), 1);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 1);
  // At position 0 the rows at -0.5 and 0.5 V are empty, so the opening reaches to the mass at -1
  // and 1 V.
  EXPECT_DOUBLE_EQ(height, 2.0);      // from -1 V to 1 V
  EXPECT_DOUBLE_EQ(lower, -1.0 / 2);  // mass at -1 V below the middle row
  EXPECT_DOUBLE_EQ(upper, 1.0 / 2);
  ASSERT_EQ(eye_mean_crossing(pdf.get(), &left, &right), 1);
  EXPECT_EQ(left, 0);  // the middle row (1) has no mass
}

TEST(EyeMeasure, RectangleBerSize) {
  Rows rows;
  for (int r = 0; r < 10; ++r) {
    std::vector<double> row{r * 0.1};
    // Mass sits only in the first and last voltage rows, which leaves the inside of the eye empty.
    for (int c = 0; c < 10; ++c) row.push_back(r == 0 || r == 9 ? 1.0 : 0.0);
    rows.push_back(row);
  }
  std::vector<double> axis;
  for (int c = 0; c < 10; ++c) axis.push_back(-0.5 + c / 9.0);
  korvex_test::Released<tlmx> pdf(pdf_of(axis, rows));
  Mx surface(ber_rect_surface(pdf.get(), 4, 0));
  ASSERT_NE(surface.get(), nullptr);
  // A requested size of 4 comes out as 5, which gives the surface a centre cell. With the voltages
  // in column 0, that cell is row 2, column 3.
  EXPECT_EQ(tlmx_rows(surface.get()), 5);
  EXPECT_EQ(tlmx_rows(stateye_pdf_surface(surface.get())), 5);
  // Zero has no finite logarithm, so a cell without mass shows -100 instead.
  EXPECT_EQ(tlmx_get(stateye_pdf_surface(surface.get()), 2, 3), -100);  // the centre: no mass
  EXPECT_EQ(tlmx_get(stateye_pdf_surface(surface.get()), 0, 1), 0);     // no ring reaches it
  Mx automatic(ber_rect_surface(pdf.get(), 0, 0));  // N = 10 / 2 = 5
  EXPECT_EQ(tlmx_rows(automatic.get()), 5);
  EXPECT_EQ(ber_rect_surface(nullptr, 5, 0), nullptr);
}

TEST(EyeMeasure, MaskMarginAndAreaSearch) {
  korvex_test::Released<tlmx> pdf(small_pdf());
  // Fractions of 0 and 1 both give a margin of 0; only values between them are searched for a
  // result.
  EXPECT_EQ(eye_mask_margin(pdf.get(), 0), 0);
  EXPECT_EQ(eye_mask_margin(pdf.get(), 1), 0);
  const double m = eye_mask_margin(pdf.get(), 0.25);
  EXPECT_GE(m, 0);
  EXPECT_LE(m, 1);
  EXPECT_EQ(eye_mask_area_for_fraction(pdf.get(), 0, 0, 0, nullptr), 0);
  int converged = -1;
  eye_mask_area_for_fraction(pdf.get(), 0.3, 0, 5, &converged);
  // The flag starts at -1, so this shows that the search wrote it, without fixing whether it
  // converged.
  EXPECT_TRUE(converged == 0 || converged == 1);
}

TEST(EyeMeasure, OutputHelpers) {
  korvex_test::Released<tlmx> pdf(small_pdf());
  Mx normal(density_normalize_cols(pdf.get()));
  tlmx *s = stateye_pdf_surface(normal.get());
  // Each position is divided by its own sum: the first holds 1 and 1, giving 0.5, and the last
  // holds a single 1, which stays 1.
  EXPECT_DOUBLE_EQ(tlmx_get(s, 0, 1), 0.5);
  EXPECT_DOUBLE_EQ(tlmx_get(s, 2, 3), 1.0);

  Mx closed(density_close_period(pdf.get()));
  EXPECT_EQ(tlmx_rows(closed.get()), 3);  // spans one UI already
  korvex_test::Released<tlmx> short_pdf(pdf_of({-0.5, 0}, {{0, 1, 2}, {1, 3, 4}}));
  Mx period(density_close_period(short_pdf.get()));
  ASSERT_EQ(tlmx_rows(period.get()), 3);
  // The added position is the first one plus one UI, -0.5 + 1 = 0.5, and it repeats the first
  // position's densities, here 3 in row 1.
  EXPECT_DOUBLE_EQ(tlmx_get(period.get(), 2, 0), 0.5);
  EXPECT_DOUBLE_EQ(tlmx_get(stateye_pdf_surface(period.get()), 1, 3), 3);

  // The expected values follow truncation toward zero, with 1 added only when the fraction exceeds
  // 0.5. So 2.5 gives 2, 2.51 gives 3, and -2.7 gives -2 rather than -3. The return value is the
  // number of entries.
  Mx m(real_matrix({{-2.7, 2.5, 2.51, -0.5}}));
  EXPECT_EQ(mx_round_entries(m.get()), 4);
  EXPECT_EQ(korvex_test::real_rows(m.get()), (Rows{{-2, 2, 3, 0}}));

  Mx range(real_matrix({{-0.6}, {0.6}}));
  Mx cropped(density_crop_volt(pdf.get(), range.get()));
  ASSERT_NE(cropped.get(), nullptr);
  EXPECT_EQ(tlmx_rows(stateye_pdf_surface(cropped.get())), 3);  // -0.5 .. 1, the first at 0.6
  Mx values(real_matrix({{1, 2, 3, 4, 5}, {-1, 0, 1, 2, 3}}));
  Mx volts(real_matrix({{-1}, {1}}));
  Mx table(stateye_from_values(values.get(), 3, volts.get()));
  ASSERT_NE(table.get(), nullptr);
  // Three positions per UI, centred on 0, are 1/3 apart. The surface takes the middle three of the
  // five value columns, skipping (5 - 3) / 2 = 1 on each side, and puts the voltage in front.
  EXPECT_EQ(korvex_test::real_rows(table.get()), (Rows{{-1.0 / 3}, {0}, {1.0 / 3}}));
  EXPECT_EQ(korvex_test::real_rows(stateye_pdf_surface(table.get())),
            (Rows{{-1, 2, 3, 4}, {1, 0, 1, 2}}));
}

}  // namespace
