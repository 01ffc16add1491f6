/*
 * Does polynomial and rational arithmetic on coefficient columns, from products and long division
 * to roots and partial fractions. The dense routines do the work: the sparse ones convert their
 * operands to dense columns, call the dense routine and convert back, dropping coefficients of
 * negligible modulus. Roots come from the eigenvalues of a companion matrix, sorted through an
 * ordered map, and the residue expansion combines division, root finding and re-expansion from
 * roots. Results are fresh matrices, with intermediates mostly kept in owning holders so that an
 * early return releases them.
 */
#include "numerics/poly.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "foundation/owned.h"
#include "foundation/rbmap.h"
#include "numerics/tlmx_lapack.h"

namespace {

constexpr double kSparseCut = 1e-20;

bool either_complex(const tlmx *a, const tlmx *b) { return a->is_complex || b->is_complex; }

// New dense rows x cols matrix without owner, with its elements; NULL otherwise.
tlmx *new_matrix(int64_t rows, int32_t cols, bool complex_flag) {
  return tlmx_new_checked(rows, cols, complex_flag, nullptr, kTlmxMaxElements);
}

cplx at(tlmx *m, int32_t row, int32_t col = 0) {
  cplx value;
  tlmx_get_c(&value, m, row, col);
  return value;
}

// Hands m to the caller through out when out is given; otherwise m is released with its holder.
void give(obj_owned<tlmx> &m, tlmx **out) {
  if (out) *out = m.release();
}

// The dense form of a sparse operand (a NULL operand stays NULL).
obj_owned<tlmx> dense_of(tlmx *sparse) {
  return obj_owned<tlmx>(sparse ? poly_from_sparse(sparse) : nullptr);
}

tlmx *sparse_of(tlmx *dense) { return dense ? poly_to_sparse(dense, kSparseCut) : nullptr; }

}  // namespace

// --- dense polynomials ---

tlmx *poly_from_roots(tlmx *roots) {
  if (!roots) return nullptr;
  const int32_t n = roots->rows;
  tlmx *result = new_matrix(int64_t(n) + 1, 1, roots->is_complex);
  if (!result) return nullptr;
  std::vector<cplx> c;
  try {
    c.assign(size_t(n) + 1, cplx{0.0, 0.0});
  } catch (const std::bad_alloc &) {
    obj_release(result);
    return nullptr;
  }
  c[0] = {1.0, 0.0};
  // Multiply by (x - r) from the top: the degree rises from i to i + 1.
  for (int32_t i = 0; i < n; ++i) {
    cplx r = at(roots, i), term;
    // Works in place, so the order matters: the top coefficient moves up first, then each c[j]
    // becomes c[j-1] - r c[j] going downwards, while c[j-1] still holds its old value. Roots 2 and
    // 3 take the column from 1 to (-2, 1) and then to (6, -5, 1).
    c[size_t(i) + 1] = c[size_t(i)];
    for (int32_t j = i; j >= 1; --j)
      cplx_sub(&c[size_t(j)], &c[size_t(j) - 1], cplx_mul(&term, &r, &c[size_t(j)]));
    cplx_mul(&c[0], &r, &c[0]);
    c[0] = {-c[0].re, -c[0].im};
  }
  for (int32_t k = 0; k <= n; ++k) tlmx_set_c(result, k, 0, &c[size_t(k)]);
  return result;
}

tlmx *poly_mul(tlmx *a, tlmx *b) {
  if (!a || !b) return nullptr;
  // The sum is formed in 64 bits so that two long operands cannot overflow before the size is
  // checked.
  tlmx *product = new_matrix(int64_t(a->rows) + b->rows - 1, a->cols, either_complex(a, b));
  if (!product) return nullptr;
  for (int32_t i = 0; i < a->rows; ++i) {
    cplx x = at(a, i);
    if (cplx_is_zero(&x)) continue;
    for (int32_t j = 0; j < b->rows; ++j) {
      cplx y = at(b, j), term;
      tlmx_add_c(product, i + j, 0, cplx_mul(&term, &x, &y));
    }
  }
  return product;
}

tlmx *poly_add(tlmx *a, tlmx *b) {
  if (!a || !b) return nullptr;
  const int32_t rows = std::max(a->rows, b->rows);
  tlmx *sum = new_matrix(rows, 1, either_complex(a, b));
  if (!sum) return nullptr;
  for (int32_t k = 0; k < rows; ++k) {
    // Reading past the end of the shorter operand gives 0, which is what lets the lengths differ.
    cplx x = at(a, k), y = at(b, k), s;
    tlmx_set_c(sum, k, 0, cplx_add(&s, &x, &y));
  }
  return sum;
}

tlmx *poly_divide(tlmx *u, tlmx *v, tlmx **quotient) {
  if (!u || !v) return nullptr;
  const int32_t m = u->rows - 1, k = v->rows - 1;
  const bool cx = either_complex(u, v);
  obj_owned<tlmx> r(new_matrix(u->rows, 1, cx)), q(new_matrix(u->rows, 1, cx));
  if (!r || !q) return nullptr;
  for (int32_t i = 0; i <= m; ++i) {
    cplx value = at(u, i);
    tlmx_set_c(r.get(), i, 0, &value);
  }
  const cplx lead = at(v, k);
  // Each pass removes the current highest power of r. Dividing 5 + 3x + x^2 by 1 + x: j = 1 gives
  // q1 = 1 and turns r[1] into 2, then j = 0 gives q0 = 2 and turns r[0] into 3, so the quotient
  // is 2 + x and the remainder 3. When u has the lower degree the loop does not run and u itself
  // is the remainder.
  for (int32_t j = m - k; j >= 0; --j) {
    cplx top = at(r.get(), k + j), qj;
    cplx_div(&qj, &top, &lead);
    tlmx_set_c(q.get(), j, 0, &qj);
    for (int32_t i = k + j - 1; i >= j; --i) {
      cplx ri = at(r.get(), i), vi = at(v, i - j), term;
      cplx_sub(&ri, &ri, cplx_mul(&term, &qj, &vi));
      tlmx_set_c(r.get(), i, 0, &ri);
    }
  }
  // The inner loop stops short of the leading term it cancels, so rows k and up still hold old
  // values. They are set to exactly 0 here because poly_trim drops only exact zeros; otherwise
  // they would appear in the remainder.
  for (int32_t i = k; i <= m; ++i) tlmx_set(r.get(), i, 0, 0.0);
  obj_owned<tlmx> trimmed_q(poly_trim(q.get()));
  give(trimmed_q, quotient);
  return poly_trim(r.get());
}

tlmx *poly_trim(tlmx *a) {
  if (!a) return nullptr;
  int32_t top = a->rows - 1;
  for (; top >= 0; --top) {
    cplx value = at(a, top);
    if (!cplx_is_zero(&value)) break;
  }
  if (top < 0) return nullptr;
  tlmx *trimmed = new_matrix(int64_t(top) + 1, 1, a->is_complex);
  for (int32_t k = 0; trimmed && k <= top; ++k) {
    cplx value = at(a, k);
    tlmx_set_c(trimmed, k, 0, &value);
  }
  return trimmed;
}

tlmx *poly_or_one(tlmx *a) { return a ? tlmx_copy(a) : tlmx_new_fill(1, 1, 1.0); }

cplx *poly_eval(cplx *out, tlmx *table, int32_t col, const cplx *x) {
  if (!out || !x) return nullptr;
  cplx acc{0.0, 0.0};
  if (!table) {
    *out = acc;
    return out;
  }
  // The constant term is added after the loop because it takes no factor of x. For 6 - 5x + x^2 at
  // x = 4, acc runs 4, -4 and the result is 2. Since out is written last, it may point to the same
  // value as x.
  for (int32_t k = table->rows - 1; k >= 1; --k) {
    cplx c = at(table, k, col);
    cplx_add(&acc, &acc, &c);
    cplx_mul(&acc, &acc, x);
  }
  cplx c0 = at(table, 0, col);
  return cplx_add(out, &acc, &c0);
}

cplx *poly_ratio_at(cplx *out, tlmx *num, tlmx *den, const cplx *x) {
  if (!out || !x) return nullptr;
  cplx top, bottom{1.0, 0.0};
  poly_eval(&top, num, 0, x);
  if (den) poly_eval(&bottom, den, 0, x);
  return cplx_div(out, &top, &bottom);
}

tlmx *poly_companion(tlmx *c) {
  if (!c || c->rows < 2) return nullptr;
  const int32_t n = c->rows - 1;
  tlmx *companion = new_matrix(n, n, c->is_complex);
  if (!companion) return nullptr;
  cplx lead = at(c, n);
  // The leading coefficient is negated once so that each division below gives -c[k]/c[n] directly.
  // The column (6, -5, 1) gives the first row (5, -6), whose matrix has the eigenvalues 3 and 2.
  lead = {-lead.re, -lead.im};
  for (int32_t i = 0; i < n; ++i) {
    cplx value = at(c, n - 1 - i);
    tlmx_set_c(companion, 0, i, cplx_div(&value, &value, &lead));
  }
  for (int32_t i = 1; i < n; ++i) tlmx_set(companion, i, i - 1, 1.0);
  return companion;
}

tlmx *poly_roots(tlmx *c) {
  obj_owned<tlmx> companion(poly_companion(c));
  if (!companion) return nullptr;
  tlmx *values = tlmx_eigenvalues(companion.get());
  if (!values) return nullptr;
  const int32_t n = values->rows;
  obj_owned<tlmx> diagonal(new_matrix(n, 1, true));
  if (!diagonal) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    cplx value = at(values, i, i);
    tlmx_set_c(diagonal.get(), i, 0, &value);
  }
  // The map holds copies of the values, so the column that supplied them can be overwritten in
  // sorted order while the map is walked.
  rbmap *sorted = col_sort_by_abs(diagonal.get(), 0);
  if (!sorted) return nullptr;
  rbnode *cursor = nullptr;
  int32_t row = 0;
  for (auto *value = static_cast<cplx *>(rbmap_first(sorted, &cursor)); value;
       value = static_cast<cplx *>(rbmap_next(&cursor)))
    tlmx_set_c(diagonal.get(), row++, 0, value);
  obj_release(sorted);
  return diagonal.release();
}

// --- rational functions ---

int rat_add(tlmx *a, tlmx *b, tlmx *c, tlmx *d, tlmx **num_out, tlmx **den_out) {
  if (num_out) *num_out = nullptr;
  if (den_out) *den_out = nullptr;
  if (!a && !c) return 0;
  // Replacing a missing denominator by the polynomial 1 lets the cross products run without
  // special cases. For 1/(1 + x) + 2, with d NULL, the numerator is 1 + 2(1 + x) = 3 + 2x over 1 +
  // x.
  obj_owned<tlmx> one_b(poly_or_one(b)), one_d(poly_or_one(d));
  obj_owned<tlmx> den(poly_mul(one_b.get(), one_d.get()));
  obj_owned<tlmx> ad(a ? poly_mul(a, one_d.get()) : nullptr),
      cb(c ? poly_mul(c, one_b.get()) : nullptr);
  if (!den || (a && !ad) || (c && !cb)) return 0;
  // With only one numerator present its cross product is already the sum, so it is moved out of
  // its holder instead of being added to a zero column.
  obj_owned<tlmx> num(ad && cb ? poly_add(ad.get(), cb.get()) : (ad ? ad.release() : cb.release()));
  if (!num) return 0;
  give(num, num_out);
  give(den, den_out);
  return 1;
}

int rat_add_sparse(tlmx *a, tlmx *b, tlmx *c, tlmx *d, tlmx **num_out, tlmx **den_out) {
  if (num_out) *num_out = nullptr;
  if (den_out) *den_out = nullptr;
  obj_owned<tlmx> da = dense_of(a), db = dense_of(b), dc = dense_of(c), dd = dense_of(d);
  tlmx *num = nullptr, *den = nullptr;
  if (!rat_add(da.get(), db.get(), dc.get(), dd.get(), &num, &den)) return 0;
  // The holders of the dense results come first and live to the end of the function, so num and
  // den stay valid for the conversions. A numerator whose terms all cancel becomes a NULL *num_out
  // while the call still returns 1.
  obj_owned<tlmx> dense_num(num), dense_den(den), sparse_num(sparse_of(num)),
      sparse_den(sparse_of(den));
  give(sparse_num, num_out);
  give(sparse_den, den_out);
  return 1;
}

tlmx *poly_residues(tlmx *num, tlmx *den, tlmx **roots_out, tlmx **direct_out) {
  if (roots_out) *roots_out = nullptr;
  if (direct_out) *direct_out = nullptr;
  if (!num || !den) return nullptr;
  // Must start as NULL: poly_divide leaves it untouched when it fails early, and the holder below
  // would otherwise take an indeterminate pointer.
  tlmx *quotient = nullptr;
  obj_owned<tlmx> remainder(poly_divide(num, den, &quotient));
  obj_owned<tlmx> direct(quotient), poles(poly_roots(den));
  tlmx *residues = nullptr;
  if (poles && poles->rows > 1) {
    const int32_t n = poles->rows;
    obj_owned<tlmx> others(new_matrix(int64_t(n) - 1, 1, true));
    residues = others ? new_matrix(n, 1, true) : nullptr;
    for (int32_t i = 0; residues && i < n; ++i) {
      for (int32_t k = 0, row = 0; k < n; ++k) {
        if (k == i) continue;
        cplx root = at(poles.get(), k);
        tlmx_set_c(others.get(), row++, 0, &root);
      }
      // The polynomial of the other roots, evaluated at pole i, is the product of (p_i - p_k). For
      // 1 / (6 - 5x + x^2) the poles are 3 and 2, giving residues 1/(3 - 2) = 1 and 1/(2 - 3) =
      // -1. A NULL remainder evaluates to 0, so an exact division gives zero residues here.
      obj_owned<tlmx> product(poly_from_roots(others.get()));
      cplx pole = at(poles.get(), i), residue;
      if (!product) {
        obj_release(residues);
        residues = nullptr;
        break;
      }
      tlmx_set_c(residues, i, 0, poly_ratio_at(&residue, remainder.get(), product.get(), &pole));
    }
  } else if (remainder) {
    // For a single pole and a monic divisor the remainder is a constant and equals the residue.
    residues = tlmx_copy(remainder.get());
  }
  give(poles, roots_out);
  give(direct, direct_out);
  return residues;
}

tlmx *poly_residues_from_roots(tlmx *poles, tlmx *zeros, tlmx **poles_out, tlmx **direct_out) {
  // Both expansions are monic, which meets the condition poly_residues puts on its denominator.
  obj_owned<tlmx> den(poly_from_roots(poles)), num(poly_from_roots(zeros));
  return poly_residues(num.get(), den.get(), poles_out, direct_out);
}

// --- sparse polynomials ---

tlmx *poly_from_sparse(tlmx *table) {
  if (!table) return nullptr;
  if (table->cols < 2) return tlmx_copy(table);
  constexpr double kPowerLimit = double(std::numeric_limits<int32_t>::max());
  double highest = 0.0;
  for (int32_t i = 0; i < table->rows; ++i) {
    double power = std::trunc(tlmx_get(table, i, 1));
    // Written as a negated comparison so that NaN is refused too. Checking all rows first also
    // keeps the integer casts in the second loop within range.
    if (!(std::fabs(power) < kPowerLimit)) return nullptr;
    highest = std::max(highest, power);
  }
  tlmx *dense = new_matrix(int64_t(highest) + 1, 1, table->is_complex);
  for (int32_t i = 0; dense && i < table->rows; ++i) {
    auto power = static_cast<int32_t>(tlmx_get(table, i, 1));
    if (power < 0) continue;
    cplx value = at(table, i, 0);
    // Assigns rather than adds, so a repeated power keeps its last row: (5, 2), (7, 0), (1, 2)
    // gives the column 7, 0, 1. Truncation is towards zero, so a power of -0.5 lands in row 0 and
    // is not skipped.
    tlmx_set_c(dense, power, 0, &value);
  }
  return dense;
}

tlmx *poly_to_sparse(tlmx *col, double cut) {
  if (!col) return nullptr;
  int32_t kept = 0;
  for (int32_t k = 0; k < col->rows; ++k) {
    cplx value = at(col, k);
    if (cplx_abs(&value) > std::fabs(cut)) ++kept;
  }
  if (kept == 0) return nullptr;
  tlmx *sparse = new_matrix(kept, 2, col->is_complex);
  for (int32_t k = 0, row = 0; sparse && k < col->rows; ++k) {
    cplx value = at(col, k);
    // Must select exactly the rows counted above, since the table was sized by that count. A NaN
    // modulus fails the comparison in both loops and is left out.
    if (!(cplx_abs(&value) > std::fabs(cut))) continue;
    tlmx_set_c(sparse, row, 0, &value);
    tlmx_set(sparse, row++, 1, k);
  }
  return sparse;
}

tlmx *poly_sparse_from(tlmx *col, int32_t offset, int32_t step) {
  if (!col) return nullptr;
  tlmx *sparse = new_matrix(col->rows, 2, col->is_complex);
  for (int32_t i = 0; sparse && i < col->rows; ++i) {
    cplx value = at(col, i);
    tlmx_set_c(sparse, i, 0, &value);
    // Computed in double so that a large offset or step cannot overflow 32-bit arithmetic. Offset
    // 2 and step 3 give the powers 2, 5, 8.
    tlmx_set(sparse, i, 1, double(offset) + double(step) * i);
  }
  return sparse;
}

tlmx *poly_sparse_mul(tlmx *a, tlmx *b) {
  if (!a || !b) return nullptr;
  obj_owned<tlmx> da = dense_of(a), db = dense_of(b);
  obj_owned<tlmx> product(poly_mul(da.get(), db.get()));
  return sparse_of(product.get());
}

tlmx *poly_sparse_add(tlmx *a, tlmx *b) {
  if (!a || !b) return nullptr;
  obj_owned<tlmx> da = dense_of(a), db = dense_of(b);
  // Terms that cancel leave coefficients at or below the cut, which the conversion drops; a sum
  // that cancels completely therefore returns NULL, as a failure does.
  obj_owned<tlmx> sum(poly_add(da.get(), db.get()));
  return sparse_of(sum.get());
}

// --- ordering by modulus ---

int cplx_cmp_abs(const void *a, const void *b) {
  // A NaN modulus compares as equal to everything, since both tests below are false.
  double x = cplx_abs(static_cast<const cplx *>(a)), y = cplx_abs(static_cast<const cplx *>(b));
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

rbmap *col_sort_by_abs(tlmx *m, int32_t col) {
  if (!m) return nullptr;
  rbmap *map = rbmap_new();
  if (!map) return nullptr;
  map->compare = cplx_cmp_abs;
  for (int32_t r = 0; r < m->rows; ++r) {
    cplx value = at(m, r, col);
    int added = 0;
    // Equal moduli have to be chained rather than merged, because conjugate roots share one
    // modulus and both must survive the sort. A row that was not added means failure, and the
    // partly filled map is released rather than returned short.
    rbmap_insert(map, &value, sizeof value, cplx_cmp_abs, nullptr, &added, nullptr, kRbChain);
    if (!added) {
      obj_release(map);
      return nullptr;
    }
  }
  return map;
}
