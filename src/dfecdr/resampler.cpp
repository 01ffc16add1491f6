#include "dfecdr/resampler.h"

#include <cstdlib>

#include "dfecdr/util.h"

phase_resampler *rs_new(double phase_step, double sample_interval) {
  auto *rs = static_cast<phase_resampler *>(std::calloc(1, sizeof(phase_resampler)));
  if (rs == nullptr) return nullptr;
  rs->phase_step = phase_step;
  rs->sample_interval = sample_interval;
  rs->ratio = sample_interval / phase_step;
  rs->input_index = -1;
  return rs;
}

int rs_set_interpolate(phase_resampler *rs) {
  if (rs == nullptr) return 0;
  rs->interpolate = true;
  return 1;
}

int rs_push_at(phase_resampler *rs, double x, const int32_t *index) {
  if (rs == nullptr) return 0;
  rs->input_index = index != nullptr ? *index : util_sat_add(rs->input_index, 1);
  rs->prev_end = rs->end;
  rs->end = rs_index_to_step(rs, rs->input_index);
  rs->prev_value = rs->value;
  rs->value = x;
  return 1;
}

int rs_push(phase_resampler *rs, double x) { return rs_push_at(rs, x, nullptr); }

int32_t rs_next(phase_resampler *rs, double *value_out) {
  if (rs == nullptr || rs->step >= rs->end) return -1;
  ++rs->step;
  double v = rs->value;
  if (rs->interpolate && rs->end > rs->prev_end)
    v = rs->prev_value + (rs->value - rs->prev_value) * (static_cast<double>(rs->step) - rs->prev_end) /
                             (static_cast<double>(rs->end) - rs->prev_end);
  if (value_out != nullptr) *value_out = v;
  return rs->step;
}

int32_t rs_index_to_step(const phase_resampler *rs, int32_t input_index) {
  if (rs == nullptr) return 0;
  return util_sat_i32(static_cast<double>(input_index) * rs->ratio);
}

void rs_free(phase_resampler *rs) { std::free(rs); }
