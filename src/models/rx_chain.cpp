#include "models/rx_chain.h"

#include <cstdio>
#include <cstring>
#include <memory>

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
#include "models/ffe_ami.h"
#include "models/ffe_params.h"
#include "models/ffe_state.h"
#include "models/ffe_train.h"
#include "models/rxdfe.h"
#include "models/rxlti.h"
#include "models/rxnlcte.h"

namespace {

using OwnedTree = obj_owned<tnode>;
using OwnedText = text_owned;

constexpr char kChainName[] = "rxmodules_rx";
constexpr char kParamsName[] = "params";
constexpr char kDeviceSlot[] = "rx";
constexpr char kModulesSlot[] = "moduleslist";
constexpr char kFfeStage[] = "ffe";
constexpr char kDfeStage[] = "dfe";
constexpr char kDefaultFfe[] =
    "(rxdev (ffe (csum 1 ) (lffe 0.25 1 0.5 ) (UseNormCoeff 1 ) (refine_coeff 1 1.2 1 ) ))";

bool has_prefix(const char *name, const char *prefix) {
  return str_nicmp(name, prefix, static_cast<int32_t>(std::strlen(prefix))) == 0;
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

// Loads one "agc" or "cte" section; false stops the build.
bool load_lti(tnode *chain, tnode *section, const char *name, double *impulse, int64_t row_size,
              int64_t aggressors, double sample_interval, double bit_time) {
  OwnedText text(tree_to_text(section));
  tnode *module =
      rx_new_lti(name, impulse, row_size, aggressors, sample_interval, bit_time, text.get());
  if (!module) {
    msg_report(chain_log(chain), "ABORT", "failed to load '%s' section", name);
    return false;
  }
  return rx_load_component(chain, module, name) != 0;
}

// Loads one "ffe" section; false stops the build.
bool load_ffe(tnode *chain, tnode *section, const char *name, double *impulse, int64_t row_size,
              int64_t aggressors, double sample_interval, double bit_time, int depth) {
  OwnedText text(tree_to_text(section));
  void *module = rx_new_ffe_at_depth(name, impulse, row_size, aggressors, sample_interval, bit_time,
                                     text.get(), depth);
  if (!module) {
    msg_report(chain_log(chain), "ABORT", "failed to load '%s' section", name);
    return false;
  }
  return rx_load_component(chain, module, name) != 0;
}

// Loads one "nlcte" section; a module whose code tables did not load is reported with its own
// ABORT messages and released. false stops the build.
bool load_nlcte(tnode *chain, tnode *section, const char *name, double *impulse, int64_t row_size,
                int64_t aggressors, double sample_interval, double bit_time) {
  OwnedText text(tree_to_text(section));
  OwnedTree module(
      rx_new_nlcte(name, impulse, row_size, aggressors, sample_interval, bit_time, text.get()));
  if (!module || log_has_abort(module.get())) {
    OwnedText messages(log_messages(module.get(), "ABORT"));
    msg_report(chain_log(chain), "ABORT", "failed to load '%s' section; message '%s' returned",
               name, messages ? messages.get() : "");
    return false;
  }
  return rx_load_component(chain, module.release(), name) != 0;
}

// Walks the sections of the chain's "params" in order; false when one did not load.
bool load_sections(tnode *chain, double *impulse, int64_t row_size, int64_t aggressors,
                   double sample_interval, double bit_time, int depth) {
  tnode *params = tree_find_path(chain, kParamsName);
  tnode *cursor = nullptr;
  for (tnode *section = tree_first_value(params, &cursor); section;
       section = tree_next_value(&cursor)) {
    const char *name = tree_name(section);
    if (!name) continue;
    if (has_prefix(name, "agc") || has_prefix(name, "cte")) {
      if (rx_section_is_off(section)) continue;
      if (!load_lti(chain, section, name, impulse, row_size, aggressors, sample_interval, bit_time))
        return false;
      continue;
    } else if (has_prefix(name, "ffe")) {
      if (rx_section_is_off(section)) continue;
      if (!load_ffe(chain, section, name, impulse, row_size, aggressors, sample_interval, bit_time,
                    depth))
        return false;
      continue;
    } else if (has_prefix(name, "nlcte")) {
      if (rx_section_is_off(section)) continue;
      if (!load_nlcte(chain, section, name, impulse, row_size, aggressors, sample_interval,
                      bit_time))
        return false;
      continue;
    } else if (str_icmp(name, "userfilters") == 0) {
      rx_register_userfilters(chain, section);
      continue;
    } else if (has_prefix(name, "dfe")) {
      if (rx_section_is_off(section)) continue;
      OwnedText text(tree_to_text(section));
      void *module =
          rx_new_dfe(name, impulse, row_size, aggressors, sample_interval, bit_time, text.get());
      if (!module) {
        msg_report(chain_log(chain), "ABORT", "failed to load '%s' section", name);
        return false;
      }
      if (!rx_load_component(chain, module, name)) return false;
    }
  }
  return true;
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
  OwnedText text(tree_to_text(params));
  OwnedText preprocessed(rx_params_preprocess(text.get()));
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
  OwnedTree tree(tree_parse(text));
  tnode *chain = nullptr;
  const int result = rx_build(impulse, row_size, aggressors, sample_interval, bit_time, tree.get(),
                              parameters_out, chain_out ? &chain : nullptr, msg);
  if (!chain) return result;
  *chain_out = chain;
  if (!result) {
    OwnedText aborts(log_messages(chain, "ABORT"));
    if (aborts) std::printf("\n\n %s \n", aborts.get());
  }
  return result;
}

int rx_load_component(tnode *chain, void *module, const char *name) {
  if (!module) return 0;
  tnode *device = rx_chain_device(chain);
  if (!chain || !name || rxdev_find_stage(device, name)) {
    obj_release(module);
    return 0;
  }
  rx_module *wrapper = module_add(chain, name, module);
  if (!wrapper) return 0;
  tnode *registered = device;
  if (has_prefix(name, "agc") || has_prefix(name, "cte")) {
    registered = rxdev_add_filter(device, name, wrapper, nullptr, nullptr, rxop_lti_getwave,
                                  rxop_lti_adapt, nullptr);
    rxdev_set_blocksize_fn(registered, name, rxop_lti_setsize);
  } else if (has_prefix(name, "ffe"))
    registered = rxdev_add_filter(device, kFfeStage, wrapper, nullptr, nullptr, rxop_ffe_getwave,
                                  nullptr, nullptr);
  else if (has_prefix(name, "dfe"))
    registered = rxdev_add_filter(device, kDfeStage, wrapper, nullptr, nullptr, rxop_dfe_getwave,
                                  nullptr, nullptr);
  else if (has_prefix(name, "nlcte") || has_prefix(name, "abtnlcte")) {
    registered = rxdev_add_filter(device, name, wrapper, nullptr, nullptr, rxop_nlcte_getwave,
                                  rxop_nlcte_adapt, nullptr);
    rxdev_set_blocksize_fn(registered, name, rxop_nlcte_setsize);
  }
  if (!registered) {
    msg_report(chain_log(chain), "ABORT", "Failed to load '%s' component", name);
    return 0;
  }
  if (!device) keep_device(chain, registered);
  return 1;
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
  OwnedTree description(tree_new_list(name));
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

// --- modules ---

tnode *rx_default_ffe_tree() { return tree_parse(kDefaultFfe); }

void *rx_new_ffe(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                 double sample_interval, double bit_time, const char *section_text) {
  return rx_new_ffe_at_depth(name, impulse, row_size, aggressors, sample_interval, bit_time,
                             section_text, 1);
}

void *rx_new_ffe_at_depth(const char * /*name*/, double *impulse, int64_t row_size,
                          int64_t aggressors, double sample_interval, double bit_time,
                          const char *section_text, int depth) {
  if (!impulse) return nullptr;
  OwnedTree tree(tree_parse(section_text));
  if (!tree) tree.reset(rx_default_ffe_tree());
  tnode *model = tree.get();
  // "(ffe (ffe taps.txt))" names a tap file: only a child "ffe" holding keywords is the model.
  tnode *child = tree_find_child(model, "ffe");
  tnode *cursor = nullptr;
  if (child && tree_first_sublist(child, &cursor)) model = child;
  // Set the switch that the model reads (the first "usegetwave" in any case): a section asking
  // for statistical mode would equalise the caller's impulse matrix in place.
  tnode *mode = tree_find_child(model, "usegetwave");
  if (!mode) mode = tree_get_or_add(model, "usegetwave");
  if (!mode || !tree_set_value(mode, "1")) return nullptr;
  OwnedText line(tree_to_line(model));
  void *handle = nullptr;
  if (!ffe_ami_init_at_depth(impulse, row_size, aggressors, sample_interval, bit_time, line.get(),
                             nullptr, &handle, nullptr, 0, depth)) {
    obj_release(handle);
    return nullptr;
  }
  return handle;
}

int rxop_ffe_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage * /*stage*/) {
  auto *state = ffe_state_from_handle(rx_module_object(static_cast<rx_module *>(component)));
  return ffe_ami_getwave(wave, n, clock, io, state);
}

// --- parameters ---

char *rx_params_preprocess(const char *text) {
  OwnedTree tree(tree_parse(text));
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
