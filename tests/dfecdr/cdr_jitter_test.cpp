/*
 * Checks how periodic jitter changes the length of a UI, from parameter text to whole phase steps.
 * Parsing or tone_list_add builds the tone list, tone_list_value sums it at a phase index, and
 * cdr_apply_jitter moves ui_len by the change in displacement, keeping the fraction in
 * jitter_carry. A source set with cdr_set_jitter_source takes the place of the tone sum, but is
 * asked only while a tone is listed.
 */
#include "dfecdr/cdr_jitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dfecdr/cdr.h"
#include "test_support.h"

namespace {

using dfecdr_test::Cdr;

// A UI of 80 ps in 64 steps makes the phase step 1.25 ps; null params keep the defaults of
// cdr_new.
Cdr make_cdr(const char *params, dfecdr_form form = DFECDR_LIBRARY) {
  Cdr c(cdr_new(80e-12, 1e-12, 64, 0, form));
  if (params != nullptr) cdr_parse_params(c.get(), params);
  return c;
}

int tone_count(const cdr_state *c) {
  int n = 0;
  for (const jit_tone *t = c->tones; t != nullptr; t = t->next) ++n;
  return n;
}

TEST(CdrJitter, PjitEntryAddsOneToneInPhaseSteps) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c = make_cdr("(rx (pjit (cycperui 0.01) (ui 0.1)))", form);
    ASSERT_EQ(tone_count(c.get()), 1);
    // Stored per phase step, not per UI: 0.01 cycles / 64, and 0.1 UI * 64 = 6.4 steps.
    EXPECT_DOUBLE_EQ(c->tones->freq, 0.01 / 64);
    EXPECT_DOUBLE_EQ(c->tones->amp, 6.4);
    EXPECT_EQ(c->tones->phase, 0.0);
    // Without an amplitude the entry adds no tone.
    Cdr none = make_cdr("(rx (pjit (cycperui 0.01)))", form);
    EXPECT_EQ(tone_count(none.get()), 0);
  }
}

TEST(CdrJitter, ToneKeywordsAccumulate) {
  struct Case {
    const char *params;
    int tones;
  };
  for (const Case &c : {Case{"(rx (pjit (cycperui 0.01)(ui 0.1)) (sjit (freq 1e8)(ui 0.05)(ph 1)))", 2},
                        Case{"(rx (pjlist (a (cycperui 0.01)(ui 0.1)) (b (cycperui 0.02)(ui 0.2))))", 2},
                        Case{"(rx (sj1 0.01 0.1) (sjf2 1e9 0) (sj3 0.5))", 2},
                        Case{"(rx (pjit (cycperui)(ui 0.1)(freqx)))", 1},
                        Case{"(rx (sj1 (x) 0.1))", 0}}) {
    Cdr cdr = make_cdr(c.params);
    EXPECT_EQ(tone_count(cdr.get()), c.tones) << c.params;
  }
  // "freq..." is in Hz, converted with the bit time; "sjf" too.
  Cdr hz = make_cdr("(rx (sjit (frequency 1.25e9)(ui 0.1)(ph 0.5)) (sjf 1.25e8 0.2))");
  ASSERT_EQ(tone_count(hz.get()), 2);
  // 1.25e9 Hz * 80 ps = 0.1 cycles per UI, then / 64 for one phase step.
  EXPECT_DOUBLE_EQ(hz->tones->freq, 1.25e9 * 80e-12 / 64);
  EXPECT_DOUBLE_EQ(hz->tones->phase, 0.5);
  EXPECT_DOUBLE_EQ(hz->tones->next->freq, 1.25e8 * 80e-12 / 64);
  EXPECT_DOUBLE_EQ(hz->tones->next->amp, 0.2 * 64);
  // The head's last pointer names the tail, which with two tones is the second one.
  EXPECT_EQ(hz->tones->last, hz->tones->next);
}

TEST(CdrJitter, ToneSumUsesTheOldTwoPi) {
  jit_tone *list = tone_list_add(nullptr, 0.01, 2.0, 0.0);
  list = tone_list_add(list, 0.02, 1.0, 0.3);
  const double k = 17;
  // 44/7 is about 0.04 % above the exact value, enough to fail this comparison if the sum used a
  // precise pi.
  EXPECT_DOUBLE_EQ(tone_list_value(list, k),
                   2.0 * std::sin(0.01 * (44.0 / 7.0) * k) + std::sin(0.02 * (44.0 / 7.0) * k + 0.3));
  EXPECT_EQ(tone_list_value(nullptr, k), 0.0);
  tone_list_free(list);
}

TEST(CdrJitter, JitterOffNeedsTheExactText) {
  // The value is compared as text, so "1" switches jitter off while the numerically equal "1.0"
  // does not.
  Cdr off = make_cdr("(rx (pjit (cycperui 0.01)(ui 0.1)) (sjit_off 1))");
  EXPECT_TRUE(off->jitter_off);
  EXPECT_EQ(cdr_apply_jitter(off.get(), 100), 0);
  Cdr on = make_cdr("(rx (pjit (cycperui 0.01)(ui 0.1)) (sjit_off 1.0))");
  EXPECT_FALSE(on->jitter_off);
  EXPECT_EQ(cdr_apply_jitter(on.get(), 100), 1);
}

TEST(CdrJitter, HalfStepPerTickLengthensEverySecondUi) {
  Cdr c = make_cdr(nullptr);
  c->tones = tone_list_add(nullptr, 0, 0, 0);  // a tone must exist for any jitter
  static double displacement;
  displacement = 0;
  cdr_set_jitter_source(c.get(), &displacement, nullptr, [](void *user, double) {
    auto *d = static_cast<double *>(user);
    *d += 0.5;
    return *d;
  });
  std::vector<int32_t> growth;
  for (int tick = 0; tick < 4; ++tick) {
    // Reset before each tick so that growth holds this tick's change alone. The first 0.5 is
    // carried, the second makes a whole step, hence 0, 1, 0, 1.
    c->ui_len = 64;
    cdr_apply_jitter(c.get(), tick * 64);
    growth.push_back(c->ui_len - 64);
  }
  EXPECT_EQ(growth, (std::vector<int32_t>{0, 1, 0, 1}));
}

TEST(CdrJitter, ExternalSourceWithoutTonesIsIgnored) {
  Cdr c = make_cdr(nullptr);
  static int calls;
  calls = 0;
  cdr_set_jitter_source(c.get(), &calls, nullptr, [](void *user, double) {
    ++*static_cast<int *>(user);
    return 5.0;
  });
  EXPECT_EQ(cdr_apply_jitter(c.get(), 64), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(c->ui_len, 64);
}

TEST(CdrJitter, SourcesAreReleasedWhenReplacedAndWithTheCdr) {
  static int released;
  released = 0;
  auto release = [](void *p) {
    ++released;
    delete static_cast<int *>(p);
  };
  auto value = [](void *, double) { return 0.0; };
  {
    Cdr c = make_cdr(nullptr);
    cdr_set_jitter_source(c.get(), new int(1), release, value);
    cdr_set_jitter_source(c.get(), new int(2), release, value);
    // Replacing the source releases the first int at once; the second lives until the Cdr leaves
    // the scope.
    EXPECT_EQ(released, 1);
  }
  EXPECT_EQ(released, 2);
  EXPECT_EQ(cdr_set_jitter_source(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(CdrJitter, NonFiniteSourceLeavesTheClockAlone) {
  Cdr c = make_cdr(nullptr);
  c->tones = tone_list_add(nullptr, 0, 0, 0);
  cdr_set_jitter_source(c.get(), c.get(), nullptr, [](void *, double) { return std::nan(""); });
  EXPECT_EQ(cdr_apply_jitter(c.get(), 64), 0);
  EXPECT_EQ(c->ui_len, 64);
  // A NaN stored in the carry would stay in every later sum, so the carry has to remain untouched
  // too.
  EXPECT_EQ(c->jitter_carry, 0.0);
}

TEST(CdrJitter, TonesValueAtTruncatesToThePhaseStep) {
  Cdr c = make_cdr("(rx (pjit (cycperui 0.25)(ui 0.1)))");
  const double step = c->phase_step;
  // 10.7 steps are evaluated at index 10, neither rounded to 11 nor interpolated.
  EXPECT_DOUBLE_EQ(cdr_tones_value_at(c.get(), 10.7 * step), tone_list_value(c->tones, 10));
  EXPECT_EQ(cdr_tones_value_at(nullptr, 1.0), 0.0);
}

}  // namespace
