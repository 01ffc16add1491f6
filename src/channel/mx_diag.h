// Diagonal matrices of the network algebra (port references and their square roots) and the
// congruence product C B A that moves an admittance matrix between port sets.
//
// Every operation accepts NULL and then returns NULL or 0. New matrices are dense and without
// owner.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// Sets every diagonal element of the matrix to value. 1; 0 for NULL.
int mx_set_diagonal(tlmx *m, double value);
// New complex diagonal matrix of the square roots (complex power 0.5) of the diagonal of a square
// matrix; NULL when it is not square.
tlmx *mx_diag_sqrt(tlmx *m);
// New diagonal matrix of the reciprocals of the diagonal of a square matrix, complex when the
// matrix is; NULL when it is not square. A zero element gives a non-finite reciprocal.
tlmx *mx_diag_recip(tlmx *m);
// New n x n real diagonal matrix holding value; NULL for n <= 0.
tlmx *mx_diag_value(int32_t n, double value);
// New product C x B x A, C defaulting (NULL) to the conjugate transpose of A. NULL unless B is
// square with as many rows as A, and when C does not have as many columns as B has rows.
tlmx *mx_congruence(tlmx *a, tlmx *b, tlmx *c);
