/*
 * Follows an expression from raw text to a bound tree: an enclosing pair of brackets is dropped,
 * the text is spaced into tokens, the tokens become nested lists, and a binder may then replace
 * names by numbers. Each stage is tested by itself on its printed form, so a failure points at the
 * stage that caused it. The operator ranking and the function table that evaluation relies on are
 * checked separately. Strings, trees and lists of unresolved names that come back belong to the
 * test, which releases them.
 */
#include "numerics/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "foundation/tree_helpers.h"
#include "numerics/special.h"

namespace {

using korvex_test::line;
using korvex_test::take;
using korvex_test::Tree;

// A pair goes only if the first bracket closes at the very end. "(a+b)*(c+d)" begins and ends with
// brackets, but they are not partners, and removing them would change the meaning. One call
// removes one pair, so "((a+b))" keeps its inner one. Leading blanks are dropped even when no pair
// is found, while trailing ones then stay.
TEST(ExprStripParens, DropsOneEnclosingPair) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"((a+b))", "(a+b)"},
      {"(a+b)*(c+d)", "(a+b)*(c+d)"},
      {"  (x)  ", "x"},
      {"  x + 1 ", "x + 1 "},
      {"(\")\")", "\")\""},     // a parenthesis inside a quoted run does not count
      {"(a) (b", "(a) (b"},
      {"()", ""},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(take(expr_strip_parens(c.text)), c.expected) << c.text;
  EXPECT_EQ(expr_strip_parens(nullptr), nullptr);
}

// A minus is a sign when it opens an expression or follows an operator, and an operator when it
// follows an operand. So in "5--3" the first one subtracts and the second belongs to the 3. The
// minus in "1e-3" stays inside the number because digits precede the 'e'. The result is always put
// in one outer pair of brackets.
TEST(ExprTokenise, SpacesOutOperatorsAndKeepsSigns) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"2*x+1", "(2 * x + 1)"},
      {"-a^-2", "(-a ^ -2)"},
      {"1e-3*b", "(1e-3 * b)"},
      {"x<=-1", "(x <= -1)"},
      {"a&&b", "(a && b)"},
      {"'a+b'", "(a + b)"},
      {"5--3", "(5 - -3)"},
      {"(a+b)*(c+d)", "((a + b) * (c + d))"},
      {"2*(-3)", "(2 * (-3))"},
      {"xe-3", "(xe - 3)"},        // no number before the 'e': an operator
      {"a<<=b", "(a <<  = b)"},    // of three pairing characters the third stands alone
      {"x*\"a-b\"", "(x *  \"a-b\" )"},
      {"it's", "(it's)"},          // a single quote inside the text stays
  };
  for (const Case &c : cases) EXPECT_EQ(take(expr_tokenise(c.text)), c.expected) << c.text;
  // A quote that never closes leaves no sensible end for the token, so the whole text is refused.
  EXPECT_EQ(expr_tokenise("x * \"open"), nullptr);
  EXPECT_EQ(expr_tokenise(nullptr), nullptr);
}

// Brackets in the text become lists of their own, and a function name stays a separate item in
// front of its argument list. The printed form puts a blank before each closing bracket.
TEST(ExprParse, MakesOneListOfTokens) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"a<b", "(a < b )"},
      {"a<=b", "(a <= b )"},
      {"(a+b)*(c+d)", "((a + b ) * (c + d ) )"},
      {"sqrt(x)", "(sqrt (x ) )"},
      {"if(x)(1)else(2)", "(if (x ) (1 ) else (2 ) )"},
  };
  for (const Case &c : cases) {
    Tree tree(expr_parse(c.text));
    EXPECT_EQ(line(tree.get()), c.expected) << c.text;
  }
  Tree quoted(expr_parse("x * \"a b\""));
  // Stops the test if the count is wrong. Three items mean the quoted run stayed a single token
  // despite its blank, and the last item holds it without quotes.
  ASSERT_EQ(tree_child_count(quoted.get()), 3);
  EXPECT_STREQ(tree_string(tree_tail(quoted.get())), "a b");
  EXPECT_EQ(expr_parse("\"open"), nullptr);
  EXPECT_EQ(expr_parse(nullptr), nullptr);
}

// The two depths lie on either side of the limit with some distance, so the test does not fix the
// exact level at which parsing stops. Too deep a text gives null, just like a null text.
TEST(ExprParse, RefusesNestingDeeperThanTheReaderTakes) {
  auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
  Tree fits(expr_parse(nested(kTreeMaxDepth - 2).c_str()));
  EXPECT_NE(fits.get(), nullptr);
  EXPECT_EQ(expr_parse(nested(kTreeMaxDepth + 10).c_str()), nullptr);
}

// Two characters pass when both come from the operator set, whether or not the pair means
// anything, so "<>" and "+-" are accepted. A lone comparison or logic character is not an operator
// here.
TEST(ExprIsOperator, AcceptsArithmeticAndPairedCharacters) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {
      {"+", 1}, {"-", 1}, {"*", 1}, {"/", 1}, {"^", 1}, {"%", 1},
      {"<=", 1}, {">=", 1}, {"==", 1}, {"!=", 1}, {"&&", 1}, {"||", 1}, {"<<", 1}, {">>", 1},
      {"<>", 1}, {"=<", 1}, {"+-", 1}, {"**", 1},
      {"<", 0}, {">", 0}, {"=", 0}, {"!", 0}, {"&", 0}, {"|", 0},
      {"a", 0}, {"+a", 0}, {"", 0}, {"<a", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(expr_is_operator(c.text), c.expected) << c.text;
  EXPECT_EQ(expr_is_operator(nullptr), 0);
}

// The sign tells whether the first operator goes before the second. The order is not symmetric:
// '&' against '|' is positive both ways round, so swapping the arguments does not simply flip the
// sign. Unknown characters rank below the known ones and equal to each other.
TEST(ExprOpOrder, RanksFiveLevels) {
  struct Case {
    char op;
    char next;
    int sign;
  } cases[] = {
      {'+', '*', -1}, {'*', '+', 1}, {'*', '/', 0}, {'%', '*', 0}, {'^', '^', 0},
      {'*', '^', -1}, {'<', '+', -1}, {'=', '!', 0}, {'&', '<', -1}, {'&', '|', 1},
      {'|', '&', 1},  {'&', '&', 0},  {'x', '&', -1}, {'x', 'y', 0},
  };
  for (const Case &c : cases) {
    int order = expr_op_order(c.op, c.next);
    // Reduces the order to -1, 0 or 1, because only its sign matters to this test and not its
    // size.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.op << c.next;
  }
}

// "log" is the decimal logarithm, so 1000 gives 3, while "ln" is the natural one. The erf rows
// compare with the library's own approximations, so they prove that the names lead to the right
// functions and say nothing about accuracy.
TEST(ExprFunction, KnowsNineteenNamesInAnyCase) {
  const char *names[] = {"abs", "acos", "asin", "atan", "acosh", "asinh", "atanh",
                         "cos", "sin",  "tan",  "cosh", "sinh",  "tanh",  "exp",
                         "erf", "erfc", "ln",   "log",  "sqrt"};
  for (const char *name : names) EXPECT_NE(expr_function(name), nullptr) << name;
  EXPECT_EQ(expr_function("SQRT")(16.0), 4.0);
  EXPECT_EQ(expr_function("min"), nullptr);
  EXPECT_EQ(expr_function(nullptr), nullptr);
  struct Case {
    const char *name;
    double x;
    double expected;
  } cases[] = {
      {"atanh", 0.5, 0.5493061443340549},
      {"acosh", 2.0, std::log(2.0 + std::sqrt(3.0))},
      {"asinh", 1.0, std::log(1.0 + std::sqrt(2.0))},
      {"log", 1000.0, 3.0},
      {"ln", std::exp(2.0), 2.0},
      {"erf", 0.5, erf_approx(0.5)},
      {"erfc", 0.5, erfc_approx(0.5)},
      {"abs", -2.5, 2.5},
  };
  for (const Case &c : cases) EXPECT_NEAR(expr_function(c.name)(c.x), c.expected, 1e-12) << c.name;
}

// The node is a list, so its text already has brackets and ends up as one list inside the outer
// one. An atom such as "1+x" has none and gives a flat list. Code that walks the result must
// expect both shapes.
TEST(ExprCompile, CompilesTheNodeTextIntoAnOuterList) {
  Tree param("(p (2*x) \"a b\")");
  tnode *expression = tree_next_sibling(tree_head(param.get()));
  Tree compiled(expr_compile(expression, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(line(compiled.get()), "((2 * x ) )");
  EXPECT_EQ(line(param.get()), "(p (2*x ) \"a b\" )");  // the node stays as it was
  // An atom's text is an expression of its own.
  Tree atom(tree_new_string("1+x"));
  Tree from_atom(expr_compile(atom.get(), 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(line(from_atom.get()), "(1 + x )");
  EXPECT_EQ(expr_compile(nullptr, 0, nullptr, nullptr, nullptr), nullptr);
}

// Binds x to 2 and f, with the list after it, to 10; leaves every other name.
tnode *bind_x_and_f(tnode *atom, tnode **position, void *user, int) {
  // Counts every call, including those for names it declines, so a test can tell which items
  // reached the binder at all.
  ++*static_cast<int *>(user);
  const char *name = tree_string(atom);
  if (!name) return nullptr;
  double value = 0;
  if (std::strcmp(name, "x") == 0) {
    // Moving the position to the argument list makes the returned number replace both the name and
    // its list.
    value = 2;
  } else if (std::strcmp(name, "f") == 0 && tree_is_list(tree_next_sibling(atom))) {
    *position = tree_next_sibling(atom);
    value = 10;
  } else {
    return nullptr;
  }
  return tree_new_double(&value);
}

// The z inside "f(1, z)" is neither asked for nor reported, because f took the whole list. That
// leaves y as the only unresolved name.
TEST(ExprBind, ReplacesKnownNamesAndListsTheOthers) {
  int calls = 0;
  tnode *unresolved = nullptr;
  Tree tree(expr_compile(expr_parse("if (x <= y) (f(1, z) + sqrt(4)) else (-1e-3 * x)"), 1,
                         bind_x_and_f, &calls, &unresolved));
  // Keywords, operators, numbers and function names never reach the binder; f took its list.
  EXPECT_EQ(line(tree.get()), "(if (2 <= y ) (10 + sqrt (4 ) ) else (-1e-3 * 2 ) )");
  EXPECT_EQ(calls, 4);  // x, y, f, x
  ASSERT_NE(unresolved, nullptr);
  ASSERT_EQ(tree_child_count(unresolved), 1);
  // The items of the list have no text of their own to read; each carries the unresolved node as
  // user data.
  EXPECT_STREQ(tree_string(static_cast<tnode *>(tree_userdata(tree_head(unresolved)))), "y");
  obj_release(unresolved);
}

// Names come out in reading order, with the inner list visited where it stands. "5n" is missing
// from the result because it is a number with a suffix.
TEST(ExprBind, WithoutBinderListsEveryName) {
  Tree tree(expr_parse("a + (b * c) - 5n"));
  tnode *unresolved = nullptr;
  expr_bind(tree.get(), nullptr, nullptr, &unresolved);
  std::vector<std::string> names;
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_child(unresolved, &cursor); item; item = tree_next_child(&cursor)) {
    names.emplace_back(tree_string(static_cast<tnode *>(tree_userdata(item))));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  obj_release(unresolved);
  // The pointer still holds the released list at this point. A null tree must reset it to null,
  // otherwise a caller would go on to use freed memory.
  expr_bind(nullptr, bind_x_and_f, nullptr, &unresolved);
  EXPECT_EQ(unresolved, nullptr);
}

// With 200000 nested lists, a walk that called itself for each level would be likely to exhaust
// the stack.
TEST(ExprBind, WalksDeepTreesWithoutRecursion) {
  constexpr int kDepth = 200000;
  tnode *top = tree_new();
  tnode *list = top;
  for (int i = 0; i < kDepth; ++i) {
    tnode *child = tree_new();
    tree_add_node(list, child);
    list = child;
  }
  tree_add_string(list, "x");
  int calls = 0;
  expr_bind(top, bind_x_and_f, &calls, nullptr);
  EXPECT_EQ(calls, 1);
  // The pointer to the innermost list is still good, and its first item is now a number, so the
  // replacement happened in place.
  EXPECT_NE(tree_double(tree_head(list)), nullptr);
  obj_release(top);
}

}  // namespace
