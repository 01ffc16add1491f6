// The DFE's inner loop: every input sample goes through the CDR's phase-grid resampler; at every
// phase step the CDR decides whether a UI begins (a tick) and the DFE normalises the value, adds
// the decision feedback, samples the UI centre and the tick, learns the signal levels, decides
// and, at each tick, adapts its taps (dfe_adapt.h). Also the slicer, the centre and edge errors,
// the b0 level learning, the external clock and the tables handed to the receiver chain.
#pragma once

#include <cstdint>

#include "dfecdr/dfe.h"

// One input sample x (V). clock_out (optional) receives the time (s) of a tick found in this
// sample (untouched otherwise); early_out / late_out the CDR's votes; decision_out the newest
// decision (0 while none); state_out the decision state (dstate_scale times the newest decision,
// or the slicer's level with slicerout). Returns the equalised value: the value of the sample's
// last phase step, or the previous output when the sample completes no phase step. 0 for NULL.
double dfe_step_sample(dfe_state *dfe, double x, double *clock_out, int32_t *early_out,
                       int32_t *late_out, int32_t *decision_out, double *state_out);

// A block of n input samples (V), each as dfe_step_sample with a clock output: wave[j] is
// replaced by its equalised value. states (optional, room for n) receives each sample's decision
// state; it may be wave itself, whose values the states then replace. clock_times (optional, room
// for n) receives the clock time of every sample that holds a tick, in order. votes (optional)
// adds up the CDR's votes: +1 for every sample that voted early, -1 for every one that voted
// late. Returns the number of samples that held a tick; 0 for a NULL dfe or wave. The samples
// between the events of a UI (its tick, edge and centre) take their phase steps at once.
int64_t dfe_step_block(dfe_state *dfe, double *wave, int64_t n, double *clock_times, double *states,
                       int64_t *votes);

// One phase step: index, value x (V) and the CDR's tick at this step (0 when none). Returns the
// equalised value in volts (x itself before the levels are learned, or for NULL).
double dfe_step_phase(dfe_state *dfe, int64_t index, double x, int64_t tick);

// External clock times (s, count of them; stops at the first later time <= 0). With usextclk 2
// they become the DFE's own tick list, otherwise they go to the CDR. Nothing for NULL, count <= 0
// or usextclk 0.
void dfe_set_external_clock(dfe_state *dfe, const double *times, int64_t count);
// Follows the external tick list at a phase index: 1 once an external tick has been matched, -1
// before; 0 before the levels are learned or without a list.
int dfe_ext_tick(dfe_state *dfe, int64_t index);
// 1 when the CDR sees the equalised value (feedback_cdr without usextclk 2).
int dfe_feedback_cdr_active(const dfe_state *dfe);

// PAM slicer of a voltage against the levels -1 .. 1 of b0 around mid (ties go to the higher
// level): level_out and index_out (optional; index -1 first). 1, or 0 for NULL, before the first
// tick or before b0 is learned.
int dfe_slice(dfe_state *dfe, double v, double *level_out, int32_t *index_out);
// Decision at the UI centre: -1, 0 (dead zone or no slice) or +1 (a slicer level with use_b0_state).
double dfe_decide(dfe_state *dfe);
// Normalised centre error against the target level (dvtarget, the slicer's level with use_b0 or
// 1, with the sign of the sample); target_out (optional) gets the signed target.
double dfe_centre_error(dfe_state *dfe, double *target_out, int use_b0);
// Edge error of the tick j ticks back, and of the newest tick; 0 without a transition, before b0
// is learned or when the pattern filter refuses.
double dfe_edge_error(dfe_state *dfe, int32_t j);
double dfe_edge_error_latest(dfe_state *dfe);

// Adds a voltage to the b0 histogram (bins of b0_dvres from mid). 1, 0 before the first tick or
// for a value outside any sensible bin.
int dfe_b0_add(dfe_state *dfe, double v);
// b0 learning at a UI centre: histogram for levdet_bits UIs, then detection (and, with
// b0_dynamic, a new histogram each further levdet_bits UIs). A level at or below 0 V is not
// learned.
void dfe_b0_learn(dfe_state *dfe, double v);
// Pushes a centre sample and its target onto the sample ring. 1, 0 on failure.
int dfe_store_sample(dfe_state *dfe, double centre);

// Feedback: the contributions of the taps whose update step is d steps after the tick are
// renewed; the sum adds every applied contribution to a normalised value.
void dfe_tap_delay_update(dfe_state *dfe, int64_t d);
double dfe_feedback_sum(dfe_state *dfe, double e);

// Tap set-up at the first tick (initial taps, limited; per-tap steps normalised) and the rescale
// of the taps when auto-level changes half from old_half to new_half (V, > 0).
void dfe_init_taps(dfe_state *dfe);
void dfe_normalise_tapsdv(dfe_state *dfe);
void dfe_rescale_taps(dfe_state *dfe, double old_half, double new_half);

// 2 * half in volts (0 for NULL).
double dfe_full_swing(const dfe_state *dfe);
// Volts of a unit weight: 2 * half, in the drelan2 form the range max - min of the first tick.
double dfe_tap_scale(const dfe_state *dfe);
// Hands out data_capture, edge_capture and precursor_capture (each output may be NULL; the record
// keeps ownership). 1, 0 for NULL.
int dfe_get_captures(dfe_state *dfe, arr **data_out, arr **edge_out, arr **precursor_out);
// New ndfe x 1 array of the taps in volts (0 before the taps exist); NULL for NULL.
arr *dfe_taps_volts(dfe_state *dfe);
// New 4 x 3 table of the learned levels: newest centre sample with its target and slicer index,
// an edge with its slicer index, mid, b0 with its flags. NULL before the sample ring exists.
arr *dfe_levels_table(dfe_state *dfe);
// The CDR's 3-state result (cdr_3state_result).
int32_t dfe_3state_result(dfe_state *dfe, int64_t *seen);
