/*
 * Tests an ordered map that is a red-black tree in which equal keys hang as a chain from one tree
 * node. Rec pairs a key for the comparator with an id that tells entries apart, so tests compare
 * lists of ids in iteration order. expect_valid walks the nodes themselves, and a random run
 * checks the map against standard containers. Inserting into a null map creates it, so the
 * returned pointer has to be kept. A size of zero stores the caller's pointer, and such records
 * must outlive the map.
 */
#include "foundation/rbmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rec {
  int key;
  int id;
};

// Natural order: the larger key ranks higher, so iteration runs from the largest key down.
int by_key(const void *a, const void *b) {
  // Comparing instead of subtracting avoids overflow when the keys are far apart.
  int x = static_cast<const Rec *>(a)->key;
  int y = static_cast<const Rec *>(b)->key;
  return x > y ? 1 : (x < y ? -1 : 0);
}

// The tables' order: -1 when the first key is the larger, so iteration is ascending.
int ascending(const void *a, const void *b) { return -by_key(a, b); }

// Ids in iteration order: first / next, or with backward last / prev.
std::vector<int> ids_forward(rbmap *map, bool backward = false) {
  std::vector<int> ids;
  rbnode *cursor = nullptr;
  // The walk ends on a null data pointer and not on the cursor, so an entry holding null data
  // would cut it short.
  for (void *d = backward ? rbmap_last(map, &cursor) : rbmap_first(map, &cursor); d;
       d = backward ? rbmap_prev(&cursor) : rbmap_next(&cursor))
    ids.push_back(static_cast<Rec *>(d)->id);
  return ids;
}

std::vector<int> ids_backward(rbmap *map) { return ids_forward(map, true); }

// Checks everything the map promises about its structure, beyond the two invariant probes the map
// itself offers: search order, parent links, chains, colours on every path, and the count.
void expect_valid(rbmap *map) {
  int32_t minimum = 0;
  int32_t maximum = 0;
  // Gives the smallest and largest number of black nodes on the paths down from the root. In a
  // red-black tree they are equal, which bounds how uneven the tree can get.
  rbmap_black_heights(map->root, &minimum, &maximum);
  EXPECT_EQ(minimum, maximum);
  EXPECT_EQ(rbnode_has_red_red(map->root), 0);
  if (map->root) {
    EXPECT_EQ(map->root->parent, nullptr);
    // Colour 0 is black, and the root has to be black.
    EXPECT_EQ(map->root->colour, 0);
  }
  int32_t entries = 0;
  // -1 means that no path has ended yet. The first null link reached sets the reference count, and
  // the later ones have to match it.
  int black_height = -1;
  // A local struct can call its own member recursively but cannot see the function's variables, so
  // it carries references to the two counters.
  struct Walk {
    rbmap *map;
    int32_t &entries;
    int &black_height;
    // low and high are the records of the nearest ancestors that bound this subtree, null where
    // there is no bound. Checking against the parent alone would miss a node that sits correctly
    // below its parent but on the wrong side of a grandparent.
    void check(rbnode *n, int blacks, const Rec *low, const Rec *high) {
      if (!n) {
        if (black_height < 0) black_height = blacks;
        EXPECT_EQ(blacks, black_height);
        return;
      }
      ++entries;
      EXPECT_EQ(n->in_chain, 0);
      EXPECT_EQ(n->owner, map);
      // The comparisons are strict, because an equal key belongs in the chain and not in a second
      // tree node.
      if (low) {
        EXPECT_GT(map->compare(n->data, low), 0);
      }
      if (high) {
        EXPECT_LT(map->compare(n->data, high), 0);
      }
      if (n->left) {
        EXPECT_EQ(n->left->parent, n);
      }
      if (n->right) {
        EXPECT_EQ(n->right->parent, n);
      }
      // Chained entries reuse the tree's link fields: left leads to the next duplicate, right to
      // the one before, and parent to the tree node that holds the chain. For duplicates A and B,
      // A's right and B's left are null.
      rbnode *previous = nullptr;
      for (rbnode *dup = n->chain_head; dup; dup = dup->left) {
        ++entries;
        EXPECT_EQ(dup->in_chain, 1);
        EXPECT_EQ(dup->parent, n);
        EXPECT_EQ(dup->right, previous);
        EXPECT_EQ(map->compare(dup->data, n->data), 0);
        previous = dup;
      }
      // After the loop previous is the last duplicate, or null if the chain is empty, and
      // chain_tail has to agree in both cases.
      EXPECT_EQ(n->chain_tail, previous);
      // A black node adds one to the count handed down, and a red node adds nothing.
      int below = blacks + (n->colour == 0 ? 1 : 0);
      auto *rec = static_cast<const Rec *>(n->data);
      check(n->left, below, low, rec);
      check(n->right, below, rec, high);
    }
  } walk{map, entries, black_height};
  walk.check(map->root, 0, nullptr, nullptr);
  // Duplicates count as entries too: three tree nodes with two chained entries make five.
  EXPECT_EQ(entries, rbmap_count(map));
}

TEST(Rbmap, AddPtrIteratesByDescendingAddress) {
  int slots[6] = {};
  rbmap *map = nullptr;
  for (int i : {3, 0, 5, 1, 4, 2}) map = rbmap_add_ptr(map, &slots[i]);
  map = rbmap_add_ptr(map, &slots[2]);  // the same pointer again is the same key: kept once
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(rbmap_count(map), 6);
  EXPECT_EQ(obj_class(map), kClassMap);
  std::vector<void *> seen;
  rbnode *cursor = nullptr;
  for (void *d = rbmap_first(map, &cursor); d; d = rbmap_next(&cursor)) seen.push_back(d);
  EXPECT_EQ(seen, (std::vector<void *>{&slots[5], &slots[4], &slots[3], &slots[2], &slots[1],
                                       &slots[0]}));
  obj_release(map);
}

TEST(Rbmap, KeySizeWithoutComparatorKeepsInsertionOrderWhateverPolicyIsAsked) {
  rbmap *map = nullptr;
  int added = 0;
  for (int i = 0; i < 5; ++i) {
    Rec rec{7 - i, i};
    // rec is gone at the end of each round, so the size argument matters here: it makes the map
    // copy the record.
    map = rbmap_add(map, &rec, sizeof rec, nullptr, nullptr, &added);  // asks to keep the first
    EXPECT_EQ(added, 1);
  }
  Rec late{0, 5};
  // With no comparator the entries are not told apart by key, so they form one sequence. Neither
  // the falling keys 7 to 3 nor a policy that elsewhere puts the newest first changes the
  // insertion order.
  map = rbmap_insert(map, &late, sizeof late, nullptr, nullptr, nullptr, nullptr, kRbReplace);
  EXPECT_EQ(ids_forward(map), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_NE(rbmap_find(map, &late), &late);  // the map holds its own copies
  obj_release(map);
}

TEST(Rbmap, KeepFirstReturnsTheExistingEntryWithoutCopy) {
  Rec a{1, 1};
  Rec b{2, 2};
  Rec again{1, 9};
  rbmap *map = rbmap_add(nullptr, &a, sizeof a, ascending, nullptr, nullptr);
  // A null comparator falls back on the one given when the map was created.
  map = rbmap_add(map, &b, sizeof b, nullptr, nullptr, nullptr);
  rbnode *existing = nullptr;
  rbmap_find_node(map, &a, &existing);
  // The start value is neither possible answer, so the 0 checked below must have been written by
  // the call.
  int added = -1;
  rbnode *node = nullptr;
  // The key 1 is taken, so the new record with id 9 is not stored and the node handed back is the
  // old one, still holding id 1.
  rbmap_add_node(map, &again, sizeof again, nullptr, nullptr, &added, &node);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(node, existing);
  EXPECT_EQ(static_cast<Rec *>(rbnode_data(node))->id, 1);
  EXPECT_EQ(rbmap_count(map), 2);
  EXPECT_EQ(ids_forward(map), (std::vector<int>{1, 2}));  // the tables' comparator: ascending
  obj_release(map);
}

TEST(Rbmap, ChainKeepsInsertionOrderAndReplaceNewestFirst) {
  struct Case {
    int32_t policy;
    std::vector<int> order;
    int found;
  };
  // kRbChain puts a new entry after its equals, giving 1, 2, 3. kRbReplace puts it in front,
  // giving 3, 2, 1, and in spite of its name removes nothing, as the count of 5 shows. A lookup
  // answers with the key's last entry in iteration order, so it finds id 3 in one case and id 1 in
  // the other.
  for (const Case &c : {Case{kRbChain, {1, 2, 3}, 3}, Case{kRbReplace, {3, 2, 1}, 1}}) {
    Rec recs[] = {{5, 1}, {5, 2}, {5, 3}, {9, 10}, {1, 11}};
    rbmap *map = nullptr;
    for (Rec &r : recs) map = rbmap_insert(map, &r, 0, by_key, nullptr, nullptr, nullptr, c.policy);
    // Larger keys come first under by_key, so key 9 with id 10 leads and key 1 with id 11 closes
    // the list.
    std::vector<int> expected = {10};
    expected.insert(expected.end(), c.order.begin(), c.order.end());
    expected.push_back(11);
    EXPECT_EQ(ids_forward(map), expected) << "policy " << c.policy;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(ids_backward(map), expected) << "policy " << c.policy;
    Rec key{5, 0};
    EXPECT_EQ(static_cast<Rec *>(rbmap_find(map, &key))->id, c.found);
    EXPECT_EQ(rbmap_count(map), 5);
    expect_valid(map);
    obj_release(map);
  }
}

TEST(Rbmap, AppendAndPrependHoldOneKeyInInsertionOrNewestFirstOrder) {
  Rec recs[] = {{3, 1}, {1, 2}, {2, 3}};
  rbmap *appended = nullptr;
  rbmap *prepended = nullptr;
  for (Rec &r : recs) {
    // Without a comparator the keys 3, 1 and 2 are not looked at, and the records queue up as if
    // they were equal.
    appended = rbmap_append_ptr(appended, &r, nullptr);
    prepended = rbmap_prepend(prepended, &r, 0, nullptr, nullptr);
  }
  EXPECT_EQ(ids_forward(appended), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ids_forward(prepended), (std::vector<int>{3, 2, 1}));
  obj_release(appended);
  obj_release(prepended);
}

TEST(Rbmap, RemovingATreeEntryWithDuplicatesKeepsThemInOrder) {
  // Four records share key 4. The one with id 1 comes first and becomes the tree node, while 4, 5
  // and 6 go into its chain.
  Rec recs[] = {{4, 1}, {2, 2}, {6, 3}, {4, 4}, {4, 5}, {4, 6}};
  rbmap *map = nullptr;
  for (Rec &r : recs) map = rbmap_add_dup(map, &r, 0, by_key, nullptr);
  rbnode *tree_entry = nullptr;
  rbnode *cursor = nullptr;
  for (void *d = rbmap_first(map, &cursor); d; d = rbmap_next(&cursor)) {
    // Removal needs the entry and not its data, so the cursor is what gets saved.
    if (static_cast<Rec *>(d)->id == 1) tree_entry = cursor;
  }
  ASSERT_NE(tree_entry, nullptr);
  ASSERT_EQ(tree_entry->in_chain, 0);
  // The key must survive the loss of its tree node. The duplicate with id 4 moves up into the
  // tree, and 5 and 6 stay chained behind it.
  EXPECT_EQ(rbmap_remove_node(map, tree_entry), map);
  EXPECT_EQ(rbmap_count(map), 5);
  EXPECT_EQ(ids_forward(map), (std::vector<int>{3, 4, 5, 6, 2}));
  Rec key{4, 0};
  rbnode *found = nullptr;
  rbmap_find_node(map, &key, &found);
  EXPECT_EQ(static_cast<Rec *>(rbnode_data(found))->id, 6);
  EXPECT_EQ(found->parent->in_chain, 0);  // the former first duplicate now stands in the tree
  expect_valid(map);
  EXPECT_EQ(rbmap_remove(map, &key), 1);  // removes the key's last entry
  EXPECT_EQ(ids_forward(map), (std::vector<int>{3, 4, 5, 2}));
  obj_release(map);
}

TEST(Rbmap, RemovingAnEntryWithTwoChildrenKeepsTheNeighboursDuplicates) {
  // Keys 1..15 in an order that gives a full tree; key 7 (just below the root 8) gets duplicates.
  std::vector<Rec> recs;
  for (int k : {8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}) recs.push_back({k, k});
  recs.push_back({7, 70});
  recs.push_back({7, 71});
  rbmap *map = nullptr;
  // Addresses are taken after the last push_back, because a growing vector would move its records.
  for (Rec &r : recs) map = rbmap_add_dup(map, &r, 0, by_key, nullptr);
  rbnode *root = map->root;
  ASSERT_TRUE(root->left && root->right);
  rbnode *root_entry = root;
  // Read from the node rather than assumed to be 8, so the expected list stays right if balancing
  // picks another root.
  int removed_key = static_cast<Rec *>(root->data)->key;
  // A node with two children has to be filled from a neighbour in the order, and key 7 is one of
  // the two. If it steps in, its duplicates 70 and 71 have to come along with correct parent
  // links, which expect_valid checks.
  rbmap_remove_node(map, root_entry);
  std::vector<int> expected;
  for (int k = 15; k >= 1; --k) {
    if (k == removed_key) continue;
    expected.push_back(k);
    if (k == 7) {
      expected.push_back(70);
      expected.push_back(71);
    }
  }
  EXPECT_EQ(ids_forward(map), expected);
  expect_valid(map);
  obj_release(map);
}

TEST(Rbmap, RandomInsertsAndRemovalsKeepTheTreeValidAndTheOrderOfAModel) {
  // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(12345);
  std::deque<Rec> storage;  // stable addresses
  rbmap *map = nullptr;
  // The model: key -> ids in iteration order, and id -> entry (entries must never move).
  std::map<int, std::deque<int>, std::greater<int>> model;
  std::map<int, rbnode *> entry_of;
  int next_id = 0;
  for (int step = 0; step < 4000; ++step) {
    // Below 50 entries a step inserts. From there on about 55 steps in 100 do, and the rest
    // remove.
    bool insert = entry_of.size() < 50 || random() % 100 < 55;
    if (insert) {
      // Fewer keys (40) than the 50 entries the map is filled to, so chains are certain to form.
      storage.push_back({static_cast<int>(random() % 40), next_id++});
      Rec &rec = storage.back();
      int32_t policy = random() % 3;
      int added = 0;
      rbnode *node = nullptr;
      map = rbmap_insert(map, &rec, 0, by_key, nullptr, &added, &node, policy);
      // Creates an empty list for a new key, which is why the test below asks whether the list is
      // empty and not whether the key exists.
      std::deque<int> &ids = model[rec.key];
      if (policy == kRbKeepFirst && !ids.empty()) {
        EXPECT_EQ(added, 0);
        // A refused insert hands back the key's first entry, while a lookup would give its last.
        EXPECT_EQ(static_cast<Rec *>(node->data)->id, ids.front());
        // The map did not take this record, so its id must not get into entry_of or the model.
        continue;
      }
      EXPECT_EQ(added, 1);
      if (policy == kRbReplace) {
        ids.push_front(rec.id);
      } else {
        ids.push_back(rec.id);
      }
      entry_of[rec.id] = node;
    } else {
      auto victim = entry_of.begin();
      std::advance(victim, random() % entry_of.size());
      // The key has to be read before the removal, after which the entry can no longer be used.
      int key = static_cast<Rec *>(victim->second->data)->key;
      std::deque<int> &ids = model[key];
      ids.erase(std::find(ids.begin(), ids.end(), victim->first));
      // ids refers into the model and dangles after this erase, so nothing below may use it.
      if (ids.empty()) model.erase(key);
      EXPECT_EQ(rbmap_remove_node(map, victim->second), map);
      entry_of.erase(victim);
    }
    // The full check visits each entry, so it runs on every 97th step. A step that left through
    // the continue above skips it.
    if (step % 97 == 0) expect_valid(map);
  }
  expect_valid(map);
  std::vector<int> expected;
  for (auto &[key, ids] : model) expected.insert(expected.end(), ids.begin(), ids.end());
  EXPECT_EQ(ids_forward(map), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(ids_backward(map), expected);
  EXPECT_EQ(rbmap_count(map), static_cast<int32_t>(entry_of.size()));
  while (!entry_of.empty()) {  // empty it completely through removals
    rbmap_remove_node(map, entry_of.begin()->second);
    entry_of.erase(entry_of.begin());
  }
  // An emptied map is still an object with a null root, and it needs its own release.
  EXPECT_EQ(map->root, nullptr);
  EXPECT_EQ(rbmap_count(map), 0);
  obj_release(map);
}

int g_released = 0;
// Receives the entry's data and frees it with delete, so the records have to come from new.
void count_release(void *data) {
  ++g_released;
  delete static_cast<Rec *>(data);
}

TEST(Rbmap, EntriesReleaseTheirDataOnRemovalAndWithTheMap) {
  g_released = 0;
  rbmap *map = nullptr;
  // 20 records over the keys 0 to 4, four for each key.
  for (int i = 0; i < 20; ++i) map = rbmap_add_dup(map, new Rec{i % 5, i}, 0, by_key, count_release);
  Rec key{3, 0};
  // Takes out a single entry although four share key 3, so one release is counted here and the
  // other 19 come with the map.
  EXPECT_EQ(rbmap_remove(map, &key), 1);
  EXPECT_EQ(g_released, 1);
  Rec missing{99, 0};
  EXPECT_EQ(rbmap_remove(map, &missing), 0);
  obj_release(map);
  EXPECT_EQ(g_released, 20);
}

// Runs before the exchange, while the entry still holds the old data, so a caller can carry
// something over. Here the new id becomes 100 + 1 = 101.
void record_old(void *old_data, rbnode *entry, void *new_data) {
  EXPECT_EQ(rbnode_data(entry), old_data);
  static_cast<Rec *>(new_data)->id += static_cast<Rec *>(old_data)->id;
}

void *fold_ids(void *accumulator, rbnode *entry) {
  static_cast<std::vector<int> *>(accumulator)->push_back(static_cast<Rec *>(entry->data)->id);
  return accumulator;
}

TEST(Rbmap, ReplaceDataAndFold) {
  Rec recs[] = {{1, 1}, {2, 2}, {2, 3}, {3, 4}};
  rbmap *map = nullptr;
  for (Rec &r : recs) map = rbmap_add_dup(map, &r, 0, by_key, nullptr);
  Rec fresh{1, 100};
  Rec key{1, 0};
  // fresh has the same key 1 as the record it replaces, so the entry's place in the order stays
  // right.
  rbnode *entry = rbmap_replace_data(map, &key, &fresh, record_old);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(rbnode_data(entry), &fresh);
  EXPECT_EQ(fresh.id, 101);
  Rec missing{7, 0};
  EXPECT_EQ(rbmap_replace_data(map, &missing, &fresh, nullptr), nullptr);
  std::vector<int> visited;
  // The fold returns what the callback last returned, here the vector's own address.
  EXPECT_EQ(rbnode_fold(map->root, &visited, fold_ids), &visited);
  EXPECT_EQ(visited, (std::vector<int>{4, 2, 101}));  // tree entries only, duplicates skipped
  obj_release(map);
}

TEST(Rbmap, NullArgumentsAreAnswered) {
  Rec rec{1, 1};
  // added and node start with values the call must overwrite, so the 0 and null below cannot be
  // leftovers.
  int added = 7;
  rbnode sentinel{};
  rbnode *node = &sentinel;
  // Without data no map is created either, and the outputs are still cleared.
  EXPECT_EQ(rbmap_insert(nullptr, nullptr, 0, by_key, nullptr, &added, &node, 0), nullptr);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(node, nullptr);
  rbmap *map = rbmap_new();
  // A map made without comparator takes nothing unless the call names one.
  EXPECT_EQ(rbmap_add(map, &rec, 0, nullptr, nullptr, &added), map);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(rbmap_add(map, &rec, 0, by_key, nullptr, &added), map);
  EXPECT_EQ(added, 1);
  rbnode *cursor = nullptr;
  EXPECT_EQ(rbmap_find(nullptr, &rec), nullptr);
  EXPECT_EQ(rbmap_find(map, nullptr), nullptr);
  // A null comparator finds nothing here, since this map has none of its own to fall back on.
  EXPECT_EQ(rbmap_find_with(map, &rec, nullptr), nullptr);
  EXPECT_EQ(rbmap_find_with(map, &rec, by_key), &rec);
  // The answer is null and not the map, so assigning it back to the map variable would lose the
  // map.
  EXPECT_EQ(rbmap_remove_node(map, nullptr), nullptr);
  EXPECT_EQ(rbmap_remove_node(nullptr, map->root), nullptr);
  EXPECT_EQ(rbmap_first(nullptr, &cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(rbmap_first(map, nullptr), nullptr);
  EXPECT_EQ(rbmap_next(nullptr), nullptr);
  EXPECT_EQ(rbmap_last(nullptr, &cursor), nullptr);
  EXPECT_EQ(rbmap_count(nullptr), 0);
  EXPECT_EQ(rbnode_data(nullptr), nullptr);
  EXPECT_EQ(rbnode_owner(map->root), map);
  EXPECT_EQ(rbnode_find(nullptr, &rec, by_key), nullptr);
  EXPECT_EQ(cmp_all_equal(&rec, nullptr), 0);
  obj_release(map);
  obj_release(static_cast<rbmap *>(nullptr));
}

}  // namespace
