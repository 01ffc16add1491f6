// The engine as host of other AMI model libraries: what it reads of the model items of a channel
// tree. The receiver models are the items of the channel root's "ami" list, the transmitter
// models those of each source's "ami" list; an item's "Reserved_Parameters" are found as
// stimulus/ami_params.h says. Pure reads of the caller's tree; NULL gives 0.
#pragma once

struct tnode;

// The time (s) to leave out of the eye for the models of node's channel: the largest
// Ignore_Bits x bit period over the receiver models (the channel's bit period, `chan_bitp` of its
// root) and over the transmitter models of every source (the source's bit period). Ignore_Bits is
// the first value of the item's Reserved_Parameters/Ignore_Bits read as an integer. 0 when none
// is positive.
double ami_ignore_time(tnode *node);
// The same over the transmitter models of every child of "sources" only.
double ami_ignore_time_sources(tnode *node);
