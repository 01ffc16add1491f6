// Reading sample tables between their rows. A table is a matrix whose abscissa column (time,
// frequency, UI position, level, probability) is monotonic, ascending or descending, possibly with
// runs of equal values; its other columns hold real or complex values. Here are the bracket search
// by bisection, value and row lookup interpolated by the table's interpolation mode (hold the edge
// value or extrapolate outside), values at fractional and relative row positions, even
// resampling, and the derivative and integral of a column over a uniform grid.
//
// Keys are complex (real keys have imaginary part 0). A NULL table has no rows and reads as
// 0 + 0i: its lookups give 0 and its constructors NULL. Nothing keeps state; nothing is reported.
// New matrices are dense, without owner, complex exactly when the table is; release them with
// obj_release.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

// Both derivative and integral sample at least this many grid points.
constexpr int64_t kTlmxGridMinPoints = 201;

// --- order, brackets and scalar interpolation ---

// Order of complex values: a is greater than b when a.re > b.re, or when the real parts compare
// neither greater nor smaller and a.im > b.im. -1 when a is greater, 1 when smaller, 0 when neither
// (a NaN part compares equal). NULL operands compare equal.
int cplx_cmp(const cplx *a, const cplx *b);

// Bracket of the key in column col, written to *lo, *hi (nothing is written when either is NULL
// or the key is NULL):
//   (k, k)            row k equals the key (a run of equal rows gives the first one probed)
//   (k, k + 1)        the key lies strictly between rows k and k + 1
//   (-1, 0)           the key lies before the first row, in the column's direction
//   (rows - 1, rows)  the key lies beyond the last row
//   (0, 0)            the first and last abscissae are equal (a one-row or NULL table): the
//                     table reads as constant
//   (-1, -1)          no bracket (a column that is not monotonic)
// A column that is not monotonic gives a bracket that is right only locally.
void tlmx_bracket(tlmx *m, int32_t col, const cplx *key, int32_t *lo, int32_t *hi);
// `tlmx_bracket` for a complex or a real key; 1, or 0 when an argument is NULL.
int tlmx_bracket_c(tlmx *m, int32_t col, const cplx *key, int32_t *lo, int32_t *hi);
int tlmx_bracket_re(tlmx *m, int32_t col, double key, int32_t *lo, int32_t *hi);

// Linear interpolation y1 + (y2 - y1) / (x2 - x1) x (x - x1); x1 = x2 gives non-finite values.
double interp_linear(double x, double x1, double y1, double x2, double y2);
// Interpolation between (x1, y1) and (x2, y2) by magnitude and phase: the abscissae are the
// moduli of key, x1 and x2; the phase of y2 is unwrapped once toward y1's when they differ by more
// than pi. Writes into *out and returns out; NULL when an argument is NULL.
cplx *cplx_interp_magphase(cplx *out, const cplx *key, const cplx *x1, const cplx *y1,
                           const cplx *x2, const cplx *y2);

// --- value lookup ---

// The interpolation mode of the table, kTlmxInterp* (0 for NULL).
uint32_t tlmx_interp_mode(const tlmx *m);
// Marks the table "interpol_off": lookups hold the lower row of the bracket. 1; 0 for NULL.
int tlmx_set_interp_off(tlmx *m);

// Value of column val_col at the key, abscissa in column abs_col, written into *out (returns out,
// NULL for a NULL out). By the table's mode: 0 complex by magnitude and phase, real linearly;
// 2 the lower row of the bracket, never interpolated or extrapolated; any other complex-linear.
// Outside the table extrapolate 0 gives the edge row's value, non-zero extends the line through
// the first or last two rows. A key on a row gives that row's value exactly. The bracket goes to
// *lo and *hi when they are not NULL ((-1, -1) for a NULL key).
cplx *tlmx_lookup(cplx *out, tlmx *m, const cplx *key, int32_t abs_col, int32_t val_col,
                  int extrapolate, int32_t *lo, int32_t *hi);
// The value for a given bracket (lo, hi): the second half of `tlmx_lookup`. 0 + 0i for (-1, -1).
cplx *tlmx_interp_between(cplx *out, tlmx *m, const cplx *key, int32_t abs_col, int32_t val_col,
                          int extrapolate, int32_t lo, int32_t hi);
// `tlmx_lookup` with the abscissa in column 0 and the value in column 1.
cplx *tlmx_lookup_c(cplx *out, tlmx *m, const cplx *key, int extrapolate);
// Real part of `tlmx_lookup` at the real key.
double tlmx_interp(tlmx *m, double key, int32_t abs_col, int32_t val_col, int extrapolate,
                   int32_t *lo, int32_t *hi);
// Real part of `tlmx_lookup_c` at the real key.
double tlmx_interp_xy(tlmx *m, double key, int extrapolate);

// --- row lookup ---

// New 1 x cols matrix: every column linearly interpolated at the key (the interpolation mode is
// not read), column abs_col holding the key itself; outside the table as `tlmx_lookup`. NULL for
// a NULL key, an abscissa column outside the table, no bracket, or out of memory.
tlmx *tlmx_interp_row_at(tlmx *m, const cplx *key, int32_t abs_col, int extrapolate, int32_t *lo,
                         int32_t *hi);
// The row for a given bracket: the second half of `tlmx_interp_row_at`.
tlmx *tlmx_interp_row_between(tlmx *m, const cplx *key, int32_t abs_col, int extrapolate,
                              int32_t lo, int32_t hi);
// `tlmx_interp_row_at` with the abscissa in column 0.
tlmx *tlmx_find_rows(tlmx *m, const cplx *key, int extrapolate);

// --- fractional and relative positions ---

// Value of column col at position row + fraction (fraction >= 0), written into *out (returns out,
// NULL for a NULL out): element (row, col) when the fraction is 0, the table has fewer than two
// rows or row + 1 lies outside it; otherwise the line from row to row + 1. A row outside the table
// reads 0.
cplx *tlmx_value_at_pos(cplx *out, tlmx *m, int64_t row, int32_t col, double fraction);
// Value of column col at the relative position x (0 the first row, 1 the last), that is at the
// fractional position (rows - 1) x. 0 + 0i for NULL and once the position lies past the last row.
cplx *tlmx_value_at_rel(cplx *out, tlmx *m, double x, int32_t col);
// Real part of `tlmx_value_at_rel`.
double tlmx_value_at_rel_re(tlmx *m, double x, int32_t col);
// Sets element (trunc((rows - 1) x), col) to *value without interpolation, growing the table as
// `tlmx_set_c` does. The result of `tlmx_set_c`; 0 for NULL arguments and for a position that is
// not finite or beyond the largest row index.
int tlmx_set_at_rel(tlmx *m, double x, int32_t col, const cplx *value);

// --- grids ---

// New count x cols matrix: every column resampled at count evenly spaced fractional positions from
// the first row to the last. scale_col 0 scales nothing; otherwise every column other than
// scale_col is multiplied by the step (rows - 1) / (count - 1), which keeps the sum of density-like
// columns (-1 scales every column; a positive index typically spares the abscissa). NULL for a
// NULL table, count <= 1, fewer than 2 rows, count x cols above kTlmxGridMaxElems, or out of
// memory.
tlmx *tlmx_resample_rows(tlmx *m, int64_t count, int32_t scale_col);
// New matrix of finite-difference derivatives over count - 1 uniform intervals of the abscissa
// column (count raised to kTlmxGridMinPoints): row i holds the grid point x0 + (i + 1) h in column
// abs_col and, in every other column, (v(x) - v(x - h)) / h of values looked up with the edge held.
// A table whose first and last abscissae are equal has h = 0 and gives non-finite derivatives.
// NULL for a NULL table, an abscissa column outside the table, (count - 1) x cols above
// kTlmxGridMaxElems, or out of memory.
tlmx *tlmx_col_derivative(tlmx *m, int32_t abs_col, int64_t count);
// Left Riemann sum of column val_col from x0 to x1 over count - 1 steps h = (x1 - x0) /
// (count - 1), written into *out (returns out, NULL for a NULL out): the points x0, x0 + h, ...,
// x1 - h are looked up as `tlmx_lookup` does and the sum is multiplied by h. count <= 0 takes the
// number of table rows between the two keys; any count is raised to kTlmxGridMinPoints. 0 + 0i for
// NULL keys.
cplx *tlmx_col_integral(cplx *out, tlmx *m, const cplx *x0, const cplx *x1, int32_t abs_col,
                        int32_t val_col, int extrapolate, int64_t count);
