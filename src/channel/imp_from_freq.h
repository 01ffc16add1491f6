// Frequency-to-time conversion of channel data: a sampled frequency response becomes a time
// response per unit time through a chain of optional steps (band extension, grid refinement,
// phase treatment, magnitude clip, time-span resampling, inverse transform, causality fold,
// energy matching, tail trims, division by the time step), each switched on by an argument or by
// an option node of the parameter tree.
//
// Shapes (real tables): the input is a frequency table, column 0 the frequency in Hz ascending,
// then one (re, im) pair per response; the result a time table, column 0 the time from 0 at the
// step dt, then one value column per response holding the response divided by dt.
//
// Option nodes are parameter-tree lists whose options are children found by name ignoring case; a
// node's own value is its first string value read with engineering suffixes. Nothing is
// reported. Row counts that parameters ask for are converted with saturation and checked against
// kTlmxGridMaxElems (and the transforms against kFftPlanMaxLength) before anything is allocated.
#pragma once

#include "numerics/tlmx.h"

struct tnode;

// Time table of the frequency table t (left unchanged, owned by the caller), or NULL.
// - trim_level a: level of the centred trim and the tail zeroing, a fraction of each column's
//   (maximum - minimum); <= 0 switches both off.
// - time_span b: with b > 0 the frequency grid is resampled so that the first half of the record
//   (the positive times) spans about b.
// - phase: "mph" minimum phase (children "modph", "signfix" and "delfix" with "usereffmx",
//   "fixnegdel", "matchpeak"), "useim" the causal rebuild from the imaginary part, "modim" the
//   imaginary part rebuilt from the real part through a Hanning window; otherwise the causal
//   rebuild from the real part.
// - clip: every magnitude above 1 cut to 1.
// - causality: the negative-time half folded onto the positive times: "ffix" by time reversal
//   through the frequency domain, "rms" by root-sum-square (the sign of a 0 sample counting as
//   negative), otherwise by addition, or subtraction with a child "neg".
// - resampling: the node's value is a time step dt_t (no value, or a value <= 0: no extension);
//   the band is extended to 1 / (2 dt_t) by "static", "tdinterpol", "zeropad", "smith" (child
//   "recurrent"), "poly", "rat" (children "fraction", "maglmt" (0: 1.0), "diagorder"),
//   "hilbert", or by default the resampled spectrum capped at magnitude 1 ("magstatic": holding
//   the last in-band magnitude).
// - energy_match_after_trim, energy_match: after the cut to the first half (or none), each value
//   column scaled to the energy of the same column of the whole unfolded record (both flags do it
//   in turn). A column that is all 0 stays unscaled.
// - centred: the record rotated by half its length and, with a > 0, trimmed at both ends to the
//   samples that reach the trim level, on a time axis from 0 (the fold, the cut, the energy match
//   and the tail trims then do not apply).
// - band: children "maxdur" (time record to reach in s; 0: three times the current half record)
//   and "error" (early-stop fraction; 0: 0.01): the grid is refined by 1.5 per round until the
//   half record reaches maxdur, stopping early when the wrapped second half of the record holds
//   at most error of each column's sum of magnitudes.
// - keep_all_rows: the whole record of 2N rows is kept instead of its first N rows.
// - freq_out (optional): set to NULL at once; once the phase treatment and the clip have run, it
//   receives a copy of the frequency table at that point, which the caller releases.
// Without the centred form at least 10 rows are kept, and only trailing rows that are all 0 are
// cut. NULL for a NULL table, a table that is not a real frequency table, fewer than 2 rows after
// the band extension and the refinement, and whenever a step fails.
tlmx *imp_from_freq(tlmx *t, double trim_level, double time_span, tnode *phase, int clip,
                    tnode *causality, tnode *resampling, int energy_match, int centred,
                    int energy_match_after_trim, tnode *band, int keep_all_rows, tlmx **freq_out);
