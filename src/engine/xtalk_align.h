// Crosstalk alignment of a channel with several sources: where the aggressors' pulses fall
// relative to the victim's decides the crosstalk they add. "xtalkphase" shifts the aggressor
// columns of the channel's impulse matrix by random or peak-aligned amounts (after the channel
// compilation); "autobadxtalk" builds a worst case by giving every aggressor the primary source's
// stimulus, delayed so that its impulse peak lines up with the latest peak and inverted when its
// peak has the primary's sign (before the stimulus compilation, whose input it rewrites).
//
// Controls: (xtalkphase (rand (seed n)) (maxdel ui)) and (autobadxtalk), found ignoring case.
// Every operation takes any node of a channel tree or a record reached from one; NULL gives 0.
//
// Thread rule: the random shifts draw from the numerical core's process-wide shuffled generator,
// reseeded from the "seed" at every call; a host drawing from that generator in another thread at
// the same moment would change the shifts. Everything else works on the caller's channel tree.
#pragma once

struct tlmx;

// Shifts the aggressor columns of the channel's `impulse` (`xtalk_shift_columns`): random within
// "maxdel" UI of the slot-0 source (a tenth of the impulse rows without it) when "xtalkphase"
// holds "rand", else peak-aligned; the result becomes the impulse (`xtalk_set_impulse`). 1 when
// shifted; 0 without "xtalkphase", an impulse of at least two columns, a positive time step or the
// bit-period row.
int xtalk_phase(void *node);
// Rewrites the sources' stimuli for the worst-case crosstalk: the primary's loses "delay" and
// "invert"; every other source's stimulus becomes a copy of it; each source then gets the
// "delay" (s) and "invert" of `xtalk_autobad_table`. 1 when applied; 0 without "autobadxtalk",
// with at most one source, without a channel state or without a table.
int xtalk_autobad(void *node);
// New 2 x cols table of the impulse matrix's columns: row 0 the delay in samples that brings the
// column's maximum to the latest maximum of all columns, row 1 1 when the column (not the first)
// has its largest value of the sign of the first column's largest value, else 0. NULL for NULL or
// when out of memory.
tlmx *xtalk_autobad_table(tlmx *impulse);
// The matrix m (taken over) replaces the channel's `impulse`, and every filled slot i >= 1 of
// `tx` gets a new `xtalk_pair` of column 0 and column i of it. 1; 0 without a channel state or a
// matrix (m is then released).
int xtalk_set_impulse(void *node, tlmx *m);
