#include "numerics/blkflt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/alloc_counter.h"
#include "numerics/ring.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Filter = Released<blkflt>;
using Samples = std::vector<double>;

Samples random_samples(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  Samples x(n);
  for (double &v : x) v = level(random);
  return x;
}

tlmx *column(const Samples &values) {
  Rows rows;
  for (double v : values) rows.push_back({v});
  return real_matrix(rows);
}

Samples values_of(tlmx *col) {
  Samples out;
  for (int32_t r = 0; r < tlmx_rows(col); ++r) out.push_back(tlmx_get(col, r, 0));
  return out;
}

// A request to the filter at a sample index of the stream: new taps, queued or at once.
struct Request {
  size_t at;
  Samples taps;
  bool queued;
};

// The plain model: y[t] = sum_m h_t[m] x[t - m] with h_t the taps in force at sample t and the
// inputs before the start equal to before. A queued request writes row r of its taps before
// sample at + r, after the requests queued earlier; an immediate one replaces all taps before
// sample at and drops the queue.
Samples model(Samples h, const Samples &x, double before, const std::vector<Request> &requests) {
  struct Queued {
    const Request *request;
    size_t row;
  };
  std::vector<Queued> queue;
  Samples y(x.size(), 0.0);
  for (size_t t = 0; t < x.size(); ++t) {
    for (const Request &r : requests)
      if (r.at == t) {
        if (r.queued) {
          queue.push_back({&r, 0});
        } else {
          queue.clear();
          h = r.taps;
        }
      }
    for (Queued &q : queue)
      if (q.row < h.size()) {
        h[q.row] = q.request->taps[q.row];
        ++q.row;
      }
    for (size_t m = 0; m < h.size(); ++m) y[t] += h[m] * (m <= t ? x[t - m] : before);
  }
  return y;
}

// Runs the stream through the filter in calls of the given sizes (cycled), making the requests
// before the sample they name; a call is split where a request falls inside it.
Samples run_chunked(blkflt *f, Samples x, const std::vector<int64_t> &sizes,
                    const std::vector<Request> &requests = {}) {
  size_t done = 0, next_size = 0;
  while (done < x.size()) {
    for (const Request &r : requests)
      if (r.at == done) {
        Mx taps(column(r.taps));
        EXPECT_EQ(blkflt_set_impulse(f, taps.get(), r.queued ? 1 : 0), 1);
      }
    size_t n = std::min<size_t>(size_t(sizes[next_size++ % sizes.size()]), x.size() - done);
    for (const Request &r : requests)
      if (r.at > done && r.at < done + n) n = r.at - done;
    EXPECT_EQ(blkflt_run(f, x.data() + done, int64_t(n)), 1);
    done += n;
  }
  return x;
}

void expect_near(const Samples &actual, const Samples &expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

TEST(Blkflt, RefusesShortImpulses) {
  const Samples h = {1.0, 0.5};
  EXPECT_EQ(blkflt_new(0.0, nullptr, 2), nullptr);
  EXPECT_EQ(blkflt_new(0.0, h.data(), 1), nullptr);
  EXPECT_EQ(blkflt_new(0.0, h.data(), 0), nullptr);
  EXPECT_EQ(blkflt_new(0.0, h.data(), int64_t{1} << 40), nullptr);
  Filter f(blkflt_new(0.0, h.data(), 2));
  ASSERT_NE(f.get(), nullptr);
  EXPECT_EQ(blkflt_blocks(f.get()), 4);
  EXPECT_EQ(f.get()->hop, 2);
}

TEST(Blkflt, NullArgumentsAreAnswered) {
  double sample = 1.0;
  EXPECT_EQ(blkflt_run(nullptr, &sample, 1), 0);
  EXPECT_EQ(blkflt_set_impulse(nullptr, nullptr, 0), 0);
  EXPECT_EQ(blkflt_set_impulse_fit(nullptr, nullptr, 1), 0);
  EXPECT_EQ(blkflt_blocks(nullptr), 0);
  EXPECT_EQ(blkflt_initial(nullptr), 0.0);
  EXPECT_EQ(blkflt_ring(nullptr), nullptr);
  EXPECT_EQ(mx_upsample(nullptr, 2), nullptr);
  const Samples h = {1.0, 0.0};
  Filter f(blkflt_new(0.0, h.data(), 2));
  EXPECT_EQ(blkflt_run(f.get(), nullptr, 1), 0);
  EXPECT_EQ(blkflt_run(f.get(), &sample, 0), 0);
  EXPECT_EQ(blkflt_set_impulse(f.get(), nullptr, 0), 0);
  EXPECT_EQ(blkflt_set_impulse_fit(f.get(), nullptr, 0), 0);
}

TEST(Blkflt, UnitImpulsePassesAndDelayDelaysFromTheInitialValue) {
  Samples unit(8, 0.0), delay(8, 0.0);
  unit[0] = 1.0;
  delay[1] = 1.0;
  Filter a(blkflt_new(0.5, unit.data(), 8)), b(blkflt_new(0.5, delay.data(), 8));
  const Samples x = random_samples(40, 1);
  Samples ya = x, yb = x;
  ASSERT_EQ(blkflt_run(a.get(), ya.data(), 40), 1);
  ASSERT_EQ(blkflt_run(b.get(), yb.data(), 40), 1);
  expect_near(ya, x, 1e-14);
  EXPECT_NEAR(yb[0], 0.5, 1e-14);
  expect_near(Samples(yb.begin() + 1, yb.end()), Samples(x.begin(), x.end() - 1), 1e-14);
  EXPECT_EQ(blkflt_initial(b.get()), 0.5);
  EXPECT_EQ(blkflt_blocks(b.get()), 16);
}

TEST(Blkflt, StartsAsIfTheInputHadStoodAtTheInitialValue) {
  const Samples h = random_samples(300, 2);
  Filter f(blkflt_new(-0.75, h.data(), 300));
  Samples x(50, -0.75);
  ASSERT_EQ(blkflt_run(f.get(), x.data(), 50), 1);
  double gain = 0.0;
  for (double v : h) gain += v;
  for (double v : x) EXPECT_NEAR(v, -0.75 * gain, 1e-12);
}

// The key property: calls of any sizes give the outputs of one call over the whole stream.
TEST(Blkflt, ChunkedRunsGiveTheOutputsOfTheWholeStream) {
  struct Case {
    int64_t taps;
    double initial;
  } cases[] = {{2, 0.0}, {37, 0.3}, {256, -1.0}};
  for (const Case &c : cases) {
    const Samples h = random_samples(size_t(c.taps), 3);
    const Samples x = random_samples(5000, 4);
    Filter whole(blkflt_new(c.initial, h.data(), c.taps));
    const int64_t hop = whole.get()->hop;
    const Samples reference = run_chunked(whole.get(), x, {int64_t(x.size())});
    expect_near(reference, model(h, x, c.initial, {}), 1e-11);
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> size(1, 3 * hop);
    std::vector<std::vector<int64_t>> schedules = {
        {1}, {hop}, {hop - 1}, {hop + 1}, {2 * hop + 3, 1, hop}, {7, 3 * hop}};
    for (int s = 0; s < 6; ++s) {
      std::vector<int64_t> sizes;
      for (int k = 0; k < 50; ++k) sizes.push_back(size(random));
      schedules.push_back(sizes);
    }
    for (const auto &sizes : schedules) {
      Filter f(blkflt_new(c.initial, h.data(), c.taps));
      expect_near(run_chunked(f.get(), x, sizes), reference, 1e-11);
    }
  }
}

TEST(Blkflt, QueuedReplacementKeepsOldTapsForOldInputs) {
  const Samples a = {1.0, 0.5, 0.25, 0.125}, b = {-1.0, 2.0, 0.0, 3.0};
  Filter f(blkflt_new(0.0, a.data(), 4));
  // A step that began before the request.
  Samples x(20, 1.0);
  const std::vector<Request> queued = {{6, b, true}};
  const Samples y = run_chunked(f.get(), x, {20}, queued);
  expect_near(y, model(a, x, 0.0, queued), 1e-13);
  // Sample 6 + k meets new taps 0 .. k and old taps k + 1 .. 3.
  EXPECT_NEAR(y[6], -1.0 + 0.5 + 0.25 + 0.125, 1e-13);
  EXPECT_NEAR(y[8], -1.0 + 2.0 + 0.0 + 0.125, 1e-13);
  EXPECT_NEAR(y[19], 4.0, 1e-13);
  EXPECT_EQ(values_of(f.get()->impulse), b);
  // The queue is gone once every row has been written and one more sample has run.
  EXPECT_EQ(f.get()->pending, nullptr);
  // An immediate replacement applies b to the old part of the step too.
  Filter g(blkflt_new(0.0, a.data(), 4));
  const std::vector<Request> immediate = {{6, b, false}};
  const Samples z = run_chunked(g.get(), x, {20}, immediate);
  EXPECT_NEAR(z[6], 4.0, 1e-13);
  expect_near(z, model(a, x, 0.0, immediate), 1e-13);
}

TEST(Blkflt, TwoQueuedReplacementsOneSampleApartLeaveTheLaterOne) {
  const Samples a = {1.0, 0.0, 0.0}, b = {0.0, 1.0, 0.0}, c = {0.0, 0.0, 1.0};
  Filter f(blkflt_new(0.0, a.data(), 3));
  const Samples x = random_samples(30, 6);
  const std::vector<Request> requests = {{4, b, true}, {5, c, true}};
  const Samples y = run_chunked(f.get(), x, {30}, requests);
  expect_near(y, model(a, x, 0.0, requests), 1e-13);
  EXPECT_EQ(values_of(f.get()->impulse), c);
}

// Queued and immediate requests inside a stream filtered in calls of any sizes, the calls
// straddling the requests' spans.
TEST(Blkflt, ChunkedRunsWithReplacementsGiveTheOutputsOfTheWholeStream) {
  const int64_t taps = 48;
  const Samples h = random_samples(taps, 7), b = random_samples(taps, 8),
                c = random_samples(taps, 9), d = random_samples(taps, 10);
  const Samples x = random_samples(1500, 11);
  const std::vector<Request> requests = {
      {100, b, true}, {120, c, true}, {400, d, false}, {410, b, true}, {1000, c, true}};
  const Samples expected = model(h, x, 0.2, requests);
  std::mt19937 random(12);
  std::uniform_int_distribution<int64_t> size(1, 200);
  std::vector<std::vector<int64_t>> schedules = {{1500}, {1}, {taps}, {taps + 1}, {3, 97}};
  for (int s = 0; s < 4; ++s) {
    std::vector<int64_t> sizes;
    for (int k = 0; k < 40; ++k) sizes.push_back(size(random));
    schedules.push_back(sizes);
  }
  for (const auto &sizes : schedules) {
    Filter f(blkflt_new(0.2, h.data(), taps));
    expect_near(run_chunked(f.get(), x, sizes, requests), expected, 1e-12);
  }
}

TEST(Blkflt, ReplacementOfAnotherLengthIsRefused) {
  const Samples a = {1.0, 0.5, 0.25};
  Filter f(blkflt_new(0.0, a.data(), 3));
  Mx longer(column({1.0, 2.0, 3.0, 4.0})), shorter(column({1.0, 2.0}));
  EXPECT_EQ(blkflt_set_impulse(f.get(), longer.get(), 0), 0);
  EXPECT_EQ(blkflt_set_impulse(f.get(), shorter.get(), 1), 0);
  EXPECT_EQ(f.get()->pending, nullptr);
  EXPECT_EQ(values_of(f.get()->impulse), a);
}

TEST(Blkflt, FitPadsWithTheLastValueOrCuts) {
  const Samples a = {1.0, 0.0, 0.0, 0.0};
  Filter f(blkflt_new(0.0, a.data(), 4));
  Mx shorter(column({0.5, 0.25}));
  ASSERT_EQ(blkflt_set_impulse_fit(f.get(), shorter.get(), 0), 1);
  EXPECT_EQ(values_of(f.get()->impulse), Samples({0.5, 0.25, 0.25, 0.25}));
  Mx longer(column({1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
  ASSERT_EQ(blkflt_set_impulse_fit(f.get(), longer.get(), 0), 1);
  EXPECT_EQ(values_of(f.get()->impulse), Samples({1.0, 2.0, 3.0, 4.0}));
  Samples x = {1.0, 0.0, 0.0, 0.0};
  ASSERT_EQ(blkflt_run(f.get(), x.data(), 4), 1);
  expect_near(x, {1.0, 2.0, 3.0, 4.0}, 1e-14);
  // Queued through the fit: the rows arrive one per sample.
  ASSERT_EQ(blkflt_set_impulse_fit(f.get(), shorter.get(), 1), 1);
  ASSERT_NE(f.get()->pending, nullptr);
}

TEST(Blkflt, ComplexReplacementGivesItsRealParts) {
  const Samples a = {1.0, 0.0};
  Filter f(blkflt_new(0.0, a.data(), 2));
  Mx g(complex_matrix(CRows{{{0.0, 5.0}}, {{2.0, -1.0}}}));
  ASSERT_EQ(blkflt_set_impulse(f.get(), g.get(), 0), 1);
  Samples x = {1.0, 0.0, 0.0};
  ASSERT_EQ(blkflt_run(f.get(), x.data(), 3), 1);
  expect_near(x, {0.0, 2.0, 0.0}, 1e-14);
}

TEST(Blkflt, RingHoldsTheNewestInputsOldestFirst) {
  const Samples h = {1.0, 0.0};
  Filter f(blkflt_new(9.0, h.data(), 2));
  ring *r = blkflt_ring(f.get());
  ASSERT_EQ(ring_blocks(r), 4);
  Samples x = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  ASSERT_EQ(blkflt_run(f.get(), x.data(), 3), 1);
  EXPECT_EQ(*ring_block_at(r, 0), 9.0);
  EXPECT_EQ(*ring_block_at(r, 1), 1.0);
  ASSERT_EQ(blkflt_run(f.get(), x.data() + 3, 3), 1);
  for (int64_t a = 0; a < 4; ++a) EXPECT_EQ(*ring_block_at(r, a), double(3 + a));
}

std::vector<int64_t> random_sizes(unsigned seed, int64_t most, int count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> size(1, most);
  std::vector<int64_t> sizes;
  for (int k = 0; k < count; ++k) sizes.push_back(size(random));
  return sizes;
}

// A long impulse is convolved in parts over blocks of the stream, cut finer for short calls than
// for long ones: calls of any size, changing between short and long, give the direct sums.
TEST(Blkflt, LongImpulsesInCallsOfAnySizeGiveTheDirectSums) {
  struct Case {
    int64_t taps;
    double initial;
  } cases[] = {{300, 0.4}, {1000, -0.2}, {4096, 0.25}, {5000, 0.0}};
  const std::vector<std::vector<int64_t>> schedules = {
      {30000}, {1024}, {4096}, {1000}, {4097}, {1024, 4096}, {4096, 4096, 1024, 1024, 8192, 3},
      {1, 7, 2048, 5000, 2}, {1}, random_sizes(13, 10000, 60), random_sizes(14, 300, 300)};
  for (const Case &c : cases) {
    const Samples h = random_samples(size_t(c.taps), 15);
    const Samples x = random_samples(30000, 16);
    const Samples expected = model(h, x, c.initial, {});
    for (const auto &sizes : schedules) {
      Filter f(blkflt_new(c.initial, h.data(), c.taps));
      expect_near(run_chunked(f.get(), x, sizes), expected, 1e-11);
    }
  }
}

TEST(Blkflt, LongImpulseReplacementsInCallsOfAnySize) {
  const int64_t taps = 1000;
  const Samples h = random_samples(taps, 17), b = random_samples(taps, 18),
                c = random_samples(taps, 19);
  const Samples x = random_samples(12000, 20);
  const std::vector<Request> requests = {
      {1500, b, true}, {1800, c, true}, {5000, b, false}, {5003, c, true}, {9000, h, false}};
  const Samples expected = model(h, x, -0.3, requests);
  for (const auto &sizes : std::vector<std::vector<int64_t>>{
           {12000}, {1024}, {4096}, {1}, {4096, 1024}, random_sizes(21, 5000, 40)}) {
    Filter f(blkflt_new(-0.3, h.data(), taps));
    expect_near(run_chunked(f.get(), x, sizes, requests), expected, 1e-11);
  }
}

// The history window rewrites the input ring: the filter goes on from the values the ring holds,
// also when the rewrite leaves the ring's write position where it was.
TEST(Blkflt, RingRewrittenFromOutsideIsTheHistory) {
  for (int64_t taps : {40, 4096}) {
    for (int64_t extra : {0, 17}) {
      const Samples h = random_samples(size_t(taps), 22);
      Filter f(blkflt_new(0.1, h.data(), taps));
      Samples first = random_samples(5000, 23);
      run_chunked(f.get(), first, {1024});
      ring *r = blkflt_ring(f.get());
      const int64_t n = ring_blocks(r);
      const Samples written = random_samples(size_t(n + extra), 24);
      for (double v : written) ring_push(r, &v);
      const Samples next = random_samples(3000, 25);
      // The ring's n newest values followed by the new inputs, filtered directly.
      Samples joined(written.end() - n, written.end());
      joined.insert(joined.end(), next.begin(), next.end());
      const Samples all = model(h, joined, 0.0, {});
      for (const auto &sizes : std::vector<std::vector<int64_t>>{{1024}, {1000}, {1}}) {
        Filter g(blkflt_new(0.1, h.data(), taps));
        Samples again = first;
        run_chunked(g.get(), again, {4096});
        for (double v : written) ring_push(blkflt_ring(g.get()), &v);
        expect_near(run_chunked(g.get(), next, sizes), Samples(all.end() - 3000, all.end()),
                    1e-11);
      }
      expect_near(run_chunked(f.get(), next, {4096}), Samples(all.end() - 3000, all.end()), 1e-11);
    }
  }
}

// After the first call the filter allocates nothing more, whatever the calls, the cut they are
// run with or a ring rewritten in between.
TEST(Blkflt, RunsAllocateNothingAfterTheFirstCall) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter here";
  const Samples h = random_samples(4096, 26);
  Filter f(blkflt_new(0.0, h.data(), 4096));
  Samples x = random_samples(60000, 27);
  ASSERT_EQ(blkflt_run(f.get(), x.data(), 1024), 1);
  const long before = korvex_test::allocation_count();
  int64_t done = 1024;
  for (int64_t size : {1024, 4096, 4096, 1, 1000, 8192, 3, 4096, 4096, 1024, 1024, 16384}) {
    blkflt_run(f.get(), x.data() + done, size);
    done += size;
  }
  const double value = 0.5;
  ring_push(blkflt_ring(f.get()), &value);
  blkflt_run(f.get(), x.data() + done, 4096);
  const long allocated = korvex_test::allocation_count() - before;
  EXPECT_EQ(allocated, 0);
}

TEST(Blkflt, UpsampleSpreadsRows) {
  Mx col(column({1.0, 2.0}));
  Mx up(mx_upsample(col.get(), 3));
  ASSERT_NE(up.get(), nullptr);
  EXPECT_EQ(values_of(up.get()), Samples({1.0, 0.0, 0.0, 2.0, 0.0, 0.0}));
  Mx same(mx_upsample(col.get(), 1));
  EXPECT_EQ(values_of(same.get()), Samples({1.0, 2.0}));
  EXPECT_EQ(mx_upsample(col.get(), 0), nullptr);
  EXPECT_EQ(mx_upsample(col.get(), int64_t{1} << 40), nullptr);
  Mx c(complex_matrix(CRows{{{1.0, 2.0}}}));
  Mx cu(mx_upsample(c.get(), 2));
  ASSERT_TRUE(tlmx_is_complex(cu.get()));
  EXPECT_EQ(korvex_test::at(cu.get(), 0, 0), std::complex<double>(1.0, 2.0));
}

}  // namespace
