/*
 * Checks the density-table helpers against tables small enough to work out by hand: log masses and
 * normalising, Gaussian kernels and convolution, then the row reordering used for re-centring. A
 * table keeps positions in column 0 and densities in column 1, though some cases pass
 * single-column or three-column tables to show how the columns are handled. Inputs are built by
 * `flat_table` or from literal rows, and the result is compared row by row or at chosen cells.
 * Refused input is expected to give a null table, or 0 from the functions that return a number.
 */
#include "stateye/pdf_util.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// A table of n + 1 rows on [a, b] holding value everywhere.
tlmx *flat_table(double a, double b, int32_t n, double value) {
  // n counts steps, not rows, and must be at least 1 because the positions divide by it.
  tlmx *m = tlmx_new(n + 1, 2, 0, nullptr);
  for (int32_t r = 0; r <= n; ++r) {
    tlmx_set(m, r, 0, a + (b - a) * r / n);
    tlmx_set(m, r, 1, value);
  }
  return m;
}

// Needs at least two rows and an even step, since the first step stands for the whole grid. The
// end rows count in full: a flat 2.0 on [0, 1] with 100 steps gives 2.02, not 2.
double mass(tlmx *m) {  // sum of column 1 times the first step
  double sum = 0.0;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) sum += tlmx_get(m, r, 1);
  return sum * (tlmx_get(m, 1, 0) - tlmx_get(m, 0, 0));
}

// --- probability masses ---

TEST(PdfUtil, LogMassOfTheEndsOfATable) {
  // A quarter of this table holds 0.5, so one end gives log10(0.5 / 2), about -0.602. With both
  // ends the two logs add but the total is divided out once, giving about -0.903. An end without
  // mass adds no term while the total is still subtracted; with neither end given the result is
  // plain 0.
  Mx flat(flat_table(0, 1, 100, 2.0));  // total 2
  const double quarter = 0.25, three_quarters = 0.75, first = 0.0;
  struct Case {
    const char *what;
    const double *left_end;
    const double *right_start;
    double expected;
  } cases[] = {
      {"left quarter", &quarter, nullptr, std::log10(0.5) - std::log10(2.0)},
      {"right quarter", nullptr, &three_quarters, -std::log10(2.0) + std::log10(0.5)},
      {"both", &quarter, &three_quarters, std::log10(0.5) - std::log10(2.0) + std::log10(0.5)},
      {"no left mass", &first, nullptr, -std::log10(2.0)},
      {"no end", nullptr, nullptr, 0.0},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(pdf_log_mass(flat.get(), c.left_end, c.right_start, 0), c.expected, 1e-12)
        << c.what;
  // Here the right start is passed by value and the left end stays an optional pointer; the result
  // must match the "both" case, index 2.
  EXPECT_NEAR(pdf_log_mass_right(flat.get(), 0.75, &quarter), cases[2].expected, 1e-12);
  // No mass at all: 0, never the log of 0.
  Mx empty(flat_table(0, 1, 100, 0.0));
  EXPECT_EQ(pdf_log_mass(empty.get(), &quarter, &three_quarters, 0), 0.0);
  EXPECT_EQ(pdf_log_mass(nullptr, &quarter, nullptr, 0), 0.0);
}

// The integral of 3.0 over [0, 2] is 6, so the values become 0.5. The tight tolerance matters:
// summing all 101 rows in full would give 6.06 and miss it. The return value tells whether the
// table was scaled.
TEST(PdfUtil, NormalizeIntegralLeavesAZeroTableAlone) {
  Mx flat(flat_table(0, 2, 100, 3.0));
  EXPECT_EQ(pdf_normalize_integral(flat.get(), 0), 1);
  EXPECT_NEAR(tlmx_get(flat.get(), 7, 1), 0.5, 1e-12);
  Mx zero(flat_table(0, 2, 100, 0.0));
  EXPECT_EQ(pdf_normalize_integral(zero.get(), 0), 0);
  expect_near_rows(real_rows(zero.get()), real_rows(Mx(flat_table(0, 2, 100, 0.0)).get()), 0.0);
  EXPECT_EQ(pdf_normalize_integral(nullptr, 0), 0);
}

// Rows are zero-based with both ends included, and a column's total is taken over absolute values.
// Column 1 totals 1 + 3 + 0 + 4 = 8, so rows 1 to 2 give 3/8 despite the -3. The all-zero column
// must give 0 rather than 0/0, and a reversed range gives zeros.
TEST(PdfUtil, MassFractionOfARowRange) {
  Mx table(real_matrix({{1, 1, 0}, {2, -3, 0}, {3, 0, 0}, {4, 4, 0}}));
  struct Case {
    int64_t first, last;
    Rows expected;
  } cases[] = {
      {1, 2, {{0.5, 3.0 / 8, 0}}},
      {3, 10, {{0.4, 0.5, 0}}},  // rows past the end count as 0
      {-5, 0, {{0.1, 1.0 / 8, 0}}},
      {2, 1, {{0, 0, 0}}},
  };
  for (const Case &c : cases) {
    Mx f(mass_fraction(table.get(), c.first, c.last));
    expect_near_rows(real_rows(f.get()), c.expected, 1e-15);
  }
}

// --- Gaussian kernels and convolution ---

TEST(PdfUtil, UnitKernelHas201PointsAndUnitIntegral) {
  Mx kernel(gauss_kernel_unit(0.1));
  ASSERT_EQ(tlmx_rows(kernel.get()), 201);
  EXPECT_DOUBLE_EQ(tlmx_get(kernel.get(), 0, 0), -1.0);
  EXPECT_NEAR(tlmx_get(kernel.get(), 200, 0), 1.0, 1e-12);
  EXPECT_NEAR(tlmx_get(kernel.get(), 100, 0), 0.0, 1e-12);
  // Rows r and 200 - r mirror each other around row 100, which sits at position 0.
  for (int32_t r = 0; r < 100; ++r)
    ASSERT_NEAR(tlmx_get(kernel.get(), r, 1), tlmx_get(kernel.get(), 200 - r, 1), 1e-12);
  EXPECT_NEAR(mass(kernel.get()), 1.0, 1e-6);  // the sum also counts the last row
  EXPECT_EQ(gauss_kernel_unit(0.0), nullptr);
}

TEST(PdfUtil, HalfPositionDensitiesWithSnappedMeans) {
  // 5 rows on [0, 4]: step 1; the mean 1.7 snaps to 1, the mean 9 lies outside and stays.
  Mx grid(gauss2_grid_half(1.0, 2.0, 1.7, 9.0, 0.0, 4.0, 5));
  // Half of the unit Gaussian's peak 1/sqrt(2 pi), as the two densities are averaged; acos(-1) is
  // pi.
  const double w = 1.0 / (2.0 * std::sqrt(2.0 * std::acos(-1.0)));
  for (int32_t r = 0; r < 5; ++r) {
    const double x = r;
    // Both densities are evaluated at x / 2, so the one with its mean snapped to 1 peaks at x = 2,
    // row 2. The second has sigma 2, hence the extra factor 1/2 and the divisor 2 * 2 * 2 = 8.
    const double expected = w * std::exp(-(1 - x / 2) * (1 - x / 2) / 2) +
                            w / 2 * std::exp(-(9 - x / 2) * (9 - x / 2) / 8);
    EXPECT_DOUBLE_EQ(tlmx_get(grid.get(), r, 0), x);
    EXPECT_NEAR(tlmx_get(grid.get(), r, 1), expected, 1e-15) << r;
  }
  // One row: no step, no NaN.
  Mx single(gauss2_grid_half(1.0, 1.0, 0.5, 0.5, 0.0, 1.0, 1));
  ASSERT_EQ(tlmx_rows(single.get()), 1);
  EXPECT_TRUE(std::isfinite(tlmx_get(single.get(), 0, 1)));
  EXPECT_EQ(gauss2_grid_half(0.0, 1.0, 0, 0, 0, 1, 5), nullptr);
  // The row count is 64-bit so that a request too large for 32-bit row indices is refused instead
  // of wrapping.
  EXPECT_EQ(gauss2_grid_half(1.0, 1.0, 0, 0, 0, 1, int64_t{1} << 40), nullptr);
}

TEST(PdfUtil, GaussianConvolutionKeepsAFlatTableFlat) {
  // Kernel and table on the same step of 0.01: a flat density stays flat inside, the last value
  // carried one kernel span beyond the table's end.
  Mx flat(flat_table(0, 4, 400, 1.0));
  Mx smooth(pdf_conv_gauss(flat.get(), 0.05));
  ASSERT_NE(smooth.get(), nullptr);
  ASSERT_GT(tlmx_rows(smooth.get()), 400);
  for (int32_t r = 250; r < 350; ++r) EXPECT_NEAR(tlmx_get(smooth.get(), r, 1), 1.0, 1e-6) << r;
  EXPECT_EQ(pdf_conv_gauss(flat.get(), 0.0), nullptr);
  EXPECT_EQ(pdf_conv_gauss(nullptr, 0.1), nullptr);
  Mx three_cols(real_matrix({{0, 1, 1}, {1, 1, 1}}));
  Mx kernel(gauss_kernel_unit(0.05));
  EXPECT_EQ(pdf_conv_kernel(three_cols.get(), kernel.get(), 1), nullptr);
  // The normalise flag makes the kernel's integral 1 first.
  Mx doubled(tlmx_copy(kernel.get()));
  // Doubling the values gives an integral of 2, which the flag must divide out again to match the
  // plain kernel used without it.
  for (int32_t r = 0; r < 201; ++r) tlmx_set(doubled.get(), r, 1, 2 * tlmx_get(kernel.get(), r, 1));
  Mx a(pdf_conv_kernel(flat.get(), doubled.get(), 1)),
      b(pdf_conv_kernel(flat.get(), kernel.get(), 0));
  expect_near_rows(real_rows(a.get()), real_rows(b.get()), 1e-12);
}

TEST(PdfUtil, TablesConvolveCentred) {
  // A centred spike reproduces the other table.
  Mx spike(real_matrix({{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}}));
  Mx shape(real_matrix({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}}));
  // The spike sits in row 2 of 5, the centre, so the shape comes back unshifted; a spike in
  // another row would move it.
  Mx c(pdf_conv_tables(spike.get(), shape.get()));
  expect_near_rows(real_rows(c.get()), {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}}, 1e-12);
  // Different row counts: both go to the larger one, a's positions lead.
  Mx short_spike(real_matrix({{0, 0}, {2, 1}, {4, 0}}));
  // Three rows at 0, 2, 4 are stretched to five at 0, 1, 2, 3, 4, so row 1 lands on position 1.
  Mx d(pdf_conv_tables(short_spike.get(), shape.get()));
  ASSERT_EQ(tlmx_rows(d.get()), 5);
  EXPECT_NEAR(tlmx_get(d.get(), 1, 0), 1.0, 1e-12);
  Mx one_col(real_matrix({{0}, {1}}));
  EXPECT_EQ(pdf_conv_tables(spike.get(), one_col.get()), nullptr);
  // `pdf_conv_resampled`: a to b's rows, every column convolved.
  Mx tri(real_matrix({{0}, {1}, {0}}));
  Mx centre(real_matrix({{0}, {0}, {1}, {0}, {0}}));
  // There is no position column here: column 0 is itself convolved. Resampling 0, 1, 0 to five
  // rows gives 0, 0.5, 1, 0.5, 0, which the centred spike leaves as it is.
  Mx e(pdf_conv_resampled(tri.get(), centre.get()));
  expect_near_rows(real_rows(e.get()), {{0}, {0.5}, {1}, {0.5}, {0}}, 1e-12);
  EXPECT_EQ(pdf_conv_resampled(spike.get(), one_col.get()), nullptr);
}

// --- halves and re-centring ---

TEST(PdfUtil, HalfSwapPutsTheUpperHalfFirst) {
  // The split comes after row n / 2, so the middle row ends up last: five rows move rows 3 and 4
  // to the front, four rows move just row 3, and one or two rows stay as they are.
  struct Case {
    Rows table, expected;
  } cases[] = {
      {{{0}, {1}, {2}, {3}, {4}}, {{3}, {4}, {0}, {1}, {2}}},
      {{{0}, {1}, {2}, {3}}, {{3}, {0}, {1}, {2}}},
      {{{0}, {1}}, {{0}, {1}}},
      {{{0}}, {{0}}},
  };
  for (const Case &c : cases) {
    Mx table(real_matrix(c.table));
    Mx swapped(pdf_half_swap(table.get()));
    expect_near_rows(real_rows(swapped.get()), c.expected, 0.0);
  }
  Mx a(real_matrix({{1, 2}})), b(real_matrix({{3}}));
  EXPECT_EQ(mx_stack_rows(a.get(), b.get()), nullptr);
  // The column count matches a's, so the refusal comes from mixing real and complex tables.
  Mx complex_b(tlmx_new(1, 2, 1, nullptr));
  EXPECT_EQ(mx_stack_rows(a.get(), complex_b.get()), nullptr);
  Mx stacked(mx_stack_rows(a.get(), a.get()));
  expect_near_rows(real_rows(stacked.get()), {{1, 2}, {1, 2}}, 0.0);
}

TEST(PdfUtil, RecentringOverOnePeriod) {
  const Rows table = {{0, 10, 1}, {0.25, 11, 2}, {0.5, 12, 3}, {0.75, 13, 4}, {1, 14, 5}};
  Mx t(real_matrix(table));
  double lo = 0, hi = 1;
  // Rows past the middle, 0.5, move down one period and come first: 0.75 becomes -0.25 and 1
  // becomes 0. The row exactly at 0.5 stays, and both rows now at position 0 are kept.
  Mx mid(pdf_recentre_mid(t.get(), &lo, &hi));
  expect_near_rows(real_rows(mid.get()),
                   {{-0.25, 13, 4}, {0, 14, 5}, {0, 10, 1}, {0.25, 11, 2}, {0.5, 12, 3}}, 1e-15);
  // Wrapping goes the other way: the rows past the middle lead unshifted, then the lower rows
  // follow one period up. Row 0.75 appears at both ends, as 0.75 and 1.75, making six rows from
  // five, and column 2 is cleared.
  Mx wrap(pdf_recentre_wrap(t.get(), nullptr, nullptr));
  expect_near_rows(
      real_rows(wrap.get()),
      {{0.75, 13, 0}, {1, 14, 0}, {1, 10, 0}, {1.25, 11, 0}, {1.5, 12, 0}, {1.75, 13, 0}}, 1e-15);
  // Without pointers the period is the table's span; the values used are written back.
  double from = 0, to = 0;
  Mx defaults(pdf_recentre_mid(t.get(), nullptr, nullptr));
  expect_near_rows(real_rows(defaults.get()), real_rows(mid.get()), 0.0);
  // The period's length is 0, so the rows past 0 move to the front without a shift and the first
  // position is 0.25.
  Mx narrow(pdf_recentre_mid(t.get(), &from, &to));  // period [0, 0]: every row past the middle
  EXPECT_EQ(from, 0.0);
  EXPECT_EQ(to, 0.0);
  EXPECT_EQ(tlmx_get(narrow.get(), 0, 0), 0.25);
  EXPECT_EQ(pdf_recentre_wrap(nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
