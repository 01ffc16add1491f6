/*
 * Turns a density or a log10 BER surface into a table of rail edges, one row per time position. A
 * call on the eye takes its density or a BER surface and hands it to eye_contour_extract, which
 * finds the UI span and lets contour_from_surface scan each column for the level. The builders
 * from quantiles and from a cumulative distribution look up voltages at a probability instead and
 * mirror the upper rail to get the lower one. The eye's ber_slot entries hold surfaces, not
 * contours, so one stored surface serves calls with different BER levels.
 */
#include "stateye/eye_contour.h"

#include <algorithm>
#include <cmath>

#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_text.h"
#include "numerics/xyz.h"
#include "stateye/ber_surface.h"
#include "stateye/density.h"
#include "stateye/density_impl.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"
#include "stateye/pam_slice.h"

namespace {

using density_impl::new_table;

// New contour table of n rows, labelled.
tlmx *new_contour(int64_t n) {
  tlmx *table = new_table(n, 5);
  if (table) tlmx_set_labels(table, tree_parse(kContourLabels));
  return table;
}

// Writes an eye that is symmetric about 0 V: c is the inner and d the outer edge of the upper
// rail, and the lower rail is their mirror. With c = 0.1 and d = 0.3 the edges are 0.1, 0.3, -0.3,
// -0.1.
void set_contour_row(tlmx *table, int32_t k, double ui, double c, double d) {
  const double row[5] = {ui, c, d, -d, -c};
  for (int32_t j = 0; j < 5; ++j) tlmx_set(table, k, j, row[j]);
}

}  // namespace

// --- the eye's contours ---

tlmx *eye_contour_ber(eye_acc *eye, double ber, int variant) {
  // Written as a negated range test so that a NaN also falls back to 1e-12.
  if (!(ber > 0 && ber < 1)) ber = 1e-12;
  stateye_pdf *d = eye_density_isijn(eye);
  if (!d) return nullptr;
  obj_owned<tlmx> c(variant == 0 ? eye_contour_extract(d, ber, 0)
                                 : eye_ber_surface_cached(d, ber, eye, variant));
  return contour_close(c.get());
}

tlmx *eye_contour_default(eye_acc *eye, double ber) { return eye_contour_ber(eye, ber, 0); }
tlmx *eye_contour_ber1(eye_acc *eye, double ber) { return eye_contour_ber(eye, ber, 1); }
tlmx *eye_contour_ber2(eye_acc *eye, double ber) { return eye_contour_ber(eye, ber, 2); }
tlmx *eye_contour_ber3(eye_acc *eye, double ber) { return eye_contour_ber(eye, ber, 3); }

tlmx *eye_ber_surface_cached(stateye_pdf *density, double ber, eye_acc *eye, int variant) {
  if (!density || !eye || !(ber > 0)) return nullptr;
  const double ber_min = eye_param_number(eye, "bathtub_ber_min");
  const double trim = eye_param_number(eye, "trimber");
  if (variant == 1) {
    // The contour the receiver chain adapts on follows the eye as it is now: its surface is made
    // anew on every call, from the selected level's slice of a PAM eye.
    stateye_pdf *source = pam_level_count(eye) > 2 ? eye_ber_slice_current(eye) : density;
    obj_owned<tlmx> surface(stateye_hbath_log(source, trim, ber_min));
    // The surface holds log10 BER, so the level must be converted too: 1e-12 becomes -12.
    return eye_contour_extract_lber(surface.get(), std::log10(ber));
  }
  // Any variant other than 1 and 2 lands in slot 2, including numbers outside 1 to 3.
  const int slot = variant == 2 ? 1 : 2;
  if (!eye->ber_slot[slot].obj) {
    stateye_pdf *surface = slot == 1 ? stateye_vbath_log(density, trim, ber_min)
                                     : stateye_bath_log(density, trim, ber_min);
    // The slot keeps the surface from here on, so it is not released in this function and the
    // extraction below only borrows it.
    eye_slot_put(&eye->ber_slot[slot], surface);
  }
  return eye_contour_extract_lber(static_cast<tlmx *>(eye->ber_slot[slot].obj), std::log10(ber));
}

// --- contours of a table ---

tlmx *eye_contour_extract(stateye_pdf *pdf, double level, int lber) {
  int32_t first_col = 0, last_col = 0;
  const int32_t count = stateye_ui_span(pdf, &first_col, &last_col);
  if (count <= 0) return nullptr;
  obj_owned<tlmx> values(stateye_pdf_values(pdf)), volts(stateye_pdf_volts(pdf));
  if (!values || !volts) return nullptr;
  // The span's column numbers are one higher than those of values, which has no voltage column,
  // hence the - 1. The normalised table holds just the span, while a BER surface keeps its full
  // width and is narrowed later by centre_cols. A failed normalisation leaves values null, which
  // contour_from_surface turns into a null result.
  if (!lber) values.reset(density_rows_normalize(values.get(), first_col - 1, last_col - 1));
  obj_owned<tlmx> c(lber ? contour_from_lber(values.get(), count, volts.get(), level)
                         : contour_from_density(values.get(), count, volts.get(), level));
  return contour_close(c.get());
}

tlmx *eye_contour_extract_lber(stateye_pdf *pdf, double level) {
  return eye_contour_extract(pdf, level, 1);
}

// The level is handed on unconverted, so callers must pass log10 BER here, not the BER itself.
tlmx *eye_contour_extract_ber(stateye_pdf *pdf, double level) {
  return eye_contour_extract_lber(pdf, level);
}

tlmx *contour_from_density(tlmx *values, int32_t count, tlmx *volts, double level) {
  return contour_from_surface(values, count, volts, level, 1);
}

tlmx *contour_from_lber(tlmx *values, int32_t count, tlmx *volts, double level) {
  return contour_from_surface(values, count, volts, level, 0);
}

// Finds four edges per column. The inner edges come from scans that start at the middle row and
// move outwards, with interpolation; the outer edges come from scans that start at the last and
// first rows and move inwards, and take the voltage of the row they hit. Rows must run from low to
// high voltage for these to be the upper and lower rails.
tlmx *contour_from_surface(tlmx *values, int32_t count, tlmx *volts, double level, int floor) {
  if (!values || !volts) return nullptr;
  obj_owned<tlmx> w(centre_cols(values, count));
  if (!w) return nullptr;
  // Must stay off for log10 BER: those values are negative below a BER of 1, and a floor at 0
  // would erase them.
  if (floor) density_floor(w.get(), 0.0);
  tlmx *table = new_contour(count);
  double ui = 0;
  // Positions run from 0 in steps of 1 / count and stop one step short of 1: a count of 4 gives 0,
  // 0.25, 0.5 and 0.75.
  for (int32_t k = 0; table && k < count; ++k, ui += 1.0 / count) {
    const double rmin = contour_crossing_volt(w.get(), volts, k, level, 3);
    const double rmax = tlmx_get(volts, contour_crossing_row(w.get(), k, level, 1, nullptr), 0);
    const double fmin = tlmx_get(volts, contour_crossing_row(w.get(), k, level, 0, nullptr), 0);
    const double fmax = contour_crossing_volt(w.get(), volts, k, level, 2);
    const double row[5] = {ui, rmin, rmax, fmin, fmax};
    for (int32_t j = 0; j < 5; ++j) tlmx_set(table, k, j, row[j]);
  }
  return table;
}

// Each direction is reduced to a start, a stop, a step and a result for no hit, so one loop serves
// all four. With 8 rows, directions 2 and 3 both start at row 3; direction 3 tests rows 3 to 6 and
// returns 7 when none of them reaches the level.
int32_t contour_crossing_row(tlmx *values, int32_t col, double level, int direction,
                             int32_t *previous) {
  const int32_t rows = tlmx_rows(values);
  int32_t start, stop, step, none;
  switch (direction) {
    case 0:
      start = 0, stop = rows - 1, step = 1, none = rows;
      break;
    case 1:
      start = rows - 1, stop = 0, step = -1, none = -1;
      break;
    case 2:
      start = rows / 2 - 1, stop = 0, step = -1, none = -1;
      break;
    default:
      start = rows / 2 - 1, stop = rows - 2, step = 1, none = rows - 1;
      break;
  }
  // Starting with prev equal to start means a hit on the first row reports itself as previous,
  // which switches off the interpolation in contour_crossing_volt.
  int32_t prev = start;
  for (int32_t r = start; step > 0 ? r <= stop : r >= stop; r += step) {
    if (tlmx_get(values, r, col) >= level) {
      if (previous) *previous = prev;
      return r;
    }
    prev = r;
  }
  if (previous) *previous = prev;
  return none;
}

double contour_crossing_volt(tlmx *values, tlmx *volts, int32_t col, double level, int direction) {
  int32_t p = 0;
  const int32_t r = contour_crossing_row(values, col, level, direction, &p);
  const double a = tlmx_get(values, r, col), b = tlmx_get(values, p, col);
  const double vr = tlmx_get(volts, r, 0), vp = tlmx_get(volts, p, 0);
  // Linear between the two rows, in the units of the surface. With 0.2 V and 0.003 at the hit, 0.1
  // V and 0.001 before it and a level of 0.002, the result is 0.2 - 0.1 * 0.5 = 0.15 V.
  if (a != b && level > std::min(a, b) && level < std::max(a, b))
    return vr + (vp - vr) * (level - a) / (b - a);
  return vr;
}

// Normalises along time, so each voltage row becomes a distribution over the chosen columns: a row
// of 1 and 3 becomes 0.25 and 0.75.
tlmx *density_rows_normalize(tlmx *values, int32_t c0, int32_t c1) {
  if (!values || c0 < 0 || c1 < c0 || c1 >= tlmx_cols(values)) return nullptr;
  const int32_t rows = tlmx_rows(values), cols = c1 - c0 + 1;
  tlmx *out = new_table(rows, cols);
  for (int32_t r = 0; out && r < rows; ++r) {
    double sum = 0;
    for (int32_t c = 0; c < cols; ++c) sum += tlmx_get(values, r, c0 + c);
    for (int32_t c = 0; c < cols; ++c)
      tlmx_set(out, r, c, sum != 0 ? tlmx_get(values, r, c0 + c) / sum : 0.0);
  }
  return out;
}

tlmx *contour_from_quantiles(stateye_pdf *surface, int64_t points, double p) {
  if (!surface || !(p > 0 && p <= 1)) return nullptr;
  if (points <= 0) points = 100;
  if (points > kPdfMaxRows) return nullptr;
  tlmx *table = new_contour(points);
  for (int64_t k = 0; table && k < points; ++k) {
    const double t = -0.5 + static_cast<double>(k) / static_cast<double>(points);
    // The floor keeps the inner edge from passing below its own mirror image -c. The outer edge d
    // is taken as looked up.
    const double c = std::max(xyz_lookup(surface, p, t, 0, nullptr), 0.0);
    const double d = xyz_lookup(surface, 1.0, t, 0, nullptr);
    set_contour_row(table, static_cast<int32_t>(k), t + 0.5, c, d);
  }
  return table;
}

tlmx *contour_from_cdf(tlmx *values, double p, int64_t n, tlmx *volts, tlmx *cdf) {
  if (!volts || (!cdf && !values)) return nullptr;
  obj_owned<tlmx> sums;
  if (cdf) {
    sums.reset(tlmx_copy(cdf));
  } else {
    // This changes the caller's matrix. Without it, negative entries would make the running sums
    // fall, and a level could be crossed more than once.
    density_floor(values, 0.0);
    sums.reset(mx_cumsum(values));
  }
  if (!sums) return nullptr;
  density_cdf_normalize(sums.get());
  // Taken after the normalisation. Its real width m, not n, sets the row count and the UI step
  // below.
  obj_owned<tlmx> window(centre_cols(sums.get(), n));
  if (!window) return nullptr;
  obj_owned<tlmx> at_p(cdf_voltage_at_level(window.get(), volts, p));
  obj_owned<tlmx> at_one(cdf_voltage_at_level(window.get(), volts, 1.0));
  if (!at_p || !at_one) return nullptr;
  const int32_t m = tlmx_cols(window.get());
  tlmx *table = new_contour(m);
  for (int32_t k = 0; table && k < m; ++k)
    set_contour_row(table, k, static_cast<double>(k) / m, std::max(tlmx_get(at_p.get(), 0, k), 0.0),
                    tlmx_get(at_one.get(), 0, k));
  return table;
}
