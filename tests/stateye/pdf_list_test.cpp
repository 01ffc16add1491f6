#include "stateye/pdf_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/owned.h"
#include "foundation/list.h"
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
  // A spike at +1 and one at -1 on a grid centred on 0 merge into a spike at 0.
  List spikes(list_of({{{-1, 0}, {0, 0}, {1, 1}}, {{-2, 0}, {-1, 1}, {0, 0}, {1, 0}, {2, 0}}}));
  Mx merged(pdf_list_merge(spikes.get()));
  expect_near_rows(real_rows(merged.get()), {{-2, 0}, {-1, 0}, {0, 1}, {1, 0}, {2, 0}}, 1e-12);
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
      {"finest step wins", {{{0, 0.5}, {1, 0.5}}, {{0, 0.5}, {0.5, 0.5}}}, 3, 0, 0.5},
      {"repeated positions are no step", {{{0, 0.5}, {1, 0.5}, {1, 0}}}, 2, 0, 1},
      {"no positive step at all", {{{1, 0.5}, {1, 0.5}}}, 0, 0, 0},
      {"the first table's first position does not widen the grid",
       {{{3, 0.5}, {1, 0.5}}, {{0, 0.5}, {1, 0.5}}},
       2,
       0,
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

}  // namespace
