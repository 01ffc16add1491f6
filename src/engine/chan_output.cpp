/*
 * Writes the result files of a finished channel and gathers the eye figures that go into its
 * statistics. chan_output_step runs the writers in a fixed order, because the early ones fill
 * lists in the channel tree that later ones print: contour and weighted-eye figures collect under
 * "snrstat", and extra file names collect under "otherfiles". Many steps run once for the plain
 * eye and once for the eye with jitter and noise, chosen by the flag jn, which also picks the
 * sub-list or file entry. A result that is not there is mostly skipped and not treated as a
 * failure; the step's own result comes from the ABORT entries gathered at its end.
 */
#include "engine/chan_output.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/chan_report.h"
#include "engine/chan_results.h"
#include "engine/chan_state.h"
#include "engine/chan_visit.h"
#include "engine/curve_text.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_contour.h"
#include "stateye/eye_measure.h"
#include "stateye/eye_results.h"

namespace {

using tlmx_owned = obj_owned<tlmx>;
using tree_owned = obj_owned<tnode>;

// Square masks whose margins the SNR statistics file carries, by their area fraction.
constexpr const char *kMaskAreas[] = {"0.25", "0.75"};

tnode *log_of(void *node) { return files_entry(node, "log"); }

// The file name of the output entry key, or NULL when it has none.
const char *entry_path(void *node, const char *key) { return file_name(files_entry(node, key)); }

// The format is applied to one double, so it must hold exactly one conversion for a double. When
// formatting fails, the figure becomes an empty text.
std::string number_text(const char *format, double value) {
  text_owned text(str_printf(format, value));
  return text ? text.get() : "";
}

// Command-file text echoed into the log as one line: control characters written as \xHH.
std::string log_safe(const char *text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char *p = text ? text : ""; *p; ++p) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed and would pass
    // for a control character. A newline, 0x0a, splits into the digits 0 and 10 and comes out as
    // \x0a.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// name := the number under list, with the format.
bool put_figure(tnode *list, const char *name, const char *format, double value) {
  return tree_set_child_value(list, name, number_text(format, value).c_str()) != nullptr;
}

// Takes NULL for either argument and returns false, so callers can pass the result of files_fp
// straight in.
bool put_text(FILE *file, const char *text) {
  return file && text && std::fputs(text, file) >= 0;
}

// The curve text of a stream, empty for none.
const char *stream_body(stream *s) { return s && s->buffer && s->length > 0 ? s->buffer : ""; }

// The contour of the controls entry's level, by the entry a contour file is named after.
tlmx *level_contour(eye_acc *eye, const char *name, double level) {
  // The names match the list that chan_output_step passes to eye_ber_files_write; a new one has to
  // be added in both places, since an unknown name gives NULL and no files.
  if (str_cmp(name, "eye_floor") == 0) return eye_contour_default(eye, level);
  if (str_cmp(name, "eye_ber") == 0) return eye_contour_ber1(eye, level);
  if (str_cmp(name, "eye_nber") == 0) return eye_contour_ber2(eye, level);
  if (str_cmp(name, "eye_jnber") == 0) return eye_contour_ber3(eye, level);
  return nullptr;
}

void write_eye_contour(void *node, const char *key, eye_acc *eye) {
  const char *path = entry_path(node, key);
  if (!eye || !path) return;
  tlmx_owned contour(eye_contour(eye));
  if (contour) tlmx_write(contour.get(), path, "w");
}

}  // namespace

// --- eye contours ---

tlmx *chan_eyectr_contour(void *node, tnode **used_out) {
  if (used_out) *used_out = nullptr;
  eye_acc *eye = chan_eye(node);
  if (!eye) return nullptr;
  // The order is the priority: the first entry with a usable level decides. With "eyectr_ber" at 0
  // and "eyectr_nber" at 1e-12, the second is used.
  const struct {
    const char *key;
    tlmx *(*contour)(eye_acc *, double);
  } choices[] = {{"eyectr_ber", eye_contour_ber1},
                 {"eyectr_nber", eye_contour_ber2},
                 {"eyectr_jnber", eye_contour_ber3}};
  for (const auto &choice : choices) {
    tnode *entry = chan_controls_find(node, choice.key);
    const double level = tree_value_number(entry);
    // The negated comparison also turns away NaN, and isfinite turns away infinity.
    if (!(level > 0.0) || !std::isfinite(level)) continue;
    if (used_out) *used_out = entry;
    return choice.contour(eye, level);
  }
  // No level was given, so the eye's plain contour is used and *used_out stays NULL, which tells
  // the caller that there is no entry to report.
  return eye_contour(eye);
}

// Stores the figures of one contour under "snrstat", "eye" and then "isi" or "isiplusjn", so the
// two passes do not overwrite each other. The list is created on demand, and this is one of the
// places that bring "snrstat" into being for snrstat_file_write.
int eye_contour_figures(tnode *node, tlmx *contour, int jn) {
  if (!node || !contour) return 0;
  tnode *list =
      tree_get_or_add_pathv(tree_root(node), "snrstat", "eye", jn ? "isiplusjn" : "isi", nullptr);
  if (!list) return 0;
  const char *format = num_format();
  if (const double *thresholds = eye_thresholds(chan_eye(node)))
    put_figure(list, "vm", format, thresholds[0]);
  const double height = eye_height_mid_wrap(contour);
  put_figure(list, "height", format, height);
  put_figure(list, "jit", format, eye_closed_ui_wrap(contour));
  // A height of 0.3 between an rmax of 0.4 and an fmin of -0.4 gives a normalised noise of 1 - 0.3
  // / 0.8 = 0.625.
  double total = 0, rmin = 0, rmax = 0, fmin = 0, fmax = 0;
  const double area = eye_contour_stats(contour, &total, &rmin, &rmax, &fmin, &fmax);
  // A flat outer envelope or a contour without area has no normalised figure.
  if (rmax - fmin != 0.0) put_figure(list, "noise_norm", format, 1.0 - height / (rmax - fmin));
  put_figure(list, "area", format, area);
  put_figure(list, "totarea", format, total);
  if (total != 0.0) put_figure(list, "area_norm", format, area / total);
  put_figure(list, "rmin_avg", format, rmin);
  put_figure(list, "rmax_avg", format, rmax);
  put_figure(list, "fmin_avg", format, fmin);
  put_figure(list, "fmax_avg", format, fmax);
  // Midpoints of the inner and the outer envelope: an rmin of 0.12 and an fmax of -0.08 put the
  // inner one at 0.02, slightly above zero.
  put_figure(list, "mid_rmin_fmax", format, (rmin + fmax) / 2.0);
  put_figure(list, "mid_rmax_fmin", format, (rmax + fmin) / 2.0);
  return 1;
}

// The caller owns the returned stream. The colour and block trees are needed just while the text
// is built and are freed on return.
stream *contour_curve_text(tlmx *contour) {
  if (!contour) return nullptr;
  tree_owned colours(tree_parse("(colours red black black red)"));
  tree_owned blocks(curve_eye_contour_blocks(contour, tlmx_labels(contour), colours.get()));
  if (!blocks) return nullptr;
  obj_owned<stream> text(stream_new(nullptr));
  if (!text || !curve_blocks_put(blocks.get(), text.get())) return nullptr;
  return text.release();
}

int contour_curve_file(tnode *node, tlmx *contour, int jn) {
  if (!node || !contour) return 0;
  const char *key = jn ? "eyectrjn_cur" : "eyectr_cur";
  obj_owned<stream> text(contour_curve_text(contour));
  FILE *file = files_fp(node, key);
  if (!file) {
    // The second warning names the file and appears when the entry has a name at all.
    msg_report(log_of(node), "WARNING", "Unable to open curve file");
    if (const char *path = entry_path(node, key))
      msg_report(log_of(node), "WARNING", " unable to open and write curve file '%s'", path);
    return 0;
  }
  // A contour without curve text is written as an empty body and still counts as success.
  return put_text(file, stream_body(text.get())) ? 1 : 0;
}

// Returns 0 for a NULL node alone; an eye without a density, or one that cannot be measured, has
// nothing to store and still gives 1.
int weighted_eye_height(tnode *node, int jn) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  stateye_pdf *density = jn ? eye_density_isijn(eye) : eye_density_isi(eye);
  double upper = 0, lower = 0, height = 0;
  if (!density || !eye_measure_density(density, &upper, &lower, nullptr, nullptr, &height)) return 1;
  tnode *list = tree_get_or_add_pathv(tree_root(node), "snrstat", "weighted_eye", "height",
                                      jn ? "isiplusjn" : "isi", nullptr);
  if (!list) return 1;
  const char *format = precision_format(node);
  put_figure(list, "upper", format, upper);
  put_figure(list, "lower", format, lower);
  put_figure(list, "normalization_height", format, height);
  return 1;
}

// The horizontal counterpart of weighted_eye_height, with the same rules for results and lists.
// The two edges come from the mean crossings of the density.
int weighted_eye_width(tnode *node, int jn) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  stateye_pdf *density = jn ? eye_density_isijn(eye) : eye_density_isi(eye);
  double left = 0, right = 0;
  if (!density || !eye_mean_crossing(density, &left, &right)) return 1;
  tnode *list = tree_get_or_add_pathv(tree_root(node), "snrstat", "weighted_eye", "width",
                                      jn ? "isiplusjn" : "isi", nullptr);
  if (!list) return 1;
  const char *format = precision_format(node);
  put_figure(list, "left", format, left);
  put_figure(list, "right", format, right);
  return 1;
}

int eye_contour_outputs(tnode *node, int jn) {
  if (!node) return 0;
  eye_acc *eye = chan_eye(node);
  if (!eye) return 1;
  // The switch is set on the eye itself, so it has to come before the contour is taken from it.
  if (chan_controls_find(node, "donotshift_eyecontour")) eye_contour_shift_off(eye);
  tnode *used = nullptr;
  // The level entries apply to the plain pass alone; with jn set, used stays NULL and no spec line
  // is logged.
  tlmx_owned contour(jn ? eye_contour_jn(eye) : chan_eyectr_contour(node, &used));
  if (used) {
    text_owned line(tree_to_line(used));
    msg_report(log_of(node), "INFO", " eyectr ber spec '%s'", log_safe(line.get()).c_str());
  }
  if (contour) {
    eye_contour_figures(node, contour.get(), jn);
    if (const char *path = entry_path(node, jn ? "eyectrjn" : "eyectr")) {
      msg_report(log_of(node), "INFO", " eye contour will be output to file '%s'", path);
      tlmx_write(contour.get(), path, "w");
    }
    contour_curve_file(node, contour.get(), jn);
  }
  // The weighted figures come from the density and not from the contour, so they are stored even
  // when no contour could be made.
  weighted_eye_height(node, jn);
  weighted_eye_width(node, jn);
  return 1;
}

// --- other files ---

int eye_ber_files_write(tnode *node, const char *name) {
  if (!node || !name) return 0;
  tnode *entry = chan_controls_find(node, name);
  eye_acc *eye = chan_eye(node);
  if (!entry || !eye) return 1;
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(entry, &cursor); value; value = tree_next_value(&cursor)) {
    const char *text = tree_string(value);
    // The value becomes part of a file name: it must not lead out of the channel directory.
    if (text && (std::strchr(text, '/') || std::strchr(text, '\\'))) {
      msg_report(log_of(node), "WARNING",
                 " %s value '%s' holds a path separator; no contour file written", name,
                 log_safe(text).c_str());
      continue;
    }
    const double level = num_parse(text);
    // An unusable level ends the whole list, while a path separator skips one value: of 1e-12, 0
    // and 1e-15, just the first gets its files.
    if (!(level > 0.0) || !std::isfinite(level)) break;
    tlmx_owned contour(level_contour(eye, name, level));
    if (!contour) break;
    // The name uses the text as written and not the parsed number, so the value 1e-12 of "eye_ber"
    // gives eye_ber_1e-12.txt and eye_ber_1e-12.cur.
    const std::string base = std::string(name) + "_" + text;
    const std::string table_name = base + ".txt";
    tlmx_write(contour.get(), table_name.c_str(), "w");
    // Registering the name puts it in the list that otherfiles_write prints later in the output
    // step.
    otherfiles_add(node, nullptr, table_name.c_str());
    obj_owned<stream> curve(contour_curve_text(contour.get()));
    const char *body = stream_body(curve.get());
    // Without curve text, no .cur file is made or listed.
    if (!*body) continue;
    const std::string curve_name = base + ".cur";
    if (FILE *file = std::fopen(curve_name.c_str(), "w")) {
      put_text(file, body);
      std::fclose(file);
    }
    otherfiles_add(node, nullptr, curve_name.c_str());
  }
  return 1;
}

// Covers the input eye of the channel and the input and own eyes of its primary transmitter. Each
// file is written when its output entry has a name and the eye exists.
int eye_probe_contours(tnode *node) {
  if (!node) return 0;
  chan_state *state = chan_state_of(node);
  if (!state) return 1;
  write_eye_contour(node, "eyectr_in", state->head.input_eye);
  if (chan_tx *primary = chan_primary_record(node)) {
    write_eye_contour(node, "eyectr_tx_in", primary->head.input_eye);
    write_eye_contour(node, "eyectr_tx", primary->head.eye);
  }
  return 1;
}

// Prints the list as it stands at the time of the call, so it has to run after the writers that
// add names to it.
int otherfiles_write(tnode *node) {
  if (!node) return 0;
  tnode *list = tree_find_path(tree_root(node), "otherfiles");
  if (!list) return 1;
  text_owned text(tree_to_text(list));
  if (text) put_text(files_fp(node, "__otherfiles"), text.get());
  return 1;
}

int report_file_write(tnode *node) {
  if (!node) return 0;
  text_owned text(report_write(node));
  if (!text) return 1;
  FILE *file = files_fp(node, "report");
  if (!file) return 1;
  const char *path = entry_path(node, "report");
  msg_report(log_of(node), "INFO", " channel report  will be output to file '%s'", path ? path : "");
  put_text(file, text.get());
  return 1;
}

// Returns 0 when "snrstat" does not exist yet, so the contour and weighted-eye steps that create
// it must run first.
int snrstat_mask_margins(tnode *node) {
  tnode *snrstat = tree_find_path(tree_root(node), "snrstat");
  if (!snrstat) return 0;
  tnode *list = tree_get_or_add(snrstat, "normmask_ber");
  if (!list) return 0;
  chan_state *state = chan_state_of(node);
  stateye_pdf *density = state ? eye_density_isijn(state->head.eye) : nullptr;
  for (const char *area : kMaskAreas) {
    // The same text serves as the figure's name and, parsed, as the area fraction. Without a
    // channel state the margin is stored as 0, so both entries are present either way.
    const double margin = state ? eye_mask_margin(density, num_parse(area)) : 0.0;
    put_figure(list, area, num_format(), margin);
  }
  return 1;
}

int snrstat_file_write(tnode *node) {
  if (!node) return 0;
  // No statistics were gathered, so there is nothing to write, and this is not a failure.
  if (!snrstat_mask_margins(node)) return 1;
  text_owned text(tree_to_text(tree_find_path(tree_root(node), "snrstat")));
  if (text) put_text(files_fp(node, "snrstat"), text.get());
  return 1;
}

int elapsed_time_log(tnode *node) {
  if (!node) return 0;
  msg_report(log_of(node), "INFO", " Elapsed Time = '%lg'", stats_time(node, 1));
  return 1;
}

// --- the output step ---

int chan_output_step(tnode *channel) {
  if (!channel) return 0;
  // Returns before any file is written and before the ABORT entries are collected, so this way out
  // gives 1 whatever the log holds.
  if (chan_controls_find(channel, "no_outputs")) {
    msg_report(log_of(channel), "INFO", " 'no_outputs' directive found; will not output files");
    return 1;
  }
  waverr_files(channel);
  // Both passes come before snrstat_file_write, which prints the figures they store.
  eye_contour_outputs(channel, 0);
  eye_contour_outputs(channel, 1);
  eye_probe_contours(channel);
  for (const char *name : {"eye_floor", "eye_ber", "eye_nber", "eye_jnber"})
    eye_ber_files_write(channel, name);
  eye_dist_files(channel);
  bathtub_files(channel);
  noise_bathtub_files(channel);
  eye_density_file(channel, 0);
  eye_density_file(channel, 1);
  bathtub_3d_file(channel);
  time_jitter_files(channel);
  clkpdf_files(channel);
  otherfiles_write(channel);
  report_file_write(channel);
  imp_files(channel, "imp_in");
  imp_files(channel, "imp_out");
  snrstat_file_write(channel);
  elapsed_time_log(channel);
  // The results of the single writers are not looked at, so one that fails does not keep the
  // others from running; the ABORT entries alone decide the answer.
  return chan_collect_aborts(channel) ? 0 : 1;
}
