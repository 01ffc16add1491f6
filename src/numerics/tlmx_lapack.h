// Linear algebra of matrices: singular value and eigen-decompositions cached on the matrix, least
// squares with a relative residual, LU factorisation with inverse and solve, the pseudo-inverse
// and the condition number built on the SVD, and factor, solve and invert on the sparse LU handle.
// Dense work goes to the reference LAPACK through its Fortran interface; every matrix dimension
// and workspace size is checked to fit its 32-bit integers before a call, and an argument error
// that LAPACK reports is filed in the process-wide message table (level "ABORT", under the
// routine's name) and answered with 0 or NULL, never with the end of the process.
//
// Operations that need a storage kind convert the matrix in place (dense for LAPACK, sparse for
// the sparse layer). A routine that writes into a matrix's elements drops the decompositions
// cached on it. Every operation accepts NULL and then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// --- singular value decomposition ---

// The SVD record of M (computed on first use, then kept until an element write, a clear or the
// release): U rows x cols (its first min(rows, cols) columns the left singular vectors, further
// columns 0), S cols x cols real with the singular values descending on its diagonal, VT cols x
// cols; all three owned by the record and having M as owner. A complex M is handed to
// `tlmx_svd_c`. NULL when the decomposition fails or a workspace does not fit.
struct tlmx_svd *tlmx_svd(tlmx *m);
// The SVD record of a complex M (U and VT complex, S real); NULL for a real M.
struct tlmx_svd *tlmx_svd_c(tlmx *m);
// U, S or VT of `tlmx_svd`(M), owned by the record; NULL when there is no SVD.
tlmx *tlmx_svd_u(tlmx *m);
tlmx *tlmx_svd_s(tlmx *m);
tlmx *tlmx_svd_vt(tlmx *m);
// Largest over smallest magnitude on the cols x cols diagonal of S (infinite when a singular
// value is 0, as for a matrix with more columns than rows); -1 when there is no SVD.
double tlmx_cond(tlmx *m);
// New cols x rows pseudo-inverse V S+ U^H without owner. Singular values at or below
// max(rows, cols) x machine epsilon x the largest one count as zero. NULL for a matrix with a
// non-finite element or singular value, and when the SVD or a step fails.
tlmx *tlmx_pinv(tlmx *m);
// Replaces B (rows(A) x k) by pinv(A) B. B keeps its storage kind and rows when A has no more
// columns than rows (rows below cols(A) become 0); otherwise B becomes the dense cols(A) x k
// solution. 1; 0 when the pseudo-inverse or the product cannot be formed.
int tlmx_pinv_solve(tlmx *a, tlmx *b);

// --- eigen-decomposition ---

// The eigen record of square M (computed on first use, then kept until an element write,
// whichever driver made it): V the right eigenvectors as columns (unit length, largest component
// real), D the eigenvalues on the diagonal, both n x n complex without owner. With real_driver
// set a real M goes to `diagonalize_dgeev`; otherwise the complex driver runs, and its
// inverse-eigenvector slot W stays empty until `tlmx_eigenvectors_inv` fills it. M's elements are
// read in any storage kind and M is not converted. NULL for a non-square M or when the
// decomposition fails (an allocation failure is filed under "diagonalize_zgeev").
tlmx_eigen *diagonalize_zgeev(tlmx *m, int real_driver);
// The eigen record of square real M through the real driver (dgeev), the complex conjugate pairs
// it stores in split form rebuilt: D as above, V from its right vectors, and W, the
// conjugate-transposed left vectors scaled so that W V = I (the inverse of V), left empty when V's
// columns are dependent (a defective M, as the complex driver's inverse is refused). The vectors
// are always computed, whatever vectors (optional, "V" or NULL) asks, so that the record answers
// every later request. A record already on M is returned as it stands. NULL for a complex or
// non-square M and when the driver fails (no message); when a work array cannot be had,
// " Unable to allocate memory" is filed under "diagonalize_dgeev" and M's record (none) returned.
tlmx_eigen *diagonalize_dgeev(tlmx *m, const char *vectors);
// D of the eigen record (`diagonalize_zgeev` with the real driver for a real M, so that the roots
// of real polynomials come from real arithmetic), owned by it; NULL when there is none.
tlmx *tlmx_eigenvalues(tlmx *m);
// V of the eigen record (`diagonalize_zgeev` without the real driver: a record made by either
// driver is read as it stands), owned by it; NULL when there is none.
tlmx *tlmx_eigenvectors(tlmx *m);
// The inverse of V, computed through the LU factors on first use and kept in the record's W
// slot; NULL when there is no eigen record or V is singular: a defective M has dependent
// eigenvectors, singular to rounding, so V counts as singular when its reciprocal condition
// number (1-norm, LAPACK's estimate) is below n x machine epsilon x 1000.
tlmx *tlmx_eigenvectors_inv(tlmx *m);

// --- least squares ---

// LAPACK's least-squares solve of op(A) X = B with op given by trans ("N" for NULL; "T" for a
// real A, "C" for a complex one). Needs equal complex kinds and rows(A) = rows(B), else 0 and both
// are untouched. A is overwritten by its factorisation; B becomes the dense max(rows, cols) x
// cols(B) result whose first rows hold the solution (B keeps its size when A has no more columns
// than rows). 1 when LAPACK reports success; 0 otherwise (an invalid trans is filed as an
// argument error).
int tlmx_gels(tlmx *a, tlmx *b, const char *trans);
// New cols(A) x cols(B) X minimising |A X - B| column by column, by LAPACK least squares or, with
// use_pinv set, by the pseudo-inverse; A and B are left unchanged. With res (may be NULL), *res
// becomes a new cols(B) x 1 real matrix whose entry i is the summed |re| + |im| deviation of A X
// from B in column i over rows first_row .. rows(B) - 1, each row weighted by |B(j, i)|^weight_exp,
// relative to the equally weighted sum of |B(j, i)| (a zero column of B gives a non-finite
// entry). NULL when the solve fails.
tlmx *tlmx_lstsq_ex(tlmx *a, tlmx *b, tlmx **res, int32_t first_row, double weight_exp,
                    int use_pinv);
// `tlmx_lstsq_ex` with weight exponent 0 by LAPACK least squares.
tlmx *tlmx_lstsq(tlmx *a, tlmx *b, tlmx **res, int32_t first_row);

// --- dense LU ---

// Converts A to dense and replaces its elements by their LU factors with the row pivots kept on
// A (nothing is done when A is already factored). 1; 0 when A is singular (an exactly zero pivot:
// A then holds what LAPACK left and is not marked factored) or the pivots cannot be allocated
// (filed under "_tlmx_lufac").
int _tlmx_lufac(tlmx *a);
// Replaces square A by its inverse through its LU factors. 1; 0 for a non-square or singular A.
int tlmx_inverse(tlmx *a);
// Replaces B (n x k) by the solution of op(A) X = B with the LU factors of square A, op given by
// A's transposition code ('N', 'T' or 'C'). Needs equal complex kinds. 1; 0 on any failure.
int tlmx_lusolve(tlmx *a, tlmx *b);
// Replaces B by the solution of A X = B; A is overwritten by its LU factors without being marked
// factored. For a non-square A, `tlmx_gels`(A, B, NULL). Needs rows(A) = rows(B) and equal complex
// kinds. 1; 0 for a singular A or any other failure.
int tlmx_solve(tlmx *a, tlmx *b);
// Replaces square A by its inverse: sparse storage through `tlmx_sp_invert`, dense and map storage
// (converted to dense) through `tlmx_inverse`. 1; 0 on failure.
int tlmx_invert(tlmx *a);

// --- sparse LU ---

// Converts square A to sparse storage and factors it with the sparse package (nothing is done when
// A is already factored). 1; 0 for a non-square A and for every non-zero result of the package,
// the small-pivot warning included.
int tlmx_sp_factor(tlmx *a);
// Solves A y = x in place for one vector x of n doubles (real A) or n interleaved (re, im) pairs
// (complex A), factoring A first when needed. 1; 0 on failure.
int tlmx_sp_solve_vec(tlmx *a, double *x);
// Solves A X = B in place for every column of B (converted to dense); with pad set, B first gets
// zero rows up to rows(A). Needs equal complex kinds and rows(A) = rows(B). 1; 0 at the first
// failure.
int tlmx_sp_solve(tlmx *a, tlmx *b, int pad);
// Replaces square A's sparse data by its inverse, solved column by column from its factors; A is
// no longer factored and its cached decompositions are dropped. 1; 0 on failure (A unchanged
// apart from its factors).
int tlmx_sp_invert(tlmx *a);
// Appends zero rows to M so that it has n rows (M grows into map storage). 1; 0 when it already has
// n rows or more.
int tlmx_pad_rows_to(tlmx *m, int32_t n);
