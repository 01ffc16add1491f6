// Loop corrections of the CDR: what it does with the early/late votes of the phase step (run
// detector, up/down counter with voters, integrator, freeze, phase offset against external
// ticks), the lock offset of the edge sample with its automatic tracking, the signal levels on
// the voltage grid and their learning (b0), the 3-state detector, the pattern filter and the list
// of external ticks. Votes: v = +1 late (the edge sample already shows the new symbol), -1 early.
#pragma once

#include <cstdint>

#include "dfecdr/cdr.h"

// One vote into the loop filters of the record's form; early_out / late_out (optional) get 1 or 0.
void cdr_phase_update(cdr_state *cdr, int32_t v, int32_t *early_out, int32_t *late_out);
// Run detector: corr_freq equal votes in a row give a correction of +1 (early run) or -1 (late
// run); 0 otherwise.
int32_t cdr_run_vote(cdr_state *cdr, int32_t v);
// Up/down counter with optional voter rounds; corrects the UI length by dphase.
void cdr_updown_vote(cdr_state *cdr, int32_t v);
// Moves the phase offset by dphase against the pending votes (or to the fixed offset).
void cdr_phase_offset_move(cdr_state *cdr);

// Sets the lock offset (UI) when |x| < max_lock_offset, with lock_steps rounded from res * x
// (exact halves toward zero, negative offsets wrapped by res). 1 accepted, 0 refused or NULL.
int cdr_set_lock_offset(cdr_state *cdr, double x);
// Integrator move of the lock offset by dphase / res against the sign of sum.
void cdr_integ_adjust_lock(cdr_state *cdr, int64_t sum);
// Crossing histogram of the lock-offset tracking: phase e within the UI, value x.
void cdr_lock_offset_track(cdr_state *cdr, int64_t e, double x);
// At a tick: every lock_freq ticks the lock offset moves toward the crossing median.
void cdr_lock_offset_update(cdr_state *cdr);
// Counts every bin strictly between from and to (rows |j|) in column col of an i32 histogram.
void hist_fill_between(arr *hist, int32_t col, int32_t to, int32_t from);
// Column, walking from `from` to `to`, at which the counts of row reach half their sum;
// first_out (optional) gets the first non-zero column (-1 when none). -1 for NULL.
int32_t hist_median_col(arr *hist, int32_t row, int32_t from, int32_t to, int32_t *first_out);

// Threshold voltage thr * vrange / v_max + vmin (vmin when the grid has a single point); 0.0
// before the range is measured.
double cdr_threshold_volts(const cdr_state *cdr);
// Level table on the voltage grid: built once (initial: top level at 0.9 * vmax, else at b0);
// returns the existing table. NULL before the range is measured, while it is zero, or on failure.
arr *cdr_build_levels(cdr_state *cdr, int initial);
// Grid index of the level nearest to grid value g (the first on ties), its row in row_out; -1
// without a level table.
int32_t cdr_nearest_level(cdr_state *cdr, int32_t g, int32_t *row_out);
// With use_b0 the row of the nearest level; otherwise 1 when g > thr, 0 when not; -1 when
// unknown.
int32_t cdr_level_index(cdr_state *cdr, int32_t g);
// Level learning at a UI centre (use_b0): every dist_bits values the top level is relearned.
void cdr_b0_learn(cdr_state *cdr, double x);
// Relearns b0 from the histogram (median of the top level's share) and rebuilds the level table;
// a b0 of 0 or less counts as not learned and changes nothing.
void cdr_b0_update(cdr_state *cdr);

// 3-state detector at a voted transition, a = level index of the edge sample.
void cdr_3state_update(cdr_state *cdr, int32_t a);
// Pattern filter: 1 when a run of n - 1 equal centre decisions is followed by a change (or the
// filter is off), else 0.
int cdr_pattern_accept(cdr_state *cdr);

// External clock times (s): each rounded onto the phase grid plus tick_shift is appended to the
// tick list, stopping at the first later time <= 0; thinned and filled with fix_xtclk. Nothing
// when times is NULL, count < 1, times[0] <= 0, or in the drelan2 form.
void cdr_set_clock_times(cdr_state *cdr, const double *times, int64_t count);
// Removes every listed tick whose successor lies within res / 2 phase steps.
void cdr_ticks_thin(cdr_state *cdr);
// New list with the gaps between listed ticks filled every res steps; NULL without fix_xtclk or
// with fewer than two ticks. A gap of more than kMaxFillUis UI (a stray far-future time) is not
// filled: only its first tick is kept. The given list is left as it is.
ptree_node *cdr_ticks_fill(cdr_state *cdr, const ptree_node *list);
// Follows the tick list at phase index k. 1 when the list was passed or matched, else 0.
int cdr_tick_list_advance(cdr_state *cdr, int64_t k);
