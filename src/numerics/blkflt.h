// The block FIR filter: a stream filtered in place through a long FIR impulse by FFT convolution.
// The newest N inputs (N the convolver's FFT size) wait in a ring; the samples of each call go
// through the block convolver's stream over that ring (the impulse in parts, the spectra of the
// latest blocks kept), which hands every sample's output back at once, and are overwritten by
// their outputs. The impulse is replaced at once, or through a queue one tap per sample, so that
// the inputs received before the request keep meeting the old taps and the later ones meet the
// new taps, with no jump in the output.
//
// The filter starts as if its input had stood at the initial value forever. A stream filtered in
// calls of any sizes gives the outputs of one call over the whole stream (up to rounding).
// Sizes and counts are 64-bit. Every operation accepts NULL and then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct blkconv;
struct list;
struct ring;
struct tlmx;

// A queued impulse replacement, written into the filter's impulse one row per sample.
struct blkflt_pending {
  obj_header hdr;    // owner = the filter; destructor blkflt_pending_free
  int64_t next_row;  // next impulse row to write, 0 .. L (L: all written, leaves at next sample)
  tlmx *impulse;     // owned; the new impulse, one real column of L rows
};

struct blkflt {
  obj_header hdr;   // destructor blkflt_free
  int64_t hop;      // H = N - L, new samples per convolver window, >= L below the size cap
  blkconv *conv;    // owned; size factor 2, pre-filled with the initial value; its stream runs
                    // over the input ring
  ring *input;      // owned; the last N inputs, one sample per block, N = the FFT size
  tlmx *impulse;    // owned; the impulse in force, one real column of L >= 2 rows
  list *pending;    // owned list of blkflt_pending, oldest first; NULL when none is queued
  double initial;   // input level before the first sample
};

// New filter for the taps values of impulse (taps >= 2) with its input ring full of the initial
// value. NULL for a NULL impulse, taps < 2, an impulse the convolver cannot hold (FFT size above
// kFftPlanMaxLength) or out of memory.
blkflt *blkflt_new(double initial, const double *impulse, int64_t taps);

// Filters count samples in place, oldest first: each is replaced by its output. While
// replacements are queued, each sample first takes the next row of every queued impulse in queue
// order and is filtered alone. 1; 0 for a NULL filter or samples or count < 1.
int blkflt_run(blkflt *f, double *samples, int64_t count);

// Replaces the impulse by column 0 of g (real parts, L rows). Immediate (queued 0): the queue is
// dropped and all taps change for the following samples, the inputs already in the ring
// included. Queued: a copy of g is appended to the queue and takes over one row per sample from
// the next sample on. 1; 0, nothing changed, when f or g is NULL, g has other than L rows or out
// of memory.
int blkflt_set_impulse(blkflt *f, tlmx *g, int queued);
// `blkflt_set_impulse` after fitting g to L rows: a longer g is cut to its first L rows, a
// shorter one padded with its last value.
int blkflt_set_impulse_fit(blkflt *f, tlmx *g, int queued);

// N, the number of samples in the input ring; 0 for NULL.
int64_t blkflt_blocks(const blkflt *f);
// The initial value; 0 for NULL.
double blkflt_initial(const blkflt *f);
// The input ring (owned by the filter; one-sample blocks, oldest first); NULL for NULL.
ring *blkflt_ring(blkflt *f);

// New column of factor x m rows from the m rows of column 0 of col: row factor x i holds element
// i, the rows between are 0; complex when col is. NULL for NULL, factor < 1, a result above
// kTlmxMaxElements or out of memory.
tlmx *mx_upsample(tlmx *col, int64_t factor);

// Type destructors: release the convolver, the ring, the impulse and the queue with the filter,
// the impulse with a replacement. Release both with obj_release.
void blkflt_free(void *rec);
void blkflt_pending_free(void *rec);
