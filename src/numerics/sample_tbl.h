// Sample tables (column 0 the axis, time or frequency, the other columns signals on it, real or
// complex with a real-valued axis) resampled onto uniform grids, transformed by the column FFT with
// the matching new axis, turned from spectra into time tables, padded, convolved on a common grid
// when their steps and lengths differ, answered to a trapezoidal pulse, and integrated
// cumulatively with their extremes. Axis steps are read from the tables themselves: the first step
// (row 1 minus row 0) or the span (last row minus row 0).
//
// Results are new dense matrices without owner, released by the caller with obj_release. Nothing
// is reported: NULL or too narrow tables, grids that a caller's size or step would take beyond
// kTlmxGridMaxElems, transforms beyond kFftPlanMaxLength (both checked before anything is
// allocated), degenerate axes (a step or span of 0) and failed allocations give NULL.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

// --- uniform grids ---

// The table on n rows evenly spaced over its span (n >= 2): the axis x0, x0 + dx, ... by repeated
// addition with dx = (x_last - x0) / (n - 1), every data column looked up there (`tlmx_lookup`,
// edge values held outside). With area set the data are multiplied by |dx / first step|, so that
// an impulse response keeps its area. NULL for n < 2, n x cols above kTlmxGridMaxElems, or, with
// area set, a first step of 0.
tlmx *wave_resample_uniform(tlmx *t, int64_t n, int area);
// `wave_resample_uniform` without area scaling.
tlmx *wave_resample_n(tlmx *t, int64_t n);
// `wave_resample_n` to `pow2_min2`(n) rows.
tlmx *wave_resample_pow2(tlmx *t, int64_t n);
// `wave_resample_pow2` to the table's own row count.
tlmx *wave_resample_pow2_self(tlmx *t);

// --- transforms ---

// Complex table of the data columns transformed at n points: with pow2 set n = `pow2_min2`(n), and
// n <= 3 becomes 256. A table of fewer than n rows is resampled to n rows first
// (`wave_resample_n`); a longer one is transformed at its own length. forward set: `mx_cfft_n`, the
// first rows / 2 rows (zero frequency up to just below Nyquist) at the step 1 / (first step x
// rows). forward 0: `mx_icfft_n` (a one-sided spectrum is mirrored to twice its rows), all rows at
// the step 1 / (2 span). NULL for fewer than 2 columns or a step that is 0 or not finite.
tlmx *wave_fft_resampled(tlmx *t, int forward, int64_t n, int pow2);
// `wave_fft_resampled` without the power-of-two flag.
tlmx *wave_fft_n(tlmx *t, int forward, int64_t n);
// Complex inverse transform of every column of the spectrum (a real one read as (real, imaginary)
// column pairs, `tlmx_ri_to_complex`), `mx_icfft_n` with mirror completion, so n one-sided rows
// give 2n time samples; with shift set rotated by half its rows, time zero in the middle.
tlmx *spec_ifft_shift(tlmx *s, int shift);
// `spec_ifft_shift` without rotation.
tlmx *spec_ifft(tlmx *s);
// Real time table of the spectrum table's data (complex columns, or real pairs): `spec_ifft_shift`
// with shift = keep_all; the axis i / x with x the span, times 2 when the transform mirrored; the
// real parts of the samples; all rows with keep_all, otherwise the table's own row count (the
// positive times). NULL for fewer than 2 columns or a span of 0.
tlmx *wave_spec_to_time(tlmx *t, int keep_all);
// `wave_spec_to_time` without keep_all.
tlmx *wave_spec_to_time1(tlmx *t);
// Divides every data element in place by the first step, turning sums into integrals per unit
// axis. 1; 0 (nothing changed) for NULL, fewer than 2 columns or a first step that is 0 or not
// finite.
int wave_div_step(tlmx *t);

// --- padding and normalised resampling ---

// Copy of m padded to n rows with zero rows; NULL when m has n rows or more (callers take that to
// mean it needs no padding) or the added rows pass kTlmxGridMaxElems.
tlmx *mx_pad_rows_zero(tlmx *m, int64_t n);
// Copy of m padded to n rows by repeating its last row; NULL as `mx_pad_rows_zero`.
tlmx *mx_pad_rows_hold(tlmx *m, int64_t n);
// dst's first rows(src) rows take src's rows (in dst's columns); with hold every later row of
// each column takes src's last value in it. Nothing when either is NULL or dst has fewer rows
// than src.
void mx_copy_rows_hold(tlmx *dst, tlmx *src, int hold);
// Copy of m with a new column 0 holding i / rows for row i.
tlmx *mx_prepend_index(tlmx *m);
// Every column of m (column 0 included) resampled to n rows: row j holds the value at the relative
// position j / n of the index of `mx_prepend_index` (`tlmx_lookup`, edge values held). NULL for
// n < 1 or n x cols above kTlmxGridMaxElems.
tlmx *mx_resample_norm(tlmx *m, int64_t n);
// Columns 1 .. cols - 1 of the table; NULL for fewer than 2 columns.
tlmx *wave_data_cols(tlmx *t);
// Explicit inverse column FFT (`mx_icfft_n`) of m zero-padded to n rows when shorter and then
// resampled by `mx_resample_norm` to `pow2_min2` of its rows.
tlmx *mx_icfft_pow2(tlmx *m, int64_t n);

// --- convolution on a common grid ---

// Convolution table of the data columns of a and b (equal data column counts, both real or both
// complex) on the finer of their steps s:
// - *step_b and *step_a (may be NULL, read as 0) give the steps; a step of magnitude 0 is replaced
//   by the table's first step, and the steps used are written back. s = step_b when it is smaller
//   in magnitude, otherwise step_a.
// - When the steps or the row counts differ, a table whose trunc(span / s + 1) is not its row
//   count is resampled to that many rows: b with area scaling unless no_area is set, a without.
// - With pow2 each data block is padded to `pow2_min2` of its rows by repeating its last row.
// - `conv_fft_pad` without padding: over rows(a) + rows(b) points when the row counts differ,
//   circularly over rows(a) points when they are equal; divide gives the deconvolution.
// - out_rows > 0 rows of it are kept, otherwise the larger resampled row count; with scale != 0
//   everything is multiplied by s / scale. The axis runs from a's first abscissa by repeated
//   addition of s.
// NULL for fewer than 2 columns, an s that is 0 or not finite, a grid beyond kTlmxGridMaxElems,
// out_rows beyond the convolution, or mismatched data.
tlmx *wave_conv_grid(tlmx *a, tlmx *b, int divide, int64_t out_rows, cplx *step_b, cplx *step_a,
                     int pow2, double scale, int no_area);
// `wave_conv_grid` with automatic output rows and steps.
tlmx *wave_conv_ex(tlmx *a, tlmx *b, int divide, int pow2, double scale, int no_area);
// Real parts of `wave_conv_ex`(a, b, no division, pow2, scale, area scaling).
tlmx *wave_conv_real(tlmx *a, tlmx *b, double scale);
// Real parts of `wave_conv_ex`(a, b, no division, pow2, no scale, no area scaling) with the data
// multiplied by the result's step: the convolution integral.
tlmx *wave_conv_scaled(tlmx *a, tlmx *b);

// --- pulse responses and running integrals ---

// Response of every data column to a trapezoidal pulse of width w (s or UI, the table's axis
// unit), rise tr, fall tf and delay td: on the grid i l (i = 0 .. count - 1, from 0, l = w /
// points, points <= 0 meaning 64, count = trunc(span / l)) the columns, interpolated linearly with
// the edge held, are convolved with the pulse (`conv`, first count rows) and multiplied by l. The
// pulse is 0 outside td < m <= w + td; inside, with o = m - td, 1 when tr <= 0 and tf <= 0,
// otherwise o / tr while o < tr, 1 while o <= w - tf, (w - o) / tf while o <= w. With pulse_out the
// pulse table on the same grid (one column per data column) is handed over too (NULL on failure).
// NULL unless the table has at least 2 columns, w > 0 and w > tr + tf, and 1 <= count with count x
// (cols - 1) at most kTlmxGridMaxElems.
tlmx *wave_pulse_response(tlmx *t, double width, double rise, double fall, double delay,
                          int32_t points, tlmx **pulse_out);
// `wave_pulse_response`(t, width, 0, 0, 0, points, NULL).
tlmx *wave_pulse_response_rect(tlmx *t, double width, int32_t points);
// Running integrals of the data columns, axis kept: row 0 is 0, row j the sum over k = 1 .. j of
// y(k) (x(k) - x(k - 1)). With stats_out a real 7 x cols table per column (column 0 holds 0): the
// total, the smallest and largest value of y, their abscissae and their row indices (ties keep
// the first row; real parts compared). NULL (and *stats_out NULL) for fewer than 2 columns.
tlmx *wave_cumint(tlmx *t, tlmx **stats_out);
