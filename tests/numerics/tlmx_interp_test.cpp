/*
 * Treats a matrix as a table: one column holds the abscissa, and the others are read at a key by
 * finding the two rows around it and interpolating. The tests start with single lookups and the
 * row numbers they report, then go on to whole rows, fractional positions, resampling, derivatives
 * and integrals, which sample a table on a uniform grid. The mode stored on the matrix decides how
 * single values and derivatives are read, while whole rows ignore it. Small tables with
 * hand-computed results pin down behaviour at the edges, for repeated abscissae and for refused
 * sizes.
 */
#include "numerics/tlmx_interp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both tables hold y = 10x, in opposite row order. A key therefore gives the same interpolated
// value in either, while the reported rows differ.
const Rows kAscending{{0, 0}, {1, 10}, {2, 20}, {3, 30}};
const Rows kDescending{{3, 30}, {2, 20}, {1, 10}, {0, 0}};

// Reads column 1 at a key in column 0. The output starts at -7 - 7i, so a lookup that failed to
// write would not pass for a result. Null row pointers are accepted.
std::complex<double> lookup(tlmx *m, std::complex<double> key, int extrapolate,
                            int32_t *lo = nullptr, int32_t *hi = nullptr) {
  cplx k{key.real(), key.imag()}, value{-7, -7};
  tlmx_lookup(&value, m, &k, 0, 1, extrapolate, lo, hi);
  return {value.re, value.im};
}

TEST(TlmxInterp, CplxCmpOrdersByRealThenImaginaryPart) {
  struct Case {
    cplx a, b;
    int expected;
  };
  // The sign runs against the usual convention: -1 means the first number is the greater. The
  // imaginary parts decide when neither real part is greater, which is also the case for NaN:
  // {NaN, 1} against {0, 0} goes on to 1 > 0 and gives -1, while {NaN, 0} against {5, 0} finds no
  // difference and gives 0.
  const Case cases[] = {{{1, 0}, {0, 0}, -1},   {{0, 0}, {1, 0}, 1},     {{1, 2}, {1, 1}, -1},
                        {{1, 1}, {1, 2}, 1},    {{2, -5}, {1, 9}, -1},   {{1, 1}, {1, 1}, 0},
                        {{-0.0, 0}, {0, 0}, 0}, {{kNaN, 1}, {0, 0}, -1}, {{kNaN, 0}, {5, 0}, 0},
                        {{0, kNaN}, {0, 3}, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(cplx_cmp(&c.a, &c.b), c.expected) << c.a.re << "," << c.a.im << " ? " << c.b.re;
  cplx one{1, 0};
  EXPECT_EQ(cplx_cmp(nullptr, &one), 0);
  // The arguments are the key, then the two points in turn: 10 + 0.5 * (20 - 10) = 15.
  EXPECT_EQ(interp_linear(1.5, 1, 10, 2, 20), 15);
}

// The lookup examples: ascending and descending tables, both edge policies, the hold mode, in
// dense and map storage alike.
TEST(TlmxInterp, LookupExamples) {
  // lo and hi are the rows around the key. A key on a row gives that row twice, a key before row 0
  // gives -1 and 0, and a key past the last of four rows gives 3 and 4. The outer numbers name no
  // row, so check them before using them as an index.
  struct Case {
    const Rows *table;
    uint32_t mode;
    double key;
    int extrapolate;
    double expected;
    int32_t lo, hi;
  };
  // Before and after mean row order, so key 5 lies before row 0 of the descending table. Flag 0
  // keeps the edge value (30 at key 5) and flag 1 extends the line (50). The hold mode takes the
  // value of row lo, so 1.5 reads 10 in the ascending table but 20 in the descending one. Beyond
  // an end it keeps the edge value under both flags.
  const Case cases[] = {
      {&kAscending, kTlmxInterpDefault, 1.5, 0, 15, 1, 2},
      {&kAscending, kTlmxInterpDefault, 1.5, 1, 15, 1, 2},
      {&kAscending, kTlmxInterpDefault, -1, 0, 0, -1, 0},
      {&kAscending, kTlmxInterpDefault, -1, 1, -10, -1, 0},
      {&kAscending, kTlmxInterpDefault, 5, 0, 30, 3, 4},
      {&kAscending, kTlmxInterpDefault, 5, 1, 50, 3, 4},
      {&kAscending, kTlmxInterpDefault, 0, 1, 0, 0, 0},
      {&kAscending, kTlmxInterpDefault, 2, 0, 20, 2, 2},
      {&kAscending, kTlmxInterpDefault, 3, 1, 30, 3, 3},
      {&kAscending, kTlmxInterpDefault, 0.25, 0, 2.5, 0, 1},
      {&kAscending, kTlmxInterpLinear, 2.75, 0, 27.5, 2, 3},
      {&kDescending, kTlmxInterpDefault, 5, 0, 30, -1, 0},
      {&kDescending, kTlmxInterpDefault, 5, 1, 50, -1, 0},
      {&kDescending, kTlmxInterpDefault, -1, 0, 0, 3, 4},
      {&kDescending, kTlmxInterpDefault, -1, 1, -10, 3, 4},
      {&kDescending, kTlmxInterpDefault, 1.5, 0, 15, 1, 2},
      {&kDescending, kTlmxInterpDefault, 0, 0, 0, 3, 3},
      {&kAscending, kTlmxInterpHold, 1.5, 0, 10, 1, 2},
      {&kAscending, kTlmxInterpHold, 1.5, 1, 10, 1, 2},
      {&kAscending, kTlmxInterpHold, 5, 0, 30, 3, 4},
      {&kAscending, kTlmxInterpHold, 5, 1, 30, 3, 4},
      {&kAscending, kTlmxInterpHold, -1, 0, 0, -1, 0},
      {&kAscending, kTlmxInterpHold, -1, 1, 0, -1, 0},
      {&kAscending, kTlmxInterpHold, 2, 1, 20, 2, 2},
      {&kDescending, kTlmxInterpHold, 1.5, 1, 20, 1, 2},
  };
  for (uint32_t storage : {kTlmxDense, kTlmxMap}) {
    for (const Case &c : cases) {
      Mx m(real_matrix(*c.table, storage));
      m.get()->interp_mode = c.mode;
      // -7 is no row number a lookup reports, so an output left unwritten fails the checks.
      int32_t lo = -7, hi = -7;
      double value = tlmx_interp(m.get(), c.key, 0, 1, c.extrapolate, &lo, &hi);
      std::string what = "storage " + std::to_string(storage) + " mode " + std::to_string(c.mode) +
                         " key " + std::to_string(c.key) + " flag " +
                         std::to_string(c.extrapolate) +
                         (c.table == &kAscending ? " ascending" : " descending");
      EXPECT_DOUBLE_EQ(value, c.expected) << what;
      EXPECT_EQ(lo, c.lo) << what;
      EXPECT_EQ(hi, c.hi) << what;
      // The short form reads column 1 over column 0 and has to agree with the full call.
      EXPECT_DOUBLE_EQ(tlmx_interp_xy(m.get(), c.key, c.extrapolate), c.expected) << what;
    }
  }
}

TEST(TlmxInterp, ConstantTablesReadRowZeroEverywhere) {
  Mx one_row(real_matrix({{2, 7}}));
  // The direction of a table is taken from its end abscissae. Here both are 1, so the table counts
  // as constant although its middle row differs: key 2, which stands in row 1, still reads 5 from
  // row 0.
  Mx equal_ends(real_matrix({{1, 5}, {2, 6}, {1, 9}}));
  for (tlmx *m : {one_row.get(), equal_ends.get()}) {
    for (double key : {-100.0, 0.0, 1.0, 2.0, 3.0, 1e300}) {
      for (int flag : {0, 1}) {
        int32_t lo = -7, hi = -7;
        EXPECT_EQ(tlmx_interp(m, key, 0, 1, flag, &lo, &hi), tlmx_get(m, 0, 1)) << key;
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 0);
      }
    }
  }
  cplx key{9, 0};
  // A whole row carries the key in its abscissa column, so 9 replaces the stored 2 while 7 comes
  // from row 0.
  Mx row(tlmx_find_rows(one_row.get(), &key, 1));
  EXPECT_EQ(real_rows(row.get()), (Rows{{9, 7}}));
}

TEST(TlmxInterp, RunsOfEqualAbscissae) {
  Mx m(real_matrix({{0, 0}, {1, 10}, {1, 11}, {1, 12}, {2, 20}}));
  int32_t lo = -7, hi = -7;
  // A key on the run gives the first of its rows that the bisection probes.
  EXPECT_EQ(tlmx_interp(m.get(), 1, 0, 1, 0, &lo, &hi), 11);
  // The middle of rows 0 to 4 is row 2, which holds the key, so the search ends there although
  // rows 1 and 3 hold it as well.
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 2);
  // A key below the run is bracketed by the first row of the run (0 and 10 give 5), a key above it
  // by the last (12 and 20 give 16). Repeated abscissae can thus describe a jump.
  EXPECT_EQ(tlmx_interp(m.get(), 0.5, 0, 1, 0, &lo, &hi), 5);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(tlmx_interp(m.get(), 1.5, 0, 1, 0, &lo, &hi), 16);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 4);
  // Extrapolating across two equal end abscissae has no slope to follow.
  Mx flat_end(real_matrix({{0, 0}, {1, 10}, {1, 12}}));
  EXPECT_FALSE(std::isfinite(tlmx_interp(flat_end.get(), 2, 0, 1, 1, nullptr, nullptr)));
  // Holding the edge needs no slope, so the last row's 12 is returned.
  EXPECT_EQ(tlmx_interp(flat_end.get(), 2, 0, 1, 0, nullptr, nullptr), 12);
}

TEST(TlmxInterp, ComplexColumnsByMode) {
  const std::complex<double> i{0, 1};
  Mx flip(complex_matrix({{1, 1}, {2, -1}}));
  // The phase difference of exactly pi is not unwrapped: the midpoint turns through +i.
  std::complex<double> mid = lookup(flip.get(), 1.5, 0);
  EXPECT_NEAR(mid.real(), 0, 1e-15);
  EXPECT_NEAR(mid.imag(), 1, 1e-15);
  // The mode is read at each lookup, so changing the field takes effect at once. Linear averages
  // the parts, (1 + -1) / 2 = 0, and hold returns the 1 of the lower row.
  flip.get()->interp_mode = kTlmxInterpLinear;
  EXPECT_EQ(lookup(flip.get(), 1.5, 0), 0.0);
  flip.get()->interp_mode = kTlmxInterpHold;
  EXPECT_EQ(lookup(flip.get(), 1.5, 0), 1.0);

  // Phases 3 and -3 are unwrapped through pi: the midpoint is -1, not +1.
  Mx wrap(complex_matrix({{1, std::polar(1.0, 3.0)}, {2, std::polar(1.0, -3.0)}}));
  // The phase -3 becomes -3 + 2 pi, about 3.283, and its mean with 3 is pi.
  mid = lookup(wrap.get(), 1.5, 0);
  EXPECT_NEAR(mid.real(), -1, 1e-12);
  EXPECT_NEAR(mid.imag(), 0, 1e-12);

  // Magnitude and phase interpolate separately, and extrapolate the same way.
  Mx spiral(complex_matrix({{0, 1.0}, {1, 2.0 * i}, {2, -3.0}}));
  mid = lookup(spiral.get(), 0.5, 0);
  EXPECT_NEAR(std::abs(mid), 1.5, 1e-12);
  EXPECT_NEAR(std::arg(mid), M_PI / 4, 1e-12);
  std::complex<double> beyond = lookup(spiral.get(), 3, 1);
  EXPECT_NEAR(std::abs(beyond), 4, 1e-12);
  EXPECT_NEAR(std::arg(beyond), -M_PI / 2, 1e-12);  // 3 pi / 2, wrapped
  // Holding the edge returns the stored number itself, hence the exact comparison.
  EXPECT_EQ(lookup(spiral.get(), 3, 0), -3.0);

  // A real table reads linearly in the default and the linear mode alike.
  for (uint32_t mode : {kTlmxInterpDefault, kTlmxInterpLinear, 7u}) {
    Mx real(real_matrix({{1, 1}, {2, -1}}));
    real.get()->interp_mode = mode;
    EXPECT_EQ(lookup(real.get(), 1.5, 0), 0.0) << mode;
  }
}

TEST(TlmxInterp, KeyOnARowGivesItsValueExactly) {
  // Compared exactly: going to magnitude and phase and back would change the last digits, so a key
  // on a row has to return the stored element. The first and last rows are tried under both edge
  // flags too.
  const CRows table{{0.1, {0.3, -0.7}}, {0.35, {-1.1, 2.9}}, {0.9, {1e-9, 3.3}}, {4, {5, 0.1}}};
  for (uint32_t mode : {kTlmxInterpDefault, kTlmxInterpLinear, kTlmxInterpHold}) {
    Mx m(complex_matrix(table));
    m.get()->interp_mode = mode;
    for (int flag : {0, 1})
      for (const auto &row : table) EXPECT_EQ(lookup(m.get(), row[0], flag), row[1]) << mode;
  }
}

TEST(TlmxInterp, NullArgumentsAreAnswered) {
  int32_t lo = -7, hi = -7;
  cplx key{1, 0}, value{5, 5};
  EXPECT_EQ(tlmx_interp(nullptr, 1, 0, 1, 1, &lo, &hi), 0);
  EXPECT_EQ(lo, 0);  // a table without rows reads as constant
  EXPECT_EQ(hi, 0);
  // This call passes no hi and answers 0. The real-keyed one below gets both outputs and answers
  // 1, so a null table by itself is no failure there.
  EXPECT_EQ(tlmx_bracket_c(nullptr, 0, &key, &lo, nullptr), 0);
  EXPECT_EQ(tlmx_bracket_re(nullptr, 0, 1, &lo, &hi), 1);
  Mx m(real_matrix(kAscending));
  EXPECT_EQ(tlmx_bracket_c(m.get(), 0, nullptr, &lo, &hi), 0);
  // A missing output gives null. A missing key instead gives a readable result of 0, with lo at
  // -1.
  EXPECT_EQ(tlmx_lookup(nullptr, m.get(), &key, 0, 1, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(tlmx_lookup(&value, m.get(), nullptr, 0, 1, 0, &lo, &hi)->re, 0);
  EXPECT_EQ(lo, -1);
  // With both rows at -1 there is nothing to interpolate between: a single value reads 0, while a
  // whole row, below, is null.
  EXPECT_EQ(tlmx_interp_between(&value, m.get(), &key, 0, 1, 1, -1, -1)->re, 0);
  EXPECT_EQ(cplx_interp_magphase(&value, &key, nullptr, &key, &key, &key), nullptr);
  EXPECT_EQ(tlmx_find_rows(nullptr, &key, 1), nullptr);
  EXPECT_EQ(tlmx_find_rows(m.get(), nullptr, 1), nullptr);
  EXPECT_EQ(tlmx_interp_row_between(m.get(), &key, 0, 1, -1, -1), nullptr);
  EXPECT_EQ(tlmx_resample_rows(nullptr, 5, 0), nullptr);
  EXPECT_EQ(tlmx_col_derivative(nullptr, 0, 0), nullptr);
  EXPECT_EQ(tlmx_col_integral(&value, nullptr, &key, &key, 0, 1, 0, 0)->re, 0);
  EXPECT_EQ(tlmx_col_integral(&value, m.get(), nullptr, &key, 0, 1, 0, 0)->re, 0);
  EXPECT_EQ(tlmx_value_at_rel_re(nullptr, 0.5, 0), 0);
  EXPECT_EQ(tlmx_set_at_rel(nullptr, 0.5, 0, &key), 0);
  EXPECT_EQ(tlmx_set_at_rel(m.get(), 0.5, 0, nullptr), 0);
  EXPECT_EQ(tlmx_interp_mode(nullptr), 0u);
  EXPECT_EQ(tlmx_set_interp_off(nullptr), 0);
  EXPECT_EQ(tlmx_set_interp_off(m.get()), 1);
  // Switching interpolation off means the hold mode, not a refusal of lookups.
  EXPECT_EQ(tlmx_interp_mode(m.get()), kTlmxInterpHold);
}

TEST(TlmxInterp, RowsAtAKey) {
  struct Case {
    double key;
    int extrapolate;
    std::vector<double> expected;
  };
  // The abscissa column always holds the key, even where the edge is kept: key 3 with flag 0 gives
  // {3, 20, 80}. With flag 1 the last two rows are extended to {3, 30, 70}.
  const Case cases[] = {{0.5, 0, {0.5, 5, 95}}, {2, 1, {2, 20, 80}},   {3, 0, {3, 20, 80}},
                        {3, 1, {3, 30, 70}},    {-1, 0, {-1, 0, 100}}, {-1, 1, {-1, -10, 110}}};
  Mx m(real_matrix({{0, 0, 100}, {1, 10, 90}, {2, 20, 80}}));
  // The interpolation mode is not read for whole rows.
  tlmx_set_interp_off(m.get());
  for (const Case &c : cases) {
    cplx key{c.key, 0};
    int32_t lo = -7, hi = -7;
    Mx row(tlmx_interp_row_at(m.get(), &key, 0, c.extrapolate, &lo, &hi));
    ASSERT_NE(row.get(), nullptr) << c.key;
    EXPECT_EQ(tlmx_storage(row.get()), kTlmxDense);
    EXPECT_EQ(real_rows(row.get()), (Rows{c.expected})) << c.key << " flag " << c.extrapolate;
  }
  // Any column can be the abscissa; one outside the table gives no row.
  cplx key{15, 0};
  // 15 lies halfway between 10 and 20 in column 1, so the other columns read 1.5 and 85.
  Mx by_col1(tlmx_interp_row_at(m.get(), &key, 1, 0, nullptr, nullptr));
  EXPECT_EQ(real_rows(by_col1.get()), (Rows{{1.5, 15, 85}}));
  EXPECT_EQ(tlmx_interp_row_at(m.get(), &key, 3, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(tlmx_interp_row_at(m.get(), &key, -1, 0, nullptr, nullptr), nullptr);
  // The refused column numbers must not have made the table wider.
  EXPECT_EQ(tlmx_cols(m.get()), 3);

  // Complex rows interpolate complex-linearly, even in the default mode.
  Mx c(complex_matrix({{1, 1, {0, 2}}, {2, -1, {0, 4}}}));
  cplx mid{1.5, 0};
  Mx row(tlmx_find_rows(c.get(), &mid, 0));
  EXPECT_TRUE(tlmx_is_complex(row.get()));
  // Column 1 averages 1 and -1 to 0; by magnitude and phase it would be i, as in the single-value
  // lookup of the same numbers.
  EXPECT_EQ(complex_rows(row.get()), (CRows{{1.5, 0, {0, 3}}}));
}

TEST(TlmxInterp, FractionalAndRelativePositions) {
  Mx m(real_matrix({{5}, {10}, {20}, {30}}));
  struct Case {
    double x, expected;
  };
  // A relative position x stands for row x * 3 in this table of four rows. 0.5 is position 1.5,
  // halfway between 10 and 20. 1.2 is position 3.6, still in the last row, which has no successor
  // and is read as it stands. 1.5 is position 4.5, past the table, and reads 0, as do huge and
  // non-finite positions.
  const Case cases[] = {{0, 5},     {0.5, 15},   {1, 30},   {1.2, 30}, {1.5, 0},  {1.0 / 3, 10},
                        {1e300, 0}, {-1e300, 0}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}};
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(tlmx_value_at_rel_re(m.get(), c.x, 0), c.expected) << c.x;
  cplx value;
  // Row 2 and a fraction of 0.25 give 20 + 0.25 * (30 - 20) = 22.5.
  EXPECT_EQ(tlmx_value_at_pos(&value, m.get(), 2, 0, 0.25)->re, 22.5);
  // At the largest row number the next row cannot be formed without overflow, so the extreme
  // values have to be caught first.
  EXPECT_EQ(tlmx_value_at_pos(&value, m.get(), INT64_MAX, 0, 0.5)->re, 0);
  EXPECT_EQ(tlmx_value_at_pos(&value, m.get(), INT64_MIN, 0, 0.5)->re, 0);
  Mx one(real_matrix({{4}}));
  // With one row the position is 0.7 * 0 = 0, so any fraction reads that row.
  EXPECT_EQ(tlmx_value_at_rel_re(one.get(), 0.7, 0), 4);
  EXPECT_EQ(tlmx_value_at_pos(&value, one.get(), 0, 0, 0.5)->re, 4);
  Mx c(complex_matrix({{{1, 1}}, {{3, -1}}}));
  // Complex columns are averaged by parts here: (1 + i + 3 - i) / 2 = 2.
  EXPECT_EQ(tlmx_value_at_rel(&value, c.get(), 0.5, 0)->re, 2);
  EXPECT_EQ(value.im, 0);
}

TEST(TlmxInterp, SetAtRelativePosition) {
  Mx m(real_matrix({{0}, {0}, {0}, {0}}));
  cplx v{7, 0};
  EXPECT_EQ(tlmx_set_at_rel(m.get(), 0.5, 0, &v), 1);  // position 1.5: row 1, not interpolated
  EXPECT_EQ(real_rows(m.get()), (Rows{{0}, {7}, {0}, {0}}));
  EXPECT_EQ(tlmx_set_at_rel(m.get(), 2, 0, &v), 1);  // row 6 grows the table
  EXPECT_EQ(tlmx_rows(m.get()), 7);
  EXPECT_EQ(tlmx_get(m.get(), 6, 0), 7);
  // The answer is 1 although nothing is stored, so a return of 1 does not prove a write.
  EXPECT_EQ(tlmx_set_at_rel(m.get(), -0.5, 0, &v), 1);  // before the table: nothing written
  EXPECT_EQ(tlmx_get(m.get(), 0, 0), 0);
  // These positions give no usable row number. They are refused with 0, and the table must not
  // grow.
  for (double x : {1e12, kNaN, kInf}) EXPECT_EQ(tlmx_set_at_rel(m.get(), x, 0, &v), 0) << x;
  EXPECT_EQ(tlmx_rows(m.get()), 7);
}

TEST(TlmxInterp, ResampleRows) {
  Mx column(real_matrix({{0}, {10}, {20}}));
  // Five rows over three means a step of (3 - 1) / (5 - 1) = 0.5 rows; both end rows are kept.
  Mx plain(tlmx_resample_rows(column.get(), 5, 0));
  EXPECT_EQ(real_rows(plain.get()), (Rows{{0}, {5}, {10}, {15}, {20}}));
  // A negative scaling column multiplies the values by that step: 20 * 0.5 = 10.
  Mx scaled(tlmx_resample_rows(column.get(), 5, -1));
  EXPECT_EQ(real_rows(scaled.get()), (Rows{{0}, {2.5}, {5}, {7.5}, {10}}));
  // A positive scaling column keeps its own values (typically an abscissa) unscaled.
  Mx two(real_matrix({{0, 0}, {10, 1}, {20, 2}}));
  Mx spared(tlmx_resample_rows(two.get(), 5, 1));
  EXPECT_EQ(real_rows(spared.get()), (Rows{{0, 0}, {2.5, 0.5}, {5, 1}, {7.5, 1.5}, {10, 2}}));
  // 0 switches scaling off altogether, so column 0 cannot be the one that is spared.
  Mx unscaled(tlmx_resample_rows(two.get(), 5, 0));
  EXPECT_EQ(real_rows(unscaled.get()), (Rows{{0, 0}, {5, 0.5}, {10, 1}, {15, 1.5}, {20, 2}}));
  Mx down(tlmx_resample_rows(column.get(), 2, 0));
  EXPECT_EQ(real_rows(down.get()), (Rows{{0}, {20}}));
  Mx c(complex_matrix({{{0, 2}}, {{4, 0}}}));
  Mx cs(tlmx_resample_rows(c.get(), 3, 0));
  EXPECT_EQ(complex_rows(cs.get()), (CRows{{{0, 2}}, {{2, 1}}, {{4, 0}}}));
  Mx map(real_matrix({{0}, {10}, {20}}, kTlmxMap));
  // The result is dense whatever storage the source has.
  Mx from_map(tlmx_resample_rows(map.get(), 5, 0));
  EXPECT_EQ(tlmx_storage(from_map.get()), kTlmxDense);
  EXPECT_EQ(real_rows(from_map.get()), real_rows(plain.get()));
}

TEST(TlmxInterp, ResampleRefusals) {
  Mx column(real_matrix({{0}, {10}, {20}}));
  Mx two(real_matrix({{0, 0}, {10, 1}}));
  Mx one(real_matrix({{4}}));
  struct Case {
    tlmx *m;
    int64_t count;
  };
  // Fewer than two rows, wanted or present, leave no step to compute. The upper limit counts
  // elements and not rows, so a table of two columns already fails at half the limit plus one.
  const Case cases[] = {{column.get(), 1},
                        {column.get(), 0},
                        {column.get(), -5},
                        {one.get(), 5},
                        {column.get(), kTlmxGridMaxElems + 1},
                        {two.get(), kTlmxGridMaxElems / 2 + 1},
                        {column.get(), INT64_MAX}};
  for (const Case &c : cases) EXPECT_EQ(tlmx_resample_rows(c.m, c.count, 0), nullptr) << c.count;
}

TEST(TlmxInterp, DerivativeOverAUniformGrid) {
  Rows table;
  // The columns are k, 2k + 1 and -k^2, so the second has slope 2 everywhere and the third a slope
  // that changes from row to row.
  for (int k = 0; k <= 10; ++k) table.push_back({double(k), 2.0 * k + 1, -double(k * k)});
  Mx m(real_matrix(table));
  // The count is a number of grid points, and each pair of neighbours gives one row: 401 points
  // make 400 rows. A count of 0 takes 201 points.
  for (int64_t count : {int64_t{0}, int64_t{201}, int64_t{401}}) {
    Mx d(tlmx_col_derivative(m.get(), 0, count));
    int32_t n = count > 201 ? int32_t(count - 1) : 200;
    ASSERT_EQ(tlmx_rows(d.get()), n);
    ASSERT_EQ(tlmx_cols(d.get()), 3);
    double h = 10.0 / n;
    for (int32_t i = 0; i < n; ++i) {
      // Each slope is filed under the right end of its step, so the first column starts at h, not
      // 0, and ends at 10.
      EXPECT_NEAR(tlmx_get(d.get(), i, 0), (i + 1) * h, 1e-12);
      EXPECT_NEAR(tlmx_get(d.get(), i, 1), 2, 1e-9);
    }
    EXPECT_NEAR(tlmx_get(d.get(), n - 1, 0), 10, 1e-12);
  }
  // The third column is a chord slope of -k^2 between rows 2 and 3: -5.
  Mx d(tlmx_col_derivative(m.get(), 0, 0));
  // With h = 0.05, row 49 stands at 50 * 0.05 = 2.5. Its step lies between table rows 2 and 3,
  // where the slope is -(9 - 4) = -5.
  EXPECT_NEAR(tlmx_get(d.get(), 49, 2), -5, 1e-9);

  Mx c(complex_matrix({{0, {1, 1}}, {1, {2, -1}}}));
  // Linear mode makes the slope the constant (2 - i) - (1 + i) = 1 - 2i. By magnitude and phase it
  // would vary along the step.
  c.get()->interp_mode = kTlmxInterpLinear;
  Mx dc(tlmx_col_derivative(c.get(), 0, 0));
  EXPECT_TRUE(tlmx_is_complex(dc.get()));
  std::complex<double> slope = at(dc.get(), 10, 1);
  EXPECT_NEAR(slope.real(), 1, 1e-9);
  EXPECT_NEAR(slope.imag(), -2, 1e-9);

  EXPECT_EQ(tlmx_col_derivative(m.get(), 3, 0), nullptr);
  // Two points above a third of the limit make one row more than a third, and three columns of
  // that exceed the limit.
  EXPECT_EQ(tlmx_col_derivative(m.get(), 0, kTlmxGridMaxElems / 3 + 2), nullptr);
  EXPECT_EQ(tlmx_col_derivative(m.get(), 0, INT64_MAX), nullptr);
}

TEST(TlmxInterp, IntegralIsALeftSum) {
  // The rows are unevenly spaced on purpose: the sum runs over its own uniform grid, so their
  // spacing carries no weight.
  Mx constant(real_matrix({{0, 1}, {0.5, 1}, {2, 1}}));
  cplx x0{0, 0}, x1{1, 0}, value;
  tlmx_col_integral(&value, constant.get(), &x0, &x1, 0, 1, 0, 0);
  EXPECT_NEAR(value.re, 1, 1e-12);
  EXPECT_EQ(value.im, 0);

  // y = x sampled at 1000 points 0, h, ..., 1 - h.
  Mx line(real_matrix({{0, 0}, {1, 1}}));
  // 1001 points give 1000 steps of h = 0.001. The sum is h * h * (0 + 1 + ... + 999) = 0.4995,
  // below the true 0.5 because each step takes its left value.
  tlmx_col_integral(&value, line.get(), &x0, &x1, 0, 1, 0, 1001);
  EXPECT_NEAR(value.re, 0.4995, 1e-12);

  // count 0 on a long table takes the number of rows between the keys.
  Rows table;
  for (int k = 0; k <= 500; ++k) table.push_back({double(k), double(k)});
  Mx ramp(real_matrix(table));
  cplx end{500, 0};
  tlmx_col_integral(&value, ramp.get(), &x0, &end, 0, 1, 0, 0);
  // 500 points make 499 steps, and the left ends are 0, h, ..., 498h.
  double h = 500.0 / 499;
  EXPECT_NEAR(value.re, h * h * (498.0 * 499 / 2), 1e-8);

  // Past the table the edge is held, or the line extended.
  cplx from{1, 0}, to{2, 0};
  tlmx_col_integral(&value, line.get(), &from, &to, 0, 1, 0, 0);
  EXPECT_NEAR(value.re, 1, 1e-12);
  tlmx_col_integral(&value, line.get(), &from, &to, 0, 1, 1, 0);
  // The true area under y = x from 1 to 2 is 1.5. The left sum with 200 steps falls short by half
  // a step, 1 / 400.
  EXPECT_NEAR(value.re, 1.5 - 1.0 / 400, 1e-12);

  Mx c(complex_matrix({{0, {1, 2}}, {1, {1, 2}}}));
  // Real and imaginary parts are summed together, so the constant 1 + 2i over a unit length gives
  // 1 + 2i.
  tlmx_col_integral(&value, c.get(), &x0, &x1, 0, 1, 0, 0);
  EXPECT_NEAR(value.re, 1, 1e-12);
  EXPECT_NEAR(value.im, 2, 1e-12);
}

}  // namespace
