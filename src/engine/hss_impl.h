// What the deck front end's families share inside this folder: climbing owner links and the
// texts of stored values.
#pragma once

#include "foundation/obj.h"
#include "foundation/tree.h"

namespace hss_impl {

// The tree list that holds node, or NULL at the top (or when the owner is no tree node).
inline tnode *owner_of(tnode *node) {
  void *owner = obj_owner(node);
  return owner && obj_class(owner) == kClassTreeNode ? static_cast<tnode *>(owner) : nullptr;
}

// New text of a value the front end stores: a string as it is, a number with the root's
// precision format (`precision_format`), any other node as its one-line tree text. NULL for NULL.
char *value_text(tnode *value, tnode *root);

}  // namespace hss_impl
