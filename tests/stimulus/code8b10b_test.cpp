#include "stimulus/code8b10b.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Byte of Dx.y / Kx.y.
constexpr int byte_of(int x, int y) { return y << 5 | x; }

// The twelve special characters.
std::vector<int> special_bytes() {
  std::vector<int> bytes;
  for (int y = 0; y < 8; ++y) bytes.push_back(byte_of(28, y));
  for (int x : {23, 27, 29, 30}) bytes.push_back(byte_of(x, 7));
  return bytes;
}

// A group in the code's notation abcdei fghj (bit a first).
std::string notation(int32_t code) {
  std::string text;
  for (int i = 0; i < 10; ++i) text.push_back((code >> i) & 1 ? '1' : '0');
  return text;
}

int32_t encode(int rd, int K, int byte, int32_t *rd_after = nullptr) {
  int32_t disparity = rd;
  int32_t code = -1;
  enc8b10b(nullptr, &disparity, K, byte, &code);
  if (rd_after) *rd_after = disparity;
  return code;
}

struct decoded {
  int32_t byte, K, error, rd;
};

decoded decode(int rd, int32_t code) {
  decoded d{-1, -1, -1, rd};
  dec8b10b(nullptr, &d.rd, code, &d.K, &d.byte, &d.error);
  return d;
}

struct coded_group {
  int K;
  int byte;
};

// Every group of the code: 256 data groups and 12 special characters.
std::vector<coded_group> all_groups() {
  std::vector<coded_group> groups;
  for (int byte = 0; byte < 256; ++byte) groups.push_back({0, byte});
  for (int byte : special_bytes()) groups.push_back({1, byte});
  return groups;
}

TEST(Enc8b10b, KnownGroupsAtBothDisparities) {
  struct Case {
    const char *name;
    int K, byte;
    const char *negative;  // group at negative disparity, abcdei fghj
    const char *positive;  // group at positive disparity
  };
  const Case cases[] = {
      {"K28.5", 1, byte_of(28, 5), "0011111010", "1100000101"},
      {"K28.1", 1, byte_of(28, 1), "0011111001", "1100000110"},
      {"K28.7", 1, byte_of(28, 7), "0011111000", "1100000111"},
      {"K23.7", 1, byte_of(23, 7), "1110101000", "0001010111"},
      {"D21.5", 0, byte_of(21, 5), "1010101010", "1010101010"},
      {"D3.0", 0, byte_of(3, 0), "1100011011", "1100010100"},
      {"D0.0", 0, byte_of(0, 0), "1001110100", "0110001011"},
      {"D23.7", 0, byte_of(23, 7), "1110100001", "0001011110"},
      {"D17.7 (A7)", 0, byte_of(17, 7), "1000110111", "1000110001"},
      {"D11.7 (A7 at RD+)", 0, byte_of(11, 7), "1101001110", "1101001000"},
      {"D7.0", 0, byte_of(7, 0), "1110001011", "0001110100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notation(encode(0, c.K, c.byte)), c.negative);
    EXPECT_EQ(notation(encode(1, c.K, c.byte)), c.positive);
  }
}

TEST(Enc8b10b, StoredValuesAndDisparityAfter) {
  int32_t rd = 0;
  EXPECT_EQ(encode(0, 0, 0, &rd), 185);
  EXPECT_EQ(rd, 0);
  EXPECT_EQ(encode(0, 1, byte_of(28, 5), &rd), 380);
  EXPECT_EQ(rd, 1);
  // D3.0 is balanced with a negative 6b block: it leaves positive disparity.
  encode(0, 0, 3, &rd);
  EXPECT_EQ(rd, 1);
  // A byte is taken mod 256.
  EXPECT_EQ(encode(0, 0, 256 + 3), encode(0, 0, 3));
}

TEST(Enc8b10b, ResetStartsNegativeAndIsCleared) {
  int32_t reset = 1;
  int32_t rd = 1;
  int32_t code = 0;
  enc8b10b(&reset, &rd, 0, 3, &code);
  EXPECT_EQ(reset, 0);
  EXPECT_EQ(notation(code), "1100011011");
  EXPECT_EQ(rd, 1);
}

TEST(Enc8b10b, SpecialFlagWithOrdinaryByteGivesItsDataGroup) {
  for (int byte : {0, 3, byte_of(21, 5), byte_of(23, 6), byte_of(31, 7)})
    for (int rd : {0, 1}) EXPECT_EQ(encode(rd, 1, byte), encode(rd, 0, byte)) << byte;
}

TEST(Enc8b10b, EveryGroupHasBoundedDisparityAndIsDistinct) {
  for (int rd : {0, 1}) {
    std::set<int32_t> codes;
    for (const coded_group &g : all_groups()) {
      int32_t rd_after = -1;
      const int32_t code = encode(rd, g.K, g.byte, &rd_after);
      ASSERT_GE(code, 0);
      ASSERT_LT(code, 1024);
      const int disparity = 2 * __builtin_popcount(code) - 10;
      SCOPED_TRACE(testing::Message() << "K " << g.K << " byte " << g.byte << " rd " << rd);
      if (rd == 0)
        EXPECT_TRUE(disparity == 0 || disparity == 2) << disparity;
      else
        EXPECT_TRUE(disparity == 0 || disparity == -2) << disparity;
      EXPECT_EQ(rd_after, disparity == 0 ? rd : 1 - rd);
      codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 268u) << "rd " << rd;
  }
}

TEST(Dec8b10b, EveryGroupDecodesBackWithoutError) {
  for (int rd : {0, 1})
    for (const coded_group &g : all_groups()) {
      int32_t rd_after = -1;
      const int32_t code = encode(rd, g.K, g.byte, &rd_after);
      const decoded d = decode(rd, code);
      SCOPED_TRACE(testing::Message() << "K " << g.K << " byte " << g.byte << " rd " << rd);
      EXPECT_EQ(d.byte, g.byte);
      EXPECT_EQ(d.K, g.K);
      EXPECT_EQ(d.error, 0);
      EXPECT_EQ(d.rd, rd_after);
    }
}

TEST(Enc8b10b, RunsAcrossTwoGroupsAreAtMostFive) {
  const std::vector<coded_group> groups = all_groups();
  for (int rd : {0, 1})
    for (const coded_group &first : groups) {
      int32_t rd_between = 0;
      const std::string head = notation(encode(rd, first.K, first.byte, &rd_between));
      for (const coded_group &second : groups) {
        const std::string serial = head + notation(encode(rd_between, second.K, second.byte));
        int run = 1;
        int longest = 1;
        for (size_t i = 1; i < serial.size(); ++i) {
          run = serial[i] == serial[i - 1] ? run + 1 : 1;
          longest = std::max(longest, run);
        }
        ASSERT_LE(longest, 5) << serial;
      }
    }
}

TEST(Enc8b10b, RunningSumStaysWithinThreeAndMatchesTheDisparity) {
  const std::vector<int> specials = special_bytes();
  std::mt19937 random(20240611);
  int32_t rd = 0;
  int sum = -1;
  for (int n = 0; n < 1000000; ++n) {
    const bool special = random() % 8 == 0;
    const int byte =
        special ? specials[random() % specials.size()] : static_cast<int>(random() % 256);
    int32_t code = 0;
    enc8b10b(nullptr, &rd, special ? 1 : 0, byte, &code);
    for (int i = 0; i < 10; ++i) {
      sum += (code >> i) & 1 ? 1 : -1;
      ASSERT_GE(sum, -3) << "group " << n;
      ASSERT_LE(sum, 3) << "group " << n;
    }
    ASSERT_EQ(sum, rd ? 1 : -1) << "group " << n;
  }
}

TEST(Dec8b10b, ValuesThatAreNoGroupAndGroupsAtTheWrongDisparity) {
  struct Case {
    const char *name;
    int rd;
    int32_t code;
    decoded expected;
  };
  const int32_t k28_5_positive = encode(1, 1, byte_of(28, 5));
  const int32_t d3_0_negative = encode(0, 0, 3);
  const Case cases[] = {
      // D0.0 of negative disparity received at positive disparity: its byte, flagged; it
      // leaves the disparity it leaves at its own (negative).
      {"D0.0 at RD+", 1, 185, {0, 0, 1, 0}},
      {"K28.5- at RD-", 0, k28_5_positive, {byte_of(28, 5), 1, 1, 0}},
      {"D3.0- at RD+", 1, d3_0_negative, {3, 0, 1, 1}},
      {"0 at RD-", 0, 0, {0, 0, 1, 0}},
      {"0 at RD+", 1, 0, {0, 0, 1, 0}},
      {"1023 at RD-", 0, 1023, {0, 0, 1, 1}},
      // 111111 0000: its 6b block leaves positive, its 4b block negative disparity.
      {"111111 0000 at RD+", 1, 0x3f, {0, 0, 1, 0}},
      // Only the low ten bits count.
      {"185 + 1024 at RD-", 0, 185 + 1024, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const decoded d = decode(c.rd, c.code);
    EXPECT_EQ(d.byte, c.expected.byte);
    EXPECT_EQ(d.K, c.expected.K);
    EXPECT_EQ(d.error, c.expected.error);
    EXPECT_EQ(d.rd, c.expected.rd);
  }
}

// The group with the other x.7 sub-block: fghj replaced by the given block (written f first).
int32_t with_4b(int32_t code, const char *fghj) {
  int32_t block = 0;
  for (int i = 0; i < 4; ++i)
    if (fghj[i] == '1') block |= 1 << i;
  return (code & 63) | block << 6;
}

TEST(Dec8b10b, OtherFormsOfTheX7SubBlock) {
  struct Case {
    const char *name;
    int rd;
    int32_t code;
    int byte, K;
  };
  const Case cases[] = {
      // D1.7 at RD-: 011101 then P7 at RD+ 0001; the alternate 1000 is accepted as D1.7.
      {"D1.7 alternate", 0, with_4b(encode(0, 0, byte_of(1, 7)), "1000"), byte_of(1, 7), 0},
      // D17.7 at RD- takes A7 0111; P7 1110 is accepted as D17.7.
      {"D17.7 primary", 0, with_4b(encode(0, 0, byte_of(17, 7)), "1110"), byte_of(17, 7), 0},
      // The alternate form of D23.7 is K23.7 and decodes as K.
      {"D23.7 alternate", 0, with_4b(encode(0, 0, byte_of(23, 7)), "1000"), byte_of(23, 7), 1},
      {"D30.7 alternate", 1, with_4b(encode(1, 0, byte_of(30, 7)), "0111"), byte_of(30, 7), 1},
      // K28.7 with the primary x.7 block instead of its own.
      {"K28.7 other", 0, with_4b(encode(0, 1, byte_of(28, 7)), "0001"), byte_of(28, 7), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const decoded d = decode(c.rd, c.code);
    EXPECT_EQ(d.byte, c.byte);
    EXPECT_EQ(d.K, c.K);
    EXPECT_EQ(d.error, 0);
  }
}

TEST(Dec8b10b, EveryErrorFreeValueIsAGroupOfItsByte) {
  for (int rd : {0, 1}) {
    int error_free = 0;
    for (int32_t code = 0; code < 1024; ++code) {
      const decoded d = decode(rd, code);
      if (d.error) continue;
      ++error_free;
      const int32_t own = encode(rd, d.K, d.byte);
      SCOPED_TRACE(notation(code));
      if (own != code) {
        // Only the other x.7 form differs from the encoder's group, in its 4b block alone.
        EXPECT_EQ(d.byte >> 5, 7);
        EXPECT_EQ(own & 63, code & 63);
      }
    }
    // 268 groups, 32 other x.7 forms of data groups (four of them the K23/27/29/30.7 groups
    // themselves) and K28.7's.
    EXPECT_EQ(error_free, 268 + 32 - 4 + 1) << "rd " << rd;
  }
}

TEST(Enc8b10bShared, KeepsOneDisparityPerDirection) {
  const int32_t reset = 1;
  const int32_t keep = 0;
  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
  enc8b10b_shared(&reset, 0, 3, &first);
  enc8b10b_shared(&keep, 0, 3, &second);
  EXPECT_EQ(notation(first), "1100011011");
  EXPECT_EQ(notation(second), "1100010100");
  // A set reset zeroes the disparity; the flag itself stays set.
  enc8b10b_shared(&reset, 0, 3, &third);
  EXPECT_EQ(third, first);
  EXPECT_EQ(reset, 1);
  // The decoding direction has a disparity of its own.
  int32_t byte = -1;
  int32_t error = -1;
  dec8b10b_shared(&reset, first, nullptr, &byte, &error);
  EXPECT_EQ(byte, 3);
  EXPECT_EQ(error, 0);
  dec8b10b_shared(&keep, second, nullptr, &byte, &error);
  EXPECT_EQ(error, 0);
}

}  // namespace
