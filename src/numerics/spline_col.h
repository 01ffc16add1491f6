// Cubic-spline reading of table columns: column 0 the ascending abscissa, the other columns
// values. The second derivatives of every column are computed on first use and cached on the
// table (its spline-table slot), which owns them; storage conversion and growth of the table drop
// the cache, so the next use rebuilds it. Writes into the table within its size do not: after
// changing values in place, release m->spline (obj_release, then NULL) to have it rebuilt.
#pragma once

#include <cstdint>

struct tlmx;

// Cubic-spline value of column col at x, over column 0, with both end slopes 0 (a table of two
// rows reads linearly; outside the abscissae the end cubic goes on). Converts the table to dense
// storage on first use. 0 for a NULL table, a single column, col outside 0 .. cols - 1, a complex
// table, a failed conversion or exhaustion.
double spline_eval_col(tlmx *table, double x, int32_t col);
