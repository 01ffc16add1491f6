/*
 * Checks single tree nodes and plain lists: building and editing them, iterating by kind, copying
 * and releasing. Trees are parsed from text or assembled by hand, changed, and then compared
 * through their printed line, child counts and owners. Ownership of user data is followed through
 * a global log that named_free fills when a destructor runs, so a test can tell whether, and in
 * what order, data was destroyed. The fixture clears that log before each test that uses it.
 */
#include "foundation/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tree_text.h"
#include "tree_helpers.h"

namespace {

using korvex_test::line;
using korvex_test::Tree;

std::vector<std::string> g_released;  // names of the user data whose destructor ran

// User data that carries its own name, so that the log shows which item was destroyed.
struct Named {
  std::string name;
};

void named_free(void *data) {
  // The name is copied into the log before the delete, since the object is gone afterwards. The
  // data must have been allocated with new.
  g_released.push_back(static_cast<Named *>(data)->name);
  delete static_cast<Named *>(data);
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_released.clear(); }
};

TEST_F(TreeTest, ListIsNamedByItsFirstStringAndCountsItsValues) {
  tnode *x = tree_new_list("x");
  tree_add_string(x, "1");
  tree_add_string(x, "2");
  EXPECT_STREQ(tree_name(x), "x");
  EXPECT_EQ(tree_child_count(x), 3);
  // The name is a child but not a value, so x, 1 and 2 make three children and two values.
  EXPECT_EQ(tree_value_count(x), 2);
  tnode *cursor = nullptr;
  EXPECT_STREQ(tree_first_string(x, &cursor), "1");
  EXPECT_STREQ(tree_next_string(&cursor), "2");
  EXPECT_EQ(tree_next_string(&cursor), nullptr);
  // A finished iteration leaves the cursor null, and asking for another string after the end is
  // still answered with null.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(obj_class(x), kClassTreeNode);
  EXPECT_EQ(obj_owner(tree_head(x)), x);
  EXPECT_EQ(tree_new_list(""), nullptr);
  EXPECT_EQ(tree_new_list(nullptr), nullptr);
  obj_release(x);
}

TEST_F(TreeTest, ListWithoutNameHasNoValuesButAllItsChildren) {
  Tree t("((a 1) b c)");
  EXPECT_EQ(tree_name(t.get()), nullptr);
  tnode *cursor = nullptr;
  // The value iterators start behind a name, and this list begins with (a 1) instead of a string.
  // They find nothing, although b and c are there.
  EXPECT_EQ(tree_first_value(t.get(), &cursor), nullptr);
  EXPECT_EQ(tree_first_string(t.get(), &cursor), nullptr);
  EXPECT_EQ(tree_first_sublist(t.get(), &cursor), nullptr);
  int children = 0;
  for (tnode *c = tree_first_child(t.get(), &cursor); c; c = tree_next_child(&cursor)) ++children;
  EXPECT_EQ(children, 3);
  EXPECT_EQ(tree_value_count(t.get()), 2);  // the first child counts as the name whatever it is
  // The child iterators do not need a name, so this one finds b where tree_first_string gave null.
  EXPECT_STREQ(tree_first_string_child(t.get(), &cursor), "b");
  EXPECT_STREQ(tree_next_string_child(&cursor), "c");
}

TEST_F(TreeTest, IteratorsOfOneKindSkipTheOthers) {
  Tree t("(top (a 1) x (b 2) () y)");
  // Adds an item that must appear in neither the list nor the string results below.
  tree_add_userdata(t.get(), new Named{"u"}, named_free);
  tnode *cursor = nullptr;
  std::vector<std::string> names;
  for (tnode *l = tree_first_sublist(t.get(), &cursor); l; l = tree_next_sublist(&cursor))
    names.push_back(tree_name(l));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  int lists = 0;
  // This iterator also gives the empty (), which tree_first_sublist left out, hence three lists
  // against two.
  for (tnode *l = tree_first_list_child(t.get(), &cursor); l; l = tree_next_list_child(&cursor))
    ++lists;
  EXPECT_EQ(lists, 3);
  std::vector<std::string> strings;
  for (const char *s = tree_first_string(t.get(), &cursor); s; s = tree_next_string(&cursor))
    strings.push_back(s);
  EXPECT_EQ(strings, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(static_cast<Named *>(tree_first_userdata(t.get(), &cursor))->name, "u");
  EXPECT_EQ(tree_next_userdata(&cursor), nullptr);
  EXPECT_EQ(tree_string_not_name(tree_head(t.get())), nullptr);
  // The third child is x, an ordinary value, so its text is returned; for the name at the head the
  // answer is null.
  EXPECT_STREQ(tree_string_not_name(tree_next_sibling(tree_next_sibling(tree_head(t.get())))), "x");
}

TEST_F(TreeTest, SetValueAppendsReplacesOrRemovesTheFirstString) {
  struct Case {
    const char *tree;
    const char *text;
    const char *expected;
  };
  // Just the first string value is touched: 5 takes the place of 3 and 4 stays. Empty or null text
  // removes that first string. In the last row the sublist is passed over and keeps its place in
  // front.
  const Case cases[] = {
      {"(gain)", "5", "(gain 5 )"},
      {"(gain 3 4)", "5", "(gain 5 4 )"},
      {"(gain 3 4)", "", "(gain 4 )"},
      {"(gain 3 4)", nullptr, "(gain 4 )"},
      {"(gain (sub 1) 3)", "7", "(gain (sub 1 ) 7 )"},
  };
  for (const Case &c : cases) {
    Tree t(c.tree);
    EXPECT_EQ(tree_set_value(t.get(), c.text), 1);
    EXPECT_EQ(line(t.get()), c.expected) << c.tree;
  }
  EXPECT_EQ(tree_set_value(nullptr, "1"), 0);
}

TEST_F(TreeTest, SetFirstValueSetNameAndInsertAfter) {
  Tree t("(gain (sub 1) 3)");
  // The first value is replaced whatever its kind, so (sub 1) gives way here, whereas
  // tree_set_value would have skipped it.
  tree_set_first_value(t.get(), tree_new_string("x"));
  EXPECT_EQ(line(t.get()), "(gain x 3 )");
  tree_set_first_value(t.get(), nullptr);
  EXPECT_EQ(line(t.get()), "(gain 3 )");
  tree_set_name(t.get(), "loss");
  // An empty name is ignored and loss stays.
  tree_set_name(t.get(), "");
  EXPECT_EQ(line(t.get()), "(loss 3 )");
  tree_insert_after_name(t.get(), tree_new_string("first"));
  tree_insert_after(tree_tail(t.get()), tree_new_string("last"));
  EXPECT_EQ(line(t.get()), "(loss first 3 last )");
  EXPECT_EQ(tree_child_count(t.get()), 4);
  EXPECT_STREQ(tree_string(tree_tail(t.get())), "last");
  tnode *loose = tree_new_string("loose");
  EXPECT_EQ(tree_insert_after(t.get(), loose), nullptr);  // the top list belongs to no list
  // The refused insertion did not take the node over, so the test still has to release it.
  obj_release(loose);
}

TEST_F(TreeTest, ReplaceWithNullUnlinksAndHandsTheChildOver) {
  Tree t("(x a b c)");
  tnode *b = tree_next_sibling(tree_next_sibling(tree_head(t.get())));
  tree_replace(t.get(), b, nullptr);
  EXPECT_EQ(line(t.get()), "(x a c )");
  EXPECT_EQ(tree_child_count(t.get()), 3);
  // The owner still points to the list after the unlinking, so it cannot be used to tell whether a
  // node is linked there.
  EXPECT_EQ(obj_owner(b), t.get());
  EXPECT_STREQ(tree_string(b), "b");
  // The unlinked child is no longer the list's: removing it again changes nothing.
  tree_remove(t.get(), b);
  EXPECT_EQ(tree_child_count(t.get()), 3);
  EXPECT_EQ(line(t.get()), "(x a c )");
  obj_release(b);
  tnode *c = tree_tail(t.get());
  tnode *d = tree_new_string("d");
  tree_replace(t.get(), c, d);
  EXPECT_EQ(line(t.get()), "(x a d )");
  EXPECT_EQ(tree_tail(t.get()), d);
  obj_release(c);
  // Removing the head takes the name away, and the next string, a, moves into its place and
  // becomes the new name.
  tree_remove(t.get(), tree_head(t.get()));
  EXPECT_EQ(line(t.get()), "(a d )");
}

TEST_F(TreeTest, CopySharesUserDataWithoutItsDestructor) {
  tnode *source = tree_new_list("src");
  tree_add_userdata(source, new Named{"shared"}, named_free);
  tnode *atom = tree_tail(source);
  // Property 12 asks for the destructor to travel with the copy; it never does, so that the data
  // is released exactly once.
  int marker = 1;
  obj_set_prop(atom, &marker, kPropCopyDestructor, nullptr);
  // The copy shares the pointer but gets no destructor, so its user data is usable only as long as
  // the source lives.
  tnode *copy = tree_copy(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(tree_userdata(tree_tail(copy)), tree_userdata(atom));
  EXPECT_EQ(tree_userdata_destructor(tree_tail(copy)), nullptr);
  EXPECT_EQ(obj_prop(tree_tail(copy), kPropCopyDestructor), &marker);
  obj_release(copy);
  // Releasing the copy must leave the shared data alone; the log stays empty until the source
  // goes.
  EXPECT_TRUE(g_released.empty());
  obj_release(source);
  EXPECT_EQ(g_released, (std::vector<std::string>{"shared"}));
}

TEST_F(TreeTest, MoveCopyTakesTheDestructorOver) {
  tnode *source = tree_new_list("src");
  tree_add_userdata(source, new Named{"moved"}, named_free);
  tnode *copy = tree_move_copy(source);
  // The source gives its destructor up, so releasing it first does not destroy the data that the
  // copy still points to.
  EXPECT_EQ(tree_userdata_destructor(tree_tail(source)), nullptr);
  obj_release(source);
  EXPECT_TRUE(g_released.empty());
  obj_release(copy);
  EXPECT_EQ(g_released, (std::vector<std::string>{"moved"}));
}

TEST_F(TreeTest, CopyKeepsEveryKindAndTheQuotedMarker) {
  Tree t("(m 'q (n 1 (o)) \"a b\")");
  double real = 2.5;
  double z[2] = {1, -1};
  tree_add_node(t.get(), tree_new_double(&real));
  tree_add_node(t.get(), tree_new_complex(z));
  tree_add_node(t.get(), tree_new_block());
  tree_add_node(t.get(), tree_new_pointer(&real, nullptr));
  Tree copy(tree_copy(t.get()));
  EXPECT_EQ(line(copy.get()), line(t.get()));
  EXPECT_EQ(tree_footprint(copy.get()), tree_footprint(t.get()));
  tnode *q = tree_next_sibling(tree_head(copy.get()));
  EXPECT_EQ(tree_is_quoted(q), 1);
  // The kinds are checked backwards from the tail: pointer, block, complex, double, the reverse of
  // the order in which they were added.
  tnode *tail = tree_tail(copy.get());
  EXPECT_EQ(tree_pointer(tail), &real);
  EXPECT_NE(tree_block(tree_prev_sibling(tail)), nullptr);
  EXPECT_EQ(tree_complex(tree_prev_sibling(tree_prev_sibling(tail)))[1], -1.0);
  EXPECT_EQ(*tree_double(tree_prev_sibling(tree_prev_sibling(tree_prev_sibling(tail)))), 2.5);
  // A copy starts as a top node without an owner, so whoever asked for it has to release it, here
  // through Tree.
  EXPECT_EQ(obj_owner(copy.get()), nullptr);
}

TEST_F(TreeTest, ReleaseRunsDestructorsInIterationOrder) {
  tnode *top = tree_new_list("top");
  tree_add_userdata(top, new Named{"1"}, named_free);
  tnode *inner = tree_new_list("inner");
  tree_add_userdata(inner, new Named{"2"}, named_free);
  // Linked between the two items of top, so that the log shows release going into a nested list
  // when it gets there, and not after the outer items.
  tree_add_node(top, inner);
  tree_add_userdata(top, new Named{"3"}, named_free);
  obj_release(top);
  EXPECT_EQ(g_released, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(TreeTest, NestingFarBeyondTheStackIsWalkedCopiedAndReleased) {
  // Deep enough that one stack frame per level could exhaust the stack, so walking, copying,
  // printing and releasing must all work without recursion.
  constexpr int kDepth = 200000;
  tnode *top = tree_new_list("n");
  tnode *list = top;
  // list moves one level down on each turn, while top keeps hold of the outermost list for the
  // release.
  for (int i = 0; i < kDepth; ++i) {
    tnode *child = tree_new_list("n");
    tree_add_node(list, child);
    list = child;
  }
  // Placed at the very bottom, so its entry in the log proves that the release got all the way
  // down.
  tree_add_userdata(list, new Named{"deepest"}, named_free);
  tnode *copy = tree_copy(top);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(tree_footprint(copy), tree_footprint(top));
  // Counting top there are 200001 lists at five characters each, so the line is 1000005 characters
  // long.
  char *text = tree_to_line(copy);
  ASSERT_NE(text, nullptr);
  // Each level prints "(n " + inner + " )"; the innermost "(n  )" holds the silent user data.
  EXPECT_EQ(std::string(text).size(), static_cast<size_t>(kDepth + 1) * 5);
  mem_free(text);
  obj_release(copy);
  EXPECT_TRUE(g_released.empty());
  obj_release(top);
  EXPECT_EQ(g_released, (std::vector<std::string>{"deepest"}));
}

TEST_F(TreeTest, MakersAndGettersAnswerOnlyTheirOwnKind) {
  double value = 3.0;
  tnode *d = tree_make_node(&value, kNodeDouble, nullptr, nullptr);
  EXPECT_EQ(*tree_double(d), 3.0);
  EXPECT_EQ(tree_string(d), nullptr);
  EXPECT_EQ(tree_userdata(d), nullptr);
  EXPECT_EQ(tree_make_node(nullptr, kNodeString, nullptr, nullptr), nullptr);
  EXPECT_EQ(tree_new_userdata(nullptr, nullptr), nullptr);
  EXPECT_EQ(tree_new_pointer(nullptr, nullptr), nullptr);
  // A list is handed back as it is. No second node is made here, and d must still be released only
  // once.
  EXPECT_EQ(tree_make_node(d, kNodeList, nullptr, nullptr), d);
  // A kind that is not known gives null.
  EXPECT_EQ(tree_make_node(&value, 9, nullptr, nullptr), nullptr);
  tnode *u = tree_new_userdata(&value, nullptr);
  tree_set_userdata_tag(u, 1);
  EXPECT_EQ(tree_userdata_tagged(u), &value);
  // A tag sticks only to user data. On the double it is ignored and reads back as 0.
  tree_set_userdata_tag(d, 1);
  EXPECT_EQ(tree_userdata_tag(d), 0);
  // The last argument chooses the coordinate: 0 sets the row and 1 the column, so 4 and 9 are
  // stored side by side.
  EXPECT_EQ(tree_set_cell_pos(u, 4, 0), 1);
  tree_set_cell_pos(u, 9, 1);
  tree_set_cell_table(u, &value);
  EXPECT_EQ(tree_cell_row(u), 4);
  EXPECT_EQ(tree_cell_col(u), 9);
  EXPECT_EQ(tree_cell_table(u), &value);
  EXPECT_EQ(tree_cell_row(nullptr), -1);
  tnode *bare = tree_new_list_node(nullptr);
  EXPECT_EQ(tree_is_empty(bare), 1);
  EXPECT_EQ(tree_is_empty(u), 0);
  // None of these nodes was added to a list, so each has to be released by itself.
  for (tnode *n : {d, u, bare}) obj_release(n);
}

TEST_F(TreeTest, AppendingToAnAtomOrANullItemChangesNothing) {
  tnode *atom = tree_new_string("a");
  // An atom cannot hold children, so the call hands it back unchanged and its child count stays 0.
  EXPECT_EQ(tree_add_string(atom, "b"), atom);
  EXPECT_EQ(tree_child_count(atom), 0);
  EXPECT_EQ(tree_add_node(nullptr, nullptr), nullptr);
  // Appending a real item to a null list creates the list, and that first string becomes its name.
  // With a null item as well, as above, nothing is created.
  tnode *created = tree_add_string(nullptr, "v");
  EXPECT_EQ(tree_child_count(created), 1);
  EXPECT_STREQ(tree_name(created), "v");
  obj_release(created);
  obj_release(atom);
}

TEST(Text, NumericAndEmptyTests) {
  struct Case {
    const char *text;
    int numeric;
  };
  // The start of the text decides: an optional sign must be followed by a digit. So 5n passes
  // despite its suffix, while .5 fails because it begins with a point.
  const Case cases[] = {{"5", 1}, {"-1.5", 1}, {"+7", 1}, {".5", 0}, {"abc", 0},
                        {"-", 0}, {"", 0},     {nullptr, 0}, {"5n", 1}};
  for (const Case &c : cases) EXPECT_EQ(text_is_numeric(c.text), c.numeric) << (c.text ? c.text : "NULL");
  EXPECT_EQ(text_is_empty(nullptr), 1);
  EXPECT_EQ(text_is_empty(""), 1);
  EXPECT_EQ(text_is_empty("x"), 0);
}

}  // namespace
