/*
 * Turns spectra into time responses and back by packing (real, imaginary) pairs into the layout of
 * the real FFT, and builds the band and step changes, causal rebuilds and table transforms on that
 * round trip. The inverse mx_fft packs the pairs and divides by the length; spectrum_of runs the
 * unscaled forward transform and unpacks. wave_resample, wave_spec_refine and table_op split a
 * table into axis and data columns, run the matrix function on the data and put an axis back.
 * Intermediate matrices sit in obj_owned, so early returns release them. No state is kept between
 * calls.
 */
#include "numerics/freq_resp.h"

#include <cmath>
#include <utility>

#include "foundation/obj.h"
#include "numerics/fft_array.h"
#include "numerics/fft_column_impl.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_util.h"
#include "numerics/wave_table_impl.h"
#include "numerics/win.h"

namespace {

using fft_column::own_column;
using fft_column::Plan;
using fft_column::read_real;
using fft_column::scratch;
using fft_column::Scratch;
using tlmx_build::element;
using tlmx_build::new_dense;
using wave_table::axis_at;
using wave_table::count_of;
using wave_table::data_columns;
using wave_table::first_step;
using wave_table::kept_axis;
using wave_table::scaled_axis;
using wave_table::span;
using wave_table::usable;
using wave_table::with_axis;

// A spectrum in pairs as a new dense real matrix of (real, imaginary) column pairs that the
// causality rebuilds may change.
tlmx *pairs_copy(tlmx *s) {
  if (!s) return nullptr;
  // Both branches make a new matrix, so zero_part and the rebuilds can write to the result without
  // touching the caller's spectrum.
  return s->is_complex ? tlmx_complex_to_ri(s) : tlmx_copy_as(s, kTlmxDense, 0);
}

// Zeroes the imaginary columns (1, 3, ...) of a real pairs matrix, or with real_part its real
// columns (0, 2, ...).
void zero_part(tlmx *pairs, bool real_part) {
  for (int32_t col = real_part ? 0 : 1; col < pairs->cols; col += 2)
    for (int32_t row = 0; row < pairs->rows; ++row) tlmx_set(pairs, row, col, 0.0);
}

// The time response of the pairs matrix with one part zeroed.
tlmx *time_of_part(tlmx *pairs, bool drop_real) {
  // Works on a second copy because callers transform the same pairs twice, once for each part.
  // Dropping the imaginary part leaves the even part of the response, dropping the real part the
  // odd one.
  obj_owned<tlmx> part(tlmx_copy(pairs));
  if (!part) return nullptr;
  zero_part(part.get(), drop_real);
  return mx_fft(part.get(), -1);
}

// The one-sided spectrum in pairs of the time responses (columns of 2n samples).
tlmx *spectrum_of(tlmx *time) {
  obj_owned<tlmx> packed(mx_fft(time, 1));
  return spec_unpack(packed.get());
}

// The data rebuilt from the frequency table's data columns, written into a dense copy of the
// table when the shapes agree (labels and metadata kept), otherwise behind its axis.
tlmx *into_table(tlmx *t, tlmx *data) {
  if (!data) return nullptr;
  // A complex table lands here because the rebuilt data is in real pairs, two columns for each
  // complex one, and cannot go back into the table's own columns.
  if (t->is_complex || data->rows != t->rows || data->cols != t->cols - 1)
    return with_axis(data, kept_axis(t));
  // Column 0 of the copy keeps the axis, so data column col goes to table column col + 1. A failed
  // copy skips the loops and is returned as null.
  tlmx *table = tlmx_copy_as(t, kTlmxDense, 0);
  for (int32_t col = 0; table && col < data->cols; ++col)
    for (int32_t row = 0; row < data->rows; ++row)
      tlmx_set(table, row, col + 1, tlmx_get(data, row, col));
  return table;
}

// The frequency table with its data columns passed through op.
template <class Op>
tlmx *table_op(tlmx *t, Op op) {
  obj_owned<tlmx> data(data_columns(t));
  if (!data) return nullptr;
  obj_owned<tlmx> result(op(data.get()));
  return into_table(t, result.get());
}

}  // namespace

// --- packing and column FFT ---

tlmx *spec_pack_c(tlmx *s) {
  if (!s || !s->is_complex) return nullptr;
  const int64_t n = s->rows;
  tlmx *packed = new_dense(2 * n, s->cols, 0, nullptr);
  for (int32_t col = 0; packed && col < s->cols; ++col) {
    // With n = 3 the six rows are re0, re1, im1, re2, im2, 0: the last index written is 2(n - 1) =
    // 4, and row 5 keeps the zero of the new matrix.
    double *column = own_column(packed, col);
    column[0] = tlmx_get(s, 0, col);
    for (int32_t j = 1; j < n; ++j) {
      const cplx value = element(s, j, col);
      column[2 * j - 1] = value.re;
      column[2 * j] = value.im;
    }
  }
  return packed;
}

tlmx *spec_pack(tlmx *s) {
  if (!s) return nullptr;
  if (s->is_complex) return spec_pack_c(s);
  obj_owned<tlmx> complex_columns(tlmx_ri_to_complex(s));
  return spec_pack_c(complex_columns.get());
}

tlmx *spec_unpack(tlmx *p) {
  if (!p || p->rows < 3) return nullptr;
  // Six packed rows give 7 / 2 = 3 spectrum rows and the last one reads indices 3 and 4, leaving
  // index 5 unread. Five packed rows also give 3, with every value used.
  const int64_t n = p->rows, rows = (n + 1) / 2;
  obj_owned<tlmx> pairs(new_dense(rows, 2 * int64_t{p->cols}, 0, nullptr));
  // The scratch column is requested only once pairs exists, so the single check below covers both
  // allocations.
  Scratch column(pairs ? scratch(n) : nullptr);
  if (!column) return nullptr;
  for (int32_t col = 0; col < p->cols; ++col) {
    // The packed column is read into scratch first, so p may be stored in another form than the
    // dense columns written here.
    read_real(p, col, n, column.get());
    double *re = own_column(pairs.get(), 2 * col), *im = own_column(pairs.get(), 2 * col + 1);
    re[0] = column[0];
    for (int64_t d = 1; d < rows; ++d) {
      re[d] = column[2 * d - 1];
      im[d] = column[2 * d];
    }
  }
  return pairs.release();
}

// Copies each column into the result and transforms it there, so m itself is not changed. Only an
// inverse on unpacked input goes through spec_pack; the other cases transform the columns of m as
// they are.
tlmx *mx_fft_real_cols(tlmx *m, int32_t sign, int packed) {
  if (!m) return nullptr;
  obj_owned<tlmx> packed_spectrum;
  if (sign < 0 && !packed) {
    // Packing doubles the rows, so the length is tested on the doubled count before anything is
    // allocated. Widening to 64 bits first keeps the doubling from overflowing.
    if (2 * int64_t{m->rows} > kFftPlanMaxLength) return nullptr;
    packed_spectrum.reset(spec_pack(m));
    if (!packed_spectrum) return nullptr;
  }
  tlmx *source = packed_spectrum ? packed_spectrum.get() : m;
  const int64_t n = source->rows;
  if (n > kFftPlanMaxLength) return nullptr;
  obj_owned<tlmx> result(new_dense(n, source->cols, 0, nullptr));
  // One plan serves all columns, since they share the length n. It is not made when the result
  // could not be allocated, so testing the plan covers both.
  Plan plan(result ? fft_plan_new_real(n) : nullptr);
  if (!plan) return nullptr;
  const double scale = 1.0 / static_cast<double>(n);
  for (int32_t col = 0; col < source->cols; ++col) {
    double *column = own_column(result.get(), col);
    read_real(source, col, n, column);
    fft_plan_run(plan.get(), column, sign);
    // Only the inverse is scaled, which makes an inverse followed by a forward transform return
    // the original level; sign 0 also stays unscaled.
    if (sign < 0)
      for (int64_t row = 0; row < n; ++row) column[row] *= scale;
  }
  return result.release();
}

tlmx *mx_fft(tlmx *m, int32_t sign) { return mx_fft_real_cols(m, sign, 0); }

// --- band, step and axis changes ---

tlmx *spec_band_resample(tlmx *s, double k) {
  obj_owned<tlmx> time(mx_fft(s, -1));
  if (!time) return nullptr;
  int64_t count = 0;
  // Four spectrum rows give 8 time samples; k = 1.5 makes that 12 samples, which unpack to 6 rows.
  // A zero or negative k cannot reach 3 samples, so the division by k below is not reached with
  // it.
  const double samples = static_cast<double>(time->rows) * k;
  if (!count_of(samples, wave_table::grid_rows_limit(time->cols), &count) || count < 3)
    return nullptr;
  obj_owned<tlmx> resampled(tlmx_resample_rows(time.get(), count, 0));
  if (!resampled) return nullptr;
  // The unscaled forward transform sums k times as many samples, which would raise the level by k.
  // A constant 1 sums to 8 over 8 samples and to 12 over 12; 12 / 1.5 is 8 again.
  tlmx_scale(resampled.get(), 1.0 / k);
  return spectrum_of(resampled.get());
}

tlmx *wave_resample(tlmx *t, double k) {
  obj_owned<tlmx> data(data_columns(t));
  obj_owned<tlmx> spectrum(spec_band_resample(data.get(), k));
  if (!spectrum) return nullptr;
  // At least 3 samples were needed, so the spectrum has at least 2 rows and last is not 0. The new
  // axis starts at 0 whatever the first abscissa of t was.
  const double extent = span(t), last = static_cast<double>(spectrum->rows - 1);
  return with_axis(spectrum.get(), [&](int32_t row) {
    return cplx{static_cast<double>(row) * k * extent / last, 0.0};
  });
}

tlmx *spec_refine(tlmx *s, double k) {
  obj_owned<tlmx> time(mx_fft(s, -1));
  if (!time) return nullptr;
  const int64_t n = time->rows;
  int64_t extra = 0;
  // Truncation is toward zero and the result is negative for k < 1: 8 samples give extra = 4 for k
  // = 1.5 and extra = -4 for k = 0.5.
  if (!count_of(static_cast<double>(n) * (k - 1.0), kFftPlanMaxLength, &extra)) return nullptr;
  const int64_t rows = n + extra;
  if (rows < 3 || rows > kFftPlanMaxLength || rows > wave_table::grid_rows_limit(time->cols))
    return nullptr;
  obj_owned<tlmx> lengthened(new_dense(rows, time->cols, 0, nullptr));
  if (!lengthened) return nullptr;
  // The positive times stay at the start and the negative ones at the end; the middle is where
  // zeros go in (or samples come out).
  const int64_t half = (extra > 0 ? n : rows) / 2;
  // Lengthening 8 samples to 12 has half = 4: samples 0-3 stay, 4-7 move to 8-11 and rows 4-7
  // remain zero. Shortening 8 to 4 has half = 2 and keeps samples 0, 1, 6 and 7.
  for (int32_t col = 0; col < time->cols; ++col) {
    const double *from = own_column(time.get(), col);
    double *to = own_column(lengthened.get(), col);
    for (int64_t i = 0; i < half; ++i) {
      to[i] = from[i];
      to[rows - half + i] = from[n - half + i];
    }
  }
  // No rescaling is needed, unlike in spec_band_resample: the added zeros contribute nothing to
  // the forward sums.
  return spectrum_of(lengthened.get());
}

tlmx *wave_spec_refine(tlmx *t, double k) {
  obj_owned<tlmx> data(data_columns(t));
  obj_owned<tlmx> spectrum(spec_refine(data.get(), k));
  if (!spectrum) return nullptr;
  const double extent = span(t), last = static_cast<double>(spectrum->rows - 1);
  // The factor k is absent from the axis because the band is unchanged; more rows over the same
  // extent make the step smaller.
  return with_axis(spectrum.get(), [&](int32_t row) {
    return cplx{static_cast<double>(row) * extent / last, 0.0};
  });
}

tlmx *wave_spec_resample2(tlmx *t, double a, double b) {
  // Written as a negated comparison so that NaN factors are rejected along with zero and negative
  // ones.
  if (!t || !(a > 0.0) || !(b > 0.0)) return nullptr;
  if (a == 1.0 && b == 1.0) return tlmx_copy(t);
  obj_owned<tlmx> banded(a != 1.0 ? wave_resample(t, a) : nullptr);
  if (a != 1.0 && !banded) return nullptr;
  if (b == 1.0) return banded.release();
  // When a is 1 there is no banded table and the refinement reads t directly; otherwise banded
  // stays owned here until the refined table has been built.
  return wave_spec_refine(banded ? banded.get() : t, b);
}

int wave_axis_nonuniform(tlmx *t, double *step_out) {
  if (!t || t->rows < 2) return 0;
  const int32_t n = t->rows;
  double reference = axis_at(t, n / 2) - axis_at(t, n / 2 - 1);
  int differs = 0;
  for (int32_t i = 1; i < n; ++i) {
    const double step = axis_at(t, i) - axis_at(t, i - 1);
    // The comparison is exact, so rounding alone can make an axis non-uniform: for 0, 0.1, 0.2,
    // 0.3 the last step differs from 0.1 in its final bits. Magnitudes are compared, so an evenly
    // falling axis counts as uniform.
    if (std::fabs(step) == std::fabs(reference)) continue;
    differs = 1;
    if (!step_out) return 1;
    reference = step;
  }
  if (step_out) *step_out = reference;
  return differs;
}

namespace {

// What the uniform grid of a table is: its rows as they stand, a grid of count rows at step, or
// none.
enum class GridPlan { kCopy, kGrid, kNone };

// A step that can set the grid: finite and not 0. A repeated abscissa (step 0) or one that is no
// number says nothing about the spacing of the others.
bool usable_step(double step) { return std::isfinite(step) && step != 0.0; }

// The grid of a table: a copy when every step equals the middle step in magnitude, or when no
// usable step is positive (no rising axis to walk). Otherwise the reference step starts as the
// middle step (the first usable one when that is not usable) and becomes every usable step that
// differs from it in magnitude, walking from the first; count = trunc(span / reference) rows at the
// reference (count < 3) or at span / (count - 1). kNone when the count passes the grid bound or
// is not finite.
GridPlan grid_plan(tlmx *t, int64_t *count, double *step) {
  if (!wave_axis_nonuniform(t, nullptr)) return GridPlan::kCopy;
  const int32_t n = t->rows;
  double reference = axis_at(t, n / 2) - axis_at(t, n / 2 - 1);
  bool rising = false, have = usable_step(reference);
  for (int32_t i = 1; i < n; ++i) {
    const double d = axis_at(t, i) - axis_at(t, i - 1);
    if (!usable_step(d)) continue;
    rising = rising || d > 0.0;
    // The last change of step decides. On the axis 0, 2, 3, 4 the reference starts at 1, becomes 2
    // at the first step and 1 again at the second; the span 4 then gives count = 4 and a step of 4
    // / 3, ending on the last abscissa.
    if (!have || std::fabs(d) != std::fabs(reference)) reference = d;
    have = true;
  }
  if (!rising) return GridPlan::kCopy;
  const double extent = span(t);
  if (!count_of(extent / reference, wave_table::grid_rows_limit(t->cols), count))
    return GridPlan::kNone;
  *step = *count < 3 ? reference : extent / static_cast<double>(*count - 1);
  return GridPlan::kGrid;
}

}  // namespace

int64_t wave_uniform_rows(tlmx *t) {
  if (!t) return -1;
  int64_t count = 0;
  double step = 0.0;
  switch (grid_plan(t, &count, &step)) {
    case GridPlan::kCopy:
      return t->rows;
    case GridPlan::kGrid:
      // Matches the single zero row that wave_uniform_grid allocates for a count below 1, so both
      // functions report the same size.
      return count < 1 ? 1 : count;
    case GridPlan::kNone:
      break;
  }
  return -1;
}

tlmx *wave_uniform_grid(tlmx *t) {
  if (!t) return nullptr;
  int64_t count = 0;
  double step = 0.0;
  const GridPlan plan = grid_plan(t, &count, &step);
  if (plan == GridPlan::kCopy) return tlmx_copy(t);
  if (plan == GridPlan::kNone) return nullptr;
  tlmx *grid = new_dense(count < 1 ? 1 : count, t->cols, t->is_complex, nullptr);
  double x = axis_at(t, 0);
  // For a count below 1 the loop does not run and the one allocated row stays zero. Rounding in
  // the repeated addition may carry the last x slightly past the end of the axis, where the lookup
  // holds the edge value.
  for (int32_t row = 0; grid && row < count; ++row, x += step) {
    const cplx key{x, 0.0};
    tlmx_set_c(grid, row, 0, &key);
    for (int32_t col = 1; col < t->cols; ++col) {
      cplx value;
      tlmx_lookup(&value, t, &key, 0, col, 0, nullptr, nullptr);
      tlmx_set_c(grid, row, col, &value);
    }
  }
  return grid;
}

tlmx *wave_uniform_resample(tlmx *t) {
  if (!t) return nullptr;
  obj_owned<tlmx> made(t->is_complex ? nullptr : tlmx_ri_to_complex(t));
  // The conversion is made only for a real table; a complex one is read in place and stays the
  // caller's.
  obj_owned<tlmx> grid(wave_uniform_grid(t->is_complex ? t : made.get()));
  return mx_complex_to_pairs(grid.get());
}

tlmx *wave_uniform(tlmx *t) {
  if (!t) return nullptr;
  return wave_axis_nonuniform(t, nullptr) ? wave_uniform_resample(t) : tlmx_copy(t);
}

tlmx *mx_complex_to_pairs(tlmx *c) { return tlmx_complex_to_ri_axis(c, 1); }

// --- causality ---

tlmx *spec_causal_from_part(tlmx *s, int use_imag) {
  obj_owned<tlmx> pairs(pairs_copy(s));
  if (!pairs || pairs->cols < 2) return nullptr;
  // The odd part is 0 at time zero, so that sample comes from the full response.
  obj_owned<tlmx> full(use_imag ? mx_fft(pairs.get(), -1) : nullptr);
  // When the full response was needed but failed, the second transform is skipped and the null
  // ends the function at the next test.
  obj_owned<tlmx> time(use_imag && !full ? nullptr : time_of_part(pairs.get(), use_imag != 0));
  if (!time) return nullptr;
  const int64_t n = time->rows;
  for (int32_t col = 0; col < time->cols; ++col) {
    double *samples = own_column(time.get(), col);
    // A causal signal has half of each positive-time sample in the even part and the other half
    // mirrored at n - j, so doubling one side and clearing the other restores it. For n = 8,
    // samples 1-3 double, 4 is its own mirror and stays, and 5-7 become 0.
    for (int64_t j = 1; j < n; ++j) {
      if (j < n / 2)
        samples[j] *= 2.0;
      else if (j > n / 2)
        samples[j] = 0.0;
    }
    if (use_imag) samples[0] = own_column(full.get(), col)[0];
  }
  return spectrum_of(time.get());
}

tlmx *spec_causal_from_real(tlmx *s) { return spec_causal_from_part(s, 0); }

tlmx *spec_causal_step(tlmx *s, double tolerance, int *changed_out) {
  obj_owned<tlmx> pairs(pairs_copy(s));
  if (!pairs || pairs->cols < 2) return nullptr;
  obj_owned<tlmx> even(time_of_part(pairs.get(), false));
  obj_owned<tlmx> odd(even ? time_of_part(pairs.get(), true) : nullptr);
  if (!odd) return nullptr;
  const double t = tolerance > 0.0 ? tolerance : 0.001;
  const int64_t n = even->rows;
  bool changed = false;
  for (int32_t col = 0; col < even->cols; ++col) {
    double *e = own_column(even.get(), col);
    const double *o = own_column(odd.get(), col);
    for (int64_t j = 1; j < n; ++j) {
      // Tested before e[j] is overwritten, since the even response doubles as the output buffer.
      // One flag covers all columns, and where e[j] is 0 any nonzero odd part sets it.
      if (!changed && std::fabs(e[j] - o[j]) > t * std::fabs(e[j])) changed = true;
      double sample = e[j] + o[j];
      if (j == n / 2)
        sample *= 0.5;
      else if (j > n / 2)
        sample = 0.0;
      e[j] = sample;
    }
  }
  // The flag is written only once the spectrum exists, so a caller never sees a flag without a
  // result.
  tlmx *result = spectrum_of(even.get());
  if (result && changed_out) *changed_out = changed ? 1 : 0;
  return result;
}

tlmx *spec_causal_iter(tlmx *s, int32_t passes, double tolerance) {
  obj_owned<tlmx> current(pairs_copy(s));
  if (!current) return nullptr;
  const int32_t count = passes > 1 ? passes : 1;
  for (int32_t pass = 0; pass < count; ++pass) {
    int changed = 0;
    obj_owned<tlmx> next(spec_causal_step(current.get(), tolerance, &changed));
    if (!next) return nullptr;
    // The new spectrum is adopted before the flag is tested, so the pass that records no change
    // still counts in the result. The move releases the spectrum of the pass before.
    current = std::move(next);
    if (!changed) break;
  }
  return current.release();
}

tlmx *spec_real_time(tlmx *s) {
  obj_owned<tlmx> pairs(pairs_copy(s));
  if (!pairs) return nullptr;
  return time_of_part(pairs.get(), false);
}

tlmx *spectrum_hilbert(tlmx *s, int rebuild_real, const char *window, int32_t window_length) {
  obj_owned<tlmx> source(pairs_copy(s));
  if (!source || source->cols < 2) return nullptr;
  const bool from_imag = rebuild_real != 0;
  // Rebuilding the real part, time zero and the Nyquist sample (where the odd part is 0) come from
  // the real part's own response.
  obj_owned<tlmx> even(from_imag ? time_of_part(source.get(), false) : nullptr);
  // The part that is kept supplies the response: dropping the real part when the real part is to
  // be rebuilt, and the reverse otherwise.
  obj_owned<tlmx> time(from_imag && !even ? nullptr : time_of_part(source.get(), from_imag));
  if (!time) return nullptr;
  const int64_t n = time->rows;
  if (window) {
    const int64_t points = window_length <= 0 ? n - 1 : window_length;
    time.reset(win_apply(time.get(), static_cast<int32_t>(points), window));
    if (!time) return nullptr;
  }
  for (int32_t col = 0; col < time->cols; ++col) {
    double *samples = own_column(time.get(), col);
    samples[n / 2] = from_imag ? own_column(even.get(), col)[n / 2] : 0.0;
    // Flipping the sign of the negative times turns an even response into an odd one and back,
    // which moves its content into the other part of the spectrum. For n = 8 samples 5-7 flip, 1-3
    // stay and 4 was set above.
    for (int64_t j = n / 2 + 1; j < n; ++j) samples[j] = -samples[j];
    // Rebuilding the imaginary part needs no such step: the time-zero sample adds only a real
    // constant to the spectrum, and the real columns are overwritten from the source below.
    if (from_imag) samples[0] = own_column(even.get(), col)[0];
  }
  // The 2n samples unpack to n rows again, so the row numbers of the result and the source agree
  // in the copy that follows.
  obj_owned<tlmx> rebuilt(spectrum_of(time.get()));
  if (!rebuilt) return nullptr;
  // The source part goes back unchanged.
  for (int32_t col = from_imag ? 1 : 0; col < rebuilt->cols; col += 2)
    for (int32_t row = 0; row < rebuilt->rows; ++row)
      tlmx_set(rebuilt.get(), row, col, tlmx_get(source.get(), row, col));
  return rebuilt.release();
}

tlmx *wave_hilbert(tlmx *t, int rebuild_real, const char *window, int32_t window_length) {
  return table_op(
      t, [&](tlmx *data) { return spectrum_hilbert(data, rebuild_real, window, window_length); });
}

tlmx *wave_causal(tlmx *t, int iterative, int32_t passes, double tolerance, int use_imag) {
  // The iterative branch ignores use_imag, and the single pass ignores passes and tolerance; this
  // is why the short forms below can hand in zeros.
  return table_op(t, [&](tlmx *data) {
    return iterative ? spec_causal_iter(data, passes, tolerance)
                     : spec_causal_from_part(data, use_imag);
  });
}

tlmx *wave_causal_iter(tlmx *t, int iterative, int32_t passes, double tolerance) {
  return wave_causal(t, iterative, passes, tolerance, 0);
}

tlmx *wave_causal_from_real(tlmx *t) { return wave_causal(t, 0, 0, 0.0, 0); }

tlmx *wave_causal_from_imag(tlmx *t) { return wave_causal(t, 0, 0, 0.0, 1); }

// --- table transforms ---

tlmx *wave_fft(tlmx *t, int32_t direction) {
  if (!t || t->is_complex || t->cols < 2 || t->rows < 2 || direction == 0) return nullptr;
  obj_owned<tlmx> data(data_columns(t));
  if (direction < 0) {
    // An axis from 0 to 4 gives dt = 1 / 8. A span of 0 or a non-finite one is caught by the test
    // on dt rather than beforehand.
    const double dt = 1.0 / (2.0 * span(t));
    if (!usable(dt)) return nullptr;
    obj_owned<tlmx> time(mx_fft(data.get(), -1));
    return with_axis(time.get(), scaled_axis(dt));
  }
  const int64_t n = t->rows, rows = n / 2;
  // Eight samples at a step of 0.125 give df = 1 and 4 rows; the last row reads packed indices 5
  // and 6, and index 7, the Nyquist value, is left out.
  const double df = 1.0 / (static_cast<double>(n) * first_step(t));
  if (!usable(df)) return nullptr;
  obj_owned<tlmx> packed(mx_fft(data.get(), 1));
  if (!packed) return nullptr;
  tlmx *table = new_dense(rows, 1 + 2 * int64_t{packed->cols}, 0, nullptr);
  for (int32_t col = 0; table && col < packed->cols; ++col) {
    const double *spectrum = own_column(packed.get(), col);
    // Row 0 has no imaginary value in the packed layout, so its imaginary cell keeps the zero of
    // the new table.
    tlmx_set(table, 0, 2 * col + 1, spectrum[0]);
    for (int32_t row = 1; row < rows; ++row) {
      tlmx_set(table, row, 2 * col + 1, spectrum[2 * row - 1]);
      tlmx_set(table, row, 2 * col + 2, spectrum[2 * row]);
    }
  }
  for (int32_t row = 0; table && row < rows; ++row)
    tlmx_set(table, row, 0, static_cast<double>(row) * df);
  return table;
}

tlmx *wave_fft_pad(tlmx *t, int32_t direction, int64_t count) {
  if (!t || t->is_complex || direction == 0) return nullptr;
  if (count <= 0) return wave_fft(t, direction);
  // Compared by subtraction, because rows + count could overflow for a very large count.
  if (count > wave_table::grid_rows_limit(t->cols) - t->rows) return nullptr;
  const int64_t rows = t->rows + count;
  if (direction < 0) {
    obj_owned<tlmx> spread(tlmx_resample_spectrum_rows_n(t, rows));
    return wave_fft(spread.get(), direction);
  }
  obj_owned<tlmx> longer(tlmx_pad_rows(t, count, 0));
  if (!longer) return nullptr;
  // The appended rows need abscissas of their own. Each is computed from the last original one by
  // multiplication, so rounding errors do not build up along the padding.
  const double last = axis_at(t, t->rows - 1), step = first_step(t);
  for (int64_t k = 1; k <= count; ++k)
    tlmx_set(longer.get(), static_cast<int32_t>(t->rows - 1 + k), 0,
             last + static_cast<double>(k) * step);
  return wave_fft(longer.get(), direction);
}

tlmx *wave_fft_pow2(tlmx *t, int32_t direction) {
  // Needed here because t->rows is read before wave_fft_pad can do its own null test.
  if (!t) return nullptr;
  return wave_fft_pad(t, direction, pow2_min2(t->rows) - t->rows);
}

tlmx *wave_fft_real_part(tlmx *t, int32_t direction) {
  if (!t || t->is_complex) return nullptr;
  obj_owned<tlmx> real_only(tlmx_copy_as(t, kTlmxDense, 0));
  if (!real_only) return nullptr;
  for (int32_t col = 2; col < t->cols; col += 2)
    for (int32_t row = 0; row < t->rows; ++row) tlmx_set(real_only.get(), row, col, 0.0);
  tlmx *table = wave_fft(real_only.get(), direction);
  // A causal response has half of each later sample in its even part but all of time zero, so row
  // 0 is not doubled; column 0 is the axis and is skipped too.
  for (int32_t col = 1; table && col < table->cols; ++col)
    for (int32_t row = 1; row < table->rows; ++row)
      tlmx_set(table, row, col, 2.0 * tlmx_get(table, row, col));
  return table;
}
