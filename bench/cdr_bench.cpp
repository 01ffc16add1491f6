// CDR phase step on a long PRBS-like NRZ wave at 32 samples per UI (64 phase steps per UI, so
// two phase steps per input sample), in samples per second; the bare resampler loop alongside.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dfecdr/cdr.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/resampler.h"
#include "prbs_wave.h"

namespace {

constexpr int64_t kSamplesPerUi = korvex_bench::kPrbsSamplesPerUi;
constexpr double kBitTime = korvex_bench::kPrbsBitTime;
constexpr double kSampleInterval = korvex_bench::kPrbsSampleInterval;

void run_cdr(benchmark::State &state, dfecdr_form form) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  cdr_state *cdr = cdr_new(kBitTime, kSampleInterval, 64, 0, form);
  cdr_parse_params(cdr, "(rx (meas_delay_bits 10))");
  cdr_start(cdr);
  size_t i = 0;
  double sink = 0;
  for (auto _ : state) {
    sink += cdr_run_sample(cdr, wave[i], nullptr, nullptr, nullptr);
    if (++i == wave.size()) i = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ticks"] = cdr_get_ui_count(cdr);
  state.SetItemsProcessed(state.iterations());
  cdr_free(cdr);
}

void BM_CdrRunSampleLibrary(benchmark::State &state) { run_cdr(state, DFECDR_LIBRARY); }
void BM_CdrRunSampleDrelan2(benchmark::State &state) { run_cdr(state, DFECDR_DRELAN2); }

// The bare reference: the same samples through the resampler alone.
void BM_ResamplerOnly(benchmark::State &state) {
  const std::vector<double> &wave = korvex_bench::prbs_wave();
  phase_resampler *rs = rs_new(kBitTime / 64, kSampleInterval);
  size_t i = 0;
  double sink = 0, v = 0;
  for (auto _ : state) {
    rs_push(rs, wave[i]);
    while (rs_next(rs, &v) >= 0) sink += v;
    if (++i == wave.size()) i = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  rs_free(rs);
}

}  // namespace

BENCHMARK(BM_CdrRunSampleLibrary);
BENCHMARK(BM_CdrRunSampleDrelan2);
BENCHMARK(BM_ResamplerOnly);
