// Internal helpers of the jitter densities and the parameter-format tables: the checked table
// constructor, the centred position grids both families build, and the roundings and saturating
// conversions of positions to grid steps. Not part of any public surface.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/sat.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "stateye/jit_pdf.h"

namespace pdf_grid {

// New zero-filled rows x cols table with its data, complex when complex_flag is non-zero; NULL
// when rows lies outside 1 .. kPdfMaxRows, cols below 1, rows x cols above kTlmxGridMaxElems
// (compared without overflow), or out of memory.
inline tlmx *new_table(int64_t rows, int64_t cols, int complex_flag = 0) {
  if (rows > kPdfMaxRows) return nullptr;
  return tlmx_new_checked(rows, cols, complex_flag, nullptr, kTlmxGridMaxElems);
}

// n positions: centre_value at row centre, the rows below it reached by subtracting step
// repeatedly, the rows above by adding it, so that they match the accumulated grids of the
// densities exactly. A centre outside 0 .. n - 1 still anchors the rows that lie inside.
inline std::vector<double> centred_positions(int64_t n, int64_t centre, double centre_value,
                                             double step) {
  std::vector<double> positions(static_cast<size_t>(n > 0 ? n : 0));
  double x = centre_value;
  for (int64_t r = centre; r >= 0; --r, x -= step)
    if (r < n) positions[static_cast<size_t>(r)] = x;
  x = centre_value;
  for (int64_t r = centre + 1; r < n; ++r) {
    x += step;
    if (r >= 0) positions[static_cast<size_t>(r)] = x;
  }
  return positions;
}

// Writes `centred_positions` of the table's rows into column col.
inline void fill_centred(tlmx *m, int32_t col, int64_t centre, double centre_value, double step) {
  std::vector<double> positions = centred_positions(tlmx_rows(m), centre, centre_value, step);
  for (size_t r = 0; r < positions.size(); ++r)
    tlmx_set(m, static_cast<int32_t>(r), col, positions[r]);
}

// v rounded to the nearest integer with halves toward +infinity, saturated (0 for NaN).
inline int64_t round_half_up(double v) {
  double t = std::trunc(v), fraction = v - t;
  if (fraction >= 0.5)
    t += 1.0;
  else if (fraction < -0.5)
    t -= 1.0;
  return sat_i64(t);
}

// v rounded to the nearest integer with halves away from zero, saturated (0 for NaN).
inline int64_t round_half_away(double v) { return sat_i64(std::round(v)); }

// The rows a stepping from lo while <= hi by step would give, plus one: finite and below
// kPdfMaxRows + 1 exactly when such a grid may be built.
inline bool grid_fits(double lo, double hi, double step) {
  double steps = (hi - lo) / step;
  return steps < static_cast<double>(kPdfMaxRows) && !std::isnan(steps);
}

// The accumulated grid lo, lo + step, ... while <= hi (>= hi for a negative step); empty when
// the walk would pass kPdfMaxRows values or stops advancing (a step below the spacing of the
// doubles there), so that no input can make it endless.
inline std::vector<double> stepped_positions(double lo, double hi, double step) {
  std::vector<double> positions;
  if (!(step != 0.0) || !grid_fits(lo, hi, step)) return positions;
  for (double x = lo; step > 0 ? x <= hi : x >= hi; x += step) {
    if (static_cast<int64_t>(positions.size()) >= kPdfMaxRows || x + step == x) return {};
    positions.push_back(x);
  }
  return positions;
}

}  // namespace pdf_grid
