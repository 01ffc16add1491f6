/*
 * Turns expression text into a tree of atoms and binds the names in it. Text loses an enclosing
 * pair of parentheses, gets blanks around its operators and then goes to the tree parser, which
 * splits it into atoms. expr_compile first prints a node that is not yet compiled back to text,
 * sends it down that path, wraps negations and finally lets expr_bind replace names through the
 * caller's binder. Running out of memory is caught here and does not leave as an exception.
 */
#include "numerics/expr.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/gerror.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"

namespace {

constexpr char kWhitespace[] = " \t\n\r";
constexpr char kArithmeticChars[] = "-+/^*%";

// strchr also finds the terminating zero, so '\0' is excluded first; expr_is_operator relies on
// this when it tests the second character of a one-character text.
bool in_set(const char *set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool is_whitespace(char c) { return in_set(kWhitespace, c); }
bool is_operator_char(char c) { return in_set(kExprOperatorChars, c); }
bool is_pairing(char c) { return in_set(kExprPairingChars, c); }

char *new_text(std::string_view text) {
  try {
    return str_dup(std::string(text).c_str());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// A '+' or '-' at i is a sign rather than an operator: at the start of the text, after an
// operator (blanks, quoted runs and other signs aside), right after a single quote, '(' or an
// operator character, or as the exponent sign of a number such as 1e-3.
bool is_sign(std::string_view text, size_t i, size_t first, char last_processed) {
  if (i == first || is_operator_char(last_processed)) return true;
  if (i == 0) return false;
  char before = text[i - 1];
  if (before == '\'' || before == '(' || is_operator_char(before)) return true;
  if (before != 'e' && before != 'E') return false;
  // Walks back to the start of the token before the 'e'. In "2*1e-3" it stops at '*' and finds
  // "1", a number, so the '-' is a sign; in "rate-3" it finds "rat", so the '-' is an operator.
  size_t start = i - 1;
  while (start > 0) {
    char c = text[start - 1];
    if (is_whitespace(c) || c == '\'' || c == '(' || c == ')' || is_operator_char(c)) break;
    --start;
  }
  return str_is_number(std::string(text.substr(start, i - 1 - start)).c_str()) != 0;
}

// The spaced-out text of stripped, or false for an unterminated double quote.
bool space_out(std::string_view text, std::string &out) {
  size_t first = text.find_first_not_of(kWhitespace);
  size_t last = text.find_last_not_of(kWhitespace);
  char last_processed = '\0';
  // The added pair makes the whole text one list for the tree parser, whatever expr_strip_parens
  // removed.
  out += '(';
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only quotes at the two ends are dropped; a single quote elsewhere is copied like an ordinary
    // character.
    if (c == '\'' && (i == first || i == last)) {
      last_processed = c;
    } else if (c == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      out += ' ';
      out += text.substr(i, close - i + 1);
      out += ' ';
      i = close;
    } else if (is_pairing(c) && i + 1 < text.size() && is_pairing(text[i + 1])) {
      out += ' ';
      out += c;
      out += text[++i];
      out += ' ';
      last_processed = text[i];
    } else if ((c == '+' || c == '-') && is_sign(text, i, first, last_processed)) {
      // A sign gets no blanks and so stays joined to its operand: "2*-3" becomes "(2 * -3)", but
      // "2-3" becomes "(2 - 3)". last_processed is left alone, so a further sign is recognised
      // too.
      out += c;
    } else if (is_operator_char(c)) {
      out += ' ';
      out += c;
      out += ' ';
      last_processed = c;
    } else {
      out += c;
      // Blanks are not remembered, so the '-' in "2 * -3" still counts as following the '*'.
      if (!is_whitespace(c)) last_processed = c;
    }
  }
  out += ')';
  return true;
}

// A higher level binds tighter. Only the differences matter, as expr_op_order subtracts one level
// from another.
int op_level(int c) {
  switch (c) {
    case '^':
      return 5;
    case '*':
    case '/':
    case '%':
      return 4;
    case '+':
    case '-':
      return 3;
    case '<':
    case '>':
    case '=':
    case '!':
      return 2;
    case '&':
    case '|':
      return 1;
    default:
      return 0;
  }
}

struct BuiltIn {
  const char *name;
  dbl_fn fn;
};

// The array size must equal the number of entries: a larger one would leave a NULL name for
// expr_function to compare. Note that "log" is base ten and "ln" is natural, and that the formula
// for "acosh" yields NaN below 1.
const std::array<BuiltIn, 19> kBuiltIns = {{
    {"abs", [](double x) { return std::fabs(x); }},
    {"acos", [](double x) { return std::acos(x); }},
    {"asin", [](double x) { return std::asin(x); }},
    {"atan", [](double x) { return std::atan(x); }},
    {"acosh", [](double x) { return std::log(x + std::pow(x * x - 1.0, 0.5)); }},
    {"asinh", [](double x) { return std::log(x + std::pow(x * x + 1.0, 0.5)); }},
    {"atanh", [](double x) { return std::log((1.0 + x) / (1.0 - x)) / 2.0; }},
    {"cos", [](double x) { return std::cos(x); }},
    {"sin", [](double x) { return std::sin(x); }},
    {"tan", [](double x) { return std::tan(x); }},
    {"cosh", [](double x) { return std::cosh(x); }},
    {"sinh", [](double x) { return std::sinh(x); }},
    {"tanh", [](double x) { return std::tanh(x); }},
    {"exp", [](double x) { return std::exp(x); }},
    {"erf", erf_approx},
    {"erfc", erfc_approx},
    {"ln", [](double x) { return std::log(x); }},
    {"log", [](double x) { return std::log10(x); }},
    {"sqrt", [](double x) { return std::sqrt(x); }},
}};

// Atoms that binding leaves alone: keywords, operators, numbers and built-in function names.
bool binds_to_itself(const tnode *atom) {
  const char *text = tree_string(atom);
  // An atom without text, such as a number cell, is not exempt and goes to the binder.
  if (!text) return false;
  // The keywords are compared with case and the function names without, so "SIN" is left alone
  // while "IF" is offered to the binder.
  return std::strcmp(text, "if") == 0 || std::strcmp(text, "else") == 0 ||
         std::strcmp(text, "elseif") == 0 || expr_is_operator(text) || str_is_number(text) ||
         expr_function(text);
}

// The expression text of a node not yet compiled, parsed. A list prints as a line feed, the list
// and its closing parenthesis: both ends become single quotes, which the tokeniser drops, so that
// the end of the text closes the list inside the outer one. An atom's text is quoted whole.
tnode *compile_printed(tnode *node) {
  char *printed = tree_to_text(node);
  if (!printed) return nullptr;
  tnode *tree = nullptr;
  size_t length = std::strlen(printed);
  if (tree_is_list(node) && length >= 2) {
    // A list printed as a line feed and "(a + b)" becomes "'(a + b'"; the tokeniser drops the
    // quotes and adds its own pair, giving "((a + b)" apart from extra blanks.
    printed[0] = '\'';
    printed[length - 1] = '\'';
    tree = expr_parse(printed);
  } else {
    try {
      tree = expr_parse(("'" + std::string(printed) + "'").c_str());
    } catch (const std::bad_alloc &) {
    }
  }
  mem_free(printed);
  return tree;
}

}  // namespace

char *expr_strip_parens(const char *text) {
  if (!text) return nullptr;
  std::string_view rest(text);
  size_t start = rest.find_first_not_of(kWhitespace);
  // Blank text gives an empty string rather than NULL, which expr_tokenise turns into "()".
  if (start == std::string_view::npos) return str_dup("");
  rest = rest.substr(start, rest.find_last_not_of(kWhitespace) + 1 - start);
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
    // The outer pair goes only if the first parenthesis closes at the last character. "(a+b)"
    // becomes "a+b", but in "(a)*(b)" the depth is back at 0 after "(a)", so the text stays. One
    // pair is removed per call: "((a))" gives "(a)".
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      // Parentheses inside double quotes are text and must not change the depth.
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')' && --depth == 0) {
        if (i == rest.size() - 1) return new_text(rest.substr(1, rest.size() - 2));
        break;
      }
    }
  }
  return str_dup(text + start);
}

char *expr_tokenise(const char *text) {
  char *stripped = expr_strip_parens(text);
  if (!stripped) return nullptr;
  char *result = nullptr;
  try {
    std::string out;
    if (space_out(stripped, out)) result = str_dup(out.c_str());
  } catch (const std::bad_alloc &) {
  }
  mem_free(stripped);
  return result;
}

tnode *expr_parse(const char *text) {
  char *tokens = expr_tokenise(text);
  if (!tokens) return nullptr;
  tnode *tree = tree_parse(tokens);
  mem_free(tokens);
  return tree;
}

int expr_is_operator(const char *text) {
  if (!text || !*text) return 0;
  for (const char *p = text; *p; ++p) {
    if (!is_operator_char(*p)) return 0;
  }
  // A text that does not begin with an arithmetic character needs a pairing character in second
  // place.
  return in_set(kArithmeticChars, text[0]) || is_pairing(text[1]) ? 1 : 0;
}

int expr_op_order(int op, int next_op) {
  if (op == next_op) return 0;
  // Both have level 1, so the subtraction would give 0; a mix of the two ranks op first in either
  // order.
  if ((op == '&' && next_op == '|') || (op == '|' && next_op == '&')) return 1;
  // Positive when op binds tighter: '*' before '+' gives 4 - 3 = 1, '+' before '^' gives 3 - 5 =
  // -2, and '+' before '-' gives 0.
  return op_level(op) - op_level(next_op);
}

dbl_fn expr_function(const char *name) {
  if (!name) return nullptr;
  for (const BuiltIn &built_in : kBuiltIns) {
    if (str_icmp(name, built_in.name) == 0) return built_in.fn;
  }
  return nullptr;
}

tnode *expr_compile(tnode *node, int compiled, expr_binder_fn binder, void *user,
                    tnode **unresolved_out) {
  if (unresolved_out) *unresolved_out = nullptr;
  if (!node) return nullptr;
  // A compiled node is changed in place and returned itself; otherwise the result is a separate
  // tree.
  tnode *tree = compiled ? node : compile_printed(node);
  if (!tree) return nullptr;
  // Done before binding, so the binder meets a tree whose negations are already wrapped.
  tree_wrap_negations(tree);
  expr_bind(tree, binder, user, unresolved_out);
  return tree;
}

void expr_bind(tnode *tree, expr_binder_fn binder, void *user, tnode **unresolved_out) {
  if (unresolved_out) *unresolved_out = nullptr;
  if (!tree_is_list(tree) || (!binder && !unresolved_out)) return;
  try {
    // The next item to visit in each list open along the walk, the innermost last.
    std::vector<tnode *> next_items{tree_head(tree)};
    while (!next_items.empty()) {
      tnode *item = next_items.back();
      // The end of a list resumes its parent, whose entry already points past that list.
      if (!item) {
        next_items.pop_back();
        continue;
      }
      next_items.back() = tree_next_sibling(item);
      if (tree_is_list(item)) {
        next_items.push_back(tree_head(item));
        continue;
      }
      if (binds_to_itself(item)) continue;
      tnode *position = item;
      // The binder may move position to a later sibling to show that it used up the atoms as far
      // as there.
      tnode *replacement = binder ? binder(item, &position, user, 0) : nullptr;
      if (!replacement) {
        // The atoms are listed without a release function and still belong to the tree, which must
        // outlive the list.
        if (unresolved_out) *unresolved_out = tree_add_userdata(*unresolved_out, item, nullptr);
        continue;
      }
      auto *list = static_cast<tnode *>(obj_owner(item));
      // With items a b c d and position moved from a to c, after is d: b and c are removed, a is
      // replaced and the walk goes on at d.
      tnode *after = tree_next_sibling(expr_taken_to(item, position, nullptr));
      for (tnode *taken = tree_next_sibling(item); taken != after;) {
        // Read before the removal, after which taken may no longer lead to its sibling.
        tnode *next = tree_next_sibling(taken);
        tree_remove(list, taken);
        taken = next;
      }
      // A binder may return the atom itself, which must then stay in the list and not be released.
      if (replacement != item) {
        tree_replace(list, item, replacement);
        obj_release(item);
      }
      // The entry set earlier may point at a removed atom. Going on at after also means that the
      // replacement itself is not walked, even if it is a list.
      next_items.back() = after;
    }
  } catch (const std::bad_alloc &) {
    // The walk stops; what was bound so far stays bound.
  }
}

tnode *expr_taken_to(tnode *atom, tnode *position, tnode *end) {
  // A position that is NULL, lies before atom or is not reached before end counts as atom alone,
  // so a binder's stray position cannot remove unrelated items.
  if (!atom || position == atom) return atom;
  for (tnode *item = tree_next_sibling(atom); item && item != end; item = tree_next_sibling(item)) {
    if (item == position) return item;
  }
  return atom;
}
