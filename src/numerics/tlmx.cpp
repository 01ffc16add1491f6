/*
 * Implements a matrix whose elements live in a dense array, a sparse handle or an ordered map, as
 * its storage field says. Accesses that miss the inline dense path end in tlmx_elem, which turns a
 * position into an address and feeds the recorder. Writes pass through tlmx_put_located first,
 * which grows the matrix when needed and drops the cached decompositions, since these describe the
 * old elements. Conversion and growth build a second matrix, copy the elements, release the old
 * contents and move the new body into the old record, in that order, so the caller's pointer stays
 * valid.
 */
#include "numerics/tlmx.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "foundation/rbmap.h"
#include "foundation/tree.h"
#include "numerics/sp_matrix.h"

namespace {

constexpr char kNoTransposition = 'N';
// Negative, so inside() rejects it and tlmx_elem can never hand out the placeholder record.
constexpr int32_t kPlaceholderIndex = -2;

uint32_t normal_storage(uint32_t storage) {
  return storage == kTlmxSparse || storage == kTlmxMap ? storage : kTlmxDense;
}

int32_t doubles_per_element(const tlmx *m) { return m->is_complex ? 2 : 1; }

// Offset in doubles of element (row, col) of a dense array; the indices are inside the matrix.
size_t dense_offset(const tlmx *m, int32_t row, int32_t col) {
  // With 3 rows, element (1, 2) has index 1 + 2 * 3 = 7: double 7 of a real array, doubles 14 and
  // 15 of a complex one. The row count is the stride, so changing m->rows alone would misplace the
  // elements of a dense array.
  size_t index = static_cast<size_t>(row) + static_cast<size_t>(col) * static_cast<size_t>(m->rows);
  return m->is_complex ? 2 * index : index;
}

bool inside(const tlmx *m, int32_t row, int32_t col) {
  return row >= 0 && col >= 0 && row < m->rows && col < m->cols;
}

// An empty map of element records in column-major order.
rbmap *new_elem_map() {
  rbmap *map = rbmap_new();
  // Must be set before the first insert, because both the search and the iteration order rest on
  // it.
  if (map) map->compare = tlmx_key_cmp;
  return map;
}

// Element record (row, col) of map, found or added with value 0.
tlmx_elem_rec *find_or_add(rbmap *map, int32_t row, int32_t col) {
  if (!map) return nullptr;
  // The comparison reads only row and col, so a probe with these two filled in is enough.
  tlmx_elem_rec probe{};
  probe.row = row;
  probe.col = col;
  if (auto *found = static_cast<tlmx_elem_rec *>(rbmap_find(map, &probe))) return found;
  auto *rec = static_cast<tlmx_elem_rec *>(mem_calloc(1, sizeof(tlmx_elem_rec)));
  if (!rec) return nullptr;
  rec->row = row;
  rec->col = col;
  int added = 0;
  rbnode *entry = nullptr;
  rbmap_insert(map, rec, 0, nullptr, mem_free, &added, &entry, kRbKeepFirst);
  // A record that did not enter the map still belongs to this function; after a successful insert
  // it belongs to the map and callers must not free it.
  if (!added) {
    mem_free(rec);
    return nullptr;
  }
  rec->entry = entry;
  return rec;
}

// A map that cannot take its placeholder is given up, so the caller gets either a map with the
// placeholder or NULL.
rbmap *new_map_storage() {
  rbmap *map = new_elem_map();
  if (map && !find_or_add(map, kPlaceholderIndex, kPlaceholderIndex)) {
    obj_release(map);
    return nullptr;
  }
  return map;
}

void *new_data(uint32_t storage, int32_t rows, int32_t cols, int complex_flag) {
  if (storage == kTlmxSparse) {
    int error = 0;
    return sp_create(rows, complex_flag, &error);
  }
  if (storage == kTlmxMap) return new_map_storage();
  // Multiplied in 64 bits, since 65536 x 65536 would not fit in 32. The bound of 2^28 also makes
  // the narrowing of count below exact.
  int64_t count = static_cast<int64_t>(rows) * cols;
  if (count > kTlmxMaxElements) return nullptr;
  return mem_calloc(static_cast<int32_t>(count), complex_flag ? 2 * sizeof(double) : sizeof(double));
}

// Chooses the release by m->storage, which must therefore still name the kind that data was made
// with. Callers release the contents before they overwrite the record for this reason.
void release_data(tlmx *m) {
  void *data = m->data;
  m->data = nullptr;
  if (!data) return;
  if (m->storage == kTlmxSparse) {
    sp_destroy(static_cast<sp_matrix *>(data));
  } else if (m->storage == kTlmxMap) {
    obj_release(data);
  } else {
    mem_free(data);
  }
}

// The slot is cleared before the release, so whatever runs during the release finds NULL in the
// matrix and not a record that is being torn down.
template <class T>
void release_field(T *&field) {
  T *rec = field;
  field = nullptr;
  obj_release(rec);
}

void free_field(cplx *&field) {
  mem_free(field);
  field = nullptr;
}

// A sub-record that names `from` as its owner names `to` afterwards.
void repoint_owner(void *sub, const tlmx *from, tlmx *to) {
  if (sub && obj_owner(sub) == &from->hdr) obj_set_owner(sub, to);
}

// m takes over everything after from's header; m keeps its own header (owner, hooks, keyed data
// and adopted records) and from's shell is freed. m's contents must have been released.
void take_body(tlmx *m, tlmx *from) {
  // The structure assignment below also copies from's header, so m's own is saved here and put
  // back.
  obj_header header = m->hdr;
  *m = *from;
  m->hdr = header;
  // Only records owned by from itself change owner. The copy of a linked matrix carries the owner
  // of the link it was copied from, and keeps it if that is another object.
  for (void *sub : {static_cast<void *>(m->link_a), static_cast<void *>(m->link_b),
                    static_cast<void *>(m->surface), static_cast<void *>(m->spline),
                    static_cast<void *>(m->yidx), static_cast<void *>(m->xidx),
                    static_cast<void *>(m->cellgrid)})
    repoint_owner(sub, from, m);
  // Frees the shell alone: its pointers now belong to m, and a full release would destroy them.
  mem_free(from);
}

// Rebuilds m in map storage before a write beyond its size. Keeps the recorder switch; drops
// every attachment. false when the new storage cannot be made (m unchanged).
bool rebuild_as_map(tlmx *m) {
  tlmx *fresh = tlmx_alloc(m->rows, m->cols, obj_owner(m), kTlmxMap, m->is_complex);
  if (!fresh || !fresh->data) {
    obj_release(fresh);
    return false;
  }
  // Runs while m still has its old size and storage. Zeros are skipped, which loses nothing, as an
  // element absent from the map reads as 0.
  tlmx_copy_region(m, fresh, 1, m->rows, 1, m->cols);
  uint8_t tracking = m->tracking;
  tlmx_release_contents(m);
  take_body(m, fresh);
  m->tracking = tracking;
  return true;
}

// The set is made at the first recorded access. A position met again finds its existing record, so
// the set holds distinct positions, not a count of accesses.
void record_position(tlmx *m, int32_t row, int32_t col) {
  if (!m->track_set) m->track_set = new_elem_map();
  find_or_add(m->track_set, row, col);
}

cplx *copy_value(const cplx *value) {
  if (!value) return nullptr;
  auto *copy = static_cast<cplx *>(mem_calloc(1, sizeof(cplx)));
  if (copy) *copy = *value;
  return copy;
}

// A linked matrix that the storage kind cannot hold (an oblong companion of a matrix copied to
// sparse storage) is copied in its own kind rather than lost.
tlmx *copy_link(tlmx *link, uint32_t storage) {
  if (!link) return nullptr;
  tlmx *copy = tlmx_copy_as(link, storage, link->is_complex);
  return copy ? copy : tlmx_copy_as(link, link->storage, link->is_complex);
}

// Both matrices dense without recorder and the rectangle inside both: the region copy without
// the per-element calls, with the same rules (zeros skipped, values added).
bool copy_region_dense(tlmx *src, tlmx *dst, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  if (src->storage != kTlmxDense || dst->storage != kTlmxDense || src->tracking || dst->tracking ||
      !src->data || !dst->data || src->triangle == kTlmxUpper || src->triangle == kTlmxLower)
    return false;
  // The rectangle is 1-based. One that reaches past dst is left to the element loop of
  // tlmx_copy_region, whose writes can grow dst.
  if (r0 < 1 || c0 < 1 || r1 > src->rows || r1 > dst->rows || c1 > src->cols || c1 > dst->cols)
    return false;
  // The elements are written directly below, bypassing tlmx_put, so the caches it would have
  // dropped must go here.
  tlmx_drop_eigen(dst);
  tlmx_drop_svd(dst);
  const auto *from = static_cast<const double *>(src->data);
  auto *to = static_cast<double *>(dst->data);
  for (int32_t c = c0 - 1; c < c1; ++c) {
    for (int32_t r = r0 - 1; r < r1; ++r) {
      const double *value = from + dense_offset(src, r, c);
      double *target = to + dense_offset(dst, r, c);
      // A real src has no second double to read. The opposite mix, complex into real, is refused
      // by tlmx_copy_region before this is called.
      double im = src->is_complex ? value[1] : 0.0;
      if (value[0] == 0.0 && im == 0.0) continue;
      target[0] += value[0];
      if (dst->is_complex) target[1] += im;
    }
  }
  return true;
}

// The stored triangle of src into dst, zeros included.
void copy_triangle(tlmx *src, tlmx *dst, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
  // For a 3 x 3 matrix, row 2 covers columns 2 to 3 when upper and 1 to 2 when lower. Values are
  // set, not added, and the other triangle of dst is left as it was.
  bool lower = src->triangle == kTlmxLower;
  for (int64_t r = r0; r <= r1; ++r) {
    int64_t first = lower ? c0 : (c0 > r ? c0 : r);
    int64_t last = lower ? (r < c1 ? r : c1) : c1;
    for (int64_t c = first; c <= last; ++c) {
      cplx value;
      tlmx_get_c(&value, src, static_cast<int32_t>(r - 1), static_cast<int32_t>(c - 1));
      tlmx_set_c(dst, static_cast<int32_t>(r - 1), static_cast<int32_t>(c - 1), &value);
    }
  }
}

}  // namespace

// --- construction and release ---

tlmx *tlmx_alloc(int32_t rows, int32_t cols, void *owner, uint32_t storage, int complex_flag) {
  storage = normal_storage(storage);
  // Checked after the storage kind is normalised, so an unknown kind counts as dense and may be
  // oblong.
  if (rows <= 0 || cols <= 0 || (storage == kTlmxSparse && rows != cols)) return nullptr;
  auto *m = static_cast<tlmx *>(mem_calloc(1, sizeof(tlmx)));
  if (!m) return nullptr;
  obj_set_owner(m, owner);
  obj_set_hooks(m, tlmx_free);
  obj_set_class(m, kClassMatrix);
  m->storage = storage;
  // Reduced to 0 or 1 before it is stored: a flag of 256 would become 0 in the 8-bit field.
  m->is_complex = complex_flag ? 1 : 0;
  m->rows = rows;
  m->cols = cols;
  m->trans = kNoTransposition;
  // May be NULL, and the matrix is still returned; callers that need the elements must test data.
  m->data = new_data(storage, rows, cols, m->is_complex);
  return m;
}

tlmx *tlmx_new(int32_t rows, int32_t cols, int complex_flag, void *owner) {
  return tlmx_alloc(rows, cols, owner, kTlmxDense, complex_flag);
}

tlmx *tlmx_new_checked(int64_t rows, int64_t cols, int complex_flag, void *owner,
                       int64_t max_elements) {
  const int64_t bound = std::min(max_elements, kTlmxMaxElements);
  // Dividing avoids overflow in rows * cols. With a bound of 2^28 and 3 columns the quotient is
  // 89478485, so that many rows pass and one more is refused. Passing also proves that both sizes
  // fit in 32 bits for the casts below.
  if (rows < 1 || cols < 1 || rows > bound / cols) return nullptr;
  tlmx *m = tlmx_new(static_cast<int32_t>(rows), static_cast<int32_t>(cols), complex_flag, owner);
  if (m && !m->data) {
    obj_release(m);
    return nullptr;
  }
  return m;
}

tlmx *tlmx_new_auto(int32_t rows, int32_t cols, int complex_flag, void *owner) {
  return tlmx_alloc(rows, cols, owner, rows == cols ? kTlmxSparse : kTlmxDense, complex_flag);
}

tlmx *tlmx_new_fill(int32_t rows, int32_t cols, double value) {
  cplx fill{value, 0.0};
  tlmx *m = tlmx_new(rows, cols, 0, nullptr);
  // A matrix without data is returned unfilled. Columns form the outer loop to follow the memory
  // order.
  for (int32_t c = 0; m && m->data && c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) tlmx_set_c(m, r, c, &fill);
  return m;
}

tlmx *tlmx_new_fill_c(int32_t rows, int32_t cols, const cplx *value) {
  if (!value) return nullptr;
  tlmx *m = tlmx_new(rows, cols, 1, nullptr);
  for (int32_t c = 0; m && m->data && c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) tlmx_set_c(m, r, c, value);
  return m;
}

void tlmx_free(void *m) {
  if (!m) return;
  tlmx_release_contents(static_cast<tlmx *>(m));
  mem_free(m);
}

void tlmx_drop_eigen(tlmx *m) {
  if (!m || !m->eigen) return;
  tlmx_eigen *eigen = m->eigen;
  m->eigen = nullptr;
  // The members are released before the record that holds their pointers is freed.
  obj_release(eigen->vectors);
  obj_release(eigen->values);
  obj_release(eigen->inv_vectors);
  obj_release(eigen->spare);
  mem_free(eigen);
}

void tlmx_drop_svd(tlmx *m) {
  if (!m || !m->svd) return;
  tlmx_svd *svd = m->svd;
  m->svd = nullptr;
  obj_release(svd->u);
  obj_release(svd->s);
  obj_release(svd->vt);
  mem_free(svd);
}

void tlmx_drop_surface(tlmx *m) {
  if (!m) return;
  // A surface without a stored release is only unlinked, because the matrix does not own it.
  tlmx *surface = m->surface;
  obj_free_fn surface_release = m->surface_release;
  m->surface = nullptr;
  m->surface_release = nullptr;
  if (surface && surface_release) surface_release(surface);
  release_field(m->yidx);
  release_field(m->xidx);
}

// Leaves rows, cols, storage and the marks as they are, and sets the released slots to NULL, so a
// second call finds nothing left to release.
void tlmx_release_contents(tlmx *m) {
  if (!m) return;
  mem_free(m->pivots);
  m->pivots = nullptr;
  m->npivots = 0;
  tlmx_drop_eigen(m);
  tlmx_drop_svd(m);
  release_field(m->cellgrid);
  release_field(m->link_a);
  release_field(m->link_b);
  release_data(m);
  release_field(m->reserved);
  release_field(m->labels);
  release_field(m->aux_tree);
  release_field(m->meta);
  tlmx_drop_surface(m);
  release_field(m->track_set);
  release_field(m->spline);
  release_field(m->side_tree);
  free_field(m->side1);
  free_field(m->side2);
}

port_cell_grid *tlmx_cellgrid_new(tlmx *m, int32_t n) {
  if (n < 0) return nullptr;
  int64_t count = static_cast<int64_t>(n) * n;
  // Keeps both the count and the byte size within 32 bits. With 8-byte pointers the limit is
  // 268435455 cells, so n = 16383 passes and n = 16384 is refused.
  if (count > INT32_MAX / static_cast<int32_t>(sizeof(void *))) return nullptr;
  auto *grid = static_cast<port_cell_grid *>(mem_calloc(1, sizeof(port_cell_grid)));
  if (!grid) return nullptr;
  obj_set_hooks(grid, tlmx_cellgrid_free);
  obj_set_owner(grid, m);
  grid->n = n;
  // An empty grid keeps cells NULL, which the destructor accepts.
  if (n > 0) {
    grid->cells = static_cast<void **>(mem_calloc(static_cast<int32_t>(count), sizeof(void *)));
    if (!grid->cells) {
      mem_free(grid);
      return nullptr;
    }
  }
  return grid;
}

void tlmx_cellgrid_free(void *rec) {
  auto *grid = static_cast<port_cell_grid *>(rec);
  if (!grid) return;
  obj_release(grid->port_refs);
  if (grid->cells) {
    int64_t count = static_cast<int64_t>(grid->n) * grid->n;
    for (int64_t i = 0; i < count; ++i) obj_release(grid->cells[i]);
    mem_free(grid->cells);
  }
  obj_release(grid->trees);
  mem_free(grid);
}

// --- fields ---

int32_t tlmx_rows(const tlmx *m) { return m ? m->rows : 0; }
int32_t tlmx_cols(const tlmx *m) { return m ? m->cols : 0; }
int tlmx_is_square(const tlmx *m) { return m && m->rows == m->cols ? 1 : 0; }
int tlmx_is_complex(const tlmx *m) { return m ? m->is_complex : 0; }
int tlmx_is_factored(const tlmx *m) { return m ? m->factored : 0; }
uint32_t tlmx_storage(const tlmx *m) { return m ? m->storage : 0; }

// Changes the mark only, not the elements. The mark decides whether tlmx_copy_region copies just
// one triangle.
void tlmx_set_triangle(tlmx *m, int32_t triangle) {
  if (m) m->triangle = triangle;
}

int32_t tlmx_triangle(const tlmx *m) { return m ? m->triangle : 0; }

// --- storage ---

int tlmx_convert(tlmx *m, uint32_t storage) {
  if (!m) return 0;
  storage = normal_storage(storage);
  if (m->storage == storage) return 1;
  tlmx *copy = tlmx_copy_as(m, storage, 0);
  // m is untouched up to this point, so a failure here leaves it whole. A copy without data would
  // lose the elements and is refused too.
  if (!copy || !copy->data) {
    obj_release(copy);
    return 0;
  }
  tlmx_release_contents(m);
  take_body(m, copy);
  return 1;
}

tlmx *tlmx_copy_as(tlmx *m, uint32_t storage, int promote) {
  if (!m) return nullptr;
  storage = normal_storage(storage);
  // A complex m gives a complex copy whatever promote says, so the region copy below cannot be
  // refused for dropping imaginary parts.
  tlmx *copy = tlmx_alloc(m->rows, m->cols, obj_owner(m), storage, promote ? 1 : m->is_complex);
  if (!copy) return nullptr;
  tlmx_copy_region(m, copy, 1, m->rows, 1, m->cols);
  copy->unitary = m->unitary;
  copy->diagonal = m->diagonal;
  copy->domain = m->domain;
  copy->two_sided = m->two_sided;
  copy->triangle = m->triangle;
  copy->interp_mode = m->interp_mode;
  copy->labels = m->labels ? tree_copy(m->labels) : nullptr;
  copy->side_tree = m->side_tree ? tree_copy(m->side_tree) : nullptr;
  copy->meta = m->meta ? tree_copy(m->meta) : nullptr;
  copy->side1 = copy_value(m->side1);
  copy->side2 = copy_value(m->side2);
  copy->link_a = copy_link(m->link_a, storage);
  copy->link_b = copy_link(m->link_b, storage);
  // The copy owns the copy of its surface, whether or not the source owned its own.
  copy->surface = copy_link(m->surface, storage);
  copy->surface_release = copy->surface ? obj_take_release(copy->surface) : nullptr;
  return copy;
}

tlmx *tlmx_copy(tlmx *m) { return m ? tlmx_copy_as(m, m->storage, 0) : nullptr; }

int tlmx_clear(tlmx *m) {
  if (!m || !m->data) return 0;
  tlmx_drop_eigen(m);
  tlmx_drop_svd(m);
  release_field(m->cellgrid);
  if (m->storage == kTlmxSparse) {
    sp_initialize(static_cast<sp_matrix *>(m->data), nullptr);
  } else if (m->storage == kTlmxMap) {
    // The conversion replaces m's body with a dense one, so the repeated call takes the memset
    // branch and the recursion ends after one step.
    if (!tlmx_convert(m, kTlmxDense)) return 0;
    return tlmx_clear(m);
  } else {
    std::memset(m->data, 0,
                static_cast<size_t>(m->rows) * static_cast<size_t>(m->cols) *
                    static_cast<size_t>(doubles_per_element(m)) * sizeof(double));
  }
  // Zeroed data no longer holds LU factors, so the mark must not survive.
  m->factored = 0;
  return 1;
}

int tlmx_copy_region(tlmx *src, tlmx *dst, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  if (!src || !dst || (src->is_complex && !dst->is_complex)) return 0;
  // Applies only when both matrices have the same size and are square; otherwise a marked src is
  // copied element by element like a general one.
  if ((src->triangle == kTlmxUpper || src->triangle == kTlmxLower) && dst->rows == dst->cols &&
      dst->rows == src->rows && dst->cols == src->cols) {
    copy_triangle(src, dst, r0, r1, c0, c1);
    return 1;
  }
  if (copy_region_dense(src, dst, r0, r1, c0, c1)) return 1;
  // 64-bit counters let the loops end even when c1 or r1 is INT32_MAX, where a 32-bit counter
  // would overflow.
  for (int64_t c = c0; c <= c1; ++c) {
    for (int64_t r = r0; r <= r1; ++r) {
      cplx value;
      tlmx_get_c(&value, src, static_cast<int32_t>(r - 1), static_cast<int32_t>(c - 1));
      // Skipping zeros also keeps dst from growing, or from gaining stored elements, for values
      // that would change nothing.
      if (value.re == 0.0 && value.im == 0.0) continue;
      tlmx_add_c(dst, static_cast<int32_t>(r - 1), static_cast<int32_t>(c - 1), &value);
    }
  }
  return 1;
}

// --- elements ---

int tlmx_key_cmp(const void *a, const void *b) {
  const auto *x = static_cast<const tlmx_elem_rec *>(a);
  const auto *y = static_cast<const tlmx_elem_rec *>(b);
  // Compares instead of subtracting, which could overflow. For a = (5, 0) and b = (0, 1) the
  // column decides and the result is 1: a comes earlier despite its larger row. The placeholder,
  // at column -2, comes before every real element.
  if (x->col != y->col) return x->col > y->col ? -1 : 1;
  if (x->row != y->row) return x->row > y->row ? -1 : 1;
  return 0;
}

tlmx_elem_rec *tlmx_map_elem(tlmx *m, int32_t row, int32_t col) {
  // No range check is made here: a position outside the matrix would be added as a record too, so
  // callers such as tlmx_elem check first.
  if (!m || m->storage != kTlmxMap) return nullptr;
  return find_or_add(static_cast<rbmap *>(m->data), row, col);
}

double *tlmx_elem(tlmx *m, int32_t row, int32_t col) {
  if (!m || !inside(m, row, col)) return nullptr;
  double *at = nullptr;
  if (m->storage == kTlmxSparse) {
    // The sparse handle counts rows and columns from 1.
    if (m->data) at = sp_get_element(static_cast<sp_matrix *>(m->data), row + 1, col + 1);
  } else if (m->storage == kTlmxMap) {
    // Callers read the imaginary part as at[1], so im must stay directly behind re in
    // tlmx_elem_rec.
    if (tlmx_elem_rec *rec = tlmx_map_elem(m, row, col)) at = &rec->re;
  } else if (m->data) {
    at = static_cast<double *>(m->data) + dense_offset(m, row, col);
  }
  // Reads and writes are recorded alike, even when no storage was found for an element inside the
  // matrix.
  if (m->tracking) record_position(m, row, col);
  return at;
}

double tlmx_get_located(tlmx *m, int32_t row, int32_t col) {
  const double *at = tlmx_elem(m, row, col);
  return at ? at[0] : 0.0;
}

cplx *tlmx_get_c_located(cplx *out, tlmx *m, int32_t row, int32_t col) {
  out->re = 0.0;
  out->im = 0.0;
  if (const double *at = tlmx_elem(m, row, col)) {
    out->re = at[0];
    if (m->is_complex) out->im = at[1];
  }
  return out;
}

int tlmx_put_located(tlmx *m, int32_t row, int32_t col, const cplx *value, int add) {
  if (row >= m->rows || col >= m->cols) {
    // A negative index locates nothing, so it grows nothing either.
    if (row < 0 || col < 0) return 1;
    // Writing (4, 1) into a 2 x 3 matrix gives 5 x 3: only the exceeded dimension grows. The sum
    // and the product are formed in 64 bits, since an index may be INT32_MAX.
    const int64_t rows = row >= m->rows ? int64_t{row} + 1 : m->rows;
    const int64_t cols = col >= m->cols ? int64_t{col} + 1 : m->cols;
    if (rows * cols > kTlmxMaxElements) return 0;
    // Must come before the new size is stored, as the rebuild reads the old array with the old row
    // count. In map storage growth then needs only the new counts, because records are keyed by
    // position.
    if (m->storage != kTlmxMap && !rebuild_as_map(m)) return 0;
    m->rows = static_cast<int32_t>(rows);
    m->cols = static_cast<int32_t>(cols);
  }
  // With the caches gone, later writes inside a dense matrix take the inline path again.
  tlmx_drop_eigen(m);
  tlmx_drop_svd(m);
  if (double *at = tlmx_elem(m, row, col)) tlmx_detail::store(at, value, add, m->is_complex);
  return 1;
}

// --- access recorder ---

int tlmx_track_start(tlmx *m) {
  if (!m) return 0;
  // Dropping the whole set is enough, as record_position makes a new one when needed.
  release_field(m->track_set);
  m->tracking = 1;
  return 1;
}

namespace {

// Starts at the record already fetched and moves the cursor only past skipped ones. NULL means
// either the end or a failed allocation.
int32_t *position_from(rbnode **cursor, void *data) {
  for (auto *rec = static_cast<tlmx_elem_rec *>(data); rec;
       rec = static_cast<tlmx_elem_rec *>(rbmap_next(cursor))) {
    if (rec->row < 0) continue;
    auto *position = static_cast<int32_t *>(mem_calloc(2, sizeof(int32_t)));
    if (!position) return nullptr;
    position[0] = rec->row;
    position[1] = rec->col;
    return position;
  }
  return nullptr;
}

}  // namespace

int32_t *tlmx_track_first(tlmx *m, rbnode **cursor) {
  if (!m || !cursor) return nullptr;
  return position_from(cursor, rbmap_first(m->track_set, cursor));
}

int32_t *tlmx_track_next(rbnode **cursor) {
  // A NULL cursor means there is no current entry to advance from, so the walk is over.
  if (!cursor || !*cursor) return nullptr;
  return position_from(cursor, rbmap_next(cursor));
}

int32_t tlmx_track_count(const tlmx *m) { return m ? rbmap_count(m->track_set) : 0; }
