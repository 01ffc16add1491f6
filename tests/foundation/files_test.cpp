/*
 * Exercises the table of named files kept in a run's tree: entries are declared with a path and
 * mode, opened on first use, closed, redeclared and, if marked, deleted along with the root. The
 * later tests cover the list of other files, in which one run records its outputs so that the
 * setup of the next can delete them. That list is read from disk, so many checks concern which
 * names are refused and how the refusal is logged. Tests with relative names enter a scratch
 * directory first.
 */
#include "foundation/files.h"

// The system's own file-handle type (declared under _GNU_SOURCE, which g++ defines) must be able
// to live beside the file table in one translation unit.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/current_dir.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree_find.h"
#include "tree_helpers.h"

namespace {

namespace fs = std::filesystem;
using korvex_test::CurrentDir;
using korvex_test::line;
using korvex_test::read_text;
using korvex_test::ScratchDir;
using korvex_test::take;
using korvex_test::Tree;
using korvex_test::write_text;

TEST(FileFpRecord, ComesBesideTheSystemsFileHandleType) {
  // offsetof needs the complete type, so this compiles only if struct file_handle still means the
  // system's type after foundation/files.h is included.
  static_assert(offsetof(struct file_handle, handle_bytes) == 0);
  file_fp_record record{};
  EXPECT_EQ(record.file, nullptr);
  EXPECT_EQ(record.delete_path, nullptr);
}

TEST(FileDeclare, KeepsTheFirstPathAndTakesTheLatestMode) {
  Tree root("(run)");
  tnode *entry = file_declare(root.get(), "log", "a.log", "w", 0);
  ASSERT_NE(entry, nullptr);
  // Declaring an existing name again returns the same node: the path a.log stays and only the mode
  // moves from "w" to "a".
  EXPECT_EQ(file_declare(root.get(), "log", "b.log", "a", 0), entry);
  EXPECT_STREQ(file_name(entry), "a.log");
  EXPECT_STREQ(file_mode(entry), "a");
  EXPECT_EQ(line(root.get()), "(run (Files (log (name a.log ) (mode a ) ) ) )");
  // Declared on the table itself, without a mode.
  tnode *table = tree_find_path(root.get(), "Files");
  // A null mode is stored as "r", and the last argument of 1 puts a "remove" node under the mode,
  // which marks the file for deletion with the root.
  tnode *data = file_declare(table, "data", "d.txt", nullptr, 1);
  EXPECT_STREQ(file_mode(data), "r");
  EXPECT_NE(tree_find_path2(data, "mode", "remove"), nullptr);
  EXPECT_EQ(file_declare(root.get(), nullptr, "x", "w", 0), nullptr);
  EXPECT_EQ(file_declare(root.get(), "x", nullptr, "w", 0), nullptr);
  EXPECT_EQ(file_declare(nullptr, "x", "x", "w", 0), nullptr);
}

// files_entry matches "LOG" to the entry "log" and gives null for a tree without a file table;
// files_find accepts the root or the table itself.
TEST(FilesEntry, IgnoresCaseWhileFilesFindIsExact) {
  Tree root(tree_new_top("run"));
  tnode *entry = files_find(root.get(), "log");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(files_entry(root.get(), "LOG"), entry);
  EXPECT_EQ(files_find(root.get(), "LOG"), nullptr);
  EXPECT_EQ(files_find(tree_find_path(root.get(), "Files"), "log"), entry);
  // Any node of the run finds the root's table.
  EXPECT_EQ(files_entry(tree_find_path(root.get(), "options"), "Log"), entry);
  Tree bare("(run)");
  EXPECT_EQ(files_entry(bare.get(), "log"), nullptr);
}

TEST(FileFp, OpensOnFirstUseWithTheStoredMode) {
  ScratchDir scratch;
  write_text(scratch.file("in.txt"), "hello");
  Tree root("(run)");
  tnode *entry = file_declare(root.get(), "in", scratch.file("in.txt").c_str(), nullptr, 0);
  // An entry with a path but no mode opens for reading and keeps the "r".
  tree_remove(entry, tree_find_path(entry, "mode"));
  // file_fp_if_open only reports a handle that already exists. file_fp opens the file, writes the
  // missing "r" back into the entry and returns the same handle on later calls.
  EXPECT_EQ(file_fp_if_open(entry), nullptr);
  FILE *file = file_fp(entry);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file_mode(entry), "r");
  EXPECT_EQ(file_fp(entry), file);
  EXPECT_EQ(file_fp_if_open(entry), file);
  EXPECT_EQ(files_fp(root.get(), "IN"), file);
  EXPECT_EQ(file_write_text(entry, "no"), 0);  // read mode
  file_entry_close(entry);
  EXPECT_EQ(file_fp_if_open(entry), nullptr);

  tnode *missing = file_declare(root.get(), "missing", scratch.file("none/x.txt").c_str(), "w", 0);
  EXPECT_EQ(file_fp(missing), nullptr);
  EXPECT_EQ(file_write_text(missing, "x"), 0);
  Tree nameless("(run (Files (nameless (mode w))))");
  EXPECT_EQ(file_fp(files_find(nameless.get(), "nameless")), nullptr);
  EXPECT_EQ(files_fp(root.get(), "nothing"), nullptr);
}

TEST(FileFp, MarkedFilesGoWithTheRootNotWithAClose) {
  ScratchDir scratch;
  std::string path = scratch.file("tmp.txt");
  {
    Tree root("(run)");
    tnode *entry = file_declare(root.get(), "tmp", path.c_str(), "w", 1);
    EXPECT_EQ(file_write_text(entry, "data"), 1);
    file_entry_close(entry);
    EXPECT_EQ(read_text(path), "data");
    EXPECT_EQ(file_reopen_mode(entry, "a"), 1);
    EXPECT_EQ(file_write_text(entry, "+more"), 1);
    files_close_all(tree_find_path(root.get(), "Files"));
    EXPECT_EQ(read_text(path), "data+more");
  }
  EXPECT_FALSE(fs::exists(path));
  // Unmarked files stay.
  std::string kept = scratch.file("kept.txt");
  {
    Tree root("(run)");
    // This entry is not closed by hand; the text can be read below because destroying the tree
    // closes the file and so flushes it.
    file_write_text(file_declare(root.get(), "kept", kept.c_str(), "w", 0), "x");
  }
  EXPECT_EQ(read_text(kept), "x");
}

TEST(FileRedeclare, ReleasesTheOldFileAndDerivesANewPath) {
  ScratchDir scratch;
  std::string first = scratch.file("eye.txt");
  Tree root("(run)");
  tnode *entry = file_declare(root.get(), "eye", first.c_str(), "w", 1);
  file_write_text(entry, "1");
  // The text goes before the extension, so eye.txt becomes eye_2.txt. The null mode keeps "w",
  // while the 0 at the end leaves the new path without the removal mark that the old one had.
  EXPECT_EQ(file_redeclare(entry, "_2", 1, nullptr, 0), 1);
  EXPECT_FALSE(fs::exists(first));  // it was marked for removal
  EXPECT_EQ(file_name(entry), scratch.file("eye_2.txt"));
  EXPECT_STREQ(file_mode(entry), "w");
  EXPECT_EQ(tree_find_path2(entry, "mode", "remove"), nullptr);
  EXPECT_EQ(file_redeclare(entry, nullptr, 0, "a", 1), 1);
  EXPECT_EQ(file_name(entry), scratch.file("eye_2.txt"));
  EXPECT_STREQ(file_mode(entry), "a");
  EXPECT_NE(tree_find_path2(entry, "mode", "remove"), nullptr);
  EXPECT_EQ(file_redeclare(entry, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(file_redeclare(nullptr, "x", 0, nullptr, 0), 0);
  Tree nameless("(run (Files (e (mode w))))");
  EXPECT_EQ(file_redeclare(files_find(nameless.get(), "e"), "_2", 1, nullptr, 0), 0);
  EXPECT_STREQ(file_mode(files_find(nameless.get(), "e")), "w");  // unchanged
}

TEST(PathInsertBeforeExt, PutsTheTextBeforeTheExtension) {
  struct Case {
    const char *path;
    const char *text;
    const char *expected;
  };
  // Only the last dot counts, so b.tar.gz becomes b.tarx.gz, and a name without a dot gets the
  // text at its end. "dir/" has no file name, so the result is null, which take turns into a
  // printable text.
  const Case cases[] = {
      {"out/eye.txt", "_2", "out/eye_2.txt"},
      {"eye", "_2", "eye_2"},
      {"a/b.tar.gz", "x", "a/b.tarx.gz"},
      {"/abs/run.log", "-old", "/abs/run-old.log"},
      {"dir/", "_2", "<null>"},
      {"eye.txt", nullptr, "eye.txt"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(path_insert_before_ext(c.path, c.text)), c.expected) << c.path;
  }
  EXPECT_EQ(path_insert_before_ext(nullptr, "x"), nullptr);
}

TEST(FilesSetup, WritesTheLogAndEmptiesTheListOfOtherFiles) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  write_text("__otherfiles.txt", "(otherfiles)");
  {
    Tree root("(run)");
    ASSERT_EQ(files_setup_default(root.get(), "run.log"), 1);
    tnode *log = files_entry(root.get(), "log");
    EXPECT_NE(file_fp_if_open(log), nullptr);
    EXPECT_EQ(read_text("__otherfiles.txt"), "");
    EXPECT_NE(options_controls(root.get()), nullptr);
    EXPECT_NE(tree_find_path(root.get(), "otherfiles"), nullptr);
    EXPECT_NE(stats_ctime(root.get()), nullptr);
  }
  Tree log_only("(run)");
  ASSERT_EQ(files_setup_log(log_only.get(), "only.log"), 1);
  EXPECT_TRUE(fs::exists("only.log"));
  EXPECT_EQ(files_entry(log_only.get(), "__otherfiles"), nullptr);
  Tree unnamed("(())");
  EXPECT_EQ(files_setup(unnamed.get(), "x.log", nullptr, 0), 0);
}

TEST(OtherFiles, AreListedByGroup) {
  Tree root(tree_new_top("run"));
  otherfiles_add(root.get(), nullptr, "a.txt");
  otherfiles_add(tree_find_path(root.get(), "Files"), "eyes", "e1.txt");
  otherfiles_add(root.get(), "eyes", "e2.txt");
  EXPECT_EQ(line(tree_find_path(root.get(), "otherfiles")),
            "(otherfiles a.txt (eyes e1.txt e2.txt ) )");
  EXPECT_EQ(otherfiles_add(root.get(), nullptr, nullptr), nullptr);
}

TEST(OtherFiles, ThePreviousRunsFilesAreDeleted) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  // "eyes" is created as a file too, although the list uses it as a group: only names without
  // children are files to delete, so it must survive.
  for (const char *name : {"a.txt", "e1.txt", "e2.txt", "eyes", "keep.txt"}) write_text(name, "x");
  write_text("__otherfiles.txt", "(otherfiles a.txt (eyes e1.txt e2.txt))");
  Tree root("(run)");
  ASSERT_EQ(files_setup_default(root.get(), "run.log"), 1);
  for (const char *name : {"a.txt", "e1.txt", "e2.txt"}) EXPECT_FALSE(fs::exists(name)) << name;
  EXPECT_TRUE(fs::exists("eyes"));
  EXPECT_TRUE(fs::exists("keep.txt"));
  EXPECT_EQ(log_warning_node(root.get()), nullptr);
}

TEST(OtherFiles, DoNotDeleteSwitchKeepsThem) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  write_text("a.txt", "x");
  write_text("__otherfiles.txt", "(otherfiles a.txt)");
  for (const char *options : {"(run (options (controls donotdelotherfiles)))",
                              "(run (Options (Controls (DoNotDelOtherFiles))))"}) {
    Tree root(options);
    files_setup_default(root.get(), "run.log");
    EXPECT_TRUE(fs::exists("a.txt")) << options;
    // Setup can leave the list empty, so it is written again; without names in it the second
    // spelling of the switch would pass without testing anything.
    write_text("__otherfiles.txt", "(otherfiles a.txt)");
  }
}

TEST(OtherFiles, OnlyRegularFilesInsideTheRunDirectoryAreDeleted) {
  ScratchDir outside;
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  std::string victim = outside.file("victim.txt");
  write_text(victim, "keep");
  fs::create_directory("sub");
  fs::create_directory("dir");
  write_text("sub/ok.txt", "x");
  write_text("sub/inner.txt", "x");
  fs::create_symlink(victim, "link.txt");
  fs::create_directory_symlink(outside.path(), "out");
  // Of the eight names only sub/ok.txt is deleted. missing.txt is skipped in silence, and the rest
  // are refused: an absolute path, two with "..", a directory, a symbolic link and a path through
  // a linked directory. sub/../sub/inner.txt stays inside the run directory and is still refused,
  // so ".." itself is enough. ../x.txt is not created here and yet gets a warning, so the form of
  // a name counts even when there is no file.
  std::string list = "(otherfiles \"" + victim + "\" ../x.txt sub/../sub/inner.txt dir link.txt " +
                     "out/victim.txt sub/ok.txt missing.txt)";
  write_text("__otherfiles.txt", list);
  Tree root("(run)");
  ASSERT_EQ(files_setup_default(root.get(), "run.log"), 1);
  EXPECT_FALSE(fs::exists("sub/ok.txt"));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists("sub/inner.txt"));
  EXPECT_TRUE(fs::is_directory("dir"));
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  std::string warnings = take(log_messages(root.get(), "WARNING"));
  for (const char *refused : {"../x.txt", "sub/../sub/inner.txt", "\"dir\"", "link.txt",
                              "out/victim.txt", "victim.txt\" named", "absolute"}) {
    EXPECT_NE(warnings.find(refused), std::string::npos) << refused << "\n" << warnings;
  }
  EXPECT_EQ(warnings.find("missing.txt"), std::string::npos);
  EXPECT_EQ(warnings.find("ok.txt"), std::string::npos);
  // The refusals are in the log file as well.
  files_close_all(tree_find_path(root.get(), "Files"));
  EXPECT_NE(read_text("run.log").find("WARNING: Not deleting \"../x.txt\""), std::string::npos);
}

TEST(OtherFiles, RefusedNamesAreLoggedWithTheirControlCharactersEscaped) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  struct Case {
    const char *listed;  // as written between double quotes in the list
    const char *shown;   // as the WARNING shows it
  };
  // Each name starts with ".." so that it is refused and logged. Line feed, carriage return and
  // tab get short escapes, other control bytes become two uppercase hex digits, as in \x1F, and a
  // backslash is doubled so that a written \n cannot be confused with a real line feed.
  const Case cases[] = {
      {"../a\nABORT: forged", "\"../a\\nABORT: forged\""},
      {"../b\r\tc", "\"../b\\r\\tc\""},
      {"../d\x01\x1f\x7f", "\"../d\\x01\\x1F\\x7F\""},
      {"../e\\n", "\"../e\\\\n\""},
      {"../f \xc3\xa9", "\"../f \xc3\xa9\""},  // blanks and UTF-8 stay as they are
  };
  std::string list = "(otherfiles";
  for (const Case &c : cases) list += std::string(" \"") + c.listed + "\"";
  write_text("__otherfiles.txt", list + ")");
  Tree root("(run)");
  ASSERT_EQ(files_setup_default(root.get(), "run.log"), 1);
  // Closing flushes the log before it is read back from disk.
  files_close_all(tree_find_path(root.get(), "Files"));
  std::string log = read_text("run.log");
  for (const Case &c : cases) {
    EXPECT_NE(log.find(std::string("WARNING: Not deleting ") + c.shown + " named"), std::string::npos)
        << c.shown << "\n" << log;
  }
  // One line per refusal and nothing else: no listed name began a line of its own.
  size_t lines = 0;
  // Five refusals must give five line feeds; a line feed copied raw from the first name would make
  // six.
  for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, std::size(cases)) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find("\nABORT"), std::string::npos);
}

TEST(OtherFiles, DeletePreviousAnswersMissingLists) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  Tree root(tree_new_top("run"));
  EXPECT_EQ(otherfiles_delete_previous(root.get(), nullptr), 0);
  EXPECT_EQ(otherfiles_delete_previous(root.get(), "none.txt"), 0);
  write_text("x.txt", "x");
  write_text("list.txt", "(otherfiles x.txt /etc/hostname)");
  // The result counts deleted files: x.txt gives 1 and the refused /etc/hostname adds nothing. A
  // null or missing list gives 0, as above.
  EXPECT_EQ(otherfiles_delete_previous(root.get(), "list.txt"), 1);
  EXPECT_FALSE(fs::exists("x.txt"));
  EXPECT_NE(take(log_messages(root.get(), "WARNING")).find("/etc/hostname"), std::string::npos);
  Tree listed("(otherfiles (a (b c.txt)))");
  write_text("c.txt", "x");
  // The walk goes down through nested groups, here a and b, and counts the one file name at the
  // bottom.
  EXPECT_EQ(tree_remove_files(listed.get()), 1);
}

}  // namespace
