/*
 * Drives a GetWave state built from a column of taps, optional limits and widths, and a parameter
 * root. Blocks are then filtered in place, and the state carries the sample history from one call
 * to the next. Two filters can do that work: the sampled one made with the state, or a block
 * filter made on first use when the sampled one is gone, so several tests release the sampled
 * filter to reach the second path. Expected outputs come from a plain tap sum, with a one-pole
 * recursion after it when the parameters hold an rc. Other tests cover training steps, the input
 * scale, the tap spacing and the boost extremes.
 */
#include "models/ffe_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/columns.h"
#include "common/owned.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "numerics/blkflt.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::column;

using korvex_test::Released;

// A GetWave state without limits over the taps at spb samples per UI.
ffe_state *make_state(const std::vector<double> &taps, int64_t spb,
                      const char *params = "(korvex)") {
  // The column and the tree are released when this function returns, so the state has to live on
  // its own copies of both.
  Released<tlmx> t(column(taps));
  Released<tnode> root(ffe_logger_root(tree_parse(params)));
  // A power of two, about 7.28 ps, keeps spb * dt exact, so dividing the UI by dt gives back the
  // whole number of samples.
  const double dt = std::ldexp(1.0, -37);
  return ffe_state_build(t.get(), nullptr, nullptr, 0, dt, static_cast<double>(spb) * dt, 0,
                         root.get());
}

// The same state without its sampled filter: it filters through the block filter.
ffe_state *make_block_state(const std::vector<double> &taps, int64_t spb,
                            const char *params = "(korvex)") {
  ffe_state *state = make_state(taps, spb, params);
  if (!state) return nullptr;
  // The pointer must be cleared after the release: a null filter is what selects the block filter,
  // and a stale one would still be used and released again with the state.
  obj_release(state->filter);
  state->filter = nullptr;
  return state;
}

// The fixed seed makes each call start the same sequence, so a run is repeatable and a shorter
// waveform is the beginning of a longer one. The values lie in [-1, 1).
std::vector<double> waveform(size_t n) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> x(n);
  for (double &v : x) v = level(random);
  return x;
}

// y[i] = sum_j t[j] x[i - spb j], zero before the start.
std::vector<double> direct_form(const std::vector<double> &x, const std::vector<double> &taps,
                                int64_t spb) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = 0; j < taps.size(); ++j) {
      // The index is signed because it goes below zero near the start. With spb 2, i = 3 and j = 2
      // it is -1, and the tap adds nothing; an unsigned difference would wrap to a huge index.
      const int64_t k = static_cast<int64_t>(i) - spb * static_cast<int64_t>(j);
      if (k >= 0) y[i] += taps[j] * x[static_cast<size_t>(k)];
    }
  return y;
}

// Stricter than comparing doubles: 0.0 and -0.0 differ here. The sizes are compared first so that
// memcmp stays inside both buffers.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FfeStateBuild, TheTapsAsAFilterOneUiApartWithCopiesOfEverything) {
  Released<tlmx> taps(column({-0.1, 0.7, -0.2})), limits(column({0.25, 1, 0.5})),
      widths(column({6, 6, 6}));
  Released<tnode> root(ffe_logger_root(tree_parse("(korvex (max_boost 0.1)(boost_states 2.7))")));
  const double dt = 1e-11;
  Released<ffe_state> state(
      ffe_state_build(taps.get(), limits.get(), widths.get(), 0, dt, 8 * dt, 1, root.get()));
  ASSERT_NE(state.get(), nullptr);
  ffe_state *s = state.get();
  EXPECT_EQ(s->spb, 8);
  EXPECT_EQ(ffe_state_from_handle(s), s);
  EXPECT_EQ(ffe_state_filter(s), s->filter);
  EXPECT_NE(s->taps, taps.get());
  // With a width of 6 the limit sits at code 63. Tap 0 is -0.1 / 0.25 x 63 = -25.2, giving -25,
  // and tap 1 is 0.7 / 1 x 63 = 44.1, giving 44.
  EXPECT_EQ(tlmx_get(s->codes, 0, 0), -25);
  EXPECT_EQ(tlmx_get(s->codes, 1, 0), 44);
  // Building makes the sampled filter alone; a block filter is made later, and just when there is
  // no sampled one.
  EXPECT_EQ(s->block_filter, nullptr);
  EXPECT_STREQ(tree_name(s->params), "korvex");
  EXPECT_NE(s->tree, root.get());
  EXPECT_EQ(s->max_boost, 0.1);
  // The count is cut to a whole number, 2.7 to 2, not rounded to 3.
  EXPECT_EQ(s->boost_states, 2);
  EXPECT_EQ(s->learning_length, kFfeBoostLearningUis);
  EXPECT_EQ(s->main_index, 1);
  // The filter's last tap reaches (ntaps - 1) spb samples back.
  EXPECT_EQ(tlmx_get(tdflt_num(s->filter), 2, 1), 16);

  // Three refusals that return null instead of a partial state: no taps, a UI of half a sample
  // interval, and no parameter root.
  EXPECT_EQ(ffe_state_build(nullptr, nullptr, nullptr, 0, dt, dt, 0, root.get()), nullptr);
  EXPECT_EQ(ffe_state_build(taps.get(), nullptr, nullptr, 0, dt, dt / 2, 0, root.get()), nullptr);
  EXPECT_EQ(ffe_state_build(taps.get(), nullptr, nullptr, 0, dt, dt, 0, nullptr), nullptr);
  // A filter reaching further back than a sampled filter's history: no state.
  EXPECT_EQ(ffe_state_build(taps.get(), nullptr, nullptr, 0, dt, 1e7 * dt, 0, root.get()), nullptr);
  // A parameter tree named like one of the logger root's own lists is still the one read.
  Released<tnode> files_root(ffe_logger_root(tree_parse("(Files (max_boost 0.5))")));
  Released<ffe_state> named(
      ffe_state_build(taps.get(), nullptr, nullptr, 0, dt, dt, 0, files_root.get()));
  ASSERT_NE(named.get(), nullptr);
  EXPECT_EQ(named.get()->max_boost, 0.5);
  // "rc" above 0 gives the RC low-pass at the sample interval; 50 time constants beyond the
  // bound of the RC tail give no state.
  EXPECT_EQ(s->rc, 0.0);
  EXPECT_EQ(s->rc_filter, nullptr);
  Released<tnode> rc_root(ffe_logger_root(tree_parse("(korvex (rc 20p))")));
  Released<ffe_state> rc(
      ffe_state_build(taps.get(), nullptr, nullptr, 0, dt, 8 * dt, 0, rc_root.get()));
  ASSERT_NE(rc.get(), nullptr);
  EXPECT_EQ(rc.get()->rc, 20e-12);
  ASSERT_NE(rc.get()->rc_filter, nullptr);
  EXPECT_EQ(tdflt_dt(rc.get()->rc_filter), dt);
  // The tail is 50 rc / dt in whole samples: 50 x 2 / 0.5 = 200. A zero rc or a zero dt gives no
  // tail, and a quotient too large for int64_t saturates.
  EXPECT_EQ(ffe_rc_tail(0.5, 2.0), 200);
  EXPECT_EQ(ffe_rc_tail(dt, 0.0), 0);
  EXPECT_EQ(ffe_rc_tail(0.0, 20e-12), 0);
  EXPECT_EQ(ffe_rc_tail(dt, 1e300), INT64_MAX);
  // An rc of 1 us is 100,000 sample intervals of 10 ps, so its tail would be 5,000,000 samples.
  Released<tnode> long_root(ffe_logger_root(tree_parse("(korvex (rc 1u))")));
  EXPECT_EQ(ffe_state_build(taps.get(), nullptr, nullptr, 0, dt, 8 * dt, 0, long_root.get()),
            nullptr);
  // Other records are no state.
  EXPECT_EQ(ffe_state_from_handle(root.get()), nullptr);
  // A handle is checked before it is used as a state: a tree record and null both come back as
  // null, while a real state comes back as the same pointer.
  EXPECT_EQ(ffe_state_from_handle(nullptr), nullptr);
}

TEST(FfeGetwaveBlock, FiltersThroughTheTapsOneUiApartFromAZeroHistory) {
  const std::vector<double> taps = {-0.05, 0.8, -0.15, 0.04, -0.01};
  const std::vector<double> x = waveform(3000);
  const std::vector<double> expected = direct_form(x, taps, 32);
  Released<ffe_state> state(make_state(taps, 32));
  // Filtering overwrites its buffer, so the input is copied and x stays available for the
  // reference.
  std::vector<double> y = x;
  ASSERT_EQ(
      ffe_getwave_block(y.data(), static_cast<int64_t>(y.size()), nullptr, state.get(), nullptr),
      1);
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-15) << i;
  EXPECT_EQ(state.get()->total_samples, 3000);
  // The sampled filter ran: no block filter was made beside it.
  EXPECT_EQ(state.get()->block_filter, nullptr);
}

TEST(FfeGetwaveBlock, TheOutputDoesNotDependOnHowTheBlocksAreCut) {
  const std::vector<double> taps = {0.1, -0.6, 0.2};
  const std::vector<double> x = waveform(4096);
  for (const char *params : {"(korvex)", "(korvex (rc 20p))"}) {
    Released<ffe_state> whole_state(make_state(taps, 16, params));
    std::vector<double> whole = x;
    ffe_filter_block(whole.data(), static_cast<int64_t>(whole.size()), nullptr, whole_state.get());
    // Blocks of 1 and 7 samples are shorter than the 16-sample tap spacing, so a tap has to reach
    // back over several earlier calls. None of 7, 511 and 513 divides 4096, so those runs end in a
    // shorter block: 511 leaves 8 samples, 513 leaves 505.
    for (size_t block : {1, 7, 511, 513}) {
      Released<ffe_state> state(make_state(taps, 16, params));
      std::vector<double> y = x;
      for (size_t start = 0; start < y.size(); start += block)
        ASSERT_EQ(ffe_filter_block(y.data() + start,
                                   static_cast<int64_t>(std::min(block, y.size() - start)), nullptr,
                                   state.get()),
                  1);
      // Bit equality, not a tolerance: the tap history and, with an rc, the last one-pole output
      // must both carry over exactly between calls.
      EXPECT_TRUE(same_bits(y, whole)) << params << " " << block;
      EXPECT_EQ(state.get()->total_samples, 4096);
    }
  }
}

TEST(FfeGetwaveBlock, AnRcRunsTheOnePoleAfterTheTapsAndTailsTheBlockImpulse) {
  const std::vector<double> taps = {-0.05, 0.8, -0.15};
  const std::vector<double> x = waveform(3000);
  const std::vector<double> fir = direct_form(x, taps, 32);
  Released<ffe_state> state(make_state(taps, 32, "(korvex (rc 20p))"));
  std::vector<double> y = x;
  ASSERT_EQ(ffe_filter_block(y.data(), static_cast<int64_t>(y.size()), nullptr, state.get()), 1);
  const double dt = state.get()->dt;
  // The pole for one sample interval: exp(-7.28 / 20) is about 0.695, so each output keeps 69.5%
  // of the previous one and takes 30.5% of the new tap sum. The two weights add to 1, which leaves
  // a constant level unchanged.
  const double a = std::exp(-dt / 20e-12);
  double expected = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    expected = a * expected + (1 - a) * fir[i];
    ASSERT_NEAR(y[i], expected, 1e-12) << i;
  }
  // Without the sampled filter the block filter runs. Its impulse: the zero-stuffed taps, 50
  // time constants of zeros after them, through the one-pole's impulse response (1 - a) a^k,
  // the RC filter's own. (The block filter starts primed with the first sample.)
  Released<ffe_state> block_state(make_block_state(taps, 32, "(korvex (rc 20p))"));
  // This run is needed to get the block filter made; its output is not compared, because the
  // priming gives it a different start from the zero history used above.
  std::vector<double> z = x;
  ASSERT_EQ(ffe_filter_block(z.data(), static_cast<int64_t>(z.size()), nullptr, block_state.get()),
            1);
  tlmx *impulse = block_state.get()->block_filter->impulse;
  const int64_t tail = ffe_rc_tail(dt, 20e-12);
  ASSERT_EQ(tail, 137);  // 50 x 20 ps / 2^-37 s
  // The last tap sits at row 64, so the taps take 65 rows and the tail brings the impulse to 202.
  ASSERT_EQ(impulse->rows, 2 * 32 + 1 + tail);
  for (int32_t i = 0; i < impulse->rows; ++i) {
    double u = 0;
    // Each tap starts its own decay at its own row. At row 40, tap 0 has decayed by a^40 and tap 1
    // by a^8, while tap 2 does not start until row 64.
    for (int32_t j = 0; j < 3 && 32 * j <= i; ++j) u += taps[j] * (1 - a) * std::pow(a, i - 32 * j);
    EXPECT_NEAR(tlmx_get(impulse, i, 0), u, 1e-12) << i;
  }
}

TEST(FfeGetwaveBlock, OneTapAtOneSamplePerUiStillFilters) {
  // Its one-row impulse is padded for the block filter, which needs two rows.
  Released<ffe_state> state(make_block_state({0.5}, 1));
  // Halving these values is exact in binary, so the result can be compared without a tolerance.
  std::vector<double> y = {1, -2, 4};
  ASSERT_EQ(ffe_filter_block(y.data(), 3, nullptr, state.get()), 1);
  EXPECT_EQ(y, (std::vector<double>{0.5, -1, 2}));
  EXPECT_EQ(blkflt_blocks(state.get()->block_filter) > 0, true);
}

TEST(FfeGetwaveBlock, MissingStateOrWave) {
  double x = 1;
  // Without a state the call reports success and leaves the samples as they are; a missing wave or
  // a length of zero, below, reports 0.
  EXPECT_EQ(ffe_getwave_block(&x, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x, 1);
  Released<ffe_state> state(make_state({0.5, 0.5}, 2));
  EXPECT_EQ(ffe_getwave_block(nullptr, 1, nullptr, state.get(), nullptr), 0);
  EXPECT_EQ(ffe_getwave_block(&x, 0, nullptr, state.get(), nullptr), 0);
  EXPECT_EQ(state.get()->block_filter, nullptr);
  EXPECT_EQ(ffe_train_step(nullptr, nullptr, 0), 0);
  EXPECT_EQ(ffe_state_close(nullptr), 1);
}

TEST(FfeTrainStep, PreparesTheFiltersOnceThenOnlyWhenTheTapsMove) {
  // Without a sampled filter: the block filter is made once, primed with the first sample.
  Released<ffe_state> state(make_block_state({0.5, 0.5}, 2));
  // The result says whether this call prepared a filter: 1 here, then 0 for the repeat, which must
  // keep the same block filter because the taps have not moved.
  EXPECT_EQ(ffe_train_step(state.get(), nullptr, 0.25), 1);
  blkflt *block = state.get()->block_filter;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(blkflt_initial(block), 0.25);
  EXPECT_EQ(ffe_train_step(state.get(), nullptr, 0.25), 0);
  EXPECT_EQ(state.get()->block_filter, block);
}

TEST(FfeTrainStep, BesideTheSampledFilterNoBlockFilterIsEverMade) {
  // An rc of some 8000 sample intervals: a block impulse of about 400,000 samples, which nothing
  // would run. Accepted requests load the moved taps into the sampled filter alone.
  const double dt = std::ldexp(1.0, -37);
  // These taps lie on the code grids of the limits, at codes -25, 44 and -25, so a step of one
  // code moves a tap by exactly one grid step.
  Released<tlmx> taps(column({-25 * 0.25 / 63, 44.0 / 63, -25 * 0.5 / 63}));
  Released<tlmx> limits(column({0.25, 1, 0.5})), widths(column({6, 6, 6}));
  Released<tnode> root(ffe_logger_root(tree_parse("(korvex (rc 58n))")));
  Released<ffe_state> state(ffe_state_build(taps.get(), limits.get(), widths.get(), 0, dt,
                                             4 * dt, 0, root.get()));
  ASSERT_NE(state.get(), nullptr);
  // 50 x 58 ns / 2^-37 s is about 398,570 samples, the length a block impulse would need for its
  // tail alone.
  ASSERT_GT(ffe_rc_tail(dt, state.get()->rc), 390000);
  std::vector<double> x = waveform(64);
  EXPECT_EQ(ffe_train_step(state.get(), nullptr, x[0]), 0);
  for (int request = 0; request < 3; ++request) {
    // The increments are made anew for each request because training writes the statuses over
    // them.
    Released<tlmx> inc(column({1, 0, 0}));
    EXPECT_EQ(ffe_getwave_block(x.data(), 64, nullptr, state.get(), inc.get()), 1);
    EXPECT_EQ(state.get()->block_filter, nullptr) << request;
    // A positive increment grows the magnitude, so the negative code goes to -26, -27 and -28 over
    // the three requests.
    EXPECT_EQ(tlmx_get(state.get()->codes, 0, 0), -26 - request);
    // The sampled filter holds the moved taps.
    EXPECT_EQ(tlmx_get(tdflt_num(state.get()->filter), 0, 0), tlmx_get(state.get()->taps, 0, 0));
  }
}

TEST(FfeGetwaveBlock, TheInputScaleMultipliesEverySampleOnBothFilterPaths) {
  const std::vector<double> taps = {-0.05, 0.8, -0.15};
  const std::vector<double> x = waveform(2000);
  for (bool block_path : {false, true}) {
    for (const char *params : {"(korvex)", "(korvex (rc 20p))"}) {
      Released<ffe_state> plain(block_path ? make_block_state(taps, 16, params)
                                           : make_state(taps, 16, params));
      Released<ffe_state> scaled(block_path ? make_block_state(taps, 16, params)
                                            : make_state(taps, 16, params));
      ASSERT_NE(scaled.get(), nullptr);
      EXPECT_EQ(scaled.get()->input_scale, 1.0);
      // The filters are linear, so scaling the input scales the output alike. The negative factor
      // also shows that the sign is kept.
      ASSERT_EQ(ffe_state_set_input_scale(scaled.get(), -2.5), 1);
      std::vector<double> y = x, z = x;
      // In blocks, so that the block filter's priming with the first sample counts too.
      for (size_t start = 0; start < x.size(); start += 700) {
        // The 2000 samples go in as 700, 700 and 600.
        const int64_t n = static_cast<int64_t>(std::min<size_t>(700, x.size() - start));
        ASSERT_EQ(ffe_filter_block(y.data() + start, n, nullptr, plain.get()), 1);
        ASSERT_EQ(ffe_filter_block(z.data() + start, n, nullptr, scaled.get()), 1);
      }
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(z[i], -2.5 * y[i], 1e-12) << block_path << params << i;
    }
  }
  Released<ffe_state> state(make_state(taps, 16));
  // A scale that is not finite is refused and the earlier one stays in force, here the starting
  // value of 1.
  EXPECT_EQ(ffe_state_set_input_scale(state.get(), NAN), 0);
  EXPECT_EQ(ffe_state_set_input_scale(state.get(), INFINITY), 0);
  EXPECT_EQ(state.get()->input_scale, 1.0);
  EXPECT_EQ(ffe_state_set_input_scale(nullptr, 2), 0);
  Released<ffe_state> bare(ffe_state_new());
  EXPECT_EQ(bare.get()->input_scale, 1.0);
}

TEST(FfeGetwaveBlock, TheTapSpacingSpacesTheSampledAndTheBlockFilter) {
  const std::vector<double> taps = {0.1, -0.6, 0.2};
  const std::vector<double> x = waveform(1500);
  // Spacing 5 does not divide the UI of 16 samples, so a filter that spaced its taps by the UI
  // would miss this reference.
  const std::vector<double> expected = direct_form(x, taps, 5);
  Released<tlmx> t(column(taps));
  Released<tnode> root(ffe_logger_root(tree_parse("(korvex)")));
  const double dt = std::ldexp(1.0, -37);
  for (bool block_path : {false, true}) {
    Released<ffe_state> state(
        ffe_state_build_spaced(t.get(), nullptr, nullptr, 0, dt, 16 * dt, 0, root.get(), 5));
    ASSERT_NE(state.get(), nullptr);
    EXPECT_EQ(state.get()->spb, 16);
    EXPECT_EQ(state.get()->tap_spacing, 5);
    if (block_path) {
      obj_release(state.get()->filter);
      state.get()->filter = nullptr;
    }
    std::vector<double> y = x;
    ASSERT_EQ(ffe_filter_block(y.data(), static_cast<int64_t>(y.size()), nullptr, state.get()), 1);
    // The block filter starts primed with the first sample: the samples before it are that one.
    std::vector<double> want = expected;
    // Tap j reaches before the start for its first 5 j samples, where the reference added nothing
    // and the primed filter sees x[0]. At sample 7, tap 1 reads sample 2 as usual, but tap 2
    // reaches sample -3 and adds 0.2 x[0].
    for (size_t j = 1; block_path && j < taps.size(); ++j)
      for (size_t i = 0; i < 5 * j && i < want.size(); ++i) want[i] += taps[j] * x[0];
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-12) << block_path << i;
    if (block_path) {
      // Two gaps of 5 samples and the first tap make 11 rows; without an rc there is no tail.
      EXPECT_EQ(state.get()->block_filter->impulse->rows, 11);
    }
  }
  // A spacing below 1 is one UI; one reaching beyond a sampled filter's history gives no state.
  Released<ffe_state> ui(
      ffe_state_build_spaced(t.get(), nullptr, nullptr, 0, dt, 16 * dt, 0, root.get(), 0));
  EXPECT_EQ(ui.get()->tap_spacing, 16);
  // With three taps the reach is twice the spacing, which does not even fit in int64_t; the result
  // must still be null.
  EXPECT_EQ(ffe_state_build_spaced(t.get(), nullptr, nullptr, 0, dt, 16 * dt, 0, root.get(),
                                   INT64_MAX),
            nullptr);
  Released<ffe_state> plain(make_state(taps, 16));
  EXPECT_EQ(plain.get()->tap_spacing, 16);
}

TEST(FfeBoost, KeywordsKeptExtremesLearntTheTermStaysZero) {
  Released<ffe_state> state(
      make_state({1.0, 0.0}, 4, "(korvex (max_boost 0.2)(boost_states 3)(min_conseq_states 1))"));
  ASSERT_EQ(ffe_boost_enabled(state.get()), 1);
  std::vector<double> x = {0.5, -1.5, 2.0, 0.0};
  const std::vector<double> before = x;
  // The block is scanned for its extremes while its samples stay as they were: -1.5 and 2.0 come
  // from the second and third samples.
  ASSERT_EQ(ffe_boost_block(state.get(), x.data(), 4), 1);
  EXPECT_EQ(x, before);
  EXPECT_EQ(state.get()->minimum, -1.5);
  EXPECT_EQ(state.get()->maximum, 2.0);
  EXPECT_EQ(state.get()->first_sample, 0);
  // A max_boost on its own does not turn the boost on.
  Released<ffe_state> plain(make_state({1.0, 0.0}, 4, "(korvex (max_boost 0.2))"));
  EXPECT_EQ(ffe_boost_enabled(plain.get()), 0);
  EXPECT_EQ(ffe_boost_enabled(nullptr), 0);
}

}  // namespace
