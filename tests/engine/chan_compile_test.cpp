// Channel compilation: the channel state and its source records, the time step, the impulse
// matrix, the impulse ids and the crosstalk pairs; and the impulse SNR statistics it records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/run_driver.h"
#include "engine/snrstat.h"
#include "common/file_text.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

// Bit period in seconds of the 10e9 rate that channel() puts in by default: 1 / 10e9 = 1e-10. The
// default step the tests expect is 1/32 of it, 3.125e-12 s.
constexpr double kBitp = 1e-10;

// Response files: a tx pulse of unit area over 20 ps and an rx response spread over one UI, and
// a smaller crosstalk response.
void write_responses(const RunDir &dir) {
  // A triangle 2e-11 s wide and 1e11 high has the area 0.5 * 2e-11 * 1e11 = 1, so convolving with
  // it spreads a receiver response without changing its area.
  dir.write("tx.txt", "0 0\n1e-11 1e11\n2e-11 0\n");
  dir.write("rx.txt", "0 0\n2e-11 0.2\n4e-11 0.6\n6e-11 0.3\n8e-11 0.1\n1e-10 0\n");
  // The samples add up to 0.08 against 1.2 in rx.txt, a ratio of 1 to 15. The energy comparison in
  // the two-source test depends on this gap.
  dir.write("rx2.txt", "0 0\n2e-11 0.01\n4e-11 0.04\n6e-11 0.02\n8e-11 0.01\n1e-10 0\n");
}

// A channel tree read from text, with its log, in a run folder holding the response files.
class Chan {
 public:
  // The response files are written first because the impfile entries name them and a later
  // chan_compile needs them in place. The parse is checked with EXPECT because the ASSERT macros
  // return from the function, which a constructor does not allow.
  explicit Chan(const std::string &text) {
    write_responses(dir_);
    tree_ = engine_test::parse(text);
    EXPECT_TRUE(tree_) << text;
    files_setup_default(tree_.get(), "chan.log");
  }
  tnode *root() const { return tree_.get(); }
  chan_state *state() const { return chan_state_of(tree_.get()); }
  // Looks only under the "sources" node, by source name. The pointer belongs to the tree and is
  // good only while this Chan lives.
  tnode *source(const char *name) const {
    return tree_find_child(tree_find_child(tree_.get(), "sources"), name);
  }
  chan_tx *tx(const char *name) const { return chan_source_state(source(name)); }
  // Text of the ABORT messages: printed when a compile fails unexpectedly, and compared with ""
  // where a test demands that none was raised.
  std::string abort() const { return messages(tree_.get(), "ABORT"); }

 private:
  // Members are destroyed in reverse order, so the tree goes before the folder object. Keep dir_
  // declared first, or the folder object would be gone while the tree still exists.
  RunDir dir_;
  Tree tree_;
};

// Neither source gives a rate of its own, so both take the channel's. Only this one carries the
// primary flag.
const char kTx1[] = "(tx1 (primary) (impfile tx.txt rx.txt))";
const char kTx2[] = "(tx2 (impfile tx.txt rx2.txt))";

// Builds the command text of a channel. Passing "" as the rate leaves the channel without one,
// which the rate test uses to provoke a failure.
std::string channel(const std::string &controls, const std::string &sources,
                    const std::string &rate = "(datarate 10e9)") {
  return "(chan " + rate + " (options (controls " + controls + ")) (sources " + sources + "))";
}

TEST(ChanCompile, TwoSourceChannelCompilesAndRecompilingChangesNothing) {
  // tx2 comes first in the text on purpose: slot order then differs from list order, and the slot
  // checks below can tell the two apart.
  Chan ch(channel("", std::string(kTx2) + kTx1));
  ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
  chan_state *s = ch.state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->head.state, s);
  // dt_ref must point at the step inside this same state, not at a copy, so a reader going through
  // the head sees the current value.
  EXPECT_EQ(s->head.dt_ref, &s->view.dt);
  EXPECT_DOUBLE_EQ(s->bitp, kBitp);
  EXPECT_DOUBLE_EQ(s->view.dt, kBitp / 32);
  EXPECT_TRUE(has_message(ch.root(), "WARNING", " 'timestep' unspecified; calculating  default"));
  EXPECT_TRUE(has_message(ch.root(), "INFO", " Tx 'tx1' data rate is set to '1e+10'"));

  // Rows: the 16-UI minimum length at 32 points per UI, plus one.
  ASSERT_NE(s->impulse, nullptr);
  EXPECT_EQ(tlmx_rows(s->impulse), 16 * 32 + 1);
  EXPECT_EQ(tlmx_cols(s->impulse), 2);
  // The response files end at 1e-10 s, well short of 16 * 1e-10 = 1.6e-9 s, so the minimum length
  // decides the size: 1.6e-9 / 3.125e-12 = 512 steps, or 513 rows.
  EXPECT_TRUE(has_message(ch.root(), "WARNING", " Min impulse length adjusted to '1.6e-09' secs"));

  // Slot 0 is the primary whatever its place in the list; the other source is slot 1.
  chan_tx *primary = ch.tx("tx1");
  chan_tx *other = ch.tx("tx2");
  ASSERT_TRUE(primary && other);
  // Two sources take three slots: the last one stays null and ends the array for code that walks
  // it without a count.
  EXPECT_EQ(s->tx_slots, 3);
  EXPECT_EQ(s->tx[0], primary);
  EXPECT_EQ(s->tx[1], other);
  EXPECT_EQ(s->tx[2], nullptr);
  EXPECT_EQ(primary->imp_id, 0);
  EXPECT_EQ(other->imp_id, 1);
  EXPECT_EQ(s->primary_tx, primary);
  // The view holds the address of the primary's bit period, so the primary record has to stay in
  // place as long as the view is used.
  EXPECT_EQ(s->view.first_bitp, &primary->bitp);
  EXPECT_DOUBLE_EQ(chan_bitp_value(ch.source("tx2")), kBitp);
  EXPECT_EQ(primary->head.state, s);
  // Two different links: the head leads to the channel state, while the owner is the source's own
  // tree node.
  EXPECT_EQ(obj_owner(other), ch.source("tx2"));

  // The crosstalk pair: the primary channel's response and the source's own; the source's own
  // is its impulse column.
  EXPECT_EQ(primary->xtalk_pair, nullptr);
  ASSERT_NE(other->xtalk_pair, nullptr);
  EXPECT_EQ(tlmx_rows(other->xtalk_pair), tlmx_rows(s->impulse));
  const int32_t rows = tlmx_rows(s->impulse);
  double own_energy = 0.0;
  double main_energy = 0.0;
  for (int32_t i = 0; i < rows; ++i) {
    // Compared exactly, not within a tolerance: both columns of the pair must hold the very values
    // of the impulse matrix, the primary's in column 0 and the source's in column 1.
    EXPECT_EQ(tlmx_get(s->impulse, i, 1), tlmx_get(other->xtalk_pair, i, 1)) << i;
    EXPECT_EQ(tlmx_get(s->impulse, i, 0), tlmx_get(other->xtalk_pair, i, 0)) << i;
    own_energy += std::fabs(tlmx_get(other->xtalk_pair, i, 1));
    main_energy += std::fabs(tlmx_get(s->impulse, i, 0));
  }
  // The files give roughly 15 to 1, so a factor of 5 leaves room for resampling yet still fails if
  // the two columns are swapped.
  EXPECT_GT(main_energy, 5 * own_energy);
  EXPECT_GT(own_energy, 0.0);

  // The list of records and the impulse with time.
  chan_tx **list = chan_tx_list(ch.root());
  // The list follows slot order, so tx1 leads although tx2 is first in the text, and a null entry
  // ends it.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], primary);
  EXPECT_EQ(list[1], other);
  EXPECT_EQ(list[2], nullptr);
  // The caller owns the returned matrix, hence the owning wrapper. Time takes column 0 and moves
  // each impulse column one to the right, so tx2's column 1 is read back from column 2.
  obj_owned<tlmx> with_time(chan_impulse_with_time(other));
  ASSERT_TRUE(with_time);
  EXPECT_EQ(tlmx_cols(with_time.get()), 3);
  EXPECT_DOUBLE_EQ(tlmx_get(with_time.get(), 10, 0), 10 * kBitp / 32);
  EXPECT_EQ(tlmx_get(with_time.get(), 10, 2), tlmx_get(s->impulse, 10, 1));

  // Compiling again returns 1 and leaves the state and the tree as they are.
  // (The log gains a second " Compiling 'chan'" line; everything else stays.)
  auto text_of = [&ch](const char *name) {
    // The line is owned text and is released on return; a null line becomes "" so that the before
    // and after values can still be compared.
    text_owned line(tree_to_line(tree_find_child(ch.root(), name)));
    return std::string(line ? line.get() : "");
  };
  const std::string sources_before = text_of("sources");
  const std::string stats_before = text_of("snrstat");
  // A copy of both columns, rows * 2 values. The pointer check alone would miss a recompile that
  // rewrote the same matrix in place.
  const std::vector<double> impulse(mx_data(s->impulse), mx_data(s->impulse) + 2 * rows);
  tlmx *impulse_matrix = s->impulse;
  EXPECT_EQ(chan_compile(ch.root()), 1);
  // A source node is accepted too, and leads to the channel that is already compiled.
  EXPECT_EQ(chan_compile(ch.source("tx1")), 1);
  EXPECT_EQ(ch.state(), s);
  EXPECT_EQ(s->impulse, impulse_matrix);
  EXPECT_EQ(std::vector<double>(mx_data(s->impulse), mx_data(s->impulse) + 2 * rows), impulse);
  EXPECT_EQ(ch.tx("tx1"), primary);
  EXPECT_EQ(text_of("sources"), sources_before);
  EXPECT_EQ(text_of("snrstat"), stats_before);
  EXPECT_EQ(ch.abort(), "");
}

TEST(ChanCompile, ImpulseRowsRoundTheLengthAndTakePowersOfTwo) {
  struct Case {
    double steps;  // maxdur / dt
    int pow2;
    int64_t rows;
  };
  // Steps are rounded to a whole number and one row is added: 10.3 gives 10 + 1 = 11, 10.6 gives
  // 11 + 1 = 12. With pow2 the row count, not the step count, goes up to a power of two: 15 steps
  // are 16 rows and stay 16, 16 steps are 17 rows and become 32. Zero steps give 1 row, but 2 with
  // pow2.
  const Case cases[] = {{10.3, 0, 11}, {10.6, 0, 12}, {10.5, 0, 11}, {10.6, 1, 16},
                        {0.0, 0, 1},   {0.0, 1, 2},   {15.0, 1, 16}, {16.0, 1, 32}};
  for (const Case &c : cases) {
    EXPECT_EQ(chan_impulse_rows(c.steps * 1e-12, 1e-12, c.pow2), c.rows)
        << c.steps << " pow2 " << c.pow2;
  }
  // A count of 0 reports that no size can be given: here 1e30 steps are too many for an integer,
  // and below the length is not a number or the step is zero.
  EXPECT_EQ(chan_impulse_rows(1.0, 1e-30, 0), 0);
  EXPECT_EQ(chan_impulse_rows(NAN, 1e-12, 0), 0);
  EXPECT_EQ(chan_impulse_rows(1.0, 0.0, 0), 0);
}

// Seventeen significant digits bring a double back unchanged from text, so the step a case asks
// for is the step that gets parsed. The longest result, about 24 characters, fits the buffer.
std::string number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

TEST(ChanCompile, TimeStepFromTheControls) {
  struct Case {
    std::string controls;
    // 0 leaves the step unchecked, for the cases that are about the row count.
    double dt;
    int64_t rows;  // 0: not checked
    const char *category;
    const char *message;
  };
  const double two_ui = 2 * kBitp;
  // Rejected values fall back to 1e-10 / 32. A bitres of 8 gives 1e-10 / 8 = 1.25e-11 s and 16 * 8
  // + 1 = 129 rows. In the last three cases the length is 2 bits, 2e-10 s: a step of 2e-10 / 10.3
  // gives 11 rows, 2e-10 / 10.6 gives 12, and the power-of-two control raises 12 to 16.
  const Case cases[] = {
      {"(bitres 0)", kBitp / 32, 0, "WARNING", "timestep resolution too low '(bitres 0 )'; setting default"},
      {"(bitres -4)", kBitp / 32, 0, "WARNING", "timestep resolution too low '(bitres -4 )'; setting default"},
      {"(bitres 8)", kBitp / 8, 16 * 8 + 1, "INFO", " timestep is derived from resolution "},
      {"(timestep 0)", kBitp / 32, 0, "WARNING",
       " timestep is 0 as specified by the parameter 'timstep'; setting to default"},
      {"(timestep 30e-12)", kBitp / 32, 0, "WARNING",
       " timestep '3e-11' is too large as specified by the parameter 'timstep'; setting to "
       "default"},
      {"(timestep 5e-12)", 5e-12, 0, "INFO",
       " timestep is directly specified in parameter 'timestep' "},
      // 10.3 and 10.6 time steps of impulse length give 11 and 12 rows, 16 with imp_size_2pwr.
      {"(minimplen_in_bits 2) (timestep " + number(two_ui / 10.3) + ")", 0, 11, "INFO",
       " Set time step to"},
      {"(minimplen_in_bits 2) (timestep " + number(two_ui / 10.6) + ")", 0, 12, "INFO",
       " Set time step to"},
      {"(minimplen_in_bits 2) (imp_size_2pwr) (timestep " + number(two_ui / 10.6) + ")",
       0, 16, "INFO", " directive 'imp_size_2pwr' imp size is set to 2pwr"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    // A new channel for each case, so a message or state from an earlier case cannot satisfy this
    // one.
    Chan ch(channel(c.controls, kTx1));
    ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
    if (c.dt > 0) {
      // The tolerance is relative because steps are near 1e-12, where a fixed tolerance of
      // ordinary size would accept anything.
      EXPECT_NEAR(ch.state()->view.dt, c.dt, c.dt * 1e-12);
    }
    if (c.rows > 0) {
      EXPECT_EQ(tlmx_rows(ch.state()->impulse), c.rows);
    }
    EXPECT_TRUE(has_message(ch.root(), c.category, c.message)) << messages(ch.root(), c.category);
  }
}

TEST(ChanCompile, SystemTimeStepOverridesTheChannelsOwn) {
  // On its own the channel would get a step of 1e-10 / 8 = 1.25e-11 s and a bit period of 1e-10 s;
  // both must give way to the system values. The text is spelled out here because channel() has no
  // place for a further child of the root.
  Chan ch("(chan (datarate 10e9) (options (controls (bitres 8))) (sources " + std::string(kTx1) +
          ") (_System_Data (dtmin 1e-12) (bitpmin 5e-11)))");
  ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
  EXPECT_DOUBLE_EQ(ch.state()->view.dt, 1e-12);
  EXPECT_DOUBLE_EQ(ch.state()->bitp, 5e-11);
  EXPECT_TRUE(has_message(ch.root(), "INFO",
                          " Found system level time step = '1e-12', min bitp= '5e-11'"));
}

TEST(ChanCompile, RatesOfTheChannelAndItsSources) {
  struct Case {
    std::string text;
    int result;
    const char *message;  // ABORT (result 0) or INFO
    double bitp;
  };
  // Rate and bit period are reciprocals: 2e-10 s prints as 5e+09. In the third case tx1 has 1 /
  // 20e9 = 5e-11 s and tx2 takes the channel's 1e-10 s, so the smaller, 5e-11, becomes the
  // channel's.
  const Case cases[] = {
      // No rate anywhere: the first source is named.
      {channel("", std::string(kTx2) + kTx1, ""), 0, "data rate is not specified for tx 'tx2'", 0},
      // A source without a rate takes the channel's; the INFO line prints the rate.
      {channel("", kTx1, "(bitp 2e-10)"), 1, " Tx 'tx1' data rate is set to '5e+09'", 2e-10},
      // The channel's bit period is the smallest.
      {channel("", "(tx1 (primary) (datarate 20e9) (impfile tx.txt rx.txt))" + std::string(kTx2)),
       1, " Tx 'tx1' data rate is set to '2e+10'", 5e-11},
      {"(chan (datarate 10e9) (sources))", 0, "no sources specified for this channel 'chan'", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Chan ch(c.text);
    EXPECT_EQ(chan_compile(ch.root()), c.result);
    EXPECT_TRUE(has_message(ch.root(), c.result ? "INFO" : "ABORT", c.message))
        << messages(ch.root(), "ABORT");
    // A failed compile leaves no bit period to check; those cases carry 0 as a filler.
    if (c.result) {
      EXPECT_DOUBLE_EQ(ch.state()->bitp, c.bitp);
    }
  }
}

TEST(ChanCompile, DebugControlsAndTheImpulseDebugFile) {
  struct Case {
    const char *controls;
    int debug;
    int nosrc;
  };
  // nosrc counts whether it is written as a plain value of debug or as a child list, and both
  // forms turn on debug as well.
  const Case cases[] = {{"", 0, 0}, {"(debug)", 1, 0}, {"(debug nosrc)", 1, 1},
                        {"(debug (nosrc))", 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    Chan ch(channel(c.controls, std::string(kTx1) + kTx2));
    // The matrix is written out during the compile, so the file has to be declared before it.
    file_declare(ch.root(), "imp", "imp_dump.txt", "w", 0);
    ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
    EXPECT_EQ(ch.state()->debug, c.debug);
    EXPECT_EQ(ch.state()->debug_nosrc, c.nosrc);
    // The impulse matrix as text: one line per row.
    const std::string text = korvex_test::read_text("imp_dump.txt");
    int64_t lines = 0;
    for (char ch_ : text) lines += ch_ == '\n';
    // One line beyond the row count is allowed, and no more.
    EXPECT_GE(lines, tlmx_rows(ch.state()->impulse));
    EXPECT_LE(lines, tlmx_rows(ch.state()->impulse) + 1);
  }
}

// Impulse ids given in the command file never reach past the source array: a given id counts
// only when it is an integer 1 .. n - 1 not yet taken.
TEST(ChanCompile, ImpulseIdsFillEverySlotOnce) {
  struct Case {
    std::vector<std::string> ids;  // "id" of s1 (primary), s2, s3; "" none
    std::vector<int32_t> expected;
  };
  // Traced for three sources, where 1 and 2 are valid: with "2" on s2, s3 gets the free 1. "7" is
  // out of range, so s2 falls back to 1. When both ask for 1, the first keeps it and s3 gets 2. An
  // id on the primary changes nothing, and "0" is refused because slot 0 is the primary's. Twenty
  // nines do not fit a 64-bit integer and count as no id.
  const Case cases[] = {
      {{"", "", ""}, {0, 1, 2}},
      {{"", "2", ""}, {0, 2, 1}},
      {{"", "7", ""}, {0, 1, 2}},
      {{"", "-1", "2"}, {0, 1, 2}},
      {{"", "1", "1"}, {0, 1, 2}},
      {{"2", "2", "0"}, {0, 2, 1}},
      {{"", "abc", "1.5"}, {0, 1, 2}},
      {{"", "99999999999999999999", "2"}, {0, 1, 2}},
  };
  for (const Case &c : cases) {
    std::string sources;
    const char *names[] = {"s1", "s2", "s3"};
    const char *rx[] = {"rx.txt", "rx2.txt", "rx2.txt"};
    for (int i = 0; i < 3; ++i) {
      // The id goes inside the impfile list, not directly under the source. Only the first source
      // gets the primary flag.
      sources += std::string("(") + names[i] + (i == 0 ? " (primary)" : "") + " (impfile tx.txt " +
                 rx[i] + (c.ids[static_cast<size_t>(i)].empty()
                              ? std::string()
                              : " (id " + c.ids[static_cast<size_t>(i)] + ")") +
                 "))";
    }
    SCOPED_TRACE(sources);
    Chan ch(channel("", sources));
    ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
    chan_state *s = ch.state();
    for (int i = 0; i < 3; ++i) {
      chan_tx *tx = ch.tx(names[i]);
      ASSERT_NE(tx, nullptr);
      EXPECT_EQ(tx->imp_id, c.expected[static_cast<size_t>(i)]) << names[i];
      // Checks the link in both directions: the id in the record must index the slot that holds
      // this same record, which also shows that no two sources share a slot.
      EXPECT_EQ(s->tx[tx->imp_id], tx) << names[i];
    }
    EXPECT_EQ(s->tx[3], nullptr);
    EXPECT_EQ(s->primary_tx, s->tx[0]);
  }
  // A lone source is slot 0 whatever it says.
  Chan lone(channel("", "(s1 (impfile tx.txt rx.txt (id 3)))"));
  ASSERT_EQ(chan_compile(lone.root()), 1) << lone.abort();
  EXPECT_EQ(lone.tx("s1")->imp_id, 0);
  EXPECT_EQ(lone.state()->tx[0], lone.tx("s1"));
  EXPECT_EQ(lone.state()->primary_tx, lone.tx("s1"));
  EXPECT_EQ(lone.tx("s1")->xtalk_pair, nullptr);
}

// A repeater channel's slot-0 bit period must equal the top channel's, exactly.
TEST(ChanCompile, RepeaterWithAnotherBitRateStopsAtTheBitRateCheck) {
  struct Case {
    const char *rate;
    int result;
  };
  // Bit periods 1e-10 s and 2e-10 s against the top's 1e-10 s: only the first matches.
  const Case cases[] = {{"10e9", 1}, {"5e9", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    RunDir dir;
    write_responses(dir);
    const std::string impfile = "(impfile " + dir.at("tx.txt") + " " + dir.at("rx.txt") + ")";
    dir.write("top.txt", "(top (datarate 10e9) (sources (tx1 " + impfile + ")) (rptr r.txt))");
    // (A sub-channel's own root rate is replaced by the top's when it is loaded.)
    dir.write("r.txt", std::string("(r (sources (s1 (datarate ") + c.rate + ") " + impfile + ")))");
    // The top file names r.txt in its rptr entry; load_channels brings that channel in, and
    // chan_rptr_tree then returns its tree.
    Tree top = engine_test::read("top.txt");
    const char *const args[] = {"tarvik", "top.txt"};
    ASSERT_EQ(engine_test::load_channels(top.get(), 2, args, 0), 1) << messages(top.get(), "ABORT");
    tnode *r = chan_rptr_tree(top.get());
    ASSERT_NE(r, nullptr);
    // The top channel is compiled first because the repeater's bit period is compared with the one
    // in the top's slot 0.
    ASSERT_EQ(chan_compile(top.get()), 1) << messages(top.get(), "ABORT");
    // The mismatch already fails the compile itself; calling the check directly afterwards must
    // give the same answer.
    EXPECT_EQ(chan_compile(r), c.result);
    EXPECT_EQ(chan_bitrate_check(r), c.result);
    // Tests both directions: the message must appear on a mismatch and must be absent when the
    // rates agree.
    EXPECT_EQ(has_message(r, "ABORT",
                          " The bit rate '10000000000' of parent channel 'top' is not the same as the "
                          "bit rate '5000000000' of the downstream channel 'r' "),
              c.result == 0)
        << messages(r, "ABORT");
    // The top channel has no parent to compare with, so it passes even after its repeater has
    // failed.
    EXPECT_EQ(chan_bitrate_check(top.get()), 1);
  }
  // Without a slot-0 record the check fails without a message.
  Chan bare(channel("", kTx1));
  // A state attached by hand, without a compile, has no source records. The tree takes it over
  // together with obj_release as the function that frees it.
  chan_state *state = chan_state_new(bare.root());
  tree_add_userdata(bare.root(), state, obj_release);
  EXPECT_EQ(chan_bitrate_check(bare.root()), 0);
  EXPECT_EQ(bare.abort(), "");
}

// --- impulse SNR statistics ---

std::string stat(tnode *root, const char *label, const char *name, int nth = 1) {
  // The path is a variable argument list and needs the closing null.
  tnode *list = tree_find_pathv(root, "snrstat", "signoise", label, name, nullptr);
  const char *text = tree_nth_string(list, nth);
  // A missing value reads as "", which the tests use to check absence. Where a number is expected,
  // std::stod throws on "" and the test fails.
  return text ? text : "";
}

TEST(SnrStat, TwoSourcesCountTheCrosstalkAndOneSourceDoesNot) {
  for (bool two : {true, false}) {
    SCOPED_TRACE(two ? "two sources" : "one source");
    Chan ch(channel("", two ? std::string(kTx1) + kTx2 : std::string(kTx1)));
    ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
    for (const char *label : {"ref", "postami"}) {
      const double s = std::stod(stat(ch.root(), label, "signal"));
      const double n = std::stod(stat(ch.root(), label, "noise"));
      EXPECT_GT(s, 0.0);
      EXPECT_GT(n, 0.0);
      // With signal 3 and noise 1, snr is 3 / 1 = 3 and nir is 1 / (3 + 1) = 0.25. Crosstalk of 1
      // adds to the noise, so snr_with_xtk is 3 / (1 + 1) = 1.5.
      EXPECT_NEAR(std::stod(stat(ch.root(), label, "snr")), s / n, 1e-6 * s / n);
      EXPECT_NEAR(std::stod(stat(ch.root(), label, "nir")), n / (s + n), 1e-6);
      // The three crosstalk values must be left out entirely for a single source, not written as
      // zero.
      EXPECT_EQ(stat(ch.root(), label, "xtk").empty(), !two);
      EXPECT_EQ(stat(ch.root(), label, "snr_with_xtk").empty(), !two);
      EXPECT_EQ(stat(ch.root(), label, "nir_with_xtk").empty(), !two);
      if (two) {
        const double x = std::stod(stat(ch.root(), label, "xtk"));
        EXPECT_GT(x, 0.0);
        EXPECT_NEAR(std::stod(stat(ch.root(), label, "snr_with_xtk")), s / (n + x),
                    1e-6 * s / (n + x));
      }
      // Holds for both labels only because no model changes the impulse here; chan_step_dc works
      // on the channel as it stands after the compile.
      EXPECT_NEAR(std::stod(stat(ch.root(), label, "stepresponse")), chan_step_dc(ch.root()),
                  1e-12);
      // This pointer is not owned by the caller, unlike the matrices from snrstat_imp_ref and
      // snrstat_imp_postami below. Its column 0 is time, so two sources make 3 columns and the
      // primary's response is column 1.
      tlmx *kept = snrstat_imp(ch.root(), label);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(tlmx_cols(kept), two ? 3 : 2);
      EXPECT_EQ(tlmx_get(kept, 5, 1), tlmx_get(ch.state()->impulse, 5, 0));
    }
    // The models changed nothing: ref and postami agree.
    EXPECT_EQ(stat(ch.root(), "ref", "signal"), stat(ch.root(), "postami", "signal"));
    obj_owned<tlmx> ref(snrstat_imp_ref(ch.root()));
    obj_owned<tlmx> post(snrstat_imp_postami(ch.root()));
    ASSERT_TRUE(ref && post);
    // Stops here on a difference, since the loop uses ref's row count to index post as well.
    ASSERT_EQ(tlmx_rows(ref.get()), tlmx_rows(post.get()));
    for (int32_t i = 0; i < tlmx_rows(ref.get()); ++i)
      ASSERT_EQ(tlmx_get(ref.get(), i, 1), tlmx_get(post.get(), i, 1));
  }
}

// The statistics are taken before the models load and after their AMI_Init calls; the crosstalk
// columns are copied in last, over what a receiver model did to them.
TEST(SnrStat, ReceiverModelInitOutputShowsInPostamiOnly) {
  // A folder apart from the channel's own, declared first so that it outlives the channel; the
  // stub is given the full path of its log.
  RunDir models;
  const std::string log = models.at("calls.txt");
  const std::string rx_model = std::string("(ami (\"") + KORVEX_AMI_STUB +
                               "\" (Model_Specific (stub_log \"" + log + "\") (init_scale 2))))";
  Chan ch("(chan (datarate 10e9) (sources " + std::string(kTx1) + kTx2 + ") " + rx_model + ")");
  ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
  chan_state *s = ch.state();
  const std::string lines = korvex_test::read_text(log);
  // 513 rows are the 16 * 32 + 1 of the default step, and the one aggressor is tx2's crosstalk
  // column.
  EXPECT_NE(lines.find("rows=513\taggressors=1\t"), std::string::npos) << lines;

  obj_owned<tlmx> ref(snrstat_imp_ref(ch.root()));
  obj_owned<tlmx> post(snrstat_imp_postami(ch.root()));
  ASSERT_TRUE(ref && post);
  const int32_t rows = tlmx_rows(s->impulse);
  // The model doubles both columns, so postami holds twice ref in each. The final impulse keeps
  // the doubled primary column, but its crosstalk column comes from the pair: a ref crosstalk
  // value of 0.02 reads 0.04 in postami and 0.02 again in the impulse.
  for (int32_t i = 0; i < rows; ++i) {
    ASSERT_DOUBLE_EQ(tlmx_get(post.get(), i, 1), 2 * tlmx_get(ref.get(), i, 1)) << i;
    ASSERT_DOUBLE_EQ(tlmx_get(post.get(), i, 2), 2 * tlmx_get(ref.get(), i, 2)) << i;
    ASSERT_EQ(tlmx_get(s->impulse, i, 0), tlmx_get(post.get(), i, 1)) << i;
    ASSERT_EQ(tlmx_get(s->impulse, i, 1), tlmx_get(ch.tx("tx2")->xtalk_pair, i, 1)) << i;
    ASSERT_EQ(tlmx_get(s->impulse, i, 1), tlmx_get(ref.get(), i, 2)) << i;
  }
  // The step response follows the gain of 2, while the signal value stays the same within 1e-5, so
  // it does not depend on the scale of the impulse.
  EXPECT_DOUBLE_EQ(std::stod(stat(ch.root(), "postami", "stepresponse")),
                   2 * std::stod(stat(ch.root(), "ref", "stepresponse")));
  EXPECT_NEAR(std::stod(stat(ch.root(), "postami", "signal")),
              std::stod(stat(ch.root(), "ref", "signal")), 1e-5);
}

TEST(SnrStat, SecondCallAddsSecondValuesAndMissingPiecesGiveZero) {
  Chan ch(channel("", kTx1));
  ASSERT_EQ(chan_compile(ch.root()), 1) << ch.abort();
  // The compile has already recorded "ref" once, so this call appends a second value to each list.
  // Nothing changed the impulse in between, so the two are equal and there is no third.
  EXPECT_EQ(snrstat_signoise(ch.root(), "ref"), 1);
  EXPECT_EQ(stat(ch.root(), "ref", "signal", 2), stat(ch.root(), "ref", "signal", 1));
  EXPECT_EQ(stat(ch.root(), "ref", "signal", 3), "");
  tnode *list = tree_find_pathv(ch.root(), "snrstat", "signoise", "ref", nullptr);
  int matrices = 0;
  tnode *cursor = nullptr;
  // Walks the data attached to the "ref" node and counts the matrices: each call keeps its own, so
  // two calls leave two.
  for (void *d = tree_first_userdata(list, &cursor); d; d = tree_next_userdata(&cursor))
    matrices += obj_class(d) == kClassMatrix;
  EXPECT_EQ(matrices, 2);
  // A label is required: null and "" are both refused with 0.
  EXPECT_EQ(snrstat_signoise(ch.root(), nullptr), 0);
  EXPECT_EQ(snrstat_signoise(ch.root(), ""), 0);

  Chan bare(channel("", kTx1));  // not compiled: no state, no impulse
  EXPECT_EQ(snrstat_signoise(bare.root(), "ref"), 0);
  EXPECT_EQ(snrstat_imp(bare.root(), "ref"), nullptr);
  EXPECT_EQ(snrstat_imp_ref(bare.root()), nullptr);
}

}  // namespace
