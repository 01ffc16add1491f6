// BER tables: the two sides of a bathtub built from a one-dimensional probability profile (a row
// of an eye density over one UI, a column of it over the voltage range, a time-jitter
// distribution), and the eye opening between two sides at BER levels one decade apart.
//
// A profile is a matrix whose column 0 holds rising positions and column 1 the probability (not
// necessarily normalised). A side (`ber_table`) holds the position (UI or volts) in column 0, the
// log10 of the BER in column 1 and, when asked, Q = sqrt(2) erfinv(1 - 2 BER) in column 2,
// labelled "(ui ber qber)" or "(ui ber)". As built, the left side runs from the profile's centre
// towards lower positions and the right side towards higher ones, each from its lowest BER; once
// cut at their crossing both run from their highest BER to the crossing point.
//
// Sides and tables are new dense matrices without owner, released by the caller with
// obj_release. NULL inputs give NULL (or nothing). Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;
struct eye_acc;

// The two sides of the profile (left returned, right through *right_out, which may be NULL):
// cumulative probability from the middle row m = rows / 2 outward over the total mass (row m on
// both sides), each side resampled in the log domain (`ber_log_resample`), cut when ber_min is
// not 0 (a negative ber_min at `ber_steepest_row`, else at the first row above ber_min; rows
// before it dropped, never all of them), given a Q column with q, then turned into log10. With
// recentre the centre (*centre, or 0.5 when centre is NULL) is first subtracted from every
// position of the profile, in place. NULL for a NULL profile or one without positive mass.
tlmx *ber_table_sides(tlmx *profile, tlmx **right_out, int recentre, double ber_min, int q,
                      const double *centre);
// `ber_table_sides`, then with trim > 0: each side replaced by its Q-scale extension from trim
// down to ber_min (`ber_extend_q`) when that gives one, and, when the right side is asked for,
// both sides cut at their crossing (`curves_crossing`) when they cross.
tlmx *ber_table_extended(tlmx *profile, tlmx **right_out, int recentre, double trim, double ber_min,
                         int q, const double *centre);
// A copy with column 1 turned into log10 (floor 1e-300), resampled along its arc length to at
// least twice its rows (n when larger) by the interpolation kind (0 linear), column 1 turned back
// by 10^x. NULL for a NULL table or when the resampling fails.
tlmx *ber_log_resample(tlmx *table, int64_t n, int kind);
// In place: every entry a of column 1 becomes log10(max(a, floor)); minus infinity when that is
// still <= 0.
void ber_log_column(tlmx *table, double floor);
// Row of the steepest step in log10 BER (floor 1e-30) over position: the first i >= 1 of the
// largest |(b_i - b_(i-1)) / (x_i - x_(i-1))|; 1 when there is no step to compare.
int32_t ber_steepest_row(tlmx *table);
// In place: column 2 of every row = 2^0.5 erfinv(1 - 2 column 1) (column 1 a linear BER); the
// table is given that column when it has none.
void ber_q_column(tlmx *table);
// Two-column table of rows (f, x_R(f) - x_L(f)) for f from the larger of the sides' lowest finite
// log10 BER in steps of 1 while f <= the smaller of their highest, x_S(f) the position at which
// side S reaches f. NULL when a side is missing or no level is shared.
tlmx *ber_opening_by_decade(tlmx *left, tlmx *right);
// `ber_opening_by_decade` of the eye's time bathtub / noise bathtub (both sides released).
tlmx *ber_hopening_by_decade(eye_acc *eye);
tlmx *ber_vopening_by_decade(eye_acc *eye);
// Smallest entry of column col (scanning from row 0), the largest into *max_out (may be NULL).
// 0 (and 0) for a NULL matrix.
double col_min_max(tlmx *m, int32_t col, double *max_out);
