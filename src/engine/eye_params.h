// Eye parameters of a channel: before a channel is simulated, and again when its receiver starts
// delivering clock times or link training ends, the channel's controls and its jitter and noise
// entries become the settings of its eye accumulators (voltage and window resolution, measure
// delay, first ideal clock, decision threshold, jitter, noise, weight tables, BER floors,
// statistical crosstalk and pulse tables, clock histograms, time-jitter records). The run is
// lengthened, or refused, when it is too short for the measurement, and the channel's scalar
// jitter and noise entries are gathered into one "jitternoise" list at its root.
//
// Controls are the channel's "options" "controls" (names ignoring case, except
// "donot_autoadj_measdel", which must match exactly); "rj", "dj", "rn", "dn" are read at the
// channel root. Every operation takes any node of a channel tree or a record reached from one
// (a `chan_state`, a `chan_tx`); NULL gives 0. Messages go to the channel's log, and the system
// measure-delay warning to the top log.
//
// Thread rule: everything here works on the caller's channel tree only.
#pragma once

#include <cstdint>

struct tnode;

// The smallest multiple of m not below n; n itself when m <= 0. Saturates at the largest
// multiple of m that a 64-bit count holds.
int64_t round_up_multiple(int64_t n, int64_t m);

// Compiles the eye parameters of node's channel: gathers the jitter and noise entries, releases
// an existing main eye (a recompilation: the eye restarts empty and nothing is logged but the
// ABORT and the measure-delay messages), and creates the main eye (and with "probealleyes" the
// receiver-input eye and both eyes of the slot-0 source) with every setting of the controls.
// 1; 0 after an ABORT (no channel state or no eye: "unable to allocate memory for eye") or a
// failed measure-delay check.
int eye_params_compile(void *node);
// Checks that the run reaches the measurement: required = 1.1 x (*measdelay + (vmeas_bits +
// clock_bits) bit periods) + the time simulated so far, against `total_samples` x `dt`. A
// shorter run is lengthened to the required time in whole blocks (WARNING), or with
// "donot_autoadj_measdel" refused (ABORT, 0); a lengthened run beyond 2^53 samples is refused
// with the bit-count ABORT. 1 without a channel state or with "force_donot_autoadj_measdel".
// *measdelay (s) is read, not changed.
int eye_measdelay_check(void *node, const double *measdelay, int64_t vmeas_bits,
                        int64_t clock_bits);
// Voltage points of the eye: lower clamped to 128 .. 1024, upper raised to at least 1024; a
// positive integer "vres" raises upper to itself and is used, else lower, or upper under "stat"
// or "statxtalk"; the value kept within the bounds and rounded up to a power of two.
int64_t eye_vres_points(void *node, int64_t lower, int64_t upper);
// Installs the root's "rj" or "rn" entry (name) as the eye's receiver jitter or noise weight table
// when its first value is not a positive number (a distribution or a table); with log an INFO.
// 1 when a table was installed, else 0.
int eye_rx_weights(void *node, const char *name, int log);
// Lowest BER of the bathtubs: "bathtub_ber_min" (1e-16 when not positive), or a tenth of the
// smallest BER target (`eye_min_ber_target`) when that is positive and not above it (INFO with
// log).
double eye_bathtub_ber_min(void *node, int log);
// The smallest finite value listed under the controls' "eye_ber", "eye_nber", "eye_jnber",
// "eyectr_nber", "eyectr_ber" and "eyectr_jnber"; 0 when none lists a value.
double eye_min_ber_target(void *node);
// With "fstclk_edges_off": removes "fstclk_edges" and "lock_offset" from the controls and
// returns 0 (no pre-centring). Otherwise adds an empty "fstclk_edges" when it is missing and
// returns 1. INFO messages with log.
int eye_fstclk_directive(tnode *controls, int log);
// Moves the root's "rj", "rxrj", "rx_rj", "dj", "rx_dj" into "jitternoise" "jitter" and "rn",
// "anvga" into "jitternoise" "noise" (once: nothing when "jitternoise" exists). 0 with
// "rptr_jitternoise_off" (nothing moves), else 1.
int chan_jitternoise_consolidate(void *node);
// 1 when the controls hold "statxtalk" (crosstalk evaluated statistically), else 0.
int eye_statxtalk_on(void *node);
