// Discrete wavelet transform of arrays whose length is a power of two (at least 4), in place, by
// the pyramid algorithm over Daubechies' orthonormal filters of 4, 12 and 20 coefficients; its
// form over the dimensions of a multi-dimensional array; and denoising, which zeroes the wavelet
// coefficients that are small against their range. The engine smooths deconvolved responses
// with `wavelet_denoise_daub4`.
//
// After a forward transform an array of n values holds, from the front, the 2 smooth coefficients
// of the coarsest level, then the detail coefficients of each level from the coarsest to the
// finest (2, 4, ..., n / 2 values). Nothing is reported; a refused call leaves the array as it
// was.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// One filter step over the first m values of an array, or a whole one-dimensional transform of
// them: forward when direction >= 0, inverse otherwise. 1, or 0 when it refuses the array.
using wavelet_fn = int (*)(double *values, uint32_t m, int32_t direction);

// A filter set of the general step.
struct pwt_filter {
  int32_t count;        // K: 4, 12 or 20 coefficients
  const double *low;    // c(0 .. K - 1), summing to sqrt 2; process-wide table, not owned; NULL
                        // when the set could not be computed
  const double *high;   // d(0 .. K - 1), d(K - 1 - k) = (-1)^(k + 1) c(k); process-wide table
  int32_t low_offset;   // -(K / 2)
  int32_t high_offset;  // -(K / 2)
};

// Selects the set of *count coefficients into *set; any count other than 4, 12 or 20 selects 4
// and is written back. The 12- and 20-coefficient sets are Daubechies' minimum-phase filters with
// 6 and 10 vanishing moments, computed once by spectral factorisation and rounded to 12 decimal
// places. Nothing for NULL arguments.
void pwt_set(pwt_filter *set, int32_t *count);

// --- filter steps ---
// m must be a power of two, at least 4 and at most kTlmxMaxElements (the work array is a matrix
// of m rows). 0 for a NULL array, a shorter m or a work array that cannot be had.

// One level of the 4-coefficient filter: forward, the m / 2 smooth values go to the front and the
// m / 2 detail values behind them, wrapping around at the end; inverse, the reverse.
int daub4_step(double *values, uint32_t m, int32_t direction);
// One level of the K-coefficient filter set (`pwt_set`), indices wrapping around modulo m; with
// K = 4 the same as `daub4_step`.
int pwt_step(double *values, uint32_t m, int32_t count, int32_t direction);
int daub12_step(double *values, uint32_t m, int32_t direction);
int daub20_step(double *values, uint32_t m, int32_t direction);

// --- transforms ---

// The pyramid: forward, step(values, m) for m = n, n / 2, ..., 4; inverse, for m = 4, 8, ..., n.
// 1; 0 for a NULL array or step, n below 4, not a power of two or above kTlmxMaxElements (then
// nothing is changed), and when a step fails (the array then holds the levels done so far).
int dwt(double *values, uint32_t n, int32_t direction, wavelet_fn step);
int dwt_daub4(double *values, uint32_t n, int32_t direction);
int dwt_daub12(double *values, uint32_t n, int32_t direction);
int dwt_daub20(double *values, uint32_t n, int32_t direction);
// The same over column 0 of a real dense matrix, n = its row count; 0 for a complex matrix or one
// without dense data.
int mx_dwt_daub4(tlmx *m, int32_t direction);
int mx_dwt_daub12(tlmx *m, int32_t direction);
int mx_dwt_daub20(tlmx *m, int32_t direction);
// A one-dimensional transform (such as `dwt_daub4`) along every dimension of an array of
// sizes[0] x ... x sizes[count - 1] values in turn, dimension 0 varying fastest: every run of
// sizes[j] values spaced sizes[0] x ... x sizes[j - 1] apart is gathered, transformed and put
// back. 1; 0 for NULL arguments, no dimensions, a size below 4, a total above kTlmxMaxElements,
// or when the transform refuses a run (the array then holds the runs done so far).
int dwt_nd(double *values, const uint32_t *sizes, uint32_t count, int32_t direction,
           wavelet_fn transform);

// --- denoising ---

// Forward transform, `wavelet_denoise_rel`, inverse transform: the result of the inverse. 0 for a
// NULL array, n = 0, a NULL step or a refused forward transform.
int wavelet_denoise(double *values, uint32_t n, double threshold, wavelet_fn step);
// Zeroes every one of the n values whose magnitude is below threshold x |max - min| (strictly),
// max and min the largest and the smallest value. 1; 0 (nothing changed) for a NULL array, n = 0
// or a threshold that is not above 0.
int wavelet_denoise_rel(double *values, uint32_t n, double threshold);
int wavelet_denoise_daub4(double *values, uint32_t n, double threshold);
int wavelet_denoise_daub12(double *values, uint32_t n, double threshold);
int wavelet_denoise_daub20(double *values, uint32_t n, double threshold);
