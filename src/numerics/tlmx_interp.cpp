/*
 * Looks up and interpolates values in a table whose rows are ordered by an abscissa column. A
 * bisection first turns a key into a bracket, a pair of rows around it; tlmx_interp_between or
 * tlmx_interp_row_between then makes a value or a whole row from that pair. A second route
 * addresses rows by fractional position and needs no abscissa. Resampling is built on the
 * positions, while the derivative and the integral step a key through the table and look it up
 * each time.
 */
#include "numerics/tlmx_interp.h"

#include <cmath>
#include <vector>

#include "numerics/tlmx_sub.h"

namespace {

// Element (row, col) as a complex value; 0 + 0i outside the table and for a NULL table.
cplx element(tlmx *m, int64_t row, int32_t col) {
  cplx value{0.0, 0.0};
  // The range test makes the narrowing cast exact; a row that fails it leaves the preset 0.
  if (row >= 0 && row <= INT32_MAX) tlmx_get_c(&value, m, static_cast<int32_t>(row), col);
  return value;
}

int32_t row_count(const tlmx *m) { return m ? m->rows : 0; }

bool col_inside(const tlmx *m, int32_t col) { return m && col >= 0 && col < m->cols; }

// p truncated toward zero, when it is finite and lies within the 64-bit range with room to spare
// for the row after it.
bool truncate_position(double p, int64_t *row) {
  constexpr double kLimit = 4.6e18;  // below 2^62
  // Written as a negated comparison so that NaN fails it too and never reaches the integer cast.
  if (!(std::fabs(p) < kLimit)) return false;
  *row = static_cast<int64_t>(std::trunc(p));
  return true;
}

cplx scaled(const cplx &a, double f) { return {a.re * f, a.im * f}; }

// y1 + ((y2 - y1) / (x2 - x1)) x (key - x1), in exactly this order of complex operations.
cplx line_through(const cplx &key, const cplx &x1, const cplx &y1, const cplx &x2, const cplx &y2) {
  // The two abscissas must differ, since their difference is the divisor. Through (1, 10) and (3,
  // 20) a key of 2 gives slope 5, offset 1 and the value 15.
  cplx dy, dx, slope, offset, result;
  cplx_sub(&dy, &y2, &y1);
  cplx_sub(&dx, &x2, &x1);
  cplx_div(&slope, &dy, &dx);
  cplx_sub(&offset, &key, &x1);
  cplx_mul(&slope, &slope, &offset);
  return *cplx_add(&result, &y1, &slope);
}

// Where a bracket stands relative to the table.
enum class Side { kNone, kOnRow, kOutside, kInside };

Side side_of(const tlmx *m, int32_t lo, int32_t hi) {
  // This test has to come before the equality test, because (-1, -1) is also a pair of equal rows.
  // In a table of 10 rows, (-1, 0) and (9, 10) are outside and (3, 4) is inside.
  if (lo < 0 && hi < 0) return Side::kNone;
  if (lo == hi) return Side::kOnRow;
  if (lo < 0 || hi >= row_count(m)) return Side::kOutside;
  return Side::kInside;
}

// The row that holds the edge value of a bracket outside the table (or the lower row of the
// hold mode): hi before the first row, lo otherwise.
int32_t edge_row(int32_t lo, int32_t hi) { return lo < 0 ? hi : lo; }

// An extrapolating bracket moves onto the first or the last two rows.
void extend_bracket(const tlmx *m, int32_t *lo, int32_t *hi) {
  // Needs a table of at least two rows. With 10 rows, (-1, 0) becomes (0, 1) and (9, 10) becomes
  // (8, 9), so the line through the end rows is prolonged.
  if (*lo < 0) {
    *lo = 0;
    *hi = 1;
  } else {
    *lo = row_count(m) - 2;
    *hi = row_count(m) - 1;
  }
}

// One probe of the bisection at row k. Returns 1 when it settles the bracket (written to lo, hi);
// otherwise writes (-1, -1), stores the comparison of row k with the key in *r and returns 0.
int bracket_probe(tlmx *m, const cplx *key, int dir, int64_t k, int32_t col, int32_t *lo,
                  int32_t *hi, int *r) {
  cplx at = element(m, k, col);
  *r = cplx_cmp(&at, key);
  if (*r == 0) {
    *lo = *hi = static_cast<int32_t>(k);
    return 1;
  }
  *lo = *hi = -1;
  // The neighbour toward the key.
  bool toward_lower = dir == 1 ? *r == -1 : *r == 1;
  // cplx_cmp answers -1 when its first argument is the larger. In an ascending table (dir 1) a -1
  // therefore puts row k above the key, and the key lies toward lower rows; in a descending table
  // the signs swap.
  int64_t n = toward_lower ? k - 1 : k + 1;
  // The key lies before row 0: lo keeps the -1 set above and the bracket is (-1, 0).
  if (n < 0) {
    *hi = static_cast<int32_t>(k);
    return 1;
  }
  // The key lies past the last row: hi becomes the row count, which names no row and marks the
  // bracket as outside.
  if (n >= row_count(m)) {
    *lo = static_cast<int32_t>(k);
    *hi = static_cast<int32_t>(n);
    return 1;
  }
  cplx next = element(m, n, col);
  int r2 = cplx_cmp(&next, key);
  // Opposite signs mean the key lies strictly between the two rows. A product of 0 means the
  // neighbour equals the key; the search goes on, so that a key of 20 in 0, 10, 20, 30 gives (2,
  // 2) and not (1, 2).
  if (*r * r2 >= 0) return 0;
  *lo = static_cast<int32_t>(k < n ? k : n);
  *hi = static_cast<int32_t>(k < n ? n : k);
  return 1;
}

}  // namespace

// The sign is the reverse of the usual one: 1 when a is the smaller, -1 when it is the larger. The
// imaginary parts decide only when the real parts do not, and values with NaN in both parts
// compare equal to everything.
int cplx_cmp(const cplx *a, const cplx *b) {
  if (!a || !b) return 0;
  if (a->re > b->re) return -1;
  if (a->re < b->re) return 1;
  if (a->im > b->im) return -1;
  if (a->im < b->im) return 1;
  return 0;
}

void tlmx_bracket(tlmx *m, int32_t col, const cplx *key, int32_t *lo, int32_t *hi) {
  if (!key || !lo || !hi) return;
  int64_t last = int64_t{row_count(m)} - 1;
  cplx first_x = element(m, 0, col);
  cplx last_x = element(m, last, col);
  // The direction comes from the first and last rows alone, so the column must be monotonic for
  // the bracket to be meaningful.
  int dir = cplx_cmp(&first_x, &last_x);
  // Equal ends give no direction and select row 0. A table of one row always ends here, as does a
  // NULL table, whose elements all read as 0.
  if (dir == 0) {
    *lo = *hi = 0;
    return;
  }
  int64_t a = 0, b = last;
  // Going on means that the neighbour on the chosen side equals the key or lies on the same side
  // of it as the probed row, so the range cannot run empty before a probe settles the bracket. In
  // 0, 10, 20, 30 a key of 12 probes row 1, sees 20 in row 2 and settles on (1, 2) at once.
  while (a <= b) {
    int64_t mid = (a + b) / 2;
    int r = 0;
    if (bracket_probe(m, key, dir, mid, col, lo, hi, &r)) return;
    bool go_lower = dir == 1 ? r == -1 : r == 1;
    if (go_lower) {
      b = mid - 1;
    } else {
      a = mid + 1;
    }
  }
}

int tlmx_bracket_c(tlmx *m, int32_t col, const cplx *key, int32_t *lo, int32_t *hi) {
  if (!key || !lo || !hi) return 0;
  tlmx_bracket(m, col, key, lo, hi);
  return 1;
}

int tlmx_bracket_re(tlmx *m, int32_t col, double key, int32_t *lo, int32_t *hi) {
  cplx k{key, 0.0};
  return tlmx_bracket_c(m, col, &k, lo, hi);
}

double interp_linear(double x, double x1, double y1, double x2, double y2) {
  return y1 + (y2 - y1) / (x2 - x1) * (x - x1);
}

cplx *cplx_interp_magphase(cplx *out, const cplx *key, const cplx *x1, const cplx *y1,
                           const cplx *x2, const cplx *y2) {
  if (!out || !key || !x1 || !y1 || !x2 || !y2) return nullptr;
  // Abscissas enter by magnitude only, so a key of -2 is placed like a key of 2.
  double u = cplx_abs(key), u1 = cplx_abs(x1), u2 = cplx_abs(x2);
  double m1 = cplx_abs(y1), m2 = cplx_abs(y2);
  double p1 = cplx_arg(y1), p2 = cplx_arg(y2);
  const double pi = std::acos(-1.0);
  // Takes the shorter way round the circle. Phases 3.0 and -3.0 differ by 6, so the second becomes
  // about 3.283 and the interpolated phase moves by 0.283 instead of sweeping back through 0.
  if (std::fabs(p2 - p1) > pi) p2 += p1 > p2 ? 2.0 * pi : -2.0 * pi;
  double mag = interp_linear(u, u1, m1, u2, m2);
  double phase = interp_linear(u, u1, p1, u2, p2);
  out->re = mag * std::cos(phase);
  out->im = mag * std::sin(phase);
  return out;
}

uint32_t tlmx_interp_mode(const tlmx *m) { return m ? m->interp_mode : 0; }

int tlmx_set_interp_off(tlmx *m) {
  if (!m) return 0;
  m->interp_mode = kTlmxInterpHold;
  return 1;
}

cplx *tlmx_interp_between(cplx *out, tlmx *m, const cplx *key, int32_t abs_col, int32_t val_col,
                          int extrapolate, int32_t lo, int32_t hi) {
  if (!out) return nullptr;
  // Cleared first so that the early returns yield 0. The key is read afterwards, so out and key
  // must not be the same object.
  cplx_zero(out);
  Side side = side_of(m, lo, hi);
  if (!key || side == Side::kNone) return out;
  // Hold mode ignores extrapolate and takes the lower row even inside the table: (3, 4) gives row
  // 3. Before the table, (-1, 0) gives row 0.
  if (tlmx_interp_mode(m) == kTlmxInterpHold || side == Side::kOnRow ||
      (side == Side::kOutside && !extrapolate)) {
    *out = element(m, edge_row(lo, hi), val_col);
    return out;
  }
  if (side == Side::kOutside) extend_bracket(m, &lo, &hi);
  cplx x1 = element(m, lo, abs_col), x2 = element(m, hi, abs_col);
  cplx y1 = element(m, lo, val_col), y2 = element(m, hi, val_col);
  // Only complex tables in the default mode go by magnitude and phase; real tables, and complex
  // ones in another mode, use the straight line.
  if (tlmx_interp_mode(m) == kTlmxInterpDefault && tlmx_is_complex(m))
    return cplx_interp_magphase(out, key, &x1, &y1, &x2, &y2);
  *out = line_through(*key, x1, y1, x2, y2);
  return out;
}

cplx *tlmx_lookup(cplx *out, tlmx *m, const cplx *key, int32_t abs_col, int32_t val_col,
                  int extrapolate, int32_t *lo, int32_t *hi) {
  // tlmx_bracket leaves these presets alone when key is NULL, so the caller's lo and hi then
  // receive -1.
  int32_t b_lo = -1, b_hi = -1;
  tlmx_bracket(m, abs_col, key, &b_lo, &b_hi);
  if (lo) *lo = b_lo;
  if (hi) *hi = b_hi;
  return tlmx_interp_between(out, m, key, abs_col, val_col, extrapolate, b_lo, b_hi);
}

cplx *tlmx_lookup_c(cplx *out, tlmx *m, const cplx *key, int extrapolate) {
  return tlmx_lookup(out, m, key, 0, 1, extrapolate, nullptr, nullptr);
}

double tlmx_interp(tlmx *m, double key, int32_t abs_col, int32_t val_col, int extrapolate,
                   int32_t *lo, int32_t *hi) {
  cplx k{key, 0.0}, value;
  // The lookup returns its out argument, which is not NULL here, so the result can be dereferenced
  // untested.
  return tlmx_lookup(&value, m, &k, abs_col, val_col, extrapolate, lo, hi)->re;
}

double tlmx_interp_xy(tlmx *m, double key, int extrapolate) {
  return tlmx_interp(m, key, 0, 1, extrapolate, nullptr, nullptr);
}

tlmx *tlmx_interp_row_between(tlmx *m, const cplx *key, int32_t abs_col, int extrapolate,
                              int32_t lo, int32_t hi) {
  // The key is written into the abscissa column: outside the table that write would grow the row.
  if (!key || !col_inside(m, abs_col)) return nullptr;
  Side side = side_of(m, lo, hi);
  if (side == Side::kNone) return nullptr;
  // The table's interpolation mode is not consulted for whole rows: even in hold mode a bracket
  // inside the table is interpolated along straight lines.
  if (side == Side::kOnRow || (side == Side::kOutside && !extrapolate)) {
    int32_t edge = edge_row(lo, hi);
    tlmx *row = tlmx_sub(m, edge, edge, 0, m->cols - 1);
    tlmx_set_c(row, 0, abs_col, key);
    return row;
  }
  if (side == Side::kOutside) extend_bracket(m, &lo, &hi);
  tlmx *row = tlmx_new(1, m->cols, m->is_complex, nullptr);
  if (!row || !row->data) {
    obj_release(row);
    return nullptr;
  }
  cplx x1 = element(m, lo, abs_col), x2 = element(m, hi, abs_col);
  for (int32_t c = 0; c < m->cols; ++c) {
    // The abscissa takes the key itself, which avoids the rounding that interpolating it would
    // bring.
    cplx value =
        c == abs_col ? *key : line_through(*key, x1, element(m, lo, c), x2, element(m, hi, c));
    tlmx_set_c(row, 0, c, &value);
  }
  return row;
}

tlmx *tlmx_interp_row_at(tlmx *m, const cplx *key, int32_t abs_col, int extrapolate, int32_t *lo,
                         int32_t *hi) {
  int32_t b_lo = -1, b_hi = -1;
  tlmx_bracket(m, abs_col, key, &b_lo, &b_hi);
  if (lo) *lo = b_lo;
  if (hi) *hi = b_hi;
  return tlmx_interp_row_between(m, key, abs_col, extrapolate, b_lo, b_hi);
}

tlmx *tlmx_find_rows(tlmx *m, const cplx *key, int extrapolate) {
  return tlmx_interp_row_at(m, key, 0, extrapolate, nullptr, nullptr);
}

cplx *tlmx_value_at_pos(cplx *out, tlmx *m, int64_t row, int32_t col, double fraction) {
  if (!out) return nullptr;
  *out = element(m, row, col);
  // Compared without forming row + 1, which a caller's largest row would overflow.
  if (fraction == 0.0 || row_count(m) < 2 || row < -1 || row >= row_count(m) - 1) return out;
  // Row -1 gets this far and counts as 0, so a fraction of 0.25 there gives a quarter of row 0.
  cplx next = element(m, row + 1, col), step;
  cplx_sub(&step, &next, out);
  step = scaled(step, fraction);
  return cplx_add(out, out, &step);
}

cplx *tlmx_value_at_rel(cplx *out, tlmx *m, double x, int32_t col) {
  if (!out) return nullptr;
  // x runs from 0 at the first row to 1 at the last. With 11 rows, 0.25 gives position 2.5, that
  // is row 2 and fraction 0.5; -0.05 gives row 0 and fraction -0.5, which extends the line through
  // rows 0 and 1 backwards.
  double p = (row_count(m) - 1) * x;
  int64_t row = 0;
  // A position beyond the 64-bit range lies outside every table.
  if (!truncate_position(p, &row)) return cplx_zero(out);
  return tlmx_value_at_pos(out, m, row, col, p - static_cast<double>(row));
}

double tlmx_value_at_rel_re(tlmx *m, double x, int32_t col) {
  cplx value;
  return tlmx_value_at_rel(&value, m, x, col)->re;
}

int tlmx_set_at_rel(tlmx *m, double x, int32_t col, const cplx *value) {
  if (!m || !value) return 0;
  int64_t row = 0;
  // The position is truncated, not rounded: with 11 rows, x = 0.29 writes to row 2. The upper
  // limit keeps the cast below within range.
  if (!truncate_position((m->rows - 1) * x, &row) || row >= INT32_MAX) return 0;
  // A negative row lies before the table: tlmx_set_c changes nothing there and answers 1.
  return tlmx_set_c(m, row < 0 ? -1 : static_cast<int32_t>(row), col, value);
}

namespace {

// New dense rows x cols grid shaped like m, or NULL when it exceeds the bound or has no data.
tlmx *new_grid(const tlmx *m, int64_t rows) {
  // Dividing the bound avoids a product that could overflow; m must have at least one column.
  if (rows < 1 || rows > kTlmxGridMaxElems / m->cols) return nullptr;
  tlmx *grid = tlmx_new(static_cast<int32_t>(rows), m->cols, m->is_complex, nullptr);
  if (grid && !grid->data) {
    obj_release(grid);
    return nullptr;
  }
  return grid;
}

}  // namespace

tlmx *tlmx_resample_rows(tlmx *m, int64_t count, int32_t scale_col) {
  if (!m || count <= 1 || m->rows <= 1) return nullptr;
  tlmx *grid = new_grid(m, count);
  if (!grid) return nullptr;
  // The first and last points fall on the first and last rows. From 5 rows to 9 points the step is
  // 0.5, so point 3 lies halfway between rows 1 and 2.
  double step = static_cast<double>(m->rows - 1) / static_cast<double>(count - 1);
  for (int32_t c = 0; c < m->cols; ++c) {
    // A nonzero scale_col multiplies the other columns by the step and leaves that one unscaled; 0
    // turns scaling off for the whole table.
    double factor = scale_col != 0 && c != scale_col ? step : 1.0;
    for (int64_t j = 0; j < count; ++j) {
      double p = static_cast<double>(j) * step;
      int64_t row = static_cast<int64_t>(p);
      cplx value;
      tlmx_value_at_pos(&value, m, row, c, p - static_cast<double>(row));
      value = scaled(value, factor);
      tlmx_set_c(grid, static_cast<int32_t>(j), c, &value);
    }
  }
  return grid;
}

tlmx *tlmx_col_derivative(tlmx *m, int32_t abs_col, int64_t count) {
  if (!col_inside(m, abs_col)) return nullptr;
  if (count < kTlmxGridMinPoints) count = kTlmxGridMinPoints;
  // Each output row covers one interval between neighbouring points, hence one row fewer than
  // there are points.
  int64_t intervals = count - 1;
  tlmx *grid = new_grid(m, intervals);
  if (!grid) return nullptr;
  cplx x = element(m, 0, abs_col);
  cplx x_last = element(m, m->rows - 1, abs_col);
  cplx span, n{static_cast<double>(intervals), 0.0}, h;
  cplx_div(&h, cplx_sub(&span, &x_last, &x), &n);
  // Holds each column's value at the previous x, so that every point is looked up once; the
  // abscissa's own slot stays unused.
  std::vector<cplx> prev(static_cast<size_t>(m->cols));
  for (int32_t c = 0; c < m->cols; ++c)
    if (c != abs_col) tlmx_lookup(&prev[size_t(c)], m, &x, abs_col, c, 0, nullptr, nullptr);
  for (int64_t i = 0; i < intervals; ++i) {
    int32_t row = static_cast<int32_t>(i);
    // The key moves before the row is written, so a row carries the abscissa at the end of its
    // interval. Starting at 0 with h = 0.5, row 0 holds 0.5 and the slope between 0 and 0.5.
    cplx_add(&x, &x, &h);
    tlmx_set_c(grid, row, abs_col, &x);
    for (int32_t c = 0; c < m->cols; ++c) {
      if (c == abs_col) continue;
      cplx v, rise, slope;
      tlmx_lookup(&v, m, &x, abs_col, c, 0, nullptr, nullptr);
      cplx_div(&slope, cplx_sub(&rise, &v, &prev[size_t(c)]), &h);
      tlmx_set_c(grid, row, c, &slope);
      prev[size_t(c)] = v;
    }
  }
  return grid;
}

cplx *tlmx_col_integral(cplx *out, tlmx *m, const cplx *x0, const cplx *x1, int32_t abs_col,
                        int32_t val_col, int extrapolate, int64_t count) {
  if (!out) return nullptr;
  // The limits are read after this, so out must not be x0 or x1.
  cplx_zero(out);
  if (!x0 || !x1) return out;
  if (count <= 0) {
    int32_t lo0 = -1, hi0 = -1, lo1 = -1, hi1 = -1;
    tlmx_bracket(m, abs_col, x0, &lo0, &hi0);
    tlmx_bracket(m, abs_col, x1, &lo1, &hi1);
    // Counts the table rows between the limits: brackets (2, 3) and (7, 8) give 5. A lower limit
    // before the table has lo -1 and uses hi, row 0, instead. A negative count is raised by the
    // minimum below.
    count = int64_t{lo1} - (lo0 >= 0 ? lo0 : hi0);
  }
  if (count < kTlmxGridMinPoints) count = kTlmxGridMinPoints;
  cplx span, steps{static_cast<double>(count - 1), 0.0}, h;
  cplx_div(&h, cplx_sub(&span, x1, x0), &steps);
  cplx x = *x0, sum{0.0, 0.0};
  // Sums the value at the start of each step, so x1 itself is not sampled: from 0 to 1 in 4 steps
  // the keys are 0, 0.25, 0.5 and 0.75. The common width h is multiplied in once at the end; with
  // real limits in reverse order it is negative and turns the sign.
  for (int64_t i = 1; i < count; ++i) {
    cplx v;
    tlmx_lookup(&v, m, &x, abs_col, val_col, extrapolate, nullptr, nullptr);
    cplx_add(&sum, &sum, &v);
    cplx_add(&x, &x, &h);
  }
  return cplx_mul(out, &sum, &h);
}
