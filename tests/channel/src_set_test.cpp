/*
 * Builds small source trees from text, runs the compile step or one of its parts on them, and
 * checks the ids, responses and log lines that result. Tests of imp_sources_compile cover the
 * whole way from the impulse files of a source to its response, the choice of the primary, the
 * numbering and the logged interference ratios. Other tests call one part directly on a tree whose
 * state is set by hand. Controls and root items such as the bit period have to be in the tree
 * before the call, because they steer it. A new Channel is built for each case, so that marks and
 * messages of one case cannot show up in the next.
 */
#include "channel/src_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/imp_channel_helpers.h"
#include "channel/imp_src.h"
#include "channel/pulse_metrics.h"
#include "foundation/str.h"

namespace {

using korvex_test::Channel;
using korvex_test::expect_near_rows;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::take;
using korvex_test::time_rows;

// Responses at dt = 0.25 s: the step pair (area 1), the pulse pair (area 0.75) and the step pair
// with an rx that sets in one step later (area 1).
const char kStep[] = "(impfile @imp_tx_step.txt @imp_rx_step.txt)";
// With 0.75 this is the smallest area of the four pairs, so an unmarked pulse source loses to the
// others.
const char kPulse[] = "(impfile @imp_tx_pulse.txt @imp_rx_pulse.txt)";
const char kLate[] = "(impfile @imp_tx_step.txt @imp_rx_step_late.txt)";
// The scale doubles the step response to area 2, so this pair wins whenever no source is marked.
const char kDouble[] = "(impfile @imp_tx_step.txt @imp_rx_step.txt (scale 2))";

// The newline is part of the search, so the text must reach the end of a logged line. The start is
// not anchored: the tail of a longer line matches too.
bool has(const std::string &log, const std::string &line) {
  return log.find(line + "\n") != std::string::npos;
}

// Ids are compared as text. A source without an id reads as an empty string, which the tests with
// a lone source rely on.
std::string id_of(const Channel &ch, const char *source) {
  return Channel::value(ch.list(source), "id");
}

// Three sources s1, s2, s3 with the given items, the root's bit period 1 s.
std::string three(const std::string &a, const std::string &b, const std::string &c) {
  // Each argument is the inside of one source, so a caller can append items such as a primary mark
  // or a bit period behind the impfile list.
  return "(sources (s1 " + a + ") (s2 " + b + ") (s3 " + c + "))";
}

// The mark outweighs the area: s2 gets 0 although its pulse is the smallest, and the rest take 1
// and 2 in tree order.
TEST(ImpSourcesCompile, MarkedPrimaryGetsIdZeroAndTheOthersCountInOrder) {
  Channel ch(three(kStep, std::string(kPulse) + " (primary)", kLate));
  ch.add("(bitp 1)");
  ASSERT_EQ(imp_sources_compile(ch.root()), 1) << ch.messages("ABORT");
  EXPECT_EQ(id_of(ch, "s1"), "1");
  EXPECT_EQ(id_of(ch, "s2"), "0");
  EXPECT_EQ(id_of(ch, "s3"), "2");
  // The crosstalk drivers take the primary's impfile as their main channel, sharing its response.
  for (const char *driver : {"s1", "s3"}) {
    // This compares pointers: both lists must hold the same response object, not an equal copy.
    EXPECT_EQ(ch.response(driver, "primchan_impfile"), ch.response("s2")) << driver;
    EXPECT_TRUE(
        has(ch.messages("WARNING"),
            std::string(" No primary channel information for xtalk driver '") + driver + "'"));
    EXPECT_TRUE(has(ch.messages("WARNING"),
                    std::string(" '") + driver +
                        "' is a xtalk driver without its own main channel information; assuming "
                        "its main channel identical to the primary channel represented by "
                        "'s2->chan'"));
  }
  // The primary is its own main channel, so no such list may be added to it.
  EXPECT_EQ(tree_find_child(ch.source("s2"), "primchan_impfile"), nullptr);
  EXPECT_EQ(ch.messages("ABORT"), "");
}

// Without a mark the areas decide. In the first case they are 1, 0.75 and 2, so s3 gets 0 while s1
// and s2 get 1 and 2. In the second they are 1, 0.75 and 1, a tie between s1 and s3.
TEST(ImpSourcesCompile, UnmarkedPrimaryIsTheLargestArea) {
  struct Case {
    std::string sources;
    const char *primary;
    const char *ids[3];
  };
  const Case cases[] = {
      {three(kStep, kPulse, kDouble), "s3", {"1", "2", "0"}},
      // Equal areas: the later source does not win.
      {three(kLate, kPulse, kStep), "s1", {"0", "1", "2"}},
  };
  for (const Case &c : cases) {
    Channel ch(c.sources);
    ASSERT_EQ(imp_sources_compile(ch.root()), 1);
    const std::string primary = c.primary;
    EXPECT_TRUE(has(ch.messages("WARNING"), " Primary tx is not explicitly identified "));
    EXPECT_TRUE(has(ch.messages("INFO"),
                    " primary channel has been identified as '" + primary + "->chan'"));
    // The choice is written back into the source as a mark, so a later search for the marked
    // source finds it.
    EXPECT_NE(tree_find_path(ch.source(c.primary), "Primary"), nullptr);
    const char *names[] = {"s1", "s2", "s3"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(id_of(ch, names[i]), c.ids[i]) << names[i];
  }
}

// Two sources marked: the primary is the last one, and only it gets id 0; the other marked one
// is numbered like a crosstalk driver. The ratio log follows the first mark.
TEST(ImpSourcesCompile, OnlyThePrimaryOfTwoMarkedGetsIdZero) {
  // The two spellings show that the mark is matched without regard to case.
  Channel ch(three(std::string(kStep) + " (primary)", kPulse, std::string(kLate) + " (Primary)"));
  ch.add("(bitp 1)");
  ASSERT_EQ(imp_sources_compile(ch.root()), 1);
  EXPECT_EQ(id_of(ch, "s1"), "1");
  EXPECT_EQ(id_of(ch, "s2"), "2");
  EXPECT_EQ(id_of(ch, "s3"), "0");
  EXPECT_TRUE(has(ch.messages("WARNING"),
                  " Source 's1' is marked primary, but the primary tx is 's3'; its id is '1'"));
  // s1 counts as a crosstalk driver here, so it borrows the main channel of s3.
  EXPECT_EQ(ch.response("s1", "primchan_impfile"), ch.response("s3"));
  // The lookup returns the first mark in tree order, which is not the source with id 0.
  EXPECT_EQ(src_find_primary(ch.root()), ch.source("s1"));

  double s = 0, i = 0;
  // The expected ratio is computed from s1, the source the lookup returns, at the 1 s bit period
  // of the root.
  pulse_isi_ratio_ui(ch.response("s1"), 1.0, 0, &s, &i);
  EXPECT_TRUE(has(ch.messages("INFO"), " primary channel signal to interference ratio = '" +
                                           take(str_printf("%lg", s / i)) + "'"));
}

// In the unmarked run the areas have to be compared before anything is deleted, since only its
// area of 2 makes s3 the primary. In the marked run s2 stays despite the smallest area.
TEST(ImpSourcesCompile, XtalkIgnoreKeepsThePrimaryOnly) {
  for (const char *marked : {"", " (primary)"}) {
    // Unmarked, the largest area (s3) is the primary; marked, s2.
    const bool is_marked = *marked != 0;
    Channel ch(three(kStep, std::string(kPulse) + marked, kDouble));
    ch.control("(xtalk_ignore)");
    ASSERT_EQ(imp_sources_compile(ch.root()), 1);
    const char *kept = is_marked ? "s2" : "s3";
    for (const char *name : {"s1", "s2", "s3"}) {
      const bool stays = std::string(name) == kept;
      EXPECT_EQ(ch.source(name) != nullptr, stays) << name;
      if (!stays) {
        // The logged text itself begins with a line break, so the expected string does too.
        EXPECT_TRUE(has(
            ch.messages("INFO"),
            std::string("\n   switch 'xtalk_ignore' found. deleting xtalk driver '") + name + "'"));
      }
    }
    EXPECT_EQ(id_of(ch, kept), "");  // a lone source keeps no id
  }
}

// A single source becomes the primary without a comparison, so neither a warning nor an id may
// appear.
TEST(ImpSourcesCompile, LoneSourceIsPrimaryWithoutIdAndSettles) {
  Channel ch("(sources (s1 " + std::string(kStep) + "))");
  ch.add("(bitp 1)");
  ch.control("(relerr 0.1)");
  ASSERT_EQ(imp_sources_compile(ch.root()), 1);
  EXPECT_NE(tree_find_path(ch.source("s1"), "Primary"), nullptr);
  EXPECT_EQ(id_of(ch, "s1"), "");
  // The step response runs 0, 0, 0.8, 1.6 and so on, so row 1 is the last one before it leaves the
  // 0.1 tolerance.
  EXPECT_EQ(Channel::value(ch.list("s1"), "relerr_start"), "1");
  EXPECT_EQ(tree_find_child(ch.source("s1"), "primchan_impfile"), nullptr);
  EXPECT_EQ(ch.messages("WARNING"), "");
  // One ratio: no crosstalk.
  EXPECT_NE(ch.messages("INFO").find(" primary channel signal to interference ratio = '"),
            std::string::npos);
  EXPECT_EQ(ch.messages("INFO").find("including xtalk"), std::string::npos);
}

// s2 fails in each case: it has no impfile, its own tx file cannot be opened, or the rx file of
// its main channel cannot. Sources are taken in order and the first failure stops the work, so s1
// has a response and s3 has none.
TEST(ImpSourcesCompile, FailuresEndTheCompilation) {
  struct Case {
    std::string sources;
    std::string abort;
  };
  const Case cases[] = {
      {three(kStep, "(bitp 1)", kLate), " No impulse information for source 's2'"},
      {three(kStep, "(impfile /nonexistent/tx @imp_rx_step.txt)", kLate),
       "Unable to open tx imp file for source 's2'"},
      {three(kStep, std::string(kStep) + " (primchan_impfile @imp_tx_step.txt /nonexistent/rx)",
             kLate),
       "Unable to open  imp file for source 's2'"},
  };
  for (const Case &c : cases) {
    Channel ch(c.sources);
    EXPECT_EQ(imp_sources_compile(ch.root()), 0) << c.abort;
    EXPECT_TRUE(has(ch.messages("ABORT"), c.abort)) << ch.messages("ABORT");
    EXPECT_NE(ch.response("s1"), nullptr);
    EXPECT_EQ(ch.response("s3"), nullptr);  // not compiled
  }
  // A substitution error ends it too.
  Channel ch(three(kStep, "(impfile @imp_pair3.txt)", kLate));
  // Two files are offered for a list that holds one. The substitution refuses this, so s2 is never
  // loaded.
  ch.control("(impfile (s2 a b))");
  EXPECT_EQ(imp_sources_compile(ch.root()), 0);
  EXPECT_EQ(ch.response("s2"), nullptr);
  EXPECT_EQ(imp_sources_compile(nullptr), 0);
}

// Scale 0 makes both areas 0, and an area of 0 cannot win. The compile still returns 1, so the
// return value alone does not tell a caller that the primary is missing. The ids start at 1 and
// none is 0.
TEST(ImpSourcesCompile, NoPrimaryFoundLeavesAnAbortButCompiles) {
  const std::string flat = "(impfile @imp_tx_step.txt @imp_rx_step.txt (scale 0))";
  Channel ch("(sources (s1 " + flat + ") (s2 " + flat + "))");
  EXPECT_EQ(imp_sources_compile(ch.root()), 1);
  EXPECT_TRUE(has(ch.messages("ABORT"), " Unable to identify primary tx"));
  EXPECT_EQ(id_of(ch, "s1"), "1");
  EXPECT_EQ(id_of(ch, "s2"), "2");
}

TEST(ImpSourcesCompile, SubstitutedFilesAreLoaded) {
  Channel ch("(sources (s1 " + std::string(kStep) + "))");
  // One file given for a two-file list replaces the second, so the tx step stays and the late rx
  // moves the rise from row 2 to row 3.
  ch.control("(impfile (s1 @imp_rx_step_late.txt))");
  ASSERT_EQ(imp_sources_compile(ch.root()), 1);
  EXPECT_EQ(tree_value_count(ch.list("s1")), 5);  // both files, ref, refstep, the response
  // No relerr is set, so both zero rows at the tail stay. The same pair under relerr 0.1 in the
  // trim test ends after one.
  expect_near_rows(real_rows(ch.response("s1")),
                   time_rows({0, 0, 0, 0.8, 1.6, 0.8, 0.8, 0, 0}, 0.25));
}

// Files are swapped by count: one new file replaces the last in the list, two replace both, and a
// third is dropped. Nested items such as (start 1) survive this, but a substitution with a type or
// totalreplace item takes the place of the whole list. Two files for a one-file list abort and
// leave the list unchanged.
TEST(ImpSubstitute, ReplacesFilesOrTheWholeList) {
  struct Case {
    const char *list;
    const char *substitution;
    const char *expected;
    bool aborts;
  };
  const Case cases[] = {
      {"(impfile tx rx (start 1))", "(s1 rx2)", "(impfile tx rx2 (start 1 ) )", false},
      {"(impfile tx rx)", "(s1 tx2 rx2)", "(impfile tx2 rx2 )", false},
      {"(impfile pair)", "(s1 pair2)", "(impfile pair2 )", false},
      {"(impfile tx rx)", "(s1 tx2 rx2 rx3)", "(impfile tx2 rx2 )", false},
      {"(impfile tx rx (start 1))", "(s1 step (type step))", "(impfile step (type step ) )", false},
      {"(impfile tx rx (start 1))", "(s1 a b (totalreplace))", "(impfile a b (totalreplace ) )",
       false},
      {"(impfile pair)", "(s1 a b)", "(impfile pair )", true},
      {"(impfile pair)", "(s1 (type step))", "(impfile pair )", false},  // no file to give
      {"(impfile (type step))", "(s1 a)", "(impfile (type step ) )", false},
      {"(impfile tx rx)", "(s2 a)", "(impfile tx rx )", false},  // another source's
  };
  for (const Case &c : cases) {
    Channel ch(std::string("(sources (s1 ") + c.list + "))");
    const std::string table = std::string("(impfile ") + c.substitution + ")";
    ch.control(table.c_str());
    // Only the list is passed, so the source name to look up in the table has to come from the
    // list's place in the tree.
    imp_substitute(ch.list("s1"));
    SCOPED_TRACE(std::string(c.list) + " " + c.substitution);
    // The expected texts carry the spacing of the tree printer, with a blank before each closing
    // parenthesis.
    EXPECT_EQ(take(tree_to_line(ch.list("s1"))), c.expected);
    EXPECT_EQ(ch.messages("ABORT") != "", c.aborts);
    if (c.aborts) {
      // The message quotes the whole substitution table from the controls, not the impfile list of
      // the source.
      EXPECT_TRUE(has(ch.messages("ABORT"),
                      "Imp Subst Syntax error; the number of files specified for 's1' in '" +
                          take(tree_to_line(tree_find(options_controls(ch.root()), "impfile"))) +
                          "' is incorrect"));
    }
  }
  Channel ch("(sources (s1 (impfile tx rx)))");
  ch.control("(impfile (s1 a b (totalreplace)))");
  imp_substitute(ch.list("s1"));
  EXPECT_TRUE(has(ch.messages("INFO"),
                  "Imp Substitution , impulse in 's1' being replaced with contents '(impfile (s1 "
                  "a b (totalreplace ) ) )'"));
  EXPECT_TRUE(has(ch.messages("INFO"), "Imp Subst totally replacing 's1' impulse"));
  // Null has to be accepted quietly; there is no result to check.
  imp_substitute(nullptr);
}

// Without a value trimimpstart cuts each response at its own start, so both begin with 0, 0.8.
// With 1 both are cut at the smaller start, row 1, and the main channel keeps its delay of one
// row: 0, 0, 0.8. Without trimimpstart no leading row is removed.
TEST(ImpTrimStart, CutsAtOwnOrCommonSettlingStart) {
  struct Case {
    const char *relerr;
    korvex_test::Rows impfile, main_channel;
  };
  const Case cases[] = {
      {"(relerr 0.1 (trimimpstart))", time_rows({0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25),
       time_rows({0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25)},
      {"(relerr 0.1 (trimimpstart 1))", time_rows({0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25),
       time_rows({0, 0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25)},
      {"(relerr 0.1)", time_rows({0, 0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25),
       time_rows({0, 0, 0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25)},
  };
  for (const Case &c : cases) {
    // The impfile settles from row 1, its main channel from row 2.
    Channel ch("(sources (s1 " + std::string(kStep) +
               " (primchan_impfile @imp_tx_step.txt @imp_rx_step_late.txt)))");
    ch.control(c.relerr);
    const bool trims = std::string(c.relerr).find("trim") != std::string::npos;
    ASSERT_EQ(imp_sources_compile(ch.root()), 1);
    SCOPED_TRACE(c.relerr);
    expect_near_rows(real_rows(ch.response("s1")), c.impfile);
    expect_near_rows(real_rows(ch.response("s1", "primchan_impfile")), c.main_channel);
    // The settling start is a row index into the uncut response, so it has to go once the rows are
    // cut.
    for (const char *list : {"impfile", "primchan_impfile"})
      EXPECT_EQ(tree_find_child(ch.list("s1", list), "relerr_start") == nullptr, trims) << list;
    // The compile has already trimmed, yet this second call returns 1: the result says that
    // trimming is switched on, not that rows were removed.
    EXPECT_EQ(imp_trim_start(ch.root()), trims ? 1 : 0);
  }
}

TEST(ImpTrimStart, CutResponseKeepsItsFirstValueAndOwner) {
  Channel ch("(sources (s1 (impfile a b (relerr_start 2))) (s2 (impfile (relerr_start 1))))");
  ch.control("(relerr (trimimpstart))");
  tnode *list = ch.list("s1");
  // The list takes the matrix over and releases it with obj_release, so the test must not.
  tree_append_userdata(list, real_matrix({{0, 5}, {1, 6}, {2, 7}, {3, 8}}), obj_release);
  ASSERT_EQ(imp_trim_start(ch.root()), 1);
  // Start 2 drops two rows and leaves 7 and 8 at times 2 and 3. The times move back to 0 and 1,
  // and the first value is set to the old first value, so 7 becomes 5.
  expect_near_rows(real_rows(ch.response("s1")), {{0, 5}, {1, 8}});
  EXPECT_EQ(obj_owner(ch.response("s1")), list);
  EXPECT_EQ(tree_find_child(list, "relerr_start"), nullptr);
  // A list without a response keeps its settling start.
  EXPECT_NE(tree_find_child(ch.list("s2"), "relerr_start"), nullptr);
}

// With the copy flag at 0 a driver without a main channel is reported but left as it is. s3 brings
// its own list and draws no warning; comparing the whole message text proves that nothing else was
// logged.
TEST(SrcMarkPrimary, WithoutCopyOnlyWarns) {
  Channel ch(
      "(sources (s1 (impfile a) (primary)) (s2 (impfile b)) (s3 (impfile c) "
      "(primchan_impfile d)))");
  EXPECT_EQ(src_mark_primary(ch.root(), 0), 1);
  EXPECT_EQ(ch.messages("WARNING"), " No primary channel information for xtalk driver 's2'\n");
  EXPECT_EQ(tree_find_child(ch.source("s2"), "primchan_impfile"), nullptr);

  // A lone source is marked even though no response is loaded and no area is known.
  Channel lone("(sources (s1 (impfile a)))");
  EXPECT_EQ(src_mark_primary(lone.root(), 1), 1);
  EXPECT_NE(tree_find_path(lone.source("s1"), "Primary"), nullptr);
  // An empty source list counts as success, with no primary to find.
  Channel none("(sources)");
  EXPECT_EQ(src_mark_primary(none.root(), 1), 1);
  EXPECT_EQ(src_find_primary(none.root()), nullptr);
}

// The expected ratios are rebuilt by hand: s and i come from the primary, x from the two crosstalk
// sources. Both parts of a crosstalk response disturb the primary, hence in + out.
TEST(SrcSirReport, RatiosAgainstTheEnergiesOfEachResponse) {
  struct Case {
    const char *primary_bitp;  // items of the primary besides its impfile
    double bitp;               // the bit period the ratios use
  };
  // A bit period inside the primary takes precedence over the 1 s of the root, and it then applies
  // to the crosstalk responses as well.
  const Case cases[] = {{"", 1.0}, {"(bitp 0.5)", 0.5}};
  for (const Case &c : cases) {
    Channel ch(three(std::string(kStep) + " (primary) " + c.primary_bitp, kPulse, kLate));
    ch.add("(bitp 1)");
    ASSERT_EQ(imp_sources_compile(ch.root()), 1);
    double s = 0, i = 0, x = 0;
    pulse_isi_ratio_ui(ch.response("s1"), c.bitp, 0, &s, &i);
    for (const char *other : {"s2", "s3"}) {
      double in = 0, out = 0;
      pulse_isi_ratio_ui(ch.response(other), c.bitp, 0, &in, &out);
      x += in + out;
    }
    // If x were 0, the ratio with crosstalk would equal the plain one and the checks could not
    // tell them apart.
    ASSERT_GT(x, 0.0);
    auto text = [](double v) { return take(str_printf("%lg", v)); };
    const std::string info = ch.messages("INFO");
    SCOPED_TRACE(c.primary_bitp);
    EXPECT_TRUE(has(info, " primary channel signal to interference ratio = '" + text(s / i) + "'"));
    EXPECT_TRUE(
        has(info, " signal to interference ratio including xtalk = '" + text(s / (i + x)) + "'"));
    EXPECT_TRUE(has(info, " xtalk to signal ratio = '" + text(x / s) + "'"));
  }
  // No bit period, or no response: nothing logged.
  Channel ch(three(std::string(kStep) + " (primary)", kPulse, kLate));
  // A missing bit period does not fail the compile; only the report has nothing to work with and
  // returns 0.
  ASSERT_EQ(imp_sources_compile(ch.root()), 1);
  EXPECT_EQ(src_sir_report(ch.root()), 0);
  EXPECT_EQ(ch.messages("INFO").find("signal to interference"), std::string::npos);
  Channel bare("(sources (s1 (impfile a)))");
  bare.add("(bitp 1)");
  EXPECT_EQ(src_sir_report(bare.root()), 0);
}

}  // namespace
