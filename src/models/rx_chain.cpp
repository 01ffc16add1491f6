/*
 * Builds a processing chain from a parameter tree and runs waves through it. A build copies the
 * parameters under a new top node, then walks their sections in order, matches each against the
 * process-wide table of section kinds and lets the kind build a component or load the section
 * itself. Kinds therefore have to be registered before a build that uses them. Failures are mostly
 * reported in the chain's own log, which is why the chain reaches the caller even when the build
 * fails. Running a wave goes through the device stored as user data in the chain's "rx" entry.
 */
#include "models/rx_chain.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rxlti.h"

namespace {

constexpr char kChainName[] = "rxmodules_rx";
constexpr char kParamsName[] = "params";
constexpr char kDeviceSlot[] = "rx";

bool has_prefix(const char *name, const char *prefix) {
  return str_nicmp(name, prefix, static_cast<int32_t>(std::strlen(prefix))) == 0;
}

// The process-wide table of section kinds. Rows are appended under the lock and published by the
// count (release), so that readers, who take no lock, see only rows written in full; a row is
// never changed or removed.
std::mutex g_kinds_lock;
const rx_section_kind *g_kinds[kRxMaxSectionKinds];
std::atomic<int> g_kind_count{0};

// A kind that is not exact matches by prefix, ignoring case: a kind named "dfe" also takes a
// section named "DFE_2".
bool kind_matches(const rx_section_kind *kind, const char *name) {
  return kind->exact ? str_icmp(name, kind->name) == 0 : has_prefix(name, kind->name);
}

tnode *chain_log(tnode *chain) { return files_entry(chain, "log"); }

void *first_userdata(tnode *list) {
  tnode *cursor = nullptr;
  return tree_first_userdata(list, &cursor);
}

// The value of a switch child truncated to an integer (0 when absent or not a number).
int64_t truncated(tnode *node) { return sat_i64(tree_value_number(node)); }

// The section's direct child name, taken out of it (the caller owns it), or NULL.
tnode *detach_child(tnode *section, const char *name) {
  tnode *child = tree_find_child(section, name);
  if (!child) return nullptr;
  tree_replace(section, child, nullptr);
  // The node must not keep naming the section it has left as its owner, since the caller's holder
  // now releases it.
  obj_set_owner(child, nullptr);
  return child;
}

// The args of one section: the build's arguments with the section, its name and its text.
struct SectionArgs {
  // The args point into the text held beside them, so they are valid only while this object lives.
  rx_section_args args;
  text_owned text;
  SectionArgs(const rx_section_args &base, tnode *section) : args(base) {
    args.section = section;
    args.name = tree_name(section);
    text.reset(tree_to_text(section));
    args.text = text.get();
  }
};

// Builds a section of a kind that builds, wraps it in a record and registers it; false stops the
// build.
bool build_section(const rx_section_args &args, const rx_section_kind *kind) {
  char *detail = nullptr;
  void *component = kind->build(&args, &detail);
  // Takes over the builder's message at once, so that it is freed on success as well as on
  // failure.
  text_owned reasons(detail);
  if (!component) {
    if (reasons)
      msg_report(chain_log(args.chain), "ABORT",
                 "failed to load '%s' section; message '%s' returned", args.name, reasons.get());
    else
      msg_report(chain_log(args.chain), "ABORT", "failed to load '%s' section", args.name);
    return false;
  }
  rx_destroy_fn destroy = kind->destroy ? kind->destroy : obj_release;
  rxmod *record =
      rxmod_attach(args.section, component, destroy, kind->getwave, kind->adapt, kind->setsize);
  if (!record) {
    // No record took the component, so it is destroyed here; the later failure paths leave it to
    // the record, which was given the destroy function.
    destroy(component);
    return false;
  }
  record->external_clock = kind->external_clock;
  if (!rxmod_register(args.section)) return false;
  if (kind->registered && !kind->registered(&args, record)) {
    msg_report(chain_log(args.chain), "ABORT", "Failed to load '%s' component", args.name);
    return false;
  }
  return true;
}

// Loads the child sections of a nested kind (chain paths) as modules of the chain.
bool load_nested_children(const rx_section_args &base, tnode *section) {
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_sublist(section, &cursor); child;
       child = tree_next_sublist(&cursor)) {
    const rx_section_kind *kind = rx_find_section_kind(tree_name(child));
    // Children of unknown kinds, of kinds that are not nested or have no loader, and children
    // switched off are skipped without an error.
    if (!kind || !kind->nested || !kind->load || rx_section_is_off(child)) continue;
    SectionArgs child_args(base, child);
    // A loader may return success and still have logged an ABORT, so the log is checked as well.
    // It belongs to the whole chain, so an ABORT logged earlier also stops the build here.
    if (!kind->load(&child_args.args) || log_has_abort(base.chain)) return false;
  }
  return true;
}

// Compiles the section's shaping into its record; false (reported) when names stay unresolved.
bool compile_shaping(const rx_section_args &args, obj_owned<tnode> &shaping) {
  if (!shaping) return true;
  const rxmod_services *services = rxmod_get_services();
  // Without a record to attach to, or without a compiler service, the shaping is dropped and the
  // section still counts as loaded.
  if (!rxmod_of_section(args.section) || !services || !services->compile_expr) {
    shaping.reset();
    return true;
  }
  char *unresolved = nullptr;
  // The compiler receives ownership of the shaping tree, whether or not its names resolve.
  const int resolved = services->compile_expr(args.section, shaping.release(), &unresolved);
  text_owned names(unresolved);
  if (resolved) return true;
  const char *listed = names ? names.get() : "";
  msg_report(chain_log(args.chain), "ABORT", "failed to load '%s' section; unresolved expr '%s'",
             args.name, listed);
  std::printf("ABORT: failed to load '%s' section; unresolved expr '%s'", args.name, listed);
  return false;
}

// One section of the chain's "params"; false stops the build.
bool load_section(const rx_section_args &base, tnode *section) {
  // Both shapings are taken out before the section's text is made and its children are walked, so
  // neither the kind nor the nested walk sees them. The holders free them if loading stops early.
  obj_owned<tnode> exprin(detach_child(section, "exprin"));
  obj_owned<tnode> exprout(detach_child(section, "exprout"));
  const rx_section_kind *kind = rx_find_section_kind(tree_name(section));
  const bool off = rx_section_is_off(section) != 0;
  SectionArgs own(base, section);
  // A section of unknown kind is no failure: it builds nothing itself, but its children are still
  // walked below.
  if (kind && !off) {
    // A kind with both functions only builds; its loader is used when there is no builder.
    if (kind->build) {
      if (!build_section(own.args, kind)) return false;
    } else if (kind->load) {
      if (!kind->load(&own.args)) return false;
    }
  }
  if (!off && !load_nested_children(base, section)) return false;
  return compile_shaping(own.args, exprin) && compile_shaping(own.args, exprout);
}

// Walks the sections of the chain's "params" in order; false when one did not load.
bool load_sections(const rx_section_args &base) {
  tnode *params = tree_find_path(base.chain, kParamsName);
  tnode *cursor = nullptr;
  for (tnode *section = tree_first_sublist(params, &cursor); section;
       section = tree_next_sublist(&cursor))
    if (!load_section(base, section)) return false;
  return true;
}

// Both comparisons with 0 and the strict last one are needed: an interval equal to the bit time is
// refused, and a NaN fails every comparison. For example, 1e-12 with 1e-10 passes.
bool valid_times(double sample_interval, double bit_time) {
  return sample_interval > 0 && bit_time > 0 && sample_interval < bit_time;
}

}  // namespace

// --- building ---

int rx_build(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
             double bit_time, tnode *params, char **parameters_out, tnode **chain_out, char **msg) {
  return rx_build_at_depth(impulse, row_size, aggressors, sample_interval, bit_time, params,
                           parameters_out, chain_out, msg, 1);
}

int rx_build_at_depth(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                      double bit_time, tnode *params, char **parameters_out, tnode **chain_out,
                      char **msg, int depth) {
  if (!chain_out || !valid_times(sample_interval, bit_time)) return 0;
  // Going through text gives the build its own tree, in which the preprocessing can replace or add
  // nodes without touching the caller's.
  text_owned text(tree_to_text(params));
  text_owned preprocessed(rx_params_preprocess(text.get()));
  obj_owned<tnode> tree(tree_parse(preprocessed.get()));
  return rx_build_tree(impulse, row_size, aggressors, sample_interval, bit_time, tree.get(),
                       parameters_out, chain_out, msg, depth);
}

int rx_build_tree(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                  double bit_time, tnode *params, char **parameters_out, tnode **chain_out,
                  char **msg, int depth) {
  if (!chain_out || !valid_times(sample_interval, bit_time)) return 0;
  // Handed to the caller as soon as it exists, so after a later failure the caller still holds the
  // partly built chain and can read its log. Returns before this point leave *chain_out untouched.
  tnode *chain = tree_new_top(kChainName);
  if (!chain) return 0;
  *chain_out = chain;
  if (params) {
    tnode *copy = tree_copy(params);
    if (!copy) return 0;
    // The root may have any name in the caller's tree; the section walk finds the copy by this
    // one.
    tree_set_name(copy, kParamsName);
    tree_add_node(chain, copy);
  }
  // Added before any section loads, so the kinds can already read both times from the chain.
  if (!rx_tree_add_number(chain, "sample_interval", sample_interval) ||
      !rx_tree_add_number(chain, "bit_time", bit_time))
    return 0;
  // Section, name and text stay null here; they are filled in a separate copy for each section.
  rx_section_args base{};
  base.chain = chain;
  base.impulse = impulse;
  base.row_size = row_size;
  base.aggressors = aggressors;
  base.sample_interval = sample_interval;
  base.bit_time = bit_time;
  base.depth = depth;
  base.parameters_out = parameters_out;
  base.msg = msg;
  return load_sections(base) ? 1 : 0;
}

int rx_build_from_section(double *impulse, int64_t row_size, int64_t aggressors,
                          double sample_interval, double bit_time, tnode *section,
                          char **parameters_out, tnode **chain_out, char **msg, int depth) {
  if (text_owned text{tree_to_text(section)}) std::printf("%s\n", text.get());
  return rx_build_at_depth(impulse, row_size, aggressors, sample_interval, bit_time, section,
                           parameters_out, chain_out, msg, depth);
}

int rx_build_from_text(double *impulse, int64_t row_size, int64_t aggressors,
                       double sample_interval, double bit_time, const char *text,
                       char **parameters_out, tnode **chain_out, char **msg) {
  obj_owned<tnode> tree(tree_parse(text));
  // A local pointer shows whether a chain was made at all: if not, the caller's pointer is left
  // alone and there is no log to print from. A null chain_out is passed on as null, which makes
  // the build return 0.
  tnode *chain = nullptr;
  const int result = rx_build(impulse, row_size, aggressors, sample_interval, bit_time, tree.get(),
                              parameters_out, chain_out ? &chain : nullptr, msg);
  if (!chain) return result;
  *chain_out = chain;
  if (!result) {
    text_owned aborts(log_messages(chain, "ABORT"));
    if (aborts) std::printf("\n\n %s \n", aborts.get());
  }
  return result;
}

// --- running and queries ---

tnode *rx_chain_device(tnode *chain) {
  return static_cast<tnode *>(first_userdata(tree_find_path(chain, kDeviceSlot)));
}

int rx_run(tnode *chain, double *wave, int64_t n, double *clock_out, char **io) {
  tnode *device = rx_chain_device(chain);
  if (!device) return 0;
  const rxmod_services *services = rxmod_get_services();
  // Prepare and finish share the same condition, so a call without samples runs neither, though
  // the device is still called. Finish runs whatever result the device gave.
  if (services && services->run_prepare && wave && n > 0) services->run_prepare(chain, n);
  const int result = rxdev_getwave(device, wave, n, clock_out, io);
  if (services && services->run_finish && wave && n > 0)
    services->run_finish(chain, wave, n, clock_out);
  return result;
}

void *rx_chain_stage_component(tnode *chain, const char *name) {
  return rxdev_stage_component(rx_chain_device(chain), name);
}

void *rx_chain_module(tnode *chain, const char *name) {
  // The cast is unchecked: the named stage's component has to be a module record.
  return rxmod_component(static_cast<rxmod *>(rx_chain_stage_component(chain, name)));
}

// --- section kinds ---

int rx_register_section_kind(const rx_section_kind *kind) {
  if (!kind || !kind->name) return 0;
  std::lock_guard<std::mutex> hold(g_kinds_lock);
  // Relaxed order is enough here because the count changes only under the lock held now.
  const int count = g_kind_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (g_kinds[i] == kind) return 1;
  if (count >= kRxMaxSectionKinds) return 0;
  // The pointer is stored, not a copy, so the kind has to stay alive and unchanged as long as the
  // process looks up sections.
  g_kinds[count] = kind;
  g_kind_count.store(count + 1, std::memory_order_release);
  return 1;
}

const rx_section_kind *rx_find_section_kind(const char *name) {
  if (!name) return nullptr;
  const int count = g_kind_count.load(std::memory_order_acquire);
  // The first match in registration order wins: a prefix kind "dfe" registered before "dfe_x" also
  // takes the sections meant for the latter.
  for (int i = 0; i < count; ++i)
    if (kind_matches(g_kinds[i], name)) return g_kinds[i];
  return nullptr;
}

// --- parameters ---

char *rx_params_preprocess(const char *text) {
  obj_owned<tnode> tree(tree_parse(text));
  if (!tree) return nullptr;
  if (const char *path = tree_value_text(tree_find_child(tree.get(), "pfile"))) {
    // The file's tree replaces the whole parameter tree, so parameters beside "pfile" are lost.
    // The path points into the old tree, which is released only after the file has been read. A
    // "pfile" inside the new tree is not followed.
    tree.reset(tree_read_file(path));
    if (!tree) return nullptr;
  }
  tnode *train = tree_find_child(tree.get(), "train");
  tnode *dfe = tree_find_child(tree.get(), "dfe");
  // A "train" list inside "dfe" takes precedence; otherwise "dfe" gets a copy and the outer list
  // stays where it is.
  if (train && dfe && !tree_find_child(dfe, "train")) tree_add_node(dfe, tree_copy(train));
  return tree_to_text(tree.get());
}

int rx_section_is_off(tnode *section) {
  if (!section) return 0;
  if (str_icmp(tree_value_text(tree_find_child(section, "mode")), "off") == 0) return 1;
  // Truncation comes first, so 0.5 counts as 0 and leaves the section on, while 1 or -1 switches
  // it off.
  if (truncated(tree_find_child(section, "module_off")) != 0) return 1;
  tnode *on = tree_find(section, "module_on");
  // An absent "module_on" leaves the section on; a present one needs at least 1, so 0.9 or text
  // that is not a number switches it off.
  return on && truncated(on) <= 0 ? 1 : 0;
}
