#include "stimulus/worst_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/owned.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"
#include "stim_fixture.h"

namespace {

using korvex_test::Released;
using korvex_test::take;

using Columns = std::vector<std::vector<double>>;

// A matrix from its columns (all of one length).
tlmx *matrix_of(const Columns &columns) {
  tlmx *m = tlmx_new(static_cast<int32_t>(columns[0].size()), static_cast<int32_t>(columns.size()),
                     0, nullptr);
  for (size_t c = 0; c < columns.size(); ++c)
    for (size_t r = 0; r < columns[c].size(); ++r)
      tlmx_set(m, static_cast<int32_t>(r), static_cast<int32_t>(c), columns[c][r]);
  return m;
}

Columns columns_of(tlmx *m) {
  Columns out;
  for (int32_t c = 0; m && c < m->cols; ++c) {
    out.emplace_back();
    for (int32_t r = 0; r < m->rows; ++r) out.back().push_back(tlmx_get(m, r, c));
  }
  return out;
}

// n bits of the worst-case routine's own generator (seed 1): 1 when a draw exceeds 0.5.
std::vector<double> random_bits(size_t n, size_t skip = 0) {
  Released<rng> r(rng_new_seed(1));
  std::vector<double> bits;
  for (size_t i = 0; i < skip + n; ++i) {
    const double bit = rng_uniform(r.get()) > 0.5 ? 1.0 : 0.0;
    if (i >= skip) bits.push_back(bit);
  }
  return bits;
}

TEST(PdaWorstCaseBits, Cases) {
  struct Case {
    const char *name;
    Columns pulse;
    std::vector<double> samples_per_bit;
    double tol;
    Columns expected;
  };
  const std::vector<double> r = random_bits(3);
  const Case cases[] = {
      // Main cursor at row 2: the post-cursor 0.2 of the same sign gives 0, the main 1, the
      // opposing pre-cursor 1, the zero sample 1; then the complement from the fourth row on.
      {"one column", {{0, -0.1, 1, 0.2}}, {1}, 0.0, {{0, 1, 1, 1, 0, 0, 0}}},
      // A constant offset is taken away first.
      {"offset", {{0.7, 0.6, 1.7, 0.9}}, {1}, 0.0, {{0, 1, 1, 1, 0, 0, 0}}},
      // A negative main cursor: positive cursors oppose it; a zero sample does not.
      {"negative main", {{0, 0.1, -1, -0.2}}, {1}, 0.0, {{0, 1, 1, 1, 0, 0, 1}}},
      // Every cursor below half the main one gets a random bit, drawn from the latest on; the
      // complement overwrites the last one.
      {"tolerance",
       {{0, -0.1, 1, 0.2}},
       {1},
       0.5,
       {{r[0], 1, r[1], 1 - r[0], 0, 1 - r[1], 1 - r[2]}}},
      // Two columns, each followed by the complement of its own bits.
      {"two columns",
       {{0, -0.1, 1, 0.2}, {0, 0.3, 0.4, -0.5}},
       {1, 1},
       0.0,
       {{0, 1, 1, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 1, 0}}},
      // Two samples per bit: the cursors at rows 1, 3, 5 around the main row 3.
      {"two per bit", {{0, 0.2, 0.5, 1, 0.5, -0.3}}, {2}, 0.0, {{1, 1, 0, 0, 1}}},
  };
  for (const Case &c : cases) {
    Released<tlmx> pulse(matrix_of(c.pulse));
    Released<tlmx> n(matrix_of({c.samples_per_bit}));
    Released<tlmx> pattern(
        pda_worst_case_bits(pulse.get(), n.get(), nullptr, 0, c.tol, 0.0, nullptr));
    ASSERT_NE(pattern.get(), nullptr) << c.name;
    EXPECT_EQ(columns_of(pattern.get()), c.expected) << c.name;
  }
}

TEST(PdaWorstCaseBits, ShorterColumnsArePaddedWithNoBit) {
  // Column 1 at two samples per bit has half the cursors of column 0.
  Released<tlmx> pulse(matrix_of({{0, -0.1, 1, 0.2}, {0, 0.3, 0.4, -0.5}}));
  Released<tlmx> n(matrix_of({{1, 2}}));
  Released<tlmx> pattern(pda_worst_case_bits(pulse.get(), n.get(), nullptr, 0, 0.0, 0.0, nullptr));
  ASSERT_NE(pattern.get(), nullptr);
  // Column 1 samples rows 0 and 2 (2 mod 2 = 0): from the latest, 0.4 (1 against? same sign: 0)
  // then 0 (zero counts as opposing: 1); complement from the last bit on.
  EXPECT_EQ(columns_of(pattern.get()), (Columns{{0, 1, 1, 1, 0, 0, 0}, {0, 1, 0, -1, -1, -1, -1}}));
}

TEST(PdaWorstCaseBits, BelowOneSamplePerBitGivesNull) {
  Released<tlmx> pulse(matrix_of({{0, -0.1, 1, 0.2}, {0, 0.1, 0.2, 0.1}}));
  for (const std::vector<double> &n :
       {std::vector<double>{1, 0}, std::vector<double>{0.5, 1}, std::vector<double>{-3, 1}}) {
    Released<tlmx> spb(matrix_of({n}));
    tlmx *offsets = reinterpret_cast<tlmx *>(1);
    EXPECT_EQ(pda_worst_case_bits(pulse.get(), spb.get(), &offsets, 0, 0.0, 0.0, nullptr), nullptr);
    EXPECT_EQ(offsets, nullptr);
  }
}

TEST(PdaWorstCaseBits, OffsetsAreTheFirstCursorRowsPlusTheAlignment) {
  struct Case {
    Columns pulse;
    std::vector<double> samples_per_bit;
    int peakalign;
    std::vector<double> offsets;
  };
  const Case cases[] = {
      {{{0, -0.1, 1, 0.2}}, {1}, 0, {0}},
      {{{0, 0.2, 0.5, 1, 0.5, -0.3}}, {2}, 0, {1}},
      // Column 1 peaks two rows earlier: aligned, it moves down by two.
      {{{0, 0, 0, 1, 0.1, 0}, {0, 0.5, 0, 0, 0, 0}}, {2, 2}, 1, {1, 3}},
  };
  for (const Case &c : cases) {
    Released<tlmx> pulse(matrix_of(c.pulse));
    Released<tlmx> n(matrix_of({c.samples_per_bit}));
    tlmx *offsets = nullptr;
    Released<tlmx> pattern(
        pda_worst_case_bits(pulse.get(), n.get(), &offsets, c.peakalign, 0.0, 0.0, nullptr));
    Released<tlmx> held(offsets);
    ASSERT_NE(offsets, nullptr);
    EXPECT_EQ(columns_of(offsets), (Columns{c.offsets}));
  }
}

TEST(PdaWorstCaseBits, PreambleOfRandomBitsGoesFirst) {
  Released<tlmx> pulse(matrix_of({{0, -0.1, 1, 0.2}}));
  Released<tlmx> n(matrix_of({{1}}));
  tlmx *preamble = nullptr;
  Released<tlmx> pattern(
      pda_worst_case_bits(pulse.get(), n.get(), nullptr, 0, 0.0, 2.0, &preamble));
  Released<tlmx> held(preamble);
  ASSERT_NE(preamble, nullptr);
  // Four cursor rows times 2: eight random bits, drawn after the pattern's (none here), then the
  // pattern.
  std::vector<double> expected = random_bits(8);
  for (double bit : {0, 1, 1, 1, 0, 0, 0}) expected.push_back(bit);
  EXPECT_EQ(columns_of(preamble), (Columns{expected}));
  // A factor that would make an oversized preamble makes none; the pattern stays.
  tlmx *none = reinterpret_cast<tlmx *>(1);
  Released<tlmx> again(pda_worst_case_bits(pulse.get(), n.get(), nullptr, 0, 0.0, 1e300, &none));
  EXPECT_NE(again.get(), nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST(PdaAlignPeaks, LinesUpThePeakRows) {
  Released<tlmx> pulse(matrix_of({{0, 0, 1, 0}, {0.5, 0, 0, 0}, {0, 0, 0, -2}}));
  tlmx *shifts = nullptr;
  Released<tlmx> aligned(pda_align_peaks(pulse.get(), &shifts));
  Released<tlmx> held(shifts);
  EXPECT_EQ(columns_of(shifts), (Columns{{1, 3, 0}}));
  EXPECT_EQ(columns_of(aligned.get()),
            (Columns{{0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0.5, 0, 0, 0}, {0, 0, 0, -2, 0, 0, 0}}));
}

TEST(PdaEyeBounds, MainCursorWithOneInterferer) {
  // Main cursor 1 at row 2, one post-cursor 0.2 at row 3, one sample per bit.
  Released<tlmx> pulse(matrix_of({{0, 0, 1, 0.2, 0}}));
  Released<tlmx> n(matrix_of({{1}}));
  Released<tlmx> table(pda_eye_bounds(pulse.get(), n.get(), 0, 0));
  ASSERT_NE(table.get(), nullptr);
  ASSERT_EQ(table.get()->rows, 2);
  ASSERT_EQ(table.get()->cols, 5);
  // Row 0 at the main cursor: v = 1, S = 0.2: rmax 0.6, rmin 0.4.
  const double row0[] = {0, 0.4, 0.6, -0.4, -0.6};
  for (int32_t c = 0; c < 5; ++c) EXPECT_NEAR(tlmx_get(table.get(), 0, c), row0[c], 1e-12) << c;
  // Row 1, one bit later: v = 0.2 above the baseline 0, whose lower bound is held at it.
  const double row1[] = {1, 0, 0.6, 0, -0.6};
  for (int32_t c = 0; c < 5; ++c) EXPECT_NEAR(tlmx_get(table.get(), 1, c), row1[c], 1e-12) << c;
  EXPECT_EQ(take(tlmx_to_text(table.get(), 1)).find("ui\trmin\trmax\tfmin\tfmax"), 0u);
}

// A channel of two sources at 4 samples per bit whose impulses are short rectangles.
constexpr char kTwoSources[] =
    "(chan (sources (tx1 (primary) (stimulus (rand))) (tx2 (stimulus (rand)))))";

TEST(StimWorstBits, PulsesOfTheChannelImpulses) {
  stim_test::Channel channel(kTwoSources, 0.25, {1.0, 1.0});
  // Time column, then slot 0 (victim) and slot 1.
  channel.set_impulse(matrix_of({{0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.25},
                                 {0, 4, 0, 0, 0, 0, -2, 0, 0, 0},
                                 {0, 0, 0, 4, 0, 0, 0, 0, 0, 0}}));
  tlmx *offsets = nullptr;
  Released<tlmx> pattern(stim_worst_bits(channel.root(), &offsets, 0, 0.0, 0.0, nullptr));
  Released<tlmx> held(offsets);
  ASSERT_NE(pattern.get(), nullptr);
  // Victim pulse (x dt, summed over 4 samples): 0 1 1 1 1 0 -.5 -.5 -.5 -.5, main row 1.
  // Aggressor: 0 0 0 1 1 1 1 0 0 0. Cursors at rows 1, 5, 9.
  EXPECT_EQ(columns_of(pattern.get()), (Columns{{1, 1, 0, 0, 0}, {1, 0, 0, 1, 0}}));
  EXPECT_EQ(columns_of(offsets), (Columns{{1, 1}}));
}

TEST(StimWorstBits, NullWithoutWhatItNeeds) {
  {
    stim_test::Channel channel(kTwoSources, 0.25, {1.0, 1.0});
    EXPECT_EQ(stim_worst_bits(channel.root(), nullptr, 0, 0.0, 0.0, nullptr), nullptr);
  }
  {
    // A bit period below the time step: no sample per bit.
    stim_test::Channel channel(kTwoSources, 0.25, {1.0, 0.2});
    channel.set_impulse(matrix_of({{0, 0.25, 0.5}, {0, 4, 0}, {0, 4, 0}}));
    EXPECT_EQ(stim_worst_bits(channel.root(), nullptr, 0, 0.0, 0.0, nullptr), nullptr);
  }
  Released<tnode> lone(tree_parse("(chan (sources (tx1 (stimulus (rand)))))"));
  EXPECT_EQ(stim_worst_bits(lone.get(), nullptr, 0, 0.0, 0.0, nullptr), nullptr);
}

}  // namespace
