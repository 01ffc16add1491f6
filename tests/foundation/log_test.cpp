/*
 * Exercises the message log, which keeps reports in the tree and writes them to a file. msg_report
 * formats the text once, records it under the upper-case category in the log's error list and
 * writes it as a line with the category in front. The log_ functions then read, count or set aside
 * what the tree holds, starting from a node of that tree. FileLog gives a log with a real file,
 * while roots from tree_new_top keep their messages in memory until log_clear_nofileoutput is
 * called.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/current_dir.h"
#include "common/decimal_comma_locale.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/files.h"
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

// A run root whose log goes to a file in a scratch folder.
struct FileLog {
  // Members are destroyed in reverse order, so being declared first lets the folder outlast the
  // root whose log file lies in it.
  ScratchDir scratch;
  Tree root{tree_new_list("run")};
  tnode *log;
  FileLog() { log = file_declare(root.get(), "log", scratch.file("run.log").c_str(), "w", 0); }
  std::string text() {
    // The file is still open, so its buffered lines must be flushed before it is read by name.
    fflush(file_fp_if_open(log));
    return read_text(scratch.file("run.log"));
  }
};

TEST(MsgReport, WritesCategoryLinesAndRecordsTheText) {
  FileLog run;
  // In such a locale plain printf would write 2,5, but the log must keep the decimal point.
  korvex_test::DecimalCommaLocale comma;
  EXPECT_EQ(msg_report(run.log, "warning", "v=%lg", 3.0), 1);
  EXPECT_EQ(msg_report(run.log, "Info", "x=%g and 100%%", 2.5), 1);
  // Each category is put in capitals, and "100%%" shrinks to "100%" once. The finished text must
  // not serve as a format again, or the lone percent sign would be misread.
  EXPECT_EQ(run.text(), "WARNING: v=3\nINFO: x=2.5 and 100%\n");
  EXPECT_EQ(line(error_node(run.log)), "(error (WARNING v=3 ) (INFO \"x=2.5 and 100%\" ) )");
}

TEST(MsgReport, MeasuresLongMessages) {
  FileLog run;
  std::string wide(5000, 'w');
  ASSERT_EQ(msg_report(run.log, "INFO", "%s|%f|%300d", wide.c_str(), 1e300, 7), 1);
  std::string recorded = tree_value_text(error_category_node(run.log, "INFO"));
  // 1e300 printed with %f has 301 digits, a point and 6 decimals, which makes 308. With 5000
  // letters, two bars and a field 300 wide the text has 5610 characters.
  EXPECT_EQ(recorded.size(), 5000u + 1 + 308 + 1 + 300);
  EXPECT_EQ(run.text(), "INFO: " + recorded + "\n");
}

TEST(MsgReport, ModelRootsKeepTheLogInMemory) {
  ScratchDir scratch;
  // The log of the unnamed root is top.log in the current folder, so the test moves into the
  // scratch folder to find it there.
  CurrentDir inside(scratch.path());
  Tree root(tree_new_top(nullptr));
  tnode *log = files_entry(root.get(), "log");
  EXPECT_EQ(msg_report(log, "warning", "v=%lg", 3.0), 1);
  EXPECT_STREQ(tree_value_text(log_warning_node(root.get())), "v=3");
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  log_clear_nofileoutput(log);
  EXPECT_EQ(msg_report(log, "INFO", "now on file"), 1);
  // Closing the files brings the buffered line to disk. The warning from before is absent from the
  // file, so clearing the mark does not write earlier messages afterwards.
  files_close_all(tree_find_path(root.get(), "Files"));
  EXPECT_EQ(read_text(scratch.file("top.log")), "INFO: now on file\n");
}

TEST(MsgReport, AnswersMissingLogsAndFiles) {
  EXPECT_EQ(msg_report(nullptr, "INFO", "x"), 0);
  Tree root("(run)");
  tnode *log = file_declare(root.get(), "log", "/nonexistent-dir/run.log", "w", 0);
  // The file does not open: the message is lost for the file but stays in the tree.
  EXPECT_EQ(msg_report(log, "INFO", "kept"), 0);
  EXPECT_STREQ(tree_value_text(error_category_node(log, "INFO")), "kept");
  EXPECT_EQ(msg_record(log, nullptr, "x"), nullptr);
}

TEST(MsgRecord, StopsRecordingUnderTermn) {
  FileLog run;
  EXPECT_EQ(error_termn_node(run.log), nullptr);
  EXPECT_NE(error_node(run.log), nullptr);  // made by the lookup
  // The mere presence of this entry stops the recording. Writing goes on, as the next calls show.
  tree_get_or_add(error_node(run.log), "TERMN");
  EXPECT_EQ(msg_record(run.log, "INFO", "lost"), nullptr);
  EXPECT_EQ(msg_record_and_write(run.log, "INFO", "bare"), 1);
  EXPECT_EQ(msg_record_and_write(run.log, nullptr, nullptr), 0);
  // msg_record_and_write puts no category in front of the text, unlike msg_report.
  EXPECT_EQ(run.text(), "bare\n");
  EXPECT_EQ(error_category_node(run.log, "INFO"), nullptr);
}

TEST(MsgRecord, KeepsAtMostTheBoundPerCategoryInMemoryButWritesEveryLine) {
  FileLog run;
  // Filling the tree up to the bound without a file leaves the five later messages as the ones
  // that show the difference: written, but no longer recorded.
  log_set_nofileoutput(run.log);
  for (int i = 0; i < kLogMaxKept; ++i) ASSERT_EQ(msg_report(run.log, "INFO", "n%d", i), 1);
  log_clear_nofileoutput(run.log);
  for (int i = kLogMaxKept; i < kLogMaxKept + 5; ++i)
    ASSERT_EQ(msg_report(run.log, "INFO", "n%d", i), 1);
  // The bound holds per category, so a full INFO list does not keep an ABORT out.
  EXPECT_EQ(msg_report(run.log, "ABORT", "still kept"), 1);
  tnode *info = error_category_node(run.log, "INFO");
  EXPECT_EQ(tree_value_count(info), kLogMaxKept);
  tnode *cursor = nullptr;
  // The first text is still there, so at the bound the newer ones are dropped and not the oldest.
  EXPECT_STREQ(tree_first_string(info, &cursor), "n0");
  EXPECT_STREQ(tree_value_text(error_abort_node(run.log)), "still kept");
  const std::string text = run.text();
  EXPECT_NE(text.find("INFO: n" + std::to_string(kLogMaxKept + 4) + "\n"), std::string::npos);
  EXPECT_NE(text.find("ABORT: still kept\n"), std::string::npos);
}

TEST(LogHasAbort, TurnsTrueOnAnyAbortReport) {
  Tree root(tree_new_top("run"));
  tnode *log = files_entry(root.get(), "log");
  EXPECT_EQ(log_has_abort(root.get()), 0);
  msg_report(log, "warning", "w");
  EXPECT_EQ(log_has_abort(root.get()), 0);
  // The category is accepted in any mix of cases. The next line asks from the options node instead
  // of the root and gets the same answer.
  msg_report(log, "aBoRt", "stop");
  EXPECT_EQ(log_has_abort(tree_find_path(root.get(), "options")), 1);
  EXPECT_EQ(log_has_abort(nullptr), 0);
}

TEST(LogAbortSetAside, AnOperationMeanwhileSeesOnlyItsOwnAbortsThenAllAreKept) {
  struct Case {
    const char *meanwhile;  // NULL: nothing recorded while the texts are aside
    int has_abort;          // `log_has_abort` meanwhile
    const char *kept;
  } cases[] = {
      {nullptr, 0, "earlier 1\nearlier 2\n"},
      {"own", 1, "earlier 1\nearlier 2\nown\n"},
  };
  for (const Case &c : cases) {
    Tree root(tree_new_top("run"));
    tnode *log = files_entry(root.get(), "log");
    // With no abort recorded there is nothing to set aside, and the answer is null.
    EXPECT_EQ(log_abort_set_aside(root.get()), nullptr);
    msg_report(log, "ABORT", "earlier 1");
    msg_report(log, "INFO", "note");
    msg_report(log, "ABORT", "earlier 2");
    EXPECT_EQ(log_abort_count(root.get()), 2);
    // From here until log_abort_put_back the texts hang on this pointer alone, so it must be
    // handed back or they are missing from the log.
    tnode *aside = log_abort_set_aside(root.get());
    ASSERT_NE(aside, nullptr);
    EXPECT_EQ(log_abort_count(root.get()), 0);
    if (c.meanwhile) msg_report(log, "ABORT", "%s", c.meanwhile);
    EXPECT_EQ(log_has_abort(root.get()), c.has_abort);
    log_abort_put_back(root.get(), aside);
    // The texts set aside go in front of those reported meanwhile, which restores the order of
    // time.
    EXPECT_EQ(take(log_messages(root.get(), "ABORT")), c.kept);
    EXPECT_EQ(take(log_messages(root.get(), "INFO")), "note\n");
  }
  // At the bound the earliest texts stay.
  Tree root(tree_new_top("run"));
  tnode *log = files_entry(root.get(), "log");
  for (int i = 0; i < kLogMaxKept; ++i) msg_report(log, "ABORT", "n%d", i);
  tnode *aside = log_abort_set_aside(root.get());
  msg_report(log, "ABORT", "late");
  // The full list and "late" make one text more than the bound. The earlier ones go first, so
  // "late" is the one left out.
  log_abort_put_back(root.get(), aside);
  EXPECT_EQ(log_abort_count(root.get()), kLogMaxKept);
  EXPECT_EQ(take(log_messages(root.get(), "ABORT")).find("late"), std::string::npos);
  // Null is accepted, so the result of log_abort_set_aside can be handed back without a test.
  log_abort_put_back(root.get(), nullptr);
  EXPECT_EQ(log_abort_count(nullptr), 0);
}

TEST(LogText, JoinsWarningsAndNotices) {
  Tree root(tree_new_top("run"));
  tnode *log = files_entry(root.get(), "log");
  // With no messages the answer is null and not an empty text.
  EXPECT_EQ(log_warn_info_text(root.get()), nullptr);
  EXPECT_EQ(log_messages(root.get(), "WARNING"), nullptr);
  msg_report(log, "INFO", "i1");
  EXPECT_EQ(take(log_warn_info_text(root.get())), "i1\n\n");
  msg_report(log, "WARNING", "w1");
  msg_report(log, "WARNING", "w2");
  EXPECT_EQ(take(log_messages(root.get(), "WARNING")), "w1\nw2\n");
  // Warnings come first, and an empty line closes each section: "w1\nw2\n" and "\n", then "i1\n"
  // and "\n".
  EXPECT_EQ(take(log_warn_info_text(root.get())), "w1\nw2\n\ni1\n\n");
  EXPECT_EQ(log_messages(root.get(), "warning"), nullptr);  // exact category
  EXPECT_STREQ(tree_value_text(log_info_node(root.get())), "i1");
}

TEST(ErrorCopy, ReportsEveryTextAgainUnderTheTarget) {
  Tree from(tree_new_top("from"));
  Tree to(tree_new_top("to"));
  tnode *source = files_entry(from.get(), "log");
  tnode *target = files_entry(to.get(), "log");
  msg_report(source, "WARNING", "w1");
  msg_report(source, "ABORT", "a1");
  // The third argument limits the copy to one category, so w1 stays behind.
  EXPECT_EQ(error_copy_to(target, error_node(source), "ABORT"), 1);
  EXPECT_EQ(line(error_node(target)), "(error (ABORT a1 ) )");
  // error_copy_from takes the source first, whereas error_copy_to takes the target first. It
  // copies all categories and does not look for texts already there, so a1 appears twice.
  EXPECT_EQ(error_copy_from(source, target), 1);
  EXPECT_EQ(line(error_node(target)), "(error (ABORT a1 a1 ) (WARNING w1 ) )");
  // Copying a log into itself doubles it once and ends.
  EXPECT_EQ(error_copy_from(source, source), 1);
  EXPECT_EQ(line(error_node(source)), "(error (WARNING w1 w1 ) (ABORT a1 a1 ) )");
  EXPECT_EQ(error_copy_to(nullptr, error_node(source), nullptr), 0);
  EXPECT_EQ(error_copy_from(nullptr, target), 0);
}

}  // namespace
