/*
 * Finds the bit period and time step that apply to a channel tree, from a view record hung on its
 * root or from the tree's keywords, and appends statistics text under the root. The two sources of
 * the bit period are separate: chan_bitp_value reads the view, chan_bitp the keywords, and neither
 * falls back on the other.
 */
#include "channel/chan_state.h"

#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

namespace {

void view_free(void *rec) { mem_free(rec); }

// The bit period of one node's own keywords: "bitp", else 1 / "datarate"; 0 when neither is
// positive.
double own_bitp(tnode *node) {
  const double bitp = tree_child_number(node, "bitp");
  if (bitp > 0.0) return bitp;
  // A rate of 1e10 gives 1e-10 s; a zero rate is never divided by.
  const double rate = tree_child_number(node, "datarate");
  return rate > 0.0 ? 1.0 / rate : 0.0;
}

// `own_bitp` of the node, else of its "stimulus" child.
double node_bitp(tnode *node) {
  const double bitp = own_bitp(node);
  return bitp > 0.0 ? bitp : own_bitp(tree_find_child(node, "stimulus"));
}

}  // namespace

chan_state_view *chan_state_view_new(double dt, const double *first_bitp) {
  auto *view = static_cast<chan_state_view *>(mem_calloc(1, sizeof(chan_state_view)));
  if (!view) return nullptr;
  obj_set_hooks(view, view_free);
  obj_set_kind(view, kChanStateViewKind);
  view->dt = dt;
  view->first_bitp = first_bitp;
  return view;
}

chan_state_view *chan_state_cached(void *node) {
  tnode *cursor = nullptr;
  void *data = tree_first_userdata(tree_root(node), &cursor);
  // Class and kind are both checked before the cast, since the root's first user data may be
  // another record.
  if (!data || obj_class(data) != 0 || obj_kind(data) != kChanStateViewKind) return nullptr;
  return static_cast<chan_state_view *>(data);
}

double *chan_dt_ptr(chan_state_view *state) { return state ? &state->dt : nullptr; }

double chan_bitp_value(void *node) {
  const chan_state_view *state = chan_state_cached(node);
  // Read through the pointer at call time, so a changed bit period shows without a new view.
  return state && state->first_bitp ? *state->first_bitp : 0.0;
}

double chan_bitp(tnode *node) {
  if (!node) return 0.0;
  const double bitp = node_bitp(node);
  if (bitp > 0.0) return bitp;
  tnode *root = tree_root(node);
  return root && root != node ? node_bitp(root) : 0.0;
}

int snrstat_put(tnode *node, const char *name, const char *text) {
  tnode *root = tree_root(node);
  // Tested before the lists are created, so a call refused here adds nothing to the tree.
  if (!tree_name(root) || !name || !*name || !text) return 0;
  tnode *entry = tree_get_or_add(tree_get_or_add(root, "snrstat"), name);
  if (!entry) return 0;
  const int32_t before = tree_child_count(entry);
  tree_append_string(entry, text);
  return tree_child_count(entry) > before;
}
