/*
 * These tests check running sums and their inverse, area-preserving resampling, polynomial and
 * rational interpolation through all rows of a table, and a linear solver with iterative
 * refinement. Expected values are either worked by hand or follow from a property, such as an
 * unchanged column sum or a small residual of A X - B. The interpolation tests use both the array
 * routines, which report a status and an error estimate, and the matrix wrappers, which return
 * just a value. Failure cases look for null results, cleared outputs and unchanged inputs.
 */
#include "numerics/tlmx_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_lapack.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Sum of column col.
std::complex<double> col_sum(tlmx *m, int32_t col) {
  // Summing as complex lets the same helper serve real and complex matrices.
  std::complex<double> sum = 0.0;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) sum += at(m, r, col);
  return sum;
}

// Largest 2-norm over the columns of A X - B.
double residual_norm(tlmx *a, tlmx *x, tlmx *b) {
  // The residual is recomputed from the product here, so the solver's own idea of convergence
  // plays no part in the check.
  Mx product(tlmx_mul(a, x));
  double worst = 0.0;
  for (int32_t c = 0; c < tlmx_cols(b); ++c) {
    // std::norm is the squared magnitude, so the root is taken once per column, after its sum is
    // complete.
    double sum = 0.0;
    for (int32_t r = 0; r < tlmx_rows(b); ++r)
      sum += std::norm(at(product.get(), r, c) - at(b, r, c));
    worst = std::max(worst, std::sqrt(sum));
  }
  return worst;
}

// --- running sums and differences ---

TEST(TlmxResample, CumsumDirAndDiffDirAreInverse) {
  const Rows source{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  struct Case {
    int down_rows;
    int32_t axis;
    Rows sums;
  };
  // The axis is left out of the sums as well as left unchanged. Across the rows with axis 1, the
  // row 1, 2, 3 becomes 1, 2, 4: the last element is 1 + 3, skipping the 2. An axis of -1 or 5
  // matches no column, so everything is summed.
  const Case cases[] = {
      {1, 0, {{1, 2, 3}, {4, 7, 9}, {7, 15, 18}}},    // down the columns, axis kept
      {1, 1, {{1, 2, 3}, {5, 5, 9}, {12, 8, 18}}},    // an axis in the middle
      {1, -1, {{1, 2, 3}, {5, 7, 9}, {12, 15, 18}}},  // no axis
      {0, 0, {{1, 2, 5}, {4, 5, 11}, {7, 8, 17}}},    // across the rows
      {0, 1, {{1, 2, 4}, {4, 5, 10}, {7, 8, 16}}},    // the axis element skipped, not added
      {0, 2, {{1, 3, 3}, {4, 9, 6}, {7, 15, 9}}},     // the last column as axis
      {0, 5, {{1, 3, 6}, {4, 9, 15}, {7, 15, 24}}},   // an axis outside the table
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "down " << c.down_rows << " axis " << c.axis);
    Mx m(real_matrix(source));
    ASSERT_EQ(tlmx_cumsum_dir(m.get(), c.down_rows, c.axis), 1);
    EXPECT_EQ(real_rows(m.get()), c.sums);
    // The differences run on the matrix that was just summed, with the same direction and axis,
    // and must restore it. The values are small integers, so equality can be exact.
    ASSERT_EQ(tlmx_diff_dir(m.get(), c.down_rows, c.axis), 1);
    EXPECT_EQ(real_rows(m.get()), source);
  }
  Mx z(complex_matrix({{{0, 0}, {1, 1}}, {{1, 0}, {2, -1}}}));
  tlmx_cumsum_dir(z.get(), 1, 0);
  // Column 1 adds up as complex numbers: (1 + i) + (2 - i) = 3.
  EXPECT_EQ(complex_rows(z.get()), (CRows{{{0, 0}, {1, 1}}, {{1, 0}, {3, 0}}}));
  EXPECT_EQ(tlmx_cumsum_dir(nullptr, 1, 0), 0);
  EXPECT_EQ(tlmx_diff_dir(nullptr, 0, 0), 0);
}

// --- area-preserving resampling ---

TEST(TlmxResample, ResampleAreaStatedExample) {
  Mx m(real_matrix({{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  // The running sum of column 1 is 1, 2, 3, 4. Read at steps of 0.5 it is 1, 1.5, 2, ..., 4, and
  // its differences are 1 followed by six times 0.5, which again add up to 4.
  Mx r(mx_resample_area(m.get(), 7, 1, 0));
  ASSERT_NE(r.get(), nullptr);
  expect_near_rows(real_rows(r.get()),
                   {{0, 1}, {0.5, 0.5}, {1, 0.5}, {1.5, 0.5}, {2, 0.5}, {2.5, 0.5}, {3, 0.5}});
  EXPECT_NEAR(col_sum(r.get(), 1).real(), 4.0, 1e-12);
  EXPECT_EQ(tlmx_storage(r.get()), kTlmxDense);
  EXPECT_EQ(obj_owner(r.get()), nullptr);
}

TEST(TlmxResample, ResampleAreaKeepsEveryColumnSum) {
  // A decaying response and a ringing one on a 50-row axis, then a complex one.
  Rows rows;
  CRows crows;
  for (int i = 0; i < 50; ++i) {
    // The axis runs from 0 to 4.9, the end points checked below for each row count.
    const double t = 0.1 * i;
    rows.push_back({t, std::exp(-t), std::sin(3 * t) * std::exp(-0.5 * t)});
    crows.push_back({t, std::polar(std::exp(-t), 2.0 * t)});
  }
  Mx m(real_matrix(rows));
  Mx z(complex_matrix(crows));
  // The counts cover strong shrinking to the two end points, an unchanged grid, and refinement by
  // a large factor.
  for (int64_t count : {2, 7, 50, 123, 4000}) {
    SCOPED_TRACE(count);
    Mx r(mx_resample_area(m.get(), count, 1, 0));
    // A null result has to stop the test before its elements are read.
    ASSERT_NE(r.get(), nullptr);
    ASSERT_EQ(tlmx_rows(r.get()), count);
    ASSERT_EQ(tlmx_cols(r.get()), 3);
    for (int32_t col : {1, 2})
      EXPECT_NEAR(col_sum(r.get(), col).real(), col_sum(m.get(), col).real(), 1e-12);
    EXPECT_DOUBLE_EQ(tlmx_get(r.get(), 0, 0), 0.0);
    EXPECT_NEAR(tlmx_get(r.get(), int32_t(count - 1), 0), 4.9, 1e-12);
    Mx rz(mx_resample_area(z.get(), count, 1, 0));
    ASSERT_NE(rz.get(), nullptr);
    EXPECT_EQ(tlmx_is_complex(rz.get()), 1);
    EXPECT_LT(std::abs(col_sum(rz.get(), 1) - col_sum(z.get(), 1)), 1e-12);
  }
}

TEST(TlmxResample, ResampleAreaAcrossRowsResamplesEachColumn) {
  Mx m(real_matrix({{0, 0, 1}, {1, 2, 1}, {2, 4, 1}}));
  // With the direction flag 0 the sums run along each row instead of down the columns, so what
  // remains is linear interpolation of each column. Column sums are then not kept: column 1 grows
  // from 6 to 10.
  Mx r(mx_resample_area(m.get(), 5, 0, 0));
  ASSERT_NE(r.get(), nullptr);
  expect_near_rows(real_rows(r.get()), {{0, 0, 1}, {0.5, 1, 1}, {1, 2, 1}, {1.5, 3, 1}, {2, 4, 1}});
}

TEST(TlmxResample, ResampleAreaRefusals) {
  Mx m(real_matrix({{0, 1}, {1, 2}}));
  Mx one_row(real_matrix({{0, 1}}));
  struct Case {
    tlmx *m;
    int64_t count;
  };
  // At least two rows are needed both in the source and in the result, and the element count must
  // stay within the grid limit. The largest int64_t also shows that the size check does not depend
  // on a product that overflows.
  const Case cases[] = {
      {m.get(), 1},
      {m.get(), 0},
      {m.get(), -5},
      {one_row.get(), 7},
      {nullptr, 7},
      {m.get(), kTlmxGridMaxElems / 2 + 1},  // 2 columns: one element too many
      {m.get(), std::numeric_limits<int64_t>::max()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(mx_resample_area(c.m, c.count, 1, 0), nullptr);
  }
}

// --- interpolation through every row ---

struct InterpCase {
  // Column 0 holds the abscissae and column 1 the ordinates.
  Rows table;
  double x;
  double expected;
  double tolerance;  // 0: exactly
};

void expect_interp(const InterpCase &c, int rational) {
  SCOPED_TRACE(testing::Message() << "x " << c.x << " rational " << rational);
  Mx m(real_matrix(c.table));
  const double y =
      rational ? mx_interp_rational(m.get(), c.x, 0, 1) : mx_interp_poly(m.get(), c.x, 0, 1);
  // Tolerance 0 asks for exact equality, for points where the result should be a stored ordinate
  // and not a computed value.
  if (c.tolerance == 0)
    EXPECT_EQ(y, c.expected);
  else
    EXPECT_NEAR(y, c.expected, c.tolerance);
}

// Rows (x, f(x)) at the abscissae.
template <class F>
Rows sampled(const std::vector<double> &xs, F f) {
  Rows rows;
  for (double x : xs) rows.push_back({x, f(x)});
  return rows;
}

TEST(TlmxResample, InterpPolyThroughAllRows) {
  const Rows squares{{0, 0}, {1, 1}, {2, 4}};
  auto cubic = [](double x) { return x * x * x - 2 * x + 1; };
  // Four points determine a cubic, so the interpolation reproduces it apart from rounding, even
  // outside the range. At -3 the rounding is amplified, which is why that case has a looser
  // tolerance.
  const Rows cubic_rows = sampled({-1, 0.5, 2, 3}, cubic);
  // The sine is not a polynomial; nine points come close to it inside the range, hence 1e-7 rather
  // than 1e-12.
  const Rows sines =
      sampled({0, 0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4}, [](double x) { return std::sin(x); });
  const InterpCase cases[] = {
      {squares, 3, 9, 1e-12},
      {squares, 0, 0, 0},  // the first point is nearest: exactly its ordinate
      {squares, 1.5, 2.25, 1e-12},
      {squares, -2, 4, 1e-12},
      {cubic_rows, 1.25, cubic(1.25), 1e-12},
      {cubic_rows, -3, cubic(-3), 1e-10},
      {sines, 1.0, std::sin(1.0), 1e-7},
      {sines, 2.0, std::sin(2.0), 1e-7},
      {{{2, 5}}, 10, 5, 0},  // one row: the constant
  };
  for (const InterpCase &c : cases) expect_interp(c, 0);
}

TEST(TlmxResample, InterpRationalThroughAllRows) {
  const Rows reciprocal{{1, 1}, {2, 0.5}, {3, 1.0 / 3}};
  auto runge = [](double x) { return 1.0 / (1.0 + x * x); };
  // 1 / (1 + x^2) is itself a rational function, so six points reproduce it to rounding error.
  const Rows runge_rows = sampled({-2, -1, 0, 1, 2, 3}, runge);
  const InterpCase cases[] = {
      {reciprocal, 4, 0.25, 1e-12},
      {reciprocal, 2, 0.5, 0},  // on an abscissa: that row's ordinate
      {reciprocal, 1.5, 1 / 1.5, 1e-12},
      {runge_rows, 0.5, runge(0.5), 1e-12},
      {runge_rows, -1.5, runge(-1.5), 1e-12},
      {runge_rows, 3, runge(3), 0},
      {sampled({0, 1, 2}, [](double x) { return x / (1 + x); }), 3, 0.75,
       1e-12},  // a zero ordinate
  };
  for (const InterpCase &c : cases) expect_interp(c, 1);
}

TEST(TlmxResample, InterpStopsAndReturnsThePartialValue) {
  // Equal first and last abscissae: after the linear step through the first two points the
  // polynomial scheme meets ho - hp = 0.
  const double xa[] = {0, 1, 0}, ya[] = {0, 1, 5};
  // The outputs start at -1, which differs from the expected values, so that the checks prove they
  // were written.
  double y = -1, dy = -1;
  // The start value is 0, the ordinate at x = 0. The line to (1, 1) adds 0.25, and then the equal
  // abscissae stop the scheme. The status is 0, while y and dy keep the value and correction
  // reached so far.
  EXPECT_EQ(interp_poly_neville(xa, ya, 3, 0.25, &y, &dy), 0);
  EXPECT_DOUBLE_EQ(y, 0.25);
  EXPECT_DOUBLE_EQ(dy, 0.25);
  Mx m(real_matrix({{0, 0}, {1, 1}, {0, 5}}));
  EXPECT_DOUBLE_EQ(mx_interp_poly(m.get(), 0.25, 0, 1), 0.25);
  // Adjacent equal abscissae stop before any correction: the nearest point's ordinate.
  Mx twice(real_matrix({{0, 3}, {1, 1}, {1, 2}}));
  EXPECT_DOUBLE_EQ(mx_interp_poly(twice.get(), 0.4, 0, 1), 3);

  // Through (1, 1) and (2, 2) the rational 1 / (1.5 - 0.5 x) has its pole at x = 3.
  const double px[] = {1, 2}, py[] = {1, 2};
  // The point nearest to 3 is (2, 2), so 2 is the value kept when the pole ends the scheme with
  // status 0.
  EXPECT_EQ(interp_rational(px, py, 2, 3, &y, &dy), 0);
  EXPECT_EQ(y, 2);
  Mx pole(real_matrix({{1, 1}, {2, 2}}));
  // The wrapper returns the same partial value and has no status, so a caller cannot tell it from
  // a completed interpolation.
  EXPECT_EQ(mx_interp_rational(pole.get(), 3, 0, 1), 2);
}

TEST(TlmxResample, InterpErrorEstimateAndStatus) {
  const double xa[] = {0, 1, 2}, ya[] = {0, 1, 4};
  double y = 0, dy = -1;
  EXPECT_EQ(interp_poly_neville(xa, ya, 3, 3, &y, &dy), 1);
  EXPECT_NEAR(y, 9, 1e-12);
  // The line through (1, 1) and (2, 4) gives 7 at x = 3 and the parabola gives 9, so the third
  // point still makes a difference.
  EXPECT_NE(dy, 0);  // the last correction
  // At x = 1 the stored ordinate is returned at once with an error estimate of 0.
  EXPECT_EQ(interp_rational(xa, ya, 3, 1, &y, &dy), 1);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(dy, 0);
  // Both outputs are optional; the status alone can be asked for.
  EXPECT_EQ(interp_poly_neville(xa, ya, 3, 3, nullptr, nullptr), 1);
}

TEST(TlmxResample, InterpErrorPaths) {
  const double xa[] = {0, 1}, ya[] = {0, 1};
  // The start value 7 makes the 0 written on failure visible.
  double y = 7, dy = 7;
  struct Case {
    const double *xa, *ya;
    int64_t n;
  };
  const Case cases[] = {{nullptr, ya, 2}, {xa, nullptr, 2}, {xa, ya, 0}, {xa, ya, -4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(interp_poly_neville(c.xa, c.ya, c.n, 0.5, &y, &dy), 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(interp_rational(c.xa, c.ya, c.n, 0.5, &y, &dy), 0);
    EXPECT_EQ(y, 0);
  }
  Mx m(real_matrix({{0, 0}, {1, 1}}));
  EXPECT_EQ(mx_interp_poly(nullptr, 0.5, 0, 1), 0);
  EXPECT_EQ(mx_interp_rational(nullptr, 0.5, 0, 1), 0);
  // Column 2 lies just past a two-column table, and -1 just before it; both column arguments are
  // range checked and give 0.
  EXPECT_EQ(mx_interp_table(m.get(), 0.5, 0, 2, 0), 0);
  EXPECT_EQ(mx_interp_table(m.get(), 0.5, -1, 1, 1), 0);
}

TEST(TlmxResample, InterpTableConvertsStorageAndReadsRealParts) {
  for (uint32_t storage : {kTlmxSparse, kTlmxMap}) {
    Mx m(real_matrix({{0, 0}, {1, 1}}, storage));
    EXPECT_NEAR(mx_interp_poly(m.get(), 0.5, 0, 1), 0.5, 1e-12);
    // The conversion happens in the caller's matrix itself, so its storage is dense after the
    // call.
    EXPECT_EQ(tlmx_storage(m.get()), kTlmxDense);
  }
  // A complex table interpolates its real parts, not its interleaved storage.
  Mx z(complex_matrix({{{0, 9}, {0, -9}}, {{1, 9}, {1, 7}}, {{2, 9}, {4, 3}}}));
  // The real parts are the points (0, 0), (1, 1), (2, 4), so x = 3 gives 9; the imaginary parts
  // are chosen to spoil the result if they leaked in.
  EXPECT_NEAR(mx_interp_poly(z.get(), 3, 0, 1), 9, 1e-12);
  EXPECT_NEAR(mx_interp_rational(z.get(), 2, 0, 1), 4, 0);
}

// --- refined solve ---

TEST(TlmxResample, ResidualCheck) {
  Mx p(real_matrix({{1, 2}, {3, 4}}));
  struct Case {
    Rows b;
    double tolerance;
    int converged;
    Rows r;
  };
  // The residual is P - B, and its norm is taken per column, not over the whole matrix. With the
  // residual rows 0, 0 and 3, 4 the norms are 3 and 4, so tolerance 4 passes although the overall
  // norm is 5. For B = 0, the larger norm sqrt(20) = 4.47 passes 5 and fails 4.4.
  const Case cases[] = {
      {{{1, 2}, {3, 4}}, 0, 1, {{0, 0}, {0, 0}}},
      {{{1, 2}, {0, 0}}, 4, 1, {{0, 0}, {3, 4}}},    // column norms 3 and 4: at most the tolerance
      {{{1, 2}, {0, 0}}, 3.5, 0, {{0, 0}, {3, 4}}},  // one column above clears the flag
      {{{0, 0}, {0, 0}}, 5, 1, {{1, 2}, {3, 4}}},    // norms sqrt(10) and sqrt(20)
      {{{0, 0}, {0, 0}}, 4.4, 0, {{1, 2}, {3, 4}}},
      {{{1}, {3}}, 4, 0, {{0, 2}, {0, 4}}},  // a narrower B reads 0 beyond its size
      {{{1, 2}}, 1, 0, {{0, 0}, {3, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tolerance);
    Mx b(real_matrix(c.b));
    // Starting at -1, a value that is neither answer, shows that the flag is written in each case.
    int converged = -1;
    Mx r(tlmx_residual_check(p.get(), b.get(), c.tolerance, &converged));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(real_rows(r.get()), c.r);
    EXPECT_EQ(converged, c.converged);
  }
  // Complex P: complex residual; |(1 + 1i) - 1| = 1.
  Mx zp(complex_matrix({{{1, 1}}}));
  Mx one(real_matrix({{1}}));
  int converged = -1;
  Mx zr(tlmx_residual_check(zp.get(), one.get(), 1, &converged));
  EXPECT_EQ(complex_rows(zr.get()), (CRows{{{0, 1}}}));
  EXPECT_EQ(converged, 1);
  Mx nan_p(real_matrix({{std::nan("")}}));
  Mx nan_r(tlmx_residual_check(nan_p.get(), one.get(), 1, &converged));
  // A NaN norm compares false with everything, so it has to count as not converged; a test for
  // norm > tolerance alone would let it pass.
  EXPECT_EQ(converged, 0);
  Mx wide(real_matrix({{1, 2, 3}}));
  converged = -1;
  // A narrower B is padded with zeros, but one wider than P is refused, and the flag is cleared
  // even though no residual is made.
  EXPECT_EQ(tlmx_residual_check(p.get(), wide.get(), 1, &converged), nullptr);
  EXPECT_EQ(converged, 0);
  converged = -1;
  EXPECT_EQ(tlmx_residual_check(nullptr, p.get(), 1, &converged), nullptr);
  EXPECT_EQ(converged, 0);
  EXPECT_EQ(tlmx_residual_check(p.get(), nullptr, 1, nullptr), nullptr);
}

TEST(TlmxResample, SolveRefineWellConditioned) {
  Mx a(real_matrix({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}}));
  Mx b(real_matrix({{1, 5}, {2, 6}, {3, 7}}));
  obj_set_owner(b.get(), a.get());  // the solution still has no owner
  for (int rounds : {1, 3, 10}) {
    Mx x(mx_solve_refine(a.get(), b.get(), rounds, 1e-12));
    ASSERT_NE(x.get(), nullptr);
    EXPECT_EQ(tlmx_storage(x.get()), kTlmxDense);
    EXPECT_EQ(obj_owner(x.get()), nullptr);
    EXPECT_EQ(tlmx_rows(x.get()), 3);
    EXPECT_EQ(tlmx_cols(x.get()), 2);
    EXPECT_LE(residual_norm(a.get(), x.get(), b.get()), 1e-12);
  }
  // No rounds: the plain sparse-LU solution.
  Mx plain_a(tlmx_copy(a.get()));
  // The sparse solver writes the solution over its right-hand side, so it works on copies and
  // plain holds X afterwards.
  Mx plain(tlmx_copy(b.get()));
  ASSERT_EQ(tlmx_sp_solve(plain_a.get(), plain.get(), 1), 1);
  Mx x0(mx_solve_refine(a.get(), b.get(), 0, 1e-12));
  ASSERT_NE(x0.get(), nullptr);
  // Equality is exact because zero rounds must apply no correction at all to the first solution.
  EXPECT_EQ(real_rows(x0.get()), real_rows(plain.get()));
  // A and B are left as they were.
  EXPECT_EQ(real_rows(a.get()), (Rows{{4, 1, 0}, {1, 3, 1}, {0, 1, 2}}));
  // The input also keeps its storage kind, not just its values.
  EXPECT_EQ(tlmx_storage(a.get()), kTlmxDense);
  EXPECT_EQ(real_rows(b.get()), (Rows{{1, 5}, {2, 6}, {3, 7}}));
}

TEST(TlmxResample, SolveRefineComplexAndPaddedRightHandSide) {
  Mx a(complex_matrix({{{2, 1}, {0, 1}}, {{1, 0}, {3, -1}}}));
  Mx b(complex_matrix({{{1, 0}}, {{0, 2}}}));
  Mx x(mx_solve_refine(a.get(), b.get(), 3, 1e-12));
  ASSERT_NE(x.get(), nullptr);
  EXPECT_EQ(tlmx_is_complex(x.get()), 1);
  EXPECT_LE(residual_norm(a.get(), x.get(), b.get()), 1e-12);

  // B of fewer rows than A gets zero rows.
  Mx r(real_matrix({{2, 0, 0}, {0, 4, 0}, {0, 0, 8}}));
  // The missing rows of B count as 0. With diagonal 2, 4, 8 the solution is 2 / 2 = 1 followed by
  // zeros, exact in binary.
  Mx short_b(real_matrix({{2}}));
  Mx padded(mx_solve_refine(r.get(), short_b.get(), 2, 1e-12));
  ASSERT_NE(padded.get(), nullptr);
  EXPECT_EQ(real_rows(padded.get()), (Rows{{1}, {0}, {0}}));
}

TEST(TlmxResample, SolveRefineImprovesAPoorlyConditionedSystem) {
  // Small diagonal elements that the threshold pivoting still accepts make poor factors, and the
  // graded columns raise the condition number to about 5e6; the solution is all ones.
  constexpr int32_t n = 12;
  Mx a(tlmx_new(n, n, 0, nullptr));
  Mx b(tlmx_new(n, 1, 0, nullptr));
  for (int32_t i = 0; i < n; ++i) {
    double sum = 0;
    for (int32_t j = 0; j < n; ++j) {
      // The factor 10^(-j/2) shrinks the columns from 1 down to about 3e-6, while the diagonal is
      // tiny beside the other elements of its column.
      const double v = (i == j ? 1.1e-3 : 1.0 / (i + j + 1)) * std::pow(10.0, -0.5 * j);
      tlmx_set(a.get(), i, j, v);
      sum += v;
    }
    // Each right-hand side is the sum of its row, which makes a vector of ones the solution up to
    // rounding of the sums.
    tlmx_set(b.get(), i, 0, sum);
  }
  Mx probe(tlmx_copy(a.get()));
  // This guards the premise: if the matrix were well conditioned, refinement would have little to
  // improve.
  EXPECT_GT(tlmx_cond(probe.get()), 1e6);
  auto error = [](tlmx *x) {
    double worst = 0;
    for (int32_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(tlmx_get(x, i, 0) - 1));
    return worst;
  };
  // Tolerance 0 accepts nothing but a zero residual, so the second call may use its full five
  // rounds while this one uses none.
  Mx plain(mx_solve_refine(a.get(), b.get(), 0, 0));
  Mx refined(mx_solve_refine(a.get(), b.get(), 5, 0));
  ASSERT_NE(plain.get(), nullptr);
  ASSERT_NE(refined.get(), nullptr);
  // Both the residual and the error must drop at least tenfold, since with such a matrix a small
  // residual alone does not imply an accurate solution.
  EXPECT_LT(residual_norm(a.get(), refined.get(), b.get()),
            residual_norm(a.get(), plain.get(), b.get()) / 10);
  EXPECT_LT(error(refined.get()), error(plain.get()) / 10);
  EXPECT_LT(error(refined.get()), 1e-8);
}

TEST(TlmxResample, SolveRefineFailures) {
  // The second row is twice the first, so there is no unique solution.
  Mx singular(real_matrix({{1, 2}, {2, 4}}));
  Mx zero(real_matrix({{0, 0}, {0, 0}}));
  Mx square(real_matrix({{1, 0}, {0, 1}}));
  Mx wide(real_matrix({{1, 2, 3}, {4, 5, 6}}));
  Mx b(real_matrix({{1}, {2}}));
  Mx tall_b(real_matrix({{1}, {2}, {3}}));
  Mx complex_b(complex_matrix({{{1, 1}}, {{2, 0}}}));
  struct Case {
    const char *name;
    tlmx *a, *b;
  };
  const Case cases[] = {
      {"singular: no solution, not B", singular.get(), b.get()},
      {"zero matrix", zero.get(), b.get()},
      {"2 x 3", wide.get(), b.get()},
      {"B taller than A", square.get(), tall_b.get()},
      {"complex B, real A", square.get(), complex_b.get()},
      {"NULL A", nullptr, b.get()},
      {"NULL B", square.get(), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Zero rounds must fail as well as five, so the refusal cannot depend on the refinement loop
    // being entered.
    for (int rounds : {0, 5}) EXPECT_EQ(mx_solve_refine(c.a, c.b, rounds, 1e-9), nullptr);
  }
  // The failed solve must not leave partial factors in the caller's matrix.
  EXPECT_EQ(real_rows(singular.get()), (Rows{{1, 2}, {2, 4}}));
  // A negative or NaN tolerance never converges; the rounds stay bounded.
  Mx x(mx_solve_refine(square.get(), b.get(), 1000, std::nan("")));
  ASSERT_NE(x.get(), nullptr);
  // A is the identity, so X equals B exactly, and rounds that never meet the tolerance must not
  // disturb it. Failing to converge still returns the solution, not null.
  EXPECT_EQ(real_rows(x.get()), (Rows{{1}, {2}}));
}

}  // namespace
