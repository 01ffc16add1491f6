/*
 * Reads step responses from text files, one per CTLE code, into a settings tree, turns them into
 * pulse lists and can choose the code by score. Loading takes its file from the "ctlestepfiles"
 * list or from the selection, then stores the step and gain tables below that list; extraction
 * copies the stored steps into one column per level, so it has to follow loading. The tree is the
 * shared state, and the options controls borrow its gain table, so they are refreshed after the
 * table is replaced or removed. Automatic selection scores a table of codes against the "imp"
 * pattern and stores the winner as the code.
 */
#include "channel/ctlecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "channel/csvflt.h"
#include "channel/fltspec_impl.h"
#include "channel/step_tree_impl.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/path.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_stats.h"
#include "numerics/xyz.h"

namespace {

using fltspec::accumulated_grid;
using fltspec::log_of;
using fltspec::new_table;
using fltspec::Text;
using step_tree::dense_copy;
using step_tree::matrix_of;
using step_tree::remove_children;
using step_tree::table_list;
using Values = std::vector<double>;

constexpr char kStepFiles[] = "ctlestepfiles";
constexpr char kExtracted[] = "extractednpul";
constexpr char kExtractedM[] = "extractednpul_m";
constexpr char kInputScale[] = "npul_input_scale";

// Goes through the root, so a caller may pass a node from inside the tree, as `ctlecode_autosel`
// does when it hands the step file list itself to the setters and getters.
tnode *step_files_of(void *node) { return tree_find_child(tree_root(node), kStepFiles); }

// The tokens of text cut at runs of delimiter characters.
std::vector<std::string> tokens_of(const char *text, const char *delimiters) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char *p = text; *p; ++p) {
    // The cast keeps bytes above 127 from turning into negative character codes where char is
    // signed.
    if (char_in(delimiters, static_cast<unsigned char>(*p))) {
      if (!token.empty()) tokens.push_back(std::move(token));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // gathered.
      token.clear();
    } else {
      token.push_back(*p);
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

// The next line holding a character other than the delimiters, or an empty text at the end.
std::string next_line(stream *s, const char *delimiters, bool *end) {
  for (;;) {
    char *line = nullptr;
    stream_read_line(s, &line);
    if (!line) {
      *end = true;
      return std::string();
    }
    // The wrapper owns the line just read, both when it is skipped and when it is returned; the
    // returned string is a copy made before the release.
    Text owned(line);
    if (!text_only_chars(line, delimiters)) return std::string(line);
  }
}

// The numbers of a level or gain line, its label left out.
Values row_values(const std::string &line, const char *delimiters) {
  std::vector<std::string> tokens = tokens_of(line.c_str(), delimiters);
  Values values;
  // Starts at token 1 because token 0 is the label: "lev 0.1 0.2" gives 0.1 and 0.2. A line with a
  // label alone, or the empty text at the end of the stream, gives no values.
  for (size_t i = 1; i < tokens.size(); ++i) values.push_back(num_parse(tokens[i].c_str()));
  return values;
}

// The (level, gain) table: one row per gain, levels beyond the level line read 0.
tlmx *gain_table(const Values &levels, const Values &gains) {
  tlmx *table = new_table(static_cast<int64_t>(gains.size()), 2);
  for (size_t i = 0; table && i < gains.size(); ++i) {
    mx_col(table, 0)[i] = i < levels.size() ? levels[i] : 0.0;
    mx_col(table, 1)[i] = gains[i];
  }
  return table;
}

// The data lines as a dense surface, missing cells 0. NULL without lines or beyond the bound.
tlmx *surface_of(const std::vector<Values> &rows) {
  size_t cols = 0;
  for (const Values &row : rows) cols = std::max(cols, row.size());
  if (rows.empty() || cols == 0) return nullptr;
  tlmx *surface = new_table(static_cast<int64_t>(rows.size()), static_cast<int64_t>(cols));
  for (size_t r = 0; surface && r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) mx_col(surface, int32_t(c))[r] = rows[r][c];
  return surface;
}

// Linear interpolation of every column of a table rising in column 0 at the times, end rows
// held, into a new table of times.size() rows whose column 0 holds the times.
tlmx *interp_rows(tlmx *table, const Values &times) {
  const int64_t n = table->rows;
  obj_owned<tlmx> out(new_table(static_cast<int64_t>(times.size()), table->cols));
  if (!out) return nullptr;
  const double *t = mx_col(table, 0);
  // The search position moves forward only, so the times have to come in rising order; one pass
  // over the table then serves them all.
  int64_t j = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const double x = times[i];
    while (j + 1 < n && t[j + 1] <= x) ++j;
    // After the advance t[j + 1] lies above x whenever row j + 1 exists, so the division below
    // cannot meet a zero interval, even with repeated times in the table. Times before the first
    // row, past the last or exactly on a row copy a row instead.
    const bool held = n == 1 || x <= t[0] || j + 1 >= n || t[j] == x;
    // With times 0 and 10, values 1 and 3 and x = 5, w is 0.5 and the result 1 + 0.5 * 2 = 2.
    const double w = held ? 0.0 : (x - t[j]) / (t[j + 1] - t[j]);
    const int64_t row = x <= t[0] ? 0 : j;
    mx_col(out.get(), 0)[i] = x;
    for (int32_t c = 1; c < table->cols; ++c) {
      const double *v = mx_col(table, c);
      mx_col(out.get(), c)[i] = held ? v[row] : v[j] + w * (v[j + 1] - v[j]);
    }
  }
  return out.release();
}

// The step file of code c for the code table: "%s/%ld" from the path, "%ld" alone without one.
std::string code_file_name(const char *path, int64_t code) {
  Text name(path ? str_printf("%s/%ld", path, static_cast<long>(code))
                 : str_printf("%ld", static_cast<long>(code)));
  return name.c_str();
}

// The pattern of the code scoring as one column of samples at dt.
tlmx *pattern_at(tlmx *pattern, double dt) {
  obj_owned<tlmx> copy(dense_copy(pattern));
  // A pattern with a single column has no time column to resample by, so it is handed on as
  // samples already.
  if (!copy || copy->cols < 2) return copy.release();
  // Integrated from row 1 on, resampled, differenced back: the pattern's area is kept.
  for (int32_t c = 1; c < copy->cols; ++c) {
    double *v = mx_col(copy.get(), c);
    double sum = 0.0;
    for (int32_t r = 1; r < copy->rows; ++r) v[r] = (sum += v[r]);
  }
  obj_owned<tlmx> resampled(steptab_resample(copy.get(), dt));
  if (!resampled) return nullptr;
  obj_owned<tlmx> values(new_table(resampled->rows, resampled->cols - 1));
  if (!values) return nullptr;
  for (int32_t c = 1; c < resampled->cols; ++c) {
    double *v = mx_col(resampled.get(), c);
    // Runs from the last row upwards because each difference needs the row before it still in its
    // summed form; going down would subtract values already differenced.
    for (int32_t r = resampled->rows - 1; r >= 1; --r) v[r] -= v[r - 1];
    std::memcpy(mx_col(values.get(), c - 1), v, size_t(resampled->rows) * sizeof(double));
  }
  return values.release();
}

// The "p" and "m" names of a code file that cannot be read under its own: the base name (after
// the last "/" or "\\", up to its first ".") followed by the letter, then "." and the extension
// (the text between the base name's first and second "."; the rest is dropped) when there is
// one, all after the directory and a "/" when the path has one. false without a base name.
bool split_names(const std::string &path, std::string *p_name, std::string *m_name) {
  // Both separators are accepted, but the rebuilt directory ends in "/". For example
  // "rx/12.txt.bak" gives "rx/12p.txt" and "rx/12m.txt", and "12" gives "12p" and "12m".
  const size_t cut = path.find_last_of("/\\");
  const bool has_dir = cut != std::string::npos;
  const std::string dir = has_dir ? path.substr(0, cut) + "/" : "";
  std::string base = has_dir ? path.substr(cut + 1) : path;
  std::string extension;
  const size_t dot = base.find('.');
  if (dot != std::string::npos) {
    const size_t second = base.find('.', dot + 1);
    extension = base.substr(dot + 1, second == std::string::npos ? std::string::npos
                                                                  : second - dot - 1);
    base.erase(dot);
  }
  if (base.empty()) return false;
  const std::string tail = extension.empty() ? "" : "." + extension;
  *p_name = dir + base + "p" + tail;
  *m_name = dir + base + "m" + tail;
  return true;
}

// Divides the step values of a step table (every surface column after the time) by input.
void divide_steps(tlmx *step_table, double input) {
  // Column 0 is the time and stays as it is. `ctlecode_load` also passes a null table here when
  // the code file had no "m" half.
  tlmx *surface = xyz_surface(step_table);
  for (int32_t col = 1; surface && col < surface->cols; ++col)
    for (int32_t row = 0; row < surface->rows; ++row)
      tlmx_set(surface, row, col, tlmx_get(surface, row, col) / input);
}

// The arguments of `npul_column_score` that stay the same from row to row, packed for the untyped
// callback of `npul_pick_best`. The pointers are borrowed from `npul_pick_column`, which keeps
// them alive during the scan.
struct ColumnScore {
  tlmx *table;
  double dt;
  tlmx *pattern;
  int64_t samples_per_bit;
};

double score_row(void *user, int64_t row) {
  auto *s = static_cast<ColumnScore *>(user);
  return npul_column_score(s->table, row, s->dt, s->pattern, s->samples_per_bit);
}

}  // namespace

// --- settings of the tree ---

double ctlecode_bit_time(void *node) {
  // A positive "bitp" wins over "datarate"; a rate of 8e9 gives 1.25e-10 s. With neither usable
  // the "bitp" value comes back unchanged, so callers have to test for a result that is not
  // positive.
  tnode *root = tree_root(node);
  const double bitp = tree_child_number(root, "bitp");
  if (bitp > 0.0) return bitp;
  const double rate = tree_child_number(root, "datarate");
  return rate > 0.0 ? 1.0 / rate : bitp;
}

// The result is used as a divisor in `ctlecode_dt`; values that are not positive are replaced by
// the default for that reason.
int64_t ctlecode_bitres(void *node) {
  const int64_t bitres = sat_i64(tree_child_number(options_controls(node), "bitres"));
  return bitres > 0 ? bitres : kCtlecodeDefaultBitres;
}

// An explicit "dt" wins, otherwise the bit time is split into "bitres" samples: 1e-10 s at a
// resolution of 50 gives 2e-12 s. A negative bit time gives 0, which the step file reader takes as
// no resampling.
double ctlecode_dt(void *node) {
  const double dt = tree_child_number(tree_root(node), "dt");
  if (dt > 0.0) return dt;
  const double bit_time = ctlecode_bit_time(node);
  return bit_time < 0.0 ? 0.0 : bit_time / static_cast<double>(ctlecode_bitres(node));
}

// --- the module tree ---

const char *ctlecode_code(tnode *tree) {
  // The text belongs to the tree; copy it before a call that replaces "codesel".
  return tree_value_text(tree_find_child(step_files_of(tree), "codesel"));
}

int ctlecode_set_code(tnode *tree, const char *code) {
  tnode *files = step_files_of(tree);
  if (!files || !code) return 0;
  // The code may point into the value it replaces.
  std::string copy = code;
  if (tnode *sel = tree_find_child(files, "codesel")) return tree_set_value(sel, copy.c_str());
  return tree_set_child_value(files, "codesel", copy.c_str()) != nullptr;
}

tlmx *ctlecode_stepxyz(tnode *tree) {
  return matrix_of(tree_find_child(step_files_of(tree), "stepxyz"));
}

tlmx *ctlecode_gain(tnode *tree) { return matrix_of(tree_find_child(step_files_of(tree), "gain")); }

// One value n means 0 to n, two mean low to high, and of three the last two count; further values
// are ignored. So (5) gives 0 to 5 and (9 2 4) gives 2 to 4. A reversed range such as (3 1) writes
// 0 and 0 and returns 0.
int ctlecode_range_values(tnode *coderange, int32_t *low, int32_t *high) {
  std::vector<const char *> values;
  tnode *cursor = nullptr;
  for (const char *value = tree_first_string(coderange, &cursor); value;
       value = tree_next_string(&cursor)) {
    if (values.size() == 3) break;
    values.push_back(value);
  }
  // An absent or empty list keeps these zeros, which counts as the valid range 0 to 0, that is,
  // the single code 0.
  int32_t lo = 0, hi = 0;
  if (values.size() == 1) {
    hi = str_atoi(values[0]);
  } else if (values.size() == 2) {
    lo = str_atoi(values[0]);
    hi = str_atoi(values[1]);
  } else if (values.size() == 3) {
    // The first of three values is read by no operation.
    lo = str_atoi(values[1]);
    hi = str_atoi(values[2]);
  }
  const bool in_order = hi >= lo;
  if (low) *low = in_order ? lo : 0;
  if (high) *high = in_order ? hi : 0;
  return in_order ? 1 : 0;
}

// Returns 1 whenever there is a tree, even for a reversed range; the outs stay at -1 only without
// one. Callers that must tell a reversed range from code 0 use `ctlecode_range_values`, as
// `ctlecode_autosel` does.
int ctlecode_range(tnode *tree, int32_t *low, int32_t *high) {
  if (low) *low = -1;
  if (high) *high = -1;
  if (!tree) return 0;
  // A range whose high code lies below its low one reads as 0 to 0.
  ctlecode_range_values(tree_find_child(step_files_of(tree), "coderange"), low, high);
  return 1;
}

int64_t ctlecode_count(tnode *tree) {
  int32_t low = 0, high = 0;
  // Widened before the subtraction, since high - low + 1 can exceed 32 bits. Both ends count, so 2
  // to 4 gives 3.
  return ctlecode_range(tree, &low, &high) ? int64_t{high} - low + 1 : 0;
}

// Rebuilds the controls' "npul_input_scale" list from the user's scale text and the gain table now
// in the tree. Call it after each change of that table; repeated calls replace the list instead of
// adding a second one.
int ctlecode_install_gain(tnode *tree) {
  tnode *controls = options_controls(tree);
  if (!controls) return 0;
  tnode *old = tree_find_child(controls, kInputScale);
  const char *value = tree_value_text(old);
  // Copied before the removal, because the text lives in the list that is about to be released.
  const std::string scale = value ? value : "";
  remove_children(controls, kInputScale);
  tlmx *gain = ctlecode_gain(tree);
  if (!gain && scale.empty()) return 1;
  tnode *node = tree_get_or_add(controls, kInputScale);
  if (!node) return 0;
  // The user's scale stays: the pulse sets multiply it with the gain table.
  if (!scale.empty()) tree_add_string(node, scale.c_str());
  if (gain) {
    tree_add_node(node, tree_new_list("absin"));
    // No release function is given: the "gain" list below the step files owns the table, and the
    // controls merely point at it.
    tree_add_userdata(node, gain, nullptr);
  }
  return 1;
}

// Expects the root of the tree, since the step file list is looked up directly below its argument.
// It returns 1 once the code file could be opened and read, so a malformed file shows by a missing
// "stepxyz" matrix and not by the result.
int ctlecode_load(tnode *tree) {
  tnode *files = tree_find_child(tree, kStepFiles);
  tnode *log = log_of(tree);
  // A value given directly on the step file list is used as the path as it stands and bypasses
  // "codesel", "path" and the scoring.
  const char *direct = tree_value_text(files);
  Text chosen(direct ? str_dup(direct) : ctlecode_autosel(files));
  if (!*chosen.c_str()) {
    msg_report(log, "ABORT", "ctle code file load error; unable to determine code");
    return 0;
  }
  tlmx *step = nullptr, *gain = nullptr;
  const char *delimiters = tree_value_text(tree_find_child(files, "dlmt"));
  if (!ctlecode_find_file(chosen.c_str(), delimiters, &step, &gain,
                          tree_child_number(files, "time_scale"), ctlecode_dt(tree))) {
    msg_report(log, "ABORT", "ctle code file load error");
    return 0;
  }
  // The steps were recorded at this input level, so dividing makes them steps per unit input: 0.2
  // at an input of 0.5 becomes 0.4. The "m" half is scaled alike to keep the two pulses
  // comparable. Zero and non-finite inputs leave the steps unscaled.
  const double input = tree_value_number(tree_find(tree_root(tree), "code_input"));
  if (input != 0.0 && std::isfinite(input)) {
    divide_steps(step, input);
    divide_steps(ctlecode_m_steps(step), input);
  }
  // The old tables go only after the new file has been read, so a failed load leaves them in
  // place. From here until `ctlecode_install_gain` runs, the controls may point at a released gain
  // table; nothing that reads them may come in between.
  remove_children(files, "stepxyz");
  remove_children(files, "gain");
  tree_add_node(files, table_list("stepxyz", step));
  tree_add_node(files, table_list("gain", gain));
  ctlecode_install_gain(tree);
  return 1;
}

int ctlecode_extract(tnode *tree) {
  tnode *root = tree_root(tree);
  tlmx *step = ctlecode_stepxyz(root);
  tnode *extracted = npul_from_xyz(step);
  if (!extracted) return 0;
  tree_add_node(root, extracted);
  // The "m" steps of a split code file give the second pulse of every level.
  if (tnode *m = npul_from_xyz(ctlecode_m_steps(step))) {
    // `npul_from_xyz` gives both lists the same name, so this one is renamed before it joins the
    // first below the root.
    tree_set_name(m, kExtractedM);
    tree_add_node(root, m);
  }
  return 1;
}

// Returns 1 whatever the two steps gave. When the load fails, the extraction works on the tables
// still in the tree.
int ctlecode_reload(tnode *tree) {
  ctlecode_load(tree);
  ctlecode_extract(tree);
  return 1;
}

// Undoes load and extraction while the settings and the user's input scale stay. The controls are
// refreshed last, when the gain table can no longer be found and is therefore left out of them.
int ctlecode_clear(tnode *tree) {
  tnode *root = tree_root(tree);
  if (!root) return 0;
  remove_children(root, kExtracted);
  remove_children(root, kExtractedM);
  tnode *files = step_files_of(root);
  remove_children(files, "stepxyz");
  remove_children(files, "gain");
  // The controls must not keep pointing at the released gain table.
  ctlecode_install_gain(root);
  return 1;
}

// --- code selection ---

char *ctlecode_file_path(tnode *ctlestepfiles, const char *name) {
  // The result is a new string in both cases, which the caller releases.
  if (!name) return nullptr;
  const char *dir = tree_value_text(tree_find_child(ctlestepfiles, "path"));
  return dir ? path_join(name, dir) : str_dup(name);
}

// Returns the path of the chosen code's file and stores that code in "codesel". NULL means no
// choice was possible: no "codesel", or, for an automatic choice, no positive timing, no "imp"
// pattern or no code table.
char *ctlecode_autosel(tnode *ctlestepfiles) {
  const char *sel = tree_value_text(tree_find_child(ctlestepfiles, "codesel"));
  if (!sel) return nullptr;
  if (str_icmp(sel, "auto") != 0 && str_icmp(sel, "-1") != 0) {
    // Copied because setting the code replaces the very value that sel points into.
    const std::string code = sel;
    ctlecode_set_code(ctlestepfiles, code.c_str());
    return ctlecode_file_path(ctlestepfiles, code.c_str());
  }
  const double bit_time = ctlecode_bit_time(ctlestepfiles);
  const double dt = ctlecode_dt(ctlestepfiles);
  tlmx *pattern = matrix_of(tree_find_child(ctlestepfiles, "imp"));
  if (!(bit_time > 0.0) || !(dt > 0.0) || !pattern) return nullptr;
  const char *table_name = tree_value_text(tree_find_child(ctlestepfiles, "codeautoselfile"));
  Text table_path(ctlecode_file_path(ctlestepfiles, table_name));
  // The code table is read from its file when that is possible. Otherwise it is built from the
  // step files of the range and written to the same path, so a later run can read it instead of
  // opening the files again.
  obj_owned<tlmx> table(table_name ? xyz_from_text(table_path.c_str(), 0) : nullptr);
  if (!table && table_name) {
    int32_t low = 0, high = 0;
    const char *dir = tree_value_text(tree_find_child(ctlestepfiles, "path"));
    // A reversed range reads as 0 to 0, but it names no codes to build a table of.
    if (ctlecode_range_values(tree_find_child(ctlestepfiles, "coderange"), &low, &high))
      table.reset(ctlecode_build_table(dir, low, high));
    if (table) xyz_write(table.get(), table_path.c_str(), "w");
  }
  if (!table) return nullptr;
  const int64_t row = npul_pick_column(table.get(), dt, bit_time, pattern, 1);
  // The row's axis value is the code: the table may start at a low code other than 0.
  const int64_t code = sat_i64(tlmx_get(table.get(), static_cast<int32_t>(row), 0));
  Text text(str_printf("%ld", static_cast<long>(code)));
  // This overwrites "auto" or "-1" with the number found, so a later load uses this code without
  // scoring again.
  ctlecode_set_code(ctlestepfiles, text.c_str());
  return ctlecode_file_path(ctlestepfiles, text.c_str());
}

// Makes a table with one axis row per code, holding the code, and a surface of the time column
// followed by one step column per code. Surface column k + 1 belongs to code low + k;
// `npul_pick_column` and `ctlecode_autosel` rely on that pairing.
tlmx *ctlecode_build_table(const char *path, int32_t low, int32_t high) {
  if (high < low) return nullptr;
  const int64_t codes = int64_t{high} - low + 1;
  // Every code in the range is a file to try: the range is bounded before any is opened.
  if (codes > kCtlecodeMaxCodes) return nullptr;
  // Only the files that read take memory, so the range alone allocates nothing.
  Values times;
  std::vector<std::pair<int64_t, Values>> columns;
  try {
    for (int64_t k = 0; k < codes; ++k) {
      tlmx *step = nullptr;
      ctlecode_find_file(code_file_name(path, low + k).c_str(), kCtlecodeTableDelimiters, &step,
                         nullptr, kCtlecodeTableTimeScale, 0.0);
      obj_owned<tlmx> owned(step);
      obj_owned<tlmx> surface(dense_copy(xyz_surface(step)));
      // An unreadable code is skipped here yet keeps its column of zeros below, so the columns
      // after it do not shift to other codes.
      if (!surface) continue;
      const double *t = mx_col(surface.get(), 0), *v = mx_col(surface.get(), 1);
      // Rows are matched by index, so the files have to share one time axis. A longer file adds
      // only the times beyond those known: after a file of 3 rows, one of 5 adds its rows 3 and 4.
      for (int64_t r = static_cast<int64_t>(times.size()); r < surface->rows; ++r)
        times.push_back(t[r]);
      // Surface column 1 is the first level of the file; the other levels take no part in the
      // selection.
      columns.emplace_back(k, Values(v, v + surface->rows));
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (times.empty()) return nullptr;
  obj_owned<tlmx> axis(new_table(codes, 1));
  obj_owned<tlmx> surface(new_table(static_cast<int64_t>(times.size()), codes + 1));
  if (!axis || !surface) return nullptr;
  std::copy(times.begin(), times.end(), mx_col(surface.get(), 0));
  for (int64_t k = 0; k < codes; ++k) mx_col(axis.get(), 0)[k] = static_cast<double>(low + k);
  for (const auto &[k, col] : columns)
    std::copy(col.begin(), col.end(), mx_col(surface.get(), static_cast<int32_t>(k + 1)));
  if (!xyz_attach_surface(axis.get(), surface.get())) return nullptr;
  (void)surface.release();  // the axis holds it now
  return axis.release();
}

// Returns the row of the highest score, the earliest one on a tie, and 0 when there is nothing to
// score. With scan_all the whole range is tried; without it the scan ends at the first score that
// does not rise. Scores 1, 3, 2, 5 give row 3 with scan_all and row 1 without.
int64_t npul_pick_best(int64_t rows, double (*score)(void *user, int64_t row), void *user,
                       int scan_all) {
  if (rows < 1 || !score) return 0;
  int64_t best = 0;
  double best_score = score(user, 0), previous = best_score;
  for (int64_t k = 1; k < rows; ++k) {
    const double value = score(user, k);
    if (!scan_all && !(previous < value)) break;
    if (value > best_score) {
      best = k;
      best_score = value;
    }
    previous = value;
  }
  return best;
}

double npul_column_score(tlmx *code_table, int64_t k, double dt, tlmx *pattern,
                         int64_t samples_per_bit) {
  tlmx *surface = xyz_surface(code_table);
  // Row k of the axis is column k + 1 of the surface, since column 0 is the time. Failures here
  // and below score 0 and are not reported separately.
  if (!surface || k < 0 || k + 1 >= surface->cols || !pattern) return 0.0;
  obj_owned<tlmx> dense(dense_copy(surface));
  if (!dense) return 0.0;
  const double *t = mx_col(dense.get(), 0);
  Values grid;
  if (!accumulated_grid(t[0], dt, t[dense->rows - 1], kTlmxGridMaxElems, grid) || grid.empty())
    return 0.0;
  // Pairs the time with this one column, so the interpolation does not work through the columns of
  // the other codes.
  obj_owned<tlmx> pair(new_table(dense->rows, 2));
  if (!pair) return 0.0;
  std::memcpy(mx_col(pair.get(), 0), t, size_t(dense->rows) * sizeof(double));
  std::memcpy(mx_col(pair.get(), 1), mx_col(dense.get(), static_cast<int32_t>(k + 1)),
              size_t(dense->rows) * sizeof(double));
  obj_owned<tlmx> sampled(interp_rows(pair.get(), grid));
  if (!sampled) return 0.0;
  obj_owned<tlmx> impulse(new_table(sampled->rows, 1));
  if (!impulse) return 0.0;
  const double *step = mx_col(sampled.get(), 1);
  double *h = mx_col(impulse.get(), 0);
  // Differencing turns the step into its response per sample, with the first sample keeping the
  // starting level: steps 0.1, 0.4, 1.0 give 0.1, 0.3, 0.6.
  h[0] = step[0];
  for (int32_t r = 1; r < sampled->rows; ++r) h[r] = step[r] - step[r - 1];
  return pulse_metric_of(impulse.get(), pattern, samples_per_bit);
}

int64_t npul_pick_column(tlmx *code_table, double dt, double bit_time, tlmx *pattern,
                         int scan_all) {
  tlmx *surface = xyz_surface(code_table);
  if (!surface || !pattern || !(dt > 0.0)) return 0;
  // Pattern and step column have to share the interval dt before they are scored together. The
  // pattern is the same for all codes, so it is resampled once, outside the scan.
  obj_owned<tlmx> samples(pattern_at(pattern, dt));
  if (!samples) return 0;
  ColumnScore score{code_table, dt, samples.get(), sat_i64(bit_time / dt)};
  // The time column is not a candidate, hence one row fewer than the surface has columns.
  return npul_pick_best(surface->cols - 1, score_row, &score, scan_all);
}

// --- step files ---

tlmx *steptab_resample(tlmx *table, double step) {
  // Resamples the columns to a uniform interval starting at the first time. The last time is left
  // out: 0 to 10 at 2.5 gives the four rows 0, 2.5, 5 and 7.5. A single-row table spans no time
  // and gives NULL.
  if (tlmx_rows(table) < 1 || !(step > 0.0)) return nullptr;
  obj_owned<tlmx> dense(dense_copy(table));
  if (!dense) return nullptr;
  const double first = mx_col(dense.get(), 0)[0];
  const double last = mx_col(dense.get(), 0)[dense->rows - 1];
  const int64_t rows = sat_i64((last - first) / step);
  // The bound is divided by the columns because rows * cols could overflow before it is compared.
  if (rows < 1 || rows > kTlmxGridMaxElems / dense->cols) return nullptr;
  Values times;
  try {
    times.resize(static_cast<size_t>(rows));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  double t = first;
  for (double &time : times) {
    time = t;
    t += step;
  }
  return interp_rows(dense.get(), times);
}

// Expects a labelled level line, a labelled gain line, one line that is skipped, then data lines
// of a time and one value per level; blank lines do not count. The step table has the levels as
// its axis and the data as its surface. A return of 1 means the stream was read; the outs tell
// what it held.
int steptab_read(stream *s, const char *delimiters, tlmx **step_out, tlmx **gain_out,
                 double time_scale, double time_step) {
  if (step_out) *step_out = nullptr;
  if (gain_out) *gain_out = nullptr;
  if (!s) return 0;
  const char *delims = delimiters && *delimiters ? delimiters : kSteptabDefaultDelimiters;
  Values levels, gains;
  std::vector<Values> rows;
  try {
    bool end = false;
    levels = row_values(next_line(s, delims, &end), delims);
    gains = row_values(next_line(s, delims, &end), delims);
    // The third line is read to move past it, and its text is dropped.
    next_line(s, delims, &end);
    while (!end) {
      const std::string line = next_line(s, delims, &end);
      // The end is tested after the read, so the empty text returned there does not become a data
      // row.
      if (end) break;
      Values row;
      for (const std::string &token : tokens_of(line.c_str(), delims))
        row.push_back(num_parse(token.c_str()));
      // Scales the time alone, bringing it to the unit of time_step before the resampling below.
      if (!row.empty()) row[0] *= time_scale;
      rows.push_back(std::move(row));
    }
  } catch (const std::bad_alloc &) {
    return 1;
  }
  // The gains stand apart from the steps, so they are handed out even when the data lines give no
  // step table.
  if (gain_out && !gains.empty()) *gain_out = gain_table(levels, gains);
  if (!step_out || levels.empty()) return 1;
  obj_owned<tlmx> surface(surface_of(rows));
  if (surface && time_step > 0.0) surface.reset(steptab_resample(surface.get(), time_step));
  // Two levels need three columns, the time and one per level. On a mismatch the levels could not
  // be paired with their columns, so no step table is made.
  if (!surface || surface->cols != static_cast<int64_t>(levels.size()) + 1) return 1;
  obj_owned<tlmx> axis(tlmx_from_column(levels.data(), std::ssize(levels), kTlmxGridMaxElems));
  if (!axis || !xyz_attach_surface(axis.get(), surface.get())) return 1;
  (void)surface.release();  // the axis holds it now
  *step_out = axis.release();
  return 1;
}

int steptab_read_file(const char *path, const char *delimiters, tlmx **step_out, tlmx **gain_out,
                      double time_scale, double time_step) {
  // Cleared here as well, since `steptab_read` is not reached when the file cannot be opened.
  if (step_out) *step_out = nullptr;
  if (gain_out) *gain_out = nullptr;
  obj_owned<stream> s(stream_from_file(path));
  if (!s) return 0;
  return steptab_read(s.get(), delimiters, step_out, gain_out, time_scale, time_step);
}

// Tries the path itself first and, when it cannot be opened, the pair of "p" and "m" files. The
// "p" file supplies the steps and gains and has to exist; the "m" file is optional and supplies
// steps alone.
int ctlecode_find_file(const char *path, const char *delimiters, tlmx **step_out,
                       tlmx **gain_out, double time_scale, double time_step) {
  if (step_out) *step_out = nullptr;
  if (gain_out) *gain_out = nullptr;
  tlmx *step = nullptr, *gain = nullptr;
  if (!steptab_read_file(path, delimiters, &step, &gain, time_scale, time_step)) {
    std::string p_name, m_name;
    try {
      if (!split_names(path ? path : "", &p_name, &m_name)) return 0;
    } catch (const std::bad_alloc &) {
      return 0;
    }
    if (!steptab_read_file(p_name.c_str(), delimiters, &step, &gain, time_scale, time_step))
      return 0;
    tlmx *m = nullptr;
    // Attached with its release function, the "m" table lives and ends with the step table, so
    // callers pass one object around. Without a step table to carry it, it is released at once.
    if (steptab_read_file(m_name.c_str(), delimiters, &m, nullptr, time_scale, time_step) && m &&
        !(step && obj_attach(step, m, obj_release)))
      obj_release(m);
  }
  // The owners release what the caller gave no slot for, such as the gain table when
  // `ctlecode_build_table` calls.
  obj_owned<tlmx> owned_step(step), owned_gain(gain);
  if (step_out) *step_out = owned_step.release();
  if (gain_out) *gain_out = owned_gain.release();
  return 1;
}

// The result is borrowed from the step table and must not be released. The class is checked
// because the attachment is an untyped pointer that need not be a matrix.
tlmx *ctlecode_m_steps(tlmx *step_table) {
  if (!step_table) return nullptr;
  void *data = obj_attached(step_table);
  return obj_class(data) == kClassMatrix ? static_cast<tlmx *>(data) : nullptr;
}

// Copies the surface into a new list with one matrix per level, named after the level, so the
// result does not depend on the step table afterwards. The values stay steps and are not
// differenced. NULL without a surface.
tnode *npul_from_xyz(tlmx *step_table) {
  obj_owned<tlmx> surface(dense_copy(xyz_surface(step_table)));
  if (!surface) return nullptr;
  obj_owned<tnode> tree(tree_new_list(kExtracted));
  if (!tree) return nullptr;
  // The first interval stands for the whole table, so the rows have to be evenly spaced, as they
  // are after `steptab_resample`.
  const double dt = tlmx_get(surface.get(), 1, 0) - tlmx_get(surface.get(), 0, 0);
  Text dt_text(str_printf(num_format(), dt));
  tree_set_child_value(tree.get(), "dt", dt_text.c_str());
  tree_add_node(tree.get(), tree_new_list("isstep"));
  tnode *npul = tree_get_or_add(tree.get(), "npul");
  const int32_t levels = tlmx_rows(step_table);
  // Stops at the shorter of the level axis and the surface's value columns, so a level without a
  // column is left out.
  for (int32_t j = 0; npul && j < levels && j + 1 < surface->cols; ++j) {
    Text name(str_printf(num_format(), tlmx_get(step_table, j, 0)));
    obj_owned<tlmx> column(new_table(surface->rows, 1));
    if (!column) return nullptr;
    std::memcpy(mx_col(column.get(), 0), mx_col(surface.get(), j + 1),
                size_t(surface->rows) * sizeof(double));
    tree_add_node(npul, table_list(name.c_str(), column.release()));
  }
  return tree.release();
}
