// Three tools on top of the table lookup: resampling a table onto a new number of evenly spaced
// rows so that every value column keeps its sum (integrate, interpolate the running sums, take the
// differences again), interpolation through every row of a table by a polynomial (Neville's
// scheme) or a diagonal rational function (Bulirsch-Stoer), and the solution of a square system
// A X = B through the sparse LU solver with a bounded number of residual corrections.
//
// Every operation accepts NULL matrices and then returns NULL or 0. New matrices are dense,
// without owner, complex exactly when their source is; the caller releases them. Nothing is
// reported.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"

// --- area-preserving resampling ---

// New matrix of count rows and m's columns. The columns are first replaced by their running sums
// (`tlmx_cumsum_dir`), every column (the axis column too, which so runs evenly from its first to
// its last value) is read at count evenly spaced relative positions from the first row to the last
// with the edges held (`tlmx_lookup`; a complex table by magnitude and phase), and the differences
// are taken again (`tlmx_diff_dir`). With down_rows set every value column keeps its sum: row 0
// keeps the first value and row j holds the growth of the running sum between positions j - 1 and
// j. With down_rows 0 the sums run across each row, which makes this a plain resampling of every
// column. NULL when count <= 1, m has fewer than 2 rows, count x cols passes kTlmxGridMaxElems
// (nothing allocated) or memory runs out.
tlmx *mx_resample_area(tlmx *m, int64_t count, int down_rows, int32_t axis);
// In place: with down_rows set every column but the axis column becomes its running sum down the
// rows; with down_rows 0 every row's elements outside the axis column become their running sum
// across the row (the axis element skipped). An axis outside m skips nothing. 1; 0 for NULL.
int tlmx_cumsum_dir(tlmx *m, int down_rows, int32_t axis);
// In place, the inverse of `tlmx_cumsum_dir`: with down_rows set, for every column but the axis
// column and from the last row up to row 1, element (r, c) -= element (r - 1, c); with down_rows 0,
// for every row and from the last column down to column 1, skipping the axis column, element (i, j)
// -= element (i, p), p the column before j other than the axis (none for p < 0). 1; 0 for NULL.
int tlmx_diff_dir(tlmx *m, int down_rows, int32_t axis);

// --- interpolation through every row ---
// Meant for short tables: the work grows with the square of the number of rows.

// The value at x of the curve through every row of m, abscissae in column x_col and ordinates in
// column y_col: a diagonal rational function (rational set) or a polynomial. m is converted to
// dense storage in place (`tlmx_convert`) and its columns are read directly; a complex table gives
// its real parts. The value is returned whatever the scheme's status: after a vanishing
// denominator it is the value accumulated so far. 0 for a NULL table, a column outside it or a
// failed conversion.
double mx_interp_table(tlmx *m, double x, int32_t x_col, int32_t y_col, int rational);
// `mx_interp_table` by rational function; by polynomial.
double mx_interp_rational(tlmx *m, double x, int32_t x_col, int32_t y_col);
double mx_interp_poly(tlmx *m, double x, int32_t x_col, int32_t y_col);

// Neville's polynomial through the n points (xa[i], ya[i]), i = 0 .. n - 1, evaluated at x into
// *y, with the last correction as an error estimate into *dy (both may be NULL). The first point
// nearest to x starts the scheme, so x on that point gives its ordinate exactly. 1; 0 for NULL
// arrays, n < 1, two equal abscissae (*y then holds the value accumulated so far) or exhaustion of
// the workspace.
int interp_poly_neville(const double *xa, const double *ya, int64_t n, double x, double *y,
                        double *dy);
// The diagonal rational function through the n points, as `interp_poly_neville`; x equal to an
// abscissa gives that point's ordinate and error 0. 1; 0 for NULL arrays, n < 1, a pole at x (*y
// then holds the value accumulated so far) or exhaustion of the workspace.
int interp_rational(const double *xa, const double *ya, int64_t n, double x, double *y, double *dy);

// --- refined solve ---

// New dense X solving A X = B for square A through the sparse LU solver (A factored once, on a
// copy; B padded with zero rows up to rows(A)), followed by up to max_corrections rounds of
// residual correction: R = A X - B, stop when every column of R has a 2-norm at most tolerance,
// else solve A E = R with the same factors and take X - E. The residual is not tested after the
// last round; a round whose correction cannot be solved ends the rounds. A and B are unchanged.
// NULL when A is not square, A and B differ in complex kind, B has more rows than A, A is singular
// (to the solver's pivot thresholds) or memory runs out.
tlmx *mx_solve_refine(tlmx *a, tlmx *b, int max_corrections, double tolerance);
// New matrix R = P - B of P's shape, complex when P is (B's elements beyond its size read 0), with
// *converged (may be NULL) set to 1 when every column of R has a 2-norm sqrt(sum |R(j, i)|^2) at
// most tolerance and 0 otherwise. NULL, *converged 0, for NULL matrices, a B larger than P in rows
// or columns, or exhaustion.
tlmx *tlmx_residual_check(tlmx *p, tlmx *b, double tolerance, int *converged);
