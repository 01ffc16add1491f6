// The CDR-driven sampler's step after its detector, kept apart from asamp_sample so that the vote
// accounting can also be driven with known detector outputs.
#pragma once

#include <cstdint>

#include "models/asamp.h"

// What the detector gave for one sample.
struct asamp_detect {
  double tick_time;  // s, > 0 when a UI tick fell within the sample
  int32_t early;     // 1 when the CDR voted early
  int32_t late;      // 1 when the CDR voted late
  int32_t decision;  // the detector's decision, kept in the vote record
};

// Counts the sample, waits for the initial CDR clocks and the start delay, freezes the clock
// phase, records votes, ticks, mid-UI values and margins, then decides. Returns the decision.
int32_t asamp_account(asamp *s, double x, const asamp_detect &d);
