#include "dfecdr/dfe_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/decimal_comma_locale.h"
#include "dfecdr/arr.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/ptree.h"
#include "dfecdr/resampler.h"
#include "test_support.h"

namespace {

using dfecdr_test::Dfe;
using dfecdr_test::set_measured;
using dfecdr_test::TempDir;

constexpr int32_t kRes = 8;

// A record on a grid of 8 phase steps per UI, one phase step (1 s) per input sample, whose CDR
// has measured vmin .. vmax: the DFE is then driven step by step with ticks of our choosing.
Dfe ready(const std::string &params, double vmin, double vmax, dfecdr_form form = DFECDR_LIBRARY) {
  Dfe d(dfe_new(kRes, 1, kRes, 10, 0, form));
  dfe_parse_params(d.get(), ("(rx " + params + ")").c_str());
  set_measured(d->cdr, vmin, vmax);
  return d;
}

// One UI of phase steps from the tick at t: the value at the tick, then the centre value at
// t + 4, the tick value elsewhere. Returns the outputs.
std::vector<double> run_ui(dfe_state *d, int32_t t, double at_tick, double at_centre) {
  std::vector<double> out;
  for (int32_t k = t; k < t + kRes; ++k)
    out.push_back(dfe_step_phase(d, k, k == t + kRes / 2 ? at_centre : at_tick, k == t ? t : 0));
  return out;
}

// Random NRZ bits (+-1) from a small linear congruential generator.
struct Bits {
  uint32_t state = 12345;
  double next() {
    state = state * 1664525u + 1013904223u;
    return (state >> 16) & 1 ? 1.0 : -1.0;
  }
};

// An NRZ wave of 8 samples per UI with UI boundaries at 8 n + 3 and a post-cursor of isi times
// the previous bit, and the bits that made it.
struct IsiWave {
  std::vector<double> samples;
  std::vector<double> bits;
};

IsiWave isi_wave(int32_t uis, double isi) {
  IsiWave w;
  Bits gen;
  for (int32_t n = 0; n < uis; ++n) w.bits.push_back(gen.next());
  for (int32_t k = 0; k < uis * kRes; ++k) {
    const int32_t n = k < 3 ? 0 : (k - 3) / kRes;
    w.samples.push_back(w.bits[static_cast<size_t>(n)] + isi * (n > 0 ? w.bits[static_cast<size_t>(n) - 1] : 0.0));
  }
  return w;
}

Dfe streaming(const std::string &params, dfecdr_form form) {
  Dfe d(dfe_new(kRes, 1, kRes, 10, 0, form));
  dfe_parse_params(d.get(), ("(rx (vmeas_det_bits 20) " + params + ")").c_str());
  EXPECT_EQ(dfe_start(d.get()), 1);
  return d;
}

TEST(DfeStep, LevelsAreLearnedAtTheFirstTick) {
  struct Case {
    const char *params;
    double vmin, vmax;
    double mid, min, max, half;
  };
  const Case cases[] = {
      {"(dfe_rxlev 0.5)", -0.2, 0.3, 0.05, -0.45, 0.55, 0.5},
      {"(dfe_rxlev 0.5)", -0.8, 0.4, -0.2, -0.8, 0.4, 0.6},
      {"", -1, 1, 0, -1, 1, 1},
  };
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.params);
      Dfe d = ready(c.params, c.vmin, c.vmax, form);
      // Before the first tick values pass unchanged.
      EXPECT_EQ(dfe_step_phase(d.get(), 7, 0.123, 0), 0.123);
      EXPECT_EQ(d->mid, nullptr);
      dfe_step_phase(d.get(), 8, 0.2, 8);
      ASSERT_NE(d->mid, nullptr);
      EXPECT_DOUBLE_EQ(*d->mid, c.mid);
      EXPECT_DOUBLE_EQ(d->min, c.min);
      EXPECT_DOUBLE_EQ(d->max, c.max);
      EXPECT_DOUBLE_EQ(d->half, c.half);
      EXPECT_DOUBLE_EQ(d->range, c.max - c.min);
      EXPECT_EQ(d->tick, 8);
      ASSERT_NE(d->taps, nullptr);
      EXPECT_EQ(d->taps[0], 0.0);
    }
  }
}

TEST(DfeStep, ConstantInputLearnsNoLevels) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Dfe d = ready("", 0.3, 0.3, form);
    for (int32_t k = 1; k <= 40; ++k) {
      const double y = dfe_step_phase(d.get(), k, 0.3, k % kRes == 0 ? k : 0);
      EXPECT_EQ(y, 0.3);
    }
    EXPECT_EQ(d->mid, nullptr);
    double state = 7;
    EXPECT_EQ(dfe_step_sample(d.get(), 0.3, nullptr, nullptr, nullptr, nullptr, &state), 0.0);
    EXPECT_EQ(state, 0.0);
    // A minimum swing widens even a zero range.
    Dfe w = ready("(dfe_rxlev 0.1)", 0.3, 0.3, form);
    dfe_step_phase(w.get(), 8, 0.3, 8);
    ASSERT_NE(w->mid, nullptr);
    EXPECT_DOUBLE_EQ(w->half, 0.1);
  }
}

TEST(DfeStep, FeedbackUsesTheDecisionsOfThePreviousUis) {
  // Fixed taps of 0.2 V and 0.1 V on a swing of 2 V: weights 0.1 and 0.05.
  Dfe d = ready("(ndfe 2)(dfein 0.2 0.1)", -1, 1);
  run_ui(d.get(), 8, 0.0, 0.5);
  EXPECT_EQ(d->taps[0], 0.1);
  EXPECT_EQ(arr_get(d->decisions, 0, 0), 1.0);
  // Tap 0 applies the decision of the UI that has just ended from the tick on.
  std::vector<double> y = run_ui(d.get(), 16, 0.0, -0.5);
  EXPECT_DOUBLE_EQ(y[0], 0.1);
  EXPECT_DOUBLE_EQ(d->centre_sample, -0.4);
  EXPECT_EQ(arr_get(d->decisions, 0, 0), -1.0);
  y = run_ui(d.get(), 24, 0.0, 0.0);
  EXPECT_DOUBLE_EQ(y[0], -0.1 + 0.05);
  // Without feedback the value passes normalised and back.
  dfe_set_off(d.get());
  EXPECT_DOUBLE_EQ(dfe_step_phase(d.get(), 33, 0.25, 0), 0.25);

  // invalid_taps 1 applies only tap 0.
  Dfe one = ready("(ndfe 2)(dfein 0.2 0.1)(dfe_invalid_taps 1)", -1, 1);
  run_ui(one.get(), 8, 0.0, 0.5);
  run_ui(one.get(), 16, 0.0, -0.5);
  EXPECT_DOUBLE_EQ(run_ui(one.get(), 24, 0.0, 0.0)[0], -0.1);

  // A tap delayed to the UI centre changes its contribution there.
  Dfe late = ready("(ndfe 1)(dfein 0.2)(dfe_tap_delay 0)", -1, 1);
  run_ui(late.get(), 8, 0.0, 0.5);
  y = run_ui(late.get(), 16, 0.0, 0.0);
  EXPECT_DOUBLE_EQ(y[0], 0.0);
  EXPECT_DOUBLE_EQ(y[4], 0.1);

  // The drelan2 form shifts the decisions at the tick, the first tick included.
  Dfe d2 = ready("(ndfe 2)(dfein 0.2 0.1)", -1, 1, DFECDR_DRELAN2);
  run_ui(d2.get(), 8, 0.0, 0.5);
  EXPECT_EQ(d2->dec_line[0], 1.0);
  y = run_ui(d2.get(), 16, 0.0, -0.5);
  EXPECT_DOUBLE_EQ(y[0], 0.1 + 0.05);
  run_ui(d2.get(), 24, 0.0, 0.0);
  EXPECT_EQ(d2->dec_line[0], -1.0);
  EXPECT_EQ(d2->dec_line[1], 1.0);
}

TEST(DfeStep, AutoLevelFollowsSamplesBeyondTheLevels) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Dfe d = ready("(ndfe 1)(dfein (coeff 0.2))(dfe_autolev 1)", -1, 1, form);
    run_ui(d.get(), 8, 0.0, 0.5);
    const double w = d->taps[0];
    const double range = d->range;
    // A tick sample 0.1 V above max moves max there and min symmetrically.
    run_ui(d.get(), 16, 1.1, 0.5);
    EXPECT_DOUBLE_EQ(d->max, 1.1);
    EXPECT_DOUBLE_EQ(d->min, -1.1);
    EXPECT_DOUBLE_EQ(d->half, 1.1);
    EXPECT_EQ(d->range, range);  // the range of the first tick stays
    // The tap keeps its value in volts apart from its adaptation at this tick.
    EXPECT_NEAR(d->taps[0], w / 1.1, 1e-3);

    // A factor that would make the half swing negative leaves the levels as they are.
    Dfe neg = ready("(dfe_autolev 1)(dfe_autolev_fact -1)", -1, 1, form);
    run_ui(neg.get(), 8, 0.0, 0.5);
    run_ui(neg.get(), 16, 1.5, 0.5);
    EXPECT_EQ(neg->half, 1.0);
    EXPECT_EQ(neg->max, 1.0);
  }
}

TEST(DfeStep, DecisionsAndTheSlicer) {
  Dfe d = ready("(dfe_sens 0.05)", -0.5, 0.5);
  run_ui(d.get(), 8, 0.0, 0.045);  // normalised 0.09: within the dead zone of 0.1
  EXPECT_EQ(arr_get(d->decisions, 0, 0), 0.0);
  run_ui(d.get(), 16, 0.0, 0.055);
  EXPECT_EQ(arr_get(d->decisions, 0, 0), 1.0);
  run_ui(d.get(), 24, 0.0, -0.2);
  EXPECT_EQ(arr_get(d->decisions, 0, 0), -1.0);

  // PAM4 levels -1, -1/3, 1/3, 1 of b0 around mid; a value between two slices upward.
  Dfe p = ready("(dfe_pam 4)", -1, 1);
  double level = 9;
  int32_t index = 9;
  EXPECT_EQ(dfe_slice(p.get(), 0.0, &level, &index), 0);  // before the first tick
  EXPECT_EQ(index, -1);
  run_ui(p.get(), 8, 0.0, 0.0);
  EXPECT_EQ(dfe_slice(p.get(), 0.0, &level, &index), 0);  // before b0
  p->b0 = 0.9;
  p->b0_learned = 1;
  struct Case {
    double v, level;
    int32_t index;
  };
  for (const Case &c : {Case{0.0, 1.0 / 3, 2}, Case{0.9, 1, 3}, Case{5, 1, 3}, Case{-0.5, -1.0 / 3, 1},
                        Case{-0.75, -1, 0}, Case{NAN, -1, 0}}) {
    ASSERT_EQ(dfe_slice(p.get(), c.v, &level, &index), 1);
    EXPECT_NEAR(level, c.level, 1e-15) << c.v;
    EXPECT_EQ(index, c.index) << c.v;
  }
  // Decisions from the slicer, with a dead zone that must not straddle a slice boundary.
  p->use_b0_state = 1;
  p->centre_value = 0.4;
  EXPECT_NEAR(dfe_decide(p.get()), 1.0 / 3, 1e-15);
  p->dfe_sens = 0.2;  // 0.6 slices to 1, 0.2 to 1/3
  EXPECT_EQ(dfe_decide(p.get()), 0.0);
}

TEST(DfeStep, CentreTargets) {
  Dfe d = ready("(dfe_pam 4)", -0.5, 0.5);
  run_ui(d.get(), 8, 0.0, 0.3);
  double target = 0;
  EXPECT_DOUBLE_EQ(dfe_centre_error(d.get(), &target, 0), 0.6 - 1);
  EXPECT_EQ(target, 1.0);
  d->b0 = 0.6;
  d->b0_learned = 1;
  d->centre_value = 0.1;  // slices to 1/3
  EXPECT_DOUBLE_EQ(dfe_centre_error(d.get(), &target, 1), 0.6 - 0.4);
  d->b0_overshoot_ignore = 1;
  d->centre_value = 0.6;
  EXPECT_DOUBLE_EQ(dfe_centre_error(d.get(), &target, 1), 0.6 - 1);
  d->dvtarget = 0.25;
  d->centre_sample = -0.3;
  EXPECT_DOUBLE_EQ(dfe_centre_error(d.get(), &target, 1), -0.3 + 0.5);
  EXPECT_EQ(target, -0.5);
}

TEST(DfeStep, EdgeErrorsNeedATransitionAndThePattern) {
  Dfe d = ready("(dfe_patternlen 3)", -1, 1);
  run_ui(d.get(), 8, 0.0, 0.5);
  d->b0 = 0.5;
  d->b0_learned = 1;
  // Decisions (newest first) +1, -1 with the edge between them at 0.25 (normalised).
  arr_push(d->decisions, 0, 0, -1);
  arr_push(d->decisions, 0, 0, 1);
  arr_push(d->edges, 0, 0, 0.25);
  for (uint32_t pattern = 0; pattern < 8; ++pattern) {
    d->pattern = pattern;
    const bool enabled = pattern == 1 || pattern == 6;  // 001 and 110, the newest bit last
    EXPECT_EQ(dfe_edge_error_latest(d.get()), enabled ? 0.5 : 0.0) << pattern;
    EXPECT_EQ(dfe_edge_error(d.get(), 0), enabled ? 0.5 : 0.0) << pattern;
  }
  // Without the pattern filter only a transition counts.
  d->pattern_mask = 0;
  EXPECT_EQ(dfe_edge_error_latest(d.get()), 0.5);
  arr_push(d->decisions, 0, 0, 1);
  EXPECT_EQ(dfe_edge_error_latest(d.get()), 0.0);
  EXPECT_EQ(dfe_edge_error(d.get(), 0), 0.0);
  EXPECT_EQ(dfe_edge_error(d.get(), -1), 0.0);
  d->b0_learned = 0;
  arr_push(d->decisions, 0, 0, -1);
  EXPECT_EQ(dfe_edge_error_latest(d.get()), 0.0);
}

TEST(DfeStep, B0LearningAndItsHistogram) {
  Dfe d = ready("(dfe_b0_auto_levdet_bits 10)", -1, 1);
  EXPECT_EQ(dfe_b0_add(d.get(), 0.5), 0);  // before the first tick
  run_ui(d.get(), 8, 0.0, 0.5);
  d->ui_count = 0;
  for (int i = 0; i < 30; ++i) dfe_b0_learn(d.get(), i % 2 ? 0.5 : -0.5);
  EXPECT_EQ(d->b0_learned, 0);
  EXPECT_EQ(dfe_b0_add(d.get(), NAN), 0);  // no bin for a broken sample
  EXPECT_EQ(dfe_b0_add(d.get(), 1e30), 0);
  d->ui_count = 10;
  dfe_b0_learn(d.get(), 0.5);
  EXPECT_EQ(d->b0_learned, 1);
  EXPECT_NEAR(d->b0, 0.5, 0.006);
  const double b0 = d->b0;
  dfe_b0_learn(d.get(), 0.9);  // learning stops once b0 > 0
  EXPECT_EQ(d->b0, b0);

  // A histogram whose top level lies at or below mid learns nothing.
  Dfe low = ready("(dfe_b0_auto_levdet_bits 10)", -1, 1);
  run_ui(low.get(), 8, 0.0, 0.5);
  low->ui_count = 0;
  arr_free(low->b0_hist);  // forget the centre entered while the first UI ran
  low->b0_hist = nullptr;
  for (int i = 0; i < 20; ++i) dfe_b0_learn(low.get(), -0.3);
  low->ui_count = 10;
  dfe_b0_learn(low.get(), -0.3);
  EXPECT_EQ(low->b0_learned, 0);
  EXPECT_LE(low->b0, 0.0);

  // Dynamic: each further levdet_bits UIs relearn, the older histogram kept.
  Dfe dyn = ready("(dfe_b0_auto_levdet_bits 10)(dfe_b0_dynamic 1)", -1, 1);
  run_ui(dyn.get(), 8, 0.0, 0.5);
  dyn->ui_count = 0;
  for (int i = 0; i < 20; ++i) dfe_b0_learn(dyn.get(), i % 2 ? 0.4 : -0.4);
  dyn->ui_count = 10;
  dfe_b0_learn(dyn.get(), 0.4);
  EXPECT_NEAR(dyn->b0, 0.4, 0.006);
  EXPECT_EQ(dyn->b0_pass, 2);
  EXPECT_NE(dyn->b0_hist_prev, nullptr);
  EXPECT_EQ(dyn->b0_hist, nullptr);
  for (int i = 0; i < 20; ++i) dfe_b0_learn(dyn.get(), i % 2 ? 0.7 : -0.7);
  dyn->ui_count = 20;
  dfe_b0_learn(dyn.get(), 0.7);
  EXPECT_NEAR(dyn->b0, 0.7, 0.006);
  EXPECT_EQ(dyn->b0_pass, 3);
}

TEST(DfeStep, ExternalClock) {
  // usextclk 2: the DFE follows its own tick list once the levels are learned.
  Dfe d = ready("(dfe_usextclk 2)", -1, 1);
  const double times[] = {0.0, 1.0};
  dfe_set_external_clock(d.get(), times, 2);  // a first time <= 0 gives nothing
  EXPECT_EQ(d->ext_ticks, nullptr);
  EXPECT_EQ(dfe_ext_tick(d.get(), 5), 0);
  for (int32_t k = 1; k <= 5; ++k) dfe_step_phase(d.get(), k, 0.0, 0);
  const double at[] = {5.0, 20.0, 36.0, -1.0, 50.0};
  dfe_set_external_clock(d.get(), at, 5);
  std::vector<int32_t> listed;
  for (const ptree_node *n = ptree_first_child(d->ext_ticks); n != nullptr; n = ptree_next(n)) listed.push_back(ptree_int(n));
  // The time of the current step moves one step later; the list stops at the first time <= 0.
  EXPECT_EQ(listed, (std::vector<int32_t>{6, 20, 36}));
  EXPECT_EQ(dfe_ext_tick(d.get(), 6), 0);  // before the levels: the CDR's ticks
  dfe_step_phase(d.get(), 8, 0.0, 8);      // the CDR's first tick learns the levels
  EXPECT_EQ(dfe_ext_tick(d.get(), 19), -1);
  const int32_t uis = d->ui_count;
  for (int32_t k = 9; k <= 40; ++k) dfe_step_phase(d.get(), k, 0.0, k % kRes == 0 ? k : 0);
  EXPECT_EQ(d->ext_tick, 36);
  EXPECT_EQ(d->tick, 36);
  // The CDR's tick at 16 (no external tick matched yet), then the listed ticks 20 and 36 only.
  EXPECT_EQ(d->ui_count, uis + 3);

  // Any other mode hands the times to the CDR.
  Dfe c = ready("(dfe_usextclk 1)", -1, 1);
  dfe_set_external_clock(c.get(), at, 3);
  EXPECT_NE(c->cdr->tick_list, nullptr);
  EXPECT_EQ(c->ext_ticks, nullptr);
  Dfe off = ready("", -1, 1);
  dfe_set_external_clock(off.get(), at, 3);
  EXPECT_EQ(off->cdr->tick_list, nullptr);
  EXPECT_EQ(dfe_feedback_cdr_active(off.get()), 0);
  Dfe fb = ready("(dfe_feedback_cdr 1)", -1, 1);
  EXPECT_EQ(dfe_feedback_cdr_active(fb.get()), 1);
}

TEST(DfeStep, AdaptsAwayAPostCursorInBothForms) {
  const IsiWave w = isi_wave(12000, 0.3);
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    SCOPED_TRACE(form);
    Dfe d = streaming("(ndfe 2)(mu 0.0005)", form);
    std::vector<double> clocks;
    int32_t errors = 0, counted = 0;
    for (size_t k = 0; k < w.samples.size(); ++k) {
      double clock = 0, state = 0;
      int32_t decision = 0;
      dfe_step_sample(d.get(), w.samples[k], &clock, nullptr, nullptr, &decision, &state);
      if (clock > 0) clocks.push_back(clock);
      EXPECT_EQ(state, decision * 0.5);
      // Two steps after a tick the newest decision is that of the previous UI (the library form
      // decides at the centre, drelan2 shifts its decisions in at the tick).
      if (k > w.samples.size() / 2 && (k - 3) % kRes == 2) {
        const size_t bit = (k - 3) / kRes - 1;
        errors += decision != w.bits[bit];
        ++counted;
      }
    }
    ASSERT_GT(clocks.size(), 11000u);
    // The bang-bang loop (and drelan2's integrator) keep the ticks near the UI boundaries at 8 n + 3.
    for (size_t i = 1; i < clocks.size(); ++i) ASSERT_NEAR(clocks[i] - clocks[i - 1], kRes, 2) << i;
    const double phase = std::fmod(clocks.back(), kRes);
    EXPECT_TRUE(phase == 2.0 || phase == 3.0) << phase;
    EXPECT_EQ(errors, 0);
    EXPECT_GT(counted, 5000);
    // Tap 0 cancels the 0.3 V post-cursor: -0.6 V between the decisions -1 and +1.
    arr *volts = dfe_taps_volts(d.get());
    EXPECT_NEAR(arr_get(volts, 0, 0), -0.6, 0.03);
    EXPECT_NEAR(arr_get(volts, 1, 0), 0.0, 0.03);
    arr_free(volts);
  }
}

// Moves a started record's sample stream on by n input samples of its idle start: until the
// CDR's measuring window opens (meas_delay) a sample only advances the sample and phase-step
// counters (the CDR notes the phase index, the DFE passes the value through), so the counters are
// set as n such samples leave them instead of feeding billions of phase steps one by one.
void skip_idle_start(dfe_state *d, int64_t n) {
  phase_resampler *rs = d->cdr->resampler;
  ASSERT_EQ(rs->input_index, -1);
  rs->input_index = n - 1;
  rs->prev_end = rs_index_to_step(rs, n - 2);
  rs->end = rs->step = rs_index_to_step(rs, n - 1);
  ASSERT_LT(rs->end, d->cdr->meas_delay);
  d->cdr->prev_index = rs->end - 1;
  d->cdr->cur_index = rs->end;
  d->step_count = rs->end;
}

TEST(DfeStep, RunsOnAcrossTwoTo31PhaseSteps) {
  // The post-cursor wave of the test above, its first sample at phase step 2^31 - 48,000 (one
  // phase step per sample): the CDR's measuring window opens there, and the second half of the
  // run lies beyond 2^31 phase steps.
  constexpr int64_t kCrossing = int64_t{1} << 31;
  constexpr int64_t kStart = kCrossing - 48000;
  const IsiWave w = isi_wave(12000, 0.3);
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    SCOPED_TRACE(form);
    Dfe d = streaming("(ndfe 2)(mu 0.0005)(meas_delay_bits " + std::to_string(kStart / kRes) + ")", form);
    ASSERT_NO_FATAL_FAILURE(skip_idle_start(d.get(), kStart));
    std::vector<double> clocks;
    int32_t errors = 0, counted = 0;
    for (size_t k = 0; k < w.samples.size(); ++k) {
      double clock = 0;
      int32_t decision = 0;
      const double y = dfe_step_sample(d.get(), w.samples[k], &clock, nullptr, nullptr, &decision, nullptr);
      ASSERT_TRUE(std::isfinite(y));
      if (clock > 0) clocks.push_back(clock);
      if (k > w.samples.size() / 2 && (k - 3) % kRes == 2) {
        errors += decision != w.bits[(k - 3) / kRes - 1];
        ++counted;
      }
    }
    // Ticks one UI apart (phase step 1 s) on both sides of the crossing, up to the last sample.
    ASSERT_GT(clocks.size(), 11000u);
    EXPECT_LT(clocks.front(), static_cast<double>(kCrossing));
    EXPECT_GT(clocks.back(), static_cast<double>(kStart) + static_cast<double>(w.samples.size()) - 2 * kRes);
    for (size_t i = 1; i < clocks.size(); ++i) ASSERT_NEAR(clocks[i] - clocks[i - 1], kRes, 2) << i;
    EXPECT_EQ(d->cdr->ui_count, d->ui_count);
    EXPECT_GT(d->ui_count, 11000);
    // Beyond the crossing the equaliser still decides every bit and holds the post-cursor tap.
    EXPECT_EQ(errors, 0);
    EXPECT_GT(counted, 5000);
    arr *volts = dfe_taps_volts(d.get());
    EXPECT_NEAR(arr_get(volts, 0, 0), -0.6, 0.03);
    arr_free(volts);
  }
}

TEST(DfeStep, AnUpdateThatWouldMakeATapNotFiniteIsDropped) {
  // Finite keyword values that drive the adaptation beyond the doubles, and per-tap edge weights
  // that are not finite: the output the host gets stays finite and the clock keeps coming.
  const IsiWave w = isi_wave(3000, 0.3);
  struct Case {
    const char *params;
    bool library_only;
    double weight0, weight1;  // edge weights set after parsing, when the list is given
  };
  const Case cases[] = {
      {"(ndfe 2)(mu 1e308)", false, 0, 0},
      {"(ndfe 2)(mu 0.001)(dfe_dvtarget 1e308)", false, 0, 0},
      {"(ndfe 2)(mu 1e300)(dfeerrorpow 3)(edgeandcenteradapt 1)", false, 0, 0},
      {"(ndfe 2)(mu 0.001)(dfe_edgeadaptweights 0.5 0.5)", true, INFINITY, NAN},
  };
  for (const Case &c : cases) {
    for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
      if (form == DFECDR_DRELAN2 && c.library_only) continue;
      SCOPED_TRACE(std::string(c.params) + (form == DFECDR_DRELAN2 ? " drelan2" : " library"));
      Dfe d = streaming(c.params, form);
      if (d->edgeadaptweights != nullptr) {
        arr_set(d->edgeadaptweights, 0, 0, c.weight0);
        arr_set(d->edgeadaptweights, 1, 0, c.weight1);
      }
      int32_t ticks = 0;
      for (double x : w.samples) {
        double clock = 0;
        ASSERT_TRUE(std::isfinite(dfe_step_sample(d.get(), x, &clock, nullptr, nullptr, nullptr, nullptr)));
        ticks += clock > 0;
      }
      EXPECT_GT(ticks, 2900);
      for (int32_t i = 0; i < d->ndfe; ++i) EXPECT_TRUE(std::isfinite(d->taps[i])) << i;
    }
  }
}

TEST(DfeStep, SampleStepOutputs) {
  const IsiWave w = isi_wave(200, 0.0);
  // A sample that completes no phase step returns the previous output: none for the first one,
  // the value passed through before the levels are learned.
  Dfe d = streaming("", DFECDR_LIBRARY);
  double clock = -7;
  EXPECT_EQ(dfe_step_sample(d.get(), 0.9, &clock, nullptr, nullptr, nullptr, nullptr), 0.0);
  EXPECT_EQ(clock, -7);
  Dfe slow(dfe_new(kRes, 0.4, kRes, 10, 0));  // 0.4 phase steps per sample
  ASSERT_EQ(dfe_start(slow.get()), 1);
  double previous = 0.0;
  for (int32_t i = 0; i < 20; ++i) {
    const bool steps = i > 0 && static_cast<int32_t>(i * 0.4) > static_cast<int32_t>((i - 1) * 0.4);
    const double y = dfe_step_sample(slow.get(), 0.1 * i, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(y, steps ? 0.1 * i : previous) << i;
    previous = y;
  }
  EXPECT_EQ(dfe_step_sample(nullptr, 0.9, &clock, nullptr, nullptr, nullptr, nullptr), 0.0);

  // cdr_only: the output is the input, decisions stay 0, clock times still come.
  Dfe only = streaming("(dfe_cdr_only 1)", DFECDR_LIBRARY);
  int32_t ticks = 0;
  dfe_step_sample(only.get(), w.samples[0], nullptr, nullptr, nullptr, nullptr, nullptr);
  for (double x : std::vector<double>(w.samples.begin() + 1, w.samples.end())) {
    double c = 0, state = 1;
    int32_t decision = 5;
    EXPECT_EQ(dfe_step_sample(only.get(), x, &c, nullptr, nullptr, &decision, &state), x);
    EXPECT_EQ(decision, 0);
    EXPECT_EQ(state, 0);
    ticks += c > 0;
  }
  EXPECT_GT(ticks, 150);

  // donotoutputclk: no clock output, but the trace line at every tick.
  TempDir dir;
  const std::string trace = dir.file("t.txt");
  Dfe quiet = streaming("(dfe_donotoutputclk 1)(coeffout \"" + trace + "\")", DFECDR_LIBRARY);
  for (double x : w.samples) {
    double c = -1;
    dfe_step_sample(quiet.get(), x, &c, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(c, -1);
  }
  const int32_t uis = quiet->ui_count;
  quiet.reset();
  const std::string text = dfecdr_test::read_text(trace);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), uis);

  // slicerout in the drelan2 form: -dstate_scale until the levels are learned.
  Dfe s = streaming("(slicerout 1)", DFECDR_DRELAN2);
  bool learned = false;
  for (double x : w.samples) {
    double state = 0;
    const double y = dfe_step_sample(s.get(), x, nullptr, nullptr, nullptr, nullptr, &state);
    if (s->mid == nullptr) EXPECT_EQ(state, -0.5);
    else EXPECT_EQ(state, y > *s->mid ? 0.5 : -0.5);
    learned = learned || s->mid != nullptr;
  }
  EXPECT_TRUE(learned);
}

// One input sample through a record phase step by phase step (dfe_step_phase with the CDR's
// tick, as the sample step is specified): the equalised value (previous when the sample
// completes no step), the clock time (0 when none), the vote and the decision state.
struct PhaseStepped {
  double y, clock, state;
  int vote;
};
PhaseStepped step_phases(dfe_state *d, double x, double previous) {
  PhaseStepped r{previous, 0.0, 0.0, 0};
  cdr_push_sample(d->cdr, x);
  int32_t early = 0, late = 0;
  double v = 0;
  for (int64_t k = cdr_next_phase(d->cdr, &v); k >= 0; k = cdr_next_phase(d->cdr, &v)) {
    int64_t tick;
    if (dfe_feedback_cdr_active(d)) {
      r.y = dfe_step_phase(d, k, v, 0);
      tick = cdr_step_tick(d->cdr, k, r.y, &early, &late, nullptr);
    } else {
      tick = cdr_step_tick(d->cdr, k, v, &early, &late, nullptr);
      r.y = dfe_step_phase(d, k, v, tick);
    }
    if (tick != 0) r.clock = static_cast<double>(d->ext_tick > 0 ? d->ext_tick : tick) * d->phase_step;
  }
  r.vote = early ? 1 : late ? -1 : 0;
  const double newest = d->form == DFECDR_DRELAN2 ? (d->dec_line ? d->dec_line[0] : 0.0) : arr_get(d->decisions, 0, 0);
  r.state = newest * d->dstate_scale;
  if (d->slicerout && d->form == DFECDR_DRELAN2)
    r.state = d->mid && (r.y - *d->mid) / d->half > 0 ? d->dstate_scale : -d->dstate_scale;
  double level = 0;
  if (d->slicerout && d->form == DFECDR_LIBRARY) r.state = dfe_slice(d, r.y, &level, nullptr) ? level * d->dstate_scale : 0;
  return r;
}

TEST(DfeStep, SamplesAndBlocksGiveWhatThePhaseStepsGive) {
  // dfe_step_sample and dfe_step_block take the phase steps between a UI's events at once: the
  // same stream stepped phase by phase, sample by sample and in blocks gives the same outputs,
  // states, clock times, votes, counters and taps, bit for bit. 26 samples per UI of 64 phase
  // steps (64 / 26 steps per sample) with a post-cursor and a ripple, and one step per sample.
  struct Case {
    const char *params;
    bool library_only;
  };
  const Case cases[] = {
      {"(ndfe 3)(mu 0.002)", false},
      {"(ndfe 2)(mu 0.001)(dfe_return_state 1)", false},
      {"(ndfe 4)(mu 0.002)(slicerout 1)", false},
      {"(ndfe 3)(mu 0.002)(dfe_off 1)", false},
      {"(ndfe 3)(mu 0.002)(cdr_off 1)", false},
      {"(ndfe 3)(mu 0.002)(cdrinterpol 1)(lock_offset 0.1)", false},
      {"(ndfe 3)(mu 0.002)(edgeandcenteradapt 1)(dfe_autolev 1)(foffset 500)", false},
      {"(ndfe 3)(mu 0.002)(dfe_tap_delay 0 0.25 -0.25)(dfe_invalid_taps 2)", true},
      {"(ndfe 3)(mu 0.002)(dfe_usetaplms 1)(dfe_tapsdv 0.001 0.001 0.001)", true},
      {"(ndfe 3)(mu 0.002)(dfe_tapcntrl_votercnt 2)(dfe_b0_auto_levdet_bits 50)", true},
      {"(ndfe 3)(mu 0.002)(dfe_feedback_cdr 1)", true},
      {"(ndfe 3)(mu 0.002)(dfe_cdr_only 1)", true},
  };
  const auto bits = [] {
    std::vector<double> b;
    Bits gen;
    for (int i = 0; i < 700; ++i) b.push_back(gen.next());
    return b;
  }();
  std::vector<double> fine;
  for (size_t n = 1; n < bits.size(); ++n)
    for (int j = 0; j < 26; ++j) fine.push_back(0.4 * bits[n] + 0.12 * bits[n - 1] + 0.02 * std::sin(0.3 * j));
  const IsiWave coarse = isi_wave(2500, 0.3);
  struct Timing {
    double bit_time, sample_interval;
    int32_t res;
    const std::vector<double> *wave;
  };
  const Timing timings[] = {{26, 1, 64, &fine}, {kRes, 1, kRes, &coarse.samples}};
  for (const Timing &tm : timings) {
    for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
      for (const Case &c : cases) {
        if (c.library_only && form == DFECDR_DRELAN2) continue;
        auto make = [&] {
          Dfe d(dfe_new(tm.bit_time, tm.sample_interval, tm.res, 8 * tm.bit_time, 0, form));
          dfe_parse_params(d.get(), (std::string("(rx (vmeas_det_bits 20) ") + c.params + ")").c_str());
          EXPECT_EQ(dfe_start(d.get()), 1);
          return d;
        };
        const std::vector<double> &w = *tm.wave;
        Dfe ref = make();
        std::vector<PhaseStepped> expected;
        double previous = 0.0;
        for (double x : w) {
          expected.push_back(step_phases(ref.get(), x, previous));
          previous = expected.back().y;
        }
        for (int64_t block : {1, 7, 64, 5000}) {
          SCOPED_TRACE(std::string(c.params) + (form == DFECDR_DRELAN2 ? " drelan2 " : " library ") +
                       std::to_string(tm.res) + " block " + std::to_string(block));
          Dfe one = make(), blocks = make();
          std::vector<double> clocks, got_clocks, room(static_cast<size_t>(block));
          std::vector<int64_t> votes, got_votes, one_votes;
          std::vector<double> got(w), got_state(w.size());
          for (size_t j0 = 0, b = 0; j0 < w.size(); j0 += static_cast<size_t>(block), ++b) {
            const int64_t n = std::min<int64_t>(block, static_cast<int64_t>(w.size() - j0));
            int64_t v = 0, v1 = 0;
            for (size_t j = j0; j < j0 + static_cast<size_t>(n); ++j) {
              // Sample by sample.
              double clock = 0, state = 0;
              int32_t early = 0, late = 0;
              const double y = dfe_step_sample(one.get(), w[j], &clock, &early, &late, nullptr, &state);
              ASSERT_EQ(y, expected[j].y) << j;
              ASSERT_EQ(state, expected[j].state) << j;
              ASSERT_EQ(clock, expected[j].clock) << j;
              v1 += early ? 1 : late ? -1 : 0;
              v += expected[j].vote;
              if (expected[j].clock > 0) clocks.push_back(expected[j].clock);
            }
            votes.push_back(v);
            one_votes.push_back(v1);
            // In blocks; every other block with the states written over the outputs themselves.
            double *states = b % 2 ? got.data() + j0 : got_state.data() + j0;
            int64_t vb = 0;
            const int64_t ticks = dfe_step_block(blocks.get(), got.data() + j0, n, room.data(), states, &vb);
            got_clocks.insert(got_clocks.end(), room.begin(), room.begin() + ticks);
            got_votes.push_back(vb);
            for (size_t j = j0; j < j0 + static_cast<size_t>(n); ++j) {
              if (b % 2) {
                ASSERT_EQ(got[j], expected[j].state) << j;
              } else {
                ASSERT_EQ(got[j], expected[j].y) << j;
                ASSERT_EQ(got_state[j], expected[j].state) << j;
              }
            }
          }
          EXPECT_EQ(got_clocks, clocks);
          EXPECT_EQ(one_votes, votes);
          EXPECT_EQ(got_votes, votes);
          EXPECT_GT(ref->cdr->ui_count, static_cast<int64_t>(w.size() / (2 * tm.bit_time)));
          for (dfe_state *d : {one.get(), blocks.get()}) {
            EXPECT_EQ(d->step_count, ref->step_count);
            EXPECT_EQ(d->ui_count, ref->ui_count);
            EXPECT_EQ(d->cdr->cur_index, ref->cdr->cur_index);
            EXPECT_EQ(d->cdr->prev_index, ref->cdr->prev_index);
            EXPECT_EQ(d->cdr->foff_count, ref->cdr->foff_count);
            EXPECT_EQ(d->last_normalised, ref->last_normalised);
            for (int32_t i = 0; i < ref->ndfe; ++i) EXPECT_EQ(d->taps[i], ref->taps[i]) << i;
          }
        }
      }
    }
  }
}

TEST(DfeStep, TablesForTheReceiverChain) {
  Dfe d = ready("(ndfe 2)(dfein 0.2 -0.1)(dfe_tapcntrl_votercnt 2)", -1, 1);
  EXPECT_EQ(dfe_levels_table(d.get()), nullptr);  // no sample ring yet
  arr *volts = dfe_taps_volts(d.get());
  ASSERT_NE(volts, nullptr);
  EXPECT_EQ(arr_rows(volts), 2);
  EXPECT_EQ(arr_get(volts, 0, 0), 0.0);  // before the taps exist
  arr_free(volts);
  run_ui(d.get(), 8, 0.0, 0.5);
  run_ui(d.get(), 16, 0.0, -0.5);
  volts = dfe_taps_volts(d.get());
  EXPECT_DOUBLE_EQ(arr_get(volts, 0, 0), 0.2);
  EXPECT_DOUBLE_EQ(arr_get(volts, 1, 0), -0.1);
  arr_free(volts);
  // The rings hold votercnt_max + precursor_span + ndfe + 10 rows.
  EXPECT_EQ(arr_rows(d->decisions), 2 + 2 + 2 + 10);
  EXPECT_EQ(arr_rows(d->samples), 16);
  EXPECT_EQ(arr_cols(d->samples), 3);

  arr *table = dfe_levels_table(d.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(arr_rows(table), 4);
  EXPECT_EQ(arr_cols(table), 3);
  EXPECT_DOUBLE_EQ(arr_get(table, 0, 0), 0.5);  // the newest stored centre, in volts
  EXPECT_EQ(arr_get(table, 0, 1), 1.0);         // its target
  EXPECT_EQ(arr_get(table, 0, 2), -1.0);        // no slice before b0
  EXPECT_EQ(arr_get(table, 2, 0), 0.0);
  EXPECT_EQ(arr_get(table, 2, 1), 1.0);
  EXPECT_EQ(arr_get(table, 3, 1), 0.0);
  arr_free(table);

  arr *data = nullptr, *edge = nullptr, *pre = nullptr;
  EXPECT_EQ(dfe_get_captures(d.get(), &data, &edge, &pre), 1);
  EXPECT_EQ(data, d->data_capture);
  EXPECT_EQ(pre, d->precursor_capture);
  EXPECT_EQ(dfe_get_captures(nullptr, &data, nullptr, nullptr), 0);
  EXPECT_EQ(dfe_full_swing(d.get()), 2.0);
  EXPECT_EQ(dfe_full_swing(nullptr), 0.0);
  EXPECT_EQ(dfe_3state_result(d.get(), nullptr), 0);
  EXPECT_EQ(dfe_taps_volts(nullptr), nullptr);
}

TEST(DfeStep, TraceNumbersIgnoreTheProcessLocale) {
  korvex_test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale on this machine";
  TempDir dir;
  const std::string last = dir.file("last.txt");
  {
    Dfe d = ready("(ndfe 1)(dfein 0.25)(coeffout_last \"" + last + "\")", -1, 1);
    run_ui(d.get(), 8, 0.0, 0.5);
  }
  EXPECT_EQ(dfecdr_test::read_text(last), "0.25\n");
}

}  // namespace
