#include "models/ctle_model.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "channel/ctle_build.h"
#include "channel/fltspec.h"
#include "channel/pulse_metrics.h"
#include "channel/touchstone.h"
#include "dfecdr/cdr.h"
#include "dfecdr/cdr_step.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/asamp.h"
#include "models/ffe_params.h"
#include "models/rxdfe.h"
#include "numerics/blkflt.h"
#include "numerics/histwin.h"
#include "numerics/ring.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"

namespace {

// Keywords found anywhere in the parameters, ignoring case.
tnode *param(tnode *params, const char *name) { return tree_find(params, name); }
double param_number(tnode *params, const char *name) {
  return tree_value_number(param(params, name));
}
// The integer part of a keyword's number, saturating.
int32_t param_int(tnode *params, const char *name) {
  return sat_i32(param_number(params, name));
}
const char *param_text(tnode *params, const char *name) {
  return tree_value_text(param(params, name));
}

tnode *log_entry(tnode *node) { return files_entry(node, "log"); }

// The value column (column 1) of a (time, value) table as a one-column matrix.
tlmx *value_column(tlmx *table) {
  if (tlmx_rows(table) < 1 || tlmx_cols(table) < 2) return nullptr;
  return tlmx_sub(table, 0, table->rows - 1, 1, 1);
}

// --- the initialisation's dumps ---

// "debug_tdflt_dta": the recursive filter's numerator and denominator as text and its sample
// interval, in the pretty form.
void dump_recursive(tnode *params, tdflt *filter) {
  const char *path = param_text(params, "debug_tdflt_dta");
  if (!path || !filter) return;
  obj_owned<tnode> list(tree_new_list("tdflt_dta"));
  text_owned num(tlmx_to_text_plain(tdflt_num(filter)));
  text_owned den(tlmx_to_text_plain(tdflt_den(filter)));
  text_owned dt(str_printf("%lg", tdflt_dt(filter)));
  if (!list) return;
  tree_add_child_value(list.get(), "num", num ? num.get() : "");
  tree_add_child_value(list.get(), "den", den ? den.get() : "");
  tree_add_child_value(list.get(), "ref_dt", dt ? dt.get() : "");
  tree_write_file(list.get(), path, "w");
}

// Writes the table to the direct keyword's path with its notice.
void dump_table(tnode *params, const char *keyword, tlmx *table, const char *notice) {
  const char *path = ffe_param_path(params, keyword);
  if (!path || !table) return;
  if (tlmx_write(table, path, "w")) msg_report(log_entry(params), "INFO", notice, path);
}

}  // namespace

void ctle_dump_filters(tnode *params, tlmx *freq, tlmx *impulse) {
  if (tlmx_cols(freq) > 2) {
    obj_owned<tlmx> polar(touchstone_to_polar(freq));
    dump_table(params, "magphout", polar.get(), " magnitude phase output to file '%s'");
  }
  dump_table(params, "fout", freq, " ri freq matrix output to file '%s'");
  dump_table(params, "td_filter_out", impulse, " time domain filter matrix output to file '%s'");
}

namespace {

void report_csv_code(tnode *params, int32_t code) {
  if (code < 0) return;
  std::printf("\ncsv filter id=%ld\n", static_cast<long>(code));
  const char *path = param_text(params, "csvid_file");
  if (!path) return;
  if (FILE *file = std::fopen(path, "w")) {
    std::fprintf(file, "%ld", static_cast<long>(code));
    std::fclose(file);
  }
}

// --- equalisation of the impulse columns ---

// Every column of m through a block FIR of the impulse's values, primed with 0. 1; 0 when the
// filter cannot be made.
int filter_columns(tlmx *m, tlmx *impulse) {
  obj_owned<tlmx> taps(value_column(impulse));
  const double *values = mx_col(taps.get(), 0);
  if (!values) return 0;
  for (int32_t c = 0; c < tlmx_cols(m); ++c) {
    obj_owned<blkflt> filter(blkflt_new(0.0, values, taps->rows));
    if (!filter || !blkflt_run(filter.get(), mx_col(m, c), m->rows)) return 0;
  }
  return 1;
}

void report_snr_gain(tnode *params, tlmx *before, tlmx *after) {
  obj_owned<tlmx> raw(tlmx_sub(before, 0, before->rows - 1, 0, 0));
  obj_owned<tlmx> equalised(tlmx_sub(after, 0, after->rows - 1, 0, 0));
  const double reference = pulse_isi_ratio_value(raw.get(), 1);
  const double gain = reference != 0.0 ? pulse_isi_ratio_value(equalised.get(), 1) / reference : 0;
  text_owned text(str_printf("%lg", gain));
  msg_report(log_entry(params), "INFO", " snr gain = '%s'", text ? text.get() : "");
}

// --- GetWave mode: the state ---

int32_t sampler_step(void *sampler, double sample) {
  return asamp_sample_simple(static_cast<asamp *>(sampler), sample);
}

// The clock recovery the "cdr" keyword asks for: none, the DFE section or a CDR of its own.
bool setup_clock_recovery(ctle_state *state, const char *parameters) {
  tnode *p = state->params;
  const char *mode = param_text(p, "cdr");
  if (!param(p, "cdr") || str_icmp(mode, "off") == 0) return true;
  if (str_icmp(mode, "dfe") == 0) {
    tlmx *h = state->impulse;
    if (!rxdfe_new(mx_data(h), tlmx_rows(h), tlmx_cols(h) - 1, state->sample_interval,
                   state->bit_time, parameters, nullptr, &state->dfe))
      return false;
    asamp_set_sjxfr(rxdfe_get_cdr(state->dfe), param(p, "sjxfr"));
    state->dfe_off = param_number(p, "dfe_off") != 0 ? 1 : 0;
    state->clock_times_off = param_number(p, "clock_times_off") != 0 ? 1 : 0;
    return true;
  }
  state->cdr = cdr_new(state->bit_time, state->sample_interval, 64, 0.0);
  if (!state->cdr) return false;
  cdr_parse_params(state->cdr, parameters);
  if (!cdr_start(state->cdr)) return false;
  asamp_set_sjxfr(state->cdr, param(p, "sjxfr"));
  return true;
}

// Adaptation set-up: nothing unless "adapt_on" > 0 and an "adapt" list exists. false when the
// sampler cannot be made.
bool setup_adaptation(ctle_state *state) {
  tnode *p = state->params;
  tnode *settings = param(p, "adapt");
  if (!(param_number(p, "adapt_on") > 0) || !settings) return true;
  state->sampler = asamp_open(state->bit_time, state->sample_interval, settings);
  if (!state->sampler) return false;
  state->sampler_step = sampler_step;
  state->sampler_free = obj_release;
  ctle_amidef_load(state);
  const double factor = param_number(p, "adapt_freq_factor");
  if (factor > 0) state->adapt_freq_factor = factor;
  if (param_int(p, "adapt_high_accur") > 0) state->high_accuracy = 1;
  if (param_int(p, "f0_fix_off") > 0) state->f0_held = 0;
  std::fputs("\n\n didurectwf: adaptation of ctle turned on\n\n", stdout);
  return true;
}

ctle_state *make_state(tnode *root, tlmx *filter_table, tlmx *impulse, tdflt **recursive,
                       double bit_time, double dt, const char *parameters) {
  obj_owned<ctle_state> state(static_cast<ctle_state *>(mem_calloc(1, sizeof(ctle_state))));
  if (!state) return nullptr;
  obj_set_hooks(state.get(), ctle_state_free);
  obj_set_kind(state.get(), kCtleStateKind);
  state->bit_time = bit_time;
  state->sample_interval = dt;
  state->f0_held = 1;
  state->root = tree_copy(root);
  state->params = tree_tail(state->root);
  state->filter_table = tlmx_copy(filter_table);
  state->impulse = tlmx_copy(impulse);
  if (!state->root || !state->params || !state->filter_table || !state->impulse) return nullptr;
  if (*recursive && tdflt_dt(*recursive) == dt) std::swap(state->recursive_filter, *recursive);
  state->ctle_off = param_int(state->params, "ctle_off") != 0 ? 1 : 0;
  if (!setup_clock_recovery(state.get(), parameters) || !setup_adaptation(state.get()))
    return nullptr;
  return state.release();
}

// --- GetWave ---

// The history window over the block FIR, at least len values long. A longer chunk than the
// window holds re-creates it, seeded with the filter's input ring (the inputs before the chunk),
// so that a take never has to reach beyond the window.
bool ensure_history(ctle_state *state, int64_t len) {
  if (state->history && state->history->length >= len) return true;
  histwin *window = histwin_new(state->block_filter, len);
  if (!window) return false;
  ring *inputs = blkflt_ring(state->block_filter);
  for (int64_t k = 0; k < ring_blocks(inputs); ++k)
    histwin_push(window, ring_block_at(inputs, k), 1);
  obj_release(state->history);
  state->history = window;
  return true;
}

// One chunk: inputs into the history window, filtered in place, outputs to the sampler in order.
// At the first decision that changes the filter the inputs of the rest of the chunk are taken
// back and filtered again with the new filter, so that every output is filtered once.
void filter_chunk(ctle_state *state, double *x, int64_t count) {
  int64_t pos = 0;
  while (pos < count) {
    histwin_push(state->history, x + pos, count - pos);
    blkflt_run(state->block_filter, x + pos, count - pos);
    int64_t next = count;
    for (int64_t i = pos; i < count; ++i) {
      const int32_t d = state->sampler_step(state->sampler, x[i]);
      if (d == 0 || !ctle_adapt_step(state, d)) continue;
      const int64_t rest = count - i - 1;
      if (rest > 0 && histwin_take(state->history, rest, x + count - 1)) next = i + 1;
      break;
    }
    pos = next;
  }
}

bool filter_adaptive(ctle_state *state, double *wave, int64_t n) {
  const int64_t len = ctle_adapt_block_len(state, n);
  if (!ensure_history(state, len)) return false;
  for (int64_t start = 0; start < n; start += len) {
    const int64_t count = std::min(len, n - start);
    // One interval per sample, so that the total does not depend on how the stream is cut.
    for (int64_t i = 0; i < count; ++i) state->elapsed += state->sample_interval;
    filter_chunk(state, wave + start, count);
  }
  return true;
}

// The filtered block through the clock recovery: the DFE section's samples (unless dfe_off) or
// the CDR's, the ticks into the clock times, and the DFE section's reply.
void run_clock_recovery(ctle_state *state, double *wave, int64_t n, double *clock_times,
                        char **parameters_out) {
  int64_t written = 0;
  for (int64_t j = 0; j < n; ++j) {
    double tick = 0;
    if (state->dfe) {
      const double y = rxdfe_step_sample(state->dfe, wave[j], &tick);
      if (!state->dfe_off) wave[j] = y;
    } else {
      int32_t early = 0, late = 0, edge = 0;
      tick = cdr_run_sample(state->cdr, wave[j], &early, &late, &edge);
    }
    if (tick > 0 && !state->clock_times_off) clock_times[written++] = tick;
  }
  if (written > 0 && written < n) clock_times[written] = -1.0;
  if (state->dfe) rxdfe_reply(state->dfe, parameters_out);
}

// Text of one number in "%lg" into a parameter node.
void write_value(tnode *node, double value) {
  if (!node) return;
  text_owned text(str_printf("%lg", value));
  if (text) tree_set_value(node, text.get());
}

// Moves index by delta when the new row lies inside the table; the value at the index.
double table_step(tlmx *table, int32_t *index, int32_t delta, bool *moved) {
  const int64_t next = int64_t{*index} + delta;
  if (delta != 0 && next >= 0 && next < tlmx_rows(table)) {
    *index = static_cast<int32_t>(next);
    *moved = true;
  }
  return tlmx_at(table, *index);
}

// The rebuilt impulse at the sample interval fitted to the filter table's rows: cut, or padded
// with its last value.
bool reload_impulse(ctle_state *state, tlmx *table) {
  obj_owned<tlmx> at_dt(imp_resample_keep_area(table, state->sample_interval));
  obj_owned<tlmx> column(value_column(at_dt.get()));
  if (!column) return false;
  tlmx *current = state->filter_table;
  const double last = tlmx_at(column.get(), column->rows - 1);
  for (int32_t i = 0; i < current->rows; ++i)
    tlmx_set(current, i, 1, i < column->rows ? tlmx_at(column.get(), i) : last);
  if (!state->block_filter) return true;
  obj_owned<tlmx> fitted(value_column(current));
  return blkflt_set_impulse(state->block_filter, fitted.get(), state->high_accuracy) != 0;
}

// Reads the whole file, refusing one beyond the bound before anything is allocated.
char *read_definition(const char *path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > static_cast<uintmax_t>(kCtleMaxDefinitionBytes)) return nullptr;
  obj_owned<stream> s(stream_from_file(path));
  return s ? stream_text(s.get()) : nullptr;
}

// The row of the table at or below the node's value; 0 without a node.
int32_t table_index(tlmx *table, tnode *node) {
  if (!node) return 0;
  return std::clamp<int32_t>(tlmx_bsearch(table, 0, tree_value_number(node)), 0, table->rows - 1);
}

}  // namespace

int ctle_ami_init(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                  double bit_time, const char *parameters, char ** /*parameters_out*/,
                  void **handle, char **msg) {
  if (msg) *msg = nullptr;
  if (!impulse || row_size < 1 || aggressors < 0 || aggressors >= kCtleMaxImpulseElements ||
      row_size > kCtleMaxImpulseElements / (aggressors + 1))
    return 0;
  // Samples per UI must be at least one: the flat response divides by trunc(2 UI / dt) - 1.
  if (!std::isfinite(bit_time) || !(sample_interval > 0) || !(sample_interval < bit_time)) return 0;
  const int32_t rows = static_cast<int32_t>(row_size);
  const int32_t cols = static_cast<int32_t>(aggressors + 1);
  obj_owned<tnode> root(ctle_logger());
  tnode *params = tree_parse(parameters);
  if (!root || !params) {
    obj_release(params);
    return 0;
  }
  tree_add_node(root.get(), params);
  obj_owned<tlmx> matrix(tlmx_from_array(impulse, rows, cols));
  if (!matrix) return 0;
  int32_t code = -1;
  tlmx *freq_raw = nullptr;
  tdflt *recursive_raw = nullptr;
  obj_owned<tlmx> table(ctle_build_filter(params, bit_time, sample_interval, matrix.get(), 1, &code,
                                          &freq_raw, &recursive_raw));
  obj_owned<tlmx> freq(freq_raw);
  obj_owned<tdflt> recursive(recursive_raw);
  if (log_has_abort(params)) {
    if (msg) *msg = tree_to_text(log_entry(params));
    return 0;
  }
  if (!table) return 0;
  dump_recursive(params, recursive.get());
  ctle_dump_filters(params, freq.get(), table.get());
  report_csv_code(params, code);
  obj_owned<tlmx> at_dt(imp_resample_keep_area(table.get(), sample_interval));
  obj_owned<tlmx> equalised(tlmx_copy(matrix.get()));
  if (!at_dt || !equalised || !filter_columns(equalised.get(), at_dt.get())) return 0;
  report_snr_gain(params, matrix.get(), equalised.get());
  if (const char *path = ffe_param_path(params, "impin")) tlmx_write(matrix.get(), path, "w");
  if (const char *path = ffe_param_path(params, "impout")) tlmx_write(equalised.get(), path, "w");
  if (!ctle_getwave_mode(params)) {
    for (int32_t c = 0; c < cols; ++c)
      std::copy_n(mx_col(equalised.get(), c), rows, impulse + int64_t{c} * rows);
    return 1;
  }
  tdflt *kept = recursive.release();
  obj_owned<ctle_state> state(make_state(root.get(), at_dt.get(), matrix.get(), &kept, bit_time,
                                         sample_interval, parameters));
  obj_release(kept);
  if (!state) return 0;
  if (handle) *handle = state.release();
  return 1;
}

int ctle_ami_getwave(double *wave, int64_t n, double *clock_times, char **parameters_out,
                     void *handle) {
  ctle_state *state = ctle_state_from_handle(handle);
  if (!state || !wave || n < 1) return 1;
  if (!state->ctle_off) {
    if (!state->block_filter) {
      obj_owned<tlmx> taps(value_column(state->filter_table));
      const double *values = mx_col(taps.get(), 0);
      if (!values) return 0;
      state->block_filter = blkflt_new(wave[0], values, taps->rows);
      if (!state->block_filter) return 0;
    }
    if (state->sampler_step && state->sampler) {
      if (!filter_adaptive(state, wave, n)) return 0;
    } else {
      blkflt_run(state->block_filter, wave, n);
    }
  }
  if (clock_times && (state->cdr || state->dfe))
    run_clock_recovery(state, wave, n, clock_times, parameters_out);
  return 1;
}

int ctle_ami_close(void *handle) {
  obj_release(ctle_state_from_handle(handle));
  return 1;
}

ctle_state *ctle_state_from_handle(void *handle) {
  if (!handle || obj_kind(handle) != kCtleStateKind) return nullptr;
  return static_cast<ctle_state *>(handle);
}

void ctle_state_free(void *rec) {
  auto *state = static_cast<ctle_state *>(rec);
  if (!state) return;
  if (state->sampler_free && state->sampler) state->sampler_free(state->sampler);
  obj_release(state->f0_table);
  obj_release(state->dbl_table);
  obj_release(state->root);
  // The window primes the filter's ring: it goes first.
  obj_release(state->history);
  obj_release(state->block_filter);
  obj_release(state->recursive_filter);
  cdr_free(state->cdr);
  obj_release(state->dfe);
  obj_release(state->filter_table);
  obj_release(state->impulse);
  obj_release(state->amidef);
  mem_free(state);
}

int ctle_getwave_mode(tnode *params) {
  if (!params) return 0;
  if (param_number(params, "adapt_on") > 0) return 1;
  if (param(params, "cdr") && str_icmp(param_text(params, "cdr"), "off") != 0) return 1;
  return ffe_param_number(params, "usegetwave") != 0 ? 1 : 0;
}

int64_t ctle_adapt_block_len(const ctle_state *state, int64_t n) {
  if (!state) return 0;
  const int64_t len =
      sat_i64(state->adapt_freq_factor * state->bit_time / state->sample_interval);
  return len > 0 && len <= n ? len : n;
}

int ctle_amidef_load(ctle_state *state) {
  if (!state) return 0;
  obj_release(state->f0_table);
  obj_release(state->dbl_table);
  obj_release(state->amidef);
  state->f0_table = state->dbl_table = nullptr;
  state->amidef = nullptr;
  state->f0_node = state->dbl_node = nullptr;
  state->f0_index = state->dbl_index = 0;
  const char *path = param_text(state->params, "amidef");
  if (!path) return 0;
  text_owned text(read_definition(path));
  if (!text) return 0;
  state->amidef = tree_parse_bar(text.get());
  obj_owned<tlmx> f0(param_find_format_table(state->amidef, "f0", kCtleTablePoints));
  obj_owned<tlmx> dbl(param_find_format_table(state->amidef, "dbl", kCtleTablePoints));
  if (tlmx_rows(f0.get()) < 1 || tlmx_rows(dbl.get()) < 1) return 0;
  state->f0_node = param(state->params, "f0");
  state->dbl_node = param(state->params, "dbl");
  state->f0_index = table_index(f0.get(), state->f0_node);
  state->dbl_index = table_index(dbl.get(), state->dbl_node);
  state->f0_table = f0.release();
  state->dbl_table = dbl.release();
  return 1;
}

int ctle_adapt_step(ctle_state *state, int32_t d) {
  if (!state || d == 0) return 0;
  const int32_t delta = d > 0 ? 1 : -1;
  bool moved = false;
  const double f0 =
      table_step(state->f0_table, &state->f0_index, state->f0_held ? 0 : delta, &moved);
  const double dbl = table_step(state->dbl_table, &state->dbl_index, delta, &moved);
  state->at_limit = moved ? 0 : 1;
  if (!moved) return 0;
  write_value(state->f0_node, f0);
  write_value(state->dbl_node, dbl);
  tdflt *recursive_raw = nullptr;
  obj_owned<tlmx> table(ctle_build_filter(state->params, state->bit_time, state->sample_interval,
                                          state->impulse, 0, nullptr, nullptr, &recursive_raw));
  obj_owned<tdflt> recursive(recursive_raw);
  if (!table || !reload_impulse(state, table.get())) return 0;
  if (state->recursive_filter && recursive)
    tdflt_copy_coeffs(state->recursive_filter, recursive.get());
  return 1;
}
