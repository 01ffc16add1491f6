/*
 * Exercises the string helpers: copying, formatting, comparing, pattern matching, replacing,
 * splitting, path parts and file opening. Most tests are tables of inputs and results, and NULL
 * arguments have cases of their own. Returned texts go through take, which shows NULL as "<null>",
 * so a missing text and an empty one stay distinct. Split results go through strings_of or
 * atoms_of, which copy the pieces and release the container. The value behind str_switch is shared
 * by the whole process, so the tests that change it set it back to 1.
 */
#include "foundation/str.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/decimal_comma_locale.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/list.h"
#include "foundation/obj.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "run_together.h"

namespace {

using korvex_test::run_together;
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
  // The first length is 301 digits, the point and 6 decimals, 308 in all; the third is one digit,
  // the point and 150 decimals, 152.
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
  // The locale object must live until the end of the test, since the checks below need its comma
  // in force.
  korvex_test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale can be made here";
  char native[32];
  // Plain snprintf goes first to prove that the comma is really in use; otherwise the next check
  // could pass without showing anything.
  std::snprintf(native, sizeof native, "%g", 2.5);
  EXPECT_STREQ(native, "2,5");  // the host's setting is in force for everyone else
  EXPECT_EQ(take(str_printf("%g %lg %.3f %e", 2.5, 0.125, 1.5, 1e-3)),
            "2.5 0.125 1.500 1.000000e-03");
}

}  // namespace

namespace {

using korvex_test::take;

// Reduces a comparison result to -1, 0 or 1, so the table fixes only the sign and not the size of
// the difference.
int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

TEST(Str, ComparisonsAnswerNullAndIgnoreCaseWhenAsked) {
  struct Case {
    int result;
    int expected_sign;
  };
  // Two NULLs do not compare equal. str_cmp puts NULL first from either side, but str_icmp answers
  // below zero whichever side is NULL, so it gives no consistent order for sorting texts that may
  // be NULL. A count of 0 in str_icmp_n still tells "x_1" from "X_2". In the last row '[' (91)
  // ranks above "a" because the letter is compared as 'A' (65).
  const Case cases[] = {
      {str_cmp(nullptr, nullptr), -1},
      {str_cmp(nullptr, "a"), -1},
      {str_cmp("a", nullptr), 1},
      {str_cmp("abc", "abd"), -1},
      {str_ncmp("abc", "abd", 2), 0},
      {str_ncmp(nullptr, nullptr, 3), -1},
      {str_icmp("Abc", "aBC"), 0},
      {str_icmp("abc", "ABD"), -1},
      {str_icmp("b", "A"), 1},
      {str_icmp("ab", "AB c"), -1},
      {str_nicmp("megohm", "MEG", 3), 0},
      {str_nicmp("megohm", "MEG", 4), 1},
      {str_icmp(nullptr, "a"), -1},
      {str_icmp("a", nullptr), -1},
      {str_icmp_n("x_1", "X_2", 0), -1},
      // Only ASCII letters fold, so '[' (above 'Z', below 'a') keeps its place.
      {str_icmp("[", "a"), 1},
  };
  int row = 0;
  for (const Case &c : cases) EXPECT_EQ(sign(c.result), c.expected_sign) << "row " << row++;
}

TEST(Str, CaseConversionInPlace) {
  // An array and not a literal, since the conversion writes into the text. The exponent letter
  // folds like any other, while digits, '_' and '.' stay.
  char text[] = "Gain_dB 3.5e-9";
  str_upper(text);
  EXPECT_STREQ(text, "GAIN_DB 3.5E-9");
  str_lower(text);
  EXPECT_STREQ(text, "gain_db 3.5e-9");
  str_upper(nullptr);
  str_lower(nullptr);
}

TEST(Str, StarWildcardsMatchInOnePassWithoutBacktracking) {
  struct Case {
    const char *a;
    const char *b;
    bool exact;
    bool match;
  };
  // A '*' inside the pattern needs at least one character, so "a*c" refuses "ac", but a '*' at the
  // end may stand for nothing, so "abc*" takes "abc". In "abcbc" the star stops at the first 'c'
  // and the remaining "bc" spoils the match.
  const Case cases[] = {
      {"abc", "a*c", true, true},    {"ac", "a*c", true, false},
      {"abcd", "abc*", true, true},  {"abc", "abc*", true, true},
      {"a*c", "abc", true, true},    // the pattern may stand on either side
      {"a*", "b*", true, false},     // two patterns never match
      {"abc", "abc", true, true},    {"abc", "abd", true, false},
      {"ABC", "a*c", true, false},   {"ABC", "a*c", false, true},
      {"abcbc", "a*c", true, false},  // no backtracking: the '*' stops at the first 'c'
      {"ab", "a", true, false},      {nullptr, "a*", true, false},
      {"a", nullptr, false, false},
  };
  for (const Case &c : cases) {
    // Both functions answer 0 for a match, as strcmp does, whereas str_glob below answers 1.
    int result = c.exact ? str_wildcmp_exact(c.a, c.b) : str_wildcmp_nocase(c.a, c.b);
    EXPECT_EQ(result == 0, c.match) << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL");
  }
  EXPECT_EQ(str_has_star("a*"), 1);
  EXPECT_EQ(str_has_star("a"), 0);
  EXPECT_EQ(str_has_star(nullptr), 0);
}

TEST(Str, GlobMatchesQuestionMarksSetsAndStars) {
  struct Case {
    const char *a;
    const char *b;
    int match;
  };
  // The star rules are the reverse of str_wildcmp_exact: here "a*c" takes "ac", but "a*" refuses
  // "a". Braces list the characters allowed at one position, so {cx} takes 'c' or 'x' and refuses
  // 't'. For "abbc" the star covers nothing, the first 'b' matches, and the second 'b' then meets
  // 'c'.
  const Case cases[] = {
      {"data7.csv", "data?.{cx}sv", 1}, {"data?.{cx}sv", "data7.xsv", 1},
      {"data7.tsv", "data?.{cx}sv", 0}, {"a", "a*", 0},
      {"ac", "a*c", 1},                 {"abc", "a*", 1},
      {"abc", "a{bc", 0},               // a '{' without its '}' never matches
      {"abbc", "a*bc", 0},              // the '*' stops at the first 'b'
      {"x", "?", 1},                    {"", "", 1},
      {"ab", "a", 0},                   {nullptr, "a", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(str_glob(c.a, c.b), c.match) << (c.a ? c.a : "NULL") << " / " << c.b;
  EXPECT_EQ(str_has_glob("a{b"), 1);
  EXPECT_EQ(str_has_glob("ab"), 0);
  EXPECT_EQ(str_glob_match("a", nullptr), 0);
}

TEST(Str, AppendfMeasuresAndBuildsFromThePrefix) {
  EXPECT_EQ(take(str_appendf(nullptr, "%s=%d", "x", 3)), "x=3");
  EXPECT_EQ(take(str_appendf("pre", nullptr)), "pre");
  EXPECT_EQ(take(str_appendf("pre", "-%s", "post")), "pre-post");
  // NULL and "" differ as prefixes: without a format, NULL stays NULL while "" comes back as an
  // empty text.
  EXPECT_EQ(str_appendf(nullptr, nullptr), nullptr);
  EXPECT_EQ(str_appendf(nullptr, "%s", ""), nullptr);  // nothing written gives NULL
  EXPECT_EQ(take(str_appendf("", nullptr)), "");
  // Outputs far beyond a per-conversion allowance of 100 characters.
  EXPECT_EQ(take(str_appendf("v=", "%f", 1e300)).size(), 2u + 308u);
  // The precision cuts the 500 characters to 200, and the width pads the number to 300.
  EXPECT_EQ(take(str_appendf("p", "%300d|%.200s", 1, std::string(500, 'y').c_str())).size(),
            1u + 300u + 1u + 200u);
}

TEST(Str, AppendfWritesADecimalPointInAnyLocale) {
  korvex_test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale can be made here";
  EXPECT_EQ(take(str_appendf("x=", "%g", 2.5)), "x=2.5");
}

TEST(Str, ReplaceAndCharacterHelpers) {
  struct Case {
    const char *text;
    const char *target;
    const char *replacement;
    int first_only;
    std::string expected;
  };
  // With first_only set the result ends at the first replacement, so "a-b-c" gives "a+" without
  // the rest. Matches are taken from the left and do not overlap: in "aaa" the first two letters
  // become "b" and one 'a' remains. A result with no characters left is NULL, not "".
  const Case cases[] = {
      {"a-b-c", "-", "+", 1, "a+"},
      {"a-b-c", "-", "+", 0, "a+b+c"},
      {"aaa", "aa", "b", 0, "ba"},
      {"abc", "", "x", 0, "abc"},  // an empty target replaces nothing (and cannot loop)
      {"--", "-", "", 0, "<null>"},
      {"abc", "z", "y", 1, "abc"},
      {nullptr, "a", "b", 0, "<null>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(str_replace(c.text, c.target, c.replacement, c.first_only)), c.expected);
  char text[] = "a.b.c";
  str_replace_char(text, '.', '/');
  EXPECT_STREQ(text, "a/b/c");
  // The text is now "a/b/c", whose slashes stand at 1 and 3; the later one is returned as a
  // pointer into the text.
  EXPECT_EQ(str_last_char(text, '/'), text + 3);
  char empty[] = "";
  EXPECT_EQ(str_last_char(empty, 'a'), nullptr);
  EXPECT_EQ(str_last_char(text, 'z'), nullptr);
  // The answer is the character itself, and 0 when the text has none.
  EXPECT_EQ(str_first_nonblank(" \t x"), 'x');
  EXPECT_EQ(str_first_nonblank("  "), 0);
  EXPECT_EQ(str_first_nonblank(nullptr), 0);
}

TEST(Str, SwitchStartsAtOneAndTakesOnlyZeroOrOne) {
  // An argument of -1 only reads. This must be the first use of the switch in the process, or the
  // starting value is no longer seen.
  EXPECT_EQ(str_switch(-1), 1);
  EXPECT_EQ(str_switch(0), 0);
  // The switch holds 0 at this point, so the answer 0 shows that 7 was not stored.
  EXPECT_EQ(str_switch(7), 0);
  // Leaves the switch at 1, as it started.
  EXPECT_EQ(str_switch(1), 1);
}

TEST(Str, SwitchSetAndReadFromManyThreadsAtOnceStaysZeroOrOne) {
  // The threads only count wrong answers, and the expectation is checked once they are joined.
  std::atomic<int> bad{0};
  run_together(6, [&](int k) {
    for (int i = 0; i < 2000; ++i) {
      // Adding k shifts the threads against each other: at i = 0, thread 0 reads, thread 1 sets 0
      // and thread 2 sets 1.
      int v = (i + k) % 3 - 1;  // -1 reads, 0 and 1 set
      int answer = str_switch(v);
      // A set must answer its own value even if another thread changes the switch right after. A
      // read may see either value, so only the range can be checked.
      if (v >= 0 ? answer != v : answer != 0 && answer != 1) ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(str_switch(1), 1);
}

// Copies the pieces, then releases the list, so the caller must not use it afterwards. Where
// pieces point into a split text, that text must still exist during the call.
std::vector<std::string> strings_of(list *items) {
  std::vector<std::string> result;
  list_item *cursor = nullptr;
  for (void *d = list_first(items, &cursor); d; d = list_next(&cursor))
    result.emplace_back(static_cast<const char *>(d));
  obj_release(items);
  return result;
}

// Counterpart of strings_of for trees: the atoms are copied first, because the tree is released
// before returning.
std::vector<std::string> atoms_of(tnode *tree) {
  std::vector<std::string> result;
  tnode *cursor = nullptr;
  for (const char *s = tree_first_string_child(tree, &cursor); s; s = tree_next_string_child(&cursor))
    result.emplace_back(s);
  obj_release(tree);
  return result;
}

using Strings = std::vector<std::string>;

TEST(Str, SplittersCutAtSeparatorRunsAndKeepQuotedSpans) {
  // Must be writable: the pieces are zero-terminated strings inside this very array, so the
  // splitter puts their ends into it.
  char text[] = "  a\tbb  c \r\n";
  list *pieces = str_split(text, nullptr);
  ASSERT_NE(pieces, nullptr);
  // Has to come before strings_of, which releases the list. The first piece starts after two
  // blanks, hence text + 2.
  EXPECT_EQ(static_cast<char *>(list_head(pieces)->data), text + 2);  // pointers into the text
  EXPECT_EQ(strings_of(pieces), (Strings{"a", "bb", "c"}));
  // Each character of ", " separates by itself, and a run of them cuts once, so no empty piece
  // arises between the commas.
  char commas[] = "1,,2, 3";
  EXPECT_EQ(strings_of(str_split(commas, ", ")), (Strings{"1", "2", "3"}));
  char blank[] = " \t ";
  EXPECT_EQ(str_split(blank, nullptr), nullptr);
  // The quote characters stay part of the piece, and a quote that is never closed reaches to the
  // end of the text.
  EXPECT_EQ(strings_of(str_split_quoted("a |b c|d", " ", '|')), (Strings{"a", "|b c|", "d"}));
  EXPECT_EQ(strings_of(str_split_quoted("x \"open to end", nullptr, '"')),
            (Strings{"x", "\"open to end"}));
  EXPECT_EQ(str_split_quoted("   ", nullptr, '"'), nullptr);
  EXPECT_EQ(atoms_of(str_split_to_node("taps 0.1  -0.2", nullptr)),
            (Strings{"taps", "0.1", "-0.2"}));
  EXPECT_EQ(str_split_to_node(" ", " "), nullptr);
  EXPECT_EQ(str_split_to_node(nullptr, " "), nullptr);
}

TEST(Str, OperatorSplittingTakesTheNearestAndThenTheEarlierOperator) {
  // Both lists hold the same operators. At the same position the one listed first wins, so an
  // operator must come before any shorter one that begins it, or "<=" is cut into "<" and "=y".
  const char *le_first[] = {"<=", "<", nullptr};
  const char *lt_first[] = {"<", "<=", nullptr};
  const char *arith[] = {"+", "*", "", nullptr};  // the empty operator is ignored
  struct Case {
    const char *text;
    const char *separators;
    const char *const *operators;
    int quote;
    Strings expected;
  };
  // Operators become pieces of their own, while separators are dropped. Inside the quotes neither
  // cuts, so 'c+d' stays whole; a quote of 0 turns quoting off.
  const Case cases[] = {
      {"x<=y", nullptr, le_first, 0, {"x", "<=", "y"}},
      {"x<=y", nullptr, lt_first, 0, {"x", "<", "=y"}},
      {"a+b*c+", nullptr, arith, 0, {"a", "+", "b", "*", "c", "+"}},
      {"a+b 'c+d' e", " ", arith, '\'', {"a", "+", "b", "'c+d'", "e"}},
      {"a+b c*d", " ", arith, 0, {"a", "+", "b", "c", "*", "d"}},
      {"plain", nullptr, arith, 0, {"plain"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(atoms_of(str_split_ops(c.text, c.separators, c.operators, c.quote)), c.expected)
        << c.text;
  EXPECT_EQ(str_split_ops("", nullptr, arith, 0), nullptr);
  // The same operators given as a tree, in order of preference. Both calls only borrow it, so the
  // test releases it at the end.
  tnode *ops = tree_parse("(<= <)");
  EXPECT_EQ(atoms_of(str_split_ops_plain("x<=y<z", ops, 0)), (Strings{"x", "<=", "y", "<", "z"}));
  EXPECT_EQ(atoms_of(str_split_ops_node("p<q r", " ", ops, 0)), (Strings{"p", "<", "q", "r"}));
  obj_release(ops);
}

TEST(Str, PathSplitsIntoDirectoryNameAndExtension) {
  struct Case {
    const char *path;
    int result;
    std::string dir;
    std::string name;
    std::string ext;
  };
  // The result counts the directory and the extension, not the name. A leading dot starts no
  // extension, a dot inside a directory is ignored, and of several dots in the name the last one
  // cuts. "file." has an extension that is empty, not NULL, and so counts.
  const Case cases[] = {
      {"dir/sub/file.txt", 2, "dir/sub/", "file", "txt"},
      {".profile", 0, "<null>", ".profile", "<null>"},
      {"dir\\x.y/z", 1, "dir\\x.y/", "z", "<null>"},
      {"c:\\data\\taps.tbl.gz", 2, "c:\\data\\", "taps.tbl", "gz"},
      {"file.", 1, "<null>", "file", ""},
      {"name", 0, "<null>", "name", "<null>"},
      {"dir/", 1, "dir/", "", "<null>"},
  };
  for (const Case &c : cases) {
    char *dir = nullptr;
    char *name = nullptr;
    char *ext = nullptr;
    EXPECT_EQ(path_split_name(c.path, &dir, &name, &ext), c.result) << c.path;
    EXPECT_EQ(take(dir), c.dir) << c.path;
    EXPECT_EQ(take(name), c.name) << c.path;
    EXPECT_EQ(take(ext), c.ext) << c.path;
  }
  char *name = nullptr;
  // The result is still 2, so parts that the caller does not ask for are counted as well.
  EXPECT_EQ(path_split_name("a/b.c", nullptr, &name, nullptr), 2);  // unasked outputs are freed
  EXPECT_EQ(take(name), "b");
  // The output is set even for a NULL path: name still holds the earlier pointer here and must
  // come back as NULL.
  EXPECT_EQ(path_split_name(nullptr, nullptr, &name, nullptr), 0);
  EXPECT_EQ(name, nullptr);
}

TEST(Str, FileOpenAnswersNull) {
  korvex_test::ScratchDir dir;
  EXPECT_EQ(file_open(nullptr, "r"), nullptr);
  EXPECT_EQ(file_open(dir.file("x").c_str(), nullptr), nullptr);
  // Reading does not create the file, unlike the "w" below.
  EXPECT_EQ(file_open(dir.file("missing").c_str(), "r"), nullptr);
  FILE *file = file_open(dir.file("x").c_str(), "w");
  EXPECT_NE(file, nullptr);
  file_close(file);
  file_close(nullptr);
}

}  // namespace
