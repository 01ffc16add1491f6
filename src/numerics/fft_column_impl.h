// Moving matrix columns in and out of the flat arrays the FFT plan transforms. Shared by the FFT
// and convolution families; not part of any family's interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "numerics/fft_plan.h"
#include "numerics/tlmx.h"

namespace fft_column {

struct PlanFree {
  void operator()(fft_plan *plan) const { fft_plan_free(plan); }
};
// A plan or a temporary matrix that goes with the scope.
using Plan = std::unique_ptr<fft_plan, PlanFree>;
using Scratch = std::unique_ptr<double[]>;

// count zero-filled doubles, or an empty pointer when memory runs out (no exception).
inline Scratch scratch(int64_t count) {
  return Scratch(new (std::nothrow) double[size_t(count)]());
}

// The dense array of m when its elements can be read straight from it (dense data, recorder
// off), else NULL: every other matrix is read element by element, as the recorder and the
// sparse and map storages need.
inline const double *dense_data(const tlmx *m) {
  if (m->storage != kTlmxDense || m->tracking || !m->data) return nullptr;
  return static_cast<const double *>(m->data);
}

// Real parts of rows 0 .. count - 1 of column col (count <= rows) into out.
inline void read_real(tlmx *m, int32_t col, int64_t count, double *out) {
  const double *data = dense_data(m);
  const int64_t base = int64_t(col) * m->rows;
  if (data && !m->is_complex) {
    std::memcpy(out, data + base, size_t(count) * sizeof(double));
    return;
  }
  for (int64_t row = 0; row < count; ++row)
    out[row] = data ? data[2 * (base + row)] : tlmx_get(m, int32_t(row), col);
}

// Rows 0 .. count - 1 of column col (count <= rows) into out as interleaved (re, im) pairs; a
// real matrix gives imaginary parts 0.
inline void read_complex(tlmx *m, int32_t col, int64_t count, double *out) {
  const double *data = dense_data(m);
  const int64_t base = int64_t(col) * m->rows;
  if (data && m->is_complex) {
    std::memcpy(out, data + 2 * base, size_t(count) * 2 * sizeof(double));
    return;
  }
  for (int64_t row = 0; row < count; ++row) {
    cplx value{0.0, 0.0};
    if (data)
      value.re = data[base + row];
    else
      tlmx_get_c(&value, m, int32_t(row), col);
    out[2 * row] = value.re;
    out[2 * row + 1] = value.im;
  }
}

// Start of column col in the data of a dense matrix this family made itself (doubles; a complex
// element takes two).
inline double *own_column(tlmx *m, int32_t col) {
  const int64_t per_element = m->is_complex ? 2 : 1;
  return static_cast<double *>(m->data) + int64_t(col) * m->rows * per_element;
}

}  // namespace fft_column
