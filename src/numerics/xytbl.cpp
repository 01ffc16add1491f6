/*
 * Keeps pairs of complex x and y in a map sorted by x and answers interpolated lookups, extremes
 * of y and step sizes; sets of such tables live in a tree, one per child list, and convert from
 * and to matrices. Pairs enter through `xytbl_insert`, which links the stored pair to its map node
 * and the map to its table; searches, removal and edits follow these links. The pairs with the
 * largest and smallest y are cached, and the cache counts only while both are set. The set
 * functions walk the tree with the `ptree_` cursors and combine the results of the single-table
 * functions.
 */
#include "numerics/xytbl.h"

#include <string>

#include "foundation/rbmap.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"

// The map keeps its own copy of each pair; its key size is the record's size.
static_assert(sizeof(xytbl_entry) == 40, "a pair is two complex values and its map entry");

namespace {

constexpr char kDefaultSetName[] = "xyctbl";
constexpr char kExtensionsName[] = "tblxtensions";
constexpr int32_t kExtensionsProperty = 1;

constexpr cplx kZero{0.0, 0.0};

// a > b and a < b in the table's order.
bool above(const cplx &a, const cplx &b) { return xytbl_cmp_x(&a, &b) < 0; }
bool below(const cplx &a, const cplx &b) { return xytbl_cmp_x(&a, &b) > 0; }

// The sign is the reverse of strcmp's: 2 against 1 gives -1. `above`, `below` and the comparisons
// given to the map and to the node search all build on this sign, so it can't be changed in one
// place alone. A NaN on either side compares as equal.
int compare_parts(double a, double b) {
  if (a > b) return -1;
  if (b > a) return 1;
  return 0;
}

xytbl_entry *entry_of(rbnode *node) { return static_cast<xytbl_entry *>(rbnode_data(node)); }

void clear_extremes(xytbl *table) {
  table->max_y = nullptr;
  table->min_y = nullptr;
}

// The cached pairs after an insertion stored `stored`. Both caches empty means either an empty
// table or caches cleared by an edit; only a table holding just this pair can take it for both,
// otherwise the next query recomputes them.
void note_inserted(xytbl *table, xytbl_entry *stored) {
  if (!table->max_y && !table->min_y) {
    if (rbmap_count(table->entries) == 1) {
      table->max_y = stored;
      table->min_y = stored;
    }
    return;
  }
  // One empty cache means that its pair was removed. The other is then no longer kept up to date
  // by insertions, and `xytbl_update_extremes` rescans for both.
  if (!table->max_y || !table->min_y) return;
  if (above(stored->y, table->max_y->y)) {
    table->max_y = stored;
  } else if (below(stored->y, table->min_y->y)) {
    table->min_y = stored;
  }
}

// A table of column col over column 0 of m, all rows in order; NULL when out of memory.
xytbl *column_table(tlmx *m, int32_t col) {
  xytbl *table = nullptr;
  for (int32_t row = 0; row < tlmx_rows(m); ++row) {
    cplx x, y;
    tlmx_get_c(&x, m, row, 0);
    tlmx_get_c(&y, m, row, col);
    xytbl *grown = xytbl_insert(table, x, y);
    // `xytbl_insert` returns NULL only when it had to make the table itself, so there is no
    // earlier table to release here. A matrix without rows never gets this far and also yields
    // NULL.
    if (!grown) return nullptr;
    table = grown;
  }
  return table;
}

// Appends node to list; false (node released) when it could not be linked.
bool append_owned(tnode *list, tnode *node) {
  if (!node) return false;
  if (!tree_insert_node(list, node)) {
    obj_release(node);
    return false;
  }
  return true;
}

// Copies of the matrix's labels and metadata (those present) in a list stored on result.
bool attach_extensions(tnode *result, tnode *labels, tnode *meta) {
  tnode *extensions = tree_new_list(kExtensionsName);
  if (!extensions) return false;
  // Copies linked before a later step fails belong to the list and go with it. The list itself
  // stays this function's to release until the property has been set.
  if ((labels && !append_owned(extensions, tree_copy(labels))) ||
      (meta && !append_owned(extensions, tree_copy(meta))) ||
      !obj_set_prop(result, extensions, kExtensionsProperty, obj_release)) {
    obj_release(extensions);
    return false;
  }
  return true;
}

// The table held by the child list at the cursor; NULL (cursor NULL) when it holds none.
xytbl *table_at(tnode **cursor) {
  tnode *value = nullptr;
  auto *data = static_cast<obj_header *>(tree_first_userdata(tree_is_list(*cursor), &value));
  // The destructor serves as the type mark of a table. The check reads the user data as an object
  // header, so whatever is stored as the first user data of a child list must begin with one.
  if (!data || data->destructor != xytbl_free) {
    *cursor = nullptr;
    return nullptr;
  }
  return reinterpret_cast<xytbl *>(data);
}

// The same walking backwards: the list's name ends the walk.
xytbl *table_at_back(tnode **cursor) {
  if (*cursor && !tree_prev_sibling(*cursor)) *cursor = nullptr;
  return *cursor ? table_at(cursor) : nullptr;
}

}  // namespace

// --- lifecycle ---

xytbl *xytbl_new(void *owner) {
  auto *table = static_cast<xytbl *>(mem_calloc(1, sizeof(xytbl)));
  if (!table) return nullptr;
  // This hook both frees the table and identifies it to `table_at`.
  obj_set_hooks(table, xytbl_free);
  obj_set_owner(table, owner);
  return table;
}

void xytbl_free(void *rec) {
  auto *table = static_cast<xytbl *>(rec);
  if (!table) return;
  rbmap *entries = table->entries;
  // The cached extremes point at pairs inside the map, so the table drops all its links before the
  // map is released.
  table->entries = nullptr;
  clear_extremes(table);
  obj_release(entries);
  mem_free(table);
}

// --- insertion ---

xytbl *xytbl_insert(xytbl *table, cplx x, cplx y) {
  const bool made = !table;
  if (made && !(table = xytbl_new(nullptr))) return nullptr;
  xytbl_entry probe{x, y, nullptr};
  rbnode *node = nullptr;
  rbmap *entries = rbmap_insert(table->entries, &probe, sizeof(xytbl_entry), xytbl_cmp_entry,
                                nullptr, nullptr, &node, kRbKeepFirst);
  // The first insertion creates the map, and the table adopts it. The owner link set here is how
  // `xytbl_set_x_c` gets from a pair back to its table.
  if (entries && !table->entries) {
    table->entries = entries;
    obj_set_owner(entries, table);
  }
  // Without a node, a table passed in is still returned, so the caller keeps its pointer. Only a
  // table made by this call is released and reported as NULL.
  if (!node) {
    if (!made) return table;
    obj_release(table);
    return nullptr;
  }
  xytbl_entry *stored = entry_of(node);
  // The probe went in with an empty node link, because the node did not exist yet.
  // `xytbl_cmp_interval`, `xytbl_remove` and `xytbl_set_x_c` depend on this link in the stored
  // copy.
  stored->node = node;
  note_inserted(table, stored);
  return table;
}

xytbl *xytbl_insert_real(xytbl *table, double x, double y) {
  return xytbl_insert(table, cplx{x, 0.0}, cplx{y, 0.0});
}

// --- iteration ---

xytbl_entry *xytbl_first(xytbl *table, rbnode **cursor) {
  if (!cursor) return nullptr;
  return static_cast<xytbl_entry *>(rbmap_first(table ? table->entries : nullptr, cursor));
}

xytbl_entry *xytbl_last(xytbl *table, rbnode **cursor) {
  if (!cursor) return nullptr;
  return static_cast<xytbl_entry *>(rbmap_last(table ? table->entries : nullptr, cursor));
}

xytbl_entry *xytbl_next(rbnode **cursor) { return static_cast<xytbl_entry *>(rbmap_next(cursor)); }

xytbl_entry *xytbl_prev(rbnode **cursor) { return static_cast<xytbl_entry *>(rbmap_prev(cursor)); }

xytbl_entry *xytbl_iter_data(rbnode *const *cursor) { return cursor ? entry_of(*cursor) : nullptr; }

// --- access ---

int64_t xytbl_count(const xytbl *table) { return table ? rbmap_count(table->entries) : 0; }

// NULL reads as zero, which is why the extremes of an empty table come out as zero.
cplx xytbl_entry_x(const xytbl_entry *entry) { return entry ? entry->x : kZero; }
cplx xytbl_entry_y(const xytbl_entry *entry) { return entry ? entry->y : kZero; }
double xytbl_entry_x_re(const xytbl_entry *entry) { return xytbl_entry_x(entry).re; }
double xytbl_entry_y_re(const xytbl_entry *entry) { return xytbl_entry_y(entry).re; }
rbnode *xytbl_entry_node(const xytbl_entry *entry) { return entry ? entry->node : nullptr; }

// --- extremes ---

void xytbl_update_extremes(xytbl *table) {
  // A single set cache is not enough to skip the scan, since it may predate later insertions.
  if (!table || (table->max_y && table->min_y)) return;
  clear_extremes(table);
  rbnode *cursor = nullptr;
  for (xytbl_entry *e = xytbl_first(table, &cursor); e; e = xytbl_next(&cursor)) {
    // The first pair fills both caches. The comparisons are strict, so among equal values the
    // lowest x wins: y values of 3, 5, 5 in x order select the second pair as the maximum.
    if (!table->max_y || above(e->y, table->max_y->y)) table->max_y = e;
    if (!table->min_y || below(e->y, table->min_y->y)) table->min_y = e;
  }
}

cplx xytbl_max_y(xytbl *table) {
  xytbl_update_extremes(table);
  return table ? xytbl_entry_y(table->max_y) : kZero;
}

cplx xytbl_max_y_at(xytbl *table) {
  xytbl_update_extremes(table);
  return table ? xytbl_entry_x(table->max_y) : kZero;
}

cplx xytbl_min_y(xytbl *table) {
  xytbl_update_extremes(table);
  return table ? xytbl_entry_y(table->min_y) : kZero;
}

cplx xytbl_min_y_at(xytbl *table) {
  xytbl_update_extremes(table);
  return table ? xytbl_entry_x(table->min_y) : kZero;
}

double xytbl_max_y_re(xytbl *table) { return xytbl_max_y(table).re; }
double xytbl_max_y_at_re(xytbl *table) { return xytbl_max_y_at(table).re; }
double xytbl_min_y_re(xytbl *table) { return xytbl_min_y(table).re; }
double xytbl_min_y_at_re(xytbl *table) { return xytbl_min_y_at(table).re; }

// --- lookup ---

cplx xytbl_line(cplx x, cplx x1, cplx y1, cplx x2, cplx y2) {
  // Point-slope form anchored at the first point: through (1, 10) and (3, 20), x = 2 gives a slope
  // of -10 / -2 = 5, an offset of 1 and the result 15. The order of the points doesn't matter, but
  // x1 and x2 must differ, as their difference is the divisor.
  cplx rise, run, slope, offset, result;
  cplx_sub(&rise, &y1, &y2);
  cplx_sub(&run, &x1, &x2);
  cplx_div(&slope, &rise, &run);
  cplx_sub(&offset, &x, &x1);
  cplx_mul(&result, &slope, &offset);
  return *cplx_add(&result, &y1, &result);
}

cplx xytbl_interp(cplx x, const xytbl_entry *first, const xytbl_entry *second) {
  if (!first || !second) return kZero;
  return xytbl_line(x, first->x, first->y, second->x, second->y);
}

// Compares x with the interval from a pair to its successor, both ends included, so that a tree
// descent stops at the pair to interpolate from. With pairs at 1, 2 and 4, x = 3 matches the pair
// at 2, and x = 4 matches both the pair at 2 and the one at 4.
int xytbl_cmp_interval(const void *x, const void *entry) {
  if (!x || !entry) return 0;
  const auto *e = static_cast<const xytbl_entry *>(entry);
  const int order = xytbl_cmp_x(x, &e->x);
  if (order >= 0) return order;
  const xytbl_entry *successor = entry_of(rbnode_next(e->node));
  // The last pair's interval is open to the right, so any larger x matches it.
  if (!successor) return 0;
  return xytbl_cmp_x(x, &successor->x) < 0 ? -1 : 0;
}

rbnode *xytbl_find(xytbl *table, cplx x) {
  rbnode *cursor = nullptr;
  xytbl_entry *first = xytbl_first(table, &cursor);
  // An x before the first pair lies in no interval, so there is no pair to return. An x past the
  // last pair finds the last one.
  if (!first || below(x, first->x)) return nullptr;
  rbnode *found = rbnode_find(table->entries->root, &x, xytbl_cmp_interval);
  // The descent may stop one pair early when x equals the next pair's x.
  rbnode *successor = rbnode_next(found);
  if (successor && xytbl_cmp_x(&x, &entry_of(successor)->x) == 0) found = successor;
  return found;
}

rbnode *xytbl_find_real(xytbl *table, double x) { return xytbl_find(table, cplx{x, 0.0}); }

cplx xytbl_lookup(xytbl *table, cplx x, int extrapolate) {
  rbnode *cursor = nullptr;
  xytbl_entry *first = xytbl_first(table, &cursor);
  if (!first) return kZero;
  // A line needs two pairs; with fewer, an x outside the table takes the y of the nearest end even
  // when extrapolation is asked for.
  const bool line = extrapolate && xytbl_count(table) >= 2;
  if (below(x, first->x))
    return line ? xytbl_interp(x, first, entry_of(rbnode_next(first->node))) : first->y;
  xytbl_entry *last = xytbl_last(table, &cursor);
  if (above(x, last->x))
    return line ? xytbl_interp(x, last, entry_of(rbnode_prev(last->node))) : last->y;
  // Unlike `xytbl_find`, this needs no step to the next pair when x equals its x: interpolating at
  // the far end of an interval already leads to that pair's y.
  rbnode *node = rbnode_find(table->entries->root, &x, xytbl_cmp_interval);
  xytbl_entry *e = entry_of(node);
  if (!e) return last->y;
  xytbl_entry *successor = entry_of(rbnode_next(node));
  return successor ? xytbl_interp(x, e, successor) : e->y;
}

double xytbl_lookup_real(xytbl *table, double x, int extrapolate) {
  return xytbl_lookup(table, cplx{x, 0.0}, extrapolate).re;
}

// --- order ---

int xytbl_cmp_x(const void *a, const void *b) {
  // Real parts decide and imaginary parts only break ties, so 1 + 5i sorts below 2 + 0i although
  // its magnitude is larger.
  if (!a || !b) return 0;
  const auto *u = static_cast<const cplx *>(a);
  const auto *v = static_cast<const cplx *>(b);
  const int order = compare_parts(u->re, v->re);
  return order ? order : compare_parts(u->im, v->im);
}

int xytbl_cmp_entry(const void *a, const void *b) {
  if (!a || !b) return 0;
  return xytbl_cmp_x(&static_cast<const xytbl_entry *>(a)->x,
                     &static_cast<const xytbl_entry *>(b)->x);
}

// --- removal and editing ---

rbmap *xytbl_remove(xytbl *table, xytbl_entry *entry) {
  // The node must belong to this table's own map; a pair of another table is refused and nothing
  // changes.
  if (!table || !entry || !entry->node || !table->entries ||
      rbnode_owner(entry->node) != table->entries)
    return nullptr;
  // Only a cache that points at the leaving pair is emptied, as it would dangle afterwards. That
  // alone makes the next query rescan.
  if (table->max_y == entry) table->max_y = nullptr;
  if (table->min_y == entry) table->min_y = nullptr;
  return rbmap_remove_node(table->entries, entry->node);
}

void xytbl_trim_below(xytbl *table, cplx x) {
  rbnode *cursor = nullptr;
  for (xytbl_entry *e = xytbl_first(table, &cursor); e && below(e->x, x);) {
    // The cursor moves on before the removal, since the node it stood on goes away with the pair.
    // The comparison is strict, so a pair exactly at x stays.
    xytbl_entry *next = xytbl_next(&cursor);
    xytbl_remove(table, e);
    e = next;
  }
}

void xytbl_trim_above(xytbl *table, cplx x) {
  rbnode *cursor = nullptr;
  for (xytbl_entry *e = xytbl_last(table, &cursor); e && above(e->x, x);) {
    xytbl_entry *prev = xytbl_prev(&cursor);
    xytbl_remove(table, e);
    e = prev;
  }
}

// The bound has an imaginary part of 0, so a pair with the same real part and a negative imaginary
// part is below it and is removed too.
void xytbl_trim_first(xytbl *table, double x) { xytbl_trim_below(table, cplx{x, 0.0}); }
void xytbl_trim_last(xytbl *table, double x) { xytbl_trim_above(table, cplx{x, 0.0}); }

void xytbl_set_x_c(xytbl_entry *entry, cplx x) {
  if (!entry) return;
  // The key changes in place and the node keeps its position in the map. The new x must therefore
  // stay between those of the neighbouring pairs, or later searches and interpolation work on an
  // unsorted table.
  entry->x = x;
  if (auto *table = static_cast<xytbl *>(obj_owner(rbnode_owner(entry->node))))
    clear_extremes(table);
}

void xytbl_set_x(xytbl_entry *entry, double x) { xytbl_set_x_c(entry, cplx{x, 0.0}); }

cplx xytbl_steps(xytbl *table, cplx *largest) {
  cplx smallest = kZero, widest = kZero;
  rbnode *cursor = nullptr;
  xytbl_entry *earlier = xytbl_first(table, &cursor);
  bool first_step = true;
  for (xytbl_entry *later = xytbl_next(&cursor); earlier && later;
       earlier = later, later = xytbl_next(&cursor)) {
    cplx step;
    cplx_sub(&step, &later->x, &earlier->x);
    // The first step seeds both results; a starting value of zero would otherwise always win as
    // the smallest. Steps are ranked by magnitude: x values of 1, 2, 5 give steps 1 and 3,
    // returned as smallest and largest. Fewer than two pairs give zero for both.
    if (first_step) {
      smallest = widest = step;
      first_step = false;
    } else if (cplx_abs(&step) > cplx_abs(&widest)) {
      widest = step;
    } else if (cplx_abs(&step) < cplx_abs(&smallest)) {
      smallest = step;
    }
  }
  if (largest) *largest = widest;
  return smallest;
}

// --- sets of tables in a tree ---

tnode *xytbl_from_matrix(tlmx *m) {
  if (!m) return nullptr;
  tnode *labels = tlmx_labels(m);
  tnode *meta = tlmx_meta(m);
  const char *set_name = tree_name(labels);
  tnode *result = tree_new_list(set_name && *set_name ? set_name : kDefaultSetName);
  if (!result) return nullptr;
  if ((labels || meta) && !attach_extensions(result, labels, meta)) {
    obj_release(result);
    return nullptr;
  }
  // Column 0 supplies the x values of every table, so a matrix with that column alone gives a set
  // without tables.
  for (int32_t col = 1; col < tlmx_cols(m); ++col) {
    const std::string fallback = "y_" + std::to_string(col);
    const char *label = tree_nth_string(labels, col);
    // An empty label would name the set itself.
    tnode *child = tree_get_or_add(result, label && *label ? label : fallback.c_str());
    xytbl *table = child ? column_table(m, col) : nullptr;
    tnode *atom = table ? tree_new_userdata(table, obj_release) : nullptr;
    // Until the atom exists the table has no other holder and is released by hand. From then on
    // the atom owns it, and `append_owned` releases the atom if linking fails.
    if (!atom) obj_release(table);
    if (!atom || !append_owned(child, atom)) {
      obj_release(result);
      return nullptr;
    }
  }
  return result;
}

xytbl *ptree_first_table(tnode *node, tnode **cursor) {
  if (!cursor) return nullptr;
  // The walk ends at the first child without a table instead of skipping it: of three children
  // where only the second lacks a table, just the first is visited. The other set functions
  // inherit this.
  tree_first_value(node, cursor);
  return table_at(cursor);
}

xytbl *ptree_next_table(tnode **cursor) {
  if (!cursor || !*cursor) return nullptr;
  tree_next_value(cursor);
  return table_at(cursor);
}

xytbl *ptree_last_table(tnode *node, tnode **cursor) {
  // The tail of a list that holds nothing but its name is the name itself, which `table_at_back`
  // turns into the end of the walk.
  if (!cursor) return nullptr;
  *cursor = tree_name(node) ? tree_tail(node) : nullptr;
  return table_at_back(cursor);
}

xytbl *ptree_prev_table(tnode **cursor) {
  if (!cursor || !*cursor) return nullptr;
  *cursor = tree_prev_sibling(*cursor);
  return table_at_back(cursor);
}

int64_t xytbl_set_counts(tnode *node, int64_t *smallest) {
  int64_t most = 0, least = 0;
  bool any = false;
  tnode *cursor = nullptr;
  for (xytbl *table = ptree_first_table(node, &cursor); table; table = ptree_next_table(&cursor)) {
    const int64_t count = xytbl_count(table);
    // `any` lets the first table set both counts; starting from 0 alone, the smallest could never
    // rise above 0. An empty table does take part and brings the smallest down to 0.
    if (!any || count > most) most = count;
    if (!any || count < least) least = count;
    any = true;
  }
  if (smallest) *smallest = least;
  return most;
}

// Every table takes part at both ends, so that the range covers all tables whatever their order.
cplx xytbl_set_range(tnode *node, cplx *lowest, cplx *highest, cplx *step) {
  cplx low = kZero, high = kZero;
  bool any = false;
  tnode *cursor = nullptr;
  for (xytbl *table = ptree_first_table(node, &cursor); table; table = ptree_next_table(&cursor)) {
    rbnode *at = nullptr;
    xytbl_entry *first = xytbl_first(table, &at);
    // Empty tables have no ends to offer and are passed over. If nothing else is found, the range
    // stays zero.
    if (!first) continue;
    xytbl_entry *last = xytbl_last(table, &at);
    if (!any) {
      low = first->x;
      high = last->x;
      any = true;
      continue;
    }
    // Within a table the ends follow the table's order, but between tables magnitude decides. For
    // real x values that are not negative, the two agree: 1 to 8 and 2 to 9 combine to 1 to 9.
    if (cplx_abs(&last->x) > cplx_abs(&high)) high = last->x;
    if (cplx_abs(&first->x) < cplx_abs(&low)) low = first->x;
  }
  if (lowest) *lowest = low;
  if (highest) *highest = high;
  if (step) *step = xytbl_set_steps(node, nullptr);
  cplx span;
  return *cplx_sub(&span, &high, &low);
}

// Each table's smallest step competes for the smallest and its largest for the largest.
cplx xytbl_set_steps(tnode *node, cplx *largest) {
  cplx smallest = kZero, widest = kZero;
  bool any = false;
  tnode *cursor = nullptr;
  for (xytbl *table = ptree_first_table(node, &cursor); table; table = ptree_next_table(&cursor)) {
    // A table with fewer than two pairs reports a step of zero, which would win as the smallest.
    if (xytbl_count(table) < 2) continue;
    cplx table_widest;
    const cplx table_smallest = xytbl_steps(table, &table_widest);
    if (!any || cplx_abs(&table_smallest) < cplx_abs(&smallest)) smallest = table_smallest;
    if (!any || cplx_abs(&table_widest) > cplx_abs(&widest)) widest = table_widest;
    any = true;
  }
  if (largest) *largest = widest;
  return smallest;
}

tlmx *xytbl_set_to_matrix(tnode *node, int64_t count, int extrapolate) {
  if (count < 0) return nullptr;
  const int64_t most = xytbl_set_counts(node, nullptr);
  if (most == 0) return nullptr;
  // A count of 0 asks for as many rows as the longest table has pairs.
  if (count == 0) count = most;
  const int64_t cols = int64_t{tree_value_count(node)} + 1;
  tlmx *m = tlmx_new_checked(count, cols, 1, nullptr, kTlmxGridMaxElems);
  if (!m) return nullptr;
  cplx low, high, span, step;
  xytbl_set_range(node, &low, &high, nullptr);
  const cplx points{static_cast<double>(count), 0.0};
  // The span is divided by the number of rows, not by the number of gaps, so the grid stops one
  // step before the highest x: 0 to 10 in 5 rows gives 0, 2, 4, 6, 8.
  cplx_div(&step, cplx_sub(&span, &high, &low), &points);
  for (int32_t i = 0; i < m->rows; ++i) {
    const cplx index{static_cast<double>(i), 0.0};
    cplx x;
    cplx_add(&x, &low, cplx_mul(&x, &index, &step));
    tlmx_set_c(m, i, 0, &x);
  }
  int32_t col = 1;
  tnode *cursor = nullptr;
  // The columns were counted from the list's values while this walk stops at the first child
  // without a table, so it may end before the last column. The column test keeps writes inside the
  // matrix.
  for (xytbl *table = ptree_first_table(node, &cursor); table && col < m->cols;
       table = ptree_next_table(&cursor), ++col) {
    for (int32_t i = 0; i < m->rows; ++i) {
      cplx x;
      tlmx_get_c(&x, m, i, 0);
      // Rows outside a table's own x range get its end value or, with extrapolation, a point on
      // the line through its two nearest pairs.
      const cplx y = xytbl_lookup(table, x, extrapolate);
      tlmx_set_c(m, i, col, &y);
    }
  }
  return m;
}
