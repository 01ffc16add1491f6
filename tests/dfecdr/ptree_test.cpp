/*
 * Checks the expression tree from parsing through lookup and editing to destruction, and the
 * character buffer used on its own in the last test. Most cases parse a short text or a scratch
 * file, hold the root in Tree so that it is destroyed even when an ASSERT leaves the test early,
 * and compare what the lookups or values_of read back. Text and file input follow different
 * comment rules and so have separate cases.
 */
#include "dfecdr/ptree.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TreeDeleter {
  void operator()(ptree_node *n) const { ptree_destroy(n); }
};
using Tree = std::unique_ptr<ptree_node, TreeDeleter>;

// The values of a named list as texts ("<list>" for a list value).
std::vector<std::string> values_of(const ptree_node *list) {
  std::vector<std::string> out;
  // Starts after the first child, which holds the list's name. A child without text is itself a
  // list, so (v 1 (w 2) 3) gives "1", "<list>", "3".
  for (const ptree_node *c = ptree_next(ptree_first_child(list)); c != nullptr; c = ptree_next(c))
    out.push_back(ptree_text(c) != nullptr ? ptree_text(c) : "<list>");
  return out;
}

using dfecdr_test::TempDir;

TEST(Ptree, ParsesNamedListsAndValues) {
  Tree t(ptree_parse("(dfe (ndfe 5) (mu 1e-4))"));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(ptree_name(t.get()), "dfe");
  // The name is not counted, only the two sub-lists after it.
  EXPECT_EQ(ptree_value_count(t.get()), 2);
  const ptree_node *ndfe = ptree_find(t.get(), "ndfe");
  ASSERT_NE(ndfe, nullptr);
  EXPECT_STREQ(ptree_value(ndfe), "5");
  EXPECT_STREQ(ptree_value(ptree_find(t.get(), "mu")), "1e-4");
  // Walking the named children passes over the plain text "dfe" and goes from ndfe to mu. The
  // comparison is by address: both routes must reach the same node.
  EXPECT_EQ(ptree_next_named(ptree_first_named(t.get())), ptree_find(t.get(), "mu"));
  // Blanks between sub-expressions are optional.
  Tree tight(ptree_parse("(drelan2(ndfe 5)(mu 0.01))"));
  EXPECT_STREQ(ptree_value(ptree_find(tight.get(), "mu")), "0.01");
}

TEST(Ptree, StringTokenRules) {
  struct Case {
    const char *text;
    std::vector<std::string> values;
  };
  // A '|' comment swallows its line end without ending the token, so 1 and 2 join to "12". Quotes
  // protect blanks, brackets and comment signs and may open in the middle of a token; an empty
  // pair adds no value, and an unclosed one runs to the end of the text. Only the first list is
  // returned, whatever follows it.
  const std::vector<Case> cases = {
      {"(v 1 ;comment\n 2)", {"1", "2"}},
      {"(v 1|comment\n2)", {"12"}},
      {"(v \"a b\" c)", {"a b", "c"}},
      {"(v \"\" c)", {"c"}},
      {"(v \"(x;y|z)\")", {"(x;y|z)"}},
      {"(v ab\"c d\"e)", {"abc de"}},
      {"(v \"open to the end", {"open to the end"}},
      {"(v 1 (w 2) 3)", {"1", "<list>", "3"}},
      {"  (v a)(w b)", {"a"}},
  };
  for (const auto &c : cases) {
    Tree t(ptree_parse(c.text));
    ASSERT_NE(t, nullptr) << c.text;
    EXPECT_EQ(values_of(t.get()), c.values) << c.text;
  }
}

TEST(Ptree, MalformedTextYieldsNull) {
  // Only blanks may stand before the first '(': a stray word or ')' rejects the text even when a
  // complete list follows.
  for (const char *text : {"", "   ", "x (a 1)", ") (a 1)", "no list"})
    EXPECT_EQ(ptree_parse(text), nullptr) << text;
  EXPECT_EQ(ptree_parse(nullptr), nullptr);
  // Unbalanced '(' keeps the lists as far as they were read.
  Tree t(ptree_parse("(a (b 1) (c 2"));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(ptree_value(ptree_find(t.get(), "c")), "2");
}

TEST(Ptree, LookupsDoNotDescendAndNeedTextValues) {
  Tree t(ptree_parse("(root (outer (inner 1)) (lst (x 1)) (empty))"));
  // Only direct children are searched, so reaching inner takes one lookup per level.
  EXPECT_EQ(ptree_find(t.get(), "inner"), nullptr);
  EXPECT_NE(ptree_find(ptree_find(t.get(), "outer"), "inner"), nullptr);
  EXPECT_EQ(ptree_value(ptree_find(t.get(), "lst")), nullptr);
  EXPECT_EQ(ptree_value(ptree_find(t.get(), "empty")), nullptr);
  EXPECT_EQ(ptree_value_count(ptree_find(t.get(), "empty")), 0);
  // Names are matched with their case.
  EXPECT_EQ(ptree_find(t.get(), "Root"), nullptr);
  EXPECT_EQ(ptree_find(nullptr, "x"), nullptr);
  EXPECT_EQ(ptree_value(nullptr), nullptr);
}

TEST(Ptree, RemovingAMiddlePayloadRelinksNeighbours) {
  Tree list(ptree_new());
  int freed = 0;
  // A lambda can serve as a plain function pointer only if it captures nothing, so the count is
  // reached through a static pointer.
  static int *counter;
  counter = &freed;
  auto release = [](void *p) {
    ++*counter;
    std::free(p);
  };
  for (int i = 0; i < 3; ++i) ptree_append(list.get(), std::malloc(4), release);
  ASSERT_EQ(list->child_count, 3);
  ptree_node *first = ptree_first_child(list.get());
  ptree_node *middle = ptree_next(first);
  ptree_node *last = ptree_last_child(list.get());
  ptree_remove(middle);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(list->child_count, 2);
  EXPECT_EQ(ptree_next(first), last);
  EXPECT_EQ(ptree_prev(last), first);
  ptree_remove(first);
  EXPECT_EQ(ptree_first_child(list.get()), last);
  EXPECT_EQ(ptree_prev(last), nullptr);
  // Destroying the list releases the one payload still in it; the two removed before were already
  // counted, which makes 3 and shows that none is released twice.
  list.reset();
  EXPECT_EQ(freed, 3);
  // A NULL payload adds nothing.
  Tree other(ptree_new());
  EXPECT_EQ(ptree_append(other.get(), nullptr, release), other.get());
  EXPECT_EQ(other->child_count, 0);
}

TEST(Ptree, DeepNestingNeedsNoStack) {
  // Deep enough that one call frame per level would risk exhausting the stack, in parsing as well
  // as in the destruction when t goes out of scope.
  const int depth = 200000;
  std::string text(depth, '(');
  text += "x 1";
  text += std::string(depth, ')');
  Tree t(ptree_parse(text.c_str()));
  ASSERT_NE(t, nullptr);
  const ptree_node *n = t.get();
  // The root counts as level 1. The loop stops at the innermost list, whose first child is the
  // text "x" and not another list.
  int levels = 1;
  while (ptree_first_child(n) != nullptr && ptree_text(ptree_first_child(n)) == nullptr) {
    n = ptree_first_child(n);
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_STREQ(ptree_value(n), "1");
}

TEST(Ptree, FileSyntaxUsesOnlySemicolonComments) {
  TempDir dir;
  const std::string path =
      dir.write("params.txt", "; leading comments are not allowed in front of the list\n");
  EXPECT_EQ(ptree_read_file(path.c_str()), nullptr);
  // In a file '|' is an ordinary character, so a|b stays whole, while ';' drops the rest of its
  // line. The second list is ignored, as in text input.
  const std::string ok = dir.write("ok.txt", "(dfein a|b ; dropped\n \"q u\" (coeff 0.1 0.05)) (next 1)");
  Tree t(ptree_read_file(ok.c_str()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(values_of(t.get()), (std::vector<std::string>{"a|b", "q u", "<list>"}));
  EXPECT_EQ(values_of(ptree_find(t.get(), "coeff")), (std::vector<std::string>{"0.1", "0.05"}));
  EXPECT_EQ(ptree_read_file((dir.write("x", "") + "-missing").c_str()), nullptr);
  EXPECT_EQ(ptree_read_file(nullptr), nullptr);
}

TEST(Ptree, LongFileTokenGrowsTheBuffer) {
  TempDir dir;
  // The value after the long token shows that reading goes on correctly once the buffer has grown.
  const std::string token(50000, 'z');
  const std::string path = dir.write("long.txt", "(name " + token + " tail)");
  Tree t(ptree_read_file(path.c_str()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(values_of(t.get()), (std::vector<std::string>{token, "tail"}));
}

TEST(Sbuf, GrowsByDoublingAndKeepsText) {
  int32_t cap = 0, len = 0;
  // Growing may move the buffer, so the returned pointer replaces the old one after each call; cap
  // and len are updated in place.
  char *b = sbuf_putc(nullptr, &cap, &len, 'a');
  EXPECT_EQ(cap, 10);
  EXPECT_EQ(len, 1);
  b = sbuf_puts(b, &cap, &len, "bcdefghijk");  // the 11th character forces a growth
  EXPECT_EQ(len, 11);
  EXPECT_EQ(cap, 20);
  // The terminator is appended like any other character before the buffer is read as a C string.
  b = sbuf_putc(b, &cap, &len, '\0');
  EXPECT_STREQ(b, "abcdefghijk");
  EXPECT_EQ(sbuf_puts(b, &cap, &len, nullptr), b);
  std::free(b);
  int32_t grown = 0;
  char *g = sbuf_grow(nullptr, &grown);
  EXPECT_EQ(grown, 10);
  std::free(g);
}

}  // namespace
