#include "numerics/spline_col.h"

#include "foundation/obj.h"
#include "numerics/spline.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

namespace {

// The table's second-derivative cache, built when missing or of another size; NULL on
// exhaustion. The table is dense and real.
tlmx *second_derivatives(tlmx *table) {
  tlmx *cache = table->spline;
  if (cache && cache->rows == table->rows && cache->cols == table->cols && mx_data(cache))
    return cache;
  obj_release(cache);
  table->spline = nullptr;
  cache = tlmx_new(table->rows, table->cols, 0, table);
  if (!cache || !mx_data(cache)) {
    obj_release(cache);
    return nullptr;
  }
  const double *x = mx_col(table, 0);
  // Fewer than 3 rows leave the column's second derivatives 0: the spline reads linearly.
  for (int32_t col = 1; col < table->cols; ++col)
    spline_second_deriv(x, mx_col(table, col), mx_col(cache, col), table->rows, 0.0, 0.0);
  table->spline = cache;
  return cache;
}

}  // namespace

double spline_eval_col(tlmx *table, double x, int32_t col) {
  if (!table || table->cols < 2 || col < 0 || col >= table->cols || table->is_complex) return 0.0;
  if (!tlmx_convert(table, kTlmxDense) || !mx_data(table)) return 0.0;
  tlmx *cache = second_derivatives(table);
  if (!cache) return 0.0;
  return spline_eval(mx_col(table, 0), mx_col(table, col), mx_col(cache, col), table->rows, x);
}
