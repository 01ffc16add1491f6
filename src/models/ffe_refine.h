// Refinement of FFE taps against their limits: a cost-driven coordinate descent with Newton steps
// on the ISI cost of the equalised pulse ("refine_coeff"), restarted from random taps within the
// limits, and the whole limit chain (solve or take taps, refine, limit, sum of magnitudes 1,
// quantise) as one operation on a pulse; also the tap warping of a taps-to-phase mapping.
//
// Pulses, taps and limits are real one-column matrices; a is the tap spacing in samples, n the
// number of FIR taps (the rest act as feedback taps), p the cost exponent, g the cost window in
// samples, wi and wo the weights of the in-window and outside energies. Results are new matrices
// without owner; NULL inputs give NULL or no change.
#pragma once

#include <cstdint>

struct rng;
struct tdflt;
struct tlmx;
struct tnode;

// --- cost ---

// The pulse filtered by the first n taps as FIR taps and the rest as feedback taps, a samples
// apart (input before the start held at the first sample, output before the start 0).
tlmx *ffe_filter_by_taps(tlmx *pulse, tlmx *taps, int64_t a, int64_t n);
// ISI cost of the taps: y = `ffe_filter_by_taps`, summed over g samples when g > 1; with Ein and
// Eout the energies of `pulse_isi_ratio_pow`(y, g, p), cost = wo Eout / (wi Ein + wo Eout), in
// [0, 1] and 0 for a pulse without ISI; 1 when both energies are 0 (no main lobe at all).
double ffe_isi_cost(tlmx *taps, tlmx *limits, tlmx *pulse, int64_t a, int64_t n, double p,
                    double wi, double wo, int64_t g);
// Copy of the first rows(limits) taps, passed through `ffe_limit_taps` when clip is set.
tlmx *ffe_taps_clipped(tlmx *taps, tlmx *limits, int clip);
// `ffe_isi_cost` of `ffe_taps_clipped`(taps, limits, clip).
double ffe_cost_of_taps(tlmx *taps, tlmx *limits, tlmx *pulse, int64_t a, int64_t n, int clip,
                        double p, double wi, double wo, int64_t g);
// (cost with tap j raised by step, unclipped, - cost) / step; the taps are left as they were.
double ffe_cost_slope(tlmx *taps, int64_t j, tlmx *limits, tlmx *pulse, int64_t a, int64_t n,
                      double cost, double step, double p, double wi, double wo, int64_t g);

// --- search ---

// Taps drawn within the limits: a limit l in [0, 1) gives a value uniform over [-l, l], a
// negative one uniform over [l, 0]; a limit >= 1 is kept as the tap.
tlmx *ffe_random_taps(tlmx *limits, rng *generator);
// Coordinate descent from the start taps (random ones from the generator, else the given taps
// divided by the limits' peak and limited, else the normalised limits themselves) over passes
// passes (< 1: 20) with steps of at most maxstep (<= 0: 0.1); p <= 0 becomes 1, wi or wo 0
// become 1, n < 1 the limit count. Returns the best clipped taps found (the start taps when
// nothing improved) with their cost in *best_cost (optional). NULL when the limits have fewer
// than n rows.
tlmx *ffe_optimize_taps(tlmx *pulse, tlmx *limits, tlmx *start, int64_t a, int64_t n,
                        int32_t passes, double maxstep, double *best_cost, rng *generator, double p,
                        double wi, double wo, int64_t g);
// The best of `ffe_optimize_taps` from the given taps (when given) and from restarts (< 1: 2)
// random starts of a generator seeded with seed, 20 passes each, maxstep a tenth of the
// magnitude of the smallest normalised limit; ties keep the earlier. The taps are in the frame of
// the limits divided by their peak.
tlmx *ffe_refine_search(tlmx *pulse, tlmx *limits, tlmx *taps, int64_t a, int32_t restarts,
                        int32_t seed, double p, double wi, double wo, int64_t g);
// `ffe_refine_search` with no restarts given, seed 0 and unit weights.
tlmx *ffe_refine_taps(tlmx *pulse, tlmx *limits, tlmx *taps, int64_t a, int64_t g, double p);
// The "refine_coeff" settings of a node applied: NULL unless every input exists and the node's
// first value is nonzero; the second value (> 0) is the cost exponent (else 1), a nonzero integer
// third value makes the cost window a samples (else 1).
tlmx *ffe_refine_node(tlmx *taps, tlmx *limits, tlmx *pulse, int64_t a, tnode *node);
// The limit chain on a pulse: the pulse normalised (`pulse_normalise`), limits and widths from
// the lists (default width 6), the given taps (as many as the limits) or the solved ones (main
// tap the limits' main, normalised, one-sample target, centre weight 1), the refinement of the
// node, then limit, sum of magnitudes 1 and quantisation. *codes (optional) receives the codes of
// the taps before limiting, *filter (optional) a sampled FIR of the final taps a samples apart.
// NULL for missing inputs, a < 1, a tap count that differs from the limits or a pulse shorter
// than the taps.
tlmx *ffe_taps_for_pulse(tlmx *pulse, int64_t a, tnode *lffe, tnode *qffe, tlmx *given,
                         tnode *refine, tlmx **codes, tdflt **filter);

// --- normalisation helpers ---

// (x - P[0]) / (signed peak of P) in place; nothing when the peak is 0.
void pulse_normalise_peak(tlmx *pulse);
// Divides V by its signed element of largest magnitude in place and returns that element (0, V
// unchanged, when it is 0).
double ffe_normalise_by_peak(tlmx *values);
// Copy of the taps.
tlmx *ffe_copy_taps(tlmx *taps, tlmx *limits);
// Index of the first limit >= 1, else 0.
int64_t ffe_first_main(tlmx *limits);

// --- warping ---

// x (1 - k) / (1 - x k).
double warp_value(double x, double k);
// Copy whose elements are sign(T[i]) `warp_value`(|T[i]|, a / b); NULL when any |T[i]| > 1.
tlmx *ffe_warp_taps(tlmx *taps, double a, double b);
// `ffe_warp_taps`(T, a c, b).
tlmx *ffe_warp_taps_scaled(tlmx *taps, double a, double b, double c);
