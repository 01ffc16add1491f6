#include "numerics/fft_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PlanFree {
  void operator()(fft_plan *plan) const { fft_plan_free(plan); }
};
using Plan = std::unique_ptr<fft_plan, PlanFree>;

using Spectrum = std::vector<std::complex<long double>>;

constexpr int32_t kForward = 1;
constexpr int32_t kBackward = -1;

// Reference transform summed in long double at the given bins:
// out_k = sum_j in_j e^(direction 2 pi i j k / n).
Spectrum direct_dft_at(const Spectrum &in, int direction, const std::vector<int64_t> &bins) {
  const int64_t n = int64_t(in.size());
  const long double pi = std::acos(-1.0L);
  Spectrum twiddle(in.size());
  for (int64_t m = 0; m < n; ++m)
    twiddle[size_t(m)] = std::polar(1.0L, direction * 2.0L * pi * m / n);
  Spectrum out;
  for (int64_t k : bins) {
    std::complex<long double> sum = 0;
    for (int64_t j = 0; j < n; ++j) sum += in[size_t(j)] * twiddle[size_t(j * k % n)];
    out.push_back(sum);
  }
  return out;
}

Spectrum direct_dft(const Spectrum &in, int direction) {
  std::vector<int64_t> every_bin(in.size());
  for (size_t k = 0; k < in.size(); ++k) every_bin[k] = int64_t(k);
  return direct_dft_at(in, direction, every_bin);
}

std::vector<double> random_values(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> values(count);
  for (double &v : values) v = uniform(generator);
  return values;
}

// The packed spectrum of the lower half of a full spectrum.
std::vector<double> packed(const Spectrum &full) {
  const size_t n = full.size();
  std::vector<double> out(n);
  out[0] = double(full[0].real());
  for (size_t k = 1; 2 * k < n; ++k) {
    out[2 * k - 1] = double(full[k].real());
    out[2 * k] = double(full[k].imag());
  }
  if (n % 2 == 0 && n > 1) out[n - 1] = double(full[n / 2].real());
  return out;
}

// The full conjugate-symmetric spectrum a packed spectrum stands for.
Spectrum unpacked(const std::vector<double> &p) {
  const size_t n = p.size();
  Spectrum full(n);
  full[0] = p[0];
  for (size_t k = 1; 2 * k < n; ++k) {
    full[k] = {p[2 * k - 1], p[2 * k]};
    full[n - k] = std::conj(full[k]);
  }
  if (n % 2 == 0 && n > 1) full[n / 2] = p[n - 1];
  return full;
}

Spectrum from_interleaved(const std::vector<double> &pairs) {
  Spectrum out(pairs.size() / 2);
  for (size_t k = 0; k < out.size(); ++k) out[k] = {pairs[2 * k], pairs[2 * k + 1]};
  return out;
}

std::vector<double> interleaved(const Spectrum &values) {
  std::vector<double> out(2 * values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    out[2 * k] = double(values[k].real());
    out[2 * k + 1] = double(values[k].imag());
  }
  return out;
}

std::vector<double> real_parts(const Spectrum &values) {
  std::vector<double> out(values.size());
  for (size_t k = 0; k < values.size(); ++k) out[k] = double(values[k].real());
  return out;
}

std::vector<double> scaled(std::vector<double> values, double factor) {
  for (double &v : values) v *= factor;
  return values;
}

// Every element within a few rounding errors of the largest one expected.
void expect_close(const std::vector<double> &actual, const std::vector<double> &expected,
                  const std::string &what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  double scale = 1.0;
  for (double e : expected) scale = std::max(scale, std::fabs(e));
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], 1e-13 * scale) << what << " @" << i;
}

// Runs the plan on a copy of data placed `offset` doubles into its storage (offset 1 puts it off
// the SIMD alignment of allocations).
std::vector<double> run(fft_plan *plan, const std::vector<double> &data, int32_t sign,
                        size_t offset = 0) {
  std::vector<double> storage(offset + data.size());
  std::copy(data.begin(), data.end(), storage.begin() + std::ptrdiff_t(offset));
  fft_plan_run(plan, storage.data() + offset, sign);
  return {storage.begin() + std::ptrdiff_t(offset), storage.end()};
}

std::vector<int64_t> checked_lengths() {
  std::vector<int64_t> lengths;
  for (int64_t n = 1; n <= 64; ++n) lengths.push_back(n);
  for (int64_t n : {1009, 4099}) lengths.push_back(n);
  return lengths;
}

// Signs > 0 run forward, every other sign backward.
const int32_t kForwardSigns[] = {1, 7};
const int32_t kBackwardSigns[] = {0, -1, -5};

TEST(FftPlan, LengthOneIsTheIdentity) {
  Plan real(fft_plan_new_real(1));
  Plan complex(fft_plan_new_complex(1));
  ASSERT_TRUE(real && complex);
  for (int32_t sign : {kForward, kBackward}) {
    EXPECT_EQ(run(real.get(), {-2.5}, sign), std::vector<double>({-2.5}));
    EXPECT_EQ(run(complex.get(), {1.5, -3}, sign), std::vector<double>({1.5, -3}));
  }
}

TEST(FftPlan, RealLength8ImpulseIsFlat) {
  Plan plan(fft_plan_new_real(8));
  ASSERT_TRUE(plan);
  const std::vector<double> spectrum = run(plan.get(), {1, 0, 0, 0, 0, 0, 0, 0}, kForward);
  expect_close(spectrum, {1, 1, 0, 1, 0, 1, 0, 1}, "forward");
  expect_close(run(plan.get(), spectrum, kBackward), {8, 0, 0, 0, 0, 0, 0, 0}, "backward");
}

TEST(FftPlan, RealPackedOrderOfTones) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char *what;
    int64_t n;
    double (*signal)(double phase);  // phase 2 pi j / n
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"odd length: cosine lands in Re X2, no Nyquist element", 5,
       [](double phase) { return std::cos(2 * phase); }, {0, 0, 0, 2.5, 0}},
      {"odd length: sine lands in Im X1 with a negative sign", 5,
       [](double phase) { return std::sin(phase); }, {0, 0, -2.5, 0, 0}},
      {"odd length 7: constant lands in X0 only", 7, [](double) { return 1.0; },
       {7, 0, 0, 0, 0, 0, 0}},
      {"even length: alternating signs land in X(n/2) at the last position", 6,
       [](double phase) { return std::cos(3 * phase); }, {0, 0, 0, 0, 0, 6}},
      {"even length: sine of X2 lands in Im X2", 6,
       [](double phase) { return std::sin(2 * phase); }, {0, 0, 0, 0, -3, 0}},
  };
  for (const Case &c : cases) {
    Plan plan(fft_plan_new_real(c.n));
    ASSERT_TRUE(plan) << c.what;
    std::vector<double> x(size_t(c.n));
    for (int64_t j = 0; j < c.n; ++j) x[size_t(j)] = c.signal(2 * pi * double(j) / double(c.n));
    expect_close(run(plan.get(), x, kForward), c.expected, c.what);
    const std::vector<double> n_times_x = scaled(x, double(c.n));
    expect_close(run(plan.get(), c.expected, kBackward), n_times_x, c.what);
  }
}

TEST(FftPlan, RealAgreesWithDirectDftAndRoundTripsToNTimesInput) {
  for (int64_t n : checked_lengths()) {
    const std::string what = "n=" + std::to_string(n);
    Plan plan(fft_plan_new_real(n));
    ASSERT_TRUE(plan) << what;
    const std::vector<double> x = random_values(size_t(n), uint64_t(n));
    Spectrum time_side(x.begin(), x.end());
    const std::vector<double> expected_spectrum = packed(direct_dft(time_side, -1));
    for (int32_t sign : kForwardSigns)
      expect_close(run(plan.get(), x, sign), expected_spectrum, what + " forward");

    const std::vector<double> spectrum = random_values(size_t(n), uint64_t(n) + 1000);
    const std::vector<double> expected_time = real_parts(direct_dft(unpacked(spectrum), +1));
    for (int32_t sign : kBackwardSigns)
      expect_close(run(plan.get(), spectrum, sign), expected_time, what + " backward");

    const std::vector<double> n_times_x = scaled(x, double(n));
    expect_close(run(plan.get(), run(plan.get(), x, kForward), kBackward), n_times_x,
                 what + " round trip");
  }
}

TEST(FftPlan, ComplexAgreesWithDirectDftAndRoundTripsToNTimesInput) {
  for (int64_t n : checked_lengths()) {
    const std::string what = "n=" + std::to_string(n);
    Plan plan(fft_plan_new_complex(n));
    ASSERT_TRUE(plan) << what;
    const std::vector<double> x = random_values(2 * size_t(n), uint64_t(n) + 2000);
    const std::vector<double> forward = interleaved(direct_dft(from_interleaved(x), -1));
    const std::vector<double> backward = interleaved(direct_dft(from_interleaved(x), +1));
    for (int32_t sign : kForwardSigns) expect_close(run(plan.get(), x, sign), forward, what);
    for (int32_t sign : kBackwardSigns) expect_close(run(plan.get(), x, sign), backward, what);

    const std::vector<double> n_times_x = scaled(x, double(n));
    expect_close(run(plan.get(), run(plan.get(), x, kForward), kBackward), n_times_x,
                 what + " round trip");
  }
}

// Long transforms run in place on the plan's own array, shorter ones from one array into another:
// both are checked against direct sums at a few bins, on arrays on and off the SIMD alignment.
TEST(FftPlan, LongTransformsAgreeWithDirectSumsAtSampleBins) {
  for (int64_t n : {65536, 65537, 196608}) {
    for (size_t offset : {0, 1}) {
      const std::string what = "n=" + std::to_string(n) + " offset=" + std::to_string(offset);
      Plan real(fft_plan_new_real(n));
      Plan complex(fft_plan_new_complex(n));
      ASSERT_TRUE(real && complex) << what;
      const std::vector<int64_t> lower_bins = {0, 1, 2, 4321, (n - 1) / 2, n / 2};
      const std::vector<int64_t> bins = {0, 1, 4321, n / 2, n - 1};
      const double tolerance = 1e-12 * std::sqrt(double(n));  // values are about sqrt(n)

      const std::vector<double> x = random_values(size_t(n), uint64_t(n));
      const std::vector<double> spectrum = run(real.get(), x, kForward, offset);
      const Spectrum lower = direct_dft_at(Spectrum(x.begin(), x.end()), -1, lower_bins);
      for (size_t b = 0; b < lower_bins.size(); ++b) {
        const int64_t k = lower_bins[b];
        if (k == 0) {
          EXPECT_NEAR(spectrum[0], double(lower[b].real()), tolerance) << what;
        } else if (2 * k == n) {
          EXPECT_NEAR(spectrum[size_t(n - 1)], double(lower[b].real()), tolerance) << what;
        } else {
          EXPECT_NEAR(spectrum[size_t(2 * k - 1)], double(lower[b].real()), tolerance) << what;
          EXPECT_NEAR(spectrum[size_t(2 * k)], double(lower[b].imag()), tolerance) << what;
        }
      }
      const std::vector<double> time_side = run(real.get(), spectrum, kBackward, offset);
      const Spectrum samples = direct_dft_at(unpacked(spectrum), +1, bins);
      for (size_t b = 0; b < bins.size(); ++b)
        EXPECT_NEAR(time_side[size_t(bins[b])], double(samples[b].real()), tolerance)
            << what << " backward";
      const std::vector<double> n_times_x = scaled(x, double(n));
      expect_close(time_side, n_times_x, what + " real round trip");

      const std::vector<double> z = random_values(2 * size_t(n), uint64_t(n) + 1);
      for (int32_t sign : {kForward, kBackward}) {
        const std::vector<double> transformed = run(complex.get(), z, sign, offset);
        const Spectrum expected = direct_dft_at(from_interleaved(z), sign > 0 ? -1 : +1, bins);
        for (size_t b = 0; b < bins.size(); ++b) {
          const size_t k = size_t(bins[b]);
          EXPECT_NEAR(transformed[2 * k], double(expected[b].real()), tolerance) << what;
          EXPECT_NEAR(transformed[2 * k + 1], double(expected[b].imag()), tolerance)
              << what;
        }
      }
      const std::vector<double> n_times_z = scaled(z, double(n));
      expect_close(run(complex.get(), run(complex.get(), z, kForward, offset), kBackward, offset),
                   n_times_z, what + " complex round trip");
    }
  }
}

TEST(FftPlan, ArraysOffTheSimdAlignmentGiveTheSameResults) {
  for (int64_t n : {1, 2, 16, 17, 1009, 65536, 65537}) {
    for (int32_t complex_flag : {0, 1}) {
      const std::string what =
          "n=" + std::to_string(n) + " complex=" + std::to_string(complex_flag);
      Plan plan(fft_plan_new(n, complex_flag));
      ASSERT_TRUE(plan) << what;
      const std::vector<double> x = random_values(size_t(n) * (complex_flag ? 2 : 1), 7);
      for (int32_t sign : {kForward, kBackward})
        EXPECT_EQ(run(plan.get(), x, sign, 1), run(plan.get(), x, sign, 0)) << what;
    }
  }
}

// Each run places the plan's arrays against the caller's array modulo 4096: at every placement of
// the caller's array the results are the same to the bit, and nothing beside the array changes.
TEST(FftPlan, EveryPlacementOfTheCallersArrayGivesTheSameResults) {
  constexpr size_t kPage = 4096;
  constexpr double kUntouched = -12345.5;
  for (int64_t n : {1, 2, 17, 1009, 1024, 65536, 65537}) {
    for (int32_t complex_flag : {0, 1}) {
      const std::string what =
          "n=" + std::to_string(n) + " complex=" + std::to_string(complex_flag);
      Plan plan(fft_plan_new(n, complex_flag));
      ASSERT_TRUE(plan) << what;
      const size_t count = size_t(n) * (complex_flag ? 2 : 1);
      const std::vector<double> x = random_values(count, 11);
      // Long transforms are checked at fewer placements: those near the plan's arrays and a few
      // others spread over the page.
      const size_t step = n >= 65536 ? 8 * 37 : 8;
      std::vector<size_t> offsets;
      for (size_t offset = 0; offset < kPage; offset += step) offsets.push_back(offset);
      for (size_t offset = 8; offset <= 64 && step > 8; offset += 8) offsets.push_back(offset);
      // Room for any placement in the page, and one untouched double on either side.
      std::vector<double> storage(count + kPage / sizeof(double) + 2);
      for (int32_t sign : {kForward, kBackward}) {
        const std::vector<double> expected = run(plan.get(), x, sign);
        for (size_t offset : offsets) {
          std::fill(storage.begin(), storage.end(), kUntouched);
          const auto first = reinterpret_cast<uintptr_t>(storage.data() + 1);
          const uintptr_t target = (reinterpret_cast<uintptr_t>(plan->work) + offset) % kPage;
          const size_t skip = ((target - first % kPage + kPage) % kPage) / sizeof(double);
          double *data = storage.data() + 1 + skip;
          std::copy(x.begin(), x.end(), data);
          fft_plan_run(plan.get(), data, sign);
          const std::string where = what + " sign=" + std::to_string(sign) +
                                    " offset=" + std::to_string(offset);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), data)) << where;
          ASSERT_TRUE(std::all_of(storage.data(), data, [](double v) { return v == kUntouched; }))
              << where;
          ASSERT_TRUE(std::all_of(data + count, storage.data() + storage.size(),
                                  [](double v) { return v == kUntouched; }))
              << where;
        }
      }
    }
  }
}

TEST(FftPlan, RunCopyKeepsTheSourceAndTransformsTheDestination) {
  for (int32_t complex_flag : {0, 1}) {
    Plan plan(fft_plan_new(12, complex_flag));
    ASSERT_TRUE(plan);
    const std::vector<double> source = random_values(complex_flag ? 24 : 12, 3);
    std::vector<double> kept = source;
    std::vector<double> destination(source.size(), 99.0);
    fft_plan_run_copy(plan.get(), kept.data(), destination.data(), kForward);
    EXPECT_EQ(kept, source);
    EXPECT_EQ(destination, run(plan.get(), source, kForward));

    fft_plan_run_copy(plan.get(), kept.data(), kept.data(), kBackward);
    EXPECT_EQ(kept, run(plan.get(), source, kBackward)) << "source may be the destination";
  }
}

TEST(FftPlan, CreationRecordsLengthAndKind) {
  struct Case {
    int64_t n;
    int32_t flag;
    uint8_t complex_flag;
  };
  for (const Case &c : {Case{3, 0, 0}, Case{3, 1, 1}, Case{4, -1, 1}, Case{5, 2, 1}}) {
    Plan plan(fft_plan_new(c.n, c.flag));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->length, c.n);
    EXPECT_EQ(plan->complex_flag, c.complex_flag) << "flag " << c.flag;
  }
}

TEST(FftPlan, LengthsOutsideTheBoundAreRefused) {
  for (int64_t n : {int64_t(0), int64_t(-1), kFftPlanMaxLength + 1, int64_t(1) << 32,
                    INT64_MIN, INT64_MAX}) {
    for (int32_t complex_flag : {0, 1}) {
      EXPECT_EQ(fft_plan_new(n, complex_flag), nullptr) << n;
    }
  }
  EXPECT_EQ(fft_plan_new_real(0), nullptr);
  EXPECT_EQ(fft_plan_new_complex(-8), nullptr);
}

TEST(FftPlan, NullArgumentsChangeNothing) {
  Plan plan(fft_plan_new_real(4));
  ASSERT_TRUE(plan);
  std::vector<double> data = {1, 2, 3, 4};
  const std::vector<double> before = data;
  fft_plan_run(nullptr, data.data(), kForward);
  fft_plan_run(plan.get(), nullptr, kForward);
  fft_plan_run_copy(nullptr, before.data(), data.data(), kForward);
  fft_plan_run_copy(plan.get(), nullptr, data.data(), kForward);
  fft_plan_run_copy(plan.get(), before.data(), nullptr, kForward);
  EXPECT_EQ(data, before);
  fft_plan_free(nullptr);
}

TEST(FftPlan, PlansAreMadeRunAndFreedInSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        const int64_t n = 16 + (t * kRounds + round) % 97;
        Plan plan(fft_plan_new(n, round % 2));
        if (!plan) {
          ++failures[size_t(t)];
          continue;
        }
        std::vector<double> x(size_t(n) * (round % 2 ? 2 : 1), 0.0);
        x[0] = 1.0;
        fft_plan_run(plan.get(), x.data(), kForward);
        fft_plan_run(plan.get(), x.data(), kBackward);
        if (std::fabs(x[0] - double(n)) > 1e-9 || std::fabs(x[1]) > 1e-9) ++failures[size_t(t)];
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}

}  // namespace
