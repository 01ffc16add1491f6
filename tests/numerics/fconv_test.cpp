/*
 * Checks an FFT convolution that works block by block against a plain double sum. A plan is made
 * from an impulse response with one column per signal, and it may raise the wanted block length to
 * what its FFT size can hold. The plan keeps the tail of earlier blocks between runs, so blocks
 * must be passed in stream order and each independent stream needs its own plan. Random inputs use
 * fixed seeds, so a failure can be repeated.
 */
#include "numerics/fconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using Plan = Released<fconv>;

// Values lie between -1 and 1, which keeps the absolute error bounds of the tests meaningful.
Rows random_rows(size_t rows, size_t cols, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  Rows out(rows, std::vector<double>(cols));
  for (auto &row : out)
    for (double &v : row) v = level(random);
  return out;
}

// Column-wise linear convolution of the stream with the impulse, rows 0 .. length - 1.
Rows linear(const Rows &impulse, const Rows &stream, size_t length) {
  Rows out(length, std::vector<double>(impulse[0].size(), 0.0));
  // The indices are unsigned, so k <= t has to hold before t - k is formed, or it would wrap
  // around. Rows past the end of the stream count as zero, which lets a caller ask for more rows
  // than the stream has and so obtain the tail.
  for (size_t t = 0; t < length; ++t)
    for (size_t c = 0; c < impulse[0].size(); ++c)
      for (size_t k = 0; k < impulse.size() && k <= t; ++k)
        if (t - k < stream.size()) out[t][c] += impulse[k][c] * stream[t - k][c];
  return out;
}

// The range must lie within the rows; nothing here checks it.
Rows slice(const Rows &rows, size_t from, size_t count) {
  return Rows(rows.begin() + int64_t(from), rows.begin() + int64_t(from + count));
}

// In every row the block length is the FFT size minus the number of taps: 10 taps with an FFT of
// 32 leave 22. The wanted length is only a lower bound, and even a negative one gives a usable
// plan.
TEST(Fconv, BlockLengthAndFftSize) {
  struct Case {
    size_t taps;
    int64_t wanted, fft_size, block;
  } cases[] = {{3, 5, 8, 5}, {10, 4, 32, 22}, {1, 1, 4, 3}, {1, 2, 4, 3},
               {4, -7, 16, 12}, {100, 1000, 2048, 1948}};
  for (const Case &c : cases) {
    Mx h(real_matrix(Rows(c.taps, {1.0})));
    // The call writes the final length back through this pointer, so it gets a copy and the table
    // keeps the wanted value.
    int64_t block = c.wanted;
    Plan p(fconv_new(h.get(), &block));
    ASSERT_NE(p.get(), nullptr);
    EXPECT_EQ(p.get()->fft_size, c.fft_size) << c.taps << " " << c.wanted;
    EXPECT_EQ(block, c.block) << c.taps << " " << c.wanted;
    EXPECT_EQ(p.get()->block_len, c.block);
  }
}

TEST(Fconv, RefusesWhatItCannotHold) {
  Mx h(real_matrix({{1.0, 2.0}}));
  int64_t block = 10;
  EXPECT_EQ(fconv_new(nullptr, &block), nullptr);
  EXPECT_EQ(fconv_new(h.get(), nullptr), nullptr);
  block = int64_t{1} << 40;
  EXPECT_EQ(fconv_new(h.get(), &block), nullptr);
  // A refused plan leaves the caller's length as it was.
  EXPECT_EQ(block, int64_t{1} << 40);
  block = 4;
  Plan p(fconv_new(h.get(), &block));
  ASSERT_EQ(block, 7);  // N = 8
  // One tap and an FFT of 8 allow 7 rows, so 8 is the smallest length that is too long. The
  // impulse has two signals, so three columns are too many.
  Mx too_long(real_matrix(Rows(8, {1.0, 1.0})));
  Mx too_wide(real_matrix({{1.0, 1.0, 1.0}}));
  EXPECT_EQ(fconv_run(p.get(), too_long.get()), nullptr);
  EXPECT_EQ(fconv_run(p.get(), too_wide.get()), nullptr);
  EXPECT_EQ(fconv_run(p.get(), nullptr), nullptr);
  EXPECT_EQ(fconv_run(nullptr, h.get()), nullptr);
  fconv_free(nullptr);
}

TEST(Fconv, UnitImpulsePassesTheInput) {
  Mx h(real_matrix({{1.0}}));
  int64_t block = 1;
  Plan p(fconv_new(h.get(), &block));
  // The wanted length 1 was raised to 4 - 1 = 3, so the three input rows below fill the block
  // completely.
  ASSERT_EQ(block, 3);
  Mx x(real_matrix({{1.0}, {-2.0}, {0.5}}));
  Mx y(fconv_run(p.get(), x.get()));
  korvex_test::expect_near_rows(real_rows(y.get()), {{1.0}, {-2.0}, {0.5}}, 1e-15);
}

TEST(Fconv, TwoWholeBlocksAreOneConvolution) {
  const Rows h = random_rows(3, 2, 1), x = random_rows(10, 2, 2);
  Mx hm(real_matrix(h));
  int64_t block = 5;
  Plan p(fconv_new(hm.get(), &block));
  Mx first(real_matrix(slice(x, 0, 5))), second(real_matrix(slice(x, 5, 5)));
  // The declarations run from left to right, so the first block goes through before the second.
  // The order matters, because with three taps the first two rows of the second result need the
  // tail of the first block.
  Mx y1(fconv_run(p.get(), first.get())), y2(fconv_run(p.get(), second.get()));
  Rows joined = real_rows(y1.get());
  for (const auto &row : real_rows(y2.get())) joined.push_back(row);
  korvex_test::expect_near_rows(joined, linear(h, x, 10), 1e-14);
}

// The key property: blocks of any sizes up to B, short ones included, join into the convolution
// of the whole stream; the last result's rows beyond its block carry the tail.
TEST(Fconv, BlocksOfAnySizesJoinIntoTheWholeConvolution) {
  const Rows h = random_rows(9, 3, 3), x = random_rows(400, 3, 4);
  Mx hm(real_matrix(h));
  std::mt19937 random(5);
  // Schedule 0 feeds single rows, schedule 1 feeds whole blocks, and the others use random lengths
  // from 1 to 23. Each makes a fresh plan, so no tail leaks from one into the next.
  for (int schedule = 0; schedule < 8; ++schedule) {
    int64_t block = 16;
    Plan p(fconv_new(hm.get(), &block));
    ASSERT_EQ(block, 23);
    std::uniform_int_distribution<size_t> size(1, size_t(block));
    Rows joined, last;
    // Declared outside the loop because the step uses it, and because the check after the loop
    // needs the length of the last block.
    size_t rows = 0;
    for (size_t done = 0; done < x.size(); done += rows) {
      rows = schedule == 0 ? 1 : schedule == 1 ? size_t(block) : size(random);
      rows = std::min(rows, x.size() - done);
      Mx chunk(real_matrix(slice(x, done, rows)));
      Mx y(fconv_run(p.get(), chunk.get()));
      ASSERT_NE(y.get(), nullptr);
      last = real_rows(y.get());
      // Only the rows of the current block are final. Those after it hold a tail that the next
      // block still adds to.
      for (size_t r = 0; r < rows; ++r) joined.push_back(last[r]);
    }
    korvex_test::expect_near_rows(joined, linear(h, x, x.size()), 1e-13);
    // What follows the stream: the tail, as far as the last result reaches.
    const size_t beyond = std::min(size_t(block) - rows, h.size() - 1);
    const Rows tail = slice(linear(h, x, x.size() + h.size() - 1), x.size(), beyond);
    korvex_test::expect_near_rows(slice(last, rows, beyond), tail, 1e-13);
  }
}

// A short block followed by a whole one: the short block's tail is taken from its own length.
TEST(Fconv, ShortBlockTailOverlapsTheNextBlock) {
  // Each tap has its own power of ten, so the sums show where every part came from. The first
  // block is one row long, so its tail 10, 100 starts at the first row of the second block: 2 + 10
  // = 12, 20 + 100 = 120, then 200.
  const Rows h = {{1.0}, {10.0}, {100.0}};
  Mx hm(real_matrix(h));
  int64_t block = 5;
  Plan p(fconv_new(hm.get(), &block));
  Mx one(real_matrix({{1.0}})), two(real_matrix({{2.0}, {0.0}, {0.0}, {0.0}, {0.0}}));
  Mx y1(fconv_run(p.get(), one.get())), y2(fconv_run(p.get(), two.get()));
  korvex_test::expect_near_rows(real_rows(y1.get()), {{1.0}, {10.0}, {100.0}, {0.0}, {0.0}},
                                1e-13);
  korvex_test::expect_near_rows(real_rows(y2.get()), {{12.0}, {120.0}, {200.0}, {0.0}, {0.0}},
                                1e-13);
}

// A block with fewer columns than the impulse is accepted, and the missing signals count as zero.
// Too many columns are refused.
TEST(Fconv, NarrowBlockHasZeroSignals) {
  Mx hm(real_matrix({{1.0, 2.0}}));
  int64_t block = 2;
  Plan p(fconv_new(hm.get(), &block));
  Mx x(real_matrix({{3.0}}));
  Mx y(fconv_run(p.get(), x.get()));
  EXPECT_NEAR(tlmx_get(y.get(), 0, 0), 3.0, 1e-15);
  EXPECT_NEAR(tlmx_get(y.get(), 0, 1), 0.0, 1e-15);
}

// A constant input settles at its value times the sum of the taps. The first column sums to 1 and
// gives 2, the second to 1 - 1 + 3 = 3 and gives -3.
TEST(Fconv, DcResponse) {
  Mx h(real_matrix({{0.5, 1.0}, {0.25, -1.0}, {0.25, 3.0}}));
  Mx v(real_matrix({{2.0, -1.0}}));
  Mx dc(fconv_dc_response(h.get(), v.get()));
  ASSERT_NE(dc.get(), nullptr);
  korvex_test::expect_near_rows(real_rows(dc.get()), {{2.0, -3.0}}, 1e-13);
  // A long impulse: still the value times the sum of the taps.
  Mx long_h(real_matrix(Rows(300, {0.01})));
  Mx one(real_matrix({{1.0}}));
  Mx long_dc(fconv_dc_response(long_h.get(), one.get()));
  EXPECT_NEAR(tlmx_get(long_dc.get(), 0, 0), 3.0, 1e-12);
  // The imaginary part 5 has no effect on the result, which is still a complex matrix but with
  // zero imaginary parts.
  Mx cv(complex_matrix(CRows{{{2.0, 5.0}, {1.0, 0.0}}}));
  Mx cdc(fconv_dc_response(h.get(), cv.get()));
  ASSERT_TRUE(tlmx_is_complex(cdc.get()));
  EXPECT_EQ(korvex_test::at(cdc.get(), 0, 0).imag(), 0.0);
  EXPECT_NEAR(korvex_test::at(cdc.get(), 0, 0).real(), 2.0, 1e-13);
  // Here the number of columns must match exactly. One value for two signals is refused, although
  // a running plan accepts a narrow block.
  Mx wrong(real_matrix({{1.0}}));
  EXPECT_EQ(fconv_dc_response(h.get(), wrong.get()), nullptr);
  EXPECT_EQ(fconv_dc_response(nullptr, v.get()), nullptr);
  EXPECT_EQ(fconv_dc_response(h.get(), nullptr), nullptr);
}

}  // namespace
