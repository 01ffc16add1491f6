// The repeater-chain pulse of the statistical eye: the cascade of every channel's response from
// the top channel down to the repeater, with the repeater's own crosstalk columns.
#include "engine/rptr_pulse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine_support.h"
#include "foundation/root.h"
#include "numerics/tlmx.h"

using engine_test::Tree;

namespace {

constexpr double kDt = 1e-12;

// Gives the channel whose root is root a state of time step kDt and the impulse columns.
void give_impulse(tnode *root, const std::vector<std::vector<double>> &columns) {
  chan_state *state = chan_state_new(root);
  ASSERT_NE(state, nullptr);
  tree_add_userdata(root, state, obj_release);
  state->view.dt = kDt;
  size_t rows = 0;
  for (const auto &c : columns) rows = std::max(rows, c.size());
  state->impulse = tlmx_new(static_cast<int32_t>(rows), static_cast<int32_t>(columns.size()), 0,
                            state);
  for (size_t c = 0; c < columns.size(); ++c)
    for (size_t r = 0; r < columns[c].size(); ++r)
      tlmx_set(state->impulse, static_cast<int32_t>(r), static_cast<int32_t>(c), columns[c][r]);
}

// Attaches sub as the channel that entry (a child of its channel's root) names.
tnode *attach(tnode *entry, const std::string &text) {
  tnode *sub = tree_parse(text.c_str());
  tree_add_userdata(entry, sub, obj_release);
  EXPECT_EQ(chan_set_owner(sub, entry), 1);
  return sub;
}

std::vector<double> column(tlmx *m, int32_t col) {
  std::vector<double> out;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) out.push_back(tlmx_get(m, r, col));
  return out;
}

void expect_near(const std::vector<double> &got, const std::vector<double> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// top (impulse a / dt) -> repeater (impulse b, crosstalk x): column 1 is a * b.
TEST(RptrPulse, RepeaterPulseIsTheCascadeWithItsOwnCrosstalk) {
  Tree top = engine_test::parse("(top (rptr r.txt) (probes (p p.txt)))");
  give_impulse(top.get(), {{1.0 / kDt, 2.0 / kDt, 0.5 / kDt}});
  tnode *rptr = attach(tree_find_child(top.get(), "rptr"), "(r (options (controls)))");
  give_impulse(rptr, {{1.0, -1.0}, {0.1, 0.2}});
  ASSERT_EQ(chan_is_rptr(rptr), 1);

  obj_owned<tlmx> pulse(chan_rptr_stat_pulse(rptr));
  ASSERT_NE(pulse, nullptr);
  ASSERT_EQ(tlmx_rows(pulse.get()), 4);
  ASSERT_EQ(tlmx_cols(pulse.get()), 3);
  expect_near(column(pulse.get(), 0), {0, kDt, 2 * kDt, 3 * kDt});
  expect_near(column(pulse.get(), 1), {1.0, 1.0, -1.5, -0.5});
  expect_near(column(pulse.get(), 2), {0.1, 0.2, 0.2, 0.2});  // end value held

  // Any node or the repeater's state gives the same; the top and a probe are no repeaters.
  obj_owned<tlmx> from_state(chan_rptr_stat_pulse(chan_state_of(rptr)));
  ASSERT_NE(from_state, nullptr);
  EXPECT_EQ(column(from_state.get(), 1), column(pulse.get(), 1));
  EXPECT_EQ(chan_rptr_stat_pulse(top.get()), nullptr);
  tnode *probe = attach(tree_find_child(tree_find_child(top.get(), "probes"), "p"), "(p)");
  give_impulse(probe, {{1.0}});
  EXPECT_EQ(chan_rptr_stat_pulse(probe), nullptr);
  EXPECT_EQ(chan_rptr_stat_pulse(nullptr), nullptr);
}

// top -> r1 -> r2: r2's pulse is r2 * r1 * top; r1's "relerr" trims the cascade at r1.
TEST(RptrPulse, EveryUpstreamChannelJoinsTheCascadeAndRelerrTrimsIt) {
  Tree top = engine_test::parse("(top (rptr r1.txt))");
  give_impulse(top.get(), {{2.0 / kDt}});
  tnode *r1 =
      attach(tree_find_child(top.get(), "rptr"), "(r1 (rptr r2.txt) (options (controls)))");
  give_impulse(r1, {{0.0, 0.0, 0.0, 1.0 / kDt, 0.5 / kDt, 0.0, 0.0, 0.0}});
  tnode *r2 = attach(tree_find_child(r1, "rptr"), "(r2 (options (controls)))");
  give_impulse(r2, {{1.0, 1.0}});

  obj_owned<tlmx> pulse(chan_rptr_stat_pulse(r2));
  ASSERT_NE(pulse, nullptr);
  // r2 * r1: 9 rows; * top: 9 rows.
  expect_near(column(pulse.get(), 1), {0, 0, 0, 2.0, 3.0, 1.0, 0, 0, 0});
  EXPECT_EQ(tlmx_cols(pulse.get()), 2);

  // With "relerr" at r1 the rows outside the settling span of r2 * r1 go before the top joins.
  tree_add_node(options_controls(r1), tree_parse("(relerr 0.01)"));
  obj_owned<tlmx> trimmed(chan_rptr_stat_pulse(r2));
  ASSERT_NE(trimmed, nullptr);
  // r2 * r1 = {0, 0, 0, 1, 1.5, 0.5, 0, 0, 0} settles from row 2 to row 6.
  expect_near(column(trimmed.get(), 1), {0, 2.0, 3.0, 1.0, 0});
}

TEST(RptrPulse, AnUpstreamChannelWithoutImpulseGivesNoPulse) {
  Tree top = engine_test::parse("(top (rptr r.txt))");
  tnode *rptr = attach(tree_find_child(top.get(), "rptr"), "(r (options (controls)))");
  give_impulse(rptr, {{1.0, 0.5}});
  EXPECT_EQ(chan_rptr_stat_pulse(rptr), nullptr);
}

}  // namespace
