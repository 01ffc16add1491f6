// Channel-wide controls of the stimulus compiler and the jitter of the transmitter models. Before
// and while the compiler builds the driver generators of a channel, the controls under the root's
// "options"/"controls" rewrite the stimuli of its sources: random seeds and random delays, the
// shift of all delays so that none is negative, the worst-case bit pattern in every source, and
// the move of the channel's own periodic jitter items to the primary transmitter. The compiler
// also imports the reserved jitter terms of each source's transmitter AMI model (Tx_DCD, Tx_Sj
// with Tx_Sj_Frequency, Tx_Rj, Tx_Dj) into the source's generator.
//
// Every operation works on the channel tree of the node it is given, logs INFO and WARNING
// messages under the run's log and answers NULL with 0. The random delays of "delay" / "rand"
// draw from the numerical core's process-wide shuffled generator (see its thread rule); the other
// generators hang on their control entries.
#pragma once

#include <cstdint>

struct rng;
struct tnode;

// The "model_rxpj_as_txpj" control: the root's "pjit" entry and the items of its "pjlist" move to
// the "pjlist" of the primary source's stimulus. The number of items moved.
int64_t stim_move_rx_pj(void *node);
// `stim_rand_delay` of every source's stimulus, then, when the smallest "delay" is negative,
// every stimulus's delay less that minimum (the delay created when missing). 1.
int stim_shift_delays(void *node);
// One random delay of a stimulus: from the controls' "delay" with "useglobal", else from the
// stimulus's own "delay" with a "rand" child, else from the controls' "delay": 2 D u - D with D
// the entry's value (the bit period when 0) and u a shuffled uniform draw seeded by "rand"/"seed".
// 1 when a delay was set; 0 with "autobadxtalk" or without such an entry.
int stim_rand_delay(tnode *stimulus);
// `stim_worstpattern`, then the "randdelay" control for one stimulus (not with "autobadxtalk",
// "alignxtalk" or "worstpattern"): delay = u x "range" (default the source's bit period) from the
// control's shared generator. 1 when a delay was set.
int stim_randdelay(tnode *stimulus);
// The "worstpattern" control, once per channel: every source's stimulus plays the worst-case bit
// pattern (with its preamble) as a cyclic bit list, its "delay" gets the source's offset in
// seconds appended, and the pattern goes to the control's "file" and "preplusworst_file". 1 when
// this call set the patterns.
int stim_worstpattern(tnode *stimulus);
// The "randseed" control for a "rand" entry: its "seed" becomes the integer part of u x "range"
// (default 100000), u from the control's shared generator. 1 when the seed was set.
int stim_randseed(tnode *rand);
// The random generator cached on a control entry, made on first use with the entry's number as
// its seed (released with the entry). NULL for NULL or out of memory.
rng *node_rng(tnode *entry);
// Tx_DCD and Tx_Sj of the source's transmitter model, then `stim_ami_rj_dj`; with the control
// "AMIJitterNoiseOff" a WARNING and nothing else. 1 when the model's reserved parameters were
// read; 0 when a piece is missing (model, reserved parameters, positive bit period, generator).
int stim_ami_jitter(tnode *stimulus);
// Tx_Rj and Tx_Dj of the source's transmitter model as a DjRj edge-jitter distribution of the
// source's generator (Tx_Rj left out for the primary source with "no_bitgen_tx_rj"). 1 when one
// was added.
int stim_ami_rj_dj(tnode *stimulus);
