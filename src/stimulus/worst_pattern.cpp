/*
 * Turns channel impulse responses into pulses, samples them at bit spacing and chooses for the
 * samples the bits that hurt the main cursor most. stim_worst_bits builds the pulse matrix and the
 * samples per bit and hands both to pda_worst_case_bits, which removes each column's base,
 * optionally aligns the peaks and picks bits from the cursors. pda_eye_bounds is a separate entry
 * that shares the alignment and the cursor sampling, but sums the interference at successive
 * phases instead of choosing bits. Intermediate matrices belong to the scope, so an early return
 * frees them.
 */
#include "stimulus/worst_pattern.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "channel/pulse_metrics.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree_text.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"
#include "numerics/tlmx_util.h"
#include "stimulus/stim_chan.h"

namespace {

// Element i of a column or row of numbers.
double element(tlmx *m, int64_t i) {
  if (!m) return 0.0;
  // A 1 x 1 matrix counts as a column; only a single row with several columns is indexed across.
  return m->rows == 1 && m->cols > 1 ? tlmx_at(m, 0, static_cast<int32_t>(i)) : tlmx_at(m, i, 0);
}

// Samples per bit of every column; empty when one is below 1 (a column can then not be sampled).
std::vector<int64_t> spacings_of(tlmx *samples_per_bit, int32_t cols) {
  std::vector<int64_t> n(cols);
  for (int32_t i = 0; i < cols; ++i) {
    // One unusable column empties the whole result, because callers index it by column and could
    // not tell which entry is missing.
    n[i] = sat_i64(element(samples_per_bit, i));
    if (n[i] < 1) return {};
  }
  return n;
}

// The peak row of a column: the row of the minimum when its magnitude exceeds the maximum's,
// else the row of the maximum (first occurrences).
int64_t peak_row(tlmx *extrema, int32_t col) {
  // Rows 0 and 1 of the extrema hold the minimum and maximum, rows 2 and 3 the rows where they
  // occur. A column spanning -0.8 to 0.5 peaks at its minimum; at -0.5 to 0.5 the tie goes to the
  // maximum.
  const double lo = tlmx_at(extrema, 0, col);
  const double hi = tlmx_at(extrema, 1, col);
  return sat_i64(std::fabs(lo) > std::fabs(hi) ? tlmx_at(extrema, 2, col)
                                               : tlmx_at(extrema, 3, col));
}

int64_t main_row(tlmx *pulse) {
  obj_owned<tlmx> extrema(tlmx_col_extrema_re(pulse));
  return extrema ? peak_row(extrema.get(), 0) : 0;
}

tlmx *new_column(const std::vector<double> &values) {
  tlmx *m = tlmx_new_checked(static_cast<int64_t>(values.size()), 1, 0, nullptr, kTlmxMaxElements);
  for (size_t i = 0; m && i < values.size(); ++i)
    tlmx_put_inside(m, static_cast<int64_t>(i), 0, values[i]);
  return m;
}

// A random bit: 1 when the draw exceeds one half.
int random_bit(rng *r) { return rng_uniform(r) > 0.5 ? 1 : 0; }

// Each column's bits followed by their complement from the last bit on, padded with -1.
tlmx *pattern_with_complements(const std::vector<std::vector<int>> &bits) {
  // Bits 1 0 1 (r = 3) become 1 0 0 1 0: the first r - 1 bits, then the complement 0 1 0, whose
  // first bit takes the place of the last original bit. That gives 2 r - 1 = 5 rows.
  int64_t longest = 0;
  for (const auto &column : bits)
    longest = std::max<int64_t>(longest,
                                column.empty() ? 0 : 2 * static_cast<int64_t>(column.size()) - 1);
  if (longest < 1) return nullptr;
  const int32_t cols = static_cast<int32_t>(bits.size());
  tlmx *pattern = tlmx_new_checked(longest, cols, 0, nullptr, kTlmxMaxElements);
  if (!pattern) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    const auto &column = bits[c];
    const int64_t r = static_cast<int64_t>(column.size());
    for (int64_t row = 0; row < longest; ++row) {
      double bit = -1.0;
      if (row < r - 1)
        bit = column[row];
      else if (r > 0 && row < 2 * r - 1)
        bit = 1 - column[row - (r - 1)];
      tlmx_put_inside(pattern, row, c, bit);
    }
  }
  return pattern;
}

}  // namespace

tlmx *pda_align_peaks(tlmx *pulse, tlmx **shifts_out) {
  if (shifts_out) *shifts_out = nullptr;
  if (!pulse) return nullptr;
  obj_owned<tlmx> extrema(tlmx_col_extrema_re(pulse));
  if (!extrema) return nullptr;
  const int32_t cols = pulse->cols;
  std::vector<int64_t> peaks(cols);
  for (int32_t c = 0; c < cols; ++c) peaks[c] = peak_row(extrema.get(), c);
  const int64_t pmax = *std::max_element(peaks.begin(), peaks.end());
  const int64_t pmin = *std::min_element(peaks.begin(), peaks.end());
  // Columns only move down, to the latest peak. Peaks at rows 10 and 7 give shifts 0 and 3 and a
  // result 3 rows longer, just enough for the column that moves furthest to keep its last row.
  obj_owned<tlmx> aligned(
      tlmx_new_checked(pulse->rows + (pmax - pmin), cols, 0, nullptr, kTlmxMaxElements));
  obj_owned<tlmx> shifts(shifts_out ? tlmx_new_checked(cols, 1, 0, nullptr, kTlmxMaxElements)
                                    : nullptr);
  if (!aligned || (shifts_out && !shifts)) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    const int64_t shift = pmax - peaks[c];
    for (int64_t row = 0; row < pulse->rows; ++row)
      tlmx_put_inside(aligned.get(), row + shift, c, tlmx_at(pulse, row, c));
    tlmx_put_inside(shifts.get(), c, 0, static_cast<double>(shift));
  }
  if (shifts_out) *shifts_out = shifts.release();
  return aligned.release();
}

tlmx *pda_worst_case_bits(tlmx *pulse, tlmx *samples_per_bit, tlmx **offsets_out, int peakalign,
                          double tol, double preamblelenf, tlmx **preamble_out) {
  if (offsets_out) *offsets_out = nullptr;
  if (preamble_out) *preamble_out = nullptr;
  if (!pulse || !samples_per_bit) return nullptr;
  const int32_t cols = pulse->cols;
  const std::vector<int64_t> n = spacings_of(samples_per_bit, cols);
  if (n.empty()) return nullptr;
  try {
    // Every column relative to its first sample, so that a constant offset changes nothing.
    obj_owned<tlmx> work(tlmx_copy(pulse));
    if (!work || !work->data) return nullptr;
    for (int32_t c = 0; c < cols; ++c) {
      // The base is read before the loop because the first pass overwrites row 0 with 0.
      const double base = tlmx_at(work.get(), 0, c);
      for (int64_t row = 0; row < work->rows; ++row)
        tlmx_put_inside(work.get(), row, c, tlmx_at(work.get(), row, c) - base);
    }
    obj_owned<tlmx> shifts;
    if (peakalign) {
      tlmx *shift_column = nullptr;
      // The aligned matrix is built from the old one before reset lets the old one go.
      work.reset(pda_align_peaks(work.get(), &shift_column));
      shifts.reset(shift_column);
      if (!work) return nullptr;
    }
    // The main row is looked up after the alignment, which may have moved it. It comes from column
    // 0 and serves as the sampling position of every column, so without peakalign the other
    // columns are not sampled at their own peaks.
    const int64_t m = main_row(work.get());
    obj_owned<tlmx> positions(new_column(std::vector<double>(cols, static_cast<double>(m))));
    obj_owned<tlmx> spacings(new_column(std::vector<double>(n.begin(), n.end())));
    if (!positions || !spacings) return nullptr;
    tlmx *first_rows = nullptr;
    obj_owned<tlmx> cursors(ffe_pulse_cursors(work.get(), positions.get(), spacings.get(),
                                              &first_rows, nullptr, nullptr));
    obj_owned<tlmx> first(first_rows);
    if (!cursors || !first) return nullptr;

    const double h0 = tlmx_at(work.get(), m, 0);
    // The magnitude makes the signs of h0 and tol irrelevant. The comparison below is strict, so a
    // tol of 0 gives no random bits, and a tol of up to 1 cannot put the main cursor itself below
    // the threshold.
    const double threshold = std::fabs(h0 * tol);
    const int s0 = h0 > 0.0 ? 1 : -1;
    // One generator serves all columns and then the preamble. The fixed seed makes equal inputs
    // give equal patterns, and drawing the preamble last keeps the pattern independent of
    // preamblelenf.
    obj_owned<rng> random(rng_new_seed(1));
    if (!random) return nullptr;
    std::vector<std::vector<int>> bits(cols);
    for (int32_t c = 0; c < cols; ++c) {
      // A column whose first cursor lies past its end has none.
      if (tlmx_at(first.get(), c, 0) >= static_cast<double>(work->rows)) continue;
      // From the latest post-cursor to the earliest pre-cursor: transmission order, with the main
      // bit where the main cursor falls.
      for (int64_t r = cursors->rows - 1; r >= 0; --r) {
        const int64_t at = sat_i64(tlmx_at(cursors.get(), r, c));
        // A negative row yields no bit, so columns can end up with different lengths.
        if (at < 0) continue;
        const double v = tlmx_at(work.get(), at, c);
        // With h0 = 1.0 and tol = 0.05, a cursor of -0.2 opposes the main one and gets 1, a cursor
        // of 0.2 gets 0, and one of 0.01 gets a random bit.
        int bit = 0;
        if (std::fabs(v) < threshold)
          bit = random_bit(random.get());
        else if (c == 0 && at == m)
          bit = 1;
        else
          bit = (v > 0.0 ? 1 : -1) * s0 <= 0 ? 1 : 0;
        bits[c].push_back(bit);
      }
    }
    obj_owned<tlmx> pattern(pattern_with_complements(bits));
    if (!pattern) return nullptr;

    // The offsets are handed out only once the pattern exists, so the failures above leave the
    // pointer NULL.
    if (offsets_out) {
      obj_owned<tlmx> offsets(tlmx_new_checked(cols, 1, 0, nullptr, kTlmxMaxElements));
      if (!offsets) return nullptr;
      for (int32_t c = 0; c < cols; ++c)
        tlmx_put_inside(offsets.get(), c, 0,
                        tlmx_at(first.get(), c, 0) + tlmx_at(shifts.get(), c, 0));
      *offsets_out = offsets.release();
    }
    // The range is checked on the double, before the conversion, which also turns away a NaN. The
    // factor counts cursor rows, not pattern rows: 2.5 times 9 cursor rows is 22.5, giving 22
    // preamble rows.
    const double preamble_rows = preamblelenf * static_cast<double>(cursors->rows);
    if (preamble_out && preamble_rows >= 1.0 &&
        preamble_rows <= static_cast<double>(kWorstPreambleMaxRows)) {
      const int64_t rows = sat_i64(preamble_rows);
      obj_owned<tlmx> preamble(tlmx_new_checked(rows, cols, 0, nullptr, kTlmxMaxElements));
      // The preamble is optional even here: if its matrix cannot be made, the pattern is still
      // returned and *preamble_out stays NULL.
      if (preamble) {
        for (int32_t c = 0; c < cols; ++c)
          for (int64_t row = 0; row < rows; ++row)
            tlmx_put_inside(preamble.get(), row, c, random_bit(random.get()));
        *preamble_out = tlmx_append_rows(preamble.get(), pattern.get(), 0);
      }
    }
    return pattern.release();
  } catch (const std::bad_alloc &) {
    // The offsets may already have been handed out when an allocation throws, and a NULL result
    // must not leave the caller a matrix to free. The preamble is assigned last, so it needs no
    // such undoing.
    if (offsets_out) {
      obj_release(*offsets_out);
      *offsets_out = nullptr;
    }
    return nullptr;
  }
}

tlmx *pda_eye_bounds(tlmx *pulse, tlmx *samples_per_bit, int peakalign, int64_t offset) {
  if (!pulse || !samples_per_bit) return nullptr;
  const int64_t n = sat_i64(element(samples_per_bit, 0));
  // The bound keeps the 5 (n + 1) elements of the table within kTlmxMaxElements.
  if (n < 1 || n >= kTlmxMaxElements / 5) return nullptr;
  try {
    obj_owned<tlmx> work(peakalign ? pda_align_peaks(pulse, nullptr) : tlmx_copy(pulse));
    if (!work) return nullptr;
    const int32_t cols = work->cols;
    std::vector<double> spacing(cols);
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t own = sat_i64(element(samples_per_bit, c));
      // Unlike in pda_worst_case_bits, a column without a usable spacing does not fail the call;
      // it borrows that of column 0.
      spacing[c] = static_cast<double>(own >= 1 ? own : n);
    }
    obj_owned<tlmx> spacings(new_column(spacing));
    obj_owned<tlmx> table(tlmx_new_checked(n + 1, 5, 0, nullptr, kTlmxMaxElements));
    if (!spacings || !table) return nullptr;
    const int64_t m = sat_add64(main_row(work.get()), offset);
    const double b = tlmx_at(work.get(), 0, 0);
    for (int64_t k = 0; k <= n; ++k) {
      // For n = 32 the rows run from m - 16 to m + 16, phases -0.5 to 0.5. An odd n is lopsided: n
      // = 5 runs from m - 2 to m + 3, phases -0.4 to 0.6.
      const int64_t i = m - n / 2 + k;
      obj_owned<tlmx> positions(new_column(std::vector<double>(cols, static_cast<double>(i))));
      if (!positions) return nullptr;
      double isi = 0.0;
      // Only the interference sum is used; the cursor matrix is held so that it is released on
      // each pass.
      obj_owned<tlmx> cursors(
          ffe_pulse_cursors(work.get(), positions.get(), spacings.get(), nullptr, &isi, nullptr));
      const double v = tlmx_at(work.get(), i, 0);
      // Taking the larger and smaller of both sums works for either sign of isi. With v = 1.0 and
      // isi = 0.3 the bounds are 0.65 and 0.35.
      const double hi = std::max(v + isi, v - isi) / 2.0;
      double lo = std::min(v + isi, v - isi) / 2.0;
      // A lower bound that crosses the base means a closed eye and is held at the base: with b =
      // 0, v = 1.0 and isi = 1.2, lo would be -0.1 and becomes 0.
      if ((v > b && lo < b) || (v <= b && lo > b)) lo = b;
      tlmx_put_inside(table.get(), k, 0, static_cast<double>(i - m) / static_cast<double>(n));
      tlmx_put_inside(table.get(), k, 1, lo);
      tlmx_put_inside(table.get(), k, 2, hi);
      // A bound held at the base is written unmirrored, so both inner bounds meet at the same
      // value when the eye is closed.
      tlmx_put_inside(table.get(), k, 3, lo == b ? lo : -lo);
      tlmx_put_inside(table.get(), k, 4, -hi);
    }
    // Labels are released here only when the table did not take them; a table without labels is
    // still returned.
    if (tnode *labels = tree_parse(kEyeScanLabels))
      if (!tlmx_set_labels(table.get(), labels)) obj_release(labels);
    return table.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tlmx *stim_worst_bits(void *node, tlmx **offsets_out, int peakalign, double tol,
                      double preamblelenf, tlmx **preamble_out) {
  if (offsets_out) *offsets_out = nullptr;
  if (preamble_out) *preamble_out = nullptr;
  void **records = stim_tx_array(node);
  const int64_t count = stim_tx_count(node);
  const double dt = stim_chan_dt(node);
  // The negated comparison rejects a NaN time step as well as zero and negative ones.
  if (!records || count < 1 || !(dt > 0.0)) return nullptr;
  obj_owned<tlmx> impulse(stim_impulse_with_time(node));
  if (!impulse || impulse->cols < 2) return nullptr;
  // Column i of the impulse matrix (after its time column) belongs to slot i.
  const int32_t cols = static_cast<int32_t>(std::min<int64_t>(count, impulse->cols - 1));
  obj_owned<tlmx> pulse(tlmx_new_checked(impulse->rows, cols, 0, nullptr, kTlmxMaxElements));
  obj_owned<tlmx> samples_per_bit(tlmx_new_checked(cols, 1, 0, nullptr, kTlmxMaxElements));
  if (!pulse || !samples_per_bit) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    // The same n is the summing window below and the cursor spacing later, so pulse width and
    // sampling agree. A bit period of 100 with a dt of 3 gives 33.
    const int64_t n = sat_i64(stim_record_bitp(records[c]) / dt);
    tlmx_put_inside(samples_per_bit.get(), c, 0, static_cast<double>(n));
    if (n < 1) return nullptr;
    obj_owned<tlmx> column(tlmx_sub_col(impulse.get(), c + 1));
    if (!column) return nullptr;
    // Scaling by dt turns the running sum into an approximation of the convolution integral, so
    // the pulse height does not grow as the time step shrinks.
    for (int64_t row = 0; row < column->rows; ++row)
      tlmx_put_inside(column.get(), row, 0, tlmx_at(column.get(), row, 0) * dt);
    // The rectangle of one bit convolved with the impulse: the running sum over one bit.
    obj_owned<tlmx> summed(mov_sum(column.get(), n));
    if (!summed) return nullptr;
    for (int64_t row = 0; row < summed->rows; ++row)
      tlmx_put_inside(pulse.get(), row, c, tlmx_at(summed.get(), row, 0));
  }
  return pda_worst_case_bits(pulse.get(), samples_per_bit.get(), offsets_out, peakalign, tol,
                             preamblelenf, preamble_out);
}
