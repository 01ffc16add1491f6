#include "models/sampadapt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#define KORVEX_ALLOC_COUNTER_READ_ONLY
#include "common/alloc_counter.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "models/sampadapt_snapshot.h"
#include "numerics/tlmx.h"
#include "stateye/eye_acc.h"

namespace {

using korvex_test::Released;

constexpr int64_t kSpb = 32;
constexpr double kDt = 1e-12;
constexpr double kBitTime = 32e-12;
constexpr double kStep = 1.0 / 64;  // the default voltage step

// PRBS7 bits.
struct Prbs {
  uint8_t state = 0x7f;
  int next() {
    const int b = ((state >> 6) ^ (state >> 5)) & 1;
    state = static_cast<uint8_t>(((state << 1) | b) & 0x7f);
    return b;
  }
};

sampadapt *from_text(const char *text) {
  Released<tnode> settings(tree_parse(text));
  return sampadapt_new(kDt, kBitTime, settings.get());
}

// What one collected decision published.
struct Decision {
  int dvrf = 0;
  int dvlh = 0;
  int64_t steps = 0;
  double metric = 0;
  std::string text;
};

// Feeds an ideal NRZ square wave, one UI per call, and collects decisions the way a receiver
// stage does: sampadapt_result_dvrf after every block.
class Feeder {
 public:
  explicit Feeder(sampadapt *s) : s_(s) {}

  // One UI at level hi or lo (PRBS7); the sample at the probe phase replaced by probe when
  // given. The result of sampadapt_update.
  int ui(double hi, double lo, const double *probe = nullptr) {
    const double v = bits_.next() ? hi : lo;
    for (double &x : block_) x = v;
    if (probe) block_[kSpb / 2] = *probe;
    return sampadapt_update(s_, block_.data(), kSpb, nullptr, &text_);
  }

  // UIs of height h around 0 until a new decision appears, collected with its dvlh.
  Decision next(double h) { return next_levels(h / 2, -h / 2); }
  Decision next_levels(double hi, double lo) {
    for (int u = 0; u < 20000; ++u) {
      ui(hi, lo);
      if (sampadapt_decision_index(s_) == seen_) continue;
      Decision d;
      d.metric = s_->metric;
      d.text = text_ ? text_ : "<null>";
      int64_t dvlh_seen = seen_;
      d.dvlh = sampadapt_result_dvlh(s_, &dvlh_seen);
      d.dvrf = sampadapt_result_dvrf(s_, &seen_, &d.steps);
      return d;
    }
    ADD_FAILURE() << "no decision";
    return {};
  }

  int64_t seen() const { return seen_; }
  char *text() const { return text_; }
  void set_text(char *text) { text_ = text; }

 private:
  sampadapt *s_;
  Prbs bits_;
  std::vector<double> block_ = std::vector<double>(kSpb);
  int64_t seen_ = 0;
  char *text_ = nullptr;
};

TEST(Sampadapt, SettingsNodeIsFoundByName) {
  struct Case {
    const char *text;
    const char *path_to_expected;  // names from the top down to the expected node, "" for none
  };
  const Case cases[] = {
      {"(ADAPT (sampler (adapt_size 4)))", "ADAPT"},
      {"(Sampler (adapt (adapt_size 4)))", "Sampler"},
      {"(stage (x (adapt (a 1))) (SAMPLER (adapt_size 4)))", "SAMPLER"},
      {"(stage (x 1) (adapt (adapt_size 8)))", "adapt"},
      {"(stage (x 1))", ""},
  };
  for (const Case &c : cases) {
    Released<tnode> tree(tree_parse(c.text));
    tnode *found = sampadapt_settings_node(tree.get());
    if (*c.path_to_expected == 0) {
      EXPECT_EQ(found, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.text;
    EXPECT_STREQ(tree_name(found), c.path_to_expected) << c.text;
  }
  EXPECT_EQ(sampadapt_settings_node(nullptr), nullptr);
}

TEST(Sampadapt, KindFollowsTheSettings) {
  struct Case {
    const char *text;
    uint32_t kind;
  };
  const Case cases[] = {
      {"(adapt (adapt_runlen 0) (adapt_early_late 1))", kSampadaptKindCdr},
      {"(adapt (adapt_runlen 4))", kSampadaptKindCdr},
      {"(stage (sampler (adapt_early_late 1)))", kSampadaptKindCdr},
      {"(adapt (adapt_runlen 0) (adapt_early_late 0))", kSampadaptKindEye},
      {"(stage (x 1))", kSampadaptKindEye},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    ASSERT_NE(s.get(), nullptr) << c.text;
    EXPECT_EQ(obj_kind(s.get()), c.kind) << c.text;
  }
}

TEST(Sampadapt, CdrKindAnswersTheEyeOnlyOperations) {
  obj_owned<sampadapt> s(from_text("(adapt (adapt_early_late 1))"));
  ASSERT_NE(s.get(), nullptr);
  int64_t seen = 7, steps = 5;
  EXPECT_EQ(sampadapt_result_dvrf(s.get(), &seen, &steps), 0);
  EXPECT_EQ(steps, 5);  // untouched
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(sampadapt_result_dvlh(s.get(), &seen), 0);
  EXPECT_EQ(sampadapt_set_avg(s.get(), 1), 0);
  EXPECT_EQ(sampadapt_set_bias(s.get(), 1), 0);
  EXPECT_EQ(sampadapt_best_history(s.get(), nullptr), -1);
  EXPECT_EQ(sampadapt_set_sampler_id(s.get(), 5), 1);
  EXPECT_EQ(sampadapt_sampler_id(s.get()), 5);
  std::vector<double> wave(256, 0.1);
  EXPECT_EQ(sampadapt_update(s.get(), wave.data(), 256, nullptr, nullptr), 1);
  EXPECT_EQ(sampadapt_decision_index(s.get()), 0);
}

// An NRZ wave of PRBS7 bits at +-0.25 V, 32 samples per UI, with a 4-sample linear edge.
std::vector<double> nrz_wave(int64_t uis) {
  Prbs bits;
  std::vector<double> wave;
  double level = -0.25;
  for (int64_t u = 0; u < uis; ++u) {
    const double next = bits.next() ? 0.25 : -0.25;
    for (int64_t k = 0; k < kSpb; ++k)
      wave.push_back(k < 4 ? level + (next - level) * static_cast<double>(k + 1) / 4 : next);
    level = next;
  }
  return wave;
}

// A kind-1 record answers every operation as the CDR-driven sampler made from the same settings.
TEST(Sampadapt, CdrKindForwardsToTheCdrDrivenSampler) {
  Released<tnode> settings(
      tree_parse("(stage (adapt (adapt_early_late 1) (adapt_cyc_latency_transitions 8)))"));
  obj_owned<sampadapt> s(sampadapt_new(kDt, kBitTime, settings.get()));
  ASSERT_NE(s.get(), nullptr);
  ASSERT_EQ(obj_kind(s.get()), kSampadaptKindCdr);
  Released<asamp> direct(asamp_new(kBitTime, kDt, sampadapt_settings_node(settings.get()), 0));
  ASSERT_NE(direct.get(), nullptr);
  const std::vector<double> wave = nrz_wave(4000);
  const double clocks[1] = {-1};  // ignored by the CDR-driven kind
  int64_t seen_s = 0, seen_direct = 0, decided = 0;
  for (int id = 0; id < 8; ++id) {
    ASSERT_EQ(sampadapt_set_sampler_id(s.get(), id), 1);
    asamp_set_sampler_id(direct.get(), id);
  }
  const int64_t block = 500 * kSpb;
  for (int64_t at = 0; at < static_cast<int64_t>(wave.size()); at += block) {
    double *samples = const_cast<double *>(wave.data()) + at;
    char *text = nullptr;
    ASSERT_EQ(sampadapt_update(s.get(), samples, block, clocks, &text), 1);
    asamp_set_clock_times(direct.get(), samples, block, nullptr);
    EXPECT_EQ(sampadapt_decision_index(s.get()), asamp_last_decision_sample(direct.get()));
    decided += sampadapt_decision_index(s.get()) > 0;
    EXPECT_EQ(sampadapt_result(s.get(), &seen_s), asamp_dump_state(direct.get(), &seen_direct));
    EXPECT_EQ(seen_s, seen_direct);
    EXPECT_EQ(sampadapt_best_margin(s.get()), asamp_best_margin(direct.get()));
    EXPECT_EQ(sampadapt_best_history_any(s.get()), asamp_best_history(direct.get()));
  }
  EXPECT_GT(decided, 0);
  EXPECT_EQ(sampadapt_sampler_id(s.get()), 7);
  const asamp *forwarded = reinterpret_cast<const asamp *>(s.get());
  ASSERT_EQ(sampadapt_lock(s.get()), 1);
  EXPECT_EQ(forwarded->lock, 1);
  ASSERT_EQ(sampadapt_unlock(s.get()), 1);
  EXPECT_EQ(forwarded->lock, 0);
}

// The early-late sampler of "earlylate_adapt" is fed the probe-phase samples only, and its latest
// decision answers the dvrf result in place of the eye's published increment.
TEST(Sampadapt, EmbeddedEarlyLateSamplerSeesOnlyProbeSamples) {
  obj_owned<sampadapt> s(from_text("(adapt (earlylate_adapt 1))"));
  ASSERT_NE(s.get(), nullptr);
  ASSERT_NE(s->early_late, nullptr);
  EXPECT_EQ(obj_kind(s->early_late), kAsampKind);
  Feeder f(s.get());
  f.next(0.5);
  const Decision second = f.next(0.5);
  EXPECT_EQ(s->pub_dvrf, -1);
  EXPECT_EQ(second.dvrf, s->early_late_decision);
  const int64_t uis = s->sample_count / kSpb;
  EXPECT_GT(s->early_late->sample_count, 0);
  EXPECT_LE(s->early_late->sample_count, uis + 1);
}

TEST(Sampadapt, CreationRefusesBadTiming) {
  struct Case {
    double sample_interval, bit_time;
    bool made;
  };
  const Case cases[] = {
      {kDt, kBitTime, true},           {0, kBitTime, false},
      {-kDt, kBitTime, false},         {kDt, 0, false},
      {kDt, -kBitTime, false},         {kBitTime, kBitTime, false},
      {2 * kBitTime, kBitTime, false},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> state(asamp_eye_new(c.sample_interval, c.bit_time, 0, 0, 0, nullptr));
    EXPECT_EQ(state.get() != nullptr, c.made) << c.sample_interval << " " << c.bit_time;
    obj_owned<sampadapt> made(sampadapt_new(c.sample_interval, c.bit_time, nullptr));
    EXPECT_EQ(made.get() != nullptr, c.made) << c.sample_interval << " " << c.bit_time;
  }
}

TEST(Sampadapt, SettingsAreRead) {
  obj_owned<sampadapt> s(from_text(
      "(top (sampler (adapt_vres 128) (adapt_size 16) (adapt_dvlh_target 0.5) (adapt_bias -2)"
      " (adapt_lock 3.7) (adapt_delay 2.9) (adapt_transition_dvrf 1) (dvrf_target -1)"
      " (adapt_eye_width 1.5) (adapt_eyedens 1) (adapt_eyedens_width 0.25)"
      " (adapt_dvrf_normalize 1)))"));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s->step, 1.0 / 128);
  EXPECT_EQ(s->decision_size, 16);
  EXPECT_EQ(s->target, 0.5);
  EXPECT_EQ(s->bias, -2);
  EXPECT_EQ(s->lock_count, 3);
  EXPECT_EQ(s->start_delay, 2 * kSpb);  // whole UIs
  EXPECT_EQ(s->transition_len, 2);      // 1 asks for 2
  EXPECT_EQ(s->dvrf_target, -1);
  EXPECT_EQ(s->eye_width, 0);  // outside (0, 1]
  EXPECT_EQ(s->eyedens_width, 0.25);
  EXPECT_EQ(s->normalise, 1);

  obj_owned<sampadapt> agc(from_text("(adapt (agc_target 0.3) (adapt_dvlh_target 0.5))"));
  EXPECT_EQ(agc->target, 0.3);
  obj_owned<sampadapt> plain(from_text("(adapt (adapt_dvres 0.01) (adapt_vres 128))"));
  EXPECT_EQ(plain->step, 0.01);
  EXPECT_EQ(plain->has_target, 0);
  EXPECT_EQ(plain->decision_size, kSampadaptDefaultSize);
}

TEST(Sampadapt, HugeSettingsSaturate) {
  obj_owned<sampadapt> s(
      from_text("(adapt (adapt_delay 1e30) (adapt_bias -1e30) (adapt_lock 1e30) (adapt_size 1e30)"
                " (adapt_vres -1e30))"));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s->start_delay, INT64_MAX);
  EXPECT_EQ(s->bias, INT32_MIN);
  EXPECT_EQ(s->lock_count, INT64_MAX);
  EXPECT_EQ(s->decision_size, INT64_MAX);
  EXPECT_EQ(s->step, kStep);  // a negative resolution takes the default
}

TEST(Sampadapt, TransitionRecordBeyondItsBoundIsRefused) {
  EXPECT_EQ(from_text("(adapt (adapt_transition_dvrf 1e12))"), nullptr);
  obj_owned<sampadapt> s(from_text("(adapt (adapt_transition_dvrf 65536))"));
  EXPECT_NE(s.get(), nullptr);
}

TEST(Sampadapt, HeightsQuantiseToTheVoltageStep) {
  EXPECT_EQ(quantise_step(0.1, kStep), 0.09375);
  struct Case {
    const char *text;
    double height, metric;
    int64_t steps;
  };
  const Case cases[] = {
      {"(adapt)", 0.1, 0.09375, 6},
      {"(adapt (adapt_vres 10))", 0.25, 0.2, 2},
      {"(adapt (adapt_dvres 0.125))", 0.3, 0.25, 2},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    const Decision d = f.next(c.height);
    EXPECT_EQ(d.metric, c.metric) << c.text;
    EXPECT_EQ(d.steps, c.steps) << c.text;
  }
}

// The metric of a symmetric square wave of height 0.5 V (every probe margin 0.25 V, 16 steps).
TEST(Sampadapt, MetricsOfASquareWave) {
  struct Case {
    const char *text;
    double metric;
  };
  const Case cases[] = {
      {"(adapt)", 0.5},
      {"(adapt (adapt_dvrf_normalize 1))", 1},
      {"(adapt (adapt_avg 1))", 0.5},
      // The normalised average is divided by the outer height twice.
      {"(adapt (adapt_avg 1) (adapt_dvrf_normalize 1))", 2},
      {"(adapt (adapt_weighted_eye 1))", 16},
      {"(adapt (adapt_norm_weighted_eye 1))", 16.0 / 17},
      {"(adapt (adapt_transition_dvrf 3))", 0.5},
      {"(adapt (adapt_transition_dvrf 3) (adapt_dvrf_normalize 1))", 1},
      // Inner over outer, half weighted, and half the eye width of 30 open bins of 32.
      {"(adapt (adapt_eye_width 0.5))", 0.5 + 0.5 * 30 / 32},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    EXPECT_DOUBLE_EQ(f.next(0.5).metric, c.metric) << c.text;
  }
}

// An eye lower than one voltage step has an outer height of 0: the ratios to it are 0, not NaN,
// so that the history keeps its order.
TEST(Sampadapt, EyeBelowOneStepNormalisesToZero) {
  for (const char *text :
       {"(adapt (adapt_dvrf_normalize 1))", "(adapt (adapt_avg 1) (adapt_dvrf_normalize 1))",
        "(adapt (adapt_transition_dvrf 3) (adapt_dvrf_normalize 1))"}) {
    obj_owned<sampadapt> s(from_text(text));
    Feeder f(s.get());
    const Decision d = f.next(0.01);
    EXPECT_EQ(s->outer, 0) << text;
    EXPECT_EQ(d.metric, 0) << text;
  }
  obj_owned<sampadapt> width(from_text("(adapt (adapt_eye_width 0.5))"));
  Feeder f(width.get());
  EXPECT_TRUE(std::isfinite(f.next(0.01).metric));
}

TEST(Sampadapt, EyeDensityMetricMeasuresTheRails) {
  obj_owned<sampadapt> s(from_text("(adapt (adapt_eyedens 1))"));
  Feeder f(s.get());
  const double metric = f.next(0.5).metric;
  // The rails sit near the ends of the window, which extends 7 % of the span beyond the signal.
  EXPECT_GT(metric, 0.8);
  EXPECT_LT(metric, 1.0);
}

TEST(Sampadapt, DvrfIncrementRules) {
  struct Case {
    int bias;
    std::vector<double> heights;
    std::vector<int> dvrf;
  };
  const Case cases[] = {
      // First decision 0; from 0 to -1; worse after -1: +1; better keeps +1; worse after +1:
      // -1; equal keeps -1.
      {0, {0.5, 0.5, 0.4, 0.5, 0.3, 0.3}, {0, -1, 1, 1, -1, -1}},
      // With bias 2: from 0 to +1; worse after +1: 0; then +1 again.
      {2, {0.5, 0.5, 0.4, 0.4}, {0, 1, 0, 1}},
      // With bias -1: from 0 to -1; worse after -1: 0; then -1 again.
      {-1, {0.5, 0.5, 0.4, 0.4}, {0, -1, 0, -1}},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text("(adapt)"));
    sampadapt_set_bias(s.get(), c.bias);
    Feeder f(s.get());
    for (size_t k = 0; k < c.heights.size(); ++k) {
      const Decision d = f.next(c.heights[k]);
      EXPECT_EQ(d.dvrf, c.dvrf[k]) << "bias " << c.bias << " decision " << k;
      EXPECT_EQ(d.text,
                "(sampler (incdec_dvrf " + std::to_string(c.dvrf[k]) + ") (incdec_dvlh 0))");
    }
  }
}

TEST(Sampadapt, DvrfTargetReachedStopsTheSearch) {
  obj_owned<sampadapt> s(from_text("(adapt (dvrf_target 0.5))"));
  Feeder f(s.get());
  EXPECT_EQ(f.next(0.25).dvrf, 0);
  EXPECT_EQ(f.next(0.25).dvrf, -1);  // below the target
  EXPECT_EQ(f.next(0.5).dvrf, 0);    // reached
}

TEST(Sampadapt, DvlhStepsTowardTheTarget) {
  // 1.02 x 0.78125 is 0.796875 exactly, a whole number of steps.
  ASSERT_EQ(kSampadaptMarginFactor * 0.78125, 0.796875);
  struct Case {
    const char *text;
    std::vector<double> heights;
    std::vector<int> dvlh;
  };
  const Case cases[] = {
      // Above the margin: -1; exactly at 1.02 x target: kept; below the target: +1; at the
      // target: kept.
      {"(adapt (adapt_dvlh_target 0.78125))",
       {0.875, 0.875, 0.796875, 0.75, 0.78125},
       {0, -1, -1, 1, 1}},
      {"(adapt (agc_target 0.78125) (adapt_dvlh_target 0.1))", {0.875, 0.875, 0.75}, {0, -1, 1}},
      {"(adapt)", {0.875, 0.875, 0.1}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    for (size_t k = 0; k < c.heights.size(); ++k)
      EXPECT_EQ(f.next(c.heights[k]).dvlh, c.dvlh[k]) << c.text << " decision " << k;
  }
}

TEST(Sampadapt, LockCountLocksAtItsDecision) {
  struct Case {
    const char *text;
    int locked_at;  // decision that locks, 0 = none within six
  };
  const Case cases[] = {
      {"(adapt (adapt_lock 1))", 0},
      {"(adapt (adapt_lock 2))", 2},
      {"(adapt (adapt_lock 3))", 3},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    int locked_at = 0;
    for (int k = 1; k <= 6 && !locked_at; ++k) {
      const Decision d = f.next(0.5);
      if (s->locked) {
        locked_at = k;
        EXPECT_EQ(d.dvrf, 0) << c.text;
      }
    }
    EXPECT_EQ(locked_at, c.locked_at) << c.text;
    if (!locked_at) continue;
    // Locked: samples are ignored and the text is not written.
    const int64_t count = s->sample_count;
    f.set_text(nullptr);
    EXPECT_EQ(f.ui(0.25, -0.25), 1);
    EXPECT_EQ(s->sample_count, count);
    EXPECT_EQ(f.text(), nullptr);
    // Unlocked, decisions come again.
    EXPECT_EQ(sampadapt_unlock(s.get()), 1);
    const int64_t before = f.seen();
    f.next(0.5);
    EXPECT_NE(f.seen(), before);
    EXPECT_FALSE(s->locked);
  }
}

// Each cycle starts its probe extremes afresh, so the probe count can pass a small decision size
// before the extremes are complete: the cycle decides at the first complete extremes.
TEST(Sampadapt, SmallDecisionSizesKeepDeciding) {
  for (const char *text : {"(adapt (adapt_size 1))", "(adapt (adapt_size 2))"}) {
    obj_owned<sampadapt> s(from_text(text));
    Feeder f(s.get());
    for (int k = 0; k < 6; ++k) {
      const int64_t before = f.seen();
      f.next(0.5);
      EXPECT_GT(f.seen(), before) << text << " decision " << k;
    }
  }
}

TEST(Sampadapt, DecisionIsReportedOncePerCallerIndex) {
  obj_owned<sampadapt> s(from_text("(adapt)"));
  Feeder f(s.get());
  f.next(0.5);
  f.next(0.5);  // second decision: -1
  int64_t seen = f.seen(), steps = 0;
  EXPECT_EQ(sampadapt_result_dvrf(s.get(), &seen, &steps), 0);  // nothing new
  EXPECT_EQ(steps, -1);
  int64_t stale = 0;
  EXPECT_EQ(sampadapt_result_dvlh(s.get(), &stale), 0);  // dvlh 0 without a target
  EXPECT_EQ(stale, f.seen());
  stale = 0;
  EXPECT_EQ(sampadapt_result(s.get(), &stale), -1);
  EXPECT_EQ(stale, f.seen());
}

TEST(Sampadapt, HistoryAndBestMargin) {
  obj_owned<sampadapt> s(from_text("(adapt)"));
  Feeder f(s.get());
  EXPECT_EQ(sampadapt_best_history(s.get(), nullptr), -1);
  EXPECT_EQ(sampadapt_best_margin(s.get()), -1);
  const double heights[] = {0.3, 0.7, 0.5, 0.2};
  for (int id = 0; id < 4; ++id) {
    sampadapt_set_sampler_id(s.get(), id);
    f.next(heights[id]);
  }
  double metric = 0;
  EXPECT_EQ(sampadapt_best_history(s.get(), &metric), 1);
  EXPECT_EQ(metric, 44);  // trunc(0.7 x 64)
  EXPECT_EQ(sampadapt_best_history_any(s.get()), 1);
  EXPECT_EQ(sampadapt_best_margin(s.get()), 1);
  EXPECT_EQ(s->history_count, 4);
  // Published dvrf increments 0, -1, +1, -1.
  EXPECT_EQ(s->position, -1);
  for (int id = 4; id < 16; ++id) {
    sampadapt_set_sampler_id(s.get(), id);
    f.next(0.1);
  }
  EXPECT_EQ(s->history_count, kSampadaptHistorySize);
  EXPECT_EQ(sampadapt_best_history(s.get(), nullptr), 1);
}

TEST(Sampadapt, ClockListEndsAtANegativeTimeAndSkipsIndexZero) {
  obj_owned<sampadapt> s(from_text("(adapt)"));
  std::vector<double> wave(8, 0.1);
  const double clocks[8] = {0.5 * kDt, 5 * kDt, 9.5 * kDt, -1, 20 * kDt, 30 * kDt, 0, 0};
  ASSERT_EQ(sampadapt_update(s.get(), wave.data(), 8, clocks, nullptr), 1);
  const eye_index_queue &q = s->eye->clocks;
  ASSERT_EQ(q.count, 2);
  EXPECT_EQ(q.data[q.head], 5);
  EXPECT_EQ(q.data[q.head + 1], 9);
}

TEST(Sampadapt, StartDelaySkipsTheFirstSamples) {
  // 200 UIs: beyond the eye's own measure delay, so the eye would otherwise be measuring.
  obj_owned<sampadapt> late(from_text("(adapt (adapt_delay 200))"));
  obj_owned<sampadapt> now(from_text("(adapt)"));
  std::vector<double> wave(200 * kSpb - 1, 0.1);
  for (sampadapt *s : {late.get(), now.get()})
    sampadapt_update(s, wave.data(), static_cast<int64_t>(wave.size()), nullptr, nullptr);
  EXPECT_EQ(late->start_delay, 200 * kSpb);
  EXPECT_EQ(late->sample_count, now->sample_count);
  EXPECT_EQ(late->eye->meas_count, 0);
  EXPECT_GT(now->eye->meas_count, 0);
}

TEST(Sampadapt, CountsPassTwoToThe31) {
  obj_owned<sampadapt> s(from_text("(adapt)"));
  Feeder f(s.get());
  f.next(0.5);
  // A long run: the sample counter beyond 2^31, a whole number of UIs on.
  s->sample_count += int64_t{3} << 31;
  f.next(0.5);
  EXPECT_GT(f.seen(), int64_t{3} << 31);
  EXPECT_EQ(sampadapt_decision_index(s.get()), f.seen());
}

// Once the eye has measured its window, feeding blocks with clocks and collecting decisions
// allocates nothing, whatever the metric that needs no density or contour.
TEST(Sampadapt, FeedingAllocatesNothingOnceTheEyeIsMeasured) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "allocator replaced by the sanitizer";
  constexpr int64_t kUis = 8;
  for (const char *text : {"(adapt)", "(adapt (adapt_transition_dvrf 4) (adapt_weighted_eye 1))",
                           "(adapt (adapt_avg 1) (adapt_dvlh_target 0.4) (adapt_size 8))",
                           "(adapt (adapt_norm_weighted_eye 1) (earlylate_adapt 1))",
                           "(adapt (adapt_snr 1) (agc_target 0.3) (adapt_agc_b0 1) (adapt_size 8))",
                           "(adapt (adapt_snr 1) (adapt_snr_old 1) (adapt_eye_width 0.5))",
                           "(adapt (adapt_dvtarget 0.2 0.4) (adapt_size 8))",
                           "(adapt (adapt_dvtarget 0.2) (adapt_voter 2) (adapt_scaler 4))"}) {
    const long at_start = korvex_test::allocation_count();
    obj_owned<sampadapt> s(from_text(text));
    ASSERT_NE(s.get(), nullptr) << text;
    ASSERT_GT(korvex_test::allocation_count(), at_start);  // the counter counts
    Prbs bits;
    // One clock per UI; the list holds an entry per sample and ends at the first negative time.
    std::vector<double> wave(kUis * kSpb), clocks(kUis * kSpb, -1);
    int64_t fed = 0, seen = 0, decisions = 0;
    auto block = [&] {
      for (int64_t u = 0; u < kUis; ++u) {
        const double v = bits.next() ? 0.25 : -0.25;
        for (int64_t k = 0; k < kSpb; ++k) wave[u * kSpb + k] = v;
        clocks[u] = (static_cast<double>(fed + u * kSpb) + 1.5) * kDt;
      }
      fed += kUis * kSpb;
      char *out = nullptr;
      ASSERT_EQ(sampadapt_update(s.get(), wave.data(), kUis * kSpb, clocks.data(), &out), 1);
      int64_t dvlh_seen = seen;
      sampadapt_result_dvlh(s.get(), &dvlh_seen);
      int64_t steps = 0;
      const int64_t before = seen;
      sampadapt_result_dvrf(s.get(), &seen, &steps);
      decisions += seen != before;
    };
    while (eye_window_index(s->eye) < 0 || decisions == 0) block();
    const int64_t decided = decisions;
    const long allocations = korvex_test::allocation_count();
    for (int b = 0; b < 400; ++b) block();
    EXPECT_EQ(korvex_test::allocation_count() - allocations, 0) << text;
    EXPECT_GT(decisions - decided, 10) << text;
  }
}

TEST(Sampadapt, MarginHistogramSkipsOutliers) {
  const double outliers[] = {1e300, INFINITY, NAN};
  for (double outlier : outliers) {
    obj_owned<sampadapt> s(from_text("(adapt (adapt_weighted_eye 1))"));
    Feeder f(s.get());
    EXPECT_EQ(f.next(0.5).metric, 16);
    for (int u = 0; u < 4; ++u) f.ui(0.25, -0.25, u == 2 ? &outlier : nullptr);
    EXPECT_EQ(f.next(0.5).metric, 16) << outlier;
  }
}

TEST(Sampadapt, TraceLinePerDecision) {
  korvex_test::ScratchDir dir;
  const std::string path = dir.file("trace.txt");
  const std::string text = "(adapt (adapt_debug " + path + "))";
  {
    obj_owned<sampadapt> s(from_text(text.c_str()));
    ASSERT_NE(s->trace, nullptr);
    Feeder f(s.get());
    sampadapt_set_sampler_id(s.get(), 3);
    f.next(0.5);
    f.next(0.25);
  }
  EXPECT_EQ(korvex_test::read_text(path),
            "\n0 3 -1 -1 0 0 0.5 0 0 0.5 0 0"
            "\n0 3 3 3 32 0.25 0.25 0.5 -1 0.25 0.5 0");
}

TEST(Sampadapt, NullArgumentsAreAnswered) {
  double wave[4] = {};
  int64_t seen = 0, steps = 0;
  EXPECT_EQ(sampadapt_update(nullptr, wave, 4, nullptr, nullptr), 0);
  EXPECT_EQ(sampadapt_update_block(nullptr, nullptr, 4, wave), 0);
  EXPECT_EQ(sampadapt_result(nullptr, &seen), 0);
  EXPECT_EQ(sampadapt_result_dvrf(nullptr, &seen, &steps), 0);
  EXPECT_EQ(steps, -1);
  EXPECT_EQ(sampadapt_result_dvlh(nullptr, &seen), 0);
  EXPECT_EQ(sampadapt_decision_index(nullptr), 0);
  EXPECT_EQ(sampadapt_sampler_id(nullptr), -1);
  EXPECT_EQ(sampadapt_set_sampler_id(nullptr, 1), 0);
  EXPECT_EQ(sampadapt_best_history(nullptr, nullptr), -1);
  EXPECT_EQ(sampadapt_best_history_any(nullptr), -1);
  EXPECT_EQ(sampadapt_best_margin(nullptr), -1);
  EXPECT_EQ(sampadapt_lock(nullptr), 0);
  EXPECT_EQ(sampadapt_unlock(nullptr), 0);
  EXPECT_EQ(contour_eye_width(nullptr), 0);
  obj_owned<sampadapt> s(from_text("(adapt)"));
  EXPECT_EQ(sampadapt_update(s.get(), nullptr, 4, nullptr, nullptr), 0);
  EXPECT_EQ(sampadapt_set_sampler_id(s.get(), -1), 0);
}

}  // namespace

// --- settings, selection and the decision of this build ---

namespace {

sampadapt_snapshot snapshot(const sampadapt *s) {
  sampadapt_snapshot snap{};
  EXPECT_EQ(sampadapt_snapshot_take(s, &snap), 1);
  return snap;
}

// A deterministic Gaussian noise source.
struct Noise {
  std::mt19937_64 engine{12345};
  std::normal_distribution<double> normal{0.0, 1.0};
  double operator()(double sigma) { return sigma * normal(engine); }
};

}  // namespace

TEST(SampadaptSettings, StepSelectionFollowsItsOrder) {
  struct Case {
    const char *text;
    int32_t kind;
  };
  const Case cases[] = {
      {"(adapt)", kSampStepEye},
      {"(adapt (adapt_lms 1) (adapt_nstate 1))", kSampStepNState},
      {"(adapt (adapt_3state 1) (adapt_nstate 1) (adapt_triplet 1))", kSampStep3State},
      {"(adapt (adapt_triplet 1) (adapt_dfe 1) (adapt_lms 1))", kSampStepTriplet},
      {"(adapt (adapt_dfe 1) (adapt_lms 1))", kSampStepDfe},
      {"(adapt (adapt_pretap 1) (adapt_vga_code cte1))", kSampStepLms},
      {"(adapt (adapt_dvtarget 0.2) (adapt_dvtarget_algo2 1))", kSampStepTargetProbe},
      // The eye feeds the target-level step without the probe form.
      {"(adapt (adapt_dvtarget 0.2))", kSampStepEye},
      {"(adapt (adapt_dvtarget 0.2) (adapt_dvtarget_algo2 1) (adapt_vga_code cte1))",
       kSampStepVgaCode},
      {"(adapt (adapt_vga_code cte1))", kSampStepVgaCode},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    ASSERT_NE(s.get(), nullptr) << c.text;
    EXPECT_EQ(snapshot(s.get()).step_kind, c.kind) << c.text;
  }
}

TEST(SampadaptSettings, KeywordsAndTheirDefaults) {
  struct Case {
    const char *text;
    int64_t size, voter, up, down, slope;
    int reverse, snr, ber;
  };
  const Case cases[] = {
      {"(adapt)", 32, 0, 1, 1, 1, 0, 0, 0},
      {"(adapt (adapt_voter_inc_bias 0) (adapt_voter_dec_bias 3) (adapt_incdec_slope 0))", 32, 0,
       1, 3, 1, 0, 0, 0},
      {"(adapt (adapt_incdec_slope -2) (adapt_reverse_incdec 1))", 32, 0, 1, 1, -2, 1, 0, 0},
      {"(adapt (adapt_voter 4) (adapt_scaler 8))", 32, 4, 1, 1, 1, 0, 0, 0},
      {"(adapt (adapt_voter 4))", 4, 4, 1, 1, 1, 0, 0, 0},
      {"(adapt (adapt_size 10) (adapt_scaler 2))", 10, 5, 1, 1, 1, 0, 0, 0},
      {"(adapt (adapt_size 10) (adapt_voter 100))", 10, 10, 1, 1, 1, 0, 0, 0},
      {"(adapt (adapt_snr 1))", 32, 0, 1, 1, 1, 0, 1, 0},
      // "adapt_ber" at any value picks the BER-weighted metric.
      {"(adapt (adapt_ber 0))", 32, 0, 1, 1, 1, 0, 1, 1},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    ASSERT_NE(s.get(), nullptr) << c.text;
    EXPECT_EQ(s->decision_size, c.size) << c.text;
    EXPECT_EQ(s->voter_window, c.voter) << c.text;
    EXPECT_EQ(s->up_weight, c.up) << c.text;
    EXPECT_EQ(s->down_weight, c.down) << c.text;
    EXPECT_EQ(s->slope, c.slope) << c.text;
    EXPECT_EQ(s->reverse, c.reverse) << c.text;
    EXPECT_EQ(s->snr, c.snr) << c.text;
    EXPECT_EQ(s->ber, c.ber) << c.text;
  }
}

TEST(SampadaptSettings, TargetsLevelsAndTiming) {
  struct Case {
    const char *text;
    double target;
    int64_t pam;
  };
  const Case cases[] = {
      {"(adapt (adapt_agc_target 0.3) (adapt_dvlh_target 0.2))", 0.3, 2},
      {"(adapt (adapt_dvlh_target 0.2) (agc_target 0.25) (adapt_agc_target 0.3))", 0.25, 2},
      {"(adapt (adapt_pam 4))", 0, 4},
      {"(adapt (adapt_pam 1))", 0, 2},
      {"(adapt (adapt_pam 64))", 0, 64},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    ASSERT_NE(s.get(), nullptr) << c.text;
    EXPECT_EQ(s->has_target ? s->target : 0, c.target) << c.text;
    EXPECT_EQ(s->pam, c.pam) << c.text;
    EXPECT_EQ(eye_get_levels(s->eye), c.pam) << c.text;
  }
  // More levels than an eye holds make no sampler.
  EXPECT_EQ(from_text("(adapt (adapt_pam 65))"), nullptr);
  // Samples per UI rounded to the nearest, an exact half down.
  Released<tnode> none(tree_parse("(adapt)"));
  obj_owned<sampadapt> three(sampadapt_new(3.8e-11, 1e-10, none.get()));
  ASSERT_NE(three.get(), nullptr);
  EXPECT_EQ(three->samples_per_ui, 3);
  obj_owned<sampadapt> half(sampadapt_new(1.0, 2.5, none.get()));
  ASSERT_NE(half.get(), nullptr);
  EXPECT_EQ(half->samples_per_ui, 2);
  // The measure delay in seconds, else in UIs.
  obj_owned<sampadapt> delayed(from_text("(adapt (adapt_meas_delay_bits 10))"));
  EXPECT_DOUBLE_EQ(delayed->meas_delay, 10 * kBitTime);
  obj_owned<sampadapt> seconds(
      from_text("(adapt (adapt_meas_delay 1n) (adapt_meas_delay_bits 10))"));
  EXPECT_DOUBLE_EQ(seconds->meas_delay, 1e-9);
}

// The hand-out: reverse negates both votes (also in the text), the slope multiplies what the
// result operations return.
TEST(SampadaptDecision, ReverseAndSlopeShapeTheHandOut) {
  struct Case {
    const char *text;
    int dvrf;          // the second decision's dvrf (bias 0 after a first 0: -1)
    const char *shown;
  };
  const Case cases[] = {
      {"(adapt)", -1, "(sampler (incdec_dvrf -1) (incdec_dvlh 0))"},
      {"(adapt (adapt_reverse_incdec 1))", 1, "(sampler (incdec_dvrf 1) (incdec_dvlh 0))"},
      {"(adapt (adapt_incdec_slope 3))", -3, "(sampler (incdec_dvrf -1) (incdec_dvlh 0))"},
      {"(adapt (adapt_incdec_slope 3) (adapt_reverse_incdec 1))", 3,
       "(sampler (incdec_dvrf 1) (incdec_dvlh 0))"},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    EXPECT_EQ(f.next(0.5).dvrf, 0) << c.text;
    const Decision d = f.next(0.5);
    EXPECT_EQ(d.dvrf, c.dvrf) << c.text;
    EXPECT_EQ(d.text, c.shown) << c.text;
  }
  // The dvlh hand-out too: a target above the outer height steps up, times the slope.
  obj_owned<sampadapt> s(from_text("(adapt (adapt_dvlh_target 0.8) (adapt_incdec_slope 2))"));
  Feeder f(s.get());
  f.next(0.5);
  EXPECT_EQ(f.next(0.5).dvlh, 2);
}

// The threshold-based dvrf vote compares each metric with the previous decision's.
TEST(SampadaptDecision, ThresholdDvrfVote) {
  struct Case {
    const char *text;
    std::vector<double> heights;  // one decision each; the metric is the inner opening
    std::vector<int> dvrf;
  };
  const Case cases[] = {
      // Rise 0.2, fall 0.6, least change 0.01: up, down, then a change below 1 step.
      {"(adapt (adapt_dvrf_rise_thrsh 0.2) (adapt_dvrf_fall_thrsh 0.6) (adapt_dvrf_dv_thrsh "
       "0.01))",
       {0.3, 0.5, 0.3, 0.3},
       {0, 1, -1, 0}},
      // Below the rise threshold a rise does not count; above the fall one a fall does not.
      {"(adapt (adapt_dvrf_rise_thrsh 0.4) (adapt_dvrf_fall_thrsh 0.35))",
       {0.3, 0.5, 0.7, 0.5},
       {0, 0, 1, 0}},
      // A change that does not pass the least change.
      {"(adapt (adapt_dvrf_rise_thrsh 0.1) (adapt_dvrf_dv_thrsh 0.1))",
       {0.3, 0.35, 0.5},
       {0, 0, 1}},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    for (size_t k = 0; k < c.heights.size(); ++k)
      EXPECT_EQ(f.next(c.heights[k]).dvrf, c.dvrf[k]) << c.text << " decision " << k;
  }
  // With "adapt_dvrf_dv_accum" an uncounted change keeps the earlier metric, so small changes
  // add up: 0.3 -> 0.34 -> 0.38 counts against 0.3.
  obj_owned<sampadapt> s(from_text(
      "(adapt (adapt_dvrf_rise_thrsh 0.1) (adapt_dvrf_dv_thrsh 0.06) (adapt_dvrf_dv_accum 1))"));
  Feeder f(s.get());
  EXPECT_EQ(f.next(0.3).dvrf, 0);
  const Decision small = f.next(0.34);
  EXPECT_EQ(small.dvrf, 0);
  EXPECT_DOUBLE_EQ(small.metric, quantise_step(0.15, kStep) * 2);
  EXPECT_EQ(f.next(0.38).dvrf, 1);
}

// Locks above 1 stop the record at the decision that reaches them; 1 never stops; hold stops at
// once and release clears the lock.
TEST(SampadaptDecision, LockHoldAndRelease) {
  obj_owned<sampadapt> once(from_text("(adapt (adapt_lock 1) (adapt_size 4))"));
  Feeder f1(once.get());
  for (int k = 0; k < 6; ++k) f1.next(0.5);
  EXPECT_EQ(snapshot(once.get()).stopped, 0);
  EXPECT_EQ(snapshot(once.get()).decisions_made, 6);

  obj_owned<sampadapt> s(from_text("(adapt (adapt_lock 3) (adapt_size 4))"));
  Feeder f(s.get());
  f.next(0.5);
  f.next(0.5);
  EXPECT_EQ(snapshot(s.get()).stopped, 0);
  const Decision third = f.next(0.5);
  EXPECT_EQ(third.dvrf, 0);
  const sampadapt_snapshot snap = snapshot(s.get());
  EXPECT_EQ(snap.stopped, 1);
  EXPECT_EQ(snap.decisions_made, 3);
  EXPECT_EQ(snap.metric_at_stop, snap.metric);
  const int64_t count = s->sample_count;
  EXPECT_EQ(f.ui(0.25, -0.25), 1);
  EXPECT_EQ(s->sample_count, count);  // nothing is taken while stopped
  EXPECT_EQ(sampadapt_unlock(s.get()), 1);
  EXPECT_EQ(snapshot(s.get()).stopped, 0);
  EXPECT_EQ(s->lock_count, 0);
  f.ui(0.25, -0.25);
  EXPECT_GT(s->sample_count, count);

  // Hold takes effect at once, before any decision.
  obj_owned<sampadapt> held(from_text("(adapt)"));
  Feeder fh(held.get());
  fh.ui(0.25, -0.25);
  ASSERT_EQ(sampadapt_lock(held.get()), 1);
  const int64_t at_hold = held->sample_count;
  fh.ui(0.25, -0.25);
  EXPECT_EQ(held->sample_count, at_hold);
}

// "adapt_triplet" keeps its place in the selection and never decides; it counts its blocks.
TEST(SampadaptSteps, TripletNeverDecides) {
  obj_owned<sampadapt> s(from_text("(adapt (adapt_triplet 1) (adapt_size 2))"));
  Feeder f(s.get());
  for (int u = 0; u < 2000; ++u) ASSERT_EQ(f.ui(0.25, -0.25), 1);
  int64_t seen = 0;
  EXPECT_EQ(sampadapt_result(s.get(), &seen), 0);
  EXPECT_EQ(seen, 0);
  const sampadapt_snapshot snap = snapshot(s.get());
  EXPECT_EQ(snap.decisions_made, 0);
  EXPECT_EQ(snap.samples_seen, 2000 * kSpb);
}

// The target-level step fed by the eye: each probe's distance from the mid of the inner extremes
// against the nearest target, a decision after exactly size probes (or by the threshold
// accumulator of voter windows).
TEST(SampadaptSteps, TargetLevelStepFromTheEye) {
  struct Case {
    const char *text;
    double height;  // of the square wave: probes at +-height / 2
    int decision;
    int64_t probes;  // at the first decision
  };
  const Case cases[] = {
      {"(adapt (adapt_dvtarget 0.2) (adapt_size 8))", 0.6, -1, 8},
      {"(adapt (adapt_dvtarget 0.2) (adapt_size 8))", 0.2, 1, 8},
      {"(adapt (adapt_dvtarget 0.2 0.5) (adapt_size 8))", 0.9, 1, 8},
      {"(adapt (adapt_dvtarget 0.2) (adapt_size 8) (adapt_reverse_incdec 1))", 0.6, 1, 8},
      {"(adapt (adapt_dvtarget 0.3) (adapt_size 8))", 0.6, 0, 8},
      // Voter windows of 4: one vote per window, two votes to reach 8 / 4.
      {"(adapt (adapt_dvtarget 0.2) (adapt_voter 4) (adapt_scaler 2))", 0.6, -1, 8},
      {"(adapt (adapt_dvtarget 0.2) (adapt_voter 2) (adapt_scaler 3))", 0.2, 1, 6},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    ASSERT_NE(s.get(), nullptr) << c.text;
    Feeder f(s.get());
    int64_t seen = 0;
    int decision = 99;
    for (int u = 0; u < 20000 && seen == 0; ++u) {
      f.ui(c.height / 2, -c.height / 2);
      int64_t dvlh_seen = 0;
      const int dvlh = sampadapt_result_dvlh(s.get(), &dvlh_seen);
      const int64_t before = seen;
      const int d = sampadapt_result(s.get(), &seen);
      if (seen != before) {
        decision = d;
        EXPECT_EQ(dvlh, d) << c.text;  // both decisions take the vote
      }
    }
    EXPECT_EQ(decision, c.decision) << c.text;
    EXPECT_EQ(seen, c.probes) << c.text;  // the decision id is the probe count
    EXPECT_EQ(snapshot(s.get()).probes_seen, c.probes) << c.text;
  }
}

TEST(SampadaptSteps, TargetLevelStepLocks) {
  obj_owned<sampadapt> s(from_text("(adapt (adapt_dvtarget 0.2) (adapt_size 4) (adapt_lock 2))"));
  Feeder f(s.get());
  std::vector<int> got;
  int64_t seen = 0;
  for (int u = 0; u < 4000 && got.size() < 2; ++u) {
    f.ui(0.3, -0.3);
    const int64_t before = seen;
    const int d = sampadapt_result(s.get(), &seen);
    if (seen != before) got.push_back(d);
  }
  EXPECT_EQ(got, (std::vector<int>{-1, 0}));
  EXPECT_EQ(snapshot(s.get()).stopped, 1);
}

// --- metrics ---

TEST(SampadaptMetrics, BerWeightedMetricOfATable) {
  // Axis column plus value columns; n_c = n_r = 2 for 6 x 6 values: the cells (j, i) of rows 0, 1
  // and value columns 0, 1 weigh (1 or 2^p) x (1 or 2^p).
  auto table = [](int rows, int cols, double fill) {
    tlmx *t = tlmx_new(rows, cols + 1, 0, nullptr);
    for (int r = 0; r < rows; ++r) {
      tlmx_set(t, r, 0, r);
      for (int c = 1; c <= cols; ++c) tlmx_set(t, r, c, fill);
    }
    return t;
  };
  struct Case {
    int rows, cols;
    double fill, xwt, ywt, p, metric;
  };
  const Case cases[] = {
      {6, 6, 1, 1, 1, 1, 1 / (9.0 / 4 + 1e-9)},
      {6, 6, 1e-6, 1, 1, 2, 1 / (25.0 / 4 + 1e-9)},
      {6, 6, 1, 2, 3, 1, 1 / (6 * 9.0 / 4 + 1e-9)},
      // Too small, or without BER: 0.
      {3, 6, 1, 1, 1, 1, 0},
      {6, 3, 1, 1, 1, 1, 0},
      {6, 6, 0, 1, 1, 1, 0},
  };
  for (const Case &c : cases) {
    obj_owned<tlmx> t(table(c.rows, c.cols, c.fill));
    EXPECT_NEAR(adapt_ber_metric(t.get(), c.xwt, c.ywt, c.p), c.metric, 1e-7 * c.metric + 1e-12)
        << c.rows << "x" << c.cols << " " << c.fill;
  }
  EXPECT_EQ(adapt_ber_metric(nullptr, 1, 1, 4), 0);
}

// NRZ of amplitude A with Gaussian noise of A / 10: the SNR estimate is within 10 % of
// A^2 / sigma^2; without noise it is the noise-free value; with no centre samples 0.
TEST(SampadaptMetrics, SnrEstimateOfNoisyNrz) {
  constexpr double kA = 0.5, kSigma = 0.05;
  obj_owned<sampadapt> s(from_text("(adapt (adapt_snr 1) (adapt_vres 256) (adapt_size 1000000))"));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(adapt_snr_estimate(s.get(), nullptr, nullptr), 0);
  Prbs bits;
  Noise noise;
  std::vector<double> block(kSpb);
  for (int u = 0; u < 20000; ++u) {
    const double v = bits.next() ? kA : -kA;
    for (double &x : block) x = v + noise(kSigma);
    sampadapt_update(s.get(), block.data(), kSpb, nullptr, nullptr);
  }
  double signal = 0, noise_level = 0;
  const double snr = adapt_snr_estimate(s.get(), &signal, &noise_level);
  EXPECT_GT(snapshot(s.get()).level_count, 10000);
  EXPECT_NEAR(snr, kA * kA / (kSigma * kSigma), 10) << signal << " " << noise_level;
  EXPECT_NEAR(signal, kA, 0.02);

  obj_owned<sampadapt> clean(from_text("(adapt (adapt_snr 1) (adapt_size 1000000))"));
  Feeder f(clean.get());
  for (int u = 0; u < 2000; ++u) f.ui(0.25, -0.25);
  // The level finder's tie rule reads a noise-free level one row high, with a width of a row.
  const double clean_snr = adapt_snr_estimate(clean.get(), &signal, &noise_level);
  EXPECT_NEAR(signal, 0.25, 2 * kStep);
  EXPECT_LE(noise_level, kStep);
  EXPECT_GE(clean_snr, (0.25 / kStep) * (0.25 / kStep));
  EXPECT_LE(clean_snr, kSampadaptSnrMax);
}

// No SNR variant divides by 0 on a noise-free eye: a zero denominator gives kSampadaptSnrMax.
TEST(SampadaptMetrics, SnrVariantsOfANoiseFreeEye) {
  struct Case {
    const char *text;
    double at_least;
  };
  const Case cases[] = {
      {"(adapt (adapt_snr 1))", kSampadaptSnrMax},
      {"(adapt (adapt_snr 1) (adapt_snr_old 1))", 0},
      {"(adapt (adapt_snr 1) (adapt_snr_cum_on 1))", 0},
      // Half the level SNR, half the jitter SNR of crossings that all fall in one bin.
      {"(adapt (adapt_snr 1) (adapt_eye_width 0.5))", kSampadaptSnrMax},
  };
  for (const Case &c : cases) {
    obj_owned<sampadapt> s(from_text(c.text));
    Feeder f(s.get());
    const Decision d = f.next(0.5);
    EXPECT_TRUE(std::isfinite(d.metric)) << c.text;
    EXPECT_GE(d.metric, c.at_least) << c.text;
    EXPECT_LE(d.metric, kSampadaptSnrMax) << c.text;
  }
}

// Samples that are not finite, or far beyond any histogram row, are kept out of the eye and its
// histograms.
TEST(SampadaptMetrics, HistogramsSkipSamplesThatAreNoSignal) {
  obj_owned<sampadapt> s(from_text("(adapt (adapt_snr 1) (adapt_size 1000000))"));
  Feeder f(s.get());
  for (int u = 0; u < 2000; ++u) f.ui(0.25, -0.25);
  const int64_t counted = snapshot(s.get()).level_count;
  ASSERT_GT(counted, 0);
  for (double bad : {double{NAN}, double{INFINITY}, 1e9}) {
    std::vector<double> block(kSpb, bad);
    sampadapt_update(s.get(), block.data(), kSpb, nullptr, nullptr);
  }
  EXPECT_EQ(snapshot(s.get()).level_count, counted);
  double high = 0, low = 0;
  ASSERT_EQ(eye_window(s->eye, &high, &low), 1);
  EXPECT_LT(high, 1);
}

// An agc of a gain grid whose dvlh vote compares the signal level with the target: on 0.1 V NRZ
// it ends alternating between the two gains whose levels bracket 0.25 V.
TEST(SampadaptMetrics, AgcAlternatesBetweenTheGainsBracketingItsTarget) {
  const double gains[] = {1.0, 1.5, 2.0, 2.3, 2.8, 3.2, 4.0};
  obj_owned<sampadapt> s(
      from_text("(adapt (agc_target 0.25) (adapt_agc_b0 1) (adapt_size 64))"));
  ASSERT_NE(s.get(), nullptr);
  Prbs bits;
  std::vector<double> block(kSpb);
  int code = 0;
  std::vector<int> codes;
  int64_t seen = 0;
  for (int u = 0; u < 60000 && codes.size() < 24; ++u) {
    const double v = (bits.next() ? 0.1 : -0.1) * gains[code];
    for (double &x : block) x = v;
    sampadapt_update(s.get(), block.data(), kSpb, nullptr, nullptr);
    int64_t level_seen = seen;
    const int dvlh = sampadapt_result_dvlh(s.get(), &level_seen);
    const int64_t before = seen;
    sampadapt_result(s.get(), &seen);
    if (seen == before) continue;
    code = std::clamp(code + dvlh, 0, 6);
    codes.push_back(code);
  }
  ASSERT_EQ(codes.size(), 24u);
  // The last eight codes alternate between 3 (0.23 V) and 4 (0.28 V).
  for (size_t k = codes.size() - 8; k < codes.size(); ++k) {
    EXPECT_TRUE(codes[k] == 3 || codes[k] == 4) << k;
    EXPECT_NE(codes[k], codes[k - 1]) << k;
  }
}

// --- steps on hand-made publications ---

namespace {

// What a chain publishes for one sampler: its owner.
struct Publication {
  obj_header hdr{};
  struct Probe {
    std::vector<double> taps, data, edge, pre;
    double centre = 0;
    int32_t centre_level = -1, edge_level = -1;
  };
  std::vector<Probe> probes;
  std::vector<int32_t> three_state;
  std::map<std::string, std::string> published;  // "kind module" -> text
  bool has_code = false;
  int32_t code = -1, minimum = -1, maximum = -1;
};

Publication *pub(void *owner) { return static_cast<Publication *>(owner); }

const sampadapt_links kTestLinks = {
    [](void *o) { return static_cast<int64_t>(pub(o)->probes.size()); },
    [](void *o, int64_t i, sampadapt_probe *out) {
      const Publication::Probe &p = pub(o)->probes[static_cast<size_t>(i)];
      out->taps = p.taps.data();
      out->tap_count = static_cast<int64_t>(p.taps.size());
      const std::vector<double> *caps[3] = {&p.data, &p.edge, &p.pre};
      for (int k = 0; k < 3; ++k) {
        out->capture[k] = caps[k]->data();
        out->capture_rows[k] = static_cast<int64_t>(caps[k]->size());
      }
      out->centre = p.centre;
      out->centre_level = p.centre_level;
      out->edge_level = p.edge_level;
      return 1;
    },
    [](void *o) { return static_cast<int64_t>(pub(o)->three_state.size()); },
    [](void *o, int64_t i) { return pub(o)->three_state[static_cast<size_t>(i)]; },
    [](void *o, const char *kind, const char *module) -> const char * {
      auto it = pub(o)->published.find(std::string(kind) + " " + module);
      return it == pub(o)->published.end() ? nullptr : it->second.c_str();
    },
    [](void *o, int32_t *code, int32_t *minimum, int32_t *maximum) {
      if (!pub(o)->has_code) return 0;
      *code = pub(o)->code;
      *minimum = pub(o)->minimum;
      *maximum = pub(o)->maximum;
      return 1;
    },
};

// A sampler owned by a publication, the test links in place of the installed ones (the
// library's own, which this binary installs with korvex's tables) while it lives.
struct Stepped {
  obj_owned<sampadapt> s;
  Publication p;
  int64_t seen = 0;
  std::vector<int> decisions;  // collected, with their dvlh in dvlh
  std::vector<int> dvlh;
  std::vector<int64_t> ids;
  const sampadapt_links *installed = nullptr;

  explicit Stepped(const char *text) : s(from_text(text)) {
    installed = sampadapt_replace_links(&kTestLinks);
    EXPECT_EQ(sampadapt_get_links(), &kTestLinks);
    EXPECT_NE(s.get(), nullptr) << text;
    if (s) obj_set_owner(s.get(), &p);
  }
  ~Stepped() { sampadapt_replace_links(installed); }
  Stepped(const Stepped &) = delete;
  Stepped &operator=(const Stepped &) = delete;
  // One block of n samples (their values unused by these steps), then the hand-out collected.
  void block(int64_t n = kSpb) {
    std::vector<double> wave(static_cast<size_t>(n), 0.0);
    ASSERT_EQ(sampadapt_update(s.get(), wave.data(), n, nullptr, nullptr), 1);
    int64_t level_seen = seen;
    const int l = sampadapt_result_dvlh(s.get(), &level_seen);
    const int64_t before = seen;
    const int d = sampadapt_result(s.get(), &seen);
    if (seen == before) return;
    decisions.push_back(d);
    dvlh.push_back(l);
    ids.push_back(seen);
  }
};

Publication::Probe probe_taps(double tap0) {
  Publication::Probe p;
  p.taps = {tap0, 0.5};
  return p;
}

}  // namespace

TEST(SampadaptSteps, ThreeStateStep) {
  struct Case {
    const char *text;
    std::vector<int32_t> values;  // one block
    std::vector<int> decisions;
    int64_t probes;
  };
  const Case cases[] = {
      {"(adapt (adapt_3state 1) (adapt_size 4))", {1, 1, -1, 0}, {1}, 4},
      {"(adapt (adapt_3state 1) (adapt_size 4))", {-1, -1, 0, 1}, {-1}, 4},
      {"(adapt (adapt_3state 1) (adapt_size 4) (adapt_reverse_incdec 1))", {1, 1, -1, 0}, {-1}, 4},
      // The rest of the list after the decision is ignored.
      {"(adapt (adapt_3state 1) (adapt_size 4))", {1, 1, -1, 0, -1, -1}, {1}, 4},
      {"(adapt (adapt_3state 1) (adapt_size 4))", {1, -1}, {}, 2},
      // Voter windows of 2, threshold 4 / 2: two windows decide.
      {"(adapt (adapt_3state 1) (adapt_voter 2) (adapt_scaler 2))", {1, 1, 1, 1}, {1}, 4},
      {"(adapt (adapt_3state 1) (adapt_voter 2) (adapt_scaler 2) (adapt_voter_dec_bias 3))",
       {1, -1, 1, -1}, {-1}, 4},
      {"(adapt (adapt_3state 1) (adapt_voter 2) (adapt_scaler 2) (adapt_voter_inc_bias 3))",
       {1, -1, 1, -1}, {1}, 4},
  };
  for (const Case &c : cases) {
    Stepped st(c.text);
    st.p.three_state = c.values;
    st.block();
    EXPECT_EQ(st.decisions, c.decisions) << c.text;
    EXPECT_EQ(snapshot(st.s.get()).probes_seen, c.probes) << c.text;
    if (!c.decisions.empty()) {
      EXPECT_EQ(st.ids[0], c.probes) << c.text;
      EXPECT_EQ(st.dvlh, c.decisions) << c.text;
    }
  }
}

TEST(SampadaptSteps, NStateStep) {
  // Centre levels alternate; the edge level of the previous probe matches the level N = 2
  // probes ago for the first two changes and misses the next three.
  auto feed = [](Stepped &st) {
    const int32_t edges[] = {9, 0, 1, 5, 5, 5, 9};
    for (int k = 0; k < 7; ++k) {
      Publication::Probe p;
      p.centre_level = k % 2;
      p.edge_level = edges[k];
      st.p.probes.push_back(p);
    }
    // A probe without a level index is not counted.
    st.p.probes.insert(st.p.probes.begin() + 3, Publication::Probe{});
  };
  {
    Stepped st("(adapt (adapt_nstate 1) (adapt_nstate_N 2) (adapt_nstate_C 2) (adapt_size 100))");
    feed(st);
    st.block();
    EXPECT_TRUE(st.decisions.empty());
    // Two matches (-2 each) and three misses (+1 each).
    EXPECT_EQ(snapshot(st.s.get()).accumulator, -1);
    EXPECT_EQ(snapshot(st.s.get()).probes_seen, 7);
  }
  {
    Stepped st("(adapt (adapt_nstate 1) (adapt_nstate_N 2) (adapt_size 3))");
    feed(st);
    st.block();
    // -2 then -4: |-4| reaches 3 at the fourth probe; a negative accumulator votes +1. Decided
    // for the block: the later probes are counted but not weighed.
    EXPECT_EQ(st.decisions, std::vector<int>{1});
    EXPECT_EQ(st.ids, std::vector<int64_t>{4});
    EXPECT_EQ(snapshot(st.s.get()).accumulator, 0);
  }
  // More history than allowed makes no sampler.
  EXPECT_EQ(from_text("(adapt (adapt_nstate 1) (adapt_nstate_N 5000))"), nullptr);
}

TEST(SampadaptSteps, DfeTapVoteThresholdAlgorithm) {
  struct Case {
    const char *extra;
    std::vector<double> taps;
    std::vector<int> votes;
  };
  const char *base =
      "(adapt_dfe 1) (adapt_dfe_algo2_off 1) (adapt_dfe_coeff_rise_thrsh 0.05) "
      "(adapt_dfe_coeff_fall_thrsh 0.04)";
  const Case cases[] = {
      {"", {0.055, 0.061}, {0, 1}},
      {"", {0.055, 0.056}, {0, 0}},
      {"(adapt_dfe_slope 0.004)", {0.055, 0.065}, {0, 2}},
      {"", {0.03, 0.02}, {0, -1}},
      {"(adapt_dfe_inv 1)", {0.03, 0.02}, {0, 1}},
      {"(adapt_reverse_incdec 1)", {0.055, 0.061}, {0, -1}},
      // Changes below dv accumulate against the kept reference.
      {"(adapt_dfe_dv_accum 1)", {0.055, 0.056, 0.0575}, {0, 0, 1}},
      {"", {0.055, 0.056, 0.0575}, {0, 0, 0}},
      // Moving thresholds: after a vote of +1 the rise threshold is 0.052.
      {"(adapt_dfe_dyn_thrsh 1)", {0.05, 0.055, 0.0515, 0.0545}, {0, 1, 0, 0}},
  };
  for (const Case &c : cases) {
    const std::string text = std::string("(adapt ") + base + " " + c.extra + ")";
    obj_owned<sampadapt> s(from_text(text.c_str()));
    ASSERT_NE(s.get(), nullptr);
    std::vector<int> votes;
    for (double a : c.taps) votes.push_back(sampadapt_dfe_vote(s.get(), a));
    EXPECT_EQ(votes, c.votes) << text;
  }
  // A fall threshold above the rise threshold is lowered to it.
  obj_owned<sampadapt> s(from_text(
      "(adapt (adapt_dfe 1) (adapt_dfe_coeff_rise_thrsh 0.02) (adapt_dfe_coeff_fall_thrsh 0.05) "
      "(adapt_dfe_dv_thrsh 0))"));
  EXPECT_EQ(s->dfe_fall, 0.02);
  EXPECT_EQ(s->dfe_dv, 0.002);
}

TEST(SampadaptSteps, DfeTapVoteCodeDependentAlgorithm) {
  // Rise 0.01 and fall 0.004 in steps of 0.002: 5 and 2 steps, a band of 3.
  const char *text =
      "(adapt (adapt_dfe 1) (adapt_dfe_coeff_rise_thrsh 0.01) (adapt_dfe_coeff_fall_thrsh 0.004))";
  {
    Stepped st(text);  // no code range from the owner: the distance is 0
    std::vector<int> votes;
    for (double a : {0.03, 0.02, 0.009, 0.002, 0.005})
      votes.push_back(sampadapt_dfe_vote(st.s.get(), a));
    // Reference; 10 steps above target 2: -1; state -1 (target 5): 4 steps, within the band: 0;
    // 1 step: +1; state +1 (target 2): 2 steps: +1.
    EXPECT_EQ(votes, (std::vector<int>{0, -1, 0, 1, 1}));
  }
  {
    // The owner's code 3 of 0 .. 7 lowers the target by 3 steps.
    Stepped st(text);
    st.p.has_code = true;
    st.p.code = 3;
    st.p.minimum = 0;
    st.p.maximum = 7;
    std::vector<int> votes;
    for (double a : {0.03, 0.01, 0.0, -0.004}) votes.push_back(sampadapt_dfe_vote(st.s.get(), a));
    // Target 2 - 3 = -1 under 5 steps: -1; then target 5 - 3 = 2 over 0 steps, within the band:
    // 0 (without the code's distance it would be +1); over -2 steps: +1.
    EXPECT_EQ(votes, (std::vector<int>{0, -1, 0, 1}));
  }
}

// The DFE-tap step: the vote of the probe that completes the window of size probes.
TEST(SampadaptSteps, DfeTapStepDecidesAfterSizeProbes) {
  Stepped st(
      "(adapt (adapt_dfe 1) (adapt_dfe_algo2_off 1) (adapt_size 2) (adapt_dfe_taps 0 1) "
      "(adapt_dfe_coeff_rise_thrsh 0.05))");
  // Rows 0 and 1 summed: 0.555, then (window 2) 0.561 -> +1 against it... the reference is taken
  // from the first decision's probe.
  st.p.probes = {probe_taps(0.055), probe_taps(0.055)};
  st.block();
  EXPECT_EQ(st.decisions, std::vector<int>{0});
  EXPECT_EQ(st.ids, std::vector<int64_t>{2});
  st.p.probes = {probe_taps(0.0), probe_taps(0.061)};
  st.block();
  EXPECT_EQ(st.decisions, (std::vector<int>{0, 1}));
  EXPECT_EQ(st.ids, (std::vector<int64_t>{2, 4}));
  // A probe list past the window: nothing until collected; the window restarts at collection.
  st.p.probes = {probe_taps(0.0), probe_taps(0.0), probe_taps(0.0)};
  st.block();
  EXPECT_EQ(snapshot(st.s.get()).probes_seen, 6);
}

TEST(SampadaptSteps, LmsStep) {
  korvex_test::ScratchDir dir;
  const std::string path = dir.file("lms.txt");
  struct Case {
    std::string text;
    std::vector<std::vector<double>> data;  // column 0 of each probe's data capture
    std::vector<int> decisions;
  };
  const Case cases[] = {
      {"(adapt (adapt_lms 1) (adapt_size 3))", {{0.5}, {0.2}, {-0.1}}, {1}},
      {"(adapt (adapt_lms 1) (adapt_size 3) (adapt_lms_inv 1))", {{0.5}, {0.2}, {-0.1}}, {-1}},
      {"(adapt (adapt_lms 1) (adapt_size 3) (adapt_reverse_incdec 1))", {{0.5}, {-0.2}, {-0.1}},
       {1}},
      // Rows 0 and 2 summed.
      {"(adapt (adapt_lms 1) (adapt_size 2) (adapt_dfe_taps 0 2))",
       {{0.5, 9, -0.6}, {0.1, 9, -0.2}},
       {-1}},
      {"(adapt (adapt_lms 1) (adapt_size 3))", {{0.5}, {-0.2}}, {}},
  };
  for (const Case &c : cases) {
    Stepped st(c.text.c_str());
    for (const std::vector<double> &d : c.data) {
      Publication::Probe p;
      p.data = d;
      st.p.probes.push_back(p);
    }
    st.block();
    EXPECT_EQ(st.decisions, c.decisions) << c.text;
  }
  // The pre-cursor capture with "adapt_pretap"; the running sums of the captures' integer parts
  // and the debug line with the sum of the decisions and the sampler identifier.
  {
    Stepped st(("(adapt (adapt_lms 1) (adapt_size 2) (adapt_debug " + path + "))").c_str());
    sampadapt_set_sampler_id(st.s.get(), 6);
    Publication::Probe a, b;
    a.data = {2.7};
    a.edge = {-1.5};
    a.pre = {4};
    b.data = {1.2};
    b.edge = {-1.5};
    b.pre = {4};
    st.p.probes = {a, b};
    st.block();
    EXPECT_EQ(st.decisions, std::vector<int>{1});
    EXPECT_EQ(st.s->lms_snapshot[0][0], 3);
    EXPECT_EQ(st.s->lms_snapshot[1][0], -2);
    EXPECT_EQ(st.s->lms_snapshot[2][0], 8);
    EXPECT_EQ(st.s->lms_sum[0][0], 0);
    obj_owned<sampadapt> released(st.s.release());
  }
  EXPECT_EQ(korvex_test::read_text(path), "\n1 6 3 -2 8");
  Stepped pre("(adapt (adapt_pretap 1) (adapt_size 2))");
  Publication::Probe a;
  a.data = {1};
  a.pre = {-1};
  pre.p.probes = {a, a};
  pre.block();
  EXPECT_EQ(pre.decisions, std::vector<int>{-1});
  EXPECT_EQ(pre.s->lms_snapshot[0][0], 0);
}

TEST(SampadaptSteps, VgaCodeStep) {
  korvex_test::ScratchDir dir;
  const std::string table = dir.file("lookup.txt");
  {
    FILE *f = std::fopen(table.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("3\n5\n7\n", f);
    std::fclose(f);
  }
  struct Case {
    std::string text;
    const char *code;     // published by cte1, NULL = none
    const char *codemax;  // published by cte1, NULL = none
    int own;              // this sampler's owner's code, -1 = not a module
    int vote;
  };
  const std::string lookup = "(adapt_vga_code_lookup 3 5 7)";
  const std::string file = "(adapt_vga_code_lookup " + table + ")";
  const Case cases[] = {
      {"", "7", "7", -1, 1},
      {"", "0", "7", -1, -1},
      {"", "3", "7", -1, 0},
      {"", nullptr, "7", -1, 0},
      {"(adapt_vga_code_max 5)", "5", "7", -1, 1},
      {"(adapt_vga_code_min 2)", "2", "7", -1, -1},
      {"(adapt_reverse_incdec 1)", "7", "7", -1, -1},
      {lookup, "1", nullptr, 4, 1},
      {lookup, "0", nullptr, 4, -1},
      {lookup, "2", nullptr, 7, 0},
      // A code beyond the table, or an owner that is no module, votes 0.
      {lookup, "3", nullptr, 4, 0},
      {lookup, "1", nullptr, -1, 0},
      {file, "1", nullptr, 4, 1},
      {file, "0", nullptr, 4, -1},
  };
  for (const Case &c : cases) {
    const std::string text = "(adapt (adapt_vga_code cte1) (adapt_size 4) " + c.text + ")";
    Stepped st(text.c_str());
    if (c.code) st.p.published["code cte1"] = c.code;
    if (c.codemax) st.p.published["codemax cte1"] = c.codemax;
    if (c.own >= 0) {
      st.p.has_code = true;
      st.p.code = c.own;
    }
    for (int b = 0; b < 3; ++b) st.block();
    EXPECT_TRUE(st.decisions.empty()) << text;
    st.block();  // the fourth UI
    EXPECT_EQ(st.decisions, std::vector<int>{c.vote}) << text << " " << (c.code ? c.code : "-");
    EXPECT_EQ(st.ids, std::vector<int64_t>{4 * kSpb}) << text;
    EXPECT_EQ(st.dvlh, std::vector<int>{c.vote}) << text;
  }
}

TEST(SampadaptSteps, TargetLevelStepFromTheProbes) {
  Stepped st("(adapt (adapt_dvtarget 0.2) (adapt_dvtarget_algo2 1) (adapt_size 2))");
  Publication::Probe p;
  p.centre = -0.3;
  st.p.probes = {p, p, p};
  st.block();
  EXPECT_EQ(st.decisions, std::vector<int>{-1});
  EXPECT_EQ(st.ids, std::vector<int64_t>{2});
}

// Every step but the eye step waits for the delay in samples seen; without an owner, links or
// what it reads a step skips its block; the lock stops a step.
TEST(SampadaptSteps, DelaySkipsAndLock) {
  {
    Stepped st("(adapt (adapt_3state 1) (adapt_size 1) (adapt_delay 2))");
    st.p.three_state = {1};
    st.block();
    st.block();
    EXPECT_TRUE(st.decisions.empty());
    st.block();
    EXPECT_EQ(st.decisions, std::vector<int>{1});
  }
  {
    obj_owned<sampadapt> s(from_text("(adapt (adapt_3state 1) (adapt_size 1))"));
    std::vector<double> wave(kSpb, 0.0);
    EXPECT_EQ(sampadapt_update(s.get(), wave.data(), kSpb, nullptr, nullptr), 1);
    EXPECT_EQ(snapshot(s.get()).probes_seen, 0);
    EXPECT_EQ(snapshot(s.get()).samples_seen, kSpb);
  }
  {
    Stepped st("(adapt (adapt_3state 1) (adapt_size 1) (adapt_lock 2))");
    st.p.three_state = {1};
    for (int b = 0; b < 4; ++b) st.block();
    EXPECT_EQ(st.decisions, (std::vector<int>{1, 0}));
    EXPECT_EQ(snapshot(st.s.get()).stopped, 1);
  }
}
