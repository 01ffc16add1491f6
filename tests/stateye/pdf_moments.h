// Moments of a density table for the statistical-eye tests: mass, mean and variance of column 1
// over the positions of column 0.
#pragma once

#include <cmath>
#include <cstdint>

#include "numerics/tlmx.h"

namespace korvex_test {

struct pdf_moments {
  double mass = 0, mean = 0, variance = 0;
  double sigma() const { return std::sqrt(variance); }
};

inline pdf_moments moments_of(tlmx *table) {
  pdf_moments m;
  double first = 0, second = 0;
  for (int32_t r = 0; r < tlmx_rows(table); ++r) {
    const double x = tlmx_get(table, r, 0), p = tlmx_get(table, r, 1);
    m.mass += p;
    first += p * x;
    second += p * x * x;
  }
  m.mean = first / m.mass;
  m.variance = second / m.mass - m.mean * m.mean;
  return m;
}

}  // namespace korvex_test
