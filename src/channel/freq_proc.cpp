/*
 * Works on frequency tables by rebuilding one half of a response from the other: phase from log
 * magnitude, or imaginary from real parts and back. freq_min_phase builds a minimum-phase response
 * and can then match sign and delay to a reference, both done on time tables and transformed back.
 * The causality loop works on a bare spectrum without the frequency column: chosen rows are
 * overwritten by the rebuilt values round after round while the others stay as given.
 * freq_extend_causal and freq_causal_band only prepare that choice and the starting values, then
 * go through freq_causal_loop to freq_causal_iterate. freq_extrap_rational instead extends
 * magnitude and phase by rational interpolation.
 */
#include "channel/freq_proc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "channel/freq_table_impl.h"
#include "channel/tlmx_pairs.h"
#include "foundation/obj.h"
#include "numerics/fft_array.h"
#include "numerics/fft_plan.h"
#include "numerics/freq_resp.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_resample.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"

namespace {

using freq_table::is_freq_table;
using freq_table::new_table;

constexpr double kMinPhaseFloor = 1e-10;  // magnitude taken for m <= 0 in the log magnitude
constexpr double kMagFloor = 1e-20;       // smallest magnitude of the causal forms
constexpr char kHanning[] = "hanning";

// --- minimum phase ---

// Copy of the frequency table with every pair (re, im) replaced by (ln m, 0).
tlmx *log_magnitude(tlmx *t) {
  tlmx *copy = tlmx_copy_as(t, kTlmxDense, 0);
  for (int32_t col = 1; copy && col + 1 < copy->cols; col += 2) {
    for (int32_t row = 0; row < copy->rows; ++row) {
      const double m = std::hypot(tlmx_get(t, row, col), tlmx_get(t, row, col + 1));
      // The logarithm needs a positive argument. A zero magnitude becomes ln 1e-10, about -23.03,
      // and so does a NaN, because it fails the comparison.
      tlmx_set(copy, row, col, std::log(m > 0.0 ? m : kMinPhaseFloor));
      tlmx_set(copy, row, col + 1, 0.0);
    }
  }
  return copy;
}

// --- peaks in the time domain ---

struct Peak {
  int32_t row;    // row of the dominant extreme
  bool minimum;   // the minimum dominates (negative polarity)
  int32_t other;  // row of the extreme of the other kind
};

// Dominant peak of every column of a time table: the minimum when |minimum| > |maximum|, else
// the maximum; first occurrences.
struct Extrema {
  // One column per column of the time table: row 0 holds the minimum, row 1 the maximum, rows 2
  // and 3 the rows where they occur. With a minimum of -0.8 and a maximum of 0.5 the minimum
  // dominates; on equal magnitudes the maximum does.
  obj_owned<tlmx> table;
  Peak at(int32_t col) const {
    const double low = tlmx_get(table.get(), 0, col), high = tlmx_get(table.get(), 1, col);
    const auto low_row = static_cast<int32_t>(tlmx_get(table.get(), 2, col));
    const auto high_row = static_cast<int32_t>(tlmx_get(table.get(), 3, col));
    if (std::fabs(low) > std::fabs(high)) return {low_row, true, high_row};
    return {high_row, false, low_row};
  }
};

// The time tables of t and ref (ref's cut to rows 0 .. N/2) with their extrema; false when a
// transform fails.
struct TimePair {
  obj_owned<tlmx> resp;
  obj_owned<tlmx> ref;
  Extrema resp_peaks;
  Extrema ref_peaks;
};

// At least two response rows are required because freq_delay_fix takes its time step from rows 0
// and 1.
bool time_pair(tlmx *t, tlmx *ref, TimePair *out) {
  out->resp.reset(wave_fft(t, -1));
  obj_owned<tlmx> ref_time(wave_fft(ref, -1));
  if (!out->resp || !ref_time || out->resp->rows < 2) return false;
  // Both row bounds are inclusive, so 8 time rows leave rows 0 to 4. Only the reference is cut;
  // the extremes of the response are sought over its whole length.
  out->ref.reset(tlmx_sub(ref_time.get(), 0, ref_time->rows / 2, 0, ref_time->cols - 1));
  if (!out->ref) return false;
  out->resp_peaks.table.reset(tlmx_col_extrema_re(out->resp.get()));
  out->ref_peaks.table.reset(tlmx_col_extrema_re(out->ref.get()));
  return out->resp_peaks.table && out->ref_peaks.table;
}

// The forward transform of the time table, carrying t's own frequencies: the transforms take
// their time step from the frequency span, so the axis they hand back is not t's.
tlmx *back_to_frequency(tlmx *time, tlmx *t) {
  tlmx *result = wave_fft(time, 1);
  // The axis is replaced only when the row counts agree. Otherwise the rows do not correspond one
  // to one and the transform's own axis stays.
  if (result && result->rows == t->rows)
    for (int32_t row = 0; row < t->rows; ++row) tlmx_set(result, row, 0, tlmx_get(t, row, 0));
  return result;
}

// Samples of the delay: its quotient by the step truncated, one step further from zero when the
// dropped fraction exceeds one half (one half exactly stays truncated). 0 for a quotient that
// is not finite or does not fit a row index.
int64_t delay_samples(double delay, double step) {
  const double quotient = delay / step;
  // Written as a negated "less than" so that NaN, from 0 / 0 for instance, is caught as well as
  // infinity. It also keeps the cast below within range.
  if (!(std::fabs(quotient) < static_cast<double>(INT32_MAX))) return 0;
  auto whole = static_cast<int64_t>(quotient);
  const double fraction = quotient - static_cast<double>(whole);
  // For example 2.6 truncates to 2 with 0.6 left over and gives 3, -2.6 gives -3, and 2.5 stays 2.
  if (fraction > 0.5) ++whole;
  if (fraction < -0.5) --whole;
  return whole;
}

// value[j] <- value[j - n] down column col, 0 where j - n lies outside.
void shift_column(tlmx *time, int32_t col, int64_t n) {
  const int64_t rows = time->rows;
  auto source = [&](int64_t j) {
    const int64_t from = j - n;
    return from >= 0 && from < rows ? tlmx_get(time, static_cast<int32_t>(from), col) : 0.0;
  };
  // The shift is done in place, so the direction matters: a later shift must run from the bottom
  // up, and an earlier one from the top down, or source values would be overwritten before they
  // are read. With n = 1 the values a, b, c become 0, a, b; what moves past an end is lost.
  if (n >= 0) {
    for (int64_t j = rows - 1; j >= 0; --j) tlmx_set(time, static_cast<int32_t>(j), col, source(j));
  } else {
    for (int64_t j = 0; j < rows; ++j) tlmx_set(time, static_cast<int32_t>(j), col, source(j));
  }
}

// --- causality loop ---

// Saturating row index of a range value; NaN gives fallback.
int64_t range_row(double value, int64_t fallback) {
  if (std::isnan(value)) return fallback;
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined. Fractions are truncated, so 3.7 gives row 3.
  return static_cast<int64_t>(std::clamp(value, -1.0, static_cast<double>(INT32_MAX)));
}

// The rows the causality loop may change. Rows for which has() is false keep the caller's values
// through all iterations.
struct FreeRows {
  int64_t first;  // band rows first .. last (empty when first > last)
  int64_t last;
  int64_t tail;  // padded rows tail .. rows - 1
  int64_t rows;
  bool has(int64_t row) const { return (row >= first && row <= last) || row >= tail; }
};

// Copies the real parts (real_part) or the imaginary parts of src onto the free rows of dst.
void copy_part(tlmx *dst, tlmx *src, const FreeRows &free, bool real_part) {
  // A spectrum has no frequency column, so real parts sit in the even columns 0, 2, ... and
  // imaginary parts in the odd ones, the reverse of a frequency table.
  for (int32_t col = real_part ? 0 : 1; col < dst->cols; col += 2)
    for (int64_t row = 0; row < free.rows; ++row)
      if (free.has(row))
        tlmx_set(dst, static_cast<int32_t>(row), col,
                 tlmx_get(src, static_cast<int32_t>(row), col));
}

// 1 when on rows first .. last - 1 every non-zero value of s is within the relative tolerance of
// the rebuilt one.
bool converged(tlmx *s, tlmx *rebuilt, int64_t first, int64_t last, double tolerance) {
  for (int32_t col = 0; col < s->cols; ++col) {
    for (int64_t row = std::max<int64_t>(first, 0); row < last && row < s->rows; ++row) {
      const double value = tlmx_get(s, static_cast<int32_t>(row), col);
      // A relative tolerance has no meaning for a zero, which only an exact match could meet.
      if (value == 0.0) continue;
      const double other = tlmx_get(rebuilt, static_cast<int32_t>(row), col);
      // With a tolerance of 0.001 a value of 2 accepts 1.998 to 2.002. The negated form makes a
      // NaN count as not converged.
      if (!(std::fabs(value - other) <= std::fabs(value) * tolerance)) return false;
    }
  }
  return true;
}

// Scales a free pair back to the limit and keeps its angle: (3, 4) has magnitude 5 and with a
// limit of 1 becomes (0.6, 0.8).
void limit_magnitude(tlmx *s, const FreeRows &free, double limit) {
  for (int32_t col = 0; col + 1 < s->cols; col += 2) {
    for (int64_t row = 0; row < free.rows; ++row) {
      if (!free.has(row)) continue;
      const auto r = static_cast<int32_t>(row);
      const double re = tlmx_get(s, r, col), im = tlmx_get(s, r, col + 1);
      if (std::hypot(re, im) <= limit) continue;
      const double angle = std::atan2(im, re);
      tlmx_set(s, r, col, limit * std::cos(angle));
      tlmx_set(s, r, col + 1, limit * std::sin(angle));
    }
  }
}

// Copy of m in a dense real table of rows rows (zero rows added below).
tlmx *padded_copy(tlmx *m, int64_t rows, int64_t cols) {
  // Reads the first cols columns of m, so m must have at least that many. When m is longer than
  // rows, the surplus is left out.
  tlmx *copy = new_table(rows, cols);
  for (int32_t col = 0; copy && col < cols; ++col)
    for (int32_t row = 0; row < std::min<int64_t>(rows, m->rows); ++row)
      tlmx_set(copy, row, col, tlmx_get(m, row, col));
  return copy;
}

// The spectrum of the frequency table's data columns.
tlmx *spectrum_of(tlmx *t) { return tlmx_sub(t, 0, t->rows - 1, 1, t->cols - 1); }

}  // namespace

// --- minimum phase and alignment ---

tlmx *freq_min_phase(tlmx *t, tlmx *ref, int delay_fix, int allow_negative, int match_peak,
                     int sign_fix, int window) {
  // Relies on the log magnitude and the phase of a minimum-phase response being a Hilbert pair.
  // The rebuild turns each (ln m, 0) into (ln m, phase), the exponential restores the magnitude,
  // and the polar pairs are then converted to real and imaginary parts.
  if (!is_freq_table(t)) return nullptr;
  obj_owned<tlmx> logs(log_magnitude(t));
  if (!logs) return nullptr;
  obj_owned<tlmx> rebuilt(window ? wave_hilbert(logs.get(), 0, kHanning, 0)
                                 : wave_causal_from_real(logs.get()));
  if (!rebuilt) return nullptr;
  for (int32_t col = 1; col < rebuilt->cols; col += 2)
    for (int32_t row = 0; row < rebuilt->rows; ++row)
      tlmx_set(rebuilt.get(), row, col, std::exp(tlmx_get(rebuilt.get(), row, col)));
  obj_owned<tlmx> result(tlmx_magphase_to_ri(rebuilt.get()));
  // The sign is settled before the delay because the delay step picks its peak by polarity.
  // Without a reference both flags have no effect, and a failed sign step leaves NULL, which also
  // skips the delay step.
  if (result && ref && sign_fix) result.reset(freq_sign_fix(result.get(), ref));
  if (result && ref && delay_fix)
    result.reset(freq_delay_fix(result.get(), ref, allow_negative, match_peak));
  return result.release();
}

tlmx *freq_min_phase_nowin(tlmx *t, tlmx *ref, int delay_fix, int allow_negative, int match_peak,
                           int sign_fix) {
  return freq_min_phase(t, ref, delay_fix, allow_negative, match_peak, sign_fix, 0);
}

tlmx *freq_delay_fix(tlmx *t, tlmx *ref, int allow_negative, int match_peak) {
  if (!t || !ref) return nullptr;
  TimePair pair;
  if (!time_pair(t, ref, &pair)) return nullptr;
  tlmx *time = pair.resp.get();
  const double step = tlmx_get(time, 1, 0) - tlmx_get(time, 0, 0);
  // Columns that the reference lacks keep their place in time.
  for (int32_t col = 1; col < time->cols && col < pair.ref->cols; ++col) {
    const Peak ref_peak = pair.ref_peaks.at(col);
    const Peak own = pair.resp_peaks.at(col);
    int32_t resp_row = own.row;
    // With match_peak the response's own dominant extreme is aligned whatever its polarity;
    // otherwise the extreme of the same kind as the reference peak is used, even if it is the
    // smaller one.
    if (!match_peak) resp_row = own.minimum == ref_peak.minimum ? own.row : own.other;
    // Peaks are compared as times, not rows, so the two tables may have different time steps. A
    // reference peak at 30 ps and an own peak at 10 ps with a 1 ps step move the column 20 rows
    // later.
    const double delay = tlmx_get(pair.ref.get(), ref_peak.row, 0) - tlmx_get(time, resp_row, 0);
    // Unless negative delays are allowed, a column that already peaks at or after the reference is
    // left alone.
    if (delay <= 0.0 && !allow_negative) continue;
    shift_column(time, col, delay_samples(delay, step));
  }
  return back_to_frequency(time, t);
}

tlmx *freq_sign_fix(tlmx *t, tlmx *ref) {
  if (!t || !ref) return nullptr;
  TimePair pair;
  if (!time_pair(t, ref, &pair)) return nullptr;
  tlmx *time = pair.resp.get();
  for (int32_t col = 1; col < time->cols && col < pair.ref->cols; ++col) {
    // Only the polarity of the dominant peaks is compared, not their position or size. A column
    // that differs is negated as a whole.
    if (pair.resp_peaks.at(col).minimum == pair.ref_peaks.at(col).minimum) continue;
    for (int32_t row = 0; row < time->rows; ++row)
      tlmx_set(time, row, col, -tlmx_get(time, row, col));
  }
  return back_to_frequency(time, t);
}

// --- causal forms of magnitudes ---

tlmx *mag_min_phase(tlmx *mag) {
  if (!mag || mag->is_complex || mag->cols < 2) return nullptr;
  // Magnitude column k + 1 goes to the pair of columns 2k + 1 and 2k + 2, the layout the Hilbert
  // step expects; two magnitudes thus make a table of 5 columns.
  const int64_t responses = mag->cols - 1;
  obj_owned<tlmx> logs(new_table(mag->rows, 1 + 2 * responses));
  if (!logs) return nullptr;
  for (int32_t row = 0; row < mag->rows; ++row) {
    tlmx_set(logs.get(), row, 0, tlmx_get(mag, row, 0));
    for (int32_t k = 0; k < responses; ++k)
      tlmx_set(logs.get(), row, 2 * k + 1,
               std::log(std::max(tlmx_get(mag, row, k + 1), kMagFloor)));
  }
  tlmx *result = wave_hilbert(logs.get(), 0, kHanning, 0);
  // The caller's magnitudes replace the log values the Hilbert step worked on, so the result holds
  // (magnitude, phase) pairs and a magnitude below the floor comes back unchanged.
  for (int32_t k = 0; result && k < responses; ++k)
    for (int32_t row = 0; row < mag->rows; ++row)
      tlmx_set(result, row, 2 * k + 1, tlmx_get(mag, row, k + 1));
  return result;
}

// Keeps the magnitude of each response and discards its phase, which mag_min_phase then supplies
// anew. Any pure delay in the input therefore goes with the old phase.
tlmx *freq_enforce_causality(tlmx *t) {
  if (!is_freq_table(t)) return nullptr;
  obj_owned<tlmx> polar(tlmx_magphase(t, 1));
  if (!polar) return nullptr;
  const int64_t responses = (polar->cols - 1) / 2;
  obj_owned<tlmx> mag(new_table(polar->rows, 1 + responses));
  if (!mag) return nullptr;
  for (int32_t row = 0; row < polar->rows; ++row) {
    tlmx_set(mag.get(), row, 0, tlmx_get(polar.get(), row, 0));
    for (int32_t k = 0; k < responses; ++k)
      tlmx_set(mag.get(), row, k + 1, tlmx_get(polar.get(), row, 2 * k + 1));
  }
  obj_owned<tlmx> causal(mag_min_phase(mag.get()));
  return causal ? tlmx_magphase_to_ri(causal.get()) : nullptr;
}

// --- causality loop ---

tlmx *freq_causal_iterate(tlmx *s, tlmx *range, tlmx *initial, const char *window,
                          int32_t iterations, int pad, double tolerance, double mag_limit,
                          int32_t mode) {
  // The columns must be (real, imaginary) pairs without a frequency column, hence the even count.
  if (!s || s->is_complex || s->cols % 2 != 0) return nullptr;
  const int64_t len = s->rows, cols = s->cols;
  const int64_t rows = pad ? pow2_min2(len) : len;
  if (rows < 1 || 2 * rows > kFftPlanMaxLength) return nullptr;
  obj_owned<tlmx> work(padded_copy(s, rows, cols));
  obj_owned<tlmx> start(initial ? padded_copy(initial, rows, cols) : nullptr);
  if (!work || (initial && !start)) return nullptr;
  // Without a range the band is empty (0 to -1), and only padded rows are free. Without padding,
  // rows equals len and the tail is empty too.
  FreeRows free{0, -1, len, rows};
  if (range) {
    free.first = std::max<int64_t>(range_row(tlmx_get(range, 0, 0), 0), 0);
    free.last = std::min(range_row(tlmx_get(range, 0, 1), -1), rows - 1);
  }
  const double tol = tolerance > 0.0 ? tolerance : 0.001;
  for (int32_t i = 0; i < iterations; ++i) {
    // The starting values are used once and only on free rows; whatever initial holds on the fixed
    // rows is ignored.
    if (i == 0 && start) {
      copy_part(work.get(), start.get(), free, true);
      copy_part(work.get(), start.get(), free, false);
    }
    obj_owned<tlmx> rebuilt(
        mode <= 1 ? spectrum_hilbert(work.get(), mode, window, static_cast<int32_t>(len))
                  : spec_causal_from_real(work.get()));
    if (!rebuilt) return nullptr;
    // The test comes before the copying, so on convergence the current values are kept and the
    // last rebuild is dropped.
    if (converged(work.get(), rebuilt.get(), free.first, free.last, tol)) break;
    // Mode 0 rebuilt the imaginary parts, mode 1 the real parts, the causal rebuild both.
    if (mode != 0) copy_part(work.get(), rebuilt.get(), free, true);
    if (mode == 0 || mode > 1) copy_part(work.get(), rebuilt.get(), free, false);
    // Applied after the copy, so the next rebuild already starts from the limited values.
    if (mag_limit != 0.0) limit_magnitude(work.get(), free, mag_limit);
    // Modes 0 and 1 take turns, so imaginary and real parts are renewed in alternate rounds; a
    // higher mode stays as it is.
    if (mode <= 1) mode = 1 - mode;
  }
  // Cuts the padding off again, leaving as many rows as the input had.
  return tlmx_sub(work.get(), 0, static_cast<int32_t>(len - 1), 0, static_cast<int32_t>(cols - 1));
}

tlmx *freq_causal_loop(tlmx *t, tlmx *range, tlmx *initial, const char *window, int32_t iterations,
                       int pad, double tolerance, double mag_limit, int32_t mode) {
  if (!is_freq_table(t)) return nullptr;
  obj_owned<tlmx> spectrum(spectrum_of(t));
  if (!spectrum) return nullptr;
  obj_owned<tlmx> filled(freq_causal_iterate(spectrum.get(), range, initial, window, iterations,
                                             pad, tolerance, mag_limit, mode));
  if (!filled) return nullptr;
  tlmx *table = new_table(filled->rows, int64_t{filled->cols} + 1);
  const double f0 = tlmx_get(t, 0, 0), step = tlmx_get(t, 1, 0) - f0;
  for (int32_t row = 0; table && row < filled->rows; ++row) {
    // The axis is made anew from the first frequency and the first step, so the input has to be
    // evenly spaced for its frequencies to be kept.
    tlmx_set(table, row, 0, f0 + static_cast<double>(row) * step);
    for (int32_t col = 0; col < filled->cols; ++col)
      tlmx_set(table, row, col + 1, tlmx_get(filled.get(), row, col));
  }
  return table;
}

tlmx *freq_extend_causal(tlmx *t, double factor, int hold, int32_t iterations, double mag_limit,
                         int32_t mode) {
  if (!is_freq_table(t) || std::isnan(factor)) return nullptr;
  // Nothing to extend, so the caller still receives a new table.
  if (factor <= 1.0) return tlmx_copy(t);
  const int64_t n = t->rows;
  const double wanted = static_cast<double>(n) * factor;
  if (n < 2 || !(wanted <= static_cast<double>(freq_table::rows_limit(t->cols)))) return nullptr;
  // The product is truncated: 101 rows with a factor of 1.5 give 151 rows, of which 50 are new.
  const auto extended_rows = static_cast<int64_t>(wanted);
  obj_owned<tlmx> extended(padded_copy(t, extended_rows, t->cols));
  if (!extended) return nullptr;
  const double last = tlmx_get(t, static_cast<int32_t>(n - 1), 0);
  const double step = tlmx_get(t, 1, 0) - tlmx_get(t, 0, 0);
  for (int64_t k = 1; n - 1 + k < extended_rows; ++k)
    tlmx_set(extended.get(), static_cast<int32_t>(n - 1 + k), 0,
             last + static_cast<double>(k) * step);
  obj_owned<tlmx> initial(spectrum_of(extended.get()));
  obj_owned<tlmx> range(new_table(1, 2));
  if (!initial || !range) return nullptr;
  // The free band starts at the last given row, not at the first new one, so that row may change
  // too. For 101 rows extended to 151 it is rows 100 to 150.
  tlmx_set(range.get(), 0, 0, static_cast<double>(n - 1));
  tlmx_set(range.get(), 0, 1, static_cast<double>(extended_rows - 1));
  // With hold the new rows start from the last given real and imaginary values; otherwise they
  // start at the zeros of the padding.
  if (hold) {
    for (int32_t col = 0; col < initial->cols; ++col) {
      const double value = tlmx_get(initial.get(), static_cast<int32_t>(n - 1), col);
      for (int64_t row = n; row < extended_rows; ++row)
        tlmx_set(initial.get(), static_cast<int32_t>(row), col, value);
    }
  }
  return freq_causal_loop(extended.get(), range.get(), initial.get(), kHanning, iterations, 1, 0.0,
                          mag_limit, mode);
}

tlmx *freq_causal_band(tlmx *t, int64_t first, int64_t last, int32_t iterations, double mag_limit,
                       int32_t mode) {
  // At least two rows must lie in the band, and both ends must be rows of the table. The table's
  // own spectrum serves as the start, so iteration begins from the values already there; the
  // tolerance of 0 selects the default 0.001.
  if (!is_freq_table(t) || first < 0 || first >= last || last >= t->rows) return nullptr;
  obj_owned<tlmx> initial(spectrum_of(t));
  obj_owned<tlmx> range(new_table(1, 2));
  if (!initial || !range) return nullptr;
  tlmx_set(range.get(), 0, 0, static_cast<double>(first));
  tlmx_set(range.get(), 0, 1, static_cast<double>(last));
  return freq_causal_loop(t, range.get(), initial.get(), kHanning, iterations, 1, 0.0, mag_limit,
                          mode);
}

// --- extrapolation ---

tlmx *freq_extrap_rational(tlmx *t, double fmax, double fraction, const double *max_mag,
                           int32_t count) {
  if (!t) return nullptr;
  // An even axis is needed because the step between the first two rows is used for the added
  // frequencies.
  obj_owned<tlmx> uniform(wave_uniform(t));
  if (!uniform) return nullptr;
  const int64_t points = count < 10 ? 50 : count;
  if (!(fraction > 0.0 && fraction <= 1.0)) fraction = 1.0;
  obj_owned<tlmx> polar(tlmx_magphase(uniform.get(), 1));
  if (!polar) return nullptr;
  const int64_t rows = polar->rows, cols = polar->cols;
  const double last = tlmx_get(polar.get(), static_cast<int32_t>(rows - 1), 0);
  const double step = tlmx_get(polar.get(), 1, 0) - tlmx_get(polar.get(), 0, 0);
  const int64_t added =
      rows < 2 ? 0 : freq_table::steps_to(last, step, fmax, freq_table::rows_limit(cols) - rows);
  // A negative count makes the call fail, while 0 returns the evenly spaced table without
  // extending it.
  if (added < 0) return nullptr;
  if (added == 0) return tlmx_magphase_to_ri(polar.get());
  // The fit points over the top of the band.
  obj_owned<tlmx> fit(new_table(points, cols));
  if (!fit) return nullptr;
  // The fit covers the top fraction of the band: with a last frequency of 20 GHz and a fraction of
  // 0.25 the points run from 15 to 20 GHz, both ends included.
  const double low = last * (1.0 - fraction);
  for (int32_t k = 0; k < points; ++k) {
    const double f = low + static_cast<double>(k) * (last - low) / static_cast<double>(points - 1);
    tlmx_set(fit.get(), k, 0, f);
    for (int32_t col = 1; col < cols; ++col)
      tlmx_set(fit.get(), k, col, tlmx_interp(polar.get(), f, 0, col, 0, nullptr, nullptr));
  }
  obj_owned<tlmx> extended(padded_copy(polar.get(), rows + added, cols));
  if (!extended) return nullptr;
  for (int64_t k = 1; k <= added; ++k) {
    const auto row = static_cast<int32_t>(rows - 1 + k);
    // Each frequency is computed from the last one by multiplication, so rounding errors do not
    // add up along the extension.
    const double f = last + static_cast<double>(k) * step;
    tlmx_set(extended.get(), row, 0, f);
    for (int32_t col = 1; col < cols; ++col) {
      double value = mx_interp_rational(fit.get(), f, 0, col);
      // Odd columns are magnitudes and are bounded, since a rational function can turn negative or
      // grow near a pole. The cap comes first and the floor second, so the floor also catches NaN;
      // phases are taken as they come.
      if (col % 2 == 1) {
        if (max_mag && value > *max_mag) value = *max_mag;
        if (!(value > kMagFloor)) value = kMagFloor;
      }
      tlmx_set(extended.get(), row, col, value);
    }
  }
  return tlmx_magphase_to_ri(extended.get());
}
