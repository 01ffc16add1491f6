// The input-scaling front of korvex's AMI_Init: it takes the keyword "scalef" out of the
// parameter text, applies it as a gain to the impulse responses before the FFE model sees them
// and hands it to the model's GetWave state, which multiplies every input sample by it. So the
// gain acts once, on the signal, and never on the taps; the model itself reads no "scalef" (an
// "ffe" section of a receiver chain, which initialises the model directly, ignores one).
//
// Thread rule: works on the caller's data only.
#pragma once

#include <cstdint>

struct tnode;

// The FFE model's initialisation (`ffe_ami_init`, models/ffe_ami.h) behind the gain:
//  - the first list named "scalef" (ignoring case) below the root of the parameter text, found
//    depth first, gives the gain (its first value read with engineering suffixes; a missing value,
//    0 or one that is not finite counts as 1) and is removed from the text the model receives;
//    the root itself is no candidate, and without such a list the gain is 1;
//  - every element of the impulse (row_size x (aggressors + 1) doubles, column after column) is
//    multiplied by the gain in a copy, the model runs on the copy, and the copy (scaled, and in
//    statistical mode also modified by the model) comes back into impulse whether or not the model
//    succeeded;
//  - when the model stored an `ffe_state` through handle, the gain becomes its input scale.
// Text that does not parse goes to the model unchanged (gain 1), for the model to report; a
// row_size below 1, a negative aggressor count or a matrix beyond the model's bound leaves the
// impulse to the model's own checks, unscaled. The other arguments are the model's. The model's
// result (1 success, 0 failure); 0 with "korvex: no memory for the scaled impulse" in *msg
// (optional) when the copy cannot be made.
int ffe_apply_scalef(double *impulse, int64_t row_size, int64_t aggressors, double dt,
                     double bit_time, const char *parameters, char **parameters_out, void **handle,
                     char **msg);

// The gain of a parameter tree, taken out of it: the first list named "scalef" below root (depth
// first, ignoring case; root itself is no candidate) is read and removed. 1 without one (nothing
// removed) or for a NULL root; 1 also for a missing value, 0 or one that is not finite (the list
// is removed all the same).
double ffe_take_scalef(tnode *root);
