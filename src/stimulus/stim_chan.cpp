/*
 * Forwards the stimulus compiler's requests to a table of engine callbacks held in one atomic
 * pointer, and finds source nodes by climbing tree owners. Each forwarding call loads the pointer
 * once, then tests the table, the callback and the node or record, so that a gap in that chain
 * gives 0 or NULL instead of a call through NULL.
 */
#include "stimulus/stim_chan.h"

#include <atomic>

#include "channel/chan_state.h"
#include "foundation/obj.h"
#include "foundation/str.h"
#include "foundation/tree.h"

namespace {

std::atomic<const stim_chan_ops *> g_chan_ops{nullptr};

// The acquire load pairs with the exchange in stim_set_chan_ops: a thread that sees the new
// pointer also sees the table contents written before it was installed.
const stim_chan_ops *ops() { return g_chan_ops.load(std::memory_order_acquire); }

}  // namespace

const stim_chan_ops *stim_set_chan_ops(const stim_chan_ops *table) {
  return g_chan_ops.exchange(table, std::memory_order_acq_rel);
}

const stim_chan_ops *stim_chan_ops_installed() { return ops(); }

void **stim_tx_array(void *node) {
  const stim_chan_ops *t = ops();
  return t && t->tx_list && node ? t->tx_list(node) : nullptr;
}

int64_t stim_tx_count(void *node) {
  void **records = stim_tx_array(node);
  int64_t count = 0;
  while (records && records[count]) ++count;
  return count;
}

void *stim_record_of(tnode *source) {
  const stim_chan_ops *t = ops();
  return t && t->record_of && source ? t->record_of(source) : nullptr;
}

double stim_record_bitp(void *record) {
  const stim_chan_ops *t = ops();
  return t && t->record_bitp && record ? t->record_bitp(record) : 0.0;
}

bitgen *stim_record_bitgen(void *record) {
  const stim_chan_ops *t = ops();
  return t && t->record_bitgen && record ? t->record_bitgen(record) : nullptr;
}

// Only the record is tested; a NULL gen is passed on to the callback.
int stim_record_set_bitgen(void *record, bitgen *gen) {
  const stim_chan_ops *t = ops();
  return t && t->record_set_bitgen && record ? t->record_set_bitgen(record, gen) : 0;
}

tlmx *stim_impulse_with_time(void *node) {
  const stim_chan_ops *t = ops();
  return t && t->impulse_with_time && node ? t->impulse_with_time(node) : nullptr;
}

int stim_train_setup(void *node) {
  const stim_chan_ops *t = ops();
  return t && t->train_setup && node ? t->train_setup(node) : 0;
}

double stim_chan_dt(void *node) {
  const double *dt = chan_dt_ptr(chan_state_cached(node));
  return dt ? *dt : 0.0;
}

tnode *stim_source_node(void *node) {
  for (auto *at = static_cast<tnode *>(node); at; at = static_cast<tnode *>(obj_owner(at))) {
    // The class is tested before the name is read, because an owner need not be a tree node.
    auto *owner = static_cast<tnode *>(obj_owner(at));
    if (owner && obj_class(owner) == kClassTreeNode && str_icmp(tree_name(owner), "sources") == 0)
      return at;
  }
  return nullptr;
}

tnode *stim_record_source(void *record) {
  auto *source = static_cast<tnode *>(obj_owner(record));
  return source && obj_class(source) == kClassTreeNode ? source : nullptr;
}
