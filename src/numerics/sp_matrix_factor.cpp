// Factorisation of the sparse LU handle: Markowitz ordering with threshold pivoting on the first
// factorisation, refactorisation in the stored order afterwards.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "numerics/sp_matrix.h"
#include "numerics/sp_matrix_impl.h"

namespace {

constexpr int kSafeCount = 32766;  // counts up to this multiply without overflow
constexpr std::int64_t kTieFactor = 5;
constexpr double kNoRatio = std::numeric_limits<double>::infinity();

double magnitude(const sp_matrix &m, const sp_element &e) {
  return m.complex ? std::fabs(e.re) + std::fabs(e.im) : std::fabs(e.re);
}

int markowitz_product(int row_count, int col_count) {
  if ((row_count > kSafeCount && col_count != 0) || (col_count > kSafeCount && row_count != 0)) {
    const double product = static_cast<double>(row_count) * col_count;
    return product >= kSpNoProduct ? kSpNoProduct : static_cast<int>(product);
  }
  return row_count * col_count;
}

// Keeps the singleton count in step with a product that changed from `before` to `after`.
void track_singleton(sp_matrix &m, int before, int after) {
  if (after == 0 && before != 0) ++m.singletons;
  if (after != 0 && before == 0) --m.singletons;
}

void record_failure(sp_matrix &m, int step, int code) {
  m.singular_row = m.int_to_ext_row[step];
  m.singular_col = m.int_to_ext_col[step];
  m.error = code;
}

// ---------------------------------------------------------------------------------------------
// The reduced matrix. The factored rows and columns stay at the front of every list and grow
// with each step, so the links to the first reduced element of each row and column are kept from
// step to step rather than found by a walk from the list heads.

// At step 1 the whole matrix is reduced: every link is the list head.
void start_reduced_links(sp_matrix &m) {
  for (int i = 1; i <= m.size; ++i) {
    m.reduced_col_link[i] = &m.first_in_col[i];
    m.reduced_row_link[i] = &m.first_in_row[i];
  }
}

// After the elimination of step s: the elements of row s are the first reduced elements of their
// columns, and those of column s of their rows, until step s + 1 passes them.
void advance_reduced_links(sp_matrix &m, int step) {
  for (sp_element *e = m.first_in_row[step]; e; e = e->next_in_row)
    m.reduced_col_link[e->col] = &e->next_in_col;
  for (sp_element *e = m.first_in_col[step]; e; e = e->next_in_col)
    m.reduced_row_link[e->row] = &e->next_in_row;
}

// The lists of a and b have traded places (their heads swapped): each keeps its link, except that
// a link that was a head is now the other line's head.
void swap_reduced_links(std::vector<sp_element **> &links, std::vector<sp_element *> &heads, int a,
                        int b) {
  std::swap(links[a], links[b]);
  if (links[a] == &heads[b]) links[a] = &heads[a];
  if (links[b] == &heads[a]) links[b] = &heads[b];
}

sp_element *first_in_reduced_col(const sp_matrix &m, int col) { return *m.reduced_col_link[col]; }

sp_element *first_in_reduced_row(const sp_matrix &m, int row) { return *m.reduced_row_link[row]; }

// Element (row, col) of the reduced matrix, or NULL; never creates.
sp_element *find_in_reduced_col(const sp_matrix &m, int row, int col) {
  sp_element *e = first_in_reduced_col(m, col);
  while (e && e->row < row) e = e->next_in_col;
  return e && e->row == row ? e : nullptr;
}

// Largest magnitude in the candidate's column at or below the step, the candidate excluded.
double largest_other_in_col(const sp_matrix &m, const sp_element &candidate) {
  double largest = 0.0;
  for (const sp_element *e = first_in_reduced_col(m, candidate.col); e; e = e->next_in_col)
    if (e != &candidate) largest = std::max(largest, magnitude(m, *e));
  return largest;
}

bool acceptable(const sp_matrix &m, const sp_element &candidate) {
  const double mag = magnitude(m, candidate);
  return mag > m.abs_threshold && mag > m.rel_threshold * largest_other_in_col(m, candidate);
}

// ---------------------------------------------------------------------------------------------
// Markowitz numbers

void count_markowitz(sp_matrix &m, const double *rhs, int step) {
  const int n = m.size;
  for (int i = step; i <= n; ++i) {
    int count = -1;
    for (const sp_element *e = first_in_reduced_row(m, i); e; e = e->next_in_row) ++count;
    if (rhs) {
      // A driven row is denser: its right-hand side entry fills in like an element.
      const std::size_t k = static_cast<std::size_t>(m.int_to_ext_row[i]) - 1;
      const bool driven = m.complex ? rhs[2 * k] != 0.0 || rhs[2 * k + 1] != 0.0 : rhs[k] != 0.0;
      if (driven) ++count;
    }
    m.markowitz_row[i] = count;
  }
  for (int j = step; j <= n; ++j) {
    int count = -1;
    for (const sp_element *e = first_in_reduced_col(m, j); e; e = e->next_in_col) ++count;
    m.markowitz_col[j] = count;
  }
  m.singletons = 0;
  for (int i = step; i <= n; ++i) {
    m.markowitz_prod[i] = markowitz_product(m.markowitz_row[i], m.markowitz_col[i]);
    if (m.markowitz_prod[i] == 0) ++m.singletons;
  }
}

void update_markowitz(sp_matrix &m, const sp_element &pivot) {
  for (const sp_element *e = pivot.next_in_col; e; e = e->next_in_col) {
    const int i = e->row;
    --m.markowitz_row[i];
    m.markowitz_prod[i] = markowitz_product(m.markowitz_row[i], m.markowitz_col[i]);
    if (m.markowitz_row[i] == 0) ++m.singletons;
  }
  for (const sp_element *e = pivot.next_in_row; e; e = e->next_in_row) {
    const int j = e->col;
    --m.markowitz_col[j];
    m.markowitz_prod[j] = markowitz_product(m.markowitz_row[j], m.markowitz_col[j]);
    if (m.markowitz_col[j] == 0 && m.markowitz_row[j] != 0) ++m.singletons;
  }
}

sp_element *create_counted_fillin(sp_matrix &m, int row, int col, sp_element **link,
                                  sp_element **row_from) {
  sp_element *e = sp_create_fillin(m, row, col, link, row_from);
  if (!e || !m.internal_vectors_allocated) return e;
  int &r_row = m.markowitz_row[row];
  ++r_row;
  m.markowitz_prod[row] = markowitz_product(r_row, m.markowitz_col[row]);
  if (r_row == 1 && m.markowitz_col[row] != 0) --m.singletons;
  int &c_col = m.markowitz_col[col];
  ++c_col;
  m.markowitz_prod[col] = markowitz_product(m.markowitz_row[col], c_col);
  if (m.markowitz_row[col] != 0 && c_col == 1) --m.singletons;
  return e;
}

// ---------------------------------------------------------------------------------------------
// Pivot searches. Position n + 1 of the product vector holds a copy of p(step), so that the
// downward scans examine the step's own index first.

sp_element *search_singletons(sp_matrix &m, int step) {
  const int n = m.size;
  std::vector<int> &p = m.markowitz_prod;
  p[n + 1] = p[step];
  const int candidates = m.singletons;
  --m.singletons;  // assume success
  int pos = n + 2;
  for (int tries = 0; tries < candidates; ++tries) {
    do --pos;
    while (pos >= step && p[pos] != 0);
    if (pos < step) break;
    const int i = pos == n + 1 ? step : pos;
    if (m.diag[i]) {
      if (acceptable(m, *m.diag[i])) return m.diag[i];
      continue;
    }
    if (m.markowitz_col[i] == 0) {
      // Column i holds one element in the reduced matrix.
      sp_element *candidate = first_in_reduced_col(m, i);
      if (!candidate) break;
      if (acceptable(m, *candidate)) return candidate;
      if (m.markowitz_row[i] != 0) continue;
    }
    sp_element *candidate = first_in_reduced_row(m, i);
    if (!candidate) break;
    if (acceptable(m, *candidate)) return candidate;
  }
  m.singletons = candidates;
  return nullptr;
}

// A diagonal of product 1 whose two neighbours lie symmetrically and are no larger than it
// cannot spoil accuracy, so it is taken without the column test.
bool is_safe_product_one_pivot(const sp_matrix &m, const sp_element &d) {
  const sp_element *other_in_row = d.next_in_row;
  const sp_element *other_in_col = d.next_in_col;
  if (!other_in_row && !other_in_col) {
    other_in_row = first_in_reduced_row(m, d.row);
    while (other_in_row && other_in_row->col == d.col) other_in_row = other_in_row->next_in_row;
    other_in_col = first_in_reduced_col(m, d.col);
    while (other_in_col && other_in_col->row == d.row) other_in_col = other_in_col->next_in_col;
  }
  if (!other_in_row || !other_in_col || other_in_row->col != other_in_col->row) return false;
  const double largest = std::max(magnitude(m, *other_in_row), magnitude(m, *other_in_col));
  return magnitude(m, d) >= largest;
}

sp_element *search_diagonal_quickly(sp_matrix &m, int step) {
  const int n = m.size;
  std::vector<int> &p = m.markowitz_prod;
  p[n + 1] = p[step];
  int min_product = kSpNoProduct;
  sp_element *chosen = nullptr;
  int pos = n + 2;
  for (;;) {
    // Only strictly smaller products replace the choice: the first met wins a tie.
    do --pos;
    while (pos >= step && p[pos] >= min_product);
    if (pos < step) break;
    const int i = pos == n + 1 ? step : pos;
    sp_element *d = m.diag[i];
    if (!d || magnitude(m, *d) <= m.abs_threshold) continue;
    if (p[pos] == 1 && is_safe_product_one_pivot(m, *d)) return d;
    chosen = d;
    min_product = p[pos];
  }
  if (chosen && magnitude(m, *chosen) <= m.rel_threshold * largest_other_in_col(m, *chosen))
    return nullptr;
  return chosen;
}

// The running choice of the careful searches: the smallest product wins; among equal products the
// smallest ratio of the column's largest magnitude to the candidate's (the first met on equal
// ratios). Long runs of ties rarely improve the choice, so the search ends once the ties reach
// kTieFactor times the product.
struct pivot_choice {
  sp_element *chosen = nullptr;
  int min_product = kSpNoProduct;
  double ratio = kNoRatio;
  std::int64_t ties = 0;

  // Offers an acceptable candidate of product <= min_product; true when the search should end.
  bool offer(sp_element *candidate, int product, double candidate_ratio) {
    if (product < min_product) {
      chosen = candidate;
      min_product = product;
      ratio = candidate_ratio;
      ties = 0;
      return false;
    }
    ++ties;
    if (candidate_ratio < ratio) {
      chosen = candidate;
      ratio = candidate_ratio;
    }
    return ties >= kTieFactor * min_product;
  }
};

sp_element *search_diagonal_carefully(sp_matrix &m, int step) {
  const int n = m.size;
  std::vector<int> &p = m.markowitz_prod;
  p[n + 1] = p[step];
  pivot_choice choice;
  for (int pos = n + 1; pos > step; --pos) {
    if (p[pos] > choice.min_product) continue;
    sp_element *d = m.diag[pos == n + 1 ? step : pos];
    if (!d) continue;
    const double mag = magnitude(m, *d);
    if (mag <= m.abs_threshold) continue;
    const double largest_other = largest_other_in_col(m, *d);
    if (mag <= m.rel_threshold * largest_other) continue;
    if (choice.offer(d, p[pos], largest_other / mag)) break;
  }
  return choice.chosen;
}

sp_element *search_entire_matrix(sp_matrix &m, int step) {
  pivot_choice choice;
  sp_element *largest_element = nullptr;
  double largest_mag = 0.0;
  for (int j = step; j <= m.size; ++j) {
    sp_element *first = first_in_reduced_col(m, j);
    double largest_in_col = 0.0;
    for (const sp_element *e = first; e; e = e->next_in_col)
      largest_in_col = std::max(largest_in_col, magnitude(m, *e));
    if (largest_in_col == 0.0) continue;
    for (sp_element *e = first; e; e = e->next_in_col) {
      const double mag = magnitude(m, *e);
      if (mag > largest_mag) {
        largest_element = e;
        largest_mag = mag;
      }
      const int product = markowitz_product(m.markowitz_row[e->row], m.markowitz_col[e->col]);
      if (product > choice.min_product || mag <= m.rel_threshold * largest_in_col ||
          mag <= m.abs_threshold)
        continue;
      if (choice.offer(e, product, largest_in_col / mag)) return choice.chosen;
    }
  }
  if (choice.chosen) return choice.chosen;
  if (largest_mag == 0.0) {
    m.error = kSpSingular;
    return nullptr;
  }
  // Nothing passed the thresholds: the largest element is the least bad pivot.
  m.error = kSpSmallPivot;
  return largest_element;
}

sp_element *sp_search_pivot(sp_matrix &m, int step, int diag_pivoting) {
  if (m.singletons) {
    if (sp_element *pivot = search_singletons(m, step)) {
      m.pivot_method = 's';
      return pivot;
    }
  }
  if (diag_pivoting) {
    if (sp_element *pivot = search_diagonal_quickly(m, step)) {
      m.pivot_method = 'q';
      return pivot;
    }
    if (sp_element *pivot = search_diagonal_carefully(m, step)) {
      m.pivot_method = 'd';
      return pivot;
    }
  }
  m.pivot_method = 'e';
  return search_entire_matrix(m, step);
}

// ---------------------------------------------------------------------------------------------
// Row and column exchanges of the step's line with a later one. A row exchange walks the two row
// lists and re-links the column lists they cross, each from its first reduced element, where the
// two exchanged rows begin; a column exchange does the same with the roles of rows and columns
// swapped.

struct list_axis {
  sp_element *sp_element::*next;  // link along the list
  int sp_element::*index;         // position along the list (row of a column list)
};

constexpr list_axis kColumnList = {&sp_element::next_in_col, &sp_element::row};
constexpr list_axis kRowList = {&sp_element::next_in_row, &sp_element::col};

// In one list ordered by `axis.index`, `at_a` sits at position a and `at_b` at b (a < b; either
// may be NULL); afterwards they sit at each other's positions, the list still in order. `from` is
// a link of the list at or before position a.
void swap_positions(sp_element **from, list_axis axis, sp_element *at_a, sp_element *at_b, int a,
                    int b) {
  sp_element **link = from;
  while (*link && (*link)->*axis.index < a) link = &((*link)->*axis.next);
  if (at_a && at_b) {
    sp_element **link_b = &(at_a->*axis.next);
    while (*link_b != at_b) link_b = &((*link_b)->*axis.next);
    if (link_b == &(at_a->*axis.next)) {
      at_a->*axis.next = at_b->*axis.next;
      at_b->*axis.next = at_a;
      *link = at_b;
    } else {
      sp_element *after_a = at_a->*axis.next;
      sp_element *after_b = at_b->*axis.next;
      *link = at_b;
      at_b->*axis.next = after_a;
      *link_b = at_a;
      at_a->*axis.next = after_b;
    }
    at_a->*axis.index = b;
    at_b->*axis.index = a;
  } else if (at_a) {
    *link = at_a->*axis.next;
    sp_element **place = link;
    while (*place && (*place)->*axis.index < b) place = &((*place)->*axis.next);
    at_a->*axis.next = *place;
    *place = at_a;
    at_a->*axis.index = b;
  } else if (at_b) {
    sp_element **place = link;
    while (*place != at_b) place = &((*place)->*axis.next);
    *place = at_b->*axis.next;
    at_b->*axis.next = *link;
    *link = at_b;
    at_b->*axis.index = a;
  }
}

// Exchanges rows (or columns) step and b > step.
void exchange_lines(sp_matrix &m, int step, int b, bool rows) {
  if (step == b) return;
  const int a = step;
  const list_axis walk = rows ? kRowList : kColumnList;
  const list_axis cross = rows ? kColumnList : kRowList;
  std::vector<sp_element *> &heads = rows ? m.first_in_row : m.first_in_col;
  std::vector<sp_element **> &links = rows ? m.reduced_row_link : m.reduced_col_link;
  std::vector<sp_element **> &cross_links = rows ? m.reduced_col_link : m.reduced_row_link;
  sp_element *in_a = heads[a];
  sp_element *in_b = heads[b];
  while (in_a || in_b) {
    const bool take_a = in_a && (!in_b || in_a->*walk.index <= in_b->*walk.index);
    const bool take_b = in_b && (!in_a || in_b->*walk.index <= in_a->*walk.index);
    sp_element *at_a = take_a ? in_a : nullptr;
    sp_element *at_b = take_b ? in_b : nullptr;
    const int line = take_a ? in_a->*walk.index : in_b->*walk.index;
    if (take_a) in_a = in_a->*walk.next;
    if (take_b) in_b = in_b->*walk.next;
    swap_positions(cross_links[line], cross, at_a, at_b, a, b);
  }
  if (m.internal_vectors_allocated) {
    std::vector<int> &counts = rows ? m.markowitz_row : m.markowitz_col;
    std::swap(counts[a], counts[b]);
  }
  std::swap(heads[a], heads[b]);
  swap_reduced_links(links, heads, a, b);
  std::vector<int> &int_to_ext = rows ? m.int_to_ext_row : m.int_to_ext_col;
  std::vector<int> &ext_to_int = rows ? m.ext_to_int_row : m.ext_to_int_col;
  std::swap(int_to_ext[a], int_to_ext[b]);
  ext_to_int[int_to_ext[a]] = a;
  ext_to_int[int_to_ext[b]] = b;
}

void exchange_to_step(sp_matrix &m, sp_element *pivot, int step) {
  const int row = pivot->row;
  const int col = pivot->col;
  m.pivot_row_before = row;
  m.pivot_col_before = col;
  if (row == step && col == step) return;
  std::vector<int> &p = m.markowitz_prod;
  if (row == col) {
    exchange_lines(m, step, row, true);
    exchange_lines(m, step, col, false);
    std::swap(p[step], p[row]);
    std::swap(m.diag[step], m.diag[row]);
    return;
  }
  const int old_step = p[step], old_row = p[row], old_col = p[col];
  if (row != step) {
    exchange_lines(m, step, row, true);
    m.odd_interchanges ^= 1;
    p[row] = markowitz_product(m.markowitz_row[row], m.markowitz_col[row]);
    track_singleton(m, old_row, p[row]);
  }
  if (col != step) {
    exchange_lines(m, step, col, false);
    m.odd_interchanges ^= 1;
    p[col] = markowitz_product(m.markowitz_row[col], m.markowitz_col[col]);
    track_singleton(m, old_col, p[col]);
    m.diag[col] = find_in_reduced_col(m, col, col);
  }
  if (row != step) m.diag[row] = find_in_reduced_col(m, row, row);
  m.diag[step] = pivot;
  p[step] = markowitz_product(m.markowitz_row[step], m.markowitz_col[step]);
  track_singleton(m, old_step, p[step]);
}

// ---------------------------------------------------------------------------------------------
// Elimination and refactorisation

template <bool Complex>
sp_scalar reciprocal(sp_scalar v) {
  if constexpr (!Complex) {
    return {1.0 / v.re, 0.0};
  } else {
    // Divides by the larger part so that neither square can overflow.
    const double a = v.re, b = v.im;
    sp_scalar r;
    if ((a >= b && a > -b) || (a < b && a <= -b)) {
      const double t = b / a;
      r.re = 1.0 / (a + t * b);
      r.im = -t * r.re;
    } else {
      const double t = a / b;
      r.im = -1.0 / (b + t * a);
      r.re = -t * r.im;
    }
    return r;
  }
}

template <bool Complex>
bool pivot_is_zero(const sp_element &pivot) {
  // The real form tests the real part alone; the complex form the magnitude.
  return sp_is_zero<Complex>(sp_load<Complex>(pivot));
}

template <bool Complex>
int eliminate(sp_matrix &m, sp_element *pivot, int step) {
  if (pivot_is_zero<Complex>(*pivot)) {
    record_failure(m, step, kSpSingular);
    return kSpSingular;
  }
  const sp_scalar inverse = reciprocal<Complex>(sp_load<Complex>(*pivot));
  sp_store<Complex>(*pivot, inverse);
  // Each row below the pivot is updated in increasing column order, so its fill-ins are placed
  // by a walk from its last updated element.
  std::vector<sp_element *> &last_in_row = m.row_table;
  for (sp_element *lower = pivot->next_in_col; lower; lower = lower->next_in_col)
    last_in_row[lower->row] = lower;
  for (sp_element *upper = pivot->next_in_row; upper; upper = upper->next_in_row) {
    const sp_scalar u = sp_mul<Complex>(sp_load<Complex>(*upper), inverse);
    sp_store<Complex>(*upper, u);
    sp_element **link = &upper->next_in_col;
    for (const sp_element *lower = pivot->next_in_col; lower; lower = lower->next_in_col) {
      const int row = lower->row;
      while (*link && (*link)->row < row) link = &(*link)->next_in_col;
      if ((!*link || (*link)->row > row) &&
          !create_counted_fillin(m, row, upper->col, link, &last_in_row[row]->next_in_row))
        return kSpNoMemory;
      sp_element &target = **link;
      sp_store<Complex>(target, sp_sub<Complex>(sp_load<Complex>(target),
                                                sp_mul<Complex>(u, sp_load<Complex>(*lower))));
      last_in_row[row] = &target;
      link = &target.next_in_col;
    }
  }
  return kSpOk;
}

int eliminate_any(sp_matrix &m, sp_element *pivot, int step) {
  const int result = m.complex ? eliminate<true>(m, pivot, step) : eliminate<false>(m, pivot, step);
  if (result == kSpNoMemory) m.error = kSpNoMemory;
  return result;
}

// Left-looking column k with the intermediate vector as a dense copy of the column.
template <bool Complex>
bool refactor_column_direct(sp_matrix &m, int k) {
  double *dense = m.intermediate.data();
  for (const sp_element *e = m.first_in_col[k]; e; e = e->next_in_col)
    sp_vector_put<Complex>(dense, e->row, sp_load<Complex>(*e));
  for (sp_element *e = m.first_in_col[k]; e && e->row < k; e = e->next_in_col) {
    const int j = e->row;
    const sp_scalar u = sp_mul<Complex>(sp_vector_get<Complex>(dense, j), sp_load<Complex>(*m.diag[j]));
    sp_store<Complex>(*e, u);
    for (const sp_element *l = m.diag[j]->next_in_col; l; l = l->next_in_col) {
      const sp_scalar below = sp_vector_get<Complex>(dense, l->row);
      sp_vector_put<Complex>(dense, l->row, sp_sub<Complex>(below, sp_mul<Complex>(u, sp_load<Complex>(*l))));
    }
  }
  sp_element *pivot = m.diag[k];
  if (!pivot) return false;
  for (sp_element *l = pivot->next_in_col; l; l = l->next_in_col)
    sp_store<Complex>(*l, sp_vector_get<Complex>(dense, l->row));
  const sp_scalar pivot_value = sp_vector_get<Complex>(dense, k);
  if (sp_is_zero<Complex>(pivot_value)) return false;
  sp_store<Complex>(*pivot, reciprocal<Complex>(pivot_value));
  return true;
}

// Left-looking column k updating the column's elements through a row-to-element table.
template <bool Complex>
bool refactor_column_indirect(sp_matrix &m, int k) {
  sp_element **by_row = m.row_table.data();
  for (sp_element *e = m.first_in_col[k]; e; e = e->next_in_col) by_row[e->row] = e;
  for (sp_element *e = m.first_in_col[k]; e && e->row < k; e = e->next_in_col) {
    const int j = e->row;
    const sp_scalar u = sp_mul<Complex>(sp_load<Complex>(*e), sp_load<Complex>(*m.diag[j]));
    sp_store<Complex>(*e, u);
    for (const sp_element *l = m.diag[j]->next_in_col; l; l = l->next_in_col) {
      sp_element &target = *by_row[l->row];
      sp_store<Complex>(target, sp_sub<Complex>(sp_load<Complex>(target),
                                                sp_mul<Complex>(u, sp_load<Complex>(*l))));
    }
  }
  sp_element *pivot = m.diag[k];
  if (!pivot || pivot_is_zero<Complex>(*pivot)) return false;
  sp_store<Complex>(*pivot, reciprocal<Complex>(sp_load<Complex>(*pivot)));
  return true;
}

template <bool Complex>
int refactor(sp_matrix &m) {
  const int n = m.size;
  sp_element *first = m.diag[1];
  if (!first || pivot_is_zero<Complex>(*first)) {
    record_failure(m, 1, kSpZeroPivot);
    return kSpZeroPivot;
  }
  sp_store<Complex>(*first, reciprocal<Complex>(sp_load<Complex>(*first)));
  const std::vector<int> &direct = Complex ? m.complex_direct : m.real_direct;
  for (int k = 2; k <= n; ++k) {
    const bool ok = direct[k] ? refactor_column_direct<Complex>(m, k)
                              : refactor_column_indirect<Complex>(m, k);
    if (!ok) {
      record_failure(m, k, kSpZeroPivot);
      return kSpZeroPivot;
    }
  }
  return kSpOk;
}

}  // namespace

int sp_order_and_factor(sp_matrix *m, const double *rhs, double rel_threshold,
                        double abs_threshold, int diag_pivoting) {
  if (!m) return kSpNoMemory;
  m->error = kSpOk;
  m->factored = 0;
  if (!(rel_threshold > 0.0 && rel_threshold <= 1.0)) rel_threshold = m->rel_threshold;
  m->rel_threshold = rel_threshold;
  if (!(abs_threshold >= 0.0)) abs_threshold = m->abs_threshold;
  m->abs_threshold = abs_threshold;

  const int n = m->size;
  if (!m->rows_linked) sp_link_rows(*m);
  if (!m->internal_vectors_allocated && sp_create_internal_vectors(*m) != kSpOk) return m->error;
  start_reduced_links(*m);
  int step = 1;
  if (!m->needs_ordering) {
    // Keep the old order for as long as its pivots stay large enough in their columns.
    for (; step <= n; ++step) {
      sp_element *pivot = m->diag[step];
      if (!pivot) break;
      double largest_below = 0.0;
      for (const sp_element *e = pivot->next_in_col; e; e = e->next_in_col)
        largest_below = std::max(largest_below, magnitude(*m, *e));
      if (!(largest_below * rel_threshold < magnitude(*m, *pivot))) break;
      if (eliminate_any(*m, pivot, step) >= kSpZeroPivot) return m->error;
      advance_reduced_links(*m, step);
    }
  }
  if (step <= n) {
    // Until this ordering completes, the structure is not closed under the order its exchanges
    // leave behind, so a refactorisation must not rely on it.
    m->needs_ordering = 1;
    count_markowitz(*m, rhs, step);
    m->max_row_count_lower = -1;
    for (; step <= n; ++step) {
      sp_element *pivot = sp_search_pivot(*m, step, diag_pivoting);
      if (!pivot) {
        record_failure(*m, step, kSpSingular);
        return kSpSingular;
      }
      exchange_to_step(*m, pivot, step);
      if (eliminate_any(*m, pivot, step) >= kSpZeroPivot) return m->error;
      update_markowitz(*m, *pivot);
      advance_reduced_links(*m, step);
    }
  }
  m->needs_ordering = 0;
  m->reordered = 1;
  m->factored = 1;
  return m->error;
}

int sp_factor(sp_matrix *m) {
  if (!m) return kSpNoMemory;
  if (m->needs_ordering) return sp_order_and_factor(m, nullptr, 0.0, 0.0, 1);
  m->factored = 0;
  m->error = kSpOk;
  if (!m->internal_vectors_allocated && sp_create_internal_vectors(*m) != kSpOk) return m->error;
  if (!m->partitioned) sp_partition(m, 0);
  if (m->size > 0) {
    const int result = m->complex ? refactor<true>(*m) : refactor<false>(*m);
    if (result != kSpOk) return result;
  }
  m->factored = 1;
  m->error = kSpOk;
  return kSpOk;
}

void sp_partition(sp_matrix *m, int mode) {
  if (!m || m->partitioned) return;
  if (!m->internal_vectors_allocated && sp_create_internal_vectors(*m) != kSpOk) return;
  m->partitioned = 1;
  const int n = m->size;
  if (mode == 1 || mode == 2) {
    std::fill(m->real_direct.begin(), m->real_direct.end(), mode == 1 ? 1 : 0);
    std::fill(m->complex_direct.begin(), m->complex_direct.end(), mode == 1 ? 1 : 0);
    return;
  }
  // Dense scatter pays when the column's updates (No) outweigh touching its elements; a complex
  // operation costs about twice a real one, hence the two weightings.
  std::vector<std::int64_t> below_diagonal;
  try {
    below_diagonal.assign(static_cast<std::size_t>(n) + 1, 0);
  } catch (const std::bad_alloc &) {
    // Without the counts every column keeps the pointer refactorisation.
    std::fill(m->real_direct.begin(), m->real_direct.end(), 0);
    std::fill(m->complex_direct.begin(), m->complex_direct.end(), 0);
    return;
  }
  for (int j = 1; j <= n; ++j)
    for (const sp_element *e = m->first_in_col[j]; e; e = e->next_in_col)
      if (e->row > j) ++below_diagonal[j];
  for (int k = 1; k <= n; ++k) {
    std::int64_t elements = 0, above = 0, operations = 0;
    for (const sp_element *e = m->first_in_col[k]; e; e = e->next_in_col) {
      ++elements;
      if (e->row < k) {
        ++above;
        operations += below_diagonal[e->row];
      }
    }
    m->real_direct[k] = above + operations > 3 * elements - 2 * above ? 1 : 0;
    m->complex_direct[k] = above + operations > 7 * elements - 4 * above ? 1 : 0;
  }
}
