// The channel state of a simulation run: one `chan_state` per channel (the top channel and every
// repeater or probe channel), the first user datum of the channel tree's root, and one `chan_tx`
// per child of the channel's "sources" list, a user datum of that child. The two records hold what
// the block loop needs: time step, bit periods, the impulse matrix, each source's simulation
// object and driver generator, block buffers, clock times, eyes and sample counters.
//
// The state begins with channel data's `chan_state_view` (channel/chan_state.h): its header and
// kind tag are the state's, its `dt` is the channel's time step and its bit-period pointer is the
// state's `first_bitp_ref`, pointed at the slot-0 record's `bitp` when slot 0 is filled. Channel
// data's `chan_state_cached`, `chan_dt_ptr` and `chan_bitp_value` therefore serve the engine too.
// After the view (state) or the header (source record) both records carry the same head.
//
// Every accessor takes any node of a channel tree or any record reached from one by owner links
// (a `chan_state`, a `chan_tx`, an `ami_model`); NULL and a missing item give 0 or NULL.
//
// Thread rule: the records belong to their channel tree and are used by one thread at a time; the
// only process-wide item is the stimulus compiler's table of channel operations, which
// `chan_state_new` installs (an atomic pointer to a constant table; installing again is harmless).
#pragma once

#include <cstdint>

#include "channel/chan_state.h"
#include "foundation/obj.h"

struct bitgen;
struct chan_state;
struct eye_acc;
struct list;
struct ring;
struct tlmx;
struct tnode;

// Kind tags of the engine's records in their common header.
constexpr uint32_t kChanStateKind = kChanStateViewKind;  // `chan_state` (the view's tag)
constexpr uint32_t kChanTxKind = 1;                        // `chan_tx`
constexpr uint32_t kAmiModelKind = 2;                      // `ami_model` (ami_host.h)

// The head both records share.
struct chan_head {
  double *dt_ref;       // the owning channel's `dt`; set at creation; not owned
  chan_state *state;    // the owning channel state (a state points to itself); not owned
  list *models;         // owned list (not its items): the `ami_model` records attached here in
                        // load order: receiver models on the state, transmitter models on a
                        // source; the records belong to their model items
  double *block;        // owned, `block_size` doubles or NULL: the state's received block; a
                        // source's own output block (step superposition, fixed blocks)
  tlmx *model_filter;   // owned, n x 1 or NULL: equivalent filter of the attached AMI models
  ring *wave_ring;      // owned or NULL: state: recorded output ("wavecnt"); slot-0 source:
                        // recorded driver samples ("tx")
  ring *input_ring;     // owned or NULL: state: receiver input ("rxin"); slot-0 source:
                        // transmitter input ("txin")
  eye_acc *eye;         // owned or NULL: state: the receiver eye; slot-0 source with
                        // "probealleyes": the transmitter output eye
  eye_acc *input_eye;   // owned or NULL: state with "probealleyes": receiver input eye; slot-0
                        // source: transmitter input eye
};

struct chan_tx;

struct chan_state {
  chan_state_view view;  // hdr: kind kChanStateKind, owner the channel root; view.dt is the
                         // channel's `dt` (s); view.first_bitp is `first_bitp_ref`
  chan_head head;
  tlmx *impulse;           // owned, rows x sources: row i the responses at i x dt, column c the
                           // source of impulse id c
  uint8_t ext_clock;       // a receiver model delivers clock times; the eye takes them
  double *clock_times;     // owned, `block_size` doubles; [0] is -1 until a model writes times
  int64_t snap_interval;   // samples between eye snapshots ("eye_snap_interval"), 0 for none
  int64_t snap_count;      // eye snapshot files written so far
  chan_tx *primary_tx;     // record of the primary source; not owned
  double bitp;             // s, the smallest bit period of the channel and its sources
  chan_tx **tx;            // owned array of tx_slots entries (sources + 1), zero-filled: source
                           // records by impulse id, slot 0 the primary; NULL-terminated
  int64_t tx_slots;        // entries of `tx`, the last always NULL
  chan_tx **tx_list;       // owned or NULL: `tx` up to its first empty slot plus a NULL, built
                           // on demand by `chan_tx_list`
  int64_t samples_done;    // samples simulated
  int64_t total_samples;   // samples to simulate, whole blocks
  int64_t block_start;     // index of the first sample of the current block
  int64_t block_size;      // samples per block
  int64_t block_index;     // index of the current block
  uint8_t bitsim;          // the channel runs in step-superposition mode
  uint8_t debug_getwave;   // controls hold "debugamigetwave"
  uint8_t debug;           // controls hold "debug"
  uint8_t debug_nosrc;     // the "debug" entry holds "nosrc"
  uint8_t train_done;      // a trained model has finished training
  uint8_t train_done_seen; // the eye has been prepared again after `train_done`
};

struct chan_tx {
  obj_header hdr;  // kind kChanTxKind, owner the source node
  chan_head head;
  struct bitgen *bitgen;  // owned or NULL: the source's driver waveform generator
  void *sim;              // owned or NULL: `blkconv`, `blkflt` or `step_sim` (released with
                          // obj_release)
  double ref_lo;          // V, "impfile" "ref" "lo" of the primary source, else 0
  double ref_hi;          // V, "impfile" "ref" "hi" of the primary source, else 0
  double bitp;            // s, the source's bit period, > 0 once compiled
  tlmx *xtalk_pair;       // owned or NULL, rows x 2: non-primary source of a multi-source channel:
                          // column 0 the primary channel's response, column 1 its own, at dt
  int32_t imp_id;         // impulse id: column of `impulse`, slot of `tx`; 0..sources-1
  tlmx *bitstream;        // owned or NULL, block_size x 1: the block of driver samples the
                          // transmitter models process in place
  tlmx *input_record;     // owned or NULL, block_size x 1: driver samples kept for "wavecnt"
                          // "incsrc"
};

// --- records ---

// New channel state owned by root (not yet attached): dt_ref at its own dt, state at itself,
// first_bitp_ref NULL, dt 0. Installs the stimulus compiler's channel operations. NULL for NULL
// or when out of memory.
chan_state *chan_state_new(tnode *root);
// New source record owned by source, its head pointing at state (dt_ref at the state's dt).
// NULL for a NULL source or when out of memory.
chan_tx *chan_tx_new(tnode *source, chan_state *state);
// Type destructors (the generic release runs them): a state frees its head objects, `impulse`,
// `clock_times`, `tx` and `tx_list`; a source record its head objects, `bitgen`, `sim`,
// `xtalk_pair`, `bitstream` and `input_record`.
void chan_state_free(void *rec);
void chan_tx_free(void *rec);

// The record itself when rec is a `chan_state` / `chan_tx`, else NULL.
chan_state *chan_state_cast(void *rec);
chan_tx *chan_tx_cast(void *rec);
// The head of a `chan_state` or `chan_tx`, else NULL.
chan_head *chan_head_of(void *rec);

// --- accessors ---

// The channel state of node's channel: a state itself, a source record's `state` (filled from the
// tree when empty), else the first user datum of the tree root when it is a `chan_state`.
chan_state *chan_state_of(void *node);
// The channel's `impulse` matrix / receiver eye / `ext_clock` flag.
tlmx *chan_impulse(void *node);
eye_acc *chan_eye(void *node);
int chan_ext_clock(void *node);
// The channel's time step (s), 0 without a state.
double chan_dt_value(void *node);
// The child of "sources" that holds node (climbing owner links from a node or a record).
tnode *chan_source_node(void *node);
// The `chan_tx` of that source node, or NULL.
chan_tx *chan_source_state(void *node);
// The record's `models` list (a state's or a source record's; a node gives its source's record,
// else the channel state's).
list *chan_models(void *rec);
// `block_size` of the record's channel.
int64_t chan_block_size(void *rec);
// The record's `block` with *count (optional) := block size; without one the last completed
// output block of its convolver and its length, NULL while a block is partly filled.
double *chan_block_output(void *rec, int64_t *count);
// A source record's `bitstream` data when it has one, else `chan_block_output`.
double *chan_block_input(void *rec);
// The NULL-terminated source records of node's channel in slot order (`tx` up to its first empty
// slot), built on first use and freed with the state; NULL without a state or `tx`.
chan_tx **chan_tx_list(void *node);
// New matrix: column 0 the time i x dt, columns 1.. those of `impulse`; NULL without a time step
// or impulse matrix. Owned by the caller.
tlmx *chan_impulse_with_time(void *node);
// sqrt(rj^2 + txrj^2 + sysrj^2) of the root's "rj", the "rj" of the slot-0 source's node and the
// root's "sysrj", each clamped to 0 from below; the three parts through the optional outs.
double chan_rj_total(void *node, double *rj, double *tx_rj, double *sys_rj);
// The entry name of the channel's "options" "controls" / its first value as text; NULL when
// missing.
tnode *chan_controls_find(void *node, const char *name);
const char *chan_controls_text(void *node, const char *name);

// --- compilation ---

// Creates and fills the channel state and source records of node's channel, chooses the time
// step, builds the impulse matrices, checks the bit rate against the top channel, sets
// `primary_tx`, records the impulse SNR statistics before ("ref") and after ("postami") loading
// the AMI models, and copies the crosstalk responses into the impulse matrix. 1 on success and
// when the channel was compiled before; 0 after an ABORT in the channel's log.
int chan_compile(tnode *node);
// Builds `impulse`, `tx` (with each record's `imp_id`) and the `xtalk_pair` matrices. Impulse
// ids: the primary (or a lone source) 0; every other source in list order the first "id" value of
// its "impfile" when that is an integer 1 .. sources - 1 not yet taken, else the lowest free id,
// so that every slot of `tx` fills once. 1; 0 after an ABORT, without a time step or when the
// source set does not compile.
int chan_impulse_compile(tnode *root);
// Rows of the impulse matrix for the longest response maxdur (s) at the time step dt (s):
// maxdur / dt + 1, rounded up when its fraction exceeds 0.5; with pow2 the smallest power of two
// not below that, counting from 2. 0 when it is not finite, negative or above 2^28.
int64_t chan_impulse_rows(double maxdur, double dt, int pow2);
// `primary_tx` := the record of the primary source: the source the source set made primary (the
// last child of "sources" holding "primary"), a lone source itself. 1 when set, else 0.
int chan_set_primary(tnode *root);
// Column i of `impulse` := column 1 of slot i's `xtalk_pair`, for the slots 1 .. first empty.
int chan_copy_xtalk_columns(tnode *root);
// 1 when this channel's slot-0 bit period equals the top channel's; 0 without a message when it is
// 0; 0 with an ABORT when they differ.
int chan_bitrate_check(tnode *root);
