#include "channel/fltspec.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "channel/ctle_forms.h"
#include "channel/flt_rat.h"
#include "channel/flt_shape.h"
#include "channel/fltspec_impl.h"
#include "channel/freq_proc.h"
#include "channel/imp_fix.h"
#include "channel/tlmx_pairs.h"
#include "channel/touchstone.h"
#include "foundation/log.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "numerics/freq_resp.h"
#include "numerics/spline_col.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"

namespace {

using fltspec::accumulated_grid;
using fltspec::log_of;
using fltspec::new_table;

// The forms in the order the dispatcher tries them.
constexpr flt_builder kForms[] = {flt_peak_spec,       flt_eq_spec,     flt_profile,
                                  flt_cte_table,       flt_rat_pz,      flt_pcix3spec2,
                                  ctle_pcix3spec2auto, flt_pcix3spec,   flt_pcix3jxfr,
                                  ctle_compile_mipi,   ctle_compile_mipi_preamp};

// A companion whose DC response (or its table's) lies below this fraction of the table's peak
// blocks DC: its DC response cannot be matched to the table's and takes the gain as it is.
constexpr double kDcBlockingFraction = 1e-12;
// Keeps the DC match finite for a response of 0.
constexpr double kDcMatchGuard = 1e-16;

// A profile's span above which its abscissa is a frequency.
constexpr double kProfileFreqSpan = 10.0;

// Columns first .. last of the table on the grid t_first, t_first + step, ... <= t_last, with the
// grid itself in front when keep_axis is set. NULL for an empty grid or one that cannot be made.
tlmx *resample_cols(tlmx *t, double step, int32_t first, int32_t last, bool keep_axis) {
  if (!t || t->rows < 1 || t->cols <= last) return nullptr;
  const int64_t cols = (keep_axis ? 1 : 0) + last - first + 1;
  std::vector<double> grid;
  if (!accumulated_grid(tlmx_get(t, 0, 0), step, tlmx_get(t, t->rows - 1, 0),
                        kTlmxGridMaxElems / cols, grid) ||
      grid.empty())
    return nullptr;
  tlmx *out = new_table(static_cast<int64_t>(grid.size()), cols);
  for (int32_t row = 0; out && row < out->rows; ++row) {
    int32_t col = 0;
    if (keep_axis) tlmx_set(out, row, col++, grid[row]);
    for (int32_t source = first; source <= last; ++source)
      tlmx_set(out, row, col++, tlmx_interp(t, grid[row], 0, source, 0, nullptr, nullptr));
  }
  return out;
}

// A profile time response as a frequency table: summed unless it is a step, resampled at dt,
// differenced and transformed.
tlmx *profile_time_to_freq(tlmx *profile, double dt) {
  obj_owned<tlmx> summed(tbl_is_step(profile) ? nullptr : tbl_cumsum(profile));
  obj_owned<tlmx> resampled(tbl_resample_col1(summed ? summed.get() : profile, dt, 0));
  obj_owned<tlmx> impulse(flt_to_impulse_raw(resampled.get()));
  return wave_fft(impulse.get(), 1);
}

// The companion's response after one sample of 0 and rows - 1 samples of 1: its DC response as
// far as a table of that many rows reaches. Run on a copy, so that the companion stays at rest.
// NaN when the copy cannot be made.
double probe_dc(tdflt *companion, int32_t rows) {
  obj_owned<tdflt> probe(tdflt_copy(companion));
  if (!probe) return std::nan("");
  double last = tdflt_run(probe.get(), 0.0);
  for (int32_t row = 1; row < rows; ++row) last = tdflt_run(probe.get(), 1.0);
  return last;
}

// The largest magnitude of the table's first (re, im) pair.
double table_peak(tlmx *table) {
  double peak = 0.0;
  for (int32_t row = 0; row < table->rows; ++row)
    peak = std::max(peak, std::hypot(tlmx_get(table, row, 1), tlmx_get(table, row, 2)));
  return peak;
}

// The companion scaled so that its DC response follows the frequency table, whose rows are about
// to be multiplied by gain: its numerator times (gain Re H(0) + 1e-16) / (probe + 1e-16). A time
// table, a DC-blocking companion or table and a probe that is no number take the gain itself.
void companion_follows_table(tdflt *companion, tlmx *table, double gain) {
  if (gain == 1.0) return;
  if (!freq_table::is_freq_table(table)) {
    tdflt_scale(companion, gain);
    return;
  }
  const double dc = tlmx_get(table, 0, 1);
  const double floor = kDcBlockingFraction * table_peak(table);
  const double probe = probe_dc(companion, table->rows);
  if (!std::isfinite(probe) || !std::isfinite(dc) || !(std::fabs(probe) > floor) ||
      !(std::fabs(dc) > floor)) {
    tdflt_scale(companion, gain);
    return;
  }
  tdflt_scale(companion, (gain * dc + kDcMatchGuard) / (probe + kDcMatchGuard));
}

// Column 1 of the impulse replaced by the companion's response to a unit sample, from a copy so
// that the companion keeps its fresh history.
void impulse_from_companion(tlmx *impulse, tdflt *companion) {
  obj_owned<tdflt> runner(tdflt_copy(companion));
  for (int32_t row = 0; runner && row < impulse->rows; ++row)
    tlmx_set(impulse, row, 1, tdflt_run(runner.get(), row == 0 ? 1.0 : 0.0));
}

}  // namespace

// --- compiling ---

compiled_filter *flt_compile(tnode *spec, double ui, double dt, tdflt **companion_out) {
  if (companion_out) *companion_out = nullptr;
  if (!spec) return nullptr;
  tlmx *table = nullptr;
  obj_owned<tdflt> companion;
  bool first = true;
  for (flt_builder form : kForms) {
    if (!first && (table || log_has_abort(spec))) break;
    first = false;
    tdflt *built = nullptr;
    form(spec, &table, ui, dt, companion_out ? &built : nullptr);
    // Only the form that built the table hands out its companion: one left by a form whose table
    // was refused would ride along with another form's table.
    if (table && built)
      companion.reset(built);
    else
      obj_release(built);
  }
  tdflt *scaled = companion.get();
  flt_apply_gain(spec, table, ui, dt, &scaled);
  // Only a frequency table has a phase to rebuild; a time table stays as it is.
  if (freq_table::is_freq_table(table) && tree_child_number(spec, "enforce_causality") > 0.0) {
    if (tlmx *causal = freq_enforce_causality(table)) {
      obj_release(table);
      table = causal;
      msg_report(log_of(spec), "INFO", "Enforced causality");
    }
  }
  if (companion_out) *companion_out = companion.release();
  return table;
}

int flt_apply_gain(tnode *spec, tlmx *table, double, double, tdflt **companion) {
  if (!spec || !table) return 0;
  const double gain = tree_child_number(spec, "gain");
  // A gain that is no finite number counts as none.
  if (gain == 0.0 || !std::isfinite(gain)) return 1;
  if (companion && *companion) companion_follows_table(*companion, table, gain);
  tlmx_scale_skip0(table, gain);
  msg_report(log_of(spec), "INFO", " scaled by gain '%lg'", gain);
  return 1;
}

compiled_filter *flt_compile_logged(tnode *spec, double ui, double dt, char **text_out,
                                    tdflt **companion_out) {
  if (text_out) *text_out = nullptr;
  if (companion_out) *companion_out = nullptr;
  if (!spec) return nullptr;
  obj_owned<tnode> root(tree_new_list("sys"));
  tnode *copy = tree_copy(spec);
  if (!root || !copy || !tree_add_node(root.get(), copy)) {
    obj_release(copy);
    return nullptr;
  }
  files_setup(root.get(), "fltspec.log", nullptr, 1);
  tlmx *table = flt_compile(copy, ui, dt, companion_out);
  if (text_out) {
    char *text = log_has_abort(root.get()) ? log_messages(root.get(), "ABORT")
                                           : log_warn_info_text(root.get());
    *text_out = text ? text : str_dup("");
  }
  return table;
}

double flt_fmax(tnode *form, double dt) {
  const double fmax = tree_value_number(tree_find(form, "fmax"));
  return fmax > 0.0 ? fmax : 0.5 / dt;
}

// --- impulses at the sample interval ---

tlmx *flt_impulse_at_dt(tnode *spec, double ui, double dt, int trim, tlmx **copy_out,
                        tdflt **companion_out) {
  if (copy_out) *copy_out = nullptr;
  if (companion_out) *companion_out = nullptr;
  tdflt *built = nullptr;
  obj_owned<tlmx> table(flt_compile(spec, ui, dt, &built));
  obj_owned<tdflt> companion(built);
  if (copy_out) *copy_out = tlmx_copy(table.get());
  obj_owned<tlmx> impulse(flt_to_impulse_raw(table.get()));
  table.reset();
  if (impulse && trim) {
    const double relerr = tree_value_number(tree_find(spec, "rel_err"));
    int64_t first = 0, settled = 0;
    if (relerr > 0.0 && imp_relerr_span(impulse.get(), relerr, &first, &settled) && settled > 0)
      impulse.reset(
          tlmx_sub(impulse.get(), 0, static_cast<int32_t>(settled), 0, impulse->cols - 1));
  }
  if (impulse && companion && sat_i64(tree_value_number(tree_find(spec, "use_tdflt"))) > 0)
    impulse_from_companion(impulse.get(), companion.get());
  if (companion_out) *companion_out = companion.release();
  if (!impulse || impulse->rows < 2) return nullptr;
  if (tlmx_get(impulse.get(), 1, 0) - tlmx_get(impulse.get(), 0, 0) != dt)
    impulse.reset(imp_resample_keep_area(impulse.get(), dt));
  return impulse.release();
}

tlmx *flt_impulse_default(tnode *spec, double ui, double dt, tdflt **companion_out) {
  if (ui < dt) ui = 32.0 * dt;
  return flt_impulse_at_dt(spec, ui, dt, 1, nullptr, companion_out);
}

tlmx *imp_resample_keep_area(tlmx *impulse, double step) {
  if (!impulse || impulse->rows < 2 || impulse->cols < 2) return nullptr;
  const double t0 = tlmx_get(impulse, 0, 0);
  const double first_step = tlmx_get(impulse, 1, 0) - t0;
  if (!(first_step > 0.0)) return nullptr;
  obj_owned<tlmx> out(resample_cols(impulse, step, 1, 1, true));
  if (!out) return nullptr;
  tlmx_scale_skip0(out.get(), step / first_step);
  double sum = 0.0;
  for (int32_t row = 0; row < impulse->rows; ++row) sum += tlmx_get(impulse, row, 1);
  obj_owned<tlmx> reference(new_table(1, 2));
  if (!reference) return nullptr;
  tlmx_set(reference.get(), 0, 1, sum);
  imp_fix_area_last(reference.get(), out.get(), 0);
  return out.release();
}

// --- conversions ---

tlmx *flt_to_impulse(tlmx *table, int no_division) {
  if (tlmx_cols(table) < 2) return nullptr;
  if (table->cols == 3) return wave_fft(table, -1);
  if (tbl_is_step(table)) return tbl_step_diff(table, no_division);
  return tlmx_copy(table);
}

tlmx *flt_to_impulse_raw(tlmx *table) { return flt_to_impulse(table, 1); }

tlmx *flt_to_time(tlmx *table) {
  if (tlmx_cols(table) < 2) return nullptr;
  return table->cols == 3 ? wave_fft(table, -1) : tlmx_copy(table);
}

int tbl_is_step(tlmx *table) {
  if (tlmx_cols(table) < 2 || table->rows < 1) return 0;
  const double first = tlmx_get(table, 0, 1);
  const double last = tlmx_get(table, table->rows - 1, 1);
  double peak = first;
  for (int32_t row = 1; row < table->rows; ++row) {
    const double v = tlmx_get(table, row, 1);
    if (std::fabs(v) > std::fabs(peak)) peak = v;
  }
  return std::fabs(last - first) > std::fabs(peak - first) / 2.0;
}

tlmx *tbl_step_diff(tlmx *table, int no_division) {
  if (tlmx_cols(table) < 2) return nullptr;
  tlmx *out = new_table(table->rows, table->cols);
  for (int32_t row = 0; out && row < out->rows; ++row) {
    tlmx_set(out, row, 0, tlmx_get(table, row, 0));
    if (row == 0) continue;
    double v = tlmx_get(table, row, 1) - tlmx_get(table, row - 1, 1);
    if (!no_division) v /= tlmx_get(table, row, 0) - tlmx_get(table, row - 1, 0);
    tlmx_set(out, row, 1, v);
  }
  return out;
}

tlmx *tbl_to_impulse_at(tlmx *table, double step, int subtract_first, double scale) {
  if (tlmx_cols(table) < 2) return nullptr;
  obj_owned<tlmx> shifted(tbl_sub_first(table));
  tbl_axis_from_zero(shifted.get());
  tlmx *out = tbl_resample_all(shifted.get(), step);
  if (!out) return nullptr;
  if (scale == 0.0) scale = 1.0;
  for (int32_t col = 1; col < out->cols; ++col) {
    const double first = subtract_first ? tlmx_get(out, 0, col) : 0.0;
    for (int32_t row = 0; row < out->rows; ++row)
      tlmx_set(out, row, col, (tlmx_get(out, row, col) - first) * scale);
    for (int32_t row = out->rows - 1; row >= 1; --row)
      tlmx_set(out, row, col, tlmx_get(out, row, col) - tlmx_get(out, row - 1, col));
  }
  return out;
}

tlmx *tbl_resample_all(tlmx *table, double step) {
  if (tlmx_cols(table) < 1) return nullptr;
  return table->cols == 1 ? resample_cols(table, step, 1, 0, true)
                          : resample_cols(table, step, 1, table->cols - 1, true);
}

tlmx *tbl_resample_col1(tlmx *table, double step, int values_only) {
  return resample_cols(table, step, 1, 1, !values_only);
}

tlmx *tbl_sub_first(tlmx *table) {
  tlmx *out = tlmx_copy(table);
  for (int32_t col = 1; out && col < out->cols; ++col) {
    const double first = tlmx_get(out, 0, col);
    for (int32_t row = 0; row < out->rows; ++row)
      tlmx_set(out, row, col, tlmx_get(out, row, col) - first);
  }
  return out;
}

tlmx *tbl_cumsum(tlmx *table) {
  tlmx *out = tlmx_copy(table);
  for (int32_t col = 1; out && col < out->cols; ++col)
    for (int32_t row = 1; row < out->rows; ++row)
      tlmx_set(out, row, col, tlmx_get(out, row, col) + tlmx_get(out, row - 1, col));
  return out;
}

int tbl_axis_from_zero(tlmx *table) {
  if (!table) return 0;
  const double t0 = tlmx_get(table, 0, 0);
  for (int32_t row = 0; row < table->rows; ++row)
    tlmx_set(table, row, 0, tlmx_get(table, row, 0) - t0);
  return 1;
}

// --- profile form ---

tlmx *profile_freq_table(tlmx *table, int *is_magnitude) {
  if (is_magnitude) *is_magnitude = 0;
  if (!table || table->rows < 1) return nullptr;
  const double span = tlmx_get(table, table->rows - 1, 0) - tlmx_get(table, 0, 0);
  if (!(span > kProfileFreqSpan)) return nullptr;
  if (is_magnitude) *is_magnitude = 1;
  obj_owned<tlmx> polar(mag_min_phase(table));
  return tlmx_magphase_to_ri(polar.get());
}

int flt_profile(tnode *spec, tlmx **table_out, double, double dt, tdflt **) {
  if (!table_out) return 0;
  *table_out = nullptr;
  const char *path = tree_value_text(tree_find_child(spec, "profile"));
  if (!path) return 0;
  obj_owned<tlmx> profile(tlmx_read_file(path, 0));
  tlmx *table = nullptr;
  if (profile && profile->cols >= 3) {
    obj_owned<stream> text(stream_from_file(path));
    table = text ? touchstone_read(text.get(), 1) : nullptr;
    if (!table) profile.reset();
  }
  if (!profile) {
    msg_report(log_of(spec), "ABORT", "Unable to read file '%s'", path);
    return 0;
  }
  if (profile->cols < 3) {
    int is_magnitude = 0;
    table = profile_freq_table(profile.get(), &is_magnitude);
    if (!is_magnitude) table = profile_time_to_freq(profile.get(), dt);
  }
  if (table)
    msg_report(log_of(spec), "INFO", " Compiled transfer function from profile '%s'", path);
  *table_out = table;
  return 1;
}

// --- spline cache ---

int spline_cache_build(tlmx *table) {
  if (!table || table->cols < 2 || table->is_complex || !tlmx_convert(table, kTlmxDense)) return 0;
  obj_release(table->spline);
  table->spline = nullptr;
  spline_eval_col(table, tlmx_get(table, 0, 0), 1);
  return table->spline != nullptr;
}
