/*
 * Turns what a finished simulation leaves in the channel (the main eye, the capture rings, the
 * recorded impulses) into tables, and sends them to the output files named under the root. A
 * writer first fetches the eye or the state and returns 1 when there is none, then builds its
 * table and hands it on, mostly through `write_table`, which drops it when no file name is set.
 * Time and noise bathtubs share `bathtub_pair_files`, which also derives the opening, the curves,
 * the statistics and the BER floor from the two sides. Tables built here sit in owning wrappers
 * that free them on return, while densities, rings and recorded impulses stay with their holders.
 */
#include "engine/chan_results.h"

#include <cmath>
#include <string>

#include "channel/chan_state.h"
#include "engine/chan_state.h"
#include "engine/curve_text.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"
#include "numerics/xyz.h"
#include "stateye/ber_ext.h"
#include "stateye/ber_surface.h"
#include "stateye/eye_measure.h"
#include "stateye/eye_results.h"

namespace {

using tlmx_owned = obj_owned<tlmx>;
using tree_owned = obj_owned<tnode>;

// Rows of the opening table.
constexpr int32_t kOpeningRows = 20;
// Sides whose inner ends lie this close (UI or V) meet: their common level is the BER floor.
constexpr double kBathtubMeet = 1e-4;

tnode *log_of(void *node) { return files_entry(node, "log"); }

// The file name of the output entry key, or NULL when it has none.
const char *entry_path(void *node, const char *key) { return file_name(files_entry(node, key)); }

// A bathtub side everything derived from it can read: rows and a level column.
bool usable_side(tlmx *table) { return table && tlmx_rows(table) >= 1 && tlmx_cols(table) >= 2; }

// Writes table to the file of key when both exist, after the INFO line info (may be NULL) with
// the file's name.
void write_table(void *node, const char *key, tlmx *table, const char *info) {
  // Both checks come before the message, so the log names a file only when there is a table to put
  // in it. The table stays the caller's.
  const char *path = entry_path(node, key);
  if (!table || !path) return;
  if (info) msg_report(log_of(node), "INFO", info, path);
  tlmx_write(table, path, "w");
}

// The formatted C string is freed on return, after its text has been copied into the result; a
// failed conversion gives an empty text instead of a NULL.
std::string number_text(const char *format, double value) {
  text_owned text(str_printf(format, value));
  return text ? text.get() : "";
}

// The messages of a curve file that does not open.
void curve_file_warnings(void *node, const char *key) {
  msg_report(log_of(node), "WARNING", "Unable to open curve file");
  if (const char *path = entry_path(node, key))
    msg_report(log_of(node), "WARNING", " unable to open and write curve file '%s'", path);
}

// Text of a memory stream; empty for none.
bool put_stream(stream *block, FILE *file) {
  // A missing or empty block counts as written, so one side without curve text does not stop the
  // other from being printed.
  if (!block || !block->buffer || block->length <= 0) return true;
  return std::fputs(block->buffer, file) >= 0;
}

// Prints every block of a "strmlist" list to file.
bool put_blocks(tnode *blocks, FILE *file) {
  tnode *cursor = nullptr;
  // Stops at the first failed write; blocks printed before it remain in the file.
  for (void *data = tree_first_userdata(blocks, &cursor); data;
       data = tree_next_userdata(&cursor))
    if (!put_stream(static_cast<stream *>(data), file)) return false;
  return true;
}

// (side (x ..) (sig ..)) of a bathtub side's line pair; nothing inside without a pair.
bool add_side_pair(tnode *list, const char *side, tlmx *table) {
  // The entry is made before the pair is looked up, so a side without a line pair still shows up
  // as an empty entry and the call succeeds. False is left for an entry or a value that could not
  // be stored.
  tnode *entry = tree_get_or_add(list, side);
  if (!entry) return false;
  double intercept = 0.0, slope = 0.0;
  if (!pair_get(table, &intercept, &slope)) return true;
  const char *format = num_format();
  return tree_set_child_value(entry, "x", number_text(format, intercept).c_str()) &&
         tree_set_child_value(entry, "sig", number_text(format, slope).c_str());
}

// The bathtub pair writers shared by the time and the noise bathtubs.
struct BathtubKeys {
  // The first three are keys of the output-file table. The three info texts serve as message
  // formats with the file name as their one argument, so each needs exactly one %s.
  const char *left, *right, *opening, *left_info, *right_info, *opening_info;
};
// The initialisers are matched by position, so their order must follow the fields of
// `BathtubKeys`.
constexpr BathtubKeys kTimeBathtub = {
    "bathtub_l", "bathtub_r", "ber_vs_ui", " left bathtub  will be output to file '%s'",
    " right bathtub  will be output to file '%s'", " ber vs ui will be output to file '%s'"};
constexpr BathtubKeys kNoiseBathtub = {
    "nbathtub_l", "nbathtub_r", "nber_vs_ampl",
    " noise left bathtub  will be output to file '%s'",
    " noise right bathtub  will be output to file '%s'",
    " ber vs amplitude will be output to file '%s'"};

// Borrows both tables; the callers free them afterwards. The results of the derived steps are
// ignored, so a curve file that does not open holds back neither the statistics nor the BER floor.
void bathtub_pair_files(tnode *node, tlmx *left, tlmx *right, int noise) {
  const BathtubKeys &keys = noise ? kNoiseBathtub : kTimeBathtub;
  write_table(node, keys.left, left, keys.left_info);
  write_table(node, keys.right, right, keys.right_info);
  // Each side has been written by itself at this point, even if the other is missing. Everything
  // below reads positions and levels from both sides, hence the check.
  if (!usable_side(left) || !usable_side(right)) return;
  tlmx_owned opening(bathtub_opening_table(left, right));
  write_table(node, keys.opening, opening.get(), keys.opening_info);
  bathtub_curve_file(node, left, right, noise);
  bathtub_stats(node, left, right, noise);
  bathtub_ber_floor(node, left, right, noise);
}

// The impulse table recorded under snrstat/signoise/label of node's root, kept by the tree.
tlmx *recorded_impulse(void *node, const char *label) {
  // Returns the first matrix among the entry's user data, skipping data of other classes. The
  // table is borrowed, so a caller that wants to change it must work on a copy, as `imp_files`
  // does.
  tnode *entry = tree_find_pathv(tree_root(node), "snrstat", "signoise", label, nullptr);
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(entry, &cursor); data; data = tree_next_userdata(&cursor))
    if (obj_class(data) == kClassMatrix) return static_cast<tlmx *>(data);
  return nullptr;
}

// Every value column times the time step of column 0; fewer than two rows have no step.
void scale_by_time_step(tlmx *table) {
  // The step is taken from the first two rows and applied to every row, which presumes evenly
  // spaced times. With times 0 and 1e-12, a value of 5 becomes 5e-12. Column 0 itself keeps its
  // times.
  const int32_t rows = tlmx_rows(table), cols = tlmx_cols(table);
  if (rows < 2) return;
  const double step = tlmx_get(table, 1, 0) - tlmx_get(table, 0, 0);
  for (int32_t c = 1; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) tlmx_set(table, r, c, tlmx_get(table, r, c) * step);
}

// The names of the channel's sources in slot order, as the values of a new list.
tnode *source_labels(void *node) {
  // One value is added per record, nameless sources included, so that the position of a label
  // keeps matching the position of its source. The caller owns the list.
  tnode *labels = tree_new_list("sources");
  chan_tx **records = chan_tx_list(node);
  for (int64_t i = 0; labels && records && records[i]; ++i) {
    const char *name = tree_name(static_cast<tnode *>(obj_owner(records[i])));
    tree_add_string(labels, name ? name : "");
  }
  return labels;
}

// "abstime" under the controls' "wavecnt", as a child list or a value.
bool wave_abstime(void *node) {
  // The option is accepted in two spellings: a child list, found by name, or a plain value,
  // compared ignoring case.
  tnode *wavecnt = chan_controls_find(node, "wavecnt");
  if (!wavecnt) return false;
  if (tree_find_child(wavecnt, "abstime")) return true;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(wavecnt, &cursor); text;
       text = tree_next_string(&cursor))
    if (str_icmp(text, "abstime") == 0) return true;
  return false;
}

// The file name is checked before the ring is unrolled, so a capture that is not asked for costs
// no table.
void write_ring(void *node, const char *key, ring *r, int abstime) {
  if (!r || !entry_path(node, key)) return;
  tlmx_owned table(waverr_table(r, abstime));
  write_table(node, key, table.get(), nullptr);
}

// A record table and its curve file.
void write_record(void *node, const char *key, const char *cur_key, tlmx *table) {
  // The matrix and the curve text are independent outputs: the curve is written even when the
  // matrix has no file name, and the other way round.
  if (!table) return;
  write_table(node, key, table, nullptr);
  if (FILE *file = files_fp(node, cur_key)) voltage_curve_write(table, file);
}

}  // namespace

// --- shared pieces ---

chan_tx *chan_primary_record(void *node) {
  // Reads slot 0 directly instead of going through `chan_tx_list`, so asking for the primary
  // source does not build the compact list.
  chan_state *state = chan_state_of(node);
  return state && state->tx && state->tx_slots > 0 ? state->tx[0] : nullptr;
}

// The outs are set together at the end, after all checks have passed, so a caller's defaults
// survive a 0 result.
int table_col_range(tlmx *table, int32_t col, double *min_out, double *max_out) {
  const int32_t rows = tlmx_rows(table);
  if (!table || col < 0 || col >= tlmx_cols(table) || rows < 1) return 0;
  // Both extremes start from row 0, so a table of one row gives the same value for both.
  double lo = tlmx_get(table, 0, col), hi = lo;
  for (int32_t r = 1; r < rows; ++r) {
    const double v = tlmx_get(table, r, col);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (min_out) *min_out = lo;
  if (max_out) *max_out = hi;
  return 1;
}

// --- bathtubs ---

tlmx *bathtub_opening_table(tlmx *left, tlmx *right) {
  double left_lo = 0, left_hi = 0, right_lo = 0, right_hi = 0;
  if (!usable_side(left) || !usable_side(right) ||
      !table_col_range(left, 1, &left_lo, &left_hi) ||
      !table_col_range(right, 1, &right_lo, &right_hi))
    return nullptr;
  // Restricting the levels to those both sides reach keeps either lookup from running past the end
  // of its side. With left levels -12 to -1 and right levels -10 to -0.5, lo is -10 and hi is -1.
  const double lo = std::fmax(left_lo, right_lo), hi = std::fmin(left_hi, right_hi);
  tlmx *table = tlmx_new(kOpeningRows, 2, 0, nullptr);
  if (!table) return nullptr;
  for (int32_t i = 0; i < kOpeningRows; ++i) {
    // Dividing by the row count less one puts the first row on lo and the last on hi: for -10 to
    // -1 the spacing is 9/19, about 0.47, and row 19 gives -1.
    const double level = lo + double(i) * (hi - lo) / double(kOpeningRows - 1);
    // The lookup runs backwards here: the level is searched in column 1 and the position is read
    // from column 0. Right minus left is the width still open at that level, for example 0.7 - 0.3
    // = 0.4 UI.
    const double opening = tlmx_interp(right, level, 1, 0, 0, nullptr, nullptr) -
                           tlmx_interp(left, level, 1, 0, 0, nullptr, nullptr);
    tlmx_set(table, i, 0, level);
    tlmx_set(table, i, 1, opening);
  }
  return table;
}

int bathtub_curve_file(tnode *node, tlmx *left, tlmx *right, int noise) {
  if (!node || !usable_side(left) || !usable_side(right)) return 0;
  const char *key = noise ? "nbathtub_cur" : "bathtub_cur";
  const char *group = noise ? kCurveNoiseBathtubGroup : kCurveBathtubGroup;
  const char *type = noise ? kCurveNoiseBathtubType : kCurveBathtubType;
  // The group is passed for the left block and NULL for the right one, which is what makes the
  // group header appear once; the type goes to both.
  obj_owned<stream> left_block(curve_block(left, "left", "red", group, type));
  obj_owned<stream> right_block(curve_block(right, "right", "red", nullptr, type));
  FILE *file = files_fp(node, key);
  if (!file) {
    curve_file_warnings(node, key);
    return 0;
  }
  return put_stream(left_block.get(), file) && put_stream(right_block.get(), file) ? 1 : 0;
}

// The list is assembled apart from the tree, so a failure on either side frees it whole and leaves
// no half-filled entry under "qber".
int bathtub_stats(tnode *node, tlmx *left, tlmx *right, int noise) {
  if (!node || !left || !right) return 0;
  tree_owned list(tree_new_list(noise ? "nber_dn_sig" : "ber_dj_sig"));
  if (!list || !add_side_pair(list.get(), "left", left) ||
      !add_side_pair(list.get(), "right", right))
    return 0;
  tnode *qber = tree_get_or_add_pathv(tree_root(node), "snrstat", "qber", nullptr);
  if (!qber) return 0;
  // `release` gives up ownership as the list joins the tree, which frees it from then on.
  // Appending means a second call adds another list beside the first.
  tree_append_node(qber, list.release());
  return 1;
}

int bathtub_ber_floor(tnode *node, tlmx *left, tlmx *right, int noise) {
  double left_max = 0, right_min = 0;
  if (!node || !usable_side(left) || !usable_side(right) ||
      !table_col_range(left, 0, nullptr, &left_max) ||
      !table_col_range(right, 0, &right_min, nullptr))
    return 0;
  // Written as a negated "<=" so that a NaN distance also counts as not meeting. Ends at 0.50003
  // and 0.5 are 3e-5 apart and meet; 0.51 and 0.5 do not.
  if (!(std::fabs(left_max - right_min) <= kBathtubMeet)) return 0;
  // Here the position is searched in column 0 and the level read from column 1, the reverse of the
  // lookup in `bathtub_opening_table`.
  const double level = tlmx_interp(left, left_max, 0, 1, 0, nullptr, nullptr);
  const std::string text = number_text(precision_format(node), level);
  return snrstat_put(node, noise ? "berfloor_volt" : "berfloor_time", text.c_str());
}

// --- writers ---

int eye_dist_files(tnode *node) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  if (!eye) return 1;
  struct Dist {
    const char *key;
    tlmx *(*table)(eye_acc *);
    const char *info;
  };
  // Each row ties an output key to the eye function that builds its table and to its log text, a
  // format with one %s for the file name. A further distribution needs just a further row.
  const Dist dists[] = {
      {"eyedist_tj", eye_hbathtub_isi,
       " eye time jitter distribution  will be output to file '%s'"},
      {"eyedist_vj", eye_vbathtub_isi,
       " eye voltage jitter distribution  will be output to file '%s'"},
      {"eyedist_tj_jn", eye_hbathtub_jn,
       " eye time jitter distribution including global jitter noise will be output to file '%s'"},
      {"eyedist_vj_jn", eye_vbathtub_jn,
       " eye voltage jitter distribution including global jitter noise will be output to file "
       "'%s'"},
  };
  for (const Dist &dist : dists) {
    // Tested before the call into the eye, so distributions without a file name are not computed.
    if (!entry_path(node, dist.key)) continue;
    tlmx_owned table(dist.table(eye));
    write_table(node, dist.key, table.get(), dist.info);
  }
  return 1;
}

int bathtub_files(tnode *node) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  if (!eye) return 1;
  // The eye function returns the left side and hands the right one back through the pointer. Both
  // belong to this function, so the second is wrapped as soon as the call is over.
  tlmx *right = nullptr;
  tlmx_owned left(eye_bathtub_time(eye, &right));
  tlmx_owned right_owned(right);
  bathtub_pair_files(node, left.get(), right, 0);
  return 1;
}

int noise_bathtub_files(tnode *node) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  // The control is tested before the noise bathtubs are computed. Leaving it out is a normal
  // choice, so the result is still 1.
  if (!eye || !chan_controls_find(node, "print_noise_btub")) return 1;
  tlmx *upper = nullptr;
  tlmx_owned lower(eye_bathtub_noise(eye, &upper));
  tlmx_owned upper_owned(upper);
  bathtub_pair_files(node, lower.get(), upper, 1);
  return 1;
}

int eye_density_file(tnode *node, int flag) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  // The flag picks the key here and the matching density below; the two choices must stay in step,
  // or a density ends up under the other's name.
  const char *key = flag ? "eyedensity_nojn" : "eyedensity";
  const char *path = entry_path(node, key);
  if (!eye || !path) return 1;
  // The eye keeps its densities; only the normalised and closed copies are ours.
  stateye_pdf *density = flag ? eye_density_isi(eye) : eye_density_isijn(eye);
  if (!density) return 1;
  // Normalising comes first and closing the period works on its result, so the written copy
  // carries both steps. The one check on the final copy covers a failure in either.
  obj_owned<stateye_pdf> normalised(density_normalize_cols(density));
  obj_owned<stateye_pdf> closed(density_close_period(normalised.get()));
  if (!closed) return 1;
  xyz_set_header(closed.get(), "volt");
  msg_report(log_of(node), "INFO", " eye density  will be output to file '%s'", path);
  xyz_write(closed.get(), path, "w");
  return 1;
}

int bathtub_3d_kind(tnode *entry) {
  const char *choice = tree_value_text(entry);
  // "noxtr" moves the choice to its partner kind, except for "rect", which ignores it. "nber" with
  // "noxtr" gives 0, a valid kind, so callers must test for a negative value and not for zero.
  const bool noxtr = tree_find_child(entry, "noxtr") != nullptr;
  if (str_icmp(choice, "jber") == 0) return noxtr ? 3 : 1;
  if (str_icmp(choice, "nber") == 0) return noxtr ? 0 : 2;
  if (str_icmp(choice, "rect") == 0) return -1;
  return noxtr ? 5 : 4;
}

int bathtub_3d_file(tnode *node) {
  if (!node) return 0;
  tnode *entry = chan_controls_find(node, "print3dbath");
  eye_acc *eye = chan_eye(node);
  const char *path = entry_path(node, "bathtub_3d");
  if (!entry || !eye || !path) return 1;
  const int kind = bathtub_3d_kind(entry);
  // The negative kind is not one `density_bathtub` is asked for; it selects the eye's own BER
  // surface instead.
  obj_owned<stateye_pdf> surface(kind < 0 ? eye_ber_lber(eye) : density_bathtub(eye, kind));
  if (!surface) return 1;
  msg_report(log_of(node), "INFO", " 3d bathtub   will be output to file '%s'", path);
  xyz_write(surface.get(), path, "w");
  return 1;
}

tlmx *waverr_table(ring *r, int abstime) {
  tlmx *table = ring_to_mx(r);
  // With absolute time, or without a table, the ring's result is passed on as it is. The caller
  // owns the table in either case.
  if (!table || abstime) return table;
  const int32_t rows = tlmx_rows(table);
  // Saved before the loop because row 0 is the first to be overwritten. Times 5e-9 and 5.1e-9
  // become 0 and 1e-10.
  const double start = tlmx_get(table, 0, 0);
  for (int32_t row = 0; row < rows; ++row) tlmx_set(table, row, 0, tlmx_get(table, row, 0) - start);
  return table;
}

int waverr_files(tnode *node) {
  if (!node) return 0;
  chan_state *state = chan_state_of(node);
  // The output ring decides for all four captures: without it the input and source rings are not
  // written either.
  if (!state || !state->head.wave_ring) return 1;
  const int abstime = wave_abstime(node) ? 1 : 0;
  write_ring(node, "waverr", state->head.wave_ring, abstime);
  write_ring(node, "waverr_in", state->head.input_ring, abstime);
  // The source's rings are written on the strength of its input record and bit stream, not of the
  // rings alone; `write_ring` then still passes over a NULL ring.
  if (chan_tx *primary = chan_primary_record(node)) {
    if (primary->input_record) write_ring(node, "waverr_tx_in", primary->head.input_ring, abstime);
    if (primary->bitstream) write_ring(node, "waverr_tx", primary->head.wave_ring, abstime);
  }
  return 1;
}

int voltage_curve_write(tlmx *table, FILE *file) {
  if (!table || !file) return 0;
  // The parsed list is just the label source for the curve blocks and is freed on return, together
  // with the blocks.
  tree_owned labels(tree_parse("(time voltage)"));
  tree_owned blocks(curve_blocks(table, labels.get(), nullptr, kCurveVoltageGroup, nullptr));
  return blocks && put_blocks(blocks.get(), file) ? 1 : 0;
}

int time_jitter_files(tnode *node) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  if (!eye) return 1;
  tlmx_owned timejit(eye_timejit_table(eye, 1));
  write_record(node, "time_tj_record", "time_tj_record_cur", timejit.get());
  tlmx_owned vcenter(eye_vcenter_table(eye, 1));
  write_record(node, "time_vj_record", "time_vj_record_cur", vcenter.get());
  return 1;
}

int imp_files(tnode *node, const char *name) {
  if (!node || !name) return 0;
  const char *path = entry_path(node, name);
  if (!path) return 1;
  // Any name other than "imp_in" reads the impulse after the AMI models, so a mistyped name is not
  // rejected here.
  const char *label = str_cmp(name, "imp_in") == 0 ? "ref" : "postami";
  // A copy is taken because the recorded table belongs to the tree: scaling the original would
  // change it for later readers and scale it again on the next call.
  tlmx_owned table(tlmx_copy(recorded_impulse(node, label)));
  if (!table) return 1;
  // Scaling comes before both outputs, so the matrix file and the curve file hold the same values.
  if (chan_controls_find(node, "imp_in_2_npul_in")) scale_by_time_step(table.get());
  tlmx_write(table.get(), path, "w");
  const std::string cur_key = std::string(name) + "_cur";
  FILE *file = files_fp(node, cur_key.c_str());
  // The matrix is already written at this point, so a curve file that is not available costs the
  // curves alone and the call still returns 1.
  if (!file) return 1;
  tree_owned labels(source_labels(node));
  tree_owned blocks(curve_blocks(table.get(), labels.get(), nullptr, kCurveVoltageGroup, nullptr));
  if (blocks) put_blocks(blocks.get(), file);
  return 1;
}

int clkpdf_files(tnode *node) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  if (!eye) return 1;
  // As in `eye_dist_files`, the name is tested first so that a histogram without a file is not
  // built.
  if (entry_path(node, "clkpdf_wrt_ref")) {
    tlmx_owned prev(eye_clkpdf_prev(eye));
    write_table(node, "clkpdf_wrt_ref", prev.get(), nullptr);
  }
  if (entry_path(node, "clkpdf_wrt_abs_ref")) {
    tlmx_owned abs(eye_clkpdf_abs(eye));
    write_table(node, "clkpdf_wrt_abs_ref", abs.get(), nullptr);
  }
  return 1;
}
