// Measurements on sampled pulse and impulse responses: the main-lobe to ISI energy ratio (what the
// FFE solve and refinement optimise and the transmitter banner reports as snrgain), the UI-spaced
// cursors of a pulse, eye openings and signal levels over the sampling phase, cursor cancellation,
// worst-case bit patterns, the energy fractions of a victim and its aggressors, and the
// step-to-impulse conversion of a response table.
//
// A pulse is a matrix whose column 0 (or every column, where stated) holds samples; its first
// sample is its baseline. A response table has time in seconds in column 0 and responses in the
// further columns (column 1 the victim). The peak of a column is its sample of largest magnitude,
// signed: the maximum when the minimum and the maximum have the same magnitude, the first of equal
// values. Cursors of a column with main position p and spacing s are its samples at the positions
// congruent to p modulo s, from the smallest such position >= 0 to the end; the main cursor is the
// one at p (there is none when p lies outside the column). Samples outside a pulse read as 0.
//
// Every operation answers NULL pulses and non-positive sizes with NULL or 0 as stated; nothing is
// reported. Results are new real dense matrices without owner, released with obj_release.
#pragma once

#include <cstdint>

struct tlmx;

// Columns of the eye-scan table: (ui, rmin, rmax, fmin, fmax), one row per sampling phase.
constexpr char kEyeScanLabels[] = "(ui\trmin\trmax\tfmin\tfmax)";
// Denominator used for an outside energy of 0.
constexpr double kIsiFloor = 1e-32;

// --- main-lobe to ISI energy ---

// Sums of |P[i] - P[0]|^p of column 0 over the window of rows c - a/2 .. c + a/2 (integer
// division; a + 1 rows for even a) around the row c of largest |P[i] - P[0]| (rows 1 on, the
// first such; 0 when none exceeds 0) into *in, and over all other rows into *out (both optional,
// set to 0 first). Returns in / out, out replaced by kIsiFloor when it is 0 (*out stays 0). 0 for
// a NULL pulse.
double pulse_isi_ratio_pow(tlmx *pulse, int64_t a, double *in, double *out, double p);
// `pulse_isi_ratio_pow` with exponent 2.
double pulse_isi_ratio(tlmx *pulse, int64_t a, double *in, double *out);
// `pulse_isi_ratio` without the energies.
double pulse_isi_ratio_value(tlmx *pulse, int64_t a);

// Moving sum over k samples of every column: row i holds the sum of rows i - k + 1 .. i (rows
// before the start count as 0), the same length: the first rows of the convolution with k ones,
// summed directly, so that rows whose window holds only zeros are exactly 0. NULL for k < 1.
tlmx *mov_sum(tlmx *pulse, int64_t k);
// Column of n rows whose first c entries are 1, the others 0; NULL when c >= n or n < 1.
tlmx *mx_ones_head(int64_t c, int64_t n);
// Column of n values x; NULL for n < 1.
tlmx *mx_const_col(int64_t n, double x);
// Copy of m with its rows in reverse order.
tlmx *mx_reverse_rows(tlmx *m);

// The energy ratio of the pulse of a response table: the table resampled linearly to
// n = trunc((last time - first time) / (ui / spu)) rows, column 1 times ui / spu, summed over spu
// samples (spu < 1 becomes 32), then `pulse_isi_ratio` with a window of spu. 0 (and energies 0)
// for fewer than 2 columns, ui <= 0, fewer than 2 resampled rows or spu >= n.
double pulse_isi_ratio_ui(tlmx *table, double ui, int64_t spu, double *in, double *out);
double pulse_isi_ratio_ui_value(tlmx *table, double ui, int64_t spu);
// Energy fractions of a victim (column 1) and its aggressors (columns 2 on) at spu samples per UI
// (<= 0 becomes 50): with in_i, out_i the energies of `pulse_isi_ratio_ui` on column i,
// M = in_1, X = the sum over i >= 2 of in_i + out_i and R = out_1 + X, *main = M / (M + R),
// *residual = R / (M + R), *other = X / (M + R) (all 0 when M + R is 0). 1; 0 for a NULL table or
// ui <= 0.
int pulse_energy_fractions(tlmx *table, double ui, int64_t spu, double *main, double *residual,
                           double *other);

// --- step and impulse tables ---

// 1 when the table's last column-1 value departs from its first by more than half the peak
// excursion (a step response), else 0 (also for fewer than 2 columns).
int resp_is_step(tlmx *table);
// Table of the same shape: column 0 copied, column 1 the backward difference quotient of column 1
// over time (row 0 is 0), further columns 0. NULL for fewer than 2 columns.
tlmx *resp_derivative(tlmx *table);
// The derivative of a step table, a copy of any other; NULL for fewer than 2 columns.
tlmx *resp_to_impulse(tlmx *table);

// --- cursors ---

// Cursors of every column i at main position positions[i] and spacing spacings[i] (row i of
// column 0 of each, truncated), each read offsets[i] samples later when offsets are given: the
// value matrix holds column i's cursors from row 0 (later rows 0 where a column has fewer; at
// least one row). Outputs, each optional: *main_values (cols x 1) and *main_rows (cols x 1) the
// main cursor's value and row per column (0 and -1 without one); *first_positions (cols x 1) the
// first cursor position (the non-negative remainder of the position modulo the spacing; -1 for a
// spacing below 1, whose column has no cursors); *positions_out the sample read per cursor (0
// where none); *isi_sum the summed magnitudes of all cursors but column 0's main one; *sum the
// signed sum of all cursors. NULL when the pulse, positions or spacings are missing.
tlmx *pulse_cursor_values(tlmx *pulse, tlmx *positions, tlmx *spacings, tlmx *offsets,
                          tlmx **main_values, double *isi_sum, double *sum, tlmx **main_rows,
                          tlmx **first_positions, tlmx **positions_out);
// `pulse_cursor_values` with the same position and spacing in every column; NULL for spacing < 1.
tlmx *pulse_cursors_at(tlmx *pulse, int64_t position, int64_t spacing, tlmx *offsets,
                       tlmx **main_values, double *isi_sum, double *sum, tlmx **main_rows);
// The sample positions of `pulse_cursor_values`; in every column the trailing rows whose position
// is <= 0 (never row 0) become -1.
tlmx *ffe_pulse_cursors(tlmx *pulse, tlmx *positions, tlmx *spacings, tlmx **first_positions,
                        double *isi_sum, double *sum);
// The cursors of `pulse_cursors_at`(pulse, position, spacing) without their trailing rows whose
// summed column-0 magnitudes stay within fraction x the isi sum (rows up to the main row + 1 are
// always kept; fraction <= 0 keeps all). *main_rows (optional) receives the main rows.
tlmx *pulse_cursors_trimmed(tlmx *pulse, int64_t position, int64_t spacing, double fraction,
                            tlmx **main_rows);

// --- cursor cancellation ---

// Copy of column 0 in which every cursor i = -(pre - 1) .. post (i != 0) around the main position
// u = peak row + offset is cancelled: its negated value h is added to the spu samples centred on
// u + i spu. *removed (optional, post rows, NULL for post < 1) receives h of the post-cursors,
// row i - 1 for cursor i. NULL for a NULL pulse, spu < 1 or pre < 1.
tlmx *pulse_cancel_cursors(tlmx *pulse, int64_t spu, int64_t offset, int64_t pre, int64_t post,
                           tlmx **removed);
// `pulse_cancel_cursors` on every value column of a table resampled by `pulse_table_resample`
// keeping time, the time column kept in front; *removed from column 1. NULL for fewer than 2
// columns, ui <= 0 or pre < 2.
tlmx *pulse_table_cancel_cursors(tlmx *table, double ui, int64_t spu, int64_t offset, int64_t pre,
                                 int64_t post, tlmx **removed);
// Every column resampled linearly to trunc((last time - first time) / (ui / *spu)) rows, *spu
// below 20 first replaced by 100 (written back); column 0 dropped unless keep_time is set. NULL
// for a NULL table or spu pointer, ui <= 0 or fewer than 2 resampled rows.
tlmx *pulse_table_resample(tlmx *table, double ui, int64_t *spu, int keep_time);

// --- eye and level scans ---

// Eye-scan table over the spu + 1 phases i = k - spu/2 .. k - spu/2 + spu around
// k = peak row + offset: with x = P[i] and S the isi sum of the cursors at i, lo = (x - S) / 2
// clamped at the baseline (not below it when x > P[0], not above it otherwise) and
// hi = (x + S) / 2, the row (i - k) / spu, lo, hi, lo when lo equals the baseline else -lo, -hi.
// NULL for a NULL pulse or spu < 1 (or spu too large for a table).
tlmx *ffe_pulse_eye_scan(tlmx *pulse, int64_t spu, int64_t offset);
// `ffe_pulse_eye_scan` of a table resampled without time.
tlmx *pulse_table_eye_scan(tlmx *table, double ui, int64_t spu);
// Eye-scan-shaped table over the 2 spu phases i = k - spu .. k + spu - 1 around
// k = peak row + offset: L = the signed sum of the cursors at i, row (i - k) / spu, L, L, -L, -L;
// *level (optional) receives L at i = k. NULL as `ffe_pulse_eye_scan`.
tlmx *pulse_level_scan(tlmx *pulse, int64_t spu, int64_t offset, double *level);
tlmx *pulse_table_level_scan(tlmx *table, double ui, int64_t spu, double *level);

// --- worst-case patterns ---

// Per column of the cursors: row 0 = 1, then for each cursor after the column's main cursor (at
// its row in main_rows) -1 when it lies on the same side of the threshold as the main cursor,
// else 1; a column whose main cursor lies on the other side than column 0's is negated; the rows
// reversed and negative entries made 0: a 0/1 bit pattern in transmission order ending with the
// main bit. NULL for NULL cursors or main rows.
tlmx *pulse_pattern_signs(tlmx *cursors, tlmx *main_rows, double threshold);
// The worst-case bit pattern of a pulse: the trimmed cursors (fraction) around the peak row of
// column 0 + offset turned into `pulse_pattern_signs` against the baseline; mode >= 2 prepends the
// complement and a zero row; a zero row is put in front and one at the end. NULL for a NULL pulse
// or spu < 1.
tlmx *pulse_worst_patterns(tlmx *pulse, int64_t spu, int64_t offset, int32_t mode, double fraction);
// `pulse_worst_patterns` of a table resampled without time.
tlmx *pulse_table_worst_patterns(tlmx *table, double ui, int64_t spu, int32_t mode,
                                 double fraction);

// --- helpers shared with the FFE solve ---

// Row of the peak of column col (see above); -1 for a NULL matrix or a column outside it. The
// value goes to *value (optional).
int64_t pulse_peak_row(tlmx *m, int32_t col, double *value);
