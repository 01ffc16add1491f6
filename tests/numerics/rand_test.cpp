/*
 * Checks random sources ranging from a shared 15-bit generator to uniform, Gaussian and
 * table-driven draws built on top of such sources. Sequences are made repeatable by reseeding, and
 * a negative seed is what starts a generator afresh. The Gaussian and table tests replace the
 * uniform source with a replayed list, so each result can be computed by hand and the draws
 * counted. Several generators keep state for the whole process, so tests that depend on it set
 * that state first.
 */
#include "numerics/rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using Rng = Released<rng>;

// A uniform source that replays a list of values and counts its calls.
std::vector<double> g_replay;
size_t g_replayed = 0;
// Ignores the record and starts over at the end of the list, so the list must not be empty when it
// is called.
double replay(rng *) { return g_replay[g_replayed++ % g_replay.size()]; }
// Has to be called before each computed example: it also sets the count back to 0, and the next
// draw takes the first value.
void replay_values(std::vector<double> values) {
  g_replay = std::move(values);
  g_replayed = 0;
}

TEST(Rand15, HasTheClassicSrandRandSequence) {
  rand15_seed(1);
  for (int32_t expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358})
    EXPECT_EQ(rand15(), expected);
  // With 100000 draws over 32768 possible values, both ends of the range are expected to appear.
  rand15_seed(0xFFFFFFFFu);
  int32_t low = INT32_MAX, high = -1;
  for (int i = 0; i < 100000; ++i) {
    int32_t x = rand15();
    low = std::min(low, x);
    high = std::max(high, x);
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, kRand15Max);
}

TEST(Rand15, ConcurrentCallersShareOneSequenceWithoutLosingSteps) {
  constexpr int kThreads = 4, kEach = 20000;
  rand15_seed(77);
  std::vector<int32_t> sequential;
  // This single-threaded run is the reference. The same seed is set again below, so the threads
  // should draw exactly these values between them.
  for (int i = 0; i < kThreads * kEach; ++i) sequential.push_back(rand15());

  rand15_seed(77);
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      // Each thread appends to its own list, so the generator is the sole state the threads share.
      for (int i = 0; i < kEach; ++i) drawn[size_t(t)].push_back(rand15());
    });
  for (std::thread &t : threads) t.join();
  std::vector<int32_t> together;
  for (auto &part : drawn) together.insert(together.end(), part.begin(), part.end());
  // Which thread gets which value is not fixed, so both sides are sorted. A step lost between
  // threads would show as a repeated value in place of another.
  std::sort(sequential.begin(), sequential.end());
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, sequential);
}

TEST(RandUniformC, NegativeSeedReseedsOnEveryCall) {
  int32_t seed = -5;
  double first = rand_uniform_c(&seed);
  // The seed is left negative, so the next call reseeds and gives the same number again.
  EXPECT_EQ(seed, -5);
  EXPECT_EQ(rand_uniform_c(&seed), first);
  rand15_seed(static_cast<uint32_t>(-5));
  // The draw is one rand15 value divided by 32767, so both 0 and 1 can occur.
  EXPECT_EQ(first, rand15() / 32767.0);

  // A positive seed does not reseed, and the calls continue the shared sequence.
  int32_t keep = 3;
  for (int i = 0; i < 1000; ++i) {
    double x = rand_uniform_c(&keep);
    ASSERT_GE(x, 0.0);
    ASSERT_LE(x, 1.0);
    double steps = x * 32767;
    ASSERT_NEAR(steps, std::round(steps), 1e-9);  // a 15-bit value
  }
  EXPECT_EQ(rand_uniform_c(nullptr), -1.0);
}

TEST(RandUniformShuffled, ReseededWithTheSameSeedRepeatsItsSequence) {
  auto run = [] {
    int32_t seed = -17;
    std::vector<double> xs;
    for (int i = 0; i < 500; ++i) xs.push_back(rand_uniform_shuffled(&seed));
    // The first call uses up the negative seed and sets it to 1, so the later calls continue
    // instead of starting over.
    EXPECT_EQ(seed, 1);
    return xs;
  };
  std::vector<double> a = run(), b = run();
  EXPECT_EQ(a, b);
  int32_t other = -18;
  EXPECT_NE(rand_uniform_shuffled(&other), a[0]);

  int32_t seed = -1;
  double sum = 0;
  for (int i = 0; i < 100000; ++i) {
    double x = rand_uniform_shuffled(&seed);
    ASSERT_GE(x, 0.0);
    // The largest value is 32767/32768, so 1 is never reached, unlike with rand_uniform_c above.
    ASSERT_LE(x, 32767.0 / 32768);
    sum += x;
  }
  EXPECT_NEAR(sum / 100000, 0.5, 0.005);
  EXPECT_EQ(rand_uniform_shuffled(nullptr), -1.0);
}

TEST(RandSubtractive, RecordAndProcessWideFormsGiveTheSameSequence) {
  Released<rng_subtractive> record(rand_subtractive_new(1));
  ASSERT_NE(record.get(), nullptr);
  // The record stores a positive seed negated, as the mark that the generator has still to be
  // started; the first draws turn it into 1.
  EXPECT_EQ(record.get()->seed, -1);
  EXPECT_EQ(obj_kind(record.get()), kRngSubtractive);
  int32_t seed = -1;
  for (int i = 0; i < 200; ++i) {
    double x = rand_uniform_subtractive(&record.get()->base);
    // Both forms advance by one step per pass, so a single extra draw on either side would break
    // the match from there on.
    ASSERT_EQ(x, rand_uniform_subtractive_static(&seed)) << i;
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
  EXPECT_EQ(seed, 1);
  EXPECT_EQ(record.get()->seed, 1);
  // The record's base draw is the same generator.
  Released<rng_subtractive> twin(rand_subtractive_new(-1));
  // Seeds 1 and -1 are the same start, since the sign is normalised when the record is made.
  Released<rng_subtractive> again(rand_subtractive_new(1));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(rng_uniform(&twin.get()->base), rand_uniform_subtractive(&again.get()->base));
}

TEST(RandSubtractive, EverySeedGivesUniformDeviates) {
  // The list includes 0 and both ends of the range; INT32_MIN matters because its magnitude does
  // not fit in an int32_t.
  for (int32_t seed : {0, 1, 161803398, 161803399, INT32_MAX, INT32_MIN, -123456789}) {
    Released<rng_subtractive> r(rand_subtractive_new(seed));
    double sum = 0, low = 1, high = 0;
    for (int i = 0; i < 50000; ++i) {
      double x = rand_uniform_subtractive(&r.get()->base);
      ASSERT_GE(x, 0.0) << seed;
      ASSERT_LT(x, 1.0) << seed;
      sum += x;
      low = std::min(low, x);
      high = std::max(high, x);
    }
    EXPECT_NEAR(sum / 50000, 0.5, 0.01) << seed;
    EXPECT_LT(low, 0.001) << seed;
    EXPECT_GT(high, 0.999) << seed;
  }
}

TEST(RandSubtractive, OtherKindsAndNullAnswerMinusOne) {
  Rng plain(rng_new_seed(1));
  EXPECT_EQ(rand_uniform_subtractive(plain.get()), -1.0);
  obj_set_kind(plain.get(), kRngSubtractive);  // a plain record is not the larger one
  EXPECT_EQ(rand_uniform_subtractive(plain.get()), -1.0);
  EXPECT_EQ(rand_uniform_subtractive(nullptr), -1.0);
  EXPECT_EQ(rand_uniform_subtractive_static(nullptr), -1.0);
  Released<rng_subtractive> zero(rand_subtractive_new(0));
  EXPECT_EQ(zero.get()->seed, 0);
}

TEST(RandGauss, DeviatesComeInPairsFromTwoUniforms) {
  Rng r(rng_new_seed(1));
  ASSERT_EQ(rand_gauss_attach(r.get(), 1.0), 1);
  // u = (0.95, 0.95) misses the circle; (0.6, 0.8) gives x1 = 0.2, x2 = 0.6, s = 0.4.
  replay_values({0.95, 0.95, 0.6, 0.8});
  double k = std::sqrt(-2 * std::log(0.4) / 0.4);
  // The first pair maps to (0.9, 0.9), and 0.81 + 0.81 is above 1, so it is drawn again. Of the
  // accepted pair the second coordinate is returned first, and the other is saved for the next
  // call.
  EXPECT_NEAR(rand_gauss(r.get(), replay), 0.6 * k, 1e-12);
  EXPECT_EQ(g_replayed, 4u);
  EXPECT_NEAR(rand_gauss(r.get(), replay), 0.2 * k, 1e-12);
  EXPECT_EQ(g_replayed, 4u);  // the saved deviate needs no draw

  // Offset 0 maps uniforms to [0, 2]: u = (0.1, 0.2) gives x = (0.2, 0.4).
  gauss_helper *zero = gauss_helper_new();
  // A point is 2u minus the offset, so an offset of 0 leaves (0.2, 0.4) with s = 0.04 + 0.16 =
  // 0.2.
  zero->offset = 0.0;
  replay_values({0.1, 0.2});
  k = std::sqrt(-2 * std::log(0.2) / 0.2);
  EXPECT_NEAR(rand_gauss_polar(zero, r.get(), replay), 0.4 * k, 1e-12);
  EXPECT_NEAR(rand_gauss_polar(zero, r.get(), replay), 0.2 * k, 1e-12);
  obj_release(zero);
}

TEST(RandGauss, MissingPartsAndSourcesOutsideTheUnitIntervalEnd) {
  Rng r(rng_new_seed(1));
  EXPECT_EQ(rand_gauss(r.get(), replay), -1.0);  // no helper
  EXPECT_EQ(rand_gauss(nullptr, replay), -1.0);
  ASSERT_EQ(rand_gauss_attach(r.get(), 1.0), 1);
  EXPECT_EQ(rand_gauss(r.get(), nullptr), -1.0);
  EXPECT_EQ(rand_gauss_polar(nullptr, r.get(), replay), 0.0);
  EXPECT_EQ(rand_gauss_attach(nullptr, 1.0), 0);
  // A draw of 5 maps to 9, far outside the circle, so no pair is ever accepted. The search gives
  // up after 1000 pairs, or 2000 draws, and answers 0 instead of looping forever.
  replay_values({5.0});
  EXPECT_EQ(rand_gauss(r.get(), replay), 0.0);
  EXPECT_EQ(g_replayed, 2000u);
}

TEST(RandPickTable, SnapsToTheRowWhoseCumulativeProbabilityFirstReachesTheDraw) {
  Mx table(real_matrix({{1, 0.2}, {2, 0.7}, {3, 1.0}}));
  Rng r(rng_new_seed(1));
  struct Case {
    double u;
    double snapped;
    double interpolated;
  };
  // Rows are a value and its cumulative probability. For u = 0.5 the second row is the first to
  // reach it, so snapping gives 2 and interpolating gives 1 + (0.5 - 0.2) / (0.7 - 0.2) = 1.6. At
  // or below 0.2 there is no earlier row to interpolate from, so both give 1.
  for (Case c : {Case{0.5, 2, 1.6}, Case{0.1, 1, 1}, Case{0.2, 1, 1}, Case{0.7, 2, 2},
                 Case{0.71, 3, 2.0 + 0.01 / 0.3}, Case{1.0, 3, 3}, Case{0.0, 1, 1}}) {
    replay_values({c.u});
    EXPECT_EQ(rand_pick_table(table.get(), r.get(), replay, 1), c.snapped) << c.u;
    replay_values({c.u});
    EXPECT_NEAR(rand_pick_table(table.get(), r.get(), replay, 0), c.interpolated, 1e-12) << c.u;
  }
  replay_values({0.5});
  EXPECT_EQ(rand_from_table(r.get(), replay, table.get()), 2);

  // A table of one row is refused with 0, the same answer as for a missing table, record or
  // source.
  Mx one_row(real_matrix({{4, 1}}));
  EXPECT_EQ(rand_pick_table(one_row.get(), r.get(), replay, 1), 0.0);
  EXPECT_EQ(rand_pick_table(table.get(), nullptr, replay, 1), 0.0);
  EXPECT_EQ(rand_pick_table(table.get(), r.get(), nullptr, 1), 0.0);
  EXPECT_EQ(rand_pick_table(nullptr, r.get(), replay, 1), 0.0);
}

TEST(RandPickTable, OneColumnValuesHaveEqualShares) {
  Mx values(real_matrix({{7}, {8}, {9}, {10}}));
  Rng r(rng_new_seed(1));
  struct Case {
    double u;
    double value;
  };
  // Four values get a quarter each, and a draw on a boundary belongs to the lower one: 0.25 still
  // gives 7, while 0.26 gives 8.
  for (Case c : {Case{0.0, 7}, Case{0.24, 7}, Case{0.25, 7}, Case{0.26, 8}, Case{0.74, 9},
                 Case{0.76, 10}, Case{1.0, 10}}) {
    replay_values({c.u});
    EXPECT_EQ(rand_pick_table(values.get(), r.get(), replay, 1), c.value) << c.u;
  }
}

// A generator that records the seeds it is called with and draws 0.5.
std::vector<int32_t> g_seeds_seen;
// Leaves the seed unchanged, so whatever value is seen on the next call was put there by
// rand_switch_gen.
double recording(int32_t *seed) {
  g_seeds_seen.push_back(*seed);
  return 0.5;
}

TEST(RandSwitchGen, StartsANewGeneratorFromTheSharedSeed) {
  EXPECT_EQ(rand_switch_gen(nullptr), -1.0);
  // The current generator is remembered across calls, so a known one is put in place first; the
  // switch to recording below is then a real change.
  double x = rand_switch_gen(rand_uniform_subtractive_static);  // whatever was used before
  EXPECT_GE(x, 0.0);
  EXPECT_LT(x, 1.0);
  g_seeds_seen.clear();
  EXPECT_EQ(rand_switch_gen(recording), 0.5);
  // On a switch the new generator is called twice: its first draw is scaled into a seed, and the
  // second draw, made from that seed, is the answer. The first seed depends on earlier calls and
  // is not checked.
  ASSERT_EQ(g_seeds_seen.size(), 2u);
  EXPECT_EQ(g_seeds_seen[1], 50000000);  // (int)(1e8 x 0.5)
  EXPECT_EQ(rand_switch_gen(recording), 0.5);
  EXPECT_EQ(g_seeds_seen.size(), 3u);  // the same generator again: one call
  EXPECT_EQ(g_seeds_seen[2], 50000000);
  double c = rand_switch_gen(rand_uniform_c);
  EXPECT_GE(c, 0.0);
  EXPECT_LE(c, 1.0);
}

}  // namespace
