/*
 * Resamples, transforms, convolves and integrates tables whose column 0 is the abscissa and whose
 * other columns are signals. The usual path is to bring a table onto a uniform grid, strip the
 * abscissa with `data_columns`, run the transform or convolution on the bare block, and put a new
 * axis in front with `with_axis`. Steps are taken from the first two abscissae, so the transforms
 * and convolutions presume even spacing. Intermediate matrices sit in `obj_owned` holders and are
 * released on each early return, while results are handed to the caller.
 */
#include "numerics/sample_tbl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/obj.h"
#include "numerics/fft_array.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_util.h"
#include "numerics/wave_table_impl.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;
using wave_table::axis_at;
using wave_table::count_of;
using wave_table::data_columns;
using wave_table::first_step;
using wave_table::grid_rows_limit;
using wave_table::scaled_axis;
using wave_table::span;
using wave_table::usable;
using wave_table::with_axis;

cplx scaled(cplx value, double factor) { return {value.re * factor, value.im * factor}; }

// Value of column col of the table at the real key (`tlmx_lookup`, edge values held outside).
cplx value_at(tlmx *t, double key, int32_t col) {
  const cplx k{key, 0.0};
  cplx value;
  tlmx_lookup(&value, t, &k, 0, col, 0, nullptr, nullptr);
  return value;
}

// The trapezoidal pulse at time m.
double pulse_at(double m, double width, double rise, double fall, double delay) {
  // The start is excluded and the end included. With width 4, rise 1, fall 2 and delay 0, the
  // value is 0 at m = 0, 0.5 at m = 0.5, 1 at m = 2 and 0.5 at m = 3. Zero rise or fall divides by
  // nothing, because o > 0 skips the first ramp and the plateau then reaches to the end.
  if (!(m > delay && m <= width + delay)) return 0.0;
  const double o = m - delay;
  if (rise <= 0.0 && fall <= 0.0) return 1.0;
  if (o < rise) return o / rise;
  if (o <= width - fall) return 1.0;
  if (o <= width) return (width - o) / fall;
  return 0.0;
}

// The grid's data block padded to a power of two rows by repeating its last row, or unchanged
// (NULL) when it has that many rows already; false when the padding fails.
bool pad_pow2(obj_owned<tlmx> &data) {
  const int64_t rows = pow2_min2(data->rows);
  if (rows <= data->rows) return true;
  obj_owned<tlmx> padded(mx_pad_rows_hold(data.get(), rows));
  if (!padded) return false;
  data = std::move(padded);
  return true;
}

// Relative slack with which a span counts as a whole number of steps.
constexpr double kWholeSteps = 1e-9;

// The table on the grid of step s over its span: itself when the grid has its row count,
// otherwise resampled (with area scaling when area is set) into holder. NULL when the grid is out
// of bounds or the resampling fails.
tlmx *on_grid(tlmx *t, double s, bool area, obj_owned<tlmx> &holder) {
  // An axis built as x0 + i dt spans (rows - 1) steps only up to rounding (0.3 / 0.1 is
  // 2.9999999999999996): truncated as it stands, the table would lose a row and be resampled onto
  // a stretched grid.
  const double steps = span(t) / s + 1.0;
  int64_t rows = 0;
  // The slack grows with the count. For a span of 0.3 and s = 0.1, steps is 3.9999999999999996,
  // and the added 4e-9 lifts it past 4, so a four-row table keeps its four rows.
  if (!count_of(steps + kWholeSteps * std::fabs(steps), grid_rows_limit(t->cols), &rows))
    return nullptr;
  // The result is borrowed either way, from the caller's table here or from holder below, so
  // holder must outlive its use.
  if (rows == t->rows) return t;
  holder.reset(wave_resample_uniform(t, rows, area ? 1 : 0));
  return holder.get();
}

}  // namespace

// --- uniform grids ---

tlmx *wave_resample_uniform(tlmx *t, int64_t n, int area) {
  // At least two rows are needed because the step divides by n - 1.
  if (!t || n < 2 || n > grid_rows_limit(t->cols)) return nullptr;
  const double x0 = axis_at(t, 0);
  const double dx = (axis_at(t, t->rows - 1) - x0) / static_cast<double>(n - 1);
  // Area scaling keeps the sum of the samples about the same when their number changes: going from
  // step 0.2 to step 0.1 doubles the samples and halves each value.
  const double factor = area ? std::fabs(dx / first_step(t)) : 1.0;
  // Catches a table whose first two abscissae coincide, where the division gives infinity or NaN.
  if (!std::isfinite(factor)) return nullptr;
  tlmx *grid = new_dense(n, t->cols, t->is_complex, nullptr);
  double x = x0;
  // The abscissa is accumulated, so rounding may carry the last one slightly past the table's end;
  // `value_at` then holds the edge value. A failed allocation skips the loop and returns NULL.
  for (int32_t row = 0; grid && row < n; ++row, x += dx) {
    tlmx_set(grid, row, 0, x);
    for (int32_t col = 1; col < t->cols; ++col) {
      cplx value = value_at(t, x, col);
      if (factor != 1.0) value = scaled(value, factor);
      tlmx_set_c(grid, row, col, &value);
    }
  }
  return grid;
}

tlmx *wave_resample_n(tlmx *t, int64_t n) { return wave_resample_uniform(t, n, 0); }

tlmx *wave_resample_pow2(tlmx *t, int64_t n) { return wave_resample_n(t, pow2_min2(n)); }

tlmx *wave_resample_pow2_self(tlmx *t) {
  if (!t) return nullptr;
  return wave_resample_pow2(t, t->rows);
}

// --- transforms ---

tlmx *wave_fft_resampled(tlmx *t, int forward, int64_t n, int pow2) {
  if (!t) return nullptr;
  if (pow2) n = pow2_min2(n);
  // Tested after the power-of-two rounding, so tiny requests become 256 in both modes. n is only a
  // lower limit: a table with at least n rows is transformed at its own length.
  if (n <= 3) n = 256;
  obj_owned<tlmx> resampled(t->rows < n ? wave_resample_n(t, n) : nullptr);
  if (t->rows < n && !resampled) return nullptr;
  // The transformed table's own steps give the new axis.
  tlmx *used = resampled ? resampled.get() : t;
  obj_owned<tlmx> data(data_columns(used));
  if (!data) return nullptr;
  const double length = static_cast<double>(data->rows);
  const double step = forward ? 1.0 / (first_step(used) * length) : 1.0 / (2.0 * span(used));
  if (!usable(step)) return nullptr;
  obj_owned<tlmx> transformed(forward ? mx_cfft_n(data.get(), data->rows)
                                      : mx_icfft_n(data.get(), data->rows));
  if (!transformed) return nullptr;
  // The upper half of a forward transform holds the negative frequencies, so only the first half
  // gets an axis.
  const int64_t rows = forward ? transformed->rows / 2 : transformed->rows;
  return with_axis(transformed.get(), scaled_axis(step), rows);
}

tlmx *wave_fft_n(tlmx *t, int forward, int64_t n) { return wave_fft_resampled(t, forward, n, 0); }

tlmx *spec_ifft_shift(tlmx *s, int shift) {
  if (!s) return nullptr;
  // Owns the complex form made from a real spectrum; for a complex input it stays empty and the
  // caller's matrix is used directly.
  obj_owned<tlmx> made(s->is_complex ? nullptr : tlmx_ri_to_complex(s));
  tlmx *spectrum = s->is_complex ? s : made.get();
  if (!spectrum) return nullptr;
  obj_owned<tlmx> time(mx_icfft_n(spectrum, spectrum->rows));
  if (!time || !shift) return time.release();
  // Rotating by half the rows moves time zero from the first row to the middle.
  return tlmx_rotate_rows(time.get(), time->rows / 2);
}

tlmx *spec_ifft(tlmx *s) { return spec_ifft_shift(s, 0); }

tlmx *wave_spec_to_time(tlmx *t, int keep_all) {
  obj_owned<tlmx> data(data_columns(t));
  if (!data) return nullptr;
  // keep_all acts twice: here it selects the half-length rotation, and below it keeps all time
  // rows instead of as many as t has.
  obj_owned<tlmx> time(spec_ifft_shift(data.get(), keep_all));
  obj_owned<tlmx> real_time(tlmx_real_part(time.get()));
  if (!real_time) return nullptr;
  double scale = span(t);
  // The time step is 1 / scale. When the inverse transform has a different row count from t, the
  // span is stretched in proportion: twice the rows double the scale and halve the step.
  if (real_time->rows != t->rows)
    scale *= static_cast<double>(real_time->rows) / static_cast<double>(t->rows);
  if (!usable(scale)) return nullptr;
  return with_axis(
      real_time.get(),
      [scale](int32_t row) {
        return cplx{static_cast<double>(row) / scale, 0.0};
      },
      keep_all ? real_time->rows : t->rows);
}

tlmx *wave_spec_to_time1(tlmx *t) { return wave_spec_to_time(t, 0); }

int wave_div_step(tlmx *t) {
  if (!t || t->cols < 2) return 0;
  // Column 0 is left alone by the loops, so the step stays the same and a second call would divide
  // the data again.
  const double step = first_step(t);
  if (!usable(step)) return 0;
  for (int32_t col = 1; col < t->cols; ++col) {
    for (int32_t row = 0; row < t->rows; ++row) {
      cplx value = element(t, row, col);
      value.re /= step;
      value.im /= step;
      tlmx_set_c(t, row, col, &value);
    }
  }
  return 1;
}

// --- padding and normalised resampling ---

tlmx *mx_pad_rows_zero(tlmx *m, int64_t n) {
  // NULL also means that m already has n rows, so callers compare the row counts first to tell
  // this from a failed allocation.
  if (!m || m->rows >= n) return nullptr;
  return tlmx_pad_rows(m, n - m->rows, 0);
}

tlmx *mx_pad_rows_hold(tlmx *m, int64_t n) {
  if (!m || m->rows >= n) return nullptr;
  return tlmx_pad_rows_fill(m, n - m->rows, 0, 1);
}

// The column count is taken from dst, and a dst with fewer rows than src is left untouched. With
// hold, copying 3 rows into 5 repeats row 2 in rows 3 and 4; without it those rows keep their
// contents.
void mx_copy_rows_hold(tlmx *dst, tlmx *src, int hold) {
  if (!dst || !src || dst->rows < src->rows) return;
  for (int32_t col = 0; col < dst->cols; ++col) {
    for (int32_t row = 0; row < src->rows; ++row) {
      const cplx value = element(src, row, col);
      tlmx_set_c(dst, row, col, &value);
    }
    if (!hold) continue;
    const cplx last = element(src, src->rows - 1, col);
    for (int32_t row = src->rows; row < dst->rows; ++row) tlmx_set_c(dst, row, col, &last);
  }
}

tlmx *mx_prepend_index(tlmx *m) {
  if (!m) return nullptr;
  // Held as a double so that the division below is not an integer one: four rows get 0, 0.25, 0.5
  // and 0.75, and 1 is not reached.
  const double rows = m->rows;
  return with_axis(m, [rows](int32_t row) { return cplx{row / rows, 0.0}; });
}

tlmx *mx_resample_norm(tlmx *m, int64_t n) {
  if (!m || n < 1 || n > grid_rows_limit(m->cols)) return nullptr;
  obj_owned<tlmx> indexed(mx_prepend_index(m));
  if (!indexed) return nullptr;
  tlmx *resampled = new_dense(n, m->cols, m->is_complex, nullptr);
  for (int32_t row = 0; resampled && row < n; ++row) {
    // Uses the same i / n convention as the prepended index. Going from 4 rows to 8, position
    // 0.125 falls midway between rows 0 and 1, and 0.875 lies beyond the last index 0.75, where
    // the last row is held.
    const double position = row / static_cast<double>(n);
    for (int32_t col = 0; col < m->cols; ++col) {
      // Column 0 of the indexed copy is the index, so the data columns sit one further right.
      const cplx value = value_at(indexed.get(), position, col + 1);
      tlmx_set_c(resampled, row, col, &value);
    }
  }
  return resampled;
}

tlmx *wave_data_cols(tlmx *t) { return data_columns(t); }

tlmx *mx_icfft_pow2(tlmx *m, int64_t n) {
  if (!m) return nullptr;
  // Zero rows are appended only up to n. The step to a power of two afterwards resamples the whole
  // block, so it stretches the data rather than padding it further.
  obj_owned<tlmx> padded(m->rows < n ? mx_pad_rows_zero(m, n) : nullptr);
  if (m->rows < n && !padded) return nullptr;
  tlmx *source = padded ? padded.get() : m;
  obj_owned<tlmx> resampled(mx_resample_norm(source, pow2_min2(source->rows)));
  if (!resampled) return nullptr;
  return mx_icfft_n(resampled.get(), resampled->rows);
}

// --- convolution on a common grid ---

tlmx *wave_conv_grid(tlmx *a, tlmx *b, int divide, int64_t out_rows, cplx *step_b, cplx *step_a,
                     int pow2, double scale, int no_area) {
  if (!a || !b || a->cols < 2 || b->cols < 2) return nullptr;
  cplx sb = step_b ? *step_b : cplx{0.0, 0.0};
  cplx sa = step_a ? *step_a : cplx{0.0, 0.0};
  // A zero step, or a missing pointer, stands for the table's own first step. The steps used are
  // written back even when the call fails later on.
  if (cplx_abs(&sb) == 0.0) sb = {first_step(b), 0.0};
  if (cplx_abs(&sa) == 0.0) sa = {first_step(a), 0.0};
  if (step_b) *step_b = sb;
  if (step_a) *step_a = sa;
  // The finer step wins, so neither table loses resolution.
  const cplx s = cplx_abs(&sb) < cplx_abs(&sa) ? sb : sa;
  // A common step of 0 (tables whose first abscissae repeat) has no grid.
  if (!usable(s.re)) return nullptr;
  obj_owned<tlmx> a_grid, b_grid;
  tlmx *ga = a, *gb = b;
  // Tables with equal steps and row counts are used as they are; their starting abscissae are not
  // compared.
  if (sb.re != sa.re || sb.im != sa.im || a->rows != b->rows) {
    // Only b is area-scaled, since its samples act as the weights of the sum: resampling it from
    // step 0.2 to 0.1 halves them and keeps their total. The values of a keep their height.
    gb = on_grid(b, s.re, !no_area, b_grid);
    ga = gb ? on_grid(a, s.re, false, a_grid) : nullptr;
    if (!ga) return nullptr;
  }
  obj_owned<tlmx> da(data_columns(ga)), db(data_columns(gb));
  if (!da || !db) return nullptr;
  // Fixed before the padding, so that padded rows do not lengthen the result: blocks of 100 and 60
  // rows still give 100 rows after being padded to powers of two.
  const int64_t kept = out_rows > 0 ? out_rows : std::max<int64_t>(da->rows, db->rows);
  if (pow2 && (!pad_pow2(da) || !pad_pow2(db))) return nullptr;
  obj_owned<tlmx> convolved(conv_fft_pad(da.get(), db.get(), divide, 0, 0));
  if (!convolved || kept > convolved->rows) return nullptr;
  // A scale of 0 means no scaling; any other value multiplies the result by the common step over
  // scale.
  if (scale != 0.0) {
    const cplx factor{s.re / scale, s.im / scale};
    tlmx_scale_c(convolved.get(), &factor);
  }
  obj_owned<tlmx> rows(
      tlmx_sub(convolved.get(), 0, static_cast<int32_t>(kept - 1), 0, convolved->cols - 1));
  cplx x = element(a, 0, 0);
  // The row argument is ignored and x advances by s on each call, so this relies on one call per
  // row, in ascending order. The axis starts at the first abscissa of a.
  return with_axis(rows.get(), [&x, &s](int32_t) {
    const cplx current = x;
    cplx_add(&x, &x, &s);
    return current;
  });
}

tlmx *wave_conv_ex(tlmx *a, tlmx *b, int divide, int pow2, double scale, int no_area) {
  cplx step_b{0.0, 0.0}, step_a{0.0, 0.0};
  return wave_conv_grid(a, b, divide, 0, &step_b, &step_a, pow2, scale, no_area);
}

tlmx *wave_conv_real(tlmx *a, tlmx *b, double scale) {
  obj_owned<tlmx> convolved(wave_conv_ex(a, b, 0, 1, scale, 0));
  return tlmx_real_part(convolved.get());
}

tlmx *wave_conv_scaled(tlmx *a, tlmx *b) {
  // Neither area scaling nor a scale is applied here. The common step is multiplied in afterwards,
  // read back from the axis of the result.
  obj_owned<tlmx> convolved(wave_conv_ex(a, b, 0, 1, 0.0, 1));
  tlmx *table = tlmx_real_part(convolved.get());
  if (table) tlmx_scale_skip0(table, axis_at(table, 1) - axis_at(table, 0));
  return table;
}

// --- pulse responses and running integrals ---

tlmx *wave_pulse_response(tlmx *t, double width, double rise, double fall, double delay,
                          int32_t points, tlmx **pulse_out) {
  if (pulse_out) *pulse_out = nullptr;
  // The negated comparisons also refuse NaN. Requiring width to exceed rise + fall leaves a
  // plateau between the ramps.
  if (!t || t->cols < 2 || !(width > 0.0) || !(width > rise + fall)) return nullptr;
  const double step = width / (points <= 0 ? 64 : points);
  const int64_t signals = t->cols - 1;
  int64_t count = 0;
  // With width 1 and points 0 the step is 1/64, so a span of 2 gives 128 rows.
  if (!count_of(span(t) / step, grid_rows_limit(signals), &count) || count < 1) return nullptr;
  obj_owned<tlmx> sampled(new_dense(count, signals, 0, nullptr));
  obj_owned<tlmx> pulse(sampled ? new_dense(count, signals, 0, nullptr) : nullptr);
  if (!pulse) return nullptr;
  for (int32_t row = 0; row < count; ++row) {
    // Time runs from 0, not from the first abscissa of t, and t is interpolated at that same time.
    // The pulse is repeated in each column to match the signals.
    const double m = row * step;
    const double value = pulse_at(m, width, rise, fall, delay);
    for (int32_t col = 0; col < signals; ++col) {
      tlmx_set(sampled.get(), row, col, tlmx_interp(t, m, 0, col + 1, 0, nullptr, nullptr));
      tlmx_set(pulse.get(), row, col, value);
    }
  }
  obj_owned<tlmx> response(conv(sampled.get(), pulse.get(), kConvFirst));
  if (!response) return nullptr;
  // Multiplying by the step turns the convolution sum into an approximation of the integral.
  tlmx_scale(response.get(), step);
  obj_owned<tlmx> table(with_axis(response.get(), scaled_axis(step)));
  if (!table) return nullptr;
  if (pulse_out) {
    *pulse_out = with_axis(pulse.get(), scaled_axis(step));
    // The response is dropped as well when the pulse table cannot be made, so the caller gets both
    // or neither.
    if (!*pulse_out) return nullptr;
  }
  return table.release();
}

tlmx *wave_pulse_response_rect(tlmx *t, double width, int32_t points) {
  return wave_pulse_response(t, width, 0.0, 0.0, 0.0, points, nullptr);
}

// Each interval contributes its right-hand value times its width. For x = 0, 1, 3 and y = 5, 2, 4
// the running sums in rows 1 and 2 are 2 and 10, and y = 5 counts only for the extremes.
tlmx *wave_cumint(tlmx *t, tlmx **stats_out) {
  if (stats_out) *stats_out = nullptr;
  if (!t || t->cols < 2) return nullptr;
  obj_owned<tlmx> integral(tlmx_build::new_like(t));
  obj_owned<tlmx> stats(integral ? new_dense(7, t->cols, 0, nullptr) : nullptr);
  if (!stats) return nullptr;
  for (int32_t row = 0; row < t->rows; ++row) {
    const cplx x = element(t, row, 0);
    tlmx_set_c(integral.get(), row, 0, &x);
  }
  for (int32_t col = 1; col < t->cols; ++col) {
    cplx sum{0.0, 0.0};
    double low = tlmx_get(t, 0, col), high = low;
    int32_t low_row = 0, high_row = 0;
    for (int32_t row = 1; row < t->rows; ++row) {
      const cplx y = element(t, row, col);
      const double dx = axis_at(t, row) - axis_at(t, row - 1);
      sum.re += y.re * dx;
      sum.im += y.im * dx;
      tlmx_set_c(integral.get(), row, col, &sum);
      // Strict comparisons keep the first of equal extremes. For complex data only the real part
      // is compared.
      if (y.re > high) {
        high = y.re;
        high_row = row;
      } else if (y.re < low) {
        low = y.re;
        low_row = row;
      }
    }
    // For x = 0, 1, 3 and y = 5, 2, 4 this is 10, 2, 5, 1, 0, 1, 0: the total, the extremes, their
    // abscissae and their rows. Column 0 of the statistics is not written.
    const double column[7] = {
        sum.re,          low, high, axis_at(t, low_row), axis_at(t, high_row), double(low_row),
        double(high_row)};
    for (int32_t k = 0; k < 7; ++k) tlmx_set(stats.get(), k, col, column[k]);
  }
  if (stats_out) *stats_out = stats.release();
  return integral.release();
}
