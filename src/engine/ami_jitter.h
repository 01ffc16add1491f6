// The jitter and noise that AMI models declare for the host to add when it judges the eye: the
// reserved terms of the receiver's clock recovery (Rx_Clock_Recovery_Mean, _Rj, _Dj, _Sj, _DCD),
// the receiver's own (Rx_Rj, Rx_Dj, Rx_Sj, Rx_DCD, Rx_noise) and the transmitter's (Tx_Rj, Tx_Dj,
// Tx_Sj with Tx_Sj_Frequency, Tx_DCD). Each term is a parameter list under a model's
// Reserved_Parameters, its first value the amount and an optional "type" its unit ("ui", else
// seconds, or Hz for Tx_Sj_Frequency); the terms are brought to UI (cycles per UI) in place, once,
// and gathered, with the "jitternoise" lists given at the channel root, into one tree of
// references:
//
//   (amijitternoise (jitter <ref> <ref> ...) (noise <ref> ...))
//
// The references are user-data values without destructor: releasing the gathered tree releases
// only its lists, the terms stay in the channel tree.
//
// Thread rule: works on the caller's channel tree only.
#pragma once

struct tnode;

// The reserved term name of node's channel: names beginning with "tx" (any case) among the models
// of the primary source (slot 0 of the channel state's source array; NULL without one), other
// names among the receiver models of the root; the last item of that "ami" list is searched
// depth first (ignoring case) under its Reserved_Parameters. The term found is converted to UI
// (`ami_term_to_ui`) and, for Tx_Sj, given its "cycperui" (`ami_tx_sj_cycperui`). NULL when
// there is none.
tnode *ami_reserved_term(tnode *node, const char *name);
// Converts a term to UI in place: nothing for a noise term, a term without "type" or of "type"
// ui, or when no positive bit period is found from the term up the tree (the nearest "bitp", else
// 1 / "datarate", else those of a "stimulus" child); else the amount is divided by the bit period
// (multiplied for Tx_Sj_Frequency), written back with the root's precision format as the term's
// only value, and "type" becomes "ui". Idempotent. 1 when the term was converted, else 0.
int ami_term_to_ui(tnode *term);
// For a term named Tx_Sj without "cycperui" whose parent holds Tx_Sj_Frequency: converts that
// sibling and adds (cycperui <its value>) to the term. 1 when added, else 0.
int ami_tx_sj_cycperui(tnode *term);
// Adds references to the items of the root's "jitternoise" (else "amijitternoise") "jitter" and
// "noise" lists to tree (made, named "amijitternoise", when NULL and there is something to add).
// Returns the tree (NULL, or unchanged, when the root has neither list).
tnode *ami_jitter_noise_global(tnode *tree, tnode *channel);
// `ami_jitter_noise_global`, then (unless the top controls hold "AMIJitterNoiseOff") the reserved
// terms of channel's models: unless skip_rx the receiver's clock-recovery jitter when the channel
// has no external clock, else its own jitter outside "stat", and its Rx_noise (with the values the
// model returned); the transmitter's Tx_Rj (Tx_Dj, Tx_Sj, Tx_DCD under "stat") when the top
// controls hold "add_tx_rj" or the channel's hold "stat". Returns the tree (made when NULL).
tnode *ami_jitter_noise_collect(tnode *tree, tnode *channel, int skip_rx);
