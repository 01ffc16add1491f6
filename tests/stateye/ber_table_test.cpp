/*
 * Checks how a profile of positions and weights becomes BER tables for the two sides of an eye,
 * then checks the helpers that work on such tables. ber_table_sides returns the left side and
 * hands the right one back through a pointer, and both are wrapped in Mx for ownership. Rows hold
 * a position and the log10 of the BER, with an optional third column for Q. Expected values come
 * from closed formulas or from a second, uncut call on the same profile.
 */
#include "stateye/ber_table.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/tree.h"
#include "numerics/special.h"
#include "numerics/tlmx_text.h"
#include "stat_eye_fixture.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

// A profile of n rows over [-0.5, 0.5) holding a Gaussian bump at each end (a closed-centre-free
// eye: little mass in the middle).
tlmx *edge_profile(int n) {
  Rows rows;
  for (int k = 0; k < n; ++k) {
    // Positions stop one step short of 0.5, so the two ends are not exact mirror images. With n =
    // 64 the first row has d = 0 and weight 1, while the last, at 0.484375, has d = 0.015625 and
    // weight about 0.95.
    const double x = -0.5 + double(k) / n;
    const double d = std::min(std::fabs(x + 0.5), std::fabs(x - 0.5));
    rows.push_back({x, std::exp(-d * d / (2 * 0.05 * 0.05))});
  }
  return real_matrix(rows);
}

TEST(BerTable, OneRowProfileGivesBerOneOnBothSides) {
  Mx profile(real_matrix({{0.25, 3.0}}));
  tlmx *right = nullptr;
  Mx left(ber_table_sides(profile.get(), &right, 0, 0, 0, nullptr));
  // The wrapper copies the pointer, so it has to come after the call that fills it, and before the
  // assertions, because a failing ASSERT leaves the test at once.
  Mx owned_right(right);
  ASSERT_NE(left.get(), nullptr);
  ASSERT_NE(right, nullptr);
  for (tlmx *side : {left.get(), right}) {
    ASSERT_EQ(tlmx_rows(side), 1);
    EXPECT_EQ(tlmx_get(side, 0, 0), 0.25);
    EXPECT_EQ(tlmx_get(side, 0, 1), 0.0);  // log10 of BER 1
  }
  EXPECT_STREQ(tree_name(tlmx_labels(left.get())), "ui");
  Mx empty(real_matrix({{0, 0.0}, {1, 0.0}}));
  EXPECT_EQ(ber_table_sides(empty.get(), nullptr, 0, 0, 0, nullptr), nullptr)
      << "a profile without mass gives nothing";
}

TEST(BerTable, CutsByMinimumBer) {
  struct Case {
    double ber_min;
    bool drops;
  } cases[] = {
      {0, false},     // no cut
      {1e-10, true},  // rows at or below dropped
      {2.0, false},   // no row above: nothing dropped
      {-1, true},     // steepest point: at least the first row goes
  };
  Mx profile(edge_profile(64));
  tlmx *full_right = nullptr;
  Mx full(ber_table_sides(profile.get(), &full_right, 0, 0, 0, nullptr));
  Mx owned_full_right(full_right);
  for (const Case &c : cases) {
    tlmx *right = nullptr;
    Mx left(ber_table_sides(profile.get(), &right, 0, c.ber_min, 0, nullptr));
    Mx owned_right(right);
    ASSERT_NE(left.get(), nullptr);
    EXPECT_EQ(tlmx_rows(left.get()) < tlmx_rows(full.get()), c.drops) << c.ber_min;
    EXPECT_EQ(tlmx_rows(right) < tlmx_rows(full_right), c.drops) << c.ber_min;
  }
}

TEST(BerTable, QColumnFromTheLinearBer) {
  Mx profile(edge_profile(32));
  Mx side(ber_table_sides(profile.get(), nullptr, 0, 0, 1, nullptr));
  ASSERT_NE(side.get(), nullptr);
  ASSERT_EQ(tlmx_cols(side.get()), 3);
  EXPECT_STREQ(korvex_test::take(tlmx_label_at(tlmx_labels(side.get()), 2)).c_str(), "qber");
  for (int32_t r = 0; r < tlmx_rows(side.get()); ++r) {
    const double ber = std::pow(10.0, tlmx_get(side.get(), r, 1));
    // Near 1e-15 the term 1 - 2 * ber has too few digits left to invert. The lower limit also
    // skips rows whose log is minus infinity, since their BER comes back as 0. Within the limits,
    // a BER of about 0.1587 gives Q = 1.
    if (ber < 1e-15 || ber > 0.49) continue;
    EXPECT_NEAR(tlmx_get(side.get(), r, 2), std::sqrt(2.0) * erf_inverse(1 - 2 * ber), 1e-6) << r;
  }
}

TEST(BerTable, SteepestRowAndLogColumn) {
  // The input BER is linear but steepness counts in decades: the drops are 1, 8 and 1, so the
  // answer is row 2, the lower end of the largest. By plain differences row 1 would win.
  Mx table(real_matrix({{0, 1e-3}, {1, 1e-4}, {2, 1e-12}, {3, 1e-13}}));
  EXPECT_EQ(ber_steepest_row(table.get()), 2);
  Mx flat(real_matrix({{0, 1e-3}, {1, 1e-4}, {2, 1e-5}}));
  EXPECT_EQ(ber_steepest_row(flat.get()), 1);  // equal slopes: the first
  Mx logs(real_matrix({{0, 0.01}, {1, 0.0}, {2, -1.0}}));
  ber_log_column(logs.get(), 0);
  EXPECT_DOUBLE_EQ(tlmx_get(logs.get(), 0, 1), -2.0);
  EXPECT_TRUE(std::isinf(tlmx_get(logs.get(), 1, 1)) && tlmx_get(logs.get(), 1, 1) < 0);
  EXPECT_TRUE(std::isinf(tlmx_get(logs.get(), 2, 1)));
}

TEST(BerTable, OpeningByDecadeOverTheSharedLevels) {
  Mx left(real_matrix({{-0.1, -12.5}, {-0.4, -1.0}}));
  Mx right(real_matrix({{0.2, -10.0}, {0.45, -0.5}}));
  Mx opening(ber_opening_by_decade(left.get(), right.get()));
  ASSERT_NE(opening.get(), nullptr);
  ASSERT_EQ(tlmx_rows(opening.get()), 10);
  for (int32_t r = 0; r < 10; ++r) {
    const double f = -10.0 + r;
    EXPECT_DOUBLE_EQ(tlmx_get(opening.get(), r, 0), f);
    // Only whole decades present on both sides count: -12.5 to -1 and -10 to -0.5 share -10 to -1,
    // hence ten rows. At f = -10, xl is about -0.165 and xr is 0.2, an opening of about 0.365.
    const double xl = -0.1 + (-0.3) * (f + 12.5) / 11.5, xr = 0.2 + 0.25 * (f + 10) / 9.5;
    EXPECT_NEAR(tlmx_get(opening.get(), r, 1), xr - xl, 1e-12);
  }
  EXPECT_EQ(ber_opening_by_decade(left.get(), nullptr), nullptr);
  double hi = 0;
  EXPECT_EQ(col_min_max(left.get(), 1, &hi), -12.5);
  EXPECT_EQ(hi, -1.0);
}

TEST(BerTable, TrimExtendsAndCutsAtTheCrossing) {
  // A closed eye: the two sides meet. Trim 0 leaves them; trim with ber_min 0 cuts without
  // extending; trim and ber_min extend as well.
  Rows rows;
  for (int k = 0; k < 64; ++k) rows.push_back({-0.5 + k / 64.0, 1.0});
  Mx profile(real_matrix(rows));
  tlmx *r0 = nullptr, *r1 = nullptr;
  Mx plain(ber_table_extended(profile.get(), &r0, 0, 0, 0, 0, nullptr));
  Mx cut(ber_table_extended(profile.get(), &r1, 0, 1e-3, 0, 0, nullptr));
  Mx plain_right(r0), cut_right(r1);
  ASSERT_NE(plain.get(), nullptr);
  ASSERT_NE(cut.get(), nullptr);
  tlmx *sides[2];
  Mx expected_left(ber_table_sides(profile.get(), &sides[0], 0, 0, 0, nullptr));
  Mx expected_right(sides[0]);
  EXPECT_EQ(korvex_test::real_rows(plain.get()), korvex_test::real_rows(expected_left.get()));
  // Cut at the crossing: both sides now run from their highest BER to one shared point.
  const int32_t last = tlmx_rows(cut.get()) - 1, last_r = tlmx_rows(r1) - 1;
  EXPECT_NEAR(tlmx_get(cut.get(), last, 0), tlmx_get(r1, last_r, 0), 1e-12);
  EXPECT_GT(tlmx_get(cut.get(), 0, 1), tlmx_get(cut.get(), last, 1));
}

}  // namespace
