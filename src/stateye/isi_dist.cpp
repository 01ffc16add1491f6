#include "stateye/isi_dist.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/sat.h"
#include "numerics/fft_array.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_util.h"
#include "stateye/density.h"
#include "stateye/density_impl.h"
#include "stateye/jit_pdf.h"

namespace {

using density_impl::count_at;
using density_impl::new_table;

// Kernels with at most this many distinct bins are applied as shifts of the running
// distribution; denser ones go through the FFT convolution.
constexpr size_t kSparseKernelBins = 32;

// The bin count of the voltage axis when the caller gives no hint.
constexpr int64_t kDefaultBinHint = 256;

// The per-source counts an ISI distribution reads, checked once.
struct isi_sources {
  int32_t count = 0;             // sources taking part: all columns, or source 0 only
  std::vector<int64_t> lengths;  // samples per UI, >= 1
  std::vector<int64_t> levels;   // signal levels, <= kIsiMaxLevels
};

bool read_sources(tlmx *pulses, tlmx *bit_lengths, tlmx *levels, bool all, isi_sources *out) {
  out->count = all ? tlmx_cols(pulses) : 1;
  out->lengths.assign(static_cast<size_t>(out->count), 0);
  out->levels.assign(static_cast<size_t>(out->count), 2);
  for (int32_t s = 0; s < out->count; ++s) {
    const int64_t length = count_at(bit_lengths, 0, s);
    const int64_t level = levels && s < tlmx_cols(levels) ? count_at(levels, 0, s) : 2;
    if (length < 1 || level > kIsiMaxLevels) return false;
    out->lengths[static_cast<size_t>(s)] = length;
    out->levels[static_cast<size_t>(s)] = level;
  }
  return true;
}

// 1 when columns 0 .. count - 1 of the pulses hold finite samples only: a NaN would drop its
// patterns into bin 0 and an infinity into the last bin, and either makes the axis unusable.
bool finite_sources(tlmx *pulses, int32_t count) {
  for (int32_t s = 0; s < count; ++s)
    for (int32_t r = 0; r < tlmx_rows(pulses); ++r)
      if (!std::isfinite(tlmx_get(pulses, r, s))) return false;
  return true;
}

// The smallest non-negative index - k length.
int64_t first_row(int64_t index, int64_t length) {
  const int64_t r = index % length;
  return r < 0 ? r + length : r;
}

// Sample (row, col) of the pulses, 0 outside them.
double pulse_at(tlmx *pulses, int64_t row, int32_t col) {
  if (row < 0 || row >= tlmx_rows(pulses)) return 0.0;
  return tlmx_get(pulses, static_cast<int32_t>(row), col);
}

// The cursors of one set of sampling indices, in list order.
struct cursor_list {
  std::vector<double> values;    // row 0 the main cursor
  std::vector<int32_t> sources;  // source of each row
  std::vector<int64_t> starts;   // first row of each source's samples
};

// The first row of source s's stepping: negative indices start at themselves when the rows
// before the pulses are wanted (they read 0), else at the first row inside.
int64_t stepping_start(int64_t index, int64_t length, bool keep_negative) {
  if (index >= 0 || !keep_negative) return first_row(index, length);
  return index;
}

// Rows `collect_cursors` gives, in doubles so that no index can overflow the count.
double cursor_count(tlmx *pulses, const std::vector<int64_t> &indices, const isi_sources &src) {
  const double rows = tlmx_rows(pulses);
  double count = 1.0;
  for (int32_t s = 0; s < src.count; ++s) {
    const int64_t index = indices[static_cast<size_t>(s)];
    const int64_t length = src.lengths[static_cast<size_t>(s)];
    const double g = static_cast<double>(stepping_start(index, length, true));
    if (g >= rows) continue;
    count += std::floor((rows - 1.0 - g) / static_cast<double>(length)) + 1.0;
    if (s == 0 && index < rows) count -= 1.0;  // the main cursor is not listed twice
  }
  return count;
}

void collect_cursors(tlmx *pulses, const std::vector<int64_t> &indices, const isi_sources &src,
                     bool keep_negative, cursor_list *out) {
  out->values.clear();
  out->sources.clear();
  out->starts.clear();
  const int64_t rows = tlmx_rows(pulses);
  const int64_t main_index = indices[0];
  out->values.push_back(pulse_at(pulses, main_index, 0));
  out->sources.push_back(0);
  for (int32_t s = 0; s < src.count; ++s) {
    out->starts.push_back(static_cast<int64_t>(out->values.size()));
    const int64_t length = src.lengths[static_cast<size_t>(s)];
    for (int64_t g = stepping_start(indices[static_cast<size_t>(s)], length, keep_negative);
         g < rows; g += length) {
      if (s != 0 || g != main_index) {
        out->values.push_back(pulse_at(pulses, g, s));
        out->sources.push_back(s);
      }
      if (length > rows - g) break;  // the next step would leave the pulses (or overflow)
    }
  }
}

// One bin of a cursor's kernel and how often the kernel hits it.
struct spike {
  int64_t bin;
  double weight;
};

// The voltage grid of a distribution.
struct bin_grid {
  double vmin, vmax;
  int64_t bins;
  double centre;       // (vmin + vmax) / 2
  int64_t centre_bin;  // its bin
};

// The kernel of cursor value h with n levels, as sorted distinct bins with their counts.
void cursor_kernel(double h, int64_t levels, bool main, bool both, const bin_grid &grid,
                   std::vector<int64_t> *bins, std::vector<spike> *spikes) {
  bins->clear();
  spikes->clear();
  if (levels < 2) return;
  const double step = h * 0.5 / static_cast<double>(levels - 1);
  auto bin_at = [&](double offset) {
    return volt_bin(grid.vmin, grid.vmax, grid.bins, grid.centre + offset);
  };
  if (main) {
    // The main cursor: +m alone, or with both signs every +-l m that leaves the centre bin.
    const int64_t last = both ? levels - 1 : 1;
    for (int64_t l = 1; l <= last; ++l) {
      const double offset = static_cast<double>(l) * step;
      const int64_t up = bin_at(offset);
      if (up == grid.centre_bin) continue;
      bins->push_back(up);
      if (both) bins->push_back(bin_at(-offset));
    }
  } else if (bin_at(static_cast<double>(levels - 1) * step) != grid.centre_bin) {
    // Every other cursor adds each of the n symbols (2j - (n - 1)) m, j = 0 .. n - 1, once: +-h/2
    // for NRZ, 0 and +-h/2 for PAM3, +-h/6 and +-h/2 for PAM4. A cursor whose outermost symbol
    // h/2 stays in the centre bin moves nothing and is left out, as it would only scale the
    // distribution by n.
    for (int64_t j = 0; j < levels; ++j)
      bins->push_back(bin_at(static_cast<double>(2 * j - (levels - 1)) * step));
  }
  std::sort(bins->begin(), bins->end());
  for (int64_t bin : *bins) {
    if (!spikes->empty() && spikes->back().bin == bin)
      spikes->back().weight += 1.0;
    else
      spikes->push_back({bin, 1.0});
  }
}

// dst[k] += w src[k] for k < count, four at a time so that the compiler pairs them up.
void add_scaled(double *__restrict dst, const double *__restrict src, int64_t count, double w) {
  int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    dst[k] += w * src[k];
    dst[k + 1] += w * src[k + 1];
    dst[k + 2] += w * src[k + 2];
    dst[k + 3] += w * src[k + 3];
  }
  for (; k < count; ++k) dst[k] += w * src[k];
}

// The running distribution of one phase column: n bins, non-zero only within [lo, hi).
class running_dist {
 public:
  // n bins convolved with kernels of kernel_rows rows: `conv` kConvCentre keeps the full
  // convolution from row (n + kernel_rows - 1) / 2 - n / 2 on.
  running_dist(int64_t n, int64_t kernel_rows)
      : n_(n),
        kernel_rows_(kernel_rows),
        first_kept_((n + kernel_rows - 1) / 2 - n / 2),
        current_(static_cast<size_t>(n), 0.0),
        next_(static_cast<size_t>(n), 0.0) {}

  // Starts from column col of density, or from 1 at row n / 2 without one.
  void load(tlmx *density, int32_t col) {
    std::fill(current_.begin(), current_.end(), 0.0);
    if (!density) {
      current_[static_cast<size_t>(n_ / 2)] = 1.0;
      lo_ = n_ / 2;
      hi_ = lo_ + 1;
      return;
    }
    for (int32_t r = 0; r < n_; ++r) current_[static_cast<size_t>(r)] = tlmx_get(density, r, col);
    track_support();
  }

  void store(tlmx *density, int32_t col) const {
    for (int32_t r = 0; r < n_; ++r) tlmx_set(density, r, col, current_[static_cast<size_t>(r)]);
  }

  // The centred convolution with the kernel of the spikes: each spike at bin b moves the
  // distribution by b - first_kept rows, mass moved past either end dropped, as `conv` trims it.
  void shift_add(const std::vector<spike> &spikes) {
    int64_t new_lo = n_, new_hi = 0;
    const double *__restrict source = current_.data();
    double *__restrict target = next_.data();
    for (const spike &p : spikes) {
      const int64_t shift = p.bin - first_kept_;
      const int64_t from = std::max<int64_t>(lo_ + shift, 0);
      const int64_t to = std::min<int64_t>(hi_ + shift, n_);
      if (from >= to) continue;
      const double *src = source + (from - shift);
      double *dst = target + from;
      const int64_t count = to - from;
      add_scaled(dst, src, count, p.weight);
      new_lo = std::min(new_lo, from);
      new_hi = std::max(new_hi, to);
    }
    // The old distribution's buffer becomes the next target: clear what it held.
    std::fill(current_.begin() + lo_, current_.begin() + std::max(lo_, hi_), 0.0);
    current_.swap(next_);
    lo_ = new_lo < new_hi ? new_lo : 0;
    hi_ = new_lo < new_hi ? new_hi : 0;
  }

  // The same through the FFT convolution, for dense kernels. false when it fails.
  bool convolve(const std::vector<spike> &spikes) {
    obj_owned<tlmx> x(new_table(n_, 1));
    obj_owned<tlmx> kernel(x ? new_table(kernel_rows_, 1) : nullptr);
    if (!kernel) return false;
    for (int32_t r = 0; r < n_; ++r) tlmx_set(x.get(), r, 0, current_[static_cast<size_t>(r)]);
    for (const spike &p : spikes) tlmx_add(kernel.get(), static_cast<int32_t>(p.bin), 0, p.weight);
    obj_owned<tlmx> result(conv(x.get(), kernel.get(), kConvCentre));
    if (!result) return false;
    for (int32_t r = 0; r < n_; ++r)
      current_[static_cast<size_t>(r)] = tlmx_get(result.get(), r, 0);
    track_support();
    return true;
  }

 private:
  void track_support() {
    lo_ = 0;
    while (lo_ < n_ && current_[static_cast<size_t>(lo_)] == 0.0) ++lo_;
    hi_ = n_;
    while (hi_ > lo_ && current_[static_cast<size_t>(hi_ - 1)] == 0.0) --hi_;
    if (lo_ >= hi_) lo_ = hi_ = 0;
  }

  int64_t n_, kernel_rows_, first_kept_;
  std::vector<double> current_, next_;
  int64_t lo_ = 0, hi_ = 0;
};

// Every row's mean over the phase columns of m: the phase-averaged distribution.
tlmx *row_means(tlmx *m) {
  const int32_t rows = tlmx_rows(m), cols = tlmx_cols(m);
  tlmx *means = new_table(rows, 1);
  for (int32_t r = 0; means && r < rows; ++r) {
    double sum = 0.0;
    for (int32_t c = 0; c < cols; ++c) sum += tlmx_get(m, r, c);
    tlmx_set(means, r, 0, sum / cols);
  }
  return means;
}

// Columns first .. of m (NULL for NULL or when m has no such column).
tlmx *cols_from(tlmx *m, int32_t first) {
  if (!m || first >= tlmx_cols(m)) return nullptr;
  return tlmx_sub(m, 0, tlmx_rows(m) - 1, first, tlmx_cols(m) - 1);
}

void hand_out(tlmx *m, tlmx **out) {
  if (out)
    *out = m;
  else
    obj_release(m);
}

}  // namespace

int64_t volt_bin(double vmin, double vmax, int64_t bins, double v) {
  const double span = vmax - vmin;
  if (bins < 1 || span == 0.0) return 0;
  const double x = (v - vmin) / span * static_cast<double>(bins - 1);
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(bins - 1)) return bins - 1;
  return static_cast<int64_t>(x);
}

tlmx *isi_cursors(tlmx *list, int32_t column, tlmx *pulses, tlmx *indices, tlmx *bit_lengths,
                  int all_sources, tlmx **sources_out, tlmx **starts_out) {
  if (sources_out) *sources_out = nullptr;
  if (starts_out) *starts_out = nullptr;
  isi_sources src;
  if (!pulses || !indices || column < 0 ||
      !read_sources(pulses, bit_lengths, nullptr, all_sources != 0, &src))
    return nullptr;
  std::vector<int64_t> index(static_cast<size_t>(src.count));
  for (int32_t s = 0; s < src.count; ++s) index[static_cast<size_t>(s)] = count_at(indices, 0, s);
  if (cursor_count(pulses, index, src) > static_cast<double>(kTlmxGridMaxElems)) return nullptr;
  cursor_list cursors;
  collect_cursors(pulses, index, src, true, &cursors);
  const int64_t count = static_cast<int64_t>(cursors.values.size());
  obj_owned<tlmx> made(list ? nullptr : new_table(count, int64_t{column} + 1));
  obj_owned<tlmx> sources(new_table(count, 1));
  obj_owned<tlmx> starts(new_table(1, src.count));
  tlmx *target = list ? list : made.get();
  if (!target || !sources || !starts) return nullptr;
  for (int64_t r = 0; r < count; ++r) {
    tlmx_set(target, static_cast<int32_t>(r), column, cursors.values[static_cast<size_t>(r)]);
    tlmx_set(sources.get(), static_cast<int32_t>(r), 0, cursors.sources[static_cast<size_t>(r)]);
  }
  for (int32_t s = 0; s < src.count; ++s)
    tlmx_set(starts.get(), 0, s, static_cast<double>(cursors.starts[static_cast<size_t>(s)]));
  hand_out(sources.release(), sources_out);
  hand_out(starts.release(), starts_out);
  made.release();
  return target;
}

tlmx *isi_dist(tlmx *density, tlmx *pulses, tlmx *bit_lengths, int64_t half_window, int64_t centre,
               double vmin, double vmax, int64_t bins, int all_sources, int both_signs,
               tlmx *levels) {
  isi_sources src;
  if (!pulses || !bit_lengths || bins < 1 || bins > kPdfMaxRows ||
      (density && tlmx_is_complex(density)) ||
      !read_sources(pulses, bit_lengths, levels, all_sources != 0, &src) ||
      !std::isfinite(vmin) || !std::isfinite(vmax) || !finite_sources(pulses, src.count) ||
      (density && !density_impl::all_finite(density)))
    return nullptr;
  const int64_t window = half_window > 0 ? half_window : src.lengths[0];
  if (window > kPdfMaxRows) return nullptr;
  const int64_t phases = 2 * window;
  const int64_t rows = density ? tlmx_rows(density) : bins;
  if (density && tlmx_cols(density) < phases) return nullptr;
  obj_owned<tlmx> result(new_table(rows, phases));
  if (!result) return nullptr;

  const double middle = (vmin + vmax) / 2;
  const bin_grid grid{vmin, vmax, bins, middle, volt_bin(vmin, vmax, bins, middle)};
  running_dist dist(rows, bins);
  cursor_list cursors;
  std::vector<int64_t> index(static_cast<size_t>(src.count));
  std::vector<int64_t> kernel_bins;
  std::vector<spike> spikes;
  const int64_t first_index = sat_add64(centre, -window);
  for (int64_t j = 0; j < phases; ++j) {
    std::fill(index.begin(), index.end(), sat_add64(first_index, j));
    collect_cursors(pulses, index, src, false, &cursors);
    dist.load(density, static_cast<int32_t>(j));
    for (size_t k = 0; k < cursors.values.size(); ++k) {
      const int64_t level = src.levels[static_cast<size_t>(cursors.sources[k])];
      cursor_kernel(cursors.values[k], level, k == 0, both_signs != 0, grid, &kernel_bins, &spikes);
      if (spikes.empty()) continue;
      if (spikes.size() <= kSparseKernelBins)
        dist.shift_add(spikes);
      else if (!dist.convolve(spikes))
        return nullptr;
    }
    dist.store(result.get(), static_cast<int32_t>(j));
  }
  // Every cursor multiplies a column's mass by its kernel's count: very many of them overflow.
  if (!density_impl::all_finite(result.get())) return nullptr;
  if (!density) {
    density_floor(result.get(), 0.0);
    return result.release();
  }
  for (int32_t c = 0; c < static_cast<int32_t>(phases); ++c)
    for (int32_t r = 0; r < static_cast<int32_t>(rows); ++r)
      tlmx_set(density, r, c, tlmx_get(result.get(), r, c));
  density_floor(density, 0.0);
  return density;
}

tlmx *isi_dist_sources(tlmx *density, tlmx *pulses, tlmx *axis, tlmx *bit_lengths, tlmx *centre,
                       int64_t half_window, tlmx *levels) {
  if (!pulses || !axis || !bit_lengths) return density;
  const int32_t bins = tlmx_rows(axis);
  return isi_dist(density, pulses, bit_lengths, half_window, count_at(centre, 0, 0),
                  tlmx_get(axis, 0, 0), tlmx_get(axis, bins - 1, 0), bins, 1, 1, levels);
}

tlmx *isi_dist_avg_conv(tlmx *density, tlmx *pulses, tlmx *axis, tlmx *bit_lengths, tlmx *centres,
                        int64_t half_window, tlmx *levels) {
  obj_owned<tlmx> through(density);
  if (!density || !pulses || !axis || !bit_lengths) return through.release();
  obj_owned<tlmx> sources(
      isi_dist_sources(nullptr, pulses, axis, bit_lengths, centres, half_window, levels));
  obj_owned<tlmx> means(sources ? row_means(sources.get()) : nullptr);
  return means ? density_impl::conv_cols_with(through.get(), means.get()) : nullptr;
}

tlmx *isi_axis_prepare(tlmx *pulses, tlmx *bit_lengths, tlmx *indices, int64_t hint, double scale,
                       double *dc_out, tlmx **axis_out) {
  isi_sources src;
  if (!pulses || !indices || !read_sources(pulses, bit_lengths, nullptr, true, &src) ||
      !finite_sources(pulses, src.count))
    return nullptr;
  const int64_t bins = pow2_min2(hint > 0 ? hint : kDefaultBinHint);
  if (bins < 2 || bins > kPdfMaxRows) return nullptr;
  double dc = 0.0;
  obj_owned<tlmx> prepared(mx_sub_first(pulses, &dc));
  if (!prepared) return nullptr;
  const int64_t rows = tlmx_rows(prepared.get());
  double sum = 0.0;
  for (int32_t s = 0; s < src.count; ++s) {
    const int64_t length = src.lengths[static_cast<size_t>(s)];
    for (int64_t g = first_row(count_at(indices, 0, s), length); g < rows; g += length) {
      sum += std::fabs(pulse_at(prepared.get(), g, s));
      if (length > rows - g) break;
    }
  }
  if (scale > 0) sum *= scale;
  if (!std::isfinite(sum)) return nullptr;
  obj_owned<tlmx> axis(tlmx_lin_grid(-sum, sum, bins));
  if (!axis) return nullptr;
  if (dc_out) *dc_out = dc;
  hand_out(axis.release(), axis_out);
  return prepared.release();
}

tlmx *isi_dist_eye(tlmx *pulses, tlmx *bit_lengths, tlmx *indices, int64_t hint, int all_sources,
                   double *dc_out, tlmx **axis_out, double scale, int centre_window, int crosstalk,
                   tlmx *levels) {
  double dc = 0.0;
  tlmx *axis_made = nullptr;
  obj_owned<tlmx> prepared(
      isi_axis_prepare(pulses, bit_lengths, indices, hint, scale, &dc, &axis_made));
  obj_owned<tlmx> axis(axis_made);
  if (!prepared) return nullptr;
  const int64_t centre = count_at(indices, 0, 0), length = count_at(bit_lengths, 0, 0);
  const int32_t bins = tlmx_rows(axis.get());
  const double vmin = tlmx_get(axis.get(), 0, 0), vmax = tlmx_get(axis.get(), bins - 1, 0);
  obj_owned<tlmx> density;
  const int32_t sources = tlmx_cols(prepared.get());
  if (crosstalk && sources > 1) {
    obj_owned<tlmx> through_pulse(tlmx_sub(prepared.get(), 0, tlmx_rows(prepared.get()) - 1, 0, 0));
    obj_owned<tlmx> through(through_pulse
                                ? isi_dist(nullptr, through_pulse.get(), bit_lengths, length,
                                           centre, vmin, vmax, bins, all_sources, 0, levels)
                                : nullptr);
    obj_owned<tlmx> aggressors(cols_from(prepared.get(), 1));
    obj_owned<tlmx> aggressor_lengths(cols_from(bit_lengths, 1));
    obj_owned<tlmx> aggressor_levels(cols_from(levels, 1));
    obj_owned<tlmx> centres(mx_fill(1, sources - 1, static_cast<double>(centre)));
    if (!through || !centres) return nullptr;
    density.reset(isi_dist_avg_conv(through.release(), aggressors.get(), axis.get(),
                                    aggressor_lengths.get(), centres.get(), length,
                                    aggressor_levels.get()));
  } else {
    density.reset(isi_dist(nullptr, prepared.get(), bit_lengths, length, centre, vmin, vmax, bins,
                           all_sources, 0, levels));
  }
  if (density && centre_window) density.reset(centre_cols(density.get(), length));
  if (!density) return nullptr;
  if (dc_out) *dc_out = dc;
  hand_out(axis.release(), axis_out);
  return density.release();
}

tlmx *isi_dist_eye_noxt(tlmx *pulses, tlmx *bit_lengths, tlmx *indices, int64_t hint,
                        int all_sources, double *dc_out, tlmx **axis_out, double scale,
                        int centre_window, tlmx *levels) {
  return isi_dist_eye(pulses, bit_lengths, indices, hint, all_sources, dc_out, axis_out, scale,
                      centre_window, 0, levels);
}

tlmx *isi_dist_pulse(tlmx *pulse, int64_t samples_per_ui, int64_t offset, int64_t hint,
                     int all_sources, double *dc_out, tlmx **axis_out, double scale,
                     int centre_window) {
  if (!pulse || samples_per_ui < 1 || tlmx_is_complex(pulse)) return nullptr;
  obj_owned<tlmx> halved(tlmx_copy(pulse));
  if (!halved) return nullptr;
  tlmx_scale(halved.get(), 0.5);
  double dc = 0.0;
  obj_owned<tlmx> padded(mx_sub_first(halved.get(), &dc));
  if (!padded) return nullptr;
  const int64_t peak = peak_index(padded.get()), rows = tlmx_rows(padded.get());
  const int64_t sampled = sat_add64(peak, offset);
  const bool front = sat_add64(sampled, -samples_per_ui) < 0;
  const bool back = sat_add64(sampled, samples_per_ui) >= rows;
  if (front) padded.reset(tlmx_pad_rows(padded.get(), samples_per_ui, 1));
  if (padded && back) padded.reset(tlmx_pad_rows(padded.get(), samples_per_ui, 0));
  if (!padded) return nullptr;
  const int32_t sources = tlmx_cols(padded.get());
  obj_owned<tlmx> lengths(mx_fill(1, sources, static_cast<double>(samples_per_ui)));
  obj_owned<tlmx> indices(
      mx_fill(1, sources, static_cast<double>(sat_add64(offset, peak_index(padded.get())))));
  if (!lengths || !indices) return nullptr;
  tlmx *density = isi_dist_eye_noxt(padded.get(), lengths.get(), indices.get(), hint, all_sources,
                                    nullptr, axis_out, scale, centre_window, nullptr);
  if (density && dc_out) *dc_out = dc;
  return density;
}
