#include "channel/pulse_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree_text.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"
#include "numerics/tlmx_util.h"

namespace {

// A new zero-filled real matrix, or NULL when its size is out of reach.
tlmx *new_matrix(int64_t rows, int64_t cols) {
  return tlmx_new_checked(rows, cols, 0, nullptr, kTlmxMaxElements);
}

// The non-negative remainder of p modulo s (s >= 1): the first cursor position.
int64_t first_position(int64_t p, int64_t s) {
  const int64_t r = p % s;
  return r < 0 ? r + s : r;
}

void set_labels(tlmx *m, const char *text) {
  tnode *labels = tree_parse(text);
  if (!tlmx_set_labels(m, labels)) obj_release(labels);
}

// Resampled row count of a response table at spu samples per UI.
int64_t resampled_rows(tlmx *table, double ui, int64_t spu) {
  const double span = tlmx_at(table, table->rows - 1, 0) - tlmx_at(table, 0, 0);
  return sat_i64(span / (ui / static_cast<double>(spu)));
}

}  // namespace

int64_t pulse_peak_row(tlmx *m, int32_t col, double *value) {
  if (value) *value = 0.0;
  if (!m || col < 0 || col >= m->cols) return -1;
  obj_owned<tlmx> extrema(tlmx_col_extrema_re(m));
  if (!extrema) return -1;
  const double lo = tlmx_get(extrema.get(), 0, col), hi = tlmx_get(extrema.get(), 1, col);
  const bool take_max = std::fabs(hi) >= std::fabs(lo);
  if (value) *value = take_max ? hi : lo;
  return static_cast<int64_t>(tlmx_get(extrema.get(), take_max ? 3 : 2, col));
}

// --- main-lobe to ISI energy ---

double pulse_isi_ratio_pow(tlmx *pulse, int64_t a, double *in, double *out, double p) {
  if (in) *in = 0.0;
  if (out) *out = 0.0;
  if (!pulse) return 0.0;
  const int64_t n = pulse->rows;
  const double base = tlmx_at(pulse, 0, 0);
  int64_t centre = 0;
  double largest = 0.0;
  for (int64_t i = 1; i < n; ++i) {
    const double d = std::fabs(tlmx_at(pulse, i, 0) - base);
    if (d > largest) {
      largest = d;
      centre = i;
    }
  }
  const int64_t lo = sat_add64(centre, -(a / 2)), hi = sat_add64(centre, a / 2);
  double e_in = 0.0, e_out = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double e = std::pow(std::fabs(tlmx_at(pulse, i, 0) - base), p);
    if (i >= lo && i <= hi)
      e_in += e;
    else
      e_out += e;
  }
  if (in) *in = e_in;
  if (out) *out = e_out;
  return e_in / (e_out == 0.0 ? kIsiFloor : e_out);
}

double pulse_isi_ratio(tlmx *pulse, int64_t a, double *in, double *out) {
  return pulse_isi_ratio_pow(pulse, a, in, out, 2.0);
}

double pulse_isi_ratio_value(tlmx *pulse, int64_t a) {
  return pulse_isi_ratio(pulse, a, nullptr, nullptr);
}

tlmx *mov_sum(tlmx *pulse, int64_t k) {
  if (!pulse || k < 1) return nullptr;
  // A window longer than the pulse sums everything before each row, as the pulse's length does.
  if (k > pulse->rows) k = pulse->rows;
  obj_owned<tlmx> sums(new_matrix(pulse->rows, pulse->cols));
  if (!sums) return nullptr;
  const int64_t n = pulse->rows;
  for (int32_t c = 0; c < pulse->cols; ++c) {
    // A running sum, recomputed from its window every k rows so that rounding cannot build up:
    // rows after the window has passed over zeros are exactly 0.
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      if (i % k == 0) {
        sum = 0.0;
        for (int64_t j = std::max<int64_t>(i - k + 1, 0); j <= i; ++j) sum += tlmx_at(pulse, j, c);
      } else {
        sum += tlmx_at(pulse, i, c) - tlmx_at(pulse, i - k, c);
      }
      tlmx_put_inside(sums.get(), i, c, sum);
    }
  }
  return sums.release();
}

tlmx *mx_ones_head(int64_t c, int64_t n) {
  if (n < 1 || c >= n) return nullptr;
  tlmx *m = new_matrix(n, 1);
  for (int64_t i = 0; m && i < c; ++i) tlmx_put_inside(m, i, 0, 1.0);
  return m;
}

tlmx *mx_const_col(int64_t n, double x) {
  tlmx *m = new_matrix(n, 1);
  for (int64_t i = 0; m && i < n; ++i) tlmx_put_inside(m, i, 0, x);
  return m;
}

tlmx *mx_reverse_rows(tlmx *m) {
  if (!m) return nullptr;
  tlmx *r = new_matrix(m->rows, m->cols);
  for (int32_t c = 0; r && c < m->cols; ++c)
    for (int64_t i = 0; i < m->rows; ++i) tlmx_put_inside(r, i, c, tlmx_at(m, m->rows - 1 - i, c));
  return r;
}

double pulse_isi_ratio_ui(tlmx *table, double ui, int64_t spu, double *in, double *out) {
  if (in) *in = 0.0;
  if (out) *out = 0.0;
  if (!table || table->cols < 2 || !(ui > 0)) return 0.0;
  if (spu < 1) spu = 32;
  const int64_t n = resampled_rows(table, ui, spu);
  obj_owned<tlmx> resampled(tlmx_resample_rows(table, n, 0));
  if (!resampled) return 0.0;
  obj_owned<tlmx> column(tlmx_sub(resampled.get(), 0, resampled->rows - 1, 1, 1));
  obj_owned<tlmx> ones(mx_ones_head(spu, n));
  if (!column || !ones) return 0.0;
  tlmx_scale(column.get(), ui / static_cast<double>(spu));
  obj_owned<tlmx> pulse(conv(column.get(), ones.get(), kConvFirst));
  if (!pulse) return 0.0;
  return pulse_isi_ratio(pulse.get(), spu, in, out);
}

double pulse_isi_ratio_ui_value(tlmx *table, double ui, int64_t spu) {
  return pulse_isi_ratio_ui(table, ui, spu, nullptr, nullptr);
}

int pulse_energy_fractions(tlmx *table, double ui, int64_t spu, double *main, double *residual,
                           double *other) {
  if (main) *main = 0.0;
  if (residual) *residual = 0.0;
  if (other) *other = 0.0;
  if (!table || !(ui > 0)) return 0;
  if (spu <= 0) spu = 50;
  double victim_in = 0.0, victim_out = 0.0, aggressors = 0.0;
  for (int32_t col = 1; col < table->cols; ++col) {
    obj_owned<tlmx> pair(
        tlmx_join_cols(obj_owned<tlmx>(tlmx_sub(table, 0, table->rows - 1, 0, 0)).get(),
                       obj_owned<tlmx>(tlmx_sub(table, 0, table->rows - 1, col, col)).get(), 1));
    double e_in = 0.0, e_out = 0.0;
    pulse_isi_ratio_ui(pair.get(), ui, spu, &e_in, &e_out);
    if (col == 1) {
      victim_in = e_in;
      victim_out = e_out;
    } else {
      aggressors += e_in + e_out;
    }
  }
  const double residual_energy = victim_out + aggressors;
  const double total = victim_in + residual_energy;
  if (total == 0.0) return 1;
  if (main) *main = victim_in / total;
  if (residual) *residual = residual_energy / total;
  if (other) *other = aggressors / total;
  return 1;
}

// --- step and impulse tables ---

int resp_is_step(tlmx *table) {
  if (!table || table->cols < 2) return 0;
  const double first = tlmx_at(table, 0, 1);
  double peak = first;
  for (int64_t i = 1; i < table->rows; ++i)
    if (std::fabs(tlmx_at(table, i, 1)) > std::fabs(peak)) peak = tlmx_at(table, i, 1);
  return std::fabs(tlmx_at(table, table->rows - 1, 1) - first) > std::fabs(peak - first) / 2 ? 1
                                                                                             : 0;
}

tlmx *resp_derivative(tlmx *table) {
  if (!table || table->cols < 2) return nullptr;
  tlmx *d = new_matrix(table->rows, table->cols);
  for (int64_t i = 0; d && i < table->rows; ++i) {
    tlmx_put_inside(d, i, 0, tlmx_at(table, i, 0));
    if (i > 0)
      tlmx_put_inside(d, i, 1,
                      (tlmx_at(table, i, 1) - tlmx_at(table, i - 1, 1)) /
                          (tlmx_at(table, i, 0) - tlmx_at(table, i - 1, 0)));
  }
  return d;
}

tlmx *resp_to_impulse(tlmx *table) {
  if (!table || table->cols < 2) return nullptr;
  return resp_is_step(table) ? resp_derivative(table) : tlmx_copy(table);
}

// --- cursors ---

tlmx *pulse_cursor_values(tlmx *pulse, tlmx *positions, tlmx *spacings, tlmx *offsets,
                          tlmx **main_values, double *isi_sum, double *sum, tlmx **main_rows,
                          tlmx **first_positions, tlmx **positions_out) {
  if (main_values) *main_values = nullptr;
  if (main_rows) *main_rows = nullptr;
  if (first_positions) *first_positions = nullptr;
  if (positions_out) *positions_out = nullptr;
  if (isi_sum) *isi_sum = 0.0;
  if (sum) *sum = 0.0;
  if (!pulse || !positions || !spacings) return nullptr;
  const int32_t cols = pulse->cols;
  const int64_t rows = pulse->rows;
  // Each column's main position, spacing, first cursor position and cursor count.
  std::vector<int64_t> main_pos(cols), spacing(cols), first(cols), count(cols);
  int64_t most = 1;
  for (int32_t i = 0; i < cols; ++i) {
    main_pos[i] = sat_i64(tlmx_at(positions, i, 0));
    spacing[i] = sat_i64(tlmx_at(spacings, i, 0));
    if (spacing[i] < 1) {
      first[i] = -1;
      count[i] = 0;
      continue;
    }
    first[i] = first_position(main_pos[i], spacing[i]);
    count[i] = first[i] < rows ? (rows - 1 - first[i]) / spacing[i] + 1 : 0;
    if (count[i] > most) most = count[i];
  }
  obj_owned<tlmx> values(new_matrix(most, cols));
  obj_owned<tlmx> main_v(main_values ? new_matrix(cols, 1) : nullptr);
  obj_owned<tlmx> main_r(main_rows ? mx_const_col(cols, -1.0) : nullptr);
  obj_owned<tlmx> first_p(first_positions ? new_matrix(cols, 1) : nullptr);
  obj_owned<tlmx> where(positions_out ? new_matrix(most, cols) : nullptr);
  if (!values || (main_values && !main_v) || (main_rows && !main_r) ||
      (first_positions && !first_p) || (positions_out && !where))
    return nullptr;
  double isi = 0.0, total = 0.0;
  for (int32_t i = 0; i < cols; ++i) {
    tlmx_put_inside(first_p.get(), i, 0, static_cast<double>(first[i]));
    const int64_t offset = offsets ? sat_i64(tlmx_at(offsets, i, 0)) : 0;
    for (int64_t j = 0; j < count[i]; ++j) {
      const int64_t c = first[i] + j * spacing[i];
      const int64_t d = sat_add64(c, offset);
      const double x = tlmx_at(pulse, d, i);
      tlmx_put_inside(values.get(), j, i, x);
      tlmx_put_inside(where.get(), j, i, static_cast<double>(d));
      const bool is_main = c == main_pos[i];
      if (is_main) {
        tlmx_put_inside(main_v.get(), i, 0, x);
        tlmx_put_inside(main_r.get(), i, 0, static_cast<double>(j));
      }
      if (!(is_main && i == 0)) isi += std::fabs(x);
      total += x;
    }
  }
  if (isi_sum) *isi_sum = isi;
  if (sum) *sum = total;
  if (main_values) *main_values = main_v.release();
  if (main_rows) *main_rows = main_r.release();
  if (first_positions) *first_positions = first_p.release();
  if (positions_out) *positions_out = where.release();
  return values.release();
}

tlmx *pulse_cursors_at(tlmx *pulse, int64_t position, int64_t spacing, tlmx *offsets,
                       tlmx **main_values, double *isi_sum, double *sum, tlmx **main_rows) {
  if (main_values) *main_values = nullptr;
  if (main_rows) *main_rows = nullptr;
  if (isi_sum) *isi_sum = 0.0;
  if (sum) *sum = 0.0;
  if (!pulse || spacing < 1) return nullptr;
  obj_owned<tlmx> positions(mx_const_col(pulse->cols, static_cast<double>(position)));
  obj_owned<tlmx> spacings(mx_const_col(pulse->cols, static_cast<double>(spacing)));
  return pulse_cursor_values(pulse, positions.get(), spacings.get(), offsets, main_values, isi_sum,
                             sum, main_rows, nullptr, nullptr);
}

tlmx *ffe_pulse_cursors(tlmx *pulse, tlmx *positions, tlmx *spacings, tlmx **first_positions,
                        double *isi_sum, double *sum) {
  tlmx *where = nullptr;
  obj_owned<tlmx> values(pulse_cursor_values(pulse, positions, spacings, nullptr, nullptr, isi_sum,
                                             sum, nullptr, first_positions, &where));
  if (!values) return nullptr;
  for (int32_t c = 0; where && c < where->cols; ++c)
    for (int64_t i = where->rows - 1; i > 0 && tlmx_at(where, i, c) <= 0; --i)
      tlmx_put_inside(where, i, c, -1.0);
  return where;
}

tlmx *pulse_cursors_trimmed(tlmx *pulse, int64_t position, int64_t spacing, double fraction,
                            tlmx **main_rows) {
  if (main_rows) *main_rows = nullptr;
  tlmx *rows_of_main = nullptr;
  double isi = 0.0;
  obj_owned<tlmx> cursors(
      pulse_cursors_at(pulse, position, spacing, nullptr, nullptr, &isi, nullptr, &rows_of_main));
  obj_owned<tlmx> main_r(rows_of_main);
  if (!cursors) return nullptr;
  const double limit = fraction * isi;
  if (limit > 0) {
    const int64_t main_row = sat_i64(tlmx_at(main_r.get(), 0, 0));
    int64_t keep = cursors->rows - 1;
    double dropped = 0.0;
    for (int64_t i = cursors->rows - 1; i > main_row + 1; --i) {
      dropped += std::fabs(tlmx_at(cursors.get(), i, 0));
      keep = i;
      if (dropped > limit) break;
      keep = i - 1;
    }
    if (keep < 0) keep = 0;
    if (keep < cursors->rows - 1)
      cursors.reset(tlmx_sub(cursors.get(), 0, static_cast<int32_t>(keep), 0, cursors->cols - 1));
  }
  if (main_rows) *main_rows = main_r.release();
  return cursors.release();
}

// --- cursor cancellation ---

tlmx *pulse_cancel_cursors(tlmx *pulse, int64_t spu, int64_t offset, int64_t pre, int64_t post,
                           tlmx **removed) {
  if (removed) *removed = nullptr;
  if (!pulse || spu < 1 || pre < 1) return nullptr;
  obj_owned<tlmx> copy(tlmx_sub(pulse, 0, pulse->rows - 1, 0, 0));
  if (!copy) return nullptr;
  const int64_t u = sat_add64(pulse_peak_row(copy.get(), 0, nullptr), offset);
  tlmx *rows_of_main = nullptr;
  obj_owned<tlmx> cursors(pulse_cursors_trimmed(copy.get(), u, spu, 0.0, &rows_of_main));
  obj_owned<tlmx> main_r(rows_of_main);
  obj_owned<tlmx> gone(removed && post >= 1 ? new_matrix(post, 1) : nullptr);
  if (!cursors || (removed && post >= 1 && !gone)) return nullptr;
  const int64_t r = sat_i64(tlmx_at(main_r.get(), 0, 0));
  // Cursors outside the list are 0 and cancel nothing: walk only the rows that exist.
  const int64_t first = std::max<int64_t>(-(pre - 1), -r);
  const int64_t last = std::min<int64_t>(post, cursors->rows - 1 - r);
  const int64_t n = copy->rows;
  for (int64_t i = first; i <= last; ++i) {
    if (i == 0) continue;
    const double h = -tlmx_at(cursors.get(), r + i, 0);
    if (i > 0) tlmx_put_inside(gone.get(), i - 1, 0, h);
    const int64_t start = u + i * spu - spu / 2;
    for (int64_t j = std::max<int64_t>(start, 0); j < start + spu && j < n; ++j)
      tlmx_put_inside(copy.get(), j, 0, tlmx_at(copy.get(), j, 0) + h);
  }
  if (removed) *removed = gone.release();
  return copy.release();
}

tlmx *pulse_table_resample(tlmx *table, double ui, int64_t *spu, int keep_time) {
  if (!table || !spu || !(ui > 0)) return nullptr;
  if (*spu < 20) *spu = 100;
  obj_owned<tlmx> resampled(tlmx_resample_rows(table, resampled_rows(table, ui, *spu), 0));
  if (!resampled || keep_time) return resampled.release();
  if (resampled->cols < 2) return nullptr;
  return tlmx_sub(resampled.get(), 0, resampled->rows - 1, 1, resampled->cols - 1);
}

tlmx *pulse_table_cancel_cursors(tlmx *table, double ui, int64_t spu, int64_t offset, int64_t pre,
                                 int64_t post, tlmx **removed) {
  if (removed) *removed = nullptr;
  if (!table || table->cols < 2 || !(ui > 0) || pre < 2) return nullptr;
  obj_owned<tlmx> resampled(pulse_table_resample(table, ui, &spu, 1));
  if (!resampled) return nullptr;
  const int32_t last_row = resampled->rows - 1;
  obj_owned<tlmx> result(tlmx_sub(resampled.get(), 0, last_row, 0, 0));
  obj_owned<tlmx> victim_removed;
  for (int32_t col = 1; result && col < resampled->cols; ++col) {
    obj_owned<tlmx> column(tlmx_sub(resampled.get(), 0, last_row, col, col));
    tlmx *gone = nullptr;
    obj_owned<tlmx> cancelled(pulse_cancel_cursors(column.get(), spu, offset, pre, post,
                                                   col == 1 && removed ? &gone : nullptr));
    if (col == 1) victim_removed.reset(gone);
    if (!cancelled) return nullptr;
    result.reset(tlmx_join_cols(result.get(), cancelled.get(), result->cols));
  }
  if (result && removed) *removed = victim_removed.release();
  return result.release();
}

// --- eye and level scans ---

tlmx *ffe_pulse_eye_scan(tlmx *pulse, int64_t spu, int64_t offset) {
  if (!pulse || spu < 1 || spu >= INT32_MAX) return nullptr;
  const int64_t k = sat_add64(pulse_peak_row(pulse, 0, nullptr), offset);
  const double base = tlmx_at(pulse, 0, 0);
  obj_owned<tlmx> scan(new_matrix(spu + 1, 5));
  if (!scan) return nullptr;
  const int64_t start = k - spu / 2;
  for (int64_t row = 0; row <= spu; ++row) {
    const int64_t i = start + row;
    const double x = tlmx_at(pulse, i, 0);
    double isi = 0.0;
    obj_owned<tlmx> cursors(
        pulse_cursors_at(pulse, i, spu, nullptr, nullptr, &isi, nullptr, nullptr));
    double lo = (x - isi) / 2, hi = (x + isi) / 2;
    if (x > base ? lo < base : lo > base) lo = base;
    tlmx_put_inside(scan.get(), row, 0, static_cast<double>(i - k) / static_cast<double>(spu));
    tlmx_put_inside(scan.get(), row, 1, lo);
    tlmx_put_inside(scan.get(), row, 2, hi);
    tlmx_put_inside(scan.get(), row, 3, lo == base ? lo : -lo);
    tlmx_put_inside(scan.get(), row, 4, -hi);
  }
  set_labels(scan.get(), kEyeScanLabels);
  return scan.release();
}

tlmx *pulse_table_eye_scan(tlmx *table, double ui, int64_t spu) {
  obj_owned<tlmx> pulse(pulse_table_resample(table, ui, &spu, 0));
  return pulse ? ffe_pulse_eye_scan(pulse.get(), spu, 0) : nullptr;
}

tlmx *pulse_level_scan(tlmx *pulse, int64_t spu, int64_t offset, double *level) {
  if (level) *level = 0.0;
  if (!pulse || spu < 1 || spu >= INT32_MAX / 2) return nullptr;
  const int64_t k = sat_add64(pulse_peak_row(pulse, 0, nullptr), offset);
  obj_owned<tlmx> scan(new_matrix(2 * spu, 5));
  if (!scan) return nullptr;
  for (int64_t row = 0; row < 2 * spu; ++row) {
    const int64_t i = k - spu + row;
    double total = 0.0;
    obj_owned<tlmx> cursors(
        pulse_cursors_at(pulse, i, spu, nullptr, nullptr, nullptr, &total, nullptr));
    tlmx_put_inside(scan.get(), row, 0, static_cast<double>(i - k) / static_cast<double>(spu));
    tlmx_put_inside(scan.get(), row, 1, total);
    tlmx_put_inside(scan.get(), row, 2, total);
    tlmx_put_inside(scan.get(), row, 3, -total);
    tlmx_put_inside(scan.get(), row, 4, -total);
    if (i == k && level) *level = total;
  }
  set_labels(scan.get(), kEyeScanLabels);
  return scan.release();
}

tlmx *pulse_table_level_scan(tlmx *table, double ui, int64_t spu, double *level) {
  if (level) *level = 0.0;
  obj_owned<tlmx> pulse(pulse_table_resample(table, ui, &spu, 0));
  return pulse ? pulse_level_scan(pulse.get(), spu, 0, level) : nullptr;
}

// --- worst-case patterns ---

tlmx *pulse_pattern_signs(tlmx *cursors, tlmx *main_rows, double threshold) {
  if (!cursors || !main_rows) return nullptr;
  const int32_t cols = cursors->cols;
  std::vector<int64_t> main_row(cols);
  int64_t most = 0;
  for (int32_t c = 0; c < cols; ++c) {
    main_row[c] = sat_i64(tlmx_at(main_rows, c, 0));
    most = std::max(most, cursors->rows - 1 - std::max<int64_t>(main_row[c], -1));
  }
  obj_owned<tlmx> signs(new_matrix(most + 1, cols));
  if (!signs) return nullptr;
  const bool first_above = tlmx_at(cursors, main_row[0], 0) > threshold;
  for (int32_t c = 0; c < cols; ++c) {
    const bool above = tlmx_at(cursors, main_row[c], c) > threshold;
    const double flip = above == first_above ? 1.0 : -1.0;
    tlmx_put_inside(signs.get(), 0, c, flip);
    for (int64_t j = 1; main_row[c] + j < cursors->rows; ++j) {
      const bool same_side = (tlmx_at(cursors, main_row[c] + j, c) > threshold) == above;
      tlmx_put_inside(signs.get(), j, c, flip * (same_side ? -1.0 : 1.0));
    }
  }
  obj_owned<tlmx> pattern(mx_reverse_rows(signs.get()));
  if (!pattern) return nullptr;
  double *data = static_cast<double *>(pattern->data);
  for (int64_t i = 0; i < int64_t{pattern->rows} * pattern->cols; ++i)
    if (data[i] < 0) data[i] = 0.0;
  return pattern.release();
}

tlmx *pulse_worst_patterns(tlmx *pulse, int64_t spu, int64_t offset, int32_t mode,
                           double fraction) {
  if (!pulse || spu < 1) return nullptr;
  const double base = tlmx_at(pulse, 0, 0);
  const int64_t k = sat_add64(pulse_peak_row(pulse, 0, nullptr), offset);
  tlmx *rows_of_main = nullptr;
  obj_owned<tlmx> cursors(pulse_cursors_trimmed(pulse, k, spu, fraction, &rows_of_main));
  obj_owned<tlmx> main_r(rows_of_main);
  obj_owned<tlmx> pattern(pulse_pattern_signs(cursors.get(), main_r.get(), base));
  if (!pattern) return nullptr;
  if (mode >= 2) {
    obj_owned<tlmx> complement(tlmx_copy(pattern.get()));
    if (!complement) return nullptr;
    double *data = static_cast<double *>(complement->data);
    for (int64_t i = 0; i < int64_t{complement->rows} * complement->cols; ++i)
      data[i] = 1.0 - data[i];
    obj_owned<tlmx> gap(tlmx_pad_rows(complement.get(), 1, 0));
    pattern.reset(tlmx_append_rows(gap.get(), pattern.get(), 0));
  }
  obj_owned<tlmx> front(tlmx_pad_rows(pattern.get(), 1, 1));
  return tlmx_pad_rows(front.get(), 1, 0);
}

tlmx *pulse_table_worst_patterns(tlmx *table, double ui, int64_t spu, int32_t mode,
                                 double fraction) {
  obj_owned<tlmx> pulse(pulse_table_resample(table, ui, &spu, 0));
  return pulse ? pulse_worst_patterns(pulse.get(), spu, 0, mode, fraction) : nullptr;
}
