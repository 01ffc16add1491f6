// Accessors of the matrix fields that other families set and read: the domain tag and the
// two-sided mark of the column FFT, the side tree and the two side values that the eye analysis
// hangs on a table, and the dense data array itself for code that walks it directly.
//
// Every operation accepts NULL for the matrix and then returns what is noted.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tlmx.h"

struct tnode;

// Stores value as the domain tag (1 after a forward column FFT, 0 after an inverse one) and returns
// the previous tag; -1 for NULL.
int tlmx_set_domain_tag(tlmx *m, int8_t value);
// The domain tag; -1 for NULL.
int tlmx_domain_tag(const tlmx *m);
// Sets the two-sided mark.
void tlmx_set_two_sided(tlmx *m);
// The two-sided mark; 0 for NULL.
int tlmx_two_sided(const tlmx *m);

// Releases the side tree and stores tree (NULL clears it); the matrix owns it from then on. 1; 0
// for a NULL matrix (tree not taken).
int mx_attach_set(tlmx *m, tnode *tree);
// The side tree, or NULL.
tnode *mx_attach_get(tlmx *m);
// Copies *value into side value 1 or 2, allocating it on first store. 1; 0 for NULL arguments or
// exhaustion.
int mx_attach_cval_set1(tlmx *m, const cplx *value);
int mx_attach_cval_set2(tlmx *m, const cplx *value);
// Side value 1 or 2 (owned by the matrix), or NULL when none was stored.
cplx *mx_attach_cval_get1(tlmx *m);
cplx *mx_attach_cval_get2(tlmx *m);

// The dense data array (rows x cols doubles column-major, or pairs of doubles real part first for a
// complex matrix); NULL unless the storage is dense and holds its data.
double *mx_data(tlmx *m);
// Address of element (0, col) in the dense data; NULL as for `mx_data` and for a column outside
// the matrix.
double *mx_col(tlmx *m, int32_t col);
