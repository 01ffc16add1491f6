// The general-purpose sequence: a doubly linked list of data pointers with a count, an optional
// comparator that keeps it sorted, an optional free function for the data and a lazily built index
// cache for binary search. The sorted insertion is a generic engine over any doubly linked records
// (the `slist_` operations), which the list drives through its item callbacks.
//
// Comparators return a negative, zero or positive int; a ranks above b when the result is
// positive, and a sorted list keeps higher-ranking items nearer the head.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

using list_compare_fn = int (*)(const void *a, const void *b);

struct list_item {
  list_item *prev;  // NULL for the head
  list_item *next;  // NULL for the tail
  void *data;       // the caller's pointer, or a private copy when added with copy_len > 0
};

// Array of a list's records in list order, so that a binary search reaches each probe directly.
struct idxcache {
  void **items;         // owned; the records in list order
  int32_t count;        // valid slots
  int32_t capacity;     // allocated slots, >= 2
  int32_t last_probed;  // position of the last lookup; -1 after an insertion
};

struct list {
  obj_header hdr;           // destructor `list_free`
  list_item *head;          // first item, NULL when empty
  list_item *tail;          // last item, NULL when empty
  int32_t count;            // number of items
  list_compare_fn compare;  // used by sorted operations when the caller passes none, or NULL
  obj_free_fn free_fn;      // run on each item's data by `list_free`, or NULL (caller owns data)
  idxcache *cache;          // owned; index cache of the sorted operations, or NULL
};

// --- lifecycle ---

// New empty list without comparator or free function; NULL when out of memory.
list *list_new();
// Type destructor: runs the free function on every item's data head to tail, frees the items, the
// cache and the list.
void list_free(void *lst);
// New item holding data, or a zero-filled private copy of copy_len bytes of it when copy_len > 0.
list_item *list_item_new(void *data, int32_t copy_len);

// --- adding (the free function counts only when the call creates the list; a call that creates
// it without a free function gives `mem_free` for copied data) ---

// Appends (at_tail != 0) or prepends one item, creating *lst when it is NULL. Returns the item;
// NULL with *added = 0 for a NULL lst pointer, NULL data or exhaustion. added may be NULL.
list_item *list_push(list **lst, void *data, int32_t copy_len, obj_free_fn free_fn, int at_tail,
                     int *added);
list_item *list_push_back(list **lst, void *data, int32_t copy_len, obj_free_fn free_fn);
list_item *list_push_front(list **lst, void *data, int32_t copy_len, obj_free_fn free_fn);
// Appends the caller's pointer without copy or free function; returns the (possibly new) list.
list *list_push_str(list *lst, void *data);

// Sorted insertion with compare (else the list's own comparator; with neither the item is
// appended). When *lst is NULL and added is NULL the call is a pure lookup and returns NULL;
// otherwise a missing list is created with compare as its comparator. Returns the new item, or,
// when duplicates are refused and an equal item exists, that item with *added = 0.
list_item *list_insert(list **lst, void *data, int32_t copy_len, int allow_dup,
                       list_compare_fn compare, obj_free_fn free_fn, int *added);
// `list_insert` refusing duplicates; always creates a missing list.
list_item *list_insert_unique(list **lst, void *data, int32_t copy_len, list_compare_fn compare,
                              obj_free_fn free_fn, int *added);
// `list_insert` allowing duplicates.
list_item *list_insert_dup(list **lst, void *data, int32_t copy_len, list_compare_fn compare,
                           obj_free_fn free_fn);
// `list_insert_unique`; returns the (possibly new) list.
list *list_append(list *lst, void *data, int32_t copy_len, list_compare_fn compare,
                  obj_free_fn free_fn, int *added);
// `list_insert_dup`; returns the list.
list *list_insert_sorted_ret(list *lst, void *data, int32_t copy_len, list_compare_fn compare,
                             obj_free_fn free_fn);
// A set of pointers ordered by `ptr_compare` (highest address first); returns the list.
list *list_add_unique_ptr(list *lst, void *data);

// --- lookup ---

// With a comparator (given, else the list's): binary search, the first equal item met, or NULL.
// Without one: the first item whose data pointer is data.
list_item *list_find(list *lst, void *data, list_compare_fn compare);
// Data of `list_find` with the list's comparator, or NULL.
void *list_find_data(list *lst, void *data);
// First item from the head with compare(data, item data) == 0 (same pointer without compare).
list_item *list_find_linear(list *lst, void *data, list_compare_fn compare);

// --- editing ---

// Unlinks and frees the item, running free_fn (not the list's own) on its data when given.
void list_remove(list *lst, list_item *item, obj_free_fn free_fn);
// NULL data: `list_remove` of the item with free_fn, returns NULL. Otherwise runs free_fn (when
// given) on the old data, stores data and returns it. NULL for a NULL item.
void *list_set_data(list *lst, list_item *item, void *data, obj_free_fn free_fn);

// --- access ---

int32_t list_count(const list *lst);
list_item *list_head(list *lst);
list_item *list_tail(list *lst);
list_item *list_item_next(list_item *item);
list_item *list_item_prev(list_item *item);
void *list_item_data(list_item *item);
void list_item_set_prev(list_item *item, list_item *prev);
void list_item_set_next(list_item *item, list_item *next);
list_compare_fn list_compare(const list *lst);
// Stores the comparator and returns it (NULL for a NULL list).
list_compare_fn list_set_compare(list *lst, list_compare_fn compare);
obj_free_fn list_free_fn(const list *lst);

// Cursor iteration: first / last set *cursor and return its data, next / prev advance it; NULL at
// the end (the cursor then NULL). A NULL cursor pointer gives NULL and stores nothing.
void *list_first(list *lst, list_item **cursor);
void *list_next(list_item **cursor);
void *list_last(list *lst, list_item **cursor);
void *list_prev(list_item **cursor);

// Pointer order: 0 for equal addresses, 1 when a is the higher address, else -1.
int ptr_compare(const void *a, const void *b);

// --- generic engine over doubly linked records of any type ---

using slist_link_fn = void *(*)(void *rec);                 // next / prev of a record
using slist_set_link_fn = void (*)(void *rec, void *link);  // must accept a NULL record
using slist_key_fn = const void *(*)(void *rec);            // comparable value of a record
using slist_make_fn = void *(*)(void *probe, int32_t copy_len);
using slist_unlink_fn = void (*)(void *rec, void *user);

// Sorted insertion and lookup. Binary search for probe (compared through key when given); with
// added NULL it only looks up and returns the equal record, or NULL. Otherwise an equal record is
// returned with *added = 0 when duplicates are refused; else the record made by make(probe,
// copy_len) (or probe itself) is linked after every record it does not outrank and before the
// first it outranks, *added = 1, *count + 1, and the cache is updated. Without a comparator the
// record goes to the tail. head, tail and count may be NULL where the caller keeps none.
void *slist_insert_sorted(void **head, void **tail, void *probe, int32_t *count, int32_t copy_len,
                          int *added, int allow_dup, slist_link_fn next, slist_link_fn prev,
                          slist_set_link_fn set_prev, slist_set_link_fn set_next,
                          list_compare_fn compare, slist_key_fn key, slist_make_fn make,
                          idxcache **cache);
// With a comparator `slist_insert_sorted`; without, a plain add at the tail (at_tail) or the head,
// which discards the cache.
void *slist_insert(void **head, void **tail, void *probe, int32_t *count, int32_t copy_len,
                   int *added, int allow_dup, slist_link_fn next, slist_link_fn prev,
                   slist_set_link_fn set_prev, slist_set_link_fn set_next, list_compare_fn compare,
                   slist_key_fn key, slist_make_fn make, idxcache **cache, int at_tail);
// binary != 0: the binary search in lookup mode. Otherwise the first record from the head with
// compare(key(probe), key(record)) == 0 (records compared themselves without key).
void *slist_find(void *head, void *probe, int32_t *count, slist_key_fn key, list_compare_fn compare,
                 slist_link_fn next, slist_link_fn prev, int binary, idxcache **cache);
// Unlinks record from its neighbours, moving head / tail, lowering *count when given, then calls
// on_unlink(record, user). The record's own links are left as they were. A caller that keeps an
// index cache over these records must discard it.
void slist_unlink(void **head, void **tail, void *record, int32_t *count, slist_link_fn next,
                  slist_link_fn prev, slist_set_link_fn set_next, slist_set_link_fn set_prev,
                  slist_unlink_fn on_unlink, void *user);
// compare(key(a), key(b)), or compare(a, b) without a key function.
int slist_compare(void *a, void *b, list_compare_fn compare, slist_key_fn key);

// --- index cache ---

// Empty cache of capacity max(n, 2); NULL when out of memory.
idxcache *idxcache_new(int32_t n);
// Cache of capacity n + 10 holding the n records from head on; NULL without head or next.
idxcache *idxcache_build(void *head, slist_link_fn next, int32_t n);
// Record at position i through the cache, building a missing one and rebuilding one whose count
// differs from n; stores the record before it (the record itself for i = 0) in *pred when given.
// NULL for a NULL cache pointer (the caller walks instead) or when i is out of range.
void *idxcache_get(idxcache **cache, void **pred, int32_t i, void *head, slist_link_fn next,
                   int32_t n);
// Inserts record after position i (side <= 0) or at i (side > 0); a missing cache becomes one
// holding just the record. Returns the new count, -1 when the cache cannot grow (it is then
// discarded), 0 for a missing pointer or record.
int32_t idxcache_insert(idxcache **cache, void *record, int32_t i, int side);
// At the last probed position: slot := record, or the cache is discarded when no position is
// remembered or old is given and differs from the record there.
void idxcache_replace(idxcache **cache, void *old, void *record);
// Removes the last probed slot, or discards the cache when no position is remembered, old differs
// from the record there or it holds one record.
void idxcache_remove(idxcache **cache, void *old);
// Frees the cache and sets the pointer to NULL.
void idxcache_free(idxcache **cache);
