// Link training between a receiver AMI model and its transmitter partner, as far as the channel
// tree needs it: the size of one training control block, which fixes the block size of every
// channel of a run with repeaters or probes.
#pragma once

#include <cstdint>

struct tnode;

// Largest control block, in UIs, a training standard may ask for.
constexpr int64_t kTrainMaxBlockUis = 512;

// The training standard's control block size in UIs (`train_control_size`: "controlsize", else
// the frame's marker, length and trailing bits, else "getwavesize", else its default), at most
// kTrainMaxBlockUis; 0 when it is not positive or for a NULL tree.
int64_t train_block_size(tnode *train);
