/*
 * Sets up and releases the resampler record; the zero fill provides hold mode and step 0.
 */
#include "dfecdr/resampler.h"

#include <cstdlib>


phase_resampler *rs_new(double phase_step, double sample_interval) {
  auto *rs = static_cast<phase_resampler *>(std::calloc(1, sizeof(phase_resampler)));
  if (rs == nullptr) return nullptr;
  rs->phase_step = phase_step;
  rs->sample_interval = sample_interval;
  rs->ratio = sample_interval / phase_step;
  // The first push then makes the index 0, which reaches step 0 and completes nothing.
  rs->input_index = -1;
  return rs;
}

int rs_set_interpolate(phase_resampler *rs) {
  if (rs == nullptr) return 0;
  rs->interpolate = true;
  return 1;
}

void rs_free(phase_resampler *rs) { std::free(rs); }
