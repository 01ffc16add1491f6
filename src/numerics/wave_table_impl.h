// Small building blocks shared by the families that transform sample tables (column 0 the axis,
// the other columns the signals): the data columns, axis steps that can serve as a grid step,
// counts read from real values, and tables assembled from an axis and data columns. Not part of
// any family's interface.
#pragma once

#include <cmath>
#include <cstdint>

#include "numerics/fft_column_impl.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"

namespace wave_table {

// Columns 1 .. cols - 1 of the table as a new matrix, or NULL for fewer than 2 columns.
inline tlmx *data_columns(tlmx *t) {
  if (!t || t->cols < 2) return nullptr;
  return tlmx_sub(t, 0, t->rows - 1, 1, t->cols - 1);
}

// Axis value of a row (real part of column 0).
inline double axis_at(tlmx *t, int32_t row) { return tlmx_get(t, row, 0); }
// First step and span of the axis.
inline double first_step(tlmx *t) { return axis_at(t, 1) - axis_at(t, 0); }
inline double span(tlmx *t) { return axis_at(t, t->rows - 1) - axis_at(t, 0); }

// A step, span or factor that a grid can be built with: finite and not 0. A table whose first
// two abscissae (or first and last ones) coincide has none, and a grid built on it would be NaN.
inline bool usable(double value) { return std::isfinite(value) && value != 0.0; }

// The integer part (towards zero) of value into *count, when value is finite and its magnitude
// at most limit: a count taken from a caller's factor or step is checked before anything is sized
// by it. false otherwise (*count untouched).
inline bool count_of(double value, int64_t limit, int64_t *count) {
  if (!(std::fabs(value) <= static_cast<double>(limit))) return false;
  *count = static_cast<int64_t>(value);
  return true;
}

// Largest row count of a grid of cols columns built from a caller's size or factor.
inline int64_t grid_rows_limit(int64_t cols) { return cols < 1 ? 0 : kTlmxGridMaxElems / cols; }

// New table of data's rows (the first `rows` of them when rows > 0): column 0 axis(i) for row i,
// then data's columns; complex when data is (a real table keeps the real part of the axis). axis
// is called once per row, in ascending row order. NULL for a NULL data matrix, rows beyond data's
// or exhaustion.
template <class Axis>
tlmx *with_axis(tlmx *data, Axis axis, int64_t rows = 0) {
  if (!data) return nullptr;
  if (rows <= 0) rows = data->rows;
  if (rows > data->rows) return nullptr;
  tlmx *table = tlmx_build::new_dense(rows, int64_t{data->cols} + 1, data->is_complex, nullptr);
  for (int32_t row = 0; table && row < rows; ++row) {
    const cplx x = axis(row);
    tlmx_set_c(table, row, 0, &x);
    for (int32_t col = 0; col < data->cols; ++col) {
      const cplx value = tlmx_build::element(data, row, col);
      tlmx_set_c(table, row, col + 1, &value);
    }
  }
  return table;
}

// Axis of row i at i x step.
inline auto scaled_axis(double step) {
  return [step](int32_t row) { return cplx{static_cast<double>(row) * step, 0.0}; };
}

// Axis of the source table's own rows.
inline auto kept_axis(tlmx *t) {
  return [t](int32_t row) { return cplx{axis_at(t, row), 0.0}; };
}

}  // namespace wave_table
