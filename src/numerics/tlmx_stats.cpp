/*
 * Computes column statistics, range maps, histograms, grids and copies between matrices and plain
 * arrays, mostly as loops over elements that fill a new matrix and leave the sources alone; the
 * scaling functions and a histogram handed in are changed in place. The half index builds on the
 * normalised columns and their running sums, and range normalisation can hand its limits to the
 * inverse map. The histogram turns values into bin numbers by interpolating in a small position
 * table.
 */
#include "numerics/tlmx_stats.h"

#include <cmath>
#include <utility>

#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_util.h"

namespace {

using tlmx_build::element;
using tlmx_build::from_unit;
using tlmx_build::new_dense;
using tlmx_build::new_like;
using tlmx_build::to_unit;

bool same_shape(const tlmx *a, const tlmx *b) { return a->rows == b->rows && a->cols == b->cols; }

// The new matrix of every element of m mapped by f.
template <class F>
tlmx *map_elements(tlmx *m, F f) {
  tlmx *mapped = m ? new_like(m) : nullptr;
  for (int32_t col = 0; mapped && col < m->cols; ++col) {
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx value = f(element(m, row, col), col);
      tlmx_set_c(mapped, row, col, &value);
    }
  }
  return mapped;
}

// A new one-column real grid of count rows (at least one), or NULL above the grid bound.
tlmx *new_grid(int64_t count) {
  if (count > kTlmxGridMaxElems) return nullptr;
  return new_dense(count < 1 ? 1 : count, 1, 0, nullptr);
}

// Bin number of value v in the bin table (positions in column 0, numbers in column 1), or -1 when
// its position is not a number.
int32_t bin_of(tlmx *table, const cplx &v) {
  cplx position;
  // Interpolating bin numbers between the edges gives a fractional position: with real edges 0, 2,
  // 4, 6 the value 5 sits at 2.5 and goes to bin 2. Positions outside the table are moved into the
  // first or last bin.
  tlmx_lookup(&position, table, &v, 0, 1, 0, nullptr, nullptr);
  double k = std::trunc(position.re);
  // NaN has to leave before the cast to an integer, for which it has no defined result.
  if (std::isnan(k)) return -1;
  if (k < 0) return 0;
  if (k > table->rows - 1) return table->rows - 1;
  return static_cast<int32_t>(k);
}

// Column 0 of the bin table refilled with the lower edges of equal bins from lo to hi.
void fill_equal_bins(tlmx *table, double lo, double hi) {
  // The upper limit is not an edge itself: from 0 to 10 in five bins the edges are 0, 2, 4, 6, 8,
  // and the last bin takes everything from 8 on.
  double width = (hi - lo) / table->rows, edge = lo;
  for (int32_t k = 0; k < table->rows; ++k) {
    tlmx_set(table, k, 0, edge);
    edge += width;
  }
}

// Scales element (row, col) component-wise.
void scale_element(tlmx *m, int32_t row, int32_t col, double b, double c) {
  cplx value = element(m, row, col);
  value.re *= b;
  value.im *= c;
  tlmx_set_c(m, row, col, &value);
}

}  // namespace

// --- running sums and distributions ---

tlmx *mx_cumsum(tlmx *m) {
  tlmx *sums = m ? new_like(m) : nullptr;
  for (int32_t col = 0; sums && col < m->cols; ++col) {
    cplx sum{0.0, 0.0};
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx v = element(m, row, col);
      tlmx_set_c(sums, row, col, cplx_add(&sum, &sum, &v));
    }
  }
  return sums;
}

tlmx *tlmx_col_norm_sum(tlmx *m, tlmx **cumulative_out) {
  if (cumulative_out) *cumulative_out = nullptr;
  tlmx *sums = tlmx_col_sum(m);
  tlmx *normalised = sums ? new_like(m) : nullptr;
  tlmx *cumulative = normalised && cumulative_out ? new_like(m) : nullptr;
  if (!normalised || (cumulative_out && !cumulative)) {
    obj_release(sums);
    obj_release(normalised);
    return nullptr;
  }
  for (int32_t col = 0; col < m->cols; ++col) {
    cplx sum = element(sums, 0, col), running{0.0, 0.0};
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx value = element(m, row, col);
      // A column 1, 3, 4 has the sum 8 and becomes 0.125, 0.375, 0.5, with the running values
      // 0.125, 0.5, 1.
      cplx_div(&value, &value, &sum);
      tlmx_set_c(normalised, row, col, &value);
      if (cumulative) tlmx_set_c(cumulative, row, col, cplx_add(&running, &running, &value));
    }
  }
  obj_release(sums);
  if (cumulative_out) *cumulative_out = cumulative;
  return normalised;
}

tlmx *tlmx_col_half_index(tlmx *m) {
  tlmx *distribution = nullptr;
  tlmx *normalised = tlmx_col_norm_sum(m, &distribution);
  tlmx *index = normalised ? new_dense(1, m->cols, 0, nullptr) : nullptr;
  for (int32_t col = 0; index && col < m->cols; ++col) {
    // The running sum of the cumulative distribution, as stored results expect.
    cplx running{0.0, 0.0};
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx d = element(distribution, row, col);
      // For a distribution 0.125, 0.5, 1 the running sum is 0.125, then 0.625, so row 1 is stored,
      // although the distribution itself passes 0.5 only at row 2.
      if (cplx_abs(cplx_add(&running, &running, &d)) > 0.5) {
        tlmx_set(index, 0, col, row);
        break;
      }
    }
  }
  obj_release(normalised);
  obj_release(distribution);
  return index;
}

tlmx *tlmx_col_abs_integral(tlmx *m, double step, double start, double end) {
  // The limits are tested as a negated condition so that NaN is refused as well.
  if (!m || !(start >= 0.0 && start <= 1.0 && end >= 0.0 && end <= 1.0 && start <= end))
    return nullptr;
  if (step <= 0.0) step = 1.0 / m->rows;
  if ((end - start) / step > static_cast<double>(kTlmxGridMaxElems)) return nullptr;
  tlmx *integral = new_dense(1, m->cols, 0, nullptr);
  for (int32_t col = 0; integral && col < m->cols; ++col) {
    double sum = 0.0;
    for (double d = start; d <= end;) {
      cplx value;
      sum += cplx_abs(tlmx_value_at_rel(&value, m, d, col));
      // A step too small to change d in double precision would otherwise keep the loop going
      // forever. With start 0, end 1 and step 0.25 the samples lie at 0, 0.25, 0.5, 0.75 and 1.
      double next = d + step;
      if (next == d) break;
      d = next;
    }
    tlmx_set(integral, 0, col, sum * step);
  }
  return integral;
}

tlmx *tlmx_col_abs_integral_all(tlmx *m, double step) {
  return tlmx_col_abs_integral(m, step, 0.0, 1.0);
}

tlmx *mx_abs_sum_rows(tlmx *m, int32_t first, int32_t last, tlmx **normalised_out) {
  if (normalised_out) *normalised_out = nullptr;
  if (!m || first < 0 || first > last || last >= m->rows) return nullptr;
  tlmx *sums = new_dense(1, m->cols, 0, nullptr);
  tlmx *copy = sums && normalised_out ? new_dense(last - first + 1, m->cols, m->is_complex, nullptr)
                                      : nullptr;
  if (!sums || (normalised_out && !copy)) {
    obj_release(sums);
    return nullptr;
  }
  for (int32_t col = 0; col < m->cols; ++col) {
    double sum = 0.0;
    for (int32_t row = first; row <= last; ++row) {
      cplx v = element(m, row, col);
      sum += cplx_abs(&v);
    }
    tlmx_set(sums, 0, col, sum);
    // A second pass is needed because the divisor is the finished sum; rows are renumbered from 0,
    // so for first = 2 source row 4 lands in row 2.
    for (int32_t row = first; copy && row <= last; ++row) {
      cplx v = element(m, row, col);
      cplx scaled{v.re / sum, v.im / sum};
      tlmx_set_c(copy, row - first, col, &scaled);
    }
  }
  if (normalised_out) *normalised_out = copy;
  return sums;
}

tlmx *tlmx_col_sq_diff(tlmx *a, tlmx *b, tlmx *w) {
  if (!a || !b || !same_shape(a, b) || (w && !same_shape(a, w))) return nullptr;
  tlmx *sums = new_dense(a->cols, 1, 0, nullptr);
  for (int32_t col = 0; sums && col < a->cols; ++col) {
    double sum = 0.0;
    for (int32_t row = 0; row < a->rows; ++row) {
      cplx x = element(a, row, col), y = element(b, row, col), d;
      cplx_sub(&d, &x, &y);
      double term = d.re * d.re + d.im * d.im;
      if (w) {
        // The weight acts like a standard deviation: a difference of (3, 4) gives 25, and a weight
        // of 5 brings it to 1.
        double weight = tlmx_get(w, row, col);
        term /= weight * weight;
      }
      sum += term;
    }
    tlmx_set(sums, col, 0, sum);
  }
  return sums;
}

double tlmx_sq_diff(tlmx *a, tlmx *b, tlmx *w) {
  tlmx *sums = tlmx_col_sq_diff(a, b, w);
  // Only row 0 of the sums is read, which is the total of column 0; further columns of a and b do
  // not enter the value.
  double value = tlmx_get(sums, 0, 0);
  obj_release(sums);
  return value;
}

// --- range maps ---

tlmx *tlmx_map_to_unit(tlmx *m, const cplx *lo, const cplx *hi) {
  if (!lo || !hi) return nullptr;
  return map_elements(m, [&](const cplx &x, int32_t) { return to_unit(x, *lo, *hi); });
}

tlmx *tlmx_map_from_unit(tlmx *m, const cplx *lo, const cplx *hi) {
  if (!lo || !hi) return nullptr;
  return map_elements(m, [&](const cplx &x, int32_t) { return from_unit(x, *lo, *hi); });
}

tlmx *tlmx_map_to_unit_re(tlmx *m, double lo, double hi) {
  cplx l{lo, 0.0}, h{hi, 0.0};
  return tlmx_map_to_unit(m, &l, &h);
}

tlmx *tlmx_map_from_unit_re(tlmx *m, double lo, double hi) {
  cplx l{lo, 0.0}, h{hi, 0.0};
  return tlmx_map_from_unit(m, &l, &h);
}

tlmx *tlmx_normalize_range(tlmx *m, tlmx **range) {
  if (!m) return nullptr;
  cplx lo, hi;
  // A range handed in is used unchanged, so several matrices can share one scale; otherwise the
  // limits come from column 0 of m alone.
  if (range && *range) {
    lo = element(*range, 0, 0);
    hi = element(*range, 1, 0);
  } else {
    tlmx *extrema = tlmx_col_extrema(m, nullptr);
    if (!extrema) return nullptr;
    lo = {tlmx_get(extrema, 0, 0), 0.0};
    hi = {tlmx_get(extrema, 1, 0), 0.0};
    obj_release(extrema);
    // The limits are ordered by magnitude, not by sign: extrema -5 and 2 give lo = 2 and hi = -5.
    if (cplx_abs(&lo) > cplx_abs(&hi)) std::swap(lo, hi);
  }
  tlmx *normalised = tlmx_map_to_unit(m, &lo, &hi);
  if (!normalised || !range || *range) return normalised;
  // The derived limits go to the caller only after the mapping has succeeded, with lo in row 0 and
  // hi in row 1, the layout tlmx_denormalize_range reads.
  tlmx *kept = new_dense(2, 1, 1, nullptr);
  if (!kept) {
    obj_release(normalised);
    return nullptr;
  }
  tlmx_set_c(kept, 0, 0, &lo);
  tlmx_set_c(kept, 1, 0, &hi);
  *range = kept;
  return normalised;
}

tlmx *tlmx_denormalize_range(tlmx *m, tlmx *range) {
  if (!m || !range) return nullptr;
  cplx lo = element(range, 0, 0), hi = element(range, 1, 0);
  return tlmx_map_from_unit(m, &lo, &hi);
}

tlmx *tlmx_reflect_cols(tlmx *m, tlmx *centres) {
  if (!m || (centres && centres->rows != m->cols)) return nullptr;
  return map_elements(m, [&](const cplx &x, int32_t col) {
    // c - (x - c) mirrors x about the centre of its column, so 5 about 3 becomes 1; centres holds
    // one row per column of m.
    cplx c = element(centres, col, 0), offset, result;
    cplx_sub(&offset, &x, &c);
    return *cplx_sub(&result, &c, &offset);
  });
}

// --- histogram ---

int tlmx_histogram_into(tlmx *data, tlmx *bins, tlmx **histogram, int weighted) {
  if (!data || !histogram) return 0;
  int64_t count = bins ? bins->rows : kTlmxHistogramBins;
  if (count > kTlmxGridMaxElems / data->cols) return 0;
  tlmx *extrema = bins ? nullptr : tlmx_col_extrema(data, nullptr);
  tlmx *table = bins || extrema ? new_dense(count, 2, data->is_complex, nullptr) : nullptr;
  // A histogram handed in is kept and added to, so counts from several calls can accumulate; it
  // needs a row per bin and a column per data column. A new one is made only when the pointer is
  // NULL.
  if (table && !*histogram) *histogram = new_dense(count, data->cols, 0, nullptr);
  int ready = table && *histogram ? 1 : 0;
  for (int32_t k = 0; ready && k < table->rows; ++k) {
    tlmx_set(table, k, 1, k);
    if (!bins) continue;
    cplx position = element(bins, k, 0);
    tlmx_set_c(table, k, 0, &position);
  }
  // In the weighted form each of four rows adds 0.25, so the bins of a new histogram sum to 1 when
  // every value finds a bin.
  const cplx weight{weighted ? 1.0 / data->rows : 1.0, 0.0};
  for (int32_t col = 0; ready && col < data->cols; ++col) {
    // Without given bins the edges are laid anew over each column's own extrema, so one histogram
    // row can stand for different values in different columns.
    if (!bins) fill_equal_bins(table, tlmx_get(extrema, 0, col), tlmx_get(extrema, 1, col));
    for (int32_t row = 0; row < data->rows; ++row) {
      int32_t k = bin_of(table, element(data, row, col));
      if (k >= 0) tlmx_add_c(*histogram, k, col, &weight);
    }
  }
  obj_release(extrema);
  obj_release(table);
  return ready;
}

namespace {

tlmx *new_histogram(tlmx *data, tlmx *bins, int weighted) {
  tlmx *histogram = nullptr;
  if (tlmx_histogram_into(data, bins, &histogram, weighted)) return histogram;
  obj_release(histogram);
  return nullptr;
}

}  // namespace

tlmx *tlmx_histogram(tlmx *data, tlmx *bins) { return new_histogram(data, bins, 0); }

tlmx *tlmx_histogram_norm(tlmx *data, tlmx *bins) { return new_histogram(data, bins, 1); }

// --- grids and searches ---

tlmx *tlmx_grid_bins(double a, double b, int64_t count, int centre) {
  tlmx *grid = new_grid(count);
  if (!grid) return nullptr;
  double h = (b - a) / static_cast<double>(count);
  if (!centre) {
    double v = a;
    for (int64_t i = 0; i < count; ++i, v += h) tlmx_set(grid, static_cast<int32_t>(i), 0, v);
    return grid;
  }
  // The grid grows outwards from the midpoint: five bins over 0 to 10 give 1, 3, 5, 7, 9, while
  // four give 0, 2.5, 5, 7.5, as the midpoint then falls on an edge.
  int64_t middle = count / 2;
  double c = (a + b) / 2;
  if (middle >= 0) tlmx_set(grid, static_cast<int32_t>(middle), 0, c);
  for (int64_t k = 1; k <= middle; ++k)
    tlmx_set(grid, static_cast<int32_t>(middle - k), 0, c - static_cast<double>(k) * h);
  for (int64_t k = 1; middle + k < count; ++k)
    tlmx_set(grid, static_cast<int32_t>(middle + k), 0, c + static_cast<double>(k) * h);
  return grid;
}

tlmx *tlmx_lin_grid(double a, double b, int64_t count) {
  constexpr int64_t kDefaultCount = 50;
  if (count <= 1) count = kDefaultCount;
  tlmx *grid = new_grid(count);
  if (!grid) return nullptr;
  // Both ends belong to the grid, so there are count - 1 steps: 0 to 1 with five points steps by
  // 0.25. The values are summed up, so the last one may miss b by rounding.
  double h = (b - a) / static_cast<double>(count - 1), v = a;
  for (int32_t i = 0; i < grid->rows; ++i, v += h) tlmx_set(grid, i, 0, v);
  return grid;
}

tlmx *tlmx_log_grid(double a, double b, int64_t count) {
  // a and b are exponents of ten: 0 and 2 with three points give 1, 10, 100.
  tlmx *grid = tlmx_lin_grid(a, b, count);
  for (int32_t i = 0; grid && i < grid->rows; ++i)
    tlmx_set(grid, i, 0, std::pow(10.0, tlmx_get(grid, i, 0)));
  return grid;
}

tlmx *tlmx_log_grid_decade(double a, double b, double per_decade) {
  constexpr double kDefaultPerDecade = 10;
  constexpr int64_t kDefaultCount = 10;
  if (!(per_decade > 0)) per_decade = kDefaultPerDecade;
  double points = std::trunc(std::fabs(b - a) / (1.0 / per_decade));
  // Turns away NaN and infinity too, before the cast to an integer. Two decades at 10 per decade
  // ask for 20 points.
  if (!(points <= static_cast<double>(kTlmxGridMaxElems))) return nullptr;
  int64_t count = static_cast<int64_t>(points);
  return tlmx_log_grid(a, b, count <= 1 ? kDefaultCount : count);
}

int32_t mx_find_above(tlmx *m, double x, int32_t col) {
  // The column need not be sorted: the first row strictly above x wins, so in 1, 3, 5 the value 3
  // gives row 2.
  for (int32_t row = 0; m && row < m->rows; ++row)
    if (x < tlmx_get(m, row, col)) return row;
  return -1;
}

// --- parts, row ranges, scaling, arrays ---

tlmx *tlmx_part(tlmx *m, int imaginary) {
  if (!m) return nullptr;
  if (!m->is_complex) return imaginary ? nullptr : tlmx_copy(m);
  tlmx *part = new_dense(m->rows, m->cols, 0, nullptr);
  for (int32_t col = 0; part && col < m->cols; ++col) {
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx v = element(m, row, col);
      tlmx_set(part, row, col, imaginary ? v.im : v.re);
    }
  }
  return part;
}

tlmx *tlmx_real_part(tlmx *m) { return tlmx_part(m, 0); }

tlmx *tlmx_imag_part(tlmx *m) { return tlmx_part(m, 1); }

tlmx *mx_flip_rows(tlmx *m, int32_t first, int32_t last) {
  if (!m || first < 0 || first > last || last >= m->rows) return nullptr;
  tlmx *flipped = new_like(m);
  for (int32_t col = 0; flipped && col < m->cols; ++col) {
    for (int32_t row = first; row <= last; ++row) {
      // For rows 1 to 3 the sources are 3, 2, 1; only these rows are written.
      cplx v = element(m, last - (row - first), col);
      tlmx_set_c(flipped, row, col, &v);
    }
  }
  return flipped;
}

void mx_scale_col(tlmx *m, int32_t col, double b, double c) {
  if (!m || col < 0 || col >= m->cols) return;
  for (int32_t row = 0; row < m->rows; ++row) scale_element(m, row, col, b, c);
}

void mx_scale_row(tlmx *m, int32_t row, double b, double c) {
  if (!m || row < 0 || row >= m->rows) return;
  for (int32_t col = 0; col < m->cols; ++col) scale_element(m, row, col, b, c);
}

// Reads array column by column: with three rows, element (1, 2) is array[7]. It must hold rows x
// cols doubles.
tlmx *tlmx_from_array(const double *array, int32_t rows, int32_t cols) {
  if (!array) return nullptr;
  tlmx *m = new_dense(rows, cols, 0, nullptr);
  for (int32_t col = 0; m && col < cols; ++col)
    for (int32_t row = 0; row < rows; ++row)
      tlmx_set(m, row, col, array[static_cast<size_t>(row) + static_cast<size_t>(col) * rows]);
  return m;
}

tlmx *tlmx_from_column(const double *values, int64_t count, int64_t max_rows) {
  if (!values) return nullptr;
  tlmx *m = tlmx_new_checked(count, 1, 0, nullptr, max_rows);
  for (int32_t row = 0; m && row < count; ++row) tlmx_set(m, row, 0, values[row]);
  return m;
}

double *tlmx_to_array(tlmx *m, int64_t *count_out) {
  if (count_out) *count_out = 0;
  if (!m) return nullptr;
  // mem_calloc takes its count as a 32-bit integer, so the product is formed in 64 bits and larger
  // ones are refused. The layout matches tlmx_from_array.
  int64_t count = int64_t{m->rows} * m->cols;
  if (count > INT32_MAX) return nullptr;
  auto *array = static_cast<double *>(mem_calloc(static_cast<int32_t>(count), sizeof(double)));
  if (!array) return nullptr;
  for (int32_t col = 0; col < m->cols; ++col)
    for (int32_t row = 0; row < m->rows; ++row)
      array[static_cast<size_t>(row) + static_cast<size_t>(col) * m->rows] = tlmx_get(m, row, col);
  if (count_out) *count_out = count;
  return array;
}
