// Deck variables and command arguments: "$" references by prefix through nested scopes, the
// termination defaults, repeated substitution and its bound, and arguments turned into values.
#include "engine/hss_subst.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "engine_support.h"
#include "hss_support.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree_find.h"

namespace {

using engine_test::parse;
using engine_test::Tree;

std::string take(char *text) {
  text_owned owned(text);
  return owned ? owned.get() : "<NULL>";
}

// One pass, the termination resolver repeated, and the plain resolver repeated, on one scope.
TEST(HssSubst, ReferencesResolveByPrefixIgnoringCase) {
  struct Case {
    const char *scope;
    const char *text;
    int term;  // 0: `hss_subst_once`, 1: `hss_subst_term`
    const char *expected;
    int ok;
  };
  const Case cases[] = {
      {"(params (VTT 1))", "a$VTT b", 0, "a1 b", 1},
      {"(params (VTT 1))", "$vtt$VTTX", 0, "11X", 1},
      {"(params (x 2) (xy 3))", "$xy", 0, "2y", 1},
      {"(params (xy 3) (x 2))", "$xy", 0, "3", 1},
      {"(params (VTT 1))", "no reference", 0, "no reference", 1},
      {"(params (VTT 1))", "a$nope b", 0, "a$nope b", 0},
      {"(params (empty))", "$empty", 0, "$empty", 0},
      {"(params (term_tx 0))", "$term_tx", 1, "50", 1},
      {"(params (term_tx))", "$term_tx", 1, "50", 1},
      {"(params (TERM_RX 0))", "$term_rx", 1, "50", 1},
      {"(params (term_tx 40 0))", "$term_tx(1)", 1, "40", 1},
      {"(params (term_tx 40 0))", "$TERM_TX(2)", 1, "50", 1},
      {"(params (term_tx 40 0))", "$term_tx", 1, "40", 1},
      {"(params (term_tx 100))", "$term_tx", 1, "100", 1},
      {"(params (term_tx 100))", "$term_tx(2)", 1, "100(2)", 1},
      // Other variables give their last value (their own name without one) under the
      // termination resolver.
      {"(params (rate 1 2 3))", "$rate", 1, "3", 1},
      {"(params (bare))", "<$bare>", 1, "<bare>", 1},
      // Repeated until nothing changes.
      {"(params (a $b) (b $c) (c 7))", "$a", 1, "7", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " " + c.text);
    Tree scope = parse(c.scope);
    int ok = -1;
    const std::string result = take(c.term ? hss_subst_term(c.text, scope.get(), &ok)
                                           : hss_subst_once(c.text, scope.get(), &ok));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(ok, c.ok);
  }
}

// A name missing from a script's scope is found in the enclosing scripts' scopes and then in the
// configuration's default variables; the nearest scope wins.
TEST(HssSubst, ScopesNestUpToTheDefaults) {
  Tree root = parse(
      "(cfg (params (VTT 1) (BAUD 6.25))"
      " (hsscmd (outer.hss (params (BAUD 10) (x 5))"
      "   (inner.hss (params (1 a.s4p (arg)))))))");
  tnode *inner = tree_find_path(
      tree_find_path(tree_find_path(tree_find_path(root.get(), "hsscmd"), "outer.hss"),
                     "inner.hss"),
      "params");
  ASSERT_NE(inner, nullptr);
  int ok = 0;
  EXPECT_EQ(take(hss_subst_once("$1 $x $baud $vtt", inner, &ok)), "a.s4p 5 10 1");
  EXPECT_EQ(ok, 1);
  // Without a scope the text comes back as it is.
  EXPECT_EQ(take(hss_subst_once("$1", nullptr, &ok)), "$1");
  EXPECT_EQ(ok, 1);
}

// A variable that refers to itself neither hangs nor grows without end: the repetition stops
// with the ok flag down and an ABORT in the scope's log.
TEST(HssSubst, SelfReferenceIsBounded) {
  struct Case {
    const char *value;
  };
  const Case cases[] = {{"$A$A"}, {"x$A"}, {"$B"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Tree root(tree_new_top("cfg"));
    tnode *params = tree_get_or_add(root.get(), "params");
    tree_add_string(tree_get_or_add(params, "A"), c.value);
    tree_add_string(tree_get_or_add(params, "B"), "$A");
    const auto start = std::chrono::steady_clock::now();
    int ok = -1;
    text_owned result(hss_subst_fixed_var("<$A>", params, &ok));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(seconds.count(), 10.0);
    EXPECT_EQ(ok, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_LE(std::strlen(result.get()), static_cast<size_t>(kHssSubstMaxBytes));
    EXPECT_TRUE(engine_test::has_message(root.get(), "ABORT",
                                         "substitution of '<$A>' does not settle"));
  }
  // A reference whose value is itself settles after one pass.
  Tree scope = parse("(params (A $A))");
  int ok = -1;
  EXPECT_EQ(take(hss_subst_fixed_var("$A", scope.get(), &ok)), "$A");
  EXPECT_EQ(ok, 1);
}

// A text beyond the bound is refused at once.
TEST(HssSubst, OversizedTextIsRefused) {
  Tree root(tree_new_top("cfg"));
  tnode *params = tree_get_or_add(root.get(), "params");
  const std::string text(static_cast<size_t>(kHssSubstMaxBytes) + 1, 'a');
  int ok = -1;
  text_owned result(hss_subst_fixed_var(text.c_str(), params, &ok));
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(engine_test::has_message(root.get(), "ABORT", "does not settle"));
  // One pass has no bound of its own.
  text_owned once(hss_subst_once(text.c_str(), params, &ok));
  EXPECT_EQ(ok, 1);
}

// The message quotes at most 200 characters of the text.
TEST(HssSubst, SettleMessageIsCut) {
  Tree root(tree_new_top("cfg"));
  tnode *params = tree_get_or_add(root.get(), "params");
  tree_add_string(tree_get_or_add(params, "A"), "$A$A");
  const std::string text = "$A" + std::string(300, 'z');
  int ok = -1;
  text_owned result(hss_subst_fixed_var(text.c_str(), params, &ok));
  EXPECT_EQ(ok, 0);
  const std::string messages = engine_test::messages(root.get(), "ABORT");
  EXPECT_NE(messages.find("'" + text.substr(0, 200) + "' does not settle"), std::string::npos)
      << messages.substr(0, 300);
}

// The printed value of an evaluated argument ("<NULL>" for none).
std::string value_of(tnode *value) {
  if (!value) return "<NULL>";
  if (const char *text = tree_string(value)) return std::string("s:") + text;
  if (const double *number = tree_double(value)) return "d:" + std::to_string(*number);
  return "?";
}

TEST(HssSubst, ArgumentsAreSpacedGroupedAndJoined) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"6.25", "d:6.250000"},
      {"$VTT+1", "d:2.000000"},
      {"2*(3+1)", "d:8.000000"},
      {"C:/x", "s:C:/x"},
      {"C:\\models\\a.s4p", "s:C:\\models\\a.s4p"},
      {"1 ? 2 : 3", "d:2.000000"},
      {"0 ? 2 : 3", "d:3.000000"},
      {"$VTT > 0 ? yes : no", "s:yes"},
      {"dir/file.txt", "s:dir/file.txt"},
      {"/data/a.s4p", "s:/data/a.s4p"},
      {"../up/a.s4p", "s:../up/a.s4p"},
      {"a.s4p", "s:a.s4p"},
      {"$nope", "s:$nope"},
  };
  Tree scope = parse("(params (VTT 1))");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char *error = nullptr;
    Tree value(hss_eval_arg(c.text, scope.get(), &error));
    text_owned message(error);
    EXPECT_EQ(value_of(value.get()), c.expected) << (error ? error : "");
  }
  // dir/2/file is not joined: 2 is a number, and "dir" / 2 has no value.
  char *error = nullptr;
  Tree value(hss_eval_arg("dir/2/file", scope.get(), &error));
  text_owned message(error);
  EXPECT_EQ(value, nullptr);
  EXPECT_NE(error, nullptr);
}

// An argument nested deeper than the evaluator goes is refused before it is rewritten.
TEST(HssSubst, DeeplyNestedArgumentIsRefused) {
  const std::string deep = std::string(3000, '(') + "1" + std::string(3000, ')');
  char *error = nullptr;
  Tree value(hss_eval_arg(deep.c_str(), nullptr, &error));
  text_owned message(error);
  EXPECT_EQ(value, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("nested deeper than"), std::string::npos) << error;
  const std::string shallow = std::string(20, '(') + "1" + std::string(20, ')');
  Tree one(hss_eval_arg(shallow.c_str(), nullptr, nullptr));
  ASSERT_NE(tree_double(one.get()), nullptr);
  EXPECT_EQ(*tree_double(one.get()), 1.0);
}

// The rewriting on its own: c ? a : b becomes if (c) (a) else (b).
TEST(HssSubst, ConditionalBecomesIfElse) {
  Tree compiled = parse("(c ? a : b)");
  Tree grouped(hss_cond_group(compiled.get()));
  EXPECT_EQ(hss_test::line_of(grouped.get()), "((c) ? (a) : (b))");
  hss_cond_to_if(grouped.get());
  EXPECT_EQ(hss_test::line_of(grouped.get()), "(if (c) (a) else (b))");
  Tree plain = parse("(1 + (2 * 3))");
  Tree plain_grouped(hss_cond_group(plain.get()));
  EXPECT_EQ(hss_test::line_of(plain_grouped.get()), "((1 + ((2 * 3))))");
}

}  // namespace
