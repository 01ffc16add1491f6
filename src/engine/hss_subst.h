// Deck variables and command arguments of the deck front end: "$" references in deck and script
// texts replaced from a variable scope, and argument texts turned into values, with "?" and ":"
// conditionals rewritten to the expression language's "if"/"else" form and path pieces joined
// again before evaluation.
//
// A variable scope is a list named "params" whose values are variables, each a named list holding
// the variable's name and its values: (params (VTT 1) (term_tx 40 0)). Scopes nest through the
// tree: a name that one "params" list does not hold is looked for from the owner of the node that
// holds that list upwards, up to the root. A reference is "$" followed by a name, matched by
// prefix and without regard to case against the variables in list order: the first variable
// whose "$" plus name begins the text wins and the reference covers exactly that many
// characters ($VTTX with a variable VTT gives its value followed by X).
//
// Every text returned is a new string freed with `mem_free`; NULL arguments give NULL or 0.
// Thread rule: nothing here is process-wide; the functions work on the caller's trees only.
#pragma once

#include <cstdint>

struct tnode;

// Repeated substitution gives up after this many passes ...
constexpr int32_t kHssSubstMaxPasses = 100;
// ... or once its text grows beyond this many bytes: a variable that refers to itself would
// otherwise make the text grow or cycle without end.
constexpr int64_t kHssSubstMaxBytes = int64_t{1} << 20;

// Resolver of one reference: text points at the "$"; scope is the variable scope. Returns the
// value text as a new string and sets *consumed (>= 1) to the number of characters of text that
// the reference covers; NULL when the reference cannot be resolved.
using hss_resolver_fn = char *(*)(const char *text, tnode *scope, int64_t *consumed);

// --- variables ---

// The variable that the reference at text ("$" and what follows) names: from node (a "params"
// list itself, or a node whose child "params" is taken, else its owner's, and so on), the first
// variable of the list whose "$" plus name matches text as a prefix ignoring case; when none
// does, the lookup goes on from the owner of the owner of that list. NULL at the top.
tnode *hss_find_var(tnode *scope, const char *text);
// The variable's first value: a string as it is, any other value as its one-line tree text;
// *consumed is the name's length plus 1. NULL for a missing variable or one without a value.
char *hss_subst_var(const char *text, tnode *scope, int64_t *consumed);
// The termination defaults: for a variable named term_tx or term_rx (any case) the first value,
// "50" in place of "0" or of a missing value; with exactly two values "$<name>(1)" and
// "$<name>(2)" (the variable's own name, any case) select the first or the second value (with
// the same default) and cover that form. Any other variable gives its last child (its own name
// when it has no value). NULL for a missing variable.
char *hss_term_var(const char *text, tnode *scope, int64_t *consumed);

// --- substitution ---

// One pass over text: every "$" reference replaced by what resolver (NULL: `hss_subst_var`)
// gives. *ok (may be NULL) is 1, or 0 when a reference could not be resolved: the result is then
// an unchanged copy of text. Without a scope a copy of text. NULL for NULL text.
char *hss_subst(const char *text, tnode *scope, int *ok, hss_resolver_fn resolver);
// `hss_subst` with `hss_subst_var`.
char *hss_subst_once(const char *text, tnode *scope, int *ok);
// Passes repeated until one changes nothing or fails; the last pass's result. After
// kHssSubstMaxPasses passes, or once the text would exceed kHssSubstMaxBytes, *ok is 0, ABORT
// "substitution of '%s' does not settle" (text cut to 200 characters) goes to the log of the
// scope's root, and the result is the last text within the bound.
char *hss_subst_fixed(const char *text, tnode *scope, int *ok, hss_resolver_fn resolver);
// `hss_subst_fixed` with `hss_term_var`.
char *hss_subst_term(const char *text, tnode *scope, int *ok);
// `hss_subst_fixed` with `hss_subst_var`.
char *hss_subst_fixed_var(const char *text, tnode *scope, int *ok);

// --- arguments ---

// The compiled argument list with "?" and ":" closing operand groups: every run of elements
// between them becomes one list (nested lists grouped the same way), the operators stay between
// the groups. A list without "?" and ":" comes back as one group holding its elements. A new list
// owned by the caller; NULL for NULL.
tnode *hss_cond_group(tnode *list);
// In place and through every nested list: ":" becomes "else", and "?" turns the element before it
// into "if" followed by that element, so that (c) ? (a) : (b) reads if (c) (a) else (b).
void hss_cond_to_if(tnode *list);
// In place, depth first: a list of two or more elements, all of them texts that are no numbers
// and at least one of them exactly "/", is replaced by one string of its elements joined ("dir",
// "/", "file.txt" give dir/file.txt; dir/2/file stays apart). Returns the node that now stands
// for list: a new string atom when list itself was joined (list is then released), else list.
tnode *hss_path_join(tnode *list);
// The value of one command argument: "$" references substituted once from scope (a failed
// substitution keeps the text), "?" and ":" spaced out (a ":" followed by "/" or "\" stays, as in
// a drive letter), compiled, grouped, rewritten to if/else, paths joined, and evaluated with the
// scope as the evaluation's user data. A new string or number atom owned by the caller; NULL with
// a new message text in *error (freed with `mem_free`; may be NULL) when the text cannot be
// compiled or evaluated.
tnode *hss_eval_arg(const char *text, tnode *scope, char **error);
