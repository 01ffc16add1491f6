/*
 * Builds, splits and resolves path texts, and does directory, file and command work on top of
 * them. The text functions expand a leading '~', work on std::string and hand back a fresh copy
 * from str_dup, turning an exception into NULL or 0. The current directory is state shared by the
 * whole process: path_join and path_make_absolute read it, while path_ensure_dir and
 * path_chdir_root change it. Only run_command_in goes back to where it started, so callers of the
 * other two must expect to be moved.
 */
#include "foundation/path.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "foundation/obj.h"
#include "foundation/str.h"

namespace {

#ifdef _WIN32
constexpr bool kBackslashSystem = true;
#else
constexpr bool kBackslashSystem = false;
#endif

constexpr char kCommandSeparators[] = " \t\r\n";

bool is_separator(char c) { return c == '/' || (kBackslashSystem && c == '\\'); }

char *copy_of(const std::string &text) { return str_dup(text.c_str()); }

// Returns an empty string on failure, which callers test for. The buffer doubles while getcwd
// reports ERANGE; the last size tried is 2 MiB, because a 1 MiB buffer still passes the limit test
// and is doubled once more.
std::string current_dir() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The separator style follows the text of the current directory, not the platform alone: a ':' or
// '\' in it selects backslashes. Off Windows the answer is a constant false and the directory is
// not read.
bool cwd_is_backslash_path() {
  if constexpr (!kBackslashSystem) return false;
  std::string cwd = current_dir();
  return cwd.find_first_of(":\\") != std::string::npos;
}

char native_separator() { return cwd_is_backslash_path() ? '\\' : '/'; }

// The lower-case variable "home" wins over "HOME". With neither set the text stays as it is, '~'
// included. With a home of /h, "~/a" becomes "/h/a".
std::string expand_home(const char *path) {
  if (path[0] != '~') return path;
  const char *home = std::getenv("home");
  if (!home) home = std::getenv("HOME");
  if (!home) return path;
  return std::string(home) + (path + 1);
}

bool absolute_text(const std::string &path) {
  if (path.empty()) return false;
  if constexpr (kBackslashSystem) {
    return path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos;
  }
  return path[0] == '/';
}

// The non-empty components of path.
std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (is_separator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// An empty part is reported as NULL, not as an empty string. The copy belongs to the caller.
void set_out(char **out, const std::string &text) {
  if (out) *out = text.empty() ? nullptr : copy_of(text);
}

}  // namespace

// --- text of paths ---

char *path_expand_home(const char *path) {
  if (!path) return nullptr;
  try {
    return copy_of(expand_home(path));
  } catch (...) {
    return nullptr;
  }
}

char *path_base_name(const char *path, char **dir_out) {
  if (dir_out) *dir_out = nullptr;
  if (!path) return nullptr;
  try {
    std::vector<std::string> parts = components(path);
    if (parts.empty()) return nullptr;
    if (dir_out && parts.size() >= 2) {
      std::string dir;
      char separator = native_separator();
      // A separator follows every component, so the directory text ends in one: "a/b/c" gives
      // "a/b/" with the base name "c". With a single component the directory stays NULL.
      for (size_t i = 0; i + 1 < parts.size(); ++i) dir += parts[i] + separator;
      *dir_out = copy_of(dir);
    }
    return copy_of(parts.back());
  } catch (...) {
    return nullptr;
  }
}

char *path_join(const char *name, const char *directory) {
  if (!name && !directory) return nullptr;
  if (!directory) return str_dup(name);
  if (!name) return str_dup(directory);
  try {
    std::string dir = expand_home(directory);
    if (dir.empty()) return nullptr;
    char separator = native_separator();
    std::string path = dir;
    if (!is_separator(dir.back())) path += separator;
    path += name;
    if (separator == '\\') {
      for (char &c : path) c = c == '/' ? '\\' : c;
    }
    // A result that is not rooted is put below the current directory, so the joined path comes
    // back absolute: name "b" and directory "a" in /w give "/w/a/b".
    bool rooted = path[0] == separator ||
                  (kBackslashSystem && path.find(std::string(":") + separator) != std::string::npos);
    if (!rooted) {
      std::string cwd = current_dir();
      if (cwd.empty()) return nullptr;
      if (!is_separator(cwd.back())) cwd += separator;
      path = cwd + path;
    }
    return copy_of(path);
  } catch (...) {
    return nullptr;
  }
}

int path_to_native(char *path) {
  if (!path || !cwd_is_backslash_path()) return 0;
  // One character replaces one character, so the text keeps its length and can be changed in
  // place.
  str_replace_char(path, '/', '\\');
  return 1;
}

int path_cwd_is_windows() { return cwd_is_backslash_path() ? 1 : 0; }

char *path_separator() {
  char text[2] = {native_separator(), '\0'};
  return str_dup(text);
}

int path_is_absolute(const char *path) {
  if (!path) return 0;
  try {
    return absolute_text(expand_home(path)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

char *path_make_absolute(const char *path) {
  if (!path) return nullptr;
  try {
    std::string expanded = expand_home(path);
    // Tested after the expansion, so that "~/x" with an absolute home counts as absolute and is
    // not put below the current directory.
    if (absolute_text(expanded)) return copy_of(expanded);
    std::string cwd = current_dir();
    if (cwd.empty()) return nullptr;
    return path_join(expanded.c_str(), cwd.c_str());
  } catch (...) {
    return nullptr;
  }
}

char *path_getcwd() {
  try {
    std::string cwd = current_dir();
    return cwd.empty() ? nullptr : copy_of(cwd);
  } catch (...) {
    return nullptr;
  }
}

int path_split(const char *path, char **dir_out, char **base_out, char **ext_out) {
  if (dir_out) *dir_out = nullptr;
  if (base_out) *base_out = nullptr;
  if (ext_out) *ext_out = nullptr;
  if (!path) return 0;
  try {
    std::string text = path;
    std::string dir, base, ext;
    bool have_base = false;
    // Scans from the end and cuts text at each mark found, stopping at the last separator. For
    // "/a/b.txt" the '.' yields "txt" and leaves "/a/b"; the '/' then yields base "b" and
    // directory "/a". Dots further left, in directory names, are not reached.
    for (size_t i = text.size(); i-- > 0;) {
      if (text[i] == '.') {
        if (i + 1 < text.size()) ext = text.substr(i + 1);
        text.resize(i);
      } else if (is_separator(text[i])) {
        if (i + 1 < text.size()) {
          base = text.substr(i + 1);
          have_base = true;
        }
        text.resize(i);
        dir = text;
        break;
      }
    }
    // Without a separator what remains is the base name: "b.txt" gives "b", "txt" and a NULL
    // directory.
    if (!have_base) base = text;
    set_out(dir_out, dir);
    set_out(base_out, base);
    set_out(ext_out, ext);
    return 1;
  } catch (...) {
    return 0;
  }
}

// --- directories ---

int path_make_dir(const char *path) {
  if (!path) return 0;
  try {
    std::string expanded = expand_home(path);
    std::vector<std::string> parts = components(expanded);
    if (parts.empty()) return 0;
    // Built as prefixes of the path, so that the current directory is never changed.
    std::string prefix = absolute_text(expanded) && is_separator(expanded[0]) ? "/" : "";
    bool made = false;
    for (const std::string &part : parts) {
      prefix += part;
      // Each pass overwrites made, so failures for parents that already exist are ignored and only
      // the last component decides. For "/a/b" with /a present the first mkdir fails, the second
      // succeeds and the result is 1; if /a/b exists too, it is 0.
      made = mkdir(prefix.c_str(), 0777) == 0;
      prefix += '/';
    }
    return made ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Walks into the directory one component at a time and creates nothing. On success the process
// stays there; on failure it stays in the last directory reached, so a caller that must return has
// to save its place first.
int path_ensure_dir(const char *path) {
  if (!path) return 0;
  try {
    std::string expanded = expand_home(path);
    // components drops the leading separator, so an absolute path has to start its walk from the
    // root.
    if (absolute_text(expanded)) path_chdir_root();
    for (const std::string &part : components(expanded)) {
      if (chdir(part.c_str()) != 0) return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int path_chdir_root() {
  std::string before = current_dir();
  // At the root, ".." leads back to the root, so an unchanged directory text ends the climb.
  while (chdir("..") == 0) {
    std::string now = current_dir();
    if (now == before) break;
    before = now;
  }
  return 1;
}

// --- files ---

int file_exists(const char *path) {
  struct stat status;
  // Any kind of entry counts, directories included. stat follows symbolic links, so a dangling
  // link answers 0.
  return path && stat(path, &status) == 0 ? 1 : 0;
}

int file_remove(const char *path) { return path && std::remove(path) == 0 ? 1 : 0; }

// --- commands ---

int run_command(const char *command) {
  if (!command) return 0;
  int status = std::system(command);
  // -1 covers both a shell that could not be started and a command ended by a signal; otherwise
  // the command's own exit status is returned. A NULL command gives 0, the same as success.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run_command_in(const char *command, const char *directory) {
  if (!directory) return run_command(command);
  std::string back;
  try {
    back = current_dir();
  } catch (...) {
    return -1;
  }
  // The command is not started unless the way back is known, since path_ensure_dir moves the whole
  // process.
  if (back.empty()) return -1;
  int result = path_ensure_dir(directory) ? run_command(command) : -1;
  // Back to where the process was, also after a walk that stopped half-way.
  if (chdir(back.c_str()) != 0) return result;
  return result;
}

// Splits text into arguments and passes them to fn in the form main receives them. The result is
// that of fn, or -1 for missing arguments or an exception, including one thrown by fn.
int cmdline_split_call(const char *text, int (*fn)(int count, char **args)) {
  if (!text || !fn) return -1;
  list *tokens = str_split_quoted(text, kCommandSeparators, '"');
  int result = -1;
  try {
    std::vector<char *> args;
    list_item *cursor = nullptr;
    for (void *token = list_first(tokens, &cursor); token; token = list_next(&cursor)) {
      args.push_back(static_cast<char *>(token));
    }
    int count = static_cast<int>(args.size());
    // The closing NULL is added after count is taken, so "a b" gives a count of 2 and an array of
    // three pointers.
    args.push_back(nullptr);
    result = fn(count, args.data());
  } catch (...) {
    result = -1;
  }
  // The argument texts belong to the token list, so fn must copy what it wants to keep. Released
  // after the try block, so the list also goes when fn throws.
  obj_release(tokens);
  return result;
}
