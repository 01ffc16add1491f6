// Rectangles cut out of matrices: by 0-based indices, by range texts such as 0:99, and single
// columns picked by their label. The results are new matrices without owner that carry no labels,
// metadata or other attachments of their source; every storage kind of the source is read exactly.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// New dense (r1 - r0 + 1) x (c1 - c0 + 1) matrix, complex when M is, element (i, j) = M(r0 + i,
// c0 + j). NULL unless 0 <= r0 <= r1 < rows and 0 <= c0 <= c1 < cols, and for a NULL M.
tlmx *tlmx_sub(tlmx *m, int32_t r0, int32_t r1, int32_t c0, int32_t c1);
// Column col of M as a new rows x 1 matrix (`tlmx_sub` of every row); NULL for a NULL M or a
// column outside it.
tlmx *tlmx_sub_col(tlmx *m, int32_t col);
// Reads a range text "a:b" against a size n: a missing or non-numeric a is 0, b <= 0 means n - 1
// (so "5:", "5:0" and "5:-3" run to the end). Writes both outs whenever the text holds a ':'.
// 1 when 0 <= a <= b < n; 0 otherwise, for a text without ':' (outs untouched) and for NULL
// arguments.
int tlmx_parse_range(const char *text, int32_t n, int32_t *first_out, int32_t *last_out);
// The rectangle of the row range text (against rows) and the column range text (against cols);
// sparse storage when it is square, dense otherwise. NULL when either text is invalid.
tlmx *tlmx_sub_ranges(tlmx *m, const char *row_range, const char *col_range);
// Position of the first label equal to name (exact, case-sensitive; column 0's label is position
// 0); -1 when absent, for a matrix without labels and for a NULL name.
int32_t tlmx_label_index(tlmx *m, const char *name);
// Column k = `tlmx_label_index`(M, name) as a rows x 1 matrix; NULL when there is no such label.
tlmx *tlmx_col_by_label(tlmx *m, const char *name);
