#include "models/rxnlcte.h"

#include <cstdio>
#include <cstring>

#include "channel/ctlecode.h"
#include "channel/npul.h"
#include "dfecdr/util.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/rxlti.h"
#include "models/sampadapt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

namespace {

constexpr char kStepFiles[] = "ctlestepfiles";
constexpr char kDefaultName[] = "nlcte";
// The sampler's decision index that the code step last acted on: a 64-bit cell of the module
// tree, since the decision index is a sample count that passes 2^31 in long runs.

// Settings copied into the controls as the section gives them, in the order they are taken.
constexpr const char *kScaleControls[] = {"npul_input_scale", "npul_max_abs_input",
                                          "npul_min_abs_input"};
constexpr const char *kPulsePairSwitches[] = {"npul_use_m", "npul_use_p", "npul_reverse_pm"};
constexpr const char *kPulsePairScales[] = {"npul_scale", "npul_m_scale", "in_rc"};
constexpr const char *kToleranceControls[] = {"npul_comp_err",     "relerr",     "abserr",
                                              "code_sel_out_file", "FixedInput", "UseFixedInput"};

// The integer part of the first value of the first node named name anywhere in tree (engineering
// suffixes apply), saturated; 0 when there is none.
int64_t keyword_int(tnode *tree, const char *name) {
  return sat_i64(tree_value_number(tree_find(tree, name)));
}

// Appends a copy of the section's direct child name to target; false when there is none.
bool copy_child(tnode *target, tnode *section, const char *name) {
  tnode *child = tree_find_child(section, name);
  if (!child) return false;
  tree_add_node(target, tree_copy(child));
  return true;
}

// Appends a copy of the section's direct child name, or else the parse of fallback.
void copy_child_or(tnode *target, tnode *section, const char *name, const char *fallback) {
  if (!copy_child(target, section, name)) tree_add_node(target, tree_parse(fallback));
}

// The list "imp" holding the first rows samples of impulse as a one-column matrix that the list
// releases; without a matrix for no impulse or a size outside 1 .. kTlmxMaxElements.
tnode *impulse_list(const double *impulse, int64_t rows) {
  tnode *list = tree_new_list("imp");
  if (!list || !impulse || rows < 1 || rows > kTlmxMaxElements) return list;
  tlmx *column = tlmx_new(static_cast<int32_t>(rows), 1, 0, nullptr);
  double *data = mx_col(column, 0);
  if (!data) {
    obj_release(column);
    return list;
  }
  std::memcpy(data, impulse, static_cast<size_t>(rows) * sizeof(double));
  obj_free_fn release = obj_take_release(column);
  tree_add_userdata(list, column, release);
  tnode *cursor = nullptr;
  if (tree_first_userdata(list, &cursor) != column) release(column);
  return list;
}

// 1 when the first value of node reads as one of the two texts, ignoring case.
bool first_value_is(tnode *node, const char *a, const char *b) {
  const char *value = tree_value_text(node);
  return value && (str_icmp(value, a) == 0 || str_icmp(value, b) == 0);
}

// The pulse switching controls of the section, in the order the switching reads them.
void fill_controls(tnode *controls, tnode *section) {
  // The magnitude of the input picks the set unless the section says otherwise.
  tnode *abs_input = tree_find_child(section, "npul_abs_input");
  if (!abs_input || first_value_is(abs_input, "1", "true"))
    tree_add_node(controls, tree_new_list("npul_abs_input"));
  const char *debug = tree_value_text(tree_find_child(section, "debug"));
  if (debug && str_icmp(debug, "nil") != 0) tree_add_child_value(controls, "debug_sim", debug);
  for (const char *name : kScaleControls) copy_child(controls, section, name);
  tnode *replace = tree_find_child(section, "replace_cont");
  if (tree_value_text(replace) && !first_value_is(replace, "0", "false"))
    tree_add_node(controls, tree_new_list("sim_replaceimp_cont"));
  tree_add_node(controls, tree_new_list("same_size_npul"));
  for (const char *name : kToleranceControls) copy_child(controls, section, name);
  // The pulse pair ("m" pulses) and the code flush of the switching.
  for (const char *name : kPulsePairSwitches)
    if (first_value_is(tree_find_child(section, name), "1", "true"))
      tree_add_node(controls, tree_new_list(name));
  tnode *flush = tree_find_child(section, "npul_code_flush");
  if (!flush || !tree_value_text(flush) || first_value_is(flush, "1", "true"))
    tree_add_node(controls, tree_new_list("npul_code_flush"));
  for (const char *name : kPulsePairScales) copy_child(controls, section, name);
}

// The code-file settings of the section under "ctlestepfiles", in the order the loader expects.
void fill_step_files(tnode *files, tnode *section, const double *impulse, int64_t row_size) {
  copy_child(files, section, "path");
  copy_child_or(files, section, "time_scale", kRxNlcteDefaultTimeScale);
  copy_child_or(files, section, "dlmt", kRxNlcteDefaultDelimiter);
  copy_child(files, section, "override_cntrls");
  copy_child(files, section, "codesel");
  tree_add_node(files, impulse_list(impulse, row_size));
  copy_child(files, section, "coderange");
  copy_child_or(files, section, "codeautoselfile", kRxNlcteDefaultAutoselFile);
}

// Whether the adaptation sampler has locked: it takes no more samples.
bool sampler_locked(sampadapt *sampler) {
  if (!sampler) return false;
  if (obj_kind(sampler) == kSampadaptKindCdr)
    return asamp_disabled(reinterpret_cast<asamp *>(sampler)) != 0;
  return sampler->locked != 0;
}

// Once the sampler reports itself locked, a non-zero "adapt_lock_reset_conv" asks the pulse
// switching once to make its next replacement immediate; a lock after an unlock asks again.
void reset_at_lock(tnode *module, sampadapt *sampler) {
  int32_t *asked = npul_in_lock_reset_state(module);
  if (!asked) return;
  if (!sampler_locked(sampler)) {
    *asked = 0;
    return;
  }
  if (*asked || tree_value_number(tree_find(module, "adapt_lock_reset_conv")) == 0.0) return;
  npul_request_immediate(module);
  *asked = 1;
}

// Writes the current code into the "code_sel_out_file" of the module, when it names one.
void write_code_sel(tnode *module) {
  const char *path = tree_value_text(tree_find(module, "code_sel_out_file"));
  if (!path) return;
  FILE *file = std::fopen(path, "w");
  if (!file) return;
  if (const char *code = ctlecode_code(module)) std::fprintf(file, " sel code = %s", code);
  std::fclose(file);
}

}  // namespace

// --- building ---

tnode *rx_new_nlcte(const char *name, double *impulse, int64_t row_size, int64_t /*aggressors*/,
                    double sample_interval, double bit_time, const char *section_text) {
  if (!section_text || !(sample_interval > 0)) return nullptr;
  obj_owned<tnode> section(tree_parse(section_text));
  if (!section) return nullptr;
  if (!name) name = tree_name(section.get());
  obj_owned<tnode> module(tree_new_top(name ? name : kDefaultName));
  tnode *root = module.get();
  if (!root) return nullptr;
  rx_tree_add_number(root, "bitp", bit_time);
  rx_tree_add_number(root, "dt", sample_interval);
  tnode *files = tree_get_or_add(root, kStepFiles);
  tnode *controls = options_controls(root);
  if (!files || !controls) return nullptr;
  fill_step_files(files, section.get(), impulse, row_size);
  fill_controls(controls, section.get());
  // The pulse switching's samples per bit are the chain's, not its default.
  const int64_t bitres = sat_i64(bit_time / sample_interval);
  if (bitres > 0) rx_tree_add_number(controls, "bitres", static_cast<double>(bitres));
  copy_child(root, section.get(), "adapt");
  // A load that fails stays an ABORT in the module's log, for the chain builder to report.
  ctlecode_reload(root);
  rx_sampler_setup(root);
  return module.release();
}

// --- stage operations ---

tnode *rx_nlcte_module(void *component) {
  return static_cast<tnode *>(rxmod_component(static_cast<rxmod *>(component)));
}

int rxop_nlcte_getwave(void *component, double *wave, int64_t n, double * /*clock*/, char ** /*io*/,
                       rx_stage * /*stage*/) {
  tnode *module = rx_nlcte_module(component);
  const int result = npul_getwave(wave, n, module);
  write_code_sel(module);
  return result;
}

int rxop_nlcte_adapt(void *component, double *wave, int64_t n, double *clock, char ** /*io*/,
                     rx_stage * /*stage*/) {
  tnode *module = rx_nlcte_module(component);
  sampadapt *sampler = rx_lti_sampler(module);
  if (!sampler) return 1;
  if (const char *code = ctlecode_code(module)) sampadapt_set_sampler_id(sampler, util_atoi(code));
  sampadapt_update(sampler, wave, n, clock, nullptr);
  const int32_t aborts = log_abort_count(module);
  rx_nlcte_code_step(module);
  rx_sweep_setup(module, 1);
  reset_at_lock(module, sampler);
  rx_report_adapt_aborts(component, aborts);
  return 1;
}

int64_t rxop_nlcte_setsize(void *component, int64_t /*n*/) {
  tnode *module = rx_nlcte_module(component);
  if (!module || keyword_int(module, "adapt_on") == 0) return 0;
  int64_t uis = keyword_int(module, "adapt_size");
  if (uis <= 0) uis = keyword_int(module, "preferred_size");
  if (uis <= 0) uis = kRxNlcteDefaultUis;
  const int64_t bitres = npul_in_bitres(module);
  return sat_mul64(bitres, uis);
}

// --- adaptation ---

int rx_nlcte_code_step(tnode *module) {
  sampadapt *sampler = rx_lti_sampler(module);
  int64_t *seen = sampler ? npul_in_adapt_state(module) : nullptr;
  if (!seen) return 0;
  const int64_t before = *seen;
  int inc = sampadapt_result(sampler, seen);
  int sweep_inc = 0;
  if (*seen != before && rx_sweep_step(module, &sweep_inc)) inc = sweep_inc;
  if (inc == 0) return 0;
  return npul_in_set_code(module, inc);
}

// --- section kinds ---

namespace {

void *build_nlcte_section(const rx_section_args *args, char **detail) {
  obj_owned<tnode> module(rx_new_nlcte(args->name, args->impulse, args->row_size, args->aggressors,
                                       args->sample_interval, args->bit_time, args->text));
  if (module && !log_has_abort(module.get())) return module.release();
  char *messages = log_messages(module.get(), "ABORT");
  *detail = messages ? messages : str_dup("");
  return nullptr;
}

}  // namespace

const rx_section_kind kRxNlcteSection = {.name = "nlcte",
                                         .build = build_nlcte_section,
                                         .getwave = rxop_nlcte_getwave,
                                         .adapt = rxop_nlcte_adapt,
                                         .setsize = rxop_nlcte_setsize};
