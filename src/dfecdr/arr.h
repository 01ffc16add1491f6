// Growable two-dimensional table of fixed-size elements (int, double, pointer or complex pair)
// indexed by signed row and column numbers over arbitrary ranges. Writing outside the current
// ranges grows it; a rotation offset per dimension turns it into a ring buffer without moving
// data. Level tables, histograms, decision histories and capture rings of the CDR and the DFE.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/sat.h"

struct arr;

// Storage owned by an arr: column-major, one zero-filled buffer per allocated column.
struct arr_storage {
  arr *owner;       // back reference, for elem_size
  int32_t row_lo;   // allocated row range, inclusive
  int32_t row_hi;   // last allocated row index (below row_lo: none)
  int32_t col_lo;   // allocated column range, inclusive
  int32_t col_hi;   // last allocated column index (below col_lo: none)
  char **columns;   // owned, (col_hi - col_lo + 1) buffers of (row_hi - row_lo + 1) elements
};

struct arr {
  int32_t row_lo;              // used row range, inclusive (row_hi < row_lo: no row)
  int32_t row_hi;              // last used row index (rows - 1 from arr_new); writes widen it
  int32_t col_lo;              // used column range, inclusive
  int32_t col_hi;              // last used column index (cols - 1 from arr_new); writes widen it
  int32_t row_rot;             // row rotation offset, 0 = none; advanced by the push operations
  int32_t col_rot;             // column rotation offset, 0 = none
  arr_storage *storage;        // owned
  int32_t elem_size;           // bytes per element: 4 int, 8 double or pointer, 16 complex
  void (*elem_free)(void *);   // optional: arr_free calls it on every non-zero element (pointers)
  int32_t print_type;          // 0 none, 1 int, 2 double, 3 complex: cell format of arr_to_text
};

// Doubles, rows 0..rows-1, columns 0..cols-1 (counts >= 0), print_type 2; NULL on failure.
arr *arr_new(int32_t rows, int32_t cols);
// Ints, as arr_new, print_type 1.
arr *arr_new_int(int32_t rows, int32_t cols);
// Explicit ranges (hi < lo gives an empty dimension) and element size 4, 8 or 16, print_type 0.
arr *arr_new_range(int32_t row_lo, int32_t row_hi, int32_t col_lo, int32_t col_hi, int32_t elem_size);
// New unrotated array with element (r - r0, c - c0) = element (r, c) of a, same elem_size and
// print_type, no elem_free; an empty range gives a 1 x 1 array holding 0. NULL on failure.
arr *arr_copy_range(arr *a, int32_t r0, int32_t r1, int32_t c0, int32_t c1);
// arr_copy_range over the used ranges.
arr *arr_copy(arr *a);
// elem_free on every non-zero used element (when set), then the storage and the header.
void arr_free(arr *a);

// The element functions below are inline for the common case, an element inside the used ranges
// of an array rotated by less than one turn, as the rings of the CDR and the DFE are at every
// phase step; any other case takes the general paths of arr.cpp.

// Element read: 0 when the element size differs or the element lies outside the allocated
// storage; inside the storage but outside the used ranges the used ranges widen to it.
double arr_get(arr *a, int32_t row, int32_t col);
int32_t arr_get_int(arr *a, int32_t row, int32_t col);
// Element writes, growing as needed; 0 (array unchanged) on a wrong element size or no memory.
int arr_set(arr *a, int32_t row, int32_t col, double v);
int arr_set_int(arr *a, int32_t row, int32_t col, int32_t v);
int arr_add(arr *a, int32_t row, int32_t col, double v);
int arr_add_int(arr *a, int32_t row, int32_t col, int32_t v);
// Ring write, newest first: row_rot += 1, then the write (at row 0, so older rows move down).
int arr_push(arr *a, int32_t row, int32_t col, double v);
int arr_push_int(arr *a, int32_t row, int32_t col, int32_t v);
// row_rot = n when absolute is non-zero, else row_rot += n. 1, 0 for NULL.
int arr_rotate_rows(arr *a, int32_t n, int absolute);
// After a push or a rotation the rotation is bounded (arr_bound_rotation): an array whose used
// rows fill its storage, as a ring does, keeps row_rot within 0 .. rows - 1.

// Used counts (-1 for NULL) and bounds (0 for NULL); inline below.
int32_t arr_rows(const arr *a);
int32_t arr_cols(const arr *a);
int32_t arr_row_lo(const arr *a);
int32_t arr_row_hi(const arr *a);
int32_t arr_col_lo(const arr *a);
int32_t arr_col_hi(const arr *a);

// Address of element (row, col) in logical order, growing the storage when grow is non-zero;
// NULL outside the storage without grow, or on allocation failure.
void *arr_at(arr *a, int32_t row, int32_t col, int grow);

// General paths of the element writes: size bytes of value written (added with add) at (row,
// col), growing as needed, and the ring write. Call arr_set ... arr_push_int instead.
int arr_write_elem(arr *a, int32_t row, int32_t col, const void *value, int32_t size, int add);
int arr_push_elem(arr *a, int32_t row, int32_t col, const void *value, int32_t size);

// Address of element (row_lo, col) of an unrotated array, whose used rows of that column follow
// it contiguously (one buffer per column); for loops over a whole column. NULL for NULL, a
// rotated array or a column outside the used range. Inline below: per-step loops use it.
void *arr_column(arr *a, int32_t col);

// Row whose value in column col is nearest to x, by binary search over the used rows of an
// ascending (arr_find_nearest, arr_find_nearest_int) or descending column; ties go to the
// higher row.
int32_t arr_find_nearest(arr *a, double x, int32_t col);
int32_t arr_find_nearest_desc(arr *a, double x, int32_t col);
int32_t arr_find_nearest_int(arr *a, int32_t v, int32_t col);

// Text form: one line per used row, one tab-terminated cell per used column ("%ld", "%.20lg" or
// two "%.20lg" by print_type). New text freed by the caller with std::free; NULL without rows.
char *arr_to_text(arr *a);
// Writes arr_to_text to path opened with mode (NULL: "w"). 0 without rows or when the file
// cannot be opened.
int arr_write_file(arr *a, const char *path, const char *mode);

inline void *arr_column(arr *a, int32_t col) {
  if (a == nullptr || a->row_rot != 0 || a->col_rot != 0 || a->row_hi < a->row_lo) return nullptr;
  if (col < a->col_lo || col > a->col_hi) return nullptr;
  const arr_storage *s = a->storage;
  if (s == nullptr || col < s->col_lo || col > s->col_hi || a->row_lo < s->row_lo || a->row_hi > s->row_hi)
    return nullptr;
  return s->columns[int64_t{col} - s->col_lo] + (int64_t{a->row_lo} - s->row_lo) * a->elem_size;
}

// Position of index within one turn of a used range lo .. lo + n - 1 rotated by rot: -1 when the
// index lies outside the range or the rotation maps it beyond one turn.
inline int64_t arr_turn_index(int32_t index, int32_t lo, int32_t hi, int32_t rot) {
  const int64_t n = int64_t{hi} - lo + 1;
  const int64_t at = int64_t{index} - lo;
  if (static_cast<uint64_t>(at) >= static_cast<uint64_t>(n)) return -1;  // also for n <= 0
  if (rot == 0) return at;
  int64_t offset = at - rot;
  if (offset < 0) offset += n;
  return static_cast<uint64_t>(offset) < static_cast<uint64_t>(n) ? offset : -1;
}

// Address of element (row, col) when it lies inside the used ranges and the rotations map it
// within one turn; NULL otherwise, where arr_at decides. The used ranges always lie inside the
// storage: they widen only to elements the storage holds.
inline void *arr_used_addr(arr *a, int32_t row, int32_t col) {
  const int64_t r = arr_turn_index(row, a->row_lo, a->row_hi, a->row_rot);
  const int64_t c = arr_turn_index(col, a->col_lo, a->col_hi, a->col_rot);
  const arr_storage *s = a->storage;
  if (r < 0 || c < 0 || s == nullptr) return nullptr;
  return s->columns[c + a->col_lo - s->col_lo] + (r + a->row_lo - s->row_lo) * a->elem_size;
}

// Keeps a ring's row rotation bounded after a push or rotation; the mapping only depends on it
// modulo the rows. A ring whose used rows fill its storage keeps it within 0 .. rows - 1: its row
// count cannot change while it is rotated (a read beyond the used rows lies beyond the storage, a
// write there unrotates first).
inline void arr_bound_rotation(arr *a) {
  const int64_t n = int64_t{a->row_hi} - a->row_lo + 1;
  if (n <= 0) return;
  const arr_storage *s = a->storage;
  if (s != nullptr && s->row_lo == a->row_lo && s->row_hi == a->row_hi) {
    int64_t r = a->row_rot % n;
    if (r < 0) r += n;
    a->row_rot = static_cast<int32_t>(r);
  } else if (a->row_rot > (1 << 30) || a->row_rot < -(1 << 30)) {
    a->row_rot = static_cast<int32_t>(a->row_rot % n);
  }
}

inline double arr_get(arr *a, int32_t row, int32_t col) {
  if (a == nullptr || a->elem_size != 8) return 0.0;
  const void *p = arr_used_addr(a, row, col);
  if (p == nullptr) p = arr_at(a, row, col, 0);
  double v = 0.0;
  if (p != nullptr) std::memcpy(&v, p, 8);
  return v;
}

inline int32_t arr_get_int(arr *a, int32_t row, int32_t col) {
  if (a == nullptr || a->elem_size != 4) return 0;
  const void *p = arr_used_addr(a, row, col);
  if (p == nullptr) p = arr_at(a, row, col, 0);
  int32_t v = 0;
  if (p != nullptr) std::memcpy(&v, p, 4);
  return v;
}

inline int arr_set(arr *a, int32_t row, int32_t col, double v) {
  if (a != nullptr && a->elem_size == 8) {
    if (void *p = arr_used_addr(a, row, col)) {
      std::memcpy(p, &v, 8);
      a->print_type = 2;
      return 1;
    }
  }
  return arr_write_elem(a, row, col, &v, 8, 0);
}

inline int arr_set_int(arr *a, int32_t row, int32_t col, int32_t v) {
  if (a != nullptr && a->elem_size == 4) {
    if (void *p = arr_used_addr(a, row, col)) {
      std::memcpy(p, &v, 4);
      a->print_type = 1;
      return 1;
    }
  }
  return arr_write_elem(a, row, col, &v, 4, 0);
}

inline int arr_add(arr *a, int32_t row, int32_t col, double v) {
  if (a != nullptr && a->elem_size == 8) {
    if (void *p = arr_used_addr(a, row, col)) {
      double old;
      std::memcpy(&old, p, 8);
      v += old;
      std::memcpy(p, &v, 8);
      a->print_type = 2;
      return 1;
    }
  }
  return arr_write_elem(a, row, col, &v, 8, 1);
}

inline int arr_add_int(arr *a, int32_t row, int32_t col, int32_t v) {
  if (a != nullptr && a->elem_size == 4) {
    if (void *p = arr_used_addr(a, row, col)) {
      int32_t old;
      std::memcpy(&old, p, 4);
      v = sat_add32(v, old);
      std::memcpy(p, &v, 4);
      a->print_type = 1;
      return 1;
    }
  }
  return arr_write_elem(a, row, col, &v, 4, 1);
}

// A ring write inside the used rows of a ring within one turn: the rotation moves on by one,
// the element is written, the rotation is bounded.
inline int arr_push(arr *a, int32_t row, int32_t col, double v) {
  if (a != nullptr && a->elem_size == 8 && a->row_rot < (1 << 30)) {
    ++a->row_rot;
    if (void *p = arr_used_addr(a, row, col)) {
      std::memcpy(p, &v, 8);
      a->print_type = 2;
      arr_bound_rotation(a);
      return 1;
    }
    --a->row_rot;
  }
  return arr_push_elem(a, row, col, &v, 8);
}

inline int arr_push_int(arr *a, int32_t row, int32_t col, int32_t v) {
  if (a != nullptr && a->elem_size == 4 && a->row_rot < (1 << 30)) {
    ++a->row_rot;
    if (void *p = arr_used_addr(a, row, col)) {
      std::memcpy(p, &v, 4);
      a->print_type = 1;
      arr_bound_rotation(a);
      return 1;
    }
    --a->row_rot;
  }
  return arr_push_elem(a, row, col, &v, 4);
}

inline int32_t arr_row_lo(const arr *a) { return a ? a->row_lo : 0; }
inline int32_t arr_row_hi(const arr *a) { return a ? a->row_hi : 0; }
inline int32_t arr_col_lo(const arr *a) { return a ? a->col_lo : 0; }
inline int32_t arr_col_hi(const arr *a) { return a ? a->col_hi : 0; }

inline int32_t arr_rows(const arr *a) {
  return a == nullptr ? -1 : a->row_hi >= a->row_lo ? static_cast<int32_t>(int64_t{a->row_hi} - a->row_lo + 1) : 0;
}
inline int32_t arr_cols(const arr *a) {
  return a == nullptr ? -1 : a->col_hi >= a->col_lo ? static_cast<int32_t>(int64_t{a->col_hi} - a->col_lo + 1) : 0;
}

// A column of an array of doubles viewed once for many element reads and writes: an element of
// the used rows maps through the row rotation without the per-element checks of arr_get and
// arr_set. Any other element takes those, and the view then stops taking the short way (the
// array may have grown). A view holds while the array is neither pushed, rotated nor grown other
// than through it; two views of one array hold together while neither takes the general way,
// which rows 0 .. covered - 1 of arr_view never do.
struct arr_col_view {
  arr *a = nullptr;
  int32_t col = 0;
  int32_t lo = 0;          // first used row
  int64_t n = 0;           // used rows taken the short way, 0 for none
  int64_t rot = 0;         // row rotation, 0 .. n - 1
  double *base = nullptr;  // the column's element of physical row lo
};

// The view of column col; the short way when the array holds doubles, its rows 0 .. covered - 1
// are used rows, the column is a used column and its rotations are within one turn.
inline arr_col_view arr_view(arr *a, int32_t col, int32_t covered) {
  arr_col_view v;
  v.a = a;
  v.col = col;
  if (a == nullptr || a->elem_size != 8 || a->storage == nullptr) return v;
  if (covered > 0 && (a->row_lo > 0 || a->row_hi < covered - 1)) return v;
  const int64_t n = int64_t{a->row_hi} - a->row_lo + 1;
  const int64_t c = arr_turn_index(col, a->col_lo, a->col_hi, a->col_rot);
  if (n <= 0 || c < 0 || a->row_rot < 0 || a->row_rot >= n) return v;
  const arr_storage *s = a->storage;
  v.lo = a->row_lo;
  v.n = n;
  v.rot = a->row_rot;
  v.base = reinterpret_cast<double *>(s->columns[c + a->col_lo - s->col_lo]) + (int64_t{a->row_lo} - s->row_lo);
  return v;
}

// Address of a row of the view the short way, NULL when it takes the general way.
inline double *arr_view_addr(const arr_col_view &v, int32_t row) {
  const int64_t at = int64_t{row} - v.lo;
  if (static_cast<uint64_t>(at) >= static_cast<uint64_t>(v.n)) return nullptr;
  int64_t offset = at - v.rot;
  if (offset < 0) offset += v.n;
  return v.base + offset;
}

inline double arr_view_get(arr_col_view &v, int32_t row) {
  if (const double *p = arr_view_addr(v, row)) return *p;
  v.n = 0;
  return arr_get(v.a, row, v.col);
}

inline int arr_view_set(arr_col_view &v, int32_t row, double x) {
  if (double *p = arr_view_addr(v, row)) {
    *p = x;
    v.a->print_type = 2;
    return 1;
  }
  v.n = 0;
  return arr_set(v.a, row, v.col, x);
}

inline int arr_view_add(arr_col_view &v, int32_t row, double x) {
  if (double *p = arr_view_addr(v, row)) {
    *p = x + *p;
    v.a->print_type = 2;
    return 1;
  }
  v.n = 0;
  return arr_add(v.a, row, v.col, x);
}
