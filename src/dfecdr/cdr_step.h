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
// Quiet phase steps: between its events (a tick, the edge and the centre sample) a locked CDR
// only notes the phase index and counts the step, so a run of such steps can be taken at once.
// cdr_quiet_end gives the first phase index at or after from at which cdr_step may do more than
// that, or from itself while any step may (measuring, searching the first clock, the true clock,
// listed ticks, lock-offset tracking). cdr_quiet_steps takes the steps from .. last (from <= last
// < cdr_quiet_end(cdr, from)) as that many cdr_step calls without outputs would. Both inline
// below: they run for every input sample.
int64_t cdr_quiet_end(const cdr_state *cdr, int64_t from);
void cdr_quiet_steps(cdr_state *cdr, int64_t from, int64_t last);

// One input sample through the resampler (created when missing) and every phase step it
// completes. Returns the time (s) of the last tick placed within this sample, 0.0 when none (or
// for NULL); early_out and late_out are cleared first.
double cdr_run_sample(cdr_state *cdr, double x, int32_t *early_out, int32_t *late_out,
                      int32_t *decision_out);

inline int64_t cdr_quiet_end(const cdr_state *cdr, int64_t from) {
  if (cdr->thr == nullptr) return from;
  const bool library = cdr->form != DFECDR_DRELAN2;
  if (cdr->align_on && !cdr->aligned) return from;
  if (library && (cdr->true_clk || cdr->tick_list != nullptr || cdr->next_ext != 0 || cdr->lock_freq != 0))
    return from;
  // The next tick is due once k - last_tick reaches ui_len.
  int64_t end = sat_add64(cdr->last_tick, cdr->ui_len);
  if (end <= from) return from;
  const int64_t edge = sat_add64(cdr->last_tick, cdr->lock_steps);
  if (edge >= from && edge < end) end = edge;
  if (!cdr->cdr_off) {
    const int64_t centre = sat_add64(cdr->last_tick, cdr->centre);
    if (centre >= from && centre < end) end = centre;
  }
  return end;
}

inline void cdr_quiet_steps(cdr_state *cdr, int64_t from, int64_t last) {
  cdr->prev_index = last > from ? last - 1 : cdr->cur_index;
  cdr->cur_index = last;
  cdr->foff_count += last - from + 1;
}
