/*
 * Finds the point where two BER curves meet and resamples both so that they end there. Each side
 * is scanned against the other for its first row at or below it; that row and the one before it
 * form a segment, and the two segments give the crossing. Both replacement curves are built before
 * either old one is released, so a failure on the way leaves the caller's pair intact.
 */
#include "stateye/curve_cross.h"

#include <cmath>

#include "foundation/obj.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "stateye/ber_curve_impl.h"
#include "stateye/ber_ext.h"

namespace {

using namespace ber_curve;

// Level of the curve at position x, edge values held.
double level_at(tlmx *curve, double x) { return tlmx_interp(curve, x, 0, 1, 0, nullptr, nullptr); }

double largest_pos(tlmx *c) {
  double best = pos(c, 0);
  for (int32_t r = 1; r < tlmx_rows(c); ++r) best = std::fmax(best, pos(c, r));
  return best;
}

double smallest_pos(tlmx *c) {
  double best = pos(c, 0);
  for (int32_t r = 1; r < tlmx_rows(c); ++r) best = std::fmin(best, pos(c, r));
  return best;
}

// The segment of the curve from row `from` to row `to`.
line_segment segment(tlmx *c, int32_t from, int32_t to) {
  return {pos(c, from), level(c, from), pos(c, to), level(c, to)};
}

bool vertical(const line_segment &s) { return s.x0 == s.x1; }

// The crossing of the two sides' segments into *x, *y; false when it is not settled.
bool crossing(tlmx *left, const line_segment &a, tlmx *right, const line_segment &b, double *x,
              double *y) {
  // A segment also counts as vertical when the first scanned row already qualifies, because
  // `curves_first_cross` then reports the same row twice. Such a segment has no length and
  // `lines_intersect` would refuse it, so the other side's level is looked up instead.
  if (vertical(a) && vertical(b)) return false;
  if (vertical(a)) {
    *x = a.x0;
    *y = level_at(right, *x);
  } else if (vertical(b)) {
    *x = b.x0;
    *y = level_at(left, *x);
  } else if (!lines_intersect(&a, &b, x, y)) {
    return false;
  }
  return std::isfinite(*x) && std::isfinite(*y);
}

}  // namespace

int curves_crossing(tlmx **left, tlmx **right) {
  if (!left || !right || !*left || !*right) return 0;
  tlmx *l = *left, *r = *right;
  if (tlmx_cols(l) < 2 || tlmx_cols(r) < 2 || largest_pos(l) < smallest_pos(r)) return 0;
  int32_t li = -1, lj = -1, ri = -1, rj = -1;
  if (!curves_first_cross(l, r, &li, &lj) || !curves_first_cross(r, l, &ri, &rj)) return 0;
  double x = 0.0, y = 0.0;
  if (!crossing(l, segment(l, lj, li), r, segment(r, rj, ri), &x, &y)) return 0;
  obj_owned<tlmx> new_left(curve_to_point(l, x, y)), new_right(curve_to_point(r, x, y));
  if (!new_left || !new_right) return 0;
  obj_release(l);
  obj_release(r);
  *left = new_left.release();
  *right = new_right.release();
  return 1;
}

int curves_first_cross(tlmx *curve, tlmx *other, int32_t *row, int32_t *prev_row) {
  if (row) *row = -1;
  if (prev_row) *prev_row = -1;
  if (!curve || !other || tlmx_cols(curve) < 2 || tlmx_cols(other) < 2) return 0;
  const int32_t rows = tlmx_rows(curve);
  const bool from_top = first_level(curve) > last_level(curve);
  const int32_t start = from_top ? 0 : rows - 1, step = from_top ? 1 : -1;
  for (int32_t i = start, previous = start; i >= 0 && i < rows; previous = i, i += step) {
    // The negated comparison also passes over a NaN level, which therefore never counts as a
    // crossing.
    if (!(level(curve, i) <= level_at(other, pos(curve, i)))) continue;
    if (row) *row = i;
    if (prev_row) *prev_row = previous;
    return 1;
  }
  return 0;
}

int lines_intersect(const line_segment *a, const line_segment *b, double *x, double *y) {
  if (!a || !b) return 0;
  const double ax = a->x1 - a->x0, ay = a->y1 - a->y0;
  const double bx = b->x1 - b->x0, by = b->y1 - b->y0;
  const double det = ax * by - ay * bx;
  if (det == 0.0 || !std::isfinite(det)) return 0;
  // t is not limited to 0..1, so the point may lie beyond either segment. For (0,-2)-(1,-6) and
  // (1,-2)-(0,-6), det = -8 and t = -4 / -8 = 0.5, which gives (0.5, -4).
  const double t = ((b->x0 - a->x0) * by - (b->y0 - a->y0) * bx) / det;
  if (x) *x = a->x0 + t * ax;
  if (y) *y = a->y0 + t * ay;
  return 1;
}

tlmx *curve_to_point(tlmx *curve, double x, double y) {
  if (!curve || tlmx_cols(curve) < 2) return nullptr;
  const int32_t rows = tlmx_rows(curve), cols = tlmx_cols(curve);
  obj_owned<tlmx> result(pdf_grid::new_table(rows, cols));
  if (!result) return nullptr;
  const double start = pos(curve, highest_row(curve));
  // The step is signed, so one loop serves both sides: 5 rows from -0.4 to 0 step by 0.1, from 0.4
  // by -0.1.
  const double step = rows > 1 ? (x - start) / (rows - 1) : 0.0;
  double at = start;
  for (int32_t r = 0; r < rows; ++r, at += step) {
    const double where = r == rows - 1 ? x : at;
    tlmx_set(result.get(), r, 0, where);
    for (int32_t col = 1; col < cols; ++col)
      tlmx_set(result.get(), r, col, tlmx_interp(curve, where, 0, col, 0, nullptr, nullptr));
  }
  // Interpolation at x gives this curve's own level, which can differ between the sides; writing y
  // makes both end on the same point. Columns after 1 keep their interpolated values.
  tlmx_set(result.get(), rows - 1, 1, y);
  keep_labels(curve, result.get());
  if (!pair_copy(curve, result.get())) return nullptr;
  return result.release();
}
