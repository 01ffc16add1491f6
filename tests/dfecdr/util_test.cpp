/*
 * Checks the small helpers for rounding, text comparison and copying, number reading and
 * formatting, and histogram bins. The weight is on input at the edges: null, values that are not
 * finite, overflow and steps that are not positive.
 */
#include "dfecdr/util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

TEST(Util, RoundToStep) {
  struct Case {
    double x, step;
    int64_t expected;
  };
  // A half goes to 2 or -2 here, where std::llround would give 3 or -3. A step that is not
  // positive and a NaN give 0, results beyond 64 bits stop at the ends of the range, and 3e9 shows
  // that 32 bits are not the limit.
  for (const Case &c : {Case{2.5, 1, 2}, Case{-2.6, 1, -3}, Case{2.6, 1, 3}, Case{-2.5, 1, -2},
                        Case{7, 0, 0}, Case{7, -1, 0}, Case{200, 64, 3}, Case{1e300, 1, INT64_MAX},
                        Case{-1e300, 1, INT64_MIN}, Case{NAN, 1, 0}, Case{3e9, 1, 3000000000}}) {
    EXPECT_EQ(round_to_step(c.x, c.step), c.expected) << c.x << " / " << c.step;
  }
}

TEST(Util, StricmpAndStrdup) {
  EXPECT_EQ(util_stricmp("nil", "NIL"), 0);
  EXPECT_EQ(util_stricmp("abc", "abd"), -1);
  EXPECT_EQ(util_stricmp("b", "A"), 1);
  EXPECT_EQ(util_stricmp("ab", "abc"), -1);
  // Null beside a text gives 0, the same result as a match.
  EXPECT_EQ(util_stricmp(nullptr, "x"), 0);
  char *copy = util_strdup("text");
  EXPECT_STREQ(copy, "text");
  std::free(copy);
  EXPECT_EQ(util_strdup(nullptr), nullptr);
}

TEST(Util, NumberTextIsLocaleIndependentAndSafe) {
  // A host may set a decimal-comma locale; keyword values are still read with a point.
  const char *old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = old != nullptr ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct RealCase {
    const char *text;
    double expected;
  };
  // Leading blanks and trailing text are accepted, and hexadecimal is read; a double sign is no
  // number and gives 0.
  for (const RealCase &c : {RealCase{"1e-4", 1e-4}, RealCase{"  -2.5x", -2.5}, RealCase{"+3", 3},
                            RealCase{"0x10", 16}, RealCase{"abc", 0}, RealCase{"", 0},
                            RealCase{"1e999", HUGE_VAL}, RealCase{"1e-999", 0}, RealCase{"+-1", 0}}) {
    EXPECT_EQ(util_atof(c.text), c.expected) << c.text;
  }
  EXPECT_TRUE(std::isnan(util_atof("nan")));
  EXPECT_EQ(util_atof(nullptr), 0.0);
  struct IntCase {
    const char *text;
    int32_t expected;
  };
  // Reading stops at the first character that is not a digit, so "1e3" is 1; values out of range
  // stop at the int32_t limits.
  for (const IntCase &c : {IntCase{"42", 42}, IntCase{" -7abc", -7}, IntCase{"1.9", 1}, IntCase{"1e3", 1},
                           IntCase{"99999999999999999999", INT32_MAX},
                           IntCase{"-99999999999999999999", INT32_MIN}, IntCase{"x", 0}}) {
    EXPECT_EQ(util_atoi(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(util_atoi(nullptr), 0);
  char buf[64];
  util_format_g(buf, sizeof buf, 0.5, 6);
  EXPECT_STREQ(buf, "0.5");
  util_format_g(buf, sizeof buf, 1.0 / 3.0, 20);
  EXPECT_STREQ(buf, "0.33333333333333331483");
  util_format_g(buf, sizeof buf, 1e-7, 6);
  EXPECT_STREQ(buf, "1e-07");
  // The locale belongs to the whole process. The checks above are all EXPECT, so a failure still
  // reaches this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Util, RealValuesThatAreNotFiniteCountAsMissing) {
  for (const char *text : {"nan", "inf", "-inf", "1e999", "-1e999", "NaN", "infinity"}) {
    // The 7 shows that a refused value leaves the caller's variable, and so its default,
    // untouched.
    double x = 7;
    EXPECT_EQ(util_read_real(text, &x), 0) << text;
    EXPECT_EQ(x, 7) << text;
    EXPECT_EQ(util_real_or_zero(text), 0.0) << text;
  }
  double x = 0;
  EXPECT_EQ(util_read_real(nullptr, &x), 0);
  EXPECT_EQ(util_read_real(" 2.5e-3", &x), 1);
  EXPECT_EQ(x, 2.5e-3);
  EXPECT_EQ(util_read_real("abc", &x), 1);  // no number reads as 0, as atof does
  EXPECT_EQ(x, 0.0);
}

TEST(Util, HistogramBinsRefuseOutliers) {
  int32_t bin = 123;
  // 0.0125 / 0.005 = 2.5 goes to bin 2, and the negative value mirrors it.
  EXPECT_EQ(util_hist_bin(0.0125, 0.005, &bin), 1);
  EXPECT_EQ(bin, 2);
  EXPECT_EQ(util_hist_bin(-0.0125, 0.005, &bin), 1);
  EXPECT_EQ(bin, -2);
  // Set again so that the check after the refused calls can tell that none of them wrote a bin.
  bin = 123;
  EXPECT_EQ(util_hist_bin(NAN, 0.005, &bin), 0);
  EXPECT_EQ(util_hist_bin(INFINITY, 0.005, &bin), 0);
  EXPECT_EQ(util_hist_bin(1e6, 0.005, &bin), 0);
  EXPECT_EQ(util_hist_bin(1.0, 0.0, &bin), 0);
  EXPECT_EQ(bin, 123);
  // The limit itself is still a valid bin.
  EXPECT_EQ(util_hist_bin(kHistBinLimit * 0.005, 0.005, &bin), 1);
}

}  // namespace
