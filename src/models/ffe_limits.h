// Per-tap hardware limits of the transmitter FFE and its code grids: the "lffe" description turned
// into limit and bit-width vectors, clipping of the taps to their limits relative to the main tap,
// scaling of their sum of magnitudes ("csum"), quantisation to each tap's code grid and the
// conversions between tap values and integer codes.
//
// Limit vector L: the largest magnitude each tap may take; a negative limit also forbids positive
// values. The main tap is the one whose limit has the largest magnitude (the positive one on a
// tie of magnitudes, the first of equal values). Bit-width vector B: the code range of a tap is
// M = trunc(B) with "qffe_dec", else 2^trunc(B) - 1 (B = 6 gives 63), at most 2^31 - 1; codes run
// from -M to M. A tap whose limit is 0 is 0 and has code 0, as is a tap whose code range is 0.
// All vectors are real one-column matrices; in-place operations do nothing for NULL inputs.
#pragma once

#include <cstdint>

struct tlmx;
struct tnode;

// Bit width given to taps that the description leaves without one.
constexpr double kFfeDefaultWidth = 6;
// Largest code magnitude: the code ranges stop here.
constexpr int64_t kFfeMaxCode = 2147483647;

// --- the "lffe" description ---

// The values of an "lffe" list (its string values read with engineering suffixes; one that is
// not finite counts as 0) as a column; NULL when it has none.
tlmx *ffe_limit_values(tnode *lffe);
// Splits a column of "lffe" values: the values before the first separator (a value of magnitude
// exactly 100) are the limits, the values after it the bit widths (later separators skipped),
// completed with default_width up to the limit count. The first limit <= -1 marks the main tap,
// whose limit becomes 1 - (sum of the magnitudes of the other limits). *widths receives the
// widths, or NULL when there is no separator. NULL (and *widths NULL) when there is no limit.
tlmx *ffe_split_limits(tlmx *values, tlmx **widths, double default_width);
// Limits of the "lffe" list with their widths: those after its separator, else the integer parts
// of the "qffe" list's values (0 for one that is not finite), the taps beyond it (or all without
// it) default_width. With normalise set the values are first divided by their signed value of
// largest magnitude ("lffe_abs", separators included, which then no longer separate). NULL when
// the list or the widths pointer is NULL or the list holds no limit.
tlmx *ffe_parse_limits_ex(tnode *lffe, tnode *qffe, tlmx **widths, double default_width,
                          int normalise);
// `ffe_parse_limits_ex` without normalising.
tlmx *ffe_parse_limits(tnode *lffe, tnode *qffe, tlmx **widths, double default_width);
// Divides every element by the signed element of largest magnitude, in place; nothing when that is
// 0.
void ffe_normalise_limits(tlmx *values);

// --- limits, sum and quantisation ---

// Index of the element of largest magnitude (the positive one on a tie of magnitudes, the first of
// equal values); -1 for NULL.
int64_t ffe_main_index(tlmx *limits);
// Copy of the taps times x = L[main] / T[main] (*x receives it); NULL when T[main] is 0 or
// either is NULL.
tlmx *ffe_scale_to_main(tlmx *limits, tlmx *taps, double *x);
// Clips the taps to the limits relative to the main tap, in place: with Q = T x (x as in
// `ffe_scale_to_main`, the main tap then at its limit), a tap whose limit is negative and whose Q
// is >= 0 becomes 0, any other Q beyond its limit's magnitude is cut to it; then T = Q / x. The
// taps keep their overall scale. Nothing when the main tap or its limit is 0.
void ffe_limit_taps(tlmx *limits, tlmx *taps);
// Multiplies every tap by "csum" / (sum of the tap magnitudes) when the root's "csum" is > 0, in
// place; nothing when every tap is 0.
void ffe_apply_csum(tlmx *taps, tnode *root);
// The rounding of the code conversions: trunc(d), plus 1 when d - trunc(d) > 0.5 (so 2.5 gives 2,
// 2.6 gives 3 and a negative d is truncated toward zero); saturates at the 64-bit range, 0 for
// NaN.
int64_t ffe_round(double d);
// Code range of one bit width (see above).
int64_t ffe_code_max(double width, int dec);
// *min = 0 and *max = the code range of width. 1; 0 for NULL outputs.
int ffe_code_range(double width, int dec, int64_t *min, int64_t *max);
// Every tap with B > 0 moved to its code grid: T = r(M T / L) L / M, in place.
void ffe_quantise_taps(tlmx *widths, tlmx *limits, tlmx *taps, int dec);
// New column of the codes r(T M / L) (every tap, whatever its width); NULL for NULL inputs.
tlmx *ffe_taps_to_codes(tlmx *taps, tlmx *widths, tlmx *limits, int dec);
// Codes to tap values in place (C becomes T = C / M L) for every tap with B > 0.
void ffe_codes_to_taps(tlmx *widths, tlmx *limits, tlmx *codes, int dec);
// Multiplies the DFE taps by the magnitude of the largest-magnitude FFE tap, in place.
void ffe_scale_dfe(tlmx *dfe, tlmx *taps);
