/*
 * Plays the bit waveform generator sample by sample and compares it with waveforms computed
 * another way: ramps between known bits, a breakpoint table, a lone jitter tone or an ordered
 * table. bitgen_value returns the voltage at a time and takes new symbols as time advances, so a
 * test that checks a waveform walks forward from 0. Its level output is -1 on a sample that took
 * no symbol, which the helpers use to pick out symbols and their edges. bitgen_symbol_at draws
 * symbols without looking at the voltage. Other tests cover refused settings and allocations.
 */
#include "stimulus/bitgen.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/alloc_counter.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "numerics/xytbl.h"
#include "stimulus/jclk.h"
#include "stimulus/table_lfsr.h"

namespace {

using korvex_test::Released;

// A power of two makes i / 32 exact in binary, so samples fall exactly on the whole bit periods.
constexpr int kSamplesPerUi = 32;

tnode *parse(const char *text) { return tree_parse(text); }

// A generator of the bit list text with bitp 1, tr = tf = 0.1, levels 0 and 1.
bitgen *list_gen(const char *bits) {
  Released<tnode> tree(parse(bits));
  bitgen *gen =
      bitgen_new(tree.get(), nullptr, 0, 0, 0, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.0, 0, 0, 0.0, 0, 0.0);
  // An ASSERT returns without a value and so cannot be used in a function that returns a pointer.
  EXPECT_NE(gen, nullptr);
  bitgen_set_bit_list(gen, tree.get());
  return gen;
}

// The generator's breakpoints as an x-y table.
xytbl *breakpoint_table(const bitgen *gen) {
  xytbl *table = nullptr;
  // The live breakpoints are the points_count entries from points_head on; entries before the head
  // are not part of the waveform. The table starts as null and is created by the first insertion,
  // so a generator without breakpoints gives null.
  for (int64_t k = 0; k < gen->points_count; ++k) {
    const bitgen_point &p = gen->points[gen->points_head + k];
    table = xytbl_insert_real(table, p.t, p.v);
  }
  return table;
}

struct Symbol {
  double level;
  double edge;
};

// Evaluates the generator at kSamplesPerUi samples per unit time up to t_end and returns every
// symbol taken with its level and edge.
std::vector<Symbol> symbols_until(bitgen *gen, double t_end, double step = 1.0 / kSamplesPerUi) {
  std::vector<Symbol> out;
  // The time is computed from the index and not summed up, which keeps rounding from building up
  // over a long run.
  for (int64_t i = 0; i * step <= t_end; ++i) {
    // The preset differs from the generator's -1, so an output left unwritten would show as a
    // symbol of level -2 and not pass for a sample without one.
    double level = -2.0, edge = -2.0;
    bitgen_value(gen, i * step, &level, &edge);
    if (level != -1.0) out.push_back({level, edge});
  }
  return out;
}

// The ramp waveform of a bit sequence: the level of bit k over [k, k + 1), ramping in the last
// ramp time before each change (rise time when the level goes up, fall time when down).
double ramp_reference(const std::vector<int> &bits, double t, double tr, double tf) {
  // Reads bits k and k + 1, so the sequence must reach one bit past the last time asked for, and t
  // must not be negative.
  const int64_t k = static_cast<int64_t>(std::floor(t));
  const double a = bits[k];
  const double b = bits[k + 1];
  if (a == b) return a;
  const double ramp = a < b ? tr : tf;
  // The ramp ends at the bit boundary. For bits 1 0 and a fall time of 0.1 it starts at 0.9, and t
  // = 0.95 gives 1 - 0.05 / 0.1 = 0.5.
  const double start = static_cast<double>(k + 1) - ramp;
  if (t <= start) return a;
  return a + (b - a) * (t - start) / ramp;
}

TEST(BitgenValue, Prbs7EqualsRampsOfTheTablePrbsBits) {
  Released<bitgen> gen(
      bitgen_new(nullptr, nullptr, 0, 1, 7, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.0, 0, 0, 0.0, 0, 0.0));
  ASSERT_NE(gen.get(), nullptr);
  Released<table_lfsr> prbs(lfsr_new(7, 1));
  // The reference reads up to bit 400 for the last period, as its ramp needs the bit that follows.
  std::vector<int> bits(402);
  for (int &b : bits) b = lfsr_next_bit(prbs.get());
  double worst = 0.0;
  for (int64_t i = 0; i < 400 * kSamplesPerUi; ++i) {
    const double t = static_cast<double>(i) / kSamplesPerUi;
    worst = std::fmax(worst, std::fabs(bitgen_value(gen.get(), t, nullptr, nullptr) -
                                       ramp_reference(bits, t, 0.1, 0.1)));
  }
  EXPECT_LT(worst, 1e-12);
  // Bits 0 to 400: the last one is taken ahead of its edge at 400, because the ramp towards it
  // begins before that.
  EXPECT_EQ(bitgen_symbol_count(gen.get()), 401);
}

TEST(BitgenValue, ToneEdgesAreBitPeriodsPlusTheToneAtTheirSample) {
  Released<bitgen> gen(
      bitgen_new(nullptr, nullptr, 0, 5, 0, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.0, 0, 0, 0.0, 0, 0.0));
  ASSERT_EQ(bitgen_add_sine(gen.get(), 0.2, 0.0137, 30.0, kBitgenSineUi), 1);
  // The same tone alone gives the displacement the edges must carry.
  Released<jclk> tone(jclk_new(1.0, nullptr));
  // With a bit period of 1, a displacement in unit intervals is also one in time and can be added
  // to the edge number.
  ASSERT_EQ(jclk_set_sine_ui(tone.get(), 0.2, 0.0137, 30.0), 1);
  int64_t edges = 0;
  double worst = 0.0;
  // The run is counted in symbols because the tone moves the sample on which each one is taken.
  // Edge 0 is counted but not compared.
  for (int64_t i = 0; edges <= 1000; ++i) {
    const double t = static_cast<double>(i) / kSamplesPerUi;
    double level = 0.0, edge = 0.0;
    bitgen_value(gen.get(), t, &level, &edge);
    if (level == -1.0) continue;
    if (edges > 0) {
      // The tone is read at the sample that took the symbol, not at the edge itself: edge 10 is
      // expected at 10 plus the tone at t.
      const double expected = static_cast<double>(edges) + jclk_source_value(tone.get(), t);
      worst = std::fmax(worst, std::fabs(edge - expected));
    }
    ++edges;
  }
  EXPECT_LT(worst, 1e-9);
}

TEST(BitgenValue, LookupMatchesTheBreakpointTable) {
  // Jittered edges and noisy levels move the breakpoints around: the value between them is the
  // table's own interpolation.
  Released<bitgen> gen(
      bitgen_new(nullptr, nullptr, 0, 3, 0, 0, 1.0, 0.1, 0.2, -0.5, 0.5, 0.2, 4, 1, 0.05, 6, 0.0));
  ASSERT_NE(gen.get(), nullptr);
  // A step of 0.0311 does not divide the bit period, so the samples land at ever different places
  // on the ramps.
  for (int64_t i = 0; i < 300 * kSamplesPerUi; ++i) {
    const double t = static_cast<double>(i) * 0.0311;
    const double v = bitgen_value(gen.get(), t, nullptr, nullptr);
    // Rebuilt after each call, since evaluating may have added or dropped breakpoints.
    Released<xytbl> table(breakpoint_table(gen.get()));
    ASSERT_NEAR(v, xytbl_lookup_real(table.get(), t, 0), 1e-14) << "t " << t;
  }
}

TEST(BitgenValue, EdgeCases) {
  struct Case {
    const char *name;
    const char *bits;
    double tr, tf;
    int invert;
    std::vector<std::pair<double, double>> samples;  // (t, value)
  };
  const Case cases[] = {
      // The first breakpoint has no ramp; the first ramp ends one bit period later.
      {"first", "(bits 1 0 ..)", 0.1, 0.1, 0, {{0.0, 1.0}, {0.9, 1.0}, {0.95, 0.5}, {1.0, 0.0}}},
      // Equal symbols in a row: the level stays flat.
      {"flat", "(bits 1 1 1 0)", 0.1, 0.1, 0, {{0.0, 1.0}, {1.95, 1.0}, {2.95, 0.5}, {3.5, 0.0}}},
      // Rising edges ramp over tr, falling ones over tf: the edge at 2.0 from 1.9.
      {"tr tf",
       "(bits 0 1 0)",
       0.1,
       0.3,
       0,
       {{0.9, 0.0}, {0.95, 0.5}, {1.0, 1.0}, {1.7, 1.0}, {1.85, 0.5}, {2.0, 0.0}}},
      {"ramp 0.1", "(bits 1 1 0)", 0.1, 0.1, 0, {{1.9, 1.0}, {1.95, 0.5}, {2.0, 0.0}}},
      // Symbols 2 to 9 are high; inverted (1 - s) they stay non-zero and high.
      {"multi", "(bits 3 0 5)", 0.1, 0.1, 0, {{0.5, 1.0}, {1.5, 0.0}, {2.5, 1.0}}},
      {"multi inverted", "(bits 3 0 5)", 0.1, 0.1, 1, {{0.5, 1.0}, {1.5, 1.0}, {2.5, 1.0}}},
      // A ramp of 0 drops the second breakpoint: each level is reached one edge late.
      {"zero ramp",
       "(bits 0 1 0 1 ..)",
       0.0,
       0.0,
       0,
       {{0.5, 0.0}, {1.0, 0.0}, {1.5, 0.5}, {2.0, 1.0}, {2.5, 0.5}}},
  };
  for (const Case &c : cases) {
    Released<bitgen> gen(list_gen(c.bits));
    // Set in the fields directly, before the first evaluation: the zero ramp case could not go
    // through bitgen_set_trtf, which refuses a rise time of 0.
    gen.get()->tr = c.tr;
    gen.get()->tf = c.tf;
    if (c.invert) bitgen_invert(gen.get());
    // Samples on a fine grid up to each checked time, which is then evaluated itself.
    int64_t i = 0;
    // The grid index carries on from one checked time to the next, so the generator's time never
    // runs backwards within a case.
    for (const auto &[t, expected] : c.samples) {
      for (; static_cast<double>(i) / 64.0 < t; ++i)
        bitgen_value(gen.get(), static_cast<double>(i) / 64.0, nullptr, nullptr);
      EXPECT_NEAR(bitgen_value(gen.get(), t, nullptr, nullptr), expected, 1e-12)
          << c.name << " t " << t;
    }
  }
}

TEST(BitgenValue, EqualSymbolsAddNoBreakpoints) {
  Released<bitgen> gen(list_gen("(bits 1 1 1 1 0)"));
  for (int64_t i = 0; i < 3 * kSamplesPerUi; ++i)
    bitgen_value(gen.get(), static_cast<double>(i) / kSamplesPerUi, nullptr, nullptr);
  // Only the starting breakpoint is there. The walk ends before 3, when the closing 0 with its
  // edge at 4 has not been taken yet.
  EXPECT_EQ(gen.get()->points_count, 1);
}

TEST(BitgenValue, LeadBitsAreNotInvertedAndOnlyTheLastCarriesJitter) {
  Released<tnode> lead(parse("(bits 1 0 1)"));
  Released<tnode> bits(parse("(bits 1 ..)"));
  Released<bitgen> gen(bitgen_new(bits.get(), lead.get(), 1, 0, 0, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.2,
                                  9, 0, 0.0, 0, 0.0));
  ASSERT_NE(gen.get(), nullptr);
  bitgen_invert(gen.get());
  // Five symbols have nominal edges at 0 to 4, so 4.5 leaves room for a jittered last one.
  const std::vector<Symbol> taken = symbols_until(gen.get(), 4.5);
  ASSERT_GE(taken.size(), 5u);
  // Lead 1 0 1 as they stand, then the inverted list bit 1 -> 0.
  const double levels[] = {1.0, 0.0, 1.0, 0.0, 0.0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(taken[k].level, levels[k]) << "symbol " << k;
  EXPECT_EQ(taken[0].edge, 0.0);
  EXPECT_EQ(taken[1].edge, 1.0);  // a lead bit before the last: no random jitter
  EXPECT_NE(taken[2].edge, 2.0);  // the last lead bit: jittered
  // A jitter width of 0.2 is spread around the nominal edge, so it moves the edge by half of that
  // at most.
  EXPECT_NEAR(taken[2].edge, 2.0, 0.1);
}

// The two periods take turns, starting with the first: the edges fall at 0, 0.8, 2.0, 2.8, 4.0 and
// 4.8. A period of 0 is refused.
TEST(BitgenValue, DcdAlternatesTheBitPeriods) {
  Released<bitgen> gen(list_gen("(bits 0 1 ..)"));
  ASSERT_EQ(bitgen_set_dcd(gen.get(), 0.8, 1.2), 1);
  const std::vector<Symbol> taken = symbols_until(gen.get(), 6.0);
  ASSERT_GE(taken.size(), 6u);
  const double intervals[] = {0.8, 1.2, 0.8, 1.2, 0.8};
  for (int k = 0; k < 5; ++k)
    EXPECT_NEAR(taken[k + 1].edge - taken[k].edge, intervals[k], 1e-12) << "interval " << k;
  EXPECT_EQ(bitgen_set_dcd(gen.get(), 0.0, 1.2), 0);
}

// The bit chooses the lower or upper member of a pair of neighbouring levels. A symbol of 0 can
// therefore reach 0, 1/3 or 2/3 but not 1, and any other symbol can reach 1/3, 2/3 or 1 but not 0.
TEST(BitgenValue, Pam4LandsOnItsLevelsAndKeepsTheSymbolsSide) {
  Released<bitgen> gen(
      bitgen_new(nullptr, nullptr, 0, 11, 0, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.0, 0, 0, 0.0, 0, 0.0));
  ASSERT_EQ(bitgen_set_pam(gen.get(), 4), 1);
  std::set<double> seen;
  for (int64_t i = 0; i < 2000; ++i) {
    double level = 0.0;
    const int32_t s = bitgen_symbol_at(gen.get(), static_cast<double>(i), &level, nullptr);
    bool on_level = false;
    for (int k = 0; k < 4; ++k) on_level = on_level || std::fabs(level - k / 3.0) < 1e-12;
    EXPECT_TRUE(on_level) << level;
    if (s == 0) {
      EXPECT_LT(level, 1.0 - 1e-9);
    } else {
      EXPECT_GT(level, 1e-9);
    }
    // Rounding to the level number 0 to 3 keeps tiny differences in the fractions from counting as
    // further levels.
    seen.insert(std::round(level * 3.0));
  }
  EXPECT_EQ(seen.size(), 4u);
}

// Four levels make three pairs, and a draw of 1 has to end on the last one, 2/3 and 1. A range
// from 1 to 2 holds a single pair, 1/3 and 2/3, whatever the draw.
TEST(BitgenValue, PamPairStaysInsideItsRangeForADrawOfOne) {
  struct Case {
    int64_t lo, hi;  // hi 0: no range
    double low_level, high_level;
  };
  // A draw of exactly 1 would index one pair past the levels (past the range).
  const Case cases[] = {
      {0, 0, 2.0 / 3.0, 1.0}, {1, 2, 1.0 / 3.0, 2.0 / 3.0}, {0, 3, 2.0 / 3.0, 1.0}};
  for (const Case &c : cases) {
    Released<tnode> bits(parse("(bits 0 1 ..)"));
    Released<bitgen> gen(bitgen_new(bits.get(), nullptr, 1, 0, 0, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.0,
                                    0, 0, 0.0, 0, 0.0));
    ASSERT_EQ(bitgen_set_pam(gen.get(), 4), 1);
    if (c.hi > 0) bitgen_set_pam_constrain(gen.get(), c.lo, c.hi);
    // A generator whose every draw is 1.
    rng *ones = rng_new_seed(1);
    // Both ends of the distribution are 1, so whatever lies between them is 1 too.
    Released<tlmx> one(tlmx_new(2, 1, 0, nullptr));
    tlmx_set(one.get(), 0, 0, 1.0);
    tlmx_set(one.get(), 1, 0, 1.0);
    ASSERT_EQ(rng_set_cdf(ones, one.get()), 1);
    // Put in place before the first symbol, so that no pair comes from another random source.
    gen.get()->pam_rng = ones;
    for (int i = 0; i < 4; ++i) {
      double level = 0.0;
      const int32_t s = bitgen_symbol_at(gen.get(), static_cast<double>(i), &level, nullptr);
      EXPECT_NEAR(level, s ? c.high_level : c.low_level, 1e-12) << "lo " << c.lo << " hi " << c.hi;
    }
  }
}

// A refused count leaves the two levels a new generator starts with. A count of 1 is accepted but
// stored as 2.
TEST(BitgenSetPam, DropsCountsAboveTheLimit) {
  Released<bitgen> gen(bitgen_alloc(nullptr));
  EXPECT_EQ(bitgen_set_pam(gen.get(), kBitgenMaxPam + 1), 0);
  EXPECT_EQ(gen.get()->pam, 2);
  EXPECT_EQ(bitgen_set_pam(gen.get(), kBitgenMaxPam), 1);
  EXPECT_EQ(gen.get()->pam, kBitgenMaxPam);
  EXPECT_EQ(bitgen_set_pam(gen.get(), 1), 1);
  EXPECT_EQ(gen.get()->pam, 2);
}

TEST(BitgenValue, SymbolCountIsNotBoundBy32Bits) {
  Released<bitgen> gen(list_gen("(bits 1 0 ..)"));
  // Playing that many symbols would take too long, so the count is set just below the step: one
  // evaluation has to give 2147483648 and not wrap to a negative number.
  gen.get()->symbols = INT32_MAX;
  bitgen_value(gen.get(), 0.0, nullptr, nullptr);
  EXPECT_EQ(bitgen_symbol_count(gen.get()), int64_t{INT32_MAX} + 1);
}

// A table of (t, v) rows.
tlmx *table_of(const std::vector<std::pair<double, double>> &rows) {
  // Times go into column 0 and values into column 1 with the rows in the order given, which the
  // test with unordered tables depends on.
  tlmx *m = tlmx_new(static_cast<int32_t>(rows.size()), 2, 0, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    tlmx_set(m, static_cast<int32_t>(i), 0, rows[i].first);
    tlmx_set(m, static_cast<int32_t>(i), 1, rows[i].second);
  }
  return m;
}

TEST(BitgenValue, PwlTableRepeats) {
  struct Case {
    std::vector<std::pair<double, double>> rows;
    int repeat;
    double t, expected;
  };
  const Case cases[] = {
      // From 0 to 10 ns, evaluated at 25 ns: the value at 5 ns.
      {{{0, 0}, {10e-9, 1}}, 1, 25e-9, 0.5},
      // From 2 to 12: 25 is 3 past a whole period from 2, read at 5.
      {{{2, 0}, {12, 10}}, 1, 25, 3.0},
      // Without repetition the last level holds.
      {{{2, 0}, {12, 10}}, 0, 25, 10.0},
      // A table that spans no time does not repeat: its one level.
      {{{3, 7}}, 1, 25, 7.0},
  };
  for (const Case &c : cases) {
    Released<bitgen> gen(bitgen_alloc(nullptr));
    Released<tlmx> table(table_of(c.rows));
    ASSERT_EQ(bitgen_set_pwl_table(gen.get(), table.get(), c.repeat), 1);
    EXPECT_NEAR(bitgen_value(gen.get(), c.t, nullptr, nullptr), c.expected, 1e-12) << c.t;
  }
  Released<bitgen> gen(bitgen_alloc(nullptr));
  // A table without a value column is refused.
  Released<tlmx> column(tlmx_new(3, 1, 0, nullptr));
  EXPECT_EQ(bitgen_set_pwl_table(gen.get(), column.get(), 1), 0);
}

TEST(BitgenValue, PwlOnDemandFollowsTheFileAndStopsAtTheMarker) {
  korvex_test::ScratchDir dir;
  std::string text;
  // Whole times with values cycling through 0, 1, 2, so the expected voltage between two pairs
  // follows from the index alone.
  for (int i = 0; i <= 40; ++i) text += std::to_string(i) + " " + std::to_string(i % 3) + "\n";
  const std::string path = dir.write("wave.pwl", text);
  const std::string marked = dir.write("marked.pwl", "0 0 1 1 2 4 .. 5 9 6 9");
  Released<bitgen> gen(bitgen_alloc(nullptr));
  ASSERT_EQ(bitgen_open_pwl(gen.get(), path.c_str()), 1);
  for (int64_t i = 0; i < 40 * 8; ++i) {
    const double t = i / 8.0;
    const int64_t k = i / 8;
    const double a = k % 3, b = (k + 1) % 3, u = (t - k);
    ASSERT_NEAR(bitgen_value(gen.get(), t, nullptr, nullptr), a + (b - a) * u, 1e-12) << t;
    // The file has 41 pairs. Holding no more than 12 at a time shows that pairs are read as time
    // reaches them and dropped once passed.
    EXPECT_LE(gen.get()->points_count, 12);
  }
  // The repetition marker ends the pairs: the last level before it holds.
  Released<bitgen> ended(bitgen_alloc(nullptr));
  ASSERT_EQ(bitgen_open_pwl(ended.get(), marked.c_str()), 1);
  EXPECT_NEAR(bitgen_value(ended.get(), 0.5, nullptr, nullptr), 0.5, 1e-12);
  // Halfway from 1 to 4 is 2.5. The pairs after the marker would raise the level to 9, but it
  // stays at 4.
  EXPECT_NEAR(bitgen_value(ended.get(), 1.5, nullptr, nullptr), 2.5, 1e-12);
  EXPECT_NEAR(bitgen_value(ended.get(), 5.5, nullptr, nullptr), 4.0, 1e-12);
  EXPECT_EQ(bitgen_open_pwl(ended.get(), dir.file("missing.pwl").c_str()), 0);
}

// A one-shot frame is not renewed: after its three 1s the pattern goes on as 0 1 0 1 0 and
// training stays in charge. Those five symbols are the repeats counted. The list behind it plays
// only 0, so it cannot be the origin of the later 1s.
TEST(BitgenTraining, FrameEndingWithoutRenewAlternates) {
  Released<tnode> pattern(parse("(train (frame (marker 1 1 1)))"));
  Released<bitgen> gen(list_gen("(bits 0 ..)"));
  ASSERT_EQ(bitgen_set_training(gen.get(), pattern.get()), 1);
  bitgen_training_one_shot(gen.get());
  EXPECT_EQ(bitgen_training_active(gen.get()), 1);
  std::vector<int32_t> taken;
  for (int i = 0; i < 8; ++i) taken.push_back(bitgen_symbol_at(gen.get(), i, nullptr, nullptr));
  EXPECT_EQ(taken, (std::vector<int32_t>{1, 1, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(gen.get()->train_repeats, 5);
}

// Five symbols are one frame and two thirds of the next. After bitgen_training_done the active
// flag drops at once, but the open frame still delivers its last 1 before the list's zeros begin.
TEST(BitgenTraining, DoneFinishesTheFrameThenTheSourceTakesOver) {
  Released<tnode> pattern(parse("(train (frame (marker 1 1 1)))"));
  Released<bitgen> gen(list_gen("(bits 0 ..)"));
  ASSERT_EQ(bitgen_set_training(gen.get(), pattern.get()), 1);
  std::vector<int32_t> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(bitgen_symbol_at(gen.get(), i, nullptr, nullptr));
  // Renewed frames follow one another.
  EXPECT_EQ(taken, (std::vector<int32_t>{1, 1, 1, 1, 1}));
  bitgen_training_done(gen.get());
  EXPECT_EQ(bitgen_training_active(gen.get()), 0);
  taken.clear();
  for (int i = 5; i < 9; ++i) taken.push_back(bitgen_symbol_at(gen.get(), i, nullptr, nullptr));
  EXPECT_EQ(taken, (std::vector<int32_t>{1, 0, 0, 0}));
}

// A refusal changes neither time, even if only one of them is at fault. A fall time of 0 is no
// refusal: it takes over the rise time, so 0.2 and 0 are stored as 0.2 and 0.2. NAN is refused
// like a rise time out of range.
TEST(BitgenSetTrtf, RefusalsKeepTheOldTimes) {
  struct Case {
    double tr, tf;
    int result;
    double tr_after, tf_after;
  };
  const Case cases[] = {
      {0.6, 0.1, 0, 0.1, 0.1}, {0.1, 0.5, 0, 0.1, 0.1}, {0.0, 0.2, 0, 0.1, 0.1},
      {0.2, 0.0, 1, 0.2, 0.2}, {0.2, 0.3, 1, 0.2, 0.3}, {NAN, 0.2, 0, 0.1, 0.1},
  };
  for (const Case &c : cases) {
    Released<bitgen> gen(bitgen_alloc(nullptr));
    EXPECT_EQ(bitgen_set_trtf(gen.get(), c.tr, c.tf), c.result) << c.tr << " " << c.tf;
    EXPECT_EQ(gen.get()->tr, c.tr_after);
    EXPECT_EQ(gen.get()->tf, c.tf_after);
  }
}

// Both levels are 0, so the voltage is noise alone. A noise width of 0.5 lies around the level,
// which bounds each value by 0.25.
TEST(BitgenValue, ZeroRampNoiseInterpolatesBetweenOneLevelPerEdge) {
  Released<bitgen> gen(
      bitgen_new(nullptr, nullptr, 0, 0, 0, 0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0.5, 4, 0.0));
  ASSERT_NE(gen.get(), nullptr);
  std::vector<double> at_edges, midway;
  for (int64_t i = 0; i <= 12 * 4; ++i) {
    const double v = bitgen_value(gen.get(), i / 4.0, nullptr, nullptr);
    // At four samples per bit, remainder 0 is the edge and remainder 2 the middle of the bit.
    if (i % 4 == 0) at_edges.push_back(v);
    if (i % 4 == 2) midway.push_back(v);
  }
  // Between two edges the waveform runs straight from one random level to the next.
  for (size_t k = 0; k + 1 < at_edges.size(); ++k)
    EXPECT_NEAR(midway[k], 0.5 * (at_edges[k] + at_edges[k + 1]), 1e-12) << "bit " << k;
  std::set<double> levels(at_edges.begin() + 1, at_edges.end());
  // More than five distinct values show that each edge draws afresh; one level held throughout
  // would also pass the midpoint check.
  EXPECT_GT(levels.size(), 5u);
  for (double v : levels) EXPECT_LE(std::fabs(v), 0.25);
}

TEST(BitgenValue, NoAllocationOnASampleWithoutASymbol) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter";
  Released<bitgen> gen(
      bitgen_new(nullptr, nullptr, 0, 1, 7, 0, 1.0, 0.1, 0.1, 0.0, 1.0, 0.1, 3, 1, 0.0, 0, 0.0));
  ASSERT_EQ(bitgen_add_sine(gen.get(), 0.1, 0.01, 0.0, kBitgenSineUi), 1);
  long during = 0;
  for (int64_t i = 0; i < 100 * kSamplesPerUi; ++i) {
    const long before = korvex_test::allocation_count();
    double level = 0.0;
    bitgen_value(gen.get(), static_cast<double>(i) / kSamplesPerUi, &level, nullptr);
    // Only samples that took no symbol are counted here; the next test also covers those that did.
    if (level == -1.0) during += korvex_test::allocation_count() - before;
  }
  EXPECT_EQ(during, 0);
}

// Drivers of the kinds a link runs, block after block: after the first block their buffers have
// grown to what the waveform needs, and no sample allocates, symbols and edges included.
TEST(BitgenValue, NoAllocationAfterTheFirstBlock) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter";
  constexpr double kBitp = 1e-10;
  // 216 bit periods, so the buffers have met many symbols and edges before counting starts.
  constexpr int64_t kBlock = 216 * kSamplesPerUi;
  auto prbs = [](int32_t poly, double tr) {
    return bitgen_new(nullptr, nullptr, 0, 1, poly, 0, kBitp, tr, tr, 0.0, 1.0, 0.0, 0, 0, 0.0, 0,
                      0.0);
  };
  struct Case {
    const char *name;
    // A factory and not a generator, so that each case builds a fresh one inside the loop and
    // releases it before the next.
    std::function<bitgen *()> make;
  };
  const Case cases[] = {
      {"prbs7", [&] { return prbs(7, kBitp / 10); }},
      {"prbs31 without ramp", [&] { return prbs(31, 0.0); }},
      {"bit list",
       [&] {
         Released<tnode> bits(parse("(bits 1 0 0 1 1 1 0 ..)"));
         Released<tnode> lead(parse("(bits 0 1)"));
         return bitgen_new(bits.get(), lead.get(), 1, 0, 0, 0, kBitp, kBitp / 8, kBitp / 6, -0.4,
                           0.4, 0.0, 0, 0, 0.0, 0, 0.0);
       }},
      {"rj sj dcd noise",
       [&] {
         bitgen *gen = bitgen_new(nullptr, nullptr, 0, 1, 9, 0, kBitp, kBitp / 10, kBitp / 10, 0.0,
                                  1.0, 0.3 * kBitp, 3, 1, 0.02, 5, 0.0);
         bitgen_add_sine(gen, 0.4, 3e8, 30.0, kBitgenSineUi);
         bitgen_add_sine(gen, -0.1, -1.0, 0.0, kBitgenSineUi);
         bitgen_add_dcd(gen, 0.05);
         bitgen_add_sine(gen, 0.01, 1e8, 0.0, kBitgenSineNoise);
         return gen;
       }},
      {"dcd periods pam4",
       [&] {
         bitgen *gen = prbs(7, kBitp / 10);
         bitgen_set_dcd(gen, 0.9 * kBitp, 1.1 * kBitp);
         bitgen_set_pam(gen, 4);
         return gen;
       }},
      {"sub-generator",
       [&] {
         bitgen *gen = prbs(7, kBitp / 10);
         bitgen_add_sub(gen, nullptr, nullptr, 0, 9, 0, 0, kBitp, kBitp / 5, kBitp / 5, 0.0, 0.1,
                        0.1 * kBitp, 2, 0, 0.0, 0, 0.0, nullptr);
         return gen;
       }},
      {"8b10b", [&] {
         bitgen *gen = prbs(7, kBitp / 10);
         bitgen_set_8b10b(gen);
         return gen;
       }},
  };
  for (const Case &c : cases) {
    Released<bitgen> gen(c.make());
    ASSERT_NE(gen.get(), nullptr) << c.name;
    int64_t sample = 0;
    double level = 0.0, edge = 0.0;
    for (; sample < kBlock; ++sample)
      bitgen_value(gen.get(), static_cast<double>(sample) * (kBitp / kSamplesPerUi), &level, &edge);
    // Read once after the warm-up block, so the difference covers the 39 blocks that follow, with
    // the time running on without a jump.
    const long before = korvex_test::allocation_count();
    for (; sample < 40 * kBlock; ++sample)
      bitgen_value(gen.get(), static_cast<double>(sample) * (kBitp / kSamplesPerUi), &level, &edge);
    EXPECT_EQ(korvex_test::allocation_count() - before, 0) << c.name;
    // Guards against an idle pass: a generator that had stopped taking symbols would not allocate
    // either.
    EXPECT_GE(bitgen_symbol_count(gen.get()), 40 * 216) << c.name;
  }
}

// A pwl table in any row order plays as the ordered table of its rows, the first row of a time
// kept, whether or not it repeats.
TEST(BitgenValue, PwlTableInAnyOrderPlaysAsTheOrderedTable) {
  // The second and fourth tables repeat a time with another value, and the third has only one
  // time, so it spans nothing to repeat over.
  const std::vector<std::vector<std::pair<double, double>>> tables = {
      {{0, 0}, {1, 1}, {2, 0.5}, {3, -1}},
      {{3, 0}, {1, 1}, {2, 0.5}, {0.5, 3}, {1, 7}},
      {{2, 4}, {2, 5}, {2, 6}},
      {{5, 1}, {4, 2}, {3, 3}, {2, 4}, {1, 5}, {0, 6}, {4, 9}},
  };
  for (const auto &rows : tables) {
    for (int repeat : {0, 1}) {
      Released<bitgen> gen(bitgen_alloc(nullptr));
      Released<tlmx> table(table_of(rows));
      ASSERT_EQ(bitgen_set_pwl_table(gen.get(), table.get(), repeat), 1);
      xytbl *ordered = nullptr;
      for (const auto &[t, v] : rows) ordered = xytbl_insert_real(ordered, t, v);
      Released<xytbl> reference(ordered);
      rbnode *cursor = nullptr;
      const double first = xytbl_entry_x_re(xytbl_first(reference.get(), &cursor));
      const double last = xytbl_entry_x_re(xytbl_last(reference.get(), &cursor));
      // The step is 1/16, which is exact in binary, so adding it up gives the exact times and the
      // voltages can be compared for equality.
      for (double t = 0.0; t < 12.0; t += 0.0625) {
        double at = t;
        // Folds the time into the table's span. For times from 0.5 to 3, t = 4 becomes 0.5 + 3.5
        // mod 2.5 = 1.5. A time before the first row keeps its place, since fmod keeps the sign.
        // Without the check on the span, a table of one time would divide by 0.
        if (repeat && last > first) at = first + std::fmod(t - first, last - first);
        EXPECT_EQ(bitgen_value(gen.get(), t, nullptr, nullptr),
                  xytbl_lookup_real(reference.get(), at, 0))
            << rows.size() << " rows, repeat " << repeat << " t " << t;
      }
    }
  }
}

// Four preamble bits do not go into a frame of 3, so the call returns 0. The list then plays from
// its first symbol, which shows that the refused attempt drew nothing from it.
TEST(BitgenSetScrambler, RefusedScramblerKeepsTheSource) {
  Released<bitgen> gen(list_gen("(bits 1 1 0 ..)"));
  Released<tnode> entry(parse("(scrambler (framesize 3) (preamblebits 0 1 0 1))"));
  EXPECT_EQ(bitgen_set_scrambler(gen.get(), entry.get()), 0);
  EXPECT_EQ(tree_find_child(entry.get(), "bitgenobj"), nullptr);
  std::vector<int32_t> taken;
  for (int i = 0; i < 6; ++i) taken.push_back(bitgen_symbol_at(gen.get(), i, nullptr, nullptr));
  EXPECT_EQ(taken, (std::vector<int32_t>{1, 1, 0, 1, 1, 0}));
  // A sound entry wraps the list and leaves no addresses behind in it.
  Released<tnode> good(parse("(scrambler (framesize 8) (preamblebits 0 1))"));
  EXPECT_EQ(bitgen_set_scrambler(gen.get(), good.get()), 1);
  EXPECT_EQ(tree_find_child(good.get(), "bitgenobj"), nullptr);
  EXPECT_EQ(tree_find_child(good.get(), "bitgennext"), nullptr);
}

// The time stays at 0.3, so any change comes from a new draw per call and not from the waveform.
// The voltage is the draw itself, equal to that of a generator seeded with 1.
TEST(BitgenValue, OnDemandDrawsEveryEvaluation) {
  Released<bitgen> gen(bitgen_alloc(nullptr));
  bitgen_set_noise(gen.get(), 0.4, 0);
  bitgen_set_on_demand(gen.get());
  Released<rng> reference(rng_new_seed(1));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(bitgen_value(gen.get(), 0.3, nullptr, nullptr), rng_uniform_clamped(reference.get()));
}

TEST(BitgenValue, DelayShiftsTheWaveform) {
  Released<bitgen> plain(list_gen("(bits 0 1 1 0 ..)"));
  Released<bitgen> delayed(list_gen("(bits 0 1 1 0 ..)"));
  bitgen_set_delay(delayed.get(), 0.25);
  // A negative delay leaves the 0.25 set before.
  bitgen_set_delay(delayed.get(), -1.0);  // refused
  std::vector<double> a, b;
  for (int64_t i = 0; i < 10 * kSamplesPerUi; ++i) {
    a.push_back(bitgen_value(plain.get(), i / 32.0, nullptr, nullptr));
    // 0.25 and i / 32 are exact in binary, so taking the delay off again restores the same time
    // and the two runs must be equal to the last bit.
    b.push_back(bitgen_value(delayed.get(), i / 32.0 + 0.25, nullptr, nullptr));
  }
  EXPECT_EQ(a, b);
}

}  // namespace
