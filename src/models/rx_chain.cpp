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

namespace {

constexpr char kChainName[] = "rxmodules_rx";
constexpr char kParamsName[] = "params";
constexpr char kDeviceSlot[] = "rx";
constexpr char kModulesSlot[] = "moduleslist";

bool has_prefix(const char *name, const char *prefix) {
  return str_nicmp(name, prefix, static_cast<int32_t>(std::strlen(prefix))) == 0;
}

// The process-wide table of section kinds. Rows are appended under the lock and published by the
// count (release), so that readers, who take no lock, see only rows written in full; a row is
// never changed or removed.
std::mutex g_kinds_lock;
const rx_section_kind *g_kinds[kRxMaxSectionKinds];
std::atomic<int> g_kind_count{0};

bool kind_matches(const rx_section_kind *kind, const char *name) {
  return kind->exact ? str_icmp(name, kind->name) == 0 : has_prefix(name, kind->name);
}

bool registers_stage(const rx_section_kind *kind) {
  return kind->getwave || kind->adapt || kind->setsize;
}

tnode *chain_log(tnode *chain) { return files_entry(chain, "log"); }

void *first_userdata(tnode *list) {
  tnode *cursor = nullptr;
  return tree_first_userdata(list, &cursor);
}

// The value of a switch child truncated to an integer (0 when absent or not a number).
int64_t truncated(tnode *node) { return sat_i64(tree_value_number(node)); }

// Stores the device root under the chain's "rx" slot, which releases it with the chain.
void keep_device(tnode *chain, tnode *device) {
  tnode *slot = tree_get_or_add(chain, kDeviceSlot);
  if (!tree_add_userdata(slot, device, obj_release) || first_userdata(slot) != device)
    obj_release(device);
}

// New wrapper of the module under a copy of name, appended to the chain's module list (made on
// the first wrapper); the list owns it. NULL, the module released, when it cannot be made.
rx_module *module_add(tnode *chain, const char *name, void *module) {
  auto *wrapper = static_cast<rx_module *>(mem_calloc(1, sizeof(rx_module)));
  if (!wrapper) {
    obj_release(module);
    return nullptr;
  }
  obj_set_hooks(wrapper, rx_module_free);
  obj_set_owner(wrapper, chain);
  wrapper->module = module;
  wrapper->name = str_dup(name);
  tnode *slot = tree_find_path(chain, kModulesSlot);
  auto *modules = static_cast<list *>(first_userdata(slot));
  const bool fresh = modules == nullptr;
  if (!wrapper->name || !list_push_back(&modules, wrapper, 0, obj_release)) {
    obj_release(wrapper);
    if (fresh) obj_release(modules);
    return nullptr;
  }
  if (fresh) {
    slot = tree_get_or_add(chain, kModulesSlot);
    if (!tree_add_userdata(slot, modules, obj_release) || first_userdata(slot) != modules) {
      obj_release(modules);
      return nullptr;
    }
  }
  return wrapper;
}

// Wraps the module and registers its stage by the name's kind; section is the section it was
// built from, or NULL.
int load_component(tnode *chain, void *module, const char *name, tnode *section) {
  if (!module) return 0;
  tnode *device = rx_chain_device(chain);
  if (!chain || !name || rxdev_find_stage(device, name)) {
    obj_release(module);
    return 0;
  }
  rx_module *wrapper = module_add(chain, name, module);
  if (!wrapper) return 0;
  tnode *registered = device;
  bool ours = false;
  const rx_section_kind *kind = rx_find_section_kind(name);
  const char *stage = kind && kind->stage ? kind->stage : name;
  if (kind && registers_stage(kind)) {
    registered = rxdev_add_filter(device, stage, wrapper, nullptr, nullptr, kind->getwave,
                                  kind->adapt, nullptr);
    // A fixed stage name already taken keeps its first module: this one is wrapped only.
    ours = rxdev_stage_component(registered, stage) == wrapper;
    if (ours && kind->setsize) rxdev_set_blocksize_fn(registered, stage, kind->setsize);
  }
  if (registered && !device) keep_device(chain, registered);
  if (!registered ||
      (ours && kind->registered && !kind->registered(chain, section, stage, wrapper))) {
    msg_report(chain_log(chain), "ABORT", "Failed to load '%s' component", name);
    return 0;
  }
  return 1;
}

// Builds and loads one section of a kind that builds; false stops the build.
bool build_section(tnode *chain, tnode *section, const rx_section_kind *kind,
                   const rx_section_args &base) {
  rx_section_args args = base;
  args.section = section;
  args.name = tree_name(section);
  text_owned text(tree_to_text(section));
  args.text = text.get();
  char *detail = nullptr;
  void *module = kind->build(&args, &detail);
  text_owned reasons(detail);
  if (!module) {
    if (reasons)
      msg_report(chain_log(chain), "ABORT", "failed to load '%s' section; message '%s' returned",
                 args.name, reasons.get());
    else
      msg_report(chain_log(chain), "ABORT", "failed to load '%s' section", args.name);
    return false;
  }
  return load_component(chain, module, args.name, section) != 0;
}

// Walks the sections of the chain's "params" in order; false when one did not load.
bool load_sections(tnode *chain, double *impulse, int64_t row_size, int64_t aggressors,
                   double sample_interval, double bit_time, int depth) {
  rx_section_args base{};
  base.chain = chain;
  base.impulse = impulse;
  base.row_size = row_size;
  base.aggressors = aggressors;
  base.sample_interval = sample_interval;
  base.bit_time = bit_time;
  base.depth = depth;
  tnode *params = tree_find_path(chain, kParamsName);
  tnode *cursor = nullptr;
  for (tnode *section = tree_first_value(params, &cursor); section;
       section = tree_next_value(&cursor)) {
    const rx_section_kind *kind = rx_find_section_kind(tree_name(section));
    if (!kind) continue;
    if (kind->build) {
      if (rx_section_is_off(section)) continue;
      if (!build_section(chain, section, kind, base)) return false;
    } else if (kind->load) {
      if (!kind->load(chain, section)) return false;
    }
  }
  return true;
}

int load_userfilters(tnode *chain, tnode *section) {
  rx_register_userfilters(chain, section);
  return 1;
}

}  // namespace

// --- building ---

int rx_build(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
             double bit_time, tnode *params, char **parameters_out, tnode **chain_out, char **msg) {
  return rx_build_at_depth(impulse, row_size, aggressors, sample_interval, bit_time, params,
                           parameters_out, chain_out, msg, 1);
}

int rx_build_at_depth(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                      double bit_time, tnode *params, char ** /*parameters_out*/, tnode **chain_out,
                      char ** /*msg*/, int depth) {
  if (!chain_out || !(sample_interval > 0) || !(bit_time > 0) || !(sample_interval < bit_time))
    return 0;
  text_owned text(tree_to_text(params));
  text_owned preprocessed(rx_params_preprocess(text.get()));
  tnode *chain = tree_new_top(kChainName);
  if (!chain) return 0;
  *chain_out = chain;
  if (tnode *tree = tree_parse(preprocessed.get())) {
    tree_set_name(tree, kParamsName);
    tree_add_node(chain, tree);
  }
  return load_sections(chain, impulse, row_size, aggressors, sample_interval, bit_time, depth) ? 1
                                                                                               : 0;
}

int rx_build_from_text(double *impulse, int64_t row_size, int64_t aggressors,
                       double sample_interval, double bit_time, const char *text,
                       char **parameters_out, tnode **chain_out, char **msg) {
  obj_owned<tnode> tree(tree_parse(text));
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

int rx_load_component(tnode *chain, void *module, const char *name) {
  return load_component(chain, module, name, nullptr);
}

tnode *rx_register_module(tnode *chain, tnode *module_list) {
  const char *name = tree_name(module_list);
  if (!name) return chain;
  if (!chain && !(chain = tree_new_top(kChainName))) return nullptr;
  tree_get_or_add(chain, kDeviceSlot);
  tnode *device = rx_chain_device(chain);
  void *component = first_userdata(module_list);
  if (!component || rxdev_find_stage(device, name)) return chain;
  auto op = [&](const char *slot) { return first_userdata(tree_find_child(module_list, slot)); };
  tnode *registered =
      rxdev_add_filter(device, name, component, reinterpret_cast<rx_destroy_fn>(op("destroy")),
                       nullptr, reinterpret_cast<rx_wave_fn>(op("getwave")),
                       reinterpret_cast<rx_wave_fn>(op("adapt")), nullptr);
  rxdev_set_blocksize_fn(registered, name, reinterpret_cast<rx_setsize_fn>(op("setsize")));
  if (registered && !device) keep_device(chain, registered);
  return chain;
}

tnode *rx_register_external(tnode *chain, const char *name, void *component, rx_destroy_fn destroy,
                            rx_wave_fn getwave, rx_wave_fn adapt, rx_setsize_fn setsize) {
  if (!name || !component) return nullptr;
  obj_owned<tnode> description(tree_new_list(name));
  if (!description) return chain;
  tree_add_userdata(description.get(), component, nullptr);
  auto add = [&](const char *slot, void *op) {
    if (!op) return;
    tnode *child = tree_new_list(slot);
    tree_add_userdata(child, op, nullptr);
    tree_add_node(description.get(), child);
  };
  add("getwave", reinterpret_cast<void *>(getwave));
  add("adapt", reinterpret_cast<void *>(adapt));
  add("destroy", reinterpret_cast<void *>(destroy));
  add("setsize", reinterpret_cast<void *>(setsize));
  return rx_register_module(chain, description.get());
}

tnode *rx_register_userfilters(tnode *chain, tnode *section) {
  tnode *cursor = nullptr;
  for (tnode *module = tree_first_sublist(section, &cursor); module;
       module = tree_next_sublist(&cursor))
    chain = rx_register_module(chain, module);
  return chain;
}

// --- running and queries ---

tnode *rx_chain_device(tnode *chain) {
  return static_cast<tnode *>(first_userdata(tree_find_path(chain, kDeviceSlot)));
}

int rx_run(tnode *chain, double *wave, int64_t n, double *clock_out, char **io) {
  tnode *device = rx_chain_device(chain);
  return device ? rxdev_getwave(device, wave, n, clock_out, io) : 0;
}

void *rx_chain_stage_component(tnode *chain, const char *name) {
  return rxdev_stage_component(rx_chain_device(chain), name);
}

void *rx_module_object(rx_module *wrapper) { return wrapper ? wrapper->module : nullptr; }

// --- section kinds ---

const rx_section_kind kRxUserfiltersSection = {
    .name = "userfilters", .exact = 1, .load = load_userfilters};

int rx_register_section_kind(const rx_section_kind *kind) {
  if (!kind || !kind->name) return 0;
  std::lock_guard<std::mutex> hold(g_kinds_lock);
  const int count = g_kind_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (g_kinds[i] == kind) return 1;
  if (count >= kRxMaxSectionKinds) return 0;
  g_kinds[count] = kind;
  g_kind_count.store(count + 1, std::memory_order_release);
  return 1;
}

const rx_section_kind *rx_find_section_kind(const char *name) {
  if (!name) return nullptr;
  const int count = g_kind_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (kind_matches(g_kinds[i], name)) return g_kinds[i];
  return nullptr;
}

// --- parameters ---

char *rx_params_preprocess(const char *text) {
  obj_owned<tnode> tree(tree_parse(text));
  if (!tree) return nullptr;
  if (const char *path = tree_value_text(tree_find_child(tree.get(), "pfile"))) {
    tree.reset(tree_read_file(path));
    if (!tree) return nullptr;
  }
  tnode *train = tree_find_child(tree.get(), "train");
  tnode *dfe = tree_find_child(tree.get(), "dfe");
  if (train && dfe && !tree_find_child(dfe, "train")) tree_add_node(dfe, tree_copy(train));
  return tree_to_text(tree.get());
}

int rx_section_is_off(tnode *section) {
  if (!section) return 0;
  if (str_icmp(tree_value_text(tree_find_child(section, "mode")), "off") == 0) return 1;
  if (truncated(tree_find_child(section, "module_off")) != 0) return 1;
  tnode *on = tree_find(section, "module_on");
  return on && truncated(on) <= 0 ? 1 : 0;
}

void rx_module_free(void *rec) {
  auto *wrapper = static_cast<rx_module *>(rec);
  if (!wrapper) return;
  mem_free(wrapper->name);
  obj_release(wrapper->module);
  mem_free(wrapper);
}
