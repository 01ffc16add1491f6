/*
 * Feeds small decks through deck_regroup and deck_wrap and compares the resulting text. Both calls
 * leave the input stream with the caller, so the helpers release it as well as the result.
 */
#include "foundation/deck.h"

#include <gtest/gtest.h>

#include <string>

#include "common/owned.h"

namespace {

using korvex_test::take;

std::string text_of(stream *s) {
  std::string text = take(stream_text(s));
  obj_release(s);
  return text;
}

std::string regrouped(const char *deck, int continuation, int comment) {
  stream *in = stream_from_string(deck);
  std::string text = text_of(deck_regroup(in, continuation, comment));
  obj_release(in);
  return text;
}

std::string wrapped(const char *deck, int32_t width, int comment, int tail) {
  stream *in = stream_from_string(deck);
  std::string text = text_of(deck_wrap(in, "+", width, comment, tail, 0));
  obj_release(in);
  return text;
}

TEST(Deck, RegroupMovesCommentsBehindTheContinuationsOfTheirCard) {
  // Passing 0 for the markers selects "+" for continuations and "*" for comments. Blank lines and
  // carriage returns vanish, and the last line gains a line feed.
  EXPECT_EQ(regrouped("R1 1 2\r\n* note\r\n  + 3\r\n\r\nC1 1 0\r\n+ 5", 0, 0),
            "R1 1 2\n  + 3\n* note\nC1 1 0\n+ 5\n");
  EXPECT_EQ(regrouped("a\n; c\n& d\nb\n", '&', ';'), "a\n& d\n; c\nb\n");
  EXPECT_EQ(regrouped("* lead\nx\n", 0, 0), "* lead\nx\n");
  EXPECT_EQ(deck_regroup(nullptr, 0, 0), nullptr);
}

TEST(Deck, WrapBreaksLongLinesAndEndsEveryAssignmentsLine) {
  struct Case {
    const char *line;
    int32_t width;
    std::string expected;
  };
  // A break comes after a whole word, so a line may pass the width: at width 6 the second line "+
  // c d e" has 7 characters. Quoted values, comment lines and whatever follows the "$" tail mark
  // stay in one piece.
  const Case cases[] = {
      {"R1 a b c d e f", 6, "R1 a b \n+ c d e \n+ f \n"},
      {"x a=5 b c", 4, "x a=5\n+ b c \n"},
      {"p q = 7 r", 3, "p q=7 \n+ r \n"},
      {"a =5 b", 2, "a=5 \n+ b \n"},  // only a lone "=" takes the value after it
      {"k= v w", 2, "k=v\n+ w \n"},
      {"a b $ c d e f", 4, "a b \n+ $ c d e f \n"},
      {"name \"a long value\" z", 6, "name \"a long value\" \n+ z \n"},
      {"short", 10, "short\n"},
      {"* a comment that is long", 4, "* a comment that is long\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(wrapped(c.line, c.width, '*', '$'), c.expected) << c.line;
  stream *in = stream_from_string("x");
  EXPECT_EQ(deck_wrap(in, "+", 0, 0, 0, 0), nullptr);
  EXPECT_EQ(deck_wrap(in, nullptr, 4, 0, 0, 0), nullptr);
  EXPECT_EQ(deck_wrap(nullptr, "+", 4, 0, 0, 0), nullptr);
  obj_release(in);
}

}  // namespace
