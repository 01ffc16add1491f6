// The time-domain run of a channel system, one block of `block_size` samples at a time: for every
// channel (the top, its probes, then the repeater chain, in lockstep within a block) the drivers'
// samples, the transmitter AMI models, the convolution with the channel responses, the sum, the
// receiver AMI models and the clock times they return; then what each block leaves behind: the
// eyes, the waveform rings, the dump files and the eye snapshots.
//
// A probe's first source is its owner's transmitted block (after the owner's transmitter
// models), a repeater's first source its upstream channel's received block (after the upstream
// receiver models). Both need the upstream block of the same size: runs with probes and
// repeaters use fixed blocks.
//
// Sample indexes, counts and block numbers are 64-bit. Nothing here allocates per block once the
// first block has run (the models may).
//
// Thread rule: works on the caller's channel tree and records.
#pragma once

#include <cstdint>

#include "engine/chan_state.h"

struct ami_model;
struct eye_acc;
struct ring;
struct tnode;

// --- the loop ---

// Simulates the channel system of channel (the top) block by block until the system block count
// (which may grow while running) is reached. 1; 0 without a state or transmitter array, or after
// an ABORT.
int chan_run_blocks(tnode *channel);
// The system block count: `total_samples` / `block_size`, raised to and recorded as the largest
// count seen in the system ("simblks"). 0 without a state or block size.
int64_t chan_block_count(chan_state *s);

// The channels of a system in visit order (the top, its probes, then the repeater chain) with
// the directory each one runs in, taken once so that the blocks of a run neither walk the tree
// for them nor allocate; the current directory is brought back after every block. Release with
// obj_release (`chan_block_plan_free`).
struct chan_block_plan;
// The plan of top's system; NULL for NULL, when a channel's directory cannot be entered (its
// ABORT then in the logs) or out of memory.
chan_block_plan *chan_block_plan_new(tnode *top);
void chan_block_plan_free(void *rec);
// `chan_sim_block` on every channel of the plan, each in its directory. 1; 0 at the first channel
// that fails or whose log holds an ABORT (the later channels are not run).
int chan_sim_block_plan(chan_block_plan *plan, int64_t index, int log_progress, int64_t interval,
                        tnode *record_node);

// --- one block ---

// Simulates block index on every channel of top's system (each in its directory): log_progress
// asks for the percent-done lines at every interval samples; record_node (the controls'
// "wavecnt" "incsrc" entry, or NULL) keeps the raw driver samples. 1; 0 when a channel aborted
// (the visit stops there).
int chan_sim_block_all(tnode *top, int64_t index, int log_progress, int64_t interval,
                       tnode *record_node);
// One block of one channel. 1; 0 when a repeater or probe finds no upstream block to take
// (ABORT "Unable to find tx/rx for rptr/probe channel '%s'", nothing read).
int chan_sim_block(tnode *channel, int64_t index, int log_progress, int64_t interval,
                   tnode *record_node);
// `chan_tx_getwave`, `chan_channel_sum`, `chan_rx_getwave`; the last one's result.
int chan_block_pipeline(chan_state *s);
// The transmitter models of every record with a `bitstream`, then its filtering (block FIR) or
// its push into the convolver. 1; 0 after an ABORT.
int chan_tx_getwave(chan_state *s);
// The channel's block := the sum of every record's output block plus the slot-0 offset. 1; 0
// without a block.
int chan_channel_sum(chan_state *s);
// The receiver input ring and eye, then the receiver models in place and their clock times. 1;
// 0 after an ABORT.
int chan_rx_getwave(chan_state *s);
// Feeds the clock times the receiver wrote into the eye (the first time the eye is prepared
// again for external clocks): at most `block_size` times, ended by a negative or non-finite one.
// 1 when times were taken; 0 when there were none or "ignoreamiclk".
int chan_clock_feed(chan_state *s);
// The "offsetadd" reference level of the record's source, else 0.
double chan_ref_offset(chan_tx *t);
// The debug files of "debugamigetwave" for one model call.
void chan_getwave_dump(ami_model *m, const double *samples, int64_t count,
                       const double *clock_times, int before);

// --- recording ---

// Eyes, rings, wave dump and snapshots of the block just simulated; the eye restarts once
// training has finished.
void chan_block_record(chan_state *s);
// Sample k of samples into the eye at index `block_start` + k. 0 when any is missing.
int eye_feed_block(tnode *channel, eye_acc *eye, const double *samples, int64_t count);
// The samples of the last capacity indexes of the run into the ring as (time, sample, driver
// samples of slots 0 ..). 1; 0 when any is missing.
int ring_feed_block(tnode *channel, ring *r, const double *samples, int64_t count);
void tx0_eye_feed(tnode *channel);
void tx0_ring_feed(tnode *channel);
// The driver's value at time t (s); with dump set each new symbol's (time, level) goes to the
// "__srcbit_" file.
double tx_value_at(chan_tx *t, double time, int dump);
// Appends "a\tb\n" to the source's "__src_" (bits 0) or "__srcbit_" (bits 1) file.
void src_dump(chan_tx *t, double a, double b, int bits);
// Row index of the record's `input_record` := value (made on first use). 1; 0 without a record,
// block size or an index outside the block.
int tx_input_store(chan_tx *t, int64_t index, double value);
// The upstream channel's state and (through t0_out) its slot-0 record, or NULL.
chan_state *chan_upstream_state(tnode *channel, chan_tx **t0_out);
// One "time\tvalue" line to the "wave" file.
void wave_dump(chan_state *s, double time, double value);
