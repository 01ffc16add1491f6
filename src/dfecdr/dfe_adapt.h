// Tap adaptation of the DFE, run at every tick: a centre LMS driven by the error of the UI centre
// against its target level and an edge LMS driven by the edge sample at a data transition, each
// sign-sign or power-weighted, with fixed per-tap steps or driven by per-tap voters that collect
// sub-votes and fire after a threshold or an update period; a pre-cursor vote for the receiver
// chain's back-channel. Every new weight passes the per-tap limit.
//
// Indices during a tick: centre_sample is the centre of the UI that has just ended and
// decisions[0] its decision; samples[k] is the centre of the UI k + 1 before it. Tap i stands for
// the bit i + 1 UIs before the UI that has just ended.
#pragma once

#include <cstdint>

#include "dfecdr/dfe.h"

// Library form, in the order a tick runs them.
void dfe_vote_data(dfe_state *dfe);
void dfe_vote_edge(dfe_state *dfe);
void dfe_vote_precursor(dfe_state *dfe);
void dfe_lms_centre(dfe_state *dfe);
void dfe_lms_edge(dfe_state *dfe);

// The five updates of a tick in that order at once, for the common set-up: integrating voters of
// one sub-vote without update periods or voter-driven, fixed-step, per-tap-weighted, correlating
// or sign-marking LMS, rings and voter tables in place, up to 62 taps. 1 when done, 0 (nothing
// changed) otherwise: the caller then runs them one by one.
int dfe_adapt_library(dfe_state *dfe);

// Update period of a non-integrating voter (0 data, 1 edge): 1 when the voter may update at this
// tick (its taps then get the fired mark), else 0.
int dfe_update_gate(dfe_state *dfe, int32_t voter);
// The vote an LMS uses for a tap: the fired vote of an integrating voter, else the sign of the
// voter's accumulator. -1, 0 or 1.
int32_t dfe_tap_vote(dfe_state *dfe, int32_t tap, int32_t voter);
// Threshold test of an integrating voter: the sign of its accumulator once that reaches the
// voter's threshold (the accumulator then restarts from 0), else 0.
int32_t dfe_vote_fire(dfe_state *dfe, int32_t tap, int32_t voter);

// A weight passed through tap's limit (volts, over dfe_tap_scale): a limit >= 0 bounds the
// magnitude, a negative limit keeps the weight between it and 0. Unchanged without a limit.
double dfe_limit_tap(const dfe_state *dfe, double weight, int32_t tap);

// drelan2 form at a tick, x the raw input there: centre LMS, edge LMS, then the decision shift.
void dfe_adapt_drelan2(dfe_state *dfe, double x);
