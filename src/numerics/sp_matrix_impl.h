// Layout of the sparse LU handle and the helpers shared by its storage and factorisation
// sources. Only the sp_matrix family includes this header.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "numerics/sp_matrix.h"

struct sp_element {
  double re;                 // value; after factoring the factor entry (1 / pivot on the diagonal)
  double im;                 // imaginary part, complex matrices
  int row;                   // internal row
  int col;                   // internal column
  sp_element *next_in_row;   // next element of the row, increasing column
  sp_element *next_in_col;   // next element of the column, increasing row
  void *init_info;           // opaque, NULL unless set by sp_set_init_info
};

// Elements are handed out in order from blocks that live until sp_destroy, so their addresses
// stay valid however the matrix grows.
struct sp_element_pool {
  std::vector<std::unique_ptr<sp_element[]>> blocks;  // owned
  sp_element *next = nullptr;                         // next free element of the last block
  std::size_t remaining = 0;                          // free elements left in the last block
};

constexpr unsigned kSpIdentifier = 0x772773;
constexpr int kSpMinimumSize = 6;
constexpr double kSpDefaultRelThreshold = 1e-3;
constexpr double kSpDefaultAbsThreshold = 0.0;
constexpr std::size_t kSpFirstElementsPerIndex = 6;
constexpr std::size_t kSpFirstFillinsPerIndex = 4;
constexpr std::size_t kSpElementsPerBlock = 31;
constexpr double kSpGrowthFactor = 1.5;
constexpr int kSpNoProduct = 2147483646;  // stands for "no Markowitz product found yet"

struct sp_matrix {
  double abs_threshold;                  // pivots of magnitude <= it are never chosen, >= 0
  int allocated_size;                    // room of the per-index vectors, >= size, >= 6
  int allocated_ext_size;                // room of the external-to-internal maps
  int complex;                           // 1: complex values
  int current_size;                      // internal indices handed out so far
  std::vector<sp_element *> diag;        // 1-based, allocated_size + 1: diagonal element or NULL
  std::vector<int> complex_direct;       // 1-based: refactor this column by dense scatter (complex)
  std::vector<int> real_direct;          // the same for real values
  int elements;                          // elements, fill-ins included
  int error;                             // last error code
  int ext_size;                          // largest external index seen, >= created size
  std::vector<int> ext_to_int_col;       // allocated_ext_size + 1; -1 not yet seen; [0] = 0
  std::vector<int> ext_to_int_row;       // the same for rows
  int factored;                          // 1: the values hold the factors
  int fillins;                           // fill-ins created
  std::vector<sp_element *> first_in_col;  // allocated_size + 1: column list heads
  std::vector<sp_element *> first_in_row;  // row list heads, valid once rows_linked
  unsigned identifier;                   // kSpIdentifier
  std::vector<double> intermediate;      // 2(n + 1): scratch of the solves and dense refactor
  std::vector<sp_element *> row_table;   // n + 1 scratch: element of each row during a pointer
                                         // refactor, last updated one during an elimination
  // During a factorisation at step s: for each column, the link (a list head or the next-in-column
  // field of an element above row s) that points at the column's first element in row s or
  // below; for each row the same at column s or right of it. The exchanges and searches start
  // there instead of walking the factored part from the list heads.
  std::vector<sp_element **> reduced_col_link;  // n + 1
  std::vector<sp_element **> reduced_row_link;  // n + 1
  int internal_vectors_allocated;        // 1: Markowitz vectors, direct flags, scratch exist
  std::vector<int> int_to_ext_col;       // allocated_size + 1, identity at first
  std::vector<int> int_to_ext_row;       // allocated_size + 1, identity at first
  std::vector<int> markowitz_row;        // n + 1: r(i), reduced row count minus 1
  std::vector<int> markowitz_col;        // n + 1: c(j), reduced column count minus 1
  std::vector<int> markowitz_prod;       // n + 2: r(i) x c(i); [s - 1] and [n + 1] scratch
  int max_row_count_lower;               // -1 after each ordering; not otherwise used
  int needs_ordering;                    // 1: the structure changed since the last ordering
  int odd_interchanges;                  // parity of the row and column exchanges
  int partitioned;                       // 1: the direct flags are valid
  int pivot_col_before;                  // internal column of the last pivot before exchange
  int pivot_row_before;                  // internal row of the last pivot before exchange
  char pivot_method;                     // s singleton, q quick diagonal, d diagonal, e entire
  int prev_complex;                      // complex at the last clear or initialisation
  double rel_threshold;                  // (0, 1], default 1e-3
  int reordered;                         // 1: an ordering has been done
  int rows_linked;                       // 1: the row lists exist
  int singular_col;                      // external column of a singular or zero pivot
  int singular_row;                      // external row of a singular or zero pivot
  int singletons;                        // zero Markowitz products (a hint)
  int size;                              // internal size n
  sp_element trash;                      // target of every access with row or column 0
  sp_element_pool element_pool;          // original elements
  sp_element_pool fillin_pool;           // fill-ins
};

// The element whose value starts at the given address.
inline sp_element *sp_element_of(double *value) { return reinterpret_cast<sp_element *>(value); }

// One complex or real value during the algorithms; a real matrix leaves im at 0 and the
// compiler drops it, so one body serves both element types.
struct sp_scalar {
  double re;
  double im;
};

template <bool Complex>
inline sp_scalar sp_load(const sp_element &e) {
  if constexpr (Complex) return {e.re, e.im};
  return {e.re, 0.0};
}

template <bool Complex>
inline void sp_store(sp_element &e, sp_scalar v) {
  e.re = v.re;
  if constexpr (Complex) e.im = v.im;
}

// Entry k of a 0-based vector (interleaved pairs when complex).
template <bool Complex>
inline sp_scalar sp_vector_get(const double *v, std::size_t k) {
  if constexpr (Complex) return {v[2 * k], v[2 * k + 1]};
  return {v[k], 0.0};
}

template <bool Complex>
inline void sp_vector_put(double *v, std::size_t k, sp_scalar x) {
  if constexpr (Complex) {
    v[2 * k] = x.re;
    v[2 * k + 1] = x.im;
  } else {
    v[k] = x.re;
  }
}

template <bool Complex>
inline sp_scalar sp_mul(sp_scalar a, sp_scalar b) {
  if constexpr (Complex) return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
  return {a.re * b.re, 0.0};
}

template <bool Complex>
inline sp_scalar sp_sub(sp_scalar a, sp_scalar b) {
  if constexpr (Complex) return {a.re - b.re, a.im - b.im};
  return {a.re - b.re, 0.0};
}

template <bool Complex>
inline bool sp_is_zero(sp_scalar a) {
  if constexpr (Complex) return a.re == 0.0 && a.im == 0.0;
  return a.re == 0.0;
}

// Create a fill-in at (row, col) in front of *link (a link of column col's list, in row order)
// and splice it into its row list, searching that list from *row_from (a link of the row's list
// at or before the place); NULL with error 4 when memory runs out.
sp_element *sp_create_fillin(sp_matrix &m, int row, int col, sp_element **link,
                             sp_element **row_from);

// Link every element into its row list (once, by the first ordering).
void sp_link_rows(sp_matrix &m);

// Make the Markowitz vectors, direct flags and scratch vectors for the current size; 0, or 4
// with the error set when memory runs out.
int sp_create_internal_vectors(sp_matrix &m);
