/*
 * Checks how a network matrix carries a grid of table cells: cellgrid_attach fills it from a
 * tree's user data, cellgrid_peek and cellgrid_get reach it, and the cell and reference calls read
 * it. Tables land row by row, or where the matrix's aux_tree names a cell. The matrix is released
 * at scope end; the tests leave an attached tree alone but release a refused one themselves.
 */
#include "channel/cellgrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/owned.h"
#include "foundation/list.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"

namespace {

using Table = korvex_test::Released<tlmx>;

// A real pair network table of n ports (one row) with the given option line.
tlmx *network(int32_t n, const char *header = "## GHz S RI R 25 75") {
  // One data row: the frequency 1, then a (re, im) pair of zeros for each of the n * n parameters,
  // so n = 4 gives 33 numbers.
  std::string text = std::string(header) + "\n1";
  for (int32_t k = 0; k < 2 * n * n; ++k) text += " 0";
  return tlmx_read_text(text.c_str(), 0);
}

// A tree holding count data tables (one-element matrices holding their index).
tnode *tables_tree(int32_t count, std::vector<tlmx *> *tables) {
  tnode *tree = tree_new_list("cells");
  for (int32_t k = 0; k < count; ++k) {
    tlmx *m = tlmx_new_fill(1, 1, k);
    tables->push_back(m);
    // The release duty goes to the tree with the pointer; the vector only borrows the tables, and
    // its pointers are good no longer than the tree.
    tree_add_userdata(tree, m, obj_take_release(m));
  }
  return tree;
}

// Null unless the cell holds exactly one entry, so a table stored twice fails a test just as a
// missing one does.
cellgrid_entry *only_entry(tlmx *m, int32_t row, int32_t col) {
  list *cell = cellgrid_cell(m, row, col);
  if (list_count(cell) != 1) return nullptr;
  list_item *cursor = nullptr;
  return static_cast<cellgrid_entry *>(list_first(cell, &cursor));
}

TEST(CellgridAttach, TablesGoRowByRow) {
  Table m(network(4));
  std::vector<tlmx *> tables;
  tnode *tree = tables_tree(16, &tables);
  port_cell_grid *grid = cellgrid_attach(m.get(), tree);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(cellgrid_peek(m.get()), grid);
  EXPECT_EQ(cellgrid_ports(m.get()), 4);
  cellgrid_entry *fifth = only_entry(m.get(), 1, 0);
  ASSERT_NE(fifth, nullptr);
  // The index is row * ports + col: 1 * 4 + 0 = 4 here, and 3 * 4 + 3 = 15 for the last cell.
  EXPECT_EQ(fifth->table, tables[4]);
  EXPECT_EQ(fifth->tree, tree);
  EXPECT_EQ(fifth->grid, grid);
  EXPECT_EQ(fifth->row, 1);
  EXPECT_EQ(fifth->col, 0);
  ASSERT_NE(only_entry(m.get(), 3, 3), nullptr);
  EXPECT_EQ(only_entry(m.get(), 3, 3)->table, tables[15]);
  EXPECT_EQ(cellgrid_cell(m.get(), 4, 0), nullptr);
  EXPECT_EQ(cellgrid_cell(m.get(), 0, 4), nullptr);
  EXPECT_EQ(cellgrid_cell(m.get(), -1, 0), nullptr);
  cplx ref;
  int found = 0;
  cellgrid_port_ref(&ref, m.get(), 2, &found);
  EXPECT_EQ(found, 1);
  // The option line gives two references for four ports; ports 2 and 3 are both expected to read
  // the last one, 75.
  EXPECT_EQ(ref.re, 75.0);
  cellgrid_port_ref(&ref, m.get(), 4, &found);
  EXPECT_EQ(found, 0);
  Table refs(cellgrid_ref_matrix(m.get()));
  ASSERT_NE(refs.get(), nullptr);
  EXPECT_TRUE(tlmx_is_complex(refs.get()));
  EXPECT_EQ(tlmx_get(refs.get(), 0, 0), 25.0);
  EXPECT_EQ(tlmx_get(refs.get(), 3, 3), 75.0);
}

TEST(CellgridAttach, AuxiliaryEntriesNameTheCells) {
  Table m(network(2));
  // Entry k is the (row col) of table k: tables 0 and 1 share cell (1, 0) in that order, and table
  // 2 goes to (0, 1). With places named, three tables are enough for four cells.
  m.get()->aux_tree = tree_parse("(cells (1 0) (1 0) (0 1))");
  std::vector<tlmx *> tables;
  ASSERT_NE(cellgrid_attach(m.get(), tables_tree(3, &tables)), nullptr);
  list *twice = cellgrid_cell(m.get(), 1, 0);
  EXPECT_EQ(list_count(twice), 2);
  list_item *cursor = nullptr;
  auto *first = static_cast<cellgrid_entry *>(list_first(twice, &cursor));
  auto *second = static_cast<cellgrid_entry *>(list_next(&cursor));
  EXPECT_EQ(first->table, tables[0]);
  EXPECT_EQ(second->table, tables[1]);
  EXPECT_EQ(only_entry(m.get(), 0, 1)->table, tables[2]);
  EXPECT_EQ(cellgrid_cell(m.get(), 0, 0), nullptr);
}

TEST(CellgridAttach, TreesThatDoNotFitAreRefused) {
  Table m(network(2));
  std::vector<tlmx *> tables;
  struct Case {
    const char *name;
    const char *aux;
    int32_t count;
  };
  const Case cases[] = {
      {"more values than cells", nullptr, 5},
      {"fewer values than cells without auxiliary list", nullptr, 3},
      {"auxiliary entry outside the grid", "(cells (2 0))", 1},
      {"more values than cells with auxiliary list", "(cells (0 0))", 5},
  };
  // Creates the grid up front, so that each refusal can be seen to leave this very grid in place.
  port_cell_grid *before = cellgrid_get(m.get());
  for (const Case &c : cases) {
    obj_release(m.get()->aux_tree);
    m.get()->aux_tree = c.aux ? tree_parse(c.aux) : nullptr;
    tnode *tree = tables_tree(c.count, &tables);
    EXPECT_EQ(cellgrid_attach(m.get(), tree), nullptr) << c.name;
    EXPECT_EQ(cellgrid_peek(m.get()), before) << c.name;
    // A refused attach does not take the tree over, so it is freed here; the pointers gathered
    // from it must not be read afterwards.
    obj_release(tree);
  }
}

TEST(CellgridAttach, ReattachingTheSameTreeKeepsIt) {
  Table m(network(1));
  std::vector<tlmx *> tables;
  tnode *tree = tables_tree(1, &tables);
  ASSERT_NE(cellgrid_attach(m.get(), tree), nullptr);
  // The matrix already holds this tree: letting go of the old one before keeping the new would
  // free the table read below.
  ASSERT_NE(cellgrid_attach(m.get(), tree), nullptr);
  EXPECT_EQ(only_entry(m.get(), 0, 0)->table, tables[0]);
  EXPECT_EQ(tlmx_get(tables[0], 0, 0), 0.0);  // still alive (the address checker watches)
  // A null tree still yields a grid, but its cell is empty and its port has no reference. Below,
  // found starts at 1 so that the 0 must come from the call.
  ASSERT_NE(cellgrid_attach(m.get(), nullptr), nullptr);
  EXPECT_EQ(cellgrid_cell(m.get(), 0, 0), nullptr);
  cplx ref;
  int found = 1;
  cellgrid_port_ref(&ref, m.get(), 0, &found);
  EXPECT_EQ(found, 0);
}

TEST(CellgridGet, CreatesTheGridWithReferences) {
  // Without an R in the option line the Touchstone default of 50 ohms applies.
  Table m(network(3, "## GHz S RI"));
  EXPECT_EQ(cellgrid_peek(m.get()), nullptr);
  port_cell_grid *grid = cellgrid_get(m.get());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(cellgrid_get(m.get()), grid);
  EXPECT_EQ(grid->n, 3);
  cplx ref;
  int found = 0;
  cellgrid_port_ref(&ref, m.get(), 1, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ref.re, 50.0);
  EXPECT_EQ(cellgrid_ports(nullptr), 0);
  EXPECT_EQ(cellgrid_get(nullptr), nullptr);
  EXPECT_EQ(cellgrid_attach(nullptr, nullptr), nullptr);
  Table odd(tlmx_new(1, 4, 0, nullptr));
  EXPECT_EQ(cellgrid_ref_matrix(odd.get()), nullptr);
}

TEST(CellgridItem, ItemsOwnTheirObjects) {
  // A null list asks for a new one, which the caller owns; the next append returns that same list.
  list *items = cellgrid_item_append(nullptr, tlmx_new(1, 1, 0, nullptr), nullptr, 7);
  ASSERT_NE(items, nullptr);
  // One matrix fills both object places, so releasing the items at the end also covers a pointer
  // held twice.
  tlmx *shared = tlmx_new(1, 1, 0, nullptr);
  EXPECT_EQ(cellgrid_item_append(items, shared, shared, 8), items);
  EXPECT_EQ(list_count(items), 2);
  list_item *cursor = nullptr;
  auto *item = static_cast<cellgrid_item *>(list_first(items, &cursor));
  EXPECT_EQ(item->value, 7);
  EXPECT_EQ(item->row, -1);
  EXPECT_EQ(item->col, -1);
  // A list that cellgrid_item_append did not start itself is refused and stays the caller's to
  // release.
  list *foreign = list_new();
  EXPECT_EQ(cellgrid_item_append(foreign, nullptr, nullptr, 1), nullptr);
  obj_release(foreign);
  obj_release(items);
}

}  // namespace
