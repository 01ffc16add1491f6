#include "models/rxlti.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/csvflt.h"
#include "channel/ctle_build.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ctle_model.h"
#include "models/rx_chain.h"
#include "models/sampadapt.h"
#include "numerics/blkflt.h"
#include "numerics/celltbl.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

constexpr char kParams[] = "params";
constexpr char kTd[] = "td";
constexpr char kBlkflt[] = "blkflt";
constexpr char kSamplerSlot[] = "adapt_sampler";
constexpr char kSelRange[] = "sel_range";
constexpr char kSweepSlot[] = "sweep_setup";
constexpr char kCsvidFile[] = "csvid_file";
constexpr char kCsvidText[] = "rxmodule: '%s': Selected csv code : %ld time: %ld\n";
// Grid defaults of the two grid keywords: low, high and points.
constexpr double kDblLow = 0.0, kDblHigh = 20.0;
constexpr double kAgcGainLow = 1.0, kAgcGainHigh = 3.0;
constexpr int64_t kGridPoints = 16;

// --- small readers ---

tnode *params_of(tnode *root) { return tree_find_path(root, kParams); }

void *slot_data(tnode *root, const char *slot) {
  tnode *cursor = nullptr;
  return tree_first_userdata(tree_find_path(root, slot), &cursor);
}
tdflt *td_of(tnode *root) { return static_cast<tdflt *>(slot_data(root, kTd)); }
blkflt *blkflt_of(tnode *root) { return static_cast<blkflt *>(slot_data(root, kBlkflt)); }
rx_sweep *sweep_of(tnode *root) { return static_cast<rx_sweep *>(slot_data(root, kSweepSlot)); }

// The number of the first node named name found depth-first in tree (0 when absent).
double number_in(tnode *tree, const char *name) { return tree_value_number(tree_find(tree, name)); }
int64_t int_in(tnode *tree, const char *name) { return sat_i64(number_in(tree, name)); }
int32_t code_of(const char *text) { return text ? sat_i32(num_parse(text)) : 0; }

// The index-th string value of list (0 the first), or NULL.
const char *value_at(tnode *list, int index) {
  tnode *cursor = nullptr;
  const char *text = tree_first_string(list, &cursor);
  for (int i = 0; text && i < index; ++i) text = tree_next_string(&cursor);
  return text;
}
// The last string value of list, or NULL.
const char *last_value(tnode *list) {
  tnode *cursor = nullptr;
  const char *last = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text; text = tree_next_string(&cursor))
    last = text;
  return last;
}
// The last string value atom of list, or NULL.
tnode *last_value_node(tnode *list) {
  tnode *cursor = nullptr, *last = nullptr;
  for (tnode *value = tree_first_value(list, &cursor); value; value = tree_next_value(&cursor))
    if (tree_string(value)) last = value;
  return last;
}

// The value in the precision format of node's root.
text_owned precision_text(tnode *node, double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return text_owned(str_printf(precision_format(node), value));
#pragma GCC diagnostic pop
}
// The value in the process-wide number format.
text_owned global_text(double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return text_owned(str_printf(num_format(), value));
#pragma GCC diagnostic pop
}
text_owned integer_text(int64_t value) { return text_owned(str_printf("%ld", long{value})); }

// The "sel" node of params; when there is none, a new one where the compiler reads it: under the
// csv table's "csvfilt", the CTE table file's "ctefile", else the inline "cte" or "agc" table.
tnode *sel_node(tnode *params) {
  if (tnode *sel = tree_find(params, "sel")) return sel;
  tnode *home = tree_find_child(params, "csvfilt");
  if (!home) home = tree_find_child(params, "ctefile");
  if (!home) home = tree_find_child(params, "cte");
  if (!home) home = tree_find_child(params, "agc");
  return tree_get_or_add(home ? home : params, "sel");
}

// A keyword's first value as it stood before a step, put back when the step is refused: the
// value restored, or the keyword removed when the step added it.
class KeptValue {
 public:
  explicit KeptValue(tnode *node)
      : node_(node), had_text_(tree_value_text(node) != nullptr),
        text_(had_text_ ? tree_value_text(node) : "") {}
  // now: the keyword's node after the step (the one it added when there was none before).
  void restore(tnode *now) const {
    if (node_) {
      tree_set_value(node_, had_text_ ? text_.c_str() : nullptr);
    } else if (now) {
      tree_remove(static_cast<tnode *>(obj_owner(now)), now);
    }
  }

 private:
  tnode *node_;  // the keyword before the step, or NULL
  bool had_text_;
  std::string text_;
};

// --- the csvid lines ---

// Writes the selected csv code line to the "csvid_file" of params (opened with mode; "nil" names
// none) and prints it on standard output, when "csvid_file" is in params.
void csvid_line(tnode *root, const char *mode, int32_t code) {
  tnode *params = params_of(root);
  tnode *entry = tree_find(params, kCsvidFile);
  if (!entry) return;
  const char *name = tree_name(root);
  rx_lti_state *state = rx_lti_get_state(root);
  const long index = state ? long{state->decision_index} : 0;
  const char *path = tree_value_text(entry);
  if (path && str_icmp(path, "nil") != 0) {
    if (FILE *file = file_open(path, mode)) {
      std::fprintf(file, kCsvidText, name, long{code}, index);
      file_close(file);
    }
  }
  std::printf(kCsvidText, name, long{code}, index);
}

bool csv_table_range(tnode *root, int32_t *low, int32_t *high);

// The selected csv code and the highest candidate as "code" and "codemax" of the module root.
void store_code(tnode *root, int32_t code) {
  if (code < 0) return;
  tree_set_child_value(root, "code", integer_text(code).get());
  int32_t low = 0, high = 0;
  if (csv_table_range(root, &low, &high))
    tree_set_child_value(root, "codemax", integer_text(high).get());
}

// --- building ---

// New state of the module root with the timing and "adapt_size"; NULL when it cannot be kept.
rx_lti_state *new_state(tnode *root, double sample_interval, double bit_time, int64_t lbitp) {
  auto *state = static_cast<rx_lti_state *>(mem_calloc(1, sizeof(rx_lti_state)));
  if (!state) return nullptr;
  obj_set_hooks(state, rx_lti_state_free);
  obj_set_owner(state, root);
  state->lbitp = lbitp;
  state->bit_time = bit_time;
  state->sample_interval = sample_interval;
  state->adapt_size = int_in(root, "adapt_size");
  if (!tree_add_userdata(root, state, obj_release) || rx_lti_get_state(root) != state) {
    obj_release(state);
    return nullptr;
  }
  return state;
}

// Keeps record under the root's child slot as user data released with it; false (record
// released) when it cannot.
bool keep(tnode *root, const char *slot, void *record) {
  tnode *child = tree_get_or_add(root, slot);
  if (!child || !tree_add_userdata(child, record, obj_release) || slot_data(root, slot) != record) {
    obj_release(record);
    return false;
  }
  return true;
}

// The host's impulse as a matrix, in *out (NULL for no impulse); false for a size outside the
// bounds.
bool impulse_matrix(double *impulse, int64_t row_size, int64_t aggressors, obj_owned<tlmx> &out) {
  if (!impulse) return true;
  if (row_size <= 0 || aggressors < 0 || aggressors >= std::numeric_limits<int32_t>::max() ||
      row_size > kTlmxMaxElements || row_size * (aggressors + 1) > kTlmxMaxElements)
    return false;
  out.reset(tlmx_from_array(impulse, static_cast<int32_t>(row_size),
                            static_cast<int32_t>(aggressors + 1)));
  return out != nullptr;
}

// Column 1 of a (time, value) table as a new one-column matrix.
tlmx *value_column(tlmx *table) {
  if (tlmx_rows(table) < 1 || tlmx_cols(table) < 2) return nullptr;
  tlmx *column = tlmx_new(table->rows, 1, 0, nullptr);
  for (int32_t row = 0; column && row < table->rows; ++row)
    tlmx_set(column, row, 0, tlmx_get(table, row, 1));
  return column;
}

// The filter of the build: the recursive one under "td", else a block FIR of the table's value
// column under "blkflt". false when neither can be kept.
bool keep_filter(tnode *root, tlmx *table, tdflt *filter) {
  // "useifft": the block FIR of the impulse table even where a recursive filter exists.
  if (filter && int_in(params_of(root), "useifft") != 0) {
    obj_release(filter);
    filter = nullptr;
  }
  if (filter) return keep(root, kTd, filter);
  obj_owned<tlmx> column(value_column(table));
  if (!column) return false;
  std::vector<double> taps(static_cast<size_t>(column->rows));
  for (int32_t row = 0; row < column->rows; ++row) taps[row] = tlmx_get(column.get(), row, 0);
  blkflt *block = blkflt_new(0.0, taps.data(), static_cast<int64_t>(taps.size()));
  return block && keep(root, kBlkflt, block);
}

// The grids of an adapting module: "dbl" when given, else "agcgain" (one grid keyword moves).
void setup_grids(tnode *root) {
  tnode *params = params_of(root);
  if (tree_find(params, "dbl"))
    rx_grid_setup(root, "dbl", kDblLow, kDblHigh, kGridPoints);
  else
    rx_grid_setup(root, "agcgain", kAgcGainLow, kAgcGainHigh, kGridPoints);
}

// --- ranges ---

// The "sel_range" low and high, when it has two values.
bool range_from_sel_range(tnode *root, int32_t *low, int32_t *high) {
  tnode *range = tree_find_path(root, kSelRange);
  const char *first = value_at(range, 0), *second = value_at(range, 1);
  if (!first || !second) return false;
  *low = code_of(first);
  *high = code_of(second);
  return true;
}

// Writes low and high as the values of "sel_range".
void write_sel_range(tnode *root, int32_t low, int32_t high) {
  tnode *range = tree_get_or_add(root, kSelRange);
  tree_add_string(range, integer_text(low).get());
  tree_add_string(range, integer_text(high).get());
}

// "selmin" (no value: 0) and "selmax", both in params.
bool range_from_selminmax(tnode *root, int32_t *low, int32_t *high) {
  tnode *params = params_of(root);
  tnode *selmin = tree_find(params, "selmin"), *selmax = tree_find(params, "selmax");
  if (!selmin || !selmax) return false;
  *low = code_of(tree_value_text(selmin));
  *high = code_of(tree_value_text(selmax));
  write_sel_range(root, *low, *high);
  return true;
}

// The first and last numeric entry names of a CTE code table.
bool range_of_table(tnode *table, int32_t *low, int32_t *high) {
  bool found = false;
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(table, &cursor); entry;
       entry = tree_next_sublist(&cursor)) {
    const char *name = tree_name(entry);
    if (!text_is_numeric(name)) continue;
    if (!found) *low = code_of(name);
    *high = code_of(name);
    found = true;
  }
  return found;
}

bool text_is_true(const char *text) {
  return text && (str_icmp(text, "true") == 0 || num_parse(text) != 0.0);
}

bool range(tnode *root, int32_t *low, int32_t *high,
           bool (*from_table)(tnode *root, int32_t *low, int32_t *high)) {
  int32_t lo = 0, hi = 0;
  if (!root) return false;
  if (!range_from_sel_range(root, &lo, &hi) && !range_from_selminmax(root, &lo, &hi)) {
    if (!from_table(root, &lo, &hi)) return false;
    write_sel_range(root, lo, hi);
  }
  if (low) *low = lo;
  if (high) *high = hi;
  return true;
}

bool cte_table_range(tnode *root, int32_t *low, int32_t *high) {
  tnode *params = params_of(root);
  tnode *table = tree_find(params, "cte");
  if (!table) table = tree_find(params, "agc");
  if (table) return range_of_table(table, low, high);
  tnode *file = tree_find(params, "ctefile");
  if (!file) file = tree_find(params, "agcfile");
  // The file is the node's value, else its "file" child; "nil" names none.
  const char *path = tree_value_text(file);
  if (!path) path = tree_value_text(tree_find_child(file, "file"));
  if (!path || str_icmp(path, "nil") == 0) return false;
  obj_owned<tnode> read(tree_read_file(path));
  return read && range_of_table(read.get(), low, high);
}

bool csv_table_range(tnode *root, int32_t *low, int32_t *high) {
  tnode *params = params_of(root);
  obj_owned<celltbl> table(csvflt_load_wrap(params));
  if (!table) return false;
  const int32_t columns = celltbl_cols(table.get());
  const bool shared_x = text_is_true(tree_value_text(tree_find(params, "isyz")));
  *low = 0;
  *high = shared_x ? columns - 2 : columns / 2 - 1;
  return true;
}

// The new code sel + inc when it lies within [low, high].
bool next_code(tnode *root, int inc, int32_t low, int32_t high, int32_t *code) {
  const int64_t moved = int64_t{code_of(tree_value_text(tree_find(params_of(root), "sel")))} + inc;
  if (moved < low || moved > high) return false;
  *code = static_cast<int32_t>(moved);
  return true;
}

// Sets "sel" to the code in the precision format.
void set_sel(tnode *root, int32_t code) {
  tnode *sel = sel_node(params_of(root));
  tree_set_value(sel, precision_text(root, code).get());
}

// The trace line of a csv code change, the trace opened on first use.
void trace_sel(tnode *root, int32_t code) {
  rx_lti_state *state = rx_lti_get_state(root);
  if (!state) return;
  if (!state->trace) {
    const char *path = tree_value_text(tree_find(root, "adapt_cte_sel_file"));
    if (!path || !(state->trace = file_open(path, "w"))) return;
  }
  std::fprintf(state->trace, "new sel=%ld\n", long{code});
  std::fflush(state->trace);
}

// The module root of a stage's component.
tnode *module_root(void *component) {
  return static_cast<tnode *>(rxmod_component(static_cast<rxmod *>(component)));
}

bool is_agc_module(tnode *root) {
  return str_icmp(tree_name(root), "agc") == 0 || tree_find(params_of(root), "agcgain");
}

// --- rebuilding ---

// The recursive filter of the current parameters; NULL when the rebuild fails.
obj_owned<tdflt> rebuilt_td(tnode *root) {
  tdflt *rebuilt = nullptr;
  obj_release(rx_lti_rebuild(root, &rebuilt));
  return obj_owned<tdflt>(rebuilt);
}

// The running recursive filter takes the coefficients of fresh (its history stays); one of
// another shape is replaced by fresh only with "force_td_replace". 1 when it took them.
int install_td(tnode *root, obj_owned<tdflt> fresh) {
  tdflt *running = td_of(root);
  if (!running || !fresh) return 0;
  if (tdflt_copy_coeffs(running, fresh.get())) return 1;
  if (int_in(root, "force_td_replace") == 0) return 0;
  tnode *atom = tree_new_userdata(fresh.get(), obj_release);
  if (!atom) return 0;
  fresh.release();
  return tree_set_first_value(tree_find_path(root, kTd), atom);
}

// "sel" set to code and the recursive filter rebuilt; a rebuild that fails puts "sel" back. 1
// when the code was taken.
bool take_td_code(tnode *root, int32_t code) {
  tnode *params = params_of(root);
  const KeptValue before(tree_find(params, "sel"));
  set_sel(root, code);
  obj_owned<tdflt> fresh(rebuilt_td(root));
  if (!fresh) {
    before.restore(tree_find(params, "sel"));
    return false;
  }
  install_td(root, std::move(fresh));
  return true;
}

// The ABORT texts of a log beyond the first `skip`, in order.
std::vector<std::string> abort_texts(tnode *node, int32_t skip) {
  std::vector<std::string> texts;
  tnode *list = tree_find_path(error_node(files_entry(node, "log")), "ABORT");
  tnode *cursor = nullptr;
  int32_t index = 0;
  for (const char *text = tree_first_string(list, &cursor); text;
       text = tree_next_string(&cursor), ++index)
    if (index >= skip) texts.emplace_back(text);
  return texts;
}

}  // namespace

// --- building ---

tnode *rx_tree_add_number(tnode *node, const char *name, double value) {
  tnode *child = tree_get_or_add(node, name);
  if (!child) return nullptr;
  text_owned text(precision_text(node, value));
  return text && tree_add_string(child, text.get()) ? child : nullptr;
}

tnode *rx_new_lti(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                  double sample_interval, double bit_time, const char *section_text) {
  if (!section_text || !(sample_interval > 0) || !(bit_time > sample_interval)) return nullptr;
  obj_owned<tlmx> reference;
  if (!impulse_matrix(impulse, row_size, aggressors, reference)) return nullptr;
  obj_owned<tnode> parsed(tree_parse(section_text));
  // Without a name given, the module is named after the section itself.
  if (!name) name = tree_name(parsed.get());
  if (!parsed || !name) return nullptr;
  obj_owned<tnode> root(tree_new_top(name));
  if (!root) return nullptr;
  tnode *params = parsed.release();
  const int64_t lbitp = sat_i64(bit_time / sample_interval);
  rx_tree_add_number(root.get(), "bitp", bit_time);
  rx_tree_add_number(root.get(), "dt", sample_interval);
  rx_tree_add_number(root.get(), "lbitp", static_cast<double>(lbitp));
  tree_set_name(params, kParams);
  tree_add_node(root.get(), params);
  rx_agc_setup(params, bit_time);
  if (!new_state(root.get(), sample_interval, bit_time, lbitp)) return nullptr;

  int32_t csv_code = -1;
  tlmx *freq = nullptr;
  tdflt *filter = nullptr;
  obj_owned<tlmx> table(ctle_td_filter(params, bit_time, sample_interval, reference.get(), 1,
                                       &csv_code, &freq, &filter));
  if (table) ctle_dump_filters(params, freq, table.get());
  obj_release(freq);
  reference.reset();
  if (!table) {
    obj_release(filter);
    return nullptr;
  }
  if (!keep_filter(root.get(), table.get(), filter)) return nullptr;
  // The candidate an automatic csv selection chose becomes "sel": the steps, the sampler's code
  // and later rebuilds start from it (a rebuild has no reference to select with).
  if (csv_code >= 0 && blkflt_of(root.get()) && csvflt_selection_is_auto(params))
    set_sel(root.get(), csv_code);
  csvid_line(root.get(), "w", csv_code);
  store_code(root.get(), csv_code);
  if (rx_sampler_setup(root.get())) setup_grids(root.get());
  return root.release();
}

int rx_agc_setup(tnode *params, double bit_time) {
  if (const char *gain = tree_value_text(tree_find_child(params, "agcgain")))
    tree_set_child_value(params, "gain", gain);
  tnode *agcrcf = tree_find(params, "agcrcf");
  if (!agcrcf) return 0;
  const double rc = bit_time * tree_value_number(agcrcf);
  if (!(rc > 0)) return 0;
  const double delay = bit_time * number_in(params, "agcdelf");
  const double d = delay * delay;
  tnode *rat = tree_get_or_add(params, "rat");
  if (!rat) return 0;
  for (const char *name : {"num", "den"})
    if (tnode *old = tree_find_path(rat, name)) tree_remove(rat, old);
  tree_add_child_value(rat, "num", "1");
  tnode *den = tree_add_child_value(rat, "den", "1");
  tree_add_string(den, global_text(rc).get());
  if (d > 0) tree_add_string(den, global_text(d).get());
  return 1;
}

int rx_grid_setup(tnode *root, const char *k, double low, double high, int64_t points) {
  tnode *params = params_of(root);
  tnode *node = tree_find(params, k);
  if (!node) return 0;
  const std::string key = k;
  if (tnode *min = tree_find(params, (key + "min").c_str())) low = tree_value_number(min);
  if (tnode *max = tree_find(params, (key + "max").c_str())) high = tree_value_number(max);
  if (!(low < high) || low < 0 || high < 0) return 0;
  int64_t count = kGridPoints;
  if (tnode *pts = tree_find(params, (key + "pts").c_str()))
    count = sat_i64(tree_value_number(pts));
  if (count < 2) count = points;
  if (count < 2) count = kGridPoints;
  if (count > kRxGridMaxPoints) return 0;
  obj_owned<tlmx> grid(tlmx_new(static_cast<int32_t>(count), 1, 0, nullptr));
  if (!grid) return 0;
  const double step = (high - low) / static_cast<double>(count - 1);
  for (int32_t i = 0; i < count; ++i) tlmx_set(grid.get(), i, 0, low + step * i);
  const double position =
      static_cast<double>(count - 1) * (tree_value_number(node) - low) / (high - low);
  const int64_t index = std::clamp<int64_t>(sat_i64(position), 0, count - 1);
  if (!tree_add_userdata(node, grid.get(), obj_release)) return 0;
  grid.release();
  tnode *range = tree_get_or_add(root, kSelRange);
  tree_add_string(range, "0");
  tree_add_string(range, integer_text(count - 1).get());
  tree_add_string(range, integer_text(index).get());
  return 1;
}

// --- stage operations ---

int rxop_lti_getwave(void *component, double *wave, int64_t n, double *, char **, rx_stage *) {
  tnode *root = module_root(component);
  if (!root || !wave) return 0;
  if (n <= 0) return 1;
  if (tdflt *filter = td_of(root)) return tdflt_run_block(filter, wave, n);
  blkflt *block = blkflt_of(root);
  return block ? blkflt_run(block, wave, n) : 0;
}

int rxop_lti_adapt(void *component, double *wave, int64_t n, double *clock, char **, rx_stage *) {
  tnode *root = module_root(component);
  if (!root || !wave) return 0;
  sampadapt *sampler = rx_lti_sampler(root);
  if (!sampler) return 1;
  rx_sampler_set_code(root);
  sampadapt_update(sampler, wave, n, clock, nullptr);
  if (rx_lti_state *state = rx_lti_get_state(root)) {
    state->samples = sat_add64(state->samples, std::max<int64_t>(n, 0));
    if (state->lbitp != 0) state->uis = state->samples / state->lbitp;
  }
  const int32_t aborts = log_abort_count(root);
  rx_lti_update(root);
  rx_sweep_setup(root, 0);
  rx_report_adapt_aborts(component, aborts);
  return 1;
}

int64_t rxop_lti_setsize(void *component, int64_t) {
  tnode *root = module_root(component);
  if (!root) return 0;
  int64_t uis = int_in(root, "adapt_size");
  if (uis <= 0) uis = int_in(root, "preferred_size");
  if (uis <= 0) uis = kRxDefaultAdaptUis;
  return sat_mul64(sat_i64(tree_value_number(tree_find_path(root, "lbitp"))), uis);
}

// --- adaptation ---

int rx_sampler_setup(tnode *root) {
  if (!root || int_in(root, "adapt_on") == 0) return 0;
  const double dt = tree_value_number(tree_find_path(root, "dt"));
  const double bit_time = tree_value_number(tree_find_path(root, "bitp"));
  sampadapt *sampler = sampadapt_new(dt, bit_time, root);
  if (!sampler) return 0;
  obj_set_owner(sampler, root);
  return keep(root, kSamplerSlot, sampler) ? 1 : 0;
}

sampadapt *rx_lti_sampler(tnode *root) {
  return static_cast<sampadapt *>(slot_data(root, kSamplerSlot));
}

int rx_sampler_set_code(tnode *root) {
  sampadapt *sampler = rx_lti_sampler(root);
  if (!sampler) return 0;
  const char *code = last_value(tree_find(params_of(root), "sel"));
  if (!code) code = last_value(tree_find_path(root, kSelRange));
  return sampadapt_set_sampler_id(sampler, code ? code_of(code) : -1);
}

int rx_lti_increment(tnode *root) {
  sampadapt *sampler = rx_lti_sampler(root);
  rx_lti_state *state = rx_lti_get_state(root);
  if (!sampler || !state) return 0;
  const int64_t seen = state->decision_index;
  int inc = 0;
  if (is_agc_module(root)) {
    // The level result starts no new cycle of the sampler, and without one no further decision
    // comes: the cycle is collected as the dvrf result collects it, its dvrf increment unused.
    int64_t level_seen = seen;
    inc = sampadapt_result_dvlh(sampler, &level_seen);
    sampadapt_result(sampler, &state->decision_index);
  } else {
    inc = sampadapt_result(sampler, &state->decision_index);
  }
  if (state->decision_index != seen && sweep_of(root)) {
    int sweep_inc = 0;
    if (rx_sweep_step(root, &sweep_inc)) inc = sweep_inc;
  }
  return inc;
}

int rx_lti_update(tnode *root) {
  if (!root) return 0;
  const int inc = rx_lti_increment(root);
  if (inc == 0) return 0;
  tnode *params = params_of(root);
  if (td_of(root)) {
    if (tree_find(params, "dbl")) return rx_grid_step(root, "dbl", inc);
    if (tree_find(params, "agcgain")) return rx_grid_step(root, "agcgain", inc);
    return rx_cte_code_step(root, inc);
  }
  return blkflt_of(root) ? rx_csv_code_step(root, inc) : 0;
}

int rx_report_adapt_aborts(void *component, int32_t before) {
  auto *record = static_cast<rxmod *>(component);
  tnode *module = static_cast<tnode *>(rxmod_component(record));
  if (!module || log_abort_count(module) <= before) return 0;
  // The record's owner is its section node, inside the chain.
  tnode *chain_log = obj_owner(record) ? files_entry(tree_root(obj_owner(record)), "log") : nullptr;
  if (!chain_log) return 0;
  const char *name = record->name ? record->name : tree_name(module);
  int reported = 0;
  for (const std::string &text : abort_texts(module, before)) {
    text_owned report(str_printf("failed to adapt '%s' section; message '%s' returned",
                                 name ? name : "", text.c_str()));
    if (!report) continue;
    // A step that fails again on every decision is reported once.
    const std::vector<std::string> held = abort_texts(chain_log, 0);
    if (std::find(held.begin(), held.end(), report.get()) != held.end()) continue;
    if (msg_report(chain_log, "ABORT", "%s", report.get())) ++reported;
  }
  return reported;
}

// --- steps ---

int rx_grid_step(tnode *root, const char *k, int inc) {
  if (inc == 0 || !td_of(root)) return 0;
  tnode *range = tree_find_path(root, kSelRange);
  tnode *params = params_of(root);
  tnode *node = tree_find(params, k);
  tnode *cursor = nullptr;
  auto *grid = static_cast<tlmx *>(tree_first_userdata(node, &cursor));
  const char *current_text = value_at(range, 2);
  if (!current_text || !grid || tlmx_rows(grid) < 1) return 0;
  const int64_t current = sat_i64(num_parse(current_text));
  const int64_t moved = std::clamp<int64_t>(sat_add64(current, inc), 0, grid->rows - 1);
  if (moved == current) return 0;
  obj_owned<tnode> index(tree_new_string(integer_text(moved).get()));
  if (!index) return 0;
  text_owned value(precision_text(root, tlmx_get(grid, static_cast<int32_t>(moved), 0)));
  const bool sets_gain = str_icmp(k, "agcgain") == 0;
  const KeptValue k_before(node), gain_before(tree_find_path(params, "gain"));
  tree_set_value(node, value.get());
  if (sets_gain) tree_set_child_value(params, "gain", value.get());
  // A rebuild that fails refuses the step: the grid value and the index stay.
  obj_owned<tdflt> fresh(rebuilt_td(root));
  if (!fresh || !tree_unlink_replace(range, last_value_node(range), index.get(), obj_release)) {
    k_before.restore(node);
    if (sets_gain) gain_before.restore(tree_find_path(params, "gain"));
    return 0;
  }
  index.release();
  install_td(root, std::move(fresh));
  return 1;
}

int rx_cte_code_step(tnode *root, int inc) {
  int32_t low = 0, high = 0, code = 0;
  if (inc == 0 || !td_of(root) || !rx_cte_sel_range(root, &low, &high) ||
      !next_code(root, inc, low, high, &code))
    return 0;
  return take_td_code(root, code) ? 1 : 0;
}

int rx_csv_code_step(tnode *root, int inc) {
  int32_t low = 0, high = 0, code = 0;
  if (inc == 0 || !blkflt_of(root) || !rx_csv_sel_range(root, &low, &high) ||
      !next_code(root, inc, low, high, &code) || !rx_csv_select(root, code, 0))
    return 0;
  trace_sel(root, code);
  return 1;
}

int rx_csv_select(tnode *root, int32_t code, int queued) {
  blkflt *block = blkflt_of(root);
  if (!block) return 0;
  tnode *params = params_of(root);
  const KeptValue before(tree_find(params, "sel"));
  set_sel(root, code);
  obj_owned<tlmx> table(rx_lti_rebuild(root, nullptr));
  obj_owned<tlmx> column(value_column(table.get()));
  // A rebuild that fails refuses the step: "sel" and the block FIR's impulse stay.
  if (!column || !blkflt_set_impulse_fit(block, column.get(), queued)) {
    before.restore(tree_find(params, "sel"));
    return 0;
  }
  return 1;
}

int rx_cte_sel_range(tnode *root, int32_t *low, int32_t *high) {
  return range(root, low, high, cte_table_range) ? 1 : 0;
}

int rx_csv_sel_range(tnode *root, int32_t *low, int32_t *high) {
  return range(root, low, high, csv_table_range) ? 1 : 0;
}

// --- rebuilding ---

tlmx *rx_lti_rebuild(tnode *root, tdflt **filter_out) {
  if (filter_out) *filter_out = nullptr;
  tnode *params = params_of(root);
  if (!params) return nullptr;
  const double bit_time = tree_value_number(tree_find_path(root, "bitp"));
  const double dt = tree_value_number(tree_find_path(root, "dt"));
  int32_t csv_code = -1;
  tdflt *filter = nullptr;
  // The compile sees the log as the build saw it: an ABORT of an earlier step would make every
  // later compile stop at once, so those are set aside meanwhile and put back in front of its own.
  tnode *earlier = log_abort_set_aside(root);
  obj_owned<tlmx> table(
      ctle_td_filter(params, bit_time, dt, nullptr, 1, &csv_code, nullptr, &filter));
  obj_owned<tdflt> rebuilt(filter);
  // A compile that reports a failure may still hand out a stand-in (the flat response): it is no
  // filter of the current setting.
  const bool failed = !table || log_has_abort(root);
  log_abort_put_back(root, earlier);
  if (failed) return nullptr;
  if (filter_out) *filter_out = rebuilt.release();
  return table.release();
}

int rx_td_replace(tnode *root) {
  if (!td_of(root)) return 0;
  return install_td(root, rebuilt_td(root));
}

// --- sweep ---

rx_sweep *rx_sweep_setup(tnode *root, int nonlinear) {
  if (!root) return nullptr;
  if (tree_find_path(root, kSweepSlot)) return sweep_of(root);
  if (int_in(root, "adapt_sweep") == 0) return nullptr;
  auto *sweep = static_cast<rx_sweep *>(mem_calloc(1, sizeof(rx_sweep)));
  if (!sweep) return nullptr;
  obj_set_hooks(sweep, mem_free);
  obj_set_owner(sweep, root);
  sweep->next_code = -1;
  sweep->best_by_dvrf = int_in(root, "adapt_sweep_best_dvrf") != 0 ? 1 : 0;
  int32_t low = 0, high = 0;
  if (nonlinear) {
    tnode *codes = tree_find(root, "coderange");
    low = code_of(value_at(codes, 1));
    high = code_of(value_at(codes, 2));
  } else {
    // The range of the setting the steps move ("sel_range" first): a recursive filter's CTE
    // table, taken from the table itself before any step has written it, or a block FIR's csv
    // table.
    const int found = td_of(root) ? rx_cte_sel_range(root, &low, &high)
                                  : rx_csv_sel_range(root, &low, &high);
    if (!found) low = high = 0;
  }
  sweep->low = low;
  sweep->high = high;
  return keep(root, kSweepSlot, sweep) ? sweep : nullptr;
}

int rx_sweep_step(tnode *root, int *inc_out) {
  rx_sweep *sweep = sweep_of(root);
  sampadapt *sampler = rx_lti_sampler(root);
  if (!sweep || !sampler) return 0;
  const int32_t current = sampadapt_sampler_id(sampler);
  int64_t inc = 0;
  if (sweep->finished) {
    sampadapt_lock(sampler);
  } else if (sweep->next_code < 0) {
    inc = int64_t{sweep->low} - current;
    sweep->next_code = sweep->low;
    sampadapt_unlock(sampler);
  } else if (current != sweep->high) {
    sweep->next_code = sat_add32(current, 1);
    inc = 1;
  } else {
    int32_t best =
        sweep->best_by_dvrf ? sampadapt_best_margin(sampler) : sampadapt_best_history_any(sampler);
    // No history or margin yet (-1): the sweep settles where it stands rather than on no code.
    if (best < 0) best = current;
    sweep->next_code = best;
    inc = int64_t{best} - current;
    sweep->finished = 1;
  }
  if (inc_out)
    *inc_out = static_cast<int>(
        std::clamp<int64_t>(inc, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return 1;
}

// --- state ---

rx_lti_state *rx_lti_get_state(tnode *root) {
  tnode *cursor = nullptr;
  return static_cast<rx_lti_state *>(tree_first_userdata(root, &cursor));
}

void rx_lti_state_free(void *rec) {
  auto *state = static_cast<rx_lti_state *>(rec);
  if (!state) return;
  if (state->trace) std::fclose(state->trace);
  mem_free(state);
}

// --- section kinds ---

namespace {

void *build_lti_section(const rx_section_args *args, char ** /*detail*/) {
  return rx_new_lti(args->name, args->impulse, args->row_size, args->aggressors,
                    args->sample_interval, args->bit_time, args->text);
}

}  // namespace

const rx_section_kind kRxAgcSection = {.name = "agc",
                                       .build = build_lti_section,
                                       .getwave = rxop_lti_getwave,
                                       .adapt = rxop_lti_adapt,
                                       .setsize = rxop_lti_setsize};
const rx_section_kind kRxCteSection = {.name = "cte",
                                       .build = build_lti_section,
                                       .getwave = rxop_lti_getwave,
                                       .adapt = rxop_lti_adapt,
                                       .setsize = rxop_lti_setsize};
