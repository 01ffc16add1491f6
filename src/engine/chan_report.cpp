/*
 * Builds the text report of one channel run in a memory stream and returns it as one string. The
 * entry point gathers the channel state, the tree root, the controls and the primary source into a
 * Report, then runs the section writers in the order their headings appear in the text. Each
 * section reads the tree or the state and prints through the Report's writers, which end in one
 * line routine that aligns the values. Write failures collect in one shared flag, and a report
 * with a failed write is dropped whole rather than returned cut short.
 */
#include "engine/chan_report.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "channel/chan_state.h"
#include "engine/chan_output.h"
#include "engine/chan_results.h"
#include "engine/chan_state.h"
#include "foundation/list.h"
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
#include "numerics/tlmx_interp.h"
#include "stateye/ber_table.h"
#include "stateye/eye_measure.h"
#include "stimulus/stim_compile.h"

namespace {

using tlmx_owned = obj_owned<tlmx>;

// The label of a continuation line: values of later crosstalk sources line up under the first.
constexpr char kContinuationLabel[] = "                           ";  // 27 blanks
// Openings below this magnitude print as 0.
constexpr double kOpeningFloor = 0.001;
// Most lines a BER table prints: a level column far below any BER bounds the loop.
constexpr double kMaxBerLines = 10000;

// An allocation failure in str_printf gives an empty text here, so the callers' string searches
// still work and the number prints blank.
std::string format_number(const char *format, double x) {
  text_owned text(str_printf(format, x));
  return text ? text.get() : "";
}

// Steps 1 to 6 of the number text without its suffix; depth bounds the mantissa's second pass.
std::string number_text(double x, int32_t d, int depth) {
  // Anything smaller than the last kept decimal becomes a plain 0, which also drops the sign of a
  // tiny negative. With d 2 the limit is 0.01, with d 0 it is 1, so 0.7 prints as 0.
  if (std::fabs(x) < std::pow(10.0, -static_cast<double>(d))) x = 0.0;
  // A positive d is a minimum field width here, not a precision: %lg keeps its six significant
  // digits and pads short text on the left, so 0.5 with d 4 gives a blank followed by 0.5. The
  // decimals are cut further down, on the finished text.
  std::string text = d > 0 ? format_number(("%" + std::to_string(d) + "lg").c_str(), x)
                           : format_number(num_format(), x);
  // A negative d asks for the global number format uncut.
  if (d < 0) return text;
  size_t exponent = text.find('e');
  if (exponent == std::string::npos) exponent = text.find('E');
  if (exponent != std::string::npos) {
    if (depth > 0) return text;
    const double mantissa = num_parse(text.substr(0, exponent).c_str());
    // Only the mantissa is cut and the exponent is put back unchanged. With d 2, 12345678 formats
    // as 1.23457e+07, its mantissa becomes 1.23 and the result is 1.23e+07. Cutting the whole text
    // at the dot would lose the exponent and change the magnitude.
    return number_text(mantissa, d, depth + 1) + text.substr(exponent);
  }
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string kept = text.substr(0, dot);
  // Decimals are cut, not rounded: 0.437 with d 2 gives 0.43. With d 0 the dot goes too.
  if (d > 0) kept += text.substr(dot, 1 + static_cast<size_t>(d));
  return kept;
}

// A keyword's number when the key is there and its first value reads as a finite number.
bool key_number(tnode *list, const char *name, double *out) {
  // On failure *out keeps its old value, so callers that share one variable between keys must read
  // it only after a 1.
  tnode *entry = tree_find_child(list, name);
  if (!entry) return false;
  const double v = tree_value_number(entry);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}
// A keyword's number; a missing key or a value that is not finite reads as 0.
double number_of(tnode *list, const char *name) {
  double v = 0.0;
  return key_number(list, name, &v) ? v : 0.0;
}
double value_of(tnode *entry) {
  const double v = tree_value_number(entry);
  return std::isfinite(v) ? v : 0.0;
}

// The parent list of a tree node, or NULL at the top of its tree.
tnode *parent_list(tnode *node) {
  // The owner of a top node may be missing or be an object of another class, so the class is
  // checked before the cast.
  void *owner = obj_owner(node);
  return owner && obj_class(owner) == kClassTreeNode ? static_cast<tnode *>(owner) : nullptr;
}

// Whole samples per bit; a ratio a rounding step short of a whole number counts as that number.
int64_t samples_per_bit(double bitp, double dt) {
  const double ratio = bitp / dt;
  // Written as a negated comparison so that a NaN ratio also returns 0, the result callers must
  // check before dividing by it.
  if (!(ratio >= 1.0)) return 0;
  // Casting a double beyond the int64_t range is undefined, so huge ratios stop here.
  if (ratio >= 9.0e18) return std::numeric_limits<int64_t>::max();
  // A ratio of 31.999999999999996 grows to just above 32 and truncates to 32; without the factor
  // it would count as 31 samples.
  return static_cast<int64_t>(ratio * (1.0 + 1e-12));
}

// What every section reads, and the writers of its lines.
struct Report {
  // Borrowed: report_write owns the stream and releases it after the last section.
  stream *s;
  const report_layout &layout;
  tnode *root;
  chan_state *state;
  tnode *controls;
  tnode *primary;   // the source node of the slot-0 record, or NULL
  tnode *stimulus;  // its "stimulus", or NULL
  // Cleared by the first failed write and never set again; report_write reads it once at the end.
  bool ok = true;

  // The write stands before "&& ok" so that it is still attempted after an earlier failure, while
  // the failure stays recorded.
  void put(const char *text) { ok = stream_puts(text, s) && ok; }
  void indent() { put(std::string(static_cast<size_t>(layout.indent), ' ').c_str()); }
  void field(const std::string &label, const std::string &value) {
    ok = report_field(s, label.c_str(), value.c_str(), layout.indent, layout.value_column) && ok;
  }
  // The blank label is as long as "Xtalk Characterization Data" (27 characters) and the separator
  // as long as " = ", so the value starts in the same column even when that label is too long for
  // the layout's column.
  void continuation(const std::string &value) {
    ok = report_line(s, kContinuationLabel, "   ", value.c_str(), layout.indent,
                     layout.value_column) &&
         ok;
  }
  void number(const char *label, double x, int32_t d, const char *suffix) {
    ok = report_number_field(s, label, x, d, layout.indent, layout.value_column, suffix) && ok;
  }
  void number(const char *label, double x, const char *suffix) {
    number(label, x, layout.decimals, suffix);
  }
};

void general_section(Report &r) {
  r.put("          Channel Report\n");
  const std::time_t now = std::time(nullptr);
  char when[64] = {0};
  // ctime_r ends its text with a newline, so the one added after it leaves a blank line before the
  // next heading.
  if (now != static_cast<std::time_t>(-1) && ctime_r(&now, when)) {
    r.put("\n");
    r.put(when);
    r.put("\n");
  }
  r.put("General:\n\n");
  const double bitp = chan_bitp_value(r.root);
  if (bitp > 0.0 && std::isfinite(bitp)) {
    // A bit period of 1e-10 s gives 1e10 bits per second, printed as 10 Gbps.
    r.number("Data Rate", 1.0 / bitp / 1e9, 4, " Gbps");
    const double dt = r.state->view.dt;
    if (dt > 0.0) {
      const int64_t spb = samples_per_bit(bitp, dt);
      if (spb >= 1) r.number("Number of Bits", static_cast<double>(r.state->total_samples / spb), nullptr);
    }
    double delay = 0.0;
    if (key_number(r.controls, "measdelay", &delay)) r.number("Measurement Delay", delay * 1e9, " nsec");
  }
  const char *code = tree_value_text(tree_find_child(r.stimulus, "code"));
  r.field("Channel Coding", code ? code : "No");
  if (const char *name = tree_name(r.primary)) {
    r.field("Primary Driver", name);
    text_owned pattern(report_data_pattern(r.stimulus));
    if (pattern) r.field("Data Pattern", pattern.get());
  }
  // The primary source is one of the counted entries and is taken off, so a list of three sources
  // gives 2.
  if (tnode *sources = tree_find_child(r.root, "sources"))
    r.number("Number of Aggressors", static_cast<double>(tree_value_count(sources)) - 1.0, 0, nullptr);
  if (const char *data = tree_nth_string(tree_find_child(r.primary, "impfile"), 2))
    r.field("Characterization Data", data);
  r.put("\n\n");
}

void xtalk_section(Report &r) {
  tnode *sources = tree_find_child(r.root, "sources");
  // With a single source there is no crosstalk, and not even the heading is printed.
  if (tree_value_count(sources) < 2) return;
  r.put("Xtalk Info:\n\n");
  // An ignored crosstalk run gets this one line in place of the source list and the mode.
  if (tree_find_child(r.controls, "xtalk_ignore")) {
    r.indent();
    r.put("Xtalk channels are ignored in this run\n");
    return;
  }
  bool first = true;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor)) {
    if (source == r.primary) continue;
    const char *data = tree_nth_string(tree_find_child(source, "impfile"), 2);
    if (data) {
      const std::string value = std::string(tree_name(source)) + ":" + data;
      if (first)
        r.field("Xtalk Characterization Data", value);
      else
        r.continuation(value);
    }
    first = false;
  }
  if (const char *mode = report_xtalk_mode(r.root)) r.field("Xtalk Mode", mode);
  r.put("\n\n");
}

void models_section(Report &r) {
  chan_tx **records = r.state->tx;
  const int64_t slots = records ? r.state->tx_slots : 0;
  bool any = r.state->head.models != nullptr;
  // The record table ends at its slot count or at the first NULL record, whichever comes first.
  // This pass only decides whether the section is printed; the names come from the second loop,
  // which must stop by the same rule.
  for (int64_t i = 0; i < slots && records[i]; ++i) any = any || records[i]->head.models;
  if (!any) return;
  r.put("\nAlgorithmic Models:\n\n");
  if (r.state->head.models) {
    text_owned names(report_model_names(r.state->head.models));
    if (names) r.field("Rx Models", names.get());
  }
  for (int64_t i = 0; i < slots && records[i]; ++i) {
    const char *name = tree_name(static_cast<tnode *>(obj_owner(records[i])));
    if (!records[i]->head.models || !name) continue;
    text_owned names(report_model_names(records[i]->head.models));
    if (names)
      r.field((i == 0 ? "Primary Tx " : "Tx ") + std::string(name) + " Models", names.get());
  }
}

// (low, high, rj) of a "bitgen_jit" entry.
void transition_jitter(tnode *entry, double *low, double *high, double *rj) {
  *low = *high = *rj = 0.0;
  tnode *cursor = nullptr;
  tnode *first = tree_first_value(entry, &cursor);
  // A first value that is plain text means the entry is a single number, taken as rj with low and
  // high left at 0. Otherwise the three figures come from a "format" or "djrj" sublist, "format"
  // winning when both exist, with its figures one position later.
  if (tree_string(first)) {
    *rj = value_of(entry);
    return;
  }
  auto nth = [](tnode *list, int32_t i) {
    const double v = num_parse(tree_nth_string(list, i));
    return std::isfinite(v) ? v : 0.0;
  };
  if (tnode *format = tree_find_child(entry, "format")) {
    *low = nth(format, 2), *high = nth(format, 3), *rj = nth(format, 4);
  } else if (tnode *djrj = tree_find_child(entry, "djrj")) {
    *low = nth(djrj, 1), *high = nth(djrj, 2), *rj = nth(djrj, 3);
  }
}

void jitter_section(Report &r) {
  r.put("\nJitter Inputs:\n\n");
  double v = 0.0;
  if (key_number(r.root, "rj", &v)) r.number("Random Jitter", v * 100.0, " %");
  if (key_number(r.root, "dj", &v)) r.number("Deterministic Jitter", v * 100.0, " %");
  if (tnode *pjit = tree_find_child(r.stimulus, "pjit")) {
    r.number("Periodic Jitter Freq", report_tone_freq(pjit) / 1000.0, " Khz");
    r.number("Periodic Jitter Amplitude", number_of(pjit, "ui"), " UI");
  }
  if (key_number(r.stimulus, "freqoffset", &v)) r.number("Frequency Offset", v, " ppm");
  if (key_number(r.stimulus, "dcd", &v)) r.number("Duty Cycle Distortion", v * 100.0, " %");
  if (tnode *jit = tree_find_child(r.stimulus, "bitgen_jit")) {
    double low = 0, high = 0, rj = 0;
    transition_jitter(jit, &low, &high, &rj);
    // Dj is the distance between the two limits: low -0.01 and high 0.03 give 4 %.
    r.number("Transition Jitter Dj", 100.0 * (high - low), " %");
    r.number("Transition Jitter Rj", 100.0 * rj, " %");
  }
}

void noise_section(Report &r) {
  r.put("\nNoise Inputs:\n\n");
  double v = 0.0;
  if (key_number(r.root, "rn", &v)) r.number("Random Noise", v * 1000.0, " mV");
  if (key_number(r.root, "dn", &v)) r.number("Deterministic Noise", v * 1000.0, " mV");
  if (tnode *pnoise = tree_find_child(r.stimulus, "pnoise")) {
    r.number("Periodic Noise Freq", report_tone_freq(pnoise) / 1000.0, " Khz");
    r.number("Periodic Noise Amplitude", number_of(pnoise, "ampl") * 1000.0, " mV");
  }
  if (key_number(r.stimulus, "bitgen_noise", &v)) r.number("Transition Noise", v * 1000.0, " mV");
}

void eye_section(Report &r) {
  r.put("\nEye  Measurements:\n\n");
  // The contour is a new table that this section owns and releases on return. Without one the
  // section is just its heading.
  tlmx_owned contour(chan_eyectr_contour(r.root, nullptr));
  if (contour) r.ok = report_eye_lines(r.s, contour.get(), r.layout) && r.ok;
}

void ber_section(Report &r, int voltage) {
  r.put(voltage ? "\nVolt BER  Measurements:\n\n" : "\nBER  Measurements:\n\n");
  eye_acc *eye = r.state->head.eye;
  if (!eye) return;
  // A missing opening table needs no check here, since report_ber_lines takes NULL as nothing to
  // print and returns 1.
  tlmx_owned opening(voltage ? ber_vopening_by_decade(eye) : ber_hopening_by_decade(eye));
  r.ok = report_ber_lines(r.s, opening.get(), voltage, r.layout) && r.ok;
}

}  // namespace

// --- lines ---

int report_line(stream *s, const char *label, const char *separator, const char *value,
                int32_t indent, int32_t column) {
  if (!s) return 0;
  const size_t blanks = indent > 0 ? static_cast<size_t>(indent) : 0;
  const size_t label_length = label ? std::strlen(label) : 0;
  // The 3 is the length of the separator, so a separator passed in must have three characters for
  // the values to line up.
  const size_t used = blanks + label_length + 3;
  // The column counts from the start of the line to the value. Indent 4 and a 10-character label
  // use 17 positions, so column 40 adds 23 blanks; a label too long for the column pushes its
  // value right instead of being cut.
  const size_t target = column > 0 && static_cast<size_t>(column) > used ? static_cast<size_t>(column) : used;
  try {
    std::string line(blanks, ' ');
    if (label) line += label;
    line.append(target - used, ' ');
    if (separator) line += separator;
    if (value) line += value;
    line += '\n';
    return stream_puts(line.c_str(), s);
  } catch (...) {
    return 0;
  }
}

int report_field(stream *s, const char *label, const char *value, int32_t indent, int32_t column) {
  return report_line(s, label, " = ", value, indent, column);
}

int report_number_field(stream *s, const char *label, double number, int32_t decimals,
                        int32_t indent, int32_t column, const char *suffix) {
  if (!s) return 0;
  text_owned text(report_number_text(number, decimals, suffix));
  return text && report_field(s, label, text.get(), indent, column) ? 1 : 0;
}

// Returns a new text the caller must release, or NULL when memory runs out.
char *report_number_text(double x, int32_t d, const char *suffix) {
  try {
    std::string text = number_text(x, d, 0);
    if (suffix) text += suffix;
    return str_dup(text.c_str());
  } catch (...) {
    return nullptr;
  }
}

// --- pieces ---

char *report_data_pattern(tnode *stimulus) {
  if (!stimulus) return nullptr;
  try {
    // The order of the tests decides when a stimulus holds several keys: "rand" first, then the
    // shapes in table order, then "bits". The result is a new text, or NULL when nothing matches,
    // which leaves the pattern line out of the report.
    if (tnode *rand = tree_find_child(stimulus, "rand")) {
      tnode *poly = tree_find_child(rand, "poly");
      if (!poly) return str_dup("random");
      const char *text = tree_value_text(poly);
      return str_dup(("prbs " + std::string(text ? text : "")).c_str());
    }
    const struct {
      const char *key, *text;
    } shapes[] = {{"sin", "Sinusoidal"}, {"saw", "Sawtooth"}, {"clk", "Clock"}, {"pwl", "pwl"}};
    for (const auto &shape : shapes)
      if (tree_find_child(stimulus, shape.key)) return str_dup(shape.text);
    if (tnode *bits = tree_find_child(stimulus, "bits")) {
      tnode *file = tree_find_child(bits, "file");
      if (!file) return str_dup("User Defined");
      const char *name = tree_value_text(file);
      if (!name) return nullptr;
      return str_dup(("User Defined in file '" + std::string(name) + "'").c_str());
    }
  } catch (...) {
  }
  return nullptr;
}

// Returns string literals, so unlike the texts of its neighbours the result must not be released.
// The tests run from "statxtalk" through "odd" and "random" to "even", and the first that holds
// decides.
const char *report_xtalk_mode(void *node) {
  tnode *root = tree_root(node);
  if (!root) return nullptr;
  if (tree_find_child(options_controls(root), "statxtalk")) return "statxtalk";
  tlmx_owned invert(stim_delay_invert_row(root));
  if (invert && tlmx_rows(invert.get()) >= 2 && tlmx_cols(invert.get()) >= 2) {
    // Only the first two columns of the second row are compared, each as a zero or non-zero flag;
    // "odd" needs one set and the other clear.
    const bool first = tlmx_get(invert.get(), 1, 0) != 0.0;
    const bool second = tlmx_get(invert.get(), 1, 1) != 0.0;
    if (first != second) return "odd";
  }
  tnode *sources = tree_find_child(root, "sources");
  tnode *cursor = nullptr;
  bool have_first = false;
  double first_seed = 0.0;
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor)) {
    tnode *rand = tree_find_child2(source, "stimulus", "rand");
    // Seeds compare as whole numbers, and an absent or non-finite seed counts as 0. Seeds 7 and
    // 7.4 are equal and give "even"; 7 and 8 give "random".
    const double seed = std::trunc(number_of(rand, "seed"));
    if (!have_first) {
      first_seed = seed;
      have_first = true;
    } else if (seed != first_seed) {
      return "random";
    }
  }
  return "even";
}

double report_tone_freq(tnode *entry) {
  tnode *source = nullptr;
  // Climbs from the entry until the parent is the "sources" list, which makes the current node the
  // source whose bit period applies. An entry outside that list returns 0, even when it has its
  // own "freq".
  for (tnode *up = entry; up && !source;) {
    tnode *parent = parent_list(up);
    if (parent && str_icmp(tree_name(parent), "sources") == 0) source = up;
    up = parent;
  }
  if (!source) return 0.0;
  const double freq = number_of(entry, "freq");
  if (freq > 0.0) return freq;
  chan_tx *tx = chan_source_state(source);
  if (!tx || !(tx->bitp > 0.0)) return 0.0;
  // Cycles per bit divided by seconds per bit gives Hz: 0.01 with a bit period of 1e-10 s is 1e8.
  // It is used only when "freq" is missing or not positive.
  return number_of(entry, "cycperui") / tx->bitp;
}

char *report_model_names(list *models) {
  if (!models) return nullptr;
  try {
    std::string names;
    for (list_item *item = list_head(models); item; item = list_item_next(item)) {
      void *model = list_item_data(item);
      // Entries of other kinds are skipped. Each name is followed by a blank, the last one too,
      // and a list without such models gives an empty text rather than NULL.
      if (!model || obj_kind(model) != kAmiModelKind) continue;
      const char *name = tree_name(static_cast<tnode *>(obj_owner(model)));
      names += name ? name : "";
      names += ' ';
    }
    return str_dup(names.c_str());
  } catch (...) {
    return nullptr;
  }
}

int report_eye_lines(stream *s, tlmx *contour, const report_layout &layout) {
  if (!s) return 0;
  if (!contour) return 1;
  const int32_t indent = layout.indent, column = layout.value_column;
  double outer = 0.0;
  const double inner = eye_contour_stats(contour, &outer, nullptr, nullptr, nullptr, nullptr);
  // The share of the outer size lost inside the contour: inner 0.3 and outer 0.4 give 0.25. A zero
  // outer size prints 0 instead of dividing by it.
  const double njn = outer != 0.0 ? 1.0 - inner / outer : 0.0;
  return report_number_field(s, "Eye height", eye_height_mid(contour) * 1000.0, 0, indent, column,
                             " mV") &&
                 report_number_field(s, "Eye Jitter", eye_closed_ui(contour), layout.decimals,
                                     indent, column, " UI") &&
                 report_number_field(s, "Eye Norm Jitter and Noise (NJN)", njn, layout.decimals,
                                     indent, column, " ")
             ? 1
             : 0;
}

double report_ber_start(double m) {
  double start = std::trunc(m);
  // Rounds a negative level to the nearest whole number, halves towards 0: -12.7 truncates to -12,
  // differs by 0.7 and becomes -13, while -12.3 and -12.5 stay at -12.
  if (std::fabs(m - start) > 0.5) start -= 1.0;
  return start;
}

int report_ber_lines(stream *s, tlmx *opening, int voltage, const report_layout &layout) {
  if (!s) return 0;
  double m = 0.0;
  if (!opening || tlmx_cols(opening) < 2 || !table_col_range(opening, 0, &m, nullptr) ||
      !std::isfinite(m))
    return 1;
  const std::string indent(static_cast<size_t>(layout.indent > 0 ? layout.indent : 0), ' ');
  int ok = stream_puts((indent + (voltage ? "LBER\tVolt\n" : "LBER\tUI\n")).c_str(), s);
  const double last = layout.highest_lber;
  // The lower bound also guarantees that the loop ends: at a magnitude such as 1e300 adding 1 does
  // not change a double, so the level would never reach the last one.
  const double start = std::fmax(report_ber_start(m), last - kMaxBerLines);
  for (double level = start; level <= last && ok; level += 1.0) {
    double v = tlmx_interp_xy(opening, level, 0);
    // The negated comparison also turns a NaN from the interpolation into 0; a negative opening
    // means a closed eye and prints as 0 too.
    if (!(std::fabs(v) >= kOpeningFloor) || v < 0.0) v = 0.0;
    text_owned level_text(report_number_text(level, 0, nullptr));
    text_owned value_text(report_number_text(v, voltage ? 3 : 2, nullptr));
    ok = level_text && value_text &&
         stream_puts((indent + level_text.get() + "\t" + value_text.get() + "\n").c_str(), s);
  }
  return ok ? 1 : 0;
}

// --- the report ---

char *report_write(void *node) {
  chan_state *state = chan_state_of(node);
  tnode *root = tree_root(node);
  // NULL means no report at all: a node without channel state or root, exhausted memory, or any
  // failed write.
  if (!state || !root) return nullptr;
  obj_owned<stream> s(stream_new(nullptr));
  if (!s) return nullptr;
  chan_tx *primary = chan_primary_record(root);
  tnode *primary_source = primary ? static_cast<tnode *>(obj_owner(primary)) : nullptr;
  Report r{s.get(), kReportLayout, root, state, options_controls(root), primary_source,
           tree_find_child(primary_source, "stimulus")};
  try {
    general_section(r);
    xtalk_section(r);
    models_section(r);
    jitter_section(r);
    noise_section(r);
    eye_section(r);
    ber_section(r, 0);
    ber_section(r, 1);
  } catch (...) {
    return nullptr;
  }
  return r.ok ? stream_text(s.get()) : nullptr;
}
