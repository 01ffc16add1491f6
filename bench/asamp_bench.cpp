// The CDR-driven adaptation sampler on a long PRBS-like NRZ wave at 32 samples per UI, in blocks
// of 1024 samples through asamp_set_clock_times, in samples per second; the bare CDR step
// alongside, so that the cost of the vote accounting can be read off one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dfecdr/cdr.h"
#include "dfecdr/cdr_step.h"
#include "foundation/obj.h"
#include "foundation/tree_text.h"
#include "models/asamp.h"
#include "prbs_wave.h"

namespace {

constexpr int64_t kSamplesPerUi = korvex_bench::kPrbsSamplesPerUi;
constexpr double kBitTime = korvex_bench::kPrbsBitTime;
constexpr double kSampleInterval = korvex_bench::kPrbsSampleInterval;
constexpr int64_t kBlock = 1024;

void run_sampler(benchmark::State &state, int use_dfe) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  tnode *settings = tree_parse("(adapt (meas_delay_bits 10) (adapt_cdr_always_on 1))");
  asamp *s = asamp_new(kBitTime, kSampleInterval, settings, use_dfe);
  obj_release(settings);
  size_t at = 0;
  for (auto _ : state) {
    asamp_set_clock_times(s, wave.data() + at, kBlock, nullptr);
    at += kBlock;
    if (at + kBlock > wave.size()) at = 0;
  }
  state.counters["decisions"] = static_cast<double>(s->decisions);
  state.SetItemsProcessed(state.iterations() * kBlock);
  obj_release(s);
}

void BM_AsampRunCdr(benchmark::State &state) { run_sampler(state, 0); }
void BM_AsampRunDfe(benchmark::State &state) { run_sampler(state, 1); }

// The bare reference: the same blocks through the CDR alone.
void BM_CdrRunSampleOnly(benchmark::State &state) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  cdr_state *cdr = cdr_new(kBitTime, kSampleInterval, 0, 0);
  cdr_parse_params(cdr, "(rx (meas_delay_bits 10))");
  cdr_start(cdr);
  size_t at = 0;
  double sink = 0;
  int32_t early = 0, late = 0, decision = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBlock; ++i)
      sink += cdr_run_sample(cdr, wave[at + i], &early, &late, &decision);
    at += kBlock;
    if (at + kBlock > wave.size()) at = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kBlock);
  cdr_free(cdr);
}

}  // namespace

BENCHMARK(BM_AsampRunCdr);
BENCHMARK(BM_AsampRunDfe);
BENCHMARK(BM_CdrRunSampleOnly);
