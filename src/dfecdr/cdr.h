// Bang-bang clock and data recovery (CDR) of the DFE and CDR library: works on a phase grid of res
// steps per unit interval (UI), measures the input range, finds the first data transition, places
// a UI boundary (tick) every UI, samples the input at the edge and at the UI centre and votes
// early or late at every data transition. This header holds the record, its creation with
// defaults, the keyword parser, release and the accessors; the phase step is in cdr_step.h, the
// loop corrections in cdr_loop.h, the jitter tones in cdr_jitter.h.
//
// Units: a phase step is bit_time / res seconds; phase indices count phase steps from the first
// input sample; voltages are the input's units.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dfecdr/resampler.h"
#include "dfecdr/util.h"

struct arr;
struct jit_tone;
struct ptree_node;

// The two forms of the library, fixed when a record is created: the library form used by the
// transmitter library's receiver chain, and the drelan2 form (older keyword set, other defaults,
// simpler loop corrections).
enum dfecdr_form : int32_t {
  DFECDR_LIBRARY = 0,
  DFECDR_DRELAN2 = 1,
};

struct cdr_state {
  dfecdr_form form;        // fixed at creation
  int32_t *thr;            // decision threshold on the voltage grid (v_pts / 2): points at thr_value
                           // once the measuring window has ended, NULL while measuring
  int32_t thr_value;       // storage of thr
  int32_t vmeas_bits;      // UI, length of the measuring window [100]
  int64_t meas_delay;      // phase steps, start of the measuring window [5e-8 s]
  bool first_sample;       // the next measured value initialises vmin and vmax [1]
  double vmin;             // measured minimum
  double vmax;             // measured maximum
  double vrange;           // vmax - vmin
  double bit_time;         // s, one UI
  double sample_interval;  // s, input spacing
  double phase_step;       // s, bit_time / res
  int32_t res;             // phase steps per UI [64]
  int64_t ui_len;          // phase steps of the current UI; reset to res at every tick
  int32_t centre;          // phase of the centre sample after a tick, res / 2
  int32_t v_pts;           // voltage grid points [100]
  int32_t v_max;           // v_pts - 1, highest grid index
  int64_t early_run;       // consecutive early votes of the run detector
  int64_t late_run;        // consecutive late votes of the run detector
  int32_t corr_freq;       // votes per correction [3]
  int32_t vote_ui;         // UIs per vote decision, 0 = off
  int64_t ui_votes;        // UI centres since the last vote decision
  int64_t vote_sum;        // late minus early votes since the last vote decision
  int32_t vote_integ;      // vote integrator threshold, 0 means 1
  int64_t vote_acc;        // vote integrator
  int64_t integ_count;     // loop integrator: votes counted
  int32_t integ_freq;      // loop integrator threshold, 0 = off [library 0, drelan2 1000]
  int64_t integ_sum;       // loop integrator running sum
  bool integ_sum_off;      // integrator fires on the vote count instead of the sum
  int32_t dphase;          // phase steps per correction [1]
  int64_t last_tick;       // phase index of the latest tick
  int64_t phase_offset;    // phase steps, offset of the CDR ticks from the external ticks
  int64_t offset_pending;  // votes pending for the phase offset
  int64_t offset_uis;      // ticks since the last phase-offset move
  int32_t offset_thresh;   // votes (or ticks) per phase-offset move
  bool offset_ui_mode;     // the phase offset moves every offset_thresh ticks
  bool offset_run_mode;    // the phase offset moves on runs of equal votes
  bool offset_off;         // votes never move the phase offset
  int32_t fix_offset;      // phase steps, fixed phase offset, 0 = none
  int32_t offset_delay;    // ticks before the phase offset may move
  int64_t total_corr;      // phase steps, sum of the loop's UI-length corrections
  int32_t edge_dec;        // decision of the latest edge sample
  int32_t centre_dec;      // decision of the latest centre sample (0 at the start)
  phase_resampler *resampler;  // owned; created by cdr_start (or by cdr_run_sample)
  bool interpolate;        // the resampler interpolates
  bool cdr_off;            // no centre samples, no votes, no tick output (library form)
  int32_t freeze;          // ticks after which the loop stops correcting, 0 = never
  int64_t foff_period;     // phase steps per one-step frequency-offset correction, 0 = none
  int32_t foff_sign;       // +1 or -1
  int64_t foff_count;      // phase steps since the last frequency-offset correction
  double lock_offset;      // UI, edge sample position after the tick
  int32_t lock_steps;      // the same in phase steps, 0 .. res - 1
  double max_lock_offset;  // UI, bound of |lock_offset| (exclusive) [0.25]
  int32_t lock_sign;       // direction of automatic lock-offset moves [1]
  int32_t lock_freq;       // ticks between lock-offset updates, 0 = off
  int64_t lock_count;      // ticks since the last lock-offset update
  arr *lock_hist;          // owned, i32; crossing histogram of the lock-offset tracking
  int32_t lock_prev;       // distance bin of the previous phase step
  int32_t integ_lock;      // the integrator moves the lock offset instead of the UI length
  jit_tone *tones;         // owned list of jitter tones
  double jitter_carry;     // phase steps, fraction carried between ticks
  void *jitter_user;       // external jitter source's data, released with jitter_free
  void (*jitter_free)(void *);
  double (*jitter_value)(void *, double);  // (user, time in s) -> phase steps
  bool jitter_off;         // no jitter at all
  double jitter_prev;      // phase steps, displacement at the previous tick
  bool aligned;            // the first clock has been found
  int32_t align_prev;      // grid value of the previous step for the crossing search [-1]
  bool align_on;           // first-clock alignment on [1]
  int64_t ui_count;        // ticks placed
  int32_t levels;          // signal levels, >= 2 [2]
  double b0_res;           // V, bin width of the level and distance histograms [0.005]
  double b0;               // V, learned top level; <= 0: not learned [-1]
  arr *level_tab;          // owned, double levels x 2: level voltage and its grid index
  double edge_v;           // latest edge sample value
  double centre_v;         // latest centre sample value
  arr *b0_hist;            // owned, double; centre values in b0_res bins
  int64_t b0_count;        // centre values entered since the last b0 update
  int32_t dist_bits;       // centre values per b0 update [512]
  bool use_b0;             // decisions through the level table
  bool true_clk;           // ticks are the input's own threshold crossings
  FILE *trace;             // owned; tick trace ("cdr_out" or "cdr_debug")
  bool voted;              // the latest UI centre ended a voted transition
  bool pattern_on;         // transitions are voted only after a run
  arr *dec_hist;           // owned, i32 n x 1; latest centre decisions, row 0 newest
  arr *iq_centre;          // owned, i32 n x 1; grid values at UI centres, row 0 newest
  arr *iq_tick;            // owned, i32 n x 1; grid values at ticks, row 0 newest
  ptree_node *tick_list;   // owned list of int64 payloads: external ticks, phase indices
  int64_t ext_tick;        // latest listed tick reached
  int64_t pending_tick;    // CDR tick due from the list, before the phase offset
  int64_t next_ext;        // latest listed tick reached plus res, 0 while none was reached
  arr *ext_ring;           // owned, double 4 x 1; listed ticks reached (phase indices), row 0 newest
  bool ext_ring_new;       // ext_ring was created at the latest listed tick
  int32_t fix_xtclk;       // thin and fill the tick list
  int32_t tick_shift;      // phase steps added to every listed tick [1]
  int32_t offset_limit;    // phase steps, bound of |phase_offset|, 0 = none
  int64_t cur_index;       // phase index of this step
  int64_t prev_index;      // phase index of the previous step
  arr *ring3;              // owned, i32 3 x 1; last three centre levels, newest at row 2
  int32_t st3_result;      // 3-state result: -1, 0 or 1
  int64_t st3_index;       // phase index at which st3_result was computed
  bool run_mode;           // run detector (1) or up/down counter (0) [1]
  int32_t voters;          // votes per voter round of the up/down counter, 0 = none
  int64_t voter_count;     // votes of the current voter round
  int64_t voter_acc;       // voter round sum and up/down accumulator
  char refusal[kRefusalSize];  // why the latest parse refused a value, "" when none
};

// New record of the given form with every default (res <= 0 means 64); the times are left 0 for
// the caller and meas_delay is 500 UI. NULL on allocation failure.
cdr_state *cdr_alloc(int32_t res, dfecdr_form form = DFECDR_LIBRARY);

// New record from bit_time and sample_interval (s, both finite and > 0, else NULL), res (<= 0: 64)
// and the start of the measuring window meas_delay (s, <= 0: 5e-8 s), in phase steps from then on.
cdr_state *cdr_new(double bit_time, double sample_interval, int32_t res, double meas_delay,
                   dfecdr_form form = DFECDR_LIBRARY);

// Reads the CDR keywords of the record's form from a parameter text: every "res" first, then
// every "max_lock_offset", every "lock_offset_file", then the rest in text order. Keywords
// without a value, and real values that are not finite, are skipped. 1; 0 (record unchanged) for
// NULL or text that does not parse; 0 when a count is beyond its bound (util.h): that value is not
// taken, the other keywords are, and cdr_refusal says why.
int cdr_parse_params(cdr_state *cdr, const char *text);
// Why the latest parse returned 0 for a value beyond its bound; NULL when it did not (or for NULL).
const char *cdr_refusal(const cdr_state *cdr);

// Creates the phase-grid resampler (interpolating with "cdrinterpol"); call after parsing.
// 1, 0 for NULL, no memory, or when one input sample would complete more than kMaxStepsPerSample
// phase steps (sample_interval / phase_step).
int cdr_start(cdr_state *cdr);

// Closes the trace, releases the external jitter source and everything the record owns.
// NULL is ignored.
void cdr_free(cdr_state *cdr);

// Pushes one input sample into the resampler. 1, 0 for NULL or before cdr_start. Inline below:
// it runs for every input sample.
int cdr_push_sample(cdr_state *cdr, double x);
// Phase index of the next step of the pushed samples, its value in *value_out; -1 when none.
int64_t cdr_next_phase(cdr_state *cdr, double *value_out);

inline int cdr_push_sample(cdr_state *cdr, double x) {
  if (cdr == nullptr) return 0;
  return rs_push(cdr->resampler, x);
}

// Accessors; each answers 0 for NULL.
dfecdr_form cdr_get_form(const cdr_state *cdr);
double cdr_get_bit_time(const cdr_state *cdr);
double cdr_get_phase_step(const cdr_state *cdr);
int32_t cdr_get_res(const cdr_state *cdr);
int64_t cdr_get_ui_count(const cdr_state *cdr);
// 1 with the measured range once the measuring window has ended, else 0 with both outputs 0.
int cdr_get_range(const cdr_state *cdr, double *min_out, double *max_out);
// s, time of the latest tick once measured and past the first tick, else -1.0 (0.0 for NULL).
double cdr_last_tick_time(const cdr_state *cdr);
// Phase index of the next tick: last_tick + ui_len once measured and past the first tick, else -1.
int64_t cdr_next_tick(const cdr_state *cdr);
// As cdr_next_tick, but pending_tick + phase_offset while listed ticks are being followed.
int64_t cdr_next_tick_ext(const cdr_state *cdr);
// New one-column double array of the level voltages, NULL without a level table.
arr *cdr_levels_copy(const cdr_state *cdr);
// Sets the correction size in phase steps (0 stops every phase correction). 1, 0 for NULL.
int cdr_set_dphase(cdr_state *cdr, int32_t steps);
// Sets corr_freq, the number of equal votes in a row that move the clock. 1, 0 for NULL.
int cdr_set_corr_freq(cdr_state *cdr, int32_t votes);
// corr_freq; 0 for NULL.
int32_t cdr_get_corr_freq(const cdr_state *cdr);
// Sets integ_freq, the loop integrator's threshold (0 switches it off). 1, 0 for NULL.
int cdr_set_integ_freq(cdr_state *cdr, int32_t votes);
// Switches the phase corrections off, as "cdr_off" does. 1, 0 for NULL.
int cdr_set_off(cdr_state *cdr);
// With seen NULL the latest 3-state result; otherwise 0 when *seen already equals the phase index
// of that result, else *seen = that index and the result. 0 for NULL.
int32_t cdr_3state_result(const cdr_state *cdr, int64_t *seen);
