/*
 * Takes a command file from its path to a finished run. chan_run_main reads the tree, merges the
 * global controls and calls run_hybrid, which comes back to run_channel for its passes; there the
 * set-up, the loading and the simulation steps follow each other. The set-up stores the arguments
 * under the root before it derives the log name from them, and the file registration it calls uses
 * run_version, run_banner and run_precision from here. The tree carries the state between these
 * steps, while the current directory and the number precision belong to the whole process.
 */
#include "engine/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "engine/chan_load.h"
#include "engine/chan_steps.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/run_files.h"
#include "engine/run_hybrid.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

using engine_impl::DirGuard;

namespace {

constexpr char kVersion[] = "13.0.0.05021";
constexpr char kQuietLog[] = "test.log";
constexpr char kCmdFileDir[] = "__CmdFileDir";

// The log name of a run: the first argument's file name up to its first '.', then ".log"; empty
// when the root holds no arguments.
std::string log_name_of(tnode *root) {
  tnode *args = tree_find_child(root, "argcargv");
  if (!args) return std::string();
  char *base = nullptr;
  tnode *cursor = nullptr;
  path_split(tree_first_string(args, &cursor), nullptr, &base, nullptr);
  text_owned owned(base);
  // The string is built before owned releases base. An empty base gives "tarvik.log", so the
  // result is empty only when the root has no arguments entry.
  return std::string(base && *base ? base : "tarvik") + ".log";
}

// The directory of an absolute file path ("/" for a file at the root).
std::string directory_of(const char *absolute) {
  const std::string path = absolute ? absolute : "";
  // "/a/b.cmd" gives "/a" and "/b.cmd" gives "/"; a text without a slash, or null, gives an empty
  // string.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int chan_run_main(int count, const char *const *args) {
  if (count < 2 || !args || !args[count - 1]) return 0;
  // Made absolute before any directory changes, so that the command file's directory is known
  // to every later step.
  text_owned absolute(path_make_absolute(args[count - 1]));
  // An unreadable file leaves tree null; the run below then ends in run_channel, which returns 0
  // before it sets up a log.
  tnode *tree = tree_read_file(absolute ? absolute.get() : args[count - 1]);
  if (tree && absolute)
    tree_set_child_value(tree, kCmdFileDir, directory_of(absolute.get()).c_str());
  tnode *merged = chan_global_controls(tree);
  const int result = run_hybrid(tree, count, args, 0, 1);
  // Reported after the run because the log entry is made by the set-up inside run_hybrid.
  if (merged) {
    text_owned line(tree_to_line(merged));
    msg_report(files_entry(tree, "log"), "INFO", " global controls used : '%s'",
               line ? line.get() : "");
    obj_release(merged);
  }
  // The open handles hang on the "Files" entries, so they are closed before the tree can be
  // released.
  files_close_all(tree_find_path(tree, "Files"));
  if (!chan_holds(options_controls(tree), "DoNotDestroy")) obj_release(tree);
  return result;
}

tnode *chan_global_controls(tnode *tree) {
  tnode *controls = options_controls(tree);
  tnode *entry = tree_find_child(controls, "global_controls_file");
  const char *file = tree_value_text(entry);
  if (!file) return nullptr;
  obj_owned<tnode> globals(tree_read_file(file));
  if (!globals) return nullptr;
  const bool global_override = chan_holds(entry, "override") != nullptr;
  tnode *result = tree_copy(entry);
  if (!result) return nullptr;
  tnode *cursor = nullptr;
  for (tnode *global = tree_first_sublist(globals.get(), &cursor); global;
       global = tree_next_sublist(&cursor)) {
    tnode *existing = tree_find_child(controls, tree_name(global));
    // The file cannot replace the very entry that named it.
    if (existing == entry) continue;
    // The controls are searched afresh for each entry, so duplicates within the file meet too: of
    // two new entries "x" without override the first is added and the second skipped; with
    // override the second replaces the first.
    if (existing && !global_override && !chan_holds(global, "override")) continue;
    if (existing) tree_remove(controls, existing);
    // Two copies, since each list owns its nodes: the recorded one keeps its "override" mark, the
    // one for the controls loses it. A copy that cannot be added still belongs to this function
    // and is released.
    tnode *recorded = tree_copy(global);
    if (recorded && !tree_add_node(result, recorded)) obj_release(recorded);
    tnode *control = tree_copy(global);
    if (!control) continue;
    while (tnode *flag = chan_holds(control, "override")) tree_remove(control, flag);
    if (!tree_add_node(controls, control)) obj_release(control);
  }
  return result;
}

int run_channel(tnode *tree, int count, const char *const *args, int quiet, int write_outputs,
                const char *heading) {
  if (!tree_name(tree_root(tree))) return 0;
  run_setup(tree, count, args, quiet);
  const int loaded = chan_load_all(tree, quiet);
  if (heading) msg_report(files_entry(tree, "log"), "INFO", "%s", heading);
  if (!loaded) return 0;
  return chan_run_steps(tree, write_outputs);
}

int run_setup(tnode *tree, int count, const char *const *args, int quiet) {
  tnode *root = tree_root(tree);
  if (!root || !tree_name(root)) return 0;
  if (count > 0 && args) {
    tnode *list = tree_get_or_add(root, "ArgcArgv");
    for (int i = 0; i < count; ++i)
      if (args[i]) tree_add_string(list, args[i]);
  }
  // Read back from the root, so the arguments have to be stored first. Arguments already in the
  // tree count too, even with count 0.
  std::string log_name = log_name_of(root);
  if (log_name.empty()) {
    log_name = kQuietLog;
    quiet = 1;
  }
  DirGuard back;
  if (const char *path = chan_filepath(root)) {
    if (!engine_impl::enter_dir(path, 1)) {
      // The starting directory is restored before the log is opened, because the log name is
      // relative and the file would otherwise follow the current directory.
      back.restore();
      files_setup_log(root, log_name.c_str());
      msg_report(files_entry(root, "log"), "ABORT",
                 " channel '%s': unable to change directory '%s'", tree_name(root), path);
      return 0;
    }
  }
  run_register_files(root, log_name.c_str(), quiet);
  back.restore();
  return log_has_abort(root) ? 0 : 1;
}

int chan_setup(tnode *tree, int count, const char *const *args, int quiet, int write_outputs) {
  if (!run_setup(tree, count, args, quiet)) return 0;
  return chan_run_steps(tree, write_outputs);
}

void run_version(tnode *tree) {
  tnode *version = tree_get_or_add(tree_root(tree), "version");
  tnode *cursor = nullptr;
  if (version && !tree_first_string(version, &cursor)) tree_set_value(version, kVersion);
}

void run_banner(tnode *tree) {
  tnode *root = tree_root(tree);
  tnode *log = files_entry(root, "log");
  if (!log) return;
  if (tnode *args = tree_find_child(root, "argcargv")) {
    tnode *cursor = nullptr;
    const char *first = tree_first_string(args, &cursor);
    msg_report(log, nullptr, "\n**** %s *****\n", first ? first : "");
    std::string command;
    for (const char *arg = first; arg; arg = tree_next_string(&cursor)) {
      if (!command.empty()) command += ' ';
      command += arg;
    }
    msg_report(log, "INFO", "Command = '%s'\n", command.c_str());
  }
  const std::time_t now = std::time(nullptr);
  char when[64] = "";
  // ctime_r ends its text with a newline, so the closing stars start a line of their own; it needs
  // at least 26 bytes.
  if (!ctime_r(&now, when)) when[0] = '\0';
  msg_report(log, nullptr, "\n**** %s ****\n", when);
  tnode *cursor = nullptr;
  const char *version = tree_first_string(tree_find_child(root, "version"), &cursor);
  msg_report(log, "INFO", "**** version = %s *****\n", version ? version : "");
}

void run_precision(tnode *tree) {
  tnode *root = tree_root(tree);
  tnode *precision = tree_find_child(tree_options(root), "precision");
  tnode *cursor = nullptr;
  const char *text = tree_first_string(precision, &cursor);
  if (!text) return;
  const int64_t digits = engine_impl::value_integer(precision);
  if (digits <= 6) return;
  // Limited while still 64 bits wide, so that a huge value cannot wrap in the narrowing to int.
  const int wanted = static_cast<int>(std::min<int64_t>(digits, kMaxPrecision));
  int previous = 6;
  num_format_precision(wanted, &previous);
  precision_push(root, wanted);
  tree_add_string(tree_get_or_add(precision, "old"), std::to_string(previous).c_str());
  msg_report(files_entry(root, "log"), "INFO", "****Setting precision to '%ld' digits****",
             static_cast<long>(wanted));
}
