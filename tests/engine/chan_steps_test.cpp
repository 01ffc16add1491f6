/*
 * Checks the steps that size a channel run and feed its per-block data: the block size, the sample
 * count, the snapshot interval, the clock buffers, the clock times and the ring contents. The
 * tests parse a small tree through made(), then write fields such as block_size and total_samples
 * straight into the state, so a step can run without the ones that would normally set them. The
 * clock feed tests do need chan_block_memory first, because it provides the clock_times buffer
 * they fill. Results are read back from the state, the eye, the ring or the tree's logged
 * messages.
 */
#include "engine/chan_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ami_channel.h"
#include "engine/chan_block.h"
#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/tree.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "stateye/eye_acc.h"

using engine_test::has_message;
using engine_test::make_channel;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

// A channel made by hand with its controls, dt and slot-0 bit period.
struct Made {
  Tree tree;
  // A plain pointer that Made does not release itself; the tests use it only while tree is in
  // scope.
  chan_state *state = nullptr;
};

// The bit period goes into both the tree and the slot-0 record, and the two must agree. bitp / dt
// gives the samples per bit on which the expected numbers below rest, for example 32e-12 / 1e-12 =
// 32.
Made made(const std::string &controls, double dt, double bitp) {
  Made m;
  char period[64];
  // 17 significant digits let the double survive the trip through text unchanged, so the parsed
  // period equals the bitp stored in the record.
  std::snprintf(period, sizeof period, "%.17g", bitp);
  m.tree = engine_test::parse(std::string("(c (bitp ") + period + ") (options (controls " +
                              controls + ")) (sources (tx1 (primary))))");
  m.state = make_channel(m.tree.get(), dt, 8);
  m.state->tx[0]->bitp = bitp;
  return m;
}

struct FixedCase {
  const char *controls;
  double dt;
  double bitp;
  int64_t expected;
};

TEST(ChanFixedBlock, BlockSizeFromUiCountsMaxsizeAndAbsoluteSizes) {
  RunDir dir;
  // A plain count is in bits: 100 bits of 32 samples make 3200, and maxsize 50 limits that to 50 *
  // 32 = 1600. With isabssize the 100 is already samples. Ten bits of 20000 samples would be
  // 200000, so the cap leaves 100000.
  const FixedCase cases[] = {
      {"(useblkflt 100)", 1e-12, 32e-12, 3200},
      {"(useblkflt 100 (maxsize 50))", 1e-12, 32e-12, 1600},
      {"(useblkflt 100 (isabssize))", 1e-12, 32e-12, 100},
      {"(useblkflt 10)", 1e-12, 20000e-12, 100000},  // capped, 5 whole bits
      {"(useblkflt 0)", 1e-12, 32e-12, 0},
      {"(other 1)", 1e-12, 32e-12, 0},
      {"(useblkflt 7)", 1e-12, 0.5e-12, 7},  // under one step per bit: as given
      {"(useblkflt 99999999999999999999)", 1e-12, 32e-12, 100000},  // saturated, capped, whole
  };
  for (const FixedCase &c : cases) {
    Made m = made(c.controls, c.dt, c.bitp);
    EXPECT_EQ(chan_fixed_block(m.tree.get()), c.expected) << c.controls;
  }
}

struct BitsCase {
  const char *controls;
  int64_t block;
  int64_t total;      // expected total_samples, or -1 for an ABORT
  const char *text;   // a message the step logs
};

// Counts are 64-bit up to the bound at which sample times stop being exact (2^53 samples): the
// old 2^31 bound of a 32-bit counter is gone, and the bound holds after the rounding to blocks.
TEST(ChanBitsStep, CountsAre64BitUpToTheExactSampleTimeBound) {
  RunDir dir;
  // Totals round up to whole blocks. 10000 bits of 32 samples are 320000, which takes 107 blocks
  // of 3000, or 321000. For stopbit 4000, 128000 samples take 19 blocks of 6911, or 131309, and
  // the logged count is recomputed from that: 131309 / 32 gives 4103. 281474976710656 is 2^48, so
  // 32 samples per bit land exactly on 2^53.
  const BitsCase cases[] = {
      {"(x)", 3000, 321000, " Sim stop time unspecified ; setting to 10000 bits"},
      {"(stopbit 1e8)", 32, 3200000000LL, " Number of bits to be simulated = '100000000' "},
      {"(stopbit 4000)", 6911, 131309, " Number of bits to be simulated = '4103' "},
      {"(stop 1e-9)", 100, 1000, " Number of bits to be simulated = '31' "},
      {"(stopbit 281474976710656)", 32, int64_t{1} << 53, ""},
      {"(stopbit 3e14)", 32, -1,
       " The number of bits '3e+14' is greater than max bits '2.81475e+14' "},
      // Exactly the bound, but whole blocks of 3000 go beyond it.
      {"(stopbit 281474976710656)", 3000, -1, " is greater than max bits '2.81475e+14' "},
  };
  for (const BitsCase &c : cases) {
    Made m = made(c.controls, 1e-12, 32e-12);
    m.state->block_size = c.block;
    const int result = chan_bits_step(m.tree.get());
    // A refused run is judged by its return value and ABORT message alone; total_samples is not
    // examined.
    if (c.total < 0) {
      EXPECT_EQ(result, 0) << c.controls;
      EXPECT_TRUE(has_message(m.tree.get(), "ABORT", c.text)) << messages(m.tree.get(), "ABORT");
      continue;
    }
    EXPECT_EQ(result, 1) << c.controls << messages(m.tree.get(), "ABORT");
    EXPECT_EQ(m.state->total_samples, c.total) << c.controls;
    EXPECT_EQ(m.state->total_samples % c.block, 0) << c.controls;
    EXPECT_TRUE(has_message(m.tree.get(), "INFO", c.text)) << messages(m.tree.get(), "INFO");
  }
}

// At 10 samples per bit, 100 bits give 1000 samples; 2e-9 s at 1e-12 s per sample gives 2000, the
// seconds applying when bits is 0. Neither result is a multiple of the 512-sample block, so the
// interval is not rounded to blocks. Both spellings of the control are accepted.
TEST(ChanBitsStep, SnapshotIntervalFromBitsOrSeconds) {
  RunDir dir;
  Made bits = made("(eye_snap_interval (bits 100))", 1e-12, 10e-12);
  bits.state->block_size = 512;
  ASSERT_EQ(chan_bits_step(bits.tree.get()), 1);
  EXPECT_EQ(bits.state->snap_interval, 1000);
  Made seconds = made("(eye_snap_intervel 2e-9 (bits 0))", 1e-12, 10e-12);
  seconds.state->block_size = 512;
  ASSERT_EQ(chan_bits_step(seconds.tree.get()), 1);
  EXPECT_EQ(seconds.state->snap_interval, 2000);
}

TEST(ChanBlockMemory, ClockBuffersHoldOneTimeMoreThanABlock) {
  RunDir dir;
  Made m = made("(x)", 1e-12, 32e-12);
  m.state->block_size = 64;
  ASSERT_EQ(chan_block_memory(m.tree.get()), 1);
  ASSERT_NE(m.state->clock_times, nullptr);
  double *tx = chan_tx_clock_times(m.state);
  // One allocation holds both lists: with a block of 64, the receiver's part is elements 0 to 64
  // and the transmitter's starts at 65. The extra element leaves room for an end mark after a full
  // block of times.
  ASSERT_EQ(tx, m.state->clock_times + 65);
  // A negative first element marks an empty list, so a feed before anything is written finds no
  // times.
  EXPECT_EQ(m.state->clock_times[0], -1.0);
  EXPECT_EQ(tx[0], -1.0);
  m.state->block_size = 0;
  EXPECT_EQ(chan_block_memory(m.tree.get()), 0);
}

// --- clock times ---

std::vector<int64_t> eye_clocks(eye_acc *eye) {
  std::vector<int64_t> out;
  // The clocks sit in a circular buffer, so reading starts at head and wraps at capacity to return
  // them in stored order.
  for (int64_t i = 0; i < eye->clocks.count; ++i)
    out.push_back(eye->clocks.data[(eye->clocks.head + i) % eye->clocks.capacity]);
  return out;
}

struct ClockCase {
  std::vector<double> times;  // written from element 0
  std::vector<int64_t> edges;
};

TEST(ChanClockFeed, TimesBecomeSampleIndexesUpToTheEndOfTheList) {
  RunDir dir;
  const double nan = std::nan("");
  // With dt 1e-10, 0.5e-9 becomes index 5 and 1.2e-9 becomes 12; the -1.0 ends the list, so the
  // 2e-9 after it is not read. 0.01e-9 falls on index 0 and is dropped without ending the list.
  const ClockCase cases[] = {
      {{0.5e-9, 1.2e-9, -1.0, 2e-9}, {5, 12}},
      {{0.5e-9, nan, 1.5e-9}, {5}},                // a non-finite time ends the list
      {{0.5e-9, INFINITY, 1.5e-9}, {5}},
      {{0.01e-9, 0.5e-9, -1.0}, {5}},               // index 0 is ignored
      {{1e300, -1.0}, {INT64_MAX}},                  // saturated, not wrapped
  };
  for (const ClockCase &c : cases) {
    Made m = made("(x)", 1e-10, 1e-9);
    m.state->block_size = 16;
    m.state->total_samples = 1600;
    ASSERT_EQ(chan_block_memory(m.tree.get()), 1);
    for (size_t i = 0; i < c.times.size(); ++i) m.state->clock_times[i] = c.times[i];
    ASSERT_EQ(chan_clock_feed(m.state), 1);
    EXPECT_EQ(m.state->ext_clock, 1);
    // The feed puts the end mark back at the front once it has consumed the times, which keeps a
    // later block from feeding the same edges again.
    EXPECT_EQ(m.state->clock_times[0], -1.0);
    ASSERT_NE(m.state->head.eye, nullptr);
    EXPECT_EQ(eye_clocks(m.state->head.eye), c.edges) << c.times[0];
    EXPECT_TRUE(has_message(m.tree.get(), "INFO", "Rx is getting external clock data"));
    // Nothing written since: no times.
    EXPECT_EQ(chan_clock_feed(m.state), 0);
  }
}

TEST(ChanClockFeed, AtMostABlockOfTimesIsRead) {
  RunDir dir;
  Made m = made("(x)", 1e-10, 1e-9);
  m.state->block_size = 4;
  m.state->total_samples = 400;
  ASSERT_EQ(chan_block_memory(m.tree.get()), 1);
  // Every element of the receiver's part holds a time, the one past the block included.
  for (int i = 0; i < 5; ++i) m.state->clock_times[i] = (i + 1) * 1e-9;
  ASSERT_EQ(chan_clock_feed(m.state), 1);
  // The fifth time would give index 50; it is left out because the block size of 4 ends the
  // reading even without an end mark.
  EXPECT_EQ(eye_clocks(m.state->head.eye), (std::vector<int64_t>{10, 20, 30, 40}));
}

TEST(ChanClockFeed, IgnoreamiclkOrNoTimesLeaveTheEyeOnItsOwnClock) {
  RunDir dir;
  Made ignored = made("(ignoreamiclk)", 1e-10, 1e-9);
  ignored.state->block_size = 4;
  ASSERT_EQ(chan_block_memory(ignored.tree.get()), 1);
  // A valid time is present here, so the zero result comes from the control and not from an empty
  // list.
  ignored.state->clock_times[0] = 1e-9;
  EXPECT_EQ(chan_clock_feed(ignored.state), 0);
  EXPECT_EQ(ignored.state->ext_clock, 0);
  Made none = made("(x)", 1e-10, 1e-9);
  none.state->block_size = 4;
  ASSERT_EQ(chan_block_memory(none.tree.get()), 1);
  EXPECT_EQ(chan_clock_feed(none.state), 0);
  EXPECT_EQ(none.state->ext_clock, 0);
}

// --- rings ---

TEST(RingFeedBlock, KeepsOnlyTheLastCapacityIndexesOfTheRun) {
  RunDir dir;
  Made m = made("(x)", 1e-12, 32e-12);
  m.state->block_size = 1000;
  m.state->total_samples = 100000;
  obj_owned<ring> r(ring_new(4096, 2));
  std::vector<double> samples(1000);
  for (int k = 0; k < 1000; ++k) samples[k] = 95000 + k;
  m.state->block_start = 95000;
  // The run ends at 100000 and the ring holds 4096 records, so only indexes from 100000 - 4096 =
  // 95904 are kept. Of this block the first 904 samples are skipped and the last 96 stored.
  ASSERT_EQ(ring_feed_block(m.tree.get(), r.get(), samples.data(), 1000), 1);
  // 95904 .. 95999 went in: the newest is 95999, 96 back is still an empty record.
  EXPECT_EQ(ring_block_at(r.get(), 4095)[1], 95999.0);
  // Position 4095 is the newest record, so the oldest of the 96 stored is at 4000. Element 0 of a
  // record is the sample's time and element 1 its value.
  EXPECT_EQ(ring_block_at(r.get(), 4096 - 96)[1], 95904.0);
  EXPECT_DOUBLE_EQ(ring_block_at(r.get(), 4096 - 96)[0], 95904 * 1e-12);
  EXPECT_EQ(ring_block_at(r.get(), 4096 - 97)[1], 0.0);
}

}  // namespace
