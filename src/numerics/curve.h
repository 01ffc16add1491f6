// Curves: two-column tables with the abscissa in column 0 (ascending or descending) and the values
// in column 1, such as BER curves. Here is the resampler that adds points where a curve is steep,
// with the small steps it is made of: segment slopes, the round trip through an x-y table, and
// reversing a curve to match another's direction.
//
// New matrices are dense, without owner; the caller releases them with obj_release. Nothing is
// reported.
#pragma once

#include <cstdint>

struct tlmx;
struct xytbl;

// Interpolation kinds of `curve_resample_arclen`.
constexpr int kCurveSpline = 1;    // cached cubic spline of column 1
constexpr int kCurveRational = 2;  // rational function through every row
constexpr int kCurvePoly = 3;      // polynomial through every row
// any other kind: the linear table lookup

// Slope (y1 - y0) / (x1 - x0) of a segment; 0 for a segment of zero width.
double seg_slope(double x0, double y0, double x1, double y1);

// New x-y table of (column 0, column 1) for every row of the curve in row order; an x met twice
// keeps its first value. NULL for a NULL curve, fewer than 2 columns or exhaustion.
xytbl *xytbl_from_curve(tlmx *curve);
// New two-column real curve of the table's pairs (real parts) in ascending x. NULL for a NULL or
// empty table, more pairs than kTlmxGridMaxElems / 2 or exhaustion.
tlmx *xytbl_to_curve(xytbl *table);

// New matrix with m's rows in reverse order, every column, complex when m is. NULL for NULL m or
// exhaustion.
tlmx *curve_reverse(tlmx *m);
// curve when it runs the same way as reference (descending: first abscissa above the last),
// otherwise its reversal (`curve_reverse`), releasing curve. Takes over curve; NULL when curve is
// NULL or the reversal cannot be made (curve released).
tlmx *curve_match_direction(tlmx *curve, tlmx *reference);

// New curve with points added where the curve is steep: at least n points in all (n below twice
// the row count m is raised to 2 m), of which n - m are shared out over the segments in
// proportion to the magnitude of their slopes. A segment whose share is 2 or more is cut into
// that many equal steps and a point is added inside at every cut, with the value there by kind
// (kCurveSpline, kCurveRational, kCurvePoly, else the linear lookup without extrapolation);
// flat segments get none. The original rows stay (a repeated abscissa keeps its first value) and
// the result runs in the curve's direction. A curve without slope (constant, one row) comes back
// as a copy. Reading by kind may convert the curve to dense storage and cache its spline. NULL
// unless the curve has exactly 2 columns, for 2 n above kTlmxGridMaxElems or on exhaustion.
tlmx *curve_resample_arclen(tlmx *curve, int64_t n, int kind);
