// BER curves on the Q scale and their extension towards a BER the accumulated data does not reach.
// A BER curve is a table whose column 0 is a position (UI or volts) and column 1 the log10 of the
// BER there; its levels may run ascending or descending. The extension continues the curve along
// the straight line, position against Q = sqrt(2) erfinv(1 - 2 BER), through its two lowest
// points; below a BER of 1e-300 it goes on with the log10-BER fits of lber_ext.h.
//
// The line pair of an extension (the position where Q = 0 and the position per unit of Q of the
// line last used) rides on the extended curve as its plain attachment and is released with it.
// Results are new dense curves without owner, released by the caller with obj_release; inputs are
// left unchanged. An extension that cannot extend gives NULL and the caller keeps its curve. NULL
// curves are answered with NULL or 0. Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// log10 of the BER to which the Q-line extension runs; the log10-BER fits go on below it.
constexpr double kBerLineFloor = -300.0;
// Threshold level of the fit that continues an extension below kBerLineFloor.
constexpr double kBerFitThreshold = -10.0;
// Bounds of the number of steps `ber_extend_q` takes from the start to the target level.
constexpr int64_t kBerExtendMinSteps = 20;
constexpr int64_t kBerExtendMaxSteps = 1000;
// How far beyond a curve's last position `ber_extend_point` places its virtual floor point.
constexpr double kBerVirtualOffset = 0.005;

// --- Q scale ---

// Copy of the curve whose column 1 is Q: `q_from_ber` of column 1 read as a BER, or with log_flag
// `q_from_log10_ber` of it read as log10 BER. NULL for fewer than 2 columns.
tlmx *ber_curve_to_q(tlmx *curve, int log_flag);
// The curve from row k to its end (all columns), k the last row of the leading run of rows whose
// Q (column 1 read as a BER) equals row 0's.
tlmx *ber_drop_flat_head(tlmx *curve);
// The Q-line through (x0, BER0) and (x1, BER1): slope = (x1 - x0) / (Q1 - Q0) into *slope (may
// be NULL), returns the intercept x0 - slope Q0. Two points of equal Q (or a line that is not
// finite) form no line: 0, with *slope 0.
double q_line_from_points(double x0, double ber0, double x1, double ber1, double *slope);
// log10 BER of the curve at position x. With line set and |x| < |first position| the Q-line
// through rows 0 and 1 (BERs 10^level) gives it: Q(x) = |(intercept - x) / slope| and the result
// log10(0.5 erfc_approx(Q(x) / sqrt 2)), the line going to *intercept and *slope (each may be
// NULL; both 0 when no line is used). Otherwise, and when those rows form no line, the curve's
// value at x with extrapolation. 0 for fewer than 2 columns.
double ber_log_at_pos_line(tlmx *curve, double x, int line, double *intercept, double *slope);
// `ber_log_at_pos_line` without the line.
double ber_log_at_pos(tlmx *curve, double x, int line);
// `q_from_ber`(10^`ber_log_at_pos`(curve, x, line)).
double q_at_pos(tlmx *curve, double x, int line);
// Position at which the curve reaches log10 BER level. With line set and a level below the
// curve's smallest, the Q-line through rows 0 and 1 (handed out through *intercept and *slope,
// each may be NULL, 0 otherwise): `q_line_pos`(level, intercept, slope); a curve whose first
// position is exactly 0, or whose rows 0 and 1 form no line, gives 0. Otherwise column 0
// interpolated against column 1 with extrapolation. 0 for NULL.
double ber_pos_at_level(tlmx *curve, double level, int line, double *intercept, double *slope);
// intercept + slope `q_from_log10_ber`(level); the intercept for a slope of 0.
double q_line_pos(double level, double intercept, double slope);
// intercept + slope `q_from_ber`(ber); the intercept for a slope of 0.
double pos_at_ber_line(double ber, double intercept, double slope);
// `ber_from_q`((x - intercept) / slope); 0 for a slope of 0.
double ber_at_pos_line(double x, double intercept, double slope);

// --- extension ---

// The curve extended from the BER start down to the BER target, the entry of the BER tables.
// When log10 start lies below the curve's smallest level the curve gets one more row at the
// target (`ber_extend_point` with floor kBerLineFloor), unless the position of its smallest level
// is within 1e-5 of 0. Otherwise `ber_extend_q_steps` in trunc(rows |La - Lb| / |first level -
// last level|) steps, kept within kBerExtendMinSteps .. kBerExtendMaxSteps. NULL when a BER is not
// positive, for a curve of one row or fewer than 2 columns, and as the steps give it.
tlmx *ber_extend_q(tlmx *curve, double start_ber, double target_ber);
// `ber_extend_q` of a curve whose column 1 holds linear BERs: each value v read as log10 v
// (-500 for v <= 0).
tlmx *ber_extend_q_linear(tlmx *curve, double start_ber, double target_ber);
// `ber_extend_q_core`(curve, start, max(target, kBerLineFloor), steps); a target below
// kBerLineFloor then goes on through `lber_extend`(result, target, kBerFitThreshold), which takes
// over the line pair, when that gives a curve.
tlmx *ber_extend_q_steps(tlmx *curve, double start_level, double target_level, int64_t steps);
// The Q-line extension of a two-column curve from log10 BER start_level to target_level: the
// curve resampled along its arc length to twice its rows and put in ascending level order; with a
// start level other than 0 the rows below it are dropped except the last one before the first row
// at or above it; then rows at levels lowest + d, lowest + 2d, ... while >= target_level,
// d = (target - start) / steps, each at `ber_pos_at_level`(kept rows, level, 1). The result runs in
// ascending level order and carries the line pair of the last row added (0, 0 when none was added
// or it was interpolated). NULL unless the curve has exactly 2 columns, when steps < 1, when the
// levels are not finite or do not fall (target >= start), when fewer than 2 rows are kept (a start
// above every level), when the two lowest kept rows form no Q-line (equal Q), or when the rows to
// add would pass kPdfMaxRows.
tlmx *ber_extend_q_core(tlmx *curve, double start_level, double target_level, int64_t steps);
// The curve in descending level order with one more row at level: its position on the straight
// line from the curve's last row to a virtual point kBerVirtualOffset beyond the last position (in
// the direction of the positions) at level min(floor_level, kBerLineFloor); the last position
// when those two levels are equal. NULL for fewer than 2 columns.
tlmx *ber_extend_point(tlmx *curve, double level, double floor_level);

// --- the line pair ---

// The line pair attached to the curve into *intercept and *slope (each may be NULL; 0 first): 1
// when one is attached, else 0.
int pair_get(tlmx *curve, double *intercept, double *slope);
// Attaches a copy of from's line pair to `to`, replacing to's: 1, also when from carries none
// (to is then unchanged); 0 when either is NULL or memory runs out.
int pair_copy(tlmx *from, tlmx *to);
