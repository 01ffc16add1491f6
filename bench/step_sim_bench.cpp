// Step-response superposition of a two-level PRBS driver at 32 samples per UI through a
// 2048-sample response, against the direct convolution of the same driver with the same response
// (one multiply-add per response sample per output sample). Items are output samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/step_sim.h"
#include "foundation/obj.h"

namespace {

constexpr int64_t kSamplesPerUi = 32;
constexpr int64_t kResponse = 2048;
constexpr int64_t kBlock = 2048;  // samples per iteration, the engine's block in this mode
constexpr double kRef[2] = {-0.5, 0.5};

// A channel-like response: a smooth main pulse over a few UIs and a decaying tail; resp[0] = 0.
std::vector<double> channel_response() {
  std::vector<double> r(kResponse);
  for (int64_t i = 1; i < kResponse; ++i) {
    const double x = static_cast<double>(i) / kSamplesPerUi;
    r[static_cast<size_t>(i)] = 1e-3 * (x * std::exp(-x) + 0.01 * std::sin(0.7 * x));
  }
  return r;
}

// PRBS7 levels, one per UI.
class Prbs7 {
 public:
  int64_t next() {
    const int b = ((state_ >> 6) ^ (state_ >> 5)) & 1;
    state_ = static_cast<uint8_t>(((state_ << 1) | b) & 0x7f);
    return b;
  }

 private:
  uint8_t state_ = 0x7f;
};

void BM_StepSimValuePrbs(benchmark::State &state) {
  const std::vector<double> r = channel_response();
  step_sim *sim = step_sim_new(r.data(), kResponse, 0, kRef);
  Prbs7 prbs;
  int64_t t = 0;
  int64_t level = 0;
  double sum = 0.0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBlock; ++i, ++t) {
      if (t % kSamplesPerUi == 0) level = prbs.next();
      sum += step_sim_value(sim, t, level);
    }
    benchmark::DoNotOptimize(sum);
  }
  obj_release(sim);
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StepSimValuePrbs);

// Reference: the driver levels kept in a doubled history so that each output is one contiguous
// dot product of the response with the newest kResponse driver values.
void BM_DirectConvolutionPrbs(benchmark::State &state) {
  const std::vector<double> r = channel_response();
  std::vector<double> reversed(r.rbegin(), r.rend());
  std::vector<double> history(2 * kResponse, kRef[0]);
  int64_t at = 0;  // history[at .. at + kResponse) holds the newest values, oldest first
  Prbs7 prbs;
  int64_t t = 0;
  double driver = kRef[0];
  double sum = 0.0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBlock; ++i, ++t) {
      if (t % kSamplesPerUi == 0) driver = prbs.next() ? kRef[1] : kRef[0];
      history[static_cast<size_t>(at)] = driver;
      history[static_cast<size_t>(at + kResponse)] = driver;
      if (++at == kResponse) at = 0;
      const double *window = history.data() + at;
      double y = 0.0;
      for (int64_t j = 0; j < kResponse; ++j) y += reversed[static_cast<size_t>(j)] * window[j];
      sum += y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DirectConvolutionPrbs);

}  // namespace
