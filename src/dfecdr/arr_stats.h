// Statistics over a one-column double arr used as a histogram or a distribution indexed by row
// (voltage bins of the level learning, lock-offset bins): rows are the bins, column 0 holds the
// weights. Walking from first to last visits every row in between, upward when first <= last and
// downward otherwise. Every output pointer is optional.
#pragma once

#include <cstdint>

#include "dfecdr/arr.h"

// New double array over the same used ranges holding, per column, the running sum along the
// rows: from row_lo upward for step +1, from row_hi downward for step -1. NULL for NULL.
arr *arr_cumsum(arr *a, int32_t step);

// Row of the largest value between first and last (negative first / last mean row_lo / row_hi;
// the first row on ties); with half, the first row at which the running sum reaches half the
// total. width_out gets arr_rms_width about the result; copy_out receives a one-column copy of
// the visited rows (a new array when *copy_out is NULL). row_lo for NULL.
int32_t arr_peak_stats(arr *a, int32_t first, int32_t last, int half, double *width_out,
                       arr **copy_out);

// Level finder of the CDR and the DFE for a histogram of `levels` levels: with trim the span is
// cut to the first and last non-zero rows; by_mass gives the median of the top level's share
// (arr_level_median), else the peak over the top half-interval of the span. -1 when levels <= 1,
// for NULL or an all-zero histogram.
int32_t arr_span_stats(arr *a, int32_t levels, int trim, int by_mass, double *width_out,
                       arr **copy_out);

// Row above which 1 / (2 levels) of the mass lies (levels >= 1; -1 otherwise or for NULL);
// width_out and copy_out describe the top level's share.
int32_t arr_level_median(arr *a, int32_t levels, double *width_out, arr **copy_out);

// Mean, spread ((mean |v - mean|^power)^(1/power), power 0 meaning 2), the half-mass row and its
// value, and the ratio of the mass within +-window/2 of the span around that row to the mass
// outside (window < 0 meaning 0.05). 1, 0 for NULL.
int arr_dist_stats(arr *a, int32_t first, int32_t last, double power, double *mean_out,
                   double *spread_out, double *mid_value_out, double *mid_value_out2,
                   int32_t *mid_row_out, double *ratio_out, double window);

// arr_dist_stats over the used rows, power 2, window 0.
int arr_mean_spread(arr *a, double *mean_out, double *spread_out);

// arr_dist_stats over the used rows, power 2, the default window.
int arr_window_ratio(arr *a, double *mid_value_out, double *mid_value_out2, int32_t *mid_row_out,
                     double *ratio_out);

// sqrt(sum (row - centre)^2 v(row) / sum v(row)) between first and last; 0 for NULL.
double arr_rms_width(arr *a, int32_t first, int32_t last, int32_t centre);
