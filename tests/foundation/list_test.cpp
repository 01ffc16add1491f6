/*
 * Exercises the linked list at three levels: the list calls, the slist engine that reaches foreign
 * records through accessor functions, and the idxcache that holds records by position for the
 * search. Most tests pass size 0, so the list borrows pointers to local values, which must outlive
 * it; a nonzero size makes a private copy that the list's free function releases. Sorted lists run
 * downwards, since the item that compares greater comes first. Insertion, removal and lookup are
 * mixed on purpose, because a cache built by one call must still be right for the next.
 */
#include "foundation/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

// Descending order of ints: the larger value ranks above.
int int_compare(const void *a, const void *b) {
  int x = *static_cast<const int *>(a);
  int y = *static_cast<const int *>(b);
  // Comparing instead of subtracting avoids overflow for values far apart.
  return x == y ? 0 : (x > y ? 1 : -1);
}

// Pairs (key, tag) compared by key only, to see where equal keys land.
struct Keyed {
  int key;
  int tag;
};

int keyed_compare(const void *a, const void *b) {
  return int_compare(&static_cast<const Keyed *>(a)->key, &static_cast<const Keyed *>(b)->key);
}

// Collects the values from head to tail. Null data is taken as the end of the walk, so the helper
// suits lists whose items hold an int.
std::vector<int> ints(list *lst) {
  std::vector<int> values;
  list_item *cursor = nullptr;
  for (void *data = list_first(lst, &cursor); data; data = list_next(&cursor))
    values.push_back(*static_cast<int *>(data));
  return values;
}

// A free function gets nothing but the data, so the count has to be global, and a test must reset
// it before use.
int g_freed = 0;
void count_free(void *data) {
  ++g_freed;
  // The list's copies are released with mem_free by default, so the replacement has to do the same
  // besides counting.
  mem_free(data);
}

TEST(List, NullDataAndNullListPointerAreRefused) {
  list *lst = nullptr;
  // Starting at 7 makes the 0 below prove that the refused call wrote to it.
  int added = 7;
  EXPECT_EQ(list_push(&lst, nullptr, 0, nullptr, 1, &added), nullptr);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(lst, nullptr);
  int v = 1;
  EXPECT_EQ(list_push(nullptr, &v, 0, nullptr, 1, &added), nullptr);
  EXPECT_EQ(list_insert(&lst, nullptr, 0, 0, int_compare, nullptr, &added), nullptr);
  EXPECT_EQ(lst, nullptr);
  list_push_back(&lst, &v, 0, nullptr);
  // A refused append still returns the list, so the usual lst = list_append(lst, ...) does not
  // lose it.
  EXPECT_EQ(list_append(lst, nullptr, 0, nullptr, nullptr, &added), lst);
  EXPECT_EQ(list_count(lst), 1);
  obj_release(lst);
}

TEST(List, AppendWithoutComparatorKeepsInsertionOrder) {
  int values[] = {3, 1, 2};
  list *lst = nullptr;
  // The first call creates the list from null, so the returned pointer has to be kept.
  for (int &v : values) lst = list_append(lst, &v, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(ints(lst), (std::vector<int>{3, 1, 2}));
  int front = 9;
  list_push_front(&lst, &front, 0, nullptr);
  EXPECT_EQ(ints(lst), (std::vector<int>{9, 3, 1, 2}));
  obj_release(lst);
}

TEST(List, PointerSetRunsFromHighestAddressAndRefusesDuplicates) {
  int cells[4] = {};
  list *lst = nullptr;
  // The cells go in as 1, 3, 0, 2, so the expected order can only come from comparing addresses.
  // Within one array addresses rise with the index, which puts cells[3] first.
  for (int i : {1, 3, 0, 2}) lst = list_add_unique_ptr(lst, &cells[i]);
  int added = 1;
  // A duplicate clears the flag and returns the item already in the list.
  list_item *again = list_insert_unique(&lst, &cells[2], 0, ptr_compare, nullptr, &added);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(again->data, &cells[2]);
  std::vector<void *> order;
  list_item *cursor = nullptr;
  for (void *p = list_first(lst, &cursor); p; p = list_next(&cursor)) order.push_back(p);
  EXPECT_EQ(order, (std::vector<void *>{&cells[3], &cells[2], &cells[1], &cells[0]}));
  obj_release(lst);
}

TEST(List, ListCreatedBySortedInsertionKeepsItsComparator) {
  int values[] = {2, 5, 1, 4};
  list *lst = nullptr;
  // The comparator is handed over here, where the list is created, and the list remembers it.
  list_insert_dup(&lst, &values[0], 0, int_compare, nullptr);
  EXPECT_EQ(list_compare(lst), int_compare);
  // These appends pass no comparator and are still placed in order: 2 becomes 5 2, then 5 2 1,
  // then 5 4 2 1.
  for (int i = 1; i < 4; ++i) lst = list_append(lst, &values[i], 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(ints(lst), (std::vector<int>{5, 4, 2, 1}));
  EXPECT_EQ(list_find_data(lst, &values[3]), &values[3]);
  int absent = 3;
  // The value 3 would belong between 4 and 2, so the search ends between two items and not beyond
  // an end.
  EXPECT_EQ(list_find(lst, &absent, nullptr), nullptr);
  obj_release(lst);
}

TEST(List, LookupInAMissingListCreatesNothing) {
  list *lst = nullptr;
  int v = 1;
  // The 1 makes this a lookup, so valid data and a comparator still do not create a list.
  EXPECT_EQ(list_insert(&lst, &v, 0, 1, int_compare, nullptr, nullptr), nullptr);
  EXPECT_EQ(lst, nullptr);
  // The adding wrappers always create it.
  list *created = list_insert_sorted_ret(nullptr, &v, 0, int_compare, nullptr);
  EXPECT_EQ(list_count(created), 1);
  obj_release(created);
}

TEST(List, FreeFunctionCountsOnlyWhenTheCallCreatesTheList) {
  g_freed = 0;
  list *lst = nullptr;
  int v = 42;
  list_push_back(&lst, &v, sizeof v, count_free);  // creates: copies are freed by count_free
  list_push_back(&lst, &v, sizeof v, nullptr);     // ignored free function argument
  EXPECT_EQ(list_free_fn(lst), count_free);
  EXPECT_NE(list_head(lst)->data, &v);  // a private copy
  EXPECT_EQ(*static_cast<int *>(list_head(lst)->data), 42);
  obj_release(lst);
  // Both copies went through count_free, including the one pushed with a null free function.
  EXPECT_EQ(g_freed, 2);

  list *copies = nullptr;
  list_push_back(&copies, &v, sizeof v, nullptr);
  EXPECT_EQ(list_free_fn(copies), mem_free);  // default for copied data
  obj_release(copies);
  list *borrowed = list_push_str(nullptr, &v);
  // Without a free function the release leaves the data alone, as it must here, since v lives on
  // the stack.
  EXPECT_EQ(list_free_fn(borrowed), nullptr);
  obj_release(borrowed);
}

TEST(List, RemovingHeadTailAndOnlyItemMovesTheEnds) {
  int values[] = {1, 2, 3};
  list *lst = nullptr;
  for (int &v : values) list_push_back(&lst, &v, 0, nullptr);
  list_remove(lst, list_head(lst), nullptr);
  EXPECT_EQ(ints(lst), (std::vector<int>{2, 3}));
  // The new head must not keep a link to the item just removed.
  EXPECT_EQ(list_head(lst)->prev, nullptr);
  list_remove(lst, list_tail(lst), nullptr);
  // A single remaining item is both head and tail, so the next removal has to clear both ends.
  EXPECT_EQ(list_head(lst), list_tail(lst));
  EXPECT_EQ(list_tail(lst)->next, nullptr);
  list_remove(lst, list_head(lst), nullptr);
  EXPECT_EQ(list_head(lst), nullptr);
  EXPECT_EQ(list_tail(lst), nullptr);
  EXPECT_EQ(list_count(lst), 0);
  obj_release(lst);
}

TEST(List, FourthEqualItemLandsAfterTheFirstOneProbed) {
  Keyed items[] = {{5, 1}, {5, 2}, {5, 3}, {5, 4}};
  list *lst = nullptr;
  for (int i = 0; i < 3; ++i) list_push_back(&lst, &items[i], 0, nullptr);
  // All four keys are equal, so any position would count as sorted, and the tags show which one
  // was taken. With three items at 0 to 2 the middle is 1, the item tagged 2. Equal items
  // therefore do not keep their order of insertion.
  list_insert_dup(&lst, &items[3], 0, keyed_compare, nullptr);
  std::vector<int> tags;
  list_item *cursor = nullptr;
  for (void *d = list_first(lst, &cursor); d; d = list_next(&cursor))
    tags.push_back(static_cast<Keyed *>(d)->tag);
  // The search meets the middle item 2 first and puts the new one right after it.
  EXPECT_EQ(tags, (std::vector<int>{1, 2, 4, 3}));
  obj_release(lst);
}

TEST(List, CursorsOnNullAndEmptyListsGiveNull) {
  // A made-up address that must not be followed; it shows that the call itself sets the cursor to
  // null.
  list_item *cursor = reinterpret_cast<list_item *>(0x1);
  EXPECT_EQ(list_first(nullptr, &cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  cursor = reinterpret_cast<list_item *>(0x1);
  list *empty = list_new();
  EXPECT_EQ(list_last(empty, &cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(list_first(empty, nullptr), nullptr);
  // The cursor is null by now, and stepping from it gives null again. The next line does the same
  // without a cursor.
  EXPECT_EQ(list_next(&cursor), nullptr);
  EXPECT_EQ(list_prev(nullptr), nullptr);
  obj_release(empty);
}

TEST(List, BackwardIterationAndSetData) {
  int values[] = {1, 2, 3};
  list *lst = nullptr;
  for (int &v : values) list_push_back(&lst, &v, 0, nullptr);
  std::vector<int> backwards;
  list_item *cursor = nullptr;
  for (void *d = list_last(lst, &cursor); d; d = list_prev(&cursor))
    backwards.push_back(*static_cast<int *>(d));
  EXPECT_EQ(backwards, (std::vector<int>{3, 2, 1}));
  int replacement = 7;
  EXPECT_EQ(list_set_data(lst, list_head(lst), &replacement, nullptr), &replacement);
  EXPECT_EQ(list_set_data(lst, list_tail(lst), nullptr, nullptr), nullptr);
  // The tail now holds null, which ends the walk before it, so two values are seen.
  EXPECT_EQ(ints(lst), (std::vector<int>{7, 2}));
  EXPECT_EQ(list_set_data(lst, nullptr, &replacement, nullptr), nullptr);
  obj_release(lst);
}

TEST(List, SortedInsertionMatchesASortAndFindsEveryValue) {
  // The fixed seed gives the same values on each run. Drawing 2000 values from 500 possible ones
  // makes at least 1500 of them duplicates.
  std::mt19937 random(7);
  std::vector<int> values(2000);
  for (int &v : values) v = static_cast<int>(random() % 500);
  list *lst = nullptr;
  for (int &v : values) list_insert_dup(&lst, &v, 0, int_compare, nullptr);
  // The list points into values, so a copy is sorted instead. Sorting or resizing values itself
  // would change the data under the list.
  std::vector<int> expected = values;
  std::sort(expected.begin(), expected.end(), std::greater<int>());
  EXPECT_EQ(ints(lst), expected);
  EXPECT_EQ(list_count(lst), 2000);
  for (int &v : values) {
    list_item *found = list_find(lst, &v, nullptr);
    ASSERT_NE(found, nullptr);
    // With duplicates the search may return any equal item, so the value is compared and not the
    // address.
    EXPECT_EQ(*static_cast<int *>(found->data), v);
  }
  obj_release(lst);
}

TEST(List, RemoveFollowedByPushNeverHandsOutAFreedItem) {
  // The count is the same after a remove and a push, which a cache check by count alone would
  // not notice. Under AddressSanitizer a stale cache shows as a use after free.
  int values[] = {50, 40, 30, 20, 10};
  list *lst = nullptr;
  for (int &v : values) list_insert_dup(&lst, &v, 0, int_compare, nullptr);
  int probe = 30;
  ASSERT_NE(list_find(lst, &probe, nullptr), nullptr);  // the cache is built
  list_remove(lst, list_find(lst, &probe, nullptr), nullptr);
  int pushed = 5;
  // 5 is below the last value 10, so pushing it at the end keeps the descending order the search
  // needs. The count goes from 5 to 4 and back to 5.
  list_push_back(&lst, &pushed, 0, nullptr);
  ASSERT_EQ(list_count(lst), 5);
  for (int v : {50, 40, 20, 10, 5}) {
    list_item *found = list_find(lst, &v, nullptr);
    ASSERT_NE(found, nullptr) << v;
    EXPECT_EQ(*static_cast<int *>(found->data), v);
  }
  EXPECT_EQ(list_find(lst, &probe, nullptr), nullptr);
  int inserted = 30;
  // The null comparator means the list's own, set by the first insertion, and 30 returns to its
  // place between 40 and 20.
  list_insert_dup(&lst, &inserted, 0, nullptr, nullptr);
  EXPECT_EQ(ints(lst), (std::vector<int>{50, 40, 30, 20, 10, 5}));
  obj_release(lst);
}

TEST(List, LinearFindUsesComparatorOrPointer) {
  int values[] = {4, 8, 4};
  list *lst = nullptr;
  for (int &v : values) list_push_back(&lst, &v, 0, nullptr);
  int key = 4;
  // The key is a separate variable, so it matches by value, and the first of the two 4s is
  // returned. Without a comparator its address is compared, which is not in the list.
  EXPECT_EQ(list_find_linear(lst, &key, int_compare)->data, &values[0]);
  EXPECT_EQ(list_find_linear(lst, &key, nullptr), nullptr);
  EXPECT_EQ(list_find(lst, &values[2], nullptr)->data, &values[2]);  // no comparator: by pointer
  obj_release(lst);
}

// --- the generic engine over a record type of its own ---

struct Node {
  Node *prev;
  Node *next;
  int value;
};

void *node_next(void *r) { return static_cast<Node *>(r)->next; }
void *node_prev(void *r) { return static_cast<Node *>(r)->prev; }
void node_set_next(void *r, void *n) {
  // The setters ignore a null record, so a missing neighbour at either end of the list does no
  // harm.
  if (r) static_cast<Node *>(r)->next = static_cast<Node *>(n);
}
void node_set_prev(void *r, void *p) {
  if (r) static_cast<Node *>(r)->prev = static_cast<Node *>(p);
}
// Gives the address of the value, not the value, because int_compare reads both keys through
// pointers.
const void *node_key(void *r) { return &static_cast<Node *>(r)->value; }

int g_unlinked = 0;
// Adds the weight passed as user data, so a total of 3 shows one call with the right pointer.
void note_unlink(void *, void *user) { g_unlinked += *static_cast<int *>(user); }

TEST(SlistEngine, SortedInsertionUnlinkAndFindOverOwnRecords) {
  Node nodes[] = {{nullptr, nullptr, 2}, {nullptr, nullptr, 9}, {nullptr, nullptr, 5}};
  // The engine has no list object: the caller owns head, tail, count and cache and passes their
  // addresses, so one set must stay together for one list.
  void *head = nullptr;
  void *tail = nullptr;
  int32_t count = 0;
  idxcache *cache = nullptr;
  for (Node &n : nodes) {
    int added = 0;
    // Here the setter for prev comes before the one for next, while slist_unlink takes them the
    // other way round. Both have the same type, so the compiler would not notice a swap.
    slist_insert_sorted(&head, &tail, &n, &count, 0, &added, 0, node_next, node_prev,
                        node_set_prev, node_set_next, int_compare, node_key, nullptr, &cache);
    EXPECT_EQ(added, 1);
  }
  EXPECT_EQ(count, 3);
  // The values 2, 9, 5 end up as 9, 5, 2, which are nodes 1, 2 and 0.
  EXPECT_EQ(head, &nodes[1]);
  EXPECT_EQ(tail, &nodes[0]);
  EXPECT_EQ(nodes[1].next, &nodes[2]);
  // The key is read through node_key, so a search needs a whole record, though one outside the
  // list will do.
  Node probe{nullptr, nullptr, 5};
  EXPECT_EQ(slist_find(head, &probe, &count, node_key, int_compare, node_next, node_prev, 1, &cache),
            &nodes[2]);
  // The same search must also work with neither count nor cache.
  EXPECT_EQ(slist_find(head, &probe, nullptr, node_key, int_compare, node_next, node_prev, 0, nullptr),
            &nodes[2]);
  int weight = 3;
  g_unlinked = 0;
  slist_unlink(&head, &tail, &nodes[2], &count, node_next, node_prev, node_set_next, node_set_prev,
               note_unlink, &weight);
  // slist_unlink is not given the cache and cannot update it, so the caller drops it before any
  // further search.
  idxcache_free(&cache);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(g_unlinked, 3);
  EXPECT_EQ(nodes[1].next, &nodes[0]);
  EXPECT_EQ(nodes[0].prev, &nodes[1]);
  EXPECT_EQ(slist_compare(&nodes[1], &nodes[0], int_compare, node_key), 1);
}

TEST(IdxCache, InsertGrowsAndRemoveFollowsTheLastProbe) {
  idxcache *cache = idxcache_new(0);
  ASSERT_NE(cache, nullptr);
  // A requested capacity of 0 is raised to 2.
  EXPECT_EQ(cache->capacity, 2);
  int cells[6] = {};
  EXPECT_EQ(idxcache_insert(&cache, &cells[0], 0, 1), 1);
  // Each cell goes in after position i - 1, which keeps the cells in index order, and the return
  // value is the new count. Six entries exceed the starting capacity of 2, so the cache has to
  // grow on the way.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(idxcache_insert(&cache, &cells[i], i - 1, 0), i + 1);
  EXPECT_GE(cache->capacity, 6);
  void *pred = nullptr;
  // Besides giving the record before it, this probe is remembered, and the removal below works
  // from it. The two calls must stay in this order.
  EXPECT_EQ(idxcache_get(&cache, &pred, 3, nullptr, nullptr, 6), &cells[3]);
  EXPECT_EQ(pred, &cells[2]);
  idxcache_remove(&cache, &cells[3]);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->count, 5);
  idxcache_remove(&cache, nullptr);  // no probe remembered since: discarded
  EXPECT_EQ(cache, nullptr);
  EXPECT_EQ(idxcache_get(nullptr, nullptr, 0, nullptr, nullptr, 0), nullptr);
}

}  // namespace
