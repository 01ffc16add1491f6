#include "numerics/wavelet.h"

#include <cmath>
#include <complex>
#include <memory>

#include "foundation/owned.h"
#include "numerics/poly.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_build_impl.h"

namespace {

using tlmx_build::new_dense;

// The 4-coefficient filter: (1 + sqrt 3) / (4 sqrt 2), (3 + sqrt 3) / (4 sqrt 2), ...
constexpr double kDaub4[4] = {0.4829629131445341, 0.8365163037378079, 0.2241438680420134,
                              -0.1294095225512604};

// Decimal places to which the computed filters are kept.
constexpr double kFilterScale = 1e12;

struct FilterTable {
  double low[20];
  double high[20];
  bool ready;  // false when the coefficients could not be computed
};

void set_high_pass(FilterTable &table, int32_t count) {
  for (int32_t k = 0; k < count; ++k)
    table.high[count - 1 - k] = (k % 2 == 0 ? -1.0 : 1.0) * table.low[k];
}

// Daubechies' orthonormal low-pass filter with p vanishing moments (2p coefficients), by
// spectral factorisation. |H|^2 = 2 cos^(2p)(w / 2) P(sin^2(w / 2)) with
// P(y) = sum over k < p of C(p - 1 + k, k) y^k; every root y_k of P gives the pair of zeros z,
// 1 / z of z + 1 / z = 2 - 4 y_k, and the minimum-phase filter keeps the zero inside the unit
// circle. As a polynomial in z^-1, H has p zeros at -1 and the reciprocals of the kept zeros;
// its coefficients are scaled to sum to sqrt 2 and rounded to 12 decimal places.
FilterTable daubechies(int32_t p) {
  FilterTable table{};
  obj_owned<tlmx> poly(new_dense(p, 1, 0, nullptr));
  double binomial = 1.0;
  for (int32_t k = 0; poly && k < p; ++k) {
    tlmx_set(poly.get(), k, 0, binomial);
    binomial = binomial * (p + k) / (k + 1);
  }
  obj_owned<tlmx> y_roots(poly ? poly_roots(poly.get()) : nullptr);
  obj_owned<tlmx> zeros(new_dense(2 * p - 1, 1, 1, nullptr));
  if (!y_roots || !zeros || y_roots->rows != p - 1) return table;
  for (int32_t k = 0; k < p; ++k) {
    cplx minus_one{-1.0, 0.0};
    tlmx_set_c(zeros.get(), k, 0, &minus_one);
  }
  for (int32_t k = 0; k < p - 1; ++k) {
    cplx y;
    tlmx_get_c(&y, y_roots.get(), k, 0);
    const std::complex<double> b = 2.0 - 4.0 * std::complex<double>(y.re, y.im);
    const std::complex<double> root = std::sqrt(b * b - 4.0);
    std::complex<double> z = (b + root) / 2.0;
    if (std::abs(z) < 1.0) z = (b - root) / 2.0;  // the reciprocal of the zero inside
    cplx outside{z.real(), z.imag()};
    tlmx_set_c(zeros.get(), p + k, 0, &outside);
  }
  obj_owned<tlmx> h(poly_from_roots(zeros.get()));
  if (!h || h->rows != 2 * p) return table;
  double sum = 0.0;
  for (int32_t k = 0; k < 2 * p; ++k) sum += tlmx_get(h.get(), k, 0);
  for (int32_t k = 0; k < 2 * p; ++k)
    table.low[k] =
        std::round(tlmx_get(h.get(), k, 0) * std::sqrt(2.0) / sum * kFilterScale) / kFilterScale;
  set_high_pass(table, 2 * p);
  table.ready = std::isfinite(sum) && sum != 0.0;
  return table;
}

FilterTable daubechies4() {
  FilterTable table{};
  for (int32_t k = 0; k < 4; ++k) table.low[k] = kDaub4[k];
  set_high_pass(table, 4);
  table.ready = true;
  return table;
}

// The table of count coefficients, computed on first use; static initialisation is thread-safe
// and the tables never change afterwards.
const FilterTable &filter_table(int32_t count) {
  static const FilterTable daub4 = daubechies4();
  if (count == 12) {
    static const FilterTable daub12 = daubechies(6);
    return daub12;
  }
  if (count == 20) {
    static const FilterTable daub20 = daubechies(10);
    return daub20;
  }
  return daub4;
}

// A zeroed work array of m values that lives as long as the returned matrix, or NULL.
double *work_array(obj_owned<tlmx> &holder, uint32_t m) {
  holder.reset(new_dense(m, 1, 0, nullptr));
  return holder ? mx_data(holder.get()) : nullptr;
}

// A length the steps and the pyramid take: a power of two from 4 up to the matrix bound.
bool length_fits(uint32_t n) {
  return n >= 4 && n <= uint64_t(kTlmxMaxElements) && (n & (n - 1)) == 0;
}

int mx_dwt(tlmx *m, int32_t direction, wavelet_fn step) {
  double *data = m && !m->is_complex ? mx_data(m) : nullptr;
  return data ? dwt(data, uint32_t(m->rows), direction, step) : 0;
}

}  // namespace

void pwt_set(pwt_filter *set, int32_t *count) {
  if (!set || !count) return;
  if (*count != 12 && *count != 20) *count = 4;
  const FilterTable &table = filter_table(*count);
  set->count = *count;
  set->low = table.ready ? table.low : nullptr;
  set->high = table.ready ? table.high : nullptr;
  set->low_offset = -(*count / 2);
  set->high_offset = -(*count / 2);
}

// --- filter steps ---

int daub4_step(double *a, uint32_t m, int32_t direction) {
  obj_owned<tlmx> holder;
  double *w = a && length_fits(m) ? work_array(holder, m) : nullptr;
  if (!w) return 0;
  const double c0 = kDaub4[0], c1 = kDaub4[1], c2 = kDaub4[2], c3 = kDaub4[3];
  const uint32_t h = m / 2;
  if (direction >= 0) {
    for (uint32_t i = 0; i + 1 < h; ++i) {
      const uint32_t j = 2 * i;
      w[i] = c0 * a[j] + c1 * a[j + 1] + c2 * a[j + 2] + c3 * a[j + 3];
      w[i + h] = c3 * a[j] - c2 * a[j + 1] + c1 * a[j + 2] - c0 * a[j + 3];
    }
    w[h - 1] = c0 * a[m - 2] + c1 * a[m - 1] + c2 * a[0] + c3 * a[1];
    w[m - 1] = c3 * a[m - 2] - c2 * a[m - 1] + c1 * a[0] - c0 * a[1];
  } else {
    w[0] = c2 * a[h - 1] + c1 * a[m - 1] + c0 * a[0] + c3 * a[h];
    w[1] = c3 * a[h - 1] - c0 * a[m - 1] + c1 * a[0] - c2 * a[h];
    for (uint32_t i = 0; i + 1 < h; ++i) {
      w[2 * i + 2] = c2 * a[i] + c1 * a[i + h] + c0 * a[i + 1] + c3 * a[i + h + 1];
      w[2 * i + 3] = c3 * a[i] - c0 * a[i + h] + c1 * a[i + 1] - c2 * a[i + h + 1];
    }
  }
  for (uint32_t i = 0; i < m; ++i) a[i] = w[i];
  return 1;
}

int pwt_step(double *a, uint32_t m, int32_t count, int32_t direction) {
  pwt_filter set;
  pwt_set(&set, &count);
  obj_owned<tlmx> holder;
  double *w = a && m > 3 && set.low && length_fits(m) ? work_array(holder, m) : nullptr;
  if (!w) return 0;
  // Indices run modulo m, a power of two, by masking; K m is added first to keep them positive.
  const int64_t mask = int64_t{m} - 1, base = int64_t{set.count} * m + set.low_offset + 2;
  const uint32_t h = m / 2;
  for (uint32_t i = 0; i < m; i += 2) {
    const double p = a[i / 2], q = a[i / 2 + h];
    for (int32_t k = 0; k < set.count; ++k) {
      const int64_t at = (base + i + k) & mask;
      if (direction >= 0) {
        w[i / 2] += set.low[k] * a[at];
        w[i / 2 + h] += set.high[k] * a[at];
      } else {
        w[at] += set.low[k] * p + set.high[k] * q;
      }
    }
  }
  for (uint32_t i = 0; i < m; ++i) a[i] = w[i];
  return 1;
}

int daub12_step(double *a, uint32_t m, int32_t direction) { return pwt_step(a, m, 12, direction); }

int daub20_step(double *a, uint32_t m, int32_t direction) { return pwt_step(a, m, 20, direction); }

// --- transforms ---

int dwt(double *a, uint32_t n, int32_t direction, wavelet_fn step) {
  if (!a || !step || !length_fits(n)) return 0;
  if (direction >= 0) {
    for (uint32_t m = n; m >= 4; m /= 2)
      if (!step(a, m, direction)) return 0;
  } else {
    for (uint32_t m = 4; m <= n; m *= 2)
      if (!step(a, m, direction)) return 0;
  }
  return 1;
}

int dwt_daub4(double *a, uint32_t n, int32_t direction) { return dwt(a, n, direction, daub4_step); }

int dwt_daub12(double *a, uint32_t n, int32_t direction) {
  return dwt(a, n, direction, daub12_step);
}

int dwt_daub20(double *a, uint32_t n, int32_t direction) {
  return dwt(a, n, direction, daub20_step);
}

int mx_dwt_daub4(tlmx *m, int32_t direction) { return mx_dwt(m, direction, daub4_step); }

int mx_dwt_daub12(tlmx *m, int32_t direction) { return mx_dwt(m, direction, daub12_step); }

int mx_dwt_daub20(tlmx *m, int32_t direction) { return mx_dwt(m, direction, daub20_step); }

int dwt_nd(double *a, const uint32_t *sizes, uint32_t count, int32_t direction,
           wavelet_fn transform) {
  if (!a || !sizes || count == 0 || !transform) return 0;
  uint64_t total = 1;
  for (uint32_t d = 0; d < count; ++d) {
    if (sizes[d] < 4) return 0;
    total *= sizes[d];
    if (total > uint64_t(kTlmxMaxElements)) return 0;
  }
  uint64_t stride = 1;
  for (uint32_t d = 0; d < count; ++d) {
    const uint32_t length = sizes[d];
    obj_owned<tlmx> holder;
    double *work = work_array(holder, length);
    if (!work) return 0;
    const uint64_t block = stride * length;
    for (uint64_t start = 0; start < total; start += block) {
      for (uint64_t offset = 0; offset < stride; ++offset) {
        double *run = a + start + offset;
        for (uint32_t k = 0; k < length; ++k) work[k] = run[k * stride];
        if (!transform(work, length, direction)) return 0;
        for (uint32_t k = 0; k < length; ++k) run[k * stride] = work[k];
      }
    }
    stride = block;
  }
  return 1;
}

// --- denoising ---

int wavelet_denoise(double *a, uint32_t n, double threshold, wavelet_fn step) {
  if (!a || n == 0 || !step || !dwt(a, n, 1, step)) return 0;
  wavelet_denoise_rel(a, n, threshold);
  return dwt(a, n, -1, step);
}

int wavelet_denoise_rel(double *a, uint32_t n, double threshold) {
  if (!a || n == 0 || !(threshold > 0.0)) return 0;
  double lo = a[0], hi = a[0];
  for (uint32_t i = 1; i < n; ++i) {
    lo = std::fmin(lo, a[i]);
    hi = std::fmax(hi, a[i]);
  }
  const double limit = threshold * std::fabs(hi - lo);
  for (uint32_t i = 0; i < n; ++i)
    if (std::fabs(a[i]) < limit) a[i] = 0.0;
  return 1;
}

int wavelet_denoise_daub4(double *a, uint32_t n, double threshold) {
  return wavelet_denoise(a, n, threshold, daub4_step);
}

int wavelet_denoise_daub12(double *a, uint32_t n, double threshold) {
  return wavelet_denoise(a, n, threshold, daub12_step);
}

int wavelet_denoise_daub20(double *a, uint32_t n, double threshold) {
  return wavelet_denoise(a, n, threshold, daub20_step);
}
