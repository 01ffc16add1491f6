/*
 * Adjusts and measures sampled responses column by column through tlmx_get and tlmx_set. The area
 * wrappers only pick the target row and weighting for one shared in-place correction, while the
 * settling window leaves its table unchanged and differs between its two entries only in the base
 * value.
 */
#include "channel/imp_fix.h"

#include <cmath>

#include "numerics/tlmx.h"

int32_t imp_fix_area(tlmx *table, tlmx *reference, int squared, int first_only, int from_last) {
  if (!table || !reference) return 0;
  const int32_t rows = table->rows;
  for (int32_t col = 1; col < table->cols; ++col) {
    double sum = 0.0;
    for (int32_t row = 0; row < rows; ++row) sum += tlmx_get(table, row, col);
    // Value column 2 pairs with reference column 3, since a frequency table stores (re, im) pairs
    // after its axis.
    const double target = from_last ? tlmx_get(reference, reference->rows - 1, col)
                                    : tlmx_get(reference, 0, 2 * col - 1);
    const double excess = sum - target;
    if (first_only) {
      tlmx_set(table, 0, col, tlmx_get(table, 0, col) - excess);
      continue;
    }
    // The weights divided by their total add up to 1, so the column sum drops by exactly the
    // excess: values 1 and 3 with target 2 become 0.5 and 1.5.
    auto weight = [squared](double v) { return squared ? v * v : std::fabs(v); };
    double total = 0.0;
    for (int32_t row = 0; row < rows; ++row) total += weight(tlmx_get(table, row, col));
    // The negated test also skips a NaN total.
    if (!(total > 0.0)) continue;
    for (int32_t row = 0; row < rows; ++row) {
      const double v = tlmx_get(table, row, col);
      tlmx_set(table, row, col, v - excess * weight(v) / total);
    }
  }
  return table->cols;
}

int32_t imp_fix_area_last(tlmx *reference, tlmx *table, int squared) {
  return imp_fix_area(table, reference, squared, 0, 1);
}

int32_t imp_fix_area_dc(tlmx *reference, tlmx *table, int squared) {
  return imp_fix_area(table, reference, squared, 0, 0);
}

int imp_relerr_span_base(tlmx *table, double relerr, int64_t *first, int64_t *last,
                         const double *base) {
  if (!(relerr > 0.0) || !table || table->rows < 1 || table->cols < 2 || !first || !last) return 0;
  const int64_t rows = table->rows;
  auto value = [table](int64_t row) { return tlmx_get(table, static_cast<int32_t>(row), 1); };
  const double b = base ? *base : value(0);
  double peak = value(0);
  for (int64_t row = 1; row < rows; ++row)
    if (std::fabs(value(row)) > std::fabs(peak)) peak = value(row);
  // Values 0, 1, 4, 1, 0 with base 0 and relerr 0.5 give level 2, so the span is rows 1 to 3.
  const double level = std::fabs(peak - b) * relerr;
  auto reaches = [&](int64_t row) { return std::fabs(value(row) - b) >= level; };

  // With relerr at most 1 the peak row itself reaches the level; above 1 possibly none does, and
  // first then exceeds last when there are several rows.
  int64_t start = rows - 1;
  for (int64_t row = 0; row < rows; ++row) {
    if (reaches(row)) {
      start = row > 0 ? row - 1 : 0;
      break;
    }
  }
  int64_t end = 0;
  for (int64_t row = rows - 1; row >= 0; --row) {
    if (reaches(row)) {
      end = row < rows - 1 ? row + 1 : rows - 1;
      break;
    }
  }
  *first = start;
  *last = end;
  return 1;
}

int imp_relerr_span(tlmx *table, double relerr, int64_t *first, int64_t *last) {
  if (!table || table->rows < 1) return 0;
  const double base = tlmx_get(table, table->rows - 1, 1);
  return imp_relerr_span_base(table, relerr, first, last, &base);
}
