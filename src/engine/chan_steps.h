// The simulation steps a pass runs once its channels are loaded: every channel is compiled (its
// records, simulation objects, block size, sample count, eye snapshot interval, waveform rings,
// block buffers and eyes), then simulated statistically ("stat") or block by block
// (engine/chan_block.h), the AMI models' jitter and noise go into the top eye, and every channel
// is visited with the output step.
//
// Sample, bit and block counts are 64-bit. The largest run is `maxbits` = 2^53 / (bit period /
// dt) bits, so that every sample time i x dt is exact: a "stopbit", "stop" or a rounding to
// whole blocks beyond it aborts.
//
// Thread rule: works on the caller's channel tree; the visits change the process-wide current
// directory and bring it back (engine/chan_visit.h).
#pragma once

#include <cstdint>

#include "engine/chan_state.h"

struct ami_model;
struct tnode;

// Largest bit count the simulation can take at a bit period of bp_over_dt time steps:
// 2^53 / bp_over_dt (0 for a ratio that is not positive).
double chan_max_bits(double bp_over_dt);

// --- the pipeline ---

// `chan_simulate`; when it succeeded and write_outputs is set, the visit of every channel with
// `chan_output_step`. 0 for NULL.
int chan_run_steps(tnode *top, int write_outputs);
// Compiles every channel, simulates ("stat": `chan_stat_step`; else `chan_run_blocks`) and imports
// the AMI jitter and noise into the top eye. 1; 0 when any channel aborted.
int chan_simulate(tnode *top);
// Visits every channel with `chan_compile_step`. 1.
int chan_compile_all(tnode *top);
// Engine-model preparation, `chan_compile`, the crosstalk phase, `chan_sources_step`,
// `chan_bits_step`, `chan_block_memory` and the eye parameters of one channel. 1; 0 at the first
// step that fails (its ABORT in the channel's log).
int chan_compile_step(tnode *channel);

// --- per-channel compilation ---

// Worst-case crosstalk alignment, then every source record's reference levels and simulation
// object (`chan_sim_object`), then the drivers (`stim_compile_all`). 1; 0 after an ABORT.
int chan_sources_step(tnode *channel);
// The source record's simulation object and the channel's block size: step superposition
// ("usebitsim" without a GetWave transmitter model, 2048 samples), the block FIR of fixed blocks
// (`chan_fixed_block` > 0, or 2048 samples for a GetWave source beside step-superposition
// sources) or the streaming FFT convolver; a `bitstream` of block-size rows for a GetWave
// transmitter or fixed blocks. 1; 0 after an ABORT. `chan_sources_step` aborts when a
// `bitstream` ends up unlike the channel's block size.
int chan_sim_object(chan_tx *t);
// The fixed block size in samples from "useblkflt" (after training may have replaced it): 0 for
// none; in UI unless it holds "isabssize"; capped by "maxsize" UI or 100000 samples; whole bit
// periods unless "isabssize". With fewer than one time step per bit period the UI count is
// returned as it was given.
int64_t chan_fixed_block(tnode *node);
// The first model of the record's `models` whose Reserved_Parameters hold GetWave_Exists "1" or
// "true" (any case), or NULL.
ami_model *chan_tx_getwave_model(void *record);
// `total_samples` from "stopbit" / "stop" (10000 bits without either), rounded up to whole
// blocks and checked against `chan_max_bits`; the snapshot interval; the waveform rings; the
// wave dump and GetWave debug flags. 1; 0 after an ABORT.
int chan_bits_step(tnode *channel);
// The channel's `block` and clock buffers and, in step-superposition mode or with fixed blocks,
// every source record's `block`. The clock buffer holds 2 x (block_size + 1) doubles: the
// receiver's times first, then the one buffer every transmitter model call of the channel gets,
// each with its element 0 at -1 and room for one more time than a block has samples. 1; 0 for a
// block size that is not positive or after an ABORT.
int chan_block_memory(tnode *channel);
// The channel's transmitter clock buffer (block_size + 1 doubles after the receiver's), or NULL.
double *chan_tx_clock_times(chan_state *s);

// --- statistical run ---

// With "stat" in the top controls: `chan_stat_eye_step` on every channel, 1; otherwise 0.
int chan_stat_step(tnode *top);
// The statistical eye of one channel (a repeater's eye first gets the cascade pulse). 1; 0 with
// ABORT "channel '%s' Failed in Statistical Eye".
int chan_stat_eye_step(tnode *channel);

// --- jitter and noise into the top eye ---

void chan_import_ami_jitter(tnode *top);
void chan_import_anvga(tnode *top);
void chan_import_path_jitter_noise(tnode *top);

// --- output ---

// The output step of one channel. Stands in for the full set of result files: with "no_outputs"
// nothing is written; otherwise the main eye's contour goes to the "eyectr" entry's file, the
// extra-files list to "__otherfiles" and the elapsed time to the log. 1 unless a sub-channel
// aborted.
int chan_output_step(tnode *channel);
