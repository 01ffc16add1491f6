/*
 * Turns what an eye accumulator has gathered (extreme tracks, per-bin counts, records and attached
 * matrices) into tables and trees for callers. Most work starts from two sources: the counts in
 * the eye itself, or a statistical result tree, which is preferred where it holds the wanted
 * entry. Functions that need the through or jitter-and-noise density first run density_with_stats
 * and then read the matching slot, so that order must be kept. The eye's settings leave here as an
 * "eyeparams" tree whose matrices are borrowed, so such a tree must be gone before the eye's
 * matrices are. Results under construction sit in obj_owned holders, so an early return frees
 * them, and release() passes them to the caller.
 */
#include "stateye/eye_results.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dfecdr/util.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"
#include "numerics/xyz.h"
#include "stateye/ber_table.h"
#include "stateye/bit_pulse.h"
#include "stateye/density_impl.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_contour.h"
#include "stateye/stateye_post.h"

namespace {

using density_impl::new_table;

// Numbers enter the tree as text with a precision of 6, so a reader of the tree gets the rounded
// value and not the stored double: 1/3 comes back as 0.333333.
std::string format_g(double x) {
  char buf[64];
  util_format_g(buf, sizeof buf, x, 6);
  return buf;
}

// Appends (name text) to the list.
void add_value(tnode *list, const char *name, const std::string &text) {
  tree_add_child_value(list, name, text.c_str());
}

// Appends (name) holding the matrix as a borrowed user-data value (empty without one).
void add_borrowed(tnode *list, const char *name, const eye_slot &slot) {
  // The child goes into the list even when the slot is empty, so a reader finds the name either
  // way and has to check for a value.
  tnode *child = tree_new_list(name);
  if (!child) return;
  if (slot.obj) tree_add_userdata(child, slot.obj, nullptr);
  tree_add_node(list, child);
}

// The plain surface columns of a table as (values, volts), both owned.
struct split_pdf {
  obj_owned<tlmx> values, volts;
  explicit split_pdf(stateye_pdf *pdf)
      : values(stateye_pdf_values(pdf)), volts(stateye_pdf_volts(pdf)) {}
  bool ok() const { return values && volts; }
};

// (voltage, value at time 0) for every voltage row.
tlmx *vbathtub_of(stateye_pdf *pdf) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  const int32_t rows = tlmx_rows(surface);
  tlmx *out = new_table(rows, 2);
  for (int32_t r = 0; out && r < rows; ++r) {
    const double v = tlmx_get(surface, r, 0);
    tlmx_set(out, r, 0, v);
    tlmx_set(out, r, 1, xyz_lookup(pdf, 0.0, v, 0, nullptr));
  }
  return out;
}

// (x, value at x and the level) over the axis rows of one UI.
tlmx *hbathtub_of(eye_acc *eye, stateye_pdf *pdf) {
  tlmx *surface = stateye_pdf_surface(pdf);
  if (!surface) return nullptr;
  // Without thresholds the level is halfway between the first and last surface voltages: -0.2 and
  // 0.6 give 0.2.
  const double level =
      eye->thresholds
          ? eye->thresholds[0]
          : (tlmx_get(surface, 0, 0) + tlmx_get(surface, tlmx_rows(surface) - 1, 0)) / 2;
  // The times are gathered first because the result is sized by how many fall inside the UI.
  std::vector<double> xs;
  for (int32_t r = 0; r < tlmx_rows(pdf); ++r) {
    const double x = tlmx_get(pdf, r, 0);
    if (x < -0.5) continue;
    // Stopping here instead of skipping relies on the time axis ascending.
    if (x > 0.5) break;
    xs.push_back(x);
  }
  if (xs.empty()) return nullptr;
  tlmx *out = new_table(static_cast<int64_t>(xs.size()), 2);
  for (size_t i = 0; out && i < xs.size(); ++i) {
    tlmx_set(out, static_cast<int32_t>(i), 0, xs[i]);
    tlmx_set(out, static_cast<int32_t>(i), 1, xyz_lookup(pdf, xs[i], level, 0, nullptr));
  }
  return out;
}

tlmx *ring_table(ring *rec, int uniform) {
  if (!rec) return nullptr;
  tlmx *table = ring_to_mx(rec);
  if (!uniform || !table) return table;
  // The uniform version is a separate matrix, so the raw table is released whether or not the
  // resampling succeeded. A record of two rows or fewer gives NULL here, though its raw table is
  // available.
  tlmx *even = table_to_uniform_time(table);
  obj_release(table);
  return even;
}

// The member pointer lets one function serve every table slot, and it is applied after the NULL
// check on the eye. The copy is made before eye_slot_put runs, so passing in the table the slot
// already holds still copies live data.
int set_table_copy(eye_acc *eye, eye_slot eye_acc::*slot, tlmx *table) {
  if (!eye) return 0;
  eye_slot_put(&(eye->*slot), table ? tlmx_copy(table) : nullptr);
  return 1;
}

// Unlike set_table_copy, this stores the caller's object itself; the caller must not release it
// afterwards.
int set_occupant(eye_acc *eye, eye_slot *slot, stateye_pdf *pdf) {
  if (!eye) return 0;
  eye_slot_put(slot, pdf);
  return 1;
}

// The cast is unchecked. It suits slots that hold matrices; stat_node and the two AMI weight slots
// hold tree nodes and must be cast to tnode instead.
tlmx *occupant(const eye_slot &slot) { return static_cast<tlmx *>(slot.obj); }

// The trim level the post-processing reads: trimber (1e-8 when not positive), or one over the
// UIs seen when that is smaller, so that a longer run trims deeper; the setting itself before
// the first UI.
double effective_trimber(const eye_acc *eye) {
  if (eye->ui_seen <= 0) return eye->trimber;
  // With trimber at 1e-8, a million UIs give 1e-6 and the setting stays in force, while 1e9 UIs
  // give 1e-9 and that is used.
  const double trim = eye->trimber > 0 ? eye->trimber : 1e-8;
  return std::min(trim, 1.0 / static_cast<double>(eye->ui_seen));
}

}  // namespace

// --- extremes and contours ---

tlmx *eye_extremes_table(eye_acc *eye) {
  if (!eye || !eye->thresholds) return nullptr;
  const int64_t S = eye->spb;
  const double th = eye->contour_relative ? eye_mid_level(eye) : 0.0;
  obj_owned<tlmx> table(new_table(S, 5));
  if (!table) return nullptr;
  for (int64_t i = 0; i < S; ++i) {
    const auto row = static_cast<int32_t>(i);
    tlmx_set(table.get(), row, 0, static_cast<double>(i) / static_cast<double>(S));
    // The four tracks lie one after another, S entries each, and hold voltage bin numbers: with S
    // = 32, track 2 at time bin 5 is entry 69.
    for (int32_t k = 0; k < 4; ++k)
      tlmx_set(table.get(), row, k + 1, eye_bin_volt(eye, eye->tracks[k * S + i]) - th);
  }
  if (S < eye->bitp_resample_size) {
    table.reset(tlmx_resample_rows(table.get(), eye->bitp_resample_size, 0));
    if (!table) return nullptr;
  }
  // The labels go on last because resampling replaces the matrix.
  tlmx_set_labels(table.get(), tree_parse(kContourLabels));
  return table.release();
}

tlmx *eye_contour_raw(eye_acc *eye, int flag) {
  if (!eye) return nullptr;
  // This runs for flag 0 as well, before anything is read from the eye.
  density_with_stats(eye);
  if (flag == 0) return eye_extremes_table(eye);
  stateye_pdf *d = eye_jn_slot(eye);
  split_pdf parts(d);
  if (!parts.ok()) return nullptr;
  const int64_t uis = eye_ui_count(eye);
  // One hit in the whole run is the lowest density the data can show, so a million UIs put the
  // contour at 1e-6.
  const double level = uis > 0 ? 1.0 / static_cast<double>(uis) : eye->contour_ber_step;
  // The position count comes from the table's "bitp" attribute and is capped below, as
  // contour_from_density takes it as a 32-bit number.
  const int64_t n = eye_bitp_of(d);
  return contour_from_density(parts.values.get(),
                              static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)),
                              parts.volts.get(), level);
}

tlmx *eye_stat_contour(eye_acc *eye) {
  return eye_stat(eye) ? eye_contour_ber1(eye, 1e-12) : nullptr;
}

namespace {

// A statistical contour overrides the flag, so with one present both public contours give the same
// table. The contour held here is temporary: contour_close returns a separate matrix.
tlmx *closed_contour(eye_acc *eye, int flag) {
  if (!eye) return nullptr;
  obj_owned<tlmx> c(eye_stat_contour(eye));
  if (!c) c.reset(eye_contour_raw(eye, flag));
  return contour_close(c.get());
}

}  // namespace

tlmx *eye_contour(eye_acc *eye) { return closed_contour(eye, 0); }

tlmx *eye_contour_jn(eye_acc *eye) { return closed_contour(eye, 1); }

tlmx *contour_close(tlmx *table) {
  if (!table) return nullptr;
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table);
  const double first = tlmx_get(table, 0, 0), last = tlmx_get(table, rows - 1, 0);
  // Written as a negated comparison so that a NaN span takes the plain copy path. A table that
  // already spans one UI is also just copied, so closing twice adds no second row.
  if (!(std::fabs(last - first - 1) > 1e-8)) return tlmx_copy(table);
  // With times 0, 0.25, 0.5 and 0.75 the span is 0.75, so a fifth row is added at 0.75 + 0.25 = 1,
  // holding the voltages of time 0.
  tlmx *out = new_table(static_cast<int64_t>(rows) + 1, cols);
  if (!out) return nullptr;
  for (int32_t c = 0; c < cols; ++c) {
    for (int32_t r = 0; r < rows; ++r) tlmx_set(out, r, c, tlmx_get(table, r, c));
    tlmx_set(out, rows, c, tlmx_get(table, 0, c));
  }
  // This must follow the loop, which has just put the first row's time into the new row.
  tlmx_set(out, rows, 0, last + (tlmx_get(table, 1, 0) - first));
  // The matrix takes over the label tree when setting it succeeds; otherwise it is still ours to
  // release.
  if (tnode *labels = tree_copy(tlmx_labels(table)); labels && !tlmx_set_labels(out, labels))
    obj_release(labels);
  return out;
}

// --- density and resampling ---

stateye_pdf *eye_density_table(eye_acc *eye) {
  if (!eye) return nullptr;
  // This is a private copy, so the header and attributes set below do not touch the statistical
  // result.
  stateye_pdf *table = eye_stat_pdf2(eye);
  const int64_t S = eye->spb, B = eye->bins;
  if (!table) {
    if (!eye->thresholds) return nullptr;
    // With S = 4 the axis reads -0.5, -0.25, 0, 0.25, so time 0 falls on bin S / 2. The upper edge
    // 0.5 is not a row.
    tlmx *axis = new_table(S, 1);
    tlmx *surface = new_table(B, S + 1);
    for (int64_t i = 0; axis && i < S; ++i)
      tlmx_set(axis, static_cast<int32_t>(i), 0,
               static_cast<double>(i) / static_cast<double>(S) - 0.5);
    // Counts are stored time bin by time bin, B at a time, and are turned here so that voltages
    // run down the rows: with B = 64, time bin 2 and voltage bin 5 is entry 133 and lands in row
    // 5, column 3.
    for (int64_t b = 0; surface && b < B; ++b) {
      const auto row = static_cast<int32_t>(b);
      tlmx_set(surface, row, 0, eye_bin_volt(eye, b));
      for (int64_t i = 0; i < S; ++i)
        tlmx_set(surface, row, static_cast<int32_t>(i + 1),
                 static_cast<double>(eye->density[i * B + b]));
    }
    table = stateye_pdf_new(axis, surface);
    if (!table) return nullptr;
  }
  // Both sources meet here, so "bitp" is S even when the table came from the statistical result.
  // Later steps read their samples per UI from it.
  xyz_set_header(table, "volt");
  eye_attach_bitp(table, S);
  mx_cval2_set(table, cplx{0.0, 0.0});
  return table;
}

tlmx *eye_density_column(eye_acc *eye, int64_t k, int64_t min_rows) {
  if (!eye || !eye->thresholds || k < 0 || k >= eye->spb) return nullptr;
  const int64_t B = eye->bins;
  obj_owned<tlmx> column(new_table(B, 1));
  if (!column) return nullptr;
  for (int64_t b = 0; b < B; ++b)
    tlmx_set(column.get(), static_cast<int32_t>(b), 0,
             static_cast<double>(eye->density[k * B + b]));
  // Resampling changes the number of points and not the voltage range, so the limits below still
  // come from the first and last of the B bins.
  if (B < min_rows) {
    column.reset(tlmx_resample_rows(column.get(), min_rows, 0));
    if (!column) return nullptr;
  }
  const double mid = eye_mid_level(eye);
  return xy_profile(column.get(), eye_bin_volt(eye, 0) - mid, eye_bin_volt(eye, B - 1) - mid, 0, 0,
                    0);
}

int eye_attach_bitp(tlmx *m, int64_t n) {
  if (!m) return 0;
  const std::string text = "(bitp " + std::to_string(n) + ")";
  mx_attach_set(m, tree_parse(text.c_str()));
  return 1;
}

// Reads back what eye_attach_bitp wrote. The list's name is not checked, so a different attribute
// tree on the matrix would have its own number taken as the samples per UI.
int64_t eye_bitp_of(tlmx *m) {
  tnode *tree = mx_attach_get(m);
  return tree ? sat_i64(tree_value_number(tree)) : 0;
}

// A null cursor starts the search at the first value. The object found still belongs to the
// statistical tree, which is why the two functions below return copies.
void *eye_stat_entry(eye_acc *eye, const char *name) {
  tnode *cursor = nullptr;
  return tree_first_userdata(tree_find_child(eye_stat(eye), name), &cursor);
}

stateye_pdf *eye_stat_pdf2(eye_acc *eye) {
  return xyz_copy(static_cast<tlmx *>(eye_stat_entry(eye, "xyz_pdf2")));
}

stateye_pdf *eye_stat_lber(eye_acc *eye) {
  return xyz_copy(static_cast<tlmx *>(eye_stat_entry(eye, "xyz_lber")));
}

// With S = 32, a size of 64 gives 2 and a size of 16 gives 0.5. The factor can therefore shrink a
// table, whereas eye_extremes_table resamples only upwards.
double eye_time_resample_factor(eye_acc *eye) {
  if (!eye || eye->bitp_resample_size <= 0) return 1;
  return static_cast<double>(eye->bitp_resample_size) / static_cast<double>(eye->spb);
}

double eye_volt_resample_factor(eye_acc *) { return 1; }

stateye_pdf *eye_density_resampled(eye_acc *eye) {
  obj_owned<tlmx> table(eye_density_table(eye));
  if (!table) return nullptr;
  const double f = eye_time_resample_factor(eye);
  const int64_t times = sat_i64(static_cast<double>(tlmx_rows(table.get())) * f);
  tlmx *out = xyz_resample(table.get(), times, xyz_count_x(table.get()));
  // The samples per UI change with the row count, so 32 at factor 2 must be recorded as 64. The
  // eye is known to be non-NULL here, since eye_density_table gives NULL without one.
  if (out) eye_attach_bitp(out, sat_i64(static_cast<double>(eye->spb) * f));
  return out;
}

tlmx *eye_bit_pulses(eye_acc *eye, tlmx **bits_out) {
  if (bits_out) *bits_out = nullptr;
  if (!eye) return nullptr;
  auto *bitpmx = occupant(eye->bitpmx);
  // The caller gets a copy because eye_bit_pulses_resampled overwrites entries in it; the eye's
  // own matrix must stay as attached. It is handed out even when the pulse response below fails.
  if (bits_out) *bits_out = mx_copy_elements(bitpmx);
  return bit_pulse_response(occupant(eye->narpul), bitpmx, occupant(eye->trtfmx),
                            occupant(eye->delmx));
}

tlmx *eye_bit_pulses_resampled(eye_acc *eye, tlmx **bits_out) {
  if (bits_out) *bits_out = nullptr;
  tlmx *bits = nullptr;
  obj_owned<tlmx> pulses(eye_bit_pulses(eye, &bits));
  // Holding the copy here frees it when the caller passed no bits_out; the raw pointer stays
  // usable for the scaling loop.
  obj_owned<tlmx> owned_bits(bits);
  const double f = eye_time_resample_factor(eye);
  if (pulses)
    pulses.reset(tlmx_resample_rows(
        pulses.get(), sat_i64(static_cast<double>(tlmx_rows(pulses.get())) * f), 0));
  // Row 0 is scaled to match the new sample spacing and cut to whole samples: 33 at factor 1.5 is
  // 49.5 and becomes 49. The other rows stay as they are.
  for (int32_t c = 0; bits && c < tlmx_cols(bits); ++c)
    tlmx_set(bits, 0, c, std::trunc(tlmx_get(bits, 0, c) * f));
  if (bits_out) *bits_out = owned_bits.release();
  return pulses.release();
}

tlmx *eye_density_jitter(eye_acc *eye) {
  obj_owned<tlmx> table(eye_density_table(eye));
  if (!table) return nullptr;
  return density_jitter_2ui_table(stateye_pdf_surface(table.get()), eye->rj, eye->dj);
}

// --- profiles and bathtubs ---

tlmx *eye_vbathtub_isi(eye_acc *eye) {
  density_with_stats(eye);
  return vbathtub_of(eye_isi_slot(eye));
}

tlmx *eye_vbathtub_jn(eye_acc *eye) {
  density_with_stats(eye);
  return vbathtub_of(eye_jn_slot(eye));
}

tlmx *eye_hbathtub_isi(eye_acc *eye) {
  // Checked here because hbathtub_of reads the thresholds straight from the eye.
  if (!eye) return nullptr;
  density_with_stats(eye);
  return hbathtub_of(eye, eye_isi_slot(eye));
}

tlmx *eye_hbathtub_jn(eye_acc *eye) {
  if (!eye) return nullptr;
  density_with_stats(eye);
  return hbathtub_of(eye, eye_jn_slot(eye));
}

// Uses the last sample index, where effective_trimber uses the UI count. With S = 32 and index
// 6.4e9 the quotient is 5e-9, which undercuts the default 1e-8. At index 0 there is nothing to
// divide by, so the setting stands.
double eye_trim_level(eye_acc *eye) {
  if (!eye || !eye->has_first) return 0;
  const double trim = eye->trimber > 0 ? eye->trimber : 1e-8;
  if (eye->prev_index <= 0) return trim;
  return std::min(trim, static_cast<double>(eye->spb) / static_cast<double>(eye->prev_index));
}

tlmx *eye_bathtub_time(eye_acc *eye, tlmx **right_out) {
  if (right_out) *right_out = nullptr;
  if (!eye) return nullptr;
  if (!eye->jbath_from_tj) return bathtub_ui_trimmed(eye, right_out);
  obj_owned<tlmx> profile(eye_hbathtub_isi(eye));
  // Passed by address as the recentring point, so it has to be a variable that lives through the
  // call.
  const double centre = 0.0;
  return ber_table_extended(profile.get(), right_out, 1, eye_trim_level(eye), eye->bathtub_ber_min,
                            0, &centre);
}

tlmx *eye_bathtub_noise(eye_acc *eye, tlmx **upper_out) {
  return bathtub_volt_trimmed(eye, upper_out);
}

stateye_pdf *eye_ber_lber(eye_acc *eye) {
  stateye_pdf *surface = eye_stat_lber(eye);
  return surface ? surface : eye_ber_rect(eye);
}

// --- result slots ---

stateye_pdf *eye_density_isi(eye_acc *eye) {
  // The slot may be filled by this call, so it has to come before the read; eye_isi_slot alone
  // shows whatever is there already.
  density_with_stats(eye);
  return eye_isi_slot(eye);
}

stateye_pdf *eye_density_isijn(eye_acc *eye) {
  density_with_stats(eye);
  return eye_jn_slot(eye);
}

stateye_pdf *eye_isi_slot(eye_acc *eye) { return eye ? occupant(eye->isi_density) : nullptr; }
stateye_pdf *eye_jn_slot(eye_acc *eye) { return eye ? occupant(eye->jn_density) : nullptr; }
stateye_pdf *eye_ber_v1(eye_acc *eye) { return eye ? occupant(eye->ber_slot[0]) : nullptr; }
stateye_pdf *eye_ber_v2(eye_acc *eye) { return eye ? occupant(eye->ber_slot[1]) : nullptr; }
stateye_pdf *eye_ber_v3(eye_acc *eye) { return eye ? occupant(eye->ber_slot[2]) : nullptr; }

int eye_set_density_isi(eye_acc *eye, stateye_pdf *pdf) {
  // The slot address is formed only for a real eye; set_occupant then returns 0 before using the
  // null one.
  return set_occupant(eye, eye ? &eye->isi_density : nullptr, pdf);
}
int eye_set_density_jn(eye_acc *eye, stateye_pdf *pdf) {
  return set_occupant(eye, eye ? &eye->jn_density : nullptr, pdf);
}
int eye_set_ber_v1(eye_acc *eye, stateye_pdf *pdf) {
  return set_occupant(eye, eye ? &eye->ber_slot[0] : nullptr, pdf);
}
int eye_set_ber_v2(eye_acc *eye, stateye_pdf *pdf) {
  return set_occupant(eye, eye ? &eye->ber_slot[1] : nullptr, pdf);
}
int eye_set_ber_v3(eye_acc *eye, stateye_pdf *pdf) {
  return set_occupant(eye, eye ? &eye->ber_slot[2] : nullptr, pdf);
}

// --- parameters, weights and records ---

tnode *eye_params_tree(eye_acc *eye) {
  if (!eye) return nullptr;
  tnode *tree = tree_new_list("eyeparams");
  if (!tree) return nullptr;
  add_value(tree, "bitp", std::to_string(eye->spb));
  // When this child is left out, eye_param_number reads 0 for it, which matches resampling being
  // off.
  if (eye->bitp_resample_size > 0)
    add_value(tree, "bitp_resample_size", std::to_string(eye->bitp_resample_size));
  const std::pair<const char *, double> numbers[] = {{"rj", eye->rj},
                                                     {"dj", eye->dj},
                                                     {"v_rj", eye->v_rj},
                                                     {"v_dj", eye->v_dj},
                                                     {"dcoffset", eye_mid_level(eye)},
                                                     {"bathtub_ber_min", eye->bathtub_ber_min},
                                                     {"trimber", effective_trimber(eye)}};
  for (const auto &[name, value] : numbers) add_value(tree, name, format_g(value));
  add_value(tree, "v_pts", std::to_string(eye->bins));
  add_value(tree, "dt", format_g(eye->dt));
  add_borrowed(tree, "bitpmx", eye->bitpmx);
  add_borrowed(tree, "pammx", eye->pammx);
  add_borrowed(tree, "narpul", eye->narpul);
  add_borrowed(tree, "trtfmx", eye->trtfmx);
  add_borrowed(tree, "delmx", eye->delmx);
  // The child's presence is the whole message; it carries no value.
  if (eye->statxtalk) tree_add_node(tree, tree_new_list("statxtalk"));
  // These are copied, unlike the matrices above, so releasing the tree leaves the eye's own nodes
  // alone.
  for (const eye_slot *slot : {&eye->stat_node, &eye->xweights_ami, &eye->yweights_ami})
    if (slot->obj) tree_add_node(tree, tree_copy(static_cast<tnode *>(slot->obj)));
  return tree;
}

// Builds and frees a whole tree for one number, nested copies included, so it is costly in a loop.
// In return the caller sees the derived values, such as the effective trim level, just as a tree
// reader would.
double eye_param_number(eye_acc *eye, const char *name) {
  obj_owned<tnode> tree(eye_params_tree(eye));
  return tree_child_number(tree.get(), name);
}

int eye_set_stat_node(eye_acc *eye, tnode *node) {
  if (!eye || !node) return 0;
  // Copied before the slot is touched, so a failed copy leaves the earlier node in place.
  tnode *copy = tree_copy(node);
  if (!copy) return 0;
  eye_slot_put(&eye->stat_node, copy);
  return 1;
}

int eye_add_ami_weights(eye_acc *eye, tnode *entry, int noise) {
  if (!eye || !entry) return 0;
  eye_slot *slot = noise ? &eye->yweights_ami : &eye->xweights_ami;
  // The slot owns the list from here on, and later entries are appended to it. Nothing is replaced
  // or checked for duplicates, so adding the same entry twice keeps both.
  if (!slot->obj) {
    tnode *list = tree_new_list(noise ? "yweights_ami" : "xweights_ami");
    if (!list) return 0;
    eye_slot_put(slot, list);
  }
  tnode *copy = tree_copy(entry);
  if (!copy) return 0;
  tree_add_node(static_cast<tnode *>(slot->obj), copy);
  return 1;
}

int eye_set_rj_weights(eye_acc *eye, tlmx *table) {
  return set_table_copy(eye, &eye_acc::rj_weights, table);
}
int eye_set_rn_weights(eye_acc *eye, tlmx *table) {
  return set_table_copy(eye, &eye_acc::rn_weights, table);
}
int eye_set_aux_table1(eye_acc *eye, tlmx *table) {
  return set_table_copy(eye, &eye_acc::aux_table1, table);
}
int eye_set_aux_table2(eye_acc *eye, tlmx *table) {
  return set_table_copy(eye, &eye_acc::aux_table2, table);
}

tlmx *eye_rj_weights(eye_acc *eye) { return eye ? occupant(eye->rj_weights) : nullptr; }
tlmx *eye_rn_weights(eye_acc *eye) { return eye ? occupant(eye->rn_weights) : nullptr; }
tlmx *eye_aux_table1(eye_acc *eye) { return eye ? occupant(eye->aux_table1) : nullptr; }
tlmx *eye_aux_table2(eye_acc *eye) { return eye ? occupant(eye->aux_table2) : nullptr; }

tlmx *eye_timejit_table(eye_acc *eye, int uniform) {
  return eye ? ring_table(eye->timejit_rec, uniform) : nullptr;
}

tlmx *eye_vcenter_table(eye_acc *eye, int uniform) {
  return eye ? ring_table(eye->vcenter_rec, uniform) : nullptr;
}

tlmx *table_to_uniform_time(tlmx *table) {
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table);
  if (rows <= 2) return nullptr;
  const double first = tlmx_get(table, 0, 0);
  // Times 10, 11, 14 and 16 give a step of 6 / 3 = 2. The rows are then read at 10, 12, 14 and 16
  // but labelled 0, 2, 4 and 6, because the output time restarts at zero.
  const double step = (tlmx_get(table, rows - 1, 0) - first) / (rows - 1);
  tlmx *out = new_table(rows, cols);
  for (int32_t j = 0; out && j < rows; ++j) {
    tlmx_set(out, j, 0, j * step);
    for (int32_t c = 1; c < cols; ++c)
      tlmx_set(out, j, c, tlmx_interp(table, first + j * step, 0, c, 0, nullptr, nullptr));
  }
  return out;
}

tlmx *eye_clkpdf_abs(eye_acc *eye) {
  return eye ? clkpdf_table(eye->spb, eye->clkpdf_abs) : nullptr;
}

tlmx *eye_clkpdf_prev(eye_acc *eye) {
  return eye ? clkpdf_table(eye->spb, eye->clkpdf_prev) : nullptr;
}

tlmx *clkpdf_table(int64_t spb, const int64_t *counts) {
  if (spb < 1 || !counts) return nullptr;
  double total = 0;
  int64_t used = 0;
  // The bound is inclusive because there are 2S + 1 bins. This first pass finds the divisor and
  // the number of rows, so the table can be made at its exact size.
  for (int64_t i = 0; i <= 2 * spb; ++i) {
    total += static_cast<double>(counts[i]);
    used += counts[i] > 0;
  }
  if (used == 0 || !(total > 0)) return nullptr;
  tlmx *table = new_table(used, 2);
  // With S = 4 and counts of 1, 2 and 1 in bins 3, 4 and 6, the rows are (-0.25, 0.25), (0, 0.5)
  // and (0.5, 0.25). The row number advances in the second write, so the offset has to be written
  // first.
  for (int64_t i = 0, row = 0; table && i <= 2 * spb; ++i) {
    if (counts[i] <= 0) continue;
    tlmx_set(table, static_cast<int32_t>(row), 0,
             static_cast<double>(i - spb) / static_cast<double>(spb));
    tlmx_set(table, static_cast<int32_t>(row++), 1, static_cast<double>(counts[i]) / total);
  }
  return table;
}

tlmx *mx_copy_elements(tlmx *m) {
  if (!m) return nullptr;
  const int complex_flag = tlmx_is_complex(m);
  tlmx *out = tlmx_new(tlmx_rows(m), tlmx_cols(m), complex_flag, nullptr);
  // A matrix without element storage counts as a failure too and is released instead of being
  // returned.
  if (!out || !mx_data(out)) {
    obj_release(out);
    return nullptr;
  }
  cplx value;
  // Elements are moved through the complex accessors, so one loop serves real and complex
  // matrices.
  for (int32_t c = 0; c < tlmx_cols(m); ++c)
    for (int32_t r = 0; r < tlmx_rows(m); ++r) tlmx_set_c(out, r, c, tlmx_get_c(&value, m, r, c));
  return out;
}
