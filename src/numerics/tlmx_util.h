// Whole-matrix helpers for assembling and inspecting tables: rows sorted by one column, the
// columns of two tables joined, rows stacked and padded, column extrema with their row indices,
// column sums, means and deviations, columns normalised to their extrema (which the result keeps
// as its linked matrix A), a transfer curve hung on a matrix as its linked matrix B, values
// mirrored within their column's range and a relative deviation between two tables.
//
// Every operation accepts NULL matrices and then returns NULL or 0. Results are new dense matrices
// without owner, complex exactly when the (first) source is, unless an operation says otherwise;
// the caller releases them.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "numerics/cplx.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"

// Order of two complex values: -1 when a ranks greater, 1 when it ranks smaller, 0 otherwise.
using cplx_cmp_fn = int (*)(const cplx *a, const cplx *b);

// By magnitude (`cplx_abs`); by real part. NULL operands compare equal.
int cplx_cmp_mag(const cplx *a, const cplx *b);
int cplx_cmp_re(const cplx *a, const cplx *b);

// The key of one row while rows are sorted: the row's element in the sort column.
struct tlmx_row_key {
  tlmx *m;      // the matrix being sorted, not owned
  int32_t row;  // 0 .. rows - 1
  int32_t col;  // the sort column, 0 .. cols - 1
};

// Row comparator over two `tlmx_row_key`s: `cplx_cmp` of their elements, so rows sort ascending by
// real part, then imaginary part.
int tlmx_row_key_cmp(const void *a, const void *b);

// --- sorting, joining, stacking ---

// New matrix of m's shape and type with the rows reordered by column col under the row comparator
// cmp (NULL: `tlmx_row_key_cmp`): a row ranks first when cmp(it, other) > 0, and equal keys keep
// their order. NULL when col lies outside m or an allocation fails.
tlmx *tlmx_sort_by_col_cmp(tlmx *m, int32_t col, list_compare_fn cmp);
// `tlmx_sort_by_col_cmp` with `tlmx_row_key_cmp`.
tlmx *tlmx_sort_by_col(tlmx *m, int32_t col);
// New rows(m1) x (cols(m1) + cols(m2)) matrix: m1's columns before position at (clamped to
// 0 .. cols(m1)), then m2's, then m1's remaining ones. Rows that m2 lacks read 0, extra rows of m2
// are dropped; a complex m2 joined to a real m1 keeps its real parts. The result is labelled only
// when both have one label per column (in the same order as the columns).
tlmx *tlmx_join_cols(tlmx *m1, tlmx *m2, int32_t at);
// New matrix of the rows of m1 followed by the rows of m2 (m2 first with second_first set),
// owned by the first one's owner and complex when the first one is, without labels or other
// attachments. NULL when the column counts differ or the row count would pass INT32_MAX.
tlmx *tlmx_append_rows(tlmx *m1, tlmx *m2, int second_first);

// --- extrema, sums, means ---

// New real 4 x cols extrema table: per column row 0 the smallest element, row 1 the largest (real
// parts), rows 2 and 3 their row indices. Ranks follow cmp (NULL: `cplx_cmp_mag`); a tie never
// replaces, so the first occurrence keeps its index.
tlmx *tlmx_col_extrema(tlmx *m, cplx_cmp_fn cmp);
// `tlmx_col_extrema` with `cplx_cmp_re`.
tlmx *tlmx_col_extrema_re(tlmx *m);
// New 1 x cols matrix of the column sums.
tlmx *tlmx_col_sum(tlmx *m);
// New 2 x cols matrix: row 0 the column means, row 1 sqrt(sum of d x d) / (n - 1) over the
// deviations d = x - mean of the n rows (complex products). With dev_out also a rows x cols matrix
// of the principal square roots of d x d (|d| for real columns). NULL for fewer than 2 rows.
tlmx *tlmx_col_mean_dev(tlmx *m, tlmx **dev_out);

// --- padding ---

// New matrix of rows(m) + count rows, m's columns and type, with a copy of m's labels when it has
// one per column. With centre set: `tlmx_pad_rows_centre`(result, m, count / 2). Otherwise m's
// rows go behind count added rows (front set) or before them, and the added rows are 0 or, with
// edge set, repeat m's first (front) or last row. NULL for count < 0, count x cols above
// kTlmxGridMaxElems (checked before anything is allocated) or more than INT32_MAX rows.
tlmx *tlmx_pad_rows_ex(tlmx *m, int64_t count, int front, int edge, int centre);
// `tlmx_pad_rows_ex` without centring.
tlmx *tlmx_pad_rows_fill(tlmx *m, int64_t count, int front, int edge);
// count zero rows in front of m (front set) or behind it.
tlmx *tlmx_pad_rows(tlmx *m, int64_t count, int front);
// Fills dst column by column: k rows of src's first row, src's rows, then src's last row down to
// dst's end (src rows beyond dst's end are dropped). 1; 0 for NULL matrices or k < 0.
int tlmx_pad_rows_centre(tlmx *dst, tlmx *src, int64_t k);

// --- normalisation, curves, mirrors ---

// New matrix with every element x of column i mapped to (x - lo_i) / (hi_i - lo_i), lo and hi the
// column's smallest and largest elements by magnitude; the extrema table becomes the result's
// linked matrix A. Equal extrema give non-finite values.
tlmx *tlmx_normalize_cols(tlmx *m);
// Stores table as m's linked matrix A (m then owns it, an older one is released). 1; 0 when either
// is NULL or their column counts differ (table not taken).
int tlmx_set_linked_a(tlmx *m, tlmx *table);
// Makes the transfer curve `tlmx_normalize_cols`(source) and stores it as m's linked matrix B
// (owned, an older one released); returns the curve, NULL when it cannot be made. With a NULL m or
// source nothing is attached and m is returned.
tlmx *tlmx_curve_attach(tlmx *m, tlmx *source);
// Replaces *x by the magnitude of m's curve read at the relative position *x of its column 0. 1;
// 0 when m, its curve or x is missing.
int tlmx_curve_map(tlmx *m, double *x);
// `tlmx_copy` of m with every column but keep (-1: none kept) mirrored within its range: x becomes
// lo + (1 - (x - lo) / (hi - lo)) (hi - lo), about hi + lo - x. lo and hi come from the extrema
// table, or without one from `tlmx_col_extrema`(m, cmp).
tlmx *tlmx_flip_in_range(tlmx *m, cplx_cmp_fn cmp, int32_t keep, tlmx *extrema);
// New real rows(a) x cols(a) matrix whose row 0 holds per column the mean distance between a and
// the reference b read at the relative positions j / rows(a), divided by the spread of b's
// extrema: sum |a(j, i) - b(j / n, i)| / (n |hi_i - lo_i|). Other rows are 0. NULL when the column
// counts differ.
tlmx *tlmx_rel_deviation(tlmx *a, tlmx *b);
