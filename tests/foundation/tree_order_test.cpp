/*
 * Checks lists that keep their children both in a linked chain and in a sorted index, along with
 * the copying, merging and sorting built on them. ordered_from builds such a list child by child,
 * and lookup asks its index for a name. The tests then compare the printed chain, the index count
 * and the children found, since chain and index can differ when duplicates are refused or a list
 * is sorted by another order. Lists made by ordered_from are released by hand with obj_release.
 */
#include "foundation/tree_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/rbmap.h"
#include "tree_helpers.h"

namespace {

using korvex_test::line;
using korvex_test::Tree;

// An ordered list named name holding the lists and atoms of text (a parenthesised list whose
// children are appended one by one, so that each enters the index).
tnode *ordered_from(const char *name, const char *children, int allow_duplicates = 0) {
  tnode *list = tree_new_ordered_list(name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Done while the list is still empty, so that equal children are accepted into the index as they
  // arrive. The call also gives the list the type name kind.
  if (allow_duplicates) tree_list_kind(list, nullptr, "kind", 1);
  tnode *source = tree_parse(children);
  while (tnode *child = tree_head(source)) {
    // Replacing a child by null unlinks it without releasing it, so it can move to the new list.
    // It also makes the next child the head, which lets the loop end.
    tree_replace(source, child, nullptr);
    tree_add_node(list, child);
  }
  obj_release(source);
  return list;
}

// The child that the index gives for a key list named name.
tnode *lookup(tnode *list, const char *name) {
  // The key holds nothing but a name, yet it matches (b 1), because two lists are compared by name
  // and not by their values.
  tnode *key = tree_new_list(name);
  tnode *found = tree_index_lookup(list, key);
  // The key is temporary, but the node found belongs to the list and stays valid as long as the
  // list keeps it.
  obj_release(key);
  return found;
}

// Counts by stepping through the children, as an independent check on tree_child_count and on the
// number of index entries.
int count_by_iteration(tnode *list) {
  int n = 0;
  tnode *cursor = nullptr;
  for (tnode *c = tree_first_child(list, &cursor); c; c = tree_next_child(&cursor)) ++n;
  return n;
}

TEST(TreeOrder, NodeCompareRanksKindsAndKeepsTheNameOnTop) {
  Tree t("(top b a (x 1))");
  tnode *name = tree_head(t.get());
  tnode *b = tree_next_sibling(name);
  tnode *a = tree_next_sibling(b);
  tnode *x = tree_next_sibling(a);
  double value = 2.5;
  double other = 1.0;
  tnode *d = tree_add_node(tree_new(), tree_new_double(&value));  // holders with default order
  tnode *e = tree_add_node(d, tree_new_double(&other));
  // d and e are the same list holding both doubles, so its head is 2.5 and its tail 1.0, and one
  // release frees them together.
  tnode *d_atom = tree_head(d);
  tnode *e_atom = tree_tail(e);
  struct Case {
    tnode *a;
    tnode *b;
    int expected;
  };
  const Case cases[] = {
      {d_atom, b, -1},  // a double against a string
      {b, d_atom, 1},   // a string against a double
      {a, name, -1},    // any string against its list's name
      {b, a, 1},        // strcmp order
      {a, b, -1},
      {b, b, 0},
      {x, b, -1},  // a list against an atom
      {b, x, 1},
      {d_atom, e_atom, 1},  // 2.5 ranks above 1.0
      {d_atom, x, 1},
  };
  int row = 0;
  for (const Case &c : cases) EXPECT_EQ(tree_node_compare(c.a, c.b), c.expected) << "row " << row++;
  obj_release(d);
  EXPECT_EQ(text_order(nullptr, nullptr), 0);
  EXPECT_EQ(text_order("a", nullptr), 1);
  EXPECT_EQ(text_order(nullptr, "a"), -1);
  // Null ranks differently in the two helpers: text_order puts it before a text, double_order puts
  // it after a number.
  EXPECT_EQ(double_order(&value, nullptr), -1);
  EXPECT_EQ(double_order(&value, &value), 0);
}

TEST(TreeOrder, OrderedListKeepsItsChainInIndexOrderAndFindsByName) {
  tnode *list = ordered_from("q", "((b 1) s1 (a 2) (c 3) s2)");
  EXPECT_EQ(tree_is_ordered(list), 1);
  // The chain runs from the highest rank down. The name q comes first, then the strings s2 and s1,
  // then the lists c, b and a.
  EXPECT_EQ(line(list), "(q s2 s1 (c 3 ) (b 1 ) (a 2 ) )");
  EXPECT_EQ(tree_child_count(list), 6);
  EXPECT_EQ(line(lookup(list, "b")), "(b 1 )");
  EXPECT_EQ(lookup(list, "zz"), nullptr);
  tnode *back = nullptr;
  std::vector<std::string> reversed;
  // Walking back from the tail gives the lowest rank first. Atoms have no name, so their string is
  // collected instead.
  for (tnode *c = tree_last_child(list, &back); c; c = tree_prev_child(&back))
    reversed.push_back(tree_name(c) ? tree_name(c) : tree_string(c));
  EXPECT_EQ(reversed, (std::vector<std::string>{"a", "b", "c", "s1", "s2", "q"}));
  obj_release(list);
}

TEST(TreeOrder, RefusedDuplicateStaysVisibleToIterationCopyAndRelease) {
  tnode *list = ordered_from("q", "((a 1) (b 0) (a 2))");
  // The second (a ...) is linked right behind the first, though the index keeps only the first.
  EXPECT_EQ(line(list), "(q (b 0 ) (a 1 ) (a 2 ) )");
  EXPECT_EQ(tree_child_count(list), 4);
  EXPECT_EQ(count_by_iteration(list), 4);
  // There are four children but three index entries: q, b and the first a.
  EXPECT_EQ(rbmap_count(list->ordered_index), 3);
  EXPECT_EQ(line(lookup(list, "a")), "(a 1 )");
  tnode *copy = tree_copy(list);
  EXPECT_EQ(line(copy), line(list));
  EXPECT_EQ(tree_is_ordered(copy), 1);
  // Removing the indexed child lets the refused one take its place in the index.
  tree_remove(list, lookup(list, "a"));
  EXPECT_EQ(line(lookup(list, "a")), "(a 2 )");
  EXPECT_EQ(line(list), "(q (b 0 ) (a 2 ) )");
  obj_release(copy);
  obj_release(list);  // under the leak checker: every child is released
}

TEST(TreeOrder, DuplicatesAllowedAreIndexedAndLookupsGiveTheLast) {
  tnode *list = ordered_from("q", "((a 1) (b 0) (a 2))", 1);
  EXPECT_EQ(line(list), "(q (b 0 ) (a 1 ) (a 2 ) )");
  // The name, b and both a lists are indexed, one entry more than when duplicates are refused.
  EXPECT_EQ(rbmap_count(list->ordered_index), 4);
  EXPECT_EQ(line(lookup(list, "a")), "(a 2 )");
  EXPECT_STREQ(tree_type_name(list), "kind");
  tnode *copy = tree_copy(list);
  EXPECT_STREQ(tree_type_name(copy), "kind");
  EXPECT_EQ(rbmap_count(copy->ordered_index), 4);  // the copy allows duplicates as well
  obj_release(copy);
  obj_release(list);
}

TEST(TreeOrder, EditsKeepTheIndexAndInsertAfterMakesTheListPlain) {
  tnode *list = ordered_from("q", "((a 1) (b 2) (c 3))");
  tree_remove(list, lookup(list, "b"));
  EXPECT_EQ(lookup(list, "b"), nullptr);
  // The entries left are q, a and c, so the removal reached the index as well as the chain.
  EXPECT_EQ(rbmap_count(list->ordered_index), 3);
  tnode *d = tree_parse("(d 4)");
  // Kept in a variable because the test has to release this child after it has been replaced.
  tnode *c = lookup(list, "c");
  tree_replace(list, c, d);
  obj_release(c);  // tree_replace hands the old child back
  EXPECT_EQ(lookup(list, "d"), d);
  EXPECT_EQ(lookup(list, "c"), nullptr);
  // Placing a node by position can contradict the ranking: the string z lands behind the list a,
  // though strings rank above lists. The index is given up, and the chain keeps its present order.
  tree_insert_after(lookup(list, "a"), tree_new_string("z"));
  EXPECT_EQ(tree_is_ordered(list), 0);
  EXPECT_EQ(list->ordered_index, nullptr);
  EXPECT_EQ(line(list), "(q (d 4 ) (a 1 ) z )");
  tree_add_node(list, tree_new_string("y"));  // plain now: appended at the end
  EXPECT_EQ(line(list), "(q (d 4 ) (a 1 ) z y )");
  obj_release(list);
}

TEST(TreeOrder, PropsOnAListWithChildrenIndexEveryChild) {
  tnode *list = tree_parse("(q (a 1) (c 3) (b 2))");
  // Giving a filled list a comparison relinks its children at once: a, c, b becomes c, b, a. The
  // name gets an index entry too, which makes four.
  tree_set_list_props(list, tree_node_compare, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
  EXPECT_EQ(line(list), "(q (c 3 ) (b 2 ) (a 1 ) )");
  EXPECT_EQ(line(lookup(list, "a")), "(a 1 )");
  EXPECT_EQ(rbmap_count(list->ordered_index), 4);
  tree_drop_order(list);
  EXPECT_EQ(tree_is_ordered(list), 0);
  EXPECT_EQ(lookup(list, "a"), nullptr);
  EXPECT_EQ(line(list), "(q (c 3 ) (b 2 ) (a 1 ) )");  // the chain stays
  obj_release(list);
}

TEST(TreeOrder, CopiesOfOrderedListsFindTheirChildrenThroughTheirOwnIndex) {
  tnode *list = ordered_from("q", "((b 1) (a 2 (deep 1)) (c 3))");
  tnode *copy = tree_copy(list);
  EXPECT_EQ(line(copy), line(list));
  for (const char *name : {"a", "b", "c"}) {
    tnode *found = lookup(copy, name);
    ASSERT_NE(found, nullptr) << name;
    // Shows that the child found is the copy's own and not one reached through the index of the
    // source.
    EXPECT_EQ(obj_owner(found), copy);
  }
  obj_release(copy);
  // An ordered copy of a plain list: the top is ordered, deeper lists stay plain.
  Tree plain("(p (b 1) (a (y) (x)) (c 3))");
  tnode *ordered = tree_copy_ordered(plain.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
  EXPECT_EQ(line(ordered), "(p (c 3 ) (b 1 ) (a (y ) (x ) ) )");
  EXPECT_EQ(tree_is_ordered(lookup(ordered, "a")), 0);
  obj_release(ordered);
  tnode *two_levels = tree_copy_ex(plain.get(), 0, 1, 0, tree_node_compare, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(line(two_levels), "(p (c 3 ) (b 1 ) (a (y ) (x ) ) )");
  // The nested list is ordered in this copy. Its printed form is the same as before, since y ranks
  // ahead of x anyway, so this check is what tells the two copies apart.
  EXPECT_EQ(tree_is_ordered(lookup(two_levels, "a")), 1);
  obj_release(two_levels);
  obj_release(list);
}

int g_freed = 0;
void count_free(void *) { ++g_freed; }

TEST(TreeOrder, ReorderChildReplacesItByAnOrderedMoveCopy) {
  g_freed = 0;
  // Only its address is used as user data. count_free counts the call and frees nothing, so a
  // static variable will do.
  static int payload = 0;
  tnode *top = tree_parse("(top (opts (z 1) (m 2)))");
  tnode *opts = tree_next_sibling(tree_head(top));
  tree_add_userdata(opts, &payload, count_free);
  // The copy takes the place of opts under top, so fresh is the pointer to use from here on.
  tnode *fresh = tree_reorder_child(top, opts, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(g_freed, 0);  // the destructor moved to the copy with the data
  EXPECT_EQ(tree_is_ordered(fresh), 1);
  EXPECT_EQ(line(lookup(fresh, "m")), "(m 2 )");
  Tree stranger("(s (x 1))");
  // The child handed in belongs to another list, so the call answers null.
  EXPECT_EQ(tree_reorder_child(top, tree_tail(stranger.get()), nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
            nullptr);
  obj_release(top);
  // The count of one shows that the destructor ran with the copy and was not run a second time for
  // the replaced list.
  EXPECT_EQ(g_freed, 1);
}

TEST(TreeOrder, MergeVariants) {
  struct Case {
    int variant;
    const char *target;
    const char *source;
    std::string merged;
    std::string left;
  };
  // Variant 0 moves over what the target lacks and joins lists of the same name, so a gains 1 and
  // b moves whole. Variant 1 cancels what both sides share, also inside nested lists: y and the 2
  // under a leave both trees. Variant 2 moves d over, while c, present on both sides, leaves the
  // target and stays in the source.
  const Case cases[] = {
      {0, "(q (a 3) c)", "(p (a 1) (b 2))", "(q (a 3 1 ) c (b 2 ) )", "(p (a ) )"},
      {1, "(q (a 3) c)", "(p (a 1) (b 2))", "(q (a 3 ) c )", "(p (a 1 ) (b 2 ) )"},
      {1, "(q x y (a 1 2))", "(p y (a 2 3))", "(q x (a 1 ) )", "(p (a 3 ) )"},
      {2, "(q (a 3) c)", "(p c d)", "(q (a 3 ) d )", "(p c )"},
      {2, "(q (a 3) c)", "(p e)", "(q (a 3 ) c e )", "(p )"},
  };
  for (const Case &c : cases) {
    Tree target(c.target);
    Tree source(c.source);
    EXPECT_EQ(tree_merge_variant(target.get(), source.get(), c.variant), target.get());
    EXPECT_EQ(line(target.get()), c.merged) << c.variant << " " << c.target;
    EXPECT_EQ(line(source.get()), c.left) << c.variant << " " << c.target;
  }
  Tree self("(q (a 1))");
  // Merging a list into itself must neither double its values nor empty it, so a keeps its single
  // 1.
  tree_merge(self.get(), self.get());
  EXPECT_EQ(line(self.get()), "(q (a 1 ) )");
  EXPECT_EQ(tree_merge(self.get(), nullptr), self.get());
}

TEST(TreeOrder, MergeIntoAnOrderedTargetMatchesThroughItsIndex) {
  tnode *target = ordered_from("q", "((a 3) (c 1))");
  Tree source("(p (c 2) (b 5))");
  tree_merge(target, source.get());
  // c is matched and gains the 2. b is new and is linked between c and a, where its rank puts it.
  EXPECT_EQ(line(target), "(q (c 1 2 ) (b 5 ) (a 3 ) )");
  EXPECT_EQ(line(lookup(target, "b")), "(b 5 )");
  obj_release(target);
}

// Orders lists by their first string value read as a number. std::stoi throws when no number can
// be read, so the lists compared must hold numeric text.
int by_first_value(const void *a, const void *b) {
  auto value = [](const void *node) {
    tnode *cursor = nullptr;
    // The const has to be cast away because the iterators take a plain node pointer. A node
    // without a string value counts as -1, which puts a bare name below the numbers used here.
    const char *text = tree_first_string(static_cast<tnode *>(const_cast<void *>(node)), &cursor);
    return text ? std::stoi(text) : -1;
  };
  int x = value(a);
  int y = value(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

TEST(TreeOrder, SortRelinksEveryChildAndLeavesNoHalfBuiltIndex) {
  Tree t("(list (a 2) (b 9) (c 5) (d 9))");
  ASSERT_EQ(tree_sort(t.get(), by_first_value), 1);
  // The highest value comes first, and b and d, both 9, keep their former order. The name list has
  // no value and goes last, so it no longer stands at the front.
  EXPECT_EQ(line(t.get()), "((b 9 ) (d 9 ) (c 5 ) (a 2 ) list )");
  EXPECT_EQ(tree_list_prop(t.get(), kListPropSortCompare),
            reinterpret_cast<void *>(by_first_value));
  EXPECT_EQ(tree_is_ordered(t.get()), 0);
  // The sorted list has no index, so the new child is appended at the end and is not placed
  // between 9 and 5.
  tree_add_node(t.get(), tree_parse("(e 7)"));
  EXPECT_EQ(tree_child_count(t.get()), 6);
  EXPECT_EQ(count_by_iteration(t.get()), 6);
  tnode *copy = tree_copy(t.get());
  EXPECT_EQ(count_by_iteration(copy), 6);
  obj_release(copy);
  EXPECT_EQ(tree_tail(t.get())->prev->hdr.kind, kNodeString);  // "list", then the new child
  Tree empty("()");
  EXPECT_EQ(tree_sort(empty.get(), by_first_value), 0);
  EXPECT_EQ(tree_sort(t.get(), nullptr), 0);

  // An ordered list sorted by another order keeps its index for lookups.
  tnode *ordered = ordered_from("q", "((a 2) (b 9) (c 5))");
  ASSERT_EQ(tree_sort(ordered, by_first_value), 1);
  EXPECT_EQ(line(ordered), "((b 9 ) (c 5 ) (a 2 ) q )");
  // The chain now follows the values, but the index still ranks by name, so a lookup by name
  // works.
  EXPECT_EQ(line(lookup(ordered, "c")), "(c 5 )");
  obj_release(ordered);
}

TEST(TreeOrder, IndexFindWithAComparatorScansInIterationOrder) {
  tnode *list = ordered_from("q", "((a 2) (b 9))");
  Tree key("(k 9)");
  // The comparison looks at values, so the key (k 9) matches (b 9) although the names differ. The
  // index, which ranks by name, could not answer this.
  EXPECT_EQ(line(tree_index_find(list, key.get(), by_first_value)), "(b 9 )");
  Tree plain("(q (a 1))");
  EXPECT_EQ(tree_index_lookup(plain.get(), lookup(list, "a")), nullptr);  // a plain list has none
  EXPECT_EQ(tree_index_find(nullptr, key.get(), nullptr), nullptr);
  obj_release(list);
}

}  // namespace
