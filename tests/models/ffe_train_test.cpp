#include "models/ffe_train.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/columns.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "models/ffe_limits.h"
#include "models/ffe_state.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::column;
using korvex_test::values;

using korvex_test::Released;
using korvex_test::take;

// A GetWave state at 4 samples per UI over the taps, with the limits 0.25 1 0.5 and 6-bit widths
// (63 codes) unless without_limits, and the parameter text.
ffe_state *make_state(const std::string &params, const std::vector<double> &taps,
                      bool without_limits = false) {
  Released<tlmx> t(column(taps)), limits(column({0.25, 1, 0.5})), widths(column({6, 6, 6}));
  Released<tnode> root(ffe_logger_root(tree_parse(params.c_str())));
  return ffe_state_build(t.get(), without_limits ? nullptr : limits.get(),
                         without_limits ? nullptr : widths.get(), 0, 1e-11, 4e-11, 0, root.get());
}

// Taps on the code grids of the limits: codes -25, 44, -25.
const std::vector<double> kTaps = {-25 * 0.25 / 63, 44.0 / 63, -25 * 0.5 / 63};

TEST(FfeParseTapincdec, NamedEntriesInOrderCutTowardZeroMissingOnesZero) {
  struct Case {
    const char *text;
    std::vector<double> expected;  // NULL when empty
  } cases[] = {
      {"(x (tapincdec (a 1) (b -2) (c 3)))", {1, -2, 3}},
      {"(x (deep (tapincdec (z 2.9) (y -2.9))))", {2, -2, 0}},
      {"(TapIncDec (q 1k))", {1000, 0, 0}},
      {"(x (tapincdec 7 (a 4) 8 (b nan) (c 1) (d 1)))", {4, 0, 1}},
      {"(x (tapincdec (a 1e300) (b -1e300)))", {9223372036854775807.0, -9223372036854775808.0, 0}},
      {"(x (tapincdec))", {0, 0, 0}},
      {"(x (other (a 1)))", {}},
      {"not a tree", {}},
  };
  for (const Case &c : cases) {
    Released<tlmx> inc(ffe_parse_tapincdec(c.text, 3));
    EXPECT_EQ(values(inc.get()), c.expected) << c.text;
  }
  EXPECT_EQ(ffe_parse_tapincdec(nullptr, 3), nullptr);
  EXPECT_EQ(ffe_parse_tapincdec("(x (tapincdec (a 1)))", 0), nullptr);
}

TEST(FfeApplyIncrements, CodesMoveByAtLeastTheStepAndStopAtTheEndOfTheirRange) {
  struct Case {
    const char *what;
    std::vector<double> increments;
    int64_t step;
    int result;
    std::vector<double> statuses;
    std::vector<double> codes;  // the state's codes after the update
  } cases[] = {
      {"a positive increment grows the magnitude", {1, 0, 0}, 1, 1, {0, 0, 0}, {-26, 44, -25}},
      {"the least step", {1, -1, 0}, 3, 1, {0, 0, 0}, {-28, 41, -25}},
      {"steps larger than the least stay", {-4, 0, 0}, 3, 1, {0, 0, 0}, {-21, 44, -25}},
      {"through zero to the other sign", {-30, 0, 0}, 1, 1, {0, 0, 0}, {5, 44, -25}},
      {"past M stops at M", {0, 30, 0}, 1, 1, {0, 1, 0}, {-25, 63, -25}},
      {"past -M on the other side stops at -M", {0, -200, 0}, 1, 1, {0, 1, 0}, {-25, -63, -25}},
      {"huge increments saturate", {9e18, 0, -9e18}, 1, 1, {1, 0, 1}, {-63, 44, 63}},
      {"all zero: the statuses only", {0, 0, 0}, 1, 0, {0, 0, 0}, {-25, 44, -25}},
  };
  for (const Case &c : cases) {
    Released<ffe_state> state(make_state("(korvex)", kTaps));
    Released<tlmx> inc(column(c.increments));
    EXPECT_EQ(ffe_apply_increments(state.get(), inc.get(), c.step), c.result) << c.what;
    EXPECT_EQ(values(inc.get()), c.statuses) << c.what;
    EXPECT_EQ(values(state.get()->codes), c.codes) << c.what;
  }
  // The taps are the codes' values on the grids of the limits (here within the limits).
  Released<ffe_state> state(make_state("(korvex)", kTaps));
  Released<tlmx> inc(column({1, -1, 0}));
  ASSERT_EQ(ffe_apply_increments(state.get(), inc.get(), 3), 1);
  EXPECT_EQ(values(state.get()->taps), (std::vector<double>{-28 * 0.25 / 63, 41.0 / 63, kTaps[2]}));
}

TEST(FfeApplyIncrements, CodesAtTheirEndReportOneAndTapsFollowLimitsAndCsum) {
  // The main tap at its limit and a request that the limits clip: the ratios to the main tap
  // stay within the limits, and "csum" scales the sum of magnitudes.
  Released<ffe_state> state(make_state("(korvex (csum 1))", {-0.1, 1.0, -0.2}));
  Released<tlmx> inc(column({-100, 0, 0}));
  ASSERT_EQ(ffe_apply_increments(state.get(), inc.get(), 1), 1);
  EXPECT_EQ(values(inc.get()), (std::vector<double>{1, 1, 0}));
  double sum = 0;
  for (double t : values(state.get()->taps)) sum += std::fabs(t);
  EXPECT_NEAR(sum, 1.0, 1.5 / 63);
}

TEST(FfeApplyIncrements, WithoutLimitsNoTapMovesAndEveryStatusIsOne) {
  korvex_test::ScratchDir dir;
  const std::string log = dir.file("adapt.txt");
  Released<ffe_state> state(
      make_state("(korvex (adapt_coeff_file \"" + log + "\"))", {0.1, 0.8, -0.1}, true));
  Released<tlmx> inc(column({1, -2, 0}));
  EXPECT_EQ(ffe_apply_increments(state.get(), inc.get(), 1), 0);
  EXPECT_EQ(values(inc.get()), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(values(state.get()->taps), (std::vector<double>{0.1, 0.8, -0.1}));
  EXPECT_EQ(korvex_test::read_text(log), "");
}

TEST(FfeTrainEscalate, TriesLargerStepsUntilTheTapsMoveAndStopsWhereStepsClampAlike) {
  korvex_test::ScratchDir dir;
  // Tap 1 sits at M = 63: no step moves it, and every try logs a line. Each step doubles the one
  // before and the last is the largest allowed; steps beyond 2 x 63 clamp alike, so the tries
  // end after the first of them even when the largest step allowed is far beyond.
  struct Case {
    int64_t step, max_step;
    int64_t tries;  // 1 2 4 8 16 32 64 128; 3 6 10; 5
  } cases[] = {{1, INT64_MAX, 8}, {3, 10, 3}, {5, 5, 1}, {-7, 1, 1}};
  for (const Case &c : cases) {
    const std::string log = dir.file(("adapt" + std::to_string(c.step) + ".txt").c_str());
    const std::string params = "(korvex (adapt_coeff_file \"" + log + "\"))";
    {
      Released<ffe_state> state(make_state(params, {kTaps[0], 1.0, kTaps[2]}));
      Released<tlmx> inc(column({0, 5, 0}));
      EXPECT_EQ(ffe_train_escalate(state.get(), inc.get(), c.step, c.max_step), 0) << c.step;
      EXPECT_EQ(values(inc.get()), (std::vector<double>{0, 5, 0})) << c.step;
    }
    const std::string text = korvex_test::read_text(log);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.tries) << c.step;
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "-0.0992063 1 -0.198413 \n") << c.step;
  }
  // A step that moves the taps decides; steps beyond max_step are never tried.
  Released<ffe_state> state(make_state("(korvex)", kTaps));
  Released<tlmx> inc(column({1, 0, 0}));
  EXPECT_EQ(ffe_train_escalate(state.get(), inc.get(), 2, 2), 1);
  EXPECT_NEAR(values(state.get()->taps)[0], -27 * 0.25 / 63, 1e-15);
  EXPECT_EQ(ffe_train_escalate(state.get(), inc.get(), 3, 2), 0);
}

TEST(FfeApplyIncrements, ATapOfLimitZeroIsNeverMovedNorTried) {
  // Its code stays 0 and reports the end of its range; a request on it alone is no request, and
  // however large the steps allowed, it ends at once without a try. (The main tap sits at M.)
  korvex_test::ScratchDir dir;
  const std::string log = dir.file("adapt.txt");
  Released<tlmx> taps(column({0, 1, -25 * 0.5 / 63})), limits(column({0, 1, 0.5}));
  Released<tlmx> widths(column({31, 31, 31}));
  Released<tnode> root(ffe_logger_root(tree_parse(
      ("(korvex (train_max_inc 1e18)(adapt_coeff_file \"" + log + "\"))").c_str())));
  Released<ffe_state> state(ffe_state_build(taps.get(), limits.get(), widths.get(), 0, 1e-11,
                                             4e-11, 0, root.get()));
  ASSERT_NE(state.get(), nullptr);
  const std::vector<double> codes = values(state.get()->codes);
  Released<tlmx> alone(column({7, 0, 0}));
  EXPECT_EQ(ffe_train_increments(state.get(), alone.get()), 0);
  EXPECT_EQ(values(alone.get()), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(values(state.get()->codes), codes);
  EXPECT_EQ(korvex_test::read_text(log), "");
  // Beside a tap that moves, it stays at 0.
  Released<tlmx> both(column({7, 0, -3}));
  EXPECT_EQ(ffe_apply_increments(state.get(), both.get(), 1), 1);
  EXPECT_EQ(values(both.get()), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(values(state.get()->codes)[0], 0);
  EXPECT_EQ(values(state.get()->taps)[0], 0);
}

TEST(FfeTrainIncrements, StepsFromTheKeywordsAnywhereInTheTree) {
  struct Case {
    const char *params;
    double code0;  // the state's code of tap 0 after a request of +1 on it (code -25)
    int result;
  } cases[] = {
      {"(korvex)", -26, 1},
      {"(korvex (train (train_min_inc 3)))", -28, 1},
      {"(korvex (train_min_inc 0))", -26, 1},
      {"(korvex (train_min_inc 99999999999999999999999))", -63, 1},
      // The largest step below the least: nothing is tried.
      {"(korvex (train_min_inc 5)(train_max_inc 2))", -25, 0},
  };
  for (const Case &c : cases) {
    Released<ffe_state> state(make_state(c.params, kTaps));
    Released<tlmx> inc(column({1, 0, 0}));
    EXPECT_EQ(ffe_train_increments(state.get(), inc.get()), c.result) << c.params;
    EXPECT_EQ(values(state.get()->codes)[0], c.code0) << c.params;
  }
  Released<ffe_state> state(make_state("(korvex)", kTaps));
  EXPECT_EQ(ffe_train_increments(state.get(), nullptr), 0);
}

TEST(FfeBuildTapincdec, EveryTapByItsOffsetFromTheMainTap) {
  Released<ffe_state> state(make_state("(korvex)", kTaps));
  Released<tlmx> status(column({0, 1, 9e18}));
  EXPECT_EQ(take(ffe_build_tapincdec(state.get(), status.get())),
            "(korvex (tapincdec (-1 0 ) (0 1 ) (1 9000000000000000000 ) ) )");
  // Missing statuses count as 0; without limits the offsets count from the model's main tap.
  Released<ffe_state> plain(make_state("(tx)", kTaps, true));
  Released<tlmx> short_status(column({1}));
  EXPECT_EQ(take(ffe_build_tapincdec(plain.get(), short_status.get())),
            "(tx (tapincdec (0 1 ) (1 0 ) (2 0 ) ) )");
  Released<tlmx> limits(column({0.5, -0.25, -1, 0.5}));
  EXPECT_EQ(values(Released<tlmx>(ffe_tap_offsets(limits.get())).get()),
            (std::vector<double>{-2, -1, 0, 1}));
  EXPECT_EQ(ffe_build_tapincdec(nullptr, status.get()), nullptr);
}

TEST(FfeAdaptFile, OpenedOnceAndKeptAnUnopenableOneSkipped) {
  korvex_test::ScratchDir dir;
  const std::string log = dir.file("adapt.txt");
  Released<ffe_state> state(make_state("(korvex (x (adapt_coeff_file \"" + log + "\")))", kTaps));
  FILE *file = ffe_adapt_file(state.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ffe_adapt_file(state.get()), file);
  ASSERT_EQ(ffe_log_taps(state.get()), 1);
  EXPECT_EQ(korvex_test::read_text(log), "-0.0992063 0.698413 -0.198413 \n");
  for (const char *params : {"(korvex (adapt_coeff_file NiL))", "(korvex)",
                             "(korvex (adapt_coeff_file /no/such/dir/a.txt))"}) {
    Released<ffe_state> none(make_state(params, kTaps));
    EXPECT_EQ(ffe_adapt_file(none.get()), nullptr) << params;
    EXPECT_EQ(ffe_log_taps(none.get()), 0) << params;
  }
}

}  // namespace
