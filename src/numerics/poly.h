// Polynomial and rational algebra for transfer functions. A dense polynomial is a one-column
// matrix of ascending powers (row k holds the coefficient of x^k; only column 0 is read); a sparse
// polynomial or tap table is a two-column (coefficient, power) matrix whose power, a real number,
// is read by truncation and whose rows need not be ordered (a table of fewer than 2 columns is
// taken as dense). A rational function is a numerator and a denominator, a NULL denominator
// standing for 1. Results are complex when an operand is, are new matrices without owner that the
// caller releases, and inputs are never changed. A zero leading coefficient of a divisor or of a
// polynomial whose roots are sought, and repeated poles of a residue expansion, give non-finite
// values; they are not detected. NULL operands give NULL (0 + 0i for the evaluations).
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

struct rbmap;

// --- dense polynomials ---

// Monic (x - r_0)(x - r_1)...(x - r_(n-1)) of the n roots in column 0, one factor multiplied in
// per root in row order: n + 1 rows, row n = 1, complex when the roots are.
tlmx *poly_from_roots(tlmx *roots);
// Product a b: rows(a) + rows(b) - 1 rows and as many columns as a (only column 0 filled).
tlmx *poly_mul(tlmx *a, tlmx *b);
// Sum a + b: max(rows(a), rows(b)) rows, missing rows counting as 0.
tlmx *poly_add(tlmx *a, tlmx *b);
// Long division of u by v: returns the trimmed remainder (NULL when it is all zero) and hands the
// trimmed quotient to *quotient when given (NULL when u has a lower degree than v), else releases
// it. NULL with *quotient untouched for a NULL u or v.
tlmx *poly_divide(tlmx *u, tlmx *v, tlmx **quotient);
// Copy without the exactly-zero highest rows; NULL when every row is 0.
tlmx *poly_trim(tlmx *a);
// Copy of a, or the 1 x 1 real polynomial 1 for a NULL a.
tlmx *poly_or_one(tlmx *a);
// Value at x by Horner's rule of the polynomial held in column col of the table, written to *out;
// 0 outside the table. Returns out (NULL for a NULL out or x).
cplx *poly_eval(cplx *out, tlmx *table, int32_t col, const cplx *x);
// num(x) / den(x) over columns 0, a NULL den standing for 1, written to *out; returns out.
cplx *poly_ratio_at(cplx *out, tlmx *num, tlmx *den, const cplx *x);
// n x n companion matrix of the degree-n polynomial c: first row -c[n-1]/c[n] .. -c[0]/c[n], ones
// below the diagonal. NULL for fewer than 2 rows.
tlmx *poly_companion(tlmx *c);
// Complex column of the n roots of c (the eigenvalues of its companion matrix) by decreasing
// modulus, roots of equal modulus in the eigen-solver's order. NULL for fewer than 2 rows or when
// the eigen-decomposition fails.
tlmx *poly_roots(tlmx *c);

// --- rational functions ---

// (A / B) + (C / D): *num_out = A D + C B, *den_out = B D (untrimmed), a missing numerator
// contributing nothing and a missing denominator counting as 1. 1; 0 with both outs NULL when A
// and C are both NULL or a product cannot be made. NULL outs are allowed.
int rat_add(tlmx *a, tlmx *b, tlmx *c, tlmx *d, tlmx **num_out, tlmx **den_out);
// `rat_add` on sparse operands, both results converted back to sparse form with the cut 1e-20.
int rat_add_sparse(tlmx *a, tlmx *b, tlmx *c, tlmx *d, tlmx **num_out, tlmx **den_out);
// Residues of num / den for a monic den: column of r(p_i) / prod over k != i of (p_i - p_k) at the
// roots p_i of den as `poly_roots` orders them, r the remainder of num by den (with at most one
// root, a copy of the remainder). The roots go to *roots_out and the quotient, the direct term,
// to *direct_out when given (else released). NULL for a NULL operand.
tlmx *poly_residues(tlmx *num, tlmx *den, tlmx **roots_out, tlmx **direct_out);
// `poly_residues` of the monic polynomials of the zeros over the monic polynomial of the poles.
tlmx *poly_residues_from_roots(tlmx *poles, tlmx *zeros, tlmx **poles_out, tlmx **direct_out);

// --- sparse polynomials ---

// Dense column of (highest power + 1) rows (highest power at least 0): row p takes the coefficient
// of the last row whose power is p; rows with a negative power have no place and are skipped. A
// table of fewer than 2 columns is copied unchanged. NULL when a power is not finite or its
// magnitude is not below 2^31 - 1, or out of memory.
tlmx *poly_from_sparse(tlmx *table);
// Sparse table of the rows of column 0 whose modulus exceeds |cut|, power = row index, ascending;
// NULL when there is none.
tlmx *poly_to_sparse(tlmx *col, double cut);
// Sparse table whose row i is (coefficient i of column 0, offset + step x i), every row kept.
tlmx *poly_sparse_from(tlmx *col, int32_t offset, int32_t step);
// Product and sum of sparse polynomials, cut at 1e-20.
tlmx *poly_sparse_mul(tlmx *a, tlmx *b);
tlmx *poly_sparse_add(tlmx *a, tlmx *b);

// --- ordering by modulus ---

// 1 when |a| > |b|, -1 when smaller, 0 otherwise (a and b point to `cplx` values).
int cplx_cmp_abs(const void *a, const void *b);
// New ordered map of copies of the values of column col under `cplx_cmp_abs`: first/next run from
// the largest modulus down, equal moduli in row order. NULL for a NULL matrix or out of memory;
// released with obj_release.
rbmap *col_sort_by_abs(tlmx *m, int32_t col);
