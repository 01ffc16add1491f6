/*
 * Builds, edits, copies, walks and frees trees whose nodes are either atoms holding one value or
 * lists holding a doubly linked chain of children. Makers go through tree_make_node and appends
 * through tree_insert_node, while removals and replacements meet in tree_unlink_replace, so that
 * links, child count, ordered index and position cache change together. A node's owner field leads
 * back to its list; walking, copying and freeing climb by it instead of recursing. Copying is a
 * tree_walk whose callbacks share one CopyState, and tree_footprint uses the same walk with a byte
 * counter. A node must be out of its old chain before it is put into another list.
 */
#include "foundation/tree.h"

#include <cstring>

#include "foundation/list.h"
#include "foundation/rbmap.h"
#include "foundation/str.h"
#include "foundation/tree_order.h"

namespace {

// The one text every quoted marker points to.
constexpr char kQuotedMarker[] = "quoted";

bool is_list(const tnode *node) { return node && node->hdr.kind == kNodeList; }
bool is_kind(const tnode *node, uint32_t kind) { return node && node->hdr.kind == kind; }

// The header's owner is untyped, so the class is tested before the kind; an owner that is not a
// tree list gives NULL.
tnode *owner_list(const tnode *node) {
  auto *owner = reinterpret_cast<tnode *>(node->hdr.owner);
  return owner && owner->hdr.klass == kClassTreeNode && is_list(owner) ? owner : nullptr;
}

// A child is linked into its owner's chain when it is the first child or has a predecessor; a
// child unlinked by tree_replace keeps its owner field but not its links.
bool is_linked_child(const tnode *list, const tnode *child) {
  // The owner field alone does not prove membership. The first child has no predecessor, hence the
  // second test against list->first.
  return is_list(list) && child && child->hdr.owner == &list->hdr &&
         (child->prev || list->first == child);
}

// The record starts zero-filled, so links, counts, cell fields, index and cache are already empty
// and only the header needs setting up.
tnode *new_node(void *owner, uint32_t kind) {
  auto *node = static_cast<tnode *>(mem_calloc(1, sizeof(tnode)));
  if (!node) return nullptr;
  obj_set_hooks(node, tree_node_free);
  obj_set_class(node, kClassTreeNode);
  obj_set_kind(node, kind);
  obj_set_owner(node, owner);
  return node;
}

void *copy_block(const void *source, int32_t size) {
  void *block = mem_calloc(1, size);
  if (block && source) std::memcpy(block, source, static_cast<size_t>(size));
  return block;
}

// Appends a made atom, creating the list when needed; the atom is released when it cannot go in.
tnode *add_made(tnode *list, tnode *atom) {
  // With no atom the list comes back as it was, so a NULL list stays NULL and no empty list is
  // created for a failed atom.
  if (!atom) return list;
  if (list && !is_list(list)) {
    // The atom was made for this call and has no owner yet, so it must be released here or it
    // would leak.
    obj_release(atom);
    return list;
  }
  if (!list && !(list = tree_new())) {
    obj_release(atom);
    return nullptr;
  }
  tree_insert_node(list, atom);
  return list;
}

// --- callbacks for the generic unlink over tree nodes ---
void *node_next(void *rec) { return static_cast<tnode *>(rec)->next; }
void *node_prev(void *rec) { return static_cast<tnode *>(rec)->prev; }
// A NULL record is ignored, so the unlink may be handed a missing neighbour at either end of the
// chain.
void node_set_next(void *rec, void *link) {
  if (rec) static_cast<tnode *>(rec)->next = static_cast<tnode *>(link);
}
void node_set_prev(void *rec, void *link) {
  if (rec) static_cast<tnode *>(rec)->prev = static_cast<tnode *>(link);
}

// The search includes node itself; to advance, callers pass the sibling after the cursor, or they
// would find the same node again.
tnode *first_of_kind(tnode *node, uint32_t kind) {
  while (node && node->hdr.kind != kind) node = tree_next_sibling(node);
  return node;
}

tnode *first_named_list(tnode *node) {
  while (node && !(is_list(node) && tree_name(node))) node = tree_next_sibling(node);
  return node;
}

// Stores node in *cursor (when given) and returns it.
tnode *set_cursor(tnode **cursor, tnode *node) {
  if (cursor) *cursor = node;
  return node;
}

// The name decides whether there are values at all: for a list holding a double and then a string
// this gives NULL, although tree_value_count says 1.
tnode *first_value_node(tnode *list) { return tree_name(list) ? tree_next_sibling(tree_head(list)) : nullptr; }

// A list node released by the loop of tree_node_free instead of a nested obj_release.
bool is_plain_list(const tnode *node) {
  // tree_node_free frees such a list directly, without its release hook or destructor being
  // called. Both must therefore be the standard ones, or a list with its own hook would lose that
  // step.
  return is_list(node) && node->hdr.klass == kClassTreeNode &&
         node->hdr.release == obj_release_hook && node->hdr.destructor == tree_node_free;
}

// User-data and pointer values belong to someone else and are handed to the callback, if there is
// one; the other kinds hold a block allocated by tree_make_node.
void free_atom_value(tnode *atom) {
  switch (atom->hdr.kind) {
    case kNodeUserdata:
    case kNodePointer:
      if (atom->callback && atom->value) atom->callback(atom->value);
      break;
    default:
      mem_free(atom->value);
      break;
  }
  atom->value = nullptr;
}

// --- deep copy ---

struct CopyState {
  bool move;
  // NULL until the first node is copied, which is how the callbacks recognise the root.
  tnode *top;
  tnode *current;         // the copy list that receives the next copied child
  int32_t level;          // level of the list entered last; the top stands at depth
  int32_t depth;          // level of the top
  int32_t ordered_depth;  // deepest level below the top that takes the given properties
  list_compare_fn p0, p1, p2, p3, p4;
  void *p6, *p5;
};

void copy_prop(tnode *source, tnode *copy, int32_t key) {
  if (void *data = obj_prop(source, key)) obj_set_prop(copy, data, key, nullptr);
}

// Copies value, quoted marker and user-data details, but not the cell position or cell table,
// which start at zero in the copy. NULL, from a failed maker or an unknown kind, makes copy_place
// stop the walk.
tnode *copy_atom(tnode *source, bool move) {
  tnode *copy = nullptr;
  switch (source->hdr.kind) {
    case kNodeString:
      copy = tree_new_string(static_cast<const char *>(source->value));
      // The marker is one static text that is never freed, so both atoms can share the pointer.
      if (copy) copy->quoted = source->quoted;
      break;
    case kNodeDouble:
    case kNodeComplex:
      copy = tree_make_node(source->value, source->hdr.kind, nullptr, nullptr);
      break;
    case kNodeBlock:
      copy = tree_new_block();
      break;
    case kNodePointer:
      copy = tree_new_pointer(source->value, nullptr);
      break;
    case kNodeUserdata:
      // A copy never carries the destructor along with the source, whatever property 12 says:
      // two atoms would free one pointer twice.
      copy = tree_new_userdata(source->value, nullptr);
      if (!copy) break;
      copy->userdata_tag = source->userdata_tag;
      copy_prop(source, copy, kPropToString);
      copy_prop(source, copy, kPropCopyDestructor);
      if (move) {
        // The destructor moves rather than being duplicated, so exactly one of the two atoms runs
        // it on the shared data.
        copy->callback = source->callback;
        source->callback = nullptr;
      }
      break;
    default:
      break;
  }
  return copy;
}

// The top is still unset here only when the root itself is an atom; otherwise copy_enter has
// already set the list that receives the child.
int copy_place(CopyState *state, tnode *copy) {
  if (!copy) return 0;
  if (!state->top) {
    state->top = copy;
  } else {
    tree_insert_node(state->current, copy);
  }
  return 1;
}

// The ordering of a copied list, set before its children go in so that all of them enter its
// index.
bool copy_order(const CopyState *state, tnode *source, tnode *copy, int32_t level) {
  // With depth 0 and ordered_depth 2, the top (level 0) and levels 1 and 2 take p0 to p6, while
  // level 3 falls through to the source's own ordering. With depth 3 and ordered_depth 1 only the
  // top, at level 3, takes them.
  if (state->p0 && (level == state->depth || level <= state->ordered_depth)) {
    tree_set_list_props(copy, state->p0, state->p1, state->p2, state->p3, state->p4, state->p6,
                        state->p5);
    // The result of setting the properties is read back from the list; a list that did not become
    // ordered makes copy_enter fail.
    return tree_is_ordered(copy);
  }
  // A plain source needs nothing and succeeds at once; an ordered one succeeds only if its
  // properties could be copied.
  return !tree_is_ordered(source) || tree_copy_order_props(source, copy);
}

// A copied list is linked into its parent copy only when it is complete, so that an ordered
// parent indexes it under its name; until then its owner field alone leads back to the parent.
int copy_enter(tnode *source, void *user) {
  auto *state = static_cast<CopyState *>(user);
  // The root gets the starting depth and each list below it one more than the list around it.
  // copy_finish takes the step back, so in (a (b 1) (c 2)) with depth 0 both b and c stand at
  // level 1.
  int32_t level = state->top ? state->level + 1 : state->depth;
  tnode *copy = tree_new();
  if (!copy) return 0;
  if (!copy_order(state, source, copy, level)) {
    // The state does not know this list yet, so the clean-up in copy_tree could not reach it.
    obj_release(copy);
    return 0;
  }
  if (!state->top) state->top = copy;
  // For the top, current is still NULL, which leaves the copy without an owner and later ends the
  // climb in copy_finish.
  obj_set_owner(copy, state->current);
  state->current = copy;
  state->level = level;
  return 1;
}

void copy_finish(CopyState *state) {
  tnode *done = state->current;
  // The parent is read from the owner field, the one link an unfinished list has. For the top it
  // is NULL, so the top is inserted nowhere.
  state->current = reinterpret_cast<tnode *>(done->hdr.owner);
  if (state->current) tree_insert_node(state->current, done);
  state->level--;
}

int copy_leave(tnode *, void *user) {
  copy_finish(static_cast<CopyState *>(user));
  return 1;
}

int copy_atom_visit(tnode *atom, void *user) {
  auto *state = static_cast<CopyState *>(user);
  return copy_place(state, copy_atom(atom, state->move));
}

tnode *copy_tree(CopyState &state, tnode *node) {
  if (!node) return nullptr;
  tree_visitor visitor{copy_enter, copy_leave, copy_atom_visit, &state};
  // A stopped walk calls no leave for the lists still open, so they are not yet in their parents'
  // chains.
  if (!tree_walk(node, &visitor)) {
    // Link the lists still being built into their parents, so that releasing the top frees them.
    while (state.current && state.current != state.top) copy_finish(&state);
    obj_release(state.top);
    return nullptr;
  }
  return state.top;
}

// Counts the record and the value the node itself owns. Data behind user-data and pointer atoms,
// the ordered index and the position cache are left out. (gain 3) gives three records plus 5 and 2
// bytes of text.
int footprint_visit(tnode *node, void *user) {
  auto *bytes = static_cast<int64_t *>(user);
  *bytes += sizeof(tnode);
  switch (node->hdr.kind) {
    case kNodeString:
      *bytes += node->value ? static_cast<int64_t>(std::strlen(static_cast<char *>(node->value))) + 1 : 0;
      break;
    case kNodeDouble:
    case kNodeBlock:
      *bytes += 8;
      break;
    case kNodeComplex:
      *bytes += 16;
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

// --- construction ---

tnode *tree_new() { return new_node(nullptr, kNodeList); }

tnode *tree_new_list(const char *name) {
  if (text_is_empty(name)) return nullptr;
  tnode *list = tree_new();
  if (!list) return nullptr;
  // tree_add_string returns the list whether or not the atom could be made, so the count is what
  // reveals a failure.
  if (tree_child_count(tree_add_string(list, name)) != 1) {
    obj_release(list);
    return nullptr;
  }
  return list;
}

tnode *tree_new_string(const char *text) {
  // The cast is harmless because the string kind only reads the source to duplicate it.
  return tree_make_node(const_cast<char *>(text), kNodeString, nullptr, nullptr);
}

tnode *tree_new_double(const double *value) {
  return tree_make_node(const_cast<double *>(value), kNodeDouble, nullptr, nullptr);
}

tnode *tree_new_complex(const double *value) {
  return tree_make_node(const_cast<double *>(value), kNodeComplex, nullptr, nullptr);
}

tnode *tree_new_userdata(void *data, obj_free_fn destructor) {
  return tree_make_node(data, kNodeUserdata, nullptr, destructor);
}

tnode *tree_new_pointer(void *data, obj_free_fn callback) {
  return tree_make_node(data, kNodePointer, nullptr, callback);
}

tnode *tree_new_block() { return tree_make_node(nullptr, kNodeBlock, nullptr, nullptr); }

tnode *tree_make_node(void *source, uint32_t kind, void *owner, obj_free_fn callback) {
  // A list is passed through untouched: owner and callback are ignored.
  if (kind == kNodeList) return static_cast<tnode *>(source);
  if (kind > kNodeList || (!source && kind != kNodeBlock)) return nullptr;
  // User-data and pointer atoms keep this very pointer; the owned kinds replace it by a fresh
  // block. The failure path below relies on that difference.
  void *value = source;
  switch (kind) {
    case kNodeString:
      value = str_dup(static_cast<const char *>(source));
      break;
    case kNodeDouble:
      value = copy_block(source, sizeof(double));
      break;
    case kNodeComplex:
      value = copy_block(source, 2 * sizeof(double));
      break;
    case kNodeBlock:
      value = mem_calloc(1, 8);
      break;
    default:
      break;
  }
  if (!value) return nullptr;
  tnode *node = new_node(owner, kind);
  if (!node) {
    // Only a block made here is freed. The caller's pointer stays the caller's, and its callback
    // is not run.
    if (value != source) mem_free(value);
    return nullptr;
  }
  node->value = value;
  if (kind == kNodeUserdata || kind == kNodePointer) node->callback = callback;
  return node;
}

// The value is NULL until someone sets it, so tree_string gives NULL for this atom although its
// kind is string.
tnode *tree_new_atom(void *owner) { return new_node(owner, kNodeString); }
tnode *tree_new_list_node(void *owner) { return new_node(owner, kNodeList); }

// --- appending ---

tnode *tree_add_string(tnode *list, const char *text) {
  if (!text || (list && !is_list(list))) return list;
  return add_made(list, tree_new_string(text));
}

tnode *tree_add_node(tnode *list, tnode *node) {
  if (!node || (list && !is_list(list))) return list;
  // Unlike add_made, a failure here leaves node with the caller, who sees it by the NULL result.
  if (!list && !(list = tree_new())) return nullptr;
  tree_insert_node(list, node);
  return list;
}

tnode *tree_add_userdata(tnode *list, void *data, obj_free_fn destructor) {
  // Tested before the atom exists: releasing an atom refused by a wrong target would run the
  // destructor on the caller's data.
  if (!data || (list && !is_list(list))) return list;
  return add_made(list, tree_new_userdata(data, destructor));
}

int tree_insert_node(tnode *list, tnode *node) {
  if (!is_list(list) || !node) return 0;
  obj_set_owner(node, list);
  // An entry left from a former list must not be taken for one in this list's index.
  node->index_entry = nullptr;
  // An ordered list lets the index choose the node's place in the chain; a plain one appends at
  // the tail. The count and the cache are handled below for both.
  if (list->hdr.keyed && tree_is_ordered(list)) {
    tree_index_link(list, node);
  } else {
    node->prev = list->last;
    node->next = nullptr;
    if (list->last) {
      list->last->next = node;
    } else {
      list->first = node;
    }
    list->last = node;
  }
  list->child_count++;
  // Cached positions no longer match once the chain has grown.
  idxcache_free(&list->position_cache);
  return 1;
}

// --- raw children ---

tnode *tree_head(tnode *list) { return is_list(list) ? list->first : nullptr; }
tnode *tree_tail(tnode *list) { return is_list(list) ? list->last : nullptr; }
tnode *tree_next_sibling(tnode *node) { return node ? node->next : nullptr; }
tnode *tree_prev_sibling(tnode *node) { return node ? node->prev : nullptr; }

tnode *tree_first_child(tnode *list, tnode **cursor) { return set_cursor(cursor, tree_head(list)); }
tnode *tree_last_child(tnode *list, tnode **cursor) { return set_cursor(cursor, tree_tail(list)); }

// Step the cursor before removing the child it stands on: unlinking clears that child's links, and
// tree_remove releases the child as well.
tnode *tree_next_child(tnode **cursor) {
  return cursor ? set_cursor(cursor, tree_next_sibling(*cursor)) : nullptr;
}

tnode *tree_prev_child(tnode **cursor) {
  return cursor ? set_cursor(cursor, tree_prev_sibling(*cursor)) : nullptr;
}

// The cursor receives the node and the result is its text. A string atom without a value returns
// NULL while the cursor is still set, so the cursor is the surer test for the end.
const char *tree_first_string_child(tnode *list, tnode **cursor) {
  return tree_string(set_cursor(cursor, first_of_kind(tree_head(list), kNodeString)));
}

const char *tree_next_string_child(tnode **cursor) {
  if (!cursor) return nullptr;
  return tree_string(set_cursor(cursor, first_of_kind(tree_next_sibling(*cursor), kNodeString)));
}

tnode *tree_first_list_child(tnode *list, tnode **cursor) {
  return set_cursor(cursor, first_of_kind(tree_head(list), kNodeList));
}

tnode *tree_next_list_child(tnode **cursor) {
  if (!cursor) return nullptr;
  return set_cursor(cursor, first_of_kind(tree_next_sibling(*cursor), kNodeList));
}

// --- values ---

tnode *tree_first_value(tnode *list, tnode **cursor) {
  return set_cursor(cursor, first_value_node(list));
}

tnode *tree_next_value(tnode **cursor) { return tree_next_child(cursor); }

// In (gain 3 4) the name is skipped and the result is "3"; values of other kinds before the first
// string are passed over.
const char *tree_first_string(tnode *list, tnode **cursor) {
  return tree_string(set_cursor(cursor, first_of_kind(first_value_node(list), kNodeString)));
}

const char *tree_next_string(tnode **cursor) { return tree_next_string_child(cursor); }

void *tree_first_userdata(tnode *list, tnode **cursor) {
  return tree_userdata(set_cursor(cursor, first_of_kind(first_value_node(list), kNodeUserdata)));
}

void *tree_next_userdata(tnode **cursor) {
  if (!cursor) return nullptr;
  return tree_userdata(set_cursor(cursor, first_of_kind(tree_next_sibling(*cursor), kNodeUserdata)));
}

tnode *tree_first_sublist(tnode *list, tnode **cursor) {
  return set_cursor(cursor, first_named_list(first_value_node(list)));
}

tnode *tree_next_sublist(tnode **cursor) {
  if (!cursor) return nullptr;
  return set_cursor(cursor, first_named_list(tree_next_sibling(*cursor)));
}

// --- access ---

const char *tree_name(const tnode *list) {
  return is_list(list) ? tree_string(list->first) : nullptr;
}

int32_t tree_child_count(const tnode *list) { return is_list(list) ? list->child_count : 0; }

int32_t tree_value_count(const tnode *list) {
  int32_t count = tree_child_count(list);
  return count > 0 ? count - 1 : 0;
}

int tree_is_empty(const tnode *node) { return is_list(node) && !node->first ? 1 : 0; }
tnode *tree_is_list(tnode *node) { return is_list(node) ? node : nullptr; }

const char *tree_string(const tnode *atom) {
  return is_kind(atom, kNodeString) ? static_cast<const char *>(atom->value) : nullptr;
}

void *tree_userdata(const tnode *atom) { return is_kind(atom, kNodeUserdata) ? atom->value : nullptr; }

double *tree_double(const tnode *atom) {
  return is_kind(atom, kNodeDouble) ? static_cast<double *>(atom->value) : nullptr;
}

double *tree_complex(const tnode *atom) {
  return is_kind(atom, kNodeComplex) ? static_cast<double *>(atom->value) : nullptr;
}

void *tree_pointer(const tnode *atom) { return is_kind(atom, kNodePointer) ? atom->value : nullptr; }
void *tree_block(const tnode *atom) { return is_kind(atom, kNodeBlock) ? atom->value : nullptr; }

obj_free_fn tree_userdata_destructor(const tnode *atom) {
  return is_kind(atom, kNodeUserdata) ? atom->callback : nullptr;
}

const char *tree_string_not_name(const tnode *atom) {
  if (!is_kind(atom, kNodeString)) return nullptr;
  tnode *owner = owner_list(atom);
  // Compares the atom and not its text, so in (gain gain) the second atom is still returned. An
  // atom without an owning list is returned too.
  if (owner && owner->first == atom) return nullptr;
  return static_cast<const char *>(atom->value);
}

void tree_set_userdata_tag(tnode *atom, int32_t tag) {
  if (is_kind(atom, kNodeUserdata)) atom->userdata_tag = tag;
}

// No test of the kind is needed, since tree_set_userdata_tag refuses other kinds and their tag
// stays 0.
int32_t tree_userdata_tag(const tnode *atom) { return atom ? atom->userdata_tag : 0; }

void *tree_userdata_tagged(const tnode *atom) {
  return is_kind(atom, kNodeUserdata) && atom->userdata_tag == 1 ? atom->value : nullptr;
}

int tree_set_cell_pos(tnode *node, int32_t n, int which) {
  if (!node) return 0;
  if (which == 0) {
    node->cell_row = n;
  } else {
    node->cell_col = n;
  }
  return 1;
}

int32_t tree_cell_row(const tnode *node) { return node ? node->cell_row : -1; }
int32_t tree_cell_col(const tnode *node) { return node ? node->cell_col : -1; }

void tree_set_cell_table(tnode *node, void *table) {
  if (node) node->cell_table = table;
}

void *tree_cell_table(const tnode *node) { return node ? node->cell_table : nullptr; }

void tree_mark_quoted(tnode *atom) {
  if (is_kind(atom, kNodeString)) atom->quoted = kQuotedMarker;
}

int tree_is_quoted(const tnode *atom) { return is_kind(atom, kNodeString) && atom->quoted ? 1 : 0; }

int text_is_empty(const char *text) { return !text || !*text ? 1 : 0; }

// Looks at one character after the sign: "-5dB" gives 1, while ".5", "+-3" and "-" give 0.
int text_is_numeric(const char *text) {
  if (!text) return 0;
  if (*text == '+' || *text == '-') ++text;
  return *text >= '0' && *text <= '9' ? 1 : 0;
}

int64_t tree_footprint(const tnode *node) {
  int64_t bytes = 0;
  // The same callback serves lists on entry and atoms; with no leave callback each list is counted
  // once.
  tree_visitor visitor{footprint_visit, nullptr, footprint_visit, &bytes};
  tree_walk(const_cast<tnode *>(node), &visitor);
  return bytes;
}

// --- editing ---

int tree_unlink_replace(tnode *list, tnode *child, tnode *node, obj_free_fn release) {
  // Replacing a child by itself is refused, because the release at the end would then free a node
  // still in the list.
  if (!is_linked_child(list, child) || node == child) return 0;
  // Done while the child still has its index entry and its neighbours, both of which are cleared
  // below.
  if (list->ordered_index) tree_index_unlink(list, child);
  if (node) {
    // The new node takes over both neighbours, so the child count stays as it is.
    node->prev = child->prev;
    node->next = child->next;
    if (child->prev) {
      child->prev->next = node;
    } else {
      list->first = node;
    }
    if (child->next) {
      child->next->prev = node;
    } else {
      list->last = node;
    }
    obj_set_owner(node, list);
    node->index_entry = nullptr;
    // Enters the index only; the chain place just taken from the old child is kept.
    tree_index_enter(list, node);
  } else {
    // The generic unlink works on untyped pointers, so the ends go through locals and are written
    // back. The count is passed by address for it to lower.
    void *first = list->first;
    void *last = list->last;
    slist_unlink(&first, &last, child, &list->child_count, node_next, node_prev, node_set_next,
                 node_set_prev, nullptr, nullptr);
    list->first = static_cast<tnode *>(first);
    list->last = static_cast<tnode *>(last);
  }
  // With its links cleared and no longer first, the child fails is_linked_child, so a second
  // removal does nothing even though its owner field still names the list.
  child->next = nullptr;
  child->prev = nullptr;
  child->index_entry = nullptr;
  idxcache_free(&list->position_cache);
  // Runs last, when the list is consistent again and no longer refers to the child.
  if (release) release(child);
  return 1;
}

void tree_remove(tnode *list, tnode *child) { tree_unlink_replace(list, child, nullptr, obj_release); }

void tree_replace(tnode *list, tnode *child, tnode *node) {
  tree_unlink_replace(list, child, node, nullptr);
}

tnode *tree_insert_after(tnode *sibling, tnode *node) {
  if (!sibling || !node) return nullptr;
  tnode *list = owner_list(sibling);
  if (!is_linked_child(list, sibling)) return nullptr;
  // Must come before the links are set by hand, since an index could not vouch for a place the
  // caller chose.
  tree_drop_order(list);
  node->prev = sibling;
  node->next = sibling->next;
  if (sibling->next) {
    sibling->next->prev = node;
  } else {
    list->last = node;
  }
  sibling->next = node;
  list->child_count++;
  obj_set_owner(node, list);
  idxcache_free(&list->position_cache);
  return node;
}

tnode *tree_insert_after_name(tnode *list, tnode *node) {
  if (is_list(list) && list->first) tree_insert_after(list->first, node);
  return list;
}

void tree_set_name(tnode *list, const char *name) {
  if (!tree_name(list) || text_is_empty(name)) return;
  tnode *atom = tree_new_string(name);
  // A refused replacement leaves the new atom without an owner, so it is released here.
  if (atom && !tree_unlink_replace(list, list->first, atom, obj_release)) obj_release(atom);
}

int tree_set_value(tnode *list, const char *text) {
  if (!is_list(list)) return 0;
  tnode *value = nullptr;
  // Only the cursor is of interest: it yields the node to edit. Setting "5" in (gain 3 4) gives
  // (gain 5 4).
  tree_first_string(list, &value);
  if (!value) {
    // Also reached for a list without a name; in an empty list the appended text becomes the first
    // child and thus the name.
    tree_add_string(list, text);
  } else if (text_is_empty(text)) {
    tree_remove(list, value);
  } else if (tnode *atom = tree_new_string(text)) {
    // The new atom is made before the old one is touched, so on exhaustion the old value stays.
    tree_unlink_replace(list, value, atom, obj_release);
  }
  return 1;
}

int tree_set_first_value(tnode *list, tnode *node) {
  if (!is_list(list)) return 0;
  tnode *value = first_value_node(list);
  if (!value) {
    // A NULL node is ignored by tree_add_node, so clearing a list that has no value changes
    // nothing.
    tree_add_node(list, node);
  } else if (!node) {
    tree_remove(list, value);
  } else {
    tree_unlink_replace(list, value, node, obj_release);
  }
  return 1;
}

// --- copy and release ---

tnode *tree_copy(const tnode *node) {
  // The cast is sound because with move 0 the copy only reads the source; clearing a destructor
  // happens in a moving copy alone.
  return tree_copy_ex(const_cast<tnode *>(node), 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
}

tnode *tree_move_copy(tnode *node) {
  return tree_copy_ex(node, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
}

tnode *tree_copy_ex(tnode *node, int move, int32_t ordered_depth, int32_t depth,
                    list_compare_fn p0, list_compare_fn p1, list_compare_fn p2,
                    list_compare_fn p3, list_compare_fn p4, void *p6, void *p5) {
  // The values follow the field order of CopyState, where p6 stands before p5. Level and depth
  // both start at the given depth.
  CopyState state{move != 0, nullptr, nullptr, depth, depth, ordered_depth,
                  p0, p1, p2, p3, p4, p6, p5};
  return copy_tree(state, node);
}

void tree_node_free(void *rec) {
  auto *top = static_cast<tnode *>(rec);
  if (!top) return;
  if (!is_list(top)) {
    free_atom_value(top);
    mem_free(top);
    return;
  }
  // Nested lists are taken apart in this one loop, climbing back through their owner links, so
  // that no nesting depth can exhaust the stack. The order is that of a recursive release: a
  // list's keyed data and adopted records first, then its children in order, then the list.
  idxcache_free(&top->position_cache);
  tnode *node = top;
  for (;;) {
    while (tnode *child = node->first) {
      // The child leaves the chain before it is released. The following sibling's prev still
      // points to it, so callbacks run from here must not walk the list backwards.
      node->first = child->next;
      if (is_plain_list(child)) {
        // This list skips obj_release, so its attached data has to be released by hand before its
        // children.
        obj_release_attached(child);
        idxcache_free(&child->position_cache);
        // The climb below depends on this owner, so it is set anew to the list the child was found
        // in.
        obj_set_owner(child, node);
        node = child;
        continue;
      }
      obj_release(child);
    }
    node->last = nullptr;
    obj_release(node->ordered_index);
    node->ordered_index = nullptr;
    if (node == top) break;
    // The parent has to be read before the record holding it is freed. For (a (b 1) c) the order
    // is atom a, atom b, atom 1, list b, atom c, list a.
    auto *parent = reinterpret_cast<tnode *>(node->hdr.owner);
    mem_free(node);
    node = parent;
  }
  mem_free(top);
}

// --- walking ---

int tree_walk(tnode *node, const tree_visitor *visitor) {
  if (!node || !visitor) return 0;
  void *user = visitor->user;
  // A lone atom is a complete walk: its callback's answer is the result, or 1 without a callback.
  if (!is_list(node)) return visitor->atom ? visitor->atom(node, user) : 1;
  if (visitor->enter && !visitor->enter(node, user)) return 0;
  tnode *current = node;
  tnode *child = tree_head(current);
  for (;;) {
    if (child && is_list(child)) {
      // A stop returns at once, with no leave for the lists already entered; a visitor that keeps
      // state for open lists must unwind it itself, as copy_tree does.
      if (visitor->enter && !visitor->enter(child, user)) return 0;
      current = child;
      child = tree_head(current);
      continue;
    }
    if (child) {
      if (visitor->atom && !visitor->atom(child, user)) return 0;
      // The sibling is read after the callback, so the callback must not free or unlink the atom
      // it was given.
      child = tree_next_sibling(child);
      continue;
    }
    // The children of current are used up. For (a (b 1) c) the calls are enter a, atom a, enter b,
    // atom b, atom 1, leave b, atom c, leave a.
    if (visitor->leave && !visitor->leave(current, user)) return 0;
    // Tested before moving to a sibling, so walking a list that lies inside another one does not
    // run on into its neighbours.
    if (current == node) return 1;
    child = tree_next_sibling(current);
    current = owner_list(current);
    if (!current) return 0;  // a child whose owner is not its list: the tree is broken
  }
}
