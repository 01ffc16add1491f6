// The causal rebuild of a frequency table with the pure delay it removes kept apart: the table on
// a uniform axis, its minimum-phase form with the same magnitudes, the quotient of the two (the
// excess-phase, all-pass part) and the delay that part stands for, and the delay put back onto a
// table. The frequency tables here have column 0 the frequency and one (re, im) pair per response.
// Results are new tables without owner (obj_release); NULL arguments give NULL or 0.
#pragma once

struct tlmx;

// The causal response of the table on its uniform axis (`wave_uniform`, then
// `freq_enforce_causality`: magnitudes kept, the minimum phase rebuilt). *ratio_out (optional)
// receives `spectrum_ratio`(uniform, causal), *delay_out (optional) `spectrum_ratio_delay` of the
// same, both NULL when they cannot be had. NULL when the table is no frequency table or a step
// fails.
tlmx *flt_causal_with_delay(tlmx *table, tlmx **ratio_out, tlmx **delay_out);
// Pair by pair quotient table / reference, row 0 holding the axis and 1 + 0j in every pair; a
// pair whose reference is 0, or whose quotient is no finite number, holds 1 + 0j too. NULL unless
// both tables have the same shape and an odd column count.
tlmx *spectrum_ratio(tlmx *table, tlmx *reference);
// One row per response: the delay in seconds of `spectrum_ratio`(table, reference), the row of the
// largest value of its time response (`wave_fft`, inverse; the first on ties) times the time of
// that response's second row. NULL when the ratio or its time response cannot be had.
tlmx *spectrum_ratio_delay(tlmx *table, tlmx *reference);
// In place: pair k (columns 2k + 1, 2k + 2) times e^(-j 2 pi f tau), tau row k of the delay table
// (0 beyond it), f the row's frequency, or its row index when use_axis is 0. 1; 0 for a NULL
// table or delays, or an even column count.
int tlmx_apply_delay(tlmx *table, tlmx *delays, int use_axis);
