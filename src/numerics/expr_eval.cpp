/*
 * Evaluates compiled expressions in two ways: to a plain double, or to a new value node that the
 * caller owns and that may be a number, a text or whatever a resolver supplies. Both evaluators
 * share eval_list, which settles a leading conditional chain and bounds the nesting. Other lists
 * go to the evaluator's sequence, where run handles operator precedence and operand turns items
 * into values, re-entering eval_list for nested lists. Failures are messages in the error output
 * held by EvalState: the numeric evaluator stops at a message, the value evaluator at a NULL value
 * together with a message.
 */
#include "numerics/expr_eval.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/cplx.h"
#include "numerics/expr.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Texts with %s or %d are formats for str_printf and need exactly the argument their use passes.
// The others are duplicated or appended as they stand, so a conversion added to one of them would
// not be filled in.
constexpr char kWrongConditional[] =
    "ERROR: Wrong syntax. Conditional string '%s' should be followed by expression";
constexpr char kWrongElse[] =
    "ExpError: Wrong Syntax. Conditional 'else' should befollowed by an enclosed '(..)' "
    "expression";
constexpr char kErrorContextStart[] = "\n The error occured in expression '";
constexpr char kErrorContextEnd[] = "'\n";
constexpr char kUnresolvedArguments[] = "ExpAbort: Unresolved arguments to function '%s'";
constexpr char kUnableToResolve[] = "ExprAbort: Unable to resolve compiled expression";
constexpr char kUnresolvedFunction[] = "ExpAbort: Unresolved function '%s' in expression";
constexpr char kUnresolvedObj[] = "ExpAbort: Unresolved obj in expression";
constexpr char kNonDouble[] =
    "ExpError: expression error for non double types   '%s' operator cannot be resolved";
constexpr char kNotOperator[] =
    "ExpError: Wrong Syntax. An operator was expected in place of '%s'";
constexpr char kRemainderByZero[] = "ExpAbort: Remainder by zero with operator '%s'";
constexpr char kTooDeep[] = "ExpAbort: Expression nested deeper than %d lists";

// Puts message (new, may be NULL) into the error output in place of an earlier one.
void put_error(char **error, char *message) {
  // Ownership of message passes to this function, so without an output it must be released here.
  // With an output, *error must already be NULL or an allocated string, because it is freed before
  // being replaced.
  if (!error) {
    mem_free(message);
    return;
  }
  mem_free(*error);
  *error = message;
}

void clear_error(char **error) { put_error(error, nullptr); }

// The bits are read as a signed 32-bit number, so 0xFFFFFFFE gives -2 and not 4294967294.
double from_bits(uint32_t bits) { return static_cast<int32_t>(bits); }

// Shifts on unsigned bits, where a left shift may push bits out without undefined behaviour. Only
// the low five bits of the count are used, so a shift by 33 equals a shift by 1.
double shift(double a, double b, bool left) {
  auto bits = static_cast<uint32_t>(sat_i32(a));
  uint32_t count = static_cast<uint32_t>(sat_i32(b)) & 31u;
  if (left) return from_bits(bits << count);
  uint32_t shifted = bits >> count;
  // Fills the vacated high bits with the sign to keep negative numbers negative: -8 >> 1 turns
  // 0xFFFFFFF8 into 0x7FFFFFFC, the mask adds 0x80000000, and the result 0xFFFFFFFC is -4.
  if ((bits & 0x80000000u) && count) shifted |= ~(0xFFFFFFFFu >> count);
  return from_bits(shifted);
}

// The operator op on two doubles; bitwise: the value evaluator's "&", "|", "<<" and ">>".
double double_op(const char *op, double a, double b, bool bitwise, char **error) {
  switch (op[0]) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    case '^':
      return std::pow(a, b);
    default:
      break;
  }
  // The empty text is tested apart because strchr would find the terminator of the character list
  // and report a match.
  if (op[0] == '\0' || !std::strchr(kExprPairingChars, op[0])) {
    // NaN has no integer value, so it is passed on before the operands are converted.
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    int32_t divisor = sat_i32(b);
    if (divisor == 0) {
      put_error(error, str_printf(kRemainderByZero, op));
      return kNaN;
    }
    // The 64-bit dividend keeps the lowest 32-bit integer % -1 from overflowing. The result takes
    // the sign of the left operand: -7 % 3 is -1.
    return static_cast<double>(static_cast<int64_t>(sat_i32(a)) % divisor);
  }
  // These exact matches must come before the switch on the first character below. Without bitwise,
  // "<<" would reach that switch and compare like '<'.
  if (bitwise) {
    if (std::strcmp(op, "&") == 0) return from_bits(static_cast<uint32_t>(sat_i32(a) & sat_i32(b)));
    if (std::strcmp(op, "|") == 0) return from_bits(static_cast<uint32_t>(sat_i32(a) | sat_i32(b)));
    if (std::strcmp(op, "<<") == 0) return shift(a, b, true);
    if (std::strcmp(op, ">>") == 0) return shift(a, b, false);
  }
  if (std::strcmp(op, "==") == 0) return a == b;
  if (std::strcmp(op, "!=") == 0) return a != b;
  if (std::strcmp(op, ">=") == 0) return a >= b;
  if (std::strcmp(op, "<=") == 0) return a <= b;
  switch (op[0]) {
    case '>':
      return a > b;
    case '&':
      // Logical operators count only values above zero as true, so -1 && 1 gives 0.
      return a > 0 && b > 0;
    case '|':
      return a > 0 || b > 0;
    default:  // '<', '=', '!'
      return a < b;
  }
}

// The items of one sequence: the next one to read and the one after the last (NULL: the list's
// end).
struct Items {
  tnode *item;
  tnode *end;

  // Hides the end item from the readers, which can then test for NULL alone, both for a whole list
  // and for a single atom that has siblings.
  tnode *after(tnode *node) const {
    tnode *next = tree_next_sibling(node);
    return next == end ? nullptr : next;
  }
  // Needs a current item. The cursor moves on before the item is evaluated, so nested calls and
  // resolvers see the position after it.
  tnode *take() {
    tnode *taken = item;
    item = after(taken);
    return taken;
  }
  // The next item when it is a list (then taken), else NULL.
  tnode *take_list() { return tree_is_list(item) ? take() : nullptr; }
  // Moves past what a callback took after atom.
  void taken_by_callback(tnode *atom, tnode *position) {
    // expr_taken_to falls back to atom when position is not a later item before the end, so a
    // callback can neither move the cursor backwards nor past the sequence.
    item = after(expr_taken_to(atom, position, end));
  }
};

// What both evaluators keep while they run.
struct EvalState {
  char **error;  // the caller's output; the value evaluator always has one
  int depth = 0;
  // Stays set once the bound is exceeded, so that evaluation also unwinds when the caller takes no
  // messages and error is NULL.
  bool too_deep = false;

  // Without an error output only the depth bound counts as a failure. A message that was there
  // before the evaluation counts as well, since this looks only at *error.
  bool failed() const { return too_deep || (error && *error); }
  void fail(char *message) { put_error(error, message); }
};

// Counts one level of list nesting for the time of its evaluation; refuses levels beyond the
// bound (once, with a message).
class Nesting {
 public:
  explicit Nesting(EvalState &state) : state_(state) {
    // The level is counted even when it is refused, because the destructor lowers the depth in
    // either case.
    if (++state_.depth > kExprMaxDepth && !state_.too_deep) {
      state_.too_deep = true;
      state_.fail(str_printf(kTooDeep, kExprMaxDepth));
    }
  }
  ~Nesting() { --state_.depth; }
  Nesting(const Nesting &) = delete;
  Nesting &operator=(const Nesting &) = delete;
  bool refused() const { return state_.too_deep; }

 private:
  EvalState &state_;
};

// The conditional chain at the start of a list, shared by both evaluators; otherwise, and when
// the numeric evaluator's chain runs out, the list's sequence.
template <class Evaluator>
typename Evaluator::Value eval_list(Evaluator &ev, tnode *list) {
  Nesting nesting(ev.state);
  // An empty list is no error: it gives 0.0 in the numeric evaluator and NULL in the value
  // evaluator.
  if (nesting.refused() || !tree_head(list)) return Evaluator::none();
  bool after_condition = false;
  // Walks the chain keyword by keyword and evaluates only the branch it chooses. In "if (0) (1)
  // elseif (1) (2) else (3)" the first condition fails, item moves to "elseif", its condition
  // holds and 2 is returned; items after the chosen value are not looked at.
  for (tnode *item = tree_head(list); const char *keyword = tree_string(item);) {
    // A further "if" after a failed condition continues the chain just as "elseif" does, while
    // "elseif" and "else" count as keywords only after a condition.
    if (str_icmp(keyword, "if") == 0 || (after_condition && str_icmp(keyword, "elseif") == 0)) {
      tnode *condition = tree_next_sibling(item);
      tnode *value = tree_next_sibling(condition);
      if (!tree_is_list(condition) || !tree_is_list(value)) {
        ev.state.fail(str_printf(kWrongConditional, keyword));
        return Evaluator::none();
      }
      bool holds = ev.truth(eval_list(ev, condition));
      // Must come before the test of holds: a condition that failed still yields a truth value,
      // which must not select a branch.
      if (ev.state.failed()) return Evaluator::none();
      if (holds) return eval_list(ev, value);
      after_condition = true;
      item = tree_next_sibling(value);
      // In the value evaluator a chain with no true condition and nothing textual after it gives
      // NULL without a message, so "if (0) (5)" has no value but is no failure.
      if (!Evaluator::kNumeric && !tree_string(item)) return Evaluator::none();
      continue;
    }
    if (after_condition && str_icmp(keyword, "else") == 0) {
      tnode *value = tree_next_sibling(item);
      if (!tree_is_list(value)) {
        ev.state.fail(str_dup(kWrongElse));
        return Evaluator::none();
      }
      return eval_list(ev, value);
    }
    break;
  }
  return ev.sequence(list);
}

// --- numeric evaluator ---

bool is_numeric_operator(const tnode *item) {
  const char *text = tree_string(item);
  // A text such as "+-" consists of operator characters, but with a leading sign and a second
  // character it is read as an operand here.
  return text && expr_is_operator(text) && !((text[0] == '+' || text[0] == '-') && text[1]);
}

struct NumericEval {
  using Value = double;
  static constexpr bool kNumeric = true;
  static double none() { return 0.0; }

  EvalState state;
  expr_num_resolver_fn resolver;
  void *user;

  // The value passes through sat_i32 first, whereas the value evaluator compares the double itself
  // with zero.
  bool truth(double value) const { return sat_i32(value) != 0; }

  double sequence(tnode *list) {
    // The starting value 0.0 serves as left operand when the list begins with an operator: "- 5"
    // gives 0 - 5.
    Items items{tree_head(list), nullptr};
    return run(items, 0.0, nullptr);
  }

  // Runs the sequence from items with the value so far. With floor, the sequence is the right
  // operand of floor and ends before an operand or an operator that ranks no higher.
  double run(Items &items, double value, const char *floor) {
    // Precedence is resolved by recursion. For "2 + 3 * 4", right is first 3; '*' ranks above '+',
    // so an inner run with floor "+" makes it 12, and the sum is 14. Equal levels stay in this
    // loop and group from the left: "2 ^ 3 ^ 2" is 8 ^ 2 = 64.
    while (items.item && !state.failed()) {
      if (!is_numeric_operator(items.item)) {
        if (floor) return value;
        // An operand that follows another without an operator replaces the value so far.
        value = operand(items);
        continue;
      }
      const char *op = tree_string(items.item);
      if (floor && expr_op_order(floor[0], op[0]) >= 0) return value;
      items.take();
      // A missing right operand counts as 0.0, so "5 +" gives 5.
      double right = items.item ? operand(items) : 0.0;
      while (items.item && !state.failed() && is_numeric_operator(items.item) &&
             expr_op_order(op[0], tree_string(items.item)[0]) < 0) {
        right = run(items, right, op);
      }
      value = double_op(op, value, right, false, state.error);
    }
    return value;
  }

  double operand(Items &items) {
    tnode *atom = items.take();
    // The order of the tests matters: lists, doubles and number texts are settled before function
    // names, and the resolver sees only what none of them claimed.
    if (tree_is_list(atom)) return eval_list(*this, atom);
    if (const double *number = tree_double(atom)) return *number;
    const char *text = tree_string(atom);
    if (text && str_is_number(text)) return num_parse(text);
    if (dbl_fn fn = expr_function(text)) {
      // The item after a function name is consumed even when it is no list, and the call then
      // fails: "sin 5" is an error, "sin (5)" is not.
      tnode *argument = items.item ? items.take() : nullptr;
      if (tree_is_list(argument)) return fn(eval_list(*this, argument));
      if (state.error) state.fail(str_printf(kUnresolvedArguments, text));
      return 0.0;
    }
    if (resolver) {
      int found = 0;
      tnode *position = atom;
      double value = resolver(atom, &position, user, &found, state.error);
      items.taken_by_callback(atom, position);
      // The returned value counts only when the resolver sets found. Otherwise a message it left
      // itself is kept, and the general one is used only if there is none.
      if (found) return value;
      if (state.error && !*state.error) state.fail(str_dup(kUnableToResolve));
      return 0.0;
    }
    if (state.error) {
      state.fail(text ? str_printf(kUnresolvedFunction, text) : str_dup(kUnresolvedObj));
    }
    return 0.0;
  }
};

double eval_numeric(tnode *tree, char **error, expr_num_resolver_fn resolver, void *user) {
  // A tree that is not a list gives 0.0 without a message, a lone number atom included.
  if (!tree_is_list(tree)) return 0.0;
  NumericEval ev{{error}, resolver, user};
  return eval_list(ev, tree);
}

// --- value evaluator ---

tnode *new_double(double value) { return tree_new_double(&value); }

// value itself, or a double atom in its place when it is a text that reads as a number.
tnode *number_if_numeric(tnode *value) {
  // Takes over value: it is either returned or released. A resolver that returns the text "1e-3"
  // thus supplies the double 0.001, and arithmetic works on it.
  const char *text = tree_string(value);
  if (!text || !str_is_number(text)) return value;
  tnode *number = new_double(num_parse(text));
  obj_release(value);
  return number;
}

// "\nLHS = <text>" for a value that prints, else nothing.
void append_printed(char **message, const char *label, tnode *value) {
  // Takes the message by address because the joined text is a new string that replaces the old
  // one. If joining fails, the shorter message stays.
  char *printed = tree_to_text(value);
  if (!printed || !*message) {
    mem_free(printed);
    return;
  }
  char *joined = str_appendf(*message, "%s%s", label, printed);
  mem_free(printed);
  if (joined) {
    mem_free(*message);
    *message = joined;
  }
}

struct ValueEval {
  using Value = tnode *;
  static constexpr bool kNumeric = false;
  static tnode *none() { return nullptr; }

  EvalState state;
  expr_value_resolver_fn resolver;
  void *user;
  expr_mixed_op_fn mixed;
  std::string context = {};  // lines to follow the message, see add_context

  // Consumes the value, so the caller must not use it afterwards. Any value that is not a double
  // holds, even an empty text, and NULL does not.
  bool truth(tnode *value) const {
    const double *number = tree_double(value);
    bool holds = number ? *number != 0.0 : value != nullptr;  // NaN is true
    obj_release(value);
    return holds;
  }

  tnode *sequence(tnode *list) {
    Items items{tree_head(list), nullptr};
    tnode *value = run_from_first(items);
    // Each list that a failure passes on its way out adds its own line. The depth message gets
    // none, as every enclosing list would add one.
    if (!value && state.failed() && !state.too_deep) {
      char *line = tree_to_line(list);
      try {
        context += kErrorContextStart;
        context += line ? line : "";
        context += kErrorContextEnd;
      } catch (const std::bad_alloc &) {
      }
      mem_free(line);
    }
    return value;
  }

  // The message with the lines of the lists that the failure passed, innermost first. They are
  // joined once here, since a failure deep down passes many long lines.
  void add_context() {
    // The joined text is built completely before fail frees the old message that it was copied
    // from.
    if (context.empty() || !*state.error) return;
    if (char *joined = str_appendf(*state.error, "%s", context.c_str())) state.fail(joined);
  }

  tnode *run_from_first(Items &items) {
    tnode *value = nullptr;
    if (expr_is_operator(tree_string(items.item))) {
      items.take();  // an operator in first place: the next item is read as an operator
    } else if (!(value = operand(items)) && state.failed()) {
      return nullptr;
    }
    bool ended = false;
    return run(items, value, nullptr, ended);
  }

  // Runs the sequence from items with the value so far (owned). With floor, the sequence is the
  // right operand of floor and ends before an operator that ranks no higher. ended is set when a
  // short-circuit ends the whole sequence.
  tnode *run(Items &items, tnode *value, const char *floor, bool &ended) {
    // Owns value throughout: each exit either returns it or releases it. The op pointers belong to
    // atoms of the tree, which therefore has to stay alive and unchanged during the run.
    while (items.item) {
      const char *op = tree_string(items.item);
      if (!op) {
        if (floor) return value;
        char *item = tree_to_line(items.item);
        state.fail(str_printf(kNotOperator, item ? item : ""));
        mem_free(item);
        obj_release(value);
        return nullptr;
      }
      if (floor && expr_op_order(floor[0], op[0]) >= 0) return value;
      items.take();
      // The left value is returned as it is and the rest of the sequence is not evaluated: "3 ||
      // x" gives 3, not 1, and "0 && 1 || 1" gives 0.
      if (short_circuits(op, value)) {
        ended = true;
        return value;
      }
      tnode *right = items.item ? operand(items) : nullptr;
      while (!(right == nullptr && state.failed()) && !ended && tree_string(items.item) &&
             expr_op_order(op[0], tree_string(items.item)[0]) < 0) {
        right = run(items, right, op, ended);
      }
      // NULL alone is not a failure, since an operand may have no value; apply then gets NULL as
      // its right side. Only NULL together with a message ends the run.
      if (!right && state.failed()) {
        obj_release(value);
        return nullptr;
      }
      value = apply(op, value, right);
      if (!value && state.failed()) return nullptr;
      if (ended) return value;
    }
    return value;
  }

  static bool short_circuits(const char *op, tnode *value) {
    // Only a double on the left can short-circuit; texts and other values go on to apply with both
    // sides evaluated.
    const double *number = tree_double(value);
    if (!number) return false;
    if (std::strcmp(op, "&&") == 0) return *number == 0.0;
    // Written as a negated comparison so that NaN counts as true: "NaN || x" ends with NaN.
    return op[0] == '|' && op[1] && !(*number == 0.0);
  }

  // op on left and right (both released).
  tnode *apply(const char *op, tnode *left, tnode *right) {
    const double *a = tree_double(left);
    const double *b = tree_double(right);
    tnode *result = nullptr;
    if (a && b) {
      // A remainder by zero leaves its message but still yields a NaN node, so the sequence goes
      // on and the caller can receive both.
      result = new_double(double_op(op, *a, *b, true, state.error));
    } else {
      // A given mixed operator replaces expr_string_op altogether; to keep text operations it has
      // to call that function itself. It must not release the operands, which are released below.
      result = mixed ? mixed(left, right, op) : expr_string_op(left, right, op);
      // A message that is already there is kept, as it names the earlier cause.
      if (!result && !state.failed()) {
        char *message = str_printf(kNonDouble, op);
        if (left) append_printed(&message, "\nLHS = ", left);
        if (right) append_printed(&message, "\nRHS = ", right);
        state.fail(message);
      }
    }
    obj_release(left);
    obj_release(right);
    return result;
  }

  tnode *operand(Items &items) {
    tnode *atom = items.take();
    if (tree_is_list(atom)) return eval_list(*this, atom);
    if (const double *number = tree_double(atom)) return new_double(*number);
    const char *text = tree_string(atom);
    if (text && str_is_number(text)) return new_double(num_parse(text));
    // Only texts with these first letters are compared with the two special names. No built-in
    // function begins with 'q' or 'i', so the function lookup in the other branch loses nothing.
    if (text && (text[0] == 'q' || text[0] == 'i')) {
      bool quote = std::strcmp(text, "quote") == 0;
      bool integer = std::strcmp(text, "int") == 0;
      if ((quote || integer) && tree_is_list(items.item)) {
        tnode *value = eval_list(*this, items.take());
        return quote ? value : truncated(value);
      }
    } else if (dbl_fn fn = expr_function(text); fn && tree_is_list(items.item)) {
      // A function name counts as a function only when a list follows; otherwise it goes to
      // resolved like any name. An argument that is not a double gives NULL here without a
      // message.
      tnode *value = eval_list(*this, items.take());
      const double *number = tree_double(value);
      tnode *result = number ? new_double(fn(*number)) : nullptr;
      obj_release(value);
      return result;
    }
    return resolved(atom, items);
  }

  // The value of "int": a double or the magnitude of a complex value, truncated toward zero.
  static tnode *truncated(tnode *value) {
    // Texts and other values have no integer form and give NULL. A double of -2.7 becomes -2, and
    // the complex value 3+4i has magnitude 5 and gives 5.
    const double *number = tree_double(value);
    const double *parts = tree_complex(value);
    tnode *result = nullptr;
    if (number) {
      result = new_double(std::trunc(*number));
    } else if (parts) {
      cplx z{parts[0], parts[1]};
      result = new_double(std::trunc(cplx_abs(&z)));
    }
    obj_release(value);
    return result;
  }

  tnode *resolved(tnode *atom, Items &items) {
    // Without a resolver a name stands for itself as a text, so "abc == abc" compares two equal
    // strings and gives 1.
    if (!resolver) return number_if_numeric(tree_copy(atom));
    tnode *position = atom;
    tnode *value = resolver(atom, &position, user, state.error);
    items.taken_by_callback(atom, position);
    // A name for which the resolver returns NULL without a message is not an error here; an atom
    // that is not text is.
    if (!value && !tree_string(atom) && !state.failed()) state.fail(str_dup(kUnableToResolve));
    return number_if_numeric(value);
  }
};

tnode *eval_value(tnode *tree, char **error, expr_value_resolver_fn resolver, void *user,
                  expr_mixed_op_fn mixed) {
  if (!tree) return nullptr;
  char *own_error = nullptr;  // messages are composed even when the caller takes none
  // Pointing at own_error keeps state.error non-NULL, so failed() recognises failures even for a
  // caller who passes no output.
  ValueEval ev{{error ? error : &own_error}, resolver, user, mixed};
  tnode *value = nullptr;
  if (tree_is_list(tree)) {
    value = eval_list(ev, tree);
  } else {
    // A lone atom forms a sequence of one: its next sibling is the end, so neither run nor a
    // resolver can read on into the surrounding list.
    Items items{tree, tree_next_sibling(tree)};
    value = ev.run_from_first(items);
  }
  // Must run before own_error is freed, because the state may point at it.
  ev.add_context();
  mem_free(own_error);
  return value;
}

// A quoted text is data and not an expression, so "1+2" in quotes is copied and not calculated.
bool is_copied_as_is(const tnode *node) {
  return tree_double(node) || (tree_string(node) && tree_is_quoted(node));
}

}  // namespace

// Does not clear *error: with an earlier message still in it, the sequence loop does not start and
// the result is 0.0.
double expr_eval(tnode *tree, char **error, expr_num_resolver_fn resolver, void *user) {
  return eval_numeric(tree, error, resolver, user);
}

double expr_eval_node(tnode *node, int compiled, char **error, expr_num_resolver_fn resolver,
                      void *user) {
  // Clears first, because a leftover message would count as a failure of this evaluation.
  clear_error(error);
  if (compiled) return eval_numeric(node, error, resolver, user);
  // Compiles without a binder, so names stay in the temporary tree and are resolved during
  // evaluation. The node itself is not changed, and the tree is released after use.
  tnode *tree = expr_compile(node, 0, nullptr, nullptr, nullptr);
  double value = eval_numeric(tree, error, resolver, user);
  obj_release(tree);
  return value;
}

double expr_eval_text_num(const char *text, char **error) {
  clear_error(error);
  tnode *tree = expr_parse(text);
  double value = eval_numeric(tree, error, nullptr, nullptr);
  obj_release(tree);
  return value;
}

tnode *expr_eval_value(tnode *tree, char **error, expr_value_resolver_fn resolver, void *user,
                       expr_mixed_op_fn mixed) {
  return eval_value(tree, error, resolver, user, mixed);
}

tnode *expr_eval_node_value(tnode *node, int compiled, char **error,
                            expr_value_resolver_fn resolver, void *user, expr_mixed_op_fn mixed) {
  // An earlier message is kept and prevents the evaluation, unlike in expr_eval_node, which clears
  // it.
  if (!node || (error && *error)) return nullptr;
  if (is_copied_as_is(node)) return tree_copy(node);
  if (compiled) return eval_value(node, error, resolver, user, mixed);
  tnode *tree = expr_compile(node, 0, nullptr, nullptr, nullptr);
  tnode *value = eval_value(tree, error, resolver, user, mixed);
  obj_release(tree);
  return value;
}

tnode *expr_eval_text_value(const char *text, char **error) {
  clear_error(error);
  // Text that cannot be parsed gives a NULL tree, for which eval_value returns NULL without a
  // message. Since no resolver is passed, names evaluate to their own text.
  tnode *tree = expr_parse(text);
  tnode *value = eval_value(tree, error, nullptr, nullptr, nullptr);
  obj_release(tree);
  return value;
}

// Borrows both operands and returns a new node. NULL means that the operator has no meaning for
// them, which apply turns into an error message.
tnode *expr_string_op(tnode *left, tnode *right, const char *op) {
  if (!op) return nullptr;
  const char *a = tree_string(left);
  const char *b = tree_string(right);
  size_t length = std::strlen(op);
  if (!a || !b) {
    if (!a && !b) return nullptr;
    // A text never equals a value that is not a text, so equality has an answer even for mixed
    // operands; the other operators have none.
    if (std::strcmp(op, "==") == 0) return new_double(0.0);
    if (std::strcmp(op, "!=") == 0) return new_double(1.0);
    return nullptr;
  }
  // Bytewise comparison, so upper and lower case differ.
  int order = std::strcmp(a, b);
  if (length >= 2) {
    // Operators such as "&&" are not defined for texts.
    if (op[1] != '=') return nullptr;
    switch (op[0]) {
      case '=':
        return new_double(order == 0);
      case '!':
        return new_double(order != 0);
      case '>':
        return new_double(order > 0);
      case '<':
        return new_double(order < 0);
      default:
        return nullptr;
    }
  }
  if (op[0] == '+' || op[0] == '-') {
    try {
      std::string text(a);
      if (op[0] == '+') {
        text += b;
      } else {
        // Subtraction removes the first occurrence only: "abcabc" - "bc" gives "aabc". An empty or
        // absent right text leaves the left one unchanged.
        size_t found = *b ? text.find(b) : std::string::npos;
        if (found == std::string::npos) return tree_copy(left);
        text.erase(found, std::strlen(b));
      }
      return tree_new_string(text.c_str());
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  switch (op[0]) {
    case '<':
      return new_double(order < 0);
    case '>':
      return new_double(order > 0);
    default:
      return nullptr;
  }
}
