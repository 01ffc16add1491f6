/*
 * Exercises a history window that sits in front of a block filter and lets a caller take back
 * inputs already pushed. Samples are pushed into the window and then filtered in place. A take
 * copies the newest samples out, steps the window back and refills the filter's ring with the
 * samples just before them. Window and filter therefore share one history, and the closing test
 * relies on that by changing the taps in mid-block. Each test compares ring contents read oldest
 * first, or outputs summed by hand.
 */
#include "numerics/histwin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/blkflt.h"
#include "numerics/ring.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Filter = Released<blkflt>;
using Window = Released<histwin>;
using Samples = std::vector<double>;

Samples random_samples(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  Samples x(n);
  for (double &v : x) v = level(random);
  return x;
}

// Index 0 is the oldest block, so a list read this way ends with the newest value.
Samples oldest_first(ring *r) {
  Samples values;
  for (int64_t a = 0; a < ring_blocks(r); ++a) values.push_back(*ring_block_at(r, a));
  return values;
}

// The caller owns the returned filter; the tests hand it to a Released wrapper at once.
blkflt *filter_of(const Samples &taps, double initial) {
  return blkflt_new(initial, taps.data(), int64_t(taps.size()));
}

TEST(Histwin, NewWindowIsFullOfTheInitialValue) {
  Filter f(filter_of({1.0, 0.5}, 3.0));
  EXPECT_EQ(histwin_new(nullptr, 4), nullptr);
  EXPECT_EQ(histwin_new(f.get(), 0), nullptr);
  EXPECT_EQ(histwin_new(f.get(), -2), nullptr);
  // The limit is refused as a length because the ring must also hold the filter's own values on
  // top of it.
  EXPECT_EQ(histwin_new(f.get(), kRingMaxValues), nullptr);
  Window w(histwin_new(f.get(), 5));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_EQ(oldest_first(w.get()->values), Samples(9, 3.0));  // 5 + the filter's 4
}

TEST(Histwin, NullArgumentsAreAnswered) {
  double value = 1.0;
  EXPECT_EQ(histwin_push(nullptr, &value, 1), 0);
  EXPECT_EQ(histwin_take(nullptr, 1, &value), 0);
  histwin_free(nullptr);
  Filter f(filter_of({1.0, 0.5}, 0.0));
  Window w(histwin_new(f.get(), 2));
  EXPECT_EQ(histwin_push(w.get(), nullptr, 1), 0);
  // Pushing no values succeeds and answers 1, unlike a null source, which answers 0.
  EXPECT_EQ(histwin_push(w.get(), &value, 0), 1);
}

TEST(Histwin, TakeBeyondTheWindowChangesNothing) {
  Filter f(filter_of({1.0, 0.5}, 0.0));
  Window w(histwin_new(f.get(), 3));
  // Seven values exactly fill the ring of 3 + 4, so no initial zeros remain in the snapshots
  // below.
  const Samples x = {1, 2, 3, 4, 5, 6, 7};
  histwin_push(w.get(), x.data(), 7);
  const Samples window = oldest_first(w.get()->values);
  const Samples primed = oldest_first(blkflt_ring(f.get()));
  Samples dest(4, -1.0);
  // The ring holds seven values, but taking 4 would leave three where the filter needs four, so
  // the limit is the window length of 3.
  EXPECT_EQ(histwin_take(w.get(), 4, &dest[3]), 0);
  EXPECT_EQ(histwin_take(w.get(), 0, &dest[3]), 0);
  EXPECT_EQ(dest, Samples(4, -1.0));
  EXPECT_EQ(oldest_first(w.get()->values), window);
  EXPECT_EQ(oldest_first(blkflt_ring(f.get())), primed);
}

TEST(Histwin, TakeGivesTheNewestValuesAndPrimesTheFilter) {
  Filter f(filter_of({1.0, 0.5}, 0.0));  // ring of 4
  Window w(histwin_new(f.get(), 3));     // ring of 7
  const Samples x = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  histwin_push(w.get(), x.data(), 9);
  Samples dest(5, 0.0);
  // The destination is the address of the last slot, and the copy runs backwards from it: 9 goes
  // to dest[4], 8 to dest[3], 7 to dest[2].
  ASSERT_EQ(histwin_take(w.get(), 3, &dest[4]), 1);
  EXPECT_EQ(dest, Samples({0, 0, 7, 8, 9}));
  // The filter's ring now ends just before the taken values.
  EXPECT_EQ(oldest_first(blkflt_ring(f.get())), Samples({3, 4, 5, 6}));
  // The taken values are not erased. The write position moved back by three, so 7, 8, 9 now stand
  // as the oldest and are the next to be overwritten.
  EXPECT_EQ(oldest_first(w.get()->values), Samples({7, 8, 9, 3, 4, 5, 6}));
  // Pushing the taken values again restores the window.
  histwin_push(w.get(), &dest[2], 3);
  EXPECT_EQ(oldest_first(w.get()->values), Samples({3, 4, 5, 6, 7, 8, 9}));
  // Without a destination only the priming happens.
  ASSERT_EQ(histwin_take(w.get(), 1, nullptr), 1);
  // Taking 1 steps back over the 9, so the filter's four values end at 8.
  EXPECT_EQ(oldest_first(blkflt_ring(f.get())), Samples({5, 6, 7, 8}));
}

// A block filtered with taps a, then from sample i on with taps b: take back the tail, change the
// taps, push and filter the tail again. The outputs are those of taps a up to i and of taps b
// over the true inputs from i on.
TEST(Histwin, RetakenTailIsFilteredWithTheNewTapsOverItsHistory) {
  // The tail is 300 - 170 = 130 samples, longer than the 40 taps, so outputs both near the switch
  // and well past it are covered.
  const size_t taps = 40, block = 300, at = 170;
  const Samples a = random_samples(taps, 1), b = random_samples(taps, 2);
  const Samples x = random_samples(2 * block, 3);
  Filter f(filter_of(a, 0.5));
  Window w(histwin_new(f.get(), int64_t(block)));
  Samples y = x;
  for (size_t start = 0; start < y.size(); start += block) {
    double *chunk = y.data() + start;
    // The push must come before the run, because the filter overwrites the chunk with its outputs
    // and the window needs the inputs.
    histwin_push(w.get(), chunk, int64_t(block));
    ASSERT_EQ(blkflt_run(f.get(), chunk, int64_t(block)), 1);
    if (start != block) continue;
    const int64_t tail = int64_t(block - at);
    // The take puts the inputs back over the outputs in chunk[170..299], which is what lets the
    // tail be filtered a second time.
    ASSERT_EQ(histwin_take(w.get(), tail, chunk + block - 1), 1);
    for (size_t t = at; t < block; ++t) ASSERT_EQ(chunk[t], x[start + t]);
    Rows rows;
    for (double v : b) rows.push_back({v});
    Mx new_taps(real_matrix(rows));
    ASSERT_EQ(blkflt_set_impulse(f.get(), new_taps.get(), 0), 1);
    histwin_push(w.get(), chunk + at, tail);
    ASSERT_EQ(blkflt_run(f.get(), chunk + at, tail), 1);
  }
  for (size_t t = 0; t < y.size(); ++t) {
    // Taps b apply from sample 300 + 170 = 470 of the whole signal.
    const Samples &h = t < block + at ? a : b;
    double expected = 0.0;
    // Inputs from before the first sample count as 0.5, the filter's initial value.
    for (size_t m = 0; m < taps; ++m) expected += h[m] * (m <= t ? x[t - m] : 0.5);
    ASSERT_NEAR(y[t], expected, 1e-12) << t;
  }
}

}  // namespace
