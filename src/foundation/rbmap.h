// The ordered map: a red-black tree of entries ordered by a comparator over the entries' data (the
// key is part of the data record, as in a set). Each key holds one tree entry and an optional chain
// of duplicate entries, so one type serves as a set, a map with unique keys, a multimap and an
// insertion-ordered bag.
//
// Comparators follow the list's convention: a ranks above b when comparator(a, b) > 0. Higher-
// ranking entries lie in the right subtree; first / next run from the highest-ranking key down,
// last / prev the other way, and every key's entries appear together: the tree entry, then its
// duplicates from the chain's head to its tail.
//
// Every operation accepts NULL maps, entries and keys and then returns NULL / 0 and changes
// nothing.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "foundation/obj.h"

struct rbmap;

// Insertion policies for a key that is already present.
constexpr int32_t kRbKeepFirst = 0;  // nothing is made; the existing tree entry is returned
constexpr int32_t kRbChain = 1;      // the new entry goes to the tail of the key's chain
constexpr int32_t kRbReplace = 2;    // the new entry becomes the tree entry, the old one its first
                                     // duplicate (newest first)

struct rbnode {
  rbnode *left;        // tree entry: lower-ranking subtree; duplicate: next toward the chain's tail
  rbnode *right;       // tree entry: higher-ranking subtree; duplicate: previous toward the head
  rbnode *parent;      // tree entry: parent in the tree (NULL at the root); duplicate: the tree
                       // entry that holds its chain
  rbnode *chain_head;  // tree entry: first duplicate of its key, NULL when none
  rbnode *chain_tail;  // tree entry: last duplicate of its key, NULL when none
  uint8_t colour;      // tree entries: 1 red, 0 black
  void *data;          // the entry's data, which includes its key; owned as `release` says
  obj_free_fn release; // run on data when the entry is freed, or NULL
  uint8_t in_chain;    // 1 for a chained duplicate, 0 for a tree entry
  rbmap *owner;        // the map the entry was inserted into
};

struct rbmap {
  obj_header hdr;           // class 4, destructor rbmap_free
  rbnode *root;             // root tree entry, NULL when empty
  int32_t count;            // entries, duplicates included
  int32_t forced_policy;    // 0 none; 1 every insertion chains (a map made with a key size and no
                            // comparator keeps insertion order whatever later calls ask)
  list_compare_fn compare;  // the map's comparator, fixed when the map is created; may be NULL
};

// Callback of `rbmap_replace_data`: sees the old data, the entry and the new data before the new
// data is stored.
using rbmap_replace_fn = void (*)(void *old_data, rbnode *entry, void *new_data);
// Step of `rbnode_fold`: returns the next accumulator.
using rbnode_fold_fn = void *(*)(void *accumulator, rbnode *entry);

// --- lifecycle ---

// Empty map without comparator (every insertion into it must then name one); NULL when out of
// memory.
rbmap *rbmap_new();
// Type destructor: releases every entry's data (where data and release are both set), frees the
// entries and the record.
void rbmap_free(void *map);

// --- insertion ---

// The core insertion. data NULL: returns map unchanged with *added = 0. A NULL map is created
// first with compare as its comparator; without one a key_size > 0 gives `cmp_all_equal` with
// forced chaining, else `ptr_compare`. An existing map uses compare for this call when given,
// else its own; its forced policy, when set, replaces policy (kRbKeepFirst / kRbChain /
// kRbReplace, any value above 2 replaces too). key_size > 0 stores a private copy of that many
// bytes of data, freed with `mem_free` (release is then unused); key_size 0 stores data itself
// with release. *added (optional) is 1 when an entry was made; *node (optional) receives the new
// entry, the existing tree entry under kRbKeepFirst, or NULL when nothing could be made. Returns
// the map; NULL only when a new map cannot be made.
rbmap *rbmap_insert(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                    obj_free_fn release, int *added, rbnode **node, int32_t policy);
// The insertion forms: keep first (add), chain (add_dup), chain under one key in insertion order
// (append: comparator `cmp_all_equal`), and newest first under one key (prepend).
rbmap *rbmap_add_ptr(rbmap *map, void *data);
rbmap *rbmap_add(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                 obj_free_fn release, int *added);
rbmap *rbmap_add_node(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                      obj_free_fn release, int *added, rbnode **node);
rbmap *rbmap_add_dup(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                     obj_free_fn release);
rbmap *rbmap_add_dup_node(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                          obj_free_fn release, rbnode **node);
rbmap *rbmap_append(rbmap *map, void *data, int32_t key_size, obj_free_fn release, rbnode **node);
rbmap *rbmap_append_ptr(rbmap *map, void *data, rbnode **node);
rbmap *rbmap_prepend(rbmap *map, void *data, int32_t key_size, obj_free_fn release,
                     rbnode **node);

// --- lookup: the key's last entry in iteration order (the chain's tail when it has duplicates) ---

// Data of the entry equal to key under the map's comparator, or NULL.
void *rbmap_find(rbmap *map, const void *key);
// As `rbmap_find`; *node (optional) receives the entry or NULL.
void *rbmap_find_node(rbmap *map, const void *key, rbnode **node);
// The same with the given comparator instead of the map's.
void *rbmap_find_with(rbmap *map, const void *key, list_compare_fn compare);
void *rbmap_find_node_with(rbmap *map, const void *key, rbnode **node, list_compare_fn compare);

// --- removal and replacement ---

// Removes entry from the map (its data released when it has a release function), count - 1.
// Returns the map, or NULL when nothing was removed.
rbmap *rbmap_remove_node(rbmap *map, rbnode *entry);
// Removes the entry `rbmap_find` gives for key. Returns 1, or 0 when none was found.
int rbmap_remove(rbmap *map, const void *key);
// Finds the entry of key, calls callback (optional) with the old data, the entry and data, then
// stores data (the entry's release function stays). Returns the entry, or NULL when not found.
rbnode *rbmap_replace_data(rbmap *map, const void *key, void *data, rbmap_replace_fn callback);

// --- iteration: first / last store the entry in *cursor and return its data; next / prev advance
// *cursor; NULL at the end (the cursor then NULL). A NULL cursor pointer gives NULL. ---

void *rbmap_first(rbmap *map, rbnode **cursor);
void *rbmap_next(rbnode **cursor);
void *rbmap_last(rbmap *map, rbnode **cursor);
void *rbmap_prev(rbnode **cursor);
// The entry after / before entry in iteration order, or NULL.
rbnode *rbnode_next(rbnode *entry);
rbnode *rbnode_prev(rbnode *entry);

// --- access ---

int32_t rbmap_count(const rbmap *map);
void *rbnode_data(const rbnode *entry);
rbmap *rbnode_owner(const rbnode *entry);
void rbnode_set_owner(rbnode *entry, rbmap *map);
// Runs release (optional) on the old data, then stores data.
void rbnode_set_data(rbnode *entry, void *data, obj_free_fn release);

// --- tree-level helpers ---

// The entry found by descending from root with compare(key, entry data); NULL for a NULL key,
// comparator or root.
rbnode *rbnode_find(rbnode *root, const void *key, list_compare_fn compare);
// Folds fn(accumulator, entry) over the tree entries in iteration order (duplicates are not
// visited); returns the final accumulator.
void *rbnode_fold(rbnode *root, void *accumulator, rbnode_fold_fn fn);
// For every tree entry without children counts the black tree entries from it up to the root
// inclusive, and stores the count in *minimum when *minimum is 0 or the count is smaller, in
// *maximum when it is larger (callers start both at 0). Equal results mean equal black heights.
void rbmap_black_heights(const rbnode *root, int32_t *minimum, int32_t *maximum);
// 1 when some red tree entry has a red child, else 0.
int rbnode_has_red_red(const rbnode *root);

// Comparator under which every entry has the same key: always 0.
int cmp_all_equal(const void *a, const void *b);
