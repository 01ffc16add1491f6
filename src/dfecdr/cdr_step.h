// The CDR's work for one point of the phase grid: measuring the input range, finding the first
// clock, placing ticks, taking the edge and centre samples and turning every data transition into
// an early or late vote for the loop corrections (cdr_loop.h). Called once per phase step, in
// increasing phase index.
#pragma once

#include <cstdint>

#include "dfecdr/cdr.h"

// Voltage grid: trunc((v - vmin) / vrange * v_max) clamped to 0 .. v_max; 0 before the range is
// measured, while it is zero, or for a value that is not a number.
int32_t cdr_grid(const cdr_state *cdr, double v);
// Decision of a grid value: with use_b0 the grid index of the nearest level (-1 without a level
// table), otherwise +1 when g > thr, else -1.
int32_t cdr_decision(cdr_state *cdr, int32_t g);
// Crossing level of the first-clock search: thr for an even number of levels, else the grid index
// of half the difference between levels 1 and 0 (which also switches use_b0 on).
int32_t cdr_align_threshold(cdr_state *cdr);

// One phase step k with value x. tick_out (optional) receives k when a tick is placed here (in
// the library form only unless cdr_off); decision_out is set to 0 and receives the centre
// decision at a UI centre; early_out / late_out receive 1 or 0 at every vote. Returns 1 when the
// step was processed, 0 while measuring or before the first clock.
int cdr_step(cdr_state *cdr, int64_t k, double x, int64_t *tick_out, int32_t *early_out,
             int32_t *late_out, int32_t *decision_out);
// cdr_step with its own tick output: the tick index placed at this step, 0 when none.
int64_t cdr_step_tick(cdr_state *cdr, int64_t k, double x, int32_t *early_out, int32_t *late_out,
                      int32_t *decision_out);
// Up to max (>= 1) phase steps of the pushed samples, each through the CDR as cdr_step_tick does:
// index_out[i], value_out[i] and tick_out[i] (the tick placed there, 0 when none) for every
// step taken. Returns the number of steps, 0 when none is left (or for NULL, before cdr_start).
// Batching the steps of a sample keeps the per-step path free of calls for callers whose own
// step never feeds back into the CDR.
int32_t cdr_step_batch(cdr_state *cdr, int32_t max, int64_t *index_out, double *value_out,
                       int64_t *tick_out, int32_t *early_out, int32_t *late_out);
// One input sample through the resampler (created when missing) and every phase step it
// completes. Returns the time (s) of the last tick placed within this sample, 0.0 when none (or
// for NULL); early_out and late_out are cleared first.
double cdr_run_sample(cdr_state *cdr, double x, int32_t *early_out, int32_t *late_out,
                      int32_t *decision_out);
