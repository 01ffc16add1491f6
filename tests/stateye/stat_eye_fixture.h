// Small fixtures of the statistical-eye results: statistical-eye tables built from value rows, a
// two-level eye smeared by Gaussian noise, and an eye accumulator fed with an NRZ wave and given
// its statistical pulses.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_util.h"
#include "stateye/density.h"
#include "stateye/eye_acc.h"
#include "stateye/stateye_pdf.h"
#include "stateye/stateye_post.h"

namespace stat_fixture {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

// Statistical-eye table of the axis positions and the surface rows (voltage first).
inline stateye_pdf *pdf_of(const std::vector<double> &positions, const Rows &surface) {
  Rows axis;
  for (double p : positions) axis.push_back({p});
  return stateye_pdf_new(real_matrix(axis), real_matrix(surface));
}

// n positions k / (n / 2) around 0: a two-UI axis from -1 UI to 1 UI minus one step.
inline std::vector<double> two_ui_axis(int64_t n) {
  std::vector<double> positions;
  for (int64_t k = 0; k < n; ++k) positions.push_back(double(k - n / 2) / double(n / 2));
  return positions;
}

// Two levels +-a (half the mass each) in every one of n time columns on an even number of bins of
// dv from -vmax up to vmax - dv (an even count keeps the centred noise convolution unshifted),
// smeared by Gaussian noise of sigma (`density_apply_jitter`), on a two-UI axis.
struct gaussian_eye {
  double a, sigma, dv, vmax;
  int64_t bins;
  stateye_pdf *table = nullptr;

  gaussian_eye(double a_, double sigma_, double dv_, double vmax_, int64_t n)
      : a(a_), sigma(sigma_), dv(dv_), vmax(vmax_), bins(int64_t(std::llround(2 * vmax / dv))) {
    Mx values(tlmx_new(int32_t(bins), int32_t(n), 0, nullptr));
    Mx volts(tlmx_new(int32_t(bins), 1, 0, nullptr));
    for (int64_t r = 0; r < bins; ++r) tlmx_set(volts.get(), int32_t(r), 0, -vmax + double(r) * dv);
    const auto hi = int32_t(std::llround((vmax + a) / dv)),
               lo = int32_t(std::llround((vmax - a) / dv));
    for (int32_t c = 0; c < n; ++c) {
      tlmx_set(values.get(), hi, c, 0.5);
      tlmx_set(values.get(), lo, c, 0.5);
    }
    Mx smeared(density_apply_jitter(values.get(), n / 2, volts.get(), 0, 0, sigma, 0));
    tlmx *surface = tlmx_join_cols(smeared.get(), volts.get(), 0);
    Rows axis;
    for (double p : two_ui_axis(n)) axis.push_back({p});
    table = stateye_pdf_new(real_matrix(axis), surface);
  }
  ~gaussian_eye() { obj_release(table); }
  gaussian_eye(const gaussian_eye &) = delete;
  gaussian_eye &operator=(const gaussian_eye &) = delete;
};

// Position along column 0 at which column 1 of the curve reaches level, interpolated in the
// first bracketing pair of rows; NaN when no pair brackets it.
inline double position_at_level(tlmx *curve, double level, int32_t x_col = 0, int32_t y_col = 1) {
  for (int32_t r = 1; r < tlmx_rows(curve); ++r) {
    const double y0 = tlmx_get(curve, r - 1, y_col), y1 = tlmx_get(curve, r, y_col);
    if ((y0 - level) * (y1 - level) > 0 || y0 == y1) continue;
    const double x0 = tlmx_get(curve, r - 1, x_col), x1 = tlmx_get(curve, r, x_col);
    return x0 + (x1 - x0) * (level - y0) / (y1 - y0);
  }
  return NAN;
}

// PRBS7 NRZ of +-amplitude with spb samples per UI and a linear 8-sample edge.
inline std::vector<double> nrz_wave(int64_t uis, int64_t spb, double amplitude = 0.4) {
  std::vector<double> wave;
  uint8_t state = 0x7f;
  double level = -amplitude;
  for (int64_t ui = 0; ui < uis; ++ui) {
    const int bit = ((state >> 6) ^ (state >> 5)) & 1;
    state = uint8_t(((state << 1) | bit) & 0x7f);
    const double target = bit ? amplitude : -amplitude;
    for (int64_t j = 0; j < spb; ++j)
      wave.push_back(target == level || j >= 7 ? target
                                               : level + (target - level) * double(j + 1) / 8);
    level = target;
  }
  return wave;
}

// An eye of spb samples per UI on a unit grid (bit period spb, step 1) fed with uis UIs of NRZ.
inline eye_acc *fed_eye(int64_t spb = 16, int64_t uis = 400) {
  eye_acc *eye = eye_new(double(spb), 1.0, 1.0, 100, 64, 0);
  const std::vector<double> wave = nrz_wave(uis, spb);
  for (size_t i = 0; i < wave.size(); ++i) eye_add_sample(eye, int64_t(i), wave[i]);
  return eye;
}

// Gives the eye a narrow pulse (an exponential response, time in eye steps) of one source, or of
// two with an aggressor of a tenth, and its bit length of spb.
inline void give_pulses(eye_acc *eye, int64_t spb, bool aggressor = false) {
  Rows rows;
  for (int k = 0; k < 6 * spb; ++k) {
    const double t = double(k), v = std::exp(-t / double(spb)) / double(spb);
    rows.push_back(aggressor ? std::vector<double>{t, v, 0.1 * v} : std::vector<double>{t, v});
  }
  Mx narpul(real_matrix(rows));
  tlmx *bitpmx = real_matrix({aggressor ? std::vector<double>{double(spb), double(spb)}
                                        : std::vector<double>{double(spb)}});
  eye_set_stat_pulses(eye, narpul.get(), bitpmx, nullptr, nullptr);
}

}  // namespace stat_fixture
