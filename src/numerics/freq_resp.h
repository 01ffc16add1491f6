// Frequency responses and time responses converted into each other: packed real spectra, the real
// FFT of every column, band and step changes of a spectrum, tables moved onto a uniform axis,
// causal responses rebuilt from the real or the imaginary part of a spectrum (one pass, iterated,
// or a Hilbert rebuild with an optional window), and whole frequency and time tables transformed.
//
// Shapes:
// - A spectrum in pairs: a real matrix of (real, imaginary) column pairs, one pair per signal, or a
//   complex matrix of one column per signal; n rows from zero frequency upwards at a constant step.
//   Results come back as real pairs.
// - A frequency table: column 0 the frequency, then a spectrum in pairs (frequency, real,
//   imaginary, ... with an odd column count); a time table: column 0 the time, then one real
//   column per signal.
// - A time response made from a spectrum of n rows has N = 2n samples in circular order: rows
//   0 .. N/2 - 1 time 0 and after, row N/2 the Nyquist sample, rows N/2 + 1 .. N - 1 the negative
//   times.
//
// Results are new dense matrices without owner, released by the caller with obj_release. Nothing
// is reported: NULL arguments, too few rows or columns, complex tables where real ones are needed,
// transforms longer than kFftPlanMaxLength, grids from a caller's factor above kTlmxGridMaxElems
// (both checked before anything is allocated) and allocation failures give NULL.
#pragma once

#include <cstdint>

#include "numerics/fft_plan.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"

// --- packing and column FFT ---

// Packed real matrix of 2n rows from a complex spectrum of n rows: row 0 the real part of value 0
// (its imaginary part is dropped), rows 2j - 1 and 2j the real and imaginary parts of value j, row
// 2n - 1 (the Nyquist value) 0. NULL unless s is complex.
tlmx *spec_pack_c(tlmx *s);
// `spec_pack_c`, real pairs turned into complex columns first (`tlmx_ri_to_complex`).
tlmx *spec_pack(tlmx *s);
// Real matrix of (N + 1) / 2 rows of (real, imaginary) pairs, two columns per column of the
// packed N-row matrix p: row 0 is (p(0), 0), row d is (p(2d - 1), p(2d)); for even N the Nyquist
// value is dropped. NULL for fewer than 3 rows.
tlmx *spec_unpack(tlmx *p);
// Real FFT of every column into a real matrix. sign > 0: forward, unscaled packed spectra of the
// columns (real parts). sign < 0: inverse divided by the row count; m is a spectrum in pairs that
// is packed first (2n time samples from n rows), or with packed set already a packed spectrum.
// sign 0: the plain backward transform of m's columns, unscaled.
tlmx *mx_fft_real_cols(tlmx *m, int32_t sign, int packed);
// `mx_fft_real_cols` without the packed flag.
tlmx *mx_fft(tlmx *m, int32_t sign);

// --- band, step and axis changes ---

// Spectrum in pairs with about k times as many rows at the same step, the band widened (k > 1) or
// cut (k < 1): the 2n-sample time response resampled linearly to trunc(2n k) samples and divided
// by k. NULL unless that gives at least 3 samples, with samples x columns at most
// kTlmxGridMaxElems.
tlmx *spec_band_resample(tlmx *s, double k);
// `spec_band_resample` of the frequency table's data; the d rows of the result get the axis
// i k (f_last - f_first) / (d - 1).
tlmx *wave_resample(tlmx *t, double k);
// Spectrum in pairs with about k times as many rows over the same band (the step divided by k):
// the N-sample time response lengthened to N + trunc(N (k - 1)) samples by zeros between its
// positive and negative times (for k < 1 its middle is cut out). NULL unless that gives 3 to
// kFftPlanMaxLength samples, at most kTlmxGridMaxElems in all.
tlmx *spec_refine(tlmx *s, double k);
// `spec_refine` of the frequency table's data; the d rows of the result get the axis
// i (f_last - f_first) / (d - 1), the same span.
tlmx *wave_spec_refine(tlmx *t, double k);
// `wave_resample` by a (when a != 1), then `wave_spec_refine` by b (when b != 1); a copy when both
// are 1. NULL unless a > 0 and b > 0.
tlmx *wave_spec_resample2(tlmx *t, double a, double b);

// 1 when some axis step of the table differs in magnitude from the reference step (exactly; NaN
// counts as different), else 0 (also for NULL or fewer than 2 rows). The reference starts as the
// middle step t(n/2) - t(n/2 - 1) and, while step_out is given, becomes every step that differs
// (the scan then goes on), so *step_out gets the step of the last change, or the middle step when
// all are equal; it is untouched for NULL or fewer than 2 rows. Without step_out the scan stops at
// the first difference.
int wave_axis_nonuniform(tlmx *t, double *step_out);
// The table (real or complex) on a uniform axis over its span: a copy when its axis is uniform
// or no step of it is positive; otherwise, with r the reference step (the middle step, then every
// step that differs from it in magnitude, walking from the first; steps of 0 and steps that are
// no finite number are passed over), count = trunc(span / r) rows at step r (count < 3) or
// span / (count - 1), from the first abscissa by repeated addition, every column looked up there
// (`tlmx_lookup`, edge values held outside). A count below 1 gives one zero row. NULL when span / r
// is not finite or count x cols passes kTlmxGridMaxElems.
tlmx *wave_uniform_grid(tlmx *t);
// The rows `wave_uniform_grid` gives the table (its own rows for a copy); -1 for NULL or when it
// gives none. Nothing is allocated.
int64_t wave_uniform_rows(tlmx *t);
// `wave_uniform_grid` of the table made complex (a real table read as frequency, real, imaginary,
// ...; the axis kept real), so values are interpolated by magnitude and unwrapped phase; the
// result as a real frequency table (`mx_complex_to_pairs`).
tlmx *wave_uniform_resample(tlmx *t);
// `wave_uniform_resample` when the axis is not uniform, otherwise a copy.
tlmx *wave_uniform(tlmx *t);
// Real table of the complex table c: column 0 the real part of column 0, then a (real, imaginary)
// pair per further column. A real c is copied.
tlmx *mx_complex_to_pairs(tlmx *c);

// --- causality ---

// Causal spectrum in pairs rebuilt from the real part (use_imag 0: the even part of the time
// response) or the imaginary part (use_imag set: the odd part, with the time-zero sample taken
// from the full response): positive times doubled, the Nyquist sample kept, negative times 0.
// NULL for fewer than 2 pair columns.
tlmx *spec_causal_from_part(tlmx *s, int use_imag);
// `spec_causal_from_part` from the real part.
tlmx *spec_causal_from_real(tlmx *s);
// One pass of the iterative rebuild: with e and o the even and odd parts of the time response,
// every sample j >= 1 becomes e + o, halved at N/2 and 0 beyond; sample 0 keeps e. A change is
// recorded when |e - o| > t |e| for some sample (t = tolerance when > 0, else 0.001); the flag
// (1 or 0) goes to *changed_out when given (untouched on failure).
tlmx *spec_causal_step(tlmx *s, double tolerance, int *changed_out);
// Up to max(passes, 1) passes of `spec_causal_step`, stopping at the first one that records no
// change.
tlmx *spec_causal_iter(tlmx *s, int32_t passes, double tolerance);
// The N-sample time response of the real part alone (the even part of the response).
tlmx *spec_real_time(tlmx *s);
// Spectrum in pairs with one part rebuilt from the other by the sign of time: rebuild_real 0 keeps
// the real part and rebuilds the imaginary one, rebuild_real set the other way round (time zero and
// the Nyquist sample from the real part's response). With a window name (`win_apply`; NULL: none)
// the source part's response is tapered first by a window of window_length + 1 points centred on
// time zero (window_length <= 0: N - 1). NULL for fewer than 2 pair columns or a window longer
// than the response.
tlmx *spectrum_hilbert(tlmx *s, int rebuild_real, const char *window, int32_t window_length);
// `spectrum_hilbert` of the frequency table's data, written into a copy of the table.
tlmx *wave_hilbert(tlmx *t, int rebuild_real, const char *window, int32_t window_length);
// Causal frequency table, axis kept: the data through `spec_causal_iter`(passes, tolerance) when
// iterative is set, otherwise through `spec_causal_from_part`(use_imag).
tlmx *wave_causal(tlmx *t, int iterative, int32_t passes, double tolerance, int use_imag);
// `wave_causal` with use_imag 0.
tlmx *wave_causal_iter(tlmx *t, int iterative, int32_t passes, double tolerance);
// `wave_causal`(t, 0, 0, 0, 0) and `wave_causal`(t, 0, 0, 0, 1).
tlmx *wave_causal_from_real(tlmx *t);
tlmx *wave_causal_from_imag(tlmx *t);

// --- table transforms ---

// Real table transformed. direction < 0: the frequency table of n rows (frequency, real,
// imaginary, ...) becomes a time table of 2n rows at the step 1 / (2 (f_last - f_first)).
// direction > 0: the time table of N rows at step dt becomes a frequency table of N / 2 rows
// (frequency, real, imaginary, ...) at the step 1 / (N dt), from the unscaled spectra. NULL for a
// NULL or complex table, fewer than 2 columns or rows, a direction of 0, or an axis whose span
// (inverse) or first step (forward) is 0 or not finite.
tlmx *wave_fft(tlmx *t, int32_t direction);
// `wave_fft` after lengthening the table by count rows (count <= 0: unchanged): an inverse
// resamples the frequency table to rows + count rows spread evenly over its rows by magnitude and
// unwrapped phase (`tlmx_resample_spectrum_rows_n`); a forward appends count zero rows whose axis
// continues at the first step. NULL also when the lengthened table would pass kTlmxGridMaxElems.
tlmx *wave_fft_pad(tlmx *t, int32_t direction, int64_t count);
// `wave_fft_pad` to `pow2_min2`(rows) rows.
tlmx *wave_fft_pow2(tlmx *t, int32_t direction);
// `wave_fft` of the table with its imaginary columns (2, 4, ...) zeroed, every element from row 1
// and column 1 on doubled.
tlmx *wave_fft_real_part(tlmx *t, int32_t direction);
