// Running sums and integrals of sample tables, and their resampling onto a uniform step that keeps
// areas: every output row holds the mean of the input over one step, taken from the running
// rectangle-rule integral. Tables hold the abscissa in column 0 (ascending) and values in the
// other columns.
//
// Results are new dense matrices without owner that the caller releases; NULL tables give NULL
// or 0. Grids are bounded by kTlmxGridMaxElems elements. Nothing is reported.
#pragma once

#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"

// Column 0 copied, every other column replaced by its running sum; complex when the table is.
tlmx *table_cumsum(tlmx *table);
// Column 0 copied, every other column replaced by its running rectangle-rule integral over
// column 0: row 0 holds its value times (t1 - t0), row j adds its value times (t_j - t_(j-1)). A
// one-row table has no interval and integrates to 0. Complex when the table is.
tlmx *table_integrate_rect(tlmx *table);
// Smallest difference between successive abscissae, starting from row 1 minus row 0; 0 for a
// NULL or one-row table.
double table_min_step(tlmx *table);
// New real table on the grid t_0 + i step (i = 0, 1, ... while the point does not pass the last
// abscissa): column 0 the grid, every other column the differences of its values interpolated at
// successive grid points (edge held) divided by the step, row 0 holding the first value divided
// by the step. A step that is not above 0 becomes `table_min_step`. NULL when that step is still
// not above 0, the abscissae do not ascend from the first to the last row, the grid exceeds
// kTlmxGridMaxElems elements, or out of memory.
tlmx *table_diff_step(tlmx *table, double step);
// The table resampled onto the uniform step (above 0), keeping areas: `table_diff_step` of its
// `table_integrate_rect` interpolated linearly (edge held) on N = trunc((t_last - t_0) / step) + 1
// points t_0 + i step. NULL for fewer than 2 columns, a step not above 0, N <= 1, a grid above
// kTlmxGridMaxElems elements, or out of memory.
tlmx *mx_resample_step(tlmx *table, double step);
