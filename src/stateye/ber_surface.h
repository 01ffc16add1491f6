// BER surfaces of statistical-eye densities (stateye_pdf.h): for every (time, voltage) cell the
// probability that a decision placed there errs. The extended family builds a bathtub per voltage
// row (horizontal) or time column (vertical) from BER tables (ber_table.h), extended below a trim
// level on the Q scale down to a minimum BER, and writes it back; the direct family accumulates
// the density outward from the centre over the row or column total. Presets fix the options;
// `density_bathtub` applies one to an eye's post-processed density.
//
// Surfaces cover the UI from -0.5 to 0.5 (both included). In log10 surfaces -300 marks a cell no
// bathtub reached and -100 is the floor of the direct family. Results are new tables owned by the
// caller; the only change to an input is that its negative values become 0. NULL inputs give
// NULL. Nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct eye_acc;
struct tlmx;

// The BER surface of the density: levels clamped (a ber_min <= 0 or >= 1e-8 becomes 1e-20, a trim
// <= 0 or <= ber_min 1e-8), voltage rows cropped (`stateye_crop_rows`), the time positions of one
// UI (`stateye_ui_span`), then filled by the family (direct or extended), the direction (vertical
// or horizontal) and the output (linear BER or log10). NULL when the crop leaves fewer than two
// rows, without a UI span, when a horizontal bathtub row yields no side, or on failure.
stateye_pdf *stateye_ber_contour(stateye_pdf *pdf, double trim, double ber_min, double crop,
                                 int linear, int vertical, int direct);
// Negative values of the input set to 0 (in place); then a copy of the axis with the surface cut
// to the rows from the first to the last whose sum exceeds crop x the largest row sum (all rows
// for crop < 0; with symmetric, the larger cut at both ends). NULL when fewer than two rows stay.
stateye_pdf *stateye_crop_rows(stateye_pdf *pdf, double crop, int symmetric);
// Count of time positions from the first at or above -0.5 up to the first after it at or above
// 0.5 (excluded); *first_col = that first row + 1, *last_col = the row at 0.5 (both optional).
// 0 when there is no such span.
int32_t stateye_ui_span(stateye_pdf *pdf, int32_t *first_col, int32_t *last_col);

// The presets: a is the trim level, b the minimum BER.
stateye_pdf *stateye_hbath_lin(stateye_pdf *pdf, double a, double b);
stateye_pdf *stateye_hbath_log(stateye_pdf *pdf, double a, double b);
stateye_pdf *stateye_vbath_lin(stateye_pdf *pdf, double a, double b);
stateye_pdf *stateye_vbath_log(stateye_pdf *pdf, double a, double b);
stateye_pdf *stateye_hcum_lin(stateye_pdf *pdf, double b);
stateye_pdf *stateye_hcum_log(stateye_pdf *pdf, double b);
stateye_pdf *stateye_vcum_lin(stateye_pdf *pdf, double b);
stateye_pdf *stateye_vcum_log(stateye_pdf *pdf, double b);
// Halves of the horizontal and vertical presets mixed (linear or log-domain).
stateye_pdf *stateye_bath_lin(stateye_pdf *pdf, double a, double b);
stateye_pdf *stateye_bath_log(stateye_pdf *pdf, double a, double b);
stateye_pdf *stateye_cum_lin(stateye_pdf *pdf, double b);
stateye_pdf *stateye_cum_log(stateye_pdf *pdf, double b);
// On s1's grid: w1 g + w2 h, or in the log domain log10(10^(g + L1) + 10^(h + L2)) with Lk =
// log10 wk (-300 for wk <= 0); g the value of s1, h the lookup of s2 at the same time and
// voltage. NULL when either is missing.
stateye_pdf *stateye_ber_mix(stateye_pdf *s1, stateye_pdf *s2, double w1, double w2, int logdomain);

// Horizontal bathtub of one voltage row of a value matrix: count + 1 points at -0.5 + k / count
// from column cols / 2 - count / 2, then `ber_table_extended` (no recentring, no Q column). Left
// side returned, right through *right_out (optional).
tlmx *density_hbathtub(tlmx *values, int32_t row, int32_t count, double trim, double ber_min,
                       tlmx **right_out);
// The same at row rows / 2 - 1.
tlmx *density_hbathtub_mid(tlmx *values, int32_t count, double trim, double ber_min,
                           tlmx **right_out);
// Vertical bathtub of one value column against the voltage column: lower side returned, upper
// through *upper_out. NULL when the row counts differ.
tlmx *density_vbathtub(tlmx *values, int32_t col, tlmx *volts, double trim, double ber_min,
                       tlmx **upper_out);
// The same at column cols / 2.
tlmx *density_vbathtub_mid(tlmx *values, tlmx *volts, double trim, double ber_min,
                           tlmx **upper_out);
// BER surface of the eye's post-processed density by kind: 1 horizontal extended, 2 vertical
// extended, 3 horizontal direct, 4 log mean of 1 and 2, 5 log mean of 3 and 0, any other
// vertical direct; trim trimber, minimum bathtub_ber_min.
stateye_pdf *density_bathtub(eye_acc *eye, int kind);
stateye_pdf *density_bathtub_k0(eye_acc *eye);
stateye_pdf *density_bathtub_k1(eye_acc *eye);
stateye_pdf *density_bathtub_k2(eye_acc *eye);
stateye_pdf *density_bathtub_k3(eye_acc *eye);
stateye_pdf *density_bathtub_k4(eye_acc *eye);
stateye_pdf *density_bathtub_k5(eye_acc *eye);
