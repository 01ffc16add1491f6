#include "channel/imp_from_freq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "channel/freq_proc.h"
#include "channel/freq_table_impl.h"
#include "channel/rat_fit.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/sat.h"
#include "foundation/tree_find.h"
#include "numerics/freq_resp.h"
#include "numerics/sample_tbl.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_sub.h"

namespace {

using freq_table::is_freq_table;
using freq_table::new_table;
using freq_table::rows_limit;
using freq_table::steps_to;

constexpr double kMagCap = 1.0;            // magnitude cap of the default and "hilbert" extensions
constexpr double kPolyFraction = 0.15;     // "poly": top fraction of the band fitted
constexpr int32_t kPolyMaxOrder = 2;       // "poly": highest numerator order
constexpr int32_t kHilbertIterations = 5;  // "hilbert": rounds of the causality loop
constexpr double kDefaultError = 0.01;     // early-stop fraction of the grid refinement
constexpr double kRefineFactor = 1.5;      // row growth per refinement round
constexpr int32_t kMinRowsKept = 10;       // rows the tail trims always keep
constexpr char kHanning[] = "hanning";

bool has(tnode *node, const char *name) { return tree_find_child(node, name) != nullptr; }

// Column col of a table as a row-indexed view; every table of the conversion is made a dense
// real matrix by `replace`.
double *column(tlmx *m, int32_t col) {
  return static_cast<double *>(m->data) + static_cast<int64_t>(col) * m->rows;
}

// The step's result m held as a dense real table; empty (m released) when the step failed or m
// cannot be held that way.
obj_owned<tlmx> dense(tlmx *m) {
  obj_owned<tlmx> result(m);
  if (result && (result->is_complex || !tlmx_convert(m, kTlmxDense) || !m->data)) result.reset();
  return result;
}
// t replaced by the step's result m (`dense`); false, t unchanged, when there is none.
bool replace(obj_owned<tlmx> &t, tlmx *m) {
  obj_owned<tlmx> result = dense(m);
  if (!result) return false;
  t = std::move(result);
  return true;
}

// --- band extension ---

// t continued at its first step from the last frequency up to f_target: each new row holds the
// last row's values (hold) or zeros.
tlmx *append_rows(tlmx *t, double f_target, bool hold) {
  const int64_t rows = t->rows, cols = t->cols;
  const double f_last = tlmx_get(t, t->rows - 1, 0);
  const double df = rows >= 2 ? tlmx_get(t, 1, 0) - tlmx_get(t, 0, 0) : 0.0;
  const int64_t added = steps_to(f_last, df, f_target, rows_limit(cols) - rows);
  if (added < 0) return nullptr;
  tlmx *result = new_table(rows + added, cols);
  if (!result) return nullptr;
  for (int32_t col = 0; col < cols; ++col) {
    const double *from = column(t, col);
    double *to = column(result, col);
    for (int64_t row = 0; row < rows; ++row) to[row] = from[row];
    for (int64_t k = 1; k <= added; ++k)
      to[rows - 1 + k] =
          col == 0 ? f_last + static_cast<double>(k) * df : (hold ? from[rows - 1] : 0.0);
  }
  return result;
}

// "rat": rational interpolation of magnitude and phase with the node's settings.
tlmx *extend_rational(tlmx *t, double f_target, tnode *rat) {
  const double fraction = tree_child_number(rat, "fraction");
  double max_mag = tree_child_number(rat, "maglmt");
  if (max_mag == 0.0) max_mag = kMagCap;
  const int32_t count = str_atoi(tree_value_text(tree_find_child(rat, "diagorder")));
  return freq_extrap_rational(t, f_target, fraction, &max_mag, count);
}

// The band of t extended up to f_target > its last frequency by the first method the node
// names. The methods that work by the ratio to the last frequency fail when it is not positive.
tlmx *extend_to(tlmx *t, double f_target, tnode *node) {
  const double f_last = tlmx_get(t, t->rows - 1, 0);
  const double factor = f_target / f_last;
  const bool factor_ok = factor > 0.0 && std::isfinite(factor);
  if (has(node, "static")) return append_rows(t, f_target, true);
  if (has(node, "tdinterpol")) return factor_ok ? wave_resample(t, factor) : nullptr;
  if (has(node, "zeropad")) return append_rows(t, f_target, false);
  if (tnode *smith = tree_find_child(node, "smith"))
    return freq_extrap_exp3(t, f_target, has(smith, "recurrent"));
  if (has(node, "poly")) return freq_extrap_rat(t, f_target, kPolyFraction, kPolyMaxOrder, 0);
  if (tnode *rat = tree_find_child(node, "rat")) return extend_rational(t, f_target, rat);
  if (!factor_ok) return nullptr;
  if (has(node, "hilbert")) return freq_extend_causal(t, factor, 1, kHilbertIterations, kMagCap, 0);
  const double cap = kMagCap;
  const int64_t count = sat_i64(static_cast<double>(t->rows) * f_target / f_last);
  return tlmx_resample_spectrum_ext(t, count, f_target, has(node, "magstatic"), &cap);
}

// Band extension: the node's value is the time step whose half rate is the target frequency. No
// value, a value <= 0 or a target at or below the last frequency leaves the table as it is.
bool extend_band(obj_owned<tlmx> &t, tnode *node) {
  if (!node || !tree_value_text(node)) return true;
  const double dt_target = tree_value_number(node);
  if (!(dt_target > 0.0)) return true;
  const double f_target = 1.0 / (2.0 * dt_target);
  if (!(f_target > tlmx_get(t.get(), t->rows - 1, 0))) return true;
  if (!std::isfinite(f_target)) return false;
  return replace(t, extend_to(t.get(), f_target, node));
}

// --- grid refinement ---

// True when, in every value column of the time record, the samples above the middle (the
// wrapped, negative times) hold at most error of the column's sum of magnitudes.
bool tail_is_small(tlmx *time, double error) {
  const int64_t rows = time->rows;
  for (int32_t col = 1; col < time->cols; ++col) {
    const double *v = column(time, col);
    double later = 0.0, total = 0.0;
    for (int64_t row = 0; row < rows; ++row) {
      total += std::fabs(v[row]);
      if (row > rows / 2) later += std::fabs(v[row]);
    }
    if (!(later <= error * total)) return false;
  }
  return true;
}

// The row counts of the refinement rounds, each trunc(1.5 N) of the one before, from rows up to
// the first whose half record rows / (2 span) reaches maxdur: false when one of them passes the
// bound of the resampled table (limit rows), so that a target out of reach is refused before a
// round is run instead of after rounds of ever larger tables.
bool target_within(int64_t rows, double span, double maxdur, int64_t limit) {
  while (static_cast<double>(rows) / (2.0 * span) < maxdur) {
    rows = sat_i64(kRefineFactor * static_cast<double>(rows));
    if (rows > limit) return false;
  }
  return true;
}

// Grid refinement: the grid made 1.5 times finer per round, over the same span, until the half
// record reaches maxdur or the time record has settled.
bool refine_grid(obj_owned<tlmx> &t, tnode *band) {
  if (!band) return true;
  double maxdur = tree_child_number(band, "maxdur");
  double error = tree_child_number(band, "error");
  // Non-finite values count as absent.
  if (!(error > 0.0) || !std::isfinite(error)) error = kDefaultError;
  const double span = tlmx_get(t.get(), t->rows - 1, 0) - tlmx_get(t.get(), 0, 0);
  if (!(span > 0.0) || !std::isfinite(span)) return true;
  double half_record = static_cast<double>(t->rows) / (2.0 * span);
  if (!(maxdur > 0.0) || !std::isfinite(maxdur)) maxdur = 3.0 * half_record;
  if (!target_within(t->rows, span, maxdur, rows_limit(t->cols))) return false;
  while (half_record < maxdur) {
    obj_owned<tlmx> time = dense(wave_fft(t.get(), -1));
    if (!time) return false;
    if (tail_is_small(time.get(), error)) break;
    const int64_t count = sat_i64(kRefineFactor * static_cast<double>(t->rows));
    if (!replace(t, tlmx_resample_spectrum_n(t.get(), count, span))) return false;
    half_record = static_cast<double>(t->rows) / (2.0 * span);
  }
  return true;
}

// --- phase treatment and clip ---

// The phase treatment the node names; reference is the uniform input before the band extension.
tlmx *treat_phase(tlmx *t, tlmx *reference, tnode *phase) {
  if (tnode *mph = tree_find_child(phase, "mph")) {
    tnode *delfix = tree_find_child(mph, "delfix");
    tlmx *ref = has(delfix, "usereffmx") ? reference : t;
    return freq_min_phase(t, ref, delfix != nullptr, has(delfix, "fixnegdel"),
                          has(delfix, "matchpeak"), has(mph, "signfix"), has(mph, "modph"));
  }
  if (has(phase, "useim")) return wave_causal_from_imag(t);
  if (has(phase, "modim")) return wave_hilbert(t, 0, kHanning, 0);
  return wave_causal_from_real(t);
}

// Clip: every (re, im) pair of magnitude above 1 divided by its magnitude.
void clip_magnitudes(tlmx *t) {
  for (int32_t col = 1; col + 1 < t->cols; col += 2) {
    double *re = column(t, col), *im = column(t, col + 1);
    for (int64_t row = 0; row < t->rows; ++row) {
      const double power = re[row] * re[row] + im[row] * im[row];
      if (power > 1.0) {
        const double magnitude = std::sqrt(power);
        re[row] /= magnitude;
        im[row] /= magnitude;
      }
    }
  }
}

// --- time-domain steps ---

// The level a x (maximum - minimum) of a value column.
double trim_level_of(const double *v, int64_t rows, double a) {
  double low = v[0], high = v[0];
  for (int64_t row = 1; row < rows; ++row) {
    low = std::fmin(low, v[row]);
    high = std::fmax(high, v[row]);
  }
  return a * (high - low);
}

// The time axis 0, dt, 2 dt, ... written into column 0.
void rebuild_axis(tlmx *time, double dt) {
  double *axis = column(time, 0);
  for (int64_t row = 0; row < time->rows; ++row) axis[row] = static_cast<double>(row) * dt;
}

// Centred form: time zero moved to the middle, then with a > 0 both ends trimmed to the samples
// that reach each column's level. NULL when no sample reaches it.
tlmx *centred_form(tlmx *time, double a) {
  const double dt = tlmx_get(time, 1, 0) - tlmx_get(time, 0, 0);
  obj_owned<tlmx> rotated = dense(tlmx_rotate_rows(time, time->rows / 2));
  if (!rotated) return nullptr;
  if (!(a > 0.0)) {
    rebuild_axis(rotated.get(), dt);
    return rotated.release();
  }
  const int64_t rows = rotated->rows;
  int64_t first = rows, last = -1;
  for (int32_t col = 1; col < rotated->cols; ++col) {
    double *v = column(rotated.get(), col);
    const double level = trim_level_of(v, rows, a);
    int64_t lo = 0, hi = rows - 1;
    while (lo < rows && !(std::fabs(v[lo]) >= level)) v[lo++] = 0.0;
    if (lo == rows) continue;
    while (!(std::fabs(v[hi]) >= level)) v[hi--] = 0.0;
    first = std::min(first, lo);
    last = std::max(last, hi);
  }
  if (!(last > first)) return nullptr;
  obj_owned<tlmx> trimmed = dense(tlmx_sub(rotated.get(), static_cast<int32_t>(first),
                                           static_cast<int32_t>(last), 0, rotated->cols - 1));
  if (trimmed) rebuild_axis(trimmed.get(), dt);
  return trimmed.release();
}

// "ffix": the positive times plus the time-reversed negative times, added through the
// frequency domain.
tlmx *fold_reversed(tlmx *time) {
  const int64_t rows = time->rows, half = rows / 2;
  obj_owned<tlmx> positive = dense(tlmx_copy(time)), reversed = dense(tlmx_copy(time));
  if (!positive || !reversed) return nullptr;
  for (int32_t col = 1; col < time->cols; ++col) {
    const double *v = column(time, col);
    double *a = column(positive.get(), col), *b = column(reversed.get(), col);
    for (int64_t row = 0; row < rows; ++row) {
      a[row] = row < half ? v[row] : 0.0;
      b[row] = row < half ? v[rows - 1 - row] : 0.0;
    }
  }
  obj_owned<tlmx> sum = dense(wave_fft(positive.get(), 1)),
                  other = dense(wave_fft(reversed.get(), 1));
  if (!sum || !other) return nullptr;
  for (int32_t col = 1; col < sum->cols; ++col) {
    double *s = column(sum.get(), col);
    const double *o = column(other.get(), col);
    for (int64_t row = 0; row < sum->rows; ++row) s[row] += o[row];
  }
  return wave_fft(sum.get(), -1);
}

// "rms" and the additive folds, in place: sample j takes in the sample M - j.
void fold_in_place(tlmx *time, bool rms, bool subtract) {
  const int64_t rows = time->rows, half = rows / 2;
  for (int32_t col = 1; col < time->cols; ++col) {
    double *v = column(time, col);
    for (int64_t j = 1; j < half; ++j) {
      const double mirror = v[rows - j];
      if (rms)
        v[j] = (v[j] > 0.0 ? 1.0 : -1.0) * std::sqrt(v[j] * v[j] + mirror * mirror);
      else
        v[j] = subtract ? v[j] - mirror : v[j] + mirror;
    }
    if (rms)
      for (int64_t j = half; j < rows; ++j) v[j] = 0.0;
  }
}

// Causality fold: the negative-time half folded onto the positive times by the node's method.
bool fold(obj_owned<tlmx> &time, tnode *causality) {
  if (!causality) return true;
  if (has(causality, "ffix")) return replace(time, fold_reversed(time.get()));
  fold_in_place(time.get(), has(causality, "rms"), has(causality, "neg"));
  return true;
}

double energy(const double *v, int64_t rows) {
  double sum = 0.0;
  for (int64_t row = 0; row < rows; ++row) sum += v[row] * v[row];
  return sum;
}

// Energy match: every value column of time scaled to the energy of the same column of
// reference. A column of energy 0 stays as it is.
void match_energy(tlmx *time, tlmx *reference) {
  if (time->cols != reference->cols) return;
  for (int32_t col = 1; col < time->cols; ++col) {
    double *v = column(time, col);
    const double own = energy(v, time->rows);
    if (!(own > 0.0)) continue;
    const double scale = std::sqrt(energy(column(reference, col), reference->rows) / own);
    for (int64_t row = 0; row < time->rows; ++row) v[row] *= scale;
  }
}

// Tail zeroing: samples below each column's level zeroed from the last row down, never below
// row 10.
void zero_tail(tlmx *time, double a) {
  for (int32_t col = 1; col < time->cols; ++col) {
    double *v = column(time, col);
    const double level = trim_level_of(v, time->rows, a);
    for (int64_t row = time->rows - 1; row >= kMinRowsKept && std::fabs(v[row]) < level; --row)
      v[row] = 0.0;
  }
}

// Final trim: the rows after the last non-zero sample cut, keeping at least the first 10.
bool cut_zero_rows(obj_owned<tlmx> &time) {
  const int64_t rows = time->rows;
  int64_t last = std::min<int64_t>(kMinRowsKept - 1, rows - 1);
  for (int32_t col = 1; col < time->cols; ++col) {
    const double *v = column(time.get(), col);
    for (int64_t row = rows - 1; row > last; --row)
      if (v[row] != 0.0) {
        last = row;
        break;
      }
  }
  if (last == rows - 1) return true;
  return replace(time, tlmx_sub(time.get(), 0, static_cast<int32_t>(last), 0, time->cols - 1));
}

// Fold, cut to the first half, energy match and trims of the record of the frequency table's
// 2N rows.
bool causal_steps(obj_owned<tlmx> &time, int64_t freq_rows, double a, tnode *causality,
                  int energy_match, int energy_match_after_trim, int keep_all_rows) {
  obj_owned<tlmx> unfolded = dense(tlmx_copy(time.get()));
  if (!unfolded || !fold(time, causality)) return false;
  if (!keep_all_rows && time->rows > freq_rows) {
    if (!replace(time,
                 tlmx_sub(time.get(), 0, static_cast<int32_t>(freq_rows - 1), 0, time->cols - 1)))
      return false;
  }
  if (energy_match_after_trim) match_energy(time.get(), unfolded.get());
  if (energy_match) match_energy(time.get(), unfolded.get());
  if (a > 0.0) zero_tail(time.get(), a);
  return cut_zero_rows(time);
}

}  // namespace

tlmx *imp_from_freq(tlmx *t, double trim_level, double time_span, tnode *phase, int clip,
                    tnode *causality, tnode *resampling, int energy_match, int centred,
                    int energy_match_after_trim, tnode *band, int keep_all_rows, tlmx **freq_out) {
  if (freq_out) *freq_out = nullptr;
  if (!is_freq_table(t)) return nullptr;
  obj_owned<tlmx> table = dense(wave_uniform(t));
  obj_owned<tlmx> reference = dense(tlmx_copy(table.get()));
  if (!table || !reference) return nullptr;
  if (!extend_band(table, resampling) || !refine_grid(table, band)) return nullptr;
  if (table->rows < 2) return nullptr;
  if (phase && !replace(table, treat_phase(table.get(), reference.get(), phase))) return nullptr;
  if (clip) clip_magnitudes(table.get());
  if (freq_out && !(*freq_out = tlmx_copy(table.get()))) return nullptr;
  if (time_span > 0.0) {
    const double rows = table->rows, f_last = tlmx_get(table.get(), table->rows - 1, 0);
    const int64_t count = sat_i64(rows * time_span / (rows / (2.0 * f_last)));
    if (!replace(table, tlmx_resample_spectrum_n(table.get(), count, f_last))) return nullptr;
  }
  obj_owned<tlmx> time = dense(wave_fft(table.get(), -1));
  if (!time) return nullptr;
  if (centred) {
    if (!replace(time, centred_form(time.get(), trim_level))) return nullptr;
  } else if (!causal_steps(time, table->rows, trim_level, causality, energy_match,
                           energy_match_after_trim, keep_all_rows)) {
    return nullptr;
  }
  if (!wave_div_step(time.get())) return nullptr;
  return time.release();
}
