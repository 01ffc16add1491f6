/*
 * Checks with GoogleTest the filter modules that rx_new_lti() builds from a parenthesised text
 * section. A module is one tree that the calls share: "params" holds the settings, "td" or
 * "blkflt" the running filter, and "sel_range" the limits of the code or grid index being moved.
 * The step tests change a setting through that tree, let the filter be rebuilt, and compare it
 * with a known DC gain or with a module built directly at the new setting. The adaptation tests
 * add a sampler and a sweep, which must be set up before a sweep step can decide on an increment.
 * The last tests make rebuilds fail on purpose and follow the ABORT messages from the module's log
 * to the chain's.
 */
#include "models/rxlti.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/csvflt.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/sampadapt.h"
#include "numerics/blkflt.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::Released;
using korvex_test::take;

// Together with kBitTime this gives 1e-10 / 1.25e-11 = 8 samples per bit, the "lbitp" of modules
// built with the defaults. The wave lengths and sample counts further down rest on that 8.
constexpr double kDt = 1.25e-11;
constexpr double kBitTime = 1e-10;

// Builds a module without an impulse response. The caller owns the returned tree and hands it to a
// Released or a Wrapped; it may be null when the text or the times are refused.
tnode *new_module(const std::string &text, const char *name = "cte1", double dt = kDt,
                  double bit_time = kBitTime) {
  return rx_new_lti(name, nullptr, 0, 0, dt, bit_time, text.c_str());
}

// The string values of a list, apart by blanks ("<none>" without the list).
std::string values(tnode *list) {
  // A missing list reads differently from an empty one, which gives "". The tables of expected
  // values rely on this to tell "no such entry" from "entry without values".
  if (!list) return "<none>";
  std::string joined;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text; text = tree_next_string(&cursor))
    joined += (joined.empty() ? "" : " ") + std::string(text);
  return joined;
}
std::string child_values(tnode *root, const char *name) {
  return values(tree_find_path(root, name));
}
std::string found_values(tnode *root, const char *name) { return values(tree_find(root, name)); }

// The filter still belongs to the tree. Tests keep this pointer across a step to see whether the
// filter was updated in place or exchanged for another object. filter_of() counts on null here for
// a module without "td".
tdflt *td(tnode *root) {
  tnode *cursor = nullptr;
  return static_cast<tdflt *>(tree_first_userdata(tree_find_path(root, "td"), &cursor));
}

// The first samples of the filter's response to a unit sample, from a fresh copy.
std::vector<double> response(tdflt *filter, int count = 64) {
  // Running the copy leaves the module's own filter where it was, so a response can be taken
  // before and after a step without the measurement itself changing the result.
  Released<tdflt> copy(tdflt_copy(filter));
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(tdflt_run(copy.get(), i == 0 ? 1.0 : 0.0));
  return out;
}

// A stage component holding the module root, as the chain's module record does.
struct Wrapped {
  // Takes over the root: the destructor releases it, so the same tree must not also sit in a
  // Released.
  explicit Wrapped(tnode *root) { wrapper.component = root; }
  ~Wrapped() { obj_release(wrapper.component); }
  tnode *root() const { return static_cast<tnode *>(wrapper.component); }
  rxmod wrapper{};
};

// A csv table of step responses in the pair layout: candidate e rises as 1 - exp(-t / tau_e),
// tau_e in sample intervals.
std::string csv_table_of(const std::vector<double> &taus, int rows) {
  // The header names a time and a value column for each candidate; two candidates give
  // "t0,v0,t1,v1". The table therefore has twice as many columns as candidates.
  std::string text;
  for (size_t e = 0; e < taus.size(); ++e)
    text += (e ? "," : "") + std::string("t") + std::to_string(e) + ",v" + std::to_string(e);
  text += "\n";
  for (int i = 0; i < rows; ++i) {
    for (size_t e = 0; e < taus.size(); ++e) {
      // The interval cancels in t / tau, so a candidate depends only on the row and its tau: with
      // tau 2, row 2 holds 1 - exp(-1) = 0.632121.
      const double t = i * kDt, tau = taus[e] * kDt;
      // std::to_string() prints six fixed decimals, which would turn 1.25e-11 into 0.000000.
      // Scaling to 1e-12 units and appending the exponent keeps the digits: row 1 becomes
      // "12.500000e-12".
      text += (e ? "," : "") + std::to_string(t * 1e12) + "e-12," +
              std::to_string(1.0 - std::exp(-t / tau));
    }
    text += "\n";
  }
  return text;
}
// Candidate e with tau_e = 2 (e + 1) sample intervals.
std::string csv_table(int candidates, int rows) {
  std::vector<double> taus;
  // Four candidates get the taus 2, 4, 6 and 8, all different, so a move to another candidate
  // shows in the filter.
  for (int e = 0; e < candidates; ++e) taus.push_back(2.0 * (e + 1));
  return csv_table_of(taus, rows);
}

// What the module's filter does: the recursive filter's first samples of response to a unit
// sample, else the block FIR's impulse.
std::vector<double> filter_of(tnode *root) {
  if (tdflt *filter = td(root)) return response(filter);
  tnode *cursor = nullptr;
  auto *block = static_cast<blkflt *>(tree_first_userdata(tree_find_path(root, "blkflt"), &cursor));
  if (!block) return {};
  const double *taps = mx_col(block->impulse, 0);
  return std::vector<double>(taps, taps + tlmx_rows(block->impulse));
}

TEST(RxNewLti, RefusesMissingTextOrTimesWithoutAUi) {
  // Each row spoils one input: no text, no name either as argument or at the head of the section,
  // a zero interval, an interval as long as the bit (one sample per bit), a negative bit time, and
  // a NaN interval.
  struct Case {
    const char *name, *text;
    double dt, bit_time;
  } cases[] = {
      {"cte1", nullptr, kDt, kBitTime},      {nullptr, "((dbl 6))", kDt, kBitTime},
      {"cte1", "(cte1)", 0, kBitTime},       {"cte1", "(cte1)", kBitTime, kBitTime},
      {"cte1", "(cte1)", kDt, -1},           {"cte1", "(cte1)", NAN, kBitTime},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rx_new_lti(c.name, nullptr, 0, 0, c.dt, c.bit_time, c.text), nullptr);
  double h[4] = {0, 1, 0, 0};
  // With an impulse given, its length must be positive and the argument after it must not be
  // negative. The last call uses the same array with valid arguments and succeeds, so the refusals
  // come from the counts.
  EXPECT_EQ(rx_new_lti("cte1", h, 0, 0, kDt, kBitTime, "(cte1)"), nullptr);
  EXPECT_EQ(rx_new_lti("cte1", h, 4, -1, kDt, kBitTime, "(cte1)"), nullptr);
  // The array has four values, so a length of 2^40 has to be turned down from the number itself,
  // before any copying.
  EXPECT_EQ(rx_new_lti("cte1", h, int64_t{1} << 40, 0, kDt, kBitTime, "(cte1)"), nullptr);
  Released<tnode> flat(rx_new_lti("cte1", h, 4, 0, kDt, kBitTime, "(cte1)"));
  EXPECT_NE(flat.get(), nullptr);
}

TEST(RxNewLti, WithoutANameTheModuleIsNamedAfterItsSection) {
  // The null name makes the section's head, "agc2", the name of the tree. The section's contents
  // are still found under "params", whatever the section is called.
  Released<tnode> root(rx_new_lti(nullptr, nullptr, 0, 0, kDt, kBitTime,
                                  "(agc2 (agcrcf 0.5) (agcgain 2))"));
  ASSERT_NE(root.get(), nullptr);
  EXPECT_STREQ(tree_name(root.get()), "agc2");
  EXPECT_STREQ(tree_name(tree_find_path(root.get(), "params")), "params");
  // The AGC pole has unit gain at DC, so agcgain 2 alone sets the DC gain.
  EXPECT_NEAR(tdflt_dc_gain(td(root.get())), 2.0, 1e-9);
}

TEST(RxNewLti, TheModuleTreeHoldsTimesParamsStateAndTheFilter) {
  Released<tnode> root(new_module("(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (adapt_size 4))"));
  ASSERT_NE(root.get(), nullptr);
  EXPECT_STREQ(tree_name(root.get()), "cte1");
  EXPECT_EQ(child_values(root.get(), "bitp"), "1e-10");
  EXPECT_EQ(child_values(root.get(), "dt"), "1.25e-11");
  // 1e-10 / 1.25e-11 = 8. The state read below must carry the same number as the tree.
  EXPECT_EQ(child_values(root.get(), "lbitp"), "8");
  EXPECT_NE(tree_find_child(tree_find_path(root.get(), "params"), "pcix3spec2"), nullptr);
  rx_lti_state *state = rx_lti_get_state(root.get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->lbitp, 8);
  EXPECT_EQ(state->adapt_size, 4);
  EXPECT_EQ(state->bit_time, kBitTime);
  EXPECT_EQ(state->sample_interval, kDt);
  ASSERT_NE(td(root.get()), nullptr);
  // dbl is a loss at DC in decibels: 6 gives 10^(-6/20), about 0.501.
  EXPECT_NEAR(tdflt_dc_gain(td(root.get())), std::pow(10.0, -6.0 / 20), 1e-9);
  // These settings lead to a recursive filter, so there is no block FIR. Without adapt_on neither
  // a sampler nor a grid range is made at construction.
  EXPECT_EQ(tree_find_path(root.get(), "blkflt"), nullptr);
  EXPECT_EQ(tree_find_path(root.get(), "adapt_sampler"), nullptr);
  EXPECT_EQ(tree_find_path(root.get(), "sel_range"), nullptr);
}

// The first usable setting wins and is multiplied by lbitp, 64 here: 32 * 64 = 2048, 4 * 64 = 256,
// and the default 128 * 64 = 8192. Zero and negative sizes count as not given, so the fourth row
// falls through to the nested preferred_size, 2 * 64 = 128. A product too large for the type is
// held at INT64_MAX.
TEST(RxopLtiSetsize, AdaptSizeElsePreferredSizeElse128UisOfLbitp) {
  struct Case {
    const char *text;
    int64_t size;
  } cases[] = {
      {"(cte1 (adapt_size 32))", 2048},
      {"(cte1)", 8192},
      {"(cte1 (preferred_size 4))", 256},
      {"(cte1 (adapt_size 0) (x (preferred_size 2)))", 128},
      {"(cte1 (adapt_size -3) (preferred_size 0))", 8192},
      {"(cte1 (adapt_size 1e30))", INT64_MAX},
  };
  for (const Case &c : cases) {
    // The interval differs from kDt so that lbitp is 1e-10 / 1.5625e-12 = 64.
    Wrapped module(new_module(c.text, "cte1", 1.5625e-12, 1e-10));
    ASSERT_NE(module.root(), nullptr) << c.text;
    EXPECT_EQ(child_values(module.root(), "lbitp"), "64");
    // The size passed in, 100000, does not show up in any of the expected results; the module's
    // own settings decide.
    EXPECT_EQ(rxop_lti_setsize(&module.wrapper, 100000), c.size) << c.text;
  }
  // A null module is answered with size 0.
  EXPECT_EQ(rxop_lti_setsize(nullptr, 10), 0);
}

// The denominator is built in units of the bit time: agcrcf 0.5 gives 0.5 * 1e-10 = 5e-11 for the
// first-order term, and agcdelf 0.25 gives (0.25 * 1e-10)^2 = 6.25e-22 for the second. A "rat"
// already present is overwritten, as the fourth row shows. The result is 1 only when a pole was
// made.
TEST(RxAgcSetup, RatFromAgcrcfAndAgcdelfAndTheGainCopied) {
  struct Case {
    const char *text, *den, *gain;
    int result;
  } cases[] = {
      {"(p (agcrcf 0.5) (agcdelf 0.25))", "1 5e-11 6.25e-22", "<none>", 1},
      {"(p (agcrcf 0.5))", "1 5e-11", "<none>", 1},
      {"(p (agcrcf 0.5) (agcgain 2.5))", "1 5e-11", "2.5", 1},
      {"(p (agcrcf 0.5) (rat (num 7 8) (den 9)))", "1 5e-11", "<none>", 1},
      // "agcgain" becomes "gain" also without an AGC pole.
      {"(p (agcrcf 0) (agcgain 2))", "<none>", "2", 0},
      {"(p (agcgain 2))", "<none>", "2", 0},
  };
  for (const Case &c : cases) {
    Released<tnode> params(tree_parse(c.text));
    EXPECT_EQ(rx_agc_setup(params.get(), kBitTime), c.result) << c.text;
    tnode *rat = tree_find_child(params.get(), "rat");
    EXPECT_EQ(values(tree_find_child(rat, "den")), c.den) << c.text;
    // Without a pole no "rat" is written, so there is a numerator to look at only in the rows with
    // result 1.
    if (c.result) {
      EXPECT_EQ(values(tree_find_child(rat, "num")), "1") << c.text;
    }
    EXPECT_EQ(values(tree_find_child(params.get(), "gain")), c.gain) << c.text;
  }
  // The module of an "agc" section filters with the AGC pole.
  Released<tnode> agc(new_module("(agc (agcrcf 0.5) (agcgain 2))", "agc"));
  ASSERT_NE(td(agc.get()), nullptr);
  EXPECT_NEAR(tdflt_dc_gain(td(agc.get())), 2.0, 1e-9);
}

TEST(RxGridSetup, TheDblGridItsRangeAndItsSteps) {
  Released<tnode> root(new_module(
      "(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblmin 0) (dblmax 12) (dblpts 13))"));
  ASSERT_NE(root.get(), nullptr);
  // The last three arguments are the fallback minimum, maximum and point count. The section
  // overrides all three here: 0 to 12 in 13 points makes a spacing of 1 dB.
  ASSERT_EQ(rx_grid_setup(root.get(), "dbl", 0, 20, 16), 1);
  // The three values are the lowest index, the highest index and the current one. dbl 6 on a 1 dB
  // grid from 0 lies at index 6.
  EXPECT_EQ(child_values(root.get(), "sel_range"), "0 12 6");
  tdflt *running = td(root.get());
  ASSERT_EQ(rx_grid_step(root.get(), "dbl", 1), 1);
  EXPECT_EQ(found_values(root.get(), "dbl"), "7");
  EXPECT_EQ(child_values(root.get(), "sel_range"), "0 12 7");
  // The running filter took the coefficients of dbl 7 and kept its place.
  EXPECT_EQ(td(root.get()), running);
  EXPECT_NEAR(tdflt_dc_gain(running), std::pow(10.0, -7.0 / 20), 1e-9);
  // An increment of zero counts as no move and returns 0, like a step past the end.
  EXPECT_EQ(rx_grid_step(root.get(), "dbl", 0), 0);
  // Five steps lead from 7 to 12. The next one is refused and must leave the setting, the index
  // and the filter at the end of the grid.
  for (int step = 8; step <= 12; ++step) EXPECT_EQ(rx_grid_step(root.get(), "dbl", 1), 1);
  EXPECT_EQ(rx_grid_step(root.get(), "dbl", 1), 0);
  EXPECT_EQ(found_values(root.get(), "dbl"), "12");
  EXPECT_EQ(child_values(root.get(), "sel_range"), "0 12 12");
  EXPECT_NEAR(tdflt_dc_gain(running), std::pow(10.0, -12.0 / 20), 1e-9);
  EXPECT_EQ(rx_grid_step(root.get(), "dbl", -1), 1);
  EXPECT_EQ(found_values(root.get(), "dbl"), "11");
}

// No grid is made when the minimum reaches the maximum of 20, lies below 0, when the point count
// is huge, or when the section has no dbl to move. In the default grid dbl 6 falls at 6 / 20 * 15
// = 4.5 and takes index 4. A point count of 1 falls back to 16, and a dbl outside the range is put
// at the nearer end: 40 gives index 4 of 0 to 4, and -3 gives 0.
TEST(RxGridSetup, RangesAndPointsThatGiveNoGridOrTheDefaults) {
  struct Case {
    const char *text;
    const char *range;
  } cases[] = {
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblmin 20))", "<none>"},
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblmin -1))", "<none>"},
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblpts 1e9))", "<none>"},
      {"(cte1 (pcix3spec2 (f0 1e9) (f2 5e9)))", "<none>"},
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))", "0 15 4"},
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblpts 1))", "0 15 4"},
      {"(cte1 (pcix3spec2 (dbl 40) (f0 1e9) (f2 5e9)) (dblpts 5))", "0 4 4"},
      {"(cte1 (pcix3spec2 (dbl -3) (f0 1e9) (f2 5e9)) (dblpts 5))", "0 4 0"},
  };
  for (const Case &c : cases) {
    Released<tnode> root(new_module(c.text));
    ASSERT_NE(root.get(), nullptr) << c.text;
    // The return value must agree with the tree: 1 exactly when "sel_range" was written.
    EXPECT_EQ(rx_grid_setup(root.get(), "dbl", 0, 20, 16), c.range != std::string("<none>"))
        << c.text;
    EXPECT_EQ(child_values(root.get(), "sel_range"), c.range) << c.text;
  }
}

TEST(RxGridStep, AgcgainAlsoSetsTheGain) {
  Released<tnode> root(new_module("(agc1 (agcrcf 0.5) (agcgain 2) (agcgainpts 5))", "agc1"));
  ASSERT_NE(root.get(), nullptr);
  // Five points from 1 to 3 are 0.5 apart, so gain 2 is index 2 and one step down is 1.5.
  ASSERT_EQ(rx_grid_setup(root.get(), "agcgain", 1, 3, 16), 1);
  EXPECT_EQ(child_values(root.get(), "sel_range"), "0 4 2");
  ASSERT_EQ(rx_grid_step(root.get(), "agcgain", -1), 1);
  tnode *params = tree_find_path(root.get(), "params");
  EXPECT_EQ(values(tree_find_child(params, "agcgain")), "1.5");
  // The filter takes its gain from "gain", the copy that rx_agc_setup() makes of agcgain. Were
  // only agcgain moved, the DC gain checked next would stay at 2.
  EXPECT_EQ(values(tree_find_child(params, "gain")), "1.5");
  EXPECT_NEAR(tdflt_dc_gain(td(root.get())), 1.5, 1e-9);
}

// A printf format: %s takes further settings, placed in the section beside the "cte" list. The
// entry "x" is not a number and must not count as a code, so the codes run from 0 to 2.
constexpr char kCteTable[] =
    "(cte1 (cte (sel 1) (0 (num 1) (den 1 1e-11)) (1 (num 1) (den 1 2e-11)) "
    "(2 (num 1) (den 1 3e-11)) (x (num 1) (den 1))) %s)";

// The table is used as the format string, so it needs exactly one %s and no other percent sign.
// The text has to fit in 511 characters, since snprintf cuts off the rest.
std::string cte_section(const char *more = "", const char *table = kCteTable) {
  char text[512];
  std::snprintf(text, sizeof text, table, more);
  return text;
}

TEST(RxCteCodeStep, SelMovesWithinTheTableCodesAndTheFilterFollows) {
  Released<tnode> root(new_module(cte_section()));
  ASSERT_NE(root.get(), nullptr);
  int32_t low = -1, high = -1;
  ASSERT_EQ(rx_cte_sel_range(root.get(), &low, &high), 1);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 2);
  // Unlike a grid's, this range has two values and no current index; the current code is kept in
  // "sel" within the params.
  EXPECT_EQ(child_values(root.get(), "sel_range"), "0 2");
  tdflt *running = td(root.get());
  ASSERT_EQ(rx_cte_code_step(root.get(), 1), 1);
  EXPECT_EQ(found_values(tree_find_path(root.get(), "params"), "sel"), "2");
  EXPECT_EQ(td(root.get()), running);
  // A module that knows only code 2 is the reference: if the stepped filter matches it exactly,
  // the coefficients really came from code 2's entry.
  Released<tnode> fresh(new_module(cte_section("",
                                               "(cte1 (cte (sel 2) (2 (num 1) "
                                               "(den 1 3e-11))) %s)")));
  EXPECT_EQ(response(running), response(td(fresh.get())));
  // Code 2 is the highest, so the step is refused. Two steps down then reach code 0, where the
  // third is refused.
  EXPECT_EQ(rx_cte_code_step(root.get(), 1), 0);
  EXPECT_EQ(rx_cte_code_step(root.get(), 0), 0);
  EXPECT_EQ(rx_cte_code_step(root.get(), -1), 1);
  EXPECT_EQ(rx_cte_code_step(root.get(), -1), 1);
  EXPECT_EQ(rx_cte_code_step(root.get(), -1), 0);
  EXPECT_EQ(found_values(tree_find_path(root.get(), "params"), "sel"), "0");
}

TEST(RxCteCodeStep, WithoutSelTheCodeGoesWhereTheTableIsReadFrom) {
  Released<tnode> root(
      new_module("(cte1 (cte (0 (num 1) (den 1 1e-11)) (1 (num 1) "
                 "(den 1 2e-11))))"));
  ASSERT_NE(root.get(), nullptr);
  // Without "sel" the table is read at code 0, so a step of +1 has to create "sel" with the value
  // 1 instead of failing for want of a start value.
  ASSERT_EQ(rx_cte_code_step(root.get(), 1), 1);
  tnode *table = tree_find_child(tree_find_path(root.get(), "params"), "cte");
  EXPECT_EQ(values(tree_find_child(table, "sel")), "1");
  Released<tnode> fresh(new_module("(cte1 (cte (sel 1) (1 (num 1) (den 1 2e-11))))"));
  EXPECT_EQ(response(td(root.get())), response(td(fresh.get())));
}

// A code file of two CTE codes, 3 and 7, with a non-code entry between them.
constexpr char kCteCodesFile[] =
    "(codes (3 (num 1) (den 1 1e-11)) (note x) (7 (num 1) (den 1 2e-11)))";

// A full selmin and selmax pair is taken as given, even where it goes past the table: 1 to 4
// although the codes end at 2. An empty selmin reads as 0. With selmax missing, the pair is
// ignored and the table decides. A ctefile supplies the codes it holds, 3 and 7, as the ends of
// the range. Without any table the call returns 0 and leaves both outputs at -1.
TEST(RxCteSelRange, SelRangeElseSelminSelmaxElseTheTableOrItsFile) {
  korvex_test::ScratchDir dir;
  const std::string file = dir.write("codes.txt", kCteCodesFile);
  struct Case {
    std::string text;
    int result;
    int32_t low, high;
  } cases[] = {
      {cte_section("(selmin 1) (selmax 4)"), 1, 1, 4},
      {cte_section("(selmin) (selmax 4)"), 1, 0, 4},
      {cte_section("(selmin 1)"), 1, 0, 2},
      {"(cte1 (ctefile " + file + " (sel 3)))", 1, 3, 7},
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))", 0, -1, -1},
  };
  for (const Case &c : cases) {
    Released<tnode> root(new_module(c.text));
    ASSERT_NE(root.get(), nullptr) << c.text;
    int32_t low = -1, high = -1;
    EXPECT_EQ(rx_cte_sel_range(root.get(), &low, &high), c.result) << c.text;
    EXPECT_EQ(low, c.low) << c.text;
    EXPECT_EQ(high, c.high) << c.text;
    // Taken once: a second look reads "sel_range".
    if (c.result) {
      // Removing selmax shows where the second answer comes from. In the first case a range worked
      // out again would fall back to the table and end at 2, not 4.
      tree_remove(tree_find_path(root.get(), "params"),
                  tree_find(tree_find_path(root.get(), "params"), "selmax"));
      EXPECT_EQ(rx_cte_sel_range(root.get(), &low, &high), 1);
      EXPECT_EQ(high, c.high) << c.text;
    }
  }
}

// Code 0 has two denominator coefficients and code 1 has three, so the new filter cannot take the
// place of the old one by a mere change of coefficients.
TEST(RxTdReplace, ADifferentShapeKeepsTheOldFilterUnlessForced) {
  const char *table =
      "(cte1 (cte (sel 0) (0 (num 1) (den 1 1e-11)) (1 (num 1) (den 1 1e-11 1e-22))) %s)";
  for (int force : {0, 1}) {
    Released<tnode> root(new_module(cte_section(force ? "(force_td_replace 1)" : "", table)));
    ASSERT_NE(root.get(), nullptr);
    tdflt *running = td(root.get());
    const std::vector<double> before = response(running);
    // The step counts as done and "sel" moves in both variants; what force_td_replace decides is
    // whether the running filter is exchanged. Callers cannot tell from the return value that the
    // old filter was kept.
    EXPECT_EQ(rx_cte_code_step(root.get(), 1), 1) << force;
    EXPECT_EQ(found_values(tree_find_path(root.get(), "params"), "sel"), "1");
    if (force) {
      EXPECT_NE(td(root.get()), running);
      EXPECT_NE(response(td(root.get())), before);
    } else {
      EXPECT_EQ(td(root.get()), running);
      EXPECT_EQ(response(running), before);
      EXPECT_EQ(rx_td_replace(root.get()), 0);
    }
  }
}

TEST(RxCsvSelRange, PairLayoutHalfTheColumnsSharedXAllButTheTime) {
  korvex_test::ScratchDir dir;
  // Four candidates in pairs make eight columns. Read as pairs the highest code is 8 / 2 - 1 = 3;
  // read with one shared time column there are seven candidates, so the highest code is 6.
  const std::string file = dir.write("steps.csv", csv_table(4, 40));
  struct Case {
    std::string isyz;
    int32_t high;
  } cases[] = {{"", 3}, {"(isyz 1)", 6}, {"(isyz TRUE)", 6}, {"(isyz 0)", 3}};
  for (const Case &c : cases) {
    Released<tnode> root(new_module("(cte1 (csvfilt (file " + file + ") (sel 1) " + c.isyz + "))"));
    ASSERT_NE(root.get(), nullptr) << c.isyz;
    // A csv table is applied as a block FIR, so the module has "blkflt" and no "td", the other way
    // round from the rational sections.
    EXPECT_NE(tree_find_path(root.get(), "blkflt"), nullptr);
    EXPECT_EQ(tree_find_path(root.get(), "td"), nullptr);
    int32_t low = -1, high = -1;
    ASSERT_EQ(rx_csv_sel_range(root.get(), &low, &high), 1) << c.isyz;
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, c.high) << c.isyz;
    EXPECT_EQ(child_values(root.get(), "sel_range"), "0 " + std::to_string(c.high));
  }
}

TEST(RxCsvCodeStep, SelMovesTheBlockFirTakesTheNewImpulseAndTheLinesAreWritten) {
  korvex_test::ScratchDir dir;
  const std::string table = dir.write("steps.csv", csv_table(4, 40));
  const std::string csvid = dir.file("csvid.txt"), trace = dir.file("trace.txt");
  const std::string section = "(cte1 (csvfilt (file " + table + ") (sel 1)) (csvid_file " + csvid +
                              ") (adapt_cte_sel_file " + trace + "))";
  // The selection line is printed during construction, so capturing has to begin before the module
  // is built.
  testing::internal::CaptureStdout();
  Wrapped module(new_module(section));
  ASSERT_NE(module.root(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "rxmodule: 'cte1': Selected csv code : 1 time: 0\n");
  // The file and the printout share the single-blank text; rebuilds write no line.
  EXPECT_EQ(korvex_test::read_text(csvid), "rxmodule: 'cte1': Selected csv code : 1 time: 0\n");

  testing::internal::CaptureStdout();
  // From sel 1 two steps reach code 3, the last of four candidates, and the third is refused. The
  // refused step must add no line to the trace file, which ends at "new sel=3".
  ASSERT_EQ(rx_csv_code_step(module.root(), 1), 1);
  ASSERT_EQ(rx_csv_code_step(module.root(), 1), 1);
  EXPECT_EQ(rx_csv_code_step(module.root(), 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(korvex_test::read_text(csvid), "rxmodule: 'cte1': Selected csv code : 1 time: 0\n");
  EXPECT_EQ(korvex_test::read_text(trace), "new sel=2\nnew sel=3\n");
  EXPECT_EQ(found_values(module.root(), "sel"), "3");

  // The block FIR now filters with candidate 3, as a module built at sel 3 does.
  testing::internal::CaptureStdout();
  Wrapped fresh(new_module("(cte1 (csvfilt (file " + table + ") (sel 3)))"));
  testing::internal::GetCapturedStdout();
  std::vector<double> a(300, 0.0), b(300, 0.0);
  // A step at sample 20, followed by 280 samples of 1. That is far longer than the 40 rows of the
  // table, so both the rise and the settled level are compared.
  for (int i = 0; i < 300; ++i) a[i] = b[i] = i < 20 ? 0.0 : 1.0;
  ASSERT_EQ(rxop_lti_getwave(&module.wrapper, a.data(), 300, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(rxop_lti_getwave(&fresh.wrapper, b.data(), 300, nullptr, nullptr, nullptr), 1);
  for (int i = 0; i < 300; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << i;
}

TEST(RxopLtiGetwave, TheRecursiveFilterRunsOverSubBlocksAsOverTheWhole) {
  Wrapped module(new_module("(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))"));
  ASSERT_NE(module.root(), nullptr);
  // The reference has to be computed before the module runs: the copy then starts from the same
  // filter state as the module does.
  const std::vector<double> expected = [&] {
    Released<tdflt> copy(tdflt_copy(td(module.root())));
    std::vector<double> out;
    for (int i = 0; i < 100; ++i) out.push_back(tdflt_run(copy.get(), i % 17 < 8 ? 1.0 : -1.0));
    return out;
  }();
  std::vector<double> wave;
  for (int i = 0; i < 100; ++i) wave.push_back(i % 17 < 8 ? 1.0 : -1.0);
  // Two blocks of 30 and 70 samples are filtered in place. The result matches the single run of
  // 100 only if the filter keeps its state from one call to the next; a reset at sample 30 would
  // show.
  ASSERT_EQ(rxop_lti_getwave(&module.wrapper, wave.data(), 30, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(rxop_lti_getwave(&module.wrapper, wave.data() + 30, 70, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(wave, expected);
  EXPECT_EQ(rxop_lti_getwave(nullptr, wave.data(), 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rxop_lti_getwave(&module.wrapper, nullptr, 1, nullptr, nullptr, nullptr), 0);
  // Without a sampler the adapt operation has nothing to do.
  EXPECT_EQ(rxop_lti_adapt(&module.wrapper, wave.data(), 100, nullptr, nullptr, nullptr), 1);
  // The adapt call reports success yet counts no samples, since there is no sampler to feed.
  EXPECT_EQ(rx_lti_get_state(module.root())->samples, 0);
}

// Linear modules take the sweep's limits from "sel_range", nonlinear ones from the second and
// third values of "coderange": 9 2 5 gives 2 to 5. A nonlinear module without "coderange" gets 0
// to 0. adapt_sweep 0 makes no sweep at all.
TEST(RxSweepSetup, OnceWhenAskedWithTheRangeOfItsKind) {
  struct Case {
    std::string text;
    int nonlinear;
    bool made;
    int32_t low, high;
  } cases[] = {
      {cte_section("(adapt_sweep 1) (selmin 1) (selmax 2)"), 0, true, 0, 0},
      {cte_section("(adapt_sweep 1) (adapt_sweep_best_dvrf 1)"), 0, true, 0, 0},
      {cte_section("(adapt_sweep 0)"), 0, false, 0, 0},
      {"(nlcte1 (coderange 9 2 5) (adapt_sweep 1))", 1, true, 2, 5},
      {"(nlcte1 (adapt_sweep 1))", 1, true, 0, 0},
  };
  for (const Case &c : cases) {
    Released<tnode> root(new_module(c.text));
    ASSERT_NE(root.get(), nullptr) << c.text;
    if (c.nonlinear == 0 && c.made) {
      // Writing the range by hand also shows its precedence: the first case has selmin 1 and
      // selmax 2, yet the sweep must run from 2 to 5.
      tree_add_string(tree_get_or_add(root.get(), "sel_range"), "2");
      tree_add_string(tree_get_or_add(root.get(), "sel_range"), "5");
    }
    rx_sweep *sweep = rx_sweep_setup(root.get(), c.nonlinear);
    ASSERT_EQ(sweep != nullptr, c.made) << c.text;
    if (!sweep) continue;
    // The low and high of the table apply to nonlinear cases; linear ones are held against the 2
    // and 5 written above.
    EXPECT_EQ(sweep->low, c.nonlinear ? c.low : 2) << c.text;
    EXPECT_EQ(sweep->high, c.nonlinear ? c.high : 5) << c.text;
    EXPECT_EQ(sweep->next_code, -1);
    EXPECT_EQ(sweep->finished, 0);
    EXPECT_EQ(sweep->best_by_dvrf, c.text.find("best_dvrf") != std::string::npos ? 1 : 0);
    // A second call hands back the same sweep, so its progress survives repeated setup calls.
    EXPECT_EQ(rx_sweep_setup(root.get(), c.nonlinear), sweep);
    // Without a sampler there is no sweep step.
    int inc = 7;
    // A return of 0 means no decision was taken, and the caller's increment must then be left
    // alone, here at 7.
    EXPECT_EQ(rx_sweep_step(root.get(), &inc), 0);
    EXPECT_EQ(inc, 7);
  }
}

// A module with a sampler of the given settings on a CTE table of codes 0 .. 7.
constexpr char kSweepTable[] =
    "(cte1 (cte (sel 3) (0 (num 1) (den 1 1e-11)) (1 (num 1) (den 1 1.5e-11)) "
    "(2 (num 1) (den 1 2e-11)) (3 (num 1) (den 1 2.5e-11)) (4 (num 1) (den 1 3e-11)) "
    "(5 (num 1) (den 1 3.5e-11)) (6 (num 1) (den 1 4e-11)) (7 (num 1) (den 1 4.5e-11))) %s)";

TEST(RxSamplerSetup, AdaptOnMakesTheSamplerAndTheGrid) {
  Released<tnode> off(new_module(
      "(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblmin 0) (dblmax 12) (dblpts 13))"));
  EXPECT_EQ(rx_lti_sampler(off.get()), nullptr);
  EXPECT_EQ(child_values(off.get(), "sel_range"), "<none>");
  Released<tnode> on(
      new_module("(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblmin 0) "
                 "(dblmax 12) (dblpts 13) (agcgain 2) (adapt_on 1))"));
  ASSERT_NE(rx_lti_sampler(on.get()), nullptr);
  // The sampler belongs to the module tree, so the test does not release it.
  EXPECT_EQ(obj_owner(rx_lti_sampler(on.get())), on.get());
  // Both grid keywords: only the "dbl" grid, the one the steps move.
  EXPECT_EQ(child_values(on.get(), "sel_range"), "0 12 6");
  // Passes the module's current position to the sampler as its id. On this grid the index and the
  // dB value are both 6; for a CTE table it is the value of "sel", as checked at the end.
  ASSERT_EQ(rx_sampler_set_code(on.get()), 1);
  EXPECT_EQ(sampadapt_sampler_id(rx_lti_sampler(on.get())), 6);
  Released<tnode> agc(new_module("(agc1 (agcrcf 0.5) (agcgain 2) (adapt_on 1))", "agc1"));
  // With no agcgainpts the grid has 16 points, and gain 2 lies at index 7.
  EXPECT_EQ(child_values(agc.get(), "sel_range"), "0 15 7");
  Released<tnode> cte(new_module(cte_section("(adapt_on 1)")));
  ASSERT_EQ(rx_sampler_set_code(cte.get()), 1);
  EXPECT_EQ(sampadapt_sampler_id(rx_lti_sampler(cte.get())), 1);
}

TEST(RxSweepStep, LowThenEveryCodeToHighThenTheBestThenNothing) {
  for (int by_margin : {0, 1}) {
    Released<tnode> root(
        new_module(cte_section(by_margin ? "(adapt_on 1) (adapt_sweep 1) (adapt_sweep_best_dvrf 1)"
                                         : "(adapt_on 1) (adapt_sweep 1)",
                               kSweepTable)));
    ASSERT_NE(root.get(), nullptr);
    // The range is written before the sweep is set up, so it takes precedence over the table's own
    // codes 0 to 7.
    tree_add_string(tree_get_or_add(root.get(), "sel_range"), "2");
    tree_add_string(tree_get_or_add(root.get(), "sel_range"), "5");
    ASSERT_NE(rx_sweep_setup(root.get(), 0), nullptr);
    sampadapt *sampler = rx_lti_sampler(root.get());
    // Locked on purpose, so that the check after the first step can see the sweep release it.
    sampadapt_lock(sampler);
    int inc = 9;
    // rx_sweep_step() reports an increment and leaves the moving to its caller, so the test sets
    // the sampler's id by hand before each call. From id 3 to the low code 2 the increment is -1.
    sampadapt_set_sampler_id(sampler, 3);
    ASSERT_EQ(rx_sweep_step(root.get(), &inc), 1);
    EXPECT_EQ(inc, -1);
    EXPECT_EQ(sampler->locked, 0);  // the sweep starts unlocked
    for (int code = 2; code < 5; ++code) {
      sampadapt_set_sampler_id(sampler, code);
      ASSERT_EQ(rx_sweep_step(root.get(), &inc), 1);
      EXPECT_EQ(inc, 1) << code;
    }
    // At the high code: the best one, here 3 by history or by margin.
    sampler->best_margin_id = 3;
    sampler->history[0] = {5, 3, 0};
    sampler->history_count = 1;
    sampadapt_set_sampler_id(sampler, 5);
    ASSERT_EQ(rx_sweep_step(root.get(), &inc), 1);
    EXPECT_EQ(inc, -2);
    EXPECT_EQ(rx_sweep_setup(root.get(), 0)->finished, 1);
    // Once the sweep is finished, further calls still return 1 but ask for no movement, and the
    // sampler stays locked on the chosen code.
    for (int k = 0; k < 3; ++k) {
      sampadapt_set_sampler_id(sampler, 3);
      ASSERT_EQ(rx_sweep_step(root.get(), &inc), 1);
      EXPECT_EQ(inc, 0);
      EXPECT_EQ(sampler->locked, 1);
    }
  }
}

TEST(RxSweepStep, WithoutABestCodeTheSweepSettlesWhereItStands) {
  Released<tnode> root(new_module(cte_section("(adapt_on 1) (adapt_sweep 1)", kSweepTable)));
  tree_add_string(tree_get_or_add(root.get(), "sel_range"), "2");
  tree_add_string(tree_get_or_add(root.get(), "sel_range"), "3");
  ASSERT_NE(rx_sweep_setup(root.get(), 0), nullptr);
  sampadapt *sampler = rx_lti_sampler(root.get());
  int inc = 0;
  // The first call, at 4, starts the sweep and the second, at the low code 2, moves it on. Nothing
  // has recorded a best code by the time the high code 3 is reached, so the sweep must end there
  // with increment 0.
  for (int code : {4, 2}) {
    sampadapt_set_sampler_id(sampler, code);
    rx_sweep_step(root.get(), &inc);
  }
  sampadapt_set_sampler_id(sampler, 3);
  ASSERT_EQ(rx_sweep_step(root.get(), &inc), 1);
  EXPECT_EQ(inc, 0);
  EXPECT_EQ(rx_sweep_setup(root.get(), 0)->finished, 1);
}

// Each call delivers 4 bits of 8 samples, which is the adapt_size, so the gain can move by at most
// one grid index per call.
TEST(RxLtiIncrement, AnAgcModuleStepsItsGainByTheLevelDecision) {
  // A square wave of +-0.1 V below the target height 0.3 V: every level decision after the
  // first asks for more gain, up to the grid's end.
  Wrapped module(
      new_module("(agc (agcrcf 0.5) (agcgain 2) (adapt_on 1) "
                 "(adapt (adapt_size 4) (agc_target 0.3)))",
                 "agc"));
  ASSERT_NE(rx_lti_sampler(module.root()), nullptr);
  EXPECT_EQ(child_values(module.root(), "sel_range"), "0 15 7");
  std::vector<double> wave(32);
  int64_t last_index = 7;
  for (int call = 0; call < 400; ++call) {
    // Each bit holds one level for its 8 samples, and one bit in three is negative. Adding the
    // call number shifts the pattern, so successive blocks differ.
    for (int i = 0; i < 32; ++i) wave[i] = (i / 8 + call) % 3 ? 0.1 : -0.1;
    ASSERT_EQ(rxop_lti_adapt(&module.wrapper, wave.data(), 32, nullptr, nullptr, nullptr), 1);
    // "sel_range" reads like "0 15 7"; skipping the five characters of "0 15 " leaves the current
    // index.
    const int64_t index = std::stol(values(tree_find_path(module.root(), "sel_range")).substr(5));
    EXPECT_GE(index, last_index) << call;
    EXPECT_LE(index, last_index + 1) << call;
    last_index = index;
  }
  // Index 15 is the end of the grid and stands for gain 3. The test runs far more calls than the 8
  // steps needed, so it also shows that the gain stays there.
  EXPECT_EQ(last_index, 15);
  tnode *params = tree_find_path(module.root(), "params");
  EXPECT_EQ(values(tree_find_child(params, "agcgain")), "3");
  EXPECT_EQ(values(tree_find_child(params, "gain")), "3");
  EXPECT_NEAR(tdflt_dc_gain(td(module.root())), 3.0, 1e-9);
  // 400 calls of 32 samples are 12800 samples, or 1600 bits.
  EXPECT_EQ(rx_lti_get_state(module.root())->samples, 400 * 32);
  EXPECT_EQ(rx_lti_get_state(module.root())->uis, 400 * 4);
}

// The sweep needs limits even when no step has read them yet, so setting it up has to write
// "sel_range" itself: from selmin and selmax if given, else from the codes of the table or its
// file. A grid section keeps the range made with its sampler, including the current index.
TEST(RxSweepSetup, ACteTableSweepsItsOwnCodesWithoutSelminOrSelmax) {
  korvex_test::ScratchDir dir;
  const std::string file = dir.write("codes.txt", kCteCodesFile);
  struct Case {
    std::string text;
    int32_t low, high;
    const char *sel_range;
  } cases[] = {
      {cte_section("(adapt_on 1) (adapt_sweep 1)", kSweepTable), 0, 7, "0 7"},
      {"(cte1 (ctefile " + file + " (sel 7)) (adapt_on 1) (adapt_sweep 1))", 3, 7, "3 7"},
      {cte_section("(adapt_on 1) (adapt_sweep 1) (selmin 2) (selmax 5)", kSweepTable), 2, 5,
       "2 5"},
      {"(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)) (dblmin 0) (dblmax 12) (dblpts 13) "
       "(adapt_on 1) (adapt_sweep 1))",
       0, 12, "0 12 6"},
  };
  for (const Case &c : cases) {
    Released<tnode> root(new_module(c.text));
    ASSERT_NE(root.get(), nullptr) << c.text;
    ASSERT_NE(rx_lti_sampler(root.get()), nullptr) << c.text;
    rx_sweep *sweep = rx_sweep_setup(root.get(), 0);
    ASSERT_NE(sweep, nullptr) << c.text;
    EXPECT_EQ(sweep->low, c.low) << c.text;
    EXPECT_EQ(sweep->high, c.high) << c.text;
    EXPECT_EQ(child_values(root.get(), "sel_range"), c.sel_range) << c.text;
  }
  // The first decision of the sweep takes a CTE table to its lowest code.
  Released<tnode> root(new_module(cte_section("(adapt_on 1) (adapt_sweep 1)", kSweepTable)));
  ASSERT_NE(rx_sweep_setup(root.get(), 0), nullptr);
  // The sweep works out its increment from the sampler's id, so the module's code has to be passed
  // on first. With sel 3 and lowest code 0 the increment is -3.
  ASSERT_EQ(rx_sampler_set_code(root.get()), 1);
  int inc = 0;
  ASSERT_EQ(rx_sweep_step(root.get(), &inc), 1);
  EXPECT_EQ(inc, -3);
  // Applying the increment is the caller's part; after it the table really stands at code 0.
  ASSERT_EQ(rx_cte_code_step(root.get(), inc), 1);
  EXPECT_EQ(found_values(tree_find_path(root.get(), "params"), "sel"), "0");
}

TEST(RxNewLti, AnAutomaticCsvSelectionIsTheCodeTheStepsStartFrom) {
  korvex_test::ScratchDir dir;
  const std::string table = dir.write("steps.csv", csv_table_of({8, 6, 0.5, 4, 3}, 60));
  std::vector<double> impulse(64, 0.0);
  // One sample of height 1 / kDt has an area of 1 over one interval, a unit impulse delayed by
  // three samples.
  impulse[3] = 1.0 / kDt;
  // The candidate the selection picks on this reference: one inside the table, so that both
  // neighbours exist and code 0 (what "auto" read as) is not it.
  Released<tnode> spec(tree_parse(("(params (csvfilt (file " + table + ")))").c_str()));
  Released<tlmx> reference(tlmx_from_array(impulse.data(), int32_t(impulse.size()), 1));
  int32_t chosen = -1;
  // The compiled result is released at once; the call is made for the index it stores in chosen.
  Released<tlmx>(
      csvflt_compile(spec.get(), kBitTime, kDt, reference.get(), &chosen, nullptr));
  // Guards the test's own premise: at either end of the table one neighbour would be missing, and
  // code 0 could not be told from an unread "auto".
  ASSERT_GT(chosen, 0);
  ASSERT_LT(chosen, 4);
  const std::string code = std::to_string(chosen), next = std::to_string(chosen + 1);
  // Each call captures its own printout, so it must not run while another capture is active. The
  // caller owns the returned tree.
  auto build = [&](const std::string &sel) {
    testing::internal::CaptureStdout();
    tnode *root = rx_new_lti("cte1", impulse.data(), int64_t(impulse.size()), 0, kDt, kBitTime,
                             ("(cte1 (csvfilt (file " + table + ") " + sel +
                              ") (csvid_file) (adapt_on 1))")
                                 .c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "rxmodule: 'cte1': Selected csv code : " + code + " time: 0\n")
        << sel;
    return root;
  };
  // "auto" in either case and a missing "sel" all ask for automatic selection and must lead to the
  // same code.
  for (const char *sel : {"(sel auto)", "(sel AUTO)", ""}) {
    Wrapped module(build(sel));
    ASSERT_NE(module.root(), nullptr) << sel;
    tnode *params = tree_find_path(module.root(), "params");
    // The chosen index is written back to "sel". The sampler and the steps read their start from
    // there, so the word "auto" must not remain.
    EXPECT_EQ(values(tree_find_path2(params, "csvfilt", "sel")), code) << sel;
    ASSERT_EQ(rx_sampler_set_code(module.root()), 1);
    EXPECT_EQ(sampadapt_sampler_id(rx_lti_sampler(module.root())), chosen) << sel;
    // One step up is the next candidate, as a module built at that index filters.
    testing::internal::CaptureStdout();
    ASSERT_EQ(rx_csv_code_step(module.root(), 1), 1) << sel;
    Released<tnode> above(new_module("(cte1 (csvfilt (file " + table + ") (sel " + next + ")))"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(values(tree_find_path2(params, "csvfilt", "sel")), next) << sel;
    EXPECT_EQ(filter_of(module.root()), filter_of(above.get())) << sel;
  }
  // A selection by index stays as given.
  Wrapped given(build("(sel " + code + ")"));
  EXPECT_EQ(values(tree_find_path2(tree_find_path(given.root(), "params"), "csvfilt", "sel")),
            code);
}

// A module whose next rebuild records an ABORT until it is mended.
struct BrokenRebuild {
  // Also selects the module's name and which step function the test calls.
  const char *what;
  std::string section;
  int inc;
  // Plain function pointers, so the lambdas in the table cannot capture anything; the tree and the
  // file path reach them as arguments.
  void (*breaks)(tnode *params, const std::string &file);
  void (*mends)(tnode *params, const std::string &file);
  const char *keyword;  // the setting that must stay: found in params
  const char *abort;    // the module's ABORT; NULL: the csv file's
};

void drop_child(tnode *list, const char *name) {
  if (tnode *child = tree_find_child(list, name)) tree_remove(list, child);
}

TEST(RxSteps, AStepWhoseRebuildReportsAnAbortIsRefusedAndLaterRebuildsGoOn) {
  korvex_test::ScratchDir dir;
  const std::string file = dir.write("steps.csv", csv_table(4, 40));
  const BrokenRebuild cases[] = {
      {"grid", "(agc1 (agcrcf 0.5) (agcgain 2) (adapt_on 1))", 1,
       [](tnode *params, const std::string &) { drop_child(tree_find_child(params, "rat"), "num"); },
       [](tnode *params, const std::string &) {
         tree_add_child_value(tree_find_child(params, "rat"), "num", "1");
       },
       "agcgain", "Unable to load coefficients 'rat'\n"},
      {"cte", cte_section(), 1,
       [](tnode *params, const std::string &) {
         // The damage is done to code 2, the one the step leads to. Code 1, which is in use, stays
         // whole, so it is the rebuild after the move that fails.
         drop_child(tree_find_child2(params, "cte", "2"), "num");
       },
       [](tnode *params, const std::string &) {
         tree_add_child_value(tree_find_child2(params, "cte", "2"), "num", "1");
       },
       "sel", "Unable to load coefficients 'rat'\n"},
      {"csv", "(cte1 (csvfilt (file " + file + ") (sel 1)))", 1,
       [](tnode *, const std::string &path) { std::remove(path.c_str()); },
       [](tnode *, const std::string &path) { korvex_test::write_text(path, csv_table(4, 40)); },
       "sel", nullptr},
  };
  for (const BrokenRebuild &c : cases) {
    const std::string kind = c.what;
    Released<tnode> root(new_module(c.section, kind == "grid" ? "agc1" : "cte1"));
    ASSERT_NE(root.get(), nullptr) << c.what;
    tnode *params = tree_find_path(root.get(), "params");
    // The code steps write "sel_range" when they first read their range.
    if (kind == "cte") rx_cte_sel_range(root.get(), nullptr, nullptr);
    if (kind == "csv") rx_csv_sel_range(root.get(), nullptr, nullptr);
    const std::string setting = found_values(params, c.keyword);
    const std::string gain = found_values(params, "gain");
    // Taken after the range has been written; otherwise the first step would create "sel_range"
    // and the comparison below would see a change that has nothing to do with the refusal.
    const std::string range = child_values(root.get(), "sel_range");
    const std::vector<double> filter = filter_of(root.get());
    auto step = [&](int inc) {
      if (kind == "grid") return rx_grid_step(root.get(), "agcgain", inc);
      if (kind == "cte") return rx_cte_code_step(root.get(), inc);
      return rx_csv_code_step(root.get(), inc);
    };
    c.breaks(params, file);
    // Refused twice: the setting, the grid index and the filter stay.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The step can learn of the failure only by trying the new setting, so a refusal includes
      // putting back the setting, its "gain" copy and the grid index.
      EXPECT_EQ(step(c.inc), 0) << c.what;
      EXPECT_EQ(found_values(params, c.keyword), setting) << c.what;
      EXPECT_EQ(found_values(params, "gain"), gain) << c.what;
      EXPECT_EQ(child_values(root.get(), "sel_range"), range) << c.what;
      EXPECT_EQ(filter_of(root.get()), filter) << c.what;
    }
    const std::string aborts = take(log_messages(root.get(), "ABORT"));
    const std::string expected =
        c.abort ? c.abort : "Unable to process csv file '" + file + "'\n";
    // Each refused attempt logs its own ABORT, hence the text twice.
    EXPECT_EQ(aborts, expected + expected) << c.what;
    // Mended, the same step is taken: the ABORTs in the log stop no later rebuild.
    c.mends(params, file);
    EXPECT_EQ(step(c.inc), 1) << c.what;
    EXPECT_NE(found_values(params, c.keyword), setting) << c.what;
    EXPECT_NE(filter_of(root.get()), filter) << c.what;
  }
}

TEST(RxReportAdaptAborts, EachNewAbortReachesTheChainsLogOnce) {
  korvex_test::ScratchDir dir;
  const std::string file = dir.write("steps.csv", csv_table(4, 40));
  // Declared before the module, so it is destroyed after the wrapper that names it as its owner.
  Released<tnode> chain(tree_new_top("rxmodules_rx"));
  Wrapped module(new_module("(cte1 (csvfilt (file " + file + ") (sel 1)))"));
  ASSERT_NE(module.root(), nullptr);
  // The owner is how the report finds its way from the module to the chain's log; the module
  // without an owner further down has nowhere to report to.
  obj_set_owner(&module.wrapper, chain.get());
  // Read while the file still exists. The later steps then take their limits from "sel_range" and
  // fail in the rebuild, which is the failure meant here.
  ASSERT_EQ(rx_csv_sel_range(module.root(), nullptr, nullptr), 1);
  std::remove(file.c_str());
  const std::string report =
      "failed to adapt 'cte1' section; message 'Unable to process csv file '" + file +
      "'' returned\n";
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The count taken before the step marks off older messages, so the report considers only what
    // the step itself added.
    const int32_t before = log_abort_count(module.root());
    EXPECT_EQ(rx_csv_code_step(module.root(), 1), 0);
    EXPECT_EQ(log_abort_count(module.root()), before + 1);
    // The module logs the same failure three times, but the chain's log takes the text once: the
    // first report returns 1, and the repeats return 0 and leave the log as it was.
    EXPECT_EQ(rx_report_adapt_aborts(&module.wrapper, before), attempt == 0 ? 1 : 0) << attempt;
    EXPECT_EQ(take(log_messages(chain.get(), "ABORT")), report) << attempt;
  }
  // Nothing new, or no chain to report to: nothing is reported.
  EXPECT_EQ(rx_report_adapt_aborts(&module.wrapper, log_abort_count(module.root())), 0);
  Wrapped alone(new_module("(cte1 (rat (den 1 1e-11)))"));
  ASSERT_NE(alone.root(), nullptr);
  EXPECT_EQ(rx_report_adapt_aborts(&alone.wrapper, 0), 0);
  EXPECT_EQ(rx_report_adapt_aborts(nullptr, 0), 0);
  EXPECT_EQ(take(log_messages(chain.get(), "ABORT")), report);
}

}  // namespace
