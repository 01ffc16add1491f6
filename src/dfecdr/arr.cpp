/*
 * Stores a two-dimensional array of 4-, 8- or 16-byte elements as one heap buffer per column, with
 * row and column ranges that may start below zero. Two ranges are kept: the allocated one in the
 * storage and the used one in the array, which widens as cells are addressed. Access goes through
 * arr_at, which grows the storage on request, widens the used range and then maps the logical
 * index through the rotation to a physical cell. Rotation turns the rows into a ring without
 * moving data. Copying, pushing and text output build on that access path.
 */
#include "dfecdr/arr.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dfecdr/ptree.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

constexpr int64_t kI32Max = 2147483647;
constexpr int64_t kI32Min = -2147483648LL;

// The count is 64-bit because a full int32_t range holds 2^32 indices. An inverted range such as
// 0..-1 is the empty one and counts 0.
int64_t count_of(int32_t lo, int32_t hi) { return hi >= lo ? int64_t{hi} - lo + 1 : 0; }

// The % operator takes the sign of a, so a negative remainder is lifted by n: -1 with n = 4 gives
// 3. n must be positive.
int64_t mod_floor(int64_t a, int64_t n) {
  const int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// The allocated range of one dimension grown to cover index: the count doubles until it does, on
// the side of the index only. An empty range starts as the single slot at base. False when the
// range would leave the 32-bit index space.
bool grown_range(int32_t lo, int32_t hi, int32_t index, int32_t base, int32_t *new_lo,
                 int32_t *new_hi) {
  int64_t l = lo, h = hi;
  if (h < l) l = h = base;
  int64_t count = h - l + 1;
  // With 0..3 allocated, index 5 doubles the count from 4 to 8 and gives 0..7, while index -1
  // keeps the upper end and gives -4..3. Doubling keeps the number of reallocations low when an
  // array grows cell by cell.
  if (index < l) {
    while (h - count + 1 > index) count *= 2;
    l = h - count + 1;
  } else if (index > h) {
    while (l + count - 1 < index) count *= 2;
    h = l + count - 1;
  }
  if (l < kI32Min || h > kI32Max) return false;
  *new_lo = static_cast<int32_t>(l);
  *new_hi = static_cast<int32_t>(h);
  return true;
}

void free_columns(char **columns, int64_t ncols) {
  if (columns == nullptr) return;
  for (int64_t c = 0; c < ncols; ++c) std::free(columns[c]);
  std::free(columns);
}

// The column count is derived from col_lo and col_hi, so these must describe the columns array
// exactly whenever storage is freed.
void free_storage(arr_storage *s) {
  if (s == nullptr) return;
  free_columns(s->columns, count_of(s->col_lo, s->col_hi));
  std::free(s);
}

// At least one element is requested even for zero rows, since calloc of size 0 may return null and
// callers take null as a failed allocation. The zero fill is what makes untouched cells read as 0.
char *new_buffer(int64_t rows, int32_t elem_size) {
  return static_cast<char *>(std::calloc(static_cast<size_t>(rows > 0 ? rows : 1), elem_size));
}

// Grows the allocated storage to cover the physical index (row, col); nothing is changed when
// an allocation fails.
bool storage_cover(arr *a, int32_t row, int32_t col) {
  arr_storage *s = a->storage;
  int32_t rlo = s->row_lo, rhi = s->row_hi, clo = s->col_lo, chi = s->col_hi;
  if (row < rlo || row > rhi || rlo > rhi) {
    if (!grown_range(s->row_lo, s->row_hi, row, a->row_hi >= a->row_lo ? a->row_lo : row, &rlo, &rhi))
      return false;
  }
  if (col < clo || col > chi || clo > chi) {
    if (!grown_range(s->col_lo, s->col_hi, col, a->col_hi >= a->col_lo ? a->col_lo : col, &clo, &chi))
      return false;
  }
  if (rlo == s->row_lo && rhi == s->row_hi && clo == s->col_lo && chi == s->col_hi) return true;

  const int64_t old_rows = count_of(s->row_lo, s->row_hi);
  const int64_t old_cols = count_of(s->col_lo, s->col_hi);
  const int64_t rows = count_of(rlo, rhi);
  const int64_t cols = count_of(clo, chi);
  auto **columns = static_cast<char **>(std::calloc(static_cast<size_t>(cols), sizeof(char *)));
  if (columns == nullptr) return false;
  // Number of new rows ahead of the old data: growing 0..3 to -4..3 gives 4, so old contents are
  // copied 4 elements into each new buffer. An empty old range has nothing to shift, whatever its
  // bounds say.
  const int64_t rows_in_front = old_rows > 0 ? int64_t{s->row_lo} - rlo : 0;
  const int64_t cols_in_front = old_cols > 0 ? int64_t{s->col_lo} - clo : 0;
  for (int64_t c = 0; c < cols; ++c) {
    columns[c] = new_buffer(rows, a->elem_size);
    if (columns[c] == nullptr) {
      free_columns(columns, cols);
      return false;
    }
    // Columns added in front give a negative old_c and those added behind give one past old_cols;
    // both stay zeroed.
    const int64_t old_c = c - cols_in_front;
    if (old_c >= 0 && old_c < old_cols && old_rows > 0)
      std::memcpy(columns[c] + rows_in_front * a->elem_size, s->columns[old_c],
                  static_cast<size_t>(old_rows * a->elem_size));
  }
  // The old buffers go only after every new one exists, which keeps the array intact on failure.
  // Element pointers obtained earlier are invalid from here on.
  free_columns(s->columns, old_cols);
  s->columns = columns;
  s->row_lo = rlo;
  s->row_hi = rhi;
  s->col_lo = clo;
  s->col_hi = chi;
  return true;
}

bool storage_has(const arr_storage *s, int32_t row, int32_t col) {
  return row >= s->row_lo && row <= s->row_hi && col >= s->col_lo && col <= s->col_hi;
}

// Takes physical indices, after rotation, and checks nothing: the cell must lie inside the
// allocated range.
char *storage_addr(const arr *a, int32_t row, int32_t col) {
  const arr_storage *s = a->storage;
  return s->columns[int64_t{col} - s->col_lo] + (int64_t{row} - s->row_lo) * a->elem_size;
}

bool outside_used(const arr *a, int32_t row, int32_t col) {
  return row < a->row_lo || row > a->row_hi || col < a->col_lo || col > a->col_hi;
}

// Only the bound on the side of the index moves; an empty range becomes the index itself.
void widen_used(arr *a, int32_t row, int32_t col) {
  if (a->row_hi < a->row_lo) a->row_lo = a->row_hi = row;
  if (a->col_hi < a->col_lo) a->col_lo = a->col_hi = col;
  if (row < a->row_lo) a->row_lo = row;
  if (row > a->row_hi) a->row_hi = row;
  if (col < a->col_lo) a->col_lo = col;
  if (col > a->col_hi) a->col_hi = col;
}

// Logical row i lives rot places lower in the ring. With range 0..3 and rot 1, index 0 has offset
// -1 and maps to 3, while index 1 maps to 0. The range must not be empty, which arr_at ensures by
// widening it first.
int32_t map_rotation(int32_t index, int32_t lo, int32_t hi, int32_t rot) {
  if (rot == 0) return index;
  const int64_t n = count_of(lo, hi);
  const int64_t offset = int64_t{index} - lo - rot;
  // A ring's rotation is kept within one turn: an index of the used range is then at most one
  // turn away.
  if (offset >= 0 && offset < n) return static_cast<int32_t>(lo + offset);
  if (offset < 0 && offset >= -n) return static_cast<int32_t>(lo + offset + n);
  // Rings are small and their offsets bounded: the 32-bit remainder is the common, cheap case.
  if (offset >= INT32_MIN && offset <= INT32_MAX && n <= INT32_MAX) {
    int32_t r = static_cast<int32_t>(offset) % static_cast<int32_t>(n);
    if (r < 0) r += static_cast<int32_t>(n);
    return static_cast<int32_t>(lo + r);
  }
  return static_cast<int32_t>(lo + mod_floor(offset, n));
}

// Growth always happens on an unrotated array: the contents are copied in logical order into
// fresh storage whose indices start at 0.
bool unrotate(arr *a) {
  arr *copy = arr_copy_range(a, a->row_lo, a->row_hi, a->col_lo, a->col_hi);
  if (copy == nullptr) return false;
  free_storage(a->storage);
  // The array takes over the copy's storage, so the owner link is redirected and only the copy's
  // outer struct is freed below.
  a->storage = copy->storage;
  a->storage->owner = a;
  a->row_lo = copy->row_lo;
  a->row_hi = copy->row_hi;
  a->col_lo = copy->col_lo;
  a->col_hi = copy->col_hi;
  a->row_rot = 0;
  a->col_rot = 0;
  std::free(copy);
  return true;
}

// The buffer pointer, capacity and length are references because each append may hand back a
// different buffer.
void put_cell(char *&text, int32_t &cap, int32_t &len, double v) {
  char cell[64];
  util_format_g(cell, sizeof cell, v, 20);
  text = sbuf_puts(text, &cap, &len, cell);
  text = sbuf_putc(text, &cap, &len, '\t');
}

double distance(double a, double b) { return std::abs(a - b); }
// Widened to 64 bits because two int32_t values can lie up to 2^32 - 1 apart.
int64_t distance(int32_t a, int32_t b) { return std::abs(int64_t{a} - b); }

// Binary search of the used rows of a sorted column (value_at(row)) for the row nearest to x;
// an exact hit returns at once and ties go to the higher row.
template <typename T, typename ValueAt>
int32_t nearest_row(const arr *a, T x, bool descending, ValueAt value_at) {
  if (a == nullptr) return 0;
  int32_t lo = a->row_lo, hi = a->row_hi;
  if (hi < lo) return lo;
  // Narrows to two adjacent rows and compares their distances at the end. For ascending 0, 10, 20,
  // 30 and x = 15 the loop stops at rows 1 and 2, both 5 away, and row 2 wins. An x beyond either
  // end yields the end row.
  while (int64_t{hi} - lo > 1) {
    const auto mid = static_cast<int32_t>((int64_t{lo} + hi) / 2);
    const T v = value_at(mid);
    if (x > v) (descending ? hi : lo) = mid;
    else if (x == v) return mid;
    else (descending ? lo : hi) = mid;
  }
  return (lo != hi && distance(value_at(lo), x) >= distance(value_at(hi), x)) ? hi : lo;
}

}  // namespace

arr *arr_new_range(int32_t row_lo, int32_t row_hi, int32_t col_lo, int32_t col_hi, int32_t elem_size) {
  if (elem_size != 4 && elem_size != 8 && elem_size != 16) return nullptr;
  auto *a = static_cast<arr *>(std::calloc(1, sizeof(arr)));
  auto *s = static_cast<arr_storage *>(std::calloc(1, sizeof(arr_storage)));
  const int64_t rows = count_of(row_lo, row_hi);
  const int64_t cols = count_of(col_lo, col_hi);
  char **columns = nullptr;
  bool ok = a != nullptr && s != nullptr;
  if (ok && cols > 0) {
    columns = static_cast<char **>(std::calloc(static_cast<size_t>(cols), sizeof(char *)));
    ok = columns != nullptr;
    // The pointer table starts zeroed, so if a buffer fails midway the cleanup can free all
    // entries, the unfilled ones being null.
    for (int64_t c = 0; ok && c < cols; ++c) ok = (columns[c] = new_buffer(rows, elem_size)) != nullptr;
  }
  if (!ok) {
    free_columns(columns, cols);
    std::free(s);
    std::free(a);
    return nullptr;
  }
  *s = arr_storage{a, row_lo, row_hi, col_lo, col_hi, columns};
  a->row_lo = row_lo;
  a->row_hi = row_hi;
  a->col_lo = col_lo;
  a->col_hi = col_hi;
  a->storage = s;
  a->elem_size = elem_size;
  return a;
}

arr *arr_new(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) return nullptr;
  arr *a = arr_new_range(0, rows - 1, 0, cols - 1, 8);
  if (a != nullptr) a->print_type = 2;
  return a;
}

arr *arr_new_int(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) return nullptr;
  arr *a = arr_new_range(0, rows - 1, 0, cols - 1, 4);
  if (a != nullptr) a->print_type = 1;
  return a;
}

// The copy is renumbered from 0 and unrotated, because cells are read through arr_at. An inverted
// range counts as one row or column and returns zeroed cells. elem_free is not carried over, so
// freeing the copy leaves any objects its elements point to alone.
arr *arr_copy_range(arr *a, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  if (a == nullptr) return nullptr;
  const int64_t rows = r1 >= r0 ? int64_t{r1} - r0 + 1 : 1;
  const int64_t cols = c1 >= c0 ? int64_t{c1} - c0 + 1 : 1;
  if (rows > kI32Max || cols > kI32Max) return nullptr;
  arr *copy = arr_new_range(0, static_cast<int32_t>(rows - 1), 0, static_cast<int32_t>(cols - 1),
                            a->elem_size);
  if (copy == nullptr) return nullptr;
  copy->print_type = a->print_type;
  if (r1 < r0 || c1 < c0) return copy;
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t r = 0; r < rows; ++r) {
      const void *src = arr_at(a, static_cast<int32_t>(r0 + r), static_cast<int32_t>(c0 + c), 0);
      // Cells outside the source's allocated storage give null and stay zero in the copy.
      if (src != nullptr)
        std::memcpy(storage_addr(copy, static_cast<int32_t>(r), static_cast<int32_t>(c)), src,
                    static_cast<size_t>(a->elem_size));
    }
  }
  return copy;
}

arr *arr_copy(arr *a) {
  if (a == nullptr) return nullptr;
  return arr_copy_range(a, a->row_lo, a->row_hi, a->col_lo, a->col_hi);
}

void arr_free(arr *a) {
  if (a == nullptr) return;
  // Elements are treated as owned pointers only when a release function is set and they are wide
  // enough. Physical indices suffice here: rotation merely permutes cells within the used range,
  // so each is still visited once.
  if (a->elem_free != nullptr && a->elem_size >= 8) {
    for (int64_t c = a->col_lo; c <= a->col_hi; ++c) {
      for (int64_t r = a->row_lo; r <= a->row_hi; ++r) {
        const auto row = static_cast<int32_t>(r), col = static_cast<int32_t>(c);
        if (!storage_has(a->storage, row, col)) continue;
        void *elem = nullptr;
        std::memcpy(&elem, storage_addr(a, row, col), sizeof elem);
        if (elem != nullptr) a->elem_free(elem);
      }
    }
  }
  free_storage(a->storage);
  std::free(a);
}

void *arr_at(arr *a, int32_t row, int32_t col, int grow) {
  if (a == nullptr || a->storage == nullptr) return nullptr;
  if (grow) {
    // Widening the range would change the ring length and so remap existing cells; the rotation is
    // therefore resolved into the data first.
    if ((a->row_rot != 0 || a->col_rot != 0) && outside_used(a, row, col) && !unrotate(a))
      return nullptr;
    if (!storage_has(a->storage, row, col) && !storage_cover(a, row, col)) return nullptr;
  } else if (!storage_has(a->storage, row, col)) {
    return nullptr;
  }
  // Must precede the mapping, which wraps within the used bounds. It also runs without grow, so
  // merely reading a spare allocated cell extends the used range.
  widen_used(a, row, col);
  const int32_t r = map_rotation(row, a->row_lo, a->row_hi, a->row_rot);
  const int32_t c = map_rotation(col, a->col_lo, a->col_hi, a->col_rot);
  return storage_addr(a, r, c);
}

// The element size must match exactly, otherwise nothing is written and 0 is returned. With add
// set, a cell that has just been allocated holds zero, so the sum is the value itself.
int arr_write_elem(arr *a, int32_t row, int32_t col, const void *value, int32_t size, int add) {
  if (a == nullptr || a->elem_size != size) return 0;
  void *p = arr_at(a, row, col, 1);
  if (p == nullptr) return 0;
  if (size == 8) {
    double v;
    std::memcpy(&v, value, 8);
    if (add) v += *static_cast<double *>(p);
    std::memcpy(p, &v, 8);
    a->print_type = 2;
  } else {
    int32_t v;
    std::memcpy(&v, value, 4);
    if (add) v = sat_add32(v, *static_cast<int32_t *>(p));
    std::memcpy(p, &v, 4);
    a->print_type = 1;
  }
  return 1;
}

int arr_push_elem(arr *a, int32_t row, int32_t col, const void *value, int32_t size) {
  if (a == nullptr || a->elem_size != size) return 0;
  const int32_t saved_rot = a->row_rot;
  // Advancing the rotation before the write shifts existing rows up by one. With rows 0..3 and a
  // push at row 0, the old row 0 becomes row 1 and the new value overwrites the old row 3.
  ++a->row_rot;
  if (arr_write_elem(a, row, col, value, size, 0) == 0) {
    a->row_rot = saved_rot;
    return 0;
  }
  arr_bound_rotation(a);
  return 1;
}

// Only the offset changes, no data moves: after a relative rotation by 1, row 1 returns what row 0
// held before.
int arr_rotate_rows(arr *a, int32_t n, int absolute) {
  if (a == nullptr) return 0;
  a->row_rot = absolute ? n : sat_add32(a->row_rot, n);
  arr_bound_rotation(a);
  return 1;
}

// The column must be sorted ascending in row order; the descending variant below expects the
// opposite order.
int32_t arr_find_nearest(arr *a, double x, int32_t col) {
  return nearest_row(a, x, false, [&](int32_t r) { return arr_get(a, r, col); });
}

int32_t arr_find_nearest_desc(arr *a, double x, int32_t col) {
  return nearest_row(a, x, true, [&](int32_t r) { return arr_get(a, r, col); });
}

int32_t arr_find_nearest_int(arr *a, int32_t value, int32_t col) {
  return nearest_row(a, value, false, [&](int32_t r) { return arr_get_int(a, r, col); });
}

// Every value is followed by a tab and every row by a newline. The caller frees the result with
// std::free. Null comes back for an array without rows.
char *arr_to_text(arr *a) {
  if (a == nullptr || a->row_hi < a->row_lo) return nullptr;
  char *text = nullptr;
  int32_t cap = 0, len = 0;
  for (int64_t r = a->row_lo; r <= a->row_hi; ++r) {
    for (int64_t c = a->col_lo; c <= a->col_hi; ++c) {
      const char *p = static_cast<const char *>(arr_at(a, static_cast<int32_t>(r), static_cast<int32_t>(c), 0));
      if (a->print_type == 1) {
        int32_t v = 0;
        if (p != nullptr && a->elem_size >= 4) std::memcpy(&v, p, 4);
        char cell[16];
        *std::to_chars(cell, cell + sizeof cell - 1, v).ptr = '\0';
        text = sbuf_puts(text, &cap, &len, cell);
        text = sbuf_putc(text, &cap, &len, '\t');
      } else if (a->print_type == 2 || a->print_type == 3) {
        double v[2] = {0.0, 0.0};
        const int parts = a->print_type == 2 ? 1 : 2;
        // The size check keeps a print type wider than the element from reading past the cell;
        // zeros are printed instead.
        if (p != nullptr && a->elem_size >= 8 * parts) std::memcpy(v, p, 8 * static_cast<size_t>(parts));
        for (int i = 0; i < parts; ++i) put_cell(text, cap, len, v[i]);
      }
    }
    text = sbuf_putc(text, &cap, &len, '\n');
  }
  return text != nullptr ? sbuf_putc(text, &cap, &len, '\0') : nullptr;
}

int arr_write_file(arr *a, const char *path, const char *mode) {
  if (path == nullptr) return 0;
  // The text is built before the file is opened, so an array without rows leaves an existing file
  // untouched.
  char *text = arr_to_text(a);
  if (text == nullptr) return 0;
  FILE *fp = std::fopen(path, mode != nullptr ? mode : "w");
  if (fp == nullptr) {
    std::free(text);
    return 0;
  }
  std::fputs(text, fp);
  std::fclose(fp);
  std::free(text);
  return 1;
}
