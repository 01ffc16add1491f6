// What the engine's tests share: a scratch folder that is the current directory while a test
// runs, command files written into it, trees read and released, and the engine's logs and files
// looked at.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/current_dir.h"
#include "common/file_text.h"
#include "common/scratch_dir.h"
#include "engine/chan_load.h"
#include "engine/chan_state.h"
#include "engine/run_driver.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace engine_test {

// A scratch folder, the current directory until the object goes (the one before comes back).
class RunDir {
 public:
  RunDir()
      : root_(std::filesystem::canonical(scratch_.path()).string()),
        cwd_(std::make_unique<korvex_test::CurrentDir>(root_)) {}

  // The folder's canonical path, and a path inside it.
  const std::string &root() const { return root_; }
  std::string at(const std::string &relative) const { return root_ + "/" + relative; }
  // Writes text as the file relative inside the folder.
  void write(const std::string &relative, const std::string &text) const {
    korvex_test::write_text(at(relative), text);
  }

 private:
  korvex_test::ScratchDir scratch_;
  std::string root_;
  std::unique_ptr<korvex_test::CurrentDir> cwd_;
};

// A tree parsed from text, released at the end of the scope.
using Tree = obj_owned<tnode>;
inline Tree parse(const std::string &text) { return Tree(tree_parse(text.c_str())); }
inline Tree read(const std::string &path) { return Tree(tree_read_file(path.c_str())); }

// The run set-up and the loading of the sub-channels, as a pass does them before its
// simulation steps (`run_channel` without the steps): for tests of what loading leaves. 1 when
// loading succeeded.
inline int load_channels(tnode *tree, int count, const char *const *args, int quiet) {
  if (!tree_name(tree_root(tree))) return 0;
  run_setup(tree, count, args, quiet);
  return chan_load_all(tree, quiet);
}

// Writes "imp.txt" into the current directory: a channel's impulse response (a smooth pulse of
// unit area, 0.3 ns after time 0, 2 ns long at 10 ps) as two columns of time and value. Returns
// the source entry naming it by its absolute path, so that channels in other directories find
// it: (impfile <path> (type imp)).
inline std::string impulse_entry() {
  const std::string path = (std::filesystem::current_path() / "imp.txt").string();
  std::string text;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i <= 200; ++i) {
    const double t = i * 1e-11;
    const double x = (t - 3e-10) / 1e-10;
    char line[96];
    std::snprintf(line, sizeof line, "%.17g\t%.17g\n", t, std::exp(-x * x) / (std::sqrt(pi) * 1e-10));
    text += line;
  }
  korvex_test::write_text(path, text);
  return "(impfile " + path + " (type imp))";
}

// The texts recorded under category in the log of node's root, one per line; empty without any.
inline std::string messages(tnode *node, const char *category) {
  text_owned text(log_messages(node, category));
  return text ? text.get() : "";
}
inline bool has_message(tnode *node, const char *category, const std::string &text) {
  return messages(node, category).find(text) != std::string::npos;
}

// The first string value of list/name (name found ignoring case), or an empty text.
inline std::string value_of(tnode *list, const char *name) {
  const char *text = tree_value_text(tree_find_child(list, name));
  return text ? text : "";
}

// The names of the regular files directly in folder, sorted.
inline std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file's text with the local time of the log banner masked: the banner writes the time as
// ctime gives it, line feed included, between "**** " and " ****".
inline std::string log_masked(const std::string &path) {
  std::string text = korvex_test::read_text(path);
  const std::string open = "\n**** ";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const size_t from = at + open.size();
    const size_t line_end = text.find('\n', from);
    if (line_end != std::string::npos && text.compare(line_end + 1, 5, " ****") == 0)
      text.replace(from, line_end - from, "<time>");
  }
  return text;
}

// A channel set up in the run folder ("tarvik top.txt", its output-file table) with a bit period
// of 1e-10, the given controls, "sources" children and extra entries, and a channel state attached
// to its root (the tree releases it).
struct StateChannel {
  Tree root;
  chan_state *state = nullptr;
  StateChannel(const std::string &sources, const std::string &controls, const std::string &extra)
      : root(parse("(top (bitp 1e-10) (options (controls " + controls + ")) (sources " + sources +
                   ") " + extra + ")")) {
    const char *const args[] = {"tarvik", "top.txt"};
    EXPECT_EQ(run_setup(root.get(), 2, args, 0), 1);
    state = chan_state_new(root.get());
    tree_add_userdata(root.get(), state, obj_release);
  }
  // Closes every output file so that what was printed is on disk.
  void flush() { files_close_all(tree_find_path(root.get(), "Files")); }
};

}  // namespace engine_test
