/*
 * Runs short expressions through two evaluators, one giving a double and one giving a tree value,
 * and compares results and messages character for character. The helpers parse the text, evaluate
 * it and pack the outcome with its message, so that a test can be a table of texts and expected
 * results. Callbacks are plain functions or lambdas without captures, and state reaches them
 * through the user pointer. A message pointer starts out null and stays null on success; a message
 * that was set belongs to the test, which takes or frees it before the pointer is used again.
 */
#include "numerics/expr_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/obj.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "foundation/tree_helpers.h"
#include "numerics/expr.h"

namespace {

using korvex_test::line;
using korvex_test::take;
using korvex_test::Tree;

// Stands both for a missing value and for a message that was never set, so a table tells "nothing"
// apart from an empty text.
constexpr char kNone[] = "<null>";

struct NumResult {
  double value;
  std::string error;
};

// The parsed tree lives until the return, so it outlasts the evaluation. The message is turned
// into a string here, which leaves the tests nothing to free.
NumResult eval_num(const char *text, expr_num_resolver_fn resolver = nullptr,
                   void *user = nullptr) {
  Tree tree(expr_parse(text));
  char *error = nullptr;
  double value = expr_eval(tree.get(), &error, resolver, user);
  return {value, take(error)};
}

// The value evaluator's result on one line ("<null>" for none) and its message.
struct ValueResult {
  std::string value;
  std::string error;
};

// The value is written out as one line of text, so numbers, texts and lists all compare as
// strings. A null value must be caught before it is written, hence the test on the pointer.
ValueResult eval_value(const char *text, expr_value_resolver_fn resolver = nullptr,
                       void *user = nullptr, expr_mixed_op_fn mixed = nullptr) {
  Tree tree(expr_parse(text));
  char *error = nullptr;
  Tree value(expr_eval_value(tree.get(), &error, resolver, user, mixed));
  return {value.get() ? line(value.get()) : kNone, take(error)};
}

// Returns -12345 when the result is missing or is not a number. No table expects that number, so
// such a row fails its comparison instead of reading through a null pointer. The message is freed
// unread; tests that care about it use eval_value.
double value_number(const char *text) {
  char *error = nullptr;
  Tree value(expr_eval_text_value(text, &error));
  mem_free(error);
  const double *number = tree_double(value.get());
  return number ? *number : -12345.0;
}

// Equal ranks group from the left: "2 ^ 3 ^ 2" is (2 ^ 3) ^ 2 = 64, and "8 / 4 / 2" is 1. In "10 -
// 2 * 3 ^ 2 - 4" the power gives 9, the product 18, and the rest 10 - 18 - 4 = -12. The remainder
// takes the sign of its left operand, so "-7 % 3" is -1. An "if" that fails without an "else" lets
// the next "if" decide, which is how "if (0) (1) if (1) (5)" reaches 5.
TEST(ExprEval, BothEvaluatorsRankFiveLevels) {
  struct Case {
    const char *text;
    double expected;
  } cases[] = {
      {"1 + 2 * 3 - 4", 3},
      {"10 - 2 * 3 ^ 2 - 4", -12},
      {"2 ^ 3 ^ 2", 64},
      {"7 % 3", 1},
      {"-7 % 3", -1},
      {"1 - 2 - 3", -4},
      {"8 / 4 / 2", 1},
      {"(1 + 2) * 3", 9},
      {"2 * (3 + 4)", 14},
      {"2 * 3 ^ 2 + 1", 19},
      {"1 + 2 == 3", 1},
      {"3 <= 5", 1},
      {"5 >= 6", 0},
      {"1 <= 2 && 3 >= 2", 1},
      {"1 != 1 || 2 == 2", 1},
      {"-1 && 1", 0},  // "&&" and "||" test for positive values
      {"5n * 2", 1e-8},
      {"sqrt (16)", 4},
      {"SQRT (16)", 4},
      {"sqrt(16) + abs(-2) * 2", 8},
      {"if (0) (1) elseif (2) (3) else (4)", 3},
      {"if (1) (10) else (20)", 10},
      {"if (0) (1) if (1) (5)", 5},
      {"IF (0) (1) ELSE (2)", 2},
      {"2 * (if (0) (1) else (3 + 4))", 14},
  };
  // Each row goes through the numeric evaluator on a parsed tree and through both entry points
  // that take text, so the three must agree on every value.
  for (const Case &c : cases) {
    NumResult numeric = eval_num(c.text);
    EXPECT_DOUBLE_EQ(numeric.value, c.expected) << c.text;
    EXPECT_EQ(numeric.error, kNone) << c.text;
    EXPECT_DOUBLE_EQ(value_number(c.text), c.expected) << c.text;
    char *error = nullptr;
    EXPECT_DOUBLE_EQ(expr_eval_text_num(c.text, &error), c.expected) << c.text;
    EXPECT_EQ(error, nullptr);
  }
}

// For "-1 || 0" the numeric side finds no positive operand and gives 0, while the value side hands
// back a nonzero left operand as it is, so -1 and not 1. With "<<" and ">>" the numeric side
// compares: 1 < 4 gives 1 and -16 > 2 gives 0, against the shifted results 16 and -4.
TEST(ExprEval, EvaluatorsDifferAsTabled) {
  struct Case {
    const char *text;
    double numeric;
    double value;
  } cases[] = {
      {"if (0.5) (1) else (2)", 2, 1},  // numeric conditions truncate to an integer
      {"-1 || 0", 0, -1},               // the value evaluator's short-circuit
      {"2 || x", 1, 2},
      {"1 << 4", 1, 16},                // numerically "<<" compares like '<'
      {"-16 >> 2", 0, -4},
  };
  // Only values are compared here. A row may also leave a message behind, and this test does not
  // look at it.
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(eval_num(c.text).value, c.numeric) << c.text;
    EXPECT_DOUBLE_EQ(value_number(c.text), c.value) << c.text;
  }
  // An operator in first place: numerically it applies to 0; the value evaluator skips it and
  // reads the next item as the operator.
  EXPECT_EQ(eval_num("- 5").value, -5.0);
  EXPECT_EQ(eval_value("- 5").value, kNone);
}

// Unresolved names act as texts: "+" joins them and "-" cuts the first occurrence of the right one
// out of the left, so "abcabc - bc" leaves "a" and "abc". A text never equals a number, so "abc ==
// 5" is 0. Shift counts wrap at 32, which makes "1 << 33" a shift by one. "int" drops the fraction
// toward zero, so -2.7 becomes -2.
TEST(ExprEvalValue, BitwiseComparisonsShortCircuitsAndInt) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"6 & 3", "2"},
      {"6 | 3", "7"},
      {"1 << 4", "16"},
      {"-16 >> 2", "-4"},
      {"1 << 33", "2"},
      {"3 < 5", "1"},
      {"3 = 5", "1"},  // a single '=' compares like '<'
      {"5 > 3", "1"},
      {"0 && x", "0"},
      {"2 || x", "2"},
      {"0 || -1", "0"},
      {"int (2.7)", "2"},
      {"int (-2.7)", "-2"},
      {"quote (1 + 2)", "3"},
      {"abc + def", "abcdef"},
      {"abcabc - bc", "aabc"},
      {"abc - x", "abc"},
      {"abc == 5", "0"},
      {"abc != 5", "1"},
      {"abc == abc", "1"},
      {"abc != abd", "1"},
      {"abc < abd", "1"},
      {"abd > abc", "1"},
      {"abc >= abc", "0"},  // equal texts give 0 for both ">=" and "<="
      {"b >= a", "1"},
      {"x * \"a b\" == 1", kNone},
      {"\"a b\" + c", "\"a bc\""},
      {"if (0) (1)", kNone},
      {"", kNone},
  };
  for (const Case &c : cases) EXPECT_EQ(eval_value(c.text).value, c.expected) << c.text;
}

// The count shows whether the right operand was looked up at all; the result alone could not,
// since "0 && x" is 0 for any x.
TEST(ExprEvalValue, NamesAfterAShortCircuitAreNotResolved) {
  int calls = 0;
  // The lambda captures nothing, because it has to convert to a plain function pointer. The
  // counter therefore comes in through the user pointer.
  auto resolver = [](tnode *, tnode **, void *user, char **) -> tnode * {
    ++*static_cast<int *>(user);
    return tree_new_string("7");
  };
  EXPECT_EQ(eval_value("0 && x", resolver, &calls).value, "0");
  EXPECT_EQ(eval_value("3 || x", resolver, &calls).value, "3");
  // Checked before the next two expressions, so that the zero belongs to the short-circuits alone.
  // Those two then add one lookup each.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(eval_value("1 && x", resolver, &calls).value, "1");  // the resolver's "7" is a number
  // The resolver returns the text "7", which counts as a number in arithmetic: 7 + 1 = 8. Two
  // texts would have been joined.
  EXPECT_EQ(eval_value("x + 1", resolver, &calls).value, "8");
  EXPECT_EQ(calls, 2);
}

// A single '<' is no operator for the numeric evaluator, so it is looked up like a function name
// and reported as one. A function needs a bracketed list after it, which "sqrt 4" lacks. The
// keyword is repeated in the spelling of the input, as the "IF" row shows.
TEST(ExprEval, MessagesAsTheEvaluatorsStateThem) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"3 < 5", "ExpAbort: Unresolved function '<' in expression"},
      {"x + 1", "ExpAbort: Unresolved function 'x' in expression"},
      {"sqrt 4", "ExpAbort: Unresolved arguments to function 'sqrt'"},
      {"if 1 (2)", "ERROR: Wrong syntax. Conditional string 'if' should be followed by expression"},
      {"IF (1)", "ERROR: Wrong syntax. Conditional string 'IF' should be followed by expression"},
      {"if (0) (1) else 2",
       "ExpError: Wrong Syntax. Conditional 'else' should befollowed by an enclosed '(..)' "
       "expression"},
      {"if (0) (1)", "ExpAbort: Unresolved function 'if' in expression"},  // the chain ran out
  };
  for (const Case &c : cases) EXPECT_EQ(eval_num(c.text).error, c.expected) << c.text;
  // Returns a number but leaves the found flag alone. The flag decides, so the name still counts
  // as unresolved.
  auto not_found = [](tnode *, tnode **, void *, int *, char **) { return 1.0; };
  EXPECT_EQ(eval_num("x + 1", not_found).error, "ExprAbort: Unable to resolve compiled expression");
  // Without an output the numeric evaluator goes on with 0.
  Tree tree(expr_parse("x + 1"));
  // The unresolved x counts as 0, so the sum is 0 + 1. The same tree with an output for the
  // message would stop with an error.
  EXPECT_EQ(expr_eval(tree.get(), nullptr, nullptr, nullptr), 1.0);
}

// A failure inside nested lists collects one line for each list it leaves, innermost first. In "1
// + (2 * (abc * 2))" the product fails, and the message then quotes that list, the list around it
// and the whole expression.
TEST(ExprEvalValue, FailuresNameTheOperatorAndEveryListTheyPass) {
  ValueResult top = eval_value("abc * def");
  EXPECT_EQ(top.value, kNone);
  EXPECT_EQ(top.error,
            "ExpError: expression error for non double types   '*' operator cannot be resolved"
            "\nLHS = abc\nRHS = def"
            "\n The error occured in expression '(abc * def )'\n");
  ValueResult nested = eval_value("1 + (2 * (abc * 2))");
  EXPECT_EQ(nested.error,
            "ExpError: expression error for non double types   '*' operator cannot be resolved"
            "\nLHS = abc\nRHS = 2"
            "\n The error occured in expression '(abc * 2 )'\n"
            "\n The error occured in expression '(2 * (abc * 2 ) )'\n"
            "\n The error occured in expression '(1 + (2 * (abc * 2 ) ) )'\n");
  // After a complete operand the next item has to be an operator, so the list "(2 )" is quoted as
  // the offending item.
  EXPECT_EQ(eval_value("1 (2)").error,
            "ExpError: Wrong Syntax. An operator was expected in place of '(2 )'"
            "\n The error occured in expression '(1 (2 ) )'\n");
  // Finds nothing and sets no message, so the wording in both checks below comes from the
  // evaluator itself.
  auto unknown = [](tnode *, tnode **, void *, char **) -> tnode * { return nullptr; };
  Tree tree(tree_new());
  double two = 2;
  // The tree is put together by hand to get an operand with neither text nor number. It prints as
  // nothing, which is why the expected message shows a gap before the plus sign.
  tree_add_node(tree.get(), tree_new_block());  // an atom without text
  tree_add_string(tree.get(), "+");
  tree_add_node(tree.get(), tree_new_double(&two));
  char *error = nullptr;
  EXPECT_EQ(expr_eval_value(tree.get(), &error, unknown, nullptr, nullptr), nullptr);
  EXPECT_EQ(take(error),
            "ExprAbort: Unable to resolve compiled expression\n The error occured in expression "
            "'( + 2 )'\n");
  // An unresolved text is no value, not a failure.
  ValueResult no_value = eval_value("x", unknown);
  EXPECT_EQ(no_value.value, kNone);
  EXPECT_EQ(no_value.error, kNone);
}

// Operands become 32-bit integers first, and values out of range stop at the nearest limit. "4e9 &
// 1" shows it: 4e9 is even, but the limit 2147483647 is odd, so the result is 1. Likewise "3e9 >>
// 1" is 2147483647 / 2 rounded down. The row "-2147483648 % -1" matters because that remainder is
// undefined for a C++ int and can stop the program on common processors.
TEST(ExprEval, IntegerOperationsNeverTrap) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *text;
    double expected;  // NaN: NaN with the remainder message
  } cases[] = {
      {"7 % 0", kNaN},
      {"7 % 0.5", kNaN},  // the divisor truncates to 0
      {"-2147483648 % -1", 0},
      {"1e300 % 7", 2147483647 % 7},  // saturated at the 32-bit range
      {"4e9 & 1", 1},
      {"-4e9 | 0", -2147483648.0},
      {"1 << 31", -2147483648.0},  // the 32-bit pattern read back as signed
      {"1 << -1", -2147483648.0},  // counts modulo 32
      {"-1 >> 40", -1},
      {"3e9 >> 1", 1073741823},
      {"-8 << 1", -16},
  };
  for (const Case &c : cases) {
    ValueResult value = eval_value(c.text);
    // strcspn stops at the first '%' or at the terminating zero, so the character found there is
    // nonzero exactly when the text holds a remainder. Only those rows also go through the numeric
    // evaluator, because shifts mean something else there.
    bool remainder = c.text[std::strcspn(c.text, "%")] != '\0';
    // NaN is unequal to itself, so these rows need isnan and cannot share the comparison in the
    // other branch.
    if (std::isnan(c.expected)) {
      EXPECT_EQ(value.value, "nan") << c.text;
      EXPECT_EQ(value.error, "ExpAbort: Remainder by zero with operator '%'") << c.text;
      NumResult numeric = eval_num(c.text);
      EXPECT_TRUE(std::isnan(numeric.value)) << c.text;
      EXPECT_EQ(numeric.error, "ExpAbort: Remainder by zero with operator '%'") << c.text;
    } else {
      EXPECT_DOUBLE_EQ(value_number(c.text), c.expected) << c.text;
      if (remainder) {
        EXPECT_DOUBLE_EQ(eval_num(c.text).value, c.expected) << c.text;
      }
    }
  }
  // A NaN operand gives NaN quietly.
  auto nan = [](tnode *, tnode **, void *, int *found, char **) {
    *found = 1;
    return std::numeric_limits<double>::quiet_NaN();
  };
  // The missing message is what separates a NaN that came in as an operand from one produced by a
  // zero divisor.
  NumResult quiet = eval_num("x % 3", nan);
  EXPECT_TRUE(std::isnan(quiet.value));
  EXPECT_EQ(quiet.error, kNone);
}

// For example, nested(2) gives "((1))".
std::string nested(int depth) {
  return std::string(depth, '(') + "1" + std::string(depth, ')');
}

// Both sides of the limit are tried: kExprMaxDepth pairs still evaluate, one more is refused. The
// refusal carries no list of enclosing expressions, unlike other failures of the value evaluator.
TEST(ExprEval, DeepNestingIsRefusedWithAMessage) {
  // The outermost pair of the text is stripped, so depth + 1 - 1 lists below the top one.
  EXPECT_EQ(eval_num(nested(kExprMaxDepth).c_str()).value, 1.0);
  EXPECT_EQ(eval_value(nested(kExprMaxDepth).c_str()).value, "1");
  std::string too_deep = "ExpAbort: Expression nested deeper than 256 lists";
  NumResult numeric = eval_num(nested(kExprMaxDepth + 1).c_str());
  EXPECT_EQ(numeric.value, 0.0);
  EXPECT_EQ(numeric.error, too_deep);
  // With "2 * " in front, the brackets no longer enclose the whole text, so no pair is stripped
  // and every one of them counts.
  ValueResult value = eval_value(("2 * " + nested(kExprMaxDepth + 5)).c_str());
  EXPECT_EQ(value.value, kNone);
  EXPECT_EQ(value.error, too_deep);
  // Trees built by callers may be nested much deeper than any text.
  tnode *top = tree_new();
  tnode *list = top;
  for (int i = 0; i < 100000; ++i) {
    tnode *child = tree_new();
    tree_add_node(list, child);
    list = child;
  }
  tree_add_string(list, "1");
  char *error = nullptr;
  EXPECT_EQ(expr_eval(top, &error, nullptr, nullptr), 0.0);
  EXPECT_EQ(take(error), too_deep);
  // The old message has been taken, so the pointer is cleared before it serves as an output again.
  error = nullptr;
  EXPECT_EQ(expr_eval_value(top, &error, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(take(error), too_deep);
  // Without a place for the message the limit still holds and the answer is still null.
  EXPECT_EQ(expr_eval_value(top, nullptr, nullptr, nullptr, nullptr), nullptr);
  // The lists below hang in this one, so a single release covers the whole chain.
  obj_release(top);
}

// w is 4; "twice" takes the list after it and doubles its value.
double numeric_names(tnode *atom, tnode **position, void *user, int *found, char **) {
  // An atom may have no text, so the name is tested for null before each comparison.
  const char *name = tree_string(atom);
  if (name && std::strcmp(name, "w") == 0) {
    *found = 1;
    return 4;
  }
  // The argument is the item right after the name. If it is not a list, "twice" is treated as
  // unknown and the found flag stays untouched.
  tnode *argument = tree_next_sibling(atom);
  if (name && std::strcmp(name, "twice") == 0 && tree_is_list(argument)) {
    *found = 1;
    *position = argument;
    // Evaluates the argument with this same resolver, so names inside it are known too: "twice (w
    // + 1)" is 2 * (4 + 1) = 10. Moving the position to the argument beforehand tells the outer
    // evaluation that the list has been used up.
    return 2 * expr_eval(argument, nullptr, numeric_names, user);
  }
  return 0;
}

TEST(ExprEval, ResolversMayTakeTheItemsAfterAName) {
  EXPECT_EQ(eval_num("w * 2 + twice (w + 1) * 10").value, 0.0);  // no resolver
  // 4 * 2 + 10 * 10 = 108. Had the list after "twice" not been skipped, it would have stood where
  // an operator belongs.
  NumResult result = eval_num("w * 2 + twice (w + 1) * 10", numeric_names);
  EXPECT_EQ(result.value, 108.0);
  EXPECT_EQ(result.error, kNone);
  // A position moved anywhere but forward in the list is ignored.
  auto astray = [](tnode *, tnode **position, void *, int *found, char **) {
    *found = 1;
    *position = nullptr;
    return 3.0;
  };
  // The null position is disregarded and evaluation goes on behind the name, so this is 3 + 1.
  EXPECT_EQ(eval_num("x + 1", astray).value, 4.0);
}

// The binder puts 1.5 in place of each k before evaluation, so both evaluators get 1.5 * 4 + 1.5 =
// 7.5 with no resolver at all. The second run on the same tree also shows that evaluating leaves
// the bound numbers in place.
TEST(ExprEval, NumbersBoundInAdvanceAreOperands) {
  auto bind_k = [](tnode *atom, tnode **, void *, int) -> tnode * {
    double value = 1.5;
    return std::strcmp(tree_string(atom), "k") == 0 ? tree_new_double(&value) : nullptr;
  };
  Tree tree(expr_compile(expr_parse("k * 4 + k"), 1, bind_k, nullptr, nullptr));
  char *error = nullptr;
  EXPECT_EQ(expr_eval(tree.get(), &error, nullptr, nullptr), 7.5);
  EXPECT_EQ(error, nullptr);
  Tree value(expr_eval_value(tree.get(), &error, nullptr, nullptr, nullptr));
  EXPECT_EQ(*tree_double(value.get()), 7.5);
}

TEST(ExprEvalValue, MixedOperationsGoToTheCallback) {
  auto mixed = [](tnode *left, tnode *right, const char *op) -> tnode * {
    // A null result means the callback declines the operation. It accepts only a text times a
    // number and repeats the text that many times.
    if (std::strcmp(op, "*") != 0 || !tree_string(left) || !tree_double(right)) return nullptr;
    std::string repeated;
    for (int i = 0; i < *tree_double(right); ++i) repeated += tree_string(left);
    return tree_new_string(repeated.c_str());
  };
  EXPECT_EQ(eval_value("ab * 3", nullptr, nullptr, mixed).value, "ababab");
  // Without a callback "+" joins two texts. Once a callback is given, its refusal is final and
  // becomes an error, so a callback must handle every text operation it wants to keep.
  EXPECT_EQ(eval_value("ab + c", nullptr, nullptr, mixed).error,
            "ExpError: expression error for non double types   '+' operator cannot be resolved"
            "\nLHS = ab\nRHS = c\n The error occured in expression '(ab + c )'\n");
}

// With the flag at 0 the node's text is compiled first, so the single atom "1+2" counts as an
// expression. With 1 the node is evaluated as it stands and has to be split into tokens already.
TEST(ExprEvalNode, CompilesTheNodeOrTakesItAsTheTree) {
  Tree param("(p (2*3+w) 1+2 'text (x+y))");
  tnode *expression = tree_next_sibling(tree_head(param.get()));
  tnode *atom = tree_next_sibling(expression);
  tnode *quoted = tree_next_sibling(atom);
  tnode *texts = tree_tail(param.get());
  char *error = str_dup("an earlier message");  // cleared first
  // The bracketed text gives 2 * 3 + 4 = 10. The old message is gone afterwards, so callers must
  // not expect the numeric version to keep it.
  EXPECT_EQ(expr_eval_node(expression, 0, &error, numeric_names, nullptr), 10.0);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(expr_eval_node(atom, 0, &error, nullptr, nullptr), 3.0);
  // The parameter prints as it was read, so compiling worked on a copy of the text and not on the
  // node.
  EXPECT_EQ(line(param.get()), "(p (2*3+w ) 1+2 'text (x+y ) )");
  Tree compiled(expr_parse("w / 2"));
  EXPECT_EQ(expr_eval_node(compiled.get(), 1, &error, numeric_names, nullptr), 2.0);

  Tree value(expr_eval_node_value(texts, 0, &error, nullptr, nullptr, nullptr));
  EXPECT_EQ(line(value.get()), "xy");  // unresolved names are texts
  // A quoted atom is not evaluated; it comes back with its quote mark.
  Tree copy(expr_eval_node_value(quoted, 0, &error, nullptr, nullptr, nullptr));
  EXPECT_EQ(line(copy.get()), "'text");
  Tree sum(expr_eval_node_value(atom, 0, &error, nullptr, nullptr, nullptr));
  EXPECT_EQ(*tree_double(sum.get()), 3.0);
  EXPECT_EQ(error, nullptr);
  // The value version does the opposite of the numeric one: with a message already waiting it
  // evaluates nothing, returns null and keeps that message.
  error = str_dup("pending");
  EXPECT_EQ(expr_eval_node_value(atom, 0, &error, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(take(error), "pending");
}

// A null expression is an empty answer and not a failure: 0 or null comes back, and one check
// after the six calls confirms that none of them set a message.
TEST(ExprEval, NullsAreAnswered) {
  char *error = nullptr;
  EXPECT_EQ(expr_eval(nullptr, &error, nullptr, nullptr), 0.0);
  EXPECT_EQ(expr_eval_node(nullptr, 0, &error, nullptr, nullptr), 0.0);
  EXPECT_EQ(expr_eval_text_num(nullptr, &error), 0.0);
  EXPECT_EQ(expr_eval_value(nullptr, &error, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(expr_eval_node_value(nullptr, 0, &error, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(expr_eval_text_value(nullptr, &error), nullptr);
  EXPECT_EQ(error, nullptr);
  // The text operation answers null for missing operands, a missing operator and operators it does
  // not know. "=>" is among the unknown ones, although ">=" works on texts.
  EXPECT_EQ(expr_string_op(nullptr, nullptr, "=="), nullptr);
  Tree a(tree_new_string("a"));
  EXPECT_EQ(expr_string_op(a.get(), a.get(), nullptr), nullptr);
  EXPECT_EQ(expr_string_op(a.get(), a.get(), "*"), nullptr);
  EXPECT_EQ(expr_string_op(a.get(), a.get(), "=>"), nullptr);
}

}  // namespace
