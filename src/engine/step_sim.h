// Step-response superposition: a two-level driver simulated through a channel without
// convolution. The object keeps the channel's step response and the recent level changes of the
// driver; each output sample is the sum of the step response started at every rising change and
// stopped at the following falling one, so a sample costs one step per level change within the
// response length instead of one per response sample.
//
// Any non-zero level counts as high. With reference levels (lo, hi) the sum is scaled by hi - lo
// and offset by lo x (final step value - first step value); without them the bare sum comes out.
// Times are sample indexes from the start of the run (64-bit). Every operation accepts NULL and
// then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct tlmx;

// Longest response a step-superposition object takes, in samples: 2^26 (arrays of 512 MiB).
constexpr int64_t kStepSimMaxSamples = int64_t{1} << 26;

// One level change.
struct step_sim_edge {
  int64_t time;  // sample index of the change
  int64_t level; // level from then on (non-zero: high)
};

struct step_sim {
  obj_header hdr;         // destructor step_sim_free
  double *resp;           // owned, n: the response samples (own copy)
  int64_t n;              // samples in resp and step, 1 .. kStepSimMaxSamples
  double *step;           // owned, n: step[i] = sum k = 0..i of (resp[k] - resp[base]) x scale
  int64_t base;           // index whose value is subtracted from every sample: 0
  int64_t level;          // the input level in force
  step_sim_edge *edges;   // owned ring of n entries: the level changes, oldest first from
                          // edge_first; at most n kept (an older one no longer contributes)
  int64_t edge_first;     // ring index of the oldest change
  int64_t edge_count;     // changes held, 1 .. n
  double *ref;            // owned, 2 doubles (lo, hi) in V, or NULL
  double offset;          // lo x (step[n - 1] - step[0]) with ref, else 0
};

// New object over count response samples (taken as they are: the engine passes a response
// already multiplied by the time step), the first change {0, initial level} recorded and the
// reference levels (lo, hi) copied when given. NULL without samples, for count outside
// 1 .. kStepSimMaxSamples, for a non-finite sample or when out of memory.
step_sim *step_sim_new(const double *samples, int64_t count, int64_t initial_level,
                       const double *ref);
// New object from a table (column 0 time in s, column 1 value): resampled at
// m = integer part of (last time - first time) / dt points, point i at
// first + i x (last - first) / m (linear), the step built with dt as scale. *final_step
// (optional) := step[m - 1], *base (optional) := the base index. NULL without a table of two
// columns, for dt not positive, m outside 1 .. kStepSimMaxSamples, non-finite values or when out
// of memory.
step_sim *step_sim_from_table(tlmx *table, double dt, int64_t initial_level, const double *ref,
                              double *final_step, int64_t *base);
// The output at sample index time; then, when level differs from the level in force, records the
// change at time (it shows from the next call on). 0 for NULL.
double step_sim_value(step_sim *sim, int64_t time, int64_t level);
// Type destructor: frees resp, step, edges, ref and the record. Release with obj_release.
void step_sim_free(void *rec);
