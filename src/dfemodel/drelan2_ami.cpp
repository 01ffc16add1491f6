#include "dfemodel/drelan2_ami.h"

#include <cstdlib>
#include <cstring>

#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "dfecdr/util.h"
#include "dfemodel/dfe_ffe2.h"

namespace {

constexpr int32_t kRes = 64;
// The message buffer a host receives: 2,000 elements of 8 bytes, zero-filled.
constexpr size_t kBannerBytes = 16000;
constexpr char kBanner[] = "\n*** veltrona demonstrator adaptive drelan  model activated ******\n";

// The banner goes into a new buffer that the instance keeps, so that AMI_Close frees it.
void dfe_banner(dfe_state *dfe, char **msg) {
  if (msg == nullptr) return;
  auto *buffer = static_cast<char *>(std::calloc(1, kBannerBytes));
  if (buffer != nullptr) std::memcpy(buffer, kBanner, sizeof kBanner);
  std::free(dfe->banner);
  dfe->banner = buffer;
  *msg = buffer;
}

long init(double *impulse_matrix, long row_size, double sample_interval, double bit_time,
          const char *parameters, void **handle, char **msg) {
  if (msg != nullptr) *msg = nullptr;
  if (handle == nullptr) return 0;
  dfe_state *dfe = dfe_new(bit_time, sample_interval, kRes, 0, 0, DFECDR_DRELAN2);
  if (dfe == nullptr) return 0;
  *handle = dfe;
  dfe_parse_params(dfe, parameters);
  dfe_auto_ffe2(dfe, impulse_matrix, util_sat_i32(static_cast<double>(row_size)));
  dfe_banner(dfe, msg);
  if (dfe_start(dfe)) return 1;
  dfe_free(dfe);
  *handle = nullptr;
  if (msg != nullptr) *msg = nullptr;
  return 0;
}

long get_wave(double *wave, long wave_size, double *clock_times, void *handle) {
  auto *dfe = static_cast<dfe_state *>(handle);
  if (dfe == nullptr || wave == nullptr || clock_times == nullptr) return 0;
  const bool state_wanted = dfe_get_return_state(dfe) != 0;
  long ticks = 0;
  for (long j = 0; j < wave_size; ++j) {
    double clock = 0.0, state = 0.0;
    double *state_out = state_wanted ? &state : nullptr;
    wave[j] = dfe_step_sample(dfe, wave[j], &clock, nullptr, nullptr, nullptr, state_out);
    if (clock > 0) clock_times[ticks++] = clock;
    if (state_wanted) wave[j] = state;
  }
  // A host that reuses its buffer must never read the previous block's ticks as new ones.
  if (ticks < wave_size) clock_times[ticks] = -1;
  return 1;
}

}  // namespace

long AMI_Init(double *impulse_matrix, long row_size, long /*aggressors*/, double sample_interval,
              double bit_time, char *AMI_parameters_in, char ** /*AMI_parameters_out*/,
              void **AMI_memory_handle, char **msg) {
  try {
    return init(impulse_matrix, row_size, sample_interval, bit_time, AMI_parameters_in,
                AMI_memory_handle, msg);
  } catch (...) {
    return 0;
  }
}

long AMI_GetWave(double *wave, long wave_size, double *clock_times, char ** /*AMI_parameters_out*/,
                 void *AMI_memory) {
  try {
    return get_wave(wave, wave_size, clock_times, AMI_memory);
  } catch (...) {
    return 0;
  }
}

long AMI_Close(void *AMI_memory) {
  dfe_free(static_cast<dfe_state *>(AMI_memory));
  return 1;
}
