/*
 * Checks how nodes are found, added and valued by name in trees parsed from parameter text. The
 * searches fall into two families: child and whole-subtree searches ignore case, while path walks
 * and the get-or-add calls compare names exactly. Expected results are given as node identity, as
 * text values or as the tree printed on one line. The format-table lookups also depend on an
 * installed service function, which is shared state, so those tests put the previous one back when
 * they finish.
 */
#include "foundation/tree_find.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "foundation/str.h"
#include "foundation/tree_order.h"
#include "run_together.h"
#include "tree_helpers.h"

namespace {

using korvex_test::line;
using korvex_test::run_together;
using korvex_test::Tree;

TEST(TreeFindChild, IgnoresCaseWhilePathLookupsAndGetOrAddAreExact) {
  Tree root("(root (Options (Controls x)))");
  tnode *options = tree_find_child(root.get(), "options");
  ASSERT_NE(options, nullptr);
  EXPECT_STREQ(tree_name(options), "Options");
  // The two-name form does the same as two child searches in a row, ignoring case at both levels.
  EXPECT_EQ(tree_find_child2(root.get(), "OPTIONS", "controls"), tree_find_child(options, "CONTROLS"));
  EXPECT_EQ(tree_find_path(root.get(), "options"), nullptr);
  EXPECT_EQ(tree_find_path(root.get(), "Options"), options);

  // The exact comparison does not accept Options for options, so a second child is appended beside
  // the first. Asking again then finds that new child.
  tnode *added = tree_get_or_add(root.get(), "options");
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added, options);
  EXPECT_EQ(line(root.get()), "(root (Options (Controls x ) ) (options ) )");
  EXPECT_EQ(tree_get_or_add(root.get(), "options"), added);
}

TEST(TreeFindChild, SearchesOnlyNamedListValues) {
  Tree root("(root x (() (a 1)) (b 2))");
  EXPECT_EQ(tree_find_child(root.get(), "root"), nullptr);  // the name is no value
  EXPECT_EQ(tree_find_child(root.get(), "x"), nullptr);     // atoms never match
  EXPECT_EQ(tree_find_child(root.get(), "a"), nullptr);     // not a direct child
  EXPECT_NE(tree_find_child(root.get(), "B"), nullptr);
  EXPECT_EQ(tree_find_child(nullptr, "b"), nullptr);
  EXPECT_EQ(tree_find_child(root.get(), nullptr), nullptr);
  // The first child is a list and not a string, so the top has no name, and a child search on it
  // finds nothing.
  Tree unnamed("((b 1))");
  EXPECT_EQ(tree_find_child(unnamed.get(), "b"), nullptr);
}

TEST(TreeFind, SearchesThePreOrderWithoutRegardToCase) {
  Tree tree("(model (a (b (c (FWD 7)))) (fwd 5))");
  tnode *found = tree_find(tree.get(), "fwd");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(tree_value_text(found), std::string("7"));  // three levels deep, met first

  Tree order("(t (x (y 1) (z 2)) (y 3))");
  EXPECT_STREQ(tree_value_text(tree_find(order.get(), "y")), "1");
  EXPECT_STREQ(tree_value_text(tree_find(order.get(), "z")), "2");
  // The start node takes part in the search, unlike in tree_find_child, where the list's own name
  // is no match.
  EXPECT_EQ(tree_find(order.get(), "T"), order.get());  // the node itself first
  EXPECT_EQ(tree_find(order.get(), "none"), nullptr);
  // A search from a subtree stays inside it.
  EXPECT_EQ(tree_find(tree_find_child(order.get(), "x"), "y"), tree_find(order.get(), "y"));
  tnode *z = tree_find(order.get(), "z");
  // (y 3) comes after z in the order of the whole tree. The null shows that a search begun at z
  // does not run on past it.
  EXPECT_EQ(tree_find(z, "y"), nullptr);
  EXPECT_EQ(tree_find(nullptr, "y"), nullptr);
}

TEST(TreeFind, SkipsUnnamedListsAndAtoms) {
  // The list (() (hidden 1)) begins with a list instead of a string, so it has no name and its
  // contents are passed over with it. The bare hidden is an atom and cannot match either.
  Tree tree("(t (() (hidden 1)) hidden (shown 2))");
  EXPECT_EQ(tree_find(tree.get(), "hidden"), nullptr);
  EXPECT_NE(tree_find(tree.get(), "shown"), nullptr);
}

TEST(TreeFind, WalksDeepNestingWithoutRecursion) {
  std::string text;
  // Opens 4000 nested lists around the leaf, a depth at which a walk with one stack frame per
  // level would use the stack heavily.
  for (int i = 0; i < 4000; ++i) text += "(n ";
  text += "(leaf 1)";
  for (int i = 0; i < 4000; ++i) text += ")";
  Tree tree(text.c_str());
  ASSERT_NE(tree.get(), nullptr);
  EXPECT_NE(tree_find(tree.get(), "leaf"), nullptr);
  // A miss has to go down through all the levels and climb back out again, so this covers the way
  // up as well as the way down.
  EXPECT_EQ(tree_find(tree.get(), "missing"), nullptr);
}

int32_t g_points_seen = 0;

// Stands in for the statistical-eye service: hands the node back as the "table".
tlmx *fake_table(tnode *param, int32_t points) {
  // Recorded so that the test can show the point count reaching the service unchanged.
  g_points_seen = points;
  return reinterpret_cast<tlmx *>(param);
}

TEST(ParamFindFormatTable, CallsTheInstalledServiceOnTheFoundNode) {
  Tree tree("(model (Tx_Rj (Format Range 0 1 2)))");
  // The setter returns the service it replaces, which is kept for the end of the test. With null
  // installed the lookup answers null although the node exists.
  param_format_table_fn previous = param_set_format_table_fn(nullptr);
  EXPECT_EQ(param_find_format_table(tree.get(), "tx_rj", 5), nullptr);
  param_set_format_table_fn(fake_table);
  EXPECT_EQ(param_format_table_service(), fake_table);
  EXPECT_EQ(reinterpret_cast<tnode *>(param_find_format_table(tree.get(), "tx_rj", 5)),
            tree_find(tree.get(), "Tx_Rj"));
  EXPECT_EQ(g_points_seen, 5);
  // The service is installed by now, so this null comes from the missing node.
  EXPECT_EQ(param_find_format_table(tree.get(), "missing", 5), nullptr);
  param_set_format_table_fn(previous);
}

// Two services that answer with their own mark, so that a caller can tell which one ran.
int g_mark_a = 0;
int g_mark_b = 0;
tlmx *service_a(tnode *, int32_t) { return reinterpret_cast<tlmx *>(&g_mark_a); }
tlmx *service_b(tnode *, int32_t) { return reinterpret_cast<tlmx *>(&g_mark_b); }

TEST(ParamFindFormatTable, InstallsAndLookupsFromManyThreadsAtOnceSeeAWholeService) {
  Tree tree("(model (Tx_Rj (Format Range 0 1 2)))");
  // Installed before the workers start, so that the first replaced service and the first answers
  // are already one of the two known ones.
  param_format_table_fn previous = param_set_format_table_fn(service_a);
  // Atomic because several workers may add to it at once; it is checked after they have finished.
  std::atomic<int> bad{0};
  run_together(6, [&](int k) {
    for (int i = 0; i < 2000; ++i) {
      // Workers numbered below 2 keep swapping the service while the others look it up. A reader
      // has to see one of the two marks, whichever install it meets.
      if (k < 2) {
        // Even turns install service_b and odd ones service_a. The last turn is i = 1999, which is
        // odd.
        param_format_table_fn replaced = param_set_format_table_fn(i % 2 ? service_a : service_b);
        if (replaced != service_a && replaced != service_b) ++bad;
        continue;
      }
      void *answer = param_find_format_table(tree.get(), "tx_rj", 5);
      if (answer != &g_mark_a && answer != &g_mark_b) ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(param_set_format_table_fn(previous), service_a);  // each setter ended with service_a
}

TEST(TreeWalkPath, FollowsExactNamesAndStopsAtTheFirstMiss) {
  Tree tree("(root (a (b (c 1))) (A (b 2)))");
  // The first entry names the start node itself, and a null pointer ends the array.
  const char *path[] = {"root", "a", "b", "c", nullptr};
  EXPECT_STREQ(tree_value_text(tree_walk_path(tree.get(), path)), "1");
  const char *upper[] = {"root", "A", "b", nullptr};
  EXPECT_STREQ(tree_value_text(tree_walk_path(tree.get(), upper)), "2");
  // The empty string ends the path just as null does, so the walk answers a. Had it been skipped,
  // c would have been looked for directly under a and missed.
  const char *empty_ends[] = {"root", "a", "", "c", nullptr};
  EXPECT_EQ(tree_walk_path(tree.get(), empty_ends), tree_find_path(tree.get(), "a"));
  const char *none[] = {"root", nullptr};
  EXPECT_EQ(tree_walk_path(tree.get(), none), tree.get());
  const char *miss[] = {"root", "a", "x", "c", nullptr};
  EXPECT_EQ(tree_walk_path(tree.get(), miss), nullptr);

  // The variadic form leaves out the start node's own name and begins with a child. The closing
  // nullptr is needed to end the argument list.
  EXPECT_STREQ(tree_value_text(tree_find_pathv(tree.get(), "a", "b", "c", nullptr)), "1");
  EXPECT_EQ(tree_find_pathv(tree.get(), "", "a", nullptr), nullptr);
  EXPECT_EQ(tree_find_pathv(tree.get(), "a", "B", nullptr), nullptr);
  // An empty second name is a miss here, whereas in the array given to tree_walk_path an empty
  // entry ends the walk with the node reached so far.
  EXPECT_EQ(tree_find_path2(tree.get(), "a", ""), nullptr);
  EXPECT_EQ(tree_find_path2(tree.get(), "a", "b"), tree_find_pathv(tree.get(), "a", "b", nullptr));
  EXPECT_EQ(tree_find_path(tree.get(), ""), nullptr);
  Tree unnamed("((a 1))");
  EXPECT_EQ(tree_find_pathv(unnamed.get(), "a", nullptr), nullptr);

  // The steps are the values a, b and c. The name of the list, path, is not a step.
  Tree names("(path a b c)");
  EXPECT_STREQ(tree_value_text(tree_walk_values(tree.get(), names.get())), "1");
}

TEST(TreeFindWith, TakesTheComparisonAndTheLevelWindow) {
  Tree tree("(root (Alpha 1))");
  // Without a comparison function the names must match exactly, so alpha misses Alpha until
  // str_icmp is passed.
  EXPECT_EQ(tree_find_with(tree.get(), "alpha", nullptr, 0, 0), nullptr);
  EXPECT_NE(tree_find_with(tree.get(), "alpha", str_icmp, 0, 0), nullptr);
  EXPECT_EQ(tree_find_with(tree.get(), "", nullptr, 0, 0), tree.get());
  // No node is called x, so the different answers for 1, 3 and 3, 3 come from the level arguments
  // alone.
  EXPECT_EQ(tree_find_with(tree.get(), "x", nullptr, 1, 3), tree.get());
  EXPECT_EQ(tree_find_with(tree.get(), "x", nullptr, 3, 3), nullptr);
}

TEST(TreeNameExact, OrdersNullBeforeText) {
  EXPECT_EQ(tree_name_exact(nullptr, nullptr), 0);
  // For unequal names the sign is what counts; callers should not rely on a particular magnitude.
  EXPECT_LT(tree_name_exact(nullptr, "a"), 0);
  EXPECT_GT(tree_name_exact("a", nullptr), 0);
  EXPECT_EQ(tree_name_exact("a", "a"), 0);
}

TEST(TreeWalkPath, UsesTheIndexOfAnOrderedList) {
  Tree root("(root)");
  tnode *ordered = tree_get_or_add_ordered(root.get(), "table", nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
  ASSERT_TRUE(tree_is_ordered(ordered));
  tnode *b = tree_get_or_add(ordered, "b");
  tnode *a = tree_get_or_add(ordered, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(tree_find_path(ordered, "a"), a);
  EXPECT_EQ(tree_find_path2(root.get(), "table", "b"), b);
  EXPECT_EQ(tree_get_or_add(ordered, "a"), a);
  // The name table, b and a make three children, so asking for a again added nothing.
  EXPECT_EQ(tree_child_count(ordered), 3);
  // A second get-or-add of the ordered child finds it instead of adding another.
  EXPECT_EQ(tree_get_or_add_ordered(root.get(), "table", nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
            ordered);
}

TEST(TreeGetOrAdd, NeedsANamedList) {
  Tree unnamed("(() x)");
  // Taken before the refused call to show that the failure leaves no half-added child behind.
  int before = tree_child_count(unnamed.get());
  EXPECT_EQ(tree_get_or_add(unnamed.get(), "a"), nullptr);
  EXPECT_EQ(tree_child_count(unnamed.get()), before);
  EXPECT_EQ(tree_get_or_add(nullptr, "a"), nullptr);
  Tree root("(root)");
  // An empty or null name adds nothing and gives the node itself, while tree_find_path answers
  // null for an empty name.
  EXPECT_EQ(tree_get_or_add(root.get(), ""), root.get());
  EXPECT_EQ(tree_get_or_add(root.get(), nullptr), root.get());
}

TEST(TreeGetOrAdd, BuildsPathsAndValues) {
  Tree root("(root)");
  // Levels that do not exist are created on the way down, and the node of the last name is
  // returned.
  tnode *c = tree_get_or_add_pathv(root.get(), "a", "b", "c", nullptr);
  EXPECT_EQ(c, tree_find_pathv(root.get(), "a", "b", "c", nullptr));
  // The empty name stops the path at a. The x behind it is not created, as the printed tree
  // confirms.
  EXPECT_EQ(tree_get_or_add_pathv(root.get(), "a", "", "x", nullptr), tree_find_path(root.get(), "a"));
  // Adding appends and setting replaces: v ends up with both 1 and 2, while w holds just 4.
  tree_add_child_value(root.get(), "v", "1");
  tree_add_child_value(root.get(), "v", "2");
  tree_set_child_value(root.get(), "w", "3");
  tree_set_child_value(root.get(), "w", "4");
  EXPECT_EQ(line(root.get()), "(root (a (b (c ) ) ) (v 1 2 ) (w 4 ) )");
  Tree unnamed("(())");
  EXPECT_EQ(tree_get_or_add_pathv(unnamed.get(), "a", nullptr), nullptr);
  EXPECT_EQ(tree_add_child_value(unnamed.get(), "a", "1"), nullptr);
}

TEST(TreeSetPathv, SetsTheLastArgumentAlongTheNamesBeforeIt) {
  struct Case {
    const char *tree;
    const char *expected;
  };
  const Case cases[] = {
      {"(root)", "(root (a (b 5 ) ) )"},
      {"(root (a (b 3 4)))", "(root (a (b 5 4 ) ) )"},
  };
  for (const Case &c : cases) {
    Tree root(c.tree);
    // The last text before the closing null is the value 5, and a and b are the names leading to
    // it. Where b already holds 3 and 4, only the first is replaced, which gives 5 4.
    tnode *reached = tree_set_pathv(root.get(), "a", "b", "5", nullptr);
    EXPECT_EQ(reached, tree_find_path2(root.get(), "a", "b"));
    EXPECT_EQ(line(root.get()), c.expected) << c.tree;
  }
  Tree root("(root 1)");
  // With a single argument there are no names to follow, so the value goes to the root itself and
  // 1 becomes 9.
  EXPECT_EQ(tree_set_pathv(root.get(), "9", nullptr), root.get());
  EXPECT_EQ(line(root.get()), "(root 9 )");
  // Trailing empty arguments do not count as the value.
  tree_set_pathv(root.get(), "k", "2", "", nullptr);
  EXPECT_EQ(line(root.get()), "(root 9 (k 2 ) )");
  Tree unnamed("(())");
  EXPECT_EQ(tree_set_pathv(unnamed.get(), "a", "1", nullptr), nullptr);
}

TEST(TreePathOf, ListsTheNamedAncestorsTopDown) {
  Tree tree("(top (mid (leaf 1)))");
  tnode *leaf = tree_find(tree.get(), "leaf");
  Tree path(tree_path_of(leaf));
  // The result is named after the node asked about, and its values are the ancestors starting from
  // the top. The values of leaf do not appear in it.
  EXPECT_EQ(line(path.get()), "(leaf top mid )");
  Tree top_path(tree_path_of(tree.get()));
  EXPECT_EQ(line(top_path.get()), "(top )");
  // The climb stops at an ancestor without a name.
  Tree broken("(() (mid (leaf 1)))");
  // A top without a name cannot be searched by name, so mid is reached as the sibling of the empty
  // list in front of it.
  tnode *mid = tree_next_sibling(tree_head(broken.get()));
  Tree short_path(tree_path_of(tree_find_child(mid, "leaf")));
  EXPECT_EQ(line(short_path.get()), "(leaf mid )");
  EXPECT_EQ(tree_path_of(nullptr), nullptr);
}

TEST(TreeFromArgv, KeepsEveryValueUnderArgv) {
  const char *one[] = {"first"};
  // A single entry gives no tree at all, yet with two entries the first is kept as a value like
  // the second.
  EXPECT_EQ(tree_from_argv(1, one), nullptr);
  const char *two[] = {"first", "second"};
  Tree argv(tree_from_argv(2, two));
  EXPECT_EQ(line(argv.get()), "(Argv first second )");
}

TEST(TreeValueNumber, ReadsTheFirstStringValueWithSuffixesAndZeroWhenAbsent) {
  Tree root("(spec (fmax 2.5g 7) (n) (pole (x 1)))");
  // The suffix g multiplies by 1e9, so 2.5g reads as 2.5e9. The 7 behind it is not looked at.
  EXPECT_EQ(tree_value_number(tree_find_child(root.get(), "fmax")), 2.5e9);
  EXPECT_EQ(tree_value_number(tree_find_child(root.get(), "n")), 0.0);
  // The only value of pole is a list, so there is no string to read and the answer is zero.
  EXPECT_EQ(tree_value_number(tree_find_child(root.get(), "pole")), 0.0);
  // A failed search passes null on, which reads as zero. Callers therefore cannot tell an absent
  // entry from one holding 0.
  EXPECT_EQ(tree_value_number(tree_find_child(root.get(), "missing")), 0.0);
  EXPECT_EQ(tree_value_number(nullptr), 0.0);
  EXPECT_EQ(tree_child_number(root.get(), "FMAX"), 2.5e9);
  EXPECT_EQ(tree_child_number(root.get(), "x"), 0.0);  // not a direct child
  EXPECT_EQ(tree_child_number(nullptr, "fmax"), 0.0);
}

TEST(TreeNthString, CountsTheStringValuesAfterTheName) {
  tnode *raw = tree_new_list("name");
  tree_add_string(raw, "a");
  tree_add_node(raw, tree_new_list("sub"));
  tree_add_string(raw, "b");
  // Takes over the list built by hand, so its strings and sublist are released at the end of the
  // scope.
  Tree list(raw);
  struct Case {
    int32_t i;
    const char *expected;
  };
  // Index 0 would be the name and gives null, as a negative index does. The sublist between a and
  // b is not counted, so b is number 2.
  const Case cases[] = {{-1, nullptr}, {0, nullptr}, {1, "a"}, {2, "b"}, {3, nullptr}};
  for (const Case &c : cases)
    EXPECT_STREQ(tree_nth_string(list.get(), c.i), c.expected) << "i " << c.i;
  EXPECT_EQ(tree_nth_string(nullptr, 1), nullptr);
  Tree parsed("(p 1k (sub 5) 2m \"x y\")");
  EXPECT_STREQ(tree_nth_string(parsed.get(), 2), "2m");
  // A quoted text counts as one string: 1k is 1, 2m is 2 and "x y" is 3, without its quotes.
  EXPECT_STREQ(tree_nth_string(parsed.get(), 3), "x y");
  EXPECT_EQ(tree_nth_string(parsed.get(), 4), nullptr);
}

}  // namespace
