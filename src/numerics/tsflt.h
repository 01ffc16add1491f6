// The time-stamped filter: taps at arbitrary times instead of whole sample counts. Every input
// sample comes with its time stamp; the filter keeps time-stamped histories of its inputs and
// outputs and reads them by linear interpolation at the tap times, so it runs on waveforms whose
// sample times are irregular or unrelated to the tap spacing. The transmitter FFE runs one with
// its taps one bit time apart; the filter compiler samples their impulse responses.
//
// With numerator rows (tau_i, w_i) and denominator rows (sigma_j, a_j), times taken relative to
// row 0 of each table:
//   y(t) = w_0 x(t) + sum_{i >= 1} w_i x(t - tau_i) - sum_{j >= 1} a_j y(t - sigma_j),
// the histories read at the stored value, linearly between the two stored neighbours, and as the
// oldest (newest) stored value before (after) every stored time. Before the first sample the
// histories hold the initial value and the steady-state output for it.
//
// Times are in the unit of the time stamps (seconds in the system's use). Every operation accepts
// NULL and then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct tlmx;

// Most (time, value) pairs one history holds: 2^21 (its arrays then take up to 96 MiB). Only a
// span set far beyond the tap times, or sample times far denser than the tap spacing, reaches it;
// the oldest pair then gives way to the newest.
constexpr int64_t kTsfltMaxHistory = int64_t{1} << 21;

// Recent (time, value) pairs, ascending in time, each time once, with the slope of the line from
// each pair to the next: the live pairs are at indices head .. end - 1 of the three arrays.
struct tsflt_history {
  double *times;     // owned; one allocation of 3 x capacity doubles holding the three arrays
  double *values;    // times + capacity
  double *slopes;    // times + 2 capacity; (value - next value) / (time - next time), 0 newest
  int64_t head;      // index of the oldest live pair
  int64_t end;       // one past the newest live pair; end - head <= kTsfltMaxHistory
  int64_t capacity;  // pairs the arrays hold, up to 2 x kTsfltMaxHistory
  int64_t limit;     // a pair may be appended without further checks while end < limit
};

// A table row from 1 on, as the per-sample sums read it.
struct tsflt_tap {
  double delay;  // time of the row minus time of row 0
  double value;  // the row's value
  int64_t back;  // where its lookups look first: this many pairs back from the history's end,
                 // >= kTsfltWindow
};

// The rows from 1 on of one table.
struct tsflt_taps {
  tsflt_tap *taps;  // owned; count entries, or NULL for a one-row table
  int64_t count;    // rows - 1
  int64_t reach;    // largest back of the taps
};

// Pairs a lookup checks first: its pair is one of the first kTsfltWindow - 1 of them.
constexpr int64_t kTsfltWindow = 4;

struct tsflt {
  obj_header hdr;          // destructor tsflt_free
  tlmx *num;               // owned; rows of (time, value), two real columns; row 0 the cursor
  tlmx *den;               // owned; rows of (time, value); row 0 normalising, not in the recursion
  tsflt_history in_hist;   // recent inputs; kept only when num has more than one row
  tsflt_history out_hist;  // recent outputs; kept only when den has more than one row
  double initial;          // input level assumed before the first sample
  double initial_out;      // initial x sum of num values / sum of den values (0 for initial 0)
  double min_span;         // 1.5 x the longest table span (last time - first time)
  double span;             // how far back the histories reach, >= min_span
  // What `tsflt_run` reads, compiled from the tables at construction.
  tsflt_taps num_taps;     // num rows 1 .. rows - 1, read from in_hist
  tsflt_taps den_taps;     // den rows 1 .. rows - 1, read from out_hist
  double cursor;           // value of num's row 0
};

// --- construction (tables and columns are copied; the caller keeps and releases its own) ---

// New filter from a numerator and a denominator table of (time, value) rows (real parts used).
// NULL unless both have exactly two columns, or when out of memory.
tsflt *tsflt_new(tlmx *num, tlmx *den, double initial);
// Filter of coefficients one time step h apart: numerator rows (i h, b_i / a_0), denominator rows
// (i h, a_i / a_0), or the single row (0, 1) without a denominator (den may be NULL). NULL for a
// NULL numerator, a_0 = 0, a time step that is not finite, or as `tsflt_new`.
tsflt *tsflt_from_coeffs(tlmx *num, tlmx *den, double time_step, double initial);
// FFE with feedback from the m rows of a tap column: the first n taps forward at times i T, the
// m - n after them feedback taps at times j T (j >= 1), subtracted from the output. NULL when the
// column is NULL or has fewer than n rows, n < 1, T is not finite, or as `tsflt_new`.
tsflt *tsflt_from_taps(tlmx *taps, double bit_time, int64_t forward, double initial);
// Filter from an FFE column: row 0 the bit time T (finite, > 0), row 1 the forward tap count n
// (read by truncation, >= 1; NaN is refused, large values saturate), then n forward taps and the
// feedback taps, which are negated when negate is set. NULL for a NULL column, a bad T or n, fewer
// than n taps, or as `tsflt_from_taps`.
tsflt *tsflt_from_spec(tlmx *ffe_col, double initial, int negate);
// `tsflt_from_spec` with the feedback taps negated.
tsflt *tsflt_from_spec_neg(tlmx *ffe_col, double initial);
// Type destructor: releases the tables, frees the histories, the compiled taps and the record.
// Release filters with obj_release.
void tsflt_free(void *rec);

// --- running ---

// Feeds the input x at time t and returns the output. The pair is stored in the histories (a
// time already stored keeps its first pair, the output is still computed), and pairs older than
// t - span are dropped. A NaN time stamp is stored nowhere and gives NaN. 0 for NULL.
double tsflt_run(tsflt *f, double t, double x);
// Sets the span when it exceeds the minimum span (otherwise nothing changes). Returns f.
tsflt *tsflt_set_span(tsflt *f, double span);

// --- waveform tables (column 0 the time, columns 1 .. k the signals) ---

// New table of the waveform's shape: column 0 copied, every signal column filtered by its own
// `tsflt_from_coeffs` filter whose initial value is the column's first value. NULL for fewer than
// two columns or when a filter cannot be made.
tlmx *tsflt_apply_coeffs(tlmx *wave, tlmx *num, tlmx *den, double time_step);
// As `tsflt_apply_coeffs` with filters from the FFE column (feedback taps negated). NULL also for
// a bad T or n in the column.
tlmx *tsflt_apply_taps(tlmx *wave, tlmx *ffe_col);
