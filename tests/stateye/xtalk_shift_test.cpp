/*
 * Checks the moving of matrix columns by whole rows, with column 0 as the victim that the other
 * columns, the aggressors, are moved against. mx_shift_columns takes the delays from a table and
 * is checked against columns written out by hand. The two xtalk functions find the delays
 * themselves, from the peaks or from a seeded draw. Where the delays are known, the expected
 * matrix is built with mx_shift_columns, so those tests lean on the first one.
 */
#include "stateye/xtalk_shift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

std::vector<double> column(tlmx *m, int32_t c) {
  std::vector<double> values(size_t(tlmx_rows(m)));
  for (int32_t r = 0; r < tlmx_rows(m); ++r) values[size_t(r)] = tlmx_get(m, r, c);
  return values;
}

// Mode 0 adds rows for the whole spread of shifts: with 0, -2 and 3 that is 4 + 2 + 3 = 9 rows,
// and column 0 starts at row 2. Mode 1 wraps, so row 0 of column 2 comes from row (0 - 3) mod 4 =
// 1. Mode 2 keeps the four rows and fills with 0.
TEST(MxShiftColumns, PadsWrapsOrDrops) {
  Mx m(real_matrix({{1, 10, 100}, {2, 20, 200}, {3, 30, 300}, {4, 40, 400}}));
  Mx shifts(real_matrix({{7, -2, 3}}));  // column 0's entry is not read
  Mx padded(mx_shift_columns(m.get(), shifts.get(), 0));
  ASSERT_EQ(tlmx_rows(padded.get()), 9);
  EXPECT_EQ(column(padded.get(), 0), (std::vector<double>{0, 0, 1, 2, 3, 4, 0, 0, 0}));
  EXPECT_EQ(column(padded.get(), 1), (std::vector<double>{10, 20, 30, 40, 0, 0, 0, 0, 0}));
  EXPECT_EQ(column(padded.get(), 2), (std::vector<double>{0, 0, 0, 0, 0, 100, 200, 300, 400}));
  Mx wrapped(mx_shift_columns(m.get(), shifts.get(), 1));
  expect_near_rows(real_rows(wrapped.get()),
                   {{1, 30, 200}, {2, 40, 300}, {3, 10, 400}, {4, 20, 100}}, 0.0);
  Mx dropped(mx_shift_columns(m.get(), shifts.get(), 2));
  expect_near_rows(real_rows(dropped.get()), {{1, 30, 0}, {2, 40, 0}, {3, 0, 0}, {4, 0, 100}}, 0.0);
  // Padding for such a shift would need more rows than an int32_t can count, so the call returns
  // NULL.
  Mx huge(real_matrix({{0, 1e300, 0}}));
  EXPECT_EQ(mx_shift_columns(m.get(), huge.get(), 0), nullptr);
  // A wrapped shift counts modulo the rows: 1e300 saturates to 2^63 - 1, 3 modulo 4.
  Mx wrapped_far(mx_shift_columns(m.get(), huge.get(), 1));
  ASSERT_NE(wrapped_far.get(), nullptr);
  EXPECT_EQ(column(wrapped_far.get(), 1), (std::vector<double>{20, 30, 40, 10}));
  EXPECT_EQ(mx_shift_columns(m.get(), nullptr, 0), nullptr);
}

// Impulses whose rectangular-bit responses peak at the given rows: a spike one sample before.
tlmx *spikes(int32_t rows, const std::vector<std::pair<int32_t, double>> &peaks) {
  // Peak rows must be at least 1, as the spike is set one row higher up. The caller owns the
  // matrix.
  tlmx *m = tlmx_new(rows, int32_t(peaks.size()), 0, nullptr);
  for (size_t c = 0; c < peaks.size(); ++c)
    tlmx_set(m, peaks[c].first - 1, int32_t(c), peaks[c].second);
  return m;
}

TEST(XtalkAlignPeaks, DelaysEveryAggressorOntoTheVictimsPeak) {
  // Bit length 1: the response is the impulse one sample later. The victim peaks at row 6; the
  // aggressors at rows 9 (negative peak) and 4.
  Mx pulses(spikes(12, {{6, 1.0}, {9, -2.0}, {4, 0.5}}));
  Mx bits(real_matrix({{2, 2, 2}}));
  struct Case {
    int64_t offset, limit;
    int64_t d1, d2;
  };
  // The delay is the victim's peak row less the aggressor's, plus the offset: 6 - 9 = -3 and 6 - 4
  // = 2. A limit of 2 then clamps -3 to -2, while a limit of 0 leaves the delays alone.
  const Case cases[] = {{0, 0, -3, 2}, {1, 0, -2, 3}, {0, 2, -2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.limit);
    Mx shifted(xtalk_align_peaks(pulses.get(), bits.get(), c.offset, c.limit));
    Mx table(real_matrix({{0, double(c.d1), double(c.d2)}}));
    Mx expected(mx_shift_columns(pulses.get(), table.get(), 0));
    expect_near_rows(real_rows(shifted.get()), real_rows(expected.get()), 0.0);
  }
}

TEST(XtalkShiftColumns, FiveRowsWithoutALimitDoNotClamp) {
  Mx pulses(spikes(5, {{1, 1.0}, {4, 1.0}}));
  Mx bits(real_matrix({{2, 2}}));
  Mx shifted(xtalk_shift_columns(pulses.get(), bits.get(), nullptr, 0, 0));
  // A limit of trunc(0.5) = 0: the full delay of -3 rows.
  Mx table(real_matrix({{0, -3}}));
  Mx expected(mx_shift_columns(pulses.get(), table.get(), 0));
  expect_near_rows(real_rows(shifted.get()), real_rows(expected.get()), 0.0);
  // With no aggressor there is nothing to align, so the column comes back unchanged even without a
  // bit table.
  Mx single(real_matrix({{1}, {2}}));
  Mx copy(xtalk_shift_columns(single.get(), nullptr, nullptr, 0, 0));
  expect_near_rows(real_rows(copy.get()), {{1}, {2}}, 0.0);
  EXPECT_EQ(xtalk_shift_columns(nullptr, bits.get(), nullptr, 0, 0), nullptr);
}

TEST(XtalkShiftColumns, RandomDelaysRepeatWithTheSeedAndStayWithinTheLimit) {
  Rows rows;
  // Each value tells its column and row, so a moved column can be located by its first sample, 100
  // c.
  for (int r = 0; r < 40; ++r) rows.push_back({1.0 + r, 100.0 + r, 200.0 + r, 300.0 + r});
  Mx pulses(real_matrix(rows));
  int32_t seed = -7;
  Mx first(xtalk_shift_columns(pulses.get(), nullptr, &seed, 5, 0));
  EXPECT_EQ(seed, 1);
  // The call writes to the seed, so it has to be set back before the repeat.
  seed = -7;
  Mx again(xtalk_shift_columns(pulses.get(), nullptr, &seed, 5, 0));
  ASSERT_NE(first.get(), nullptr);
  expect_near_rows(real_rows(first.get()), real_rows(again.get()), 0.0);
  ASSERT_GE(tlmx_rows(first.get()), 40);
  // Delays of up to 4 either way add at most 4 rows in front and 4 behind.
  EXPECT_LE(tlmx_rows(first.get()), 40 + 2 * 4);
  // The victim keeps its samples in order; every aggressor is its input moved by at most 4.
  const std::vector<double> victim = column(first.get(), 0);
  // Padding in front moves the victim too; its first sample gives the offset to take off each
  // aggressor's position.
  const int64_t front = std::find(victim.begin(), victim.end(), 1.0) - victim.begin();
  for (int64_t r = 0; r < 40; ++r) EXPECT_EQ(victim[size_t(front + r)], 1.0 + double(r));
  for (int32_t c = 1; c < 4; ++c) {
    const std::vector<double> moved = column(first.get(), c);
    const auto first_sample = std::find(moved.begin(), moved.end(), 100.0 * c);
    ASSERT_NE(first_sample, moved.end());
    const int64_t delay = int64_t(first_sample - moved.begin()) - front;
    EXPECT_LE(std::abs(delay), 4) << c;
  }
}

}  // namespace
