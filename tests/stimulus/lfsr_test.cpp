#include "stimulus/lfsr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/owned.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::Released;

Released<tlmx> column_of(std::initializer_list<double> values) {
  tlmx *m = tlmx_new(static_cast<int32_t>(values.size()), 1, 0, nullptr);
  int32_t row = 0;
  for (double v : values) tlmx_set(m, row++, 0, v);
  return Released<tlmx>(m);
}

std::vector<int32_t> cells_of(lfsr_reg *reg) {
  Released<tlmx> column(lfsr_reg_to_column(reg));
  std::vector<int32_t> cells;
  for (int32_t row = 0; row < tlmx_rows(column.get()); ++row)
    cells.push_back(static_cast<int32_t>(tlmx_get(column.get(), row, 0)));
  return cells;
}

// The seed's history as the register starts: h[k] = bit k of the seed (0 counted as 1) for
// k < 32, 0 above; h[0] is the oldest value s[-L].
std::vector<int> seed_history(uint32_t seed, int length) {
  if (seed == 0) seed = 1;
  std::vector<int> history(length);
  for (int k = 0; k < length && k < 32; ++k) history[k] = (seed >> k) & 1u;
  return history;
}

// n bits of s[n] = in[n] XOR (XOR over the delays D of s[n - D]) from the seed's history; with
// feed_input the input is XORed in (self-synchronous scrambling), else it is not.
std::vector<int> recurrence(uint32_t seed, int length, const std::vector<int> &delays,
                            const std::vector<int> &input, bool feed_input) {
  std::vector<int> s = seed_history(seed, length);
  for (size_t n = 0; n < input.size(); ++n) {
    size_t now = s.size();
    int bit = feed_input ? input[n] : 0;
    for (int d : delays) bit ^= s[now - d];
    s.push_back(bit);
  }
  return std::vector<int>(s.begin() + length, s.end());
}

std::vector<int> random_bits(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<int> bits(n);
  for (int &b : bits) b = static_cast<int>(gen() & 1u);
  return bits;
}

TEST(LfsrReg, SeedBitsFillTheCellsOldestFirst) {
  struct Case {
    uint32_t seed;
    int64_t length;
    std::vector<int32_t> cells;
  };
  std::vector<int32_t> forty(40, 0);
  for (int k = 0; k < 32; ++k) forty[k] = 1;
  const Case cases[] = {
      {0, 5, {1, 0, 0, 0, 0}},  // seed 0 counts as 1
      {1, 5, {1, 0, 0, 0, 0}},
      {6, 4, {0, 1, 1, 0}},
      {0xFFFFFFFFu, 40, forty},  // cells 32 and above start at 0
      {0x80000001u, 1, {1}},
  };
  for (const Case &c : cases) {
    Released<lfsr_reg> reg(lfsr_reg_new(c.seed, c.length));
    ASSERT_NE(reg.get(), nullptr);
    EXPECT_EQ(cells_of(reg.get()), c.cells) << c.seed << " / " << c.length;
  }
}

TEST(LfsrReg, LengthsOutsideTheRegisterRangeGiveNull) {
  for (int64_t length : {int64_t{0}, int64_t{-1}, int64_t{1025}, int64_t{1} << 40})
    EXPECT_EQ(Released<lfsr_reg>(lfsr_reg_new(1, length)).get(), nullptr) << length;
  EXPECT_NE(Released<lfsr_reg>(lfsr_reg_new(1, 1024)).get(), nullptr);

  // No tap value sizes the register beyond the range, whatever the text said.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::initializer_list<double> taps;
    bool made;
  };
  const Case cases[] = {
      {{1, 19, 58}, true},  {{1, 1024}, true}, {{1, 1025}, false}, {{1, 1e9}, false},
      {{1, 3e10}, false},   {{1, inf}, false}, {{0}, false},       {{-5, -1}, false},
      {{nan}, false},       {{nan, 7}, true},
  };
  for (const Case &c : cases) {
    auto taps = column_of(c.taps);
    Released<lfsr_reg> reg(lfsr_reg_from_poly(1, taps.get()));
    EXPECT_EQ(reg.get() != nullptr, c.made) << *c.taps.begin() << " .. " << *(c.taps.end() - 1);
  }
  EXPECT_EQ(lfsr_reg_from_poly(1, nullptr), nullptr);
}

TEST(LfsrReg, TapColumnsGiveTheirRecurrence) {
  // Each tap column with the delays it stands for (L and L - t for every middle tap t).
  struct Case {
    std::initializer_list<double> taps;
    int length;
    std::vector<int> delays;
  };
  const Case cases[] = {
      {{1, 19, 58}, 58, {58, 39}},
      {{1, 2, 5, 8, 16, 21, 23}, 23, {23, 21, 18, 15, 7, 2}},
      {{2, 1, 3}, 3, {3, 1}},
      {{1, 2, 2, 2, 3}, 3, {3, 1}},  // repeated taps count once
      {{1, 7, 0, -3, 9}, 9, {9, 2}},  // 0 and negative values are no taps
      {{1}, 1, {1}},  // no middle taps: each step repeats the oldest cell
  };
  const auto none = random_bits(3000, 1);
  for (const Case &c : cases) {
    auto taps = column_of(c.taps);
    for (uint32_t seed : {1u, 0x5a5a5a5au}) {
      Released<lfsr_reg> reg(lfsr_reg_from_poly(seed, taps.get()));
      ASSERT_NE(reg.get(), nullptr);
      ASSERT_EQ(reg.get()->length, c.length);
      std::vector<int> got;
      for (size_t n = 0; n < none.size(); ++n) got.push_back(lfsr_reg_step(reg.get()));
      EXPECT_EQ(got, recurrence(seed, c.length, c.delays, none, false))
          << "L " << c.length << " seed " << seed;
    }
  }
}

TEST(LfsrReg, ShortTapColumnGivesOneFullPeriod) {
  auto taps = column_of({1, 2, 3});
  Released<lfsr_reg> reg(lfsr_reg_from_poly(1, taps.get()));
  std::vector<int> bits;
  for (int n = 0; n < 21; ++n) bits.push_back(lfsr_reg_step(reg.get()));
  for (int n = 7; n < 21; ++n) EXPECT_EQ(bits[n], bits[n - 7]) << n;
  int ones = 0;
  for (int n = 0; n < 7; ++n) ones += bits[n];
  EXPECT_EQ(ones, 4);  // a maximal-length period of degree 3
}

TEST(LfsrReg, ZeroCellsStayZero) {
  Released<lfsr_reg> reg(lfsr_reg_new(256, 8));
  auto taps = column_of({4, 5, 6});
  ASSERT_EQ(lfsr_reg_set_taps(reg.get(), taps.get()), 1);
  for (int n = 0; n < 100; ++n) ASSERT_EQ(lfsr_reg_step(reg.get()), 0);
  EXPECT_EQ(cells_of(reg.get()), std::vector<int32_t>(8, 0));
}

TEST(LfsrReg, SetTapsReplacesTheTapsAndKeepsTheRange) {
  Released<lfsr_reg> reg(lfsr_reg_new(1, 10));
  auto first = column_of({3, 3, 7, 0, 10, 11, -2, 9.9});
  ASSERT_EQ(lfsr_reg_set_taps(reg.get(), first.get()), 1);
  const lfsr_reg *r = reg.get();
  EXPECT_EQ(std::vector<int32_t>(r->tap_array, r->tap_array + r->tap_count),
            (std::vector<int32_t>{3, 7, 9}));
  auto second = column_of({5});
  ASSERT_EQ(lfsr_reg_set_taps(reg.get(), second.get()), 1);
  EXPECT_EQ(reg.get()->tap_count, 1);
  EXPECT_EQ(reg.get()->tap_array[0], 5);
  ASSERT_EQ(lfsr_reg_set_taps(reg.get(), nullptr), 1);
  EXPECT_EQ(reg.get()->tap_count, 0);
  EXPECT_EQ(lfsr_reg_set_taps(nullptr, second.get()), 0);
}

TEST(LfsrReg, SelfSynchronousScramblingFeedsBackItsOutput) {
  auto taps = column_of({1, 19, 58});
  Released<lfsr_reg> reg(lfsr_reg_from_poly(1, taps.get()));
  const auto data = random_bits(20000, 2);
  std::vector<int> got;
  for (int d : data) got.push_back(lfsr_reg_scramble_bit(reg.get(), d));
  EXPECT_EQ(got, recurrence(1, 58, {58, 39}, data, true));
  // Multi-level symbols scramble as a 1.
  Released<lfsr_reg> a(lfsr_reg_from_poly(7, taps.get()));
  Released<lfsr_reg> b(lfsr_reg_from_poly(7, taps.get()));
  for (int n = 0; n < 200; ++n)
    ASSERT_EQ(lfsr_reg_scramble_bit(a.get(), n % 3 ? 5 : 0),
              lfsr_reg_scramble_bit(b.get(), n % 3 ? 1 : 0));
}

TEST(LfsrReg, AdditiveScramblingAddsTheRegisterSequence) {
  auto taps = column_of({1, 19, 58});
  Released<lfsr_reg> reg(lfsr_reg_from_poly(3, taps.get()));
  ASSERT_EQ(lfsr_reg_set_sidestream(reg.get()), 1);
  const auto data = random_bits(5000, 3);
  // The register runs on its own; the output is d XOR the oldest cell after the push, which is
  // s[n - 57] of the register's own sequence (the seed's history before it).
  std::vector<int> s = seed_history(3, 58);
  const auto own = recurrence(3, 58, {58, 39}, data, false);
  s.insert(s.end(), own.begin(), own.end());
  for (size_t n = 0; n < data.size(); ++n)
    ASSERT_EQ(lfsr_reg_scramble_bit(reg.get(), data[n]), data[n] ^ s[n + 1]) << n;
}

TEST(LfsrReg, NullRegisters) {
  EXPECT_EQ(lfsr_reg_step(nullptr), 0);
  EXPECT_EQ(lfsr_reg_scramble_bit(nullptr, 1), 0);
  EXPECT_EQ(lfsr_reg_set_sidestream(nullptr), 0);
  EXPECT_EQ(lfsr_reg_to_column(nullptr), nullptr);
}

}  // namespace
