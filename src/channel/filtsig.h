// The filtered-signal evaluator: a signal known only as a function of time (a clock's jitter, a
// noise source) seen through a filter. The source is sampled on a uniform grid in blocks of N
// samples, each block runs through a block FIR over the filter's impulse, and queries at any time
// are answered by linear interpolation of the filtered samples. The filter's history carries from
// block to block, so the output is continuous while queries move forward in time.
//
// One block is generated per query at most, when the query lies beyond the current block; the
// source is called exactly N times per block and for no other query. After the first query
// nothing is allocated.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct blkflt;
struct tlmx;

// The signal to be filtered: its value at time t (s) for the user data.
using filtsig_source = double (*)(void *user, double t);

struct filtsig {
  obj_header hdr;         // destructor filtsig_free
  tlmx *impulse;          // owned; (time, response) resampled to the time step
  filtsig_source source;  // the signal to be filtered
  void *user;             // passed to the source; not owned
  blkflt *filter;         // owned; taps = the response column of impulse, history 0
  tlmx *block;            // owned; N x 2: column 0 the filtered value, column 1 the time (s);
                          // NULL before the first query
  int32_t block_len;      // N = impulse rows + 10
  double step;            // s, > 0: time of impulse row 1 less that of row 0
  double inv_step;        // 1 / s: 1 / step, for locating a query in the block
  double prev_time;       // s; time of the last row of the block before the current one, 0
                          // before the second block
  double prev_value;      // filtered value of that row, 0 before the second block
};

// New evaluator of source (with user data) through the filter table impulse: a three-column
// frequency table is taken to the time domain, any other table of two columns or more is used
// as (time, response); then it is resampled to the time step dt (s) by `filtsig_resample_impulse`.
// NULL for a NULL table or source, a table that cannot be brought to the time domain or
// resampled, or a filter that cannot be built.
filtsig *filtsig_new(tlmx *impulse, filtsig_source source, void *user, double dt);
// The filtered signal at time t (s); 0 for NULL (or when the first block cannot be allocated).
double filtsig_value(filtsig *f, double t);

// The time table at the step dt: a copy when its first step (time of row 1 less that of row 0)
// equals dt, else the area-preserving resampling to trunc((last time - first time) / dt) + 1
// rows, which keeps the running sum of every value column. NULL when the first step or dt is not
// positive, or the resampling refuses (fewer than 2 rows, a grid beyond kTlmxGridMaxElems).
tlmx *filtsig_resample_impulse(tlmx *table, double dt);

// Type destructor: releases the impulse, the filter and the block with the record. Release
// evaluators with obj_release.
void filtsig_free(void *rec);
