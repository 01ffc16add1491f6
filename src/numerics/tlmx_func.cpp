/*
 * Evaluates a scalar function on a matrix, either through its eigenvalues or directly on its
 * diagonal. Both routes use diag_apply, which works on a copy; matrix_function then multiplies
 * that copy between the eigenvectors and their inverse. The scalar functions are passed in as
 * callables that overwrite their argument.
 */
#include "numerics/tlmx_func.h"

#include <algorithm>
#include <memory>

#include "foundation/owned.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_lapack.h"

namespace {

// Copy of x with f applied in place to each diagonal element.
template <class F>
tlmx *diag_apply(tlmx *x, F f) {
  if (!x) return nullptr;
  tlmx *copy = tlmx_copy(x);
  if (!copy) return nullptr;
  for (int32_t i = 0; i < std::min(copy->rows, copy->cols); ++i) {
    cplx z;
    tlmx_get_c(&z, copy, i, i);
    f(&z);
    tlmx_set_c(copy, i, i, &z);
  }
  return copy;
}

// V f(D) V^-1 from the decomposition cached on m.
template <class F>
tlmx *matrix_function(tlmx *m, F f) {
  if (!m || m->rows != m->cols) return nullptr;
  // These three belong to the decomposition kept on m and are not released here. The function must
  // go onto a copy of the eigenvalues, or the next call on m would start from altered ones.
  tlmx *values = tlmx_eigenvalues(m);
  tlmx *vectors = tlmx_eigenvectors(m);
  tlmx *inverse = tlmx_eigenvectors_inv(m);
  if (!values || !vectors || !inverse) return nullptr;
  obj_owned<tlmx> f_values(diag_apply(values, f));
  if (!f_values) return nullptr;
  // The two intermediates are released on return; only the final product reaches the caller.
  obj_owned<tlmx> left(tlmx_mul(vectors, f_values.get()));
  return left ? tlmx_mul(left.get(), inverse) : nullptr;
}

void exp_of(cplx *z) { cplx_exp(z, z); }
void log_of(cplx *z) { cplx_log(z, z); }
void log_ln10_of(cplx *z) { cplx_log_ln10(z, z); }

auto pow_of(const cplx *p) {
  // Captures the pointer, not the exponent, so p must outlive the callable. The local p in
  // tlmx_powm does, because the work finishes before that function returns.
  return [p](cplx *z) { cplx_pow(z, z, p); };
}

}  // namespace

tlmx *tlmx_expm(tlmx *m) { return matrix_function(m, exp_of); }

tlmx *tlmx_logm(tlmx *m) { return matrix_function(m, log_of); }

tlmx *tlmx_logm_ln10(tlmx *m) { return matrix_function(m, log_ln10_of); }

tlmx *tlmx_powm_c(tlmx *m, const cplx *p) { return p ? matrix_function(m, pow_of(p)) : nullptr; }

tlmx *tlmx_powm(tlmx *m, double x) {
  cplx p{x, 0.0};
  return tlmx_powm_c(m, &p);
}

tlmx *tlmx_diag_exp(tlmx *x) { return diag_apply(x, exp_of); }

tlmx *tlmx_diag_log(tlmx *x) { return diag_apply(x, log_of); }

tlmx *tlmx_diag_log_ln10(tlmx *x) { return diag_apply(x, log_ln10_of); }

tlmx *tlmx_diag_pow(tlmx *x, const cplx *p) { return p ? diag_apply(x, pow_of(p)) : nullptr; }
