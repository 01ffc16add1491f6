// The worst-case bit pattern of a channel, found by peak-distortion analysis of its pulse
// responses: every cursor of a pulse is given the bit that works against the main cursor, so the
// pattern drives the eye into its worst closure. The pattern holds the worst case for a 1
// followed by the worst case for a 0 (its complement), optionally after a random preamble. Also
// the table of worst-case upper and lower eye bounds across one unit interval.
//
// A pulse matrix has one column per source (column i the source in slot i, column 0 the victim)
// and one row per time step. A pattern matrix has one column per source and one row per bit in
// transmission order (0 or 1); a column with fewer bits than the longest one is padded with -1,
// which stands for no bit. Every result is a new matrix owned by the caller (obj_release); NULL
// arguments give NULL.
#pragma once

#include <cstdint>

struct tlmx;

// Longest random preamble: a preamble length factor from text never sizes a larger one.
constexpr int64_t kWorstPreambleMaxRows = int64_t{1} << 24;

// The pattern of node's channel: the impulse responses (without time) times dt, each summed over
// its source's samples per bit (bit period / dt, truncated) into a pulse, then
// `pda_worst_case_bits`. NULL without source records, a time step or an impulse matrix.
tlmx *stim_worst_bits(void *node, tlmx **offsets_out, int peakalign, double tol,
                      double preamblelenf, tlmx **preamble_out);

// The worst-case pattern of a pulse matrix, column i sampled every n_i rows (n_i = element i of
// samples_per_bit, a column or a row). Every column is taken relative to its first sample, and
// aligned at its peak with peakalign. Cursors smaller than |tol| times the main cursor get a
// random bit (a generator seeded 1 for the call); the main cursor (column 0) gets 1; every other
// cursor 1 when it opposes the main cursor or is zero, else 0. Each column is followed by its own
// complement from its last bit on (2 r - 1 bits for r cursors). *offsets_out (optional): per
// column the row of its first cursor, plus its alignment shift. *preamble_out (optional): when
// preamblelenf x (cursor rows) is positive and at most kWorstPreambleMaxRows, that many rows of
// random bits followed by the pattern; else NULL. NULL when a column has fewer than one sample per
// bit or none has a cursor.
tlmx *pda_worst_case_bits(tlmx *pulse, tlmx *samples_per_bit, tlmx **offsets_out, int peakalign,
                          double tol, double preamblelenf, tlmx **preamble_out);
// The pulse matrix with every column moved down so that the peak rows (the minimum when its
// magnitude exceeds the maximum's, else the maximum; first occurrence) line up: rows + (largest
// - smallest peak row) rows, zero-filled. *shifts_out (optional, cols x 1) the shift of each
// column.
tlmx *pda_align_peaks(tlmx *pulse, tlmx **shifts_out);
// Table (ui, rmin, rmax, fmin, fmax) over the n + 1 phases from n / 2 rows before the main
// cursor of column 0 (plus offset), n the first element of samples_per_bit: the worst-case upper
// and lower eye bounds from the ISI sum of every column's cursors at that phase. NULL for n < 1.
tlmx *pda_eye_bounds(tlmx *pulse, tlmx *samples_per_bit, int peakalign, int64_t offset);
