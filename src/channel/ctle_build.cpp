#include "channel/ctle_build.h"

#include <algorithm>
#include <cmath>

#include "channel/csvflt.h"
#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "channel/imp_fix.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/freq_resp.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_sub.h"

namespace {

using fltspec::new_table;
using fltspec::Text;

// The small builders compile at a UI of this many sample intervals.
constexpr double kBuilderUiSamples = 32.0;

// The number of a keyword found anywhere in params (0 when absent).
double param_number(tnode *params, const char *name) {
  return tree_value_number(tree_find(params, name));
}

// The csv step: the impulse column of "csvfilt" as rows (k dt, value k), its forward transform in
// *freq_out. NULL when there is no csv impulse.
tlmx *ctle_csv_impulse(tnode *params, double bit_time, double dt, tlmx *reference,
                       int32_t *code_out, tlmx **freq_out) {
  obj_owned<tlmx> column(csvflt_compile(params, bit_time, dt, reference, code_out, nullptr));
  if (!column) return nullptr;
  tlmx *table = new_table(column->rows, 2);
  for (int32_t row = 0; table && row < table->rows; ++row) {
    tlmx_set(table, row, 0, row * dt);
    tlmx_set(table, row, 1, tlmx_get(column.get(), row, 0));
  }
  if (table && freq_out) *freq_out = wave_fft(table, 1);
  return table;
}

// The level of the flat response: the specification's "gain", 1 when it gives none (a gain of 0
// scales nothing in the compiler either, and one that is no finite number counts as none).
double flat_gain(tnode *params) {
  const double gain = tree_child_number(params, "gain");
  return gain != 0.0 && std::isfinite(gain) ? gain : 1.0;
}

// The flat table and its unit filter at the level gain.
void scale_flat(tlmx *table, tdflt *filter, double gain) {
  if (gain == 1.0) return;
  for (int32_t row = 0; table && row < table->rows; ++row) tlmx_set(table, row, 1, gain);
  tdflt_scale(filter, gain);
}

// Column 1 of the table replaced by the filter's response to a unit sample, from a copy so that
// the filter keeps its fresh history.
void response_from_filter(tlmx *table, tdflt *filter) {
  obj_owned<tdflt> runner(tdflt_copy(filter));
  for (int32_t row = 0; runner && row < table->rows; ++row)
    tlmx_set(table, row, 1, tdflt_run(runner.get(), row == 0 ? 1.0 : 0.0));
}

// The value as text in the given printf conversion for one double.
char *number_text(const char *format, double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return str_printf(format, value);
#pragma GCC diagnostic pop
}

// Appends a child (name value) with the value in the root's precision format.
void add_number(tnode *list, const char *name, double value) {
  Text text(number_text(precision_format(list), value));
  tree_add_child_value(list, name, text.c_str());
}

// A coefficient list named name: one value per matrix row, the real part of column 0 in the
// global number format, followed by "," and the imaginary part when that is not 0. NULL for an
// empty matrix.
tnode *coef_list(const char *name, tlmx *m) {
  if (tlmx_rows(m) < 1) return nullptr;
  tnode *list = tree_new_list(name);
  for (int32_t row = 0; list && row < m->rows; ++row) {
    cplx v;
    tlmx_get_c(&v, m, row, 0);
    Text re(number_text(num_format(), v.re));
    Text im(v.im != 0.0 ? number_text(num_format(), v.im) : nullptr);
    Text value(v.im != 0.0 ? str_printf("%s,%s", re.c_str(), im.c_str()) : str_dup(re.c_str()));
    tree_add_string(list, value.c_str());
  }
  return list;
}

// A fresh logger root holding an empty list "params", in which a small builder puts its form;
// NULL when either cannot be made.
tnode *builder_params(obj_owned<tnode> &root) {
  root.reset(ctle_logger());
  tnode *params = tree_new_list("params");
  if (!root || !params) {
    obj_release(params);
    return nullptr;
  }
  tree_add_node(root.get(), params);
  return params;
}

// Compiles the form in params with the gain at a UI of 32 sample intervals and the sample
// interval; the table goes to *table_out or is released. Returns the recursive filter.
tdflt *compile_params(tnode *params, double gain, double dt, tlmx **table_out) {
  if (gain != 0.0) add_number(params, "gain", gain);
  tdflt *filter = nullptr;
  obj_owned<tlmx> table(flt_compile(params, kBuilderUiSamples * dt, dt, &filter));
  tdflt_set_dt(filter, dt);
  if (table_out) *table_out = table.release();
  return filter;
}

}  // namespace

// --- the CTLE impulse ---

tlmx *ctle_build_filter(tnode *params, double bit_time, double sample_interval, tlmx *impulse,
                        int trim, int32_t *csv_code_out, tlmx **freq_out, tdflt **filter_out) {
  if (filter_out) *filter_out = nullptr;
  if (freq_out) *freq_out = nullptr;
  if (csv_code_out) *csv_code_out = -1;
  const double dt = sample_interval;
  if (!params || !(dt > 0.0) || !std::isfinite(dt)) return nullptr;
  const int64_t m = std::max<int64_t>(sat_i64(2.0 * bit_time / dt), 2);
  obj_owned<tlmx> table(ctle_csv_impulse(params, bit_time, dt, impulse, csv_code_out, freq_out));
  if (log_has_abort(params)) {
    if (freq_out) {
      obj_release(*freq_out);
      *freq_out = nullptr;
    }
    return nullptr;
  }
  obj_owned<tdflt> filter;
  if (!table) {
    tdflt *built = nullptr;
    obj_owned<tlmx> freq(flt_compile(params, bit_time, dt, &built));
    filter.reset(built);
    if (!freq) {
      built = nullptr;
      freq.reset(ctle_flat_response(m, dt, &built));
      filter.reset(built);
      scale_flat(freq.get(), filter.get(), flat_gain(params));
    }
    if (freq_out) *freq_out = tlmx_copy(freq.get());
    table.reset(flt_to_impulse(freq.get(), 1));
  }
  if (!table) return nullptr;
  if (trim) {
    const double relerr = param_number(params, "rel_err");
    int64_t first = 0, last = 0;
    if (relerr > 0.0 && imp_relerr_span(table.get(), relerr, &first, &last) && last > m)
      table.reset(tlmx_sub(table.get(), 0, static_cast<int32_t>(last), 0, table->cols - 1));
    if (!table) return nullptr;
  }
  if (filter && sat_i64(param_number(params, "use_tdflt")) > 0)
    response_from_filter(table.get(), filter.get());
  if (filter_out) *filter_out = filter.release();
  return table.release();
}

tlmx *ctle_td_filter(tnode *params, double bit_time, double sample_interval, tlmx *impulse,
                     int trim, int32_t *csv_code_out, tlmx **freq_out, tdflt **filter_out) {
  if (filter_out) *filter_out = nullptr;
  if (freq_out) *freq_out = nullptr;
  if (csv_code_out) *csv_code_out = -1;
  if (!params || !(sample_interval > 0.0) || !(bit_time > sample_interval)) return nullptr;
  return ctle_build_filter(params, bit_time, sample_interval, impulse, trim, csv_code_out, freq_out,
                           filter_out);
}

tlmx *ctle_flat_response(int64_t m, double sample_interval, tdflt **filter_out) {
  if (filter_out) *filter_out = nullptr;
  if (!(sample_interval > 0.0) || !std::isfinite(sample_interval)) return nullptr;
  if (m < 2) m = 2;
  obj_owned<tlmx> table(new_table(m, 3));
  if (!table) return nullptr;
  const double step = 1.0 / (2.0 * sample_interval) / static_cast<double>(m - 1);
  for (int32_t row = 0; row < table->rows; ++row) {
    tlmx_set(table.get(), row, 0, row * step);
    tlmx_set(table.get(), row, 1, 1.0);
  }
  if (filter_out) {
    obj_owned<tlmx> unit(new_table(1, 1));
    if (unit) tlmx_set(unit.get(), 0, 0, 1.0);
    *filter_out = tdflt_from_taps_dt(unit.get(), nullptr, 1, 0, 0.0, sample_interval);
  }
  return table.release();
}

// --- small recursive builders ---

tnode *ctle_logger() { return tree_new_top("didurectwf"); }

tdflt *ctle_rc_filter(double sample_interval, double rc, double c2, double gain) {
  if (!(rc > 0.0) || !(sample_interval > 0.0)) return nullptr;
  obj_owned<tlmx> num(new_table(1, 1)), den(new_table(c2 > 0.0 ? 3 : 2, 1));
  if (!num || !den) return nullptr;
  tlmx_set(num.get(), 0, 0, 1.0);
  tlmx_set(den.get(), 0, 0, 1.0);
  tlmx_set(den.get(), 1, 0, rc);
  if (c2 > 0.0) tlmx_set(den.get(), 2, 0, c2);
  return ctle_ratpz_filter(sample_interval, num.get(), den.get(), gain, 0);
}

tdflt *ctle_ratpz_filter_ex(double sample_interval, tlmx *first, tlmx *second, double gain,
                            int pole_zero, tlmx **table_out) {
  if (table_out) *table_out = nullptr;
  if (!(sample_interval > 0.0) || !std::isfinite(sample_interval)) return nullptr;
  if (tlmx_rows(first) < 1 && tlmx_rows(second) < 1) return nullptr;
  obj_owned<tnode> root;
  tnode *params = builder_params(root);
  tnode *form = tree_new_list(pole_zero ? "pz" : "rat");
  if (!params || !form) {
    obj_release(form);
    return nullptr;
  }
  tree_add_node(params, form);
  tree_add_node(form, coef_list(pole_zero ? "poles" : "num", first));
  tree_add_node(form, coef_list(pole_zero ? "zeros" : "den", second));
  return compile_params(params, gain, sample_interval, table_out);
}

tdflt *ctle_ratpz_filter(double sample_interval, tlmx *first, tlmx *second, double gain,
                         int pole_zero) {
  return ctle_ratpz_filter_ex(sample_interval, first, second, gain, pole_zero, nullptr);
}

tdflt *ctle_pcix3spec2_filter_ex(double sample_interval, double dbl, double f0, double f2,
                                 double gain, tlmx **table_out) {
  if (table_out) *table_out = nullptr;
  if (!(sample_interval > 0.0) || !std::isfinite(sample_interval) || !(dbl >= 0.0) || !(f0 > 0.0) ||
      !(f2 > 0.0) || !(f0 < f2))
    return nullptr;
  obj_owned<tnode> root;
  tnode *params = builder_params(root);
  tnode *form = tree_new_list("pcix3spec2");
  if (!params || !form) {
    obj_release(form);
    return nullptr;
  }
  tree_add_node(params, form);
  add_number(form, "dbl", dbl);
  add_number(form, "f0", f0);
  add_number(form, "f2", f2);
  return compile_params(params, gain, sample_interval, table_out);
}

tdflt *ctle_pcix3spec2_filter(double sample_interval, double dbl, double f0, double f2,
                              double gain) {
  return ctle_pcix3spec2_filter_ex(sample_interval, dbl, f0, f2, gain, nullptr);
}
