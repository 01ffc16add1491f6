// Phase-grid resampler: turns the stream of input samples (spacing sample_interval) into the
// stream of phase-grid steps (spacing phase_step) that the CDR and the DFE work on. After each
// push, rs_next hands out every step that this sample completes, with the newest input held or
// interpolated linearly from the last two. Step k stands for time k * phase_step from the first
// input; step 0 is never handed out.
#pragma once

#include <cstdint>

#include "foundation/sat.h"

struct phase_resampler {
  double phase_step;       // s, target grid spacing
  double sample_interval;  // s, input spacing
  double ratio;            // sample_interval / phase_step
  int64_t input_index;     // index of the newest input sample, -1 before the first
  double value;            // newest input value
  double prev_value;       // the input value before it
  int64_t end;             // phase step reached by the newest input: trunc(input_index * ratio)
  int64_t step;            // last phase step handed out, 0 at creation
  int64_t prev_end;        // end of the previous input
  bool interpolate;        // linear interpolation on (off at creation)
};

// New resampler (hold mode, no input yet); NULL on allocation failure.
phase_resampler *rs_new(double phase_step, double sample_interval);
// Switches linear interpolation on. 1, 0 for NULL.
int rs_set_interpolate(phase_resampler *rs);
// Takes the next input sample. 1, 0 for NULL.
int rs_push(phase_resampler *rs, double x);
// As rs_push, with the input index taken from *index when index is not NULL.
int rs_push_at(phase_resampler *rs, double x, const int64_t *index);
// Next phase step completed by the pushed samples, its value in *value_out (optional); -1 when
// none is left (or for NULL).
int64_t rs_next(phase_resampler *rs, double *value_out);
// trunc(input_index * ratio), saturated; 0 for NULL.
int64_t rs_index_to_step(const phase_resampler *rs, int64_t input_index);
// Frees the record; NULL is ignored.
void rs_free(phase_resampler *rs);

// The per-sample pair is inline: the CDR calls it for every input sample and phase step.
inline int64_t rs_index_to_step(const phase_resampler *rs, int64_t input_index) {
  if (rs == nullptr) return 0;
  return sat_i64(static_cast<double>(input_index) * rs->ratio);
}

inline int rs_push_at(phase_resampler *rs, double x, const int64_t *index) {
  if (rs == nullptr) return 0;
  rs->input_index = index != nullptr ? *index : sat_add64(rs->input_index, 1);
  rs->prev_end = rs->end;
  rs->end = rs_index_to_step(rs, rs->input_index);
  rs->prev_value = rs->value;
  rs->value = x;
  return 1;
}

inline int rs_push(phase_resampler *rs, double x) { return rs_push_at(rs, x, nullptr); }

// Linear interpolation of phase step k between the inputs that reached prev_end and end.
inline double rs_interpolate(double prev_value, double value, int64_t k, int64_t prev_end, int64_t end) {
  return prev_value + (value - prev_value) * (static_cast<double>(k) - prev_end) /
                          (static_cast<double>(end) - prev_end);
}

// Value of phase step k of the newest input (prev_end < k <= end): held, or interpolated.
inline double rs_value_at(const phase_resampler *rs, int64_t k) {
  if (!rs->interpolate || rs->end <= rs->prev_end) return rs->value;
  return rs_interpolate(rs->prev_value, rs->value, k, rs->prev_end, rs->end);
}

inline int64_t rs_next(phase_resampler *rs, double *value_out) {
  if (rs == nullptr || rs->step >= rs->end) return -1;
  ++rs->step;
  if (value_out != nullptr) *value_out = rs_value_at(rs, rs->step);
  return rs->step;
}
