#include "models/asamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// This file defines the suite's allocation counter; the others read it.
#include "common/alloc_counter.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "dfecdr/cdr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/cdr_step.h"
#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "foundation/rbmap.h"
#include "foundation/tree_text.h"
#include "models/asamp_impl.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::Released;

// A stage at 32 samples per UI; the accounting tests use round numbers of seconds per sample.
constexpr int kSpui = 32;
constexpr double kBitTime = 1e-10;
constexpr double kDt = kBitTime / kSpui;

// The sampler made from settings text (NULL text: no settings node).
asamp *make(const char *settings, double bit_time = kBitTime, double dt = kDt, int use_dfe = 0) {
  Released<tnode> node(settings ? tree_parse(settings) : nullptr);
  return asamp_new(bit_time, dt, node.get(), use_dfe);
}

// One sample of known detector outputs through the vote accounting.
int32_t feed(asamp *s, char event, double x = 0.0) {
  asamp_detect d{-1.0, event == 'E', event == 'L', 0};
  if (event == 'T') d.tick_time = 1.0;
  return asamp_account(s, x, d);
}

// A mid level as if the CDR had measured its range, so that margins and mid-UI values count.
void set_mid(asamp *s, double mid) {
  s->mid_known = 1;
  s->mid = mid;
}

// One UI of kSpui samples: a tick at the first, value v (relative to mid 0) at mid-UI. Returns the
// UI's non-zero decision, 0 when none.
int32_t feed_ui(asamp *s, double v) {
  int32_t r = 0;
  for (int j = 0; j < kSpui; ++j) {
    const int32_t d = feed(s, j == 0 ? 'T' : '.', j == kSpui / 2 ? v : 0.0);
    if (d != 0) r = d;
  }
  return r;
}

// A PRBS7 NRZ wave of +-0.4 V at kSpui samples per UI with a linear edge of 8 samples.
class Nrz {
 public:
  double operator()(int64_t i) {
    const int64_t ui = i / kSpui;
    while (bits_.size() <= static_cast<size_t>(ui)) {
      const int bit = ((lfsr_ >> 6) ^ (lfsr_ >> 5)) & 1;
      lfsr_ = ((lfsr_ << 1) | bit) & 0x7f;
      bits_.push_back(bit ? 0.4 : -0.4);
    }
    const double now = bits_[ui];
    const double before = ui > 0 ? bits_[ui - 1] : now;
    const int64_t j = i % kSpui;
    return j < 8 ? before + (now - before) * (j + 0.5) / 8.0 : now;
  }

 private:
  unsigned lfsr_ = 0x5a;
  std::vector<double> bits_;
};

std::vector<double> nrz_block(Nrz &wave, int64_t first, int64_t count) {
  std::vector<double> block(count);
  for (int64_t i = 0; i < count; ++i) block[i] = wave(first + i);
  return block;
}

// What a run of the NRZ wave through asamp_sample gave.
struct NrzRun {
  int64_t first_decision_sample = 0;  // sample count at the first decision made, 0 = none
  int64_t ui_count_at_first = 0;      // CDR UIs counted then
  int64_t decisions = 0;
  std::vector<double> ticks;     // every tick time > 0
  int64_t ticks_none = 0;        // samples whose tick output was neither > 0 nor the
  double tick_none_value = 0.0;  // value given without a tick (the last one seen)
};

NrzRun run_nrz(asamp *s, int64_t samples) {
  Nrz wave;
  NrzRun run;
  for (int64_t i = 0; i < samples; ++i) {
    double tick = 99.0, y = 99.0;
    const int64_t before = s->decisions;
    asamp_sample(s, wave(i), &tick, &y);
    if (tick > 0)
      run.ticks.push_back(tick);
    else
      run.tick_none_value = tick;
    if (s->decisions > before && run.first_decision_sample == 0) {
      run.first_decision_sample = s->sample_count;
      run.ui_count_at_first = cdr_get_ui_count(asamp_state(s));
    }
  }
  run.decisions = s->decisions;
  return run;
}

// --- creation and settings ---

TEST(Asamp, NewRefusesInvalidTiming) {
  struct Case {
    double bit_time, dt;
  };
  const Case cases[] = {{0, kDt},         {-kBitTime, kDt},     {kBitTime, 0},
                        {kBitTime, -kDt}, {kBitTime, kBitTime}, {kDt, kBitTime},
                        {NAN, kDt},       {kBitTime, NAN}};
  for (const Case &c : cases) {
    EXPECT_EQ(make("(adapt)", c.bit_time, c.dt), nullptr) << c.bit_time << " " << c.dt;
  }
  // A run-length window beyond its bound is refused before anything is allocated.
  EXPECT_EQ(make("(adapt (adapt_runlen 2e6))"), nullptr);
  Released<asamp> longest(make("(adapt (adapt_runlen 1048576))"));
  EXPECT_NE(longest.get(), nullptr);
  // So is a phase grid finer than the library takes.
  EXPECT_EQ(make("(adapt (adapt_res 4097))"), nullptr);
  EXPECT_EQ(make("(adapt (adapt_res 1e12))"), nullptr);
  Released<asamp> finest(make("(adapt (adapt_res 4096))"));
  ASSERT_NE(finest.get(), nullptr);
  EXPECT_EQ(cdr_get_res(asamp_state(finest.get())), 4096);
}

TEST(Asamp, NewReadsSettingsDepthFirstIgnoringCase) {
  struct Case {
    const char *settings;
    int64_t asamp::*field;
    int64_t expected;
  };
  const int64_t big = std::numeric_limits<int64_t>::max();
  const int64_t small = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {"(adapt)", &asamp::transitions, 32},
      {"(adapt (x (ADAPT_CYC_LATENCY_TRANSITIONS 5)))", &asamp::transitions, 5},
      {"(adapt (adapt_cyc_latency_transitions 1e30))", &asamp::transitions, big},
      // Only a direct child gives the latency, in samples.
      {"(adapt (adapt_cyc_latency 3))", &asamp::cyc_latency_samples, 3 * kSpui},
      {"(adapt (inner (adapt_cyc_latency 3)))", &asamp::cyc_latency_samples, 0},
      {"(adapt (adapt_cyc_latency 1e300))", &asamp::cyc_latency_samples, big},
      {"(adapt (adapt_cyc_latency -1e300))", &asamp::cyc_latency_samples, small},
      // The start delay counts UIs.
      {"(adapt (adapt_delay 2.5))", &asamp::start_delay, 80},
      {"(adapt (adapt_delay 1e300))", &asamp::start_delay, big},
      {"(adapt (adapt_initial_cdr_clks 7) (adapt_cdr_clks_accum 9))", &asamp::initial_clocks, 7},
      {"(adapt (adapt_cdr_clks_accum 9))", &asamp::initial_clocks, 9},
      {"(adapt (adapt_conseq_early_lates 3.9))", &asamp::conseq, 3},
      {"(adapt (adapt_vote_on_ui 4))", &asamp::vote_on_ui, 4},
      {"(adapt (Adapt_Bias -2))", &asamp::bias, -2},
      {"(adapt (adapt_lock 2))", &asamp::lock, 2},
      {"(adapt (adapt_size 1k))", &asamp::size, 1000},
      {"(adapt (adapt_runlen 4))", &asamp::runlen_len, 4},
      {"(adapt (adapt_runlen -4))", &asamp::runlen_len, 0},
  };
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    ASSERT_NE(s.get(), nullptr) << c.settings;
    EXPECT_EQ(s.get()->*c.field, c.expected) << c.settings;
  }
}

TEST(Asamp, VoltageStepFromVresOrDvres) {
  struct Case {
    const char *settings;
    double step;
  };
  const Case cases[] = {{"(adapt)", 1.0 / 128},
                        {"(adapt (adapt_vres 64))", 1.0 / 64},
                        {"(adapt (adapt_vres -3))", 1.0 / 128},
                        {"(adapt (adapt_vres 64) (adapt_dvres 10m))", 0.01},
                        {"(adapt (adapt_dvres -1))", 1.0 / 128}};
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_DOUBLE_EQ(s.get()->vstep, c.step) << c.settings;
  }
}

TEST(Asamp, DetectorIsTheCdrOrTheDfeOfTheLibraryForm) {
  Released<asamp> own(asamp_open(kBitTime, kDt, nullptr));
  ASSERT_NE(own.get(), nullptr);
  EXPECT_EQ(asamp_dfe(own.get()), nullptr);
  ASSERT_NE(asamp_state(own.get()), nullptr);
  EXPECT_EQ(cdr_get_form(asamp_state(own.get())), DFECDR_LIBRARY);
  EXPECT_EQ(obj_kind(own.get()), kAsampKind);
  EXPECT_DOUBLE_EQ(asamp_bit_time(own.get()), kBitTime);

  for (int by_setting = 0; by_setting < 2; ++by_setting) {
    Released<asamp> s(by_setting ? make("(adapt (adapt_usedfe 1))")
                                 : make("(adapt)", kBitTime, kDt, 1));
    ASSERT_NE(s.get(), nullptr);
    dfe_state *dfe = asamp_dfe(s.get());
    ASSERT_NE(dfe, nullptr);
    EXPECT_EQ(asamp_state(s.get()), dfe_get_cdr(dfe));
    // Started: the CDR's resampler and the DFE's taps exist.
    EXPECT_NE(dfe_get_cdr(dfe)->resampler, nullptr);
    EXPECT_NE(dfe->taps, nullptr);
  }
}

TEST(Asamp, SettingsTextReachesTheCdr) {
  // The library form's loop integrator is off unless asked for.
  Released<asamp> plain(make("(adapt)"));
  EXPECT_EQ(asamp_state(plain.get())->integ_freq, 0);
  Released<asamp> s(make("(adapt (corr_freq 5) (integ_freq 1000) (res 32))"));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(asamp_corr_freq(s.get()), 5);
  EXPECT_EQ(asamp_state(s.get())->integ_freq, 1000);
  EXPECT_EQ(cdr_get_res(asamp_state(s.get())), 32);
  Released<asamp> res(make("(adapt (adapt_res 16))"));
  EXPECT_EQ(cdr_get_res(asamp_state(res.get())), 16);
}

// --- forwarding setters ---

TEST(Asamp, ForwardingSettersReachTheDetector) {
  Released<asamp> s(make("(adapt)"));
  cdr_state *cdr = asamp_state(s.get());
  EXPECT_EQ(asamp_set_tone(s.get(), 0.01, 2.0, 0.5), 1);
  ASSERT_NE(cdr->tones, nullptr);
  // k = trunc(t / phase step); the sine's argument uses 44/7 for 2 pi.
  const double step = cdr_get_phase_step(cdr);
  EXPECT_DOUBLE_EQ(cdr_tones_value_at(cdr, 10.7 * step),
                   2.0 * std::sin(0.01 * 44.0 / 7.0 * 10 + 0.5));
  EXPECT_EQ(asamp_set_corr_freq(s.get(), 7), 1);
  EXPECT_EQ(asamp_corr_freq(s.get()), 7);
  EXPECT_EQ(asamp_set_integ_freq(s.get(), 50), 1);
  EXPECT_EQ(cdr->integ_freq, 50);
  EXPECT_EQ(asamp_cdr_off(s.get()), 1);
  EXPECT_TRUE(cdr->cdr_off);
  EXPECT_EQ(cdr->foff_period, 0);
  EXPECT_EQ(asamp_set_foffset(s.get(), 100), 1);
  EXPECT_NE(cdr->foff_period, 0);
  Released<asamp> parsed(make("(adapt (foffset 100))"));
  EXPECT_EQ(cdr->foff_period, asamp_state(parsed.get())->foff_period);
  EXPECT_EQ(cdr->foff_sign, asamp_state(parsed.get())->foff_sign);
  // Without a DFE the DFE's setters refuse.
  EXPECT_EQ(asamp_set_coeffout(s.get(), "x.txt"), 0);
  EXPECT_EQ(asamp_dfe_off(s.get()), 0);
  // NULL records are answered.
  EXPECT_EQ(asamp_set_tone(nullptr, 0.01, 1, 0), 0);
  EXPECT_EQ(asamp_set_corr_freq(nullptr, 1), 0);
  EXPECT_EQ(asamp_corr_freq(nullptr), 0);
  EXPECT_EQ(asamp_cdr_off(nullptr), 0);
  EXPECT_EQ(asamp_set_integ_freq(nullptr, 1), 0);
  EXPECT_EQ(asamp_set_foffset(nullptr, 1), 0);
  EXPECT_EQ(asamp_set_coeffout(nullptr, "x"), 0);
  EXPECT_EQ(asamp_dfe_off(nullptr), 0);
}

TEST(Asamp, CoeffoutPathStaysOneQuotedValue) {
  korvex_test::ScratchDir dir;
  Released<asamp> s(make("(adapt)", kBitTime, kDt, 1));
  dfe_state *dfe = asamp_dfe(s.get());
  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {
      {dir.file("taps out (1).txt"), 1},
      // Inside the quotes the reader's comment characters are plain characters.
      {dir.file("a;b|c (dfe_off 1).txt"), 1},
      // A '"' would close the quote and let the rest of the path add keywords.
      {dir.file("a\" (dfe_off 1) (x \"b"), 0},
      {std::string(30000, 'p'), 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(asamp_set_coeffout(s.get(), c.path.c_str()), c.result);
    if (c.result) {
      ASSERT_NE(dfe->coeffout, nullptr);
      EXPECT_EQ(std::string(dfe->coeffout), c.path);
    }
  }
  EXPECT_EQ(dfe->dfe_off, 0);
  EXPECT_EQ(asamp_set_coeffout(s.get(), nullptr), 0);
  // The last path taken is written at release: keep it inside the scratch folder.
  EXPECT_EQ(asamp_set_coeffout(s.get(), dir.file("final.txt").c_str()), 1);
  EXPECT_EQ(asamp_dfe_off(s.get()), 1);
  EXPECT_EQ(dfe->dfe_off, 1);
}

// --- vote accounting ---

TEST(Asamp, VoteDecisions) {
  auto repeat = [](const std::string &unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string none31(31, '.');
  struct Case {
    const char *settings;
    std::string events;    // per sample: L late, E early, T tick, . nothing
    std::string expected;  // per sample: + or - for a decision returned, . for 0
    int32_t last_decision;
    int64_t decisions;
  };
  const Case cases[] = {
      // 32 votes per decision: 20 late and 12 early give +1 at the 32nd.
      {"(adapt)", repeat("LLLLLEEE", 4), none31 + "+", 1, 1},
      {"(adapt)", repeat("LLLLLEEE", 4).substr(0, 31), none31, 0, 0},
      // 16 and 16 give 0, recorded as the last decision.
      {"(adapt)", repeat("LE", 16), none31 + ".", 0, 1},
      {"(adapt)", repeat("LE", 16) + "LL", none31 + "...", 0, 1},
      {"(adapt (adapt_cyc_latency_transitions 4))", "L.E.LL", ".....+", 1, 1},
      // Three early votes in a row give -1 at the third; a late vote breaks the run.
      {"(adapt (adapt_conseq_early_lates 3))", "EEE", "..-", -1, 1},
      {"(adapt (adapt_conseq_early_lates 3))", "EELEEE", ".....-", -1, 1},
      {"(adapt (adapt_conseq_early_lates 3))", "LL.L", "...+", 1, 1},
      // Reverse turns a late majority into -1; the bias then drops it.
      {"(adapt (adapt_reverse_incdec 1))", std::string(32, 'L'), none31 + "-", -1, 1},
      {"(adapt (adapt_reverse_incdec 1) (adapt_bias 1))", std::string(32, 'L'), none31 + ".", 0, 1},
      {"(adapt (adapt_bias -1))", std::string(32, 'L'), none31 + ".", 0, 1},
      {"(adapt (adapt_bias -1))", std::string(32, 'E'), none31 + "-", -1, 1},
      // Per-UI votes decide after that many UIs.
      {"(adapt (adapt_vote_on_ui 2))", "TLLTET", "...+..", 1, 1},
      {"(adapt (adapt_vote_on_ui 2))", "TLETLT", "......", 0, 1},
      {"(adapt (adapt_vote_on_ui 2))", "TETT", "..-.", -1, 1},
      // Lock 2: from the third decision on every decision is 0.
      {"(adapt (adapt_conseq_early_lates 1) (adapt_lock 2))", "EEEL", "--..", 0, 4},
  };
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    ASSERT_NE(s.get(), nullptr);
    std::string got;
    for (char event : c.events) {
      const int32_t r = feed(s.get(), event);
      got += r > 0 ? '+' : (r < 0 ? '-' : '.');
    }
    EXPECT_EQ(got, c.expected) << c.settings << " " << c.events;
    EXPECT_EQ(asamp_dump_state(s.get(), nullptr), c.last_decision) << c.settings << " " << c.events;
    EXPECT_EQ(s.get()->decisions, c.decisions) << c.settings << " " << c.events;
  }
}

TEST(Asamp, WaitsForInitialClocksAndStartDelay) {
  // Start delay 1 UI = 32 samples: votes before it do not count.
  Released<asamp> s(make("(adapt (adapt_delay 1) (adapt_conseq_early_lates 1))"));
  for (int i = 1; i < kSpui; ++i) EXPECT_EQ(feed(s.get(), 'E'), 0) << i;
  EXPECT_EQ(feed(s.get(), 'E'), -1);
  EXPECT_EQ(asamp_last_decision_sample(s.get()), kSpui);
  // The CDR has counted no UI: with initial clocks nothing is decided, and the clock phase is
  // not frozen yet.
  Released<asamp> waiting(make("(adapt (adapt_initial_cdr_clks 1) (adapt_conseq_early_lates 1))"));
  EXPECT_EQ(feed(waiting.get(), 'E'), 0);
  EXPECT_EQ(asamp_state(waiting.get())->dphase, 1);
  EXPECT_EQ(waiting.get()->sample_count, 1);
}

TEST(Asamp, ClockPhaseFreezesOnceAdaptationStarts) {
  struct Case {
    const char *settings;
    int32_t dphase;
  };
  const Case cases[] = {
      {"(adapt)", 0}, {"(adapt (adapt_cdr_always_on 1))", 1}, {"(adapt (adapt_runlen 2))", 1}};
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    feed(s.get(), '.');
    EXPECT_EQ(asamp_state(s.get())->dphase, c.dphase) << c.settings;
  }
}

// The reference of a full ring: with the transition reference a sign change at the start and one
// sign after it, the newest value; otherwise the first n values of one sign (n the target, or the
// ring length - 1), the n-th.
TEST(Asamp, RunLengthReferenceOfAFullRing) {
  struct Case {
    const char *settings;
    std::vector<double> values;  // mid-UI values, oldest first, filling the ring
    int ready;
    double ref;
  };
  const Case cases[] = {
      {"(adapt (adapt_runlen 4))", {0.1, 0.2, 0.3, -0.4}, 1, 0.3},
      {"(adapt (adapt_runlen 4))", {0.1, -0.2, 0.3, 0.4}, 0, 0},
      {"(adapt (adapt_runlen 4) (adapt_runlen_target 2))", {-0.1, -0.2, 0.3, 0.4}, 1, 0.2},
      // A target at or beyond the ring length measures nothing; so does a negative one.
      {"(adapt (adapt_runlen 4) (adapt_runlen_target 4))", {0.1, 0.2, 0.3, 0.4}, 0, 0},
      {"(adapt (adapt_runlen 4) (adapt_runlen_target -1))", {0.1, 0.2, 0.3, 0.4}, 0, 0},
      {"(adapt (adapt_runlen 3) (adapt_runlen_target_transition 1))", {0.1, -0.2, -0.3}, 1, 0.3},
      {"(adapt (adapt_runlen 3) (adapt_runlen_target_transition 1))", {0.1, 0.2, -0.3}, 0, 0},
      {"(adapt (adapt_runlen 3) (adapt_runlen_target_transition 1))", {0.1, -0.2, 0.3}, 0, 0},
  };
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    set_mid(s.get(), 0.0);
    for (double v : c.values) feed_ui(s.get(), v);
    EXPECT_EQ(s.get()->ref_ready, c.ready) << c.settings << " " << c.values[1];
    if (c.ready) EXPECT_DOUBLE_EQ(s.get()->ref, c.ref) << c.settings;
  }
}

// Every UI once the ring is full: a reference, then long runs measured against it in whole
// voltage steps (1/128 V), each a decision at once, a zero one too.
TEST(Asamp, RunLengthLongRunsDecideAtOnce) {
  Released<asamp> s(make("(adapt (adapt_runlen 2) (adapt_runlen_target_transition 1))"));
  set_mid(s.get(), 0.0);
  struct Step {
    double value;
    int32_t decision;  // the UI's decision
    int64_t decisions;
  };
  const Step steps[] = {
      {-0.3, 0, 0},   // the ring is not full
      {-0.3, 0, 0},   // a long run, but no reference yet
      {0.2, 0, 0},    // a transition: reference 0.2
      {0.25, 1, 1},   // 6 steps above
      {0.1, -1, 2},   // 12 below
      {-0.1, 0, 2},   // a transition: reference 0.1
      {-0.1, 0, 3},   // exactly the reference: a decision of 0
  };
  int32_t seen_decision = 7;
  for (const Step &st : steps) {
    const int64_t before = s.get()->decisions;
    feed_ui(s.get(), st.value);
    if (s.get()->decisions > before) seen_decision = s.get()->last_decision;
    EXPECT_EQ(s.get()->decisions, st.decisions) << st.value;
    if (s.get()->decisions > before) EXPECT_EQ(seen_decision, st.decision) << st.value;
  }
  EXPECT_EQ(asamp_dump_state(s.get(), nullptr), 0);
  EXPECT_DOUBLE_EQ(asamp_refdiff(s.get()), 0.05 - 0.1 + 0.0);
  EXPECT_EQ(s.get()->sum_abs_e, 6 + 12);
  EXPECT_EQ(s.get()->ref_count, 2);
  EXPECT_EQ(s.get()->long_count, 3);
}

// The average modes over "adapt_size" UIs: the step sum, the histogram centroids or medians.
TEST(Asamp, RunLengthAverageModesDecideEverySizeUis) {
  // Reference 0.2 (bin 25) twice; long runs 0.25, 0.3, 0.2, 0.25 (bins 32, 38, 25, 32; steps 6,
  // 12, 0, 6) before the 8th tick.
  const double values[8] = {0.3, -0.2, -0.25, -0.3, 0.2, 0.2, 0.25, 0.25};
  struct Case {
    const char *settings;
    int64_t value;
    int32_t decision;
  };
  const Case cases[] = {
      {"(adapt_runlen_avg 1)", 24, 1},
      {"(adapt_runlen_avg_ht 1)", (2 * 32 + 38 + 25) / 4 - 25, 1},
      {"(adapt_runlen_med_ht 1)", 32 - 25, 1},
      {"(adapt_runlen_med_ht 1) (adapt_runlen_avg_ht 1)", 32 - 25, 1},
      {"(adapt_runlen_avg 1) (adapt_reverse_incdec 1)", 24, -1},
      {"(adapt_runlen_avg 1) (adapt_bias -1)", 24, 0},
  };
  for (const Case &c : cases) {
    const std::string text =
        std::string("(adapt (adapt_runlen 2) (adapt_runlen_target_transition 1) (adapt_size 8) ") +
        c.settings + ")";
    Released<asamp> s(make(text.c_str()));
    set_mid(s.get(), 0.0);
    std::vector<int32_t> decided;
    for (double v : values) {
      const int64_t before = s.get()->decisions;
      feed_ui(s.get(), v);
      if (s.get()->decisions > before) decided.push_back(s.get()->last_decision);
    }
    // The 8th value arrives after the 8th tick: one decision, at that tick.
    EXPECT_EQ(decided, std::vector<int32_t>{c.decision}) << c.settings;
    EXPECT_EQ(s.get()->avg_value, c.value) << c.settings;
    EXPECT_EQ(s.get()->runlen_avg, 1) << c.settings;
    // The sums and histograms start afresh.
    EXPECT_EQ(s.get()->sum_e, 6) << c.settings;  // the 8th value's run, after the decision
    EXPECT_EQ(hist_centroid(s.get()->ref_hist, nullptr, nullptr, nullptr, nullptr), 0);
  }
}

TEST(Asamp, HistogramHelpers) {
  tlmx *t = nullptr;
  for (int64_t bin : {1, 3, 1, 3}) t = tlmx_put_count(t, bin);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tlmx_rows(t), 4);
  int64_t first = 0, last = 0, centroid = 0, total = 0;
  EXPECT_EQ(hist_centroid(t, &first, &last, &centroid, &total), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(centroid, 2);
  EXPECT_EQ(total, 4);
  // A negative bin or one beyond the bound changes nothing.
  EXPECT_EQ(tlmx_put_count(t, -1), t);
  EXPECT_EQ(tlmx_put_count(t, kAsampMaxHistBin + 1), t);
  EXPECT_EQ(tlmx_rows(t), 4);
  obj_release(t);
  EXPECT_EQ(hist_centroid(nullptr, &first, &last, &centroid, &total), 0);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(total, 0);
  tlmx *one = tlmx_put_count(nullptr, 0);
  EXPECT_EQ(tlmx_rows(one), 1);
  obj_release(one);

  Released<asamp> s(make("(adapt (adapt_runlen 3))"));
  set_mid(s.get(), 0.0);
  double newest = 0;
  EXPECT_EQ(ring_count_sign_changes(s.get(), &newest), 0);  // an empty ring holds zeros
  for (double v : {-0.1, -0.2, -0.3}) feed_ui(s.get(), v);
  EXPECT_EQ(ring_count_sign_changes(s.get(), &newest), 1);
  EXPECT_DOUBLE_EQ(newest, -0.3);
  feed_ui(s.get(), 0.1);
  EXPECT_EQ(ring_count_sign_changes(s.get(), nullptr), 0);
  EXPECT_EQ(ring_count_sign_changes(nullptr, nullptr), 0);
}

TEST(Asamp, VotesCountForTheRunLengthTheyEnd) {
  // 10 samples per UI: 24 samples after a vote is 2.4 UIs, 26 is 2.6.
  Released<asamp> s(make("(adapt)", 10e-12, 1e-12));
  EXPECT_EQ(asamp_add_runlen_range(s.get(), 2, 2), 1);
  EXPECT_EQ(asamp_add_runlen_range(s.get(), 3, 4), 1);
  EXPECT_EQ(asamp_add_runlen_range(s.get(), 0, 4), 0);
  EXPECT_EQ(asamp_add_runlen_range(s.get(), 5, 4), 0);
  EXPECT_EQ(asamp_runlen_since(s.get()), -1);
  feed(s.get(), 'L');
  for (int i = 0; i < 23; ++i) feed(s.get(), '.');
  EXPECT_EQ(asamp_runlen_since(s.get()), 2);
  feed(s.get(), 'E');  // 2.4 UIs: run length 2
  for (int i = 0; i < 25; ++i) feed(s.get(), '.');
  feed(s.get(), 'L');  // 2.6 UIs: run length 3
  EXPECT_EQ(asamp_runlen_sign(s.get(), 1), 0);
  EXPECT_EQ(asamp_runlen_sign(s.get(), 2), -1);
  EXPECT_EQ(asamp_runlen_sign(s.get(), 3), 1);
  EXPECT_EQ(asamp_runlen_sign(s.get(), 4), 1);
  EXPECT_EQ(asamp_runlen_sign(s.get(), 9), 0);
  EXPECT_EQ(rbmap_count(asamp_runlen_map(s.get())), 3);
  EXPECT_EQ(asamp_runlen_clear(s.get()), 1);
  EXPECT_EQ(asamp_runlen_sign(s.get(), 2), 0);
  EXPECT_EQ(asamp_runlen_sign(s.get(), 3), 0);
  EXPECT_EQ(s.get()->vote_fill, 3);
}

// --- results and cycles ---

TEST(Asamp, ResultClosesACycleOncePerDecision) {
  Released<asamp> s(make("(adapt (adapt_conseq_early_lates 1))"));
  // Sample counts beyond 32 bits, as in long runs.
  s.get()->sample_count = (int64_t{1} << 32) + 5;
  int64_t seen = 0;
  EXPECT_EQ(asamp_dump_state(s.get(), &seen), 0);  // no decision yet: the index is 0 already
  EXPECT_EQ(s.get()->cycles, 0);
  EXPECT_EQ(feed(s.get(), 'L'), 1);
  const int64_t at = (int64_t{1} << 32) + 6;
  EXPECT_EQ(asamp_last_decision_sample(s.get()), at);
  EXPECT_EQ(asamp_dump_state(s.get(), &seen), 1);
  EXPECT_EQ(seen, at);
  EXPECT_EQ(s.get()->cycles, 1);
  EXPECT_EQ(s.get()->cumulative, 1);
  EXPECT_EQ(asamp_dump_state(s.get(), &seen), 0);  // nothing new
  EXPECT_EQ(s.get()->cycles, 1);
  EXPECT_EQ(asamp_dump_state(s.get(), nullptr), 1);
  EXPECT_EQ(asamp_dump_state(nullptr, &seen), 0);
}

TEST(Asamp, LockStopsProcessingOnceExceeded) {
  Released<asamp> s(make("(adapt (adapt_conseq_early_lates 1) (adapt_lock 2))"));
  asamp *a = s.get();
  const double early_block[1] = {0.0};
  int64_t seen = 0;
  for (int i = 0; i < 3; ++i) feed(a, 'E');
  // Before the first cycle the decisions made count: 3 exceed the lock.
  EXPECT_EQ(asamp_disabled(a), 1);
  const int64_t count = a->sample_count;
  EXPECT_EQ(asamp_set_clock_times(a, early_block, 1, nullptr), 1);
  EXPECT_EQ(a->sample_count, count);
  // Then the cycles collected count.
  asamp_dump_state(a, &seen);
  EXPECT_EQ(asamp_disabled(a), 0);
  for (int cycle = 2; cycle <= 3; ++cycle) {
    EXPECT_EQ(feed(a, 'E'), 0);
    asamp_dump_state(a, &seen);
  }
  EXPECT_EQ(a->cycles, 3);
  EXPECT_EQ(asamp_disabled(a), 1);
  EXPECT_EQ(asamp_unlock(a), 1);
  EXPECT_EQ(asamp_disabled(a), 0);
  EXPECT_EQ(asamp_set_clock_times(a, early_block, 1, nullptr), 1);
  EXPECT_EQ(a->sample_count, count + 3);
  EXPECT_EQ(asamp_lock(a), 1);
  EXPECT_EQ(a->lock, 1);
  EXPECT_EQ(asamp_set_clock_times(nullptr, early_block, 1, nullptr), 0);
  EXPECT_EQ(asamp_set_clock_times(a, nullptr, 1, nullptr), 0);
  EXPECT_EQ(asamp_disabled(nullptr), 0);
}

TEST(Asamp, LockStopsProcessingAtTheSampleThatExceedsItWhateverTheBlocks) {
  // One vote decides; the third decision exceeds the lock of 2 and nothing is processed after it,
  // whether the wave comes in one block or sample by sample.
  const char *settings = "(adapt (adapt_conseq_early_lates 1) (adapt_lock 2))";
  Nrz wave;
  const std::vector<double> samples = nrz_block(wave, 0, 1500 * kSpui);
  Released<asamp> whole(make(settings));
  Released<asamp> single(make(settings));
  ASSERT_EQ(asamp_set_clock_times(whole.get(), samples.data(),
                                  static_cast<int64_t>(samples.size()), nullptr),
            1);
  for (const double x : samples)
    ASSERT_EQ(asamp_set_clock_times(single.get(), &x, 1, nullptr), 1);
  ASSERT_EQ(single.get()->decisions, 3);
  EXPECT_EQ(whole.get()->decisions, 3);
  EXPECT_EQ(whole.get()->sample_count, single.get()->sample_count);
  EXPECT_EQ(whole.get()->sample_count, asamp_last_decision_sample(whole.get()));
  EXPECT_EQ(asamp_last_decision_sample(whole.get()), asamp_last_decision_sample(single.get()));
}

TEST(Asamp, HistoryAndBestMargin) {
  struct Case {
    const char *settings;
    double values[3];      // mid-UI values of the three cycles, one UI each
    int32_t best_history;  // sampler identifier of the last history entry
    int32_t best_margin;
  };
  const Case cases[] = {
      // Centre margins: larger is better.
      {"(adapt (adapt_runlen 2))", {0.2, 0.3, 0.25}, 2, 2},
      {"(adapt (adapt_runlen 2))", {0.3, 0.2, 0.25}, 1, 1},
  };
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    set_mid(s.get(), 0.0);
    for (int id = 1; id <= 3; ++id) {
      EXPECT_EQ(asamp_set_sampler_id(s.get(), id), 1);
      feed_ui(s.get(), c.values[id - 1]);
      asamp_next_cycle(s.get());
    }
    EXPECT_EQ(asamp_best_history(s.get()), c.best_history) << c.values[0];
    EXPECT_EQ(asamp_best_margin(s.get()), c.best_margin) << c.values[0];
  }
  // NrzRun-length steps against adapt_size: smaller is better.
  Released<asamp> s(make("(adapt (adapt_runlen 1) (adapt_size 100))"));
  set_mid(s.get(), 0.0);
  const double values[3] = {0.3, 0.21, 0.1};  // |e| 12, 1, 12
  for (int id = 1; id <= 3; ++id) {
    asamp_set_sampler_id(s.get(), id);
    // Each decision clears the reference: given anew for every cycle.
    s.get()->ref_ready = 1;
    s.get()->ref = 0.2;
    feed_ui(s.get(), values[id - 1]);
    asamp_next_cycle(s.get());
  }
  EXPECT_EQ(asamp_best_history(s.get()), 2);
  EXPECT_EQ(rbmap_count(s.get()->history), 3);
  EXPECT_EQ(asamp_set_sampler_id(s.get(), -1), 0);
  EXPECT_EQ(asamp_sampler_id(s.get()), 3);
  EXPECT_EQ(asamp_sampler_id(nullptr), -1);
  EXPECT_EQ(asamp_best_history(nullptr), -1);
  EXPECT_EQ(asamp_best_margin(nullptr), -1);
}

TEST(Asamp, HistoryKeepsTenEntries) {
  Released<asamp> s(make("(adapt (adapt_runlen 2))"));
  set_mid(s.get(), 0.0);
  for (int id = 0; id < 15; ++id) {
    asamp_set_sampler_id(s.get(), id);
    feed_ui(s.get(), 0.01 * (id + 1));
    asamp_next_cycle(s.get());
  }
  EXPECT_EQ(rbmap_count(s.get()->history), kAsampHistorySize);
  EXPECT_EQ(asamp_best_history(s.get()), 14);
  rbnode *cursor = nullptr;
  const auto *worst =
      static_cast<const asamp_history_entry *>(rbmap_first(s.get()->history, &cursor));
  EXPECT_EQ(worst->sampler_id, 5);
}

TEST(Asamp, TraceLineAtEachNewResult) {
  korvex_test::ScratchDir dir;
  const std::string path = dir.file("trace.txt");
  const std::string settings = "(adapt (adapt_debug " + path + ") (adapt_conseq_early_lates 1))";
  {
    Released<asamp> s(make(settings.c_str()));
    ASSERT_NE(s.get()->trace, nullptr);
    // Counts beyond 32 bits print whole.
    s.get()->sample_count = int64_t{1} << 32;
    int64_t seen = 0;
    // A decision without a vote margin writes no line.
    feed(s.get(), 'E', 0.3);
    asamp_dump_state(s.get(), &seen);
    set_mid(s.get(), 0.0);
    asamp_set_sampler_id(s.get(), 4);
    feed(s.get(), 'E', 0.3);
    feed(s.get(), '.', 0.0);
    asamp_dump_state(s.get(), &seen);
    // 23 fields, two blanks after the twelfth; no run-length histograms here.
    EXPECT_EQ(korvex_test::read_text(path),
              "-1 4 0 0 0.296875 0.296875 0 0 0 0 0 0  -1 -1 0 0 -1 -1 0 0 0 -1 4294967298\n");
  }
  // A path that cannot be opened leaves the sampler without a trace.
  const std::string bad = "(adapt (adapt_debug " + dir.file("no/such/dir/t.txt") + "))";
  Released<asamp> s(make(bad.c_str()));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s.get()->trace, nullptr);
}

TEST(Asamp, AccessorsAnswerNull) {
  EXPECT_EQ(asamp_sample(nullptr, 0.0, nullptr, nullptr), 0);
  EXPECT_EQ(asamp_sample_simple(nullptr, 0.0), 0);
  EXPECT_EQ(asamp_last_decision_sample(nullptr), 0);
  EXPECT_EQ(asamp_cyc_latency(nullptr), 0);
  EXPECT_EQ(asamp_set_transitions(nullptr, 3), 0);
  EXPECT_EQ(asamp_dfe(nullptr), nullptr);
  EXPECT_EQ(asamp_state(nullptr), nullptr);
  EXPECT_EQ(asamp_bit_time(nullptr), 0.0);
  EXPECT_EQ(asamp_set_refdiff(nullptr, 1), 0);
  EXPECT_EQ(asamp_refdiff(nullptr), 0.0);
  EXPECT_EQ(asamp_set_scale(nullptr, 1), 0);
  EXPECT_EQ(asamp_lock(nullptr), 0);
  EXPECT_EQ(asamp_unlock(nullptr), 0);
  EXPECT_EQ(asamp_add_runlen_range(nullptr, 1, 1), 0);
  EXPECT_EQ(asamp_runlen_map(nullptr), nullptr);
  EXPECT_EQ(asamp_runlen_clear(nullptr), 0);
  EXPECT_EQ(asamp_runlen_sign(nullptr, 1), 0);
  EXPECT_EQ(asamp_runlen_since(nullptr), -1);
  EXPECT_EQ(asamp_midlevel(nullptr, nullptr), 0);
  asamp_next_cycle(nullptr);
  EXPECT_EQ(asamp_set_sjxfr(nullptr, nullptr), 0);

  Released<asamp> s(make("(adapt)"));
  EXPECT_EQ(asamp_set_transitions(s.get(), 0), 0);
  EXPECT_EQ(asamp_set_transitions(s.get(), 5), 1);
  EXPECT_EQ(s.get()->transitions, 5);
  EXPECT_EQ(asamp_set_scale(s.get(), 2.0), 1);
  EXPECT_EQ(asamp_set_refdiff(s.get(), 0.5), 1);
  EXPECT_EQ(asamp_refdiff(s.get()), 0.5);
  EXPECT_EQ(asamp_set_sjxfr(asamp_state(s.get()), nullptr), 0);
  EXPECT_EQ(asamp_midlevel(s.get(), nullptr), 0);
}

// --- on a synthetic NRZ wave ---

TEST(Asamp, NrzWaveDecidesAfterInitialClocksAndStartDelay) {
  for (int use_dfe = 0; use_dfe < 2; ++use_dfe) {
    Released<asamp> s(
        make("(adapt (adapt_initial_cdr_clks 700) (adapt_delay 650))", kBitTime, kDt, use_dfe));
    ASSERT_NE(s.get(), nullptr);
    const NrzRun run = run_nrz(s.get(), 1500 * kSpui);
    ASSERT_GE(run.decisions, 2) << use_dfe;
    EXPECT_GE(run.ui_count_at_first, 700) << use_dfe;
    EXPECT_GE(run.first_decision_sample, 650 * kSpui) << use_dfe;
    ASSERT_FALSE(run.ticks.empty());
    // Ticks a UI apart; without a tick the CDR gives 0, the DFE leaves the cleared -1.
    EXPECT_NEAR(run.ticks.back() - run.ticks[run.ticks.size() - 2], kBitTime, kBitTime / 8);
    EXPECT_EQ(run.tick_none_value, use_dfe ? -1.0 : 0.0);
    EXPECT_EQ(asamp_state(s.get())->dphase, 0);
    double mid = 1;
    EXPECT_EQ(asamp_midlevel(s.get(), &mid), 1);
    EXPECT_NEAR(mid, 0.0, 0.02);
  }
  // The start delay alone holds decisions back after the clocks are there.
  Released<asamp> delayed(make("(adapt (adapt_delay 1200))"));
  const NrzRun run = run_nrz(delayed.get(), 1500 * kSpui);
  EXPECT_GE(run.first_decision_sample, 1200 * kSpui);
  EXPECT_GT(run.decisions, 0);
}

TEST(Asamp, CdrDecisionOutputIsTheCentreDecision) {
  // The CDR's last output is the decision of the sample's last phase step: the centre decision
  // when that step is a UI centre, else 0 (not the sign of an edge). At 2 phase steps per sample
  // at most one sample per UI shows it, and it has the sign of the flat part of the wave.
  Released<asamp> s(make("(adapt)"));
  cdr_state *cdr = asamp_state(s.get());
  Nrz wave;
  int64_t nonzero = 0, ticks = 0, agree = 0;
  for (int64_t i = 0; i < 1000 * kSpui; ++i) {
    int32_t early = 5, late = 5, decision = 7;
    const double x = wave(i);
    const double tick = cdr_run_sample(cdr, x, &early, &late, &decision);
    EXPECT_TRUE(early == 0 || early == 1);
    EXPECT_TRUE(late == 0 || late == 1);
    if (i < 800 * kSpui) continue;
    if (tick > 0) ++ticks;
    if (decision != 0) ++nonzero;
    if (decision != 0 && decision == (x > 0 ? 1 : -1)) ++agree;
    EXPECT_TRUE(decision == 0 || decision == 1 || decision == -1);
  }
  EXPECT_GT(ticks, 190);
  EXPECT_GT(nonzero, 0);
  EXPECT_LE(nonzero, ticks + 1);
  EXPECT_EQ(agree, nonzero);
}

TEST(Asamp, DfeLeavesVotesAndClockUntouchedWithoutThem) {
  Released<asamp> s(make("(adapt (slicerout 1))", kBitTime, kDt, 1));
  dfe_state *dfe = asamp_dfe(s.get());
  double clock = -1;
  int32_t early = 7, late = 7;
  dfe_step_sample(dfe, 0.0, &clock, &early, &late, nullptr, nullptr);
  EXPECT_EQ(clock, -1);
  EXPECT_EQ(early, 7);
  EXPECT_EQ(late, 7);
  // With slicerout the state is the slicer level times dfe_dstate_scale.
  run_nrz(s.get(), 1200 * kSpui);
  double state = 0, level = 0;
  const double y = dfe_step_sample(dfe, 0.3, nullptr, nullptr, nullptr, nullptr, &state);
  ASSERT_EQ(dfe_slice(dfe, y, &level, nullptr), 1);
  EXPECT_DOUBLE_EQ(state, level * dfe->dstate_scale);
}

// Mean distance (UI) of the ticks of two runs from each other, over the ticks both have.
double mean_tick_distance(const NrzRun &a, const NrzRun &b) {
  const size_t n = std::min(a.ticks.size(), b.ticks.size());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::fabs(a.ticks[i] - b.ticks[i]);
  return n ? sum / static_cast<double>(n) / kBitTime : 0.0;
}

TEST(Asamp, SjxfrFilterMovesTheTicks) {
  const char *tone = "(adapt (sjit (cycperui 0.01) (ui 0.2)))";
  // A low pass far below the tone's 100 MHz.
  const char *filtered =
      "(adapt (sjit (cycperui 0.01) (ui 0.2)) (sjxfr (rat (num 1) (den 1 1e-8))))";
  for (int use_dfe = 0; use_dfe < 2; ++use_dfe) {
    Released<asamp> none(make("(adapt)", kBitTime, kDt, use_dfe));
    Released<asamp> plain(make(tone, kBitTime, kDt, use_dfe));
    Released<asamp> with(make(filtered, kBitTime, kDt, use_dfe));
    ASSERT_NE(with.get(), nullptr);
    EXPECT_NE(asamp_state(plain.get())->tones, nullptr);
    EXPECT_EQ(asamp_state(plain.get())->jitter_user, nullptr);
    EXPECT_NE(asamp_state(with.get())->jitter_user, nullptr);
    const NrzRun clean = run_nrz(none.get(), 1200 * kSpui);
    const NrzRun a = run_nrz(plain.get(), 1200 * kSpui);
    const NrzRun b = run_nrz(with.get(), 1200 * kSpui);
    ASSERT_GT(b.ticks.size(), 500u);
    ASSERT_EQ(a.ticks.size(), b.ticks.size());
    EXPECT_NE(a.ticks, b.ticks);
    // The filtered tone moves the ticks less far from where they are without jitter.
    EXPECT_LT(mean_tick_distance(b, clean), 0.5 * mean_tick_distance(a, clean)) << use_dfe;
    EXPECT_GT(mean_tick_distance(b, clean), 0.0) << use_dfe;
  }
  // A specification that does not compile leaves the CDR with its own tones.
  Released<asamp> bad(make("(adapt (sjit (cycperui 0.01) (ui 0.2)) (sjxfr (nothing 1)))"));
  ASSERT_NE(bad.get(), nullptr);
  EXPECT_EQ(asamp_state(bad.get())->jitter_user, nullptr);
  EXPECT_NE(asamp_state(bad.get())->tones, nullptr);
}

TEST(Asamp, VoteAccountingAllocatesNothing) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter in this build";
  const char *settings[] = {"(adapt)", "(adapt (adapt_conseq_early_lates 2))",
                            "(adapt (adapt_runlen 3) (adapt_runlen_avg 1) (adapt_size 4))"};
  for (const char *text : settings) {
    Released<asamp> s(make(text));
    set_mid(s.get(), 0.0);
    const long before = korvex_test::allocation_count();
    const char events[] = "TLE.LLEET..";
    for (int i = 0; i < 5000; ++i) feed(s.get(), events[i % 11], 0.1 * ((i % 7) - 3));
    EXPECT_EQ(korvex_test::allocation_count(), before) << text;
    EXPECT_GT(s.get()->decisions, 0) << text;
  }
}

TEST(Asamp, SampleStepsAllocateNothingOnceTheDetectorIsSettled) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter in this build";
  // The detector makes its level tables when its measuring window ends and when it has learned
  // the levels (about 1100 UIs here); from then on no sample allocates, also with "sjxfr".
  struct Case {
    const char *settings;
    int use_dfe;
  };
  const Case cases[] = {
      {"(adapt (adapt_initial_cdr_clks 10))", 0},
      {"(adapt (adapt_initial_cdr_clks 10))", 1},
      {"(adapt (sjit (cycperui 0.01) (ui 0.1)) (sjxfr (rat (num 1) (den 1 1e-8))))", 0},
      // Run-length measurement, its histograms and the decisions collected after each block.
      {"(adapt (adapt_runlen 2) (adapt_runlen_target_transition 1))", 0},
      {"(adapt (adapt_runlen 3) (adapt_runlen_med_ht 1) (adapt_size 16))", 0}};
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings, kBitTime, kDt, c.use_dfe));
    Nrz wave;
    const int64_t block = 1024;
    const int64_t settled = 1500 * kSpui;
    std::vector<double> warm = nrz_block(wave, 0, settled);
    std::vector<std::vector<double>> blocks;
    for (int64_t first = settled; first < 4000 * kSpui; first += block)
      blocks.push_back(nrz_block(wave, first, block));
    asamp_set_clock_times(s.get(), warm.data(), settled, nullptr);
    int64_t seen = 0;
    asamp_dump_state(s.get(), &seen);
    // Collecting a decision adds a history entry (a node of the ordered history): only the
    // sample steps are counted.
    long allocations = 0;
    for (const std::vector<double> &b : blocks) {
      const long before = korvex_test::allocation_count();
      asamp_set_clock_times(s.get(), b.data(), block, nullptr);
      allocations += korvex_test::allocation_count() - before;
      asamp_dump_state(s.get(), &seen);
    }
    EXPECT_EQ(allocations, 0) << c.settings << " " << c.use_dfe;
    EXPECT_GT(s.get()->decisions, 0) << c.settings << " " << c.use_dfe;
  }
}

}  // namespace

namespace {

// PRBS7 NRZ of +-0.4 V, 32 samples per UI, through a one-pole low-pass (peaking 0) or a peaking
// filter (the signal plus peaking x its difference from the low-pass), the low-pass's time
// constant tau samples.
std::vector<double> filtered_nrz(int64_t uis, double tau, double peaking) {
  std::vector<double> out(static_cast<size_t>(uis * kSpui));
  unsigned lfsr = 0x5a;
  const double a = 1 - std::exp(-1 / tau);
  double lp = 0;
  for (int64_t u = 0; u < uis; ++u) {
    const int bit = ((lfsr >> 6) ^ (lfsr >> 5)) & 1;
    lfsr = ((lfsr << 1) | bit) & 0x7f;
    const double x = bit ? 0.4 : -0.4;
    for (int j = 0; j < kSpui; ++j) {
      lp += a * (x - lp);
      out[static_cast<size_t>(u * kSpui + j)] = peaking == 0 ? lp : x + peaking * (x - lp);
    }
  }
  return out;
}

// The decisions a run-length sampler hands out over the wave, collected after every block.
std::vector<int32_t> collected(const char *settings, const std::vector<double> &wave) {
  Released<asamp> s(make(settings));
  EXPECT_NE(s.get(), nullptr);
  std::vector<int32_t> got;
  int64_t seen = 0;
  constexpr int64_t kBlock = 1024;
  for (size_t at = 0; at + kBlock <= wave.size(); at += kBlock) {
    EXPECT_EQ(asamp_set_clock_times(s.get(), wave.data() + at, kBlock, nullptr), 1);
    const int64_t before = seen;
    const int32_t d = asamp_dump_state(s.get(), &seen);
    if (seen != before) got.push_back(d);
  }
  return got;
}

}  // namespace

// The run-length sampler with a ring of 2 and the transition reference compares the UI after a
// single transition with the UI after two equal bits: behind a low-pass the second is larger
// (vote +1, more boost wanted), behind a peaking filter smaller (vote -1).
TEST(Asamp, RunLengthVotesFollowTheChannel) {
  const char *settings = "(adapt (adapt_runlen 2) (adapt_runlen_target_transition 1))";
  struct Case {
    double tau, peaking;
    int32_t vote;
  };
  const Case cases[] = {{12, 0, 1}, {6, 0, 1}, {12, 0.6, -1}, {6, 0.4, -1}};
  for (const Case &c : cases) {
    const std::vector<int32_t> got = collected(settings, filtered_nrz(6000, c.tau, c.peaking));
    ASSERT_GT(got.size(), 20u) << c.tau << " " << c.peaking;
    int64_t with = 0, against = 0;
    for (int32_t d : got) {
      with += d == c.vote;
      against += d == -c.vote;
    }
    EXPECT_GT(with, 9 * against) << c.tau << " " << c.peaking << ": " << with << " / " << against;
  }
}

// The later settings: the measure delay reaches the detector; the histogram modes switch the
// average on (the median mode the centroid mode off); the run-length target is a signed byte.
TEST(Asamp, LaterSettingsAreRead) {
  struct Case {
    const char *settings;
    double delay;  // s, handed to the CDR
    int avg, avg_ht, med_ht, local;
    int target;
  };
  const Case cases[] = {
      {"(adapt)", 5e-8, 0, 0, 0, 0, 0},
      {"(adapt (adapt_meas_delay 2n))", 2e-9, 0, 0, 0, 0, 0},
      {"(adapt (adapt_meas_delay 0) (adapt_meas_delay_bits 30))", 30 * kBitTime, 0, 0, 0, 0, 0},
      {"(adapt (adapt_runlen_avg_ht 1) (adapt_uselocalcdr 1))", 5e-8, 1, 1, 0, 1, 0},
      {"(adapt (adapt_runlen_avg_ht 1) (adapt_runlen_med_ht 1))", 5e-8, 1, 0, 1, 0, 0},
      {"(adapt (adapt_runlen_target 3))", 5e-8, 0, 0, 0, 0, 3},
      {"(adapt (adapt_runlen_target 1000))", 5e-8, 0, 0, 0, 0, 127},
  };
  for (const Case &c : cases) {
    Released<asamp> s(make(c.settings));
    ASSERT_NE(s.get(), nullptr) << c.settings;
    EXPECT_DOUBLE_EQ(s.get()->meas_delay, c.delay) << c.settings;
    // In whole phase steps (within one of the rounding the CDR applies).
    EXPECT_NEAR(static_cast<double>(asamp_state(s.get())->meas_delay),
                c.delay / cdr_get_phase_step(asamp_state(s.get())), 1.0)
        << c.settings;
    EXPECT_EQ(s.get()->runlen_avg, c.avg) << c.settings;
    EXPECT_EQ(s.get()->avg_ht, c.avg_ht) << c.settings;
    EXPECT_EQ(s.get()->med_ht, c.med_ht) << c.settings;
    EXPECT_EQ(s.get()->use_local_cdr, c.local) << c.settings;
    EXPECT_EQ(s.get()->runlen_target, c.target) << c.settings;
  }
  // Samples per UI rounded to the nearest.
  Released<asamp> three(make("(adapt)", 1e-10, 3.8e-11));
  EXPECT_EQ(three.get()->samples_per_ui, 3);
}

// The clock times of a block go to the sampler's CDR as listed ticks, unless it keeps its own.
TEST(Asamp, ClockTimesReachTheCdrUnlessLocal) {
  std::vector<double> wave(256, 0.1), clocks = {1e-10, 2e-10, -1};
  for (const char *settings : {"(adapt)", "(adapt (adapt_uselocalcdr 1))"}) {
    Released<asamp> s(make(settings));
    ASSERT_EQ(asamp_set_clock_times(s.get(), wave.data(), 256, clocks.data()), 1);
    EXPECT_EQ(asamp_state(s.get())->tick_list != nullptr, s.get()->use_local_cdr == 0) << settings;
  }
}

// The vote filter: the bias drops votes of the other sign; the result 0 is still the decision.
TEST(Asamp, BiasDropsTheOtherSign) {
  Released<asamp> s(
      make("(adapt (adapt_runlen 2) (adapt_runlen_target_transition 1) (adapt_bias 1))"));
  set_mid(s.get(), 0.0);
  for (double v : {0.3, -0.2, -0.1}) feed_ui(s.get(), v);  // a run 12 steps below: -1
  EXPECT_EQ(s.get()->decisions, 1);
  EXPECT_EQ(s.get()->last_decision, 0);
  int64_t seen = 0;
  EXPECT_EQ(asamp_dump_state(s.get(), &seen), 0);
  EXPECT_EQ(seen, s.get()->decision_sample);
}

// Hold takes effect at once, before any decision; release clears it and the lock.
TEST(Asamp, HoldStopsAtOnce) {
  Released<asamp> s(make("(adapt)"));
  std::vector<double> wave(64, 0.1);
  ASSERT_EQ(asamp_set_clock_times(s.get(), wave.data(), 64, nullptr), 1);
  const int64_t count = s.get()->sample_count;
  ASSERT_EQ(asamp_lock(s.get()), 1);
  EXPECT_EQ(asamp_disabled(s.get()), 1);
  ASSERT_EQ(asamp_set_clock_times(s.get(), wave.data(), 64, nullptr), 1);
  EXPECT_EQ(s.get()->sample_count, count);
  ASSERT_EQ(asamp_unlock(s.get()), 1);
  EXPECT_EQ(asamp_disabled(s.get()), 0);
  EXPECT_EQ(s.get()->lock, 0);
  ASSERT_EQ(asamp_set_clock_times(s.get(), wave.data(), 64, nullptr), 1);
  EXPECT_EQ(s.get()->sample_count, count + 64);
}
