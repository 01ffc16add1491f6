// Impulse SNR statistics of a channel: how much of the primary pulse's energy sits in its main
// lobe against the inter-symbol interference and the crosstalk, recorded when the channel is
// compiled, before ("ref") and after ("postami") the AMI models may have equalised the impulse.
// Under the channel root, per label:
//
//   (snrstat (signoise (ref <impulse with time> (stepresponse v) (signal s) (noise n) (snr s/n)
//                           (nir n/(s+n)) [(xtk x) (snr_with_xtk ..) (nir_with_xtk ..)])))
//
// The matrix is the channel impulse with a time column in front (`chan_impulse_with_time`),
// owned by the label's list. s, n and x are the main-lobe, residual (ISI plus crosstalk) and
// crosstalk energy fractions of the pulse metrics (`pulse_energy_fractions`); the crosstalk
// entries appear only with at least one aggressor column. A second call with the same label adds
// a second matrix and second values. NULL gives 0 or NULL.
#pragma once

struct tlmx;
struct tnode;

// Records the statistics of node's channel under label. 1; 0 when the label is missing, the
// first source's bit period is not positive or there is no impulse.
int snrstat_signoise(tnode *node, const char *label);
// The (first) matrix recorded under label, owned by the tree; NULL when there is none.
tlmx *snrstat_imp(tnode *node, const char *label);
// New copies, the caller's, of the matrices recorded under "ref" / "postami"; NULL when none.
tlmx *snrstat_imp_ref(tnode *node);
tlmx *snrstat_imp_postami(tnode *node);
// The final value of the primary's step response: the sum of impulse column 0 times dt; 0
// without an impulse.
double chan_step_dc(void *node);
