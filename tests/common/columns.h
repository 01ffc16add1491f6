// Test helpers for one-column matrices: made from a vector, and read back as one.
#pragma once

#include <cstdint>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace korvex_test {

// New n x 1 matrix of v; the caller releases it.
inline tlmx *column(const std::vector<double> &v) {
  return tlmx_from_array(v.data(), static_cast<int32_t>(v.size()), 1);
}

// Column 0 of m, top to bottom (empty for NULL).
inline std::vector<double> values(tlmx *m) {
  std::vector<double> v;
  for (int32_t i = 0; m && i < tlmx_rows(m); ++i) v.push_back(tlmx_get(m, i, 0));
  return v;
}

}  // namespace korvex_test
