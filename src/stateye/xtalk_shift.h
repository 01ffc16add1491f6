// Delays of crosstalk aggressor pulses: every column after the first (the victim's) shifted by
// its own number of rows, chosen at random within a limit or so that the aggressors' bit
// responses peak where the victim's does.
//
// Results are new matrices of the input's type without owner, released by the caller with
// obj_release; NULL for missing inputs, shifts that would take the matrix beyond
// kTlmxGridMaxElems elements or INT32_MAX rows, and exhaustion. Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// Copy of the pulses (samples x sources) with columns 1 .. shifted. limit <= 0 becomes
// trunc(0.1 rows). Without a random state: `xtalk_align_peaks`(pulses, bits, offset, limit).
// With one: column c >= 1 is delayed by +-trunc(u limit), u and then the sign (negative below
// 0.5) drawn from `rand_uniform_shuffled`(state), and `mx_shift_columns` in mode 0 applies the
// delays. A matrix of fewer than two columns is copied.
tlmx *xtalk_shift_columns(tlmx *pulses, tlmx *bits, int32_t *state, int64_t limit, int64_t offset);
// The pulses with column c >= 1 delayed by d = offset + peak(0) - peak(c), cut to +-limit when
// limit > 0, through `mx_shift_columns` in mode 0. peak(c) is the row of column c's extreme in
// the bit responses `bit_pulse_response_rect`(pulses, bits): of its minimum when |minimum| >
// |maximum|, else of its maximum (first occurrence). The pulses themselves are shifted.
tlmx *xtalk_align_peaks(tlmx *pulses, tlmx *bits, int64_t offset, int64_t limit);
// New matrix whose column 0 is m's and whose value (j, c), c >= 1, is m's (j - delay(c), c),
// delay(c) = trunc(shifts(0, c)). Mode 0 first pads -lo zero rows in front and hi zero rows
// behind (lo the smallest delay, at most 0, hi the largest, at least 0); other modes keep the
// size. Rows whose source lies outside stay 0, except in mode 1, where the source row wraps
// around the row count.
tlmx *mx_shift_columns(tlmx *m, tlmx *shifts, int32_t mode);
