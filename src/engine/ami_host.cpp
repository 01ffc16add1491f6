#include "engine/ami_host.h"

#include <algorithm>

#include "channel/chan_state.h"
#include "engine/chan_tree_impl.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "stimulus/ami_params.h"

namespace {

// The largest Ignore_Bits x bitp over the items of one "ami" list; 0 when none is positive.
double list_ignore_time(tnode *ami, double bitp) {
  double largest = 0.0;
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(ami, &cursor); item; item = tree_next_sublist(&cursor)) {
    tnode *bits = tree_find_child(ami_find_reserved(item, "Reserved_Parameters"), "Ignore_Bits");
    const double time =
        engine_impl::finite_or_zero(static_cast<double>(engine_impl::value_integer(bits)) * bitp);
    largest = std::max(largest, time);
  }
  return largest;
}

double sources_ignore_time(tnode *root) {
  double largest = 0.0;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    largest =
        std::max(largest, list_ignore_time(tree_find_child(source, "ami"), chan_bitp(source)));
  }
  return largest;
}

}  // namespace

double ami_ignore_time(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0.0;
  return std::max(list_ignore_time(tree_find_child(root, "ami"), chan_bitp(root)),
                  sources_ignore_time(root));
}

double ami_ignore_time_sources(tnode *node) { return sources_ignore_time(tree_root(node)); }
