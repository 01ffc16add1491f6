/*
 * Turns lists of s-plane poles and residues into the coefficients of a sampled filter.
 * tdflt_from_residues first completes the table with missing conjugates, then derives numerator
 * and denominator from that same completed table, so both belong to one set of poles. The
 * denominator maps the poles to roots, expands their product and scales its constant term to 1;
 * the numerator repeats this once per pole with that pole left out. No state is kept between
 * calls.
 */
#include "numerics/pole_zero.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/owned.h"
#include "numerics/poly.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_build_impl.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;

constexpr double kImagCut = 1e-20;

cplx conj_of(const cplx &a) {
  cplx c;
  return *cplx_conj(&c, &a);
}

// Rows of the completed table: every row plus one for each pole without its conjugate.
int64_t completed_rows(tlmx *poles) {
  // Uses the same test and tolerance as poles_add_conjugates, which fills the table sized here; if
  // the two differed, the rows written would not match the rows allocated. The count can reach
  // twice a 32-bit row count, hence 64 bits.
  int64_t rows = poles->rows;
  for (int32_t i = 0; i < poles->rows; ++i)
    if (!pole_has_conjugate(poles, i, kPoleConjugateTolerance)) ++rows;
  return rows;
}

// Column of the poles of column 0 without row skip.
tlmx *poles_without(tlmx *poles, int32_t skip) {
  tlmx *others = new_dense(int64_t(poles->rows) - 1, 1, poles->is_complex, nullptr);
  for (int32_t i = 0, k = 0; others && i < poles->rows; ++i) {
    if (i == skip) continue;
    cplx p = element(poles, i, 0);
    tlmx_set_c(others, k++, 0, &p);
  }
  return others;
}

}  // namespace

int cplx_is_complex(const cplx *a) { return a && std::fabs(a->im) > kImagCut ? 1 : 0; }

int cplx_is_conj_of(const cplx *a, const cplx *b, double tol) {
  if (!a || !b) return 0;
  tol = std::fabs(tol);
  if ((a->re < 0) != (b->re < 0)) return 0;
  // Both tolerances scale with a alone, so swapping a and b can change the answer. With tol 1e-4
  // and a = -100 + 200i the real parts may differ by 0.01 and the imaginary moduli by 0.02.
  if (std::fabs(a->re - b->re) > std::fabs(tol * a->re)) return 0;
  if ((a->im < 0) == (b->im < 0)) return 0;
  return std::fabs(std::fabs(a->im) - std::fabs(b->im)) <= std::fabs(tol * a->im) ? 1 : 0;
}

int pole_has_conjugate(tlmx *poles, int32_t row, double tol) {
  if (!poles || row < 0 || row >= poles->rows) return 0;
  const cplx pole = element(poles, row, 0);
  if (!cplx_is_complex(&pole)) return 1;
  for (int32_t k = 0; k < poles->rows; ++k) {
    if (k == row) continue;
    const cplx other = element(poles, k, 0);
    if (cplx_is_conj_of(&pole, &other, tol)) return 1;
  }
  return 0;
}

tlmx *poles_add_conjugates(tlmx *poles) {
  if (!poles) return nullptr;
  const int32_t cols = poles->cols > 1 ? 2 : 1;
  tlmx *full = new_dense(completed_rows(poles), cols, 1, nullptr);
  for (int32_t i = 0, out = 0; full && i < poles->rows; ++i) {
    const bool paired = pole_has_conjugate(poles, i, kPoleConjugateTolerance);
    for (int32_t c = 0; c < cols; ++c) {
      const cplx value = element(poles, i, c);
      tlmx_set_c(full, out, c, &value);
      if (!paired) {
        const cplx mirrored = conj_of(value);
        tlmx_set_c(full, out + 1, c, &mirrored);
      }
    }
    out += paired ? 1 : 2;
  }
  return full;
}

tlmx *zmap_poles(tlmx *poles, double dt, cplx *gain) {
  if (!(dt > 0)) return nullptr;
  if (gain) *gain = {1.0, 0.0};
  if (!poles) return nullptr;
  tlmx *mapped = new_dense(poles->rows, 1, poles->is_complex, nullptr);
  if (!mapped) return nullptr;
  cplx product{1.0, 0.0};
  for (int32_t i = 0; i < poles->rows; ++i) {
    const cplx p = element(poles, i, 0);
    // The exponent is negated because the polynomial's variable is x = z^-1: the factor 1 - e^(p
    // dt) x vanishes at x = e^(-p dt).
    const cplx exponent{-p.re * dt, -p.im * dt};
    cplx z;
    cplx_exp(&z, &exponent);
    tlmx_set_c(mapped, i, 0, &z);
    cplx_mul(&product, &product, &z);
  }
  if (gain) {
    // Each factor (x - z_i) has constant term -z_i, so this gain brings the constant term of the
    // product to 1. Roots 2 and 4 expand to 8 - 6x + x^2 and give the gain 1/8.
    const cplx sign{poles->rows % 2 ? -1.0 : 1.0, 0.0};
    cplx_div(gain, &sign, &product);
  }
  return mapped;
}

tlmx *zpoly_from_poles(tlmx *poles, double dt) {
  cplx gain{1.0, 0.0};
  obj_owned<tlmx> mapped(zmap_poles(poles, dt, &gain));
  if (!mapped) return nullptr;
  tlmx *expanded = poly_from_roots(mapped.get());
  tlmx_scale_c(expanded, &gain);
  return expanded;
}

tlmx *znum_from_residues(tlmx *table, double dt) {
  if (!table) return nullptr;
  const int32_t n = table->rows;
  tlmx *num = new_dense(n, 1, 0, nullptr);
  if (!num) return nullptr;
  // With one pole there are no other poles to expand and their empty product is 1, so the residue
  // is the whole numerator.
  if (n == 1) {
    tlmx_set(num, 0, 0, element(table, 0, 1).re);
    return num;
  }
  obj_owned<tlmx> result(num);
  std::vector<cplx> sum;
  try {
    sum.assign(static_cast<size_t>(n), cplx{0.0, 0.0});
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    obj_owned<tlmx> others(poles_without(table, i));
    obj_owned<tlmx> partial(others ? zpoly_from_poles(others.get(), dt) : nullptr);
    if (!partial) return nullptr;
    const cplx residue = element(table, i, 1);
    for (int32_t k = 0; k < partial->rows && k < n; ++k) {
      const cplx coef = element(partial.get(), k, 0);
      cplx term;
      cplx_add(&sum[size_t(k)], &sum[size_t(k)], cplx_mul(&term, &residue, &coef));
    }
  }
  // In a completed table conjugate rows add conjugate terms, so the imaginary parts dropped here
  // are only rounding.
  for (int32_t k = 0; k < n; ++k) tlmx_set(num, k, 0, sum[size_t(k)].re);
  return result.release();
}

tdflt *tdflt_from_residues(tlmx *table, double dt, double initial) {
  obj_owned<tlmx> full(poles_add_conjugates(table));
  if (!full) return nullptr;
  obj_owned<tlmx> num(znum_from_residues(full.get(), dt));
  obj_owned<tlmx> den(zpoly_from_poles(full.get(), dt));
  if (!num || !den) return nullptr;
  return tdflt_from_taps_dt(num.get(), den.get(), 1, 0, initial, dt);
}
