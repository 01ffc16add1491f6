#include "engine/chan_visit.h"

#include <string>
#include <vector>

#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

using engine_impl::DirGuard;

namespace {

// Bound of the repeater chain a visit follows (a chain is loaded no deeper).
constexpr int kMaxVisitDepth = 1 << 12;

// The ABORT texts of node's log joined one per line, or an empty text when there are none.
std::string abort_texts(tnode *node) {
  text_owned joined(log_messages(node, "ABORT"));
  std::string text = joined ? joined.get() : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The top's ABORT texts once more as one ABORT of the top log.
void repeat_top_aborts(tnode *node) {
  tnode *top = chan_top(node);
  const std::string text = abort_texts(top);
  if (!text.empty()) msg_report(engine_impl::root_log(top), "ABORT", "%s", text.c_str());
}

int visit(tnode *root, chan_visit_fn op, void *data, int depth) {
  if (!root || !op || depth > kMaxVisitDepth) return 0;
  DirGuard back;
  if (!engine_impl::enter_channel_dir(root)) return 0;
  int result = op(root, data);
  if (log_has_abort(root)) {
    repeat_top_aborts(root);
    return 0;
  }
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(tree_find_child(root, "probes"), &cursor); entry;
       entry = tree_next_sublist(&cursor)) {
    tnode *probe = chan_sub_tree(entry);
    if (!probe) continue;
    DirGuard channel_dir;
    if (!engine_impl::enter_channel_dir(probe)) return 0;
    result = op(probe, data);
    channel_dir.restore();
    if (log_has_abort(probe)) {
      repeat_top_aborts(probe);
      return 0;
    }
  }
  if (tnode *rptr = chan_rptr_tree(root)) result = visit(rptr, op, data, depth + 1);
  return result;
}

// Visit operation: collects the channels whose log holds an ABORT.
int collect_aborted(tnode *channel, void *data) {
  if (log_has_abort(channel)) static_cast<std::vector<tnode *> *>(data)->push_back(channel);
  return 1;
}

}  // namespace

int chan_visit(tnode *channel, chan_visit_fn op, void *data, int with_data) {
  return visit(tree_root(channel), op, with_data ? data : nullptr, 0);
}

int chan_visit_data(tnode *channel, chan_visit_fn op, void *data) {
  return chan_visit(channel, op, data, 1);
}

int chan_visit_plain(tnode *channel, chan_visit_fn op) {
  return chan_visit(channel, op, nullptr, 0);
}

tnode *chan_collect_aborts(tnode *node) {
  tnode *top = chan_top(node);
  if (!top) return nullptr;
  tnode *log = engine_impl::root_log(top);
  if (log_has_abort(top)) return error_abort_node(log);
  std::vector<tnode *> aborted;
  try {
    chan_visit_data(top, collect_aborted, &aborted);
    for (tnode *channel : aborted) {
      if (channel == top) continue;
      msg_report(log, "ABORT", " sub channel '%s' aborted '%s'", tree_name(channel),
                 abort_texts(channel).c_str());
    }
  } catch (...) {  // no memory for the list: what was recorded stands
  }
  return log_has_abort(top) ? error_abort_node(log) : nullptr;
}
