// Shared by the per-source impulse and the source set families of this folder: the sources of a
// channel tree, the names messages carry, a source's response and the area of a time table. Not
// for other folders.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/obj.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"

namespace imp_impl {

inline const char *text_or_empty(const char *text) { return text ? text : ""; }

// The source of an impfile list is the list's owner.
inline tnode *source_of(tnode *list) { return static_cast<tnode *>(obj_owner(list)); }
// The names messages carry; "" for a list without a name.
inline const char *source_name(tnode *list) { return text_or_empty(tree_name(source_of(list))); }
inline const char *name_of(tnode *list) { return text_or_empty(tree_name(list)); }

// root/"sources" of node's tree, or NULL.
inline tnode *sources_list(void *node) { return tree_find_child(tree_root(node), "sources"); }
// The sources of node's tree: the named lists under root/"sources", in order.
inline std::vector<tnode *> sources_of(void *node) {
  std::vector<tnode *> sources;
  tnode *cursor = nullptr;
  for (tnode *s = tree_first_sublist(sources_list(node), &cursor); s;
       s = tree_next_sublist(&cursor))
    sources.push_back(s);
  return sources;
}

// The value holding the response of an impfile list: its first user-data value, when that holds
// a matrix; NULL otherwise.
inline tnode *response_atom(tnode *list) {
  tnode *cursor = nullptr;
  for (tnode *v = tree_first_value(list, &cursor); v; v = tree_next_value(&cursor)) {
    if (obj_kind(v) != kNodeUserdata) continue;
    return obj_class(tree_userdata(v)) == kClassMatrix ? v : nullptr;
  }
  return nullptr;
}
inline tlmx *response_of(tnode *list) {
  return static_cast<tlmx *>(tree_userdata(response_atom(list)));
}

// Σ over rows i >= 1 of v_i (t_i - t_(i-1)) of a (time, value) table; 0 for NULL.
inline double area_of(tlmx *t) {
  double sum = 0.0;
  for (int32_t row = 1; row < tlmx_rows(t); ++row)
    sum += tlmx_get(t, row, 1) * (tlmx_get(t, row, 0) - tlmx_get(t, row - 1, 0));
  return sum;
}

}  // namespace imp_impl
