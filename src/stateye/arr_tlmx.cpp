/*
 * Copies element by element in both directions, after rejecting input that has no plain
 * counterpart on the other side, and hands over either a complete copy or NULL.
 */
#include "stateye/arr_tlmx.h"

#include <cstdint>

#include "dfecdr/arr.h"
#include "foundation/obj.h"
#include "numerics/tlmx.h"

arr *arr_from_tlmx(tlmx *m) {
  if (!m || tlmx_is_complex(m)) return nullptr;
  const int32_t rows = tlmx_rows(m), cols = tlmx_cols(m);
  if (rows < 1 || cols < 1) return nullptr;
  arr *a = arr_new(rows, cols);
  if (!a) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    for (int32_t r = 0; r < rows; ++r) {
      // A failed store frees the partly filled array, so a caller never receives one with gaps.
      if (!arr_set(a, r, c, tlmx_get(m, r, c))) {
        arr_free(a);
        return nullptr;
      }
    }
  }
  return a;
}

tlmx *arr_to_tlmx(arr *a) {
  if (!a || (a->elem_size != 4 && a->elem_size != 8)) return nullptr;
  const int32_t rows = arr_rows(a), cols = arr_cols(a);
  if (rows < 1 || cols < 1) return nullptr;
  const int32_t row_lo = arr_row_lo(a), col_lo = arr_col_lo(a);
  tlmx *m = tlmx_new_checked(rows, cols, 0, nullptr, kTlmxMaxElements);
  if (!m) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    for (int32_t r = 0; r < rows; ++r) {
      // The matrix counts from 0 but the array's used range may start elsewhere: with row_lo = 5,
      // matrix row 0 reads array row 5.
      const double v = a->elem_size == 4 ? arr_get_int(a, row_lo + r, col_lo + c)
                                         : arr_get(a, row_lo + r, col_lo + c);
      tlmx_set(m, r, c, v);
    }
  }
  return m;
}
