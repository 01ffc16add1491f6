// Refinement of the taps against their limits, the limit chain on a pulse and the tap warping.
#include "models/ffe_refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/columns.h"
#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_limits.h"
#include "numerics/rng.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

using korvex_test::column;
using korvex_test::values;

using korvex_test::Released;
using Mx = Released<tlmx>;
using Tree = Released<tnode>;

// A pulse at 4 samples per UI with a pre-cursor and two post-cursors.
std::vector<double> pulse_with_isi() {
  std::vector<double> p(40, 0.0);
  // The samples land on rows 6 to 17 with the peak of 1.0 on row 8. One and two UI later, on rows
  // 12 and 16, the pulse is still 0.25 and 0.05, which is the interference the taps have to
  // remove.
  const double lobe[] = {0.1, 0.5, 1.0, 0.7, 0.4, 0.3, 0.25, 0.2, 0.12, 0.08, 0.05, 0.02};
  for (size_t i = 0; i < sizeof lobe / sizeof lobe[0]; ++i) p[6 + i] = lobe[i];
  return p;
}

// Both ends of the range are compared exactly: a lone sample through a single unit tap costs 0,
// and taps that leave no signal cost 1 instead of dividing zero by zero. A real pulse falls
// strictly between.
TEST(FfeIsiCost, ZeroWithoutIsiOneWithoutAnyEnergy) {
  Mx clean(column({0, 0, 0, 1, 0, 0, 0, 0}));
  Mx unit(column({1, 0, 0}));
  EXPECT_EQ(ffe_isi_cost(unit.get(), unit.get(), clean.get(), 2, 3, 1, 1, 1, 1), 0.0);
  Mx zeros(column({0, 0, 0}));
  EXPECT_EQ(ffe_isi_cost(zeros.get(), unit.get(), clean.get(), 2, 3, 1, 1, 1, 1), 1.0);
  Mx p(column(pulse_with_isi()));
  const double cost = ffe_isi_cost(unit.get(), unit.get(), p.get(), 4, 3, 1, 1, 1, 4);
  EXPECT_GT(cost, 0.0);
  EXPECT_LT(cost, 1.0);
}

// The slope of one tap is taken against the cost already computed for the unchanged taps, with a
// step of 1e-6. The comparison afterwards is exact, so even the rounding residue of stepping a tap
// and stepping back would show.
TEST(FfeCostSlope, LeavesTheTapsAsTheyWere) {
  Mx p(column(pulse_with_isi()));
  Mx taps(column({-0.1, 1, -0.2}));
  const double cost = ffe_isi_cost(taps.get(), taps.get(), p.get(), 4, 3, 1, 1, 1, 1);
  const double slope =
      ffe_cost_slope(taps.get(), 2, taps.get(), p.get(), 4, 3, cost, 1e-6, 1, 1, 1, 1);
  EXPECT_TRUE(std::isfinite(slope));
  EXPECT_EQ(values(taps.get()), (std::vector<double>{-0.1, 1, -0.2}));
}

// A positive limit below 1 gives a draw on both sides of zero, a negative one a draw from the
// limit up to 0. Entries with limits 1 and 2 are not drawn but come back equal to their limit.
TEST(FfeRandomTaps, DrawnWithinTheLimits) {
  Mx limits(column({0.25, 1, -0.5, 2}));
  // One generator serves all the draws, so each continues the sequence; creating it inside the
  // loop would repeat the same taps 50 times. The fixed seed keeps the run repeatable.
  Released<rng> generator(rng_new_seed(3));
  for (int draw = 0; draw < 50; ++draw) {
    Mx taps(ffe_random_taps(limits.get(), generator.get()));
    const std::vector<double> t = values(taps.get());
    EXPECT_GE(t[0], -0.25);
    EXPECT_LE(t[0], 0.25);
    EXPECT_EQ(t[1], 1);
    EXPECT_GE(t[2], -0.5);
    EXPECT_LE(t[2], 0.0);
    EXPECT_EQ(t[3], 2);
  }
}

// Several arguments are passed as 0 and stand for defaults: the reported cost has to match one
// recomputed with 3 and 1 in their places.
TEST(FfeOptimizeTaps, LowersTheCostAndKeepsTheLimits) {
  Mx p(column(pulse_with_isi()));
  Mx limits(column({0.25, 1, 0.5}));
  Mx start(column({0, 1, 0}));
  double cost = 0;
  Mx best(ffe_optimize_taps(p.get(), limits.get(), start.get(), 4, 0, 0, 0.025, &cost, nullptr, 1,
                            0, 0, 1));
  // A fatal check, because the lines below read three elements of the result.
  ASSERT_EQ(tlmx_rows(best.get()), 3);
  const double start_cost = ffe_isi_cost(start.get(), limits.get(), p.get(), 4, 3, 1, 1, 1, 1);
  EXPECT_LT(cost, start_cost);
  EXPECT_NEAR(ffe_cost_of_taps(best.get(), limits.get(), p.get(), 4, 3, 1, 1, 1, 1, 1), cost,
              1e-15);
  // Limits bound the ratio to the main tap, not the tap itself, hence the division by t[1]. The
  // small slack allows for rounding in that division.
  const std::vector<double> t = values(best.get());
  EXPECT_LE(std::fabs(t[0] / t[1]), 0.25 + 1e-12);
  EXPECT_LE(std::fabs(t[2] / t[1]), 0.5 + 1e-12);
  // A single limit leaves no tap to adjust beside the main one, so no result is returned.
  Mx few(column({1}));
  EXPECT_EQ(
      ffe_optimize_taps(p.get(), few.get(), nullptr, 4, 3, 0, 0, nullptr, nullptr, 1, 1, 1, 1),
      nullptr);
}

// Limits {0.5, 2, 1} divided by their peak 2 are {0.25, 1, 0.5}, so the step is again 0.1 * 0.25 =
// 0.025. A smallest limit of 0 would give a step of 0 and stall the search; 0.1 is used then.
TEST(FfeRefineSearch, StepsOfATenthOfTheSmallestNormalisedLimit) {
  Mx p(column(pulse_with_isi()));
  Mx start(column({0, 1, 0}));
  struct Case {
    std::vector<double> limits;
    double maxstep;
  } cases[] = {{{0.25, 1, 0.5}, 0.025}, {{0.5, 2, 1}, 0.025}, {{0, 1, 0.5}, 0.1}};
  // The expected result is rebuilt by hand: normalise the limits, search once from the given taps
  // and once from random ones, and keep the cheaper result.
  for (const Case &c : cases) {
    Mx limits(column(c.limits));
    Mx refined(ffe_refine_search(p.get(), limits.get(), start.get(), 4, 1, 9, 1, 1, 1, 1));
    // Normalising works in place, so it is done on a copy.
    Mx normalised(tlmx_copy(limits.get()));
    ffe_normalise_by_peak(normalised.get());
    double given_cost = 0, random_cost = 0;
    Mx from_given(ffe_optimize_taps(p.get(), normalised.get(), start.get(), 4, 3, 20, c.maxstep,
                                    &given_cost, nullptr, 1, 1, 1, 1));
    // The seed must equal the 9 passed to ffe_refine_search, or the random start and with it the
    // result would differ.
    Released<rng> generator(rng_new_seed(9));
    Mx from_random(ffe_optimize_taps(p.get(), normalised.get(), nullptr, 4, 3, 20, c.maxstep,
                                     &random_cost, generator.get(), 1, 1, 1, 1));
    // The pointer only borrows from one of the two owners above. The strict comparison gives a tie
    // to the search from the given taps.
    tlmx *expected =
        std::fabs(random_cost) < std::fabs(given_cost) ? from_random.get() : from_given.get();
    EXPECT_EQ(values(refined.get()), values(expected)) << c.maxstep;
  }
}

// A first value of 0 turns the refinement off and yields null. The values after it are optional:
// without them the node acts like a direct call with 1 and 1, while "on" matches one with 4 and
// 1.2.
TEST(FfeRefineNode, TheNodeSwitchesAndSetsTheRefinement) {
  Mx p(column(pulse_with_isi()));
  Mx limits(column({0.25, 1, 0.5}));
  Mx taps(column({-0.1, 1, -0.2}));
  Tree params(tree_parse("(p (off 0 1.2 1) (on 1 1.2 1) (plain 1))"));
  EXPECT_EQ(
      ffe_refine_node(taps.get(), limits.get(), p.get(), 4, tree_find_child(params.get(), "off")),
      nullptr);
  Mx on(ffe_refine_node(taps.get(), limits.get(), p.get(), 4, tree_find_child(params.get(), "on")));
  Mx direct(ffe_refine_taps(p.get(), limits.get(), taps.get(), 4, 4, 1.2));
  EXPECT_EQ(values(on.get()), values(direct.get()));
  Mx plain(ffe_refine_node(taps.get(), limits.get(), p.get(), 4,
                           tree_find_child(params.get(), "plain")));
  Mx plain_direct(ffe_refine_taps(p.get(), limits.get(), taps.get(), 4, 1, 1));
  EXPECT_EQ(values(plain.get()), values(plain_direct.get()));
  // Without taps there is nothing to refine, even when the node is switched on.
  EXPECT_EQ(ffe_refine_node(nullptr, limits.get(), p.get(), 4, tree_find_child(params.get(), "on")),
            nullptr);
}

// Without given taps the chain solves them from the pulse, then limits, scales and quantises them.
// Codes and filter are optional outputs, as the later calls with null show.
TEST(FfeTapsForPulse, SolvedOrGivenTapsThroughTheLimitChain) {
  Mx p(column(pulse_with_isi()));
  Tree params(tree_parse("(p (lffe 0.25 1 0.5) (refine_coeff 1 1.2 1))"));
  tnode *lffe = tree_find_child(params.get(), "lffe");
  tlmx *codes = nullptr;
  tdflt *filter = nullptr;
  Mx taps(ffe_taps_for_pulse(p.get(), 4, lffe, nullptr, nullptr, nullptr, &codes, &filter));
  // Both outputs get their owners before the first ASSERT, which could otherwise leave the test
  // with nothing to release them.
  Mx c(codes);
  Released<tdflt> f(filter);
  ASSERT_EQ(tlmx_rows(taps.get()), 3);
  ASSERT_NE(f.get(), nullptr);
  ASSERT_EQ(tlmx_rows(c.get()), 3);
  // These repeat the "lffe" values above and must change with them. No widths are given there, so
  // the default of 6 bits applies and each grid has 2^6 - 1 = 63 steps.
  const double limits[] = {0.25, 1, 0.5};
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double t = tlmx_get(taps.get(), i, 0);
    sum += std::fabs(t);
    // On the 63-step grid of its limit.
    const double steps = t * 63 / limits[i];
    EXPECT_NEAR(steps, std::round(steps), 1e-9) << i;
  }
  // Each tap moves by less than one step of its grid.
  EXPECT_NEAR(sum, 1.0, (0.25 + 1 + 0.5) / 63);
  Mx refined(ffe_taps_for_pulse(p.get(), 4, lffe, nullptr, nullptr,
                                tree_find_child(params.get(), "refine_coeff"), nullptr, nullptr));
  EXPECT_EQ(tlmx_rows(refined.get()), 3);
  // Given taps replace the solve but still pass through the limits. There must be one for each
  // limit: two taps against three limits are refused below.
  Mx given(column({-0.1, 0.7, -0.2}));
  Mx from_given(
      ffe_taps_for_pulse(p.get(), 4, lffe, nullptr, given.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(tlmx_rows(from_given.get()), 3);
  Mx wrong_count(column({0.1, 0.9}));
  EXPECT_EQ(
      ffe_taps_for_pulse(p.get(), 4, lffe, nullptr, wrong_count.get(), nullptr, nullptr, nullptr),
      nullptr);
  // Three taps 14 samples apart reach beyond a pulse of 40 samples.
  EXPECT_EQ(ffe_taps_for_pulse(p.get(), 14, lffe, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

// The first sample 0.5 is subtracted and the result divided by the peak found before that: (1.5 -
// 0.5) / -2.5 = -0.4 and (-2.5 - 0.5) / -2.5 = 1.2. The new peak is therefore not exactly 1.
TEST(FfeNormalise, PeaksOfZeroChangeNothing) {
  Mx p(column({0.5, 1.5, -2.5, 0.5}));
  pulse_normalise_peak(p.get());
  EXPECT_EQ(values(p.get()), (std::vector<double>{0, -0.4, 1.2, 0}));
  Mx flat(column({0, 0, 0}));
  pulse_normalise_peak(flat.get());
  EXPECT_EQ(values(flat.get()), (std::vector<double>{0, 0, 0}));
  Mx v(column({0.25, -2, 1}));
  // The signed peak is returned and used as divisor, so the largest element becomes +1 and the
  // other signs flip.
  EXPECT_EQ(ffe_normalise_by_peak(v.get()), -2);
  EXPECT_EQ(values(v.get()), (std::vector<double>{-0.125, 1, -0.5}));
  EXPECT_EQ(ffe_normalise_by_peak(flat.get()), 0);
  Mx l(column({0.25, 0.5, 1, 1}));
  // Of two equal peaks the first one counts, and a column of zeros falls back to index 0.
  EXPECT_EQ(ffe_first_main(l.get()), 2);
  EXPECT_EQ(ffe_first_main(flat.get()), 0);
}

// The warp acts on the magnitude and the sign is put back afterwards: -0.5 becomes -1/3, while 0
// and 1 map to themselves.
TEST(FfeWarpTaps, WarpedMagnitudesKeepTheirSign) {
  EXPECT_DOUBLE_EQ(warp_value(0.5, 0.5), 1.0 / 3);
  Mx t(column({-0.5, 1, 0}));
  Mx warped(ffe_warp_taps(t.get(), 1, 2));
  EXPECT_EQ(values(warped.get()), (std::vector<double>{-warp_value(0.5, 0.5), 1, 0}));
  Mx scaled(ffe_warp_taps_scaled(t.get(), 0.5, 2, 2));
  EXPECT_EQ(values(scaled.get()), values(warped.get()));
  Mx too_big(column({0.5, 1.5}));
  // A single magnitude above 1 rejects the whole column, although 0.5 alone could be warped.
  EXPECT_EQ(ffe_warp_taps(too_big.get(), 1, 2), nullptr);
}

}  // namespace
