/*
 * Checks the operations on statistical-eye tables against small hand-computed cases. A table is a
 * time axis carrying a surface whose column 0 is the voltage and whose further columns hold the
 * values, one per time position. The helpers build such tables from literal rows or from a few
 * spikes on a zero grid, run an operation, and read the surface back as rows for comparison. The
 * cases climb from row-by-row comparing and applying, through normalising, clipping and
 * convolving, to noise and jitter chosen by name from a parsed parameter tree. Some operations
 * change the table in place while others return a new one, so cases that alter a table build a
 * fresh one first.
 */
#include "stateye/stateye_mx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/xyz.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;

using Tree = Released<tnode>;

// A table of the time positions whose surface rows are (voltage, values ...).
tlmx *pdf_of(const std::vector<double> &times, const Rows &rows) {
  // The axis is a one-column matrix, one row per time. Every surface row must therefore be one
  // entry longer than the times, because the voltage comes first.
  Rows axis;
  for (double t : times) axis.push_back({t});
  return stateye_pdf_new(real_matrix(axis), real_matrix(rows));
}

// A table of n_times positions from -0.5 in steps of 1 / n_times and n_bins voltages (r - first)
// step, zero but for the given (row, time index, value) cells.
tlmx *grid_pdf(int32_t n_times, int32_t n_bins, double step, int32_t first,
               const std::vector<std::vector<double>> &set) {
  std::vector<double> times;
  for (int32_t t = 0; t < n_times; ++t) times.push_back(double(t) / n_times - 0.5);
  Rows rows(size_t(n_bins), std::vector<double>(size_t(n_times) + 1, 0.0));
  // Row `first` is the one at voltage 0. With step 0.5 and first 3, eight rows run from -1.5 to 2.
  for (int32_t r = 0; r < n_bins; ++r) rows[size_t(r)][0] = (r - first) * step;
  // The time index is moved one column right to skip the voltage, so {5, 0, 1.0} lands in row 5,
  // column 1. Where a cell is given twice, the later value replaces the earlier one.
  for (const auto &cell : set) rows[size_t(cell[0])][size_t(cell[1]) + 1] = cell[2];
  return pdf_of(times, rows);
}

Rows surface_rows(tlmx *pdf) { return real_rows(xyz_surface(pdf)); }

// The values of the surface (column 0 dropped).
Rows values_of(tlmx *pdf) {
  Rows rows = surface_rows(pdf);
  for (auto &row : rows) row.erase(row.begin());
  return rows;
}

// Adds up whatever is in the rows, so pass the result of values_of. With the voltage column left
// in, the sum would not be the mass.
double total(const Rows &rows) {
  double sum = 0.0;
  for (const auto &row : rows)
    for (double v : row) sum += v;
  return sum;
}

// a on voltages 0, 1, 2; b on 0, 0.5, 1.5, 2.5: a's rows meet b's rows 0, 1 and 2.
tlmx *pdf_a() { return pdf_of({-0.5, 0}, {{0, 1, 2}, {1, 0, 4}, {2, 2, 1}}); }
// a's voltage 1 lies midway between 0.5 and 1.5, and 2 midway between 1.5 and 2.5; both take the
// lower row. The 9s of the last row would show up in the results if a tie went upwards.
tlmx *pdf_b() { return pdf_of({-0.5, 0}, {{0, 3, 5}, {0.5, 6, 8}, {1.5, 1, 2}, {2.5, 9, 9}}); }

TEST(StateyeRows, CompareAndApplyByMatchedVoltage) {
  Mx a(pdf_a()), b(pdf_b());
  // Mode 1 adds this to a's value before dividing or multiplying. A zero in a then gives a large
  // finite quotient, 6 / 1e-15, instead of infinity.
  const double eps = 1e-15;
  struct Case {
    const char *what;
    bool apply;
    int32_t mode;
    Rows expected;
  };
  // Comparing gives b relative to a, and applying puts b onto a. For the row at voltage 1, mode 0
  // gives 6 - 0 and 8 - 4 when comparing, and 0 + 6 and 4 + 8 when applying. The voltages of the
  // result are a's.
  const Case cases[] = {
      {"compare 0", false, 0, {{0, 2, 3}, {1, 6, 4}, {2, -1, 1}}},
      {"compare 1",
       false,
       1,
       {{0, 3 / (1 + eps), 5 / (2 + eps)},
        {1, 6 / eps, 8 / (4 + eps)},
        {2, 1 / (2 + eps), 2 / (1 + eps)}}},
      {"apply 0", true, 0, {{0, 4, 7}, {1, 6, 12}, {2, 3, 3}}},
      {"apply 1",
       true,
       1,
       {{0, (1 + eps) * 3, (2 + eps) * 5},
        {1, eps * 6, (4 + eps) * 8},
        {2, (2 + eps) * 1, (1 + eps) * 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx out(c.apply ? stateye_apply_rows(a.get(), b.get(), c.mode)
                   : stateye_compare_rows(a.get(), b.get(), c.mode));
    ASSERT_NE(out.get(), nullptr);
    const Rows actual = surface_rows(out.get());
    ASSERT_EQ(actual.size(), c.expected.size());
    for (size_t r = 0; r < actual.size(); ++r)
      for (size_t k = 0; k < actual[r].size(); ++k)
        EXPECT_DOUBLE_EQ(actual[r][k], c.expected[r][k]) << r << " " << k;
  }
  // The single-row form returns the differences of row 1 as a column without the voltage. Row 3 is
  // just past a's three rows and gives null.
  Mx row(stateye_compare_row(a.get(), b.get(), 1, 0));
  expect_near_rows(real_rows(row.get()), {{6}, {4}}, 0.0);
  EXPECT_EQ(stateye_compare_row(a.get(), b.get(), 3, 0), nullptr);
  // One time position against a's two: tables of different widths are refused, as is a null
  // operand.
  Mx other(pdf_of({0}, {{0, 1}}));
  EXPECT_EQ(stateye_compare_rows(a.get(), other.get(), 0), nullptr);
  EXPECT_EQ(stateye_apply_rows(a.get(), other.get(), 0), nullptr);
  EXPECT_EQ(stateye_apply_rows(a.get(), nullptr, 0), nullptr);
}

TEST(StateyeRows, HigherModesRunTheCircularRowOperation) {
  Mx a(pdf_of({0, 0.25, 0.5, 0.75}, {{0, 1, 2, 3, 4}}));
  Mx b(pdf_of({0, 0.25, 0.5, 0.75}, {{0, 0, 1, 0, 0}}));
  // N = 4 times the circular convolution with a one-sample delay.
  Mx applied(stateye_apply_rows(a.get(), b.get(), 2));
  // A delay of one sample turns 1, 2, 3, 4 into 4, 1, 2, 3, and the factor 4 makes that 16, 4, 8,
  // 12.
  expect_near_rows(surface_rows(applied.get()), {{0, 16, 4, 8, 12}}, 1e-12);
  // b deconvolved by a delta at 0: N times b.
  Mx delta(pdf_of({0, 0.25, 0.5, 0.75}, {{0, 1, 0, 0, 0}}));
  // The first table is the divisor here, in line with mode 1, where a's values are the
  // denominator.
  Mx compared(stateye_compare_rows(delta.get(), a.get(), 7));
  expect_near_rows(surface_rows(compared.get()), {{0, 4, 8, 12, 16}}, 1e-12);
}

TEST(FftRowop, NTimesTheCircularConvolution) {
  Mx x(real_matrix({{1}, {2}, {3}, {4}}));
  Mx delay(real_matrix({{0}, {1}, {0}, {0}}));
  Mx delta(real_matrix({{1}, {0}, {0}, {0}}));
  Mx zero(real_matrix({{0}, {0}, {0}, {0}}));
  // The last argument selects the operation: 0 convolves, 1 deconvolves.
  Mx product(fft_rowop(x.get(), delay.get(), 0));
  expect_near_rows(real_rows(product.get()), {{16}, {4}, {8}, {12}}, 1e-12);
  Mx quotient(fft_rowop(x.get(), delta.get(), 1));
  expect_near_rows(real_rows(quotient.get()), {{4}, {8}, {12}, {16}}, 1e-12);
  // A zero spectrum in the divisor must yield exact zeros, not infinities or NaN, hence the
  // tolerance of 0.
  Mx by_zero(fft_rowop(x.get(), zero.get(), 1));
  expect_near_rows(real_rows(by_zero.get()), {{0}, {0}, {0}, {0}}, 0.0);
  Mx short_column(real_matrix({{1}, {2}}));
  // Columns of 4 and 2 samples have no common transform length, so the call returns null.
  EXPECT_EQ(fft_rowop(x.get(), short_column.get(), 0), nullptr);
  EXPECT_EQ(fft_rowop(nullptr, x.get(), 0), nullptr);
}

TEST(StateyeNormalize, RowsColumnsAndTotal) {
  // The negative value makes row 2 sum to -1 and the second value column to 0, while the total
  // stays positive at 3. This separates a sum that can be divided by from one that cannot.
  const Rows rows{{0, 1, 3}, {1, 0, 0}, {2, 2, -3}};
  struct Case {
    int32_t kind;
    Rows sums, surface;
  };
  // Kind 0 divides by row sums, 1 by column sums, 2 by the grand total. A sum that is not positive
  // is reported as 0 and its values stay as they were: row 2 keeps 2 and -3 under kind 0. Under
  // kind 2 the same row is divided by 3 and becomes 2/3 and -1.
  const Case cases[] = {
      {0, {{4}, {0}, {0}}, {{0, 0.25, 0.75}, {1, 0, 0}, {2, 2, -3}}},
      {1, {{3}, {0}}, {{0, 1.0 / 3, 3}, {1, 0, 0}, {2, 2.0 / 3, -3}}},
      {2, {{3}}, {{0, 1.0 / 3, 1}, {1, 0, 0}, {2, 2.0 / 3, -1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    Mx pdf(pdf_of({0, 0.5}, rows));
    // The table itself is rescaled and the return value holds only the sums. That is why each case
    // builds its own table.
    Mx sums(stateye_normalize(pdf.get(), c.kind));
    expect_near_rows(real_rows(sums.get()), c.sums, 1e-15);
    expect_near_rows(surface_rows(pdf.get()), c.surface, 1e-15);
  }
  // A table without mass reports a total of 0 and must come back unchanged instead of being
  // divided by it.
  Mx zero(pdf_of({0, 0.5}, {{0, 0, 0}, {1, 0, 0}}));
  Mx nothing(stateye_normalize(zero.get(), 2));
  expect_near_rows(real_rows(nothing.get()), {{0}}, 0.0);
  expect_near_rows(surface_rows(zero.get()), {{0, 0, 0}, {1, 0, 0}}, 0.0);
  EXPECT_EQ(stateye_normalize(nullptr, 0), nullptr);
}

TEST(StateyeClip, NegativeValuesBecomeZeroVoltagesStay) {
  Mx pdf(pdf_of({0, 0.5}, {{-1, -0.5, 2}, {1, 3, -4}}));
  ASSERT_EQ(stateye_clip(pdf.get()), 1);
  expect_near_rows(surface_rows(pdf.get()), {{-1, 0, 2}, {1, 3, 0}}, 0.0);
  // A matrix with no surface attached is not a table, so nothing is clipped and the result is 0.
  Mx plain(real_matrix({{-1}}));
  EXPECT_EQ(stateye_clip(plain.get()), 0);
}

TEST(StateyePdfConvolve, NoiseAlongVoltageAroundTheThreshold) {
  // 8 voltages in steps of 0.5 with 0 at row 3 (= 8 / 2 - 1); spikes at rows 5 and 2.
  Mx pdf(grid_pdf(2, 8, 0.5, 3, {{5, 0, 1.0}, {2, 1, 2.0}}));
  // The kernel is rows of (offset, weight) on the table's own step of 0.5, and its weights sum to
  // 1. The spike of 2.0 at row 2 thus becomes 0.5, 1.0 and 0.5 in rows 1 to 3. The last argument
  // picks the direction: 1 along voltage, 0 along time.
  Mx noise(real_matrix({{-0.5, 0.25}, {0, 0.5}, {0.5, 0.25}}));
  Mx smeared(stateye_pdf_convolve(pdf.get(), noise.get(), 1));
  Mx expected(
      grid_pdf(2, 8, 0.5, 3,
               {{4, 0, 0.25}, {5, 0, 0.5}, {6, 0, 0.25}, {1, 1, 0.5}, {2, 1, 1.0}, {3, 1, 0.5}}));
  expect_near_rows(surface_rows(smeared.get()), surface_rows(expected.get()), 1e-12);
  // A threshold half a volt up moves the kernel's centre one row up the voltages.
  ASSERT_EQ(mx_cval2_set(pdf.get(), cplx{0.5, 0}), 1);
  Mx moved(stateye_pdf_convolve(pdf.get(), noise.get(), 1));
  Mx expected_moved(
      grid_pdf(2, 8, 0.5, 3,
               {{5, 0, 0.25}, {6, 0, 0.5}, {7, 0, 0.25}, {2, 1, 0.5}, {3, 1, 1.0}, {4, 1, 0.5}}));
  expect_near_rows(surface_rows(moved.get()), surface_rows(expected_moved.get()), 1e-12);
  ASSERT_NE(mx_cval2_get(moved.get()), nullptr);  // the result keeps the threshold
}

TEST(StateyePdfConvolve, JitterAlongTimeAroundTheCentrePosition) {
  // 4 positions -0.5 .. 0.25; the centre is row 4 / 2 - 1, at -0.25.
  Mx pdf(grid_pdf(4, 3, 1.0, 1, {{1, 2, 1.0}}));
  // The offsets are in the unit of the time axis, and 0.25 is exactly one position. The spike at
  // index 2 therefore spreads to indices 1, 2 and 3 within the same voltage row.
  Mx jitter(real_matrix({{-0.25, 0.25}, {0, 0.5}, {0.25, 0.25}}));
  Mx smeared(stateye_pdf_convolve(pdf.get(), jitter.get(), 0));
  Mx expected(grid_pdf(4, 3, 1.0, 1, {{1, 1, 0.25}, {1, 2, 0.5}, {1, 3, 0.25}}));
  expect_near_rows(surface_rows(smeared.get()), surface_rows(expected.get()), 1e-12);
}

TEST(StateyePdfConvolve, KernelThatSumsToZeroGivesNothing) {
  Mx pdf(grid_pdf(2, 8, 0.5, 3, {{5, 0, 1.0}}));
  // The voltages end at 2, so a kernel from 10 to 11 puts no weight on the grid and there is
  // nothing to convolve with.
  Mx far(real_matrix({{10, 0.25}, {10.5, 0.5}, {11, 0.25}}));
  EXPECT_EQ(stateye_pdf_convolve(pdf.get(), far.get(), 1), nullptr);
  // A kernel without a weight column, and below a matrix without a surface, also give null.
  Mx one_column(real_matrix({{0}, {1}}));
  EXPECT_EQ(stateye_pdf_convolve(pdf.get(), one_column.get(), 1), nullptr);
  Mx plain(real_matrix({{0, 1}}));
  Mx noise(real_matrix({{-0.5, 0.25}, {0, 0.5}, {0.5, 0.25}}));
  EXPECT_EQ(stateye_pdf_convolve(plain.get(), noise.get(), 1), nullptr);
}

TEST(StateyeConvolveKernel, ClipsAndNeedsTheSameShape) {
  Mx pdf(grid_pdf(2, 4, 1.0, 1, {{1, 0, 1.0}, {2, 1, 1.0}}));
  // Centred convolution of 4 rows keeps the full result from row 1: -1 there negates.
  Mx kernel(grid_pdf(2, 4, 1.0, 1, {{1, 0, -1.0}, {1, 1, 1.0}}));
  // In column 0 the spikes at rows 1 and 1 meet at full-result row 2, which is kept as row 1 with
  // value -1 and clipped to 0. In column 1 rows 2 and 1 meet at 3, kept as row 2 with value 1, the
  // only cell left.
  Mx out(stateye_convolve_kernel(pdf.get(), kernel.get(), 1));
  Mx expected(grid_pdf(2, 4, 1.0, 1, {{2, 1, 1.0}}));
  expect_near_rows(surface_rows(out.get()), surface_rows(expected.get()), 1e-12);
  Mx other(grid_pdf(2, 5, 1.0, 1, {}));
  EXPECT_EQ(stateye_convolve_kernel(pdf.get(), other.get(), 1), nullptr);
  // Three time positions against the table's two: the kernel must match in this direction as well
  // as in the number of voltages.
  Mx fewer_times(grid_pdf(3, 4, 1.0, 1, {}));
  EXPECT_EQ(stateye_convolve_kernel(pdf.get(), fewer_times.get(), 0), nullptr);
}

// Where a table holds mass: the voltage rows and the time columns that are not 0.
struct spread {
  int rows = 0, times = 0;
};
// Counts the rows and columns holding a value above 1e-12, so rounding residue of a transform does
// not count as spread. The table needs at least one voltage row, since the first row supplies the
// number of columns.
spread spread_of(tlmx *pdf) {
  const Rows values = values_of(pdf);
  spread s;
  for (const auto &row : values) {
    bool any = false;
    for (double v : row) any = any || v > 1e-12;
    s.rows += any;
  }
  for (size_t k = 0; k < values[0].size(); ++k) {
    bool any = false;
    for (const auto &row : values) any = any || row[k] > 1e-12;
    s.times += any;
  }
  return s;
}

TEST(StateyeApplyNoiseJitter, GroupsNoiseAndJitterByName) {
  // 32 positions of 1/32 UI, 32 voltages of 0.05 V, one spike in the middle.
  Mx pdf(grid_pdf(32, 32, 0.05, 15, {{16, 16, 1.0}}));
  struct Case {
    const char *node;
    bool along_voltage, along_time;
  };
  // The name decides the direction, and RN and rn are treated alike. Containing NOISE is enough to
  // smear along voltage, while rj smears along time. An unknown name smears nothing, but the call
  // still returns a table.
  const Case cases[] = {
      {"(w (RN 0.1))", true, false},
      {"(w (SomeNOISEterm (Format Gaussian 0 0.1)))", true, false},
      {"(w (rj 0.05))", false, true},
      {"(w (rn 0.1) (rj 0.05))", true, true},
      {"(w (unknown 1))", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node);
    Tree node(tree_parse(c.node));
    for (int merge = 0; merge <= 1; ++merge) {
      Mx out(stateye_apply_noise_jitter(pdf.get(), node.get(), merge));
      ASSERT_NE(out.get(), nullptr);
      const spread s = spread_of(out.get());
      EXPECT_EQ(s.rows > 1, c.along_voltage) << s.rows;
      EXPECT_EQ(s.times > 1, c.along_time) << s.times;
      // The spike has at least 15 cells on either side in both directions, so the smeared tails
      // stay on the grid and the mass remains 1.
      EXPECT_NEAR(total(values_of(out.get())), 1.0, 1e-6);
    }
  }
  EXPECT_EQ(stateye_apply_noise_jitter(nullptr, nullptr, 0), nullptr);
}

TEST(StateyeApplyPdfList, NothingWithoutAList) {
  Mx pdf(grid_pdf(32, 32, 0.05, 15, {{16, 16, 1.0}}));
  Tree none(tree_parse("(w (unknown 1))"));
  // Unlike stateye_apply_noise_jitter, which hands back a table for the same node, this call
  // returns null when no entry applies.
  EXPECT_EQ(stateye_apply_pdf_list(pdf.get(), none.get(), 1, 0), nullptr);
  Tree two(tree_parse("(w (rj 0.03) (tx_rj 0.04))"));
  Mx each(stateye_apply_pdf_list(pdf.get(), two.get(), 0, 0));
  Mx merged(stateye_apply_pdf_list(pdf.get(), two.get(), 0, 1));
  ASSERT_NE(each.get(), nullptr);
  ASSERT_NE(merged.get(), nullptr);
  // Two Gaussians one after the other or merged first: the same spread.
  const Rows a = values_of(each.get()), b = values_of(merged.get());
  // Jitter moves mass along time only, so the spike's voltage row 16 holds everything there is to
  // compare.
  for (size_t k = 0; k < a[16].size(); ++k) EXPECT_NEAR(a[16][k], b[16][k], 1e-12) << k;
}

}  // namespace
