/*
 * Finds the value of a named process corner in a parameter's tree and hands it out as an atom, a
 * text or a double. corner_value_text asks corner_select for the atom; that one turns the corner
 * into a child name, looks the child up by prefix and lets expr_leaf_value read it. A lookup can
 * change the tree, because evaluated results and printed numbers are stored in it.
 */
#include "numerics/corner.h"

#include <cstring>
#include <initializer_list>

#include "foundation/obj.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

constexpr int kPrefixLength = 3;
constexpr char kTypical[] = "typical";

bool matches3(const char *name, const char *wanted) {
  return name && str_nicmp(name, wanted, kPrefixLength) == 0;
}

// The double cell among the values of val, appended (holding 0) when there is none.
tnode *double_cell(tnode *val) {
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(val, &cursor); value; value = tree_next_value(&cursor)) {
    if (tree_userdata(value)) return value;
  }
  auto *cell = static_cast<double *>(mem_calloc(1, sizeof(double)));
  if (!cell) return nullptr;
  // The count before and after the call tells whether the atom was added; if not, the cell still
  // belongs to this function and is freed here.
  int32_t before = tree_child_count(val);
  tree_add_userdata(val, cell, mem_free);
  if (tree_child_count(val) == before) {
    mem_free(cell);
    return nullptr;
  }
  return tree_tail(val);
}

// The name the values of corner are stored under, and whether the fallbacks apply.
const char *sought_name(tnode *param, const char *corner, tnode *map) {
  if (!map) map = tree_find_prefix3(param, "ftsmap", nullptr);
  if (map) {
    // With (ftsmap (fast max)) the corner "fast" gives "max", while "slow" gives "typical": once a
    // map exists, the built-in rules below are not consulted.
    const char *mapped = tree_value_text(tree_find_prefix3(map, corner, nullptr));
    return mapped ? mapped : kTypical;
  }
  // "fast" must match in full, the others by prefix, and an unknown name such as "slow" ends at
  // "minimum".
  if (str_icmp(corner, "fast") == 0 || matches3(corner, "max")) return "maximum";
  if (matches3(corner, "typ")) return kTypical;
  if (matches3(corner, "inc")) return "inc";
  return "minimum";
}

}  // namespace

tnode *tree_find_prefix3(tnode *list, const char *name, tnode **cursor) {
  // The start is saved before *cursor is cleared, so that a return without a match leaves NULL
  // there.
  tnode *start = cursor && *cursor ? *cursor : nullptr;
  if (cursor) *cursor = nullptr;
  if (!name) return nullptr;
  tnode *value = nullptr;
  if (start) {
    value = start;
    tree_next_value(&value);
  } else {
    tree_first_value(list, &value);
  }
  for (; value; tree_next_value(&value)) {
    if (tree_is_list(value) && matches3(tree_name(value), name)) {
      if (cursor) *cursor = value;
      return value;
    }
  }
  return nullptr;
}

tnode *tree_find_up(tnode *node, const char *name) {
  // The owner is cast unchecked, so whatever owns a node on the way up must itself be a tree node.
  for (tnode *at = node; at; at = static_cast<tnode *>(obj_owner(at))) {
    if (tnode *found = tree_find_path(at, name)) return found;
  }
  return nullptr;
}

tnode *expr_leaf_value(tnode *node, expr_num_resolver_fn resolver) {
  tnode *cursor = nullptr;
  tnode *first = tree_first_value(node, &cursor);
  if (tree_string(first) || tree_userdata(first)) return first;
  if (!tree_is_list(first)) return nullptr;
  char *message = nullptr;
  double result = expr_eval_node(first, 0, &message, resolver, node);
  tnode *expr = tree_get_or_add(node, "expr");
  tnode *val = tree_get_or_add(expr, "val");
  char *text = val ? str_printf(num_format(), result) : nullptr;
  // The text goes in before the cell is looked for or appended, since corner_value_text takes the
  // first string of this list.
  tnode *cell = text && tree_set_value(val, text) ? double_cell(val) : nullptr;
  if (cell) *static_cast<double *>(tree_userdata(cell)) = result;
  if (message) tree_set_child_value(expr, "error", message);
  mem_free(text);
  mem_free(message);
  return cell;
}

tnode *corner_select(tnode *param, const char *corner, tnode *map,
                     expr_num_resolver_fn resolver) {
  if (!param) return nullptr;
  if (!corner) corner = kTypical;
  const char *sought = sought_name(param, corner, map);
  bool fallbacks = !matches3(sought, "inc");
  tnode *child = tree_find_prefix3(param, sought, nullptr);
  for (const char *fallback : {"typ", "min", "max"}) {
    if (child || !fallbacks) break;
    child = tree_find_prefix3(param, fallback, nullptr);
  }
  tnode *value = expr_leaf_value(child, resolver);
  if (!value && fallbacks) value = expr_leaf_value(param, resolver);
  return value;
}

const char *corner_value_text(tnode *param, const char *corner, tnode *map,
                              double **number_out, expr_num_resolver_fn resolver) {
  if (number_out) *number_out = nullptr;
  tnode *value = corner_select(param, corner, map, resolver);
  if (const char *text = tree_string(value)) return text;
  auto *number = static_cast<double *>(tree_userdata(value));
  if (!number) return nullptr;
  auto *holder = static_cast<tnode *>(obj_owner(value));
  const char *text = nullptr;
  // An expression held directly by param is not this case: its cell sits in the "val" list, which
  // already has the text.
  if (holder == param) {
    text = static_cast<const char *>(obj_attached(value));
    if (!text) {
      char *printed = str_printf(num_format(), *number);
      // Once attached, the text lives with the atom and the next call finds it; if attaching
      // fails, the caller gets no text but still gets the number.
      if (printed && obj_attach(value, printed, mem_free)) {
        text = printed;
      } else {
        mem_free(printed);
      }
    }
  } else {
    tnode *cursor = nullptr;
    text = tree_first_string(holder, &cursor);
  }
  if (number_out) *number_out = number;
  return text;
}
