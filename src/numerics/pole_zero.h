// Pole and zero lists of filter specifications: completion with the missing complex conjugates,
// the mapping of s-plane poles onto the z-plane, and the sampled filter that a partial-fraction
// table of (pole, residue) rows gives by impulse invariance, its impulse response being
// sum_i r_i e^(p_i n T) at the samples n = 0, 1, ...
//
// A pole table is a complex matrix (a real one reads with imaginary parts 0) whose column 0 holds
// the poles (or zeros) and whose optional column 1 holds the matching residues. Polynomials in
// z^-1 are one-column matrices of ascending powers. Results are new dense matrices without owner
// that the caller releases. NULL tables give NULL or 0; nothing is reported.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"

// Relative tolerance within which two poles count as a conjugate pair.
constexpr double kPoleConjugateTolerance = 1e-4;

// 1 when the modulus of a's imaginary part exceeds 1e-20; 0 otherwise and for NULL.
int cplx_is_complex(const cplx *a);
// 1 when b is the conjugate of a within the relative tolerance |tol|: the real parts on the same
// side of 0 and apart by at most |tol a.re|, the imaginary parts on opposite sides of 0 and
// their moduli apart by at most |tol a.im|. 0 otherwise and for NULL.
int cplx_is_conj_of(const cplx *a, const cplx *b, double tol);

// 1 when the pole of the row needs no conjugate (it is real by `cplx_is_complex`) or another row
// holds its conjugate within the relative tolerance tol; 0 otherwise, for a NULL table and for a
// row outside it.
int pole_has_conjugate(tlmx *poles, int32_t row, double tol);
// New complex table of the rows of the pole table in order, each pole without a conjugate (by
// `pole_has_conjugate` with kPoleConjugateTolerance) followed by a row with its conjugate and the
// conjugate residue. Two columns (pole, residue) when the table has more than one, else one.
// NULL for a NULL table or out of memory.
tlmx *poles_add_conjugates(tlmx *poles);

// New column of z_i = e^(-p_i dt) for the poles p_i of column 0 (dt in s), complex when the
// table is. With gain given, writes (-1)^n / (z_0 z_1 ... z_(n-1)) through it. NULL with the gain
// untouched when dt is not above 0; NULL with the gain 1 for a NULL table; NULL when out of
// memory.
tlmx *zmap_poles(tlmx *poles, double dt, cplx *gain);
// New polynomial in z^-1 of the product of (1 - e^(p_i dt) z^-1) over the poles of column 0:
// n + 1 rows, row 0 equal to 1 up to rounding, complex when the table is. NULL for a NULL table, dt not above 0
// or out of memory.
tlmx *zpoly_from_poles(tlmx *poles, double dt);
// New real numerator column (n rows for n poles) in z^-1 of sum_i r_i / (1 - e^(p_i dt) z^-1)
// brought to the denominator `zpoly_from_poles`: the real parts of the sum over i of r_i times the
// polynomial of the other poles. One pole gives its residue's real part. NULL for a NULL table,
// dt not above 0 with more than one pole, or out of memory.
tlmx *znum_from_residues(tlmx *table, double dt);
// New sampled filter of the partial-fraction table completed by `poles_add_conjugates`: numerator
// `znum_from_residues`, denominator `zpoly_from_poles`, taps one sample apart, input level
// initial before the start and sample interval dt (s). The numerator is not scaled by dt. NULL
// for a NULL table, dt not above 0 or out of memory.
tdflt *tdflt_from_residues(tlmx *table, double dt, double initial);
