#include "stateye/curve_cross.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_text.h"
#include "stateye/bathtub_fixture.h"
#include "stateye/ber_ext.h"

namespace {

using korvex_test::dual_dirac_edge;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Both sides as the caller holds them; released at the end of the scope, whatever they became.
struct Sides {
  tlmx *left;
  tlmx *right;
  Sides(const Rows &l, const Rows &r) : left(real_matrix(l)), right(real_matrix(r)) {}
  Sides(tlmx *l, tlmx *r) : left(l), right(r) {}
  ~Sides() {
    obj_release(left);
    obj_release(right);
  }
};

TEST(CurveCross, LinesIntersect) {
  struct Case {
    line_segment a, b;
    int result;
    double x, y;
  } cases[] = {
      {{0, 0, 1, 1}, {0, 1, 1, 0}, 1, 0.5, 0.5},
      {{0, 0, 1, 1}, {3, 0, 4, -1}, 1, 1.5, 1.5},  // beyond both segments
      {{0, 0, 1, 1}, {0, 1, 1, 2}, 0, 9, 9},       // parallel
      {{0, 0, 0, 0}, {0, 1, 1, 0}, 0, 9, 9},       // no length
  };
  for (const Case &c : cases) {
    double x = 9, y = 9;
    EXPECT_EQ(lines_intersect(&c.a, &c.b, &x, &y), c.result);
    EXPECT_NEAR(x, c.x, 1e-15);
    EXPECT_NEAR(y, c.y, 1e-15);
  }
  EXPECT_EQ(lines_intersect(nullptr, &cases[0].b, nullptr, nullptr), 0);
}

TEST(CurveCross, FirstCrossScansFromTheHighLevelEnd) {
  Mx left(real_matrix({{0.0, 0}, {0.2, -2}, {0.4, -4}, {0.6, -6}}));
  Mx rising(real_matrix({{0.6, -6}, {0.4, -4}, {0.2, -2}, {0.0, 0}}));
  Mx other(real_matrix({{0.3, -6}, {0.5, -4}, {0.7, -2}}));
  Mx at_once(real_matrix({{0.0, -9}, {0.1, -10}})), never(real_matrix({{0.0, 0}, {0.1, -1}}));
  struct Case {
    tlmx *curve;
    int found;
    int32_t row, prev;
  } cases[] = {
      {left.get(), 1, 3, 2},     // -6 at 0.6 is below the other's -3 there
      {rising.get(), 1, 0, 1},   // scanned from the last row up
      {at_once.get(), 1, 0, 0},  // the first row scanned already qualifies
      {never.get(), 0, -1, -1},
  };
  for (const Case &c : cases) {
    int32_t row = 7, prev = 7;
    EXPECT_EQ(curves_first_cross(c.curve, other.get(), &row, &prev), c.found);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(prev, c.prev);
  }
  EXPECT_EQ(curves_first_cross(nullptr, other.get(), nullptr, nullptr), 0);
}

TEST(CurveCross, SidesAreJoinedAtTheirCrossing) {
  // Mirror images about 0.5: they cross at (0.5, -5).
  Sides s({{0.0, 0}, {0.2, -2}, {0.4, -4}, {0.6, -6}}, {{1.0, 0}, {0.8, -2}, {0.6, -4}, {0.4, -6}});
  ASSERT_EQ(curves_crossing(&s.left, &s.right), 1);
  expect_near_rows(real_rows(s.left),
                   {{0, 0}, {1.0 / 6, -5.0 / 3}, {2.0 / 6, -10.0 / 3}, {0.5, -5}}, 1e-12);
  expect_near_rows(real_rows(s.right),
                   {{1, 0}, {5.0 / 6, -5.0 / 3}, {4.0 / 6, -10.0 / 3}, {0.5, -5}}, 1e-12);
}

TEST(CurveCross, VerticalSegmentsTakeTheirPosition) {
  struct Case {
    const char *what;
    Rows left, right;
    int result;
    double x, y;
  } cases[] = {
      // Left side drops vertically at 0.4 through the right side's level there (-6 + 10 x 0.1).
      {"left vertical",
       {{0.0, 0}, {0.4, -1}, {0.4, -9}},
       {{1.0, 0}, {0.5, -5}, {0.3, -7}},
       1,
       0.4,
       -6},
      {"right vertical",
       {{0.0, 0}, {0.5, -5}, {0.7, -7}},
       {{1.0, 0}, {0.6, -1}, {0.6, -9}},
       1,
       0.6,
       -6},
      // Sides that rise again after their drop, so that they overlap.
      {"both vertical at two positions",
       {{0.0, 0}, {0.4, -1}, {0.4, -9}, {0.7, -8}},
       {{1.0, 0}, {0.6, -1}, {0.6, -9}, {0.3, -8}},
       0,
       0,
       0},
      {"both vertical at one position",  // each side's lookup at 0.5 finds the other's bottom row
       {{0.0, 0}, {0.5, -1}, {0.5, -9}, {0.9, -10}, {0.95, -11}},
       {{1.0, 0}, {0.5, -1}, {0.5, -9}, {0.1, -10}, {0.05, -11}},
       0,
       0,
       0},
  };
  for (const Case &c : cases) {
    Sides s(c.left, c.right);
    tlmx *left = s.left, *right = s.right;
    ASSERT_EQ(curves_crossing(&s.left, &s.right), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(s.left, left) << c.what;
      EXPECT_EQ(s.right, right) << c.what;
      expect_near_rows(real_rows(s.left), c.left, 0.0);
      continue;
    }
    for (tlmx *side : {s.left, s.right}) {
      EXPECT_NEAR(tlmx_get(side, 2, 0), c.x, 1e-12) << c.what;
      EXPECT_NEAR(tlmx_get(side, 2, 1), c.y, 1e-12) << c.what;
    }
  }
}

TEST(CurveCross, SidesThatDoNotOverlapStayUnchanged) {
  const Rows left = {{0.0, 0}, {0.2, -2}, {0.3, -6}}, right = {{1.0, 0}, {0.8, -2}, {0.7, -6}};
  Sides s(left, right);
  tlmx *l = s.left, *r = s.right;
  EXPECT_EQ(curves_crossing(&s.left, &s.right), 0);
  EXPECT_EQ(s.left, l);
  EXPECT_EQ(s.right, r);
  expect_near_rows(real_rows(s.left), left, 0.0);
  expect_near_rows(real_rows(s.right), right, 0.0);
  tlmx *none = nullptr;
  EXPECT_EQ(curves_crossing(&s.left, &none), 0);
  EXPECT_EQ(curves_crossing(nullptr, &s.right), 0);
}

TEST(CurveCross, CurveToPointKeepsRowsPairAndLabels) {
  // The highest level sits in the middle row: the new curve starts at its position.
  Mx curve(real_matrix({{0.1, -3, 7}, {0.2, -1, 8}, {0.3, -2, 9}, {0.4, -4, 10}}));
  tlmx_set_labels(curve.get(), tree_parse("(ui ber qber)"));
  Mx side(real_matrix({{0.45, -5}, {0.46, -4}, {0.48, -2}}));
  Mx extended(ber_extend_q(side.get(), 1e-4, 1e-12));
  ASSERT_EQ(pair_copy(extended.get(), curve.get()), 1);
  Mx to(curve_to_point(curve.get(), 0.35, -9));
  ASSERT_NE(to.get(), nullptr);
  expect_near_rows(real_rows(to.get()),
                   {{0.2, -1, 8}, {0.25, -1.5, 8.5}, {0.3, -2, 9}, {0.35, -9, 9.5}}, 1e-12);
  double b = 0, s = 0, eb = 0, es = 0;
  EXPECT_EQ(pair_get(to.get(), &b, &s), 1);
  pair_get(extended.get(), &eb, &es);
  EXPECT_EQ(b, eb);
  EXPECT_EQ(s, es);
  EXPECT_EQ(korvex_test::take(tree_to_line(tlmx_labels(to.get()))), "(ui ber qber )");
  Mx one(real_matrix({{0.1, -3}}));
  Mx single(curve_to_point(one.get(), 0.5, -7));
  expect_near_rows(real_rows(single.get()), {{0.5, -7}});
  EXPECT_EQ(curve_to_point(nullptr, 0, 0), nullptr);
}

TEST(CurveCross, DualDiracSidesOfAClosedEyeMeetAtTheMiddle) {
  // Dj = 0.9 UI: the inner Diracs of the two edges sit at 0.45 and 0.55, five sigma from the
  // middle, so the eye is closed well above 1e-12.
  const double sigma = 0.01;
  const dual_dirac_edge left_edge{0.0, 0.9, sigma, sigma / 20},
      right_edge{1.0, 0.9, sigma, sigma / 20};
  Mx left_data(left_edge.side(true)), right_data(right_edge.side(false));
  ASSERT_NE(left_data.get(), nullptr);
  ASSERT_NE(right_data.get(), nullptr);
  Sides s(ber_extend_q(left_data.get(), 1e-6, 1e-12), ber_extend_q(right_data.get(), 1e-6, 1e-12));
  ASSERT_NE(s.left, nullptr);
  ASSERT_NE(s.right, nullptr);
  ASSERT_EQ(curves_crossing(&s.left, &s.right), 1);
  const int32_t last_left = tlmx_rows(s.left) - 1, last_right = tlmx_rows(s.right) - 1;
  // The two edges' grids are mirror images up to the rounding of their accumulated positions.
  EXPECT_NEAR(tlmx_get(s.left, last_left, 0), 0.5, 1e-6);
  EXPECT_NEAR(tlmx_get(s.right, last_right, 0), 0.5, 1e-6);
  EXPECT_EQ(tlmx_get(s.left, last_left, 1), tlmx_get(s.right, last_right, 1));
  // Closed at about 1/2 Q(5) of either edge's inner Dirac, both edges counted.
  const double closed = std::log10(left_edge.analytic_ber(0.5, true));
  EXPECT_NEAR(tlmx_get(s.left, last_left, 1), closed, 0.1);
  // Each side runs from its highest BER (somewhere on the plateau of 1/2 between an edge's
  // Diracs) to the crossing and keeps its line pair.
  for (tlmx *side : {s.left, s.right}) {
    EXPECT_NEAR(tlmx_get(side, 0, 1), std::log10(0.5), 1e-9);
    for (int32_t r = 1; r < tlmx_rows(side); ++r)
      ASSERT_LE(tlmx_get(side, r, 1), tlmx_get(side, 0, 1));
  }
  EXPECT_LT(tlmx_get(s.left, 0, 0), 0.45);
  EXPECT_GT(tlmx_get(s.right, 0, 0), 0.55);
  EXPECT_EQ(pair_get(s.left, nullptr, nullptr), 1);
  EXPECT_EQ(pair_get(s.right, nullptr, nullptr), 1);
}

}  // namespace
