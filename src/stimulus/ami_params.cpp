#include "stimulus/ami_params.h"

#include "foundation/tree.h"
#include "foundation/tree_find.h"

namespace {

constexpr char kReserved[] = "Reserved_Parameters";

// The item's first value that is a named list: the root list of the nested form.
tnode *first_child_list(tnode *item) {
  tnode *cursor = nullptr;
  return tree_first_sublist(item, &cursor);
}

}  // namespace

tnode *ami_find_reserved(tnode *item, const char *name) {
  if (!item || !name) return nullptr;
  if (tnode *direct = tree_find_child(item, name)) return direct;
  return tree_find_child(first_child_list(item), name);
}

tnode *ami_params_root(tnode *item) {
  if (!item) return nullptr;
  if (tree_find_child(item, kReserved)) return item;
  tnode *nested = first_child_list(item);
  return tree_find_child(nested, kReserved) ? nested : item;
}
