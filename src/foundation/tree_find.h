// Lookups in parameter trees: children found by name, subtrees searched, paths walked, children
// got or added, values set by path, and a few helpers that build small lists.
//
// One rule decides every comparison: finding a child by name (`tree_find_child`) and searching a
// subtree (`tree_find`) ignore case, while the path lookups and get-or-add compare names exactly.
// Only the values of a list (the children after its name) are searched, a list without a name has
// none, and atoms never match. Texts returned point into the tree; numbers found are still text.
// Thread rule: the parameter-format service is a process-wide function pointer, installed once by
// the library's installation and read atomically, so lookups, installations and removals may run
// from several threads at once; everything else works on the caller's tree only.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "foundation/tree.h"

struct tlmx;

// --- case-insensitive lookups ---

// The first value of list that is a list whose name equals name ignoring case; NULL when there is
// none, for a NULL list or a NULL name.
tnode *tree_find_child(tnode *list, const char *name);
// `tree_find_child` twice: list/name/name2.
tnode *tree_find_child2(tnode *list, const char *name, const char *name2);
// Depth-first, pre-order search of node and every named list below it: node itself when its name
// equals name ignoring case, otherwise its values in order, each searched the same way; the first
// match wins. Walks without recursion or allocation. NULL when nothing matches.
tnode *tree_find(tnode *node, const char *name);

// --- parameter formats ---

// Turns an IBIS-AMI parameter node, such as (name (type float) (Format Range 0 1 2)), into a new
// value or probability table owned by the caller, with points values for the range form. The
// statistical-eye code supplies it through `param_set_format_table_fn`.
using param_format_table_fn = tlmx *(*)(tnode *param, int32_t points);
// Installs fn as the parameter-format service (NULL removes it); returns the one it replaces. The
// service is process-wide; installing and using it are safe from several threads at once.
param_format_table_fn param_set_format_table_fn(param_format_table_fn fn);
// The installed service, or NULL.
param_format_table_fn param_format_table_service();
// `tree_find`(tree, name), then the parameter-format service on the found node with points. NULL
// when nothing is found, no service is installed or the service gives nothing.
tlmx *param_find_format_table(tnode *tree, const char *name, int32_t points);

// --- exact lookups by path ---

using tree_name_compare_fn = int (*)(const char *a, const char *b);
// strcmp with NULL handling: two NULLs are equal, NULL comes before any text.
int tree_name_exact(const char *a, const char *b);
// The first value of list that is a list with a non-empty name for which compare(its name, name)
// is 0 (exact comparison for a NULL compare). Returns list itself when name is NULL or empty, or
// when 0 < level < max_level. NULL when nothing matches or list is NULL.
tnode *tree_find_with(tnode *list, const char *name, tree_name_compare_fn compare, int32_t level,
                      int32_t max_level);
// Walks list along names: names[0] is ignored (callers keep list's own name there), the path
// follows up to the first NULL or empty entry. Each step takes the current list's child of that
// name, exactly: through the index of an ordered list, else by scanning its values. Returns the
// node reached, list itself for an empty path, NULL as soon as a step finds nothing.
tnode *tree_walk_path(tnode *list, const char *const *names);
// One exact step; NULL when name is NULL or empty.
tnode *tree_find_path(tnode *list, const char *name);
// Two exact steps; NULL when either name is NULL or empty.
tnode *tree_find_path2(tnode *list, const char *name, const char *name2);
// Exact steps along the names up to a NULL (an empty name also ends them). NULL when list has no
// name, when the first name is NULL or empty, or when a step fails.
tnode *tree_find_pathv(tnode *list, const char *name, ...) __attribute__((sentinel));
// `tree_walk_path` with the string values of the list path as the names.
tnode *tree_walk_values(tnode *list, tnode *path);

// --- get-or-add (exact) ---

// The child list of list named name, found exactly; when there is none, a new list of that name is
// appended and returned. With ordered set, a new child is an ordered list with `tree_node_compare`
// and the comparators p1 .. p4 and values p6, p5 (defaults for NULL ones). Returns list itself for
// a NULL or empty name; NULL when list is NULL or has no name, or the child cannot be made.
tnode *tree_get_or_add_ex(tnode *list, const char *name, int ordered, list_compare_fn p1,
                          list_compare_fn p2, list_compare_fn p3, list_compare_fn p4, void *p6,
                          void *p5);
// `tree_get_or_add_ex` with plain lists.
tnode *tree_get_or_add(tnode *list, const char *name);
// `tree_get_or_add_ex` with ordered lists.
tnode *tree_get_or_add_ordered(tnode *list, const char *name, list_compare_fn p1,
                               list_compare_fn p2, list_compare_fn p3, list_compare_fn p4,
                               void *p6, void *p5);
// `tree_get_or_add` along the names up to a NULL (an empty name ends them). Returns the last list
// reached; NULL when list has no name or a child cannot be made.
tnode *tree_get_or_add_pathv(tnode *list, const char *name, ...) __attribute__((sentinel));
// `tree_get_or_add`(list, name), then text appended to that child as a string atom. Returns the
// child; NULL when get-or-add fails.
tnode *tree_add_child_value(tnode *list, const char *name, const char *text);
// `tree_get_or_add`(list, name), then `tree_set_value`(child, text). Returns the child, or NULL.
tnode *tree_set_child_value(tnode *list, const char *name, const char *text);
// The arguments up to the NULL: the last non-empty one is the value, those before it are names
// followed with `tree_get_or_add`, and the value is set on the list reached with `tree_set_value`.
// With a single argument the value is set on list itself. Returns the list reached; NULL when
// list has no name or a child cannot be made.
tnode *tree_set_pathv(tnode *list, const char *arg, ...) __attribute__((sentinel));

// --- other helpers ---

// The first string value of node, or NULL.
const char *tree_value_text(tnode *node);
// The i-th string value of a list, counted from 1 after its name (sublists are passed over),
// pointing into the tree; NULL when there are fewer, for i below 1 and for NULL.
const char *tree_nth_string(tnode *list, int32_t i);
// The first string value of node read by `num_parse` (engineering suffixes apply); 0 when node is
// NULL or has no string value.
double tree_value_number(tnode *node);
// `tree_value_number` of list's child of that name (`tree_find_child`, ignoring case): the number
// of a keyword; 0 when there is no such child.
double tree_child_number(tnode *list, const char *name);
// New list named by node's name whose values are the names of node's ancestors, from the topmost
// named one down to node's parent; the climb stops at the first ancestor without a name. NULL when
// node has no name or on exhaustion.
tnode *tree_path_of(tnode *node);
// New list named "Argv" holding all count values as strings, values[0] included (NULL entries
// are left out). NULL when count is 1 or less, values is NULL or on exhaustion.
tnode *tree_from_argv(int32_t count, const char *const *values);
