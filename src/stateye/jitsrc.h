// The list of jitter sources whose summed jitter moves clock edges, and its rate accumulator: how
// many whole sample periods the summed jitter amounts to at a sample index, the fraction carried
// to the next call. The items are the jittered clocks of the stimulus sources; this family only
// holds them and sums them, each through the evaluation function given with it, so that the eye
// accumulator can time its clocks against a list that is built further up.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct list;

// Jitter of one item at time t (s), in seconds; each call may advance the item's own state.
using jitsrc_jitter_fn = double (*)(void *item, double t);

struct jitsrc_list {
  obj_header hdr;    // destructor jitsrc_free
  list *items;       // owned; the jitter items with their evaluation functions, oldest first;
                     // NULL while empty
  double period;     // s, the sample period; rate_accum answers 0 while it is not above 0
  double remainder;  // s, jitter carried between rate_accum calls, below one period in magnitude
};

// New empty list, period 0; NULL when out of memory. Released with obj_release, which releases
// the items too.
jitsrc_list *jitsrc_new();
// Sets the sample period (s). 1; 0 for NULL.
int jitsrc_set_period(jitsrc_list *jl, double period);
// Appends item (a record with the common header), taking over its release, with the function
// that evaluates it. The list is created when jl is NULL. Returns the list; jl unchanged (and the
// item left to the caller) when item or jitter_at is NULL or memory runs out.
jitsrc_list *jitsrc_append(jitsrc_list *jl, void *item, jitsrc_jitter_fn jitter_at);
// Sum of the items' jitter at time t (s), in seconds; 0 for NULL or an empty list.
double jitsrc_sum(jitsrc_list *jl, double t);
// Whole sample periods of the summed jitter at sample index n: x = jitsrc_sum at period x n plus
// the carried remainder, k = trunc(x / period) (saturated), x - k x period carried to the next
// call; returns k. 0 for NULL or a period that is not above 0 (nothing carried then).
int64_t rate_accum(jitsrc_list *jl, int64_t n);
