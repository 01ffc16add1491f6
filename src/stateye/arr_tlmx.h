// Copies between the matrices of the numerical core (tlmx) and the growable arrays of the DFE and
// CDR library (arr), for the PAM eye and the level statistics that work on both. Every result is
// new and owned by the caller (obj_release for a matrix, arr_free for an array); NULL for NULL
// or what cannot be copied. Nothing is reported; no state is shared.
#pragma once

struct arr;
struct tlmx;

// Double array of m's rows and columns, element (r, c) = m(r, c). NULL for a complex matrix,
// one without rows or columns, or out of memory.
arr *arr_from_tlmx(tlmx *m);
// Real matrix over a's used row and column ranges: element (r, c) = a(row_lo + r, col_lo + c),
// int or double elements. NULL for an empty range, other element kinds, or out of memory.
tlmx *arr_to_tlmx(arr *a);
