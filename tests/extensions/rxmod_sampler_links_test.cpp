/*
 * Checks how the samplers that adapt a module's code read the rest of the chain through one table
 * of links: probes, 3-state results and published codes. The stepping tests run a wave block by
 * block and keep a small model beside the chain, made of a window counter, a vote and a clamped
 * code, whose code must match the module's record after each block. Where a step votes on the
 * DFE's output, the wave must outlast the clock recovery's settling, or there is nothing to vote
 * on. The last tests cover a DFE's own cursor sampler and a whole korvex initialisation.
 */
#include "extensions/rxmod_sampler_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "dfecdr/arr.h"
#include "extensions/chain_fixture.h"
#include "extensions/rxmod_dfe.h"
#include "extensions/rxmod_links.h"
#include "foundation/list.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/ffe_ami.h"
#include "models/rx_chain.h"
#include "models/rxdfe.h"
#include "models/rxlti.h"
#include "models/rxmod.h"
#include "models/sampadapt.h"
#include "models/sampadapt_snapshot.h"

namespace {

using korvex_test::build_chain;
using korvex_test::Chain;
using korvex_test::nrz_wave;
using korvex_test::Released;

constexpr int kSpb = 32;
constexpr double kDt = 3.125e-12;
// 32 samples of 3.125e-12 s make a bit of 1e-10 s.
constexpr double kBitTime = kSpb * kDt;
constexpr double kAlpha = 0.15;
// The clock recovery measures from 500 UIs on: blocks before that carry no ticks.
constexpr int64_t kSettleUis = 600;

// A chain of text with "CSV" replaced by the path of a four-code table.
struct CsvChain {
  // Declared before the chain so that it is destroyed after it: the table's directory outlives the
  // chain built from it.
  korvex_test::ScratchDir dir;
  Chain chain;
  explicit CsvChain(std::string text) {
    const std::string file = "\"" + dir.write("steps.csv", korvex_test::csv_steps(4, kDt)) + "\"";
    // The search starts again from the front after each replacement, so the path put in must not
    // itself contain "CSV", or the loop would not end. The file name is in lower case for that
    // reason to hold.
    for (size_t at = text.find("CSV"); at != std::string::npos; at = text.find("CSV"))
      text.replace(at, 3, file);
    build_chain(chain, text, kSpb, kDt);
  }
  tnode *root() const { return chain.chain; }
  rxmod *record(const char *name) const {
    return static_cast<rxmod *>(rx_chain_stage_component(chain.chain, name));
  }
  tnode *tree(const char *name) const {
    return static_cast<tnode *>(rxmod_component(record(name)));
  }
  sampadapt *sampler(const char *name) const { return rx_lti_sampler(tree(name)); }
  rxdfe *dfe() const { return static_cast<rxdfe *>(rxmod_component(record("dfe"))); }
  // One block through the chain, its printout swallowed.
  int run(std::vector<double> &wave, size_t from, size_t n, std::vector<double> &clock) {
    testing::internal::CaptureStdout();
    // The wave advances by from but the clock pointer does not: successive blocks share one clock
    // buffer, which callers size for a single block plus one entry.
    const int result = rx_run(chain.chain, wave.data() + from, int64_t(n), clock.data(), nullptr);
    testing::internal::GetCapturedStdout();
    return result;
  }
};

int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A record with the common header that is neither a module record nor a tree node.
struct Stranger {
  // The zeroed header gives the links something to inspect, so this owner tests the refusal of a
  // foreign object, apart from the null case.
  obj_header hdr{};
};

// --- the links read the chain in place ---

TEST(RxmodSamplerLinks, ProbesStatesAndCodesAreTheChainsOwnAsEachOwnerReachesThem) {
  CsvChain c("(bc (cte1 (csvfilt (file CSV) (sel 2))) (dfe (ndfe 2)))");
  ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
  // 1200 bits run well past the clock recovery's first 500, so the DFE has both probes and 3-state
  // results to compare.
  std::vector<double> wave = nrz_wave(1200, kSpb, kAlpha);
  std::vector<double> clock(wave.size() + 1, 0.0);
  ASSERT_EQ(c.run(wave, 0, wave.size(), clock), 1);
  const sampadapt_links *links = sampadapt_get_links();
  ASSERT_EQ(links, &kRxmodSamplerLinks);
  rxdfe *dfe = c.dfe();
  ASSERT_NE(dfe, nullptr);
  ASSERT_GT(list_count(dfe->probes), 0);
  ASSERT_GT(list_count(dfe->tick_states), 0);
  Stranger stranger;

  struct Case {
    const char *what;
    void *owner;
    bool reaches_chain;
    int own_code;  // owner_code's answer
    int32_t code, minimum, maximum;
  };
  // Only records answer owner_code with 1. The DFE's record does so too, but it has no codes and
  // reports -1 for all three values. The cte's tree and the chain root reach the chain without
  // being records, so they answer 0 and the values stay at 0.
  const Case cases[] = {
      {"cte record", c.record("cte1"), true, 1, 2, 0, 3},
      {"dfe record", c.record("dfe"), true, 1, -1, -1, -1},
      {"cte tree", c.tree("cte1"), true, 0, 0, 0, 0},
      {"chain root", c.root(), true, 0, 0, 0, 0},
      {"other record", &stranger, false, 0, 0, 0, 0},
      {"none", nullptr, false, 0, 0, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int32_t code = 0, minimum = 0, maximum = 0;
    EXPECT_EQ(links->owner_code(k.owner, &code, &minimum, &maximum), k.own_code);
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(minimum, k.minimum);
    EXPECT_EQ(maximum, k.maximum);
    if (!k.reaches_chain) {
      EXPECT_EQ(links->probe_count(k.owner), 0);
      EXPECT_EQ(links->three_state_count(k.owner), 0);
      sampadapt_probe p{};
      EXPECT_EQ(links->probe_at(k.owner, 0, &p), 0);
      EXPECT_EQ(links->published(k.owner, "code", "cte1"), nullptr);
      continue;
    }
    EXPECT_STREQ(links->published(k.owner, "code", "cte1"), "2");
    EXPECT_STREQ(links->published(k.owner, "codemax", "cte1"), "3");
    EXPECT_EQ(links->published(k.owner, "code", "cte2"), nullptr);
    ASSERT_EQ(links->probe_count(k.owner), list_count(dfe->probes));
    list_item *item = nullptr;
    int64_t i = 0;
    // The list is walked in step with the index i, so each probe read through the link is held
    // against the DFE's own entry at the same place.
    for (void *data = list_first(dfe->probes, &item); data; data = list_next(&item), ++i) {
      auto *probe = static_cast<dfe_probe *>(data);
      sampadapt_probe p{};
      ASSERT_EQ(links->probe_at(k.owner, i, &p), 1) << i;
      ASSERT_EQ(p.tap_count, arr_rows(probe->taps));
      for (int32_t r = 0; r < arr_rows(probe->taps); ++r)
        EXPECT_EQ(p.taps[r], arr_get(probe->taps, r, 0));
      arr *captures[3] = {probe->data, probe->edge, probe->precursor};
      for (int kind = 0; kind < 3; ++kind) {
        // A probe may lack one of its captures; the link then has to give a null pointer for that
        // kind.
        if (!captures[kind]) {
          EXPECT_EQ(p.capture[kind], nullptr);
          continue;
        }
        ASSERT_EQ(p.capture_rows[kind], arr_rows(captures[kind]));
        for (int32_t r = 0; r < arr_rows(captures[kind]); ++r)
          EXPECT_EQ(p.capture[kind][r], arr_get(captures[kind], r, 0));
      }
      EXPECT_EQ(p.centre, arr_get(probe->summary, 0, 0));
      // Row 2, column 1 of the summary is 1 once the mid level is known. Until then the level
      // columns are not to be read, and the link reports -1 for both levels.
      const bool mid_known = arr_get(probe->summary, 2, 1) == 1;
      EXPECT_EQ(p.centre_level, mid_known ? int32_t(arr_get(probe->summary, 0, 2)) : -1);
      EXPECT_EQ(p.edge_level, mid_known ? int32_t(arr_get(probe->summary, 1, 2)) : -1);
    }
    // After the loop i equals the number of probes, so it is the first index past the end; -1
    // tests the other side.
    sampadapt_probe beyond{};
    EXPECT_EQ(links->probe_at(k.owner, i, &beyond), 0);
    EXPECT_EQ(links->probe_at(k.owner, -1, &beyond), 0);
    ASSERT_EQ(links->three_state_count(k.owner), list_count(dfe->tick_states));
    i = 0;
    for (void *data = list_first(dfe->tick_states, &item); data; data = list_next(&item), ++i)
      EXPECT_EQ(links->three_state_at(k.owner, i), *static_cast<int32_t *>(data)) << i;
  }
  // The probes of the first ticks know no mid level yet; later ones do, and give level indices.
  bool some_level = false;
  for (int64_t i = 0; i < links->probe_count(c.record("cte1")); ++i) {
    sampadapt_probe p{};
    links->probe_at(c.record("cte1"), i, &p);
    some_level = some_level || p.centre_level >= 0;
  }
  EXPECT_TRUE(some_level);
}

// --- the steps of an agc/cte module decide from the chain's publications ---

// The window of a step that takes one item per probe (or 3-state result) until `size`, decides on
// the item that fills it, and ignores the rest of the block; the module collects each decision
// in the same block, which restarts the window.
struct ItemWindow {
  // With a size of 6 and blocks of 4 items, the first block leaves count at 4. In the second, the
  // items at index 0 and 1 bring it to 6, so the deciding index is 1, the count restarts at 0 and
  // the items at 2 and 3 are dropped.
  int64_t size;
  int64_t count = 0;
  // Items of a block; true with the index of the deciding item.
  bool feed(int64_t items, int64_t *deciding) {
    for (int64_t i = 0; i < items; ++i) {
      if (++count < size) continue;
      count = 0;
      *deciding = i;
      return true;
    }
    return false;
  }
};

// The code a csv cte moves to: one step per decision, none beyond its four codes.
int32_t moved(int32_t code, int d) {
  // A step off either end leaves the code where it was: 2 with +1 gives 3, and 3 with +1 stays 3.
  const int32_t next = code + d;
  return next < 0 || next > 3 ? code : next;
}

TEST(RxmodSamplerSteps, ACtesThreeStateStepVotesTheDfesResultsAndMovesItsCode) {
  CsvChain c(
      "(bc (cte1 (csvfilt (file CSV) (sel 2)) (adapt_on 1) (adapt (adapt_3state 1) "
      "(adapt_size 6))) (dfe (ndfe 2)))");
  ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
  sampadapt *s = c.sampler("cte1");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->step_kind, kSampStep3State);
  rxmod *record = c.record("cte1");
  // The module's sub-block is its adapt size in UIs.
  const size_t block = 6 * kSpb;
  // 600 settling bits and 1800 more make 400 blocks of 6, of which about 300 can carry results.
  // That leaves ample room for the 100 decisions asked for below.
  std::vector<double> wave = nrz_wave(kSettleUis + 300 * 6, kSpb, kAlpha);
  std::vector<double> clock(block + 1, 0.0);
  ItemWindow window{6};
  int64_t sum = 0, decisions = 0, nonzero = 0;
  int32_t code = 2;
  for (size_t from = 0; from + block <= wave.size(); from += block) {
    ASSERT_EQ(c.run(wave, from, block, clock), 1);
    // The module's record must own the sampler, because the owner is what the links start from to
    // reach the DFE's results.
    EXPECT_EQ(obj_owner(s), record);
    list *states = rxmod_find_3state_eq(c.root());
    int64_t deciding = -1;
    const bool decided = window.feed(list_count(states), &deciding);
    // The window's sum: the results it took in this block.
    list_item *item = nullptr;
    int64_t i = 0;
    // Without a decision all of the block's results join the sum, which carries on into the next
    // block. With one, results after the deciding item are left out, as the window ignores them.
    // Signs of 1, 1, -1, 1, 0, 1 sum to 3, so the decision is +1.
    for (void *v = list_first(states, &item); v && (!decided || i <= deciding);
         v = list_next(&item), ++i)
      sum += sign_of(*static_cast<int32_t *>(v));
    if (decided) {
      const int d = sign_of(sum);
      sum = 0;
      ++decisions;
      nonzero += d != 0;
      code = moved(code, d);
    }
    ASSERT_EQ(record->code, code) << "block at " << from;
  }
  sampadapt_snapshot snap{};
  ASSERT_EQ(sampadapt_snapshot_take(s, &snap), 1);
  // Decisions of 0 count as well, so the totals match even where the code did not move.
  EXPECT_EQ(snap.decisions_made, decisions);
  EXPECT_GT(decisions, 100);
  EXPECT_GT(nonzero, 0);
  // The module also writes its code back to "sel" in its own tree, so the section must end on the
  // same code as the model.
  EXPECT_EQ(tree_value_number(tree_find(tree_find_path(c.tree("cte1"), "params"), "sel")), code);
}

TEST(RxmodSamplerSteps, ACtesDfeTapStepVotesTheDfesTapsOfTheProbeThatFillsTheWindow) {
  const char *settings =
      "(adapt (adapt_dfe 1) (adapt_dfe_algo2_off 1) (adapt_dfe_dv_thrsh 1e-6) (adapt_size 4))";
  CsvChain c(std::string("(bc (cte1 (csvfilt (file CSV) (sel 1)) (adapt_on 1) ") + settings +
             ") (dfe (ndfe 2)))");
  ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
  sampadapt *s = c.sampler("cte1");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->step_kind, kSampStepDfe);
  // The same vote, kept apart: fed the taps of the probe that fills each window.
  Released<tnode> tree(tree_parse(settings));
  // It is parsed from the same settings as the module, so both use the same threshold. It has no
  // owner and reads no chain; the test hands it the taps directly.
  Released<sampadapt> reference(sampadapt_new(kDt, kBitTime, tree.get()));
  ASSERT_NE(reference.get(), nullptr);
  const size_t block = 4 * kSpb;
  std::vector<double> wave = nrz_wave(kSettleUis + 400 * 4, kSpb, kAlpha);
  std::vector<double> clock(block + 1, 0.0);
  ItemWindow window{4};
  int64_t decisions = 0, nonzero = 0;
  int32_t code = 1;
  for (size_t from = 0; from + block <= wave.size(); from += block) {
    ASSERT_EQ(c.run(wave, from, block, clock), 1);
    list *probes = rxmod_find_tapcntrls(c.root());
    int64_t deciding = -1;
    if (window.feed(list_count(probes), &deciding)) {
      list_item *item = nullptr;
      void *data = list_first(probes, &item);
      // Steps on to the item that filled the window. A deciding index of 0 leaves the first probe
      // in place.
      for (int64_t i = 0; i < deciding; ++i) data = list_next(&item);
      const double tap = arr_get(static_cast<dfe_probe *>(data)->taps, 0, 0);
      // The vote depends on taps seen earlier, so the reference must get one tap per filled
      // window, in order, or it would drift from the module's sampler.
      const int d = sampadapt_dfe_vote(reference.get(), tap);
      ++decisions;
      nonzero += d != 0;
      code = moved(code, d);
    }
    ASSERT_EQ(c.record("cte1")->code, code) << "block at " << from;
  }
  sampadapt_snapshot snap{};
  ASSERT_EQ(sampadapt_snapshot_take(s, &snap), 1);
  EXPECT_EQ(snap.decisions_made, decisions);
  EXPECT_GT(decisions, 100);
  EXPECT_GT(nonzero, 0);
}

TEST(RxmodSamplerSteps, TheCodeDependentDfeStepTakesItsCodeRangeFromAModuleRecordOnly) {
  CsvChain c("(bc (cte1 (csvfilt (file CSV) (sel 2))) (dfe (ndfe 2)))");
  ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
  std::vector<double> wave = nrz_wave(1200, kSpb, kAlpha);
  std::vector<double> clock(wave.size() + 1, 0.0);
  ASSERT_EQ(c.run(wave, 0, wave.size(), clock), 1);
  // Each update needs at least one window of 4 probes. The chain is not run again, so all cases
  // read this same list in place.
  ASSERT_GT(list_count(c.dfe()->probes), 8);
  Stranger stranger;
  struct Case {
    const char *what;
    void *owner;
    int has_range;
    int32_t minimum, maximum;
    int64_t decisions;  // the probes of the block are reached through the owner
  };
  const Case cases[] = {
      {"cte record", c.record("cte1"), 1, 0, 3, 1},
      {"cte tree", c.tree("cte1"), 0, -1, -1, 1},
      {"other record", &stranger, 0, -1, -1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Released<tnode> tree(tree_parse("(adapt (adapt_dfe 1) (adapt_size 4))"));
    Released<sampadapt> s(sampadapt_new(kDt, kBitTime, tree.get()));
    ASSERT_NE(s.get(), nullptr);
    // These samplers belong to no module, so the owner is set by hand; it is the only thing that
    // differs between the cases.
    obj_set_owner(s.get(), k.owner);
    // Two windows: the first keeps the reference taps, the second is the first that may vote.
    std::vector<double> quiet(kSpb, 0.0);
    int64_t seen = 0;
    ASSERT_EQ(sampadapt_update(s.get(), quiet.data(), kSpb, nullptr, nullptr), 1);
    // Taking the result restarts the window, which lets the second update fill another and brings
    // the count to 2.
    sampadapt_result(s.get(), &seen);
    ASSERT_EQ(sampadapt_update(s.get(), quiet.data(), kSpb, nullptr, nullptr), 1);
    sampadapt_snapshot snap{};
    ASSERT_EQ(sampadapt_snapshot_take(s.get(), &snap), 1);
    EXPECT_EQ(snap.decisions_made, 2 * k.decisions);
    // The range is settled once probes have been reached, even if the owner supplies none, as with
    // the cte's tree. The foreign object reaches no probes, so its range stays open.
    EXPECT_EQ(s.get()->dfe_range_fixed, k.decisions ? 1 : 0);
    EXPECT_EQ(s.get()->has_dfe_range, k.has_range);
    if (k.has_range) {
      EXPECT_EQ(s.get()->dfe_code_min, k.minimum);
      EXPECT_EQ(s.get()->dfe_code_max, k.maximum);
    }
  }
}

TEST(RxmodSamplerSteps, AVgaCodeStepFollowsTheNamedModulesCodeAndItsOwnRecordsCode) {
  struct Case {
    const char *what;
    const char *step;  // the settings of cte2's step
    int32_t cte1_code;
    int32_t start;
    std::vector<int32_t> codes;  // cte2's code after each decision
  };
  // In the first group cte1's code sets the direction: at its maximum cte2 steps up, at 0 it steps
  // down, and in between it holds. A given maximum of 2 replaces the published 3, so code 2
  // already counts as the top. With a table, the row of cte1's code is the target: code 2 in "3 3
  // 1 0" gives 1, so cte2 goes from 3 to 2 to 1 and stays. Code 3 has no row in "3 0", so nothing
  // moves.
  const Case cases[] = {
      // The named module at its published maximum: up, until cte2's own codes end.
      {"at codemax", "(adapt_vga_code cte1)", 3, 1, {2, 3, 3, 3}},
      {"at the minimum", "(adapt_vga_code cte1)", 0, 2, {1, 0, 0, 0}},
      {"in between", "(adapt_vga_code cte1)", 1, 2, {2, 2, 2}},
      {"below a given maximum", "(adapt_vga_code cte1) (adapt_vga_code_max 2)", 2, 0, {1, 2, 3}},
      // The table's row of cte1's code is the target of cte2's own code.
      {"down to the target", "(adapt_vga_code cte1) (adapt_vga_code_lookup 3 3 1 0)", 2, 3,
       {2, 1, 1, 1}},
      {"up to the target", "(adapt_vga_code cte1) (adapt_vga_code_lookup 3 3 1 0)", 0, 0,
       {1, 2, 3, 3}},
      {"a code beyond the table", "(adapt_vga_code cte1) (adapt_vga_code_lookup 3 0)", 3, 1,
       {1, 1}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    CsvChain c("(bc (cte1 (csvfilt (file CSV) (sel " + std::to_string(k.cte1_code) +
               "))) (cte2 (csvfilt (file CSV) (sel " + std::to_string(k.start) +
               ")) (adapt_on 1) (adapt " + k.step + " (adapt_size 4))))");
    ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
    ASSERT_EQ(c.sampler("cte2")->step_kind, kSampStepVgaCode);
    // Each block of 4 UIs is one window.
    std::vector<double> wave = nrz_wave(int64_t(4 * k.codes.size()), kSpb, kAlpha);
    std::vector<double> clock(4 * kSpb + 1, 0.0);
    std::vector<int32_t> codes;
    // The wave is cut to 4 bits per expected code, so the loop yields exactly as many codes as the
    // case lists.
    for (size_t from = 0; from < wave.size(); from += 4 * kSpb) {
      ASSERT_EQ(c.run(wave, from, 4 * kSpb, clock), 1);
      codes.push_back(c.record("cte2")->code);
    }
    EXPECT_EQ(codes, k.codes);
    // cte1 has no adaptation switched on: it is only read, and its code must not change.
    EXPECT_EQ(c.record("cte1")->code, k.cte1_code);
  }
}

TEST(RxmodSamplerSteps, AnAgcsGainStepsWithTheSecondDecisionOfItsVgaCodeStep) {
  // cte1 at its published maximum: every window steps the AGC's gain grid up, to its end.
  CsvChain c(
      "(bc (cte1 (csvfilt (file CSV) (sel 3))) (agc (agcrcf 0.5) (agcgain 2) (agcgainpts 5) "
      "(adapt_on 1) (adapt (adapt_vga_code cte1) (adapt_size 4))))");
  ASSERT_EQ(c.chain.result, 1) << c.chain.aborts();
  ASSERT_NE(c.sampler("agc"), nullptr);
  rxmod *record = c.record("agc");
  const int32_t start = record->code;
  ASSERT_GE(start, 0);
  // The start must lie below the maximum, or the run would show no step at all.
  ASSERT_GT(record->code_max, start);
  std::vector<double> wave = nrz_wave(4 * 8, kSpb, kAlpha);
  std::vector<double> clock(4 * kSpb + 1, 0.0);
  std::vector<int32_t> codes, expected;
  for (size_t from = 0; from < wave.size(); from += 4 * kSpb) {
    ASSERT_EQ(c.run(wave, from, 4 * kSpb, clock), 1);
    codes.push_back(record->code);
    // codes already holds this block's entry, so the first block expects start + 1. A start of 2
    // with a maximum of 4 would give 3, 4, 4 and so on.
    expected.push_back(std::min(record->code_max, start + int32_t(codes.size())));
  }
  EXPECT_EQ(codes, expected);
}

// --- the DFE section's own samplers ---

TEST(RxmodSamplerSteps, TheDfesCursorSamplerReadsItsOwnSectionsResults) {
  const std::string text =
      "(bc (dfe (ndfe 2) (adapt_backchannel_postcursor (adapt_3state 1) (adapt_size 8))))";
  Chain c;
  build_chain(c, text, kSpb, kDt);
  ASSERT_EQ(c.result, 1) << c.aborts();
  auto *record = static_cast<rxmod *>(rx_chain_stage_component(c.chain, "dfe"));
  auto *dfe = static_cast<rxdfe *>(rxmod_component(record));
  ASSERT_NE(dfe->post_sampler, nullptr);
  std::vector<double> wave = nrz_wave(kSettleUis + 2000, kSpb, kAlpha);
  std::vector<double> clock(wave.size() + 1, 0.0);
  testing::internal::CaptureStdout();
  // The whole wave goes in as one call, unlike the block loops above, so the cursor sampler gets a
  // long list of results at once.
  ASSERT_EQ(rx_run(c.chain, wave.data(), int64_t(wave.size()), clock.data(), nullptr), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(obj_owner(dfe->post_sampler), record);
  // The control block raised the adapt size; the first window of the block's results decided.
  sampadapt_snapshot snap{};
  ASSERT_EQ(sampadapt_snapshot_take(dfe->post_sampler, &snap), 1);
  EXPECT_EQ(snap.decisions_made, 1);
  // Counting stops at the item that fills the window, so the number seen equals the size in force,
  // not the number of results in the block.
  EXPECT_EQ(snap.probes_seen, snap.decision_size);
  EXPECT_LE(snap.decision_size, list_count(dfe->tick_states));
}

// --- korvex's road ---

TEST(RxmodSamplerSteps, KorvexAdaptsABackchannelChainWhoseCteStepsReadTheDfe) {
  // The cte votes on results of a DFE that stands after it in the chain, and a second DFE sits
  // inside path_a, so the links have to work with a nested chain present.
  const char *params =
      "(korvex (fwd 3) (OptimizePulse 1) (UseGetWave 1) (backchannelflt "
      "(cte1 (pcix3spec2 (dbl 3) (f0 1e9) (f2 2e10)) (adapt_on 1) (adapt (adapt_3state 1) "
      "(adapt_size 8))) (offset1 (adapt_on 1) (adapt_size 4)) (path_a (dfe (ndfe 1))) "
      "(dfe (ndfe 2) (dfe_usextclk 2))))";
  korvex_test::expect_korvex_init(params, kSpb, kDt);
}

}  // namespace
