// Corner selection: a model parameter may hold one value per process corner as child lists
// ("typical", "minimum", "maximum", "inc"), each value a number, a text or an expression:
//
//   (gain (typ 1) (min 0.5) (max (2 * 3)) (ftsmap (fast max) (slow min)))
//
// The value of a named corner is picked, through an optional map from corner names to the
// children holding them ("ftsmap"), with fallbacks when a corner is missing. An expression leaf
// is evaluated with the numeric evaluator and the result kept under the leaf's list:
// (expr (val <text> <double cell>) (error <message>)).
//
// Corner children and map entries are matched over their first three characters without regard
// to case; "expr", "val" and "error" by exact name.
#pragma once

#include "numerics/expr_eval.h"

struct tnode;

// --- lookups ---

// The first value of list that is a list whose name matches name over its first three characters
// without regard to case; NULL when there is none. With cursor (may be NULL): the search starts
// after *cursor when it is set, and *cursor receives the match (NULL at the end).
tnode *tree_find_prefix3(tnode *list, const char *name, tnode **cursor);
// The child list named exactly name of node, else of its owner, its owner's owner and so on; NULL
// when none has one.
tnode *tree_find_up(tnode *node, const char *name);

// --- leaves and corners ---

// The value atom of a leaf list node: its first value when that is a string or user-data atom.
// When it is a list, that list is compiled and evaluated (resolver with node as its user data);
// node's child "expr"/"val" then holds the result printed with `num_format` as its first value
// and a double cell (a user-data atom owning one double) set to the result, which is returned;
// a message of the evaluation is kept as the value of "expr"/"error". NULL otherwise (a double
// atom, no value, NULL, or the results cannot be stored).
tnode *expr_leaf_value(tnode *node, expr_num_resolver_fn resolver);
// The value atom of the parameter param for corner (NULL means "typical"); it belongs to the
// tree. The sought child: with a map (map, else param's child matching "ftsmap") the first string
// value of the map's entry matching corner, "typical" without such an entry; without a map
// "maximum" for "fast" and corners beginning with "max", "typical" for "typ...", "inc" for
// "inc...", else "minimum". Unless the sought name begins with "inc", a missing child falls back
// to "typ", "min", "max" in turn, and when that gives no value atom, param's own value serves
// (`expr_leaf_value` of param), so that a parameter with a single plain value serves every
// corner. NULL when nothing is found.
tnode *corner_select(tnode *param, const char *corner, tnode *map,
                     expr_num_resolver_fn resolver);
// The text of the value `corner_select` picks, or NULL; the text belongs to the tree. A string
// atom gives its text. A double cell gives, when it is a value of param itself, its double
// printed with `num_format` (attached to the atom on first use), else the first string value of
// the list holding it (for an evaluated leaf the "val" text); *number_out (may be NULL) then
// points at the cell's double, else it is NULL.
const char *corner_value_text(tnode *param, const char *corner, tnode *map,
                              double **number_out, expr_num_resolver_fn resolver);
