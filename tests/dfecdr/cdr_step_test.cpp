#include "dfecdr/cdr_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dfecdr/cdr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/cdr_loop.h"
#include "test_support.h"

namespace {

using dfecdr_test::Cdr;
using Wave = std::function<double(int32_t)>;

struct StepLog {
  std::vector<int32_t> ticks;
  std::vector<std::pair<int32_t, int>> votes;  // (k, +1 late / -1 early)
  std::vector<std::pair<int32_t, int32_t>> decisions;
  int processed = 0;
};

StepLog run_steps(cdr_state *c, int32_t from, int32_t to, const Wave &wave) {
  StepLog r;
  for (int32_t k = from; k <= to; ++k) {
    int64_t tick = 0;
    int32_t early = 0, late = 0, decision = 0;
    r.processed += cdr_step(c, k, wave(k), &tick, &early, &late, &decision);
    if (tick != 0) r.ticks.push_back(tick);
    if (late) r.votes.emplace_back(k, +1);
    if (early) r.votes.emplace_back(k, -1);
    if (decision != 0) r.decisions.emplace_back(k, decision);
  }
  return r;
}

// A grid of 8 phase steps per UI with a phase step of 1 s; the measuring window covers steps
// 10 .. 26 and thr appears at step 27.
Cdr grid8(const std::string &params, dfecdr_form form) {
  Cdr c(cdr_new(8, 1, 8, 10, form));
  cdr_parse_params(c.get(), ("(rx (vmeas_det_bits 2) " + params + ")").c_str());
  return c;
}

// Alternating bits (+1 for even bit numbers) with UI boundaries at 8 n + 3.
double clock_pattern(int32_t k) {
  const int32_t bit = (k + 5) / 8 - 1;
  return bit % 2 == 0 ? 1.0 : -1.0;
}

// Distance of a tick from the nearest true boundary of a wave with the given UI and phase.
int32_t deviation(int64_t tick, int64_t ui, int64_t phase) {
  int64_t d = ((tick - phase) % ui + ui) % ui;
  return static_cast<int32_t>(d > ui / 2 ? d - ui : d);
}

// Both levels inside the measuring window of steps 10 .. 74, then a single crossing at step 100
// that aligns the clock, which afterwards runs free: no transition, no vote.
double one_crossing(int32_t k) { return (k >= 50 && k < 100) ? 1.0 : -1.0; }

TEST(CdrStep, MeasuringWindow) {
  Cdr c(cdr_new(4, 1, 4, 10));
  cdr_parse_params(c.get(), "(rx (vmeas_det_bits 2))");
  for (int32_t k = 1; k <= 18; ++k) {
    EXPECT_EQ(cdr_step(c.get(), k, k, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(c->thr, nullptr);
  }
  cdr_step(c.get(), 19, 19, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(c->thr, nullptr);
  EXPECT_EQ(*c->thr, 50);
  EXPECT_EQ(c->v_max, 99);
  EXPECT_EQ(c->vmin, 10);
  EXPECT_EQ(c->vmax, 18);  // the value of step 19 is not measured
  EXPECT_EQ(c->vrange, 8);
  double lo = 0, hi = 0;
  EXPECT_EQ(cdr_get_range(c.get(), &lo, &hi), 1);
  EXPECT_EQ(lo, 10);
  EXPECT_NE(c->level_tab, nullptr);
}

TEST(CdrStep, ClockPatternLocksWithTheExactTicksInBothForms) {
  const std::vector<int32_t> expected = {43, 51, 58, 66, 74, 83, 91, 99, 106, 114, 122, 131};
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c = grid8("", form);
    StepLog r = run_steps(c.get(), 1, 131, clock_pattern);
    // The first crossing (step 35) aligns the clock; the first tick follows one UI later. Three
    // late votes shorten one UI by a step, three early votes lengthen one.
    EXPECT_EQ(r.ticks, expected) << form;
    const std::vector<std::pair<int32_t, int>> votes = {{39, 1},  {47, 1},  {55, 1},  {62, -1},
                                                        {70, -1}, {78, -1}, {87, 1},  {95, 1},
                                                        {103, 1}, {110, -1}, {118, -1}, {126, -1}};
    EXPECT_EQ(r.votes, votes) << form;
    EXPECT_EQ(r.decisions.front(), (std::pair<int32_t, int32_t>{39, 1}));
    EXPECT_EQ(cdr_get_ui_count(c.get()), 12);
    EXPECT_EQ(cdr_next_tick(c.get()), 139);
    EXPECT_DOUBLE_EQ(cdr_last_tick_time(c.get()), 131.0);
    EXPECT_EQ(c->last_tick + c->lock_steps, 131);  // the edge sample sits on the tick
    EXPECT_EQ(c->edge_v, clock_pattern(131));
  }
}

TEST(CdrStep, StaysLockedOnALongRun) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c = grid8("", form);
    StepLog r = run_steps(c.get(), 1, 40000, clock_pattern);
    ASSERT_GT(r.ticks.size(), 4900u);
    int32_t worst = 0;
    for (int32_t t : r.ticks) worst = std::max(worst, std::abs(deviation(t, 8, 3)));
    // The library loop dithers between the boundary and one step before it; drelan2's integrator
    // adds at most one more step.
    EXPECT_LE(worst, form == DFECDR_LIBRARY ? 1 : 2) << form;
  }
}

TEST(CdrStep, DphaseAppliesToTheRunDetectorOfDrelan2Only) {
  Cdr lib = grid8("(cdr_dphase 2)", DFECDR_LIBRARY);
  Cdr dre = grid8("(cdr_dphase 2)", DFECDR_DRELAN2);
  EXPECT_EQ(run_steps(lib.get(), 1, 60, clock_pattern).ticks, (std::vector<int32_t>{43, 51, 58}));
  EXPECT_EQ(run_steps(dre.get(), 1, 60, clock_pattern).ticks, (std::vector<int32_t>{43, 51, 57}));
}

TEST(CdrStep, EdgeDecisionDecidesTheVote) {
  // Centre +1 at step 39, then -1 at step 47: an edge sample (step 43) already showing -1 is late,
  // one still showing +1 is early.
  for (double edge : {-1.0, 1.0}) {
    Cdr c = grid8("", DFECDR_LIBRARY);
    run_steps(c.get(), 1, 42, clock_pattern);
    StepLog r = run_steps(c.get(), 43, 47, [edge](int32_t k) { return k == 43 ? edge : -1.0; });
    ASSERT_EQ(r.votes.size(), 1u);
    EXPECT_EQ(r.votes[0], (std::pair<int32_t, int>{47, edge < 0 ? 1 : -1}));
  }
}

TEST(CdrStep, ConstantInputNeverTicksAndMakesNoNaN) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c = grid8("(cdr_use_b0 1)", form);
    StepLog r = run_steps(c.get(), 1, 2000, [](int32_t) { return 0.3; });
    EXPECT_TRUE(r.ticks.empty());
    EXPECT_EQ(r.processed, 0);
    EXPECT_EQ(c->vrange, 0.0);
    EXPECT_EQ(cdr_grid(c.get(), 0.3), 0);
    EXPECT_EQ(c->level_tab, nullptr);
  }
  // Without the alignment the clock free-runs over the constant input; no level is learned.
  Cdr free_run = grid8("(fst_clk_align_off 1) (cdr_use_b0 1) (cdr_dist_bits 101)", DFECDR_LIBRARY);
  StepLog r = run_steps(free_run.get(), 1, 2000, [](int32_t) { return 0.3; });
  EXPECT_EQ(r.ticks.front(), 27);
  EXPECT_EQ(r.ticks.size(), (2000 - 27) / 8 + 1);
  EXPECT_EQ(free_run->b0_hist, nullptr);
  EXPECT_EQ(free_run->b0, -1);
}

TEST(CdrStep, CdrOffPlacesTicksWithoutReportingThemInTheLibrary) {
  Cdr lib = grid8("(cdr_off 1)", DFECDR_LIBRARY);
  StepLog r = run_steps(lib.get(), 1, 131, clock_pattern);
  EXPECT_TRUE(r.ticks.empty());
  EXPECT_TRUE(r.votes.empty());
  EXPECT_TRUE(r.decisions.empty());
  EXPECT_EQ(cdr_get_ui_count(lib.get()), 12);
  EXPECT_EQ(lib->last_tick, 35 + 12 * 8);  // no correction: every UI is 8 steps
  Cdr dre = grid8("(cdr_off 1)", DFECDR_DRELAN2);
  StepLog d = run_steps(dre.get(), 1, 131, clock_pattern);
  EXPECT_EQ(d.ticks.size(), 12u);
  EXPECT_EQ(d.ticks.front(), 43);
  EXPECT_TRUE(d.votes.empty());
}

TEST(CdrStep, TraceFileHasOneLinePerTick) {
  dfecdr_test::TempDir dir;
  const std::string path = dir.file("cdr_trace.txt");
  {
    Cdr c = grid8("(cdr_out " + path + ")", DFECDR_LIBRARY);
    run_steps(c.get(), 1, 83, clock_pattern);
  }
  EXPECT_EQ(dfecdr_test::read_text(path),
            "35\t0\t1\n43\t0\t1\n51\t-0.125\t0.875\n58\t-0.125\t1\n66\t-0.125\t1\n74\t0\t1.125\n");
}

TEST(CdrStep, TrueClockTicksAtEveryCrossing) {
  Cdr c = grid8("(cdr_use_true_clk 1)", DFECDR_LIBRARY);
  StepLog r = run_steps(c.get(), 1, 80, clock_pattern);
  EXPECT_EQ(r.ticks, (std::vector<int32_t>{35, 43, 51, 59, 67, 75}));
}

TEST(CdrStep, ListedTicksPlaceTheClockOneUiLaterMovedByThePhaseOffset) {
  Cdr c = grid8("(cdr_phase_offset_off 1)", DFECDR_LIBRARY);
  run_steps(c.get(), 1, 36, clock_pattern);  // measured and aligned at 35
  std::vector<double> times;
  for (int n = 0; n < 8; ++n) times.push_back(99 + 8 * n);  // listed ticks 100, 108, ...
  cdr_set_clock_times(c.get(), times.data(), static_cast<int32_t>(times.size()));
  c->phase_offset = -2;
  StepLog r = run_steps(c.get(), 37, 140, clock_pattern);
  std::vector<int32_t> after;
  for (int32_t t : r.ticks)
    if (t >= 100) after.push_back(t);
  EXPECT_EQ(after, (std::vector<int32_t>{106, 114, 122, 130, 138}));
  EXPECT_EQ(cdr_next_tick_ext(c.get()), 146);
}

TEST(CdrStep, FrequencyOffsetShiftsTheRecoveredClock) {
  // 64 steps per UI, loop corrections off: every 1000 processed steps one UI is a step longer.
  auto free_running = [](const char *extra) {
    Cdr c(cdr_new(64, 1, 64, 10));
    cdr_parse_params(c.get(), (std::string("(rx (vmeas_det_bits 1) (corr_freq 1000000000)") + extra + ")").c_str());
    StepLog r = run_steps(c.get(), 1, 200000, [](int32_t k) { return ((k + 30) / 64) % 2 ? 1.0 : -1.0; });
    return r.ticks;
  };
  const std::vector<int32_t> plain = free_running("");
  const std::vector<int32_t> shifted = free_running("(foffset 1000)");
  for (size_t i = 1; i < plain.size(); ++i) ASSERT_EQ(plain[i] - plain[i - 1], 64);
  int longer = 0;
  for (size_t i = 1; i < shifted.size(); ++i) {
    const int32_t d = shifted[i] - shifted[i - 1];
    ASSERT_TRUE(d == 64 || d == 65) << d;
    longer += d == 65;
  }
  const double span = shifted.back() - shifted.front();
  EXPECT_EQ(longer, static_cast<int>((span + 63) / 1000));  // one extra step per 1000 steps
  EXPECT_NEAR(span / (shifted.size() - 1), 64.064, 0.002);

  // With the loop on, the CDR follows the data instead: the offset is corrected away.
  Cdr locked(cdr_new(64, 1, 64, 10));
  cdr_parse_params(locked.get(), "(rx (vmeas_det_bits 1) (foffset 1000))");
  StepLog r = run_steps(locked.get(), 1, 200000, [](int32_t k) { return ((k + 30) / 64) % 2 ? 1.0 : -1.0; });
  int32_t worst = 0;
  for (size_t i = 10; i < r.ticks.size(); ++i) worst = std::max(worst, std::abs(deviation(r.ticks[i], 64, 34)));
  EXPECT_LE(worst, 2);
  EXPECT_LT(locked->total_corr, -150);
}

TEST(CdrStep, SinusoidalJitterModulatesTheUi) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c(cdr_new(64, 1, 64, 10, form));
    cdr_parse_params(c.get(), "(rx (vmeas_det_bits 1) (integ_freq 0) (sj1 0.01 0.5))");
    StepLog r = run_steps(c.get(), 1, 60000, one_crossing);
    ASSERT_GT(r.ticks.size(), 800u);
    double widest = 0;
    for (size_t n = 1; n < r.ticks.size(); ++n) {
      const double displacement = r.ticks[n] - r.ticks[0] - 64.0 * n;
      EXPECT_LT(std::fabs(displacement - tone_list_value(c->tones, r.ticks[n - 1])), 1.0) << n;
      widest = std::max(widest, std::fabs(displacement));
    }
    EXPECT_GT(widest, 30);  // the tone's amplitude is 0.5 UI = 32 steps
  }
}

TEST(CdrStep, ExternalJitterSourceModulatesTheUi) {
  Cdr c(cdr_new(64, 1, 64, 10));
  cdr_parse_params(c.get(), "(rx (vmeas_det_bits 1) (sj1 0.01 0.5))");
  cdr_set_jitter_source(c.get(), c.get(), nullptr, [](void *, double t) { return 10.0 * std::sin(t / 3000.0); });
  StepLog r = run_steps(c.get(), 1, 60000, one_crossing);
  ASSERT_GT(r.ticks.size(), 800u);
  for (size_t n = 1; n < r.ticks.size(); ++n) {
    const double displacement = r.ticks[n] - r.ticks[0] - 64.0 * n;
    EXPECT_LT(std::fabs(displacement - 10.0 * std::sin(r.ticks[n - 1] / 3000.0)), 1.0) << n;
  }
}

// PRBS7 bits.
std::vector<int> prbs7(size_t n) {
  std::vector<int> bits;
  uint8_t state = 0x7f;
  for (size_t i = 0; i < n; ++i) {
    const int bit = ((state >> 6) ^ (state >> 5)) & 1;
    state = static_cast<uint8_t>(((state << 1) | bit) & 0x7f);
    bits.push_back(bit);
  }
  return bits;
}

TEST(CdrStep, RunSampleLocksOnPrbsAtThirtyTwoSamplesPerUi) {
  const auto bits = prbs7(3000);
  const int samples_per_ui = 32, offset = 10;
  auto sample = [&](int j) {
    const int bit = j < offset ? 0 : (j - offset) / samples_per_ui;
    return bits[bit % bits.size()] ? 0.4 : -0.4;
  };
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c(cdr_new(32e-12, 1e-12, 64, 0, form));
    cdr_parse_params(c.get(), "(rx (meas_delay_bits 10) (vmeas_det_bits 50))");
    std::vector<int64_t> ticks;
    for (int j = 0; j < samples_per_ui * 2900; ++j) {
      int32_t early = 7, late = 7;
      const double t = cdr_run_sample(c.get(), sample(j), &early, &late, nullptr);
      EXPECT_TRUE(early == 0 || early == 1);
      if (t > 0) ticks.push_back(std::llround(t / c->phase_step));
    }
    ASSERT_GT(ticks.size(), 2700u);
    // Sample j covers phase steps 2j - 1 and 2j: a boundary at sample 32 n + 10 is phase step
    // 64 n + 19, and the ticks dither around it.
    int32_t worst = 0;
    for (size_t i = 20; i < ticks.size(); ++i) worst = std::max(worst, std::abs(deviation(ticks[i], 64, 19)));
    EXPECT_LE(worst, 3) << form;
  }
}

TEST(CdrStep, BatchedStepsMatchSingleSteps) {
  // The same PRBS wave through two CDRs of each form: one step at a time, and in batches of 3.
  const auto bits = prbs7(600);
  auto sample = [&](int j) { return bits[static_cast<size_t>(j / 32) % bits.size()] ? 0.4 : -0.4; };
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr one(cdr_new(32e-12, 1e-12, 64, 0, form)), batched(cdr_new(32e-12, 1e-12, 64, 0, form));
    for (cdr_state *c : {one.get(), batched.get()}) {
      cdr_parse_params(c, "(rx (meas_delay_bits 10) (vmeas_det_bits 20))");
      ASSERT_EQ(cdr_start(c), 1);
    }
    std::vector<std::pair<int32_t, int32_t>> single, batch;  // (index, tick)
    for (int j = 0; j < 32 * 580; ++j) {
      cdr_push_sample(one.get(), sample(j));
      double v = 0;
      for (int32_t k = cdr_next_phase(one.get(), &v); k >= 0; k = cdr_next_phase(one.get(), &v)) {
        single.emplace_back(k, cdr_step_tick(one.get(), k, v, nullptr, nullptr, nullptr));
      }
      cdr_push_sample(batched.get(), sample(j));
      int64_t index[3], tick[3];
      double value[3];
      for (int32_t n; (n = cdr_step_batch(batched.get(), 3, index, value, tick, nullptr, nullptr)) > 0;)
        for (int32_t i = 0; i < n; ++i) batch.emplace_back(index[i], tick[i]);
    }
    EXPECT_EQ(batch, single) << form;
    EXPECT_GT(std::count_if(single.begin(), single.end(), [](auto p) { return p.second != 0; }), 500);
    EXPECT_EQ(cdr_step_batch(nullptr, 3, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
}

TEST(CdrStep, RunSampleGivesWhatTheStepsGive) {
  // cdr_run_sample takes a sample's phase steps between the events of a UI at once: the same wave
  // through a CDR stepped phase by phase gives the same ticks, votes, decisions and counters.
  const auto bits = prbs7(900);
  auto sample = [&](int j) {
    const double level = bits[static_cast<size_t>(j / 26) % bits.size()] ? 0.4 : -0.4;
    return level + 0.05 * std::sin(0.37 * j);  // 26 samples of 1 ps per UI of 26 ps: 64 / 26 steps each
  };
  const char *params[] = {"", "(cdr_off 1)", "(lock_offset 0.1)", "(lock_offset -0.2)(cdr_dphase 2)",
                          "(foffset 300)", "(cdrinterpol 1)", "(sjit (cycperui 0.01)(ui 0.1))",
                          "(cdr_lock_offset_freq 4)", "(fst_clk_align_off 1)", "(res 7)"};
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    for (const char *p : params) {
      SCOPED_TRACE(std::string(p) + (form == DFECDR_DRELAN2 ? " drelan2" : " library"));
      Cdr run(cdr_new(26e-12, 1e-12, 64, 0, form)), stepped(cdr_new(26e-12, 1e-12, 64, 0, form));
      for (cdr_state *c : {run.get(), stepped.get()}) {
        cdr_parse_params(c, (std::string("(rx (meas_delay_bits 10) (vmeas_det_bits 20) ") + p + ")").c_str());
        ASSERT_EQ(cdr_start(c), 1);
      }
      int64_t ticks = 0;
      for (int j = 0; j < 26 * 880; ++j) {
        int32_t early = 0, late = 0, decision = 5;
        const double t = cdr_run_sample(run.get(), sample(j), &early, &late, &decision);
        int32_t e = 0, l = 0, d = 5;
        double expected = 0.0;
        cdr_push_sample(stepped.get(), sample(j));
        double v = 0;
        for (int64_t k = cdr_next_phase(stepped.get(), &v); k >= 0; k = cdr_next_phase(stepped.get(), &v)) {
          const int64_t tick = cdr_step_tick(stepped.get(), k, v, &e, &l, &d);
          if (tick != 0 && tick * stepped->phase_step > 0) expected = tick * stepped->phase_step;
        }
        ASSERT_EQ(t, expected) << j;
        ASSERT_EQ(std::make_tuple(early, late, decision), std::make_tuple(e, l, d)) << j;
        ticks += t > 0;
      }
      // The library form reports no ticks with cdr_off, but places them.
      EXPECT_GT(run->ui_count, 800);
      EXPECT_EQ(ticks > 0, form == DFECDR_DRELAN2 || !run->cdr_off);
      EXPECT_EQ(run->cur_index, stepped->cur_index);
      EXPECT_EQ(run->prev_index, stepped->prev_index);
      EXPECT_EQ(run->foff_count, stepped->foff_count);
      EXPECT_EQ(run->ui_count, stepped->ui_count);
      EXPECT_EQ(run->total_corr, stepped->total_corr);
      EXPECT_EQ(run->lock_steps, stepped->lock_steps);
    }
  }
}

TEST(CdrStep, RunSampleAnswersNull) {
  int32_t early = 5, late = 5;
  EXPECT_EQ(cdr_run_sample(nullptr, 1.0, &early, &late, nullptr), 0.0);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(cdr_step(nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cdr_step_tick(nullptr, 1, 0, nullptr, nullptr, nullptr), 0);
}

TEST(CdrStep, Pam4WithLevelLearningStaysLocked) {
  // Four levels at -0.6, -0.2, 0.2, 0.6 V; decisions through the learned level table.
  const auto bits = prbs7(4000);
  auto level = [&](int32_t k) {
    const int32_t sym = std::max(0, (k - 3) / 64);
    const int v = bits[(2 * sym) % bits.size()] * 2 + bits[(2 * sym + 1) % bits.size()];
    return -0.6 + 0.4 * v;
  };
  Cdr c(cdr_new(64, 1, 64, 10));
  cdr_parse_params(c.get(), "(rx (vmeas_det_bits 50) (cdr_pam 4) (cdr_use_b0 1) (cdr_dist_bits 200))");
  StepLog r = run_steps(c.get(), 1, 64 * 1900, level);
  ASSERT_GT(r.ticks.size(), 1700u);
  EXPECT_NEAR(c->b0, 0.6, 0.01);
  int32_t worst = 0;
  for (size_t i = 50; i < r.ticks.size(); ++i) worst = std::max(worst, std::abs(deviation(r.ticks[i], 64, 3)));
  EXPECT_LE(worst, 3);
}

}  // namespace
