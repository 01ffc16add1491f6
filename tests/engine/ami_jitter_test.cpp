// The jitter and noise terms AMI models declare: found in the channel tree, brought to UI in
// place once, and gathered with the root's own lists.
#include "engine/ami_jitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_channel.h"
#include "engine/ami_host.h"
#include "engine/chan_state.h"
#include "engine_support.h"
#include "foundation/num.h"

using engine_test::make_channel;
using engine_test::Tree;

namespace {

const char kChannel[] =
    "(top (bitp 1e-10) (options (controls %s))"
    " (jitternoise (jitter (pj (type pj) 0.01)) (noise (gn (type gauss) 0.001)))"
    " (sources (t1 (ami (tx.so (Reserved_Parameters (Tx_Rj 2e-12 (type Float))"
    " (Tx_Dj 0.1 (type ui)) (Tx_Sj 1e-12 (type Float)) (Tx_Sj_Frequency 1e6 (type Float))"
    " (Tx_DCD 1e-12))))))"
    " (ami (rx1.so (Reserved_Parameters (Rx_Rj 1e-12 (type Float))))"
    " (rx2.so (Reserved_Parameters (Rx_noise 0.01 (type Float)) (Rx_Rj 3e-12 (type float))"
    " (Rx_Clock_Recovery_Rj 2e-12 (type Float))"
    " (Rx_Clock_Recovery_Mean (type ui) 0.05)))))";

Tree channel(const std::string &controls) {
  std::string text = kChannel;
  text.replace(text.find("%s"), 2, controls);
  Tree top = engine_test::parse(text);
  make_channel(top.get(), 1e-10 / 32, 8);
  return top;
}

// Reads the term's first plain value, which may come after a nested list, as in
// Rx_Clock_Recovery_Mean where (type ui) precedes 0.05.
double value(tnode *term) { return num_parse(tree_value_text(term)); }

TEST(AmiReservedTerm, TermsBecomeUiOnceAndOnlyTheLastReceiverCounts) {
  Tree top = channel("");
  struct Case {
    const char *name;
    double expected;
    const char *type;
  };
  // All rows share one tree, so their order matters: tx_rj finds the term Tx_Rj already converted.
  // Dividing by the bit period again would turn 0.02 into 2e8. A null type means the term must
  // have no type entry at all.
  const Case cases[] = {
      {"Tx_Rj", 0.02, "ui"},     {"tx_rj", 0.02, "ui"},  // a second lookup leaves it so
      {"Tx_Dj", 0.1, "ui"},      {"Tx_DCD", 1e-12, nullptr},
      {"Rx_Rj", 0.03, "ui"},     {"Rx_noise", 0.01, "Float"},
      {"Rx_Clock_Recovery_Mean", 0.05, "ui"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tnode *term = ami_reserved_term(top.get(), c.name);
    ASSERT_NE(term, nullptr);
    EXPECT_NEAR(value(term), c.expected, c.expected * 1e-12);
    EXPECT_EQ(tree_value_count(term), c.type ? 2 : 1);  // the amount and "type"
    const char *type = tree_value_text(tree_find_child(term, "type"));
    if (c.type)
      EXPECT_STREQ(type, c.type);
    else
      EXPECT_EQ(type, nullptr);
  }
  tnode *sj = ami_reserved_term(top.get(), "Tx_Sj");
  ASSERT_NE(sj, nullptr);
  // The amount becomes 1e-12 / 1e-10 = 0.01 UI, and the separate Tx_Sj_Frequency is folded in as
  // cycles per UI: 1e6 Hz * 1e-10 s = 1e-4.
  EXPECT_NEAR(value(sj), 0.01, 1e-14);
  EXPECT_NEAR(value(tree_find_child(sj, "cycperui")), 1e-4, 1e-16);
  EXPECT_EQ(tree_value_count(tree_find_child(sj, "cycperui")), 1);
  // A repeated lookup must not append a second frequency to the cycperui entry.
  ami_reserved_term(top.get(), "Tx_Sj");
  EXPECT_EQ(tree_value_count(tree_find_child(sj, "cycperui")), 1);
  // The first receiver model's term stays as given.
  tnode *first = tree_find(tree_find_child(top.get(), "ami"), "Rx_Rj");
  EXPECT_STREQ(tree_value_text(first), "1e-12");
  EXPECT_EQ(ami_reserved_term(top.get(), "Rx_Dj"), nullptr);
  EXPECT_EQ(ami_reserved_term(nullptr, "Tx_Rj"), nullptr);
}

TEST(AmiReservedTerm, WithoutABitPeriodNothingIsConverted) {
  // No bitp here, so there is no period to divide by; comparing text rather than numbers shows the
  // value was not even rewritten.
  Tree top = engine_test::parse("(top (ami (rx.so (Reserved_Parameters (Rx_Rj 1e-12 (type Float))))))");
  tnode *term = ami_reserved_term(top.get(), "Rx_Rj");
  ASSERT_NE(term, nullptr);
  EXPECT_STREQ(tree_value_text(term), "1e-12");
  // Transmitter terms need the channel's source array.
  EXPECT_EQ(ami_reserved_term(top.get(), "Tx_Rj"), nullptr);
}

// The names of the terms gathered under which ("jitter" or "noise"), in order.
std::vector<std::string> gathered(tnode *tree, const char *which) {
  // The gathered nodes carry pointers to the terms as user data, so the names come from the terms
  // themselves.
  std::vector<std::string> names;
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(tree_find_path(tree, which), &cursor); data;
       data = tree_next_userdata(&cursor))
    names.push_back(tree_name(static_cast<tnode *>(data)));
  return names;
}

TEST(AmiJitterNoise, WhatIsGatheredFollowsClockSourceAndRunKind) {
  using Names = std::vector<std::string>;
  struct Case {
    const char *controls;
    bool ext_clock;
    int skip_rx;
    Names jitter;
    Names noise;
  };
  // The lists compare in order, and that order is not the declared one: Rx_Clock_Recovery_Mean
  // comes before Rx_Clock_Recovery_Rj. An external clock swaps the clock recovery terms for Rx_Rj,
  // stat brings in the transmitter terms, and add_tx_rj only Tx_Rj. AMIJitterNoiseOff drops the
  // model terms even with stat, but keeps the root's own pj and gn.
  const Case cases[] = {
      {"", false, 0, {"pj", "Rx_Clock_Recovery_Mean", "Rx_Clock_Recovery_Rj"}, {"gn", "Rx_noise"}},
      {"", true, 0, {"pj", "Rx_Rj"}, {"gn", "Rx_noise"}},
      {"(stat)", true, 0, {"pj", "Tx_Rj", "Tx_Dj", "Tx_Sj", "Tx_DCD"}, {"gn", "Rx_noise"}},
      {"(add_tx_rj)", false, 1, {"pj", "Tx_Rj"}, {"gn"}},
      {"(AMIJitterNoiseOff) (stat)", false, 0, {"pj"}, {"gn"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.controls) + (c.ext_clock ? " ext clock" : ""));
    // Each case needs a fresh tree, since gathering may convert terms in place and the clock flag
    // is set on the channel's state.
    Tree top = channel(c.controls);
    chan_state_of(top.get())->ext_clock = c.ext_clock ? 1 : 0;
    obj_owned<tnode> tree(ami_jitter_noise_collect(nullptr, top.get(), c.skip_rx));
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree_name(tree.get()), "amijitternoise");
    EXPECT_EQ(gathered(tree.get(), "jitter"), c.jitter);
    EXPECT_EQ(gathered(tree.get(), "noise"), c.noise);
    tree.reset();  // the references go, the terms stay
    EXPECT_NE(tree_find(top.get(), "Rx_noise"), nullptr);
  }
  // With model terms off and no jitternoise list at the root, nothing is left to gather, and the
  // result is null rather than an empty tree.
  Tree bare = engine_test::parse("(top (options (controls (AMIJitterNoiseOff))))");
  EXPECT_EQ(ami_jitter_noise_collect(nullptr, bare.get(), 0), nullptr);
}

TEST(AmiJitterNoise, ReturnedNoiseValuesReplaceTheDeclaredOne) {
  Tree top = channel("");
  tnode *item = tree_find_child(tree_find_child(top.get(), "ami"), "rx2.so");
  tnode *noise = tree_find(item, "Rx_noise");
  // The declaration has no usage, so the test marks the parameter as one the model returns.
  tree_add_node(noise, tree_new_list("usage"));
  tree_add_string(tree_find_child(noise, "usage"), "Out");
  ami_apply_params_out(item, "(rx (Rx_noise 0.02))", 0, nullptr);
  ami_apply_params_out(item, "(rx (Rx_noise 0.04))", 0, nullptr);
  obj_owned<tnode> tree(ami_jitter_noise_collect(nullptr, top.get(), 0));
  // The two returned values average to (0.02 + 0.04) / 2 = 0.03. Counting the declared 0.01 as
  // well would give about 0.0233.
  EXPECT_NEAR(value(noise), 0.03, 1e-15);
  // The declared text survives under __origvars beside the term it was replaced in.
  EXPECT_STREQ(tree_value_text(tree_find_path2(tree_find_child(item, "Reserved_Parameters"),
                                               "__origvars", "Rx_noise")),
               "0.01");
}

}  // namespace
