// The parameter lists of a model item in a channel tree. An item of an "ami" list names a model
// library; its parameters come either directly under it (the direct form) or one level down, under
// a root list named as in the model's own parameter file (the nested form). The lookups belong to
// the engine's model host; they live here because the stimulus compiler, below the engine, reads
// a transmitter model's reserved jitter terms through them too.
//
// Names are compared without regard to case. Both operations only read the tree; NULL gives NULL.
#pragma once

struct tnode;

// The child list name of the item, else of the item's first child list; NULL when neither has
// one.
tnode *ami_find_reserved(tnode *item, const char *name);
// The list that holds the item's "Reserved_Parameters": the item itself or its first child list;
// the item itself when neither holds one.
tnode *ami_params_root(tnode *item);
