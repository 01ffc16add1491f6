// Tap limits, bit widths, clipping, sum of magnitudes and the code grids.
#include "models/ffe_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/columns.h"
#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::column;
using korvex_test::values;

using korvex_test::Released;
using Mx = Released<tlmx>;
using Tree = Released<tnode>;

// An EXPECT failure here reports the element index but not the calling test line. A size mismatch
// leaves only this helper, so the calling test carries on with its next check.
void expect_near(const std::vector<double> &actual, const std::vector<double> &expected,
                 double tolerance = 1e-12) {
  // The size check has to be fatal: the loop below indexes both vectors by the length of the first
  // one and would read past the end of a shorter expected list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

// A value of magnitude 100, of either sign, ends the limits and starts the widths; limits without
// a width of their own get the default 6. In the second case the -1 is filled with what the others
// leave of a sum of 1: 1 - 0.2 - 0.1 = 0.7.
TEST(FfeParseLimits, LimitsWidthsAndTheMainTapMarker) {
  struct Case {
    const char *params;
    std::vector<double> limits, widths;
    int64_t main;
  } cases[] = {
      {"(p (lffe 0.25 1 0.5))", {0.25, 1, 0.5}, {6, 6, 6}, 1},
      {"(p (lffe 0.2 -1 0.1))", {0.2, 0.7, 0.1}, {6, 6, 6}, 1},
      {"(p (lffe 0.25 1 0.5 100 4 6 4))", {0.25, 1, 0.5}, {4, 6, 4}, 1},
      {"(p (lffe 0.25 1 0.5 -100 5))", {0.25, 1, 0.5}, {5, 6, 6}, 1},
      // Later separators are skipped among the widths.
      {"(p (lffe 0.25 1 100 3 100 5))", {0.25, 1}, {3, 5}, 1},
      // Without a separator the widths come from "qffe" (integer parts), then 6.
      {"(p (lffe 0.25 1 0.5) (qffe 4.7 3))", {0.25, 1, 0.5}, {4, 3, 6}, 1},
      // The positive limit wins a tie of magnitudes; the first of equal values.
      {"(p (lffe -0.5 0.5 0.5))", {-0.5, 0.5, 0.5}, {6, 6, 6}, 1},
  };
  for (const Case &c : cases) {
    Tree params(tree_parse(c.params));
    // The parser hands the widths back through this pointer as a second matrix, which the caller
    // takes over in w right after the call.
    tlmx *widths = nullptr;
    Mx limits(ffe_parse_limits(tree_find_child(params.get(), "lffe"),
                               tree_find_child(params.get(), "qffe"), &widths, kFfeDefaultWidth));
    Mx w(widths);
    expect_near(values(limits.get()), c.limits);
    EXPECT_EQ(values(w.get()), c.widths) << c.params;
    EXPECT_EQ(ffe_main_index(limits.get()), c.main) << c.params;
  }
}

TEST(FfeParseLimits, AbsoluteListsAreDividedByTheirLargestValueSeparatorsIncluded) {
  Tree params(tree_parse("(p (lffe 0.1 0.4 0.2) (lffe2 0.25 1 0.5 100 4))"));
  tlmx *widths = nullptr;
  Mx limits(ffe_parse_limits_ex(tree_find_child(params.get(), "lffe"), nullptr, &widths, 6, 1));
  Mx w(widths);
  expect_near(values(limits.get()), {0.25, 1, 0.5});
  // 100 becomes 1 and no longer separates: five limits with default widths.
  Mx all(ffe_parse_limits_ex(tree_find_child(params.get(), "lffe2"), nullptr, &widths, 6, 1));
  // The first widths matrix already belongs to w, so the second call may overwrite the shared
  // pointer without losing it.
  Mx w2(widths);
  expect_near(values(all.get()), {0.0025, 0.01, 0.005, 1, 0.04});
  EXPECT_EQ(values(w2.get()), (std::vector<double>(5, 6)));
}

// An empty list, a list that opens with its separator and an absent node all count as having no
// limits. Widths are not handed out on their own then, even when a "qffe" node supplies some.
TEST(FfeParseLimits, NoLimitsNoWidths) {
  Tree params(tree_parse("(p (lffe) (sep 100 4) (qffe 4 4))"));
  tlmx *widths = nullptr;
  EXPECT_EQ(ffe_parse_limits(tree_find_child(params.get(), "lffe"), nullptr, &widths, 6), nullptr);
  EXPECT_EQ(widths, nullptr);
  EXPECT_EQ(ffe_parse_limits(tree_find_child(params.get(), "sep"), nullptr, &widths, 6), nullptr);
  EXPECT_EQ(ffe_parse_limits(nullptr, tree_find_child(params.get(), "qffe"), &widths, 6), nullptr);
  EXPECT_EQ(widths, nullptr);
}

// Each tap is multiplied by x = main limit / main tap, clipped, then divided by x again, so a cut
// to 0.25 at x = 0.5 comes back as 0.5. A positive limit L allows -L to L, a negative one only L
// to 0.
TEST(FfeLimitTaps, RatiosToTheMainTapAreClippedTheScaleKept) {
  Mx limits(column({0.25, 1, -0.5}));
  // Main tap 1 (limit 1): x = 0.5. Q = 0.3, 1, 0.2: tap 0 is cut to 0.25, tap 2 (negative limit,
  // Q >= 0) becomes 0.
  Mx taps(column({0.6, 2, 0.4}));
  ffe_limit_taps(limits.get(), taps.get());
  expect_near(values(taps.get()), {0.5, 2, 0});
  // Here x is 1, so the limits apply directly: -0.2 lies within 0.25 and stays, while -0.8 passes
  // the negative limit and stops at -0.5.
  Mx negative(column({-0.2, 1, -0.8}));
  ffe_limit_taps(limits.get(), negative.get());
  expect_near(values(negative.get()), {-0.2, 1, -0.5});
  // A main tap of 0 (or a main limit of 0) leaves the taps alone.
  Mx zero_main(column({0.6, 0, 0.4}));
  // There is no usable ratio to a main tap of 0, so even 0.6, above its limit of 0.25, stays.
  ffe_limit_taps(limits.get(), zero_main.get());
  EXPECT_EQ(values(zero_main.get()), (std::vector<double>{0.6, 0, 0.4}));
  Mx zero_limits(column({0, 0, 0}));
  Mx unlimited(column({0.6, 2, 0.4}));
  ffe_limit_taps(zero_limits.get(), unlimited.get());
  EXPECT_EQ(values(unlimited.get()), (std::vector<double>{0.6, 2, 0.4}));
}

TEST(FfeApplyCsum, ScalesTheSumOfMagnitudesToTheTarget) {
  Tree params(tree_parse("(p (csum 1))"));
  Mx taps(column({-0.1, 0.6, -0.3}));
  ffe_apply_csum(taps.get(), params.get());
  expect_near(values(taps.get()), {-0.1, 0.6, -0.3});
  Tree half(tree_parse("(p (csum 0.5))"));
  // Scaling is done in place, so these taps stay halved for the last check, where a target of 0
  // means no scaling instead of wiping them out.
  ffe_apply_csum(taps.get(), half.get());
  expect_near(values(taps.get()), {-0.05, 0.3, -0.15});
  Mx zeros(column({0, 0, 0}));
  ffe_apply_csum(zeros.get(), params.get());
  EXPECT_EQ(values(zeros.get()), (std::vector<double>{0, 0, 0}));
  Tree none(tree_parse("(p (csum 0))"));
  ffe_apply_csum(taps.get(), none.get());
  expect_near(values(taps.get()), {-0.05, 0.3, -0.15});
}

// The fraction left after truncation adds one only when it is above 0.5. For -2.6 that fraction is
// -0.6, so negative values simply move toward zero. Values too large for int64_t are clamped and
// NaN gives 0, because a plain cast would be undefined for them.
TEST(FfeRound, TruncatesAndRoundsUpAboveOneHalf) {
  struct Case {
    double d;
    int64_t r;
  } cases[] = {{2.5, 2},   {2.6, 3}, {2.4, 2},           {-1.5, -1},
               {-2.6, -2}, {0.0, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
               {NAN, 0}};
  for (const Case &c : cases) EXPECT_EQ(ffe_round(c.d), c.r) << c.d;
}

// With dec 0 the width is a bit count cut to an integer, so 6.9 gives 2^6 - 1 = 63. With dec 1 the
// width itself, cut to an integer, is the largest code.
TEST(FfeCodeRange, BitWidthsAndCodeRangesStopAt2To31Minus1) {
  struct Case {
    double width;
    int dec;
    int64_t max;
  } cases[] = {{6, 0, 63},
               {2, 0, 3},
               {6.9, 0, 63},
               {0, 0, 0},
               {30, 0, 1073741823},
               {31, 0, kFfeMaxCode},
               {1e9, 0, kFfeMaxCode},
               {6, 1, 6},
               {6.9, 1, 6},
               {1e12, 1, kFfeMaxCode}};
  for (const Case &c : cases) {
    // Starting at -1, which no case expects, shows that both outputs are really written.
    int64_t lo = -1, hi = -1;
    ASSERT_EQ(ffe_code_range(c.width, c.dec, &lo, &hi), 1);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, c.max) << c.width << " " << c.dec;
  }
  EXPECT_EQ(ffe_code_range(6, 0, nullptr, nullptr), 0);
}

// A tap becomes d = tap / limit * M, rounded as in ffe_round, and returns as code * limit / M. For
// tap 0.3, limit 0.5 and width 6, d = 37.8 gives code 38.
TEST(FfeQuantiseTaps, TapsMoveToTheirCodeGrid) {
  struct Case {
    double tap, limit, width;
    int dec;
    double quantised, code;
  } cases[] = {
      // limit 1, width 2 (M = 3): d = 1.5 gives 1, d = -1.5 is truncated to -1.
      {0.5, 1, 2, 0, 1.0 / 3, 1},
      {-0.5, 1, 2, 0, -1.0 / 3, -1},
      {0.3, 0.5, 6, 0, 38 * 0.5 / 63, 38},
      {0.3, 0.5, 10, 1, 0.3, 6},
      // A zero limit: tap 0, code 0.
      {0.3, 0, 6, 0, 0, 0},
      // A width of 0 or less leaves the tap (its code range is 0).
      {0.3, 1, 0, 0, 0.3, 0},
      // A code range of 0: tap 0.
      {0.3, 1, 0.5, 1, 0, 0},
  };
  for (const Case &c : cases) {
    Mx taps(column({c.tap})), limits(column({c.limit})), widths(column({c.width}));
    // The codes must be taken first, since ffe_quantise_taps overwrites the taps in place.
    Mx codes(ffe_taps_to_codes(taps.get(), widths.get(), limits.get(), c.dec));
    ffe_quantise_taps(widths.get(), limits.get(), taps.get(), c.dec);
    EXPECT_NEAR(tlmx_get(taps.get(), 0, 0), c.quantised, 1e-15) << c.tap << " " << c.width;
    EXPECT_EQ(tlmx_get(codes.get(), 0, 0), c.code) << c.tap << " " << c.width;
  }
}

TEST(FfeCodesToTaps, CodesBackToValues) {
  Mx limits(column({0.25, 1, 0.5, 0})), widths(column({6, 6, 2, 6}));
  Mx codes(column({21, 63, 3, 40}));
  // The codes column is overwritten with tap values, so from here on it holds taps. Width 2 has M
  // = 3, so code 3 is full scale and gives its limit 0.5.
  ffe_codes_to_taps(widths.get(), limits.get(), codes.get(), 0);
  expect_near(values(codes.get()), {21.0 / 63 * 0.25, 1, 0.5, 0});
  Mx round_trip(ffe_taps_to_codes(codes.get(), widths.get(), limits.get(), 0));
  // The fourth code does not survive the round trip: a limit of 0 turns 40 into tap 0, which maps
  // back to code 0.
  EXPECT_EQ(values(round_trip.get()), (std::vector<double>{21, 63, 3, 0}));
}

// The DFE factor is the magnitude 0.8, so the negative main tap does not flip the DFE signs. The
// scale to the main limit keeps its sign: x = 1 / -0.8 = -1.25, which turns the main tap into +1.
TEST(FfeScaleDfe, DfeTapsTimesTheLargestFfeMagnitude) {
  Mx dfe(column({0.1, -0.2})), taps(column({0.1, -0.8, 0.3}));
  ffe_scale_dfe(dfe.get(), taps.get());
  expect_near(values(dfe.get()), {0.08, -0.16});
  Mx limits(column({0.25, 1, 0.5}));
  double x = 0;
  Mx scaled(ffe_scale_to_main(limits.get(), taps.get(), &x));
  EXPECT_DOUBLE_EQ(x, -1.25);
  expect_near(values(scaled.get()), {-0.125, 1, -0.375});
  Mx zero_main(column({0.1, 0, 0.3}));
  // A main tap of 0 would mean dividing by zero, so no matrix is returned.
  EXPECT_EQ(ffe_scale_to_main(limits.get(), zero_main.get(), &x), nullptr);
}

}  // namespace
