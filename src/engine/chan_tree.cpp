/*
 * Links the separate parameter trees of a run into one hierarchy and keeps the data they share.
 * Each sub-channel root points back, through its "owner" list, to the entry that names it, so
 * climbing means following that reference and taking the root of the tree it lands in. Going down,
 * an entry's user-data values yield the loaded tree. Run-wide values live under the top channel's
 * "_System_Data" and are stored as text, so writers format numbers and readers parse them again.
 * `chan_set_owner` has to run on a sub-channel before the climbing functions can get from it to
 * the top.
 */
#include "engine/chan_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "channel/chan_state.h"
#include "engine/ami_host.h"
#include "engine/chan_tree_impl.h"
#include "foundation/files.h"
#include "foundation/owned.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

using engine_impl::finite_or_zero;

namespace {

constexpr char kOwner[] = "owner";
constexpr char kSystemData[] = "_System_Data";
// Bound of every climb along "owner" links: a run never nests deeper, and no tree can make the
// climb run on.
constexpr int kMaxLinks = 1 << 16;

// The referenced node of list's first value when that is a pointer value.
tnode *first_reference(tnode *list) {
  tnode *cursor = nullptr;
  tnode *value = tree_first_value(list, &cursor);
  return static_cast<tnode *>(tree_pointer(value));
}

// The own measurement delay of one channel (see `chan_measdelay`).
double own_measdelay(tnode *channel, int with_models) {
  tnode *controls = options_controls(channel);
  double delay = std::max(0.0, engine_impl::value_number(tree_find_child(controls, "measdelay")));
  // The bit count is consulted only when "measdelay" gives nothing positive, so an explicit time
  // wins even if it is shorter. For example, 20 bits at a bit period of 100 ps give 2 ns.
  if (!(delay > 0.0)) {
    const double bits = engine_impl::value_number(tree_find_child(controls, "measdelaybits"));
    const double by_bits = finite_or_zero(bits * chan_bitp_value(channel));
    if (by_bits > 0.0) delay = by_bits;
  }
  if (with_models) {
    // Models can only lengthen the delay: an explicit 5 ns stays 5 ns beside an ignore time of 3
    // ns and becomes 8 ns beside one of 8 ns.
    delay = std::max(delay, ami_ignore_time(channel));
    if (chan_is_probe(channel))
      delay = std::max(delay, ami_ignore_time_sources(chan_upstream(channel)));
  }
  return delay;
}

// The largest own delay over the top, its probes, the repeater chain and the repeaters' probes.
double system_measdelay(tnode *top, int with_models) {
  double largest = 0.0;
  tnode *channel = top;
  // Walks down the repeater chain, looking at the probes of each link on the way. Entries whose
  // tree is not loaded are skipped, and the depth bound ends the walk even if the links form a
  // loop.
  for (int depth = 0; channel && depth < kMaxLinks; ++depth) {
    largest = std::max(largest, own_measdelay(channel, with_models));
    tnode *cursor = nullptr;
    for (tnode *probe = tree_first_sublist(tree_find_child(channel, "probes"), &cursor); probe;
         probe = tree_next_sublist(&cursor)) {
      if (tnode *sub = chan_sub_tree(probe))
        largest = std::max(largest, own_measdelay(sub, with_models));
    }
    channel = chan_rptr_tree(channel);
  }
  return largest;
}

}  // namespace

// --- helpers shared by the engine's families ---

namespace engine_impl {

int enter_dir(const char *path, int make) {
  if (!path || !*path) return 0;
  if (make) path_make_dir(path);
  return path_ensure_dir(path);
}

int enter_channel_dir(tnode *root) {
  const char *path = chan_filepath(root);
  // A channel without a path runs in the directory that is already current, which counts as
  // success.
  if (!path) return 1;
  if (enter_dir(path, 0)) return 1;
  const char *name = tree_name(tree_root(root));
  tnode *own = root_log(root);
  tnode *top = chan_top_file(root, "log");
  msg_report(own, "ABORT", " channel '%s': unable to change directory '%s'", name, path);
  // For the top channel both lookups give the same log entry, so the test keeps the message from
  // appearing there twice.
  if (top != own)
    msg_report(top, "ABORT", " channel '%s': unable to change directory '%s'", name, path);
  return 0;
}

// Parsing stops at the first character that is not a digit, so "12k" gives 12 and "1e6" gives 1.
// Use `value_number` where suffixes or exponents must count.
int64_t value_integer(tnode *node) {
  const char *text = tree_value_text(node);
  if (!text) return 0;
  const long long value = std::strtoll(text, nullptr, 10);  // saturates at the range
  return static_cast<int64_t>(value);
}

double value_number(tnode *node) { return finite_or_zero(tree_value_number(node)); }

std::string format_double(const char *format, double value) {
  char text[64];
  // snprintf returns the length the whole text needs, even when it was cut. A result of 63
  // characters still fits beside the terminator; from 64 on, the value is printed again into a
  // string of the exact size.
  const int n = std::snprintf(text, sizeof text, format ? format : "%.16lg", value);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof text) return std::string(text, static_cast<size_t>(n));
  std::string longer(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(longer.data(), longer.size(), format ? format : "%.16lg", value);
  longer.resize(static_cast<size_t>(n));
  return longer;
}

int remove_children(tnode *list, const char *name) {
  int removed = 0;
  // The search starts afresh after each removal, so no position inside the changed list is kept.
  while (tnode *child = tree_find_child(list, name)) {
    tree_remove(list, child);
    ++removed;
  }
  return removed;
}

tnode *root_log(tnode *node) { return files_entry(tree_root(node), "log"); }

const char *name_of(tnode *node) {
  const char *name = tree_name(node);
  return name ? name : "";
}

std::string line_of(tnode *node) {
  text_owned text(tree_to_line(node));
  return text ? text.get() : "";
}

tnode *controls_of(tnode *node) { return tree_find_child2(tree_root(node), "options", "controls"); }

// Replaces rather than appends: every entry of that name goes before the new one is added. The
// number is added before the channel reference because readers such as `value_number` take the
// first string value.
void sys_put(tnode *node, const char *name, double value, tnode *channel) {
  tnode *top = chan_top(node);
  tnode *data = sys_data(top);
  if (!data) return;
  while (tnode *old = tree_find_path(data, name)) tree_remove(data, old);
  tnode *entry = tree_new_list(name);
  if (!entry) return;
  tree_add_string(entry, format_double(precision_format(top), value).c_str());
  if (channel) tree_add_node(entry, tree_new_pointer(channel, nullptr));
  // Once added, the entry belongs to the system data; it is released here only when the add
  // failed.
  if (!tree_add_node(data, entry)) obj_release(entry);
}

}  // namespace engine_impl

tnode *chan_holds(tnode *list, const char *name) {
  if (!list || !name) return nullptr;
  // A child list takes precedence over a plain string value, so a caller may receive either kind
  // of node and must not assume a list.
  if (tnode *child = tree_find_child(list, name)) return child;
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(list, &cursor); value; value = tree_next_value(&cursor)) {
    const char *text = tree_string(value);
    if (text && str_icmp(text, name) == 0) return value;
  }
  return nullptr;
}

// --- navigation ---

tnode *chan_owner_node(tnode *node) {
  return first_reference(tree_find_path(tree_root(node), kOwner));
}

// The owner reference leads to an entry inside the upstream tree, hence the second `tree_root` on
// each step. The climb ends at a root without an owner, at one that refers to itself, or at the
// link bound.
tnode *chan_top(tnode *node) {
  tnode *root = tree_root(node);
  for (int i = 0; root && i < kMaxLinks; ++i) {
    tnode *up = tree_root(chan_owner_node(root));
    if (!up || up == root) break;
    root = up;
  }
  return root;
}

tnode *chan_top_controls(tnode *node) { return options_controls(chan_top(node)); }

tnode *chan_top_file(tnode *node, const char *name) { return files_entry(chan_top(node), name); }

tnode *chan_upstream(tnode *node) { return tree_root(chan_owner_node(node)); }

int chan_is_probe(tnode *node) {
  tnode *entry = chan_owner_node(node);
  const char *holder = tree_name(static_cast<tnode *>(obj_owner(entry)));
  return entry && holder && str_icmp(holder, "probes") == 0 ? 1 : 0;
}

int chan_is_rptr(tnode *node) {
  tnode *entry = chan_owner_node(node);
  const char *name = tree_name(entry);
  return entry && name && str_icmp(name, "rptr") == 0 && obj_owner(entry) == tree_root(entry) ? 1
                                                                                              : 0;
}

const char *chan_filepath(tnode *node) {
  return tree_value_text(tree_find_child(options_controls(tree_root(node)), "FilePath"));
}

tnode *chan_path(tnode *node) {
  tnode *path = tree_new_list("path");
  if (!path) return nullptr;
  tnode *channel = tree_root(node);
  for (int i = 0; channel && i < kMaxLinks; ++i) {
    tnode *reference = tree_new_pointer(channel, nullptr);
    if (!reference || !tree_add_node(path, reference)) {
      // The path owns just the references already added to it, so the one that could not be added
      // is released separately.
      obj_release(reference);
      obj_release(path);
      return nullptr;
    }
    channel = chan_upstream(channel);
  }
  return path;
}

// --- sub-channel links ---

tnode *chan_sub_tree(tnode *entry) {
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(entry, &cursor); data; data = tree_next_userdata(&cursor)) {
    // User data can be of any class, so the class is checked before the cast, and a node that is
    // not a list is passed over.
    if (obj_class(data) == kClassTreeNode && tree_is_list(static_cast<tnode *>(data)))
      return static_cast<tnode *>(data);
  }
  return nullptr;
}

int chan_set_owner(tnode *sub, tnode *entry) {
  tnode *root = tree_root(sub);
  if (!root || !entry) return 0;
  while (tnode *old = tree_find_path(root, kOwner)) tree_remove(root, old);
  tnode *owner = tree_new_list(kOwner);
  tnode *reference = tree_new_pointer(entry, nullptr);
  if (!owner || !reference || !tree_add_node(owner, reference) || !tree_add_node(root, owner)) {
    obj_release(reference);
    obj_release(owner);
    return 0;
  }
  return 1;
}

tnode *chan_rptr_tree(tnode *node) {
  return chan_sub_tree(tree_find_child(tree_root(node), "rptr"));
}

// --- system data ---

tnode *sys_data(tnode *node) { return tree_get_or_add(chan_top(node), kSystemData); }

int sys_dt_bitp(tnode *node, double *dtmin_out, double *bitpmin_out) {
  if (dtmin_out) *dtmin_out = 0.0;
  if (bitpmin_out) *bitpmin_out = 0.0;
  // Looks the list up instead of calling `sys_data`, so that a mere query does not create it. Only
  // "dtmin" decides the result: without "bitpmin" the call still returns 1, with a bit period of
  // 0.
  tnode *data = tree_find_path(chan_top(node), kSystemData);
  tnode *dtmin = tree_find_path(data, "dtmin");
  if (!dtmin) return 0;
  if (dtmin_out) *dtmin_out = engine_impl::value_number(dtmin);
  if (bitpmin_out) *bitpmin_out = engine_impl::value_number(tree_find_path(data, "bitpmin"));
  return 1;
}

// The stored system value is reused as it stands, so with_models of the call that first computes
// it decides whether models count in it; later calls apply the flag to their own channel alone.
// With 2 ns stored, a channel whose own delay is 3 ns gets 3 ns and one with 1 ns gets 2 ns.
double chan_measdelay(tnode *node, int with_models) {
  tnode *top = chan_top(node);
  if (!top) return 0.0;
  tnode *stored = tree_find_path(tree_find_path(top, kSystemData), "min_measdelay");
  double system = 0.0;
  if (stored) {
    system = engine_impl::value_number(stored);
  } else {
    system = system_measdelay(top, with_models);
    engine_impl::sys_put(top, "min_measdelay", system, nullptr);
  }
  return std::max(own_measdelay(tree_root(node), with_models), system);
}

// The stored count never goes down: with 40 stored, 25 returns 40 and leaves the entry alone,
// while 64 replaces it.
int64_t sys_simblks(tnode *node, int64_t n) {
  tnode *data = sys_data(node);
  if (!data) return 0;
  tnode *entry = tree_find_path(data, "simblks");
  if (entry && n < engine_impl::value_integer(entry)) return engine_impl::value_integer(entry);
  char text[32];
  // Written as an integer rather than with the precision format, so that large 64-bit counts keep
  // every digit.
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
  tree_set_child_value(data, "simblks", text);
  return engine_impl::value_integer(tree_find_path(data, "simblks"));
}
