/*
 * Exercises a clock jitter source: one group of tests drives its value functions, another the
 * queue of clock edges built on top of them. Setters attach tones, duty-cycle distortion, tables,
 * distributions, offsets or filters to an item, and reads then return either the raw value or, in
 * relative mode, its change since the previous read. Reads alter state, because duty-cycle sign,
 * previous value and queue contents move on with calls, so the order of calls within a test is
 * part of what it checks. Setters return 1 on success and 0 on refusal.
 */
#include "stimulus/jclk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include "common/owned.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/xytbl.h"

namespace {

using korvex_test::Released;

constexpr double kT = 1e-10;

// A two-column table of (time, value) rows.
tlmx *table_of(const std::vector<std::pair<double, double>> &rows) {
  // The caller receives a bare pointer and wraps it in Released at the point of use.
  tlmx *m = tlmx_new(static_cast<int32_t>(rows.size()), 2, 0, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    tlmx_set(m, static_cast<int32_t>(i), 0, rows[i].first);
    tlmx_set(m, static_cast<int32_t>(i), 1, rows[i].second);
  }
  return m;
}

// With no source attached the jitter is 0, and the running interval starts out equal to the
// period.
TEST(JclkNew, Defaults) {
  Released<jclk> item(jclk_new(kT, nullptr));
  ASSERT_NE(item.get(), nullptr);
  EXPECT_EQ(item.get()->period, kT);
  EXPECT_EQ(item.get()->interval, kT);
  EXPECT_EQ(item.get()->span, 10.5);
  EXPECT_EQ(item.get()->absolute, 0);
  EXPECT_EQ(jclk_jitter_at(item.get(), 1e-9), 0.0);
}

// In relative mode the result is the raw value minus the one before it. The first read is measured
// from 0 and so returns the tone itself; the second sees the same raw value and returns 0.
TEST(JclkDelta, RelativeToneAtTheSameTimeTwiceGivesZero) {
  Released<jclk> item(jclk_new(kT, nullptr));
  ASSERT_EQ(jclk_set_sine_ui(item.get(), 0.2, 1e8, 30.0), 1);
  const double first = jclk_jitter_at(item.get(), 1.3e-9);
  EXPECT_NE(first, 0.0);
  EXPECT_EQ(jclk_jitter_at(item.get(), 1.3e-9), 0.0);
}

// The raw values at t = 0, 1 and 2 are 0.5, 0 and 2. A raw zero returns 0 and is not stored as the
// previous value, so the last step gives 2 - 0.5 = 1.5 instead of 2.
TEST(JclkDelta, ZeroRawValueKeepsThePreviousOne) {
  Released<jclk> item(jclk_new(kT, nullptr));
  Released<tlmx> table(table_of({{0, 0.5}, {1, 0}, {2, 2}, {10, 2}}));
  ASSERT_EQ(jclk_set_table(item.get(), table.get(), 0), 1);
  EXPECT_EQ(jclk_delta(item.get(), 0), 0.5);
  EXPECT_EQ(jclk_delta(item.get(), 1), 0.0);
  // Differenced against 0.5, the raw value before the zero.
  EXPECT_EQ(jclk_delta(item.get(), 2), 1.5);
}

// The raw value alternates between +d and -d. Absolute mode returns it as it is, while relative
// mode returns d - 0 = d first, then -d - d = -2d, then +2d and so on.
TEST(JclkDelta, DutyCycleSequences) {
  struct Case {
    int absolute;
    std::vector<double> expected;  // in units of d
  };
  const Case cases[] = {{0, {1, -2, 2, -2, 2}}, {1, {1, -1, 1, -1, 1}}};
  for (const Case &c : cases) {
    Released<jclk> item(jclk_new(kT, nullptr));
    ASSERT_EQ(jclk_set_dcd(item.get(), 3e-12), 1);
    // jclk_set_dcd takes no mode argument, so the flag is written straight into the item before
    // the first read.
    item.get()->absolute = static_cast<uint8_t>(c.absolute);
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_DOUBLE_EQ(jclk_jitter_at(item.get(), i * kT), c.expected[i] * 3e-12)
          << "absolute " << c.absolute << " call " << i;
  }
}

// Refused values must leave dcd null. The accepted 0.25 is a fraction of the period, 2.5e-11 here,
// and the two reads differ in sign because each call flips it. Swapping them would fail.
TEST(JclkSetDcd, RefusesZero) {
  Released<jclk> item(jclk_new(kT, nullptr));
  EXPECT_EQ(jclk_set_dcd(item.get(), 0.0), 0);
  EXPECT_EQ(jclk_set_dcd_ui(item.get(), 0.0), 0);
  EXPECT_EQ(jclk_set_dcd(item.get(), NAN), 0);
  EXPECT_EQ(item.get()->dcd, nullptr);
  ASSERT_EQ(jclk_set_dcd_ui(item.get(), 0.25), 1);
  EXPECT_DOUBLE_EQ(jclk_dcd_value(item.get()), 0.25 * kT);
  EXPECT_DOUBLE_EQ(jclk_dcd_value(item.get()), -0.25 * kT);
}

// The offset is the period at the shifted frequency minus the nominal period. For T = 3 and df =
// 0.25 that is 1 / (1/3 + 0.25) - 3, about -1.286.
TEST(JclkSetFreqOffset, Offsets) {
  struct Case {
    double T, df;
  };
  const Case cases[] = {{1e-10, 0.0}, {49.0, 0.0}, {1e-10, 1e5}, {1e-10, -2e6}, {3.0, 0.25}};
  for (const Case &c : cases) {
    Released<jclk> item(jclk_new(c.T, nullptr));
    ASSERT_EQ(jclk_set_freq_offset(item.get(), c.df), 1);
    const double expected = 1.0 / (1.0 / c.T + c.df) - c.T;
    // For df = 0 the offset must be exactly 0, with no rounding residue from taking a reciprocal
    // twice, so this case is compared without a tolerance.
    if (c.df == 0.0)
      EXPECT_EQ(item.get()->offset, 0.0) << c.T;
    else
      EXPECT_NEAR(item.get()->offset, expected, std::fabs(expected) * 1e-9) << c.T << " " << c.df;
    // The offset is added to every evaluation.
    EXPECT_EQ(jclk_jitter_at(item.get(), 1.0), item.get()->offset);
  }
  // 1/T + df = 0: no finite offset.
  Released<jclk> item(jclk_new(1.0, nullptr));
  // A refusal must not leave an infinite offset behind; the field keeps its starting 0.
  EXPECT_EQ(jclk_set_freq_offset(item.get(), -1.0), 0);
  EXPECT_EQ(item.get()->offset, 0.0);
}

// With a frequency of -1.0 the value no longer follows from t: repeated reads at one time differ,
// yet stay within the amplitude of 0.3. The setter also switches the item to absolute mode.
TEST(JclkSourceValue, RandomSineStaysWithinItsAmplitude) {
  Released<jclk> item(jclk_new(kT, nullptr));
  ASSERT_EQ(jclk_set_sine_noise(item.get(), 0.3, -1.0, 0.0), 1);
  EXPECT_EQ(item.get()->absolute, 1);
  std::set<double> seen;
  // NAN compares unequal to everything, so the first pass through the loop meets the ASSERT_NE
  // below without a special case.
  double previous = NAN;
  for (int i = 0; i < 1000; ++i) {
    const double v = jclk_source_value(item.get(), 1e-9);  // the same t each time
    ASSERT_LE(std::fabs(v), 0.3);
    ASSERT_NE(v, previous);
    previous = v;
    seen.insert(v);
  }
  // Neighbouring draws must differ, but a few repeats further apart are tolerated among the 1000.
  EXPECT_GT(seen.size(), 990u);
}

TEST(JclkSourceValue, ToneShapes) {
  // The three tone setters share one signature, so a function pointer lets the same loop test
  // them; only the amplitude formula differs by case.
  struct Case {
    const char *name;
    int (*set)(jclk *, double, double, double);
    double a, f, degrees;
    double amplitude;
  };
  // The first argument is scaled differently by each setter. For ui it is half a period times a,
  // 0.5 * 1e-10 * 0.4 = 2e-11; for ppm it is 300e-6 * 0.5 / 3e4 = 5e-9; for noise it is the
  // amplitude itself.
  const Case cases[] = {
      {"ui", jclk_set_sine_ui, 0.4, 2e8, 90.0, 0.5 * kT * 0.4},
      {"ppm", jclk_set_sine_ppm, 300.0, 3e4, 45.0, 300.0 * 1e-6 * 0.5 / 3e4},
      {"noise", jclk_set_sine_noise, 0.02, 5e7, -60.0, 0.02},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Released<jclk> item(jclk_new(kT, nullptr));
    ASSERT_EQ(c.set(item.get(), c.a, c.f, c.degrees), 1);
    for (double t : {0.0, 1.7e-9, 3.3e-8}) {
      // The time term uses 22/7 and the phase term acos(-1). The two are not interchangeable here:
      // the tolerance is 1e-12 of the amplitude, far below the difference between them.
      const double expected =
          c.amplitude * std::sin(2.0 * 22.0 / 7.0 * c.f * t + c.degrees * std::acos(-1.0) / 180.0);
      EXPECT_NEAR(jclk_source_value(item.get(), t), expected, std::fabs(c.amplitude) * 1e-12);
    }
  }
  Released<jclk> item(jclk_new(kT, nullptr));
  // The ppm amplitude divides by the frequency, so a frequency of 0 is refused. Neither refusal
  // may leave a tone behind.
  EXPECT_EQ(jclk_set_sine_ppm(item.get(), 300.0, 0.0, 0.0), 0);
  EXPECT_EQ(jclk_set_sine_ui(item.get(), INFINITY, 1e6, 0.0), 0);
  EXPECT_EQ(item.get()->tone, nullptr);
}

// The repeat length is the last time minus the first. In the table from 0 to 2, t = 4.5 folds back
// to 0.5, and t = 2 folds to 0, so the end row gives the start value.
TEST(JclkSourceValue, TableRepeatsItsOwnShape) {
  struct Case {
    const char *name;
    std::vector<std::pair<double, double>> rows;
    std::vector<std::pair<double, double>> lookups;  // t, expected
  };
  const Case cases[] = {
      {"from 0", {{0, 0}, {2, 2}}, {{1, 1}, {3, 1}, {2, 0}, {4.5, 0.5}}},
      // A table from 1 to 3 repeats with period 2 at its own times.
      {"from 1", {{1, 10}, {2, 20}, {3, 30}}, {{1.5, 15}, {2, 20}, {3.5, 15}, {5.5, 15}, {1, 10}}},
      // Before its start the first value is held.
      {"before start", {{1, 10}, {3, 30}}, {{0.5, 10}}},
      // One row, and a descending table: read as they stand, without repetition.
      {"one row", {{5, 7}}, {{0, 7}, {5, 7}, {100, 7}}},
      {"descending", {{3, 1}, {1, 3}}, {{2, 2}, {10, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Released<jclk> item(jclk_new(kT, nullptr));
    Released<tlmx> table(table_of(c.rows));
    ASSERT_EQ(jclk_set_table(item.get(), table.get(), 1), 1);
    EXPECT_EQ(item.get()->absolute, 1);
    for (const auto &[t, expected] : c.lookups)
      EXPECT_NEAR(jclk_source_value(item.get(), t), expected, 1e-12) << "t " << t;
  }
  Released<jclk> item(jclk_new(kT, nullptr));
  Released<tlmx> one_column(tlmx_new(3, 1, 0, nullptr));
  // A table needs a time and a value column; a refused one is not kept.
  EXPECT_EQ(jclk_set_table(item.get(), one_column.get(), 1), 0);
  EXPECT_EQ(item.get()->table, nullptr);
}

TEST(JclkSetPdf, ThreePointDrawsInPeriods) {
  Released<jclk> item(jclk_new(kT, nullptr));
  EXPECT_EQ(jclk_set_three_point(item.get(), 0.0), 0);
  EXPECT_EQ(jclk_set_three_point(item.get(), -1.0), 0);
  ASSERT_EQ(jclk_set_three_point(item.get(), 0.1), 1);
  std::set<double> seen;
  // Comparing sets means that all three values must turn up in 300 draws and no others may. The
  // match is exact, so each draw has to equal the product with kT to the last bit.
  for (int i = 0; i < 300; ++i) seen.insert(jclk_rj_value(item.get()));
  const std::set<double> expected = {-0.1 * kT, 0.0, 0.1 * kT};
  EXPECT_EQ(seen, expected);
}

// Without a table the draws are bounded by 1 in absolute mode and by one period in relative mode,
// where they are scaled by kT. Setting the distribution again on the same item replaces the mode
// too.
TEST(JclkSetPdf, UniformDrawAndAbsoluteFlag) {
  Released<jclk> item(jclk_new(kT, nullptr));
  ASSERT_EQ(jclk_set_pdf(item.get(), nullptr, 5, 0), 1);
  EXPECT_EQ(item.get()->absolute, 0);
  for (int i = 0; i < 100; ++i) ASSERT_LE(std::fabs(jclk_rj_value(item.get())), kT);
  ASSERT_EQ(jclk_set_pdf(item.get(), nullptr, 5, 1), 1);
  EXPECT_EQ(item.get()->absolute, 1);
  for (int i = 0; i < 100; ++i) ASSERT_LE(std::fabs(jclk_rj_value(item.get())), 1.0);
}

TEST(JclkSetAmiRj, EntriesWithAndWithoutADistribution) {
  Released<jclk> item(jclk_new(kT, nullptr));
  Released<tnode> rj(tree_parse("(tx_rj 0.01)"));
  ASSERT_EQ(jclk_set_ami_rj(item.get(), rj.get()), 1);
  EXPECT_NE(item.get()->rj, nullptr);
  Released<tnode> none(tree_parse("(nothing here)"));
  Released<jclk> other(jclk_new(kT, nullptr));
  EXPECT_EQ(jclk_set_ami_rj(other.get(), none.get()), 0);
  // The absolute flag passed here is 1, yet the item must still read 0 afterwards: a refused node
  // changes neither rj nor the mode. The same item then accepts a proper node.
  EXPECT_EQ(jclk_set_pdf_node(other.get(), none.get(), 1), 0);
  EXPECT_EQ(other.get()->rj, nullptr);
  EXPECT_EQ(other.get()->absolute, 0);
  Released<tnode> node(tree_parse("(jit (tx_dj 0.02) (tx_rj 0.005))"));
  ASSERT_EQ(jclk_set_pdf_node(other.get(), node.get(), 1), 1);
  EXPECT_EQ(other.get()->absolute, 1);
  EXPECT_NE(other.get()->rj, nullptr);
}

TEST(JclkSetFilter, RefusedFilterKeepsTheItem) {
  Released<jclk> item(jclk_new(kT, nullptr));
  EXPECT_EQ(jclk_set_filter(item.get(), nullptr, 1e-12), 0);
  EXPECT_EQ(item.get()->filter, nullptr);
  // A unit impulse at the first sample passes the source through.
  Released<tlmx> impulse(table_of({{0, 1}, {1e-12, 0}, {2e-12, 0}}));
  ASSERT_EQ(jclk_set_dcd(item.get(), 1e-12), 1);
  // The Released temporary is destroyed at the end of this statement, before jclk_raw reads the
  // item further down.
  ASSERT_EQ(jclk_set_table(item.get(), Released<tlmx>(table_of({{0, 2e-12}, {1, 2e-12}})).get(), 0),
            1);
  ASSERT_EQ(jclk_set_filter(item.get(), impulse.get(), 1e-12), 1);
  EXPECT_NE(item.get()->filter, nullptr);
  // Only finiteness is checked here, not the filtered value.
  EXPECT_TRUE(std::isfinite(jclk_raw(item.get(), 5e-12)));
}

// A lookup returns the interval of the latest edge at or before t and writes that edge's time,
// extending the queue as needed so that one edge lies beyond t.
TEST(JclkEdgeQueue, EdgesAdvanceByTheirIntervals) {
  Released<jclk> item(jclk_new(kT, nullptr));
  double edge = -1;
  EXPECT_EQ(jclk_edge_at(item.get(), 0.0, &edge), kT);
  EXPECT_EQ(edge, 0.0);
  // The first call queued (0, T) and the next edge (T, T).
  EXPECT_EQ(item.get()->edge_count, 2);
  EXPECT_EQ(jclk_edge_at(item.get(), 1.5 * kT, &edge), kT);
  EXPECT_EQ(edge, kT);
  // Lookups before the first edge find none.
  EXPECT_EQ(jclk_edge_at(item.get(), -kT, &edge), -1.0);
  // Walking on, the queue keeps only span periods of history.
  for (int i = 2; i < 100; ++i) jclk_edge_at(item.get(), (i + 0.5) * kT, nullptr);
  // At 99.5 T, 10.5 periods back is 89 T. Edges 89 to 100 make 12 entries, one under the limit.
  EXPECT_LE(xytbl_count(item.get()->edges), 13);
  // edge_count counts edges ever pushed, 0 to 100, and does not drop when old ones leave the
  // queue.
  EXPECT_EQ(item.get()->edge_count, 101);
}

TEST(JclkEdgeQueue, JitterMovesTheNextEdge) {
  Released<jclk> item(jclk_new(kT, nullptr));
  ASSERT_EQ(jclk_set_dcd(item.get(), 0.1 * kT), 1);
  double edge = -1;
  jclk_edge_at(item.get(), 0.0, &edge);
  // The running interval took the first DCD value: the next edge comes T later with interval
  // 1.1 T, the one after it at 2.1 T.
  EXPECT_DOUBLE_EQ(jclk_edge_at(item.get(), kT, &edge), 1.1 * kT);
  EXPECT_DOUBLE_EQ(edge, kT);
  jclk_edge_at(item.get(), 2.5 * kT, &edge);
  EXPECT_DOUBLE_EQ(edge, 2.1 * kT);
}

// Presetting the counter reaches both limits without billions of pushes. It passes INT32_MAX
// normally and stops at INT64_MAX, where a push still succeeds.
TEST(JclkEdgeQueue, EdgeCountIsSixtyFourBit) {
  Released<jclk> item(jclk_new(kT, nullptr));
  item.get()->edge_count = INT32_MAX;
  ASSERT_EQ(jclk_push_edge(item.get(), 0.0, kT, 0), 1);
  EXPECT_EQ(item.get()->edge_count, int64_t{INT32_MAX} + 1);
  item.get()->edge_count = INT64_MAX;
  ASSERT_EQ(jclk_push_edge(item.get(), kT, kT, 0), 1);
  EXPECT_EQ(item.get()->edge_count, INT64_MAX);
}

TEST(JclkEdgeQueue, ExternalEdgesKeepTheQueueOrdered) {
  Released<jclk> item(jclk_new(kT, nullptr));
  ASSERT_EQ(jclk_edge_external(item.get(), 0.0), 1);
  EXPECT_EQ(item.get()->external, 1);
  ASSERT_EQ(jclk_edge_external(item.get(), 0.7 * kT), 1);
  ASSERT_EQ(jclk_edge_external(item.get(), 1.9 * kT), 1);
  // Each queued edge learnt the distance to the next one as its interval; times stay keys.
  double edge = -1;
  EXPECT_EQ(jclk_edge_at(item.get(), 0.2 * kT, &edge), 0.7 * kT);
  EXPECT_EQ(edge, 0.0);
  EXPECT_NEAR(jclk_edge_at(item.get(), 0.8 * kT, &edge), 1.2 * kT, 1e-24);
  EXPECT_EQ(edge, 0.7 * kT);
  // Neither lookup deleted anything: two places back lies before the queue.
  EXPECT_EQ(xytbl_count(item.get()->edges), 3);
  // The newest edge has no successor to measure against, so its interval is still the period.
  EXPECT_DOUBLE_EQ(jclk_edge_at(item.get(), 2.0 * kT, &edge), kT);
  EXPECT_EQ(edge, 1.9 * kT);
  // That lookup deleted the edge two places before it (time 0).
  EXPECT_EQ(xytbl_count(item.get()->edges), 2);
  // This time lies before the oldest edge left, 0.7 T, and is answered with -1.
  EXPECT_EQ(jclk_edge_external(item.get(), 0.1 * kT), -1);

  const double interval = 0.3 * kT;
  ASSERT_EQ(jclk_edge_external_interval(item.get(), 3.0 * kT, &interval), 1);
  ASSERT_EQ(jclk_edge_external_interval(item.get(), 4.0 * kT, nullptr), 1);
  // An interval given explicitly survives the arrival of the next edge: it stays 0.3 T although
  // that edge is T away.
  EXPECT_DOUBLE_EQ(jclk_edge_at(item.get(), 3.5 * kT, &edge), 0.3 * kT);
  EXPECT_NEAR(jclk_edge_at(item.get(), 4.5 * kT, &edge), kT, 1e-24);
  Released<jclk> fresh(jclk_new(kT, nullptr));
  // With no interval and no earlier edge, the period is used.
  ASSERT_EQ(jclk_edge_external_interval(fresh.get(), 2.0, nullptr), 1);
  EXPECT_EQ(jclk_edge_at(fresh.get(), 2.0, &edge), kT);
}

TEST(JclkEdgeQueue, ShiftEdgeMovesTheIntervalOfTheNextEdge) {
  Released<jclk> item(jclk_new(kT, nullptr));
  jclk_push_edge(item.get(), 0.0, kT, 0);
  jclk_push_edge(item.get(), kT, kT, 0);
  // The time selects the edge at 0, and the shift lengthens the interval of the edge after it from
  // T to 1.25 T.
  ASSERT_EQ(jclk_shift_edge(item.get(), 0.5 * kT, 0.25 * kT), 1);
  double edge = -1;
  EXPECT_DOUBLE_EQ(jclk_edge_at(item.get(), kT, &edge), 1.25 * kT);
  // Times past the last edge or before the first have no edge to shift.
  EXPECT_EQ(jclk_shift_edge(item.get(), 100.0, 1.0), 0);
  EXPECT_EQ(jclk_shift_edge(item.get(), -1.0, 1.0), 0);
}

// Null items give neutral results: 0 for values and setters, -1 for an edge lookup.
TEST(Jclk, NullItems) {
  EXPECT_EQ(jclk_jitter_at(nullptr, 1.0), 0.0);
  EXPECT_EQ(jclk_delta(nullptr, 1.0), 0.0);
  EXPECT_EQ(jclk_source_value(nullptr, 1.0), 0.0);
  EXPECT_EQ(jclk_set_sine_ui(nullptr, 1, 1, 1), 0);
  EXPECT_EQ(jclk_set_pdf(nullptr, nullptr, 1, 1), 0);
  EXPECT_EQ(jclk_edge_at(nullptr, 1.0, nullptr), -1.0);
  EXPECT_EQ(jclk_push_edge(nullptr, 1.0, 1.0, 1), 0);
  EXPECT_EQ(jclk_shift_edge(nullptr, 1.0, 1.0), 0);
}

}  // namespace
