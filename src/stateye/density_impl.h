// Internal helpers of the statistical-eye density families: the owned-matrix handle, checked
// dense tables, saturating reads of counts stored as doubles, column extraction and the centred
// convolution of every column (or every row) of a matrix with one kernel column, the test that a
// matrix holds finite numbers only. Not part of any public surface.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_arith.h"
#include "stateye/pdf_grid_impl.h"

namespace density_impl {

using pdf_grid::new_table;

// Element (row, col) read as a count of samples, bins or levels: truncated, saturated, 0 for NaN
// and outside the matrix.
inline int64_t count_at(tlmx *m, int32_t row, int32_t col) {
  return sat_i64(tlmx_get(m, row, col));
}

// New rows x cols table whose column j is column 0 of column repeated (a kernel matched to the
// columns of a matrix that `conv` pairs up); NULL as `new_table`.
inline tlmx *repeat_column(tlmx *column, int64_t rows, int64_t cols) {
  tlmx *m = new_table(rows, cols);
  for (int32_t c = 0; m && c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) tlmx_set(m, r, c, tlmx_get(column, r, 0));
  return m;
}

// Every column of m convolved with column 0 of kernel, centred, as many rows as m has (`conv`
// kConvCentre). NULL for NULL operands, a complex m or on failure.
inline tlmx *conv_cols_with(tlmx *m, tlmx *kernel) {
  if (!m || !kernel || tlmx_is_complex(m)) return nullptr;
  obj_owned<tlmx> repeated(repeat_column(kernel, tlmx_rows(kernel), tlmx_cols(m)));
  return repeated ? conv(m, repeated.get(), kConvCentre) : nullptr;
}

// Every row of m, taken as a column, convolved with column 0 of kernel, centred, as many samples
// as m has columns. NULL as `conv_cols_with`.
inline tlmx *conv_rows_with(tlmx *m, tlmx *kernel) {
  if (!m || tlmx_is_complex(m)) return nullptr;
  obj_owned<tlmx> columns(tlmx_transpose(m));
  obj_owned<tlmx> convolved(columns ? conv_cols_with(columns.get(), kernel) : nullptr);
  return convolved ? tlmx_transpose(convolved.get()) : nullptr;
}

// 1 when m is given and every element (real part, and imaginary part of a complex m) is finite.
inline bool all_finite(tlmx *m) {
  if (!m) return false;
  const int32_t rows = tlmx_rows(m), cols = tlmx_cols(m);
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      cplx value;
      tlmx_get_c(&value, m, r, c);
      if (!std::isfinite(value.re) || !std::isfinite(value.im)) return false;
    }
  return true;
}

}  // namespace density_impl
