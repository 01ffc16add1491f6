/*
 * Drives the DFE module first by itself and then inside whole receiver chains. Standalone tests
 * create it from section text, then hand it blocks of samples or back-channel requests and inspect
 * its votes, probes and reply text. Chain tests build a chain from text and run blocks through it,
 * so that retiming and clock passing between modules take part. Blocks are processed in place: the
 * wave buffer is overwritten, the clock buffer receives tick times closed by a value that is not
 * positive, and the request pointer is redirected when a reply is due. The retimer tests must run
 * one block before they call the prepare and apply steps directly.
 */
#include "extensions/rxmod_dfe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "dfecdr/arr.h"
#include "dfecdr/dfe.h"
#include "extensions/chain_fixture.h"
#include "extensions/rxmod_links.h"
#include "foundation/list.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/ffe_ami.h"
#include "models/rx_chain.h"
#include "models/rxdfe.h"
#include "models/rxmod.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::build_chain;
using korvex_test::Chain;
using korvex_test::nrz_wave;
using korvex_test::Released;

// 32 samples of 3.125 ps make a UI of 1e-10 s, so half a UI is 5e-11 s and 500 UIs are 16000
// samples.
constexpr int kSpb = 32;
constexpr double kDt = 3.125e-12;
constexpr double kBitTime = kSpb * kDt;
// The one-pole channel's step per sample: mild ISI at 32 samples per UI.
constexpr double kAlpha = 0.15;

void build(Chain &c, const std::string &text) { build_chain(c, text, kSpb, kDt); }

// The caller owns the module, which is why the tests wrap it in Released.
rxdfe *dfe_new(const std::string &text) {
  return static_cast<rxdfe *>(rxmod_dfe_new(kDt, kBitTime, text.c_str()));
}

// --- training set-up ---

TEST(RxmodDfeTraining, PerTapAndCursorSamplersAsTheSectionNamesThem) {
  struct Case {
    const char *section;
    // taps is the exact number of per-tap voters; post and pre are 1 where that cursor sampler
    // must exist. In the third case only (2) counts: (1) is switched off, while 0 and x name no
    // tap. The bound is inclusive, so 1024 and -1024 count and 1025 and -1025 do not.
    int taps, post, pre;
  } cases[] = {
      {"(dfe (ndfe 2))", 0, 0, 0},
      {"(dfe (adapt_backchannel (1 (adapt_on 1)) (-1 (adapt_on 1))))", 2, 0, 0},
      {"(dfe (adapt_backchannel (1 (adapt_on 0)) (2) (0) (x)))", 1, 0, 0},
      // Indices beyond the bound build no sampler.
      {"(dfe (adapt_backchannel (1025 (adapt_on 1)) (-1025) (1024) (-1024)))", 2, 0, 0},
      {"(dfe (adapt_backchannel_precursor (adapt_size 4)))", 0, 0, 1},
      {"(dfe (adapt_backchannel_postcursor (adapt_size 4)))", 0, 1, 0},
      {"(dfe (adapt_backchannel_postcursor (adapt_on 0)))", 0, 0, 0},
      {"(dfe (x (sampler (adapt_size 4))) (adapt_backchannel_postcursor (adapt_on 0)))", 0, 1, 0},
  };
  for (const Case &c : cases) {
    Released<rxdfe> r(dfe_new(c.section));
    ASSERT_NE(r.get(), nullptr) << c.section;
    EXPECT_EQ(r.get()->tap_vote_count, c.taps) << c.section;
    EXPECT_EQ(r.get()->post_sampler != nullptr, c.post == 1) << c.section;
    EXPECT_EQ(r.get()->pre_sampler != nullptr, c.pre == 1) << c.section;
    // The reply table exists with its two rows even where the section builds no sampler.
    ASSERT_NE(r.get()->reply_taps, nullptr);
    EXPECT_EQ(tlmx_rows(r.get()->reply_taps), 2);
  }
  // The per-tap children learn the DFE tap they affect and the control block as their size.
  Released<rxdfe> r(dfe_new("(dfe (adapt_backchannel (1 (adapt_on 1)) (-3) (5 (adapt_size 2000))))"));
  // The derived settings are written into the module's own parameter tree, so they are read back
  // from there and not from the section text.
  tnode *list = tree_find(r.get()->params, "adapt_backchannel");
  struct Tap {
    // The DFE tap is the child's number moved one towards zero: 1 gives 0, 5 gives 4 and -3 gives
    // -2. An adapt_size already stated, such as 2000, is kept; the others get 1024.
    const char *name, *dfe_tap, *size;
  } taps[] = {{"1", "0", "1024"}, {"-3", "-2", "1024"}, {"5", "4", "2000"}};
  for (const Tap &t : taps) {
    tnode *child = tree_find_child(list, t.name);
    EXPECT_STREQ(tree_value_text(tree_find_child(child, "adapt_dfe_taps")), t.dfe_tap) << t.name;
    EXPECT_STREQ(tree_value_text(tree_find_child(child, "adapt_size")), t.size) << t.name;
  }
}

TEST(RxmodDfeTraining, WithoutATrainFileTheTrainingRuns150000Uis) {
  Released<rxdfe> r(dfe_new("(dfe (ndfe 2))"));
  EXPECT_EQ(r.get()->max_train_samples, kRxdfeDefaultTrainUis * kSpb);
  EXPECT_EQ(r.get()->control_samples, kRxdfeDefaultControlUis * kSpb);
  korvex_test::ScratchDir dir;
  const std::string train = dir.write("train.txt", "(t (controlsize 100))");
  // The file's controlsize counts UIs, so 100 becomes 3200 samples. As the file states no
  // max_train_time, the training length is 0 and not the default used without a file.
  Released<rxdfe> with(dfe_new("(dfe (train \"" + train + "\"))"));
  EXPECT_EQ(with.get()->max_train_samples, 0);
  EXPECT_EQ(with.get()->control_samples, 100 * kSpb);
}

// --- replies ---

struct ReplyCase {
  const char *what;
  const char *request;
  int32_t tap_minus, tap_plus;  // per-tap decisions of taps -1 and 1 (with a table)
  int32_t post, pre;            // cursor votes
  const char *reply;
};

// A reply lists the requested taps in the order of the request and no others. A tap that has no
// vote is answered 0. In the last per-tap case tap -1 is reported as 1 and its vote is also 1, so
// the answer is 0, whereas tap 1, reported as 0, gets its vote of -1.
TEST(RxmodDfeRx2tx, OnlyReplyTapsAnswerEachWithTheVoteKeptForIt) {
  const ReplyCase per_tap[] = {
      {"rows -1 and 1", "(tx (tapincdec (-1 0) (1 0)))", -1, 1, 0, 0,
       "(dfe (tapincdec (-1 -1 ) (1 1 ) ) (train_done 0 ) )"},
      {"tap 2 is no reply tap", "(tx (tapincdec (2 0) (0 0) (1 0)))", 1, 1, 0, 0,
       "(dfe (tapincdec (2 0 ) (0 0 ) (1 1 ) ) (train_done 0 ) )"},
      {"a tap at its end", "(tx (tapincdec (-1 1) (1 0)))", 1, -1, 0, 0,
       "(dfe (tapincdec (-1 0 ) (1 -1 ) ) (train_done 0 ) )"},
  };
  for (const ReplyCase &c : per_tap) {
    Released<rxdfe> r(
        dfe_new("(dfe (adapt_backchannel (1 (adapt_on 1)) (-1 (adapt_on 1))))"));
    ASSERT_EQ(r.get()->tap_vote_count, 2);
    // Votes are assigned by the sign of the tap, so the test does not depend on the order in which
    // the module keeps them.
    for (int32_t i = 0; i < 2; ++i)
      r.get()->tap_votes[i].decision = r.get()->tap_votes[i].tap < 0 ? c.tap_minus : c.tap_plus;
    // The call takes a pointer to a writable char pointer, so the literal is copied into a local
    // buffer first.
    char request[128];
    std::snprintf(request, sizeof request, "%s", c.request);
    char *io = request;
    EXPECT_STREQ(rxmod_dfe_rx2tx(r.get(), &io), c.reply) << c.what;
  }
  const ReplyCase cursors[] = {
      {"only a pre-cursor sampler", "(tx (tapincdec (-1 0) (1 0)))", 0, 0, 0, -1,
       "(dfe (tapincdec (-1 -1 ) (1 0 ) ) (train_done 0 ) )"},
  };
  for (const ReplyCase &c : cursors) {
    Released<rxdfe> r(dfe_new("(dfe (adapt_backchannel_precursor (adapt_size 4)))"));
    ASSERT_NE(r.get()->pre_sampler, nullptr);
    r.get()->pre_vote = c.pre;
    r.get()->post_vote = 1;  // no post-cursor sampler: its vote is not this one
    char request[128];
    std::snprintf(request, sizeof request, "%s", c.request);
    char *io = request;
    EXPECT_STREQ(rxmod_dfe_rx2tx(r.get(), &io), c.reply) << c.what;
  }
  // With both cursor samplers the post-cursor vote answers tap 1.
  Released<rxdfe> both(dfe_new(
      "(dfe (adapt_backchannel_precursor (adapt_size 4)) (adapt_backchannel_postcursor))"));
  // Opposite votes make a swap of the two cursors visible; tap 0, which neither sampler serves, is
  // answered 0.
  both.get()->pre_vote = 1;
  both.get()->post_vote = -1;
  char request[] = "(tx (tapincdec (-1 0) (0 0) (1 0)))";
  char *io = request;
  EXPECT_STREQ(rxmod_dfe_rx2tx(both.get(), &io),
               "(dfe (tapincdec (-1 1 ) (0 0 ) (1 -1 ) ) (train_done 0 ) )");
  // A request without tapincdec gets no reply at all, not an empty one.
  char none[] = "(tx (other 1))";
  io = none;
  EXPECT_EQ(rxmod_dfe_rx2tx(both.get(), &io), nullptr);
}

// --- blocks: probes, 3-state results and replies ---

TEST(RxmodDfeGetwave, EveryTickLeavesAProbeAndA3StateResultAndItsClockTime) {
  Released<rxdfe> r(dfe_new("(dfe (ndfe 2))"));
  // The clock recovery starts measuring after kRxdfeMeasureDelay, 500 UIs here.
  std::vector<double> wave = nrz_wave(1200, kSpb, kAlpha);
  // One entry more than there are samples, so that the closing value has room whatever the number
  // of ticks.
  std::vector<double> clock(wave.size() + 1, 0.0);
  ASSERT_EQ(rxmod_dfe_getwave(wave.data(), int64_t(wave.size()), clock.data(), nullptr, r.get()), 1);
  int64_t ticks = 0;
  while (clock[size_t(ticks)] > 0) ++ticks;
  // 1200 UIs less the delay of 500 leave about 700 ticks at one per UI, so 500 is a bound with
  // slack.
  EXPECT_GT(ticks, 500);
  EXPECT_EQ(clock[size_t(ticks)], -1);
  EXPECT_EQ(r.get()->last_clock_time, clock[size_t(ticks - 1)]);
  EXPECT_EQ(list_count(r.get()->tick_states), ticks);
  // Probes from the tick at which the DFE has its captures on.
  ASSERT_NE(r.get()->probes, nullptr);
  EXPECT_GT(list_count(r.get()->probes), 0);
  EXPECT_LE(list_count(r.get()->probes), ticks);
  // Looks at the oldest probe of the block; its two tap rows match ndfe 2.
  auto *probe = static_cast<dfe_probe *>(list_head(r.get()->probes)->data);
  ASSERT_NE(probe->summary, nullptr);
  EXPECT_EQ(arr_rows(probe->summary), 4);
  EXPECT_EQ(arr_cols(probe->summary), 3);
  EXPECT_EQ(arr_rows(probe->taps), 2);
  // The next block starts its lists afresh: less than a UI holds one tick at most.
  std::vector<double> quiet(10, 0.0);
  ASSERT_EQ(rxmod_dfe_getwave(quiet.data(), 10, clock.data(), nullptr, r.get()), 1);
  EXPECT_LE(list_count(r.get()->probes), 1);
  EXPECT_LE(list_count(r.get()->tick_states), 1);
}

TEST(RxmodDfeGetwave, WithoutSamplersTheReplyComesAtTheEndOfEachControlBlock) {
  korvex_test::ScratchDir dir;
  const std::string train = dir.write("train.txt", "(t (controlsize 50) (max_train_time 100000))");
  Released<rxdfe> r(dfe_new("(dfe (train \"" + train + "\"))"));
  char request[] = "(tx (tapincdec (-1 0) (0 0) (1 0)))";
  // A control block is 50 UIs, or 1600 samples. These 49 UIs are 1568 samples, one UI short, so
  // the request pointer must come back unchanged; the 32 samples that follow complete the block.
  std::vector<double> wave = nrz_wave(49, kSpb, kAlpha);
  char *io = request;
  ASSERT_EQ(rxmod_dfe_getwave(wave.data(), int64_t(wave.size()), nullptr, &io, r.get()), 1);
  EXPECT_EQ(io, request);
  std::vector<double> more(kSpb, 0.1);
  ASSERT_EQ(rxmod_dfe_getwave(more.data(), kSpb, nullptr, &io, r.get()), 1);
  ASSERT_NE(io, request);
  // A prefix match that stops before the vote, because the value of the vote depends on the wave.
  EXPECT_EQ(std::string(io).rfind("(dfe (tapincdec (-1 ", 0), 0u) << io;
  EXPECT_EQ(r.get()->samples_since_reply, 0);
}

// --- the chain: retimer, external clock ---

// The ticks of a clock list ended by a value that is not positive.
std::vector<double> ticks_of(const std::vector<double> &clock) {
  // The negated comparison also stops at a NaN, which a test for t <= 0 would let through. A list
  // without a closing value is taken whole.
  std::vector<double> ticks;
  for (double t : clock) {
    if (!(t > 0)) break;
    ticks.push_back(t);
  }
  return ticks;
}

TEST(RxmodRetimer, TheRetimedWaveReadAtTheShiftedClockGivesTheBitsAfterLock) {
  Chain b;
  build(b, "(bc (dfe (ndfe 2) (dfe_return_state 1)))");
  ASSERT_EQ(b.result, 1) << b.aborts();
  std::vector<int> bits;
  const int64_t uis = 3000;
  // The bits are kept separately because the run replaces the wave with the retimed one.
  std::vector<double> wave = nrz_wave(uis, kSpb, kAlpha, &bits);
  std::vector<double> clock(wave.size(), 0.0);
  ASSERT_EQ(rx_run(b.chain, wave.data(), int64_t(wave.size()), clock.data(), nullptr), 1);
  // One reference, however many blocks ran.
  EXPECT_EQ(tree_value_count(tree_find_path(b.chain, "retimer")), 1);
  // With 500 of the 3000 UIs spent on the delay about 2500 can tick, which leaves room above the
  // required 2250.
  const std::vector<double> ticks = ticks_of(clock);
  // Ticks from the end of the clock recovery's measurement delay (500 UIs) on.
  ASSERT_GT(ticks.size(), size_t(uis) * 3 / 4);
  // The decision of each UI, read at its shifted clock time, against the bits sent some UIs
  // earlier: one latency fits every UI after lock.
  std::vector<int> read;
  std::vector<int64_t> ui_of;
  for (double t : ticks) {
    // Rounding keeps a quotient just below a whole number from reading the sample before. A
    // shifted time of 1.65e-9 s is sample 528 in UI 16. The shift can push the last ticks past the
    // end of the wave, and those are skipped.
    const auto i = static_cast<int64_t>(std::llround(t / kDt));
    if (i < 0 || i >= int64_t(wave.size())) continue;
    read.push_back(wave[size_t(i)] > 0 ? 1 : 0);
    ui_of.push_back(static_cast<int64_t>(std::floor(t / kBitTime)));
  }
  // The first third of the decisions is left out, so that errors made while the loops still settle
  // do not count.
  const size_t settle = read.size() / 3;
  int best_errors = -1;
  // Errors are counted separately for each latency, so 0 requires a single latency that fits all
  // compared decisions. PRBS7 repeats only after 127 bits, so a wrong latency within this range
  // cannot match by chance.
  for (int latency = 0; latency <= 3; ++latency) {
    int errors = 0;
    for (size_t k = settle; k < read.size(); ++k) {
      const int64_t ui = ui_of[k] - latency;
      if (ui < 0 || ui >= int64_t(bits.size())) continue;
      errors += read[k] != bits[size_t(ui)];
    }
    if (best_errors < 0 || errors < best_errors) best_errors = errors;
  }
  EXPECT_EQ(best_errors, 0);
}

TEST(RxmodRetimer, ClockTimesMoveByHalfAUiAndOnlyFilledRowsAreReplaced) {
  Chain b;
  build(b, "(bc (dfe (ndfe 2) (dfe_return_state 1)))");
  ASSERT_EQ(b.result, 1);
  // The stage component is the generic module record; the DFE itself is taken out of it further
  // down.
  auto *record = static_cast<rxmod *>(rx_chain_stage_component(b.chain, "dfe"));
  ASSERT_NE(record, nullptr);
  // A first block makes the DFE the retimer.
  std::vector<double> first = nrz_wave(20, kSpb, kAlpha);
  ASSERT_EQ(rx_run(b.chain, first.data(), int64_t(first.size()), nullptr, nullptr), 1);
  auto *dfe = static_cast<rxdfe *>(rxmod_component(record));
  rxmod_retimer_prepare(b.chain, 6);
  ASSERT_NE(dfe->retimer_capture, nullptr);
  // Fills rows 0 to 3 with -0.5, 0.5, -0.5, 0.5 by hand. The fill count of 4 then marks rows 4 and
  // 5 as unwritten, so the wave must keep its 7 there.
  for (int32_t i = 0; i < 4; ++i) tlmx_set(dfe->retimer_capture, i, 0, 0.5 * (i % 2 ? 1 : -1));
  dfe->retimer_fill = 4;
  std::vector<double> wave = {7, 7, 7, 7, 7, 7};
  // The -1 ends the list, so the 5e-9 behind it is stale and must not be shifted, while 1e-9
  // becomes 1.05e-9.
  std::vector<double> clock = {1e-9, 2e-9, -1, 5e-9, 0, 0};
  rxmod_retimer_apply(b.chain, wave.data(), 6, clock.data());
  EXPECT_EQ(wave, (std::vector<double>{-0.5, 0.5, -0.5, 0.5, 7, 7}));
  const double half = kBitTime / 2;
  EXPECT_DOUBLE_EQ(clock[0], 1e-9 + half);
  EXPECT_DOUBLE_EQ(clock[1], 2e-9 + half);
  EXPECT_EQ(clock[2], -1);
  EXPECT_EQ(clock[3], 5e-9);
}

TEST(RxmodRetimer, TheHalfUiShiftOfTheStatedTimes) {
  Chain b;
  // 10 samples of 1e-11 s give the same UI of 1e-10 s from another sampling, so the shift is again
  // 5e-11 s.
  build_chain(b, "(bc (dfe (dfe_return_state 1)))", 10, 1e-11);
  ASSERT_EQ(b.result, 1);
  std::vector<double> one = {0.1, 0.2};
  ASSERT_EQ(rx_run(b.chain, one.data(), 2, nullptr, nullptr), 1);
  rxmod_retimer_prepare(b.chain, 3);
  std::vector<double> wave(3, 0.0), clock = {1e-9, 2e-9, -1};
  rxmod_retimer_apply(b.chain, wave.data(), 3, clock.data());
  EXPECT_DOUBLE_EQ(clock[0], 1.05e-9);
  EXPECT_DOUBLE_EQ(clock[1], 2.05e-9);
  EXPECT_EQ(clock[2], -1);
}

TEST(RxmodExternalClock, APathDfeBeforeTheMainDfeMakesItTickWhereThePathTicks) {
  Chain b;
  build(b, "(bc (path_a (dfe (ndfe 2))) (dfe (ndfe 2) (dfe_usextclk 2)))");
  ASSERT_EQ(b.result, 1) << b.aborts();
  EXPECT_EQ(b.stage_names(), "path_a dfe");
  // The path's own chain hangs on its section in the parameter tree, not on the list of stages.
  tnode *nested = rxmod_path_chain(tree_find_path(tree_find_path(b.chain, "params"), "path_a"));
  ASSERT_NE(nested, nullptr);
  const std::vector<double> wave = nrz_wave(2000, kSpb, kAlpha);
  // 2000 UIs hold 31 whole blocks of 64, or 1984 UIs; the loop leaves out the remaining 16.
  const int64_t block = 64 * kSpb;
  std::vector<double> path_ticks, main_ticks;
  for (int64_t at = 0; at + block <= int64_t(wave.size()); at += block) {
    // Each block is copied because the run overwrites its input and the source wave is const.
    std::vector<double> x(wave.begin() + at, wave.begin() + at + block);
    std::vector<double> clock(x.size(), 0.0);
    ASSERT_EQ(rx_run(b.chain, x.data(), block, clock.data(), nullptr), 1);
    for (double t : ticks_of(clock)) main_ticks.push_back(t);
    tnode *cursor = nullptr;
    auto *external = static_cast<tlmx *>(
        tree_first_userdata(tree_find_path(b.chain, "external_clock"), &cursor));
    ASSERT_NE(external, nullptr);
    // One row per sample and one for the closing value, at which the reading loop below stops.
    ASSERT_EQ(tlmx_rows(external), block + 1);
    for (int32_t i = 0; i < tlmx_rows(external) && tlmx_get(external, i, 0) > 0; ++i)
      path_ticks.push_back(tlmx_get(external, i, 0));
  }
  // 1984 UIs less the delay of 500 leave about 1484 ticks for the path.
  ASSERT_GT(path_ticks.size(), 1300u);
  ASSERT_GT(main_ticks.size(), 1000u);
  // Every tick of the main DFE lies within one phase step of a tick of the path.
  const double phase_step = kBitTime / 64;
  // Both lists rise, so j only moves forward. It stops at the last path tick not later than t plus
  // one phase step, and the nearest tick is then j or its successor. At the end of the list a
  // distance of 1 s stands for the absent successor.
  size_t j = 0;
  for (double t : main_ticks) {
    while (j + 1 < path_ticks.size() && path_ticks[j + 1] <= t + phase_step) ++j;
    const double nearest = std::min(std::fabs(path_ticks[j] - t),
                                    j + 1 < path_ticks.size() ? std::fabs(path_ticks[j + 1] - t)
                                                              : 1.0);
    // A phase step is 1.5625e-12 s, half a sample; the factor only allows for rounding.
    ASSERT_LE(nearest, phase_step * 1.0001) << t;
  }
}

TEST(RxmodExternalClock, APathUnderASectionFeedsOnlyTheSectionsAfterIt) {
  // Under "params" the clock reaches every module with an external-clock input; under a section
  // only the sections after that one.
  struct Case {
    // In the first text path_a stands after dfe1 and still feeds it, since both lie directly under
    // the root. In the second it lies inside dfe1, which therefore gets nothing from it.
    const char *text;
    bool first_fed, second_fed;
  } cases[] = {
      {"(bc (dfe1 (ndfe 1) (dfe_usextclk 2)) (path_a (dfe (ndfe 1))) (dfe2 (dfe_usextclk 2)))",
       true, true},
      {"(bc (dfe1 (ndfe 1) (dfe_usextclk 2) (path_a (dfe (ndfe 1)))) (dfe2 (dfe_usextclk 2)))",
       false, true},
  };
  for (const Case &c : cases) {
    Chain b;
    build(b, c.text);
    ASSERT_EQ(b.result, 1) << c.text << b.aborts();
    std::vector<double> wave = nrz_wave(800, kSpb, kAlpha);
    ASSERT_EQ(rx_run(b.chain, wave.data(), int64_t(wave.size()), nullptr, nullptr), 1) << c.text;
    // A module counts as fed once it holds external ticks, so this is asked after a block has run.
    auto fed = [&](const char *name) {
      auto *dfe = static_cast<rxdfe *>(rx_chain_module(b.chain, name));
      return dfe && dfe->dfe->ext_ticks != nullptr;
    };
    EXPECT_EQ(fed("dfe1"), c.first_fed) << c.text;
    EXPECT_EQ(fed("dfe2"), c.second_fed) << c.text;
  }
}

// --- release ---

TEST(RxmodRelease, ChainsOfEveryKindAreReleasedWhole) {
  korvex_test::ScratchDir dir;
  // Two step responses as time and value column pairs, sampled at multiples of kDt.
  const std::string csv = dir.write("steps.csv",
                                    "t0,v0,t1,v1\n0,0,0,0\n3.125e-12,0.5,3.125e-12,0.3\n"
                                    "6.25e-12,1,6.25e-12,0.8\n9.375e-12,1,9.375e-12,1\n");
  const std::string text =
      "(bc (path_a (dfe (ndfe 1)) (path_b (cte9 (gain 1)))) (offset1 (adapt_on 1) (wavecnt 1)) "
      "(agc (agcrcf 0.5) (agcgain 2) (adapt_on 1)) (cte1 (csvfilt (file \"" + csv +
      "\") (sel 1)) (adapt_on 1) (exprout (tanclip 0.6))) (ffe (taps (0 1))) "
      "(userfilters (x)) (dfe (ndfe 2) (dfe_return_state 1) (adapt_backchannel (1) (-1)) "
      "(adapt_backchannel_precursor) (path_c (dfe (ndfe 1)))))";
  // The release happens in Chain's destructor at the end of each round. The second round builds
  // the same chain again, after everything of the first is gone.
  for (int run = 0; run < 2; ++run) {
    Chain b;
    build(b, text);
    ASSERT_EQ(b.result, 1) << b.aborts();
    std::vector<double> wave = nrz_wave(600, kSpb, kAlpha);
    std::vector<double> clock(wave.size(), 0.0);
    // Made anew in each round, because the run may redirect io and the request must start out
    // intact.
    char request[] = "(tx (tapincdec (-1 0) (0 0) (1 0)))";
    char *io = request;
    // Capturing starts only after build has ended its own, as gtest does not allow two captures of
    // stdout at once.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rx_run(b.chain, wave.data(), int64_t(wave.size()), clock.data(), &io), 1);
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace

namespace {

TEST(RxmodChain, KorvexRunsItsPulseThroughABackchannelChainOfEveryModuleKind) {
  const char *params =
      "(korvex (fwd 3) (OptimizePulse 1) (UseGetWave 1) (backchannelflt "
      "(cte1 (pcix3spec2 (dbl 3) (f0 1e9) (f2 2e10))) (offset1 (adapt_on 1) (adapt_size 4)) "
      "(path_a (dfe (ndfe 1))) (dfe (ndfe 2) (dfe_usextclk 2))))";
  // The helper's impulse is 40 UIs, here 1280 samples. It expects the initialisation to return 1,
  // shows the model's message if it does not, and releases the handle.
  korvex_test::expect_korvex_init(params, kSpb, kDt);
}

}  // namespace
