#include "stateye/xtalk_shift.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/sat.h"
#include "numerics/rand.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_util.h"
#include "stateye/bit_pulse.h"
#include "stateye/density_impl.h"

namespace {

using density_impl::count_at;
using density_impl::new_table;

// Mode of `mx_shift_columns` that wraps source rows around.
constexpr int32_t kShiftWrap = 1;
// Mode of `mx_shift_columns` that grows the matrix to hold every shift.
constexpr int32_t kShiftPad = 0;

// 1 x cols table of delays, column 0 at 0.
tlmx *delay_table(int32_t cols, const std::vector<int64_t> &delays) {
  tlmx *table = new_table(1, cols);
  for (int32_t c = 1; table && c < cols; ++c)
    tlmx_set(table, 0, c, static_cast<double>(delays[static_cast<size_t>(c)]));
  return table;
}

tlmx *shift_by(tlmx *pulses, const std::vector<int64_t> &delays) {
  obj_owned<tlmx> table(delay_table(tlmx_cols(pulses), delays));
  return table ? mx_shift_columns(pulses, table.get(), kShiftPad) : nullptr;
}

// Row of the extreme of column c with the larger magnitude (first occurrence).
int64_t column_peak(tlmx *extrema, int32_t c) {
  const bool use_min = std::fabs(tlmx_get(extrema, 0, c)) > std::fabs(tlmx_get(extrema, 1, c));
  return count_at(extrema, use_min ? 2 : 3, c);
}

}  // namespace

tlmx *xtalk_shift_columns(tlmx *pulses, tlmx *bits, int32_t *state, int64_t limit, int64_t offset) {
  if (!pulses) return nullptr;
  const int32_t cols = tlmx_cols(pulses);
  if (cols < 2) return tlmx_copy(pulses);
  if (limit <= 0) limit = sat_i64(0.1 * tlmx_rows(pulses));
  if (!state) return xtalk_align_peaks(pulses, bits, offset, limit);
  std::vector<int64_t> delays(static_cast<size_t>(cols), 0);
  for (int32_t c = 1; c < cols; ++c) {
    const double u = rand_uniform_shuffled(state);
    const double sign = rand_uniform_shuffled(state) < 0.5 ? -1.0 : 1.0;
    delays[static_cast<size_t>(c)] =
        sat_i64(sign * std::trunc(u * static_cast<double>(limit)));
  }
  return shift_by(pulses, delays);
}

tlmx *xtalk_align_peaks(tlmx *pulses, tlmx *bits, int64_t offset, int64_t limit) {
  obj_owned<tlmx> responses(bit_pulse_response_rect(pulses, bits));
  obj_owned<tlmx> extrema(responses ? tlmx_col_extrema_re(responses.get()) : nullptr);
  if (!extrema) return nullptr;
  const int32_t cols = tlmx_cols(pulses);
  const int64_t victim_peak = column_peak(extrema.get(), 0);
  std::vector<int64_t> delays(static_cast<size_t>(cols), 0);
  for (int32_t c = 1; c < cols; ++c) {
    int64_t d = sat_add64(offset, victim_peak - column_peak(extrema.get(), c));
    if (limit > 0 && (d > limit || d < -limit)) d = d > 0 ? limit : -limit;
    delays[static_cast<size_t>(c)] = d;
  }
  return shift_by(pulses, delays);
}

tlmx *mx_shift_columns(tlmx *m, tlmx *shifts, int32_t mode) {
  if (!m || !shifts) return nullptr;
  const int32_t cols = tlmx_cols(m);
  std::vector<int64_t> delays(static_cast<size_t>(cols), 0);
  int64_t lo = 0, hi = 0;
  for (int32_t c = 1; c < cols; ++c) {
    delays[static_cast<size_t>(c)] = count_at(shifts, 0, c);
    lo = std::min(lo, delays[static_cast<size_t>(c)]);
    hi = std::max(hi, delays[static_cast<size_t>(c)]);
  }
  obj_owned<tlmx> source;
  if (mode == kShiftPad) {
    // Paddings beyond the size bound fail there; the bound also keeps -lo from overflowing.
    lo = std::max(lo, -kTlmxGridMaxElems - 1);
    obj_owned<tlmx> front(lo < 0 ? tlmx_pad_rows(m, -lo, 1) : tlmx_copy(m));
    source.reset(front && hi > 0 ? tlmx_pad_rows(front.get(), hi, 0) : front.release());
  } else {
    source.reset(tlmx_copy(m));
  }
  if (!source) return nullptr;
  const int32_t rows = tlmx_rows(source.get());
  obj_owned<tlmx> result(tlmx_new(rows, cols, tlmx_is_complex(m), nullptr));
  if (!result || !mx_data(result.get())) return nullptr;
  cplx value;
  for (int32_t c = 0; c < cols; ++c) {
    const int64_t delay = delays[static_cast<size_t>(c)];
    // A wrapped shift counts modulo the rows; any other shift of at least the row count leaves
    // the column 0, and clamping it there keeps j - delay from overflowing.
    const int64_t shift =
        mode == kShiftWrap ? delay % rows : std::clamp<int64_t>(delay, -rows, rows);
    for (int32_t j = 0; j < rows; ++j) {
      int64_t from = j - shift;
      if (mode == kShiftWrap) from = (from % rows + rows) % rows;
      if (from < 0 || from >= rows) continue;
      tlmx_get_c(&value, source.get(), static_cast<int32_t>(from), c);
      tlmx_set_c(result.get(), j, c, &value);
    }
  }
  return result.release();
}
