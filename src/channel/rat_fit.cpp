#include "channel/rat_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "channel/freq_table_impl.h"
#include "channel/tlmx_pairs.h"
#include "foundation/obj.h"
#include "numerics/cplx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_lapack.h"
#include "numerics/tlmx_resample.h"
#include "numerics/tlmx_util.h"

namespace {

using freq_table::is_freq_table;
using freq_table::new_table;
using freq_table::rows_limit;

constexpr int kPadeRefinements = 5;
constexpr double kRealExponential = 1e-12;  // |Im q| / |q| at or below which q counts as real

// Horner's rule over every row of column col: s = (s + c_k) x from the last row down to row 1,
// then s + c_0.
double horner(tlmx *coeffs, int32_t col, double x) {
  double sum = 0.0;
  for (int32_t k = coeffs->rows - 1; k >= 1; --k) sum = (sum + tlmx_get(coeffs, k, col)) * x;
  return sum + tlmx_get(coeffs, 0, col);
}

bool all_zero(tlmx *m, int32_t col) {
  for (int32_t row = 0; row < m->rows; ++row)
    if (tlmx_get(m, row, col) != 0.0) return false;
  return true;
}

// The samples of column col at count points evenly spread over [lo, hi] (the last one at hi
// itself), against the normalised abscissa (x - lo) / (hi - lo).
tlmx *tail_samples(tlmx *data, int32_t col, double lo, double hi, int64_t count) {
  tlmx *samples = new_table(count, 2);
  const double window = hi - lo, step = window / static_cast<double>(count - 1);
  for (int64_t k = 0; samples && k < count; ++k) {
    const double w = k == count - 1 ? hi : lo + static_cast<double>(k) * step;
    const auto row = static_cast<int32_t>(k);
    tlmx_set(samples, row, 0, (w - lo) / window);
    tlmx_set(samples, row, 1, tlmx_interp(data, w, 0, col, 0, nullptr, nullptr));
  }
  return samples;
}

// --- three-point model ---

struct Exp3 {
  cplx s;    // exponent
  double d;  // weight of the exponential
  double c;  // constant
  // C + D e^(-s f).
  cplx at(double f) const {
    cplx exponent{-s.re * f, -s.im * f}, e;
    cplx_exp(&e, &exponent);
    return {c + d * e.re, d * e.im};
  }
};

cplx value_at(tlmx *t, int32_t row, int32_t col) {
  return {tlmx_get(t, row, col), tlmx_get(t, row, col + 1)};
}

// The model through rows base .. base + 2 of the pair at col, the first of them at f0.
Exp3 fit_rows(tlmx *t, int32_t base, int32_t col, double f0, double step) {
  const cplx p0 = value_at(t, base, col), p1 = value_at(t, base + 1, col);
  const cplx p2 = value_at(t, base + 2, col);
  Exp3 model{};
  exp3_fit(&p0, &p1, &p2, f0, step, &model.s, &model.d, &model.c, 1);
  return model;
}

// Fills the added new rows of the pair at col: above the data in increasing row order, or below
// it from the row next to the data down to row 0; the model is fitted once at the data's end (its
// first point at fit_f0) or, with recurrent set, before every row from the three rows next to it
// on the data side.
void extend_pair(tlmx *result, int32_t col, bool below, int64_t added, double step, double fit_f0,
                 int recurrent) {
  const int64_t data_end = below ? result->rows : result->rows - added;
  const auto base = static_cast<int32_t>(below ? added : data_end - 3);
  Exp3 model = fit_rows(result, base, col, fit_f0, step);
  for (int64_t k = 0; k < added; ++k) {
    const auto row = static_cast<int32_t>(below ? added - 1 - k : data_end + k);
    if (recurrent) {
      const int32_t first = below ? row + 1 : row - 3;
      model = fit_rows(result, first, col, tlmx_get(result, first, 0), step);
    }
    const cplx value = model.at(tlmx_get(result, row, 0));
    tlmx_set(result, row, col, value.re);
    tlmx_set(result, row, col + 1, value.im);
  }
}

}  // namespace

// --- rational functions ---

double rat_eval(tlmx *coeffs, double x) {
  if (!coeffs) return 0.0;
  double denominator = horner(coeffs, 1, x);
  if (denominator == 0.0) denominator = 1.0;
  return horner(coeffs, 0, x) / denominator;
}

tlmx *rat_fit_ls(tlmx *data, int32_t p, int32_t q, double *error) {
  if (error) *error = 0.0;
  if (!data || data->is_complex || data->cols < 2) return nullptr;
  p = std::max(p, 0);
  q = std::max(q, 0);
  const int64_t unknowns = int64_t{p} + 1 + q, n = data->rows;
  if (unknowns > rows_limit(n)) return nullptr;
  obj_owned<tlmx> a(new_table(n, unknowns)), b(new_table(n, 1));
  obj_owned<tlmx> coeffs(new_table(int64_t{std::max(p, q)} + 1, 2));
  if (!a || !b || !coeffs) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const double x = tlmx_get(data, i, 0), y = tlmx_get(data, i, 1);
    double power = 1.0;
    for (int32_t k = 0; k <= p; ++k, power *= x) tlmx_set(a.get(), i, k, power);
    power = x;
    for (int32_t k = 1; k <= q; ++k, power *= x) tlmx_set(a.get(), i, p + k, -y * power);
    tlmx_set(b.get(), i, 0, y);
  }
  tlmx *residual = nullptr;
  obj_owned<tlmx> solution(tlmx_lstsq(a.get(), b.get(), &residual, 0));
  obj_owned<tlmx> residual_owner(residual);
  tlmx_set(coeffs.get(), 0, 1, 1.0);
  // Without a solution every unknown counts as 0: 0 over 1, error 0.
  if (!solution) return coeffs.release();
  if (!residual) return nullptr;
  for (int32_t k = 0; k <= p; ++k) tlmx_set(coeffs.get(), k, 0, tlmx_get(solution.get(), k, 0));
  for (int32_t k = 1; k <= q; ++k) tlmx_set(coeffs.get(), k, 1, tlmx_get(solution.get(), p + k, 0));
  double relative = tlmx_get(residual, 0, 0);
  // The residual is relative to the data's size: all-zero data are met exactly by 0.
  if (std::isnan(relative) && all_zero(data, 1)) relative = 0.0;
  if (error) *error = relative;
  return coeffs.release();
}

tlmx *pade_from_series(tlmx *series, double tolerance) {
  if (!series || series->is_complex || series->rows < 3 || series->rows % 2 == 0) return nullptr;
  const int32_t n = (series->rows - 1) / 2;
  if (n > rows_limit(n)) return nullptr;
  auto c = [series](int64_t k) { return tlmx_get(series, static_cast<int32_t>(k), 0); };
  obj_owned<tlmx> system(new_table(n, n)), rhs(new_table(n, 1)),
      coeffs(new_table(int64_t{n} + 1, 2));
  if (!system || !rhs || !coeffs) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < n; ++k) tlmx_set(system.get(), i, k, c(int64_t{n} + i - k));
    tlmx_set(rhs.get(), i, 0, c(int64_t{n} + 1 + i));
  }
  // A system without solution counts as all 0: the truncated series over 1.
  obj_owned<tlmx> solved(mx_solve_refine(system.get(), rhs.get(), kPadeRefinements, tolerance));
  auto s = [&solved](int32_t j) { return solved ? tlmx_get(solved.get(), j, 0) : 0.0; };
  tlmx_set(coeffs.get(), 0, 0, c(0));
  tlmx_set(coeffs.get(), 0, 1, 1.0);
  for (int32_t i = 0; i < n; ++i) {
    double numerator = c(int64_t{i} + 1);
    for (int32_t j = 0; j <= i; ++j) numerator -= s(j) * c(i - j);
    tlmx_set(coeffs.get(), i + 1, 0, numerator);
    tlmx_set(coeffs.get(), i + 1, 1, -s(i));
  }
  return coeffs.release();
}

// --- continuation of data ---

tlmx *rat_fit_tail(tlmx *data, int32_t col, double fraction, double oversampling, double tolerance,
                   int32_t max_order, int32_t q, double *lo_out, double *hi_out) {
  if (!data || data->is_complex || data->rows < 2 || col < 1 || col >= data->cols) return nullptr;
  const int32_t last = data->rows - 1;
  const double hi = tlmx_get(data, last, 0);
  const double lo = hi - (hi - tlmx_get(data, 0, 0)) * fraction;
  if (lo_out) *lo_out = lo;
  if (hi_out) *hi_out = hi;
  if (max_order < 1) return nullptr;
  q = std::max(q, 0);
  // An empty or reversed window has nothing to sample.
  const double window = hi - lo;
  if (!(window > 0.0) || !std::isfinite(window)) return nullptr;
  const int64_t unknowns = int64_t{max_order} + q + 1, limit = rows_limit(unknowns);
  const double wanted = static_cast<double>(unknowns) * (oversampling > 1.0 ? oversampling : 1.0);
  if (!(wanted <= static_cast<double>(limit))) return nullptr;
  int64_t count = static_cast<int64_t>(wanted);
  // The data's own density over the window, unless its last step is 0 (no density to keep).
  const double dense = window / (hi - tlmx_get(data, last - 1, 0));
  if (std::isfinite(dense) && dense > 0.0) {
    if (!(dense <= static_cast<double>(limit))) return nullptr;
    count = std::max(count, static_cast<int64_t>(dense));
  }
  obj_owned<tlmx> samples(tail_samples(data, col, lo, hi, count));
  if (!samples) return nullptr;
  obj_owned<tlmx> kept;
  double kept_error = 0.0;
  for (int32_t order = 1; order <= max_order; ++order) {
    double error = 0.0;
    obj_owned<tlmx> fit(rat_fit_ls(samples.get(), order, q, &error));
    if (fit && (!kept || error < kept_error)) {
      kept = std::move(fit);
      kept_error = error;
    }
    if (kept && kept_error <= tolerance) break;
  }
  return kept.release();
}

tlmx *rat_extrapolate(tlmx *data, double target, double tolerance, double fraction,
                      int32_t max_order, int32_t q) {
  if (!data || data->is_complex || data->cols < 2) return nullptr;
  if (!(tolerance > 0.0)) tolerance = 0.01;
  if (!(fraction > 0.0 && fraction < 1.0)) fraction = 0.15;
  if (max_order <= 0) max_order = 4;
  const int64_t rows = data->rows;
  if (rows < 2) return tlmx_copy(data);
  const double last = tlmx_get(data, static_cast<int32_t>(rows - 1), 0);
  const double step = last - tlmx_get(data, static_cast<int32_t>(rows - 2), 0);
  const int64_t added = freq_table::steps_to(last, step, target, rows_limit(data->cols) - rows);
  if (added < 0) return nullptr;
  if (added == 0) return tlmx_copy(data);
  obj_owned<tlmx> extended(tlmx_pad_rows(data, added, 0));
  if (!extended) return nullptr;
  for (int64_t k = 1; k <= added; ++k)
    tlmx_set(extended.get(), static_cast<int32_t>(rows - 1 + k), 0,
             last + static_cast<double>(k) * step);
  for (int32_t col = 1; col < data->cols; ++col) {
    double lo = 0.0, hi = 1.0;
    obj_owned<tlmx> fit(rat_fit_tail(data, col, fraction, 0.0, tolerance, max_order, q, &lo, &hi));
    for (int64_t k = 1; k <= added; ++k) {
      const auto row = static_cast<int32_t>(rows - 1 + k);
      const double x = tlmx_get(extended.get(), row, 0);
      tlmx_set(extended.get(), row, col, rat_eval(fit.get(), (x - lo) / (hi - lo)));
    }
  }
  return extended.release();
}

tlmx *freq_extrap_rat(tlmx *t, double fmax, double fraction, int32_t max_order, int32_t q) {
  if (!is_freq_table(t)) return nullptr;
  obj_owned<tlmx> polar(tlmx_magphase(t, 1));
  if (!polar) return nullptr;
  obj_owned<tlmx> extended(
      rat_extrapolate(polar.get(), fmax, 0.01, fraction, max_order <= 0 ? 1 : max_order, q));
  return extended ? tlmx_magphase_to_ri(extended.get()) : nullptr;
}

// --- three-point exponential model ---

int exp3_fit(const cplx *p0, const cplx *p1, const cplx *p2, double f0, double df, cplx *s,
             double *d, double *c, int32_t ref) {
  if (!p0 || !p1 || !p2) return 0;
  const cplx *at_ref = ref == 0 ? p0 : ref == 1 ? p1 : p2;
  const double f_ref = f0 + (ref == 0 ? 0.0 : ref == 1 ? df : 2.0 * df);
  cplx rise, next, ratio{0.0, 0.0};
  cplx_sub(&rise, p1, p0);
  cplx_sub(&next, p2, p1);
  cplx_div(&ratio, &rise, &next);
  const double size = cplx_abs(&ratio);
  Exp3 model{{0.0, 0.0}, 0.0, at_ref->re};
  // Equal neighbours, or no step between the points, leave no exponential: the constant model.
  if (size > 0.0 && std::isfinite(size) && df != 0.0 && std::isfinite(df)) {
    model.s = {std::log(size) / df, cplx_arg(&ratio) / df};
    cplx exponent{-f_ref * model.s.re, -f_ref * model.s.im}, q;
    cplx_exp(&q, &exponent);
    if (std::fabs(q.im) > kRealExponential * cplx_abs(&q)) {
      model.d = at_ref->im / q.im;
      model.c = at_ref->re - model.d * q.re;
    }
  }
  if (s) *s = model.s;
  if (d) *d = model.d;
  if (c) *c = model.c;
  return 1;
}

tlmx *freq_extrap_exp3(tlmx *t, double x, int recurrent) {
  if (!t || t->is_complex) return nullptr;
  const int64_t rows = t->rows;
  const double first = tlmx_get(t, 0, 0), last = tlmx_get(t, static_cast<int32_t>(rows - 1), 0);
  const bool below = x < first;
  if (!below && !(x > last)) return tlmx_copy(t);
  const double step = tlmx_get(t, 1, 0) - first;
  if (rows < 3 || !(step > 0.0) || !std::isfinite(step)) return nullptr;
  const double quotient = below ? (first - x) / step : (x - last) / step;
  if (!(quotient <= static_cast<double>(rows_limit(t->cols) - rows))) return nullptr;
  const auto added = static_cast<int64_t>(quotient);
  obj_owned<tlmx> result(tlmx_pad_rows(t, added, below ? 1 : 0));
  if (!result) return nullptr;
  for (int64_t k = 0; k < added; ++k) {
    const double f =
        below ? x + static_cast<double>(k) * step : last + static_cast<double>(k + 1) * step;
    tlmx_set(result.get(), static_cast<int32_t>(below ? k : rows + k), 0, f);
  }
  const double fit_f0 = below ? first : last - 2.0 * step;
  for (int32_t col = 1; col + 1 < t->cols; col += 2)
    extend_pair(result.get(), col, below, added, step, fit_f0, recurrent);
  return result.release();
}
