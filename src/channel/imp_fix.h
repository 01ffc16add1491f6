// Corrections and windows of sampled responses: the area fix that makes every value column of a
// table sum to a target taken from a reference table, spreading the difference over the samples
// in proportion to their magnitudes or squares, and the settling window of a time response, the
// first and last rows at which it departs from a base value by a fraction of its peak excursion.
//
// Tables are real matrices whose column 0 is the axis (time or frequency) and whose other columns
// hold values. Nothing is reported; NULL tables give 0.
#pragma once

#include <cstdint>

struct tlmx;

// Makes every value column i >= 1 of table sum to its target, in place: with from_last set the
// target is the reference's last row in column i, otherwise its row 0 in column 2i - 1 (the real
// part of pair i at the first frequency of a frequency table). With first_only set row 0 takes the
// whole difference; otherwise every sample is reduced by the difference times its weight (|v|, or
// v^2 with squared set) over the column's total weight, and a column of total weight 0 is left
// unchanged. Returns the column count of table; 0 for a NULL table or reference.
int32_t imp_fix_area(tlmx *table, tlmx *reference, int squared, int first_only, int from_last);
// `imp_fix_area`(table, reference, squared, 0, 1): targets from the reference's last row.
int32_t imp_fix_area_last(tlmx *reference, tlmx *table, int squared);
// `imp_fix_area`(table, reference, squared, 0, 0): targets from the DC row of a frequency table.
int32_t imp_fix_area_dc(tlmx *reference, tlmx *table, int squared);

// Settling window of column 1 of a time table of R rows against the base b (*base when given,
// else the first value): with p the value of largest magnitude (the first such), the level is
// |p - b| x relerr. *first gets the row before the first row with |v - b| >= level (0 when row 0
// reaches it, R - 1 when no row does); *last the row after the last such row (R - 1 when the last
// row reaches it, 0 when none does). Returns 1; 0 with the outputs untouched when relerr <= 0 (or
// is NaN), the table is NULL, has no rows or fewer than 2 columns, or an output is NULL.
int imp_relerr_span_base(tlmx *table, double relerr, int64_t *first, int64_t *last,
                         const double *base);
// `imp_relerr_span_base` with the last value of column 1 as the base.
int imp_relerr_span(tlmx *table, double relerr, int64_t *first, int64_t *last);
