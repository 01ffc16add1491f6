/*
 * Checks jitter probability tables held as matrices, mostly with positions in column 0 and
 * probabilities in the columns after it, against values worked out by hand or by a second formula.
 * The tests go from single-term tables on a one-UI grid, through sine histograms and densities and
 * Gaussian tables, to the normalisers and the operations that resample or pad a table. Results
 * whose rows are read go into an Mx owner, and a null result is the refusal expected for bad
 * input. Gaussian kernels differ in holding their values in column 0, with no positions.
 */
#include "stateye/jit_pdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Adds one column from top to bottom. A probability column should give 1 after normalisation, so
// callers compare with a small tolerance for rounding.
double col_sum(tlmx *m, int32_t col) {
  double sum = 0.0;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) sum += tlmx_get(m, r, col);
  return sum;
}

// Rows of a one-UI table of 32 points whose probability is not 0: (row, position, probability).
Rows nonzero_rows(tlmx *m) {
  // The row index is kept beside the position, so a spike in the wrong row fails even if its
  // stored position looks right.
  Rows rows;
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    if (tlmx_get(m, r, 1) != 0.0) rows.push_back({double(r), tlmx_get(m, r, 0), tlmx_get(m, r, 1)});
  return rows;
}

// --- one-UI term tables ---

TEST(JitPdf, OneUiGridHasItsCentreRowAtZero) {
  // With 32 points, row r lies at (r - 15) / 32, so the grid runs from -15/32 to +16/32 and has
  // one more row above zero than below.
  Mx m(jit_offset_pdf(0.0, 32));
  ASSERT_EQ(tlmx_rows(m.get()), 32);
  EXPECT_EQ(tlmx_get(m.get(), 15, 0), 0.0);
  EXPECT_NEAR(tlmx_get(m.get(), 0, 0), -15.0 / 32, 1e-15);
  EXPECT_NEAR(tlmx_get(m.get(), 31, 0), 0.5, 1e-15);
  Mx odd(jit_offset_pdf(0.0, 5));  // centre row 5/2 - 1 = 1
  expect_near_rows(real_rows(odd.get()), {{-0.2, 0}, {0, 1}, {0.2, 0}, {0.4, 0}, {0.6, 0}});
}

TEST(JitPdf, TermTablesPlaceTheirSpikesAndBoxes) {
  using Builder = tlmx *(*)(double, int64_t);
  struct Case {
    const char *what;
    Builder builder;
    double x;
    Rows expected;  // (row, position, probability) of the rows that are not 0
  };
  const double u = 1.0 / 32;
  // Positions round to the nearest grid step, with halves going away from zero: 0.1 x 32 = 3.2
  // gives step 3, row 15 + 3 = 18, and -1.5 steps gives -2, row 13. An offset of 0.9 rounds to
  // step 29, past the last row, so that table exists but holds no mass. The dual spikes sit at
  // plus and minus the full argument, not half of it: 0.05 x 32 = 1.6 gives steps -2 and +2.
  const Case cases[] = {
      {"offset +0.1", jit_offset_pdf, 0.1, {{18, 3 * u, 1}}},
      {"offset -0.1", jit_offset_pdf, -0.1, {{12, -3 * u, 1}}},
      {"offset half step away from zero", jit_offset_pdf, -1.5 * u, {{13, -2 * u, 1}}},
      {"offset off the grid", jit_offset_pdf, 0.9, {}},
      {"dj 0.1",
       jit_dj_pdf,
       0.1,
       {{14, -u, 0.25}, {15, 0, 0.25}, {16, u, 0.25}, {17, 2 * u, 0.25}}},
      {"dj 0", jit_dj_pdf, 0.0, {{15, 0, 1}}},
      {"dcd 0.05", jit_dcd_pdf, 0.05, {{13, -2 * u, 0.5}, {17, 2 * u, 0.5}}},
      {"dcd 0.01", jit_dcd_pdf, 0.01, {{15, 0, 0.5}}},
      {"dcd half step up", jit_dcd_pdf, 1.5 * u, {{13, -2 * u, 0.5}, {17, 2 * u, 0.5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx m(c.builder(c.x, 32));
    ASSERT_NE(m.get(), nullptr);
    // The row count depends on the grid size alone, even when no spike lands on the grid.
    EXPECT_EQ(tlmx_rows(m.get()), 32);
    expect_near_rows(nonzero_rows(m.get()), c.expected, 1e-15);
  }
}

TEST(JitPdf, TermTablesRefuseWhatTheGridCannotHold) {
  // An offset of a whole UI is refused, while 0.9 in the test above still yields a table, so
  // callers must tell a null result from an all-zero one.
  EXPECT_EQ(jit_offset_pdf(1.0, 32), nullptr);
  EXPECT_EQ(jit_offset_pdf(0.1, 1), nullptr);
  EXPECT_EQ(jit_offset_pdf(NAN, 32), nullptr);
  EXPECT_EQ(jit_dj_pdf(1.01, 32), nullptr);
  EXPECT_EQ(jit_dj_pdf(0.1, 0), nullptr);
  EXPECT_EQ(jit_dcd_pdf(0.6, 32), nullptr);
  EXPECT_EQ(jit_dcd_pdf(0.1, 1), nullptr);
  // The row cap is checked as well as the lower limit on points, so one row above it gives no
  // table.
  EXPECT_EQ(jit_offset_pdf(0.1, kPdfMaxRows + 1), nullptr);
  Mx huge_negative(jit_dj_pdf(-1e300, 32));  // no row of the box lies inside: all zero
  ASSERT_NE(huge_negative.get(), nullptr);
  EXPECT_EQ(col_sum(huge_negative.get(), 1), 0.0);
}

TEST(JitPdf, ScaledDcdCarriesTheUnitInItsPositions) {
  // The amplitude is taken relative to the unit: 5e-12 / 1e-10 = 0.05 UI, or 1.6 steps, which
  // rounds to 2. The rows match those of the unscaled table, and only the positions are multiplied
  // by 1e-10.
  Mx m(jit_dcd_pdf_scaled(1e-10, 5e-12, 32));
  ASSERT_NE(m.get(), nullptr);
  // The positions are about 6e-12, so the tolerance has to be far smaller than that to test them
  // at all.
  expect_near_rows(nonzero_rows(m.get()), {{13, -2e-10 / 32, 0.5}, {17, 2e-10 / 32, 0.5}}, 1e-25);
  EXPECT_EQ(jit_dcd_pdf_scaled(0.0, 5e-12, 32), nullptr);
  EXPECT_EQ(jit_dcd_pdf_scaled(0.0, 0.0, 32), nullptr);
}

// --- sinusoidal jitter ---

TEST(JitSjHist, DeterministicToneHasItsOuterBinsHeaviest) {
  // An amplitude of 0.1 UI is 3.2 bins, which rounds to 3 on each side of zero and gives 2 x 3 + 1
  // = 7 rows.
  Mx m(jit_sj_ui_pdf(0.1, 0.01, 0.0, 32));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(tlmx_rows(m.get()), 7);  // bins -3 .. 3
  for (int32_t r = 0; r < 7; ++r) EXPECT_NEAR(tlmx_get(m.get(), r, 0), (r - 3) / 32.0, 1e-15);
  EXPECT_NEAR(col_sum(m.get(), 1), 1.0, 1e-12);
  // A sine lingers near its turning points. The outer bins cover only 2.5 to 3.2 bin widths, yet
  // each holds about 0.21 of the samples against about 0.13 for its neighbour.
  for (int32_t r = 1; r < 6; ++r) {
    EXPECT_GT(tlmx_get(m.get(), 0, 1), tlmx_get(m.get(), r, 1));
    EXPECT_GT(tlmx_get(m.get(), 6, 1), tlmx_get(m.get(), r, 1));
  }
  // A sine's amplitude density is symmetric: 1000 whole periods fill mirrored bins alike.
  EXPECT_NEAR(tlmx_get(m.get(), 0, 1), tlmx_get(m.get(), 6, 1), 2e-3);
}

TEST(JitSjHist, RandomPhaseRepeatsAndDrawsAtLeast1000Samples) {
  // A frequency of 0 selects random phases. The zero tolerance below requires both calls to draw
  // the same sequence, so the generator may not carry state from one call into the next.
  Mx a(jit_sj_hist(1.0, 0.1, 0.0, 0.0, 32, 0, 0));
  Mx b(jit_sj_hist(1.0, 0.1, 0.0, 0.0, 32, 0, 10));  // raised to 1000 as well
  ASSERT_NE(a.get(), nullptr);
  expect_near_rows(real_rows(a.get()), real_rows(b.get()), 0.0);
  // With 1000 samples each probability is a whole number of thousandths, which confirms the sample
  // count without reading it directly.
  for (int32_t r = 0; r < tlmx_rows(a.get()); ++r) {
    const double count = tlmx_get(a.get(), r, 1) * 1000;
    EXPECT_NEAR(count, std::round(count), 1e-9);
  }
  // The short form in UI must equal the 100k form with a unit interval of 1, row for row and bit
  // for bit.
  Mx c(jit_sj_ui_pdf_random(0.1, 32));
  Mx d(jit_sj_pdf_random_100k(1.0, 0.1, 32));
  expect_near_rows(real_rows(c.get()), real_rows(d.get()), 0.0);
}

TEST(JitSjHist, DifferenceFlagBinsTheChangesOfTheTone) {
  // A slow tone changes by far less than a bin from sample to sample.
  Mx m(jit_sj_hist(1.0, 0.1, 0.001, 0.0, 32, 1, 0));
  ASSERT_NE(m.get(), nullptr);
  expect_near_rows(real_rows(m.get()), {{0, 1}});
}

TEST(JitSjDensity, ArcsineCellMasses) {
  const double pi = std::acos(-1.0);
  // The share of time a sine spends between a and b is this difference of arcsines divided by pi;
  // the division is left to the expected rows. For A = 2.5 the cell from 1.5 to 2.5 gives (asin 1
  // - asin 0.6) / pi, about 0.295, against 0.128 for the centre cell.
  auto mass = [](double a, double b, double A) { return (std::asin(b / A) - std::asin(a / A)); };
  // Cells are centred on multiples of dx. An amplitude that ends exactly on a cell edge must not
  // open another cell of zero width, which is why 2.5 cells give 5 rows and not 7. Past the edge,
  // as with 3.2, the outer cells are cut at the amplitude so that asin never gets an argument
  // above 1.
  struct Case {
    const char *what;
    double A, dx;
    Rows expected;  // (position, probability)
  } cases[] = {
      {"below half a cell: one cell", 0.01, 1.0 / 32, {{0, 1}}},
      {"exactly half a cell", 0.5, 1.0, {{0, 1}}},
      {"2.5 cells: the outer cell ends at the amplitude",
       2.5,
       1.0,
       {{-2, mass(-2.5, -1.5, 2.5) / pi},
        {-1, mass(-1.5, -0.5, 2.5) / pi},
        {0, mass(-0.5, 0.5, 2.5) / pi},
        {1, mass(0.5, 1.5, 2.5) / pi},
        {2, mass(1.5, 2.5, 2.5) / pi}}},
      {"3.2 cells: the outer cells clipped at the amplitude",
       3.2,
       1.0,
       {{-3, mass(-3.2, -2.5, 3.2) / pi},
        {-2, mass(-2.5, -1.5, 3.2) / pi},
        {-1, mass(-1.5, -0.5, 3.2) / pi},
        {0, mass(-0.5, 0.5, 3.2) / pi},
        {1, mass(0.5, 1.5, 3.2) / pi},
        {2, mass(1.5, 2.5, 3.2) / pi},
        {3, mass(2.5, 3.2, 3.2) / pi}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx m(jit_sj_density(c.A, c.dx));
    ASSERT_NE(m.get(), nullptr);
    expect_near_rows(real_rows(m.get()), c.expected, 1e-12);
    EXPECT_NEAR(col_sum(m.get(), 1), 1.0, 1e-12);
  }
  // Each bad value is tried first as the amplitude and then as the step, with the other argument
  // valid, so both checks are exercised separately.
  for (double bad : {0.0, -0.1, double(INFINITY), double(NAN)}) {
    EXPECT_EQ(jit_sj_density(bad, 0.01), nullptr) << bad;
    EXPECT_EQ(jit_sj_density(0.1, bad), nullptr) << bad;
  }
  EXPECT_EQ(jit_sj_density(1.0, 1e-9), nullptr);  // 2e9 cells
}

TEST(JitSjDensity, FineGridHasTheSinesMoments) {
  // A sine of amplitude A spends its time with mean 0 and mean square A^2 / 2.
  const double A = 0.1;
  // Cells of A / 1000 make the error from using cell centres small: the mean square should be
  // 0.005, and the tolerance below is 1e-5.
  Mx m(jit_sj_density(A, A / 1000));
  ASSERT_NE(m.get(), nullptr);
  double mean = 0, square = 0;
  for (int32_t r = 0; r < tlmx_rows(m.get()); ++r) {
    const double x = tlmx_get(m.get(), r, 0), p = tlmx_get(m.get(), r, 1);
    mean += p * x;
    square += p * x * x;
  }
  EXPECT_NEAR(mean, 0, 1e-15);
  EXPECT_NEAR(square, A * A / 2, 1e-3 * A * A);
}

TEST(JitSjHist, RefusesWithoutAmplitudePointsOrTime) {
  EXPECT_EQ(jit_sj_hist(1.0, 0.0, 0.01, 0.0, 32, 0, 0), nullptr);
  EXPECT_EQ(jit_sj_hist(1.0, 0.1, 0.01, 0.0, 0, 0, 0), nullptr);
  // The observation time needs a unit interval or a frequency to be derived from. With both at
  // zero or below there is none, whereas the last case here has no unit interval but a frequency
  // of 0.5 and succeeds.
  EXPECT_EQ(jit_sj_hist(0.0, 0.1, 0.0, 0.0, 32, 0, 0), nullptr);  // no unit interval, no tone
  EXPECT_EQ(jit_sj_hist(-1.0, 0.1, -2.0, 0.0, 32, 0, 0), nullptr);
  EXPECT_EQ(jit_sj_pdf_random(0.0, 0.1, 32, 1000), nullptr);
  EXPECT_EQ(jit_sj_hist(1.0, 0.1, 1e-12, 0.0, 32, 0, 0), nullptr);  // 2e12 samples
  EXPECT_EQ(jit_sj_hist(1.0, 0.1, 0.01, 0.0, 32, 0, kPdfMaxRows + 1), nullptr);
  Mx one_period(jit_sj_hist(0.0, 0.1, 0.5, 0.0, 32, 0, 0));  // T = 1 / f
  ASSERT_NE(one_period.get(), nullptr);
  EXPECT_NEAR(col_sum(one_period.get(), 1), 1.0, 1e-12);
}

// --- Gaussian tables and kernels ---

TEST(GaussPdf, DensitiesUseTheUnitNormal) {
  // The arguments are position, sigma, mean. In the second check (3 - 1) / 2 = 1, so the exponent
  // is -0.5 and the extra factor 2 in the divisor is sigma.
  EXPECT_NEAR(gauss_density(0.0, 1.0, 0.0), 1.0 / std::sqrt(2 * M_PI), 1e-15);
  EXPECT_NEAR(gauss_density(3.0, 2.0, 1.0), std::exp(-0.5) / (2 * std::sqrt(2 * M_PI)), 1e-15);
  // The two-term density is the plain sum of both normals, not their average, so it integrates to
  // 2 until a table normalises it.
  EXPECT_NEAR(gauss2_density(0.5, 1.0, 0.0, 0.5, 1.0),
              gauss_density(0.5, 1.0, 0.0) + gauss_density(0.5, 0.5, 1.0), 1e-15);
}

TEST(GaussPdf, WidthTableStepsWidthOverN) {
  tlmx *values = nullptr;
  Mx m(gauss_pdf_width(4, 1.0, 0.25, 0.0, &values));
  // Takes ownership of the second table now, because the pointer variable is reused for the
  // refused call at the end of the test.
  Mx owned_values(values);
  ASSERT_NE(m.get(), nullptr);
  ASSERT_NE(values, nullptr);
  // Step 1.0 / 4 = 0.25 with zero at row 4/2 - 1 = 1, the same layout as the one-UI grid.
  const std::vector<double> positions = {-0.25, 0.0, 0.25, 0.5};
  double sum = 0.0;
  for (int32_t r = 0; r < 4; ++r) sum += gauss_density(positions[size_t(r)], 0.25, 0.0);
  for (int32_t r = 0; r < 4; ++r) {
    EXPECT_NEAR(tlmx_get(m.get(), r, 0), positions[size_t(r)], 1e-15);
    EXPECT_NEAR(tlmx_get(m.get(), r, 1), gauss_density(positions[size_t(r)], 0.25, 0.0) / sum,
                1e-15);
    EXPECT_EQ(tlmx_get(values, r, 0), tlmx_get(m.get(), r, 1));
  }
  // A point count of 0 falls back to 101 rows, and the output pointer may be null when the values
  // are not wanted.
  Mx defaulted(gauss_pdf_width(0, 1.0, 0.1, 0.0, nullptr));
  EXPECT_EQ(tlmx_rows(defaulted.get()), 101);
  // A refusal also clears the caller's pointer, which still held the earlier table, so a stale
  // result cannot be read by mistake.
  EXPECT_EQ(gauss_pdf_width(4, 1.0, 0.0, 0.0, &values), nullptr);
  EXPECT_EQ(values, nullptr);
}

TEST(GaussPdf, WidthTableRefusesWhatIsNotFinite) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    double width, sigma, mean;
  };
  const Case cases[] = {
      {nan, 0.1, 0.0}, {inf, 0.1, 0.0}, {-inf, 0.1, 0.0}, {1.0, nan, 0.0},
      {1.0, inf, 0.0}, {1.0, 0.1, nan}, {1.0, 0.1, inf},
      {1.0, 1e-320, 0.0},  // the density at the mean overflows
  };
  // With 16 points row 7 lies exactly at 0. There the tiny sigma gives about 0.4 / 1e-320, beyond
  // the range of a double, and normalising by an infinite sum would leave no usable probabilities.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.sigma << " " << c.mean);
    tlmx *values = nullptr;
    Mx m(gauss_pdf_width(16, c.width, c.sigma, c.mean, &values));
    EXPECT_EQ(m.get(), nullptr);
    EXPECT_EQ(values, nullptr);
  }
}

TEST(GaussPdf, RangeTableSnapsItsMeansDownToTheGrid) {
  // Five points from 0 to 1 include both ends, so the step is 0.25. The mean 0.9 shows the
  // direction of the snap: the nearest grid point is 1.0, but 0.75 is used.
  Mx m(gauss2_pdf_range(5, 0.0, 1.0, 0.1, 0.3, 0.1, 0.9, nullptr));  // means 0.25 and 0.75
  ASSERT_NE(m.get(), nullptr);
  double sum = 0.0;
  for (int r = 0; r < 5; ++r) sum += gauss2_density(0.25 * r, 0.1, 0.25, 0.1, 0.75);
  for (int32_t r = 0; r < 5; ++r) {
    EXPECT_NEAR(tlmx_get(m.get(), r, 0), 0.25 * r, 1e-15);
    EXPECT_NEAR(tlmx_get(m.get(), r, 1), gauss2_density(0.25 * r, 0.1, 0.25, 0.1, 0.75) / sum,
                1e-15);
  }
  // A mean below the grid's start keeps its value.
  Mx below(gauss2_pdf_range(5, 0.0, 1.0, 0.1, -0.3, 0.1, -0.3, nullptr));
  EXPECT_NEAR(
      tlmx_get(below.get(), 0, 1),
      gauss_density(0.0, 0.1, -0.3) /
          [] {
            double s = 0;
            for (int r = 0; r < 5; ++r) s += gauss_density(0.25 * r, 0.1, -0.3);
            return s;
          }(),
      1e-12);
  // Fewer than two points cannot span a range, so a count of 1 also falls back to 101 rows.
  EXPECT_EQ(tlmx_rows(Mx(gauss2_pdf_range(1, 0.0, 1.0, 0.1, 0.5, 0.1, 0.5, nullptr)).get()), 101);
  EXPECT_EQ(gauss2_pdf_range(5, 0.0, 1.0, 0.0, 0.5, 0.1, 0.5, nullptr), nullptr);
}

TEST(GaussBoxKernel, CentresAtRowHalfNAndNormalises) {
  Mx plain(gauss_box_kernel(64, 1.0, 0.02, 0.0));
  ASSERT_NE(plain.get(), nullptr);
  ASSERT_EQ(tlmx_rows(plain.get()), 64);
  EXPECT_NEAR(col_sum(plain.get(), 0), 1.0, 1e-12);
  // The peak is at row n/2 = 32, one row later than the zero row of the position tables. Code that
  // combines the two has to allow for that shift.
  EXPECT_GT(tlmx_get(plain.get(), 32, 0), tlmx_get(plain.get(), 31, 0));
  EXPECT_NEAR(tlmx_get(plain.get(), 31, 0), tlmx_get(plain.get(), 33, 0), 1e-15);

  Mx boxed(gauss_box_kernel_peak(64, 1.0, 0.02, 0.25));
  ASSERT_NE(boxed.get(), nullptr);
  double peak = 0.0;
  int flat = 0;
  for (int32_t r = 0; r < 64; ++r) peak = std::max(peak, tlmx_get(boxed.get(), r, 0));
  // Counts the rows on the plateau. The soft edges reach a few rows into the box, so fewer than
  // its 17 rows exceed 0.99, and the bound of 8 leaves slack.
  for (int32_t r = 0; r < 64; ++r) flat += tlmx_get(boxed.get(), r, 0) > 0.99;
  EXPECT_NEAR(peak, 1.0, 1e-12);
  EXPECT_GE(flat, 8);  // the box of 0.25 UI spans 17 rows, its Gaussian edges a few more
  EXPECT_EQ(gauss_box_kernel(0, 1.0, 0.02, 0.0), nullptr);
  EXPECT_EQ(gauss_box_kernel(64, 0.0, 0.02, 0.0), nullptr);
  // The core form is not normalised. Its centre value is about 0.4 / 1e-5 = 4e4, and the next row
  // lies 0.125 / 1e-5 = 12500 sigmas away, where the exponential underflows to exactly 0.
  Mx no_sigma(gauss_box_kernel_core(8, 1.0, 0.0, 0.0, nullptr));  // sigma = width x 1e-5
  EXPECT_GT(tlmx_get(no_sigma.get(), 4, 0), 1e4);
  EXPECT_EQ(tlmx_get(no_sigma.get(), 3, 0), 0.0);
}

// --- normalisers ---

TEST(PdfNormalize, ZeroColumnsStayUnchanged) {
  Mx m(real_matrix({{0, 0, 1, 0}, {1, 0, 3, 0}}));
  // Columns 1 and 3 sum to zero and cannot be scaled, so the result is 0, yet column 2 is still
  // divided by its sum of 4. A return of 0 therefore does not mean that the table is untouched.
  EXPECT_EQ(pdf_normalize(m.get(), 0), 0);
  expect_near_rows(real_rows(m.get()), {{0, 0, 0.25, 0}, {1, 0, 0.75, 0}});
  EXPECT_EQ(pdf_normalize_col1(m.get()), 0);

  Mx sums(real_matrix({{2, 1}, {6, 3}}));
  // With the flag set, column 0 is the one scaled, by its sum of 8, and column 1 keeps its values
  // even though they sum to 4.
  EXPECT_EQ(pdf_normalize(sums.get(), 1), 1);
  expect_near_rows(real_rows(sums.get()), {{0.25, 1}, {0.75, 3}});

  // The peak is the largest magnitude, here 4 from the value -4, so signs survive and the scaled
  // column stays within -1 and 1.
  Mx peaks(real_matrix({{0, -4, 1}, {0, 2, 0.5}}));
  EXPECT_EQ(cols_normalize_peak(peaks.get()), 1);
  expect_near_rows(real_rows(peaks.get()), {{0, -1, 1}, {0, 0.5, 0.5}});

  // The magnitudes add up to only 3e-13, which counts as zero: dividing by such a sum would blow
  // rounding noise up to full scale.
  Mx tiny(real_matrix({{1e-13}, {-2e-13}}));
  EXPECT_EQ(col0_normalize_abs(tiny.get()), 0);
  EXPECT_EQ(tlmx_get(tiny.get(), 0, 0), 1e-13);
  // The divisor is |1| + |-3| = 4. The plain sum would be -2 and would flip the signs.
  Mx signs(real_matrix({{1}, {-3}}));
  EXPECT_EQ(col0_normalize_abs(signs.get()), 1);
  expect_near_rows(real_rows(signs.get()), {{0.25}, {-0.75}});
  EXPECT_EQ(pdf_normalize(nullptr, 0), 0);
  EXPECT_EQ(cols_normalize_peak(nullptr), 0);
}

// --- grid operations ---

TEST(PdfResample, StepCdfKeepsTheMassBetweenNewPositions) {
  Mx table(real_matrix({{0, 0.25}, {1, 0.5}, {2, 0.25}}));
  // Each old row's mass is spread over the new positions since the previous old row: the 0.5 at
  // position 1 becomes 0.25 at 0.5 and at 1. The first row keeps its mass in place, and one empty
  // row follows the end.
  Mx m(pdf_resample_step_cdf(table.get(), 0.5));
  ASSERT_NE(m.get(), nullptr);
  expect_near_rows(real_rows(m.get()),
                   {{0, 0.25}, {0.5, 0.25}, {1, 0.25}, {1.5, 0.125}, {2, 0.125}, {2.5, 0}});
  // A falling table is walked from its first row with a negative step, so the probabilities come
  // out in the same order and only the positions run the other way.
  Mx descending(real_matrix({{2, 0.25}, {1, 0.5}, {0, 0.25}}));
  Mx d(pdf_resample_step_cdf(descending.get(), 0.5));
  expect_near_rows(real_rows(d.get()),
                   {{2, 0.25}, {1.5, 0.25}, {1, 0.25}, {0.5, 0.125}, {0, 0.125}, {-0.5, 0}});
  EXPECT_EQ(pdf_resample_step_cdf(table.get(), 0.0), nullptr);
  // Equal first positions give no direction to walk in, so there is no table to return.
  Mx flat(real_matrix({{1, 0.5}, {1, 0.5}}));
  EXPECT_EQ(pdf_resample_step_cdf(flat.get(), 0.5), nullptr);
  EXPECT_EQ(pdf_resample_step_cdf(table.get(), 1e-9), nullptr);  // 2e9 rows
}

TEST(PdfResample, AveragedBackwardPassCentresTheMass) {
  Mx table(real_matrix({{0, 0.25}, {1, 0.5}, {2, 0.25}}));
  // The forward pass gives (0.25 0.25 0.25 0.125 0.125), leaning toward the start. The backward
  // pass is its mirror image, and averaging the two gives 0.1875 for the first row and restores
  // the symmetry of the input.
  Mx m(jit_pdf_resample(table.get(), 0.5, 1, 0));
  ASSERT_NE(m.get(), nullptr);
  expect_near_rows(real_rows(m.get()),
                   {{0, 0.1875}, {0.5, 0.1875}, {1, 0.25}, {1.5, 0.1875}, {2, 0.1875}, {2.5, 0}});
  Mx forward(jit_pdf_resample(table.get(), 0.5, 0, 0));
  EXPECT_NEAR(tlmx_get(forward.get(), 3, 1), 0.125, 1e-15);
  EXPECT_EQ(jit_pdf_resample(table.get(), 0.5, 1, 1), nullptr);  // spectral: no defined result
  EXPECT_EQ(jit_pdf_resample(table.get(), -0.5, 1, 0), nullptr);
  Mx one_column(real_matrix({{0}, {1}}));
  EXPECT_EQ(jit_pdf_resample(one_column.get(), 0.5, 1, 0), nullptr);
}

TEST(PdfResample, FourthFlagClearKeepsTheMass) {
  // A table of mass 2: normalised by the three-flag form and with the flag set, kept as it is
  // with the flag clear.
  Mx table(real_matrix({{0, 0.5, 1}, {1, 1, 2}, {2, 0.5, 1}}));
  for (int average : {0, 1}) {
    SCOPED_TRACE(average);
    Mx normal(jit_pdf_resample(table.get(), 0.5, average, 0));
    Mx flagged(jit_pdf_resample(table.get(), 0.5, average, 0, 1));
    Mx raw(jit_pdf_resample(table.get(), 0.5, average, 0, 0));
    ASSERT_NE(raw.get(), nullptr);
    expect_near_rows(real_rows(flagged.get()), real_rows(normal.get()), 0.0);
    EXPECT_NEAR(col_sum(normal.get(), 1), 1.0, 1e-12);
    EXPECT_NEAR(col_sum(raw.get(), 1), 2.0, 1e-12);
    EXPECT_NEAR(col_sum(raw.get(), 2), 4.0, 1e-12);
    // Leaving out the normalisation may change only the scale: positions must agree exactly, and
    // column 1 differs by its original mass of 2.
    for (int32_t r = 0; r < tlmx_rows(raw.get()); ++r) {
      EXPECT_EQ(tlmx_get(raw.get(), r, 0), tlmx_get(normal.get(), r, 0));
      EXPECT_NEAR(tlmx_get(raw.get(), r, 1), 2 * tlmx_get(normal.get(), r, 1), 1e-12);
    }
  }
}

TEST(PdfResample, PowerResamplingScalesBySumsOfPowers) {
  Mx table(real_matrix({{0, 1, -2}, {1, 3, 0}, {2, 1, 2}}));
  // Read at 0, 0.5, .., 2: (1 2 3 2 1) and (-2 -1 0 1 2), then scaled by sum |old|^p / sum |new|^p:
  // 11 / 19 and 8 / 10 for p = 2; for p = 1 the sums of magnitudes are kept.
  Mx squares(table_resample_power(table.get(), 0.5, 2.0));
  ASSERT_NE(squares.get(), nullptr);
  // The sums behind the factors are 1 + 9 + 1 = 11 over 1 + 4 + 9 + 4 + 1 = 19 for column 1, and 4
  // + 4 = 8 over 4 + 1 + 1 + 4 = 10 for column 2.
  const double a = 11.0 / 19, b = 0.8;
  expect_near_rows(
      real_rows(squares.get()),
      {{0, a, -2 * b}, {0.5, 2 * a, -b}, {1, 3 * a, 0}, {1.5, 2 * a, b}, {2, a, 2 * b}});
  Mx magnitudes(table_resample_power(table.get(), 0.5, 1.0));
  EXPECT_NEAR(col_sum(magnitudes.get(), 1), 5.0, 1e-12);
  // This form normalises afterwards, so column 1 sums to 1 instead of keeping the sum of powers.
  Mx normalised(pdf_resample_power(table.get(), 0.5, 2.0));
  EXPECT_NEAR(col_sum(normalised.get(), 1), 1.0, 1e-12);
  EXPECT_EQ(table_resample_power(table.get(), 0.0, 2.0), nullptr);
  EXPECT_EQ(pdf_resample_power(table.get(), -1.0, 2.0), nullptr);
  // Falling positions are refused here, unlike in the step-CDF resampling.
  Mx descending(real_matrix({{2, 1}, {1, 1}}));
  EXPECT_EQ(table_resample_power(descending.get(), 0.5, 2.0), nullptr);
}

TEST(PdfPad, ZeroRowsContinueTheFirstStep) {
  Mx table(real_matrix({{0, 0.5, 1}, {0.25, 0.5, 2}}));
  // The step 0.25 comes from the first two rows. Two rows go in front, at -0.5 and -0.25, and one
  // behind, at 0.5, with zeros in every value column.
  Mx m(pdf_pad(table.get(), 2, 1));
  ASSERT_NE(m.get(), nullptr);
  expect_near_rows(real_rows(m.get()),
                   {{-0.5, 0, 0}, {-0.25, 0, 0}, {0, 0.5, 1}, {0.25, 0.5, 2}, {0.5, 0, 0}});
  Mx back_only(pdf_pad(table.get(), 0, 1));
  EXPECT_EQ(tlmx_rows(back_only.get()), 3);
  EXPECT_EQ(pdf_pad(table.get(), 0, 0), nullptr);
  // A negative count is refused by itself, even though the total of -1 + 2 would still add a row.
  EXPECT_EQ(pdf_pad(table.get(), -1, 2), nullptr);
  // The cap applies to the padded table: the two existing rows push the total over it.
  EXPECT_EQ(pdf_pad(table.get(), kPdfMaxRows, 0), nullptr);
  EXPECT_EQ(pdf_pad(nullptr, 1, 1), nullptr);
}

}  // namespace
