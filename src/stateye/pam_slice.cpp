#include "stateye/pam_slice.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "dfecdr/arr.h"
#include "dfecdr/arr_stats.h"
#include "dfecdr/cdr.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_sub.h"
#include "numerics/xyz.h"
#include "stateye/density_impl.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"
#include "stateye/stateye_post.h"
#include "stateye/stateye_run.h"

namespace {

using density_impl::new_table;

// Property of the eye's header under which it keeps the list holding its slice lists; released
// with the eye by the generic release.
constexpr int32_t kEyePamProperty = 0;
// Whole axis steps are counted with this much slack, so that a bound a rounding error beyond a
// grid voltage adds no row.
constexpr double kStepSlack = 1e-9;

// The fractional row at which an ascending voltage column reaches v (v within its range), by
// linear interpolation between the bracketing rows.
double row_at_volt(tlmx *surface, double v) {
  int32_t lo = 0, hi = tlmx_rows(surface) - 1;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    (tlmx_get(surface, mid, 0) <= v ? lo : hi) = mid;
  }
  const double v0 = tlmx_get(surface, lo, 0), v1 = tlmx_get(surface, hi, 0);
  if (!(v1 > v0)) return lo;
  return lo + (v - v0) / (v1 - v0) * (hi - lo);
}

// The nearest row to voltage v clamped to the column's range.
int32_t nearest_row(tlmx *surface, double v) {
  const int32_t last = tlmx_rows(surface) - 1;
  v = std::clamp(v, tlmx_get(surface, 0, 0), tlmx_get(surface, last, 0));
  return static_cast<int32_t>(std::clamp<int64_t>(std::llround(row_at_volt(surface, v)), 0, last));
}

// A new table of the axis positions and surface rows r0 .. r1, every column, headed "volt".
stateye_pdf *rows_of(stateye_pdf *pdf, int32_t r0, int32_t r1) {
  tlmx *surface = stateye_pdf_surface(pdf);
  stateye_pdf *slice = stateye_pdf_new(tlmx_sub(pdf, 0, tlmx_rows(pdf) - 1, 0, tlmx_cols(pdf) - 1),
                                       tlmx_sub(surface, r0, r1, 0, tlmx_cols(surface) - 1));
  if (slice) xyz_set_header(slice, "volt");
  return slice;
}

// Number of slices in the list.
int64_t slice_count(tnode *list) {
  int64_t n = 0;
  tnode *cursor = nullptr;
  for (void *p = tree_first_userdata(list, &cursor); p; p = tree_next_userdata(&cursor)) ++n;
  return n;
}

// Appends the table to the list, which takes it over. false (the table released) on failure.
bool append_slice(tnode *list, stateye_pdf *slice) {
  if (!slice) return false;
  const int64_t before = slice_count(list);
  obj_free_fn release = obj_take_release(slice);
  tree_add_userdata(list, slice, release);
  if (slice_count(list) == before + 1) return true;
  release(slice);
  return false;
}

// The list the eye keeps its slice lists in, made on first use; NULL when it cannot be made.
tnode *slice_holder(eye_acc *eye, bool make) {
  auto *holder = static_cast<tnode *>(obj_prop(eye, kEyePamProperty));
  if (holder || !make) return holder;
  holder = tree_new_list("pams");
  if (!holder) return nullptr;
  if (!obj_set_prop(eye, holder, kEyePamProperty, obj_release)) {
    obj_release(holder);
    return nullptr;
  }
  return holder;
}

// The top level the eye's own CDR found: the last of its level values. false without an own CDR
// or before it has levels.
bool own_cdr_top(eye_acc *eye, double *top) {
  arr *levels = cdr_levels_copy(eye_own_cdr(eye));
  if (!levels) return false;
  const double v = arr_get(levels, arr_row_hi(levels), 0);
  arr_free(levels);
  if (!std::isfinite(v)) return false;
  *top = v;
  return true;
}

// Names the list and keeps it in the holder in place of a list of that name. The holder takes
// the list over.
void keep_list(tnode *holder, tnode *list, const char *name) {
  if (tnode *old = tree_find_child(holder, name)) tree_remove(holder, old);
  tree_set_name(list, name);
  tree_add_node(holder, list);
}

}  // namespace

// --- slicing ---

stateye_pdf *xyz_extend_axis(stateye_pdf *surface, double low, double high) {
  tlmx *s = stateye_pdf_surface(surface);
  const int32_t rows = tlmx_rows(s), cols = tlmx_cols(s);
  if (!s || rows < 2 || !std::isfinite(low) || !std::isfinite(high)) return nullptr;
  const double first = tlmx_get(s, 0, 0), last = tlmx_get(s, rows - 1, 0);
  const double step = tlmx_get(s, 1, 0) - first;
  if (!(step > 0.0) || !std::isfinite(step)) return nullptr;
  auto steps_to = [&](double gap) {
    return gap > 0.0 ? std::ceil(gap / step - kStepSlack) : 0.0;
  };
  const double below = steps_to(first - low), above = steps_to(high - last);
  if (!(below + above + rows <= static_cast<double>(kPdfMaxRows))) return nullptr;
  const auto n_below = static_cast<int32_t>(below), n_above = static_cast<int32_t>(above);
  tlmx *out = new_table(int64_t{rows} + n_below + n_above, cols);
  if (!out) return nullptr;
  for (int32_t r = 0; r < n_below; ++r)
    tlmx_set(out, r, 0, first - static_cast<double>(n_below - r) * step);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) tlmx_set(out, n_below + r, c, tlmx_get(s, r, c));
  for (int32_t r = 1; r <= n_above; ++r)
    tlmx_set(out, n_below + rows - 1 + r, 0, last + static_cast<double>(r) * step);
  return stateye_pdf_new(tlmx_sub(surface, 0, tlmx_rows(surface) - 1, 0, tlmx_cols(surface) - 1),
                         out);
}

tnode *pam_xyz_matrix(stateye_pdf *surface, int64_t levels, const double *centre, double top,
                      int extend) {
  tlmx *s = stateye_pdf_surface(surface);
  if (!s || tlmx_rows(s) < 2 || levels < 2 || levels > kEyeMaxLevels || !std::isfinite(top))
    return nullptr;
  const double first = tlmx_get(s, 0, 0), last = tlmx_get(s, tlmx_rows(s) - 1, 0);
  if (!(last > first)) return nullptr;
  const double c = centre ? *centre : (first + last) / 2.0;
  if (!std::isfinite(c) || !(top > c)) return nullptr;
  const double bottom = 2.0 * c - top;
  const double spacing = (top - bottom) / static_cast<double>(levels - 1), half = spacing / 2.0;

  obj_owned<tlmx> extended;
  stateye_pdf *work = surface;
  if (extend) {
    extended.reset(xyz_extend_axis(surface, bottom - half, top + half));
    if (!extended) return nullptr;
    work = extended.get();
  }
  tlmx *ws = stateye_pdf_surface(work);
  obj_owned<tnode> list(tree_new_list(kPamSlicesIsi));
  if (!list) return nullptr;
  for (int64_t k = 0; k + 1 < levels; ++k) {
    const double lo = bottom + static_cast<double>(k) * spacing - half;
    const double hi = bottom + static_cast<double>(k + 1) * spacing + half;
    if (!append_slice(list.get(), rows_of(work, nearest_row(ws, lo), nearest_row(ws, hi))))
      return nullptr;
  }
  return list.release();
}

int pam_slices_sum(tnode *list) {
  tnode *cursor = nullptr;
  tlmx *sum = stateye_pdf_surface(static_cast<tlmx *>(tree_first_userdata(list, &cursor)));
  if (!sum) return 0;
  for (void *p = tree_next_userdata(&cursor); p; p = tree_next_userdata(&cursor)) {
    tlmx *part = stateye_pdf_surface(static_cast<tlmx *>(p));
    const int32_t rows = std::min(tlmx_rows(sum), tlmx_rows(part));
    const int32_t cols = std::min(tlmx_cols(sum), tlmx_cols(part));
    for (int32_t c = 1; c < cols; ++c)
      for (int32_t r = 0; r < rows; ++r)
        tlmx_set(sum, r, c, tlmx_get(sum, r, c) + tlmx_get(part, r, c));
  }
  return 1;
}

stateye_pdf *pam_slice_at(tnode *list, int64_t k) {
  if (k < 0) return nullptr;
  tnode *cursor = nullptr;
  void *p = tree_first_userdata(list, &cursor);
  for (int64_t i = 0; p && i < k; ++i) p = tree_next_userdata(&cursor);
  return static_cast<stateye_pdf *>(p);
}

int pam_top_level(stateye_pdf *surface, int64_t levels, double *top) {
  tlmx *s = stateye_pdf_surface(surface);
  if (!s || !top || levels < 2 || levels > kEyeMaxLevels || tlmx_cols(s) < 2) return 0;
  const int32_t rows = tlmx_rows(s), col = 1 + (tlmx_cols(s) - 1) / 2;
  struct arr_free_fn {
    void operator()(arr *a) const { arr_free(a); }
  };
  std::unique_ptr<arr, arr_free_fn> column(arr_new(rows, 1));
  if (!column) return 0;
  for (int32_t r = 0; r < rows; ++r) {
    const double v = tlmx_get(s, r, col);
    if (!std::isfinite(v) || !arr_set(column.get(), r, 0, v)) return 0;
  }
  const int32_t row =
      arr_span_stats(column.get(), static_cast<int32_t>(levels), 1, 1, nullptr, nullptr);
  if (row < 0 || row >= rows) return 0;
  *top = tlmx_get(s, row, 0);
  return 1;
}

// --- the eye's slices ---

int64_t pam_level_count(eye_acc *eye) {
  if (!eye) return 0;
  obj_owned<tnode> tree(eye_params_tree(eye));
  tlmx *pam = stateye_get_mx(tree.get(), "pammx");
  return pam ? sat_i64(tlmx_get(pam, 0, 0)) : 0;
}

int pam_xyz_merge(eye_acc *eye, stateye_pdf *surface, int jitter) {
  if (!eye) return 0;
  const char *plain_name = jitter ? kPamSlicesJn : kPamSlicesIsi;
  const char *merged_name = jitter ? kPamSlicesJnMerged : kPamSlicesIsiMerged;
  // Slices of an earlier density never outlive it.
  if (tnode *holder = slice_holder(eye, false))
    for (const char *name : {plain_name, merged_name})
      if (tnode *old = tree_find_child(holder, name)) tree_remove(holder, old);
  if (!stateye_pdf_surface(surface)) return 0;
  obj_owned<tnode> tree(eye_params_tree(eye));
  tlmx *pam = stateye_get_mx(tree.get(), "pammx");
  if (!pam) return 0;
  const int64_t levels = std::max<int64_t>(2, sat_i64(tlmx_get(pam, 0, 0)));
  // Centred on the mid of the eye's two levels; topped by the levels its own CDR found, else by
  // the top level the surface shows.
  const double centre = eye_mid(eye);
  double top = 0.0;
  if (!own_cdr_top(eye, &top) && !pam_top_level(surface, levels, &top)) return 0;
  obj_owned<tnode> slices(pam_xyz_matrix(surface, levels, &centre, top, 1));
  obj_owned<tnode> merged(pam_xyz_matrix(surface, levels, &centre, top, 1));
  if (!slices || !merged || !pam_slices_sum(merged.get())) return 0;
  for (tnode *list : {slices.get(), merged.get()}) {
    tnode *cursor = nullptr;
    for (void *p = tree_first_userdata(list, &cursor); p; p = tree_next_userdata(&cursor))
      eye_attach_bitp(static_cast<tlmx *>(p), eye_spb(eye));
  }
  tnode *holder = slice_holder(eye, true);
  if (!holder) return 0;
  keep_list(holder, slices.release(), plain_name);
  keep_list(holder, merged.release(), merged_name);
  return 1;
}

tnode *eye_pam_slices(eye_acc *eye, const char *name) {
  if (!eye || !name) return nullptr;
  return tree_find_child(slice_holder(eye, false), name);
}

stateye_pdf *eye_ber_slice_current(eye_acc *eye) {
  stateye_pdf *own = density_with_stats(eye);
  if (!own) return nullptr;
  if (pam_level_count(eye) <= 2) return own;
  return pam_slice_at(eye_pam_slices(eye, kPamSlicesJn), kPamLevelSlot);
}
