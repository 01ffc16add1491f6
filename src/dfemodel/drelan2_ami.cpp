#include "dfemodel/drelan2_ami.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "dfecdr/util.h"
#include "dfemodel/dfe_ffe2.h"

namespace {

constexpr int32_t kRes = 64;
// The message buffer a host receives: 2,000 elements of 8 bytes, zero-filled.
constexpr size_t kBannerBytes = 16000;
constexpr char kBanner[] = "\n*** veltrona demonstrator adaptive drelan  model activated ******\n";

// The memory handle is a DFE record in the drelan2 form or, after a failed AMI_Init, a failure
// record. Both begin with a 32-bit tag: the DFE record with its form (0 or 1), the failure record
// with kFailureTag, so that AMI_Close and AMI_GetWave tell them apart.
constexpr int32_t kFailureTag = 0x6c696166;  // "fail"
static_assert(offsetof(dfe_state, form) == 0 && sizeof(dfe_state::form) == sizeof(int32_t));
static_assert(kFailureTag != DFECDR_LIBRARY && kFailureTag != DFECDR_DRELAN2);

struct init_failure {
  int32_t tag;  // kFailureTag
  char *text;   // owned: why AMI_Init failed, the host's message text
};

bool is_failure(const void *handle) {
  int32_t tag = 0;
  std::memcpy(&tag, handle, sizeof tag);
  return tag == kFailureTag;
}

// The failure record goes to the handle and its text to *msg; AMI_Close frees both.
long fail(void **handle, char **msg, const char *reason) {
  static constexpr char kPrefix[] = "drelan2: AMI_Init failed: ";
  auto *failure = static_cast<init_failure *>(std::calloc(1, sizeof(init_failure)));
  const size_t size = sizeof kPrefix + std::strlen(reason);
  char *text = failure != nullptr ? static_cast<char *>(std::malloc(size)) : nullptr;
  if (text == nullptr) {
    std::free(failure);
    return 0;
  }
  std::snprintf(text, size, "%s%s", kPrefix, reason);
  failure->tag = kFailureTag;
  failure->text = text;
  *handle = failure;
  if (msg != nullptr) *msg = text;
  return 0;
}

// The banner goes into a new buffer that the instance keeps, so that AMI_Close frees it.
void dfe_banner(dfe_state *dfe, char **msg) {
  if (msg == nullptr) return;
  auto *buffer = static_cast<char *>(std::calloc(1, kBannerBytes));
  if (buffer != nullptr) std::memcpy(buffer, kBanner, sizeof kBanner);
  std::free(dfe->banner);
  dfe->banner = buffer;
  *msg = buffer;
}

bool valid_time(double t) { return std::isfinite(t) && t > 0; }

long init(double *impulse_matrix, long row_size, double sample_interval, double bit_time,
          const char *parameters, void **handle, char **msg) {
  if (msg != nullptr) *msg = nullptr;
  if (handle == nullptr) return 0;
  *handle = nullptr;
  if (!valid_time(sample_interval)) return fail(handle, msg, "sample_interval is not a finite time above 0 s");
  if (!valid_time(bit_time)) return fail(handle, msg, "bit_time is not a finite time above 0 s");
  dfe_state *dfe = dfe_new(bit_time, sample_interval, kRes, 0, 0, DFECDR_DRELAN2);
  if (dfe == nullptr) return fail(handle, msg, "no memory for the instance");
  if (!dfe_parse_params(dfe, parameters) && dfe_refusal(dfe) != nullptr) {
    char reason[kRefusalSize];
    std::snprintf(reason, sizeof reason, "%s", dfe_refusal(dfe));
    dfe_free(dfe);
    return fail(handle, msg, reason);
  }
  // Every phase step a sample completes is processed: the steps per sample are bounded.
  const double steps_per_sample = sample_interval / cdr_get_phase_step(dfe_get_cdr(dfe));
  if (!(steps_per_sample <= kMaxStepsPerSample)) {
    char steps[32], bound[32], reason[kRefusalSize];
    util_format_g(steps, sizeof steps, steps_per_sample, 6);
    util_format_g(bound, sizeof bound, kMaxStepsPerSample, 6);
    std::snprintf(reason, sizeof reason,
                  "sample_interval / (bit_time / res) = %s phase steps per sample is beyond the bound of %s",
                  steps, bound);
    dfe_free(dfe);
    return fail(handle, msg, reason);
  }
  dfe_auto_ffe2(dfe, impulse_matrix, row_size);
  if (!dfe_start(dfe)) {
    dfe_free(dfe);
    return fail(handle, msg, "no memory for the instance");
  }
  dfe_banner(dfe, msg);
  *handle = dfe;
  return 1;
}

long get_wave(double *wave, long wave_size, double *clock_times, void *handle) {
  if (handle == nullptr || wave == nullptr || clock_times == nullptr || is_failure(handle)) return 0;
  auto *dfe = static_cast<dfe_state *>(handle);
  // With the decision state wanted, the states replace the equalised values.
  double *states = dfe_get_return_state(dfe) != 0 ? wave : nullptr;
  const int64_t ticks = dfe_step_block(dfe, wave, wave_size, clock_times, states, nullptr);
  // A host that reuses its buffer must never read the previous block's ticks as new ones.
  if (ticks < wave_size) clock_times[ticks] = -1;
  return 1;
}

void close(void *handle) {
  if (handle == nullptr) return;
  if (!is_failure(handle)) {
    dfe_free(static_cast<dfe_state *>(handle));
    return;
  }
  auto *failure = static_cast<init_failure *>(handle);
  std::free(failure->text);
  std::free(failure);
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
  close(AMI_memory);
  return 1;
}
