/*
 * Turns the source lists of a channel tree into a loaded, trimmed and numbered set of responses.
 * Each source passes through substitution and loading first; the steps after that work on the
 * whole set and depend on their order: trimming, choosing the primary, dropping crosstalk drivers,
 * logging ratios, numbering. The steps share no state but the tree itself, where child lists such
 * as the primary mark or the settling start carry results from one step to the next, and the log,
 * which carries errors.
 */
#include "channel/src_set.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "channel/imp_impl.h"
#include "channel/imp_src.h"
#include "channel/pulse_metrics.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_sub.h"

namespace {

using fltspec::log_of;
using fltspec::Text;
using imp_impl::name_of;
using imp_impl::response_atom;
using imp_impl::response_of;
using imp_impl::sources_of;

// The mere presence of the child counts; its value is not read.
bool is_marked(tnode *source) { return tree_find_child(source, "primary") != nullptr; }

// The string values of the list (atoms, in order).
std::vector<tnode *> string_values(tnode *list) {
  // The atoms still belong to the list, so these pointers hold only until the list releases them.
  std::vector<tnode *> strings;
  tnode *cursor = nullptr;
  for (tnode *v = tree_first_value(list, &cursor); v; v = tree_next_value(&cursor))
    if (tree_string(v)) strings.push_back(v);
  return strings;
}

// Puts a new string atom of text in the place of the atom; nothing when either is missing.
void replace_string(tnode *list, tnode *atom, tnode *with) {
  if (!atom || !with) return;
  // A new atom is made from the text, so the substitution table keeps its own and can serve again.
  tnode *fresh = tree_new_string(tree_string(with));
  if (!fresh) return;
  tree_replace(list, atom, fresh);
  // The swap only unlinks the old atom; it is released here, after the new one is in place.
  obj_release(atom);
}

// Every value of list removed, copies of every value of the substitution appended.
void replace_all(tnode *list, tnode *substitution) {
  // The values are gathered before any is removed, so the cursor never walks a list that is being
  // changed.
  std::vector<tnode *> values;
  tnode *cursor = nullptr;
  for (tnode *v = tree_first_value(list, &cursor); v; v = tree_next_value(&cursor))
    values.push_back(v);
  for (tnode *v : values) tree_remove(list, v);
  for (tnode *v = tree_first_value(substitution, &cursor); v; v = tree_next_value(&cursor))
    tree_append_node(list, tree_copy(v));
}

// The impfile and primchan_impfile lists of the source that exist, in that order.
std::vector<tnode *> impulse_lists(tnode *source) {
  std::vector<tnode *> lists;
  for (const char *name : {"impfile", "primchan_impfile"})
    if (tnode *list = tree_find_child(source, name)) lists.push_back(list);
  return lists;
}

// The response of the list cut to its rows from n on, re-based in time, its first value kept.
void cut_response(tnode *list, tnode *atom, int64_t n) {
  auto *response = static_cast<tlmx *>(tree_userdata(atom));
  const int32_t rows = tlmx_rows(response);
  // A start at or beyond the end leaves the response whole. The test also comes before the
  // narrowing cast of n below.
  if (n >= rows) return;
  obj_owned<tlmx> cut(
      tlmx_sub(response, static_cast<int32_t>(n), rows - 1, 0, tlmx_cols(response) - 1));
  if (!cut) return;
  tbl_axis_from_zero(cut.get());
  // Only column 1 gets its old starting value back. With 10 rows and n = 3, rows 3 to 9 remain,
  // and the new row 0 holds time 0 and the value of the old row 0.
  tlmx_set(cut.get(), 0, 1, tlmx_get(response, 0, 1));
  tnode *fresh = tree_new_userdata(cut.get(), obj_release);
  if (!fresh) return;
  // The matrix passes to the list only once its atom exists; on the earlier returns obj_owned
  // still frees it.
  obj_set_owner(cut.release(), list);
  tree_replace(list, atom, fresh);
  obj_release(atom);
}

// The last marked source, or NULL.
tnode *last_marked(const std::vector<tnode *> &sources) {
  tnode *marked = nullptr;
  for (tnode *s : sources)
    if (is_marked(s)) marked = s;
  return marked;
}

// With more than one source: "0" for the primary src_mark_primary took, 1, 2, ... for the others
// in list order. Another marked source would collide with the primary at id 0, so it is numbered
// too, with a WARNING.
void assign_ids(tnode *root) {
  // Sources A, B and C with B as primary get the ids 1, 0 and 2. The id is stored in the impfile
  // list, not in the source itself.
  const std::vector<tnode *> sources = sources_of(root);
  if (sources.size() <= 1) return;
  tnode *primary = last_marked(sources);
  int64_t next = 1;
  for (tnode *s : sources) {
    tnode *impfile = tree_find_child(s, "impfile");
    if (s == primary) {
      tree_add_child_value(impfile, "id", "0");
      continue;
    }
    const int64_t id = next++;
    Text text(str_printf("%lld", static_cast<long long>(id)));
    if (is_marked(s))
      msg_report(log_of(root), "WARNING",
                 " Source '%s' is marked primary, but the primary tx is '%s'; its id is '%s'",
                 name_of(s), name_of(primary), text.c_str());
    tree_add_child_value(impfile, "id", text.c_str());
  }
}

// The energies of `pulse_isi_ratio_ui` of a response over one-UI windows.
void energies(tlmx *response, double bitp, double *signal, double *interference) {
  *signal = 0.0;
  *interference = 0.0;
  pulse_isi_ratio_ui(response, bitp, 0, signal, interference);
}

// The ratio is turned into text with the run's number format first, so the message format must
// take a string (%s), not a number.
void report_ratio(tnode *log, const char *format, double ratio) {
  Text text(str_printf(num_format(), ratio));
  msg_report(log, "INFO", format, text.c_str());
}

}  // namespace

int imp_sources_compile(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  tnode *log = log_of(root);
  for (tnode *source : sources_of(root)) {
    tnode *impfile = tree_find_child(source, "impfile");
    if (!impfile) {
      msg_report(log, "ABORT", " No impulse information for source '%s'", name_of(source));
      return 0;
    }
    imp_substitute(impfile);
    // imp_substitute returns nothing, so a mismatch shows only as an ABORT in the log, which has
    // to be checked before loading.
    if (log_has_abort(root) || !imp_source_load(impfile)) return 0;
    tnode *main_channel = tree_find_child(source, "primchan_impfile");
    if (main_channel && !imp_source_load(main_channel)) return 0;
  }
  // Trimming comes before the primary is chosen, so that areas are measured on the cut responses
  // and main channels copied from the primary are already cut.
  imp_trim_start(root);
  src_mark_primary(root, 1);

  const std::vector<tnode *> sources = sources_of(root);
  // Every source without a mark goes, which is why the primary must have been marked before. The
  // loop runs over a separate vector, so removing from the tree does not disturb it.
  if (sources.size() > 1 && tree_find_child(options_controls(root), "xtalk_ignore")) {
    for (tnode *s : sources) {
      if (is_marked(s)) continue;
      msg_report(log, "INFO", "\n   switch 'xtalk_ignore' found. deleting xtalk driver '%s'",
                 name_of(s));
      tree_remove(imp_impl::sources_list(root), s);
    }
  }
  // Ratios and ids come after the removal: dropped drivers add no crosstalk energy and leave no
  // gaps in the numbering.
  src_sir_report(root);
  assign_ids(root);
  return 1;
}

void imp_substitute(tnode *list) {
  tnode *source = imp_impl::source_of(list);
  const char *name = tree_name(source);
  tnode *table = tree_find_child(options_controls(list), "impfile");
  tnode *substitution = tree_find_child(table, name);
  if (!substitution) return;
  // Only string atoms count as file names; the case chosen below depends on how many each side
  // has.
  const std::vector<tnode *> own = string_values(list);
  const std::vector<tnode *> given = string_values(substitution);
  const size_t a = own.size(), b = given.size();
  if (a < 1 || b < 1) return;
  tnode *log = log_of(list);
  Text line(tree_to_line(table));
  msg_report(log, "INFO", "Imp Substitution , impulse in '%s' being replaced with contents '%s'",
             name, line.c_str());
  if (tree_find_child(substitution, "totalreplace")) {
    msg_report(log, "INFO", "Imp Subst totally replacing '%s' impulse", name);
    replace_all(list, substitution);
  } else if (b == 1 && tree_find_child(substitution, "type")) {
    // A single file with its own type describes a complete impulse, so the old values go as a
    // whole, however many there were.
    replace_all(list, substitution);
  } else if (a == 1 && b > 1) {
    msg_report(log, "ABORT",
               "Imp Subst Syntax error; the number of files specified for '%s' in '%s' is "
               "incorrect",
               name, line.c_str());
  } else if (b != 1 || a <= 1) {
    // Reached with one file on both sides or several on both. Own files a, b, c and given files x,
    // y become x, y, c: names after the second stay.
    replace_string(list, own[0], given[0]);
    if (a > 1 && b > 1) replace_string(list, own[1], given[1]);
  } else {
    // One given file against several own ones replaces the second: a, b with x becomes a, x.
    replace_string(list, own[1], given[0]);
  }
}

int imp_trim_start(tnode *node) {
  tnode *trim = tree_find_child2(options_controls(node), "relerr", "trimimpstart");
  if (!trim) return 0;
  // A value under the switch selects one common cut. Starts of 40 and 25 rows then cut both
  // responses by 25, which keeps their timing relative to each other; without a value each is cut
  // by its own start.
  const bool common = tree_value_count(trim) > 0;
  const std::vector<tnode *> sources = sources_of(node);
  int64_t common_start = 0;
  bool found = false;
  for (tnode *s : sources)
    for (tnode *list : impulse_lists(s))
      if (tnode *start = tree_find_child(list, "relerr_start")) {
        const int64_t n = sat_i64(tree_value_number(start));
        // The found flag lets the first start be taken whatever its size; comparing with the
        // initial 0 alone would never accept a positive one.
        if (!found || n < common_start) common_start = n;
        found = true;
      }
  for (tnode *s : sources) {
    for (tnode *list : impulse_lists(s)) {
      tnode *own = tree_find_child(list, "relerr_start");
      const int64_t n = common ? common_start : sat_i64(tree_value_number(own));
      tnode *atom = response_atom(list);
      // A list without a loaded response is passed over and keeps its settling start.
      if (!atom) continue;
      if (n > 0) cut_response(list, atom, n);
      tree_remove(list, own);
    }
  }
  return 1;
}

int src_mark_primary(tnode *node, int copy) {
  tnode *root = tree_root(node);
  const std::vector<tnode *> sources = sources_of(root);
  if (sources.size() <= 1) {
    if (!sources.empty() && !is_marked(sources[0])) tree_get_or_add(sources[0], "Primary");
    return 1;
  }
  tnode *log = log_of(root);
  const char *root_name = name_of(root);
  tnode *primary = last_marked(sources);
  if (!primary) {
    msg_report(log, "WARNING", " Primary tx is not explicitly identified ");
    primary = src_find_primary(root);
    if (!primary) {
      msg_report(log, "ABORT", " Unable to identify primary tx");
      return 0;
    }
    msg_report(log, "INFO", " primary channel has been identified as '%s->%s'", name_of(primary),
               root_name);
    // The mark is written into the tree so that later steps, which look only for the mark, agree
    // on this choice.
    tree_get_or_add(primary, "Primary");
  }
  for (tnode *s : sources) {
    if (s == primary || tree_find_child(s, "primchan_impfile")) continue;
    msg_report(log, "WARNING", " No primary channel information for xtalk driver '%s'", name_of(s));
    if (!copy) continue;
    msg_report(log, "WARNING",
               " '%s' is a xtalk driver without its own main channel information; assuming its "
               "main channel identical to the primary channel represented by '%s->%s'",
               name_of(s), name_of(primary), root_name);
    if (tnode *main_channel = tree_copy(tree_find_child(primary, "impfile"))) {
      // The copy still bears the name impfile; it must be renamed before it is added, or the
      // source would have two lists of that name.
      tree_set_name(main_channel, "primchan_impfile");
      tree_append_node(s, main_channel);
    }
  }
  return 1;
}

tnode *src_find_primary(tnode *node) {
  const std::vector<tnode *> sources = sources_of(node);
  if (sources.size() == 1) return sources[0];
  for (tnode *s : sources)
    if (is_marked(s)) return s;
  tnode *best = nullptr;
  double best_area = 0.0;
  for (tnode *s : sources) {
    // The absolute area lets an inverted pulse qualify: areas 0.2, -0.5 and 0.5 choose the second
    // source, since the equal third is not strictly larger.
    const double area = std::fabs(imp_impl::area_of(response_of(tree_find_child(s, "impfile"))));
    if (area > best_area) {
      best = s;
      best_area = area;
    }
  }
  return best;
}

int src_sir_report(tnode *node) {
  tnode *root = tree_root(node);
  tnode *primary = src_find_primary(root);
  tlmx *response = response_of(tree_find_child(primary, "impfile"));
  double bitp = tree_child_number(primary, "bitp");
  // Written as a negated comparison so that NaN also falls back to the root's bit period.
  if (!(bitp > 0.0)) bitp = tree_child_number(root, "bitp");
  if (!primary || !response || !(bitp > 0.0)) return 0;
  double signal = 0.0, interference = 0.0;
  energies(response, bitp, &signal, &interference);
  double xtalk = 0.0;
  for (tnode *s : sources_of(root)) {
    tlmx *other = s == primary ? nullptr : response_of(tree_find_child(s, "impfile"));
    if (!other) continue;
    double in = 0.0, out = 0.0;
    energies(other, bitp, &in, &out);
    // All energy of another source disturbs the primary, so both its parts are added. Signal 8,
    // interference 2 and crosstalk 2 log the ratios 4, 2 and 0.25.
    xtalk += in + out;
  }
  tnode *log = log_of(root);
  report_ratio(log, " primary channel signal to interference ratio = '%s'", signal / interference);
  if (xtalk > 0.0) {
    report_ratio(log, " signal to interference ratio including xtalk = '%s'",
                 signal / (interference + xtalk));
    report_ratio(log, " xtalk to signal ratio = '%s'", xtalk / signal);
  }
  return 1;
}
