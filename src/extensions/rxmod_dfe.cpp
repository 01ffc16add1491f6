/*
 * Equalises the waveform block by block through a DFE and turns each block's eye or clock
 * decisions into votes for the transmitter. Construction runs the training set-up, which fixes the
 * control block before the samplers sized from it are built. Each block call then steps the
 * samples, gathers probes and 3-state results at the clock ticks and passes the processed wave to
 * the vote step, which uses one vote source and may write a reply. Votes, decision ids and the
 * sample counter live in the section record and carry over between calls.
 */
#include "extensions/rxmod_dfe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dfecdr/arr.h"
#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "extensions/adapt_size.h"
#include "foundation/list.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/rxdfe.h"
#include "models/sampadapt.h"
#include "numerics/tlmx.h"

namespace {

int64_t integer_of(tnode *node) { return sat_i64(tree_value_number(node)); }

int64_t samples_per_ui(const rxdfe *r) { return sat_i64(r->bit_time / r->sample_interval); }

// The control block in UIs.
int64_t control_uis(const rxdfe *r) {
  const int64_t spb = samples_per_ui(r);
  // A sample interval longer than the bit time truncates to 0 samples per UI, so the guard avoids
  // a division by zero.
  return spb > 0 ? r->control_samples / spb : 0;
}

// The braces forbid a narrowing conversion, so this compiles only where long can hold every
// int64_t.
text_owned integer_text(int64_t value) { return text_owned(str_printf("%ld", long{value})); }

// Raises the settings' adapt size to the control block in UIs.
void raise_adapt_size(tnode *settings, int64_t uis) {
  // An explicit "adapt_size" takes precedence over voter times scaler, so writing it is enough.
  // With voter 8, scaler 4 and a block of 100 UIs, the size goes from 32 to 100 while the voter
  // window stays 8.
  if (adapt_size_voter(settings, nullptr) >= uis) return;
  text_owned text(integer_text(uis));
  if (text) tree_set_child_value(settings, "adapt_size", text.get());
}

// A sampler from a copy of the settings named "adapt"; NULL when none is made.
sampadapt *sampler_from_copy(rxdfe *r, tnode *settings, int64_t uis, bool check_on) {
  // Renaming and resizing happen on a copy, so the section's own settings keep their name and
  // size; the copy is released on return.
  obj_owned<tnode> copy(tree_copy(settings));
  if (!copy) return nullptr;
  tree_set_name(copy.get(), "adapt");
  if (check_on) {
    tnode *on = tree_find_child(copy.get(), "adapt_on");
    if (on && integer_of(on) == 0) return nullptr;
  }
  raise_adapt_size(copy.get(), uis);
  return sampadapt_new(r->sample_interval, r->bit_time, copy.get());
}

// The per-tap samplers of the first "adapt_backchannel" list.
void tap_samplers_setup(rxdfe *r) {
  tnode *list_node = tree_find(r->params, "adapt_backchannel");
  if (!list_node) return;
  const int64_t uis = control_uis(r);
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_sublist(list_node, &cursor); child;
       child = tree_next_sublist(&cursor)) {
    const char *name = tree_name(child);
    if (!text_is_numeric(name)) continue;
    const int64_t tap = sat_i64(num_parse(name));
    if (tap == 0 || tap > kRxdfeMaxBackchannelTap || tap < -kRxdfeMaxBackchannelTap) continue;
    tnode *on = tree_find_child(child, "adapt_on");
    if (on && integer_of(on) == 0) continue;
    // The tap index moves one step towards 0: 3 becomes 2 and -2 becomes -1. Unlike the cursor
    // samplers, this and the raised size are written into the params tree itself.
    text_owned dfe_tap(integer_text(tap > 0 ? tap - 1 : tap + 1));
    if (!dfe_tap || !tree_set_child_value(child, "adapt_dfe_taps", dfe_tap.get())) continue;
    raise_adapt_size(child, uis);
    sampadapt *sampler = sampler_from_copy(r, child, uis, false);
    if (!sampler) continue;
    tree_add_userdata(child, sampler, obj_release);
    // The add is confirmed by looking for the sampler among the child's userdata. Once found, the
    // child owns it and the vote table only borrows the pointer, so the params must live as long
    // as the table is used.
    tnode *data_cursor = nullptr;
    bool held = false;
    for (void *data = tree_first_userdata(child, &data_cursor); data;
         data = tree_next_userdata(&data_cursor))
      held = held || data == sampler;
    if (!held) {
      obj_release(sampler);
      continue;
    }
    // A tap named twice keeps its first sampler.
    bool known = false;
    // A later duplicate's sampler stays attached to its child but gets no row, so the block step
    // does not run it.
    for (int32_t i = 0; i < r->tap_vote_count; ++i) known = known || r->tap_votes[i].tap == tap;
    if (known) continue;
    auto *rows = static_cast<rxdfe_tap_vote *>(
        mem_calloc(r->tap_vote_count + 1, static_cast<int32_t>(sizeof(rxdfe_tap_vote))));
    // The old table is freed only after the larger one exists and is filled, so running out of
    // memory loses just this tap's row.
    if (!rows) continue;
    if (r->tap_vote_count > 0)
      std::memcpy(rows, r->tap_votes, sizeof(rxdfe_tap_vote) * size_t(r->tap_vote_count));
    mem_free(r->tap_votes);
    r->tap_votes = rows;
    r->tap_votes[r->tap_vote_count++] = {tap, sampler, 0, 0};
  }
}

const rxdfe_tap_vote *tap_row(const rxdfe *r, int64_t tap) {
  for (int32_t i = 0; i < r->tap_vote_count; ++i)
    if (r->tap_votes[i].tap == tap) return &r->tap_votes[i];
  return nullptr;
}

bool is_reply_tap(rxdfe *r, int64_t tap) {
  for (int32_t i = 0; i < tlmx_rows(r->reply_taps); ++i)
    if (tlmx_get(r->reply_taps, i, 0) == static_cast<double>(tap)) return true;
  return false;
}

// The vote a reply tap gets.
int64_t vote_for(rxdfe *r, int64_t tap) {
  // Passed as a callback to the reply builder. Once per-tap samplers exist, a reply tap without a
  // row gets 0 instead of falling back to the cursor or clock votes.
  if (!is_reply_tap(r, tap)) return 0;
  if (r->tap_votes) {
    const rxdfe_tap_vote *row = tap_row(r, tap);
    return row ? row->decision : 0;
  }
  if (r->pre_sampler && tap == -1) return r->pre_vote;
  // Without a post-cursor sampler the clock recovery's vote balance stands for it.
  return r->post_sampler ? r->post_vote : r->votes;
}

// A probe of the DFE's state at the latest tick.
dfe_probe *probe_new(dfe_state *dfe) {
  auto *probe = static_cast<dfe_probe *>(mem_calloc(1, sizeof(dfe_probe)));
  if (!probe) return nullptr;
  // With this hook set, releasing the probe through obj_release also frees its arrays, which the
  // probe list relies on.
  obj_set_hooks(probe, dfe_capture_free);
  arr *data = nullptr, *edge = nullptr, *precursor = nullptr;
  dfe_get_captures(dfe, &data, &edge, &precursor);
  probe->data = data ? arr_copy(data) : nullptr;
  probe->edge = edge ? arr_copy(edge) : nullptr;
  probe->precursor = precursor ? arr_copy(precursor) : nullptr;
  probe->taps = dfe_taps_volts(dfe);
  probe->summary = dfe_levels_table(dfe);
  return probe;
}

// Empties a list of the block; the block's first item makes it anew, with the item's release.
void clear_list(list **lst) {
  obj_release(*lst);
  *lst = nullptr;
}

void record_tick(rxdfe *r, double time, double *clock, int64_t *clocks) {
  // Probes and clock times are gathered only when the caller passes a clock array, whereas the
  // 3-state result is recorded at every tick.
  if (clock) {
    r->last_clock_time = time;
    clock[(*clocks)++] = time;
    arr *data = nullptr;
    dfe_get_captures(r->dfe, &data, nullptr, nullptr);
    if (data) {
      if (dfe_probe *probe = probe_new(r->dfe))
        if (!list_push_back(&r->probes, probe, 0, obj_release)) obj_release(probe);
    }
  }
  int32_t state = dfe_3state_result(r->dfe, nullptr);
  list_push_back(&r->tick_states, &state, sizeof(state), mem_free);
}

void reply(rxdfe *r, char **io) {
  // The reply replaces the request in *io; its text belongs to the record, so the caller must not
  // free it.
  if (io) *io = rxmod_dfe_rx2tx(r, io);
}

// One sampler over the block, owned by the section's module record (when the section runs as a
// module) so that its steps read this chain's publications; the record has no code of its own.
void sampler_update(rxdfe *r, sampadapt *sampler, double *wave, int64_t n, const double *clock) {
  if (r->module) obj_set_owner(sampler, r->module);
  sampadapt_update(sampler, wave, n, clock, nullptr);
}

// The votes of the block: per-tap samplers, else cursor samplers, else the control block.
void block_votes(rxdfe *r, double *wave, int64_t n, const double *clock, char **io) {
  if (r->tap_votes) {
    bool decided = false;
    for (int32_t i = 0; i < r->tap_vote_count; ++i) {
      rxdfe_tap_vote &row = r->tap_votes[i];
      if (!row.sampler) continue;
      sampler_update(r, row.sampler, wave, n, clock);
      row.decision = sampadapt_result(row.sampler, &row.last_id);
      decided = decided || row.decision != 0;
    }
    // One tap with a non-zero decision is enough for a reply, which then covers the whole request.
    if (decided && io) reply(r, io);
  } else if (r->post_sampler || r->pre_sampler) {
    // The ids from before the update show whether a sampler reached a new decision; a reply goes
    // out only when one of them changed, even if the vote itself is the same.
    const int64_t post_id = r->post_id, pre_id = r->pre_id;
    if (r->post_sampler) {
      sampler_update(r, r->post_sampler, wave, n, clock);
      r->post_vote = sampadapt_result(r->post_sampler, &r->post_id);
    }
    if (r->pre_sampler) {
      sampler_update(r, r->pre_sampler, wave, n, clock);
      r->pre_vote = sampadapt_result(r->pre_sampler, &r->pre_id);
    }
    if ((r->post_id != post_id || r->pre_id != pre_id) && io) reply(r, io);
  } else if (io && r->samples_since_reply >= r->control_samples) {
    reply(r, io);
    r->samples_since_reply = 0;
    r->votes = 0;
  }
  // Reached with a full counter when samplers do the voting or no io was given; the branch above
  // has already reset it otherwise.
  if (r->samples_since_reply >= r->control_samples) {
    r->samples_since_reply = 0;
    if (!r->post_sampler) {
      r->post_vote = 0;
      r->votes = 0;
    }
  }
}


bool has_samplers(const rxdfe *r) { return r->tap_votes || r->post_sampler || r->pre_sampler; }

}  // namespace

void dfe_capture_free(void *rec) {
  auto *probe = static_cast<dfe_probe *>(rec);
  // Being the probe's own release hook, it ends with mem_free on the block rather than another
  // obj_release.
  if (!probe) return;
  arr_free(probe->data);
  arr_free(probe->edge);
  arr_free(probe->precursor);
  arr_free(probe->taps);
  arr_free(probe->summary);
  mem_free(probe);
}

void *rxmod_dfe_new(double sample_interval, double bit_time, const char *section_text) {
  text_owned text(rx_dfe_section_text(section_text));
  rxdfe *record = nullptr;
  // When no DFE text can be derived, the section text is used as it stands.
  if (!rxdfe_create(sample_interval, bit_time, text ? text.get() : section_text, &record))
    return nullptr;
  record->reply_taps = tlmx_new(2, 1, 0, nullptr);
  if (!record->reply_taps || !rxmod_dfe_training(record)) {
    obj_release(record);
    return nullptr;
  }
  tlmx_set(record->reply_taps, 0, 0, -1);
  tlmx_set(record->reply_taps, 1, 0, 1);
  return record;
}

int rxmod_dfe_training(rxdfe *r) {
  if (!r) return 0;
  obj_owned<tnode> train(rxdfe_read_train_file(r->params));
  const double uis = static_cast<double>(train_control_size(train.get()));
  // Must come before the samplers are built, as they take their size from control_samples. 1000
  // UIs at 16 samples each give 16000; the floor of 1 keeps the control block from being empty.
  r->control_samples = std::max<int64_t>(sat_i64(uis * r->bit_time / r->sample_interval), 1);
  const int64_t train_uis =
      train ? integer_of(tree_find(train.get(), "max_train_time")) : kRxdfeDefaultTrainUis;
  r->max_train_samples = sat_mul64(samples_per_ui(r), train_uis);
  tap_samplers_setup(r);
  train_backchannel_cursors(r, 0);
  train_backchannel_cursors(r, 1);
  return 1;
}

int train_backchannel_cursors(rxdfe *r, int precursor) {
  if (!r) return 0;
  tnode *settings = nullptr;
  if (precursor) {
    settings = tree_find(r->params, "adapt_backchannel_precursor");
  } else {
    settings = tree_find(r->params, "sampler");
    if (!settings) settings = tree_find(r->params, "adapt_backchannel_postcursor");
  }
  if (!settings) return 0;
  sampadapt *sampler = sampler_from_copy(r, settings, control_uis(r), true);
  if (!sampler) return 0;
  // References let one path serve both cursors. A failed build has returned by now, so an earlier
  // sampler is replaced only when its successor exists.
  sampadapt *&slot = precursor ? r->pre_sampler : r->post_sampler;
  obj_free_fn &release = precursor ? r->pre_release : r->post_release;
  if (release && slot) release(slot);
  slot = sampler;
  release = obj_release;
  return 1;
}

int rxmod_dfe_getwave(double *wave, int64_t n, double *clock, char **io, rxdfe *record) {
  if (!record || !wave || n <= 0) return 0;
  rxdfe *r = record;
  // The lists are emptied at the start, not the end, so the last block's probes and states stay
  // readable between calls.
  clear_list(&r->probes);
  clear_list(&r->tick_states);
  const bool states = dfe_get_return_state(r->dfe) != 0;
  // Early and late votes are counted only when no sampler supplies the votes.
  const bool count_votes = !has_samplers(r);
  tlmx *capture = r->retimer_capture;
  const int64_t capture_rows = tlmx_rows(capture);
  int64_t clocks = 0;
  for (int64_t j = 0; j < n; ++j) {
    double time = -1, state = 0;
    int32_t early = 0, late = 0, decision = 0;
    const double equalised = dfe_step_sample(r->dfe, wave[j], &time, &early, &late, &decision,
                                             &state);
    // The wave is overwritten in place, so the samplers in block_votes see the processed samples,
    // not the input.
    wave[j] = states ? state : equalised;
    // Capture stops once the table is full; retimer_fill carries the position over to the next
    // block.
    if (capture && r->retimer_fill < capture_rows) {
      const auto row = static_cast<int32_t>(r->retimer_fill++);
      tlmx_set(capture, row, 0, state);
      tlmx_set(capture, row, 1, decision);
    }
    // The time starts at -1 for each sample, so a positive value marks a tick. At most one tick
    // per sample keeps the clock index below n.
    if (time > 0) record_tick(r, time, clock, &clocks);
    ++r->total_samples;
    if (count_votes) {
      if (early)
        ++r->votes;
      else if (late)
        --r->votes;
    }
    ++r->samples_since_reply;
  }
  // With a tick on all n samples there is no room for the -1, so readers must also stop at n.
  if (clock && clocks < n) clock[clocks] = -1;
  block_votes(r, wave, n, clock, io);
  return 1;
}

char *rxmod_dfe_rx2tx(rxdfe *record, char **io) { return rxdfe_rx2tx_voted(record, io, vote_for); }

void *rxmod_build_dfe_section(const rx_section_args *args, char ** /*detail*/) {
  // The detail argument is left unwritten, so a failed build shows only as NULL.
  return rxmod_dfe_new(args->sample_interval, args->bit_time, args->text);
}
