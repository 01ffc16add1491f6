// Amplitude-dependent pulse sets: the nonlinear CTLE stage filters each waveform block with an
// impulse chosen by the signal's amplitude. The per-level step responses of the selected code
// ("extractednpul", see ctlecode.h) become one impulse per input level at the simulation time
// step (pulse sets); while a block streams through a block FIR, the conditioned level of each
// sample picks the set, and the filter's impulse is replaced mid-block when the level moves into
// another set's range. Code tables of prepared sets are kept per code and reused when a code is
// visited again.
//
// A set may carry a second impulse, the "m" pulse of its level in "extractednpul_m" (the "m" file
// of a split code file): a switch then installs one of the two by the direction of the level
// change (`npul_select`).
//
// Settings live under the module root's options/controls: "npul_input_scale" (value, "absin",
// the gain table), "in_rc", "npul_max_abs_input", "npul_min_abs_input", "npul_abs_input",
// "sim_imp_feedback_out", "sim_replaceimp_cont", "same_size_npul", "abserr", "npul_comp_err",
// "UseFixedInput", "FixedInput", "debug_sim", "bitres", "npul_scale", "npul_m_scale",
// "npul_use_p", "npul_use_m", "npul_reverse_pm" and "npul_code_flush"; the root holds "dt",
// "bitp", "datarate", "extractednpul" and "extractednpul_m".
//
// The state is the module root's first user-data value that is an `npul_state`, created on first
// use and released with the tree. Every operation takes any node of the module tree; NULL
// arguments give 0 or NULL.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/obj.h"

struct blkflt;
struct rbmap;
struct tdflt;
struct tlmx;
struct tnode;

// One input level and its impulse.
struct npul_set {
  obj_header hdr;     // destructor npul_set_free
  double level;       // input level, read from the level node's name with engineering suffixes
  tlmx *impulse;      // owned; one column at the simulation time step, at least 2 rows
  tlmx *fitted;       // owned; the impulse cut or extended to the block filter's length, made
                      // when first installed into a filter of another length; NULL until then
  tlmx *impulse_m;    // owned; the second ("m") pulse of the level, at least 2 rows, or NULL
  tlmx *fitted_m;     // owned; impulse_m fitted to the filter's length, as fitted; or NULL
  tnode *level_node;  // the "npul" child it came from; not owned, not read after the build
};

// The prepared sets of one code.
struct npul_code_table {
  obj_header hdr;          // destructor npul_code_table_free
  npul_set **sets;         // owned; ascending level, unique levels, NULL-terminated
  int64_t count;           // sets before the terminator
  int32_t code;            // integer value of the "codesel" text when the table was built
  tlmx *gain;              // owned; dense (level, gain) copy of the loaded gain table, or NULL
  double *gain_slope;      // owned; rows of gain: slope of the segment from each row to the next
  double input_scale;      // controls "npul_input_scale" value when it has one, else 1
  int32_t absolute_input;  // 1 when "npul_input_scale" has an "absin" child: gain looked up at |x|
};

// The switching state of one module tree.
struct npul_state {
  obj_header hdr;          // destructor npul_state_free
  int32_t current;         // index of the set the filter holds; -1 none or after a code change
  npul_code_table *table;  // the current code's table; not owned (the map owns it), or NULL
  rbmap *tables;           // owned; npul_code_table records in code order, or NULL
  blkflt *filter;          // owned; made at the first selection, or NULL
  double last;             // value the selection reads with "sim_imp_feedback_out"
  tdflt *in_rc;            // owned; RC low-pass of the scaled input from "in_rc", or NULL
  FILE *trace;             // owned; "debug_sim" selection trace, closed at release, or NULL
  int64_t adapt_cell;      // last decision index the module's adaptation acted on
  int64_t last_code;       // code of the table of the last selection; INT64_MIN before the first
  int32_t immediate_once;  // 1: the next impulse replacement is immediate (one-shot request)
  int32_t lock_reset;      // 1 while the module's adaptation has asked for the reset of its
                           // current lock (used only by the nonlinear CTLE module)
};

// --- running ---

// Filters count samples in place. With an integer "UseFixedInput" other than 0 the set is chosen
// once from "FixedInput" (only while no filter exists, also after a code change) and the block
// runs through the filter. Otherwise every sample (or the stored last value with
// "sim_imp_feedback_out") is offered to `npul_select`; a switch filters the run before it with
// the old impulse. Without a filter the block passes unchanged. 1; 0 for no samples, count < 1 or
// no state.
int npul_getwave(double *samples, int64_t count, tnode *tree);
// Selection for input x: x times the input scale and the gain at x (|x| with "absin"), through
// the input RC filter, clamped by "npul_max_abs_input" / "npul_min_abs_input" (each replacing c
// by the positive bound), made |c| with "npul_abs_input"; the set is the last one whose level is
// not above that (0 below the first). A "debug_sim" trace gets x, x b, c, the conditioned c and
// the index, tab-separated. When the index differs (or no filter exists, or, with
// "npul_code_flush", the code changed since the last selection), the pending samples (pending of
// them from run_start) run through the filter, then its impulse is replaced (at once, or one
// coefficient per sample with "sim_replaceimp_cont"; at once after a flushed code change or a
// `npul_request_immediate`), or the filter is made from the set with its history at 0. A set with
// a second pulse installs the first with "npul_use_p", the second with "npul_use_m", otherwise the
// first when its level is larger in magnitude than the current set's (or there is no current set)
// and the second when it is not, the two swapped by "npul_reverse_pm". 1 when the filter's
// impulse was set or replaced; 0 when nothing changed, no sets exist or the filter cannot be made
// or changed.
int npul_select(tnode *tree, double x, double *run_start, int64_t pending);

// --- code stepping ---

// Moves the code by offset within the first "coderange" found below node
// (`ctlecode_range_values`): a code visited before only rewrites "codesel"; a new one is loaded
// (`ctlecode_load` of it, then its "extractednpul" and "extractednpul_m" made anew) and its table
// built. The current index becomes -1,
// so the next selection replaces the impulse. 1; 0 when there is no current table, the new code
// lies outside the range or its file does not load (ABORT in the module's log; "codesel", the
// loaded tables and the current table stay the old code's).
int npul_in_set_code(tnode *tree, int32_t offset);
// The state's adaptation cell, or NULL.
int64_t *npul_in_adapt_state(tnode *tree);
// One-shot request: the next impulse replacement is immediate, also with "sim_replaceimp_cont".
// 1; 0 without a state.
int npul_request_immediate(tnode *tree);
// The state's lock-reset cell (see npul_state), or NULL.
int32_t *npul_in_lock_reset_state(tnode *tree);
// Code of the current code table, or -1.
int32_t npul_table_code(tnode *tree);

// --- settings ---

// Time step, bit time and samples per bit of the tree, as `ctlecode_dt`, `ctlecode_bit_time` and
// `ctlecode_bitres` say.
double npul_dt(void *node);
double npul_bit_time(void *node);
int64_t npul_in_bitres(void *node);

// --- preparation and parts ---

// Prepares every level of "extractednpul"/"npul" in order: its data (the first user-data matrix,
// else matrix text as its first value; levels without data skipped), summed unless "isstep" is
// there, resampled from the extracted "dt" to the tree's time step, differenced into an impulse,
// its settled tail cut with "abserr", dropped when its relative L1 difference to the last kept
// impulse is below "npul_comp_err", else stored as the level's "tmpmx" child. The levels of
// "extractednpul_m" are prepared the same way, none dropped. 1; 0 when the time step or the
// extracted "dt" is not positive.
int npul_compact(tnode *tree);
// The state of the tree, created (with the "debug_sim" trace opened) when missing; NULL for a
// node without a named root or out of memory.
npul_state *npul_state_get(tnode *tree);
// The table of the current "codesel" code, built and kept when missing (sets from the levels with
// a "tmpmx" of at least 2 rows, ascending, equal levels dropped, times "npul_scale", each with the
// second pulse of its level in "extractednpul_m" times "npul_m_scale" (a scale of 0, none or no
// finite number counts as 1); with "same_size_npul" all pulses padded to the longest with their
// last value, with an INFO of the longest and shortest); it becomes the current table (index -1)
// when it was not. NULL without a state or out of memory.
npul_code_table *npul_code_table_get(tnode *tree);
// The block filter, or NULL.
blkflt *npul_filter(tnode *tree);

// Type destructors; release the records with obj_release.
void npul_set_free(void *rec);
void npul_code_table_free(void *rec);
void npul_state_free(void *rec);
