// Convolution and deconvolution of matrix columns (every column one signal, rows its samples):
// products and quotients of packed real spectra, FFT convolution of matching columns, `conv` with
// power-of-two padding and three trimmings (the workhorse of pulse responses, channel cascades and
// probability densities), the linear convolution, and convolution by a lower-triangular Toeplitz
// product with deconvolution by solving it.
//
// Columns are convolved pairwise: column j of X with column j of Y, so X and Y need equal column
// counts, and the FFT forms equal kinds (both real or both complex). Every FFT form makes one plan
// for all the columns of a call and transforms each column pair twice forward and once back.
// Results are new dense matrices without owner (real for real operands), released by the caller
// with obj_release. Nothing is reported: NULL operands, mismatched shapes or kinds, FFT lengths
// above kFftPlanMaxLength (checked before anything is allocated) and allocation failures give NULL.
#pragma once

#include <cstdint>

#include "numerics/fft_array.h"
#include "numerics/tlmx.h"

// Trimming modes of `conv`.
constexpr int32_t kConvFull = 0;    // all n + m - 1 rows
constexpr int32_t kConvFirst = 1;   // the first n rows
constexpr int32_t kConvCentre = 2;  // n rows centred on the full result (any mode other than 0, 1)

// --- spectra ---

// out = a x b (divide 0) or a / b (divide set), bin by bin, for packed real spectra of n points
// (the layout of the FFT plan: the zero-frequency value, (re, im) pairs, for even n the real
// Nyquist value last). A quotient whose divisor has magnitude 0 is 0. out may be a or b. Nothing
// for NULL arrays or n < 1.
void spec_mul_div(const double *a, const double *b, double *out, int64_t n, int divide);
// New complex matrix of the element-wise products X x Y, or with divide the quotients Y / X (the
// second over the first; a zero divisor gives non-finite values). NULL unless X and Y have equal
// rows and columns.
tlmx *spec_mul_div_cols(tlmx *x, tlmx *y, int divide);

// --- FFT convolution of columns ---

// Circular convolution of matching columns over L = n + m points (n, m the row counts) when full
// is set or n != m, over L = n points otherwise (equal lengths wrap around); with divide the
// deconvolution X / Y (bins whose divisor is 0 give 0). The result has L rows, real when both are
// real, complex when both are complex. NULL for mixed kinds or unequal column counts.
tlmx *fft_conv_cols(tlmx *x, tlmx *y, int full, int divide);
// `fft_conv_cols` for two real operands (real transforms, packed products); NULL otherwise.
tlmx *fft_conv_real(tlmx *x, tlmx *y, int full, int divide);
// `fft_conv_cols` for two complex operands; NULL otherwise.
tlmx *fft_conv_complex(tlmx *x, tlmx *y, int full, int divide);
// Both operands zero-padded to d = `pow2_min2`(n + m) rows, then `fft_conv_cols`: the linear
// convolution (or deconvolution) in d rows.
tlmx *fft_conv_pow2(tlmx *x, tlmx *y, int divide);
// With pad, both operands zero-padded to d = `pow2_min2`(n + m) rows first. Then with spectra
// `spec_mul_div_cols`(X, Y, divide) (needing equal rows when not padded), otherwise
// `fft_conv_cols`(X, Y, not full, divide). NULL for unequal column counts.
tlmx *conv_fft_pad(tlmx *x, tlmx *y, int divide, int spectra, int pad);
// `conv_fft_pad` with padding.
tlmx *conv_fft_pow2(tlmx *x, tlmx *y, int divide, int spectra);

// --- trimmed and linear convolution ---

// The linear convolution (or with divide the deconvolution X / Y) of matching columns through a
// power-of-two FFT of `pow2_min2`(n + m) points, trimmed by mode: kConvFull rows 0 .. n + m - 2,
// kConvFirst rows 0 .. n - 1, any other mode (kConvCentre) the n rows from
// s = (n + m - 1) / 2 - n / 2 (integer division).
tlmx *conv_ex(tlmx *x, tlmx *y, int32_t mode, int divide);
// `conv_ex` without division.
tlmx *conv(tlmx *x, tlmx *y, int32_t mode);
// `conv`, except that kConvCentre keeps the n rows from s = (n + m - 1) / 2 - n / 2, one row
// later for even n; rows that run past the full convolution are 0.
tlmx *conv_alt(tlmx *x, tlmx *y, int32_t mode);
// The linear convolution of matching columns in n + m rows (the last one 0, up to rounding in the
// FFT form): by FFT of n + m points, or with toeplitz set by `conv_toeplitz_cols` of the operands
// zero-padded to n + m rows (real parts only).
tlmx *conv_lin(tlmx *x, tlmx *y, int toeplitz);

// --- Toeplitz convolution and solution ---

// With T the lower-triangular Toeplitz matrix of column 0 of x (T(i, k) = x(i - k) for k <= i, 0
// above the diagonal; n = rows(x)): new real n x 1 matrix T y, the first n samples of the causal
// convolution of x and column 0 of y, or with solve the solution r of T r = y, the deconvolution of
// y by x. Complex columns are read by their real parts. Costs n^2 / 2 products. NULL when y has
// other than n rows, or for the solve when x(0) is 0 (T is then singular).
tlmx *conv_toeplitz(tlmx *x, tlmx *y, int solve);
// New real matrix of X's shape whose column j is `conv_toeplitz` of column j of X and of Y; a
// column whose solve fails stays 0. NULL unless X and Y have equal rows and columns.
tlmx *conv_toeplitz_cols(tlmx *x, tlmx *y, int solve);
