#include "dfemodel/dfe_ffe2.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/sat.h"
#include "numerics/filt_fir_iir.h"

int dfe_auto_ffe2(const dfe_state *dfe, double *impulse, int64_t row_size) {
  if (dfe == nullptr) return 0;
  if (!dfe->auto2tapffe) return 1;
  const int64_t spb = sat_i64(dfe->bit_time / dfe->sample_interval);
  dfe_ffe2_estimate(impulse, row_size, spb, 1);
  return 1;
}

double dfe_ffe2_estimate(double *h, int64_t n, int64_t spb, int apply) {
  if (h == nullptr || n <= 0 || spb <= 0) return 0.0;
  int64_t p = 0;
  for (int64_t k = 1; k < n; ++k)
    if (std::fabs(h[k]) > std::fabs(h[p])) p = k;
  // A peak in the first UI has no main cursor to keep; one in the last UI has no post-cursor
  // (p + spb <= n - 1 without overflow, as p < n).
  if (p < spb || spb >= n - p) return 0.0;
  const double peak = h[p];
  const double c = -h[p + spb] / peak;
  if (!apply) return c;

  // The filter takes 32-bit lengths; spb < n keeps the stride within them too.
  const int64_t pad = spb / 2 - (p - spb);
  if (n + (pad > 0 ? pad : 0) > INT32_MAX) return 0.0;
  int64_t length = 0;
  double *copy = dfe_pad_copy(pad > 0 ? -pad : 0, h, n, &length);
  if (copy == nullptr) return 0.0;
  const double before = dfe_abs_sum(copy, length, 1);
  const double taps[2] = {1.0, c};
  filt_fir_iir(copy, static_cast<int32_t>(length), taps, 2, nullptr, 0, static_cast<int32_t>(spb));
  const double after = dfe_abs_sum(copy, length, 1);
  const double gain = before / after;
  if (!(after > 0) || !std::isfinite(gain)) {  // nothing left to rescale: h stays as it was
    std::free(copy);
    return 0.0;
  }
  for (int64_t k = 0; k < n; ++k) h[k] = copy[length - n + k] * gain;
  std::free(copy);
  return c;
}

double dfe_abs_sum(const double *values, int64_t count, int magnitude) {
  if (values == nullptr) return 0.0;
  double sum = 0.0;
  for (int64_t k = 0; k < count; ++k) sum += magnitude ? std::fabs(values[k]) : values[k];
  return sum;
}

double *dfe_pad_copy(int64_t offset, const double *values, int64_t count, int64_t *length_out) {
  if (values == nullptr || count < 0 || offset == INT64_MIN) return nullptr;
  const int64_t zeros = offset < 0 ? -offset : 0;
  int64_t length = 0;
  if (__builtin_add_overflow(zeros, count, &length) ||
      static_cast<uint64_t>(length) > SIZE_MAX / sizeof(double))
    return nullptr;
  auto *copy = static_cast<double *>(std::calloc(static_cast<size_t>(length > 0 ? length : 1), sizeof(double)));
  if (copy == nullptr) return nullptr;
  if (count > 0) std::memcpy(copy + zeros, values, static_cast<size_t>(count) * sizeof(double));
  if (length_out != nullptr) *length_out = length;
  return copy;
}
