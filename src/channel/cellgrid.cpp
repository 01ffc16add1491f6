/*
 * Hangs lists of data tables and a matrix of port reference impedances on a network matrix,
 * through its cellgrid slot. Attaching a tree works out the target cells first, then fills a new
 * grid, and swaps it into the slot last; the lookups read whatever grid the slot holds at that
 * moment. A grid shares its lifetime with its tree set, so cell lists taken from it go stale once
 * another grid is attached.
 */
#include "channel/cellgrid.h"

#include <new>
#include <vector>

#include "channel/network_impl.h"
#include "channel/nwk.h"
#include "foundation/num.h"
#include "foundation/rbmap.h"
#include "foundation/tree.h"

namespace {

void cellgrid_item_free(void *rec) {
  auto *item = static_cast<cellgrid_item *>(rec);
  if (!item) return;
  obj_release(item->first);
  // Both pointers may name one object, which must then be released once.
  if (item->second != item->first) obj_release(item->second);
  mem_free(item);
}

// Where one table of the tree goes.
struct Placement {
  void *table;
  int32_t row;
  int32_t col;
};

// The cells of the tree's tables in an n x n grid; false when they do not fit it.
bool place_tables(tlmx *m, tnode *tree, int32_t n, std::vector<Placement> *placements) {
  const int64_t cells = int64_t{n} * n;
  const int64_t values = tree_value_count(tree);
  tnode *aux = tlmx_aux_tree(m);
  // Without an auxiliary tree position alone decides the cell, so the count must be exact: n = 2
  // needs 4 values. With one, fewer values may leave cells empty.
  if (values > cells || (!aux && values != cells)) return false;
  std::vector<void *> tables;
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(tree, &cursor); data; data = tree_next_userdata(&cursor))
    tables.push_back(data);
  if (!aux) {
    // Row by row: with n = 3, table 5 goes to row 1, column 2.
    for (size_t k = 0; k < tables.size(); ++k)
      placements->push_back({tables[k], static_cast<int32_t>(k / size_t(n)),
                             static_cast<int32_t>(k % size_t(n))});
    return true;
  }
  size_t k = 0;
  cursor = nullptr;
  for (tnode *entry = tree_first_value(aux, &cursor); entry && k < tables.size();
       entry = tree_next_value(&cursor)) {
    const char *name = tree_name(entry);
    // An unnamed entry is passed over without using up a table.
    if (!name) continue;
    tnode *value_cursor = nullptr;
    const int32_t row = str_atoi(name);
    const int32_t col = str_atoi(tree_first_string(entry, &value_cursor));
    if (row < 0 || row >= n || col < 0 || col >= n) return false;
    placements->push_back({tables[k++], row, col});
  }
  return true;
}

// The grid's reference matrix, or NULL when it holds none.
tlmx *grid_refs(port_cell_grid *grid) {
  if (!grid || !grid->port_refs || obj_class(grid->port_refs) != kClassMatrix) return nullptr;
  return static_cast<tlmx *>(grid->port_refs);
}

void set_refs(port_cell_grid *grid, tlmx *m) {
  tlmx *refs = nwk_port_refs(m, 1);
  obj_set_owner(refs, grid);
  grid->port_refs = refs;
}

// Leaves the tree to whoever takes it next: the old grid's set forgets it, so that releasing the
// old grid does not release the tree.
void forget_tree(port_cell_grid *grid, tnode *tree) {
  rbnode *entry = nullptr;
  if (grid && tree && rbmap_find_node(grid->trees, tree, &entry)) rbnode_set_data(entry, nullptr, nullptr);
}

}  // namespace

port_cell_grid *cellgrid_attach(tlmx *m, tnode *tree) {
  if (!m) return nullptr;
  const int32_t n = nwk_port_count(m);
  std::vector<Placement> placements;
  try {
    if (tree && !place_tables(m, tree, n, &placements)) return nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  // The matrix keeps its old grid until the new one is complete, so a failure from here on costs
  // the caller nothing.
  port_cell_grid *grid = tlmx_cellgrid_new(m, n);
  if (!grid) return nullptr;
  bool made = true;
  for (const Placement &place : placements) {
    cellgrid_entry entry{place.table, tree, grid, place.row, place.col};
    // Column-major index, widened before the multiplication: n = 3, row 1, column 2 gives 1 + 2 *
    // 3 = 7. Two entries naming one cell both land in its list.
    auto **cell = reinterpret_cast<list **>(&grid->cells[place.row + int64_t{place.col} * n]);
    made = made && list_push_back(cell, &entry, sizeof entry, mem_free);
  }
  int added = 0;
  if (made && tree) {
    // The tree enters the set last, so a failed append can release the grid while the caller still
    // owns the tree.
    grid->trees = rbmap_add(nullptr, tree, 0, nullptr, obj_release, &added);
    made = added == 1;
  }
  if (!made) {
    obj_release(grid);  // the tree is not in its set
    return nullptr;
  }
  if (tree) set_refs(grid, m);
  // Must come before the release: when the same tree is attached again, the old grid's set would
  // otherwise free it under the new grid.
  forget_tree(m->cellgrid, tree);
  obj_release(m->cellgrid);
  m->cellgrid = grid;
  return grid;
}

port_cell_grid *cellgrid_get(tlmx *m) {
  if (!m) return nullptr;
  if (m->cellgrid) return m->cellgrid;
  port_cell_grid *grid = tlmx_cellgrid_new(m, nwk_port_count(m));
  if (!grid) return nullptr;
  set_refs(grid, m);
  m->cellgrid = grid;
  return grid;
}

port_cell_grid *cellgrid_peek(tlmx *m) { return m ? m->cellgrid : nullptr; }

int32_t cellgrid_ports(tlmx *m) {
  if (!m) return 0;
  return m->cellgrid ? m->cellgrid->n : nwk_port_count(m);
}

list *cellgrid_cell(tlmx *m, int32_t row, int32_t col) {
  port_cell_grid *grid = cellgrid_peek(m);
  if (!grid || !grid->cells || row < 0 || col < 0 || row >= grid->n || col >= grid->n)
    return nullptr;
  return static_cast<list *>(grid->cells[row + int64_t{col} * grid->n]);
}

cplx *cellgrid_port_ref(cplx *out, tlmx *m, int32_t port, int *found) {
  if (!out) return nullptr;
  tlmx *refs = grid_refs(cellgrid_peek(m));
  const bool inside = refs && port >= 0 && port < refs->rows && port < refs->cols;
  if (inside) {
    tlmx_get_c(out, refs, port, port);
  } else {
    *out = {0.0, 0.0};
  }
  if (found) *found = inside ? 1 : 0;
  return out;
}

tlmx *cellgrid_ref_matrix(tlmx *m) {
  const int32_t n = cellgrid_ports(m);
  if (n == 0) return nullptr;
  tlmx *refs = grid_refs(cellgrid_peek(m));
  obj_owned<tlmx> from_tag;
  // References of the wrong size count as none; from_tag holds the matrix built from the tag until
  // it has been copied.
  if (!refs || refs->rows != n || refs->cols != n) {
    from_tag.reset(nwk_port_refs(m, 1));
    refs = from_tag.get();
  }
  tlmx *result = refs ? tlmx_copy_as(refs, kTlmxDense, 1) : nullptr;
  obj_set_owner(result, nullptr);
  return result;
}

list *cellgrid_item_append(list *items, void *first, void *second, int32_t value) {
  if (items && list_free_fn(items) != cellgrid_item_free) return nullptr;
  auto *item = static_cast<cellgrid_item *>(mem_calloc(1, sizeof(cellgrid_item)));
  if (!item) return nullptr;
  *item = {first, second, value, -1, -1};
  list *result = items;
  if (!list_push_back(&result, item, 0, cellgrid_item_free)) {
    // Plain mem_free, not cellgrid_item_free: on failure the two objects still belong to the
    // caller.
    mem_free(item);
    return nullptr;
  }
  return result;
}
