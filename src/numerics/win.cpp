/*
 * Computes four taper shapes, either as a plain column or laid out in FFT order, and can multiply
 * such a layout into the columns of a matrix. The plain windows evaluate `window_value` straight
 * into a new matrix, while `win_make` and `win_apply` first fill a scratch array and let `placed`
 * map each row onto it. A failed allocation travels on as an empty pointer that skips the loops
 * and comes out as NULL.
 */
#include "numerics/win.h"

#include <cmath>

#include "foundation/str.h"
#include "numerics/fft_column_impl.h"
#include "numerics/tlmx_build_impl.h"

namespace {

using fft_column::Scratch;
using fft_column::scratch;
using tlmx_build::new_dense;

enum class Shape { kRectangular, kBartlett, kHanning, kHamming };

Shape shape_named(const char *name) {
  if (!name) return Shape::kRectangular;
  if (str_icmp(name, "bartlett") == 0) return Shape::kBartlett;
  if (str_icmp(name, "hamming") == 0) return Shape::kHamming;
  if (str_icmp(name, "hanning") == 0) return Shape::kHanning;
  return Shape::kRectangular;
}

// w(i) of the window of n + 1 points; a window of one point is its centre value 1.
double window_value(Shape shape, int64_t i, int64_t n) {
  // The formulas below divide by n, so the one-point window has to leave first.
  if (n == 0) return 1.0;
  const double pi = std::acos(-1.0);
  switch (shape) {
    case Shape::kBartlett:
      // The product is already a double, so nothing truncates: n = 5 gives 0, 0.4, 0.8, 0.8, 0.4,
      // 0, with two equal middle points.
      return i <= n / 2 ? 2.0 * i / n : 2.0 - 2.0 * i / n;
    case Shape::kHanning:
      return 0.5 - 0.5 * std::cos(2.0 * pi * i / n);
    case Shape::kHamming:
      return 0.54 - 0.46 * std::cos(2.0 * pi * i / n);
    case Shape::kRectangular:
      break;
  }
  return 1.0;
}

// Strictly below the maximum, because n + 1 values are stored.
bool points_fit(int64_t n) { return n >= 0 && n < kFftPlanMaxLength; }

// The n + 1 window values, or an empty pointer when memory runs out.
Scratch window_values(Shape shape, int64_t n) {
  Scratch values = scratch(n + 1);
  for (int64_t i = 0; values && i <= n; ++i) values[i] = window_value(shape, i, n);
  return values;
}

// Row `row` of the window of n + 1 values placed in FFT order in `length` rows.
double placed(const double *values, int64_t n, int64_t length, int64_t row) {
  // With n = 4 and length = 8, rows 0 to 2 read values 2 to 4, rows 3 to 5 are 0, and rows 6 and 7
  // read values 0 and 1. A length below n + 1 would make the two ranges overlap.
  const int64_t half = n / 2;
  if (row <= n - half) return values[half + row];
  if (row >= length - half) return values[row - (length - half)];
  return 0.0;
}

tlmx *window(Shape shape, int32_t n) {
  if (!points_fit(n)) return nullptr;
  tlmx *w = new_dense(int64_t(n) + 1, 1, 0, nullptr);
  auto *data = w ? static_cast<double *>(w->data) : nullptr;
  for (int64_t i = 0; data && i <= n; ++i) data[i] = window_value(shape, i, n);
  return w;
}

}  // namespace

tlmx *win_rect(int32_t n) { return window(Shape::kRectangular, n); }

tlmx *win_bartlett(int32_t n) { return window(Shape::kBartlett, n); }

tlmx *win_hanning(int32_t n) { return window(Shape::kHanning, n); }

tlmx *win_hamming(int32_t n) { return window(Shape::kHamming, n); }

tlmx *win_make(int32_t n, int64_t length, const char *name) {
  if (!points_fit(n) || length < int64_t(n) + 1 || length > kFftPlanMaxLength) return nullptr;
  Scratch values = window_values(shape_named(name), n);
  tlmx *w = values ? new_dense(length, 1, 0, nullptr) : nullptr;
  auto *data = w ? static_cast<double *>(w->data) : nullptr;
  for (int64_t row = 0; data && row < length; ++row)
    data[row] = placed(values.get(), n, length, row);
  return w;
}

tlmx *win_apply(tlmx *m, int32_t n, const char *name) {
  if (!m || n < 0 || m->rows < int64_t(n) + 1) return nullptr;
  Scratch values = window_values(shape_named(name), n);
  tlmx *windowed = values ? tlmx_copy_as(m, kTlmxDense, 0) : nullptr;
  if (windowed && !windowed->data) {
    obj_release(windowed);
    return nullptr;
  }
  const int64_t rows = m->rows, parts = m->is_complex ? 2 : 1;
  auto *data = windowed ? static_cast<double *>(windowed->data) : nullptr;
  for (int64_t col = 0; data && col < m->cols; ++col) {
    for (int64_t row = 0; row < rows; ++row) {
      const double weight = placed(values.get(), n, rows, row);
      // Columns follow one another and the parts of a complex element are adjacent: with 8 rows,
      // column 1, row 2 starts at 2 * (8 + 2) = 20.
      for (int64_t part = 0; part < parts; ++part)
        data[parts * (col * rows + row) + part] *= weight;
    }
  }
  return windowed;
}
