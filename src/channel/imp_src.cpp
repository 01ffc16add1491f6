/*
 * Loads the tx and rx tables of an impfile list and turns them into one rx response per unit tx
 * area, sampled at the simulation step and appended to the list as user data. imp_source_load
 * drives the work: imp_load_pair picks one of three input forms, then tx and rx pass through the
 * same window, resampling and differentiation until the tx area divides rx. The tree carries state
 * between the steps: the baseline goes to "ref" and the reference steps to "refstep", and
 * set_levels and imp_corrections read them back later. The order of the steps therefore matters.
 * Tables stay in obj_owned holders until they pass to an out parameter or to the tree.
 */
#include "channel/imp_src.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "channel/chan_state.h"
#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "channel/imp_fix.h"
#include "channel/imp_impl.h"
#include "channel/tlmx_pairs.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/freq_resp.h"
#include "numerics/sample_tbl.h"
#include "numerics/spline_col.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"

namespace {

using fltspec::log_of;
using fltspec::new_table;
using fltspec::Text;
using imp_impl::area_of;
using imp_impl::name_of;
using imp_impl::source_name;
using imp_impl::source_of;
using imp_impl::text_or_empty;

// Most rows of a two-column table built here from a step or an end time.
constexpr int64_t kMaxRows = kTlmxGridMaxElems / 2;

// --- tree items ---

// Number of string values of the list.
int64_t string_count(tnode *list) {
  tnode *cursor = nullptr;
  int64_t count = 0;
  for (const char *s = tree_first_string(list, &cursor); s; s = tree_next_string(&cursor)) ++count;
  return count;
}

// The n-th user-data value (0-based) of the list, or NULL.
void *nth_userdata(tnode *list, int n) {
  tnode *cursor = nullptr;
  void *data = tree_first_userdata(list, &cursor);
  for (; data && n > 0; --n) data = tree_next_userdata(&cursor);
  return data;
}

// Appends the table as a user-data value that the list releases; the table is released at once
// when it cannot be appended. 1 when appended.
int append_owned(tnode *list, tlmx *table) {
  if (!list) {
    obj_release(table);
    return 0;
  }
  // The append gives no result here, so a grown child count is the sign of success. Without this
  // check a table that the list did not take would leak.
  const int32_t before = tree_child_count(list);
  tree_append_userdata(list, table, obj_release);
  if (tree_child_count(list) > before) return 1;
  obj_release(table);
  return 0;
}

// A new text of the double in the conversion, kept for the scope.
Text number_text(const char *format, double value) { return Text(str_printf(format, value)); }

// --- two-column tables ---

int64_t rows_of(tlmx *t) { return tlmx_rows(t); }
double time_at(tlmx *t, int64_t row) { return tlmx_get(t, static_cast<int32_t>(row), 0); }
double value_at(tlmx *t, int64_t row) { return tlmx_get(t, static_cast<int32_t>(row), 1); }
void set_row(tlmx *t, int64_t row, double time, double value) {
  tlmx_set(t, static_cast<int32_t>(row), 0, time);
  tlmx_set(t, static_cast<int32_t>(row), 1, value);
}

// New table of the rows given as (time, value) pairs.
tlmx *table_of(std::initializer_list<std::pair<double, double>> rows) {
  tlmx *t = new_table(static_cast<int64_t>(rows.size()), 2);
  int64_t row = 0;
  for (auto [time, value] : rows) set_row(t, row++, time, value);
  return t;
}

// New (time, value) table of column 0 and column value_col of src; NULL when src lacks it.
tlmx *pick_columns(tlmx *src, int32_t value_col) {
  // With value_col 2, a two-column table gives NULL here, which the callers treat as a missing
  // response.
  if (!src || value_col >= src->cols || src->is_complex) return nullptr;
  tlmx *out = new_table(src->rows, 2);
  for (int64_t row = 0; out && row < src->rows; ++row)
    set_row(out, row, time_at(src, row), tlmx_get(src, static_cast<int32_t>(row), value_col));
  return out;
}

// An area by which a response can be divided.
bool usable_area(double area) { return area != 0.0 && std::isfinite(area); }

// Works in place on column 1. imp_ref_steps passes its copies unchecked, so this counts on rows_of
// giving 0 for NULL.
void scale_values(tlmx *t, double factor) {
  for (int64_t row = 0; row < rows_of(t); ++row)
    tlmx_set(t, static_cast<int32_t>(row), 1, value_at(t, row) * factor);
}

// imp_load_pair calls this on tx and rx without checking them, so the same reliance on 0 rows for
// NULL applies.
void scale_times(tlmx *t, double factor) {
  for (int64_t row = 0; row < rows_of(t); ++row)
    tlmx_set(t, static_cast<int32_t>(row), 0, time_at(t, row) * factor);
}

// v_i becomes v_0 + ... + v_i.
void running_sum(tlmx *t) {
  // Values 0, 2, 1 become 0, 2, 3. No time step is multiplied in; imp_source_load sums tx and rx
  // alike, so a step common to both cancels when the tx area divides rx.
  double sum = 0.0;
  for (int64_t row = 0; row < rows_of(t); ++row) {
    sum += value_at(t, row);
    tlmx_set(t, static_cast<int32_t>(row), 1, sum);
  }
}

// The rows from the first whose time exceeds start (with use_start) to the last whose time is
// below stop (with use_stop), re-based to start at time 0; NULL when no row is left.
tlmx *time_window(tlmx *t, bool use_start, double start, bool use_stop, double stop) {
  // Both comparisons are strict, so rows exactly at a limit are dropped: times 0, 1, 2, 3, 4 with
  // start 1 and stop 4 keep the rows at 2 and 3, which then sit at 0 and 1.
  const int64_t rows = rows_of(t);
  int64_t first = 0;
  if (use_start)
    while (first < rows && !(time_at(t, first) > start)) ++first;
  int64_t last = rows - 1;
  if (use_stop)
    while (last >= 0 && !(time_at(t, last) < stop)) --last;
  // This also covers an empty table, where first is 0 and last is -1.
  if (first > last) return nullptr;
  tlmx *out = tlmx_sub(t, static_cast<int32_t>(first), static_cast<int32_t>(last), 0, 1);
  tbl_axis_from_zero(out);
  return out;
}

// The table at t0, t0 + dt, ... while t <= t_last + dt: cubic spline values with spline set,
// else linear with the end values held. NULL when the grid would pass kMaxRows.
tlmx *resample_at(tlmx *t, double dt, bool spline) {
  std::vector<double> grid;
  // The extra dt in the limit lets the grid reach past the last sample: times up to 1.0 with dt
  // 0.4 give 0, 0.4, 0.8 and 1.2, instead of stopping at 0.8.
  if (!fltspec::accumulated_grid(time_at(t, 0), dt, time_at(t, rows_of(t) - 1) + dt, kMaxRows,
                                 grid) ||
      grid.empty())
    return nullptr;
  tlmx *out = new_table(static_cast<int64_t>(grid.size()), 2);
  for (size_t i = 0; out && i < grid.size(); ++i) {
    const double x = grid[i];
    const double v =
        spline ? spline_eval_col(t, x, 1) : tlmx_interp(t, x, 0, 1, 0, nullptr, nullptr);
    set_row(out, static_cast<int64_t>(i), x, v);
  }
  return out;
}

// The backward difference quotient of the values (row 0 is 0); a table of fewer than 5 rows is
// first extended to 5 rows at its last time step, holding its last value.
tlmx *derivative(tlmx *t) {
  constexpr int64_t kMinRows = 5;
  const int64_t rows = rows_of(t);
  if (rows >= kMinRows) return tbl_step_diff(t, 0);
  obj_owned<tlmx> extended(new_table(kMinRows, 2));
  if (!extended || rows < 1) return nullptr;
  const double step = rows >= 2 ? time_at(t, rows - 1) - time_at(t, rows - 2) : 0.0;
  // Rows at 0, 1, 2 with values 0, 1, 1 gain rows at 3 and 4 with value 1. The held value adds no
  // slope, so the extension brings in no new response.
  for (int64_t row = 0; row < kMinRows; ++row) {
    const int64_t from = row < rows ? row : rows - 1;
    const double time = row < rows
                            ? time_at(t, row)
                            : time_at(t, rows - 1) + static_cast<double>(row - rows + 1) * step;
    set_row(extended.get(), row, time, value_at(t, from));
  }
  return tbl_step_diff(extended.get(), 0);
}

// The area fix of the corrections: the values times dt = t1 - t0 are made to sum to the target
// of the reference's last row, then divided by dt again.
void fix_area(tlmx *table, tlmx *reference, int squared) {
  // The table holds values per unit time while the fix works on a plain sum, hence the scaling
  // there and back: values 2 and 3 at dt 0.5 sum as 1 + 1.5 = 2.5. The step comes from the first
  // two rows alone, so the caller must pass at least two rows on an even grid. A step that is not
  // positive and finite leaves the table unchanged.
  const double dt = time_at(table, 1) - time_at(table, 0);
  if (!(dt > 0.0) || !std::isfinite(dt)) return;
  scale_values(table, dt);
  imp_fix_area_last(reference, table, squared);
  scale_values(table, 1.0 / dt);
}

// --- the forms of `imp_load_pair` ---

// A file's table; NULL when it cannot be read or is complex.
tlmx *read_table(const char *path) {
  tlmx *t = tlmx_read_file(path, 0);
  if (t && t->is_complex) {
    obj_release(t);
    return nullptr;
  }
  return t;
}

// The files named: tx then rx, or one file of (time, tx, rx), (time, rx, tx) with "rxfirst".
void load_files(tnode *list, tlmx **tx, tlmx **rx) {
  tnode *cursor = nullptr;
  const char *first = tree_first_string(list, &cursor);
  const char *second = tree_next_string(&cursor);
  if (second) {
    obj_owned<tlmx> tx_file(read_table(first));
    obj_owned<tlmx> rx_file(read_table(second));
    *tx = pick_columns(tx_file.get(), 1);
    *rx = pick_columns(rx_file.get(), 1);
    return;
  }
  // A single file needs three columns. With two, pick_columns gives NULL for the response in
  // column 2, and with fewer both outputs stay NULL; imp_source_load then reports the missing one.
  obj_owned<tlmx> file(read_table(first));
  if (tlmx_cols(file.get()) < 2) return;
  const bool rx_first = tree_find_child(list, "rxfirst") != nullptr;
  *tx = pick_columns(file.get(), rx_first ? 2 : 1);
  *rx = pick_columns(file.get(), rx_first ? 1 : 2);
}

// "padrx": rows at rx's last time step holding its last value, while the new time does not
// exceed the "padrx" number (an end time). Padding beyond kMaxRows rows records an ABORT and
// drops rx.
void pad_rx(tnode *list, tlmx **rx) {
  const double end = tree_child_number(list, "padrx");
  const int64_t rows = rows_of(*rx);
  if (!(end > 0.0) || rows < 2) return;
  const double last = time_at(*rx, rows - 1);
  const double step = last - time_at(*rx, rows - 2);
  // The limit is the room that the existing rows leave below kMaxRows. A result of 0 means rx
  // already reaches the end, and a negative one takes the same ABORT path as a failed allocation.
  // Example: a last time of 4, step 1 and end 6.5 add rows at 5 and 6.
  const int64_t added = freq_table::steps_to(last, step, end, kMaxRows - rows);
  if (added == 0) return;
  tlmx *padded = added > 0 ? new_table(rows + added, 2) : nullptr;
  if (!padded) {
    msg_report(log_of(list), "ABORT", " 'padrx' of source '%s' reaches beyond %lld samples",
               source_name(list), static_cast<long long>(kMaxRows));
    obj_release(*rx);
    *rx = nullptr;
    return;
  }
  const double hold = value_at(*rx, rows - 1);
  for (int64_t row = 0; row < rows + added; ++row) {
    if (row < rows)
      set_row(padded, row, time_at(*rx, row), value_at(*rx, row));
    else
      set_row(padded, row, last + static_cast<double>(row - rows + 1) * step, hold);
  }
  // The old table can go only now, because the loop above copies its rows.
  obj_release(*rx);
  *rx = padded;
}

// The typed characterizations.
enum class CharType { kNone, kStep, kImp, kNarpul, kRi, kMph };

// NULL and unknown texts give kNone, which makes imp_load_rxonly_typed decline the list so that
// imp_load_pair goes on to load_files.
CharType char_type(const char *text) {
  struct Name {
    const char *name;
    CharType type;
  };
  static constexpr Name kNames[] = {{"step", CharType::kStep},
                                    {"imp", CharType::kImp},
                                    {"narpul", CharType::kNarpul},
                                    {"ri", CharType::kRi},
                                    {"mph", CharType::kMph}};
  for (const Name &n : kNames)
    if (text && str_icmp(text, n.name) == 0) return n.type;
  return CharType::kNone;
}

// The rx of a typed characterization table (at least 2 columns, 3 for ri and mph); NULL when it
// cannot be made or has fewer than 2 rows.
tlmx *typed_rx(tlmx *data, CharType type) {
  obj_owned<tlmx> rx;
  if (type == CharType::kRi || type == CharType::kMph) {
    // Only the frequency and the first pair of columns are used; further responses in the file are
    // ignored. A magnitude and phase pair is first converted, so that both types enter the
    // transform as real and imaginary parts.
    obj_owned<tlmx> spectrum(tlmx_sub(data, 0, data->rows - 1, 0, 2));
    if (type == CharType::kMph) spectrum.reset(tlmx_magphase_to_ri(spectrum.get()));
    obj_owned<tlmx> time(wave_fft(spectrum.get(), -1));
    rx.reset(pick_columns(time.get(), 1));
  } else {
    rx.reset(pick_columns(data, 1));
  }
  // The scaling below reads its time step from rows 0 and 1, so two rows are the least it can work
  // with.
  if (rows_of(rx.get()) < 2) return nullptr;
  // A narrow pulse and a transformed spectrum hold samples; per second they are impulses.
  if (type != CharType::kStep && type != CharType::kImp)
    scale_values(rx.get(), 1.0 / (time_at(rx.get(), 1) - time_at(rx.get(), 0)));
  return rx.release();
}

// The smallest time step of the table; 0 for fewer than 2 rows.
double smallest_step(tlmx *t) {
  double smallest = 0.0;
  for (int64_t row = 1; row < rows_of(t); ++row) {
    const double step = time_at(t, row) - time_at(t, row - 1);
    // Row 1 seeds the minimum; otherwise the starting 0 would win over every positive step.
    if (row == 1 || step < smallest) smallest = step;
  }
  return smallest;
}

}  // namespace

// Builds rx from one file of a list with an "rxonly" child and makes up a tx to go with it. It
// returns 0 both when the list has another form and when loading fails, with *tx and *rx untouched
// in either case, so imp_load_pair can try the next form.
int imp_load_rxonly_pulse(tnode *list, tlmx **tx, tlmx **rx) {
  if (!list || !tx || !rx) return 0;
  tnode *cursor = nullptr;
  const char *file = tree_first_string(list, &cursor);
  tnode *rxonly = tree_find_child(list, "rxonly");
  if (!file || !rxonly) return 0;
  tnode *log = log_of(list);
  const char *source = source_name(list);
  Text line(tree_to_line(list));
  obj_owned<tlmx> data(read_table(file));
  if (!data) {
    msg_report(log, "ABORT", " Unable to compile rx  only pulse '%s' for tx '%s'", line.c_str(),
               source);
    return 0;
  }
  tnode *dt = tree_find_child(rxonly, "dt");
  tnode *value_cursor = nullptr;
  const double file_step = num_parse(tree_first_string(dt, &value_cursor));
  const double divisor = num_parse(tree_next_string(&value_cursor));
  // The first number of "dt" is the step and the optional second one divides it: 8 and 4 give 2.
  // Without a positive first number the step is 1, and without a positive second one it stays
  // undivided.
  const double step = !(file_step > 0.0) ? 1.0 : divisor > 0.0 ? file_step / divisor : file_step;
  msg_report(log, "INFO", " Compiling rx only pulse '%s' for tx '%s'", line.c_str(), source);

  obj_owned<tlmx> rx_table(new_table(data->rows, 2));
  for (int64_t row = 0; rx_table && row < data->rows; ++row) {
    const double time = static_cast<double>(row) * step;
    // A one-column file is taken sample by sample in row order, while a table with times is
    // interpolated on the new step. The number of rows is that of the file in both cases.
    const double v = data->cols == 1 ? tlmx_get(data.get(), static_cast<int32_t>(row), 0)
                                     : tlmx_interp(data.get(), time, 0, 1, 0, nullptr, nullptr);
    // Dividing by the step makes the sample a value per unit time: 3 at step 0.5 is stored as 6.
    set_row(rx_table.get(), row, time, v / step);
  }
  double bitp = chan_bitp_value(list);
  if (!(bitp > 0.0)) bitp = 1e-10;
  const double width = 5.0 * bitp;
  // The step form rises to 1 within 1/200 of the width and holds it. The pulse form is a triangle
  // of unit area: for width 10 it peaks at 0.2 at time 5, and area_of gives 0.2 * 5 + 0 * 5 = 1,
  // so dividing by the tx area in imp_ref_steps leaves rx as it is.
  obj_owned<tlmx> tx_table(tree_find_child(rxonly, "step")
                               ? table_of({{0.0, 0.0}, {width / 200.0, 1.0}, {width, 1.0}})
                               : table_of({{0.0, 0.0}, {width / 2.0, 2.0 / width}, {width, 0.0}}));
  // Both tables must exist before either is handed over, so the caller does not receive one
  // without the other.
  if (!rx_table || !tx_table) return 0;
  *tx = tx_table.release();
  *rx = rx_table.release();
  return 1;
}

// Accepts a list with exactly one string value and a "type" known to char_type; rx comes from the
// file and tx is generated to match the type. As in imp_load_rxonly_pulse, a return of 0 leaves
// *tx and *rx untouched.
int imp_load_rxonly_typed(tnode *list, tlmx **tx, tlmx **rx) {
  if (!list || !tx || !rx || string_count(list) != 1) return 0;
  const char *type_text = tree_value_text(tree_find_child(list, "type"));
  const CharType type = char_type(type_text);
  if (type == CharType::kNone) return 0;
  tnode *log = log_of(list);
  const char *source = source_name(list);
  tnode *cursor = nullptr;
  const char *file = tree_first_string(list, &cursor);
  msg_report(log, "INFO", "compling rxonly characterization of a given type for tx '%s'", source);

  obj_owned<tlmx> data(read_table(file));
  if (!data) {
    msg_report(log, "ABORT", " Unable to compile rx only characterization in '%s' for '%s'", file,
               source);
    return 0;
  }
  if (data->cols < 1) {
    msg_report(log, "ABORT",
               " Unable to compile rx only characterization in '%s' for '%s': the tables have to "
               "be atleast 1 column",
               file, source);
    return 0;
  }
  if (data->cols == 1) {
    msg_report(log, "INFO", " one column characterization found for '%s'", source);
    // One column carries no times, so the list has to give the sampling step. The rebuilt table
    // replaces data, and the code below then sees an ordinary (time, value) table.
    const double dt = tree_child_number(list, "dt");
    if (!(dt > 0.0)) {
      msg_report(log, "ABORT", " '%s' characterization sampling rate unspecified ... quitting",
                 type_text);
      return 0;
    }
    Text printed = number_text(precision_format(list), dt);
    msg_report(log, "INFO", " sampling interval for '%s' characterization is '%s' ", type_text,
               printed.c_str());
    obj_owned<tlmx> sampled(new_table(data->rows, 2));
    for (int64_t row = 0; sampled && row < data->rows; ++row)
      set_row(sampled.get(), row, static_cast<double>(row) * dt,
              tlmx_get(data.get(), static_cast<int32_t>(row), 0));
    data = std::move(sampled);
    if (!data) return 0;
  }
  // This comes after the one-column case, whose rebuilt table has two columns, so a one-column ri
  // or mph file is refused here.
  if ((type == CharType::kRi || type == CharType::kMph) && data->cols < 3) {
    msg_report(log, "ABORT",
               " Unable to compile rx only characterization in '%s' for '%s': the frequency "
               "domain table must have 3 columns",
               file, source);
    return 0;
  }
  obj_owned<tlmx> rx_table(typed_rx(data.get(), type));
  if (!rx_table) {
    msg_report(log, "ABORT", " Unable to compile rx only characterization in '%s' for '%s'", file,
               source);
    return 0;
  }

  const double start = tree_child_number(list, "start");
  const double stop = tree_child_number(list, "stop");
  if (start > 0.0 || stop > 0.0) {
    Text line(tree_to_line(list));
    // A start needs a larger stop here: start 2 with stop 0 is refused, while a stop alone is
    // accepted. imp_source_load is more lenient and takes a start alone.
    if (start > 0.0 && !(stop > start)) {
      msg_report(log, "ABORT", "'%s'==> '%s' 'stop' is lower than 'start'", source, line.c_str());
      return 0;
    }
    msg_report(log, "INFO", "processing start/stop in '%s' for '%s'", line.c_str(), source);
    rx_table.reset(time_window(rx_table.get(), start > 0.0, start, stop > 0.0, stop));
    if (!rx_table) {
      msg_report(log, "ABORT", " The 'start'/'stop' window leaves no samples for source '%s'",
                 source);
      return 0;
    }
    // imp_source_load reads "start" and "stop" again after loading. Left in place, they would cut
    // the re-based rx a second time and cut the generated tx as well.
    tree_remove(list, tree_find_child(list, "start"));
    tree_remove(list, tree_find_child(list, "stop"));
  }

  obj_owned<tlmx> tx_table;
  if (type == CharType::kStep) {
    const double bitp = chan_bitp(list);
    tx_table.reset(table_of({{0.0, 0.0}, {bitp / 200.0, 1.0}, {bitp, 1.0}}));
  } else {
    // The triangle has unit area on the finest step of rx: d = 0.5 gives the points (0, 0), (0.5,
    // 2) and (1, 0), and area_of returns 2 * 0.5 = 1.
    const double d = smallest_step(rx_table.get());
    tx_table.reset(table_of({{0.0, 0.0}, {d, 1.0 / d}, {2.0 * d, 0.0}}));
  }
  if (!tx_table) return 0;
  *tx = tx_table.release();
  *rx = rx_table.release();
  return 1;
}

// Returns 1 whenever the list names a file, even if no table could be made. Callers must check *tx
// and *rx, which they then own.
int imp_load_pair(tnode *list, tlmx **tx, tlmx **rx) {
  if (!list || !tx || !rx) return 0;
  tnode *cursor = nullptr;
  if (!tree_first_string(list, &cursor)) return 0;
  *tx = nullptr;
  *rx = nullptr;
  // The order sets the precedence: "rxonly" first, then a known "type", then plain files. A loader
  // that returns 0 has left both pointers NULL, so the next one starts afresh.
  if (!imp_load_rxonly_pulse(list, tx, rx) && !imp_load_rxonly_typed(list, tx, rx))
    load_files(list, tx, rx);
  if (*rx) pad_rx(list, rx);
  // The stretch follows the padding, so the "padrx" end counts in unstretched time: an end of 10
  // with a stretch of 2 lands at about 20. The values are not rescaled.
  const double stretch = tree_child_number(list, "timestretchf");
  if (stretch > 0.0) {
    scale_times(*tx, stretch);
    scale_times(*rx, stretch);
  }
  return 1;
}

// Gives the step forms of tx and rx, which the caller owns. A tx that is already a step is copied
// along with rx; otherwise both are divided by the tx area and integrated. A tx area that is 0 or
// not finite returns 0 with the outputs unset.
int imp_ref_steps(tlmx *tx, tlmx *rx, tlmx **tx_step, tlmx **rx_step) {
  if (!tx_step || !rx_step || tlmx_cols(tx) < 2 || tlmx_cols(rx) < 2) return 0;
  obj_owned<tlmx> tx_out, rx_out;
  if (tbl_is_step(tx)) {
    tx_out.reset(tlmx_copy(tx));
    rx_out.reset(tlmx_copy(rx));
  } else {
    const double area = area_of(tx);
    if (!usable_area(area)) return 0;
    // Copies are scaled because the caller goes on using its own tables. Both are divided by the
    // tx area, not each by its own, which keeps their ratio: areas 4 and 2 become 1 and 0.5.
    obj_owned<tlmx> tx_scaled(tlmx_copy(tx)), rx_scaled(tlmx_copy(rx));
    scale_values(tx_scaled.get(), 1.0 / area);
    scale_values(rx_scaled.get(), 1.0 / area);
    tx_out.reset(wave_cumint(tx_scaled.get(), nullptr));
    rx_out.reset(wave_cumint(rx_scaled.get(), nullptr));
  }
  if (!tx_out || !rx_out) return 0;
  *tx_step = tx_out.release();
  *rx_step = rx_out.release();
  return 1;
}

// Changes rx in place and returns which correction was chosen: 1 for "fiximp" against the stored
// reference step, 2 for "forcestep", 0 for none. "fiximp" wins when both are present, but without
// a stored rx step it is passed over and "forcestep" gets its turn.
int imp_corrections(tnode *list, tlmx *rx) {
  if (!list || rows_of(rx) < 2 || tlmx_cols(rx) < 2) return 0;
  tnode *log = log_of(list);
  tnode *fiximp = tree_find_child(options_controls(list), "fiximp");
  auto *rx_step = static_cast<tlmx *>(nth_userdata(tree_find_child(list, "refstep"), 1));
  if (fiximp && rx_step) {
    Text directive(tree_to_line(fiximp));
    msg_report(log, "INFO", " Applying impulse correction for '%s:%s' -- directive '%s'",
               source_name(list), name_of(list), directive.c_str());
    Text detail(
        str_printf("step=%lg refstep=%lg", area_of(rx), value_at(rx_step, rows_of(rx_step) - 1)));
    msg_report(log, "INFO", "    impulse correction: '%s'", detail.c_str());
    fix_area(rx, rx_step, tree_find_child(fiximp, "pwr") != nullptr);
    return 1;
  }
  tnode *force = tree_find_child(list, "forcestep");
  if (force && tree_value_text(force)) {
    // The fix takes its target from the reference's last row, so one row holding the forced value
    // is enough.
    obj_owned<tlmx> reference(table_of({{time_at(rx, rows_of(rx) - 1), tree_value_number(force)}}));
    if (!reference) return 0;
    fix_area(rx, reference.get(), tree_find_child(force, "pwr") != nullptr);
    return 2;
  }
  return 0;
}

namespace {

// Steps 13 of the load: the levels "lo" and "hi" under "ref" unless it has "lo" already.
void set_levels(tnode *list, tnode *ref, tlmx *rx) {
  tnode *offset = tree_find_child(tree_find_child2(source_of(list), "stimulus", "pwl"), "offset");
  double lo = 0.0;
  // The sources of lo are tried in this order: the forced centre, giving -0.5 and 0.5, then the
  // stimulus offset, then the baseline kept in "ref".
  if (tree_find_child(options_controls(list), "force_zero_center")) {
    lo = -0.5;
  } else if (offset) {
    lo = tree_value_number(offset);
  } else {
    double magnitude = 0.0;
    for (int64_t row = 0; row < rows_of(rx); ++row) magnitude += std::fabs(value_at(rx, row));
    const double area = area_of(rx);
    // The baseline is brought to the scale of a unit step: 0.2 with an area of 0.8 gives lo 0.25
    // and hi 1.25. An all-zero rx, or one with an area of at most 0.001 in magnitude, would make
    // the quotient useless, so lo stays 0 and "offsetadd" is added to the list.
    if (magnitude > 0.0 && std::fabs(area) > 0.001)
      lo = tree_value_number(ref) / area;
    else
      tree_get_or_add(list, "offsetadd");
  }
  // The check stands this late because "offsetadd" has to be added above even when "ref" already
  // has its "lo".
  if (tree_find_child(ref, "lo")) return;
  Text lo_text = number_text("%lg", lo);
  Text hi_text = number_text("%lg", lo + 1.0);
  tree_set_child_value(ref, "lo", lo_text.c_str());
  tree_set_child_value(ref, "hi", hi_text.c_str());
}

// Step 14: with the controls' "relerr" and at most one source, rx ends at its settled tail and
// "relerr_start" gets the first settled row.
void settle_trim(tnode *list, obj_owned<tlmx> &rx) {
  tnode *relerr = tree_find_child(options_controls(list), "relerr");
  if (!tree_value_text(relerr) || imp_impl::sources_of(list).size() > 1) return;
  int64_t first = 0, last = 0;
  const double base = value_at(rx.get(), 0);
  if (!imp_relerr_span_base(rx.get(), tree_value_number(relerr), &first, &last, &base)) return;
  // last is the final row to keep, so nothing is cut when it is already the end of the table. If
  // the shorter copy cannot be made, rx stays whole.
  if (last < rows_of(rx.get()) - 1) {
    obj_owned<tlmx> kept(tlmx_sub(rx.get(), 0, static_cast<int32_t>(last), 0, 1));
    if (kept) rx = std::move(kept);
  }
  // Rows are cut only at the end, so this row number is still right for the trimmed table.
  Text start(str_printf("%lld", static_cast<long long>(first)));
  tree_set_child_value(list, "relerr_start", start.c_str());
}

void abort_no_area(tnode *list) {
  msg_report(log_of(list), "ABORT", " The tx response of source '%s' has no area",
             source_name(list));
}

}  // namespace

// Returns 1 only when the response was appended to the list. Children written on the way, such as
// "ref" and "refstep", stay in the tree when a later step fails.
int imp_source_load(tnode *list) {
  if (!tree_name(list)) return 0;
  tnode *log = log_of(list);
  const char *source = source_name(list);
  const double *dt_at = chan_dt_ptr(chan_state_cached(list));
  const double dt = dt_at ? *dt_at : 0.0;
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    msg_report(log, "ABORT", " No simulation time step for the impulse response of source '%s'",
               source);
    return 0;
  }

  // 1 - 3: the tables.
  tlmx *tx_loaded = nullptr, *rx_loaded = nullptr;
  // The result can be ignored: a list without a file name leaves both pointers NULL, and the
  // checks below catch that.
  imp_load_pair(list, &tx_loaded, &rx_loaded);
  obj_owned<tlmx> tx(tx_loaded), rx(rx_loaded);
  if (!tx) {
    msg_report(log, "ABORT", "Unable to open tx imp file for source '%s'", source);
    return 0;
  }
  if (!rx) {
    msg_report(log, "ABORT", "Unable to open  imp file for source '%s'", source);
    return 0;
  }
  msg_report(log, "INFO", "Processing impulse response for source '%s'", source);
  if (tree_find_child(list, "IsStoredChar")) {
    Text notice(str_printf("%s->%s Using previously stored characterization", source,
                           text_or_empty(tree_name(tree_root(list)))));
    msg_report(log, "INFO", "%s", notice.c_str());
    std::printf("\n\ntarvik: %s\n\n", notice.c_str());
    std::fflush(stdout);
  }

  // 4 - 6: window, scale and baseline.
  const double start = tree_child_number(list, "start");
  // Read after the load, because the typed form applies and removes its own window. A stop that is
  // not above a positive start is ignored: start 3 with stop 2 keeps everything after 3.
  const double stop = tree_child_number(list, "stop");
  const bool use_start = start > 0.0;
  const bool use_stop = stop > 0.0 && stop > start;
  if (use_start || use_stop) {
    tx.reset(time_window(tx.get(), use_start, start, use_stop, stop));
    rx.reset(time_window(rx.get(), use_start, start, use_stop, stop));
    if (!tx || !rx) {
      msg_report(log, "ABORT", " The 'start'/'stop' window leaves no samples for source '%s'",
                 source);
      return 0;
    }
  }
  // time_window has already re-based its results; these calls are for tables that were not
  // windowed.
  tbl_axis_from_zero(tx.get());
  tbl_axis_from_zero(rx.get());
  // Scaling comes before the baseline is taken, so the value stored in "ref" is in scaled units: a
  // first value of 0.1 with scale 2 is stored as 0.2.
  if (tnode *scale = tree_find_path(list, "scale"))
    scale_values(rx.get(), tree_value_number(scale));
  // Kept in a variable because the first pass of the loop sets row 0 to 0.
  const double baseline = value_at(rx.get(), 0);
  for (int64_t row = 0; row < rows_of(rx.get()); ++row)
    tlmx_set(rx.get(), static_cast<int32_t>(row), 1, value_at(rx.get(), row) - baseline);
  tnode *ref = tree_get_or_add(list, "ref");
  {
    Text printed = number_text("%lg", baseline);
    tree_append_string(ref, printed.c_str());
  }

  // 7: the reference steps.
  tlmx *tx_step = nullptr, *rx_step = nullptr;
  if (!imp_ref_steps(tx.get(), rx.get(), &tx_step, &rx_step)) {
    abort_no_area(list);
    return 0;
  }
  // Read before the tables are handed over: append_owned releases a table it cannot append, so
  // rx_step must not be used after that.
  const double step_response = value_at(rx_step, rows_of(rx_step) - 1);
  tnode *refstep = tree_get_or_add(list, "refstep");
  // tx goes first and rx second, because imp_corrections fetches the rx step as the user-data
  // value at index 1.
  append_owned(refstep, tx_step);
  append_owned(refstep, rx_step);
  {
    Text printed = number_text(num_format(), step_response);
    snrstat_put(list, "stepresponse", printed.c_str());
  }

  // 8 - 11: running sums, the simulation step, derivatives, per unit tx area.
  if (!tbl_is_step(tx.get())) {
    running_sum(tx.get());
    running_sum(rx.get());
  }
  const bool spline = tree_find_child(options_controls(list), "splineintpol") != nullptr;
  if (spline)
    msg_report(log, "INFO", " using spline interpolation for '%s:%s'", source, name_of(list));
  tx.reset(resample_at(tx.get(), dt, spline));
  rx.reset(resample_at(rx.get(), dt, spline));
  // The test is made once, before tx is replaced by its derivative, so tx and rx are either both
  // differentiated or both left alone.
  if (tx && rx && tbl_is_step(tx.get())) {
    tx.reset(derivative(tx.get()));
    rx.reset(derivative(rx.get()));
  }
  if (!tx || !rx) {
    msg_report(log, "ABORT",
               " Unable to resample the impulse response of source '%s' at the simulation step",
               source);
    return 0;
  }
  // This area is taken after the resampling, so tx has been through the same grid and derivative
  // as the rx it divides.
  const double tx_area = area_of(tx.get());
  if (!usable_area(tx_area)) {
    abort_no_area(list);
    return 0;
  }
  scale_values(rx.get(), 1.0 / tx_area);

  // 12 - 16: swing, levels, settling trim, corrections, the response.
  const double swing = tree_child_number(list, "swing");
  const double rx_area = area_of(rx.get());
  // Sets the rx area to the swing: a swing of 0.8 with an area of 0.4 doubles the values. It has
  // to come before set_levels, which divides the baseline by the area of the scaled rx.
  if (swing > 0.0 && usable_area(rx_area)) scale_values(rx.get(), swing / rx_area);
  set_levels(list, ref, rx.get());
  // The trim precedes the corrections so that the area is fixed on the rows that remain.
  settle_trim(list, rx);
  imp_corrections(list, rx.get());
  // Done after the corrections, which could leave a value in the last row, so that the response
  // ends at 0.
  tlmx_set(rx.get(), tlmx_rows(rx.get()) - 1, 1, 0.0);
  obj_set_owner(rx.get(), list);
  // Ownership leaves the holder here, and append_owned releases the table if the list does not
  // take it. response_of finds it afterwards, provided no other user-data value stands before it
  // in the list.
  return append_owned(list, rx.release());
}
