/*
 * Reduces contour tables and statistical-eye densities to single numbers, and builds derived
 * densities and BER surfaces. In a density, surface column 0 holds the voltages and column k + 1
 * the values at axis row k, so the code shifts between the two indices throughout. The rectangle
 * surface and the mask functions sum lookups on a regular grid and divide by a total taken with
 * the same steps, so the cell size cancels out. The mask area search stands on top of these: it
 * bisects over eye_mask_margin, which builds a rectangle and passes it to eye_mask_fraction.
 */
#include "stateye/eye_measure.h"

#include <algorithm>
#include <cmath>

#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"
#include "numerics/xyz.h"
#include "stateye/density.h"
#include "stateye/density_impl.h"

namespace {

using density_impl::new_table;

// Column col of the contour interpolated at ui x.
double at_ui(tlmx *contour, double x, int32_t col) {
  return tlmx_interp(contour, x, 0, col, 0, nullptr, nullptr);
}

// Sum of the table's lookups over the grid; 0 for an empty range (equal bounds).
double grid_sum(tlmx *pdf, double t_lo, double t_hi, double dt, double v_lo, double v_hi,
                double dv) {
  // The innermost ring of ber_rect_surface can ask for such a range, since its rectangle has no
  // extent.
  if (t_lo == t_hi || v_lo == v_hi) return 0.0;
  return xyz_grid_sum(pdf, t_lo, t_hi, dt, v_lo, v_hi, dv);
}

// First and last surface voltages.
void volt_range(tlmx *surface, double *v0, double *v1) {
  *v0 = tlmx_get(surface, 0, 0);
  *v1 = tlmx_get(surface, tlmx_rows(surface) - 1, 0);
}

// A table of the axis column copied element by element (complex values kept) with the surface.
stateye_pdf *with_axis_copy(stateye_pdf *pdf, tlmx *surface) {
  tlmx *axis = tlmx_new(tlmx_rows(pdf), 1, tlmx_is_complex(pdf), nullptr);
  cplx value;
  for (int32_t r = 0; axis && r < tlmx_rows(pdf); ++r)
    tlmx_set_c(axis, r, 0, tlmx_get_c(&value, pdf, r, 0));
  // Takes over the surface in either case: on success it stays attached to the axis, on failure
  // both are released. Callers can therefore pass a freshly made table, or null from a failed
  // allocation, without keeping a pointer to it.
  if (!axis || !surface || !xyz_attach_surface(axis, surface)) {
    obj_release(axis);
    obj_release(surface);
    return nullptr;
  }
  return axis;
}

}  // namespace

// --- contour tables ---

double eye_height_mid(tlmx *contour) {
  if (!contour) return 0;
  const double r = at_ui(contour, 0.5, 1), R = at_ui(contour, 0.5, 2);
  const double F = at_ui(contour, 0.5, 3), f = at_ui(contour, 0.5, 4);
  // A rail without thickness counts as no eye. With both rails present the difference below can
  // still be negative, which eye_closed_ui treats as closed.
  if (r >= R || f <= F) return 0;
  return r - f;
}

double eye_height_mid_wrap(tlmx *contour) { return eye_height_mid(contour); }

// Walks outwards from the middle row to the nearest closed row on each side and adds up what lies
// beyond them. Closed rows at 0.2 and 0.9 UI give 0.2 + (1 - 0.9) = 0.3.
double eye_closed_ui(tlmx *contour) {
  if (!contour) return 0;
  if (eye_height_mid(contour) <= 0) return 1;
  const int32_t rows = tlmx_rows(contour), mid = rows / 2;
  auto closed = [&](int32_t r) { return tlmx_get(contour, r, 1) <= tlmx_get(contour, r, 4); };
  // These stand when a side has no closed row. The table should reach ui 1, because one that ends
  // at 0.75 adds 0.25 of closed UI even when every row is open.
  double a = tlmx_get(contour, 0, 0), b = tlmx_get(contour, rows - 1, 0);
  for (int32_t r = mid; r >= 0; --r)
    if (closed(r)) {
      a = tlmx_get(contour, r, 0);
      break;
    }
  // Starts at the middle row again. If that row itself is closed, a and b are equal and the result
  // is 1.
  for (int32_t r = mid; r < rows; ++r)
    if (closed(r)) {
      b = tlmx_get(contour, r, 0);
      break;
    }
  return a + (1 - b);
}

double eye_closed_ui_wrap(tlmx *contour) { return eye_closed_ui(contour); }

double eye_contour_stats(tlmx *contour, double *outer_area, double *rmin_mean, double *rmax_mean,
                         double *fmin_mean, double *fmax_mean) {
  // The order matters: entry k + 1 receives the mean of contour column k + 1.
  double *outs[] = {outer_area, rmin_mean, rmax_mean, fmin_mean, fmax_mean};
  for (double *out : outs)
    if (out) *out = 0;
  if (!contour) return 0;
  const int32_t n = tlmx_rows(contour);
  // The step of the first two rows stands for the whole table, so the areas hold for evenly spaced
  // rows only.
  const double du = tlmx_get(contour, 1, 0) - tlmx_get(contour, 0, 0);
  double inner = 0, outer = 0, sums[4] = {0, 0, 0, 0};
  for (int32_t r = 0; r < n; ++r) {
    inner += tlmx_get(contour, r, 1) - tlmx_get(contour, r, 4);
    outer += tlmx_get(contour, r, 2) - tlmx_get(contour, r, 3);
    for (int32_t k = 0; k < 4; ++k) sums[k] += tlmx_get(contour, r, k + 1);
  }
  if (outer_area) *outer_area = du * outer;
  for (int32_t k = 0; k < 4; ++k)
    if (outs[k + 1]) *outs[k + 1] = sums[k] / n;
  // The area is signed: rows where rmin lies below fmax reduce it.
  return du * inner;
}

double contour_time_centre(tlmx *contour, int32_t *row_out) {
  if (row_out) *row_out = -1;
  if (!contour) return 0;
  const int32_t rows = tlmx_rows(contour), k = tlmx_cols(contour) == 3 ? 2 : 4;
  double total = 0;
  for (int32_t r = 0; r < rows; ++r) total += tlmx_get(contour, r, 1) - tlmx_get(contour, r, k);
  double running = 0;
  for (int32_t r = 0; r < rows; ++r) {
    running += tlmx_get(contour, r, 1) - tlmx_get(contour, r, k);
    // Openings of 0, 0.2, 0.4, 0.2 and 0 total 0.8, and the running sum passes 0.4 at row 2. If
    // every opening is 0, row 0 is returned.
    if (running >= total / 2) {
      if (row_out) *row_out = r;
      return tlmx_get(contour, r, 0);
    }
  }
  // Reached when the total is negative or NaN, or the table has no rows; *row_out is then still
  // -1.
  return 0;
}

// Positive when a lies later than b. A null contour counts as centred at 0.
double contour_time_offset(tlmx *a, tlmx *b) {
  return contour_time_centre(a, nullptr) - contour_time_centre(b, nullptr);
}

double contour_volt_centre(tlmx *contour) {
  const int32_t cols = tlmx_cols(contour);
  if (cols != 5 && cols != 3) return 0;
  obj_owned<tlmx> extrema(tlmx_col_extrema_re(contour));
  if (!extrema) return 0;
  const int32_t upper = cols == 5 ? 2 : 1, lower = cols == 5 ? 3 : 2;
  // Row 1 of the extrema holds the largest values and row 0 the smallest. A largest rmax of 0.5
  // and a smallest fmin of -0.3 give 0.1.
  return (tlmx_get(extrema.get(), 1, upper) + tlmx_get(extrema.get(), 0, lower)) / 2;
}

double contour_volt_offset(tlmx *a, tlmx *b) {
  return contour_volt_centre(a) - contour_volt_centre(b);
}

// --- densities ---

int eye_measure_density(stateye_pdf *pdf, double *upper, double *lower, int32_t *row, int32_t *col,
                        double *height) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return 0;
  const int32_t rows = tlmx_rows(surface), times = tlmx_rows(pdf);
  // Row and column are both input and output: an index out of range is replaced by the default,
  // and the one used is stored at the end.
  const int32_t m = row && *row >= 0 && *row < rows ? *row : rows / 2 - 1;
  const int32_t k = col && *col >= 0 && *col < times ? *col : times / 2;
  const int32_t c = k + 1;
  // Centre of mass of the voltages from one row to another, as an absolute voltage and not a
  // distance from the middle row. Both calls start at row m, so its mass counts on both sides.
  auto weighted = [&](int32_t from, int32_t to, int32_t step) {
    double mass = 0, moment = 0;
    for (int32_t r = from; step > 0 ? r <= to : r >= to; r += step) {
      const double p = tlmx_get(surface, r, c);
      mass += p;
      moment += p * tlmx_get(surface, r, 0);
    }
    return mass != 0 ? moment / mass : 0.0;
  };
  const double L = weighted(m, 0, -1), U = weighted(m, rows - 1, 1);
  // The two searches stop at m at the latest, so a column without positive values ends with lo =
  // hi = m and a height of 0.
  int32_t lo = 0, hi = rows - 1;
  while (lo < m && !(tlmx_get(surface, lo, c) > 0)) ++lo;
  while (hi > m && !(tlmx_get(surface, hi, c) > 0)) --hi;
  const double H = std::fabs(tlmx_get(surface, lo, 0) - tlmx_get(surface, hi, 0));
  if (upper) *upper = H != 0 ? U / H : 0;
  if (lower) *lower = H != 0 ? L / H : 0;
  if (height) *height = H;
  if (row) *row = m;
  if (col) *col = k;
  return 1;
}

int eye_mean_crossing(stateye_pdf *pdf, double *left, double *right) {
  if (left) *left = 0;
  if (right) *right = 0;
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return 0;
  const int32_t row = tlmx_rows(surface) / 2 - 1, times = tlmx_rows(pdf);
  double mass[2] = {0, 0}, moment[2] = {0, 0};
  int32_t k = 0;
  while (k < times && !(tlmx_get(pdf, k, 0) >= -0.5)) ++k;
  // Relies on a rising time axis, since the first position at or past 0.5 ends the loop.
  for (; k < times; ++k) {
    const double t = tlmx_get(pdf, k, 0);
    if (!(t < 0.5)) break;
    const double p = tlmx_get(surface, row, k + 1);
    // Position 0 itself belongs to the right side.
    const int side = t < 0 ? 0 : 1;
    mass[side] += p;
    moment[side] += p * t;
  }
  // With mass 1 at -0.5 and 3 at -0.25 the left crossing is -1.25 / 4 = -0.3125.
  if (left && mass[0] != 0) *left = moment[0] / mass[0];
  if (right && mass[1] != 0) *right = moment[1] / mass[1];
  return 1;
}

stateye_pdf *density_crop_volt(stateye_pdf *pdf, tlmx *range) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  const int32_t rows = tlmx_rows(surface), cols = tlmx_cols(surface);
  if (!range) return with_axis_copy(pdf, tlmx_copy(surface));
  const double lo = tlmx_get(range, 0, 0), hi = tlmx_get(range, tlmx_rows(range) - 1, 0);
  int32_t first = 0;
  while (first < rows && !(tlmx_get(surface, first, 0) >= lo)) ++first;
  // When every voltage lies below the range, the last row alone is kept.
  if (first == rows) first = rows - 1;
  // Searching from the row after first keeps at least two rows where there are two. With voltages
  // from -0.2 to 0.2 in steps of 0.1, a range of -0.15 to 0.05 keeps -0.1, 0 and 0.1.
  int32_t last = first + 1;
  while (last < rows && !(tlmx_get(surface, last, 0) >= hi)) ++last;
  if (last >= rows) last = rows - 1;
  if (last < first) last = first;
  return with_axis_copy(pdf, tlmx_sub(surface, first, last, 0, cols - 1));
}

stateye_pdf *stateye_from_values(tlmx *values, int64_t n, tlmx *volts) {
  if (!values || !volts || tlmx_rows(values) != tlmx_rows(volts) || n < 1) return nullptr;
  // Both branches work on a separate table, so the floor below leaves the caller's values alone.
  obj_owned<tlmx> window(tlmx_cols(values) > n ? centre_cols(values, n) : tlmx_copy(values));
  if (!window) return nullptr;
  density_floor(window.get(), 0.0);
  const int32_t cols = tlmx_cols(window.get());
  tlmx *axis = new_table(cols, 1);
  // The spacing is 1 / n even when fewer columns exist: n = 4 gives -0.5, -0.25, 0 and 0.25 for
  // four columns, but only -0.25 and 0 for two.
  for (int32_t r = 0; axis && r < cols; ++r)
    tlmx_set(axis, r, 0, static_cast<double>(r - cols / 2) / static_cast<double>(n));
  obj_owned<tlmx> volt_col(tlmx_sub(volts, 0, tlmx_rows(volts) - 1, 0, 0));
  // Position 0 puts the voltages in front of the values, as the surface layout requires.
  tlmx *surface = volt_col ? tlmx_join_cols(window.get(), volt_col.get(), 0) : nullptr;
  return stateye_pdf_new(axis, surface);
}

stateye_pdf *ber_rect_surface(stateye_pdf *pdf, int64_t size, int linear) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  const int64_t K = std::min<int64_t>(tlmx_rows(surface), tlmx_rows(pdf));
  int64_t N = std::max<int64_t>(size, K / 2);
  if (N < 3) return nullptr;
  // An odd N gives the grid a true centre point. A size of 0 with K = 20 gives 10, raised to 11,
  // and the flag is needed again when the rings are placed.
  const bool raised = N % 2 == 0;
  if (raised) ++N;
  if (N > kPdfMaxRows || N * (N + 1) > kTlmxGridMaxElems) return nullptr;
  double v0, v1;
  volt_range(surface, &v0, &v1);
  const double dt = 1.0 / static_cast<double>(N - 1), dv = (v1 - v0) / static_cast<double>(N - 1);
  // The last test also turns down voltages that fall from the first row to the last.
  if (dt == 0 || dv == 0 || dv <= 1e-9) return nullptr;
  const double total = grid_sum(pdf, -0.5, 0.5, dt, v0, v1, dv);
  if (!(total > 0)) return nullptr;

  tlmx *axis = new_table(N, 1);
  tlmx *out = new_table(N, N + 1);
  auto t_at = [&](int64_t i) { return -0.5 + static_cast<double>(i) * dt; };
  auto v_at = [&](int64_t i) { return v0 + static_cast<double>(i) * dv; };
  for (int64_t i = 0; axis && out && i < N; ++i) {
    tlmx_set(axis, static_cast<int32_t>(i), 0, t_at(i));
    tlmx_set(out, static_cast<int32_t>(i), 0, v_at(i));
  }
  // With N = 11 this is index 5, where t_at gives 0 and v_at the middle of the voltage range.
  const int64_t c = N / 2;
  for (int64_t k = c; axis && out && k < N; ++k) {
    const double s =
        grid_sum(pdf, 2 * t_at(c) - t_at(k), t_at(k), dt, 2 * v_at(c) - v_at(k), v_at(k), dv);
    // Capped at 1 because a grid sum can exceed the total by rounding. The -100 replaces the minus
    // infinity that log10 would give for an empty rectangle.
    double q = std::min(s / total, 1.0);
    if (!linear) q = q > 0 ? std::log10(q) : -100.0;
    // The ring's low index, the mirror image of k through c: with an unraised N of 11, k = 7 gives
    // 3. It is one higher when N was raised, and index 0 is not used.
    const int64_t w = std::max<int64_t>(2 * c - k + (raised ? 1 : 0), 1);
    for (int64_t x = w; x <= k; ++x) {
      const auto xi = static_cast<int32_t>(x), wi = static_cast<int32_t>(w),
                 ki = static_cast<int32_t>(k);
      // Writes the four sides of the ring, rows wi and ki and then columns wi and ki; the + 1
      // steps over the voltage column.
      tlmx_set(out, wi, xi + 1, q);
      tlmx_set(out, ki, xi + 1, q);
      tlmx_set(out, xi, wi + 1, q);
      tlmx_set(out, xi, ki + 1, q);
    }
  }
  return stateye_pdf_new(axis, out);
}

stateye_pdf *ber_rect_from_values(tlmx *values, int64_t n, tlmx *volts, int64_t size) {
  obj_owned<tlmx> table(stateye_from_values(values, n, volts));
  return ber_rect_surface(table.get(), size, 0);
}

double eye_mask_fraction(stateye_pdf *pdf, tlmx *mask, double resolution) {
  tlmx *surface = stateye_pdf_surface(pdf);
  const int32_t cols = tlmx_cols(mask);
  if (!surface || (cols != 3 && cols != 5)) return 0;
  const int32_t lower = cols == 3 ? 2 : 4;
  // A resolution of 0, as eye_mask_margin passes, therefore means 100 steps per UI.
  const double res = std::max(resolution, 100.0);
  double v0, v1;
  volt_range(surface, &v0, &v1);
  const double span = v1 - v0;
  const double dt = 1.0 / res;
  // At least 100 voltage steps: at resolution 100 a span of 0.8 gives 0.008, while a span of 2.5
  // gives 250 steps of 0.01.
  const double dv = span / std::max(std::trunc(res * std::fabs(span)), 100.0);
  if (!(dv >= 1e-10)) return -1;
  const double total = grid_sum(pdf, -0.5, 0.5, dt, v0, v1, dv);
  if (!(total > 0)) return 0;
  const double t_first = tlmx_get(mask, 0, 0), t_last = tlmx_get(mask, tlmx_rows(mask) - 1, 0);
  double sum = 0;
  // Mask times go into the density lookup unshifted, so column 0 of the mask must use the
  // density's own time axis, with the eye centre at 0, and not the 0 to 1 of a contour table.
  for (double t = t_first; t <= t_last; t += dt) {
    const double lo = at_ui(mask, t, lower), hi = at_ui(mask, t, 1);
    // Skips positions where the mask has no height, or where an edge is NaN.
    if (!(lo < hi)) continue;
    for (double v = lo; v <= hi; v += dv) sum += xyz_lookup(pdf, t, v, 0, nullptr);
  }
  return sum / total;
}

double eye_mask_margin(stateye_pdf *pdf, double a) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface || !(a > 0 && a < 1)) return 0;
  double v0, v1;
  volt_range(surface, &v0, &v1);
  // Both sides are scaled by the square root, so the area is a. For a = 0.25 the mask spans -0.25
  // to 0.25 UI and half the voltage range; two rows are enough, since the edges are interpolated
  // between them.
  const double s = std::sqrt(a), vm = (v0 + v1) / 2, half = (v1 - v0) * s / 2;
  obj_owned<tlmx> mask(new_table(2, 3));
  if (!mask) return 0;
  const double rows[2][3] = {{-s / 2, vm + half, vm - half}, {s / 2, vm + half, vm - half}};
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) tlmx_set(mask.get(), r, c, rows[r][c]);
  return eye_mask_fraction(pdf, mask.get(), 0);
}

// The bisection rests on a larger rectangle holding a larger share of the mass: a share at or
// below f raises the lower bound, otherwise the upper bound drops.
double eye_mask_area_for_fraction(stateye_pdf *pdf, double f, double tolerance, int64_t iterations,
                                  int *converged) {
  if (converged) *converged = 0;
  if (!(f > 0)) return 0;
  if (tolerance <= 0) tolerance = 0.01;
  if (iterations <= 0) iterations = 30;
  double lo = 0, hi = 1, a = 0.5, best = a, best_error = INFINITY;
  for (int64_t i = 0; i < iterations; ++i) {
    const double m = eye_mask_margin(pdf, a);
    // Keeps the closest area tried, so a search that runs out of iterations still returns its best
    // value rather than its last midpoint.
    if (std::fabs(m - f) < best_error) {
      best_error = std::fabs(m - f);
      best = a;
    }
    // The tolerance is relative to f: for f = 0.1 and 0.01 the share must come within 0.001.
    if (std::fabs(f - m) < std::fabs(f) * tolerance) {
      if (converged) *converged = 1;
      break;
    }
    if (m <= f)
      lo = a;
    else
      hi = a;
    a = (lo + hi) / 2;
  }
  return best;
}

// --- output helpers ---

stateye_pdf *density_normalize_cols(stateye_pdf *pdf) {
  if (!stateye_pdf_surface(pdf)) return nullptr;
  stateye_pdf *out = xyz_copy(pdf);
  tlmx *surface = stateye_pdf_surface(out);
  // Starts at column 1 to leave the voltages as they are. If the copy failed, surface is null and
  // the loop does not run.
  for (int32_t c = 1; surface && c < tlmx_cols(surface); ++c) {
    double sum = 0;
    for (int32_t r = 0; r < tlmx_rows(surface); ++r) sum += tlmx_get(surface, r, c);
    for (int32_t r = 0; r < tlmx_rows(surface); ++r) {
      // The sum includes negative entries, which are set to 0 only afterwards, so a column that
      // had some can add up to more than 1.
      const double v = sum > 0 ? tlmx_get(surface, r, c) / sum : 0.0;
      tlmx_set(surface, r, c, v > 0 ? v : 0.0);
    }
  }
  return out;
}

stateye_pdf *density_close_period(stateye_pdf *pdf) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  const int32_t n = tlmx_rows(pdf), rows = tlmx_rows(surface);
  const double first = tlmx_get(pdf, 0, 0), last = tlmx_get(pdf, n - 1, 0);
  if (!(std::fabs(last - first - 1) > 1e-8))
    return stateye_pdf_new(mx_plain_copy(pdf), mx_plain_copy(surface));
  tlmx *axis = new_table(static_cast<int64_t>(n) + 1, 1);
  tlmx *out = new_table(rows, static_cast<int64_t>(n) + 2);
  for (int32_t r = 0; axis && r < n; ++r) tlmx_set(axis, r, 0, tlmx_get(pdf, r, 0));
  // The step comes from the first two positions. An axis of -0.5, -0.25, 0 and 0.25 gains 0.5,
  // which is one UI after the first.
  if (axis) tlmx_set(axis, n, 0, last + (tlmx_get(pdf, 1, 0) - first));
  for (int32_t r = 0; out && r < rows; ++r) {
    for (int32_t c = 0; c <= n; ++c) tlmx_set(out, r, c, tlmx_get(surface, r, c));
    // One UI after the first position the eye repeats, so the added column is value column 1.
    tlmx_set(out, r, n + 1, tlmx_get(surface, r, 1));
  }
  return stateye_pdf_new(axis, out);
}

int32_t mx_round_entries(tlmx *m) {
  if (!m) return 0;
  for (int32_t c = 0; c < tlmx_cols(m); ++c)
    for (int32_t r = 0; r < tlmx_rows(m); ++r) {
      const double x = tlmx_get(m, r, c), t = std::trunc(x);
      // An exact half goes down, and negative numbers are only cut towards 0: 2.5 gives 2, 2.6
      // gives 3 and -2.6 gives -2.
      tlmx_set(m, r, c, x - t > 0.5 ? t + 1 : t);
    }
  return tlmx_cols(m);
}

tlmx *mx_plain_copy(tlmx *m) {
  if (!m) return nullptr;
  tlmx *out = new_table(tlmx_rows(m), tlmx_cols(m));
  for (int32_t c = 0; out && c < tlmx_cols(m); ++c)
    for (int32_t r = 0; r < tlmx_rows(m); ++r) tlmx_set(out, r, c, tlmx_get(m, r, c));
  return out;
}
