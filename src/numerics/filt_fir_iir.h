// In-place FIR and IIR filters with a tap stride: the signal array is overwritten with the filter
// output. Taps sit a whole number of samples apart (one UI for the FFE, or 1). No allocation, no
// reporting, nothing but the C++ runtime: this object is linked into both model libraries.
#pragma once

#include <cstdint>

// Feed-forward part, then the feedback part on its output:
//   y[k] = sum_i ff[i] * u[k - i*stride] - sum_j fb[j] * y[k - (j+1)*stride],
// with the input held at its first sample before the start and the output zero before the start.
// signal: n samples (n <= 0 leaves it untouched); ff / fb may be NULL (that part is skipped);
// stride >= 1. Returns 0 when neither tap array is given, when the signal is NULL, when the
// stride is below 1, or when the feed-forward part fails (the feedback part then does not run).
int filt_fir_iir(double *signal, int32_t n, const double *ff, int32_t nff, const double *fb,
                 int32_t nfb, int32_t stride);

// Feed-forward taps only: tap i acts at a lag of i*stride samples, samples before the start are
// taken equal to signal[0]. A tap count of 0 or less zeroes every sample. Returns 0 (signal
// untouched) when signal or taps is NULL or stride < 1, else 1.
int filt_fir_inplace(double *signal, int32_t n, const double *taps, int32_t ntaps, int32_t stride);

// Feedback taps only: tap j acts at a lag of (j+1)*stride samples on the output, zero before the
// start. Returns 0 (signal untouched) when signal or taps is NULL or stride < 1, else 1.
int filt_iir_inplace(double *signal, int32_t n, const double *taps, int32_t ntaps, int32_t stride);
