// The engine entry and the run driver: the whole run from a command file, the run set-up, global
// controls, the precision setting and the program's exit status.
#include "engine/run_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/chan_tree.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"
#include "foundation/tree_text.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;
using engine_test::value_of;

namespace {

// Drives the engine at several depths: the whole run through chan_run_main, the set-up through
// chan_setup and run_setup, the global controls alone, and the built program through the shell.
// Each test first makes a RunDir, which is the current directory while it lives, so the relative
// paths in the command trees and the log land in the scratch folder. Results are then read from
// the return value, the files left behind, the changed tree and the log text. The engine calls
// return 1 for success and 0 for failure, while the program's exit status is the reverse.
TEST(ChanRunMain, RunsTheCommandFileAndLogsUnderTheProgramsName) {
  RunDir dir;
  std::filesystem::create_directory(dir.at("in"));
  const std::string source = engine_test::impulse_entry() + " (stimulus (rand))";
  // The probe is named as in/p.txt although the command file itself lies in "in": paths in a
  // command file count from the start directory, not from the command file's folder.
  dir.write("in/top.txt", "(top (datarate 10e9) (options (controls (useblkflt 16) (stopbit 100)))"
                          " (sources (tx1 " + source + ")) (probes (p in/p.txt)))");
  dir.write("in/p.txt", "(p (options (controls (useblkflt 16))) (sources (s1 " + source + ")))");
  const char *args[] = {"/some/where/tarvik.exe", "-x", "in/top.txt"};
  EXPECT_EQ(chan_run_main(3, args), 1);
  // The probe's files go into p/, yet the run has to end in the directory it started from.
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
  const std::string log = engine_test::log_masked(dir.at("tarvik.log"));
  // rfind with position 0 can match only at the start, so a result of 0 means that the log begins
  // with this banner. The log's name drops the directory and extension of the first argument,
  // while the banner and the command line quote it in full.
  EXPECT_EQ(log.rfind("\n**** /some/where/tarvik.exe *****\n\nINFO: Command = "
                      "'/some/where/tarvik.exe -x in/top.txt'\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("INFO: Initialized 'probe'  'p'\n"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(dir.at("p/tarvik.log")));
  EXPECT_TRUE(std::filesystem::exists(dir.at("p/eyectr.txt")));
}

TEST(ChanRunMain, WithoutACommandFileNothingRuns) {
  RunDir dir;
  const char *one[] = {"tarvik"};
  EXPECT_EQ(chan_run_main(1, one), 0);
  EXPECT_EQ(chan_run_main(0, nullptr), 0);
  const char *missing[] = {"tarvik", "missing.txt"};
  EXPECT_EQ(chan_run_main(2, missing), 0);
  // Not even a log may appear, so a missing command file has to be noticed before the log is
  // opened.
  EXPECT_TRUE(engine_test::files_in(dir.root()).empty());
}

TEST(ChanRunMain, AFailedLoadFails) {
  RunDir dir;
  // The datarate sits inside the source and the top has neither bitp nor datarate. The command
  // file itself reads well, so the log is already open and receives the ABORT, unlike the case of
  // a missing command file.
  dir.write("top.txt", "(top (sources (tx1 (datarate 1e9))))");
  const char *args[] = {"tarvik", "top.txt"};
  EXPECT_EQ(chan_run_main(2, args), 0);
  EXPECT_NE(
      korvex_test::read_text(dir.at("tarvik.log")).find("ABORT:  Unable to find min timestep"),
      std::string::npos);
}

TEST(RunSetup, AFilePathBlockedByAFileLeavesNothingElsewhere) {
  RunDir dir;
  // A regular file named "out" makes the directory out/run impossible to create, whatever rights
  // the test runs with.
  dir.write("out", "a file where the run's directory would go");
  dir.write("top.txt",
            "(top (datarate 1e9) (options (controls (FilePath out/run))) (sources (tx1))"
            " (probes (p p.txt)))");
  dir.write("p.txt", "(p (sources (s1)))");
  const char *args[] = {"tarvik", "top.txt"};
  EXPECT_EQ(chan_run_main(2, args), 0);
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
  // Neither the top's files nor the probe's directory went to the start directory instead.
  EXPECT_EQ(engine_test::files_in(dir.root()),
            (std::vector<std::string>{"out", "p.txt", "tarvik.log", "top.txt"}));
  // A directory p here would mean that the probe was set up although its top had already failed.
  EXPECT_FALSE(std::filesystem::exists(dir.at("p")));
  // The comparison covers the whole log: after the failed directory change nothing more may be
  // logged, neither a banner nor a follow-up error.
  EXPECT_EQ(korvex_test::read_text(dir.at("tarvik.log")),
            "ABORT:  channel 'top': unable to change directory 'out/run'\n");
}

TEST(ChanSetup, RunsTheStepsOnlyAfterASetUpThatWorked) {
  RunDir dir;
  const char *args[] = {"tarvik", "top.txt"};
  Tree good = engine_test::parse("(top (bitp 1e-9) (options (controls (stopbit 100))) (sources (a " +
                                 engine_test::impulse_entry() + " (stimulus (rand)))))");
  EXPECT_EQ(chan_setup(good.get(), 2, args, 0, 1), 1);
  dir.write("blocked", "x");
  // FilePath names the regular file written just above, so the set-up fails on the directory
  // change and chan_setup has to hand that failure back as 0.
  Tree blocked =
      engine_test::parse("(top (bitp 1e-9) (options (controls (FilePath blocked))) (sources (a)))");
  EXPECT_EQ(chan_setup(blocked.get(), 2, args, 0, 1), 0);
  EXPECT_EQ(chan_setup(nullptr, 2, args, 0, 1), 0);
}

// The name is cut at the first dot after the directory is dropped: "bin/run.sim.v2" gives run.log,
// not run.sim.log. Without arguments the log is called test.log and is created but stays empty.
TEST(RunSetup, TheLogIsNamedAfterTheFirstArgument) {
  struct Case {
    std::vector<const char *> args;
    const char *log;
    bool quiet;
  };
  const Case cases[] = {
      {{"tarvik", "top.txt"}, "tarvik.log", false},
      {{"bin/run.sim.v2", "x"}, "run.log", false},
      {{}, "test.log", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.log);
    RunDir dir;
    Tree top = engine_test::parse("(top (bitp 1e-9) (sources (a)))");
    EXPECT_EQ(run_setup(top.get(), static_cast<int>(c.args.size()), c.args.data(), 0), 1);
    EXPECT_STREQ(file_name(files_entry(top.get(), "log")), c.log);
    EXPECT_TRUE(std::filesystem::exists(dir.at(c.log)));
    EXPECT_EQ(std::filesystem::file_size(dir.at(c.log)) == 0, c.quiet);
    // The expected version is a literal, so it has to change together with the engine's.
    EXPECT_EQ(value_of(top.get(), "version"), "13.0.0.05021");
  }
}

// A control the channel already has wins unless "override" is given, either on the entry for the
// whole file or inside a single control. In the first case stopbit stays 1 and only debug is
// added; in the second stopbit 1 is removed and 5 is appended after the entry. In the third the
// override mark stays in the record but is not copied into the controls, and the file's own
// global_controls_file is ignored, so the merge does not chain. The record lists only what was
// really taken over.
TEST(ChanGlobalControls, MergesTheFileIntoTheControls) {
  struct Case {
    const char *entry;     // the global_controls_file control
    const char *file;      // the file's text
    const char *controls;  // the controls afterwards, one line
    const char *recorded;  // the returned record, one line
  };
  const Case cases[] = {
      {"(global_controls_file g.txt)", "(g (stopbit 5) (debug))",
       "(controls (stopbit 1 ) (global_controls_file g.txt ) (debug ) )",
       "(global_controls_file g.txt (debug ) )"},
      {"(global_controls_file g.txt (override))", "(g (stopbit 5) (debug))",
       "(controls (global_controls_file g.txt (override ) ) (stopbit 5 ) (debug ) )",
       "(global_controls_file g.txt (override ) (stopbit 5 ) (debug ) )"},
      {"(global_controls_file g.txt)",
       "(g (stopbit 5 (override)) (global_controls_file other.txt))",
       "(controls (global_controls_file g.txt ) (stopbit 5 ) )",
       "(global_controls_file g.txt (stopbit 5 (override ) ) )"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    RunDir dir;
    dir.write("g.txt", c.file);
    Tree top =
        engine_test::parse(std::string("(top (options (controls (stopbit 1) ") + c.entry + ")))");
    Tree recorded(chan_global_controls(top.get()));
    ASSERT_TRUE(recorded);
    // tree_to_line puts a blank before each closing bracket, which is why the expected texts read
    // "(stopbit 1 )".
    text_owned controls(tree_to_line(options_controls(top.get())));
    text_owned record(tree_to_line(recorded.get()));
    EXPECT_STREQ(controls.get(), c.controls);
    EXPECT_STREQ(record.get(), c.recorded);
  }
}

// A null result stands for "nothing merged" whether the entry is absent, its file does not exist
// or there is no tree, so a caller cannot tell these apart by the result.
TEST(ChanGlobalControls, NoFileNoMerge) {
  RunDir dir;
  Tree none = engine_test::parse("(top (options (controls (stopbit 1))))");
  EXPECT_EQ(chan_global_controls(none.get()), nullptr);
  Tree missing =
      engine_test::parse("(top (options (controls (global_controls_file nothere.txt))))");
  EXPECT_EQ(chan_global_controls(missing.get()), nullptr);
  EXPECT_EQ(chan_global_controls(nullptr), nullptr);
}

TEST(ChanRunMain, LogsTheGlobalControlsItUsed) {
  RunDir dir;
  // The command file sets no stopbit, so 77 is taken over without an override and must show up in
  // the logged record.
  dir.write("g.txt", "(g (stopbit 77))");
  dir.write("top.txt",
            "(top (datarate 1e9) (options (controls (global_controls_file g.txt))) (sources (a " +
                engine_test::impulse_entry() + " (stimulus (rand)))))");
  const char *args[] = {"tarvik", "top.txt"};
  EXPECT_EQ(chan_run_main(2, args), 1);
  EXPECT_NE(
      korvex_test::read_text(dir.at("tarvik.log"))
          .find("INFO:  global controls used : '(global_controls_file g.txt (stopbit 77 ) )'"),
      std::string::npos);
}

// Raises the process-wide number format: no other test of this binary prints doubles with it.
TEST(RunPrecision, AbovesixDigitsTheNumberFormatIsRaised) {
  // The format is process-wide and is never lowered again: the case needs a process in which no
  // earlier test raised it (CTest runs each test in its own).
  if (std::string(num_format()) != "%lg") GTEST_SKIP() << "number format already raised";
  struct Case {
    const char *precision;
    bool raised;
  };
  // The order matters: 6 has to run first, because once 10 has raised the format to "%.10lg" it
  // stays so for the rest of the process. A plain "%lg" prints six significant digits, so a
  // precision of 6 needs no change.
  for (const Case &c : {Case{"6", false}, Case{"10", true}}) {
    SCOPED_TRACE(c.precision);
    RunDir dir;
    Tree top = engine_test::parse(std::string("(top (bitp 1e-9) (options (precision ") +
                                  c.precision + ")) (sources (a)))");
    const char *args[] = {"tarvik", "top.txt"};
    ASSERT_EQ(run_setup(top.get(), 2, args, 0), 1);
    tnode *precision = tree_find_child(tree_options(top.get()), "precision");
    EXPECT_EQ(has_message(top.get(), "INFO", "****Setting precision to '10' digits****"), c.raised);
    if (c.raised) {
      EXPECT_STREQ(num_format(), "%.10lg");
      EXPECT_STREQ(precision_format(top.get()), "%.10lg");
      text_owned old(tree_to_line(tree_find_child(precision, "old")));
      EXPECT_STREQ(old.get(), "(old 10 6 )");
    } else {
      EXPECT_EQ(tree_find_child(precision, "old"), nullptr);
      // precision_format follows the channel's own setting even when the process-wide format is
      // left alone.
      EXPECT_STREQ(precision_format(top.get()), "%.6lg");
    }
  }
}

// The program: exit status 0 after a run that succeeded, 1 otherwise; usage without a command
// file.
TEST(Tarvik, ExitStatusTellsTheRunsResult) {
  struct Case {
    const char *arguments;
    int status;
  };
  // bad.txt exists but gives no bit time, so it fails in the load, while missing.txt fails before
  // that; both end in status 1.
  const Case cases[] = {{" top.txt", 0}, {" missing.txt", 1}, {" bad.txt", 1}, {"", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    dir.write("top.txt", "(top (datarate 1e9) (options (controls (stopbit 100))) (sources (a " +
                             engine_test::impulse_entry() + " (stimulus (rand)))))");
    dir.write("bad.txt", "(top (sources (a)))");
    // The quotes keep a program path with blanks in one piece. The shell inherits the scratch
    // folder as its current directory, so err.txt lands there.
    const std::string command =
        std::string("'") + KORVEX_TARVIK + "'" + c.arguments + " 2> err.txt";
    // std::system returns a wait status, not the exit code, so it has to be checked with WIFEXITED
    // before WEXITSTATUS means anything.
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const std::string err = korvex_test::read_text(dir.at("err.txt"));
    // The two sides are compared as booleans: usage must appear without arguments and must not
    // appear for a run that merely failed.
    EXPECT_EQ(err.find("usage: ") != std::string::npos, std::string(c.arguments).empty()) << err;
  }
}

}  // namespace
