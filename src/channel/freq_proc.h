// Operations on sampled frequency responses: the minimum-phase response rebuilt from the log
// magnitude (optionally aligned in sign and delay to a reference), the causal form of a magnitude,
// an iterative loop that fills a free band of a spectrum with values consistent with causality,
// and magnitude and phase continued beyond the measured band by rational interpolation.
//
// Shapes (real tables only):
// - frequency table: column 0 the frequency in Hz, ascending, then one (re, im) pair per response
//   (1 + 2k columns); operations through the time domain assume the uniform step f1 - f0;
// - magnitude-phase table: the same with (magnitude, phase in radians unwrapped) pairs;
// - magnitude table: column 0 the frequency, then one magnitude column per response;
// - spectrum: a frequency table without its frequency column;
// - free-band range: a 1 x 2 table holding the first and the last row of the free band.
//
// Every result is a new table without owner that the caller releases with obj_release; inputs are
// left unchanged. NULL arguments, shapes other than the ones named, sizes from a caller's factor
// or target beyond kTlmxGridMaxElems (refused before anything is allocated) and allocation
// failures give NULL. Nothing is reported.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// --- minimum phase and alignment ---

// Minimum-phase frequency table of t: every pair's magnitude m (m <= 0 read as 1e-10) kept, its
// phase rebuilt from ln m (with window set through a Hanning-windowed Hilbert rebuild, otherwise
// through the causal rebuild from the real part). Then, with sign_fix set, `freq_sign_fix`
// against ref, and after it, with delay_fix set, `freq_delay_fix`(result, ref, allow_negative,
// match_peak); without a ref both are skipped. NULL unless t is a real table with an odd column
// count of at least 3, and when an alignment fails.
tlmx *freq_min_phase(tlmx *t, tlmx *ref, int delay_fix, int allow_negative, int match_peak,
                     int sign_fix, int window);
// `freq_min_phase` with the window off.
tlmx *freq_min_phase_nowin(tlmx *t, tlmx *ref, int delay_fix, int allow_negative, int match_peak,
                           int sign_fix);
// t with each response shifted in time so that its peak meets the dominant peak of the same
// column of ref (searched over ref's time response from time zero to its middle): with match_peak
// set the response's own dominant peak, otherwise its extreme of the same kind (minimum or
// maximum) as ref's. The shift is the delay in samples of t's time response, truncated and moved
// one sample away from zero when the dropped fraction exceeds one half; a delay <= 0 shifts only
// with allow_negative set. Columns without a counterpart in ref are left as they are. The result
// keeps t's frequencies. NULL for NULL tables, fewer than 2 rows or a degenerate axis.
tlmx *freq_delay_fix(tlmx *t, tlmx *ref, int allow_negative, int match_peak);
// t with every response negated whose dominant time-domain peak has the other polarity than the
// one of the same column of ref (a peak is the maximum unless |minimum| > |maximum|). The result
// keeps t's frequencies. NULL as for `freq_delay_fix`.
tlmx *freq_sign_fix(tlmx *t, tlmx *ref);

// --- causal forms of magnitudes ---

// Magnitude-phase table of the magnitude table: each magnitude m kept, its phase the imaginary
// part rebuilt from ln max(m, 1e-20) by the Hanning-windowed Hilbert rebuild. NULL for fewer than
// 2 columns or a complex table.
tlmx *mag_min_phase(tlmx *mag);
// Frequency table with t's magnitudes and their minimum phase (`mag_min_phase`); an added pure
// delay or any other excess phase is dropped. NULL unless t is a frequency table.
tlmx *freq_enforce_causality(tlmx *t);

// --- causality loop ---

// Spectrum of s's rows whose free rows (rows first .. last of range, clamped to the spectrum,
// and with pad set the zero rows that extend it to a power of two of at least 2 rows) are
// filled by iterating: the free rows first take the initial values (a spectrum of s's shape; NULL
// keeps s's own), then each of up to `iterations` rounds rebuilds the spectrum from one part
// (mode 0 the imaginary part from the real part, mode 1 the other way round, the two alternating
// from round to round, through `spectrum_hilbert` with the window of s's row count; mode > 1 the
// causal rebuild from the real part), stops when on rows first .. last - 1 every non-zero value
// is within tolerance (0 or less: 0.001) of the rebuilt one, relatively, and else copies the
// rebuilt part onto the free rows, cutting magnitudes above a mag_limit != 0 down to it. NULL
// for a spectrum that is not real with an even column count, or a padded size beyond
// kTlmxGridMaxElems or the FFT plan's length bound.
tlmx *freq_causal_iterate(tlmx *s, tlmx *range, tlmx *initial, const char *window,
                          int32_t iterations, int pad, double tolerance, double mag_limit,
                          int32_t mode);
// `freq_causal_iterate` on the frequency table's spectrum; the result's column 0 is f0 + i (f1 -
// f0). NULL unless t is a frequency table.
tlmx *freq_causal_loop(tlmx *t, tlmx *range, tlmx *initial, const char *window, int32_t iterations,
                       int pad, double tolerance, double mag_limit, int32_t mode);
// Frequency table extended to trunc(rows x factor) rows at the same step, the last measured row
// and the new rows filled by the causality loop (Hanning window, padded, tolerance 0.001) from
// zero values, or with hold set from the last measured values. A copy for a factor <= 1. NULL
// unless t is a frequency table, for a factor that is not finite, fewer than 2 rows when rows are
// to be added, or a size beyond kTlmxGridMaxElems.
tlmx *freq_extend_causal(tlmx *t, double factor, int hold, int32_t iterations, double mag_limit,
                         int32_t mode);
// The causality loop over rows first .. last of the frequency table (Hanning window, padded,
// tolerance 0.001), starting from the table's own values. NULL unless 0 <= first < last < rows.
tlmx *freq_causal_band(tlmx *t, int64_t first, int64_t last, int32_t iterations, double mag_limit,
                       int32_t mode);

// --- extrapolation ---

// Frequency table on a uniform axis (`wave_uniform`) continued at its step up to fmax: magnitude
// and unwrapped phase of every pair are interpolated by a rational function through count points
// (below 10: 50) spread over the top fraction (outside (0, 1]: 1) of the band. New magnitudes are
// cut to *max_mag when given and never fall below 1e-20. No rows are added for fmax at or below
// the last frequency or an axis step that is not positive. NULL for a NULL or non-frequency
// table, or a size beyond kTlmxGridMaxElems.
tlmx *freq_extrap_rational(tlmx *t, double fmax, double fraction, const double *max_mag,
                           int32_t count);
