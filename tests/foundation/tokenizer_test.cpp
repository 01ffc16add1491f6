/*
 * Checks that a string, a caller's stream or a file is cut into the right tokens, with and without
 * quoting characters. Most tests build a tokenizer, drain it through all_tokens and compare the
 * collected strings with an expected list. A token comes back as an allocated string that the test
 * frees with mem_free, while tokenizers and streams are released with obj_release.
 */
#include "foundation/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"

namespace {

using Tokens = std::vector<std::string>;

// Reads until tokenizer_next answers null. The text is copied into a std::string before mem_free,
// so the result outlives both the token and the tokenizer.
Tokens all_tokens(tokenizer *t) {
  Tokens tokens;
  while (char *token = tokenizer_next(t)) {
    tokens.emplace_back(token);
    mem_free(token);
  }
  return tokens;
}

TEST(Tokenizer, CutsAtSeparatorRunsAndQuotedSpans) {
  struct Case {
    const char *text;
    const char *separators;
    const char *open;
    const char *close;
    Tokens expected;
  };
  // Null separators select a default set, which holds at least space, tab, carriage return and
  // newline, as the blank-only row shows. In x"y z"w the opening quote does not start a new token,
  // so x joins y z; the closing quote ends it and w stands alone.
  const Case cases[] = {
      {"(0 1) (2n 3)", " ()\t\r\n", nullptr, nullptr, {"0", "1", "2n", "3"}},
      {"  a b  ", nullptr, nullptr, nullptr, {"a", "b"}},
      {"x\"y z\"w", nullptr, "\"", "\"", {"xy z", "w"}},
      {"a \"unterminated span", nullptr, "\"", "\"", {"a", "unterminated span"}},
      {"[multi\nline] next", nullptr, "[", "]", {"multi\nline", "next"}},
      // An empty quoted span is no token and does not end the input.
      {"a \"\" b \"\"", nullptr, "\"", "\"", {"a", "b"}},
      {"\"\"x", nullptr, "\"", "\"", {"x"}},
      {"", nullptr, nullptr, nullptr, {}},
      {" \t\r\n ", nullptr, nullptr, nullptr, {}},
  };
  for (const Case &c : cases) {
    tokenizer *t = tokenizer_from_string(c.text, c.separators, c.open, c.close);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(all_tokens(t), c.expected) << c.text;
    EXPECT_EQ(tokenizer_next(t), nullptr);  // the end stays the end
    obj_release(t);
  }
}

TEST(Tokenizer, ReadsTheCallersStreamAndLeavesItAlive) {
  stream *s = stream_from_string("one two  three");
  // The tokenizer only borrows s. It is released first, and s is still read afterwards and
  // released on its own.
  tokenizer *t = tokenizer_new(s, nullptr, nullptr, nullptr);
  char *first = tokenizer_next(t);
  EXPECT_STREQ(first, "one");
  mem_free(first);
  EXPECT_EQ(stream_getc(s), 't');  // the separator after a token is consumed, the next kept
  // Puts the peeked character back, so that the remaining text starts with the t of two.
  stream_ungetc('t', s);
  obj_release(t);
  char *rest = stream_rest_text(s);
  EXPECT_STREQ(rest, "two  three");
  mem_free(rest);
  obj_release(s);
  EXPECT_EQ(tokenizer_new(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(tokenizer_from_string(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(tokenizer_next(nullptr), nullptr);
}

TEST(Tokenizer, SeparatorsCanBeReplacedAndHandedBack) {
  tokenizer *t = tokenizer_from_string("a b;c d", " ", nullptr, nullptr);
  char *old = nullptr;
  EXPECT_EQ(tokenizer_set_separators(t, ";", &old), 1);
  // The former set comes back as a string the caller has to free. With ; installed, a space is
  // ordinary text and "a b" stays whole.
  EXPECT_STREQ(old, " ");
  mem_free(old);
  EXPECT_EQ(all_tokens(t), (Tokens{"a b", "c d"}));
  obj_release(t);

  // Null means the default set here, but in the later call to tokenizer_set_separators it removes
  // separation altogether.
  tokenizer *whole = tokenizer_from_string("a b \"c d\" e", nullptr, "\"", "\"");
  EXPECT_EQ(tokenizer_set_separators(whole, nullptr, nullptr), 1);  // no separators at all
  // One token up to the closing quote, which ends it; the rest is the next token.
  EXPECT_EQ(all_tokens(whole), (Tokens{"a b c d", " e"}));
  obj_release(whole);
  EXPECT_EQ(tokenizer_set_separators(nullptr, " ", nullptr), 0);
}

TEST(Tokenizer, OpensFilesByTheirPathAndClosesThem) {
  korvex_test::ScratchDir dir;
  std::string path = dir.file("wave.pwl");
  FILE *file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("(0 0)\n(1n 0.5) 'two words'\n", file);
  // Closing flushes the buffered text, which the tokenizer could otherwise miss when it opens the
  // same path.
  std::fclose(file);
  tokenizer *t = tokenizer_open_file(path.c_str(), " ()\t\r\n");
  ASSERT_NE(t, nullptr);
  // Without quoting characters ' is ordinary text, so the quoted pair is split at its space and
  // both marks stay in the tokens.
  EXPECT_EQ(all_tokens(t), (Tokens{"0", "0", "1n", "0.5", "'two", "words'"}));
  obj_release(t);
  tokenizer *quoted = tokenizer_open_file_quoted(path.c_str(), " ()\t\r\n", "'", "'");
  EXPECT_EQ(all_tokens(quoted), (Tokens{"0", "0", "1n", "0.5", "two words"}));
  obj_release(quoted);
  EXPECT_EQ(tokenizer_open_file(dir.file("missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(tokenizer_open_file(nullptr, nullptr), nullptr);
  // "stdin" names a file like any other, not the process's input.
  EXPECT_EQ(tokenizer_open_file("stdin", nullptr), nullptr);
}

}  // namespace
