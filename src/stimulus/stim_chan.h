// What the stimulus compiler reads and writes of the channel simulation that runs it. The engine
// lies above the stimulus, so the stimulus declares a table of operations on the engine's channel
// state and its per-source records, and the engine fills it in and installs it. The channel's
// time step comes from channel data's view of the state (`chan_dt_ptr`), with which the engine's
// state begins.
//
// A per-source record begins with the common header and its owner is its source node (the child
// of the channel's "sources" list). Slot 0 of the source array is the primary source, and column
// i of the impulse matrix and of every per-source row belongs to slot i.
//
// Thread rule: the installed table is one process-wide pointer, written and read atomically;
// installing it again (as every new channel state does) is harmless, and the table itself must
// live as long as the process. Without a table every operation answers 0 or NULL.
#pragma once

#include <cstdint>

struct bitgen;
struct tlmx;
struct tnode;

struct stim_chan_ops {
  // The NULL-terminated source records of node's channel in slot order (made on first use and
  // freed with the state), or NULL without a state.
  void **(*tx_list)(void *node);
  // The record of a source node, or NULL.
  void *(*record_of)(tnode *source);
  // The source's bit period (s), 0 when unknown.
  double (*record_bitp)(void *record);
  // The source's driver waveform generator, or NULL.
  bitgen *(*record_bitgen)(void *record);
  // Stores gen as the source's generator, releasing the one it held: 1 when taken, else 0 (the
  // generator then stays the caller's).
  int (*record_set_bitgen)(void *record, bitgen *gen);
  // New matrix of the channel's impulse responses: column 0 the time i x dt, then one column per
  // slot; NULL without a time step or impulse matrix.
  tlmx *(*impulse_with_time)(void *node);
  // Installs the training pattern of the channel's trained model pair on the primary source's
  // generator: 1 when one was installed, else 0.
  int (*train_setup)(void *node);
};

// Installs the table (NULL removes it); returns the one installed before.
const stim_chan_ops *stim_set_chan_ops(const stim_chan_ops *ops);
// The installed table, or NULL.
const stim_chan_ops *stim_chan_ops_installed();

// --- the operations through the installed table (0 or NULL without one) ---

// The channel's source array (`tx_list`).
void **stim_tx_array(void *node);
// Number of records of the source array.
int64_t stim_tx_count(void *node);
void *stim_record_of(tnode *source);
double stim_record_bitp(void *record);
bitgen *stim_record_bitgen(void *record);
int stim_record_set_bitgen(void *record, bitgen *gen);
tlmx *stim_impulse_with_time(void *node);
int stim_train_setup(void *node);

// --- the channel tree ---

// The channel's time step (s) from the state's view; 0 without one.
double stim_chan_dt(void *node);
// The source node that holds node: node itself or an ancestor whose owner is named "sources"
// (without regard to case); NULL when there is none.
tnode *stim_source_node(void *node);
// The source node of a record (its owner), or NULL.
tnode *stim_record_source(void *record);
