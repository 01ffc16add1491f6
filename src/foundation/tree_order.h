// Ordered parameter-tree lists, merge and sort. An ordered list keeps, beside its chain of
// children, an index (an ordered map) that orders the children by a node comparator; its chain is
// kept in index order, so that every child iterator, copy and release sees the children in that
// order, and lookups by key go through the index instead of a scan. The same comparators drive a
// merge of one tree into another and an in-place sort of a list.
//
// The comparators and the values stored with them are properties of the list (obj_prop); the
// presence of the index comparator makes the list ordered. Comparator convention: a result above
// 0 means a ranks above b; higher-ranking children come first.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "foundation/tree.h"

struct rbnode;

// Property keys of a list.
constexpr int32_t kListPropIndexCompare = 0;  // (node a, node b): makes the list ordered
constexpr int32_t kListPropListCompare = 1;   // two child lists, default `list_name_order`
constexpr int32_t kListPropTextCompare = 2;   // two texts, default `text_order`
constexpr int32_t kListPropUserdataCompare = 3;  // two user-data pointers, default `userdata_order`
constexpr int32_t kListPropDoubleCompare = 4;  // two pointers to doubles, default `double_order`
constexpr int32_t kListPropValue5 = 5;        // caller value stored and copied with them
constexpr int32_t kListPropValue6 = 6;        // caller value stored and copied with them
constexpr int32_t kListPropAllowDup = 7;      // owned int32: non-zero lets the index hold equal keys
constexpr int32_t kListPropSortCompare = 8;   // the comparator `tree_sort` last used
constexpr int32_t kListPropTypeName = 9;      // owned copy of the list's type name

// --- default comparators ---

// strcmp of two texts; a text ranks above NULL, two NULLs are equal.
int text_order(const void *a, const void *b);
// Two doubles given by pointer: 1 when the first is larger, 0 when equal, else -1 (also for a NULL
// pointer or unordered values).
int double_order(const void *a, const void *b);
// Two pointers: 0 for equal addresses, 1 when a's is higher, else -1.
int userdata_order(const void *a, const void *b);
// `text_order` of the names of two lists.
int list_name_order(const void *a, const void *b);
// Node a against node b under the comparators of b's list (defaults where unset): strings rank
// above user data, doubles and other nodes, user data above doubles, doubles above lists; two of a
// kind compare with the list's comparator for that kind, and every string ranks below its list's
// name atom.
int tree_node_compare(const void *a, const void *b);

// --- ordered lists ---

// Creates the list when NULL. With p0 given stores it and each other non-NULL argument as
// properties 0 to 6; a list that already has children is then indexed over all of them. p0 NULL
// leaves the list unchanged. Returns the list (NULL when it cannot be made).
tnode *tree_set_list_props(tnode *list, list_compare_fn p0, list_compare_fn p1,
                           list_compare_fn p2, list_compare_fn p3, list_compare_fn p4, void *p6,
                           void *p5);
// Property n of a list (0 to 9), or NULL.
void *tree_list_prop(tnode *list, int32_t n);
// 1 when list is a list with an index comparator.
int tree_is_ordered(tnode *list);
// New ordered list with `tree_node_compare` and the given comparators (defaults for NULL ones),
// named by a copy of name (no name for a NULL or empty one). NULL on exhaustion.
tnode *tree_new_ordered_list(const char *name, list_compare_fn p1, list_compare_fn p2,
                             list_compare_fn p3, list_compare_fn p4, void *p6, void *p5);
// Creates the list with index_compare when list is NULL; allow_duplicates != 0 sets property 7;
// type_name (when given) is stored as property 9. Returns the list.
tnode *tree_list_kind(tnode *list, list_compare_fn index_compare, const char *type_name,
                      int allow_duplicates);
// Property 9, or NULL.
const char *tree_type_name(tnode *list);
// Makes an ordered list plain: clears properties 0 to 6 and releases the index; the chain stays
// as it is. Nothing for a plain list.
void tree_drop_order(tnode *list);

// --- index hooks of the tree layer (every append, removal and replacement calls them) ---

// Enters child into the ordered list's index and links it into the chain at its place in index
// order: after every child whose key ranks above or equal to its own. Equal keys are chained when
// property 7 is set; otherwise the child is still linked (after its equal) but the index keeps
// only the earlier one. A child the index cannot take is linked at the end. Does not count it.
void tree_index_link(tnode *list, tnode *child);
// Takes child out of the list's index (the chain is left alone); a duplicate that the index had
// refused behind it takes its place there.
void tree_index_unlink(tnode *list, tnode *child);
// Enters child, already linked in the chain, into the index without moving it.
void tree_index_enter(tnode *list, tnode *child);
// Stores properties 0 to 6 of source on copy, with fresh copies of properties 7 and 9. Returns 1,
// 0 when a copy cannot be made.
int tree_copy_order_props(tnode *source, tnode *copy);

// --- lookups ---

// Without compare: key_node looked up in the index with property 0 (NULL for a plain list). With
// compare: the first child c in iteration order with compare(key_node, c) == 0.
tnode *tree_index_find(tnode *list, tnode *key_node, list_compare_fn compare);
tnode *tree_index_lookup(tnode *list, tnode *key_node);

// --- copies ---

// Copy of list whose top list is ordered with `tree_node_compare` and the given comparators, its
// children entering its index; deeper lists are copied as `tree_copy` does.
tnode *tree_copy_ordered(tnode *list, list_compare_fn p1, list_compare_fn p2, list_compare_fn p3,
                         list_compare_fn p4, void *p6, void *p5);
// Replaces child of list by an ordered move-copy of it with the given comparators and releases
// the old child. Returns the new child; NULL (and nothing changed) when list does not hold child
// or the copy cannot be made.
tnode *tree_reorder_child(tnode *list, tnode *child, list_compare_fn p1, list_compare_fn p2,
                          list_compare_fn p3, list_compare_fn p4, void *p6, void *p5);

// --- merge ---

// Finds x's match in target: through target's index when target is ordered, else the first value
// c of target with tree_node_compare(x, c) == 0. NULL when there is none.
tnode *tree_merge_match(tnode *target, tnode *x);
using tree_match_fn = tnode *(*)(tnode *target, tnode *x);
using tree_first_fn = tnode *(*)(tnode *list, tnode **cursor);
using tree_next_fn = tnode *(*)(tnode **cursor);
// Matches the values of source one by one against target and, for a value x and its match m:
// variant 0 (merge): no match moves x to target's end, a list m takes x's values recursively;
// variant 1 (common): a list m merges recursively, an atom m is removed from target and x from
// source (both released); variant 2 (toggle): no match moves x to target, a list m merges
// recursively, an atom m is removed from target. Returns target; a NULL source, or source being
// target, changes nothing.
tnode *tree_merge_with(tnode *target, tnode *source, int variant, tree_match_fn match,
                       tree_first_fn first, tree_next_fn next);
tnode *tree_merge_variant(tnode *target, tnode *source, int variant);
tnode *tree_merge(tnode *target, tnode *source);
tnode *tree_merge_common(tnode *target, tnode *source);
tnode *tree_merge_toggle(tnode *target, tnode *source);

// --- sort ---

// Relinks the children of list so that they run from the highest-ranking to the lowest under
// compare (equal ones keep their order) and stores compare as property 8. An ordered list keeps
// its index and index comparator, so lookups and later insertions still follow them. Returns 1;
// 0 for a list without children, a NULL comparator or exhaustion (nothing changed).
int tree_sort(tnode *list, list_compare_fn compare);
