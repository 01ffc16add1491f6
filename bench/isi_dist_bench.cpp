// ISI density of a long pulse: 300 cursors per sampling phase onto 4096 voltage bins, NRZ, one
// sign for the main cursor. `isi_dist` against the two bare references of one cursor step: the
// FFT convolution of the running distribution with the cursor's kernel (`conv` kConvCentre per
// cursor) and a plain loop adding the two shifted copies over every bin.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "stateye/isi_dist.h"

namespace {

constexpr int32_t kSamplesPerUi = 32;
constexpr int32_t kCursors = 300;
constexpr int32_t kPreCursors = 10;
constexpr int64_t kBins = 4096;
constexpr int64_t kHalfWindow = 8;  // 16 sampling phases per run

// A pulse whose every UI-spaced sample around the main cursor is non-zero: a peak of 1 and a
// slowly decaying, alternating tail on both sides.
struct eye_case {
  obj_owned<tlmx> pulse, lengths, indices, axis;
  int64_t centre = int64_t{kPreCursors} * kSamplesPerUi + kSamplesPerUi / 2;
  double vmin = 0, vmax = 0;

  eye_case() {
    const int32_t rows = kCursors * kSamplesPerUi;
    obj_owned<tlmx> raw(tlmx_new(rows, 1, 0, nullptr));
    for (int32_t r = 0; r < rows; ++r) {
      const double ui = double(r - centre) / kSamplesPerUi;
      const double tail = 0.3 * std::exp(-std::fabs(ui) / 40.0) * std::cos(2.1 * ui);
      tlmx_set(raw.get(), r, 0, std::exp(-ui * ui * 4) + tail * (std::fabs(ui) > 0.5 ? 1 : 0));
    }
    lengths.reset(tlmx_new_fill(1, 1, kSamplesPerUi));
    indices.reset(tlmx_new_fill(1, 1, double(centre)));
    tlmx *axis_made = nullptr;
    pulse.reset(isi_axis_prepare(raw.get(), lengths.get(), indices.get(), kBins, 1.05, nullptr,
                                 &axis_made));
    axis.reset(axis_made);
    vmin = tlmx_get(axis.get(), 0, 0);
    vmax = tlmx_get(axis.get(), int32_t(kBins - 1), 0);
  }

  // The kernel bins of every cursor of sampling index i, as `isi_dist` builds them.
  std::vector<std::vector<int64_t>> kernels(int64_t i) const {
    obj_owned<tlmx> index(tlmx_new_fill(1, 1, double(i)));
    obj_owned<tlmx> list(
        isi_cursors(nullptr, 0, pulse.get(), index.get(), lengths.get(), 0, nullptr, nullptr));
    const double middle = (vmin + vmax) / 2;
    const int64_t centre_bin = volt_bin(vmin, vmax, kBins, middle);
    std::vector<std::vector<int64_t>> result;
    for (int32_t k = 0; k < tlmx_rows(list.get()); ++k) {
      const double half = tlmx_get(list.get(), k, 0) / 2;
      const int64_t up = volt_bin(vmin, vmax, kBins, middle + half);
      if (up == centre_bin) continue;
      std::vector<int64_t> bins{up};
      if (k != 0) bins.push_back(volt_bin(vmin, vmax, kBins, middle - half));
      result.push_back(bins);
    }
    return result;
  }
};

const eye_case &the_case() {
  static const eye_case c;
  return c;
}

void set_phase_counters(benchmark::State &state, int64_t phases) {
  state.SetItemsProcessed(int64_t(state.iterations()) * phases);
  state.counters["per_phase"] = benchmark::Counter(
      double(phases), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_IsiDist(benchmark::State &state) {
  const eye_case &c = the_case();
  for (auto _ : state) {
    obj_owned<tlmx> density(isi_dist(nullptr, c.pulse.get(), c.lengths.get(), kHalfWindow, c.centre,
                                     c.vmin, c.vmax, kBins, 0, 0, nullptr));
    benchmark::DoNotOptimize(density.get());
  }
  set_phase_counters(state, 2 * kHalfWindow);
}
BENCHMARK(BM_IsiDist)->Unit(benchmark::kMillisecond);

// One sampling phase, each cursor through `conv` kConvCentre with its d-row kernel.
void BM_ConvPerCursor(benchmark::State &state) {
  const eye_case &c = the_case();
  const auto kernels = c.kernels(c.centre);
  for (auto _ : state) {
    obj_owned<tlmx> running(tlmx_new(int32_t(kBins), 1, 0, nullptr));
    tlmx_set(running.get(), int32_t(kBins / 2), 0, 1.0);
    for (const auto &bins : kernels) {
      obj_owned<tlmx> kernel(tlmx_new(int32_t(kBins), 1, 0, nullptr));
      for (int64_t b : bins) tlmx_add(kernel.get(), int32_t(b), 0, 1.0);
      running.reset(conv(running.get(), kernel.get(), kConvCentre));
    }
    benchmark::DoNotOptimize(running.get());
  }
  set_phase_counters(state, 1);
  state.counters["cursors"] = double(kernels.size());
}
BENCHMARK(BM_ConvPerCursor)->Unit(benchmark::kMillisecond);

// One sampling phase, each cursor as a plain loop over every bin adding the shifted copies.
void BM_DirectLoop(benchmark::State &state) {
  const eye_case &c = the_case();
  const auto kernels = c.kernels(c.centre);
  const int64_t first_kept = (2 * kBins - 1) / 2 - kBins / 2;
  std::vector<double> current(kBins), next(kBins);
  for (auto _ : state) {
    std::fill(current.begin(), current.end(), 0.0);
    current[kBins / 2] = 1.0;
    for (const auto &bins : kernels) {
      std::fill(next.begin(), next.end(), 0.0);
      for (int64_t b : bins) {
        const int64_t shift = b - first_kept;
        for (int64_t i = std::max<int64_t>(shift, 0); i < std::min(kBins, kBins + shift); ++i)
          next[size_t(i)] += current[size_t(i - shift)];
      }
      current.swap(next);
    }
    benchmark::DoNotOptimize(current.data());
  }
  set_phase_counters(state, 1);
  state.counters["cursors"] = double(kernels.size());
}
BENCHMARK(BM_DirectLoop)->Unit(benchmark::kMillisecond);

}  // namespace
