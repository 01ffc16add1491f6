#include "engine/hss_cte.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/path.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/cplx.h"
#include "numerics/poly.h"
#include "numerics/tlmx.h"

namespace {

using tree_owned = obj_owned<tnode>;
using tlmx_owned = obj_owned<tlmx>;

// A line that carries no item: empty, a '#' comment, or nothing but blanks and line ends.
bool line_is_skipped(std::string_view line) {
  if (line.empty() || line.front() == '#') return true;
  return line.find_first_not_of(" \r\n") == std::string_view::npos;
}

// The item lines of the text, in order. Lines end at '\n' or '\r'.
std::vector<std::string_view> item_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line_is_skipped(line)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Appends line as a string value of list; 0 when it cannot be made.
bool add_text(tnode *list, std::string_view line) {
  std::string text(line);
  tnode *atom = tree_new_string(text.c_str());
  if (!atom) return false;
  tree_append_node(list, atom);
  return true;
}

// Reads a count line, then up to 2 x count value lines (as many as remain) into a new list name.
// The count only bounds the loop: the list grows with the lines there are.
tnode *read_pairs(const std::vector<std::string_view> &lines, size_t &at, const char *name) {
  tree_owned list(tree_new_list(name));
  if (!list) return nullptr;
  if (at >= lines.size()) return list.release();
  const int64_t count = str_atoi(std::string(lines[at++]).c_str());
  for (int64_t i = 0; i < 2 * count && at < lines.size(); ++i)
    if (!add_text(list.get(), lines[at++])) return nullptr;
  return list.release();
}

std::string index_text(int64_t index) { return std::to_string(index); }

// The values of list, read pairwise (real part, imaginary part) into a complex column; NULL when
// the list has none. ok is cleared for a value that is not finite or exhaustion.
tlmx *complex_column(tnode *list, bool &ok) {
  std::vector<double> values;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text; text = tree_next_string(&cursor)) {
    const double value = num_parse(text);
    if (!std::isfinite(value)) {
      ok = false;
      return nullptr;
    }
    values.push_back(value);
  }
  if (values.empty()) return nullptr;
  if (values.size() % 2) values.push_back(0.0);
  const int64_t rows = int64_t(values.size() / 2);
  tlmx *column = tlmx_new_checked(rows, 1, 1, nullptr, kTlmxMaxElements);
  if (!column) {
    ok = false;
    return nullptr;
  }
  for (int64_t row = 0; row < rows; ++row) {
    cplx value{values[size_t(2 * row)], values[size_t(2 * row + 1)]};
    tlmx_set_c(column, int32_t(row), 0, &value);
  }
  return column;
}

// The monic polynomial of the roots; 1 for an empty set of roots.
tlmx *monic_of(tlmx *roots) {
  if (roots) return poly_from_roots(roots);
  const double one = 1.0;
  return tlmx_new_fill(1, 1, one);
}

// Appends (name (0 (r ..) (i ..)) (1 ...)) of the rows of column 0 of values to list; with no
// values, the one row 0 + 0i. 0 for a value that is not finite or exhaustion.
bool add_complex_rows(tnode *list, const char *name, tlmx *values) {
  tnode *rows = tree_get_or_add(list, name);
  if (!rows) return false;
  const int32_t count = values ? tlmx_rows(values) : 1;
  for (int32_t row = 0; row < count; ++row) {
    cplx value{0.0, 0.0};
    if (values) tlmx_get_c(&value, values, row, 0);
    if (!std::isfinite(value.re) || !std::isfinite(value.im)) return false;
    tnode *entry = tree_get_or_add(rows, index_text(row).c_str());
    text_owned re(str_printf("%lg", value.re)), im(str_printf("%lg", value.im));
    if (!entry || !re || !im || !tree_set_child_value(entry, "r", re.get()) ||
        !tree_set_child_value(entry, "i", im.get()))
      return false;
  }
  return true;
}

bool add_count(tnode *list, const char *name, int64_t count) {
  text_owned text(str_printf("%ld", long(count)));
  return text && tree_set_child_value(list, name, text.get());
}

// One "prfilter" entry: the partial fractions of the stage's zeros over its poles.
bool add_stage(tnode *prfilter, int64_t index, tnode *stage) {
  bool ok = true;
  tlmx_owned poles(complex_column(tree_find_path(stage, "poles"), ok));
  tlmx_owned zeros(complex_column(tree_find_path(stage, "zeros"), ok));
  if (!ok) return false;
  tlmx *roots = nullptr, *direct = nullptr, *residues = nullptr;
  if (poles && zeros) {
    residues = poly_residues_from_roots(poles.get(), zeros.get(), &roots, &direct);
  } else {
    tlmx_owned num(monic_of(zeros.get())), den(monic_of(poles.get()));
    residues = poly_residues(num.get(), den.get(), &roots, &direct);
  }
  tlmx_owned owned_roots(roots), owned_direct(direct), owned_residues(residues);
  const int64_t npole = poles ? tlmx_rows(poles.get()) : 0;
  // Pole j is written as the root its residue belongs to; the file's own poles stand when the
  // roots could not be had.
  tlmx *pole_rows = roots && tlmx_rows(roots) == npole ? roots : poles.get();
  tnode *entry = tree_get_or_add(prfilter, index_text(index).c_str());
  if (!entry || !add_count(entry, "npole", npole)) return false;
  if (pole_rows && !add_complex_rows(entry, "pole", pole_rows)) return false;
  if (!add_complex_rows(entry, "residue", residues)) return false;
  if (!add_count(entry, "nk", direct ? tlmx_rows(direct) : 1)) return false;
  return add_complex_rows(entry, "k", direct);
}

// The configuration's log, reached from any node of it.
tnode *config_log(tnode *node) { return files_entry(node, "log"); }

// The last component of path, cut at '/' or '\'.
std::string last_component(const char *path) {
  std::string_view text(path);
  const size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

}  // namespace

tnode *hss_read_cte(const char *path) {
  if (!path) return nullptr;
  obj_owned<stream> input(stream_from_file(path));
  if (!input) return nullptr;
  try {
    std::string_view text(input->buffer ? input->buffer : "", size_t(input->length));
    const std::vector<std::string_view> lines = item_lines(text);
    if (lines.empty()) return nullptr;
    tree_owned cte(tree_new_list("cte"));
    if (!cte) return nullptr;
    size_t at = 0;
    for (int64_t index = 0; at < lines.size(); ++index) {
      tnode *stage = tree_get_or_add(cte.get(), index_text(index).c_str());
      if (!stage || !tree_set_child_value(stage, "dcg", std::string(lines[at++]).c_str()))
        return nullptr;
      tnode *poles = read_pairs(lines, at, "poles");
      if (!poles) return nullptr;
      tree_append_node(stage, poles);
      tnode *zeros = read_pairs(lines, at, "zeros");
      if (!zeros) return nullptr;
      tree_append_node(stage, zeros);
    }
    return cte.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tnode *hss_cte_to_poleres(tnode *cte) {
  if (!cte) return nullptr;
  try {
    tree_owned out(tree_new_list("cte"));
    if (!out) return nullptr;
    tnode *nfilter = tree_get_or_add(out.get(), "nfilter");
    tnode *prfilter = tree_get_or_add(out.get(), "prfilter");
    if (!nfilter || !prfilter) return nullptr;
    int64_t stages = 0;
    tnode *cursor = nullptr;
    for (tnode *stage = tree_first_sublist(cte, &cursor); stage;
         stage = tree_next_sublist(&cursor), ++stages)
      if (!add_stage(prfilter, stages, stage)) return nullptr;
    if (stages == 0 || !add_count(out.get(), "nfilter", stages)) return nullptr;
    return out.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *hss2ami_rxcte(const char *path, tnode *map_entry) {
  if (!path || !map_entry) return nullptr;
  tnode *root = tree_root(map_entry);
  const char *config_name = tree_name(root);
  if (!config_name) return nullptr;
  tree_owned cte(hss_read_cte(path));
  if (!cte) return nullptr;
  tree_owned poleres(hss_cte_to_poleres(cte.get()));
  if (!poleres) {
    msg_report(config_log(root), "WARNING", " Unable to convert '%s'", path);
    return nullptr;
  }
  try {
    const std::string file = std::string(config_name) + "_" + last_component(path) + ".ace";
    const char *directory =
        tree_value_text(tree_find_child(tree_find_path(root, "hfg"), "hss2amiconvpath"));
    text_owned out_path(directory ? path_join(file.c_str(), directory)
                                  : path_make_absolute(file.c_str()));
    if (!out_path) return nullptr;
    if (!tree_write_file(poleres.get(), out_path.get(), "w")) {
      msg_report(config_log(root), "WARNING", " Unable to write '%s'", out_path.get());
      return nullptr;
    }
    return out_path.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
