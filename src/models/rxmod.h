// The module record of the receiver chain (`rxmod`): every section of a chain is wrapped in one,
// and the stage that the receiver device runs is a thin dispatcher over it. The record gives every
// section, whatever its kind, the same services: input and output shaping, a sliding capture of
// its input and output waveform with dump files at release, a code range and current code, and
// an optional external-clock input. The record and its dispatch live here; the shaping, the
// capture and its dumps, and the expression compiler are the module layer's services, which a
// higher subsystem installs once into the process-wide table below (`rxmod_install_services`);
// without them a module runs unshaped and uncaptured.
//
//   (rxmodules_rx .. (sample_interval 1.25e-11) (bit_time 1e-10) (params (cte1 .. <rxmod>) ..)
//                 (rx <rxdev root>) (moduleslist <list of rxmod references>))
//
// A record is owned by the section node it wraps (a user-data value released with the chain);
// the chain's "moduleslist" and the device's stage only refer to it. Thread rule: the services
// table is installed once, under a process-wide lock, and read without one; records belong to
// their chain and run on its caller's thread.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "models/rxdev.h"

struct arr;
struct tlmx;
struct tnode;
struct rxmod;

// Kind tag of a module record in its common header.
constexpr uint32_t kRxmodKind = 0x72786d64;  // "rxmd"

// Initialisation of an outside module, called like `AMI_Init`: the host's impulse matrix
// (row_size x (aggressors + 1), column-major), the times in s, the section's text, a
// parameter-out, the memory-handle out (the new component) and a message out. 1 on success.
using rxmod_init_fn = int (*)(double *impulse, int64_t row_size, int64_t aggressors,
                              double sample_interval, double bit_time, const char *params,
                              char **params_out, void **handle_out, char **msg);
// Hands a one-column matrix of clock times (s, ended by the first value that is not positive) to
// a module's component; the matrix stays the caller's.
using rxmod_clock_fn = void (*)(void *component, tlmx *clock);
// The operations of a record whose plain-call flag is set: the component comes last.
using rxmod_plain_wave_fn = int (*)(double *wave, int64_t n, double *clock, char **io,
                                    void *component);

// The operation slot of a plain-call operation, and back.
rx_wave_fn rxmod_plain_slot(rxmod_plain_wave_fn op);
rxmod_plain_wave_fn rxmod_plain_op(rx_wave_fn slot);

struct rxmod {
  obj_header hdr;            // kind kRxmodKind, destructor rxmod_free; owner the section node
  void *component;           // what the section built; released through destroy (when set)
  rx_destroy_fn destroy;     // releases the component, or NULL
  rxmod_init_fn init;        // outside modules only; NULL for the library's own kinds
  rx_wave_fn getwave;        // the kind's block operation (component: this record), or NULL;
                             // with plain_call an rxmod_plain_wave_fn
  rx_wave_fn adapt;          // the kind's adaptation step, run after the getwave pass, or NULL;
                             // with plain_call an rxmod_plain_wave_fn
  rx_setsize_fn setsize;     // preferred sub-block size (component: this record, or the
                             // component itself with plain_call), or NULL
  rxmod_clock_fn external_clock;  // set only on modules that take an external clock
  uint8_t plain_call;        // 1: the operations take the component, last; never set by the
                             // library's own kinds
  arr *capture_in;           // owned, window x 1: the latest input samples, oldest first, or NULL
  arr *capture_out;          // owned, the same after the module
  int64_t samples_per_ui;    // of the captures, set with them
  char *name;                // owned; the section name (set on registration when empty)
  int64_t samples_processed;  // samples of every getwave call
  int32_t code_min;          // lowest selectable code, -1 = not set
  int32_t code_max;          // highest selectable code, -1 = not set
  int32_t code;              // the code in use, -1 = not set
  tnode *shape_in;           // owned; the section's "exprin" subtree, or NULL
  tnode *shape_out;          // owned; the section's "exprout" subtree, or NULL
};

// The module layer's services (each may be NULL: the step is then skipped).
struct rxmod_services {
  // Shapes the n samples of wave in place with the record's input (input_side 1) or output
  // shaping; 0 when the record or that shaping is missing.
  int (*shape)(rxmod *record, double *wave, int64_t n, int input_side);
  // Sets up the record's captures at registration (a section without "wavecnt" gets none).
  int (*capture_alloc)(rxmod *record, tnode *section);
  // Pushes the n samples into the input (input_side 1) or output capture.
  void (*capture_push)(rxmod *record, const double *wave, int64_t n, int input_side);
  // Writes the dump files of a capture; run by the record's release for "in", then "out".
  void (*dump)(rxmod *record, int input_side);
  // Stores the shaping tree ("exprin" or "exprout") in the record of the section and compiles
  // it; 1 when no name is left unresolved, else 0 and the names (a new text) in *unresolved.
  int (*compile_expr)(tnode *section, tnode *shaping, char **unresolved);
  // Run by `rx_run` before the chain's device sees a block of n samples, and after it with the
  // block and the clock times collected (optional).
  void (*run_prepare)(tnode *chain, int64_t n);
  void (*run_finish)(tnode *chain, double *wave, int64_t n, double *clock);
};

// Installs the services once for the process; a later call changes nothing. 1 when these are the
// installed services; 0 for NULL or when others are installed. Safe from several threads at once.
int rxmod_install_services(const rxmod_services *services);
// The installed services, or NULL.
const rxmod_services *rxmod_get_services();

// --- records ---

// New record with the codes at -1 and no owner. NULL on exhaustion.
rxmod *rxmod_module_new(void *component, rx_destroy_fn destroy, rxmod_init_fn init,
                        rx_wave_fn getwave, rx_wave_fn adapt, rx_setsize_fn setsize);
// New record (empty init) owned by the section node, appended to it as an owned value and to the
// chain root's "moduleslist" (made on first use). NULL (the component not taken) for a missing
// node or component, or on exhaustion.
rxmod *rxmod_attach(tnode *section, void *component, rx_destroy_fn destroy, rx_wave_fn getwave,
                    rx_wave_fn adapt, rx_setsize_fn setsize);
// The record a section node holds as its first user-data value: a record with the common header
// whose destructor is `rxmod_free`; NULL otherwise.
rxmod *rxmod_of_section(tnode *section);
// Appends a reference to the record to the "moduleslist" of root (made on first use). 1; 0 for
// NULL arguments or on exhaustion.
int rxmod_list_add(tnode *root, rxmod *record);
// Registers the section's record: names it after the section when unnamed, sets up its captures
// (the services' capture_alloc), refuses a name already registered as a stage of the root's
// device (0, nothing reported), and adds the stage of that name to the device under the root's
// "rx" (created by the first registration) with the dispatchers below. 1; 0 without a record; a
// stage that cannot be made reports ABORT "Failed to load '<name>' component" and gives 0.
int rxmod_register(tnode *section);
// The record's component, or NULL.
void *rxmod_component(rxmod *record);

// --- stage operations (component: the record) ---

// Input shaping, input capture, the record's getwave (none: 1), output shaping, output capture,
// then the samples are counted. The getwave's result; 0 for a NULL record.
int rxop_module_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                        rx_stage *stage);
// The record's adapt; 1 when it has none, 0 for a NULL record.
int rxop_module_adapt(void *component, double *wave, int64_t n, double *clock, char **io,
                      rx_stage *stage);
// The record's setsize; 0 when it has none or for NULL.
int64_t rxop_module_setsize(void *component, int64_t n);

// Type destructor: the capture dumps (input, then output), the captures, the name, the component
// through destroy, the shaping trees, the record.
void rxmod_free(void *rec);
