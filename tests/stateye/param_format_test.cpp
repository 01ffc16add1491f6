/*
 * Checks how a parameter written as a text tree becomes a numeric table. `table_of` parses the
 * text and passes the tree to `param_format_table`, and the tests compare the rows with literal
 * values, closed formulas or the tables of the lower-level builders. They go from plain value
 * lists through sampled probability densities to named jitter terms and their clock-recovery
 * aliases, then to string lists and single numbers. Text that gives no usable table must yield a
 * null pointer. The last test swaps a function pointer shared by the whole process and has to put
 * the old one back.
 */
#include "stateye/param_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/celltbl.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"
#include "stateye/jit_pdf.h"
#include "pdf_moments.h"

namespace {

using korvex_test::moments_of;
using korvex_test::pdf_moments;

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::column_rows;
using korvex_test::Rows;

using Tree = Released<tnode>;

// The table of the parameter text with points from the caller.
tlmx *table_of(const char *text, int32_t points = 0) {
  // The tree is released when this helper returns, so the table, its labels included, must not
  // point into it. The caller owns the returned table.
  Tree tree(tree_parse(text));
  // A fatal assertion is not possible in a function that returns a value. After a failed parse the
  // null tree is passed on, and that gives a null table.
  EXPECT_NE(tree.get(), nullptr) << text;
  return param_format_table(tree.get(), points);
}

// Used on column 1 of the densities. The plain sum, without a factor for the step, is right
// because the tables hold the probability of each bin, which adds up to 1.
double col_sum(tlmx *m, int32_t col) {
  double sum = 0.0;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) sum += tlmx_get(m, r, col);
  return sum;
}

// --- value formats ---

TEST(ParamFormatTable, ValueFormats) {
  // The first number after Step, Increment or Range does not enter the table; the next two are the
  // bounds. Step then takes a number of steps, so 4 gives five values, while Increment takes the
  // size of a step.
  struct Case {
    const char *text;
    int32_t points;
    Rows expected;  // empty: no table
  };
  // Other rules fixed here: a positive `points` wins over "pts" (3 against 5), equal Step bounds
  // collapse to one row, reversed bounds give no table, and the suffixes m and k scale by 1e-3 and
  // 1e3. A missing type is accepted, as are Float and INTEGER, but an empty type, Boolean or UI
  // stops the table.
  const Case cases[] = {
      {"(p (Format Step 0 0 1 4))", 0, column_rows({0, 0.25, 0.5, 0.75, 1})},
      {"(p (Format Steps 0 0 1 4))", 0, column_rows({0, 0.25, 0.5, 0.75, 1})},
      {"(p (Format STEP 0 2 2 3))", 0, column_rows({2})},
      {"(p (Format Step 0 0 1 0.5))", 0, {}},
      {"(p (Format Step 0 1 0 4))", 0, {}},
      {"(p (Format Step 0 0 1))", 0, {}},
      {"(p (Format Increment 0 0 1 0.25))", 0, column_rows({0, 0.25, 0.5, 0.75, 1})},
      {"(p (Format Increment 0 0 1 0))", 0, {}},
      {"(p (Format Increment 0 1 0 0.5))", 0, {}},
      {"(p (Format Increment 0 0 1 -0.5))", 0, {}},
      {"(p (Format Range 0 0 1) (pts 5))", 0, column_rows({0, 0.25, 0.5, 0.75, 1})},
      {"(p (Format Range 0 0 1) (pts 5))", 3, column_rows({0, 0.5, 1})},
      {"(p (Format Range 5 0 10) (pts 2))", 0, {}},
      {"(p (Format Range 0 1 0))", 0, {}},
      {"(p (Format Range 0 1))", 0, {}},
      {"(p (Format Value 3))", 0, column_rows({3})},
      {"(p (Format List 1 2m 3k))", 0, column_rows({1, 0.002, 3000})},
      {"(p (Format List))", 0, {}},
      {"(p (Type Float) (Format List 1 2))", 0, column_rows({1, 2})},
      {"(p (type INTEGER) (Format List 1 2))", 0, column_rows({1, 2})},
      {"(p (type Boolean) (Format List 1 2))", 0, {}},
      {"(p (type UI) (Format Range 0 0 1))", 0, {}},
      {"(p (type) (Format List 1 2))", 0, {}},
      {"(p (Format Unknown 1 2))", 0, {}},
      {"(p (Default 3))", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " points " + std::to_string(c.points));
    Mx m(table_of(c.text, c.points));
    // An empty `expected` stands for a null result, so a table without rows could not be expressed
    // as a case.
    if (c.expected.empty()) {
      EXPECT_EQ(m.get(), nullptr);
      continue;
    }
    ASSERT_NE(m.get(), nullptr);
    expect_near_rows(real_rows(m.get()), c.expected, 1e-15);
  }
}

TEST(ParamFormatTable, RangeAccumulatesItsStepOverTwentyValues) {
  // Neither 0 nor 1 counts as a usable number of points, so both fall back to 20 values.
  for (int32_t points : {0, 1}) {
    SCOPED_TRACE(points);
    Mx m(table_of("(p (Format Range 5 0 10))", points));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_EQ(tlmx_rows(m.get()), 20);
    double x = 0.0;
    // The expected value is built by the same repeated addition, since the comparison is exact;
    // computing r * 10 / 19 directly could differ in the last bits.
    for (int32_t r = 0; r < 20; ++r, x += 10.0 / 19) EXPECT_EQ(tlmx_get(m.get(), r, 0), x);
    // The accumulated end may miss 10 by rounding, hence a tolerance here only.
    EXPECT_NEAR(tlmx_get(m.get(), 19, 0), 10.0, 1e-12);
  }
}

TEST(ParamFormatTable, TableFormatReadsRowsAndLabels) {
  Mx m(table_of("(p (Format Table (labels a b) (labels c) (1 2 3) () (4 5)))"));
  ASSERT_NE(m.get(), nullptr);
  // An empty row between others counts and is filled with zeros, and the short row (4 5) is padded
  // with 0 to the widest row.
  expect_near_rows(real_rows(m.get()), {{1, 2, 3}, {0, 0, 0}, {4, 5, 0}});
  char *labels = tree_to_line(tlmx_labels(m.get()));
  // The two label lists are joined into one, giving three labels for the three columns.
  EXPECT_STREQ(labels, "(a b c )");
  // The line is allocated by `tree_to_line` and belongs to the caller.
  mem_free(labels);

  Mx mismatch(table_of("(p (Format Table (labels a b) (1 2 3) ()))"));
  ASSERT_NE(mismatch.get(), nullptr);
  // The trailing empty row is dropped, unlike the one between two rows above.
  EXPECT_EQ(tlmx_rows(mismatch.get()), 1);
  // Two labels do not fit three columns; the labels are left out but the numbers are kept.
  EXPECT_EQ(tlmx_labels(mismatch.get()), nullptr);
  EXPECT_EQ(table_of("(p (Format Table (labels a b) ()))"), nullptr);
}

TEST(ParamFormatTable, StepsFromTextAreBounded) {
  // Each text asks for far too many rows. The increment of 1 from 1e20 is special: it is lost when
  // added to a double of that size, so a loop that adds until it passes the end would never
  // finish.
  for (const char *text :
       {"(p (Format Step 0 0 1 1e300))", "(p (Format Increment 0 0 1 1e-300))",
        "(p (Format Increment 0 1e20 2e20 1))", "(p (Format Range 0 0 1) (pts 1e9))",
        "(p (Format Gaussian 0 0.1) (dx 1e-300))", "(p (Format DjRj 0 0.1 0.01) (dx 1e-300))",
        "(p (Format Dual-Dirac 0 0.1 0.01) (dx 1e-300))", "(tx_rj 0.01 (res 1e300))",
        "(dj 0.1 (res 1e300))"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(table_of(text), nullptr);
  }
  // The bound also holds for a count passed by the caller, not only for one read from the text.
  EXPECT_EQ(table_of("(p (Format Range 0 0 1))", INT32_MAX), nullptr);
  Mx largest(values_evenly(0, 1, kPdfMaxRows));
  // The limit is inclusive: exactly `kPdfMaxRows` values are made and one more is refused.
  EXPECT_EQ(tlmx_rows(largest.get()), kPdfMaxRows);
  EXPECT_EQ(values_evenly(0, 1, kPdfMaxRows + 1), nullptr);
  // The helper answers a step of 0 with the start value alone, whereas the Increment format
  // refuses such a step.
  Mx step0(values_by_step(2, 3, 0));
  expect_near_rows(real_rows(step0.get()), {{2}});
  EXPECT_EQ(values_by_step(0, 1, -0.1), nullptr);
}

// --- distributions ---

TEST(ParamFormatTable, GaussianGridFromDxOrPoints) {
  Mx fine(table_of("(p (Format Gaussian 0 0.1) (dx 0.01))"));
  ASSERT_NE(fine.get(), nullptr);
  // The default spread is 8 sigma to each side: 1.6 / 0.01 = 160 steps and so 161 rows.
  ASSERT_EQ(tlmx_rows(fine.get()), 161);
  // The mean sits at row rows / 2 - 1, here 161 / 2 - 1 = 79, which leaves more rows above it than
  // below: -0.79 to 0.81.
  EXPECT_EQ(tlmx_get(fine.get(), 79, 0), 0.0);
  EXPECT_NEAR(tlmx_get(fine.get(), 0, 0), -0.79, 1e-12);
  EXPECT_NEAR(tlmx_get(fine.get(), 160, 0), 0.81, 1e-12);
  EXPECT_NEAR(col_sum(fine.get(), 1), 1.0, 1e-12);
  // Row 89 is ten steps of 0.01, one sigma, from the mean, where a Gaussian has fallen by a factor
  // of exp(0.5).
  EXPECT_NEAR(tlmx_get(fine.get(), 79, 1) / tlmx_get(fine.get(), 89, 1), std::exp(0.5), 1e-9);

  Mx coarse(table_of("(p (Format Gaussian 0 0.1))"));
  ASSERT_EQ(tlmx_rows(coarse.get()), 100);
  // Without a step the default is 100 points, so the 1.6 of total spread is divided into 99
  // intervals.
  const double step = 1.6 / 99;
  EXPECT_EQ(tlmx_get(coarse.get(), 49, 0), 0.0);
  EXPECT_NEAR(tlmx_get(coarse.get(), 0, 0), -49 * step, 1e-12);
  EXPECT_NEAR(tlmx_get(coarse.get(), 99, 0), 50 * step, 1e-12);

  Mx wide(table_of("(p (Format Gaussian 1 0.1) (sdfact 4) (dx 0.01))"));
  // A spread of 4 sigma gives 0.8 / 0.01 + 1 = 81 rows, with the mean of 1 at row 81 / 2 - 1 = 39.
  ASSERT_EQ(tlmx_rows(wide.get()), 81);
  EXPECT_EQ(tlmx_get(wide.get(), 39, 0), 1.0);
  Mx by_points(table_of("(p (Format Gaussian 0 0.1) (pts 50))"));
  EXPECT_EQ(tlmx_rows(by_points.get()), 50);
  EXPECT_EQ(table_of("(p (Format Gaussian 0 0))"), nullptr);
}

TEST(ParamFormatTable, DjRjIsABoxAroundAGaussian) {
  Mx box(table_of("(p (Format DjRj -0.1 0.05 0))"));
  ASSERT_NE(box.get(), nullptr);
  ASSERT_EQ(tlmx_rows(box.get()), 100);
  // Without a Gaussian part the 100 rows share the mass equally, 1/100 each.
  for (int32_t r = 0; r < 100; ++r) EXPECT_NEAR(tlmx_get(box.get(), r, 1), 0.01, 1e-15);
  EXPECT_EQ(tlmx_get(box.get(), 49, 0), 0.0);
  // The box reaches to the larger of the two magnitudes, 0.1, on both sides of 0, not from -0.1 to
  // 0.05. Its width of 0.2 over 99 intervals is the step.
  EXPECT_NEAR(tlmx_get(box.get(), 99, 0), 50 * 0.2 / 99, 1e-12);
  EXPECT_EQ(table_of("(p (Format DjRj 0 0 0))"), nullptr);

  // Rj alone is a Gaussian kernel cut at sdfact sigma; with a box the ends flatten out.
  Mx rj(table_of("(p (Format DjRj 0 0 0.01) (dx 0.001))"));
  ASSERT_NE(rj.get(), nullptr);
  EXPECT_EQ(tlmx_rows(rj.get()), 161);
  EXPECT_NEAR(col_sum(rj.get(), 1), 1.0, 1e-12);
  // Ten rows of 0.001 are one sigma of 0.01, so the ratio is exp(0.5) as for a plain Gaussian.
  EXPECT_NEAR(tlmx_get(rj.get(), 79, 1) / tlmx_get(rj.get(), 89, 1), std::exp(0.5), 1e-9);
  Mx both(table_of("(p (Format DjRj -0.05 0.05 0.01) (dx 0.001))"));
  ASSERT_NE(both.get(), nullptr);
  EXPECT_NEAR(col_sum(both.get(), 1), 1.0, 1e-12);
  const int32_t centre = tlmx_rows(both.get()) / 2 - 1;
  const double top = tlmx_get(both.get(), centre, 1);
  // Ten rows are 0.01 from the centre, still 4 sigma inside the box edge at 0.05, so the top is
  // flat there.
  EXPECT_NEAR(tlmx_get(both.get(), centre + 10, 1) / top, 1.0, 1e-3);
  EXPECT_NEAR(tlmx_get(both.get(), centre - 10, 1) / top, 1.0, 1e-3);
  // Eighty rows are 0.08 from the centre, 3 sigma outside the edge, where about 0.1 % of the
  // plateau is left.
  EXPECT_LT(tlmx_get(both.get(), centre + 80, 1), top / 100);
  EXPECT_LT(tlmx_get(both.get(), centre - 80, 1), top / 100);
}

TEST(ParamFormatTable, DjRjStaysCentredForOddAndEvenRowCounts) {
  // The Gaussian of sigma convolved with a box of half-width w: centred on position 0 at row
  // rows/2 - 1, symmetric about it, and of variance sigma^2 plus that of a uniform over the 2K + 1
  // grid points -K dx .. K dx, K dx the first grid point at or beyond w.
  struct Case {
    const char *text;
    // `half` is the larger magnitude of the two bounds, which for -0.03 and 0.02 is 0.03.
    double sigma, half;
    bool odd_rows;
  };
  const Case cases[] = {
      {"(p (Format DjRj -0.05 0.05 0.01) (dx 0.001))", 0.01, 0.05, true},
      {"(p (Format DjRj -0.03 0.02 0.005) (dx 0.0005))", 0.005, 0.03, true},
      {"(p (Format DjRj -0.05 0.05 0.01))", 0.01, 0.05, false},  // 100 points
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Mx both(table_of(c.text));
    ASSERT_NE(both.get(), nullptr);
    const int32_t rows = tlmx_rows(both.get()), centre = rows / 2 - 1;
    // Guards the cases themselves: if the row counts changed parity, the test would no longer
    // cover both kinds of grid.
    EXPECT_EQ(rows % 2 == 1, c.odd_rows) << rows;
    EXPECT_EQ(tlmx_get(both.get(), centre, 0), 0.0);
    // The centre row is at 0, so the position of the next row is the step.
    const double dx = tlmx_get(both.get(), centre + 1, 0);
    const pdf_moments m = moments_of(both.get());
    EXPECT_NEAR(m.mass, 1.0, 1e-12);
    EXPECT_NEAR(m.mean, 0.0, 1e-6 * dx);
    const double peak = tlmx_get(both.get(), centre, 1);
    // The lower side is the shorter one, so k up to `centre` stays inside the table on both sides.
    for (int32_t k = 1; k <= centre; ++k)
      ASSERT_NEAR(tlmx_get(both.get(), centre - k, 1), tlmx_get(both.get(), centre + k, 1),
                  1e-12 * peak)
          << k;
    // Variances add under convolution, and a uniform over 2K + 1 points has variance K (K + 1) / 3
    // in units of dx squared. For the first case K is 50: the box adds 850 dx squared, so q is
    // 2550.
    const double q = 3 * (m.variance - c.sigma * c.sigma) / (dx * dx);  // K (K + 1)
    // Solves K (K + 1) = q for K: with q = 2550 the root of 10201 is 101, and (101 - 1) / 2 = 50.
    const double k = std::round((std::sqrt(1 + 4 * q) - 1) / 2);
    EXPECT_NEAR(k * (k + 1), q, 1e-6 * q);
    // Together these two bounds say that K is the first grid point at or beyond the half-width;
    // the small allowance covers rounding when the half-width falls on a grid point.
    EXPECT_GE(k * dx, c.half - 1e-9 * dx);
    EXPECT_LT((k - 1) * dx, c.half);
  }
}

TEST(ParamFormatTable, DualDiracHasTwoPeaksAndRefusesAnEndlessStep) {
  Mx m(table_of("(p (Format Dual-Dirac -0.05 0.05 0.01) (dx 0.001))"));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(tlmx_rows(m.get()), 260);  // -0.13 by 0.001 accumulated: the sum passes 0.13
  EXPECT_NEAR(tlmx_get(m.get(), 0, 0), -0.13, 1e-12);
  EXPECT_NEAR(col_sum(m.get(), 1), 1.0, 1e-12);
  // The grid starts 8 sigma below the lower peak, at -0.13, so row 80 is the peak at -0.05, row
  // 130 the valley at 0 and row 180 the peak at 0.05.
  EXPECT_GT(tlmx_get(m.get(), 80, 1), tlmx_get(m.get(), 130, 1));
  EXPECT_NEAR(tlmx_get(m.get(), 80, 1), tlmx_get(m.get(), 180, 1), 1e-9);
  Mx by_points(table_of("(p (Format Dual-Dirac 0 0.1 0.01))"));  // dx = 0.1 / 100
  ASSERT_NE(by_points.get(), nullptr);
  EXPECT_NEAR(tlmx_get(by_points.get(), 1, 0) - tlmx_get(by_points.get(), 0, 0), 0.001, 1e-12);
  // Without a "dx" the step is the distance between the peaks over 100, so reversed or equal peaks
  // would give a step that never reaches the end. A given step, as in the last case, lifts this
  // restriction.
  EXPECT_EQ(table_of("(p (Format Dual-Dirac 0.05 -0.05 0.01))"), nullptr);
  EXPECT_EQ(table_of("(p (Format Dual-Dirac 0 0 0.01))"), nullptr);
  Mx given_dx(table_of("(p (Format Dual-Dirac 0.05 -0.05 0.01) (dx 0.01))"));
  EXPECT_NE(given_dx.get(), nullptr);
}

TEST(ParamFormatTable, InterpolOffMarksEveryKindOfTable) {
  // One text for each route to a table: a value list, a sampled density and a named jitter term.
  for (const char *text :
       {"(p (Format List 1 2) (interpol_off))", "(p (Format Gaussian 0 0.1) (interpol_off))",
        "(rj 0.01 (interpol_off))"}) {
    SCOPED_TRACE(text);
    Mx m(table_of(text));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(tlmx_interp_mode(m.get()), kTlmxInterpHold);
  }
  Mx plain(table_of("(p (Format List 1 2))"));
  EXPECT_EQ(tlmx_interp_mode(plain.get()), kTlmxInterpDefault);
}

// --- jitter terms ---

TEST(JitTermTable, NamesSelectTheirTerms) {
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  struct Case {
    const char *text;
    tlmx *(*expected)();
  };
  // A term's value is its first plain number or, when that is absent or 0, a child such as "ui",
  // "ampl" or "dcd"; in (offset 0 (ui 0) (ampl 0.1)) the two zeros are passed over. "res" defaults
  // to 32. A "dj" of 0.1 is a half-width, so the builder is given a width of 0.2.
  const Case cases[] = {
      {"(offset 0.1)", [] { return jit_offset_pdf(0.1, 32); }},
      {"(OFFSET (ui 0.1))", [] { return jit_offset_pdf(0.1, 32); }},
      // A Dj value is the half-width of its box.
      {"(dj 0.1 (res 64))", [] { return jit_dj_pdf(0.2, 64); }},
      {"(tx_dj 0.1)", [] { return jit_dj_pdf(0.2, 32); }},
      {"(rx_dj (ampl 0.05))", [] { return jit_dj_pdf(0.1, 32); }},
      {"(rx_dcd 0.05)", [] { return jit_dcd_pdf(0.05, 32); }},
      {"(tx_dcd (dcd 0.05))", [] { return jit_dcd_pdf(0.05, 32); }},
      {"(offset 0 (ui 0) (ampl 0.1))", [] { return jit_offset_pdf(0.1, 32); }},
      // Sinusoidal terms: the sine's amplitude density on the grid of "dx", else 1 / res; a
      // tone's "cycperui" and "ph" no longer matter.
      {"(tx_sj 0.1 (cycperui 0.01))", [] { return jit_sj_density(0.1, 1.0 / 32); }},
      {"(rx_sj 0.1 (cycperui 0.01) (ph 90))", [] { return jit_sj_density(0.1, 1.0 / 32); }},
      {"(sj 0.1 (res 64) (dx 0.01))", [] { return jit_sj_density(0.1, 0.01); }},
      {"(sj 0.1 (res 64) (dx -1))", [] { return jit_sj_density(0.1, 1.0 / 64); }},
      {"(sj (ampl 0.1))", [] { return jit_sj_density(0.1, 1.0 / 32); }},
      {"(tx_sn 0.1)", [] { return jit_sj_density(0.1, 1.0 / 32); }},
      {"(RX_SN 0.1 (res 64))", [] { return jit_sj_density(0.1, 1.0 / 64); }},
      {"(sn 0.2 (dx 0.05))", [] { return jit_sj_density(0.2, 0.05); }},
      {"(tx_rj 0.01)", [] { return gauss_pdf_grid(0.01, 0, 8, 0, 1.0 / 32); }},
      {"(Rx_Noise 2m (dx 1m) (sdfact 4))", [] { return gauss_pdf_grid(0.002, 0, 4, 0, 0.001); }},
      {"(anvga 0.01 (sdfact -1))", [] { return gauss_pdf_grid(0.01, 0, 8, 0, 1.0 / 32); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Mx m(table_of(c.text));
    Mx expected(c.expected());
    ASSERT_NE(m.get(), nullptr);
    // Only the expected table is normalized here, so the table made from the text has to arrive
    // with a sum of 1 already.
    pdf_normalize(expected.get(), 0);
    expect_near_rows(real_rows(m.get()), real_rows(expected.get()), 1e-15);
  }
  // No table comes from a size that is zero, negative or infinite, from an offset or box that is
  // too large, or from an unknown name. "sjx" shows that a known name as a prefix is not enough.
  for (const char *text :
       {"(sj 0)", "(sn -0.1)", "(sj 1e999)", "(dcd 0)", "(rj 0)", "(tx_rj -0.01)", "(offset 0.9)",
        "(dj 2)", "(dj 0.6)", "(jitter 0.1)", "(sjx 0.1)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(table_of(text), nullptr);
  }
}

TEST(JitTermTable, RandomJitterTableOf32Rows) {
  for (const char *text : {"(tx_rj 0.01)", "(tx_rj (ui 0.01))"}) {
    SCOPED_TRACE(text);
    Mx m(table_of(text));
    ASSERT_NE(m.get(), nullptr);
    // Eight sigma to each side is 0.16 in all, about five steps of 1/32, so the 32 rows do not
    // follow from the spread alone.
    ASSERT_EQ(tlmx_rows(m.get()), 32);
    // Zero sits at row 32 / 2 - 1 = 15, the same centring rule as in the Gaussian tables.
    EXPECT_EQ(tlmx_get(m.get(), 15, 0), 0.0);
    EXPECT_NEAR(tlmx_get(m.get(), 16, 0), 1.0 / 32, 1e-15);
    EXPECT_NEAR(col_sum(m.get(), 1), 1.0, 1e-12);
  }
}

TEST(JitTermTable, SinusoidalJitterRepeatsWithItsOuterBinsHeaviest) {
  Mx a(table_of("(sj 0.1)"));
  Mx b(table_of("(sj 0.1)"));
  ASSERT_NE(a.get(), nullptr);
  // Exact equality of two separate builds shows that the table does not depend on random samples
  // or on an earlier call.
  expect_near_rows(real_rows(a.get()), real_rows(b.get()), 0.0);
  const int32_t rows = tlmx_rows(a.get());
  ASSERT_EQ(rows, 7);  // 0.1 UI on bins of 1/32: -3 .. 3
  // An amplitude of 3.2 bins fills the outer bins only from 2.5 to 3.2, yet they weigh about 0.21
  // each against 0.13 for their neighbours, because a sine lingers near its extremes.
  for (int32_t r = 1; r < rows - 1; ++r) {
    EXPECT_GT(tlmx_get(a.get(), 0, 1), tlmx_get(a.get(), r, 1));
    EXPECT_GT(tlmx_get(a.get(), rows - 1, 1), tlmx_get(a.get(), r, 1));
  }
}

TEST(ParamFormatTable, DistributionsTakeTheirStepFromRes) {
  // Without a "dx" child a positive "res" sets the step to 1 / res; a "dx" child, even one that
  // is not positive, takes precedence. Every table's positions are finite.
  struct Case {
    // Both texts go through `table_of` and must give identical rows. For these formats a "dx" of
    // -1 still hides "res" and leads to the default grid, whereas a sinusoidal jitter term with
    // such a "dx" falls back to its "res".
    const char *text, *same_as;
  } cases[] = {
      {"(p (Format Gaussian 0 0.1) (res 100))", "(p (Format Gaussian 0 0.1) (dx 0.01))"},
      {"(p (Format Gaussian 0 0.1) (res 100) (dx 0.02))", "(p (Format Gaussian 0 0.1) (dx 0.02))"},
      {"(p (Format Gaussian 0 0.1) (res 100) (dx -1))", "(p (Format Gaussian 0 0.1))"},
      {"(p (Format Gaussian 0 0.1) (res 0))", "(p (Format Gaussian 0 0.1))"},
      {"(p (Format Gaussian 0 0.1) (res 1e999))", "(p (Format Gaussian 0 0.1))"},
      // A step or a spread that is no finite number counts as absent.
      {"(p (Format Gaussian 0 0.1) (dx 1e999))", "(p (Format Gaussian 0 0.1))"},
      {"(p (Format Gaussian 0 0.1) (sdfact nan) (dx 0.01))",
       "(p (Format Gaussian 0 0.1) (dx 0.01))"},
      {"(tx_rj 0.01 (dx 1e999))", "(tx_rj 0.01)"},
      {"(tx_rj 0.01 (dx 1m) (sdfact -1e999))", "(tx_rj 0.01 (dx 1m))"},
      {"(sj 0.1 (dx nan))", "(sj 0.1)"},
      {"(p (Format Dual-Dirac -0.05 0.05 0.01) (res 200))",
       "(p (Format Dual-Dirac -0.05 0.05 0.01) (dx 0.005))"},
      {"(p (Format DjRj -0.05 0.05 0.01) (res 200))",
       "(p (Format DjRj -0.05 0.05 0.01) (dx 0.005))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Mx m(table_of(c.text));
    Mx expected(table_of(c.same_as));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_NE(expected.get(), nullptr);
    expect_near_rows(real_rows(m.get()), real_rows(expected.get()), 0.0);
    for (int32_t r = 0; r < tlmx_rows(m.get()); ++r)
      ASSERT_TRUE(std::isfinite(tlmx_get(m.get(), r, 0))) << r;
  }
  Mx gauss(table_of("(p (Format Gaussian 0 0.1) (res 100))"));
  // The step of 1/100 gives the same 161 rows as a "dx" of 0.01 does.
  ASSERT_EQ(tlmx_rows(gauss.get()), 161);
  EXPECT_NEAR(tlmx_get(gauss.get(), 80, 0) - tlmx_get(gauss.get(), 79, 0), 0.01, 1e-15);
}

TEST(JitTermTable, SinusoidalTermIsTheArcsineDensity) {
  // 0.1 UI on cells of 1/32: cells k = -3 .. 3, the outer ones reaching the amplitude.
  Mx m(table_of("(sj 0.1)"));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(tlmx_rows(m.get()), 7);
  const double A = 0.1, dx = 1.0 / 32;
  for (int32_t r = 0; r < 7; ++r) {
    const int k = r - 3;
    // Clipping to the amplitude keeps the arcsine's argument within -1 to 1. For k = 3 the cell
    // runs from 0.078 to 0.109 and is cut at 0.1.
    const double a = std::max(-A, (k - 0.5) * dx), b = std::min(A, (k + 0.5) * dx);
    EXPECT_NEAR(tlmx_get(m.get(), r, 0), k * dx, 1e-15) << k;
    // The share of time a sine spends between a and b is the difference of the arcsines over pi.
    // Neighbouring cells share their edges, so the terms cancel down to (pi/2 + pi/2) / pi = 1.
    EXPECT_NEAR(tlmx_get(m.get(), r, 1), (std::asin(b / A) - std::asin(a / A)) / std::acos(-1.0),
                1e-12)
        << k;
  }
  EXPECT_NEAR(col_sum(m.get(), 1), 1.0, 1e-12);
}

TEST(ClkrecTermTable, ReservedNamesStandForTheirTerms) {
  const char *const pairs[][2] = {
      {"(Rx_Clock_Recovery_Mean 0.1)", "(offset 0.1)"},
      {"(Rx_Clock_Recovery_Rj 0.01 (res 64))", "(rj 0.01 (res 64))"},
      {"(Rx_Clock_Recovery_Dj 0.05)", "(dj 0.05)"},
      {"(rx_clock_recovery_sj 0.1)", "(sj 0.1)"},
      {"(Rx_Clock_Recovery_DCD (dcd 0.05))", "(dcd 0.05)"},
      {"(Rx_Clock_Recovery_Sj (ampl 0.1))", "(sj 0.1)"},
  };
  for (const auto &pair : pairs) {
    SCOPED_TRACE(pair[0]);
    Tree reserved(tree_parse(pair[0]));
    // Calls the lookup directly as well, to show that it knows the reserved name itself and that
    // the table does not come from some other route.
    Mx direct(clkrec_term_table(reserved.get()));
    Mx m(table_of(pair[0]));
    Mx expected(table_of(pair[1]));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_NE(direct.get(), nullptr);
    expect_near_rows(real_rows(m.get()), real_rows(expected.get()), 1e-15);
  }
  Tree other(tree_parse("(Rx_Clock_Recovery_Other 0.1)"));
  // The common prefix alone is not enough; an unknown ending gives no table.
  EXPECT_EQ(clkrec_term_table(other.get()), nullptr);
}

TEST(ClkrecTermTable, AFormatOnlyParameterIsTabledByItsFormat) {
  Tree tree(tree_parse("(Rx_Clock_Recovery_Dj (Type Float) (Format Value 0.05))"));
  // The parameter has no value of its own, only a type and a format, so it cannot be read as a
  // jitter term.
  EXPECT_EQ(clkrec_term_table(tree.get()), nullptr);
  Mx m(param_format_table(tree.get(), 0));
  ASSERT_NE(m.get(), nullptr);
  // The format is then taken literally: a single value of 0.05, not the density of a box with that
  // half-width.
  expect_near_rows(real_rows(m.get()), {{0.05}});
  Mx mean(table_of("(Rx_Clock_Recovery_Mean (Format Range 0 -0.1 0.1) (pts 3))"));
  // The first number, 0, is not a bound; the three points run from -0.1 to 0.1.
  expect_near_rows(real_rows(mean.get()), {{-0.1}, {0}, {0.1}});
}

// --- values and strings ---

TEST(ParamValues, NthNumber) {
  Tree tree(tree_parse("(p 1k (sub 5) 2m \"x y\")"));
  EXPECT_EQ(param_value_num(tree.get(), 1), 1000.0);
  // Counting starts at 1 and skips sublists, so the second number is 2m and not the 5 inside (sub
  // 5).
  EXPECT_EQ(param_value_num(tree.get(), 2), 0.002);
  // An index past the last number reads 0, which a caller cannot tell from a stored 0.
  EXPECT_EQ(param_value_num(tree.get(), 9), 0.0);
  EXPECT_EQ(param_value_num(nullptr, 1), 0.0);
}

TEST(ParamStringList, StringFormatsBecomeOneRowOfCells) {
  Tree tree(tree_parse("(mode (Type String) (Format List \"fast\" \"slow\" \"off\"))"));
  Released<celltbl> cells(param_string_list(tree.get()));
  ASSERT_NE(cells.get(), nullptr);
  // The strings lie side by side in one row, one column for each list entry in its order.
  EXPECT_EQ(celltbl_rows(cells.get()), 1);
  ASSERT_EQ(celltbl_cols(cells.get()), 3);
  const char *expected[] = {"fast", "slow", "off"};
  for (int32_t c = 0; c < 3; ++c)
    EXPECT_STREQ(tree_string(celltbl_get(cells.get(), 0, c)), expected[c]);
  // The strings are read only when the type is String and the list has entries; without a type,
  // words in a list do not count as strings.
  for (const char *text : {"(mode (Type Float) (Format List a b))", "(mode (Format List a b))",
                           "(mode (Type String) (Format List))", "(mode (Type String))"}) {
    SCOPED_TRACE(text);
    Tree t(tree_parse(text));
    EXPECT_EQ(param_string_list(t.get()), nullptr);
  }
  EXPECT_EQ(param_format_table(nullptr, 0), nullptr);
}

// --- the service ---

TEST(StateyeServices, ParamFindFormatTableAnswersOnceInstalled) {
  Tree tree(tree_parse("(model (jitter (Tx_Rj 0.01)) (gain (Format List 1 2)))"));
  // The installed function is shared by the whole process. Setting it to null returns the old one,
  // which is kept so that it can be restored at the end.
  param_format_table_fn previous = param_set_format_table_fn(nullptr);
  // The parameter exists, so the null result comes from the absent service and not from the
  // lookup.
  EXPECT_EQ(param_find_format_table(tree.get(), "tx_rj", 0), nullptr);
  EXPECT_EQ(stateye_install_services(), 1);
  // Installing twice has to succeed, since several users may ask for the services.
  EXPECT_EQ(stateye_install_services(), 1);
  EXPECT_EQ(param_format_table_service(), &param_format_table);
  // The name is found below the nested "jitter" list and without regard to case.
  Mx rj(param_find_format_table(tree.get(), "tx_rj", 0));
  ASSERT_NE(rj.get(), nullptr);
  EXPECT_EQ(tlmx_rows(rj.get()), 32);
  Mx gain(param_find_format_table(tree.get(), "GAIN", 0));
  expect_near_rows(real_rows(gain.get()), {{1}, {2}});
  EXPECT_EQ(param_find_format_table(tree.get(), "missing", 0), nullptr);
  // Later tests in the same process must find the function that was installed before this one.
  param_set_format_table_fn(previous);
}

}  // namespace
