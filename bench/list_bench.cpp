// Sorted insertion and lookup in the list (binary search over its index cache), against
// std::multiset doing the same work.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "foundation/list.h"

namespace {

// Comparing instead of returning x - y avoids signed overflow: for 2000000000 and -2000000000 the
// difference does not fit an int.
int int_compare(const void *a, const void *b) {
  int x = *static_cast<const int *>(a);
  int y = *static_cast<const int *>(b);
  return x == y ? 0 : (x > y ? 1 : -1);
}

// The fixed seed gives each benchmark the same values for a given n. Outputs above INT_MAX become
// negative, so both signs occur.
std::vector<int> random_values(int64_t n) {
  std::mt19937 random(1);
  std::vector<int> values(static_cast<size_t>(n));
  for (int &v : values) v = static_cast<int>(random());
  return values;
}

void BM_ListInsertSorted(benchmark::State &state) {
  std::vector<int> values = random_values(state.range(0));
  for (auto _ : state) {
    list *lst = nullptr;
    // The loop variable is a reference, so &v points into values, which outlives the list, and not
    // at a per-pass copy.
    for (int &v : values) list_insert_dup(&lst, &v, 0, int_compare, nullptr);
    benchmark::DoNotOptimize(lst);
    obj_release(lst);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ListFind(benchmark::State &state) {
  std::vector<int> values = random_values(state.range(0));
  list *lst = nullptr;
  for (int &v : values) list_insert_dup(&lst, &v, 0, int_compare, nullptr);
  for (auto _ : state) {
    // The list is built before the timed loop and searched only for values inserted into it.
    for (int &v : values) benchmark::DoNotOptimize(list_find(lst, &v, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  obj_release(lst);
}

// Reference: the standard ordered container.
void BM_MultisetInsert(benchmark::State &state) {
  std::vector<int> values = random_values(state.range(0));
  for (auto _ : state) {
    // The set is destroyed inside the timed loop, so teardown counts here as obj_release does in
    // BM_ListInsertSorted.
    std::multiset<int, std::greater<int>> set(values.begin(), values.end());
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ListInsertSorted)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ListFind)->Arg(1000)->Arg(10000);
BENCHMARK(BM_MultisetInsert)->Arg(1000)->Arg(10000);
