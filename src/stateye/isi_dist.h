// Inter-symbol-interference (ISI) distributions of pulse responses: for every sampling phase of a
// window around the main cursor, the distribution over evenly spaced voltage bins of the received
// voltage that all bit patterns give, every UI-spaced sample of a pulse (a cursor) adding its
// signal levels independently; with crosstalk, the aggressors' distributions averaged over the
// phases and convolved in; the voltage axis sized to the largest ISI sum; the same for one pulse.
//
// Data: pulses are samples x sources (column 0 the through channel, further columns aggressors);
// bit lengths (samples per UI), sampling indices and level counts are 1 x sources, read as
// doubles and truncated, saturating; an entry outside such a matrix reads 0, except that a level
// count outside a given matrix (or without one) is 2. A density has one row per voltage bin and
// one column per sampling phase; its columns are not normalised. A voltage axis is one column of
// evenly spaced bin voltages from vmin (row 0) to vmax (last row).
//
// Results are new dense real matrices without owner, released by the caller with obj_release,
// unless said otherwise. NULL inputs, counts beyond their bounds and exhaustion give NULL. Nothing
// is reported.
#pragma once

#include <cstdint>

struct tlmx;

// Most signal levels of one source (PAM levels): every level adds bins to each cursor's kernel.
constexpr int64_t kIsiMaxLevels = 1024;

// trunc((v - vmin) / (vmax - vmin) x (bins - 1)), clamped to 0 .. bins - 1; 0 when the span is 0,
// for a position that is not a number and for bins < 1.
int64_t volt_bin(double vmin, double vmax, int64_t bins, double v);

// The cursor list of one set of sampling indices. Row 0 of column `column` of the list holds the
// main cursor, pulses(idx_0, 0); then for every source s (only source 0 unless all_sources is
// set), from g = the smallest non-negative idx_s - k len_s (idx_s itself when it is negative) in
// steps of len_s while g < rows(pulses), the sample pulses(g, s) (0 for a row outside the
// pulses), except source 0's main cursor itself. A given list is written in place (growing as
// `tlmx_set` does) and returned; without one a new list of that many rows and column + 1 columns
// is made. *sources_out (optional) receives a new column of each row's source, *starts_out
// (optional) a new 1 x sources row of the list row where each source's samples start. NULL (outs
// NULL) for missing pulses, indices or bit lengths, column < 0, a bit length < 1 or a list
// longer than kTlmxGridMaxElems rows.
tlmx *isi_cursors(tlmx *list, int32_t column, tlmx *pulses, tlmx *indices, tlmx *bit_lengths,
                  int all_sources, tlmx **sources_out, tlmx **starts_out);

// The ISI density of the sampling indices centre - W .. centre + W - 1 (column j for index
// centre - W + j), W = half_window (<= 0: bit length of source 0), over `bins` bins from vmin to
// vmax. Each column starts from the column of a given density (else from 1 at row bins / 2) and
// is convolved, centred (`conv` kConvCentre), with the kernel of every cursor of its index (all
// sources or source 0 only). With n the source's level count, m = h / 2 / (n - 1), h the cursor
// and c = (vmin + vmax) / 2, a cursor other than the main one holds 1 at `volt_bin`(c + (2j -
// (n - 1)) m) for each symbol j = 0 .. n - 1 (the centre bin included), unless its outermost
// symbol c + h / 2 falls in the bin of c; the main cursor holds 1 at `volt_bin`(c + m) where
// that differs from the bin of c, with both_signs instead 1 at `volt_bin`(c + l m) and at
// `volt_bin`(c - l m) for every l = 1 .. n - 1 whose + bin differs from the bin of c. A cursor
// whose kernel stays empty changes nothing. Finally every negative element becomes 0.
// A given density (real, at least 2W columns) is updated in place and returned; its rows are the
// bins of the running distributions. NULL (a given density unchanged) for missing pulses or bit
// lengths, a bit length < 1 of a source used, bins < 1, a level count above kIsiMaxLevels, 2W
// columns or bins x 2W elements beyond their bounds, a vmin or vmax, a sample of a source used
// or an element of the given density that is not finite, and when a column's mass overflows.
tlmx *isi_dist(tlmx *density, tlmx *pulses, tlmx *bit_lengths, int64_t half_window, int64_t centre,
               double vmin, double vmax, int64_t bins, int all_sources, int both_signs,
               tlmx *levels);
// `isi_dist` with all sources and both signs, the bounds and the bin count from the axis (first
// and last row, rows) and the centre index from element (0, 0) of centre. Returns the density as
// it is when pulses, axis or bit lengths are NULL.
tlmx *isi_dist_sources(tlmx *density, tlmx *pulses, tlmx *axis, tlmx *bit_lengths, tlmx *centre,
                       int64_t half_window, tlmx *levels);
// Takes the density over. The sources' `isi_dist_sources` (a new density) is averaged over its
// phase columns into one column, and every column of the density is convolved, centred, with it;
// the result is returned and the density released. When pulses, axis or bit lengths are NULL
// there is nothing to convolve and the density itself comes back. NULL (the density released)
// when the sources' distribution or the convolution fails.
tlmx *isi_dist_avg_conv(tlmx *density, tlmx *pulses, tlmx *axis, tlmx *bit_lengths, tlmx *centres,
                        int64_t half_window, tlmx *levels);

// The pulses minus their first sample pulses(0, 0) (written to *dc_out, optional) and, in
// *axis_out (optional), the voltage axis for them: B = `pow2_min2`(hint) rows (hint <= 0: 256)
// from -S to S in steps of 2S / (B - 1) (added one by one), S the sum over the sources of |p(g,
// s)| of the prepared pulses at g = the smallest non-negative idx_s - k len_s and every len_s
// after it, times scale when scale > 0. NULL (outs untouched) for missing inputs, a bit length
// < 1, more than kPdfMaxRows bins, a pulse sample or an S that is not finite.
tlmx *isi_axis_prepare(tlmx *pulses, tlmx *bit_lengths, tlmx *indices, int64_t hint, double scale,
                       double *dc_out, tlmx **axis_out);
// The eye's ISI density: the pulses prepared by `isi_axis_prepare`, then, with d = indices(0, 0)
// and e = bit_lengths(0, 0), `isi_dist`(NULL, pulses, bit lengths, e, d, axis bounds, B, all,
// one sign, levels); with crosstalk and more than one source, source 0 alone instead and the
// aggressors (columns 1 ..) averaged and convolved in by `isi_dist_avg_conv` with every centre
// trunc(d) and half window e. With centre_window the result is cut to its middle e columns
// (`centre_cols`). The DC value and the axis go to the outs (both optional). NULL (outs
// untouched) on failure.
tlmx *isi_dist_eye(tlmx *pulses, tlmx *bit_lengths, tlmx *indices, int64_t hint, int all_sources,
                   double *dc_out, tlmx **axis_out, double scale, int centre_window, int crosstalk,
                   tlmx *levels);
// `isi_dist_eye` without crosstalk.
tlmx *isi_dist_eye_noxt(tlmx *pulses, tlmx *bit_lengths, tlmx *indices, int64_t hint,
                        int all_sources, double *dc_out, tlmx **axis_out, double scale,
                        int centre_window, tlmx *levels);
// The ISI density of one pulse sampled `samples_per_ui` apart at offset samples from its peak:
// the pulse halved and its first sample subtracted (that value goes to *dc_out); samples_per_ui
// zero rows in front when peak + offset - samples_per_ui < 0 and behind when peak + offset +
// samples_per_ui reaches the pulse length (peak = `peak_index`); then `isi_dist_eye_noxt` with
// every bit length samples_per_ui, every index offset + the padded pulse's peak and two levels.
// NULL for a missing pulse or samples_per_ui < 1, and as `isi_dist_eye`.
tlmx *isi_dist_pulse(tlmx *pulse, int64_t samples_per_ui, int64_t offset, int64_t hint,
                     int all_sources, double *dc_out, tlmx **axis_out, double scale,
                     int centre_window);
