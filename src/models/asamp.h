// The CDR-driven adaptation sampler: runs a bang-bang CDR, or a DFE with its CDR, of the DFE and
// CDR library on a stage's output samples and turns the CDR's early and late votes (or how far
// the signal at mid-UI moves after single transitions) into slow increment decisions (-1, 0, +1)
// for a receiver setting. It is the kind-1 receiver sampler: its header's kind tag is
// kAsampKind, so that the sampler operations of the eye-based kind can test the tag and forward
// a kind-1 record to the operations here.
//
// Counts of samples, UIs, votes and decisions are 64-bit; settings read from the parameter tree
// are converted to integers with saturation. Every operation answers NULL with 0 (or the value it
// names). After creation the per-sample step allocates nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/obj.h"

struct cdr_state;
struct dfe_state;
struct rbmap;
struct ring;
struct tlmx;
struct tnode;

// Kind tag of the CDR-driven sampler in its common header (the eye-based sampler is kind 0).
constexpr uint32_t kAsampKind = 1;
// Entries of the vote record (the sample count and detector decision of the latest votes).
constexpr int32_t kAsampVoteRingSize = 10;
// History entries kept; a further entry drops the worst one.
constexpr int32_t kAsampHistorySize = 10;
// Longest run-length window ("adapt_runlen"), values; a longer one is refused at creation.
constexpr int64_t kAsampMaxRunlen = int64_t{1} << 20;
// Measure delay of the detector when the settings give none, s.
constexpr double kAsampDefaultMeasDelay = 5e-8;
// Run-length histogram bins beyond this many voltage steps are not counted.
constexpr int64_t kAsampMaxHistBin = 1000000;

// What `hist_centroid` finds in a count table.
struct asamp_hist_stats {
  int64_t median;    // first bin at which the running count reaches total / 2
  int64_t first;     // first non-zero bin, -1 = none
  int64_t last;      // last non-zero bin, -1 = none
  int64_t centroid;  // sum bin x count / total (integer division), 0 when empty
  int64_t total;     // counts
};

// One history entry (the eye-based sampler keeps the same three values): ordered by metric, then
// sampler identifier, then cumulative position.
struct asamp_history_entry {
  double metric;      // quantised measure of the cycle (V, or voltage steps)
  double sampler_id;  // the sampler setting applied during the cycle
  double position;    // cumulative decision total at the end of the cycle
};

// One range of the run-length vote map.
struct asamp_runlen_range {
  int64_t lo;     // UI, >= 1
  int64_t hi;     // UI, >= lo; a value <= 0 stands for lo
  int64_t total;  // late minus early votes that ended a run of this length
};

// One entry of the vote record.
struct asamp_vote {
  int64_t sample;    // sample count at the vote
  int32_t decision;  // the detector's decision at that sample
};

struct asamp {
  obj_header hdr;  // kind kAsampKind, destructor asamp_free
  // detector
  dfe_state *dfe;  // owned, or NULL: then cdr is owned
  cdr_state *cdr;  // the CDR that votes: the DFE's own (not owned) or an owned one
  // timing
  double bit_time;         // s, > sample_interval
  double sample_interval;  // s, > 0
  int64_t samples_per_ui;  // trunc(bit_time / sample_interval), >= 1
  int64_t start_delay;     // samples before anything is decided, 0 = none
  int64_t initial_clocks;  // UIs the CDR must have counted before anything is decided
  // counters
  int64_t sample_count;    // samples seen, from 1
  int64_t since_decision;  // samples since the last vote-count decision
  int64_t vote_sum;        // late minus early votes since the last decision
  int64_t votes;           // votes since the last decision
  int64_t early_run;       // consecutive early votes
  int64_t late_run;        // consecutive late votes
  int64_t ui_vote_sum;     // late minus early votes of the per-UI window
  int64_t ui_votes;        // UIs of the per-UI window
  int64_t ui_counter;      // UIs counted against size, restarted when it reaches it
  int64_t decisions;       // decisions made
  int64_t cycles;          // cycles collected by asamp_next_cycle, 0 before the first
  // settings
  int64_t cyc_latency;          // "adapt_cyc_latency", UI (direct child only), 0 = none
  int64_t cyc_latency_samples;  // the same in samples
  int64_t transitions;          // votes per decision [32]
  uint8_t reverse;              // decisions are negated
  int64_t bias;                 // > 0 drops -1 decisions, < 0 drops +1 decisions
  int64_t size;                 // UIs per run-length average ("adapt_size")
  int64_t lock;                 // decisions after which every decision is 0, 0 = never
  int64_t vote_on_ui;           // UIs per per-UI decision, 0 = off
  int64_t conseq;               // equal votes in a row per decision, 0 = off
  uint8_t runlen_avg;           // run-length decisions also by the sum of steps over size UIs
  uint8_t cdr_always_on;        // the CDR keeps correcting its phase while deciding
  double vstep;                 // V, voltage step of every quantised margin [1/128]
  // run-length state
  ring *runlen;          // owned, runlen_len x 1 values at mid-UI less mid, or NULL (vote mode)
  int64_t runlen_len;    // L, 1 .. kAsampMaxRunlen, 0 without the ring
  int64_t runlen_fill;   // values pushed since the last window
  uint8_t ref_captured;  // a transition window has set ref
  double ref;            // V, |newest value| of the latest transition window
  int64_t e;             // voltage steps, latest run against ref
  int64_t sum_abs_e;     // sum of |e| this cycle
  int64_t sum_e;         // sum of e for the average
  int64_t sum_e_count;   // runs in sum_e
  double refdiff;        // accumulated scale x (run magnitude - ref)
  double scale;          // factor of refdiff [1.0]
  // vote record and run-length vote map
  asamp_vote vote_ring[kAsampVoteRingSize];  // newest at vote_next - 1 (cyclically)
  int32_t vote_next;                         // next entry to write
  int32_t vote_fill;                         // entries written, up to kAsampVoteRingSize
  rbmap *runlen_map;  // owned; asamp_runlen_range entries ascending by (lo, hi)
  // margins: |x - mid| at votes and at mid-UI (run-length mode)
  uint8_t mid_known;  // mid has been set from the CDR's measured range
  double mid;         // V, (minimum + maximum) / 2 of the CDR's range
  double vote_margin_sum;      // V, margins at the votes this cycle; 0 at each cycle
  int64_t vote_margin_count;  // margins in vote_margin_sum; 0 at each cycle
  double vote_margin_min;     // V, smallest of them, valid once vote_margin_first is 0
  uint8_t vote_margin_first;  // the next vote margin sets vote_margin_min
  double centre_margin_sum;      // V, margins at mid-UI this cycle; 0 at each cycle
  int64_t centre_margin_count;   // margins in centre_margin_sum; 0 at each cycle
  double centre_margin_min;      // V, smallest of them, valid once centre_margin_first is 0
  uint8_t centre_margin_first;   // the next mid-UI margin sets centre_margin_min
  // decisions
  int64_t last_tick_sample;  // sample count at the latest CDR tick
  int32_t last_decision;     // -1, 0 or +1
  int64_t decision_sample;   // sample count at the latest decision, 0 before the first
  // bookkeeping for the chain
  rbmap *history;          // owned; at most kAsampHistorySize asamp_history_entry, best last
  int32_t sampler_id;      // the sampler setting applied now, >= 0, set by the chain
  int64_t cumulative;      // sum of the last decisions of every cycle
  int32_t best_margin_id;  // sampler identifier with the largest centre margin, -1 = none
  double best_margin;      // V, that margin
  FILE *trace;             // owned; "adapt_debug" trace, or NULL
  tnode *settings;         // owned copy of the settings node, or NULL
  // run-length measurement of this build
  double meas_delay;         // s, handed to the detector
  uint8_t use_local_cdr;     // "adapt_uselocalcdr": external clock times stay with the caller
  int8_t runlen_target;      // "adapt_runlen_target": values of one sign before the reference
  uint8_t transition_ref;    // "adapt_runlen_target_transition"
  uint8_t avg_ht;            // "adapt_runlen_avg_ht": centroids of the histograms
  uint8_t med_ht;            // "adapt_runlen_med_ht": medians of the histograms
  uint8_t held;              // set by asamp_lock: no sample is processed until asamp_unlock
  uint8_t ref_ready;         // a reference was measured since the latest decision
  double ref_sum;            // V, references measured
  int64_t ref_count;
  double long_sum;           // V, long-run magnitudes measured
  int64_t long_count;
  int64_t avg_value;         // voltage steps, the latest average-mode value
  tlmx *long_hist;           // owned; counts of long-run magnitudes per voltage step, or NULL
  tlmx *ref_hist;            // owned; the same of the references
  asamp_hist_stats long_stats, ref_stats;  // of the histograms at the latest average decision
  int64_t decision_id;       // sample count of the latest decision, 0 before the first
  uint8_t runlen_pushed;     // a mid-UI value entered the ring at the current sample
};

// --- lifecycle ---

// New sampler for a stage with bit_time and sample_interval (s, finite, 0 < sample_interval <
// bit_time) and the settings node (may be NULL: every setting at its default; settings are found
// depth-first, names compared ignoring case, numbers with engineering suffixes). With use_dfe (or
// "adapt_usedfe") it runs a DFE with its CDR, otherwise a CDR of its own, both of the library form
// with "adapt_res" phase steps per UI and the whole settings node as their parameter text; a
// "sjxfr" filter specification makes the CDR take its jitter from its tones through that filter.
// NULL for invalid timing, an "adapt_runlen" beyond kAsampMaxRunlen, an "adapt_res" beyond the
// library's bound of phase steps per UI (kMaxStepsPerUi), a detector that does not
// start, or no memory. Release with obj_release.
asamp *asamp_new(double bit_time, double sample_interval, tnode *settings, int use_dfe);
// asamp_new without a DFE (unless "adapt_usedfe" asks for one).
asamp *asamp_open(double bit_time, double sample_interval, tnode *settings);
// Type destructor: frees the detector, the settings copy, the ring, the maps and closes the trace.
void asamp_free(void *rec);

// Compiles the filter specification spec ("sjxfr") with the CDR's bit time as UI and its phase
// step as time step and installs an evaluator of the CDR's own tone sum through that filter as
// the CDR's jitter source. 1; 0 for a NULL CDR or spec, a phase step <= 0, or a filter that does
// not compile (the CDR then keeps its own tones).
int asamp_set_sjxfr(cdr_state *cdr, tnode *spec);

// --- running ---

// One sample x (V) through the detector and the vote accounting. tick_out (optional) receives the
// tick time (s) of this sample: with a DFE -1 when none, without 0 when none; y_out (optional)
// receives the DFE's equalised value (untouched without a DFE). Returns the decision (-1, 0, +1),
// 0 when none was made at this sample.
int32_t asamp_sample(asamp *s, double x, double *tick_out, double *y_out);
int32_t asamp_sample_simple(asamp *s, double x);
// The block entry: 1 without work while the sampler is held (asamp_disabled). Unless
// "adapt_uselocalcdr", the clock times (optional, count of them at most, s) go to the sampler's
// CDR; then every sample through asamp_sample_simple while the sampler is not disabled (tested
// before each sample). 1; 0 for a NULL record, or NULL samples with count > 0.
int asamp_set_clock_times(asamp *s, const double *samples, int64_t count,
                          const double *clock_times);
// 1 when held by asamp_lock, or when the lock count L is not 0 and below the cycles collected
// (before the first cycle, below the decisions made).
int asamp_disabled(const asamp *s);
// The latest decision. With last_seen: 0 when *last_seen equals the sample count of the latest
// decision (nothing new); otherwise the trace line is written (with a trace and at least one vote
// margin this cycle), the record is reset for the next decision (asamp_next_cycle) and *last_seen
// becomes that count.
int32_t asamp_dump_state(asamp *s, int64_t *last_seen);
// Closes a cycle: history entry, best margin, cleared counts and margins, cumulative total.
void asamp_next_cycle(asamp *s);
// 1 with the mid level (V) in *mid_out (optional) once the CDR has measured its input range; 0
// before.
int asamp_midlevel(asamp *s, double *mid_out);

// --- accessors and setters ---

int64_t asamp_last_decision_sample(const asamp *s);
// "adapt_cyc_latency" in samples, 0 when not given.
int64_t asamp_cyc_latency(const asamp *s);
// Votes per decision; 1, 0 for n <= 0.
int asamp_set_transitions(asamp *s, int64_t n);
dfe_state *asamp_dfe(const asamp *s);
// The CDR that votes (the DFE's with a DFE).
cdr_state *asamp_state(const asamp *s);
double asamp_bit_time(const asamp *s);
int asamp_set_refdiff(asamp *s, double x);
double asamp_refdiff(const asamp *s);
int asamp_set_scale(asamp *s, double x);
// 1, 0 for n < 0.
int asamp_set_sampler_id(asamp *s, int32_t n);
// -1 for NULL.
int32_t asamp_sampler_id(const asamp *s);
// Sampler identifier of the best (last) history entry; -1 when empty or for NULL.
int32_t asamp_best_history(const asamp *s);
// Best-margin identifier; -1 when none or for NULL.
int32_t asamp_best_margin(const asamp *s);
// Hold: lock count 1 and the held flag (processing stops at once) / release: both cleared. 1, 0
// for NULL.
int asamp_lock(asamp *s);
int asamp_unlock(asamp *s);

// --- run-length helpers ---

// Median bin of a one-column count table (the first bin whose running count reaches total / 2 in
// integer division; the table length when never), with the first and last non-zero bins (-1 when
// none), the centroid (sum bin x count / total, integer division, 0 when empty) and the total in
// the optional outputs. 0 and empty outputs for NULL.
int64_t hist_centroid(tlmx *table, int64_t *first_out, int64_t *last_out, int64_t *centroid_out,
                      int64_t *total_out);
// Adds one count at bin (>= 0), the table made (one element) or lengthened as needed; returns the
// table (NULL on exhaustion, the given table then released; a negative bin changes nothing).
tlmx *tlmx_put_count(tlmx *table, int64_t bin);
// 1 when every value of the run-length ring has the sign of the first (no product of consecutive
// values is zero or negative), with the newest value in *value_out (optional); 0 otherwise or
// without a ring.
int ring_count_sign_changes(const asamp *s, double *value_out);

// --- forwarding setters to the detector (0 without one) ---

// Adds a jitter tone: frequency in cycles per phase step, amplitude in phase steps, phase in rad.
int asamp_set_tone(asamp *s, double frequency, double amplitude, double phase);
int asamp_set_corr_freq(asamp *s, int32_t n);
int32_t asamp_corr_freq(const asamp *s);
int asamp_cdr_off(asamp *s);
int asamp_set_integ_freq(asamp *s, int32_t n);
// The CDR's "foffset" (ppm) through its parameter reader; the reader's result, 0 when the text
// cannot be built.
int asamp_set_foffset(asamp *s, double ppm);
// The DFE's "coeffout" path through its parameter reader, the path in double quotes so that it
// stays one value. 0 without a DFE, for a NULL path or one holding '"'.
int asamp_set_coeffout(asamp *s, const char *path);
// Switches the DFE's feedback off; 0 without a DFE.
int asamp_dfe_off(asamp *s);

// --- run-length vote map ---

// Adds the range [lo, hi] with total 0 (an equal range is kept). 1 when the map holds it; 0 for
// lo <= 0, hi < lo or no memory.
int asamp_add_runlen_range(asamp *s, int64_t lo, int64_t hi);
// The map (owned by the sampler), holding [1, 1] from creation.
rbmap *asamp_runlen_map(const asamp *s);
// Sets every total to 0. 1, 0 for NULL.
int asamp_runlen_clear(asamp *s);
// Sign of the total of the first range holding n; 0 when none.
int32_t asamp_runlen_sign(const asamp *s, int64_t n);
// UIs (rounded to the nearest) from the newest vote to the current sample; -1 without a vote.
int64_t asamp_runlen_since(const asamp *s);
