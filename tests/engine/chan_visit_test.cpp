// Running an operation on every channel of a run: order, directories, and where the visit stops.
#include "engine/chan_visit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/chan_tree.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

// The second word names the file that load_chain writes and reads.
const char *const kArgs[] = {"tarvik", "top.txt"};

// The top with a probe and a repeater that has a probe of its own, loaded.
Tree load_chain(const RunDir &dir) {
  // Four channels in three levels: the top owns p1 and r, and r owns rp. File names carry ".txt",
  // whereas the visit reports channels by their tree names.
  dir.write("top.txt", "(top (datarate 10e9) (sources (tx1)) (probes (p1 p1.txt)) (rptr r.txt))");
  dir.write("p1.txt", "(p1 (sources (s1)))");
  dir.write("r.txt", "(r (sources (s1)) (probes (rp rp.txt)))");
  dir.write("rp.txt", "(rp (sources (s1)))");
  Tree top = engine_test::read("top.txt");
  EXPECT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1) << messages(top.get(), "ABORT");
  return top;
}

// Passed through the visit's untyped data pointer, so record must be given the address of a Visit
// and nothing else.
struct Visit {
  std::vector<std::pair<std::string, std::string>> seen;  // channel name, current directory
  std::string abort_in;                                   // channel whose operation aborts
};

// Notes the channel before it may abort, so an aborting channel still appears in seen. An empty
// abort_in matches none of the named channels. The result 7 is arbitrary but not 0, which lets a
// test tell a passed-on result from the 0 of a stopped visit.
int record(tnode *channel, void *data) {
  auto &visit = *static_cast<Visit *>(data);
  visit.seen.emplace_back(tree_name(channel), std::filesystem::current_path().string());
  if (visit.abort_in == tree_name(channel))
    msg_report(files_entry(channel, "log"), "ABORT", "probe failed on purpose");
  return 7;
}

TEST(ChanVisit, VisitsTheTopItsProbesThenTheRepeaterChainEachInItsDirectory) {
  RunDir dir;
  Tree top = load_chain(dir);
  Visit visit;
  EXPECT_EQ(chan_visit_data(top.get(), record, &visit), 7);
  // Directories nest by channel name, so rp runs in r/rp below its owner and the top runs in the
  // run folder itself.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"top", dir.root()}, {"p1", dir.at("p1")}, {"r", dir.at("r")}, {"rp", dir.at("r/rp")}};
  EXPECT_EQ(visit.seen, expected);
  // The visit changes the process's current directory and has to put it back; the stopped visits
  // below are held to the same rule.
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
  // Any node of a channel's tree starts the visit at its root.
  Visit from_node;
  tnode *sources = tree_find_child(top.get(), "sources");
  EXPECT_EQ(chan_visit_data(sources, record, &from_node), 7);
  EXPECT_EQ(from_node.seen.size(), 4u);
}

TEST(ChanVisit, AnAbortingProbeStopsTheVisitBeforeTheRepeater) {
  RunDir dir;
  Tree top = load_chain(dir);
  Visit visit;
  visit.abort_in = "p1";
  // The operation still returned 7 for p1, so the 0 comes from the ABORT found in the channel's
  // log.
  EXPECT_EQ(chan_visit_data(top.get(), record, &visit), 0);
  // Must hold before seen[1] is read.
  ASSERT_EQ(visit.seen.size(), 2u);
  EXPECT_EQ(visit.seen[1].first, "p1");
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());

  // The first channel that aborted is named in the top log with its messages.
  tnode *record_node = chan_collect_aborts(top.get());
  ASSERT_NE(record_node, nullptr);
  EXPECT_TRUE(
      has_message(top.get(), "ABORT", " sub channel 'p1' aborted 'probe failed on purpose'"))
      << messages(top.get(), "ABORT");
  // Once the top holds an ABORT, its record is the answer without a new visit.
  EXPECT_EQ(chan_collect_aborts(top.get()), record_node);
  // The text is still a single line, which shows that the second call recorded nothing more.
  EXPECT_EQ(messages(top.get(), "ABORT"), " sub channel 'p1' aborted 'probe failed on purpose'\n");
}

TEST(ChanVisit, NothingAbortedCollectsNothing) {
  RunDir dir;
  Tree top = load_chain(dir);
  EXPECT_EQ(chan_collect_aborts(top.get()), nullptr);
  EXPECT_EQ(messages(top.get(), "ABORT"), "");
}

TEST(ChanVisit, AChannelDirectoryThatCannotBeEnteredStopsTheVisit) {
  RunDir dir;
  Tree top = load_chain(dir);
  // A plain file takes the directory's name, so changing into it cannot succeed.
  std::filesystem::remove_all(dir.at("r"));
  dir.write("r", "no longer a directory");
  Visit visit;
  EXPECT_EQ(chan_visit_data(top.get(), record, &visit), 0);
  // The top and p1 were visited before the failure; neither r nor its probe rp reached the
  // operation.
  ASSERT_EQ(visit.seen.size(), 2u);
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
  const std::string text = " channel 'r': unable to change directory '" + dir.at("r") + "'";
  EXPECT_TRUE(has_message(top.get(), "ABORT", text)) << messages(top.get(), "ABORT");
  // The failure is expected in the repeater's own log as well as in the top's.
  EXPECT_TRUE(has_message(chan_rptr_tree(top.get()), "ABORT", text));
}

TEST(ChanVisit, AnAbortingTopIsRecordedOnceMoreAndStopsAtOnce) {
  RunDir dir;
  Tree top = load_chain(dir);
  Visit visit;
  visit.abort_in = "top";
  EXPECT_EQ(chan_visit_data(top.get(), record, &visit), 0);
  EXPECT_EQ(visit.seen.size(), 1u);
  // One line comes from record, the other is the visit's own record of the same text. The top is
  // not named as a sub channel here.
  EXPECT_EQ(messages(top.get(), "ABORT"), "probe failed on purpose\nprobe failed on purpose\n");
}

TEST(ChanVisit, NullArgumentsAreAnswered) {
  // The operation would return 1, so a 0 shows that it did not supply the answer.
  EXPECT_EQ(chan_visit_plain(nullptr, [](tnode *, void *) { return 1; }), 0);
  Tree lone = engine_test::parse("(lone)");
  EXPECT_EQ(chan_visit_plain(lone.get(), nullptr), 0);
  EXPECT_EQ(chan_collect_aborts(nullptr), nullptr);
}

}  // namespace
