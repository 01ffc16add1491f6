// Element-wise and algebraic operations on matrices: sum, scaling, adding a scalar, product,
// conjugate transpose and conjugate, identity and diagonal matrices, the diagonal as an array and
// dropping listed columns. They go element by element through the matrix reads and writes, so
// every storage kind is accepted. Results are new matrices unless an operation says "in place".
// An element counts as zero when both its parts compare equal to 0 (a NaN part is not zero).
//
// Every operation accepts NULL matrices and then returns NULL or does nothing.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

// New dense A + B without owner, complex when either is; zero sums stay exact zeros. NULL when the
// row or column counts differ.
tlmx *tlmx_add_mx(tlmx *a, tlmx *b);
// In place: every element outside column skip_col becomes f x element (skip_col -1: none
// skipped). Every position is written, so sparse and map storage gain records for all of them.
void tlmx_scale_c_skip(tlmx *m, const cplx *f, int32_t skip_col);
// In place, all columns.
void tlmx_scale_c(tlmx *m, const cplx *f);
// In place, all columns but 0.
void tlmx_scale_c_skip0(tlmx *m, const cplx *f);
// In place by a real factor: all columns / all columns but 0.
void tlmx_scale(tlmx *m, double factor);
void tlmx_scale_skip0(tlmx *m, double factor);
// In place: every element becomes element + v.
void tlmx_add_scalar_c(tlmx *m, const cplx *v);
// New product A x B owned by A's owner, complex when either is (a real operand takes part as a
// complex copy); zero factors are skipped. NULL when cols(A) != rows(B).
tlmx *tlmx_mul(tlmx *a, tlmx *b);
// New conjugate transpose (the plain transpose of a real matrix) without owner; sparse storage
// when it is square, dense otherwise.
tlmx *tlmx_transpose(tlmx *m);
// New matrix of the conjugated elements without owner; a copy for a real matrix.
tlmx *tlmx_conj(tlmx *m);
// n x n dense real identity with the diagonal mark; NULL for n <= 0.
tlmx *tlmx_identity(int32_t n);
// Dense real rows x cols matrix with v->re on the diagonal, 0 elsewhere, diagonal mark set;
// NULL on bad sizes or a NULL v.
tlmx *tlmx_new_diag(int32_t rows, int32_t cols, const cplx *v);
// `tlmx_new_diag` with 1.
tlmx *tlmx_eye(int32_t rows, int32_t cols);
// New array of rows(M) values, entry i = M(i, i); NULL when M is not square or out of memory. The
// caller frees it with mem_free.
cplx *tlmx_diag_values(tlmx *m);
// New dense matrix of the columns of M whose index is not among the values of column 0 of K
// (truncated toward zero). The result is sized for rows(K) dropped columns; an index listed twice
// or one outside M leaves more columns, which grow the result into map storage. NULL when
// rows(K) >= cols(M).
tlmx *tlmx_drop_cols(tlmx *m, tlmx *k);
// Order of the int32 keys of `tlmx_drop_cols`' set: -1 when a's key is the larger, 0 equal, else 1.
int tlmx_int_cmp(const void *a, const void *b);
