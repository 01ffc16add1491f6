/*
 * Builds tables of jitter and noise terms, positions in column 0 and probabilities beside them,
 * and changes their grid. Impulse and box terms are set on a shared one-UI grid; sinusoidal terms
 * come from a histogram of samples or from the closed-form distribution of a sine; Gaussian terms
 * are sampled densities, in the kernels optionally convolved with a box. Raw weights are written
 * first and scaled afterwards, so the normalising helpers sit between the builders and their
 * results. Resampling reads values at new positions and then corrects for the changed number of
 * rows, either through running sums or by a ratio of column sums. No state is kept between calls,
 * and a returned table belongs to the caller.
 */
#include "stateye/jit_pdf.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "numerics/cplx.h"
#include "numerics/curve.h"
#include "numerics/fft_conv.h"
#include "numerics/rng.h"
#include "numerics/special.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_resample.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_util.h"
#include "stateye/pdf_grid_impl.h"

namespace {

using pdf_grid::new_table;

cplx element(tlmx *m, int32_t row, int32_t col) {
  cplx value;
  tlmx_get_c(&value, m, row, col);
  return value;
}

// The sum is signed and complex, so opposite values cancel; `col0_normalize_abs` sums magnitudes
// instead.
cplx col_sum(tlmx *m, int32_t col) {
  cplx sum{0.0, 0.0};
  for (int32_t r = 0; r < tlmx_rows(m); ++r) {
    cplx value = element(m, r, col);
    cplx_add(&sum, &sum, &value);
  }
  return sum;
}

// Divides column col by divisor, unless the divisor is 0: 1 when divided.
int divide_col(tlmx *m, int32_t col, const cplx &divisor) {
  // A column that sums to 0 stays as it is, where a division would fill it with values that are
  // not numbers.
  if (cplx_is_zero(&divisor)) return 0;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) {
    cplx value = element(m, r, col);
    tlmx_set_c(m, r, col, cplx_div(&value, &value, &divisor));
  }
  return 1;
}

// Grid steps of the one-UI grid nearest to x, kept within four UI either way: no row of the grid
// lies further out, and the row arithmetic cannot overflow.
int64_t ui_steps(double x, int64_t n, bool halves_away) {
  int64_t k = halves_away ? pdf_grid::round_half_away(n * x) : pdf_grid::round_half_up(n * x);
  // With n = 100 and x = -7.3 the rounded -730 becomes -400. Row 49 - 400 is still off the grid,
  // so the clamp changes no result that `set_if_inside` would keep.
  return std::clamp<int64_t>(k, -4 * n, 4 * n);
}

// The one-UI grid of n points with a zero probability column; NULL for n <= 1.
tlmx *ui_grid(int64_t n) {
  if (n <= 1) return nullptr;
  tlmx *m = new_table(n, 2);
  // Position 0 sits at row n / 2 - 1, which the builders below must use as their centre too. For n
  // = 8 that is row 3, and the positions run from -3/8 to 4/8.
  if (m) pdf_grid::fill_centred(m, 0, n / 2 - 1, 0.0, 1.0 / static_cast<double>(n));
  return m;
}

// The range test comes before the narrowing to 32 bits, so a far-off row is dropped and cannot
// wrap onto a valid one.
void set_if_inside(tlmx *m, int64_t row, double value) {
  if (row >= 0 && row < tlmx_rows(m)) tlmx_set(m, static_cast<int32_t>(row), 1, value);
}

// 1 when every element of column 0 is finite.
bool finite_col0(tlmx *m) {
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    if (!std::isfinite(tlmx_get(m, r, 0))) return false;
  return true;
}

// [positions | values] from a value column, which is normalised by `col0_normalize_abs`; the
// column goes to *value_out when asked for, else it is released.
tlmx *positions_with_values(const std::vector<double> &positions, tlmx *values, tlmx **value_out) {
  // Normalising comes before the copy, so the table and the column handed out hold the same
  // values.
  col0_normalize_abs(values);
  tlmx *table = new_table(static_cast<int64_t>(positions.size()), 2);
  for (size_t r = 0; table && r < positions.size(); ++r) {
    tlmx_set(table, static_cast<int32_t>(r), 0, positions[r]);
    tlmx_set(table, static_cast<int32_t>(r), 1, tlmx_get(values, static_cast<int32_t>(r), 0));
  }
  // Ownership of the values passes to the caller only along with a table; if the table could not
  // be made they are released here and *value_out keeps the NULL its callers set at entry.
  if (table && value_out)
    *value_out = values;
  else
    obj_release(values);
  return table;
}

// A new table whose column 0 holds the positions and whose value columns hold source's value
// columns read at them (edge values held).
tlmx *read_at(tlmx *source, const std::vector<double> &positions) {
  const int32_t cols = tlmx_cols(source);
  tlmx *out = new_table(static_cast<int64_t>(positions.size()), cols);
  for (size_t r = 0; out && r < positions.size(); ++r) {
    const int32_t row = static_cast<int32_t>(r);
    tlmx_set(out, row, 0, positions[r]);
    for (int32_t c = 1; c < cols; ++c)
      tlmx_set(out, row, c, tlmx_interp(source, positions[r], 0, c, 0, nullptr, nullptr));
  }
  return out;
}

// The table of a histogram: one row per distinct bin in ascending order, position bin x width,
// probability its share of the samples. NULL for no bins.
tlmx *histogram_table(std::vector<int64_t> &bins, double width) {
  if (bins.empty()) return nullptr;
  // Sorting puts equal bins next to each other, so one pass that looks at the last entry can count
  // them. Bins 2, -1, 2 give (-1, 1) and (2, 2), hence probabilities 1/3 and 2/3.
  std::sort(bins.begin(), bins.end());
  std::vector<std::pair<int64_t, int64_t>> counts;  // (bin, samples in it)
  for (int64_t bin : bins) {
    if (counts.empty() || counts.back().first != bin)
      counts.emplace_back(bin, 1);
    else
      ++counts.back().second;
  }
  tlmx *table = new_table(static_cast<int64_t>(counts.size()), 2);
  for (size_t r = 0; table && r < counts.size(); ++r) {
    tlmx_set(table, static_cast<int32_t>(r), 0, static_cast<double>(counts[r].first) * width);
    tlmx_set(table, static_cast<int32_t>(r), 1, static_cast<double>(counts[r].second));
  }
  pdf_normalize_col1(table);
  return table;
}

double abs_pow_sum(tlmx *m, int32_t col, double power) {
  double sum = 0.0;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) {
    cplx value = element(m, r, col);
    sum += std::pow(cplx_abs(&value), power);
  }
  return sum;
}

}  // namespace

// --- normalisation ---

int pdf_normalize(tlmx *table, int32_t except_col) {
  if (!table) return 0;
  int all = 1;
  // A column that cannot be divided clears the result but does not stop the loop; the remaining
  // columns are still normalised.
  for (int32_t c = 0; c < tlmx_cols(table); ++c)
    if (c != except_col && !divide_col(table, c, col_sum(table, c))) all = 0;
  return all;
}

int pdf_normalize_col1(tlmx *table) {
  if (tlmx_cols(table) < 2) return 0;
  return divide_col(table, 1, col_sum(table, 1));
}

int col0_normalize_abs(tlmx *column) {
  if (!column) return 0;
  double sum = 0.0;
  for (int32_t r = 0; r < tlmx_rows(column); ++r) {
    cplx value = element(column, r, 0);
    sum += cplx_abs(&value);
  }
  // Written as a negated comparison so that a sum that is not a number is refused as well as a
  // tiny one. Because magnitudes are summed, the column 1, -1 has sum 2 and becomes 0.5, -0.5.
  if (!(sum >= 1e-12)) return 0;
  return divide_col(column, 0, cplx{sum, 0.0});
}

int cols_normalize_peak(tlmx *m) {
  if (!m) return 0;
  for (int32_t c = 0; c < tlmx_cols(m); ++c) {
    double peak = 0.0;
    for (int32_t r = 0; r < tlmx_rows(m); ++r) {
      cplx value = element(m, r, c);
      peak = std::max(peak, cplx_abs(&value));
    }
    // A column of zeros has peak 0 and is left unchanged by `divide_col`; the function still
    // returns 1.
    divide_col(m, c, cplx{peak, 0.0});
  }
  return 1;
}

// --- term builders on the one-UI grid ---

tlmx *jit_offset_pdf(double x, int64_t n) {
  // The negated test also turns away an x that is not a number. Negative offsets are accepted and
  // move the impulse towards row 0.
  if (n <= 1 || !(x < 1.0) || n > kPdfMaxRows) return nullptr;
  tlmx *m = ui_grid(n);
  if (m) set_if_inside(m, n / 2 - 1 + ui_steps(x, n, true), 1.0);
  return m;
}

tlmx *jit_dj_pdf(double x, int64_t n) {
  if (n <= 1 || !(x <= 1.0) || n > kPdfMaxRows) return nullptr;
  tlmx *m = ui_grid(n);
  if (!m) return nullptr;
  // The box covers k + 1 rows. With n = 8 and x = 0.5, k is 4 and rows 1 to 5 are set, positions
  // -2/8 to 2/8. An odd k = 3 gives rows 2 to 5, one step further on the positive side.
  const int64_t k = ui_steps(x, n, false), first = n / 2 - 1 - k / 2;
  for (int64_t row = first; row <= first + k; ++row) set_if_inside(m, row, 1.0);
  // Normalising after the rows are set accounts for those that fell off the grid: x = 1 with n = 8
  // asks for rows -1 to 7, and the eight that exist get 1/8 each.
  pdf_normalize(m, 0);
  return m;
}

tlmx *jit_dcd_pdf(double x, int64_t n) {
  if (n <= 1 || !(x <= 0.5) || n > kPdfMaxRows) return nullptr;
  tlmx *m = ui_grid(n);
  if (!m) return nullptr;
  // Two impulses of one half lie k steps either side of the centre: n = 8 and x = 0.25 give k = 2,
  // rows 5 and 1, positions 0.25 and -0.25.
  const int64_t k = ui_steps(x, n, false), c = n / 2 - 1;
  set_if_inside(m, c + k, 0.5);
  if (k != 0) set_if_inside(m, c - k, 0.5);
  return m;
}

tlmx *jit_dcd_pdf_scaled(double unit, double value, int64_t n) {
  const double x = value / unit;
  // Catches a zero unit, whose quotient is infinite or not a number, before the grid is built.
  if (!std::isfinite(x)) return nullptr;
  tlmx *m = jit_dcd_pdf(x, n);
  // The grid was built in fractions of the unit, so its positions are scaled back: unit 10 and
  // value 2.5 put the impulses at 2.5 and -2.5 when n = 8.
  for (int32_t r = 0; r < tlmx_rows(m); ++r) tlmx_set(m, r, 0, tlmx_get(m, r, 0) * unit);
  return m;
}

// --- sinusoidal jitter ---

tlmx *jit_sj_hist(double T, double A, double f, double ph, int64_t n, int difference, int64_t N) {
  // Any f that is not positive, including one that is not a number, selects random sampling; the
  // random wrappers pass 0 for this reason.
  const bool random = !(f > 0.0);
  if (!(A > 0.0) || n <= 0) return nullptr;
  if (!(T > 0.0)) {
    if (random) return nullptr;
    T = 1.0 / f;
  }
  // T is both the sampling interval and the span that n bins divide. With T = 1 and n = 100 a
  // value of 0.234 falls in bin 23 and is reported at 0.23.
  const double width = T / static_cast<double>(n);
  int64_t count = N;
  if (count <= 0) {
    // The default count covers two periods of the sine: f T = 0.001 gives 2000 samples. The range
    // test precedes the cast because f = 0 makes the quotient infinite; such cases take the
    // minimum count.
    const double periods = 2.0 / (f * T);
    count = periods >= 0.0 && periods < 9.2e18 ? static_cast<int64_t>(periods) : kSjMinSamples;
  }
  // The minimum applies to a count given by the caller too. The upper bound that follows also
  // limits the table, which cannot have more rows than there are samples.
  count = std::max(count, kSjMinSamples);
  if (count > kPdfMaxRows) return nullptr;

  // The fixed seed makes repeated calls with equal arguments give the same table.
  std::unique_ptr<rng, void (*)(rng *)> generator(random ? rng_new_seed(1) : nullptr,
                                                  [](rng *r) { obj_release(r); });
  if (random && !generator) return nullptr;
  const double half_pi = std::acos(-1.0) / 2.0;
  std::vector<int64_t> bins;
  bins.reserve(static_cast<size_t>(count));
  double t = 0.0, previous = 0.0;
  for (int64_t i = 0; i < count; ++i, t += T) {
    const double value = random ? A * std::sin(half_pi * rng_uniform_sym(generator.get()))
                                : A * sine_source(f, t, ph / 360.0);
    // In difference mode the values are changes from one sample to the next. The first sample has
    // no predecessor and counts as 0, so it still adds to bin 0.
    const double used = !difference ? value : (i == 0 ? 0.0 : value - previous);
    previous = value;
    const double bin = used / width;
    // Samples that are not finite are left out, and the probabilities are shares of those that
    // remain; if none remain, `histogram_table` returns NULL.
    if (std::isfinite(bin)) bins.push_back(pdf_grid::round_half_away(bin));
  }
  return histogram_table(bins, width);
}

tlmx *jit_sj_pdf(double T, double A, double f, double ph, int64_t n, int64_t N) {
  return jit_sj_hist(T, A, f, ph, n, 0, N);
}

tlmx *jit_sj_pdf_random(double T, double A, int64_t n, int64_t N) {
  return jit_sj_hist(T, A, 0.0, 0.0, n, 0, N);
}

tlmx *jit_sj_pdf_100k(double T, double A, double f, double ph, int64_t n) {
  return jit_sj_hist(T, A, f, ph, n, 0, kSjSamples);
}

tlmx *jit_sj_pdf_random_100k(double T, double A, int64_t n) {
  return jit_sj_hist(T, A, 0.0, 0.0, n, 0, kSjSamples);
}

tlmx *jit_sj_ui_pdf(double A, double f, double ph, int64_t n) {
  // With T = 1 the bins are 1/n wide and positions come out in the same unit as A.
  return jit_sj_hist(1.0, A, f, ph, n, 0, kSjSamples);
}

tlmx *jit_sj_ui_pdf_random(double A, int64_t n) {
  return jit_sj_hist(1.0, A, 0.0, 0.0, n, 0, kSjSamples);
}

tlmx *jit_sj_density(double A, double dx) {
  if (!(A > 0.0) || !(dx > 0.0) || !std::isfinite(A) || !std::isfinite(dx)) return nullptr;
  // K = ceil(A / dx - 1/2), the cell edges at (k +- 1/2) dx. A quotient a rounding error above a
  // whole number adds no near-empty cell: the outer cell reaches A instead.
  const double reach = A / dx - 0.5;
  // Bounds K before it is converted, which keeps 2K + 1 and the row casts below in range.
  if (!(reach < static_cast<double>(kPdfMaxRows / 2))) return nullptr;
  // An A below dx / 2 makes the reach negative; K is then 0 and the single row at 0 receives
  // probability 1.
  const int64_t K = std::max<int64_t>(sat_i64(std::ceil(reach - 1e-9)), 0);
  tlmx *m = new_table(2 * K + 1, 2);
  if (!m) return nullptr;
  const double pi = std::acos(-1.0);
  // The distribution of a sine of amplitude A is 1/2 + asin(x / A) / pi; the 1/2 cancels in the
  // difference of two edges. The clamp keeps rounding from pushing the argument outside the domain
  // of asin.
  auto share_below = [&](double x) { return std::asin(std::clamp(x / A, -1.0, 1.0)); };
  for (int64_t k = -K; k <= K; ++k) {
    // The outermost edges are exactly -A and A, so the shares add up to 1 without normalising. For
    // A = 1 and dx = 0.5, K is 2 and the rows at -1 and 1 cover 0.75 to 1 in magnitude, about 0.23
    // each.
    const double a = k == -K ? -A : (static_cast<double>(k) - 0.5) * dx;
    const double b = k == K ? A : (static_cast<double>(k) + 0.5) * dx;
    const auto row = static_cast<int32_t>(k + K);
    tlmx_set(m, row, 0, static_cast<double>(k) * dx);
    tlmx_set(m, row, 1, (share_below(b) - share_below(a)) / pi);
  }
  return m;
}

// --- Gaussian densities and tables ---

double gauss_density(double x, double sigma, double mean) {
  static const double sqrt_two_pi = std::sqrt(2.0 * std::acos(-1.0));
  // Sigma must not be 0 here; the table builders below check or replace it first.
  const double z = (x - mean) / sigma;
  return std::exp(-z * z / 2.0) / (sigma * sqrt_two_pi);
}

// A plain sum of two unit-area densities, so its area is 2; `gauss2_pdf_range` scales the sampled
// column afterwards.
double gauss2_density(double x, double sigma1, double mean1, double sigma2, double mean2) {
  return gauss_density(x, sigma1, mean1) + gauss_density(x, sigma2, mean2);
}

tlmx *gauss_pdf_width(int64_t n, double width, double sigma, double mean, tlmx **value_out) {
  if (value_out) *value_out = nullptr;
  if (n < 1) n = 101;
  if (!(sigma > 0.0) || !std::isfinite(sigma) || !std::isfinite(width) || !std::isfinite(mean) ||
      n > kPdfMaxRows)
    return nullptr;
  // The mean sits on row n / 2 - 1. With n = 8 and width 4 the step is 0.5 and positions run from
  // mean - 1.5 to mean + 2.
  std::vector<double> positions =
      pdf_grid::centred_positions(n, n / 2 - 1, mean, width / static_cast<double>(n));
  tlmx *values = new_table(n, 1);
  if (!values) return nullptr;
  for (size_t r = 0; r < positions.size(); ++r)
    tlmx_set(values, static_cast<int32_t>(r), 0, gauss_density(positions[r], sigma, mean));
  // A sigma so small that the density at the mean overflows would normalise to NaN.
  if (!finite_col0(values)) {
    obj_release(values);
    return nullptr;
  }
  return positions_with_values(positions, values, value_out);
}

tlmx *gauss2_pdf_range(int64_t n, double a, double b, double sigma1, double mean1, double sigma2,
                       double mean2, tlmx **value_out) {
  if (value_out) *value_out = nullptr;
  if (n < 2) n = 101;
  if (!(sigma1 > 0.0) || !(sigma2 > 0.0) || n > kPdfMaxRows) return nullptr;
  const double step = (b - a) / static_cast<double>(n - 1);
  // Moves a mean back to the grid point at or before it, seen from a, so that a peak inside the
  // range falls on a row: a = 0, step 1 and mean 3.7 give 3. A mean before a, or a step of 0,
  // leaves it unchanged.
  auto snap = [&](double mean) {
    const double steps = (mean - a) / step;
    return std::isfinite(steps) && steps >= 0.0 ? a + std::trunc(steps) * step : mean;
  };
  mean1 = snap(mean1);
  mean2 = snap(mean2);
  std::vector<double> positions(static_cast<size_t>(n));
  tlmx *values = new_table(n, 1);
  if (!values) return nullptr;
  double x = a;
  for (size_t r = 0; r < positions.size(); ++r, x += step) {
    positions[r] = x;
    tlmx_set(values, static_cast<int32_t>(r), 0, gauss2_density(x, sigma1, mean1, sigma2, mean2));
  }
  return positions_with_values(positions, values, value_out);
}

tlmx *gauss_box_kernel_core(int64_t n, double width, double sigma, double box,
                            kernel_normalizer_fn normaliser) {
  if (n < 1 || n > kPdfMaxRows || !(width > 0.0)) return nullptr;
  // Without a usable sigma the Gaussian is made so narrow that it acts as an impulse: with n = 100
  // the next row is 1000 sigma away and its density underflows to 0.
  if (!(sigma > 0.0)) sigma = width * 1e-5;
  const double step = width / static_cast<double>(n);
  // The kernel's centre is row n / 2, one further than on the one-UI grid. Gaussian and box must
  // share it, or the convolution would shift the result.
  const int64_t centre = n / 2;
  std::vector<double> positions = pdf_grid::centred_positions(n, centre, 0.0, step);
  obj_owned<tlmx> kernel(new_table(n, 1));
  if (!kernel) return nullptr;
  for (size_t r = 0; r < positions.size(); ++r)
    tlmx_set(kernel.get(), static_cast<int32_t>(r), 0, gauss_density(positions[r], sigma, 0.0));
  if (box > 0.0) {
    obj_owned<tlmx> box_column(new_table(n, 1));
    if (!box_column) return nullptr;
    // Width 1, n = 100 and box 0.2 give 10 rows either side of row 50, so rows 40 to 60 are set. A
    // box wider than the kernel is cut to its rows.
    const double half_rows = box / (2.0 * step);
    const int64_t first = std::max<int64_t>(sat_i64(centre - half_rows), 0);
    const int64_t last = std::min<int64_t>(sat_i64(centre + half_rows), n - 1);
    for (int64_t r = first; r <= last; ++r)
      tlmx_set(box_column.get(), static_cast<int32_t>(r), 0, 1.0);
    kernel.reset(conv(kernel.get(), box_column.get(), kConvCentre));
    if (!kernel) return nullptr;
  }
  // The box holds ones, so the convolution changes the scale; normalising has to come last.
  // Without a normaliser the raw values are returned.
  if (normaliser) normaliser(kernel.get());
  return kernel.release();
}

tlmx *gauss_box_kernel(int64_t n, double width, double sigma, double box) {
  return gauss_box_kernel_core(n, width, sigma, box, col0_normalize_abs);
}

tlmx *gauss_box_kernel_peak(int64_t n, double width, double sigma, double box) {
  return gauss_box_kernel_core(n, width, sigma, box, cols_normalize_peak);
}

// --- grid operations ---

int cols_cumsum(tlmx *table) { return tlmx_cumsum_dir(table, 1, 0); }

int cols_diff(tlmx *table) { return tlmx_diff_dir(table, 1, 0); }

tlmx *pdf_resample_step_cdf(tlmx *table, double step) {
  const int32_t rows = tlmx_rows(table);
  if (!(step > 0.0) || rows < 2 || tlmx_cols(table) < 2) return nullptr;
  const double first = tlmx_get(table, 0, 0), last = tlmx_get(table, rows - 1, 0);
  // The first two rows decide the direction. A descending table is walked with a negative step;
  // equal positions give NULL.
  const double direction = tlmx_get(table, 1, 0) - first;
  if (direction < 0.0)
    step = -step;
  else if (!(direction > 0.0))
    return nullptr;
  // Going a little over one step past the last row ensures a position at or beyond it, where the
  // held edge value is the full running total. The extra 0.01 absorbs rounding.
  std::vector<double> positions = pdf_grid::stepped_positions(first, last + 1.01 * step, step);
  if (positions.empty()) return nullptr;
  obj_owned<tlmx> running(tlmx_copy(table));
  if (!running || !cols_cumsum(running.get())) return nullptr;
  tlmx *out = read_at(running.get(), positions);
  // Differences of the running sums give a row the mass gathered since the previous position.
  // Masses of 0.25 at 0, 1, 2, 3 with step 2 yield 0.5 at 2 and 0.25 at 4, so the total is kept.
  cols_diff(out);
  return out;
}

tlmx *jit_pdf_resample(tlmx *table, double step, int average, int spectral, int normalize) {
  if (spectral || !(step > 0.0) || tlmx_cols(table) < 2) return nullptr;
  obj_owned<tlmx> forward(pdf_resample_step_cdf(table, step));
  if (!forward) return nullptr;
  // The forward pass moves mass on to the next position in walking order. A second pass over the
  // reversed table moves it the other way, and averaging the two offsets the shift.
  if (average) {
    obj_owned<tlmx> reversed(curve_reverse(table));
    obj_owned<tlmx> backward(pdf_resample_step_cdf(reversed.get(), step));
    // Reads outside the backward table hold its edge value, so rows are added at both ends first.
    // A failed backward pass arrives as NULL and `pdf_pad` returns NULL for it, so one check
    // covers both.
    obj_owned<tlmx> padded(pdf_pad(backward.get(), 2, 2));
    if (!padded) return nullptr;
    for (int32_t r = 0; r < tlmx_rows(forward.get()); ++r) {
      const double x = tlmx_get(forward.get(), r, 0);
      for (int32_t c = 1; c < tlmx_cols(forward.get()); ++c) {
        const double other = tlmx_interp(padded.get(), x, 0, c, 0, nullptr, nullptr);
        tlmx_set(forward.get(), r, c, (tlmx_get(forward.get(), r, c) + other) / 2.0);
      }
    }
  }
  if (normalize) pdf_normalize(forward.get(), 0);
  return forward.release();
}

tlmx *table_resample_power(tlmx *table, double step, double power) {
  const int32_t rows = tlmx_rows(table);
  if (!(step > 0.0) || rows < 1) return nullptr;
  std::vector<double> positions =
      pdf_grid::stepped_positions(tlmx_get(table, 0, 0), tlmx_get(table, rows - 1, 0), step);
  if (positions.empty()) return nullptr;
  tlmx *out = read_at(table, positions);
  for (int32_t c = 1; out && c < tlmx_cols(out); ++c) {
    // With power 1 the division gives the new column the source's sum of magnitudes: sums of 4
    // before and 8 after make the ratio 2 and halve the values.
    const double ratio = abs_pow_sum(out, c, power) / abs_pow_sum(table, c, power);
    // An empty or all-zero column can give a ratio of 0, infinity or not a number; it is then left
    // as read.
    if (ratio > 0.0 && std::isfinite(ratio)) divide_col(out, c, cplx{ratio, 0.0});
  }
  return out;
}

tlmx *pdf_resample_power(tlmx *table, double step, double power) {
  if (!(step > 0.0) || tlmx_cols(table) < 2) return nullptr;
  tlmx *out = table_resample_power(table, step, power);
  pdf_normalize(out, 0);
  return out;
}

tlmx *pdf_pad(tlmx *table, int64_t front, int64_t back) {
  const int32_t rows = tlmx_rows(table);
  // Front and back are bounded separately before they are added, so the sum of rows cannot
  // overflow. Asking for no padding at all gives NULL, not a copy.
  if (!table || front < 0 || back < 0 || (front == 0 && back == 0) || front > kPdfMaxRows ||
      back > kPdfMaxRows || rows + front + back > kPdfMaxRows)
    return nullptr;
  // The spacing of the first two rows is used at both ends and is negative for a descending table,
  // so the new positions continue its direction.
  const double step = tlmx_get(table, 1, 0) - tlmx_get(table, 0, 0);
  obj_owned<tlmx> ahead(tlmx_pad_rows(table, front, 1));
  tlmx *out = tlmx_pad_rows(ahead.get(), back, 0);
  if (!out) return nullptr;
  double x = tlmx_get(table, 0, 0);
  // Fills outwards from the old first row. Positions 0, 0.5, 1 with front 2 and back 1 become -1,
  // -0.5, 0, 0.5, 1, 1.5.
  for (int64_t r = front - 1; r >= 0; --r) tlmx_set(out, static_cast<int32_t>(r), 0, x -= step);
  x = tlmx_get(table, rows - 1, 0);
  for (int64_t r = front + rows; r < front + rows + back; ++r)
    tlmx_set(out, static_cast<int32_t>(r), 0, x += step);
  return out;
}
