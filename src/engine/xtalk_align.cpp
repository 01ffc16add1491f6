// Crosstalk alignment: random or peak-aligned shifts of the aggressor columns of the impulse
// matrix, and the worst-case stimuli of the aggressors.
#include "engine/xtalk_align.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/chan_state.h"
#include "engine/chan_tree_impl.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_util.h"
#include "stateye/xtalk_shift.h"
#include "stimulus/stim_compile.h"

namespace {

using engine_impl::line_of;
using engine_impl::format_double;
using engine_impl::remove_children;
using engine_impl::root_log;
using engine_impl::value_integer;
using engine_impl::value_number;

// Largest matrix of crosstalk responses (rows x 2) made here: as the channel's impulse allows.
constexpr int64_t kMaxPairValues = int64_t{1} << 28;

tnode *root_of(void *node) {
  if (chan_state *state = chan_state_cast(node)) return tree_root(state);
  return tree_root(node);
}

// +1 for values >= 0, else -1.
int sign_of(double v) { return v >= 0.0 ? 1 : -1; }

// The source records of the filled slots of `tx`, in slot order (up to the first empty slot).
std::vector<chan_tx *> filled_slots(chan_state *state) {
  std::vector<chan_tx *> slots;
  for (int64_t i = 0; state->tx && i < state->tx_slots && state->tx[i]; ++i)
    slots.push_back(state->tx[i]);
  return slots;
}

// The shuffled generator reseeds only from a negative state (or on its first use in the
// process); every seed is therefore handed over as a distinct negative state, so that a seed
// gives the same shifts on every run.
int32_t reseeding_state(int64_t seed) {
  if (seed < 0) return seed < std::numeric_limits<int32_t>::min()
                          ? std::numeric_limits<int32_t>::min() + 1
                          : static_cast<int32_t>(seed);
  if (seed == 0) return std::numeric_limits<int32_t>::min();
  if (seed > std::numeric_limits<int32_t>::max()) return -std::numeric_limits<int32_t>::max();
  return -static_cast<int32_t>(seed);
}

tnode *stimulus_of(chan_tx *tx) {
  return tree_find_child(static_cast<tnode *>(obj_owner(tx)), "stimulus");
}

}  // namespace

int xtalk_set_impulse(void *node, tlmx *m) {
  chan_state *state = chan_state_of(root_of(node));
  if (!state || !m) {
    obj_release(m);
    return 0;
  }
  obj_release(state->impulse);
  state->impulse = m;
  obj_set_owner(m, state);
  const int32_t rows = tlmx_rows(m);
  const int32_t cols = tlmx_cols(m);
  const std::vector<chan_tx *> slots = filled_slots(state);
  for (size_t i = 1; i < slots.size(); ++i) {
    chan_tx *tx = slots[i];
    obj_release(tx->xtalk_pair);
    tx->xtalk_pair = tlmx_new_checked(rows, 2, 0, tx, kMaxPairValues);
    if (!tx->xtalk_pair) continue;
    const auto col = static_cast<int32_t>(i);
    for (int32_t r = 0; r < rows; ++r) {
      tlmx_set(tx->xtalk_pair, r, 0, tlmx_get(m, r, 0));
      tlmx_set(tx->xtalk_pair, r, 1, col < cols ? tlmx_get(m, r, col) : 0.0);
    }
  }
  return 1;
}

int xtalk_phase(void *node) {
  tnode *root = root_of(node);
  chan_state *state = chan_state_of(root);
  tnode *entry = tree_find_child(options_controls(root), "xtalkphase");
  if (!state || !entry || !state->impulse || tlmx_cols(state->impulse) < 2) return 0;
  const double dt = state->view.dt;
  if (!(dt > 0.0)) return 0;
  obj_owned<tlmx> bits(stim_bitp_row(root));
  if (!bits || tlmx_cols(bits.get()) < 1) return 0;

  msg_report(root_log(root), "INFO", " processing '%s'", line_of(entry).c_str());
  tnode *rand = tree_find_child(entry, "rand");
  int32_t state_seed = reseeding_state(value_integer(tree_find_child(rand, "seed")));
  const double first_bitp = tlmx_get(bits.get(), 0, 0);
  const int64_t limit =
      sat_i64(value_number(tree_find_child(entry, "maxdel")) * first_bitp / dt);
  const int32_t sources = tlmx_cols(bits.get());
  for (int32_t c = 0; c < sources; ++c) tlmx_set(bits.get(), 0, c, tlmx_get(bits.get(), 0, c) / dt);

  tlmx *shifted = xtalk_shift_columns(state->impulse, bits.get(), rand ? &state_seed : nullptr,
                                      limit, 0);
  return xtalk_set_impulse(root, shifted);
}

tlmx *xtalk_autobad_table(tlmx *impulse) {
  if (!impulse) return nullptr;
  obj_owned<tlmx> extrema(tlmx_col_extrema_re(impulse));
  const int32_t cols = tlmx_cols(impulse);
  tlmx *table = extrema ? tlmx_new_checked(2, cols, 0, nullptr, kMaxPairValues) : nullptr;
  if (!table) return nullptr;
  // Row 1 of the extrema holds each column's largest value, row 3 its row index.
  double latest = 0.0;
  for (int32_t c = 0; c < cols; ++c) latest = std::fmax(latest, tlmx_get(extrema.get(), 3, c));
  const int first_sign = sign_of(tlmx_get(extrema.get(), 1, 0));
  for (int32_t c = 0; c < cols; ++c) {
    tlmx_set(table, 0, c, latest - tlmx_get(extrema.get(), 3, c));
    const bool invert = c > 0 && sign_of(tlmx_get(extrema.get(), 1, c)) == first_sign;
    tlmx_set(table, 1, c, invert ? 1.0 : 0.0);
  }
  return table;
}

int xtalk_autobad(void *node) {
  tnode *root = root_of(node);
  chan_state *state = chan_state_of(root);
  if (!state || !tree_find_child(options_controls(root), "autobadxtalk")) return 0;
  const std::vector<chan_tx *> slots = filled_slots(state);
  if (slots.size() < 2) return 0;
  obj_owned<tlmx> table(xtalk_autobad_table(state->impulse));
  if (!table) return 0;

  // The primary's stimulus without its own delay and polarity is every aggressor's stimulus.
  tnode *primary = stimulus_of(slots[0]);
  remove_children(primary, "delay");
  remove_children(primary, "invert");
  obj_owned<tnode> pattern(primary ? tree_copy(primary) : nullptr);

  const double dt = state->view.dt;
  const int32_t cols = tlmx_cols(table.get());
  for (size_t i = 0; i < slots.size(); ++i) {
    auto *source = static_cast<tnode *>(obj_owner(slots[i]));
    if (i > 0) {
      remove_children(source, "stimulus");
      if (pattern) {
        tnode *copy = tree_copy(pattern.get());
        if (!tree_add_node(source, copy)) obj_release(copy);
      }
    }
    tnode *stimulus = tree_find_child(source, "stimulus");
    const auto col = static_cast<int32_t>(i);
    if (!stimulus || col >= cols) continue;
    const double delay = tlmx_get(table.get(), 0, col) * dt;
    if (delay > 0.0) tree_add_child_value(stimulus, "delay", format_double(num_format(), delay).c_str());
    if (tlmx_get(table.get(), 1, col) != 0.0) {
      tnode *invert = tree_new_list("invert");
      if (!tree_add_node(stimulus, invert)) obj_release(invert);
    }
  }
  return 1;
}
