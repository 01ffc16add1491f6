/*
 * Turns a statistical-eye density into a table of error levels over one unit interval, with time
 * across and voltage down. stateye_ber_contour does the work: it crops weak voltage rows, finds
 * the UI columns, copies them into new tables, then either sums the density outward in place or
 * builds bathtub curves and interpolates them back. The presets call it with fixed options,
 * stateye_ber_mix blends two finished surfaces, and density_bathtub picks a preset for an eye.
 * Column 0 of a surface holds voltages, so time row k belongs to surface column k + 1.
 */
#include "stateye/ber_surface.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/xyz.h"
#include "stateye/ber_table.h"
#include "stateye/density_impl.h"
#include "stateye/eye_results.h"

namespace {

using density_impl::new_table;

// log10 value of a cell that no bathtub reached, and the floor of the direct family.
constexpr double kUncovered = -300.0;
constexpr double kDirectFloor = -100.0;

// Direct family: a probability as the surface holds it.
double prob_to_level(double p, bool linear) {
  if (p < 0) p = 0;
  if (linear) return p;
  // The negated test catches NaN as well as 0, so log10 is never asked for a value without a
  // finite result.
  if (!(p > 0)) return kDirectFloor;
  return std::max(std::log10(p), kDirectFloor);
}

// The fraction running / total, 0 when there is no total to divide by.
double share(double running, double total) { return total > 0 ? running / total : 0.0; }

// Horizontal direct fill: in every voltage row cumulative sums outward from column m = (count +
// 1) / 2 (down to column 1 and from m + 1 up), over the row's total.
void cum_rows(tlmx *surface, int32_t count, bool linear) {
  // With count = 4 the values sit in columns 1 to 5 and m = 2: columns 2, 1 form the left half and
  // 3, 4, 5 the right, so the middle column counts once, on the right.
  const int32_t last = count + 1, m = (count + 1) / 2;
  for (int32_t r = 0; r < tlmx_rows(surface); ++r) {
    double total = 0;
    for (int32_t c = 1; c <= last; ++c) total += tlmx_get(surface, r, c);
    // Sized last + 1 so that the index is the column number; entry 0 stays unused. Row values 1,
    // 2, 2, 4, 1 give 0.3, 0.2 on the left and 0.2, 0.6, 0.7 on the right; the two outermost
    // shares add up to 1.
    std::vector<double> level(static_cast<size_t>(last) + 1);
    double running = 0;
    for (int32_t c = m; c >= 1; --c) {
      running += tlmx_get(surface, r, c);
      level[static_cast<size_t>(c)] = prob_to_level(share(running, total), linear);
    }
    running = 0;
    for (int32_t c = m + 1; c <= last; ++c) {
      running += tlmx_get(surface, r, c);
      level[static_cast<size_t>(c)] = prob_to_level(share(running, total), linear);
    }
    for (int32_t c = 1; c <= last; ++c) tlmx_set(surface, r, c, level[static_cast<size_t>(c)]);
  }
}

// Vertical direct fill: in every value column cumulative sums outward from row m = rows / 2 (from
// m - 1 down and from m up), over the column's total.
void cum_cols(tlmx *surface, bool linear) {
  // With 5 rows m = 2, so rows 1, 0 are summed downward and rows 2, 3, 4 upward; the middle row
  // belongs to the upper half.
  const int32_t rows = tlmx_rows(surface), m = rows / 2;
  for (int32_t c = 1; c < tlmx_cols(surface); ++c) {
    double total = 0;
    for (int32_t r = 0; r < rows; ++r) total += tlmx_get(surface, r, c);
    std::vector<double> level(static_cast<size_t>(rows));
    double running = 0;
    for (int32_t r = m - 1; r >= 0; --r) {
      running += tlmx_get(surface, r, c);
      level[static_cast<size_t>(r)] = prob_to_level(share(running, total), linear);
    }
    running = 0;
    for (int32_t r = m; r < rows; ++r) {
      running += tlmx_get(surface, r, c);
      level[static_cast<size_t>(r)] = prob_to_level(share(running, total), linear);
    }
    for (int32_t r = 0; r < rows; ++r) tlmx_set(surface, r, c, level[static_cast<size_t>(r)]);
  }
}

// Position (column 0) of the side's first smallest log10 BER.
double position_of_minimum(tlmx *side) {
  // The strict comparison keeps the earliest row on a tie, so a flat floor yields the position
  // nearest the start of the side.
  int32_t best = 0;
  for (int32_t r = 1; r < tlmx_rows(side); ++r)
    if (tlmx_get(side, r, 1) < tlmx_get(side, best, 1)) best = r;
  return tlmx_get(side, best, 0);
}

// The cells a side was written into (the linear output turns only those into BER).
struct coverage {
  int32_t rows = 0;
  std::vector<char> cells;  // surface row r, value column c at (c - 1) x rows + r
  // Column-major index: with 10 rows, row 4 of value column 3 is cell 2 x 10 + 4 = 24. Column 0
  // holds voltages and has no cell.
  void mark(int32_t r, int32_t c) { cells[static_cast<size_t>(c - 1) * rows + r] = 1; }
  bool covered(int32_t r, int32_t c) const { return cells[static_cast<size_t>(c - 1) * rows + r]; }
};

// Bathtub values must go through here, because a cell written without its mark is turned into 0 by
// the linear output.
void put(tlmx *surface, coverage *cov, int32_t r, int32_t c, double v) {
  tlmx_set(surface, r, c, v);
  cov->mark(r, c);
}

// Writes a side into voltage row r: the left side over axis rows 0 .. trunc(e), the right side
// over trunc(e) .. last, e the side's minimum position in axis steps.
void fill_row(tlmx *axis, tlmx *surface, coverage *cov, int32_t r, tlmx *side, bool left) {
  const int32_t n = tlmx_rows(axis);
  const double t0 = tlmx_get(axis, 0, 0), t1 = tlmx_get(axis, 1, 0);
  // Without a step between the first two positions the split cannot be computed, so the row keeps
  // its blank value.
  if (!(t1 != t0)) return;
  // Only the first step is measured, so the axis has to be evenly spaced. With t0 = -0.5, a step
  // of 0.125 and a minimum at 0.0625 the quotient is 4.5 and the split is row 4.
  const double e = std::trunc((position_of_minimum(side) - t0) / (t1 - t0));
  // Clamping before the cast keeps a far-off minimum inside int32_t. A split of -1 leaves the left
  // side no rows and the right side the whole row; a split of n does the reverse.
  const int32_t split = static_cast<int32_t>(std::clamp(e, -1.0, static_cast<double>(n)));
  const int32_t first = left ? 0 : std::max(split, 0), last = left ? std::min(split, n - 1) : n - 1;
  for (int32_t k = first; k <= last; ++k)
    put(surface, cov, r, k + 1, tlmx_interp(side, tlmx_get(axis, k, 0), 0, 1, 0, nullptr, nullptr));
}

// Writes a side into value column c: the lower side from row 0 up to trunc(e), stopping at the
// first row above the side's minimum voltage, the upper side from trunc(e) to the last row.
void fill_col(tlmx *surface, coverage *cov, int32_t c, tlmx *side, bool lower) {
  const int32_t rows = tlmx_rows(surface);
  const double w0 = tlmx_get(surface, 0, 0), w1 = tlmx_get(surface, 1, 0);
  // Voltage steps of 1e-16 or less count as no step, and the column is left blank.
  if (!(std::fabs(w1 - w0) > 1e-16)) return;
  const double v_min = position_of_minimum(side);
  const double e = std::trunc((v_min - w0) / (w1 - w0));
  const int32_t split = static_cast<int32_t>(std::clamp(e, -1.0, static_cast<double>(rows)));
  const int32_t first = lower ? 0 : std::max(split, 0);
  const int32_t last = lower ? std::min(split, rows - 1) : rows - 1;
  for (int32_t r = first; r <= last; ++r) {
    const double v = tlmx_get(surface, r, 0);
    // Truncation toward zero can give row 0 although the minimum lies below it: w0 = 0.01, step
    // 0.02 and v_min = 0 give -0.5, hence 0. This test then stops the lower side before it writes
    // past its own minimum.
    if (lower && v > v_min) break;
    put(surface, cov, r, c, tlmx_interp(side, v, 0, 1, 0, nullptr, nullptr));
  }
}

// Extended family: every voltage row's (horizontal) or value column's (vertical) bathtub written
// into the result surface. False when a horizontal row yields no side.
bool fill_extended(tlmx *cropped_values, tlmx *cropped_volts, int32_t i, int32_t count, tlmx *axis,
                   tlmx *surface, coverage *cov, bool vertical, double trim, double ber_min) {
  if (vertical) {
    // The value matrix has no voltage column, so surface column k reads its column i + k - 1,
    // whereas the direct copy reads density column i + k.
    for (int32_t k = 1; k <= count + 1; ++k) {
      tlmx *upper = nullptr;
      obj_owned<tlmx> lower(
          density_vbathtub(cropped_values, i + k - 1, cropped_volts, trim, ber_min, &upper));
      // Ownership is taken after the call above, which is what fills the raw pointer; both sides
      // are then freed on each pass.
      obj_owned<tlmx> owned_upper(upper);
      // A missing side just leaves its cells blank. Both sides can write the split row, and the
      // upper one, written last, wins.
      if (lower) fill_col(surface, cov, k, lower.get(), true);
      if (upper) fill_col(surface, cov, k, upper, false);
    }
    return true;
  }
  for (int32_t r = 0; r < tlmx_rows(cropped_values); ++r) {
    tlmx *right = nullptr;
    // The row bathtub is not given i: it takes count + 1 columns around the middle of the matrix.
    // They are the columns of the vertical branch when cols / 2 - count / 2 equals i.
    obj_owned<tlmx> left(density_hbathtub(cropped_values, r, count, trim, ber_min, &right));
    obj_owned<tlmx> owned_right(right);
    // Rows before this one are already written, so the caller has to discard the surface on false.
    if (!left || !right) return false;
    fill_row(axis, surface, cov, r, left.get(), true);
    fill_row(axis, surface, cov, r, right, false);
  }
  return true;
}

stateye_pdf *preset(stateye_pdf *pdf, double a, double b, double crop, int linear, int vertical,
                    int direct) {
  return stateye_ber_contour(pdf, a, b, crop, linear, vertical, direct);
}

using preset2_fn = stateye_pdf *(*)(stateye_pdf *, double, double);

// Both presets run on the same density and are mixed half and half on the grid of the horizontal
// one, since s1 supplies the grid. The two intermediate surfaces are freed on return.
stateye_pdf *mix_presets(stateye_pdf *pdf, double a, double b, preset2_fn h, preset2_fn v,
                         int logdomain) {
  obj_owned<tlmx> s1(h(pdf, a, b)), s2(v(pdf, a, b));
  return stateye_ber_mix(s1.get(), s2.get(), 0.5, 0.5, logdomain);
}

// The cumulative presets take no trim level; these adapters drop that argument so that they fit
// preset2_fn.
stateye_pdf *hcum_lin2(stateye_pdf *pdf, double, double b) { return stateye_hcum_lin(pdf, b); }
stateye_pdf *vcum_lin2(stateye_pdf *pdf, double, double b) { return stateye_vcum_lin(pdf, b); }
stateye_pdf *hcum_log2(stateye_pdf *pdf, double, double b) { return stateye_hcum_log(pdf, b); }
stateye_pdf *vcum_log2(stateye_pdf *pdf, double, double b) { return stateye_vcum_log(pdf, b); }

// The bathtub sides of a profile curve with the options of the density bathtubs.
tlmx *curve_bathtub(tlmx *curve, double trim, double ber_min, tlmx **right_out) {
  // No recentring and no Q column: the positions stay as the caller built them, so sides can be
  // looked up directly at axis times or voltages.
  return ber_table_extended(curve, right_out, 0, trim, ber_min, 0, nullptr);
}

}  // namespace

stateye_pdf *stateye_ber_contour(stateye_pdf *pdf, double trim, double ber_min, double crop,
                                 int linear, int vertical, int direct) {
  // The minimum is settled first because the trim level is checked against it. A ber_min of 1e-7
  // becomes 1e-20; a trim of 1e-13 with a ber_min of 1e-12 becomes 1e-8. Afterwards the trim level
  // lies above the minimum.
  if (ber_min <= 0 || ber_min >= 1e-8) ber_min = 1e-20;
  if (trim <= 0 || trim <= ber_min) trim = 1e-8;
  obj_owned<tlmx> cropped(stateye_crop_rows(pdf, crop, 0));
  tlmx *csurface = stateye_pdf_surface(cropped.get());
  if (!csurface) return nullptr;
  int32_t first_col = 0, last_col = 0;
  const int32_t count = stateye_ui_span(cropped.get(), &first_col, &last_col);
  // The second test also rejects a span of a single step: for count = 1 both columns equal i + 1.
  // From here on there are at least three time positions.
  if (count <= 0 || first_col >= last_col) return nullptr;
  // Back from the 1-based surface column to the 0-based time row.
  const int32_t i = first_col - 1, j = last_col, rows = tlmx_rows(csurface);

  // Four steps have five positions, both UI ends included, hence count + 1 rows; the surface has
  // one column more for the voltages.
  tlmx *axis = new_table(count + 1, 1);
  tlmx *surface = new_table(rows, count + 2);
  for (int32_t k = 0; axis && k <= count; ++k)
    tlmx_set(axis, k, 0, tlmx_get(cropped.get(), i + k, 0));
  // In the linear output an unreached cell reads 0, in the log output -300, which no cell of the
  // direct family can hold.
  const double blank = linear ? 0.0 : kUncovered;
  for (int32_t r = 0; surface && r < rows; ++r) {
    tlmx_set(surface, r, 0, tlmx_get(csurface, r, 0));
    for (int32_t c = 1; c <= count + 1; ++c)
      tlmx_set(surface, r, c, direct ? tlmx_get(csurface, r, i + c) : blank);
  }
  // The result holds these same tables, so the fills below change it by writing through surface,
  // and dropping result on an error path discards them.
  obj_owned<tlmx> result(stateye_pdf_new(axis, surface));
  if (!result || j - i != count) return nullptr;

  // The density was copied into the surface above, so the direct family works in place and needs
  // neither bathtubs nor coverage.
  if (direct) {
    if (vertical)
      cum_cols(surface, linear != 0);
    else
      cum_rows(surface, count, linear != 0);
    return result.release();
  }
  obj_owned<tlmx> values(stateye_pdf_values(cropped.get())),
      volts(stateye_pdf_volts(cropped.get()));
  coverage cov{rows, std::vector<char>(static_cast<size_t>(rows) * (count + 1), 0)};
  if (!values || !volts ||
      !fill_extended(values.get(), volts.get(), i, count, axis, surface, &cov, vertical != 0, trim,
                     ber_min))
    return nullptr;
  // The marks are needed because a log10 BER of 0 and a blank 0 look alike: a covered -12 becomes
  // 1e-12, while an unreached 0 would turn into a BER of 1.
  if (linear) {
    // Covered cells hold log10 BER (0 for a BER of 1); cells no side reached stay 0.
    for (int32_t c = 1; c <= count + 1; ++c)
      for (int32_t r = 0; r < rows; ++r)
        tlmx_set(surface, r, c, cov.covered(r, c) ? std::pow(10.0, tlmx_get(surface, r, c)) : 0.0);
  }
  return result.release();
}

stateye_pdf *stateye_crop_rows(stateye_pdf *pdf, double crop, int symmetric) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  const int32_t rows = tlmx_rows(surface), cols = tlmx_cols(surface);
  std::vector<double> sums(static_cast<size_t>(rows), 0.0);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 1; c < cols; ++c) {
      // This writes to the caller's density, even when the crop later fails. It precedes the sum
      // so that negative values cannot cancel real density in a row.
      if (tlmx_get(surface, r, c) < 0) tlmx_set(surface, r, c, 0.0);
      sums[static_cast<size_t>(r)] += tlmx_get(surface, r, c);
    }
  int32_t first = 0, last = rows - 1;
  if (crop >= 0) {
    // Rows must exceed the limit, so a crop of 0 still removes empty rows at the ends. Sums 0.5,
    // 3, 1000, 0.2, 4, 0 with crop 0.001 give a limit of 1 and keep rows 1 to 4; the weak row 3
    // stays because only the ends are trimmed.
    const double limit = crop * *std::max_element(sums.begin(), sums.end());
    first = 0;
    while (first < rows && !(sums[static_cast<size_t>(first)] > limit)) ++first;
    last = rows - 1;
    while (last >= 0 && !(sums[static_cast<size_t>(last)] > limit)) --last;
    if (symmetric && first < rows && last >= 0) {
      // With 10 rows, first = 1 and last = 6 the cuts are 1 and 3, so 3 rows go at each end and
      // rows 3 to 6 stay. A large cut can make the ends cross, which the check below turns into
      // NULL.
      const int32_t cut = std::max(first, rows - 1 - last);
      first = cut;
      last = rows - 1 - cut;
    }
  }
  // Two rows are the minimum because the column fill derives its voltage step from rows 0 and 1.
  if (first >= last) return nullptr;
  tlmx *axis = new_table(tlmx_rows(pdf), 1);
  for (int32_t r = 0; axis && r < tlmx_rows(pdf); ++r) tlmx_set(axis, r, 0, tlmx_get(pdf, r, 0));
  return stateye_pdf_new(axis, tlmx_sub(surface, first, last, 0, cols - 1));
}

int32_t stateye_ui_span(stateye_pdf *pdf, int32_t *first_col, int32_t *last_col) {
  if (first_col) *first_col = 0;
  if (last_col) *last_col = 0;
  if (!stateye_pdf_surface(pdf)) return 0;
  const int32_t n = tlmx_rows(pdf);
  // For positions -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75 this finds i = 1 and j = 5: four steps,
  // *first_col = 2 and *last_col = 5.
  int32_t i = 0;
  while (i < n && !(tlmx_get(pdf, i, 0) >= -0.5)) ++i;
  if (i == n) i = 0;
  int32_t j = i + 1;
  while (j < n && !(tlmx_get(pdf, j, 0) >= 0.5)) ++j;
  // An end that is not found becomes 0, which makes j - i zero or negative, so the count comes out
  // as 0.
  if (j == n) j = 0;
  if (first_col) *first_col = i + 1;
  if (last_col) *last_col = j;
  return std::max(j - i, 0);
}

// --- presets ---

stateye_pdf *stateye_hbath_lin(stateye_pdf *pdf, double a, double b) {
  return preset(pdf, a, b, 0.001, 1, 0, 0);
}
stateye_pdf *stateye_hbath_log(stateye_pdf *pdf, double a, double b) {
  return preset(pdf, a, b, 0.001, 0, 0, 0);
}
stateye_pdf *stateye_vbath_lin(stateye_pdf *pdf, double a, double b) {
  return preset(pdf, a, b, 0.001, 1, 1, 0);
}
stateye_pdf *stateye_vbath_log(stateye_pdf *pdf, double a, double b) {
  return preset(pdf, a, b, 0.001, 0, 1, 0);
}
stateye_pdf *stateye_hcum_lin(stateye_pdf *pdf, double b) {
  // The trim level is passed as 0 because the direct family does not use it.
  return preset(pdf, 0, b, 0.001, 1, 0, 1);
}
stateye_pdf *stateye_hcum_log(stateye_pdf *pdf, double b) {
  return preset(pdf, 0, b, 0.001, 0, 0, 1);
}
// The vertical sums crop at 0 rather than 0.001, so weak outer rows still count toward each
// column's total; only empty rows at the ends go.
stateye_pdf *stateye_vcum_lin(stateye_pdf *pdf, double b) { return preset(pdf, 0, b, 0, 1, 1, 1); }
stateye_pdf *stateye_vcum_log(stateye_pdf *pdf, double b) { return preset(pdf, 0, b, 0, 0, 1, 1); }

stateye_pdf *stateye_bath_lin(stateye_pdf *pdf, double a, double b) {
  return mix_presets(pdf, a, b, stateye_hbath_lin, stateye_vbath_lin, 0);
}
stateye_pdf *stateye_bath_log(stateye_pdf *pdf, double a, double b) {
  return mix_presets(pdf, a, b, stateye_hbath_log, stateye_vbath_log, 1);
}
stateye_pdf *stateye_cum_lin(stateye_pdf *pdf, double b) {
  // The 0 passed for the trim level is dropped by the adapters.
  return mix_presets(pdf, 0, b, hcum_lin2, vcum_lin2, 0);
}
stateye_pdf *stateye_cum_log(stateye_pdf *pdf, double b) {
  return mix_presets(pdf, 0, b, hcum_log2, vcum_log2, 1);
}

stateye_pdf *stateye_ber_mix(stateye_pdf *s1, stateye_pdf *s2, double w1, double w2,
                             int logdomain) {
  if (!stateye_pdf_surface(s1) || !stateye_pdf_surface(s2)) return nullptr;
  stateye_pdf *out = xyz_copy(s1);
  tlmx *surface = stateye_pdf_surface(out);
  if (!surface) {
    obj_release(out);
    return nullptr;
  }
  // A weight without a logarithm becomes a factor of 1e-300, which keeps the exponents finite and
  // the term negligible.
  const double l1 = w1 > 0 ? std::log10(w1) : -300.0, l2 = w2 > 0 ? std::log10(w2) : -300.0;
  for (int32_t k = 0; k < tlmx_rows(out); ++k) {
    const double t = tlmx_get(out, k, 0);
    for (int32_t r = 0; r < tlmx_rows(surface); ++r) {
      const double g = tlmx_get(surface, r, k + 1);
      // s2 is looked up by time and voltage, not by index, because its rows can differ: the
      // horizontal and vertical cumulative presets crop differently.
      const double h = xyz_lookup(s2, t, tlmx_get(surface, r, 0), 0, nullptr);
      // The log domain averages probabilities, not exponents: -4 and -6 with weights 0.5 give
      // log10(5.05e-5), about -4.3. Two unreached cells at -300 give -300 again.
      tlmx_set(surface, r, k + 1,
               logdomain ? std::log10(std::pow(10.0, g + l1) + std::pow(10.0, h + l2))
                         : w1 * g + w2 * h);
    }
  }
  return out;
}

// --- density bathtubs ---

tlmx *density_hbathtub(tlmx *values, int32_t row, int32_t count, double trim, double ber_min,
                       tlmx **right_out) {
  if (right_out) *right_out = nullptr;
  if (!values || count < 1 || row < 0 || row >= tlmx_rows(values)) return nullptr;
  obj_owned<tlmx> curve(new_table(static_cast<int64_t>(count) + 1, 2));
  if (!curve) return nullptr;
  // With 9 columns and count = 4 the start is 4 - 2 = 2, so columns 2 to 6 are read and the middle
  // column 4 lands at position 0.
  const int32_t start = tlmx_cols(values) / 2 - count / 2;
  for (int32_t k = 0; k <= count; ++k) {
    tlmx_set(curve.get(), k, 0, -0.5 + static_cast<double>(k) / count);
    tlmx_set(curve.get(), k, 1, tlmx_get(values, row, start + k));
  }
  return curve_bathtub(curve.get(), trim, ber_min, right_out);
}

tlmx *density_hbathtub_mid(tlmx *values, int32_t count, double trim, double ber_min,
                           tlmx **right_out) {
  // A matrix of a single row gives row -1, which the range check rejects with NULL.
  return density_hbathtub(values, tlmx_rows(values) / 2 - 1, count, trim, ber_min, right_out);
}

tlmx *density_vbathtub(tlmx *values, int32_t col, tlmx *volts, double trim, double ber_min,
                       tlmx **upper_out) {
  if (upper_out) *upper_out = nullptr;
  // Voltages and values are paired by row index, so differing row counts cannot be matched.
  if (!values || !volts || tlmx_rows(values) != tlmx_rows(volts) || col < 0 ||
      col >= tlmx_cols(values))
    return nullptr;
  const int32_t rows = tlmx_rows(values);
  obj_owned<tlmx> curve(new_table(rows, 2));
  if (!curve) return nullptr;
  for (int32_t r = 0; r < rows; ++r) {
    tlmx_set(curve.get(), r, 0, tlmx_get(volts, r, 0));
    tlmx_set(curve.get(), r, 1, tlmx_get(values, r, col));
  }
  return curve_bathtub(curve.get(), trim, ber_min, upper_out);
}

tlmx *density_vbathtub_mid(tlmx *values, tlmx *volts, double trim, double ber_min,
                           tlmx **upper_out) {
  return density_vbathtub(values, tlmx_cols(values) / 2, volts, trim, ber_min, upper_out);
}

stateye_pdf *density_bathtub(eye_acc *eye, int kind) {
  if (!eye) return nullptr;
  const double ber_min = eye_param_number(eye, "bathtub_ber_min");
  const double trim = eye_param_number(eye, "trimber");
  stateye_pdf *d = eye_density_isijn(eye);
  if (!d) return nullptr;
  // Each branch picks a log10 preset, so the surfaces returned here hold exponents, not
  // probabilities.
  switch (kind) {
    case 1:
      return stateye_hbath_log(d, trim, ber_min);
    case 2:
      return stateye_vbath_log(d, trim, ber_min);
    case 3:
      return stateye_hcum_log(d, ber_min);
    case 4:
      return stateye_bath_log(d, trim, ber_min);
    case 5:
      return stateye_cum_log(d, ber_min);
    default:
      return stateye_vcum_log(d, ber_min);
  }
}

stateye_pdf *density_bathtub_k0(eye_acc *eye) { return density_bathtub(eye, 0); }
stateye_pdf *density_bathtub_k1(eye_acc *eye) { return density_bathtub(eye, 1); }
stateye_pdf *density_bathtub_k2(eye_acc *eye) { return density_bathtub(eye, 2); }
stateye_pdf *density_bathtub_k3(eye_acc *eye) { return density_bathtub(eye, 3); }
stateye_pdf *density_bathtub_k4(eye_acc *eye) { return density_bathtub(eye, 4); }
stateye_pdf *density_bathtub_k5(eye_acc *eye) { return density_bathtub(eye, 5); }
