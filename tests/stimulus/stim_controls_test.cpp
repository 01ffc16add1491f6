/*
 * Builds small channel trees from text, runs the stimulus control passes on them and checks what
 * they leave in the tree, in the compiled bit generators and in the logged lines. Some tests call
 * a single pass on the root or on one source's stimulus node, while others run stim_compile_all
 * first, which has to happen before a generator's fields are read. Where a random result is
 * predicted, the test seeds a reference of its own and draws from it in the order of the sources,
 * so the order of the draws is part of what is checked. Delays and times are in seconds, while
 * jitter is compared either in seconds or as a fraction of the bit period.
 */
#include "stimulus/stim_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/list.h"
#include "numerics/rand.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "stim_fixture.h"
#include "stimulus/bitgen.h"
#include "stimulus/jclk.h"
#include "stimulus/stim_compile.h"

namespace {

using korvex_test::Released;
using stim_test::Channel;
using Lines = std::vector<std::string>;

constexpr double kBitp = 1e-10;
// A bit of 100 ps in 32 steps gives a step of 3.125 ps. The worst pattern test uses a coarser step
// of its own.
constexpr double kDt = kBitp / 32;

// Callers compare the result with a std::string, which compares the characters; two plain pointers
// would be compared by address.
const char *value_of(tnode *list, const char *name) {
  return tree_value_text(tree_find_child(list, name));
}

// The printed form puts a space before each closing bracket and cuts a long value list with '..',
// so the expected strings below carry both.
std::string line(tnode *node) { return korvex_test::take(tree_to_line(node)); }

TEST(StimShiftDelays, NegativeMinimumOffsetsEveryDriver) {
  // The smallest delay is -2 ns, so 2 ns is added to each source: -2n becomes 0, the missing delay
  // of tx2 counts as 0 and becomes 2 ns, and 1n becomes 3 ns. Shifting them together keeps the
  // spacing between the drivers.
  Channel channel(
      "(chan (sources (tx1 (stimulus (rand) (delay -2n))) (tx2 (stimulus (rand)))"
      " (tx3 (stimulus (rand) (delay 1n)))))",
      kDt, {kBitp, kBitp, kBitp});
  EXPECT_EQ(stim_shift_delays(channel.root()), 1);
  EXPECT_EQ(channel.lines("INFO"),
            (Lines{" a negative minimum delay of '-2e-09' is detected; all the drivers will be "
                   "offset with this delay"}));
  EXPECT_EQ(tree_value_number(tree_find_child(channel.stimulus("tx1"), "delay")), 0.0);
  EXPECT_DOUBLE_EQ(tree_value_number(tree_find_child(channel.stimulus("tx2"), "delay")), 2e-9);
  EXPECT_DOUBLE_EQ(tree_value_number(tree_find_child(channel.stimulus("tx3"), "delay")), 3e-9);
}

TEST(StimShiftDelays, NothingWithoutANegativeDelay) {
  Channel channel("(chan (sources (tx1 (stimulus (rand) (delay 1n))) (tx2 (stimulus (rand)))))",
                  kDt, {kBitp, kBitp});
  // The return value is 1 here too, so it doesn't tell whether a shift took place. That shows only
  // in the empty log and in tx2 still having no delay entry.
  EXPECT_EQ(stim_shift_delays(channel.root()), 1);
  EXPECT_TRUE(channel.lines("INFO").empty());
  EXPECT_EQ(tree_find_child(channel.stimulus("tx2"), "delay"), nullptr);
}

TEST(StimRandDelay, Cases) {
  struct Case {
    const char *name;
    const char *text;
    int result;
    double D;  // the delay lies in [-D, D]; 0: left alone
  };
  // The half width of the range is the value of the delay entry: 1n with a rand child gives -1 ns
  // to 1 ns. In the global row the source has no delay, so the 2n from the controls is used, even
  // without a rand child there. A plain delay on the source is a fixed one and isn't drawn, and
  // autobadxtalk stops the draw for the same source text that succeeds in the first row.
  const Case cases[] = {
      {"rand child", "(chan (sources (tx1 (stimulus (rand) (delay 1n (rand (seed 3)))))))", 1,
       1e-9},
      // A value of 0 takes one bit period.
      {"zero value", "(chan (sources (tx1 (stimulus (rand) (delay 0 (rand (seed 3)))))))", 1,
       kBitp},
      {"plain delay", "(chan (sources (tx1 (stimulus (rand) (delay 1n)))))", 0, 0.0},
      {"global", "(chan (options (controls (delay 2n))) (sources (tx1 (stimulus (rand)))))", 1,
       2e-9},
      {"autobadxtalk",
       "(chan (options (controls (autobadxtalk))) (sources (tx1 (stimulus (rand) (delay 1n (rand"
       " (seed 3)))))))",
       0, 0.0},
  };
  for (const Case &c : cases) {
    Channel channel(c.text, kDt, {kBitp});
    EXPECT_EQ(stim_rand_delay(channel.stimulus("tx1")), c.result) << c.name;
    // Looked up after the call because in the global row the source has no delay entry until the
    // pass adds one.
    tnode *delay = tree_find_child(channel.stimulus("tx1"), "delay");
    if (!c.result) {
      EXPECT_TRUE(channel.lines("INFO").empty()) << c.name;
      continue;
    }
    const double value = tree_value_number(delay);
    EXPECT_LE(std::fabs(value), c.D) << c.name;
    ASSERT_EQ(channel.lines("INFO").size(), 1u) << c.name;
    // The log must hold the same text as the tree, so the stored text is compared and not a number
    // formatted again here.
    EXPECT_EQ(channel.lines("INFO")[0], std::string(" randomly generated delay '") +
                                            value_of(channel.stimulus("tx1"), "delay") +
                                            "' applied to driver 'tx1'")
        << c.name;
  }
}

// useglobal makes the 1n of the controls win over tx1's own 4n, so both sources are drawn from -1
// ns to 1 ns. The negative seed restarts the sequence at each draw, which is why tx1 and tx2 are
// expected to have one common value.
TEST(StimRandDelay, GlobalDelayWithANegativeSeedRepeatsItsDraw) {
  Channel channel(
      "(chan (options (controls (delay 1n (useglobal) (rand (seed -5))))) (sources"
      " (tx1 (stimulus (rand) (delay 4n))) (tx2 (stimulus (rand)))))",
      kDt, {kBitp, kBitp});
  EXPECT_EQ(stim_rand_delay(channel.stimulus("tx1")), 1);
  EXPECT_EQ(stim_rand_delay(channel.stimulus("tx2")), 1);
  int32_t seed = -5;
  // Maps a draw u between 0 and 1 onto -D to D: with D = 1e-9, u = 0.75 gives 5e-10. The function
  // takes the seed by address, so it needs a variable and can't be given the constant.
  const double expected = 2 * 1e-9 * rand_uniform_shuffled(&seed) - 1e-9;
  for (const char *name : {"tx1", "tx2"})
    // The delay is written with six significant digits.
    EXPECT_NEAR(tree_value_number(tree_find_child(channel.stimulus(name), "delay")), expected,
                1e-14)
        << name;
}

TEST(StimRandseed, SuccessiveDrawsOfOneGenerator) {
  const char *text =
      "(chan (options (controls (randseed 7))) (sources (tx1 (stimulus (rand (seed 1))))"
      " (tx2 (stimulus (rand)))))";
  Released<rng> reference(rng_new_seed(7));
  // A seed is the draw times 100000 with the fraction cut off, so 0.123456 gives 12345. The two
  // draws are separate statements because their order decides which source gets which seed.
  const long first = static_cast<long>(rng_uniform(reference.get()) * 100000.0);
  const long second = static_cast<long>(rng_uniform(reference.get()) * 100000.0);
  // The second run builds a new channel from the same text and must get the same two seeds. A
  // generator that kept its state beyond one tree would go on to the third and fourth draws and
  // fail here.
  for (int run = 0; run < 2; ++run) {
    Channel channel(text, kDt, {kBitp, kBitp});
    ASSERT_EQ(stim_compile_all(channel.root()), 1);
    tnode *rand1 = tree_find_child(channel.stimulus("tx1"), "rand");
    tnode *rand2 = tree_find_child(channel.stimulus("tx2"), "rand");
    // tx1 came with seed 1, which the directive replaces; tx2 had no seed and gains one.
    EXPECT_EQ(value_of(rand1, "seed"), std::to_string(first)) << "run " << run;
    EXPECT_EQ(value_of(rand2, "seed"), std::to_string(second)) << "run " << run;
    const Lines info = channel.lines("INFO");
    ASSERT_EQ(info.size(), 4u);
    // Each source logs two lines, the directive's line first, hence the indices 0 and 2.
    EXPECT_EQ(info[0], " cntrls->randseed directive found; setting random seed for tx 'tx1' to '" +
                           std::to_string(first) + "'");
    EXPECT_EQ(info[2], " cntrls->randseed directive found; setting random seed for tx 'tx2' to '" +
                           std::to_string(second) + "'");
  }
}

TEST(StimRanddelay, SharedGeneratorAndItsRange) {
  Channel channel(
      "(chan (options (controls (randdelay 11 (range 1e-10)))) (sources (tx1 (stimulus (rand)))"
      " (tx2 (stimulus (rand)))))",
      kDt, {kBitp, kBitp});
  ASSERT_EQ(stim_compile_all(channel.root()), 1);
  Released<rng> reference(rng_new_seed(11));
  for (const char *name : {"tx1", "tx2"}) {
    // This delay runs from 0 up to the range, not around zero: a draw of 0.5 gives 50 ps. One
    // generator serves both sources, so tx2 gets the second draw and not a repeat of the first.
    const double expected = rng_uniform(reference.get()) * 1e-10;
    EXPECT_NEAR(tree_value_number(tree_find_child(channel.stimulus(name), "delay")), expected,
                1e-15)
        << name;
    // The delay must reach the compiled generator as well as the tree, since the two are stored
    // separately.
    EXPECT_NEAR(channel.gen(name)->delay, expected, 1e-15) << name;
  }
  const Lines info = channel.lines("INFO");
  // rfind with position 0 returns 0 only if the line starts with this text, which leaves the
  // random number at the end out of the check.
  EXPECT_EQ(info[0].rfind(" cntrls->randdelay directive found; setting random delay for tx 'tx1' "
                          "to '",
                          0),
            0u);
}

TEST(StimRanddelay, SuppressedByTheCrosstalkControls) {
  for (const char *control : {"autobadxtalk", "alignxtalk"}) {
    const std::string text = std::string("(chan (options (controls (randdelay 11) (") + control +
                             "))) (sources (tx1 (stimulus (rand)))))";
    Channel channel(text.c_str(), kDt, {kBitp});
    // The pass is called directly, without compiling, so its own return value of 0 can be seen.
    // Either control alone is enough to stop it.
    EXPECT_EQ(stim_randdelay(channel.stimulus("tx1")), 0) << control;
    EXPECT_EQ(tree_find_child(channel.stimulus("tx1"), "delay"), nullptr) << control;
  }
}

// Takes the data column by column. The row count comes from the first column, so there must be at
// least one column and none may be longer than the first, or the writes would run past the matrix.
tlmx *matrix_of(const std::vector<std::vector<double>> &columns) {
  tlmx *m = tlmx_new(static_cast<int32_t>(columns[0].size()), static_cast<int32_t>(columns.size()),
                     0, nullptr);
  for (size_t c = 0; c < columns.size(); ++c)
    for (size_t r = 0; r < columns[c].size(); ++r)
      tlmx_set(m, static_cast<int32_t>(r), static_cast<int32_t>(c), columns[c][r]);
  return m;
}

TEST(StimWorstpattern, EverySourcePlaysItsColumnOnce) {
  korvex_test::ScratchDir dir;
  const std::string text =
      "(chan (options (controls (randdelay 3) (worstpattern (preamblelenf 0) (file " +
      dir.file("worst.txt") + ") (preplusworst_file " + dir.file("pre.txt") +
      ")))) (sources (tx1 (stimulus (rand))) (tx2 (stimulus (bits 1) (delay 5e-12)))))";
  // Four steps of 25 ps per bit, so that the ten rows below cover 0 to 225 ps, a little over two
  // bits.
  const double dt = kBitp / 4;
  Channel channel(text.c_str(), dt, {kBitp, kBitp});
  std::vector<double> time;
  for (int i = 0; i < 10; ++i) time.push_back(i * dt);
  // Column 0 is the time, followed by one response per source in tree order. tx1 has 4 at row 1
  // (25 ps) and -2 at row 6 (150 ps); tx2 has its 4 at row 3 (75 ps). The differing shapes lead to
  // a different pattern for each source.
  channel.set_impulse(
      matrix_of({time, {0, 4, 0, 0, 0, 0, -2, 0, 0, 0}, {0, 0, 0, 4, 0, 0, 0, 0, 0, 0}}));
  ASSERT_EQ(stim_compile_all(channel.root()), 1);
  EXPECT_EQ(channel.lines("INFO")[0], " 'worstpattern' directive ; setting worst pattern..");
  EXPECT_EQ(line(tree_find_child(channel.stimulus("tx1"), "bits")), "(bits 1 1 0 0 0 .. )");
  // The pattern takes the place of the random stimulus; the bits that tx2 already had are
  // overwritten in the same way.
  EXPECT_EQ(tree_find_child(channel.stimulus("tx1"), "rand"), nullptr);
  EXPECT_EQ(line(tree_find_child(channel.stimulus("tx2"), "bits")), "(bits 1 0 0 1 0 .. )");
  // The offset (one time step) follows the delay already there, which stays in force; a source
  // without a delay gets the offset itself.
  EXPECT_EQ(line(tree_find_child(channel.stimulus("tx2"), "delay")), "(delay 5e-12 2.5e-11 )");
  EXPECT_EQ(line(tree_find_child(channel.stimulus("tx1"), "delay")), "(delay 2.5e-11 )");
  EXPECT_DOUBLE_EQ(channel.gen("tx2")->delay, 5e-12);
  // The random delay control is gone and the pattern is set once.
  EXPECT_EQ(tree_find_child(options_controls(channel.root()), "randdelay"), nullptr);
  EXPECT_NE(
      tree_find_child(tree_find_child(options_controls(channel.root()), "worstpattern"), "done"),
      nullptr);
  EXPECT_EQ(stim_worstpattern(channel.stimulus("tx1")), 0);
  std::vector<int32_t> played;
  // Reads ten symbols one bit period apart. The first five match the bits printed above and the
  // next five repeat them.
  for (int i = 0; i < 10; ++i)
    played.push_back(bitgen_symbol_at(channel.gen("tx1"), i * kBitp, nullptr, nullptr));
  EXPECT_EQ(played, (std::vector<int32_t>{1, 1, 0, 0, 0, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(korvex_test::read_text(dir.file("worst.txt")).empty());
  EXPECT_FALSE(korvex_test::read_text(dir.file("pre.txt")).empty());
}

TEST(StimMoveRxPj, ChannelJitterMovesToThePrimarySource) {
  Channel channel(
      "(chan (options (controls (model_rxpj_as_txpj))) (pjit (ui 0.1) (freq 1e6))"
      " (pjlist (a (ui 0.2) (freq 2e6)) (b (ui 0.3) (freq 3e6)))"
      " (sources (tx2 (stimulus (rand))) (tx1 (primary) (stimulus (rand)))))",
      kDt, {kBitp, kBitp});
  // The result counts the moved entries: the single pjit plus the two in pjlist make 3. They go to
  // tx1, although tx2 comes first in the tree, because tx1 is marked primary.
  EXPECT_EQ(stim_move_rx_pj(channel.root()), 3);
  EXPECT_EQ(channel.lines("INFO"), (Lines{" moving rx 'chan' pj 'pjit' to tx 'tx1'",
                                          " moving rx 'chan' pj 'a' to tx 'tx1'",
                                          " moving rx 'chan' pj 'b' to tx 'tx1'"}));
  EXPECT_EQ(line(tree_find_child(channel.stimulus("tx1"), "pjlist")),
            "(pjlist (pjit (ui 0.1 ) (freq 1e6 ) ) (a (ui 0.2 ) (freq 2e6 ) ) (b (ui 0.3 ) (freq "
            "3e6 ) ) )");
  EXPECT_EQ(tree_find_child(channel.root(), "pjit"), nullptr);
  // The channel's own list has to be empty afterwards, or the same jitter would be counted at both
  // ends. It also makes the second call below return 0.
  EXPECT_EQ(tree_value_count(tree_find_child(channel.root(), "pjlist")), 0);
  EXPECT_EQ(stim_move_rx_pj(channel.root()), 0);
}

// A channel whose source tx1 has the transmitter model txmodel with the reserved parameters.
std::string with_model(const std::string &reserved, const std::string &stimulus = "(rand)",
                       const std::string &controls = "") {
  // The bitp entry has to be in the tree: without it stim_ami_jitter does nothing, as a later test
  // shows.
  return "(chan (bitp 1e-10) (options (controls " + controls +
         ")) (sources (tx1 (ami (txmodel (Reserved_Parameters " + reserved + "))) (stimulus " +
         stimulus + "))))";
}

int32_t count(list *l) { return list_count(l); }

TEST(StimAmiJitter, ReservedTermsOfTheTransmitterModel) {
  // The info and warning lines are compared as whole lists, so an extra, missing or reordered
  // message fails a row. The last field is the number of items on the generator's edge jitter
  // list.
  struct Case {
    const char *name;
    std::string text;
    Lines info, warning;
    int edge_items;
  };
  // Each row adds at most one edge item. A dcd given by both the model and the stimulus is only
  // warned about, Tx_Sj is left out without its frequency, and Tx_Rj and Tx_Dj share one clock
  // item instead of getting one each. AMIJitterNoiseOff drops the model's terms with a warning,
  // whereas no_bitgen_tx_rj drops Tx_Rj silently.
  const Case cases[] = {
      {"dcd",
       with_model("(Tx_DCD 0.05)"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " Found Tx_DCD in ami model 'txmodel'; implementing in tx bit stream"},
       {},
       1},
      {"dcd twice",
       with_model("(Tx_DCD 0.05)", "(rand) (dcd 0.01)"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " Found Tx_DCD in ami model 'txmodel'; implementing in tx bit stream",
        "setting dcd '0.01' for tx 'tx1'"},
       {" 'tx1' has 'tx_dcd' and 'dcd'; may be duplicating..."},
       1},
      {"off",
       with_model("(Tx_DCD 0.05) (Tx_Rj 0.01)", "(rand)", "(AMIJitterNoiseOff)"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {"AMIJitterNoiseOff directive found - jitter/noise parameters from ami model will be "
        "ignored"},
       0},
      {"sj",
       with_model("(Tx_Sj 0.1) (Tx_Sj_Frequency 1e6)"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " Found Tx_Sj in ami model 'txmodel'; implementing in tx bit stream",
        " Compiling '(pjlist (ami_tx_sj (ui 0.1 ) (freq 1000000 ) ) )' for driver 'tx1'",
        "setting periodic jitter '(ami_tx_sj (ui 0.1 ) (freq 1000000 ) )' for tx 'tx1'"},
       {},
       1},
      {"sj without frequency",
       with_model("(Tx_Sj 0.1)"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {},
       0},
      {"rj and dj",
       with_model("(Tx_Rj 0.01) (Tx_Dj 0.02)", "(rand) (bitgen_jit 0.01 (rand))"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        "Found 'Tx_Rj' in ami model 'txmodel'; implementing in bit stream",
        "Found 'Tx_Dj' in ami model 'txmodel'; implementing in bit stream",
        "tx tx1 ami rj and dj are implemented as a clock in bitgen",
        " setting jitter for tx 'tx1'  bit generator '1e-12'"},
       {"'bitgen_jit' found in  'tx1'; the ami model also has similar item; may be "
        "duplication..."},
       1},
      // The primary source leaves its Tx_Rj out: nothing remains.
      {"no tx rj",
       with_model("(Tx_Rj 0.01)", "(rand)", "(no_bitgen_tx_rj)"),
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {},
       0},
  };
  for (const Case &c : cases) {
    Channel channel(c.text.c_str(), kDt, {kBitp});
    EXPECT_EQ(stim_compile_all(channel.root()), 1) << c.name;
    EXPECT_EQ(channel.lines("INFO"), c.info) << c.name;
    EXPECT_EQ(channel.lines("WARNING"), c.warning) << c.name;
    // The index is written as size_t because a plain 0 can also convert to a pointer and so be
    // taken for a source name.
    ASSERT_NE(channel.gen(size_t{0}), nullptr);
    EXPECT_EQ(count(channel.gen(size_t{0})->edge_jitter), c.edge_items) << c.name;
  }
}

TEST(StimAmiJitter, DcdItemIsTheModelsFractionOfTheBitPeriod) {
  // The Float type marks the value as seconds; in the table above the untyped 0.05 is a fraction
  // of the bit period.
  Channel channel(with_model("(Tx_DCD 2e-12 (type Float))").c_str(), kDt, {kBitp});
  ASSERT_EQ(stim_compile_all(channel.root()), 1);
  list_item *cursor = nullptr;
  // The list holds untyped pointers, so the cast relies on the edge jitter list containing jclk
  // items.
  auto *item = static_cast<jclk *>(list_first(channel.gen(size_t{0})->edge_jitter, &cursor));
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->dcd, nullptr);
  // 2 ps at 100 ps is 0.02 UI, the item's period times that.
  EXPECT_DOUBLE_EQ(item->dcd[0], 2e-12);
}

TEST(StimAmiRjDj, DjAloneIsADjRjOfNoRj) {
  // 2 ps of Dj in seconds at a bit period of 100 ps: +-0.01 UI.
  Channel channel(with_model("(Tx_Dj 2e-12 (type float))").c_str(), kDt, {kBitp});
  ASSERT_EQ(stim_compile_all(channel.root()), 1);
  list_item *cursor = nullptr;
  auto *item = static_cast<jclk *>(list_first(channel.gen(size_t{0})->edge_jitter, &cursor));
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->rj, nullptr);
  ASSERT_NE(item->rj->cdf, nullptr);
  // Without Rj the distribution is the Dj box alone: every draw within +-0.01 UI, spread over it.
  double largest = 0.0;
  // The limit of 0.0101 leaves one percent above the 0.01 edge of the box. For an even spread a
  // draw stays under 0.008 with a chance of 0.8, so 200 draws all doing so is practically
  // impossible, and the check on the largest one fails only if the spread is wrong.
  for (int i = 0; i < 200; ++i) {
    const double draw = std::fabs(item->rj_draw(item->rj));
    EXPECT_LE(draw, 0.0101) << i;
    largest = std::fmax(largest, draw);
  }
  EXPECT_GT(largest, 0.008);
}

// The first text has a bit period but no model, the second a model but no bit period. The bit
// period passed to the Channel doesn't stand in for the missing entry in the tree.
TEST(StimAmiJitter, NothingWithoutAModelOrABitPeriod) {
  for (const char *text :
       {"(chan (bitp 1e-10) (sources (tx1 (stimulus (rand)))))",
        "(chan (sources (tx1 (ami (txmodel (Reserved_Parameters (Tx_DCD 0.05)))) (stimulus"
        " (rand)))))"}) {
    Channel channel(text, kDt, {kBitp});
    ASSERT_EQ(stim_compile_all(channel.root()), 1) << text;
    EXPECT_EQ(stim_ami_jitter(channel.stimulus("tx1")), 0) << text;
    EXPECT_EQ(channel.gen(size_t{0})->edge_jitter, nullptr) << text;
  }
}

TEST(NodeRng, CachedOnTheEntry) {
  Released<tnode> entry(tree_parse("(randseed 5)"));
  rng *first = node_rng(entry.get());
  ASSERT_NE(first, nullptr);
  // The same pointer must come back, as a new generator on each call would restart the sequence
  // and give every source the same draw.
  EXPECT_EQ(node_rng(entry.get()), first);
  Released<rng> reference(rng_new_seed(5));
  // Exact equality holds because both generators have seed 5 and neither has been drawn from yet;
  // fetching the cached one must not use up a draw.
  EXPECT_EQ(rng_uniform(first), rng_uniform(reference.get()));
  // Caching must leave the entry's own value readable as before.
  EXPECT_EQ(tree_value_text(entry.get()), std::string("5"));
  EXPECT_EQ(node_rng(nullptr), nullptr);
}

}  // namespace
