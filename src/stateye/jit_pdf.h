// Probability tables of the single jitter and noise terms: a fixed offset, bounded uniform (Dj)
// jitter, duty-cycle distortion as a dual Dirac and sinusoidal jitter (a histogram of the tone on
// the one-UI grid, or the sine's amplitude density on any grid), Gaussian random jitter and
// noise, two-Gaussian and Gaussian-with-box kernels; and the grid operations on such tables:
// resampling through the running sum (with the averaged backward pass), resampling that keeps a
// power sum, padding, running sums and differences, and the normalisers.
//
// A probability table (`pdf_table`) is a real matrix whose column 0 holds ascending positions and
// whose further columns hold the probability of each grid point. The one-UI grid of n points has
// its centre row c = n/2 - 1 at position 0 and steps of 1/n accumulated from there. Every builder
// returns a new dense matrix without owner, released by the caller with obj_release, or NULL;
// NULL tables are answered with NULL or 0. Grid sizes are checked against kPdfMaxRows before
// anything is allocated. Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// Most rows of a table (and most samples of the sinusoidal histogram) any builder makes from the
// counts, widths and steps it is given: far above a real grid, low enough that a size read from
// parameter text can never exhaust memory or time.
constexpr int64_t kPdfMaxRows = 10'000'000;
// Samples of the sinusoidal histograms of the wrappers with a fixed count.
constexpr int64_t kSjSamples = 100'000;
// The fewest samples the sinusoidal histogram draws.
constexpr int64_t kSjMinSamples = 1000;

// --- normalisation ---

// Divides every column other than except_col by its sum. A column that sums to 0 is left
// unchanged. 1 when every such column was divided; 0 for NULL or when a column summed to 0.
int pdf_normalize(tlmx *table, int32_t except_col);
// Divides column 1 by its sum unless that sum is 0. 1 when divided; 0 for NULL, a table without
// column 1 or a zero sum.
int pdf_normalize_col1(tlmx *table);
// Divides column 0 by the sum of its magnitudes. 1; 0 for NULL or when that sum is below 1e-12
// (the column is then left unchanged).
int col0_normalize_abs(tlmx *column);
// Divides every element of each column by the largest magnitude in that column (as complex
// values); a column whose peak is 0 is left unchanged. 1; 0 for NULL.
int cols_normalize_peak(tlmx *m);

// --- term builders on the one-UI grid (x in UI, n points per UI) ---

// One spike of 1 at row c + round(n x), halves away from zero; a spike outside the grid leaves
// the table all zero. NULL when n <= 1 or x >= 1 (or x is not a number).
tlmx *jit_offset_pdf(double x, int64_t n);
// Uniform box over the k + 1 rows from c - trunc(k/2), k = round(n x) with halves up (the extra
// row of an odd k on the positive side), normalised to unit sum. NULL when n <= 1 or x > 1.
tlmx *jit_dj_pdf(double x, int64_t n);
// 0.5 at rows c + k and c - k, k = round(n x) with halves up, each only inside the grid; for k = 0
// a single 0.5 at row c. Not normalised. NULL when x > 0.5 or n <= 1.
tlmx *jit_dcd_pdf(double x, int64_t n);
// `jit_dcd_pdf`(value / unit, n) with every position multiplied by unit (positions in the unit of
// value). NULL as `jit_dcd_pdf`, and when value / unit is not a finite number.
tlmx *jit_dcd_pdf_scaled(double unit, double value, int64_t n);

// --- sinusoidal jitter ---

// Histogram of a sinusoidal jitter of amplitude A on bins of width T / n, with T the unit
// interval (T <= 0 takes one period 1 / f). With f > 0 the samples are A sin(2 (22/7) f t +
// ph / 360) at t = 0, T, 2T, ...; with f <= 0 they are A sin((pi/2) u) for u uniform in [-1, 1]
// from a generator seeded with 1, so every call gives the same table. With difference set each
// sample is replaced by its change from the previous one (0 for the first). The sample count is
// N when N > 0, else trunc(2 / (f T)) (two periods; a count that cannot be represented gives
// kSjMinSamples), at least kSjMinSamples. Each sample goes to the bin value / (T / n) rounded
// halves away from zero; the table has one row per bin in ascending order, position bin x T / n,
// and unit sum. NULL when A <= 0, n <= 0, T <= 0 with f <= 0, or more than kPdfMaxRows samples.
tlmx *jit_sj_hist(double T, double A, double f, double ph, int64_t n, int difference, int64_t N);
// `jit_sj_hist` with the difference flag off and the arguments the names say: f = ph = 0 for the
// random forms, N = kSjSamples for the 100k forms, T = 1 (positions in UI) for the UI forms.
tlmx *jit_sj_pdf(double T, double A, double f, double ph, int64_t n, int64_t N);
tlmx *jit_sj_pdf_random(double T, double A, int64_t n, int64_t N);
tlmx *jit_sj_pdf_100k(double T, double A, double f, double ph, int64_t n);
tlmx *jit_sj_pdf_random_100k(double T, double A, int64_t n);
tlmx *jit_sj_ui_pdf(double A, double f, double ph, int64_t n);
tlmx *jit_sj_ui_pdf_random(double A, int64_t n);
// The amplitude density of a sine of amplitude A on cells of width dx centred at k dx (k = -K ..
// K, K the fewest cells whose outer edge (K + 1/2) dx reaches A): each cell holds the time share
// the sine spends in it, (asin(b / A) - asin(a / A)) / pi over the cell [a, b] clipped to
// [-A, A], the outer cells reaching to -A and A. The masses sum to 1; an A below dx / 2 gives one
// cell of 1 at 0. Positions in the unit of A. NULL when A or dx is not positive and finite, or
// for more than kPdfMaxRows cells.
tlmx *jit_sj_density(double A, double dx);

// --- Gaussian densities and tables ---

// exp(-((x - mean) / sigma)^2 / 2) / (sigma sqrt(2 pi)), pi = acos(-1).
double gauss_density(double x, double sigma, double mean);
// gauss_density(x, sigma1, mean1) + gauss_density(x, sigma2, mean2).
double gauss2_density(double x, double sigma1, double mean1, double sigma2, double mean2);
// [positions | values] of n rows (n < 1: 101): the mean at row n/2 - 1, steps of width / n below
// and above it, values `gauss_density` divided by `col0_normalize_abs`. With value_out also a
// separate n x 1 copy of the value column for the caller (NULL on failure). NULL when sigma <= 0,
// sigma, width or mean is not finite, a value would not be finite or n > kPdfMaxRows.
tlmx *gauss_pdf_width(int64_t n, double width, double sigma, double mean, tlmx **value_out);
// [positions | values] of n rows (n < 2: 101) at a, a + step, ... (accumulated), step =
// (b - a) / (n - 1); each mean snapped down to the grid, a + trunc((mean - a) / step) step,
// unless that quotient is negative or not finite; values `gauss2_density` divided by
// `col0_normalize_abs`. value_out as for `gauss_pdf_width`. NULL when a sigma is <= 0 or
// n > kPdfMaxRows.
tlmx *gauss2_pdf_range(int64_t n, double a, double b, double sigma1, double mean1, double sigma2,
                       double mean2, tlmx **value_out);
// Normaliser of a kernel column, such as `col0_normalize_abs` or `cols_normalize_peak`.
using kernel_normalizer_fn = int (*)(tlmx *column);
// n x 1 kernel: `gauss_density`(x, sigma, 0) with x = 0 at row n/2 and steps of width / n either
// side (sigma <= 0 becomes width x 1e-5); when box > 0 convolved (centred, n rows) with a box of
// 1 over rows trunc(n/2 - box / (2 step)) .. trunc(n/2 + box / (2 step)); then normaliser, when
// given. NULL when n < 1, n > kPdfMaxRows or width <= 0.
tlmx *gauss_box_kernel_core(int64_t n, double width, double sigma, double box,
                            kernel_normalizer_fn normaliser);
// `gauss_box_kernel_core` normalised by `col0_normalize_abs` (unit sum of magnitudes).
tlmx *gauss_box_kernel(int64_t n, double width, double sigma, double box);
// `gauss_box_kernel_core` normalised by `cols_normalize_peak` (unit peak).
tlmx *gauss_box_kernel_peak(int64_t n, double width, double sigma, double box);

// --- grid operations ---

// In place, every column but column 0: its running sum down the rows / each row from the last
// down to row 1 minus the row above. 1; 0 for NULL.
int cols_cumsum(tlmx *table);
int cols_diff(tlmx *table);
// The table moved to a grid of the step through its running sum: positions from the first one
// in the table's direction (the step takes the sign of row 1 minus row 0) while they do not pass
// last + 1.01 step; each new point holds the probability mass between the previous new position
// and its own, row 0 the mass up to the first position. NULL when step <= 0, the table has fewer
// than 2 rows or columns, its first two positions are equal, or the grid would pass kPdfMaxRows.
tlmx *pdf_resample_step_cdf(tlmx *table, double step);
// `pdf_resample_step_cdf`; with average set each value becomes the mean of itself and the value
// at the same position of the backward pass (the table reversed, resampled the same way and
// padded with 2 rows at each end). Then, unless normalize is 0, every column but column 0 is
// normalised to unit sum (the form without normalize always normalises). The spectral option has
// no defined result: set, it gives NULL. NULL also when step <= 0 or the table has fewer than 2
// columns.
tlmx *jit_pdf_resample(tlmx *table, double step, int average, int spectral, int normalize = 1);
// The table read at the first position, first + step, ... while <= the last position
// (accumulated), edge values held, each value column then scaled by sum |old|^power over sum
// |new|^power (left as read when the new sum is 0). NULL when step <= 0, for an empty grid or
// one that would pass kPdfMaxRows rows.
tlmx *table_resample_power(tlmx *table, double step, double power);
// `table_resample_power` normalised by `pdf_normalize` (column 0 excepted). NULL as that, and for
// a table of fewer than 2 columns.
tlmx *pdf_resample_power(tlmx *table, double step, double power);
// Copy of the table with front zero rows in front and back zero rows behind, their positions
// continuing the first step (row 1 minus row 0) downward from the first and upward from the last
// position. NULL when front or back is negative, both are 0, or the result would pass
// kPdfMaxRows rows.
tlmx *pdf_pad(tlmx *table, int64_t front, int64_t back);
