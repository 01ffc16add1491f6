#include "numerics/filt_fir_iir.h"

int filt_fir_inplace(double *signal, int32_t n, const double *taps, int32_t ntaps, int32_t stride) {
  if (signal == nullptr || taps == nullptr || stride < 1) return 0;
  // Last sample first, so that every output is formed from unfiltered inputs and signal[0], which
  // stands in for every sample before the start, is still the unfiltered first sample.
  for (int64_t k = int64_t{n} - 1; k >= 0; --k) {
    double sum = 0.0;
    for (int32_t i = 0; i < ntaps; ++i) {
      const int64_t p = k - int64_t{i} * stride;
      sum += taps[i] * signal[p >= 0 ? p : 0];
    }
    signal[k] = sum;
  }
  return 1;
}

int filt_iir_inplace(double *signal, int32_t n, const double *taps, int32_t ntaps, int32_t stride) {
  if (signal == nullptr || taps == nullptr || stride < 1) return 0;
  for (int64_t k = 0; k < n; ++k) {
    double y = signal[k];
    for (int32_t j = 0; j < ntaps; ++j) {
      const int64_t p = k - (int64_t{j} + 1) * stride;
      if (p < 0) break;  // lags only grow with j: every later term lies before the start too
      y -= taps[j] * signal[p];
    }
    signal[k] = y;
  }
  return 1;
}

int filt_fir_iir(double *signal, int32_t n, const double *ff, int32_t nff, const double *fb,
                 int32_t nfb, int32_t stride) {
  int result = 0;
  if (ff != nullptr) {
    result = filt_fir_inplace(signal, n, ff, nff, stride);
    if (result == 0) return 0;
  }
  if (fb != nullptr) return filt_iir_inplace(signal, n, fb, nfb, stride);
  return result;
}
