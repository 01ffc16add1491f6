#include "example_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int kSamplesPerUi = 32;
constexpr double kBitTime = 100e-12;     // 10 Gb/s
constexpr double kSkinLoss = 1.0;        // sqrt(UI): larger is lossier
constexpr double kFlightUi = 2.0;        // UI of delay before the response starts
constexpr int kImpulseUi = 40;           // UI of impulse response kept
constexpr double kSwing = 0.5;           // V, NRZ levels +-kSwing

// Step response of the line at time u (UI): a skin-effect erfc after the flight delay.
double step_response(double u) {
  const double t = u - kFlightUi;
  return t > 0 ? std::erfc(kSkinLoss / (2 * std::sqrt(t))) : 0.0;
}

// PRBS7 (x^7 + x^6 + 1), one bit per call.
int prbs7_next(uint8_t &state) {
  const int bit = ((state >> 6) ^ (state >> 5)) & 1;
  state = static_cast<uint8_t>(((state << 1) | bit) & 0x7f);
  return bit;
}

}  // namespace

example_channel example_channel_make(int uis) {
  example_channel ch;
  ch.bit_time = kBitTime;
  ch.samples_per_ui = kSamplesPerUi;
  ch.sample_interval = kBitTime / kSamplesPerUi;
  const int taps = kImpulseUi * kSamplesPerUi;
  ch.impulse.resize(static_cast<size_t>(taps));
  // Each sample carries the step's rise over its interval, so that the sum times the sample
  // interval is the line's DC gain.
  for (int k = 0; k < taps; ++k)
    ch.impulse[static_cast<size_t>(k)] =
        (step_response((k + 1.0) / kSamplesPerUi) - step_response(static_cast<double>(k) / kSamplesPerUi)) /
        ch.sample_interval;

  // The pulse response of one UI: the waveform is the sum of the bits' pulses, the line having
  // settled at the first bit's level before the start.
  const int pulse_len = taps + kSamplesPerUi;
  std::vector<double> pulse(static_cast<size_t>(pulse_len), 0.0);
  for (int m = 0; m < pulse_len; ++m)
    for (int j = 0; j < kSamplesPerUi; ++j)
      if (m - j >= 0 && m - j < taps)
        pulse[static_cast<size_t>(m)] += ch.impulse[static_cast<size_t>(m - j)] * ch.sample_interval;

  const int bits = std::max(uis, 1);
  std::vector<double> level(static_cast<size_t>(bits));
  uint8_t state = 0x7f;
  for (double &v : level) v = prbs7_next(state) ? kSwing : -kSwing;
  ch.wave.assign(static_cast<size_t>(bits) * kSamplesPerUi, 0.0);
  for (int n = 0; n < bits * kSamplesPerUi; ++n) {
    double y = 0.0;
    for (int b = (n - pulse_len) / kSamplesPerUi - 1; b <= n / kSamplesPerUi; ++b) {
      const int m = n - b * kSamplesPerUi;
      if (m < 0 || m >= pulse_len) continue;
      y += level[static_cast<size_t>(std::max(b, 0))] * pulse[static_cast<size_t>(m)];
    }
    ch.wave[static_cast<size_t>(n)] = y;
  }
  return ch;
}

namespace {

// The opening of a set of UI-centre samples: the lowest one above their mean minus the highest
// one at or below it; 0 with fewer than two on either side.
double centre_opening(const std::vector<double> &centres) {
  if (centres.empty()) return 0.0;
  double mean = 0.0;
  for (double c : centres) mean += c;
  mean /= static_cast<double>(centres.size());
  double low_top = -std::numeric_limits<double>::infinity();
  double high_bottom = std::numeric_limits<double>::infinity();
  int highs = 0, lows = 0;
  for (double c : centres) {
    if (c > mean) {
      high_bottom = std::min(high_bottom, c);
      ++highs;
    } else {
      low_top = std::max(low_top, c);
      ++lows;
    }
  }
  if (highs < 2 || lows < 2) return 0.0;
  return high_bottom - low_top;
}

}  // namespace

double example_eye_opening(const std::vector<double> &wave, const std::vector<double> &clock_times,
                           double bit_time, double sample_interval) {
  std::vector<double> centres;
  for (size_t i = clock_times.size() / 2; i < clock_times.size(); ++i) {
    const double index = std::round((clock_times[i] + bit_time / 2) / sample_interval);
    if (index >= 0 && index < static_cast<double>(wave.size())) centres.push_back(wave[static_cast<size_t>(index)]);
  }
  return centre_opening(centres);
}

double example_best_phase_eye_opening(const std::vector<double> &wave, int samples_per_ui) {
  if (samples_per_ui < 1) return 0.0;
  const size_t ui = static_cast<size_t>(samples_per_ui);
  const size_t uis = wave.size() / ui;
  double best = -std::numeric_limits<double>::infinity();
  for (size_t phase = 0; phase < ui; ++phase) {
    std::vector<double> centres;
    for (size_t k = uis / 2; k < uis; ++k) centres.push_back(wave[k * ui + phase]);
    best = std::max(best, centre_opening(centres));
  }
  return uis > 0 ? best : 0.0;
}

example_pulse_cursors example_pulse_metrics(const std::vector<double> &impulse, int samples_per_ui,
                                            double sample_interval) {
  example_pulse_cursors r;
  if (impulse.empty() || samples_per_ui < 1) return r;
  const size_t ui = static_cast<size_t>(samples_per_ui);
  std::vector<double> pulse(impulse.size());
  double sum = 0.0;
  for (size_t i = 0; i < impulse.size(); ++i) {
    sum += impulse[i];
    if (i >= ui) sum -= impulse[i - ui];
    pulse[i] = sum * sample_interval;
  }
  size_t peak = 0;
  for (size_t i = 1; i < pulse.size(); ++i)
    if (std::fabs(pulse[i]) > std::fabs(pulse[peak])) peak = i;
  r.main = pulse[peak];
  double isi = 0.0;
  for (size_t i = peak % ui; i < pulse.size(); i += ui)
    if (i != peak) isi += std::fabs(pulse[i]);
  r.opening = std::fabs(r.main) - isi;
  return r;
}
