/*
 * Checks the layer that reaches per-source channel records through an installable table of
 * operations. Without a table each lookup must give null or zero. With the fixture's table the
 * lookups must link tree nodes, record slots and bit periods to each other.
 */
#include "stimulus/stim_chan.h"

#include <gtest/gtest.h>

#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "stim_fixture.h"

namespace {

using korvex_test::Released;

TEST(StimChan, WithoutATableEveryOperationAnswersNothing) {
  // Holds only if no earlier test left its table installed.
  ASSERT_EQ(stim_chan_ops_installed(), nullptr);
  Released<tnode> root(tree_parse("(chan (sources (tx1 (stimulus (rand)))))"));
  tnode *source = tree_find_child(tree_find_child(root.get(), "sources"), "tx1");
  // An arbitrary address is enough, because without a table nothing may read the record behind it.
  int dummy = 0;
  EXPECT_EQ(stim_tx_array(root.get()), nullptr);
  EXPECT_EQ(stim_tx_count(root.get()), 0);
  EXPECT_EQ(stim_record_of(source), nullptr);
  EXPECT_EQ(stim_record_bitp(&dummy), 0.0);
  EXPECT_EQ(stim_record_bitgen(&dummy), nullptr);
  EXPECT_EQ(stim_record_set_bitgen(&dummy, nullptr), 0);
  EXPECT_EQ(stim_impulse_with_time(root.get()), nullptr);
  EXPECT_EQ(stim_train_setup(root.get()), 0);
  EXPECT_EQ(stim_chan_dt(root.get()), 0.0);
}

TEST(StimChan, InstalledTableAndTheTreeLookups) {
  {
    // The periods follow the order of the sources in the text, so tx2 has 2e-10 although it takes
    // slot 0 as the primary source.
    stim_test::Channel channel("(chan (sources (tx1 (stimulus (rand))) (tx2 (primary))))", 1e-12,
                               {1e-10, 2e-10});
    ASSERT_NE(stim_chan_ops_installed(), nullptr);
    EXPECT_EQ(stim_tx_count(channel.root()), 2);
    EXPECT_EQ(stim_chan_dt(channel.stimulus("tx1")), 1e-12);
    // Slot 0 is the primary source, and a record's owner is its source node.
    void **records = stim_tx_array(channel.root());
    EXPECT_EQ(stim_record_source(records[0]), channel.source("tx2"));
    EXPECT_EQ(stim_record_bitp(records[0]), 2e-10);
    EXPECT_EQ(stim_record_of(channel.source("tx1")), records[1]);
    tnode *rand = tree_find_child(channel.stimulus("tx1"), "rand");
    EXPECT_EQ(stim_source_node(rand), channel.source("tx1"));
    EXPECT_EQ(stim_source_node(channel.root()), nullptr);
  }
  // Leaving the inner scope destroys the fixture, which must take its table out again.
  EXPECT_EQ(stim_chan_ops_installed(), nullptr);
}

}  // namespace
