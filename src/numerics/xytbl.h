// The x-y table: an ordered table of (x, y) pairs of complex values with unique x, kept on an
// ordered map. It answers y at any x by linear interpolation between neighbouring entries, holding
// the end values or extrapolating beyond the ends, caches its largest and smallest y, and can be
// trimmed from either end. A few tree helpers turn a matrix into a tree of tables (one per value
// column) and sample such a set of tables back onto one uniform grid.
//
// Order: x values are compared exactly, real part first, then imaginary part; tables iterate from
// the smallest x to the largest. "Below" and "above" always mean this order.
//
// Every operation accepts NULL tables, entries, nodes and out pointers: lookups and counts then
// give 0, iterations NULL, and removals and trims do nothing.
//
// The table lives among the numerical core because it interpolates with the complex helpers and
// reads and writes matrices.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "numerics/cplx.h"

struct rbmap;
struct rbnode;
struct tlmx;
struct tnode;

// One pair, stored by the map as its own copy.
struct xytbl_entry {
  cplx x;        // key
  cplx y;        // value
  rbnode *node;  // the map entry that holds this pair (its iterator)
};

struct xytbl {
  obj_header hdr;       // destructor xytbl_free
  rbmap *entries;       // owned; pairs ordered by `xytbl_cmp_entry`, the map's owner is the table;
                        // NULL until the first insertion
  xytbl_entry *max_y;   // cached pair with the largest y, NULL when not computed
  xytbl_entry *min_y;   // cached pair with the smallest y, NULL when not computed
};

// --- lifecycle ---

// Empty table owned by owner (may be NULL); NULL when out of memory.
xytbl *xytbl_new(void *owner);
// Type destructor: releases the map (and so every pair) and frees the record. Release tables with
// obj_release.
void xytbl_free(void *table);

// --- insertion ---

// Inserts (x, y); an x that is present keeps its pair and y. A NULL table is made first (owner
// none). Updates the extreme caches. Returns the table; NULL only when a new table cannot be made.
xytbl *xytbl_insert(xytbl *table, cplx x, cplx y);
// `xytbl_insert` with zero imaginary parts.
xytbl *xytbl_insert_real(xytbl *table, double x, double y);

// --- iteration: first / last store the map entry in *cursor; next / prev advance it; NULL at the
// end ---

xytbl_entry *xytbl_first(xytbl *table, rbnode **cursor);
xytbl_entry *xytbl_last(xytbl *table, rbnode **cursor);
xytbl_entry *xytbl_next(rbnode **cursor);
xytbl_entry *xytbl_prev(rbnode **cursor);
// The pair at the cursor; NULL for a NULL cursor pointer or cursor.
xytbl_entry *xytbl_iter_data(rbnode *const *cursor);

// --- access ---

// Number of pairs.
int64_t xytbl_count(const xytbl *table);
// x / y of a pair; 0 for NULL.
cplx xytbl_entry_x(const xytbl_entry *entry);
cplx xytbl_entry_y(const xytbl_entry *entry);
double xytbl_entry_x_re(const xytbl_entry *entry);
double xytbl_entry_y_re(const xytbl_entry *entry);
// The map entry holding the pair, or NULL.
rbnode *xytbl_entry_node(const xytbl_entry *entry);

// --- extremes: largest and smallest y in the table's order applied to y; among equal y the pair
// with the lowest x ---

// Recomputes both caches when either is missing.
void xytbl_update_extremes(xytbl *table);
// y and x of the pair with the largest / smallest y; 0 for an empty table.
cplx xytbl_max_y(xytbl *table);
cplx xytbl_max_y_at(xytbl *table);
cplx xytbl_min_y(xytbl *table);
cplx xytbl_min_y_at(xytbl *table);
double xytbl_max_y_re(xytbl *table);
double xytbl_max_y_at_re(xytbl *table);
double xytbl_min_y_re(xytbl *table);
double xytbl_min_y_at_re(xytbl *table);

// --- lookup ---

// y at x: linear between the neighbouring pairs; below the first (above the last) pair the end
// value, or with extrapolate set and at least two pairs the line through the two end pairs. 0 for
// an empty table.
cplx xytbl_lookup(xytbl *table, cplx x, int extrapolate);
// Real part of `xytbl_lookup` at (x, 0).
double xytbl_lookup_real(xytbl *table, double x, int extrapolate);
// y1 + (y1 - y2) / (x1 - x2) * (x - x1).
cplx xytbl_line(cplx x, cplx x1, cplx y1, cplx x2, cplx y2);
// `xytbl_line` through the two pairs, anchored at the first; 0 when either is NULL.
cplx xytbl_interp(cplx x, const xytbl_entry *first, const xytbl_entry *second);
// Comparator steering a descent to the pair whose interval holds *x (x points to a `cplx`, entry
// to an `xytbl_entry`): the order of x and the pair's x when x is at or below it; above it, 0 when
// the pair is the last or x is not above its successor, else -1.
int xytbl_cmp_interval(const void *x, const void *entry);
// Map entry of the pair with the largest x not above x (the last pair for x beyond the table);
// NULL below the first pair or for an empty table.
rbnode *xytbl_find(xytbl *table, cplx x);
rbnode *xytbl_find_real(xytbl *table, double x);

// --- order ---

// -1 when a's real part is the larger, 1 when b's is, then the same on the imaginary parts, else
// 0. a and b point to `cplx` values.
int xytbl_cmp_x(const void *a, const void *b);
// `xytbl_cmp_x` on the x of two pairs.
int xytbl_cmp_entry(const void *a, const void *b);

// --- removal and editing ---

// Removes the pair (clearing a cache that holds it). Returns the table's map, or NULL when nothing
// was removed: a NULL table or entry, a pair without map entry or one of another table.
rbmap *xytbl_remove(xytbl *table, xytbl_entry *entry);
// Removes the pairs whose x lies below x (from the first upwards) / above x (from the last down).
void xytbl_trim_below(xytbl *table, cplx x);
void xytbl_trim_above(xytbl *table, cplx x);
// The two trims at (x, 0).
void xytbl_trim_first(xytbl *table, double x);
void xytbl_trim_last(xytbl *table, double x);
// Overwrites the pair's x and clears both extreme caches of its table. The pair keeps its place in
// the order: the caller keeps the order valid.
void xytbl_set_x_c(xytbl_entry *entry, cplx x);
void xytbl_set_x(xytbl_entry *entry, double x);
// Smallest step between neighbouring x (by magnitude; a step is the later x minus the earlier),
// the largest into *largest (optional). Both 0 for fewer than two pairs.
cplx xytbl_steps(xytbl *table, cplx *largest);

// --- sets of tables in a tree ---

// Tree of tables from a matrix: a list named by the label of column 0 (or "xyctbl" without
// labels); for each value column i a child list named by its label (or "y_<i>") holding a table
// of x = column 0 and y = column i over all rows (a repeated x keeps the first row's y), released
// with the tree. Labels and metadata of the matrix travel as copies in a list "tblxtensions"
// stored as property 1 of the result. NULL for NULL or when out of memory.
tnode *xytbl_from_matrix(tlmx *m);
// Walk a node's child lists and return each one's first user-data value (its table); the walk
// ends (NULL) at the first child without one. Backwards, the walk ends before the list's name.
xytbl *ptree_first_table(tnode *node, tnode **cursor);
xytbl *ptree_next_table(tnode **cursor);
xytbl *ptree_last_table(tnode *node, tnode **cursor);
xytbl *ptree_prev_table(tnode **cursor);
// Largest pair count over the node's tables, the smallest into *smallest (optional); 0 for none.
int64_t xytbl_set_counts(tnode *node, int64_t *smallest);
// Lowest and highest x over the node's tables, compared by magnitude: every non-empty table's
// first x takes part in the lowest and its last x in the highest. Returns highest minus lowest;
// *step (optional) receives `xytbl_set_steps`. Everything 0 when the node holds no pair.
cplx xytbl_set_range(tnode *node, cplx *lowest, cplx *highest, cplx *step);
// Smallest of the tables' smallest steps and, into *largest (optional), largest of their largest
// steps, both by magnitude, over the tables of at least two pairs; 0 when there is none.
cplx xytbl_set_steps(tnode *node, cplx *largest);
// The node's tables sampled on one uniform grid: a new complex matrix of count rows (0: the largest
// table's count) and one column per value of the node plus one. Column 0 holds x_i = lowest +
// i (highest - lowest) / count (the highest x itself is not sampled), column k `xytbl_lookup` of the
// k-th table at x_i with extrapolate. NULL for a node without pairs, a negative count, a grid
// above kTlmxGridMaxElems or when out of memory.
tlmx *xytbl_set_to_matrix(tnode *node, int64_t count, int extrapolate);
