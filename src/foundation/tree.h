// Parameter-tree nodes: atoms (strings, doubles, complex values, user data with its destructor,
// pointers with a callback, blocks) and lists that own their children. A list is named by its
// first child when that is a string, so (gain 3 4) is a list named gain with the values 3 and 4.
// Numbers read from text stay strings until a typed getter converts them.
//
// Every operation accepts NULL nodes and then returns NULL / 0 or does nothing. Iterators take the
// address of a cursor (a node pointer) that the first call sets and the next calls advance; at the
// end they return NULL and leave the cursor NULL. Texts returned by getters point into the tree.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "foundation/obj.h"

struct rbmap;
struct rbnode;

// Node kinds, kept in the header's kind tag.
enum tnode_kind : uint32_t {
  kNodeString = 0,    // value: the node's own zero-terminated text
  kNodeUserdata = 1,  // value: any pointer; callback: its destructor, run at release
  kNodeDouble = 2,    // value: owned block of one double
  kNodeComplex = 3,   // value: owned block of two doubles (real, imaginary)
  kNodePointer = 4,   // value: any pointer; callback: run with it at release
  kNodeBlock = 5,     // value: owned zero-filled 8-byte block
  kNodeList = 6,      // children from first to last
};

// Properties (obj_prop) of user-data atoms.
constexpr int32_t kPropToString = 11;      // char *(*)(void *data): new text for the printer
constexpr int32_t kPropCopyDestructor = 12;  // copied along; a copy still owns nothing

// Routine stored as property 11 of a user-data atom: a new text (freed with mem_free) for data.
using tree_to_string_fn = char *(*)(void *data);

struct tnode {
  obj_header hdr;            // class 1, destructor tree_node_free, owner = the list holding it
  void *value;               // atoms: see tnode_kind; NULL for lists
  obj_free_fn callback;      // user-data destructor / pointer callback, or NULL
  const char *quoted;        // strings: the process-wide text "quoted" when the parsed token
                             // began with a single quote, else NULL
  int32_t userdata_tag;      // free tag of user-data atoms, 0 at creation
  rbnode *index_entry;       // entry in the owner's ordered index, or NULL
  tnode *next;               // next sibling, NULL for the last
  tnode *prev;               // previous sibling, NULL for the first
  int32_t cell_row;          // line number of a csv cell
  int32_t cell_col;          // field number of a csv cell
  void *cell_table;          // the cell table holding the cell, not owned
  // lists only
  tnode *first;              // first child, NULL when empty
  tnode *last;               // last child, NULL when empty
  rbmap *ordered_index;      // owned; index of an ordered list, NULL for plain lists
  int32_t child_count;       // children, the name included
  idxcache *position_cache;  // owned; dropped by every removal or replacement
};

// --- construction ---

// New empty list without owner.
tnode *tree_new();
// New list named by a copy of name; NULL for a NULL or empty name.
tnode *tree_new_list(const char *name);
// String atom holding a copy of text; NULL for NULL text.
tnode *tree_new_string(const char *text);
// Double atom holding a copy of *value.
tnode *tree_new_double(const double *value);
// Complex atom holding a copy of value[0] (real) and value[1] (imaginary).
tnode *tree_new_complex(const double *value);
// User-data atom; destructor (may be NULL) runs with data when the atom is released. NULL for NULL
// data.
tnode *tree_new_userdata(void *data, obj_free_fn destructor);
// Pointer atom; callback (may be NULL) runs with data at release. NULL for NULL data.
tnode *tree_new_pointer(void *data, obj_free_fn callback);
// Block atom with a zero-filled 8-byte block.
tnode *tree_new_block();
// Core of the makers: kind 0 copies the text at source, 2 / 3 copy 8 / 16 bytes, 1 / 4 keep the
// pointer and callback, 5 makes a fresh block, 6 returns source itself. The new node's owner is
// owner. NULL for a NULL source (except kind 5), an unknown kind or exhaustion.
tnode *tree_make_node(void *source, uint32_t kind, void *owner, obj_free_fn callback);
// Bare zero-filled node records (class 1, destructor tree_node_free): an atom of kind 0 and a list.
tnode *tree_new_atom(void *owner);
tnode *tree_new_list_node(void *owner);

// --- appending: each creates the list when it is NULL and returns it; nothing is appended for a
// NULL item, a target that is not a list or when the atom cannot be made ---

tnode *tree_add_string(tnode *list, const char *text);
// Appends node itself; the list takes it over.
tnode *tree_add_node(tnode *list, tnode *node);
tnode *tree_add_userdata(tnode *list, void *data, obj_free_fn destructor);
inline tnode *tree_append_string(tnode *list, const char *text) {
  return tree_add_string(list, text);
}
inline tnode *tree_append_node(tnode *list, tnode *node) { return tree_add_node(list, node); }
inline tnode *tree_append_userdata(tnode *list, void *data, obj_free_fn destructor) {
  return tree_add_userdata(list, data, destructor);
}
// Links node at the end of list's children; the one path by which every append goes. In an
// ordered list (tree_order.h) the node first enters the index and is linked at its place in index
// order. Returns 1, or 0 when list is not a list or node is NULL.
int tree_insert_node(tnode *list, tnode *node);

// --- raw children ---

tnode *tree_first_child(tnode *list, tnode **cursor);
tnode *tree_last_child(tnode *list, tnode **cursor);
tnode *tree_next_child(tnode **cursor);
tnode *tree_prev_child(tnode **cursor);
tnode *tree_head(tnode *list);
tnode *tree_tail(tnode *list);
tnode *tree_next_sibling(tnode *node);
tnode *tree_prev_sibling(tnode *node);
// Texts of the string children, the name included.
const char *tree_first_string_child(tnode *list, tnode **cursor);
const char *tree_next_string_child(tnode **cursor);
// Children that are lists.
tnode *tree_first_list_child(tnode *list, tnode **cursor);
tnode *tree_next_list_child(tnode **cursor);

// --- values: the children after the name; a list without a name has none ---

tnode *tree_first_value(tnode *list, tnode **cursor);
tnode *tree_next_value(tnode **cursor);
const char *tree_first_string(tnode *list, tnode **cursor);
const char *tree_next_string(tnode **cursor);
void *tree_first_userdata(tnode *list, tnode **cursor);
void *tree_next_userdata(tnode **cursor);
// Values that are lists with a name.
tnode *tree_first_sublist(tnode *list, tnode **cursor);
tnode *tree_next_sublist(tnode **cursor);

// --- access ---

// Text of the first child when it is a string, else NULL.
const char *tree_name(const tnode *list);
// Children, the name included (0 for atoms).
int32_t tree_child_count(const tnode *list);
// Child count minus one (the first child counts as the name whatever it is), 0 when empty.
int32_t tree_value_count(const tnode *list);
// 1 for a list without children.
int tree_is_empty(const tnode *node);
// node when it is a list, else NULL.
tnode *tree_is_list(tnode *node);
// Kind getters: the value for the matching kind only, else NULL.
const char *tree_string(const tnode *atom);
void *tree_userdata(const tnode *atom);
double *tree_double(const tnode *atom);
double *tree_complex(const tnode *atom);  // two doubles: real, imaginary
void *tree_pointer(const tnode *atom);
void *tree_block(const tnode *atom);
obj_free_fn tree_userdata_destructor(const tnode *atom);
// The text of a string atom unless it is the very atom that names its list.
const char *tree_string_not_name(const tnode *atom);
// User-data tag (set on user-data atoms only; read as 0 for NULL); the data when the tag is 1.
void tree_set_userdata_tag(tnode *atom, int32_t tag);
int32_t tree_userdata_tag(const tnode *atom);
void *tree_userdata_tagged(const tnode *atom);
// Cell position: which 0 sets the row, else the column; returns 1 (0 for NULL). Read as -1 for NULL.
int tree_set_cell_pos(tnode *node, int32_t n, int which);
int32_t tree_cell_row(const tnode *node);
int32_t tree_cell_col(const tnode *node);
void tree_set_cell_table(tnode *node, void *table);
void *tree_cell_table(const tnode *node);
// Quoted marker of string atoms (the parsed token began with a single quote).
void tree_mark_quoted(tnode *atom);
int tree_is_quoted(const tnode *atom);
// 1 for NULL or an empty text.
int text_is_empty(const char *text);
// 1 when the text, after one optional '+' or '-', begins with a decimal digit.
int text_is_numeric(const char *text);
// Bytes the tree occupies: node records plus atom values (texts with their terminator, 8 for
// doubles and blocks, 16 for complex values).
int64_t tree_footprint(const tnode *node);

// --- editing (list must be child's owner and hold it, otherwise nothing happens) ---

// Every edit keeps an ordered list's index: a removed child leaves it, a replacing node enters it
// (keeping the chain place of the node it replaces).

// Unlinks child and releases it.
void tree_remove(tnode *list, tnode *child);
// Puts node in child's place; child is unlinked, not released. With node NULL child is only
// unlinked (count - 1): the caller takes it over; its owner field still names the list.
void tree_replace(tnode *list, tnode *child, tnode *node);
// Core of both: unlinks child, links node (when given) in its place, then runs release (when
// given) on child. Returns 1, or 0 when nothing was done.
int tree_unlink_replace(tnode *list, tnode *child, tnode *node, obj_free_fn release);
// Links node right after sibling in sibling's list; an ordered list becomes plain first
// (tree_drop_order), since the node's place is then the caller's choice. Returns node, or NULL
// when sibling belongs to no list or node is NULL.
tnode *tree_insert_after(tnode *sibling, tnode *node);
// Links node after the list's first child (nothing for an empty list); returns the list.
tnode *tree_insert_after_name(tnode *list, tnode *node);
// Renames a named list (nothing for a list without a name or an empty name).
void tree_set_name(tnode *list, const char *name);
// First string value := a copy of text; appended when there is none (nothing for NULL text);
// removed for an empty or NULL text. Returns 1 (0 for a NULL list).
int tree_set_value(tnode *list, const char *text);
// The same on the first value of any kind with a node: appended when there is no value, the value
// removed for NULL, else replaced (the old value released). Returns 1 (0 for a NULL list).
int tree_set_first_value(tnode *list, tnode *node);

// --- copy and release ---

// Deep copy without owner. User-data and pointer atoms are copied as atoms holding the same
// pointer without destructor or callback (the source keeps ownership); properties 11 and 12 of
// user-data atoms are copied. A copy of an ordered list is ordered with the source's properties
// and holds its children in the same order. NULL on exhaustion.
tnode *tree_copy(const tnode *node);
// The same, but every user-data atom of the copy takes over its source's destructor (cleared in
// the source), so that the copy owns the data.
tnode *tree_move_copy(tnode *node);
// The core of both copies (move != 0: as `tree_move_copy`). With p0 given the top list of the copy
// is ordered with p0 .. p6 (tree_set_list_props), and so is every list below it down to level
// ordered_depth, the top standing at level depth; every other list is copied plain, except that a
// plain copy of an ordered list is ordered with the source's own properties.
tnode *tree_copy_ex(tnode *node, int move, int32_t ordered_depth, int32_t depth,
                    list_compare_fn p0, list_compare_fn p1, list_compare_fn p2,
                    list_compare_fn p3, list_compare_fn p4, void *p6, void *p5);
// Type destructor: a list releases its children in order (without recursion, whatever the depth)
// and its ordered index; a user-data or pointer atom runs its destructor or callback; other atoms
// free their value; then the node is freed.
void tree_node_free(void *node);

// --- walking ---

// Callbacks of `tree_walk`; each may be NULL and returns 1 to go on, 0 to stop the walk.
struct tree_visitor {
  int (*enter)(tnode *list, void *user);  // a list, before its children
  int (*leave)(tnode *list, void *user);  // a list, after its children
  int (*atom)(tnode *atom, void *user);   // an atom
  void *user;
};
// Visits node and everything below it depth-first in iteration order without recursion, so that
// nesting of any depth is safe. The callbacks must not change the tree's structure. Returns 1 when
// the walk ran to its end, 0 when a callback stopped it or node is NULL.
int tree_walk(tnode *node, const tree_visitor *visitor);
