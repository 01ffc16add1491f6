/*
 * Holds the sparse matrix's storage, index translation, stamping helpers and triangular solves. An
 * access by external indices first gets internal numbers, then searches the sorted column list and
 * links in a new element taken from a pool when none is found. Elements sit in blocks that are not
 * moved, so their addresses survive the growth of the vectors around them. Row lists exist only
 * after `sp_link_rows`; from then on new elements enter both lists. A solve needs the factors in
 * place and the scratch vectors of the current size, and enlarging the matrix discards those
 * vectors.
 */
#include "numerics/sp_matrix.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "numerics/sp_matrix_impl.h"

namespace {

// Room after growing by the growth factor, at least `needed` (<= kSpMaxSize), at most the bound.
int grown_room(int needed, int old_room) {
  // The product is formed and capped in double, so it cannot overflow int before the cap at
  // kSpMaxSize applies.
  const double grown = std::min(kSpGrowthFactor * old_room, static_cast<double>(kSpMaxSize));
  return std::max(needed, static_cast<int>(grown));
}

// Makes a fresh block the current one. Entries left in the previous block would no longer be
// handed out, so after creation this runs only when `remaining` is 0. If push_back throws, the
// block is still owned by the local pointer and is freed.
bool pool_add_block(sp_element_pool &pool, std::size_t count) {
  std::unique_ptr<sp_element[]> block(new (std::nothrow) sp_element[count]);
  if (!block) return false;
  try {
    pool.blocks.push_back(std::move(block));
  } catch (const std::bad_alloc &) {
    return false;
  }
  pool.next = pool.blocks.back().get();
  pool.remaining = count;
  return true;
}

// Hands out the next unused entry without setting its fields; `create_element` does that. Elements
// are not given back singly: a block lives as long as its pool.
sp_element *pool_take(sp_element_pool &pool) {
  if (pool.remaining == 0 && !pool_add_block(pool, kSpElementsPerBlock)) return nullptr;
  --pool.remaining;
  return pool.next++;
}

// Only entries beyond the old length get `fill`; existing ones keep their values. When memory runs
// out the vector stays as it was, so the caller can report the error with the old contents intact.
template <class T>
bool grow_vector(std::vector<T> &v, std::size_t entries, T fill) {
  try {
    v.resize(entries, fill);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Identity map over the entries from `from` on.
bool grow_identity(std::vector<int> &v, int room) {
  // The old length is taken before the resize, so mappings already assigned are not overwritten.
  // An empty vector with room 6 becomes the seven entries 0 .. 6.
  const std::size_t from = v.size();
  if (!grow_vector(v, static_cast<std::size_t>(room) + 1, 0)) return false;
  for (std::size_t i = from; i < v.size(); ++i) v[i] = static_cast<int>(i);
  return true;
}

void discard_internal_vectors(sp_matrix &m) {
  // Sized for the old n: the next factorisation makes them again.
  std::vector<int>().swap(m.markowitz_row);
  // Swapping with an empty temporary gives the memory back, which clear() would not be bound to
  // do.
  std::vector<int>().swap(m.markowitz_col);
  std::vector<int>().swap(m.markowitz_prod);
  std::vector<int>().swap(m.real_direct);
  std::vector<int>().swap(m.complex_direct);
  std::vector<double>().swap(m.intermediate);
  std::vector<sp_element *>().swap(m.row_table);
  std::vector<sp_element **>().swap(m.reduced_col_link);
  std::vector<sp_element **>().swap(m.reduced_row_link);
  // This flag makes `can_solve` refuse until the vectors exist again, even though `factored` may
  // still be set.
  m.internal_vectors_allocated = 0;
  m.partitioned = 0;
}

// Raises the internal size to new_size, with room to spare so that not every new index
// reallocates. The vectors have one entry more than the room because internal numbers start at 1.
bool enlarge(sp_matrix &m, int new_size) {
  if (new_size > m.allocated_size) {
    const int room = grown_room(new_size, m.allocated_size);
    const std::size_t entries = static_cast<std::size_t>(room) + 1;
    if (!grow_identity(m.int_to_ext_row, room) || !grow_identity(m.int_to_ext_col, room) ||
        !grow_vector<sp_element *>(m.diag, entries, nullptr) ||
        !grow_vector<sp_element *>(m.first_in_row, entries, nullptr) ||
        !grow_vector<sp_element *>(m.first_in_col, entries, nullptr)) {
      m.error = kSpNoMemory;
      return false;
    }
    // Raised only after all five vectors have grown, so a failure partway leaves the old bound in
    // force and the next attempt grows them again.
    m.allocated_size = room;
  }
  m.size = new_size;
  discard_internal_vectors(m);
  return true;
}

// Internal number of external index `ext`, handed out (for row and column alike) the first time
// the index is seen.
bool assign_internal(sp_matrix &m, int ext) {
  // -1 marks an external index not seen yet. Numbers follow the order of first use: in a matrix
  // created with size 0, a first access to (5, 2) makes 5 internal 1 and 2 internal 2, leaving
  // internal size 2 and external size 5.
  if (m.ext_to_int_row[ext] != -1) return true;
  const int internal = m.current_size + 1;
  if (internal > m.size && !enlarge(m, internal)) return false;
  m.current_size = internal;
  m.ext_to_int_row[ext] = internal;
  m.ext_to_int_col[ext] = internal;
  m.int_to_ext_row[internal] = ext;
  m.int_to_ext_col[internal] = ext;
  return true;
}

// Turns external indices in 1 .. kSpMaxSize into internal ones, assigning the row's number before
// the column's. The external maps must grow first, because `assign_internal` reads them at these
// indices; their new entries start at -1. On failure m.error is set and the outputs are not
// written.
bool translate(sp_matrix &m, int row, int col, int *internal_row, int *internal_col) {
  const int larger = std::max(row, col);
  if (larger > m.allocated_ext_size) {
    const int room = grown_room(larger, m.allocated_ext_size);
    const std::size_t entries = static_cast<std::size_t>(room) + 1;
    if (!grow_vector(m.ext_to_int_row, entries, -1) || !grow_vector(m.ext_to_int_col, entries, -1)) {
      m.error = kSpNoMemory;
      return false;
    }
    m.allocated_ext_size = room;
  }
  m.ext_size = std::max(m.ext_size, larger);
  if (!assign_internal(m, row) || !assign_internal(m, col)) return false;
  *internal_row = m.ext_to_int_row[row];
  *internal_col = m.ext_to_int_col[col];
  return true;
}

// New element at (row, col) in front of *col_link. Before the rows are linked only the column
// list holds it; afterwards it also goes into its row list (searched from *row_from) and an
// element that is not a fill-in changes the structure, so the next factorisation orders anew.
sp_element *create_element(sp_matrix &m, int row, int col, sp_element **col_link, bool fillin,
                           sp_element **row_from) {
  // Taken before any list is touched, so running out of memory leaves the structure unchanged.
  sp_element *e = pool_take(fillin ? m.fillin_pool : m.element_pool);
  if (!e) {
    m.error = kSpNoMemory;
    return nullptr;
  }
  e->re = 0.0;
  e->im = 0.0;
  e->row = row;
  e->col = col;
  e->init_info = nullptr;
  e->next_in_row = nullptr;
  e->next_in_col = *col_link;
  *col_link = e;
  if (row == col) m.diag[row] = e;
  // Until the rows are linked, row_from is not used: `sp_link_rows` later builds all row lists in
  // one pass.
  if (m.rows_linked) {
    sp_element **row_link = row_from;
    while (*row_link && (*row_link)->col < col) row_link = &(*row_link)->next_in_row;
    e->next_in_row = *row_link;
    *row_link = e;
    if (fillin)
      ++m.fillins;
    else
      m.needs_ordering = 1;
  }
  ++m.elements;
  return e;
}

// Visits columns from last to first, each from its top row down. The link to the next element is
// read after the visit, so `visit` must leave next_in_col alone.
template <class Visit>
void for_each_element(sp_matrix &m, Visit visit) {
  for (int col = m.size; col >= 1; --col)
    for (sp_element *e = m.first_in_col[col]; e; e = e->next_in_col) visit(*e, col);
}

// Starts a new round of values while keeping structure and pivot order. The trash element is
// emptied because stamps on ground pile up there. prev_complex may be updated only after the
// callers have dealt with old imaginary parts, since they compare it with the current flag.
void reset_state(sp_matrix &m) {
  m.trash = sp_element{};
  m.error = kSpOk;
  m.factored = 0;
  m.singular_row = 0;
  m.singular_col = 0;
  m.prev_complex = m.complex;
}

// Writes the template only when all four addresses exist, so a failed stamp leaves t as it was.
// The result is 4 even when an index was refused; m->error tells an index that was too large from
// a lack of memory.
int fill_template(sp_template *t, double *first, double *second, double *third, double *fourth) {
  if (!first || !second || !third || !fourth) return kSpNoMemory;
  t->first = first;
  t->second = second;
  t->third_negated = third;
  t->fourth_negated = fourth;
  return kSpOk;
}

// Gathers rhs into t in internal order through `map` (internal to external).
template <bool Complex>
void gather(double *t, const double *rhs, const std::vector<int> &map, int n) {
  // t is 1-based like the internal numbers, the caller's vector 0-based: with map[1] = 5, t(1)
  // takes rhs entry 4.
  for (int i = n; i >= 1; --i) sp_vector_put<Complex>(t, i, sp_vector_get<Complex>(rhs, map[i] - 1));
}

template <bool Complex>
void scatter(double *solution, const double *t, const std::vector<int> &map, int n) {
  // Only positions named by the map are written; entries of external indices that no internal
  // number maps to keep what the caller had there.
  for (int i = n; i >= 1; --i) sp_vector_put<Complex>(solution, map[i] - 1, sp_vector_get<Complex>(t, i));
}

// t(index of e) -= s x e for every e along a list from `first`.
template <bool Complex>
void subtract_along(double *t, const sp_element *first, sp_element *sp_element::*next,
                    int sp_element::*index, sp_scalar s) {
  // The two member pointers choose the direction: next_in_col with row walks down a column,
  // next_in_row with col walks along a row.
  for (const sp_element *e = first; e; e = e->*next) {
    const sp_scalar old = sp_vector_get<Complex>(t, e->*index);
    sp_vector_put<Complex>(t, e->*index, sp_sub<Complex>(old, sp_mul<Complex>(s, sp_load<Complex>(*e))));
  }
}

// s minus e x t(index of e) for every e along a list from `first`, one product at a time.
template <bool Complex>
sp_scalar reduce_along(sp_scalar s, const double *t, const sp_element *first,
                       sp_element *sp_element::*next, int sp_element::*index) {
  for (const sp_element *e = first; e; e = e->*next)
    s = sp_sub<Complex>(s, sp_mul<Complex>(sp_load<Complex>(*e), sp_vector_get<Complex>(t, e->*index)));
  return s;
}

// Forward substitution with L, then backward with the unit U, both stored in place.
template <bool Complex>
void solve_plain(sp_matrix &m, const double *rhs, double *solution) {
  const int n = m.size;
  double *t = m.intermediate.data();
  // The right-hand side is copied completely before anything is written to the solution, which is
  // why both may be the same array.
  gather<Complex>(t, rhs, m.int_to_ext_row, n);
  for (int i = 1; i <= n; ++i) {
    sp_scalar ti = sp_vector_get<Complex>(t, i);
    // A zero entry changes nothing below it, so a sparse right-hand side skips whole columns.
    if (sp_is_zero<Complex>(ti)) continue;
    // The diagonal element holds the reciprocal of the pivot, so this multiplication is the
    // division by L's diagonal. For A = [2 4; 1 5] the stored values are 0.5 and 2 in row 1, 1 and
    // 1/3 in row 2; b = (8, 7) gives t1 = 8 x 0.5 = 4, then t2 = (7 - 4 x 1) / 3 = 1.
    ti = sp_mul<Complex>(ti, sp_load<Complex>(*m.diag[i]));
    sp_vector_put<Complex>(t, i, ti);
    subtract_along<Complex>(t, m.diag[i]->next_in_col, &sp_element::next_in_col, &sp_element::row, ti);
  }
  // Row i needs only the entries after i, which are final when going upwards. U's diagonal is 1
  // and not stored, so nothing is scaled: the example ends with t1 = 4 - 2 x 1 = 2, so x = (2, 1).
  for (int i = n; i >= 1; --i) {
    const sp_scalar ti = sp_vector_get<Complex>(t, i);
    sp_vector_put<Complex>(
        t, i, reduce_along<Complex>(ti, t, m.diag[i]->next_in_row, &sp_element::next_in_row, &sp_element::col));
  }
  scatter<Complex>(solution, t, m.int_to_ext_col, n);
}

// A^T = U^T L^T: forward with the unit U^T, then backward with L^T.
template <bool Complex>
void solve_transposed(sp_matrix &m, const double *rhs, double *solution) {
  const int n = m.size;
  double *t = m.intermediate.data();
  // Transposing swaps the roles of the maps: the right-hand side is read through the column map
  // and the solution written through the row map.
  gather<Complex>(t, rhs, m.int_to_ext_col, n);
  for (int i = 1; i <= n; ++i) {
    const sp_scalar ti = sp_vector_get<Complex>(t, i);
    if (sp_is_zero<Complex>(ti)) continue;
    // No scaling by the diagonal here, since U^T has ones on it. With the factors of A = [2 4; 1
    // 5] and b = (5, 13), t2 becomes 13 - 5 x 2 = 3.
    subtract_along<Complex>(t, m.diag[i]->next_in_row, &sp_element::next_in_row, &sp_element::col, ti);
  }
  for (int i = n; i >= 1; --i) {
    const sp_scalar ti = sp_vector_get<Complex>(t, i);
    const sp_scalar reduced =
        reduce_along<Complex>(ti, t, m.diag[i]->next_in_col, &sp_element::next_in_col, &sp_element::row);
    // The reciprocal pivots belong to L^T and are applied after the reduction: t2 = 3 x 1/3 = 1,
    // then t1 = (5 - 1 x 1) x 0.5 = 2.
    sp_vector_put<Complex>(t, i, sp_mul<Complex>(reduced, sp_load<Complex>(*m.diag[i])));
  }
  scatter<Complex>(solution, t, m.int_to_ext_row, n);
}

bool can_solve(const sp_matrix *m, const double *rhs, const double *solution) {
  // The factors and the scratch vector exist only after a successful factorisation at the
  // current size.
  return m && rhs && solution && m->factored && m->internal_vectors_allocated;
}

}  // namespace

sp_matrix *sp_create(int n, int complex_flag, int *error) {
  if (error) *error = kSpOk;
  if (n < 0 || n > kSpMaxSize) {
    if (error) *error = kSpInvalidSize;
    return nullptr;
  }
  std::unique_ptr<sp_matrix> m(new (std::nothrow) sp_matrix());
  if (!m) {
    if (error) *error = kSpNoMemory;
    return nullptr;
  }
  // Even a matrix of size 0 gets room for kSpMinimumSize indices, so small systems can grow for a
  // while without reallocating.
  const int room = std::max(n, kSpMinimumSize);
  m->identifier = kSpIdentifier;
  m->complex = complex_flag ? 1 : 0;
  m->prev_complex = m->complex;
  m->factored = 0;
  m->elements = 0;
  m->error = kSpOk;
  m->fillins = 0;
  m->reordered = 0;
  m->needs_ordering = 1;
  m->odd_interchanges = 0;
  m->partitioned = 0;
  m->rows_linked = 0;
  m->internal_vectors_allocated = 0;
  m->singular_row = 0;
  m->singular_col = 0;
  m->singletons = 0;
  m->max_row_count_lower = 0;
  m->pivot_row_before = 0;
  m->pivot_col_before = 0;
  m->pivot_method = 0;
  m->size = n;
  m->allocated_size = room;
  m->ext_size = n;
  m->allocated_ext_size = room;
  // No external index has an internal number yet, whatever n is; numbers are handed out as
  // elements are first accessed.
  m->current_size = 0;
  m->rel_threshold = kSpDefaultRelThreshold;
  m->abs_threshold = kSpDefaultAbsThreshold;
  m->trash = sp_element{};

  const std::size_t entries = static_cast<std::size_t>(room) + 1;
  // The chain stops at the first failure, and the unique_ptr then frees the handle with whatever
  // was already made.
  const bool made =
      grow_vector<sp_element *>(m->diag, entries, nullptr) &&
      grow_vector<sp_element *>(m->first_in_col, entries, nullptr) &&
      grow_vector<sp_element *>(m->first_in_row, entries, nullptr) &&
      grow_identity(m->int_to_ext_row, room) && grow_identity(m->int_to_ext_col, room) &&
      grow_vector(m->ext_to_int_row, entries, -1) && grow_vector(m->ext_to_int_col, entries, -1) &&
      pool_add_block(m->element_pool, kSpFirstElementsPerIndex * room) &&
      pool_add_block(m->fillin_pool, kSpFirstFillinsPerIndex * room);
  if (!made) {
    if (error) *error = kSpNoMemory;
    return nullptr;
  }
  m->ext_to_int_row[0] = 0;
  m->ext_to_int_col[0] = 0;
  return m.release();
}

// The vectors and pool blocks free themselves with the handle; every element address and filled
// template dangles afterwards.
void sp_destroy(sp_matrix *m) { delete m; }

int sp_error(const sp_matrix *m) { return m ? m->error : kSpNoMemory; }

void sp_singular_position(const sp_matrix *m, int *row, int *col) {
  const bool failed = m && (m->error == kSpSingular || m->error == kSpZeroPivot);
  if (row) *row = failed ? m->singular_row : 0;
  if (col) *col = failed ? m->singular_col : 0;
}

// The two sizes differ when indices are sparse: created with size 0 and accessed only at (5, 5),
// the matrix has external size 5 and internal size 1.
int sp_size(const sp_matrix *m, int external_flag) {
  if (!m) return 0;
  return external_flag ? m->ext_size : m->size;
}

// Only the flag changes. prev_complex still remembers the old type, so the next `sp_clear` or
// `sp_initialize` knows that imaginary parts must be zeroed.
void sp_set_real(sp_matrix *m) {
  if (m) m->complex = 0;
}

void sp_set_complex(sp_matrix *m) {
  if (m) m->complex = 1;
}

int sp_fillin_count(const sp_matrix *m) { return m ? m->fillins : 0; }

int sp_element_count(const sp_matrix *m) { return m ? m->elements : 0; }

double *sp_get_element(sp_matrix *m, int row, int col) {
  if (!m || row < 0 || col < 0) return nullptr;
  // Ground is tested before the upper bound, so an index above kSpMaxSize paired with 0 gives the
  // trash element and no error.
  if (row == 0 || col == 0) return &m->trash.re;
  if (row > kSpMaxSize || col > kSpMaxSize) {
    m->error = kSpInvalidSize;
    return nullptr;
  }
  int internal_row = 0, internal_col = 0;
  if (!translate(*m, row, col, &internal_row, &internal_col)) return nullptr;
  // Diagonal elements are found directly, without walking the column.
  if (internal_row == internal_col && m->diag[internal_row]) return &m->diag[internal_row]->re;
  // Taken only after `translate`, which may reallocate first_in_col. The search stops at the first
  // row not below the wanted one, so link is also the place where a new element keeps the column
  // sorted.
  sp_element **link = &m->first_in_col[internal_col];
  while (*link && (*link)->row < internal_row) link = &(*link)->next_in_col;
  if (*link && (*link)->row == internal_row) return &(*link)->re;
  sp_element *e =
      create_element(*m, internal_row, internal_col, link, false, &m->first_in_row[internal_row]);
  return e ? &e->re : nullptr;
}

// The caller supplies the positions: link must be the point in the column list that keeps rows
// increasing, and row_from must lie at or before the new element's place in its row.
sp_element *sp_create_fillin(sp_matrix &m, int row, int col, sp_element **link,
                             sp_element **row_from) {
  return create_element(m, row, col, link, true, row_from);
}

void sp_link_rows(sp_matrix &m) {
  // Pushing from the last column to the first leaves every row list in increasing column order.
  for (int col = m.size; col >= 1; --col) {
    // Each element is pushed on the front of its row list, so the lists must be empty beforehand;
    // linking a second time would close them into loops.
    for (sp_element *e = m.first_in_col[col]; e; e = e->next_in_col) {
      e->col = col;
      e->next_in_row = m.first_in_row[e->row];
      m.first_in_row[e->row] = e;
    }
  }
  m.rows_linked = 1;
}

int sp_create_internal_vectors(sp_matrix &m) {
  // One entry more than the size, for internal numbers starting at 1.
  const std::size_t entries = static_cast<std::size_t>(m.size) + 1;
  try {
    m.markowitz_row.assign(entries, 0);
    m.markowitz_col.assign(entries, 0);
    m.markowitz_prod.assign(entries + 1, 0);
    m.real_direct.assign(entries, 0);
    m.complex_direct.assign(entries, 0);
    // Two doubles per entry, so the same scratch vector serves real and complex solves.
    m.intermediate.assign(2 * entries, 0.0);
    m.row_table.assign(entries, nullptr);
    m.reduced_col_link.assign(entries, nullptr);
    m.reduced_row_link.assign(entries, nullptr);
  } catch (const std::bad_alloc &) {
    // Drops the vectors already made, so the set exists either completely or not at all.
    discard_internal_vectors(m);
    m.error = kSpNoMemory;
    return kSpNoMemory;
  }
  m.internal_vectors_allocated = 1;
  return kSpOk;
}

// The address must come from `sp_get_element`, because the whole element is reached from its real
// part. Information stored on the trash element is lost at the next reset.
void sp_set_init_info(double *element, void *init_info) {
  if (element) sp_element_of(element)->init_info = init_info;
}

void *sp_get_init_info(const double *element) {
  if (!element) return nullptr;
  // Valid only while the real part is the first member of sp_element.
  return reinterpret_cast<const sp_element *>(element)->init_info;
}

void sp_clear(sp_matrix *m) {
  if (!m) return;
  // Imaginary parts are skipped only when the matrix is real now and was real at the last reset;
  // one just switched from complex to real still gets them zeroed.
  const bool imaginary = m->complex || m->prev_complex;
  for_each_element(*m, [imaginary](sp_element &e, int) {
    e.re = 0.0;
    if (imaginary) e.im = 0.0;
  });
  reset_state(*m);
}

int sp_initialize(sp_matrix *m, sp_loader loader) {
  if (!m) return kSpNoMemory;
  // Done before loading, because a loader for a real matrix may write just the real part and old
  // imaginary values would remain.
  if (m->prev_complex && !m->complex) for_each_element(*m, [](sp_element &e, int) { e.im = 0.0; });
  for (int col = m->size; col >= 1; --col) {
    for (sp_element *e = m->first_in_col[col]; e; e = e->next_in_col) {
      if (!e->init_info || !loader) {
        e->re = 0.0;
        e->im = 0.0;
        continue;
      }
      // The loader sees external indices, although the walk follows internal columns from the last
      // to the first.
      const int result = loader(&e->re, e->init_info, m->int_to_ext_row[e->row], m->int_to_ext_col[col]);
      if (result) {
        // The error is 2 whatever code the loader gave; that code itself goes back to the caller.
        m->error = kSpZeroPivot;
        return result;
      }
    }
  }
  reset_state(*m);
  return kSpOk;
}

int sp_stamp_admittance(sp_matrix *m, int a, int b, sp_template *t) {
  if (!m || !t) return kSpNoMemory;
  double *first = sp_get_element(m, a, a);
  double *second = sp_get_element(m, b, b);
  double *third = sp_get_element(m, b, a);
  double *fourth = sp_get_element(m, a, b);
  // With a at ground, (a, a) is the trash element; the swap puts the real diagonal first. For a =
  // 0, b = 3, first becomes (3, 3) and the other three are trash.
  if (a == 0) std::swap(first, second);
  return fill_template(t, first, second, third, fourth);
}

int sp_stamp_quad(sp_matrix *m, int row1, int row2, int col1, int col2, sp_template *t) {
  if (!m || !t) return kSpNoMemory;
  double *first = sp_get_element(m, row1, col1);
  double *second = sp_get_element(m, row2, col2);
  double *third = sp_get_element(m, row2, col1);
  double *fourth = sp_get_element(m, row1, col2);
  // Compared by address, since either row1 or col1 being 0 leads to the trash element. Row1 = 0,
  // col1 = 2, row2 = 3, col2 = 4 gives first = (3, 4).
  if (first == &m->trash.re) std::swap(first, second);
  return fill_template(t, first, second, third, fourth);
}

int sp_stamp_ones(sp_matrix *m, int pos, int neg, int eqn, sp_template *t) {
  if (!m || !t) return kSpNoMemory;
  // The order of these calls fixes the internal numbers of unseen indices: neg, then eqn, then
  // pos.
  double *fourth = sp_get_element(m, neg, eqn);
  double *third = sp_get_element(m, eqn, neg);
  double *second = sp_get_element(m, pos, eqn);
  double *first = sp_get_element(m, eqn, pos);
  // Nothing is added unless all four elements exist. Repeated calls accumulate, and with neg = 0
  // both -1 terms land on the trash element.
  const int result = fill_template(t, first, second, third, fourth);
  if (result != kSpOk) return result;
  *t->first += 1.0;
  *t->second += 1.0;
  *t->third_negated -= 1.0;
  *t->fourth_negated -= 1.0;
  return kSpOk;
}

void sp_solve(sp_matrix *m, const double *rhs, double *solution) {
  if (!can_solve(m, rhs, solution)) return;
  // The flag is read at solve time, so it must still be the type the matrix was factored with.
  if (m->complex)
    solve_plain<true>(*m, rhs, solution);
  else
    solve_plain<false>(*m, rhs, solution);
}

void sp_solve_transposed(sp_matrix *m, const double *rhs, double *solution) {
  if (!can_solve(m, rhs, solution)) return;
  if (m->complex)
    solve_transposed<true>(*m, rhs, solution);
  else
    solve_transposed<false>(*m, rhs, solution);
}
