// Element access for code that counts rows in 64 bits and must never grow a matrix: reads
// outside the matrix give 0, writes outside it change nothing.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// Element (row, col); 0 for NULL or a position outside the matrix.
inline double tlmx_at(tlmx *m, int64_t row, int32_t col = 0) {
  if (!m || row < 0 || row >= m->rows || col < 0 || col >= m->cols) return 0.0;
  return tlmx_get(m, static_cast<int32_t>(row), col);
}

// Writes element (row, col) only when it lies inside the matrix.
inline void tlmx_put_inside(tlmx *m, int64_t row, int32_t col, double value) {
  if (m && row >= 0 && row < m->rows && col >= 0 && col < m->cols)
    tlmx_set(m, static_cast<int32_t>(row), col, value);
}

// Rows of the matrix, 0 for NULL.
inline int64_t tlmx_row_count(const tlmx *m) { return m ? m->rows : 0; }
