/*
 * Computes sums, scalings, products, transposes and diagonal matrices by reading each element as a
 * complex value and writing the result back through the matrix setters, whatever the storage. The
 * scaling variants all end in tlmx_scale_c_skip, and the diagonal constructors share set_diagonal.
 * Operations that build a result return it to the caller and release their temporary objects
 * before they return.
 */
#include "numerics/tlmx_arith.h"

#include <cmath>

#include "foundation/rbmap.h"

namespace {

cplx element(tlmx *m, int32_t row, int32_t col) {
  cplx value;
  tlmx_get_c(&value, m, row, col);
  return value;
}

// Complex copy of a real operand for the product, nullptr when the operand is already complex.
struct Promoted {
  tlmx *copy = nullptr;
  // Runs on each return path of tlmx_mul, also when no copy was made; obj_release then gets
  // nullptr.
  ~Promoted() { obj_release(copy); }
};

void set_diagonal(tlmx *m, double value) {
  // The shorter side bounds the diagonal: a 2 x 5 matrix gets (0, 0) and (1, 1) only.
  int32_t n = m->rows < m->cols ? m->rows : m->cols;
  for (int32_t i = 0; i < n; ++i) tlmx_set(m, i, i, value);
  m->diagonal = 1;
}

}  // namespace

tlmx *tlmx_add_mx(tlmx *a, tlmx *b) {
  if (!a || !b || a->rows != b->rows || a->cols != b->cols) return nullptr;
  tlmx *sum = tlmx_new(a->rows, a->cols, a->is_complex || b->is_complex, nullptr);
  if (!sum) return nullptr;
  for (int32_t i = 0; i < a->rows; ++i) {
    for (int32_t j = 0; j < a->cols; ++j) {
      cplx x = element(a, i, j);
      cplx y = element(b, i, j);
      cplx s;
      cplx_add(&s, &x, &y);
      if (!cplx_is_zero(&s)) tlmx_add_c(sum, i, j, &s);
    }
  }
  return sum;
}

void tlmx_scale_c_skip(tlmx *m, const cplx *f, int32_t skip_col) {
  if (!m || !f) return;
  for (int32_t i = 0; i < m->rows; ++i) {
    for (int32_t j = 0; j < m->cols; ++j) {
      // Columns count from 0, so a skip_col of -1 matches none and the whole matrix is scaled.
      if (j == skip_col) continue;
      cplx value = element(m, i, j);
      // The product overwrites its own second operand, so cplx_mul has to cope with an output that
      // aliases an input.
      cplx_mul(&value, f, &value);
      tlmx_set_c(m, i, j, &value);
    }
  }
}

void tlmx_scale_c(tlmx *m, const cplx *f) { tlmx_scale_c_skip(m, f, -1); }

void tlmx_scale_c_skip0(tlmx *m, const cplx *f) { tlmx_scale_c_skip(m, f, 0); }

void tlmx_scale(tlmx *m, double factor) {
  cplx f{factor, 0.0};
  tlmx_scale_c(m, &f);
}

void tlmx_scale_skip0(tlmx *m, double factor) {
  cplx f{factor, 0.0};
  tlmx_scale_c_skip0(m, &f);
}

void tlmx_add_scalar_c(tlmx *m, const cplx *v) {
  if (!m || !v) return;
  for (int32_t i = 0; i < m->rows; ++i) {
    for (int32_t j = 0; j < m->cols; ++j) {
      cplx value = element(m, i, j);
      cplx_add(&value, &value, v);
      tlmx_set_c(m, i, j, &value);
    }
  }
}

tlmx *tlmx_mul(tlmx *a, tlmx *b) {
  if (!a || !b || a->cols != b->rows) return nullptr;
  Promoted promoted_a, promoted_b;
  bool complex_result = a->is_complex;
  if (a->is_complex != b->is_complex) {
    complex_result = true;
    // A reference to the parameter itself: assigning to real_side below redirects a or b to the
    // promoted copy, while the caller's matrix stays as it was.
    tlmx *&real_side = a->is_complex ? b : a;
    Promoted &holder = a->is_complex ? promoted_b : promoted_a;
    holder.copy = tlmx_copy_as(real_side, real_side->storage, 1);
    if (!holder.copy) return nullptr;
    real_side = holder.copy;
  }
  tlmx *product = tlmx_new(a->rows, b->cols, complex_result, obj_owner(a));
  if (!product) return nullptr;
  for (int32_t j = 0; j < a->rows; ++j) {
    for (int32_t i = 0; i < a->cols; ++i) {
      cplx x = element(a, j, i);
      // A zero here skips a whole row of b. It also means that an infinity or NaN in b adds
      // nothing when its partner in a is zero.
      if (cplx_is_zero(&x)) continue;
      for (int32_t k = 0; k < b->cols; ++k) {
        cplx y = element(b, i, k);
        if (cplx_is_zero(&y)) continue;
        cplx term;
        cplx_mul(&term, &x, &y);
        // Terms accumulate in the product, which relies on its elements starting at zero.
        tlmx_add_c(product, j, k, &term);
      }
    }
  }
  return product;
}

tlmx *tlmx_transpose(tlmx *m) {
  if (!m) return nullptr;
  tlmx *result = tlmx_new_auto(m->cols, m->rows, m->is_complex, nullptr);
  if (!result) return nullptr;
  for (int32_t i = 0; i < result->rows; ++i) {
    for (int32_t j = 0; j < result->cols; ++j) {
      // Rows and columns swap and the imaginary part changes sign: 1 + 2i at (0, 3) of m becomes 1
      // - 2i at (3, 0) of the result.
      cplx value = element(m, j, i);
      value.im = -value.im;
      tlmx_set_c(result, i, j, &value);
    }
  }
  return result;
}

tlmx *tlmx_conj(tlmx *m) {
  if (!m) return nullptr;
  if (!m->is_complex) return tlmx_copy(m);
  tlmx *result = tlmx_new(m->rows, m->cols, 1, nullptr);
  if (!result) return nullptr;
  for (int32_t i = 0; i < m->rows; ++i) {
    for (int32_t j = 0; j < m->cols; ++j) {
      cplx value = element(m, i, j);
      cplx_conj(&value, &value);
      tlmx_set_c(result, i, j, &value);
    }
  }
  return result;
}

tlmx *tlmx_identity(int32_t n) {
  tlmx *m = tlmx_new(n, n, 0, nullptr);
  if (m) set_diagonal(m, 1.0);
  return m;
}

tlmx *tlmx_new_diag(int32_t rows, int32_t cols, const cplx *v) {
  if (!v) return nullptr;
  tlmx *m = tlmx_new(rows, cols, 0, nullptr);
  if (m) set_diagonal(m, v->re);
  return m;
}

tlmx *tlmx_eye(int32_t rows, int32_t cols) {
  cplx one{1.0, 0.0};
  return tlmx_new_diag(rows, cols, &one);
}

cplx *tlmx_diag_values(tlmx *m) {
  if (!m || m->rows != m->cols) return nullptr;
  auto *values = static_cast<cplx *>(mem_calloc(m->rows, sizeof(cplx)));
  if (!values) return nullptr;
  for (int32_t i = 0; i < m->rows; ++i) values[i] = element(m, i, i);
  return values;
}

// Sorts in descending order. The set in tlmx_drop_cols is only asked whether a key is present, so
// the direction does not matter there, but add and find must use the same order.
int tlmx_int_cmp(const void *a, const void *b) {
  int32_t x = *static_cast<const int32_t *>(a);
  int32_t y = *static_cast<const int32_t *>(b);
  if (x > y) return -1;
  return x == y ? 0 : 1;
}

tlmx *tlmx_drop_cols(tlmx *m, tlmx *k) {
  // Equality is refused as well, because the result must keep at least one column: three listed
  // indices need a matrix of four columns or more.
  if (!m || !k || k->rows >= m->cols) return nullptr;
  tlmx *result = tlmx_new(m->rows, m->cols - k->rows, m->is_complex, nullptr);
  if (!result) return nullptr;
  rbmap *dropped = rbmap_new();
  if (!dropped) {
    obj_release(result);
    return nullptr;
  }
  // The order has to be in place before the first key is added, since the map arranges its keys by
  // it.
  dropped->compare = tlmx_int_cmp;
  for (int32_t i = 0; i < k->rows; ++i) {
    double value = std::trunc(tlmx_get(k, i, 0));
    // An index that is no int32 (NaN, huge) names no column.
    if (!(value >= INT32_MIN && value <= INT32_MAX)) continue;
    int32_t index = static_cast<int32_t>(value);
    rbmap_add(dropped, &index, sizeof index, nullptr, nullptr, nullptr);
  }
  for (int32_t i = 0; i < result->rows; ++i) {
    // Counts the columns written so far in this row. With four columns and index 2 dropped, source
    // columns 0, 1 and 3 land in 0, 1 and 2.
    int32_t kept = 0;
    for (int32_t j = 0; j < m->cols; ++j) {
      if (rbmap_find(dropped, &j)) continue;
      cplx value = element(m, i, j);
      tlmx_set_c(result, i, kept++, &value);
    }
  }
  obj_release(dropped);
  return result;
}
