// Crosstalk alignment: the worst-case stimuli of "autobadxtalk" and the random or peak-aligned
// shifts of "xtalkphase", with the impulse matrix and crosstalk pairs they leave behind.
#include "engine/xtalk_align.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/chan_state.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"
#include "numerics/rand.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

constexpr double kDt = 1e-10 / 32;
constexpr int32_t kRows = 513;

// A compiled channel of 10 Gb/s at 32 steps per UI with the given sources, each of the form
// (name (impfile tx.txt rx.txt) (stimulus ...)), the first one primary.
class Chan {
 public:
  Chan(const std::string &controls, const std::string &sources) {
    dir_.write("tx.txt", "0 0\n1e-11 1e11\n2e-11 0\n");
    dir_.write("rx.txt", "0 0\n2e-11 0.2\n4e-11 0.6\n6e-11 0.3\n8e-11 0.1\n1e-10 0\n");
    tree_ = engine_test::parse("(chan (datarate 10e9) (options (controls " + controls +
                               ")) (sources " + sources + "))");
    EXPECT_TRUE(tree_);
    files_setup_default(tree_.get(), "chan.log");
    EXPECT_EQ(chan_compile(tree_.get()), 1) << messages(tree_.get(), "ABORT");
  }
  tnode *root() const { return tree_.get(); }
  chan_state *state() const { return chan_state_of(tree_.get()); }
  tnode *stimulus(const char *source) const {
    return tree_find_child(tree_find_child(tree_find_child(tree_.get(), "sources"), source),
                           "stimulus");
  }
  std::string stimulus_line(const char *source) const {
    text_owned text(tree_to_line(stimulus(source)));
    return text ? text.get() : "";
  }

 private:
  RunDir dir_;
  Tree tree_;
};

const char kTwo[] =
    "(a (primary) (impfile tx.txt rx.txt) (stimulus (rand 5) (delay 1e-9) (invert))) "
    "(b (impfile tx.txt rx.txt) (stimulus (bits b.txt)))";

// New kRows x values.size() impulse with a single value at each column's peak row.
tlmx *spikes(const std::vector<int32_t> &rows, const std::vector<double> &values) {
  tlmx *m = tlmx_new(kRows, static_cast<int32_t>(rows.size()), 0, nullptr);
  for (size_t c = 0; c < rows.size(); ++c)
    tlmx_set(m, rows[c], static_cast<int32_t>(c), values[c]);
  return m;
}

int32_t argmax(tlmx *m, int32_t col) {
  int32_t best = 0;
  for (int32_t r = 1; r < tlmx_rows(m); ++r)
    if (tlmx_get(m, r, col) > tlmx_get(m, best, col)) best = r;
  return best;
}

TEST(XtalkAlign, SetImpulseRenewsTheCrosstalkPairs) {
  Chan ch("", kTwo);
  chan_state *s = ch.state();
  ASSERT_NE(s->tx[1], nullptr);
  tlmx *m = spikes({40, 55}, {1.0, 0.5});
  ASSERT_EQ(xtalk_set_impulse(ch.root(), m), 1);
  EXPECT_EQ(s->impulse, m);
  tlmx *pair = s->tx[1]->xtalk_pair;
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(tlmx_rows(pair), kRows);
  EXPECT_EQ(tlmx_get(pair, 40, 0), 1.0);
  EXPECT_EQ(tlmx_get(pair, 55, 1), 0.5);
  EXPECT_EQ(s->tx[0]->xtalk_pair, nullptr);
  EXPECT_EQ(xtalk_set_impulse(ch.root(), nullptr), 0);
  EXPECT_EQ(xtalk_set_impulse(nullptr, tlmx_new(2, 2, 0, nullptr)), 0);  // released, not kept
}

TEST(XtalkAlign, AutobadTableTable) {
  struct Case {
    std::vector<int32_t> peaks;
    std::vector<double> values;
    std::vector<double> delays;
    std::vector<double> inverts;
  } cases[] = {
      {{40, 55}, {1.0, 0.5}, {15, 0}, {0, 1}},
      // A column below 0 but at its last rows has its largest value, 0, first at row 0: of
      // the primary's sign.
      {{40, 55}, {1.0, -0.5}, {0, 40}, {0, 1}},
      {{60, 10, 30}, {0.8, 0.1, 0.2}, {0, 50, 30}, {0, 1, 1}},
      {{20, 30}, {-1.0, -0.5}, {0, 0}, {0, 1}},
  };
  for (const Case &c : cases) {
    obj_owned<tlmx> impulse(spikes(c.peaks, c.values));
    obj_owned<tlmx> table(xtalk_autobad_table(impulse.get()));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(tlmx_rows(table.get()), 2);
    for (size_t i = 0; i < c.peaks.size(); ++i) {
      EXPECT_EQ(tlmx_get(table.get(), 0, static_cast<int32_t>(i)), c.delays[i]) << i;
      EXPECT_EQ(tlmx_get(table.get(), 1, static_cast<int32_t>(i)), c.inverts[i]) << i;
    }
  }
  EXPECT_EQ(xtalk_autobad_table(nullptr), nullptr);
}

// Peaks at samples 40 (primary) and 55: the primary waits 15 samples, the aggressor takes the
// primary's stimulus without its own delay and polarity, inverted since its peak is positive too.
TEST(XtalkAlign, AutobadDelaysThePrimaryAndCopiesItsStimulus) {
  Chan ch("(autobadxtalk)", kTwo);
  ASSERT_EQ(xtalk_set_impulse(ch.root(), spikes({40, 55}, {1.0, 0.5})), 1);
  ASSERT_EQ(xtalk_autobad(ch.root()), 1);
  EXPECT_EQ(ch.stimulus_line("a"), "(stimulus (rand 5 ) (delay 4.6875e-11 ) )");
  EXPECT_EQ(ch.stimulus_line("b"), "(stimulus (rand 5 ) (invert ) )");
  EXPECT_EQ(tree_find_child(tree_find_child(tree_find_child(ch.root(), "sources"), "b"), "bits"),
            nullptr);
}

TEST(XtalkAlign, AutobadLeavesANegativeAggressorUninverted) {
  Chan ch("(autobadxtalk)", kTwo);
  tlmx *m = spikes({40, 55}, {1.0, 0.0});
  for (int32_t r = 0; r < kRows; ++r) tlmx_set(m, r, 1, r == 55 ? -0.5 : -0.01);
  ASSERT_EQ(xtalk_set_impulse(ch.root(), m), 1);
  ASSERT_EQ(xtalk_autobad(ch.root()), 1);
  // The aggressor's largest value (-0.01) is first at row 0: the primary is the latest peak.
  EXPECT_EQ(ch.stimulus_line("a"), "(stimulus (rand 5 ) )");
  EXPECT_EQ(ch.stimulus_line("b"), "(stimulus (rand 5 ) (delay 1.25e-10 ) )");
}

TEST(XtalkAlign, WithOneSourceOrWithoutTheControlsNothingChanges) {
  const char one[] = "(a (primary) (impfile tx.txt rx.txt) (stimulus (rand 5) (delay 1e-9)))";
  {
    Chan ch("(autobadxtalk) (xtalkphase (rand (seed 7)))", one);
    tlmx *before = ch.state()->impulse;
    EXPECT_EQ(xtalk_autobad(ch.root()), 0);
    EXPECT_EQ(xtalk_phase(ch.root()), 0);
    EXPECT_EQ(ch.state()->impulse, before);
    EXPECT_EQ(ch.stimulus_line("a"), "(stimulus (rand 5 ) (delay 1e-9 ) )");
  }
  {
    Chan ch("", kTwo);
    tlmx *before = ch.state()->impulse;
    EXPECT_EQ(xtalk_autobad(ch.root()), 0);
    EXPECT_EQ(xtalk_phase(ch.root()), 0);
    EXPECT_EQ(ch.state()->impulse, before);
    EXPECT_EQ(ch.stimulus_line("b"), "(stimulus (bits b.txt ) )");
  }
  EXPECT_EQ(xtalk_autobad(nullptr), 0);
  EXPECT_EQ(xtalk_phase(nullptr), 0);
}

// The shifted impulse of a fresh two-source channel under the given "xtalkphase" entry, and the
// rows it grew by.
struct Shifted {
  std::vector<double> aggressor;
  int32_t rows = 0;
};
Shifted shifted(const std::string &entry) {
  Chan ch(entry, kTwo);
  EXPECT_EQ(xtalk_set_impulse(ch.root(), spikes({40, 55}, {1.0, 0.5})), 1);
  EXPECT_EQ(xtalk_phase(ch.root()), 1);
  EXPECT_TRUE(has_message(ch.root(), "INFO", " processing '(xtalkphase "));
  Shifted out;
  tlmx *m = ch.state()->impulse;
  out.rows = tlmx_rows(m);
  for (int32_t r = 0; r < out.rows; ++r) out.aggressor.push_back(tlmx_get(m, r, 1));
  // The pair follows the impulse.
  tlmx *pair = ch.state()->tx[1]->xtalk_pair;
  EXPECT_EQ(tlmx_rows(pair), out.rows);
  for (int32_t r = 0; r < out.rows; ++r) {
    EXPECT_EQ(tlmx_get(pair, r, 0), tlmx_get(m, r, 0));
    EXPECT_EQ(tlmx_get(pair, r, 1), tlmx_get(m, r, 1));
  }
  return out;
}

// The generator is process-wide: whatever was drawn from it before, seed 7 gives the same shifts.
TEST(XtalkAlign, RandomShiftsOfOneSeedRepeatWithinATenthOfTheImpulse) {
  const Shifted first = shifted("(xtalkphase (rand (seed 7)))");
  int32_t other = 3;
  for (int i = 0; i < 11; ++i) rand_uniform_shuffled(&other);
  const Shifted again = shifted("(xtalkphase (rand (seed 7)))");
  EXPECT_EQ(first.aggressor, again.aggressor);
  EXPECT_EQ(first.rows, again.rows);
  EXPECT_LE(first.rows - kRows, kRows / 10);
  // The aggressor's spike moved by the padding and its own shift, within the limit.
  int32_t at = -1;
  for (int32_t r = 0; r < first.rows; ++r)
    if (first.aggressor[static_cast<size_t>(r)] == 0.5) at = r;
  ASSERT_GE(at, 0);

  const Shifted capped = shifted("(xtalkphase (rand (seed 7)) (maxdel 0.25))");
  EXPECT_LE(capped.rows - kRows, 8);  // a quarter of a 32-sample UI
  const Shifted seed8 = shifted("(xtalkphase (rand (seed 8)))");
  const Shifted seed8_again = shifted("(xtalkphase (rand (seed 8)))");
  EXPECT_EQ(seed8.aggressor, seed8_again.aggressor);
}

TEST(XtalkAlign, WithoutRandTheAggressorPeakIsAligned) {
  Chan ch("(xtalkphase)", kTwo);
  ASSERT_EQ(xtalk_set_impulse(ch.root(), spikes({40, 55}, {1.0, 0.5})), 1);
  ASSERT_EQ(xtalk_phase(ch.root()), 1);
  tlmx *m = ch.state()->impulse;
  EXPECT_EQ(argmax(m, 0), argmax(m, 1));
}

}  // namespace
