// Operations on probability tables once they are built: the log10 of a probability mass, the
// integral normaliser, mass fractions of a row range, convolution with a Gaussian kernel or with
// another table, and swapping and re-centring the halves of a table that covers one period.
//
// A probability table (`pdf_table`) is a matrix whose column 0 holds the positions and whose
// further columns hold probabilities. Every operation that builds a table returns a new dense
// matrix without owner, released by the caller with obj_release, or NULL; inputs are left
// unchanged unless said. NULL tables are answered with NULL or 0. Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// --- probability masses ---

// log10 of a mass of column 1 against column 0, each integral a left Riemann sum over the table's
// rows between its ends (at least 201 points; mode: 0 edge values held beyond the table, else the
// end rows extended). T = the integral from the first to the last position; r = -log10 T. With
// left_end, when the integral F from the first position to *left_end is > 0, r = log10 F -
// log10 T. With right_start, when the integral G from *right_start to the last position is > 0,
// the result is r + log10 G, else r. 0 for a NULL table, when both ends are NULL, and when T is
// not positive or not finite.
double pdf_log_mass(tlmx *table, const double *left_end, const double *right_start, int mode);
// `pdf_log_mass`(table, left_end, &right_start, 0).
double pdf_log_mass_right(tlmx *table, double right_start, const double *left_end);
// Divides column 1 by its integral over the whole table (as `pdf_log_mass` integrates, with the
// mode). 1 when divided; 0 for NULL, fewer than 2 columns, or an integral that is 0 or not finite
// (the table is then left unchanged).
int pdf_normalize_integral(tlmx *table, int mode);
// New 1 x cols matrix: per column the sum of magnitudes of rows first .. last over the sum of
// magnitudes of all its rows. Rows of the range that lie outside the table count as 0, and a
// column whose magnitudes sum to 0 gives 0. NULL for NULL or out of memory.
tlmx *mass_fraction(tlmx *table, int64_t first_row, int64_t last_row);

// --- Gaussian kernels and convolution ---

// n rows (n <= 0: 201) at lo, lo + step, ... (accumulated), step = (hi - lo) / (n - 1) (0 for a
// single row); a mean inside [lo, hi] is snapped down to the grid, lo + trunc((mean - lo) /
// step) step. Column 1 holds w / sigma1 exp(-(mean1 - x/2)^2 / (2 sigma1^2)) + w / sigma2
// exp(-(mean2 - x/2)^2 / (2 sigma2^2)), w = 1 / (2 sqrt(2 pi)): the densities are taken at half
// the position. NULL when a sigma is not positive or the grid would pass kPdfMaxRows rows.
tlmx *gauss2_grid_half(double sigma1, double sigma2, double mean1, double mean2, double lo,
                       double hi, int64_t n);
// `gauss2_grid_half`(sigma, sigma, 0, 0, -1, 1, 0) normalised to unit integral
// (`pdf_normalize_integral`, mode 0): a 201-point kernel on [-1, 1]. NULL for sigma <= 0.
tlmx *gauss_kernel_unit(double sigma);
// The table convolved with the kernel, both two-column (position, value) tables: the kernel is
// copied (normalised to unit integral with normalise set), the table copied with one more row at
// its last position plus the kernel's span (last minus first position) holding its last value,
// and the two convolved on the finer of their steps with the values multiplied by the step
// (`wave_conv_scaled`). NULL unless both have 2 columns, or when the convolution cannot be made.
tlmx *pdf_conv_kernel(tlmx *table, tlmx *kernel, int normalise);
// `pdf_conv_kernel`(table, `gauss_kernel_unit`(sigma), 0). NULL for a NULL table or sigma <= 0.
tlmx *pdf_conv_gauss(tlmx *table, double sigma);
// a resampled to as many evenly spaced rows as b has (`tlmx_resample_rows`, every column
// linearly), then convolved with b column by column, the result centred on a's rows (`conv`,
// kConvCentre). NULL unless both have equal column counts and at least 2 rows.
tlmx *pdf_conv_resampled(tlmx *a, tlmx *b);
// Both tables resampled to n evenly spaced rows, n the larger row count, then the value columns
// of a convolved with those of b (centred, n rows); the result is a's resampled positions
// followed by the convolved columns. NULL unless both have the same column count, at least 2,
// and at least 2 rows.
tlmx *pdf_conv_tables(tlmx *a, tlmx *b);

// --- halves and re-centring ---

// New matrix of a's rows above b's. NULL unless both exist with equal column counts and equal
// complex flags.
tlmx *mx_stack_rows(tlmx *a, tlmx *b);
// With n rows: rows n/2 + 1 .. n - 1 first, then rows 0 .. n/2 (5 rows give rows 3, 4, 0, 1, 2).
tlmx *pdf_half_swap(tlmx *table);
// Re-centring over one period [lo, hi]. A NULL lo or hi stands for the first or last position;
// the values used are written to the pointers given. m is the first row whose position exceeds
// (lo + hi) / 2.
// `pdf_recentre_mid`: rows m .. last first, their positions decreased by hi, then rows 0 .. m - 1
// unchanged; the table's size.
tlmx *pdf_recentre_mid(tlmx *table, double *lo, double *hi);
// `pdf_recentre_wrap`: the rows from m on while their position is <= hi, unchanged, then rows
// 0 .. m (those inside the table) with their positions increased by the period hi - lo. Only
// columns 0 and 1 are written; further columns stay 0.
tlmx *pdf_recentre_wrap(tlmx *table, double *lo, double *hi);
