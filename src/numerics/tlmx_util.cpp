/*
 * Builds new tables from old ones element by element: reads go through `element` as complex
 * values, writes through `tlmx_set_c`, whatever the stored type. Inputs are left alone except
 * where a matrix is hung on another. `tlmx_col_extrema` is the shared base: its lo and hi rows
 * drive normalising, mirroring and the relative deviation. A normalised table takes over its
 * extrema as link A, and a normalised source becomes another matrix's link B, which must be
 * attached before `tlmx_curve_map` can read it. When an allocation fails, partial results are
 * released and NULL is returned.
 */
#include "numerics/tlmx_util.h"

#include <cmath>
#include <vector>

#include "foundation/rbmap.h"
#include "foundation/tree.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_text.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;
using tlmx_build::new_like;
using tlmx_build::to_unit;

static_assert(sizeof(tlmx_row_key) == 16, "row keys are stored as 16-byte copies");

// The sign is reversed against the usual comparator: rank(3, 1) is -1 and rank(1, 3) is 1. The
// callers' tests > 0 and < 0 depend on this. A NaN on either side fails both tests and ranks as
// equal.
int rank(double a, double b) {
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

// m has exactly one label per column.
bool fully_labelled(const tlmx *m) { return m->labels && tree_child_count(m->labels) == m->cols; }

// The nodes still belong to m's label list, so they are valid only while that list lives and must
// be copied before they join another tree.
std::vector<tnode *> label_nodes(tlmx *m) {
  std::vector<tnode *> nodes;
  tnode *cursor = nullptr;
  for (tnode *label = tree_first_child(m->labels, &cursor); label; label = tree_next_child(&cursor))
    nodes.push_back(label);
  return nodes;
}

// The labels of a join: m1's first p, all of m2's, m1's remaining ones. NULL unless both are fully
// labelled.
tnode *joined_labels(tlmx *m1, tlmx *m2, int32_t p) {
  // Needs 0 <= p <= m1's column count, which `tlmx_join_cols` ensures by clamping. Labelling is
  // all or nothing, because a partial list would shift labels against their columns.
  if (!fully_labelled(m1) || !fully_labelled(m2)) return nullptr;
  std::vector<tnode *> first = label_nodes(m1), second = label_nodes(m2);
  std::vector<tnode *> order(first.begin(), first.begin() + p);
  order.insert(order.end(), second.begin(), second.end());
  order.insert(order.end(), first.begin() + p, first.end());
  tnode *list = tree_new();
  for (tnode *label : order) tree_add_node(list, tree_copy(label));
  // A short count means some label was not added, so the whole list is dropped.
  if (tree_child_count(list) == static_cast<int32_t>(order.size())) return list;
  obj_release(list);
  return nullptr;
}

// Copies the rows of src into dst from row first on, every column of dst.
void put_rows(tlmx *dst, tlmx *src, int32_t first) {
  for (int32_t col = 0; col < dst->cols; ++col) {
    for (int32_t row = 0; row < src->rows; ++row) {
      cplx value = element(src, row, col);
      tlmx_set_c(dst, first + row, col, &value);
    }
  }
}

// Sets rows first .. first + count - 1 of every column of dst to src's element in source_row.
void repeat_row(tlmx *dst, tlmx *src, int32_t source_row, int64_t first, int64_t count) {
  // The counter is 64-bit so that first + count cannot overflow. The rows themselves must exist in
  // dst, which makes the narrowing cast lossless.
  for (int32_t col = 0; col < dst->cols; ++col) {
    cplx value = element(src, source_row, col);
    for (int64_t row = first; row < first + count; ++row)
      tlmx_set_c(dst, static_cast<int32_t>(row), col, &value);
  }
}

cplx real_value(double re) { return {re, 0.0}; }

}  // namespace

int cplx_cmp_mag(const cplx *a, const cplx *b) {
  if (!a || !b) return 0;
  return rank(cplx_abs(a), cplx_abs(b));
}

int cplx_cmp_re(const cplx *a, const cplx *b) {
  if (!a || !b) return 0;
  return rank(a->re, b->re);
}

// Keys hold only a position, and the elements are read from the matrix at each comparison, so the
// matrix must not change while a map of its keys is in use.
int tlmx_row_key_cmp(const void *a, const void *b) {
  if (!a || !b) return 0;
  const auto *x = static_cast<const tlmx_row_key *>(a);
  const auto *y = static_cast<const tlmx_row_key *>(b);
  cplx u = element(x->m, x->row, x->col), v = element(y->m, y->row, y->col);
  return cplx_cmp(&u, &v);
}

// --- sorting, joining, stacking ---

tlmx *tlmx_sort_by_col_cmp(tlmx *m, int32_t col, list_compare_fn cmp) {
  if (!m || col < 0 || col >= m->cols) return nullptr;
  if (!cmp) cmp = tlmx_row_key_cmp;
  // An ordered map with duplicates chained in insertion order keeps equal keys stable whatever
  // the comparator does.
  rbmap *keys = nullptr;
  bool complete = true;
  for (int32_t row = 0; complete && row < m->rows; ++row) {
    tlmx_row_key key{m, row, col};
    rbnode *node = nullptr;
    // The first call starts from a NULL map and creates it. keys is replaced only by a non-NULL
    // result, so after a failure the map built so far can still be released below.
    rbmap *map = rbmap_add_dup_node(keys, &key, sizeof key, cmp, nullptr, &node);
    if (map) keys = map;
    complete = map && node;
  }
  // After an incomplete key pass sorted stays NULL, the copy loop is skipped and only the map is
  // cleaned up. Otherwise the walk gives source rows in rank order: a sort column of 3, 1, 2 is
  // copied as rows 1, 2, 0.
  tlmx *sorted = complete ? new_like(m) : nullptr;
  rbnode *cursor = nullptr;
  int32_t next = 0;
  for (auto *key = static_cast<tlmx_row_key *>(sorted ? rbmap_first(keys, &cursor) : nullptr); key;
       key = static_cast<tlmx_row_key *>(rbmap_next(&cursor))) {
    for (int32_t c = 0; c < m->cols; ++c) {
      cplx value = element(m, key->row, c);
      tlmx_set_c(sorted, next, c, &value);
    }
    ++next;
  }
  obj_release(keys);
  return sorted;
}

tlmx *tlmx_sort_by_col(tlmx *m, int32_t col) {
  return tlmx_sort_by_col_cmp(m, col, tlmx_row_key_cmp);
}

tlmx *tlmx_join_cols(tlmx *m1, tlmx *m2, int32_t at) {
  if (!m1 || !m2) return nullptr;
  int32_t p = at < 0 ? 0 : (at > m1->cols ? m1->cols : at);
  // The sum is widened to 64 bits so that two large column counts cannot overflow before
  // `new_dense` sees them.
  tlmx *joined = new_dense(m1->rows, int64_t{m1->cols} + m2->cols, m1->is_complex, nullptr);
  if (!joined) return nullptr;
  for (int32_t col = 0; col < joined->cols; ++col) {
    tlmx *source = m1;
    int32_t from = col;
    // With 3 columns in m1, 2 in m2 and p = 1, joined columns 0 to 4 come from m1's 0, m2's 0 and
    // 1, then m1's 1 and 2.
    if (col >= p && col < p + m2->cols) {
      source = m2;
      from = col - p;
    } else if (col >= p) {
      from = col - m2->cols;
    }
    for (int32_t row = 0; row < m1->rows; ++row) {
      cplx value = element(source, row, from);
      tlmx_set_c(joined, row, col, &value);
    }
  }
  tnode *labels = joined_labels(m1, m2, p);
  // `tlmx_set_labels` takes the list only when it returns 1; after a refusal it still belongs to
  // this function.
  if (labels && !tlmx_set_labels(joined, labels)) obj_release(labels);
  return joined;
}

tlmx *tlmx_append_rows(tlmx *m1, tlmx *m2, int second_first) {
  if (!m1 || !m2 || m1->cols != m2->cols) return nullptr;
  // The matrix chosen as first sets type and owner as well as order, so stacking a complex table
  // under a real one loses its imaginary parts.
  tlmx *first = second_first ? m2 : m1;
  tlmx *second = second_first ? m1 : m2;
  tlmx *stacked = new_dense(int64_t{first->rows} + second->rows, first->cols, first->is_complex,
                            obj_owner(first));
  if (!stacked) return nullptr;
  put_rows(stacked, first, 0);
  put_rows(stacked, second, first->rows);
  return stacked;
}

// --- extrema, sums, means ---

tlmx *tlmx_col_extrema(tlmx *m, cplx_cmp_fn cmp) {
  if (!m) return nullptr;
  if (!cmp) cmp = cplx_cmp_mag;
  tlmx *table = new_dense(4, m->cols, 0, nullptr);
  for (int32_t col = 0; table && col < m->cols; ++col) {
    // Both extremes start at row 0, so the scan begins at row 1.
    cplx smallest = element(m, 0, col), largest = smallest;
    int32_t small_row = 0, large_row = 0;
    for (int32_t row = 1; row < m->rows; ++row) {
      cplx v = element(m, row, col);
      // A positive result means the current largest ranks below v. By magnitude, the column -3, 1,
      // 2 gives smallest 1 in row 1 and largest -3 in row 0, so the stored "largest" can be
      // numerically below the "smallest".
      if (cmp(&largest, &v) > 0) {
        largest = v;
        large_row = row;
      } else if (cmp(&smallest, &v) < 0) {
        smallest = v;
        small_row = row;
      }
    }
    tlmx_set(table, 0, col, smallest.re);
    tlmx_set(table, 1, col, largest.re);
    tlmx_set(table, 2, col, small_row);
    tlmx_set(table, 3, col, large_row);
  }
  return table;
}

tlmx *tlmx_col_extrema_re(tlmx *m) { return tlmx_col_extrema(m, cplx_cmp_re); }

tlmx *tlmx_col_sum(tlmx *m) {
  if (!m) return nullptr;
  tlmx *sums = new_dense(1, m->cols, m->is_complex, nullptr);
  for (int32_t col = 0; sums && col < m->cols; ++col) {
    cplx sum{0.0, 0.0};
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx v = element(m, row, col);
      cplx_add(&sum, &sum, &v);
    }
    tlmx_set_c(sums, 0, col, &sum);
  }
  return sums;
}

tlmx *tlmx_col_mean_dev(tlmx *m, tlmx **dev_out) {
  // Cleared before any check, so the caller finds NULL after each failing return; the matrix is
  // handed over only at the end.
  if (dev_out) *dev_out = nullptr;
  if (!m || m->rows < 2) return nullptr;
  tlmx *stats = new_dense(2, m->cols, m->is_complex, nullptr);
  tlmx *deviations = stats && dev_out ? new_like(m) : nullptr;
  // A caller who asked for deviations gets both matrices or neither.
  if (!stats || (dev_out && !deviations)) {
    obj_release(stats);
    return nullptr;
  }
  const cplx n = real_value(m->rows), n_minus_1 = real_value(m->rows - 1.0);
  for (int32_t col = 0; col < m->cols; ++col) {
    cplx sum{0.0, 0.0}, mean;
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx v = element(m, row, col);
      cplx_add(&sum, &sum, &v);
    }
    cplx_div(&mean, &sum, &n);
    tlmx_set_c(stats, 0, col, &mean);
    // A second pass is needed because the deviations depend on the finished mean.
    cplx squares{0.0, 0.0};
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx d = element(m, row, col), square;
      cplx_sub(&d, &d, &mean);
      cplx_mul(&square, &d, &d);
      cplx_add(&squares, &squares, &square);
      // The root overwrites square, so this must follow the addition to squares.
      if (deviations) tlmx_set_c(deviations, row, col, cplx_pow_re(&square, &square, 0.5));
    }
    // The root of the sum over n - 1, not the root of the quotient: stored results rely on it.
    cplx deviation;
    // For the column 1, 2, 3 the squares sum to 2 and the result is sqrt(2) / 2, about 0.707,
    // where the root of the quotient would be 1.
    cplx_div(&deviation, cplx_pow_re(&squares, &squares, 0.5), &n_minus_1);
    tlmx_set_c(stats, 1, col, &deviation);
  }
  if (dev_out) *dev_out = deviations;
  return stats;
}

// --- padding ---

tlmx *tlmx_pad_rows_ex(tlmx *m, int64_t count, int front, int edge, int centre) {
  // Dividing the limit instead of multiplying count by the columns keeps the check itself from
  // overflowing.
  if (!m || count < 0 || count > kTlmxGridMaxElems / m->cols) return nullptr;
  tlmx *padded = new_dense(m->rows + count, m->cols, m->is_complex, nullptr);
  if (!padded) return nullptr;
  if (fully_labelled(m)) padded->labels = tree_copy(m->labels);
  if (centre) {
    // Centring ignores front and edge. The halving rounds down, so for count = 3 one row goes in
    // front and two behind.
    tlmx_pad_rows_centre(padded, m, count / 2);
    return padded;
  }
  // The cast is lossless: a count beyond the int32 range would already have failed in `new_dense`.
  put_rows(padded, m, front ? static_cast<int32_t>(count) : 0);
  if (edge && front) repeat_row(padded, m, 0, 0, count);
  if (edge && !front) repeat_row(padded, m, m->rows - 1, m->rows, count);
  return padded;
}

tlmx *tlmx_pad_rows_fill(tlmx *m, int64_t count, int front, int edge) {
  return tlmx_pad_rows_ex(m, count, front, edge, 0);
}

tlmx *tlmx_pad_rows(tlmx *m, int64_t count, int front) {
  return tlmx_pad_rows_fill(m, count, front, 0);
}

int tlmx_pad_rows_centre(tlmx *dst, tlmx *src, int64_t k) {
  if (!dst || !src || k < 0) return 0;
  for (int32_t col = 0; col < dst->cols; ++col) {
    for (int32_t row = 0; row < dst->rows; ++row) {
      // Clamping the source row produces both borders. With 4 source rows, k = 1 and 7 rows in
      // dst, the rows read are 0, 0, 1, 2, 3, 3, 3.
      int64_t from = row - k;
      if (from < 0) from = 0;
      if (from >= src->rows) from = src->rows - 1;
      cplx value = element(src, static_cast<int32_t>(from), col);
      tlmx_set_c(dst, row, col, &value);
    }
  }
  return 1;
}

// --- normalisation, curves, mirrors ---

tlmx *tlmx_normalize_cols(tlmx *m) {
  // A NULL m is caught here, since `tlmx_col_extrema` then returns NULL.
  tlmx *extrema = tlmx_col_extrema(m, nullptr);
  if (!extrema) return nullptr;
  tlmx *normalised = new_like(m);
  if (!normalised) {
    obj_release(extrema);
    return nullptr;
  }
  for (int32_t col = 0; col < m->cols; ++col) {
    cplx lo = real_value(tlmx_get(extrema, 0, col)), hi = real_value(tlmx_get(extrema, 1, col));
    for (int32_t row = 0; row < m->rows; ++row) {
      // A column 1, 2, 3 becomes 0, 0.5, 1. With mixed signs values can leave that range: in -3,
      // 1, 2 lo is 1 and hi is -3, so 2 maps to -0.25.
      cplx value = to_unit(element(m, row, col), lo, hi);
      tlmx_set_c(normalised, row, col, &value);
    }
  }
  // Hands extrema over to the result. The call cannot refuse, as both matrices have m's column
  // count.
  tlmx_set_linked_a(normalised, extrema);
  return normalised;
}

int tlmx_set_linked_a(tlmx *m, tlmx *table) {
  if (!m || !table || m->cols != table->cols) return 0;
  // Storing the table that is already linked must not release it.
  if (m->link_a != table) obj_release(m->link_a);
  m->link_a = table;
  return 1;
}

tlmx *tlmx_curve_attach(tlmx *m, tlmx *source) {
  if (!m || !source) return m;
  // The curve is built before the old one is released, so a failure leaves the old link in place
  // and source may even be that old curve.
  tlmx *curve = tlmx_normalize_cols(source);
  if (!curve) return nullptr;
  obj_release(m->link_b);
  m->link_b = curve;
  return curve;
}

int tlmx_curve_map(tlmx *m, double *x) {
  // On failure *x keeps its value.
  if (!m || !m->link_b || !x) return 0;
  cplx value;
  *x = cplx_abs(tlmx_value_at_rel(&value, m->link_b, *x, 0));
  return 1;
}

tlmx *tlmx_flip_in_range(tlmx *m, cplx_cmp_fn cmp, int32_t keep, tlmx *extrema) {
  if (!m) return nullptr;
  // Only a table made here is released at the end; one passed in stays with the caller.
  tlmx *own_extrema = extrema ? nullptr : tlmx_col_extrema(m, cmp);
  tlmx *table = extrema ? extrema : own_extrema;
  tlmx *flipped = table ? tlmx_copy(m) : nullptr;
  if (flipped && !flipped->data) {
    obj_release(flipped);
    flipped = nullptr;
  }
  const cplx one{1.0, 0.0};
  for (int32_t col = 0; flipped && col < m->cols; ++col) {
    // The kept column already holds its values from the copy.
    if (col == keep) continue;
    cplx lo = real_value(tlmx_get(table, 0, col)), hi = real_value(tlmx_get(table, 1, col)), span;
    cplx_sub(&span, &hi, &lo);
    for (int32_t row = 0; row < m->rows; ++row) {
      // With lo = 1 and hi = 5, x = 2 becomes 0.25, then 0.75, then 3 and finally 4, which is 5 +
      // 1 - 2.
      cplx value = to_unit(element(m, row, col), lo, hi);
      cplx_sub(&value, &one, &value);
      cplx_mul(&value, &value, &span);
      cplx_add(&value, &lo, &value);
      tlmx_set_c(flipped, row, col, &value);
    }
  }
  obj_release(own_extrema);
  return flipped;
}

tlmx *tlmx_rel_deviation(tlmx *a, tlmx *b) {
  if (!a || !b || a->cols != b->cols) return nullptr;
  tlmx *extrema = tlmx_col_extrema(b, nullptr);
  tlmx *deviation = extrema ? new_dense(a->rows, a->cols, 0, nullptr) : nullptr;
  // Held as a double so that row / n below is a fraction. Four rows read b at 0, 0.25, 0.5 and
  // 0.75, which lets a and b differ in row count.
  const double n = a->rows;
  for (int32_t col = 0; deviation && col < a->cols; ++col) {
    double sum = 0.0;
    for (int32_t row = 0; row < a->rows; ++row) {
      cplx reference, difference;
      tlmx_value_at_rel(&reference, b, row / n, col);
      cplx value = element(a, row, col);
      sum += cplx_abs(cplx_sub(&difference, &value, &reference));
    }
    // The absolute value is needed because extrema ranked by magnitude can have hi below lo.
    double spread = std::fabs(tlmx_get(extrema, 1, col) - tlmx_get(extrema, 0, col));
    // Distances summing to 2 over 4 rows with a spread of 5 give 0.1.
    tlmx_set(deviation, 0, col, sum / (n * spread));
  }
  obj_release(extrema);
  return deviation;
}
