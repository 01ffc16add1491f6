/*
 * Converts response pairs between rectangular and polar form and turns real columns by a phase
 * growing down the rows. Conversion to polar goes through a complex table, the way back works
 * directly on the real columns. The ramp variants all rest on one function and differ only in the
 * angle and the form of the result.
 */
#include "channel/tlmx_pairs.h"

#include <cmath>

#include "foundation/obj.h"
#include "numerics/cplx.h"
#include "numerics/tlmx_polar.h"

namespace {

// A real table of an abscissa column and whole pairs.
bool is_pair_table(const tlmx *table) {
  // A table with only the abscissa passes too; it just has no pairs to convert.
  return table && !table->is_complex && table->cols % 2 == 1;
}

}  // namespace

void tlmx_pairs_polar_to_ri(tlmx *table) {
  if (!is_pair_table(table)) return;
  for (int32_t col = 1; col + 1 < table->cols; col += 2) {
    for (int32_t row = 0; row < table->rows; ++row) {
      // Both values are read before either is written, since the result overwrites them: (2, pi/2)
      // becomes about (0, 2).
      double magnitude = tlmx_get(table, row, col);
      double angle = tlmx_get(table, row, col + 1);
      tlmx_set(table, row, col, magnitude * std::cos(angle));
      tlmx_set(table, row, col + 1, magnitude * std::sin(angle));
    }
  }
}

tlmx *tlmx_magphase(tlmx *table, int unwrap) {
  if (!is_pair_table(table)) return nullptr;
  tlmx *polar = tlmx_ri_pairs_to_polar(table);
  if (!polar) return nullptr;
  // Unwrapping needs the complex polar form, so it precedes the flattening into real columns.
  if (unwrap) tlmx_unwrap_phase(polar, 1);
  tlmx *result = tlmx_c_to_ri_cols(polar);
  obj_release(polar);
  return result;
}

tlmx *tlmx_magphase_to_ri(tlmx *table) {
  if (!is_pair_table(table)) return nullptr;
  tlmx *result = tlmx_copy(table);
  tlmx_pairs_polar_to_ri(result);
  return result;
}

// --- phase ramps ---

tlmx *tlmx_phase_ramp(tlmx *table, double angle, int keep) {
  if (!table) return nullptr;
  tlmx *result = tlmx_new(table->rows, table->cols, 1, nullptr);
  if (!result) return nullptr;
  const bool keep_axis = keep && table->cols >= 2;
  for (int32_t col = 0; col < table->cols; ++col) {
    for (int32_t row = 0; row < table->rows; ++row) {
      cplx value;
      tlmx_get_c(&value, table, row, col);
      if (!(keep_axis && col == 0)) {
        // The full angle is never reached: pi over 4 rows gives 0, pi/4, pi/2 and 3pi/4.
        double theta = static_cast<double>(row) * angle / table->rows;
        value = {value.re * std::cos(theta), value.re * std::sin(theta)};
      }
      tlmx_set_c(result, row, col, &value);
    }
  }
  return result;
}

tlmx *tlmx_phase_ramp_pi(tlmx *table, int keep) {
  return tlmx_phase_ramp(table, std::acos(-1.0), keep);
}

tlmx *tlmx_phase_ramp_ri(tlmx *table, double angle, int keep) {
  tlmx *ramp = tlmx_phase_ramp(table, angle, keep);
  if (!ramp) return nullptr;
  // The condition must match the one in tlmx_phase_ramp: 3 columns become 5 with the axis kept,
  // otherwise 6.
  tlmx *result = tlmx_complex_to_ri_axis(ramp, keep && ramp->cols >= 2);
  obj_release(ramp);
  return result;
}

tlmx *tlmx_phase_ramp_pi_ri(tlmx *table, int keep) {
  return tlmx_phase_ramp_ri(table, std::acos(-1.0), keep);
}

tlmx *tlmx_phase_ramp_pi_polar(tlmx *table, int keep) {
  tlmx *ramp = tlmx_phase_ramp_pi(table, keep);
  tlmx_polar_inplace(ramp);
  return ramp;
}
