/*
 * Splits a frequency response into a causal minimum-phase part and a delay per response, and can
 * turn a delay back into phase. The resampled table and its causal rebuild go together into the
 * quotient, whose time response peaks at the delay. The delay path forms that quotient anew, so
 * either output can be asked for alone. Applying delays works in place on the caller's table.
 */
#include "channel/spec_delay.h"

#include <cmath>
#include <complex>

#include "channel/freq_proc.h"
#include "channel/freq_table_impl.h"
#include "numerics/freq_resp.h"
#include "numerics/tlmx.h"

namespace {

using freq_table::is_freq_table;
using freq_table::new_table;
using C = std::complex<double>;

// Pair 0 sits in columns 1 and 2, pair 1 in columns 3 and 4, because column 0 is the axis.
C pair_at(tlmx *t, int32_t row, int32_t pair) {
  return {tlmx_get(t, row, 2 * pair + 1), tlmx_get(t, row, 2 * pair + 2)};
}

void set_pair(tlmx *t, int32_t row, int32_t pair, C value) {
  tlmx_set(t, row, 2 * pair + 1, value.real());
  tlmx_set(t, row, 2 * pair + 2, value.imag());
}

}  // namespace

tlmx *flt_causal_with_delay(tlmx *table, tlmx **ratio_out, tlmx **delay_out) {
  if (ratio_out) *ratio_out = nullptr;
  if (delay_out) *delay_out = nullptr;
  if (!is_freq_table(table)) return nullptr;
  // The uniform table, not the input, is the numerator below: both operands must share one shape
  // and axis.
  obj_owned<tlmx> uniform(wave_uniform(table));
  obj_owned<tlmx> causal(freq_enforce_causality(uniform.get()));
  if (!causal) return nullptr;
  if (ratio_out) *ratio_out = spectrum_ratio(uniform.get(), causal.get());
  if (delay_out) *delay_out = spectrum_ratio_delay(uniform.get(), causal.get());
  return causal.release();
}

tlmx *spectrum_ratio(tlmx *table, tlmx *reference) {
  if (!is_freq_table(table) || !is_freq_table(reference) || table->rows != reference->rows ||
      table->cols != reference->cols)
    return nullptr;
  const int32_t pairs = (table->cols - 1) / 2;
  tlmx *ratio = new_table(table->rows, table->cols);
  for (int32_t row = 0; ratio && row < table->rows; ++row) {
    tlmx_set(ratio, row, 0, tlmx_get(table, row, 0));
    for (int32_t k = 0; k < pairs; ++k) {
      // Where the causal response vanishes the quotient says nothing about the excess phase.
      const C denominator = pair_at(reference, row, k);
      // For example 2 + 0j over 1 + 1j gives 1 - 1j, a turn of -45 degrees.
      C q = row == 0 || denominator == C(0.0, 0.0) ? C(1.0, 0.0)
                                                   : pair_at(table, row, k) / denominator;
      if (!std::isfinite(q.real()) || !std::isfinite(q.imag())) q = 1.0;
      set_pair(ratio, row, k, q);
    }
  }
  return ratio;
}

tlmx *spectrum_ratio_delay(tlmx *table, tlmx *reference) {
  obj_owned<tlmx> ratio(spectrum_ratio(table, reference));
  obj_owned<tlmx> time(wave_fft(ratio.get(), -1));
  if (!time || time->rows < 2 || time->cols < 2) return nullptr;
  const double dt = tlmx_get(time.get(), 1, 0);
  tlmx *delays = new_table(time->cols - 1, 1);
  for (int32_t col = 1; delays && col < time->cols; ++col) {
    // Signed values are compared, so a deep negative swing does not win. With dt = 1 ps and the
    // peak in row 25 the delay is 25 ps.
    int32_t peak = 0;
    for (int32_t row = 1; row < time->rows; ++row)
      if (tlmx_get(time.get(), row, col) > tlmx_get(time.get(), peak, col)) peak = row;
    tlmx_set(delays, col - 1, 0, peak * dt);
  }
  return delays;
}

int tlmx_apply_delay(tlmx *table, tlmx *delays, int use_axis) {
  if (!is_freq_table(table) || !delays) return 0;
  const double two_pi = 2.0 * std::acos(-1.0);
  const int32_t pairs = (table->cols - 1) / 2;
  for (int32_t k = 0; k < pairs; ++k) {
    const double tau = tlmx_get(delays, k, 0);
    if (tau == 0.0) continue;
    for (int32_t row = 0; row < table->rows; ++row) {
      const double f = use_axis ? tlmx_get(table, row, 0) : static_cast<double>(row);
      // Only the phase turns: f = 1 GHz and tau = 250 ps give -pi/2, so 1 becomes -j.
      set_pair(table, row, k, pair_at(table, row, k) * std::polar(1.0, -two_pi * f * tau));
    }
  }
  return 1;
}
