/*
 * Parses short texts with the tree functions and compares the printed one-line or indented form
 * with an exact string, so reading and printing are checked together. Tree holds the node under
 * test while line or pretty renders it; streams and nodes kept as raw pointers are given back with
 * obj_release. The double format is shared state that outlives a test: num_format_precision
 * changes it for later prints, in other threads too. The later tests therefore read the current
 * format first instead of assuming one. Files go into a ScratchDir, and the last test prints trees
 * in several threads while another thread changes the format.
 */
#include "foundation/tree_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/decimal_comma_locale.h"
#include "common/file_text.h"
#include "common/scratch_dir.h"
#include "foundation/num.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "run_together.h"
#include "tree_helpers.h"

namespace {

using korvex_test::line;
using korvex_test::pretty;
using korvex_test::run_together;
using korvex_test::ScratchDir;
using korvex_test::take;
using korvex_test::Tree;

// The tree lives only for this call, so the case tables compare plain strings and hold no nodes.
std::string line_of(const char *text) {
  Tree t(text);
  return line(t.get());
}

// The number of opening parentheses is the nesting depth: a depth of 2 gives "((x))".
std::string nested(int depth) { return std::string(depth, '(') + "x" + std::string(depth, ')'); }

TEST(TreeText, PrintsTheOneLineAndThePrettyForm) {
  Tree t("(model (fwd 5) (taps 0.1 -0.2))");
  ASSERT_NE(t.get(), nullptr);
  EXPECT_STREQ(tree_name(t.get()), "model");
  EXPECT_EQ(tree_value_count(t.get()), 2);
  // The printer puts a blank after each element, the last one included, so a closing parenthesis
  // follows a blank.
  EXPECT_EQ(line(t.get()), "(model (fwd 5 ) (taps 0.1 -0.2 ) )");
  EXPECT_EQ(pretty(t.get()), "\n(model \n (fwd 5 ) \n (taps 0.1 -0.2 ) )");
  stream *s = stream_new(nullptr);
  // The last argument is a starting indent added to every line: "(fwd 5 )" stands one column in
  // with no indent and three columns in with 2.
  tree_print(t.get(), s, 2);
  EXPECT_EQ(take(stream_text(s)), "\n  (model \n   (fwd 5 ) \n   (taps 0.1 -0.2 ) )");
  obj_release(s);
}

TEST(TreeText, ReadsWhatHostsSend) {
  struct Case {
    const char *text;
    const char *expected;
  };
  // The expected strings show what was read and what needs quotes on output: "7.0" loses its
  // quotes because nothing in it calls for them, while "my dir/coef (1).txt" keeps them for its
  // blank and parentheses.
  const Case cases[] = {
      // sub-expressions with no blank between them
      {"(tx(fwd 5)(pre 1))", "(tx (fwd 5 ) (pre 1 ) )"},
      // CRLF line ends, tabs and comments at line ends
      {"(tx\r\n\t(fwd 5) ; five taps\r\n\t(pre 1)\r\n)\r\n", "(tx (fwd 5 ) (pre 1 ) )"},
      // quoted strings with blanks and parentheses
      {"(tx (coeffout \"my dir/coef (1).txt\"))", "(tx (coeffout \"my dir/coef (1).txt\" ) )"},
      // IBIS-AMI reserved and model-specific sections
      {"(korvex (Reserved_Parameters (AMI_Version \"7.0\") (Init_Returns_Impulse True)"
       " (GetWave_Exists True)) (Model_Specific (taps 0.1 -0.2 0.7) (coeffout \"coef.txt\")))",
       "(korvex (Reserved_Parameters (AMI_Version 7.0 ) (Init_Returns_Impulse True ) "
       "(GetWave_Exists True ) ) (Model_Specific (taps 0.1 -0.2 0.7 ) (coeffout coef.txt ) ) )"},
      // a comment glued to a token does not end it
      {"(x abc;note\ndef)", "(x abcdef )"},
      // an empty pair of quotes adds nothing; quotes join parts of one token
      {"(a \"\" b)", "(a b )"},
      {"(a x\"y z\"w)", "(a \"xy zw\" )"},
      // the end of the input closes what is open; text after the first list is ignored
      {"(a (b 1", "(a (b 1 ) )"},
      {"  \n(a) (b)", "(a )"},
      {"()", "()"},
      // every byte value is text, 0xFF included
      {"(a \xFF b)", "(a \xFF b )"},
  };
  for (const Case &c : cases) EXPECT_EQ(line_of(c.text), c.expected) << c.text;
}

TEST(TreeText, RefusesTextThatDoesNotOpenWithAParenthesis) {
  // Only blanks and line ends may come before the first parenthesis. Even a leading comment is
  // refused here, while the list-reading functions skip it.
  for (const char *text : {"", "   ", ")", "abc (a)", "; comment\n(a)"})
    EXPECT_EQ(tree_parse(text), nullptr) << text;
  EXPECT_EQ(tree_parse(nullptr), nullptr);
  EXPECT_EQ(tree_parse_fp(nullptr), nullptr);
  EXPECT_EQ(tree_read_file(nullptr), nullptr);
  EXPECT_EQ(tree_read_file("/nonexistent/params.txt"), nullptr);
}

TEST(TreeText, FilesBeyondTheStreamBoundAreNotParsed) {
  ScratchDir dir;
  // A list that opens and never closes, padded with blanks (a sparse tail of zeros would end the
  // parse at once): read without a bound it would be parsed to its end.
  const std::string open_list = "(a " + std::string(4096, ' ');
  const std::string beyond = dir.write("beyond.txt", open_list);
  const std::string within = dir.write("within.txt", "(a (b 1))");
  // truncate lengthens the file to one byte over the bound. The 4099 bytes already written stay in
  // front and the added bytes read as zeros, so the file begins like a list that could be parsed.
  ASSERT_EQ(truncate(beyond.c_str(), kStreamMaxFileBytes + 1), 0);
  EXPECT_EQ(tree_read_file(beyond.c_str()), nullptr);
  EXPECT_EQ(tree_read_lists_file(beyond.c_str()), nullptr);
  // This device never reports an end of file, so the call has to give up by itself for the test to
  // finish.
  EXPECT_EQ(tree_read_file("/dev/zero"), nullptr);
  Tree read(tree_read_file(within.c_str()));
  EXPECT_EQ(line(read.get()), "(a (b 1 ) )");
  Tree lists(tree_read_lists_file(within.c_str()));
  EXPECT_NE(lists.get(), nullptr);
}

TEST(TreeText, QuotedTokensKeepTheirTextAndMarker) {
  Tree t("(x \"a b(c)\" 'q)");
  tnode *quoted = tree_next_sibling(tree_head(t.get()));
  EXPECT_STREQ(tree_string(quoted), "a b(c)");
  // The flag does not tell of double quotes. Those are dropped on reading and put back on printing
  // when the text needs them; only a leading single quote sets the flag, and that character stays
  // part of the text.
  EXPECT_EQ(tree_is_quoted(quoted), 0);
  tnode *single = tree_tail(t.get());
  EXPECT_STREQ(tree_string(single), "'q");
  EXPECT_EQ(tree_is_quoted(single), 1);
  EXPECT_EQ(line(t.get()), "(x \"a b(c)\" 'q )");
}

TEST(TreeText, TextHoldingACommentCharacterPrintsQuotedAndReadsBack) {
  Tree t("(x \"a;b\" plain)");
  EXPECT_STREQ(tree_string(tree_next_sibling(tree_head(t.get()))), "a;b");
  std::string printed = line(t.get());
  EXPECT_EQ(printed, "(x \"a;b\" plain )");
  // Printed without quotes, the semicolon would start a comment that swallows "b", the next token
  // and the closing parenthesis.
  Tree again(printed.c_str());
  EXPECT_EQ(line(again.get()), printed);
  for (const char *text : {"a b", "a\tb", "a\r", "(", ")", ";"}) EXPECT_EQ(text_needs_quotes(text), 1);
  // A double quote, an empty text and a bar do not ask for quotes. The bar opens a comment only in
  // tree_parse_bar.
  for (const char *text : {"ab", "a\"b", "", "a|b"}) EXPECT_EQ(text_needs_quotes(text), 0);
  EXPECT_EQ(text_needs_quotes(nullptr), 0);
}

TEST(TreeText, PrintedFormsReadBackToTheSameTree) {
  const char *texts[] = {
      "(a (b \"x y\" (c)) d)",
      "(korvex (Model_Specific (taps 0.1 -0.2) (note \"1;2 (3)\")) (Reserved_Parameters))",
      "((()) (x) \"\t\")",
      "(a 'b \"c\r\nd\")",
  };
  // Each text is printed, parsed again and printed again, and the two prints have to agree. The
  // one-line and the indented form take separate ways, since the indented one adds line breaks the
  // parser must read as blanks.
  for (const char *text : texts) {
    Tree first(text);
    std::string one_line = line(first.get());
    std::string pretty_form = pretty(first.get());
    Tree from_line(one_line.c_str());
    Tree from_pretty(pretty_form.c_str());
    EXPECT_EQ(line(from_line.get()), one_line) << text;
    EXPECT_EQ(pretty(from_pretty.get()), pretty_form) << text;
  }
}

TEST(TreeText, NestingIsBoundedByTheDepthLimit) {
  // With two levels the print would be "((x ) )", 7 characters, which is 2 x 3 + 1.
  std::string deepest = nested(kTreeMaxDepth);
  Tree ok(deepest.c_str());
  ASSERT_NE(ok.get(), nullptr);
  // "(x )" inside, then "(" and " )" around it at every level
  EXPECT_EQ(line(ok.get()).size(), static_cast<size_t>(kTreeMaxDepth) * 3 + 1);
  Tree copy(tree_copy(ok.get()));
  EXPECT_EQ(line(copy.get()), line(ok.get()));
  std::string too_deep = nested(kTreeMaxDepth + 1);
  EXPECT_EQ(tree_parse(too_deep.c_str()), nullptr);
  // A good list comes first in the stream, yet the result is null: one list that is too deep
  // discards the lists already read.
  stream *s = stream_from_string(("(a) " + too_deep).c_str());
  EXPECT_EQ(tree_read_lists(s, 0), nullptr);
  obj_release(s);
}

TEST(TreeText, BarCommentsAndStreamParsingIntoAList) {
  // The bar takes the place of the semicolon as comment character, so "b;x" is read as one token.
  // It is printed in quotes because the default parser would cut it at the semicolon.
  Tree bar(tree_parse_bar("(a |note\n b;x)"));
  EXPECT_EQ(line(bar.get()), "(a \"b;x\" )");
  tnode *list = tree_new_list("into");
  // The text starts inside the list: its opening parenthesis is missing because the node passed in
  // stands for it, and the second closing parenthesis ends the reading.
  stream *s = stream_from_string(" 1 (2 3)) rest");
  EXPECT_EQ(tree_parse_stream(list, s, nullptr), list);
  EXPECT_EQ(line(list), "(into 1 (2 3 ) )");
  EXPECT_EQ(stream_getc(s), ' ');  // reading stopped at the closing parenthesis
  obj_release(s);
  obj_release(list);
  tnode *atom = tree_new_string("a");
  s = stream_from_string("(b)");
  // Only a list node can take what is parsed, so an atom as the target gives null.
  EXPECT_EQ(tree_parse_stream(atom, s, nullptr), nullptr);
  obj_release(s);
  obj_release(atom);
}

TEST(TreeText, ReadListsSkipsCommentsAndHonoursTheLimit) {
  const char *text = "; header\n(a 1)\njunk (b 2) ; (not a list)\n(c 3)";
  struct Case {
    int limit;
    const char *expected;
  };
  // A limit of 0 or below means no limit. Above that, limit n lets n - 1 lists through but at
  // least one: 1 and 2 both give "(a 1 )" alone, and 3 adds "(b 2 )".
  const Case cases[] = {{0, "((a 1 ) (b 2 ) (c 3 ) )"}, {-1, "((a 1 ) (b 2 ) (c 3 ) )"},
                        {1, "((a 1 ) )"}, {2, "((a 1 ) )"}, {3, "((a 1 ) (b 2 ) )"}};
  for (const Case &c : cases) {
    // The cast only satisfies the parameter type. The text is a string literal, so the function
    // must not write to it.
    Tree lists(tree_read_lists_source(const_cast<char *>(text), 0, c.limit));
    EXPECT_EQ(line(lists.get()), c.expected) << c.limit;
  }
  // Finding no list gives null, not an empty list. The next line shows that tree_parse refuses a
  // leading comment that the list reader skips.
  EXPECT_EQ(tree_read_lists_source(const_cast<char *>("no lists"), 0, 0), nullptr);
  EXPECT_EQ(tree_parse("; header\n(a 1)"), nullptr);
}

TEST(TreeText, FilesAreWrittenAndReadBack) {
  ScratchDir dir;
  std::string path = dir.file("params.txt");
  Tree t("(model (fwd 5))");
  ASSERT_EQ(tree_write_file(t.get(), path.c_str(), nullptr), 1);
  // The file holds the indented form followed by one more line end.
  EXPECT_EQ(korvex_test::read_text(path), "\n(model \n (fwd 5 ) )\n");
  Tree back(tree_read_file(path.c_str()));
  EXPECT_EQ(line(back.get()), "(model (fwd 5 ) )");
  EXPECT_EQ(tree_write_file(t.get(), nullptr, nullptr), 0);
  EXPECT_EQ(tree_write_file(nullptr, path.c_str(), nullptr), 0);
  EXPECT_EQ(tree_write_file(t.get(), dir.file("missing/x").c_str(), nullptr), 0);

  std::string two = dir.file("two.txt");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(two) << "(a)\r\n(b 1)\r\n";
  Tree lists(tree_read_lists_file(two.c_str()));
  EXPECT_EQ(line(lists.get()), "((a ) (b 1 ) )");
  FILE *file = std::fopen(two.c_str(), "r");
  Tree first(tree_parse_fp(file));
  EXPECT_EQ(line(first.get()), "(a )");
  Tree second(tree_read_lists_fp(file, 0));  // the FILE goes on after the first list
  EXPECT_EQ(line(second.get()), "((b 1 ) )");
  std::fclose(file);
}

TEST(TreeText, DoublesUseTheNumberFormatInTheCLocale) {
  Tree t(tree_new_list("v"));
  double values[] = {0.1, 2.5, 1e-9, 1.0 / 3};
  for (double &v : values) tree_add_node(t.get(), tree_new_double(&v));
  // Six significant digits are the default, so this test has to run before anything in the same
  // process sets another precision.
  EXPECT_EQ(line(t.get()), "(v 0.1 2.5 1e-09 0.333333 )");
  {
    korvex_test::DecimalCommaLocale comma;
    if (comma.active()) {
      EXPECT_EQ(line(t.get()), "(v 0.1 2.5 1e-09 0.333333 )");
    }
  }
  int current = 0;
  // A request of 4 gives the plain "%lg", which prints six digits. The pointer receives the
  // precision in force before the call, so the request for 16 below still reports 6.
  EXPECT_STREQ(num_format_precision(4, &current), "%lg");
  EXPECT_EQ(current, 6);
  EXPECT_STREQ(num_format_precision(16, &current), "%.16lg");
  EXPECT_EQ(current, 6);
  // A request of 0 only reports the precision and changes nothing. The 16 digits stay in force
  // after this test.
  num_format_precision(0, &current);
  EXPECT_EQ(current, 16);
  EXPECT_STREQ(num_format(), "%.16lg");
  EXPECT_EQ(line(t.get()), "(v 0.1 2.5 1e-09 0.3333333333333333 )");
}

char *describe(void *data) { return str_printf("<%d>", *static_cast<int *>(data)); }

TEST(TreeText, UserDataPrintsThroughItsToStringAndOtherAtomsPrintNothing) {
  Tree t(tree_new_list("x"));
  int value = 42;
  tree_add_userdata(t.get(), &value, nullptr);
  // The callback is set on the node just added, the tail. The second user data node gets none and
  // so prints nothing.
  obj_set_prop(tree_tail(t.get()), reinterpret_cast<void *>(&describe), kPropToString, nullptr);
  tree_add_userdata(t.get(), &value, nullptr);
  double z[2] = {1, 2};
  tree_add_node(t.get(), tree_new_complex(z));
  tree_add_node(t.get(), tree_new_string(""));
  EXPECT_EQ(line(t.get()), "(x <42>    )");  // the silent atoms leave their blanks
  EXPECT_EQ(take(tree_to_text(nullptr)), "<null>");
  Tree atom(tree_new_string("a b"));
  EXPECT_EQ(line(atom.get()), "\"a b\"");
}

TEST(TreeText, TokensAndAddKind) {
  stream *s = stream_from_string("  abc\"d e\"f(g");
  // Quotes join their content to the token, blank included. The unquoted parenthesis ends the
  // token and stays in the stream, as the next read shows.
  EXPECT_EQ(take(tree_read_token(s, " ", ";")), "abcd ef");
  EXPECT_EQ(stream_getc(s), '(');
  obj_release(s);
  s = stream_from_string("   ");
  // Blanks up to the end of the input give null, not an empty token.
  EXPECT_EQ(tree_read_token(s, " ", ";"), nullptr);
  obj_release(s);
  Tree t(tree_new_list("k"));
  int inserted = 0;
  double v = 1.5;
  // A successful add sets the flag to 1 and makes the list the owner of the node. Without a list,
  // as below, nothing is made and the flag goes back to 0.
  tnode *node = tree_add_kind(&v, kNodeDouble, t.get(), nullptr, &inserted);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(obj_owner(node), t.get());
  EXPECT_EQ(tree_add_kind(&v, kNodeDouble, nullptr, nullptr, &inserted), nullptr);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(line(t.get()), "(k 1.5 )");
}

TEST(TreeText, NumberFormatPrecisionIsCutAtNinetyNineDigits) {
  struct Case {
    int n;
    const char *format;
  };
  // A digit count of 10^9 once made one double print for more than half a minute.
  const Case cases[] = {{7, "%.7lg"},        {99, "%.99lg"},     {100, "%.99lg"},
                        {1000000000, "%.99lg"}, {INT_MAX, "%.99lg"}, {12, "%.12lg"}};
  // Asking with 0 first fetches the precision that earlier tests left, so the cases do not depend
  // on the order of the tests.
  int expected_previous = 0;
  num_format_precision(0, &expected_previous);
  for (const Case &c : cases) {
    int previous = -1;
    EXPECT_STREQ(num_format_precision(c.n, &previous), c.format) << c.n;
    EXPECT_EQ(previous, expected_previous) << c.n;
    // Skipping "%." leaves "99lg", from which stoi takes 99. After a request for 100 the next call
    // therefore has to report 99, the precision used, and not the one asked for.
    expected_previous = std::stoi(c.format + 2);
  }
  num_format_precision(1000000000, nullptr);
  double tenth = 0.1;
  Tree t(tree_new_list("v"));
  tree_add_node(t.get(), tree_new_double(&tenth));
  EXPECT_EQ(line(t.get()), "(v " + take(str_printf("%.99lg", tenth)) + " )");
}

// The line a tree of these values prints as with one given format.
std::string line_with(const std::vector<double> &values, const char *format) {
  std::string text = "(v ";
  for (double v : values) text += take(str_printf(format, v)) + " ";
  return text + ")";
}

TEST(TreeText, TreesPrintedInThreadsWhileTheFormatChangesUseOneWholeFormatEach) {
  const std::vector<double> values = {0.1, 1.0 / 3, 2.5, 1e-9, 31415926.535897932};
  // The format in force now is allowed too, since a printer may finish a line before the setter
  // makes its first change.
  std::set<std::string> allowed = {line_with(values, num_format())};
  for (int n = 7; n <= kNumFormatMaxPrecision; ++n) {
    // There is one line for each whole format. A mixed line, such as 1/3 with 7 digits beside
    // 31415926.535897932 with 9, matches no entry.
    allowed.insert(line_with(values, ("%." + std::to_string(n) + "lg").c_str()));
  }
  constexpr int kPrinters = 4;
  constexpr int kPrints = 400;
  std::atomic<int> printing{kPrinters};
  std::atomic<int> bad_lines{0};
  std::atomic<int> bad_short{0};
  std::atomic<int> bad_precision{0};
  run_together(kPrinters + 1, [&](int k) {
    if (k == kPrinters) {  // the setter, until the printers are done
      for (int n = 7; printing.load() > 0; n = n == kNumFormatMaxPrecision ? 7 : n + 1) {
        int previous = 0;
        num_format_precision(n, &previous);
        // The lower end is 6, not 7, because the plain "%lg" may have been in force before the
        // first change.
        if (previous < 6 || previous > kNumFormatMaxPrecision) ++bad_precision;
      }
      return;
    }
    // Each printer prints its own tree, as separate model instances do.
    Tree t(tree_new_list("v"));
    // v ends with each round of the loop, so the node must hold its own copy of the number.
    for (double v : values) tree_add_node(t.get(), tree_new_double(&v));
    for (int i = 0; i < kPrints; ++i) {
      if (!allowed.count(line(t.get()))) ++bad_lines;
      // The short form has to stay "0.1" whatever precision the setter has chosen at that moment.
      if (take(num_to_text_short(0.1)) != "0.1") ++bad_short;
    }
    // The setter loops until this count reaches 0, so each printer has to get here; leaving the
    // function earlier would keep the setter running for ever.
    --printing;
  });
  EXPECT_EQ(bad_lines.load(), 0);
  EXPECT_EQ(bad_short.load(), 0);
  EXPECT_EQ(bad_precision.load(), 0);
}

}  // namespace
