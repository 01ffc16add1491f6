/*
 * Checks a simulator that gets a channel's output by adding scaled, shifted copies of the running
 * sum of its response, one per level change, in place of a full convolution. A call takes a time
 * and the level from then on, records a change if there is one, and returns the output, so the
 * tests feed times in rising order from 0. Results are compared first with sums written out by
 * hand and then with a direct convolution. The remaining tests cover building the object from a
 * time table and the inputs it refuses.
 */
#include "engine/step_sim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/owned.h"
#include "numerics/tlmx.h"

namespace {

using Sim = obj_owned<step_sim>;

// A response with resp[0] = 0, as a channel impulse times dt starts.
std::vector<double> response(int64_t n) {
  std::vector<double> r(static_cast<size_t>(n));
  // The two remainders repeat together after 21 samples and give both signs, for instance 1.3 at
  // index 5 and -0.1 at index 7, so errors in lag or sign do not cancel easily.
  for (int64_t i = 1; i < n; ++i)
    r[static_cast<size_t>(i)] = 0.3 * static_cast<double>(i % 7) - 0.1 * static_cast<double>(i % 3);
  return r;
}

// Driver levels over time: level[t] is what the driver holds from sample t on.
struct Change {
  // Times must rise through the list: an entry earlier than the current time would block those
  // after it. With two entries at the same time, the later one wins.
  int64_t time;
  int64_t level;
};

// Outputs of the object for times 0 .. count - 1 with the level changes given.
std::vector<double> run(step_sim *sim, int64_t initial, const std::vector<Change> &changes,
                        int64_t count) {
  std::vector<double> out;
  int64_t level = initial;
  size_t next = 0;
  // The object learns of a change only through a call, so every sample time is visited even when
  // just the last output is of interest.
  for (int64_t t = 0; t < count; ++t) {
    while (next < changes.size() && changes[next].time == t) level = changes[next++].level;
    out.push_back(step_sim_value(sim, t, level));
  }
  return out;
}

TEST(StepSim, LevelCasesGiveTheSuperposedSteps) {
  const std::vector<double> r = response(16);
  const double ref[2] = {-0.4, 0.6};
  struct Case {
    const char *what;
    int64_t initial;
    std::vector<Change> changes;
    int64_t time;
    bool with_ref;
    // expected bare sum from the step, before scaling and offset
    double (*expected)(const step_sim *);
  };
  // The index into step is the time since the change, held at the last entry 15. The pulse seen at
  // 20 gives step[20 - 10] - step[20 - 13], and a change at 10 seen at 200 has lag 190, which is
  // held at 15. Any level other than 0 counts as high, so going from 1 to 2 adds no step. An
  // initial high level acts as a step at time 0.
  const Case cases[] = {
      {"never changes from 0", 0, {}, 12, true, [](const step_sim *) { return 0.0; }},
      {"never changes from 0, late", 0, {}, 100, true, [](const step_sim *) { return 0.0; }},
      {"change to 1 at 10, seen at 10", 0, {{10, 1}}, 10, true,
       [](const step_sim *s) { return s->step[0]; }},
      {"change to 1 at 10, seen at 13", 0, {{10, 1}}, 13, true,
       [](const step_sim *s) { return s->step[3]; }},
      {"change to 1 at 10, seen at 25", 0, {{10, 1}}, 25, true,
       [](const step_sim *s) { return s->step[15]; }},
      {"change to 1 at 10, long after", 0, {{10, 1}}, 200, true,
       [](const step_sim *s) { return s->step[15]; }},
      {"pulse 10..13 seen at 20", 0, {{10, 1}, {13, 0}}, 20, true,
       [](const step_sim *s) { return s->step[10] - s->step[7]; }},
      {"level 2 like level 1", 0, {{10, 2}, {13, 0}}, 20, true,
       [](const step_sim *s) { return s->step[10] - s->step[7]; }},
      {"1 then 2 stays high", 0, {{10, 1}, {12, 2}}, 20, true,
       [](const step_sim *s) { return s->step[10]; }},
      {"high from the start", 1, {}, 5, true, [](const step_sim *s) { return s->step[5]; }},
      {"no reference levels: bare sum", 0, {{10, 1}, {13, 0}}, 20, false,
       [](const step_sim *s) { return s->step[10] - s->step[7]; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sim sim(step_sim_new(r.data(), 16, c.initial, c.with_ref ? ref : nullptr));
    ASSERT_TRUE(sim);
    const std::vector<double> out = run(sim.get(), c.initial, c.changes, c.time + 1);
    const double bare = c.expected(sim.get());
    // The driver is the low level plus the swing times the bare level. The swing here is 0.6 + 0.4
    // = 1, and the low level, held throughout, adds the constant -0.4 x (step[15] - step[0]). A
    // driver that stays low therefore gives that constant, not 0.
    const double expected =
        c.with_ref ? bare * (ref[1] - ref[0]) + ref[0] * (sim->step[15] - sim->step[0]) : bare;
    EXPECT_DOUBLE_EQ(out.back(), expected);
    if (!c.with_ref) {
      EXPECT_EQ(sim->offset, 0.0);
    }
  }
}

// Direct convolution of the driver lo + (hi - lo) x level(t) (lo before time 0) with the
// response: what the superposition stands for.
std::vector<double> direct(const std::vector<double> &r, const std::vector<int64_t> &levels,
                           const double *ref) {
  std::vector<double> out(levels.size());
  const int64_t n = static_cast<int64_t>(r.size());
  for (int64_t t = 0; t < static_cast<int64_t>(levels.size()); ++t) {
    double y = 0.0;
    for (int64_t j = 0; j < n; ++j) {
      // Samples before time 0 count as low, which matches the initial level 0 given to the object
      // under test.
      const double x = t - j < 0 ? 0.0 : (levels[static_cast<size_t>(t - j)] != 0 ? 1.0 : 0.0);
      y += r[static_cast<size_t>(j)] * (ref[0] + (ref[1] - ref[0]) * x);
    }
    out[static_cast<size_t>(t)] = y;
  }
  return out;
}

TEST(StepSim, MatchesDirectConvolutionOfTwoLevelDrivers) {
  const double ref[2] = {-0.5, 0.5};
  struct Case {
    const char *what;
    int64_t n;
    int64_t run_length;  // samples per level, 1 toggles every sample (edge ring always full)
    int64_t count;
  };
  const Case cases[] = {
      {"random bits, 8 samples per UI", 64, 8, 1000},
      {"toggling every sample", 20, 1, 300},
      {"one-sample response", 1, 3, 50},
  };
  // The fixed seed makes a failure repeatable. The generator is shared by the cases, so adding a
  // random case in front changes the bits of those behind it.
  std::mt19937_64 rng(7);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> r = response(c.n);
    std::vector<int64_t> levels(static_cast<size_t>(c.count));
    int64_t level = 0;
    for (int64_t t = 0; t < c.count; ++t) {
      // A run length of 1 flips the level at every sample, starting with 1 at time 0, and draws
      // nothing from the generator. Other cases draw a new bit at the start of each run and may
      // repeat the old level.
      if (t % c.run_length == 0) level = c.run_length == 1 ? 1 - level : int64_t(rng() & 1);
      levels[static_cast<size_t>(t)] = level;
    }
    Sim sim(step_sim_new(r.data(), c.n, 0, ref));
    ASSERT_TRUE(sim);
    const std::vector<double> expected = direct(r, levels, ref);
    for (int64_t t = 0; t < c.count; ++t) {
      const double y = step_sim_value(sim.get(), t, levels[static_cast<size_t>(t)]);
      // The call at t records the change made at t: the output there still has the old level at
      // lag 0, which resp[0] = 0 makes invisible.
      ASSERT_NEAR(y, expected[static_cast<size_t>(t)], 1e-12) << "t " << t;
    }
    // A change older than the response has settled to a constant and needs no entry of its own, so
    // the number kept stays within n even after 300 toggles against 20 samples.
    EXPECT_LE(sim->edge_count, c.n);
  }
}

TEST(StepSim, FromTableResamplesAndScalesByTheTimeStep) {
  // Response 0 at t = 0 rising linearly to 1 at t = 4 ns, sampled at 1 ns: m = 4 points
  // (0, 0.25, 0.5, 0.75), step scaled by dt.
  obj_owned<tlmx> table(tlmx_new(2, 2, 0, nullptr));
  ASSERT_TRUE(table);
  tlmx_set(table.get(), 0, 0, 0.0);
  tlmx_set(table.get(), 0, 1, 0.0);
  tlmx_set(table.get(), 1, 0, 4e-9);
  tlmx_set(table.get(), 1, 1, 1.0);
  // Both results start at -1, a value neither should end with, so an output left unwritten is
  // noticed.
  double final_step = -1.0;
  int64_t base = -1;
  Sim sim(step_sim_from_table(table.get(), 1e-9, 0, nullptr, &final_step, &base));
  ASSERT_TRUE(sim);
  // The end point at 4 ns is left out: 4 ns / 1 ns gives samples at 0, 1, 2 and 3 ns.
  EXPECT_EQ(sim->n, 4);
  EXPECT_EQ(base, 0);
  EXPECT_NEAR(sim->resp[2], 0.5, 1e-15);
  // The stored response stays unscaled (0.5 at index 2), while the step carries the time step: 1.5
  // x 1e-9. The tolerance is tiny because the value itself is.
  EXPECT_NEAR(final_step, (0.25 + 0.5 + 0.75) * 1e-9, 1e-24);
  EXPECT_DOUBLE_EQ(final_step, sim->step[3]);
}

TEST(StepSim, RefusesWhatItCannotHold) {
  const double good[3] = {0.0, 1.0, 2.0};
  const double bad[3] = {0.0, NAN, 2.0};
  EXPECT_EQ(step_sim_new(nullptr, 3, 0, nullptr), nullptr);
  EXPECT_EQ(step_sim_new(good, 0, 0, nullptr), nullptr);
  // The array has only three values, so the size limit has to be checked before any sample is
  // read.
  EXPECT_EQ(step_sim_new(good, kStepSimMaxSamples + 1, 0, nullptr), nullptr);
  EXPECT_EQ(step_sim_new(bad, 3, 0, nullptr), nullptr);
  obj_owned<tlmx> table(tlmx_new(2, 2, 0, nullptr));
  tlmx_set(table.get(), 1, 0, 1.0);
  EXPECT_EQ(step_sim_from_table(table.get(), 0.0, 0, nullptr, nullptr, nullptr), nullptr);
  // The table spans times 0 to 1. A step of 2 is longer than the span, and 1e-30 would need about
  // 1e30 samples, more than a 64-bit count can hold.
  EXPECT_EQ(step_sim_from_table(table.get(), 2.0, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(step_sim_from_table(table.get(), 1e-30, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(step_sim_value(nullptr, 3, 1), 0.0);
}

}  // namespace
