/*
 * Creates, recognises and frees the records of a channel and of its sources, and finds them from a
 * tree node or from a record. Both kinds embed a `chan_head`, so the shared accessors and
 * `head_release` serve either one. Lookups pass through the checked casts, and `chan_state_of`
 * links a source record to its channel on first need. `chan_state_new` also hands the stimulus
 * compiler a table of functions through which it reaches these records. Source records point into
 * the channel state, for instance at its time step, so the state must outlive their use.
 */
#include "engine/chan_state.h"

#include <cmath>

#include "foundation/list.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "engine/train_glue.h"
#include "numerics/blkconv.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "stateye/eye_acc.h"
#include "stimulus/bitgen.h"
#include "stimulus/stim_chan.h"

namespace {

// The class is compared first, so tree nodes and matrices are turned away before the header is
// read. Matching the destructor as well as the kind means a record counts as one only after its
// hooks have been set.
bool is_record(void *rec, uint32_t kind, obj_free_fn destructor) {
  if (!rec || obj_class(rec) != 0 || obj_kind(rec) != kind) return false;
  return static_cast<obj_header *>(rec)->destructor == destructor;
}

// Releases what the head owns; its links to the state and the time step are borrowed and are
// merely cleared. The reset at the end leaves no stale pointers for a second release.
void head_release(chan_head *head) {
  obj_release(head->models);
  mem_free(head->block);
  obj_release(head->model_filter);
  obj_release(head->wave_ring);
  obj_release(head->input_ring);
  obj_release(head->eye);
  obj_release(head->input_eye);
  *head = chan_head{};
}

// --- the stimulus compiler's channel operations ---

void **ops_tx_list(void *node) { return reinterpret_cast<void **>(chan_tx_list(node)); }

// A source can carry other user data too, so the first item that passes the cast is taken.
void *ops_record_of(tnode *source) {
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(source, &cursor); data; data = tree_next_userdata(&cursor))
    if (chan_tx *tx = chan_tx_cast(data)) return tx;
  return nullptr;
}

double ops_record_bitp(void *record) {
  chan_tx *tx = chan_tx_cast(record);
  return tx ? tx->bitp : 0.0;
}

bitgen *ops_record_bitgen(void *record) {
  chan_tx *tx = chan_tx_cast(record);
  return tx ? tx->bitgen : nullptr;
}

int ops_record_set_bitgen(void *record, bitgen *gen) {
  chan_tx *tx = chan_tx_cast(record);
  if (!tx) return 0;
  // The old generator is released unless it is the one being set again, which would otherwise be
  // stored after its release.
  if (tx->bitgen != gen) obj_release(tx->bitgen);
  tx->bitgen = gen;
  // A generator that already has an owner keeps it; one without is tied to this record.
  if (gen && !obj_owner(gen)) obj_set_owner(gen, tx);
  return 1;
}

tlmx *ops_impulse_with_time(void *node) { return chan_impulse_with_time(node); }

int ops_train_setup(void *node) { return train_setup(static_cast<tnode *>(node)); }

// Filled by position, so the order must match the fields of `stim_chan_ops`.
constexpr stim_chan_ops kChanOps = {
    ops_tx_list,           ops_record_of,         ops_record_bitp, ops_record_bitgen,
    ops_record_set_bitgen, ops_impulse_with_time, ops_train_setup,
};

}  // namespace

// --- records ---

chan_state *chan_state_new(tnode *root) {
  if (!root) return nullptr;
  auto *state = static_cast<chan_state *>(mem_calloc(1, sizeof(chan_state)));
  if (!state) return nullptr;
  // The hook and the kind set here are what `chan_state_cast` tests, so they must be in place
  // before the record is looked up.
  obj_set_hooks(state, chan_state_free);
  obj_set_kind(state, kChanStateKind);
  obj_set_owner(state, root);
  // A pointer and not a copy, so a later change of the time step is seen through the head at once.
  state->head.dt_ref = &state->view.dt;
  state->head.state = state;
  stim_set_chan_ops(&kChanOps);
  return state;
}

chan_tx *chan_tx_new(tnode *source, chan_state *state) {
  if (!source) return nullptr;
  auto *tx = static_cast<chan_tx *>(mem_calloc(1, sizeof(chan_tx)));
  if (!tx) return nullptr;
  obj_set_hooks(tx, chan_tx_free);
  obj_set_kind(tx, kChanTxKind);
  obj_set_owner(tx, source);
  // The state may be NULL here; `chan_state_of` then fills in both links once the channel is
  // found.
  tx->head.state = state;
  tx->head.dt_ref = state ? &state->view.dt : nullptr;
  return tx;
}

void chan_state_free(void *rec) {
  auto *state = static_cast<chan_state *>(rec);
  if (!state) return;
  head_release(&state->head);
  obj_release(state->impulse);
  mem_free(state->clock_times);
  // Frees the two pointer arrays, not the source records they point to; those are released
  // separately through `chan_tx_free`.
  mem_free(state->tx);
  mem_free(state->tx_list);
  mem_free(state);
}

void chan_tx_free(void *rec) {
  auto *tx = static_cast<chan_tx *>(rec);
  if (!tx) return;
  head_release(&tx->head);
  obj_release(tx->bitgen);
  obj_release(tx->sim);
  obj_release(tx->xtalk_pair);
  obj_release(tx->bitstream);
  obj_release(tx->input_record);
  mem_free(tx);
}

chan_state *chan_state_cast(void *rec) {
  return is_record(rec, kChanStateKind, chan_state_free) ? static_cast<chan_state *>(rec)
                                                         : nullptr;
}

chan_tx *chan_tx_cast(void *rec) {
  return is_record(rec, kChanTxKind, chan_tx_free) ? static_cast<chan_tx *>(rec) : nullptr;
}

chan_head *chan_head_of(void *rec) {
  if (chan_state *state = chan_state_cast(rec)) return &state->head;
  if (chan_tx *tx = chan_tx_cast(rec)) return &tx->head;
  return nullptr;
}

// --- accessors ---

chan_state *chan_state_of(void *node) {
  // Goes from the nearest answer to the farthest: the record itself, the link a source record
  // holds, then the state cached for the node.
  if (!node) return nullptr;
  if (chan_state *state = chan_state_cast(node)) return state;
  chan_tx *tx = chan_tx_cast(node);
  if (tx && tx->head.state) return tx->head.state;
  chan_state *state = chan_state_cast(chan_state_cached(node));
  // Stores the link so that the next call on this source record ends early, and sets the time step
  // pointer with it to keep the two in agreement.
  if (tx && state) {
    tx->head.state = state;
    tx->head.dt_ref = &state->view.dt;
  }
  return state;
}

tlmx *chan_impulse(void *node) {
  chan_state *state = chan_state_of(node);
  return state ? state->impulse : nullptr;
}

eye_acc *chan_eye(void *node) {
  chan_state *state = chan_state_of(node);
  return state ? state->head.eye : nullptr;
}

int chan_ext_clock(void *node) {
  chan_state *state = chan_state_of(node);
  return state && state->ext_clock ? 1 : 0;
}

double chan_dt_value(void *node) {
  const double *dt = chan_dt_ptr(chan_state_cached(node));
  return dt ? *dt : 0.0;
}

tnode *chan_source_node(void *node) { return stim_source_node(node); }

chan_tx *chan_source_state(void *node) {
  if (chan_tx *tx = chan_tx_cast(node)) return tx;
  return static_cast<chan_tx *>(ops_record_of(chan_source_node(node)));
}

list *chan_models(void *rec) {
  chan_head *head = chan_head_of(rec);
  // Tree nodes have no head of their own. A node inside a source yields that source's models, and
  // the channel's are used when no source record is found.
  if (!head && rec && obj_class(rec) == kClassTreeNode) {
    if (chan_tx *tx = chan_source_state(rec))
      head = &tx->head;
    else if (chan_state *state = chan_state_of(rec))
      head = &state->head;
  }
  return head ? head->models : nullptr;
}

int64_t chan_block_size(void *rec) {
  chan_state *state = chan_state_of(rec);
  return state ? state->block_size : 0;
}

double *chan_block_output(void *rec, int64_t *count) {
  chan_head *head = chan_head_of(rec);
  if (!head) return nullptr;
  // A block buffer in the head takes precedence over the convolver's output; its length comes from
  // the channel state, or is 0 without one.
  if (head->block) {
    if (count) *count = head->state ? head->state->block_size : 0;
    return head->block;
  }
  // The destructor is compared before the cast because `sim` is not known to be a convolver. The
  // result points into that convolver, so the caller must not free it.
  chan_tx *tx = chan_tx_cast(rec);
  if (!tx || !tx->sim || static_cast<obj_header *>(tx->sim)->destructor != blkconv_free)
    return nullptr;
  int64_t n = 0;
  const double *out = blkconv_output(static_cast<blkconv *>(tx->sim), &n);
  if (count) *count = out ? n : 0;
  return const_cast<double *>(out);
}

double *chan_block_input(void *rec) {
  chan_tx *tx = chan_tx_cast(rec);
  // A source with a bit stream reads its input from there; other records fall back to their block
  // output.
  if (tx && tx->bitstream) return mx_data(tx->bitstream);
  return chan_block_output(rec, nullptr);
}

chan_tx **chan_tx_list(void *node) {
  chan_state *state = chan_state_of(node);
  if (!state || !state->tx) return nullptr;
  // The list is built once and later calls return the same array, which belongs to the state and
  // must not be freed by callers.
  if (state->tx_list) return state->tx_list;
  int64_t count = 0;
  while (count < state->tx_slots && state->tx[count]) ++count;
  // One extra zeroed slot ends the list with NULL, which is how callers find its end. Counting
  // stops at the first empty slot: A, B, NULL, C gives A, B.
  auto *compact =
      static_cast<chan_tx **>(mem_calloc(static_cast<int32_t>(count + 1), sizeof(chan_tx *)));
  if (!compact) return nullptr;
  for (int64_t i = 0; i < count; ++i) compact[i] = state->tx[i];
  state->tx_list = compact;
  return compact;
}

tlmx *chan_impulse_with_time(void *node) {
  chan_state *state = chan_state_of(node);
  if (!state || !state->impulse || !(state->view.dt > 0.0)) return nullptr;
  tlmx *impulse = state->impulse;
  const int32_t rows = tlmx_rows(impulse);
  const int32_t cols = tlmx_cols(impulse);
  // The column count is widened before 1 is added, so the sum cannot overflow 32 bits.
  tlmx *table = tlmx_new_checked(rows, int64_t{cols} + 1, 0, nullptr, int64_t{1} << 40);
  if (!table) return nullptr;
  double *out = mx_data(table);
  const double *in = mx_data(impulse);
  for (int32_t i = 0; i < rows; ++i) out[i] = static_cast<double>(i) * state->view.dt;
  // Values lie column after column, and each moves one column on to make room for the times. With
  // 4 rows, row 2 of column 1 goes from index 6 to index 10. Without direct access to the data,
  // elements are read one by one.
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t i = 0; i < rows; ++i)
      out[int64_t{c + 1} * rows + i] =
          in ? in[int64_t{c} * rows + i] : tlmx_get(impulse, i, c);
  return table;
}

double chan_rj_total(void *node, double *rj, double *tx_rj, double *sys_rj) {
  // Negative, infinite and NaN entries count as no jitter, so one bad entry cannot spoil the sum.
  auto clamp = [](double x) { return std::isfinite(x) && x > 0.0 ? x : 0.0; };
  tnode *root = tree_root(node);
  const double own = clamp(tree_child_number(root, "rj"));
  chan_tx **records = chan_tx_list(node);
  tnode *first = records && records[0] ? static_cast<tnode *>(obj_owner(records[0])) : nullptr;
  const double first_rj = clamp(tree_child_number(first, "rj"));
  const double sys = clamp(tree_child_number(root, "sysrj"));
  if (rj) *rj = own;
  if (tx_rj) *tx_rj = first_rj;
  if (sys_rj) *sys_rj = sys;
  // The three parts add as independent contributions, by the root of the sum of squares: 3e-12,
  // 4e-12 and 0 give 5e-12. Of the sources, the first alone contributes.
  return std::sqrt(own * own + first_rj * first_rj + sys * sys);
}

tnode *chan_controls_find(void *node, const char *name) {
  return name ? tree_find_child(options_controls(node), name) : nullptr;
}

const char *chan_controls_text(void *node, const char *name) {
  return tree_value_text(chan_controls_find(node, name));
}
