/*
 * Turns an eye's through density into the density with crosstalk, jitter and weightings, stores
 * both on the eye, and derives bathtubs and a BER surface from the second. density_with_stats
 * drives the chain and returns a stored result when there is one. Values covering one UI are first
 * unrolled to two, so that smearing near an edge meets the neighbouring UI. The profile functions
 * at the end do the same kind of smearing on a single curve, and density_jitter_2ui_table applies
 * them row by row.
 */
#include "stateye/stateye_post.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dfecdr/util.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"
#include "numerics/tlmx_util.h"
#include "numerics/xyz.h"
#include "stateye/ber_surface.h"
#include "stateye/density.h"
#include "stateye/density_impl.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_measure.h"
#include "stateye/eye_results.h"
#include "stateye/isi_dist.h"
#include "stateye/jit_pdf.h"
#include "stateye/pam_slice.h"
#include "stateye/pdf_util.h"
#include "stateye/stateye_mx.h"
#include "stateye/stateye_run.h"

namespace {

using density_impl::new_table;

// The jitter and noise settings as the "eyeparams" tree prints them.
struct jitter_settings {
  double rj = 0, dj = 0, v_rj = 0, v_dj = 0;
  explicit jitter_settings(tnode *tree)
      : rj(stateye_get_num(tree, "rj")),
        dj(stateye_get_num(tree, "dj")),
        v_rj(stateye_get_num(tree, "v_rj")),
        v_dj(stateye_get_num(tree, "v_dj")) {}
};

// New matrix: the column a followed by the columns of b.
tlmx *join(tlmx *a, tlmx *b) { return a && b ? tlmx_join_cols(b, a, 0) : nullptr; }

// Table on `axis_centred`(n, step) whose surface is volts followed by the values; both inputs
// stay the caller's.
stateye_pdf *centred_table(int64_t n, double step, tlmx *volts, tlmx *values) {
  // Both parts are new matrices, so when one fails the other has to be released. Once both exist
  // stateye_pdf_new takes them over, even when it fails. It accepts the pair only if values has
  // exactly n columns.
  tlmx *surface = join(volts, values);
  tlmx *axis = axis_centred(n, step);
  if (!surface || !axis) {
    obj_release(surface);
    obj_release(axis);
    return nullptr;
  }
  return stateye_pdf_new(axis, surface);
}

// Reads only the first two positions, so it relies on an evenly spaced axis with at least two
// rows.
double axis_step(stateye_pdf *pdf) { return tlmx_get(pdf, 1, 0) - tlmx_get(pdf, 0, 0); }

// Columns first .. of m, or NULL when m has no such column.
tlmx *cols_from(tlmx *m, int32_t first) {
  if (tlmx_cols(m) <= first) return nullptr;
  return tlmx_sub(m, 0, tlmx_rows(m) - 1, first, tlmx_cols(m) - 1);
}

// In every entry of the list, the child named like the node replaced by a copy of the node.
void replace_child_everywhere(tnode *list, tnode *node) {
  const char *name = tree_name(node);
  tnode *cursor = nullptr;
  // Only the children of an entry change, not the list being walked, so the cursor stays usable.
  // All children of that name go before the copy is added, which leaves exactly one per entry.
  // Plain values have no children and are skipped.
  for (tnode *entry = tree_first_value(list, &cursor); entry; entry = tree_next_value(&cursor)) {
    if (!tree_is_list(entry)) continue;
    while (tnode *old = tree_find_child(entry, name)) tree_remove(entry, old);
    tree_add_node(entry, tree_copy(node));
  }
}

// The trim level and minimum BER of the bathtubs.
void bathtub_levels(eye_acc *eye, double *trim, double *ber_min) {
  obj_owned<tnode> tree(eye_params_tree(eye));
  *trim = stateye_get_num(tree.get(), "trimber");
  *ber_min = stateye_get_num(tree.get(), "bathtub_ber_min");
}

}  // namespace

// --- the eye's two densities ---

stateye_pdf *density_with_stats(eye_acc *eye) {
  if (!eye) return nullptr;
  // A stored density is returned as it is, so a later change of the settings does not reach it
  // through this function. The pointer belongs to the eye, and callers must not release it.
  if (stateye_pdf *done = eye_jn_slot(eye)) return done;
  obj_owned<tlmx> through(eye_density_table(eye));
  if (!through) return nullptr;
  tlmx *bits = nullptr;
  obj_owned<tlmx> pulses(eye_bit_pulses(eye, &bits));
  obj_owned<tlmx> owned_bits(bits);
  // density_apply_stats may release the table and put another in its place. Ownership therefore
  // leaves the smart pointer before the call and returns after it; otherwise the old table would
  // be freed twice.
  stateye_pdf *t = through.release();
  obj_owned<tlmx> jn(density_apply_stats(eye, &t, pulses.get(), bits));
  through.reset(t);

  if (eye->bitp_resample_size > 0) {
    // The rerun on the resampled grid gives both densities; the through density of the first
    // pass stays only when the resampled one cannot be made.
    jn.reset();
    // As in the first pass, through2 is a plain pointer because the call may replace it. If no
    // density can be made from the resampled grid, jn stays empty and the function ends with NULL
    // after storing the through density.
    tlmx *bits2 = nullptr;
    stateye_pdf *through2 = eye_density_resampled(eye);
    obj_owned<tlmx> pulses2(eye_bit_pulses_resampled(eye, &bits2));
    obj_owned<tlmx> owned_bits2(bits2);
    jn.reset(density_apply_stats(eye, &through2, pulses2.get(), bits2));
    if (through2) through.reset(through2);
  }
  // Clipping comes before normalising, so that negative values do not enter the sums.
  stateye_clip(through.get());
  if (eye->density_col_normalize) xyz_normalize(through.get());
  stateye_pdf *isi = through.release();
  // The through density is stored before jn is tested, so the eye has it even when NULL is
  // returned.
  eye_set_density_isi(eye, isi);
  pam_xyz_merge(eye, isi, 0);
  if (!jn) return nullptr;
  // NULL here means that no weighting applied, and jn is then kept as it is.
  if (stateye_pdf *weighted = density_ami_weights(eye, jn.get())) jn.reset(weighted);
  stateye_clip(jn.get());
  if (eye->density_col_normalize) xyz_normalize(jn.get());
  stateye_pdf *result = jn.release();
  eye_set_density_jn(eye, result);
  pam_xyz_merge(eye, result, 1);
  // The slot is read again, so the caller gets what it holds after the merge.
  return eye_jn_slot(eye);
}

int eye_set_density_col_normalize(eye_acc *eye, int flag) {
  if (!eye) return 0;
  // Only the flag changes; it takes effect when density_with_stats next builds a density.
  eye->density_col_normalize = flag ? 1 : 0;
  return 1;
}

stateye_pdf *density_apply_stats(eye_acc *eye, stateye_pdf **through, tlmx *pulses, tlmx *bits) {
  if (!eye || !through || !*through || !pulses || !bits) return nullptr;
  // The attributes are copied first because the table carrying them may be released below.
  obj_owned<tnode> attributes(tree_copy(mx_attach_get(*through)));
  stateye_pdf *jn = nullptr;
  // With crosstalk, one call delivers both the new through density and jn. Without it the through
  // density stays and jn comes from jitter alone. jn may be NULL in either case.
  if (stateye_pdf *crosstalk = density_statxtalk(eye, *through, pulses, bits, &jn)) {
    obj_release(*through);
    *through = crosstalk;
  } else {
    jn = density_apply_eye_jitter(eye, *through, bits);
  }
  // Each table gets its own copy of the attributes, since the two are released separately.
  for (stateye_pdf *pdf : {*through, jn}) {
    if (!pdf) continue;
    xyz_set_header(pdf, "volt");
    if (attributes) mx_attach_set(pdf, tree_copy(attributes.get()));
  }
  return jn;
}

stateye_pdf *density_statxtalk(eye_acc *eye, stateye_pdf *density, tlmx *pulses, tlmx *bits,
                               stateye_pdf **jn_out) {
  if (jn_out) *jn_out = nullptr;
  tlmx *surface = stateye_pdf_surface(density);
  if (!eye || !surface || !pulses || !bits) return nullptr;
  obj_owned<tnode> tree(eye_params_tree(eye));
  // The presence of the entry switches crosstalk on; its value is not read.
  if (!tree_find_child(tree.get(), "statxtalk")) return nullptr;

  const int64_t spb = sat_i64(tlmx_get(bits, 0, 0));
  // The peak row of the pulses serves as the centre of every aggressor, which is why centres is
  // filled with one number. Column 0 of pulses and bits is left out of the aggressor matrices.
  const int64_t cursor = peak_index(pulses);
  obj_owned<tlmx> aggressors(cols_from(pulses, 1));
  obj_owned<tlmx> aggressor_bits(cols_from(bits, 1));
  obj_owned<tlmx> centres(
      aggressors ? mx_fill(1, tlmx_cols(aggressors.get()), static_cast<double>(cursor)) : nullptr);
  obj_owned<tlmx> levels(cols_from(stateye_get_mx(tree.get(), "pammx"), 1));
  tlmx *volts_raw = nullptr;
  tlmx *extended = density_extend_2ui(surface, &volts_raw);
  obj_owned<tlmx> volts(volts_raw);
  if (!extended) return nullptr;
  obj_owned<tlmx> v2(isi_dist_avg_conv(extended, aggressors.get(), volts.get(),
                                       aggressor_bits.get(), centres.get(), spb, levels.get()));
  if (!v2) return nullptr;

  // Cuts one UI out of the wider matrix. With n = 32 and 64 columns in v2, h is 16, m is 32 and
  // start is 15, so the window is columns 15 .. 46. The test below keeps the window inside v2,
  // whose width may differ.
  const int64_t n = stateye_pdf_times(density), h = n / 2, m = tlmx_cols(v2.get()) / 2;
  const int64_t start = m - h - 1;
  if (n < 1 || start < 0 || start + n > tlmx_cols(v2.get())) return nullptr;
  obj_owned<tlmx> window(tlmx_sub(v2.get(), 0, tlmx_rows(v2.get()) - 1, static_cast<int32_t>(start),
                                  static_cast<int32_t>(start + n - 1)));
  stateye_pdf *result = density_from_window(density, window.get(), volts.get());
  // Jitter is applied to the whole of v2 and not to the window, so values can move across the UI
  // edges. jn therefore has as many time positions as the smeared matrix has columns, while the
  // result has n. If smearing fails, the result is still returned and jn stays NULL.
  if (result && jn_out) {
    const jitter_settings s(tree.get());
    obj_owned<tlmx> smeared(
        density_apply_jitter(v2.get(), spb, volts.get(), s.rj, s.dj, s.v_rj, s.v_dj));
    if (smeared)
      *jn_out =
          centred_table(tlmx_cols(smeared.get()), axis_step(density), volts.get(), smeared.get());
  }
  return result;
}

stateye_pdf *density_apply_eye_jitter(eye_acc *eye, stateye_pdf *density, tlmx *bits) {
  if (!eye) return nullptr;
  obj_owned<tnode> tree(eye_params_tree(eye));
  const jitter_settings s(tree.get());
  return density_jitter_recentred(density, bits, s.rj, s.dj, s.v_rj, s.v_dj);
}

stateye_pdf *density_jitter_recentred(stateye_pdf *density, tlmx *bits, double rj, double dj,
                                      double v_rj, double v_dj) {
  obj_owned<tlmx> recentred(density_recentre_2ui(density));
  tlmx *surface = stateye_pdf_surface(recentred.get());
  if (!surface) return nullptr;
  tlmx *volts_raw = nullptr;
  // The surface already covers two UI, so the last argument asks for its value columns as they
  // are; otherwise they would be doubled again to four.
  obj_owned<tlmx> smeared(
      density_apply_jitter_2ui(surface, bits, rj, dj, v_rj, v_dj, &volts_raw, 1));
  obj_owned<tlmx> volts(volts_raw);
  if (!smeared) return nullptr;
  return centred_table(tlmx_rows(recentred.get()), axis_step(recentred.get()), volts.get(),
                       smeared.get());
}

stateye_pdf *density_recentre_2ui(stateye_pdf *density) {
  tlmx *surface = stateye_pdf_surface(density);
  if (!surface) return nullptr;
  tlmx *volts_raw = nullptr;
  obj_owned<tlmx> extended(density_extend_2ui(surface, &volts_raw));
  obj_owned<tlmx> volts(volts_raw);
  if (!extended) return nullptr;
  // The step stays the same while the count doubles: 32 positions at 1/32 become 64 positions from
  // -1 to 31/32.
  return centred_table(2 * static_cast<int64_t>(stateye_pdf_times(density)), axis_step(density),
                       volts.get(), extended.get());
}

tlmx *density_apply_jitter_2ui(tlmx *m, tlmx *bits, double rj, double dj, double v_rj, double v_dj,
                               tlmx **volts_out, int plain) {
  if (volts_out) *volts_out = nullptr;
  const int64_t n = sat_i64(tlmx_get(bits, 0, 0));
  if (!m || n <= 0) return nullptr;
  tlmx *volts_raw = nullptr;
  obj_owned<tlmx> values;
  // plain takes the value columns unchanged, and otherwise they are extended to two UI. Both ways
  // yield a separate voltage column, which the smearing needs.
  if (plain) {
    values.reset(cols_from(m, 1));
    volts_raw = tlmx_sub(m, 0, tlmx_rows(m) - 1, 0, 0);
  } else {
    values.reset(density_extend_2ui(m, &volts_raw));
  }
  obj_owned<tlmx> volts(volts_raw);
  if (!values || !volts) return nullptr;
  tlmx *result = density_apply_jitter(values.get(), n, volts.get(), rj, dj, v_rj, v_dj);
  // The voltages are handed over only together with a result. After a failure *volts_out stays
  // NULL and there is nothing for the caller to release.
  if (result && volts_out) *volts_out = volts.release();
  return result;
}

tlmx *density_extend_2ui(tlmx *m, tlmx **volts_out) {
  if (volts_out) *volts_out = nullptr;
  if (!m || tlmx_is_complex(m) || tlmx_cols(m) < 2) return nullptr;
  const int32_t rows = tlmx_rows(m), n = tlmx_cols(m) - 1, half = n / 2;
  tlmx *out = new_table(rows, 2 * static_cast<int64_t>(n));
  if (!out) return nullptr;
  // Value column j of m is its column j + 1; the two-UI order is S (half .. n - 1), V, F.
  int32_t c = 0;
  auto copy_cols = [&](int32_t first, int32_t last) {
    for (int32_t j = first; j <= last; ++j, ++c)
      for (int32_t r = 0; r < rows; ++r) tlmx_set(out, r, c, tlmx_get(m, r, j + 1));
  };
  // c runs on across the three calls, so the blocks follow one another. For n = 4 the order is 2,
  // 3, 0, 1, 2, 3, 0, 1; for n = 5 it is 2, 3, 4, 0, 1, 2, 3, 4, 0, 1. In both, column n holds
  // value column n / 2, which is where axis_centred(2n, step) has its 0.
  copy_cols(half, n - 1);
  copy_cols(0, n - 1);
  copy_cols(0, half - 1);
  if (volts_out) *volts_out = tlmx_sub(m, 0, rows - 1, 0, 0);
  return out;
}

stateye_pdf *density_from_window(tlmx *axis, tlmx *window, tlmx *volts) {
  // The window needs one column per axis row. The axis supplies only its step, as the positions
  // are made anew around 0.
  if (!axis || !window || !volts || tlmx_rows(axis) != tlmx_cols(window)) return nullptr;
  return centred_table(tlmx_cols(window), tlmx_get(axis, 1, 0) - tlmx_get(axis, 0, 0), volts,
                       window);
}

tlmx *axis_centred(int64_t n, double dt) {
  tlmx *axis = new_table(n, 1);
  // The row number is shifted while still an integer, so row n / 2 is exactly 0. n = 4 with dt =
  // 0.25 gives -0.5, -0.25, 0 and 0.25.
  for (int64_t r = 0; axis && r < n; ++r)
    tlmx_set(axis, static_cast<int32_t>(r), 0, static_cast<double>(r - n / 2) * dt);
  return axis;
}

// --- weightings ---

stateye_pdf *density_ami_weights(eye_acc *eye, stateye_pdf *density) {
  if (!eye || !density) return nullptr;
  obj_owned<tlmx> jitter, noise;
  // The steps build on each other: noise smears the jittered density when there is one, and the
  // weight lists start from the latest outcome. NULL at the end means that nothing applied, and
  // the caller keeps its own density.
  if (tlmx *table = eye_rj_weights(eye)) jitter.reset(stateye_pdf_convolve(density, table, 0));
  if (tlmx *table = eye_rn_weights(eye))
    noise.reset(stateye_pdf_convolve(jitter ? jitter.get() : density, table, 1));
  stateye_pdf *latest = noise ? noise.get() : jitter ? jitter.get() : density;
  if (stateye_pdf *weighted = density_ami_weight_lists(eye, latest)) return weighted;
  return noise ? noise.release() : jitter.release();
}

stateye_pdf *density_ami_weight_lists(eye_acc *eye, stateye_pdf *density) {
  if (!eye || !density) return nullptr;
  obj_owned<tnode> tree(eye_params_tree(eye));
  // Both nodes belong to tree, which has to stay alive until the lists have been applied.
  tnode *x = tree_find_child(tree.get(), "xweights_ami");
  tnode *y = tree_find_child(tree.get(), "yweights_ami");
  obj_owned<tlmx> result;
  if (x) {
    // The lists learn the grid of this eye before their PDFs are made: samples per UI for time,
    // the voltage step for noise. Jitter leaves the voltages alone, so the step can be read from
    // the input density.
    weights_set_res(eye, x);
    result.reset(stateye_apply_pdf_list(density, x, 0, 1));
  }
  if (y) {
    weights_set_dx(y, density_volt_step(density));
    if (stateye_pdf *noise = stateye_apply_pdf_list(result ? result.get() : density, y, 1, 1))
      result.reset(noise);
  }
  return result.release();
}

int weights_set_res(eye_acc *eye, tnode *list) {
  if (!eye || !list || eye->spb <= 0) return 0;
  // With 32 samples per UI the parsed text is "(res 32)", and it replaces each res child in the
  // entries of the list.
  obj_owned<tnode> node(tree_parse(("(res " + std::to_string(eye->spb) + ")").c_str()));
  if (!node) return 0;
  replace_child_everywhere(list, node.get());
  return 1;
}

int weights_set_dx(tnode *list, double dv) {
  if (!list) return 0;
  char buf[64];
  util_format_g(buf, sizeof buf, dv, 6);
  obj_owned<tnode> node(tree_parse(("(dx " + std::string(buf) + ")").c_str()));
  if (!node) return 0;
  replace_child_everywhere(list, node.get());
  return 1;
}

double density_volt_step(stateye_pdf *density) {
  tlmx *surface = stateye_pdf_surface(density);
  // Only the first two bins are read, so the voltage column is taken to be evenly spaced.
  return tlmx_get(surface, 1, 0) - tlmx_get(surface, 0, 0);
}

// --- results of the post-processed density ---

stateye_pdf *eye_ber_rect(eye_acc *eye) { return ber_rect_surface(density_with_stats(eye), 0, 0); }

tlmx *bathtub_volt_trimmed(eye_acc *eye, tlmx **upper_out) {
  if (upper_out) *upper_out = nullptr;
  stateye_pdf *d = density_with_stats(eye);
  // A missing density needs no test of its own, because both calls then give NULL. d is the eye's
  // own table and is not released here.
  obj_owned<tlmx> values(stateye_pdf_values(d)), volts(stateye_pdf_volts(d));
  if (!values || !volts) return nullptr;
  double trim, ber_min;
  bathtub_levels(eye, &trim, &ber_min);
  return density_vbathtub_mid(values.get(), volts.get(), trim, ber_min, upper_out);
}

tlmx *bathtub_ui_trimmed(eye_acc *eye, tlmx **right_out) {
  if (right_out) *right_out = nullptr;
  stateye_pdf *d = density_with_stats(eye);
  const int64_t n = eye_bitp_of(d);
  obj_owned<tlmx> values(stateye_pdf_values(d));
  // The limit on n guards the cast to 32 bits in the call below.
  if (!values || n <= 0 || n > INT32_MAX) return nullptr;
  double trim, ber_min;
  bathtub_levels(eye, &trim, &ber_min);
  return density_hbathtub_mid(values.get(), static_cast<int32_t>(n), trim, ber_min, right_out);
}

// --- profiles ---

tlmx *profile_table(tlmx *y, double x0, double x1) {
  if (!y) return nullptr;
  const int32_t n = tlmx_rows(y);
  tlmx *table = new_table(n, 2);
  for (int32_t i = 0; table && i < n; ++i) {
    // x1 itself is not reached, as the step divides by n and not by n - 1. Four values over 0 .. 1
    // lie at 0, 0.25, 0.5 and 0.75, which suits a curve that repeats after x1.
    tlmx_set(table, i, 0, x0 + (x1 - x0) / n * i);
    tlmx_set(table, i, 1, tlmx_get(y, i, 0));
  }
  if (table) tlmx_set_labels(table, tree_parse("(x y)"));
  return table;
}

tlmx *xy_profile(tlmx *y, double x0, double x1, double rj, double dj, int rotate) {
  obj_owned<tlmx> table(profile_table(y, x0, x1));
  // Without a positive rj or dj there is nothing to smear with, and the plain table is returned.
  if (!table || !(rj > 0 || dj > 0)) return table.release();
  return profile_apply_kernel(table.get(), rj, dj, rotate);
}

tlmx *profile_apply_kernel(tlmx *table, double sigma, double width, int rotate) {
  if (!table || tlmx_cols(table) < 2 || tlmx_rows(table) < 2) return nullptr;
  const int32_t n = tlmx_rows(table);
  const double first = tlmx_get(table, 0, 0), span = tlmx_get(table, n - 1, 0) - first;
  obj_owned<tlmx> p(tlmx_sub(table, 0, n - 1, 1, 1));
  // After the swap the last row is followed directly by row 0, so the smear runs across the wrap
  // and not off the ends. Five rows are convolved in the order 3, 4, 0, 1, 2.
  if (p && rotate) p.reset(pdf_half_swap(p.get()));
  obj_owned<tlmx> kernel(gauss_box_kernel(n, span, sigma, width));
  if (!p || !kernel) return nullptr;
  // The kernel may come back with another row count. The curve is then resampled to match, because
  // the convolution pairs both on one grid.
  if (tlmx_rows(kernel.get()) != tlmx_rows(p.get()))
    p.reset(tlmx_resample_rows(p.get(), tlmx_rows(kernel.get()), 0));
  obj_owned<tlmx> s(p ? conv(p.get(), kernel.get(), kConvCentre) : nullptr);
  if (!s) return nullptr;
  density_floor(s.get(), 0.0);
  if (rotate) s.reset(pdf_half_swap(s.get()));
  if (!s) return nullptr;
  // The row count may differ from that of the input, so the positions are computed anew from first
  // and span.
  const int32_t rows = tlmx_rows(s.get());
  obj_owned<tlmx> x(new_table(rows, 1));
  for (int32_t i = 0; x && i < rows; ++i) tlmx_set(x.get(), i, 0, first + span / rows * i);
  tlmx *out = join(x.get(), s.get());
  // The copied labels pass to the new table only when it accepts them; otherwise they are still
  // held here and must be released.
  if (tnode *labels = tree_copy(tlmx_labels(table)); labels && !tlmx_set_labels(out, labels))
    obj_release(labels);
  return out;
}

tlmx *density_jitter_2ui_table(tlmx *m, double rj, double dj) {
  if (!m) return nullptr;
  // Without jitter the copy keeps the columns of m. The result covers two UI only when rj or dj is
  // positive.
  if (rj <= 0 && dj <= 0) return tlmx_copy(m);
  const int64_t n = tlmx_cols(m) - 1, h = n / 2;
  if (n < 1) return nullptr;
  // The range is two UI wide, with 0 at the first column of the complete middle UI. n = 32 gives
  // -0.5 .. 1.5 and a step of 1/32, so that UI begins at column 16, where -0.5 + 16/32 = 0.
  const double lo = -static_cast<double>(n - h) / static_cast<double>(n);
  const double hi = static_cast<double>(n + h) / static_cast<double>(n);
  tlmx *volts_raw = nullptr;
  obj_owned<tlmx> values(density_extend_2ui(m, &volts_raw));
  obj_owned<tlmx> volts(volts_raw);
  if (!values) return nullptr;
  const int32_t cols = tlmx_cols(values.get());
  obj_owned<tlmx> row(new_table(cols, 1));
  if (!row) return nullptr;
  // Each voltage row is copied into a column, smeared as a curve and written back in place, which
  // does not disturb rows still to come. A single failure discards the whole result.
  for (int32_t r = 0; r < tlmx_rows(values.get()); ++r) {
    for (int32_t c = 0; c < cols; ++c) tlmx_set(row.get(), c, 0, tlmx_get(values.get(), r, c));
    obj_owned<tlmx> smeared(xy_profile(row.get(), lo, hi, rj, dj, 0));
    if (!smeared) return nullptr;
    for (int32_t c = 0; c < cols; ++c)
      tlmx_set(values.get(), r, c, std::max(tlmx_get(smeared.get(), c, 1), 0.0));
  }
  tlmx *out = join(volts.get(), values.get());
  // The list's name labels the voltage column, and each further entry labels one time position.
  // The extra -0.5 centres the labels: for n = 32 column 0 reads -1 and column 32 reads 0.
  tnode *labels = tree_new_list("volt");
  for (int32_t l = 0; labels && l < cols; ++l) {
    char *text = str_printf(num_format(), lo - 0.5 + l * (hi - lo) / cols);
    tree_add_string(labels, text);
    mem_free(text);
  }
  if (labels && !tlmx_set_labels(out, labels)) obj_release(labels);
  return out;
}
