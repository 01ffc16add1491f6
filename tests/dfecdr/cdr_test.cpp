/*
 * Checks how a clock-recovery record is created, configured from text and queried. Nearly every
 * test builds its own record, with cdr_new or cdr_alloc, feeds it a parameter text and then reads
 * the record's fields directly, so a conversion is checked at the value it stores. Times and UI
 * fractions end up as counts of phase steps, one step being the bit time divided by res. The later
 * tests cover what a record owns (trace file, rings, tones) and the answers given before cdr_start
 * or for a null record.
 */
#include "dfecdr/cdr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dfecdr/arr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/cdr_loop.h"
#include "dfecdr/cdr_step.h"
#include "test_support.h"

namespace {

using dfecdr_test::Cdr;

// Zero for res and for the delay selects the defaults, so the tests below count in 64 steps of
// 1.25 ps per UI of 80 ps. A failed parse is reported with its text but doesn't stop the test, and
// the record is returned all the same.
Cdr parsed(const std::string &params, dfecdr_form form = DFECDR_LIBRARY) {
  Cdr c(cdr_new(80e-12, 1e-12, 0, 0, form));
  EXPECT_EQ(cdr_parse_params(c.get(), params.c_str()), 1) << params;
  return c;
}

using dfecdr_test::open_fd_count;

TEST(Cdr, NewConvertsTimesToPhaseSteps) {
  Cdr c(cdr_new(80e-12, 1e-12, 0, 0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->res, 64);
  // 80 ps / 64 steps = 1.25 ps. The default measuring delay of 50 ns is then 5e-8 / 1.25e-12 =
  // 40000 steps.
  EXPECT_DOUBLE_EQ(c->phase_step, 1.25e-12);
  EXPECT_EQ(c->meas_delay, 40000);  // 625 UI
  Cdr d(cdr_new(100e-12, 1e-12, 0, 0));
  EXPECT_EQ(d->meas_delay, 31999);  // 5e-8 / 1.5625e-12 falls just below 32000
  // With res and delay given, no default applies: 80 ps / 16 = 5 ps per step, and 1 ns / 5 ps =
  // 200 steps.
  Cdr e(cdr_new(80e-12, 1e-12, 16, 1e-9));
  EXPECT_EQ(e->res, 16);
  EXPECT_EQ(e->meas_delay, 200);
  // A zero, negative, NaN or infinite time gives no record at all, so callers must test the result
  // for null.
  EXPECT_EQ(cdr_new(0, 1e-12, 64, 0), nullptr);
  EXPECT_EQ(cdr_new(80e-12, -1, 64, 0), nullptr);
  EXPECT_EQ(cdr_new(NAN, 1e-12, 64, 0), nullptr);
  EXPECT_EQ(cdr_new(INFINITY, 1e-12, 64, 0), nullptr);
  EXPECT_EQ(cdr_new(80e-12, INFINITY, 64, 0), nullptr);
}

TEST(Cdr, StartBoundsThePhaseStepsOfOneSample) {
  // Phase step 1 s: a sample of 65,536 s completes 65,536 steps, the bound; one more is refused,
  // and cdr_run_sample then does no work either.
  Cdr ok(cdr_new(64, kMaxStepsPerSample, 64, 0));
  EXPECT_EQ(cdr_start(ok.get()), 1);
  Cdr too_many(cdr_new(64, kMaxStepsPerSample + 1, 64, 0));
  EXPECT_EQ(cdr_start(too_many.get()), 0);
  EXPECT_EQ(too_many->resampler, nullptr);
  EXPECT_EQ(cdr_run_sample(too_many.get(), 0.5, nullptr, nullptr, nullptr), 0.0);
  // Looked at again after the run call, so that a resampler set up by cdr_run_sample itself would
  // be noticed too.
  EXPECT_EQ(too_many->resampler, nullptr);
}

TEST(Cdr, DefaultsOfBothForms) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c(cdr_alloc(0, form));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cdr_get_form(c.get()), form);
    EXPECT_EQ(c->res, 64);
    EXPECT_EQ(c->ui_len, 64);
    EXPECT_EQ(c->centre, 32);
    EXPECT_EQ(c->vmeas_bits, 100);
    EXPECT_EQ(c->corr_freq, 3);
    EXPECT_EQ(c->dphase, 1);
    EXPECT_EQ(c->v_pts, 100);
    EXPECT_TRUE(c->first_sample);
    EXPECT_EQ(c->align_prev, -1);
    EXPECT_TRUE(c->align_on);
    // cdr_alloc has no bit time to convert with, so its delay is a plain 500 UI, 32000 steps. A
    // record from cdr_new holds 50 ns instead, which is 40000 steps at 80 ps.
    EXPECT_EQ(c->meas_delay, 500 * 64);
    EXPECT_EQ(c->levels, 2);
    EXPECT_EQ(c->max_lock_offset, 0.25);
    EXPECT_EQ(c->dist_bits, 512);
    EXPECT_EQ(c->lock_sign, 1);
    EXPECT_EQ(c->b0_res, 0.005);
    EXPECT_EQ(c->b0, -1);
    EXPECT_TRUE(c->run_mode);
    EXPECT_EQ(c->tick_shift, 1);
    EXPECT_EQ(c->thr, nullptr);
    EXPECT_EQ(c->resampler, nullptr);
    // Among the defaults read here, only this one and ring3 depend on the form.
    EXPECT_EQ(c->integ_freq, form == DFECDR_DRELAN2 ? 1000 : 0);
    EXPECT_EQ(c->ring3 != nullptr, form == DFECDR_LIBRARY);
  }
}

// Each keyword of the library form with the field it sets.
TEST(Cdr, LibraryKeywordTable) {
  // The getter returns double so that flags, ints and 64-bit counts fit one comparison. Some
  // getters pack two fields into one number: 13 means offset_ui_mode 1 with offset_thresh 3, and
  // 104 means pattern_on 1 with 4 rows in dec_hist.
  struct Case {
    const char *params;
    std::function<double(const cdr_state *)> field;
    double expected;
  };
  // UI fractions are scaled by 64: 0.1 gives 6.4, stored as 6, and a lock offset of 0.2 gives
  // 12.8, rounded up to 13. A limit of -0.25 is stored as its magnitude, 16. An foffset of 100
  // becomes a period of 1e6 / 100 = 10000 with the sign kept apart. Values out of range leave the
  // default in place: a lock offset of 0.3 exceeds the maximum of 0.25, a cdr_dist_bits of 100 is
  // refused while 101 is taken, and a pattern length of 33 leaves pattern_on at 0.
  const std::vector<Case> cases = {
      {"(vmeas_det_bits 7)", [](const cdr_state *c) { return c->vmeas_bits; }, 7},
      {"(meas_delay 1e-9)", [](const cdr_state *c) { return c->meas_delay; }, 800},
      {"(cdr_dphased 0.1)", [](const cdr_state *c) { return c->dphase; }, 6},
      {"(cdr_dphase 4)", [](const cdr_state *c) { return c->dphase; }, 4},
      {"(cdr_freeze 99)", [](const cdr_state *c) { return c->freeze; }, 99},
      {"(meas_delay_bits 10)", [](const cdr_state *c) { return c->meas_delay; }, 640},
      {"(cdr_phase_offset 5)", [](const cdr_state *c) { return c->offset_thresh; }, 5},
      {"(cdr_fix_phase_offset -0.1)", [](const cdr_state *c) { return c->fix_offset; }, -6},
      {"(cdr_phase_offset_ui 3)", [](const cdr_state *c) { return c->offset_ui_mode * 10 + c->offset_thresh; }, 13},
      {"(cdr_phase_offset_corr_freq_mode 1)", [](const cdr_state *c) { return c->offset_run_mode; }, 1},
      {"(cdr_phase_offset_delay 12)", [](const cdr_state *c) { return c->offset_delay; }, 12},
      {"(cdr_phase_offset_off 1)", [](const cdr_state *c) { return c->offset_off; }, 1},
      {"(cdr_phase_offset_limit -0.25)", [](const cdr_state *c) { return c->offset_limit; }, 16},
      {"(cdr_v_pts 50)", [](const cdr_state *c) { return c->v_pts; }, 50},
      {"(cdr_v_pts 0)", [](const cdr_state *c) { return c->v_pts; }, 100},
      {"(corr_freq 5)", [](const cdr_state *c) { return c->corr_freq; }, 5},
      {"(cdr_counter 6)", [](const cdr_state *c) { return c->corr_freq; }, 6},
      {"(cdr_voters 4)", [](const cdr_state *c) { return c->voters; }, 4},
      {"(cdr_counter_on 1)", [](const cdr_state *c) { return c->run_mode; }, 0},
      {"(integ_freq 200)", [](const cdr_state *c) { return c->integ_freq; }, 200},
      {"(cdr_integ_sum_off 1)", [](const cdr_state *c) { return c->integ_sum_off; }, 1},
      {"(foffset 100)", [](const cdr_state *c) { return c->foff_period * c->foff_sign; }, 10000},
      {"(foffset -100)", [](const cdr_state *c) { return c->foff_period * c->foff_sign; }, -10000},
      {"(foffset 0)", [](const cdr_state *c) { return c->foff_period; }, 0},
      {"(lock_offset 0.2)", [](const cdr_state *c) { return c->lock_steps; }, 13},
      {"(lock_offset 0.3)", [](const cdr_state *c) { return c->lock_steps; }, 0},
      {"(cdr_auto_lock_offset_sign -1)", [](const cdr_state *c) { return c->lock_sign; }, -1},
      {"(cdr_lock_offset_freq 8)", [](const cdr_state *c) { return c->lock_freq; }, 8},
      {"(cdr_integ_adj_lock_offset 1)", [](const cdr_state *c) { return c->integ_lock; }, 1},
      {"(integ_adj_lock_offset 1)", [](const cdr_state *c) { return c->integ_lock; }, 0},
      {"(cdr_fix_xtclk 1)", [](const cdr_state *c) { return c->fix_xtclk; }, 1},
      {"(cdrinterpol 1)", [](const cdr_state *c) { return c->interpolate; }, 1},
      {"(cdr_off 1)", [](const cdr_state *c) { return c->cdr_off; }, 1},
      {"(fst_clk_align_off 1)", [](const cdr_state *c) { return c->align_on; }, 0},
      {"(cdr_vote_on_ui 4)", [](const cdr_state *c) { return c->vote_ui; }, 4},
      {"(cdr_vote_on_ui_integ 2)", [](const cdr_state *c) { return c->vote_integ; }, 2},
      {"(cdr_use_b0 1)", [](const cdr_state *c) { return c->use_b0; }, 1},
      {"(cdr_dist_bits 100)", [](const cdr_state *c) { return c->dist_bits; }, 512},
      {"(cdr_dist_bits 101)", [](const cdr_state *c) { return c->dist_bits; }, 101},
      {"(cdr_pam 4)", [](const cdr_state *c) { return c->levels; }, 4},
      {"(cdr_pam 1)", [](const cdr_state *c) { return c->levels; }, 2},
      {"(cdr_pam -3)", [](const cdr_state *c) { return c->levels; }, 2},
      {"(cdr_use_true_clk 1)", [](const cdr_state *c) { return c->true_clk; }, 1},
      {"(cdr_patternlen 4)", [](const cdr_state *c) { return c->pattern_on * 100 + arr_rows(c->dec_hist); }, 104},
      {"(cdr_patternlen 33)", [](const cdr_state *c) { return c->pattern_on; }, 0},
      {"(cdr_patternlen -2)", [](const cdr_state *c) { return c->pattern_on; }, 0},
      {"(cdr_IQsample 16)", [](const cdr_state *c) { return arr_rows(c->iq_centre) + arr_rows(c->iq_tick); }, 32},
      {"(res 0)", [](const cdr_state *c) { return c->res; }, 64},
      {"(res -8)", [](const cdr_state *c) { return c->res; }, 64},
      {"(max_lock_offset 2)", [](const cdr_state *c) { return c->max_lock_offset; }, 0.25},
      {"(max_lock_offset 0.5)", [](const cdr_state *c) { return c->max_lock_offset; }, 0.5},
      {"(unknown_keyword 5)", [](const cdr_state *c) { return c->corr_freq; }, 3},
  };
  for (const auto &c : cases) {
    // A fresh record per case keeps one keyword's setting from reaching the next case.
    Cdr cdr = parsed(std::string("(rx ") + c.params + ")");
    EXPECT_DOUBLE_EQ(c.field(cdr.get()), c.expected) << c.params;
  }
}

TEST(Cdr, Drelan2KnowsOnlyItsOwnKeywords) {
  // Both forms read this same text, so each difference below comes from the form alone.
  const std::string params =
      "(rx (cdr_freeze 9) (cdr_counter 7) (cdr_counter_on 1) (cdr_use_b0 1) (cdr_pam 4) "
      "(cdr_integ_adj_lock_offset 1) (integ_adj_lock_offset 2) (corr_freq 5) (cdr_vote_on_ui 3) "
      "(cdr_patternlen 3) (cdr_use_true_clk 1) (integ_freq 10))";
  Cdr d = parsed(params, DFECDR_DRELAN2);
  EXPECT_EQ(d->freeze, 0);
  EXPECT_EQ(d->corr_freq, 5);
  EXPECT_TRUE(d->run_mode);
  EXPECT_FALSE(d->use_b0);
  EXPECT_EQ(d->levels, 2);
  // Each form has its own keyword for this field: this one takes 2 from integ_adj_lock_offset, the
  // library form takes 1 from cdr_integ_adj_lock_offset.
  EXPECT_EQ(d->integ_lock, 2);
  EXPECT_EQ(d->vote_ui, 3);
  EXPECT_FALSE(d->pattern_on);
  EXPECT_FALSE(d->true_clk);
  EXPECT_EQ(d->integ_freq, 10);
  Cdr l = parsed(params, DFECDR_LIBRARY);
  EXPECT_EQ(l->freeze, 9);
  EXPECT_EQ(l->corr_freq, 5);  // "corr_freq" comes after "cdr_counter"
  EXPECT_EQ(l->integ_lock, 1);
}

TEST(Cdr, ResIsReadFirstWhateverItsPosition) {
  // res stands last, yet the two values before it are converted with 32: 100 UI * 32 = 3200 steps
  // and 0.25 * 32 = 8. Converting in text order with the default of 64 would give 6400 and 16.
  Cdr c = parsed("(rx (meas_delay_bits 100) (cdr_dphased 0.25) (res 32))");
  EXPECT_EQ(c->res, 32);
  EXPECT_EQ(c->centre, 16);
  EXPECT_DOUBLE_EQ(c->phase_step, 2.5e-12);
  EXPECT_EQ(c->meas_delay, 3200);
  EXPECT_EQ(c->dphase, 8);
  Cdr k = parsed("(rx (res 32))");
  // The steps are now 2.5 ps long, so the same count lasts 100 ns, or 1250 UI, instead of 50 ns.
  EXPECT_EQ(k->meas_delay, 40000);  // keeps its phase-step count
}

TEST(Cdr, LockOffsetIsTestedAgainstTheNewMaximum) {
  // 0.4 would fail against the default maximum of 0.25; it passes because max_lock_offset applies
  // although it comes later. 0.4 * 64 = 25.6, rounded to 26.
  Cdr c = parsed("(rx (lock_offset 0.4) (max_lock_offset 0.5))");
  EXPECT_DOUBLE_EQ(c->lock_offset, 0.4);
  EXPECT_EQ(c->lock_steps, 26);
  dfecdr_test::TempDir dir;
  const std::string file = dir.write("lock.txt", "(lock_offset -0.1)");
  Cdr f = parsed("(rx (lock_offset_file " + file + "))");
  // A negative offset is wrapped into one UI: -0.1 * 64 rounds to -6, and 64 - 6 = 58.
  EXPECT_EQ(f->lock_steps, 58);
  // Neither source yields an offset: the file can't be read and 0.3 is above the default maximum,
  // so the offset stays 0.
  Cdr bad = parsed("(rx (lock_offset_file " + dir.file("missing") + ") (lock_offset 0.3))");
  EXPECT_EQ(bad->lock_offset, 0.0);
  EXPECT_EQ(bad->lock_steps, 0);
}

TEST(Cdr, KeywordsWithoutValueAreSkipped) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    // A nested list such as (5) doesn't count as a value either, so corr_freq keeps its default of
    // 3. Without a file name no trace is opened, and without numbers sj1 adds no tone.
    Cdr c = parsed("(rx (res) (max_lock_offset) (lock_offset_file) (mu) (meas_delay) (foffset) (lock_offset) "
                   "(cdr_out) (cdr_debug) (pjit_off) (sj1) (cdr_patternlen) (corr_freq (5)))",
                   form);
    EXPECT_EQ(c->res, 64);
    EXPECT_EQ(c->meas_delay, 40000);
    EXPECT_EQ(c->corr_freq, 3);
    EXPECT_EQ(c->trace, nullptr);
    EXPECT_EQ(c->tones, nullptr);
  }
}

TEST(Cdr, ConversionsToIntegersSaturate) {
  Cdr c = parsed("(rx (meas_delay_bits 99999999999) (cdr_dphased 1e30) (cdr_fix_phase_offset -1e30) "
                 "(cdr_phase_offset_limit 1e300) (foffset 1e-30) (vmeas_det_bits -99999999999))");
  // The product is formed in 64 bits because INT_MAX * 64 would overflow an int.
  EXPECT_EQ(c->meas_delay, int64_t{INT_MAX} * 64);  // the UI count saturates, the steps do not
  EXPECT_EQ(c->dphase, INT_MAX);
  EXPECT_EQ(c->fix_offset, INT_MIN);
  EXPECT_EQ(c->offset_limit, INT_MAX);
  EXPECT_EQ(c->foff_period, INT64_MAX);
  EXPECT_EQ(c->vmeas_bits, INT_MIN);
  // 1e300 s divided by 1.25 ps is beyond even the range of a double, so the limit has to hold for
  // an infinite quotient as well.
  Cdr m = parsed("(rx (meas_delay 1e300))");
  EXPECT_EQ(m->meas_delay, INT64_MAX);
}

TEST(Cdr, RepeatedTraceKeywordClosesTheFileItReplaces) {
  dfecdr_test::TempDir dir;
  // Descriptors are counted relative to this point, since the test process already has some open.
  const int before = open_fd_count();
  {
    Cdr c = parsed("(rx (cdr_out " + dir.file("a.txt") + ") (cdr_debug " + dir.file("b.txt") + ") (cdr_out " +
                   dir.file("c.txt") + "))");
    ASSERT_NE(c->trace, nullptr);
    // cdr_out and cdr_debug share the one trace slot: three files were opened in turn, and only
    // the last may still be open. Leaving the block destroys the record, which must close that one
    // too.
    EXPECT_EQ(open_fd_count(), before + 1);
  }
  EXPECT_EQ(open_fd_count(), before);
}

TEST(Cdr, RepeatedRingKeywordsDoNotLeak) {
  // The last length given wins for both rings. The row counts can't show whether the replaced
  // rings were released; that takes a leak checker running this test.
  Cdr c = parsed("(rx (cdr_patternlen 3) (cdr_patternlen 5) (cdr_IQsample 4) (cdr_IQsample 8))");
  EXPECT_EQ(arr_rows(c->dec_hist), 5);
  EXPECT_EQ(arr_rows(c->iq_tick), 8);
}

TEST(Cdr, ParseFailuresLeaveTheRecord) {
  Cdr c(cdr_new(80e-12, 1e-12, 0, 0));
  // A text without its enclosing parentheses is refused as a whole, so corr_freq is still 3
  // afterwards.
  EXPECT_EQ(cdr_parse_params(c.get(), "corr_freq 5"), 0);
  EXPECT_EQ(cdr_parse_params(c.get(), nullptr), 0);
  EXPECT_EQ(cdr_parse_params(nullptr, "(rx (corr_freq 5))"), 0);
  EXPECT_EQ(c->corr_freq, 3);
  // Parsing twice adds the tones of both texts.
  cdr_parse_params(c.get(), "(rx (sj1 0.01 0.1))");
  cdr_parse_params(c.get(), "(rx (sj1 0.02 0.1))");
  ASSERT_NE(c->tones, nullptr);
  EXPECT_NE(c->tones->next, nullptr);
}

TEST(Cdr, AccessorsAnswerNull) {
  // Starting at 5 shows that the zeros are written by the call even though it reports failure.
  double lo = 5, hi = 5;
  EXPECT_EQ(cdr_get_range(nullptr, &lo, &hi), 0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.0);
  EXPECT_EQ(cdr_get_bit_time(nullptr), 0.0);
  EXPECT_EQ(cdr_get_phase_step(nullptr), 0.0);
  EXPECT_EQ(cdr_get_res(nullptr), 0);
  EXPECT_EQ(cdr_get_ui_count(nullptr), 0);
  EXPECT_EQ(cdr_last_tick_time(nullptr), 0.0);
  EXPECT_EQ(cdr_next_tick(nullptr), 0);
  EXPECT_EQ(cdr_next_tick_ext(nullptr), 0);
  EXPECT_EQ(cdr_levels_copy(nullptr), nullptr);
  EXPECT_EQ(cdr_set_dphase(nullptr, 2), 0);
  EXPECT_EQ(cdr_3state_result(nullptr, nullptr), 0);
  EXPECT_EQ(cdr_start(nullptr), 0);
  EXPECT_EQ(cdr_push_sample(nullptr, 1), 0);
  EXPECT_EQ(cdr_next_phase(nullptr, nullptr), -1);
  cdr_free(nullptr);
  // A record that exists but hasn't started answers differently from a null one: the tick queries
  // return -1 here, against 0 above.
  Cdr c(cdr_new(80e-12, 1e-12, 0, 0));
  EXPECT_EQ(cdr_push_sample(c.get(), 1), 0);  // no resampler before cdr_start
  EXPECT_EQ(cdr_next_phase(c.get(), nullptr), -1);
  EXPECT_EQ(cdr_get_range(c.get(), &lo, &hi), 0);
  EXPECT_EQ(cdr_last_tick_time(c.get()), -1.0);
  EXPECT_EQ(cdr_next_tick(c.get()), -1);
  ASSERT_EQ(cdr_start(c.get()), 1);
  // The second cdr_start must succeed and keep this very object; a new resampler would lose the
  // position in the samples already pushed.
  phase_resampler *rs = c->resampler;
  EXPECT_EQ(cdr_start(c.get()), 1);
  EXPECT_EQ(c->resampler, rs);  // the sample stream is never restarted
  EXPECT_EQ(cdr_get_bit_time(c.get()), 80e-12);
}

TEST(Cdr, ThreeStateResultReportsEachResultOnce) {
  Cdr c(cdr_new(80e-12, 1e-12, 0, 0));
  // The result is planted by hand, so no samples need to run.
  c->st3_result = -1;
  c->st3_index = 500;
  int64_t seen = 0;
  // Asking without an index pointer only peeks. The next call, which takes the index, still gets
  // -1 and uses the result up, so the third returns 0.
  EXPECT_EQ(cdr_3state_result(c.get(), nullptr), -1);
  EXPECT_EQ(cdr_3state_result(c.get(), &seen), -1);
  EXPECT_EQ(seen, 500);
  EXPECT_EQ(cdr_3state_result(c.get(), &seen), 0);
}

}  // namespace
