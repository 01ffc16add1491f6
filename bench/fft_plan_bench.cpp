// fft_plan_run, real and complex, forward and backward, next to FFTW's own real-to-complex,
// complex-to-real and complex transforms of the same length run directly on FFTW's aligned arrays
// (planned the same way, by estimate). Arguments: n, forward (1) or backward (0). Items are points
// transformed.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "numerics/fft_plan.h"

namespace {

// Data transformed in place over and over grows by about sqrt(n) per run; it is set back to its
// first values this often, outside the timing, long before it could overflow.
constexpr int64_t kRefillEvery = 16;

std::vector<double> random_values(size_t count) {
  std::mt19937_64 generator(12345);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> values(count);
  for (double &v : values) v = uniform(generator);
  return values;
}

// Times transform() on data, which starts as (and is periodically reset to) fresh.
template <class Transform>
void run_timed(benchmark::State &state, double *data, const std::vector<double> &fresh,
               Transform transform) {
  std::copy(fresh.begin(), fresh.end(), data);
  int64_t since_refill = 0;
  for (auto _ : state) {
    transform();
    benchmark::ClobberMemory();
    if (++since_refill == kRefillEvery) {
      state.PauseTiming();
      std::copy(fresh.begin(), fresh.end(), data);
      since_refill = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

int32_t sign_of(const benchmark::State &state) { return state.range(1) ? 1 : -1; }

void BM_FftPlanRunReal(benchmark::State &state) {
  const int64_t n = state.range(0);
  fft_plan *plan = fft_plan_new_real(n);
  std::vector<double> data(static_cast<size_t>(n));
  const int32_t sign = sign_of(state);
  run_timed(state, data.data(), random_values(size_t(n)),
            [&] { fft_plan_run(plan, data.data(), sign); });
  fft_plan_free(plan);
}

void BM_FftPlanRunComplex(benchmark::State &state) {
  const int64_t n = state.range(0);
  fft_plan *plan = fft_plan_new_complex(n);
  std::vector<double> data(2 * size_t(n));
  const int32_t sign = sign_of(state);
  run_timed(state, data.data(), random_values(2 * size_t(n)),
            [&] { fft_plan_run(plan, data.data(), sign); });
  fft_plan_free(plan);
}

// FFTW's real-to-complex (forward) or complex-to-real (backward) transform between its own
// arrays; the complex-to-real one overwrites its input, which is why the input is refilled too.
void BM_RawFftwReal(benchmark::State &state) {
  const int n = int(state.range(0));
  double *real = fftw_alloc_real(size_t(n));
  fftw_complex *half = fftw_alloc_complex(size_t(n) / 2 + 1);
  const bool forward = state.range(1) != 0;
  fftw_plan p = forward ? fftw_plan_dft_r2c_1d(n, real, half, FFTW_ESTIMATE)
                        : fftw_plan_dft_c2r_1d(n, half, real, FFTW_ESTIMATE);
  double *input = forward ? real : half[0];
  run_timed(state, input, random_values(forward ? size_t(n) : 2 * (size_t(n) / 2 + 1)),
            [&] { fftw_execute(p); });
  fftw_destroy_plan(p);
  fftw_free(half);
  fftw_free(real);
}

// FFTW's complex transform from one of its arrays into another.
void BM_RawFftwComplex(benchmark::State &state) {
  const int n = int(state.range(0));
  fftw_complex *in = fftw_alloc_complex(size_t(n));
  fftw_complex *out = fftw_alloc_complex(size_t(n));
  fftw_plan p = fftw_plan_dft_1d(n, in, out, state.range(1) ? FFTW_FORWARD : FFTW_BACKWARD,
                                 FFTW_ESTIMATE);
  run_timed(state, in[0], random_values(2 * size_t(n)), [&] { fftw_execute(p); });
  fftw_destroy_plan(p);
  fftw_free(out);
  fftw_free(in);
}

void lengths(benchmark::internal::Benchmark *b) {
  b->ArgNames({"n", "forward"});
  for (int64_t n : {1024, 4096, 65536, 1009})
    for (int64_t forward : {1, 0}) b->Args({n, forward});
}

BENCHMARK(BM_FftPlanRunReal)->Apply(lengths);
BENCHMARK(BM_RawFftwReal)->Apply(lengths);
BENCHMARK(BM_FftPlanRunComplex)->Apply(lengths);
BENCHMARK(BM_RawFftwComplex)->Apply(lengths);

}  // namespace
