#include "extensions/rxmod_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "dfecdr/arr.h"
#include "extensions/adapt_size.h"
#include "extensions/chain_fixture.h"
#include "extensions/rxmod_dfe.h"
#include "extensions/rxmod_links.h"
#include "foundation/list.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/rx_chain.h"
#include "models/rxmod.h"

namespace {

using korvex_test::build_chain;
using korvex_test::Chain;
using korvex_test::Released;

constexpr int kSpb = 8;
constexpr double kDt = 1.25e-11;

// What the DFE would publish: hand-made probes and a clock time.
struct FakeDfe {
  list *probes = nullptr;
  double clock_time = -1;
  ~FakeDfe() { obj_release(probes); }
  // One probe per (decision level, edge sample) pair.
  void set(const std::vector<std::pair<double, double>> &levels_and_edges) {
    obj_release(probes);
    probes = nullptr;
    for (const auto &[f, g] : levels_and_edges) {
      auto *probe = static_cast<dfe_probe *>(mem_calloc(1, sizeof(dfe_probe)));
      obj_set_hooks(probe, dfe_capture_free);
      probe->summary = arr_new(4, 3);
      arr_set(probe->summary, 0, 1, f);
      arr_set(probe->summary, 1, 0, g);
      list_push_back(&probes, probe, 0, obj_release);
    }
  }
};

void *fake_probes(void *object) { return static_cast<FakeDfe *>(object)->probes; }
void *fake_clock(void *object) { return &static_cast<FakeDfe *>(object)->clock_time; }

// Alternating levels of +-0.5 whose edge samples sit at edge above the mid between them.
std::vector<std::pair<double, double>> transitions(int count, double edge) {
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < count; ++i) out.push_back({i % 2 ? -0.5 : 0.5, edge});
  return out;
}

struct OffsetChain {
  Chain chain;
  FakeDfe dfe;
  rxmod *record = nullptr;
  explicit OffsetChain(const std::string &section) {
    build_chain(chain, "(bc " + section + ")", kSpb, kDt);
    record = static_cast<rxmod *>(rx_chain_stage_component(chain.chain, "offset1"));
    rxmod_publish(chain.chain, "find_tapcntrls", &dfe, fake_probes);
    rxmod_publish(chain.chain, "find_clktime", &dfe, fake_clock);
  }
  rxmod_offset *offset() const {
    return rxmod_offset_of(static_cast<tnode *>(rxmod_component(record)));
  }
  // One block: the getwave (which also adds the offset to a sample of 0), then the adaptation.
  double block() {
    double x = 0;
    rxop_offset_getwave(record, &x, 1, nullptr, nullptr, nullptr);
    testing::internal::CaptureStdout();
    rxmod_offset_adapt(record, nullptr, 0, nullptr, nullptr, nullptr);
    printed += testing::internal::GetCapturedStdout();
    return x;
  }
  std::string printed;
};

TEST(RxmodOffset, StepsStayWithinANegativeLimitOneAdjustmentPerBlock) {
  OffsetChain c(
      "(offset1 (adapt_on 1) (adapt_size 4) (adapt_dvoffset 0.002) (adapt_vlmt -0.01))");
  ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
  ASSERT_NE(c.offset(), nullptr);
  // Edges above the mid: the signal sits high, the offset goes down, once per block however
  // many votes the block holds.
  c.dfe.set(transitions(20, 0.1));
  const double expected[] = {-0.002, -0.004, -0.006, -0.008, -0.01, -0.01};
  for (double e : expected) {
    c.block();
    EXPECT_NEAR(c.offset()->offset, e, 1e-12);
  }
  // The last block's offset is applied to the next block's samples.
  EXPECT_NEAR(c.block(), -0.01, 1e-12);
  EXPECT_EQ(c.printed.rfind("rxmodule: 'offset1' : offset adjust=-0.002\n", 0), 0u) << c.printed;
  // Edges below the mid: up again, but never above 0.
  c.dfe.set(transitions(20, -0.1));
  for (int i = 0; i < 8; ++i) {
    c.block();
    EXPECT_LE(c.offset()->offset, 0);
    EXPECT_GE(c.offset()->offset, -0.01 - 1e-12);
  }
  EXPECT_EQ(c.offset()->offset, 0);
}

TEST(RxmodOffset, VotesWindowsLimitsLockAndTheTraceLine) {
  struct Case {
    const char *settings;
    double edge;
    int blocks;
    double offset;
  } cases[] = {
      // A positive limit bounds the magnitude.
      {"(adapt_size 2) (adapt_dvoffset 0.01) (adapt_vlmt 0.025)", -0.1, 5, 0.025},
      {"(adapt_size 2) (adapt_dvoffset 0.01) (adapt_vlmt 0.025)", 0.1, 5, -0.025},
      // Reversed votes step the other way.
      {"(adapt_size 2) (adapt_dvoffset 0.01) (adapt_reverse_incdec 1)", 0.1, 3, 0.03},
      // The lock stops the adaptation after its adjustments.
      {"(adapt_size 2) (adapt_dvoffset 0.01) (adapt_lock 2)", 0.1, 5, -0.02},
      // Too few votes in a block: the accumulator carries them to the next.
      {"(adapt_size 30) (adapt_dvoffset 0.01)", 0.1, 1, 0},
      {"(adapt_size 30) (adapt_dvoffset 0.01)", 0.1, 2, -0.01},
      // A voter window of 4 turns 4 votes into one step of the accumulator; 32 / 4 steps needed.
      {"(adapt_size 32) (adapt_voter 4) (adapt_dvoffset 0.01)", 0.1, 1, 0},
      {"(adapt_size 32) (adapt_voter 4) (adapt_dvoffset 0.01)", 0.1, 2, -0.01},
      // Probes within the delay do not vote.
      {"(adapt_size 2) (adapt_dvoffset 0.01) (adapt_delay 40)", 0.1, 2, 0},
  };
  for (const Case &c : cases) {
    OffsetChain chain(std::string("(offset1 (adapt_on 1) ") + c.settings + ")");
    ASSERT_EQ(chain.chain.result, 1) << c.settings;
    chain.dfe.set(transitions(20, c.edge));
    for (int i = 0; i < c.blocks; ++i) chain.block();
    EXPECT_NEAR(chain.offset()->offset, c.offset, 1e-12) << c.settings;
  }
  // The trace line holds the DFE's clock time and the offset once the time is known.
  korvex_test::ScratchDir dir;
  const std::string trace = dir.file("offset.txt");
  OffsetChain chain("(offset1 (adapt_on 1) (adapt_size 2) (adapt_dvoffset 0.01) "
                    "(adapt_offset_sel_file \"" + trace + "\"))");
  chain.dfe.set(transitions(8, 0.1));
  chain.block();
  chain.dfe.clock_time = 2.5e-9;
  chain.block();
  EXPECT_EQ(korvex_test::read_text(trace), "2.5e-09 -0.02\n");
  // "nil" names no trace.
  OffsetChain nil("(offset1 (adapt_on 1) (adapt_size 2) (adapt_offset_sel_file nil))");
  nil.dfe.set(transitions(8, 0.1));
  nil.block();
  EXPECT_EQ(nil.offset()->trace, nullptr);
}

TEST(RxmodOffset, WithoutADfeNothingMovesAndTheSubBlockFollowsTheAdaptSize) {
  Chain b;
  build_chain(b, "(bc (offset1 (adapt_on 1) (adapt_size 4)))", kSpb, kDt);
  ASSERT_EQ(b.result, 1);
  EXPECT_EQ(rxmod_find_tapcntrls(b.chain), nullptr);
  EXPECT_EQ(rxmod_find_clktime(b.chain), -1);
  std::vector<double> x(200, 0.25);
  ASSERT_EQ(rx_run(b.chain, x.data(), 200, nullptr, nullptr), 1);
  EXPECT_EQ(x, std::vector<double>(200, 0.25));
  EXPECT_EQ(rxdev_block_size(rx_chain_device(b.chain), 1000), 4 * kSpb);
  Chain plain;
  build_chain(plain, "(bc (offset1 (preferred_size 3)))", kSpb, kDt);
  // The adapt size falls back to 32 before "preferred_size" is read.
  EXPECT_EQ(rxdev_block_size(rx_chain_device(plain.chain), 1000), 32 * kSpb);
  EXPECT_EQ(rxmod_adapt_params("o", nullptr, 0, 0, 0, 1e-10, "(o)"), nullptr);
  EXPECT_EQ(rxmod_adapt_params("o", nullptr, 0, 0, kDt, 1e-10, nullptr), nullptr);
}

TEST(AdaptSizeVoter, SizeAndVoterWindowFromSizeVoterAndScaler) {
  struct Case {
    const char *settings;
    int64_t size, voter;
  } cases[] = {
      {"(s)", 32, 0},
      {"(s (adapt_size 10))", 10, 0},
      {"(s (adapt_voter 4) (adapt_scaler 3))", 12, 4},
      {"(s (adapt_voter 4) (adapt_scaler 0))", 4, 4},
      {"(s (adapt_voter 4))", 4, 4},
      {"(s (adapt_size 10) (adapt_scaler 3))", 10, 3},
      {"(s (adapt_size 10) (adapt_voter 40))", 10, 10},
      {"(s (x (adapt_size 7)))", 7, 0},
  };
  for (const Case &c : cases) {
    Released<tnode> tree(tree_parse(c.settings));
    int64_t voter = -1;
    EXPECT_EQ(adapt_size_voter(tree.get(), &voter), c.size) << c.settings;
    EXPECT_EQ(voter, c.voter) << c.settings;
  }
  EXPECT_EQ(adapt_size_voter(nullptr, nullptr), kAdaptDefaultSize);
}

}  // namespace
