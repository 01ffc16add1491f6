// Matrices for the matrix tests: built from rows of numbers, read back as rows, released at the
// end of the scope.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "common/owned.h"
#include "numerics/tlmx.h"

namespace korvex_test {

using Mx = Released<tlmx>;
using Rows = std::vector<std::vector<double>>;
using CRows = std::vector<std::vector<std::complex<double>>>;

// One column of values as rows.
inline Rows column_rows(const std::vector<double> &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return rows;
}

// A real matrix of the storage kind holding the rows (all rows as long as the first).
inline tlmx *real_matrix(const Rows &rows, uint32_t storage = kTlmxDense) {
  tlmx *m = tlmx_alloc(int32_t(rows.size()), int32_t(rows[0].size()), nullptr, storage, 0);
  for (size_t r = 0; m && r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) tlmx_set(m, int32_t(r), int32_t(c), rows[r][c]);
  return m;
}

inline tlmx *complex_matrix(const CRows &rows, uint32_t storage = kTlmxDense) {
  tlmx *m = tlmx_alloc(int32_t(rows.size()), int32_t(rows[0].size()), nullptr, storage, 1);
  for (size_t r = 0; m && r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      cplx value{rows[r][c].real(), rows[r][c].imag()};
      tlmx_set_c(m, int32_t(r), int32_t(c), &value);
    }
  return m;
}

inline std::complex<double> at(tlmx *m, int32_t r, int32_t c) {
  cplx value;
  tlmx_get_c(&value, m, r, c);
  return {value.re, value.im};
}

// The real parts of every element, row by row.
inline Rows real_rows(tlmx *m) {
  Rows rows(size_t(tlmx_rows(m)), std::vector<double>(size_t(tlmx_cols(m))));
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    for (int32_t c = 0; c < tlmx_cols(m); ++c) rows[size_t(r)][size_t(c)] = tlmx_get(m, r, c);
  return rows;
}

inline CRows complex_rows(tlmx *m) {
  CRows rows(size_t(tlmx_rows(m)), std::vector<std::complex<double>>(size_t(tlmx_cols(m))));
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    for (int32_t c = 0; c < tlmx_cols(m); ++c) rows[size_t(r)][size_t(c)] = at(m, r, c);
  return rows;
}

// Every element of actual within tolerance of expected, shapes equal.
inline void expect_near_rows(const Rows &actual, const Rows &expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < actual[r].size(); ++c)
      EXPECT_NEAR(actual[r][c], expected[r][c], tolerance) << "row " << r << " col " << c;
  }
}

}  // namespace korvex_test
