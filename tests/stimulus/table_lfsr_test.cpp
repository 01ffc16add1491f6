#include "stimulus/table_lfsr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/owned.h"
#include "stimulus/bit_source.h"

namespace {

using korvex_test::Released;

std::vector<int> bits_of(int32_t degree, int32_t seed, size_t n) {
  Released<table_lfsr> gen(lfsr_new(degree, seed));
  std::vector<int> bits(n);
  for (int &b : bits) b = lfsr_next_bit(gen.get());
  return bits;
}

// n bits of s[n] = XOR over the delays D of s[n - D], with the seed as the history: bit k of the
// seed is s[-(k + 1)].
std::vector<int> recurrence(uint32_t seed, const std::vector<int> &delays, size_t n) {
  std::vector<int> s(32);
  for (int k = 0; k < 32; ++k) s[31 - k] = (seed >> k) & 1u;
  for (size_t i = 0; i < n; ++i) {
    int bit = 0;
    for (int d : delays) bit ^= s[s.size() - d];
    s.push_back(bit);
  }
  return std::vector<int>(s.begin() + 32, s.end());
}

std::vector<int32_t> row_of(int32_t degree) {
  int32_t count = -7;
  int32_t *row = prim_taps(degree, &count);
  std::vector<int32_t> values;
  if (row) values.assign(row, row + count);
  mem_free(row);
  return values;
}

TEST(TableLfsr, PrimTableTextStandsAsWritten) {
  const std::string text = prim_table_text();
  EXPECT_EQ(text.size(), 1052u);
  EXPECT_EQ(text.rfind("(prim (1) (2 1) (3 1)", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 12), "(100 8 7 2))");
  EXPECT_NE(text.find("(57 53 2)"), std::string::npos);
  EXPECT_NE(text.find("(81 4 )"), std::string::npos);
}

TEST(TableLfsr, PrimTapsReturnsTheRowDegreeFirst) {
  struct Case {
    int32_t degree;
    std::vector<int32_t> row;
  };
  const Case cases[] = {
      {1, {1}},
      {2, {2, 1}},
      {7, {7, 1}},
      {8, {8, 4, 3, 2}},
      {31, {31, 3}},
      {32, {32, 7, 5, 3, 2, 1}},
      {57, {57, 53, 2}},
      {81, {81, 4}},
      {100, {100, 8, 7, 2}},
      {0, {}},
      {101, {}},
      {-7, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(row_of(c.degree), c.row) << c.degree;
  int32_t count = -7;
  EXPECT_EQ(prim_taps(101, &count), nullptr);
  EXPECT_EQ(count, -7);  // untouched when no row matches
  // Every degree from 1 to 100 has its row, exponents descending.
  for (int32_t degree = 1; degree <= 100; ++degree) {
    auto row = row_of(degree);
    ASSERT_FALSE(row.empty()) << degree;
    EXPECT_EQ(row[0], degree);
    for (size_t i = 1; i < row.size(); ++i) EXPECT_LT(row[i], row[i - 1]) << degree;
  }
}

TEST(TableLfsr, ShortStreams) {
  struct Case {
    int32_t degree, seed;
    std::vector<int> bits;
  };
  const Case cases[] = {
      {1, 1, {1, 1, 1, 1, 1, 1}},
      {2, 1, {1, 0, 1, 1, 0, 1, 1, 0, 1}},  // period 3
      {101, 1, {0, 0, 0, 0, 0, 0}},         // no row: constant 0
      {0, 5, {0, 0, 0, 0, 0, 0}},
      {7, 0, {0, 0, 0, 0, 0, 0}},  // seed 0 stays 0
  };
  for (const Case &c : cases)
    EXPECT_EQ(bits_of(c.degree, c.seed, c.bits.size()), c.bits) << c.degree << " / " << c.seed;
}

TEST(TableLfsr, Degree7FollowsItsPolynomialWithPeriod127) {
  const size_t n = 1000000;
  const auto bits = bits_of(7, 1, n);
  EXPECT_EQ(bits, recurrence(1, {1, 7}, n));  // s[n] = s[n-1] ^ s[n-7]
  for (size_t i = 127; i < n; ++i) ASSERT_EQ(bits[i], bits[i - 127]) << i;
  // One period holds each non-zero 7-bit window once.
  std::set<int> windows;
  for (size_t i = 0; i < 127; ++i) {
    int w = 0;
    for (size_t k = 0; k < 7; ++k) w = (w << 1) | bits[(i + k) % 127];
    windows.insert(w);
  }
  EXPECT_EQ(windows.size(), 127u);
  EXPECT_EQ(windows.count(0), 0u);
  // Read backwards the period obeys the reciprocal polynomial x^7 + x^6 + 1.
  std::vector<int> back(bits.rend() - 254, bits.rend());
  for (size_t m = 7; m < back.size(); ++m) ASSERT_EQ(back[m], back[m - 6] ^ back[m - 7]) << m;
}

TEST(TableLfsr, Degree31FollowsItsPolynomial) {
  const size_t n = 1000000;
  const auto bits = bits_of(31, 1, n);
  EXPECT_EQ(bits, recurrence(1, {3, 31}, n));  // s[n] = s[n-3] ^ s[n-31]
  // A stretch read backwards obeys x^31 + x^28 + 1.
  std::vector<int> back(bits.rbegin(), bits.rbegin() + 100000);
  for (size_t m = 31; m < back.size(); ++m) ASSERT_EQ(back[m], back[m - 28] ^ back[m - 31]) << m;
}

TEST(TableLfsr, HighDegreesFoldTheirExponentsIntoTheRegister) {
  // Degree 57 (57 53 2) reads bits 24, 20 and 1: the delays 25, 21 and 2.
  EXPECT_EQ(bits_of(57, 0x12345, 5000), recurrence(0x12345, {25, 21, 2}, 5000));
  // Degree 33 (33 6 4 1) reads bit 0 for 33 and for 1, which cancel: delays 6 and 4 remain.
  EXPECT_EQ(bits_of(33, 0x7, 5000), recurrence(0x7, {6, 4}, 5000));
}

TEST(TableLfsr, EqualGeneratorsGiveEqualStreams) {
  EXPECT_EQ(bits_of(23, 99, 10000), bits_of(23, 99, 10000));
  EXPECT_NE(bits_of(23, 99, 10000), bits_of(23, 98, 10000));
}

TEST(TableLfsr, GeneratorRecordAndItsBitSource) {
  table_lfsr *gen = lfsr_new(15, -1);
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(obj_kind(gen), kTableLfsrKind);
  EXPECT_EQ(gen->reg, 0xFFFFFFFFu);  // the seed's 32 bits as they stand
  EXPECT_EQ(gen->count, 2);
  bit_source source{gen, lfsr_next_bit, obj_release};
  const auto expected = recurrence(0xFFFFFFFFu, {15, 1}, 64);
  for (int b : expected) ASSERT_EQ(bit_source_next(&source), b);
  bit_source_release(&source);
  EXPECT_EQ(source.state, nullptr);

  Released<table_lfsr> none(lfsr_new(200, 1));
  EXPECT_EQ(none.get()->count, 0);
  EXPECT_EQ(none.get()->exponents, nullptr);
  EXPECT_EQ(lfsr_next_bit(nullptr), 0);
  EXPECT_EQ(lfsr_step(nullptr, nullptr, 0), 0);
  uint32_t reg = 0x80000001u;
  EXPECT_EQ(lfsr_step(&reg, nullptr, 0), 0);
  EXPECT_EQ(reg, 2u);  // shifted, a 0 pushed
}

}  // namespace
