#include "foundation/str.h"

#include <gtest/gtest.h>

#include <string>

#include "common/decimal_comma_locale.h"
#include "common/owned.h"
#include "foundation/obj.h"

namespace {

using korvex_test::take;

TEST(Str, DupCopiesAndAnswersNull) {
  const char *text = "abc";
  char *copy = str_dup(text);
  EXPECT_NE(copy, text);
  EXPECT_EQ(take(copy), "abc");
  EXPECT_EQ(str_dup(nullptr), nullptr);
  EXPECT_EQ(take(str_dup("")), "");
}

TEST(Str, PrintfFitsOutputThatAnEstimateWouldNot) {
  // A "length plus 100 per conversion" estimate overflows on each of these.
  struct Case {
    std::string produced;
    size_t length;
  };
  const Case cases[] = {
      {take(str_printf("%f", 1e300)), 308},
      {take(str_printf("%250s|%-200d|", "x", 5)), 250 + 1 + 200 + 1},
      {take(str_printf("%.150f", 1.0)), 152},
      {take(str_printf("%s=%d", "x", 3)), 3},
      {take(str_printf("%%")), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.produced.size(), c.length) << c.produced.substr(0, 40);
  EXPECT_EQ(take(str_printf("%s=%d", "x", 3)), "x=3");
  EXPECT_EQ(str_printf(nullptr), nullptr);
}

TEST(Str, PrintfWritesNumbersWithADecimalPointInAnyLocale) {
  korvex_test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale can be made here";
  char native[32];
  std::snprintf(native, sizeof native, "%g", 2.5);
  EXPECT_STREQ(native, "2,5");  // the host's setting is in force for everyone else
  EXPECT_EQ(take(str_printf("%g %lg %.3f %e", 2.5, 0.125, 1.5, 1e-3)),
            "2.5 0.125 1.500 1.000000e-03");
}

}  // namespace
