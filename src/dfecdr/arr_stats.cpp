/*
 * Reduces a column of doubles, read as weights over row numbers, to a peak or median row, an RMS
 * width and spread figures. Nearly every loop goes through walk, whose direction follows from the
 * order of its two bounds, so that order also decides ties and where running sums start.
 * arr_span_stats picks the rows near the top and hands them to peak_between, or else leaves the
 * choice to arr_level_median, which searches a downward arr_cumsum. Apart from arr_cumsum, which
 * covers every used column, only column 0 is read. Arrays of another element size read as zeros
 * through arr_get.
 */
#include "dfecdr/arr_stats.h"

#include <cmath>

namespace {

// Calls visit(row) for every row from first to last inclusive, in the walking direction.
template <typename Visit>
void walk(int32_t first, int32_t last, Visit visit) {
  const int64_t step = first <= last ? 1 : -1;
  // The 64-bit counter lets last be INT32_MAX without overflow. The test for last follows the
  // visit, so one row is visited at least, and bounds 0 and -1 mean a descending walk over two
  // rows, not an empty range.
  for (int64_t r = first;; r += step) {
    if (!visit(static_cast<int32_t>(r))) return;
    if (r == last) return;
  }
}

// First row, walking from first to last, at which the running sum reaches half of total;
// not_found when it never does.
int64_t half_mass_row(arr *a, int32_t first, int32_t last, double total, int64_t not_found) {
  int64_t row = not_found;
  double running = 0.0;
  walk(first, last, [&](int32_t r) {
    running += arr_get(a, r, 0);
    // Values 1, 2, 3, 4 have total 10, so the running sums 1, 3, 6 stop at the third row.
    if (running >= 0.5 * total) {
      row = r;
      return false;
    }
    return true;
  });
  return row;
}

int32_t peak_between(arr *a, int32_t first, int32_t last, int half, double *width_out,
                     arr **copy_out) {
  int32_t best = first;
  double best_value = 0.0, total = 0.0;
  bool seen = false;
  walk(first, last, [&](int32_t r) {
    const double v = arr_get(a, r, 0);
    // The strict comparison keeps the first of equal peaks in walking order; seen lets a column of
    // negative values still yield its largest.
    if (!seen || v > best_value) {
      best = r;
      best_value = v;
      seen = true;
    }
    total += v;
    if (copy_out != nullptr) {
      // An array already in *copy_out is written into, so the caller must set the pointer to null
      // to get a new one.
      if (*copy_out == nullptr)
        *copy_out = arr_new_range(first <= last ? first : last, first <= last ? last : first, 0, 0, 8);
      arr_set(*copy_out, r, 0, v);
    }
    return true;
  });
  // The peak row stays as the result when half the sum is never reached.
  if (half) best = static_cast<int32_t>(half_mass_row(a, first, last, total, best));
  if (width_out != nullptr) *width_out = arr_rms_width(a, first, last, best);
  return best;
}

}  // namespace

arr *arr_cumsum(arr *a, int32_t step) {
  if (a == nullptr) return nullptr;
  arr *c = arr_new_range(a->row_lo, a->row_hi, a->col_lo, a->col_hi, 8);
  if (c == nullptr) return nullptr;
  c->print_type = 2;
  // Without this return, walk would take the reversed bounds as a descending range and the writes
  // would grow c.
  if (a->row_hi < a->row_lo) return c;
  // Only the sign of step matters: 1, 2, 3 becomes 1, 3, 6 upwards and 6, 5, 3 for a negative
  // step.
  const int32_t first = step >= 0 ? a->row_lo : a->row_hi;
  const int32_t last = step >= 0 ? a->row_hi : a->row_lo;
  for (int64_t col = a->col_lo; col <= a->col_hi; ++col) {
    double sum = 0.0;
    walk(first, last, [&](int32_t r) {
      sum += arr_get(a, r, static_cast<int32_t>(col));
      arr_set(c, r, static_cast<int32_t>(col), sum);
      return true;
    });
  }
  return c;
}

double arr_rms_width(arr *a, int32_t first, int32_t last, int32_t centre) {
  if (a == nullptr) return 0.0;
  double moment = 0.0, mass = 0.0;
  walk(first, last, [&](int32_t r) {
    const double v = arr_get(a, r, 0);
    const double d = static_cast<double>(r) - centre;
    moment += d * d * v;
    mass += v;
    return true;
  });
  // Weights 1, 2, 1 on rows 4 to 6 about centre 5 give sqrt(2 / 4), about 0.71. A zero mass gives
  // no finite width.
  return std::sqrt(moment / mass);
}

int32_t arr_peak_stats(arr *a, int32_t first, int32_t last, int half, double *width_out,
                       arr **copy_out) {
  if (a == nullptr) return 0;
  if (first < 0) first = a->row_lo;
  if (last < 0) last = a->row_hi;
  return peak_between(a, first, last, half, width_out, copy_out);
}

int32_t arr_level_median(arr *a, int32_t levels, double *width_out, arr **copy_out) {
  if (a == nullptr || levels < 1) return -1;
  // Summing from the highest row down leaves the total at row_lo and, for non-negative values, the
  // descending column the searches below need.
  arr *c = arr_cumsum(a, -1);
  if (c == nullptr) return -1;
  const double total = arr_get(c, a->row_lo, 0);
  // With 4 levels and a total of 80, the top level holds 20: its median is where the tail sum is
  // nearest 10, and its lower edge where it is nearest 20.
  const int32_t result = arr_find_nearest_desc(c, total / (2.0 * levels), 0);
  if (width_out != nullptr || copy_out != nullptr) {
    const int32_t lower = arr_find_nearest_desc(c, total / levels, 0);
    const int32_t upper = a->row_hi;
    if (copy_out != nullptr) {
      *copy_out = arr_new_range(lower, upper, 0, 0, 8);
      for (int64_t r = lower; r <= upper; ++r)
        arr_set(*copy_out, static_cast<int32_t>(r), 0, arr_get(a, static_cast<int32_t>(r), 0));
    }
    if (width_out != nullptr) *width_out = arr_rms_width(a, lower, upper, result);
  }
  arr_free(c);
  return result;
}

int32_t arr_span_stats(arr *a, int32_t levels, int trim, int by_mass, double *width_out,
                       arr **copy_out) {
  if (width_out != nullptr) *width_out = 0.0;
  if (a == nullptr || levels <= 1 || a->row_hi < a->row_lo) return -1;
  int32_t first = a->row_lo, last = a->row_hi;
  if (trim) {
    while (first <= a->row_hi && arr_get(a, first, 0) == 0.0) {
      // A column of zeros ends here with -1, before first can pass the used rows.
      if (first == a->row_hi) return -1;
      ++first;
    }
    while (last >= a->row_lo && arr_get(a, last, 0) == 0.0) {
      if (last == a->row_lo) return -1;
      --last;
    }
  }
  // The trimmed bounds are not passed on; with by_mass, trimming only rejects an all-zero column.
  if (by_mass) return arr_level_median(a, levels, width_out, copy_out);
  // The trimmed bounds are real row numbers, negative ones included: they are not subject to
  // arr_peak_stats' "negative means the used bound" convention.
  const int32_t start = static_cast<int32_t>(last - (int64_t{last} - first) / (levels - 1) / 2);
  return peak_between(a, start, last, 0, width_out, copy_out);
}

int arr_dist_stats(arr *a, int32_t first, int32_t last, double power, double *mean_out,
                   double *spread_out, double *mid_value_out, double *mid_value_out2,
                   int32_t *mid_row_out, double *ratio_out, double window) {
  if (a == nullptr) return 0;
  if (window < 0) window = 0.05;
  // Half-width in rows: a span of 100 at 0.05 gives 5, halved to 2, so the window is mid - 2 to
  // mid + 2.
  const int64_t w = static_cast<int64_t>(std::trunc(std::fabs(static_cast<double>(last) - first) * window)) / 2;
  if (power == 0) power = 2;

  double count = 0.0, sum = 0.0;
  walk(first, last, [&](int32_t r) {
    count += 1;
    sum += arr_get(a, r, 0);
    return true;
  });
  const double mean = sum / count;

  const int64_t step = first <= last ? 1 : -1;
  // One step past last when half the sum is never reached.
  const int64_t mid = half_mass_row(a, first, last, sum, int64_t{last} + step);
  const auto mid_row = static_cast<int32_t>(mid);
  const double mid_value = (mid >= INT32_MIN && mid <= INT32_MAX) ? arr_get(a, mid_row, 0) : 0.0;
  if (mid_row_out != nullptr) *mid_row_out = mid_row;
  if (mid_value_out != nullptr) *mid_value_out = mid_value;
  if (mid_value_out2 != nullptr) *mid_value_out2 = mid_value;

  double spread_sum = 0.0, inside = 0.0, outside = 0.0;
  walk(first, last, [&](int32_t r) {
    const double v = arr_get(a, r, 0);
    spread_sum += std::pow(std::fabs(v - mean), power);
    if (mid - w <= r && r <= mid + w) inside += std::fabs(v);
    else outside += std::fabs(v);
    return true;
  });
  // Power 2 makes this the standard deviation over all rows, divided by count rather than count -
  // 1.
  if (spread_out != nullptr) *spread_out = std::pow(spread_sum / count, 1.0 / power);
  if (mean_out != nullptr) *mean_out = mean;
  if (ratio_out != nullptr) *ratio_out = std::fabs(inside / outside);
  return 1;
}

int arr_mean_spread(arr *a, double *mean_out, double *spread_out) {
  if (a == nullptr) return 0;
  return arr_dist_stats(a, a->row_lo, a->row_hi, 2, mean_out, spread_out, nullptr, nullptr, nullptr,
                        nullptr, 0);
}

int arr_window_ratio(arr *a, double *mid_value_out, double *mid_value_out2, int32_t *mid_row_out,
                     double *ratio_out) {
  if (a == nullptr) return 0;
  // The negative window selects the default of 0.05.
  return arr_dist_stats(a, a->row_lo, a->row_hi, 2, nullptr, nullptr, mid_value_out, mid_value_out2,
                        mid_row_out, ratio_out, -1);
}
