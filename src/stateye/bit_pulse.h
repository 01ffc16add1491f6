// Bit pulse responses: the response of every source of an impulse matrix to one bit of its own
// length, a rectangle or a trapezoid with rise and fall ramps, delayed by a number of samples.
//
// Matrices of counts (bit lengths, rise and fall, delays) are read as doubles and truncated,
// saturating, to whole samples; an entry outside the matrix reads 0. Results are new dense
// matrices without owner, released by the caller with obj_release, or NULL for NULL inputs, a
// complex impulse matrix or exhaustion. Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// New matrix of the impulses' shape: column i is the first rows(impulses) samples of the
// convolution (`conv` kConvFirst) of a bit waveform with impulse column i. With L = bit length,
// r = rise (row 0 of rise_fall), f = fall (row 1) and e = delay of column i (r, f, e are 0 when
// their matrix is NULL), the waveform is 0 except rows j = e + 1 .. e + L - 1, where k = j - e
// gives k / r while k < r (r > 0), 1 up to k = L - f, and 1 - (k - L + f) / f beyond. Rows that
// fall outside the matrix are dropped.
// impulses: samples x sources; bit_lengths: 1 x sources (samples per bit); rise_fall: 2 x sources
// or NULL; delays: 1 x sources or NULL.
tlmx *bit_pulse_response(tlmx *impulses, tlmx *bit_lengths, tlmx *rise_fall, tlmx *delays);
// `bit_pulse_response` without ramps and delays: L - 1 ones at rows 1 .. L - 1.
tlmx *bit_pulse_response_rect(tlmx *impulses, tlmx *bit_lengths);
// `bit_pulse_response_rect` with every bit length n.
tlmx *bit_pulse_response_n(tlmx *impulses, int64_t n);
