// Feeds arbitrary bytes to korvex as a host hands them over: the parameter string of AMI_Init on a
// small impulse matrix; then, with a handle, the same text as the back-channel request of a first
// AMI_GetWave over a short waveform, a second call with whatever the model left in the
// parameter-out argument and a third with NULL there; then AMI_Close with whatever the handle
// received.
//
// Input: the parameter text, optionally followed by a NUL byte and a binary tail:
//   byte 0: samples per UI - 1 (mod 16); byte 1: aggressors (mod 3); byte 2: the impulse's length
//   in UI - 1 (mod 16); byte 3: bit 0 set calls without a handle pointer, bit 1 without a message
//   pointer; the rest: the impulse samples as native doubles (any bit pattern: NaN, inf, huge
//   values), repeated or cut to the matrix. Without doubles a built-in line impulse is used;
//   without a tail, 8 samples per UI, one aggressor and 12 UI of impulse.
//
// Files named by keywords are never touched: the model's calls of fopen come here (the build
// renames them in the archives it links), where opening a file for writing opens the null device
// instead and opening one for reading fails.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvexmodel/korvex_ami.h"

namespace {

constexpr int kDefaultSamplesPerUi = 8;
constexpr int kDefaultAggressors = 1;
constexpr int kDefaultUis = 12;
constexpr double kBitTime = 100e-12;

// A rough line impulse in 1/s over uis UI: a bump two UI wide after one UI of delay, then a
// decaying tail; crosstalk columns are the victim delayed and scaled down.
std::vector<double> make_impulse(int samples_per_ui, int uis, int columns, double sample_interval) {
  const size_t rows = static_cast<size_t>(samples_per_ui) * static_cast<size_t>(uis);
  std::vector<double> h(rows * static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c)
    for (size_t i = 0; i < rows; ++i) {
      const double u = static_cast<double>(i) / samples_per_ui - 1 - c;
      const double v = u < 0 ? 0 : u < 2 ? u * (2 - u) : 0.3 / (u * u);
      h[static_cast<size_t>(c) * rows + i] = v / (2.5 * samples_per_ui * sample_interval) / (1 + 2 * c);
    }
  return h;
}

}  // namespace

extern "C" FILE *fuzz_model_fopen(const char * /*path*/, const char *mode) {
  if (mode != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr))
    return std::fopen("/dev/null", mode);
  errno = ENOENT;
  return nullptr;
}

// The model's notices go to standard output; the fuzzer reports on standard error.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto *bytes = reinterpret_cast<const char *>(data);
  const auto *nul = static_cast<const char *>(std::memchr(bytes, '\0', size));
  std::string text(bytes, nul != nullptr ? static_cast<size_t>(nul - bytes) : size);

  int samples_per_ui = kDefaultSamplesPerUi, aggressors = kDefaultAggressors, uis = kDefaultUis;
  bool with_handle = true, with_msg = true;
  std::vector<double> given;
  const size_t tail_size = nul != nullptr ? size - static_cast<size_t>(nul + 1 - bytes) : 0;
  if (tail_size >= 4) {
    const auto *tail = reinterpret_cast<const uint8_t *>(nul + 1);
    samples_per_ui = 1 + tail[0] % 16;
    aggressors = tail[1] % 3;
    uis = 1 + tail[2] % 16;
    with_handle = (tail[3] & 1) == 0;
    with_msg = (tail[3] & 2) == 0;
    given.resize((tail_size - 4) / sizeof(double));
    if (!given.empty()) std::memcpy(given.data(), tail + 4, given.size() * sizeof(double));
  }
  const double sample_interval = kBitTime / samples_per_ui;
  std::vector<double> impulse = make_impulse(samples_per_ui, uis, aggressors + 1, sample_interval);
  for (size_t i = 0; !given.empty() && i < impulse.size(); ++i) impulse[i] = given[i % given.size()];
  const long rows = static_cast<long>(samples_per_ui) * uis;

  void *handle = nullptr;
  char *msg = nullptr;
  AMI_Init(impulse.data(), rows, aggressors, sample_interval, kBitTime, text.data(), nullptr,
           with_handle ? &handle : nullptr, with_msg ? &msg : nullptr);
  if (msg != nullptr) (void)std::strlen(msg);
  if (with_handle) {
    // A square wave of two UI per period; the clock buffer holds one entry per sample and one.
    std::vector<double> wave(static_cast<size_t>(rows));
    for (size_t i = 0; i < wave.size(); ++i)
      wave[i] = (i / static_cast<size_t>(samples_per_ui)) % 2 ? 0.5 : -0.5;
    std::vector<double> clocks(wave.size() + 1);
    char *out = text.data();
    AMI_GetWave(wave.data(), rows, clocks.data(), &out, handle);
    if (out != nullptr) (void)std::strlen(out);
    AMI_GetWave(wave.data(), rows, clocks.data(), &out, handle);
    out = nullptr;
    AMI_GetWave(wave.data(), rows, nullptr, &out, handle);
    if (out != nullptr) (void)std::strlen(out);
    AMI_Close(handle);  // the record there owns the message and any reply
  } else {
    std::free(msg);  // without a handle the message is the host's
  }
  return 0;
}
