/*
 * Resamples tables, evaluates curves through tabulated points and refines solutions of linear
 * systems. Area resampling chains three steps: running sums on a copy, lookups of those sums at
 * even positions, then differences of what was read, so summing and differencing must use the same
 * direction and axis. The two interpolators share a tableau held in arrays c and d and one rule
 * for picking each correction from it. The refined solve factors the matrix once and feeds
 * residuals back through the same factors.
 */
#include "numerics/tlmx_resample.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/owned.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_lapack.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;

// Element (row, col) -= delta.
void subtract_at(tlmx *m, int32_t row, int32_t col, const cplx &delta) {
  cplx value = element(m, row, col);
  tlmx_set_c(m, row, col, cplx_sub(&value, &value, &delta));
}

// Zero-filled workspace of n + 1 doubles, indexed 1 .. n; false when memory runs out.
bool workspace(std::vector<double> &c, std::vector<double> &d, int64_t n) {
  try {
    c.assign(static_cast<size_t>(n) + 1, 0.0);
    d.assign(static_cast<size_t>(n) + 1, 0.0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// The correction that one column m of the tableau adds to y: the path through the tableau goes on
// by c[ns + 1] while it can still reach the middle from above (2 ns < n - m), else by d[ns], and
// then ns moves down.
double correction(const std::vector<double> &c, const std::vector<double> &d, int64_t &ns,
                  int64_t n, int64_t m) {
  // With n = 4 and point 2 nearest, ns enters as 1: m = 1 takes c[2] since 2 < 3, m = 2 takes d[1]
  // and lowers ns to 0, and m = 3 takes c[1].
  if (2 * ns < n - m) return c[static_cast<size_t>(ns + 1)];
  return d[static_cast<size_t>(ns--)];
}

// The column's values as a plain array of rows doubles: the dense column itself for a real table,
// the real parts gathered into held for a complex one. NULL for a column outside the table.
const double *column_values(tlmx *m, int32_t col, std::vector<double> &held) {
  // For a real table the result points into m itself, so it holds only while m keeps its dense
  // storage; for a complex one it lives as long as held is left alone.
  const double *data = mx_col(m, col);
  if (!data || !m->is_complex) return data;
  try {
    held.resize(static_cast<size_t>(m->rows));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  for (size_t row = 0; row < held.size(); ++row) held[row] = data[2 * row];
  return held.data();
}

}  // namespace

// --- area-preserving resampling ---

int tlmx_cumsum_dir(tlmx *m, int down_rows, int32_t axis) {
  if (!m) return 0;
  const int32_t lines = down_rows ? m->cols : m->rows, length = down_rows ? m->rows : m->cols;
  for (int32_t line = 0; line < lines; ++line) {
    if (down_rows && line == axis) continue;
    // The sum restarts on every line, and each element is read before its own sum overwrites it:
    // 1, 2, 3 becomes 1, 3, 6.
    cplx sum{0.0, 0.0};
    for (int32_t k = 0; k < length; ++k) {
      if (!down_rows && k == axis) continue;
      const int32_t row = down_rows ? k : line, col = down_rows ? line : k;
      cplx value = element(m, row, col);
      tlmx_set_c(m, row, col, cplx_add(&sum, &sum, &value));
    }
  }
  return 1;
}

int tlmx_diff_dir(tlmx *m, int down_rows, int32_t axis) {
  if (!m) return 0;
  if (down_rows) {
    for (int32_t col = 0; col < m->cols; ++col) {
      if (col == axis) continue;
      // Going upwards leaves the row above still holding its running sum when it is subtracted: 1,
      // 3, 6 turns into 3 at the bottom, then 2, and row 0 keeps 1.
      for (int32_t row = m->rows - 1; row >= 1; --row)
        subtract_at(m, row, col, element(m, row - 1, col));
    }
    return 1;
  }
  for (int32_t row = 0; row < m->rows; ++row) {
    for (int32_t col = m->cols - 1; col >= 1; --col) {
      if (col == axis) continue;
      // The sums skipped the axis column, so the difference has to step over it too: with axis 1,
      // column 2 subtracts column 0, and with axis 0, column 1 gets -1 here and keeps its value.
      const int32_t before = col - 1 == axis ? col - 2 : col - 1;
      if (before >= 0) subtract_at(m, row, col, element(m, row, before));
    }
  }
  return 1;
}

tlmx *mx_resample_area(tlmx *m, int64_t count, int down_rows, int32_t axis) {
  // Two rows and two grid points keep the divisors n - 1 and rows - 1 below from being 0, and
  // dividing the bound by the columns avoids forming a product that might overflow.
  if (!m || count <= 1 || m->rows < 2 || count > kTlmxGridMaxElems / m->cols) return nullptr;
  obj_owned<tlmx> sums(tlmx_copy(m));
  if (!sums || !tlmx_cumsum_dir(sums.get(), down_rows, axis)) return nullptr;
  const int32_t n = sums->rows;
  // Q holds the relative row positions in column 0 and, in turn, each column of the sums.
  obj_owned<tlmx> positions(new_dense(n, 2, sums->is_complex, nullptr));
  obj_owned<tlmx> result(new_dense(count, sums->cols, sums->is_complex, nullptr));
  if (!positions || !result) return nullptr;
  for (int32_t i = 0; i < n; ++i)
    tlmx_set(positions.get(), i, 0, static_cast<double>(i) / static_cast<double>(n - 1));
  const int32_t rows = static_cast<int32_t>(count);
  for (int32_t col = 0; col < sums->cols; ++col) {
    for (int32_t i = 0; i < n; ++i) {
      cplx value = element(sums.get(), i, col);
      tlmx_set_c(positions.get(), i, 1, &value);
    }
    for (int32_t j = 0; j < rows; ++j) {
      cplx key{static_cast<double>(j) / static_cast<double>(rows - 1), 0.0}, value;
      tlmx_lookup(&value, positions.get(), &key, 0, 1, 0, nullptr, nullptr);
      tlmx_set_c(result.get(), j, col, &value);
    }
  }
  // With down_rows set, five rows of 1 have the sums 1 to 5; three positions read 1, 3, 5, and the
  // differences 1, 2, 2 still add up to 5.
  tlmx_diff_dir(result.get(), down_rows, axis);
  return result.release();
}

// --- interpolation through every row ---

int interp_poly_neville(const double *xa, const double *ya, int64_t n, double x, double *y,
                        double *dy) {
  double y_acc = 0.0, dy_acc = 0.0;
  int status = 0;
  std::vector<double> c, d;
  if (xa && ya && n >= 1 && workspace(c, d, n)) {
    // The scheme numbers its points from 1: point i is (xa[i - 1], ya[i - 1]).
    auto xat = [xa](int64_t i) { return xa[i - 1]; };
    auto yat = [ya](int64_t i) { return ya[i - 1]; };
    int64_t ns = 1;  // the first point nearest to x
    double dif = std::fabs(x - xat(1));
    for (int64_t i = 1; i <= n; ++i) {
      const double difference = std::fabs(x - xat(i));
      if (difference < dif) {
        ns = i;
        dif = difference;
      }
      c[static_cast<size_t>(i)] = d[static_cast<size_t>(i)] = yat(i);
    }
    y_acc = yat(ns--);
    status = 1;
    for (int64_t m = 1; m < n && status; ++m) {
      for (int64_t i = 1; i <= n - m; ++i) {
        const double ho = xat(i) - x, hp = xat(i + m) - x;
        // c[i + 1] still belongs to the previous column because i ascends and only c[i] and d[i]
        // are overwritten. For the points (0, 0), (1, 1), (2, 4) and x = 1.5, y starts at 1 and
        // gains 0.5 and then 0.75, giving 2.25.
        const double w = c[static_cast<size_t>(i + 1)] - d[static_cast<size_t>(i)];
        if (ho - hp == 0.0) {
          status = 0;
          break;
        }
        const double den = w / (ho - hp);
        d[static_cast<size_t>(i)] = hp * den;
        c[static_cast<size_t>(i)] = ho * den;
      }
      if (!status) break;
      dy_acc = correction(c, d, ns, n, m);
      y_acc += dy_acc;
    }
  }
  if (y) *y = y_acc;
  if (dy) *dy = dy_acc;
  return status;
}

int interp_rational(const double *xa, const double *ya, int64_t n, double x, double *y,
                    double *dy) {
  // Keeps a zero ordinate from making a 0/0 in the first column of the tableau.
  constexpr double kTiny = 1e-25;
  double y_acc = 0.0, dy_acc = 0.0;
  int status = 0;
  std::vector<double> c, d;
  if (xa && ya && n >= 1 && workspace(c, d, n)) {
    auto xat = [xa](int64_t i) { return xa[i - 1]; };
    auto yat = [ya](int64_t i) { return ya[i - 1]; };
    int64_t ns = 1;
    double hh = std::fabs(x - xat(1));
    bool on_point = false;
    for (int64_t i = 1; i <= n; ++i) {
      const double h = std::fabs(x - xat(i));
      // Leaving with the ordinate here keeps the differences xat(i + m) - x, which are divisors in
      // the tableau below, from being 0.
      if (h == 0.0) {
        y_acc = yat(i);
        on_point = true;
        break;
      }
      if (h < hh) {
        ns = i;
        hh = h;
      }
      c[static_cast<size_t>(i)] = yat(i);
      d[static_cast<size_t>(i)] = yat(i) + kTiny;
    }
    status = 1;
    if (!on_point) {
      y_acc = yat(ns--);
      for (int64_t m = 1; m < n && status; ++m) {
        for (int64_t i = 1; i <= n - m; ++i) {
          const double w = c[static_cast<size_t>(i + 1)] - d[static_cast<size_t>(i)];
          const double h = xat(i + m) - x;
          const double t = (xat(i) - x) * d[static_cast<size_t>(i)] / h;
          double dd = t - c[static_cast<size_t>(i + 1)];
          // A zero denominator stops the scheme before anything is divided by it, and y_acc keeps
          // the corrections made so far.
          if (dd == 0.0) {
            status = 0;
            break;
          }
          dd = w / dd;
          // For the points (1, 1) and (2, 0.5) at x = 4, apart from the tiny offset: w = -0.5, t =
          // 1.5, dd = -0.5 and d[1] = -0.25, which takes y from 0.5 to 0.25, the value of 1 / x.
          d[static_cast<size_t>(i)] = c[static_cast<size_t>(i + 1)] * dd;
          c[static_cast<size_t>(i)] = t * dd;
        }
        if (!status) break;
        dy_acc = correction(c, d, ns, n, m);
        y_acc += dy_acc;
      }
    }
  }
  if (y) *y = y_acc;
  if (dy) *dy = dy_acc;
  return status;
}

double mx_interp_table(tlmx *m, double x, int32_t x_col, int32_t y_col, int rational) {
  if (!m || !tlmx_convert(m, kTlmxDense)) return 0.0;
  std::vector<double> held_x, held_y;
  // Each column has its own buffer, since both pointers must stay valid through the call to the
  // interpolator.
  const double *xa = column_values(m, x_col, held_x), *ya = column_values(m, y_col, held_y);
  double y = 0.0, dy = 0.0;
  if (rational)
    interp_rational(xa, ya, m->rows, x, &y, &dy);
  else
    interp_poly_neville(xa, ya, m->rows, x, &y, &dy);
  return y;
}

double mx_interp_rational(tlmx *m, double x, int32_t x_col, int32_t y_col) {
  return mx_interp_table(m, x, x_col, y_col, 1);
}

double mx_interp_poly(tlmx *m, double x, int32_t x_col, int32_t y_col) {
  return mx_interp_table(m, x, x_col, y_col, 0);
}

// --- refined solve ---

tlmx *tlmx_residual_check(tlmx *p, tlmx *b, double tolerance, int *converged) {
  if (converged) *converged = 0;
  if (!p || !b || b->rows > p->rows || b->cols > p->cols) return nullptr;
  tlmx *r = new_dense(p->rows, p->cols, p->is_complex, nullptr);
  if (!r) return nullptr;
  int within = 1;
  for (int32_t i = 0; i < p->cols; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < p->rows; ++j) {
      cplx difference = element(p, j, i), subtrahend = element(b, j, i);
      cplx_sub(&difference, &difference, &subtrahend);
      tlmx_set_c(r, j, i, &difference);
      cplx stored = element(r, j, i);
      const double magnitude = cplx_abs(&stored);
      sum += magnitude * magnitude;
    }
    // The negated test makes a column whose norm is NaN count as not converged.
    if (!(std::sqrt(sum) <= tolerance)) within = 0;
  }
  if (converged) *converged = within;
  return r;
}

tlmx *mx_solve_refine(tlmx *a, tlmx *b, int max_corrections, double tolerance) {
  if (!a || !b || a->rows != a->cols || a->is_complex != b->is_complex || b->rows > a->rows)
    return nullptr;
  // The solver works in place, so factors and x are copies for it to overwrite, while a0 and b0
  // keep the original system for computing residuals.
  obj_owned<tlmx> factors(tlmx_copy_as(a, kTlmxDense, 0)), a0(tlmx_copy_as(a, kTlmxDense, 0));
  obj_owned<tlmx> b0(tlmx_copy_as(b, kTlmxDense, 0)), x(tlmx_copy_as(b, kTlmxDense, 0));
  if (!factors || !a0 || !b0 || !x || !factors->data || !a0->data || !b0->data || !x->data)
    return nullptr;
  // A failed solve leaves B in X: that is no solution, so the caller gets NULL.
  if (!tlmx_sp_solve(factors.get(), x.get(), 1)) return nullptr;
  for (int round = 0; round < max_corrections; ++round) {
    obj_owned<tlmx> product(tlmx_mul(a0.get(), x.get()));
    int converged = 0;
    obj_owned<tlmx> residual(tlmx_residual_check(product.get(), b0.get(), tolerance, &converged));
    if (!residual || converged) break;
    // This turns the residual R into E with A E = R; as R = A X - B, X - E then solves the system
    // up to rounding.
    if (!tlmx_sp_solve(factors.get(), residual.get(), 1)) break;
    for (int32_t col = 0; col < x->cols; ++col)
      for (int32_t row = 0; row < x->rows; ++row)
        subtract_at(x.get(), row, col, element(residual.get(), row, col));
  }
  obj_set_owner(x.get(), nullptr);
  return x.release();
}
