// The matrix view of network tables and the network algebra on it. A network table holds one
// N x N parameter matrix per frequency row: column 0 the frequency, then the N^2 elements
// row-major, as complex entries (1 + N^2 columns) or as real (re, im) column pairs (1 + 2 N^2
// columns). Here are the matrix at a frequency, S, Z and Y conversions with per-port reference
// impedances, a port transformation, the product of two networks, removal of the reflections and
// the conversion of a table to Y parameters, and the port count, tag, references and parameter
// letter read from a table.
//
// Every operation accepts NULL and then returns NULL or 0. New matrices and tables are dense and
// without owner; every intermediate matrix is released by the operation that made it.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

struct tnode;

// Reference impedance of a port whose table names none, in ohms.
constexpr double kNwkDefaultReference = 50.0;

// --- reading a table ---

// N of a network table: the column count is 1 + N^2 (complex) or 1 + 2 N^2 (real); 0 when it
// is not.
int32_t nwk_port_count(tlmx *table);
// The "touchstonetag" list of the table's metadata (looked up by its exact name), or NULL.
tnode *nwk_tag(tlmx *table);
// New N x N real diagonal matrix of the port references: the tag values after the first one equal
// to "r" (any case), read with engineering multipliers, port by port, the last one repeated for
// the remaining ports; kNwkDefaultReference for every port when the tag has no "R" or no value
// after it, and (with defaults set) when the table has no tag. NULL without a tag and defaults,
// and when the table is no network table.
tlmx *nwk_port_refs(tlmx *table, int defaults);
// The parameter letter of the table ('S', 'Y', 'Z', ... as written), or 0 when none is found:
// the third blank-separated token of the tag's first value when that value holds the whole option
// line, else the tag's third value; a token of more than one character is no letter.
char nwk_param_letter(tlmx *table);

// --- matrices at a frequency ---

// New N x N matrix of the table's elements at the frequency, N the integer part of the square
// root of (columns - 1) of the table, or of its complex form when convert is set (a real table of
// (re, im) pairs is converted first; it needs an odd column count). The elements are interpolated
// between the rows that bracket the frequency by the table's interpolation mode; outside the
// table the end rows are held (extrapolate 0) or extended. Complex when the table is complex or
// converted. NULL when N is 0.
tlmx *nwk_matrix_at(tlmx *table, double frequency, int extrapolate, int convert);
// `nwk_matrix_at` with real pair tables converted.
tlmx *nwk_matrix_at_c(tlmx *table, double frequency, int extrapolate);
// Writes the matrix into row `row` of the table, row-major, after the abscissa when one is given
// (then in column 0, the elements from column 1), from column 0 otherwise; the table grows as
// needed and is created (1 x 1, complex when the matrix is) when NULL. Returns the table; NULL
// for a NULL matrix, a negative row or a failed write (a table created here is then released).
tlmx *nwk_append_row(tlmx *table, int32_t row, tlmx *matrix, const double *abscissa);

// --- tables ---

// New table of the same form (complex, or real pairs) with every diagonal element 0 at every
// frequency. NULL when the table is no network table.
tlmx *nwk_zero_diagonal(tlmx *table);
// New complex table: at each frequency of A, the product of A's matrix and B's matrix at that
// frequency (B's end rows held). NULL when the column counts differ or the tables are no network
// tables.
tlmx *nwk_cascade(tlmx *a, tlmx *b);
// New complex table of M ports from an N-port S-parameter table and an N x M port matrix T: at
// every frequency Y = `nwk_s_to_y`(S, R), Y' = T^H Y T and S' = `nwk_y_to_s`(Y', R'), R the
// table's references (defaults allowed) and R' the first M of them (the last one repeated). The
// result keeps the table's metadata. NULL when T does not have N rows or a conversion fails.
tlmx *nwk_port_transform(tlmx *table, tlmx *t);
// New real table of Y parameters as (re, im) pairs with the tag "## Hz Y RI": the table is
// converted to (re, im) pairs (`touchstone_to_ri`); a Z table is inverted, anything else but Y is
// taken as S parameters and converted with the table's references. The Z and Y elements of a
// table whose tag holds its option line one item per value (as read from a file) are normalised
// to the references, z = R^-1/2 Z R^-1/2 and y = R^1/2 Y R^1/2, and are denormalised; a Y table
// tagged with the whole line in one value (as this function writes it) is returned as it is.
// NULL when the conversion to pairs fails, a matrix is singular or the table is no network table.
tlmx *nwk_to_yparam(tlmx *table);

// --- conversions of one matrix (R the N x N reference diagonal) ---

// New Z = sqrt(R) (I + S) (I - S)^-1 sqrt(R). NULL for shapes that do not match or a singular
// I - S.
tlmx *nwk_s_to_z(tlmx *s, tlmx *refs);
// New Y, the inverse of `nwk_s_to_z`: R^-1/2 (I + S)^-1 (I - S) R^-1/2. NULL for shapes that do
// not match or a singular I + S.
tlmx *nwk_s_to_y(tlmx *s, tlmx *refs);
// New S = (Z R^-1/2 + R^1/2)^-1 (Z R^-1/2 - R^1/2). NULL for shapes that do not match or a
// singular first factor.
tlmx *nwk_z_to_s(tlmx *z, tlmx *refs);
// New S of the admittance matrix Y, `nwk_z_to_s` of its inverse, formed as
// (I + R^1/2 Y R^1/2)^-1 (I - R^1/2 Y R^1/2) so that a singular Y (an open port) converts too.
// NULL for shapes that do not match or a singular first factor.
tlmx *nwk_y_to_s(tlmx *y, tlmx *refs);
