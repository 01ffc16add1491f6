#include "channel/csvflt.h"

#include <algorithm>
#include <new>
#include <vector>

#include "channel/csvflt_freq.h"
#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "channel/pulse_metrics.h"
#include "foundation/crypt_file.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "numerics/blkflt.h"
#include "numerics/celltbl.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_sub.h"

namespace {

using fltspec::child_int;
using fltspec::log_of;
using fltspec::new_table;

// Lines of a table file that begin with one of these are comments.
constexpr char kCsvfltCommentChars[] = "*";

// The property slot of a table that holds its copy of the "csvfilt" node.
constexpr int32_t kSpecProp = 0;

// The copy of the "csvfilt" node a loaded table carries, or NULL.
tnode *spec_copy(celltbl *table) { return static_cast<tnode *>(obj_prop(table, kSpecProp)); }

// The numeric cells of rows r0 .. r1 and columns c0 .. c1 as a dense matrix. A block of more than
// kTlmxGridMaxElems cells is refused before anything is built. NULL as `celltbl_to_matrix`.
tlmx *cell_block(celltbl *table, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
  const int32_t rows = celltbl_rows(table), cols = celltbl_cols(table);
  if (r0 < 0 || r0 > r1 || r1 >= rows || c0 < 0 || c0 > c1 || c1 >= cols) return nullptr;
  if (r1 - r0 + 1 > kTlmxGridMaxElems / (c1 - c0 + 1)) return nullptr;
  obj_owned<tlmx> block(celltbl_to_matrix(table, static_cast<int32_t>(r0), static_cast<int32_t>(r1),
                                          static_cast<int32_t>(c0), static_cast<int32_t>(c1)));
  if (!block || !tlmx_convert(block.get(), kTlmxDense) || !block->data) return nullptr;
  return block.release();
}

// The table text of the file at path, deciphered when decrypt is set. NULL when the file cannot
// be read or deciphered.
stream *table_text(const char *path, bool decrypt) {
  stream *text = stream_from_file(path);
  if (!text || !decrypt) return text;
  stream *plain = crypt_open_nokey(text);
  obj_release(text);
  return plain;
}

// Keeps table as user data of the cache child, which takes over its release. 0 (the table
// released) when the value cannot be made.
int cache_table(tnode *cache, celltbl *table) {
  obj_free_fn release = obj_take_release(table);
  tnode *atom = tree_new_userdata(table, release);
  if (!atom) {
    release(table);
    return 0;
  }
  tree_add_node(cache, atom);
  return 1;
}

// The first user-data value of list removed and released.
void remove_first_userdata(tnode *list) {
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(list, &cursor); value; value = tree_next_value(&cursor)) {
    if (obj_kind(value) == kNodeUserdata) {
      tree_remove(list, value);
      return;
    }
  }
}

// "isyz" present without a value, or set: the table may hold frequency responses.
bool frequency_input(tnode *csvfilt) {
  tnode *isyz = tree_find_child(csvfilt, "isyz");
  return isyz && (!tree_value_text(isyz) || child_int(csvfilt, "isyz") != 0);
}

// The number of candidates a table holds: shared-x, the matrix's columns less the time column;
// pair layout, half the columns, none for an odd count.
int64_t candidate_count(celltbl *table) {
  if (tlmx *matrix = csvflt_isyz_matrix(table)) return matrix->cols < 2 ? 0 : matrix->cols - 1;
  const int32_t cols = celltbl_cols(table);
  return cols % 2 ? 0 : cols / 2;
}

}  // namespace

// --- compiling ---

tlmx *csvflt_compile(tnode *spec, double ui, double dt, tlmx *reference, int32_t *index_out,
                     int32_t *code_range_out) {
  tnode *node = tree_find_child(spec, "csvfilt");
  if (!node) return nullptr;
  const char *sel = tree_value_text(tree_find_child(node, "sel"));
  const bool automatic = csvflt_selection_is_auto(spec) != 0;
  const double input = tree_child_number(node, "input");
  celltbl *table = csvflt_load(spec);
  if (!table) {
    const char *file = tree_value_text(tree_find_child(node, "file"));
    msg_report(log_of(spec), "ABORT", "Unable to process csv file '%s'", file ? file : "");
    return nullptr;
  }
  const double scale = 1.0 / (input > 0.0 ? input : 1.0);
  int32_t index = 0;
  tlmx *impulse = nullptr;
  if (!automatic) {
    index = str_atoi(sel);
    impulse = csvflt_pair_impulse(table, index, scale, dt);
  } else if (reference) {
    index = csvflt_autosel(table, scale, dt, ui, reference, 1);
    impulse = csvflt_pair_impulse(table, index, scale, dt);
  }
  if (code_range_out) {
    code_range_out[0] = 0;
    code_range_out[1] = csvflt_data_columns(table);
  }
  obj_release(table);  // a cached table stays with its cache child
  if (index_out) *index_out = index;
  csvflt_apply_gain(node, impulse);
  csvflt_write_encrypted(spec);
  return impulse;
}

int csvflt_selection_is_auto(tnode *spec) {
  tnode *node = tree_find_child(spec, "csvfilt");
  if (!node) return 0;
  const char *sel = tree_value_text(tree_find_child(node, "sel"));
  return child_int(node, "autosel") != 0 || !sel || str_icmp(sel, "auto") == 0 ? 1 : 0;
}

// --- loading ---

celltbl *csvflt_load(tnode *spec) {
  tnode *node = tree_find_child(spec, "csvfilt");
  if (!node) return nullptr;
  tnode *cache = tree_find_child(node, "cache");
  const bool caching = cache && child_int(node, "cache") != 0;
  if (caching) {
    tnode *cursor = nullptr;
    if (auto *cached = static_cast<celltbl *>(tree_first_userdata(cache, &cursor))) return cached;
  } else if (cache) {
    tree_remove(node, cache);
  }
  const char *path = tree_value_text(tree_find_child(node, "file"));
  if (!path) return nullptr;
  obj_owned<stream> file(table_text(path, child_int(node, "decrypt") != 0));
  obj_owned<stream> text(csvflt_drop_comment_lines(file.get(), kCsvfltCommentChars));
  if (!text) return nullptr;
  bool converted = false;
  if (frequency_input(node)) {
    text.reset(csvflt_normalise_text(text.get()));
    stream *time = nullptr;
    if (csvflt_freq_convert(node, text.get(), &time) == CsvfltFreq::kRefused) return nullptr;
    if (time) {
      text.reset(time);
      converted = true;
    }
    if (!text) return nullptr;
    stream_rewind(text.get());
  }
  obj_owned<celltbl> table(celltbl_read_csv(text.get(), kCsvfltDelimiters));
  if (!table) return nullptr;
  // The copy is taken before the table joins the cache, so it holds no pointer to the table.
  tnode *copy = tree_copy(node);
  if (!copy || !obj_set_prop(table.get(), copy, kSpecProp, obj_release)) {
    obj_release(copy);
    return nullptr;
  }
  // A converted table is a time column followed by one impulse per response: its column 0 is the
  // axis, whatever "isyz" says.
  if (converted && !tree_set_value(tree_find_child(copy, "isyz"), "1")) return nullptr;
  csvflt_isyz_prepare(table.get());
  if (caching && !cache_table(cache, table.get())) {
    (void)table.release();  // released by cache_table
    return nullptr;
  }
  return table.release();
}

celltbl *csvflt_load_wrap(tnode *spec) { return csvflt_load(spec); }

int32_t csvflt_data_columns(celltbl *table) {
  if (!table) return -1;
  const int64_t candidates = candidate_count(table);
  return static_cast<int32_t>(std::min<int64_t>(candidates, INT32_MAX) - 1);
}

// --- candidates ---

tlmx *csvflt_pair_impulse(celltbl *table, int32_t index, double scale, double dt) {
  if (!table || index < 0) return nullptr;
  const int64_t time_col = 2 * int64_t{index};
  obj_owned<tlmx> pair(csvflt_isyz_matrix(table)
                           ? csvflt_isyz_pair(table, index)
                           : cell_block(table, 1, celltbl_rows(table) - 1, time_col, time_col + 1));
  if (!pair) return nullptr;
  if (sat_i64(csvflt_isnpul(table)) != 0) tbl_cumsum_cols(pair.get(), 1);
  obj_owned<tlmx> impulse(tbl_to_impulse_at(pair.get(), dt, 1, scale));
  if (!impulse || impulse->cols < 2) return nullptr;
  return tlmx_sub(impulse.get(), 0, impulse->rows - 1, 1, 1);
}

int32_t csvflt_autosel(celltbl *table, double scale, double dt, double ui, tlmx *reference,
                       int scan_all) {
  if (!table || !reference) return 0;
  const int64_t count = candidate_count(table);
  if (count < 2) return 0;
  double best = csvflt_pair_metric(table, 0, scale, dt, ui, reference);
  double previous = best;
  int32_t selection = 0;
  for (int64_t i = 1; i < count && i <= INT32_MAX; ++i) {
    const auto candidate = static_cast<int32_t>(i);
    const double metric = csvflt_pair_metric(table, candidate, scale, dt, ui, reference);
    if (!scan_all && previous >= metric) break;
    if (metric > best) {
      selection = candidate;
      best = metric;
    }
    previous = metric;
  }
  return selection;
}

double csvflt_pair_metric(celltbl *table, int32_t index, double scale, double dt, double ui,
                          tlmx *reference) {
  obj_owned<tlmx> impulse(csvflt_pair_impulse(table, index, scale, dt));
  return pulse_metric_of(impulse.get(), reference, sat_i64(ui / dt));
}

double pulse_metric_of(tlmx *impulse, tlmx *reference, int64_t spu) {
  if (!impulse || tlmx_rows(reference) < 1 || spu < 1) return 0.0;
  // Only the first column of the reference makes the pulse.
  obj_owned<tlmx> first(tlmx_sub(reference, 0, reference->rows - 1, 0, 0));
  obj_owned<tlmx> filtered(mx_filter_cols(first.get(), impulse));
  obj_owned<tlmx> window(rect_window(spu, tlmx_rows(filtered.get())));
  if (!window) return 0.0;
  obj_owned<tlmx> pulse(mx_filter_cols(window.get(), filtered.get()));
  return pulse ? pulse_isi_ratio(pulse.get(), spu, nullptr, nullptr) : 0.0;
}

// --- helpers ---

tlmx *mx_filter_cols(tlmx *matrix, tlmx *impulse) {
  if (tlmx_rows(matrix) < 1 || tlmx_rows(impulse) < 1) return nullptr;
  std::vector<double> taps;
  try {
    // The block FIR wants two taps at least; a zero second tap changes nothing.
    taps.assign(static_cast<size_t>(std::max(impulse->rows, 2)), 0.0);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  for (int32_t row = 0; row < impulse->rows; ++row) taps[row] = tlmx_get(impulse, row, 0);
  obj_owned<tlmx> out(new_table(matrix->rows, matrix->cols));
  if (!out) return nullptr;
  for (int32_t col = 0; col < matrix->cols; ++col) {
    obj_owned<blkflt> filter(blkflt_new(0.0, taps.data(), static_cast<int64_t>(taps.size())));
    if (!filter) return nullptr;
    double *values = mx_col(out.get(), col);
    for (int32_t row = 0; row < matrix->rows; ++row) values[row] = tlmx_get(matrix, row, col);
    if (!blkflt_run(filter.get(), values, matrix->rows)) return nullptr;
  }
  return out.release();
}

tlmx *rect_window(int64_t count, int64_t length) {
  if (count < 1 || length < count) return nullptr;
  tlmx *window = new_table(length, 1);
  for (int64_t row = 0; window && row < count; ++row)
    tlmx_set(window, static_cast<int32_t>(row), 0, 1.0);
  return window;
}

int tbl_cumsum_cols(tlmx *matrix, int32_t first_col) {
  if (!matrix) return 0;
  for (int32_t col = std::max(first_col, 0); col < matrix->cols; ++col)
    for (int32_t row = 1; row < matrix->rows; ++row)
      tlmx_set(matrix, row, col, tlmx_get(matrix, row, col) + tlmx_get(matrix, row - 1, col));
  return 1;
}

// --- shared-x layout ---

int csvflt_isyz_prepare(celltbl *table) {
  tnode *isyz = tree_find_child(spec_copy(table), "isyz");
  const char *text = tree_value_text(isyz);
  if (!text || (str_icmp(text, "1") != 0 && str_icmp(text, "true") != 0)) return 0;
  obj_owned<tlmx> matrix(cell_block(table, 0, celltbl_rows(table) - 1, 0, celltbl_cols(table) - 1));
  if (!matrix) return 0;
  tnode *atom = tree_new_userdata(matrix.get(), obj_release);
  if (!atom) return 0;
  (void)matrix.release();  // the value owns it now
  remove_first_userdata(isyz);
  tree_add_node(isyz, atom);
  return 1;
}

tlmx *csvflt_isyz_matrix(celltbl *table) {
  tnode *cursor = nullptr;
  return static_cast<tlmx *>(
      tree_first_userdata(tree_find_child(spec_copy(table), "isyz"), &cursor));
}

tlmx *csvflt_isyz_pair(celltbl *table, int32_t index) {
  tlmx *matrix = csvflt_isyz_matrix(table);
  if (!matrix || index < 0) return nullptr;
  const int64_t col = int64_t{index} + 1;
  tlmx *pair = new_table(matrix->rows, 2);
  for (int32_t row = 0; pair && row < matrix->rows; ++row) {
    tlmx_set(pair, row, 0, tlmx_get(matrix, row, 0));
    if (col < matrix->cols)
      tlmx_set(pair, row, 1, tlmx_get(matrix, row, static_cast<int32_t>(col)));
  }
  return pair;
}

double csvflt_isnpul(celltbl *table) { return tree_child_number(spec_copy(table), "isnpul"); }

// --- gain and enciphered copy ---

int csvflt_apply_gain(tnode *csvfilt, tlmx *impulse) {
  if (!csvfilt || !impulse) return 0;
  const double gain = tree_child_number(csvfilt, "csvgain");
  if (gain == 0.0) return 0;
  tlmx_scale(impulse, gain);
  fltspec::Text text(str_printf("%lg", gain));
  msg_report(log_of(csvfilt), "INFO", " scaled by gain '%s'", text.c_str());
  return 1;
}

int csvflt_write_encrypted(tnode *spec) {
  tnode *node = tree_find_child(spec, "csvfilt");
  const char *path = tree_value_text(tree_find_child(node, "file"));
  const char *target = tree_value_text(tree_find_child(node, "encryptfile"));
  if (!path || !target) return 0;
  // An enciphered table is sealed from its plain text, not enciphered a second time.
  obj_owned<stream> text(table_text(path, child_int(node, "decrypt") != 0));
  obj_owned<stream> sealed(text ? crypt_seal_file(text.get()) : nullptr);
  if (sealed) {
    stream_rewind(sealed.get());
    stream_write_file(sealed.get(), target);
  }
  return 0;
}
