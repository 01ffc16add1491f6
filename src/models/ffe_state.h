// The transmitter FFE in GetWave mode: the model state that AMI_Init hands the host as its memory
// handle (and that an "ffe" stage of a receiver chain holds), and the filtering of waveform blocks
// through it. Each block first lets the back-channel training (ffe_train.h) move the taps, keeps
// the filters in step with the taps, multiplies every input sample by the input scale (the gain
// that korvex's "scalef" gives the signal), then filters the block in place through the sampled
// FIR filter whose taps lie the FFE tap spacing apart (one UI, spb samples, unless "ffe_width" or
// "ffe_width_fact" set another) and whose history starts at zero, and, with an "rc" above 0,
// through the one-pole RC low-pass after it. The filters keep their histories
// across blocks, so a waveform filtered in blocks of any sizes gives the samples it gives
// filtered whole.
//
// Sample counts are 64-bit. Every operation answers NULL as its comment says.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct blkflt;
struct tdflt;
struct tlmx;
struct tnode;

// Kind tag of an ffe_state in its common header; what tells a state from any other record that
// a handle may hold.
constexpr uint32_t kFfeStateKind = 0x46464553;  // "FFES"
// UIs over which the boost learns the signal's extremes.
constexpr int64_t kFfeBoostLearningUis = 100;
// Time constants of RC decay the block filter's impulse carries after the last tap.
constexpr int64_t kFfeRcTailTimeConstants = 50;
// Longest RC tail (samples, kFfeRcTailTimeConstants x rc / dt) a state is built with: 2^20
// samples, an "rc" of about 21,000 sample intervals (a state without a sampled filter then builds
// a block filter of that length on its first block, some 170 MB). A longer one is refused before
// anything is allocated.
constexpr int64_t kFfeMaxRcTail = int64_t{1} << 20;

struct ffe_state {
  obj_header hdr;         // destructor ffe_state_free, kind kFfeStateKind
  double dt;              // s per sample, > 0
  double bit_time;        // s, one UI, >= dt
  tdflt *filter;          // owned; the taps as a sampled FIR, tap_spacing samples apart,
                          // zero history
  blkflt *block_filter;   // owned; FIR over the zero-stuffed taps with the RC tail, made on the
                          // first block (primed with its first sample) of a state without a
                          // sampled filter, which then filters through it; NULL before, and
                          // always NULL beside a sampled filter
  int64_t total_samples;  // samples filtered so far (saturating)
  tlmx *taps;             // owned, ntaps x 1; the taps in use
  tlmx *codes;            // owned, ntaps x 1; codes of the last accepted update; NULL without
                          // limits
  tlmx *limits;           // owned, ntaps x 1, or NULL without "lffe"
  tlmx *widths;           // owned, ntaps x 1, or NULL without "lffe"
  int32_t qffe_dec;       // the "qffe_dec" switch, 0 / 1
  int64_t main_index;     // the model's main tap: replies count offsets from it without limits
  double rc;              // s; RC time constant ("rc"), <= 0 none
  tdflt *rc_filter;       // owned; the one-pole RC low-pass after the FFE (zero history), or
                          // NULL without rc
  int64_t spb;            // samples per UI, trunc(bit_time / dt), >= 1
  // The boost ("max_boost", "boost_states", "min_conseq_states"): the keywords are kept and the
  // signal's extremes learnt, but the learning phase never ends (nothing advances the sample
  // position), so the boost term stays 0.
  double max_boost;           // "max_boost"
  int64_t boost_states;       // trunc("boost_states")
  int64_t min_conseq_states;  // trunc("min_conseq_states")
  double boost;               // the boost term, 0
  int64_t learning_length;    // UIs of learning, kFfeBoostLearningUis
  int64_t learning_start;     // sample position where learning starts, 0
  int64_t sample_position;    // position that ends the learning phase; never advanced
  double minimum, maximum;    // extremes of the input seen while learning
  uint8_t first_sample;       // 1 until the first learning sample
  tnode *params;              // the parameter tree inside tree; not owned
  tnode *adapt_node;          // the "adapt_coeff_file" node of params, found once when the state
                              // is built (it holds the path and, once opened, the file); NULL
                              // without the keyword
  tnode *tree;                // owned; deep copy of the logger root with the parameter tree
  char *reply;                // owned (mem_free); the last back-channel reply, or NULL
  uint8_t reply_sent;         // 1 once the first all-zero reply went out
  // What the initialisation hands on besides the FFE taps.
  int64_t tap_spacing;  // samples between FFE taps, >= 1 (spb unless the model was given another)
  double input_scale;   // gain on every input sample before the filters; 1 when created
  tlmx *dfe;            // owned, ndfe x 1: the model's DFE taps, or NULL without any
  tnode *chain;         // owned: the back-channel receiver chain of the initialisation, or NULL
  tlmx *impulse;        // owned, rows x (aggressors + 1): the impulse the initialisation saw (its
                        // "scalef" gain applied), or NULL
};

// --- construction ---

// Zero-filled state with its header (kind kFfeStateKind) and destructor, its input scale 1; NULL
// when out of memory.
ffe_state *ffe_state_new();
// The GetWave state of an initialisation: dt and bit_time (s, dt > 0, bit_time >= dt), the final
// taps (copied) as a sampled FIR spb samples apart, copies of the limits and widths (both or
// neither; NULL without "lffe") with the codes of the taps, qffe_dec, the main tap index, the
// boost keywords and "rc" of params (an rc above 0 gets its RC filter, `ctle_rc_filter`(dt, rc,
// 0, 1)), and a deep copy of logger_root, the root whose last child is params. NULL for NULL
// taps or root, bad times, an RC tail beyond kFfeMaxRcTail, or when a filter or a copy cannot be
// made (the FFE filter reaches spb x (ntaps - 1) samples back, at most kTdfltMaxDelay).
ffe_state *ffe_state_build(tlmx *taps, tlmx *limits, tlmx *widths, int qffe_dec, double dt,
                           double bit_time, int64_t main_index, tnode *logger_root);
// `ffe_state_build` with the FFE taps tap_spacing samples apart (spb when tap_spacing < 1), in the
// sampled filter and in every filter the training makes. NULL also when the filter would reach
// more than kTdfltMaxDelay samples back.
ffe_state *ffe_state_build_spaced(tlmx *taps, tlmx *limits, tlmx *widths, int qffe_dec, double dt,
                                  double bit_time, int64_t main_index, tnode *logger_root,
                                  int64_t tap_spacing);
// Sets the gain every input sample is multiplied by before the filters (both the sampled and the
// block filter path). 1; 0 and nothing changed for a NULL state or a gain that is not finite.
int ffe_state_set_input_scale(ffe_state *state, double gain);
// Samples of RC decay after the last tap of the block filter's impulse: the integer part of
// kFfeRcTailTimeConstants x rc / dt (saturating); 0 unless rc > 0 and dt > 0.
int64_t ffe_rc_tail(double dt, double rc);
// The state a memory handle holds, or NULL when it holds none (NULL, or another record).
ffe_state *ffe_state_from_handle(void *handle);
// Type destructor run by obj_release: closes the adapt coefficient file, releases the filters,
// the vectors, the DFE taps, the chain, the impulse and the tree copy, frees the reply and the
// record. NULL is accepted.
void ffe_state_free(void *rec);
// obj_release of the state; 1.
int ffe_state_close(ffe_state *state);
// Closes the open adapt coefficient file, if any.
void ffe_close_adapt_file(ffe_state *state);

// --- filtering ---

// One GetWave block of n samples, in place: the training step with the increments (optional;
// they hold the tap statuses afterwards, see ffe_train.h), every sample times the input scale, the
// boost, then the sampled filter (and the RC filter after it when there is one), or the block
// filter when the state has no sampled filter. clock_times is not used. 1, also for a NULL state (nothing done); 0 for a NULL wave,
// n < 1, or, without a sampled filter, while the block filter cannot be made (nothing filtered).
int ffe_getwave_block(double *wave, int64_t n, double *clock_times, ffe_state *state,
                      tlmx *increments);
// `ffe_getwave_block` without increments.
int ffe_filter_block(double *wave, int64_t n, double *clock_times, ffe_state *state);
// Training and filter preparation before a block whose first sample is first_sample: opens the
// adapt coefficient file once and applies the increments (optional). With a sampled filter, when
// that changed the taps, loads them into it, its history kept; the block filter is not made.
// Without one, when the taps changed or the block filter is missing, (re-)makes the block
// filter's impulse (the taps zero-stuffed the tap spacing apart; a one-row impulse padded with a 0;
// with rc, extended by `ffe_rc_tail` zero rows and run through `ffe_rc_filter_block`): a new block
// filter primed with first_sample, or the impulse of the one there replaced at once. 1 when a filter was
// prepared; 0 for a NULL state or taps, when nothing changed, or when the block filter cannot be
// made.
int ffe_train_step(ffe_state *state, tlmx *increments, double first_sample);
// The sampled filter, or NULL.
tdflt *ffe_state_filter(ffe_state *state);

// --- boost ---

// 1 when boost_states > 0 and max_boost > 0, else 0 (also for NULL).
int ffe_boost_enabled(const ffe_state *state);
// Adds the boost term to each of the n samples when the boost is enabled. 1; 0 for NULL.
int ffe_boost_block(ffe_state *state, double *wave, int64_t n);
// The boost term of input x; while learning it records the extremes and gives 0. 0 for NULL.
double ffe_boost_sample(ffe_state *state, double x);
