// Feeds arbitrary bytes to the expression compiler and both evaluators: the text is tokenised,
// parsed and evaluated with resolvers that answer names with fixed values (some names take the
// list after them as arguments, some stay unresolved), then compiled again from its printed form,
// bound and evaluated once more. The same bytes read as a parameter tree go through corner
// selection. Everything is released (the leak checker watches).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/obj.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/corner.h"
#include "numerics/expr.h"
#include "numerics/expr_eval.h"

namespace {

char first_char(const tnode *atom) {
  const char *text = tree_string(atom);
  return text ? text[0] : '\0';
}

// A name beginning with 'f' takes the list after it as its argument.
void take_argument(tnode *atom, tnode **position) {
  if (first_char(atom) == 'f' && tree_is_list(tree_next_sibling(atom))) {
    *position = tree_next_sibling(atom);
  }
}

double resolve_number(tnode *atom, tnode **position, void *, int *found, char **) {
  if (first_char(atom) == 'n') return 0.0;  // unresolved
  take_argument(atom, position);
  *found = 1;
  return first_char(atom) == 'z' ? 0.0 : 3.5;
}

tnode *resolve_value(tnode *atom, tnode **position, void *, char **) {
  take_argument(atom, position);
  switch (first_char(atom)) {
    case 'n':
      return nullptr;
    case 's':
      return tree_new_string("text");
    case 'c': {
      double parts[2] = {3.0, 4.0};
      return tree_new_complex(parts);
    }
    default: {
      double value = first_char(atom) == 'z' ? 0.0 : -2.25;
      return tree_new_double(&value);
    }
  }
}

tnode *bind_names(tnode *atom, tnode **position, void *, int) {
  if (first_char(atom) != 'b') return nullptr;
  take_argument(atom, position);
  double value = 7.0;
  return tree_new_double(&value);
}

// Keeps the left value of an operation on a text.
tnode *mixed_op(tnode *left, tnode *, const char *) {
  return tree_string(left) ? tree_copy(left) : nullptr;
}

// Both evaluators, each with and without callbacks. compiled 0: the node evaluators compile the
// tree from its printed text (once each, as that text grows with the square of the nesting).
void evaluate(tnode *tree, int compiled) {
  char *error = nullptr;
  expr_eval_node(tree, compiled, &error, resolve_number, nullptr);
  mem_free(error);
  error = nullptr;
  obj_release(expr_eval_node_value(tree, compiled, &error, nullptr, nullptr, mixed_op));
  mem_free(error);
  if (!compiled) return;
  expr_eval(tree, nullptr, nullptr, nullptr);
  error = nullptr;
  obj_release(expr_eval_value(tree, &error, resolve_value, nullptr, nullptr));
  mem_free(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  for (char &c : text) c = c ? c : ' ';  // a text ends at its first NUL

  mem_free(expr_strip_parens(text.c_str()));
  mem_free(expr_tokenise(text.c_str()));
  if (tnode *tree = expr_parse(text.c_str())) {
    evaluate(tree, 1);
    evaluate(tree, 0);  // compiled again from its printed text
    tnode *unresolved = nullptr;
    expr_compile(tree, 1, bind_names, nullptr, &unresolved);
    obj_release(unresolved);
    evaluate(tree, 1);
    obj_release(tree);
  }

  if (tnode *param = tree_parse(text.c_str())) {
    for (const char *corner : {"typical", "fast", "slow", "inc"}) {
      double *number = nullptr;
      corner_value_text(param, corner, nullptr, &number, resolve_number);
    }
    obj_release(param);
  }
  return 0;
}
