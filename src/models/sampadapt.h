// The sampler adaptation of a receiver stage: it watches the stage's output waveform and, once
// per decision, answers with two increments for the stage's sampler, "incdec_dvrf" (a step of
// the reference setting that searches for the widest eye) and "incdec_dvlh" (a step of the
// signal level toward a target height), also given as the text
// "(sampler (incdec_dvrf %ld) (incdec_dvlh %ld))" for the back-channel reply.
//
// Two kinds stand behind one set of operations, told apart by the kind tag of the common header:
// kind 0 (`sampadapt`, here) measures the eye with its own eye accumulator at the centre of the
// UI; kind 1 is the CDR-driven sampler (asamp.h), which `sampadapt_new` makes when the settings
// ask for run-length or early-late votes. Every operation below takes a record of either kind
// and forwards a kind-1 record to the CDR-driven sampler.
//
// Sample, probe-sample and decision counts and the decision index are 64-bit. Feeding allocates
// nothing once the eye's voltage window exists, except in the eye-density and eye-width metrics,
// which build a density or a contour at each decision. NULL records are answered with 0, -1 or
// NULL as each operation says. Nothing is reported to a log.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/obj.h"
#include "models/asamp.h"

struct eye_acc;
struct ring;
struct tlmx;
struct tnode;

// Kind tags of the two sampler kinds.
constexpr uint32_t kSampadaptKindEye = 0;
constexpr uint32_t kSampadaptKindCdr = kAsampKind;
// Voltage steps per volt ("adapt_vres") and probe samples per decision ("adapt_size") when not
// given.
constexpr int64_t kSampadaptDefaultVres = 64;
constexpr int64_t kSampadaptDefaultSize = 32;
// The outer height may exceed the target by this factor before the level is stepped down.
constexpr double kSampadaptMarginFactor = 1.02;
// Entries kept in the history of decisions.
constexpr int kSampadaptHistorySize = 10;
// Largest transition record "adapt_transition_dvrf" may ask for: a larger value is refused
// before anything is allocated, and the record is not made.
constexpr int64_t kSampadaptMaxTransition = int64_t{1} << 16;
// Margin-histogram rows beyond this many voltage steps are not counted: an outlier cannot blow
// up the weighted metrics.
constexpr int64_t kSampadaptMaxMarginRow = 1000000;
// Room for the published text with two increments of -1, 0 or +1.
constexpr int kSampadaptTextSize = 64;
// Voltage steps per volt of the eye's own window ("adapt_vres") when not given.
constexpr int64_t kSampadaptEyeDefaultVres = 64;
// Signal levels the sampler's eye may be asked for ("adapt_pam"): more makes no sampler.
constexpr int64_t kSampadaptMaxPam = 64;
// Level-histogram rows beyond this many voltage steps either side of the mid level are not
// counted, and no row index leaves the 32-bit rows of the histogram.
constexpr int64_t kSampadaptMaxLevelRow = 1000000;
// The SNR of a noise-free level, and of any ratio whose denominator is 0 while its numerator is
// not (both 0 give 0).
constexpr double kSampadaptSnrMax = 1e32;
// Which of the block steps the settings choose (the first that applies, in this order).
enum sampadapt_step_kind : int32_t {
  kSampStepEye = 0,      // the eye step (no other step is asked for)
  kSampStep3State,       // "adapt_3state"
  kSampStepNState,       // "adapt_nstate"
  kSampStepTriplet,      // "adapt_triplet": keeps its place, never decides
  kSampStepDfe,          // "adapt_dfe"
  kSampStepLms,          // "adapt_lms" or "adapt_pretap"
  kSampStepTargetProbe,  // "adapt_dvtarget" with "adapt_dvtarget_algo2", no "adapt_vga_code"
  kSampStepVgaCode,      // "adapt_vga_code"
};
// Target levels "adapt_dvtarget" may list, and tap rows "adapt_dfe_taps".
constexpr int kSampadaptMaxTargets = 16;
constexpr int kSampadaptMaxTapRows = 64;
// Capture rows the LMS step keeps running sums of.
constexpr int kSampadaptMaxCaptureRows = 64;
// Largest "adapt_nstate_N": a larger one makes no sampler.
constexpr int64_t kSampadaptMaxNstate = 4096;
// Entries "adapt_vga_code_lookup" may hold.
constexpr int64_t kSampadaptMaxLookup = 1 << 20;

// One probe record of the chain's DFE section as the steps read it: every pointer may be NULL
// (with its count 0); the values stay the publisher's and are read during the step only.
struct sampadapt_probe {
  const double *taps;  // V, the DFE taps by row
  int64_t tap_count;
  const double *capture[3];  // column 0 of the data, edge and pre-cursor captures, by row
  int64_t capture_rows[3];
  double centre;       // V, the centre sample
  int32_t centre_level;  // level index of the centre sample, < 0 = none
  int32_t edge_level;    // level index of the edge sample, < 0 = none
};

// How the steps reach what the chain publishes. A sampler's owner (its header's owner, which the
// module running it sets before each step) is handed to every operation; any operation may be
// NULL, and one that finds nothing makes the step skip its block.
struct sampadapt_links {
  // The probe records of the DFE section's last block: their count, and the i-th (1 when filled).
  int64_t (*probe_count)(void *owner);
  int (*probe_at)(void *owner, int64_t i, sampadapt_probe *out);
  // The DFE section's 3-state results of its last block.
  int64_t (*three_state_count)(void *owner);
  int32_t (*three_state_at)(void *owner, int64_t i);
  // The text another module publishes under kind ("code", "codemax"), or NULL.
  const char *(*published)(void *owner, const char *kind, const char *module);
  // The owner's own code and code range: 1 only when the owner is a module record.
  int (*owner_code)(void *owner, int32_t *code, int32_t *minimum, int32_t *maximum);
};

// Installs the links once for the process (a later call changes nothing). 1 when these are the
// installed links; 0 for NULL or when others are installed. Safe from several threads at once;
// read without a lock afterwards.
int sampadapt_install_links(const sampadapt_links *links);
// The installed links, or NULL.
const sampadapt_links *sampadapt_get_links();

// The smallest, sum and count of |sample - threshold| after one class of transition window.
struct sampadapt_class {
  double smallest;   // V, valid when has_smallest
  int has_smallest;  // 1 once a window of the class was seen this cycle; starts 0
  double sum;        // V, over every window of the class; starts 0
  int64_t count;     // windows of the class; starts 0
};

struct arr;

struct sampadapt {
  obj_header hdr;  // kind 0, destructor sampadapt_free

  // Timing.
  int64_t samples_per_ui;  // bit time / sample interval rounded to the nearest, a half down
  double bit_time;         // s, > 0
  double sample_interval;  // s, > 0 and below the bit time
  int64_t start_delay;     // samples; fed samples before it are ignored, 0 = none
  int64_t sample_count;    // every fed sample, counted from 1
  int64_t decision_size;   // probe samples per decision, > 0
  int64_t probe_count;     // probe samples of the current cycle
  int cycle_decided;       // 1 once the current cycle has made its decision
  int64_t decision_index;  // sample count at the latest decision, 0 before the first
  int64_t decision_count;  // decisions made

  // Eye and steps.
  eye_acc *eye;          // owned; probes at 0.5 UI, window grows with factor 1
  double step;           // V, quantum of every measured height, > 0
  double margin_factor;  // kSampadaptMarginFactor

  // Cycle measurements, reset when a decision is collected.
  double inner;                 // V, smallest quantised inner opening at the probe phase
  double outer;                 // V, largest quantised outer height
  int first_probe;              // 1: the next complete extremes set inner and outer
  double upper_sum, lower_sum;       // V, probe samples at or above / below the threshold
  int64_t upper_count, lower_count;  // probe samples in upper_sum / lower_sum; 0 at each cycle
  double min_margin;   // V, smallest |sample - threshold| at the probe phase
  int has_min_margin;  // 0: the next probe sample sets it
  // The margin histogram (rows trunc(|sample - threshold| / step)) kept as what its metrics
  // read: sum of row x count over the rows, total count, and row count (largest row + 1).
  int64_t hist_weighted_sum;  // rows (voltage steps) x count, summed; 0 at each cycle
  int64_t hist_count;         // margins counted; 0 at each cycle
  int64_t hist_rows;          // 0 = no histogram
  ring *transition;        // owned; last transition_len values of sample - threshold, or NULL
  int64_t transition_len;  // window length L, >= 2 when the record exists
  int64_t transition_fill;  // values pushed since the last window was classified, < L; 0 at
                            // each cycle
  sampadapt_class single_transition;  // windows with one transition at their start
  sampadapt_class no_transition;      // windows without a transition

  // Decision state.
  double metric;       // the dvrf metric (V, V / V normalised, or margin rows), 0 before the first
  double prev_metric;  // metric of the previous decision, 0 before the first
  double prev_outer;   // V, outer height at the previous decision, 0 before the first
  double max_metric;   // largest metric of any decision (the first one's at first), 0 before
  int dvrf_inc, dvlh_inc;         // -1, 0 or +1
  int pub_dvrf, pub_dvlh;         // published copies
  int64_t pub_metric_steps;       // trunc(metric / step), saturated
  int64_t pub_outer_steps;        // trunc(outer / step), saturated
  char text[kSampadaptTextSize];  // published text, valid when has_text
  int has_text;                   // 1 once a decision was published; starts 0
  int skip_first;  // 1 until the first decision

  // Settings.
  double target;  // V, target outer height, valid when has_target
  int has_target;  // 1 when a target > 0 was given ("agc_target", "adapt_dvlh_target"); else 0
  double dvrf_target;    // metric at which dvrf stops, 0 = none
  int bias;              // > 0 favours +1, < 0 favours -1
  int avg;               // metric: mean above minus mean below
  int norm_weighted;     // metric: weighted margin row over the row count
  int weighted;          // metric: weighted margin row
  int eyedens;           // metric: rail distance of the eye density
  double eyedens_width;  // (0, 1], weight of the edge distance, 0 = none
  int eyedens_peak;      // 1: rails at the density peaks instead of the means
  double eye_width;      // (0, 1], weight of the contour's eye width, 0 = none
  int normalise;         // 1: heights divided by the outer height
  int64_t lock_count;    // lock after this many decisions when >= 2
  int locked;            // 1: samples are no longer taken (lock_count reached, or locked by the
                         // chain); starts 0
  double locked_metric;  // metric at the decision that locked, 0 until then
  FILE *trace;      // trace stream or NULL
  int trace_owned;  // 1: opened from a path, closed with the record

  // Bookkeeping for the chain.
  int sampler_id;      // sampler setting currently applied, set by the chain
  int64_t position;    // cumulative position: sum of the published dvrf increments
  int best_margin_id;  // sampler identifier of the largest smallest margin, -1 = none
  double best_margin;  // V
  // At most kSampadaptHistorySize decisions (metric in whole steps, sampler identifier,
  // cumulative position), ascending by the three in turn: the best comes last.
  asamp_history_entry history[kSampadaptHistorySize];
  int history_count;  // entries of history in use, 0 .. kSampadaptHistorySize; starts 0

  // Embedded early-late sampler.
  asamp *early_late;        // owned, or NULL
  int early_late_decision;  // its latest non-zero decision

  // Window, counters and hand-out of the steps.
  int32_t step_kind;         // sampadapt_step_kind chosen at creation
  int64_t samples_seen;      // samples of every block that an other step than the eye step took
  int64_t probes_seen;       // probe samples (probes) counted in all
  int64_t window_count;      // probes (or UIs) of the current window of a step
  int64_t voter_window;      // votes per voter window ("adapt_size_voter"), 0 = none
  int64_t voter_count;       // votes of the current voter window
  int64_t voter_sum;         // weighted votes of the current voter window
  int64_t voter_total;       // the plain voter's shared total
  int64_t accumulator;       // the step's accumulator (plain voter, target step)
  int64_t threshold_acc;     // the threshold accumulator of the windowed votes
  int64_t up_weight;         // "adapt_voter_inc_bias", >= 1
  int64_t down_weight;       // "adapt_voter_dec_bias", >= 1
  int64_t slope;             // "adapt_incdec_slope", 0 read as 1: multiplies every hand-out
  int reverse;               // "adapt_reverse_incdec": every step's decisions negated
  int decided_in_block;      // 1 once a step decided in the current block
  int64_t decision_id;       // id of the latest decision of an other step than the eye step
  int decision;              // latest decision of an other step (-1, 0, +1)
  int second_decision;       // its second (dvlh) decision

  // Eye of this build.
  int64_t pam;               // signal levels of the eye ("adapt_pam"), 2 .. kSampadaptMaxPam
  int64_t xphase_bins;       // bins of xphase_hist (the eye's samples per UI)
  double xphase_prev;        // V, the previous eye sample, valid when has_xphase_prev
  int has_xphase_prev;       // 0 until the eye accumulated a sample
  arr *level_hist;           // owned; one column over signed rows trunc((x - mid) / step)
  arr *level_scratch;        // owned; running sums of level_hist for the level finder
  arr *xphase_arr;           // owned; the crossing-phase histogram, one column of xphase_bins
  int64_t level_count;       // centre samples counted in level_hist this cycle
  double signal_level;       // V, the eye's signal level at the latest decision
  double meas_delay;         // s, the eye's measure delay
  int64_t vmeas_bits;        // "adapt_vmeas_det_bits"
  int64_t eye_vres;          // "adapt_vres" handed to the eye
  double eyeresf;            // "adapt_eyeresf"

  // Switches and parameters of the eye decision.
  int agc_b0;                // "adapt_agc_b0": dvlh from the signal level
  int snr;                   // "adapt_snr" (or "adapt_ber" present): SNR / BER metric
  int ber;                   // "adapt_ber" present: BER-weighted metric
  double ber_xwt, ber_ywt, ber_moment;  // [1, 1, 4]
  int snr_cum_on, snr_old;   // noise estimate of the SNR metric
  double dvrf_rise, dvrf_fall;  // thresholds of the threshold-based dvrf vote, 0 = none
  double dvrf_dv;            // least metric change that counts with the thresholds
  int dvrf_dv_accum;         // an uncounted change leaves the metric at the previous one
  int has_prev_decision;     // 1 once an eye decision was made (its metric is prev_metric)

  // Target-level step ("adapt_dvtarget").
  double targets[kSampadaptMaxTargets];  // V, in the order given
  int target_count;          // 0: no target-level step
  int dvtarget_algo2;        // fed from the DFE probes instead of the eye
  int64_t target_samples;    // samples counted (3 levels or more)
  int64_t target_above;      // of them, distances above the largest target

  // Steps that read the chain's publications.
  int32_t tap_rows[kSampadaptMaxTapRows];  // "adapt_dfe_taps", else row 0
  int tap_row_count;
  int64_t three_state_sum;   // values of the current 3-state window
  int64_t nstate_n, nstate_c;  // "adapt_nstate_N", "adapt_nstate_C" (below 1: 2)
  int32_t *nstate_hist;      // owned; the last N + 1 centre level indices, a ring
  int64_t nstate_fill;       // entries of nstate_hist in use
  int64_t nstate_next;       // next entry to write
  int32_t nstate_prev_edge;  // edge level index of the previous probe, -1 before one
  int64_t nstate_matches, nstate_misses, nstate_probes;
  int lms, pretap, lms_inv;  // "adapt_lms", "adapt_pretap", "adapt_lms_inv"
  int64_t lms_sum[3][kSampadaptMaxCaptureRows];       // running integer sums of the captures
  int64_t lms_snapshot[3][kSampadaptMaxCaptureRows];  // their copies at the latest decision
  int64_t decision_sum;      // sum of the decisions the steps closed
  double dfe_rise, dfe_fall, dfe_dv, dfe_slope;  // DFE-tap vote thresholds [0, 0, 0.002, 0]
  int dfe_algo2_off, dfe_dyn, dfe_inv, dfe_dv_accum;
  int has_dfe_ref;           // 1 once reference taps were kept
  double dfe_ref;            // V, the reference tap sum
  int dfe_state;             // memory of the code-dependent algorithm (-1, 0, +1)
  int dfe_range_fixed;       // 1 once the code range was fixed
  int has_dfe_range;         // 1 when a code range is known
  int32_t dfe_code_min, dfe_code_max;  // the code range (swapped with inv or reverse)
  int has_dfe_cte_min, has_dfe_cte_max;  // "dfe_cte_min", "dfe_cte_max" given
  double dfe_cte_min, dfe_cte_max;
  char *vga_module;          // owned; "adapt_vga_code", or NULL
  tlmx *vga_lookup;          // owned; "adapt_vga_code_lookup" as one column, or NULL
  int has_vga_max;           // "adapt_vga_code_max" given
  double vga_max, vga_min;   // [the module's "codemax", 0]

  tnode *settings;           // owned copy of the settings node, or NULL
};

// --- creation ---

// The settings node of a sampler: node itself when its name is "sampler" or "adapt" (any case),
// else the first node named "sampler" in its subtree (depth-first, any case), else the first
// named "adapt"; NULL when none.
tnode *sampadapt_settings_node(tnode *node);
// New sampler adaptation from the settings found in `sampadapt_settings_node`(settings) (every
// setting read as the number of its first value with engineering suffixes, 0 when absent): a
// non-zero "adapt_runlen", or else "adapt_early_late", gives the CDR-driven kind (kind 1);
// otherwise kind 0 from `asamp_eye_new` with "agc_target", else "adapt_agc_target", else
// "adapt_dvlh_target" (the first present) as target, "adapt_vres" and "adapt_size", then the
// metric, lock, voter and step settings; the decision size follows "adapt_size", else
// "adapt_voter" x "adapt_scaler", else 32. NULL for a sample interval <= 0, a bit time not above
// it, a refused transition record, an "adapt_pam" above kSampadaptMaxPam or out of memory.
sampadapt *sampadapt_new(double sample_interval, double bit_time, tnode *settings);
// New kind-0 record: samples per UI bit_time / sample_interval rounded to the nearest (a half
// down), voltage step 1 / vres (vres <= 0: 64), decision size size (<= 0: 32), target stored
// when > 0; then its eye by `adapt_vmeas_setup` from the settings (NULL: every default). NULL
// for a sample interval <= 0, a bit time not above the sample interval, an eye that cannot be
// made or out of memory.
sampadapt *asamp_eye_new(double sample_interval, double bit_time, double target, int64_t vres,
                         int64_t size, tnode *settings);
// Replaces the record's eye by `eye_new`(bit time, measure delay, sample interval,
// "adapt_vmeas_det_bits", "adapt_vres", "adapt_eyeresf") with the measure delay
// "adapt_meas_delay" (s), or when not positive "adapt_meas_delay_bits" x bit time; its level
// count "adapt_pam" (at least 2), its window growth on (factor 1), its probe at 0.5 UI, and the
// record's crossing-phase and level histograms on its per-sample and centre hooks. 1; 0 (the old
// eye kept) for NULL, an "adapt_pam" above kSampadaptMaxPam or an eye that cannot be made.
int adapt_vmeas_setup(sampadapt *s, tnode *settings);
// Type destructor run by the generic release of a kind-0 record.
void sampadapt_free(void *rec);

// --- feeding ---

// Feeds count samples. Kind 1: the CDR-driven sampler's run. Kind 0: nothing while locked;
// otherwise the clock times (s, optional, up to count of them) go to the eye in order as sample
// indices trunc(time / sample interval), a negative index ending them and index 0 skipped; then
// every sample is measured, until a decision locks the record. *text (optional, not written
// while locked) receives the published text, owned by the record (NULL before the first
// decision). 1; 0 for a NULL record or samples.
int sampadapt_update(sampadapt *s, double *samples, int64_t count, const double *clock_times,
                     char **text);
// `sampadapt_update` without the text.
int sampadapt_update_block(sampadapt *s, const double *clock_times, int64_t count, double *samples);

// --- results: *last_seen is the caller's decision index; a decision is reported once ---

// Kind 1: the CDR-driven sampler's result. Kind 0: `sampadapt_result_dvrf`(s, last_seen, NULL).
int sampadapt_result(sampadapt *s, int64_t *last_seen);
// Kind 0: *metric_steps (optional) is set to -1; 0 for NULL or when *last_seen equals the
// decision index. Otherwise *last_seen takes the decision index, the next cycle starts, and the
// result is the embedded early-late sampler's latest decision when one exists, else the
// published dvrf increment, with the metric in whole steps in *metric_steps. 0 for kind 1
// (*metric_steps untouched).
int sampadapt_result_dvrf(sampadapt *s, int64_t *last_seen, int64_t *metric_steps);
// Kind 0: the published dvlh increment, *last_seen advanced to the decision index (no new
// cycle); 0 for NULL, kind 1 or an unchanged index.
int sampadapt_result_dvlh(sampadapt *s, int64_t *last_seen);
// Sample count of the latest decision (kind 1: of the CDR-driven sampler); 0 for NULL.
int64_t sampadapt_decision_index(sampadapt *s);

// --- bookkeeping ---

// Sets the sampler identifier (id >= 0; kind 1 forwards). 1; 0 for NULL or a negative id.
int sampadapt_set_sampler_id(sampadapt *s, int id);
// The sampler identifier; -1 for NULL.
int sampadapt_sampler_id(sampadapt *s);
// Kind 0: the sampler identifier of the largest history entry, its metric in whole steps in
// *metric (optional); -1 when the history is empty, for NULL or kind 1.
int sampadapt_best_history(sampadapt *s, double *metric);
// `sampadapt_best_history` for kind 0, the CDR-driven sampler's best history for kind 1.
int sampadapt_best_history_any(sampadapt *s);
// The sampler identifier with the largest smallest margin (kind 1 forwards); -1 for NULL or none.
int sampadapt_best_margin(sampadapt *s);
// Locks (samples ignored) / unlocks (lock count cleared too); kind 1 forwards. 1; 0 for NULL.
int sampadapt_lock(sampadapt *s);
int sampadapt_unlock(sampadapt *s);
// Kind 0 only: the average metric on (n != 0) or off / the bias. 1; 0 for NULL or kind 1.
int sampadapt_set_avg(sampadapt *s, int n);
int sampadapt_set_bias(sampadapt *s, int n);

// --- steps that read the chain's publications (each returns nothing; see sampadapt_update) ---

// The DFE-tap vote of tap sum a against the kept reference (see the step); the reference is
// updated as the algorithm says. Exposed for the checks of both algorithms.
int sampadapt_dfe_vote(sampadapt *s, double a);

// --- metrics of this build ---

// The SNR of the level histogram: the level finder over it (the PAM level count, trimmed, by
// mass) gives the top level's row p and width w; signal = p x step, noise = w x step (outputs
// optional, 0 when the histogram is empty); signal^2 / noise^2, kSampadaptSnrMax when the noise
// is 0 and the signal not, 0 when both are. 0 for NULL.
double adapt_snr_estimate(sampadapt *s, double *signal_out, double *noise_out);
// The BER-weighted metric of a BER table (column 0 its axis): over the first n_c = columns' / 2
// - 1 value columns i and n_r = rows / 2 - 1 rows j, weight ((n_c - i) / n_c + 1e-9)^-p x ((n_r -
// j) / n_r + 1e-9)^-p x xwt x ywt; 1 / (sum weight x BER / sum BER + 1e-9). 0 when the value
// columns or the rows are fewer than 4, or the summed BER is 0 (or not finite).
double adapt_ber_metric(tlmx *table, double xwt, double ywt, double p);

// --- helpers of the metrics ---

// trunc(a / step) x step: a in whole voltage steps below it.
double quantise_step(double a, double step);
// Eye width of a closed contour table (ui, rmin, rmax, fmin, fmax): 0 when the centre opening
// (`eye_height_mid`) is negative or no row has rmin > fmax, else the ui of the last such row
// minus that of the first. 0 for NULL.
double contour_eye_width(tlmx *contour);
