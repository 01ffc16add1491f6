#include "numerics/fft_conv.h"

#include <algorithm>

#include "foundation/obj.h"
#include "numerics/fft_column_impl.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_util.h"

namespace {

using fft_column::own_column;
using fft_column::Plan;
using fft_column::read_complex;
using fft_column::read_real;
using fft_column::scratch;
using fft_column::Scratch;
using tlmx_build::element;
using tlmx_build::new_dense;

// --- bin arithmetic (the formulas of the complex helpers, inline on this hot path) ---

double real_bin(double a, double b, bool divide) {
  if (!divide) return a * b;
  return b == 0.0 ? 0.0 : a / b;
}

// out = a x b or a / b for the complex values at a, b, out (two doubles each; out may be either).
void complex_bin(const double *a, const double *b, double *out, bool divide) {
  const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
  if (!divide) {
    out[0] = ar * br - ai * bi;
    out[1] = ar * bi + ai * br;
    return;
  }
  const double modulus_squared = br * br + bi * bi;
  if (modulus_squared == 0.0) {
    out[0] = 0.0;
    out[1] = 0.0;
    return;
  }
  // a x conj(b) / |b|^2, as cplx_div forms it.
  out[0] = (ar * br - ai * -bi) / modulus_squared;
  out[1] = (ar * -bi + ai * br) / modulus_squared;
}

// --- the convolution core ---

// The rows of a circular result of `length` points that a call hands back: result row j is
// circular row first + j while that lies below `valid`, and 0 beyond.
struct Kept {
  int64_t first;
  int64_t count;
  int64_t valid;
};

Kept all_rows(int64_t length) { return {0, length, length}; }

// Writes the kept rows of the backward-transformed column (values of stride doubles each),
// divided by the length, to out.
void store_kept(const double *circular, int64_t length, const Kept &kept, int stride, double *out) {
  const int64_t end = std::min(kept.first + kept.count, kept.valid);
  const double scale = static_cast<double>(length);
  for (int64_t row = kept.first; row < end; ++row)
    for (int part = 0; part < stride; ++part)
      out[stride * (row - kept.first) + part] = circular[stride * row + part] / scale;
}

// One column pair by real transforms and packed products.
void convolve_real_column(fft_plan *plan, tlmx *x, tlmx *y, int32_t col, bool divide, double *a,
                          double *b) {
  const int64_t length = plan->length;
  std::fill(a, a + length, 0.0);
  std::fill(b, b + length, 0.0);
  read_real(x, col, x->rows, a);
  read_real(y, col, y->rows, b);
  fft_plan_run(plan, a, 1);
  fft_plan_run(plan, b, 1);
  spec_mul_div(a, b, a, length, divide);
  fft_plan_run(plan, a, -1);
}

void convolve_complex_column(fft_plan *plan, tlmx *x, tlmx *y, int32_t col, bool divide, double *a,
                             double *b) {
  const int64_t length = plan->length;
  std::fill(a, a + 2 * length, 0.0);
  std::fill(b, b + 2 * length, 0.0);
  read_complex(x, col, x->rows, a);
  read_complex(y, col, y->rows, b);
  fft_plan_run(plan, a, 1);
  fft_plan_run(plan, b, 1);
  for (int64_t k = 0; k < length; ++k) complex_bin(a + 2 * k, b + 2 * k, a + 2 * k, divide);
  fft_plan_run(plan, a, -1);
}

// The circular convolution (or deconvolution x / y) of every column pair over `length` points,
// of which the kept rows make the result. Checks every operand and size before allocating.
tlmx *convolve(tlmx *x, tlmx *y, int64_t length, bool divide, const Kept &kept) {
  if (!x || !y || x->cols != y->cols || x->is_complex != y->is_complex) return nullptr;
  if (length < 1 || length > kFftPlanMaxLength || x->rows > length || y->rows > length)
    return nullptr;
  const bool complex_kind = x->is_complex != 0;
  const int stride = complex_kind ? 2 : 1;
  obj_owned<tlmx> result(new_dense(kept.count, x->cols, complex_kind, nullptr));
  Plan plan(result ? fft_plan_new(length, complex_kind) : nullptr);
  Scratch a(plan ? scratch(stride * length) : nullptr);
  Scratch b(a ? scratch(stride * length) : nullptr);
  if (!b) return nullptr;
  for (int32_t col = 0; col < x->cols; ++col) {
    if (complex_kind)
      convolve_complex_column(plan.get(), x, y, col, divide, a.get(), b.get());
    else
      convolve_real_column(plan.get(), x, y, col, divide, a.get(), b.get());
    store_kept(a.get(), length, kept, stride, own_column(result.get(), col));
  }
  return result.release();
}

// The FFT length of `fft_conv_cols`.
int64_t cols_length(const tlmx *x, const tlmx *y, bool full) {
  const int64_t n = x->rows, m = y->rows;
  return full || n != m ? n + m : n;
}

// --- Toeplitz ---

// out = the first n samples of the causal convolution of x and y (T(x) y), accumulated in
// ascending order with zero factors skipped, as the matrix product does.
void toeplitz_product(const double *x, const double *y, int64_t n, double *out) {
  for (int64_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int64_t k = 0; k <= i; ++k)
      if (x[i - k] != 0.0 && y[k] != 0.0) sum += x[i - k] * y[k];
    out[i] = sum;
  }
}

// out = r with T(x) r = y by forward substitution down the triangle; false when x(0) is 0.
bool toeplitz_solve(const double *x, const double *y, int64_t n, double *out) {
  if (x[0] == 0.0) return false;
  for (int64_t i = 0; i < n; ++i) {
    double rest = y[i];
    for (int64_t k = 0; k < i; ++k) rest -= x[i - k] * out[k];
    out[i] = rest / x[0];
  }
  return true;
}

// out = T(x) y, or with solve r; false when the solve fails.
bool toeplitz_column(const double *x, const double *y, int64_t n, bool solve, double *out) {
  if (solve) return toeplitz_solve(x, y, n, out);
  toeplitz_product(x, y, n, out);
  return true;
}

// New real n x cols matrix: per column the Toeplitz product or solution of X's and Y's columns,
// both zero-padded (or cut) to n rows; a failed solve leaves its column 0.
tlmx *toeplitz_columns(tlmx *x, tlmx *y, int64_t n, bool solve) {
  obj_owned<tlmx> result(new_dense(n, x->cols, 0, nullptr));
  Scratch xs(result ? scratch(n) : nullptr);
  Scratch ys(xs ? scratch(n) : nullptr);
  if (!ys) return nullptr;
  for (int32_t col = 0; col < x->cols; ++col) {
    std::fill(xs.get(), xs.get() + n, 0.0);
    std::fill(ys.get(), ys.get() + n, 0.0);
    read_real(x, col, std::min<int64_t>(n, x->rows), xs.get());
    read_real(y, col, std::min<int64_t>(n, y->rows), ys.get());
    double *out = own_column(result.get(), col);
    if (!toeplitz_column(xs.get(), ys.get(), n, solve, out)) std::fill(out, out + n, 0.0);
  }
  return result.release();
}

}  // namespace

// --- spectra ---

void spec_mul_div(const double *a, const double *b, double *out, int64_t n, int divide) {
  if (!a || !b || !out || n < 1) return;
  const bool quotient = divide != 0;
  out[0] = real_bin(a[0], b[0], quotient);
  const int64_t pairs = n % 2 != 0 ? (n - 1) / 2 : n / 2 - 1;
  for (int64_t k = 1; k <= pairs; ++k)
    complex_bin(a + 2 * k - 1, b + 2 * k - 1, out + 2 * k - 1, quotient);
  if (n % 2 == 0 && n >= 2) out[n - 1] = real_bin(a[n - 1], b[n - 1], quotient);
}

tlmx *spec_mul_div_cols(tlmx *x, tlmx *y, int divide) {
  if (!x || !y || x->rows != y->rows || x->cols != y->cols) return nullptr;
  tlmx *result = new_dense(x->rows, x->cols, 1, nullptr);
  for (int32_t col = 0; result && col < x->cols; ++col) {
    for (int32_t row = 0; row < x->rows; ++row) {
      cplx first = element(x, row, col), second = element(y, row, col), value;
      if (divide)
        cplx_div(&value, &second, &first);
      else
        cplx_mul(&value, &first, &second);
      tlmx_set_c(result, row, col, &value);
    }
  }
  return result;
}

// --- FFT convolution of columns ---

tlmx *fft_conv_cols(tlmx *x, tlmx *y, int full, int divide) {
  if (!x || !y) return nullptr;
  const int64_t length = cols_length(x, y, full != 0);
  return convolve(x, y, length, divide != 0, all_rows(length));
}

tlmx *fft_conv_real(tlmx *x, tlmx *y, int full, int divide) {
  if (!x || !y || x->is_complex || y->is_complex) return nullptr;
  return fft_conv_cols(x, y, full, divide);
}

tlmx *fft_conv_complex(tlmx *x, tlmx *y, int full, int divide) {
  if (!x || !y || !x->is_complex || !y->is_complex) return nullptr;
  return fft_conv_cols(x, y, full, divide);
}

tlmx *fft_conv_pow2(tlmx *x, tlmx *y, int divide) { return conv_fft_pad(x, y, divide, 0, 1); }

tlmx *conv_fft_pad(tlmx *x, tlmx *y, int divide, int spectra, int pad) {
  if (!x || !y || x->cols != y->cols) return nullptr;
  const int64_t padded = pow2_min2(int64_t(x->rows) + y->rows);
  if (!spectra) {
    // Zero rows in front of the transform change nothing but its length.
    const int64_t length = pad ? padded : cols_length(x, y, false);
    return convolve(x, y, length, divide != 0, all_rows(length));
  }
  if (!pad) return spec_mul_div_cols(x, y, divide);
  obj_owned<tlmx> xp(tlmx_pad_rows(x, padded - x->rows, 0));
  obj_owned<tlmx> yp(xp ? tlmx_pad_rows(y, padded - y->rows, 0) : nullptr);
  return yp ? spec_mul_div_cols(xp.get(), yp.get(), divide) : nullptr;
}

tlmx *conv_fft_pow2(tlmx *x, tlmx *y, int divide, int spectra) {
  return conv_fft_pad(x, y, divide, spectra, 1);
}

// --- trimmed and linear convolution ---

tlmx *conv_ex(tlmx *x, tlmx *y, int32_t mode, int divide) {
  if (!x || !y) return nullptr;
  const int64_t n = x->rows, m = y->rows, length = pow2_min2(n + m);
  Kept kept{0, n, length};
  if (mode == kConvFull)
    kept.count = n + m - 1;
  else if (mode != kConvFirst)
    kept.first = (n + m - 1) / 2 - n / 2;
  return convolve(x, y, length, divide != 0, kept);
}

tlmx *conv(tlmx *x, tlmx *y, int32_t mode) { return conv_ex(x, y, mode, 0); }

tlmx *conv_alt(tlmx *x, tlmx *y, int32_t mode) {
  if (mode != kConvCentre || !x || !y) return conv(x, y, mode);
  const int64_t n = x->rows, m = y->rows, full = n + m - 1;
  const int64_t first = full / 2 - n / 2 + (n % 2 == 0 ? 1 : 0);
  return convolve(x, y, pow2_min2(n + m), false, Kept{first, n, full});
}

tlmx *conv_lin(tlmx *x, tlmx *y, int toeplitz) {
  if (!x || !y || x->cols != y->cols) return nullptr;
  const int64_t length = int64_t(x->rows) + y->rows;
  if (!toeplitz) return convolve(x, y, length, false, all_rows(length));
  if (length > INT32_MAX) return nullptr;
  return toeplitz_columns(x, y, length, false);
}

// --- Toeplitz convolution and solution ---

tlmx *conv_toeplitz(tlmx *x, tlmx *y, int solve) {
  if (!x || !y || x->rows != y->rows) return nullptr;
  const int64_t n = x->rows;
  Scratch xs(scratch(n));
  Scratch ys(xs ? scratch(n) : nullptr);
  obj_owned<tlmx> result(ys ? new_dense(n, 1, 0, nullptr) : nullptr);
  if (!result) return nullptr;
  read_real(x, 0, n, xs.get());
  read_real(y, 0, n, ys.get());
  if (!toeplitz_column(xs.get(), ys.get(), n, solve != 0, own_column(result.get(), 0)))
    return nullptr;
  return result.release();
}

tlmx *conv_toeplitz_cols(tlmx *x, tlmx *y, int solve) {
  if (!x || !y || x->rows != y->rows || x->cols != y->cols) return nullptr;
  return toeplitz_columns(x, y, x->rows, solve != 0);
}
