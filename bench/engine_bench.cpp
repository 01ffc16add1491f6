// The channel simulation engine on the example link (tools/link/: a PRBS7 driver, korvex's
// five-tap FFE through AMI_GetWave, the lossy line at 32 samples per UI, drelan2's adaptive DFE
// whose clock times feed the eye), one block after another through the block loop, beside:
//   - the same chain wired by hand, without a channel tree: the driver generator, both models'
//     AMI_GetWave through dlopen, the block convolver and the eye accumulator, in blocks of the
//     engine's size; its counters give the time of each stage per UI;
//   - the engine with pass-through stand-in models in place of both (its own cost).
// Items are UIs. Counters: "allocs_per_block" (heap allocations per timed block, -1 without a
// counter), and for the hand-wired chain "<stage>_ns_per_ui" for driver, tx_model, convolution,
// sum, rx_model, clocks and eye.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "engine/chan_block.h"
#include "engine/chan_load.h"
#include "engine/chan_state.h"
#include "engine/chan_steps.h"
#include "engine/chan_visit.h"
#include "engine/run_driver.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/tree_text.h"
#include "foundation/tree.h"
#include "korvexmodel/korvex_install.h"
#include "numerics/blkconv.h"
#include "stateye/eye_acc.h"
#include "stimulus/bitgen.h"

namespace {

// One sample is 1e-10 / 32 = 3.125e-12 s. Clock times and eye sample indices in the hand-wired
// chain are converted with this step, so it has to match the spacing of the values in
// line_imp.txt.
constexpr int64_t kSamplesPerUi = 32;
constexpr double kBitTime = 1e-10;
constexpr double kDt = kBitTime / kSamplesPerUi;
// Only the hand-wired chain passes these two strings. The engine takes its model parameters from
// link.txt, so a change on one side must be made on the other for the two to remain comparable.
constexpr char kKorvexParameters[] = "(korvex (UseGetWave 1) (fwd 3) (lffe 0.25 1 0.5) (csum 1))";
constexpr char kDrelan2Parameters[] = "(drelan2 (ndfe 5) (mu 0.01))";

using clock_type = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Changes the first occurrence only. Text without the pattern is left as it is, with no report, so
// a reworded link.txt would keep its old setting.
void replace(std::string &text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// A scratch folder holding the example link, its command file made for a long run.
class LinkDir {
 public:
  explicit LinkDir(bool stubs) {
    char pattern[] = "/tmp/engine-bench-XXXXXX";
    const char *made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
    const std::string link = KORVEX_LINK_DIR;
    std::filesystem::copy_file(link + "/line_imp.txt", path_ + "/line_imp.txt");
    std::string text = read_file(link + "/link.txt");
    // The longer pattern goes first because it also drops "(log_perf)". Once it has matched,
    // "(stopbit 4000)" is gone and the next call finds nothing; in the other order "(log_perf)"
    // would survive.
    replace(text, "(stopbit 4000) (log_perf)", "(stopbit 1e8) (force_donot_autoadj_measdel)");
    replace(text, "(stopbit 4000)", "(stopbit 1e8) (force_donot_autoadj_measdel)");
    if (stubs) {
      for (const char *model : {"libkorvex.so", "libdrelan2.so"}) {
        // The search includes the opening bracket, so the scan below starts on it and depth
        // becomes 1 at the first character.
        const size_t at = text.find(std::string("(") + model);
        if (at == std::string::npos) continue;
        // The model's whole entry: from its "(" to the matching ")".
        size_t end = at;
        for (int depth = 0; end < text.size(); ++end) {
          if (text[end] == '(') ++depth;
          // The depth is lowered only on a ")", since the && stops early on other characters. In
          // "(a (b) c)" it runs 1, 2, 1, 0, and the scan ends on the last bracket.
          if (text[end] == ')' && --depth == 0) break;
        }
        // The + 1 takes in the closing bracket, and the replacement brings its own. For an entry
        // that never closes, the count is clipped to the end of the text.
        text.replace(at, end + 1 - at,
                     std::string("(") + KORVEX_AMI_STUB +
                         " (stub (Reserved_Parameters (GetWave_Exists True)) (Model_Specific (x 1))))");
      }
    } else {
      // Only the bracket and the library name are exchanged, so the entry's parameters and closing
      // bracket stay in place.
      replace(text, "(libkorvex.so", std::string("(") + KORVEX_LIBRARY);
      replace(text, "(libdrelan2.so", std::string("(") + DRELAN2_LIBRARY);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before an Engine reads it.
    std::ofstream(path_ + "/link.txt") << text;
  }
  ~LinkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The engine compiled on the link, ready for its blocks.
struct Engine {
  // The tree is owned here and released in the destructor. The state is obtained from it, is not
  // released separately, and stays null if any step of the constructor fails; callers test that.
  tnode *top = nullptr;
  chan_state *state = nullptr;
  std::string back;

  explicit Engine(const LinkDir &dir) {
    back = std::filesystem::current_path().string();
    // The working directory of the whole process moves to the scratch folder, because link.txt is
    // opened by its relative name. The destructor moves it back.
    if (chdir(dir.path().c_str()) != 0) return;
    top = tree_read_file("link.txt");
    const char *args[] = {"engine_bench", "link.txt"};
    // Set-up and loading must both succeed before compiling. Compilation returns nothing that is
    // checked here, so its failures are picked up from the collected aborts.
    if (!top || !run_setup(top, 2, args, 1) || !chan_load_all(top, 1)) return;
    chan_compile_all(top);
    if (chan_collect_aborts(top)) return;
    state = chan_state_of(top);
  }
  ~Engine() {
    obj_release(top);
    if (chdir(back.c_str()) != 0) std::perror("chdir");
  }
};

void engine_loop(benchmark::State &state, bool stubs) {
  korvex_install_tables();
  // The order of declaration matters: destruction runs backwards, so the plan goes before the tree
  // it was made from, and the engine leaves the folder before the folder is removed.
  LinkDir dir(stubs);
  Engine engine(dir);
  if (!engine.state) {
    state.SkipWithError("the link does not compile");
    return;
  }
  chan_state *s = engine.state;
  // The loop's own way through the channels (chan_run_blocks), made once.
  obj_owned<chan_block_plan> plan(chan_block_plan_new(engine.top));
  if (!plan) {
    state.SkipWithError("no block plan");
    return;
  }
  // The index runs on from the warm-up into the timed loop, so the engine sees one unbroken
  // sequence of blocks.
  int64_t index = 0;
  // Past the receiver's first clock times and the eye's measuring window.
  for (; index < 20; ++index) chan_sim_block_plan(plan.get(), index, 0, 0, nullptr);
  // Read after the warm-up, so that allocations made on first use are not charged to the timed
  // blocks.
  const long allocations = korvex_test::allocation_count();
  int64_t blocks = 0;
  for (auto _ : state) {
    // A failed block ends the loop before it is counted, so the rates cover completed blocks only.
    if (!chan_sim_block_plan(plan.get(), index++, 0, 0, nullptr)) {
      state.SkipWithError(log_has_abort(engine.top) ? "aborted" : "block failed");
      break;
    }
    ++blocks;
  }
  // Samples to UIs: a block size of 1024, for instance, would give 1024 / 32 = 32 UIs per block.
  const int64_t uis = blocks * s->block_size / kSamplesPerUi;
  state.SetItemsProcessed(uis);
  state.counters["block_samples"] = static_cast<double>(s->block_size);
  state.counters["allocs_per_block"] =
      korvex_test::kAllocCounterActive && blocks > 0
          ? static_cast<double>(korvex_test::allocation_count() - allocations) /
                static_cast<double>(blocks)
          : -1.0;
}

void BM_EngineLink(benchmark::State &state) { engine_loop(state, false); }
void BM_EngineStubModels(benchmark::State &state) { engine_loop(state, true); }

// --- the chain by hand ---

std::vector<double> line_impulse() {
  // Each line holds a time and a value, and the time is dropped. Reading stops at the first pair
  // that does not parse; a missing file gives an empty vector, which the caller rejects.
  std::vector<double> impulse;
  std::ifstream in(std::string(KORVEX_LINK_DIR) + "/line_imp.txt");
  double t, v;
  while (in >> t >> v) impulse.push_back(v);
  return impulse;
}

struct Model {
  ami_library lib;
  void *memory = nullptr;
  // The impulse is taken by value because init receives a writable pointer; the caller's copy is
  // used again for the other model and for the convolver.
  bool open(const char *path, const char *parameters, std::vector<double> impulse) {
    std::string error;
    if (!ami_library_open(path, &lib, &error) || !lib.init || !lib.getwave) return false;
    std::string params = parameters;
    char *out = nullptr;
    char *msg = nullptr;
    return lib.init(impulse.data(), static_cast<long>(impulse.size()), 0, kDt, kBitTime,
                    params.data(), &out, &memory, &msg) != 0;
  }
  ~Model() {
    // Close is called only if the library was loaded and init handed back memory, so a Model whose
    // open failed can be destroyed too.
    if (lib.close && memory) lib.close(memory);
  }
};

void BM_HandWiredChain(benchmark::State &state) {
  const std::vector<double> impulse = line_impulse();
  Model tx, rx;
  if (impulse.empty() || !tx.open(KORVEX_LIBRARY, kKorvexParameters, impulse) ||
      !rx.open(DRELAN2_LIBRARY, kDrelan2Parameters, impulse)) {
    state.SkipWithError("models do not load");
    return;
  }
  std::vector<double> response(impulse);
  // Scaling by the sample interval makes the convolver's plain sum of products approximate the
  // convolution integral.
  for (double &x : response) x *= kDt;
  int64_t n = 0;
  // The convolver chooses the block size and returns it in n; the buffers and every stage below
  // then work in blocks of n samples.
  obj_owned<blkconv> conv(blkconv_new(response.data(), static_cast<int64_t>(response.size()), 5.0,
                                      0.0, &n));
  obj_owned<bitgen> driver(bitgen_new_random(kBitTime, kSamplesPerUi));
  bitgen_set_lfsr_source(driver.get(), 7, 1);
  obj_owned<eye_acc> eye(eye_new(kBitTime, 1e-8, kDt, 0, 128, 0.0));
  eye_set_fstclk(eye.get(), 100, 1.0);
  if (!conv || !driver || !eye) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<double> wave(static_cast<size_t>(n)), rx_block(static_cast<size_t>(n));
  // One entry more than the samples leaves room for a negative end mark after n clock times.
  std::vector<double> tx_clocks(static_cast<size_t>(n + 1)), rx_clocks(static_cast<size_t>(n + 1));
  // The names below must follow this order. kStages comes last and so gives the number of stages.
  enum { kDriver, kTx, kConv, kSum, kRx, kClocks, kEye, kStages };
  const char *names[kStages] = {"driver", "tx_model", "convolution", "sum",
                                "rx_model", "clocks", "eye"};
  double seconds[kStages] = {};
  long allocs[kStages] = {};
  int64_t start = 0;
  auto block = [&](bool timed) {
    auto t0 = clock_type::now();
    long a0 = korvex_test::allocation_count();
    // Charges the time and allocations since the previous lap to one stage. The marks move on even
    // when untimed, and reuse t1 and a1, so no interval falls between two stages.
    auto lap = [&](int stage) {
      const auto t1 = clock_type::now();
      const long a1 = korvex_test::allocation_count();
      if (timed) {
        seconds[stage] += std::chrono::duration<double>(t1 - t0).count();
        allocs[stage] += a1 - a0;
      }
      t0 = t1;
      a0 = a1;
    };
    for (int64_t i = 0; i < n; ++i)
      wave[static_cast<size_t>(i)] =
          bitgen_value(driver.get(), static_cast<double>(start + i) * kDt, nullptr, nullptr);
    lap(kDriver);
    char *out = nullptr;
    tx_clocks[0] = -1.0;
    tx.lib.getwave(wave.data(), static_cast<long>(n), tx_clocks.data(), &out, tx.memory);
    lap(kTx);
    blkconv_push_n(conv.get(), wave.data(), n);
    lap(kConv);
    int64_t count = 0;
    const double *received = blkconv_output(conv.get(), &count);
    // Copied because the receiver model overwrites its input in place, while the convolver's
    // output is const.
    if (received) std::memcpy(rx_block.data(), received, static_cast<size_t>(n) * sizeof(double));
    lap(kSum);
    out = nullptr;
    // Marks the list as empty beforehand, so a call that writes no clock times does not replay
    // those of the previous block.
    rx_clocks[0] = -1.0;
    rx.lib.getwave(rx_block.data(), static_cast<long>(n), rx_clocks.data(), &out, rx.memory);
    lap(kRx);
    for (int64_t i = 0; i < n; ++i) {
      const double t = rx_clocks[static_cast<size_t>(i)];
      // Written as a negation so that a NaN ends the list as well as a negative time.
      if (!(t >= 0.0)) break;
      // Truncates to the sample at or before the clock: 1.1e-10 s is 35.2 samples and gives 35.
      // Index 0 is not passed on.
      const int64_t k = static_cast<int64_t>(t / kDt);
      if (k > 0) eye_add_clock(eye.get(), k);
    }
    lap(kClocks);
    // The block's clocks have been added before its samples. Indices count from the start of the
    // run, the same scale as start + i in the driver.
    for (int64_t i = 0; i < n; ++i) eye_add_sample(eye.get(), start + i, rx_block[static_cast<size_t>(i)]);
    lap(kEye);
    start += n;
  };
  // The same 20 untimed blocks as in engine_loop, so both chains are measured after an equal
  // number of blocks.
  for (int i = 0; i < 20; ++i) block(false);
  const long allocations = korvex_test::allocation_count();
  int64_t blocks = 0;
  for (auto _ : state) {
    block(true);
    ++blocks;
  }
  const int64_t uis = blocks * n / kSamplesPerUi;
  state.SetItemsProcessed(uis);
  state.counters["block_samples"] = static_cast<double>(n);
  // For example, 0.002 s spent in a stage over 10,000 UIs is reported as 200 ns per UI.
  for (int k = 0; k < kStages; ++k)
    state.counters[std::string(names[k]) + "_ns_per_ui"] =
        uis > 0 ? seconds[k] * 1e9 / static_cast<double>(uis) : 0.0;
  state.counters["allocs_per_block"] =
      korvex_test::kAllocCounterActive && blocks > 0
          ? static_cast<double>(korvex_test::allocation_count() - allocations) /
                static_cast<double>(blocks)
          : -1.0;
  // A per-stage allocation counter appears only for stages that allocated, which points to the
  // source of a nonzero total.
  for (int k = 0; k < kStages; ++k)
    if (allocs[k] > 0 && blocks > 0)
      state.counters[std::string(names[k]) + "_allocs_per_block"] =
          static_cast<double>(allocs[k]) / static_cast<double>(blocks);
}

}  // namespace

// One iteration is one block, so the times shown depend on the block size; the items per second,
// counted in UIs, are the figure to compare.
BENCHMARK(BM_EngineLink)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HandWiredChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineStubModels)->Unit(benchmark::kMillisecond)->MinTime(2.0);
