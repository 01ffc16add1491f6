/*
 * Feeds a synthetic bit pattern through DFE sections and compares samples, clock times, votes and
 * replies with the same DFE stepped by hand. A Section builds its record from keyword text,
 * nrz_wave gives the input, and reference_run or a twin sampler gives the expected values. Each
 * sample raises total_samples and samples_since_reply and may move the votes; rxdfe_rx2tx turns
 * the sign of the votes into an answer to the request that io points to. The record carries its
 * state from call to call, so a wave must be fed in order and once.
 */
#include "models/rxdfe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/korvex_tables.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/rxdev.h"
#include "models/sampadapt.h"

namespace {

using korvex_test::Released;
using korvex_test::ScratchDir;
using korvex_test::take;

constexpr int kSpb = 8;
constexpr double kDt = 1.25e-11;
// Eight samples of 1.25e-11 give a bit time of 1e-10. Sample counts in the tests below are
// therefore UIs times 8.
constexpr double kBitTime = kSpb * kDt;
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
// Lists taps -1, 0 and 1. Tests pass it through a const_cast, so the text must only be read;
// replacing the pointer in io is fine.
constexpr char kRequest[] = "(tx (tapincdec (-1 0) (0 0) (1 1)))";

// A DFE section record released at the end of the scope.
struct Section {
  // Stays null when rxdfe_new refuses the times, so tests check it before using the record.
  rxdfe *r = nullptr;
  explicit Section(const std::string &text, double dt = kDt, double bit_time = kBitTime) {
    rxdfe_new(nullptr, 0, 0, dt, bit_time, text.c_str(), nullptr, &r);
  }
  ~Section() { obj_release(r); }
};

// A PRBS7 NRZ waveform of +-0.5 V at kSpb samples per UI through a first-order low-pass, so that
// the DFE and its clock recovery have edges and some ISI to work on.
std::vector<double> nrz_wave(int64_t uis) {
  std::vector<double> wave;
  // The seed must not be zero: the feedback is an exclusive or of two bits, and an all-zero
  // register would produce zeros for ever.
  uint32_t lfsr = 0x7f;
  double y = 0;
  for (int64_t k = 0; k < uis; ++k) {
    // From 0x7f the two top bits are 1 and 1, so the first bit is 0 and the register becomes 0x7e.
    const uint32_t bit = ((lfsr >> 6) ^ (lfsr >> 5)) & 1u;
    lfsr = ((lfsr << 1) | bit) & 0x7fu;
    const double level = bit ? 0.5 : -0.5;
    // Each sample covers 45% of the distance left to the level: the first bit takes y from 0 to
    // -0.225, then -0.34875. After 8 samples less than 1% of the distance is left. y is not reset
    // between bits, which is what carries one bit into the next.
    for (int s = 0; s < kSpb; ++s) wave.push_back(y += 0.45 * (level - y));
  }
  return wave;
}

// The DFE of the section's keywords stepped directly, one vote per sample: the reference of
// what a block through the section gives.
struct Reference {
  // clocks holds just the positive tick times in order, while clock below keeps one entry per
  // sample so that a test can pick the ticks of one block.
  std::vector<double> out, clocks;
  std::vector<double> clock;  // per sample: the tick time or -1
  std::vector<int> vote;      // per sample: early +1, late -1
  int64_t votes = 0;
  // Balance from a given sample to the end, for comparing with a section that cleared its votes at
  // that sample.
  int64_t votes_from(size_t first) const {
    int64_t sum = 0;
    for (size_t j = first; j < vote.size(); ++j) sum += vote[j];
    return sum;
  }
};
Reference reference_run(const std::string &text, const std::vector<double> &wave) {
  Reference ref;
  // Phase steps and measuring delay are the constants the section uses; other values would give
  // different clock times. Keywords have to be parsed before dfe_start and the start has to come
  // before the first step.
  dfe_state *dfe = dfe_new(kBitTime, kDt, kRxdfePhaseSteps, kRxdfeMeasureDelay, 0);
  dfe_parse_params(dfe, text.c_str());
  // An EXPECT because the function returns a value, which the ASSERT macros do not allow.
  EXPECT_EQ(dfe_start(dfe), 1);
  for (double x : wave) {
    double clock = -1, state = 0;
    int32_t early = 0, late = 0, decision = 0;
    const double y = dfe_step_sample(dfe, x, &clock, &early, &late, &decision, &state);
    // Follows the dfe_return_state keyword, so that out can be compared with the section's wave in
    // either mode.
    ref.out.push_back(dfe_get_return_state(dfe) ? state : y);
    if (clock > 0) ref.clocks.push_back(clock);
    ref.clock.push_back(clock);
    // Early is looked at first, so a sample that reported both would count as +1.
    ref.vote.push_back(early ? 1 : late ? -1 : 0);
    ref.votes += ref.vote.back();
  }
  dfe_free(dfe);
  return ref;
}

// Returns the path that goes into the section's train keyword, not the text of the list.
std::string train_file(const ScratchDir &dir, const std::string &body) {
  return dir.write("train.txt", "(train " + body + ")\n");
}

TEST(RxdfeNew, RefusesTimesThatGiveNoUiAndAMissingRecordOut) {
  // An address that is never dereferenced. Finding it unchanged shows that a refused call does not
  // write the record pointer.
  rxdfe *sentinel = reinterpret_cast<rxdfe *>(0x1);
  struct Case {
    double dt, bit_time;
  } cases[] = {{kBitTime, kBitTime}, {0, kBitTime}, {-kDt, kBitTime},
               {NAN, kBitTime},      {kDt, NAN},    {2 * kBitTime, kBitTime}};
  // A bit time equal to dt is refused as well, so one sample per UI is not enough. The other cases
  // are a zero, negative or NaN time and a bit time of half a sample.
  for (const Case &c : cases) {
    rxdfe *r = sentinel;
    EXPECT_EQ(rxdfe_new(nullptr, 0, 0, c.dt, c.bit_time, "(dfe)", nullptr, &r), 0) << c.dt;
    EXPECT_EQ(r, sentinel);
  }
  EXPECT_EQ(rxdfe_new(nullptr, 0, 0, kDt, kBitTime, "(dfe)", nullptr, nullptr), 0);
}

TEST(RxdfeNew, WithoutTrainFileControlBlockIs1024UisAndTrainingIsOver) {
  Section s("(dfe (ndfe 3))");
  ASSERT_NE(s.r, nullptr);
  EXPECT_STREQ(tree_name(s.r->logger), "vivurerod");
  EXPECT_STREQ(tree_name(s.r->params), "dfe");
  EXPECT_EQ(tree_root(s.r->params), s.r->logger);
  // 1024 UIs at 8 samples each.
  EXPECT_EQ(s.r->control_samples, 8192);
  // With a limit of 0 the first sample already exceeds it, which is how training counts as over.
  EXPECT_EQ(s.r->max_train_samples, 0);
  EXPECT_EQ(s.r->sampler, nullptr);
  EXPECT_NE(rxdfe_get_cdr(s.r), nullptr);
  EXPECT_EQ(rxdfe_get_cdr(s.r), dfe_get_cdr(s.r->dfe));
  EXPECT_EQ(s.r->dfe->ndfe, 3);
  EXPECT_EQ(s.r->dfe->res, kRxdfePhaseSteps);
}

// A size that is zero or negative falls through to the next source. The frame counts marker
// values, len and trailing values: 3 + 100 + 2 = 105. A len of 2.9 is cut to 2 and adds to one
// marker value for 3, and a len of -5 makes the frame unusable, so getwavesize supplies the 500.
// Values too large for 64 bits end at the maximum.
TEST(TrainControlSize, ControlsizeThenFrameThenGetwavesizeThen1024) {
  struct Case {
    const char *tree;
    int64_t uis;
  } cases[] = {
      {"(t (controlsize 64) (getwavesize 9))", 64},
      {"(t (controlsize 0) (frame (marker 1 0 1) (len 100) (trailing 0 1)))", 105},
      {"(t (x (FRAME (Marker 1) (len 2.9))))", 3},
      {"(t (frame (len -5)) (getwavesize 500))", 500},
      {"(t (frame) (getwavesize 0))", 1024},
      {"(t (controlsize -3))", 1024},
      {"(t (controlsize 1e30))", kMax64},
      {"(t)", 1024},
  };
  for (const Case &c : cases) {
    Released<tnode> tree(tree_parse(c.tree));
    EXPECT_EQ(train_control_size(tree.get()), c.uis) << c.tree;
  }
  EXPECT_EQ(train_control_size(nullptr), 1024);
}

// File values are in UIs and stored in samples: 1000 becomes 8000 and 16 becomes 128. The fraction
// goes before the multiplication, so 2.7 gives 2 * 8 = 16 and not 21. The frame of 105 UIs gives
// 840. Huge values stop at the 64-bit limits instead of wrapping when multiplied by 8.
TEST(RxdfeNew, TrainFileSetsTrainingLengthAndControlBlockSaturating) {
  ScratchDir dir;
  struct Case {
    const char *body;
    int64_t max_train_samples, control_samples;
  } cases[] = {
      {"(max_train_time 1000) (controlsize 16)", 8000, 128},
      {"(x (Max_Train_Time 2.7)) (frame (marker 1 0 1) (len 100) (trailing 0 1))", 16, 840},
      {"(max_train_time 1e30) (controlsize 1e30)", kMax64, kMax64},
      {"(max_train_time -1e30)", std::numeric_limits<int64_t>::min(), 8192},
  };
  for (const Case &c : cases) {
    const std::string path = train_file(dir, c.body);
    Section s("(dfe (train " + path + "))");
    ASSERT_NE(s.r, nullptr) << c.body;
    EXPECT_EQ(s.r->max_train_samples, c.max_train_samples) << c.body;
    EXPECT_EQ(s.r->control_samples, c.control_samples) << c.body;
  }
  // A train file that cannot be read does not stop the construction; the record gets the same
  // values as one without a train keyword.
  Section unreadable("(dfe (train /no/such/train.txt))");
  ASSERT_NE(unreadable.r, nullptr);
  EXPECT_EQ(unreadable.r->max_train_samples, 0);
  EXPECT_EQ(unreadable.r->control_samples, 8192);
}

TEST(RxdfeRx2tx, RepliesWithTheSignOfTheVotesForTheOpenNonMainTaps) {
  ScratchDir dir;
  // A training time of 8000 samples keeps train_done at 0, since no sample is fed here.
  const std::string train = "(train " + train_file(dir, "(max_train_time 1000)") + ")";
  struct Case {
    const char *keywords;
    int64_t votes;
    const char *reply;
  } cases[] = {
      {"", 3, "(dfe (tapincdec (-1 1 ) (0 0 ) (1 0 ) ) (train_done 0 ) )"},
      {"", -2, "(dfe (tapincdec (-1 -1 ) (0 0 ) (1 0 ) ) (train_done 0 ) )"},
      {"", 0, "(dfe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) (train_done 0 ) )"},
      {"(train_modify_tap 3)", 3, "(dfe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) (train_done 0 ) )"},
      {"(train_modify_tap 1)", 3, "(dfe (tapincdec (-1 1 ) (0 0 ) (1 0 ) ) (train_done 0 ) )"},
      {"(x (tx_modify_tap 2))", 3, "(dfe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) (train_done 0 ) )"},
  };
  for (const Case &c : cases) {
    Section s(std::string("(dfe ") + train + c.keywords + ")");
    ASSERT_NE(s.r, nullptr);
    // Setting the balance directly leaves the sample counters at zero, so the reply depends on the
    // votes and keywords alone.
    s.r->votes = c.votes;
    char request[] = "(tx (tapincdec (-1 0) (0 0) (1 1)))";
    char *io = request;
    char *reply = rxdfe_rx2tx(s.r, &io);
    ASSERT_NE(reply, nullptr) << c.keywords;
    EXPECT_STREQ(reply, c.reply) << c.keywords << " votes " << c.votes;
    EXPECT_EQ(s.r->reply, reply);
    EXPECT_EQ(io, request);  // the caller stores the reply, not rx2tx
  }
  // A request that lists a tap twice gets one entry for it, answered by its last value.
  Section s("(dfe " + train + ")");
  s.r->votes = 1;
  // The second entry for tap -2 has the value 1, which closes it and gives 0, while tap 2 is open
  // and gets the vote.
  char twice[] = "(tx (tapincdec (-2 0) (2 0) (-2 1)))";
  char *io = twice;
  EXPECT_STREQ(rxdfe_rx2tx(s.r, &io), "(dfe (tapincdec (-2 0 ) (2 1 ) ) (train_done 0 ) )");
}

TEST(RxdfeRx2tx, NoRequestGivesNull) {
  Section s("(dfe)");
  // These texts hold no tapincdec list, so there is nothing to answer.
  for (const char *text : {"(tx (other 1))", "not a tree", ""}) {
    char *io = const_cast<char *>(text);
    EXPECT_EQ(rxdfe_rx2tx(s.r, &io), nullptr) << text;
  }
  char *io = nullptr;
  EXPECT_EQ(rxdfe_rx2tx(s.r, &io), nullptr);
  EXPECT_EQ(rxdfe_rx2tx(s.r, nullptr), nullptr);
  io = const_cast<char *>(kRequest);
  EXPECT_EQ(rxdfe_rx2tx(nullptr, &io), nullptr);
  // A record whose text gave no parameters has no name for its reply.
  Section unnamed("no tree");
  ASSERT_NE(unnamed.r, nullptr);
  EXPECT_EQ(rxdfe_rx2tx(unnamed.r, &io), nullptr);
}

TEST(RxdfeRx2tx, TrainDoneLatchesTheStoredReply) {
  ScratchDir dir;
  // A training time of 2 UIs is 16 samples and a control size of 1 UI is 8.
  Section s("(dfe (train " + train_file(dir, "(max_train_time 2) (controlsize 1)") + "))");
  ASSERT_EQ(s.r->max_train_samples, 16);
  std::vector<double> wave(16, 0.1);
  char *io = const_cast<char *>(kRequest);
  ASSERT_EQ(rxdfe_getwave(wave.data(), 16, nullptr, nullptr, s.r), 1);
  // Exactly 16 samples do not exceed the limit, so training is not over yet. The control block
  // filled within the call and cleared the votes, hence the 0 for tap -1.
  EXPECT_STREQ(rxdfe_rx2tx(s.r, &io), "(dfe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) (train_done 0 ) )");
  EXPECT_EQ(s.r->train_done, 0);
  ASSERT_EQ(rxdfe_getwave(wave.data(), 1, nullptr, nullptr, s.r), 1);  // 17 > 16 samples
  char *done = rxdfe_rx2tx(s.r, &io);
  EXPECT_STREQ(done, "(dfe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) (train_done 1 ) )");
  EXPECT_EQ(s.r->train_done, 1);
  char other[] = "(tx (tapincdec (-3 0) (2 0)))";
  io = other;
  // Once latched, the same pointer comes back and the new request is not looked at: the reply
  // still names taps -1, 0 and 1.
  EXPECT_EQ(rxdfe_rx2tx(s.r, &io), done);
  io = nullptr;
  EXPECT_EQ(rxdfe_rx2tx(s.r, &io), done);  // even without a request
}

// The training limit is 0 samples without a file, so a single sample is enough to exceed it.
TEST(RxdfeRx2tx, WithoutTrainFileTheFirstReplyAfterASampleIsDone) {
  Section s("(dfe)");
  double x = 0;
  ASSERT_EQ(rxdfe_getwave(&x, 1, nullptr, nullptr, s.r), 1);
  char *io = const_cast<char *>(kRequest);
  EXPECT_STREQ(rxdfe_rx2tx(s.r, &io), "(dfe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) (train_done 1 ) )");
}

TEST(RxdfeGetwave, EqualisesInPlaceWithClockTimesEndedByMinusOneAndCountsVotes) {
  const std::string text = "(dfe (ndfe 2))";
  // 3000 UIs are 24000 samples, fed below as 24 blocks.
  const std::vector<double> input = nrz_wave(3000);
  const Reference ref = reference_run(text, input);
  // These two guard the comparisons further down: equal clock lists or balances would prove little
  // if the reference had no ticks or a zero balance.
  ASSERT_GT(ref.clocks.size(), 1000u);
  ASSERT_NE(ref.votes, 0);
  Section s(text);
  std::vector<double> wave = input;
  // Blocks of 1000 samples (8192 is never reached inside one: no reply and no vote reset).
  std::vector<double> clocks;
  const int64_t n = 1000;
  for (size_t off = 0; off < wave.size(); off += n) {
    // A buffer of exactly n doubles filled with 0: the loop below stops at the first value that is
    // not positive, which then has to be the -1 and not a leftover 0.
    std::vector<double> clock(n, 0.0);
    ASSERT_EQ(rxdfe_getwave(wave.data() + off, n, clock.data(), nullptr, s.r), 1);
    size_t k = 0;
    for (; k < clock.size() && clock[k] > 0; ++k) clocks.push_back(clock[k]);
    ASSERT_LT(k, clock.size());
    EXPECT_EQ(clock[k], -1.0);
  }
  EXPECT_EQ(wave, ref.out);
  EXPECT_EQ(clocks, ref.clocks);
  EXPECT_EQ(s.r->total_samples, 24000);
  // Control blocks of 8192 samples ended after the 9th and the 18th block, each clearing the
  // vote balance.
  EXPECT_EQ(s.r->samples_since_reply, 6000);
  EXPECT_EQ(s.r->votes, ref.votes_from(18000));
}

// Each missing argument is tried alone with the others valid. No refused call counts its samples,
// and releasing a null record reports success.
TEST(RxdfeGetwave, NullsAndEmptyBlocksAreRefused) {
  Section s("(dfe)");
  double x[2] = {0, 0};
  EXPECT_EQ(rxdfe_getwave(x, 2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rxdfe_getwave(nullptr, 2, nullptr, nullptr, s.r), 0);
  EXPECT_EQ(rxdfe_getwave(x, 0, nullptr, nullptr, s.r), 0);
  EXPECT_EQ(rxdfe_getwave(x, -1, nullptr, nullptr, s.r), 0);
  EXPECT_EQ(s.r->total_samples, 0);
  // Without a record the result is 0, not the input sample.
  EXPECT_EQ(rxdfe_step_sample(nullptr, 1.0, nullptr), 0.0);
  EXPECT_EQ(rxdfe_reply(nullptr, nullptr), 0);
  EXPECT_EQ(rxdfe_get_cdr(nullptr), nullptr);
  EXPECT_EQ(rxdfe_release(nullptr), 1);
  EXPECT_EQ(rxop_dfe_getwave(nullptr, x, 2, nullptr, nullptr, nullptr), 0);
}

TEST(RxdfeGetwave, ADecisionStateBufferThatCannotBeHadRefusesTheBlock) {
  // With the decision states returned, a block too long for any buffer is refused before a
  // sample is touched (no exception leaves the section).
  Section s("(dfe (dfe_return_state 1))");
  // Needed before the calls below: without the decision states no such buffer is asked for, and
  // the one-element array would be run over.
  ASSERT_EQ(dfe_get_return_state(s.r->dfe), 1);
  double x[1] = {0.25};
  // A quarter of the maximum is 2^61 - 1 doubles, or 2^64 - 8 bytes, so this count is still far
  // beyond any memory although it is no longer the largest integer.
  for (const int64_t n : {kMax64, kMax64 / 4}) {
    EXPECT_EQ(rxdfe_getwave(x, n, nullptr, nullptr, s.r), 0) << n;
    EXPECT_EQ(x[0], 0.25);
    EXPECT_EQ(s.r->total_samples, 0);
  }
}

TEST(RxdfeGetwave, RepliesInTheBlockWhereTheControlBlockFills) {
  Section s("(dfe)");
  ASSERT_EQ(s.r->control_samples, 8192);
  std::vector<double> wave = nrz_wave(2000);
  char request[] = "(tx (tapincdec (-1 0) (0 0) (1 1)))";
  char *io = request;
  // Eight blocks give 8000 samples, still short of 8192, so the request in io stays. The ninth
  // reaches 9000 and replies at its end, and the tenth counts from 0 again.
  for (int block = 1; block <= 10; ++block) {
    std::vector<double> part(wave.begin() + (block - 1) * 1000, wave.begin() + block * 1000);
    ASSERT_EQ(rxdfe_getwave(part.data(), 1000, nullptr, &io, s.r), 1);
    if (block < 9) {
      EXPECT_EQ(io, request) << block;
      EXPECT_EQ(s.r->samples_since_reply, block * 1000) << block;
    } else if (block == 9) {
      ASSERT_NE(io, request);
      ASSERT_NE(io, nullptr);
      EXPECT_EQ(io, s.r->reply);
      const std::string reply = io;
      // The suffix is 17 characters long, so this says that the reply ends with it. Without a
      // train file it has to report training as done.
      EXPECT_EQ(reply.rfind("(train_done 1 ) )"), reply.size() - 17) << reply;
      EXPECT_EQ(s.r->samples_since_reply, 0);
      EXPECT_EQ(s.r->votes, 0);
    } else {
      EXPECT_EQ(s.r->samples_since_reply, 1000);
    }
  }
  // Without io the control block still ends at a block end.
  Section quiet("(dfe)");
  // One call of 9000 samples passes 8192 on its own. The counter restarts although there is no io
  // to answer, and no reply is made.
  std::vector<double> part(9000, 0.2);
  ASSERT_EQ(rxdfe_getwave(part.data(), 9000, nullptr, nullptr, quiet.r), 1);
  EXPECT_EQ(quiet.r->samples_since_reply, 0);
  EXPECT_EQ(quiet.r->reply, nullptr);
}

// A control size of 2 UIs is 16 samples, so this call reaches it exactly. With no tapincdec list
// to answer, io is set to null and the caller's request is no longer there for a later stage.
TEST(RxdfeGetwave, AReplyPointWithoutARequestClearsIo) {
  ScratchDir dir;
  Section s("(dfe (train " + train_file(dir, "(controlsize 2)") + "))");
  std::vector<double> wave(16, 0.3);
  char text[] = "(tx (nothing 1))";
  char *io = text;
  ASSERT_EQ(rxdfe_getwave(wave.data(), 16, nullptr, &io, s.r), 1);
  EXPECT_EQ(io, nullptr);
}

TEST(RxdfeGetwave, DfeReturnStateGivesDecisionStates) {
  const std::string text = "(dfe (dfe_return_state 1))";
  const std::vector<double> input = nrz_wave(1500);
  Section s(text);
  ASSERT_EQ(dfe_get_return_state(s.r->dfe), 1);
  std::vector<double> wave = input;
  ASSERT_EQ(rxdfe_getwave(wave.data(), int64_t(wave.size()), nullptr, nullptr, s.r), 1);
  // Counting both signs rules out an output stuck on one level; of the 12000 samples more than
  // 1000 must fall on each.
  int plus = 0, minus = 0;
  for (double y : wave) {
    ASSERT_TRUE(y == 0.5 || y == -0.5 || y == 0.0) << y;
    plus += y == 0.5;
    minus += y == -0.5;
  }
  EXPECT_GT(plus, 1000);
  EXPECT_GT(minus, 1000);
  EXPECT_EQ(wave, reference_run(text, input).out);
}

// Stepping counts samples and votes but does not end a control block by itself: after 12000
// samples the votes are the balance of the whole run, although 8192 was passed on the way.
TEST(RxdfeStepSample, MatchesTheBlockPathAndReportsClockTimes) {
  const std::string text = "(dfe (ndfe 2))";
  const std::vector<double> input = nrz_wave(1500);
  const Reference ref = reference_run(text, input);
  Section s(text);
  std::vector<double> out, clocks;
  for (double x : input) {
    double clock = 0;
    out.push_back(rxdfe_step_sample(s.r, x, &clock));
    // Each step writes the clock argument, a tick time or -1, so the 0 it was set to must not come
    // back.
    EXPECT_TRUE(clock == -1 || clock > 0) << clock;
    if (clock > 0) clocks.push_back(clock);
  }
  EXPECT_EQ(out, ref.out);
  EXPECT_EQ(clocks, ref.clocks);
  EXPECT_EQ(s.r->votes, ref.votes);
  EXPECT_EQ(s.r->total_samples, int64_t(input.size()));
  // The reply point of the CTLE model: the reply, then the end of a full control block.
  char *io = const_cast<char *>(kRequest);
  // A caller that steps samples has to call this itself to get the reply and restart the control
  // block.
  ASSERT_EQ(rxdfe_reply(s.r, &io), 1);
  EXPECT_EQ(io, s.r->reply);
  EXPECT_EQ(s.r->samples_since_reply, 0);  // 12000 >= 8192
  EXPECT_EQ(s.r->votes, 0);
  EXPECT_EQ(rxdfe_reply(s.r, nullptr), 1);
}

// The marker shows which node became the parameters. The search for a dfe child repeats downwards
// and ignores case: the third section goes through DFE to the innermost dfe.
TEST(RxNewDfe, TakesTheSectionsDfeChildWhenThereIsOne) {
  struct Case {
    const char *section, *params_name, *marker;
  } cases[] = {
      {"(dfe1 (ndfe 3) (marker 1))", "dfe1", "marker"},
      {"(dfe1 (dfe (ndfe 3) (marker 1)) (other 2))", "dfe", "marker"},
      {"(dfe (x 1) (DFE (y 2) (dfe (ndfe 3) (marker 1))))", "dfe", "marker"},
  };
  for (const Case &c : cases) {
    auto *r = static_cast<rxdfe *>(rx_new_dfe("dfe1", nullptr, 0, 0, kDt, kBitTime, c.section));
    ASSERT_NE(r, nullptr) << c.section;
    EXPECT_STREQ(tree_name(r->params), c.params_name) << c.section;
    EXPECT_NE(tree_find_child(r->params, c.marker), nullptr) << c.section;
    EXPECT_EQ(r->dfe->ndfe, 3) << c.section;
    // rx_new_dfe hands over the record as an untyped pointer, and the test releases it.
    rxdfe_release(r);
  }
  EXPECT_EQ(rx_new_dfe("dfe", nullptr, 0, 0, kBitTime, kBitTime, "(dfe)"), nullptr);
}

TEST(RxChainDfe, ADfeSectionRunsInAChainBuiltFromText) {
  ScratchDir dir;
  const std::string path = train_file(dir, "(controlsize 100)");
  // The top-level train list goes into the dfe section, which has none.
  const std::string text = "(bc (train " + path + ") (dfe (ndfe 2)))";
  std::vector<double> impulse(40 * kSpb, 0.0);
  // One sample of height 1 / dt has an area of 1, which makes the impulse response neutral.
  impulse[0] = 1 / kDt;
  tnode *chain = nullptr;
  // The build may print, and the captured text is dropped so that it does not mix with the test's
  // output.
  testing::internal::CaptureStdout();
  ASSERT_EQ(rx_build_from_text(impulse.data(), int64_t(impulse.size()), 0, kDt, kBitTime,
                               text.c_str(), nullptr, &chain, nullptr),
            1);
  testing::internal::GetCapturedStdout();
  Released<tnode> owned(chain);
  EXPECT_EQ(take(log_messages(chain, "ABORT")), "<null>");
  auto *r = static_cast<rxdfe *>(rx_chain_module(chain, "DFE"));
  ASSERT_NE(r, nullptr);
  // 100 UIs from the train file at 8 samples each show that the top-level list reached the
  // section.
  EXPECT_EQ(r->control_samples, 800);

  // The same section built on its own is the reference of the chain's output.
  Section alone("(dfe (ndfe 2) (train " + path + "))");
  const std::vector<double> input = nrz_wave(1500);
  std::vector<double> wave = input, expected = input;
  std::vector<double> clock_out(input.size()), expected_clock(input.size());
  char request[] = "(tx (tapincdec (-1 0) (0 0) (1 1)))";
  char *io = request, *expected_io = request;
  // The 12000 samples go in as one call and pass the control size of 800, so both the chain and
  // the lone section reply once at its end.
  ASSERT_EQ(rx_run(chain, wave.data(), int64_t(wave.size()), clock_out.data(), &io), 1);
  ASSERT_EQ(rxdfe_getwave(expected.data(), int64_t(expected.size()), expected_clock.data(),
                          &expected_io, alone.r),
            1);
  EXPECT_EQ(wave, expected);
  // Whole buffers are compared, including what follows the end mark. This works because both start
  // as zeros.
  EXPECT_EQ(clock_out, expected_clock);
  ASSERT_NE(io, nullptr);
  EXPECT_STREQ(io, expected_io);
  EXPECT_EQ(rxdev_stage_output(rx_chain_device(chain), "dfe", "getwave"), io);
  EXPECT_EQ(r->total_samples, int64_t(input.size()));
}

TEST(RxChainDfe, TheDfeAnswersWhatTheStagesBeforeItLeftInIo) {
  std::vector<double> impulse(40 * kSpb, 0.0);
  impulse[0] = 1 / kDt;
  tnode *chain = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(rx_build_from_text(impulse.data(), int64_t(impulse.size()), 0, kDt, kBitTime,
                               "(bc (ffe (taps (0 1))) (dfe1 (ndfe 2)))", nullptr, &chain, nullptr),
            1);
  testing::internal::GetCapturedStdout();
  Released<tnode> owned(chain);
  tnode *device = rx_chain_device(chain);
  tnode *filters = tree_find_path(device, "filters");
  ASSERT_EQ(tree_value_count(filters), 2);
  tnode *cursor = nullptr;
  // The stages stand in the order of the text, which is what puts the FFE's reply into io before
  // the DFE reads it.
  EXPECT_STREQ(tree_name(tree_first_sublist(filters, &cursor)), "ffe");
  // Stages take their section's name.
  EXPECT_STREQ(tree_name(tree_next_sublist(&cursor)), "dfe1");
  // 1100 UIs are 8800 samples, enough to pass the default control size of 8192 in one call. A
  // shorter wave would leave the DFE without a reply.
  std::vector<double> wave = nrz_wave(1100);
  char request[] = "(tx (tapincdec (-1 0) (0 0) (1 1)))";
  char *io = request;
  ASSERT_EQ(rx_run(chain, wave.data(), int64_t(wave.size()), nullptr, &io), 1);
  const char *ffe_reply = rxdev_stage_output(device, "ffe", "getwave");
  ASSERT_NE(ffe_reply, nullptr);
  // The reply of the stage named "dfe" holds the entries of the FFE's own reply.
  Released<tnode> ffe_tree(tree_parse(ffe_reply));
  Released<tnode> dfe_tree(tree_parse(io));
  EXPECT_EQ(rxdev_stage_output(device, "dfe1", "getwave"), io);
  EXPECT_STREQ(tree_name(dfe_tree.get()), "dfe1");
  tnode *asked = tree_find(ffe_tree.get(), "tapincdec");
  tnode *answered = tree_find(dfe_tree.get(), "tapincdec");
  ASSERT_NE(answered, nullptr);
  // The DFE answers each entry of the FFE's list, not of the caller's request, so the two counts
  // must agree.
  EXPECT_EQ(tree_value_count(answered), tree_value_count(asked));
}

TEST(RxChainDfe, SwitchedOffAndRepeatedDfeSections) {
  std::vector<double> impulse(40 * kSpb, 0.0);
  impulse[0] = 1 / kDt;
  struct Case {
    const char *text;
    int result, stages;
  } cases[] = {
      {"(bc (dfe (mode off)))", 1, 0},
      // Stages take their section's full name: only an exact repeat is refused.
      {"(bc (dfe (ndfe 2)) (dfe2 (ndfe 3)))", 1, 2},
      {"(bc (dfe (ndfe 2)) (DFE (ndfe 3)))", 0, 1},
  };
  for (const Case &c : cases) {
    tnode *chain = nullptr;
    EXPECT_EQ(rx_build_from_text(impulse.data(), int64_t(impulse.size()), 0, kDt, kBitTime, c.text,
                                 nullptr, &chain, nullptr),
              c.result)
        << c.text;
    // The chain is handed over even when the build answers 0, here with the first stage in it, and
    // has to be released in that case too.
    Released<tnode> owned(chain);
    EXPECT_EQ(tree_value_count(tree_find_path(rx_chain_device(chain), "filters")), c.stages)
        << c.text;
  }
}

// --- the adaptation sampler ---

TEST(RxdfeNew, ASamplerIsMadeOnlyWithATrainFileItsSizeTheControlBlock) {
  ScratchDir dir;
  const std::string train = "(train " + train_file(dir, "(controlsize 100)") + ")";
  struct Case {
    std::string text;
    const char *node;
    int kind;          // -1: no sampler
    const char *size;  // "adapt_size" of the node afterwards
  } cases[] = {
      {"(dfe " + train + " (sampler (adapt_early_late 1)))", "sampler", 1, "100"},
      {"(dfe " + train + " (adapt (adapt_vres 32)))", "adapt", 0, "100"},
      {"(dfe " + train + " (x (VSampler (adapt_size 7))) (adapt (adapt_size 9)))", "vsampler", 0,
       "7"},
      {"(dfe " + train + " (sampler (y (adapt_size 5))))", "sampler", 0, "5"},
      {"(dfe " + train + ")", nullptr, -1, nullptr},
      {"(dfe (sampler (adapt_early_late 1)))", "sampler", -1, nullptr},
      {"(dfe (train /no/such/file) (sampler (adapt_early_late 1)))", "sampler", -1, nullptr},
  };
  for (const Case &c : cases) {
    Section s(c.text);
    ASSERT_NE(s.r, nullptr) << c.text;
    tnode *node = c.node ? tree_find(s.r->params, c.node) : nullptr;
    if (c.kind < 0) {
      EXPECT_EQ(s.r->sampler, nullptr) << c.text;
      // Without a sampler the list stays as the text had it, with no size added.
      EXPECT_EQ(tree_find(node, "adapt_size"), nullptr) << c.text;
      continue;
    }
    ASSERT_NE(s.r->sampler, nullptr) << c.text;
    // The kind is 1 for the list with adapt_early_late and 0 for the others.
    EXPECT_EQ(obj_kind(s.r->sampler), uint32_t(c.kind)) << c.text;
    EXPECT_EQ(s.r->sampler_destructor, obj_release);
    EXPECT_STREQ(tree_value_text(tree_find(node, "adapt_size")), c.size) << c.text;
  }
  // The default size reached the eye-based sampler as its decision size.
  Section s("(dfe " + train + " (adapt (adapt_vres 32)))");
  EXPECT_EQ(s.r->sampler->decision_size, 100);
}

// A section with a sampler against the same DFE and a sampler of the same settings fed directly
// with the equalised blocks and their clock times: the votes are the sampler's decisions, each
// new decision is replied to, and the non-zero ones are shown.
void expect_sampler_replies(const char *sampler_text, int64_t uis, int64_t block) {
  // The training time of 1e6 UIs is never reached, so each expected reply ends in train_done 0.
  ScratchDir dir;
  const std::string text = std::string("(dfe (ndfe 2) (train ") +
                           train_file(dir, "(max_train_time 1e6) (controlsize 100)") + ") " +
                           sampler_text + ")";
  const std::vector<double> input = nrz_wave(uis);
  const Reference ref = reference_run(text, input);
  Released<tnode> settings(tree_parse(sampler_text));
  // Does for the twin what the section does for its own sampler: a missing size becomes the
  // control size, in UIs and not in samples. A different size would make the two decide at
  // different times.
  if (!tree_find(settings.get(), "adapt_size"))
    tree_add_child_value(settings.get(), "adapt_size", "100");
  Released<sampadapt> twin(sampadapt_new(kDt, kBitTime, settings.get()));
  ASSERT_NE(twin.get(), nullptr);
  // Index of the last decision the twin has handed out; sampadapt_result advances it, and an
  // unchanged index means there is no new decision.
  int64_t twin_seen = 0;

  Section s(text);
  ASSERT_NE(s.r->sampler, nullptr);
  std::vector<double> wave = input;
  char request[] = "(tx (tapincdec (-1 0) (0 0) (1 1)))";
  char *io = request;
  std::string shown;
  int decisions = 0, moves = 0;
  testing::internal::CaptureStdout();
  // A remainder shorter than a block is not fed. The two tests below use 20000 and 32000 samples
  // in blocks of 400, so nothing is left over.
  for (int64_t off = 0; off + block <= int64_t(wave.size()); off += block) {
    std::vector<double> clock(block + 1, 0.0);
    char *before = io;
    ASSERT_EQ(rxdfe_getwave(wave.data() + off, block, clock.data(), &io, s.r), 1);
    // The twin receives equalised samples, not the input, because the section's sampler works
    // behind its DFE.
    std::vector<double> twin_block(ref.out.begin() + off, ref.out.begin() + off + block);
    std::vector<double> twin_clock;
    for (int64_t j = off; j < off + block; ++j)
      if (ref.clock[j] > 0) twin_clock.push_back(ref.clock[j]);
    twin_clock.push_back(-1);
    sampadapt_update_block(twin.get(), twin_clock.data(), block, twin_block.data());
    const int64_t seen = twin_seen;
    const int vote = sampadapt_result(twin.get(), &twin_seen);
    // With a sampler the votes hold its decision itself instead of a running sum, and they are not
    // cleared by the reply.
    EXPECT_EQ(s.r->votes, vote) << off;
    EXPECT_EQ(s.r->sampler_index, twin_seen) << off;
    if (twin_seen == seen) {
      // Without a new decision io is left alone, even where 800 samples have passed since the last
      // reply.
      EXPECT_EQ(io, before) << off;
      continue;
    }
    ++decisions;
    ASSERT_EQ(io, s.r->reply) << off;
    const std::string expected = std::string("(dfe (tapincdec (-1 ") +
                                 (vote > 0   ? "1"
                                  : vote < 0 ? "-1"
                                             : "0") +
                                 " ) (0 0 ) (1 0 ) ) (train_done 0 ) )";
    EXPECT_EQ(std::string(io), expected) << off;
    // A zero decision is still replied to, but it moves no tap and is not printed.
    if (vote != 0) {
      ++moves;
      shown += "\n\n rx2tx: " + expected + " \n";
    }
    // Puts the request back; otherwise the next block would answer the section's own last reply.
    io = request;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), shown);
  // Guards against a run in which the sampler never decided or always answered 0, where the checks
  // in the loop would pass without showing much.
  EXPECT_GT(decisions, 1) << sampler_text;
  EXPECT_GT(moves, 0) << sampler_text;
}

// 50 blocks. The settings name no adapt_size, so both samplers run with the default of 100.
TEST(RxdfeGetwave, AnEarlyLateSamplerDecidesTheReplies) {
  expect_sampler_replies("(sampler (adapt_early_late 1) (adapt_uselocalcdr 1) (adapt_cyc_latency_transitions 8))", 2500,
                         400);
}

// 80 blocks with an explicit size of 8, which both samplers must keep instead of the default.
TEST(RxdfeGetwave, AnEyeSamplerDecidesTheReplies) {
  expect_sampler_replies("(adapt (adapt_size 8))", 4000, 400);
}

}  // namespace
