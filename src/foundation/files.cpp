/*
 * Keeps a run's files as entries of a "Files" table in the tree, each with a path, a mode and,
 * once used, a handle record that the tree owns. Files are opened on first request, and can be
 * closed and reopened while the entry stays. It also deletes the files named in a previous run's
 * list, refusing those outside the run directory. Setup must do that deletion before it opens the
 * new list for writing, and logs the refusals once the log is declared.
 */
#include "foundation/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

constexpr char kTableName[] = "Files";
constexpr char kOtherFilesList[] = "__otherfiles.txt";

// Only looks the record up and never creates one, so NULL means that file_fp has not yet stored a
// handle for this entry.
file_fp_record *handle_of(tnode *entry) {
  tnode *cursor = nullptr;
  return static_cast<file_fp_record *>(tree_first_userdata(tree_find_path(entry, "fp"), &cursor));
}

bool is_table(tnode *node) { return tree_name_exact(tree_name(node), kTableName) == 0; }

// 1 when list holds a value named name ignoring case: a string of that text or a list so named.
bool has_switch(tnode *list, const char *name) {
  if (tree_find_child(list, name)) return true;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text; text = tree_next_string(&cursor)) {
    if (str_icmp(text, name) == 0) return true;
  }
  return false;
}

// The real path of the directory that holds path (path relative to the current directory).
std::string real_parent(const std::string &path) {
  // "a.txt" gives ".", "out/a.txt" gives "out/". Only the parent is resolved, so links among the
  // directories are followed but the last component is left to the lstat test. An empty result
  // means it could not be resolved.
  size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  char *resolved = realpath(parent.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// Why a listed path is not deleted, or NULL when it may be: the list is outside input, so only
// regular files at relative places inside the run directory go.
const char *refusal(const char *path, const std::string &run_dir) {
  if (path[0] == '/') return "an absolute path";
  std::string text = path;
  // Compares whole components, so "a/../b" is refused while "a..b" passes.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return "a path that climbs with \"..\"";
    start = end + 1;
  }
  struct stat status;
  // lstat does not follow a link in the last component, so a symbolic link is refused below as not
  // being a regular file.
  if (lstat(path, &status) != 0) return nullptr;  // already gone: nothing to refuse
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  std::string parent = real_parent(text);
  // The added "/" keeps "/run2" from counting as inside "/run". Comparing resolved paths also
  // catches a directory link within the run directory that leads elsewhere.
  if (run_dir.empty() || parent.empty() ||
      (parent != run_dir && parent.compare(0, run_dir.size() + 1, run_dir + "/") != 0)) {
    return "outside the run directory";
  }
  return nullptr;
}

// The reason points to a string literal returned by refusal, so there is nothing to free.
struct Skipped {
  std::string path;
  const char *reason;
};

// Removes the files that tree's values name (sublists included, without recursion) and collects
// the paths it refused. Returns the number removed.
int remove_listed(tnode *tree, std::vector<Skipped> &skipped) {
  std::string run_dir;
  // If the current directory cannot be resolved, run_dir stays empty and refusal turns down every
  // regular file.
  if (char *cwd = realpath(".", nullptr)) {
    run_dir = cwd;
    std::free(cwd);
  }
  int removed = 0;
  std::vector<tnode *> pending{tree};
  while (!pending.empty()) {
    tnode *list = pending.back();
    pending.pop_back();
    tnode *cursor = nullptr;
    for (tnode *value = tree_first_value(list, &cursor); value; value = tree_next_value(&cursor)) {
      if (tree_is_list(value)) {
        pending.push_back(value);
        continue;
      }
      const char *path = tree_string(value);
      if (text_is_empty(path)) continue;
      struct stat status;
      // refusal also returns NULL for a path that no longer exists, hence the second lstat. The
      // count covers only files actually removed.
      if (const char *reason = refusal(path, run_dir)) {
        skipped.push_back({path, reason});
      } else if (lstat(path, &status) == 0 && std::remove(path) == 0) {
        ++removed;
      }
    }
  }
  return removed;
}

// A listed name as the log shows it. The list is outside input, and a name holding a line feed
// would otherwise write a line of its own into the log: control characters become \n, \r, \t or
// \xHH, and the backslash that starts these becomes \\, so the shown text reads back unambiguously.
std::string log_safe(const std::string &text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  // The unsigned type keeps c >> 4 a valid index. Byte 0x1B is shown as \x1B, while bytes from
  // 0x80 up pass unchanged, so UTF-8 names stay readable.
  for (unsigned char c : text) {
    switch (c) {
      case '\n': shown += "\\n"; break;
      case '\r': shown += "\\r"; break;
      case '\t': shown += "\\t"; break;
      case '\\': shown += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          shown += "\\x";
          shown += kHex[c >> 4];
          shown += kHex[c & 0xF];
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}

void report_skipped(void *node, const std::vector<Skipped> &skipped) {
  tnode *log = files_entry(node, "log");
  for (const Skipped &s : skipped) {
    msg_report(log, "WARNING", "Not deleting \"%s\" named in the list of other files: %s",
               log_safe(s.path).c_str(), s.reason);
  }
}

bool deletion_switched_off(tnode *root) {
  return has_switch(options_controls(root), "donotdelotherfiles");
}

// Reads the previous run's list and deletes what it names, collecting refusals. 1 when a list
// was read.
int delete_previous(tnode *root, const char *list_path, std::vector<Skipped> &skipped) {
  if (!list_path || deletion_switched_off(root)) return 0;
  tnode *list = tree_read_file(list_path);
  if (!list) return 0;
  // The count is dropped: the caller learns only that a list was read, even if every path in it
  // was refused.
  remove_listed(list, skipped);
  obj_release(list);
  return 1;
}

}  // namespace

// --- entries ---

tnode *file_declare(tnode *node, const char *name, const char *path, const char *mode, int remove) {
  if (!node || text_is_empty(name) || !path) return nullptr;
  // Accepts either the table itself or a node that holds it or is to hold it. Declaring an
  // existing name again keeps its path but replaces its mode, with "r" when none is given.
  tnode *table = is_table(node) ? node : tree_get_or_add(node, kTableName);
  tnode *entry = tree_get_or_add(table, name);
  if (!entry) return nullptr;
  file_set(entry, path, mode ? mode : "r", remove);
  return entry;
}

int file_set(tnode *entry, const char *path, const char *mode, int remove) {
  if (!entry) return 0;
  // A path already stored is left alone and only the mode changes; file_redeclare removes the old
  // name first to get round this.
  if (!tree_find_path(entry, "name")) {
    if (path) tree_set_child_value(entry, "name", path);
    if (mode) tree_set_child_value(entry, "mode", mode);
  } else if (mode) {
    tree_set_child_value(entry, "mode", mode);
  }
  // The removal mark is a child of "mode", where file_fp looks for it when it opens the file.
  if (remove) tree_get_or_add(tree_get_or_add(entry, "mode"), "remove");
  return 1;
}

tnode *files_find(tnode *node, const char *name) {
  return is_table(node) ? tree_find_path(node, name) : tree_find_path2(node, kTableName, name);
}

// Starts from the root of the tree, so any node will do, whereas files_find searches only from the
// node it is given.
tnode *files_entry(void *node, const char *name) {
  return tree_find_child(tree_find_path(tree_root(node), kTableName), name);
}

const char *file_name(tnode *entry) { return tree_value_text(tree_find_path(entry, "name")); }
const char *file_mode(tnode *entry) { return tree_value_text(tree_find_path(entry, "mode")); }

// Opens the file on first use and returns the same FILE afterwards. After file_entry_close the
// existing record is reused and the file is opened again with the mode then stored, so "w" empties
// it once more.
FILE *file_fp(tnode *entry) {
  tnode *fp_list = tree_get_or_add(entry, "fp");
  if (!fp_list) return nullptr;
  file_fp_record *handle = handle_of(entry);
  if (handle && handle->file) return handle->file;
  if (!handle) {
    handle = static_cast<file_fp_record *>(mem_calloc(1, sizeof(file_fp_record)));
    if (!handle) return nullptr;
    int32_t before = tree_child_count(fp_list);
    // An unchanged child count means the tree did not take the record, so it must be freed here.
    // Once added, it belongs to the tree, which frees it through file_fp_free.
    if (tree_child_count(tree_add_userdata(fp_list, handle, file_fp_free)) == before) {
      mem_free(handle);
      return nullptr;
    }
  }
  const char *path = file_name(entry);
  if (!path) return nullptr;
  const char *mode = file_mode(entry);
  if (!mode) {
    tree_add_child_value(entry, "mode", "r");
    mode = file_mode(entry) ? file_mode(entry) : "r";
  }
  FILE *file = std::fopen(path, mode);
  if (!file) return nullptr;
  handle->file = file;
  // The path is copied at opening time, so a later change of the entry does not alter what gets
  // deleted. A marked file that was never opened is not deleted by its handle.
  if (tree_find_path2(entry, "mode", "remove")) {
    mem_free(handle->delete_path);
    handle->delete_path = str_dup(path);
  }
  return file;
}

FILE *file_fp_if_open(tnode *entry) {
  file_fp_record *handle = handle_of(entry);
  return handle ? handle->file : nullptr;
}

FILE *files_fp(void *node, const char *name) {
  tnode *entry = files_entry(node, name);
  if (!entry) return nullptr;
  if (FILE *open = file_fp_if_open(entry)) return open;
  return file_fp(entry);
}

int file_write_text(tnode *entry, const char *text) {
  if (!text || !entry) return 0;
  const char *mode = file_mode(entry);
  // Tests only the first letter, so "r+" is refused too. An entry without a mode is refused before
  // file_fp could give it "r".
  if (!mode || mode[0] == 'r') return 0;
  FILE *file = file_fp(entry);
  if (!file) return 0;
  return std::fputs(text, file) >= 0 ? 1 : 0;
}

// Closes the file but keeps the record and its delete_path, so a marked file is still deleted when
// the record is freed.
void file_entry_close(tnode *entry) {
  file_fp_record *handle = handle_of(entry);
  if (!handle || !handle->file) return;
  std::fclose(handle->file);
  handle->file = nullptr;
}

void files_close_all(tnode *table) {
  if (!is_table(table)) return;
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(table, &cursor); entry; entry = tree_next_sublist(&cursor)) {
    file_entry_close(entry);
  }
}

// Nothing is opened here; the new mode takes effect at the next file_fp. A NULL mode keeps the
// present one.
int file_reopen_mode(tnode *entry, const char *mode) {
  if (!entry) return 0;
  file_entry_close(entry);
  if (mode) tree_set_child_value(entry, "mode", mode);
  return 1;
}

int file_redeclare(tnode *entry, const char *path, int derive, const char *mode, int remove) {
  if (!entry || (!path && !mode)) return 0;
  const char *current_path = file_name(entry);
  const char *current_mode = file_mode(entry);
  // With derive, path is a piece of text rather than a path: "out/run.txt" with "_a" becomes
  // "out/run_a.txt". Both new values are copied now because the current ones belong to the
  // children removed below.
  char *new_path = derive ? path_insert_before_ext(current_path, path)
                          : str_dup(path ? path : current_path);
  if (derive && !new_path) return 0;
  char *new_mode = str_dup(mode ? mode : current_mode);
  // The handle goes first: it closes the file and deletes it when it was marked for removal.
  for (const char *child : {"fp", "name", "mode"}) {
    if (tnode *old = tree_find_path(entry, child)) tree_remove(entry, old);
  }
  // With "name" gone, file_set stores the new path instead of keeping the old one.
  file_set(entry, new_path, new_mode, remove);
  mem_free(new_path);
  mem_free(new_mode);
  return 1;
}

char *path_insert_before_ext(const char *path, const char *text) {
  char *dir = nullptr;
  char *name = nullptr;
  char *ext = nullptr;
  path_split_name(path, &dir, &name, &ext);
  char *result = nullptr;
  // A path without a file name gives NULL. Without an extension the text simply goes at the end:
  // "log" with "_2" becomes "log_2".
  if (!text_is_empty(name)) {
    std::string joined = std::string(dir ? dir : "") + name + (text ? text : "");
    if (ext) joined += std::string(".") + ext;
    result = str_dup(joined.c_str());
  }
  mem_free(dir);
  mem_free(name);
  mem_free(ext);
  return result;
}

// Runs when the tree drops the record. The file is closed before it is deleted, so buffered output
// is finished first.
void file_fp_free(void *record) {
  auto *handle = static_cast<file_fp_record *>(record);
  if (!handle) return;
  if (handle->file) std::fclose(handle->file);
  if (handle->delete_path) {
    std::remove(handle->delete_path);
    mem_free(handle->delete_path);
  }
  mem_free(handle);
}

// --- run files ---

int files_setup(void *node, const char *log_path, const char *otherfiles_path, int in_memory) {
  tnode *root = tree_root(node);
  if (!tree_name(root)) return 0;
  try {
    stats_time(root, 1);
    std::vector<Skipped> skipped;
    // Must come before the list is opened below: mode "w" would empty it and the names of the
    // previous run would be lost.
    delete_previous(root, otherfiles_path, skipped);
    if (!options_ensure(root) || !tree_get_or_add(root, "otherfiles")) return 0;
    tnode *table = tree_get_or_add(root, kTableName);
    // A NULL log_path makes file_declare return NULL and setup fail, by which time the previous
    // files have already been deleted.
    tnode *log = file_declare(table, "log", log_path, "w", 0);
    if (!table || !log) return 0;
    if (in_memory) {
      log_set_nofileoutput(log);
    } else {
      // The result is not checked, so a log that cannot be opened does not make setup fail.
      file_fp(log);
    }
    if (otherfiles_path) file_fp(file_declare(table, "__otherfiles", otherfiles_path, "w", 0));
    // Reported once the log exists, so that the refusals are kept.
    report_skipped(root, skipped);
    return 1;
  } catch (...) {
    // Strings and vectors above may throw when memory runs out; callers get 0 instead of an
    // exception.
    return 0;
  }
}

int files_setup_default(void *node, const char *log_path) {
  return files_setup(node, log_path, kOtherFilesList, 0);
}

// Sets up the log alone: no previous list is read, nothing is deleted and no new list is opened.
int files_setup_log(void *node, const char *log_path) {
  tnode *root = tree_root(node);
  if (!tree_name(root)) return 0;
  stats_time(root, 1);
  if (!options_ensure(root)) return 0;
  tnode *log = file_declare(tree_get_or_add(root, kTableName), "log", log_path, "w", 0);
  if (!log) return 0;
  file_fp(log);
  return 1;
}

// Records the path under its group in the tree only; no file is written here.
tnode *otherfiles_add(void *node, const char *group, const char *path) {
  if (!path) return nullptr;
  tnode *list = tree_get_or_add(tree_get_or_add(tree_root(node), "otherfiles"), group);
  if (!list) return nullptr;
  tree_add_string(list, path);
  return list;
}

// Returns whether a list was read, not how many files went. The "donotdelotherfiles" switch also
// gives 0.
int otherfiles_delete_previous(void *root, const char *list_path) {
  try {
    std::vector<Skipped> skipped;
    int read = delete_previous(tree_root(root), list_path, skipped);
    report_skipped(root, skipped);
    return read;
  } catch (...) {
    return 0;
  }
}

// Applies the same refusals as the previous-run deletion, but does not consult the switch that
// turns that deletion off.
int tree_remove_files(tnode *tree) {
  try {
    std::vector<Skipped> skipped;
    int removed = remove_listed(tree, skipped);
    report_skipped(tree, skipped);
    return removed;
  } catch (...) {
    return 0;
  }
}
