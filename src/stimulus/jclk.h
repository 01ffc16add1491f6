// The jittered clock: one jitter or noise item, a time function built from an optional periodic
// time table, a tone or a random sine, an alternating duty-cycle term, a random draw and a
// frequency-offset term, the source part optionally passed through a transfer filter. Driver
// waveforms move their edges by the items of their edge-jitter list and add the items of their
// noise list to their value; the statistical eye times its clocks against a jitter-source list
// of them (jitsrc_jclk.h).
//
// In relative mode (edge jitter) an evaluation returns the change of the item's displacement
// since its previous non-zero evaluation, so that a consumer adding the results edge after edge
// carries the displacement; in absolute mode (noise) it returns the value itself. An item also
// carries an edge queue for edge-by-edge clocks.
//
// An item is used by one caller at a time: every evaluation advances its state.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct filtsig;
struct rng;
struct tlmx;
struct tnode;
struct xytbl;

// A tone shape: its value at frequency f (Hz), time t (s) and phase (rad).
using jclk_tone_fn = double (*)(double f, double t, double phase);
// A draw of a random generator.
using jclk_draw_fn = double (*)(rng *r);

struct jclk {
  obj_header hdr;           // destructor jclk_free
  double period;            // s, T: the clock or bit period the item refers to
  double interval;          // s, running interval of the edge queue; starts at T
  double ampl;              // tone amplitude A (s for edge jitter, value units for noise)
  double freq;              // Hz, tone frequency f; negative selects the random sine
  jclk_tone_fn tone;        // the tone shape (`sine_source`), NULL until a tone is set
  double phase;             // rad
  uint8_t started;          // a non-zero raw value has been seen
  double prev;              // raw value of the previous non-zero evaluation
  double span;              // periods of edge-queue history kept, 10.5
  xytbl *edges;             // owned; edge queue: edge time (s) -> interval (s); NULL while empty
  int64_t edge_count;       // edges pushed
  uint8_t external;         // edges are supplied from outside
  uint8_t absolute;         // 1: absolute mode (noise), 0: relative mode (edge jitter)
  tlmx *table;              // owned; time table: column 0 time (s), column 1 value; or NULL
  filtsig *filter;          // owned; transfer filter over the source part, or NULL
  double *dcd;              // owned; the pair +d, -d (s, or value units), or NULL
  uint8_t dcd_toggle;       // 0: +d comes next, 1: -d comes next
  rng *rj;                  // owned; generator of the random term, or NULL
  jclk_draw_fn rj_draw;     // its draw
  double offset;            // s, frequency-offset term added to every evaluation
  rng *rsine;               // owned; generator of the random sine, made on first use
  jclk_draw_fn rsine_draw;  // its draw
};

// --- lifecycle ---

// New item of period T (s) owned by owner (may be NULL): interval T, span 10.5, relative mode,
// no terms. NULL when out of memory. Release with obj_release.
jclk *jclk_new(double T, void *owner);
// Type destructor: releases the table, the edge queue, the filter, the DCD pair and both
// generators, then frees the record.
void jclk_free(void *rec);

// --- terms (each returns 1, or 0 for NULL and for the refusals stated, leaving the item as it
// was; a number that is not finite is refused everywhere) ---

// Tone of peak-to-peak a periods: A = 0.5 T a, frequency f (Hz), phase degrees / 360 x 2 pi
// (pi = acos(-1)).
int jclk_set_sine_ui(jclk *item, double a, double f, double degrees);
// Tone of a ppm of frequency deviation: A = a 1e-6 x 0.5 / f; refused when A is not finite
// (f = 0).
int jclk_set_sine_ppm(jclk *item, double a, double f, double degrees);
// Noise tone of amplitude v; the item turns to absolute mode.
int jclk_set_sine_noise(jclk *item, double v, double f, double degrees);
// The alternating pair (+d, -d); refused for d = 0.
int jclk_set_dcd(jclk *item, double d);
// `jclk_set_dcd`(T x), refused for x = 0.
int jclk_set_dcd_ui(jclk *item, double x);
// Time table `flt_to_time`(matrix) (a three-column frequency table becomes a time table, any
// other matrix is copied; the matrix stays the caller's) and absolute mode when absolute != 0,
// else relative. Refused when no time table can be made.
int jclk_set_table(jclk *item, tlmx *matrix, int absolute);
// Transfer filter: the source part of the item seen through the filter table, on the time step
// dt (s) (`filtsig_new`). Refused (the old filter stays) when the filter cannot be made.
int jclk_set_filter(jclk *item, tlmx *filter_table, double dt);
// Random term: a generator seeded with seed drawing `rng_uniform_sym`, with the distribution
// table attached (`rng_set_cdf`, which copies it; NULL leaves the draw uniform in [-1, 1]).
// absolute > 0 turns the item to absolute mode. 0 when the generator cannot be made.
int jclk_set_pdf(jclk *item, tlmx *table, int32_t seed, int absolute);
// Random term of an IBIS-AMI jitter entry: `param_format_table`(entry), then `jclk_set_pdf`(table,
// 1, 0). Refused when the entry gives no table.
int jclk_set_ami_rj(jclk *item, tnode *entry);
// Random term of the distributions of an entry merged by `pdf_list_from_node`(entry, 1):
// `jclk_set_pdf`(merged, 1, absolute). Refused when the entry gives no distribution.
int jclk_set_pdf_node(jclk *item, tnode *entry, int absolute);
// Random term drawing -x, 0, +x with probability 1/3 each (`jclk_set_pdf`(table, 0, 0));
// refused for x <= 0.
int jclk_set_three_point(jclk *item, double x);
// Frequency offset df (Hz): offset = 1 / (1/T + df) - T, computed as -T^2 df / (1 + T df) so
// that df = 0 gives exactly 0. Refused when the offset is not finite.
int jclk_set_freq_offset(jclk *item, double df);

// --- evaluation ---

// `jclk_delta`(t) + offset: the item's jitter (or noise) at time t (s).
double jclk_jitter_at(jclk *item, double t);
// r = `jclk_raw`(t). 0 when r is exactly 0 (nothing stored). Otherwise the first non-zero r
// itself; later r in absolute mode, r less the previous non-zero raw value in relative mode.
double jclk_delta(jclk *item, double t);
// The source part (through the filter when one is set) + `jclk_dcd_value` + `jclk_rj_value`.
double jclk_raw(jclk *item, double t);
// The source part at t: the time table read periodically (with t0 and t1 its first and last
// time and t1 > t0, at t0 + u, u = t - t0 reduced by whole multiples of t1 - t0 toward zero; a
// table with t1 <= t0 is read at t), plus the random sine A sin(pi/2 u) (pi = acos(-1), u a fresh
// draw in [-1, 1]) when f < 0, or else the tone A sin(2 (22/7) f t + phase) when one is set.
double jclk_source_value(jclk *item, double t);
// 0 without a DCD pair; otherwise +d on the first call, then -d and +d alternately.
double jclk_dcd_value(jclk *item);
// 0 without a random term; otherwise a draw x, returned as x in absolute mode and x T in
// relative mode.
double jclk_rj_value(jclk *item);

// --- edge queue ---

// Inserts (edge_time, interval) (an edge time already queued keeps its entry); with trim set the
// entries earlier than edge_time - span T are then deleted from the oldest end. edge_count + 1.
// 1; 0 for NULL or when the queue cannot be made.
int jclk_push_edge(jclk *item, double edge_time, double interval, int trim);
// The interval of the queued edge at or before t, its time into *edge_time_out (may be NULL);
// an empty queue first receives (t, T). With external edges the entry two places before it is
// deleted; otherwise, when it is the newest edge, interval += `jclk_delta`(its time + T) and the
// edge (its time + its interval, interval) is pushed with trimming. -1 when no edge lies at or
// before t, and for NULL.
double jclk_edge_at(jclk *item, double t, double *edge_time_out);
// An edge supplied from outside at t: external = 1; the queued edge at or before t (needed when
// the queue is not empty: -1 without one) gets the distance from it to t as its interval, and
// (t, T) is pushed. 1; -1 as said and for NULL.
int jclk_edge_external(jclk *item, double t);
// An edge supplied from outside at t with its interval (NULL: the distance from the queued edge
// at or before t, T with an empty queue): external = 1, (t, interval) pushed. -1 when the queue
// is not empty and holds no edge at or before t, and for NULL; else 1.
int jclk_edge_external_interval(jclk *item, double t, const double *interval);
// The edge after the one at or before t is queued again at its time with its interval increased
// by d. 1; 0 when there is no such edge or for NULL.
int jclk_shift_edge(jclk *item, double t, double d);
