/*
 * Builds a cubic spline in two stages: one function solves a tridiagonal system for the second
 * derivatives at the points, the other uses them to evaluate the cubic of the interval around t.
 * The same x, y and n must be given to both.
 */
#include "numerics/spline.h"

#include <cstddef>
#include <new>
#include <vector>

int spline_second_deriv(const double *x, const double *y, double *y2, int32_t n,
                        double slope_first, double slope_last) {
  if (!x || !y || !y2 || n < 3) return 0;
  // Equal successive abscissae would divide by zero and fill y2 with non-finite values.
  for (int32_t i = 1; i < n; ++i)
    if (x[i] == x[i - 1]) return 0;
  // Holds the right-hand side during elimination; y2 holds the upper factors until back
  // substitution replaces them with the results.
  std::vector<double> u;
  try {
    u.assign(static_cast<size_t>(n), 0.0);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  const size_t last = static_cast<size_t>(n) - 1;
  if (slope_first > kSplineNaturalSlope) {
    y2[0] = 0.0;
    u[0] = 0.0;
  } else {
    const double h = x[1] - x[0];
    y2[0] = -0.5;
    u[0] = (3.0 / h) * ((y[1] - y[0]) / h - slope_first);
  }
  // Decomposition of the tridiagonal system, top down.
  for (size_t i = 1; i < last; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  double qn = 0.0, un = 0.0;
  // A natural end leaves qn and un at 0, which makes the last second derivative 0.
  if (!(slope_last > kSplineNaturalSlope)) {
    const double h = x[last] - x[last - 1];
    qn = 0.5;
    un = (3.0 / h) * (slope_last - (y[last] - y[last - 1]) / h);
  }
  y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
  // Back substitution.
  for (size_t k = last; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
  return 1;
}

double spline_eval(const double *x, const double *y, const double *y2, int32_t n, double t) {
  if (!x || !y || !y2 || n < 1) return 0.0;
  // Bisection keeps t within [x[lo], x[hi]] when it is in range; otherwise it ends at the first or
  // last interval.
  int32_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (t < x[mid])
      hi = mid;
    else
      lo = mid;
  }
  const double h = x[hi] - x[lo];
  if (h == 0.0 || hi == lo) return y[hi];
  // Weights with a + b = 1; at a point one is 0 and the curvature term vanishes, so y is
  // reproduced.
  const double a = (x[hi] - t) / h, b = (t - x[lo]) / h;
  const double curvature = (a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi];
  return a * y[lo] + b * y[hi] + curvature * h * h / 6.0;
}
