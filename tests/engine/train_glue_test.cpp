// Link training between a receiver model and its transmitter partner: pairing, the pattern on the
// transmitter's driver, the texts handed over a block late, the end of training, and the block
// size a training standard fixes.
#include "engine/train_glue.h"

#include <gtest/gtest.h>

#include <string>

#include "ami_channel.h"
#include "engine/ami_host.h"
#include "engine/chan_state.h"
#include "engine_support.h"
#include "foundation/root.h"
#include "stimulus/bitgen.h"

using engine_test::has_message;
using engine_test::make_channel;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::stub_lines;
using engine_test::Tree;

namespace {

TEST(TrainBlockSize, TheControlBlockInUisAtMost512) {
  struct Case {
    const char *train;
    int64_t uis;
  };
  // The frame row adds up its parts: 4 marker values + 20 + 2 trailing values = 26. Sizes above
  // the cap, including 1e99999, which overflows a double, end at 512, and so does a standard that
  // gives no size.
  const Case cases[] = {
      {"(train (controlsize 100))", 100},
      {"(train (controlsize 2000))", 512},
      {"(train (frame (marker 1 1 1 1) (len 20) (trailing 0 0)))", 26},
      {"(train (getwavesize 64))", 64},
      {"(train)", 512},
      {"(train (controlsize 1e99999))", 512},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.train);
    Tree train = engine_test::parse(c.train);
    EXPECT_EQ(train_block_size(train.get()), c.uis);
  }
  // No standard at all gives 0, which callers can tell from the default of 512.
  EXPECT_EQ(train_block_size(nullptr), 0);
}

const std::string kStub = KORVEX_AMI_STUB;

// The first model item of the root's "ami" list.
tnode *rx_item_of(tnode *root) {
  tnode *cursor = nullptr;
  // The cursor is needed only for walking on, so it is dropped after the first item.
  return tree_first_sublist(tree_find_child(root, "ami"), &cursor);
}

TEST(AmiTrainEntry, AnActiveTrainNeedsATrainOnThatIsNotOff) {
  struct Case {
    const char *params;
    const char *expected;  // the Train value found, or NULL
  };
  // "TrainOn" must be present with a value, and that value must not be false or 0 in any letter
  // case shown. Other text such as yes switches it on. In the last row the first section is
  // switched off, and the search goes on to the second and finds b.txt.
  const Case cases[] = {
      {"(m (Reserved_Parameters (TrainOn True) (Train a.txt)))", "a.txt"},
      {"(m (Reserved_Parameters (TrainOn 1) (Train a.txt)))", "a.txt"},
      {"(m (Reserved_Parameters (TrainOn false) (Train a.txt)))", nullptr},
      {"(m (Reserved_Parameters (TrainOn FALSE) (Train a.txt)))", nullptr},
      {"(m (Reserved_Parameters (TrainOn 0) (Train a.txt)))", nullptr},
      {"(m (Reserved_Parameters (Train a.txt)))", nullptr},
      {"(m (Reserved_Parameters (TrainOn) (Train a.txt)))", nullptr},
      {"(m (Model_Specific (TrainOn yes) (Train b.txt)))", "b.txt"},
      {"(m (Reserved_Parameters (TrainOn 0) (Train a.txt)) (Model_Specific (TrainOn 1) (Train "
       "b.txt)))",
       "b.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    Tree params = engine_test::parse(c.params);
    const char *found = tree_value_text(ami_train_entry(params.get()));
    if (c.expected)
      EXPECT_STREQ(found, c.expected);
    else
      EXPECT_EQ(found, nullptr);
  }
}

// A trained pair over a one-source channel: the transmitter's and the receiver's stand-in models
// with their Model_Specific texts and Train standards; the source's driver plays a pattern.
struct Pair {
  // Members are built in the order declared, and the two log paths below are made from this one,
  // so it has to come first. It is also destroyed last, after the tree whose models write into it.
  RunDir dir;
  std::string tx_log = dir.at("tx.txt");
  std::string rx_log = dir.at("rx.txt");
  Tree top;
  // These three are plain pointers that the struct does not release. The models stay null when the
  // two sides do not pair, so tests check them before use.
  chan_state *state = nullptr;
  ami_model *tx = nullptr;
  ami_model *rx = nullptr;

  Pair(const std::string &tx_specific, const std::string &rx_specific,
       const char *tx_standard = "std.txt", const char *rx_standard = "std.txt",
       const std::string &controls = "") {
    auto model = [](const char *standard, const std::string &log, const std::string &specific) {
      return "(\"" + kStub + "\" (Reserved_Parameters (TrainOn True) (Train " + standard +
             ")) (Model_Specific (stub_log \"" + log + "\") " + specific + "))";
    };
    // The position decides the role: the model inside source t1 is the transmitter's and the one
    // in the root's "ami" list is the receiver's.
    top = engine_test::parse("(top (bitp 1e-10) (options (controls " + controls +
                             ")) (sources (t1 (ami " + model(tx_standard, tx_log, tx_specific) +
                             "))) (ami " + model(rx_standard, rx_log, rx_specific) + "))");
    state = make_channel(top.get(), 1e-10 / 32, 8);
    state->tx[0]->bitgen = bitgen_new_random(1e-10, 32);
    Tree pattern = engine_test::parse("(train (controlsize 8))");
    // The pattern is set on the driver directly, so training is active even though std.txt has not
    // been written to disk.
    bitgen_set_training(state->tx[0]->bitgen, pattern.get());
    // Loading comes before pairing, because pairing hands out the loaded models.
    EXPECT_EQ(ami_load_all(top.get()), 1);
    train_pair_models(top.get(), &tx, &rx);
  }
  bitgen *driver() const { return state->tx[0]->bitgen; }
  // One block: the transmitter model, then the receiver model.
  void block() {
    // Both models work on the same buffer, so the receiver gets what the transmitter left in it.
    // The transmitter runs first, and the hand-over of texts tested below depends on that order. A
    // failed ASSERT here leaves only this helper, not the calling test.
    std::vector<double> wave(4, 1.0);
    ASSERT_EQ(ami_getwave_call(tx, wave.data(), 4, nullptr, 0), 1);
    ASSERT_EQ(ami_getwave_call(rx, wave.data(), 4, state->clock_times, 1), 1);
  }
};

TEST(TrainPair, BothSidesMustNameTheSameStandard) {
  struct Case {
    const char *tx_standard;
    const char *rx_standard;
    bool paired;
  };
  // The names are compared as text with letter case, so std.txt and STD.txt are different
  // standards.
  const Case cases[] = {
      {"std.txt", "std.txt", true},
      {"std.txt", "other.txt", false},
      {"std.txt", "STD.txt", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tx_standard) + " " + c.rx_standard);
    Pair pair("", "", c.tx_standard, c.rx_standard);
    ami_model *tx = nullptr;
    ami_model *rx = nullptr;
    // The search is repeated with fresh pointers, so the outcome does not depend on what the
    // constructor stored.
    tnode *entry = train_find(pair.top.get(), &tx, &rx);
    EXPECT_EQ(entry != nullptr, c.paired);
    EXPECT_EQ(tx != nullptr, c.paired);
    if (!c.paired) continue;
    EXPECT_EQ(tx->partner, rx);
    EXPECT_EQ(rx->partner, tx);
    // The entry returned is the "Train" of the receiver, not the equal one of the transmitter.
    EXPECT_EQ(tree_find_child(tree_find_child(rx_item_of(pair.top.get()), "Reserved_Parameters"),
                              "Train"),
              entry);
  }
}

TEST(TrainDone, TruncatedValueEndsTrainingOfTheTransmittersSource) {
  struct Case {
    const char *text;
    bool from_receiver;
    int result;
    bool done;
  };
  // The value is cut to a whole number first: 0.9 becomes 0 and training goes on, while 2.5
  // becomes 2 and ends it. Text that is not a number, and a "train_done" below another entry, do
  // not count. Result 1 means the text was taken and training continues, 2 that it has just ended.
  const Case cases[] = {
      {"(m (train_done 0.9))", true, 1, false},
      {"(m (train_done 1))", true, 2, true},
      {"(m (train_done 2.5))", true, 2, true},
      {"(m (train_done 2.5))", false, 2, true},
      {"(m (train_done x))", false, 1, false},
      {"(m (other (train_done 1)))", true, 1, false},
      {"(m)", true, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.from_receiver ? " rx" : " tx"));
    Pair pair("", "");
    ASSERT_NE(pair.rx, nullptr);
    // Training has to be running beforehand, or the later checks for its end would prove nothing.
    ASSERT_EQ(bitgen_training_active(pair.driver()), 1);
    EXPECT_EQ(train_active(pair.top.get()), 1);
    ami_model *reporter = c.from_receiver ? pair.rx : pair.tx;
    EXPECT_EQ(train_take_params_out(reporter, c.text), c.result);
    EXPECT_STREQ(reporter->last_params_out, c.text);
    EXPECT_EQ(pair.state->train_done, c.done ? 1 : 0);
    EXPECT_EQ(train_active(pair.top.get()), c.done ? 0 : 1);
    // Once finished, neither model gets its partner's text and nothing reverses it.
    if (c.done) {
      EXPECT_EQ(train_params_out_preset(pair.tx), nullptr);
      EXPECT_EQ(train_params_out_preset(pair.rx), nullptr);
      // A later 0 cannot restart training: the text is refused with result 0 and the flag stays
      // set.
      EXPECT_EQ(train_take_params_out(reporter, "(m (train_done 0))"), 0);
      EXPECT_EQ(pair.state->train_done, 1);
    }
  }
  EXPECT_EQ(train_take_params_out(nullptr, "(m)"), 0);
}

TEST(TrainExchange, ReceiverRequestsReachTheTransmitterOneBlockLate) {
  // The entries of "getwave_out" are what the model reports on its first, second and third call,
  // in that order.
  Pair pair("(getwave_out (tx (ack 1)) (tx (ack 2)))",
            "(getwave_out (rx (req 1)) (rx (req 2) (train_done 1)) (rx (req 3)))");
  ASSERT_NE(pair.rx, nullptr);
  for (int block = 0; block < 3; ++block) pair.block();
  const auto tx = stub_lines(pair.tx_log);
  const auto rx = stub_lines(pair.rx_log);
  ASSERT_EQ(tx.size(), 4u);  // init and three calls
  ASSERT_EQ(rx.size(), 4u);
  // In the first block the transmitter runs before the receiver has reported anything, so it gets
  // no text. The receiver runs second and already sees the first ack within the same block; only
  // the path back to the transmitter is a block late.
  EXPECT_EQ(tx[1].at("preset"), "NULL");
  EXPECT_EQ(rx[1].at("preset"), "(tx (ack 1))");
  EXPECT_EQ(tx[2].at("preset"), "(rx (req 1))");
  EXPECT_EQ(rx[2].at("preset"), "(tx (ack 2))");
  // The receiver reported train_done in block 2: block 3 hands over nothing.
  EXPECT_EQ(tx[3].at("preset"), "NULL");
  EXPECT_EQ(rx[3].at("preset"), "NULL");
  EXPECT_EQ(pair.state->train_done, 1);
  EXPECT_EQ(bitgen_training_active(pair.driver()), 0);
}

TEST(TrainSetup, StandardFixesPatternAndBlockFilter) {
  Pair pair("", "", "std.txt", "std.txt", "(useblkflt 10 (maxsize 50) (isabssize))");
  tnode *controls = options_controls(pair.top.get());
  // No standard file yet: nothing changes.
  EXPECT_EQ(train_set_block_filter(pair.top.get()), 0);
  EXPECT_EQ(train_setup(pair.top.get()), 0);
  EXPECT_NE(tree_find_child(tree_find_child(controls, "useblkflt"), "maxsize"), nullptr);

  pair.dir.write("std.txt", "(train (controlsize 2000))");
  // The size 2000 is capped at 512 and replaces the whole entry, so "maxsize" and "isabssize" go
  // along with the old value 10.
  EXPECT_EQ(train_set_block_filter(pair.top.get()), 1);
  tnode *entry = tree_find_child(controls, "useblkflt");
  text_owned line(tree_to_line(entry));
  EXPECT_EQ(std::string(line.get()), engine_test::line_of_text("(useblkflt 512)"));
  EXPECT_EQ(tree_find_child(tree_next_sibling(entry), "useblkflt"), nullptr);

  // A driver without a pattern gets the standard's.
  obj_release(pair.state->tx[0]->bitgen);
  // The constructor gave the old driver a pattern. A fresh one has none, so training is inactive
  // until train_setup supplies the pattern from the file.
  pair.state->tx[0]->bitgen = bitgen_new_random(1e-10, 32);
  EXPECT_EQ(train_active(pair.top.get()), 0);
  EXPECT_EQ(train_setup(pair.top.get()), 1);
  EXPECT_TRUE(has_message(pair.top.get(), "INFO", " training set up for standard 'std.txt'"));
  EXPECT_EQ(train_active(pair.top.get()), 1);
}

TEST(TrainSetup, NoPairNoChange) {
  RunDir dir;
  // The file exists here, so the refusals below come from the missing partner: source t1 has no
  // model.
  dir.write("std.txt", "(train (controlsize 100))");
  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (options (controls (useblkflt 10))) (sources (t1)) (ami (\"" + kStub +
      "\" (Reserved_Parameters (TrainOn True) (Train std.txt)))))");
  make_channel(top.get(), 1e-10 / 32, 8);
  ASSERT_EQ(ami_load_all(top.get()), 1);
  EXPECT_EQ(train_find(top.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(train_setup(top.get()), 0);
  EXPECT_EQ(train_set_block_filter(top.get()), 0);
  // The filter size stays at 10 although the standard would give 100.
  EXPECT_STREQ(tree_value_text(tree_find_child(options_controls(top.get()), "useblkflt")), "10");
}

}  // namespace
