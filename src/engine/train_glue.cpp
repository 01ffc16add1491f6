/*
 * Pairs a transmitter and a receiver AMI model that name the same training standard, and passes
 * parameter texts between them until one reports that training is done. Pairing sets the partner
 * links, and the text exchange depends on them: without a partner there is no preset. The
 * channel's train_done flag then stops the exchange for both models. The standard's file is also
 * read to install the driver's pattern and to set the block filter size.
 */
#include "engine/train_glue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/ami_host.h"
#include "engine/chan_state.h"
#include "engine/chan_tree_impl.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rxdfe.h"
#include "stimulus/ami_params.h"
#include "stimulus/bitgen.h"

namespace {

// The "Train" child of list when its "TrainOn" value is there and is neither "False" nor "0".
tnode *active_train(tnode *list) {
  // A missing "TrainOn" value counts as off, just like "False" in any case or "0".
  const char *on = tree_value_text(tree_find_child(list, "TrainOn"));
  if (!on || str_icmp(on, "False") == 0 || std::strcmp(on, "0") == 0) return nullptr;
  return tree_find_child(list, "Train");
}

tnode *item_of(ami_model *m) { return m ? static_cast<tnode *>(obj_owner(m)) : nullptr; }

tnode *train_entry_of(ami_model *m) {
  tnode *item = item_of(m);
  return item ? ami_train_entry(ami_params_root(item)) : nullptr;
}

// The first record of a models list whose item has a training entry.
ami_model *first_trained(list *models) {
  list_item *cursor = nullptr;
  for (void *data = list_first(models, &cursor); data; data = list_next(&cursor)) {
    auto *m = static_cast<ami_model *>(data);
    if (train_entry_of(m)) return m;
  }
  return nullptr;
}

// The driver of the source a model sits on; NULL for a receiver model.
bitgen *source_bitgen(ami_model *m) {
  chan_tx *tx = m ? chan_tx_cast(m->impulse_owner) : nullptr;
  return tx ? tx->bitgen : nullptr;
}

// The training standard named by the pair's receiver entry, read; NULL without a pair or file.
tnode *read_standard(tnode *node, ami_model **tx_out) {
  // The lookup pairs the models again on each call, so reading the standard also refreshes both
  // partner links.
  tnode *entry = train_find(node, tx_out, nullptr);
  const char *file = tree_value_text(entry);
  return file ? tree_read_file(file) : nullptr;
}

}  // namespace

tnode *ami_train_entry(tnode *params) {
  if (!params) return nullptr;
  // An inactive "TrainOn" or a missing "Train" here does not end the search; "Model_Specific"
  // still gets its turn.
  if (tnode *train = active_train(tree_find_child(params, "Reserved_Parameters"))) return train;
  return active_train(tree_find_child(params, "Model_Specific"));
}

int train_pair_models(tnode *node, ami_model **tx_out, ami_model **rx_out) {
  // The outputs are cleared first, so every early return below leaves them NULL.
  if (tx_out) *tx_out = nullptr;
  if (rx_out) *rx_out = nullptr;
  chan_state *state = chan_state_of(tree_root(node));
  chan_tx *primary = chan_source_state(ami_primary_source(node));
  if (!state || !primary) return 0;
  ami_model *tx = first_trained(primary->head.models);
  ami_model *rx = first_trained(state->head.models);
  if (!tx || !rx) return 0;
  const char *tx_standard = tree_value_text(train_entry_of(tx));
  const char *rx_standard = tree_value_text(train_entry_of(rx));
  // The comparison is exact, so names that differ only in case do not pair.
  if (!tx_standard || !rx_standard || std::strcmp(tx_standard, rx_standard) != 0) return 0;
  tx->partner = rx;
  rx->partner = tx;
  if (tx_out) *tx_out = tx;
  if (rx_out) *rx_out = rx;
  return 1;
}

tnode *train_find(tnode *node, ami_model **tx_out, ami_model **rx_out) {
  ami_model *tx = nullptr;
  ami_model *rx = nullptr;
  if (!train_pair_models(node, &tx, &rx)) {
    if (tx_out) *tx_out = nullptr;
    if (rx_out) *rx_out = nullptr;
    return nullptr;
  }
  if (tx_out) *tx_out = tx;
  if (rx_out) *rx_out = rx;
  return train_entry_of(rx);
}

int train_setup(tnode *node) {
  ami_model *tx = nullptr;
  obj_owned<tnode> standard(read_standard(node, &tx));
  if (!standard) return 0;
  msg_report(engine_impl::root_log(node), "INFO", " training set up for standard '%s'",
             tree_value_text(train_find(node, nullptr, nullptr)));
  return bitgen_set_training(source_bitgen(tx), standard.get()) ? 1 : 0;
}

const char *train_params_out_preset(ami_model *m) {
  if (!m || !m->partner) return nullptr;
  chan_state *state = chan_state_of(item_of(m));
  if (!state || state->train_done) return nullptr;
  // The text is lent, not copied: it stays valid only until the partner's next
  // train_take_params_out replaces it.
  return m->partner->last_params_out;
}

int train_take_params_out(ami_model *m, const char *text) {
  if (!m || !text) return 0;
  obj_owned<tnode> parsed(tree_parse(text));
  // The copy is made before the old text is freed, so text may be the stored string itself, and a
  // failed copy leaves the old one in place.
  char *kept = str_dup(text);
  if (kept) {
    mem_free(m->last_params_out);
    m->last_params_out = kept;
  }
  chan_state *state = chan_state_of(item_of(m));
  const double done = engine_impl::value_number(tree_find_child(parsed.get(), "train_done"));
  // Only the integer part counts: 0.9 lets training go on, while 1 or -1 ends it.
  if (std::trunc(done) != 0.0) {
    // The trainer is the transmitter: a transmitter model ends its own source's pattern, a
    // receiver model its partner's.
    bitgen *trainer = chan_tx_cast(m->impulse_owner) ? source_bitgen(m) : source_bitgen(m->partner);
    bitgen_training_done(trainer);
    // The flag belongs to the channel, so from now on train_params_out_preset gives NULL to both
    // partners.
    if (state) state->train_done = 1;
    return 2;
  }
  return state && !state->train_done ? 1 : 0;
}

int train_set_block_filter(tnode *node) {
  obj_owned<tnode> standard(read_standard(node, nullptr));
  if (!standard) return 0;
  train_put_useblkflt(node, standard.get());
  // The result says that the standard was read, even when its block size is 0 and the control was
  // left alone.
  return 1;
}

int train_put_useblkflt(tnode *node, tnode *train) {
  const int64_t uis = train_block_size(train);
  // The size is settled before anything is removed, so a standard without a usable size keeps the
  // existing control.
  if (uis == 0) return 0;
  tnode *controls = options_controls(node);
  if (!controls) return 0;
  engine_impl::remove_children(controls, "useblkflt");
  tnode *entry = tree_new_list("useblkflt");
  if (!entry) return 0;
  tree_add_string(entry, std::to_string(uis).c_str());
  if (!tree_add_node(controls, entry)) {
    // The entry belongs to the tree only once it is attached; after a refusal it must be released
    // here.
    obj_release(entry);
    return 0;
  }
  return 1;
}

int64_t train_block_size(tnode *train) {
  if (!train) return 0;
  const int64_t uis = train_control_size(train);
  // A size of 64 passes unchanged, 600 becomes 512 and -3 becomes 0, which callers read as no
  // block size.
  return uis > 0 ? std::min(uis, kTrainMaxBlockUis) : 0;
}

int train_active(tnode *node) {
  chan_tx *primary = chan_source_state(ami_primary_source(node));
  return primary && bitgen_training_active(primary->bitgen) ? 1 : 0;
}
