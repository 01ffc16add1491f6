// Measurements of an eye: height, closed part of the UI and areas of an eye contour table (five
// columns ui, rmin, rmax, fmin, fmax; some accept three: ui, upper, lower); weighted rail levels
// and crossing times of a statistical-eye table (stateye_pdf.h); the share of the density inside a
// mask; a BER surface of nested rectangles around the eye centre; and the helpers that prepare
// densities for output.
//
// Results are new objects owned by the caller or plain numbers; inputs are not changed unless
// said. NULL inputs give 0 or NULL. Nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct tlmx;

// --- contour tables ---

// rmin - fmax at 0.5 UI; 0 when rmin >= rmax or fmax <= fmin there.
double eye_height_mid(tlmx *contour);
double eye_height_mid_wrap(tlmx *contour);
// Closed part of the UI, 0 .. 1: 1 when the height at 0.5 UI is not positive; otherwise a + 1 - b,
// a (b) the ui of the first row from the middle row down (up) with rmin <= fmax, the first (last)
// row's ui when none.
double eye_closed_ui(tlmx *contour);
double eye_closed_ui_wrap(tlmx *contour);
// Inner area du x sum(rmin - fmax); outer area du x sum(rmax - fmin) and the column means through
// the optional outs (all set to 0 first).
double eye_contour_stats(tlmx *contour, double *outer_area, double *rmin_mean, double *rmax_mean,
                         double *fmin_mean, double *fmax_mean);
// The ui of the first row at which the running sum of (column 1 - column k) reaches half its total
// (k = 2 for three columns, else 4); its row through *row_out (-1 when none).
double contour_time_centre(tlmx *contour, int32_t *row_out);
double contour_time_offset(tlmx *a, tlmx *b);
// Middle of the outer envelope: (largest rmax + smallest fmin) / 2, for three columns (largest
// column 1 + smallest column 2) / 2; 0 for other widths.
double contour_volt_centre(tlmx *contour);
double contour_volt_offset(tlmx *a, tlmx *b);

// --- densities ---

// Mass-weighted voltages below and above the middle row (*row, or rows / 2 - 1 when row is NULL
// or outside) at the time column (*col, or axis rows / 2), over the height H between the first
// and last rows with mass: *upper = U / H, *lower = L / H (both 0 when H = 0), *height = H; the
// row and column used are written back. 1; 0 without a density. Outs optional.
int eye_measure_density(stateye_pdf *pdf, double *upper, double *lower, int32_t *row, int32_t *col,
                        double *height);
// Mass-weighted time positions in the middle voltage row: left over [-0.5, 0), right over
// [0, 0.5); 0 for a side without mass. 1; 0 without a density.
int eye_mean_crossing(stateye_pdf *pdf, double *left, double *right);
// The table's surface rows from the first at or above range(0, 0) to the first following one at
// or above range(last, 0) (the last row when none); the whole surface without a range.
stateye_pdf *density_crop_volt(stateye_pdf *pdf, tlmx *range);
// Table of the middle n columns of values (all when there are n or fewer) floored at 0, on an
// axis of ±k / n around 0 at row cols / 2, with the voltage column. NULL when the row counts of
// values and volts differ.
stateye_pdf *stateye_from_values(tlmx *values, int64_t n, tlmx *volts);
// Rectangle BER surface on N x N points (N = max(size, K / 2) raised to odd, K the smaller of the
// voltage and time counts): each square ring around the centre holds the density's mass inside
// it over the total (log10, floor -100, unless linear). NULL when N < 3, for a flat voltage
// range, without mass or when N x N passes kTlmxGridMaxElems.
stateye_pdf *ber_rect_surface(stateye_pdf *pdf, int64_t size, int linear);
// `ber_rect_surface`(`stateye_from_values`(values floored at 0, n, volts), size, log10).
stateye_pdf *ber_rect_from_values(tlmx *values, int64_t n, tlmx *volts, int64_t size);
// Share of the density's mass inside the mask (upper edge column 1, lower edge column 2 of three
// or column 4 of five columns); -1 for a voltage step below 1e-10, 0 for another width or
// without mass.
double eye_mask_fraction(stateye_pdf *pdf, tlmx *mask, double resolution);
// `eye_mask_fraction` of the centred rectangle of area fraction a (0 unless 0 < a < 1).
double eye_mask_margin(stateye_pdf *pdf, double a);
// Area fraction whose margin is f, by bisection (tolerance 0.01, 30 iterations when not
// positive); *converged (optional) 1 when the tolerance was met. 0 for f <= 0.
double eye_mask_area_for_fraction(stateye_pdf *pdf, double f, double tolerance, int64_t iterations,
                                  int *converged);

// --- output helpers ---

// A copy with every value column divided by its sum (0 where the sum is not positive) and values
// <= 0 set to 0.
stateye_pdf *density_normalize_cols(stateye_pdf *pdf);
// Plain copies of axis and surface; when the axis does not span exactly one UI (within 1e-8) one
// position more at last + step and a surface column repeating the first value column. NULL
// without a surface.
stateye_pdf *density_close_period(stateye_pdf *pdf);
// In place: x becomes trunc(x), plus 1 when x - trunc(x) > 0.5. The column count (0 for NULL).
int32_t mx_round_entries(tlmx *m);
// New dense real matrix of m's real parts, no labels. NULL for NULL.
tlmx *mx_plain_copy(tlmx *m);
