/*
 * Copies rectangles of a matrix into new matrices, element by element through the complex
 * accessors. Index pairs, range texts and labels are all turned into 0-based inclusive bounds,
 * which are checked against the source's size before a result is allocated and filled.
 */
#include "numerics/tlmx_sub.h"

#include <cstring>

#include "foundation/num.h"
#include "foundation/tree.h"

namespace {

bool span_inside(int32_t first, int32_t last, int32_t n) {
  return first >= 0 && first <= last && last < n;
}

// Fills result (null: nothing) with M(r0 + i, c0 + j), adding or setting each element.
tlmx *fill_rectangle(tlmx *result, tlmx *m, int32_t r0, int32_t c0, int add) {
  // A failed allocation arrives as null and ends the loop at once, so callers pass the new matrix
  // straight in.
  for (int32_t j = 0; result && j < result->cols; ++j) {
    for (int32_t i = 0; i < result->rows; ++i) {
      cplx value;
      tlmx_get_c(&value, m, r0 + i, c0 + j);
      tlmx_put(result, i, j, &value, add);
    }
  }
  return result;
}

}  // namespace

tlmx *tlmx_sub(tlmx *m, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  // Checked before the subtraction, so each size is at least 1: rows 2 .. 4 give 4 - 2 + 1 = 3.
  if (!m || !span_inside(r0, r1, m->rows) || !span_inside(c0, c1, m->cols)) return nullptr;
  return fill_rectangle(tlmx_new(r1 - r0 + 1, c1 - c0 + 1, m->is_complex, nullptr), m, r0, c0, 1);
}

int tlmx_parse_range(const char *text, int32_t n, int32_t *first_out, int32_t *last_out) {
  if (!text || !first_out || !last_out) return 0;
  const char *colon = std::strchr(text, ':');
  if (!colon) return 0;
  // str_atoi stops at the colon, so the text before it needs no copy of its own.
  int32_t first = colon == text ? 0 : str_atoi(text);
  int32_t last = str_atoi(colon + 1);
  // With n = 10, "5:" ends at 9, and "0:0" also covers 0 .. 9, not index 0 alone.
  if (last <= 0) last = n - 1;
  *first_out = first;
  *last_out = last;
  return first >= 0 && first < n && last >= 0 && last < n && first <= last ? 1 : 0;
}

tlmx *tlmx_sub_ranges(tlmx *m, const char *row_range, const char *col_range) {
  if (!m) return nullptr;
  int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  if (!tlmx_parse_range(row_range, m->rows, &r0, &r1) ||
      !tlmx_parse_range(col_range, m->cols, &c0, &c1))
    return nullptr;
  return fill_rectangle(tlmx_new_auto(r1 - r0 + 1, c1 - c0 + 1, m->is_complex, nullptr), m, r0,
                        c0, 0);
}

int32_t tlmx_label_index(tlmx *m, const char *name) {
  if (!m || !m->labels || !name) return -1;
  tnode *cursor = nullptr;
  int32_t position = 0;
  // A label without text still advances position, keeping it in step with the columns.
  for (tnode *label = tree_first_child(m->labels, &cursor); label;
       label = tree_next_child(&cursor), ++position) {
    const char *text = tree_string(label);
    if (text && std::strcmp(text, name) == 0) return position;
  }
  return -1;
}

tlmx *tlmx_sub_col(tlmx *m, int32_t col) {
  return m ? tlmx_sub(m, 0, m->rows - 1, col, col) : nullptr;
}

tlmx *tlmx_col_by_label(tlmx *m, const char *name) {
  // A NULL m also yields -1 here, so it needs no test of its own.
  int32_t k = tlmx_label_index(m, name);
  return k < 0 ? nullptr : tlmx_sub_col(m, k);
}
