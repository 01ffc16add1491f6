/*
 * Checks the channel-wide values reached from a node of a channel tree: the state view kept as the
 * root's first user data, the bit period looked up in the tree's text entries, and the statistics
 * that snrstat_put gathers under the root. The calls accept a nested node or the root itself, and
 * a null node gives null or zero.
 */
#include "channel/chan_state.h"

#include <gtest/gtest.h>

#include <string>

#include "common/owned.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::Released;
using korvex_test::take;

// A channel root "chan" holding the parsed list.
tnode *channel_with(const char *text) {
  tnode *root = tree_new_top("chan");
  tree_add_node(root, tree_parse(text));
  return root;
}

TEST(ChanState, CachedIsTheRootsFirstUserDataWhenItIsAView) {
  const double bitp = 2e-10;
  Released<tnode> root(channel_with("(sources (s1 (impfile a b)))"));
  chan_state_view *view = chan_state_view_new(1e-12, &bitp);
  // The tree releases the view together with the root, so the test never frees it.
  tree_append_userdata(root.get(), view, obj_release);
  tnode *impfile = tree_find(root.get(), "impfile");

  // The lookup climbs from the nested node to the root, so both calls find the same view.
  EXPECT_EQ(chan_state_cached(impfile), view);
  EXPECT_EQ(chan_state_cached(root.get()), view);
  EXPECT_EQ(chan_dt_ptr(view), &view->dt);
  EXPECT_EQ(*chan_dt_ptr(chan_state_cached(impfile)), 1e-12);
  EXPECT_EQ(chan_bitp_value(impfile), 2e-10);
  view->first_bitp = nullptr;
  EXPECT_EQ(chan_bitp_value(impfile), 0.0);
}

TEST(ChanState, NoViewGivesNullAndZero) {
  Released<tnode> bare(channel_with("(sources (s1))"));
  // A matrix as the first user-data value is no channel state, even with a view behind it.
  Released<tnode> other(channel_with("(sources (s1))"));
  // Only the first user-data value counts: the search does not go on to the view appended next.
  tree_append_userdata(other.get(), tlmx_new(1, 1, 0, nullptr), obj_release);
  tree_append_userdata(other.get(), chan_state_view_new(1.0, nullptr), obj_release);

  for (tnode *root : {bare.get(), other.get()}) {
    EXPECT_EQ(chan_state_cached(tree_find(root, "s1")), nullptr);
    EXPECT_EQ(chan_bitp_value(root), 0.0);
  }
  EXPECT_EQ(chan_state_cached(nullptr), nullptr);
  EXPECT_EQ(chan_dt_ptr(nullptr), nullptr);
  EXPECT_EQ(chan_bitp_value(nullptr), 0.0);
}

TEST(ChanState, BitpFromTheNodeItsStimulusOrTheRoot) {
  struct Case {
    const char *tree;
    double expected;
  };
  // The order is the node's own bitp, its datarate as 1 / rate, the same pair in its stimulus,
  // then the root. A bitp that is not positive is passed over: -1 with datarate 4e9 gives 1 / 4e9
  // = 0.25e-9.
  const Case cases[] = {
      {"(x (s (bitp 1e-10) (datarate 1e9)))", 1e-10},
      {"(x (s (bitp -1) (datarate 4e9)))", 0.25e-9},
      {"(x (s (stimulus (bitp 3e-10))))", 3e-10},
      {"(x (s (stimulus (datarate 5e9))))", 0.2e-9},
      {"(x (s (bitp 0)))", 2e-9},  // the root's datarate below
      {"(x (s (impfile a b)))", 2e-9},
  };
  for (const Case &c : cases) {
    Released<tnode> root(channel_with(c.tree));
    // Each case gets this fallback, 1 / 0.5e9 = 2e-9, which shows only where the node and its
    // stimulus give nothing usable.
    tree_add_node(root.get(), tree_parse("(datarate 0.5e9)"));
    EXPECT_DOUBLE_EQ(chan_bitp(tree_find(root.get(), "s")), c.expected) << c.tree;
  }
  Released<tnode> root(channel_with("(x (s (bitp 1e-10)))"));
  // The bitp inside s is not picked up from above; a stimulus directly under the root is, as the
  // next lines show.
  EXPECT_EQ(chan_bitp(root.get()), 0.0);  // the root names none itself
  tree_add_node(root.get(), tree_parse("(stimulus (bitp 4e-10))"));
  EXPECT_DOUBLE_EQ(chan_bitp(root.get()), 4e-10);
  EXPECT_EQ(chan_bitp(nullptr), 0.0);
}

TEST(ChanState, SnrstatPutAppendsCopiesUnderTheRoot) {
  Released<tnode> root(channel_with("(sources (s1 (impfile a b)))"));
  tnode *impfile = tree_find(root.get(), "impfile");
  std::string text = "0.5";
  EXPECT_EQ(snrstat_put(impfile, "stepresponse", text.c_str()), 1);
  // Overwrites the buffer after the call: the 0.5 expected below survives only if the text was
  // copied.
  text = "changed";
  EXPECT_EQ(snrstat_put(root.get(), "stepresponse", "0.75"), 1);
  // Both puts end in one entry, in call order, though one came through a nested node and the other
  // through the root.
  EXPECT_EQ(take(tree_to_line(tree_find_path(root.get(), "snrstat"))),
            "(snrstat (stepresponse 0.5 0.75 ) )");

  EXPECT_EQ(snrstat_put(impfile, nullptr, "1"), 0);
  EXPECT_EQ(snrstat_put(impfile, "", "1"), 0);
  EXPECT_EQ(snrstat_put(impfile, "x", nullptr), 0);
  EXPECT_EQ(snrstat_put(nullptr, "x", "1"), 0);
  // A root made without a name takes no statistics, even with a good key and value.
  Released<tnode> unnamed(tree_new());
  EXPECT_EQ(snrstat_put(unnamed.get(), "x", "1"), 0);
}

}  // namespace
