/*
 * Drives the parts of the clock recovery loop one at a time by setting cdr_state fields directly
 * and calling the loop functions, without running whole waveforms. A vote of +1 (late) shortens
 * the UI and -1 (early) lengthens it, through a run detector or counter plus an integrator; while
 * external ticks are listed the votes can move the phase offset instead. The rest covers the tick
 * list, the level table, and the histograms that learn the top level and the lock offset. Several
 * results differ between the library and drelan2 forms, so the form given to make matters.
 */
#include "dfecdr/cdr_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dfecdr/arr.h"
#include "dfecdr/ptree.h"
#include "test_support.h"

namespace {

using dfecdr_test::Cdr;

Cdr make(int32_t res = 64, dfecdr_form form = DFECDR_LIBRARY) {
  return Cdr(cdr_new(80e-12, 1e-12, res, 0, form));
}

// Reads the payloads as int64_t, so it fits tick lists only; a null list gives an empty vector.
std::vector<int64_t> ticks_of(const ptree_node *list) {
  std::vector<int64_t> out;
  for (const ptree_node *n = ptree_first_child(list); n != nullptr; n = ptree_next(n))
    out.push_back(*static_cast<const int64_t *>(ptree_payload(n)));
  return out;
}

using dfecdr_test::set_measured;

TEST(CdrLoop, SetLockOffset) {
  struct Case {
    int32_t res;
    double x;
    int accepted;
    int32_t steps;
  };
  // Accepted offsets are rounded to steps and wrapped into one UI: 0.2 * 64 = 12.8 gives 13, and
  // -0.1 * 64 = -6.4 gives -6, stored as 58. With 20 steps, 2.5 becomes 2 and -2.5 becomes 18. A
  // quarter UI and NaN are refused and leave lock_steps at 0.
  for (const Case &c : {Case{64, 0.25, 0, 0}, Case{64, 0.2, 1, 13}, Case{64, -0.1, 1, 58}, Case{20, 0.125, 1, 2},
                        Case{20, -0.125, 1, 18}, Case{64, NAN, 0, 0}}) {
    Cdr cdr = make(c.res);
    EXPECT_EQ(cdr_set_lock_offset(cdr.get(), c.x), c.accepted) << c.res << " " << c.x;
    EXPECT_EQ(cdr->lock_steps, c.steps) << c.res << " " << c.x;
  }
  EXPECT_EQ(cdr_set_lock_offset(nullptr, 0.1), 0);
}

TEST(CdrLoop, RunDetectorCorrectsAfterCorrFreqEqualVotes) {
  Cdr c = make();
  std::vector<int32_t> lengths;
  for (int32_t v : {+1, +1, -1, +1, +1, +1}) {
    // Starting at -1 shows that both outputs are written on each call, including the one that
    // becomes 0.
    int32_t early = -1, late = -1;
    cdr_phase_update(c.get(), v, &early, &late);
    EXPECT_EQ(late, v > 0 ? 1 : 0);
    EXPECT_EQ(early, v < 0 ? 1 : 0);
    lengths.push_back(c->ui_len);
  }
  // The early vote in third place breaks the run, so the count starts again and the third late
  // vote after it takes the step.
  EXPECT_EQ(lengths, (std::vector<int32_t>{64, 64, 64, 64, 64, 63}));
  EXPECT_EQ(c->total_corr, -1);
  EXPECT_EQ(c->vote_sum, 4);  // late minus early
}

TEST(CdrLoop, RunDetectorStepsByOneInTheLibraryAndByDphaseInDrelan2) {
  for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
    Cdr c = make(64, form);
    c->dphase = 4;
    // Keeps the integrator out, so that the change in length comes from the run detector alone.
    c->integ_freq = 0;
    for (int i = 0; i < 3; ++i) cdr_phase_update(c.get(), -1, nullptr, nullptr);
    EXPECT_EQ(c->ui_len, form == DFECDR_LIBRARY ? 65 : 68);
  }
}

TEST(CdrLoop, UpDownCounter) {
  Cdr c = make();
  c->run_mode = false;
  c->dphase = 2;
  std::vector<int32_t> lengths;
  // The opposite vote takes one back instead of clearing the count: 1, 2, 1, 2, 3. The last vote
  // reaches the threshold, and this mode moves by dphase in the library form as well.
  for (int32_t v : {-1, -1, +1, -1, -1}) {
    cdr_phase_update(c.get(), v, nullptr, nullptr);
    lengths.push_back(c->ui_len);
  }
  EXPECT_EQ(lengths, (std::vector<int32_t>{64, 64, 64, 64, 66}));
  // With voters each round of two votes adds its sign on top of its own sum.
  Cdr r = make();
  r->run_mode = false;
  r->voters = 2;
  r->corr_freq = 4;
  cdr_phase_update(r.get(), -1, nullptr, nullptr);
  cdr_phase_update(r.get(), -1, nullptr, nullptr);
  // Two early votes count 2 and the sign of their round 1 more, which stays under corr_freq 4. The
  // second round brings the sum to 6, giving one step and a cleared sum.
  EXPECT_EQ(r->voter_acc, 3);
  EXPECT_EQ(r->ui_len, 64);
  cdr_phase_update(r.get(), -1, nullptr, nullptr);
  cdr_phase_update(r.get(), -1, nullptr, nullptr);
  EXPECT_EQ(r->voter_acc, 0);
  EXPECT_EQ(r->ui_len, 65);
}

TEST(CdrLoop, IntegratorOfBothForms) {
  // Library: fires when the sum reaches integ_freq, then clears it.
  Cdr lib = make();
  lib->integ_freq = 3;
  // A run threshold this high keeps the run detector silent, leaving the integrator as the sole
  // cause of a correction.
  lib->corr_freq = 1000;
  for (int i = 0; i < 3; ++i) cdr_phase_update(lib.get(), +1, nullptr, nullptr);
  EXPECT_EQ(lib->ui_len, 63);
  EXPECT_EQ(lib->integ_sum, 0);
  // drelan2: fires every integ_freq transitions and keeps its sum.
  Cdr dre = make(64, DFECDR_DRELAN2);
  dre->integ_freq = 4;
  dre->corr_freq = 1000;
  for (int32_t v : {+1, -1, +1, +1}) cdr_phase_update(dre.get(), v, nullptr, nullptr);
  EXPECT_EQ(dre->ui_len, 63);
  // The four votes sum to +2, so the clock is late and one step is taken off; the count restarts
  // but the sum stays for the next period.
  EXPECT_EQ(dre->integ_sum, 2);
  EXPECT_EQ(dre->integ_count, 0);
  // With the lock-offset option the lock offset moves by dphase / res against the sum.
  Cdr lock = make(64, DFECDR_DRELAN2);
  lock->integ_freq = 2;
  lock->integ_lock = 1;
  lock->corr_freq = 1000;
  cdr_phase_update(lock.get(), +1, nullptr, nullptr);
  cdr_phase_update(lock.get(), +1, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(lock->lock_offset, -1.0 / 64);
  // One step earlier wraps to 64 - 1 = 63, while the UI length is left alone.
  EXPECT_EQ(lock->lock_steps, 63);
  EXPECT_EQ(lock->ui_len, 64);
}

TEST(CdrLoop, FreezeStopsTheLibraryLoop) {
  Cdr c = make();
  c->freeze = 10;
  // One UI past the freeze point; the three late votes below would otherwise shorten the UI to 63.
  c->ui_count = 11;
  for (int i = 0; i < 3; ++i) cdr_phase_update(c.get(), +1, nullptr, nullptr);
  EXPECT_EQ(c->ui_len, 64);
}

TEST(CdrLoop, PhaseOffsetMovesAreBounded) {
  Cdr c = make();
  c->offset_limit = 3;
  c->dphase = 2;
  std::vector<int32_t> offsets;
  for (int i = 0; i < 3; ++i) {
    c->offset_pending = 1;  // late
    cdr_phase_offset_move(c.get());
    offsets.push_back(c->phase_offset);
  }
  // Late votes move the offset down by dphase: -2, then -4 held at the limit of -3.
  EXPECT_EQ(offsets, (std::vector<int32_t>{-2, -3, -3}));
  c->fix_offset = 5;
  cdr_phase_offset_move(c.get());
  // A fixed offset replaces the tracked one and is not held to offset_limit.
  EXPECT_EQ(c->phase_offset, 5);
}

TEST(CdrLoop, VotesGoToThePhaseOffsetWhileTicksAreListed) {
  Cdr c = make();
  const double times[] = {1e-9};
  cdr_set_clock_times(c.get(), times, 1);
  ASSERT_NE(c->tick_list, nullptr);
  c->offset_thresh = 2;
  cdr_phase_update(c.get(), -1, nullptr, nullptr);  // before the offset delay: the normal path
  EXPECT_EQ(c->early_run, 1);
  c->ui_count = 1;
  cdr_phase_update(c.get(), +1, nullptr, nullptr);
  EXPECT_EQ(c->phase_offset, 0);
  cdr_phase_update(c.get(), +1, nullptr, nullptr);
  // Two late votes reach offset_thresh and move the offset by one step; the UI length stays at 64
  // because these votes bypass the normal path.
  EXPECT_EQ(c->phase_offset, -1);
  EXPECT_EQ(c->ui_len, 64);
  c->offset_off = true;
  cdr_phase_update(c.get(), +1, nullptr, nullptr);
  cdr_phase_update(c.get(), +1, nullptr, nullptr);
  EXPECT_EQ(c->phase_offset, -1);
}

TEST(CdrLoop, ClockTimesThinAndFill) {
  Cdr thin = make();
  thin->fix_xtclk = 1;
  const double close[] = {999 * 1.25e-12, 1009 * 1.25e-12};  // ticks 1000 and 1010 after the shift
  cdr_set_clock_times(thin.get(), close, 2);
  // Ticks 10 steps apart are too close for a UI of 64, and the later one is kept.
  EXPECT_EQ(ticks_of(thin->tick_list), (std::vector<int64_t>{1010}));

  Cdr fill = make();
  fill->fix_xtclk = 1;
  const double apart[] = {99 * 1.25e-12, 299 * 1.25e-12};
  cdr_set_clock_times(fill.get(), apart, 2);
  // The gap of 200 steps is about three UI, so two ticks are added 64 apart and the last interval
  // takes the remainder, 72 steps.
  EXPECT_EQ(ticks_of(fill->tick_list), (std::vector<int64_t>{100, 164, 228, 300}));

  // Without fix_xtclk the list is taken as given, up to the first later time <= 0.
  Cdr plain = make();
  plain->cur_index = 101;
  const double times[] = {100 * 1.25e-12, 200 * 1.25e-12, 0, 300 * 1.25e-12};
  cdr_set_clock_times(plain.get(), times, 4);
  // The first time falls on step 101, which is already current, so it moves to 102. The zero ends
  // the list, so the fourth time is not taken.
  EXPECT_EQ(ticks_of(plain->tick_list), (std::vector<int64_t>{102, 201}));  // 101 is the current step
  EXPECT_EQ(cdr_ticks_fill(plain.get(), plain->tick_list), nullptr);
  const double none[] = {0, 1e-9};
  Cdr untouched = make();
  cdr_set_clock_times(untouched.get(), none, 2);
  // A first time of 0 leaves the CDR without a list, even though a valid time follows.
  EXPECT_EQ(untouched->tick_list, nullptr);
  Cdr dre = make(64, DFECDR_DRELAN2);
  cdr_set_clock_times(dre.get(), apart, 2);
  // The drelan2 form takes no external clock times.
  EXPECT_EQ(dre->tick_list, nullptr);
}

TEST(CdrLoop, FillLeavesAStrayFarFutureGapUnfilled) {
  // Ticks 100 and 300, then one at a time far beyond any clock (phase step 1 s): the first gap is
  // filled every UI, the stray one allocates nothing and keeps its ends.
  Cdr c = make();
  c->phase_step = 1;
  c->fix_xtclk = 1;
  const double stray[] = {99, 299, 1e15};
  cdr_set_clock_times(c.get(), stray, 3);
  // Filling the last gap would need more than 1e13 nodes.
  EXPECT_EQ(ticks_of(c->tick_list), (std::vector<int64_t>{100, 164, 228, 300, 1000000000000001}));
  // A gap of exactly kMaxFillUis UI is still filled.
  Cdr full = make();
  full->phase_step = 1;
  full->fix_xtclk = 1;
  const double longest[] = {99, 99 + 64.0 * kMaxFillUis};
  cdr_set_clock_times(full.get(), longest, 2);
  const std::vector<int64_t> filled = ticks_of(full->tick_list);
  // kMaxFillUis intervals have one more end than their number, hence the + 1.
  ASSERT_EQ(filled.size(), static_cast<size_t>(kMaxFillUis) + 1);
  EXPECT_EQ(filled[1] - filled[0], 64);
  EXPECT_EQ(filled.back(), 100 + 64 * kMaxFillUis);
}

TEST(CdrLoop, TickListAdvance) {
  Cdr c = make(8);
  const double times[] = {99, 109, 119, 129};
  c->phase_step = 1;
  cdr_set_clock_times(c.get(), times, 4);  // ticks 100, 110, 120, 130
  EXPECT_EQ(cdr_tick_list_advance(c.get(), 90), 0);
  EXPECT_EQ(cdr_tick_list_advance(c.get(), 100), 1);
  EXPECT_TRUE(c->ext_ring_new);
  EXPECT_EQ(c->ext_tick, 100);
  // The next external tick is expected one UI of 8 steps after the match.
  EXPECT_EQ(c->next_ext, 108);
  EXPECT_EQ(cdr_tick_list_advance(c.get(), 105), 0);
  EXPECT_EQ(cdr_tick_list_advance(c.get(), 120), 1);
  EXPECT_FALSE(c->ext_ring_new);
  EXPECT_EQ(arr_get(c->ext_ring, 0, 0), 120);
  // Row 0 is the newest match and row 1 the one before it. Tick 110 was jumped over without being
  // matched, so it never enters the ring.
  EXPECT_EQ(arr_get(c->ext_ring, 1, 0), 100);
  // Everything before the predecessor of the match is gone.
  EXPECT_EQ(ticks_of(c->tick_list), (std::vector<int64_t>{110, 120, 130}));
  EXPECT_EQ(cdr_tick_list_advance(c.get(), 200), 1);  // the list was passed
}

TEST(CdrLoop, ThreeStateTable) {
  struct Case {
    int32_t b, c, d, a, expected;
  };
  Cdr cdr = make();
  // The table is not symmetric: 0, 0, 1 with a = 0 gives 0, but its complement 1, 1, 0 with a = 1
  // gives 1. A rule that merely mirrors signs would break the first case.
  for (const Case &k : {Case{0, 0, 1, 0, 0}, Case{0, 0, 1, 1, -1}, Case{1, 1, 0, 0, -1}, Case{1, 1, 0, 1, 1},
                        Case{0, 1, 0, 0, 1}, Case{0, 1, 0, 1, -1}, Case{1, 0, 1, 0, -1}, Case{1, 0, 1, 1, 1}}) {
    arr_set_int(cdr->ring3, 0, 0, k.b);
    arr_set_int(cdr->ring3, 1, 0, k.c);
    arr_set_int(cdr->ring3, 2, 0, k.d);
    cdr->cur_index = 77;
    cdr_3state_update(cdr.get(), k.a);
    EXPECT_EQ(cdr->st3_result, k.expected) << k.b << k.c << k.d << " a=" << k.a;
    EXPECT_EQ(cdr->st3_index, 77);
  }
}

TEST(CdrLoop, PatternFilterAcceptsARunFollowedByAChange) {
  Cdr c = make();
  c->pattern_on = true;
  c->dec_hist = arr_new_int(4, 1);
  struct Case {
    std::vector<int32_t> pushes;  // oldest first
    int accepted;
  };
  for (const Case &k : {Case{{1, 1, 1, -1}, 1}, Case{{1, -1, 1, -1}, 0}, Case{{1, 1, -1, -1}, 0},
                        Case{{-1, -1, -1, 1}, 1}}) {
    // Four pushes fill the four rows, so nothing of the previous case remains in the history.
    for (int32_t v : k.pushes) arr_push_int(c->dec_hist, 0, 0, v);
    EXPECT_EQ(cdr_pattern_accept(c.get()), k.accepted);
  }
  c->pattern_on = false;
  EXPECT_EQ(cdr_pattern_accept(c.get()), 1);
}

TEST(CdrLoop, LevelsOnTheVoltageGrid) {
  Cdr c = make();
  EXPECT_EQ(cdr_build_levels(c.get(), 1), nullptr);  // not measured yet
  set_measured(c.get(), -1, 1);
  arr *tab = cdr_build_levels(c.get(), 1);
  ASSERT_NE(tab, nullptr);
  // Grid index 50 of 0 .. 99 turned back into volts over the range -1 .. 1, about 0.0101. The
  // lower level mirrors the upper one around it, at about -0.88.
  const double t = 50.0 * 2 / 99 - 1;
  EXPECT_DOUBLE_EQ(arr_get(tab, 1, 0), 0.9);
  EXPECT_DOUBLE_EQ(arr_get(tab, 0, 0), 0.9 - 2 * (0.9 - t));
  EXPECT_EQ(arr_get(tab, 1, 1), 94);  // trunc(1.9 / 2 * 99)
  // With 0 an existing table is returned as it is; 1 asks for a new build.
  EXPECT_EQ(cdr_build_levels(c.get(), 0), tab);
  int32_t row = -1;
  EXPECT_EQ(cdr_nearest_level(c.get(), 90, &row), 94);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(cdr_level_index(c.get(), 60), 1);
  c->use_b0 = true;
  // The lower level lies at grid index 5, so 10 is nearest to row 0.
  EXPECT_EQ(cdr_level_index(c.get(), 10), 0);
  arr *copy = cdr_levels_copy(c.get());
  EXPECT_EQ(arr_cols(copy), 1);
  EXPECT_DOUBLE_EQ(arr_get(copy, 1, 0), 0.9);
  // The copy holds the volts column alone and belongs to the caller, unlike tab, which stays with
  // the CDR.
  arr_free(copy);
}

TEST(CdrLoop, ZeroRangeLearnsNoLevels) {
  Cdr c = make();
  set_measured(c.get(), 0.3, 0.3);
  c->use_b0 = true;
  // Grid positions are divided by the measured range, so a range of zero can have no levels.
  EXPECT_EQ(cdr_build_levels(c.get(), 1), nullptr);
  for (int i = 0; i < 2000; ++i) cdr_b0_learn(c.get(), 0.3);
  EXPECT_EQ(c->b0_hist, nullptr);
  EXPECT_EQ(c->b0, -1);
  EXPECT_EQ(cdr_level_index(c.get(), 0), -1);
}

TEST(CdrLoop, B0LearningRelearnsTheTopLevel) {
  Cdr c = make();
  set_measured(c.get(), -1, 1);
  c->use_b0 = true;
  c->dist_bits = 200;
  cdr_build_levels(c.get(), 1);
  for (int i = 0; i < 200; ++i) cdr_b0_learn(c.get(), (i % 2) ? 0.8 : -0.8);
  EXPECT_EQ(c->b0, -1);  // learned at the next centre value
  cdr_b0_learn(c.get(), 0.8);
  // The learned level is a histogram bin of 0.005 V, so it may miss 0.8 by about one bin.
  EXPECT_NEAR(c->b0, 0.8, 0.0051);
  EXPECT_NEAR(arr_get(c->level_tab, 1, 0), c->b0, 1e-12);
  EXPECT_EQ(c->b0_count, 1);
  // Outliers and non-finite values never become bins.
  cdr_b0_learn(c.get(), 1e12);
  cdr_b0_learn(c.get(), NAN);
  // At 0.005 V per row, 1e12 would ask for 2e14 rows; the row count shows that it was dropped.
  EXPECT_EQ(arr_rows(c->b0_hist), 1 + 160 - 0);  // rows 0 .. 160 (0.8 / 0.005)
}

TEST(CdrLoop, B0AtOrBelowZeroCountsAsNotLearned) {
  Cdr c = make();
  set_measured(c.get(), -1, -0.2);
  c->use_b0 = true;
  c->dist_bits = 101;
  cdr_build_levels(c.get(), 1);
  arr *before = c->level_tab;
  // One call more than dist_bits, because learning happens on the call after the count is full.
  // The upper cluster at -0.3 is not positive, so b0 keeps -1, its mark for not learned, and the
  // table is not rebuilt.
  for (int i = 0; i < 102; ++i) cdr_b0_learn(c.get(), (i % 2) ? -0.3 : -0.9);
  EXPECT_EQ(c->b0, -1);
  EXPECT_EQ(c->level_tab, before);
}

TEST(CdrLoop, LockOffsetTrackingAndUpdate) {
  Cdr c = make(8);
  set_measured(c.get(), -1, 1);
  c->lock_freq = 2;
  const double t = cdr_threshold_volts(c.get());
  // A crossing from two bins below the threshold to two above at phase 6: rows 2, 2 and the
  // bins strictly between (-1, 0, 1) at that column.
  cdr_lock_offset_track(c.get(), 5, t - 0.0125);
  cdr_lock_offset_track(c.get(), 6, t + 0.0125);
  EXPECT_EQ(arr_get_int(c->lock_hist, 2, 5), 1);
  EXPECT_EQ(arr_get_int(c->lock_hist, 2, 6), 1);
  // Rows hold the distance from the threshold without its sign, so bins -1 and +1 both land in row
  // 1, while bin 0 counts once.
  EXPECT_EQ(arr_get_int(c->lock_hist, 1, 6), 2);
  EXPECT_EQ(arr_get_int(c->lock_hist, 0, 6), 1);
  cdr_lock_offset_track(c.get(), 7, 1e12);  // an outlier adds nothing
  EXPECT_EQ(arr_col_hi(c->lock_hist), 6);
  // The outlier does not replace the previous bin either, so the next crossing still starts from
  // 2.
  EXPECT_EQ(c->lock_prev, 2);
}

TEST(CdrLoop, LockOffsetUpdateFollowsTheCrossingMedian) {
  Cdr c = make(8);
  set_measured(c.get(), -1, 1);
  c->lock_freq = 2;
  c->lock_hist = arr_new_int(1, 1);
  // Six entries, four of them in column 6, put the median there.
  arr_add_int(c->lock_hist, 0, 6, 4);
  arr_add_int(c->lock_hist, 0, 7, 2);
  cdr_lock_offset_update(c.get());
  EXPECT_NE(c->lock_hist, nullptr);  // every lock_freq ticks only
  // Median column 6 beyond the centre 4: the lock offset moves one step earlier.
  cdr_lock_offset_update(c.get());
  // The second call reaches lock_freq, uses up the histogram and restarts the count, so the next
  // estimate begins with fresh data.
  EXPECT_EQ(c->lock_hist, nullptr);
  EXPECT_EQ(c->lock_count, 0);
  EXPECT_DOUBLE_EQ(c->lock_offset, -1.0 / 8);
  EXPECT_EQ(c->lock_steps, 7);
}

TEST(CdrLoop, HistMedianColumn) {
  arr *h = arr_new_int(1, 6);
  for (int col : {1, 2, 2, 4}) arr_add_int(h, 0, col, 1);
  int32_t first = -5;
  // The running sums from the left are 1, 3, 3, 4, so half of the four entries is reached in
  // column 2. Swapping the bounds scans from the right, which gives the same median but column 4
  // as the first occupied one.
  EXPECT_EQ(hist_median_col(h, 0, 0, 5, &first), 2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(hist_median_col(h, 0, 5, 0, &first), 2);
  EXPECT_EQ(first, 4);
  arr_free(h);
  EXPECT_EQ(hist_median_col(nullptr, 0, 0, 1, &first), -1);
}

}  // namespace
