// Shared by the CTLE code step files and the amplitude-dependent pulse sets of this folder: the
// matrices the module tree holds as user data of its lists. Not for other folders.
#pragma once

#include <memory>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"

namespace step_tree {

// The first user-data value of list, when it holds a matrix; NULL otherwise.
inline tlmx *matrix_of(tnode *list) {
  tnode *cursor = nullptr;
  void *data = tree_first_userdata(list, &cursor);
  return obj_class(data) == kClassMatrix ? static_cast<tlmx *>(data) : nullptr;
}

// Every child of list named name (ignoring case) removed and released.
inline void remove_children(tnode *list, const char *name) {
  while (tnode *child = tree_find_child(list, name)) tree_remove(list, child);
}

// A new list named name holding table as user data that the list releases (table NULL: a list
// without value). NULL when the list cannot be made; table is then released.
inline tnode *table_list(const char *name, tlmx *table) {
  obj_owned<tlmx> owned(table);
  obj_owned<tnode> list(tree_new_list(name));
  if (!list) return nullptr;
  if (!table) return list.release();
  obj_free_fn release = obj_take_release(owned.release());
  tnode *atom = tree_new_userdata(table, release);
  if (!atom) {
    release(table);
    return nullptr;
  }
  tree_add_node(list.get(), atom);
  return list.release();
}

// A dense real copy of m, or NULL.
inline tlmx *dense_copy(tlmx *m) {
  obj_owned<tlmx> copy(tlmx_copy_as(m, kTlmxDense, 0));
  if (!copy || !copy->data || copy->is_complex) return nullptr;
  return copy.release();
}

}  // namespace step_tree
