#include "dfecdr/dfe_adapt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dfecdr/arr.h"
#include "dfecdr/dfe_step.h"
#include "test_support.h"

namespace {

using dfecdr_test::Dfe;
using dfecdr_test::set_measured;

// A record whose levels are learned (mid 0, half 1 from a measured -1 .. 1) after one UI of
// phase steps, with its taps at 0. The rings then hold what the first UI left: the tests push
// their own entries on top.
Dfe learned(const std::string &params, dfecdr_form form = DFECDR_LIBRARY, int32_t res = 8) {
  Dfe d(dfe_new(res, 1, res, 10, 0, form));
  dfe_parse_params(d.get(), ("(rx (mu 0.1) " + params + ")").c_str());
  set_measured(d->cdr, -1, 1);
  for (int32_t k = res; k < 2 * res; ++k) dfe_step_phase(d.get(), k, 0.0, k == res ? k : 0);
  EXPECT_NE(d->mid, nullptr);
  for (int32_t i = 0; i < d->ndfe; ++i) d->taps[i] = 0.0;
  return d;
}

// A state in which both LMS updates of tap 0 act: the UI that has just ended decided +1 with its
// centre at 0.8 (error -0.2), the UI before it -1, and the edge between them at 0.3 (b0 1).
void transition_state(dfe_state *d) {
  d->b0 = 1;
  d->b0_learned = 1;
  arr_push(d->decisions, 0, 0, -1);
  arr_push(d->decisions, 0, 0, 1);
  arr_push(d->edges, 0, 0, 0.3);
  d->centre_sample = 0.8;
}

TEST(DfeAdapt, CentreAndEdgeWeights) {
  struct Case {
    const char *params;
    double centre, edge;  // the change of tap 0 by each update
  };
  // Centre: w -= decision[1] * sigma * mu * |c| * b = (-1)(-1)(0.1)(0.2) b; edge: w -= mu |c| a
  // decision[1] = -(0.1)(0.3) a.
  const Case cases[] = {
      {"", -0.02, 0.0},
      {"(edgeadapt 1)", 0.0, 0.03},
      {"(edgeadapt 0.5)", -0.01, 0.015},
      {"(edgeandcenteradapt 1)(edgeadapt 0.5)", -0.02, 0.03},
      {"(ndfe 1)(dfe_edgeadaptweights 0.25)", -0.015, 0.0075},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    Dfe d = learned(c.params);
    transition_state(d.get());
    dfe_lms_centre(d.get());
    EXPECT_NEAR(d->taps[0], c.centre, 1e-15);
    if (c.centre != 0) {
      EXPECT_DOUBLE_EQ(d->centre_error, -0.2);
    }
    d->taps[0] = 0;
    dfe_lms_edge(d.get());
    EXPECT_NEAR(d->taps[0], c.edge, 1e-15);
  }
}

TEST(DfeAdapt, NothingMovesWhileTheAdaptDelayRunsOrTheTapsAreFixed) {
  Dfe d = learned("(dfe_adapt_delay 100)(edgeandcenteradapt 1)", DFECDR_LIBRARY, 64);
  transition_state(d.get());
  d->step_count = 6399;  // 100 UI of 64 phase steps not yet done
  dfe_lms_centre(d.get());
  dfe_lms_edge(d.get());
  EXPECT_EQ(d->taps[0], 0.0);
  d->step_count = 6400;
  dfe_lms_centre(d.get());
  EXPECT_NE(d->taps[0], 0.0);

  Dfe fixed = learned("(ndfe 2)(dfein 0.1 0.1)(edgeandcenteradapt 1)");
  transition_state(fixed.get());
  dfe_lms_centre(fixed.get());
  dfe_lms_edge(fixed.get());
  EXPECT_EQ(fixed->taps[0], 0.0);
}

TEST(DfeAdapt, FreezeStopsVotersAndLms) {
  Dfe d = learned("(dfe_freeze 1000)(ndfe 1)");
  d->ui_count = 997;
  // Two UIs deciding +1 with their centres at 0.5: at the second tick (the 999th) the centre LMS
  // moves tap 0.
  for (int32_t t = 16; t < 32; t += 8)
    for (int32_t k = t; k < t + 8; ++k) dfe_step_phase(d.get(), k, k == t + 4 ? 0.5 : 0.0, k == t ? t : 0);
  EXPECT_EQ(d->ui_count, 999);
  const double w = d->taps[0];
  EXPECT_NE(w, 0.0);  // moved at the 999th tick
  arr *voter = d->data_voter;
  const double vote = arr_get(voter, 0, 0);
  for (int32_t k = 32; k < 48; ++k) dfe_step_phase(d.get(), k, k % 8 == 4 ? 0.5 : 0.0, k % 8 == 0 ? k : 0);
  EXPECT_EQ(d->taps[0], w);  // from the 1000th tick on nothing adapts
  EXPECT_EQ(arr_get(voter, 0, 0), vote);
}

TEST(DfeAdapt, TapLimits) {
  struct Case {
    double limit, weight, limited;  // weights normalised to the swing of 2 V
  };
  const Case cases[] = {
      {0.05, 0.04, 0.025},  {0.05, -0.04, -0.025}, {0.05, 0.01, 0.01},
      {-0.05, 0.01, 0.0},   {-0.05, -0.04, -0.025}, {-0.05, -0.01, -0.01},
      {0.0, 0.3, 0.0},
  };
  for (const Case &c : cases) {
    Dfe d = learned("(ndfe 2)(ldfe " + std::to_string(c.limit) + ")(ndfe 3)");
    EXPECT_EQ(d->ndfe, 3);
    EXPECT_DOUBLE_EQ(dfe_limit_tap(d.get(), c.weight, 0), c.limited) << c.limit << " " << c.weight;
    // Taps beyond the limit list are not limited; nothing is read past it.
    EXPECT_EQ(dfe_limit_tap(d.get(), c.weight, 1), c.weight);
    EXPECT_EQ(dfe_limit_tap(d.get(), c.weight, 2), c.weight);
    EXPECT_EQ(dfe_limit_tap(d.get(), c.weight, -1), c.weight);
  }
  // The centre LMS holds a weight that would reach 0.08 V at 0.05 V.
  Dfe d = learned("(ldfe 0.05)");
  transition_state(d.get());
  d->taps[0] = 0.12;
  d->centre_sample = 0.2;  // c = -0.8: the update of -0.08 would leave 0.04 (0.08 V)
  dfe_lms_centre(d.get());
  EXPECT_DOUBLE_EQ(d->taps[0] * dfe_full_swing(d.get()), 0.05);
  // The drelan2 form limits against the range of the first tick.
  Dfe d2 = learned("(ldfe 0.05)", DFECDR_DRELAN2);
  d2->half = 0.25;  // an automatic level change leaves the range of 2 V
  EXPECT_DOUBLE_EQ(dfe_limit_tap(d2.get(), 0.04, 0), 0.025);
}

TEST(DfeAdapt, ErrorSignAndPower) {
  const auto centre_step = [](const std::string &params) {
    Dfe d = learned(params);
    transition_state(d.get());
    dfe_lms_centre(d.get());
    return d->taps[0];
  };
  EXPECT_NEAR(centre_step("(dfeerrorpow 2)"), -0.1 * 0.04, 1e-15);
  EXPECT_EQ(centre_step("(dfe_useerrorsign 1)(dfeerrorpow 2)"), centre_step("(dfeerrorpow 0)"));
  EXPECT_NEAR(centre_step("(dfe_useerrorsign 1)"), -0.1, 1e-15);
}

TEST(DfeAdapt, FixedStepsReplaceTheUpdate) {
  // tapsdv 0.02 V becomes 0.01 of the 2 V swing; each update moves by mu * 0.01.
  Dfe d = learned("(ndfe 2)(dfe_tapsdv 0.02 0.02)");
  EXPECT_DOUBLE_EQ(arr_get(d->tapsdv, 0, 0), 0.01);
  EXPECT_EQ(d->tapsdv_normalized, 1);
  transition_state(d.get());
  dfe_lms_centre(d.get());
  EXPECT_DOUBLE_EQ(d->taps[0], -0.001);  // the direction of the update it replaces
  EXPECT_DOUBLE_EQ(d->taps[1], 0.001);  // decisions[2] = +1: an update of the other sign
  d->taps[0] = 0;
  arr_set(d->decisions, 1, 0, 0);  // an update that would be 0 moves the weight up
  dfe_lms_centre(d.get());
  EXPECT_DOUBLE_EQ(d->taps[0], 0.001);
}

TEST(DfeAdapt, IntegratingVoterFiresAtItsThreshold) {
  Dfe d = learned("(ndfe 1)(dfe_usetaplms 1)(dfe_tapsdv 0.02)(dfe_update_freq 3)");
  d->ui_count = 10;
  // Stored centres with a positive error and positive data: every data vote of tap 0 is +1.
  for (int i = 0; i < 4; ++i) {
    arr_push(d->samples, 0, 0, 0.9);
    arr_set(d->samples, 0, 1, 0.5);
  }
  std::vector<double> weights, accumulators;
  for (int tick = 0; tick < 4; ++tick) {
    dfe_vote_data(d.get());
    accumulators.push_back(arr_get(d->data_voter, 0, 0));
    dfe_lms_centre(d.get());
    weights.push_back(d->taps[0]);
  }
  EXPECT_EQ(accumulators, (std::vector<double>{1, 2, 3, 1}));
  EXPECT_EQ(arr_get(d->data_voter, 0, 0), 1.0);
  // Only the third tick moves the tap, by mu * tapsdv against the vote.
  EXPECT_EQ(weights, (std::vector<double>{0, 0, -0.001, -0.001}));
  EXPECT_EQ(arr_get(d->data_capture, 0, 0), 1.0);
  EXPECT_EQ(arr_get(d->vote_steps, 0, 0), d->step_count);
}

TEST(DfeAdapt, NonIntegratingVotersAccumulateByMode) {
  struct Case {
    int accum_mode;
    std::vector<double> accumulators;  // after each of four votes, the gate firing after the second
  };
  const Case cases[] = {{0, {1, 1, 1, 1}}, {1, {2, 4, 2, 4}}, {2, {1, 2, 1, 2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.accum_mode);
    Dfe d = learned("(ndfe 1)(dfe_integvoter_off 1)(dfe_tapcntrl_votercnt 2)(dfe_update_freq 1)"
                    "(dfe_tapcntrl_accum_mode " + std::to_string(c.accum_mode) + ")");
    for (int i = 0; i < 5; ++i) {
      arr_push(d->samples, 0, 0, 0.9);
      arr_set(d->samples, 0, 1, 0.5);
    }
    std::vector<double> acc;
    for (int vote = 0; vote < 4; ++vote) {
      d->ui_count = 2 * (vote + 1);  // a multiple of the sub-vote count: the voter updates
      dfe_vote_data(d.get());
      acc.push_back(arr_get(d->data_voter, 0, 0));
      if (vote == 1) {
        EXPECT_EQ(dfe_update_gate(d.get(), 0), 1);  // marks the tap as fired
      }
    }
    EXPECT_EQ(acc, c.accumulators);
    EXPECT_EQ(arr_get(d->data_capture, 0, 0), 1.0);  // the first sub-vote only
    // With sub-votes counted, an odd UI leaves the voter as it was.
    d->ui_count = 9;
    dfe_vote_data(d.get());
    EXPECT_EQ(arr_get(d->data_voter, 0, 0), acc.back());
  }
  // The gate of a non-integrating voter follows its update period.
  Dfe g = learned("(ndfe 1)(dfe_integvoter_off 1)(dfe_tapcntrl_votercnt 2)(dfe_update_freq 3)");
  g->ui_count = 7;
  EXPECT_EQ(dfe_update_gate(g.get(), 0), 0);
  g->ui_count = 12;
  EXPECT_EQ(dfe_update_gate(g.get(), 0), 1);
}

TEST(DfeAdapt, EdgeVoterAndRunsOfEqualBits) {
  Dfe d = learned("(ndfe 1)(edgeadapt 1)");
  d->b0 = 1;
  d->b0_learned = 1;
  // A run of equal decisions: no edge error, no edge update, no edge vote.
  arr_push(d->decisions, 0, 0, 1);
  arr_push(d->decisions, 0, 0, 1);
  arr_push(d->edges, 0, 0, 0.3);
  dfe_vote_edge(d.get());
  dfe_lms_edge(d.get());
  EXPECT_EQ(d->taps[0], 0.0);
  EXPECT_EQ(d->edge_voter, nullptr);
  // A transition (+1 after -1, the decision before those +1) with the edge at 0.3: the edge is
  // late against the older data, a vote of +1.
  arr_push(d->decisions, 0, 0, -1);
  arr_push(d->decisions, 0, 0, 1);
  arr_push(d->edges, 0, 0, 0.3);
  dfe_vote_edge(d.get());
  ASSERT_NE(d->edge_voter, nullptr);
  EXPECT_EQ(arr_get(d->edge_capture, 0, 0), 1.0);
  EXPECT_EQ(arr_get(d->edge_voter, 0, 0), 1.0);
  EXPECT_EQ(arr_get(d->vote_steps, 1, 0), d->step_count);
}

TEST(DfeAdapt, PrecursorVote) {
  Dfe d = learned("");
  struct Case {
    double newest;        // samples[0], the newest stored centre
    double errors[2];     // centre errors of samples[1] and samples[2]
    int usetaplms;
    double vote;
  };
  const Case cases[] = {
      {0.9, {0.1, 0.2}, 0, 1}, {0.9, {-0.1, 0.2}, 0, 0}, {0.9, {-0.1, -0.2}, 0, -1},
      {-0.9, {-0.1, -0.2}, 0, 1}, {-0.9, {0.1, 0.2}, 0, -1}, {-0.9, {0.1, 0.2}, 2, 0},
  };
  for (const Case &c : cases) {
    d->usetaplms = static_cast<uint8_t>(c.usetaplms);
    for (int b : {1, 0}) {  // samples[2] first: it is the older one
      arr_push(d->samples, 0, 0, 0.5 + c.errors[b]);
      arr_set(d->samples, 0, 1, 0.5);
    }
    arr_push(d->samples, 0, 0, c.newest);
    dfe_vote_precursor(d.get());
    EXPECT_EQ(arr_get(d->precursor_capture, 0, 0), c.vote) << c.newest << " " << c.errors[0];
    EXPECT_EQ(arr_get(d->vote_steps, 2, 0), d->step_count);
  }
}

// What a tick's updates change: the voters, their captures, the vote steps, the taps and the
// centre error.
struct Updated {
  std::vector<arr *> tables;
  std::vector<double> taps;
  double centre_error;
};

arr **updated_slot(dfe_state *d, size_t i) {
  arr **slots[] = {&d->data_voter, &d->data_capture, &d->edge_voter, &d->edge_capture, &d->precursor_capture,
                   &d->vote_steps};
  return slots[i];
}
constexpr size_t kUpdatedTables = 6;

Updated copy_updated(dfe_state *d) {
  Updated u;
  for (size_t i = 0; i < kUpdatedTables; ++i) u.tables.push_back(arr_copy(*updated_slot(d, i)));
  u.taps.assign(d->taps, d->taps + d->ndfe);
  u.centre_error = d->centre_error;
  return u;
}

void restore_updated(dfe_state *d, Updated &u) {
  for (size_t i = 0; i < kUpdatedTables; ++i) {
    arr_free(*updated_slot(d, i));
    *updated_slot(d, i) = u.tables[i];
    u.tables[i] = nullptr;
  }
  std::copy(u.taps.begin(), u.taps.end(), d->taps);
  d->centre_error = u.centre_error;
}

void expect_same_updates(dfe_state *a, dfe_state *b, const Updated &at_once) {
  for (size_t i = 0; i < kUpdatedTables; ++i) {
    arr *x = at_once.tables[i], *y = *updated_slot(b, i);
    ASSERT_EQ(arr_rows(x), arr_rows(y)) << i;
    ASSERT_EQ(arr_cols(x), arr_cols(y)) << i;
    EXPECT_EQ(x->print_type, y->print_type) << i;
    for (int32_t r = 0; r < arr_rows(x); ++r)
      for (int32_t c = 0; c < arr_cols(x); ++c) ASSERT_EQ(arr_get(x, r, c), arr_get(y, r, c)) << i << " " << r << " " << c;
  }
  for (int32_t t = 0; t < a->ndfe; ++t) EXPECT_EQ(at_once.taps[static_cast<size_t>(t)], b->taps[t]) << t;
  EXPECT_EQ(at_once.centre_error, b->centre_error);
}

TEST(DfeAdapt, CommonSetUpAtOnceMatchesTheUpdatesOneByOne) {
  // dfe_adapt_library runs a tick's five updates at once for the common set-up: at many points
  // of a stream it changes exactly what dfe_vote_data .. dfe_lms_edge one by one change.
  const char *cases[] = {"(ndfe 5)(mu 0.01)", "(ndfe 3)(mu 0.01)(edgeadapt 0.5)",
                         "(ndfe 4)(mu 0.01)(edgeandcenteradapt 1)(dfe_tap_delay 0 0.3)(ldfe 0.2 0.1 0.1 0.1)",
                         "(ndfe 2)(mu 0.001)(dfe_dvtarget 0.3)(dfeerrorpow 2)"};
  uint32_t state = 12345;
  std::vector<double> wave;
  double prev = 0;
  for (int n = 0; n < 1500; ++n) {
    state = state * 1664525u + 1013904223u;
    const double b = (state >> 16) & 1 ? 1.0 : -1.0;
    for (int j = 0; j < 8; ++j) wave.push_back(b + 0.3 * prev);
    prev = b;
  }
  for (const char *params : cases) {
    SCOPED_TRACE(params);
    Dfe d(dfe_new(8, 1, 8, 10, 0));
    dfe_parse_params(d.get(), (std::string("(rx (vmeas_det_bits 20)(dfe_b0_auto_levdet_bits 100) ") + params + ")").c_str());
    ASSERT_EQ(dfe_start(d.get()), 1);
    int32_t compared = 0, edges = 0;
    for (size_t j = 0; j < wave.size(); ++j) {
      dfe_step_sample(d.get(), wave[j], nullptr, nullptr, nullptr, nullptr, nullptr);
      if (j % 5 != 0 || d->data_voter == nullptr || d->edge_voter == nullptr) continue;
      Updated before = copy_updated(d.get());
      ASSERT_EQ(dfe_adapt_library(d.get()), 1) << j;
      Updated at_once = copy_updated(d.get());
      restore_updated(d.get(), before);
      dfe_vote_data(d.get());
      dfe_vote_edge(d.get());
      dfe_vote_precursor(d.get());
      dfe_lms_centre(d.get());
      dfe_lms_edge(d.get());
      ASSERT_NO_FATAL_FAILURE(expect_same_updates(d.get(), d.get(), at_once));
      edges += dfe_edge_error(d.get(), 0) != 0;
      restore_updated(d.get(), at_once);
      ++compared;
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(edges, 100);
  }
  // The general updates: one sub-vote per tap counted through votercnt and zero per-tap edge
  // weights (a centre weight of 1, no edge update) give what the common set-up gives.
  for (const char *params : {"(ndfe 5)(mu 0.01)", "(ndfe 3)(mu 0.01)(dfe_tap_delay 0.3 0 0)(dfe_dvtarget 0.4)"}) {
    SCOPED_TRACE(params);
    Dfe common(dfe_new(8, 1, 8, 10, 0)), general(dfe_new(8, 1, 8, 10, 0));
    const std::string base = std::string("(rx (vmeas_det_bits 20)(dfe_b0_auto_levdet_bits 100) ") + params;
    dfe_parse_params(common.get(), (base + ")").c_str());
    dfe_parse_params(general.get(), (base + "(dfe_tapcntrl_votercnt 1)(dfe_edgeadaptweights 0 0 0 0 0))").c_str());
    ASSERT_EQ(dfe_start(common.get()), 1);
    ASSERT_EQ(dfe_start(general.get()), 1);
    for (double x : wave) {
      double a = 0, b = 0;
      const double ya = dfe_step_sample(common.get(), x, &a, nullptr, nullptr, nullptr, nullptr);
      const double yb = dfe_step_sample(general.get(), x, &b, nullptr, nullptr, nullptr, nullptr);
      ASSERT_EQ(ya, yb);
      ASSERT_EQ(a, b);
    }
    Updated u = copy_updated(common.get());
    expect_same_updates(common.get(), general.get(), u);
    for (arr *t : u.tables) arr_free(t);
    EXPECT_GT(arr_get(common.get()->edge_voter, 0, 0) != 0 || arr_get(common.get()->edge_voter, 1, 0) != 0, 0);
  }

  // Outside the common set-up nothing is done.
  Dfe voters(dfe_new(8, 1, 8, 10, 0));
  dfe_parse_params(voters.get(), "(rx (dfe_tapcntrl_votercnt 2))");
  EXPECT_EQ(dfe_adapt_library(voters.get()), 0);
  EXPECT_EQ(dfe_adapt_library(nullptr), 0);
}

TEST(DfeAdapt, Drelan2OrderCentreEdgeThenShift) {
  Dfe d = learned("(ndfe 2)(edgeandcenteradapt 1)", DFECDR_DRELAN2);
  // After the first UI: decisions +1 (the spurious first) and 0; set our own.
  d->dec_line[0] = -1;
  d->dec_line[1] = 1;
  d->centre_sample = 0.8;  // c = -0.2: w += mu * 0.2 * decision
  dfe_adapt_drelan2(d.get(), 0.5);
  // Edge: sign(0.8) * decision 0 = -1, a transition; e = 0.5: w += mu * 0.5 * decision.
  EXPECT_DOUBLE_EQ(d->taps[0], -0.02 - 0.05);
  EXPECT_DOUBLE_EQ(d->taps[1], 0.02 + 0.05);
  EXPECT_EQ(d->dec_line[0], 1.0);
  EXPECT_EQ(d->dec_line[1], -1.0);

  // No transition: only the centre LMS; a centre target from dvtarget; a dead zone decision.
  Dfe t = learned("(ndfe 1)(edgeandcenteradapt 1)(dfe_dvtarget 0.5)(dfe_sens 0.3)", DFECDR_DRELAN2);
  t->dec_line[0] = 1;
  t->centre_sample = 0.25;  // target 0.5: c = -0.25
  dfe_adapt_drelan2(t.get(), 0.9);
  EXPECT_DOUBLE_EQ(t->taps[0], 0.025);
  EXPECT_EQ(t->dec_line[0], 0.0);  // 0.3 V / half 1 > 0.25
  // Fixed taps never move; the decisions still shift.
  Dfe f = learned("(ndfe 1)(dfein 0.2)(edgeandcenteradapt 1)", DFECDR_DRELAN2);
  const double w = f->taps[0];
  f->centre_sample = -0.5;
  dfe_adapt_drelan2(f.get(), 0.9);
  EXPECT_EQ(f->taps[0], w);
  EXPECT_EQ(f->dec_line[0], -1.0);
}

}  // namespace
