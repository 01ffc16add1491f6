// The sampled filter: a discrete-time filter fed one sample at a time, with a numerator and an
// optional denominator, each a table of (coefficient, delay in samples) rows, and ring histories
// of past inputs and past outputs. Leaf filters can be grouped into series or parallel
// composites. The transmitter FFE runs one sample by sample with its taps one UI apart; the
// filter compiler turns rational and pole-zero specifications into one.
//
// With the coefficients normalised by the denominator's row 0, a leaf computes
//   y[n] = sum_i c_i x[n - d_i] - sum_{i >= 1} a_i y[n - e_i],
// the inputs before the start equal to the initial value v and the outputs before the start equal
// to the steady-state output for v, so that a filter fed v from the start shows no transient.
// Delays are real numbers read by truncation toward zero (beyond +-2^62 they saturate, NaN counts
// as out of reach); a row whose entry lies outside its history contributes nothing.
//
// Every operation accepts NULL and then returns 0, NULL or 0 + 0i.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "numerics/cplx.h"

struct list;
struct list_item;
struct ring;
struct tlmx;

// Longest history (delay of a table's last row) a filter is built with: 2^24 samples, 128 MiB.
// Tables asking for more, or whose last delay is not finite, are refused before anything is
// allocated.
constexpr int64_t kTdfltMaxDelay = int64_t{1} << 24;
// Longest input history an FIR leaf filters whole blocks with (its scratch holds twice the
// history: 16 MiB here); a longer one runs sample by sample.
constexpr int64_t kTdfltFirBlockMaxDelay = int64_t{1} << 20;

// One term of the per-sample sums: a coefficient and the place of its history entry.
struct tdflt_term {
  double coef;   // real coefficient, never 0
  int64_t back;  // entries after the oldest, 0 .. history length - 1
};

// A table compiled for the per-sample path: the rows from 1 on whose coefficient is not zero and
// whose entry lies inside the history, in row order.
struct tdflt_terms {
  tdflt_term *terms;  // owned; capacity entries
  int32_t count;      // terms in use, 0 .. capacity
  int32_t capacity;   // rows of the table when it was stored
};

// Scratch of the block path of an FIR leaf (`tdflt_run_block`), made by its first call and kept,
// so that later blocks allocate nothing.
struct tdflt_fir_work {
  double *inputs;    // owned; 2 x D: the input history from the oldest, then a block's first
                     // inputs (up to D), so that the outputs reaching before the block read one
                     // array
  double *coef;      // owned; capacity: the coefficients the outputs sum, in the order they add
  int64_t *delay;    // owned; capacity: samples back each of them reads, 0 .. D
  int32_t capacity;  // numerator rows
};

struct tdflt {
  obj_header hdr;  // destructor tdflt_free
  tlmx *num;       // owned; rows of (coefficient, delay in samples), or NULL in a composite
  ring *in_hist;   // owned; the last D inputs in one-sample blocks, D the delay of num's last
                   // row; NULL when D < 1
  tlmx *den;       // owned, or NULL; row 0 is the normalising row (coefficient 1 once stored)
  ring *out_hist;  // owned; the last E outputs, E the delay of den's last row; NULL without a
                   // denominator or when E < 1
  double dt;       // s per sample; carried along, not used by the filtering
  double initial;  // input level assumed before the first sample
  list *subs;      // owned; sub-filters of a composite in order, or NULL in a leaf
  uint8_t series;  // composite: non-zero series, 0 parallel
  // What `tdflt_run` reads: the tables compiled when they are stored or changed by the
  // operations below. Change the coefficients through those, not by writing into the tables.
  tdflt_terms num_terms;  // num from row 1 on, over in_hist
  tdflt_terms den_terms;  // den from row 1 on, over out_hist
  double cursor_coef;     // real coefficient of num's row 0, added even when 0
  int64_t cursor_back;    // where row 0 reads: kTdfltCurrentInput, kTdfltNoInput or 0 ..
                          // D - 1 in in_hist
  tdflt_fir_work *fir_work;  // owned, or NULL before the first block of an FIR leaf
};

constexpr int64_t kTdfltCurrentInput = -1;  // row 0's delay is 0 or less: the sample itself
constexpr int64_t kTdfltNoInput = -2;       // row 0's entry lies outside the input history

// --- construction ---

// Empty filter (no tables, no sub-filters, all fields 0; it outputs 0) owned by owner (may be
// NULL); NULL when out of memory.
tdflt *tdflt_new(void *owner);
// Leaf from a numerator and an optional denominator table (column 0 the coefficient, column 1
// the delay in samples; only real parts are used). Both are copied and, with a denominator,
// divided by its row-0 coefficient; the histories start full of the initial value and of the
// steady-state output for it (0 for the initial value 0, even when the denominator sums to 0).
// NULL for a NULL numerator, a last delay that is not finite or exceeds kTdfltMaxDelay, or when
// out of memory.
tdflt *tdflt_from_numden(tlmx *num, tlmx *den, double initial);
// Leaf from tap columns: numerator row i gets the delay offset + spacing x i, denominator row i
// the delay spacing x i (samples). NULL when the numerator is NULL, spacing < 1, spacing or
// offset lies outside the int32 range, or as `tdflt_from_numden`.
tdflt *tdflt_from_taps(tlmx *num_taps, tlmx *den_taps, int64_t spacing, int64_t offset,
                       double initial);
// `tdflt_from_taps` without a denominator.
tdflt *tdflt_from_taps_fir(tlmx *taps, int64_t spacing, int64_t offset, double initial);
// `tdflt_from_taps`, then the sample interval dt (s).
tdflt *tdflt_from_taps_dt(tlmx *num_taps, tlmx *den_taps, int64_t spacing, int64_t offset,
                          double initial, double dt);
// One tap: y[n] = gain x x[n - delay] (delay in samples), sample interval dt (s).
tdflt *tdflt_from_gain_delay(double gain, int64_t delay, double initial, double dt);
// New composite holding first (series != 0: series, else parallel); it takes over first's
// release. NULL when first is NULL or cannot be added (see `tdflt_add`).
tdflt *tdflt_new_composite(tdflt *first, int series);
// Parallel `tdflt_new_composite`.
tdflt *tdflt_new_parallel(tdflt *first);
// Appends sub to the composite, which owns and releases it from then on. The first sub-filter
// gives the composite its sample interval and initial value; a later one must have exactly the
// composite's sample interval. 0, nothing changed, when either is NULL, the intervals differ (a
// NaN never equals), sub's release was already handed elsewhere (it belongs to a composite), or
// sub is the composite or one of its owners.
int tdflt_add(tdflt *composite, tdflt *sub);
// Deep copy without owner; the histories of the copy start afresh from the initial value.
tdflt *tdflt_copy(tdflt *f);
// Deep copy owned by owner (may be NULL); NULL when out of memory or when a copied sub-filter
// cannot be added again (its sample interval was changed after it was added).
tdflt *tdflt_copy_owned(tdflt *f, void *owner);
// Type destructor: releases the sub-filters, the numerator, the input history, the denominator,
// the output history and the record. Release filters with obj_release.
void tdflt_free(void *rec);

// --- running ---

// Feeds one sample through the filter and returns its output; 0 for NULL. Allocates nothing.
double tdflt_run(tdflt *f, double x);
// Replaces each of the count samples by the filter's output for it; state carries over between
// calls, so a waveform fed in pieces gives the outputs it gives fed whole. An FIR leaf with an
// input history of up to kTdfltFirBlockMaxDelay samples filters the block in place as a whole,
// with the outputs of `tdflt_run` bit for bit; its first call allocates the scratch of the block
// path (2 x D + 2 x rows values), later calls allocate nothing. 1 (also for count <= 0); 0 when f
// or samples is NULL.
int tdflt_run_block(tdflt *f, double *samples, int64_t count);

// --- coefficients ---

// Copies the coefficients of source into target, sub-filter by sub-filter in list order; the
// histories, sample interval and initial value of target stay, so it continues from its present
// state with the new taps. 0 when either is NULL, the sub-filter counts differ, target is a
// series composite and source is not, history lengths differ, or a table's shape differs; a
// mismatch in a later sub-filter leaves the earlier ones with their new coefficients.
int tdflt_copy_coeffs(tdflt *target, tdflt *source);
// Copies every element of num and den (absent counts as 0 x 0) into the filter's tables of the
// same shapes and normalises them; histories stay. 0, nothing changed, for NULL f or a shape
// mismatch.
int tdflt_load_coeffs(tdflt *f, tlmx *num, tlmx *den);
// Multiplies the numerator of a leaf by gain; of every direct sub-filter of a parallel composite
// by gain; of every direct sub-filter of a series composite of k by pow(gain, 1/k). 0 for NULL.
int tdflt_scale(tdflt *f, double gain);
// `tdflt_scale` by gain / `tdflt_dc_gain`. 0 for NULL.
int tdflt_set_dc_gain(tdflt *f, double gain);

// --- response ---

// Transfer value at the complex point w: a leaf num(w) / den(w) with sum_i c_i w^(d_i) (a missing
// denominator counting as 1), a series composite the product and a parallel one the sum of its
// sub-filters' values. With w = e^(-j omega) this is the response at omega radians per sample.
cplx tdflt_response_at(tdflt *f, cplx w);
// Real part of the transfer value at w = 1.
double tdflt_dc_gain(tdflt *f);
// New real n x 2 table (n <= 0 means 512): row i holds the real and imaginary parts of the
// response at omega = (22/7) i / n, the fraction i / n of the Nyquist frequency; no frequency
// column. NULL for NULL f or when out of memory.
tlmx *tdflt_freq_response(tdflt *f, int32_t n);

// --- accessors ---

// Sets the sample interval (s); 1, 0 for NULL.
int tdflt_set_dt(tdflt *f, double dt);
double tdflt_dt(const tdflt *f);
// The tables, owned by the filter; for reading.
tlmx *tdflt_num(tdflt *f);
tlmx *tdflt_den(tdflt *f);
// Walk of the sub-filters as `list_first` and `list_next`: NULL at the end or for a leaf.
tdflt *tdflt_first_sub(tdflt *f, list_item **cursor);
tdflt *tdflt_next_sub(list_item **cursor);
