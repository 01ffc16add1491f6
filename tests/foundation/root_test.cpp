/*
 * Tests the functions that keep a program's shared settings in a tree: its log entry, its options
 * with controls and number precision, and its time statistics. Trees are built from parenthesised
 * text and printed back with line, so the expected strings show exactly which nodes a call left
 * behind. Lists that are needed but absent are created on first use and found again afterwards, so
 * several of these calls change the tree even when they look like plain queries.
 */
#include "foundation/root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/current_dir.h"
#include "common/scratch_dir.h"
#include "foundation/files.h"
#include "foundation/stream.h"
#include "foundation/tree_find.h"
#include "tree_helpers.h"

namespace {

using korvex_test::CurrentDir;
using korvex_test::line;
using korvex_test::ScratchDir;
using korvex_test::Tree;

TEST(TreeNewTop, MakesAnInMemoryLoggerRoot) {
  ScratchDir scratch;
  CurrentDir inside(scratch.path());
  // A null name falls back on "top", from which the log's file name is formed. An empty name is
  // refused, as the end of the test shows.
  Tree root(tree_new_top(nullptr));
  ASSERT_NE(root.get(), nullptr);
  EXPECT_STREQ(tree_name(root.get()), "top");
  tnode *log = files_find(root.get(), "log");
  ASSERT_NE(log, nullptr);
  EXPECT_STREQ(file_name(log), "top.log");
  EXPECT_STREQ(file_mode(log), "w");
  // The log has a file name and a mode, yet it is marked nofileoutput and has no open stream. That
  // is why the directory is still empty at the end.
  EXPECT_NE(tree_find_path(log, "nofileoutput"), nullptr);
  EXPECT_EQ(file_fp_if_open(log), nullptr);
  EXPECT_NE(options_controls(root.get()), nullptr);
  EXPECT_NE(tree_find_path(root.get(), "otherfiles"), nullptr);
  EXPECT_NE(stats_ctime(root.get()), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

  Tree named(tree_new_top("vivurerod"));
  EXPECT_STREQ(file_name(files_find(named.get(), "log")), "vivurerod.log");
  EXPECT_EQ(tree_new_top(""), nullptr);
}

TEST(TreeRoot, ClimbsOwnerLinksToATreeList) {
  Tree root("(run (a (b 1)))");
  // b sits two levels down, so the climb passes through a before it reaches run.
  tnode *b = tree_find(root.get(), "b");
  EXPECT_EQ(tree_root(b), root.get());
  EXPECT_EQ(tree_root(root.get()), root.get());
  EXPECT_EQ(tree_root(nullptr), nullptr);
  // A record of another kind is no root: tree operations must not take it for a list.
  korvex_test::Released<stream> s(stream_new(nullptr));
  EXPECT_EQ(tree_root(s.get()), nullptr);
}

TEST(Options, AreFoundIgnoringCaseAndCreatedOnce) {
  Tree given("(run (Options (Controls donotdelotherfiles)))");
  tnode *controls = options_controls(given.get());
  ASSERT_NE(controls, nullptr);
  EXPECT_STREQ(tree_name(controls), "Controls");
  // The capitalised list is recognised and returned, and no second one in lower case appears
  // beside it.
  EXPECT_EQ(options_ensure(given.get()), tree_options(given.get()));
  EXPECT_EQ(line(given.get()), "(run (Options (Controls donotdelotherfiles ) ) )");

  Tree bare("(run)");
  EXPECT_EQ(options_controls(bare.get()), nullptr);
  ASSERT_NE(options_ensure(bare.get()), nullptr);
  // A second call changes nothing, so it can be repeated freely.
  options_ensure(bare.get());
  EXPECT_EQ(line(bare.get()), "(run (options (controls ) ) )");
  // A root without a name gets no options list, so callers have to be ready for null.
  Tree unnamed("(())");
  EXPECT_EQ(options_ensure(unnamed.get()), nullptr);
}

TEST(Precision, PushAndPopKeepTheReplacedDigits) {
  Tree root("(run)");
  // Asking for the format writes the default of 16 digits and its conversion into the tree, as the
  // next line shows.
  EXPECT_STREQ(precision_format(root.get()), "%.16lg");
  EXPECT_EQ(line(root.get()), "(run (options (precision 16 %.16lg ) ) )");
  // The new digits replace 16, which moves into the "old" list, and the stored conversion is
  // rebuilt to match.
  EXPECT_STREQ(precision_push(root.get(), 20), "%.20lg");
  tnode *precision = tree_find_child2(root.get(), "options", "precision");
  EXPECT_EQ(line(precision), "(precision 20 (old 16 ) %.20lg )");
  // The pop takes 16 from "old" but leaves it there and appends the 20 it replaces. The history
  // therefore grows with each step back instead of shrinking like a stack.
  EXPECT_STREQ(precision_pop(root.get()), "%.16lg");
  EXPECT_EQ(line(precision), "(precision 16 (old 16 20 ) %.16lg )");
  // Zero is no usable digit count, so the 16-digit format comes back.
  EXPECT_STREQ(precision_push(root.get(), 0), "%.16lg");
  // The result stays valid as long as the tree does.
  const char *format = precision_format(tree_find(root.get(), "options"));
  // Compares addresses and not text: both calls give the one string stored in the tree, whichever
  // node they start from.
  EXPECT_EQ(format, precision_format(root.get()));
}

TEST(Precision, PopWithoutHistoryGivesTheCurrentFormat) {
  Tree root("(run (options (precision 7)))");
  // With no "old" list there is nothing to go back to, so the 7 stays and its format is returned.
  EXPECT_STREQ(precision_pop(root.get()), "%.7lg");
  // pop looks under the node itself, not its root.
  Tree nested("(run (inner (options (precision 5 (old 9)))))");
  tnode *inner = tree_find(nested.get(), "inner");
  // The root has no options of its own and gives the default, although a list further down has a
  // history. Called on inner, the pop finds the 9.
  EXPECT_STREQ(precision_pop(nested.get()), "%.16lg");
  EXPECT_STREQ(precision_pop(inner), "%.9lg");
}

TEST(Precision, CommandFileTextNeverBecomesAFormat) {
  struct Case {
    const char *options;
    const char *expected;
  };
  // A value made purely of digits from 1 to 99 is accepted, and the conversion is built from that
  // number. A sign, a blank, a trailing letter, zero, 100 or a number too long for an integer
  // leads to 16 digits.
  const Case cases[] = {
      {"(options (precision 8))", "%.8lg"},
      {"(Options (Precision 12))", "%.12lg"},
      {"(options (precision 99))", "%.99lg"},
      {"(options (precision \"%s%s%n\"))", "%.16lg"},
      {"(options (precision 8s))", "%.16lg"},
      {"(options (precision 0))", "%.16lg"},
      {"(options (precision -3))", "%.16lg"},
      {"(options (precision 100))", "%.16lg"},
      {"(options (precision 99999999999999999999))", "%.16lg"},
      {"(options (precision \" 8\"))", "%.16lg"},
      // A cached conversion of the file is replaced by the one the digits give.
      {"(options (precision 8 %n%n%n))", "%.8lg"},
      {"(options (precision 8 %.8lg))", "%.8lg"},
  };
  for (const Case &c : cases) {
    std::string text = std::string("(run ") + c.options + ")";
    Tree root(text.c_str());
    EXPECT_STREQ(precision_format(root.get()), c.expected) << c.options;
    tnode *precision = tree_find_child2(root.get(), "options", "precision");
    // The two values are the digits and the conversion, so a stale or rejected one is replaced and
    // not kept beside the new one.
    EXPECT_EQ(tree_value_count(precision), 2) << c.options;
  }
}

TEST(Precision, AnswersWithoutATreeRoot) {
  EXPECT_EQ(precision_format(nullptr), nullptr);
  EXPECT_EQ(precision_push(nullptr, 5), nullptr);
  korvex_test::Released<stream> s(stream_new(nullptr));
  // A record that belongs to no tree has nowhere to store a setting, yet it still gets the default
  // format. Null is the case that yields null.
  EXPECT_STREQ(precision_format(s.get()), "%.16lg");
  Tree unnamed("(())");
  EXPECT_STREQ(precision_format(unnamed.get()), "%.16lg");
}

TEST(StatsTime, MeasuresFromTheFirstCallAndTheLatest) {
  Tree root("(run)");
  // The first call records the start, so no time has passed yet.
  EXPECT_EQ(stats_time(root.get(), 1), 0.0);
  // Move the start five seconds back instead of waiting.
  tnode *start = tree_find_pathv(root.get(), "statistics", "timestats", "start", nullptr);
  tnode *cursor = nullptr;
  // The start is held in the tree as a 64-bit count of seconds. The pointer leads to the stored
  // value itself, so changing it moves the start for later calls.
  auto *started = static_cast<int64_t *>(tree_first_userdata(start, &cursor));
  ASSERT_NE(started, nullptr);
  *started -= 5;
  double since_start = stats_time(root.get(), 1);
  // One second of slack, because the clock may tick between the first call and this one.
  EXPECT_GE(since_start, 5.0);
  EXPECT_LE(since_start, 6.0);
  // With 0 the time is taken from the previous call, which was a moment ago, and so the five
  // seconds do not show.
  EXPECT_LE(stats_time(root.get(), 0), 1.0);  // since lasttime
  // The call before did not move the start, so the full span is still there.
  EXPECT_GE(stats_time(root.get(), 1), 5.0);
  tnode *ctime_list = tree_find_path2(root.get(), "statistics", "ctime");
  // One entry for each of the four stats_time calls made so far.
  EXPECT_EQ(tree_value_count(ctime_list), 4);
  std::string first = stats_ctime(root.get());
  EXPECT_EQ(first.back(), '\n');
  // The text has 24 characters, and the newline makes 25.
  EXPECT_EQ(first.size(), 25u);  // "Www Mmm dd hh:mm:ss yyyy\n"
  EXPECT_EQ(stats_time(nullptr, 1), 0.0);
}

}  // namespace
