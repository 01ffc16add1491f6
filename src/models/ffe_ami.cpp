#include "models/ffe_ami.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channel/pulse_metrics.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "models/ffe_limits.h"
#include "models/ffe_params.h"
#include "models/ffe_refine.h"
#include "models/ffe_solve.h"
#include "models/ffe_state.h"
#include "models/ffe_user_taps.h"
#include "models/rx_chain.h"
#include "numerics/filt_fir_iir.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"

namespace {

constexpr char kImpulseTooShort[] =
    " \n\n****korvex: error impulse size is less than filter size******\n\n";
constexpr char kTapCountMismatch[] = "korvex: lffe size is not same as use supplied coeff size";
constexpr char kCodesWithoutQffe[] =
    "korvex: user supplied taps are in qffe units; however no qffe is specified";
constexpr char kUsingUserTaps[] = "\nkorvex: using user supplied coefficient\n";
// The nested initialisation that derives the DFE taps (ndfe inserted); the end of the text
// closes the list.
constexpr char kNestedDfeParameters[] =
    "(korvex (fwd 1) (ndfe %" PRId64 ")(usegetwave 1)(usenormcoeffoff 1) (optimizepulse 1)";
constexpr int kBannerStars = 54;

std::vector<double> values_of(tlmx *m) {
  std::vector<double> v(static_cast<size_t>(tlmx_row_count(m)));
  for (size_t i = 0; i < v.size(); ++i) v[i] = tlmx_at(m, static_cast<int64_t>(i));
  return v;
}

// Tap lags at or beyond a column's length all reach before its start: a stride of the length
// filters alike and always fits the filter's 32-bit stride.
int32_t stride_for(int64_t spacing, int64_t length) {
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(spacing, length), 1, INT32_MAX));
}

bool valid_time(double t) { return std::isfinite(t) && t > 0; }

void write_column(tlmx *m, const char *path) {
  if (m && path) tlmx_write(m, path, "w");
}

// One AMI_Init in progress: the host's data, the parameter tree and everything derived from it.
struct Init {
  double *impulse = nullptr;  // rows x cols, column-major, the host's
  int64_t rows = 0;           // samples per column, >= 1
  int64_t cols = 0;           // aggressors + 1
  double dt = 0;              // s, > 0
  double bit_time = 0;        // s, > 0
  int64_t spb = 0;            // samples per UI, >= 1
  int64_t tap_spacing = 1;    // samples between FFE taps, >= 1
  void **handle = nullptr;    // receives the GetWave state, or NULL
  int depth = 0;              // receiver chains enclosing this initialisation
  bool nested = false;        // the model's own call that derives DFE taps
  obj_owned<tnode> root;      // the logger root holding the parameter tree
  tnode *params = nullptr;    // the parameter tree inside root
  int64_t ntaps = kFfeDefaultTaps;
  int64_t main_index = 0;
  int64_t offset = 0;  // samples
  int64_t ndfe = 0;
  int qffe_dec = 0;
  bool optimize_pulse = false;
  bool use_getwave = false;
  bool user_taps = false;
  obj_owned<tlmx> limits, widths;  // with "lffe" only
  obj_owned<tlmx> taps;            // ntaps x 1
  obj_owned<tlmx> dfe;             // ndfe x 1, or NULL
  obj_owned<tlmx> pulse;           // the working pulse
  obj_owned<tnode> chain;          // the receiver chain of "backchannelflt", built on first use
  text_owned text;                 // what *msg receives
};

char *too_many_taps(const char *what, int64_t count) {
  return str_printf("korvex: %" PRId64 " taps from %s are beyond the bound of %" PRId64, count,
                    what, kFfeMaxTaps);
}

bool fail(Init &run, char *text) {
  run.text.reset(text);
  return false;
}

tlmx *column0(const Init &run) { return impulse_column(run.impulse, run.rows, run.cols, 0); }

bool check_input(Init &run, int64_t aggressors, const char *parameters) {
  if (!run.impulse) return fail(run, str_dup("korvex: impulse_matrix is NULL"));
  if (run.rows < 1)
    return fail(run, str_printf("korvex: row_size %" PRId64 " is below 1", run.rows));
  if (aggressors < 0)
    return fail(run, str_printf("korvex: aggressors %" PRId64 " is below 0", aggressors));
  if (aggressors >= kFfeMaxImpulseElements || run.rows > kFfeMaxImpulseElements / (aggressors + 1))
    return fail(run, str_printf("korvex: an impulse matrix of %" PRId64 " x (%" PRId64
                                " + 1) samples is beyond the bound of %" PRId64 " elements",
                                run.rows, aggressors, kFfeMaxImpulseElements));
  run.cols = aggressors + 1;
  if (!valid_time(run.dt))
    return fail(run, str_dup("korvex: sample_interval is not a finite time above 0 s"));
  if (!valid_time(run.bit_time))
    return fail(run, str_dup("korvex: bit_time is not a finite time above 0 s"));
  for (int64_t i = 0; i < run.rows * run.cols; ++i)
    if (!std::isfinite(run.impulse[i]))
      return fail(run, str_printf("korvex: impulse_matrix holds a sample that is not finite "
                                  "(row %" PRId64 " of column %" PRId64 ")",
                                  i % run.rows, i / run.rows));
  if (!parameters) return fail(run, str_dup("korvex: AMI_parameters_in is NULL"));
  tnode *tree = tree_parse(parameters);
  if (!tree)
    return fail(run, str_dup("korvex: AMI_parameters_in does not parse as a parameter tree"));
  run.params = tree;
  run.root.reset(ffe_logger_root(tree));
  if (!run.root) return fail(run, str_dup("korvex: no memory for the parameter tree"));
  run.spb = sat_i64(run.bit_time / run.dt);
  if (run.spb < 1)
    return fail(run,
                str_dup("korvex: bit_time / sample_interval gives fewer than one sample per UI"));
  const char *count_name = ffe_param(run.params, "fwd") ? "fwd" : "nffe";
  if (ffe_param(run.params, count_name)) {
    const int32_t count = ffe_param_integer(run.params, count_name);
    if (count < 1)
      return fail(run, str_printf("korvex: %s %" PRId32 " is below 1", count_name, count));
    if (count > kFfeMaxTaps) return fail(run, too_many_taps(count_name, count));
    run.ntaps = count;
  }
  return true;
}

// Keywords, the limits and the main index. "UseNormCoeffOff" is read without effect: statistical
// mode always modifies the columns with the FFE and DFE taps apart.
bool read_keywords(Init &run) {
  tnode *p = run.params;
  const double offsetf = ffe_param_number(p, "offsetf");
  run.offset = sat_i64(offsetf * static_cast<double>(run.spb));
  run.tap_spacing = ffe_tap_spacing(p, run.dt, run.bit_time);
  run.qffe_dec = ffe_param_switch(p, "qffe_dec");
  run.optimize_pulse = ffe_param_switch(p, "OptimizePulse");
  run.use_getwave = ffe_param_switch(p, "UseGetWave");
  if (tnode *lffe = ffe_param(p, "lffe")) {
    tlmx *widths = nullptr;
    run.limits.reset(ffe_parse_limits_ex(lffe, ffe_param(p, "qffe"), &widths, kFfeDefaultWidth,
                                         ffe_param_switch(p, "lffe_abs")));
    run.widths.reset(widths);
    if (run.limits && run.limits->rows > kFfeMaxTaps)
      return fail(run, too_many_taps("lffe", run.limits->rows));
    if (run.limits) run.ntaps = run.limits->rows;
  }
  const bool pre_given = ffe_param(p, "pre") && ffe_param_integer(p, "pre") >= 0;
  if (pre_given)
    run.main_index = ffe_param_integer(p, "pre");
  else if (run.limits)
    run.main_index = ffe_main_index(run.limits.get());
  // Each "ffe" section of a receiver chain initialises a model of its own, which may hold a
  // chain again: the nesting stops at kRxMaxChainDepth chains.
  if (ffe_param(p, "backchannelflt") && run.depth >= kRxMaxChainDepth)
    return fail(run, str_printf("korvex: backchannelflt chains nest deeper than %d levels",
                                kRxMaxChainDepth));
  return true;
}

bool load_user_taps(Init &run) {
  int in_codes = 0;
  char *error = nullptr;
  run.taps.reset(ffe_load_user_taps(run.params, &in_codes, &error));
  if (error) return fail(run, error);
  if (!run.taps) return true;
  if (run.taps->rows > kFfeMaxTaps)
    return fail(run, too_many_taps("the user supplied coefficients", run.taps->rows));
  // A tap file is data: a value in it that is not finite would make every sample so.
  for (int64_t i = 0; i < run.taps->rows; ++i)
    if (!std::isfinite(tlmx_at(run.taps.get(), i)))
      return fail(run,
                  str_printf("korvex: user supplied coefficient %" PRId64 " is not finite", i));
  if (run.limits && run.taps->rows != run.limits->rows)
    return fail(run, str_dup(kTapCountMismatch));
  if (in_codes) {
    if (!run.limits || !run.widths) return fail(run, str_dup(kCodesWithoutQffe));
    ffe_codes_to_taps(run.widths.get(), run.limits.get(), run.taps.get(), run.qffe_dec);
  }
  std::fputs(kUsingUserTaps, stdout);
  run.ntaps = run.taps->rows;
  run.user_taps = true;
  return true;
}

bool make_working_pulse(Init &run) {
  run.pulse.reset(column0(run));
  if (run.pulse && run.optimize_pulse) run.pulse.reset(mov_sum(run.pulse.get(), run.spb));
  if (!run.pulse) return fail(run, str_dup("korvex: no memory for the working pulse"));
  tlmx_scale(run.pulse.get(), run.dt);
  write_column(run.pulse.get(), ffe_param_path(run.params, "pulsein"));
  return true;
}

// The column through the receiver chain of "backchannelflt" (built on first use, kept in the
// run); failures inside the chain are not reported.
void backchannel_filter(Init &run, tlmx *column) {
  tnode *chain = run.chain.release();
  ffe_backchannel_filter(column, run.params, run.impulse, run.rows, run.cols - 1, run.dt,
                         run.bit_time, &chain, run.depth);
  run.chain.reset(chain);
}

bool solve_taps(Init &run) {
  tnode *p = run.params;
  run.ndfe = std::max<int32_t>(ffe_param_integer(p, "ndfe"), 0);
  if (run.ndfe > kFfeMaxTaps) return fail(run, too_many_taps("ndfe", run.ndfe));
  double centre_weight = ffe_param_number(p, "center_wt");
  if (!(centre_weight > 0)) centre_weight = 1;
  if (run.ndfe < 1 && ffe_param_number(p, "NormPulse") != 0)
    pulse_normalise(run.pulse.get(), nullptr, nullptr);
  const int64_t needed =
      sat_mul64(sat_add64(sat_add64(run.ntaps, run.ndfe), sat_abs64(run.offset)), run.spb);
  if (run.pulse->rows < needed) {
    std::fputs(kImpulseTooShort, stdout);
    return fail(run, str_dup(kImpulseTooShort));
  }
  backchannel_filter(run, run.pulse.get());
  // "ndfe_2ndpass" leaves the DFE columns out of the solve: the DFE taps come only from the
  // derivation after it.
  const int64_t solved_dfe = ffe_param_number(p, "ndfe_2ndpass") != 0 ? 0 : run.ndfe;
  obj_owned<tlmx> solution(ffe_solve_taps_spaced(
      run.pulse.get(), run.spb, run.tap_spacing, run.offset, run.ntaps, solved_dfe, nullptr,
      run.main_index, 1, nullptr, run.optimize_pulse ? 0 : 1, centre_weight));
  // Taps of zeros (the solve of a pulse of zeros) would erase every column: no taps either.
  bool any_tap = false;
  for (int64_t i = 0; solution && i < run.ntaps && i < solution->rows; ++i)
    any_tap = any_tap || tlmx_at(solution.get(), i) != 0.0;
  if (!solution || solution->rows < run.ntaps + solved_dfe || !any_tap)
    return fail(run, str_dup("korvex: the least-squares tap solve gave no taps"));
  if (solved_dfe > 0) {
    const int32_t last = solution->rows - 1;
    run.taps.reset(tlmx_sub(solution.get(), 0, static_cast<int32_t>(run.ntaps - 1), 0, 0));
    run.dfe.reset(tlmx_sub(solution.get(), static_cast<int32_t>(run.ntaps), last, 0, 0));
    if (!run.taps || !run.dfe) return fail(run, str_dup("korvex: no memory for the taps"));
  } else {
    run.taps = std::move(solution);
  }
  return true;
}

// Refinement, limits, sum of magnitudes and quantisation, with "lffe" only.
bool apply_limits(Init &run) {
  if (!run.limits) return true;
  if (tnode *refine = ffe_param(run.params, "refine_coeff")) {
    obj_owned<tlmx> pulse(column0(run));
    tlmx_scale(pulse.get(), run.dt);
    backchannel_filter(run, pulse.get());
    obj_owned<tlmx> refined(
        ffe_refine_node(run.taps.get(), run.limits.get(), pulse.get(), run.spb, refine));
    if (refined) run.taps = std::move(refined);
  }
  ffe_limit_taps(run.limits.get(), run.taps.get());
  ffe_apply_csum(run.taps.get(), run.params);
  ffe_quantise_taps(run.widths.get(), run.limits.get(), run.taps.get(), run.qffe_dec);
  return true;
}

// The DFE taps of the model's nested initialisation on the equalised column (impulse units):
// one FFE tap solved jointly with ndfe DFE taps on its pulse. Its state and text are released
// once the taps are read. NULL when it fails or keeps no DFE taps.
tlmx *nested_dfe(Init &run, tlmx *equalised) {
  text_owned text(str_printf(kNestedDfeParameters, run.ndfe));
  if (!text) return nullptr;
  void *handle = nullptr;
  char *msg = nullptr;
  const int ok = ffe_ami_init(mx_data(equalised), equalised->rows, 0, run.dt, run.bit_time,
                              text.get(), nullptr, &handle, &msg, 1);
  obj_owned<ffe_state> state(ffe_state_from_handle(handle));
  if (!state) obj_release(handle);
  mem_free(msg);
  if (!ok || !state || !state->dfe) return nullptr;
  tlmx *dfe = state->dfe;
  state->dfe = nullptr;
  return dfe;
}

// The negated samples of the equalised column's pulse (its moving sum over one UI, times dt) at
// 1 .. ndfe UIs after the pulse's peak: the DFE taps that force those cursors to zero.
tlmx *zero_forcing_dfe(Init &run, tlmx *equalised) {
  obj_owned<tlmx> pulse(mov_sum(equalised, run.spb));
  obj_owned<tlmx> dfe(tlmx_new_checked(run.ndfe, 1, 0, nullptr, kTlmxMaxElements));
  if (!pulse || !dfe) return nullptr;
  const int64_t peak = pulse_peak_row(pulse.get(), 0, nullptr);
  for (int64_t q = 0; q < run.ndfe; ++q) {
    const int64_t row = sat_add64(peak, sat_mul64(q + 1, run.spb));
    tlmx_put_inside(dfe.get(), q, 0, -tlmx_at(pulse.get(), row) * run.dt);
  }
  return dfe.release();
}

// The DFE taps anew from the channel as the final FFE taps leave it: column 0 through the
// back-channel chain (its stages' state kept), filtered by the FFE taps; "dfe_zero" takes the
// cursors of its pulse, otherwise the nested initialisation solves them. Where neither gives taps
// the ones before stay. The nested call itself derives nothing.
bool rederive_dfe(Init &run) {
  if (run.nested || run.ndfe < 1) return true;
  obj_owned<tlmx> column(column0(run));
  if (!column) return fail(run, str_dup("korvex: no memory for the DFE derivation"));
  backchannel_filter(run, column.get());
  obj_owned<tlmx> equalised(ffe_filter_column(column.get(), run.taps.get(), run.tap_spacing));
  if (!equalised) return fail(run, str_dup("korvex: no memory for the DFE derivation"));
  obj_owned<tlmx> dfe(ffe_param_number(run.params, "dfe_zero") != 0
                          ? zero_forcing_dfe(run, equalised.get())
                          : nested_dfe(run, equalised.get()));
  if (dfe) run.dfe = std::move(dfe);
  return true;
}

bool make_banner(Init &run) {
  obj_owned<tlmx> column(column0(run));
  double in_window = 0.0, outside = 0.0;
  obj_owned<tlmx> equalised(
      ffe_snr_gain(column.get(), run.taps.get(), run.spb, &in_window, &outside));
  if (!equalised) return fail(run, str_dup("korvex: no memory for the SNR gain"));
  // As the energy ratio itself does, an outside energy of 0 counts as kIsiFloor.
  const double snrgain = in_window / (outside == 0.0 ? kIsiFloor : outside);
  run.text.reset(ffe_banner(snrgain, run.ntaps, run.main_index, run.offset, 0, run.taps.get(),
                            run.user_taps ? 1 : 0));
  return true;
}

void write_coefficients(Init &run) {
  write_column(run.taps.get(), ffe_param_path(run.params, "coeffout"));
  if (!run.limits) return;  // codes exist only on the grids of the limits
  if (const char *path = ffe_param_path(run.params, "qcoeffout")) {
    obj_owned<tlmx> codes(
        ffe_taps_to_codes(run.taps.get(), run.widths.get(), run.limits.get(), run.qffe_dec));
    write_column(codes.get(), path);
  }
}

// Statistical mode: every column modified by the FFE taps (the tap spacing apart) and column 0
// also by the DFE taps (one UI apart); "initmodbackchannel" first runs column 0 through the
// back-channel chain.
bool modify_columns(Init &run) {
  if (ffe_param_number(run.params, "initmodbackchannel") != 0) {
    obj_owned<tlmx> column(column0(run));
    if (!column) return fail(run, str_dup("korvex: no memory for the column filter"));
    backchannel_filter(run, column.get());
    for (int64_t i = 0; i < run.rows; ++i) run.impulse[i] = tlmx_at(column.get(), i);
  }
  const bool ffe_on = ffe_param_number(run.params, "modfordfeonly") == 0;
  const bool dfe_on = ffe_param_number(run.params, "modforffeonly") == 0;
  // The DFE taps carry the sign a receiver adds them with (the negated cursors): the modification,
  // which subtracts its DFE taps, takes them negated, so that they cancel the cursors as the
  // receiver's DFE does instead of doubling them.
  obj_owned<tlmx> receiver_dfe(dfe_on && run.dfe ? tlmx_copy(run.dfe.get()) : nullptr);
  if (dfe_on && run.dfe && !receiver_dfe)
    return fail(run, str_dup("korvex: no memory for the column filter"));
  tlmx_scale(receiver_dfe.get(), -1.0);
  for (int64_t k = 0; k < run.cols; ++k) {
    tlmx *dfe = k == 0 ? receiver_dfe.get() : nullptr;
    if (!ffe_modify_column(run.impulse + k * run.rows, run.rows, run.dt,
                           ffe_on ? run.taps.get() : nullptr, dfe, run.tap_spacing, run.spb))
      return fail(run, str_dup("korvex: no memory for the column filter"));
  }
  return true;
}

// GetWave mode: the model state through the handle. Without a handle pointer the banner stays
// and the result is 0.
bool make_state(Init &run) {
  if (!run.handle) return false;
  const double rc = ffe_param_number(run.params, "rc");
  if (ffe_rc_tail(run.dt, rc) > kFfeMaxRcTail)
    return fail(run, str_printf("korvex: rc %lg s gives an RC tail of %" PRId64
                                " samples, beyond the bound of %" PRId64,
                                rc, ffe_rc_tail(run.dt, rc), kFfeMaxRcTail));
  obj_owned<ffe_state> state(ffe_state_build_spaced(run.taps.get(), run.limits.get(),
                                                   run.widths.get(), run.qffe_dec, run.dt,
                                                   run.bit_time, run.main_index, run.root.get(),
                                                   run.tap_spacing));
  if (!state)
    return fail(run, str_printf("korvex: no GetWave filter of %" PRId64 " taps %" PRId64
                                " samples apart can be made",
                                run.ntaps, run.tap_spacing));
  // The state keeps what the initialisation derived and saw: the DFE taps, the back-channel
  // chain with its stages' state, and the impulse (with the input's gain applied).
  state->impulse = tlmx_new_checked(run.rows, run.cols, 0, nullptr, kTlmxMaxElements);
  if (!state->impulse)
    return fail(run, str_printf("korvex: no memory for the state's copy of the %" PRId64
                                " x %" PRId64 " impulse",
                                run.rows, run.cols));
  std::copy(run.impulse, run.impulse + run.rows * run.cols, mx_data(state->impulse));
  state->dfe = run.dfe.release();
  state->chain = run.chain.release();
  *run.handle = state.release();
  return true;
}

bool initialise(Init &run, int64_t aggressors, const char *parameters, bool want_banner) {
  if (!check_input(run, aggressors, parameters) || !read_keywords(run) || !load_user_taps(run) ||
      !make_working_pulse(run))
    return false;
  if (!run.user_taps && !solve_taps(run)) return false;
  if (!apply_limits(run)) return false;
  ffe_scale_dfe(run.dfe.get(), run.taps.get());
  if (!rederive_dfe(run)) return false;
  ffe_write_dfe(run.dfe.get(), run.params);
  if (want_banner && !make_banner(run)) return false;
  write_coefficients(run);
  if (run.use_getwave) return make_state(run);
  return modify_columns(run);
}

}  // namespace

int ffe_ami_init(double *impulse, int64_t row_size, int64_t aggressors, double dt, double bit_time,
                 const char *parameters, char **parameters_out, void **handle, char **msg,
                 int nested) {
  return ffe_ami_init_at_depth(impulse, row_size, aggressors, dt, bit_time, parameters,
                               parameters_out, handle, msg, nested, 0);
}

int ffe_ami_init_at_depth(double *impulse, int64_t row_size, int64_t aggressors, double dt,
                          double bit_time, const char *parameters, char ** /*parameters_out*/,
                          void **handle, char **msg, int nested, int depth) {
  if (msg) *msg = nullptr;
  Init run;
  run.impulse = impulse;
  run.rows = row_size;
  run.dt = dt;
  run.bit_time = bit_time;
  run.handle = handle;
  run.depth = depth;
  run.nested = nested != 0;
  const bool ok = initialise(run, aggressors, parameters, msg != nullptr);
  if (msg) *msg = run.text.release();
  return ok ? 1 : 0;
}

int ffe_backchannel_filter(tlmx *samples, tnode *root, double *impulse, int64_t row_size,
                           int64_t aggressors, double dt, double bit_time, tnode **chain,
                           int depth) {
  tnode *section = ffe_param(root, "backchannelflt");
  double *data = mx_data(samples);
  if (!section || !data || !chain) return 0;
  if (!*chain)
    rx_build_at_depth(impulse, row_size, aggressors, dt, bit_time, section, nullptr, chain, nullptr,
                      depth + 1);
  return rx_run(*chain, data, samples->rows, nullptr, nullptr);
}

tnode *ffe_logger_root(tnode *tree) {
  if (!tree) return nullptr;
  tnode *root = tree_new_top(kFfeRootName);
  if (!root) {
    obj_release(tree);
    return nullptr;
  }
  tree_add_node(root, tree);
  return root;
}

int64_t ffe_tap_spacing(tnode *root, double dt, double bit_time) {
  if (!(dt > 0) || !(bit_time > 0)) return 1;
  const double width = ffe_param_number(root, "ffe_width");
  const double fact = ffe_param_number(root, "ffe_width_fact");
  const double ui_fraction = width > 0 ? width / bit_time : fact > 0 ? fact : 1.0;
  return std::max<int64_t>(sat_i64(ui_fraction * bit_time / dt), 1);
}

tlmx *impulse_column(const double *array, int64_t rows, int64_t columns, int64_t k) {
  if (!array || rows < 1 || rows > INT32_MAX || k < 0 || k >= columns) return nullptr;
  return tlmx_from_array(array + k * rows, static_cast<int32_t>(rows), 1);
}

void pulse_normalise(tlmx *pulse, double *peak, double *base) {
  double top = 0.0;
  pulse_peak_row(pulse, 0, &top);
  const double first = tlmx_at(pulse, 0);
  if (peak) *peak = top;
  if (base) *base = first;
  if (!pulse || top == first) return;
  for (int32_t i = 0; i < pulse->rows; ++i)
    tlmx_set(pulse, i, 0, (tlmx_at(pulse, i) - first) / (top - first));
}

double pulse_abs_area(tlmx *pulse, int use_magnitude) {
  const double first = tlmx_at(pulse, 0);
  double area = 0.0;
  for (int64_t i = 0; i < tlmx_row_count(pulse); ++i) {
    const double d = tlmx_at(pulse, i) - first;
    area += use_magnitude ? std::fabs(d) : d;
  }
  return area;
}

tlmx *ffe_filter_column(tlmx *column, tlmx *taps, int64_t spacing) {
  if (!column || !taps || spacing < 1) return nullptr;
  obj_owned<tlmx> out(tlmx_sub(column, 0, column->rows - 1, 0, 0));
  double *data = mx_data(out.get());
  if (!data) return nullptr;
  const std::vector<double> t = values_of(taps);
  filt_fir_iir(data, out->rows, t.data(), static_cast<int32_t>(t.size()), nullptr, 0,
               stride_for(spacing, out->rows));
  return out.release();
}

tlmx *ffe_snr_gain(tlmx *column, tlmx *taps, int64_t spb, double *in_window, double *outside) {
  if (in_window) *in_window = 0.0;
  if (outside) *outside = 0.0;
  obj_owned<tlmx> pulse(mov_sum(column, spb));
  obj_owned<tlmx> equalised(ffe_filter_column(pulse.get(), taps, spb));
  if (!equalised) return nullptr;
  pulse_isi_ratio(equalised.get(), spb, in_window, outside);
  return equalised.release();
}

char *ffe_banner(double snrgain, int64_t ntaps, int64_t main_index, int64_t offset,
                 int64_t xtalk_mode, tlmx *taps, int user_taps) {
  text_owned gain(str_printf("%lg", snrgain));
  obj_owned<tlmx> row(tlmx_transpose(taps));
  text_owned taps_text(tlmx_to_text_plain(row.get()));
  if (!gain || !taps_text) return nullptr;
  const std::string stars(kBannerStars, '*');
  text_owned body(user_taps ? str_printf(" User Defined Taps = %s \n xtalk_mode=%" PRId64 "\n",
                                         taps_text.get(), xtalk_mode)
                            : str_printf(" fwd=%" PRId64 "  pre=%" PRId64 " offset=%" PRId64
                                         "\n Taps= %s \n xtalk_mode=%" PRId64 "\n",
                                         ntaps, main_index, offset, taps_text.get(), xtalk_mode));
  if (!body) return nullptr;
  return str_printf("%s\n   snrgain  = %s \n%s%s\n\n", stars.c_str(), gain.get(), body.get(),
                    stars.c_str());
}

void ffe_write_dfe(tlmx *dfe, tnode *root) { write_column(dfe, ffe_param_path(root, "ndfeout")); }

int ffe_modify_column(double *samples, int64_t n, double dt, tlmx *ffe_taps, tlmx *dfe_taps,
                      int64_t tap_spacing, int64_t dfe_spacing) {
  if (!samples || n < 1 || n > INT32_MAX || !(dt > 0)) return 0;
  std::vector<double> combined = ffe_taps ? values_of(ffe_taps) : std::vector<double>{1.0};
  const int64_t c = static_cast<int64_t>(combined.size());
  for (double v : values_of(dfe_taps)) combined.push_back(v);
  obj_owned<tlmx> taps(tlmx_from_array(combined.data(), static_cast<int32_t>(combined.size()), 1));
  obj_owned<tlmx> column(tlmx_from_array(samples, static_cast<int32_t>(n), 1));
  if (!taps || !column) return 0;
  tlmx_scale(column.get(), dt);
  obj_owned<tlmx> out(ffe_apply_taps(column.get(), taps.get(), c, tap_spacing, dfe_spacing));
  if (!out) return 0;
  for (int64_t i = 0; i < n; ++i) samples[i] = tlmx_at(out.get(), i) / dt;
  return 1;
}

tlmx *ffe_apply_taps(tlmx *column, tlmx *taps, int64_t c, int64_t a, int64_t b) {
  if (!column || !taps || c < 1 || taps->rows < c || a < 1) return nullptr;
  obj_owned<tlmx> ffe(tlmx_sub(taps, 0, static_cast<int32_t>(c - 1), 0, 0));
  // Delays at or beyond the column's length all read the primed history: the same filter.
  obj_owned<tdflt> filter(
      tdflt_from_taps_fir(ffe.get(), std::min<int64_t>(a, column->rows), 0, tlmx_at(column, 0)));
  obj_owned<tlmx> out(tlmx_copy(column));
  double *data = mx_data(out.get());
  if (!filter || !data) return nullptr;
  for (int32_t i = 0; i < out->rows; ++i) data[i] = tdflt_run(filter.get(), tlmx_at(column, i));
  if (taps->rows > c && taps->rows > 1 && b > 0) {
    const int64_t peak = pulse_peak_row(out.get(), 0, nullptr);
    for (int64_t k = 0; c + k < taps->rows; ++k) {
      const int64_t position = sat_add64(peak, sat_mul64(k + 1, b));
      if (position < 0 || position >= out->rows) break;
      data[position] -= tlmx_at(taps, c + k);
    }
  }
  return out.release();
}
