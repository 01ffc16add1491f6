/*
 * Exercises the process-wide error table, in which a report is filed by level, then source, then
 * the second it was made, with its text last. Registrations sit in the same table under
 * "process_table" and decide how long it lives. Because the table outlasts a single test, the
 * fixture clears it before and after. Tests act through gerror_add, gerror_register and
 * gerror_release, then read the result back by tree path or as printed text. Two tests do this
 * from eight threads at once, and the closing test, outside the fixture, covers negation marks in
 * trees.
 */
#include "foundation/gerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/tree_find.h"
#include "run_together.h"
#include "tree_helpers.h"

namespace {

using korvex_test::line;
using korvex_test::run_together;
using korvex_test::Tree;

// Every test starts and ends without a table.
class Gerror : public ::testing::Test {
 protected:
  // This drops the table only while nothing is registered, so it relies on TearDown having removed
  // the registrations of the test before.
  void SetUp() override { gerror_release(nullptr); }
  void TearDown() override {
    tnode *process_table = tree_find_path(gerror_get(), "process_table");
    // The head is the list's own name, so entries begin at its next sibling. That sibling is
    // looked up afresh on each pass because the previous one has just been removed. A test that
    // stops early at an ASSERT leaves its registrations to this loop.
    while (tnode *entry = tree_next_sibling(tree_head(process_table))) {
      tree_remove(process_table, entry);
    }
    gerror_release(nullptr);
  }
};

TEST_F(Gerror, FilesMessagesByLevelSourceAndSecond) {
  // Reading the clock on both sides of the reports bounds the stamp without knowing which second
  // it fell in.
  std::time_t before = std::time(nullptr);
  EXPECT_EQ(gerror_add("_tlmx_lufac", "ABORT", "%s", " Unable to allocate memory"), 1);
  EXPECT_EQ(gerror_add("_tlmx_lufac", "ABORT", "size %d", 12), 1);
  std::time_t after = std::time(nullptr);
  tnode *source = tree_find_path(gerror_abort(), "_tlmx_lufac");
  ASSERT_NE(source, nullptr);
  // Both texts land in one time list unless the second turned between the two reports.
  int32_t seconds = tree_value_count(source);
  // With an unchanged clock there must be one time list. If the second turned, the count is
  // compared with itself and one or two lists both pass.
  EXPECT_EQ(seconds, after == before ? 1 : seconds);
  tnode *first_second = tree_next_sibling(tree_head(source));
  long stamp = std::stol(tree_name(first_second));
  EXPECT_GE(stamp, static_cast<long>(before));
  EXPECT_LE(stamp, static_cast<long>(after));
  if (seconds == 1) {
    std::string texts = line(first_second);
    // The stamp is the name of the list and varies by run, so the comparison starts at the first
    // space after it.
    EXPECT_EQ(texts.substr(texts.find(' ')), " \" Unable to allocate memory\" \"size 12\" )");
  }
  EXPECT_EQ(gerror_level("WARNING"), nullptr);
}

TEST_F(Gerror, ALaterSecondAddsASecondTimeList) {
  gerror_add("tlmx_mx2mxreal", "ABORT", "first");
  tnode *source = tree_find_path(gerror_abort(), "tlmx_mx2mxreal");
  // Rename the first time list a second back, as if it had been filed then.
  tnode *stamp = tree_next_sibling(tree_head(source));
  // A stamp of 1000 becomes 999. The next report is filed at 1000 or later, so it cannot match the
  // renamed list even within the same second.
  std::string earlier = std::to_string(std::stol(tree_name(stamp)) - 1);
  tree_set_name(stamp, earlier.c_str());
  gerror_add("tlmx_mx2mxreal", "ABORT", "second");
  EXPECT_EQ(tree_value_count(source), 2);
}

TEST_F(Gerror, AnswersMissingArguments) {
  EXPECT_EQ(gerror_add(nullptr, "ABORT", "x"), 0);
  EXPECT_EQ(gerror_add("f", nullptr, "x"), 0);
  EXPECT_EQ(gerror_add("f", "", "x"), 0);
  // A null format still counts as a report: the source and the second are filed, without a text
  // under them.
  EXPECT_EQ(gerror_add("f", "ABORT", nullptr), 1);
  EXPECT_EQ(tree_value_count(tree_find_path(gerror_abort(), "f")), 1);  // the second, no text
  EXPECT_EQ(gerror_register(nullptr, "x", nullptr), 0);
}

TEST_F(Gerror, ReleaseWithoutRegistrationsDropsTheTable) {
  gerror_add("f", "ABORT", "x");
  ASSERT_NE(gerror_abort(), nullptr);
  gerror_release(nullptr);
  EXPECT_NE(gerror_get(), nullptr);  // a new one
  // The bare root shows that the old report went with the old table.
  EXPECT_EQ(line(gerror_get()), "(gerror )");
}

TEST_F(Gerror, RegistrationsKeepTheTable) {
  int a = 0;
  int b = 0;
  EXPECT_EQ(gerror_register(&a, nullptr, nullptr), 1);
  EXPECT_EQ(gerror_register(&b, "engine", stdout), 1);
  tnode *process_table = tree_find_path(gerror_get(), "process_table");
  // The count of 3 is the name of the list plus two registrations.
  EXPECT_EQ(tree_child_count(process_table), 3);
  tnode *second = tree_tail(process_table);
  // The registered address is kept as user data on the head of its entry.
  EXPECT_EQ(tree_userdata(tree_head(second)), &b);
  EXPECT_EQ(line(second), "( engine (log  ) )");  // user data prints nothing
  gerror_add("f", "ABORT", "kept");
  // Releasing null takes away neither registration. The table stays while &a is left and goes with
  // the last one.
  gerror_release(nullptr);
  EXPECT_NE(gerror_abort(), nullptr);
  gerror_release(&b);
  EXPECT_NE(gerror_abort(), nullptr);
  gerror_release(&a);
  EXPECT_EQ(gerror_level("ABORT"), nullptr);
}

// The texts filed under a source list, over all its seconds, in order.
std::vector<std::string> texts_of(tnode *source) {
  std::vector<std::string> texts;
  // Each of the two nested walks needs its own cursor, as a shared one would lose the place among
  // the seconds.
  tnode *stamp_cursor = nullptr;
  for (tnode *stamp = tree_first_value(source, &stamp_cursor); stamp;
       stamp = tree_next_value(&stamp_cursor)) {
    tnode *cursor = nullptr;
    for (const char *text = tree_first_string(stamp, &cursor); text; text = tree_next_string(&cursor)) {
      texts.emplace_back(text);
    }
  }
  return texts;
}

TEST_F(Gerror, ThreadsThatFindNoTableAtOnceMakeOnlyOne) {
  constexpr int kThreads = 8;
  std::vector<tnode *> seen(kThreads);
  run_together(kThreads, [&](int k) {
    // Odd threads ask for the table directly, even ones make it by reporting first, so both ways
    // of creating it compete.
    seen[k] = k % 2 ? gerror_get() : (gerror_add("f", "ABORT", "%d", k), *gerror_table());
  });
  for (tnode *table : seen) EXPECT_EQ(table, gerror_get());
  // Threads 0, 2, 4 and 6 filed one text each, so 4 are expected. A text filed in a second table
  // would be missing here.
  EXPECT_EQ(texts_of(tree_find_path(gerror_abort(), "f")).size(), kThreads / 2u);
}

TEST_F(Gerror, ReportsFromManyThreadsAtOnceAreAllFiledInOrder) {
  constexpr int kThreads = 8;
  constexpr int kReports = 500;
  int anchor = 0;
  ASSERT_EQ(gerror_register(&anchor, "anchor", nullptr), 1);  // keeps the table meanwhile
  std::atomic<int> failures{0};
  std::vector<int> own(kThreads);
  run_together(kThreads, [&](int k) {
    // Threads k and k + 4 share a source and, being of equal parity, a level too. Threads 1 and 5
    // both write to "reporter1" under ABORT and so compete for the same list.
    std::string source = "reporter" + std::to_string(k % 4);
    for (int i = 0; i < kReports; ++i) {
      if (gerror_add(source.c_str(), k % 2 ? "ABORT" : "WARNING", "%d %d", k, i) != 1) ++failures;
      // Registrations come and go while the others report.
      if (i % 50 == 0) {
        // With 500 reports this happens ten times per thread. The anchor keeps these releases from
        // dropping the table and the texts in it.
        if (gerror_register(&own[k], nullptr, nullptr) != 1) ++failures;
        gerror_release(&own[k]);
      }
    }
  });
  EXPECT_EQ(failures.load(), 0);
  // Every text once, under its level and source, in the order its thread reported it.
  for (int k = 0; k < kThreads; ++k) {
    std::string source = "reporter" + std::to_string(k % 4);
    tnode *filed = tree_find_path(gerror_level(k % 2 ? "ABORT" : "WARNING"), source.c_str());
    int next = 0;
    for (const std::string &text : texts_of(filed)) {
      int thread = -1;
      int index = -1;
      ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &thread, &index), 2) << text;
      // The list mixes the texts of two threads. Order is promised within one thread, so the
      // other's texts are skipped and the own ones must run from 0 to 499.
      if (thread != k) continue;
      EXPECT_EQ(index, next) << k;
      ++next;
    }
    EXPECT_EQ(next, kReports) << k;
  }
  tnode *process_table = tree_find_path(gerror_get(), "process_table");
  EXPECT_EQ(tree_value_count(process_table), 1);  // only the anchor's registration is left
  gerror_release(&anchor);
  EXPECT_EQ(gerror_abort(), nullptr);
}

TEST(TreeWrapNegations, LeavesEveryTreeAsItIs) {
  Tree tree("(e (not a) (- b) (! c))");
  std::string before = line(tree.get());
  EXPECT_EQ(tree_wrap_negations(tree.get()), tree.get());
  EXPECT_EQ(line(tree.get()), before);
  // Even the usual spellings of negation are answered with 0, which fits the tree above staying
  // unchanged.
  for (const char *text : {"not", "-", "!", "~", ""}) EXPECT_EQ(is_negation_mark(text), 0);
  EXPECT_EQ(tree_wrap_negations(nullptr), nullptr);
}

}  // namespace
