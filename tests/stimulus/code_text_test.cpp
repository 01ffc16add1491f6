/*
 * Checks the conversions between texts of plain bits and texts of 8b/10b groups, and those between
 * numbers in different bases. Plain bytes are read most significant bit first and coded groups are
 * written j to a. A whole-text conversion starts at negative disparity, while the single-group
 * call can carry disparity from one call to the next, so the order of calls in its test matters.
 * Many results pass through take, which shows a null result as "<null>" so that a refusal compares
 * like any other text.
 */
#include "stimulus/code_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/owned.h"

namespace {

using korvex_test::take;

TEST(BitsCodeText, EncodesGroupsOfEight) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      // D0.0 is stored as 185, written j to a.
      {"00000000 00000000", "0010111001 0010111001"},
      // D3.0 leaves positive disparity; the next D3.0 takes the positive group.
      {"0000001100000011", "1101100011 0010100011"},
      // The last group may be shorter: "011" is the byte 3, after D0.0 at negative disparity.
      {"00000000011", "0010111001 1101100011"},
      {"0000\t0000", "0010111001"},
      {"", ""},
      // List form, cyclic and not.
      {"(0 0 0 0 0 0 0 0 ..)", "(0 0 1 0 1 1 1 0 0 1 ..)"},
      {"(00000000)", "(0 0 1 0 1 1 1 0 0 1)"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(bits_8b_to_10b_text(c.text)), c.expected) << c.text;
}

// A tab is accepted as a separator above, but a newline is not. One bad character refuses the
// whole text, even after valid bits as in "0000 0000 2".
TEST(BitsCodeText, RefusesAnythingButBits) {
  for (const char *text : {"0102", "0000 0000 2", "bits 0 1", "0.1", "0\n1"})
    EXPECT_EQ(take(bits_8b_to_10b_text(text)), "<null>") << text;
  EXPECT_EQ(bits_8b_to_10b_text(nullptr), nullptr);
  EXPECT_EQ(bits_code_text(nullptr, 1, nullptr), nullptr);
}

// D3.0 has six ones at negative disparity, so a disparity carried over would turn the second round
// into 0010100011.
TEST(BitsCodeText, EveryTextStartsAtNegativeDisparity) {
  // Each conversion leaves positive disparity behind; the next starts negative all the same.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(take(bits_8b_to_10b_text("00000011")), "1101100011");
}

TEST(BitsCodeText, DecodesBackAndReportsErrors) {
  // The spaces are needed for the comparison, because decoding writes one between bytes.
  const std::string plain = "00000011 00000011 10111100 11111111";
  std::string coded = take(bits_8b_to_10b_text(plain.c_str()));
  // Starts at -1 so that a later 0 proves the call stored it.
  int error = -1;
  EXPECT_EQ(take(bits_10b_to_8b_text(coded.c_str(), &error)), plain);
  EXPECT_EQ(error, 0);
  // Ten zeros are no code group.
  EXPECT_EQ(take(bits_10b_to_8b_text("0010111001 0000000000", &error)), "00000000 00000000");
  EXPECT_EQ(error, 1);
  // A group of the positive column received first (at negative disparity) is flagged.
  EXPECT_EQ(take(bits_10b_to_8b_text("0010100011", &error)), "00000011");
  EXPECT_EQ(error, 1);
}

// The second argument picks decoding, and a third argument of 1 starts at negative disparity. The
// second call passes 0 there, so it gets the positive group 0010100011 after the first D3.0.
TEST(CodeGroupText, CodesOneGroupAtTheSharedDisparity) {
  int error = -1;
  EXPECT_EQ(take(code_group_text("00000011", 0, 1, &error)), "1101100011");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(take(code_group_text("00000011", 0, 0, nullptr)), "0010100011");
  EXPECT_EQ(take(code_group_text("1101100011", 1, 1, &error)), "00000011");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(take(code_group_text("0000000000", 1, 0, &error)), "00000000");
  EXPECT_EQ(error, 1);
  EXPECT_EQ(code_group_text(nullptr, 0, 0, nullptr), nullptr);
}

TEST(BitsCodeText, TextsConvertedInSeveralThreadsAtOnceComeOutWhole) {
  std::string plain;
  for (int i = 0; i < 200; ++i) plain += i % 3 ? "00000011" : "10111100";
  const std::string reference = take(bits_8b_to_10b_text(plain.c_str()));
  // Sized before the threads start and read after they are joined; each thread writes its own
  // element, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        if (take(bits_8b_to_10b_text(plain.c_str())) != reference) ++mismatches[t];
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A decimal digit counts at face value even above the base ("7" in base 2 is 7), while a letter
// outside the base counts as 0 but keeps its place: "1a" in base 10 is 10.
TEST(DigitsToValue, ReadsDigitsInABase) {
  struct Case {
    const char *text;
    int base;
    double expected;
  };
  const Case cases[] = {
      {"101", 2, 5.0},  {"1.1", 2, 1.5},    {"0.01", 2, 0.25}, {"ff", 16, 255.0}, {"FF", 16, 0.0},
      {"1a", 10, 10.0}, {"12.5", 10, 12.5}, {"", 10, 0.0},     {"7", 2, 7.0},     {"10", 1, 0.0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(digits_to_value(c.text, c.base), c.expected) << c.text << " base " << c.base;
  EXPECT_EQ(digits_to_value(nullptr, 2), 0.0);
}

TEST(ValueToDigits, WritesDownToTheUnits) {
  struct Case {
    const char *text;
    int base_in, base_out;
    const char *expected;
  };
  const Case cases[] = {
      {"255", 10, 16, "ff"},  {"1000", 10, 2, "1111101000"},
      {"5.75", 10, 2, "101"}, {"0", 10, 2, ""},
      {"0.5", 10, 2, ""},     {"ff", 16, 10, "255"},
      {"100", 2, 10, "4"},    {"16", 10, 16, "10"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(value_to_digits(c.text, c.base_in, c.base_out)), c.expected) << c.text;
  // Output bases 1 and 17 are refused with null, not clamped.
  EXPECT_EQ(value_to_digits("5", 10, 1), nullptr);
  EXPECT_EQ(value_to_digits("5", 10, 17), nullptr);
  EXPECT_EQ(value_to_digits(nullptr, 10, 2), nullptr);
  // Far more digits than a double holds: no endless loop, no text.
  EXPECT_EQ(value_to_digits(std::string(400, '9').c_str(), 10, 2), nullptr);
}

// Values outside 0 to 15 are clamped to the nearest end.
TEST(DigitChar, DigitsAndLetters) {
  struct Case {
    int32_t value;
    const char *expected;
  };
  const Case cases[] = {{0, "0"}, {9, "9"}, {10, "a"}, {14, "e"}, {15, "f"}, {99, "f"}, {-3, "0"}};
  for (const Case &c : cases) EXPECT_STREQ(digit_char(c.value), c.expected) << c.value;
}

}  // namespace
