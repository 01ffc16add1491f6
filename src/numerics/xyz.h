// x-y-z tables: a function z(x, y) sampled on a rectangular grid, real or complex. A table is a
// pair of matrices: the axis, whose column 0 holds the y values y_0 .. y_{n-1} and which is the
// table every operation takes, and the surface linked to it (n + 1 columns, m rows): column 0
// the x values x_0 .. x_{m-1}, column j + 1 the values z(x_r, y_j). Both axes may run ascending
// or descending. CTLE step-response sets, eye densities and statistical-eye surfaces live in them.
//
// The axis owns its surface and two index tables built on first use from the y values and the
// x values; releasing the axis (obj_release) releases all three. The surface's element type is
// the type of the z values; the axis's type is the type of the tables made by `xyz_new_grid`,
// `xyz_extent`, the cuts and the regridding.
//
// Between grid values a real table is interpolated linearly, in x and in y; a complex table by
// magnitude and unwrapped phase (in y along the bracketing pair of y values, in x as the surface's
// own interpolation mode says). Complex values are passed by pointer; every real form forwards
// its doubles as complex values with imaginary part 0 and returns the real part. Every operation
// accepts NULL for the table and then returns NULL, 0 or 0 + 0i or does nothing; nothing is
// reported.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

struct stream;
struct tnode;

// --- construction, access and ownership ---

// Links the surface to the axis and moves the surface's release into the axis. A different
// surface that was linked before is released and both index tables dropped. 1; 0 when the axis is NULL, the
// surface is the axis itself or its column count is not rows(axis) + 1 (a NULL surface has 0
// columns); the axis is then unchanged.
int xyz_attach_surface(tlmx *axis, tlmx *surface);
// The linked surface, or NULL.
tlmx *xyz_surface(tlmx *table);
// Number of x values (surface rows; 0 without a surface) and of y values (axis rows).
int32_t xyz_count_x(tlmx *table);
int32_t xyz_count_y(tlmx *table);
// Deep copy of axis and surface, owning its surface copy; the index tables are built again on
// use.
tlmx *xyz_copy(tlmx *table);
// New table: a copy of the axis matrix with a new dense surface of rows(x) rows and rows(axis) + 1
// columns (the axis's type), column 0 = column 0 of x, every z = 0, and its header built; a
// surface that the copy carried is released first. NULL when either is NULL, rows x cols exceeds
// kTlmxMaxElements or an allocation fails.
tlmx *xyz_new_grid(tlmx *axis, tlmx *x);
// A table on the grid of table with every z = 0; NULL without a surface or on failure.
tlmx *xyz_zero_like(tlmx *table);
// New 3 x 2 matrix (the axis's type): column 0 = y_0, y_{n div 2}, y_{n-1}; column 1 = x_0,
// x_{m div 2}, x_{m-1} (zeros without a surface).
tlmx *xyz_extent(tlmx *table);

// --- looking up values ---

// z at (y, x), written into *out (returns out; NULL for a NULL out). With extrapolate 0 a point
// beyond the grid takes the value of the nearest edge; otherwise the edge pairs are extended.
// *done (may be NULL) becomes 1 when the lookup was carried out, 0 (value 0 + 0i) without a
// surface, for a coordinate that is not a number or when an index table cannot be built; it
// does not tell whether the point lay inside the grid.
cplx *xyz_lookup_c(cplx *out, tlmx *table, const cplx *y, const cplx *x, int extrapolate,
                   int *done);
double xyz_lookup(tlmx *table, double y, double x, int extrapolate, int *done);
// z in surface row r, column j + 1, written into *out (0 + 0i outside the surface).
cplx *xyz_cell_c(cplx *out, tlmx *table, int32_t j, int32_t r);
double xyz_cell(tlmx *table, int32_t j, int32_t r);
// New n x 2 matrix (the axis's type): row i = (axis(i, c), z at (axis(i, c), x)), edges held.
// NULL as soon as one lookup is not carried out.
tlmx *xyz_cut_at_x_c(tlmx *table, const cplx *x, int32_t c);
tlmx *xyz_cut_at_x(tlmx *table, double x, int32_t c);
// New m x 2 matrix (the axis's type): row r = (x_r, z at (y, x_r)). NULL without a surface or as
// soon as one lookup is not carried out.
tlmx *xyz_cut_at_y_c(tlmx *table, const cplx *y, int extrapolate);
tlmx *xyz_cut_at_y(tlmx *table, double y, int extrapolate);
// New m x 2 matrix (the surface's type) of rows (x_r, surface(r, j + 1)); NULL without a surface.
tlmx *xyz_column(tlmx *table, int32_t j);
// New n x 2 matrix (the surface's type) of rows (y_i, surface(r, i + 1)); NULL without a surface.
tlmx *xyz_row(tlmx *table, int32_t r);
// Sum of `xyz_lookup` (edges held) over y = y0, y0 + dy, ... while y <= y1 (outer) and x = x0,
// x0 + dx, ... while x <= x1 (inner), each advanced by repeated addition. 0 unless both steps are
// positive and finite; a walk stops where adding its step no longer moves it.
double xyz_grid_sum(tlmx *table, double y0, double y1, double dy, double x0, double x1, double dx);

// --- storing values: each put form sets the cell, each accum form adds to it; 1 or 0 ---

// The cell of the grid values preceding (y, x) in table order, edges held: row = index of x among
// the x values, column = 1 + index of y among the y values. 0 without a surface, for a coordinate
// that is not a number or when an index table cannot be built.
int xyz_store_at(tlmx *table, const cplx *y, const cplx *x, const cplx *value, int set);
int xyz_put_c(tlmx *table, const cplx *y, const cplx *x, const cplx *value);
int xyz_accum_c(tlmx *table, const cplx *y, const cplx *x, const cplx *value);
int xyz_put(tlmx *table, double y, double x, double value);
int xyz_accum(tlmx *table, double y, double x, double value);
// Column j + 1, row = index of x among the x values (edges held). 0 when j lies outside
// 0 .. n - 1, without a surface or for an x that is not a number.
int xyz_col_store(tlmx *table, int32_t j, const cplx *x, const cplx *value, int set);
int xyz_col_put_c(tlmx *table, int32_t j, const cplx *x, const cplx *value);
int xyz_col_accum_c(tlmx *table, int32_t j, const cplx *x, const cplx *value);
int xyz_col_put(tlmx *table, int32_t j, double x, double value);
int xyz_col_accum(tlmx *table, int32_t j, double x, double value);
// Surface row r, column j + 1. 0 without a surface and when j lies outside 0 .. n - 1 or r
// outside 0 .. m - 1 (the surface never grows).
int xyz_cell_store(tlmx *table, int32_t j, int32_t r, const cplx *value, int set);
int xyz_cell_put_c(tlmx *table, int32_t j, int32_t r, const cplx *value);
int xyz_cell_accum_c(tlmx *table, int32_t j, int32_t r, const cplx *value);
int xyz_cell_put(tlmx *table, int32_t j, int32_t r, double value);
int xyz_cell_accum(tlmx *table, int32_t j, int32_t r, double value);

// --- operations on the z values ---

// In place: every z column divided by the sum of the magnitudes of its elements; a column whose
// sum is 0 stays as it is.
void xyz_normalize(tlmx *table);
// In place: for a segment (2 x 2, rows (y, x): start, end) adds 1 to one cell per grid row from
// the start's row to the end's row, in the column of the segment's y at that row's x, while that
// y stays below the end's y. Nothing when the segment does not have exactly 2 rows.
void xyz_add_segment(tlmx *table, tlmx *segment);
// New m x 1 matrix (the surface's type): sum over t = -h .. h - 1 (h = rows(weights) div 2) of
// surface column c + t times weight t + h, columns before 0 skipped, the walk ending at the last
// surface column (column 0, the x values, takes part when the window reaches it). NULL without a
// surface or weights.
tlmx *xyz_blend_columns(tlmx *table, int32_t centre, tlmx *weights);
// New n x 1 matrix: the same over the surface rows centre + t, of their z values.
tlmx *xyz_blend_rows(tlmx *table, int32_t centre, tlmx *weights);
// New table on the same grid whose every surface row (`xyz_smooth_y`, kernel of n rows) or every
// z column (`xyz_smooth_x`, kernel of m rows) is the centred convolution with the one-column
// kernel. NULL when the kernel's row count differs, the kernel has more than one column or the
// new table cannot be made.
tlmx *xyz_smooth_y(tlmx *table, tlmx *kernel);
tlmx *xyz_smooth_x(tlmx *table, tlmx *kernel);
// Only a y kernel: `xyz_smooth_y`; only an x kernel: `xyz_smooth_x`; both: x smoothing of the
// y-smoothed table. NULL when both kernels are NULL.
tlmx *xyz_smooth(tlmx *table, tlmx *y_kernel, tlmx *x_kernel);
// New table (the axis's type) on ny evenly spaced y values from y_first to y_last and nx x values
// from x_first to x_last (each the previous one plus the step), filled by `xyz_lookup_c` with the
// flag. nx < 2 is taken as ny. NULL for ny < 2, missing bounds, (ny + 1) x nx above
// kTlmxMaxElements (checked before anything is allocated) or exhaustion.
tlmx *xyz_regrid_c(tlmx *table, const cplx *y_first, const cplx *y_last, int64_t ny,
                   const cplx *x_first, const cplx *x_last, int64_t nx, int extrapolate);
tlmx *xyz_regrid(tlmx *table, double y_first, double y_last, int64_t ny, double x_first,
                 double x_last, int64_t nx, int extrapolate);
// `xyz_regrid_c` from y_0 to y_{n-1} and x_0 to x_{m-1}, edges held; nx < 2 keeps m. NULL without
// a surface.
tlmx *xyz_resample(tlmx *table, int64_t ny, int64_t nx);

// Settle row of column col (column 0 for a one-column matrix): the last row r >= 1 whose real
// part differs from the final row's by more than the tolerance (absolute set: the tolerance
// itself, else |final x tolerance|); 0 when rows 1 on have all settled or the tolerance is <= 0,
// -1 for a one-row matrix.
int32_t tlmx_settle_row(tlmx *m, double tolerance, int32_t col, int absolute);
// Largest settle row over the columns first .. last; 0 unless 0 <= first <= last < cols.
int32_t tlmx_settle_row_max(tlmx *m, int32_t first, int32_t last, double tolerance, int absolute);
// New matrix of rows 0 .. k of m, k the largest absolute settle row of columns 1 .. cols - 1
// (0 for a one-column matrix); NULL when k < 0.
tlmx *tlmx_trim_settled(tlmx *m, double tolerance);
// A copy of the table whose surface is `tlmx_trim_settled` of the surface; the full surface when
// that gives NULL.
tlmx *xyz_trim_settled(tlmx *table, double tolerance);

// --- text ---

// The header: the surface's label list named "x" whose values are the y values, each printed
// with "%12lg" (for a complex axis its real and its imaginary part, each as a label of its own);
// built and kept on the surface the first time it is needed, used as it is afterwards. NULL
// without a surface.
tnode *xyz_header(tlmx *table);
// Renames the header list (its first label, "x"); nothing for a NULL or empty name.
void xyz_set_header(tlmx *table, const char *name);
// New text: the header as the label line, then the surface rows in the process-wide number
// format, tab-separated. NULL without a surface.
char *xyz_to_text(tlmx *table);
// Writes `xyz_to_text` to the file opened with mode ("w", "a"). 1; 0 without a surface or when
// the file cannot be written.
int xyz_write(tlmx *table, const char *path, const char *mode);
// Table whose surface is m: the y values are read from m's labels after the first, one value per
// label, or with complex_flag also (real, imaginary) label pairs; the axis is complex when
// complex_flag is set. NULL when m has no labels, their count does not fit cols(m) - 1, a label is
// not a number or memory runs out; m then still belongs to the caller.
tlmx *xyz_from_mx(tlmx *m, int complex_flag);
// The table of the text of the file at path / of the rest of the stream (complex_flag: every
// number pair of a row is one complex value): the label line gives the y values, the rows the x
// and z values. NULL when the text cannot be read, a data row holds another count of numbers
// than the first (a truncated or padded text) or `xyz_from_mx` refuses it.
tlmx *xyz_from_text(const char *path, int complex_flag);
tlmx *xyz_read_stream(stream *s, int complex_flag);

// --- attached complex values ---

// Copies value into the matrix's side value 1 or 2, allocating it on the first store. 1; 0 for
// a NULL matrix or exhaustion.
int mx_cval1_set(tlmx *m, cplx value);
int mx_cval2_set(tlmx *m, cplx value);
// The stored side value 1 or 2 (owned by the matrix), or NULL when none is stored.
cplx *mx_cval1_get(tlmx *m);
cplx *mx_cval2_get(tlmx *m);
