// The amplitude-dependent pulse sets as the nonlinear CTLE stage runs them, one waveform block per
// call, over three levels of 256-tap impulses: a wave that moves to another set every 100 samples
// and one that stays in one set, against the bare block FIR over the same wave. Argument: samples
// per call. The "allocs_per_block" counter counts heap allocations per call after the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "channel/npul.h"
#include "common/alloc_counter.h"
#include "foundation/obj.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/blkflt.h"
#include "numerics/tlmx.h"

namespace {

constexpr int64_t kTaps = 256;
constexpr double kLevels[] = {0.1, 0.2, 0.4};
constexpr int64_t kRunLength = 100;

// The impulse of level k: a decaying oscillation, different per level.
std::vector<double> impulse_of(int k) {
  std::mt19937 random(static_cast<unsigned>(11 + k));
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> h(kTaps);
  double envelope = 1.0;
  for (double &v : h) {
    v = envelope * value(random);
    envelope *= 0.98;
  }
  return h;
}

// A step column whose impulse at the module's time step is impulse_of(k): kTaps + 1 rows, the
// last one dropped when the step is put on the time grid.
tlmx *step_of(int k) {
  const std::vector<double> h = impulse_of(k);
  tlmx *step = tlmx_new(kTaps + 1, 1, 0, nullptr);
  double *v = static_cast<double *>(step->data);
  double sum = 0.0;
  for (int64_t i = 0; i < kTaps; ++i) v[i] = (sum += h[size_t(i)]);
  v[kTaps] = sum;
  return step;
}

// A module tree with the three levels extracted at dt = 1, code 0, a gain table and the absolute
// input.
tnode *module_tree() {
  tnode *root = tree_new_top("nlcte");
  tree_add_node(root, tree_parse("(dt 1)"));
  tree_add_node(root, tree_parse("(bitp 32)"));
  tnode *files = tree_parse("(ctlestepfiles (codesel 0) (coderange 0 0 0) (gain))");
  tree_add_node(root, files);
  // The gain table of the code file, looked up at |x| as the loaded module does.
  tlmx *gain = tlmx_new(3, 2, 0, nullptr);
  const double gains[] = {1.0, 1.0, 1.05};
  for (int k = 0; k < 3; ++k) {
    tlmx_set(gain, k, 0, kLevels[k]);
    tlmx_set(gain, k, 1, gains[k]);
  }
  tree_add_userdata(tree_find_child(files, "gain"), gain, obj_take_release(gain));
  tnode *controls = options_controls(root);
  tree_add_node(controls, tree_parse("(npul_input_scale (absin))"));
  tree_add_node(controls, tree_parse("(same_size_npul)"));
  tree_add_node(controls, tree_parse("(npul_abs_input)"));
  tnode *extracted = tree_parse("(extractednpul (dt 1) (isstep) (npul))");
  tnode *npul = tree_find_child(extracted, "npul");
  for (int k = 0; k < 3; ++k) {
    tnode *level = tree_new_list(std::to_string(kLevels[k]).c_str());
    tlmx *step = step_of(k);
    tree_add_userdata(level, step, obj_take_release(step));
    tree_add_node(npul, level);
  }
  tree_add_node(root, extracted);
  return root;
}

// A wave of count samples of random sign whose magnitude lies in the range of the first set,
// or, when switching, alternates between the first and the third set every kRunLength samples.
std::vector<double> wave(int64_t count, bool switching) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> spread(0.0, 0.09);
  std::bernoulli_distribution sign(0.5);
  std::vector<double> x(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const bool high = switching && (i / kRunLength) % 2 == 1;
    const double magnitude = (high ? 0.4 : 0.1) + spread(random);
    x[size_t(i)] = sign(random) ? magnitude : -magnitude;
  }
  return x;
}

void run_npul(benchmark::State &state, bool switching) {
  const int64_t block = state.range(0);
  tnode *tree = module_tree();
  const std::vector<double> x = wave(block, switching);
  std::vector<double> y = x;
  npul_getwave(y.data(), block, tree);  // the first block builds the sets and the filter
  const long before = korvex_test::allocation_count();
  for (auto _ : state) {
    y = x;
    npul_getwave(y.data(), block, tree);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_block"] =
      double(korvex_test::allocation_count() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * block);
  obj_release(tree);
}

void BM_NpulGetwaveSteady(benchmark::State &state) { run_npul(state, false); }
void BM_NpulGetwaveSwitching(benchmark::State &state) { run_npul(state, true); }

// Reference: the block FIR with the first set's impulse over the same steady wave.
void BM_BlkfltBare(benchmark::State &state) {
  const int64_t block = state.range(0);
  const std::vector<double> h = impulse_of(0);
  blkflt *f = blkflt_new(0.0, h.data(), kTaps);
  const std::vector<double> x = wave(block, false);
  std::vector<double> y = x;
  blkflt_run(f, y.data(), block);
  const long before = korvex_test::allocation_count();
  for (auto _ : state) {
    y = x;
    blkflt_run(f, y.data(), block);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_block"] =
      double(korvex_test::allocation_count() - before) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * block);
  obj_release(f);
}

void Blocks(benchmark::internal::Benchmark *b) {
  for (int64_t block : {1024, 4096, 16384}) b->Arg(block);
}

}  // namespace

BENCHMARK(BM_NpulGetwaveSteady)->Apply(Blocks);
BENCHMARK(BM_NpulGetwaveSwitching)->Apply(Blocks);
BENCHMARK(BM_BlkfltBare)->Apply(Blocks);
