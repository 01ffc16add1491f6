/*
 * Transforms arrays and matrix columns, with optional one-sided power spectra. The matrix entry
 * points that cut, pad or resample prepare a copy and pass it down to mx_cfft_ex, which picks the
 * direction, completes one-sided spectra and runs one plan over every column. It shares the
 * scaling and power helpers with fft_array, so both give the same normalisation. The domain and
 * two_sided tags on a matrix carry state between calls: they steer the automatic direction and the
 * mirroring. dft_matrix_apply stands apart and multiplies by an explicit DFT matrix instead of
 * using a plan.
 */
#include "numerics/fft_array.h"

#include <cmath>

#include "foundation/obj.h"
#include "numerics/fft_column_impl.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_interp.h"

namespace {

using fft_column::own_column;
using fft_column::Plan;
using fft_column::read_complex;
using tlmx_build::element;
using tlmx_build::new_dense;

double squared(const double *value) { return value[0] * value[0] + value[1] * value[1]; }

bool length_fits(int64_t n) { return n >= 1 && n <= kFftPlanMaxLength; }

// The n complex values transformed in place; an inverse is divided by n.
void transform(fft_plan *plan, double *values, int64_t n, bool forward) {
  fft_plan_run(plan, values, forward ? 1 : -1);
  if (forward) return;
  const double count = static_cast<double>(n);
  for (int64_t i = 0; i < 2 * n; ++i) values[i] /= count;
}

// The n / 2 + 1 one-sided power values of the n transformed values: every bin folded onto its
// frequency, normalised to their total or, in dB, to their peak.
void power_spectrum(const double *values, int64_t n, bool db, double *power) {
  const int64_t half = n / 2;
  // Bin 0 counts twice here as it does in power[0], so total equals the sum of the folded bins.
  // For n = 4 both are 2|R0|^2 + |R1|^2 + |R2|^2 + |R3|^2.
  double total = 2.0 * squared(values);
  for (int64_t i = 1; i < n; ++i) total += squared(values + 2 * i);
  power[0] = 2.0 * squared(values);
  for (int64_t i = 1; i <= half; ++i) {
    power[i] = squared(values + 2 * i);
    // For even n the bin n / 2 is its own partner and must not be added twice: with n = 4, bin 2
    // stands alone, while with n = 5, bin 2 folds with bin 3.
    if (n % 2 != 0 || i != half) power[i] += squared(values + 2 * (n - i));
  }
  double peak = 0.0;
  for (int64_t i = 0; i <= half; ++i)
    if (power[i] > peak) peak = power[i];
  for (int64_t i = 0; i <= half; ++i)
    power[i] = db ? 20.0 * std::log10(power[i] / peak) : power[i] / total;
}

}  // namespace

int64_t pow2_min2(int64_t n) {
  // 2^62 is the largest power of two a signed 64-bit value holds, so this bound keeps the shift
  // below from overflowing. An n of 100 gives 128.
  if (n > (int64_t{1} << 62)) return -1;
  int64_t power = 2;
  while (power < n) power <<= 1;
  return power;
}

int64_t pow2_at_least(int64_t n) {
  const int64_t power = pow2_min2(n);
  return power < 0 ? int64_t{1} << 62 : power;
}

// --- arrays ---

double *fft_array(const double *values, int complex_input, int forward, int64_t n,
                  double **power_out, fft_plan **plan, int db) {
  if (power_out) *power_out = nullptr;
  if (!values || !length_fits(n)) return nullptr;
  fft_plan *given = plan ? *plan : nullptr;
  // A plan of another length or kind would run past the end of the values.
  if (given && (!given->complex_flag || given->length != n)) return nullptr;
  auto *result = static_cast<double *>(mem_calloc(static_cast<int32_t>(n), 2 * sizeof(double)));
  auto *power =
      power_out ? static_cast<double *>(mem_calloc(static_cast<int32_t>(n / 2 + 1), sizeof(double)))
                : nullptr;
  Plan made(given || !result ? nullptr : fft_plan_new_complex(n));
  // One test covers all three allocations. A plan passed in by the caller is not freed here, and
  // *plan stays as it was.
  if (!result || (power_out && !power) || (!given && !made)) {
    mem_free(result);
    mem_free(power);
    return nullptr;
  }
  for (int64_t i = 0; i < n; ++i) {
    result[2 * i] = complex_input ? values[2 * i] : values[i];
    result[2 * i + 1] = complex_input ? values[2 * i + 1] : 0.0;
  }
  transform(given ? given : made.get(), result, n, forward != 0);
  // Ownership moves to the caller only on success; without release() the plan would be freed at
  // return and *plan would dangle.
  if (plan && !given) *plan = made.release();
  if (power) {
    power_spectrum(result, n, db != 0, power);
    *power_out = power;
  }
  return result;
}

double *fft_array_once(const double *values, int complex_input, int forward, int64_t n,
                       double **power_out) {
  return fft_array(values, complex_input, forward, n, power_out, nullptr, 0);
}

// --- matrix columns ---

tlmx *mx_cfft_ex(tlmx *m, tlmx **power_out, int db, const int32_t *direction, int mirror) {
  if (power_out) *power_out = nullptr;
  if (!m) return nullptr;
  obj_owned<tlmx> mirrored;
  // Only an explicit inverse is mirrored. An automatic inverse takes m as it stands, because a
  // tagged forward result already holds every bin.
  if (direction && *direction == 0 &&
      (mirror == kMirrorAlways || (mirror != kMirrorNever && spec_needs_mirror(m)))) {
    mirrored.reset(spec_mirror(m));
    if (!mirrored) return nullptr;
  }
  tlmx *source = mirrored ? mirrored.get() : m;
  // Read after mirroring, so the length limit applies to the doubled row count.
  const int64_t n = source->rows;
  if (!length_fits(n)) return nullptr;
  // A forward result is tagged 1 and an inverse one 0, so two calls without a direction go to the
  // spectrum and back.
  const int32_t d = direction ? *direction : (m->domain ? 0 : 1);
  obj_owned<tlmx> result(new_dense(n, source->cols, 1, nullptr));
  obj_owned<tlmx> power(result && power_out ? new_dense(n / 2 + 1, source->cols, 0, nullptr)
                                            : nullptr);
  Plan plan(result ? fft_plan_new_complex(n) : nullptr);
  // The plan is also empty when the result matrix could not be made, so this test covers both.
  if (!plan || (power_out && !power)) return nullptr;
  result->domain = static_cast<int8_t>(d);
  for (int32_t col = 0; col < source->cols; ++col) {
    double *column = own_column(result.get(), col);
    read_complex(source, col, n, column);
    transform(plan.get(), column, n, d != 0);
    if (power) power_spectrum(column, n, db != 0, own_column(power.get(), col));
  }
  if (direction && *direction > 0) result->two_sided = 1;
  if (power_out) *power_out = power.release();
  return result.release();
}

tlmx *mx_cfft(tlmx *m, tlmx **power_out, int db, const int32_t *direction) {
  return mx_cfft_ex(m, power_out, db, direction, kMirrorWhenNeeded);
}

tlmx *mx_cfft_pow2(tlmx *m, tlmx **power_out, int db, const int32_t *direction) {
  if (power_out) *power_out = nullptr;
  if (!m) return nullptr;
  obj_owned<tlmx> resampled(tlmx_resample_rows(m, pow2_min2(m->rows), 0));
  if (!resampled) return nullptr;
  return mx_cfft(resampled.get(), power_out, db, direction);
}

tlmx *mx_cfft_rows(tlmx *m, int64_t n, tlmx *fill, tlmx **power_out, int db,
                   const int32_t *direction) {
  if (power_out) *power_out = nullptr;
  if (!m) return nullptr;
  // Passing m itself keeps its domain and two_sided tags in effect, which an element-by-element
  // copy would lose.
  if (n <= 0 || n == m->rows) return mx_cfft(m, power_out, db, direction);
  if (n > kFftPlanMaxLength) return nullptr;
  obj_owned<tlmx> sized(new_dense(n, m->cols, m->is_complex, nullptr));
  if (!sized) return nullptr;
  const int32_t kept = n < m->rows ? static_cast<int32_t>(n) : m->rows;
  for (int32_t col = 0; col < m->cols; ++col) {
    for (int32_t row = 0; row < kept; ++row) {
      cplx value = element(m, row, col);
      tlmx_set_c(sized.get(), row, col, &value);
    }
    if (!fill) continue;
    cplx value = element(fill, 0, col);
    // When n cuts rows, kept equals the new row count and this loop does nothing.
    for (int32_t row = kept; row < sized->rows; ++row) tlmx_set_c(sized.get(), row, col, &value);
  }
  return mx_cfft(sized.get(), power_out, db, direction);
}

tlmx *mx_cfft_rows_auto(tlmx *m, int64_t n, tlmx *fill, tlmx **power_out, int db) {
  return mx_cfft_rows(m, n, fill, power_out, db, nullptr);
}

tlmx *mx_cfft_rows_inv(tlmx *m, int64_t n, tlmx *fill, tlmx **power_out, int db) {
  // A local is enough, since the direction is only read during the call.
  const int32_t inverse = 0;
  return mx_cfft_rows(m, n, fill, power_out, db, &inverse);
}

tlmx *mx_cfft_n(tlmx *m, int64_t n) { return mx_cfft_rows(m, n, nullptr, nullptr, 0, nullptr); }

tlmx *mx_icfft_n(tlmx *m, int64_t n) { return mx_cfft_rows_inv(m, n, nullptr, nullptr, 0); }

int spec_needs_mirror(tlmx *m) {
  if (!m || m->two_sided) return 0;
  // A full spectrum of a real signal has row 1 conjugate to the last row, for example rows 1 and 7
  // of 8. Only column 0 is examined, and its answer decides for the whole matrix.
  const cplx low = element(m, 1, 0), high = element(m, m->rows - 1, 0);
  return low.re != high.re || low.im != -high.im ? 1 : 0;
}

tlmx *spec_mirror(tlmx *m) {
  if (!m) return nullptr;
  const int64_t n = m->rows;
  tlmx *full = new_dense(2 * n, m->cols, 1, nullptr);
  for (int32_t col = 0; full && col < m->cols; ++col) {
    double *column = own_column(full, col);
    read_complex(m, col, n, column);
    // Row 0 has no partner. For n = 4 the rows 1, 2, 3 go to 7, 6, 5 of the eight, and row 4 is
    // left at zero.
    for (int64_t i = 1; i < n; ++i) {
      cplx value{column[2 * i], column[2 * i + 1]};
      cplx_conj(&value, &value);
      column[2 * (2 * n - i)] = value.re;
      column[2 * (2 * n - i) + 1] = value.im;
    }
  }
  return full;
}

// --- DFT by matrix product ---

tlmx *dft_matrix_apply(tlmx *x, int32_t sign, tlmx **cache) {
  if (!x) return nullptr;
  const int64_t n = x->rows;
  if (n * n > kTlmxGridMaxElems) return nullptr;
  tlmx *q = cache ? *cache : nullptr;
  // The test q != x matters because the matrix is overwritten below, before x is multiplied.
  const bool reusable = q && q != x && q->storage == kTlmxDense && q->is_complex && q->data &&
                        q->rows == n && q->cols == n;
  if (q && !reusable) {
    // A cache entry that is x itself still belongs to the caller and is only dropped. Clearing
    // *cache at once means a failed allocation below cannot leave a released pointer in it.
    if (q != x) obj_release(q);
    *cache = nullptr;
    q = nullptr;
  }
  if (!q) q = new_dense(n, n, 1, nullptr);
  if (!q) return nullptr;
  if (cache) *cache = q;
  const double pi = std::acos(-1.0);
  // The cache saves the allocation, not the filling, as sign may differ between calls. Q is
  // symmetric, so each angle is computed once and stored on both sides of the diagonal. With n = 4
  // and sign -1, element (1, 1) has the angle -pi / 2 and is about -i.
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t c = r; c < n; ++c) {
      // The product starts with a double, so r * c is never formed as a 32-bit integer.
      const double theta = sign * 2.0 * pi * r * c / static_cast<double>(n);
      const cplx value{std::cos(theta), std::sin(theta)};
      tlmx_set_c(q, r, c, &value);
      tlmx_set_c(q, c, r, &value);
    }
  }
  tlmx *product = tlmx_mul(q, x);
  // Without a cache the matrix belongs to this call, and it can go only once the product has been
  // formed.
  if (!cache) obj_release(q);
  return product;
}
