// The FFE tap solve: transmitter tap weights, optionally jointly with DFE tap weights, as the
// least-squares solution that makes the equalised channel pulse match a target, the pulse's own
// peak value over a short window at the chosen main position and its baseline everywhere else. A
// second solver fits the UI-spaced cursors of the pulse instead of every sample.
//
// Pulses and tap vectors are real one-column matrices; results are new matrices without owner.
// Tap spacings and positions are in samples. Every operation answers NULL inputs and spacings
// below 1 with NULL.
#pragma once

#include <cstdint>

struct tlmx;

// Taps of c FFE and nd DFE taps (FFE first) for pulse P at a samples per UI, solved by least
// squares against the target: P's peak value over o samples (o = 1 for w = 1, else a) starting at
// t0 = k + b + a m - o / 2 (k the peak row, b the target offset, m the main tap), P[0] elsewhere;
// the DFE columns cancel the windows after the target window, so that the DFE taps carry the sign
// that a receiver adds (the negated post-cursors). With normalise set every tap is divided by the
// first one of largest magnitude (nothing when that is 0). cw > 0 weights the o samples at the
// pulse's own peak by cw. *equalised (optional) receives P equalised by the taps, *ratio
// (optional) the main-to-ISI energy ratio of it over that of P; both are NULL and 0 first. The FFE
// taps lie a samples apart here. NULL when the matrix is out of reach or the solve fails.
tlmx *ffe_solve_taps(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd, tlmx **equalised,
                     int64_t m, int normalise, double *ratio, int w, double cw);
// `ffe_solve_taps` with the FFE taps spacing samples apart (a, one UI, when spacing < 1); the DFE
// taps stay one UI apart.
tlmx *ffe_solve_taps_spaced(tlmx *pulse, int64_t a, int64_t spacing, int64_t b, int64_t c,
                            int64_t nd, tlmx **equalised, int64_t m, int normalise, double *ratio,
                            int w, double cw);
// `ffe_solve_taps` without weighting; `ffe_solve_taps_pulse` also with the one-UI target (w 0).
tlmx *ffe_solve_taps_flag(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd,
                          tlmx **equalised, int64_t m, int normalise, double *ratio, int w);
tlmx *ffe_solve_taps_pulse(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd,
                           tlmx **equalised, int64_t m, int normalise, double *ratio);
// rows(P) x (c + nd) matrix: FFE column j holds P delayed by j a samples, each sample times the
// weight of its row (P[0] unweighted where the delay reaches before the start); DFE column c + q
// holds the negated step column delayed by q ui samples (step[0] before the start). NULL when
// rows x (c + nd) passes the matrix bound, c + nd < 1, a < 1 or ui < 1.
tlmx *ffe_solve_matrix(tlmx *pulse, int64_t a, int64_t ui, int64_t c, int64_t nd, tlmx *step,
                       tlmx *weights);
// Weight column of P's rows: cw over the o rows from k - o / 2 (k P's peak row), 1 elsewhere.
tlmx *ffe_center_weights(tlmx *pulse, int64_t o, double cw);
// Divides every element by the first element of largest magnitude, in place; nothing when that
// is 0 or for NULL.
void ffe_normalise_taps(tlmx *taps);

// Taps fitted to the cursors of P around p = k + b at spacing a: the cursor list padded with zeros
// to `pow2_min2`(2 x its length) rows, the target 1 at the main tap's row, DFE columns -1 at the
// cursors after it. *equalised and *ratio as for `ffe_solve_taps` (through `ffe_apply_ui_taps`).
// NULL also when p lies outside the pulse.
tlmx *ffe_solve_taps_cursors(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd,
                             tlmx **equalised, int64_t m, int normalise, double *ratio);
// The cursors of P at positions congruent to position modulo a from the first >= 0, padded with
// zeros to `pow2_min2`(2 x their count) rows; *main_row receives the row of position itself (-1
// when position lies outside the pulse).
tlmx *pulse_cursors_padded(tlmx *pulse, int64_t a, int64_t position, int64_t *main_row);
// P filtered by the first c taps a samples apart (samples before the start count as 0); DFE tap q
// (q = 1 .. rows(taps) - c) is subtracted from every sample i whose i - q a lies in
// [t - a/2, t + a/2). NULL when taps has fewer than c rows.
tlmx *ffe_apply_ui_taps(tlmx *pulse, tlmx *taps, int64_t a, int64_t c, int64_t target);
