// The pair forms of frequency tables (column 0 the abscissa, then one pair per response): (re, im)
// pairs and (magnitude, phase in radians) pairs, and the phase ramps that turn a table of real
// values into a complex table whose row j is turned by j x angle / rows.
//
// Every operation accepts NULL and then returns NULL or does nothing. New tables are dense and
// without owner.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// In place: every (magnitude, angle) pair after column 0 of a real table with an odd column count
// becomes (re, im). Nothing happens for a complex table or an even column count.
void tlmx_pairs_polar_to_ri(tlmx *table);
// New real table of the (re, im) pairs of a real table with an odd column count turned into
// (magnitude, phase) pairs; with unwrap set the phases are unwrapped down each column. Column 0
// becomes its magnitude. NULL for a complex table or an even column count.
tlmx *tlmx_magphase(tlmx *table, int unwrap);
// New real table of the (magnitude, phase) pairs of a real table with an odd column count turned
// into (re, im) pairs; column 0 is kept. NULL for a complex table or an even column count.
tlmx *tlmx_magphase_to_ri(tlmx *table);

// --- phase ramps ---

// New complex table of the table's size: with keep set (and at least two columns) column 0 is
// copied; every other column's row j becomes the real part of its element times
// (cos theta, sin theta), theta = j x angle / rows.
tlmx *tlmx_phase_ramp(tlmx *table, double angle, int keep);
// `tlmx_phase_ramp` with the angle pi.
tlmx *tlmx_phase_ramp_pi(tlmx *table, int keep);
// `tlmx_phase_ramp` as a real table of (re, im) columns: 2 cols - 1 columns when column 0 was
// kept (it stays one real column), else 2 cols.
tlmx *tlmx_phase_ramp_ri(tlmx *table, double angle, int keep);
// `tlmx_phase_ramp_ri` with the angle pi.
tlmx *tlmx_phase_ramp_pi_ri(tlmx *table, int keep);
// `tlmx_phase_ramp_pi` with every element then as (magnitude, angle).
tlmx *tlmx_phase_ramp_pi_polar(tlmx *table, int keep);
