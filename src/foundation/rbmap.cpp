/*
 * Keeps records in a red-black tree with one tree entry per key; records of equal rank hang from
 * that entry in a doubly linked chain and do not affect the tree's shape. The insertion forms all
 * end in rbmap_insert, which settles comparator and policy, has node_insert descend and link, then
 * counts the entry; removal runs through rbmap_remove_node and node_delete. A chained entry reuses
 * left, right and parent as list links, so in_chain must be known before they are followed.
 * Entries move by relinking, never by copying data, so pointers to the remaining entries stay
 * valid.
 */
#include "foundation/rbmap.h"

#include <cstring>

namespace {

constexpr uint8_t kRed = 1;
constexpr uint8_t kBlack = 0;

// A missing child counts as black, so the rebalancing code can test uncles and nephews without
// checking for NULL first.
bool is_red(const rbnode *entry) { return entry && entry->colour == kRed; }

// Needs a non-NULL tree entry: in a chained duplicate, right is a list link and the walk would
// leave the tree.
rbnode *highest(rbnode *entry) {
  while (entry->right) entry = entry->right;
  return entry;
}

rbnode *lowest(rbnode *entry) {
  while (entry->left) entry = entry->left;
  return entry;
}

// The last entry of a tree entry's key in iteration order.
rbnode *key_last(rbnode *tree_entry) {
  return tree_entry->chain_tail ? tree_entry->chain_tail : tree_entry;
}

// --- tree surgery (tree entries only; chains hang off their tree entry untouched) ---

// Puts v where u stands under u's parent (or at the root).
void transplant(rbnode **root, rbnode *u, rbnode *v) {
  // Only the link from above and v's parent change. The links of u stay as they were, so callers
  // can still read its children and parent afterwards; the children of v are theirs to set.
  if (!u->parent) {
    *root = v;
  } else if (u == u->parent->left) {
    u->parent->left = v;
  } else {
    u->parent->right = v;
  }
  if (v) v->parent = u->parent;
}

// The child of entry on one side; the rebalancing steps are written once for both mirror images.
rbnode *&child(rbnode *entry, bool right) { return right ? entry->right : entry->left; }

// Lifts x's child on side `right` into x's place; x becomes its child on the other side.
void rotate(rbnode **root, rbnode *x, bool right) {
  rbnode *y = child(x, right);
  // The subtree that changes sides ranks between x and y, so iteration order is kept. With x = 1,
  // its right child y = 2 and right true, 2 rises, 1 becomes its left child, and what was left of
  // 2 is now right of 1.
  child(x, right) = child(y, !right);
  if (child(y, !right)) child(y, !right)->parent = x;
  // This must come before x->parent is overwritten, because transplant finds the place to fill
  // through x's old parent.
  transplant(root, x, y);
  child(y, !right) = x;
  x->parent = y;
}

// Repairs a red entry under a red parent after z was linked in. A red uncle only needs
// recolouring, which may move the clash two levels up; otherwise one or two rotations end it.
// Inserting 3, 1, 2 makes 2 an inner grandchild: it is lifted over 1, then over 3, leaving a black
// 2 with red children 1 and 3.
void insert_fixup(rbnode **root, rbnode *z) {
  while (is_red(z->parent)) {
    rbnode *p = z->parent;
    rbnode *g = p->parent;  // a red parent is never the root
    bool parent_is_left = p == g->left;
    rbnode *uncle = child(g, parent_is_left);
    if (is_red(uncle)) {
      p->colour = kBlack;
      uncle->colour = kBlack;
      g->colour = kRed;
      // The grandparent is now red and may clash with its own parent, so the loop goes on from
      // there. If it is the root, the last line of the function turns it black again.
      z = g;
      continue;
    }
    if (z == child(p, parent_is_left)) {  // the inner grandchild: make it the outer one
      z = p;
      rotate(root, z, parent_is_left);
      // The rotation put the old z above its former parent, so p has to be read again before the
      // recolouring.
      p = z->parent;
    }
    p->colour = kBlack;
    g->colour = kRed;
    // The black p takes the place of g, so every path through here keeps its number of black
    // entries and the loop ends.
    rotate(root, g, !parent_is_left);
  }
  (*root)->colour = kBlack;
}

// x (possibly NULL) carries an extra black after a black entry left the tree under parent.
void delete_fixup(rbnode **root, rbnode *x, rbnode *parent) {
  // The parent is passed separately because x may be NULL and then has no parent link. When the
  // last entry of the tree was removed, x and *root are both NULL and the loop does not run.
  while (x != *root && !is_red(x)) {
    bool x_is_left = x == parent->left;
    rbnode *w = child(parent, x_is_left);  // the sibling, never NULL here
    // A red sibling has black children. Rotating it above parent gives x a black sibling without
    // changing any black count, and the cases below rely on that.
    if (is_red(w)) {
      w->colour = kBlack;
      parent->colour = kRed;
      rotate(root, parent, x_is_left);
      w = child(parent, x_is_left);
    }
    if (!is_red(w->left) && !is_red(w->right)) {
      // Reddening the sibling takes one black from its side as well, so both sides agree again and
      // the shortage moves up to parent. If parent is red, the loop stops and the last line
      // settles it by colouring it black.
      w->colour = kRed;
      x = parent;
      parent = x->parent;
      continue;
    }
    // Here the outer nephew is black, so the inner one is red. Rotating it into the sibling's
    // place provides the red outer nephew that the final rotation needs.
    if (!is_red(child(w, x_is_left))) {
      child(w, !x_is_left)->colour = kBlack;
      w->colour = kRed;
      rotate(root, w, !x_is_left);
      w = child(parent, x_is_left);
    }
    w->colour = parent->colour;
    parent->colour = kBlack;
    child(w, x_is_left)->colour = kBlack;
    rotate(root, parent, x_is_left);
    // The final rotation has supplied the missing black, so pointing x at the root ends the loop.
    x = *root;
  }
  if (x) x->colour = kBlack;
}

// Standard red-black deletion of a tree entry without duplicates. With two children its place is
// taken by the entry that follows it in iteration order (the highest of its left subtree), moved
// with its own data and chain, so that entry pointers held by callers stay valid.
void tree_delete(rbnode **root, rbnode *z) {
  rbnode *x;
  rbnode *x_parent;
  // The colour that matters is the one lost from the place that closes up: z's own with at most
  // one child, otherwise that of the entry moved up. Losing a red one changes no black count, so
  // no repair follows.
  uint8_t removed_colour = z->colour;
  if (!z->left) {
    x = z->right;
    x_parent = z->parent;
    transplant(root, z, z->right);
  } else if (!z->right) {
    x = z->left;
    x_parent = z->parent;
    transplant(root, z, z->left);
  } else {
    rbnode *y = highest(z->left);
    removed_colour = y->colour;
    x = y->left;
    if (y->parent == z) {
      // When y is z's direct child it keeps its left subtree while moving up, so the gap lies
      // below y itself and not below z, which is leaving.
      x_parent = y;
    } else {
      x_parent = y->parent;
      transplant(root, y, y->left);
      y->left = z->left;
      y->left->parent = y;
    }
    transplant(root, z, y);
    y->right = z->right;
    y->right->parent = y;
    // Taking over z's colour keeps the black counts at z's place unchanged; only y's old place can
    // need repair.
    y->colour = z->colour;
  }
  if (removed_colour == kBlack) delete_fixup(root, x, x_parent);
}

// --- chains ---

void chain_append(rbnode *tree_entry, rbnode *entry) {
  // In a chain, left leads towards the tail and right towards the head. Linking through chain_tail
  // makes an append constant time however many duplicates the key has.
  entry->in_chain = 1;
  entry->parent = tree_entry;
  entry->left = nullptr;
  entry->right = tree_entry->chain_tail;
  if (tree_entry->chain_tail) {
    tree_entry->chain_tail->left = entry;
  } else {
    tree_entry->chain_head = entry;
  }
  tree_entry->chain_tail = entry;
}

// The head and tail pointers live in the tree entry, reached through parent, and are updated when
// entry stood at either end. Removing the only duplicate sets both to NULL.
void chain_unlink(rbnode *entry) {
  rbnode *tree_entry = entry->parent;
  if (entry->right) {
    entry->right->left = entry->left;
  } else {
    tree_entry->chain_head = entry->left;
  }
  if (entry->left) {
    entry->left->right = entry->right;
  } else {
    tree_entry->chain_tail = entry->right;
  }
}

void set_chain_parent(rbnode *first, rbnode *tree_entry) {
  for (rbnode *dup = first; dup; dup = dup->left) dup->parent = tree_entry;
}

// entry takes the tree position of old: its parent, children and colour.
void take_position(rbnode **root, rbnode *old, rbnode *entry) {
  // Colour and children are taken over unchanged, so the tree keeps its shape and black counts and
  // needs no rebalancing. This overwrites entry's left and right, so chain links still needed must
  // be saved beforehand.
  entry->in_chain = 0;
  entry->colour = old->colour;
  entry->left = old->left;
  entry->right = old->right;
  if (entry->left) entry->left->parent = entry;
  if (entry->right) entry->right->parent = entry;
  transplant(root, old, entry);
}

// entry takes the tree place of old; old and its former chain follow entry as its duplicates, old
// first.
void take_tree_place(rbnode **root, rbnode *old, rbnode *entry) {
  // This has to run first: the lines below turn old's left and right from child links into chain
  // links.
  take_position(root, old, entry);
  rbnode *former_head = old->chain_head;
  rbnode *former_tail = old->chain_tail;
  old->in_chain = 1;
  old->right = nullptr;
  old->left = former_head;
  old->chain_head = nullptr;
  old->chain_tail = nullptr;
  if (former_head) former_head->right = old;
  entry->chain_head = old;
  // With no earlier duplicates, old is both head and tail. For a key holding A with duplicate B,
  // inserting C gives C as tree entry and the chain A, B.
  entry->chain_tail = former_tail ? former_tail : old;
  set_chain_parent(old, entry);
}

// The chain head of tree_entry takes its tree place and the rest of its chain; tree_entry leaves
// the tree.
void promote_chain_head(rbnode **root, rbnode *tree_entry) {
  rbnode *head = tree_entry->chain_head;
  // Read before take_position, which replaces head's chain links with tree links.
  rbnode *rest = head->left;
  take_position(root, tree_entry, head);
  head->chain_head = rest;
  head->chain_tail = rest ? tree_entry->chain_tail : nullptr;
  if (rest) rest->right = nullptr;
  set_chain_parent(rest, head);
}

// --- entries ---

rbnode *make_entry(void *data, int32_t key_size, obj_free_fn release, rbmap *owner) {
  auto *entry = static_cast<rbnode *>(mem_calloc(1, sizeof(rbnode)));
  // The zeroed record starts with no links, no chain and in_chain 0; node_insert then places it in
  // the tree or a chain.
  if (!entry) return nullptr;
  if (key_size > 0) {
    void *copy = mem_calloc(1, key_size);
    if (!copy) {
      mem_free(entry);
      return nullptr;
    }
    // The copy is shallow: pointers inside the record still refer to the caller's objects, and
    // freeing the entry frees only the copied bytes.
    std::memcpy(copy, data, static_cast<size_t>(key_size));
    entry->data = copy;
    entry->release = mem_free;
  } else {
    entry->data = data;
    entry->release = release;
  }
  entry->owner = owner;
  return entry;
}

void release_data(rbnode *entry) {
  if (entry->data && entry->release) entry->release(entry->data);
  entry->data = nullptr;
}

void free_subtree(rbnode *entry) {
  if (!entry) return;  // the depth is the tree height, O(log n)
  // Both subtrees go before the entry itself, since their links are read from it. Likewise each
  // duplicate's next link is saved before the duplicate is freed.
  free_subtree(entry->left);
  free_subtree(entry->right);
  release_data(entry);
  for (rbnode *dup = entry->chain_head; dup;) {
    rbnode *next = dup->left;
    release_data(dup);
    mem_free(dup);
    dup = next;
  }
  mem_free(entry);
}

// The insertion of one entry below *root; returns the entry made, the existing tree entry under
// kRbKeepFirst, or NULL.
rbnode *node_insert(rbnode **root, void *data, int32_t key_size, list_compare_fn compare,
                    obj_free_fn release, int32_t policy, rbmap *owner, int *added) {
  *added = 0;
  // Without a comparator no place can be found, so nothing is made and added stays 0.
  if (!compare) return nullptr;
  rbnode *parent = nullptr;
  rbnode *current = *root;
  int d = 0;
  while (current) {
    d = compare(data, current->data);
    // The descent stops at the tree entry of an equal key, so chains are never searched. Otherwise
    // d keeps the last comparison, which later tells on which side of parent the new entry
    // belongs.
    if (d == 0) break;
    parent = current;
    current = d < 0 ? current->left : current->right;
  }
  // The new data is neither stored nor released here, so a caller passing its own record still
  // holds it when added is 0. The same is true when memory runs out.
  if (current && policy == kRbKeepFirst) return current;
  rbnode *entry = make_entry(data, key_size, release, owner);
  if (!entry) return nullptr;
  *added = 1;
  if (current) {
    if (policy == kRbChain) {
      chain_append(current, entry);
    } else {
      take_tree_place(root, current, entry);
    }
    return entry;
  }
  // A new red leaf leaves every black count as it was; the only rule it can break is red under
  // red, which insert_fixup repairs.
  entry->colour = kRed;
  entry->parent = parent;
  if (!parent) {
    *root = entry;
  } else if (d < 0) {
    parent->left = entry;
  } else {
    parent->right = entry;
  }
  insert_fixup(root, entry);
  return entry;
}

// Removes entry from the tree below *root (the top of its parent chain when *root is empty),
// releases its data and frees it.
int node_delete(rbnode **root, rbnode *entry) {
  if (!root || !entry) return 0;
  rbnode *local_root = nullptr;
  if (!*root) {
    // The climb also works from a duplicate, whose parent link leads to its tree entry.
    for (local_root = entry; local_root->parent;) local_root = local_root->parent;
    root = &local_root;
  }
  if (entry->in_chain) {
    chain_unlink(entry);
  } else if (entry->chain_head) {
    // The first duplicate steps into the tree place, so the key stays present and no rebalancing
    // is needed. Only an entry without duplicates goes through tree_delete.
    promote_chain_head(root, entry);
  } else {
    tree_delete(root, entry);
  }
  release_data(entry);
  mem_free(entry);
  return 1;
}

void black_heights(const rbnode *entry, int32_t above, int32_t *minimum, int32_t *maximum) {
  // The count is carried down from the root, this entry included. A black root with two red leaves
  // gives 1 for both leaves, so minimum and maximum are both 1.
  int32_t count = above + (entry->colour == kBlack ? 1 : 0);
  if (!entry->left && !entry->right) {
    if (*minimum == 0 || count < *minimum) *minimum = count;
    if (count > *maximum) *maximum = count;
    return;
  }
  if (entry->left) black_heights(entry->left, count, minimum, maximum);
  if (entry->right) black_heights(entry->right, count, minimum, maximum);
}

void *fold(rbnode *entry, void *accumulator, rbnode_fold_fn fn) {
  if (!entry) return accumulator;
  // The right subtree comes first because higher-ranking keys lie there and iteration starts at
  // the highest.
  accumulator = fold(entry->right, accumulator, fn);
  accumulator = fn(accumulator, entry);
  return fold(entry->left, accumulator, fn);
}

void *set_cursor(rbnode **cursor, rbnode *entry) {
  *cursor = entry;
  return entry ? entry->data : nullptr;
}

}  // namespace

// --- lifecycle ---

rbmap *rbmap_new() {
  auto *map = static_cast<rbmap *>(mem_calloc(1, sizeof(rbmap)));
  if (!map) return nullptr;
  obj_set_hooks(map, rbmap_free);
  obj_set_class(map, kClassMap);
  return map;
}

void rbmap_free(void *rec) {
  if (!rec) return;
  auto *map = static_cast<rbmap *>(rec);
  free_subtree(map->root);
  mem_free(map);
}

// --- insertion ---

rbmap *rbmap_insert(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                    obj_free_fn release, int *added, rbnode **node, int32_t policy) {
  if (added) *added = 0;
  if (node) *node = nullptr;
  if (!data) return map;
  if (!map) {
    if (!(map = rbmap_new())) return nullptr;
    // The comparator chosen here stays with the map. Without one, a first call with a key size
    // makes a bag: inserting A, B and C leaves A as the single tree entry with the chain B, C,
    // which iterates as A, B, C.
    if (compare) {
      map->compare = compare;
    } else if (key_size > 0) {
      map->compare = cmp_all_equal;
      map->forced_policy = kRbChain;
    } else {
      map->compare = ptr_compare;
    }
  }
  // Zero means no forced policy, so kRbKeepFirst, which is 0, could not be forced this way.
  if (map->forced_policy) policy = map->forced_policy;
  int made = 0;
  // A comparator given for an existing map serves this call only and is not stored. It must order
  // the entries as the map's own does, or later searches may go down the wrong side.
  rbnode *entry = node_insert(&map->root, data, key_size > 0 ? key_size : 0,
                              compare ? compare : map->compare, release, policy, map, &made);
  if (made) map->count++;
  if (added) *added = made;
  if (node) *node = entry;
  return map;
}

rbmap *rbmap_add_ptr(rbmap *map, void *data) {
  return rbmap_insert(map, data, 0, nullptr, nullptr, nullptr, nullptr, kRbKeepFirst);
}

rbmap *rbmap_add(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                 obj_free_fn release, int *added) {
  return rbmap_insert(map, data, key_size, compare, release, added, nullptr, kRbKeepFirst);
}

rbmap *rbmap_add_node(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                      obj_free_fn release, int *added, rbnode **node) {
  return rbmap_insert(map, data, key_size, compare, release, added, node, kRbKeepFirst);
}

rbmap *rbmap_add_dup(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                     obj_free_fn release) {
  return rbmap_insert(map, data, key_size, compare, release, nullptr, nullptr, kRbChain);
}

rbmap *rbmap_add_dup_node(rbmap *map, void *data, int32_t key_size, list_compare_fn compare,
                          obj_free_fn release, rbnode **node) {
  return rbmap_insert(map, data, key_size, compare, release, nullptr, node, kRbChain);
}

rbmap *rbmap_append(rbmap *map, void *data, int32_t key_size, obj_free_fn release, rbnode **node) {
  // Under cmp_all_equal the descent stops at the root, so the entry joins the root's chain
  // whatever its data, without a search.
  return rbmap_insert(map, data, key_size, cmp_all_equal, release, nullptr, node, kRbChain);
}

rbmap *rbmap_append_ptr(rbmap *map, void *data, rbnode **node) {
  return rbmap_append(map, data, 0, nullptr, node);
}

rbmap *rbmap_prepend(rbmap *map, void *data, int32_t key_size, obj_free_fn release,
                     rbnode **node) {
  // Each new entry takes over the root's place: prepending A, B, C iterates as C, B, A, while a
  // lookup gives A, the tail. A map with forced chaining appends instead.
  return rbmap_insert(map, data, key_size, cmp_all_equal, release, nullptr, node, kRbReplace);
}

// --- lookup ---

void *rbmap_find_node_with(rbmap *map, const void *key, rbnode **node, list_compare_fn compare) {
  rbnode *entry = map ? rbnode_find(map->root, key, compare) : nullptr;
  if (node) *node = entry;
  return entry ? entry->data : nullptr;
}

void *rbmap_find_with(rbmap *map, const void *key, list_compare_fn compare) {
  return rbmap_find_node_with(map, key, nullptr, compare);
}

void *rbmap_find_node(rbmap *map, const void *key, rbnode **node) {
  // The map is tested here as well because its comparator is read before the call.
  return rbmap_find_node_with(map, key, node, map ? map->compare : nullptr);
}

void *rbmap_find(rbmap *map, const void *key) { return rbmap_find_node(map, key, nullptr); }

// --- removal and replacement ---

rbmap *rbmap_remove_node(rbmap *map, rbnode *entry) {
  if (!map || !node_delete(&map->root, entry)) return nullptr;
  map->count--;
  return map;
}

int rbmap_remove(rbmap *map, const void *key) {
  rbnode *entry = nullptr;
  rbmap_find_node(map, key, &entry);
  // With duplicates the lookup gives the chain's tail, so repeated calls remove a key's entries
  // from last to first, the tree entry at the end.
  return entry && rbmap_remove_node(map, entry) ? 1 : 0;
}

rbnode *rbmap_replace_data(rbmap *map, const void *key, void *data, rbmap_replace_fn callback) {
  rbnode *entry = nullptr;
  rbmap_find_node(map, key, &entry);
  if (!entry) return nullptr;
  // The old data is not released here, so the callback is the last chance to deal with it. The new
  // data must rank like the old, since the entry keeps its place, and must suit the entry's
  // release function, which will later run on it.
  if (callback) callback(entry->data, entry, data);
  entry->data = data;
  return entry;
}

// --- iteration ---

rbnode *rbnode_next(rbnode *entry) {
  if (!entry) return nullptr;
  if (!entry->in_chain) {
    if (entry->chain_head) return entry->chain_head;
  } else {
    // On a duplicate, left is the next chain link, not a subtree, hence the in_chain test first.
    if (entry->left) return entry->left;
    entry = entry->parent;  // the chain's tail: go on after its tree entry
  }
  // The next lower key is the highest of the left subtree. Without one, the climb passes parents
  // already visited until it leaves a right child. With 2 above 1 and 3, the walk gives 3, 2, 1,
  // and from 1 it climbs past the root to NULL.
  if (entry->left) return highest(entry->left);
  while (entry->parent && entry == entry->parent->left) entry = entry->parent;
  return entry->parent;
}

rbnode *rbnode_prev(rbnode *entry) {
  if (!entry) return nullptr;
  if (entry->in_chain) return entry->right ? entry->right : entry->parent;
  // Walking backwards enters each key at its last duplicate and reaches the tree entry last, the
  // exact reverse of rbnode_next.
  if (entry->right) return key_last(lowest(entry->right));
  while (entry->parent && entry == entry->parent->right) entry = entry->parent;
  return entry->parent ? key_last(entry->parent) : nullptr;
}

void *rbmap_first(rbmap *map, rbnode **cursor) {
  if (!cursor) return nullptr;
  return set_cursor(cursor, map && map->root ? highest(map->root) : nullptr);
}

void *rbmap_next(rbnode **cursor) {
  // The step reads the links of the current entry, so advance the cursor before removing that
  // entry. A cursor already NULL stays NULL.
  return cursor ? set_cursor(cursor, rbnode_next(*cursor)) : nullptr;
}

void *rbmap_last(rbmap *map, rbnode **cursor) {
  if (!cursor) return nullptr;
  return set_cursor(cursor, map && map->root ? key_last(lowest(map->root)) : nullptr);
}

void *rbmap_prev(rbnode **cursor) {
  return cursor ? set_cursor(cursor, rbnode_prev(*cursor)) : nullptr;
}

// --- access ---

int32_t rbmap_count(const rbmap *map) { return map ? map->count : 0; }
void *rbnode_data(const rbnode *entry) { return entry ? entry->data : nullptr; }
rbmap *rbnode_owner(const rbnode *entry) { return entry ? entry->owner : nullptr; }

void rbnode_set_owner(rbnode *entry, rbmap *map) {
  // Only the back pointer changes; the entry stays in its tree and no count is adjusted.
  if (entry) entry->owner = map;
}

void rbnode_set_data(rbnode *entry, void *data, obj_free_fn release) {
  if (!entry) return;
  // The function run here is the argument, not the entry's own, which stays set and will run on
  // the new data when the entry is freed.
  if (release && entry->data) release(entry->data);
  entry->data = data;
}

// --- tree-level helpers ---

rbnode *rbnode_find(rbnode *root, const void *key, list_compare_fn compare) {
  if (!key || !compare) return nullptr;
  while (root) {
    // The key is always the first argument and the entry's data the second, as in node_insert, so
    // a comparator may treat the two sides differently.
    int d = compare(key, root->data);
    if (d == 0) return key_last(root);
    root = d < 0 ? root->left : root->right;
  }
  return nullptr;
}

void *rbnode_fold(rbnode *root, void *accumulator, rbnode_fold_fn fn) {
  return fn ? fold(root, accumulator, fn) : accumulator;
}

void rbmap_black_heights(const rbnode *root, int32_t *minimum, int32_t *maximum) {
  if (root && minimum && maximum) black_heights(root, 0, minimum, maximum);
}

int rbnode_has_red_red(const rbnode *root) {
  if (!root) return 0;
  // Checking each red entry against its children covers every parent and child pair once the
  // recursion has visited both subtrees.
  if (is_red(root) && (is_red(root->left) || is_red(root->right))) return 1;
  return rbnode_has_red_red(root->left) || rbnode_has_red_red(root->right) ? 1 : 0;
}

int cmp_all_equal(const void *, const void *) { return 0; }
