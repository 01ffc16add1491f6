/*
 * Checks how the cursors of pulse responses become one voltage distribution per sampling phase,
 * along with the cursor list, the voltage axis and the wrappers that build a whole eye from raw
 * pulses. Expected densities come from separate routes: listing symbol patterns by hand, moving a
 * starting spike by a counted number of bins, or convolving step by step in conv_reference. These
 * routes share one fixed grid and one binning function, so that function is pinned on its own
 * first. Further tests cover refused input, values that are not finite, and who owns a density
 * after a call.
 */
#include "stateye/isi_dist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"
#include "stateye/density.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Voltage grid of the tests: 64 bins over [-2, 2]; the centre 0 falls in bin 31.
constexpr double kVmin = -2.0, kVmax = 2.0;
// The starting spike sits in row kBins / 2 = 32, but 0 V falls in bin 31. A cursor therefore moves
// the spike by bin_of(v) - bin_of(0), and the expected rows are always built from that difference,
// not from bin_of(v) alone.
constexpr int64_t kBins = 64;

// Uses the binning under test, so the expected rows share its truncation;
// VoltBinTruncatesAndClamps checks that rule with plain numbers.
int64_t bin_of(double v) { return volt_bin(kVmin, kVmax, kBins, v); }

// A pulse of n rows that is 0 except the given (row, value) samples.
tlmx *pulse_with(int32_t n, const std::vector<std::pair<int32_t, double>> &samples) {
  tlmx *m = tlmx_new(n, 1, 0, nullptr);
  // A row listed twice keeps its last value. The test of non-finite values relies on this to
  // overwrite a cursor.
  for (const auto &[row, value] : samples) tlmx_set(m, row, 0, value);
  return m;
}

std::vector<double> column(tlmx *m, int32_t c) {
  std::vector<double> values(size_t(tlmx_rows(m)));
  for (int32_t r = 0; r < tlmx_rows(m); ++r) values[size_t(r)] = tlmx_get(m, r, c);
  return values;
}

// The density as the algorithm states it: one `conv` kConvCentre of the running distribution
// with a d-row kernel per cursor.
Rows conv_reference(tlmx *pulses, tlmx *lengths, int64_t half_window, int64_t centre, bool all,
                    bool both, const std::vector<int64_t> &levels) {
  const double middle = (kVmin + kVmax) / 2;
  const int64_t centre_bin = bin_of(middle);
  const int32_t sources = all ? tlmx_cols(pulses) : 1;
  // One row per voltage bin and one column per phase, the window reaching half_window samples to
  // each side.
  Rows density(size_t(kBins), std::vector<double>(size_t(2 * half_window)));
  for (int64_t j = 0; j < 2 * half_window; ++j) {
    // Column j samples the pulses at row centre - half_window + j, the same row for each source.
    // With centre 10 and half_window 1, column 0 reads row 9 and column 1 reads row 10.
    Mx indices(tlmx_new_fill(1, tlmx_cols(pulses), double(centre - half_window + j)));
    tlmx *sources_made = nullptr;
    Mx list(isi_cursors(nullptr, 0, pulses, indices.get(), lengths, all, &sources_made, nullptr));
    Mx source_of(sources_made);
    tlmx *dist = tlmx_new(int32_t(kBins), 1, 0, nullptr);
    // Without any cursor the distribution is a single count in the centre row.
    tlmx_set(dist, int32_t(kBins / 2), 0, 1.0);
    for (int32_t k = 0; k < tlmx_rows(list.get()); ++k) {
      const double h = tlmx_get(list.get(), k, 0);
      const int32_t s = int32_t(tlmx_get(source_of.get(), k, 0));
      EXPECT_LT(s, sources);
      const int64_t n = levels[size_t(s)];
      // Half the cursor is split into n - 1 steps: h / 2 for two levels, h / 6 for four.
      const double step = h * 0.5 / double(n - 1);
      Mx kernel(tlmx_new(int32_t(kBins), 1, 0, nullptr));
      bool empty = true;
      // Row 0 of the list is the main cursor and has a rule of its own. With one sign it
      // contributes the first step upwards and nothing else, a pure shift; with both signs it
      // contributes plus and minus l steps for l = 1 to n - 1.
      if (k == 0) {
        for (int64_t l = 1; l <= (both ? n - 1 : 1); ++l) {
          const int64_t up = bin_of(middle + double(l) * step);
          // A step that still lands in the centre bin is dropped together with its mirror image.
          // For h = 1.9 and 40 levels the first step is 0.024 V, which gives 31.88 and so bin 31,
          // while the second reaches bin 32 and counts.
          if (up == centre_bin) continue;
          tlmx_add(kernel.get(), int32_t(up), 0, 1.0);
          if (both) tlmx_add(kernel.get(), int32_t(bin_of(middle - double(l) * step)), 0, 1.0);
          empty = false;
        }
      } else if (bin_of(middle + h / 2) != centre_bin) {
        // Every symbol level of the cursor once: -h/2 .. h/2 in n - 1 equal steps.
        for (int64_t j = 0; j < n; ++j)
          tlmx_add(kernel.get(), int32_t(bin_of(middle - h / 2 + double(j) * h / double(n - 1))),
                   0, 1.0);
        empty = false;
      }
      // An all-zero kernel must be skipped: convolving with it would wipe out the distribution
      // instead of leaving it unchanged.
      if (empty) continue;
      // The centred part of the result has the same number of rows as dist, so it can feed the
      // next cursor. The old distribution is released before the pointer is replaced.
      tlmx *next = conv(dist, kernel.get(), kConvCentre);
      obj_release(dist);
      dist = next;
    }
    // The floor at 0 removes small negative rounding from the convolution and matches isi_dist,
    // which floors its columns too.
    for (int64_t r = 0; r < kBins; ++r)
      density[size_t(r)][size_t(j)] = std::max(tlmx_get(dist, int32_t(r), 0), 0.0);
    obj_release(dist);
  }
  return density;
}

// Largest magnitude of the rows, for relative tolerances.
double peak_of(const Rows &rows) {
  double peak = 0.0;
  for (const auto &row : rows)
    for (double v : row) peak = std::max(peak, std::fabs(v));
  return peak;
}

TEST(IsiDist, VoltBinTruncatesAndClamps) {
  struct Case {
    double vmin, vmax;
    int64_t bins;
    double v;
    int64_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bin is (v - vmin) / (vmax - vmin) * (bins - 1), cut to a whole number: 1 V on [-2, 2]
  // gives 0.75 * 63 = 47.25, so 47. Values outside are clamped to the end bins. NaN, equal limits,
  // and one bin or none give 0. Reversed limits count from the other end: (1 - 2) / -4 * 63 =
  // 15.75, so 15.
  const Case cases[] = {
      {-2, 2, 64, 0.0, 31}, {-2, 2, 64, -2.0, 0}, {-2, 2, 64, 2.0, 63}, {-2, 2, 64, 1.0, 47},
      {-2, 2, 64, -9.0, 0}, {-2, 2, 64, 9.0, 63}, {-2, 2, 64, nan, 0},  {1, 1, 64, 5.0, 0},
      {-2, 2, 1, 1.0, 0},   {-2, 2, 0, 1.0, 0},   {2, -2, 64, 1.0, 15},
  };
  for (const Case &c : cases)
    EXPECT_EQ(volt_bin(c.vmin, c.vmax, c.bins, c.v), c.expected)
        << c.vmin << " " << c.vmax << " " << c.bins << " " << c.v;
}

TEST(IsiDist, ThreeCursorsGiveTheHistogramOfAllPatterns) {
  // Main cursor at row 10, one pre- and one post-cursor a UI of 8 samples away.
  const double h[] = {1.0, 0.3, -0.25};
  Mx pulse(pulse_with(24, {{10, h[0]}, {2, h[1]}, {18, h[2]}}));
  Mx lengths(real_matrix({{8}}));
  for (int both = 0; both <= 1; ++both) {
    SCOPED_TRACE(both ? "both signs" : "one sign");
    // Centre 10 with a half window of 1 gives two columns, for rows 9 and 10. Null levels stand
    // for two levels.
    Mx density(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 10, kVmin, kVmax, kBins, 0, both,
                        nullptr));
    ASSERT_NE(density.get(), nullptr);
    ASSERT_EQ(tlmx_rows(density.get()), kBins);
    ASSERT_EQ(tlmx_cols(density.get()), 2);
    std::vector<double> histogram(size_t(kBins), 0.0);
    const int64_t centre_bin = bin_of(0.0);
    // Bit k of the pattern flips the sign of cursor k, so the eight patterns cover all sign
    // choices. With one sign just the four that leave bit 0 clear count.
    for (int pattern = 0; pattern < 8; ++pattern) {
      if (!both && (pattern & 1)) continue;  // the main cursor keeps its sign
      int64_t row = kBins / 2;
      for (int k = 0; k < 3; ++k) {
        const double v = (pattern >> k & 1 ? -h[k] : h[k]) / 2;
        // Each cursor is binned by itself and the shifts are added, as successive convolutions do;
        // binning the summed voltage could land one row off. For pattern 0 the values 0.5, 0.15
        // and -0.125 shift by 8, 2 and -2 bins, so the count goes to row 32 + 8 = 40.
        row += bin_of(v) - centre_bin;
      }
      histogram[size_t(row)] += 1.0;
    }
    // The counts are whole numbers, so they must match exactly; the convolution below gets a small
    // tolerance.
    EXPECT_EQ(column(density.get(), 1), histogram);
    // Index 9 samples only zeros: the starting spike stays where it is.
    std::vector<double> spike(size_t(kBins), 0.0);
    spike[size_t(kBins / 2)] = 1.0;
    EXPECT_EQ(column(density.get(), 0), spike);
    expect_near_rows(real_rows(density.get()),
                     conv_reference(pulse.get(), lengths.get(), 1, 10, false, both, {2}), 1e-12);
  }
}

TEST(IsiDist, MainCursorAloneDisplacesTheSpikeInEveryPhase) {
  // Rows 4 .. 7 hold the main cursor of every phase of the window; the UI-spaced rows are 0.
  const double h = 1.3;
  // Centre 6 with a half window of 2 reads rows 4 to 7, one per column, so each phase meets the
  // same main cursor and nothing a UI further on.
  Mx pulse(pulse_with(16, {{4, h}, {5, h}, {6, h}, {7, h}}));
  Mx lengths(real_matrix({{4}}));
  Mx density(
      isi_dist(nullptr, pulse.get(), lengths.get(), 2, 6, kVmin, kVmax, kBins, 0, 0, nullptr));
  ASSERT_NE(density.get(), nullptr);
  std::vector<double> spike(size_t(kBins), 0.0);
  // h / 2 = 0.65 V falls in bin 41, ten above the bin of 0 V, so the spike moves from row 32 to
  // row 42.
  spike[size_t(kBins / 2 + bin_of(h / 2) - bin_of(0.0))] = 1.0;
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(column(density.get(), c), spike) << "column " << c;
}

TEST(IsiDist, CursorWithinTheCentreBinChangesNothing) {
  // Half of 0.02 is 0.01 V, which gives 31.66 and so bin 31, the bin of 0 V, and the mirrored
  // -0.01 V lands there too. Such cursors are left out, so the mass stays at 1; counting both
  // signs would double it.
  Mx pulse(pulse_with(16, {{6, 0.01}, {10, 0.02}}));
  Mx lengths(real_matrix({{4}}));
  Mx density(
      isi_dist(nullptr, pulse.get(), lengths.get(), 0, 6, kVmin, kVmax, kBins, 0, 1, nullptr));
  ASSERT_NE(density.get(), nullptr);
  EXPECT_EQ(tlmx_cols(density.get()), 8);  // a window of 0 takes the bit length
  std::vector<double> spike(size_t(kBins), 0.0);
  spike[size_t(kBins / 2)] = 1.0;
  for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(column(density.get(), c), spike) << "column " << c;
}

TEST(IsiDist, LevelsAndSourcesMatchTheConvolutionPath) {
  // Two sources of different bit lengths; PAM4 on the through channel, NRZ on the aggressor.
  Mx pulses(real_matrix({{0.02, 0.05},
                         {0.1, -0.04},
                         {0.6, 0.2},
                         {0.9, 0.3},
                         {0.4, 0.1},
                         {-0.2, 0.02},
                         {0.15, -0.03},
                         {0.05, 0.01},
                         {-0.1, 0.0},
                         {0.03, 0.04}}));
  // Each source has its own bit length. For the column that samples row 3, the through channel has
  // cursors at rows 3, 0, 6 and 9, while the aggressor takes part with rows 1, 3, 5, 7 and 9.
  Mx lengths(real_matrix({{3, 2}}));
  Mx levels(real_matrix({{4, 2}}));
  for (int both = 0; both <= 1; ++both) {
    SCOPED_TRACE(both ? "both signs" : "one sign");
    Mx density(isi_dist(nullptr, pulses.get(), lengths.get(), 2, 3, kVmin, kVmax, kBins, 1, both,
                        levels.get()));
    ASSERT_NE(density.get(), nullptr);
    const Rows expected = conv_reference(pulses.get(), lengths.get(), 2, 3, true, both, {4, 2});
    // Each cursor multiplies the counts by up to its number of levels, so the tolerance is scaled
    // by the largest count.
    expect_near_rows(real_rows(density.get()), expected, 1e-12 * peak_of(expected));
  }
}

TEST(IsiDist, CursorKernelHoldsEachSymbolOnce) {
  // Only a post-cursor h at row 10 (the main cursor at row 6 is 0): phase column 1 is the
  // starting spike moved by that cursor's kernel, one count per symbol level of the cursor.
  const double h = 1.2;
  struct Case {
    const char *what;
    int64_t levels;
    std::vector<double> symbols;
  };
  // Neighbouring symbols are h / (n - 1) apart. For PAM4 with h = 1.2 they are -0.6, -0.2, 0.2 and
  // 0.6 V, which move the spike from row 32 to rows 23, 29, 35 and 41.
  const Case cases[] = {
      {"NRZ", 2, {-h / 2, h / 2}},
      {"PAM3", 3, {-h / 2, 0.0, h / 2}},
      {"PAM4", 4, {-h / 2, -h / 6, h / 6, h / 2}},
      {"PAM5", 5, {-h / 2, -h / 4, 0.0, h / 4, h / 2}},
  };
  Mx pulse(pulse_with(16, {{10, h}}));
  Mx lengths(real_matrix({{4}}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx levels(real_matrix({{double(c.levels)}}));
    Mx density(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 6, kVmin, kVmax, kBins, 0, 0,
                        levels.get()));
    ASSERT_NE(density.get(), nullptr);
    std::vector<double> expected(size_t(kBins), 0.0);
    double mean = 0.0;
    for (double v : c.symbols) {
      // Adding rather than setting lets two symbols that share a bin count twice.
      expected[size_t(kBins / 2 + bin_of(v) - bin_of(0.0))] += 1.0;
      mean += v / double(c.symbols.size());
    }
    EXPECT_EQ(column(density.get(), 1), expected);
    EXPECT_NEAR(mean, 0.0, 1e-15);  // the symbols are symmetric about 0
    // A cursor whose outermost symbol h/2 stays in the centre bin is left out for every level
    // count.
    Mx small(pulse_with(16, {{10, 0.06}}));
    // Half of 0.06 is 0.03 V, which gives 31.97 and is cut to bin 31, just short of the next bin.
    // The column then keeps its single count instead of being multiplied by the number of levels.
    Mx unchanged(isi_dist(nullptr, small.get(), lengths.get(), 1, 6, kVmin, kVmax, kBins, 0, 0,
                          levels.get()));
    std::vector<double> spike(size_t(kBins), 0.0);
    spike[size_t(kBins / 2)] = 1.0;
    EXPECT_EQ(column(unchanged.get(), 1), spike);
  }
}

TEST(IsiDist, MainCursorKeepsItsRuleForEveryLevelCount) {
  // The main cursor alone: one sign gives +m only (m = h / 2 / (n - 1)); both signs give +-l m
  // for l = 1 .. n - 1.
  const double h = 1.2;
  Mx pulse(pulse_with(16, {{6, h}}));
  Mx lengths(real_matrix({{4}}));
  for (int64_t n : {2, 3, 4}) {
    SCOPED_TRACE(n);
    Mx levels(real_matrix({{double(n)}}));
    // For h = 1.2 this is 0.6, 0.3 and 0.2 V with two, three and four levels. With four levels and
    // both signs, the expected column holds six counts, at plus and minus 0.2, 0.4 and 0.6 V; with
    // one sign it holds one count at 0.2 V.
    const double m = h / 2 / double(n - 1);
    for (int both = 0; both <= 1; ++both) {
      Mx density(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 6, kVmin, kVmax, kBins, 0, both,
                          levels.get()));
      ASSERT_NE(density.get(), nullptr);
      std::vector<double> expected(size_t(kBins), 0.0);
      for (int64_t l = 1; l <= (both ? n - 1 : 1); ++l) {
        expected[size_t(kBins / 2 + bin_of(double(l) * m) - bin_of(0.0))] += 1.0;
        if (both) expected[size_t(kBins / 2 + bin_of(-double(l) * m) - bin_of(0.0))] += 1.0;
      }
      EXPECT_EQ(column(density.get(), 1), expected) << (both ? "both signs" : "one sign");
    }
  }
}

TEST(IsiDist, NonFiniteValuesGiveNoDensity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Mx lengths(real_matrix({{4}}));
  // This pulse is finite, so the calls below that use it can fail on the bad limit or the bad
  // starting density alone.
  Mx good(pulse_with(16, {{6, 0.8}, {10, 0.3}}));
  for (double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    // On a cursor, and on a sample no phase of the window reads.
    for (int32_t row : {10, 15}) {
      // For row 10 the later entry replaces 0.3 by the bad value. Row 15 is not a UI multiple away
      // from either sampled row, 5 or 6, so a refusal there shows that the whole column is checked
      // and not just its cursors.
      Mx pulse(pulse_with(16, {{6, 0.8}, {10, 0.3}, {row, bad}}));
      EXPECT_EQ(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 6, kVmin, kVmax, kBins, 0, 0,
                         nullptr),
                nullptr)
          << row;
    }
    EXPECT_EQ(isi_dist(nullptr, good.get(), lengths.get(), 1, 6, bad, kVmax, kBins, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(isi_dist(nullptr, good.get(), lengths.get(), 1, 6, kVmin, bad, kBins, 0, 0, nullptr),
              nullptr);
    // A given starting density is checked as well; one bad cell is enough to refuse it.
    Mx start(tlmx_new(int32_t(kBins), 2, 0, nullptr));
    tlmx_set(start.get(), 3, 1, bad);
    EXPECT_EQ(isi_dist(start.get(), good.get(), lengths.get(), 1, 6, kVmin, kVmax, kBins, 0, 0,
                       nullptr),
              nullptr);
  }
  // An aggressor column that takes no part does not count.
  Mx two(real_matrix({{0, nan}, {0.8, nan}, {0, nan}, {0, nan}}));
  Mx lengths2(real_matrix({{4, 4}}));
  Mx through(
      isi_dist(nullptr, two.get(), lengths2.get(), 1, 1, kVmin, kVmax, kBins, 0, 0, nullptr));
  EXPECT_NE(through.get(), nullptr);
  // With all sources taking part, the NaN column counts and the same pulses are refused.
  EXPECT_EQ(isi_dist(nullptr, two.get(), lengths2.get(), 1, 1, kVmin, kVmax, kBins, 1, 0, nullptr),
            nullptr);
}

TEST(IsiDist, MassThatOverflowsGivesNoDensity) {
  // 1024 levels multiply a column's mass by 1024 for every cursor: 120 cursors pass the largest
  // double.
  std::vector<std::pair<int32_t, double>> samples;
  // Row 2 is the main cursor and adds a single count. The other 119 multiply the mass by up to
  // 2^10 each, so by up to 2^1190, against a double's limit of about 2^1024. The shorter pulse
  // below has 59 such cursors and stays within 2^590. The alternating signs do not matter to the
  // mass, since the levels of a cursor are symmetric.
  for (int32_t k = 0; k < 120; ++k) samples.push_back({4 * k + 2, k % 2 ? 1.5 : -1.5});
  Mx pulse(pulse_with(4 * 120, samples));
  Mx lengths(real_matrix({{4}}));
  Mx levels(real_matrix({{1024}}));
  EXPECT_EQ(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 2, kVmin, kVmax, kBins, 0, 0,
                     levels.get()),
            nullptr);
  // Half as many stay finite.
  Mx shorter(tlmx_sub(pulse.get(), 0, 4 * 60 - 1, 0, 0));
  Mx density(isi_dist(nullptr, shorter.get(), lengths.get(), 1, 2, kVmin, kVmax, kBins, 0, 0,
                      levels.get()));
  ASSERT_NE(density.get(), nullptr);
  for (double v : column(density.get(), 1)) EXPECT_TRUE(std::isfinite(v));
}

TEST(IsiDist, DenseKernelsTakeTheConvolution) {
  // 40 levels spread one cursor over far more bins than a shift-and-add is worth.
  Mx pulse(pulse_with(12, {{5, 1.9}, {8, 1.7}, {2, -0.6}}));
  Mx lengths(real_matrix({{3}}));
  // For the cursor of 1.7 the levels run from -0.85 to 0.85 V in steps of about 0.69 bins, so each
  // of the 27 bins from 18 to 44 gets a count. The result must not depend on which way the kernel
  // is applied, hence the comparison with the reference.
  Mx levels(real_matrix({{40}}));
  Mx density(
      isi_dist(nullptr, pulse.get(), lengths.get(), 1, 5, kVmin, kVmax, kBins, 0, 1, levels.get()));
  ASSERT_NE(density.get(), nullptr);
  const Rows expected = conv_reference(pulse.get(), lengths.get(), 1, 5, false, true, {40});
  expect_near_rows(real_rows(density.get()), expected, 1e-12 * peak_of(expected));
}

TEST(IsiDist, GivenDensityStartsEachColumnAndIsUpdatedInPlace) {
  // Centre 4 with a half window of 1 reads rows 3 and 4, so both columns of the window meet a main
  // cursor of 0.8.
  Mx pulse(pulse_with(8, {{3, 0.8}, {4, 0.8}}));
  Mx lengths(real_matrix({{4}}));
  // There is one column more than the window needs. The contents of the first two take the place
  // of the usual starting spike, each with a different row and mass, so a mix-up of columns would
  // show.
  Mx start(tlmx_new(int32_t(kBins), 3, 0, nullptr));
  tlmx_set(start.get(), 10, 0, 2.0);
  tlmx_set(start.get(), 40, 1, 0.5);
  tlmx_set(start.get(), 50, 2, -1.0);  // beyond the window: only floored
  // The result is the matrix passed in, so it stays a bare pointer; wrapping it would release the
  // matrix twice.
  tlmx *out =
      isi_dist(start.get(), pulse.get(), lengths.get(), 1, 4, kVmin, kVmax, kBins, 0, 0, nullptr);
  ASSERT_EQ(out, start.get());
  // 0.4 V falls in bin 37, six above the bin of 0 V: row 10 moves to 16 and row 40 to 46, both
  // with their mass unchanged.
  const int64_t shift = bin_of(0.4) - bin_of(0.0);
  EXPECT_EQ(tlmx_get(start.get(), int32_t(10 + shift), 0), 2.0);
  EXPECT_EQ(tlmx_get(start.get(), int32_t(40 + shift), 1), 0.5);
  EXPECT_EQ(tlmx_get(start.get(), 50, 2), 0.0);
  // Too few columns for the window: nothing, the density untouched.
  Mx narrow(tlmx_new(int32_t(kBins), 1, 0, nullptr));
  tlmx_set(narrow.get(), 5, 0, 1.0);
  // The window needs two columns and gets one. The size has to be checked before anything is
  // written, or the count in row 5 would have moved.
  EXPECT_EQ(
      isi_dist(narrow.get(), pulse.get(), lengths.get(), 1, 4, kVmin, kVmax, kBins, 0, 0, nullptr),
      nullptr);
  EXPECT_EQ(tlmx_get(narrow.get(), 5, 0), 1.0);
}

// Each refusal differs from a valid call in one argument, so the null result can be traced to that
// argument.
TEST(IsiDist, RefusesWhatItCannotCount) {
  Mx pulse(pulse_with(8, {{3, 0.8}}));
  Mx lengths(real_matrix({{4}}));
  Mx zero_length(real_matrix({{0}}));
  Mx too_many_levels(real_matrix({{double(kIsiMaxLevels + 1)}}));
  EXPECT_EQ(isi_dist(nullptr, nullptr, lengths.get(), 1, 3, kVmin, kVmax, kBins, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(isi_dist(nullptr, pulse.get(), nullptr, 1, 3, kVmin, kVmax, kBins, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(
      isi_dist(nullptr, pulse.get(), zero_length.get(), 1, 3, kVmin, kVmax, kBins, 0, 0, nullptr),
      nullptr);
  EXPECT_EQ(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 3, kVmin, kVmax, 0, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(isi_dist(nullptr, pulse.get(), lengths.get(), 1, 3, kVmin, kVmax, kBins, 0, 0,
                     too_many_levels.get()),
            nullptr);
  // A half window of 2^40 asks for 2^41 columns, far more than a 32-bit column number can hold, so
  // it must be refused before the size is narrowed.
  EXPECT_EQ(isi_dist(nullptr, pulse.get(), lengths.get(), int64_t(1) << 40, 3, kVmin, kVmax, kBins,
                     0, 0, nullptr),
            nullptr);
  // Extreme centre indices read zeros instead of wrapping.
  Mx far(isi_dist(nullptr, pulse.get(), lengths.get(), 1, std::numeric_limits<int64_t>::min(),
                  kVmin, kVmax, kBins, 0, 0, nullptr));
  ASSERT_NE(far.get(), nullptr);
  // The main cursor lies far before the pulse and reads 0, so the spike stays in its row.
  // isi_cursors, by contrast, refuses to list the cursors from an index that is so far away.
  EXPECT_EQ(tlmx_get(far.get(), int32_t(kBins / 2), 1), 1.0);
}

TEST(IsiCursors, ListsTheMainCursorThenEverySource) {
  // Source 0 holds row + 1, source 1 holds 100 + row.
  Rows rows;
  for (int r = 0; r < 10; ++r) rows.push_back({double(r + 1), double(100 + r)});
  // The two value ranges do not overlap, so each listed value names its source and its row.
  Mx pulses(real_matrix(rows));
  Mx lengths(real_matrix({{4, 3}}));
  struct Case {
    const char *what;
    double index0, index1;
    int all;
    // The starts are rows of the finished list, not of the pulse: the remaining cursors of source
    // 0 begin at list row 1, right after the main cursor, and those of source 1 where source 0
    // ends.
    std::vector<double> values, sources, starts;
  };
  // Index 5 and length 4 give main row 5 (value 6), then rows 1 and 9 (2 and 10). Source 1 has no
  // main cursor, so index 3 and length 3 list rows 0, 3, 6 and 9 in order. From -7 the rows -7 and
  // -3 lie before the pulse and read 0, then come 1, 5 and 9. Index 12 reads 0 itself and goes on
  // with rows 0, 4 and 8.
  const Case cases[] = {
      {"both sources", 5, 3, 1, {6, 2, 10, 100, 103, 106, 109}, {0, 0, 0, 1, 1, 1, 1}, {1, 3}},
      {"through only", 5, 3, 0, {6, 2, 10}, {0, 0, 0}, {1}},
      {"negative index starts at itself", -7, 0, 0, {0, 0, 2, 6, 10}, {0, 0, 0, 0, 0}, {1}},
      {"index past the end", 12, 0, 0, {0, 1, 5, 9}, {0, 0, 0, 0}, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx indices(real_matrix({{c.index0, c.index1}}));
    tlmx *sources = nullptr, *starts = nullptr;
    Mx list(isi_cursors(nullptr, 0, pulses.get(), indices.get(), lengths.get(), c.all, &sources,
                        &starts));
    Mx source_list(sources), start_rows(starts);
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(column(list.get(), 0), c.values);
    EXPECT_EQ(column(source_list.get(), 0), c.sources);
    ASSERT_EQ(tlmx_cols(start_rows.get()), int32_t(c.starts.size()));
    for (size_t s = 0; s < c.starts.size(); ++s)
      EXPECT_EQ(tlmx_get(start_rows.get(), 0, int32_t(s)), c.starts[s]);
  }
}

TEST(IsiCursors, WritesIntoAGivenListAndRefusesEndlessLists) {
  Mx pulses(real_matrix({{1}, {2}, {3}, {4}, {5}}));
  Mx lengths(real_matrix({{2}}));
  Mx indices(real_matrix({{2}}));
  // Three rows are just enough for this pulse: main row 2, then rows 0 and 4. The values go to
  // column 1 as asked, and column 0 must keep its zeros.
  Mx list(tlmx_new(3, 2, 0, nullptr));
  EXPECT_EQ(
      isi_cursors(list.get(), 1, pulses.get(), indices.get(), lengths.get(), 0, nullptr, nullptr),
      list.get());
  expect_near_rows(real_rows(list.get()), {{0, 3}, {0, 1}, {0, 5}});
  // Stepping by 2 from -1e18 up to the pulse would take about 5e17 entries, so the call has to
  // give up before it allocates.
  Mx far(real_matrix({{-1e18}}));
  tlmx *sources = list.get();  // cleared on failure
  EXPECT_EQ(isi_cursors(nullptr, 0, pulses.get(), far.get(), lengths.get(), 0, &sources, nullptr),
            nullptr);
  EXPECT_EQ(sources, nullptr);
  // A negative target column is refused.
  EXPECT_EQ(
      isi_cursors(nullptr, -1, pulses.get(), indices.get(), lengths.get(), 0, nullptr, nullptr),
      nullptr);
}

TEST(IsiAxis, PreparesThePulsesAndSizesTheAxis) {
  Mx pulses(real_matrix({{0.5, 0.5},
                         {1.5, 1.0},
                         {0.5, 0.5},
                         {-1.5, 0.5},
                         {0.5, 0.5},
                         {2.5, 0.0},
                         {0.5, 0.5},
                         {0.0, 0.5}}));
  Mx lengths(real_matrix({{2, 4}}));
  Mx indices(real_matrix({{3, 5}}));
  // Source 0 at rows 1, 3, 5, 7: 1 + 2 + 2 + 0.5; source 1 at rows 1, 5: 0.5 + 0.5.
  const double sum = 6.5;
  struct Case {
    int64_t hint;
    double scale;
    int32_t bins;
    double s;
  };
  // No hint gives 256 bins; other hints go up to the next power of two, so 300 becomes 512 and 2
  // stays 2. A scale of 0 or below counts as 1, while 1.05 widens the axis to 6.5 * 1.05 = 6.825
  // on each side.
  const Case cases[] = {{0, 0, 256, sum}, {300, 1.05, 512, sum * 1.05}, {2, -1, 2, sum}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hint);
    double dc = 0.0;
    tlmx *axis_made = nullptr;
    // The same pulses go into each case, so the call must work on a copy: an offset removed in
    // place would leave dc at 0 the second time.
    Mx prepared(isi_axis_prepare(pulses.get(), lengths.get(), indices.get(), c.hint, c.scale, &dc,
                                 &axis_made));
    Mx axis(axis_made);
    ASSERT_NE(prepared.get(), nullptr);
    EXPECT_EQ(dc, 0.5);
    // -1.5 less the offset of 0.5 is -2; the check after it shows that the second source is
    // shifted as well, from 0 to -0.5.
    EXPECT_EQ(tlmx_get(prepared.get(), 3, 0), -2.0);
    EXPECT_EQ(tlmx_get(prepared.get(), 5, 1), -0.5);
    ASSERT_EQ(tlmx_rows(axis.get()), c.bins);
    EXPECT_DOUBLE_EQ(tlmx_get(axis.get(), 0, 0), -c.s);
    EXPECT_NEAR(tlmx_get(axis.get(), c.bins - 1, 0), c.s, 1e-12);
  }
  // A zero bit length in any one source is enough for a refusal, since stepping by it would never
  // end.
  Mx zero_length(real_matrix({{2, 0}}));
  EXPECT_EQ(
      isi_axis_prepare(pulses.get(), zero_length.get(), indices.get(), 0, 0, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(isi_axis_prepare(pulses.get(), lengths.get(), indices.get(), int64_t(1) << 40, 0,
                             nullptr, nullptr),
            nullptr);
}

// Pulse of two sources for the eye densities: a through pulse and a small aggressor.
tlmx *eye_pulses() {
  Rows rows;
  for (int r = 0; r < 40; ++r) {
    // Time is counted in UIs of 4 rows from row 12. The through pulse peaks there on a base of
    // 0.1, and the aggressor peaks one UI later, at row 16, with a tenth of the height.
    const double t = (r - 12) / 4.0;
    rows.push_back({0.1 + std::exp(-t * t), 0.1 * std::exp(-(t - 1) * (t - 1))});
  }
  return real_matrix(rows);
}

TEST(IsiDistEye, WindowCutsTheMiddleColumnsOfTheDensity) {
  Mx pulses(eye_pulses());
  Mx lengths(real_matrix({{4, 4}}));
  Mx indices(real_matrix({{12, 12}}));
  double dc = 0.0;
  tlmx *axis_made = nullptr;
  // A window of 0 keeps the full two UIs, 2 * 4 = 8 columns.
  Mx full(isi_dist_eye(pulses.get(), lengths.get(), indices.get(), 128, 1, &dc, &axis_made, 1.05, 0,
                       0, nullptr));
  Mx axis(axis_made);
  ASSERT_NE(full.get(), nullptr);
  // The offset handed back is the first sample of the through pulse.
  EXPECT_EQ(dc, tlmx_get(pulses.get(), 0, 0));
  EXPECT_EQ(tlmx_rows(full.get()), 128);
  EXPECT_EQ(tlmx_cols(full.get()), 8);
  EXPECT_EQ(tlmx_rows(axis.get()), 128);
  Mx window(isi_dist_eye_noxt(pulses.get(), lengths.get(), indices.get(), 128, 1, nullptr, nullptr,
                              1.05, 1, nullptr));
  // A window of 1 keeps one UI, the middle 4 of the 8 columns. The tolerance is 0 because the
  // window has to select finished columns and must not change a value.
  Mx middle(centre_cols(full.get(), 4));
  expect_near_rows(real_rows(window.get()), real_rows(middle.get()), 0.0);
}

TEST(IsiDistEye, NonFiniteSamplesGiveNoDensityAndNoAxis) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Mx lengths(real_matrix({{4, 4}}));
  Mx indices(real_matrix({{12, 12}}));
  struct Case {
    const char *what;
    int32_t row, col;
    double value;
  };
  const Case cases[] = {
      {"NaN on a cursor", 16, 0, nan},     {"NaN between cursors", 13, 0, nan},
      {"infinity", 20, 0, inf},            {"NaN in an aggressor", 8, 1, nan},
      {"NaN in the first sample", 0, 0, nan},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mx pulses(eye_pulses());
    tlmx_set(pulses.get(), c.row, c.col, c.value);
    for (int crosstalk = 0; crosstalk <= 1; ++crosstalk) {
      // The offset is preset to a value no pulse here would give, so that a failed call which
      // still wrote to it would show. The same goes for the axis, which must stay null.
      double dc = 7.0;
      tlmx *axis = nullptr;
      EXPECT_EQ(isi_dist_eye(pulses.get(), lengths.get(), indices.get(), 64, 1, &dc, &axis, 1.05,
                             0, crosstalk, nullptr),
                nullptr);
      EXPECT_EQ(axis, nullptr);
      EXPECT_EQ(dc, 7.0);
    }
    tlmx *axis = nullptr;
    EXPECT_EQ(isi_dist_eye_noxt(pulses.get(), lengths.get(), indices.get(), 64, 1, nullptr, &axis,
                                1.05, 0, nullptr),
              nullptr);
    EXPECT_EQ(axis, nullptr);
    EXPECT_EQ(isi_axis_prepare(pulses.get(), lengths.get(), indices.get(), 64, 1.05, nullptr,
                               nullptr),
              nullptr);
    // isi_dist_pulse takes a single pulse, so it is tried just for the cases that spoil the
    // through column.
    Mx through(tlmx_sub(pulses.get(), 0, 39, 0, 0));
    if (c.col == 0) {
      EXPECT_EQ(isi_dist_pulse(through.get(), 4, 0, 64, 0, nullptr, nullptr, 1.0, 0), nullptr);
    }
  }
  // A scale that makes the axis infinite.
  Mx pulses(eye_pulses());
  // The cursor magnitudes of both sources add up to about 1.95, and 1.95e308 is beyond the largest
  // double of about 1.8e308.
  EXPECT_EQ(isi_axis_prepare(pulses.get(), lengths.get(), indices.get(), 64, 1e308, nullptr,
                             nullptr),
            nullptr);
}

TEST(IsiDistEye, CrosstalkConvolvesTheAveragedAggressors) {
  Mx pulses(eye_pulses());
  Mx lengths(real_matrix({{4, 4}}));
  Mx indices(real_matrix({{12, 12}}));
  Mx crosstalk(isi_dist_eye(pulses.get(), lengths.get(), indices.get(), 256, 1, nullptr, nullptr,
                            1.05, 0, 1, nullptr));
  // The through channel alone on the same axis.
  Mx alone(isi_dist_eye(pulses.get(), lengths.get(), indices.get(), 256, 0, nullptr, nullptr, 1.05,
                        0, 0, nullptr));
  ASSERT_NE(crosstalk.get(), nullptr);
  ASSERT_NE(alone.get(), nullptr);
  // Every aggressor cursor doubles the mass of a column; their average keeps that count.
  tlmx *axis_made = nullptr;
  // Rebuilds the prepared pulses and the axis that the crosstalk call works with, so that the
  // aggressor's distribution can be computed separately on the same bins.
  Mx prepared(
      isi_axis_prepare(pulses.get(), lengths.get(), indices.get(), 256, 1.05, nullptr, &axis_made));
  Mx axis(axis_made);
  Mx aggressor(tlmx_sub(prepared.get(), 0, 39, 1, 1));
  Mx aggressor_length(real_matrix({{4}}));
  Mx centre(real_matrix({{12}}));
  // The half window of 4 gives 8 columns, one for each phase of the two UIs.
  Mx sources(isi_dist_sources(nullptr, aggressor.get(), axis.get(), aggressor_length.get(),
                              centre.get(), 4, nullptr));
  ASSERT_NE(sources.get(), nullptr);
  double aggressor_mass = 0.0;
  // Averaging over the 8 phases gives one aggressor distribution for the whole eye; its total mass
  // is the mean of the column masses.
  for (int32_t c = 0; c < 8; ++c)
    for (int32_t r = 0; r < 256; ++r) aggressor_mass += tlmx_get(sources.get(), r, c) / 8;
  for (int32_t c = 0; c < 8; ++c) {
    double with = 0.0, without = 0.0;
    for (int32_t r = 0; r < 256; ++r) {
      with += tlmx_get(crosstalk.get(), r, c);
      without += tlmx_get(alone.get(), r, c);
    }
    // Convolving multiplies masses, so each column of the crosstalk density holds the through
    // column's mass times the same aggressor mass. The tolerance is relative because these counts
    // grow with the number of cursors.
    EXPECT_NEAR(with, without * aggressor_mass, 1e-9 * with) << "column " << c;
  }
  // One source with the crosstalk flag is the plain density.
  Mx through(tlmx_sub(pulses.get(), 0, 39, 0, 0));
  Mx through_length(real_matrix({{4}}));
  // With no second source there is nothing to convolve, so the flag must not change a single
  // value.
  Mx one(isi_dist_eye(through.get(), through_length.get(), indices.get(), 256, 0, nullptr, nullptr,
                      1.05, 0, 1, nullptr));
  Mx plain(isi_dist_eye(through.get(), through_length.get(), indices.get(), 256, 0, nullptr,
                        nullptr, 1.05, 0, 0, nullptr));
  ASSERT_NE(one.get(), nullptr);
  expect_near_rows(real_rows(one.get()), real_rows(plain.get()), 0.0);
}

TEST(IsiDistEye, AvgConvTakesTheDensityOver) {
  Mx pulses(eye_pulses());
  Mx axis(tlmx_lin_grid(-2, 2, 64));
  Mx lengths(real_matrix({{4, 4}}));
  // Nothing to convolve: the density itself comes back.
  tlmx *density = tlmx_new_fill(64, 2, 1.0);
  // Without aggressor pulses the same pointer comes back and the caller owns it again, which is
  // why it can be passed on to the next call.
  tlmx *same = isi_dist_avg_conv(density, nullptr, axis.get(), lengths.get(), nullptr, 1, nullptr);
  EXPECT_EQ(same, density);
  // A failing aggressor distribution releases it (the sanitiser build sees no leak).
  Mx zero_length(real_matrix({{0}}));
  // The density is given up even though the call fails. The test must not use or release it after
  // this point.
  EXPECT_EQ(
      isi_dist_avg_conv(same, pulses.get(), axis.get(), zero_length.get(), nullptr, 1, nullptr),
      nullptr);
  // A null density is refused although the pulses and lengths are valid.
  EXPECT_EQ(
      isi_dist_avg_conv(nullptr, pulses.get(), axis.get(), lengths.get(), nullptr, 1, nullptr),
      nullptr);
}

TEST(IsiDistPulse, PadsBeforeAnEarlyPeakAndHalvesThePulse) {
  // The peak is in row 1, less than one bit length of 4 from the start, so the pulse needs rows in
  // front of it.
  Rows rows{{0.2}, {1.0}, {0.6}, {0.3}, {0.2}, {0.1}, {0.2}, {0.2}, {0.2}, {0.2}, {0.2}, {0.2}};
  Mx pulse(real_matrix(rows));
  double dc = 0.0;
  tlmx *axis_made = nullptr;
  Mx density(isi_dist_pulse(pulse.get(), 4, 0, 64, 0, &dc, &axis_made, 1.0, 0));
  Mx axis(axis_made);
  ASSERT_NE(density.get(), nullptr);
  // The offset is the first sample after halving, 0.2 / 2.
  EXPECT_DOUBLE_EQ(dc, 0.1);
  // The same from the halved pulse padded by hand: four zero rows in front, the peak at row 5.
  Rows padded(4, {0.0});
  // Halving comes first, then the halved offset is taken off: the peak becomes 1.0 / 2 - 0.1 = 0.4
  // and the settled samples of 0.2 become 0. As the padded pulse starts with zeros, it has no
  // offset left to remove.
  for (const auto &row : rows) padded.push_back({row[0] / 2 - 0.1});
  Mx manual(real_matrix(padded));
  Mx lengths(real_matrix({{4}}));
  Mx indices(real_matrix({{5}}));
  Mx expected(isi_dist_eye_noxt(manual.get(), lengths.get(), indices.get(), 64, 0, nullptr, nullptr,
                                1.0, 0, nullptr));
  // Both ways do the same arithmetic, so they must agree exactly.
  expect_near_rows(real_rows(density.get()), real_rows(expected.get()), 0.0);
  // A bit length of 0 and a missing pulse are both refused.
  EXPECT_EQ(isi_dist_pulse(pulse.get(), 0, 0, 64, 0, nullptr, nullptr, 1.0, 0), nullptr);
  EXPECT_EQ(isi_dist_pulse(nullptr, 4, 0, 64, 0, nullptr, nullptr, 1.0, 0), nullptr);
}

}  // namespace
