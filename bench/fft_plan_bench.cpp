// fft_plan_run, real and complex, forward and backward, beside raw FFTW on the same placements of
// the caller's array. A transform slows down when the arrays it reads and writes lie a few bytes
// apart modulo 4096 (the page offset the store-to-load checks compare), so each benchmark places
// the caller's array at every offset 0, 8, .., 64 bytes from the plan's buffer modulo 4096 and,
// for the reference, the input array of a raw FFTW plan at the same offset from that plan's
// output array (the plan made on those very arrays, by estimate, as the project's plans are).
// Project and reference alternate within every iteration, placement by placement; each runs
// kRunsPerTurn transforms of its own data in place (raw FFTW: from its input into its output),
// the data set back to its first values between turns, outside the timing.
//
// Arguments: n, kind (0 real forward, 1 real backward, 2 complex forward, 3 complex backward).
// The reported time and items are the project's; counters: "ratio_at_<offset>", the median time of
// a project turn over the median time of a reference turn at that placement (medians, so that a
// turn interrupted by another process on a shared machine does not count), and "worst_ratio", the
// largest of them.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "numerics/fft_plan.h"

namespace {

constexpr int kPlacements = 9;  // offsets 0, 8, .., 64 bytes
constexpr int kPlacementStep = 8;
constexpr std::uintptr_t kPage = 4096;
// Transforms per turn: data transformed in place over and over grows by about sqrt(n) per run,
// and is set back long before it could overflow.
constexpr int kRunsPerTurn = 16;

enum Kind { kRealForward = 0, kRealBackward = 1, kComplexForward = 2, kComplexBackward = 3 };

bool is_complex(int kind) { return kind >= kComplexForward; }
bool is_forward(int kind) { return kind == kRealForward || kind == kComplexForward; }

std::vector<double> random_values(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> values(count);
  for (double &v : values) v = uniform(generator);
  return values;
}

// The address in storage (of at least count doubles + kPage + 64 bytes) at offset bytes from
// anchor modulo kPage.
double *place(std::vector<char> &storage, const void *anchor, std::uintptr_t offset) {
  const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
  const std::uintptr_t target = (reinterpret_cast<std::uintptr_t>(anchor) + offset) % kPage;
  const std::uintptr_t shift = (target - base % kPage + kPage) % kPage;
  return reinterpret_cast<double *>(storage.data() + shift);
}

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

template <class Transform>
double time_turn(Transform transform) {
  const Clock::time_point start = Clock::now();
  for (int r = 0; r < kRunsPerTurn; ++r) {
    transform();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One raw FFTW plan per placement, made on its arrays.
struct RawSide {
  double *in = nullptr;
  double *out = nullptr;
  fftw_plan plan = nullptr;
};

void BM_FftPlanBesideRawFftw(benchmark::State &state) {
  const int64_t n = state.range(0);
  const int kind = int(state.range(1));
  const bool complex = is_complex(kind), forward = is_forward(kind);
  const size_t count = complex ? 2 * size_t(n) : size_t(n);  // doubles the plan runs on
  // Raw FFTW's input and output: the real side n doubles, the half spectrum n / 2 + 1 values.
  const size_t half = 2 * (size_t(n) / 2 + 1);
  const size_t raw_in = complex ? count : forward ? size_t(n) : half;
  const size_t raw_out = complex ? count : forward ? half : size_t(n);

  fft_plan *plan = fft_plan_new(n, complex ? 1 : 0);
  if (!plan) {
    state.SkipWithError("no plan");
    return;
  }
  const int32_t sign = forward ? 1 : -1;
  const std::vector<double> fresh = random_values(count, 12345);
  const std::vector<double> raw_fresh = random_values(raw_in, 12345);
  std::vector<char> storage(count * sizeof(double) + kPage + 64);
  std::vector<char> raw_storage(raw_in * sizeof(double) + kPage + 64);
  double *raw_out_array = fftw_alloc_real(raw_out);

  double *data[kPlacements];
  RawSide raw[kPlacements];
  for (int p = 0; p < kPlacements; ++p) {
    const auto offset = std::uintptr_t(p * kPlacementStep);
    data[p] = place(storage, plan->work, offset);
    RawSide &r = raw[p];
    r.in = place(raw_storage, raw_out_array, offset);
    r.out = raw_out_array;
    std::copy(raw_fresh.begin(), raw_fresh.end(), r.in);  // estimate does not touch them anyway
    const int points = int(n);
    auto *in_c = reinterpret_cast<fftw_complex *>(r.in);
    auto *out_c = reinterpret_cast<fftw_complex *>(r.out);
    if (complex)
      r.plan = fftw_plan_dft_1d(points, in_c, out_c, forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                FFTW_ESTIMATE);
    else if (forward)
      r.plan = fftw_plan_dft_r2c_1d(points, r.in, out_c, FFTW_ESTIMATE);
    else
      r.plan = fftw_plan_dft_c2r_1d(points, in_c, r.out, FFTW_ESTIMATE);
  }

  std::vector<std::vector<double>> project_turns(kPlacements), raw_turns(kPlacements);
  bool project_first = true;
  for (auto _ : state) {
    double iteration_time = 0.0;
    for (int p = 0; p < kPlacements; ++p) {
      auto project_turn = [&] {
        std::copy(fresh.begin(), fresh.end(), data[p]);
        const double t = time_turn([&] { fft_plan_run(plan, data[p], sign); });
        project_turns[size_t(p)].push_back(t);
        iteration_time += t;
      };
      auto raw_turn = [&] {
        std::copy(raw_fresh.begin(), raw_fresh.end(), raw[p].in);
        raw_turns[size_t(p)].push_back(time_turn([&] { fftw_execute(raw[p].plan); }));
      };
      if (project_first) {
        project_turn();
        raw_turn();
      } else {
        raw_turn();
        project_turn();
      }
      project_first = !project_first;
    }
    state.SetIterationTime(iteration_time);
  }

  double worst = 0.0;
  for (int p = 0; p < kPlacements; ++p) {
    const double ratio = median(project_turns[size_t(p)]) / median(raw_turns[size_t(p)]);
    worst = std::max(worst, ratio);
    state.counters["ratio_at_" + std::to_string(p * kPlacementStep)] = ratio;
  }
  state.counters["worst_ratio"] = worst;
  state.SetItemsProcessed(int64_t(state.iterations()) * kPlacements * kRunsPerTurn * n);

  for (RawSide &r : raw) fftw_destroy_plan(r.plan);
  fftw_free(raw_out_array);
  fft_plan_free(plan);
}

void lengths_and_kinds(benchmark::internal::Benchmark *b) {
  b->ArgNames({"n", "kind"});
  for (int64_t n : {1024, 4096, 65536, 1000, 1009})
    for (int64_t kind : {kRealForward, kRealBackward, kComplexForward, kComplexBackward})
      b->Args({n, kind});
}

BENCHMARK(BM_FftPlanBesideRawFftw)->Apply(lengths_and_kinds)->UseManualTime();

}  // namespace
