#include "stateye/pdf_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/owned.h"
#include "foundation/list.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "pdf_moments.h"
#include "stateye/param_format.h"

namespace {

using korvex_test::moments_of;
using korvex_test::pdf_moments;

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;

using Tree = Released<tnode>;
using List = Released<list>;

void release_table(void *table) { obj_release(table); }

// A list owning the tables.
list *list_of(const std::vector<Rows> &tables) {
  list *l = nullptr;
  for (const Rows &rows : tables) list_push_back(&l, real_matrix(rows), 0, release_table);
  return l;
}

TEST(PdfList, FromNodeKeepsTheTablesItsChildrenGive) {
  Tree node(tree_parse("(w (rj 0.05) (foo 1) (wide (Format Gaussian 0 0.1)) bare)"));
  List tables(pdf_list_from_node(node.get(), 0));
  ASSERT_NE(tables.get(), nullptr);
  EXPECT_EQ(list_count(tables.get()), 2);
  List merged(pdf_list_from_node(node.get(), 1));
  ASSERT_NE(merged.get(), nullptr);
  ASSERT_EQ(list_count(merged.get()), 1);
  list_item *cursor = nullptr;
  tlmx *table = static_cast<tlmx *>(list_first(merged.get(), &cursor));
  EXPECT_EQ(tlmx_cols(table), 2);
  Tree empty(tree_parse("(w (foo 1))"));
  EXPECT_EQ(pdf_list_from_node(empty.get(), 0), nullptr);
  EXPECT_EQ(pdf_list_from_node(empty.get(), 1), nullptr);
  EXPECT_EQ(pdf_list_from_node(nullptr, 0), nullptr);
}

TEST(PdfList, MergeConvolvesOnTheFinestGrid) {
  // A spike at +1 and one at -1 merge into a spike at 0, over the sum of the ranges [-1, 1] and
  // [-2, 2].
  List spikes(list_of({{{-1, 0}, {0, 0}, {1, 1}}, {{-2, 0}, {-1, 1}, {0, 0}, {1, 0}, {2, 0}}}));
  Mx merged(pdf_list_merge(spikes.get()));
  expect_near_rows(real_rows(merged.get()),
                   {{-3, 0}, {-2, 0}, {-1, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}}, 1e-12);
  // One table: its own grid at its own step.
  List single(list_of({{{0, 0.25}, {0.5, 0.5}, {1, 0.25}}}));
  Mx same(pdf_list_merge(single.get()));
  expect_near_rows(real_rows(same.get()), {{0, 0.25}, {0.5, 0.5}, {1, 0.25}}, 1e-12);
}

TEST(PdfList, MergeGridFromThePositiveStepsAndTheEnds) {
  struct Case {
    const char *what;
    std::vector<Rows> tables;
    int32_t points;  // 0: none
    double lo, step;
  };
  const Case cases[] = {
      {"finest step wins", {{{0, 0.5}, {1, 0.5}}, {{0, 0.5}, {0.5, 0.5}}}, 4, 0, 0.5},
      {"repeated positions are no step", {{{0, 0.5}, {1, 0.5}, {1, 0}}}, 2, 0, 1},
      {"no positive step at all", {{{1, 0.5}, {1, 0.5}}}, 0, 0, 0},
      {"a descending table counts with both its ends",
       {{{3, 0.5}, {1, 0.5}}, {{0, 0.5}, {1, 0.5}}},
       4,
       1,
       1},
      {"tables of one row or column take no part", {{{0, 1}}, {{0}, {1}}}, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    List tables(list_of(c.tables));
    Mx merged(pdf_list_merge(tables.get()));
    if (c.points == 0) {
      EXPECT_EQ(merged.get(), nullptr);
      continue;
    }
    ASSERT_NE(merged.get(), nullptr);
    ASSERT_EQ(tlmx_rows(merged.get()), c.points);
    EXPECT_EQ(tlmx_get(merged.get(), 0, 0), c.lo);
    EXPECT_EQ(tlmx_get(merged.get(), 1, 0) - tlmx_get(merged.get(), 0, 0), c.step);
  }
  EXPECT_EQ(pdf_list_merge(nullptr), nullptr);
}

// Mass of the table at positions >= x.
double mass_from(tlmx *table, double x) {
  double mass = 0;
  for (int32_t r = 0; r < tlmx_rows(table); ++r)
    if (tlmx_get(table, r, 0) >= x) mass += tlmx_get(table, r, 1);
  return mass;
}

// Dual-Dirac spikes of 0.5 at -d and +d on a grid of step dx between them.
Rows dual_dirac(double d, double dx) {
  Rows rows;
  const auto n = int32_t(std::llround(2 * d / dx));
  for (int32_t i = 0; i <= n; ++i) rows.push_back({-d + i * dx, i == 0 || i == n ? 0.5 : 0.0});
  return rows;
}

TEST(PdfList, MergeKeepsTheMassAndTheTailsOfTheSum) {
  // A Gaussian of 0.02 on 321 rows of 0.001 (-0.159 .. 0.161) with spikes at +-0.05: the sum
  // reaches 0.211, where the Gaussian's tail around the +0.05 spike is still there.
  const double sigma = 0.02, dx = 0.001, d = 0.05;
  Mx gauss(gauss_pdf_grid(sigma, 0, 8, 0, dx));
  ASSERT_NE(gauss.get(), nullptr);
  ASSERT_EQ(tlmx_rows(gauss.get()), 321);
  list *l = nullptr;
  list_push_back(&l, tlmx_copy(gauss.get()), 0, release_table);
  list_push_back(&l, real_matrix(dual_dirac(d, dx)), 0, release_table);
  List tables(l);
  Mx merged(pdf_list_merge(tables.get()));
  ASSERT_NE(merged.get(), nullptr);
  const int32_t rows = tlmx_rows(merged.get());
  EXPECT_NEAR(tlmx_get(merged.get(), 0, 0), -0.159 - d, 1e-12);
  EXPECT_NEAR(tlmx_get(merged.get(), rows - 1, 0), 0.161 + d, 1e-12);
  const pdf_moments m = moments_of(merged.get());
  EXPECT_NEAR(m.mass, 1.0, 1e-12);
  // Means and variances of independent terms add.
  const pdf_moments g = moments_of(gauss.get());
  EXPECT_NEAR(m.mean, g.mean, 1e-9);
  EXPECT_NEAR(m.sigma(), std::sqrt(g.sigma() * g.sigma() + d * d), 1e-9);
  // Beyond the Gaussian's own range the tail is half a Gaussian tail around +d; each grid point
  // holds the mass of the step around it, so the sum is taken from a point halfway between two.
  for (double x : {0.1505, 0.1705, 0.1805}) {
    const double expected = 0.25 * std::erfc((x - d) / sigma / std::sqrt(2.0));
    EXPECT_NEAR(mass_from(merged.get(), x) / expected, 1.0, 0.01) << x;
  }
}

TEST(PdfList, MergeOfOddAndEvenGridsKeepsTheMean) {
  // Each case: a Gaussian and spikes symmetric about 0 on one lattice of grid points, their row
  // counts odd or even; the merged mean is the sum of the means and the spreads add in
  // quadrature.
  struct Case {
    const char *what;
    double sigma, mean, d, dx;
  };
  const Case cases[] = {
      {"odd Gaussian, odd spikes", 0.01, 0, 0.05, 0.001},
      {"odd Gaussian, even spikes on the half steps", 0.01, 0.0005, 0.0505, 0.001},
      {"coarse grid", 0.05, 0, 0.25, 0.01},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx gauss(gauss_pdf_grid(c.sigma, c.mean, 8, 0, c.dx));
    ASSERT_NE(gauss.get(), nullptr);
    list *l = nullptr;
    list_push_back(&l, real_matrix(dual_dirac(c.d, c.dx)), 0, release_table);
    list_push_back(&l, tlmx_copy(gauss.get()), 0, release_table);
    List tables(l);
    Mx merged(pdf_list_merge(tables.get()));
    ASSERT_NE(merged.get(), nullptr);
    const pdf_moments m = moments_of(merged.get()), g = moments_of(gauss.get());
    Mx spikes(real_matrix(dual_dirac(c.d, c.dx)));
    const pdf_moments s = moments_of(spikes.get());
    EXPECT_NEAR(m.mass, 1.0, 1e-12);
    EXPECT_NEAR(m.mean, g.mean + s.mean, 1e-9 * c.dx / 0.001);
    EXPECT_NEAR(m.sigma(), std::hypot(g.sigma(), s.sigma()), 1e-9);
  }
}

}  // namespace
