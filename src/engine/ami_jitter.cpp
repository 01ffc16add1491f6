/*
 * Finds the jitter and noise terms that loaded AMI models declare, rewrites their amounts in unit
 * intervals inside the channel tree, and gathers references to them for the eye evaluation.
 * `ami_jitter_noise_collect` drives the work: it takes the terms given at the root first, then
 * asks `ami_reserved_term` for each model term the controls call for. That lookup has a side
 * effect, since it converts what it finds before returning it. The converted "type" is stored in
 * the tree itself, so repeated lookups do not scale a value twice. Source lookups need the channel
 * state and its slot 0 to exist already.
 */
#include "engine/ami_jitter.h"

#include <cctype>
#include <cmath>
#include <string>

#include "engine/ami_host.h"
#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "foundation/num.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "stimulus/ami_params.h"

namespace {

constexpr char kTxSj[] = "Tx_Sj";
constexpr char kTxSjFrequency[] = "Tx_Sj_Frequency";

// The bit period a node's own keywords name: "bitp", else 1 / "datarate"; 0 when neither is
// positive and finite.
double own_bitp(tnode *node) {
  const double bitp = engine_impl::value_number(tree_find_child(node, "bitp"));
  if (bitp > 0.0) return bitp;
  const double rate = engine_impl::value_number(tree_find_child(node, "datarate"));
  return rate > 0.0 ? 1.0 / rate : 0.0;
}

// The nearest bit period from node up to its tree's root; 0 when none is found.
double nearest_bitp(tnode *node) {
  // Climbs by ownership and stops at the first owner that is not a tree node. At each level the
  // node's own keywords win over its "stimulus" child, and both win over anything higher up.
  for (tnode *at = node; at; at = static_cast<tnode *>(obj_owner(at))) {
    if (obj_class(at) != kClassTreeNode) break;
    double bitp = own_bitp(at);
    if (bitp <= 0.0) bitp = own_bitp(tree_find_child(at, "stimulus"));
    if (bitp > 0.0) return bitp;
  }
  return 0.0;
}

// The term's string values give way to text, which becomes its only value, after its name.
void set_only_value(tnode *term, const char *text) {
  // Starts after the head element, which holds the name. Sub-lists such as "type" have no string
  // and stay, which `ami_term_to_ui` needs because it still holds its "type" node. The next
  // sibling is fetched before the removal unlinks the child.
  for (tnode *child = tree_next_sibling(tree_head(term)); child;) {
    tnode *next = tree_next_sibling(child);
    if (tree_string(child)) tree_remove(term, child);
    child = next;
  }
  tree_insert_after_name(term, tree_new_string(text));
}

bool contains_noise(const char *name) {
  std::string lower(name);
  // The cast to unsigned char matters: std::tolower is undefined for negative char values.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("noise") != std::string::npos;
}

// The last model item of an "ami" list.
tnode *last_item(tnode *ami) {
  tnode *last = nullptr;
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(ami, &cursor); item; item = tree_next_sublist(&cursor))
    last = item;
  return last;
}

// Makes sure tree and its "jitter" and "noise" lists exist; the tree, or NULL out of memory.
tnode *ensure_tree(tnode *tree) {
  if (!tree) tree = tree_new_list("amijitternoise");
  if (!tree) return nullptr;
  tree_get_or_add(tree, "jitter");
  tree_get_or_add(tree, "noise");
  return tree;
}

// A NULL term is skipped, so lookup results can be passed in unchecked. The list named by which
// must already exist, as `ensure_tree` provides.
void add_ref(tnode *tree, const char *which, tnode *term) {
  if (term) tree_add_userdata(tree_find_path(tree, which), term, nullptr);
}

// names ends with a NULL entry.
void add_terms(tnode *tree, tnode *channel, const char *which, const char *const *names) {
  for (const char *const *name = names; *name; ++name)
    add_ref(tree, which, ami_reserved_term(channel, *name));
}

}  // namespace

// With a bit period of 1e-10 s, an amount of 2e-12 s becomes 0.02 UI, and a Tx_Sj_Frequency of 1e8
// Hz becomes 0.01 cycles per UI.
int ami_term_to_ui(tnode *term) {
  const char *name = tree_name(term);
  if (!name || contains_noise(name)) return 0;
  tnode *type = tree_find_child(term, "type");
  const char *unit = tree_value_text(type);
  if (!type || (unit && str_icmp(unit, "ui") == 0)) return 0;
  const double bitp = nearest_bitp(term);
  // Written as a negated comparison so that NaN is refused too.
  if (!(bitp > 0.0)) return 0;
  const char *amount_text = tree_value_text(term);
  if (!amount_text) return 0;
  const double amount = num_parse(amount_text);
  const double ui = str_icmp(name, kTxSjFrequency) == 0 ? amount * bitp : amount / bitp;
  // Checked before anything is written, so a refused term keeps its old value and type.
  if (!std::isfinite(ui)) return 0;
  set_only_value(term, engine_impl::format_double(precision_format(term), ui).c_str());
  // Marks the term as converted; without this the next lookup would divide the amount again.
  tree_set_value(type, "ui");
  return 1;
}

int ami_tx_sj_cycperui(tnode *term) {
  const char *name = tree_name(term);
  if (!name || str_icmp(name, kTxSj) != 0 || tree_find_child(term, "cycperui")) return 0;
  tnode *frequency = tree_find_child(static_cast<tnode *>(obj_owner(term)), kTxSjFrequency);
  if (!frequency) return 0;
  // The result is ignored because 0 also covers a frequency already in cycles per UI. Converting
  // must precede reading the value copied below.
  ami_term_to_ui(frequency);
  const char *value = tree_value_text(frequency);
  if (!value) return 0;
  return tree_add_child_value(term, "cycperui", value) ? 1 : 0;
}

tnode *ami_reserved_term(tnode *node, const char *name) {
  if (!node || !name) return nullptr;
  tnode *ami = nullptr;
  if (str_icmp_n(name, "tx", 2) == 0) {
    chan_state *state = chan_state_of(tree_root(node));
    if (!state || !state->tx || !state->tx[0]) return nullptr;
    // The record in slot 0 is owned by its source node, which is where the transmitter's "ami"
    // list is found.
    ami = tree_find_child(static_cast<tnode *>(obj_owner(state->tx[0])), "ami");
  } else {
    ami = tree_find_child(tree_root(node), "ami");
  }
  tnode *reserved = ami_find_reserved(last_item(ami), "Reserved_Parameters");
  tnode *term = tree_find(reserved, name);
  // A match on the Reserved_Parameters list itself is not a term.
  if (!term || term == reserved) return nullptr;
  ami_term_to_ui(term);
  ami_tx_sj_cycperui(term);
  return term;
}

tnode *ami_jitter_noise_global(tnode *tree, tnode *channel) {
  tnode *root = tree_root(channel);
  tnode *given = tree_find_child(root, "jitternoise");
  if (!given) given = tree_find_child(root, "amijitternoise");
  if (!given) return tree;
  // Made only once a given list is known to exist, so a channel without one gets no empty tree.
  // The given terms are referenced as they stand, without unit conversion.
  tree = ensure_tree(tree);
  if (!tree) return nullptr;
  for (const char *which : {"jitter", "noise"}) {
    tnode *cursor = nullptr;
    for (tnode *term = tree_first_sublist(tree_find_child(given, which), &cursor); term;
         term = tree_next_sublist(&cursor))
      add_ref(tree, which, term);
  }
  return tree;
}

tnode *ami_jitter_noise_collect(tnode *tree, tnode *channel, int skip_rx) {
  // Runs before the off switch is tested, so terms given at the root are kept even when the
  // models' terms are turned off.
  tree = ami_jitter_noise_global(tree, channel);
  tnode *top = chan_top_controls(channel);
  if (chan_holds(top, "AMIJitterNoiseOff")) return tree;
  tree = ensure_tree(tree);
  if (!tree) return nullptr;
  tnode *controls = options_controls(channel);
  const bool stat = chan_holds(controls, "stat") != nullptr;
  if (!skip_rx) {
    static const char *const kRecovery[] = {
        "Rx_Clock_Recovery_Mean", "Rx_Clock_Recovery_Rj", "Rx_Clock_Recovery_Dj",
        "Rx_Clock_Recovery_Sj",   "Rx_Clock_Recovery_DCD", nullptr};
    static const char *const kRx[] = {"Rx_Rj", "Rx_Dj", "Rx_Sj", "Rx_DCD", nullptr};
    if (!chan_ext_clock(channel))
      add_terms(tree, channel, "jitter", kRecovery);
    else if (!stat)
      add_terms(tree, channel, "jitter", kRx);
    if (tnode *noise = ami_reserved_term(channel, "Rx_noise")) {
      // Puts the value the model returned in place before the term is referenced.
      ami_param_use_newvals(noise);
      add_ref(tree, "noise", noise);
    }
  }
  // With "add_tx_rj" and no "stat" in either set of controls, Tx_Rj is the sole transmitter term
  // added.
  if (chan_holds(top, "add_tx_rj") || stat) {
    add_ref(tree, "jitter", ami_reserved_term(channel, "Tx_Rj"));
    if (stat) add_ref(tree, "jitter", ami_reserved_term(channel, "Tx_Dj"));
    if (chan_holds(top, "stat")) {
      add_ref(tree, "jitter", ami_reserved_term(channel, "Tx_Sj"));
      add_ref(tree, "jitter", ami_reserved_term(channel, "Tx_DCD"));
    }
  }
  return tree;
}
