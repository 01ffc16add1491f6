#include "numerics/blkconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numerics/fft_plan.h"
#include "numerics/ring.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Conv = Released<blkconv>;
using Samples = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Samples random_samples(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  Samples x(n);
  for (double &v : x) v = level(random);
  return x;
}

// y[t] = sum_k h[k] x[t - k], the inputs before the start equal to before.
Samples direct(const Samples &h, const Samples &x, double before = 0.0) {
  Samples y(x.size(), 0.0);
  for (size_t t = 0; t < x.size(); ++t)
    for (size_t k = 0; k < h.size(); ++k) y[t] += h[k] * (k <= t ? x[t - k] : before);
  return y;
}

Samples last_block(blkconv *c) {
  int64_t count = -1;
  const double *out = blkconv_output(c, &count);
  EXPECT_NE(out, nullptr);
  return out ? Samples(out, out + count) : Samples{};
}

// Pushes the stream sample by sample and joins the outputs of every completed block.
Samples stream_by_sample(blkconv *c, const Samples &x) {
  Samples y;
  for (double v : x)
    if (blkconv_push(c, v)) {
      Samples block = last_block(c);
      y.insert(y.end(), block.begin(), block.end());
    }
  return y;
}

void expect_near(const Samples &actual, const Samples &expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

tlmx *column(const Samples &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return real_matrix(rows);
}

TEST(Blkconv, Pow2CeilTable) {
  struct Case {
    int64_t n, expected;
  } cases[] = {{-5, -1},        {0, -1},          {1, 1},
               {2, 2},          {3, 4},           {35000, 65536},
               {65536, 65536},  {65537, 131072},  {(int64_t{1} << 62) + 1, -1}};
  for (const Case &c : cases) EXPECT_EQ(pow2_ceil(c.n), c.expected) << c.n;
}

TEST(Blkconv, FftSizeFromTapsAndFactor) {
  struct Case {
    int64_t taps;
    double factor;
    int64_t fft_size, hop;
  } cases[] = {
      {100, 2.0, 256, 156},         {100, 5.0, 512, 412},       {100, 0.0, 512, 412},
      {100, 1.0, 512, 412},         {100, -3.0, 512, 412},      {100, kNaN, 512, 412},
      {100, 1.2, 256, 156},         {30000, 5.0, 65536, 35536}, {50000, 2.0, 131072, 81072},
      {50000, 100.0, 131072, 81072}, {171, 1.5, 256, 85},       {1, 2.0, 2, 1},
      {100, std::numeric_limits<double>::infinity(), 65536, 65436},
  };
  for (const Case &c : cases) {
    const Samples h(static_cast<size_t>(c.taps), 0.5);
    int64_t hop = -1;
    Conv conv(blkconv_new(h.data(), c.taps, c.factor, 0.0, &hop));
    ASSERT_NE(conv.get(), nullptr) << c.taps << " " << c.factor;
    EXPECT_EQ(blkconv_fftsize(conv.get()), c.fft_size) << c.taps << " " << c.factor;
    EXPECT_EQ(hop, c.hop) << c.taps << " " << c.factor;
    EXPECT_DOUBLE_EQ(blkconv_size_factor(c.factor, c.taps), double(c.fft_size) / double(c.taps));
  }
}

TEST(Blkconv, RefusesWhatItCannotHold) {
  const Samples h(4, 1.0);
  EXPECT_EQ(blkconv_new(nullptr, 4, 2.0, 0.0, nullptr), nullptr);
  struct Case {
    const char *name;
    int64_t taps;
    double factor;
  };
  const Case cases[] = {
      {"no taps", 0, 2.0},
      {"minus one tap", -1, 2.0},
      // Below -1 the size for the taps is no smaller than the taps themselves.
      {"minus two taps", -2, 2.0},
      {"minus a thousand taps", -1000, 5.0},
      {"most negative count", INT64_MIN, 2.0},
      // One tap with a factor below 2 leaves no room for new samples.
      {"one tap, factor 1.5", 1, 1.5},
      // 1.5 L alone needs an FFT beyond the plan's bound: refused before anything is read or made.
      {"beyond the plan's bound", kFftPlanMaxLength, 2.0},
      {"2^62 taps", int64_t{1} << 62, 2.0},
  };
  for (const Case &c : cases) {
    int64_t hop = -7;
    EXPECT_EQ(blkconv_new(h.data(), c.taps, c.factor, 0.0, &hop), nullptr) << c.name;
    EXPECT_EQ(hop, -7) << c.name;  // nothing is reported for a refused convolver
    if (c.taps < 1) {
      EXPECT_EQ(blkconv_size_factor(c.factor, c.taps), 0.0) << c.name;
    }
  }
}

TEST(Blkconv, NullArgumentsAreAnswered) {
  int64_t count = 7;
  EXPECT_EQ(blkconv_push(nullptr, 1.0), 0);
  const double sample = 1.0;
  EXPECT_EQ(blkconv_push_n(nullptr, &sample, 1), 0);
  EXPECT_EQ(blkconv_output(nullptr, &count), nullptr);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(blkconv_run_ring(nullptr, nullptr), 0);
  EXPECT_EQ(blkconv_outbuf(nullptr), nullptr);
  EXPECT_EQ(blkconv_fftsize(nullptr), 0);
  EXPECT_EQ(blkconv_set_impulse(nullptr, nullptr), 0);
  EXPECT_EQ(blkconv_set_impulse_time(nullptr, nullptr), 0);
  EXPECT_EQ(blkconv_set_impulse_spectrum(nullptr, nullptr), 0);
  blkconv_free(nullptr);
  const Samples h = {1.0, 0.0};
  Conv conv(blkconv_new(h.data(), 2, 2.0, 0.0, nullptr));
  EXPECT_EQ(blkconv_push_n(conv.get(), nullptr, 3), 0);
  EXPECT_EQ(blkconv_push_n(conv.get(), h.data(), 0), 0);
  EXPECT_EQ(blkconv_set_impulse(conv.get(), nullptr), 0);
  EXPECT_EQ(blkconv_run_ring(conv.get(), nullptr), 0);
}

TEST(Blkconv, UnitAndDelayImpulses) {
  const Samples x = random_samples(60, 1);
  Samples unit(10, 0.0), delay(10, 0.0);
  unit[0] = 1.0;
  delay[1] = 1.0;
  Conv a(blkconv_new(unit.data(), 10, 2.0, 0.0, nullptr));
  Conv b(blkconv_new(delay.data(), 10, 2.0, 0.0, nullptr));
  const Samples ya = stream_by_sample(a.get(), x), yb = stream_by_sample(b.get(), x);
  ASSERT_EQ(ya.size(), 44u);  // N = 32, H = 22: two whole blocks of the 60 samples
  expect_near(ya, Samples(x.begin(), x.begin() + 44), 1e-15);
  EXPECT_NEAR(yb[0], 0.0, 1e-15);
  expect_near(Samples(yb.begin() + 1, yb.end()), Samples(x.begin(), x.begin() + 43), 1e-15);
}

TEST(Blkconv, OneTapMultipliesEverySample) {
  const double tap = -1.5;
  Conv conv(blkconv_new(&tap, 1, 2.0, 0.0, nullptr));
  for (double v : {1.0, -2.0, 0.25}) {
    ASSERT_EQ(blkconv_push(conv.get(), v), 1);
    expect_near(last_block(conv.get()), {tap * v}, 1e-15);
  }
}

TEST(Blkconv, StreamIsTheLinearConvolution) {
  struct Case {
    int64_t taps;
    double factor;
  } cases[] = {{1, 2.0}, {7, 5.0}, {100, 2.0}, {171, 1.5}, {64, 1.5}};
  for (const Case &c : cases) {
    const Samples h = random_samples(size_t(c.taps), 2);
    const Samples x = random_samples(2000, 3);
    int64_t hop = 0;
    Conv conv(blkconv_new(h.data(), c.taps, c.factor, 0.0, &hop));
    const Samples y = stream_by_sample(conv.get(), x);
    ASSERT_EQ(int64_t(y.size()), 2000 / hop * hop) << c.taps;
    const Samples reference = direct(h, Samples(x.begin(), x.begin() + int64_t(y.size())));
    expect_near(y, reference, 1e-12);
  }
}

TEST(Blkconv, OutputIsNullWhileABlockFills) {
  const Samples h = {0.5, 0.25, 0.25};
  int64_t hop = 0, count = -1;
  Conv conv(blkconv_new(h.data(), 3, 2.0, 0.0, &hop));
  ASSERT_EQ(hop, 5);  // N = 8
  // Before any block: H zeros.
  expect_near(last_block(conv.get()), Samples(5, 0.0), 0.0);
  EXPECT_EQ(blkconv_push(conv.get(), 1.0), 0);
  EXPECT_EQ(blkconv_output(conv.get(), &count), nullptr);
  EXPECT_EQ(count, 0);
  const Samples rest = {1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(blkconv_push_n(conv.get(), rest.data(), 4), 1);
  expect_near(last_block(conv.get()), {0.5, 0.75, 1.0, 1.0, 1.0}, 1e-15);
  ASSERT_NE(blkconv_outbuf(conv.get()), nullptr);
  EXPECT_NEAR(blkconv_outbuf(conv.get())[3], 0.5, 1e-15);  // output position L
}

TEST(Blkconv, PrefillCompletesTheFirstBlock) {
  const Samples h = {0.5, 0.25, 0.25};
  int64_t hop = 0;
  Conv conv(blkconv_new(h.data(), 3, 2.0, 2.0, &hop));
  // (L zeros, H values 2) convolved: the step response times 2.
  expect_near(last_block(conv.get()), {1.0, 1.5, 2.0, 2.0, 2.0}, 1e-15);
  // The history holds the pre-fill values: a stream of 2s continues at 2 at once.
  const Samples twos(5, 2.0);
  ASSERT_EQ(blkconv_push_n(conv.get(), twos.data(), 5), 1);
  expect_near(last_block(conv.get()), twos, 1e-15);
  // A NaN pre-fill is pushed too.
  Conv nan_filled(blkconv_new(h.data(), 3, 2.0, kNaN, nullptr));
  EXPECT_TRUE(std::isnan(last_block(nan_filled.get())[0]));
}

// Any schedule of push_n calls fills the same blocks with the same samples, so every block that
// completes at the end of a call has the outputs of the sample-by-sample stream, bit for bit; a
// call that runs past a block end leaves the next block partly filled and hands out nothing.
TEST(Blkconv, ChunkedPushesGiveTheOutputsOfTheWholeStream) {
  const Samples h = random_samples(171, 4);
  const Samples x = random_samples(3000, 5);
  int64_t hop = 0;
  Conv whole(blkconv_new(h.data(), 171, 1.5, 0.0, &hop));
  const Samples reference = stream_by_sample(whole.get(), x);
  ASSERT_EQ(hop, 85);
  std::mt19937 random(6);
  std::uniform_int_distribution<int64_t> size(1, 3 * hop);
  for (int schedule = 0; schedule < 20; ++schedule) {
    Conv conv(blkconv_new(h.data(), 171, 1.5, 0.0, nullptr));
    int64_t pushed = 0, checked = 0;
    while (pushed < int64_t(x.size())) {
      int64_t chunk = schedule == 0 ? 1 : schedule == 1 ? hop : size(random);
      chunk = std::min<int64_t>(chunk, int64_t(x.size()) - pushed);
      const int done = blkconv_push_n(conv.get(), x.data() + pushed, chunk);
      pushed += chunk;
      EXPECT_EQ(done, pushed % hop == 0 ? 1 : 0);
      int64_t count = -1;
      const double *out = blkconv_output(conv.get(), &count);
      if (pushed % hop != 0) {
        EXPECT_EQ(out, nullptr);
        continue;
      }
      ASSERT_EQ(count, hop);
      for (int64_t q = 0; q < hop; ++q) {
        ASSERT_EQ(out[q], reference[size_t(pushed - hop + q)]) << schedule << " " << pushed;
      }
      ++checked;
    }
    if (schedule < 2) {
      EXPECT_EQ(checked, int64_t(x.size()) / hop);
    }
  }
}

TEST(Blkconv, RingRunConvolvesTheWindowAndLeavesTheHistory) {
  const Samples h = random_samples(100, 7);
  const Samples x = random_samples(600, 8);
  Conv conv(blkconv_new(h.data(), 100, 2.0, 0.0, nullptr));
  const int64_t n = blkconv_fftsize(conv.get());
  ASSERT_EQ(n, 256);
  Released<ring> window(ring_new(n, 1));
  for (int64_t t = 0; t < 400; ++t) ring_push(window.get(), &x[size_t(t)]);
  // Pushes into the convolver's own stream around the ring run must not notice it.
  Samples head(x.begin(), x.begin() + 100);
  blkconv_push_n(conv.get(), head.data(), 100);
  ASSERT_EQ(blkconv_run_ring(conv.get(), window.get()), 1);
  const Samples reference = direct(h, Samples(x.begin(), x.begin() + 400));
  const double *out = blkconv_outbuf(conv.get());
  for (int64_t q = 100; q < n; ++q) {
    EXPECT_NEAR(out[q], reference[size_t(400 - n + q)], 1e-12);
  }
  Samples tail(x.begin() + 100, x.begin() + 156);
  ASSERT_EQ(blkconv_push_n(conv.get(), tail.data(), 56), 1);
  expect_near(last_block(conv.get()), Samples(reference.begin(), reference.begin() + 156), 1e-12);
}

TEST(Blkconv, RingOfAnotherSizeIsRefused) {
  const Samples h(10, 0.1);
  Conv conv(blkconv_new(h.data(), 10, 2.0, 0.0, nullptr));
  const int64_t n = blkconv_fftsize(conv.get());
  const Samples before(blkconv_outbuf(conv.get()), blkconv_outbuf(conv.get()) + n);
  for (int64_t blocks : {n - 1, n + 1}) {
    Released<ring> r(ring_new(blocks, 1));
    const double one = 1.0;
    ring_push(r.get(), &one);
    EXPECT_EQ(blkconv_run_ring(conv.get(), r.get()), 0);
    EXPECT_EQ(Samples(blkconv_outbuf(conv.get()), blkconv_outbuf(conv.get()) + n), before);
  }
  // Blocks of two values: the first value of each block is read.
  Released<ring> pairs(ring_new(n, 2));
  const double block[2] = {1.0, 99.0};
  ring_push(pairs.get(), block);
  ASSERT_EQ(blkconv_run_ring(conv.get(), pairs.get()), 1);
  EXPECT_NEAR(blkconv_outbuf(conv.get())[n - 1], 0.1, 1e-15);
}

TEST(Blkconv, TimeImpulseReplacement) {
  const Samples h = {1.0, 0.0, 0.0, 0.0};
  int64_t hop = 0;
  Conv conv(blkconv_new(h.data(), 4, 2.0, 0.0, &hop));
  ASSERT_EQ(hop, 4);
  Mx too_long(column({1, 2, 3, 4, 5}));
  EXPECT_EQ(blkconv_set_impulse_time(conv.get(), too_long.get()), 0);
  EXPECT_EQ(blkconv_set_impulse(conv.get(), too_long.get()), 0);
  const Samples first = {1.0, 2.0, 3.0, 4.0};
  blkconv_push_n(conv.get(), first.data(), 4);
  expect_near(last_block(conv.get()), first, 1e-15);
  // A shorter impulse is padded with zeros; the history (1, 2, 3, 4) stays.
  Mx shorter(column({0.0, 1.0}));
  ASSERT_EQ(blkconv_set_impulse(conv.get(), shorter.get()), 1);
  const Samples second = {5.0, 6.0, 7.0, 8.0};
  blkconv_push_n(conv.get(), second.data(), 4);
  expect_near(last_block(conv.get()), {4.0, 5.0, 6.0, 7.0}, 1e-14);
}

// A periodic stream whose period divides N fills every window with whole periods, so the circular
// convolution with any spectrum S is exact: cos(2 pi k t / N) comes out as |S_k| cos(... + arg S_k).
TEST(Blkconv, SpectrumReplacementIsResampledAndPacked) {
  const Samples h(16, 0.0);
  int64_t hop = 0;
  Conv conv(blkconv_new(h.data(), 16, 2.0, 0.0, &hop));
  const int64_t n = blkconv_fftsize(conv.get());
  ASSERT_EQ(n, 32);
  // Two rows of (re, im): 1 at zero frequency, 2i at the top; resampled linearly to 16 rows.
  Mx pairs(real_matrix({{1.0, 0.0}, {0.0, 2.0}}));
  ASSERT_EQ(blkconv_set_impulse(conv.get(), pairs.get()), 1);
  const int64_t k = 5;
  const double pi = std::acos(-1.0);
  const std::complex<double> s_k(1.0 - k / 15.0, 2.0 * k / 15.0);
  Samples x(size_t(3 * hop)), expected(x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    const double phase = 2.0 * pi * double(k) * double(t) / double(n);
    x[t] = std::cos(phase);
    expected[t] = std::abs(s_k) * std::cos(phase + std::arg(s_k));
  }
  // The first window still holds zeros of the empty history; from the third block on it is
  // periodic.
  const Samples y = stream_by_sample(conv.get(), x);
  for (size_t t = size_t(2 * hop); t < x.size(); ++t) EXPECT_NEAR(y[t], expected[t], 1e-12) << t;
  // A complex spectrum takes the same road: the constant DC gain 3.
  Mx dc(complex_matrix(CRows{{{3.0, 0.0}}, {{3.0, 0.0}}}));
  ASSERT_EQ(blkconv_set_impulse(conv.get(), dc.get()), 1);
  const Samples ones(size_t(2 * hop), 1.0);
  const Samples y2 = stream_by_sample(conv.get(), ones);
  EXPECT_NEAR(y2.back(), 3.0, 1e-12);
}

TEST(Blkconv, OneRowSpectrumIsRefusedAndTheOldOneKept) {
  const Samples h = {0.5, 0.5, 0.0, 0.0};
  int64_t hop = 0;
  Conv conv(blkconv_new(h.data(), 4, 2.0, 0.0, &hop));
  Mx one_row(complex_matrix(CRows{{{7.0, 1.0}}}));
  EXPECT_EQ(blkconv_set_impulse(conv.get(), one_row.get()), 0);
  EXPECT_EQ(blkconv_set_impulse_spectrum(conv.get(), one_row.get()), 0);
  Mx one_pair(real_matrix({{7.0, 1.0}}));
  EXPECT_EQ(blkconv_set_impulse(conv.get(), one_pair.get()), 0);
  // More than L / 2 rows is refused too.
  Mx three_rows(complex_matrix(CRows{{{1.0, 0.0}}, {{1.0, 0.0}}, {{1.0, 0.0}}}));
  EXPECT_EQ(blkconv_set_impulse_spectrum(conv.get(), three_rows.get()), 0);
  const Samples x = {2.0, 4.0, 6.0, 8.0};
  blkconv_push_n(conv.get(), x.data(), 4);
  expect_near(last_block(conv.get()), {1.0, 3.0, 5.0, 7.0}, 1e-14);
}

// The stream over a ring answers NULL arguments and refuses a ring other than one of N one-value
// blocks, leaving the samples and the ring as they were.
TEST(Blkconv, StreamNeedsItsRing) {
  const Samples h(100, 0.01);
  Conv conv(blkconv_new(h.data(), 100, 2.0, 0.0, nullptr));
  const int64_t n = blkconv_fftsize(conv.get());
  Released<ring> good(ring_new(n, 1)), short_ring(ring_new(n - 1, 1)), pairs(ring_new(n, 2));
  Conv bare(blkconv_alloc());
  double sample = 1.0;
  EXPECT_EQ(blkconv_stream_run(nullptr, good.get(), &sample, 1), 0);
  EXPECT_EQ(blkconv_stream_run(bare.get(), good.get(), &sample, 1), 0);
  EXPECT_EQ(blkconv_stream_run(conv.get(), nullptr, &sample, 1), 0);
  EXPECT_EQ(blkconv_stream_run(conv.get(), good.get(), nullptr, 1), 0);
  EXPECT_EQ(blkconv_stream_run(conv.get(), good.get(), &sample, 0), 0);
  EXPECT_EQ(blkconv_stream_run(conv.get(), short_ring.get(), &sample, 1), 0);
  EXPECT_EQ(blkconv_stream_run(conv.get(), pairs.get(), &sample, 1), 0);
  EXPECT_EQ(sample, 1.0);
  int64_t pos = 0;
  EXPECT_EQ(*ring_last(good.get(), &pos), 0.0);
  ASSERT_EQ(blkconv_stream_run(conv.get(), good.get(), &sample, 1), 1);
  EXPECT_NEAR(sample, 0.01, 1e-15);
  EXPECT_EQ(*ring_last(good.get(), &pos), 1.0);
}

// While a replacement spectrum is in force the stream convolves whole windows of the ring, as the
// ring run does; a time impulse afterwards gives the direct sums over the ring's inputs again.
TEST(Blkconv, StreamUnderAReplacementSpectrumConvolvesWholeWindows) {
  const Samples h = random_samples(16, 9), b = random_samples(16, 10);
  const Samples x = random_samples(200, 11);
  Conv conv(blkconv_new(h.data(), 16, 2.0, 0.0, nullptr));
  Conv windows(blkconv_new(h.data(), 16, 2.0, 0.0, nullptr));
  const int64_t n = blkconv_fftsize(conv.get());
  Released<ring> r(ring_new(n, 1)), copy(ring_new(n, 1));
  Samples y(x.begin(), x.begin() + 40);
  ASSERT_EQ(blkconv_stream_run(conv.get(), r.get(), y.data(), 40), 1);
  expect_near(y, direct(h, Samples(x.begin(), x.begin() + 40)), 1e-14);
  for (size_t t = 0; t < 40; ++t) ring_push(copy.get(), &x[t]);
  Mx pairs(real_matrix({{1.0, 0.0}, {0.5, 2.0}, {0.0, -1.0}}));
  ASSERT_EQ(blkconv_set_impulse(conv.get(), pairs.get()), 1);
  ASSERT_EQ(blkconv_set_impulse(windows.get(), pairs.get()), 1);
  for (size_t t = 40; t < 100; t += 5) {
    Samples chunk(x.begin() + int64_t(t), x.begin() + int64_t(t) + 5);
    ASSERT_EQ(blkconv_stream_run(conv.get(), r.get(), chunk.data(), 5), 1);
    for (size_t i = 0; i < 5; ++i) ring_push(copy.get(), &x[t + i]);
    ASSERT_EQ(blkconv_run_ring(windows.get(), copy.get()), 1);
    const double *out = blkconv_outbuf(windows.get());
    EXPECT_EQ(chunk, Samples(out + n - 5, out + n)) << t;
  }
  Mx taps(column(b));
  ASSERT_EQ(blkconv_set_impulse(conv.get(), taps.get()), 1);
  Samples rest(x.begin() + 100, x.end());
  ASSERT_EQ(blkconv_stream_run(conv.get(), r.get(), rest.data(), int64_t(rest.size())), 1);
  const Samples all = direct(b, x);
  expect_near(rest, Samples(all.begin() + 100, all.end()), 1e-13);
}

}  // namespace
