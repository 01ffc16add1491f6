// Pulse analysis metrics: energy ratios, moving sums, cursors, eye and level scans, cursor
// cancellation, worst-case patterns, energy fractions and step tables.
#include "channel/pulse_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/columns.h"
#include "common/owned.h"
#include "foundation/tree.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::column;

using korvex_test::Mx;
using korvex_test::real_rows;
using korvex_test::Rows;

// Copies one column into a vector, so that a single EXPECT_EQ against a literal checks the row
// count as well as each entry.
std::vector<double> values(tlmx *m, int32_t col = 0) {
  std::vector<double> v;
  for (int32_t i = 0; i < tlmx_rows(m); ++i) v.push_back(tlmx_get(m, i, col));
  return v;
}

// A response table: column 0 time (dt apart), the given value columns.
tlmx *table(double dt, const std::vector<std::vector<double>> &columns) {
  // The first value column sets the number of rows. The others are indexed up to the same n
  // without a check, so each must be at least as long, and there must be at least one.
  const size_t n = columns[0].size();
  tlmx *m = tlmx_new(static_cast<int32_t>(n), static_cast<int32_t>(columns.size() + 1), 0, nullptr);
  for (size_t i = 0; i < n; ++i) {
    // Each time is i * dt rather than a running sum, so rounding errors do not build up along the
    // column.
    tlmx_set(m, static_cast<int32_t>(i), 0, static_cast<double>(i) * dt);
    for (size_t c = 0; c < columns.size(); ++c)
      tlmx_set(m, static_cast<int32_t>(i), static_cast<int32_t>(c + 1), columns[c][i]);
  }
  return m;
}

// A pulse four samples per UI: main cursor 1 at row 4, post-cursors 0.2 (row 8) and -0.1 (row 12).
std::vector<double> pulse_with_isi() {
  // Fourteen rows leave the last cursor at row 12 with only one row after it, so whatever works on
  // a whole UI around that cursor runs into the end of the pulse.
  std::vector<double> p(14, 0.0);
  p[4] = 1.0;
  p[8] = 0.2;
  p[12] = -0.1;
  return p;
}

TEST(PulseIsiRatio, EnergiesInsideAndOutsideTheWindowAroundThePeak) {
  struct Case {
    std::vector<double> pulse;
    int64_t a;
    double p;
    double in, out;
  } cases[] = {
      // Without ISI the outside energy is 0: in / 1e-32.
      {{0, 0, 1, 0, 0}, 2, 2, 1, 0},
      // a = 1: the peak sample alone is inside.
      {{0, 0.2, 1, 0.3, 0}, 1, 2, 1, 0.04 + 0.09},
      // Even a: a + 1 rows, c - a/2 .. c + a/2.
      {{0, 0.2, 1, 0.3, 0.5}, 2, 2, 0.04 + 1 + 0.09, 0.25},
      {{0, 0.2, 1, 0.3, 0}, 1, 1, 1, 0.5},
      // Deviations from the first sample, the baseline.
      {{0.5, 0.5, 1.5, 0.25}, 1, 2, 1, 0.0625},
  };
  // The exponent p applies to each deviation: 0.2 and 0.3 outside the window give 0.04 + 0.09 at p
  // = 2 but 0.5 at p = 1. In the last case the baseline 0.5 turns 0.25 into -0.25, so the outside
  // energy is 0.0625 and the ratio 1 / 0.0625 = 16.
  for (const Case &c : cases) {
    Mx p(column(c.pulse));
    // None of the expected energies is negative, so a -1 left over would show that an output was
    // not written.
    double in = -1, out = -1;
    const double ratio = pulse_isi_ratio_pow(p.get(), c.a, &in, &out, c.p);
    EXPECT_NEAR(in, c.in, 1e-15);
    EXPECT_NEAR(out, c.out, 1e-15);
    EXPECT_DOUBLE_EQ(ratio, c.in / (c.out == 0 ? 1e-32 : c.out));
  }
  EXPECT_EQ(pulse_isi_ratio_value(nullptr, 4), 0.0);
}

TEST(MovSum, SumsTheCurrentAndPrecedingSamples) {
  Mx p(column({1, 2, 3, 4}));
  Mx one(mov_sum(p.get(), 1));
  // A window of 3 over 1, 2, 3, 4 gives 1, 1 + 2, 1 + 2 + 3 and 2 + 3 + 4. The first rows sum what
  // there is instead of being dropped, which is why a window of 100 ends up as the plain running
  // sum.
  Mx three(mov_sum(p.get(), 3));
  Mx long_window(mov_sum(p.get(), 100));
  const std::vector<double> expect_one{1, 2, 3, 4}, expect_three{1, 3, 6, 9},
      expect_all{1, 3, 6, 10};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(values(one.get())[i], expect_one[i], 1e-12);
    EXPECT_NEAR(values(three.get())[i], expect_three[i], 1e-12);
    EXPECT_NEAR(values(long_window.get())[i], expect_all[i], 1e-12);
  }
  // A window without samples yields no matrix at all, not a column of zeros.
  EXPECT_EQ(mov_sum(p.get(), 0), nullptr);
  EXPECT_EQ(mov_sum(nullptr, 3), nullptr);
}

TEST(PulseHelpers, OnesHeadConstantColumnAndReversedRows) {
  Mx head(mx_ones_head(2, 4));
  EXPECT_EQ(values(head.get()), (std::vector<double>{1, 1, 0, 0}));
  // The ones must leave room for at least one zero here: a head as long as the column is refused,
  // not returned as all ones.
  EXPECT_EQ(mx_ones_head(4, 4), nullptr);
  Mx constant(mx_const_col(3, -2.5));
  EXPECT_EQ(values(constant.get()), (std::vector<double>{-2.5, -2.5, -2.5}));
  EXPECT_EQ(mx_const_col(0, 1), nullptr);
  Mx m(korvex_test::real_matrix({{1, 10}, {2, 20}, {3, 30}}));
  // Whole rows change places, so 3 stays beside 30; reversing each column is the same only because
  // they all turn together.
  Mx reversed(mx_reverse_rows(m.get()));
  EXPECT_EQ(real_rows(reversed.get()), (Rows{{3, 30}, {2, 20}, {1, 10}}));
}

TEST(PulseIsiRatioUi, NoPulseWhenTheWindowIsNotShorterThanTheTable) {
  // 9 samples 1 ps apart at a UI of 8 ps and spu 8: 8 resampled rows, not more than spu.
  Mx t(table(1e-12, {{0, 1, 2, 3, 2, 1, 0, 0, 0}}));
  // Starting at -1 shows that both energies are set to 0 even when there is no pulse to measure.
  double in = -1, out = -1;
  EXPECT_EQ(pulse_isi_ratio_ui(t.get(), 8e-12, 8, &in, &out), 0.0);
  EXPECT_EQ(in, 0.0);
  EXPECT_EQ(out, 0.0);
  // The same table passes with a UI of 2 ps and 2 samples per UI: the spacing is still 1 ps, but
  // the rows now far outnumber the window.
  EXPECT_GT(pulse_isi_ratio_ui_value(t.get(), 2e-12, 2), 0.0);
  EXPECT_EQ(pulse_isi_ratio_ui_value(t.get(), 0.0, 2), 0.0);
  Mx one_column(korvex_test::real_matrix({{0}, {1}, {2}}));
  EXPECT_EQ(pulse_isi_ratio_ui_value(one_column.get(), 1e-12, 2), 0.0);
}

TEST(PulseEnergyFractions, VictimAndAggressorsShareTheEnergy) {
  std::vector<double> victim(64, 0.0), aggressor(64, 0.0);
  // Four samples of 1 ps fill exactly one 4 ps UI, so this block is the main pulse and the 0.3 at
  // row 30 lies well outside it.
  for (int i = 10; i < 14; ++i) victim[i] = 1.0;
  victim[30] = 0.3;
  aggressor[20] = 0.5;
  Mx alone(table(1e-12, {victim}));
  double main = -1, residual = -1, other = -1;
  ASSERT_EQ(pulse_energy_fractions(alone.get(), 4e-12, 4, &main, &residual, &other), 1);
  EXPECT_NEAR(main + residual, 1.0, 1e-12);
  EXPECT_GT(main, residual);
  EXPECT_EQ(other, 0.0);
  Mx both(table(1e-12, {victim, aggressor}));
  ASSERT_EQ(pulse_energy_fractions(both.get(), 4e-12, 4, &main, &residual, &other), 1);
  // Main and residual still add up to 1 with an aggressor present, so the aggressor's fraction is
  // not a third share on top of them.
  EXPECT_NEAR(main + residual, 1.0, 1e-12);
  EXPECT_GT(other, 0.0);
  EXPECT_LT(other, residual);
  EXPECT_EQ(pulse_energy_fractions(nullptr, 4e-12, 4, &main, &residual, &other), 0);
  EXPECT_EQ(pulse_energy_fractions(both.get(), 0.0, 4, &main, &residual, &other), 0);
}

TEST(RespToImpulse, AStepTableIsDifferentiatedAnyOtherCopied) {
  Mx step(table(0.5, {{0, 0.5, 1, 1, 1}}));
  EXPECT_EQ(resp_is_step(step.get()), 1);
  // Each row holds the rise from the row before divided by the step: (0.5 - 0) / 0.5 = 1 at rows 1
  // and 2, then 0 on the flat part. Row 0 has no predecessor and gets 0, so the row count and the
  // times stay as they were.
  Mx impulse(resp_to_impulse(step.get()));
  EXPECT_EQ(real_rows(impulse.get()), (Rows{{0, 0}, {0.5, 1}, {1, 1}, {1.5, 0}, {2, 0}}));
  // Back to the start: not a step, copied.
  Mx bump(table(0.5, {{0, 1, 0.4, 0.1, 0}}));
  EXPECT_EQ(resp_is_step(bump.get()), 0);
  Mx copy(resp_to_impulse(bump.get()));
  EXPECT_EQ(real_rows(copy.get()), real_rows(bump.get()));
  // With a time column alone there are no values to differentiate or copy.
  Mx narrow(korvex_test::real_matrix({{0}, {1}}));
  EXPECT_EQ(resp_to_impulse(narrow.get()), nullptr);
}

TEST(PulseCursorValues, CursorsStartAtTheNonNegativeRemainderOfThePosition) {
  std::vector<double> v(10);
  for (int i = 0; i < 10; ++i) v[static_cast<size_t>(i)] = 10.0 * i;
  Mx p(column(v));
  struct Case {
    int64_t position, spacing;
    std::vector<double> cursors;
    double main_row, isi, sum;
  } cases[] = {
      {5, 4, {10, 50, 90}, 1, 100, 150},
      // A position before the pulse: cursors from its remainder on, no main cursor.
      {-3, 4, {10, 50, 90}, -1, 150, 150},
      {-8, 4, {0, 40, 80}, -1, 120, 120},
      // A position beyond the pulse.
      {13, 4, {10, 50, 90}, -1, 150, 150},
      {0, 20, {0}, 0, 0, 0},
  };
  // For position 5 and spacing 4 the remainder is 1, so rows 1, 5 and 9 are read and the main
  // cursor is the second of them, index 1. It is left out of the isi: 10 + 90 = 100 against a sum
  // of 150. For -3 the C++ remainder would be -3, and adding the spacing gives the same start row
  // 1.
  for (const Case &c : cases) {
    tlmx *main_rows = nullptr, *main_values = nullptr;
    double isi = -1, sum = -1;
    Mx cursors(pulse_cursors_at(p.get(), c.position, c.spacing, nullptr, &main_values, &isi, &sum,
                                &main_rows));
    // The call hands back two more matrices through its output pointers, so both go into an Mx,
    // although only the main rows are compared.
    Mx rows(main_rows), mains(main_values);
    EXPECT_EQ(values(cursors.get()), c.cursors) << c.position;
    EXPECT_EQ(tlmx_get(rows.get(), 0, 0), c.main_row) << c.position;
    EXPECT_EQ(isi, c.isi) << c.position;
    EXPECT_EQ(sum, c.sum) << c.position;
  }
  EXPECT_EQ(pulse_cursors_at(p.get(), 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Offsets move every read; reads outside the pulse are 0.
  Mx offsets(column({3}));
  // The offset 3 turns rows 1, 5 and 9 into 4, 8 and 12. The number of cursors still follows from
  // the position and spacing, so row 12 gives a 0 instead of shortening the result.
  Mx shifted(pulse_cursors_at(p.get(), 5, 4, offsets.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(values(shifted.get()), (std::vector<double>{40, 80, 0}));
}

TEST(FfePulseCursors, TrailingRowsWithoutACursorAreMinusOne) {
  Mx p(korvex_test::real_matrix(
      {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}}));
  Mx positions(column({0, 0}));
  Mx spacings(column({4, 3}));
  tlmx *first = nullptr;
  double isi = 0, sum = 0;
  // Each column has its own spacing: column 0 is read at rows 0, 4, 8 and column 1 at rows 0, 3,
  // 6, 9. The column with more cursors sets the row count, and -1 cannot be mistaken for a pulse
  // row.
  Mx where(ffe_pulse_cursors(p.get(), positions.get(), spacings.get(), &first, &isi, &sum));
  Mx first_rows(first);
  EXPECT_EQ(real_rows(where.get()), (Rows{{0, 0}, {4, 3}, {8, 6}, {-1, 9}}));
  EXPECT_EQ(values(first_rows.get()), (std::vector<double>{0, 0}));
  // Column 1's main cursor counts towards the isi sum, column 0's does not.
  EXPECT_EQ(isi, 5 + 9 + 1 + 4 + 7 + 10);
  EXPECT_EQ(sum, 1 + 5 + 9 + 1 + 4 + 7 + 10);
}

TEST(PulseCursorsTrimmed, DropsTrailingCursorsWithinTheFractionOfTheIsi) {
  Mx p(column({0, 0, 1, 0, 0.5, 0, 0.05, 0, 0.04, 0, 0.01}));
  tlmx *main_rows = nullptr;
  // isi sum 0.6, limit 0.06: the last three cursors sum to 0.1, the last two to 0.05.
  Mx trimmed(pulse_cursors_trimmed(p.get(), 2, 2, 0.1, &main_rows));
  Mx rows(main_rows);
  EXPECT_EQ(values(trimmed.get()), (std::vector<double>{0, 1, 0.5, 0.05}));
  EXPECT_EQ(tlmx_get(rows.get(), 0, 0), 1);
  Mx all(pulse_cursors_trimmed(p.get(), 2, 2, 0.0, nullptr));
  EXPECT_EQ(tlmx_rows(all.get()), 6);
  // Rows up to one past the main cursor stay, however small.
  Mx kept(pulse_cursors_trimmed(p.get(), 2, 2, 10.0, nullptr));
  EXPECT_EQ(values(kept.get()), (std::vector<double>{0, 1, 0.5}));
}

TEST(PulseCancelCursors, PostCursorsAreCancelledOverTheirUi) {
  Mx p(column(pulse_with_isi()));
  tlmx *removed = nullptr;
  // With position 0 the cursors 1 and 2 fall on rows 8 and 12, counted from the peak at row 4. The
  // removed matrix holds what was added, hence the opposite signs.
  Mx cancelled(pulse_cancel_cursors(p.get(), 4, 0, 1, 2, &removed));
  Mx gone(removed);
  ASSERT_NE(cancelled.get(), nullptr);
  EXPECT_EQ(values(gone.get()), (std::vector<double>{-0.2, 0.1}));
  const std::vector<double> out = values(cancelled.get());
  EXPECT_NEAR(out[8], 0.0, 1e-15);
  EXPECT_NEAR(out[12], 0.0, 1e-15);
  // Row 6 was 0 and sits half a UI before the cursor at row 8, so the correction covers the UI
  // around a cursor and not just its own row.
  EXPECT_NEAR(out[6], -0.2, 1e-15);
  EXPECT_NEAR(out[4], 1.0, 1e-15);
  // Cursor 0 is the main cursor, so a range starting there is refused.
  EXPECT_EQ(pulse_cancel_cursors(p.get(), 4, 0, 0, 2, nullptr), nullptr);
  EXPECT_EQ(pulse_cancel_cursors(p.get(), 0, 0, 1, 2, nullptr), nullptr);
  // A main position far outside the pulse cancels nothing and reads nothing outside it.
  Mx far(pulse_cancel_cursors(p.get(), 4, 1000000, 3, 3, nullptr));
  EXPECT_EQ(values(far.get()), pulse_with_isi());
}

TEST(FfePulseEyeScan, OpeningsOverOneUiOfPhase) {
  Mx p(column({0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
  Mx scan(ffe_pulse_eye_scan(p.get(), 4, 0));
  // One row per sample of the UI plus one, so both phase ends, -0.5 and 0.5, are present.
  ASSERT_EQ(tlmx_rows(scan.get()), 5);
  ASSERT_EQ(tlmx_cols(scan.get()), 5);
  const Rows rows = real_rows(scan.get());
  // Half a UI early the main sample is row 2 with 0 and the next one row 6 with 1. The values fit
  // (0 - 1) / 2 and (0 + 1) / 2, followed by the same two negated. At phase 0 main is 1 and the
  // rest 0, which gives 0.5, 0.5, -0.5, -0.5.
  EXPECT_EQ(rows[0], (std::vector<double>{-0.5, -0.5, 0.5, 0.5, -0.5}));
  EXPECT_EQ(rows[2], (std::vector<double>{0, 0.5, 0.5, -0.5, -0.5}));
  EXPECT_STREQ(tree_name(tlmx_labels(scan.get())), "ui");
  EXPECT_EQ(tree_value_count(tlmx_labels(scan.get())), 4);
  // Phases far outside the pulse read 0 there.
  Mx outside(ffe_pulse_eye_scan(p.get(), 4, -1000));
  ASSERT_NE(outside.get(), nullptr);
  EXPECT_EQ(ffe_pulse_eye_scan(p.get(), 0, 0), nullptr);
  EXPECT_EQ(ffe_pulse_eye_scan(nullptr, 4, 0), nullptr);
}

TEST(PulseLevelScan, SignedCursorSumsOverTwoUisOfPhase) {
  Mx p(column(pulse_with_isi()));
  double level = 0;
  Mx scan(pulse_level_scan(p.get(), 4, 0, &level));
  // Two UIs of four samples, without a closing row: phases run from -1 in steps of 0.25, which
  // puts phase 0 at row 4.
  ASSERT_EQ(tlmx_rows(scan.get()), 8);
  EXPECT_NEAR(level, 1.0 + 0.2 - 0.1, 1e-15);
  const Rows rows = real_rows(scan.get());
  EXPECT_EQ(rows[4][0], 0.0);
  EXPECT_NEAR(rows[4][1], level, 1e-15);
  EXPECT_NEAR(rows[4][3], -level, 1e-15);
  EXPECT_EQ(rows[0][0], -1.0);
}

TEST(PulseWorstPatterns, BitsThatCloseTheEyeEndingWithTheMainBit) {
  std::vector<double> v = pulse_with_isi();
  v.resize(18, 0.0);
  v[16] = 0.05;
  Mx p(column(v));
  // Post-cursors 0.2, -0.1, 0.05: the bits one, two and three UI earlier are 0, 1, 0.
  Mx pattern(pulse_worst_patterns(p.get(), 4, 0, 0, 0.0));
  EXPECT_EQ(values(pattern.get()), (std::vector<double>{0, 0, 1, 0, 1, 0}));
  // Mode 2 puts the opposite pattern first: 1, 0, 1, 0 inverts 0, 1, 0, 1, while the bit after the
  // main one is 0 in both.
  Mx both(pulse_worst_patterns(p.get(), 4, 0, 2, 0.0));
  EXPECT_EQ(values(both.get()), (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(pulse_worst_patterns(p.get(), 0, 0, 0, 0.0), nullptr);
}

TEST(PulseTableScans, ResampledTablesAtTheirSamplesPerUi) {
  std::vector<double> v(200, 0.0);
  for (int i = 50; i < 100; ++i) v[static_cast<size_t>(i)] = 1.0;
  Mx t(table(1e-12, {v}));
  int64_t spu = 10;
  Mx resampled(pulse_table_resample(t.get(), 50e-12, &spu, 1));
  // The samples per UI are read and written through the pointer: 10 goes in and the value actually
  // used comes back, so later steps must take it from here.
  EXPECT_EQ(spu, 100);
  ASSERT_NE(resampled.get(), nullptr);
  EXPECT_EQ(tlmx_cols(resampled.get()), 2);
  // The table spans 199 ps and a sample is now 50 ps / 100 = 0.5 ps, which makes 398 steps; the
  // tolerance allows for the end row.
  EXPECT_NEAR(tlmx_rows(resampled.get()), 398, 1);
  Mx eye(pulse_table_eye_scan(t.get(), 50e-12, 100));
  EXPECT_EQ(tlmx_rows(eye.get()), 101);
  double level = 0;
  Mx levels(pulse_table_level_scan(t.get(), 50e-12, 100, &level));
  EXPECT_EQ(tlmx_rows(levels.get()), 200);
  // The pulse is exactly one UI wide, so at the main phase its neighbours add nothing and the
  // level is the height 1, apart from what resampling does to the edges.
  EXPECT_NEAR(level, 1.0, 0.05);
  Mx patterns(pulse_table_worst_patterns(t.get(), 50e-12, 100, 0, 0.0));
  EXPECT_NE(patterns.get(), nullptr);
  tlmx *removed = nullptr;
  Mx cancelled(pulse_table_cancel_cursors(t.get(), 50e-12, 100, 0, 2, 1, &removed));
  Mx gone(removed);
  EXPECT_EQ(tlmx_cols(cancelled.get()), 2);
  EXPECT_EQ(pulse_table_cancel_cursors(t.get(), 50e-12, 100, 0, 1, 1, nullptr), nullptr);
}

}  // namespace
