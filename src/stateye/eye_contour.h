// Eye contours at a level: for every time position of one UI the inner and outer edges of the
// upper and lower rails where a density or a BER surface crosses the level, as an eye contour
// table (columns "ui", "rmin", "rmax", "fmin", "fmax"; `kContourLabels`). Also the eye
// accumulator's contours at a BER level, whose BER surfaces of variants 2 and 3 are computed once
// per eye and kept in its slots, while variant 1 (the one the receiver chain adapts on) makes its
// surface anew on every call, of the selected level's slice of a PAM eye.
//
// Value matrices have one column per time position and one row per voltage bin; the voltage column
// is separate. Tables are new and owned by the caller; NULL inputs give NULL. Nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct eye_acc;
struct tlmx;

// Closed contour of the eye's post-processed density at ber (1e-12 outside (0, 1)): variant 0 the
// density's own contour, 1 to 3 the contour of the variant's BER surface. NULL without the
// density.
tlmx *eye_contour_ber(eye_acc *eye, double ber, int variant);
tlmx *eye_contour_default(eye_acc *eye, double ber);
tlmx *eye_contour_ber1(eye_acc *eye, double ber);
tlmx *eye_contour_ber2(eye_acc *eye, double ber);
tlmx *eye_contour_ber3(eye_acc *eye, double ber);
// The contour at log10 ber of the variant's BER surface: 2 vertical, other than 1 the log mean of
// both, each from its slot (computed with the settings of the first call and stored); 1 the
// horizontal surface made anew on every call with the current settings, of the density or, for
// an eye of more than two levels, of `eye_ber_slice_current` (pam_slice.h), never stored.
tlmx *eye_ber_surface_cached(stateye_pdf *density, double ber, eye_acc *eye, int variant);
// Closed contour over the UI span of the table: with lber the surface's values read as log10 BER,
// otherwise every voltage row normalised over the span first. NULL without a UI span.
tlmx *eye_contour_extract(stateye_pdf *pdf, double level, int lber);
tlmx *eye_contour_extract_lber(stateye_pdf *pdf, double level);
// The contour extraction with its BER flag set: `eye_contour_extract_lber`.
tlmx *eye_contour_extract_ber(stateye_pdf *pdf, double level);
// Contour (not closed) of the middle count columns: `contour_from_surface` with the floor on
// (densities) or off (log10 BER surfaces).
tlmx *contour_from_density(tlmx *values, int32_t count, tlmx *volts, double level);
tlmx *contour_from_lber(tlmx *values, int32_t count, tlmx *volts, double level);
tlmx *contour_from_surface(tlmx *values, int32_t count, tlmx *volts, double level, int floor);
// First row whose value in column col is >= level, by direction: 0 up from row 0 (rows when
// none), 1 down from the last row (-1), 2 down from row rows / 2 - 1 (-1), 3 up from row rows / 2
// - 1 to rows - 2 (rows - 1 when none, that row not tested). *previous (optional) receives the row
// scanned before it (the row itself when it is the first one scanned).
int32_t contour_crossing_row(tlmx *values, int32_t col, double level, int direction,
                             int32_t *previous);
// Voltage of that row, interpolated towards the previous row when the level lies strictly
// between their values; a row outside the table reads 0 V.
double contour_crossing_volt(tlmx *values, tlmx *volts, int32_t col, double level, int direction);
// New matrix of columns c0 .. c1, every row divided by its sum (a row summing to 0 stays 0).
tlmx *density_rows_normalize(tlmx *values, int32_t c0, int32_t c1);
// Contour from a cumulative level surface (axis: probability levels; surface rows: time
// positions): rows (t + 0.5, c, d, -d, -c) for t = -0.5 + k / points while t < 0.5 (points <= 0:
// 100), c the voltage at level p (floored at 0), d at level 1. NULL unless 0 < p <= 1.
tlmx *contour_from_quantiles(stateye_pdf *surface, int64_t points, double p);
// Contour from the cumulative distribution (a copy of cdf, or without one the running sums of
// values floored at 0 in place), normalised per column, middle n columns: rows (k / m, c, d, -d,
// -c), c the voltage at level p floored at 0 and d at level 1.
tlmx *contour_from_cdf(tlmx *values, double p, int64_t n, tlmx *volts, tlmx *cdf);
