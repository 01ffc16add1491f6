/*
 * Replaces "$" references in texts by values from nested "params" lists, and turns argument texts
 * into evaluated values. Substitution goes through one left-to-right pass that asks a resolver at
 * each "$"; the repeating forms run that pass until the text stops changing or a bound is hit.
 * Argument evaluation chains a single pass, parsing, a depth check, grouping, the if/else rewrite
 * and path joining before the evaluator runs. Grouping has to come before the rewrite, which moves
 * only the one element in front of "?" and so needs the whole condition gathered there. No state
 * is kept between calls.
 */
#include "engine/hss_subst.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/hss_impl.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/expr.h"
#include "numerics/expr_eval.h"

namespace {

using hss_impl::owner_of;

// Termination values read as this when they are "0" or missing.
constexpr char kTermDefault[] = "50";
// Characters of a text quoted in the message of a substitution that does not settle.
constexpr size_t kQuotedTextMax = 200;

// The variable's text value: a string as it is, any other node as its one-line text.
char *node_text(tnode *value) {
  if (!value) return nullptr;
  if (const char *text = tree_string(value)) return str_dup(text);
  return tree_to_line(value);
}

// The first value of var that is not its name, or NULL.
tnode *first_value(tnode *var) {
  tnode *cursor = nullptr;
  return tree_first_value(var, &cursor);
}

// The termination value: "50" for "0" or nothing.
char *term_value(tnode *value) {
  char *text = node_text(value);
  // The comparison is on the text, so a value written "0.0" is kept and does not become the
  // default.
  if (!text || std::strcmp(text, "0") == 0) {
    mem_free(text);
    return str_dup(kTermDefault);
  }
  return text;
}

// 1 when text begins with "$<name>(<which>)" ignoring case; *length gets that form's length.
bool starts_with_form(const char *text, const char *name, int which, int64_t *length) {
  // For the name term_tx and which 2 the form is "$term_tx(2)", 11 characters. *length is written
  // only on a match, so the caller's own count survives a miss.
  std::string form = std::string("$") + name + "(" + std::to_string(which) + ")";
  if (str_icmp_n(text, form.c_str(), static_cast<int32_t>(form.size())) != 0) return false;
  *length = static_cast<int64_t>(form.size());
  return true;
}

// One pass; limit bounds the result's length (the pass then fails with *grew set).
char *subst_pass(const char *text, tnode *scope, int *ok, hss_resolver_fn resolver, size_t limit,
                 bool *grew) {
  if (ok) *ok = 1;
  if (grew) *grew = false;
  if (!text) return nullptr;
  if (!scope) return str_dup(text);
  if (!resolver) resolver = hss_subst_var;
  try {
    std::string out;
    const size_t length = std::strlen(text);
    for (size_t at = 0; at < length;) {
      if (text[at] != '$') {
        out += text[at++];
        continue;
      }
      int64_t consumed = 0;
      // The resolver sees the rest of the text, not just a name, because only it knows where the
      // reference ends.
      text_owned value(resolver(text + at, scope, &consumed));
      if (!value) {
        // One unresolved reference discards the whole pass: with A known and B not, "$A $B" comes
        // back unchanged, without the value of A.
        if (ok) *ok = 0;
        return str_dup(text);
      }
      // The value is appended without being scanned again, so a "$" inside it waits for another
      // pass. With VTT holding 1, "$VTTX" adds "1", skips 4 characters and then copies the X.
      out += value.get();
      // At least the "$" itself, at most the rest of the text.
      const size_t left = length - at;
      // A resolver that leaves consumed at 0 would otherwise keep the loop on the same "$"
      // forever.
      size_t step = 1;
      if (consumed > 1)
        step = static_cast<uint64_t>(consumed) > left ? left : static_cast<size_t>(consumed);
      at += step;
      if (out.size() > limit) {
        if (ok) *ok = 0;
        if (grew) *grew = true;
        return str_dup(text);
      }
    }
    return str_dup(out.c_str());
  } catch (...) {
    if (ok) *ok = 0;
    return str_dup(text);
  }
}

// ABORT in the log of the scope's root: the repeated substitution of text does not settle.
void report_unsettled(const char *text, tnode *scope) {
  // Building the quotation can throw; the log entry is then lost, but the caller still reports
  // failure through *ok.
  try {
    const std::string quoted(text, std::min(std::strlen(text), kQuotedTextMax));
    msg_report(files_entry(scope, "log"), "ABORT", "substitution of '%s' does not settle",
               quoted.c_str());
  } catch (...) {
  }
}

bool atom_is(tnode *node, const char *text) {
  const char *own = tree_string(node);
  return own && std::strcmp(own, text) == 0;
}

// 1 when the list consists of two or more texts that are no numbers, one of them "/".
bool joinable(tnode *list) {
  if (tree_child_count(list) < 2) return false;
  bool slash = false;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_child(list, &cursor); child; child = tree_next_child(&cursor)) {
    const char *text = tree_string(child);
    // "/" is also division, so a number among the elements leaves the list to the evaluator, as
    // does a nested list, which has no text of its own.
    if (!text || str_is_number(text)) return false;
    if (std::strcmp(text, "/") == 0) slash = true;
  }
  return slash;
}

tnode *joined(tnode *list) {
  // Call this only after `joinable` accepted the list: the loop appends each child's text without
  // a NULL check.
  std::string text;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_child(list, &cursor); child; child = tree_next_child(&cursor))
    text += tree_string(child);
  return tree_new_string(text.c_str());
}

// The deepest nesting of lists in tree (the tree itself counts as 1), walked without recursion.
int32_t list_depth(tnode *tree) {
  struct Depth {
    int32_t now = 0;
    int32_t most = 0;
  } depth;
  tree_visitor visitor{};
  visitor.enter = [](tnode *, void *user) {
    auto *d = static_cast<Depth *>(user);
    // For (a (b)) the count goes 1, 2, 1, 0 and the peak kept is 2.
    if (++d->now > d->most) d->most = d->now;
    return 1;
  };
  visitor.leave = [](tnode *, void *user) {
    --static_cast<Depth *>(user)->now;
    return 1;
  };
  visitor.user = &depth;
  tree_walk(tree, &visitor);
  return depth.most;
}

// The argument with " ? " and " : " spaced out; a ":" before "/" or "\" stays.
std::string spaced(const char *text) {
  std::string out;
  for (const char *at = text; *at; ++at) {
    if (*at == '?') {
      out += " ? ";
    } else if (*at == ':' && at[1] != '/' && at[1] != '\\') {
      out += " : ";
    } else {
      out += *at;
    }
  }
  return out;
}

}  // namespace

char *hss_impl::value_text(tnode *value, tnode *root) {
  if (!value) return nullptr;
  if (const char *text = tree_string(value)) return str_dup(text);
  if (const double *number = tree_double(value)) {
    // Numbers take the root's format here, unlike in `node_text`, which gives them as tree text.
    // Without a root or a format, 16 significant digits are used.
    const char *format = root ? precision_format(root) : nullptr;
    return str_printf(format ? format : "%.16lg", *number);
  }
  return tree_to_line(value);
}

// --- variables ---

tnode *hss_find_var(tnode *scope, const char *text) {
  if (!scope || !text || text[0] != '$') return nullptr;
  for (tnode *node = scope; node;) {
    tnode *params = node;
    // A result of 0 means the names are equal, so this branch is for a node that is not itself a
    // "params" list.
    if (tree_name_exact(tree_name(node), "params") != 0) {
      params = tree_find_path(node, "params");
      if (!params) {
        node = owner_of(node);
        continue;
      }
    }
    tnode *cursor = nullptr;
    for (tnode *var = tree_first_sublist(params, &cursor); var; var = tree_next_sublist(&cursor)) {
      const char *name = tree_name(var);
      const size_t length = name ? std::strlen(name) : 0;
      if (length == 0 || length > INT32_MAX - 1) continue;
      // List order decides, not the longest name: with VT listed before VTT, "$VTT" gives the
      // value of VT followed by T.
      if (str_icmp_n(text + 1, name, static_cast<int32_t>(length)) == 0) return var;
    }
    // Going up only to the list's holder would find the same "params" child again and never end,
    // so the climb skips past it.
    node = owner_of(owner_of(params));
  }
  return nullptr;
}

char *hss_subst_var(const char *text, tnode *scope, int64_t *consumed) {
  tnode *var = hss_find_var(scope, text);
  tnode *value = first_value(var);
  if (!value) return nullptr;
  char *result = node_text(value);
  if (result && consumed) *consumed = static_cast<int64_t>(std::strlen(tree_name(var))) + 1;
  return result;
}

char *hss_term_var(const char *text, tnode *scope, int64_t *consumed) {
  tnode *var = hss_find_var(scope, text);
  if (!var) return nullptr;
  const char *name = tree_name(var);
  const int64_t name_consumed = static_cast<int64_t>(std::strlen(name)) + 1;
  int64_t used = name_consumed;
  char *result = nullptr;
  if (str_icmp(name, "term_tx") == 0 || str_icmp(name, "term_rx") == 0) {
    tnode *value = first_value(var);
    int64_t form = 0;
    // With (term_tx 40 0), "$term_tx(1)" gives 40 and "$term_tx(2)" gives 50 in place of the 0,
    // both covering 11 characters. A bare "$term_tx" gives 40 and covers 8. With any other number
    // of values, "(1)" is not part of the reference and stays in the text.
    if (tree_value_count(var) == 2) {
      if (starts_with_form(text, name, 1, &form)) {
        used = form;
      } else if (starts_with_form(text, name, 2, &form)) {
        used = form;
        value = tree_next_sibling(value);
      }
    }
    result = term_value(value);
  } else {
    result = node_text(tree_tail(var));
  }
  if (result && consumed) *consumed = used;
  return result;
}

// --- substitution ---

char *hss_subst(const char *text, tnode *scope, int *ok, hss_resolver_fn resolver) {
  // SIZE_MAX switches the growth check off, since no string can be longer, so grew is not needed.
  return subst_pass(text, scope, ok, resolver, SIZE_MAX, nullptr);
}

char *hss_subst_once(const char *text, tnode *scope, int *ok) {
  return hss_subst(text, scope, ok, hss_subst_var);
}

char *hss_subst_fixed(const char *text, tnode *scope, int *ok, hss_resolver_fn resolver) {
  if (ok) *ok = 1;
  if (!text) return nullptr;
  // A pass tests the size only after a replacement, so a text that is too long from the start is
  // caught here.
  if (std::strlen(text) > static_cast<size_t>(kHssSubstMaxBytes)) {
    if (ok) *ok = 0;
    report_unsettled(text, scope);
    return str_dup(text);
  }
  char *current = str_dup(text);
  for (int32_t pass = 0; current; ++pass) {
    // The pass count ends cycles that stay short: with A holding "$B" and B holding "$A" the text
    // alternates and never equals the one before. The size bound ends fast growth: with A holding
    // "$A$A" the text doubles each pass and passes 1 MiB in the 20th.
    if (pass == kHssSubstMaxPasses) {
      if (ok) *ok = 0;
      report_unsettled(text, scope);
      return current;
    }
    int pass_ok = 1;
    bool grew = false;
    char *next = subst_pass(current, scope, &pass_ok, resolver,
                            static_cast<size_t>(kHssSubstMaxBytes), &grew);
    // After an overgrown pass next is only a copy of current, so it is dropped and current is
    // returned.
    if (grew) {
      mem_free(next);
      if (ok) *ok = 0;
      report_unsettled(text, scope);
      return current;
    }
    // A failed pass returns its input, so the result keeps what earlier passes achieved. This sets
    // *ok to 0 but logs nothing; only texts that do not settle are logged.
    const bool settled = !pass_ok || !next || std::strcmp(next, current) == 0;
    mem_free(current);
    current = next;
    if (!pass_ok && ok) *ok = 0;
    if (settled) break;
  }
  return current;
}

char *hss_subst_term(const char *text, tnode *scope, int *ok) {
  return hss_subst_fixed(text, scope, ok, hss_term_var);
}

char *hss_subst_fixed_var(const char *text, tnode *scope, int *ok) {
  return hss_subst_fixed(text, scope, ok, hss_subst_var);
}

// --- arguments ---

tnode *hss_cond_group(tnode *list) {
  if (!list) return nullptr;
  tnode *out = tree_new();
  tnode *group = tree_new();
  if (!out || !group) {
    obj_release(out);
    obj_release(group);
    return nullptr;
  }
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_child(list, &cursor); child; child = tree_next_child(&cursor)) {
    if (tree_is_list(child)) {
      // A nested list gains a level as well: (x y) enters the group as ((x y)).
      tree_add_node(group, hss_cond_group(child));
    } else if (atom_is(child, "?") || atom_is(child, ":")) {
      // The group is added even when empty, so an operator always has a list before it: a ? b : c
      // becomes ((a) ? (b) : (c)). Leaves are copied, which leaves the input list as it was.
      tree_add_node(out, group);
      tree_add_node(out, tree_copy(child));
      group = tree_new();
      if (!group) break;
    } else {
      tree_add_node(group, tree_copy(child));
    }
  }
  if (group) tree_add_node(out, group);
  return out;
}

void hss_cond_to_if(tnode *list) {
  if (!tree_is_list(list)) return;
  for (tnode *child = tree_head(list); child;) {
    // Taken first, because the steps below may release or move child.
    tnode *next = tree_next_sibling(child);
    if (tree_is_list(child)) {
      hss_cond_to_if(child);
    } else if (atom_is(child, ":")) {
      tnode *word = tree_new_string("else");
      if (word) tree_unlink_replace(list, child, word, obj_release);
    } else if (atom_is(child, "?")) {
      tnode *word = tree_new_string("if");
      tnode *condition = tree_prev_sibling(child);
      if (word && condition) {
        // In ((c) ? (a) : (b)), "if" takes the place of (c), (c) goes back in behind it and "?" is
        // removed, giving if (c) (a). The condition must outlive its replacement, since the next
        // line inserts it again.
        tree_replace(list, condition, word);
        tree_insert_after(word, condition);
        tree_remove(list, child);
      } else if (word) {
        // Reached when nothing stands before "?", which `hss_cond_group` output never shows but an
        // ungrouped list can.
        tree_unlink_replace(list, child, word, obj_release);
      }
    }
    child = next;
  }
}

tnode *hss_path_join(tnode *list) {
  if (!tree_is_list(list)) return list;
  if (joinable(list)) {
    tnode *text = joined(list);
    if (!text) return list;
    // The caller's pointer is dead from here on; only the returned node may be used.
    obj_release(list);
    return text;
  }
  // Depth first over the sub-lists; a joined sub-list takes its place in this list.
  for (tnode *child = tree_head(list); child;) {
    tnode *next = tree_next_sibling(child);
    if (tree_is_list(child)) {
      // Tested here and not in the recursive call because the new text must be put into this list.
      // The call below thus gets a list that is not joined itself, and its result can be ignored.
      if (joinable(child)) {
        if (tnode *text = joined(child)) tree_unlink_replace(list, child, text, obj_release);
      } else {
        hss_path_join(child);
      }
    }
    child = next;
  }
  return list;
}

tnode *hss_eval_arg(const char *text, tnode *scope, char **error) {
  if (error) *error = nullptr;
  if (!text) return nullptr;
  int ok = 1;
  // A single pass only, and ok is deliberately not consulted: an unresolved reference leaves the
  // text as written for the parser.
  text_owned substituted(hss_subst_once(text, scope, &ok));
  const char *source = substituted ? substituted.get() : text;
  std::string spaced_text;
  try {
    spaced_text = spaced(source);
  } catch (...) {
    // *error stays NULL here, so callers must cope with a NULL result that has no message.
    return nullptr;
  }
  obj_owned<tnode> compiled(expr_parse(spaced_text.c_str()));
  if (!compiled) {
    if (error) *error = str_printf("Unable to compile expression '%s'", source);
    return nullptr;
  }
  // Grouping and rewriting descend through the nesting, which the evaluator bounds anyway.
  if (list_depth(compiled.get()) > kExprMaxDepth) {
    if (error)
      *error = str_printf("ExpAbort: Expression nested deeper than %d lists", kExprMaxDepth);
    return nullptr;
  }
  obj_owned<tnode> grouped(hss_cond_group(compiled.get()));
  if (!grouped) return nullptr;
  hss_cond_to_if(grouped.get());
  // Ownership is given up before the call because joining may release the list and return another
  // node; whatever comes back is owned again on the next line.
  tnode *tree = hss_path_join(grouped.release());
  obj_owned<tnode> owned_tree(tree);
  char *message = nullptr;
  tnode *value = expr_eval_node_value(tree, 1, &message, nullptr, scope, nullptr);
  if (!value) {
    if (error) {
      *error = message ? message : str_printf("no value for '%s'", source);
    } else {
      mem_free(message);
    }
    return nullptr;
  }
  mem_free(message);
  return value;
}
