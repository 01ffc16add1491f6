// Feeds arbitrary bytes to drelan2 as a host hands them over: the parameter string of AMI_Init,
// then a short waveform through AMI_GetWave, then AMI_Close. The same text also goes through the
// DFE and CDR keyword parsers of the library form, on records made in that form.
//
// Input: the parameter text, optionally followed by a NUL byte and a binary tail:
//   byte 0: samples per UI - 1 (mod 32); byte 1: bit time in steps of 10 ps - 1 (mod 100);
//   byte 2: where the wave is split between the two AMI_GetWave calls (per 256 of its length);
//   the rest: the wave as native doubles (any bit pattern: NaN, inf, huge values), repeated or cut
//   to 256 UI (at most 4,096 samples). Without doubles a built-in PRBS7 wave of that length is
//   used; without a tail, 700 UI of it at 4 samples per UI at 10 Gb/s, past the CDR's default
//   wait before its first tick.
//
// Files named by keywords are never touched: the model's calls of fopen come here (the build
// renames them in the archives it links), where opening a file for writing opens the null device
// instead and opening one for reading fails.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dfecdr/cdr.h"
#include "dfecdr/dfe.h"
#include "dfemodel/drelan2_ami.h"

namespace {

constexpr size_t kWaveUis = 256;
constexpr size_t kMaxWave = 4096;  // samples
constexpr int kDefaultSamplesPerUi = 4;
constexpr double kDefaultBitTime = 100e-12;
constexpr size_t kDefaultUis = 700;  // the first ticks come after about 600 UI
constexpr int kImpulseUis = 8;

// A rough line impulse in 1/s: a bump two UI wide, then a decaying tail (DC gain about 0.6).
std::vector<double> make_impulse(int samples_per_ui, double sample_interval) {
  std::vector<double> h(static_cast<size_t>(kImpulseUis * samples_per_ui));
  for (size_t i = 0; i < h.size(); ++i) {
    const double u = static_cast<double>(i) / samples_per_ui;
    h[i] = (u < 2 ? u * (2 - u) : 0.3 / (u * u)) / (2.5 * samples_per_ui * sample_interval);
  }
  return h;
}

// PRBS7 NRZ at +-0.5 V with a first-order edge.
std::vector<double> make_wave(int samples_per_ui, size_t samples) {
  std::vector<double> w(samples);
  uint8_t state = 0x7f;
  double level = 0.0, target = 0.5;
  for (size_t i = 0; i < samples; ++i) {
    if (i % static_cast<size_t>(samples_per_ui) == 0) {
      const int bit = ((state >> 6) ^ (state >> 5)) & 1;
      state = static_cast<uint8_t>(((state << 1) | bit) & 0x7f);
      target = bit ? 0.5 : -0.5;
    }
    level += (target - level) * 0.5;
    w[i] = level;
  }
  return w;
}

// The library form's keyword parsers on the same text.
void parse_library_form(const char *text, double bit_time, double sample_interval) {
  if (dfe_state *dfe = dfe_new(bit_time, sample_interval, 0, 0, 0, DFECDR_LIBRARY)) {
    dfe_parse_params(dfe, text);
    dfe_free(dfe);
  }
  if (cdr_state *cdr = cdr_new(bit_time, sample_interval, 0, 0, DFECDR_LIBRARY)) {
    cdr_parse_params(cdr, text);
    cdr_free(cdr);
  }
}

void run_model(std::string &text, double bit_time, double sample_interval, int samples_per_ui,
               std::vector<double> &wave, size_t split) {
  std::vector<double> impulse = make_impulse(samples_per_ui, sample_interval);
  void *handle = nullptr;
  char *msg = nullptr;
  const long ok = AMI_Init(impulse.data(), static_cast<long>(impulse.size()), 0, sample_interval,
                           bit_time, text.data(), nullptr, &handle, &msg);
  if (msg != nullptr) (void)std::strlen(msg);
  if (ok == 1) {
    std::vector<double> clocks(wave.size());
    AMI_GetWave(wave.data(), static_cast<long>(split), clocks.data(), nullptr, handle);
    AMI_GetWave(wave.data() + split, static_cast<long>(wave.size() - split), clocks.data() + split,
                nullptr, handle);
  }
  // A failed AMI_Init may still leave a record (its message) in the handle.
  if (handle != nullptr) AMI_Close(handle);
}

}  // namespace

extern "C" FILE *fuzz_model_fopen(const char * /*path*/, const char *mode) {
  if (mode != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr))
    return std::fopen("/dev/null", mode);
  errno = ENOENT;
  return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto *bytes = reinterpret_cast<const char *>(data);
  const auto *nul = static_cast<const char *>(std::memchr(bytes, '\0', size));
  std::string text(bytes, nul != nullptr ? static_cast<size_t>(nul - bytes) : size);

  int samples_per_ui = kDefaultSamplesPerUi;
  double bit_time = kDefaultBitTime;
  size_t samples = kDefaultUis * kDefaultSamplesPerUi;
  size_t split_per_256 = 128;
  std::vector<double> given;
  const size_t tail_size = nul != nullptr ? size - static_cast<size_t>(nul + 1 - bytes) : 0;
  if (tail_size >= 3) {
    const auto *tail = reinterpret_cast<const uint8_t *>(nul + 1);
    samples_per_ui = 1 + tail[0] % 32;
    bit_time = 10e-12 * (1 + tail[1] % 100);
    split_per_256 = tail[2];
    samples = std::min(kMaxWave, kWaveUis * static_cast<size_t>(samples_per_ui));
    given.resize(std::min((tail_size - 3) / sizeof(double), samples));
    if (!given.empty()) std::memcpy(given.data(), tail + 3, given.size() * sizeof(double));
  }
  std::vector<double> wave = given.empty() ? make_wave(samples_per_ui, samples) : std::vector<double>(samples);
  for (size_t i = 0; !given.empty() && i < samples; ++i) wave[i] = given[i % given.size()];
  const double sample_interval = bit_time / samples_per_ui;
  const size_t split = wave.size() * split_per_256 / 256;

  run_model(text, bit_time, sample_interval, samples_per_ui, wave, split);
  parse_library_form(text.c_str(), bit_time, sample_interval);
  return 0;
}
