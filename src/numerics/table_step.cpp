/*
 * Integrates, differentiates and resamples tables whose column 0 is the abscissa and whose other
 * columns are values. Results are new tables, and the source is only read or interpolated.
 * Resampling chains the other operations: it integrates, reads the integral on a uniform grid and
 * differences that grid.
 */
#include "numerics/table_step.h"

#include <cmath>
#include <memory>

#include "foundation/owned.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_stats.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;
using tlmx_build::new_like;

double abscissa(tlmx *table, int32_t row) { return tlmx_get(table, row, 0); }

// Copies column 0 of src into dst.
void copy_abscissae(tlmx *src, tlmx *dst) {
  for (int32_t row = 0; row < src->rows; ++row) {
    const cplx t = element(src, row, 0);
    tlmx_set_c(dst, row, 0, &t);
  }
}

// Points of the grid first + i step (i >= 0) that do not pass last, or 0 when the span is not a
// non-negative number or the grid of cols columns would exceed kTlmxGridMaxElems elements. The
// points are formed by multiplication, so the count agrees with the grid a caller builds the same
// way and no accumulation can stall on a step below the abscissae's resolution.
int64_t grid_points(double first, double last, double step, int32_t cols) {
  // The quotient may round across a whole number, so the count is corrected against the actual
  // points. From 0 to 0.3 by 0.1, 3 x 0.1 lands just above 0.3, which leaves three points.
  const double intervals = (last - first) / step;
  // The negated test also rejects NaN, and the size limit comes before the cast so that a huge
  // quotient cannot overflow it.
  if (!(intervals >= 0) || intervals + 1 > double(kTlmxGridMaxElems / cols)) return 0;
  auto k = static_cast<int64_t>(intervals);
  if (k > 0 && first + double(k) * step > last) --k;
  if (first + double(k + 1) * step <= last) ++k;
  // Checked again because the correction above may have added a point.
  return k + 1 > kTlmxGridMaxElems / cols ? 0 : k + 1;
}

}  // namespace

tlmx *table_cumsum(tlmx *table) {
  tlmx *sums = mx_cumsum(table);
  // Column 0 must hold the abscissae again, not a running sum of them.
  if (sums) copy_abscissae(table, sums);
  return sums;
}

tlmx *table_integrate_rect(tlmx *table) {
  tlmx *integral = table ? new_like(table) : nullptr;
  if (!integral) return nullptr;
  copy_abscissae(table, integral);
  // Row 0 has no interval before it and borrows the width of the first one. Abscissae 0, 1, 3 with
  // values 2, 4, 5 integrate to 2, 6, 16.
  const double first_width = table->rows > 1 ? abscissa(table, 1) - abscissa(table, 0) : 0.0;
  for (int32_t col = 1; col < table->cols; ++col) {
    cplx sum{0.0, 0.0};
    for (int32_t row = 0; row < table->rows; ++row) {
      const double width = row == 0 ? first_width : abscissa(table, row) - abscissa(table, row - 1);
      const cplx value = element(table, row, col);
      sum.re += value.re * width;
      sum.im += value.im * width;
      tlmx_set_c(integral, row, col, &sum);
    }
  }
  return integral;
}

double table_min_step(tlmx *table) {
  if (!table || table->rows < 2) return 0.0;
  // Differences keep their sign, so a repeated abscissa gives 0 and a descending one a negative
  // step; `table_diff_step` refuses both.
  double smallest = abscissa(table, 1) - abscissa(table, 0);
  for (int32_t row = 2; row < table->rows; ++row) {
    const double step = abscissa(table, row) - abscissa(table, row - 1);
    if (step < smallest) smallest = step;
  }
  return smallest;
}

tlmx *table_diff_step(tlmx *table, double step) {
  if (!table) return nullptr;
  // A step that is zero, negative or NaN asks for the smallest spacing of the table.
  if (!(step > 0)) step = table_min_step(table);
  if (!(step > 0)) return nullptr;
  const double first = abscissa(table, 0);
  const int64_t points = grid_points(first, abscissa(table, table->rows - 1), step, table->cols);
  tlmx *diff = points > 0 ? new_dense(points, table->cols, 0, nullptr) : nullptr;
  if (!diff) return nullptr;
  for (int64_t i = 0; i < points; ++i) tlmx_set(diff, int32_t(i), 0, first + double(i) * step);
  for (int32_t col = 1; col < table->cols; ++col) {
    // Starting from 0 makes the first row value / step, not a difference between two points.
    double previous = 0.0;
    for (int64_t i = 0; i < points; ++i) {
      const double t = tlmx_get(diff, int32_t(i), 0);
      const double value = tlmx_interp(table, t, 0, col, 0, nullptr, nullptr);
      tlmx_set(diff, int32_t(i), col, (value - previous) / step);
      previous = value;
    }
  }
  return diff;
}

tlmx *mx_resample_step(tlmx *table, double step) {
  if (!table || table->cols < 2 || !(step > 0)) return nullptr;
  const double first = abscissa(table, 0), last = abscissa(table, table->rows - 1);
  const double intervals = (last - first) / step;
  // At least one whole step must fit, and the grid must stay within the element limit.
  if (!(intervals >= 1) || intervals + 1 > double(kTlmxGridMaxElems / table->cols)) return nullptr;
  // A partial last step is dropped: a span of 1 with step 0.3 gives four points, up to 0.9.
  const int64_t points = static_cast<int64_t>(intervals) + 1;
  obj_owned<tlmx> integral(table_integrate_rect(table));
  obj_owned<tlmx> grid(integral ? new_dense(points, table->cols, 0, nullptr) : nullptr);
  if (!grid) return nullptr;
  for (int64_t i = 0; i < points; ++i) {
    const double t = first + double(i) * step;
    tlmx_set(grid.get(), int32_t(i), 0, t);
    for (int32_t col = 1; col < table->cols; ++col) {
      const double area = tlmx_interp(integral.get(), t, 0, col, 0, nullptr, nullptr);
      tlmx_set(grid.get(), int32_t(i), col, area);
    }
  }
  // Differencing the integral makes each row after the first the average over the step before it,
  // so narrow features between grid points still contribute.
  return table_diff_step(grid.get(), step);
}
