// The one matrix type of the library: real or complex elements, a fixed number of rows and
// columns, kept dense column-major (the working form), in a sparse LU handle (square matrices
// for linear solves) or in an ordered map (a matrix that grows while it is filled). Around the
// elements a matrix carries column labels, metadata, cached decompositions and slots on which
// other families hang derived data. Element access, growth, copies, clearing, storage conversion
// in place and the access recorder live here.
//
// Every operation accepts NULL for the matrix and then returns 0, NULL or 0 + 0i. Indices are
// 0-based. Reading outside a matrix gives 0; writing beyond it grows it into map storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/obj.h"
#include "numerics/cplx.h"

struct rbmap;
struct rbnode;
struct tnode;
struct tlmx;

// Storage kinds.
constexpr uint32_t kTlmxSparse = 1;  // sp_matrix handle, square only
constexpr uint32_t kTlmxDense = 2;   // column-major array
constexpr uint32_t kTlmxMap = 3;     // ordered map of element records

// Interpolation modes read by the table lookups.
constexpr uint32_t kTlmxInterpDefault = 0;  // complex by magnitude and unwrapped phase, real linear
constexpr uint32_t kTlmxInterpLinear = 1;   // complex-linear
constexpr uint32_t kTlmxInterpHold = 2;     // hold the lower row

// Stored triangle.
constexpr int32_t kTlmxGeneral = 0;
constexpr int32_t kTlmxUpper = 1;
constexpr int32_t kTlmxLower = 2;

// Largest rows x cols of a matrix in dense or map storage: 2^28 elements (2 GiB of real, 4 GiB of
// complex dense data), far above any response, table or tap set of the library. Larger sizes,
// read from text or asked for by callers, are refused before anything is allocated; a matrix in
// sparse storage is bounded by the sparse handle's size bound kSpMaxSize instead.
constexpr int64_t kTlmxMaxElements = int64_t{1} << 28;
// Most elements (rows x columns) of a grid that an operation builds from a count or step given by
// its caller (resampled tables, derivatives, histograms, padded or regridded copies): 64 Mi,
// 512 MiB real or 1 GiB complex. A larger request gives NULL before anything is allocated.
constexpr int64_t kTlmxGridMaxElems = int64_t{1} << 26;

// One element of map storage or one recorded position of the access recorder.
struct tlmx_elem_rec {
  double re;      // value, real part
  double im;      // value, imaginary part (0 in a real matrix)
  int32_t row;    // >= 0; -2 for the placeholder every map storage starts with
  int32_t col;    // >= 0; -2 for the placeholder
  rbnode *entry;  // the map entry holding this record
};

// Cached eigen-decomposition: V D W, filled by the decompositions.
struct tlmx_eigen {
  tlmx *vectors;      // owned; right eigenvectors V
  tlmx *values;       // owned; eigenvalues D, diagonal
  tlmx *inv_vectors;  // owned; inverse-eigenvector slot W: the inverse of V, made on first use
  tlmx *spare;        // owned; only released
};

// Cached singular value decomposition U S V^T.
struct tlmx_svd {
  tlmx *u;   // owned
  tlmx *s;   // owned; singular values, diagonal
  tlmx *vt;  // owned; V transposed
};

// Per-port cells of a network table: an n x n grid hung on the table's matrix by the
// channel-data code, owned by that matrix.
struct port_cell_grid {
  obj_header hdr;    // owner = the matrix; destructor tlmx_cellgrid_free
  void **cells;      // owned; n x n records with obj_header (cell (i, j) at i + j x n) or NULL;
                     // NULL when n is 0
  void *port_refs;   // owned record with obj_header, or NULL: the further object of the grid,
                     // the n x n diagonal of port reference impedances
  rbmap *trees;      // owned; set of the trees given to the grid, compared by identity, each
                     // released with the grid; NULL when none
  int32_t n;         // grid size (port count), >= 0
};

struct tlmx {
  obj_header hdr;             // class 2, destructor tlmx_free
  uint32_t storage;           // kTlmxSparse, kTlmxDense or kTlmxMap
  uint32_t interp_mode;       // kTlmxInterp*, 0 at creation
  uint8_t tracking;           // 1 while element accesses are recorded
  rbmap *track_set;           // owned; recorded positions (tlmx_elem_rec), or NULL
  int32_t rows;               // >= 1
  int32_t cols;               // >= 1
  uint8_t factored;           // 1 when data holds LU factors
  uint8_t is_complex;         // 1 complex elements (two doubles), 0 real (one double)
  void *data;                 // owned; by storage: sp_matrix *, double array, rbmap *; NULL
                              // when its allocation failed
  tlmx_eigen *eigen;          // owned cache, or NULL
  tlmx_svd *svd;              // owned cache, or NULL
  uint8_t unitary;            // set on the U and V factors of an SVD
  uint8_t diagonal;           // set on diagonal matrices
  tnode *labels;              // owned; one label per column (the list's name is column 0's), or
                              // NULL
  tnode *meta;                // owned metadata tree, or NULL
  int8_t domain;              // 1 after a forward column FFT, 0 after an inverse one
  void *reserved;             // owned record with obj_header, or NULL; released with the matrix
  tnode *aux_tree;            // owned, or NULL; released with the matrix
  port_cell_grid *cellgrid;   // owned, or NULL
  uint8_t two_sided;          // set on an explicitly requested forward column FFT result
  int32_t triangle;           // kTlmxGeneral, kTlmxUpper or kTlmxLower
  tlmx *link_a;               // owned companion with the same column count, or NULL
  tlmx *link_b;               // owned second companion, or NULL
  int32_t *pivots;            // owned row pivots of dense LU factors, or NULL
  int32_t npivots;            // entries in pivots (min(rows, cols) + 1)
  char trans;                 // transposition code of the LU solve, 'N' at creation
  tlmx *yidx;                 // owned x-y-z index table, or NULL
  tlmx *xidx;                 // owned x-y-z index table, or NULL
  tlmx *surface;              // linked surface of an x-y-z table, or NULL
  obj_free_fn surface_release;  // release taken over from the surface's header, or NULL; run on
                                // the surface when the matrix is released
  tlmx *spline;               // owned spline second-derivative table, or NULL
  tnode *side_tree;           // owned free-form data, copied with the matrix, or NULL
  cplx *side1;                // owned attached value, or NULL
  cplx *side2;                // owned second attached value, or NULL
  void *format_source;        // record with obj_header whose root's precision the tab writer
                              // uses, or NULL; not owned, not copied
};

// --- construction and release ---

// New rows x cols matrix of the storage kind (any kind other than 1 and 3 gives dense), complex
// when complex_flag is non-zero, owned by owner (may be NULL). NULL when rows <= 0, cols <= 0, a
// sparse matrix is not square, or the record cannot be allocated. When only the data cannot be
// had (out of memory, dense rows x cols above kTlmxMaxElements or a sparse size above
// kSpMaxSize, refused before allocating) the matrix comes back without data: reads give 0,
// writes change nothing.
tlmx *tlmx_alloc(int32_t rows, int32_t cols, void *owner, uint32_t storage, int complex_flag);
// Dense `tlmx_alloc`.
tlmx *tlmx_new(int32_t rows, int32_t cols, int complex_flag, void *owner);
// New dense rows x cols matrix that holds its data, for sizes counted in 64 bits: complex when
// complex_flag is non-zero, owned by owner (may be NULL). NULL when rows or cols is below 1, when
// rows x cols exceeds max_elements (compared without overflow, before anything is allocated; at
// most kTlmxMaxElements counts, whatever is asked) or when the data cannot be had: unlike
// `tlmx_new` it never hands out a matrix without data.
tlmx *tlmx_new_checked(int64_t rows, int64_t cols, int complex_flag, void *owner,
                       int64_t max_elements);
// Sparse when rows = cols, dense otherwise.
tlmx *tlmx_new_auto(int32_t rows, int32_t cols, int complex_flag, void *owner);
// Dense real matrix without owner, every element value; NULL on bad sizes.
tlmx *tlmx_new_fill(int32_t rows, int32_t cols, double value);
// Dense complex matrix without owner, every element *value; NULL on bad sizes or a NULL value.
tlmx *tlmx_new_fill_c(int32_t rows, int32_t cols, const cplx *value);
// Type destructor: `tlmx_release_contents`, then the record is freed. Release matrices with
// obj_release.
void tlmx_free(void *m);
// Releases everything the record owns and leaves the shell (data NULL).
void tlmx_release_contents(tlmx *m);
// Releases the eigen cache (its four matrices and the record); the slot becomes NULL.
void tlmx_drop_eigen(tlmx *m);
// Releases the SVD cache (its three matrices and the record); the slot becomes NULL.
void tlmx_drop_svd(tlmx *m);
// Releases the linked surface through its stored release and both index tables; the slots become
// NULL.
void tlmx_drop_surface(tlmx *m);

// New empty grid of n x n cells (n >= 0) owned by the matrix m; the matrix does not hold it
// until it is stored in m->cellgrid (releasing an older grid first). NULL for n < 0 or when out
// of memory.
port_cell_grid *tlmx_cellgrid_new(tlmx *m, int32_t n);
// Type destructor of the grid: releases the port references, each of the n x n cells, the cell
// array, the tree set and the record.
void tlmx_cellgrid_free(void *grid);

// --- fields ---

int32_t tlmx_rows(const tlmx *m);
int32_t tlmx_cols(const tlmx *m);
int tlmx_is_square(const tlmx *m);
int tlmx_is_complex(const tlmx *m);
int tlmx_is_factored(const tlmx *m);
uint32_t tlmx_storage(const tlmx *m);
void tlmx_set_triangle(tlmx *m, int32_t triangle);
int32_t tlmx_triangle(const tlmx *m);

// --- storage ---

// Converts m to the storage kind in place (m keeps its address, owner and header); it loses the
// factored mark and pivots, both caches, the auxiliary tree, the reserved object, the port-cell
// grid, the index tables, the spline table, the format source and the recorder. 1 when m now has
// that kind (also when it had it already); 0 on failure, m unchanged.
int tlmx_convert(tlmx *m, uint32_t storage);
// New matrix holding a copy of m in the storage kind, complex when m is or promote is set (the
// imaginary parts then 0), with m's owner, marks, interpolation mode, labels, metadata, side
// data and linked matrices (the factored state, caches, recorder and the slots listed under
// `tlmx_convert` are not copied). NULL for NULL m or when the copy cannot be made. Reading m
// creates its absent elements in sparse and map storage, as every read does.
tlmx *tlmx_copy_as(tlmx *m, uint32_t storage, int promote);
// `tlmx_copy_as` in m's own storage kind without promotion.
tlmx *tlmx_copy(tlmx *m);
// Sets every element to 0 and releases the caches and the port-cell grid; map storage becomes
// dense. 1; 0 for NULL, a matrix without data or a failed conversion.
int tlmx_clear(tlmx *m);
// Adds src's non-zero elements of rows r0..r1, columns c0..c1 (1-based, inclusive) into the same
// positions of dst, growing dst where they lie beyond it; a triangular src copies its triangle
// (zeros included) into a square dst of its own size. 1; 0 when either is NULL or src is complex
// and dst real.
int tlmx_copy_region(tlmx *src, tlmx *dst, int32_t r0, int32_t r1, int32_t c0, int32_t c1);

// --- elements ---

// Element access is on every inner loop of the numerical code, so its dense path is inline: one
// multiplication and one addition, no call and no allocation. Everything else goes through the
// out-of-line `_located` forms, which callers never use directly.

// Real part of element (row, col); 0 outside the matrix.
inline double tlmx_get(tlmx *m, int32_t row, int32_t col);
// Writes element (row, col) into *out (imaginary part 0 for a real matrix; 0 + 0i outside the
// matrix) and returns out; NULL for a NULL out.
inline cplx *tlmx_get_c(cplx *out, tlmx *m, int32_t row, int32_t col);
// Sets (add 0) or adds to (add 1) element (row, col), growing the matrix into map storage when
// the position lies beyond its size; a real matrix ignores value->im. Drops the eigen and SVD
// caches.
// 1; also 1 for a negative index, which changes nothing; 0 for NULL m or value, or when the
// growth fails or would take the matrix beyond kTlmxMaxElements (the matrix is then unchanged).
inline int tlmx_put(tlmx *m, int32_t row, int32_t col, const cplx *value, int add);
inline int tlmx_set(tlmx *m, int32_t row, int32_t col, double value);
inline int tlmx_set_c(tlmx *m, int32_t row, int32_t col, const cplx *value);
inline int tlmx_add(tlmx *m, int32_t row, int32_t col, double value);
inline int tlmx_add_c(tlmx *m, int32_t row, int32_t col, const cplx *value);
// The out-of-line parts of `tlmx_get`, `tlmx_get_c` and `tlmx_put` (m and out not NULL).
double tlmx_get_located(tlmx *m, int32_t row, int32_t col);
cplx *tlmx_get_c_located(cplx *out, tlmx *m, int32_t row, int32_t col);
int tlmx_put_located(tlmx *m, int32_t row, int32_t col, const cplx *value, int add);
// Address of the element's storage (re then im for a complex matrix, re alone for a real one),
// created in sparse and map storage when absent; NULL when the position lies outside the matrix
// or the element cannot be made. Records the position while the recorder runs.
double *tlmx_elem(tlmx *m, int32_t row, int32_t col);
// Map storage: the element record of (row, col), found or added with value 0; NULL when out of
// memory or m has no map.
tlmx_elem_rec *tlmx_map_elem(tlmx *m, int32_t row, int32_t col);
// Order of element records: -1 when a lies later in column-major order (larger column, or equal
// columns and a larger row), 1 when earlier, 0 when equal; first-to-last iteration of a map
// ordered by it runs column 0 from row 0 down, then column 1, ...
int tlmx_key_cmp(const void *a, const void *b);

// --- access recorder ---

// Forgets the recorded positions and starts recording. 1; 0 for NULL.
int tlmx_track_start(tlmx *m);
// New array {row, column} of the first recorded position (column-major order), or NULL; *cursor
// is set for `tlmx_track_next`. The caller frees the array with mem_free.
int32_t *tlmx_track_first(tlmx *m, rbnode **cursor);
// New array of the next recorded position, or NULL at the end.
int32_t *tlmx_track_next(rbnode **cursor);
// Number of recorded positions.
int32_t tlmx_track_count(const tlmx *m);

// --- inline element access ---

namespace tlmx_detail {

// The dense element of (row, col) when the fast path applies (dense data, recorder off, position
// inside), else NULL.
inline double *dense_at(tlmx *m, int32_t row, int32_t col) {
  if (m->storage != kTlmxDense || m->tracking || !m->data ||
      static_cast<uint32_t>(row) >= static_cast<uint32_t>(m->rows) ||
      static_cast<uint32_t>(col) >= static_cast<uint32_t>(m->cols))
    return nullptr;
  size_t index = static_cast<size_t>(row) + static_cast<size_t>(col) * static_cast<size_t>(m->rows);
  return static_cast<double *>(m->data) + (m->is_complex ? 2 * index : index);
}

inline void store(double *at, const cplx *value, int add, int complex_flag) {
  if (add) {
    at[0] += value->re;
    if (complex_flag) at[1] += value->im;
  } else {
    at[0] = value->re;
    if (complex_flag) at[1] = value->im;
  }
}

}  // namespace tlmx_detail

inline double tlmx_get(tlmx *m, int32_t row, int32_t col) {
  if (!m) return 0.0;
  if (const double *at = tlmx_detail::dense_at(m, row, col)) return *at;
  return tlmx_get_located(m, row, col);
}

inline cplx *tlmx_get_c(cplx *out, tlmx *m, int32_t row, int32_t col) {
  if (!out) return nullptr;
  if (!m) {
    out->re = 0.0;
    out->im = 0.0;
    return out;
  }
  if (const double *at = tlmx_detail::dense_at(m, row, col)) {
    out->re = at[0];
    out->im = m->is_complex ? at[1] : 0.0;
    return out;
  }
  return tlmx_get_c_located(out, m, row, col);
}

inline int tlmx_put(tlmx *m, int32_t row, int32_t col, const cplx *value, int add) {
  if (!m || !value) return 0;
  double *at = m->eigen || m->svd ? nullptr : tlmx_detail::dense_at(m, row, col);
  if (!at) return tlmx_put_located(m, row, col, value, add);
  tlmx_detail::store(at, value, add, m->is_complex);
  return 1;
}

inline int tlmx_set(tlmx *m, int32_t row, int32_t col, double value) {
  cplx v{value, 0.0};
  return tlmx_put(m, row, col, &v, 0);
}

inline int tlmx_set_c(tlmx *m, int32_t row, int32_t col, const cplx *value) {
  return tlmx_put(m, row, col, value, 0);
}

inline int tlmx_add(tlmx *m, int32_t row, int32_t col, double value) {
  cplx v{value, 0.0};
  return tlmx_put(m, row, col, &v, 1);
}

inline int tlmx_add_c(tlmx *m, int32_t row, int32_t col, const cplx *value) {
  return tlmx_put(m, row, col, value, 1);
}
