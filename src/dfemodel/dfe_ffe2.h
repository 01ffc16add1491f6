// Two-tap FFE estimate of drelan2: a main tap of 1 and one post-cursor tap c one UI later, c chosen
// so that the first post-cursor of the channel's impulse response is cancelled. The impulse is
// rewritten in place with its sum of magnitudes kept.
#pragma once

#include <cstdint>

#include "dfecdr/dfe.h"

// With the record's auto2tapffe: impulse (row_size values, column 0 of the host's impulse matrix)
// is equalised in place at bit_time / sample_interval samples per UI. 1, 0 for a NULL record.
int dfe_auto_ffe2(const dfe_state *dfe, double *impulse, int64_t row_size);

// The post-cursor coefficient of h (n values, spb samples per UI): -h[p + spb] / h[p] for the
// peak p. 0 with h unchanged when h is NULL, n or spb <= 0, the peak lies in the first UI or in
// the last (no post-cursor), or the filtered response has no magnitude. With apply, h becomes the
// response through the taps {1, c} one UI apart, scaled to its former sum of magnitudes (left as
// it is, with the result 0, when the padded copy is longer than the filter takes: 2^31 - 1).
double dfe_ffe2_estimate(double *h, int64_t n, int64_t spb, int apply);

// Sum of the count values, or of their magnitudes with magnitude set; 0 for NULL.
double dfe_abs_sum(const double *values, int64_t count, int magnitude);

// New copy of count values (free with std::free); a negative offset puts that many zeros in
// front, any other offset gives a plain copy. *length_out (optional) gets the copy's length.
// NULL for NULL values, count < 0 or no memory.
double *dfe_pad_copy(int64_t offset, const double *values, int64_t count, int64_t *length_out);
