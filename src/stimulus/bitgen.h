// The driver waveform generator: turns a stream of symbols into the analogue waveform of one
// transmitter driver. Each source of a channel owns one, built by the stimulus compiler; the block
// loop asks it for the driver voltage at every sample time (`bitgen_value`).
//
// The waveform is piecewise linear: at every symbol boundary where the level changes, two
// breakpoints mark a ramp of the rise or fall time that ends at the edge time. Edge times carry
// random jitter, the jitter items of the edge-jitter list (relative mode: their increments add up
// edge after edge) and an optional duty-cycle distortion; levels are two-level or PAM and carry
// random noise; sub-generators and noise items add to the value. Instead of symbols a generator
// can play a breakpoint table from a piecewise-linear file, or a periodic shape; during link
// training its symbols come from a training frame.
//
// Symbols come, in this order of precedence, from the lead bits, the training frame, the source
// (random bits, the table PRBS, the 8b/10b coder or the frame scrambler, the last two wrapping
// the bit list or another source), the bit list, else 0 for ever. At most one symbol is taken per
// evaluation, so callers evaluate at intervals shorter than the bit period.
//
// Every operation accepts NULL and then does nothing / returns 0 or NULL. A generator is used by
// one caller at a time: evaluations advance its state. Released with obj_release.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "stimulus/bit_list.h"
#include "stimulus/bit_source.h"

struct jclk;
struct list;
struct rbmap;
struct rbnode;
struct rng;
struct tlmx;
struct tnode;
struct tokenizer;
struct xytbl;

// Most PAM levels a generator accepts: a larger count from text is dropped.
constexpr int64_t kBitgenMaxPam = 65536;

// Modes of `bitgen_add_sine`.
constexpr int kBitgenSineUi = 0;     // edge jitter, amplitude in UI peak to peak
constexpr int kBitgenSinePpm = 1;    // edge jitter, amplitude in ppm of frequency deviation
constexpr int kBitgenSineNoise = 2;  // level noise, amplitude in volts

// A periodic shape: its value (0 .. 1 over one bit) at x bit periods after the last edge.
using bitgen_shape_fn = double (*)(double x, void *data);
// The frame maker of training: a new list of symbol values from the training tree, or NULL.
using bitgen_train_supplier_fn = tnode *(*)(tnode *train_data);
// A draw of a random generator.
using bitgen_draw_fn = double (*)(rng *r);

// A random generator with the draw through which it is read.
struct bitgen_draw {
  rng *gen;             // owned, or NULL when there is no such term
  bitgen_draw_fn draw;  // its draw
};

// A breakpoint of the waveform: its time (s) and level.
struct bitgen_point {
  double t;
  double v;
};

struct bitgen {
  obj_header hdr;         // destructor bitgen_free
  uint8_t started;        // the first breakpoint has been placed
  double now;             // s, last evaluation time after the delay was subtracted, >= 0
  int64_t symbols;        // symbols taken so far (saturating)
  double tr, tf;          // s, rise and fall time, 0.1 each at allocation
  double bitp;            // s, bit period, 1.0 at allocation
  double high, low;       // levels of the symbols 1 (any non-zero symbol) and 0
  uint8_t invert;         // symbols s become 1 - s (lead bits excepted)
  bit_source source;      // the symbol source; its state owned when it has a release operation
  rbmap *lead;            // owned; lead bits (int32 symbols in order) sent first, or NULL
  rbnode *lead_cursor;    // entry of the lead bit taken last; NULL before the first
  uint8_t lead_done;      // the lead bits are exhausted (set as the last one is taken)
  bit_list_iter bits;     // the bit list (bits.bits owned) and its iteration
  bitgen_draw rj;         // random edge jitter: a draw in [-1, 1], or in bit periods when raw
  xytbl *rj_range;        // owned; maps an rj draw in [-1, 1] to seconds, or NULL
  uint8_t rj_raw;         // the rj draw is in bit periods and is not mapped
  bitgen_draw noise;      // random level noise
  xytbl *noise_range;     // owned; maps a noise draw in [-1, 1] to a level offset, or NULL
  uint8_t noise_raw;      // the noise draw is used unchanged
  uint8_t on_demand;      // the value is a fresh draw per evaluation
  double ideal_edge;      // s, time of the last edge before random jitter
  double last_edge;       // s, time of the last edge, random jitter included
  double last_value;      // level of the last breakpoint, noise included
  double sym_level;       // level of the last symbol without noise
  int32_t last_sym;       // symbol of the last edge
  double last_level;      // level of the last symbol (reported by `bitgen_symbol_at`)
  // The breakpoints of the waveform in ascending time, unique times (the first level placed at a
  // time stays): points[points_head .. points_head + points_count). The buffer is kept when
  // breakpoints are dropped from the front, so that a steady waveform allocates no more.
  bitgen_point *points;   // owned; NULL before the first breakpoint
  int64_t points_head;    // index of the earliest breakpoint
  int64_t points_count;   // breakpoints held
  int64_t points_cap;     // capacity of the buffer
  double span;            // s, breakpoint history kept behind the ideal edge time, >= 5 bitp
  list *subs;             // owned; sub-generators (bitgen) whose values are added, or NULL
  list *edge_jitter;      // owned; jclk items that move the edges (relative mode), or NULL
  list *noise_items;      // owned; jclk items added to the value (absolute mode), or NULL
  uint8_t has_dcd;        // dcd holds the alternating bit periods
  double dcd[2];          // s, the two bit periods; symbols alternate, starting with dcd[0]
  double delay;           // s, time delay of the whole waveform; 0 for none
  uint8_t pwl;            // breakpoints come from a pwl table instead of symbols
  uint8_t pwl_repeat;     // the table loaded whole repeats
  uint8_t pwl_on_demand;  // the table is read from pwl_reader as time goes on
  tokenizer *pwl_reader;  // owned; the pwl file read on demand, NULL once it has ended
  tnode *train_data;      // owned; training pattern tree (a copy), or NULL
  bitgen_train_supplier_fn train_supplier;  // turns train_data into a frame, or NULL
  tnode *train_pattern;                     // owned; the current frame, or NULL
  tnode *train_cursor;                      // the value of the frame taken last
  int64_t train_index;                      // symbols taken from the current frame
  int64_t train_repeats;                    // frames ended after the first
  uint8_t train_done;      // training finished: the regular source takes over after the frame
  uint8_t train_one_shot;  // take one fresh frame only
  uint8_t train_renew;     // fetch a fresh frame when one ends
  int32_t train_alt;       // next alternating symbol when no frame is fetched (0 first)
  uint8_t train_first;     // no frame has ended yet
  double shape_t0;         // s, time origin of the shape: the edge last passed
  bitgen_shape_fn shape;   // periodic shape replacing the breakpoint lookup, or NULL
  void *shape_data;        // its data, not owned
  int32_t pam;             // number of levels, 2 .. kBitgenMaxPam (2 = two-level)
  rng *pam_rng;            // owned; level-pair draw, seed 1, made on first use
  uint8_t has_pam_range;   // pam_lo and pam_hi constrain the level pair
  int64_t pam_lo;          // lowest pair index, 0 .. pam - 2
  int64_t pam_hi;          // one above the highest pair index, 1 .. pam - 1
  // The breakpoint segment that holds the last lookup time, so that a lookup between two
  // breakpoints costs no table search. Dropped whenever the table changes.
  uint8_t seg_valid;      // the segment below is current
  double seg_x0, seg_x1;  // s, the segment [x0, x1); x0 -inf before the first breakpoint
  double seg_anchor;      // s, the breakpoint the segment starts from (x0, or x1 before the first)
  double seg_y0;          // level at the anchor
  double seg_slope;       // level change per second within the segment, 0 for a held level
};

// --- construction ---

// New generator with the allocation defaults above (no source, levels 0 and 1, bitp 1, tr = tf =
// 0.1, two levels). owner (may be NULL) becomes the header's owner. NULL when out of memory.
bitgen *bitgen_alloc(void *owner);
// Type destructor: releases the lists, tables, items, sub-generators, training trees, the PAM
// generator and the pwl reader, and the source's state through its release operation.
void bitgen_free(void *rec);
// New generator: the bit list of bits_entry (a (bits ...) tree; none for NULL) with the cyclic
// flag, the lead bits of lead_entry; without a bit list uniform random bits seeded with seed
// (poly <= 0) or the table PRBS of degree poly seeded with seed (1 when not positive); bitp, tr,
// tf, low, high and span as given; random edge jitter of rj_pp (s, peak to peak) when > 0 from a
// generator seeded rj_seed (Gaussian when gauss, clipped to [-1, 1] and mapped to +- rj_pp / 2),
// level noise of noise_pp likewise with noise_seed; coder 1 an 8b/10b encoder, 2 a decoder in
// front of the symbols. NULL when out of memory.
bitgen *bitgen_new(tnode *bits_entry, tnode *lead_entry, int cyclic, int32_t seed, int32_t poly,
                   int coder, double bitp, double tr, double tf, double low, double high,
                   double rj_pp, int32_t rj_seed, int gauss, double noise_pp, int32_t noise_seed,
                   double span);
// New generator for a compiled stimulus: bitp, levels 0 and 1, tr = tf = bitp / samples_per_bit
// (bitp / 100 when that is not positive), no source yet. NULL when out of memory.
bitgen *bitgen_new_random(double bitp, int64_t samples_per_bit);
// New generator over a given source (state, next; release frees the state with the generator,
// may be NULL) and integer bit list (taken over, may be NULL) with the cyclic flag; rj and noise
// generators (taken over, may be NULL) with their draws. Without rj_flag the rj draw is mapped to
// +- 0.05 bitp, with it the draw is in bit periods; without noise_flag the noise draw is mapped to
// +- 0.05 (high - low), with it used unchanged. NULL when out of memory (nothing is taken over).
bitgen *bitgen_from_source(void *state, bit_source_next_fn next, bit_source_release_fn release,
                           rbmap *bits, int cyclic, rng *rj_gen, bitgen_draw_fn rj_draw,
                           int rj_flag, rng *noise_gen, bitgen_draw_fn noise_draw, int noise_flag);

// --- configuration ---

// bitp := x (s) when x > 0 and finite.
void bitgen_set_bitp(bitgen *gen, double x);
// Rise and fall time (s): 0 when tr <= 0; tf <= 0 becomes tr; 0 when either is at least bitp / 2
// (or not finite); else both set, 1. A refusal keeps the previous times.
int bitgen_set_trtf(bitgen *gen, double tr, double tf);
// Delay (s) of the whole waveform when d > 0 and finite.
void bitgen_set_delay(bitgen *gen, double d);
// Symbols s become 1 - s from then on.
void bitgen_invert(bitgen *gen);
// Replaces the source (its old state released) by uniform random bits seeded with seed.
void bitgen_set_uniform_source(bitgen *gen, int32_t seed);
// Replaces the source (its old state released) by the table PRBS of degree poly seeded with seed
// (seed 1 when poly > 0 and seed <= 0).
void bitgen_set_lfsr_source(bitgen *gen, int32_t poly, int32_t seed);
// Lead bits from a (bits ...) tree, replacing any before (none when it holds no symbol). 1.
int bitgen_set_lead_bits(bitgen *gen, tnode *bits);
// Bit list from a (bits ...) tree, replacing any before (iteration starts again); cyclic when its
// last value is ".." or "r" (either case); a tree without symbols plays 0 for ever. 1.
int bitgen_set_bit_list(bitgen *gen, tnode *bits);
// Every row (t, v) of matrix with both finite becomes a breakpoint; pwl = 1, pwl_repeat = repeat.
// 0 for fewer than two columns.
int bitgen_set_pwl_table(bitgen *gen, tlmx *matrix, int repeat);
// Plays the pwl file at path, read on demand as time goes on; a repetition marker or the end of
// the file ends it. 1; 0 when the file does not open.
int bitgen_open_pwl(bitgen *gen, const char *path);
// Random edge jitter / level noise of pp peak to peak (s / volts): a generator seeded 1 (Gaussian
// when gauss), its draw clipped to [-1, 1] and mapped to +- pp / 2. Nothing for pp <= 0 or not
// finite; replaces the term before.
void bitgen_set_rj(bitgen *gen, double pp, int gauss);
void bitgen_set_noise(bitgen *gen, double pp, int gauss);
// Random edge jitter (values in bit periods) / level noise (values used unchanged) drawn from a
// distribution table (values, weights), from a generator seeded 1. 1; 0 when the table is refused.
int bitgen_set_rj_table(bitgen *gen, tlmx *table);
int bitgen_set_noise_table(bitgen *gen, tlmx *table);
// A generator seeded 1 drawing from the table becomes the rj generator (the noise generator with
// noise set), read through its range mapping when there is one. 1; 0 when the table is refused.
int bitgen_set_uniform_table(bitgen *gen, tlmx *table, int noise);
// Duty-cycle distortion: with a and b both positive (s) the symbols alternate between the bit
// periods b and a, starting with b. 1; else 0.
int bitgen_set_dcd(bitgen *gen, double a, double b);
// Periodic shape replacing the breakpoint lookup (NULL removes it).
void bitgen_set_shape(bitgen *gen, bitgen_shape_fn shape, void *data);
// PAM with n levels between low and high (n below 2 counts as 2). 1; 0 (nothing changed) for n
// above kBitgenMaxPam.
int bitgen_set_pam(bitgen *gen, int64_t n);
// Constrains the PAM level pair to the indices lo .. hi - 1.
void bitgen_set_pam_constrain(bitgen *gen, int64_t lo, int64_t hi);
// The value becomes a fresh draw per evaluation.
void bitgen_set_on_demand(bitgen *gen);
// Appends a new sub-generator made by `bitgen_new` with these arguments; *created (may be NULL)
// receives it. 1; 0 when it cannot be made.
int bitgen_add_sub(bitgen *gen, tnode *bits_entry, tnode *lead_entry, int cyclic, int32_t seed,
                   int32_t poly, int coder, double bitp, double tr, double tf, double low,
                   double high, double rj_pp, int32_t rj_seed, int gauss, double noise_pp,
                   int32_t noise_seed, double span, bitgen **created);
// Edge jitter of an alternating duty-cycle term of x bit periods. 1; 0 for x = 0.
int bitgen_add_dcd(bitgen *gen, double x);
// A random term of the distributions of an entry (`jclk_set_pdf_node`) as level noise (noise set)
// or edge jitter. 1; 0 when the entry gives none.
int bitgen_add_pdf(bitgen *gen, tnode *entry, int noise);
// A tone of amplitude a at f Hz (negative f: the random sine) and a phase in degrees, in mode
// kBitgenSineUi (a peak to peak in UI), kBitgenSinePpm or kBitgenSineNoise (a in volts). 1; 0
// when refused.
int bitgen_add_sine(bitgen *gen, double a, double f, double degrees, int mode);
// A periodic time table (or spectrum) of level noise (noise set) or edge jitter. 1; 0 when
// refused.
int bitgen_add_table(bitgen *gen, tlmx *matrix, int noise);
// The transfer filter of every noise item (noise set) or edge-jitter item so far, on the time
// step dt (s). 1 when every item took it (also when there are none).
int bitgen_set_xfer(bitgen *gen, tlmx *filter_table, int noise, double dt);
// The symbols pass through an 8b/10b encoder: a coded source over the current source, else over
// the bit list. 1; 0 when there is neither or out of memory (nothing changed).
int bitgen_set_8b10b(bitgen *gen);
// The symbols pass through the frame scrambler of a "scrambler" entry (`scrambler_from_params`)
// wrapping the current source, else the bit list (with neither: uniform random bits). The entry
// receives the wrapped source as the user-data children "bitgenobj", "bitgenobjdest" and
// "bitgennext" for the construction; they are removed again afterwards. 1; 0 when no scrambler
// can be made (the source stays as it was).
int bitgen_set_scrambler(bitgen *gen, tnode *entry);
// The 64b/66b scrambler: frames of 66 bits, taps (1 19 58), the preamble 0 1 toggled. 1; 0 as
// `bitgen_set_scrambler`.
int bitgen_set_64b66b(bitgen *gen);

// --- training ---

// Installs a deep copy of the training tree, whose frames `pattern_frame_bits` makes; fresh
// frames follow one another. 1; 0 when the copy cannot be made.
int bitgen_set_training(bitgen *gen, tnode *tree);
// Ends training after the current frame. 1.
int bitgen_training_done(bitgen *gen);
// Takes one fresh frame only, then alternating symbols / fetches a fresh frame when one ends. 1.
int bitgen_training_one_shot(bitgen *gen);
int bitgen_training_renew(bitgen *gen);
// 1 while a training frame maker is set and training is not done.
int bitgen_training_active(bitgen *gen);

// --- evaluation ---

// The driver value at time t (s). *level_out (may be NULL) is -1 unless a new symbol was taken
// during the call: then its level, and *edge_out (may be NULL) its edge time (s). 0 for NULL.
double bitgen_value(bitgen *gen, double t, double *level_out, double *edge_out);
// The symbol at time t: when max(t, 0) reaches the last edge the next symbol is taken; otherwise
// the last one. *level_out its level, *edge_out the last edge time (both may be NULL).
int32_t bitgen_symbol_at(bitgen *gen, double t, double *level_out, double *edge_out);
// Symbols taken so far.
int64_t bitgen_symbol_count(bitgen *gen);
