// The receiver device: the run-time half of a receiver chain. It holds an ordered list of named
// filter stages, each a component (an opaque pointer) with up to six operations, takes waveform
// blocks, cuts each into sub-blocks and runs, per sub-block, every stage's getwave in list order,
// then every sampler, then every adapt. Stages pass a text back and forth through the caller's
// parameter-out pointer (io) and write clock times into a clock buffer that the device collects.
//
// The device is a parameter tree made by `tree_new_top`("rxdev"), so it carries its own in-memory
// log; every failure is an ABORT recorded there, and once one is recorded `rxdev_getwave` returns
// 0 for every later call. Under the root:
//
//   (rxdev ... (filters (cte1 <rx_stage>) (dfe <rx_stage>)) <rxdev_state>)
//
// Every operation takes the device root or any node of its tree (the root is found through owner
// links) and answers NULL arguments with 0 / NULL. Sample counts and offsets are
// 64-bit throughout. Nothing here is process-wide: two devices may run in two threads at once.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct tlmx;
struct tnode;
struct rx_stage;

// --- stage operations (a result of 0 means failure, anything else success) ---

// Releases the component; run when the stage is released.
using rx_destroy_fn = void (*)(void *component);
// Initialisation with the host's impulse matrix (row_size x (aggressors + 1), column-major, may
// be changed in place), its sample interval and bit time in s, and the parameter text.
using rx_init_fn = int (*)(void *component, double *impulse, int64_t row_size, int64_t aggressors,
                           double sample_interval, double bit_time, const char *params, char **io,
                           rx_stage *stage);
// getwave, sampler and adapt: wave holds n samples that may be changed in place; clock is the
// device's clock buffer, which holds at least n + 1 doubles (room for n clock times in s and a
// terminating value not greater than 0); io is the caller's parameter-out pointer or NULL.
using rx_wave_fn = int (*)(void *component, double *wave, int64_t n, double *clock, char **io,
                           rx_stage *stage);
// The stage's preferred sub-block length for a call of n samples; 0 or less for none.
using rx_setsize_fn = int64_t (*)(void *component, int64_t n);

// One stage; owner its node under "filters", which holds it as a user-data atom.
struct rx_stage {
  obj_header hdr;        // destructor rx_stage_free
  void *component;       // handed as first argument to every operation; not owned unless destroy
                         // is set
  rx_destroy_fn destroy;  // or NULL
  rx_init_fn init;        // or NULL
  char *init_output;      // last io text that init left; owned by the component
  rx_wave_fn getwave;     // or NULL
  char *getwave_output;   // last io text that getwave left; owned by the component
  rx_wave_fn adapt;       // or NULL
  char *adapt_output;     // last io text that adapt left; owned by the component
  rx_wave_fn sampler;     // or NULL
  char *sampler_output;   // last io text that sampler left; owned by the component
  rx_setsize_fn setsize;  // or NULL
};

// The device state, kept as a user-data value of the device root (owner the root).
struct rxdev_state {
  obj_header hdr;         // destructor rxdev_state_free
  double real1;           // first real setting; read by no operation of the chain
  double real2;           // second real setting; read by no operation of the chain
  tnode *params;          // owned; parameter tree given by rxdev_set_params or rxdev_init, or NULL
  tlmx *impulse;          // owned; impulse matrix, one column per response, or NULL
  int64_t block_size;     // samples, caps the stages' sub-block length; 0 or less = none
  rx_stage **stage_list;  // owned array (not the stages): the stages in list order, ended by
                          // NULL; a cache, NULL until rebuilt after a registration
  uint8_t whole_input;    // 1 = every call is one sub-block
  int64_t samples;        // samples of every sub-block run so far (`rxdev_run_block`)
};

// Calls one operation of one stage for a pass (rxop_call_getwave, rxop_call_sampler,
// rxop_call_adapt).
using rxdev_stage_call = int (*)(rx_stage *stage, double *wave, int64_t n, double *clock,
                                 char **io);

// --- registration ---

// Registers a stage named name (compared ignoring case against the stages already there) under
// the device's "filters", creating the device root "rxdev" when device is NULL. A NULL or empty
// name, a NULL component or a name already registered change nothing and report nothing. When
// the stage record cannot be made, ABORT "<root name>: Unable to create filt '<name>'". Returns
// the device root (device itself when it belongs to no tree); NULL when no device can be made.
tnode *rxdev_add_filter(tnode *device, const char *name, void *component, rx_destroy_fn destroy,
                        rx_init_fn init, rx_wave_fn getwave, rx_wave_fn adapt,
                        rx_wave_fn sampler);
// Sets the setsize operation of the stage registered under exactly name (case-sensitive).
// 1; 0 when there is no such stage.
int rxdev_set_blocksize_fn(tnode *device, const char *name, rx_setsize_fn setsize);

// --- settings (each 1; 0 only when the device state cannot be had) ---

int rxdev_set_real1(tnode *device, double value);
int rxdev_set_real2(tnode *device, double value);
// Samples; 0 or less removes the cap.
int rxdev_set_block_size(tnode *device, int64_t value);
// From now on every call is one sub-block.
int rxdev_set_whole_input(tnode *device);
// Replaces the stored impulse by a rows x cols matrix of the column-major values (element
// (r, c) from values[r + rows c]); no matrix for NULL values, a size of 0 or less, or rows x cols
// above kTlmxMaxElements.
int rxdev_set_impulse(tnode *device, const double *values, int64_t rows, int64_t cols);
// Replaces the stored parameter tree by the parse of text (none for NULL or unparsable text).
int rxdev_set_params(tnode *device, const char *text);

// --- running ---

// Stores the impulse (row_size x (aggressors + 1), as `rxdev_set_impulse`) and the parse of
// params, then runs every stage's init in list order with these arguments, keeping a changed
// *io in the stage's init output. The first init that returns 0 records ABORT
// "filter '<name>' failed during initialization" and stops. Returns the last init's result; 0
// when no stage has an init, for a NULL device or bit_time <= 0.
int rxdev_init(tnode *device, double *impulse, int64_t row_size, int64_t aggressors,
               double sample_interval, double bit_time, const char *params, char **io);
// Runs the passes over the n samples of wave in sub-blocks of `rxdev_block_size`(device, n)
// samples (the last one holds what remains). The positive clock times the stages leave at the
// start of the clock buffer, at most as many as the sub-block has samples, are appended to
// clock_out (optional) in order; when fewer than n were collected, -1.0 follows the last. So
// clock_out needs room for n doubles, and nothing past the times and the -1.0 is written.
// A failing stage skips the rest of its sub-block (the next ones still run). Returns 1 when the
// device's log holds no ABORT afterwards (also from earlier calls); 0 for a NULL device or wave,
// n <= 0, or when the stage list or the clock buffer cannot be had (nothing run then).
int rxdev_getwave(tnode *device, double *wave, int64_t n, double *clock_out, char **io);
// One sub-block: the getwave pass, then, when it returned non-zero, the sampler pass, then, when
// that returned non-zero, the adapt pass; the sub-block's n samples are counted in the device
// state. The result of the last pass run. clock must hold n + 1 doubles.
int rxdev_run_block(tnode *device, double *wave, int64_t n, double *clock, char **io);
// One pass: call for every stage in list order. The first 0 stops the pass and records ABORT
// "filter '<name>' failed during '<pass>'" (`rxdev_op_name`). The last stage's result; 0 for an
// empty list (no report).
int rxdev_pass(tnode *device, double *wave, int64_t n, double *clock, char **io,
               rxdev_stage_call call);
// The per-stage calls of the three passes: 1 for a NULL stage or an empty operation slot;
// otherwise the operation's result, a changed *io (io given) kept in the stage's output slot.
int rxop_call_getwave(rx_stage *stage, double *wave, int64_t n, double *clock, char **io);
int rxop_call_sampler(rx_stage *stage, double *wave, int64_t n, double *clock, char **io);
int rxop_call_adapt(rx_stage *stage, double *wave, int64_t n, double *clock, char **io);
// The name of the pass a per-stage call belongs to: "getwave", "sampler" or "adapt"; "pass" for
// any other call. A constant text.
const char *rxdev_op_name(rxdev_stage_call call);

// --- queries ---

// Sub-block length for a call of n samples: n with whole_input set; else the smallest positive
// min(setsize(component, n), n) over the stages that have a setsize, lowered to block_size when
// that is positive and smaller; n when no stage reports a length. 0 when there is no stage list.
int64_t rxdev_block_size(tnode *device, int64_t n);
// The cached stage array (rebuilt when missing), NULL-terminated, owned by the device state.
// NULL when the state or the array cannot be had.
rx_stage **rxdev_stage_list(tnode *device);
// The stage registered under name, compared ignoring case; NULL for none or a NULL name.
rx_stage *rxdev_find_stage(tnode *device, const char *name);
// The component of that stage, or NULL.
void *rxdev_stage_component(tnode *device, const char *name);
// The last io text that the named stage's operation op ("init", "getwave", "sampler" or
// "adapt", ignoring case) left; NULL for another op name, no such stage or no text.
const char *rxdev_stage_output(tnode *device, const char *name, const char *op);
// Samples of every sub-block run so far; 0 for NULL.
int64_t rxdev_sample_count(tnode *device);
// The device state, created on first use; NULL for NULL, a node outside any tree or when it
// cannot be made.
rxdev_state *rxdev_get_state(tnode *device);

// --- release ---

// Type destructors. The device root is released with obj_release, which releases every stage
// (running destroy(component) when both are set) and the state.
void rx_stage_free(void *rec);
// Frees the stage array (not the stages), releases the impulse and the params, frees the record.
void rxdev_state_free(void *rec);
