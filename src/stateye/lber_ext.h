// Continuation of a BER curve (column 0 position, column 1 log10 BER) below its lowest level in
// log10 BER itself: for a nearly vertical curve by one more point on its line, otherwise by a
// least-squares rational or polynomial fit of position against level over the tail of the curve
// below a threshold level, by rational or polynomial interpolation over that tail, or by the
// straight line through the curve's end. This is how a Q-scale extension goes on below a BER of
// 1e-300, where the Q conversion has no more resolution.
//
// Results are new dense curves without owner in the order of the curve given, released by the
// caller with obj_release; the columns after column 1 of the rows added are 0. Inputs are left
// unchanged. NULL curves are answered with NULL. Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;
struct tnode;

// Threshold level of `lber_extend_opts` when none is given; of the wrappers below.
constexpr double kLberOptsThreshold = -10.0;
constexpr double kLberFitThreshold = -8.0;
// Positions of the tail table a fit or an interpolation is made over.
constexpr int32_t kLberTailPoints = 20;

// `lber_extend_vertical`(curve, level) when that gives a curve, else `lber_extend_opts`(curve,
// level, no options, threshold).
tlmx *lber_extend(tlmx *curve, double level, double threshold);
// The extension the options choose. A negative threshold becomes the first value of "lberthrsh"
// as read (a value that is no finite number ignored) when the options have one; a threshold >= 0
// becomes kLberOptsThreshold.
// By the "xtndfunc" child: absent, `lber_extend_ratfit`(1, 1); with a "rat" child
// `lber_extend_rat`; with (polfit n) `lber_extend_polfit`(n, 1 when n <= 0); with (ratfit n d)
// `lber_extend_ratfit`(n, d, 1 when d <= 0); anything else none. Orders read as plain integers.
// NULL for a NULL curve or a level of 0.
tlmx *lber_extend_opts(tlmx *curve, double level, tnode *options, double threshold);
// For a nearly vertical curve (end levels at least 1e-8 apart, |delta position / delta level|
// between the ends below 1e-5) and a level below both end levels: the curve with one more row at
// the level, its position interpolated with extrapolation, put in front when the level is nearer
// to the first level than to the last, else appended. NULL otherwise.
tlmx *lber_extend_vertical(tlmx *curve, double level);
// The curve continued from its lowest end level down to level in steps d = (level - last) /
// steps, steps = trunc((level - last) / ((last - first) / rows)) in descending level order (5 when
// that is 2 or less); appending stops after the first level <= level. With mode != 0 a tail table
// is formed first: the rows after the one where threshold is bracketed, read at
// kLberTailPoints positions evenly spaced from their first to their last position, the levels
// interpolated rationally (linearly for a threshold of 0). Positions of the new rows: with
// num > 0 or den > 0 the least-squares rational fit of orders num / den of position against level
// over the tail table (the whole curve without one), replaced with pade set and den <= 0 by the
// Pade approximant of its numerator when that succeeds; else rational (mode 1) or polynomial
// (mode 2) interpolation over the tail table; else the straight line through the curve's end
// rows. A copy when level is not below both end levels. NULL for fewer than 2 rows or columns,
// when the threshold has no bracket with two rows after it, or when the rows to add would pass
// kPdfMaxRows.
tlmx *lber_extend_fit(tlmx *curve, double level, int mode, double threshold, int32_t num,
                      int32_t den, int pade);
// Wrappers of `lber_extend_fit`; t is the threshold, kLberFitThreshold when t >= 0.
// mode 0, threshold 0, no fit: the straight line through the end rows.
tlmx *lber_extend_linear(tlmx *curve, double level);
// mode 0, no fit.
tlmx *lber_extend_interp(tlmx *curve, double level, double t);
// mode 1 (rational interpolation over the tail), no fit.
tlmx *lber_extend_rat(tlmx *curve, double level, double t);
// mode 2 (polynomial interpolation over the tail), no fit.
tlmx *lber_extend_poly(tlmx *curve, double level, double t);
// mode 1, polynomial fit of order n.
tlmx *lber_extend_polfit(tlmx *curve, double level, double t, int32_t n);
// mode 1, rational fit of orders n / d.
tlmx *lber_extend_ratfit(tlmx *curve, double level, double t, int32_t n, int32_t d);
// mode 1, the Pade approximant of the polynomial fit of order n rounded up to even.
tlmx *lber_extend_pade(tlmx *curve, double level, double t, int32_t n);

// Copy of the matrix with its rows in reverse order (complex values kept). NULL for NULL.
tlmx *rows_reversed(tlmx *m);
