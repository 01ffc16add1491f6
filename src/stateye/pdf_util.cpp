/*
 * Measures, normalises, convolves and re-centres density tables that hold positions in column 0
 * and values from column 1 on. The log masses and the normalisation share one integral helper, so
 * a table scaled with a given mode integrates to 1 under that same mode. Gaussian smoothing runs
 * as a chain: a two-Gaussian grid becomes a unit kernel, which is then convolved with a lengthened
 * copy of the table. Both re-centrings take their period ends and split row from one helper. Only
 * the normalisation edits its argument; the table-building functions return new tables, or NULL on
 * failure.
 */
#include "stateye/pdf_util.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "numerics/cplx.h"
#include "numerics/fft_conv.h"
#include "numerics/sample_tbl.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"
#include "stateye/pdf_grid_impl.h"

namespace {

using pdf_grid::new_table;

double position(tlmx *m, int32_t row) { return tlmx_get(m, row, 0); }
double first_position(tlmx *m) { return position(m, 0); }
double last_position(tlmx *m) { return position(m, tlmx_rows(m) - 1); }

// Integral of column 1 from x0 to x1: the left Riemann sum of the table lookup.
double integral(tlmx *m, double x0, double x1, int mode) {
  cplx from{x0, 0.0}, to{x1, 0.0}, sum;
  tlmx_col_integral(&sum, m, &from, &to, 0, 1, mode, 0);
  return sum.re;
}

// Copies row `from` of src into row `to` of dst, columns 0 .. cols - 1, with shift added to the
// position.
void copy_row(tlmx *dst, int32_t to, tlmx *src, int32_t from, int32_t cols, double shift) {
  for (int32_t col = 0; col < cols; ++col) {
    cplx value;
    tlmx_get_c(&value, src, from, col);
    // Only the real part of the position moves; values and imaginary parts are carried over
    // unchanged.
    if (col == 0) value.re += shift;
    tlmx_set_c(dst, to, col, &value);
  }
}

// New dense matrix of the table's kind; NULL when the data cannot be had.
tlmx *new_like(tlmx *table, int64_t rows, int32_t cols) {
  return new_table(rows, cols, tlmx_is_complex(table));
}

// The period ends of the re-centring and the first row past its middle.
struct period {
  double lo, hi;
  // Equals the row count when no position lies past the middle, so it must be checked before it is
  // used as a row index.
  int32_t mid_row;
};

// An end passed as NULL defaults to the table's first or last position. The scan stops at the
// first larger position and so expects ascending rows; a row exactly on the middle belongs to the
// lower half: positions 0, 0.5, 1 give row 2.
period period_of(tlmx *table, double *lo, double *hi) {
  period p{lo ? *lo : first_position(table), hi ? *hi : last_position(table), 0};
  if (lo) *lo = p.lo;
  if (hi) *hi = p.hi;
  const double middle = (p.lo + p.hi) / 2;
  const int32_t rows = tlmx_rows(table);
  while (p.mid_row < rows && !(position(table, p.mid_row) > middle)) ++p.mid_row;
  return p;
}

}  // namespace

// --- probability masses ---

double pdf_log_mass(tlmx *table, const double *left_end, const double *right_start, int mode) {
  if (!table || (!left_end && !right_start)) return 0.0;
  const double first = first_position(table), last = last_position(table);
  const double total = integral(table, first, last, mode);
  if (!(total > 0.0) || !std::isfinite(total)) return 0.0;
  // Starting from minus the log of the total makes a right tail alone come out as a share of the
  // whole: total 2 and tail 0.02 give -0.301 - 1.699 = -2.
  double r = -std::log10(total);
  if (left_end) {
    const double f = integral(table, first, *left_end, mode);
    // Replaces the starting value rather than adding to it, because the total is already divided
    // out here. An empty tail leaves r as it was, which avoids the log of 0.
    if (f > 0.0) r = std::log10(f) - std::log10(total);
  }
  if (right_start) {
    const double g = integral(table, *right_start, last, mode);
    if (g > 0.0) return r + std::log10(g);
  }
  return r;
}

double pdf_log_mass_right(tlmx *table, double right_start, const double *left_end) {
  return pdf_log_mass(table, left_end, &right_start, 0);
}

int pdf_normalize_integral(tlmx *table, int mode) {
  if (!table || tlmx_cols(table) < 2) return 0;
  const double total = integral(table, first_position(table), last_position(table), mode);
  // The table is left untouched when its integral cannot serve as a divisor.
  if (total == 0.0 || !std::isfinite(total)) return 0;
  for (int32_t r = 0; r < tlmx_rows(table); ++r)
    tlmx_set(table, r, 1, tlmx_get(table, r, 1) / total);
  return 1;
}

// Sums plain magnitudes with no weighting by row spacing, the position column included. The row
// range is clamped to the table, and an inverted range gives 0. A column 1, 2, 1 with rows 1 to 1
// gives 2 / 4 = 0.5.
tlmx *mass_fraction(tlmx *table, int64_t first_row, int64_t last_row) {
  if (!table) return nullptr;
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table);
  tlmx *fractions = new_table(1, cols);
  const int64_t from = std::max<int64_t>(first_row, 0);
  const int64_t to = std::min<int64_t>(last_row, rows - 1);
  for (int32_t col = 0; fractions && col < cols; ++col) {
    double part = 0.0, whole = 0.0;
    for (int32_t r = 0; r < rows; ++r) {
      cplx value;
      const double magnitude = cplx_abs(tlmx_get_c(&value, table, r, col));
      whole += magnitude;
      if (r >= from && r <= to) part += magnitude;
    }
    tlmx_set(fractions, 0, col, whole > 0.0 ? part / whole : 0.0);
  }
  return fractions;
}

// --- Gaussian kernels and convolution ---

tlmx *gauss2_grid_half(double sigma1, double sigma2, double mean1, double mean2, double lo,
                       double hi, int64_t n) {
  if (!(sigma1 > 0.0) || !(sigma2 > 0.0)) return nullptr;
  if (n <= 0) n = 201;
  tlmx *table = new_table(n, 2);
  if (!table) return nullptr;
  const double step = n > 1 ? (hi - lo) / static_cast<double>(n - 1) : 0.0;
  // Moves a mean inside the range down to the grid point at or below it, counted from lo; a mean
  // outside stays as given. With lo = -1 and step 0.01, a mean of 0.005 becomes 0.
  auto snapped = [&](double mean) {
    if (step == 0.0 || !(mean >= lo && mean <= hi)) return mean;
    return lo + std::trunc((mean - lo) / step) * step;
  };
  mean1 = snapped(mean1);
  mean2 = snapped(mean2);
  // The density is taken at x / 2, so each bell peaks at x = 2 mean and is 2 sigma wide in x. The
  // extra factor 1/2 in the weight offsets that stretch: each term integrates to 1 over the whole
  // line, the pair to 2.
  const double w = 1.0 / (2.0 * std::sqrt(2.0 * std::acos(-1.0)));
  double x = lo;
  for (int32_t r = 0; r < n; ++r, x += step) {
    const double d1 = mean1 - x / 2, d2 = mean2 - x / 2;
    tlmx_set(table, r, 0, x);
    tlmx_set(table, r, 1,
             w / sigma1 * std::exp(-d1 * d1 / (2 * sigma1 * sigma1)) +
                 w / sigma2 * std::exp(-d2 * d2 / (2 * sigma2 * sigma2)));
  }
  return table;
}

tlmx *gauss_kernel_unit(double sigma) {
  // A count of 0 selects 201 points, a step of 0.01 over -1 to 1. What the range cuts off, and the
  // doubling from two equal terms, is divided out by the normalisation, which also accepts the
  // NULL a non-positive sigma gives.
  tlmx *kernel = gauss2_grid_half(sigma, sigma, 0.0, 0.0, -1.0, 1.0, 0);
  pdf_normalize_integral(kernel, 0);
  return kernel;
}

tlmx *pdf_conv_kernel(tlmx *table, tlmx *kernel, int normalise) {
  if (!table || !kernel || tlmx_cols(table) != 2 || tlmx_cols(kernel) != 2) return nullptr;
  // Works on a copy so that normalising leaves the caller's kernel unchanged.
  obj_owned<tlmx> unit(tlmx_copy(kernel));
  if (!unit) return nullptr;
  if (normalise) pdf_normalize_integral(unit.get(), 0);
  const int32_t rows = tlmx_rows(table);
  obj_owned<tlmx> extended(new_table(int64_t{rows} + 1, 2));
  if (!extended) return nullptr;
  for (int32_t r = 0; r < rows; ++r) copy_row(extended.get(), r, table, r, 2, 0.0);
  // One extra row repeats the last value a kernel span further on: a table ending at 1 with a
  // kernel over -1 to 1 gains a row at 3.
  const double span = last_position(kernel) - first_position(kernel);
  tlmx_set(extended.get(), rows, 0, last_position(table) + span);
  tlmx_set(extended.get(), rows, 1, tlmx_get(table, rows - 1, 1));
  return wave_conv_scaled(extended.get(), unit.get());
}

tlmx *pdf_conv_gauss(tlmx *table, double sigma) {
  if (!table || !(sigma > 0.0)) return nullptr;
  obj_owned<tlmx> kernel(gauss_kernel_unit(sigma));
  return kernel ? pdf_conv_kernel(table, kernel.get(), 0) : nullptr;
}

tlmx *pdf_conv_resampled(tlmx *a, tlmx *b) {
  if (!a || !b || tlmx_cols(a) != tlmx_cols(b)) return nullptr;
  // Matches row counts only; the position spacings of a and b are not compared.
  obj_owned<tlmx> resampled(tlmx_resample_rows(a, tlmx_rows(b), 0));
  return resampled ? conv(resampled.get(), b, kConvCentre) : nullptr;
}

tlmx *pdf_conv_tables(tlmx *a, tlmx *b) {
  if (!a || !b || tlmx_cols(a) != tlmx_cols(b) || tlmx_cols(a) < 2) return nullptr;
  // The shorter table is brought up to the longer one's row count, so 50 and 80 rows both become
  // 80.
  const int64_t n = std::max(tlmx_rows(a), tlmx_rows(b));
  obj_owned<tlmx> ra(tlmx_resample_rows(a, n, 0)), rb(tlmx_resample_rows(b, n, 0));
  if (!ra || !rb) return nullptr;
  const int32_t last_row = static_cast<int32_t>(n - 1), last_col = tlmx_cols(a) - 1;
  obj_owned<tlmx> va(tlmx_sub(ra.get(), 0, last_row, 1, last_col));
  obj_owned<tlmx> vb(tlmx_sub(rb.get(), 0, last_row, 1, last_col));
  // Positions are kept out of the convolution and rejoined afterwards; they come from a, so b's
  // are dropped.
  obj_owned<tlmx> positions(tlmx_sub(ra.get(), 0, last_row, 0, 0));
  if (!va || !vb || !positions) return nullptr;
  obj_owned<tlmx> convolved(conv(va.get(), vb.get(), kConvCentre));
  return convolved ? tlmx_join_cols(convolved.get(), positions.get(), 0) : nullptr;
}

// --- halves and re-centring ---

tlmx *mx_stack_rows(tlmx *a, tlmx *b) {
  if (!a || !b || tlmx_cols(a) != tlmx_cols(b) || tlmx_is_complex(a) != tlmx_is_complex(b))
    return nullptr;
  return tlmx_append_rows(a, b, 0);
}

tlmx *pdf_half_swap(tlmx *table) {
  if (!table) return nullptr;
  // The middle row goes with the lower part: five rows come out as 3, 4, 0, 1, 2. Positions travel
  // with their rows unshifted, so column 0 no longer ascends. With one or two rows there is no
  // upper part and the result is a plain copy.
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table), half = rows / 2;
  obj_owned<tlmx> lower(tlmx_sub(table, 0, half, 0, cols - 1));
  if (half + 1 > rows - 1) return lower.release();
  obj_owned<tlmx> upper(tlmx_sub(table, half + 1, rows - 1, 0, cols - 1));
  return upper && lower ? mx_stack_rows(upper.get(), lower.get()) : nullptr;
}

tlmx *pdf_recentre_mid(tlmx *table, double *lo, double *hi) {
  if (!table) return nullptr;
  const period p = period_of(table, lo, hi);
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table);
  tlmx *result = new_like(table, rows, cols);
  int32_t to = 0;
  // Upper rows come first, lowered by hi so that they end at 0 when hi is the last position.
  // Positions 0, 0.25, 0.5, 0.75, 1 become -0.25, 0, 0, 0.25, 0.5.
  for (int32_t r = p.mid_row; result && r < rows; ++r)
    copy_row(result, to++, table, r, cols, -p.hi);
  for (int32_t r = 0; result && r < p.mid_row; ++r) copy_row(result, to++, table, r, cols, 0.0);
  return result;
}

tlmx *pdf_recentre_wrap(tlmx *table, double *lo, double *hi) {
  if (!table) return nullptr;
  const period p = period_of(table, lo, hi);
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table);
  int32_t kept_end = p.mid_row;
  while (kept_end < rows && position(table, kept_end) <= p.hi) ++kept_end;
  // The wrapped part includes the split row itself, capped at the last row, so the result spans a
  // full period. Positions 0, 0.25, 0.5, 0.75, 1 give 0.75, 1 and then 1, 1.25, 1.5, 1.75.
  const int32_t wrapped = std::min(p.mid_row, rows - 1) + 1;
  tlmx *result = new_like(table, int64_t{kept_end - p.mid_row} + wrapped, cols);
  // Columns past the second keep the zeros of the new table.
  const int32_t written = std::min(cols, 2);
  int32_t to = 0;
  for (int32_t r = p.mid_row; result && r < kept_end; ++r)
    copy_row(result, to++, table, r, written, 0.0);
  for (int32_t r = 0; result && r < wrapped; ++r)
    copy_row(result, to++, table, r, written, p.hi - p.lo);
  return result;
}
