#include "numerics/tsflt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using Filter = Released<tsflt>;
using Samples = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

tlmx *column(const Samples &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return real_matrix(rows);
}

tsflt *from_taps(const Samples &taps, double bit_time, int64_t forward, double initial = 0.0) {
  Mx col(column(taps));
  return tsflt_from_taps(col.get(), bit_time, forward, initial);
}

tsflt *from_tables(const Rows &num, const Rows &den, double initial = 0.0) {
  Mx n(real_matrix(num)), d(real_matrix(den));
  return tsflt_new(n.get(), d.get(), initial);
}

int64_t pairs(const tsflt_history &h) { return h.end - h.head; }

struct Sample {
  double t, x;
};

Samples run(tsflt *f, const std::vector<Sample> &samples) {
  Samples y;
  for (const Sample &s : samples) y.push_back(tsflt_run(f, s.t, s.x));
  return y;
}

void expect_near(const Samples &actual, const Samples &expected, double tolerance = 1e-15) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

TEST(Tsflt, FfeTapsOneBitTimeApart) {
  const double T = 1e-10;
  Filter f(from_taps({1.0, -0.25}, T, 2));
  ASSERT_NE(f.get(), nullptr);
  expect_near(run(f.get(), {{0.0, 1.0}, {T, 0.0}, {2 * T, 0.0}}), {1.0, -0.25, 0.0});
}

TEST(Tsflt, FeedbackTapIsSubtracted) {
  const double T = 1e-10;
  Filter f(from_taps({1.0, 0.5}, T, 1));
  expect_near(run(f.get(), {{0.0, 1.0}, {T, 0.0}, {2 * T, 0.0}, {3 * T, 0.0}}),
              {1.0, -0.5, 0.25, -0.125});
}

TEST(Tsflt, HistoriesAreReadByInterpolationAndHeldAtTheEnds) {
  // y(t) = x(t - 0.5).
  const Rows delay = {{0.0, 0.0}, {0.5, 1.0}}, unit = {{0.0, 1.0}};
  Filter held(from_tables(delay, unit, 7.0));
  // The first sample reads the initial value, the second the newest stored pair; with the
  // default span (0.75) the pair at 0 has gone once the sample at 1 is stored, so 0.75 then lies
  // before every stored time.
  expect_near(run(held.get(), {{0.0, 0.0}, {1.0, 2.0}, {1.25, 4.0}}), {7.0, 0.0, 2.0});
  Filter wide(from_tables(delay, unit));
  ASSERT_EQ(tsflt_set_span(wide.get(), 10.0), wide.get());
  expect_near(run(wide.get(), {{0.0, 0.0}, {1.0, 2.0}, {1.25, 4.0}, {1.5, 0.0}}),
              {0.0, 0.0, 1.5, 2.0});
  // A tap in the future reads the newest stored value.
  Filter ahead(from_tables({{0.0, 0.0}, {-1.0, 1.0}}, unit, 3.0));
  expect_near(run(ahead.get(), {{0.0, 5.0}, {1.0, 6.0}, {1.5, 0.0}}), {3.0, 5.0, 6.0});
}

TEST(Tsflt, TapTimesCountFromRowZero) {
  // The same taps with every time shifted by 4 behave the same.
  Filter a(from_tables({{0.0, 1.0}, {1.0, 0.5}}, {{0.0, 1.0}, {2.0, 0.25}}));
  Filter b(from_tables({{4.0, 1.0}, {5.0, 0.5}}, {{-3.0, 1.0}, {-1.0, 0.25}}));
  std::vector<Sample> samples;
  for (int i = 0; i < 12; ++i) samples.push_back({0.5 * i, std::sin(i)});
  expect_near(run(a.get(), samples), run(b.get(), samples), 0.0);
}

TEST(Tsflt, RepeatedTimeStampKeepsTheFirstPair) {
  Filter f(from_tables({{0.0, 1.0}, {0.1, 1.0}}, {{0.0, 1.0}}));
  // The second sample at 0 is filtered (7 + the stored 1) but not stored: at 0.1 the tap reads 1.
  expect_near(run(f.get(), {{0.0, 1.0}, {0.0, 7.0}, {0.1, 0.0}}), {1.0, 8.0, 1.0});
}

TEST(Tsflt, LateTimeStampIsStoredInOrder) {
  // y(t) = x(t - 1), with a span long enough to keep everything.
  Filter f(from_tables({{0.0, 0.0}, {1.0, 1.0}}, {{0.0, 1.0}}));
  tsflt_set_span(f.get(), 100.0);
  const Samples y = run(f.get(), {{0.0, 0.0}, {4.0, 4.0}, {2.0, 10.0}, {4.5, 0.0}, {3.5, 0.0}});
  // At 4.5 the tap reads 3.5, between (2, 10) and (4, 4); at 3.5 it reads 2.5.
  EXPECT_NEAR(y[3], 5.5, 1e-15);
  EXPECT_NEAR(y[4], 8.5, 1e-15);
}

TEST(Tsflt, IrregularSamplesOfARampAreDelayedExactly) {
  // A ramp x(t) = t sampled at irregular times; every tap reads the ramp at its own time.
  Filter f(from_tables({{0.0, 0.5}, {0.3, -0.25}, {0.7, 0.125}}, {{0.0, 1.0}}));
  std::mt19937 random(1);
  std::uniform_real_distribution<double> step(0.001, 0.05);
  double t = 0.0;
  for (int i = 0; i < 2000; ++i, t += step(random)) {
    const double y = tsflt_run(f.get(), t, t);
    if (t > 1.0) {
      EXPECT_NEAR(y, 0.5 * t - 0.25 * (t - 0.3) + 0.125 * (t - 0.7), 1e-12) << t;
    }
  }
}

TEST(Tsflt, UniformFfeMatchesTheDirectForm) {
  const int64_t per_ui = 32;
  const double dt = 1e-12, T = double(per_ui) * dt;
  const Samples w = {-0.05, 0.8, -0.15, 0.04, -0.01};
  Filter f(from_taps(w, T, 5, 0.0));
  std::mt19937 random(2);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  Samples x(5000);
  for (double &v : x) v = level(random);
  // Sample 0 reads the initial value 0 for its past; once it is stored, times before it read it.
  for (size_t i = 0; i < x.size(); ++i) {
    double expected = 0.0;
    for (size_t j = 0; j < w.size(); ++j)
      expected += w[j] * (i >= per_ui * j ? x[i - per_ui * j] : i == 0 ? 0.0 : x[0]);
    // Times near 5e-9 s carry rounding of about 1e-24 s, a fraction 1e-12 of a sample.
    ASSERT_NEAR(tsflt_run(f.get(), double(i) * dt, x[i]), expected, 1e-10) << i;
  }
}

// The key property: a waveform fed in pieces, with other filters running in between, gives the
// outputs it gives fed at once.
TEST(Tsflt, ChunkedRunsGiveTheOutputsOfTheWholeStream) {
  const double T = 1.0;
  const Samples w = {0.9, -0.2, 0.05, 0.3};  // 2 forward, 2 feedback taps
  std::mt19937 random(3);
  std::uniform_real_distribution<double> level(-1.0, 1.0), jitter(-0.2, 0.2);
  std::vector<Sample> samples;
  for (int i = 0; i < 3000; ++i) samples.push_back({i / 16.0 + jitter(random) / 16.0, level(random)});
  Filter whole(from_taps(w, T, 2, 0.1));
  const Samples reference = run(whole.get(), samples);
  std::uniform_int_distribution<size_t> size(1, 200);
  for (int schedule = 0; schedule < 5; ++schedule) {
    Filter f(from_taps(w, T, 2, 0.1)), other(from_taps(w, T, 2, -3.0));
    Samples y;
    for (size_t done = 0; done < samples.size();) {
      const size_t n = std::min(schedule == 0 ? 1 : size(random), samples.size() - done);
      for (size_t k = 0; k < n; ++k, ++done)
        y.push_back(tsflt_run(f.get(), samples[done].t, samples[done].x));
      tsflt_run(other.get(), samples[done - 1].t, 100.0);
    }
    ASSERT_EQ(y, reference) << schedule;
  }
}

TEST(Tsflt, HistoriesStayWithinTheSpan) {
  Filter f(from_taps({1.0, 0.5, 0.25}, 32.0, 2));  // span 1.5 x 32
  for (int64_t i = 0; i < 100000; ++i) tsflt_run(f.get(), double(i), 1.0);
  EXPECT_LE(pairs(f.get()->in_hist), 50);
  EXPECT_LE(pairs(f.get()->out_hist), 50);
  EXPECT_LE(f.get()->in_hist.capacity, 128);
  // A span far beyond the taps grows the histories only up to their bound.
  tsflt_set_span(f.get(), kInf);
  for (int64_t i = 0; i < kTsfltMaxHistory + 100; ++i) tsflt_run(f.get(), 1e5 + double(i), 1.0);
  EXPECT_EQ(pairs(f.get()->in_hist), kTsfltMaxHistory);
  // The steady state of y = x + 0.5 x(t - 32) - 0.25 y(t - 32) for x = 1.
  EXPECT_NEAR(tsflt_run(f.get(), 1e8, 1.0), 1.2, 1e-15);
}

TEST(Tsflt, SpanBelowTheMinimumIsIgnored) {
  Filter f(from_taps({1.0, 0.5}, 2.0, 2));
  EXPECT_EQ(f.get()->min_span, 3.0);
  for (double span : {3.0, 1.0, -5.0, kNaN}) {
    EXPECT_EQ(tsflt_set_span(f.get(), span), f.get());
    EXPECT_EQ(f.get()->span, 3.0);
  }
  tsflt_set_span(f.get(), 3.5);
  EXPECT_EQ(f.get()->span, 3.5);
  EXPECT_EQ(tsflt_set_span(nullptr, 10.0), nullptr);
}

TEST(Tsflt, CoefficientColumnsOneTimeStepApart) {
  Mx b(column({0.5, 0.5})), a(column({2.0, -1.0})), zero(column({0.0, 1.0}));
  // (2 - z^-1) y = (0.5 + 0.5 z^-1) x, normalised by 2.
  Filter g(tsflt_from_coeffs(b.get(), a.get(), 1.0, 0.0));
  ASSERT_NE(g.get(), nullptr);
  EXPECT_EQ(real_rows(g.get()->num), Rows({{0.0, 0.25}, {1.0, 0.25}}));
  EXPECT_EQ(real_rows(g.get()->den), Rows({{0.0, 1.0}, {1.0, -0.5}}));
  expect_near(run(g.get(), {{0, 1}, {1, 0}, {2, 0}}), {0.25, 0.375, 0.1875});
  Filter fir(tsflt_from_coeffs(b.get(), nullptr, 0.5, 0.0));
  EXPECT_EQ(real_rows(fir.get()->den), Rows({{0.0, 1.0}}));
  EXPECT_EQ(tsflt_from_coeffs(b.get(), zero.get(), 1.0, 0.0), nullptr);
  EXPECT_EQ(tsflt_from_coeffs(nullptr, a.get(), 1.0, 0.0), nullptr);
  EXPECT_EQ(tsflt_from_coeffs(b.get(), a.get(), kNaN, 0.0), nullptr);
  EXPECT_EQ(tsflt_from_coeffs(b.get(), a.get(), kInf, 0.0), nullptr);
}

// A denominator summing to zero (an integrator) at rest starts at rest instead of 0 x infinity.
TEST(Tsflt, IntegratorAtRestStartsAtZero) {
  Mx b(column({1.0})), a(column({1.0, -1.0}));
  Filter f(tsflt_from_coeffs(b.get(), a.get(), 1.0, 0.0));
  EXPECT_EQ(f.get()->initial_out, 0.0);
  expect_near(run(f.get(), {{0, 1}, {1, 1}, {2, 1}, {3, -2}}), {1.0, 2.0, 3.0, 1.0});
}

TEST(Tsflt, InitialValueAndSteadyStateOutput) {
  Mx b(column({0.5})), a(column({1.0, -0.5}));
  Filter f(tsflt_from_coeffs(b.get(), a.get(), 1.0, 1.0));
  EXPECT_EQ(f.get()->initial_out, 1.0);
  expect_near(run(f.get(), {{0, 1}, {1, 1}, {2, 1}}), {1.0, 1.0, 1.0});
}

TEST(Tsflt, NanTimeStampIsStoredNowhere) {
  Filter f(from_taps({1.0, 0.5}, 1.0, 1)), g(from_taps({1.0, 0.5}, 1.0, 1));
  tsflt_run(f.get(), 0.0, 1.0);
  tsflt_run(g.get(), 0.0, 1.0);
  EXPECT_TRUE(std::isnan(tsflt_run(f.get(), kNaN, 5.0)));
  for (double t : {1.0, 2.0, 3.0}) EXPECT_EQ(tsflt_run(f.get(), t, 0.0), tsflt_run(g.get(), t, 0.0));
}

TEST(Tsflt, FfeColumn) {
  const double T = 1e-10;
  Mx good(column({T, 2.9, 1.0, -0.25, 0.5}));  // n = 2: forward (1, -0.25), feedback (0.5)
  Filter plain(tsflt_from_spec(good.get(), 0.0, 0));
  Filter negated(tsflt_from_spec_neg(good.get(), 0.0));
  Filter by_taps(from_taps({1.0, -0.25, -0.5}, T, 2));
  ASSERT_NE(plain.get(), nullptr);
  EXPECT_EQ(real_rows(plain.get()->den), Rows({{0.0, 1.0}, {T, 0.5}}));
  EXPECT_EQ(real_rows(negated.get()->den), Rows({{0.0, 1.0}, {T, -0.5}}));
  const std::vector<Sample> samples = {{0, 1}, {T, 0}, {2 * T, 0}, {3 * T, 0}};
  EXPECT_EQ(run(negated.get(), samples), run(by_taps.get(), samples));
  const Samples bad[] = {
      {0.0, 2.0, 1.0, 1.0},  {-T, 2.0, 1.0, 1.0},  {kNaN, 2.0, 1.0, 1.0}, {kInf, 2.0, 1.0, 1.0},
      {T, 0.5, 1.0, 1.0},    {T, 0.0, 1.0, 1.0},   {T, kNaN, 1.0, 1.0},   {T, -kInf, 1.0, 1.0},
      {T, 3.0, 1.0, 1.0},    {T, 1e300, 1.0, 1.0}, {T, kInf, 1.0, 1.0},   {T, 1.0},
  };
  for (const Samples &s : bad) {
    Mx col(column(s));
    EXPECT_EQ(tsflt_from_spec(col.get(), 0.0, 1), nullptr) << s[0] << " " << s[1];
  }
  EXPECT_EQ(tsflt_from_spec(nullptr, 0.0, 0), nullptr);
}

TEST(Tsflt, ConstructionRefusals) {
  Mx three(real_matrix({{0.0, 1.0, 2.0}})), two(real_matrix({{0.0, 1.0}}));
  EXPECT_EQ(tsflt_new(three.get(), two.get(), 0.0), nullptr);
  EXPECT_EQ(tsflt_new(two.get(), three.get(), 0.0), nullptr);
  EXPECT_EQ(tsflt_new(nullptr, two.get(), 0.0), nullptr);
  EXPECT_EQ(tsflt_new(two.get(), nullptr, 0.0), nullptr);
  Mx taps(column({1.0, 0.5}));
  EXPECT_EQ(tsflt_from_taps(taps.get(), 1.0, 3, 0.0), nullptr);
  EXPECT_EQ(tsflt_from_taps(taps.get(), 1.0, 0, 0.0), nullptr);
  EXPECT_EQ(tsflt_from_taps(taps.get(), kNaN, 1, 0.0), nullptr);
  EXPECT_EQ(tsflt_from_taps(nullptr, 1.0, 1, 0.0), nullptr);
  EXPECT_EQ(tsflt_run(nullptr, 0.0, 1.0), 0.0);
  tsflt_free(nullptr);
}

TEST(Tsflt, ApplyToWaveformColumns) {
  Mx wave(real_matrix({{0, 1, 2}, {1, 0, 2}, {2, 0, 2}, {3, 1, 2}}));
  Mx b(column({0.5, 0.5}));
  Mx out(tsflt_apply_coeffs(wave.get(), b.get(), nullptr, 1.0));
  ASSERT_NE(out.get(), nullptr);
  // Each column starts from its first value as the level before the start.
  EXPECT_EQ(real_rows(out.get()),
            Rows({{0, 1, 2}, {1, 0.5, 2}, {2, 0, 2}, {3, 0.5, 2}}));
  Mx one_col(real_matrix({{0}, {1}}));
  EXPECT_EQ(tsflt_apply_coeffs(one_col.get(), b.get(), nullptr, 1.0), nullptr);
  Mx zero(column({0.0}));
  EXPECT_EQ(tsflt_apply_coeffs(wave.get(), b.get(), zero.get(), 1.0), nullptr);
  // The FFE column form: (1, 0.5) forward, feedback 0.5 negated into +0.5 ... at T = 1.
  Mx ffe(column({1.0, 2.0, 1.0, 0.5, 0.25}));
  Mx by_taps(tsflt_apply_taps(wave.get(), ffe.get()));
  ASSERT_NE(by_taps.get(), nullptr);
  Filter f(from_taps({1.0, 0.5, -0.25}, 1.0, 2, 1.0));
  for (int32_t r = 0; r < 4; ++r)
    EXPECT_EQ(tlmx_get(by_taps.get(), r, 1), tsflt_run(f.get(), r, tlmx_get(wave.get(), r, 1)));
  Mx short_ffe(column({1.0, 4.0, 1.0}));
  EXPECT_EQ(tsflt_apply_taps(wave.get(), short_ffe.get()), nullptr);
  Mx bad_time(column({0.0, 1.0, 1.0}));
  EXPECT_EQ(tsflt_apply_taps(wave.get(), bad_time.get()), nullptr);
  EXPECT_EQ(tsflt_apply_taps(one_col.get(), ffe.get()), nullptr);
}

}  // namespace
