// Arithmetic on statistical-eye densities (one row per voltage bin, one column per sampling
// phase): random and bounded jitter along time (the rows) and noise along voltage (the columns),
// convolution with given kernels, the box kernel, flooring, the middle columns, the cumulative
// distribution and the voltages at which it reaches the BER levels, the mirror sum; and the
// small matrix helpers of the ISI distributions (filled matrices, the first sample removed, the
// row of the peak).
//
// Results are new dense real matrices without owner, released by the caller with obj_release,
// unless an operation works in place. NULL inputs, complex densities, sizes beyond their bounds
// and exhaustion give NULL (0 for the in-place forms). Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// The probability levels of `cdf_level_surface`: 0, 1e-20 .. 1e-2 by repeated multiplication by
// 10, then 0.2 .. just below 1 by repeated addition of 0.1.
constexpr int32_t kCdfLevelCount = 29;

// --- jitter and noise ---

// A copy of the density with, in this order and each followed by `density_floor`(.., 0): every
// row convolved (centred) with the value column of `gauss_pdf_width`(columns, columns /
// samples_per_ui, rj, 0) when 0 < rj < 1 (UI); with `box_kernel_norm`(columns, trunc(
// samples_per_ui dj)) when 0 < dj < 1 and that half-width is positive; every column with the
// value column of `gauss_pdf_width`(bins, bins x step, v_rj, 0) when v_rj > 0 (volts), step =
// |vmax - vmin| / (axis rows - 1) the axis step, so that the kernel's rows fall on the bins; with
// `box_kernel_norm`(bins, trunc(v_dj / (axis(1) - axis(0)))) when v_dj > 0 and that half-width
// is positive. A box wider than the rows or columns it would run over is not applied. NULL for a
// missing density or axis, samples_per_ui < 1, a density or axis holding a non-finite value, an
// axis without a step when v_rj > 0, or a kernel that cannot be made.
tlmx *density_apply_jitter(tlmx *density, int64_t samples_per_ui, tlmx *axis, double rj, double dj,
                           double v_rj, double v_dj);
// A copy of the density convolved with the dj time kernel, then the rj time kernel (along the
// rows), then the dj voltage kernel, then the rj voltage kernel (along the columns), each only
// when given (NULL skips it), then floored at 0. NULL for a missing density or when a
// convolution fails.
tlmx *density_conv_kernels(tlmx *density, tlmx *rj_time, tlmx *dj_time, tlmx *rj_voltage,
                           tlmx *dj_voltage);
// `density_conv_cols` when along_voltage is set, else `density_conv_rows`.
tlmx *density_conv_axis(tlmx *density, tlmx *kernel, int64_t first, int64_t last,
                        int along_voltage);
// A new zero matrix of the density's shape whose rows first .. last (first < 0: 0, last < 0: the
// last row) hold those rows of the density, each taken as a column, convolved with column 0 of
// the kernel (`conv` kConvCentre, as many samples as the density has columns). NULL when last
// lies past the end or for missing operands.
tlmx *density_conv_rows(tlmx *density, tlmx *kernel, int64_t first, int64_t last);
// The same over the columns first .. last, each convolved to as many rows as the density has.
tlmx *density_conv_cols(tlmx *density, tlmx *kernel, int64_t first, int64_t last);
// n x 1 kernel: rows n/2 - k .. n/2 + k - 1 hold 1 / (2k), the rest 0. NULL for k < 1, n < 2k or
// n > kPdfMaxRows.
tlmx *box_kernel_norm(int64_t n, int64_t k);

// --- helpers ---

// In place: every element below max(x, 0) becomes max(x, 0). 1; 0 for NULL.
int density_floor(tlmx *m, double x);
// The n columns from cols / 2 - n / 2 on. NULL for n < 1 or fewer than n columns.
tlmx *centre_cols(tlmx *m, int64_t n);
// rows x cols, every element value. NULL for a size < 1 or beyond kPdfMaxRows rows or
// kTlmxGridMaxElems elements.
tlmx *mx_fill(int64_t rows, int64_t cols, double value);
// A copy of m with element (0, 0) subtracted from every element; that element's real part goes
// to *value_out (optional).
tlmx *mx_sub_first(tlmx *m, double *value_out);
// Row of the extreme of column 0 with the larger magnitude: the first minimum when its magnitude
// exceeds that of the first maximum, else the first maximum (real parts). -1 for NULL.
int64_t peak_index(tlmx *m);

// --- cumulative distribution ---

// The density floored at 0 in place, its running sums down every column normalised by
// `density_cdf_normalize`, and for each of the kCdfLevelCount levels the voltage at which each
// column reaches it (`cdf_voltage_at_level`). New x-y-z table: the axis is the level column and
// the surface has one row per density column, the time position (r - columns / 2) /
// samples_per_ui in column 0 and the voltage at level k in column k + 1. NULL for a missing
// density or axis, an axis whose row count differs from the density's, samples_per_ui < 1, or
// when the surface cannot be attached.
tlmx *cdf_level_surface(tlmx *density, int64_t samples_per_ui, tlmx *axis);
// In place: every column divided by its last element; a column whose last element is 0 stays as
// it is (an all-zero distribution stays 0). 1; 0 for NULL.
int density_cdf_normalize(tlmx *m);
// 1 x columns: per column of the cumulative distribution, the voltage of the axis (column 0)
// interpolated at the level against that column, edges held. NULL for missing operands or
// differing row counts.
tlmx *cdf_voltage_at_level(tlmx *cdf, tlmx *axis, double level);
// The density plus its copy with the rows in reverse order.
tlmx *density_mirror_sum(tlmx *density);
