// Per-element data hung on a network table: the port-cell grid (`port_cell_grid` of the matrix
// family) holds an N x N grid of insertion-ordered lists, one per matrix element (row, column),
// each listing data tables taken from parameter trees, and the port reference impedances. The
// grid lives in the matrix's cell-grid slot and is released with the matrix (or when its data
// is reset); the trees given to it are owned by the grid and released with it.
//
// Every operation accepts NULL and then returns NULL or 0.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "numerics/cplx.h"
#include "numerics/tlmx.h"

struct tnode;

// One entry of a cell's list (a copy owned by the list; nothing it points to is owned by it).
struct cellgrid_entry {
  void *table;           // the data table, owned by its tree
  tnode *tree;           // the tree the table came from, owned by the grid
  port_cell_grid *grid;  // the grid holding the cell
  int32_t row;           // matrix row of the cell, 0 .. N - 1
  int32_t col;           // matrix column of the cell, 0 .. N - 1
};

// An item of a list made by `cellgrid_item_append`.
struct cellgrid_item {
  void *first;    // owned record with obj_header, or NULL; released with the item
  void *second;   // owned record with obj_header, or NULL; released with the item
  int32_t value;  // the caller's number
  int32_t row;    // free for the caller, -1 at creation
  int32_t col;    // free for the caller, -1 at creation
};

// Replaces the matrix's grid by a new one for its N = `nwk_port_count` ports. With a tree, the
// grid owns it and its data values (user-data tables) fill the cells: paired in order with the
// entries of the matrix's auxiliary tree when it has one (each a list named by the row whose first
// value is the column), else row by row ((0, 0), (0, 1), ...); the port references are then set
// from the matrix's tag (defaults allowed). Returns the new grid; NULL for a NULL matrix, and
// (nothing changed, the tree not taken) when the tree has more values than cells, when without an
// auxiliary tree its values are not exactly N^2, or an auxiliary entry names a cell outside the
// grid.
port_cell_grid *cellgrid_attach(tlmx *m, tnode *tree);
// The matrix's grid, created with its cells and port references when it has none; NULL when it
// cannot be made.
port_cell_grid *cellgrid_get(tlmx *m);
// The matrix's grid, or NULL.
port_cell_grid *cellgrid_peek(tlmx *m);
// N of the matrix's grid, or of the matrix when it has none; 0 for NULL.
int32_t cellgrid_ports(tlmx *m);
// The list of cell (row, col) (items `cellgrid_entry`), or NULL when the cell is outside the
// grid, empty or there is no grid.
list *cellgrid_cell(tlmx *m, int32_t row, int32_t col);
// Writes the reference impedance of the port (0-based) into *out and 1 into *found; without
// references or for a port outside the grid 0 + 0i and 0. Returns out (NULL for a NULL out);
// found may be NULL.
cplx *cellgrid_port_ref(cplx *out, tlmx *m, int32_t port, int *found);
// New N x N complex diagonal matrix of the port references (the grid's, else the matrix's tag
// with defaults); NULL when N is 0.
tlmx *cellgrid_ref_matrix(tlmx *m);
// The list (created when NULL) with a new `cellgrid_item` holding the two objects, which it then
// owns, and the value appended. NULL, with nothing taken, when the item cannot be made or the
// list was not made by this function.
list *cellgrid_item_append(list *items, void *first, void *second, int32_t value);
