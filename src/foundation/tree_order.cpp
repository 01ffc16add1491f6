/*
 * Keeps the children of a list in the order of a comparator, using a search-tree index beside the
 * sibling chain, and builds lookup, merge and sort on top. Comparators are list properties, and
 * having an index comparator is what makes a list ordered. A new child enters the index first, and
 * its neighbour there then decides its place in the chain. `tree_node_compare` ranks nodes by kind
 * and, for equal kinds, takes the comparator from the list that owns its second argument. Merging
 * matches values through the index of an ordered target and by a scan otherwise.
 */
#include "foundation/tree_order.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/rbmap.h"
#include "foundation/str.h"

namespace {

void *as_prop(list_compare_fn fn) { return reinterpret_cast<void *>(fn); }
list_compare_fn as_compare(void *prop) { return reinterpret_cast<list_compare_fn>(prop); }

bool is_list(const tnode *node) { return node && node->hdr.kind == kNodeList; }

// The list a node is linked into, or NULL.
const tnode *owner_list(const tnode *node) {
  auto *owner = reinterpret_cast<const tnode *>(node->hdr.owner);
  return owner && owner->hdr.klass == kClassTreeNode && is_list(owner) ? owner : nullptr;
}

list_compare_fn list_comparator(const tnode *list, int32_t key, list_compare_fn fallback) {
  // A missing list, a list without properties and an unset key all lead to the fallback.
  if (!list || !list->hdr.keyed) return fallback;
  void *prop = obj_prop(const_cast<tnode *>(list), key);
  return prop ? as_compare(prop) : fallback;
}

// Links child before `before` in list's chain (at the end for NULL).
void link_before(tnode *list, tnode *child, tnode *before) {
  // Sets chain links only; owner, child count and index are left to the callers.
  child->next = before;
  child->prev = before ? before->prev : list->last;
  if (child->prev) {
    child->prev->next = child;
  } else {
    list->first = child;
  }
  if (before) {
    before->prev = child;
  } else {
    list->last = child;
  }
}

// Enters child into the index; returns the last entry of child's key in index order (child's own
// entry, or for a refused duplicate the last entry of the equal key), or NULL when the index
// could not take it.
rbnode *index_insert(tnode *list, tnode *child) {
  list_compare_fn compare = list_comparator(list, kListPropIndexCompare, nullptr);
  auto *allow = static_cast<int32_t *>(obj_prop(list, kListPropAllowDup));
  int added = 0;
  rbnode *entry = nullptr;
  // With duplicates allowed, equal keys hang in a chain on one entry; otherwise the first child
  // keeps the key and later ones stay out of the index.
  rbmap *index = rbmap_insert(list->ordered_index, child, 0, compare, nullptr, &added, &entry,
                              allow && *allow ? kRbChain : kRbKeepFirst);
  if (index) list->ordered_index = index;
  // NULL marks a child that is in the list but not in the index, which is how `tree_index_unlink`
  // recognises a duplicate that can take over a key.
  child->index_entry = added ? entry : nullptr;
  if (!entry || added) return entry;
  return entry->chain_tail ? entry->chain_tail : entry;
}

// Empties the chain and enters every child again, so that index and chain hold all children in
// index order. Without an index comparator the children are only put back.
void rebuild_index(tnode *list) {
  tnode *child = list->first;
  // The entries belong to the index released next, so no child may keep a pointer to one.
  for (tnode *c = child; c; c = c->next) c->index_entry = nullptr;
  obj_release(list->ordered_index);
  list->ordered_index = nullptr;
  list->first = nullptr;
  list->last = nullptr;
  bool ordered = tree_is_ordered(list);
  while (child) {
    // Saved first, because linking overwrites it. Children go in by their old order, so the name
    // is already list->first when the others are compared, and `tree_node_compare` knows the name
    // by that position.
    tnode *next = child->next;
    if (ordered) {
      tree_index_link(list, child);
    } else {
      link_before(list, child, nullptr);
    }
    child = next;
  }
  idxcache_free(&list->position_cache);
}

bool set_prop(tnode *list, void *data, int32_t key) {
  // An absent value counts as success and leaves the property as it was, so optional comparators
  // do not stop the chain in `store_props`.
  return !data || obj_set_prop(list, data, key, nullptr);
}

bool store_props(tnode *list, list_compare_fn p0, list_compare_fn p1, list_compare_fn p2,
                 list_compare_fn p3, list_compare_fn p4, void *p6, void *p5) {
  return set_prop(list, as_prop(p0), kListPropIndexCompare) &&
         set_prop(list, as_prop(p1), kListPropListCompare) &&
         set_prop(list, as_prop(p2), kListPropTextCompare) &&
         set_prop(list, as_prop(p3), kListPropUserdataCompare) &&
         set_prop(list, as_prop(p4), kListPropDoubleCompare) &&
         set_prop(list, p5, kListPropValue5) && set_prop(list, p6, kListPropValue6);
}

bool set_allow_dup(tnode *list, int32_t value) {
  auto *flag = static_cast<int32_t *>(mem_calloc(1, sizeof(int32_t)));
  if (!flag) return false;
  *flag = value;
  // Once stored, the flag belongs to the property and is freed with mem_free; after a failure it
  // is still owned here.
  if (obj_set_prop(list, flag, kListPropAllowDup, mem_free)) return true;
  mem_free(flag);
  return false;
}

bool set_type_name(tnode *list, const char *name) {
  char *copy = str_dup(name);
  if (!copy) return false;
  if (obj_set_prop(list, copy, kListPropTypeName, mem_free)) return true;
  mem_free(copy);
  return false;
}

void move_to(tnode *target, tnode *source, tnode *x) {
  // A node has one owner and one pair of sibling links, so x must leave source before target can
  // take it.
  tree_replace(source, x, nullptr);
  tree_add_node(target, x);
}

}  // namespace

// --- default comparators ---

int text_order(const void *a, const void *b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

int double_order(const void *a, const void *b) {
  if (!a || !b) return -1;
  double x = *static_cast<const double *>(a);
  double y = *static_cast<const double *>(b);
  if (x > y) return 1;
  return x == y ? 0 : -1;
}

int userdata_order(const void *a, const void *b) { return ptr_compare(a, b); }

int list_name_order(const void *a, const void *b) {
  // Two lists without a name compare equal, as two NULL texts do.
  return text_order(tree_name(static_cast<const tnode *>(a)), tree_name(static_cast<const tnode *>(b)));
}

int tree_node_compare(const void *pa, const void *pb) {
  auto *a = static_cast<const tnode *>(pa);
  auto *b = static_cast<const tnode *>(pb);
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  // The comparators come from the list of b, so b has to be the linked child, while a may be a
  // free key node.
  const tnode *list = owner_list(b);
  uint32_t kind = b->hdr.kind;
  // Kinds rank string, userdata, double, list from highest to lowest: a double gives 1 against a
  // list and -1 against a string. Atoms hand their values to the comparator, lists hand over the
  // nodes themselves.
  switch (a->hdr.kind) {
    case kNodeString:
      if (kind != kNodeString) return 1;
      if (list && list->first == b) return -1;  // the name stays above every other string
      return list_comparator(list, kListPropTextCompare, text_order)(a->value, b->value);
    case kNodeUserdata:
      if (kind == kNodeString) return -1;
      if (kind != kNodeUserdata) return 1;
      return list_comparator(list, kListPropUserdataCompare, userdata_order)(a->value, b->value);
    case kNodeDouble:
      if (kind == kNodeString || kind == kNodeUserdata) return -1;
      if (kind != kNodeDouble) return 1;
      return list_comparator(list, kListPropDoubleCompare, double_order)(a->value, b->value);
    default:
      if (kind != kNodeList) return -1;
      return list_comparator(list, kListPropListCompare, list_name_order)(a, b);
  }
}

// --- ordered lists ---

tnode *tree_set_list_props(tnode *list, list_compare_fn p0, list_compare_fn p1,
                           list_compare_fn p2, list_compare_fn p3, list_compare_fn p4, void *p6,
                           void *p5) {
  if (list && !is_list(list)) return list;
  if (!list && !(list = tree_new())) return nullptr;
  if (!p0) return list;
  store_props(list, p0, p1, p2, p3, p4, p6, p5);
  // An index over only the children that come later would hide the earlier ones from lookups.
  if (list->first) rebuild_index(list);
  return list;
}

void *tree_list_prop(tnode *list, int32_t n) {
  if (!is_list(list) || n < 0 || n > kListPropTypeName || !list->hdr.keyed) return nullptr;
  return obj_prop(list, n);
}

int tree_is_ordered(tnode *list) {
  // The comparator alone decides, so an ordered list that has no index yet counts too.
  return tree_list_prop(list, kListPropIndexCompare) ? 1 : 0;
}

tnode *tree_new_ordered_list(const char *name, list_compare_fn p1, list_compare_fn p2,
                             list_compare_fn p3, list_compare_fn p4, void *p6, void *p5) {
  tnode *list = tree_new();
  if (!list) return nullptr;
  // The comparators are stored before the name is added, so the name enters a list that is already
  // ordered. A child count other than 1 shows that adding it failed.
  if (!store_props(list, tree_node_compare, p1 ? p1 : list_name_order, p2 ? p2 : text_order,
                   p3 ? p3 : userdata_order, p4 ? p4 : double_order, p6, p5) ||
      (!text_is_empty(name) && tree_child_count(tree_add_string(list, name)) != 1)) {
    obj_release(list);
    return nullptr;
  }
  return list;
}

tnode *tree_list_kind(tnode *list, list_compare_fn index_compare, const char *type_name,
                      int allow_duplicates) {
  if (list && !is_list(list)) return list;
  if (!list) {
    if (!(list = tree_new())) return nullptr;
    // Only a new list gets the comparator; the children of an existing one are not entered again
    // here, so its order is left alone.
    if (index_compare) set_prop(list, as_prop(index_compare), kListPropIndexCompare);
  }
  if (allow_duplicates) set_allow_dup(list, 1);
  if (type_name) set_type_name(list, type_name);
  return list;
}

const char *tree_type_name(tnode *list) {
  return static_cast<const char *>(tree_list_prop(list, kListPropTypeName));
}

// The chain keeps its sequence and only the comparators, the two values and the index go, so the
// list carries on as a plain one.
void tree_drop_order(tnode *list) {
  if (!is_list(list) || (!tree_is_ordered(list) && !list->ordered_index)) return;
  for (int32_t key = kListPropIndexCompare; key <= kListPropValue6; ++key)
    obj_set_prop(list, nullptr, key, nullptr);
  for (tnode *child = list->first; child; child = child->next) child->index_entry = nullptr;
  obj_release(list->ordered_index);
  list->ordered_index = nullptr;
}

// --- index hooks ---

void tree_index_link(tnode *list, tnode *child) {
  if (!is_list(list) || !child) return;
  rbnode *last_of_key = index_insert(list, child);
  // Children of the next key in index order begin at its tree entry; the child goes before it,
  // behind every child of its own key, refused duplicates included.
  rbnode *following = last_of_key ? rbnode_next(last_of_key) : nullptr;
  // With entries a and c and a second a refused as a duplicate, the last entry of the key is that
  // of the first a, the following one is c, and the child lands directly before c. Without a
  // following entry, or when the index could not take the child, it goes to the end of the chain.
  link_before(list, child, following ? static_cast<tnode *>(following->data) : nullptr);
}

void tree_index_unlink(tnode *list, tnode *child) {
  if (!is_list(list) || !child) return;
  rbnode *entry = child->index_entry;
  child->index_entry = nullptr;
  if (!entry || !list->ordered_index) return;
  rbmap_remove_node(list->ordered_index, entry);
  // Read while child is still in the chain, so this has to run before child is cut out. A refused
  // duplicate stands behind the holder of its key; entering it now keeps the key findable after
  // the holder is gone.
  tnode *behind = child->next;
  list_compare_fn compare = list_comparator(list, kListPropIndexCompare, nullptr);
  if (behind && !behind->index_entry && compare && compare(behind, child) == 0)
    index_insert(list, behind);
}

// Touches the index alone: the place in the chain stays the caller's choice, unlike in
// `tree_index_link`.
void tree_index_enter(tnode *list, tnode *child) {
  if (tree_is_ordered(list) && child) index_insert(list, child);
}

int tree_copy_order_props(tnode *source, tnode *copy) {
  if (!is_list(source) || !is_list(copy)) return 0;
  for (int32_t key = kListPropIndexCompare; key <= kListPropValue6; ++key) {
    if (!set_prop(copy, tree_list_prop(source, key), key)) return 0;
  }
  // The flag and the type name are freed through their property, so the copy gets allocations of
  // its own instead of shared pointers.
  if (auto *flag = static_cast<int32_t *>(tree_list_prop(source, kListPropAllowDup))) {
    if (!set_allow_dup(copy, *flag)) return 0;
  }
  if (const char *name = tree_type_name(source)) {
    if (!set_type_name(copy, name)) return 0;
  }
  return 1;
}

// --- lookups ---

tnode *tree_index_find(tnode *list, tnode *key_node, list_compare_fn compare) {
  if (!is_list(list) || !key_node) return nullptr;
  if (compare) {
    // This scan includes the name. The key is passed first and the child second, the order in
    // which `tree_node_compare` can find the list's comparators.
    for (tnode *child = list->first; child; child = child->next) {
      if (compare(key_node, child) == 0) return child;
    }
    return nullptr;
  }
  list_compare_fn index_compare = list_comparator(list, kListPropIndexCompare, nullptr);
  if (!index_compare || !list->ordered_index) return nullptr;
  return static_cast<tnode *>(
      rbnode_data(rbnode_find(list->ordered_index->root, key_node, index_compare)));
}

tnode *tree_index_lookup(tnode *list, tnode *key_node) {
  return tree_index_find(list, key_node, nullptr);
}

// --- copies ---

tnode *tree_copy_ordered(tnode *list, list_compare_fn p1, list_compare_fn p2, list_compare_fn p3,
                         list_compare_fn p4, void *p6, void *p5) {
  return tree_copy_ex(list, 0, 0, 0, tree_node_compare, p1, p2, p3, p4, p6, p5);
}

tnode *tree_reorder_child(tnode *list, tnode *child, list_compare_fn p1, list_compare_fn p2,
                          list_compare_fn p3, list_compare_fn p4, void *p6, void *p5) {
  if (!is_list(list) || !child || owner_list(child) != list) return nullptr;
  tnode *copy = tree_copy_ex(child, 1, 0, 0, tree_node_compare, p1, p2, p3, p4, p6, p5);
  if (!copy) return nullptr;
  // On success the copy belongs to list and child is given up to obj_release, so callers must go
  // on with the returned node. On failure the copy is still owned here.
  if (!tree_unlink_replace(list, child, copy, obj_release)) {
    obj_release(copy);
    return nullptr;
  }
  return copy;
}

// --- merge ---

tnode *tree_merge_match(tnode *target, tnode *x) {
  if (!is_list(target) || !x) return nullptr;
  if (tree_is_ordered(target)) return tree_index_find(target, x, nullptr);
  tnode *cursor = nullptr;
  for (tnode *c = tree_first_value(target, &cursor); c; c = tree_next_value(&cursor)) {
    if (tree_node_compare(x, c) == 0) return c;
  }
  return nullptr;
}

// The variants differ in what they do with unmatched values and matched atoms. With the default
// functions, plain target (a 1 2) and source (a 2 3), variant 0 gives (a 1 2 3) and leaves (a 2),
// variant 1 gives (a 1) and leaves (a 3), and variant 2 gives (a 1 3) and leaves (a 2). Matched
// lists are merged by the same rules and stay in both trees.
tnode *tree_merge_with(tnode *target, tnode *source, int variant, tree_match_fn match,
                       tree_first_fn first, tree_next_fn next) {
  if (!target || !source || target == source || !match || !first || !next) return target;
  // One frame per list pair being merged, so that nesting depth never reaches the stack.
  struct Frame {
    tnode *target;
    tnode *source;
    tnode *x;  // the next value of source to match
  };
  try {
    std::vector<Frame> frames;
    tnode *cursor = nullptr;
    frames.push_back({target, source, first(source, &cursor)});
    while (!frames.empty()) {
      Frame &frame = frames.back();
      tnode *x = frame.x;
      if (!x) {
        frames.pop_back();
        continue;
      }
      // The node itself serves as the cursor, so next must accept a cursor that points at the
      // value last returned.
      tnode *ahead = x;
      frame.x = next(&ahead);  // taken before x may leave its list
      tnode *into = frame.target;
      tnode *from = frame.source;
      tnode *m = match(into, x);
      if (!m) {
        if (variant == 0 || variant == 2) move_to(into, from, x);
      } else if (is_list(m)) {
        cursor = nullptr;
        tnode *inner = first(x, &cursor);
        // This may move the frames in memory, so the frame reference is not used afterwards; its x
        // was advanced and its lists were copied out before.
        frames.push_back({m, x, inner});
      } else if (variant == 1) {
        tree_remove(from, x);
        tree_remove(into, m);
      } else if (variant == 2) {
        tree_remove(into, m);
      }
    }
  } catch (const std::bad_alloc &) {
    // Out of memory for the frames: what was merged so far stays merged.
  }
  return target;
}

tnode *tree_merge_variant(tnode *target, tnode *source, int variant) {
  return tree_merge_with(target, source, variant, tree_merge_match, tree_first_value,
                         tree_next_value);
}

tnode *tree_merge(tnode *target, tnode *source) { return tree_merge_variant(target, source, 0); }

tnode *tree_merge_common(tnode *target, tnode *source) {
  return tree_merge_variant(target, source, 1);
}

tnode *tree_merge_toggle(tnode *target, tnode *source) {
  return tree_merge_variant(target, source, 2);
}

// --- sort ---

int tree_sort(tnode *list, list_compare_fn compare) {
  if (!is_list(list) || !list->first || !compare) return 0;
  try {
    std::vector<tnode *> children;
    children.reserve(static_cast<size_t>(list->child_count));
    for (tnode *child = list->first; child; child = child->next) children.push_back(child);
    // Done before the chain is touched, so a failure here, or running out of memory while
    // collecting the children, leaves their order as it was.
    if (!obj_set_prop(list, as_prop(compare), kListPropSortCompare, nullptr)) return 0;
    // A positive result puts a in front of b, so children that rank 1, 3, 2 end up as 3, 2, 1, and
    // equal ones keep their sequence. The chain is still whole at this point, so compare may look
    // at the list.
    std::stable_sort(children.begin(), children.end(),
                     [compare](const tnode *a, const tnode *b) { return compare(a, b) > 0; });
    tnode *previous = nullptr;
    for (tnode *child : children) {
      child->prev = previous;
      child->next = nullptr;
      if (previous) previous->next = child;
      previous = child;
    }
    list->first = children.front();
    list->last = children.back();
    // Positions cached for the old sequence no longer hold.
    idxcache_free(&list->position_cache);
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}
