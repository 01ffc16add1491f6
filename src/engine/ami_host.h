// The engine as host of other AMI model libraries. A channel's command tree names, for the
// receiver (the channel root's "ami" list) and for each transmitter source (a source's "ami"
// list), the model libraries to run; each element of such a list is a model item named by its
// library, whose "Reserved_Parameters" and "Model_Specific" lists stand directly under it or one
// level further down (stimulus/ami_params.h). The host loads each library, binds its three entry
// points, keeps one `ami_model` record per model (attached to its item, released with the tree),
// calls AMI_Init with the parameter string and impulse argument built here, derives the filter
// that call applied, records what the model returns for its Out parameters, and calls
// AMI_GetWave under one contract for the block loop.
//
// Library names. The command file picks code to run inside this process, so a name is never
// looked up through the loader's search path or the current directory: an absolute name loads as
// it is, every other name is taken inside the directory of the command file (the root's
// "__CmdFileDir"); a name whose last component has no '.' is tried with ".dll", then with ".so".
// Libraries are loaded with their symbols kept local and are never unloaded (a model may leave
// threads or handlers behind; unloading would pull its code away under them).
//
// Thread rule: everything works on the caller's tree and records; a loaded model is driven by one
// thread at a time, as the block loop does.
#pragma once

#include <cstdint>

#include "engine/chan_state.h"
#include "foundation/obj.h"

struct list;
struct tlmx;
struct tnode;

// The IBIS-AMI entry points as a model library exports them.
using ami_init_fn = long (*)(double *impulse_matrix, long row_size, long aggressors,
                             double sample_interval, double bit_time, char *AMI_parameters_in,
                             char **AMI_parameters_out, void **AMI_memory_handle, char **msg);
using ami_getwave_fn = long (*)(double *wave, long wave_size, double *clock_times,
                                char **AMI_parameters_out, void *AMI_memory);
using ami_close_fn = long (*)(void *AMI_memory);

// Host-side record of one loaded model; owner = its model item node, to which it is attached as
// a user-data value released by the generic release (so releasing the command tree closes every
// model). The library stays loaded.
struct ami_model {
  obj_header hdr;           // kind kAmiModelKind (engine/chan_state.h); destructor
                            // `ami_model_free`
  void *library;            // loader handle; never unloaded
  ami_init_fn init;         // bound AMI_Init, or NULL (the record is then never called)
  ami_getwave_fn getwave;   // bound AMI_GetWave, or NULL
  ami_close_fn close;       // bound AMI_Close, or NULL
  void *memory;             // the model's memory handle; NULL once AMI_Close ran
  void *impulse_owner;      // the chan_state (receiver model) or chan_tx (transmitter model)
                            // whose "ami" list holds the item; not owned
  tlmx *impulse;            // the impulse matrix handed to AMI_Init; not owned
  int32_t own_impulse;      // 1: a non-primary source's own two-column pair, else 0
  uint8_t mem_owner;        // the item holds "ami_is_mem_owner"; stored, never consulted
  char *params_in;          // owned; the parameter string passed to AMI_Init, or NULL
  char *last_params_out;    // owned; copy of the last parameter-out AMI_GetWave returned, or NULL
  ami_model *partner;       // training partner, or NULL; not owned
  // Host-side buffers, so that a GetWave call allocates nothing once they are large enough:
  char *preset;             // owned; the model's private copy of its pre-set parameter-out
  int64_t preset_capacity;  // bytes of preset
  double *clock_scratch;    // owned; clock-times buffer of transmitter calls
  int64_t clock_capacity;   // doubles of clock_scratch
};

// --- loading ---

// Loads the models of node's channel in the order their AMI_Init calls must run: those of the
// primary source (stored in its chan_tx), the receiver models of the root (stored in the channel
// state), then those of every other source. Relies on the channel's records and impulse matrices
// being made. 1; 0 for a NULL node.
int ami_load_all(tnode *node);
// The primary source of node's channel: the first child of "sources", or, with several, the last
// holding "primary" (the one the channel compilation numbers 0); NULL when there is none.
tnode *ami_primary_source(tnode *node);
// Loads the models of one "ami" list in list order (INFO " compiling rx|tx '%s' ami line = ..."
// first) and returns a new list of their records (the list owns only itself), or NULL when the
// list is empty or a model fails to load (the models loaded so far stay on their items).
list *ami_load_list(tnode *ami);
// Loads one model item: library, record, entry points, impulse source, AMI_Init. The record, or
// NULL after an ABORT in the item's log (a record without AMI_Init stays attached to its item).
ami_model *ami_load_model(tnode *item);
// The files a model item named name stands for, in the order they are tried, as new strings
// (mem_free) in out: an absolute name as it is, any other joined to the command file's directory
// dir; with ".dll", then ".so" appended when the last component has no '.'. Returns their count
// (1 or 2); 0, out NULL, for an empty name or a relative one without dir.
int ami_library_candidates(const char *name, const char *dir, char *out[2]);
// 1 when the last path component of name holds a '.' (scanning back, before any '/' or '\').
int path_has_extension(const char *name);

// --- AMI_Init ---

// Calls AMI_Init for a loaded record: impulse data (own or copy by `ami_use_init_output`), rows,
// aggressors, sample interval, bit time, parameter string; logs what it returns; derives the
// equivalent filter. A handle left by an earlier call is closed first. 1 when the model returned
// non-zero or the top controls hold
// "ignoreamiinitstatus"; else ABORT " ami  '%s' init failed" and 0. 0 without a record or init.
int ami_call_init(ami_model *m);
// The parameter string of an item (new text, mem_free), or NULL.
char *ami_params_in(tnode *item);
// Removes from list, at any depth, every sub-list whose "usage" is "Out" and every sub-list named
// "usage". Returns list.
tnode *ami_params_strip_usage(tnode *list);
// The Init-output rule: 1 when the model's AMI_Init changes stay in the channel's impulse matrix,
// 0 when it gets a copy. NULL gives 0.
int ami_use_init_output(tnode *item);
// Derives the filter the AMI_Init call applied (after / before, one column each) and stores it,
// or its convolution with the filter already held, in the filter owner's `model_filter`. 1 when a
// filter was stored.
int ami_init_filter(ami_model *m, tlmx *before, tlmx *after);

// --- GetWave ---

// 1 when the item's Reserved_Parameters set "GetWave_Exists" to "0" or "false" (any case).
int ami_getwave_skipped(tnode *item);
// One AMI_GetWave call under the host's contract: nothing (1) when the model has no GetWave entry
// or is skipped; otherwise wave (n samples, in place), the clock times (receiver: clock_times, the
// channel's buffer; transmitter: the channel's transmitter buffer, or with NULL the record's own
// scratch buffer, its first element set to -1 either way), the parameter-out pre-set from training as a private copy, and the
// memory handle. A returned parameter-out (also a pre-set left in place) is logged, recorded and
// kept. 0 after ABORT "ami model '%s' getwave returned failure status" unless the top controls
// hold "ignoreamigetwavestatus"; else 1.
int ami_getwave_call(ami_model *m, double *wave, int64_t n, double *clock_times, int receiver);
// `ami_getwave_call` for every model of a record list (a `models` list) in order, each on the
// previous one's output; stops at the first failure (0).
int ami_getwave_list(list *models, double *wave, int64_t n, double *clock_times, int receiver);

// --- closing ---

// AMI_Close with the memory handle when both are there, then clears the handle. 0 for NULL, else 1.
int ami_model_close(ami_model *m);
// Type destructor: frees the host's strings and buffers, closes the model, frees the record.
void ami_model_free(void *rec);

// --- returned values ---

// Records the values of a parameter-out text for the parameters the item declares as Out under
// its own direct "Reserved_Parameters" (INFO "ami model '%s' parameter '%s' returned new val '%s'"
// in log when given), under newvals/init (is_init) or newvals/getwave. 0 when the item has no
// direct Reserved_Parameters, else 1.
int ami_apply_params_out(tnode *item, const char *text, int is_init, tnode *log);
// Replaces the parameter's value by what the model returned (mean of newvals/getwave, else the
// first newvals/init), keeping the parameter as first given under its parent's "__origvars".
// 0 when it has no name or no newvals, else 1.
int ami_param_use_newvals(tnode *param);
// The first string value of list, its number (0 when absent or not finite), and the mean of all
// its string values read as numbers (0 without any).
const char *ami_param_value(tnode *list);
double ami_param_number(tnode *list);
double ami_values_mean(tnode *list);

// --- ignored time ---

// The time (s) to leave out of the eye for the models of node's channel: the largest
// Ignore_Bits x bit period over the receiver models (the channel's bit period, `chan_bitp` of its
// root) and over the transmitter models of every source (the source's bit period). Ignore_Bits is
// the first value of the item's Reserved_Parameters/Ignore_Bits read as an integer. 0 when none
// is positive.
double ami_ignore_time(tnode *node);
// The same over the transmitter models of every child of "sources" only.
double ami_ignore_time_sources(tnode *node);
