// Back-channel link training of the transmitter FFE: a receiver asks for tap moves through the
// parameter-out text that the host hands to AMI_GetWave, a "tapincdec" list with one signed code
// increment per tap; the model moves the integer tap codes, re-derives limited, normalised and
// quantised taps, logs them to the adapt coefficient file, filters the block with them and
// answers in the same argument with a reply of its own:
//
//   request  (x (tapincdec (a 1) (b -2)))          entries in tap order, names not read
//   reply    (korvex (tapincdec (-1 0 ) (0 1 ) (1 0 ) ) )
//
// The reply is named like the model's parameter root and lists every tap by its offset from the
// main tap with its status: 1 when its code ended at the end of its range (-M or M), else 0. The
// state owns the reply; the host hands it back unchanged, and a reply handed back is not read
// again. Without "lffe" there are no code ranges: requests move no tap and every status is 1.
//
// Keywords, found anywhere in the model's parameter tree: "train_min_inc" (smallest step of a
// nonzero increment, <= 0 means 1), "train_max_inc" (largest step tried, <= 0 means
// train_min_inc + 1), "adapt_coeff_file" (path, "nil" none). Increments and steps convert
// saturating to 64 bits; codes stay within +-(2^31 - 1).
#pragma once

#include <cstdint>
#include <cstdio>

struct ffe_state;
struct tlmx;

// The body of AMI_GetWave: n samples of wave filtered in place through the state. When out is
// given and its text is not the state's own reply, a request in it is applied; then, when its text
// is NULL or not the reply, out receives a new reply: the statuses after a request, or, once per
// state, the all-zero reply. clock_times is not touched. 0, nothing read or written, for a NULL
// state or wave or n < 1; else the result of `ffe_getwave_block`.
int ffe_ami_getwave(double *wave, int64_t n, double *clock_times, char **out, ffe_state *state);

// The increments of the first "tapincdec" list anywhere in the request text (depth-first, name
// compared ignoring case): the named entries in order, each its first value read as a number and
// cut to an integer toward zero (a value that is not finite 0), missing entries 0, as a column
// of ntaps rows (entries beyond them ignored). NULL for NULL or unparsable text, no such list or
// ntaps < 1.
tlmx *ffe_parse_tapincdec(const char *text, int64_t ntaps);
// New reply text listing every tap of the state with its value in status (missing values 0),
// written "%ld" after saturating conversion to 64 bits; NULL for a NULL state or on exhaustion.
char *ffe_build_tapincdec(ffe_state *state, tlmx *status);
// Column of i - m over the limits, m the index of the largest-magnitude limit; NULL for NULL.
tlmx *ffe_tap_offsets(tlmx *limits);
// Frees the previous reply and keeps text as the reply. 1; 0 for a NULL state (text untouched).
int ffe_set_reply(ffe_state *state, char *text);

// The training keywords and `ffe_train_escalate`. 1 when the taps changed, else 0 (also without
// increments).
int ffe_train_increments(ffe_state *state, tlmx *increments);
// Tries steps from step (below 1: 1) up to max_step until one changes the quantised taps, each
// step twice the one before and the last max_step itself: each try applies the increments, and a
// try that leaves the taps as they were puts the increments back. Steps beyond twice the largest
// code range move every code to the end of its range alike, so the tries stop after the first
// such step: a request ends after at most 64 tries. The result of the deciding try; 0 when no
// try changed the taps (the increments then as requested) or max_step < step.
int ffe_train_escalate(ffe_state *state, tlmx *increments, int64_t step, int64_t max_step);
// Applies the increments with the least step `step` (< 1 means 1): each tap's code (from the taps
// on the limits' grids) moves by its increment, a nonzero increment of magnitude below step
// moving by +-step, toward a larger magnitude for a positive increment; a code that reaches or
// passes the end of its range stops there (-M or M, on the side it went to) with status 1, others
// status 0; a tap whose limit is 0 keeps its code 0, its increment counting as none, with status
// 1; the increments are replaced by the statuses. With any nonzero increment the codes are
// kept, and the taps become the codes' values limited, normalised to "csum" and quantised, one
// line is logged to the adapt coefficient file, and the result is 1. 0 with the statuses for no
// nonzero increment and without limits (the taps unchanged), and for NULL arguments.
int ffe_apply_increments(ffe_state *state, tlmx *increments, int64_t step);

// The adapt coefficient file: the one opened before (kept as a user-data value of the
// "adapt_coeff_file" node of the state's parameter tree, found when the state was built), else its
// path opened for writing and kept; NULL without the keyword, for "nil" or when it does not open
// (tried again next time).
FILE *ffe_adapt_file(ffe_state *state);
// One line "%lg " per tap and a line feed, flushed. 1; 0 without a file.
int ffe_log_taps(ffe_state *state);

// 1 when both columns have the same length and equal elements, else 0.
int mx_equal(tlmx *a, tlmx *b);
// Copies the elements of from into to, as far as both reach.
void mx_copy_into(tlmx *from, tlmx *to);
