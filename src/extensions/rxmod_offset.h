// The offset module of a receiver chain: an "offset" section adds a DC offset to the signal and,
// with "adapt_on", trains it at the data transitions that the chain's DFE sees. For each probe of
// the DFE's last block (rxmod_links.h `rxmod_find_tapcntrls`) whose decision level differs from
// the previous probe's, the edge sample before it votes whether the signal sits above or below
// the mid of the two levels; enough votes move the offset by one step, at most once per block,
// within the limit "adapt_vlmt".
//
//   (offset1 (bitp 1e-10) (dt 3.125e-12) (lbitp 32) (params (adapt_on 1) ..) <rxmod_offset>
//            (adapt_sampler <sampadapt>) (rxmparent <rxmod>))
//
// Each adjustment prints "rxmodule: '<name>' : offset adjust=<offset>" and, once the DFE's clock
// time is known, writes "<time> <offset>" to "adapt_offset_sel_file" (unless "nil"). Probe counts
// are 64-bit. Thread rule: belongs to one chain and runs on its caller's thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/obj.h"
#include "models/rxdev.h"

struct tnode;

// Offset step (V) when "adapt_dvoffset" is not positive, and adapt size when none is positive.
constexpr double kRxmodOffsetDefaultStep = 0.001;
constexpr int64_t kRxmodOffsetDefaultSize = 128;

struct rxmod_offset {
  obj_header hdr;          // destructor rxmod_offset_free; owner the offset section tree
  int64_t adapt_size;      // votes per adjustment (`adapt_size_voter`), > 0
  int64_t samples_per_ui;  // "lbitp"
  double bit_time;         // s
  double sample_interval;  // s
  FILE *trace;             // owned; the "adapt_offset_sel_file", opened on first need, or NULL
  int64_t adjustments;     // adjustments made
  int64_t probes;          // probes seen
  int64_t delay;           // probes to skip, "adapt_delay"
  int64_t lock;            // adjustments after which adaptation stops, 0 = never ("adapt_lock")
  uint8_t on;              // "adapt_on" non-zero
  uint8_t reverse;         // "adapt_reverse_incdec" non-zero
  double previous_level;   // V, decision level of the previous probe
  double offset;           // V, the applied offset, starts 0
  double step;             // V, "adapt_dvoffset", > 0
  double limit;            // V, "adapt_vlmt": < 0 keeps the offset in [limit, 0], > 0 in
                           // [-limit, limit], 0 none
  int64_t voter;           // voter window, 0 = none
  int64_t window_sum;      // votes of the current window
  int64_t accumulator;     // decided votes
  uint8_t adjusted;        // an adjustment was made in this block
};

// The offset section tree (see the header's notes): "bitp", "dt", "lbitp" = trunc(bit_time /
// sample_interval), the parsed section text as "params", the offset record and, with a non-zero
// "adapt_on" anywhere, its "adapt_sampler". NULL for a missing or unparsable text, a sample
// interval that is not positive, or on exhaustion. impulse, row_size and aggressors are not used.
tnode *rxmod_adapt_params(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                          double sample_interval, double bit_time, const char *section_text);
// The offset record of a section tree, or NULL.
rxmod_offset *rxmod_offset_of(tnode *tree);

// --- module operations (component: the record wrapping the tree) ---

// Clears the block's adjusted flag and adds the offset to every sample. 1; 0 for NULL.
int rxop_offset_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                        rx_stage *stage);
// The adaptation step over the DFE's probes of the block. 1.
int rxmod_offset_adapt(void *component, double *wave, int64_t n, double *clock, char **io,
                       rx_stage *stage);
// Samples per UI times the adapt size when positive, else times "preferred_size", else times
// kRxmodOffsetDefaultSize; 0 for NULL.
int64_t rxop_offset_setsize(void *component, int64_t n);

// Type destructor: closes the trace and frees the record.
void rxmod_offset_free(void *rec);
