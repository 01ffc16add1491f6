// Eye accumulator: folds a sampled waveform into one unit interval (UI) and keeps what an eye
// diagram needs: a voltage window found from the signal itself, the decision thresholds, a
// time-by-voltage hit density, four extreme tracks per time bin, the extremes at one probe phase,
// counts of threshold crossings, a clock phase taken from given clock edges or derived from the
// first threshold crossings, and optional records of crossing times, centre voltages and
// clock-position histograms. It also holds the matrices and results of the statistical
// post-processing, which takes them from and gives them back to its slots.
//
// Time is counted in eye samples, S of them per UI; voltage in volts. Sample and clock indices,
// counts and the UI count are 64-bit, so runs far beyond 10^8 UI stay exact. Everything is
// allocated when the eye is made or the window is set up (the own CDR of a PAM eye with an odd
// level count on the first sample that needs it); feeding a sample allocates nothing else, but
// that CDR relearns its levels in histograms of its own every "cdr_dist_bits" UIs (cdr.h).
// Operations on a NULL eye return 0 or NULL; nothing is reported.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct cdr_state;
struct jitsrc_list;
struct phase_resampler;
struct ring;
struct tlmx;
struct tnode;
struct eye_acc;

// Samples with a smaller eye-sample index are never used when the measure delay is not positive.
constexpr int64_t kEyeMeasureDelay = 4986;
// The window extends (margin - 1) x the measured span beyond each side of the measured range.
constexpr double kEyeMargin = 1.07;
// Voltage bins when no vertical resolution is asked for.
constexpr int64_t kEyeDefaultBins = 128;
// The fewest UIs measured before the window is made.
constexpr int64_t kEyeMinVmeasBits = 100;
// Rows of the crossing-time and centre-voltage records when no count is given.
constexpr int64_t kEyeRecordRows = 10000;
// Bounds on what settings may ask for, far above any real eye: a larger request is refused
// before anything is allocated (the eye is not made, the window stays unmade, the setting is
// refused).
constexpr int64_t kEyeMaxSamplesPerUi = int64_t{1} << 20;
constexpr int64_t kEyeMaxBins = int64_t{1} << 20;
constexpr int64_t kEyeMaxDensityCells = int64_t{1} << 24;   // S x B, 128 MiB of counts
constexpr int64_t kEyeMaxLevels = 64;                       // signal levels of a PAM matrix
constexpr int64_t kEyeMaxFstclk = int64_t{1} << 20;         // edges weighted for the ideal clock
constexpr int64_t kEyeMaxPendingClocks = int64_t{1} << 24;  // clocks given ahead of the samples

// The per-sample step of the later signalling extensions, run after every accumulated sample with
// its eye-sample index n, time bin t, voltage bin b and voltage v.
using eye_sample_fn = void (*)(void *state, eye_acc *eye, int64_t n, int64_t t, int32_t b,
                               double v);
// The per-UI statistics of the later extensions: handed the accumulated sample at the centre time
// bin trunc(S / 2) of every UI, with its eye-sample index n and voltage v.
using eye_centre_fn = void (*)(void *state, eye_acc *eye, int64_t n, double v);

// An object the eye has taken over: its release hook was taken from it, so only the eye frees it.
struct eye_slot {
  void *obj;            // the object (a record with the common header), or NULL
  obj_free_fn release;  // its release hook, run when the slot is replaced or the eye released
};

// Queue of 64-bit sample indices, oldest first: the clocks still relevant, the collected edges.
struct eye_index_queue {
  int64_t *data;     // owned; capacity entries, the live ones at head .. head + count - 1
  int64_t head;      // first live entry
  int64_t count;     // live entries
  int64_t capacity;  // allocated entries
};

struct eye_acc {
  obj_header hdr;  // destructor eye_free

  // Geometry and grid.
  int64_t spb;                 // S, eye samples per UI, 1 .. kEyeMaxSamplesPerUi
  double dt;                   // s, eye time step = bit period / S, > 0
  phase_resampler *rs;         // owned; caller sample index -> eye step (hold mode); NULL when
                               // the eye step equals the sample interval
  int64_t measure_delay;       // eye samples; smaller indices are never used, > 0
  int64_t vmeas_samples;       // samples measured before the window is made, S x max(bits, 100)
  int64_t bitp_resample_size;  // time points of resampled extreme tables, 0 = none
  double bit_time;             // s, the bit period, > 0

  // Voltage window and bins.
  double meas_min, meas_max;  // V, measured range
  int64_t meas_count;         // samples measured
  double low, high, span;     // V, window edges and high - low (valid once the window exists)
  double margin;              // >= 1, default kEyeMargin
  double min_window;          // V, minimum window span, 0 = none
  double vres;                // V per bin, 0 = none
  int growth;                 // 1: the window grows with samples outside it
  double growth_factor;       // >= 1
  int32_t bins;               // B, a power of two, 2 .. kEyeMaxBins
  double bin_scale;           // (B - 1) / span when that is a normal number, else NaN: the
                              // voltage bin of a sample is found by a multiplication with it
  int32_t levels;             // signal levels, 2 .. kEyeMaxLevels
  int32_t nthresh;            // thresholds made with the window (levels - 1 then), 0 before
  double *thresholds;         // owned; nthresh values, V; NULL while measuring
  int32_t *threshold_bins;    // owned; their voltage bins
  int has_fixed_vm;           // 1: a fixed threshold is set
  double fixed_vm;            // V, the fixed threshold or its offset to the computed mid level
  int fixed_vm_mode;          // 0: the value is the threshold; otherwise an offset
  int64_t window_index;       // eye sample at which the window was made, -1 before

  // Histograms and tracks, sized from S and B.
  int64_t *density;    // owned; S x B hit counts, time bin t at t x B
  int32_t *tracks;     // owned; 4 x S bin indices, T_k of time bin t at k x S + t: T0 lowest and
                       // T1 highest bin above the threshold, T2 lowest and T3 highest below
  int64_t *crossings;  // owned; S counts of first-threshold crossings per time bin
  int64_t probe_bin;   // time bin of the probe phase, -1 = none
  // Probe extremes: samples at the probe bin at or above the level, and below it. The level is
  // the first threshold for samples fed by eye_add_sample, the window's mid level for the level
  // samples of eye_add_sample_resampled.
  double probe_min_above, probe_max_above;  // V, extremes at or above the level
  double probe_min_below, probe_max_below;  // V, extremes below it
  int has_probe_above, has_probe_below;     // 1 once the pair exists

  // Clock state.
  eye_index_queue clocks;  // the clocks still relevant (eye samples), oldest first
  eye_index_queue edges;   // first threshold crossings collected for the ideal clock
  int64_t fstclk;          // edges to collect, 0 = none
  double fstclk_moment;    // weight exponent of the offset counts
  int64_t lock_offset;     // eye samples, added to the ideal clock
  int64_t search_index;    // previous sample index of the ideal-clock search
  double search_v;         // V, previous voltage of the ideal-clock search, 0 at first
  int clock_seen;          // 1 after the first given clock
  int clkpdf_on;           // 1: the clock histograms count
  int64_t first_clock;     // -1 = none
  int64_t prev_clock;      // -1 = none
  int64_t *clkpdf_abs;     // owned; 2S + 1 counts, offset o from the first clock at o + S
  int64_t *clkpdf_prev;    // owned; the same for the offset from the previous clock
  jitsrc_list *timejit;    // owned; its whole-sample jitter is added to every clock, NULL = none

  // Per-sample state.
  int64_t cur_index;                   // current eye sample
  int64_t prev_index;                  // previous accumulated sample, -1 at first
  int32_t prev_bin;                    // its voltage bin
  int64_t cur_tbin;                    // current time bin
  int64_t first_index;                 // first accumulated sample (valid when has_first)
  int has_first;                       // 1 once a sample was accumulated
  int first_next;                      // 1 until the first eye_add_next
  int64_t tb_clock;                    // clock of the previous accumulated sample's time bin
  int64_t ui_seen;                     // accumulated samples at time bin 0: the UIs seen
  int64_t last_crossing;               // eye sample of the latest first-threshold crossing, -1

  // Records (rings of 2-double blocks), NULL when not asked for.
  ring *timejit_rec;  // owned; (time s, crossing offset in UI)
  ring *vcenter_rec;  // owned; (time s, voltage above the window's low edge)

  // Settings of the reductions and the statistical post-processing.
  double rj, dj, v_rj, v_dj, bathtub_ber_min, trimber;  // default 0
  double contour_ber_step;                              // default 1e-6
  int contour_relative;  // 1: contours relative to the first threshold (default)
  int jbath_from_tj;     // 1: time bathtub from the through density's crossing profile
  int statxtalk;         // 1: statistical crosstalk widens the window
  int density_col_normalize;  // 1: post-processed densities get unit sums per time column (off;
                              // set by eye_set_density_col_normalize, stateye_post.h)

  // Owned attachments and result slots.
  eye_slot narpul;  // narrow pulse on the eye grid
  eye_slot bitpmx, trtfmx, delmx, pammx;
  eye_slot isi_density;                 // post-processed through density
  eye_slot jn_density;                  // post-processed jitter-and-noise density
  eye_slot ber_slot[3];                 // BER surfaces of variants 1 to 3
  eye_slot stat;                        // the statistical result tree
  eye_slot stat_node;                   // copy of the "stat" parameter node
  eye_slot xweights_ami, yweights_ami;  // copies of IBIS-AMI weight entries
  eye_slot rj_weights, rn_weights, aux_table1, aux_table2;  // table copies

  // The later extensions' per-sample step and per-UI centre-sample hand-off, each with its
  // state; NULL: none. Either one set takes every sample through the full step.
  eye_sample_fn ext_step;
  void *ext_state;
  eye_centre_fn centre_step;
  void *centre_state;

  // The eye's own clock recovery, for an odd level count.
  tnode *cdr_params;  // owned "cdrparams" settings; NULL: no own CDR (or dropped for good)
  cdr_state *cdr;     // owned; made from cdr_params on the first sample that needs it
  int cdr_clock;      // 1 once the own CDR has placed a clock
};

// --- creation ---

// New eye: S = bit_period / sample_interval rounded to the nearest integer, an exact half down;
// eye step = bit_period / S; measure delay in eye samples trunc(measure_delay / step) (s),
// kEyeMeasureDelay when not positive; S x max(vmeas_bits, 100) samples measured; B =
// pow2_at_least(vertical_resolution, 128 when not positive); bitp_resample_size = trunc(eye_resf
// x S) when eye_resf > 0. A resampler converts the caller's sample indices when the eye step
// differs from the sample interval. NULL when the bit period or the sample interval is not above
// 0, S < 1, S or B or S x B exceeds its bound, or out of memory.
eye_acc *eye_new(double bit_period, double measure_delay, double sample_interval,
                 int64_t vmeas_bits, int64_t vertical_resolution, double eye_resf);
// An eye of S samples per UI on a unit grid (bit period S, eye step 1) whose window is made at
// once from the minimum and maximum of column 0 of m (values that are not finite left out), for
// the samples of m fed in order (eye_add_next_sample). NULL for NULL, S < 1, S beyond its bound,
// fewer than 10 UIs of rows, a column without a finite value, or out of memory.
eye_acc *eye_from_samples(tlmx *m, int64_t spb);
// Type destructor run by the generic release: frees every array, record, slot and list.
void eye_free(void *rec);

// --- settings (1, or 0 for NULL or a refused value; none changes an existing window) ---

// Growth on with factor x (1 when x < 1).
int eye_set_window_growth(eye_acc *eye, double x);
// Minimum window span x (V); refused unless x > 0.
int eye_set_min_window(eye_acc *eye, double x);
// Voltage resolution x (V per bin); refused unless x > 0.
int eye_set_vres(eye_acc *eye, double x);
// Probe bin trunc(S x), x the phase in UI; refused outside [0, 1].
int eye_set_probe_phase(eye_acc *eye, double x);
int eye_set_statxtalk(eye_acc *eye, int flag);
// Releases the previous PAM matrix and takes m over (NULL only clears); while no window exists
// the level count becomes trunc(m(0, 0)), kept within 2 .. kEyeMaxLevels.
int eye_set_pammx(eye_acc *eye, tlmx *m);
// The narrow pulse becomes pulse_to_eye_grid(m, eye step); m stays the caller's. Refused for
// fewer than 2 columns or when the conversion fails (the previous pulse is kept).
int eye_set_narpul(eye_acc *eye, tlmx *m);
// The narrow pulse as eye_set_narpul, then row 0 of bitpmx and delmx and rows 0 and 1 of trtfmx
// turned from seconds into eye samples (trunc(value / eye step), saturated), and the three taken
// over (NULL clears a slot). Refused, with nothing taken, when the narrow pulse is refused.
int eye_set_stat_pulses(eye_acc *eye, tlmx *narpul, tlmx *bitpmx, tlmx *trtfmx, tlmx *delmx);
// New crossing-time and centre-voltage records of n rows (kEyeRecordRows when n <= 0); 0 (no
// records) when they cannot be made.
int eye_set_timejit_record(eye_acc *eye, int64_t n);
// Edges collected for the ideal clock and the weight exponent; n above kEyeMaxFstclk refused.
int eye_set_fstclk(eye_acc *eye, int64_t n, double moment);
// Lock offset of x UI: stores -x S rounded to the nearest integer, exactly one half toward zero;
// refused unless |x| <= 0.5.
int eye_set_lock_offset(eye_acc *eye, double x);
int eye_set_jitter_ber(eye_acc *eye, double rj, double dj, double bathtub_ber_min, double trimber);
int eye_set_jbath_from_tj(eye_acc *eye);
int eye_set_vnoise(eye_acc *eye, double v_rj, double v_dj);
// Fixed threshold: mode 0 the value itself, otherwise an offset to the computed mid level.
int eye_set_fixed_vm(eye_acc *eye, double value, int mode);
// The level matrix: releases the previous one and takes m over (NULL only clears); level count
// as eye_set_pammx. For an odd level count the eye recovers its own clock: any own CDR and its
// settings are released and an empty "cdrparams" list is made. 0 for NULL or when that list
// cannot be made.
int eye_set_levels(eye_acc *eye, tlmx *m);
// The level count; 0 for NULL.
int64_t eye_get_levels(const eye_acc *eye);
// The own-CDR settings ("cdrparams"), kept by the eye; NULL without them.
tnode *eye_cdr_params(eye_acc *eye);
// The own CDR, kept by the eye; NULL before its first sample, once dropped, or without one.
cdr_state *eye_own_cdr(eye_acc *eye);
// (Re)makes the own CDR from "cdrparams": the old one released, the CDR clock flag cleared; a CDR
// of the eye's bit time with the eye step as its sample interval and S phase steps per UI
// (measure delay 1e-8 s), "cdr_pam" (the level count) added to the settings when absent, the
// settings read and the CDR started. 1; 0 for NULL, without settings or when it cannot be made.
int eye_cdr_state(eye_acc *eye);
// Hooks of the later extensions (NULL function: none); any hook set takes the full step.
int eye_set_sample_hook(eye_acc *eye, eye_sample_fn fn, void *state);
int eye_set_centre_hook(eye_acc *eye, eye_centre_fn fn, void *state);
int eye_clkpdf_on(eye_acc *eye);
int eye_contour_shift_off(eye_acc *eye);
int eye_contour_shift_on(eye_acc *eye);

// New matrix: the pulse table resampled on the uniform step (mx_resample_step) without its time
// column, every element times the step. NULL for NULL, fewer than 2 columns or step <= 0.
tlmx *pulse_to_eye_grid(tlmx *pulse, double step);

// --- feeding ---

// One sample at the caller's sample index: accumulated at that index, or pushed into the
// resampler and accumulated at every eye step it completes. 1; 0 for NULL.
int eye_add_sample(eye_acc *eye, int64_t index, double v);
// The sample after the last one fed (index 0 on the first call). 1; 0 for NULL.
int eye_add_next(eye_acc *eye, double v);
// A linear ramp from the previous voltage of the ideal-clock search at the current eye sample to
// v at time t (s), accumulated on every eye step up to t; for t <= 0 the sample v at index 0.
// 1; 0 for NULL.
int eye_add_ramp(eye_acc *eye, double t, double v);
// A clock at the caller's sample index (converted by the resampler) plus the whole-sample jitter
// of the time-jitter list; the first one resets the clock histograms. 1; 0 for NULL or when
// kEyeMaxPendingClocks clocks are pending.
int eye_add_clock(eye_acc *eye, int64_t index);
// A clock at time t (s): eye sample trunc(t / eye step) plus the jitter term, no histogram
// reset. 1; 0 for NULL, a negative t or as eye_add_clock.
int eye_add_clock_time(eye_acc *eye, double t);

// The sample entry of the level-sampling eye: each eye step (the sample itself without a
// resampler, else every step the resampler completes) first runs the own CDR when the eye has
// its settings (a tick placed once the window exists adds a clock at that step moved by the lock
// offset, and sets the CDR clock flag), then is accumulated as by eye_add_sample, except that
// the probe extremes are taken by eye_level_sample. 1; 0 for NULL.
int eye_add_sample_resampled(eye_acc *eye, int64_t index, double v);
// The same at the index after the last one fed (0 on the first call). 1; 0 for NULL.
int eye_add_next_sample(eye_acc *eye, double v);
// An external clock tick: the own CDR and its settings are dropped for good, then the tick is
// added as by eye_add_clock, moved by the lock offset after the resampler's index mapping. 1; 0
// as eye_add_clock.
int eye_add_clock_external(eye_acc *eye, int64_t index);
// A level sample at time bin t: taken only at the probe bin, once the window exists and, for an
// eye with its own CDR, once that CDR has placed a clock; v at or above eye_mid widens the upper
// pair of probe extremes, below it the lower pair. 1 when taken; 0 otherwise.
int eye_level_sample(eye_acc *eye, int64_t t, double v);

// --- probe and resets ---

// 1 with the four probe extremes when the current time bin is the probe bin and all four exist;
// otherwise 0. *at_probe is 1 when the window exists, a probe bin is set and it is the current
// time bin (0 otherwise). Every output is optional.
int eye_probe_extremes(eye_acc *eye, double *min_above, double *max_above, double *min_below,
                       double *max_below, int *at_probe);
// Forgets the probe extremes and empties the density. 1; 0 before the window exists.
int eye_reset_probe(eye_acc *eye);
// Empties the density, releases the post-processed through and jitter-and-noise densities and
// empties the centre-voltage record. 1; 0 for NULL.
int eye_reset_density(eye_acc *eye);
// Empties both clock histograms; first and previous clock become -1. 1; 0 for NULL.
int eye_reset_clkpdf(eye_acc *eye);

// --- accessors (0 or NULL for NULL) ---

// The nthresh thresholds (V); NULL while measuring.
const double *eye_thresholds(const eye_acc *eye);
// 1 with the window edges once the window exists (outputs optional); 0 before.
int eye_window(const eye_acc *eye, double *high, double *low);
// Eye sample at which the window was made, -1 before.
int64_t eye_window_index(const eye_acc *eye);
int64_t eye_spb(const eye_acc *eye);
double eye_dt(const eye_acc *eye);
double eye_mid_level(const eye_acc *eye);
// The mid of the two eye levels: eye_mid_level.
double eye_mid(const eye_acc *eye);
// UIs seen (accumulated samples at time bin 0); 0 for NULL.
int64_t eye_ui_seen(const eye_acc *eye);
// Eye sample of the latest crossing of the first threshold bin; -1 before one (0 for NULL).
int64_t eye_last_crossing(const eye_acc *eye);
// Voltage of bin k: low + span x k / (B - 1).
double eye_bin_volt(const eye_acc *eye, int64_t k);
// trunc((current sample - first accumulated sample) / S); 0 before the first accumulated sample.
int64_t eye_ui_count(const eye_acc *eye);
// Releases the slot's occupant and takes obj over by taking its release hook (NULL only clears;
// storing the occupant again changes nothing). A generic release of obj does nothing afterwards.
void eye_slot_put(eye_slot *slot, void *obj);
// Stores the statistical result tree and takes it over (the previous one released). 1.
int eye_attach_stat(eye_acc *eye, tnode *tree);
tnode *eye_stat(const eye_acc *eye);

// Offset d (eye samples) within one UI of S: positive offsets land in (-S/2, S/2], negative ones
// keep their fraction in (-S, 0].
int64_t wrap_ui_offset(int64_t spb, int64_t d);
