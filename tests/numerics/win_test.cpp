/*
 * Tests the rectangular, Hanning, Bartlett and Hamming windows against explicit values. A window
 * of order N has N + 1 points; win_make lays them out over a longer column with the centre at row
 * 0 and the left half wrapped round to the end, and win_apply weights the rows of a matrix with
 * that column.
 */
#include "numerics/win.h"

#include <gtest/gtest.h>

#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::column_rows;
using korvex_test::Rows;

TEST(Win, WindowValues) {
  struct Case {
    tlmx *(*make)(int32_t);
    int32_t n;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {win_rect, 3, {1, 1, 1, 1}},
      {win_hanning, 4, {0, 0.5, 1, 0.5, 0}},
      {win_bartlett, 4, {0, 0.5, 1, 0.5, 0}},
      {win_bartlett, 5, {0, 0.4, 0.8, 0.8, 0.4, 0}},
      {win_hamming, 2, {0.08, 1, 0.08}},
      {win_hamming, 0, {1}},  // one point: the centre value
      {win_hanning, 0, {1}},
  };
  for (const Case &c : cases) {
    Mx w(c.make(c.n));
    ASSERT_NE(w.get(), nullptr) << c.n;
    EXPECT_EQ(tlmx_is_complex(w.get()), 0);
    expect_near_rows(real_rows(w.get()), column_rows(c.expected), 1e-15);
  }
  EXPECT_EQ(win_rect(-1), nullptr);
  // The window would need one point more than the largest length allowed.
  EXPECT_EQ(win_hanning(int32_t(kFftPlanMaxLength)), nullptr);
}

TEST(Win, PlacedInFftOrder) {
  struct Case {
    int32_t n;
    int64_t length;
    const char *name;
    std::vector<double> expected;
  };
  // Bartlett with N = 5 has the points 0, 0.4, 0.8, 0.8, 0.4, 0. Placement starts at index 5 / 2 =
  // 2, so rows 0 to 3 take 0.8, 0.8, 0.4, 0 and the last two rows take the skipped 0, 0.4.
  const Case cases[] = {
      {4, 8, "hanning", {1, 0.5, 0, 0, 0, 0, 0, 0.5}},
      {4, 8, "HANNING", {1, 0.5, 0, 0, 0, 0, 0, 0.5}},
      {4, 8, "HanNing", {1, 0.5, 0, 0, 0, 0, 0, 0.5}},
      {4, 5, "hanning", {1, 0.5, 0, 0, 0.5}},  // M = N + 1: no zero rows
      {5, 6, "bartlett", {0.8, 0.8, 0.4, 0, 0, 0.4}},
      {5, 8, "Bartlett", {0.8, 0.8, 0.4, 0, 0, 0, 0, 0.4}},
      {2, 4, "hamming", {1, 0.08, 0, 0.08}},
      {2, 4, "blackman", {1, 1, 0, 1}},  // unknown names are rectangular
      {2, 4, nullptr, {1, 1, 0, 1}},
      {0, 3, "hanning", {1, 0, 0}},
  };
  for (const Case &c : cases) {
    Mx w(win_make(c.n, c.length, c.name));
    // The name is replaced before streaming, since a null char pointer must not be sent to a
    // stream.
    ASSERT_NE(w.get(), nullptr) << c.n << " " << (c.name ? c.name : "NULL");
    expect_near_rows(real_rows(w.get()), column_rows(c.expected), 1e-15);
  }
  // N + 1 = 5 points do not fit into 4 rows.
  EXPECT_EQ(win_make(4, 4, "hanning"), nullptr);
  EXPECT_EQ(win_make(-1, 4, "hanning"), nullptr);
  EXPECT_EQ(win_make(2, kFftPlanMaxLength + 1, "hanning"), nullptr);
}

TEST(Win, AppliedToEveryColumn) {
  Mx m(real_matrix({{2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}}));
  Mx w(win_apply(m.get(), 4, "hanning"));
  ASSERT_NE(w.get(), nullptr);
  expect_near_rows(real_rows(w.get()),
                   {{2, 1}, {1, 0.5}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0.5}}, 1e-15);

  // N = rows - 1 uses the whole length; both parts of a complex element are weighted.
  Mx c(complex_matrix({{{2, 4}}, {{2, 4}}, {{2, 4}}}));
  // The weights are 1, 0.08, 0.08, so 4 becomes 0.32 and 2 becomes 0.16.
  Mx cw(win_apply(c.get(), 2, "hamming"));
  const CRows weighted = complex_rows(cw.get());
  EXPECT_NEAR(weighted[0][0].real(), 2, 1e-15);
  EXPECT_NEAR(weighted[1][0].imag(), 0.32, 1e-15);
  EXPECT_NEAR(weighted[2][0].real(), 0.16, 1e-15);

  EXPECT_EQ(win_apply(c.get(), 3, "hamming"), nullptr);  // N = rows
  EXPECT_EQ(win_apply(c.get(), -1, "hamming"), nullptr);
  EXPECT_EQ(win_apply(nullptr, 1, "hamming"), nullptr);
}

}  // namespace
