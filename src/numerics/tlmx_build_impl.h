// Small building blocks shared by the matrix families that make new tables element by element
// (complex shapes, utilities, column statistics). Not part of any family's interface.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

namespace tlmx_build {

// Element (row, col) as a complex value; 0 + 0i outside the matrix and for NULL.
inline cplx element(tlmx *m, int32_t row, int32_t col) {
  cplx value;
  tlmx_get_c(&value, m, row, col);
  return value;
}

// New dense matrix that holds its data, or NULL: sizes below 1, more than kTlmxMaxElements
// elements, or exhaustion.
inline tlmx *new_dense(int64_t rows, int64_t cols, int complex_flag, void *owner) {
  return tlmx_new_checked(rows, cols, complex_flag, owner, kTlmxMaxElements);
}

// (x - lo) / (hi - lo) and lo + x (hi - lo), in complex arithmetic.
inline cplx to_unit(const cplx &x, const cplx &lo, const cplx &hi) {
  cplx offset, span, result;
  cplx_sub(&offset, &x, &lo);
  cplx_sub(&span, &hi, &lo);
  return *cplx_div(&result, &offset, &span);
}

inline cplx from_unit(const cplx &x, const cplx &lo, const cplx &hi) {
  cplx span, result;
  cplx_sub(&span, &hi, &lo);
  cplx_mul(&result, &x, &span);
  return *cplx_add(&result, &lo, &result);
}

// A new matrix shaped like m (dense, without owner).
inline tlmx *new_like(const tlmx *m) { return new_dense(m->rows, m->cols, m->is_complex, nullptr); }

}  // namespace tlmx_build
