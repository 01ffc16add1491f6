/*
 * Turns the eye's parameter tree into statistical results, kept in one named list that is attached
 * to the eye. `stateye_run` must come first: it builds the pulse, the voltage density and its
 * axis. `stateye_run_jitter` then reads that density back by name and adds the smeared one, from
 * which `stateye_run_ber` derives the surfaces, contour and bathtubs. The centring functions
 * rotate a density so that its eye sits mid-range and fill or clear rows by a threshold. The last
 * functions change a table's grid through running sums.
 */
#include "stateye/stateye_run.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "channel/pulse_metrics.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_polar.h"
#include "numerics/tlmx_resample.h"
#include "numerics/xyz.h"
#include "stateye/ber_surface.h"
#include "stateye/bit_pulse.h"
#include "stateye/density.h"
#include "stateye/density_impl.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_contour.h"
#include "stateye/eye_measure.h"
#include "stateye/eye_results.h"
#include "stateye/isi_dist.h"

namespace {

using density_impl::new_table;

// Samples per UI of the "eyeparams" tree: the integer part of "bitp", 0 when below 1.
int64_t params_bitp(tnode *tree) {
  const int64_t bitp = sat_i64(stateye_get_num(tree, "bitp"));
  return bitp > 0 ? bitp : 0;
}

// The eye's tree and statistical list when "bitp" is at least 1 and the list exists.
tnode *stat_list_for_run(eye_acc *eye, obj_owned<tnode> *tree, int64_t *bitp) {
  // The tree goes back to the caller, which reads its jitter or trim settings from it after this
  // returns; the list stays the eye's.
  tree->reset(eye_params_tree(eye));
  *bitp = params_bitp(tree->get());
  return *bitp > 0 ? eye_stat(eye) : nullptr;
}

// |value| of element i (0-based) of line f: along rows a row's columns, else a column's rows.
double line_at(tlmx *m, int32_t f, int along, int32_t i) {
  // Magnitudes let a negative lobe count as a peak or as mass, unlike `row_reaches`, which
  // compares signed values.
  return std::fabs(along == 0 ? tlmx_get(m, f, i) : tlmx_get(m, i, f));
}

// In place: running sums of the surface down every value column (along x) or along every row
// from column 1 on.
void xyz_cumsum(tlmx *surface, int along_x) {
  const int32_t rows = tlmx_rows(surface), cols = tlmx_cols(surface);
  if (along_x) {
    for (int32_t c = 1; c < cols; ++c)
      for (int32_t r = 1; r < rows; ++r)
        tlmx_set(surface, r, c, tlmx_get(surface, r, c) + tlmx_get(surface, r - 1, c));
  } else {
    // Column 0 holds the x coordinates and column 1 starts the sum, so adding begins at column 2:
    // values 1, 2, 3 become 1, 3, 6.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 2; c < cols; ++c)
        tlmx_set(surface, r, c, tlmx_get(surface, r, c) + tlmx_get(surface, r, c - 1));
  }
}

// The inverse: backward differences down every value column (row 0 kept) or along every row from
// the last column down to column 2 (column 1 kept).
void xyz_diff(tlmx *surface, int along_x) {
  const int32_t rows = tlmx_rows(surface), cols = tlmx_cols(surface);
  // Both branches run from the far end so that each subtraction still sees its neighbour's running
  // sum. 1, 3, 6 gives back 1, 2, 3; going upwards would give 1, 2, 4.
  if (along_x) {
    for (int32_t c = 1; c < cols; ++c)
      for (int32_t r = rows - 1; r >= 1; --r)
        tlmx_set(surface, r, c, tlmx_get(surface, r, c) - tlmx_get(surface, r - 1, c));
  } else {
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = cols - 1; c >= 2; --c)
        tlmx_set(surface, r, c, tlmx_get(surface, r, c) - tlmx_get(surface, r, c - 1));
  }
}

}  // namespace

// --- the result list ---

tnode *stateye_list(tnode *list, const char *name, void *object) {
  // A missing object gives NULL even when a list was passed, so a caller that needs its list
  // afterwards must keep its own pointer, as `stateye_run_ber` does.
  if (!name || !object) return nullptr;
  if (!list) list = tree_new_list("stateye");
  tnode *child = tree_get_or_add(list, name);
  if (!child) return list;
  // The object is stored with its release function and from here on belongs to the list; callers
  // may go on using the pointer while the list lives.
  tree_add_userdata(child, object, obj_take_release(object));
  return list;
}

// The matrix stays owned by the list and must not be released by the caller. The cast is
// unchecked, so the name must be one stored with a tlmx.
tlmx *stateye_get_mx(tnode *list, const char *name) {
  tnode *cursor = nullptr;
  return static_cast<tlmx *>(tree_first_userdata(tree_find_child(list, name), &cursor));
}

double stateye_get_num(tnode *list, const char *name) {
  return tree_child_number(list, name);
}

const char *child_first_string(tnode *list, const char *name) {
  return tree_value_text(tree_find_child(list, name));
}

// --- the driver ---

tnode *stateye_run(eye_acc *eye) {
  if (!eye) return nullptr;
  obj_owned<tnode> tree(eye_params_tree(eye));
  const int64_t bitp = params_bitp(tree.get());
  if (bitp <= 0) return nullptr;
  // Borrowed from the tree, as are the other matrices read here, so the tree has to outlive their
  // last use.
  tlmx *bits = stateye_get_mx(tree.get(), "bitpmx");
  tlmx *pulse =
      bit_pulse_response(stateye_get_mx(tree.get(), "narpul"), bits,
                         stateye_get_mx(tree.get(), "trtfmx"), stateye_get_mx(tree.get(), "delmx"));
  if (pulse && !density_impl::all_finite(pulse)) {
    // A pulse holding a NaN or an infinity has no density: it counts as no pulse at all.
    obj_release(pulse);
    pulse = nullptr;
  }
  tnode *list = nullptr;
  if (pulse) {
    list = stateye_list(nullptr, "pul", pulse);
    tlmx *axis = nullptr;
    // One row with an entry per pulse column, each set to the same peak index.
    obj_owned<tlmx> indices(mx_fill(1, tlmx_cols(pulse), static_cast<double>(peak_index(pulse))));
    obj_owned<tlmx> density(
        isi_dist_eye_noxt(pulse, bits, indices.get(), sat_i64(stateye_get_num(tree.get(), "v_pts")),
                          1, nullptr, &axis, 1.05, 0, stateye_get_mx(tree.get(), "pammx")));
    // Owned at once, so that the axis is released when no density came back or when it is not
    // stored below.
    obj_owned<tlmx> owned_axis(axis);
    tnode *stat = tree_find_child(tree.get(), "stat");
    // The mere presence of "nopdffix" turns centring off, whatever its value.
    if (density && !tree_find_child(stat, "nopdffix")) {
      // Row -1 lets `eye_centre_axis` pick the row itself, and the NULL column pointer leaves the
      // voltage rows unrotated.
      int32_t row = -1;
      const auto mode = static_cast<int>(sat_i32(stateye_get_num(stat, "peakshift")));
      if (tlmx *centred = eye_centre_crop(density.get(), &row, nullptr, 0.9, mode))
        density.reset(centred);
    }
    // Density and voltage axis are stored together or not at all; without them the list still
    // holds the pulse.
    if (density && owned_axis) {
      list = stateye_list(list, "pdf", density.release());
      list = stateye_list(list, "vscale", owned_axis.release());
    }
  }
  // Attached before the mirrored surface is made. If that surface fails, the caller gets NULL but
  // the eye keeps the list with what was stored so far.
  eye_attach_stat(eye, list);
  if (!list) return nullptr;
  obj_owned<tlmx> mirrored(density_mirror_sum(stateye_get_mx(list, "pdf")));
  return stateye_list(list, "xyz_pdf2",
                      stateye_from_values(mirrored.get(), bitp, stateye_get_mx(list, "vscale")));
}

tnode *stateye_run_jitter(eye_acc *eye) {
  if (!eye) return nullptr;
  obj_owned<tnode> tree;
  int64_t bitp = 0;
  tnode *list = stat_list_for_run(eye, &tree, &bitp);
  if (!list) return nullptr;
  // Without a smeared density the return is NULL, by the rule of `stateye_list`, while the eye's
  // list remains.
  tlmx *pdfj = density_apply_jitter(
      stateye_get_mx(list, "pdf"), bitp, stateye_get_mx(list, "vscale"),
      stateye_get_num(tree.get(), "rj"), stateye_get_num(tree.get(), "dj"),
      stateye_get_num(tree.get(), "v_rj"), stateye_get_num(tree.get(), "v_dj"));
  return stateye_list(list, "pdfj", pdfj);
}

tnode *stateye_run_ber(eye_acc *eye) {
  if (!eye) return nullptr;
  obj_owned<tnode> tree;
  int64_t bitp = 0;
  tnode *list = stat_list_for_run(eye, &tree, &bitp);
  if (!list) return nullptr;
  tlmx *pdfj = stateye_get_mx(list, "pdfj");
  tlmx *vscale = stateye_get_mx(list, "vscale");
  const double trim = stateye_get_num(tree.get(), "trimber");
  const double ber_min = stateye_get_num(tree.get(), "bathtub_ber_min");
  // The contour and time bathtub take a 32-bit count, so a larger one is held at INT32_MAX instead
  // of wrapping.
  const auto count = static_cast<int32_t>(std::min<int64_t>(bitp, INT32_MAX));
  // Every result goes onto the eye's own list; one that cannot be made is skipped.
  auto add = [list](const char *name, void *object) { stateye_list(list, name, object); };

  add("ber3d", cdf_level_surface(pdfj, bitp, vscale));
  // The mirrored sum feeds the contour, both later surfaces and the noise bathtub, while "ber3d"
  // and the time bathtub use the unmirrored density. The list owns it after the next line and
  // keeps it alive for those uses.
  tlmx *p = density_mirror_sum(pdfj);
  add("pdf2j", p);
  add("eyectr", contour_from_density(p, count, vscale, 0.001));
  add("xyz_pdf2j", stateye_from_values(p, bitp, vscale));
  add("xyz_lber", ber_rect_from_values(p, bitp, vscale, 0));
  // Filled by the bathtub call and stored in a separate statement after it; left NULL, it is
  // skipped by `add`.
  tlmx *right = nullptr;
  add("jltub", density_hbathtub_mid(pdfj, count, trim, ber_min, &right));
  add("jrtub", right);
  tlmx *upper = nullptr;
  add("nltub", density_vbathtub_mid(p, vscale, trim, ber_min, &upper));
  add("nrtub", upper);
  return list;
}

// --- centring and cropping ---

int row_reaches(tlmx *m, int32_t row, double x) {
  // A row outside the matrix counts as not reaching x; a value equal to x does reach it.
  if (!m || row < 0 || row >= tlmx_rows(m)) return 0;
  for (int32_t c = 0; c < tlmx_cols(m); ++c)
    if (tlmx_get(m, row, c) >= x) return 1;
  return 0;
}

int32_t first_row_reaching(tlmx *m, int32_t start, double x) {
  for (int32_t r = std::max(start, 0); r < tlmx_rows(m); ++r)
    if (row_reaches(m, r, x)) return r;
  return -1;
}

// Positions are 1-based. With 5 entries the halves are 1..2 and 3..5, so the middle one of an odd
// count belongs to the second half.
int half_peaks(tlmx *m, int32_t index, int along, int32_t *first, int32_t *second,
               double *first_value, double *second_value) {
  if (!m || index < 0) return 0;
  const int32_t count = along == 0 ? tlmx_cols(m) : tlmx_rows(m);
  auto peak = [&](int32_t from, int32_t to, int32_t *pos, double *value) {
    // A half without a non-zero value reports position -1 and value 0. The strict comparison below
    // keeps the first of equal peaks.
    int32_t best = -1;
    double best_value = 0;
    for (int32_t i = from; i <= to; ++i) {
      const double v = line_at(m, index, along, i - 1);
      if (v > best_value) {
        best_value = v;
        best = i;
      }
    }
    if (pos) *pos = best;
    if (value) *value = best_value;
  };
  peak(1, count / 2, first, first_value);
  peak(count / 2 + 1, count, second, second_value);
  return 1;
}

int32_t half_mass_index(tlmx *m, int over_columns) {
  const int32_t lines = over_columns ? tlmx_cols(m) : tlmx_rows(m);
  std::vector<double> running(static_cast<size_t>(std::max(lines, 0)));
  double sum = 0;
  for (int32_t k = 0; k < lines; ++k) {
    for (int32_t i = 0; i < (over_columns ? tlmx_rows(m) : tlmx_cols(m)); ++i)
      sum += over_columns ? tlmx_get(m, i, k) : tlmx_get(m, k, i);
    running[static_cast<size_t>(k)] = sum;
  }
  const double half = sum / 2;
  for (int32_t k = 0; k < lines; ++k) {
    if (running[static_cast<size_t>(k)] < half) continue;
    if (k > 0 && std::fabs(running[static_cast<size_t>(k)] - half) >=
                     std::fabs(running[static_cast<size_t>(k - 1)] - half))
      --k;
    return k + 1;
  }
  return 1;
}

// Finds a 1-based centre g and rotates the matrix by count / 2 - g. With 8 columns and peaks at 2
// and 5, mode 1 gives g = 7 / 2 = 3 and a shift of 1.
tlmx *eye_centre_axis(tlmx *m, int32_t *index, int along, double x, int mode, int require) {
  if (!m) return nullptr;
  const int32_t lines = along == 0 ? tlmx_rows(m) : tlmx_cols(m);
  const int32_t count = along == 0 ? tlmx_cols(m) : tlmx_rows(m);
  int32_t f = index ? *index : -1;
  if (f < 0 || f >= lines) {
    f = lines / 2 - 1;
    // The search starts just before the middle row and goes towards higher rows; if none reaches
    // x, f becomes -1 and `half_peaks` rejects it.
    if (x > 0) f = first_row_reaching(m, f, x);
  }
  // Written before the checks below, so the caller's index changes even when the result is NULL.
  if (index) *index = f;
  int32_t i1 = -1, i2 = -1;
  double p1 = 0, p2 = 0;
  if (!half_peaks(m, f, along, &i1, &i2, &p1, &p2)) return nullptr;
  // With require set, both halves must have a peak of at least x; one strong side is not enough.
  if (require && (x > p1 || x > p2)) return nullptr;
  int64_t g;
  if (mode == 1) {
    // When both halves are zero, the two -1 positions average to -1 and end in the NULL return
    // below.
    g = (i1 + i2) / 2;
  } else if (mode == 0) {
    // Uses the mass of the whole matrix, not just line f as the other modes do.
    g = half_mass_index(m, along == 0);
  } else {
    // Centroid of line f by magnitude, with the fraction dropped: 1 at position 2 and 3 at
    // position 5 give 17 / 4 = 4.25, so g = 4. A line without mass has no centroid and gives -1.
    double weighted = 0, mass = 0;
    for (int32_t i = 1; i <= count; ++i) {
      const double v = line_at(m, f, along, i - 1);
      weighted += i * v;
      mass += v;
    }
    g = mass != 0 ? sat_i64(weighted / mass) : -1;
  }
  if (g < 0) return nullptr;
  const int64_t shift = count / 2 - g;
  return along == 0 ? tlmx_rotate_cols(m, shift) : tlmx_rotate_rows(m, shift);
}

// A non-NULL row asks for rotation of the columns, a non-NULL col for rotation of the rows. If the
// second step fails, the result of the first is returned, which may be NULL.
tlmx *eye_centre(tlmx *m, int32_t *row, int32_t *col, double x, int mode, int require) {
  if (!m) return nullptr;
  tlmx *centred = row ? eye_centre_axis(m, row, 0, x, mode, require) : nullptr;
  if (!col) return centred;
  // The threshold search works on rows, so this pass gets x = 0: an unset col falls to the line
  // just before the middle, and the require test passes for any peak.
  tlmx *both = eye_centre_axis(centred ? centred : m, col, 1, 0.0, mode, require);
  if (!both) return centred;
  obj_release(centred);
  return both;
}

// Falls back step by step: a copy when centring fails, then the uncropped matrix when no row
// reaches x. The result is a new matrix, and m is left as it was.
tlmx *eye_centre_crop(tlmx *m, int32_t *row, int32_t *col, double x, int mode) {
  if (!m) return nullptr;
  obj_owned<tlmx> centred(eye_centre(m, row, col, x, mode, 1));
  if (!centred) centred.reset(tlmx_copy(m));
  if (!centred) return nullptr;
  if (tlmx *cropped = eye_threshold_crop(centred.get(), x, nullptr)) return cropped;
  return centred.release();
}

// Keeps the size of m. If rows 2, 3 and 6 of 8 reach x, rows 0, 1 and 7 become 0, rows 4 and 5 are
// interpolated, and *fraction is 3 / (6 - 2) = 0.75.
tlmx *eye_threshold_crop(tlmx *m, double x, double *fraction) {
  if (fraction) *fraction = 0;
  if (!m || !(x > 0)) return nullptr;
  const int32_t rows = tlmx_rows(m), cols = tlmx_cols(m);
  std::vector<int32_t> flagged;
  for (int32_t r = 0; r < rows; ++r)
    if (row_reaches(m, r, x)) flagged.push_back(r);
  if (flagged.empty()) return nullptr;
  const int32_t i0 = flagged.front(), i1 = flagged.back();
  // Holds the rows that reach x, with their row number in column 0 as the abscissa for
  // interpolation, so gaps of uneven width are bridged correctly.
  obj_owned<tlmx> table(
      new_table(static_cast<int64_t>(flagged.size()), static_cast<int64_t>(cols) + 1));
  obj_owned<tlmx> out(tlmx_copy(m));
  if (!table || !out) return nullptr;
  for (size_t k = 0; k < flagged.size(); ++k) {
    const auto row = static_cast<int32_t>(k);
    tlmx_set(table.get(), row, 0, flagged[k]);
    for (int32_t c = 0; c < cols; ++c)
      tlmx_set(table.get(), row, c + 1, tlmx_get(m, flagged[k], c));
  }
  for (int32_t r = 0; r < rows; ++r) {
    const bool outside = r < i0 || r > i1;
    if (!outside && row_reaches(m, r, x)) continue;
    for (int32_t c = 0; c < cols; ++c)
      tlmx_set(out.get(), r, c,
               outside ? 0.0 : tlmx_interp(table.get(), r, 0, c + 1, 0, nullptr, nullptr));
  }
  // With a single row reaching x the span is 0, so the fraction keeps the 0 set at the start.
  if (fraction && i0 < i1)
    *fraction = static_cast<double>(flagged.size()) / static_cast<double>(i1 - i0);
  return out.release();
}

// Centroid of the positive scan values, as a 1-based position with the fraction dropped, less rows
// / 2 - 1. For 8 scan rows and a centroid of 5.6 the shift is 5 - 3 = 2. Any failure gives 0,
// meaning no rotation.
int64_t pulse_eye_centre_shift(tlmx *pulse, int64_t n, int64_t offset) {
  if (!pulse || n <= 0 || tlmx_rows(pulse) < n) return 0;
  obj_owned<tlmx> scan(ffe_pulse_eye_scan(pulse, n, offset));
  if (!scan) return 0;
  double weighted = 0, mass = 0;
  for (int32_t k = 0; k < tlmx_rows(scan.get()); ++k) {
    const double c = tlmx_get(scan.get(), k, 1);
    // Written negated so that a NaN is skipped along with zero and negative values.
    if (!(c > 0)) continue;
    weighted += (k + 1) * c;
    mass += c;
  }
  if (!(mass > 0)) return 0;
  return sat_i64(weighted / mass) - (tlmx_rows(scan.get()) / 2 - 1);
}

// A pulse without a usable eye gives a rotation by 0, not NULL.
tlmx *rotate_to_pulse_eye(tlmx *m, tlmx *pulse, int64_t n, int64_t offset) {
  return m ? tlmx_rotate_cols(m, pulse_eye_centre_shift(pulse, n, offset)) : nullptr;
}

// --- resampling through running sums ---

tlmx *xyz_resample_cdf(tlmx *table, int64_t n, int along_x) {
  // Resampling the running sum instead of the values keeps the mass when the cell count changes.
  // Values 1, 1, 1, 1 sum to 1, 2, 3, 4; taken at the second and fourth point and differenced,
  // they give 2, 2, still 4 in total, where picking values would give 1, 1.
  if (!xyz_surface(table) || n <= 1) return nullptr;
  obj_owned<tlmx> copy(xyz_copy(table));
  tlmx *surface = xyz_surface(copy.get());
  if (!surface) return nullptr;
  xyz_cumsum(surface, along_x);
  // The axis that is not summed keeps its count; n replaces the count of the summed one.
  tlmx *out = along_x ? xyz_resample(copy.get(), xyz_count_y(copy.get()), n)
                      : xyz_resample(copy.get(), n, xyz_count_x(copy.get()));
  if (tlmx *resampled = xyz_surface(out)) xyz_diff(resampled, along_x);
  return out;
}

// The target supplies the grid and has its values overwritten in a copy; the source is summed in a
// copy too, so both arguments stay unchanged.
tlmx *pdf_resample_cdf(tlmx *source, tlmx *target, int along_x) {
  if (!xyz_surface(source) || !xyz_surface(target)) return nullptr;
  obj_owned<tlmx> sums(xyz_copy(source));
  tlmx *out = xyz_copy(target);
  tlmx *surface = xyz_surface(out);
  if (!xyz_surface(sums.get()) || !surface) {
    obj_release(out);
    return nullptr;
  }
  xyz_cumsum(xyz_surface(sums.get()), along_x);
  for (int32_t j = 1; j < tlmx_cols(surface); ++j) {
    // Surface column 0 is the x axis, so value column j belongs to the y in table row j - 1.
    const double y = tlmx_get(out, j - 1, 0);
    for (int32_t i = 0; i < tlmx_rows(surface); ++i)
      tlmx_set(surface, i, j, xyz_lookup(sums.get(), y, tlmx_get(surface, i, 0), 0, nullptr));
  }
  // The looked-up values are running sums at the target's points; differencing turns them into the
  // mass between neighbouring points.
  xyz_diff(surface, along_x);
  return out;
}
