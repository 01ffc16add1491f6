/*
 * Checks how one value of a parameter tree is picked by corner name, directly or through a map
 * that renames corners, and how the picked value is turned into text and a number. Trees are
 * written as text and parsed by Tree, and line prints a node back for comparison. Selecting an
 * expression changes the tree, because the result or the error message is stored below the chosen
 * child, so the order of calls on one tree matters. Two tree searches, by three-character prefix
 * and upwards through the ancestors, are tested at the end.
 */
#include "numerics/corner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/obj.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "foundation/tree_helpers.h"

namespace {

using korvex_test::line;
using korvex_test::Tree;

// A std::string cannot be built from a null pointer, so a missing value needs a text of its own to
// be compared and printed.
constexpr char kNone[] = "<null>";

// The text corner_value_text gives, "<null>" for none.
std::string corner_text(tnode *param, const char *corner, tnode *map = nullptr,
                        expr_num_resolver_fn resolver = nullptr) {
  const char *text = corner_value_text(param, corner, map, nullptr, resolver);
  return text ? text : kNone;
}

TEST(CornerSelect, PicksTheCornerWithFallbacks) {
  // Without a map, "fast" picks max, "slow" picks min and a null corner picks typ, while other
  // names match by their first three letters in either case. With a map, "fast" goes through (fast
  // min) to 1. "maximum" has no entry in that map and gets the typ value 3, not max. Mapping to
  // inc finds no such child and, having no fallback, gives nothing.
  struct Case {
    const char *param;
    const char *corner;
    const char *expected;
  } cases[] = {
      {"(p (typ 1) (min 0.5) (max 2))", "fast", "2"},
      {"(p (typ 1) (min 0.5) (max 2))", "slow", "0.5"},
      {"(p (typ 1) (min 0.5) (max 2))", nullptr, "1"},
      {"(p (typ 1) (min 0.5) (max 2))", "TYPICAL", "1"},
      {"(p (typ 1) (min 0.5) (max 2))", "Maximum", "2"},
      {"(p (typ 1) (min 0.5) (max 2))", "minimum", "0.5"},
      {"(p (typ 1) (min 0.5) (max 2))", "FAST", "2"},
      {"(p (typ 1) (min 0.5) (max 2))", "faster", "0.5"},  // only "fast" itself means maximum
      {"(p (typ 1) (min 0.5) (max 2) (inc 0.1))", "increment", "0.1"},
      {"(p 5)", "fast", "5"},
      {"(p 5)", "slow", "5"},
      {"(p 5)", nullptr, "5"},
      {"(p 5)", "inc", kNone},  // no fallbacks for "inc"
      {"(p (max 2))", "typical", "2"},  // typ, then min, then max
      {"(p (min 3) (max 2))", "typical", "3"},
      {"(p (typ fast_model))", "slow", "fast_model"},
      {"(p (TYPICAL 7))", "typ", "7"},
      {"(p (ftsmap (fast min) (slow max)) (min 1) (max 2) (typ 3))", "fast", "1"},
      {"(p (ftsmap (fast min) (slow max)) (min 1) (max 2) (typ 3))", "slow", "2"},
      {"(p (ftsmap (fast min) (slow max)) (min 1) (max 2) (typ 3))", "maximum", "3"},
      {"(p (FTS (fast inc)) (min 1))", "fast", kNone},
  };
  for (const Case &c : cases) {
    // Each case parses its own tree, so nothing a selection stores can reach the next case.
    Tree param(c.param);
    EXPECT_EQ(corner_text(param.get(), c.corner), c.expected)
        << c.param << " " << (c.corner ? c.corner : "NULL");
  }
}

TEST(CornerSelect, TakesAGivenMapBeforeTheParametersOwn) {
  Tree param("(p (ftsmap (fast min)) (min 1) (max 2) (mine 4))");
  Tree map("(m (fast max) (slow mine))");
  // The given map sends "fast" to max, hence 2; the parameter's own map would have sent it to min,
  // hence 1.
  EXPECT_EQ(corner_text(param.get(), "fast", map.get()), "2");
  EXPECT_EQ(corner_text(param.get(), "slow", map.get()), "1");  // "mine" matches "min" first
  EXPECT_EQ(corner_select(nullptr, "fast", nullptr, nullptr), nullptr);
}

double param_names(tnode *atom, tnode **, void *user, int *found, char **) {
  // The resolver is asked with the corner child as its user data.
  const char *name = tree_string(atom);
  // Returning with found untouched reports the name as unknown. Since w is known just below the
  // max child, one and the same expression succeeds for one corner and fails for the other.
  if (!name || std::strcmp(name, "w") != 0 || std::strcmp(tree_name(static_cast<tnode *>(user)), "max"))
    return 0;
  *found = 1;
  // With w = 4 the expression w * 2 gives the 8 expected for "fast".
  return 4;
}

TEST(CornerSelect, EvaluatesExpressionLeavesAndKeepsTheResult) {
  Tree param("(p (typ 1) (max (2 * 3)))");
  double *number = nullptr;
  const char *text = corner_value_text(param.get(), "fast", nullptr, &number, nullptr);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(*number, 6.0);
  EXPECT_STREQ(text, "6");
  // The result is kept under the chosen child as expr, then val. The last child of val is the cell
  // with the number, and the printed text "6" stands before it.
  tnode *val = tree_find_path2(tree_find_child(param.get(), "max"), "expr", "val");
  ASSERT_EQ(tree_child_count(val), 3);
  EXPECT_EQ(tree_userdata(tree_tail(val)), number);
  EXPECT_EQ(line(param.get()), "(p (typ 1 ) (max (2 * 3 ) (expr (val 6  ) ) ) )");
  // A second selection evaluates again into the same cell.
  EXPECT_EQ(corner_select(param.get(), "max", nullptr, nullptr), tree_tail(val));
  // The count is still 3, so repeated selections do not pile up result cells.
  EXPECT_EQ(tree_child_count(val), 3);

  Tree with_name("(p (max (w * 2)) (min (w * 2)))");
  EXPECT_EQ(corner_text(with_name.get(), "fast", nullptr, param_names), "8");
  // The failed evaluation reads as "0"; what tells it from a true zero is the error node checked
  // next. Its message differs, down to the first word, from the one in the next test, which passes
  // no resolver.
  EXPECT_EQ(corner_text(with_name.get(), "slow", nullptr, param_names), "0");
  EXPECT_EQ(line(tree_find_path2(tree_find_child(with_name.get(), "min"), "expr", "error")),
            "(error \"ExprAbort: Unable to resolve compiled expression\" )");
}

TEST(CornerSelect, AFailingExpressionLeavesItsMessage) {
  Tree param("(p (max (x + 1)))");
  // A failure still returns a cell, holding 0.0, so a caller that must know has to look for the
  // error node beside val.
  tnode *cell = corner_select(param.get(), "fast", nullptr, nullptr);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*static_cast<double *>(tree_userdata(cell)), 0.0);
  tnode *expr = tree_find_path2(param.get(), "max", "expr");
  EXPECT_STREQ(tree_value_text(tree_find_path(expr, "error")),
               "ExpAbort: Unresolved function 'x' in expression");
  EXPECT_STREQ(tree_value_text(tree_find_path(expr, "val")), "0");
}

TEST(CornerValueText, PrintsACellOfTheParameterOnce) {
  Tree param("(p)");
  // Allocated with mem_calloc because the tree takes it over and frees it with mem_free.
  auto *cell = static_cast<double *>(mem_calloc(1, sizeof(double)));
  *cell = 2.5;
  tree_add_userdata(param.get(), cell, mem_free);
  double *number = nullptr;
  const char *text = corner_value_text(param.get(), "slow", nullptr, &number, nullptr);
  EXPECT_STREQ(text, "2.5");
  EXPECT_EQ(number, cell);
  // Equal pointers, not just equal texts: the number is printed once and the stored text is
  // returned again, whichever corner is asked for.
  EXPECT_EQ(corner_value_text(param.get(), "fast", nullptr, nullptr, nullptr), text);
  Tree plain("(p (typ abc))");
  // Set to a non-null pointer first, to show that selecting plain text resets it to null.
  number = cell;
  EXPECT_STREQ(corner_value_text(plain.get(), "typ", nullptr, &number, nullptr), "abc");
  EXPECT_EQ(number, nullptr);
}

TEST(TreeFindPrefix3, MatchesThreeCharactersAndIterates) {
  // "maxi" is cut to its first three letters, so max and MAXIMUM match in tree order while mx and
  // ma do not. The cursor starts null, carries the position between calls and is null again at the
  // end.
  Tree param("(p (max 1) (typ 2) (MAXIMUM 3) mx (ma 4))");
  tnode *cursor = nullptr;
  std::string found;
  while (tree_find_prefix3(param.get(), "maxi", &cursor)) found += line(cursor);
  EXPECT_EQ(found, "(max 1 )(MAXIMUM 3 )");
  EXPECT_EQ(cursor, nullptr);
  // A name shorter than three letters must match completely: (max 1) comes first but is passed
  // over for (ma 4).
  EXPECT_EQ(tree_find_prefix3(param.get(), "ma", nullptr), tree_tail(param.get()));
  EXPECT_EQ(tree_find_prefix3(param.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(tree_find_prefix3(nullptr, "max", nullptr), nullptr);
}

TEST(TreeFindUp, FindsTheNearestAncestorsChild) {
  Tree tree("(top (a 1) (mid (b 2) (leaf (c 3))))");
  tnode *leaf = tree_find(tree.get(), "leaf");
  EXPECT_EQ(line(tree_find_up(leaf, "c")), "(c 3 )");  // its own child first
  // b hangs below mid, one level above leaf, and a below top, two levels above, so the search
  // climbs as far as it has to.
  EXPECT_EQ(line(tree_find_up(leaf, "b")), "(b 2 )");
  EXPECT_EQ(line(tree_find_up(leaf, "a")), "(a 1 )");
  EXPECT_EQ(tree_find_up(leaf, "A"), nullptr);  // names compare exactly
  EXPECT_EQ(tree_find_up(leaf, "d"), nullptr);
  EXPECT_EQ(tree_find_up(nullptr, "a"), nullptr);
}

}  // namespace
