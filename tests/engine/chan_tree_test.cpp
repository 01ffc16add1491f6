// Navigation between the channels of a run and the system data they share.
#include "engine/chan_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "channel/chan_state.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"
#include "foundation/tree_text.h"

using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;
using engine_test::value_of;

namespace {

// Passed to load_channels with a count of 2; the second word must match the file that load writes.
const char *const kArgs[] = {"tarvik", "top.txt"};

// Writes the three command files, then reads and loads the top with quiet set to 1. The relative
// names resolve because the RunDir is the current directory, so the caller's dir must outlive the
// loading. A failed load is reported with its ABORT texts, but the tree is still returned.
Tree load(const RunDir &dir, const std::string &top, const std::string &probe,
          const std::string &rptr) {
  dir.write("top.txt", top);
  dir.write("p.txt", probe);
  dir.write("r.txt", rptr);
  Tree tree = engine_test::read("top.txt");
  EXPECT_EQ(engine_test::load_channels(tree.get(), 2, kArgs, 1), 1) << messages(tree.get(), "ABORT");
  return tree;
}

// Goes from the entry p under "probes", a node of the owner's tree, to the root of the separate
// tree loaded for it.
tnode *probe_of(tnode *channel) {
  return chan_sub_tree(tree_find_child(tree_find_child(channel, "probes"), "p"));
}

TEST(ChanTree, EveryChannelFindsItsOwnerUpstreamAndTop) {
  RunDir dir;
  // The top and the repeater both name p.txt, yet each gets its own probe tree. The repeater's
  // probe is therefore two links below the top.
  Tree top = load(dir, "(top (datarate 1e9) (sources (a)) (probes (p p.txt)) (rptr r.txt))",
                  "(p (sources (a)))", "(r (sources (a)) (probes (p p.txt)))");
  tnode *probe = probe_of(top.get());
  tnode *rptr = chan_rptr_tree(top.get());
  tnode *rptr_probe = probe_of(rptr);
  // The cases below dereference these channels, so a missing one has to end the test here.
  ASSERT_TRUE(probe && rptr && rptr_probe);

  struct Case {
    tnode *channel;
    tnode *upstream;
    int is_probe;
    int is_rptr;
    int path_length;
  };
  const Case cases[] = {
      {top.get(), nullptr, 0, 0, 1},
      {probe, top.get(), 1, 0, 2},
      {rptr, top.get(), 0, 1, 2},
      {rptr_probe, rptr, 1, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(tree_name(c.channel));
    tnode *inner = tree_find_child(c.channel, "sources");  // any node of the channel's tree
    EXPECT_EQ(chan_top(inner), top.get());
    EXPECT_EQ(chan_upstream(inner), c.upstream);
    EXPECT_EQ(chan_is_probe(inner), c.is_probe);
    EXPECT_EQ(chan_is_rptr(inner), c.is_rptr);
    // Controls and the log are looked up from inside each channel but must come from the top's
    // tree.
    EXPECT_EQ(chan_top_controls(inner), options_controls(top.get()));
    EXPECT_EQ(chan_top_file(inner, "log"), files_entry(top.get(), "log"));
    // The list returned by chan_path belongs to the caller, and Tree releases it.
    Tree path(chan_path(inner));
    ASSERT_TRUE(path);
    // References print nothing; count them: the channel and each upstream channel.
    int depth = 0;
    tnode *cursor = nullptr;
    // Starts at the channel itself and moves one link upstream per value; for the repeater's probe
    // that is probe, repeater, top, so depth ends at 3.
    tnode *expected = c.channel;
    for (tnode *v = tree_first_value(path.get(), &cursor); v;
         v = tree_next_value(&cursor), ++depth) {
      EXPECT_EQ(tree_pointer(v), expected);
      expected = chan_upstream(expected);
    }
    // The loop checks just the values it meets, so a path that stops too early is caught by this
    // count.
    EXPECT_EQ(depth, c.path_length);
  }
  // An owner node is the entry that names the channel, not the root of the owner's tree; the top
  // has none.
  EXPECT_EQ(chan_owner_node(top.get()), nullptr);
  EXPECT_EQ(chan_owner_node(probe), tree_find_child(tree_find_child(top.get(), "probes"), "p"));
}

TEST(ChanTree, AnOwnerWrittenInACommandFileIsNoLink) {
  // The text creates an ordinary child called owner. It must not be taken for the link that
  // loading makes, so this tree stays its own top.
  Tree forged = engine_test::parse("(top (owner top) (sources (a)))");
  EXPECT_EQ(chan_owner_node(forged.get()), nullptr);
  EXPECT_EQ(chan_top(forged.get()), forged.get());
}

TEST(ChanHolds, ASwitchIsAListOrAValue) {
  // Here nosrc is a plain value and Extra a sublist. Both are found whatever the case of the
  // letters, while the list's own name does not count as a member.
  Tree list = engine_test::parse("(debug nosrc (Extra 1))");
  EXPECT_NE(chan_holds(list.get(), "NOSRC"), nullptr);
  EXPECT_NE(chan_holds(list.get(), "extra"), nullptr);
  EXPECT_EQ(chan_holds(list.get(), "debug"), nullptr);
  EXPECT_EQ(chan_holds(list.get(), "other"), nullptr);
  EXPECT_EQ(chan_holds(nullptr, "x"), nullptr);
}

TEST(ChanMeasdelay, TheLargestOwnDelayOfAllChannels) {
  RunDir dir;
  // The three channels ask for 2 ns, 5 ns and -1, so the largest, 5 ns, must be the answer for the
  // top and the repeater alike.
  Tree top = load(dir,
                  "(top (datarate 1e9) (options (controls (measdelay 2e-9))) (sources (a))"
                  " (probes (p p.txt)) (rptr r.txt))",
                  "(p (options (controls (measdelay 5e-9))) (sources (a)))",
                  "(r (options (controls (measdelay -1))) (sources (a)))");
  // The probe's 5 ns is the system's; every channel's delay is at least that.
  EXPECT_DOUBLE_EQ(chan_measdelay(top.get(), 0), 5e-9);
  EXPECT_DOUBLE_EQ(chan_measdelay(chan_rptr_tree(top.get()), 0), 5e-9);
  EXPECT_EQ(value_of(sys_data(top.get()), "min_measdelay"), "5e-09");
  EXPECT_EQ(chan_measdelay(nullptr, 0), 0.0);
}

TEST(ChanMeasdelay, DelayInBitsAndModelsIgnoreBits) {
  RunDir dir;
  Tree top = engine_test::parse(
      "(top (datarate 1e9) (options (controls (measdelaybits 3)))"
      " (ami (rx.so (Reserved_Parameters (Ignore_Bits 7)))) (sources (a)))");
  // No channel state: the slot-0 transmitter's bit period is not known, so bits count 0.
  EXPECT_DOUBLE_EQ(chan_measdelay(top.get(), 0), 0.0);
  Tree with_models = engine_test::parse(
      "(top (datarate 1e9) (ami (rx.so (Reserved_Parameters (Ignore_Bits 7)))) (sources (a)))");
  // With 1 as second argument the 7 ignored bits count: at 1e9 bits per second they last 7 x 1 ns
  // = 7e-9 s.
  EXPECT_DOUBLE_EQ(chan_measdelay(with_models.get(), 1), 7e-9);
}

TEST(SysSimblks, KeepsTheLargestBlockCount) {
  Tree top = engine_test::parse("(top)");
  // The largest count so far is kept with the tree: 4 after 10 still answers 10. The last value
  // does not fit in 32 bits and must come back whole.
  EXPECT_EQ(sys_simblks(top.get(), 10), 10);
  EXPECT_EQ(sys_simblks(top.get(), 4), 10);
  EXPECT_EQ(sys_simblks(top.get(), 5000000000LL), 5000000000LL);
  EXPECT_EQ(sys_simblks(nullptr, 3), 0);
}

}  // namespace
