// The built-in example channel of the AMI host: a lossy line (skin-effect step response with a
// flight delay) sampled at 32 samples per UI, driven by a PRBS7 NRZ pattern of +-0.5 V, and the
// eye opening of a waveform at the clock a receiver model recovered.
#pragma once

#include <vector>

struct example_channel {
  double bit_time = 0;           // s, one UI
  double sample_interval = 0;    // s, bit_time / samples_per_ui
  int samples_per_ui = 0;        // > 0
  std::vector<double> impulse;   // 1/s, the line's sampled impulse response
  std::vector<double> wave;      // V, the PRBS7 waveform at the end of the line
};

// The example at 10 Gb/s, 32 samples per UI, with uis unit intervals of waveform (>= 1).
example_channel example_channel_make(int uis);

// The UI-spaced cursors of an impulse column's pulse response: the column's moving sum over one UI
// (samples_per_ui samples) times the sample interval, read at its peak and every UI before and
// after it.
struct example_pulse_cursors {
  double main = 0;     // the pulse at its sample of largest magnitude
  double opening = 0;  // worst-case opening: main minus the magnitudes of every other cursor
};
example_pulse_cursors example_pulse_metrics(const std::vector<double> &impulse, int samples_per_ui,
                                            double sample_interval);

// Eye opening (V) of wave at the UI centres half a UI after each clock time (s from the first
// sample), over the later half of the clock times: the lowest centre sample above the threshold
// (the mean of the centre samples) minus the highest one below it. Negative for a closed eye, 0
// with fewer than two centres on either side.
double example_eye_opening(const std::vector<double> &wave, const std::vector<double> &clock_times,
                           double bit_time, double sample_interval);

// Eye opening (V) of wave at its best sampling phase, for a waveform without recovered clock (a
// transmitter's): for each phase p of one UI, the opening of the samples p, p + samples_per_ui,
// ... over the later half of the UIs, as `example_eye_opening` measures it; the largest one.
double example_best_phase_eye_opening(const std::vector<double> &wave, int samples_per_ui);
