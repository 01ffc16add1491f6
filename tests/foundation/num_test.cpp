/*
 * Exercises the conversions between text and numbers. num_parse multiplies the leading number by
 * the factor of the first suffix letter it finds, while str_is_number judges the form of a text by
 * rules of its own, so the two can disagree on the same text. Other tests cover plain integers,
 * counting decimals, the shortest text that reads back, and turning a string atom of a tree into a
 * double atom. Reading and writing must keep the decimal point whatever the locale.
 */
#include "foundation/num.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "common/decimal_comma_locale.h"
#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"

namespace {

using korvex_test::take;

// Case matters for some suffixes: "3x" gives 3e6 but "3X" plain 3, and "1T" gives 1e12 but "1t"
// plain 1. An m in either case means 1e-3 unless "eg" follows.
struct ParseCase {
  const char *text;
  double expected;
};

// The first suffix letter anywhere in the text decides; the number is what atof reads.
const ParseCase kParseCases[] = {
    {"5n", 5e-9},         {"5ns", 5e-9},        {"5 nF", 5e-9},      {"2.2meg", 2.2e6},
    {"2.2MEG", 2.2e6},    {"1Meg", 1e6},        {"1MEGA", 1e6},      {"1mEg", 1e6},
    {"2.2m", 2.2e-3},     {"2.2M", 2.2e-3},     {"1mil", 1e-3},      {"1me", 1e-3},
    {"3x", 3e6},          {"3X", 3},            {"1T", 1e12},        {"1t", 1},
    {"1.5G", 1.5e9},      {"1.5g", 1.5e9},      {"10k", 1e4},        {"10K", 1e4},
    {"4c", 0.04},         {"4C", 0.04},         {"7f", 7e-15},       {"7F", 7e-15},
    {"1u", 1e-6},         {"1U", 1e-6},         {"1p", 1e-12},       {"1P", 1e-12},
    {"1e-9", 1e-9},       {"1E3", 1000},        {"1p5", 1e-12},      {"90deg", 9e10},
    {"", 0},              {"abc", 0},           {"n5", 0},           {"  -2.5k", -2500},
    {"+4", 4},            {"--4", 0},           {"+-4", 0},          {"5", 5},
    {".5", 0.5},          {"5.", 5},            {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
    {"1e-400", 0},        {"0x10", 16e6},       {"\t7\n", 7},        {"1.0e+2", 100},
    {"2.5 meg", 2.5e6},   {"1m2meg", 1e-3},
};

TEST(Num, ParseAppliesTheFirstSuffixLetterAnywhereInTheText) {
  // In "90deg" the d and e carry no factor, so g decides and gives 90 * 1e9 = 9e10. "0x10" is read
  // as hexadecimal 16, and its x then multiplies by 1e6. In "1m2meg" the first m wins over the
  // later meg.
  for (const ParseCase &c : kParseCases) EXPECT_DOUBLE_EQ(num_parse(c.text), c.expected) << c.text;
  EXPECT_EQ(num_parse(nullptr), 0.0);
  // The n supplies a factor here too, but a NaN times 1e-9 is still a NaN.
  EXPECT_TRUE(std::isnan(num_parse("nan")));
  EXPECT_EQ(num_parse("-inf"), -HUGE_VAL);  // 'n' gives 1e-9, which leaves infinity as it is
}

TEST(Num, ParseReadsADecimalPointInADecimalCommaLocale) {
  korvex_test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale can be made here";
  // A conversion that followed the locale would stop at the point and give 2.
  EXPECT_DOUBLE_EQ(num_parse("2.5"), 2.5);
  // The exponent and the suffix both apply: 1.5e-3 * 1e3 = 1.5.
  EXPECT_DOUBLE_EQ(num_parse("1.5e-3k"), 1.5);
  EXPECT_DOUBLE_EQ(num_parse("2,5"), 2.0);  // a comma is no decimal point
  EXPECT_EQ(take(num_to_text_short(0.125)), "0.125");
}

TEST(Num, SuffixRowsAndMultipliers) {
  EXPECT_EQ(num_suffix_multiplier("12"), 1.0);
  EXPECT_EQ(num_suffix_multiplier(""), 1.0);
  EXPECT_EQ(num_suffix_multiplier(nullptr), 1.0);
  // The a carries no factor, so the scan moves on to Meg.
  EXPECT_EQ(num_suffix_multiplier("1aMeg"), 1e6);
  EXPECT_EQ(num_suffix_multiplier("hz"), 1.0);  // 'h' and 'z' carry none
  const char *text = "5m 5meg";
  // num_suffix_row looks at the place it is given and does not search ahead. Offset 1 is the m
  // before a blank, and offset 4 is the m of meg.
  const num_suffix *milli = num_suffix_row(text + 1);
  const num_suffix *mega = num_suffix_row(text + 4);
  ASSERT_NE(milli, nullptr);
  ASSERT_NE(mega, nullptr);
  EXPECT_EQ(milli->letter, 'm');
  EXPECT_EQ(milli->multiplier, 1e-3);
  EXPECT_EQ(mega->letter, 'm');
  EXPECT_EQ(mega->multiplier, 1e6);
  EXPECT_EQ(num_suffix_row(text), nullptr);  // '5'
  EXPECT_EQ(num_suffix_row(nullptr), nullptr);
  EXPECT_EQ(num_suffix_row(""), nullptr);
}

TEST(Num, NumberFormTest) {
  struct Case {
    const char *text;
    int expected;
  };
  // The form needs a digit before the point, so ".5" fails here although num_parse reads it. "5nF"
  // passes and "5meg" does not, while "5e" passes with its e as a trailing letter and "5e+" fails.
  const Case cases[] = {
      {"5n", 1},    {"-1.5e-3", 1}, {"+7", 1},      {"5.", 1},     {"1e5", 1},
      {"10k", 1},   {"5nF", 1},     {"5e", 1},      {" 12 ", 1},   {"3.25", 1},
      {".5", 0},    {"5 n", 0},     {"1_000", 0},   {"1,000", 0},  {"12:30", 0},
      {"5meg", 0},  {"2.2meg", 0},  {"5e+", 0},     {"1e5e3", 0},  {"1.2.3", 0},
      {"abc", 0},   {"", 0},        {"+", 0},       {"1.e5", 0},   {"1E+5", 1},
      {"1.5E-3x", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(str_is_number(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(str_is_number(nullptr), 0);
}

TEST(Num, AtoiIsPlainIntegerConversion) {
  struct Case {
    const char *text;
    int32_t expected;
  };
  // Suffixes and exponents do not scale: "12k" is 12 and "1e3" stops at the e. Values out of range
  // end at the int32_t limits.
  const Case cases[] = {
      {"12k", 12},  {"  -7x", -7},     {"+3", 3},  {"3.9", 3},     {"abc", 0},
      {"", 0},      {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"1e3", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(str_atoi(c.text), c.expected) << c.text;
  EXPECT_EQ(str_atoi(nullptr), 0);
}

TEST(Num, DecimalsCountUpToTheExponent) {
  // The count takes in the point itself: ".250" makes 4 and "7." makes 1, while a text without a
  // point gives 0.
  EXPECT_EQ(num_decimals("1.250e+003"), 4);
  EXPECT_EQ(num_decimals("12"), 0);
  EXPECT_EQ(num_decimals("0.125"), 4);
  EXPECT_EQ(num_decimals("2.50E-3"), 3);
  EXPECT_EQ(num_decimals("7."), 1);
  EXPECT_EQ(num_decimals(nullptr), 0);
}

TEST(Num, ShortTextIsShortAndReadsBack) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {0, "0"},          {0.1, "0.1"},     {1.5e-7, "1.5e-7"}, {-2.5e12, "-2.5e12"},
      {1e6, "1e6"},      {123456, "123456"}, {0.3, "0.3"},
  };
  // The shorter spelling wins, so a million becomes "1e6", while 123456 stays in plain digits.
  for (const Case &c : cases) EXPECT_EQ(take(num_to_text_short(c.value)), c.expected);
  // Values with long expansions keep every digit that reads back, and extremes stay finite.
  for (double value : {1.0 / 3.0, DBL_MAX, DBL_MIN, 4.9406564584124654e-324, -0.1 / 7}) {
    std::string text = take(num_to_text_short(value));
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    // The quotient measures the relative error, since one absolute tolerance could not suit both
    // DBL_MAX and DBL_MIN. It also catches a DBL_MAX rounded up so far that it reads back as
    // infinity.
    EXPECT_NEAR(num_parse(text.c_str()) / value, 1.0, 1e-15) << text;
  }
  EXPECT_EQ(take(num_to_text_short(std::nan(""))), "nan");
}

TEST(Num, StringAtomBecomesADoubleAtomInPlace) {
  tnode *atom = tree_new_string("5n");
  // The conversion changes the atom itself, so pointers to it stay good, but its string is gone
  // afterwards.
  ASSERT_EQ(tree_string_to_double(atom, nullptr), 1);
  ASSERT_NE(tree_double(atom), nullptr);
  EXPECT_DOUBLE_EQ(*tree_double(atom), 5e-9);
  EXPECT_EQ(tree_string(atom), nullptr);
  EXPECT_EQ(tree_string_to_double(atom, nullptr), 0);  // no longer a string
  obj_release(atom);

  tnode *word = tree_new_string("abc");
  EXPECT_EQ(tree_string_to_double(word, nullptr), 0);
  // A text that is no number leaves the atom as it was.
  EXPECT_STREQ(tree_string(word), "abc");
  double given = 2.5;
  EXPECT_EQ(tree_string_to_double(word, &given), 1);  // a given value needs no number text
  EXPECT_EQ(*tree_double(word), 2.5);
  obj_release(word);
  EXPECT_EQ(tree_string_to_double(nullptr, &given), 0);

  tnode *list = tree_parse("(fwd 5)");
  // The value sits inside a list here, and the printed line shows that it keeps its place after
  // the conversion.
  tnode *value = tree_next_sibling(tree_head(list));
  EXPECT_EQ(tree_string_to_double(value, nullptr), 1);
  EXPECT_EQ(korvex_test::take(tree_to_line(list)), "(fwd 5 )");
  obj_release(list);
}

}  // namespace
