/*
 * Exercises a sparse linear solver through its C-style calls and, where those do not show the
 * outcome, through the fields of sp_matrix. The usual path creates a matrix, writes values through
 * element pointers, orders and factors, then solves for a right-hand side built from a known
 * solution. Refactorisation tests go round again with sp_clear and new values, relying on the
 * element structure staying in place. Callers use external 1-based numbers, with 0 for ground;
 * internal numbers follow first use and are permuted by pivoting. Vectors are 0-based arrays
 * indexed by external number minus one.
 */
#include "numerics/sp_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "numerics/sp_matrix_impl.h"

namespace {

// Ties sp_destroy to scope exit, so a matrix is released even when an ASSERT leaves the test
// early. unique_ptr does not call its deleter for a null pointer.
struct SpDeleter {
  void operator()(sp_matrix *m) const { sp_destroy(m); }
};
using SpPtr = std::unique_ptr<sp_matrix, SpDeleter>;

SpPtr make(int n, int complex_flag = 0) {
  // Starts at a value that is not the success code, so the check for 0 also proves that sp_create
  // wrote it.
  int error = -1;
  SpPtr m(sp_create(n, complex_flag, &error));
  // EXPECT rather than ASSERT, because the fatal form returns without a value and does not compile
  // in a function with a result.
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(error, 0);
  return m;
}

// Loads a dense row-major real matrix, skipping zeros unless keep_zeros.
void load(sp_matrix *m, const std::vector<std::vector<double>> &a, bool keep_zeros = false) {
  // Skipped zeros create no element, so the structure holds just the nonzeros. With keep_zeros the
  // position exists with value 0, which matters to tests on singular patterns. Values are
  // assigned, not added to what is there.
  for (size_t r = 0; r < a.size(); ++r)
    for (size_t c = 0; c < a[r].size(); ++c)
      if (keep_zeros || a[r][c] != 0.0) *sp_get_element(m, int(r) + 1, int(c) + 1) = a[r][c];
}

using Complex = std::complex<double>;
using Triplet = struct {
  int row, col;  // external, 1-based
  Complex value;
};

// Random sparse pattern that is regular by construction: rows come in pairs, most with a
// diagonal in [2, 4], some pairs with both diagonals missing and 4 on the two crossing entries
// instead (so exchanges are needed); the few random others are at most 0.5 in each part.
std::vector<Triplet> random_pattern(int n, int per_row, bool complex_values, std::uint32_t seed) {
  // The output sequence of mt19937 is fixed by the C++ standard, while that of the library
  // distributions is not. Drawing from the generator directly keeps the pattern, and the reference
  // hashes built on it, the same on different platforms.
  std::mt19937 gen(seed);
  // Maps a 32-bit draw to [-1, 1): 0 gives -1, and 2147483648 gives 0.5 * 2 - 1 = 0.
  auto unit = [&gen] { return double(gen()) / 4294967296.0 * 2.0 - 1.0; };
  std::vector<std::vector<bool>> used(n, std::vector<bool>(n, false));
  std::vector<Triplet> out;
  // Rows are taken two at a time, so n has to be even: with an odd n the last row would get no
  // large entry and the system could be singular. The callers use 80, 300 and 400.
  for (int r = 0; r + 1 < n; r += 2) {
    // About one pair in four gets the crossing entries. With r = 0 these are (1, 2) and (2, 1),
    // and neither (1, 1) nor (2, 2) can serve as a pivot at the start.
    if (gen() % 4 == 0) {
      out.push_back({r + 1, r + 2, {4.0, 0.0}});
      out.push_back({r + 2, r + 1, {4.0, 0.0}});
      used[r][r + 1] = used[r + 1][r] = true;
    } else {
      // Braced initialisers are evaluated left to right, so the real part is drawn before the
      // imaginary one. The imaginary draw happens in the complex case alone, so one seed gives
      // different patterns for real and complex systems.
      out.push_back({r + 1, r + 1, {3.0 + unit(), complex_values ? unit() : 0.0}});
      out.push_back({r + 2, r + 2, {3.0 + unit(), complex_values ? unit() : 0.0}});
    }
    // The diagonal places are marked even for a crossing pair, where they hold nothing. Otherwise
    // the random entries below could fill them and remove the need for exchanges.
    used[r][r] = used[r + 1][r + 1] = true;
  }
  for (int r = 0; r < n; ++r) {
    for (int k = 0; k < per_row; ++k) {
      const int c = int(gen() % unsigned(n));
      // A position may appear once only: load_triplets assigns while multiply adds, so a duplicate
      // would make the matrix and its right-hand side disagree. A skipped draw is not repeated, so
      // per_row is an upper limit on the extra entries of a row.
      if (used[r][c]) continue;
      used[r][c] = true;
      out.push_back({r + 1, c + 1, {0.5 * unit(), complex_values ? 0.5 * unit() : 0.0}});
    }
  }
  return out;
}

// An element pointer addresses the real part, with the imaginary part in the next double. Storing
// through it overwrites, so loading new values into an existing pattern needs no new elements.
void load_triplets(sp_matrix *m, const std::vector<Triplet> &t, bool complex_values) {
  for (const Triplet &e : t) {
    double *p = sp_get_element(m, e.row, e.col);
    p[0] = e.value.real();
    if (complex_values) p[1] = e.value.imag();
  }
}

// b = A x (or A^T x) for the triplets; vectors interleaved when complex.
std::vector<double> multiply(const std::vector<Triplet> &t, const std::vector<Complex> &x, bool complex_values,
                             bool transposed) {
  std::vector<Complex> b(x.size());
  for (const Triplet &e : t) {
    // The transpose is formed by swapping the roles of row and column. The value is used as it is,
    // without conjugation, to match sp_solve_transposed.
    const int out = transposed ? e.col : e.row;
    const int in = transposed ? e.row : e.col;
    b[out - 1] += e.value * x[in - 1];
  }
  // The result has n doubles for a real system and 2n for a complex one, in the order re, im, re,
  // im.
  std::vector<double> flat;
  for (const Complex &v : b) {
    flat.push_back(v.real());
    if (complex_values) flat.push_back(v.imag());
  }
  return flat;
}

// Entries vary along the vector, so a solution returned in the wrong order is noticed. The real
// parts stay within [0.5, 1.5], hence no entry vanishes and hides an error in its column.
std::vector<Complex> known_solution(int n, bool complex_values) {
  std::vector<Complex> x;
  for (int i = 0; i < n; ++i) x.push_back({1.0 + 0.5 * std::sin(i), complex_values ? std::cos(3.0 * i) : 0.0});
  return x;
}

void expect_solution(const std::vector<double> &got, const std::vector<Complex> &x, bool complex_values,
                     double tol, const char *what) {
  for (size_t i = 0; i < x.size(); ++i) {
    // Entry i sits at 2i and 2i + 1 when complex, so got must hold twice as many doubles as x has
    // entries.
    const double re = complex_values ? got[2 * i] : got[i];
    EXPECT_NEAR(re, x[i].real(), tol) << what << " entry " << i;
    if (complex_values) {
      EXPECT_NEAR(got[2 * i + 1], x[i].imag(), tol) << what << " entry " << i;
    }
  }
}

TEST(SpMatrix, CreateAcceptsZeroAndRejectsNegativeSizes) {
  int error = -1;
  SpPtr empty(sp_create(0, 0, &error));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sp_size(empty.get(), 0), 0);
  EXPECT_EQ(sp_size(empty.get(), 1), 0);
  // Even an empty matrix gets some internal room, separate from the size reported by sp_size.
  EXPECT_EQ(empty->allocated_size, 6);
  EXPECT_EQ(sp_factor(empty.get()), 0);  // nothing to factor
  EXPECT_EQ(sp_factor(empty.get()), 0);

  EXPECT_EQ(sp_create(-1, 0, &error), nullptr);
  EXPECT_EQ(error, kSpInvalidSize);
  // The error pointer is optional, on the failing path too.
  EXPECT_EQ(sp_create(-1, 1, nullptr), nullptr);
  // With a null matrix there is nowhere to store a code, so sp_error answers with the memory
  // error. A caller can therefore query the result of a failed sp_create directly.
  EXPECT_EQ(sp_error(nullptr), kSpNoMemory);
}

TEST(SpMatrix, GroundAccessesShareATrashElementOutsideTheMatrix) {
  SpPtr m = make(2);
  // Row 0 or column 0 stands for ground. Such accesses yield a real address, so stamping code can
  // write without testing for ground, and the element count stays at 0.
  double *trash = sp_get_element(m.get(), 0, 2);
  EXPECT_EQ(sp_get_element(m.get(), 2, 0), trash);
  EXPECT_EQ(sp_get_element(m.get(), 0, 0), trash);
  EXPECT_EQ(sp_element_count(m.get()), 0);
  // A value left in the trash element must not reach the factors: the solution is still 2 / 2 = 1
  // and 8 / 4 = 2.
  trash[0] = 5;
  load(m.get(), {{2, 0}, {0, 4}});
  ASSERT_EQ(sp_factor(m.get()), 0);
  std::vector<double> b = {2, 8};
  sp_solve(m.get(), b.data(), b.data());
  EXPECT_DOUBLE_EQ(b[0], 1);
  EXPECT_DOUBLE_EQ(b[1], 2);
  sp_clear(m.get());
  EXPECT_EQ(trash[0], 0);
  // sp_initialize resets the trash element as well as sp_clear does, so the value is set again to
  // check the second route.
  trash[0] = 3;
  EXPECT_EQ(sp_initialize(m.get(), nullptr), 0);
  EXPECT_EQ(trash[0], 0);
}

// Both an off-diagonal and a diagonal place are tried. Callers accumulate through these pointers,
// so a second element for the same place would split its value.
TEST(SpMatrix, SameElementTwiceIsOneElement) {
  SpPtr m = make(3);
  double *a = sp_get_element(m.get(), 2, 3);
  EXPECT_EQ(sp_get_element(m.get(), 2, 3), a);
  double *d = sp_get_element(m.get(), 1, 1);
  EXPECT_EQ(sp_get_element(m.get(), 1, 1), d);
  EXPECT_EQ(sp_element_count(m.get()), 2);
}

TEST(SpMatrix, InternalNumbersFollowFirstUse) {
  SpPtr m = make(0);
  *sp_get_element(m.get(), 7, 7) = 2;
  *sp_get_element(m.get(), 3, 3) = 4;
  // Selector 1 gives the external size, here the highest index used, and selector 0 the internal
  // size, the count of distinct indices: 7 and 2.
  EXPECT_EQ(sp_size(m.get(), 1), 7);
  EXPECT_EQ(sp_size(m.get(), 0), 2);
  EXPECT_EQ(m->ext_to_int_row[7], 1);
  EXPECT_EQ(m->ext_to_int_row[3], 2);
  ASSERT_EQ(sp_factor(m.get()), 0);
  // Vectors span the external size even though two unknowns exist. External 7 lives in b[6],
  // giving 6 / 2 = 3, and external 3 in b[2], giving 8 / 4 = 2.
  std::vector<double> b(7, 0.0);
  b[6] = 6;
  b[2] = 8;
  sp_solve(m.get(), b.data(), b.data());
  EXPECT_DOUBLE_EQ(b[6], 3);
  EXPECT_DOUBLE_EQ(b[2], 2);

  SpPtr larger = make(10);
  *sp_get_element(larger.get(), 7, 7) = 1;
  // The size given at creation is a lower limit on the external size, so using index 7 does not
  // shrink it from 10.
  EXPECT_EQ(sp_size(larger.get(), 1), 10);
}

TEST(SpMatrix, GrowsPastItsRoomWithScatteredIndices) {
  // Twelve external indices up to 400 on a matrix created for 2: both the external maps and the
  // internal vectors have to grow, and element addresses taken early stay valid.
  const int ext[] = {400, 17, 3, 250, 9, 1, 120, 33, 8, 77, 199, 5};
  const int n = 12;
  SpPtr m = make(2);
  std::vector<double *> diag;
  for (int i = 0; i < n; ++i) diag.push_back(sp_get_element(m.get(), ext[i], ext[i]));
  // Links neighbours in the order of ext, not by number, which gives a tridiagonal matrix under a
  // scattered numbering. With 4 on the diagonal and at most two entries of -1 beside it, the
  // system is diagonally dominant and so regular.
  for (int i = 0; i + 1 < n; ++i) {
    *sp_get_element(m.get(), ext[i], ext[i + 1]) = -1;
    *sp_get_element(m.get(), ext[i + 1], ext[i]) = -1;
  }
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(sp_get_element(m.get(), ext[i], ext[i]), diag[i]);
    *diag[i] = 4;
  }
  EXPECT_EQ(sp_size(m.get(), 1), 400);
  EXPECT_EQ(sp_size(m.get(), 0), n);
  ASSERT_EQ(sp_factor(m.get()), 0);
  // x = 1 everywhere: b = 4 - (number of neighbours).
  std::vector<double> b(400, 0.0);
  // The ends of the chain have one neighbour and get 3, the inner rows have two and get 2.
  for (int i = 0; i < n; ++i) b[ext[i] - 1] = 4.0 - ((i > 0) + (i + 1 < n));
  sp_solve(m.get(), b.data(), b.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[ext[i] - 1], 1.0, 1e-14) << ext[i];
}

TEST(SpMatrix, NegativeIndicesAndNullMatrixGiveNoElement) {
  SpPtr m = make(2);
  EXPECT_EQ(sp_get_element(m.get(), -1, 1), nullptr);
  EXPECT_EQ(sp_get_element(m.get(), 1, -3), nullptr);
  EXPECT_EQ(sp_get_element(nullptr, 1, 1), nullptr);
  EXPECT_EQ(sp_element_count(m.get()), 0);
  // A negative index is refused without leaving an error behind, unlike an index above the bound,
  // which sets kSpInvalidSize.
  EXPECT_EQ(sp_error(m.get()), 0);
}

TEST(SpMatrix, SolvesTwoByTwoInPlaceAndApart) {
  SpPtr m = make(2);
  // The determinant is 4 * 3 - 1 * 2 = 10, so b = (1, 2) gives x = ((3 - 2) / 10, (8 - 2) / 10) =
  // (0.1, 0.6).
  load(m.get(), {{4, 1}, {2, 3}});
  ASSERT_EQ(sp_factor(m.get()), 0);
  const std::vector<double> b = {1, 2};
  std::vector<double> x(2, -1);
  sp_solve(m.get(), b.data(), x.data());
  EXPECT_NEAR(x[0], 0.1, 1e-15);
  EXPECT_NEAR(x[1], 0.6, 1e-15);
  std::vector<double> same = b;
  sp_solve(m.get(), same.data(), same.data());
  // Compared exactly: solving in place has to run the same arithmetic as solving into a separate
  // vector, with no entry of b overwritten before it is read.
  EXPECT_EQ(same, x);
  // A^T = [[4, 2], [1, 3]]: (1, 2) -> (-0.1, 0.7).
  sp_solve_transposed(m.get(), b.data(), x.data());
  EXPECT_NEAR(x[0], -0.1, 1e-15);
  EXPECT_NEAR(x[1], 0.7, 1e-15);
}

TEST(SpMatrix, AntiDiagonalNeedsExchanges) {
  SpPtr m = make(2);
  // The zeros are not loaded, so the diagonal elements do not exist at all. The equations read x2
  // = 3 and x1 = 5, and exchanging rows or columns solves them without a fill-in.
  load(m.get(), {{0, 1}, {1, 0}});
  ASSERT_EQ(sp_factor(m.get()), 0);
  std::vector<double> b = {3, 5};
  sp_solve(m.get(), b.data(), b.data());
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(sp_fillin_count(m.get()), 0);
}

TEST(SpMatrix, DiagonalMatrixIsFactoredBySingletonsWithoutExchanges) {
  SpPtr m = make(4);
  load(m.get(), {{2, 0, 0, 0}, {0, -4, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 0.5}});
  ASSERT_EQ(sp_factor(m.get()), 0);
  // Each element is alone in its row and column, so the pivot search can settle on singletons and
  // the numbering stays as loaded.
  EXPECT_EQ(m->pivot_method, 's');
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(m->int_to_ext_row[i], i);
    EXPECT_EQ(m->int_to_ext_col[i], i);
  }
  EXPECT_EQ(m->odd_interchanges, 0);
  std::vector<double> b = {1, 1, 1, 1};
  sp_solve(m.get(), b.data(), b.data());
  // The values are signed powers of two, so their reciprocals are exact and plain equality is
  // right here.
  EXPECT_EQ(b, (std::vector<double>{0.5, -0.25, 0.125, 2}));
}

TEST(SpMatrix, EntireSearchTakesTheSmallestRatioAmongEqualProducts) {
  // Every element has product 1. Column 1's largest element (2, 1) has ratio 1 and is met first;
  // the larger (1, 2) only ties on ratio, and the smaller (1, 1) fails on it.
  SpPtr m = make(2);
  load(m.get(), {{1, 5}, {2, 1}});
  // The last argument 0 asks for the search over the entire matrix instead of the diagonal. Each
  // row and column holds two elements, hence the product (2 - 1) * (2 - 1) = 1 throughout.
  ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, -1.0, 0), 0);
  // Internal place 1 now stands for external row 2 and column 1, which is the element with value
  // 2.
  EXPECT_EQ(m->int_to_ext_row[1], 2);
  EXPECT_EQ(m->int_to_ext_col[1], 1);
  std::vector<double> b = {11, 4};  // x = (1, 2)
  sp_solve(m.get(), b.data(), b.data());
  EXPECT_NEAR(b[0], 1, 1e-15);
  EXPECT_NEAR(b[1], 2, 1e-15);
}

TEST(SpMatrix, ComplexSystemUsesInterleavedVectors) {
  // [[1+i, 2], [-i, 3-2i]] x = b with x = (1-i, 2+0.5i); A^T solves without conjugation.
  const std::vector<Triplet> a = {{1, 1, {1, 1}}, {1, 2, {2, 0}}, {2, 1, {0, -1}}, {2, 2, {3, -2}}};
  const std::vector<Complex> x = {{1, -1}, {2, 0.5}};
  SpPtr m = make(2, 1);
  load_triplets(m.get(), a, true);
  ASSERT_EQ(sp_factor(m.get()), 0);
  // Works out to (6 + i, 6 - 3.5i), stored as 6, 1, 6, -3.5; the first is (1 + i)(1 - i) + 2(2 +
  // 0.5i) = 2 + 4 + i.
  std::vector<double> b = multiply(a, x, true, false);
  ASSERT_EQ(b.size(), 4u);
  sp_solve(m.get(), b.data(), b.data());
  expect_solution(b, x, true, 1e-14, "plain");
  std::vector<double> bt = multiply(a, x, true, true);
  std::vector<double> xt(4);
  sp_solve_transposed(m.get(), bt.data(), xt.data());
  expect_solution(xt, x, true, 1e-14, "transposed");
}

// One parameter set: the number type, whether pivots are sought on the diagonal first, and the way
// the later refactorisation handles its columns.
struct RandomCase {
  const char *name;
  bool complex_values;
  int diag_pivoting;
  int partition_mode;  // of the refactorisation
};

class SpMatrixRandom : public ::testing::TestWithParam<RandomCase> {};

// Orders and solves once, then loads new values into the same structure and refactors. Both the
// plain and the transposed solve are checked after each factorisation, since they run through the
// factors in different directions.
TEST_P(SpMatrixRandom, FactorsSolvesAndRefactorsWithNewValues) {
  const RandomCase c = GetParam();
  const int n = 80;
  const std::vector<Triplet> first = random_pattern(n, 3, c.complex_values, 11);
  SpPtr m = make(n, c.complex_values);
  load_triplets(m.get(), first, c.complex_values);
  const std::vector<Complex> x = known_solution(n, c.complex_values);

  ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, 0.0, c.diag_pivoting), 0);
  std::vector<double> b = multiply(first, x, c.complex_values, false);
  sp_solve(m.get(), b.data(), b.data());
  expect_solution(b, x, c.complex_values, 1e-9, "ordered");
  std::vector<double> bt = multiply(first, x, c.complex_values, true);
  sp_solve_transposed(m.get(), bt.data(), bt.data());
  expect_solution(bt, x, c.complex_values, 1e-9, "ordered, transposed");

  // Same pattern, new values: the refactorisation keeps the order and creates nothing.
  std::vector<Triplet> second = first;
  for (Triplet &e : second) {
    // A common factor alone would scale the whole matrix and leave the pivot ratios unchanged;
    // adding 1 to the diagonal changes them too. In the real case a diagonal in [2, 4) becomes at
    // least 4, while the small entries reach at most 0.75, so the old pivots remain usable.
    e.value *= Complex(1.5, c.complex_values ? 0.25 : 0.0);
    if (e.row == e.col) e.value += 1.0;
  }
  const int fillins = sp_fillin_count(m.get());
  const int elements = sp_element_count(m.get());
  // A copy, not a reference, because the check below needs the order from before the
  // refactorisation.
  const std::vector<int> order = m->int_to_ext_row;
  // load_triplets writes the pattern's own elements alone, so the fill-ins would keep numbers from
  // the old factors if they were not cleared here.
  sp_clear(m.get());
  load_triplets(m.get(), second, c.complex_values);
  // Chosen after the ordering, when the final structure is known, and before sp_factor, because
  // the first choice sticks.
  sp_partition(m.get(), c.partition_mode);
  ASSERT_EQ(sp_factor(m.get()), 0);
  EXPECT_EQ(sp_fillin_count(m.get()), fillins);
  EXPECT_EQ(sp_element_count(m.get()), elements);
  EXPECT_EQ(m->int_to_ext_row, order);
  b = multiply(second, x, c.complex_values, false);
  sp_solve(m.get(), b.data(), b.data());
  expect_solution(b, x, c.complex_values, 1e-9, "refactored");
  bt = multiply(second, x, c.complex_values, true);
  sp_solve_transposed(m.get(), bt.data(), bt.data());
  expect_solution(bt, x, c.complex_values, 1e-9, "refactored, transposed");
}

// Mode 1 uses direct addressing, mode 2 pointers, and modes 0 and 3 leave the choice to the
// solver. The names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpMatrixRandom,
    ::testing::Values(RandomCase{"RealDiagDirect", false, 1, 1}, RandomCase{"RealDiagPointer", false, 1, 2},
                      RandomCase{"RealEntireAuto", false, 0, 0}, RandomCase{"ComplexDiagDirect", true, 1, 1},
                      RandomCase{"ComplexDiagPointer", true, 1, 2}, RandomCase{"ComplexEntireAuto", true, 0, 3}),
    [](const ::testing::TestParamInfo<RandomCase> &info) { return std::string(info.param.name); });

// FNV-1a over the pivot order: the internal-to-external row and column maps.
std::uint64_t order_hash(const sp_matrix &m) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::vector<int> *map : {&m.int_to_ext_row, &m.int_to_ext_col}) {
    for (int i = 1; i <= m.size; ++i) {
      // A whole 32-bit number is mixed in per step rather than single bytes, so the result differs
      // from a byte-wise FNV-1a of the same data. The reference values depend on this and on rows
      // being fed before columns.
      hash ^= static_cast<std::uint32_t>((*map)[i]);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// The pivot order of random systems, ordered afresh and then partly kept and partly reordered
// after new values, against the order this solver has always chosen for them: the searches and
// exchanges may find their places however they like, but not choose differently.
TEST(SpMatrix, RandomSystemsKeepTheirReferencePivotOrder) {
  struct Case {
    const char *name;
    int n;
    bool complex_values;
    int diag_pivoting;
    std::uint64_t first_order;  // order_hash after the first ordering
    int first_fillins;
    std::uint64_t second_order;  // after the new values
    int second_fillins;          // of both orderings together
  };
  // The constants depend on random_pattern, its seed and order_hash as much as on the solver, so a
  // change to those helpers alters them too. The last count includes the first: in the first case
  // 6521 - 6188 = 333 fill-ins come from the second ordering.
  const Case cases[] = {
      {"real, diagonal", 400, false, 1, 0x91c523ae2ab8645full, 6188, 0x5f91e69df9fd6889ull, 6521},
      {"real, entire", 300, false, 0, 0xc78ebbe570b49b21ull, 1435, 0xf4b83db127374833ull, 2272},
      {"complex, diagonal", 300, true, 1, 0xaf6caf1f92b18e49ull, 3857, 0xc99cbc07867f104bull, 4041},
  };
  for (const Case &c : cases) {
    const std::vector<Triplet> first = random_pattern(c.n, 2, c.complex_values, 29);
    SpPtr m = make(c.n, c.complex_values);
    load_triplets(m.get(), first, c.complex_values);
    ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, 0.0, c.diag_pivoting), 0) << c.name;
    // The hash is compared before the solution, as a different but valid order would still solve
    // the system accurately and pass the numeric check.
    EXPECT_EQ(order_hash(*m), c.first_order) << c.name;
    EXPECT_EQ(sp_fillin_count(m.get()), c.first_fillins) << c.name;
    const std::vector<Complex> x = known_solution(c.n, c.complex_values);
    std::vector<double> b = multiply(first, x, c.complex_values, false);
    sp_solve(m.get(), b.data(), b.data());
    expect_solution(b, x, c.complex_values, 1e-9, c.name);

    // New values of another draw on the same pattern: a strict threshold keeps the old pivots
    // for a while and reorders from the first that fails it.
    std::vector<Triplet> second = random_pattern(c.n, 2, c.complex_values, 29);
    std::mt19937 gen(31);
    // Each entry gets its own real factor between 0.25 and 4.246, the latter being 0.25 + 999 /
    // 250. Unequal factors change the ratios within a column, which is what makes some old pivots
    // fail.
    for (Triplet &e : second) e.value *= 0.25 + double(gen() % 1000) / 250.0;
    sp_clear(m.get());
    load_triplets(m.get(), second, c.complex_values);
    // The threshold of 0.5 replaces the 0.0 of the first ordering. Fill-ins from that ordering are
    // still in the structure and influence the new choices, so the result is not the order a fresh
    // matrix would get.
    ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.5, 0.0, c.diag_pivoting), 0) << c.name;
    EXPECT_EQ(order_hash(*m), c.second_order) << c.name;
    EXPECT_EQ(sp_fillin_count(m.get()), c.second_fillins) << c.name;
    b = multiply(second, x, c.complex_values, false);
    sp_solve(m.get(), b.data(), b.data());
    expect_solution(b, x, c.complex_values, 1e-9, c.name);
  }
}

TEST(SpMatrix, SizesAndIndicesBeyondTheBoundAreRefused) {
  int error = 0;
  EXPECT_EQ(sp_create(kSpMaxSize + 1, 0, &error), nullptr);
  EXPECT_EQ(error, kSpInvalidSize);
  SpPtr m = make(3);
  // Remembered to show that a refused index does not enlarge the external maps before it is
  // rejected.
  const int room = m->allocated_ext_size;
  for (int index : {kSpMaxSize + 1, INT32_MAX}) {
    EXPECT_EQ(sp_get_element(m.get(), index, 1), nullptr) << index;
    EXPECT_EQ(sp_error(m.get()), kSpInvalidSize);
    // The row is valid here and the column is not; the element count below shows that nothing was
    // created for such a half-valid place.
    EXPECT_EQ(sp_get_element(m.get(), 2, index), nullptr) << index;
  }
  EXPECT_EQ(m->allocated_ext_size, room);
  EXPECT_EQ(sp_size(m.get(), 1), 3);
  EXPECT_EQ(sp_element_count(m.get()), 0);
  // Ground accesses name no index of the matrix; the bound itself is an index like any other.
  EXPECT_EQ(sp_get_element(m.get(), 0, INT32_MAX), &m->trash.re);
  // The earlier refusals left an error code, yet a valid access still succeeds. Room grows to
  // exactly the bound, not past it.
  double *last = sp_get_element(m.get(), kSpMaxSize, kSpMaxSize);
  ASSERT_NE(last, nullptr);
  *last = 2.0;
  EXPECT_EQ(sp_size(m.get(), 1), kSpMaxSize);
  EXPECT_EQ(m->allocated_ext_size, kSpMaxSize);
}

TEST(SpMatrix, ErrorCodes) {
  // kFactor calls sp_factor on a fresh matrix, kOrderAbs10 orders with an absolute threshold of
  // 10, and kRefactor calls sp_factor on a matrix that already has an order.
  enum Call { kFactor, kOrderAbs10, kRefactor };
  struct Case {
    const char *name;
    std::vector<std::vector<double>> first;   // factored first when the call is kRefactor
    std::vector<std::vector<double>> values;  // loaded (zeros kept) for the call
    Call call;
    int code;
    int singular_row, singular_col;
  };
  // The refactor rows keep the old pivot order, so {{0, 1}, {2, 3}} reports a zero pivot although
  // it is regular. In the later-pivot row, elimination leaves 1 - 1 * 1 / 1 = 0 at (2, 2).
  // Position 0, 0 means that no singularity was met.
  const Case cases[] = {
      {"all zero", {}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, kFactor, kSpSingular, 1, 1},
      {"rank deficient", {}, {{1, 2}, {2, 4}}, kFactor, kSpSingular, 2, 2},
      {"empty row", {}, {{1, 2, 0}, {0, 0, 0}, {3, 0, 1}}, kFactor, kSpSingular, 2, 2},
      {"small pivot accepted", {}, {{4, 1}, {2, 3}}, kOrderAbs10, kSpSmallPivot, 0, 0},
      {"zero first pivot on refactor", {{4, 1}, {2, 3}}, {{0, 1}, {2, 3}}, kRefactor, kSpZeroPivot, 1, 1},
      {"zero later pivot on refactor", {{4, 1}, {2, 3}}, {{1, 1}, {1, 1}}, kRefactor, kSpZeroPivot, 2, 2},
      {"fine", {}, {{4, 1}, {2, 3}}, kFactor, kSpOk, 0, 0},
  };
  for (const Case &c : cases) {
    SpPtr m = make(int(c.values.size()));
    if (c.call == kRefactor) {
      load(m.get(), c.first);
      ASSERT_EQ(sp_factor(m.get()), 0) << c.name;
      sp_clear(m.get());
    }
    // Zeros are stored as elements here, so the zero pivots are found by value and not by a
    // missing element.
    load(m.get(), c.values, true);
    const int code = c.call == kOrderAbs10 ? sp_order_and_factor(m.get(), nullptr, 0.0, 10.0, 1) : sp_factor(m.get());
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(sp_error(m.get()), c.code) << c.name;
    int row = -1, col = -1;
    sp_singular_position(m.get(), &row, &col);
    EXPECT_EQ(row, c.singular_row) << c.name;
    EXPECT_EQ(col, c.singular_col) << c.name;
    // The codes are ordered: those up to kSpSmallPivot leave usable factors, and the higher ones
    // do not.
    EXPECT_EQ(m->factored, c.code <= kSpSmallPivot ? 1 : 0) << c.name;
  }
}

TEST(SpMatrix, SmallPivotFactorisationStillSolves) {
  SpPtr m = make(2);
  load(m.get(), {{4, 1}, {2, 3}});
  // All entries lie below the absolute threshold of 10, so the code warns about the pivots, but
  // the factors are complete and the solution is the usual (0.1, 0.6).
  ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, 10.0, 1), kSpSmallPivot);
  std::vector<double> b = {1, 2};
  sp_solve(m.get(), b.data(), b.data());
  EXPECT_NEAR(b[0], 0.1, 1e-15);
  EXPECT_NEAR(b[1], 0.6, 1e-15);
}

TEST(SpMatrix, SingularPositionNamesTheFirstInternalIndex) {
  // External 3 is seen first, so it is internal 1, where the all-zero matrix fails.
  SpPtr n = make(3);
  *sp_get_element(n.get(), 3, 3) = 0;
  *sp_get_element(n.get(), 1, 1) = 0;
  *sp_get_element(n.get(), 2, 2) = 0;
  // The position comes back in external numbers, so 3 is expected and not the internal 1.
  EXPECT_EQ(sp_factor(n.get()), kSpSingular);
  int row = 0, col = 0;
  sp_singular_position(n.get(), &row, &col);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 3);
}

TEST(SpMatrix, NewElementAfterFactoringOrdersAgain) {
  SpPtr m = make(3);
  load(m.get(), {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}});
  ASSERT_EQ(sp_factor(m.get()), 0);
  EXPECT_EQ(m->needs_ordering, 0);
  sp_clear(m.get());
  load(m.get(), {{4, 1, 2}, {1, 4, 1}, {0, 1, 4}});  // (1, 3) is new
  // Creating the element raises the flag at once, before the next factorisation. The old order has
  // no fill-ins planned for the new place, so it cannot be reused.
  EXPECT_EQ(m->needs_ordering, 1);
  ASSERT_EQ(sp_factor(m.get()), 0);
  std::vector<double> b = {7, 6, 5};  // x = (1, 1, 1)
  sp_solve(m.get(), b.data(), b.data());
  for (double v : b) EXPECT_NEAR(v, 1, 1e-15);
}

TEST(SpMatrix, FailedReorderingIsNotReusedByTheNextFactorisation) {
  // The second values fail the old first pivot and turn out singular part-way through the new
  // ordering, whose exchanges leave the structure without the fill-ins the exchanged order needs.
  // The third values, regular again, must be ordered afresh: a refactorisation over that
  // structure returns 0 with a wrong solution.
  const std::vector<std::vector<double>> good = {{6, 0, 0, 0}, {0, 5, 0, 3}, {3, 2, 6, 0}, {0, 1, 1, 6}};
  std::vector<std::vector<double>> singular = good;
  singular[0][0] = 0;
  singular[2] = {0, 0, 0, 0};
  singular[3] = {0, 0, 0, 0};
  SpPtr m = make(4);
  load(m.get(), good);
  ASSERT_EQ(sp_factor(m.get()), 0);
  sp_clear(m.get());
  // Walks the pattern of good so that the zeros land in elements that exist. Loading singular with
  // its zeros kept would create more elements, and without them would skip these.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (good[r][c] != 0) *sp_get_element(m.get(), r + 1, c + 1) = singular[r][c];
  EXPECT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, 0.0, 1), kSpSingular);
  sp_clear(m.get());
  load(m.get(), good);
  ASSERT_EQ(sp_factor(m.get()), 0);
  std::vector<double> b = {6, 8, 11, 8};  // x = 1
  sp_solve(m.get(), b.data(), b.data());
  for (double v : b) EXPECT_NEAR(v, 1, 1e-14);
}

TEST(SpMatrix, KeepsTheOldOrderWhileItsPivotsHold) {
  SpPtr m = make(3);
  load(m.get(), {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}});
  ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, 0.0, 1), 0);
  // Both maps are copied, since an exchange of columns alone would leave the row map unchanged.
  const std::vector<int> rows = m->int_to_ext_row, cols = m->int_to_ext_col;
  sp_clear(m.get());
  load(m.get(), {{5, 2, 0}, {1, 6, 1}, {0, 3, 7}});
  ASSERT_EQ(sp_order_and_factor(m.get(), nullptr, 0.0, 0.0, 1), 0);
  EXPECT_EQ(m->int_to_ext_row, rows);
  EXPECT_EQ(m->int_to_ext_col, cols);
  std::vector<double> b = {7, 8, 10};  // x = 1
  sp_solve(m.get(), b.data(), b.data());
  for (double v : b) EXPECT_NEAR(v, 1, 1e-15);
}

TEST(SpMatrix, RightHandSideOnlyWeighsTheOrdering) {
  SpPtr m = make(2);
  load(m.get(), {{4, 1}, {2, 3}});
  const std::vector<double> rhs = {1, 2};
  // The right-hand side is passed to the ordering as a hint; the factors must still belong to the
  // matrix alone and give the same (0.1, 0.6).
  ASSERT_EQ(sp_order_and_factor(m.get(), rhs.data(), 0.0, 0.0, 1), 0);
  std::vector<double> x(2);
  sp_solve(m.get(), rhs.data(), x.data());
  EXPECT_NEAR(x[0], 0.1, 1e-15);
  EXPECT_NEAR(x[1], 0.6, 1e-15);
}

// Writes a value that encodes its position, such as 100 * 2 + 1 = 201 for row 2, column 1, and
// puts the tag in the imaginary part. A negative tag fails before anything is written.
int tagged_loader(double *element, void *info, int row, int col) {
  const int tag = *static_cast<int *>(info);
  if (tag < 0) return 7;
  element[0] = 100.0 * row + col;
  element[1] = tag;
  return 0;
}

TEST(SpMatrix, InitializeZeroesPlainElementsAndLoadsTaggedOnes) {
  SpPtr m = make(2, 1);
  int tag = 9;
  double *tagged = sp_get_element(m.get(), 2, 1);
  double *plain = sp_get_element(m.get(), 1, 1);
  plain[0] = plain[1] = 5;
  sp_set_init_info(tagged, &tag);
  EXPECT_EQ(sp_get_init_info(tagged), &tag);
  EXPECT_EQ(sp_get_init_info(plain), nullptr);
  EXPECT_EQ(sp_initialize(m.get(), tagged_loader), 0);
  EXPECT_EQ(tagged[0], 201);
  EXPECT_EQ(tagged[1], 9);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 0);

  int failing = -1;
  sp_set_init_info(tagged, &failing);
  // The loader's own code is returned unchanged, while sp_error holds the solver's code instead.
  // The next successful sp_initialize clears it.
  EXPECT_EQ(sp_initialize(m.get(), tagged_loader), 7);
  EXPECT_EQ(sp_error(m.get()), kSpZeroPivot);
  // No loader: tagged elements are zeroed like the others.
  EXPECT_EQ(sp_initialize(m.get(), nullptr), 0);
  EXPECT_EQ(tagged[0], 0);
  EXPECT_EQ(sp_error(m.get()), 0);
  EXPECT_EQ(sp_initialize(nullptr, nullptr), kSpNoMemory);
}

TEST(SpMatrix, SwitchingToRealDropsImaginaryPartsOnInitialize) {
  SpPtr m = make(1, 1);
  double *e = sp_get_element(m.get(), 1, 1);
  e[0] = 2;
  e[1] = 3;
  sp_set_real(m.get());
  int tag = 1;
  sp_set_init_info(e, &tag);
  // The loader sets the real part alone, so the 0 found in e[1] comes from sp_initialize, which
  // clears the imaginary part left from the complex phase.
  EXPECT_EQ(sp_initialize(m.get(), [](double *v, void *, int, int) { v[0] = 4; return 0; }), 0);
  EXPECT_EQ(e[0], 4);
  EXPECT_EQ(e[1], 0);
  sp_set_complex(m.get());
  EXPECT_EQ(m->complex, 1);
}

TEST(SpMatrix, StampTemplatesPickTheirElements) {
  SpPtr m = make(3);
  double *trash = sp_get_element(m.get(), 0, 0);
  sp_template t{};
  // Node 0 is ground, so three of the four places fall on the trash element. The one live element
  // is put in first, even though node 3 is the second argument.
  ASSERT_EQ(sp_stamp_admittance(m.get(), 0, 3, &t), 0);
  EXPECT_EQ(t.first, sp_get_element(m.get(), 3, 3));
  EXPECT_EQ(t.second, trash);
  EXPECT_EQ(t.third_negated, trash);
  EXPECT_EQ(t.fourth_negated, trash);
  ASSERT_EQ(sp_stamp_admittance(m.get(), 1, 2, &t), 0);
  EXPECT_EQ(t.first, sp_get_element(m.get(), 1, 1));
  EXPECT_EQ(t.second, sp_get_element(m.get(), 2, 2));
  EXPECT_EQ(t.third_negated, sp_get_element(m.get(), 2, 1));
  EXPECT_EQ(t.fourth_negated, sp_get_element(m.get(), 1, 2));
  // Rows are 0 and 2, columns 1 and 3. The place in row 0 is ground, so (2, 3) moves up to first
  // and the trash element takes second.
  ASSERT_EQ(sp_stamp_quad(m.get(), 0, 2, 1, 3, &t), 0);
  EXPECT_EQ(t.first, sp_get_element(m.get(), 2, 3));
  EXPECT_EQ(t.second, trash);
  EXPECT_EQ(t.third_negated, sp_get_element(m.get(), 2, 1));
  // Unlike the other two templates, this one also writes the values: +1 for node 1 and -1 for node
  // 2, in row 3 and in column 3.
  ASSERT_EQ(sp_stamp_ones(m.get(), 1, 2, 3, &t), 0);
  EXPECT_EQ(t.first, sp_get_element(m.get(), 3, 1));
  EXPECT_EQ(t.second, sp_get_element(m.get(), 1, 3));
  EXPECT_EQ(t.third_negated, sp_get_element(m.get(), 3, 2));
  EXPECT_EQ(t.fourth_negated, sp_get_element(m.get(), 2, 3));
  EXPECT_EQ(*t.first, 1);
  EXPECT_EQ(*t.second, 1);
  EXPECT_EQ(*t.third_negated, -1);
  EXPECT_EQ(*t.fourth_negated, -1);
  // A place that cannot be obtained and a missing template are both reported with the memory code.
  EXPECT_EQ(sp_stamp_ones(m.get(), 1, -2, 3, &t), kSpNoMemory);
  EXPECT_EQ(sp_stamp_quad(m.get(), 1, 2, 1, 2, nullptr), kSpNoMemory);
}

TEST(SpMatrix, ClearResetsValuesErrorAndPosition) {
  SpPtr m = make(2, 1);
  load(m.get(), {{1, 2}, {2, 4}});
  double *e = sp_get_element(m.get(), 1, 1);
  ASSERT_EQ(sp_factor(m.get()), kSpSingular);
  // load fills real parts only, so an imaginary part is set by hand to show that sp_clear resets
  // both.
  e[1] = 3;
  sp_clear(m.get());
  EXPECT_EQ(sp_error(m.get()), 0);
  int row = -1, col = -1;
  sp_singular_position(m.get(), &row, &col);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 0);
}

TEST(SpMatrix, SolveWithoutFactorsLeavesTheSolutionAlone) {
  SpPtr m = make(2);
  load(m.get(), {{4, 1}, {2, 3}});
  // The -7 entries are markers: any write to the solution vector would replace them.
  std::vector<double> b = {1, 2}, x = {-7, -7};
  sp_solve(m.get(), b.data(), x.data());
  sp_solve_transposed(m.get(), b.data(), x.data());
  EXPECT_EQ(x, (std::vector<double>{-7, -7}));
  ASSERT_EQ(sp_factor(m.get()), 0);
  // A new index enlarges the matrix and discards the scratch of the old factors.
  *sp_get_element(m.get(), 3, 3) = 1;
  std::vector<double> b3 = {1, 2, 3}, x3 = {-7, -7, -7};
  sp_solve(m.get(), b3.data(), x3.data());
  EXPECT_EQ(x3, (std::vector<double>{-7, -7, -7}));
  // These two calls have no result to compare; the test is that they return.
  sp_solve(nullptr, b3.data(), x3.data());
  sp_solve(m.get(), nullptr, x3.data());
}

TEST(SpMatrix, PartitionModesChooseTheRefactorisation) {
  // A dense 4 x 4 is worth the scatter for its later columns; a diagonal never is.
  SpPtr dense = make(4);
  load(dense.get(), {{5, 1, 1, 1}, {1, 5, 1, 1}, {1, 1, 5, 1}, {1, 1, 1, 5}});
  ASSERT_EQ(sp_factor(dense.get()), 0);
  sp_partition(dense.get(), 0);
  // Steps are numbered from 1, so index 4 is the last column, the one with the most updates from
  // earlier columns.
  EXPECT_EQ(dense->real_direct[4], 1);
  SpPtr diagonal = make(3);
  load(diagonal.get(), {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  ASSERT_EQ(sp_factor(diagonal.get()), 0);
  sp_partition(diagonal.get(), 3);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(diagonal->real_direct[k], 0);
  sp_partition(diagonal.get(), 1);  // only the first call counts
  EXPECT_EQ(diagonal->real_direct[2], 0);
}

}  // namespace
