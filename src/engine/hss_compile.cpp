#include "engine/hss_compile.h"

#include <cmath>
#include <string>
#include <vector>

#include "channel/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/hss_config.h"
#include "engine/hss_impl.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

using engine_impl::name_of;
using engine_impl::line_of;
using engine_impl::format_double;
using engine_impl::remove_children;
using engine_impl::root_log;
using hss_impl::owner_of;

// The one-line text of the ABORT list of the configuration's log.
std::string abort_line(tnode *config) {
  return line_of(error_abort_node(files_entry(config, "log")));
}

// The path the channel's file table gives key, or NULL.
const char *output_path(tnode *node, const char *key) { return file_name(files_entry(node, key)); }

// 1 when node lies inside a source: climbing from node, an owner named "sources" is reached.
int in_source(tnode *node) {
  for (tnode *at = node; at;) {
    tnode *owner = owner_of(at);
    if (!owner) return 0;
    if (str_icmp(tree_name(owner), "sources") == 0) return 1;
    at = owner;
  }
  return 0;
}

// The tree of the file that entry (key of node) names with its first value; ABORT in the
// channel's log when it cannot be read.
tnode *read_named_file(tnode *node, tnode *entry, const char *key) {
  const char *path = tree_value_text(entry);
  tnode *tree = path ? tree_read_file(path) : nullptr;
  if (!tree)
    msg_report(root_log(node), "ABORT", " Unable to open '%s' in '%s' for '%s'", path ? path : "",
               key, name_of(node));
  return tree;
}

// The bit period of node (`chan_bitp`), 0 when it is not finite: no "inf" reaches a deck.
double bitp_of(tnode *node) {
  const double bitp = chan_bitp(node);
  return std::isfinite(bitp) ? bitp : 0.0;
}

// Appends (name value) with value written with format.
void append_number(tnode *list, const char *name, double value, const char *format) {
  tnode *entry = tree_new_list(name);
  if (!entry) return;
  tree_add_string(entry, format_double(format, value).c_str());
  if (!tree_add_node(list, entry)) obj_release(entry);
}

// Appends a copy of entry to list.
void append_copy(tnode *list, tnode *entry) {
  tnode *copy = tree_copy(entry);
  if (copy && !tree_add_node(list, copy)) obj_release(copy);
}

// A bit period replaces "bitp" and "baud" of a configuration deck and of its "hfg" (created when
// missing); the new "bitp" goes to "hfg".
void push_bitp(tnode *deck, double bitp, const char *format) {
  tnode *hfg = tree_get_or_add(deck, "hfg");
  if (!hfg) return;
  for (tnode *list : {deck, hfg}) {
    remove_children(list, "bitp");
    remove_children(list, "baud");
  }
  append_number(hfg, "bitp", bitp, format);
}

// A copy of entry replaces the entries of its name in a configuration deck and in its "hfg".
void push_entry(tnode *deck, tnode *entry) {
  tnode *hfg = tree_get_or_add(deck, "hfg");
  if (!hfg) return;
  const char *name = tree_name(entry);
  remove_children(deck, name);
  remove_children(hfg, name);
  append_copy(hfg, entry);
}

// The tree of the "hssfile" configuration of node, processed with the channel's values.
tnode *from_configuration(tnode *node, tnode *entry) {
  obj_owned<tnode> config(read_named_file(node, entry, "hssfile"));
  if (!config) return nullptr;
  hss_push_channel_values(node, config.get());
  hss_process(config.get());
  if (log_has_abort(config.get())) {
    const char *path = tree_value_text(entry);
    msg_report(root_log(node), "ABORT",
               "Unable to compile hss file '%s' for '%s' \n   error = '%s'", path ? path : "",
               name_of(node), abort_line(config.get()).c_str());
    return nullptr;
  }
  if (hss_check_circuits(node, config.get())) return nullptr;
  return tree_copy(tree_find_path(config.get(), "tarvik"));
}

// The deck of node: the first named list of "vmi", else the tree of the first deck file present.
// *failed is set when a named file cannot be read.
tnode *deck_of(tnode *node, bool *failed) {
  if (tnode *vmi = tree_find_child(node, "vmi")) {
    tnode *cursor = nullptr;
    tnode *deck = tree_first_sublist(vmi, &cursor);
    return deck ? tree_copy(deck) : nullptr;
  }
  for (const char *key : {"hfgfile", "vmefile", "vmifile"}) {
    tnode *entry = tree_find_child(node, key);
    if (!entry) continue;
    tnode *deck = read_named_file(node, entry, key);
    if (!deck) *failed = true;
    return deck;
  }
  return nullptr;
}

// The override of the channel root: a copy of "hgl", else the tree of "hglfile".
tnode *override_of(tnode *node, bool *failed) {
  tnode *root = tree_root(node);
  if (tnode *hgl = tree_find_child(root, "hgl")) return tree_copy(hgl);
  if (tnode *entry = tree_find_child(root, "hglfile")) {
    tnode *override = read_named_file(node, entry, "hglfile");
    if (!override) *failed = true;
    return override;
  }
  return nullptr;
}

// The tree of node's deck, processed as a configuration of its own.
tnode *from_deck(tnode *node) {
  bool failed = false;
  obj_owned<tnode> deck(deck_of(node, &failed));
  if (failed) return nullptr;
  obj_owned<tnode> override(override_of(node, &failed));
  if (failed || !deck) return nullptr;
  const double bitp = bitp_of(node);
  if (bitp > 0.0) {
    remove_children(deck.get(), "bitp");
    append_number(deck.get(), "bitp", bitp, num_format());
  } else if (tnode *deck_bitp = tree_find_child(deck.get(), "bitp")) {
    append_copy(node, deck_bitp);
  }
  tnode *vt = tree_find_child(node, "vtt");
  if (!vt) vt = tree_find_child(node, "vtr");
  if (vt) {
    msg_report(root_log(node), "INFO",
               " vtt/vtr spec '%s' found for '%s' in top level command file and this is the one "
               "which will be used",
               line_of(vt).c_str(), name_of(node));
    remove_children(deck.get(), tree_name(vt));
    append_copy(deck.get(), vt);
  }
  obj_owned<tnode> config(
      hss_config_build(deck.get(), override.get(), tree_name(node), in_source(node)));
  if (!config) return nullptr;
  if (log_has_abort(config.get())) {
    msg_report(root_log(node), "ABORT", " Unable to compile hfg for '%s' \n    error = '%s'",
               name_of(node), abort_line(config.get()).c_str());
    return nullptr;
  }
  if (hss_check_circuits(node, config.get())) return nullptr;
  return tree_copy(tree_find_path(config.get(), "tarvik"));
}

}  // namespace

int hss_compile_all(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  bool produced = false;
  if (tnode *tree = hss_compile_node(root)) {
    produced = true;
    if (!log_has_abort(root)) hss_merge(root, tree);
    obj_release(tree);
  }
  // The sources as they stand now: merging may add entries under "sources", which bring no deck.
  std::vector<tnode *> sources;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor))
    sources.push_back(source);
  for (tnode *source : sources) {
    tnode *tree = hss_compile_node(source);
    if (!tree) continue;
    produced = true;
    // Source-specific entries already sit under "sources"/<name> of the tree.
    if (!log_has_abort(root)) hss_merge(root, tree);
    obj_release(tree);
  }
  if (log_has_abort(root)) return 0;
  if (const char *path = output_path(root, "_hss_tarvik_merged")) tree_write_file(root, path, "w");
  tnode *controls = options_controls(root);
  if (produced) {
    if (chan_holds(controls, "abort_after_hss")) {
      msg_report(root_log(root), "ABORT", " 'abort_after_hss': aborting after processing hfg/hss");
    } else if (chan_holds(controls, "vme_compile") || chan_holds(controls, "vmi_compile")) {
      msg_report(root_log(root), "ABORT", " 'vme_compile': terminate after compiling vendor model");
    }
  }
  return log_has_abort(root) ? 0 : 1;
}

tnode *hss_compile_node(tnode *node) {
  if (!node) return nullptr;
  tnode *result = nullptr;
  if (tnode *entry = tree_find_child(node, "hsstarvik")) {
    result = read_named_file(node, entry, "hsstarvik");
  } else if (tnode *file = tree_find_child(node, "hssfile")) {
    result = from_configuration(node, file);
  } else {
    result = from_deck(node);
  }
  if (!result) return nullptr;
  if (const char *path = output_path(node, "_hss_tarvik")) tree_write_file(result, path, "w");
  msg_report(root_log(node), "INFO", " compiled hss/hfg/vmi for '%s'", name_of(node));
  return result;
}

int hss_check_circuits(tnode *node, tnode *config) {
  if (chan_holds(options_controls(node), "ignore_hss_cktchange")) return 0;
  obj_owned<tnode> changed(hss_changed_circuits(config));
  if (!changed) return 0;
  tnode *log = root_log(node);
  msg_report(log, "ABORT", " hss circuits '%s' have changed", line_of(changed.get()).c_str());
  msg_report(log, "ABORT", "rerun characterization");
  return 1;
}

int hss_push_channel_values(tnode *node, tnode *config) {
  tnode *root = tree_root(node);
  if (!root || !config) return 0;
  const char *format = precision_format(config);
  const double bitp = bitp_of(root);
  if (bitp > 0.0) push_bitp(config, bitp, format);
  if (tnode *vtr = tree_find_child(root, "vtr")) push_entry(config, vtr);
  tnode *channel_sources = tree_find_child(root, "sources");
  tnode *cursor = nullptr;
  for (tnode *deck = tree_first_sublist(tree_find_child(config, "sources"), &cursor); deck;
       deck = tree_next_sublist(&cursor)) {
    tnode *source = tree_find_child(channel_sources, tree_name(deck));
    if (!source) continue;
    const double source_bitp = bitp_of(source);
    if (source_bitp > 0.0) push_bitp(deck, source_bitp, format);
    if (tnode *vtt = tree_find_child(source, "vtt")) push_entry(deck, vtt);
  }
  return 1;
}
