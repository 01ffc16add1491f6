// Cubic-spline interpolation on plain arrays: the second derivatives of the spline through
// (x[i], y[i]) with a slope or a natural condition at each end, and the spline's value at any
// abscissa. The cached spline lookups of table columns build on these two.
//
// Abscissae ascend; n is the number of points. Nothing keeps state; nothing is reported.
#pragma once

#include <cstdint>

// An end slope above this value asks for a natural end: second derivative 0 there.
constexpr double kSplineNaturalSlope = 9.9e29;

// Fills y2[0 .. n-1] with the second derivatives of the cubic spline through (x[i], y[i]),
// i = 0 .. n-1, whose slope is slope_first at x[0] and slope_last at x[n-1] (either above
// kSplineNaturalSlope: natural end). 1; 0 with y2 untouched when n < 3, an array is NULL, two
// successive abscissae are equal or the work array cannot be allocated.
int spline_second_deriv(const double *x, const double *y, double *y2, int32_t n,
                        double slope_first, double slope_last);

// Value at t of the spline given by x, y and the second derivatives y2 of
// `spline_second_deriv` (n points); outside [x[0], x[n-1]] the end cubic is extended. y[hi] when
// the bracketing abscissae coincide (so y[0] for one point); 0 when n < 1 or an array is NULL.
double spline_eval(const double *x, const double *y, const double *y2, int32_t n, double t);
