/*
 * Reads keywords below a parameter root as numbers, integers, switches or paths, holding no state
 * between calls.
 */
#include "models/ffe_params.h"

#include <cstring>

#include "foundation/num.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

tnode *ffe_param(tnode *root, const char *name) { return tree_find_child(root, name); }

double ffe_param_number(tnode *root, const char *name) { return tree_child_number(root, name); }

int32_t ffe_param_integer(tnode *root, const char *name) {
  return str_atoi(tree_value_text(ffe_param(root, name)));
}

int ffe_param_switch(tnode *root, const char *name) {
  tnode *node = ffe_param(root, name);
  if (!node) return 0;
  const char *value = tree_value_text(node);
  // Compares text, not numbers: "0.0" and "00" count as on.
  return value == nullptr || std::strcmp(value, "0") != 0 ? 1 : 0;
}

int ffe_is_nil(const char *text) { return text != nullptr && str_icmp(text, "nil") == 0 ? 1 : 0; }

const char *ffe_param_path(tnode *root, const char *name) {
  // The text is not copied, so the result must not outlive the tree it came from.
  const char *path = tree_value_text(ffe_param(root, name));
  return path == nullptr || ffe_is_nil(path) ? nullptr : path;
}
