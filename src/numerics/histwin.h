// The history window: the most recent inputs of a block FIR filter, kept so that a caller that
// reconfigures the filter in the middle of a block can take back the samples not yet processed
// and prime the filter's input ring with the history that preceded them. The window keeps its
// values in a ring of n + b one-value blocks (b the filter's ring length).
//
// The caller's use: push a block of inputs and filter it in place; when the filter is to change
// at sample i, take back the count - i remaining inputs into the block's tail, change the filter,
// and push and filter the tail again.
//
// Counts are 64-bit. Every operation accepts NULL and then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct blkflt;
struct ring;

struct histwin {
  obj_header hdr;   // destructor histwin_free
  int64_t length;   // n, the most values one take gives back, >= 1
  ring *values;     // owned; n + b one-value blocks, oldest first
  blkflt *filter;   // the filter whose input ring a take primes; not owned, must outlive the window
};

// New window of n values over the filter, its ring full of the filter's initial value. NULL for
// a NULL filter, n <= 0, a filter whose ring has no blocks, n + b above kRingMaxValues or out of
// memory.
histwin *histwin_new(blkflt *filter, int64_t n);
// Pushes count values, oldest first. 1 (also for count <= 0); 0 for a NULL window or values.
int histwin_push(histwin *w, const double *values, int64_t count);
// Takes back the newest count values: with dest_end given they are written in time order ending
// at dest_end (the newest at dest_end itself, the older ones below it); the N - count older values
// (N = n + b) are then pushed, oldest first, into the filter's input ring and into the window's
// own ring, so that pushing the taken values again restores the window. 1; 0, nothing changed,
// for a NULL window, count <= 0 or count > n.
int histwin_take(histwin *w, int64_t count, double *dest_end);

// Type destructor: releases the ring and frees the record. Release windows with obj_release.
void histwin_free(void *rec);
