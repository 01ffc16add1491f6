/*
 * Turns the text of a limit list into numeric limits and bit widths, then uses them to clip,
 * rescale, quantise and encode taps. Parsing reads the strings into one column and splits it at
 * the separator. The later functions match limits, widths and taps by row, so the vectors must
 * keep the same tap order. Nothing is kept between calls; the data travels in the matrices passed
 * in and returned. Quantising and both code conversions take their grid from ffe_code_max, so they
 * agree when given the same widths and dec.
 */
#include "models/ffe_limits.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "channel/pulse_metrics.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "models/ffe_params.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_stats.h"

namespace {

constexpr double kSeparator = 100;

// The signed element of largest magnitude (the maximum on a tie of magnitudes); 0 for NULL.
double largest_magnitude(tlmx *m) {
  double value = 0.0;
  pulse_peak_row(m, 0, &value);
  return value;
}

}  // namespace

// --- the "lffe" description ---

tlmx *ffe_limit_values(tnode *lffe) {
  std::vector<double> values;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(lffe, &cursor); text; text = tree_next_string(&cursor))
    values.push_back(ffe_real(text));
  return tlmx_from_column(values.data(), std::ssize(values), kTlmxMaxElements);
}

// With default_width 4, the column 0.1, -1, 0.25, 100, 6, 5 gives the limits 0.1, 0.65, 0.25 and
// the widths 6, 5, 4.
tlmx *ffe_split_limits(tlmx *values, tlmx **widths, double default_width) {
  if (widths) *widths = nullptr;
  std::vector<double> limits, bits;
  bool separated = false;
  for (int64_t i = 0; i < tlmx_row_count(values); ++i) {
    const double v = tlmx_at(values, i);
    const bool separator = std::fabs(v) == kSeparator;
    if (!separated && separator) {
      separated = true;
    } else if (!separated) {
      limits.push_back(v);
    } else if (!separator) {
      bits.push_back(v);
    }
  }
  if (limits.empty()) return nullptr;
  for (size_t i = 0; i < limits.size(); ++i) {
    if (limits[i] > -1) continue;
    double others = 0.0;
    for (size_t j = 0; j < limits.size(); ++j)
      if (j != i) others += std::fabs(limits[j]);
    limits[i] = 1 - others;
    // Stops at the first marker: a later limit <= -1 stays negative and has entered the sum above
    // by its magnitude.
    break;
  }
  obj_owned<tlmx> result(tlmx_from_column(limits.data(), std::ssize(limits), kTlmxMaxElements));
  if (!result) return nullptr;
  if (separated && widths) {
    // The resize works both ways: missing widths are filled in and surplus ones dropped, so both
    // columns have the same length.
    bits.resize(limits.size(), default_width);
    *widths = tlmx_from_column(bits.data(), std::ssize(bits), kTlmxMaxElements);
  }
  return result.release();
}

void ffe_normalise_limits(tlmx *values) {
  // Read once before the loop, which overwrites the peak element itself. The sign counts: -2, 1
  // becomes 1, -0.5.
  const double peak = largest_magnitude(values);
  if (peak == 0.0) return;
  for (int64_t i = 0; i < tlmx_row_count(values); ++i)
    tlmx_put_inside(values, i, 0, tlmx_at(values, i) / peak);
}

tlmx *ffe_parse_limits_ex(tnode *lffe, tnode *qffe, tlmx **widths, double default_width,
                          int normalise) {
  if (widths) *widths = nullptr;
  if (!lffe || !widths) return nullptr;
  obj_owned<tlmx> values(ffe_limit_values(lffe));
  // Must precede the split, whose tests for the separator and for the main tap marker then see the
  // divided values: -4, 1 becomes 1, -0.25 and holds no marker.
  if (normalise) ffe_normalise_limits(values.get());
  obj_owned<tlmx> limits(ffe_split_limits(values.get(), widths, default_width));
  // Widths found behind the separator win; qffe is read just when the split left *widths NULL.
  if (!limits || *widths) return limits.release();
  std::vector<double> bits;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(qffe, &cursor);
       text && bits.size() < static_cast<size_t>(limits->rows); text = tree_next_string(&cursor))
    bits.push_back(std::trunc(ffe_real(text)));
  bits.resize(static_cast<size_t>(limits->rows), default_width);
  *widths = tlmx_from_column(bits.data(), std::ssize(bits), kTlmxMaxElements);
  // Returning here releases the limits too, so the caller does not get limits without widths.
  if (!*widths) return nullptr;
  return limits.release();
}

tlmx *ffe_parse_limits(tnode *lffe, tnode *qffe, tlmx **widths, double default_width) {
  return ffe_parse_limits_ex(lffe, qffe, widths, default_width, 0);
}

// --- limits, sum and quantisation ---

int64_t ffe_main_index(tlmx *limits) { return pulse_peak_row(limits, 0, nullptr); }

tlmx *ffe_scale_to_main(tlmx *limits, tlmx *taps, double *x) {
  if (x) *x = 0.0;
  if (!limits || !taps) return nullptr;
  const int64_t main = ffe_main_index(limits);
  const double main_tap = tlmx_at(taps, main);
  // Leaves *x at 0 and avoids a division by zero in the factor.
  if (main_tap == 0.0) return nullptr;
  const double factor = tlmx_at(limits, main) / main_tap;
  obj_owned<tlmx> scaled(tlmx_copy(taps));
  for (int64_t i = 0; scaled && i < scaled->rows; ++i)
    tlmx_put_inside(scaled.get(), i, 0, tlmx_at(taps, i) * factor);
  if (x) *x = factor;
  return scaled.release();
}

// Limits 0.25, 1, -0.2 and taps 0.4, 0.8, 0.1 give x = 1.25 and Q = 0.5, 1, 0.125. Clipping makes
// that 0.25, 1, 0, and dividing by x returns 0.2, 0.8, 0.
void ffe_limit_taps(tlmx *limits, tlmx *taps) {
  double x = 0.0;
  obj_owned<tlmx> q(ffe_scale_to_main(limits, taps, &x));
  // A main tap of 0 or a main limit of 0 gives no scale to limit against.
  if (!q || x == 0.0) return;
  for (int64_t i = 0; i < q->rows; ++i) {
    const double limit = tlmx_at(limits, i);
    double v = tlmx_at(q.get(), i);
    // The sign is tested on the scaled value, hence relative to the main tap: with a negative x, a
    // positive tap can satisfy a negative limit.
    if (limit < 0 && v >= 0)
      v = 0.0;
    else if (std::fabs(v) > std::fabs(limit))
      v = std::copysign(std::fabs(limit), v);
    tlmx_put_inside(taps, i, 0, v / x);
  }
}

void ffe_apply_csum(tlmx *taps, tnode *root) {
  const double target = ffe_param_number(root, "csum");
  if (!(target > 0) || !taps) return;
  // The sum must be complete before the first tap is overwritten. With csum 1, the taps -0.2, 0.6
  // sum to 0.8 and become -0.25, 0.75.
  double total = 0.0;
  for (int64_t i = 0; i < taps->rows; ++i) total += std::fabs(tlmx_at(taps, i));
  if (total == 0.0) return;
  for (int64_t i = 0; i < taps->rows; ++i)
    tlmx_put_inside(taps, i, 0, tlmx_at(taps, i) * target / total);
}

int64_t ffe_round(double d) {
  const int64_t whole = sat_i64(d);
  // The second test keeps the + 1 from overflowing when sat_i64 has already saturated.
  if (d - static_cast<double>(whole) > 0.5 && whole < INT64_MAX) return whole + 1;
  return whole;
}

int64_t ffe_code_max(double width, int dec) {
  const int64_t bits = sat_i64(width);
  if (dec) return bits < kFfeMaxCode ? bits : kFfeMaxCode;
  // At 31 bits the formula below would give the same 2^31 - 1; returning early also keeps larger
  // widths out of the shift.
  if (bits >= 31) return kFfeMaxCode;
  if (bits < 0) return -1;  // the integer part of 2^bits is 0
  return (int64_t{1} << bits) - 1;
}

int ffe_code_range(double width, int dec, int64_t *min, int64_t *max) {
  if (!min || !max) return 0;
  *min = 0;
  *max = ffe_code_max(width, dec);
  return 1;
}

// With width 3 (M = 7), limit 0.35 and tap 0.12, d is 2.4, the code 2 and the new tap 2 * 0.35 / 7
// = 0.1.
void ffe_quantise_taps(tlmx *widths, tlmx *limits, tlmx *taps, int dec) {
  for (int64_t i = 0; taps && i < taps->rows; ++i) {
    const double width = tlmx_at(widths, i);
    if (!(width > 0)) continue;
    const double limit = tlmx_at(limits, i);
    const double m = static_cast<double>(ffe_code_max(width, dec));
    // A width between 0 and 1 passes the test above yet has code range 0, which would otherwise
    // divide by zero below.
    if (limit == 0.0 || m == 0.0) {
      tlmx_put_inside(taps, i, 0, 0.0);
      continue;
    }
    const double d = m * tlmx_at(taps, i) / limit;
    tlmx_put_inside(taps, i, 0, static_cast<double>(ffe_round(d)) * limit / m);
  }
}

// A code's sign is relative to its limit: tap -0.05 with limit -0.2 and width 6 gives -0.05 * (63
// / -0.2) = 15.75, so code 16.
tlmx *ffe_taps_to_codes(tlmx *taps, tlmx *widths, tlmx *limits, int dec) {
  if (!taps || !widths || !limits) return nullptr;
  obj_owned<tlmx> codes(tlmx_copy(taps));
  for (int64_t i = 0; codes && i < codes->rows; ++i) {
    const double limit = tlmx_at(limits, i);
    const double m = static_cast<double>(ffe_code_max(tlmx_at(widths, i), dec));
    tlmx_put_inside(
        codes.get(), i, 0,
        limit == 0.0 ? 0.0 : static_cast<double>(ffe_round(tlmx_at(taps, i) * (m / limit))));
  }
  return codes.release();
}

void ffe_codes_to_taps(tlmx *widths, tlmx *limits, tlmx *codes, int dec) {
  for (int64_t i = 0; codes && i < codes->rows; ++i) {
    const double width = tlmx_at(widths, i);
    // Such an entry keeps the number it came with, so the column can still hold a raw code here.
    if (!(width > 0)) continue;
    const double m = static_cast<double>(ffe_code_max(width, dec));
    tlmx_put_inside(codes, i, 0, m == 0.0 ? 0.0 : tlmx_at(codes, i) / m * tlmx_at(limits, i));
  }
}

void ffe_scale_dfe(tlmx *dfe, tlmx *taps) {
  if (!dfe || !taps) return;
  // The magnitude is used so that a negative largest tap does not flip the signs of the DFE taps.
  const double factor = std::fabs(largest_magnitude(taps));
  for (int64_t i = 0; i < dfe->rows; ++i) tlmx_put_inside(dfe, i, 0, tlmx_at(dfe, i) * factor);
}
