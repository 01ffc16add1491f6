/*
 * Pairs, scales and smears eye densities stored as a time axis that owns a surface of voltage
 * rows. Comparing and applying share one path: combine_rows copies a table, and combine_row
 * matches each row by voltage and does the arithmetic or the FFT step. Smearing goes from a
 * parameter node to a list of PDFs, from each PDF to a kernel table in the shape of the eye, and
 * from there to a column-wise convolution. Functions that return an eye table work on a fresh
 * copy, while normalising and clipping change the table passed in.
 */
#include "stateye/stateye_mx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "foundation/tree.h"
#include "numerics/fft_conv.h"
#include "numerics/fft_plan.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_sub.h"
#include "numerics/xyz.h"
#include "stateye/density_impl.h"
#include "stateye/jit_pdf.h"
#include "stateye/pdf_list.h"

namespace {

using density_impl::new_table;

// What keeps a zero value from dividing or vanishing in the row ratios and products.
constexpr double kRowEpsilon = 1e-15;

// N times the circular convolution (or deconvolution) of two rows of N values, through one real
// plan that serves every row of a call.
class row_transform {
 public:
  // Stores only the length; the plan is made on the first run, so row modes 0 and 1, which never
  // call run, do not pay for one.
  explicit row_transform(int64_t n) : n_(n) {}
  ~row_transform() { fft_plan_free(plan_); }
  // Copying is ruled out because the destructor frees plan_, and two owners would free it twice.
  row_transform(const row_transform &) = delete;
  row_transform &operator=(const row_transform &) = delete;

  // out = the result for x and y, or zeros when no plan could be had.
  void run(const double *x, const double *y, int divide, double *out) {
    // tried_ remembers a failed set-up, so a table with many rows asks for a plan once and then
    // gets zeros for each row.
    if (!plan_ && !tried_) {
      tried_ = true;
      plan_ = fft_plan_new_real(n_);
      x_.resize(static_cast<size_t>(n_));
      y_.resize(static_cast<size_t>(n_));
    }
    if (!plan_) {
      std::fill(out, out + n_, 0.0);
      return;
    }
    fft_plan_run_copy(plan_, x, x_.data(), 1);
    fft_plan_run_copy(plan_, y, y_.data(), 1);
    // x_ is both the first factor and the destination, so the spectrum of x is gone afterwards and
    // each run has to transform x again.
    spec_mul_div(x_.data(), y_.data(), x_.data(), n_, divide);
    fft_plan_run_copy(plan_, x_.data(), out, -1);
  }

 private:
  int64_t n_;
  bool tried_ = false;
  fft_plan *plan_ = nullptr;
  std::vector<double> x_, y_;
};

// The value columns 1 .. times of surface row r.
void read_row(tlmx *surface, int32_t r, int32_t times, std::vector<double> *row) {
  row->resize(static_cast<size_t>(times));
  for (int32_t k = 0; k < times; ++k) (*row)[static_cast<size_t>(k)] = tlmx_get(surface, r, k + 1);
}

// The two tables' surfaces when both are in the layout with equal time-position counts.
bool matched_surfaces(stateye_pdf *a, stateye_pdf *b, tlmx **sa, tlmx **sb) {
  *sa = stateye_pdf_surface(a);
  *sb = stateye_pdf_surface(b);
  // Equal axis lengths are enough to pair the columns, because each surface has one value column
  // per axis row. The numbers of voltage rows may differ.
  return *sa && *sb && tlmx_rows(a) == tlmx_rows(b);
}

// Row r of a combined with its matched row of b: compared (apply false) or applied.
void combine_row(tlmx *sa, tlmx *sb, int32_t r, int32_t mode, bool apply, row_transform *fft,
                 std::vector<double> *a_row, std::vector<double> *b_row, std::vector<double> *out) {
  const int32_t times = tlmx_cols(sa) - 1;
  // b may use another voltage grid, so its row is looked up by a's voltage and not by the index r.
  const int32_t s = tlmx_bsearch(sb, 0, tlmx_get(sa, r, 0));
  read_row(sa, r, times, a_row);
  read_row(sb, s, times, b_row);
  out->resize(static_cast<size_t>(times));
  // In these two modes applying undoes comparing, given a comparison table that keeps a's
  // voltages. With a = 0.2 and b = 0.5, mode 0 compares to 0.3, and 0.2 + 0.3 gives 0.5 again;
  // mode 1 compares to 2.5, and 0.2 * 2.5 gives 0.5. The small offset is added to a in both
  // directions so that it cancels, even where a is 0.
  if (mode == 0 || mode == 1) {
    for (size_t k = 0; k < out->size(); ++k) {
      const double a = (*a_row)[k], b = (*b_row)[k];
      if (mode == 0)
        (*out)[k] = apply ? a + b : b - a;
      else
        (*out)[k] = apply ? (a + kRowEpsilon) * b : b / (a + kRowEpsilon);
    }
    return;
  }
  // The second row handed to run is the divisor, so comparing passes b first and a second, while
  // applying keeps a first and multiplies.
  if (apply)
    fft->run(a_row->data(), b_row->data(), 0, out->data());
  else
    fft->run(b_row->data(), a_row->data(), 1, out->data());
}

// A copy of a with every row combined with b.
stateye_pdf *combine_rows(stateye_pdf *a, stateye_pdf *b, int32_t mode, bool apply) {
  tlmx *sa = nullptr, *sb = nullptr;
  if (!matched_surfaces(a, b, &sa, &sb)) return nullptr;
  // Values are read from sa and written to the copy's surface, so a stays unchanged. The voltages
  // in column 0 arrive with the copy, which is why the loop below writes from column 1 on.
  obj_owned<tlmx> result(xyz_copy(a));
  tlmx *target = xyz_surface(result.get());
  if (!target) return nullptr;
  const int32_t times = tlmx_rows(a);
  row_transform fft(times);
  std::vector<double> a_row, b_row, out;
  for (int32_t r = 0; r < tlmx_rows(sa); ++r) {
    combine_row(sa, sb, r, mode, apply, &fft, &a_row, &b_row, &out);
    for (int32_t k = 0; k < times; ++k) tlmx_set(target, r, k + 1, out[static_cast<size_t>(k)]);
  }
  return result.release();
}

// Divides the values of surface rows r0 .. r1, columns k0 .. k1 by their sum when it is
// positive; returns the sum, or 0 when it is not positive.
double divide_by_sum(tlmx *surface, int32_t r0, int32_t r1, int32_t k0, int32_t k1) {
  // The sum is complete before a value is written, since dividing while adding would mix scaled
  // and unscaled values. Values 1 and 3 give the sum 4 and become 0.25 and 0.75.
  double sum = 0.0;
  for (int32_t k = k0; k <= k1; ++k)
    for (int32_t r = r0; r <= r1; ++r) sum += tlmx_get(surface, r, k);
  // The negated test also catches a NaN sum, which would otherwise spread to every value of the
  // range.
  if (!(sum > 0)) return 0.0;
  for (int32_t k = k0; k <= k1; ++k)
    for (int32_t r = r0; r <= r1; ++r) tlmx_set(surface, r, k, tlmx_get(surface, r, k) / sum);
  return sum;
}

// The values (columns 1 ..) of a surface as a rows x times matrix.
tlmx *surface_values(tlmx *surface) {
  // Leaves out the voltage column, which must not take part in a convolution. Surface column k
  // becomes column k - 1.
  return tlmx_sub(surface, 0, tlmx_rows(surface) - 1, 1, tlmx_cols(surface) - 1);
}

std::string lower(const char *text) {
  std::string s = text ? text : "";
  // The cast is needed because a plain char may be negative, and tolower is undefined for negative
  // values other than EOF.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The kernel of `stateye_pdf_convolve` over the positions, divided by its sum; empty when it
// sums to 0 or to no finite value.
std::vector<double> pdf_kernel(tlmx *resampled, const std::vector<double> &positions,
                               double centre) {
  const double a = tlmx_get(resampled, 0, 0);
  const double b = tlmx_get(resampled, tlmx_rows(resampled) - 1, 0);
  // The ends are put in order first, so the range test also works for a table whose positions
  // fall.
  const double lo = std::min(a, b), hi = std::max(a, b);
  std::vector<double> kernel(positions.size(), 0.0);
  double sum = 0.0;
  // Positions -0.5, -0.25, 0 and 0.25 with centre -0.25 give x = -0.25, 0, 0.25 and 0.5. For a
  // table over -0.25 .. 0.25 holding 1, 2, 1 the last entry stays 0, the sum is 4 and the kernel
  // becomes 0.25, 0.5, 0.25, 0.
  for (size_t i = 0; i < positions.size(); ++i) {
    const double x = positions[i] - centre;
    if (x >= lo && x <= hi) kernel[i] = tlmx_interp(resampled, x, 0, 1, 0, nullptr, nullptr);
    sum += kernel[i];
  }
  if (sum == 0.0 || !std::isfinite(sum)) return {};
  // The entries now add up to 1 as a plain sum, without a step width, so smearing spreads the
  // density without rescaling it, apart from what passes the ends.
  for (double &k : kernel) k /= sum;
  return kernel;
}

}  // namespace

stateye_pdf *stateye_compare_rows(stateye_pdf *a, stateye_pdf *b, int32_t mode) {
  return combine_rows(a, b, mode, false);
}

tlmx *stateye_compare_row(stateye_pdf *a, stateye_pdf *b, int32_t row, int32_t mode) {
  tlmx *sa = nullptr, *sb = nullptr;
  // The row is checked last because its limit comes from a's surface, which matched_surfaces has
  // to find first.
  if (!matched_surfaces(a, b, &sa, &sb) || row < 0 || row >= tlmx_rows(sa)) return nullptr;
  const int32_t times = tlmx_rows(a);
  row_transform fft(times);
  std::vector<double> a_row, b_row, out;
  combine_row(sa, sb, row, mode, false, &fft, &a_row, &b_row, &out);
  tlmx *column = new_table(times, 1);
  for (int32_t k = 0; column && k < times; ++k) tlmx_set(column, k, 0, out[static_cast<size_t>(k)]);
  return column;
}

stateye_pdf *stateye_apply_rows(stateye_pdf *a, stateye_pdf *b, int32_t mode) {
  return combine_rows(a, b, mode, true);
}

tlmx *fft_rowop(tlmx *x, tlmx *y, int divide) {
  if (!x || !y || tlmx_rows(x) != tlmx_rows(y)) return nullptr;
  const int32_t n = tlmx_rows(x);
  tlmx *result = new_table(n, 1);
  if (!result) return nullptr;
  // The transform works on contiguous doubles, so both columns are copied into arrays. The outcome
  // goes straight into the storage of the new column.
  std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
  for (int32_t r = 0; r < n; ++r) {
    xs[static_cast<size_t>(r)] = tlmx_get(x, r, 0);
    ys[static_cast<size_t>(r)] = tlmx_get(y, r, 0);
  }
  row_transform fft(n);
  fft.run(xs.data(), ys.data(), divide, mx_col(result, 0));
  return result;
}

tlmx *stateye_normalize(stateye_pdf *pdf, int32_t kind) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  const int32_t last_row = tlmx_rows(surface) - 1, times = tlmx_rows(pdf);
  // The total is allocated before the surface is touched, so without memory for the answer the
  // table stays as it was. The sums below follow the same order.
  if (kind == 2) {
    tlmx *total = new_table(1, 1);
    if (total) tlmx_set(total, 0, 0, divide_by_sum(surface, 0, last_row, 1, times));
    return total;
  }
  const bool by_column = kind == 1;
  const int32_t count = by_column ? times : last_row + 1;
  tlmx *sums = new_table(count, 1);
  for (int32_t i = 0; sums && i < count; ++i) {
    const double sum = by_column ? divide_by_sum(surface, 0, last_row, i + 1, i + 1)
                                 : divide_by_sum(surface, i, i, 1, times);
    tlmx_set(sums, i, 0, sum);
  }
  return sums;
}

int stateye_clip(stateye_pdf *pdf) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return 0;
  // Starts at column 1 because the voltages in column 0 may be negative and must survive. A NaN
  // fails the comparison and stays.
  for (int32_t k = 1; k < tlmx_cols(surface); ++k)
    for (int32_t r = 0; r < tlmx_rows(surface); ++r)
      if (tlmx_get(surface, r, k) < 0) tlmx_set(surface, r, k, 0.0);
  return 1;
}

stateye_pdf *stateye_pdf_convolve(stateye_pdf *pdf, tlmx *table, int noise) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface || !table || tlmx_cols(table) < 2) return nullptr;
  const int32_t times = tlmx_rows(pdf), bins = tlmx_rows(surface);
  tlmx *positions_of = noise ? surface : pdf;
  // Only the first two positions are read, so the grid is taken to be even and to have at least
  // two entries.
  const double step = tlmx_get(positions_of, 1, 0) - tlmx_get(positions_of, 0, 0);
  obj_owned<tlmx> resampled(jit_pdf_resample(table, step, 0, 0));
  if (!resampled) return nullptr;
  double centre;
  // The centre is the grid position at which the table's own position 0 lands. With 64 time
  // positions it is taken from axis row 31; with 128 bins and no threshold, from voltage row 63.
  if (noise) {
    const cplx *threshold = mx_cval2_get(pdf);
    centre = threshold ? threshold->re : tlmx_get(surface, bins / 2 - 1, 0);
  } else {
    centre = tlmx_get(pdf, times / 2 - 1, 0);
  }
  std::vector<double> positions(static_cast<size_t>(noise ? bins : times));
  for (size_t i = 0; i < positions.size(); ++i)
    positions[i] = tlmx_get(positions_of, static_cast<int32_t>(i), 0);
  const std::vector<double> kernel = pdf_kernel(resampled.get(), positions, centre);
  if (kernel.empty()) return nullptr;
  // The copy only supplies the right shape. Its values are all overwritten with the kernel,
  // indexed by row for noise and by column for jitter, so each column or row of the eye meets the
  // same kernel.
  obj_owned<tlmx> kernel_pdf(xyz_copy(pdf));
  tlmx *kernel_surface = xyz_surface(kernel_pdf.get());
  if (!kernel_surface) return nullptr;
  for (int32_t k = 1; k <= times; ++k)
    for (int32_t r = 0; r < bins; ++r)
      tlmx_set(kernel_surface, r, k, kernel[static_cast<size_t>(noise ? r : k - 1)]);
  return stateye_convolve_kernel(pdf, kernel_pdf.get(), noise);
}

stateye_pdf *stateye_convolve_kernel(stateye_pdf *pdf, stateye_pdf *kernel, int along_voltage) {
  tlmx *sp = nullptr, *sk = nullptr;
  // The voltage row counts must agree here as well, because the two value matrices are paired by
  // index and not by voltage.
  if (!matched_surfaces(pdf, kernel, &sp, &sk) || tlmx_rows(sp) != tlmx_rows(sk)) return nullptr;
  obj_owned<tlmx> values(surface_values(sp));
  obj_owned<tlmx> kernel_values(values ? surface_values(sk) : nullptr);
  if (!kernel_values) return nullptr;
  obj_owned<tlmx> convolved;
  if (along_voltage) {
    convolved.reset(conv(values.get(), kernel_values.get(), kConvCentre));
  } else {
    // conv works down columns, so for time both matrices are turned to make each voltage row a
    // column, and the outcome is turned back. Each step runs only if the one before gave a matrix;
    // a failure leaves convolved empty and the function returns NULL.
    obj_owned<tlmx> rows(tlmx_transpose(values.get()));
    obj_owned<tlmx> kernel_rows(rows ? tlmx_transpose(kernel_values.get()) : nullptr);
    obj_owned<tlmx> by_rows(kernel_rows ? conv(rows.get(), kernel_rows.get(), kConvCentre)
                                        : nullptr);
    if (by_rows) convolved.reset(tlmx_transpose(by_rows.get()));
  }
  obj_owned<tlmx> result(convolved ? xyz_copy(pdf) : nullptr);
  tlmx *target = xyz_surface(result.get());
  if (!target) return nullptr;
  // convolved has no voltage column, so its column k - 1 belongs to surface column k.
  for (int32_t k = 1; k < tlmx_cols(target); ++k)
    for (int32_t r = 0; r < tlmx_rows(target); ++r)
      tlmx_set(target, r, k, tlmx_get(convolved.get(), r, k - 1));
  stateye_clip(result.get());
  return result.release();
}

stateye_pdf *stateye_apply_pdf_list(stateye_pdf *pdf, tnode *node, int noise, int merge) {
  if (!pdf) return nullptr;
  struct release_list {
    void operator()(list *l) const { obj_release(l); }
  };
  std::unique_ptr<list, release_list> pdfs(pdf_list_from_node(node, merge));
  if (!pdfs) return nullptr;
  obj_owned<tlmx> result(xyz_copy(pdf));
  list_item *cursor = nullptr;
  // Each convolution starts from the result of the one before, so the smears accumulate. A PDF
  // that gives no result is passed over, so a returned table does not prove that anything was
  // applied.
  for (void *p = list_first(pdfs.get(), &cursor); result && p; p = list_next(&cursor))
    if (tlmx *convolved = stateye_pdf_convolve(result.get(), static_cast<tlmx *>(p), noise))
      result.reset(convolved);
  return result.release();
}

stateye_pdf *stateye_apply_noise_jitter(stateye_pdf *pdf, tnode *node, int merge) {
  if (!pdf) return nullptr;
  struct release_node {
    void operator()(tnode *n) const { obj_release(n); }
  };
  std::unique_ptr<tnode, release_node> noise(tree_new_list("amis_noise"));
  std::unique_ptr<tnode, release_node> jitter(tree_new_list("amis_jit"));
  if (!noise || !jitter) return nullptr;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_sublist(node, &cursor); child;
       child = tree_next_sublist(&cursor)) {
    const std::string name = lower(tree_name(child));
    // RN and Rx_Noise go to the noise list; rj, and any name that meets neither test, goes to
    // jitter. The short form must match as a whole, so "urn" counts as jitter.
    const bool is_noise = name.find("noise") != std::string::npos || name == "rn";
    // The lists get copies because the child stays in the caller's node, while both lists are
    // released on return.
    tree_add_node(is_noise ? noise.get() : jitter.get(), tree_copy(child));
  }
  obj_owned<tlmx> result(xyz_copy(pdf));
  if (!result) return nullptr;
  if (tlmx *smeared = stateye_apply_pdf_list(result.get(), noise.get(), 1, merge))
    result.reset(smeared);
  if (tlmx *smeared = stateye_apply_pdf_list(result.get(), jitter.get(), 0, merge))
    result.reset(smeared);
  return result.release();
}
