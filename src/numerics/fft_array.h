// FFT of plain arrays and of matrix columns (every column one signal, rows its samples): the
// complex transform of an array with an optional one-sided power spectrum, the column transform
// with its direction tag on the result and mirror completion of one-sided spectra, columns cut or
// padded to a length first, and a DFT by matrix product. All transforms run through the FFT plan,
// one plan per call serving every column.
//
// Forward transforms are unscaled, inverse ones are divided by the length (a true inverse).
// Arrays are interleaved (re, im) doubles; matrix results are new dense complex matrices without
// owner, released by the caller with obj_release. Nothing is reported: NULL arguments, lengths
// outside 1 .. kFftPlanMaxLength and allocation failures give NULL.
#pragma once

#include <cstdint>

#include "numerics/fft_plan.h"
#include "numerics/tlmx.h"

// Smallest power of two not below n, at least 2 (n <= 2 gives 2); -1 when n is above 2^62.
int64_t pow2_min2(int64_t n);
// The same power of two for the sizes of tap solves and eyes, 2^62 for larger n.
int64_t pow2_at_least(int64_t n);

// --- arrays ---

// New array of n complex values (interleaved, 2n doubles): the transform of the n values, read
// as complex pairs when complex_input is set and as reals (imaginary parts 0) otherwise; forward
// when forward is non-zero (unscaled), inverse otherwise (divided by n).
// power_out (may be NULL): *power_out is set to NULL first, then to a new array of n / 2 + 1
// doubles: S0 = 2 |R0|^2, Si = |Ri|^2 + |R(n - i)|^2 for i = 1 .. n / 2 (for even n S(n/2) is
// |R(n/2)|^2 alone), divided by their total so that they sum to 1, or with db set 20 log10(Si /
// peak) (peak the largest Si; an all-zero transform gives non-finite values).
// plan (may be NULL): *plan, when set, is used and must be a complex plan of n points (another
// plan gives NULL); when NULL a new plan is made and left in *plan for further calls (the caller
// frees it with fft_plan_free). Without the pointer a plan is made and freed inside.
// The caller frees the arrays with mem_free. NULL when values is NULL, n is outside
// 1 .. kFftPlanMaxLength, the plan does not fit or memory runs out.
double *fft_array(const double *values, int complex_input, int forward, int64_t n,
                  double **power_out, fft_plan **plan, int db);
// `fft_array` without a plan pointer and with the power spectrum normalised to its total.
double *fft_array_once(const double *values, int complex_input, int forward, int64_t n,
                       double **power_out);

// --- matrix columns ---

// Mirror modes of the column transform.
constexpr int kMirrorNever = 0;
constexpr int kMirrorWhenNeeded = 1;
constexpr int kMirrorAlways = 2;

// New complex matrix of m's columns transformed as `fft_array` does. The direction is *direction
// (non-zero forward, 0 inverse) when given; without it, inverse when m is the output of a forward
// transform (its domain tag is set) and forward otherwise. The result's domain tag records the
// direction, and an explicitly requested forward result is marked two-sided (it holds every bin).
// An explicit inverse first mirrors m to a full spectrum (`spec_mirror`, twice the rows) with mode
// kMirrorAlways, or with kMirrorWhenNeeded when `spec_needs_mirror`(m).
// power_out (may be NULL): *power_out is set to NULL first, then to a new real (rows / 2 + 1) x
// cols matrix of the columns' power spectra (see `fft_array`). NULL for a NULL m, rows above
// kFftPlanMaxLength or out of memory.
tlmx *mx_cfft_ex(tlmx *m, tlmx **power_out, int db, const int32_t *direction, int mirror);
// `mx_cfft_ex` with kMirrorWhenNeeded.
tlmx *mx_cfft(tlmx *m, tlmx **power_out, int db, const int32_t *direction);
// `mx_cfft` of m resampled linearly to `pow2_min2`(rows) rows (the resampled matrix carries no
// domain tag); NULL for fewer than 2 rows.
tlmx *mx_cfft_pow2(tlmx *m, tlmx **power_out, int db, const int32_t *direction);
// `mx_cfft` of m cut or padded to n rows (n <= 0: m's rows, m itself is transformed). Padded rows
// are 0, or with fill (may be NULL) a copy of fill's row 0. The cut or padded copy carries no
// domain tag. NULL also for n above kFftPlanMaxLength.
tlmx *mx_cfft_rows(tlmx *m, int64_t n, tlmx *fill, tlmx **power_out, int db,
                   const int32_t *direction);
// `mx_cfft_rows` with the automatic direction.
tlmx *mx_cfft_rows_auto(tlmx *m, int64_t n, tlmx *fill, tlmx **power_out, int db);
// `mx_cfft_rows` with an explicit inverse (a one-sided spectrum is mirrored first).
tlmx *mx_cfft_rows_inv(tlmx *m, int64_t n, tlmx *fill, tlmx **power_out, int db);
// `mx_cfft_rows` without fill or power spectrum, automatic direction.
tlmx *mx_cfft_n(tlmx *m, int64_t n);
// `mx_cfft_rows` without fill or power spectrum, explicit inverse.
tlmx *mx_icfft_n(tlmx *m, int64_t n);

// 1 when m needs mirror completion before an inverse: it is not marked two-sided and its element
// (1, 0) is not exactly the conjugate of element (rows - 1, 0). 0 otherwise and for NULL.
int spec_needs_mirror(tlmx *m);
// New complex matrix of 2 rows(m) rows: m's rows, a zero row n, and row 2n - i the conjugate of
// row i for i = 1 .. n - 1 (a one-sided spectrum of n bins becomes a full one with a zero Nyquist
// bin). NULL for a NULL m or out of memory.
tlmx *spec_mirror(tlmx *m);

// --- DFT by matrix product ---

// New matrix Q X with Q the complex N x N matrix Q(r, c) = cos t + i sin t, t = sign 2 pi r c / N,
// N = rows(X): sign -1 the forward transform, +1 the unscaled inverse. cache (may be NULL): a
// complex N x N dense matrix in *cache is refilled and used; anything else there is released and
// replaced by a new matrix, which stays in *cache for the caller to release. NULL for a NULL X,
// N x N above kTlmxGridMaxElems (N above 8192; checked before anything is allocated) or out of
// memory.
tlmx *dft_matrix_apply(tlmx *x, int32_t sign, tlmx **cache);
