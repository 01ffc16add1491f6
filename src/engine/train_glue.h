// Link training between a receiver AMI model and its transmitter partner: the two models are
// paired, the transmitter's source plays the training pattern of their standard, each model's last
// parameter-out text is handed to its partner's next AMI_GetWave call (a receiver request reaches
// the transmitter one block late), and training ends for good when either reports a non-zero
// "train_done". The training standard also fixes the block size of the block filter.
//
// Thread rule: works on the caller's channel tree and records only.
#pragma once

#include <cstdint>

struct ami_model;
struct tnode;

// Largest control block, in UIs, a training standard may ask for.
constexpr int64_t kTrainMaxBlockUis = 512;

// The training entry of a model's parameter list (the list holding its "Reserved_Parameters",
// `ami_params_root`): the "Train" child of "Reserved_Parameters" when that list's "TrainOn" has a
// value that is neither "False" nor "0" (any case); else the same test on "Model_Specific"; else
// NULL.
tnode *ami_train_entry(tnode *params);

// Pairs the first transmitter model of the primary source and the first receiver model of the
// channel that have a training entry, when both name the same standard (exactly); each record's
// `partner` is then the other. 1 with the records through the optional outs, else 0.
int train_pair_models(tnode *node, ami_model **tx_out, ami_model **rx_out);
// `train_pair_models`, then the receiver model's training entry; NULL when there is no pair.
tnode *train_find(tnode *node, ami_model **tx_out, ami_model **rx_out);
// Reads the standard named by the pair's receiver entry and installs it as the training pattern
// on the driver of the transmitter model's source (INFO " training set up for standard '%s'").
// 1 when a pattern was installed, else 0.
int train_setup(tnode *node);
// The text a model's next AMI_GetWave gets as its parameter-out: its partner's last one (possibly
// NULL); NULL for NULL, without a partner and once the channel's training has finished.
const char *train_params_out_preset(ami_model *m);
// Keeps text as the record's `last_params_out`; a non-zero "train_done" (truncated) among the
// direct children of the text's root ends training: the trainer's driver leaves the pattern and
// the channel's `train_done` is set, result 2. Otherwise 1 while training goes on, 0 after; 0
// also for NULL.
int train_take_params_out(ami_model *m, const char *text);
// Reads the standard of the pair's receiver entry and sets the channel's "useblkflt" from it
// (`train_put_useblkflt`). 1 when the standard could be read, else 0.
int train_set_block_filter(tnode *node);
// Replaces the channel's "useblkflt" control (with its "isabssize" and "maxsize") by
// (useblkflt <n>), n = `train_block_size`(train). 0, nothing changed, when n is 0; else 1.
int train_put_useblkflt(tnode *node, tnode *train);
// The training standard's control block size in UIs (`train_control_size`: "controlsize", else
// the frame's marker, length and trailing bits, else "getwavesize", else its default), at most
// kTrainMaxBlockUis; 0 when it is not positive or for a NULL tree.
int64_t train_block_size(tnode *train);
// 1 while the primary source's driver plays a training pattern that has not finished.
int train_active(tnode *node);
