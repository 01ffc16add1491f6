// The pulse of a repeater chain for the statistical eye: a repeater's eye sees the responses of
// every channel between the top channel's transmitter and itself in cascade, not only its own.
//
// Thread rule: works on the caller's channel trees only.
#pragma once

struct tlmx;

// New table for the statistical eye of node's repeater channel: starting from column 0 of the
// repeater's `impulse`, each upstream channel up to the top in turn convolves the cascade (full
// length) with its own column 0 times its `dt`, and with a positive "relerr" in its controls
// keeps only the settling span of the result (`imp_relerr_span`). Rows: the longer of the
// cascade and the repeater's impulse; column 0 the time i x dt, column 1 the cascade (its end
// value held beyond it), columns 2.. the repeater's crosstalk columns (likewise). Owned by the
// caller. NULL unless node's channel is a repeater with an impulse and a time step and every
// upstream channel has both, or when out of memory.
tlmx *chan_rptr_stat_pulse(void *node);
