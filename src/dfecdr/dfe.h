// Adaptive decision-feedback equaliser (DFE) of the DFE and CDR library, together with the
// bang-bang CDR that clocks it. This header holds the record, its creation with defaults, the
// keyword parser and the readers of its list keywords, starting, release and the accessors; the
// per-sample equaliser is in dfe_step.h, the tap adaptation in dfe_adapt.h, the coefficient and
// trace files in dfe_files.h.
//
// Units: a phase step is bit_time / res seconds (the CDR's grid); indices count phase steps from
// the first input sample; a tick is the phase index at which a UI begins and the UI centre lies
// res / 2 steps after it. Voltages are used normalised, e = (v - mid) / half; a tap weight w
// stands for w times the full swing in volts (2 * half; in the drelan2 form the range max - min
// learned at the first tick).
#pragma once

#include <cstdint>
#include <cstdio>

#include "dfecdr/cdr.h"
#include "dfecdr/util.h"

struct arr;
struct ptree_node;

struct dfe_state {
  dfecdr_form form;           // fixed at creation; the CDR has the same form
  cdr_state *cdr;             // owned; places the ticks
  double bit_time;            // s, one UI
  double sample_interval;     // s, input spacing
  double phase_step;          // s, the CDR's phase step (taken from the CDR after parsing)
  uint8_t auto2tapffe;        // estimate a two-tap FFE from the impulse (drelan2's AMI_Init)
  int32_t res;                // phase steps per UI (the CDR's after parsing)
  int32_t centre_offset;      // res / 2
  double centre_sample;       // normalised equalised value at the latest UI centre
  double centre_value;        // the same in volts
  double edge_sample;         // normalised equalised value at the latest tick
  double edgeadapt;           // edge adaptation weight [0]
  uint8_t edgeandcenteradapt; // both adaptation weights 1
  double last_output;         // V, latest output
  double last_normalised;     // latest normalised equalised value
  double mu;                  // adaptation step, > 0 [1e-4]
  int64_t tick;               // phase index of the latest tick, 0 before the first
  int32_t ndfe;               // number of taps, >= 0 [5]
  double *taps;               // owned, ndfe weights normalised to the full swing (zeros until the first tick)
  double *taps_prev;          // owned, tap_slots: the taps before the latest update (kept when it
                              // would make a tap or the feedback non-finite)
  int32_t tap_slots;          // entries allocated in taps, taps_prev (and dec_line), >= ndfe once allocated
  double *dfein;              // owned, dfein_count initial taps in volts (ndfe when taken), or NULL
  int32_t dfein_count;        // values in dfein
  uint8_t dfein_fixed;        // the taps never adapt
  double *limits;             // owned, nlimits per-tap limits in volts, or NULL
  int32_t nlimits;            // values in limits; taps beyond them are not limited
  char *coeffout;             // owned path of the tap trace, or NULL
  char *coeffout_last;        // owned path of the final taps, or NULL
  arr *coeffoutid;            // owned, i32 n x 1: taps selected for the trace, or NULL
  uint8_t coeffoutids;        // coeffoutid gives counts of leading taps, not tap numbers
  FILE *coeffout_file;        // owned; the open tap trace
  char *dfe_errorout;         // owned path of the error trace, or NULL
  FILE *errorout_file;        // owned; the open error trace
  double *mid;                // V, level centre: points at mid_value once the levels are learned
  double mid_value;           // V, storage of mid
  double min;                 // V, lower level
  double max;                 // V, upper level
  double half;                // V, mid - min, > 0 once the levels are learned
  double range;               // V, max - min at the first tick (drelan2 form: tap scale)
  int64_t step_count;         // phase steps processed
  uint8_t return_state;       // the caller uses the decision state instead of the equalised value
  double dstate_scale;        // scale of the decision state [0.5]
  uint8_t slicerout;          // the decision state comes from the slicer
  uint8_t dfe_off;            // no feedback is applied (adaptation and learning go on)
  uint8_t dfe_cdr_only;       // samples pass unchanged; only the CDR works
  int32_t adapt_delay;        // UIs before adaptation starts, >= 0 [0]
  double errorpow;            // power of the error magnitude in the LMS [1]
  double rxlev;               // V, minimum half swing of the level widening, 0 = off
  uint8_t autolev;            // levels follow samples beyond them
  double autolev_fact;        // factor of the level following [1]
  double dfe_sens;            // V, decision dead zone, 0 = off
  double dvtarget;            // V, centre target, 0 = off
  FILE *dvtarget_file;        // owned; final-target file, or NULL
  int32_t pam;                // signal levels of the slicer, >= 2 [2]
  int32_t levdet_bits;        // UIs of histogram before each b0 detection [500]
  int64_t b0_pass;            // detection pass [1]
  double b0;                  // V above mid, learned outer level [0]
  uint8_t use_b0_error;       // the centre target follows the slicer level
  uint8_t use_b0_error_sample;  // the stored sample target follows the slicer level
  uint8_t b0_overshoot_ignore;  // outer levels keep the target 1
  uint8_t use_b0_state;       // decisions from the slicer
  uint8_t b0_learned;         // b0 has been detected (and is > 0)
  double b0_dvres;            // V, histogram bin [0.005]
  arr *b0_hist;               // owned, double; current b0 histogram (rows: bins from mid)
  arr *b0_hist_prev;          // owned, double; previous histogram (b0_dynamic)
  uint8_t b0_dynamic;         // b0 is relearned every levdet_bits UIs
  uint8_t use_predfe_b0;      // the histogram takes the raw input
  uint8_t b0_dist_med;        // detection by the level median instead of the peak
  char *b0_dist_file;         // owned path of the histogram written at release, or NULL
  int64_t ui_count;           // ticks processed
  double centre_error;        // latest normalised centre error (error trace)
  arr *decisions;             // owned ring, double n x 1: decision at each UI centre, row 0 newest
  arr *edges;                 // owned ring, double n x 1: normalised value at each tick, row 0 newest
  arr *edge_voter;            // owned, double ndfe x 2: vote accumulator (0) and fired mark (1)
  arr *data_voter;            // owned, double ndfe x 2: the same for the data voter
  arr *vote_steps;            // owned, double 3 x 1: step_count at the latest data, edge, pre-cursor
                              // vote (exact up to 2^53)
  arr *edge_capture;          // owned, double ndfe x 1: first sub-vote per tap of the edge voter
  arr *data_capture;          // owned, double ndfe x 1: the same of the data voter
  arr *precursor_capture;     // owned, double precursor_taps x 1: the pre-cursor vote
  arr *votercnt;              // owned, i32 3 x 2: sub-votes per vote (column 0) per voter, or NULL
  int32_t votercnt_max;       // cached largest votercnt, 0 until computed
  int32_t accum_mode;         // accumulation of non-integrating voters [0]
  int32_t precursor_taps;     // taps of the pre-cursor vote [1]
  int32_t precursor_span;     // UIs before the newest centre of the pre-cursor vote [2]
  uint8_t truesigntapcntrl;   // the data voter records the sign of each centre update
  uint8_t integ_voter;        // integrating voters [on]
  arr *update_freq;           // owned, i32 3 x 2: update period (0) and fire threshold (1), or NULL
  arr *samples;               // owned ring, double n x 3: centre sample (0) and its target (1)
  arr *tap_delay;             // owned, double ndfe x 2: update step (0) and feedback contribution (1)
  int32_t invalid_taps;       // taps whose contribution is applied, < 0 all [-1]
  uint8_t feedback_cdr;       // the CDR sees the equalised value
  arr *edgeadaptweights;      // owned, double ndfe x 1: per-tap edge weights, or NULL
  uint8_t useerrorsign;       // sign-sign LMS
  uint8_t usevc;              // the centre LMS correlates with the stored samples
  arr *tapsdv;                // owned, double ndfe x 1: per-tap fixed step (V, normalised later), or NULL
  uint8_t tapsdv_normalized;  // tapsdv are normalised to the full swing
  uint8_t usetaplms;          // voter-driven adaptation: 0 off, 1, 2
  uint32_t pattern;           // latest decisions, bit 0 newest (1 for a positive decision)
  uint32_t pattern_mask;      // 2^n - 1 for dfe_patternlen n, else 0 (no pattern pair)
  uint32_t pattern_pair[2];   // the patterns that enable edge errors: 1 and pattern_mask - 1
  ptree_node *ext_ticks;      // owned list of int64 payloads: external ticks (usextclk 2), or NULL
  int64_t ext_tick;           // latest external tick matched, 0 = none
  int32_t usextclk;           // external clock mode [0]
  uint8_t donotoutputclk;     // no clock times are output
  uint8_t tapdelay_algo2;     // delayed taps past the centre use the next older decision
  int32_t freeze;             // UIs after which adaptation stops, 0 = never
  double *dec_line;           // owned, ndfe decisions, newest first (drelan2 form), or NULL
  double feedback;            // drelan2 form: sum of weight times decision, fixed between ticks
  char *banner;               // owned: the message text handed to an AMI host, or NULL
  // The sample step's plan for the quiet phase steps up to the DFE's next event (dfe_step.cpp):
  // made at a sample that held an event, void once any other phase step is taken (step_count
  // moves on) or the keywords, tap delays, feedback switch or external ticks change.
  int64_t quiet_until;        // phase index of the DFE's next event; 0 = no plan
  int64_t quiet_steps;        // step_count for which the plan holds
  const double *quiet_terms;  // library form: the feedback contributions, added in order (tap_delay)
  int32_t quiet_nterms;       // entries of quiet_terms
  double quiet_decision;      // the newest decision meanwhile
  char refusal[kRefusalSize]; // why the latest parse refused a value, "" when none
};

// New record of the given form with every default: bit_time and sample_interval in s (both finite
// and > 0, else NULL), res phase steps per UI (<= 0: 64), meas_delay the CDR's start of measuring (s,
// <= 0: the CDR's default), ndfe taps (<= 0: 5). NULL when the CDR or the record cannot be made.
dfe_state *dfe_new(double bit_time, double sample_interval, int32_t res, double meas_delay,
                   int32_t ndfe, dfecdr_form form = DFECDR_LIBRARY);

// Reads the CDR keywords, then the DFE keywords of the record's form from a parameter text (a
// text that does not parse changes no keyword; a real value that is not finite counts as
// missing). 1; 0 for a NULL record, or when a count or list is beyond its bound (util.h): that
// value is not taken, the other keywords are, and dfe_refusal says why.
int dfe_parse_params(dfe_state *dfe, const char *text);
// Why the latest parse returned 0 for a value beyond its bound (the CDR's keywords included);
// NULL when it did not (or for NULL).
const char *dfe_refusal(const dfe_state *dfe);

// Starts the CDR (creates its phase-grid resampler) and allocates the taps; call after parsing.
// 1, 0 for NULL or when the resampler or the taps cannot be made.
int dfe_start(dfe_state *dfe);

// Allocates the taps (zeros) and, in the drelan2 form, the decision array when they are missing,
// so that the first tick needs no allocation. 1, 0 for NULL or no memory.
int dfe_alloc_taps(dfe_state *dfe);

// Writes the final files, closes the traces and frees the CDR and everything the record owns.
// NULL is ignored.
void dfe_free(dfe_state *dfe);

// Initial taps of a "dfein" node: its "file" (a parameter file replacing the node), its "coeff"
// list or, for a node named "dfein" without one, its own values (fixed taps); "polarity" -1
// negates them, "fixed" 1 fixes them. *count_out gets the value count, *fixed_out is set to 1
// only for fixed taps. New buffer of count volts (free with std::free), NULL when there are none
// or more than kMaxTaps (then refused: dfe_refusal says why). A value that is not finite stays 0.
double *dfe_read_dfein(dfe_state *dfe, const ptree_node *node, int32_t *count_out, int *fixed_out);

// List keywords: each reads the values of a named list (values that are lists, or numbers that
// are not finite, count but stay 0). 1, or 0 (record unchanged) for NULL or a list without
// values; also 0 for more values than the bound of kMaxTaps (limits, tap ids) or a sub-vote
// count beyond kMaxSubvotes, refused with the reason in dfe_refusal.
int dfe_read_tap_limits(dfe_state *dfe, const ptree_node *list);   // volts; ndfe = count
int dfe_read_tap_delay(dfe_state *dfe, const ptree_node *list);    // UI from the centre
int dfe_read_edgeweights(dfe_state *dfe, const ptree_node *list);
int dfe_read_tapsdv(dfe_state *dfe, const ptree_node *list);       // volts
int dfe_read_votercnt(dfe_state *dfe, const ptree_node *list);
int dfe_read_update_freq(dfe_state *dfe, const ptree_node *list);
int dfe_read_coeffoutid(dfe_state *dfe, const ptree_node *list);

// Largest sub-vote count over the voters, cached after the first call; 0 without votercnt.
int32_t dfe_votercnt_max(dfe_state *dfe);

// Accessors; each answers 0 or NULL for NULL.
cdr_state *dfe_get_cdr(const dfe_state *dfe);
// Switches the feedback off, as "dfe_off" does. 1, 0 for NULL.
int dfe_set_off(dfe_state *dfe);
// 1 when the caller is to use the decision state instead of the equalised value.
int dfe_get_return_state(const dfe_state *dfe);
