// Growable two-dimensional table of fixed-size elements (int, double, pointer or complex pair)
// indexed by signed row and column numbers over arbitrary ranges. Writing outside the current
// ranges grows it; a rotation offset per dimension turns it into a ring buffer without moving
// data. Level tables, histograms, decision histories and capture rings of the CDR and the DFE.
#pragma once

#include <cstdint>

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

// Used counts (-1 for NULL) and bounds (0 for NULL).
int32_t arr_rows(const arr *a);
int32_t arr_cols(const arr *a);
int32_t arr_row_lo(const arr *a);
int32_t arr_row_hi(const arr *a);
int32_t arr_col_lo(const arr *a);
int32_t arr_col_hi(const arr *a);

// Address of element (row, col) in logical order, growing the storage when grow is non-zero;
// NULL outside the storage without grow, or on allocation failure.
void *arr_at(arr *a, int32_t row, int32_t col, int grow);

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
