/*
 * Exercises a fixed-capacity ring of equal-sized elements through its C functions. A test builds a
 * ring of 32-bit integers from a list of pushes, then reads it back by walking from oldest to
 * newest, stepping backwards, or indexing from the oldest. The position handed from call to call
 * is a byte offset into the ring's storage, so with 4-byte elements the slots sit at 0, 4, 8 and
 * so on. The expected values depend on one rule: a push lands in the slot after the newest and
 * overwrites the oldest element.
 */
#include "stimulus/ringbuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/owned.h"

namespace {

using korvex_test::Released;

int32_t value_at(const void *slot) { return *static_cast<const int32_t *>(slot); }

// The elements walked oldest to newest with `ringbuf_next`.
std::vector<int32_t> walk(ringbuf *r) {
  std::vector<int32_t> seen;
  // The starting value does not matter, because ringbuf_oldest sets the position before
  // ringbuf_next reads it.
  int32_t pos = 0;
  for (void *slot = ringbuf_oldest(r, &pos); slot; slot = ringbuf_next(r, &pos))
    seen.push_back(value_at(slot));
  return seen;
}

Released<ringbuf> ring_of(int64_t count, std::initializer_list<int32_t> pushes) {
  ringbuf *r = ringbuf_new(count, sizeof(int32_t));
  // The loop variable changes with each push, so the values read back later show that the ring
  // keeps its own copy of the four bytes.
  for (int32_t v : pushes) ringbuf_push(r, &v);
  return Released<ringbuf>(r);
}

TEST(Ringbuf, SizesOutsideTheByteRangeAreRefused) {
  struct Case {
    int64_t count, elem_size;
    bool made;
  };
  // 2^40 x 1 fits in 64 bits but not in a 32-bit size, and the two rows with the 64-bit maximum
  // would overflow the product itself, so a check made only on the multiplied size would miss
  // them.
  const Case cases[] = {
      {0, 4, false},
      {-1, 4, false},
      {3, 0, false},
      {3, -4, false},
      {1, 1, true},
      {(int64_t{1} << 31) / 4, 4, false},  // 2^31 bytes: one past the largest ring
      {int64_t{1} << 40, 1, false},
      {std::numeric_limits<int64_t>::max(), 8, false},
      {8, std::numeric_limits<int64_t>::max(), false},
  };
  for (const Case &c : cases) {
    Released<ringbuf> r(ringbuf_new(c.count, c.elem_size));
    EXPECT_EQ(r.get() != nullptr, c.made) << c.count << " x " << c.elem_size;
  }
}

TEST(Ringbuf, FullRingWalksOldestToNewestAndCyclesOn) {
  // The fourth push wraps to offset 0 and replaces the 1, which leaves 4, 2, 3 in storage and the
  // oldest element at offset 4.
  auto r = ring_of(3, {1, 2, 3, 4});
  EXPECT_EQ(walk(r.get()), (std::vector<int32_t>{2, 3, 4}));

  int32_t pos = 0;
  ringbuf_oldest(r.get(), &pos);
  std::vector<int32_t> cycle{value_at(ringbuf_oldest(r.get(), &pos))};
  // Five steps from the 2 pass the newest element and start again: 3, 4, 2, 3, 4. Plain
  // ringbuf_next would return null after the 4.
  for (int i = 0; i < 5; ++i) cycle.push_back(value_at(ringbuf_next_wrap(r.get(), &pos)));
  EXPECT_EQ(cycle, (std::vector<int32_t>{2, 3, 4, 2, 3, 4}));

  int32_t newest_pos = -1;
  EXPECT_EQ(value_at(ringbuf_newest(r.get(), &newest_pos)), 4);
  std::vector<int32_t> back{4};
  for (void *slot = ringbuf_prev(r.get(), &newest_pos); slot;
       slot = ringbuf_prev(r.get(), &newest_pos))
    back.push_back(value_at(slot));
  EXPECT_EQ(back, (std::vector<int32_t>{4, 3, 2}));
}

TEST(Ringbuf, PartlyFilledRingReadsZerosFromTheNextSlot) {
  // 7 and 8 take offsets 0 and 4, so the oldest slot is the unwritten one at offset 8. The walk
  // visits 8, 12, 0, 4 and reads 0, 0, 7, 8.
  auto r = ring_of(4, {7, 8});
  EXPECT_EQ(walk(r.get()), (std::vector<int32_t>{0, 0, 7, 8}));
  EXPECT_EQ(value_at(ringbuf_newest(r.get(), nullptr)), 8);
  auto empty = ring_of(3, {});
  // The newest slot of an empty ring is the last one (before the first comes the last).
  int32_t pos = -1;
  ringbuf_newest(empty.get(), &pos);
  // The last of three 4-byte slots starts at (3 - 1) * 4 = 8, so the first push goes to offset 0.
  EXPECT_EQ(pos, 8);
}

TEST(Ringbuf, AtCountsFromTheOldestAndWrapsOnceAtTheCount) {
  auto r = ring_of(3, {1, 2, 3, 4});
  struct Case {
    int64_t k;
    bool found;
    int32_t value;
  };
  const Case cases[] = {
      {0, true, 2},  {1, true, 3},   {2, true, 4},
      {3, true, 2},  // k equal to the count: the oldest again
      {4, false, 0}, {-1, false, 0}, {std::numeric_limits<int64_t>::max(), false, 0},
  };
  for (const Case &c : cases) {
    int32_t pos = -1;
    void *slot = ringbuf_at(r.get(), c.k, &pos);
    ASSERT_EQ(slot != nullptr, c.found) << c.k;
    if (c.found) {
      EXPECT_EQ(value_at(slot), c.value) << c.k;
      // The reported offset and the returned pointer must name the same slot, since callers pass
      // the offset on to ringbuf_write_at.
      EXPECT_EQ(slot, static_cast<uint8_t *>(ringbuf_data(r.get(), nullptr)) + pos);
    }
  }
}

TEST(Ringbuf, WriteAtChangesOneSlotInPlace) {
  auto r = ring_of(3, {1, 2, 3});
  int32_t pos = 0;
  ringbuf_at(r.get(), 1, &pos);
  int32_t flipped = 20;
  EXPECT_EQ(ringbuf_write_at(r.get(), pos, &flipped), 1);
  EXPECT_EQ(walk(r.get()), (std::vector<int32_t>{1, 20, 3}));
  // Positions that are no slot are refused and change nothing.
  for (int32_t bad : {-4, 2, 12, 1000}) EXPECT_EQ(ringbuf_write_at(r.get(), bad, &flipped), 0);
  // Of the refused offsets, -4 lies before the storage, 2 is inside a slot, 12 is the first byte
  // past three slots and 1000 is far outside.
  EXPECT_EQ(walk(r.get()), (std::vector<int32_t>{1, 20, 3}));
  int32_t misplaced = 2;
  EXPECT_EQ(ringbuf_next(r.get(), &misplaced), nullptr);
  EXPECT_EQ(ringbuf_next_wrap(r.get(), &misplaced), nullptr);
  EXPECT_EQ(ringbuf_prev(r.get(), &misplaced), nullptr);
  // A refused step leaves the caller's position as it was.
  EXPECT_EQ(misplaced, 2);
}

TEST(Ringbuf, AccessorsAndNullRings) {
  auto r = ring_of(5, {});
  EXPECT_EQ(ringbuf_total_bytes(r.get()), 20);
  EXPECT_EQ(ringbuf_count(r.get()), 5);
  int32_t total = 0;
  EXPECT_NE(ringbuf_data(r.get(), &total), nullptr);
  EXPECT_EQ(total, 20);

  int32_t pos = 0, v = 1;
  EXPECT_EQ(ringbuf_push(nullptr, &v), 0);
  EXPECT_EQ(ringbuf_push(r.get(), nullptr), 0);
  EXPECT_EQ(ringbuf_oldest(nullptr, &pos), nullptr);
  EXPECT_EQ(ringbuf_newest(nullptr, &pos), nullptr);
  EXPECT_EQ(ringbuf_next(nullptr, &pos), nullptr);
  EXPECT_EQ(ringbuf_next(r.get(), nullptr), nullptr);
  EXPECT_EQ(ringbuf_at(nullptr, 0, &pos), nullptr);
  EXPECT_EQ(ringbuf_data(nullptr, &total), nullptr);
  // The null ring overwrites the 20 left by the earlier call, so a caller does not go on with a
  // stale size.
  EXPECT_EQ(total, 0);
  EXPECT_EQ(ringbuf_count(nullptr), 0);
  EXPECT_EQ(ringbuf_total_bytes(nullptr), 0);
}

}  // namespace
