// The output-file table: which files a channel directory gets, under which names, and what happens
// to files that cannot be opened.
#include "engine/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

const char *const kArgs[] = {"tarvik", "top.txt"};

// The string values of the root's "otherfiles".
std::vector<std::string> noted(tnode *root) {
  std::vector<std::string> names;
  tnode *cursor = nullptr;
  for (const char *name = tree_first_string(tree_find_path(root, "otherfiles"), &cursor); name;
       name = tree_next_string(&cursor))
    names.push_back(name);
  return names;
}

bool exists(const RunDir &dir, const char *name) { return std::filesystem::exists(dir.at(name)); }

// no_outputs outweighs debug: both are given, yet no debug file appears.
TEST(RunRegisterFiles, NoOutputsLeavesOnlyTheEmptyLogAndTheListOfExtraFiles) {
  RunDir dir;
  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (options (controls (no_outputs) (debug))) (sources (a)))");
  ASSERT_EQ(run_setup(top.get(), 2, kArgs, 0), 1);
  EXPECT_EQ(engine_test::files_in(dir.root()),
            (std::vector<std::string>{"__otherfiles.txt", "tarvik.log"}));
  // The file is empty although the message below is found, because has_message looks in the tree's
  // log and not in the file.
  EXPECT_EQ(std::filesystem::file_size(dir.at("tarvik.log")), 0u);
  EXPECT_TRUE(
      has_message(top.get(), "INFO", " 'no_outputs' directive found; will not output files"));
  // The entry is missing altogether, so code that looks up an output file must expect a null entry
  // under no_outputs.
  EXPECT_EQ(files_entry(top.get(), "eyectr"), nullptr);
}

// Plain debug with sources a and b gives four files: chan.txt, one __src_ file per source and
// __imp.txt. With nosrc, written as a value or as a child, the two source files drop out.
TEST(RunRegisterFiles, DebugFilesPerSourceAreCreatedAndNotedForTheNextRun) {
  struct Case {
    const char *debug;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"(debug)", {"chan.txt", "__src_a.txt", "__src_b.txt", "__imp.txt"}},
      {"(debug nosrc)", {"chan.txt", "__imp.txt"}},
      {"(debug (nosrc))", {"chan.txt", "__imp.txt"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.debug);
    RunDir dir;
    Tree top = engine_test::parse(std::string("(top (bitp 1e-10) (options (controls ") + c.debug +
                                  ")) (sources (a) (b)))");
    ASSERT_EQ(run_setup(top.get(), 2, kArgs, 0), 1);
    EXPECT_EQ(noted(top.get()), c.files);
    for (const std::string &name : c.files) EXPECT_TRUE(exists(dir, name.c_str())) << name;
    // Four files stand for the plain debug case, so this count must follow when a debug file is
    // added to the table.
    EXPECT_EQ(exists(dir, "__src_a.txt"), c.files.size() == 4);
    // This file comes in every case, even without debug, and is not among the noted names.
    EXPECT_TRUE(exists(dir, "_rx_clks.txt"));
  }
}

TEST(RunRegisterFiles, TransmittedBitFilesComeWithOutputTxbits) {
  RunDir dir;
  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (options (controls (output_txbits))) (sources (a) (b)))");
  ASSERT_EQ(run_setup(top.get(), 2, kArgs, 0), 1);
  EXPECT_TRUE(exists(dir, "__srcbit_a.txt"));
  EXPECT_TRUE(exists(dir, "__srcbit_b.txt"));
  // The exact list also shows that output_txbits does not bring in the debug files.
  EXPECT_EQ(noted(top.get()), (std::vector<std::string>{"__srcbit_a.txt", "__srcbit_b.txt"}));
  EXPECT_NE(files_entry(top.get(), "__srcbit_b"), nullptr);
}

// A given entry is completed rather than replaced: eyectr keeps its name and gains the mode "w".
// An entry unknown to the table, such as mine, is opened as well.
TEST(RunRegisterFiles, ANameTheCommandTreeGivesIsKept) {
  RunDir dir;
  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (sources (a)) (Files (eyectr (name my_eye.txt)) (mine (name extra.txt) "
      "(mode w))))");
  ASSERT_EQ(run_setup(top.get(), 2, kArgs, 0), 1);
  EXPECT_STREQ(file_name(files_entry(top.get(), "eyectr")), "my_eye.txt");
  EXPECT_STREQ(file_mode(files_entry(top.get(), "eyectr")), "w");
  EXPECT_TRUE(exists(dir, "my_eye.txt"));
  EXPECT_FALSE(exists(dir, "eyectr.txt"));
  EXPECT_TRUE(exists(dir, "extra.txt"));
}

// Whoever named the file decides its fate: a name from the tree may be the user's own data and
// stays, while a file under the table's own name is removed. A directory stays in both cases.
TEST(RunRegisterFiles, AFileThatCannotBeOpenedIsReportedAndNeverDeletedWhenTheTreeNamedIt) {
  RunDir dir;
  // A directory cannot be opened as a file, whoever runs the test; a read-only file cannot be
  // opened for writing unless the test runs with the rights to ignore that.
  std::filesystem::create_directory(dir.at("named_dir"));
  dir.write("named.txt", "keep me");
  chmod(dir.at("named.txt").c_str(), 0444);
  std::filesystem::create_directory(dir.at("chrpt.txt"));
  dir.write("eyectr.txt", "stale result of an earlier run");
  chmod(dir.at("eyectr.txt").c_str(), 0444);
  // The superuser can write to files of mode 0444, so the read-only checks below would not hold
  // then; the directory checks do.
  const bool rights_ignored = geteuid() == 0;

  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (sources (a)) (Files (eyedensity_nojn (name named_dir)) (bathtub_3d (name "
      "named.txt))))");
  // An output that cannot be opened costs only a warning, and the set-up still succeeds.
  ASSERT_EQ(run_setup(top.get(), 2, kArgs, 0), 1);
  EXPECT_TRUE(has_message(top.get(), "WARNING", " unable to open output file 'named_dir'"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.at("named_dir")));
  EXPECT_TRUE(has_message(top.get(), "WARNING", " unable to open output file 'chrpt.txt'"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.at("chrpt.txt")));
  EXPECT_TRUE(exists(dir, "named.txt"));
  if (!rights_ignored) {
    EXPECT_EQ(korvex_test::read_text(dir.at("named.txt")), "keep me");
    EXPECT_TRUE(has_message(top.get(), "WARNING", " unable to open output file 'named.txt'"));
    // A file of the table's own name that cannot be opened is a stale result: it goes.
    EXPECT_TRUE(has_message(top.get(), "WARNING", " unable to open output file 'eyectr.txt'"));
    EXPECT_FALSE(exists(dir, "eyectr.txt"));
  }
  EXPECT_EQ(messages(top.get(), "ABORT"), "");
}

TEST(RunRegisterFiles, ThePreviousRunsExtraFilesGo) {
  RunDir dir;
  // chan.txt is listed but does not exist, so the clean-up also has to cope with names already
  // gone.
  dir.write("__otherfiles.txt", "(otherfiles chan.txt old_dump.txt)");
  dir.write("old_dump.txt", "x");
  dir.write("keep.txt", "x");
  Tree top = engine_test::parse("(top (bitp 1e-10) (sources (a)))");
  ASSERT_EQ(run_setup(top.get(), 2, kArgs, 0), 1);
  EXPECT_FALSE(exists(dir, "old_dump.txt"));
  EXPECT_TRUE(exists(dir, "keep.txt"));
  // The old list is emptied, so its names are not deleted again by a later run.
  EXPECT_EQ(std::filesystem::file_size(dir.at("__otherfiles.txt")), 0u);
}

// Each call must answer a null root with 0, even when its other arguments are usable.
TEST(RunRegisterFiles, NullIsAnswered) {
  EXPECT_EQ(run_register_files(nullptr, "x.log", 0), 0);
  EXPECT_EQ(run_register_run_files(nullptr), 0);
  EXPECT_EQ(run_register_txbits(nullptr), 0);
  EXPECT_EQ(otherfiles_note(nullptr, "x"), 0);
  EXPECT_EQ(files_open_all(nullptr), 0);
}

}  // namespace
