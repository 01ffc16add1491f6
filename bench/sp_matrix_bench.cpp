// Factor and solve of a banded system of 3,000 rows and of random sparse systems (a diagonal and
// two random elements per row) of 1,000 and 3,000 rows: first factorisation with ordering,
// refactorisation in the stored order, and a dense LU of the same matrix through LAPACK as the
// reference. Arguments: kind (0 banded, 1 random), rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "numerics/sp_matrix.h"

extern "C" {
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda,
             const int *ipiv, double *b, const int *ldb, int *info, std::size_t trans_length);
}

namespace {

constexpr int kHalfBandwidth = 2;       // pentadiagonal
constexpr int kRandomPerRow = 2;        // off-diagonal elements per row of the random matrix

struct Entry {
  int row, col;  // 1-based
  double value;
};

std::vector<Entry> banded_matrix(int n) {
  std::vector<Entry> out;
  for (int r = 1; r <= n; ++r)
    for (int c = std::max(1, r - kHalfBandwidth); c <= std::min(n, r + kHalfBandwidth); ++c)
      out.push_back({r, c, r == c ? 6.0 : -1.0 / (1 + std::abs(r - c))});
  return out;
}

std::vector<Entry> random_matrix(int n) {
  std::mt19937 gen(2024);
  std::vector<Entry> out;
  for (int r = 1; r <= n; ++r) {
    out.push_back({r, r, 4.0 + double(gen() % 100) / 100.0});
    for (int k = 0; k < kRandomPerRow; ++k) {
      const int c = 1 + int(gen() % unsigned(n));
      if (c != r) out.push_back({r, c, double(gen() % 200) / 100.0 - 1.0});
    }
  }
  return out;
}

std::vector<Entry> matrix_of(int kind, int n) { return kind == 0 ? banded_matrix(n) : random_matrix(n); }

struct SpDeleter {
  void operator()(sp_matrix *m) const { sp_destroy(m); }
};

std::unique_ptr<sp_matrix, SpDeleter> assemble(int n, const std::vector<Entry> &entries,
                                               std::vector<double *> *addresses) {
  std::unique_ptr<sp_matrix, SpDeleter> m(sp_create(n, 0, nullptr));
  for (const Entry &e : entries) {
    double *p = sp_get_element(m.get(), e.row, e.col);
    *p += e.value;  // the random matrix may name an element twice
    if (addresses) addresses->push_back(p);
  }
  return m;
}

void label(benchmark::State &state, int kind, int n) {
  state.SetLabel(kind == 0 ? "banded" : "random");
  state.SetItemsProcessed(state.iterations() * n);
}

// Assembly, ordering, factorisation and one solve, as a fresh matrix sees them.
void BM_SparseOrderFactorSolve(benchmark::State &state) {
  const int kind = int(state.range(0));
  const int n = int(state.range(1));
  const std::vector<Entry> entries = matrix_of(kind, n);
  std::vector<double> b(n, 1.0);
  int fillins = 0;
  for (auto _ : state) {
    auto m = assemble(n, entries, nullptr);
    if (sp_factor(m.get()) != 0) state.SkipWithError("factorisation failed");
    sp_solve(m.get(), b.data(), b.data());
    fillins = sp_fillin_count(m.get());
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["fillins"] = fillins;
  state.counters["elements"] = double(entries.size());
  label(state, kind, n);
}

// New values in the same structure: reload, refactor in the stored order, solve.
void BM_SparseRefactorSolve(benchmark::State &state) {
  const int kind = int(state.range(0));
  const int n = int(state.range(1));
  const std::vector<Entry> entries = matrix_of(kind, n);
  std::vector<double *> addresses;
  auto m = assemble(n, entries, &addresses);
  if (sp_factor(m.get()) != 0) state.SkipWithError("factorisation failed");
  std::vector<double> b(n, 1.0);
  for (auto _ : state) {
    sp_clear(m.get());
    for (size_t i = 0; i < entries.size(); ++i) *addresses[i] += entries[i].value;
    if (sp_factor(m.get()) != 0) state.SkipWithError("refactorisation failed");
    sp_solve(m.get(), b.data(), b.data());
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["fillins"] = sp_fillin_count(m.get());
  label(state, kind, n);
}

// The same matrix through the dense LU of LAPACK (copy, dgetrf, dgetrs).
void BM_DenseLuSolve(benchmark::State &state) {
  const int kind = int(state.range(0));
  const int n = int(state.range(1));
  std::vector<double> dense(size_t(n) * n, 0.0);
  for (const Entry &e : matrix_of(kind, n)) dense[size_t(e.col - 1) * n + (e.row - 1)] += e.value;
  std::vector<double> work(dense.size());
  std::vector<int> pivots(n);
  std::vector<double> b(n, 1.0);
  const int one = 1;
  for (auto _ : state) {
    work = dense;
    int info = 0;
    dgetrf_(&n, &n, work.data(), &n, pivots.data(), &info);
    if (info != 0) state.SkipWithError("dgetrf failed");
    dgetrs_("N", &n, &one, work.data(), &n, pivots.data(), b.data(), &n, &info, 1);
    benchmark::DoNotOptimize(b.data());
  }
  label(state, kind, n);
}

void systems(benchmark::internal::Benchmark *b) {
  b->Args({0, 3000})->Args({1, 1000})->Args({1, 3000})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SparseOrderFactorSolve)->Apply(systems);
BENCHMARK(BM_SparseRefactorSolve)->Apply(systems);
BENCHMARK(BM_DenseLuSolve)->Apply(systems);

}  // namespace
