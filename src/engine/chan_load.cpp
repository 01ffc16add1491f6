/*
 * Turns the entries of a channel tree that name other channel files into loaded, linked trees,
 * then fixes the smallest bit period and the time step of the run. Control goes from chan_load_all
 * through the recursive load_chain to chan_attach_sub, which calls chan_init_sub for an entry that
 * holds no tree yet. A new tree gets its owner link, directory and shared controls in that order,
 * and run_setup comes last. The top tree carries the shared state: the set of directories, the
 * "filepath_done" mark and the log, whose ABORT entries are read again between steps to decide
 * whether to go on.
 */
#include "engine/chan_load.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "channel/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/chan_visit.h"
#include "engine/run_driver.h"
#include "engine/train_glue.h"
#include "foundation/log.h"
#include "foundation/rbmap.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

using engine_impl::DirGuard;

namespace {

constexpr char kEngineName[] = "tarvik";
constexpr char kFilePathList[] = "__FilePathList";
constexpr char kCmdFileDir[] = "__CmdFileDir";
constexpr int64_t kDefaultBlockUis = 512;
constexpr int kDefaultResolution = 32;
// Deepest repeater chain a run loads. A repeater file that names itself, directly or through
// others, would otherwise be read again and again, one directory deeper each time.
constexpr int kMaxChainDepth = 64;

// Bytewise order of the directory set, so "/a/Rx" and "/a/rx" are two entries. Searching and
// adding must use the same order, or entries already present would be missed.
int text_compare(const void *a, const void *b) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// The ordered set of directories assigned so far, kept in the top's controls.
rbmap *filepath_set(tnode *top, int create) {
  tnode *controls = options_controls(top);
  tnode *holder = tree_find_path(controls, kFilePathList);
  tnode *cursor = nullptr;
  // The holder may carry other user data, so the set is recognised by its class and not by its
  // position.
  for (void *data = tree_first_userdata(holder, &cursor); data;
       data = tree_next_userdata(&cursor)) {
    if (obj_class(data) == kClassMap) return static_cast<rbmap *>(data);
  }
  if (!create || !controls) return nullptr;
  holder = tree_get_or_add(controls, kFilePathList);
  rbmap *set = rbmap_new();
  if (!holder || !set) {
    obj_release(set);
    return nullptr;
  }
  const int32_t before = tree_child_count(holder);
  // Success is judged by the child count: when it has not changed, the holder did not take the
  // set, which is still owned here and must be released.
  if (tree_child_count(tree_add_userdata(holder, set, obj_release)) == before) {
    obj_release(set);
    return nullptr;
  }
  return set;
}

// Adds path to the set; 1 when it was there already.
int filepath_seen(tnode *top, const char *path) {
  rbmap *set = filepath_set(top, 1);
  if (!set) return 0;
  if (rbmap_find_with(set, path, text_compare)) return 1;
  // The length counts the terminating NUL, 5 for "/a/b", because text_compare reads keys up to it.
  rbmap_add(set, const_cast<char *>(path), static_cast<int32_t>(std::strlen(path) + 1),
            text_compare, nullptr, nullptr);
  return 0;
}

// The directory a channel without "FilePath" is given.
std::string implied_path(tnode *channel, tnode *top) {
  text_owned cwd(path_getcwd());
  if (channel == top) return cwd ? cwd.get() : "";
  const char *upstream = chan_filepath(chan_upstream(channel));
  std::string path = upstream ? upstream : (cwd ? cwd.get() : "");
  text_owned separator(path_separator());
  // An upstream directory "/run/a" and the name "rx" give "/run/a/rx"; an upstream "/" already
  // ends in a slash and gives "/rx".
  if (path.empty() || path.back() != '/') path += separator ? separator.get() : "/";
  return path + tree_name(channel);
}

// Finds the absolute form of a directory by entering it and asking for the current directory, then
// goes back. A channel without a name or options fails without a log entry; a directory that
// cannot be entered fails with ABORT.
int assign_one(tnode *channel, tnode *top) {
  tnode *top_log = engine_impl::root_log(top);
  const char *name = tree_name(channel);
  if (!name || !options_ensure(channel)) return 0;
  tnode *controls = options_controls(channel);
  const char *explicit_path = chan_filepath(channel);
  const std::string path = explicit_path ? explicit_path : implied_path(channel, top);
  std::string absolute;
  {
    DirGuard back;
    if (!engine_impl::enter_dir(path.c_str(), 1)) {
      msg_report(top_log, "ABORT", " channel '%s': unable to change directory '%s'", name,
                 path.c_str());
      return 0;
    }
    text_owned here(path_getcwd());
    // restore is called by hand because its result counts: if the way back fails, later relative
    // names would start from the wrong directory, so the assignment fails too.
    if (!here || !back.restore()) {
      msg_report(top_log, "ABORT", " channel '%s': unable to change directory '%s'", name,
                 path.c_str());
      return 0;
    }
    absolute = here.get();
  }
  // Explicit paths are recorded as well, though they return below without a warning, so that a
  // later implied path into the same directory is noticed.
  const int seen = filepath_seen(top, absolute.c_str());
  if (explicit_path) {
    // A relative path names the directory it names from here; every later entry into it comes
    // from another directory, so it is kept absolute.
    if (!path_is_absolute(explicit_path))
      tree_set_value(tree_find_child(controls, "FilePath"), absolute.c_str());
    return 1;
  }
  // A duplicate is reported but still assigned, so two channels can end up sharing one directory.
  if (seen) {
    msg_report(top_log, "WARNING", " channel '%s' : duplicate paths present '%s'", name,
               absolute.c_str());
  }
  tree_set_child_value(controls, "FilePath", absolute.c_str());
  msg_report(top_log, "INFO", "File path for channel '%s' is '%s'", name, absolute.c_str());
  return 1;
}

// Visit operation: the largest training block size of the receiver models of a channel.
int largest_train_block(tnode *channel, void *data) {
  // The running maximum belongs to the caller and carries over from channel to channel; block
  // sizes of 256, 1024 and 512 leave 1024. Models without a "TrainOn" value or a "Train" file do
  // not count.
  int64_t &largest = *static_cast<int64_t *>(data);
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(tree_find_child(channel, "ami"), &cursor); item;
       item = tree_next_sublist(&cursor)) {
    if (tree_value_count(tree_find(item, "TrainOn")) < 1) continue;
    const char *file = tree_value_text(tree_find(item, "Train"));
    if (!file) continue;
    obj_owned<tnode> train(tree_read_file(file));
    if (train) largest = std::max(largest, train_block_size(train.get()));
  }
  return 1;
}

// Replaces every entry name of to by a copy of from's (none when from has none).
void replace_copy(tnode *to, tnode *from, const char *name) {
  engine_impl::remove_children(to, name);
  if (tnode *entry = tree_find_child(from, name)) {
    // The source tree keeps its entry, so a copy is added; if the target does not take it, it is
    // still owned here and is released.
    tnode *copy = tree_copy(entry);
    if (copy && !tree_add_node(to, copy)) obj_release(copy);
  }
}

// Adds an entry such as (useblkflt 512) without looking for an existing one, so callers first
// remove the old entry or check that there is none.
void add_block_size(tnode *controls, int64_t uis) {
  tnode *entry = tree_new_list("useblkflt");
  if (!entry) return;
  tree_add_string(entry, std::to_string(uis).c_str());
  if (!tree_add_node(controls, entry)) obj_release(entry);
}

// Every source gets a "stimulus", with "rand" when it names no bit pattern.
void default_stimuli(tnode *root) {
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    tnode *stimulus = tree_find_child(source, "stimulus");
    if (!stimulus) stimulus = tree_get_or_add(source, "stimulus");
    if (stimulus && !tree_find_child(stimulus, "rand") && !tree_find_child(stimulus, "bits"))
      tree_get_or_add(stimulus, "rand");
  }
}

// 1 when the channel holds AMI models: an "ami" list at its root or in any source.
bool holds_models(tnode *root) {
  if (tree_find_child(root, "ami")) return true;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    if (tree_find_child(source, "ami")) return true;
  }
  return false;
}

// Clears the same two places that holds_models searches; a further place for models has to be
// added to both.
void remove_models(tnode *root) {
  engine_impl::remove_children(root, "ami");
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    engine_impl::remove_children(source, "ami");
  }
}

// Tells a probe from a repeater by the name of the list that owns the entry: probe entries sit
// inside "probes", while "rptr" is a direct child of its channel.
bool is_probe_entry(tnode *entry) {
  const char *holder = tree_name(static_cast<tnode *>(obj_owner(entry)));
  return holder && str_icmp(holder, "probes") == 0;
}

// The directory of an absolute file path ("/" for a file at the root).
std::string directory_of(const char *absolute) {
  std::string path = absolute ? absolute : "";
  // "/run/rx.txt" gives "/run", "/rx.txt" gives "/", and a name without a slash gives an empty
  // text.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Goes depth first: the whole repeater chain is loaded before the channel's own probes, so the
// probes of the deepest channel come first. The starting channel has depth 0, so 64 repeaters can
// follow it, and an "rptr" in the 64th is refused.
int load_chain(tnode *channel, int quiet, int depth) {
  tnode *top = chan_top(channel);
  tnode *top_log = engine_impl::root_log(top);
  if (tnode *rptr = tree_find_child(channel, "rptr")) {
    if (depth >= kMaxChainDepth) {
      msg_report(top_log, "ABORT", " repeater chain of channel '%s' is deeper than '%d' channels",
                 tree_name(top), kMaxChainDepth);
      return 0;
    }
    tnode *sub = chan_attach_sub(rptr, top_log, quiet);
    // The nested result can be dropped because a failure shows as an ABORT in the top log, which
    // is checked next.
    if (sub && !log_has_abort(top)) load_chain(sub, quiet, depth + 1);
  }
  if (log_has_abort(top)) return 0;
  tnode *cursor = nullptr;
  for (tnode *probe = tree_first_sublist(tree_find_child(channel, "probes"), &cursor); probe;
       probe = tree_next_sublist(&cursor)) {
    // Probes are attached but not descended into: an "rptr" or "probes" list inside a probe file
    // is not followed here.
    chan_attach_sub(probe, top_log, quiet);
    if (log_has_abort(top)) return 0;
  }
  return 1;
}

// Visit operation: the smallest root-level bit period of the channels.
struct BitpMin {
  // Separates "no channel visited" from a real bit period of 0, which bitp alone could not do;
  // system_data reports the two cases differently.
  bool found = false;
  double bitp = 0.0;
  tnode *channel = nullptr;
};

int smallest_bitp(tnode *channel, void *data) {
  auto &min = *static_cast<BitpMin *>(data);
  const double bitp = engine_impl::finite_or_zero(chan_bitp(tree_root(channel)));
  // A period of 0 beats every positive one, so a single channel without a usable bit period makes
  // system_data end with ABORT.
  if (!min.found || bitp < min.bitp) {
    min.found = true;
    min.bitp = bitp;
    min.channel = tree_root(channel);
  }
  return 1;
}

int system_data(tnode *top) {
  tnode *top_log = engine_impl::root_log(top);
  BitpMin min;
  chan_visit_data(top, smallest_bitp, &min);
  if (log_has_abort(top)) return 0;
  if (!min.found) {
    msg_report(top_log, "ABORT", " Unable to find min bit length");
    return 0;
  }
  engine_impl::sys_put(top, "bitpmin", min.bitp, min.channel);
  const double bitp = min.bitp;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(bitp > 0.0)) {
    msg_report(top_log, "ABORT", " Unable to find min timestep");
    return 0;
  }
  tnode *controls = options_controls(top);
  double step = 0.0;
  // "bitres" wins over "timestep", which is not even read when both exist. A bit period of 100 ps
  // with "bitres" 64 gives a step of 1.5625 ps; a "bitres" of 0 or less counts as 32 and gives
  // 3.125 ps.
  if (tnode *bitres = tree_find_child(controls, "bitres")) {
    int64_t resolution = engine_impl::value_integer(bitres);
    if (resolution <= 0) resolution = kDefaultResolution;
    step = bitp / static_cast<double>(resolution);
  } else if (tnode *timestep = tree_find_child(controls, "timestep")) {
    step = engine_impl::value_number(timestep);
  }
  // Reached with no usable step, either because neither entry exists or because "timestep" is
  // zero, negative or NaN.
  if (!(step > 0.0)) step = bitp / kDefaultResolution;
  engine_impl::sys_put(top, "dtmin", step, top);
  return 1;
}

}  // namespace

int chan_load_all(tnode *top, int quiet) {
  tnode *root = tree_root(top);
  if (!root || chan_owner_node(root) || log_has_abort(root)) return 0;
  load_chain(root, quiet, 0);
  if (log_has_abort(root)) return 0;
  // Must follow the loading, since the smallest bit period is taken over the channels attached by
  // then.
  if (!system_data(root)) return 0;
  return log_has_abort(root) ? 0 : 1;
}

// Starts at the root of the given tree with depth 0, so the depth limit counts from there and not
// from the top. Entries that already hold a tree keep it, so a repeated call does not read their
// files again.
int chan_load_chain(tnode *channel, int quiet) {
  if (!channel) return 0;
  load_chain(tree_root(channel), quiet, 0);
  return log_has_abort(chan_top(channel)) ? 0 : 1;
}

tnode *chan_attach_sub(tnode *entry, tnode *top_log, int quiet) {
  if (!entry) return nullptr;
  tnode *tree = chan_sub_tree(entry);
  if (!tree) {
    tree = chan_init_sub(entry, top_log, quiet);
    if (tree) {
      // The release function moves from the tree to the entry's user data, which owns the tree
      // from then on. If the entry does not take it, the tree is released here with that same
      // function.
      obj_free_fn release = obj_take_release(tree);
      const int32_t before = tree_child_count(entry);
      if (tree_child_count(tree_add_userdata(entry, tree, release)) == before) {
        if (release) release(tree);
        tree = nullptr;
      }
    }
  }
  // This also links a tree that the entry already held and that did not pass through chan_init_sub
  // in this call.
  if (tree && !chan_set_owner(tree, entry)) tree = nullptr;
  if (!tree) {
    text_owned line(tree_to_line(entry));
    msg_report(top_log, "ABORT", "unable to load '%s' for channel '%s'", line ? line.get() : "",
               tree_name(tree_root(entry)));
  }
  return tree;
}

tnode *chan_init_sub(tnode *entry, tnode *top_log, int quiet) {
  tnode *cursor = nullptr;
  const char *file = tree_first_string(entry, &cursor);
  if (!file) return nullptr;
  // The name is made absolute before any change of directory; if that fails, the name as written
  // is used.
  text_owned absolute(path_make_absolute(file));
  // The tree stays owned by this function until the release at the end, so each early return frees
  // it.
  obj_owned<tnode> tree(tree_read_file(absolute ? absolute.get() : file));
  if (!tree || !tree_name(tree.get()) || !chan_set_owner(tree.get(), entry)) return nullptr;
  tnode *root = tree.get();
  tnode *top = chan_top(entry);
  const char *name = tree_name(root);
  const bool probe = is_probe_entry(entry);
  if (absolute) tree_set_child_value(root, kCmdFileDir, directory_of(absolute.get()).c_str());

  // Must happen before run_setup, which would otherwise be given a probe tree that still has
  // models.
  if (probe && holds_models(root)) {
    msg_report(top_log, "WARNING",
               " probe '%s' cannot contain ami models; its ami models will be ignored", name);
    remove_models(root);
  }

  // Taken before enter_dir moves into the sub-channel's directory. The set-up runs in there, and
  // the directory is restored after it so that the next relative file name resolves as before.
  DirGuard back;
  if (!chan_assign_filepath(root, top) || log_has_abort(top)) return nullptr;
  const char *path = chan_filepath(root);
  if (path && !engine_impl::enter_dir(path, 1)) {
    msg_report(top_log, "ABORT",
               " Unable to intialize repeater '%s'; unable to change directory '%s'", name, path);
    return nullptr;
  }
  chan_copy_controls(root, top);
  default_stimuli(root);
  const char *args[] = {kEngineName, file};
  run_setup(root, 2, args, quiet);
  back.restore();
  msg_report(top_log, "INFO", "Initialized '%s'  '%s'", probe ? "probe" : "rptr", name);
  return tree.release();
}

int chan_assign_filepath(tnode *channel, tnode *top) {
  tnode *root = tree_root(channel);
  tnode *top_root = tree_root(top);
  if (!root || !top_root) return 0;
  tnode *options = tree_options(top_root);
  if (!options) options = tree_get_or_add(top_root, "Options");
  if (!tree_find_child(options, "filepath_done")) {
    if (!assign_one(top_root, top_root)) return 0;
    // The mark is set after success, so a failed top is tried again on the next call. The top goes
    // first so that a sub-channel using the same directory is the one reported as the duplicate.
    tree_get_or_add(options, "filepath_done");
  }
  return root == top_root ? 1 : assign_one(root, top_root);
}

int chan_copy_controls(tnode *sub, tnode *top) {
  tnode *root = tree_root(sub);
  tnode *top_root = tree_root(top);
  if (!root || !top_root) return 0;
  int64_t train_uis = 0;
  chan_visit_data(top_root, largest_train_block, &train_uis);
  // A maximum of 0 means that no training block was found.
  const int64_t block_uis = train_uis > 0 ? train_uis : kDefaultBlockUis;

  tnode *top_controls = options_controls(top_root);
  if (!options_ensure(root)) return 0;
  tnode *controls = options_controls(root);
  if (!top_controls) {
    engine_impl::remove_children(controls, "useblkflt");
    add_block_size(controls, block_uis);
    engine_impl::remove_children(controls, "bitres");
    engine_impl::remove_children(controls, "timestep");
  } else {
    // A training size found in the models overrides the top's own value, which in turn overrides
    // the default. With 1024 in the top, a training size of 256 gives 256, none gives 1024, and
    // with neither the result is 512.
    if (train_uis > 0) engine_impl::remove_children(top_controls, "useblkflt");
    if (!tree_find_child(top_controls, "useblkflt")) add_block_size(top_controls, block_uis);
    replace_copy(controls, top_controls, "useblkflt");
    replace_copy(controls, top_controls, "bitres");
    replace_copy(controls, top_controls, "timestep");
  }
  replace_copy(root, top_root, "datarate");
  replace_copy(root, top_root, "bitp");
  if (top_controls) {
    // The test matters because replace_copy removes first: without it, a sub-channel would lose
    // its own "wavecnt" when the top has none.
    if (tree_find_child(top_controls, "wavecnt")) replace_copy(controls, top_controls, "wavecnt");
    if (tnode *all_eyes = tree_find_child(top_controls, "probealleyes")) {
      tnode *copy = tree_copy(all_eyes);
      if (copy && !tree_add_node(controls, copy)) obj_release(copy);
    }
  }
  return 1;
}
