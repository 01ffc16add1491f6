/*
 * Builds new matrices from existing ones for the eye code, mostly by checking sizes first,
 * allocating the result and filling it column by column. The convolutions and the column crop are
 * handed straight to the density code. Gathering rows takes two passes, one that counts and
 * validates and one that copies, so that bad steps and oversized results are refused before a
 * destination is touched. Resampling sums a column, interpolates the sums and differences them
 * back, which keeps the column's total.
 */
#include "stateye/stateye_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "numerics/tlmx.h"
#include "stateye/density.h"
#include "stateye/density_impl.h"
#include "stateye/jit_pdf.h"

namespace {

using density_impl::new_table;

// Values y (at the evenly spaced points 0 .. 1 of their rows) read by linear interpolation at
// k / (n - 1), k = 0 .. n - 1.
std::vector<double> read_evenly(const std::vector<double> &y, int64_t n) {
  // Needs at least two values and n of at least 2, since the code divides by n - 1 and reads pairs
  // of neighbours. Three values read at n = 5 give u = 0, 0.5, 1, 1.5, 2.
  std::vector<double> out(static_cast<size_t>(n));
  const double last = static_cast<double>(y.size() - 1);
  for (int64_t k = 0; k < n; ++k) {
    const double u = last * static_cast<double>(k) / static_cast<double>(n - 1);
    // The last point has u equal to the last index; capping i one below it keeps y[i + 1] inside,
    // with fraction 1 selecting the final value.
    const auto i = std::min(static_cast<size_t>(u), y.size() - 2);
    const double fraction = u - static_cast<double>(i);
    out[static_cast<size_t>(k)] = y[i] + (y[i + 1] - y[i]) * fraction;
  }
  return out;
}

// The smallest row >= 0 congruent to start modulo step.
int64_t first_congruent_row(int64_t start, int64_t step) {
  // The remainder takes the sign of start, so a negative one is lifted by one step: start -3 with
  // step 5 gives row 2, and start 12 also gives 2.
  const int64_t r = start % step;
  return r < 0 ? r + step : r;
}

}  // namespace

tlmx *pdf_convolve_cols(tlmx *m, tlmx *distribution, int64_t first, int64_t last) {
  return density_conv_cols(m, distribution, first, last);
}

tlmx *pdf_convolve_rows(tlmx *m, tlmx *distribution, int64_t first, int64_t last) {
  return density_conv_rows(m, distribution, first, last);
}

tlmx *pdf_dual_spike(int64_t n, int64_t b) {
  if (n < 1 || b < 0 || n > kPdfMaxRows || n < 2 * b) return nullptr;
  tlmx *m = new_table(n, 1);
  if (!m) return nullptr;
  // For n = 8 and b = 2 the rows are 2 to 5 with 0.25 each. The check n >= 2b keeps the first row
  // from going negative.
  const int64_t first = b == 0 ? n / 2 : n / 2 - b, last = b == 0 ? n / 2 : n / 2 + b - 1;
  const double share = 1.0 / static_cast<double>(last - first + 1);
  for (int64_t r = first; r <= last; ++r) tlmx_set(m, static_cast<int32_t>(r), 0, share);
  return m;
}

tlmx *tlmx_center_cols(tlmx *m, int64_t w) { return centre_cols(m, w); }

tlmx *xyz_trace_path(tlmx *dest, int32_t dest_col, tlmx *source, tlmx *start, tlmx *step,
                     int all_cols, tlmx **index_out, tlmx **start_out) {
  if (index_out) *index_out = nullptr;
  if (start_out) *start_out = nullptr;
  if (!source || !start || !step || dest_col < 0) return nullptr;
  const int64_t rows = tlmx_rows(source), cols = tlmx_cols(source);
  const int64_t used = all_cols ? cols : std::min<int64_t>(cols, 1);
  if (used < 1 || rows < 1) return nullptr;

  // The rows of every column used, counted before anything is made.
  std::vector<int64_t> first_row(static_cast<size_t>(used)), stride(static_cast<size_t>(used));
  // Starts at 1 for the separate value in row 0. With 10 source rows, start 7 and step 4, rows 3
  // and 7 follow, so the column adds (9 - 3) / 4 + 1 = 2.
  int64_t count = 1;
  for (int64_t i = 0; i < used; ++i) {
    const auto c = static_cast<int32_t>(i);
    const int64_t s = sat_i64(tlmx_get(step, 0, c));
    if (s < 1) return nullptr;
    stride[static_cast<size_t>(i)] = s;
    first_row[static_cast<size_t>(i)] = first_congruent_row(sat_i64(tlmx_get(start, 0, c)), s);
    const int64_t g = first_row[static_cast<size_t>(i)];
    if (g < rows) count += (rows - 1 - g) / s + 1;
    if (count > kPdfMaxRows) return nullptr;
  }

  obj_owned<tlmx> made(dest ? nullptr : new_table(count, int64_t{dest_col} + 1));
  obj_owned<tlmx> index(new_table(count, 1));
  obj_owned<tlmx> starts(new_table(1, cols));
  tlmx *target = dest ? dest : made.get();
  if (!target || !index || !starts) return nullptr;
  // The start is used here as given, not reduced by the step, so this row can appear a second time
  // when column 0 is gathered.
  const int64_t main_row = sat_i64(tlmx_get(start, 0, 0));
  const double main_value = main_row >= 0 && main_row < rows
                                ? tlmx_get(source, static_cast<int32_t>(main_row), 0)
                                : 0.0;
  // From here on a failed write returns NULL but leaves a given destination partly filled.
  if (!tlmx_set(target, 0, dest_col, main_value)) return nullptr;
  for (int32_t c = 0; c < cols; ++c) tlmx_set(starts.get(), 0, c, -1.0);
  int64_t out = 1;
  for (int64_t i = 0; i < used; ++i) {
    const auto c = static_cast<int32_t>(i);
    const int64_t g0 = first_row[static_cast<size_t>(i)], s = stride[static_cast<size_t>(i)];
    // Recorded before the inner loop advances out, so it names the first output row of this
    // column.
    if (g0 < rows) tlmx_set(starts.get(), 0, c, static_cast<double>(out));
    for (int64_t g = g0; g < rows; g += s, ++out) {
      if (!tlmx_set(target, static_cast<int32_t>(out), dest_col,
                    tlmx_get(source, static_cast<int32_t>(g), c)))
        return nullptr;
      tlmx_set(index.get(), static_cast<int32_t>(out), 0, static_cast<double>(c));
    }
  }
  if (index_out) *index_out = index.release();
  if (start_out) *start_out = starts.release();
  // The target already points at this matrix, so ownership is only let go here; with a given
  // destination there is nothing to let go.
  made.release();
  return target;
}

tlmx *spectrum_window_fft(tlmx *m, int64_t n, int direction, int32_t axis_col) {
  if (!m || n < 2 || n > kPdfMaxRows || tlmx_rows(m) < 2) return nullptr;
  const int32_t rows = tlmx_rows(m), cols = tlmx_cols(m);
  tlmx *out = new_table(n, cols);
  if (!out) return nullptr;
  const bool forward = direction >= 0;
  std::vector<double> y(static_cast<size_t>(rows));
  for (int32_t c = 0; c < cols; ++c) {
    // Refilled for every column because the summing below overwrites it.
    for (int32_t r = 0; r < rows; ++r) y[static_cast<size_t>(r)] = tlmx_get(m, r, c);
    if (c == axis_col) {
      const std::vector<double> axis = read_evenly(y, n);
      for (int64_t k = 0; k < n; ++k)
        tlmx_set(out, static_cast<int32_t>(k), c, axis[static_cast<size_t>(k)]);
      continue;
    }
    if (forward)
      for (size_t r = 1; r < y.size(); ++r) y[r] += y[r - 1];
    else
      for (size_t r = y.size() - 1; r-- > 0;) y[r] += y[r + 1];
    const std::vector<double> sums = read_evenly(y, n);
    for (int64_t k = 0; k < n; ++k) {
      const auto j = static_cast<size_t>(k);
      // The column 1, 2, 3 has forward sums 1, 3, 6; at n = 5 these read 1, 2, 3, 4.5, 6 and
      // difference to 1, 1, 1, 1.5, 1.5, again 6 in total. Backward, the last row has no successor
      // and keeps its sum.
      const double before = forward ? (k > 0 ? sums[j - 1] : 0.0) : (k + 1 < n ? sums[j + 1] : 0.0);
      tlmx_set(out, static_cast<int32_t>(k), c, sums[j] - before);
    }
  }
  return out;
}
