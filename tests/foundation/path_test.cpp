/*
 * Checks path handling, directory walks, shell commands, command-line splitting and library
 * loading against the real file system and environment. The environment and the current directory
 * belong to the whole process, so tests change them through scoped objects. These are destroyed in
 * reverse order, which is why a ScratchDir is declared before the CurrentDir that enters it.
 * Returned strings go through take, where a null pointer compares as "<null>".
 */
#include "foundation/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/current_dir.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/dll.h"

namespace {

namespace fs = std::filesystem;
using korvex_test::CurrentDir;
using korvex_test::ScratchDir;
using korvex_test::take;

// Sets or clears an environment variable for the lifetime of the object.
class EnvVar {
 public:
  EnvVar(const char *name, const char *value) : name_(name) {
    // The value is copied at once, because the pointer from getenv may become invalid with the
    // setenv or unsetenv below. An empty optional means the variable was unset, which differs from
    // set to an empty string.
    if (const char *old = std::getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Nested objects for one variable unwind from the inside out, so each puts back what the one
  // around it had set.
  ~EnvVar() {
    if (previous_) {
      setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  EnvVar(const EnvVar &) = delete;
  EnvVar &operator=(const EnvVar &) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Asked from the system on each call, so expected strings carry the directory's resolved form even
// if the scratch path runs through a symbolic link.
std::string cwd() { return fs::current_path().string(); }

TEST(PathExpandHome, TakesHomeThenItsUpperCaseForm) {
  {
    // Both spellings are pinned, since "home" is asked before "HOME" and a value from the real
    // environment would otherwise decide the result.
    EnvVar lower("home", nullptr);
    EnvVar upper("HOME", "/u/me");
    EXPECT_EQ(take(path_expand_home("~/data")), "/u/me/data");
    EXPECT_EQ(take(path_expand_home("~x")), "/u/mex");  // nothing inserted
    // A tilde counts at the very start of the path and is plain text elsewhere.
    EXPECT_EQ(take(path_expand_home("a/~/b")), "a/~/b");
    {
      EnvVar set_lower("home", "/h/lower");
      EXPECT_EQ(take(path_expand_home("~/data")), "/h/lower/data");
    }
  }
  EnvVar lower("home", nullptr);
  EnvVar upper("HOME", nullptr);
  // With neither variable set the text comes back unchanged, tilde included.
  EXPECT_EQ(take(path_expand_home("~/data")), "~/data");
  EXPECT_EQ(path_expand_home(nullptr), nullptr);
}

TEST(PathBaseName, TakesTheLastComponent) {
  struct Case {
    const char *path;
    const char *base;
    const char *dir;
  };
  // The directory part keeps its closing slash, and surplus slashes are trimmed. For "a//b/" the
  // last slash goes, the base is "b", and the remaining "a//" shrinks to "a/". A path of nothing
  // but slashes has neither part.
  const Case cases[] = {
      {"/usr/lib/x", "x", "usr/lib/"},
      {"a\\b/c", "c", "a\\b/"},  // a backslash is an ordinary character here
      {"x", "x", "<null>"},
      {"a//b/", "b", "a/"},
      {"///", "<null>", "<null>"},
      {"", "<null>", "<null>"},
  };
  for (const Case &c : cases) {
    // Reset for each case, so a directory left from the previous round cannot pass for this one's.
    char *dir = nullptr;
    EXPECT_EQ(take(path_base_name(c.path, &dir)), c.base) << c.path;
    EXPECT_EQ(take(dir), c.dir) << c.path;
  }
  EXPECT_EQ(take(path_base_name("a/b", nullptr)), "b");
  EXPECT_EQ(path_base_name(nullptr, nullptr), nullptr);
}

TEST(PathJoin, GivesAbsolutePathsWithSlashes) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  EnvVar lower("home", nullptr);
  EnvVar upper("HOME", "/u/me");
  struct Case {
    const char *name;
    const char *dir;
    std::string expected;
  };
  // A relative directory is placed under the current one, and one slash joins the parts whether or
  // not the directory ends in one. Null and empty differ: with one argument null the other comes
  // back as it is, not made absolute, while an empty directory gives null.
  const std::vector<Case> cases = {
      {"f.txt", "dir", cwd() + "/dir/f.txt"},
      {"f.txt", "/abs/", "/abs/f.txt"},
      {"f.txt", "/abs", "/abs/f.txt"},
      {"f.txt", "~/d", "/u/me/d/f.txt"},
      {"sub/f.txt", "C:x", cwd() + "/C:x/sub/f.txt"},  // a ':' marks no drive here
      {"f.txt", nullptr, "f.txt"},
      {nullptr, "dir", "dir"},
      {"f.txt", "", "<null>"},
      {nullptr, nullptr, "<null>"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(path_join(c.name, c.dir)), c.expected)
        << (c.name ? c.name : "NULL") << " in " << (c.dir ? c.dir : "NULL");
  }
}

TEST(PathJoin, AColonOrBackslashInTheCurrentDirectoryChangesNothing) {
  ScratchDir scratch;
  // Colon and backslash are ordinary name characters on this platform, so this makes a single
  // directory whose name looks like a drive path. Joining under it must still use a slash.
  fs::create_directory(scratch.file("C:\\odd"));
  CurrentDir inside(scratch.file("C:\\odd"));
  EXPECT_EQ(path_cwd_is_windows(), 0);
  EXPECT_EQ(take(path_separator()), "/");
  EXPECT_EQ(take(path_join("f.txt", "dir")), cwd() + "/dir/f.txt");
  EXPECT_EQ(take(path_make_absolute("x/y")), cwd() + "/x/y");
  std::string text = "a/b";
  // The conversion works in place and so takes a writable buffer. The zero and the unchanged text
  // show that nothing had to be converted.
  EXPECT_EQ(path_to_native(text.data()), 0);
  EXPECT_EQ(text, "a/b");
}

TEST(PathIsAbsolute, OnlyALeadingSlashCounts) {
  EnvVar lower("home", nullptr);
  EnvVar upper("HOME", "/u/me");
  struct Case {
    const char *path;
    int expected;
  };
  // "~/x" counts as absolute because HOME is "/u/me" here and the expanded path starts with a
  // slash. "C:x" and "\\x" are ordinary relative names.
  const Case cases[] = {{"/x", 1}, {"x/y", 0}, {"C:x", 0}, {"\\x", 0}, {"~/x", 1}, {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(path_is_absolute(c.path), c.expected) << c.path;
  EXPECT_EQ(path_is_absolute(nullptr), 0);
}

TEST(PathMakeAbsolute, ExpandsThenJoinsRelativePaths) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  EnvVar lower("home", nullptr);
  EnvVar upper("HOME", "/u/me");
  EXPECT_EQ(take(path_make_absolute("x")), cwd() + "/x");
  // The tilde has to be expanded before the path is judged relative, or this would end up below
  // the current directory.
  EXPECT_EQ(take(path_make_absolute("~/x")), "/u/me/x");
  EXPECT_EQ(take(path_make_absolute("/abs/x")), "/abs/x");
  EXPECT_EQ(take(path_getcwd()), cwd());
  EXPECT_EQ(path_make_absolute(nullptr), nullptr);
}

TEST(PathSplit, CutsDirectoryBaseAndExtension) {
  struct Case {
    const char *path;
    const char *dir;
    const char *base;
    const char *ext;
  };
  // The extension runs from the first dot of the last component to the next one: "b.tar.gz" gives
  // "b" and "tar", and "gz" is dropped. Dots in the directory do not count, so "a.d/b" has no
  // extension, and a closing dot gives null rather than an empty string. "dir/" reports "dir" both
  // as directory and as base.
  const Case cases[] = {
      {"dir/name.ext", "dir", "name", "ext"},
      {"name", "<null>", "name", "<null>"},
      {"dir/", "dir", "dir", "<null>"},
      {"file.", "<null>", "file", "<null>"},
      {"a/b.tar.gz", "a", "b", "tar"},
      {"a.d/b", "a.d", "b", "<null>"},
      {"/x/y/z.c", "/x/y", "z", "c"},
  };
  for (const Case &c : cases) {
    char *dir = nullptr;
    char *base = nullptr;
    char *ext = nullptr;
    EXPECT_EQ(path_split(c.path, &dir, &base, &ext), 1);
    EXPECT_EQ(take(dir), c.dir) << c.path;
    EXPECT_EQ(take(base), c.base) << c.path;
    EXPECT_EQ(take(ext), c.ext) << c.path;
  }
  char *base = nullptr;
  // Outputs the caller does not want may be null.
  EXPECT_EQ(path_split("only/base", nullptr, &base, nullptr), 1);
  EXPECT_EQ(take(base), "base");
  EXPECT_EQ(path_split(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(PathMakeDir, CreatesParentsAndStaysWhereItWas) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  std::string start = cwd();
  EXPECT_EQ(path_make_dir("a/b"), 1);
  EXPECT_TRUE(fs::is_directory("a/b"));
  // The caller's current directory has to survive the call, because later relative paths depend on
  // it.
  EXPECT_EQ(cwd(), start);
  // Zero stands for an existing directory as well as for refused input, so it does not mean that
  // the directory is absent.
  EXPECT_EQ(path_make_dir("a/b"), 0);  // already there
  EXPECT_EQ(path_make_dir("a/c/d/e"), 1);
  EXPECT_TRUE(fs::is_directory("a/c/d/e"));
  // The absolute path lies inside the scratch directory, so the relative check below looks at the
  // same place.
  EXPECT_EQ(path_make_dir(scratch.file("abs/one").c_str()), 1);
  EXPECT_TRUE(fs::is_directory("abs/one"));
  EXPECT_EQ(cwd(), start);
  EXPECT_EQ(path_make_dir(""), 0);
  EXPECT_EQ(path_make_dir(nullptr), 0);
}

TEST(PathEnsureDir, EntersEachComponent) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  std::string start = cwd();
  fs::create_directories("a/b");
  // In contrast to path_make_dir, success leaves the process inside the directory.
  EXPECT_EQ(path_ensure_dir("a/b"), 1);
  EXPECT_EQ(cwd(), start + "/a/b");
  EXPECT_EQ(path_ensure_dir(start.c_str()), 1);
  EXPECT_EQ(cwd(), start);
  // A failed walk creates nothing and is not undone: "a" was entered before "missing" failed. A
  // caller that needs the old directory has to save it first.
  EXPECT_EQ(path_ensure_dir("a/missing/b"), 0);
  EXPECT_EQ(cwd(), start + "/a");  // where the walk stopped
  EXPECT_EQ(path_chdir_root(), 1);
  EXPECT_EQ(cwd(), "/");
}

TEST(FileExists, ReadsTheStatus) {
  ScratchDir scratch;
  std::string path = scratch.file("f.txt");
  EXPECT_EQ(file_exists(path.c_str()), 0);
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is examined.
  std::ofstream(path) << "x";
  EXPECT_EQ(file_exists(path.c_str()), 1);
  EXPECT_EQ(file_remove(path.c_str()), 1);
  EXPECT_EQ(file_exists(path.c_str()), 0);
  EXPECT_EQ(file_remove(path.c_str()), 0);
  EXPECT_EQ(file_exists(nullptr), 0);
  EXPECT_EQ(file_remove(nullptr), 0);
}

TEST(RunCommand, ReturnsTheExitStatusAndComesBack) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  std::string start = cwd();
  // The result is the plain exit code. A raw wait status would be 3 * 256 = 768 on Linux.
  EXPECT_EQ(run_command("exit 3"), 3);
  EXPECT_EQ(run_command(nullptr), 0);
  fs::create_directory("work");
  // The redirection is relative, so the file turning up in "work" is itself a sign that the
  // command ran there.
  EXPECT_EQ(run_command_in("pwd > here.txt", "work"), 0);
  EXPECT_EQ(cwd(), start);
  std::ifstream here("work/here.txt");
  std::string where;
  std::getline(here, where);
  // The expected side is made canonical in case the scratch directory is reached through a
  // symbolic link.
  EXPECT_EQ(fs::path(where), fs::canonical("work"));
  // -1 lies outside the exit codes 0 to 255, so a directory that cannot be entered is told apart
  // from a command that failed.
  EXPECT_EQ(run_command_in("exit 0", "missing"), -1);
  EXPECT_EQ(cwd(), start);
  EXPECT_EQ(run_command_in("exit 4", nullptr), 4);
}

// The callback has no context argument, so the tokens leave it through this global.
std::vector<std::string> g_args;

int record_args(int count, char **args) {
  g_args.assign(args, args + count);
  // Checks as well that a null pointer follows the last argument, as in main's argv. -2 differs
  // from the -1 that the splitter gives for null input.
  return args[count] == nullptr ? count : -2;
}

TEST(CmdlineSplitCall, KeepsQuotedRunsInOneToken) {
  // The result is the callback's own return value, here the token count. Quotes hold "a b"
  // together and stay part of the token.
  EXPECT_EQ(cmdline_split_call("prog \"a b\" c", record_args), 3);
  EXPECT_EQ(g_args, (std::vector<std::string>{"prog", "\"a b\"", "c"}));
  // Blank text still reaches the callback, with a count of zero. That call is what empties g_args
  // after the line before filled it.
  EXPECT_EQ(cmdline_split_call(" \t\r\n", record_args), 0);
  EXPECT_TRUE(g_args.empty());
  EXPECT_EQ(cmdline_split_call(nullptr, record_args), -1);
  EXPECT_EQ(cmdline_split_call("x", nullptr), -1);
}

using probe_add_fn = int (*)(int, int);

TEST(DllLoad, LoadsARealLibraryAndFindsItsFunctions) {
  void *handle = dll_load(KORVEX_DLL_PROBE_NAME, KORVEX_DLL_PROBE_DIR, nullptr);
  ASSERT_NE(handle, nullptr);
  // The symbol arrives as a data pointer. C++ leaves the cast to a function pointer to the
  // platform, and POSIX systems support it.
  auto add = reinterpret_cast<probe_add_fn>(dll_symbol(handle, "probe_add"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 40), 42);
  // This symbol gets the same null as the made-up name below, so callers cannot tell the two cases
  // apart.
  EXPECT_EQ(dll_symbol(handle, "probe_hidden"), nullptr);
  EXPECT_EQ(dll_symbol(handle, "no_such_function"), nullptr);
  EXPECT_EQ(dll_symbol(handle, nullptr), nullptr);
  EXPECT_EQ(dll_symbol(nullptr, "probe_add"), nullptr);
  EXPECT_EQ(dll_free(handle), 1);
  EXPECT_EQ(dll_free(nullptr), 0);

  std::string absolute = std::string(KORVEX_DLL_PROBE_DIR) + "/" + KORVEX_DLL_PROBE_NAME;
  void *again = dll_load(absolute.c_str(), "/ignored/for/absolute/names", nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dll_free(again), 1);
}

TEST(DllLoad, NeverLooksInTheCurrentDirectoryImplicitly) {
  // The library lies right in the current directory here, so the null results below come from the
  // search rule and not from an absent file.
  CurrentDir inside(KORVEX_DLL_PROBE_DIR);
  EXPECT_EQ(dll_load(KORVEX_DLL_PROBE_NAME, nullptr, nullptr), nullptr);
  // Spelling out "./" in the name does not help either. The current directory is used when the
  // caller passes it as the directory argument.
  std::string relative = std::string("./") + KORVEX_DLL_PROBE_NAME;
  EXPECT_EQ(dll_load(relative.c_str(), nullptr, nullptr), nullptr);
  // A relative directory given by the caller is resolved against the current directory.
  void *handle = dll_load(KORVEX_DLL_PROBE_NAME, ".", nullptr);
  ASSERT_NE(handle, nullptr);
  dll_free(handle);
  EXPECT_EQ(dll_load("no_such_library.so", KORVEX_DLL_PROBE_DIR, nullptr), nullptr);
  EXPECT_EQ(dll_load(nullptr, KORVEX_DLL_PROBE_DIR, nullptr), nullptr);
  // Bare names go to the system's library folders.
  void *libm = dll_load("libm.so.6", nullptr, nullptr);
  ASSERT_NE(libm, nullptr);
  EXPECT_NE(dll_symbol(libm, "cos"), nullptr);
  dll_free(libm);
}

}  // namespace
