/*
 * Square roots and reciprocals share one helper that reads only the diagonal, transforms each
 * element in place and writes it to a new matrix. The congruence multiplies from the left, keeping
 * its intermediates in owners that release them on return.
 */
#include "channel/mx_diag.h"

#include "channel/network_impl.h"
#include "numerics/tlmx_arith.h"

namespace {

// New diagonal matrix of fn(element) over the diagonal of square m, complex or real.
template <class Fn>
tlmx *diag_map(tlmx *m, int complex_flag, Fn fn) {
  if (!m || m->rows != m->cols) return nullptr;
  tlmx *result = tlmx_new(m->rows, m->cols, complex_flag, nullptr);
  if (!result) return nullptr;
  for (int32_t i = 0; i < m->rows; ++i) {
    cplx value;
    tlmx_get_c(&value, m, i, i);
    fn(&value);
    tlmx_set_c(result, i, i, &value);
  }
  result->diagonal = 1;
  return result;
}

}  // namespace

int mx_set_diagonal(tlmx *m, double value) {
  if (!m) return 0;
  // The shorter side bounds the loop, so a 3 x 5 matrix gets (0,0), (1,1) and (2,2); off-diagonal
  // elements stay as they were.
  const int32_t n = m->rows < m->cols ? m->rows : m->cols;
  for (int32_t i = 0; i < n; ++i) tlmx_set(m, i, i, value);
  return 1;
}

tlmx *mx_diag_sqrt(tlmx *m) {
  // The result is complex even for real input, because a negative element has an imaginary root:
  // -4 gives 2i.
  return diag_map(m, 1, [](cplx *value) { cplx_pow_re(value, value, 0.5); });
}

tlmx *mx_diag_recip(tlmx *m) {
  return diag_map(m, tlmx_is_complex(m), [](cplx *value) {
    const cplx one{1.0, 0.0};
    cplx_div(value, &one, value);
  });
}

tlmx *mx_diag_value(int32_t n, double value) {
  const cplx diagonal{value, 0.0};
  return n > 0 ? tlmx_new_diag(n, n, &diagonal) : nullptr;
}

tlmx *mx_congruence(tlmx *a, tlmx *b, tlmx *c) {
  // With B 3 x 3 and A 3 x 2, C is 2 x 3 and the product 2 x 2.
  if (!a || !b || b->rows != b->cols || b->rows != a->rows) return nullptr;
  obj_owned<tlmx> adjoint(c ? nullptr : tlmx_transpose(a));
  obj_owned<tlmx> left(tlmx_mul(c ? c : adjoint.get(), b));
  tlmx *product = left ? tlmx_mul(left.get(), a) : nullptr;
  obj_set_owner(product, nullptr);
  return product;
}
