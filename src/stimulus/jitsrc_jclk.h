// The jitter-source list over jittered clocks: appending a `jclk` to the statistical eye's
// `jitsrc_list` (stateye/jitsrc.h, which holds each item with its jitter-at operation and sums
// them) and the builders that make one item of each kind and append it. The list, its sum and
// its rate accumulator are the eye's; this family only fills the list with `jclk` items
// evaluated by `jclk_jitter_at`.
//
// Every builder makes a `jclk` of the given period without owner, configures it and appends it;
// *item_out (may be NULL) receives the item, or NULL when nothing was appended. On arguments
// that are refused (and when the item cannot be made or appended) the list comes back unchanged;
// a NULL list is created by the first append. A list is used by one caller at a time.
#pragma once

#include "stateye/jitsrc.h"

struct jclk;
struct tlmx;
struct tnode;

// Appends item, taking over its release; the list is created when jl is NULL. Returns the list;
// jl unchanged (the item left to the caller) for a NULL item or when out of memory. The
// two-argument form of the eye's `jitsrc_append`(list, item, jitter-at operation), with
// `jclk_jitter_at` as the operation.
jitsrc_list *jitsrc_append(jitsrc_list *jl, jclk *item);

// A tone of peak-to-peak a periods at f Hz and a phase in degrees (`jclk_set_sine_ui`); T > 0.
jitsrc_list *jitsrc_add_sine_ui(jitsrc_list *jl, double T, double a, double f, double degrees,
                                jclk **item_out);
// A noise tone of amplitude A > 0 at f > 0 Hz (`jclk_set_sine_noise`), period 1 / (2 f).
jitsrc_list *jitsrc_add_sine_noise(jitsrc_list *jl, double A, double f, double degrees,
                                   jclk **item_out);
// A random term drawing from a distribution table of at least two columns (values, weights;
// `jclk_set_pdf`(table, 1, absolute)); T > 0 unless absolute. The table stays the caller's.
jitsrc_list *jitsrc_add_pdf(jitsrc_list *jl, double T, tlmx *table, int absolute, jclk **item_out);
// As `jitsrc_add_pdf` with the entry's merged distribution (`jclk_set_pdf_node`).
jitsrc_list *jitsrc_add_pdf_node(jitsrc_list *jl, double T, tnode *entry, int absolute,
                                 jclk **item_out);
// Duty-cycle distortion of d > 0 periods (`jclk_set_dcd`(d T)); T > 0.
jitsrc_list *jitsrc_add_dcd(jitsrc_list *jl, double T, double d, jclk **item_out);
// The random term of an IBIS-AMI jitter entry (`jclk_set_ami_rj`); T > 0.
jitsrc_list *jitsrc_add_ami_rj(jitsrc_list *jl, double T, tnode *entry, jclk **item_out);
// A frequency offset of df Hz (`jclk_set_freq_offset`); T > 0.
jitsrc_list *jitsrc_add_freq_offset(jitsrc_list *jl, double T, double df, jclk **item_out);
// `jitsrc_add_freq_offset` with df = ppm 1e-6 / T; T > 0.
jitsrc_list *jitsrc_add_ppm(jitsrc_list *jl, double T, double ppm, jclk **item_out);
