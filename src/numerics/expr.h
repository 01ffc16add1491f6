// The expression language of parameter values: infix text with numbers (engineering suffixes
// allowed), names that the caller resolves, nineteen built-in functions of one argument,
// arithmetic, comparisons, logical and bitwise operators, conditionals and string values. Text is
// spaced out into tokens, wrapped in parentheses and read by the parameter-text reader into a
// compiled expression (`expr_tree`), whose names a caller's binder may replace in advance.
//
// A compiled expression is a plain parameter-tree list. Its children, in text order, are operand
// atoms (numbers stay text: "5n", "1e-3"; names; function names; "quote" and "int"), operator
// atoms ("+", "<=", "&&" ...), the keywords "if", "elseif", "else", and nested lists for
// parenthesised sub-expressions, conditions and function arguments. A double-quoted run of the
// text is one string atom without its quotes. The evaluators (expr_eval.h) read every child of a
// list in order, the first one included.
//
// The language lives among the numerical core because its built-in functions take the error
// function from the special functions.
#pragma once

#include "numerics/special.h"

struct tnode;

// A compiled expression.
using expr_tree = tnode;

// The twelve operator characters; the last six pair up: two of them in a row form one operator.
constexpr char kExprOperatorChars[] = "-+/^*%&!=|><";
constexpr char kExprPairingChars[] = "&!=|><";

// Binder of `expr_compile` and `expr_bind`. On entry *position is atom; the binder may move it
// forward to a later item of the same list, taking the items up to it as the atom's arguments.
// flags is 0. Returns a new node that takes the atom's place (the atom and the items taken are
// released), or NULL when it does not know the atom. It must not change the tree otherwise.
using expr_binder_fn = tnode *(*)(tnode *atom, tnode **position, void *user, int flags);

// --- text ---

// New text without leading whitespace and without one pair of parentheses that encloses all of
// it: when the text, after whitespace, begins with '(' whose matching ')' (counted outside
// double-quoted runs) is its last non-whitespace character, the text between the two; else the
// text from its first non-whitespace character. "((a+b))" gives "(a+b)", "(a+b)*(c+d)" stays
// whole. NULL for NULL text or exhaustion.
char *expr_strip_parens(const char *text);
// New text: the stripped text spaced out into tokens and wrapped in one pair of parentheses.
// Operators get a blank on each side ("2*x+1" gives "(2 * x + 1)"), two pairing characters in a
// row stay one operator ("x<=-1" gives "(x <= -1)"), a sign stays on its operand ("-a^-2" gives
// "(-a ^ -2)", "1e-3*b" gives "(1e-3 * b)"), double-quoted runs are kept whole with a blank on
// each side, and a single quote at either end of the text is dropped. NULL for NULL text, an
// unterminated double quote or exhaustion.
char *expr_tokenise(const char *text);
// The compiled expression of text: `expr_tokenise`, then the parameter-text reader. A new tree
// owned by the caller; NULL for NULL text, an unterminated double quote, nesting deeper than the
// reader takes (kTreeMaxDepth) or exhaustion.
tnode *expr_parse(const char *text);

// --- atoms ---

// 1 when every character of text is an operator character and its first character is one of
// "-+/^*%" or its second one a pairing character: "+", "**", "<=", "&&" are operators; "<", "!",
// "&" alone and NULL or empty texts are not.
int expr_is_operator(const char *text);
// Precedence of the operator beginning with op against the following one beginning with next_op:
// negative when next_op ranks higher, 0 for the same character or level, positive when op ranks
// higher; '&' and '|' compare positive against each other. Levels, highest first: '^'; '*', '/',
// '%'; '+', '-'; '<', '>', '=', '!'; '&', '|'; any other character ranks below them all.
int expr_op_order(int op, int next_op);
// The built-in function of name, matched without regard to case: abs, acos, asin, atan, acosh,
// asinh, atanh, cos, sin, tan, cosh, sinh, tanh, exp, erf, erfc, ln, log (base 10), sqrt. NULL for
// any other name or NULL.
dbl_fn expr_function(const char *name);

// --- compiling and binding ---

// The compiled expression of node with its names bound. compiled 0: node is compiled from its
// text (node itself stays unchanged; the new tree belongs to the caller): a list's printed text
// becomes an outer list holding the list's expression, an atom's text an expression of its own.
// compiled 1: node is the tree and is bound in place. *unresolved_out (may be NULL) is set as by
// `expr_bind`. NULL for a NULL node or a text that cannot be compiled.
tnode *expr_compile(tnode *node, int compiled, expr_binder_fn binder, void *user,
                    tnode **unresolved_out);
// Binds the names of tree in place, depth first without recursion: every atom other than "if",
// "else", "elseif", an operator, a number (`str_is_number`) or a built-in function name is handed
// to binder (when given) and replaced by what it returns; the walk goes on after the items it took,
// and replacement nodes are not walked. *unresolved_out (may be NULL) is set to NULL, then to a
// new list of user-data atoms pointing at the atoms left unresolved (the list does not own them;
// release it before the tree) when there are any.
void expr_bind(tnode *tree, expr_binder_fn binder, void *user, tnode **unresolved_out);

// The last item that a callback took from a list: position when it is atom or a later sibling
// before end (NULL: the end of the list), else atom.
tnode *expr_taken_to(tnode *atom, tnode *position, tnode *end);
