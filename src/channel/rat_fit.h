// Rational functions fitted to sampled data (linearised least squares, Padé approximants of a
// series) and the continuation of data and frequency responses beyond their last abscissa: by
// rational fits over the top of the range, or by the three-point model C + D e^(-s f).
//
// Shapes (real tables):
// - coefficient table: two columns in ascending powers of x, column 0 the numerator a_0, a_1, ...,
//   column 1 the denominator b_0 = 1, b_1, ...; max(p, q) + 1 rows, rows beyond an order 0;
// - data table: x in column 0, ascending, then one or more value columns;
// - frequency table: column 0 the frequency, then (re, im) pairs.
//
// Results are new tables without owner that the caller releases with obj_release; inputs are left
// unchanged. NULL arguments, complex tables, sizes from a caller's orders, counts or targets
// beyond kTlmxGridMaxElems (refused before anything is allocated) and allocation failures give
// NULL. Nothing is reported.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

// --- rational functions ---

// Value at x of the coefficient table: numerator over denominator, each by Horner's rule over all
// rows; a denominator of exactly 0 counts as 1. 0 for NULL.
double rat_eval(tlmx *coeffs, double x);
// Coefficient table of numerator order p and denominator order q (negative orders count as 0)
// fitted to column 1 against column 0 of the data by linearised least squares: y (1 + sum b_k
// x^k) = sum a_k x^k. *error (may be NULL) gets the relative residual of the least-squares solve
// (0 for data that are all 0). A solve without solution gives 0 over 1 with error 0. NULL for
// fewer than 2 columns.
tlmx *rat_fit_ls(tlmx *data, int32_t p, int32_t q, double *error);
// Coefficient table of the [n/n] Padé approximant of the series c_0 ... c_2n (a column of 2n + 1
// rows), its denominator solved with up to 5 rounds of refinement to the tolerance. A singular
// system gives c_0 + ... + c_n x^n over 1. NULL for fewer than 3 rows or an even row count.
tlmx *pade_from_series(tlmx *series, double tolerance);

// --- continuation of data ---

// Best rational fit of column col over the top fraction of the abscissa range, [lo, hi] with hi
// the last abscissa and lo = hi - (hi - x_0) fraction, both handed out when given: the column is
// sampled evenly at max(trunc((max_order + q + 1) max(oversampling, 1)), trunc((hi - lo) / last
// step)) points against the normalised abscissa (x - lo) / (hi - lo), and fitted with numerator
// orders 1 .. max_order over denominator order q; a later order replaces the kept fit only when
// its error is strictly smaller, and the search stops once the kept error is at most tolerance.
// NULL for max_order < 1, a column outside 1 .. cols - 1, fewer than 2 rows or an empty window.
tlmx *rat_fit_tail(tlmx *data, int32_t col, double fraction, double oversampling, double tolerance,
                   int32_t max_order, int32_t q, double *lo, double *hi);
// The data table continued at its last step up to target: each value column by its
// `rat_fit_tail` (oversampling 0). Defaults: tolerance <= 0 is 0.01, a fraction outside (0, 1)
// is 0.15, max_order <= 0 is 4. A copy when target is not above the last abscissa or the last step
// is not positive. NULL for fewer than 2 columns.
tlmx *rat_extrapolate(tlmx *data, double target, double tolerance, double fraction,
                      int32_t max_order, int32_t q);
// The frequency table continued up to fmax by `rat_extrapolate` of its magnitudes and unwrapped
// phases (tolerance 0.01; max_order <= 0 is 1). NULL unless t is a frequency table.
tlmx *freq_extrap_rat(tlmx *t, double fmax, double fraction, int32_t max_order, int32_t q);

// --- three-point exponential model ---

// Fits H(f) = C + D e^(-s f), C and D real and s complex, to the points p0, p1, p2 at f0, f0 + df,
// f0 + 2 df: s from the ratio of their differences, C and D through the reference point (0: p0,
// 1: p1, any other value: p2). When e^(-s f_ref) is (nearly) real or not finite, or the points
// or df leave no exponential (equal neighbours, a df of 0 or not finite), the model is the
// constant C = Re p_ref with D = 0 (and s = 0 in the latter case). Outs may be NULL. 1; 0 for a
// NULL point.
int exp3_fit(const cplx *p0, const cplx *p1, const cplx *p2, double f0, double df, cplx *s,
             double *d, double *c, int32_t ref);
// The frequency table extended at its first step f1 - f0 down to (x below the first frequency)
// or up to (x above the last one) the frequency x: trunc(distance / step) new rows, each pair
// by `exp3_fit` of the three rows at that end (reference the middle one), or with recurrent set
// refitted before every new row from the three rows nearest to it on the data side. A copy when x
// lies within the table. NULL for a NULL or complex table, and when rows are to be added to a
// table of fewer than 3 rows, a step that is not positive, or a size beyond kTlmxGridMaxElems.
tlmx *freq_extrap_exp3(tlmx *t, double x, int recurrent);
