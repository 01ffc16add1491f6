// Sparse LU solver for square real or complex linear systems. Elements live in lists linked by
// rows and by columns; the first factorisation orders the matrix by Markowitz products with
// threshold pivoting and keeps the factors in place of the values, and later factorisations of
// new values with the same structure reuse that order. The handle is a plain record with its own
// create and destroy operations (no object header).
//
// Indices seen by callers are external, 1-based; index 0 is the ground, whose accesses all land on
// one trash element outside the matrix. Right-hand side and solution vectors are 0-based (external
// index k at position k - 1); complex vectors interleave the parts (real part of k at 2(k - 1),
// imaginary part at 2(k - 1) + 1). An element's address is the address of its real part; the
// imaginary part follows it.
#pragma once

struct sp_matrix;

// Error codes kept by the handle and returned by the factoring operations.
enum {
  kSpOk = 0,             // no error
  kSpSmallPivot = 1,     // no pivot passed the thresholds; the largest element was taken (warning)
  kSpZeroPivot = 2,      // zero pivot during refactorisation, or an initialisation loader failed
  kSpSingular = 3,       // no usable pivot left
  kSpNoMemory = 4,       // an allocation failed
  kSpInvalidSize = 5,    // size at creation negative or above kSpMaxSize, or an index above it
};

// Largest size at creation and largest external index: 2^22 (4,194,304) unknowns, far above any
// system the library solves. Every index costs the handle room in its maps and vectors, so a
// stray index is refused rather than sized for (one near 2^31 would take some 16 GB).
constexpr int kSpMaxSize = 1 << 22;

// Four element addresses filled by the stamping operations (the last two take negated values).
struct sp_template {
  double *first;           // element address
  double *second;          // element address
  double *third_negated;   // element address
  double *fourth_negated;  // element address
};

// Loader of `sp_initialize`: element address, its initialisation information, its external row
// and column; returns 0, or a non-zero code that stops the initialisation.
using sp_loader = int (*)(double *element, void *init_info, int row, int col);

// New empty matrix of size 0 <= n <= kSpMaxSize (it grows when larger indices are used), complex
// when complex_flag is non-zero. Writes 0 to *error (when error is not NULL) on success; NULL
// with error 5 for n outside that range or 4 when memory runs out (nothing is left allocated).
sp_matrix *sp_create(int n, int complex_flag, int *error);

// Set the matrix to real (sp_set_real) or complex (sp_set_complex); the values stay.
void sp_set_real(sp_matrix *m);
void sp_set_complex(sp_matrix *m);

// Address of element (row, col), external indices 0 .. kSpMaxSize, created with value 0 when
// missing; the trash element when row or col is 0. NULL for a NULL matrix or a negative index,
// NULL with error 5 for another index above kSpMaxSize and with error 4 when memory runs out.
// The address stays valid until sp_destroy.
double *sp_get_element(sp_matrix *m, int row, int col);

// Store or read the opaque initialisation information of an element (NULL element: nothing/NULL).
void sp_set_init_info(double *element, void *init_info);
void *sp_get_init_info(const double *element);

// Fill t with the four elements (a, a), (b, b), (b, a), (a, b) of an admittance between nodes a
// and b (first and second swapped when a is 0). 0, or 4 when an element cannot be made.
int sp_stamp_admittance(sp_matrix *m, int a, int b, sp_template *t);
// Fill t with (row1, col1), (row2, col2), (row2, col1), (row1, col2) (first and second swapped
// when first is the trash element). 0 or 4.
int sp_stamp_quad(sp_matrix *m, int row1, int row2, int col1, int col2, sp_template *t);
// Fill t with (eqn, pos), (pos, eqn), (eqn, neg), (neg, eqn) and add 1 to the real parts of the
// first two, -1 to those of the last two. 0 or 4.
int sp_stamp_ones(sp_matrix *m, int pos, int neg, int eqn, sp_template *t);

// Zero every value and the trash element; error, factored state and singular position reset.
void sp_clear(sp_matrix *m);

// Zero every element without initialisation information and hand every other one to loader
// (NULL loader: those are zeroed too); resets error, factored state and singular position.
// 0, or the loader's first non-zero result (error set to 2; later elements keep their values);
// 4 for a NULL matrix.
int sp_initialize(sp_matrix *m, sp_loader loader);

// Factor in place, ordering the matrix first when its structure is new: rhs (0-based, as for
// sp_solve, or NULL) only makes rows with a non-zero entry count as denser; rel_threshold in
// (0, 1] (otherwise the stored one, default 1e-3) and abs_threshold >= 0 (negative: the stored
// one, default 0) bound the accepted pivots; diag_pivoting non-zero prefers diagonal pivots.
// Returns the error code: 0, 1 (small pivot accepted, factorisation complete), 3 (singular) or
// 4 (memory); 4 for a NULL matrix.
int sp_order_and_factor(sp_matrix *m, const double *rhs, double rel_threshold,
                        double abs_threshold, int diag_pivoting);

// Factor with the stored order, no threshold; orders first (diagonal pivoting, stored relative
// threshold, absolute threshold 0) when the structure is new. Returns 0, 2 (exactly zero pivot)
// or the code of the ordering; 4 for a NULL matrix.
int sp_factor(sp_matrix *m);

// Choose per column how sp_factor refactors it: mode 1 by dense scatter, 2 by element pointers,
// 0 or 3 automatically by the column's counts. Only the first call after a creation or an
// enlargement has an effect.
void sp_partition(sp_matrix *m, int mode);

// Solve A x = b (sp_solve) or A^T x = b (sp_solve_transposed, no conjugation) with the factors;
// b and x hold at least the external size entries (twice that for a complex matrix) and may be
// the same array. Does nothing for a NULL argument or a matrix that is not factored.
void sp_solve(sp_matrix *m, const double *rhs, double *solution);
void sp_solve_transposed(sp_matrix *m, const double *rhs, double *solution);

// Last error code; 4 for a NULL matrix.
int sp_error(const sp_matrix *m);
// External row and column of the failing pivot when the error is 2 or 3, else 0 and 0.
void sp_singular_position(const sp_matrix *m, int *row, int *col);
// External size (largest external index seen, at least the created size) when external_flag is
// non-zero, else the internal size; 0 for a NULL matrix.
int sp_size(const sp_matrix *m, int external_flag);
// Number of fill-ins created by factorisations, and of elements (fill-ins included).
int sp_fillin_count(const sp_matrix *m);
int sp_element_count(const sp_matrix *m);

// Free the matrix and everything it holds (NULL: nothing).
void sp_destroy(sp_matrix *m);
