// Shared by the frequency-response processing, the rational-fit and the filter families of this
// folder: owners for temporary tables, new tables sized from callers' counts, and the shape checks
// of frequency tables. Not for other folders.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "numerics/tlmx.h"

namespace freq_table {

// A temporary table released with the scope.

// New dense real zero-filled rows x cols table without owner; NULL for sizes below 1 or a table
// of more than kTlmxGridMaxElems elements (refused before anything is allocated), and when its
// data cannot be had.
inline tlmx *new_table(int64_t rows, int64_t cols) {
  return tlmx_new_checked(rows, cols, 0, nullptr, kTlmxGridMaxElems);
}

// Most rows a table of cols columns may be given from a caller's count, factor or target.
inline int64_t rows_limit(int64_t cols) { return cols < 1 ? 0 : kTlmxGridMaxElems / cols; }

// A real frequency table: column 0 the frequency, then at least one (re, im) or (magnitude,
// phase) pair, so an odd column count of at least 3.
inline bool is_freq_table(const tlmx *t) {
  return t && !t->is_complex && t->cols >= 3 && t->cols % 2 == 1;
}

// The number of steps of size step from start that stay at or below target: the largest k >= 0
// with start + k step <= target. 0 when target is not above start or the step is not positive
// and finite (no grid can be walked); -1 when the count would pass limit, so that nothing is
// sized by it.
inline int64_t steps_to(double start, double step, double target, int64_t limit) {
  if (!(target > start) || !(step > 0.0) || !std::isfinite(step)) return 0;
  const double quotient = (target - start) / step;
  if (!(quotient <= static_cast<double>(limit))) return -1;
  auto k = static_cast<int64_t>(quotient);
  // The quotient may round across a whole number; the grid itself decides.
  while (k > 0 && start + static_cast<double>(k) * step > target) --k;
  while (k < limit && start + static_cast<double>(k + 1) * step <= target) ++k;
  return k;
}

}  // namespace freq_table
