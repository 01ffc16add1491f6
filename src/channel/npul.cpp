#include "channel/npul.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "channel/ctle_build.h"
#include "channel/ctlecode.h"
#include "channel/fltspec_impl.h"
#include "channel/step_tree_impl.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/rbmap.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/blkflt.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_text.h"

namespace {

using fltspec::log_of;
using fltspec::new_table;
using step_tree::dense_copy;
using step_tree::matrix_of;
using step_tree::remove_children;
using step_tree::table_list;

constexpr char kExtracted[] = "extractednpul";
constexpr char kExtractedM[] = "extractednpul_m";
constexpr char kPrepared[] = "tmpmx";
// The state's code of the last selection before the first one.
constexpr int64_t kNoCode = INT64_MIN;
constexpr char kInputScale[] = "npul_input_scale";

// Prepares every level of an extracted tree (steps 1 to 8 of `npul_compact`), the near-duplicates
// dropped with drop_duplicates set. 1; 0 when the time step or the tree's "dt" is not positive.
int compact_levels(tnode *root, tnode *extracted, bool drop_duplicates);

// --- records ---

npul_set *set_new(double level, tlmx *impulse, tnode *level_node) {
  auto *set = static_cast<npul_set *>(mem_calloc(1, sizeof(npul_set)));
  if (!set) {
    obj_release(impulse);
    return nullptr;
  }
  obj_set_hooks(set, npul_set_free);
  set->level = level;
  set->impulse = impulse;
  set->level_node = level_node;
  return set;
}

npul_code_table *code_table_new(int32_t code) {
  auto *table = static_cast<npul_code_table *>(mem_calloc(1, sizeof(npul_code_table)));
  if (!table) return nullptr;
  obj_set_hooks(table, npul_code_table_free);
  table->code = code;
  table->input_scale = 1.0;
  return table;
}

int code_table_compare(const void *a, const void *b) {
  const int32_t x = static_cast<const npul_code_table *>(a)->code;
  const int32_t y = static_cast<const npul_code_table *>(b)->code;
  return x > y ? 1 : (x < y ? -1 : 0);
}

void release_code_table(void *rec) { obj_release(rec); }

npul_code_table *find_table(npul_state *state, int32_t code) {
  npul_code_table probe{};
  probe.code = code;
  return static_cast<npul_code_table *>(rbmap_find_with(state->tables, &probe, code_table_compare));
}

// --- settings read once per block ---

// The controls the selection reads, looked up once so that a sample costs no tree search.
struct Settings {
  tnode *controls = nullptr;
  bool has_max = false, has_min = false;
  double max_abs = 0.0, min_abs = 0.0;
  bool abs_input = false;
  bool feedback = false;
  bool continuous = false;
  bool use_p = false, use_m = false, reverse_pm = false;  // the choice between a set's pulses
  bool code_flush = false;  // a code change makes the next selection switch, immediately
  const char *format = nullptr;  // the root's precision format, for the trace
};

Settings settings_of(tnode *tree) {
  Settings s;
  s.controls = options_controls(tree);
  tnode *max_node = tree_find_child(s.controls, "npul_max_abs_input");
  tnode *min_node = tree_find_child(s.controls, "npul_min_abs_input");
  s.has_max = max_node != nullptr;
  s.has_min = min_node != nullptr;
  s.max_abs = tree_value_number(max_node);
  s.min_abs = tree_value_number(min_node);
  s.abs_input = tree_find_child(s.controls, "npul_abs_input") != nullptr;
  s.feedback = tree_find_child(s.controls, "sim_imp_feedback_out") != nullptr;
  s.continuous = tree_find_child(s.controls, "sim_replaceimp_cont") != nullptr;
  s.use_p = tree_find_child(s.controls, "npul_use_p") != nullptr;
  s.use_m = tree_find_child(s.controls, "npul_use_m") != nullptr;
  s.reverse_pm = tree_find_child(s.controls, "npul_reverse_pm") != nullptr;
  s.code_flush = tree_find_child(s.controls, "npul_code_flush") != nullptr;
  return s;
}

// --- input conditioning ---

// Input conditioning (steps 3 and 5 of a selection) from local copies of what it reads, so that
// the walk over a block keeps it in registers.
class Conditioning {
 public:
  Conditioning(const npul_code_table *table, const Settings &s)
      : scale_(table->input_scale),
        gain_abs_(table->absolute_input != 0),
        rows_(table->gain ? table->gain->rows : 0),
        level_(table->gain ? static_cast<const double *>(table->gain->data) : nullptr),
        value_(level_ ? level_ + rows_ : nullptr),
        slope_(table->gain_slope),
        has_max_(s.has_max),
        has_min_(s.has_min),
        abs_input_(s.abs_input),
        max_abs_(s.max_abs),
        min_abs_(s.min_abs) {}

  // x times the input multiplier b: the scale times the gain at x (|x| with "absin").
  double scaled(double x) const { return x * scale_ * gain(gain_abs_ ? std::fabs(x) : x); }
  // The clamps (each replacing c by the positive bound), then |c| with "npul_abs_input".
  double bounded(double c) const {
    if (has_max_ && std::fabs(c) > max_abs_) c = max_abs_;
    if (has_min_ && std::fabs(c) < min_abs_) c = min_abs_;
    return abs_input_ ? std::fabs(c) : c;
  }

 private:
  // The gain table at x: linear between the rows, the end values held; the segment slopes are
  // the table's own, so a sample costs no division. 1 without a table.
  double gain(double x) const {
    if (rows_ == 0) return 1.0;
    if (!(x > level_[0])) return value_[0];
    if (!(x < level_[rows_ - 1])) return value_[rows_ - 1];
    // The gain tables hold a few levels: a scan beats a search.
    int32_t j = 0;
    if (rows_ > 8)
      j = static_cast<int32_t>(std::upper_bound(level_, level_ + rows_, x) - level_) - 1;
    else
      while (level_[j + 1] <= x) ++j;
    return value_[j] + (x - level_[j]) * slope_[j];
  }

  double scale_;
  bool gain_abs_;
  int32_t rows_;
  const double *level_, *value_, *slope_;
  bool has_max_, has_min_, abs_input_;
  double max_abs_, min_abs_;
};

// The last set whose level is not above c, searched from start; 0 below the first level.
int32_t find_index(const npul_code_table *table, int32_t start, double c) {
  const int32_t n = static_cast<int32_t>(table->count);
  int32_t i = std::clamp(start, int32_t{0}, n - 1);
  while (i + 1 < n && table->sets[i + 1]->level <= c) ++i;
  while (i > 0 && table->sets[i]->level > c) --i;
  return i;
}

void trace_value(FILE *trace, const char *format, double value) {
  std::fprintf(trace, format, value);
}

// The impulse at the filter's length, made once per pulse and length into *cache.
tlmx *fitted_impulse(tlmx *impulse, tlmx **cache, int64_t taps) {
  if (impulse->rows == taps) return impulse;
  if (*cache && (*cache)->rows == taps) return *cache;
  obj_release(*cache);
  *cache = nullptr;
  obj_owned<tlmx> fitted(new_table(taps, 1));
  if (!fitted) return nullptr;
  const double *from = mx_col(impulse, 0);
  const int64_t rows = impulse->rows;
  double *to = mx_col(fitted.get(), 0);
  for (int64_t r = 0; r < taps; ++r) to[r] = from[std::min(r, rows - 1)];
  *cache = fitted.release();
  return *cache;
}

// Whether a switch to set installs its second ("m") pulse: with "npul_use_p" the first, with
// "npul_use_m" the second; otherwise the first when the new level is larger in magnitude than the
// current set's, the second when it is not, and the first with no current set; "npul_reverse_pm"
// swaps the last two rules. A set without a second pulse installs its first.
bool installs_m(const npul_state *state, const Settings &s, const npul_code_table *table,
                const npul_set *set) {
  if (!set->impulse_m || s.use_p) return false;
  if (s.use_m) return true;
  const int32_t current = state->current;
  bool first = true;
  if (state->filter && current >= 0 && current < table->count)
    first = std::fabs(set->level) > std::fabs(table->sets[current]->level);
  return s.reverse_pm ? first : !first;
}

// The table the selection reads: the current one, built when there is none.
npul_code_table *table_of(tnode *tree, npul_state *state) {
  return state->table ? state->table : npul_code_table_get(tree);
}

// The conditioned level c of input x (steps 2 to 5 of a selection): scaled, through the input
// RC filter, bounded; with the first four trace fields.
double conditioned_level(const Conditioning &cond, npul_state *state, const char *format,
                         double x) {
  FILE *trace = state->trace;
  const double scaled = cond.scaled(x);
  const double filtered = state->in_rc ? tdflt_run(state->in_rc, scaled) : scaled;
  const double c = cond.bounded(filtered);
  if (trace) {
    trace_value(trace, format, x);
    for (double field : {scaled, filtered, c}) {
      std::fputc('\t', trace);
      trace_value(trace, format, field);
    }
  }
  return c;
}

// Steps 6 to 9 of a selection at the conditioned level c: the index (ending the trace line), and
// the filter's impulse set or replaced when it changes.
int switch_to_level(npul_state *state, const Settings &s, npul_code_table *table, double c,
                    double *run_start, int64_t pending) {
  const int32_t index = find_index(table, state->current < 0 ? 0 : state->current, c);
  if (FILE *trace = state->trace) {
    std::fprintf(trace, "\t%ld\n", static_cast<long>(index));
    std::fflush(trace);
  }
  // A code change since the last selection switches even at an unchanged index.
  const bool flush = s.code_flush && state->filter && state->last_code != table->code;
  state->last_code = table->code;
  if (state->filter && index == state->current && !flush) return 0;
  npul_set *set = table->sets[index];
  const bool second = installs_m(state, s, table, set);
  tlmx *pulse = second ? set->impulse_m : set->impulse;
  if (state->filter) {
    if (pending > 0 && run_start) blkflt_run(state->filter, run_start, pending);
    tlmx *impulse = fitted_impulse(pulse, second ? &set->fitted_m : &set->fitted,
                                   state->filter->impulse->rows);
    const bool immediate = flush || state->immediate_once;
    if (!blkflt_set_impulse(state->filter, impulse, s.continuous && !immediate ? 1 : 0)) return 0;
    state->immediate_once = 0;
  } else {
    state->filter = blkflt_new(0.0, mx_col(pulse, 0), pulse->rows);
    if (!state->filter) return 0;
  }
  state->current = index;
  return 1;
}

// One selection with the settings already read.
int select_set(tnode *tree, npul_state *state, const Settings &s, double x, double *run_start,
               int64_t pending) {
  npul_code_table *table = table_of(tree, state);
  if (!table || table->count < 1) return 0;
  const double c = conditioned_level(Conditioning(table, s), state, s.format, x);
  return switch_to_level(state, s, table, c, run_start, pending);
}

// The levels c for which the selection keeps the current set: lo <= c < hi. Empty while no
// filter or no current set exists.
struct Keep {
  double lo = 0.0, hi = 0.0;
};

Keep keep_range(const npul_state *state, const npul_code_table *table) {
  Keep keep;
  const int32_t i = state->current;
  if (!state->filter || i < 0 || i >= table->count) return keep;
  keep.lo = i == 0 ? -HUGE_VAL : table->sets[i]->level;
  keep.hi = i + 1 == table->count ? HUGE_VAL : table->sets[i + 1]->level;
  return keep;
}

// The walk over a block: every sample's conditioned level (level_of of its input) either keeps
// the set or goes to the selection, which filters the run before a switch. Returns the start of
// the last run.
template <class LevelOf>
int64_t walk(npul_state *state, const Settings &s, npul_code_table *table, double *samples,
             int64_t count, LevelOf level_of) {
  int64_t run_start = 0;
  // Most samples keep the set: they are told by the range of levels that keeps it, without the
  // search.
  Keep keep = keep_range(state, table);
  const bool traced = state->trace != nullptr;
  for (int64_t i = 0; i < count; ++i) {
    const double c = level_of(samples[i]);
    if (!traced && c >= keep.lo && c < keep.hi) continue;
    if (switch_to_level(state, s, table, c, samples + run_start, i - run_start)) {
      run_start = i;
      state->last = samples[i];
      keep = keep_range(state, table);
    }
  }
  return run_start;
}

// --- preparing the sets ---

// The level's data as one dense column: its first user-data matrix, else matrix text as its
// first value. NULL without data.
tlmx *level_data(tnode *level) {
  if (tlmx *m = matrix_of(level)) return dense_copy(m);
  const char *text = tree_value_text(level);
  obj_owned<tlmx> read(text ? tlmx_read_text(text, 0) : nullptr);
  return read ? dense_copy(read.get()) : nullptr;
}

// Running sum from row 1 on, row 0 kept.
void integrate(double *v, int64_t rows) {
  double sum = 0.0;
  for (int64_t r = 1; r < rows; ++r) v[r] = (sum += v[r]);
}

// From the last row down to row 1, each value less the one above it.
void difference(double *v, int64_t rows) {
  for (int64_t r = rows - 1; r >= 1; --r) v[r] -= v[r - 1];
}

// Column 0 of data as a step at ds, resampled to dt: a new one-column table, or NULL.
tlmx *resampled_step(tlmx *data, double ds, double dt) {
  const int64_t rows = data->rows;
  obj_owned<tlmx> timed(new_table(rows, 2));
  if (!timed) return nullptr;
  double *t = mx_col(timed.get(), 0);
  for (int64_t r = 0; r < rows; ++r) t[r] = static_cast<double>(r) * ds;
  std::memcpy(mx_col(timed.get(), 1), mx_col(data, 0), size_t(rows) * sizeof(double));
  obj_owned<tlmx> resampled(steptab_resample(timed.get(), dt));
  if (!resampled) return nullptr;
  obj_owned<tlmx> values(new_table(resampled->rows, 1));
  if (!values) return nullptr;
  std::memcpy(mx_col(values.get(), 0), mx_col(resampled.get(), 1),
              size_t(resampled->rows) * sizeof(double));
  return values.release();
}

// The rows of the impulse to keep when its settled tail is cut at abserr: up to the last row
// before the end that differs from the final value by more than abserr (row 0 alone when none).
int64_t settled_length(const double *h, int64_t rows, double abserr) {
  const double last = h[rows - 1];
  for (int64_t r = rows - 2; r >= 1; --r)
    if (std::fabs(h[r] - last) > abserr) return r + 1;
  return 1;
}

// Sum of |a - b| over sum of |b|, over the longer of the two, missing rows reading 0.
double relative_difference(const tlmx *a, const tlmx *b) {
  const int64_t n = std::max<int64_t>(a->rows, b->rows);
  const double *x = static_cast<const double *>(a->data);
  const double *y = static_cast<const double *>(b->data);
  double diff = 0.0, norm = 0.0;
  for (int64_t r = 0; r < n; ++r) {
    const double u = r < a->rows ? x[r] : 0.0, v = r < b->rows ? y[r] : 0.0;
    diff += std::fabs(u - v);
    norm += std::fabs(v);
  }
  return diff / norm;
}

// The cut copy of the first rows of column 0.
tlmx *first_rows(tlmx *column, int64_t rows) {
  if (rows == column->rows) return column;
  obj_owned<tlmx> cut(new_table(rows, 1));
  if (cut) std::memcpy(mx_col(cut.get(), 0), mx_col(column, 0), size_t(rows) * sizeof(double));
  obj_release(column);
  return cut.release();
}

// A pulse scale of the controls: its value, 1 when it is 0, absent or no finite number.
double pulse_scale(tnode *controls, const char *name) {
  const double scale = tree_child_number(controls, name);
  return scale != 0.0 && std::isfinite(scale) ? scale : 1.0;
}

// A dense copy of the level's prepared impulse times scale; NULL without one or when it has fewer
// than two samples: one sample cannot start the block filter, and such a set would report a switch
// that filters nothing.
tlmx *prepared_copy(tnode *level, double scale) {
  tlmx *prepared = matrix_of(tree_find_child(level, kPrepared));
  if (!level || !prepared || prepared->rows < 2) return nullptr;
  tlmx *impulse = dense_copy(prepared);
  if (impulse && scale != 1.0) tlmx_scale(impulse, scale);
  return impulse;
}

// The prepared sets of the tree's "extractednpul" levels in ascending level order, equal levels
// and impulses shorter than two samples dropped; each with the second pulse of the level of its
// name in "extractednpul_m" when that has one. First pulses are multiplied by "npul_scale",
// second ones by "npul_m_scale".
std::vector<npul_set *> collect_sets(tnode *root) {
  std::vector<npul_set *> sets;
  tnode *npul = tree_find_child2(root, kExtracted, "npul");
  tnode *npul_m = tree_find_child2(root, kExtractedM, "npul");
  tnode *controls = options_controls(root);
  const double scale = pulse_scale(controls, "npul_scale");
  const double scale_m = pulse_scale(controls, "npul_m_scale");
  tnode *cursor = nullptr;
  for (tnode *level = tree_first_sublist(npul, &cursor); level;
       level = tree_next_sublist(&cursor)) {
    tlmx *impulse = prepared_copy(level, scale);
    if (!impulse) continue;
    npul_set *set = set_new(num_parse(tree_name(level)), impulse, level);
    if (!set) continue;
    set->impulse_m = prepared_copy(tree_find_child(npul_m, tree_name(level)), scale_m);
    sets.push_back(set);
  }
  std::stable_sort(sets.begin(), sets.end(),
                   [](const npul_set *a, const npul_set *b) { return a->level < b->level; });
  std::vector<npul_set *> kept;
  for (npul_set *set : sets) {
    if (!kept.empty() && kept.back()->level == set->level) {
      obj_release(set);
      continue;
    }
    kept.push_back(set);
  }
  return kept;
}

// Pads every set to the longest with its last value; reports the longest and shortest.
void equalise_lengths(tnode *root, std::vector<npul_set *> &sets) {
  int64_t longest = 0, shortest = 0;
  for (const npul_set *set : sets) {
    for (const tlmx *impulse : {set->impulse, set->impulse_m}) {
      if (!impulse) continue;
      longest = std::max<int64_t>(longest, impulse->rows);
      shortest = shortest == 0 ? impulse->rows : std::min<int64_t>(shortest, impulse->rows);
    }
  }
  msg_report(log_of(root), "INFO", "npul max size = '%ld' min size = '%ld'",
             static_cast<long>(longest), static_cast<long>(shortest));
  auto pad = [longest](tlmx *&impulse) {
    if (!impulse || impulse->rows == longest) return;
    obj_owned<tlmx> padded(new_table(longest, 1));
    if (!padded) return;
    const double *from = mx_col(impulse, 0);
    const int64_t rows = impulse->rows;
    double *to = mx_col(padded.get(), 0);
    for (int64_t r = 0; r < longest; ++r) to[r] = from[std::min(r, rows - 1)];
    obj_release(impulse);
    impulse = padded.release();
  };
  for (npul_set *set : sets) {
    pad(set->impulse);
    pad(set->impulse_m);
  }
}

// The input RC low-pass made anew from "in_rc" at the time step; otherwise the old one stays.
void setup_in_rc(tnode *root, npul_state *state) {
  const double rc = tree_child_number(options_controls(root), "in_rc");
  const double dt = npul_dt(root);
  if (!(rc > 0.0) || !(dt > 0.0)) return;
  tdflt *filter = ctle_rc_filter(dt, rc, 0.0, 1.0);
  if (!filter) return;
  obj_release(state->in_rc);
  state->in_rc = filter;
}

// The sets of the tree's current extraction into table.
void build_sets(tnode *root, npul_state *state, npul_code_table *table) {
  std::vector<npul_set *> sets;
  try {
    if (npul_compact(root)) sets = collect_sets(root);
  } catch (const std::bad_alloc &) {
    sets.clear();
  }
  if (!sets.empty() && tree_find_child(options_controls(root), "same_size_npul"))
    equalise_lengths(root, sets);
  const int64_t n = static_cast<int64_t>(sets.size());
  table->sets =
      static_cast<npul_set **>(mem_calloc(static_cast<int32_t>(n + 1), sizeof(npul_set *)));
  if (table->sets) {
    std::copy(sets.begin(), sets.end(), table->sets);
    table->count = n;
  } else {
    for (npul_set *set : sets) obj_release(set);
  }
  setup_in_rc(root, state);
}

// The dense copy of the (level, gain) table and its segment slopes; none when it has fewer than
// two columns or cannot be copied.
void set_gain(npul_code_table *table, tlmx *gain) {
  obj_owned<tlmx> copy(gain && gain->cols >= 2 ? dense_copy(gain) : nullptr);
  if (!copy) return;
  const int32_t n = copy->rows;
  auto *slope = static_cast<double *>(mem_calloc(n, sizeof(double)));
  if (!slope) return;
  const double *level = mx_col(copy.get(), 0), *value = mx_col(copy.get(), 1);
  for (int32_t j = 0; j + 1 < n; ++j) {
    const double span = level[j + 1] - level[j];
    slope[j] = span > 0.0 ? (value[j + 1] - value[j]) / span : 0.0;
  }
  table->gain = copy.release();
  table->gain_slope = slope;
}

npul_state *state_of(tnode *root) {
  tnode *cursor = nullptr;
  void *data = tree_first_userdata(root, &cursor);
  if (!data || obj_class(data) != 0) return nullptr;
  const auto *hdr = static_cast<const obj_header *>(data);
  return hdr->destructor == npul_state_free ? static_cast<npul_state *>(data) : nullptr;
}

}  // namespace

// --- settings ---

double npul_dt(void *node) { return ctlecode_dt(node); }

double npul_bit_time(void *node) { return ctlecode_bit_time(node); }

int64_t npul_in_bitres(void *node) { return ctlecode_bitres(node); }

// --- state and tables ---

npul_state *npul_state_get(tnode *tree) {
  tnode *root = tree_root(tree);
  if (!root || !tree_name(root)) return nullptr;
  if (npul_state *state = state_of(root)) return state;
  tnode *cursor = nullptr;
  if (tree_first_userdata(root, &cursor)) return nullptr;  // the slot holds something else
  auto *state = static_cast<npul_state *>(mem_calloc(1, sizeof(npul_state)));
  if (!state) return nullptr;
  obj_set_hooks(state, npul_state_free);
  state->current = -1;
  state->last_code = kNoCode;
  obj_free_fn release = obj_take_release(state);
  if (!tree_add_userdata(root, state, release)) {
    release(state);
    return nullptr;
  }
  if (const char *path = tree_value_text(tree_find_child(options_controls(root), "debug_sim")))
    state->trace = std::fopen(path, "w");
  return state;
}

npul_code_table *npul_code_table_get(tnode *tree) {
  npul_state *state = npul_state_get(tree);
  if (!state) return nullptr;
  tnode *root = tree_root(tree);
  const int32_t code = str_atoi(ctlecode_code(root));
  npul_code_table *table = find_table(state, code);
  if (!table) {
    table = code_table_new(code);
    if (!table) return nullptr;
    tnode *scale = tree_find_child(options_controls(root), kInputScale);
    if (tree_value_text(scale)) table->input_scale = tree_value_number(scale);
    table->absolute_input = tree_find_child(scale, "absin") != nullptr;
    set_gain(table, ctlecode_gain(root));
    build_sets(root, state, table);
    int added = 0;
    rbmap *map = rbmap_add(state->tables, table, 0, code_table_compare, release_code_table, &added);
    if (!map || !added) {
      obj_release(table);
      return nullptr;
    }
    state->tables = map;
  }
  if (state->table != table) {
    state->table = table;
    state->current = -1;
  }
  return table;
}

int npul_compact(tnode *tree) {
  tnode *root = tree_root(tree);
  const int result = compact_levels(root, tree_find_child(root, kExtracted), true);
  // The second pulses are kept for every level: a first pulse looks its own up by name.
  if (result) compact_levels(root, tree_find_child(root, kExtractedM), false);
  return result;
}

namespace {

int compact_levels(tnode *root, tnode *extracted, bool drop_duplicates) {
  const double dt = npul_dt(root);
  const double ds = tree_child_number(extracted, "dt");
  if (!(dt > 0.0) || !(ds > 0.0)) return 0;
  tnode *controls = options_controls(root);
  const double abserr = tree_child_number(controls, "abserr");
  const double comp_err = drop_duplicates ? tree_child_number(controls, "npul_comp_err") : 0.0;
  const bool is_step = tree_find_child(extracted, "isstep") != nullptr;
  tlmx *kept = nullptr;  // the last kept impulse, owned by its level
  tnode *cursor = nullptr;
  tnode *npul = tree_find_child(extracted, "npul");
  for (tnode *level = tree_first_sublist(npul, &cursor); level;
       level = tree_next_sublist(&cursor)) {
    // A preparation of an earlier pass must not stand in for this one.
    remove_children(level, kPrepared);
    obj_owned<tlmx> data(level_data(level));
    if (!data) continue;
    if (!is_step)
      for (int32_t c = 0; c < data->cols; ++c) integrate(mx_col(data.get(), c), data->rows);
    tlmx *impulse = resampled_step(data.get(), ds, dt);
    if (!impulse) continue;
    difference(mx_col(impulse, 0), impulse->rows);
    if (abserr > 0.0)
      impulse = first_rows(impulse, settled_length(mx_col(impulse, 0), impulse->rows, abserr));
    if (!impulse) continue;
    obj_owned<tlmx> owned(impulse);
    if (comp_err > 0.0 && kept && relative_difference(impulse, kept) < comp_err) continue;
    tnode *prepared = table_list(kPrepared, owned.release());
    if (!prepared) continue;
    tree_add_node(level, prepared);
    kept = impulse;
  }
  return 1;
}

}  // namespace

// --- running ---

int npul_select(tnode *tree, double x, double *run_start, int64_t pending) {
  npul_state *state = npul_state_get(tree);
  if (!state) return 0;
  Settings s = settings_of(tree);
  s.format = state->trace ? precision_format(tree) : nullptr;
  return select_set(tree, state, s, x, run_start, pending);
}

int npul_getwave(double *samples, int64_t count, tnode *tree) {
  if (!samples || count < 1) return 0;
  npul_state *state = npul_state_get(tree);
  if (!state) return 0;
  Settings s = settings_of(tree);
  s.format = state->trace ? precision_format(tree) : nullptr;
  if (sat_i64(tree_child_number(s.controls, "UseFixedInput")) != 0) {
    if (!state->filter)
      select_set(tree, state, s, tree_child_number(s.controls, "FixedInput"), nullptr, 0);
    if (state->filter) blkflt_run(state->filter, samples, count);
    return 1;
  }
  int64_t run_start = 0;
  npul_code_table *table = table_of(tree, state);
  if (table && table->count > 0) {
    if (!state->trace && !state->in_rc && !s.feedback) {
      // A copy of its own whose address no call sees, so that it stays in registers.
      const Conditioning plain(table, s);
      run_start = walk(state, s, table, samples, count,
                       [plain](double x) { return plain.bounded(plain.scaled(x)); });
    } else {
      const Conditioning cond(table, s);
      run_start = walk(state, s, table, samples, count, [&](double x) {
        return conditioned_level(cond, state, s.format, s.feedback ? state->last : x);
      });
    }
  }
  if (state->filter) blkflt_run(state->filter, samples + run_start, count - run_start);
  state->last = samples[count - 1];
  return 1;
}

// --- code stepping ---

int npul_in_set_code(tnode *tree, int32_t offset) {
  npul_state *state = npul_state_get(tree);
  npul_code_table *table = state ? npul_code_table_get(tree) : nullptr;
  if (!table) return 0;
  int32_t low = 0, high = 0;
  ctlecode_range_values(tree_find(tree, "coderange"), &low, &high);
  const int64_t code = int64_t{table->code} + offset;
  if (code < low || code > high) return 0;
  char text[24];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(code));
  npul_code_table *next = find_table(state, static_cast<int32_t>(code));
  if (next) {
    ctlecode_set_code(tree, text);
  } else {
    tnode *root = tree_root(tree);
    const char *current = ctlecode_code(root);
    const bool had_code = current != nullptr;
    const std::string previous = had_code ? current : "";
    ctlecode_set_code(root, text);
    // A code whose file does not load is refused: the code, its tables and its pulse sets stay
    // (the ABORT is in the module's log). A file that loads replaces the tables.
    if (!ctlecode_load(root)) {
      if (had_code) {
        ctlecode_set_code(root, previous.c_str());
      } else {
        tnode *files = tree_find_child(root, "ctlestepfiles");
        remove_children(files, "codesel");
      }
      return 0;
    }
    remove_children(root, kExtracted);
    remove_children(root, kExtractedM);
    ctlecode_extract(root);
    next = npul_code_table_get(root);
    if (!next) return 0;
  }
  state->table = next;
  state->current = -1;
  return 1;
}

int64_t *npul_in_adapt_state(tnode *tree) {
  npul_state *state = npul_state_get(tree);
  return state ? &state->adapt_cell : nullptr;
}

int npul_request_immediate(tnode *tree) {
  npul_state *state = npul_state_get(tree);
  if (!state) return 0;
  state->immediate_once = 1;
  return 1;
}

int32_t *npul_in_lock_reset_state(tnode *tree) {
  npul_state *state = npul_state_get(tree);
  return state ? &state->lock_reset : nullptr;
}

int32_t npul_table_code(tnode *tree) {
  npul_state *state = tree ? npul_state_get(tree) : nullptr;
  return state && state->table ? state->table->code : -1;
}

blkflt *npul_filter(tnode *tree) {
  npul_state *state = tree ? npul_state_get(tree) : nullptr;
  return state ? state->filter : nullptr;
}

// --- release ---

void npul_set_free(void *rec) {
  auto *set = static_cast<npul_set *>(rec);
  if (!set) return;
  obj_release(set->impulse);
  obj_release(set->fitted);
  obj_release(set->impulse_m);
  obj_release(set->fitted_m);
  mem_free(set);
}

void npul_code_table_free(void *rec) {
  auto *table = static_cast<npul_code_table *>(rec);
  if (!table) return;
  for (int64_t i = 0; table->sets && i < table->count; ++i) obj_release(table->sets[i]);
  mem_free(table->sets);
  obj_release(table->gain);
  mem_free(table->gain_slope);
  mem_free(table);
}

void npul_state_free(void *rec) {
  auto *state = static_cast<npul_state *>(rec);
  if (!state) return;
  obj_release(state->tables);
  obj_release(state->filter);
  obj_release(state->in_rc);
  if (state->trace) std::fclose(state->trace);
  mem_free(state);
}
