/*
 * Fits FFE and DFE taps to a channel pulse as a linear least-squares problem, with one matrix
 * column per tap and one target column. The sample-based entry points all lead to
 * ffe_solve_taps_spaced, which has ffe_solve_matrix build its columns from the whole pulse;
 * ffe_solve_taps_cursors builds its system from the rows that pulse_cursors_padded picks. Both
 * routes scale the taps first, if asked, and then form the equalised pulse, which therefore
 * reflects the scaling. Intermediate matrices live in obj_owned holders, and what the caller
 * receives is released from them.
 */
#include "models/ffe_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "channel/pulse_metrics.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "numerics/fft_array.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_lapack.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"

namespace {

// A new zero-filled rows x cols real matrix with its data, or NULL when out of reach.
tlmx *new_matrix(int64_t rows, int64_t cols) {
  return tlmx_new_checked(rows, cols, 0, nullptr, kTlmxMaxElements);
}

// Column of n rows holding inside for rows first <= i < first + width, outside elsewhere.
tlmx *window_column(int64_t n, int64_t first, int64_t width, double inside, double outside) {
  tlmx *m = new_matrix(n, 1);
  double *data = mx_data(m);
  // The test compares i - first with width instead of forming first + width, so a start saturated
  // at the upper limit matches no row. A window that overhangs either end is clipped.
  for (int64_t i = 0; data && i < n; ++i)
    data[i] = i >= first && i - first < width ? inside : outside;
  return m;
}

double ratio_of(tlmx *equalised, tlmx *pulse, int64_t a) {
  return pulse_isi_ratio_value(equalised, a) / pulse_isi_ratio_value(pulse, a);
}

}  // namespace

tlmx *ffe_center_weights(tlmx *pulse, int64_t o, double cw) {
  if (!pulse) return nullptr;
  const int64_t k = pulse_peak_row(pulse, 0, nullptr);
  // With k = 10 and o = 4 the weighted rows are 8 to 11.
  return window_column(pulse->rows, k - o / 2, o, cw, 1.0);
}

tlmx *ffe_solve_matrix(tlmx *pulse, int64_t a, int64_t ui, int64_t c, int64_t nd, tlmx *step,
                       tlmx *weights) {
  // Capping c and nd at INT32_MAX keeps c + nd within 64 bits below.
  if (!pulse || !step || a < 1 || ui < 1 || c < 0 || nd < 0 || c > INT32_MAX || nd > INT32_MAX)
    return nullptr;
  const int64_t n = pulse->rows;
  obj_owned<tlmx> A(new_matrix(n, c + nd));
  double *data = mx_data(A.get());
  if (!data) return nullptr;
  const double first = tlmx_at(pulse, 0);
  for (int64_t j = 0; j < c; ++j) {
    double *column = data + j * n;
    // A saturated delay exceeds every row index, so the whole column becomes the baseline instead
    // of wrapping round to a valid row.
    const int64_t delay = sat_mul64(j, a);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t src = i - delay;
      // The weight is read at the source row, not at row i, so it travels with the delayed pulse:
      // for a = 2, column j = 1 at row 5 takes sample 3 times weight 3. This scales pulse samples
      // and does not weight the equations.
      column[i] = src < 0 ? first : tlmx_at(pulse, src) * (weights ? tlmx_at(weights, src) : 1.0);
    }
  }
  for (int64_t q = 0; q < nd; ++q) {
    double *column = data + (c + q) * n;
    const int64_t delay = sat_mul64(q, ui);
    for (int64_t i = 0; i < n; ++i) column[i] = -tlmx_at(step, std::max<int64_t>(i - delay, 0));
  }
  return A.release();
}

void ffe_normalise_taps(tlmx *taps) {
  double *data = mx_data(taps);
  if (!data) return;
  const int64_t count = int64_t{taps->rows} * taps->cols;
  double largest = 0.0;
  // The strict comparison keeps the first of equal magnitudes, and largest keeps its sign, so the
  // chosen tap becomes +1: -0.2, -0.8, 0.8 turn into 0.25, 1, -1. DFE taps take part in the search
  // too.
  for (int64_t i = 0; i < count; ++i)
    if (std::fabs(data[i]) > std::fabs(largest)) largest = data[i];
  if (largest == 0.0) return;
  for (int64_t i = 0; i < count; ++i) data[i] /= largest;
}

tlmx *ffe_solve_taps(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd, tlmx **equalised,
                     int64_t m, int normalise, double *ratio, int w, double cw) {
  return ffe_solve_taps_spaced(pulse, a, a, b, c, nd, equalised, m, normalise, ratio, w, cw);
}

tlmx *ffe_solve_taps_spaced(tlmx *pulse, int64_t a, int64_t spacing, int64_t b, int64_t c,
                            int64_t nd, tlmx **equalised, int64_t m, int normalise, double *ratio,
                            int w, double cw) {
  // Both outputs are reset before the first check, so an early return leaves no stale values.
  if (equalised) *equalised = nullptr;
  if (ratio) *ratio = 0.0;
  if (!pulse || a < 1) return nullptr;
  if (spacing < 1) spacing = a;
  const int64_t n = pulse->rows;
  double peak = 0.0;
  const int64_t k = pulse_peak_row(pulse, 0, &peak);
  const double base = tlmx_at(pulse, 0);
  // The step window holds -s: the DFE columns (its negation) then give the taps the receiver's
  // sign, the negated post-cursors.
  const double step_level = peak > base ? -1.0 : 1.0;
  const int64_t o = w == 1 ? 1 : a;
  // For k = 100, b = 0, a = 32, m = 1 and w other than 1, t0 is 116: the target covers rows 116 to
  // 147 and the first DFE window rows 148 to 179. m counts steps of a even when spacing differs.
  const int64_t t0 = sat_add64(sat_add64(sat_add64(k, b), sat_mul64(a, m)), -(o / 2));
  obj_owned<tlmx> target(window_column(n, t0, o, peak, base));
  obj_owned<tlmx> step(window_column(n, sat_add64(t0, o), o, step_level, 0.0));
  obj_owned<tlmx> weights(cw > 0 ? ffe_center_weights(pulse, o, cw) : nullptr);
  if (!target || !step || (cw > 0 && !weights)) return nullptr;
  obj_owned<tlmx> A(ffe_solve_matrix(pulse, spacing, a, c, nd, step.get(), weights.get()));
  // The taps are solved on the weighted matrix, but the equalised pulse must come from unweighted
  // samples, so a second matrix is built for the product below.
  obj_owned<tlmx> A0(weights ? ffe_solve_matrix(pulse, spacing, a, c, nd, step.get(), nullptr)
                             : nullptr);
  if (!A || (weights && !A0)) return nullptr;
  obj_owned<tlmx> taps(tlmx_lstsq(A.get(), target.get(), nullptr, 0));
  if (!taps) return nullptr;
  if (normalise) ffe_normalise_taps(taps.get());
  if (equalised || ratio) {
    obj_owned<tlmx> result(tlmx_mul(A0 ? A0.get() : A.get(), taps.get()));
    if (ratio) *ratio = ratio_of(result.get(), pulse, a);
    if (equalised) *equalised = result.release();
  }
  return taps.release();
}

tlmx *ffe_solve_taps_flag(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd,
                          tlmx **equalised, int64_t m, int normalise, double *ratio, int w) {
  return ffe_solve_taps(pulse, a, b, c, nd, equalised, m, normalise, ratio, w, 0.0);
}

tlmx *ffe_solve_taps_pulse(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd,
                           tlmx **equalised, int64_t m, int normalise, double *ratio) {
  return ffe_solve_taps_flag(pulse, a, b, c, nd, equalised, m, normalise, ratio, 0);
}

tlmx *pulse_cursors_padded(tlmx *pulse, int64_t a, int64_t position, int64_t *main_row) {
  if (main_row) *main_row = -1;
  if (!pulse || a < 1) return nullptr;
  tlmx *rows_of_main = nullptr;
  obj_owned<tlmx> cursors(
      pulse_cursors_at(pulse, position, a, nullptr, nullptr, nullptr, nullptr, &rows_of_main));
  // Takes ownership before cursors is tested, so the row list is released on the failure path as
  // well.
  obj_owned<tlmx> main_rows(rows_of_main);
  if (!cursors) return nullptr;
  obj_owned<tlmx> column(tlmx_sub(cursors.get(), 0, cursors->rows - 1, 0, 0));
  if (!column) return nullptr;
  const int64_t padded = pow2_min2(2 * int64_t{column->rows});
  if (padded < 0) return nullptr;
  if (main_row) *main_row = static_cast<int64_t>(tlmx_at(main_rows.get(), 0));
  return tlmx_pad_rows(column.get(), padded - column->rows, 0);
}

tlmx *ffe_apply_ui_taps(tlmx *pulse, tlmx *taps, int64_t a, int64_t c, int64_t target) {
  if (!pulse || !taps || a < 1 || c < 0 || taps->rows < c) return nullptr;
  const int64_t n = pulse->rows;
  obj_owned<tlmx> y(new_matrix(n, 1));
  double *out = mx_data(y.get());
  if (!out) return nullptr;
  for (int64_t i = 0; i < n; ++i) {
    double v = 0.0;
    // Delays grow with j, so the first one reaching before row 0 ends the sum; the plain product j
    // * a is then at most i and cannot overflow.
    for (int64_t j = 0; j < c && i - sat_mul64(j, a) >= 0; ++j)
      v += tlmx_at(taps, j) * tlmx_at(pulse, i - j * a);
    out[i] = v;
  }
  // Subtracting matches the -1 DFE columns of ffe_solve_taps_cursors, where a tap equals its
  // post-cursor. Taps from ffe_solve_taps_spaced have the opposite sign when the peak exceeds the
  // first sample. With a = 8 and target = 20, tap q = 1 acts on rows 24 to 31.
  for (int64_t q = 1; q <= taps->rows - c; ++q) {
    const int64_t shift = sat_mul64(q, a);
    const int64_t lo =
        std::max<int64_t>(sat_add64(sat_add64(target, -(a / 2)), shift), 0);
    const int64_t hi = std::min<int64_t>(sat_add64(sat_add64(target, a / 2), shift), n);
    for (int64_t i = lo; i < hi; ++i) out[i] -= tlmx_at(taps, c + q - 1);
  }
  return y.release();
}

tlmx *ffe_solve_taps_cursors(tlmx *pulse, int64_t a, int64_t b, int64_t c, int64_t nd,
                             tlmx **equalised, int64_t m, int normalise, double *ratio) {
  if (equalised) *equalised = nullptr;
  if (ratio) *ratio = 0.0;
  if (!pulse || a < 1 || c < 0 || nd < 0 || c > INT32_MAX || nd > INT32_MAX) return nullptr;
  const int64_t p = sat_add64(pulse_peak_row(pulse, 0, nullptr), b);
  if (p < 0 || p >= pulse->rows) return nullptr;
  int64_t r = -1;
  obj_owned<tlmx> cursors(pulse_cursors_padded(pulse, a, p, &r));
  if (!cursors || r < 0) return nullptr;
  const int64_t len = cursors->rows;
  // r is the row of position p in the cursor list, and each main-tap step moves the target down
  // one row, since rows lie a samples apart.
  const int64_t main = sat_add64(m, r);
  obj_owned<tlmx> target(window_column(len, main, 1, 1.0, 0.0));
  obj_owned<tlmx> A(new_matrix(len, c + nd));
  double *data = mx_data(A.get());
  if (!target || !data) return nullptr;
  // Starting at i = j leaves the zeros of the new matrix above the diagonal, so cursors before the
  // list count as 0.
  for (int64_t j = 0; j < c; ++j)
    for (int64_t i = j; i < len; ++i) data[j * len + i] = tlmx_at(cursors.get(), i - j);
  for (int64_t q = 0; q < nd; ++q) {
    const int64_t row = sat_add64(main, q + 1);
    // With main = 4 the first DFE column has its -1 at row 5. A row outside the list leaves its
    // column all zero.
    if (row >= 0 && row < len) data[(c + q) * len + row] = -1.0;
  }
  obj_owned<tlmx> taps(tlmx_lstsq(A.get(), target.get(), nullptr, 0));
  if (!taps) return nullptr;
  if (normalise) ffe_normalise_taps(taps.get());
  if (equalised || ratio) {
    obj_owned<tlmx> result(
        ffe_apply_ui_taps(pulse, taps.get(), a, c, sat_add64(p, sat_mul64(a, m))));
    if (ratio) *ratio = ratio_of(result.get(), pulse, a);
    if (equalised) *equalised = result.release();
  }
  return taps.release();
}
