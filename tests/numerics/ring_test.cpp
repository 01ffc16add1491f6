/*
 * Checks the ring of equal-length blocks of doubles: its write order, its two walking directions,
 * its limits on size and position, and its answers to null. The walks go through oldest_first and
 * newest_first, which carry one position from call to call and collect the first value of each
 * block. Expected values rest on two rules: a push into a full ring replaces the oldest block, and
 * a new ring already counts as full, with zeros in its blocks.
 */
#include "numerics/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;

using Ring = Released<ring>;

// First values of the blocks, oldest first (first/next) or newest first (last/prev).
std::vector<double> oldest_first(ring *r) {
  std::vector<double> values;
  // ring_next refuses -1, so the walk gets past the first block only if ring_first has stored its
  // own position here.
  int64_t pos = -1;
  for (double *block = ring_first(r, &pos); block; block = ring_next(r, &pos))
    values.push_back(*block);
  return values;
}

std::vector<double> newest_first(ring *r) {
  std::vector<double> values;
  int64_t pos = -1;
  for (double *block = ring_last(r, &pos); block; block = ring_prev(r, &pos))
    values.push_back(*block);
  return values;
}

void push_values(ring *r, const std::vector<double> &values) {
  // ASSERT_EQ needs a void function and returns only from this helper, so after a failed push the
  // calling test still runs on.
  for (double v : values) ASSERT_EQ(ring_push(r, &v), 1);
}

TEST(Ring, FullRingOverwritesTheOldestBlock) {
  Ring r(ring_new(3, 1));
  ASSERT_NE(r.get(), nullptr);
  // The storage then holds 4, 2, 3: the fourth push wraps to the first slot, which leaves 2 as the
  // oldest value.
  push_values(r.get(), {1, 2, 3, 4});
  EXPECT_EQ(oldest_first(r.get()), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(newest_first(r.get()), (std::vector<double>{4, 3, 2}));

  struct Case {
    int64_t a;
    double expected;
  };
  // Index 0 is the oldest block. An index equal to the block count is still accepted and wraps
  // round, so 3 gives 2 again, while 4 is refused below.
  for (const Case &c : {Case{0, 2}, Case{1, 3}, Case{2, 4}, Case{3, 2}}) {
    const double *block = ring_block_at(r.get(), c.a);
    ASSERT_NE(block, nullptr) << c.a;
    EXPECT_EQ(*block, c.expected) << c.a;
  }
  for (int64_t a : {int64_t{-1}, int64_t{4}, INT64_MAX, INT64_MIN})
    EXPECT_EQ(ring_block_at(r.get(), a), nullptr) << a;
}

TEST(Ring, NewRingReadsAsFullOfZeroBlocks) {
  Ring r(ring_new(4, 2));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(ring_blocks(r.get()), 4);
  EXPECT_EQ(ring_block_len(r.get()), 2);
  EXPECT_EQ(oldest_first(r.get()), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(newest_first(r.get()), (std::vector<double>{0, 0, 0, 0}));
  int64_t capacity = 0;
  const double *data = ring_data(r.get(), &capacity);
  ASSERT_EQ(capacity, 8);
  for (int64_t i = 0; i < capacity; ++i) EXPECT_EQ(data[i], 0.0);
}

TEST(Ring, ToMxHoldsTheOldestBlockInRowZero) {
  Ring r(ring_new(2, 3));
  ASSERT_NE(r.get(), nullptr);
  const double blocks[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (const auto &block : blocks) ASSERT_EQ(ring_push(r.get(), block), 1);

  Mx m(ring_to_mx(r.get()));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(real_rows(m.get()), (Rows{{4, 5, 6}, {7, 8, 9}}));
  int64_t pos = -1;
  ASSERT_NE(ring_last(r.get(), &pos), nullptr);
  EXPECT_EQ(pos, 0);  // the newest block was written at the wrapped write position
  // The storage is 7 8 9 4 5 6, so the oldest block starts at value 3. Positions count values, not
  // blocks.
  EXPECT_EQ(ring_first(r.get(), &pos)[2], 6.0);
  EXPECT_EQ(pos, 3);
}

TEST(Ring, NewRefusesSizesOutsideTheBound) {
  struct Case {
    int64_t blocks;
    int64_t block_len;
  };
  // The last three cases are each in range by sign, but their products are not: kRingMaxValues / 2
  // + 1 blocks of 2 just pass the bound, and INT64_MAX * 2 and 2^32 * 2^32 do not fit in int64_t.
  // The latter is 0 modulo 2^64, so a wrapped product would look small.
  const Case cases[] = {
      {0, 1}, {1, 0}, {-1, 4}, {4, -1}, {kRingMaxValues + 1, 1}, {1, kRingMaxValues + 1},
      {kRingMaxValues / 2 + 1, 2}, {INT64_MAX, 2}, {int64_t{1} << 32, int64_t{1} << 32},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ring_new(c.blocks, c.block_len), nullptr) << c.blocks << " x " << c.block_len;
}

TEST(Ring, NullArgumentsAreAnswered) {
  Ring r(ring_new(2, 1));
  ASSERT_NE(r.get(), nullptr);
  int64_t pos = 0;
  double v = 1.0;
  EXPECT_EQ(ring_push(nullptr, &v), 0);
  EXPECT_EQ(ring_push(r.get(), nullptr), 0);
  EXPECT_EQ(oldest_first(r.get()), (std::vector<double>{0, 0}));  // the NULL source wrote nothing
  EXPECT_EQ(ring_first(nullptr, &pos), nullptr);
  EXPECT_EQ(ring_first(r.get(), nullptr), nullptr);
  EXPECT_EQ(ring_last(nullptr, &pos), nullptr);
  EXPECT_EQ(ring_last(r.get(), nullptr), nullptr);
  EXPECT_EQ(ring_next(nullptr, &pos), nullptr);
  EXPECT_EQ(ring_next(r.get(), nullptr), nullptr);
  EXPECT_EQ(ring_prev(nullptr, &pos), nullptr);
  EXPECT_EQ(ring_prev(r.get(), nullptr), nullptr);
  EXPECT_EQ(ring_block_at(nullptr, 0), nullptr);
  // The 7 shows that the call itself stores 0 for a null ring, so a loop up to capacity would run
  // zero times.
  int64_t capacity = 7;
  EXPECT_EQ(ring_data(nullptr, &capacity), nullptr);
  EXPECT_EQ(capacity, 0);
  EXPECT_NE(ring_data(r.get(), nullptr), nullptr);
  EXPECT_EQ(ring_blocks(nullptr), 0);
  EXPECT_EQ(ring_block_len(nullptr), 0);
  EXPECT_EQ(ring_to_mx(nullptr), nullptr);
  ring_free(nullptr);
}

// A position outside the data is refused; one inside that is no block start still only ever
// yields whole blocks inside the data (the sanitizer build checks the reads).
TEST(Ring, StepsStayInsideTheData) {
  Ring r(ring_new(3, 3));
  ASSERT_NE(r.get(), nullptr);
  const double block[3] = {1, 2, 3};
  ASSERT_EQ(ring_push(r.get(), block), 1);  // write position 3
  // Nine values make 0 to 8 the valid positions, and 9 is the first one past the end. A refused
  // step must also leave the position as it was.
  for (int64_t bad : {int64_t{-1}, int64_t{9}, INT64_MAX, INT64_MIN}) {
    int64_t pos = bad;
    EXPECT_EQ(ring_next(r.get(), &pos), nullptr);
    EXPECT_EQ(ring_prev(r.get(), &pos), nullptr);
    EXPECT_EQ(pos, bad);
  }
  const double *begin = ring_data(r.get(), nullptr);
  // Starts such as 1 or 4 lie inside a block of three, so a step from them could run over the end
  // if only the position were checked.
  for (int64_t start = 0; start < 9; ++start) {
    for (auto step : {ring_next, ring_prev}) {
      int64_t pos = start;
      int steps = 0;
      for (const double *b = step(r.get(), &pos); b; b = step(r.get(), &pos)) {
        ASSERT_LE(b + 3, begin + 9) << start;
        ASSERT_LT(++steps, 10) << start;  // every walk ends
      }
    }
  }
}

}  // namespace
