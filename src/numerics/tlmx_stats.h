// Column-wise measures and maps of sample tables: running sums, columns normalised by their sum
// with their cumulative distribution, the row where that distribution passes one half, integrals
// of magnitudes over relative ranges, sums of magnitudes over row ranges, squared differences
// between tables; affine maps to and from a range, normalisation by the range of column 0 with
// the range kept for the way back, reflection about centre values; per-column histograms; even,
// linear and logarithmic grids; and small whole-matrix helpers (real and imaginary parts,
// reversed row ranges, component-wise scaling, packing to and from plain column-major arrays).
//
// Every operation accepts NULL matrices and then returns NULL, 0 or -1 as noted. Results are new
// dense matrices without owner, complex exactly when the source is unless an operation calls its
// result real; the caller releases them. Nothing is reported.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"

// --- running sums and distributions ---

// Running sums down each column: row j holds the sum of rows 0 .. j.
tlmx *mx_cumsum(tlmx *m);
// Every column divided by its sum (a zero sum gives non-finite values). With cumulative_out also
// the running sums of the divided columns, the cumulative distribution.
tlmx *tlmx_col_norm_sum(tlmx *m, tlmx **cumulative_out);
// Real 1 x cols: per column the first row j at which the running sum over rows 0 .. j of the
// cumulative distribution of `tlmx_col_norm_sum` exceeds 0.5 in magnitude, 0 when none does.
tlmx *tlmx_col_half_index(tlmx *m);
// Real 1 x cols: step x the sum of the magnitudes of the column read at the relative positions
// start, start + step, ... up to end (`tlmx_value_at_rel`). step <= 0 becomes 1 / rows. NULL
// unless 0 <= start <= end <= 1, and when the positions would be more than kTlmxGridMaxElems;
// a step too small to advance the position ends the walk there.
tlmx *tlmx_col_abs_integral(tlmx *m, double step, double start, double end);
// `tlmx_col_abs_integral`(m, step, 0, 1).
tlmx *tlmx_col_abs_integral_all(tlmx *m, double step);
// Real 1 x cols of the sums S of the magnitudes over rows first .. last; with normalised_out also
// a (last - first + 1)-row copy of those rows divided by their column's S (both parts). NULL
// unless 0 <= first <= last < rows.
tlmx *mx_abs_sum_rows(tlmx *m, int32_t first, int32_t last, tlmx **normalised_out);
// Real cols x 1: row i holds the sum over the rows of |a - b|^2 of column i, each term divided by
// the square of the real part of w's element when w is given. NULL when the shapes of a and b (and
// w) differ.
tlmx *tlmx_col_sq_diff(tlmx *a, tlmx *b, tlmx *w);
// Element (0, 0) of `tlmx_col_sq_diff`; 0 when there is none.
double tlmx_sq_diff(tlmx *a, tlmx *b, tlmx *w);

// --- range maps ---

// Every element x replaced by (x - lo) / (hi - lo); NULL for a NULL bound.
tlmx *tlmx_map_to_unit(tlmx *m, const cplx *lo, const cplx *hi);
// Every element x replaced by lo + x (hi - lo); NULL for a NULL bound.
tlmx *tlmx_map_from_unit(tlmx *m, const cplx *lo, const cplx *hi);
// The same with real bounds.
tlmx *tlmx_map_to_unit_re(tlmx *m, double lo, double hi);
tlmx *tlmx_map_from_unit_re(tlmx *m, double lo, double hi);
// `tlmx_map_to_unit` of every column with one range: rows 0 and 1 of *range when range points to
// a range matrix (complex 2 x 1: lo, hi); otherwise column 0's smallest and largest magnitude
// elements (real parts; swapped when lo is the larger in magnitude), stored as a new range matrix
// in *range when range points to NULL so that `tlmx_denormalize_range` can undo the map.
tlmx *tlmx_normalize_range(tlmx *m, tlmx **range);
// `tlmx_map_from_unit` with the range's lo and hi; NULL when either is NULL.
tlmx *tlmx_denormalize_range(tlmx *m, tlmx *range);
// Every element x of column i replaced by 2 c_i - x, c_i the element (i, 0) of centres (0 without
// them). NULL when centres are given whose row count differs from m's column count.
tlmx *tlmx_reflect_cols(tlmx *m, tlmx *centres);

// --- histogram ---

// Bins of a histogram made without a bin matrix.
constexpr int32_t kTlmxHistogramBins = 10;

// Adds the counts of the data's values to *histogram, one column per data column: each value
// adds 1 (or 1 / rows(data) with weighted set) to the bin its position among the bin positions
// gives, truncated toward zero (values below the first position land in bin 0, values at or
// above the last in the last bin; a value whose position is not a number counts nowhere). With a
// bin matrix its column 0 holds the ascending bin positions, one bin per row; without one every
// column gets kTlmxHistogramBins equal bins from its smallest to its largest magnitude element.
// A NULL *histogram is replaced by a new real bins x cols(data) matrix. 1; 0 for NULL data or
// pointer, bins x cols(data) above kTlmxGridMaxElems (nothing allocated) or exhaustion.
int tlmx_histogram_into(tlmx *data, tlmx *bins, tlmx **histogram, int weighted);
// New histogram, weight 1 per value; NULL as `tlmx_histogram_into` fails.
tlmx *tlmx_histogram(tlmx *data, tlmx *bins);
// New histogram, weight 1 / rows(data) per value.
tlmx *tlmx_histogram_norm(tlmx *data, tlmx *bins);

// --- grids and searches ---
// Every grid is a real one-column matrix; a count above kTlmxGridMaxElems gives NULL before
// anything is allocated.

// count values spaced h = (b - a) / count: a, a + h, ... (accumulated, b excluded); with centre set
// (a + b) / 2 in row count / 2 and steps of h either side of it. A count below 1 gives one row.
tlmx *tlmx_grid_bins(double a, double b, int64_t count, int centre);
// count values from a to b, the step (b - a) / (count - 1) added one by one; count <= 1 becomes 50.
tlmx *tlmx_lin_grid(double a, double b, int64_t count);
// `tlmx_lin_grid` with every value v replaced by 10^v.
tlmx *tlmx_log_grid(double a, double b, int64_t count);
// `tlmx_log_grid`(a, b, trunc(|b - a| per_decade)): per_decade <= 0 becomes 10, a count <= 1
// becomes 10. NULL when that count is not finite or passes kTlmxGridMaxElems.
tlmx *tlmx_log_grid_decade(double a, double b, double per_decade);
// First row i with x < the real part of element (i, col); -1 when none.
int32_t mx_find_above(tlmx *m, double x, int32_t col);

// --- parts, row ranges, scaling, arrays ---

// Real matrix of the real parts (imaginary 0) or the imaginary parts; a real m gives `tlmx_copy`
// for the real parts and NULL for the imaginary ones.
tlmx *tlmx_part(tlmx *m, int imaginary);
tlmx *tlmx_real_part(tlmx *m);
tlmx *tlmx_imag_part(tlmx *m);
// New matrix of m's shape whose rows first .. last hold m's rows last .. first; the other rows are
// 0. NULL unless 0 <= first <= last < rows.
tlmx *mx_flip_rows(tlmx *m, int32_t first, int32_t last);
// In place: every element (re, im) of column col (row row) becomes (re b, im c), component-wise;
// nothing when the index lies outside m.
void mx_scale_col(tlmx *m, int32_t col, double b, double c);
void mx_scale_row(tlmx *m, int32_t row, double b, double c);
// New real dense rows x cols matrix of the column-major array (element (r, c) from entry
// r + c rows). NULL for a NULL array or a size <= 0.
tlmx *tlmx_from_array(const double *array, int32_t rows, int32_t cols);
// New real dense count x 1 matrix of the values, for a count in 64 bits. NULL for NULL values, a
// count below 1 or above max_rows (checked before anything is allocated, at most
// kTlmxMaxElements) and on exhaustion.
tlmx *tlmx_from_column(const double *values, int64_t count, int64_t max_rows);
// New array of the real parts of m in column-major order, rows x cols entries, the count going to
// *count_out (0 on failure); the caller frees it with mem_free. NULL for NULL or exhaustion.
double *tlmx_to_array(tlmx *m, int64_t *count_out);
