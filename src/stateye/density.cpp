/*
 * Spreads a statistical-eye density by jitter along its rows and noise along its columns, and
 * reads voltages off its cumulative distribution. The spreading steps go through
 * `density_conv_axis`, which picks the row or column form; that form cuts out the selected lines,
 * convolves them and writes them back at their place in a zeroed matrix. The level lookups take
 * running sums down each column, scale them to end at 1, put the voltage axis beside them and
 * interpolate with the probability as the abscissa. Intermediate matrices sit in owning holders,
 * so an early return releases them.
 */
#include "stateye/density.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/sat.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"
#include "numerics/xyz.h"
#include "stateye/density_impl.h"
#include "stateye/jit_pdf.h"

namespace {

using density_impl::new_table;

bool real_operand(tlmx *m) { return m && !tlmx_is_complex(m); }

// The value column of `gauss_pdf_width`(n, width, sigma, 0); NULL when it cannot be made.
tlmx *gauss_kernel(int64_t n, double width, double sigma) {
  // Only the value column outlives this call; the table is released on return. `jitter_step` then
  // takes ownership of the column.
  tlmx *values = nullptr;
  obj_owned<tlmx> table(gauss_pdf_width(n, width, sigma, 0.0, &values));
  return values;
}

// One step of `density_apply_jitter`: current replaced by its convolution with kernel (rows or
// columns) and floored. A NULL kernel leaves current as it is; false when the convolution fails.
bool jitter_step(obj_owned<tlmx> *current, tlmx *kernel, bool along_voltage) {
  // `box_kernel_norm` gives NULL for a box wider than its span, and that step is then skipped. For
  // a Gaussian kernel NULL means failure, so those callers test for it before coming here.
  if (!kernel) return true;
  obj_owned<tlmx> owned_kernel(kernel);
  current->reset(density_conv_axis(current->get(), kernel, 0, -1, along_voltage));
  density_floor(current->get(), 0.0);
  return *current != nullptr;
}

// Kernel half-width in rows from a width and a step, saturating (0 for NaN).
int64_t half_width(double width, double step) { return sat_i64(width / step); }

// The 29 probability levels, as the repeated operations give them.
std::vector<double> cdf_levels() {
  // The rounding of the repeated operations decides where each loop stops: one zero, 19 decades
  // and 9 tenths make the 29 of kCdfLevelCount. Computing the levels another way could add or lose
  // an end value and change the number of surface columns.
  std::vector<double> levels{0.0};
  for (double x = 1e-20; x <= 0.1; x *= 10) levels.push_back(x);
  for (double x = 0.2; x <= 1.0; x += 0.1) levels.push_back(x);
  return levels;
}

// [axis column 0 | cdf]: the voltage against every cumulative column, for the level lookups.
tlmx *voltage_table(tlmx *cdf, tlmx *axis) {
  if (!real_operand(cdf) || !axis || tlmx_rows(axis) != tlmx_rows(cdf)) return nullptr;
  obj_owned<tlmx> volts(tlmx_sub(axis, 0, tlmx_rows(axis) - 1, 0, 0));
  return volts ? tlmx_join_cols(volts.get(), cdf, 1) : nullptr;
}

// Voltage at which column c of the cumulative distribution reaches the level.
double voltage_at(tlmx *table, int32_t c, double level) {
  // The usual roles are swapped: the level is sought in column c + 1, shifted by one because the
  // axis occupies column 0, and the voltage is read from column 0.
  return tlmx_interp(table, level, c + 1, 0, 0, nullptr, nullptr);
}

}  // namespace

tlmx *density_apply_jitter(tlmx *density, int64_t samples_per_ui, tlmx *axis, double rj, double dj,
                           double v_rj, double v_dj) {
  if (!real_operand(density) || !axis || samples_per_ui < 1) return nullptr;
  // A NaN or an infinity would spread over every bin and phase that a kernel reaches.
  if (!density_impl::all_finite(density) || !density_impl::all_finite(axis)) return nullptr;
  obj_owned<tlmx> current(tlmx_copy(density));
  if (!current) return nullptr;
  const int64_t columns = tlmx_cols(density), bins = tlmx_rows(density);
  const double n = static_cast<double>(samples_per_ui);
  if (rj > 0 && rj < 1) {
    // The width is the row span in UI, so that one kernel row equals one sample: 128 columns at 64
    // samples per UI span 2 UI, and 2 / 128 = 1 / 64 UI.
    tlmx *kernel = gauss_kernel(columns, static_cast<double>(columns) / n, rj);
    if (!kernel || !jitter_step(&current, kernel, false)) return nullptr;
  }
  if (dj > 0 && dj < 1) {
    // The half-width is cut to whole samples: 64 samples per UI and dj = 0.1 give 6.4, so k = 6
    // and a box of 12 samples. Jitter below one sample gives k = 0 and leaves the density
    // unchanged.
    const int64_t k = sat_i64(n * dj);
    if (k > 0 && !jitter_step(&current, box_kernel_norm(columns, k), false)) return nullptr;
  }
  const int32_t axis_rows = tlmx_rows(axis);
  const double vmin = tlmx_get(axis, 0, 0), vmax = tlmx_get(axis, axis_rows - 1, 0);
  if (v_rj > 0) {
    // The kernel steps by width / bins: a width of bins axis steps puts its rows on the bins.
    const double axis_step = axis_rows > 1 ? std::fabs(vmax - vmin) / (axis_rows - 1) : 0.0;
    if (!(axis_step > 0)) return nullptr;
    tlmx *kernel = gauss_kernel(bins, axis_step * static_cast<double>(bins), v_rj);
    if (!kernel || !jitter_step(&current, kernel, true)) return nullptr;
  }
  if (v_dj > 0) {
    const int64_t k = half_width(v_dj, tlmx_get(axis, 1, 0) - tlmx_get(axis, 0, 0));
    if (k > 0 && !jitter_step(&current, box_kernel_norm(bins, k), true)) return nullptr;
  }
  return current.release();
}

tlmx *density_conv_kernels(tlmx *density, tlmx *rj_time, tlmx *dj_time, tlmx *rj_voltage,
                           tlmx *dj_voltage) {
  if (!real_operand(density)) return nullptr;
  obj_owned<tlmx> current(tlmx_copy(density));
  struct step {
    tlmx *kernel;
    bool along_voltage;
  };
  // These kernels stay the caller's, unlike those passed to `jitter_step`. Once a convolution
  // fails, current is NULL, the remaining steps are skipped and NULL is returned.
  const step steps[] = {{dj_time, false}, {rj_time, false}, {dj_voltage, true}, {rj_voltage, true}};
  for (const step &s : steps)
    if (current && s.kernel)
      current.reset(density_conv_axis(current.get(), s.kernel, 0, -1, s.along_voltage));
  density_floor(current.get(), 0.0);
  return current.release();
}

tlmx *density_conv_axis(tlmx *density, tlmx *kernel, int64_t first, int64_t last,
                        int along_voltage) {
  return along_voltage ? density_conv_cols(density, kernel, first, last)
                       : density_conv_rows(density, kernel, first, last);
}

tlmx *density_conv_rows(tlmx *density, tlmx *kernel, int64_t first, int64_t last) {
  if (!real_operand(density) || !kernel) return nullptr;
  const int32_t rows = tlmx_rows(density), cols = tlmx_cols(density);
  first = std::max<int64_t>(first, 0);
  if (last < 0) last = rows - 1;
  if (last >= rows) return nullptr;
  obj_owned<tlmx> result(new_table(rows, cols));
  // An empty range, such as first = 5 with last = 3, is not an error: it gives the all-zero
  // matrix.
  if (!result || first > last) return result.release();
  obj_owned<tlmx> selected(
      tlmx_sub(density, static_cast<int32_t>(first), static_cast<int32_t>(last), 0, cols - 1));
  obj_owned<tlmx> convolved(selected ? density_impl::conv_rows_with(selected.get(), kernel)
                                     : nullptr);
  if (!convolved) return nullptr;
  // Row r of the convolved block belongs to row first + r of the result; rows outside the range
  // stay 0.
  for (int32_t r = 0; r <= last - first; ++r)
    for (int32_t c = 0; c < cols; ++c)
      tlmx_set(result.get(), static_cast<int32_t>(first) + r, c, tlmx_get(convolved.get(), r, c));
  return result.release();
}

tlmx *density_conv_cols(tlmx *density, tlmx *kernel, int64_t first, int64_t last) {
  if (!real_operand(density) || !kernel) return nullptr;
  const int32_t rows = tlmx_rows(density), cols = tlmx_cols(density);
  first = std::max<int64_t>(first, 0);
  if (last < 0) last = cols - 1;
  if (last >= cols) return nullptr;
  obj_owned<tlmx> result(new_table(rows, cols));
  if (!result || first > last) return result.release();
  obj_owned<tlmx> selected(
      tlmx_sub(density, 0, rows - 1, static_cast<int32_t>(first), static_cast<int32_t>(last)));
  obj_owned<tlmx> convolved(selected ? density_impl::conv_cols_with(selected.get(), kernel)
                                     : nullptr);
  if (!convolved) return nullptr;
  for (int32_t c = 0; c <= last - first; ++c)
    for (int32_t r = 0; r < rows; ++r)
      tlmx_set(result.get(), r, static_cast<int32_t>(first) + c, tlmx_get(convolved.get(), r, c));
  return result.release();
}

tlmx *box_kernel_norm(int64_t n, int64_t k) {
  // The limit k <= n / 2 keeps the box inside the kernel. With n = 8 and k = 3, rows 1 to 6 each
  // hold 1 / 6, so the sum is 1 and the convolution keeps the mass except what runs over the
  // edges.
  if (k < 1 || k > n / 2 || n > kPdfMaxRows) return nullptr;
  tlmx *kernel = new_table(n, 1);
  const double value = 1.0 / static_cast<double>(2 * k);
  for (int64_t r = n / 2 - k; kernel && r < n / 2 + k; ++r)
    tlmx_set(kernel, static_cast<int32_t>(r), 0, value);
  return kernel;
}

int density_floor(tlmx *m, double x) {
  if (!m) return 0;
  // A negative x acts as 0, so no negative probability can be let through. NaN elements compare
  // false below and stay as they are.
  const double floor = std::max(x, 0.0);
  if (double *data = tlmx_is_complex(m) ? nullptr : mx_data(m)) {
    const int64_t count = int64_t{tlmx_rows(m)} * tlmx_cols(m);
    for (int64_t i = 0; i < count; ++i)
      if (data[i] < floor) data[i] = floor;
    return 1;
  }
  for (int32_t c = 0; c < tlmx_cols(m); ++c)
    for (int32_t r = 0; r < tlmx_rows(m); ++r)
      if (tlmx_get(m, r, c) < floor) tlmx_set(m, r, c, floor);
  return 1;
}

tlmx *centre_cols(tlmx *m, int64_t n) {
  if (!m || n < 1 || tlmx_cols(m) < n) return nullptr;
  // Both halves are truncated separately: 7 columns with n = 4 give first = 3 - 2 = 1, hence
  // columns 1 to 4.
  const int32_t first = tlmx_cols(m) / 2 - static_cast<int32_t>(n / 2);
  return tlmx_sub(m, 0, tlmx_rows(m) - 1, first, first + static_cast<int32_t>(n) - 1);
}

tlmx *mx_fill(int64_t rows, int64_t cols, double value) {
  if (cols > kPdfMaxRows) return nullptr;
  tlmx *m = new_table(rows, cols);
  for (int32_t c = 0; m && c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) tlmx_set(m, r, c, value);
  return m;
}

tlmx *mx_sub_first(tlmx *m, double *value_out) {
  tlmx *copy = tlmx_copy(m);
  if (!copy) return nullptr;
  cplx first;
  tlmx_get_c(&first, m, 0, 0);
  const cplx minus{-first.re, -first.im};
  tlmx_add_scalar_c(copy, &minus);
  if (value_out) *value_out = first.re;
  return copy;
}

int64_t peak_index(tlmx *m) {
  if (!m) return -1;
  int32_t min_row = 0, max_row = 0;
  double min = tlmx_get(m, 0, 0), max = min;
  for (int32_t r = 1; r < tlmx_rows(m); ++r) {
    const double v = tlmx_get(m, r, 0);
    if (v < min) {
      min = v;
      min_row = r;
    }
    if (v > max) {
      max = v;
      max_row = r;
    }
  }
  // The strict comparisons keep the earliest row of equal values, and equal magnitudes go to the
  // maximum. For 0.1, -0.6, 0.4 the minimum wins with 0.6 against 0.4, giving row 1.
  return std::fabs(min) > std::fabs(max) ? min_row : max_row;
}

tlmx *cdf_level_surface(tlmx *density, int64_t samples_per_ui, tlmx *axis) {
  if (!real_operand(density) || !axis || tlmx_rows(axis) != tlmx_rows(density) ||
      samples_per_ui < 1)
    return nullptr;
  // Without negative entries the running sums never fall down a column, which the lookup by level
  // relies on. The caller's density is changed by this.
  density_floor(density, 0.0);
  obj_owned<tlmx> cdf(mx_cumsum(density));
  if (!cdf) return nullptr;
  density_cdf_normalize(cdf.get());
  obj_owned<tlmx> table(voltage_table(cdf.get(), axis));
  const std::vector<double> levels = cdf_levels();
  const int32_t columns = tlmx_cols(density);
  obj_owned<tlmx> level_axis(table ? new_table(static_cast<int64_t>(levels.size()), 1) : nullptr);
  obj_owned<tlmx> surface(level_axis ? new_table(columns, static_cast<int64_t>(levels.size()) + 1)
                                     : nullptr);
  if (!surface) return nullptr;
  // Column columns / 2 is time 0: with 128 columns and 64 samples per UI, column 0 lies at -1 UI
  // and column 127 at 63 / 64 UI.
  for (int32_t c = 0; c < columns; ++c)
    tlmx_set(surface.get(), c, 0,
             static_cast<double>(c - columns / 2) / static_cast<double>(samples_per_ui));
  for (size_t k = 0; k < levels.size(); ++k) {
    const int32_t level_col = static_cast<int32_t>(k);
    tlmx_set(level_axis.get(), level_col, 0, levels[k]);
    for (int32_t c = 0; c < columns; ++c)
      tlmx_set(surface.get(), c, level_col + 1, voltage_at(table.get(), c, levels[k]));
  }
  // Once attached, the surface belongs to the level axis, so its holder must let go without
  // releasing it. If attaching fails, both holders still release their matrices.
  if (!xyz_attach_surface(level_axis.get(), surface.get())) return nullptr;
  surface.release();
  return level_axis.release();
}

int density_cdf_normalize(tlmx *m) {
  if (!m) return 0;
  const int32_t last = tlmx_rows(m) - 1;
  for (int32_t c = 0; c < tlmx_cols(m); ++c) {
    // The total is read before the loop because the last row is itself divided. Sums 2, 6, 8
    // become 0.25, 0.75, 1; a zero total is skipped, as 0 / 0 would fill the column with NaN.
    const double total = tlmx_get(m, last, c);
    if (total == 0.0) continue;
    for (int32_t r = 0; r <= last; ++r) tlmx_set(m, r, c, tlmx_get(m, r, c) / total);
  }
  return 1;
}

// Nothing is normalised here, so the level must be on the scale of the given distribution: a
// probability fits only when the columns end at 1.
tlmx *cdf_voltage_at_level(tlmx *cdf, tlmx *axis, double level) {
  obj_owned<tlmx> table(voltage_table(cdf, axis));
  tlmx *row = table ? new_table(1, tlmx_cols(cdf)) : nullptr;
  for (int32_t c = 0; row && c < tlmx_cols(cdf); ++c)
    tlmx_set(row, 0, c, voltage_at(table.get(), c, level));
  return row;
}

// Row r gains row rows - 1 - r, so the result is symmetric about the middle row and carries twice
// the mass: a column 1, 2, 5 becomes 6, 4, 6.
tlmx *density_mirror_sum(tlmx *density) {
  if (!density) return nullptr;
  obj_owned<tlmx> flipped(mx_flip_rows(density, 0, tlmx_rows(density) - 1));
  return flipped ? tlmx_add_mx(density, flipped.get()) : nullptr;
}
