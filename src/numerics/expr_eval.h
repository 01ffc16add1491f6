// Evaluation of compiled expressions (expr.h). Two evaluators share the grammar, the precedence
// levels and the built-in functions:
// - the value evaluator yields a new parameter-tree node (a double atom for numbers, a string atom
//   for texts) and knows string operators, bitwise operators and shifts;
// - the numeric evaluator yields a double and knows numbers only.
// Names that are neither numbers nor built-in functions go to the caller's resolver.
//
// A list is a conditional chain, "if (condition) (value)", further pairs introduced by "elseif"
// or "if", and an optional "else (value)" (keywords in any case), or else a sequence of operands
// and operators. Operators of one level group from the left ("2 ^ 3 ^ 2" is 64); a higher level
// binds first. Results of comparisons and logical operators are 1 or 0; "&&" and "||" test for
// positive values. In the value evaluator "&&" after a 0, and "||" after a non-zero double (NaN
// included), end the sequence with that value before the right operand is evaluated.
//
// Integer operations never trap: values are truncated toward zero and saturate at the 32-bit
// range (NaN reads as 0). '%' is the remainder of the truncated values; by a value that truncates
// to 0 it gives NaN and the message "ExpAbort: Remainder by zero with operator '%'", and with a
// NaN operand NaN. "&", "|", "<<" and ">>" work on the 32-bit pattern and give it back as a
// signed value; shift counts are taken modulo 32 and ">>" fills with the sign bit.
//
// Errors are returned as new message texts through an optional error output (char **): it must
// hold NULL or a text from an earlier call, which an operation that says it clears the output
// frees. A message is put in place of any earlier one, except "ExprAbort: Unable to resolve
// compiled expression", which is only set when the output holds nothing yet. Lists nested deeper
// than kExprMaxDepth are refused with "ExpAbort: Expression nested deeper than 256 lists", so that
// no text can take the evaluation past the host's stack.
#pragma once

struct tnode;

// Deepest nesting of lists that an evaluation enters (the evaluated list counts as 1).
constexpr int kExprMaxDepth = 256;

// Numeric resolver: on entry *position is atom; it may move it forward to a later item of the
// same list, taking the items up to it as arguments. Sets *found to 1 when it resolved the atom
// (it starts at 0) and may put a message into error (which may be NULL).
using expr_num_resolver_fn = double (*)(tnode *atom, tnode **position, void *user, int *found,
                                        char **error);
// Value resolver: position as above. A new node owned by the evaluator, or NULL when it cannot
// resolve the atom. error is never NULL.
using expr_value_resolver_fn = tnode *(*)(tnode *atom, tnode **position, void *user,
                                          char **error);
// Operation on two values that are not both double atoms (either may be NULL): a new node, or
// NULL when it cannot do it. The values stay the caller's.
using expr_mixed_op_fn = tnode *(*)(tnode *left, tnode *right, const char *op);

// --- numeric evaluator ---

// The value of a compiled tree. Items are operators only when `expr_is_operator` accepts them and
// they are no longer texts beginning with '+' or '-'; any other item is an operand whose value
// replaces the value so far, which starts at 0 ("3 < 5" asks the resolver for '<'). A condition
// is true when it truncates to an integer other than 0. A sequence ends as soon as the error
// output holds a message (one it held on entry included); without an output a failing operand
// counts 0. A node that is not a list, an empty list and NULL give 0.
//
// Operands: a number text (`num_parse`), a double atom, a built-in function followed by its
// argument list, a list, else the resolver's answer. Messages: "ExpAbort: Unresolved arguments
// to function '%s'", "ExprAbort: Unable to resolve compiled expression" (the resolver did not
// find the atom), and without a resolver "ExpAbort: Unresolved function '%s' in expression" or,
// for an atom without text, "ExpAbort: Unresolved obj in expression".
double expr_eval(tnode *tree, char **error, expr_num_resolver_fn resolver, void *user);
// Clears the error output, then evaluates node: compiled 0 compiles it first (`expr_compile`
// without binder) and releases the compiled tree afterwards; compiled 1 takes it as the tree.
double expr_eval_node(tnode *node, int compiled, char **error, expr_num_resolver_fn resolver,
                      void *user);
// Clears the error output, then compiles text and evaluates it without resolver. 0 for NULL.
double expr_eval_text_num(const char *text, char **error);

// --- value evaluator ---

// A new node holding the value of a compiled tree, or NULL (no value, or failure with a message).
// After the first operand, every second item is the operator whatever its text; an operator in
// first place is skipped. A condition is true when it is a double atom other than 0 or any other
// node. A node that is not a list is evaluated as a sequence of that one node.
//
// Operands, in this order: a double atom (copied); a number text; "quote (list)", the list's
// value; "int (list)", the value truncated toward zero (a complex value by its magnitude); a
// built-in function followed by its argument list; a list; else the resolver's answer, or
// without a resolver a copy of the atom, so that an unresolved name is a text. A resolver's NULL
// for an atom without text fails with "ExprAbort: Unable to resolve compiled expression". A text
// result that reads as a number becomes a double atom. Values that are not both double atoms go
// to mixed (when given) or `expr_string_op`; when that gives NULL the evaluation fails with
// "ExpError: expression error for non double types   '<op>' operator cannot be resolved"
// followed by "\nLHS = " and "\nRHS = " with the values' printed texts. An item in operator
// place that is not a text fails with "ExpError: Wrong Syntax. An operator was expected in place
// of '<item>'". Every list whose sequence fails adds "\n The error occured in expression
// '<list>'\n" to the message, innermost first.
tnode *expr_eval_value(tnode *tree, char **error, expr_value_resolver_fn resolver, void *user,
                       expr_mixed_op_fn mixed);
// NULL at once when the error output already holds a message; a copy of node when it is a quoted
// string atom or a double atom; else the value of node compiled (compiled 0, released afterwards)
// or taken as the tree (compiled 1).
tnode *expr_eval_node_value(tnode *node, int compiled, char **error,
                            expr_value_resolver_fn resolver, void *user, expr_mixed_op_fn mixed);
// Clears the error output, then compiles text and evaluates it without callbacks. NULL for NULL.
tnode *expr_eval_text_value(const char *text, char **error);

// The operation op on two values that are not both double atoms, as a new node, or NULL:
// - when either is not a string atom: "==" gives 0 and "!=" gives 1 if at least one is a string
//   atom; anything else NULL;
// - two texts compared byte by byte: "==", "!=", ">=" and "<=" (an operator of two or more
//   characters whose second one is '=' and first one '=', '!', '>' or '<'; ">=" and "<=" are
//   strict), "<" and ">";
// - "+" joins the texts; "-" removes the first occurrence of the right text from the left one
//   (a copy of the left value when it does not occur or is empty).
// Comparisons give double atoms 1 or 0. The values stay the caller's.
tnode *expr_string_op(tnode *left, tnode *right, const char *op);
