// The CTLE receiver model: the bodies of an IBIS-AMI model's three entry points built on the CTLE
// filter builders. In statistical mode the initialisation equalises every impulse column with the
// CTLE's impulse; in GetWave mode it keeps a state that filters waveform blocks through a block
// FIR, optionally adapts the CTLE's "f0" and "dbl" settings over the value lists of an IBIS-AMI
// definition file on the decisions of a CDR-driven sampler, and optionally runs a clock recovery
// or a DFE section on the filtered samples. No exported entry point calls these bodies.
//
// Sample counts are 64-bit; sizes of the host's impulse matrix and of the definition file are
// bounded before anything is allocated. Every operation answers NULL as its comment says.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct blkflt;
struct cdr_state;
struct histwin;
struct rxdfe;
struct tdflt;
struct tlmx;
struct tnode;

// Kind tag of a ctle_state in its common header; what tells the state from any other record that
// a handle may hold.
constexpr uint32_t kCtleStateKind = 0x43544C45;  // "CTLE"
// Points of a "Range" value list of the definition file.
constexpr int32_t kCtleTablePoints = 16;
// Largest impulse matrix accepted: elements (row_size x (aggressors + 1)).
constexpr int64_t kCtleMaxImpulseElements = int64_t{1} << 28;
// Largest definition file read, bytes.
constexpr int64_t kCtleMaxDefinitionBytes = int64_t{64} << 20;

// The sampler's per-sample step: its decision on one output sample, whose sign gives the
// direction of the adaptation (0: none); and the sampler's release.
using ctle_sampler_step_fn = int32_t (*)(void *sampler, double sample);
using ctle_sampler_free_fn = void (*)(void *sampler);

struct ctle_state {
  obj_header hdr;           // destructor ctle_state_free, kind kCtleStateKind
  tnode *root;              // owned; deep copy of the logger root "didurectwf"
  tnode *params;            // the parameter list inside root; not owned
  tlmx *filter_table;       // owned; (time, value) impulse at sample_interval, >= 2 rows
  blkflt *block_filter;     // owned; made on the first GetWave call, NULL before
  histwin *history;         // owned; inputs of the adaptive path, as long as the longest
                            // chunk so far; NULL without a sampler or before the first call
  tdflt *recursive_filter;  // owned; the specification's filter at sample_interval, or NULL
  double bit_time;          // s, > sample_interval
  double sample_interval;   // s, > 0
  ctle_sampler_step_fn sampler_step;  // NULL without a sampler
  void *sampler;                      // owned through sampler_free; NULL without adaptation
  ctle_sampler_free_fn sampler_free;  // NULL: the sampler is not released here
  double elapsed;                     // s of input passed through the adaptive path
  tlmx *f0_table;                     // owned; one column, the definition's "f0" values, or NULL
  tlmx *dbl_table;                    // owned; one column, the definition's "dbl" values, or NULL
  tnode *amidef;                      // owned; the parsed definition file, or NULL
  int32_t f0_index;                   // current row of f0_table
  int32_t dbl_index;                  // current row of dbl_table
  int32_t f0_held;                    // 1 (from creation): f0 does not move
  tnode *f0_node;                     // the "f0" list inside params, or NULL; not owned
  tnode *dbl_node;                    // the "dbl" list inside params, or NULL; not owned
  uint8_t at_limit;                   // the last decision moved neither table
  double adapt_freq_factor;           // UI per adaptation chunk, <= 0: the whole block
  int32_t high_accuracy;              // 1: impulse changes are queued one tap per sample
  cdr_state *cdr;                     // owned clock recovery (CDR only), or NULL
  rxdfe *dfe;                         // owned DFE section as clock recovery, or NULL
  uint8_t dfe_off;                    // with the DFE: the samples keep the CTLE's output
  uint8_t clock_times_off;            // no clock times are returned
  uint8_t ctle_off;                   // GetWave passes samples unfiltered
  tlmx *impulse;  // owned copy of the host's impulse, row_size x (aggressors + 1)
};

// --- the entry-point bodies ---

// The initialisation: impulse (row_size x (aggressors + 1) doubles, column after column),
// sample_interval and bit_time (s, 0 < sample_interval < bit_time), the parameter text. Builds the
// CTLE filter (`ctle_build_filter` with the trim), writes the dumps the parameters ask for,
// equalises a copy of every column and reports the SNR gain; in statistical mode the equalised
// columns replace the host's, in GetWave mode (`ctle_getwave_mode`) a new `ctle_state` goes to
// *handle (released when handle is NULL) and the host's impulse is left alone. *msg (optional)
// receives a new text (mem_free) with the log when the filter build recorded an ABORT, else NULL.
// parameters_out is not used. 1 on success; 0 for a NULL impulse, row_size < 1, aggressors < 0, a
// matrix beyond kCtleMaxImpulseElements, times outside 0 < sample_interval < bit_time, parameter
// text that does not parse, a filter that cannot be built, a clock recovery (CDR or DFE section)
// that cannot start or an adaptation sampler that cannot be made.
int ctle_ami_init(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                  double bit_time, const char *parameters, char **parameters_out, void **handle,
                  char **msg);
// One block of n samples, in place: the CTLE's block FIR (made on the first call, primed with its
// first sample), adaptively when the state has a sampler; then, with clock_times given and a
// clock recovery, the clock times of the block (ended by -1 when at least one and fewer than n
// were written) and, with the DFE section, its equalised samples and its reply in
// *parameters_out. 1, also for no state or no wave (nothing done); 0 when the filter cannot be
// made or the history window cannot hold a chunk.
int ctle_ami_getwave(double *wave, int64_t n, double *clock_times, char **parameters_out,
                     void *handle);
// Releases the state a handle holds (nothing for another record or NULL). 1.
int ctle_ami_close(void *handle);

// --- the state ---

// The state a handle holds, or NULL (NULL, or another record).
ctle_state *ctle_state_from_handle(void *handle);
// Type destructor run by obj_release: the sampler through its release, the tables, the tree
// copies, the filters, the history window, the clock recovery and the impulse copy.
void ctle_state_free(void *rec);

// 1 when the parameters ask for GetWave mode: "adapt_on" > 0, a "cdr" whose value is not "off"
// in any case, or a direct child "usegetwave" that is not 0. 0 otherwise and for NULL.
int ctle_getwave_mode(tnode *params);
// The adaptation chunk of a block of n samples: trunc(adapt_freq_factor x bit_time /
// sample_interval) when that is > 0 and not above n, else n. 0 for NULL.
int64_t ctle_adapt_block_len(const ctle_state *state, int64_t n);

// --- adaptation ---

// Loads the value tables of the "f0" and "dbl" parameters of the definition file named by
// "amidef" (read whole, at most kCtleMaxDefinitionBytes, parsed with "|" as the comment character;
// "Range" lists of kCtleTablePoints values), sets the current indices to the rows at or below the
// parameters' own "f0" and "dbl" values (0 when absent) and remembers those two nodes. The tables
// come through the parameter-format service (`param_find_format_table`), which the library's
// installation puts in place. 1 when both tables exist; 0 (no tables) otherwise and for NULL.
int ctle_amidef_load(ctle_state *state);
// One adaptation decision d: f0 (unless held) and dbl move one row up (d > 0) or down (d < 0)
// where the new row lies inside their tables. When neither moved, at_limit is set and the result
// is 0. Otherwise the current values are written ("%lg") into the parameters' "f0" and "dbl", the
// filter is rebuilt without trim, resampled to the sample interval, fitted to the filter table's
// length (cut, or padded with its last value), made the filter table's values and loaded into the
// block FIR (queued with high accuracy), and the rebuilt recursive filter's coefficients are
// copied into the state's. 1 when the filter changed; 0 for NULL, d = 0, or a rebuild that gives
// nothing.
int ctle_adapt_step(ctle_state *state, int32_t d);

// The filter dumps of a CTLE's parameters (direct keywords; a path of "nil" names none):
// "magphout" the magnitude and phase of the frequency table (when it has more than 2 columns),
// "fout" the frequency table, "td_filter_out" the impulse table, each written anew with an INFO
// notice in the log of params' root. Nothing for tables that are missing.
void ctle_dump_filters(tnode *params, tlmx *freq, tlmx *impulse);
