// Named window functions that taper time responses before they go back to the frequency domain.
// A window of N + 1 points is built as a one-column matrix and placed in FFT order: its centre at
// row 0 (time zero), its right half at the positive times and its left half wrapped to the end of
// the column, zeros between.
//
// Names: "bartlett", "hamming" and "hanning", compared without regard to case; any other name, or
// none, selects the rectangular window. Results are new real dense matrices without owner,
// released by the caller with obj_release. Nothing is reported.
#pragma once

#include <cstdint>

#include "numerics/fft_plan.h"
#include "numerics/tlmx.h"

// Windows of N + 1 points w(0) .. w(N) as (N + 1) x 1 matrices, for N = 0 .. kFftPlanMaxLength - 1
// (N = 0 gives the single centre value 1); NULL for other N or when memory runs out.
// Rectangular: 1.
tlmx *win_rect(int32_t n);
// Bartlett (triangular): 2i / N for i <= N / 2 (integer division), 2 - 2i / N above.
tlmx *win_bartlett(int32_t n);
// Hanning: 0.5 - 0.5 cos(2 pi i / N).
tlmx *win_hanning(int32_t n);
// Hamming: 0.54 - 0.46 cos(2 pi i / N).
tlmx *win_hamming(int32_t n);

// New M x 1 matrix holding the named window of N + 1 points in FFT order: with h = N / 2 (integer
// division), rows 0 .. N - h take w(h) .. w(N), the last h rows take w(0) .. w(h - 1), the rows
// between are 0. name may be NULL. NULL when M < N + 1, M > kFftPlanMaxLength, N < 0 or memory runs
// out.
tlmx *win_make(int32_t n, int64_t length, const char *name);
// New dense copy of m (labels and metadata kept) with every column multiplied row by row by the
// named window of N + 1 points placed in rows(m) rows (both parts of a complex element). NULL for a
// NULL m, rows(m) < N + 1, N < 0 or when memory runs out.
tlmx *win_apply(tlmx *m, int32_t n, const char *name);
