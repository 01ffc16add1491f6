/*
 * Ties section names of a receiver chain to the functions that create, run and adapt their
 * modules. Two rows, the path and user ones, carry a load function that creates and registers the
 * module itself; the rows with a build function return a component and leave the remaining
 * callbacks to be called through the row. A registered callback runs with the finished record,
 * which is where parent links and the retimer entry are made. The services table gives the chain
 * code its entry points for shaping, capture, dumps, expressions and retiming.
 */
#include "extensions/rxmod_kinds.h"

#include "extensions/rxmod_dfe.h"
#include "extensions/rxmod_links.h"
#include "extensions/rxmod_lti.h"
#include "extensions/rxmod_offset.h"
#include "extensions/rxmod_shape.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/rx_chain.h"
#include "models/rxffe.h"
#include "models/rxlti.h"
#include "models/rxmod.h"
#include "models/rxnlcte.h"

namespace {

tnode *chain_log(tnode *chain) { return files_entry(chain, "log"); }

// --- "path_" ---

int load_path_module(const rx_section_args *args) {
  // The nested chain is built one level deeper, and that depth is what rxmod_load_path compares
  // with its limit. The log is tested as well because an ABORT there rejects the section even when
  // the load returned 1.
  if (!rxmod_load_path(args->impulse, args->row_size, args->aggressors, args->sample_interval,
                       args->bit_time, args->section, args->parameters_out, args->msg,
                       args->depth + 1) ||
      log_has_abort(args->chain))
    return 0;
  // The section serves as its own component: rxop_path_getwave casts the component back to a tree
  // node and finds the nested chain beneath it.
  if (!rxmod_attach(args->section, args->section, nullptr, rxop_path_getwave, nullptr, nullptr))
    return 0;
  return rxmod_register(args->section);
}

// --- "offset" ---

void *build_offset_section(const rx_section_args *args, char ** /*detail*/) {
  return rxmod_adapt_params(args->name, args->impulse, args->row_size, args->aggressors,
                            args->sample_interval, args->bit_time, args->text);
}

// The adapted parameter tree is separate from the chain, so it needs this link before code running
// on it can reach its record or the chain root.
int offset_registered(const rx_section_args *args, rxmod *record) {
  return rxmod_set_parent(static_cast<tnode *>(rxmod_component(record)), args->section) ? 1 : 0;
}

// --- "agc", "cte", "nlcte" ---

void *build_lti_section(const rx_section_args *args, char ** /*detail*/) {
  return rx_new_lti(args->name, args->impulse, args->row_size, args->aggressors,
                    args->sample_interval, args->bit_time, args->text);
}

void *build_nlcte_section(const rx_section_args *args, char **detail) {
  obj_owned<tnode> module(rx_new_nlcte(args->name, args->impulse, args->row_size, args->aggressors,
                                       args->sample_interval, args->bit_time, args->text));
  // Ownership passes to the caller only for a module without an ABORT in its log; otherwise
  // obj_owned releases the tree on return.
  if (module && !log_has_abort(module.get())) return module.release();
  // The messages are collected while the module tree still exists, since leaving the function
  // destroys it along with its log.
  char *messages = log_messages(module.get(), "ABORT");
  *detail = messages ? messages : str_dup("");
  return nullptr;
}

// --- "user_" ---

// The program's record of the section: its init makes the component, then it is registered.
int load_user_module(const rx_section_args *args) {
  // The record must already be in the section when this runs. Without an init function, the
  // component it already carries is used as it stands.
  rxmod *record = rxmod_of_section(args->section);
  if (!record) {
    msg_report(chain_log(args->chain), "ABORT", "failed to load '%s' section", args->name);
    return 0;
  }
  if (record->init) {
    void *handle = nullptr;
    char *params_out = nullptr;
    // Success takes both a non-zero result and a handle. On failure the record keeps its earlier
    // component.
    if (!record->init(args->impulse, args->row_size, args->aggressors, args->sample_interval,
                      args->bit_time, args->text, &params_out, &handle, nullptr) ||
        !handle)
      return 0;
    // The earlier component is destroyed only once its replacement exists, and not when init
    // handed back the same pointer, which would leave the record holding a destroyed object.
    if (record->destroy && record->component && record->component != handle)
      record->destroy(record->component);
    record->component = handle;
  }
  if (!record->component) return 0;
  // The short circuit keeps a record that could not be added to the chain's list from being
  // registered.
  return rxmod_list_add(args->chain, record) && rxmod_register(args->section) ? 1 : 0;
}

// --- "dfe" ---

int dfe_registered(const rx_section_args * /*args*/, rxmod *record) {
  // The result is ignored on purpose: a DFE that returns no decision states is still a valid
  // module, it just does not retime.
  rxmod_register_retimer(record);
  return 1;
}

// --- services ---

int shape(rxmod *record, double *wave, int64_t n, int input_side) {
  return rxmod_shape_output(record, wave, n, input_side);
}

void dump(rxmod *record, int input_side) { rxmod_dump_wave(record, input_side); }

}  // namespace

const rx_section_kind kRxmodPathSection = {.name = "path_", .load = load_path_module, .nested = 1};
const rx_section_kind kRxmodOffsetSection = {.name = "offset",
                                             .build = build_offset_section,
                                             .getwave = rxop_offset_getwave,
                                             .adapt = rxmod_offset_adapt,
                                             .setsize = rxop_offset_setsize,
                                             .registered = offset_registered};
// This row and the "cte" row differ in name alone, so a change to the shared functions affects
// both.
const rx_section_kind kRxmodAgcSection = {.name = "agc",
                                          .build = build_lti_section,
                                          .getwave = rxmod_broadcast_filter,
                                          .adapt = rxmod_lti_adapt,
                                          .setsize = rxmod_lti_setsize,
                                          .registered = rxmod_lti_registered};
const rx_section_kind kRxmodCteSection = {.name = "cte",
                                          .build = build_lti_section,
                                          .getwave = rxmod_broadcast_filter,
                                          .adapt = rxmod_lti_adapt,
                                          .setsize = rxmod_lti_setsize,
                                          .registered = rxmod_lti_registered};
const rx_section_kind kRxmodNlcteSection = {.name = "nlcte",
                                            .build = build_nlcte_section,
                                            .getwave = rxop_nlcte_getwave,
                                            .adapt = rxop_nlcte_adapt,
                                            .setsize = rxmod_nlcte_setsize};
const rx_section_kind kRxmodUserSection = {.name = "user_", .load = load_user_module};
const rx_section_kind kRxmodDfeSection = {.name = "dfe",
                                          .build = rxmod_build_dfe_section,
                                          .getwave = rxmod_find_controls,
                                          .external_clock = rxmod_dfe_external_clock,
                                          .registered = dfe_registered};

// run_prepare and run_finish belong around one block: the first allocates the retimer capture, the
// second copies the filled part of it back into the wave.
const rxmod_services kRxmodServices = {.shape = shape,
                                       .capture_alloc = rxmod_capture_alloc,
                                       .capture_push = rxmod_capture_push,
                                       .dump = dump,
                                       .compile_expr = rxmod_compile_expr,
                                       .run_prepare = rxmod_retimer_prepare,
                                       .run_finish = rxmod_retimer_apply};

const rx_section_kind *const *rxmod_section_kinds(int *count_out) {
  // Static storage keeps the returned pointer valid after the call. The count is derived from the
  // array, so a new row needs no other change here.
  static const rx_section_kind *const kinds[] = {
      &kRxmodPathSection, &kRxmodOffsetSection, &kRxmodAgcSection,  &kRxmodCteSection,
      &kRxFfeSection,     &kRxmodNlcteSection,  &kRxmodUserSection, &kRxmodDfeSection,
  };
  if (count_out) *count_out = static_cast<int>(sizeof kinds / sizeof kinds[0]);
  return kinds;
}
