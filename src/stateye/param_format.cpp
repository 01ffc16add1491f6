/*
 * Turns a parameter node of a settings tree into a numeric table, or a string parameter into a
 * one-row cell table. param_format_table tries the node's own name as a jitter or noise term, then
 * as a reserved clock-recovery name, and only then dispatches on the keyword of its "Format"
 * child. The param_*_table and param_*_pdf builders pick numbers out of the Format by position and
 * pass most of them to grid functions that work on plain numbers. Distributions come out with
 * positions in column 0 and density in column 1 and are normalised before they are returned; plain
 * value lists are not. The caller owns the result, and NULL means that no table could be made.
 */
#include "stateye/param_format.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/celltbl.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"
#include "stateye/jit_pdf.h"
#include "stateye/pdf_grid_impl.h"

namespace {

using pdf_grid::new_table;

// Half-width of a Gaussian table in sigmas when the node has no usable "sdfact".
constexpr double kDefaultSdfact = 8.0;
constexpr int64_t kDefaultRes = 32;  // points per UI of the term tables
// Point count of the distribution grids when the count asked for is too small to use; a positive
// grid step overrides it in gauss_pdf_grid and djrj_pdf_grid.
constexpr int64_t kDefaultPoints = 100;
constexpr int64_t kDefaultRangePoints = 20;

// The keyword counts as a value here, so a minimum of 5 in a builder means the keyword and four
// values after it. The numbering of param_value_num is the same: value 1 is the keyword.
int32_t value_count(tnode *node) {
  int32_t count = 0;
  tnode *cursor = nullptr;
  for (const char *s = tree_first_string(node, &cursor); s; s = tree_next_string(&cursor)) ++count;
  return count;
}

// Value 1 of the named child; 0 when the child or its value is missing.
double child_value(tnode *node, const char *name) {
  return param_value_num(tree_find_child(node, name), 1);
}

// The child's value when the child exists and the value is > 0 and finite, else fallback.
double positive_child_value(tnode *node, const char *name, double fallback) {
  const double value = child_value(node, name);
  return value > 0.0 && std::isfinite(value) ? value : fallback;
}

// 1 / "res" when the node has a positive finite "res", else 0: the grid step of a node that
// gives its resolution in points per unit.
double grid_step_of_res(tnode *node) {
  // A "res" of 32 gives a step of 0.03125. The 0 for an unusable "res" tells the grid functions to
  // derive the step from their point count.
  const double res = child_value(node, "res");
  return res > 0.0 && std::isfinite(res) ? 1.0 / res : 0.0;
}

// --- the DjRj kernels ---

// Writes value(x) into the column at the centre row (x = 0), then outward one row at a time on
// each side, each side stopping after the first position at or beyond its bound or at the edge.
template <class F>
void kernel_fill(std::vector<double> &column, int64_t centre, double dx, double lower, double upper,
                 F value) {
  const int64_t n = static_cast<int64_t>(column.size());
  auto put = [&](int64_t row, double x) {
    // The guard matters for very short columns: callers use points / 2 - 1 as the centre, which is
    // -1 for a single point.
    if (row >= 0 && row < n) column[static_cast<size_t>(row)] = value(x);
  };
  put(centre, 0.0);
  double x = 0.0;
  for (int64_t row = centre - 1; row >= 0; --row) {
    // The row is written before the bound is tested, so the first position at or past the bound
    // still gets a value. With dx 0.5 and upper 1.2 the right side fills 0.5, 1.0 and 1.5, and the
    // rows after that keep their 0.
    put(row, x -= dx);
    if (x <= lower) break;
  }
  x = 0.0;
  for (int64_t row = centre + 1; row < n; ++row) {
    put(row, x += dx);
    if (x >= upper) break;
  }
}

// The convolution of two kernel columns of equal rows whose position 0 sits at row centre, on the
// same rows with position 0 again at row centre: the full convolution read from row centre on.
// (`conv` kConvCentre starts one row later for an odd row count, which moves the result by one
// step.)
tlmx *conv_about(tlmx *a, tlmx *b, int64_t centre) {
  obj_owned<tlmx> full(conv(a, b, kConvFull));
  if (!full) return nullptr;
  // Both inputs have position 0 at row centre, so the full result has it at row 2 * centre, and
  // dropping the first centre rows moves it back. With 5 rows and centre 1 the full result has 9
  // rows with position 0 at row 2; rows 1 to 5 are kept and it lands at row 1. A centre of -1 is
  // raised to 0 to stay inside the matrix.
  const int32_t first = static_cast<int32_t>(std::max<int64_t>(centre, 0));
  return tlmx_sub(full.get(), first, first + tlmx_rows(a) - 1, 0, 0);
}

// The DjRj kernel column of points rows, position 0 at row centre: the Gaussian of sigma cut at
// sdfact sigma (when sigma > 0), the box of half-width max(|min_dj|, |max_dj|) (when either is
// non-zero), or their centred convolution when both are there. NULL with neither.
tlmx *djrj_kernel(int64_t points, int64_t centre, double dx, double min_dj, double max_dj,
                  double sigma, double sdfact) {
  const bool has_gauss = sigma > 0.0, has_box = min_dj != 0.0 || max_dj != 0.0;
  obj_owned<tlmx> gauss, box;
  if (has_gauss) {
    std::vector<double> column(static_cast<size_t>(points));
    kernel_fill(column, centre, dx, -sdfact * sigma, sdfact * sigma,
                [&](double x) { return gauss_density(x, sigma, 0.0); });
    gauss.reset(tlmx_from_column(column.data(), std::ssize(column), kPdfMaxRows));
    if (!gauss) return nullptr;
  }
  if (has_box) {
    const bool min_wider = std::fabs(min_dj) > std::fabs(max_dj);
    // The box is made symmetric around 0 from the wider side: min_dj -0.3 and max_dj 0.1 give the
    // bounds -0.3 and 0.3. Its height of 1 is arbitrary, because djrj_pdf_grid normalises the
    // finished column.
    const double lower = min_wider ? min_dj : -max_dj, upper = min_wider ? -min_dj : max_dj;
    std::vector<double> column(static_cast<size_t>(points));
    kernel_fill(column, centre, dx, lower, upper, [](double) { return 1.0; });
    box.reset(tlmx_from_column(column.data(), std::ssize(column), kPdfMaxRows));
    if (!box) return nullptr;
  }
  if (gauss && box) return conv_about(gauss.get(), box.get(), centre);
  return gauss ? gauss.release() : box.release();
}

// --- term names ---

enum class term { none, offset, dj, sj, dcd, rj };

// Maps several names to one kind, so jit_term_table needs just one case per kind. A new name only
// needs a row here; a new kind also needs a case there.
term term_of(const char *name) {
  struct entry {
    const char *name;
    term kind;
  };
  static const entry kTerms[] = {
      {"offset", term::offset}, {"tx_dj", term::dj}, {"rx_dj", term::dj}, {"dj", term::dj},
      {"tx_sj", term::sj},      {"rx_sj", term::sj}, {"sj", term::sj},    {"tx_sn", term::sj},
      {"rx_sn", term::sj},      {"sn", term::sj},    {"tx_dcd", term::dcd},
      {"rx_dcd", term::dcd},    {"dcd", term::dcd},  {"tx_rj", term::rj}, {"rx_rj", term::rj},
      {"rj", term::rj},         {"sysrj", term::rj}, {"rn", term::rj},    {"Rx_Noise", term::rj},
      {"anvga", term::rj},
  };
  if (!name) return term::none;
  for (const entry &e : kTerms)
    if (str_icmp(name, e.name) == 0) return e.kind;
  return term::none;
}

// The term name a reserved clock-recovery parameter stands for, or NULL.
const char *clkrec_term_of(const char *name) {
  static const char *const kNames[][2] = {
      {"Rx_Clock_Recovery_Mean", "offset"}, {"Rx_Clock_Recovery_Rj", "rj"},
      {"Rx_Clock_Recovery_Dj", "dj"},       {"Rx_Clock_Recovery_Sj", "sj"},
      {"Rx_Clock_Recovery_DCD", "dcd"},
  };
  if (!name) return nullptr;
  for (const auto &pair : kNames)
    if (str_icmp(name, pair[0]) == 0) return pair[1];
  return nullptr;
}

// The table of a "Format" child by its keyword; *normalise set for the distributions.
tlmx *format_table(tnode *param, tnode *format, int64_t points, bool *normalise) {
  const char *keyword = tree_nth_string(format, 1);
  auto is = [&](const char *word) { return str_icmp(keyword, word) == 0; };
  *normalise = false;
  // These keywords return before *normalise is set, since their tables hold parameter values and
  // not a density.
  if (is("step") || is("steps")) return param_steps_table(format);
  if (is("increment")) return param_increment_table(format);
  tnode *pts = tree_find_child(param, "pts");
  // The "pts" child counts only when the caller gave no positive point count.
  if (points <= 0 && pts) points = sat_i64(param_value_num(pts, 1));
  if (is("range")) return param_range_table(format, points > 1 ? points : kDefaultRangePoints);
  if (is("table")) return param_table_table(format);
  if (is("list") || is("value")) return param_list_table(format);
  const double sdfact = positive_child_value(param, "sdfact", kDefaultSdfact);
  // A "dx" child shuts out "res" even when its own value is unusable; the step is then 0 and
  // follows from the point count.
  const double dx = tree_find_child(param, "dx") ? positive_child_value(param, "dx", 0.0)
                                                 : grid_step_of_res(param);
  *normalise = true;
  if (is("gaussian")) return param_gauss_pdf(format, sdfact, points, dx);
  if (is("dual-dirac")) return param_dualdirac_pdf(format, sdfact, points, dx);
  if (is("djrj")) return param_djrj_pdf(format, sdfact, points, dx);
  return nullptr;
}

}  // namespace

// --- the entry ---

tlmx *param_format_table(tnode *param, int32_t points) {
  if (!param) return nullptr;
  // A name that is a known term wins over the node's Format. When the term has no usable value,
  // for example an sj of 0, the result is NULL and the Format below still gets its turn.
  tlmx *table = jit_term_table(param);
  if (!table) table = clkrec_term_table(param);
  bool normalise = table != nullptr;
  if (!table) {
    tnode *format = tree_find_child(param, "Format");
    if (!format) return nullptr;
    // A missing "type" is accepted; one that is present must be integer or float, so string
    // parameters get no numeric table here and go through param_string_list.
    if (tnode *type = tree_find_child(param, "type")) {
      const char *kind = tree_nth_string(type, 1);
      if (str_icmp(kind, "integer") != 0 && str_icmp(kind, "float") != 0) return nullptr;
    }
    table = format_table(param, format, points, &normalise);
    if (!table) return nullptr;
  }
  if (tree_find_child(param, "interpol_off")) tlmx_set_interp_off(table);
  // Term tables need this step as well: an rj term comes straight from gauss_pdf_grid, which does
  // not normalise. A density that cannot be normalised is released and not handed out.
  if (normalise && !pdf_normalize(table, 0)) {
    obj_release(table);
    return nullptr;
  }
  return table;
}

// Registers param_format_table as the format-table function, so code that goes through that hook
// gets these tables only after this call.
int stateye_install_services() {
  param_set_format_table_fn(param_format_table);
  return 1;
}

// --- term names ---

tlmx *jit_term_table(tnode *node) {
  const term kind = term_of(tree_name(node));
  if (kind == term::none) return nullptr;
  // The value is cut to an integer, so a "res" of 0.5 becomes 0 and falls back to 32 points per
  // UI.
  int64_t res = sat_i64(child_value(node, "res"));
  if (res <= 0) res = kDefaultRes;
  double v = param_value_num(node, 1);
  // A value of exactly 0 counts as not given, and the search moves on from the node's own value to
  // "ui" and then "ampl". If all are 0 the term is handled with 0, which sj, dcd and rj refuse.
  if (v == 0.0) v = child_value(node, "ui");
  if (v == 0.0) v = child_value(node, "ampl");
  switch (kind) {
    case term::offset:
      return jit_offset_pdf(v, res);
    case term::dj:
      // The value is the half-width of the uniform box.
      return jit_dj_pdf(2.0 * v, res);
    case term::sj: {
      if (!(v > 0.0)) return nullptr;
      const double dx = positive_child_value(node, "dx", 1.0 / static_cast<double>(res));
      return jit_sj_density(v, dx);
    }
    case term::dcd:
      // Only dcd has this fourth place to look, and it is used for a negative or NaN value too,
      // not just for 0.
      if (!(v > 0.0)) v = child_value(node, "dcd");
      if (!(v > 0.0)) return nullptr;
      return jit_dcd_pdf(v, res);
    case term::rj: {
      // Unlike sj, only a step of 0 or a non-finite one is replaced here. A negative step is
      // passed on, and gauss_pdf_grid then derives its own from the default point count, since 0
      // is given for points.
      double dx = child_value(node, "dx");
      if (dx == 0.0 || !std::isfinite(dx)) dx = 1.0 / static_cast<double>(res);
      return gauss_pdf_grid(v, 0.0, positive_child_value(node, "sdfact", kDefaultSdfact), 0, dx);
    }
    case term::none:
      break;
  }
  return nullptr;
}

// Works on a renamed copy because jit_term_table chooses the term by node name; the caller's node
// keeps its name, and the copy is released on return.
tlmx *clkrec_term_table(tnode *node) {
  const char *term_name = clkrec_term_of(tree_name(node));
  if (!term_name) return nullptr;
  // A reserved parameter that only declares its Format would otherwise table a zero offset or a
  // zero-width Dj in place of the values its Format gives.
  if (!tree_nth_string(node, 1) && !tree_find_child(node, "ui") && !tree_find_child(node, "ampl") &&
      !tree_find_child(node, "dcd"))
    return nullptr;
  obj_owned<tnode> copy(tree_copy(node));
  if (!copy) return nullptr;
  tree_set_name(copy.get(), term_name);
  return jit_term_table(copy.get());
}

// --- values ---

double param_value_num(tnode *node, int32_t n) { return num_parse(tree_nth_string(node, n)); }

// --- Format builders ---

tlmx *param_steps_table(tnode *format) {
  // Value 2, between the keyword and the minimum, is required but not read. With minimum 0,
  // maximum 1 and 4 steps the step is 0.25; equal bounds give a step of 0, which values_by_step
  // answers with a single row.
  if (value_count(format) < 5) return nullptr;
  const double min = param_value_num(format, 3), max = param_value_num(format, 4);
  const int64_t steps = sat_i64(param_value_num(format, 5));
  if (steps < 1 || !(min <= max)) return nullptr;
  return values_by_step(min, max, (max - min) / static_cast<double>(steps));
}

// Same layout as the steps form, except that value 5 is the increment itself and must be positive.
tlmx *param_increment_table(tnode *format) {
  if (value_count(format) < 5) return nullptr;
  const double min = param_value_num(format, 3), max = param_value_num(format, 4);
  const double delta = param_value_num(format, 5);
  if (!(delta > 0.0) || !(min <= max)) return nullptr;
  return values_by_step(min, max, delta);
}

// Needs at least 3 points; both bounds count among them.
tlmx *param_range_table(tnode *format, int64_t points) {
  if (value_count(format) < 4 || points <= 2) return nullptr;
  const double min = param_value_num(format, 3), max = param_value_num(format, 4);
  if (!(min <= max)) return nullptr;
  return values_evenly(min, max, points);
}

// Here the values start right after the keyword, at value 2, and keep their order and any
// duplicates. The size is checked before each append, so an overlong list ends in NULL without
// being read to its end.
tlmx *param_list_table(tnode *format) {
  std::vector<double> values;
  tnode *cursor = nullptr;
  const char *s = tree_first_string(format, &cursor);  // the keyword
  if (!s) return nullptr;
  for (s = tree_next_string(&cursor); s; s = tree_next_string(&cursor)) {
    if (static_cast<int64_t>(values.size()) >= kPdfMaxRows) return nullptr;
    values.push_back(num_parse(s));
  }
  return tlmx_from_column(values.data(), std::ssize(values), kPdfMaxRows);
}

// Each list child is one row, except those named "labels", whose strings name the columns. Rows
// may differ in length, and the widest one sets the column count.
tlmx *param_table_table(tnode *format) {
  std::vector<std::vector<double>> rows;
  std::vector<std::string> labels;
  int64_t filled_rows = 0, cols = 0;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_list_child(format, &cursor); child;
       child = tree_next_list_child(&cursor)) {
    tnode *strings = nullptr;
    const char *s = tree_first_string_child(child, &strings);
    if (str_icmp(tree_name(child), "labels") == 0) {
      // Starts at the second string of the labels child, while a number row takes its first string
      // as column 0.
      for (s = tree_next_string_child(&strings); s; s = tree_next_string_child(&strings))
        labels.emplace_back(s);
      continue;
    }
    std::vector<double> &row = rows.emplace_back();
    for (; s; s = tree_next_string_child(&strings)) row.push_back(num_parse(s));
    // Remembers the last row that holds a value, so empty rows at the end are dropped while one in
    // the middle keeps its place. Rows of 2, 0, 3 and 0 values give a table of 3 rows and 3
    // columns.
    if (!row.empty()) filled_rows = static_cast<int64_t>(rows.size());
    cols = std::max(cols, static_cast<int64_t>(row.size()));
  }
  // The limit applies to the number of cells, not only to the rows.
  if (filled_rows == 0 || filled_rows * cols > kPdfMaxRows) return nullptr;
  tlmx *m = new_table(filled_rows, cols);
  for (int64_t r = 0; m && r < filled_rows; ++r)
    for (size_t c = 0; c < rows[static_cast<size_t>(r)].size(); ++c)
      tlmx_set(m, static_cast<int32_t>(r), static_cast<int32_t>(c),
               rows[static_cast<size_t>(r)][c]);
  if (m && !labels.empty()) {
    tnode *list = tree_new_list(labels[0].c_str());
    for (size_t i = 1; list && i < labels.size(); ++i) tree_add_string(list, labels[i].c_str());
    // The matrix takes the list over only when the call succeeds; otherwise it is released here
    // and the table is returned without labels.
    if (list && !tlmx_set_labels(m, list)) obj_release(list);
  }
  return m;
}

// The Format gives the mean as value 2 and sigma as value 3, whereas gauss_pdf_grid takes sigma
// first.
tlmx *param_gauss_pdf(tnode *format, double sdfact, int64_t points, double dx) {
  tlmx *m =
      gauss_pdf_grid(param_value_num(format, 3), param_value_num(format, 2), sdfact, points, dx);
  pdf_normalize_col1(m);
  return m;
}

// Values 2 and 3 are the two means and value 4 is the sigma shared by both peaks.
tlmx *param_dualdirac_pdf(tnode *format, double sdfact, int64_t points, double dx) {
  tlmx *m = dualdirac_pdf_grid(param_value_num(format, 2), param_value_num(format, 3),
                               param_value_num(format, 4), sdfact, points, dx);
  pdf_normalize_col1(m);
  return m;
}

tlmx *param_djrj_pdf(tnode *format, double sdfact, int64_t points, double dx) {
  return djrj_pdf_grid(param_value_num(format, 2), param_value_num(format, 3),
                       param_value_num(format, 4), sdfact, points, dx);
}

// --- grids on numbers ---

tlmx *values_by_step(double min, double max, double step) {
  if (!(min <= max) || step < 0.0) return nullptr;
  if (step == 0.0) return tlmx_from_column(&min, 1, kPdfMaxRows);
  std::vector<double> values = pdf_grid::stepped_positions(min, max, step);
  return tlmx_from_column(values.data(), std::ssize(values), kPdfMaxRows);
}

// Dividing by n - 1 puts the last value at max: 0 to 1 with 5 points steps by 0.25. The positions
// are summed up, so the last one may miss max by rounding.
tlmx *values_evenly(double min, double max, int64_t n) {
  if (n <= 1 || n > kPdfMaxRows) return nullptr;
  const double step = (max - min) / static_cast<double>(n - 1);
  std::vector<double> values(static_cast<size_t>(n));
  double x = min;
  for (double &value : values) {
    value = x;
    x += step;
  }
  return tlmx_from_column(values.data(), std::ssize(values), kPdfMaxRows);
}

// With a positive dx the point count follows from the width and the points argument is overridden:
// sigma 0.125, sdfact 8 and dx 0.03125 give 2 / 0.03125 + 1 = 65 rows. At least 32 rows are made,
// so a narrow Gaussian reaches further than sdfact sigmas. Without dx the points fix the step
// instead. An oversized count is refused before anything is allocated.
tlmx *gauss_pdf_grid(double sigma, double mean, double sdfact, int64_t points, double dx) {
  if (points <= 10) points = kDefaultPoints;
  if (!(sigma > 0.0)) return nullptr;
  if (dx > 0.0)
    points = std::max<int64_t>(sat_i64(2.0 * sdfact * sigma / dx + 1.0), 32);
  else
    dx = 2.0 * sdfact * sigma / static_cast<double>(points - 1);
  if (!(dx > 0.0) || points > kPdfMaxRows) return nullptr;
  tlmx *m = new_table(points, 2);
  if (!m) return nullptr;
  pdf_grid::fill_centred(m, 0, points / 2 - 1, mean, dx);
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    tlmx_set(m, r, 1, gauss_density(tlmx_get(m, r, 0), sigma, mean));
  return m;
}

tlmx *dualdirac_pdf_grid(double m1, double m2, double sigma, double sdfact, int64_t points,
                         double dx) {
  if (!(sigma > 0.0)) return nullptr;
  // Without a step, the point count divides the distance between the means, not the whole table,
  // so m2 must then lie above m1.
  if (!(dx > 0.0)) dx = (m2 - m1) / static_cast<double>(points > 10 ? points : kDefaultPoints);
  if (!(dx > 0.0)) return nullptr;
  // The tail is cut to whole steps so that the grid, which starts at m1 - reach, passes through
  // m1. With sdfact 8, sigma 0.1 and dx 0.03 the reach is 26 steps, or 0.78 instead of 0.8.
  const double reach = static_cast<double>(sat_i64(sdfact * sigma / dx)) * dx;
  std::vector<double> positions = pdf_grid::stepped_positions(m1 - reach, m2 + reach, dx);
  if (positions.empty()) return nullptr;
  tlmx *m = new_table(static_cast<int64_t>(positions.size()), 2);
  for (size_t r = 0; m && r < positions.size(); ++r) {
    tlmx_set(m, static_cast<int32_t>(r), 0, positions[r]);
    tlmx_set(m, static_cast<int32_t>(r), 1, gauss2_density(positions[r], sigma, m1, sigma, m2));
  }
  return m;
}

tlmx *djrj_pdf_grid(double min_dj, double max_dj, double sigma, double sdfact, int64_t points,
                    double dx) {
  if (points < 10) points = kDefaultPoints;
  const double abs_min = std::fabs(min_dj), abs_max = std::fabs(max_dj);
  if (sigma > 0.0)
    sdfact = std::max({sdfact, abs_min / sigma, abs_max / sigma});
  else
    sdfact = 3.0;
  const double span =
      abs_min > abs_max ? 2.0 * (sigma * sdfact - min_dj) : 2.0 * (sigma * sdfact + max_dj);
  if (dx > 0.0)
    points = sat_i64(span / dx + 1.0);
  else
    dx = span / static_cast<double>(points - 1);
  if (!(dx > 0.0) || points < 1 || points > kPdfMaxRows) return nullptr;

  const int64_t centre = points / 2 - 1;
  obj_owned<tlmx> kernel(djrj_kernel(points, centre, dx, min_dj, max_dj, sigma, sdfact));
  if (!kernel) return nullptr;

  tlmx *m = new_table(tlmx_rows(kernel.get()), 2);
  if (!m) return nullptr;
  pdf_grid::fill_centred(m, 0, centre, 0.0, dx);
  for (int32_t r = 0; r < tlmx_rows(m); ++r) tlmx_set(m, r, 1, tlmx_get(kernel.get(), r, 0));
  pdf_normalize_col1(m);
  return m;
}

// --- strings ---

celltbl *param_string_list(tnode *param) {
  tnode *format = tree_find_child(param, "Format");
  if (!format || str_icmp(tree_nth_string(tree_find_child(param, "type"), 1), "string") != 0)
    return nullptr;
  if (value_count(format) < 2) return nullptr;
  celltbl *table = celltbl_new(nullptr);
  tnode *cursor = nullptr;
  tree_first_string(format, &cursor);  // the keyword
  int32_t col = 0;
  for (const char *s = tree_next_string(&cursor); table && s; s = tree_next_string(&cursor))
    if (!celltbl_set_text(table, 0, col++, s)) {
      obj_release(table);
      return nullptr;
    }
  return table;
}
