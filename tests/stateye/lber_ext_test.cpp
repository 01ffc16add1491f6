/*
 * Checks how a curve of position (column 0) against level (column 1) is carried on to a lower
 * level. `curve_of` builds descending curves from a known function, and each result is compared
 * either with that same function at the new levels or with a direct call of the fit that should
 * have been chosen. The given rows have to come back unchanged, with the new rows at the end that
 * holds the lowest level. Matrices returned by the calls under test go into `Mx` owners, while
 * calls expected to give no matrix are compared with `nullptr` directly.
 */
#include "stateye/lber_ext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;

// A curve of position(level) for the levels from `from` down to `to` by `step`, descending.
tlmx *curve_of(const std::function<double(double)> &position, double from, double to, double step) {
  // Rounding the quotient before adding the closing row keeps a result such as 57.999 from losing
  // the last level: -1 down to -30 by 0.5 gives 58 steps and so 59 rows.
  const auto rows = static_cast<int32_t>(std::llround((from - to) / step)) + 1;
  tlmx *curve = tlmx_new(rows, 2, 0, nullptr);
  for (int32_t r = 0; r < rows; ++r) {
    // The level is computed from the row index rather than by repeated subtraction, so rounding
    // does not build up along the curve.
    const double level = from - r * step;
    tlmx_set(curve, r, 0, position(level));
    tlmx_set(curve, r, 1, level);
  }
  return curve;
}

TEST(LberExt, VerticalCurveGetsOnePointOnItsLine) {
  // Positions 0.3 within 1e-9 over nine decades: nearly vertical.
  Mx curve(curve_of([](double l) { return 0.3 + 1e-10 * l; }, -1, -10, 1));
  Mx ext(lber_extend_vertical(curve.get(), -20));
  ASSERT_NE(ext.get(), nullptr);
  ASSERT_EQ(tlmx_rows(ext.get()), 11);
  // Row 10 is the first row after the ten given. The line has slope 1e-10, so at -20 it stands at
  // 0.3 - 2e-9; merely repeating the last position would give 0.3 - 1e-9 and miss by a million
  // times the tolerance.
  EXPECT_NEAR(tlmx_get(ext.get(), 10, 0), 0.3 - 2e-9, 1e-15);  // appended: nearer the last level
  EXPECT_EQ(tlmx_get(ext.get(), 10, 1), -20);
  // The same curve ascending: the point goes in front.
  Mx ascending(rows_reversed(curve.get()));
  Mx front(lber_extend_vertical(ascending.get(), -20));
  EXPECT_EQ(tlmx_get(front.get(), 0, 1), -20);
  // Not vertical, not below both ends, or without level span: none.
  Mx slanted(curve_of([](double l) { return 0.3 + 1e-3 * l; }, -1, -10, 1));
  Mx flat(real_matrix({{0.3, -5}, {0.3, -5}}));
  // The slanted curve moves 0.009 over its nine decades, against 9e-10 for the vertical one.
  EXPECT_EQ(lber_extend_vertical(slanted.get(), -20), nullptr);
  // -5 lies between the curve's ends at -1 and -10, so there is nothing to extend.
  EXPECT_EQ(lber_extend_vertical(curve.get(), -5), nullptr);
  EXPECT_EQ(lber_extend_vertical(flat.get(), -20), nullptr);
  // `lber_extend` takes the vertical form first.
  Mx via(lber_extend(curve.get(), -20, -10));
  expect_near_rows(real_rows(via.get()), real_rows(ext.get()), 0.0);
}

// Each option text is paired with the direct call it should amount to, and the two results must
// agree exactly. The pairs fix the defaults: no function given means a 1/1 rational fit, a
// threshold that is not negative becomes -10, and an order of 0 is raised to 1. "lberthrsh" counts
// only when the threshold argument is negative, so -12.7 replaces -1 but leaves an argument of 0
// at -10.
TEST(LberExt, OptionsChooseTheExtension) {
  // The levels start at -1, so the square root has a positive argument throughout. The bend also
  // means that no straight line reproduces the curve.
  Mx curve(curve_of([](double l) { return 0.5 - 0.01 * std::sqrt(-l); }, -1, -30, 0.5));
  using Make = std::function<tlmx *()>;
  struct Case {
    const char *options;  // nullptr: no options
    double threshold;
    // Held as a function so that the matrix is made inside the loop, where an `Mx` owns it. An
    // empty function converts to false and marks a case without a result.
    Make expected;  // nullptr: none
  } cases[] = {
      {nullptr, -1, [&] { return lber_extend_ratfit(curve.get(), -40, -1, 1, 1); }},
      {"(o)", 0, [&] { return lber_extend_ratfit(curve.get(), -40, -10, 1, 1); }},
      {"(o (xtndfunc (ratfit 2 1)))", -1,
       [&] { return lber_extend_ratfit(curve.get(), -40, -1, 2, 1); }},
      {"(o (xtndfunc (ratfit 2 0)))", -1,
       [&] { return lber_extend_ratfit(curve.get(), -40, -1, 2, 1); }},
      {"(o (xtndfunc (polfit 0)))", -1,
       [&] { return lber_extend_polfit(curve.get(), -40, -1, 1); }},
      {"(o (xtndfunc (polfit 3)))", -1,
       [&] { return lber_extend_polfit(curve.get(), -40, -1, 3); }},
      {"(o (xtndfunc (rat)))", -1, [&] { return lber_extend_rat(curve.get(), -40, -1); }},
      {"(o (xtndfunc (spline)))", -1, nullptr},
      // "lberthrsh" as read replaces a negative threshold; one that is no number is ignored.
      {"(o (lberthrsh -12.7))", -1,
       [&] { return lber_extend_ratfit(curve.get(), -40, -12.7, 1, 1); }},
      {"(o (lberthrsh nan))", -1, [&] { return lber_extend_ratfit(curve.get(), -40, -1, 1, 1); }},
      {"(o (lberthrsh -1e999))", -1,
       [&] { return lber_extend_ratfit(curve.get(), -40, -1, 1, 1); }},
      {"(o (lberthrsh -12.7))", 0, [&] { return lber_extend_ratfit(curve.get(), -40, -10, 1, 1); }},
      {"(o (lberthrsh 3))", -1, [&] { return lber_extend_ratfit(curve.get(), -40, -10, 1, 1); }},
  };
  for (const Case &c : cases) {
    Released<tnode> options(c.options ? tree_parse(c.options) : nullptr);
    Mx got(lber_extend_opts(curve.get(), -40, options.get(), c.threshold));
    if (!c.expected) {
      EXPECT_EQ(got.get(), nullptr) << c.options;
      // Going on would call the empty `expected`, which throws `std::bad_function_call`.
      continue;
    }
    Mx expected(c.expected());
    ASSERT_NE(got.get(), nullptr) << c.options;
    ASSERT_NE(expected.get(), nullptr) << c.options;
    expect_near_rows(real_rows(got.get()), real_rows(expected.get()), 0.0);
  }
  // Level 0 lies above both ends of the curve, so no extension applies.
  EXPECT_EQ(lber_extend_opts(curve.get(), 0.0, nullptr, -1), nullptr);
  EXPECT_EQ(lber_extend_opts(nullptr, -40, nullptr, -1), nullptr);
}

// The function that made the curve also judges the extension: when the data obey the fitted model,
// the added rows must continue that function down to -40.
TEST(LberExt, FitsFollowTheirModelBelowTheCurve) {
  struct Case {
    const char *what;
    std::function<double(double)> position;
    std::function<tlmx *(tlmx *)> extend;
    // Cases that leave the tolerance out get 1e-9 from this initializer.
    double tolerance = 1e-9;
  } cases[] = {
      {"linear data, first-order polynomial fit", [](double l) { return 0.4 + 0.002 * l; },
       [](tlmx *c) { return lber_extend_polfit(c, -40, -10, 1); }},
      {"1/1 rational data, 1/1 rational fit",
       [](double l) { return (0.4 + 0.01 * l) / (1 - 0.05 * l); },
       [](tlmx *c) { return lber_extend_ratfit(c, -40, -10, 1, 1); }},
      {"linear data, polynomial interpolation over the tail",
       [](double l) { return 0.4 + 0.002 * l; },
       // a 19th-degree polynomial carried a third beyond its points loses digits
       [](tlmx *c) { return lber_extend_poly(c, -40, -10); }, 1e-4},
      {"linear data, rational interpolation over the tail",
       [](double l) { return 0.4 + 0.002 * l; },
       [](tlmx *c) { return lber_extend_rat(c, -40, -10); }},
      {"linear data, straight line", [](double l) { return 0.4 + 0.002 * l; },
       [](tlmx *c) { return lber_extend_linear(c, -40); }},
  };
  for (const Case &c : cases) {
    Mx curve(curve_of(c.position, -1, -30, 0.5));
    Mx ext(c.extend(curve.get()));
    ASSERT_NE(ext.get(), nullptr) << c.what;
    const int32_t rows = tlmx_rows(ext.get());
    // Without an added row the last loop would have nothing to check and the case would pass
    // unnoticed.
    ASSERT_GT(rows, tlmx_rows(curve.get())) << c.what;
    EXPECT_NEAR(tlmx_get(ext.get(), rows - 1, 1), -40, 1e-9) << c.what;
    const Rows all = real_rows(ext.get());
    // The original rows must come through bit for bit; a fit may only add rows, not smooth the
    // given ones.
    expect_near_rows(Rows(all.begin(), all.begin() + tlmx_rows(curve.get())),
                     real_rows(curve.get()), 0.0);
    for (int32_t r = tlmx_rows(curve.get()); r < rows; ++r) {
      // The expected position is taken at the level the row really holds, so this check does not
      // depend on how the extension spaces its steps.
      const double level = tlmx_get(ext.get(), r, 1);
      EXPECT_NEAR(tlmx_get(ext.get(), r, 0), c.position(level), c.tolerance)
          << c.what << " " << level;
    }
  }
}

TEST(LberExt, PadeReplacesThePolynomialFit) {
  // A quadratic is fitted exactly; its [1/1] Pade approximant (a0 + a1 L) / (1 + b1 L) has
  // b1 = -c2 / c1, a0 = c0, a1 = c1 + c0 b1.
  const double c0 = 0.4, c1 = 0.001, c2 = 1e-5;
  Mx curve(curve_of([&](double l) { return c0 + c1 * l + c2 * l * l; }, -1, -30, 0.5));
  for (int32_t n : {1, 2}) {  // 1 is rounded up to 2
    Mx ext(lber_extend_pade(curve.get(), -40, -10, n));
    ASSERT_NE(ext.get(), nullptr);
    // Here b1 is -0.01 and a1 is 0.001 - 0.004 = -0.003. At -40 the approximant gives 0.52 / 1.4 =
    // 0.3714 while the quadratic itself gives 0.376, so the 1e-9 tolerance clearly tells the two
    // apart.
    const double b1 = -c2 / c1, a1 = c1 + c0 * b1;
    for (int32_t r = tlmx_rows(curve.get()); r < tlmx_rows(ext.get()); ++r) {
      const double l = tlmx_get(ext.get(), r, 1);
      EXPECT_NEAR(tlmx_get(ext.get(), r, 0), (c0 + a1 * l) / (1 + b1 * l), 1e-9) << n << " " << l;
    }
  }
}

TEST(LberExt, StepsFollowTheCurvesLevelSpacing) {
  // 11 rows from 0 to -10: one row per 10/11 decade.
  Mx curve(curve_of([](double l) { return 0.4 + 0.002 * l; }, 0, -10, 1));
  // Going from -10 to -30 covers 20 decades, and 20 / (10/11) = 22 rows. Reaching -11 or -10.5
  // would take only 1.1 or 0.55 rows by that rule, yet both get five, so short extensions have a
  // floor.
  struct Case {
    double level;
    int32_t added;
  } cases[] = {{-11, 5}, {-30, 22}, {-10.5, 5}};
  for (const Case &c : cases) {
    Mx ext(lber_extend_linear(curve.get(), c.level));
    ASSERT_NE(ext.get(), nullptr) << c.level;
    EXPECT_EQ(tlmx_rows(ext.get()) - 11, c.added) << c.level;
    // The last row must land on the requested level even where the distance is no whole number of
    // steps.
    EXPECT_NEAR(tlmx_get(ext.get(), tlmx_rows(ext.get()) - 1, 1), c.level, 1e-12);
  }
}

TEST(LberExt, ResultKeepsTheOrderOfTheCurveGiven) {
  Mx descending(curve_of([](double l) { return 0.4 + 0.002 * l; }, -1, -30, 0.5));
  Mx ascending(rows_reversed(descending.get()));
  Mx a(lber_extend_polfit(ascending.get(), -40, -10, 1));
  Mx d(lber_extend_polfit(descending.get(), -40, -10, 1));
  Mx back(rows_reversed(a.get()));
  // Zero tolerance means that the direction of the input may not change even the rounding of the
  // fit.
  expect_near_rows(real_rows(back.get()), real_rows(d.get()), 0.0);
  // In an ascending curve the new rows go in front, so the lowest level is in row 0.
  EXPECT_NEAR(tlmx_get(a.get(), 0, 1), -40, 1e-9);
}

TEST(LberExt, FitsThatCannotBeMadeGiveNoneOrACopy) {
  Mx curve(curve_of([](double l) { return 0.4 + 0.002 * l; }, -1, -30, 0.5));
  // Not below both ends: a copy.
  Mx copy(lber_extend_fit(curve.get(), -20, 1, -10, 1, 1, 0));
  // -20 lies inside the curve's range of -1 to -30, so `lber_extend_fit` hands back the rows
  // unchanged in a matrix the caller owns.
  expect_near_rows(real_rows(copy.get()), real_rows(curve.get()), 0.0);
  // The threshold above the curve or at its very end: no tail.
  EXPECT_EQ(lber_extend_rat(curve.get(), -40, -0.5), nullptr);
  // Only the row at -30 lies below -29.8, and a single point is not enough of a tail to fit.
  EXPECT_EQ(lber_extend_rat(curve.get(), -40, -29.8), nullptr);
  Mx one_row(real_matrix({{0.4, -1}}));
  // One row has no slope to continue.
  EXPECT_EQ(lber_extend_linear(one_row.get(), -40), nullptr);
  EXPECT_EQ(lber_extend_linear(nullptr, -40), nullptr);
  // Levels 1e-12 decades apart ask for some 6e14 steps to reach -300: refused.
  Mx dense(real_matrix({{0.4, -1}, {0.39, -1 - 1e-12}}));
  // Two rows over 1e-12 decades make a step of 5e-13, and 299 decades divided by that is about
  // 6e14 rows. The count has to be refused before a matrix of that size is requested.
  EXPECT_EQ(lber_extend_linear(dense.get(), -300), nullptr);
}

TEST(LberExt, RowsReversedKeepsComplexValues) {
  // The third argument of 1 makes the matrix complex; `curve_of` passes 0 for a real one.
  tlmx *m = tlmx_new(2, 1, 1, nullptr);
  cplx a{1, 2}, b{3, 4};
  tlmx_set_c(m, 0, 0, &a);
  tlmx_set_c(m, 1, 0, &b);
  Mx owned(m);
  // Both the source and the reversed matrix have an owner here, so `rows_reversed` must return a
  // new matrix and not reorder its argument in place.
  Mx reversed(rows_reversed(m));
  ASSERT_TRUE(tlmx_is_complex(reversed.get()));
  EXPECT_EQ(korvex_test::at(reversed.get(), 0, 0), std::complex<double>(3, 4));
  EXPECT_EQ(korvex_test::at(reversed.get(), 1, 0), std::complex<double>(1, 2));
  EXPECT_EQ(rows_reversed(nullptr), nullptr);
}

}  // namespace
