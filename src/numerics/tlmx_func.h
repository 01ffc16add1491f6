// Functions of a square matrix through its eigen-decomposition M = V D V^-1: the exponential, the
// natural logarithm, the logarithm multiplied by ln 10 and complex and real powers, each f(M) =
// V f(D) V^-1 with the scalar function applied to the eigenvalues only. The decomposition is
// computed once and kept on M (`diagonalize_zgeev`); M is not changed otherwise. Results are new
// dense complex matrices without owner. A defective M (no full set of eigenvectors) has no such
// form and gives NULL.
#pragma once

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

// e^M; NULL for a NULL or non-square M or when a step fails.
tlmx *tlmx_expm(tlmx *m);
// ln M with the principal logarithm of each eigenvalue (ln |z|, arg z by atan2); a zero
// eigenvalue gives non-finite elements. NULL as for `tlmx_expm`.
tlmx *tlmx_logm(tlmx *m);
// ln M multiplied by ln 10, eigenvalue by eigenvalue (`cplx_log_ln10`). NULL as for `tlmx_expm`.
tlmx *tlmx_logm_ln10(tlmx *m);
// M^p with z^p = `cplx_pow`(z, p) on the eigenvalues; NULL also for a NULL p.
tlmx *tlmx_powm_c(tlmx *m, const cplx *p);
// `tlmx_powm_c` with (x, 0).
tlmx *tlmx_powm(tlmx *m, double x);

// Copies of X (`tlmx_copy`) with every diagonal element X(i, i), i < min(rows, cols), replaced
// by its exponential, logarithm, logarithm times ln 10 or its power p; NULL for a NULL X (or p)
// or when the copy cannot be made.
tlmx *tlmx_diag_exp(tlmx *x);
tlmx *tlmx_diag_log(tlmx *x);
tlmx *tlmx_diag_log_ln10(tlmx *x);
tlmx *tlmx_diag_pow(tlmx *x, const cplx *p);
