// The parameter lists of an AMI model item of a channel tree: an element of an "ami" list, named
// by the model's library, whose "Reserved_Parameters" and "Model_Specific" lists stand either
// directly under the item or one level further down, under a root list named as in the model's
// own parameter file:
//
//   (rx_model.so (Reserved_Parameters (GetWave_Exists True)) (Model_Specific (ndfe 5)))
//   (rx_model.so (drelan2 (Reserved_Parameters (Ignore_Bits 100)) (Model_Specific (ndfe 5))))
//
// The channel engine's model host reads them, and so does the stimulus compiler for the jitter
// terms of a transmitter model; the family lives here, below the engine, for the compiler's sake.
// Names are compared without regard to case. Pure lookups on the caller's tree.
#pragma once

struct tnode;

// The child list name of the item, else the child list name of the item's first child list;
// NULL when neither has one, for a NULL item or name.
tnode *ami_find_reserved(tnode *item, const char *name);
// The list that holds the model's "Reserved_Parameters": the item itself when it holds them, else
// its first child list when that does; the item itself otherwise (NULL for NULL).
tnode *ami_params_root(tnode *item);
