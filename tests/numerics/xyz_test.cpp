/*
 * Exercises tables of z over y and x, where the y values form a one-column matrix and an attached
 * surface matrix holds x in its column 0 and one z column per y. The fixtures at the top build
 * small real or complex tables, mostly the plane z = x + 100 y, whose values can be worked out by
 * hand. Tests then read by coordinate or by index, store, derive new matrices or tables, and send
 * tables through text and back. Refused input is checked next to the good cases, usually as a null
 * pointer, a 0 result or a cleared done flag. Surface column numbers run one ahead of y indices,
 * because column 0 is x.
 */
#include "numerics/xyz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::column_rows;
using korvex_test::Rows;
using korvex_test::ScratchDir;
using korvex_test::take;

using C = std::complex<double>;
// Passed as a coordinate and as a step: it has to end in a refused lookup or store, or in a zero
// sum.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A real table: the y values on the axis, one surface row (x, z for each y) per x value.
tlmx *real_table(const std::vector<double> &ys, const Rows &surface_rows) {
  // One row per y value, so the row count of the axis fixes how many z columns the surface needs.
  tlmx *axis = real_matrix(column_rows(ys));
  tlmx *surface = real_matrix(surface_rows);
  // A refused attach leaves both matrices with the caller, hence the two releases. After a
  // successful one the axis carries the surface, and returning the axis alone is enough.
  if (!xyz_attach_surface(axis, surface)) {
    obj_release(surface);
    obj_release(axis);
    return nullptr;
  }
  return axis;
}

// Complex counterpart of real_table: y, x and z are all complex, with x again in column 0 of each
// surface row.
tlmx *complex_table(const std::vector<C> &ys, const CRows &surface_rows) {
  CRows axis_rows;
  for (C y : ys) axis_rows.push_back({y});
  tlmx *axis = complex_matrix(axis_rows);
  xyz_attach_surface(axis, complex_matrix(surface_rows));
  return axis;
}

// z = x + 100 y on y = 0, 1, 2 and x = 0, 10, 20: linear in both, so every lookup is exact.
tlmx *plane(bool descending_y = false) {
  // Same plane with the z columns reversed along with y: at x = 10 they read 210, 110, 10 for y =
  // 2, 1, 0. The x column stays first.
  if (descending_y)
    return real_table({2, 1, 0}, {{0, 200, 100, 0}, {10, 210, 110, 10}, {20, 220, 120, 20}});
  return real_table({0, 1, 2}, {{0, 0, 100, 200}, {10, 10, 110, 210}, {20, 20, 120, 220}});
}

// Carries std::complex values into the cplx structs the library takes and the result back out, so
// the tests can compare with ordinary complex arithmetic.
C lookup_c(tlmx *table, C y, C x, int extrapolate, int *done = nullptr) {
  cplx yc{y.real(), y.imag()}, xc{x.real(), x.imag()}, z;
  xyz_lookup_c(&z, table, &yc, &xc, extrapolate, done);
  return {z.re, z.im};
}

TEST(Xyz, LookupOnAPlane) {
  struct Case {
    double y, x;
    int extrapolate;
    double expected;
  };
  // Expected values are x + 100 y. With flag 0 a coordinate outside the table is held at the edge:
  // y = -3 counts as 0 and gives 10. With flag 1 the outer slope goes on: 10 - 300 = -290. The
  // same holds in x, where 30 gives 120 or 130 at y = 1.
  const Case cases[] = {
      {0, 0, 0, 0},        {2, 20, 0, 220},     {1, 10, 0, 110},   {0.5, 5, 0, 55},
      {1.25, 17.5, 0, 142.5},
      {-1, 10, 0, 10},     {-1, 10, 1, -90},    {-3, 10, 1, -290},  // before the first y
      {3, 10, 0, 210},     {3, 10, 1, 310},     {5, 0, 1, 500},     // beyond the last y
      {1, 30, 0, 120},     {1, 30, 1, 130},     {1, -10, 0, 100},  {1, -10, 1, 90},
  };
  // The order of the y values must not change a result, including which end counts as "before the
  // first y".
  for (bool descending : {false, true}) {
    Mx table(plane(descending));
    for (const Case &c : cases) {
      int done = 0;
      EXPECT_DOUBLE_EQ(xyz_lookup(table.get(), c.y, c.x, c.extrapolate, &done), c.expected)
          << (descending ? "descending " : "") << c.y << ", " << c.x << " flag " << c.extrapolate;
      // A value held at the edge still counts as done; the flag does not report that the point lay
      // outside.
      EXPECT_EQ(done, 1);
    }
  }
}

TEST(Xyz, RealTablesInterpolateLinearlyInY) {
  struct Case {
    std::vector<double> ys;
    double z0, z1, y, expected;
  };
  // The weight is the distance from the first y over the spacing. For y from -1 to 2 and a lookup
  // at 0.5 it is 1.5 / 3 = 0.5, so z lies halfway between 2 and 8, at 5. The last case has falling
  // y values.
  const Case cases[] = {
      {{0, 1}, 1, -1, 0.5, 0},     // values of opposite sign
      {{0, 1}, 1, -1, 0.25, 0.5},
      {{-1, 1}, 2, 4, 0, 3},       // y values straddling 0 symmetrically
      {{-1, 2}, 2, 8, 0.5, 5},
      {{-2, -1}, 1, 3, -1.5, 2},
      {{3, 1}, 6, 2, 2, 4},
  };
  for (const Case &c : cases) {
    // Both x rows hold the same z values, so the lookup at x = 0.5 shows the y interpolation
    // alone.
    Mx table(real_table(c.ys, {{0, c.z0, c.z1}, {1, c.z0, c.z1}}));
    EXPECT_NEAR(xyz_lookup(table.get(), c.y, 0.5, 0, nullptr), c.expected, 1e-15)
        << c.ys[0] << " .. " << c.ys[1] << " at " << c.y;
  }
}

// Magnitude and phase are interpolated separately, so 1 and -1 meet at i halfway, where a real
// table gives 0.
TEST(Xyz, ComplexTablesInterpolateByMagnitudeAndPhaseInY) {
  // Cosine and sine of 45 degrees, the parts of a unit value an eighth of a turn round.
  const double h = std::sqrt(0.5);
  struct Case {
    std::vector<C> ys;
    C z0, z1, y, expected;
  };
  // From 1 to 2i, halfway: magnitude 1.5 and phase 45 degrees, so both parts are 1.5 h. In the
  // unwrapped case the phases lie just either side of the negative real axis. The short way round
  // passes through 180 degrees and gives a negative real number; averaging the raw angles would
  // give phase 0 and a positive one.
  const Case cases[] = {
      {{0, 1}, 1, -1, 0.5, C(0, 1)},  // a quarter turn halfway from 1 to -1
      {{0, 1}, 1, -1, 0.25, C(h, h)},
      {{0, 1}, 1, C(0, 2), 0.5, C(1.5 * h, 1.5 * h)},
      {{-1, 1}, 1, C(0, 1), 0, C(h, h)},  // y values straddling 0 symmetrically
      {{0, 1}, C(-1, 0.1), C(-1, -0.1), 0.5, C(-1.0 * std::abs(C(-1, 0.1)), 0)},  // unwrapped
      {{0, 1}, 2, C(0, 4), 1, C(0, 4)},
  };
  for (const Case &c : cases) {
    Mx table(complex_table(c.ys, {{0, c.z0, c.z1}, {1, c.z0, c.z1}}));
    C z = lookup_c(table.get(), c.y, 0, 0);
    EXPECT_NEAR(z.real(), c.expected.real(), 1e-15) << c.y;
    EXPECT_NEAR(z.imag(), c.expected.imag(), 1e-15) << c.y;
  }
}

TEST(Xyz, LookupDoneFlag) {
  Mx table(plane());
  // Preset to 1 before each failing lookup, so that reading 0 afterwards proves the call cleared
  // it.
  int done = 1;
  EXPECT_EQ(xyz_lookup(table.get(), kNaN, 5, 0, &done), 0.0);
  EXPECT_EQ(done, 0);
  done = 1;
  EXPECT_EQ(xyz_lookup(table.get(), 1, kNaN, 0, &done), 0.0);
  EXPECT_EQ(done, 0);
  // An axis with no surface attached has nothing to look up: it gives 0 with the flag cleared,
  // like a null table.
  Mx axis(real_matrix(column_rows({0, 1})));
  done = 1;
  EXPECT_EQ(xyz_lookup(axis.get(), 0.5, 5, 0, &done), 0.0);
  EXPECT_EQ(done, 0);
  done = 1;
  EXPECT_EQ(xyz_lookup(nullptr, 0.5, 5, 0, &done), 0.0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(xyz_lookup_c(nullptr, table.get(), nullptr, nullptr, 0, nullptr), nullptr);
  // A single y value: the table is constant in y.
  Mx single(real_table({4}, {{0, 1}, {2, 5}}));
  // x = 1 is halfway between 0 and 2, so z is halfway between 1 and 5. The y of -7 has no
  // influence, and neither does 9 below, even with extrapolation on. The flag was left at 0 by the
  // null lookup, so the 1 is newly set.
  EXPECT_DOUBLE_EQ(xyz_lookup(single.get(), -7, 1, 0, &done), 3);
  EXPECT_EQ(done, 1);
  EXPECT_DOUBLE_EQ(xyz_lookup(single.get(), 9, 2, 1, nullptr), 5);
}

TEST(Xyz, AttachCountsAndAccess) {
  Mx table(plane());
  EXPECT_EQ(xyz_count_y(table.get()), 3);
  EXPECT_EQ(xyz_count_x(table.get()), 3);
  // Cells are addressed by y index, then x row, without counting the x column: index 2 is y = 2,
  // row 1 is x = 10, so 210. An index outside the grid reads as 0.
  EXPECT_EQ(xyz_cell(table.get(), 2, 1), 210);
  EXPECT_EQ(xyz_cell(table.get(), 5, 1), 0);
  EXPECT_EQ(xyz_cell(table.get(), -1, 1), 0);
  // The surface must have one column more than the axis has rows.
  Mx axis(real_matrix(column_rows({0, 1})));
  // Two y values need three surface columns; this matrix has four.
  Mx wrong(real_matrix({{0, 1, 2, 3}}));
  EXPECT_EQ(xyz_attach_surface(axis.get(), wrong.get()), 0);
  EXPECT_EQ(xyz_attach_surface(axis.get(), nullptr), 0);
  EXPECT_EQ(xyz_attach_surface(axis.get(), axis.get()), 0);
  // The refused attaches must leave the axis as it was, still without a surface.
  EXPECT_EQ(xyz_surface(axis.get()), nullptr);
  EXPECT_EQ(xyz_count_x(axis.get()), 0);
  // Attaching again releases the first surface (the sanitizer build sees a leak otherwise) and
  // the index tables follow the new x values.
  ASSERT_EQ(xyz_attach_surface(axis.get(), real_matrix({{0, 1, 2}, {1, 3, 4}})), 1);
  EXPECT_DOUBLE_EQ(xyz_lookup(axis.get(), 0, 0.5, 0, nullptr), 2);
  ASSERT_EQ(xyz_put(axis.get(), 0, 5, 9), 1);  // beyond x = 1: row 1
  EXPECT_EQ(xyz_cell(axis.get(), 0, 1), 9);
  ASSERT_EQ(xyz_attach_surface(axis.get(), real_matrix({{0, 1, 2}, {10, 3, 4}})), 1);
  // x = 5 is now halfway between 0 and 10, giving the mean of 1 and 3. If the lookup still used
  // the old x range of 0 to 1, it would be held at the last row and return 3.
  EXPECT_DOUBLE_EQ(xyz_lookup(axis.get(), 0, 5, 0, nullptr), 2);
  ASSERT_EQ(xyz_put(axis.get(), 0, 5, 7), 1);  // between x = 0 and 10: row 0
  EXPECT_EQ(xyz_cell(axis.get(), 0, 0), 7);
  EXPECT_EQ(xyz_cell(axis.get(), 0, 1), 3);
  // Attaching the surface the axis already has must succeed and keep it. Releasing the old surface
  // first would destroy the very matrix being attached.
  ASSERT_EQ(xyz_attach_surface(axis.get(), xyz_surface(axis.get())), 1);  // already linked
  EXPECT_EQ(xyz_cell(axis.get(), 0, 0), 7);
  EXPECT_EQ(xyz_count_x(nullptr), 0);
  EXPECT_EQ(xyz_count_y(nullptr), 0);
}

TEST(Xyz, ExtentColumnRowAndCuts) {
  Mx table(plane());
  // Column 0 describes y and column 1 describes x. Without a surface there is no x, and that
  // column is all zeros, as the last check shows.
  Mx extent(xyz_extent(table.get()));
  expect_near_rows(real_rows(extent.get()), {{0, 0}, {1, 10}, {2, 20}});
  // Column and row take indices: y index 1 pairs each x with its z at y = 1, and x row 2 pairs
  // each y with its z at x = 20.
  Mx col(xyz_column(table.get(), 1));
  expect_near_rows(real_rows(col.get()), {{0, 100}, {10, 110}, {20, 120}});
  Mx row(xyz_row(table.get(), 2));
  expect_near_rows(real_rows(row.get()), {{0, 20}, {1, 120}, {2, 220}});
  // Cuts take a coordinate and interpolate: x = 5 lies between rows, so the values are 5, 105 and
  // 205. The last argument is the extrapolate flag, which lets the cut at y = 3 below reach 300.
  Mx at_x(xyz_cut_at_x(table.get(), 5, 0));
  expect_near_rows(real_rows(at_x.get()), {{0, 5}, {1, 105}, {2, 205}});
  Mx at_y(xyz_cut_at_y(table.get(), 0.5, 0));
  expect_near_rows(real_rows(at_y.get()), {{0, 50}, {10, 60}, {20, 70}});
  Mx beyond(xyz_cut_at_y(table.get(), 3, 1));
  expect_near_rows(real_rows(beyond.get()), {{0, 300}, {10, 310}, {20, 320}});
  Mx axis(real_matrix(column_rows({0, 1})));
  EXPECT_EQ(xyz_cut_at_x(axis.get(), 5, 0), nullptr);
  EXPECT_EQ(xyz_cut_at_y(axis.get(), 5, 0), nullptr);
  EXPECT_EQ(xyz_column(axis.get(), 0), nullptr);
  EXPECT_EQ(xyz_row(axis.get(), 0), nullptr);
  Mx no_surface(xyz_extent(axis.get()));
  expect_near_rows(real_rows(no_surface.get()), {{0, 0}, {1, 0}, {1, 0}});
}

// Arguments are start, end and step for y, then for x. The full grid adds 3 * (0 + 10 + 20) = 90
// from x and 3 * (0 + 100 + 200) = 900 from y. In the second sum x has the single value 0, leaving
// 0 + 50 + 100.
TEST(Xyz, GridSum) {
  Mx table(plane());
  // y = 0, 1, 2 and x = 0, 10, 20: every grid value once.
  EXPECT_DOUBLE_EQ(xyz_grid_sum(table.get(), 0, 2, 1, 0, 20, 10), 990);
  EXPECT_DOUBLE_EQ(xyz_grid_sum(table.get(), 0, 1, 0.5, 0, 0, 1), 150);
  // Steps that cannot walk give 0 at once instead of running forever.
  EXPECT_EQ(xyz_grid_sum(table.get(), 0, 2, 0, 0, 20, 10), 0);
  // A negative step can never reach the larger end, and a NaN step compares false with everything,
  // so both need refusing before the walk begins.
  EXPECT_EQ(xyz_grid_sum(table.get(), 0, 2, 1, 0, 20, -1), 0);
  EXPECT_EQ(xyz_grid_sum(table.get(), 0, 2, kNaN, 0, 20, 10), 0);
  // At 1e300 adding 1 does not change a double, so the y walk cannot advance even though its step
  // is positive. The sum must stop after the first point.
  EXPECT_EQ(xyz_grid_sum(table.get(), 1e300, 2e300, 1, 0, 0, 1),
            xyz_lookup(table.get(), 1e300, 0, 0, nullptr));
}

// Stores do not interpolate: they pick the last grid value at or below the coordinate, so y = 0.5,
// x = 15 writes the cell of y = 0 and x = 10. Points outside the grid go to the nearest edge cell.
TEST(Xyz, StoresLandInThePrecedingCell) {
  struct Case {
    double y, x;
    int32_t j, r;  // the cell written
  };
  const Case cases[] = {
      {1, 10, 1, 1},     // on the grid
      {0.5, 15, 0, 1},   // between grid values: the preceding ones
      {1.99, 19.9, 1, 1},
      {-5, -5, 0, 0},    // beyond the grid: the edge cell
      {9, 99, 2, 2},
      {2, 20, 2, 2},
  };
  for (const Case &c : cases) {
    Mx table(plane());
    Mx zero(xyz_zero_like(table.get()));
    // Put replaces and accum adds: 7 + 1 + 1 = 9 in the chosen cell. The loop over all nine cells
    // shows that no neighbour was touched.
    ASSERT_EQ(xyz_put(zero.get(), c.y, c.x, 7), 1);
    ASSERT_EQ(xyz_accum(zero.get(), c.y, c.x, 1), 1);
    ASSERT_EQ(xyz_accum(zero.get(), c.y, c.x, 1), 1);
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(xyz_cell(zero.get(), j, r), j == c.j && r == c.r ? 9 : 0)
            << c.y << ", " << c.x << " cell " << j << ", " << r;
  }
  Mx table(plane());
  EXPECT_EQ(xyz_put(table.get(), kNaN, 5, 1), 0);
  EXPECT_EQ(xyz_put(table.get(), 1, kNaN, 1), 0);
  Mx axis(real_matrix(column_rows({0, 1})));
  EXPECT_EQ(xyz_put(axis.get(), 0, 0, 1), 0);
}

TEST(Xyz, ColumnAndCellStores) {
  Mx table(plane());
  // The column stores take a y index but an x coordinate: x = 12 falls in the row of x = 10, so
  // cell (2, 1) holds 5 + 1 = 6.
  ASSERT_EQ(xyz_col_put(table.get(), 2, 12, 5), 1);
  ASSERT_EQ(xyz_col_accum(table.get(), 2, 12, 1), 1);
  EXPECT_EQ(xyz_cell(table.get(), 2, 1), 6);
  EXPECT_EQ(xyz_col_put(table.get(), 3, 12, 5), 0);
  EXPECT_EQ(xyz_col_put(table.get(), -1, 12, 5), 0);
  // The cell stores take indices for both directions, y index first.
  ASSERT_EQ(xyz_cell_put(table.get(), 0, 2, 4), 1);
  ASSERT_EQ(xyz_cell_accum(table.get(), 0, 2, 0.5), 1);
  EXPECT_EQ(xyz_cell(table.get(), 0, 2), 4.5);
  // Out-of-range cells are refused: the surface keeps its shape.
  EXPECT_EQ(xyz_cell_put(table.get(), 3, 0, 1), 0);
  EXPECT_EQ(xyz_cell_put(table.get(), 0, 3, 1), 0);
  EXPECT_EQ(xyz_cell_put(table.get(), 0, -1, 1), 0);
  EXPECT_EQ(tlmx_rows(xyz_surface(table.get())), 3);
  EXPECT_EQ(tlmx_cols(xyz_surface(table.get())), 4);
  EXPECT_EQ(tlmx_storage(xyz_surface(table.get())), kTlmxDense);
  Mx complex(complex_table({0, 1}, {{0, 0, 0}, {1, 0, 0}}));
  cplx value{1, 2};
  // Put then accum of 1 + 2i leaves 2 + 4i in cell (1, 1). The column store at x = 0.5 goes to row
  // 0, which held 0 and so ends at 1 + 2i.
  ASSERT_EQ(xyz_cell_put_c(complex.get(), 1, 1, &value), 1);
  ASSERT_EQ(xyz_cell_accum_c(complex.get(), 1, 1, &value), 1);
  cplx x{0.5, 0};
  ASSERT_EQ(xyz_col_accum_c(complex.get(), 0, &x, &value), 1);
  cplx stored;
  xyz_cell_c(&stored, complex.get(), 1, 1);
  EXPECT_EQ(C(stored.re, stored.im), C(2, 4));
  xyz_cell_c(&stored, complex.get(), 0, 0);
  EXPECT_EQ(C(stored.re, stored.im), C(1, 2));
}

TEST(Xyz, AddSegment) {
  // x = 0, 1, 2; y = 0, 0.25, 0.5, 0.75, 1. The segment from (0, x_0) to (1, x_2) adds 1 at row
  // 0 in the column of y = 0 and at row 1 in the column of y = 0.5, and stops at row 2 (y = 1).
  Mx axis(real_matrix(column_rows({0, 0.25, 0.5, 0.75, 1})));
  Mx x(real_matrix(column_rows({0, 1, 2})));
  Mx table(xyz_new_grid(axis.get(), x.get()));
  // Each segment row is a point, y then x.
  Mx segment(real_matrix({{0, 0}, {1, 2}}));
  xyz_add_segment(table.get(), segment.get());
  Rows expected = {{0, 1, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, {2, 0, 0, 0, 0, 0}};
  expect_near_rows(real_rows(xyz_surface(table.get())), expected);
  // Backwards in x, rising in y: rows 2 and 1.
  Mx back(real_matrix({{0, 2}, {1, 0}}));
  xyz_add_segment(table.get(), back.get());
  expected = {{0, 1, 0, 0, 0, 0}, {1, 0, 0, 2, 0, 0}, {2, 1, 0, 0, 0, 0}};
  expect_near_rows(real_rows(xyz_surface(table.get())), expected);
  // Falling in y: nothing.
  Mx falling(real_matrix({{1, 0}, {0, 2}}));
  xyz_add_segment(table.get(), falling.get());
  // A segment has exactly two points; a matrix with three rows adds nothing, so the expected
  // surface is unchanged.
  Mx three_rows(real_matrix({{0, 0}, {0.5, 1}, {1, 2}}));
  xyz_add_segment(table.get(), three_rows.get());
  expect_near_rows(real_rows(xyz_surface(table.get())), expected);
}

// Each z column is divided by the sum of its magnitudes. The last column has |-2| + 2 + 4 = 8,
// giving -0.25, 0.25 and 0.5, whereas a plain sum of 4 would give twice that. A column summing to
// zero is left alone, which avoids 0 / 0, and the x column is not scaled.
TEST(Xyz, NormalizeLeavesZeroColumnsAtZero) {
  Mx table(real_table({0, 1, 2}, {{0, 1, 0, -2}, {1, 3, 0, 2}, {2, 4, 0, 4}}));
  xyz_normalize(table.get());
  expect_near_rows(real_rows(xyz_surface(table.get())),
                   {{0, 0.125, 0, -0.25}, {1, 0.375, 0, 0.25}, {2, 0.5, 0, 0.5}});
  Mx complex(complex_table({0}, {{0, C(3, 4)}, {1, C(0, 5)}}));
  xyz_normalize(complex.get());
  // The magnitudes are |3 + 4i| = 5 and |5i| = 5, so the column is divided by 10 and the phases
  // are kept.
  EXPECT_EQ(at(xyz_surface(complex.get()), 0, 1), C(0.3, 0.4));
  EXPECT_EQ(at(xyz_surface(complex.get()), 1, 1), C(0, 0.5));
  xyz_normalize(nullptr);
}

TEST(Xyz, Blends) {
  Mx table(plane());
  // Three weights: h = 1, terms t = -1 and 0 only: surface columns 1 (y = 0) and 2 (y = 1).
  Mx weights(real_matrix(column_rows({1, 2, 100})));
  Mx columns(xyz_blend_columns(table.get(), 2, weights.get()));
  expect_near_rows(real_rows(columns.get()), column_rows({0 + 200, 10 + 220, 20 + 240}));
  // The window reaches column 0, the x values.
  Mx at_zero(xyz_blend_columns(table.get(), 1, weights.get()));
  expect_near_rows(real_rows(at_zero.get()), column_rows({0, 10 + 20, 20 + 40}));
  // Past the last column the walk ends.
  Mx four(real_matrix(column_rows({1, 1, 1, 1})));
  Mx edge(xyz_blend_columns(table.get(), 3, four.get()));
  expect_near_rows(real_rows(edge.get()), column_rows({300, 330, 360}));
  // Rows 0 and 1 with weights 1 and 2, one result per y value: for y = 1 that is 100 + 2 * 110 =
  // 320.
  Mx rows(xyz_blend_rows(table.get(), 1, weights.get()));
  expect_near_rows(real_rows(rows.get()), column_rows({20, 320, 620}));
  // A single weight gives h = 0 and so no terms at all: the result has its normal size but holds
  // zeros.
  Mx one(real_matrix(column_rows({5})));
  Mx nothing(xyz_blend_rows(table.get(), 1, one.get()));
  expect_near_rows(real_rows(nothing.get()), column_rows({0, 0, 0}));
  EXPECT_EQ(xyz_blend_rows(table.get(), 1, nullptr), nullptr);
}

TEST(Xyz, Smoothing) {
  Mx table(plane());
  Mx ones(real_matrix(column_rows({1, 1, 1})));
  // Centred convolution with (1, 1, 1): each value plus its neighbours along the direction.
  Mx along_y(xyz_smooth_y(table.get(), ones.get()));
  expect_near_rows(real_rows(xyz_surface(along_y.get())),
                   {{0, 100, 300, 300}, {10, 120, 330, 320}, {20, 140, 360, 340}}, 1e-9);
  Mx along_x(xyz_smooth_x(table.get(), ones.get()));
  expect_near_rows(real_rows(xyz_surface(along_x.get())),
                   {{0, 10, 210, 410}, {10, 30, 330, 630}, {20, 30, 230, 430}}, 1e-9);
  // Smoothing with both kernels must match smoothing in y and then smoothing that result in x.
  Mx both(xyz_smooth(table.get(), ones.get(), ones.get()));
  Mx by_hand(xyz_smooth_x(along_y.get(), ones.get()));
  expect_near_rows(real_rows(xyz_surface(both.get())), real_rows(xyz_surface(by_hand.get())), 1e-9);
  // A null kernel leaves its direction unsmoothed; with both null there is nothing to do and the
  // result is null.
  Mx only_y(xyz_smooth(table.get(), ones.get(), nullptr));
  expect_near_rows(real_rows(xyz_surface(only_y.get())), real_rows(xyz_surface(along_y.get())),
                   1e-9);
  // A kernel must be one column with an odd number of rows, since an even length has no centre.
  Mx two(real_matrix(column_rows({1, 1})));
  Mx wide(real_matrix({{1, 1}, {1, 1}, {1, 1}}));
  EXPECT_EQ(xyz_smooth_y(table.get(), two.get()), nullptr);
  EXPECT_EQ(xyz_smooth_x(table.get(), two.get()), nullptr);
  EXPECT_EQ(xyz_smooth_x(table.get(), wide.get()), nullptr);
  EXPECT_EQ(xyz_smooth(table.get(), nullptr, nullptr), nullptr);
  // A complex surface with a real kernel.
  Mx complex(complex_table({0, 1, 2}, {{0, C(1, 1), C(0, 1), 0}, {1, 0, 0, 0}}));
  Mx smoothed(xyz_smooth_y(complex.get(), ones.get()));
  EXPECT_NEAR(std::abs(at(xyz_surface(smoothed.get()), 0, 1) - C(1, 2)), 0, 1e-12);
  EXPECT_NEAR(std::abs(at(xyz_surface(smoothed.get()), 0, 3) - C(0, 1)), 0, 1e-12);
}

TEST(Xyz, RegridAndResample) {
  Mx table(plane());
  // Arguments are first, last and count for y, then for x, then the extrapolate flag. Three y
  // values and five x values give five surface rows of 1 + 3 columns.
  Mx grid(xyz_regrid(table.get(), 0, 1, 3, 0, 20, 5, 0));
  ASSERT_NE(grid.get(), nullptr);
  expect_near_rows(real_rows(grid.get()), column_rows({0, 0.5, 1}));
  expect_near_rows(real_rows(xyz_surface(grid.get())),
                   {{0, 0, 50, 100}, {5, 5, 55, 105}, {10, 10, 60, 110}, {15, 15, 65, 115},
                    {20, 20, 70, 120}});
  Mx wider(xyz_regrid(table.get(), -1, 3, 2, 0, 0, 0, 1));  // nx < 2 is taken as ny
  expect_near_rows(real_rows(xyz_surface(wider.get())), {{0, -100, 300}, {0, -100, 300}});
  // Five y values are spread over the table's own range, which puts one at 1.5, while the three x
  // values remain.
  Mx resampled(xyz_resample(table.get(), 5, 0));
  expect_near_rows(real_rows(resampled.get()), column_rows({0, 0.5, 1, 1.5, 2}));
  EXPECT_EQ(xyz_count_x(resampled.get()), 3);
  EXPECT_DOUBLE_EQ(xyz_lookup(resampled.get(), 1.5, 10, 0, nullptr), 160);
  Mx complex(complex_table({0, 1}, {{0, 1, C(0, 1)}, {1, 1, C(0, 1)}}));
  cplx y0{0, 0}, y1{1, 0}, x0{0, 0}, x1{1, 0};
  Mx complex_grid(xyz_regrid_c(complex.get(), &y0, &y1, 3, &x0, &x1, 2, 0));
  ASSERT_TRUE(tlmx_is_complex(xyz_surface(complex_grid.get())));
  const C eighth_turn = std::polar(1.0, std::acos(-1.0) / 4);
  // Surface column 2 is y = 0.5, halfway from 1 to i, so regridding uses the same magnitude and
  // phase rule as the complex lookup.
  EXPECT_NEAR(std::abs(at(xyz_surface(complex_grid.get()), 1, 2) - eighth_turn), 0, 1e-15);
  EXPECT_EQ(xyz_regrid(table.get(), 0, 1, 1, 0, 1, 5, 0), nullptr);
  // Sizes beyond the matrix bound are refused before anything is allocated.
  EXPECT_EQ(xyz_regrid(table.get(), 0, 1, 1 << 15, 0, 1, 1 << 15, 0), nullptr);
  EXPECT_EQ(xyz_regrid(table.get(), 0, 1, int64_t{1} << 40, 0, 1, 2, 0), nullptr);
  // Cut to 32 bits, 2^40 would become 0, which for nx means "use ny" and would pass. The size
  // check therefore has to see the full value.
  EXPECT_EQ(xyz_regrid(table.get(), 0, 1, 2, 0, 1, int64_t{1} << 40, 0), nullptr);
  EXPECT_EQ(xyz_resample(table.get(), 1, 3), nullptr);
  EXPECT_EQ(xyz_regrid(nullptr, 0, 1, 3, 0, 1, 3, 0), nullptr);
}

TEST(Xyz, NewGridZeroLikeAndCopy) {
  Mx table(plane());
  Mx copy(xyz_copy(table.get()));
  // The copy has a surface of its own, so the store into it below must leave the 110 in the
  // original.
  ASSERT_NE(xyz_surface(copy.get()), xyz_surface(table.get()));
  ASSERT_EQ(xyz_put(copy.get(), 1, 10, -1), 1);
  EXPECT_EQ(xyz_cell(copy.get(), 1, 1), -1);
  EXPECT_EQ(xyz_cell(table.get(), 1, 1), 110);
  // Keeps the y axis and the x column and clears the z values only. The new table also has a
  // header.
  Mx zero(xyz_zero_like(table.get()));
  expect_near_rows(real_rows(xyz_surface(zero.get())),
                   {{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}});
  expect_near_rows(real_rows(zero.get()), column_rows({0, 1, 2}));
  ASSERT_NE(xyz_header(zero.get()), nullptr);
  // A table given as the axis: its surface is not carried over.
  Mx x(real_matrix(column_rows({5, 6})));
  Mx grid(xyz_new_grid(table.get(), x.get()));
  expect_near_rows(real_rows(xyz_surface(grid.get())), {{5, 0, 0, 0}, {6, 0, 0, 0}});
  EXPECT_EQ(xyz_new_grid(table.get(), nullptr), nullptr);
  // The x column counts towards the size, so 256 y values need 257 surface columns.
  Mx many_y(tlmx_new_fill(256, 1, 0.0));
  Mx many_x(tlmx_new_fill(1 << 20, 1, 0.0));
  EXPECT_EQ(xyz_new_grid(many_y.get(), many_x.get()), nullptr);  // 257 x 2^20 elements
  Mx axis(real_matrix(column_rows({0})));
  EXPECT_EQ(xyz_zero_like(axis.get()), nullptr);
}

// The result is the last row that still differs from the final value by more than the tolerance.
// For 5, 3, 1, 1, 1 the differences are 4, 2, 0, 0, 0: tolerance 1.5 gives row 1 and 2.5 gives row
// 0. Zero or negative tolerances give 0.
TEST(Xyz, SettleRows) {
  Mx column_m(real_matrix(column_rows({5, 3, 1, 1, 1})));
  struct Case {
    double tolerance;
    int absolute;
    int32_t expected;
  };
  const Case cases[] = {{0.1, 1, 1}, {0, 1, 0}, {-1, 1, 0}, {2.5, 1, 0}, {1.5, 1, 1},
                        {0.1, 0, 1}, {5, 0, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(tlmx_settle_row(column_m.get(), c.tolerance, 0, c.absolute), c.expected)
        << c.tolerance << " " << c.absolute;
  Mx one_row(real_matrix({{1, 2, 3}}));
  // With a single row there is nothing to compare the final value with, so the answer is -1 rather
  // than a row.
  EXPECT_EQ(tlmx_settle_row(one_row.get(), 0.1, 1, 1), -1);
  Mx m(real_matrix({{0, 9, 9}, {1, 5, 1}, {2, 1, 8}, {3, 1, 1}, {4, 1, 1}}));
  EXPECT_EQ(tlmx_settle_row(m.get(), 0.1, 1, 1), 1);
  // Column 2 touches its final value 1 at row 1 but jumps to 8 at row 2, so it counts as settled
  // only after row 2.
  EXPECT_EQ(tlmx_settle_row(m.get(), 0.1, 2, 1), 2);
  // Takes a first and a last column and returns the latest settle row among them. A reversed or
  // out-of-range pair gives 0.
  EXPECT_EQ(tlmx_settle_row_max(m.get(), 1, 2, 0.1, 1), 2);
  EXPECT_EQ(tlmx_settle_row_max(m.get(), 1, 1, 0.1, 1), 1);  // a single column
  EXPECT_EQ(tlmx_settle_row_max(m.get(), 2, 1, 0.1, 1), 0);
  EXPECT_EQ(tlmx_settle_row_max(m.get(), -1, 2, 0.1, 1), 0);
  EXPECT_EQ(tlmx_settle_row_max(m.get(), 1, 3, 0.1, 1), 0);
  // Rows up to and including the latest settle row are kept. Column 0 is not judged: it rises to
  // the end and would otherwise keep row 3 as well.
  Mx trimmed(tlmx_trim_settled(m.get(), 0.1));
  expect_near_rows(real_rows(trimmed.get()), {{0, 9, 9}, {1, 5, 1}, {2, 1, 8}});
  EXPECT_EQ(tlmx_trim_settled(one_row.get(), 0.1), nullptr);
}

TEST(Xyz, TrimSettled) {
  Mx table(real_table({0, 1}, {{0, 9, 9}, {1, 5, 1}, {2, 1, 8}, {3, 1, 1}, {4, 1, 1}}));
  // Returns a new table with a shorter surface and the same y axis; the source still has its five
  // rows afterwards.
  Mx trimmed(xyz_trim_settled(table.get(), 0.1));
  expect_near_rows(real_rows(trimmed.get()), column_rows({0, 1}));
  expect_near_rows(real_rows(xyz_surface(trimmed.get())), {{0, 9, 9}, {1, 5, 1}, {2, 1, 8}});
  EXPECT_DOUBLE_EQ(xyz_lookup(trimmed.get(), 1, 1.5, 0, nullptr), 4.5);
  EXPECT_EQ(xyz_count_x(table.get()), 5);
  // One z column: trimmed by that column.
  Mx single(real_table({0}, {{0, 9}, {1, 5}, {2, 1}, {3, 1}}));
  Mx single_trimmed(xyz_trim_settled(single.get(), 0.1));
  EXPECT_EQ(xyz_count_x(single_trimmed.get()), 2);
  // A one-row surface cannot be trimmed: the copy keeps it.
  Mx one_row(real_table({0, 1}, {{0, 1, 2}}));
  Mx kept(xyz_trim_settled(one_row.get(), 0.1));
  EXPECT_EQ(xyz_count_x(kept.get()), 1);
  EXPECT_EQ(xyz_trim_settled(nullptr, 0.1), nullptr);
}

// The labels are the name of the x column followed by the y values, each padded to twelve
// characters.
TEST(Xyz, Header) {
  Mx table(real_table({1, 2.5}, {{0, 1, 2}}));
  tnode *header = xyz_header(table.get());
  ASSERT_NE(header, nullptr);
  std::vector<std::string> labels;
  tnode *cursor = nullptr;
  for (const char *label = tree_first_string_child(header, &cursor); label;
       label = tree_next_string_child(&cursor))
    labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"x", "           1", "         2.5"}));
  EXPECT_EQ(xyz_header(table.get()), header);  // kept
  // Renames the existing header in place, so the pointer taken earlier stays valid. A null name
  // changes nothing.
  xyz_set_header(table.get(), "time");
  EXPECT_STREQ(tree_name(header), "time");
  xyz_set_header(table.get(), nullptr);
  EXPECT_STREQ(tree_name(header), "time");
  // One label line, then one line per x value, with a tab after every field including the last.
  EXPECT_EQ(take(xyz_to_text(table.get())), "time\t           1\t         2.5\t\n0\t1\t2\t\n");
  Mx axis(real_matrix(column_rows({0})));
  EXPECT_EQ(xyz_header(axis.get()), nullptr);
  EXPECT_EQ(xyz_to_text(axis.get()), nullptr);
}

// The y values are read from the column labels, so a matrix without labels, or with a label that
// is not a number, cannot become a table.
TEST(Xyz, FromMatrix) {
  tlmx *m = real_matrix({{0, 5, 6}, {1, 7, 8}});
  tnode *labels = tree_new_list("x");
  tree_add_string(labels, "1");
  tree_add_string(labels, "2");
  ASSERT_EQ(tlmx_set_labels(m, labels), 1);
  Mx table(xyz_from_mx(m, 0));
  ASSERT_NE(table.get(), nullptr);
  expect_near_rows(real_rows(table.get()), column_rows({1, 2}));
  // The matrix itself becomes the surface, not a copy of it.
  EXPECT_EQ(xyz_surface(table.get()), m);
  EXPECT_DOUBLE_EQ(xyz_lookup(table.get(), 1.5, 0.5, 0, nullptr), 6.5);
  Mx unlabelled(real_matrix({{0, 5, 6}}));
  EXPECT_EQ(xyz_from_mx(unlabelled.get(), 0), nullptr);
  Mx named(real_matrix({{0, 5, 6}}));
  tnode *words = tree_new_list("x");
  tree_add_string(words, "1");
  tree_add_string(words, "high");
  tlmx_set_labels(named.get(), words);
  EXPECT_EQ(xyz_from_mx(named.get(), 0), nullptr);  // a label that is not a number
}

TEST(Xyz, WriteThenReadRoundTrip) {
  ScratchDir dir;
  Mx table(real_table({0.5, 1, 2}, {{-1, 1, 2, 3}, {0, 4, 5, 6.25}, {3.5, 7, 8, 9}}));
  xyz_set_header(table.get(), "time");
  const std::string path = dir.file("table.txt");
  ASSERT_EQ(xyz_write(table.get(), path.c_str(), "w"), 1);
  Mx back(xyz_from_text(path.c_str(), 0));
  ASSERT_NE(back.get(), nullptr);
  // Tolerance 0: text must bring back the exact doubles, for both the axis and the surface.
  expect_near_rows(real_rows(back.get()), real_rows(table.get()), 0);
  expect_near_rows(real_rows(xyz_surface(back.get())), real_rows(xyz_surface(table.get())), 0);
  EXPECT_STREQ(tree_name(xyz_header(back.get())), "time");
  EXPECT_DOUBLE_EQ(xyz_lookup(back.get(), 1.5, 1, 0, nullptr),
                   xyz_lookup(table.get(), 1.5, 1, 0, nullptr));

  // A complex table (complex axis, complex surface) through text and a stream.
  Mx complex(
      complex_table({C(1, 0.5), 2}, {{C(0, 0), C(1, -1), C(2, 2)}, {C(1, 0), C(3, 0), C(4, 0.5)}}));
  std::string text = take(xyz_to_text(complex.get()));
  stream *s = stream_from_string(text.c_str());
  Mx complex_back(xyz_read_stream(s, 1));
  obj_release(s);
  ASSERT_NE(complex_back.get(), nullptr) << text;
  EXPECT_EQ(korvex_test::complex_rows(complex_back.get()),
            korvex_test::complex_rows(complex.get()));
  EXPECT_EQ(korvex_test::complex_rows(xyz_surface(complex_back.get())),
            korvex_test::complex_rows(xyz_surface(complex.get())));
  // A complex surface over a real axis.
  Mx mixed(real_matrix(column_rows({1, 2})));
  xyz_attach_surface(mixed.get(), complex_matrix({{0, C(1, 1), C(2, 2)}}));
  s = stream_from_string(take(xyz_to_text(mixed.get())).c_str());
  Mx mixed_back(xyz_read_stream(s, 1));
  obj_release(s);
  ASSERT_NE(mixed_back.get(), nullptr);
  EXPECT_EQ(at(mixed_back.get(), 1, 0), C(2, 0));
  EXPECT_EQ(at(xyz_surface(mixed_back.get()), 0, 2), C(2, 2));
  EXPECT_EQ(xyz_from_text(dir.file("missing.txt").c_str(), 0), nullptr);
  EXPECT_EQ(xyz_write(mixed.get(), dir.file("no/such/dir.txt").c_str(), "w"), 0);
}

// Text that does not fit together must give null, never a partly filled table. The stream remains
// the test's to release whether or not reading succeeds.
TEST(Xyz, HostileTextsGiveNull) {
  const char *texts[] = {
      "",
      "x\t1\t2\t\n",                              // no data row
      "x\t1\t2\t3\t4\t\n0\t1\t2\t\n1\t3\t4\t\n",  // more y values than z columns
      "x\t1\t\n0\t1\t2\t\n1\t3\t4\t\n",           // fewer (the label line cut short)
      "x\t1\t2\t\n0\t1\t2\t\n1\t3\t",             // the last row cut short
      "x\t1\t2\t\n0\t1\t2\t\n1\t3\t4\t5\t6\t\n",  // a row longer than the first
      "x\t1\tz\t\n0\t1\t2\t\n",                   // a y value that is not a number
      "0\t1\t2\t\n1\t3\t4\t\n",                   // no label line
  };
  for (const char *text : texts) {
    stream *s = stream_from_string(text);
    EXPECT_EQ(xyz_read_stream(s, 0), nullptr) << text;
    obj_release(s);
  }
  // The well-formed text that several of the broken ones vary, to show that they fail for their
  // defect and not for their layout.
  stream *s = stream_from_string("x\t1\t2\t\n0\t1\t2\t\n1\t3\t4\t\n");
  Mx good(xyz_read_stream(s, 0));
  obj_release(s);
  EXPECT_NE(good.get(), nullptr);
  // Complex: an odd count of numbers in a row.
  s = stream_from_string("x\t1\t\n0\t0\t1\t\n");
  EXPECT_EQ(xyz_read_stream(s, 1), nullptr);
  obj_release(s);
  EXPECT_EQ(xyz_read_stream(nullptr, 0), nullptr);
  EXPECT_EQ(xyz_from_text(nullptr, 0), nullptr);
}

// The two attached values are independent slots that read as null until set. Setting the second
// again replaces 3 + 4i with 5 + 6i and leaves the first alone.
TEST(Xyz, AttachedComplexValues) {
  Mx m(real_matrix({{1}}));
  EXPECT_EQ(mx_cval1_get(m.get()), nullptr);
  ASSERT_EQ(mx_cval1_set(m.get(), cplx{1, 2}), 1);
  ASSERT_EQ(mx_cval2_set(m.get(), cplx{3, 4}), 1);
  ASSERT_EQ(mx_cval2_set(m.get(), cplx{5, 6}), 1);
  EXPECT_EQ(mx_cval1_get(m.get())->im, 2);
  EXPECT_EQ(mx_cval2_get(m.get())->re, 5);
  EXPECT_EQ(mx_cval1_set(nullptr, cplx{1, 2}), 0);
  EXPECT_EQ(mx_cval2_get(nullptr), nullptr);
}

}  // namespace
