// The linear equaliser modules of the receiver chain, built from "agc" and "cte" sections: a
// continuous-time linear equaliser or an automatic gain control compiled from the section's
// filter specification (`ctle_td_filter`) into a time-domain filter that runs over every sub-block
// in place: the recursive sampled filter of the specification under "td", else a block FIR of
// its impulse under "blkflt". With "adapt_on", an adaptation sampler (sampadapt.h) watches the
// filtered signal, and after each sub-block the module moves its setting one step the way the
// sampler decides: a DC-gain grid ("dbl"), an AGC gain grid ("agcgain"), an entry of a CTE code
// table ("sel" within its code range) or a candidate of a csv filter table ("sel" within the
// table), rebuilding the filter from the rewritten parameters each time. An optional sweep
// ("adapt_sweep") walks all codes once and settles on the best one; the nonlinear CTLE module
// shares it.
//
//   (cte1 (bitp 1e-10) (dt 1.5625e-12) (lbitp 64) (params ...) <rx_lti_state>
//         (td <tdflt>) (adapt_sampler <sampler>) (sel_range 0 12 6) (sweep_setup <rx_sweep>))
//
// Keywords marked "in params" are found depth-first, ignoring case, within "params"; the others
// anywhere in the module tree. Numbers take engineering suffixes; conversions to integers
// saturate. Sample, UI and decision counts are 64-bit. The module tree is the module of the
// chain's module record (rxmod.h), released with the chain; every operation answers NULL with 0 or
// NULL.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/obj.h"

struct rx_section_kind;
struct rx_stage;
struct sampadapt;
struct tdflt;
struct tlmx;
struct tnode;

// Most points a "dbl" or "agcgain" grid may have ("dblpts", "agcgainpts"); a grid asking for more
// is not set up.
constexpr int64_t kRxGridMaxPoints = int64_t{1} << 16;
// Preferred sub-block in UIs when neither "adapt_size" nor "preferred_size" gives one.
constexpr int64_t kRxDefaultAdaptUis = 128;

// The module state, the first user-data value of the module root (owner the root).
struct rx_lti_state {
  obj_header hdr;          // destructor rx_lti_state_free
  int64_t adapt_size;      // UIs, integer "adapt_size" at build time
  int64_t lbitp;           // samples per UI, trunc(bit_time / sample_interval)
  double bit_time;         // s, > sample_interval
  double sample_interval;  // s, > 0
  int64_t samples;         // samples seen by the adapt operation
  int64_t decision_index;  // the sampler's decision index as last seen; 0 before the first
  FILE *trace;             // the open "adapt_cte_sel_file", or NULL
  int64_t uis;             // samples / lbitp after each adapt
};

// The code sweep: every code from low to high once, then the best one (user data of
// "sweep_setup", released with the module).
struct rx_sweep {
  obj_header hdr;        // destructor a plain free
  int32_t low;           // first code of the sweep
  int32_t high;          // last code
  int32_t next_code;     // the code the sweep moved to last; -1 before it starts
  uint8_t finished;      // 1: settled on the best code, the sampler locked
  uint8_t best_by_dvrf;  // 1: the best code has the largest smallest margin, else the best
                         // history entry
};

// --- building ---

// Gets or adds node's child name and appends value to it in the precision format of node's root
// ("%.16lg" by default). The child; NULL when it cannot be had.
tnode *rx_tree_add_number(tnode *node, const char *name, double value);
// The module of an "agc" or "cte" section: the root named name with "bitp", "dt", "lbitp", the
// parsed section text as "params" (after `rx_agc_setup`), the state, the filter and, with
// "adapt_on", the sampler and the "dbl" grid (else the "agcgain" grid). The impulse matrix
// (row_size x (aggressors + 1), column-major; NULL for none) is the reference of a csv table;
// the candidate an automatic csv selection chose is written into "sel".
// With "csvid_file" in params the selected csv code is written to that file (when it names one
// that opens) as "rxmodule: '<name>':  Selected csv code : <code>  time: <index>" and printed on
// standard output with single blanks. A NULL name names the module after the section text's own
// list. NULL for NULL text or a text without a name when none is given, unless 0 <
// sample_interval < bit_time, for an impulse whose size is not positive or above
// kTlmxMaxElements, or when the specification gives no filter.
tnode *rx_new_lti(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                  double sample_interval, double bit_time, const char *section_text);
// AGC set-up of params at bit_time (s): with "agcrcf" giving rc = bit_time x agcrcf > 0, "rat"
// gets "num" holding 1 and "den" holding 1, rc and, when d = (bit_time x "agcdelf")^2 > 0, d; a
// direct child "agcgain" is then copied to "gain". 1 when the "rat" was set up, else 0.
int rx_agc_setup(tnode *params, double bit_time);
// Grid of keyword k (in params) from k+"min" to k+"max" (defaults low, high) over k+"pts" points
// (absent: 16; below 2: points; still below 2: 16), attached to k's node, and "0", points - 1 and
// the index of k's value appended to the root's "sel_range". 1 when set up; 0 without k, unless
// 0 <= low < high, or for more than kRxGridMaxPoints points.
int rx_grid_setup(tnode *root, const char *k, double low, double high, int64_t points);

// --- stage operations (component: the chain's module record of the module root) ---

// Filters the n samples of wave in place. 1; 0 for NULL arguments or a module without a filter.
int rxop_lti_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage *stage);
// After the sub-block: with a sampler, tells it the current code, feeds it the sub-block and the
// clock buffer, counts the samples, takes one step of the setting (`rx_lti_update`), sets up
// the sweep and reports the ABORTs of a refused step to the chain (`rx_report_adapt_aborts`). 1
// (also without a sampler); 0 for NULL arguments.
int rxop_lti_adapt(void *component, double *wave, int64_t n, double *clock, char **io,
                   rx_stage *stage);
// Preferred sub-block length in samples: lbitp x "adapt_size" UIs, else x "preferred_size" UIs,
// else x kRxDefaultAdaptUis (saturated). 0 for NULL.
int64_t rxop_lti_setsize(void *component, int64_t n);

// The section kinds "agc" and "cte" (prefixes): built by `rx_new_lti` from the section's text,
// each a stage under its section name with the linear operations and their setsize. Registered
// by the library's installation (rx_chain.h).
extern const rx_section_kind kRxAgcSection;
extern const rx_section_kind kRxCteSection;

// --- adaptation ---

// Creates the sampler (`sampadapt_new` with "dt", "bitp" and the root as its settings) when
// "adapt_on" is non-zero and keeps it under "adapt_sampler". 1 when one was created.
int rx_sampler_setup(tnode *root);
// The module's sampler, or NULL.
sampadapt *rx_lti_sampler(tnode *root);
// Tells the sampler the current code: the last value of "sel", else of "sel_range" (-1, refused
// by the sampler, when neither has one). 1 when the sampler took it.
int rx_sampler_set_code(tnode *root);
// The sampler's new decision: its dvlh increment for an AGC module (named "agc" or with
// "agcgain" in params; the decision's cycle is then collected as for the dvrf result, so that
// the sampler goes on deciding), else its dvrf increment; replaced by the sweep's increment when
// the decision is new and a sweep exists. -1, 0 or +1; 0 without a sampler or a new decision.
int rx_lti_increment(tnode *root);
// One step of the setting by the increment: with a recursive filter a grid step on "dbl" (when
// in params), else on "agcgain" (when in params), else a CTE-table code step; with a block FIR a
// csv code step. 1 when the setting moved.
int rx_lti_update(tnode *root);
// Reports in the log of the chain that holds the stage component (the owner of the module
// record's section) each ABORT text that the module's log gained beyond its first `before`
// (`log_abort_count` taken before the step), as ABORT "failed to adapt '<section>' section;
// message '<text>' returned", unless the chain's log holds that report already: a step that
// fails again at every decision is reported once. The number reported; 0 for a component that
// no chain holds.
int rx_report_adapt_aborts(void *component, int32_t before);

// --- steps (each does nothing and returns 0 for inc 0) ---
// A step whose rebuild fails (`rx_lti_rebuild` gives nothing) is refused: the setting keywords
// keep their values and the running filter its coefficients; the ABORT stays in the module's log.

// Moves grid k's index (the last value of "sel_range") by inc within the grid; k takes the grid
// value (also "gain" for "agcgain") and the recursive filter its rebuilt coefficients. 1 when
// the index moved; 0 without a recursive filter, "sel_range", k or its grid, at the grid's end or
// when the rebuild fails.
int rx_grid_step(tnode *root, const char *k, int inc);
// "sel" + inc within the CTE code range becomes "sel", and the recursive filter takes its rebuilt
// coefficients. 1 when "sel" moved; 0 without a recursive filter or a range, outside it or when
// the rebuild fails.
int rx_cte_code_step(tnode *root, int inc);
// "sel" + inc within the csv range becomes "sel"; the rebuilt impulse replaces the block FIR's
// and "new sel=<sel>" goes to the "adapt_cte_sel_file" trace. 1 when "sel" moved; 0 without a
// block FIR or a range, outside it or when the rebuild fails.
int rx_csv_code_step(tnode *root, int inc);
// Selects csv candidate code: "sel" becomes code and the rebuilt impulse is handed to the block
// FIR (cut or padded to its length; queued for the next block when queued is non-zero). 1 when
// done; 0 without a block FIR or when the rebuild fails ("sel" and the impulse then stay).
int rx_csv_select(tnode *root, int32_t code, int queued);
// The CTE code range: "sel_range"; else "selmin" (no value: 0) and "selmax", both present; else
// the numeric entry names of the CTE table (params' "cte" or "agc", else the parameter file
// named by "ctefile" or "agcfile"), first and last. Written to "sel_range" when taken from
// elsewhere. 1 with *low and *high (optional) set; 0 when there is none.
int rx_cte_sel_range(tnode *root, int32_t *low, int32_t *high);
// The csv range: "sel_range"; else "selmin" and "selmax"; else 0 and, for the "csvfilt" table,
// columns - 2 with a shared-x layout ("isyz" non-zero or true), else columns / 2 - 1. As
// `rx_cte_sel_range`.
int rx_csv_sel_range(tnode *root, int32_t *low, int32_t *high);

// --- rebuilding ---

// The filter of the current parameters: `ctle_td_filter` of "params" at "bitp" and "dt",
// trimmed, its impulse table returned and its recursive filter in *filter_out (optional;
// released when not asked for). With "csvid_file" in params the selected csv code is appended to
// the file it names as "rxmodule: '<name>':  Selected csv code : <code> time: <index>" and
// printed on standard output with single blanks. The compile runs with the module's earlier
// ABORTs set aside (`log_abort_set_aside`), as the build ran, so that they stop no later rebuild.
// NULL (no line written) when nothing compiles or the compile records an ABORT (a stand-in it
// hands out is no filter of the current setting).
tlmx *rx_lti_rebuild(tnode *root, tdflt **filter_out);
// Rebuilds the recursive filter and copies its coefficients into the running one, whose history
// stays. When the shapes differ the running filter stays, unless "force_td_replace" is non-zero:
// then the rebuilt filter replaces it. 1 when coefficients were copied or the filter replaced;
// 0 otherwise (the running filter kept).
int rx_td_replace(tnode *root);

// --- sweep ---

// Adds the sweep record under "sweep_setup" once, when "adapt_sweep" is non-zero: its range from
// "coderange" (second and third values) for the nonlinear module (nonlinear set), else the range
// of the setting the steps move: "sel_range", else, with a recursive filter, the CTE code range
// (`rx_cte_sel_range`), with a block FIR the csv range; else 0 .. 0; next code -1; best_by_dvrf
// from "adapt_sweep_best_dvrf". The record (also one that existed); NULL when there is none.
rx_sweep *rx_sweep_setup(tnode *root, int nonlinear);
// The sweep's increment for a new decision, from the sampler's current code: the first moves to
// low (unlocking the sampler), the next ones by +1 up to high, the one at high to the best code
// (finished), and from then on 0 with the sampler locked. 1 with *inc_out (optional) written
// when a sweep record and a sampler exist, else 0.
int rx_sweep_step(tnode *root, int *inc_out);

// --- state ---

// The module state, or NULL.
rx_lti_state *rx_lti_get_state(tnode *root);
// Type destructor: closes the trace file and frees the record.
void rx_lti_state_free(void *rec);
