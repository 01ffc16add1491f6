// Where the two sides of a bathtub cross. Each side is a BER curve (column 0 position, column 1
// log10 BER) that falls from the high BER at the eye's edge toward the centre; where they cross,
// the eye is closed at the BER of the crossing. `curves_crossing` finds that point and rewrites
// both sides so that each ends exactly there.
//
// Curves are tables as the BER tables build them; the rewritten ones are new dense curves without
// owner that keep the line pair of a Q-scale extension (ber_ext.h). Nothing is reported.
#pragma once

#include <cstdint>

struct tlmx;

// A straight segment from (x0, y0) to (x1, y1).
struct line_segment {
  double x0, y0;  // first end
  double x1, y1;  // second end
};

// Joins the two sides at their crossing: both curves are replaced by `curve_to_point` of
// themselves at the crossing (the old ones are released) and 1 is returned. The crossing lies on
// the segments from the row before to the first row where each side reaches the other
// (`curves_first_cross`): a vertical segment (equal positions at its ends) gives its position and
// the other side's level there (interpolated, edge values held), two other segments their
// intersection. 0, both curves untouched, when either is NULL or has fewer than 2 columns, when
// the left side's largest position lies below the right side's smallest, when either side never
// reaches the other, when both segments are vertical (at one position or at two), for parallel
// segments, or when memory runs out.
int curves_crossing(tlmx **left, tlmx **right);
// Scanning the curve from its high-level end (row 0 when its first level exceeds its last, else
// its last row), the first row whose level is <= the other curve's level at its position
// (interpolated, edge values held) into *row, and the row scanned before it into *prev_row (the
// same row when it is the first scanned); each out may be NULL. 1 when a row qualifies, else 0
// (outs -1).
int curves_first_cross(tlmx *curve, tlmx *other, int32_t *row, int32_t *prev_row);
// The intersection of the lines through the two segments into *x and *y (each may be NULL): 1, or
// 0 for parallel lines and segments without length (outs untouched).
int lines_intersect(const line_segment *a, const line_segment *b, double *x, double *y);
// New curve of the curve's rows and columns running from the position of its highest level
// towards x in rows - 1 equal steps (accumulated), every column interpolated in the curve at each
// position (edge values held), the last row exactly (x, y) in columns 0 and 1. The curve's line
// pair and labels are copied onto it. NULL for NULL, fewer than 2 columns or out of memory.
tlmx *curve_to_point(tlmx *curve, double x, double y);
