#include "stateye/bit_pulse.h"

#include <algorithm>

#include "foundation/sat.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "stateye/density_impl.h"

namespace {

using density_impl::count_at;

// The bit waveform at k = j - e samples after the delay (1 <= k <= L - 1), in doubles so that no
// count read from a matrix can overflow the ramp arithmetic.
double waveform_value(int64_t k, int64_t length, int64_t rise, int64_t fall) {
  const double dk = static_cast<double>(k), dl = static_cast<double>(length);
  const double dr = static_cast<double>(rise), df = static_cast<double>(fall);
  if (rise > 0 && dk < dr) return dk / dr;
  if (dk <= dl - df) return 1.0;
  return 1.0 - (dk - dl + df) / df;
}

}  // namespace

tlmx *bit_pulse_response(tlmx *impulses, tlmx *bit_lengths, tlmx *rise_fall, tlmx *delays) {
  if (!impulses || !bit_lengths || tlmx_is_complex(impulses)) return nullptr;
  const int64_t rows = tlmx_rows(impulses), cols = tlmx_cols(impulses);
  obj_owned<tlmx> waves(density_impl::new_table(rows, cols));
  if (!waves) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    const int64_t length = count_at(bit_lengths, 0, c);
    const int64_t rise = count_at(rise_fall, 0, c), fall = count_at(rise_fall, 1, c);
    const int64_t delay = count_at(delays, 0, c);
    // Rows e + 1 .. e + L - 1, cut to the matrix before any arithmetic can overflow.
    const int64_t first = std::max<int64_t>(sat_add64(delay, 1), 0);
    const int64_t last =
        std::min<int64_t>(sat_add64(delay, sat_add64(length, -1)), rows - 1);
    for (int64_t j = first; j <= last; ++j)
      tlmx_set(waves.get(), static_cast<int32_t>(j), c,
               waveform_value(j - delay, length, rise, fall));
  }
  return conv(waves.get(), impulses, kConvFirst);
}

tlmx *bit_pulse_response_rect(tlmx *impulses, tlmx *bit_lengths) {
  return bit_pulse_response(impulses, bit_lengths, nullptr, nullptr);
}

tlmx *bit_pulse_response_n(tlmx *impulses, int64_t n) {
  if (!impulses) return nullptr;
  obj_owned<tlmx> lengths(density_impl::new_table(1, tlmx_cols(impulses)));
  for (int32_t c = 0; lengths && c < tlmx_cols(impulses); ++c)
    tlmx_set(lengths.get(), 0, c, static_cast<double>(n));
  return lengths ? bit_pulse_response_rect(impulses, lengths.get()) : nullptr;
}
