// Element access of dense matrices, the inner loop of the later numerical code: column sums read
// through tlmx_get (one tlmx_set per column) and accumulated through tlmx_get and tlmx_add on
// every element, each next to the same sum over a plain column-major array. The "allocs" counter
// is the number of heap allocations per iteration of the timed loop (0 expected).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/tlmx.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
}

namespace {

uint64_t g_allocations = 0;

constexpr int32_t kRows = 4096;
constexpr int32_t kCols = 16;

tlmx *filled_matrix() {
  tlmx *m = tlmx_new(kRows, kCols, 0, nullptr);
  for (int32_t c = 0; c < kCols; ++c)
    for (int32_t r = 0; r < kRows; ++r) tlmx_set(m, r, c, 0.001 * r - 0.5 * c);
  return m;
}

std::vector<double> filled_array() {
  std::vector<double> a(size_t(kRows) * kCols);
  for (int32_t c = 0; c < kCols; ++c)
    for (int32_t r = 0; r < kRows; ++r) a[size_t(r) + size_t(c) * kRows] = 0.001 * r - 0.5 * c;
  return a;
}

void report(benchmark::State &state, uint64_t allocations) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows * kCols);
  state.counters["allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

void BM_PlainColumnSum(benchmark::State &state) {
  std::vector<double> a = filled_array();
  std::vector<double> sums(kCols);
  for (auto _ : state) {
    for (int32_t c = 0; c < kCols; ++c) {
      double s = 0.0;
      for (int32_t r = 0; r < kRows; ++r) s += a[size_t(r) + size_t(c) * kRows];
      sums[size_t(c)] = s;
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  report(state, 0);
}

// Runs sum_columns(m, sums) in the timed loop over a filled matrix and a 1 x kCols result.
template <class SumColumns>
void run_on_matrix(benchmark::State &state, SumColumns sum_columns) {
  tlmx *m = filled_matrix();
  tlmx *sums = tlmx_new(1, kCols, 0, nullptr);
  uint64_t before = g_allocations;
  for (auto _ : state) {
    sum_columns(m, sums);
    benchmark::ClobberMemory();
  }
  report(state, g_allocations - before);
  obj_release(sums);
  obj_release(m);
}

void BM_TlmxGetColumnSum(benchmark::State &state) {
  run_on_matrix(state, [](tlmx *m, tlmx *sums) {
    for (int32_t c = 0; c < kCols; ++c) {
      double s = 0.0;
      for (int32_t r = 0; r < kRows; ++r) s += tlmx_get(m, r, c);
      tlmx_set(sums, 0, c, s);
    }
  });
}

void BM_PlainColumnAccumulate(benchmark::State &state) {
  std::vector<double> a = filled_array();
  std::vector<double> sums(kCols);
  for (auto _ : state) {
    for (int32_t c = 0; c < kCols; ++c) {
      sums[size_t(c)] = 0.0;
      for (int32_t r = 0; r < kRows; ++r) {
        sums[size_t(c)] += a[size_t(r) + size_t(c) * kRows];
        benchmark::ClobberMemory();  // keeps the sum in memory, as an element write does
      }
    }
    benchmark::DoNotOptimize(sums.data());
  }
  report(state, 0);
}

void BM_TlmxGetAddColumnAccumulate(benchmark::State &state) {
  run_on_matrix(state, [](tlmx *m, tlmx *sums) {
    for (int32_t c = 0; c < kCols; ++c) {
      tlmx_set(sums, 0, c, 0.0);
      for (int32_t r = 0; r < kRows; ++r) tlmx_add(sums, 0, c, tlmx_get(m, r, c));
    }
  });
}

}  // namespace

// Counts the heap allocations of the process (the library allocates through calloc).
extern "C" void *malloc(size_t size) {
  ++g_allocations;
  return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
  ++g_allocations;
  return __libc_calloc(count, size);
}

BENCHMARK(BM_PlainColumnSum);
BENCHMARK(BM_TlmxGetColumnSum);
BENCHMARK(BM_PlainColumnAccumulate);
BENCHMARK(BM_TlmxGetAddColumnAccumulate);
