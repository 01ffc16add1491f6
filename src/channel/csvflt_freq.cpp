/*
 * Turns a csv filter table given over frequency into the text of an equivalent time table. Two
 * text helpers drop comment lines and reduce separators to single blanks. csvflt_freq_convert
 * tells frequency from time by the span of column 0 and hands the table to csvfilt_freq_to_imp,
 * which converts decibels, adds the 0 Hz row, resamples, forms (re, im) pairs and then enforces
 * causality, in that order. An inverse transform, an optional one-row delay and printing follow.
 * The steps return new tables and leave their input unchanged, and failures travel up as NULL or
 * kRefused.
 */
#include "channel/csvflt_freq.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "channel/freq_proc.h"
#include "channel/freq_table_impl.h"
#include "channel/spec_delay.h"
#include "channel/tlmx_pairs.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree_find.h"
#include "numerics/freq_resp.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"

namespace {

using freq_table::new_table;

constexpr char kTokenSeparators[] = " ,\t\r\n";

// Whether the csvfilt keyword is set: the integer part of its first value is not 0.
bool is_set(tnode *csvfilt, const char *name) {
  return sat_i64(tree_child_number(csvfilt, name)) != 0;
}

// Any name other than "a" and "adb" counts as a pair format, so an unknown name gets the pair
// checks too.
bool is_pair_format(const std::string &format) { return format != "a" && format != "adb"; }

// Calls line(text) for every line of s from its start (empty lines are never read); s is rewound
// before and after.
template <class Line>
void for_each_line(stream *s, Line line) {
  stream_rewind(s);
  for (;;) {
    char *raw = nullptr;
    const int last = stream_read_line(s, &raw);
    text_owned text(raw);
    if (!text) {
      // A missing text ends the loop only together with -1; otherwise it stands for an empty line.
      // A text that arrives with -1 is still passed on.
      if (last == -1) break;
      continue;
    }
    line(text.get());
  }
  stream_rewind(s);
}

// A new memory stream holding text; NULL for an empty text.
stream *stream_of(const std::string &text) {
  return text.empty() ? nullptr : stream_from_string(text.c_str());
}

// The tokens of a line joined by single blanks; "" for a line without a token.
std::string normalised_line(const char *line) {
  std::string out, token;
  auto flush = [&]() {
    if (token.empty()) return;
    if (!out.empty()) out += ' ';
    out += token;
    token.clear();
  };
  for (const char *p = line; *p; ++p) {
    if (*p == '"') {
      // A quoted span, quotes kept, separators inside it included.
      token += *p;
      while (*++p && *p != '"') token += *p;
      // An unclosed quote has run to the terminator. Leaving here keeps the loop's ++p from
      // stepping past it, and the final flush still stores the token.
      if (!*p) break;
      token += *p;
    } else if (std::strchr(kTokenSeparators, *p)) {
      flush();
    } else {
      token += *p;
    }
  }
  flush();
  return out;
}

// Unwraps a phase column in place: each jump between raw neighbours above pi takes one turn of
// 2 pi off the rows after it, each below -pi adds one.
void unwrap_column(std::vector<double> &phase) {
  const double pi = std::acos(-1.0);
  double offset = 0.0;
  for (size_t row = 1; row < phase.size(); ++row) {
    // The previous row is already corrected, so taking offset off restores its raw value. For raw
    // phases 3.0, -3.0, -2.9 the first step is -6.0, offset becomes 2 pi and row 1 becomes 3.28;
    // the next step is 0.1, so offset stays and row 2 becomes 3.38.
    const double raw_step = phase[row] - (phase[row - 1] - offset);
    if (raw_step > pi)
      offset -= 2.0 * pi;
    else if (raw_step < -pi)
      offset += 2.0 * pi;
    phase[row] += offset;
  }
}

// Column col of the table.
std::vector<double> column(tlmx *t, int32_t col) {
  std::vector<double> values(static_cast<size_t>(t->rows));
  for (int32_t row = 0; row < t->rows; ++row) values[size_t(row)] = tlmx_get(t, row, col);
  return values;
}

void set_column(tlmx *t, int32_t col, const std::vector<double> &values) {
  for (int32_t row = 0; row < t->rows; ++row) tlmx_set(t, row, col, values[size_t(row)]);
}

// The table's columns on the grid, interpolated linearly with the end values held.
tlmx *interpolated(tlmx *t, int64_t points) {
  const double first = tlmx_get(t, 0, 0), last = tlmx_get(t, t->rows - 1, 0);
  obj_owned<tlmx> out(new_table(points, t->cols));
  if (!out) return nullptr;
  // Callers have already raised points to at least kCsvfltMinPoints, so this divisor is not 0.
  const double count = static_cast<double>(points - 1);
  for (int32_t row = 0; row < out->rows; ++row) {
    const double f = first + (last - first) * static_cast<double>(row) / count;
    tlmx_set(out.get(), row, 0, f);
    for (int32_t col = 1; col < t->cols; ++col)
      tlmx_set(out.get(), row, col, tlmx_interp(t, f, 0, col, 0, nullptr, nullptr));
  }
  return out.release();
}

// Steps 1 to 4 of the conditioning: linear units, the 0 Hz row, the uniform grid and (re, im)
// pairs.
tlmx *frequency_pairs(tnode *csvfilt, tlmx *table, std::string format) {
  obj_owned<tlmx> linear;
  if (format == "adb" || format == "adbph") {
    // Done before the 0 Hz row and the grid, so that interpolation works on linear magnitudes.
    // With phases present only every second column is converted, which leaves the radians alone.
    linear.reset(tlmx_db_to_lin(table, 1, format == "adbph", 20.0));
    if (!linear) return nullptr;
    // The later steps must see the linear name: csvflt_freq_resample unwraps phases for "aph" but
    // would not for "adbph".
    format = format == "adb" ? "a" : "aph";
  }
  obj_owned<tlmx> with_dc(csvflt_add_dc_row(linear ? linear.get() : table, 1, format.c_str()));
  // A "pts" that is no finite number counts as missing.
  const double pts = tree_child_number(csvfilt, "pts");
  int64_t points = std::isfinite(pts) ? sat_i64(pts) : 0;
  if (points < kCsvfltMinPoints) points = kCsvfltDefaultPoints;
  obj_owned<tlmx> grid(
      csvflt_freq_resample(with_dc.get(), points, format.c_str(), !is_set(csvfilt, "nounwrap")));
  if (!grid) return nullptr;
  if (format == "ri") return grid.release();
  obj_owned<tlmx> polar(format == "a" ? mag_min_phase(grid.get()) : nullptr);
  return tlmx_magphase_to_ri(polar ? polar.get() : grid.get());
}

}  // namespace

// --- texts ---

stream *csvflt_drop_comment_lines(stream *s, const char *comment_chars) {
  if (!s) return nullptr;
  try {
    std::string kept;
    for_each_line(s, [&](const char *line) {
      // strchr also finds the terminator, so without the test of *line an empty line would pass
      // for a comment.
      if (comment_chars && *line && std::strchr(comment_chars, *line)) return;
      kept += line;
      kept += '\n';
    });
    return stream_of(kept);
  } catch (const std::bad_alloc &) {
    // An exception leaves for_each_line before its closing rewind, so the stream is rewound here.
    stream_rewind(s);
    return nullptr;
  }
}

stream *csvflt_normalise_text(stream *s) {
  if (!s) return nullptr;
  try {
    std::string text;
    for_each_line(s, [&](const char *line) {
      const std::string tokens = normalised_line(line);
      if (tokens.empty()) return;
      text += tokens;
      text += '\n';
    });
    return stream_of(text);
  } catch (const std::bad_alloc &) {
    stream_rewind(s);
    return nullptr;
  }
}

// --- conversion ---

CsvfltFreq csvflt_freq_convert(tnode *csvfilt, stream *s, stream **out) {
  if (out) *out = nullptr;
  if (!s) return CsvfltFreq::kNotFrequency;
  stream_rewind(s);
  obj_owned<tlmx> table(tlmx_read_stream(s, 0));
  stream_rewind(s);
  if (!table || table->is_complex || table->rows < 1) return CsvfltFreq::kNotFrequency;
  const double span = tlmx_get(table.get(), table->rows - 1, 0) - tlmx_get(table.get(), 0, 0);
  // The negated comparison also turns away a NaN span. A time axis up to 5e-9 stays a time table,
  // an axis from 0 to 1e10 is taken as frequency, and a single row spans 0.
  if (!(span >= 1.0)) return CsvfltFreq::kNotFrequency;
  obj_owned<tlmx> conditioned(csvfilt_freq_to_imp(csvfilt, table.get()));
  obj_owned<tlmx> time(wave_fft(conditioned.get(), -1));
  if (time && is_set(csvfilt, "isnpul")) time.reset(tlmx_delay_one_row(time.get()));
  if (!time) return CsvfltFreq::kRefused;
  text_owned text(tlmx_to_text_plain(time.get()));
  stream *converted = text ? stream_from_string(text.get()) : nullptr;
  if (!converted) return CsvfltFreq::kRefused;
  // Without out the conversion still runs and its result is reported, but the new stream is
  // released.
  if (out)
    *out = converted;
  else
    obj_release(converted);
  return CsvfltFreq::kConverted;
}

stream *csvflt_load_freq(tnode *csvfilt, stream *s) {
  stream *out = nullptr;
  // NULL covers both kNotFrequency and kRefused; a caller that must tell them apart needs
  // csvflt_freq_convert.
  return csvflt_freq_convert(csvfilt, s, &out) == CsvfltFreq::kConverted ? out : nullptr;
}

char *csvfilt_freq_format(tnode *csvfilt) {
  struct Keyword {
    const char *name, *format;
  };
  // The order is the priority: with "freqmag" and "freqdbmag" both set the result is "a".
  static constexpr Keyword kFormats[] = {
      {"freqmag", "a"}, {"freqmagph", "aph"}, {"freqdbmag", "adb"}, {"freqdbmagph", "adbph"}};
  for (const Keyword &k : kFormats)
    if (is_set(csvfilt, k.name)) return str_dup(k.format);
  return str_dup("ri");
}

tlmx *csvfilt_freq_to_imp(tnode *csvfilt, tlmx *table) {
  if (!table) return nullptr;
  text_owned format_text(csvfilt_freq_format(csvfilt));
  if (!format_text) return nullptr;
  obj_owned<tlmx> pairs;
  // The strings and vectors used inside can throw; catching here lets callers see NULL as for
  // other failures.
  try {
    pairs.reset(frequency_pairs(csvfilt, table, format_text.get()));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (!pairs || is_set(csvfilt, "donotenforce_causality")) return pairs.release();
  // The uniform rebuild may lay its own grid over the pairs: bounded like "pts".
  const int64_t uniform_rows = wave_uniform_rows(pairs.get());
  if (uniform_rows < 1 || uniform_rows > kCsvfltMaxPoints) return nullptr;
  const bool shift = is_set(csvfilt, "delshift");
  tlmx *delays = nullptr;
  obj_owned<tlmx> causal(flt_causal_with_delay(pairs.get(), nullptr, shift ? &delays : nullptr));
  // Takes ownership only after the call above has had its chance to set delays; the raw pointer
  // stays valid for the next line.
  obj_owned<tlmx> owned_delays(delays);
  if (causal && shift && delays) tlmx_apply_delay(causal.get(), delays, 1);
  return causal.release();
}

// --- steps ---

tlmx *csvflt_add_dc_row(tlmx *table, int32_t first_col, const char *format) {
  if (!table || !format || table->rows < 1) return nullptr;
  const bool pairs = is_pair_format(format);
  if (pairs && (table->cols - first_col) % 2 != 0) return nullptr;
  if (!(tlmx_get(table, 0, 0) > 0.0)) return tlmx_copy(table);
  tlmx *out = new_table(int64_t{table->rows} + 1, table->cols);
  if (!out) return nullptr;
  for (int32_t col = 0; col < table->cols; ++col) {
    double dc = 0.0;
    // Column 0 lies before first_col and gets the frequency 0. In "aph", a first row (1e6, 0.9,
    // -0.2) gives (0, 0.9, 0).
    if (col >= first_col) dc = !pairs || (col - first_col) % 2 == 0 ? tlmx_get(table, 0, col) : 0.0;
    tlmx_set(out, 0, col, dc);
    for (int32_t row = 0; row < table->rows; ++row)
      tlmx_set(out, row + 1, col, tlmx_get(table, row, col));
  }
  return out;
}

tlmx *csvflt_freq_resample(tlmx *table, int64_t points, const char *format, int unwrap) {
  if (!table || !format || table->cols < 2 || table->rows < 1 || table->is_complex) return nullptr;
  if (points < kCsvfltMinPoints) points = kCsvfltDefaultPoints;
  if (points > kCsvfltMaxPoints) return nullptr;
  const std::string kind = format;
  // Column 0 plus whole pairs makes an odd count.
  if (is_pair_format(kind) && table->cols % 2 == 0) return nullptr;
  try {
    if (kind == "ri") {
      // Interpolating re and im directly would shrink the magnitude between points: halfway from
      // (1, 0) to (0, 1) it gives 0.71, while the polar form keeps 1 at 45 degrees.
      obj_owned<tlmx> polar(tlmx_magphase(table, unwrap));
      obj_owned<tlmx> grid(polar ? interpolated(polar.get(), points) : nullptr);
      return grid ? tlmx_magphase_to_ri(grid.get()) : nullptr;
    }
    if (kind == "aph" && unwrap) {
      // Unwrapping works in place, so it runs on a copy and the caller's table keeps its phases.
      obj_owned<tlmx> unwrapped(tlmx_copy(table));
      if (!unwrapped) return nullptr;
      for (int32_t col = 2; col < unwrapped->cols; col += 2) {
        std::vector<double> phase = column(unwrapped.get(), col);
        unwrap_column(phase);
        set_column(unwrapped.get(), col, phase);
      }
      return interpolated(unwrapped.get(), points);
    }
    return interpolated(table, points);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tlmx *tlmx_db_to_lin(tlmx *table, int32_t first_col, int every_second, double divisor) {
  if (!table || divisor == 0.0) return nullptr;
  tlmx *out = tlmx_copy(table);
  const int32_t stride = every_second ? 2 : 1;
  // With a divisor of 20, -20 becomes 0.1 and 0 becomes 1. A negative first_col starts at column
  // 0.
  for (int32_t col = std::max(first_col, 0); out && col < out->cols; col += stride)
    for (int32_t row = 0; row < out->rows; ++row)
      tlmx_set(out, row, col, std::pow(10.0, tlmx_get(out, row, col) / divisor));
  return out;
}

tlmx *tlmx_delay_one_row(tlmx *table) {
  if (!table) return nullptr;
  const double dt = table->rows > 1 ? tlmx_get(table, 1, 0) - tlmx_get(table, 0, 0) : 0.0;
  tlmx *out = new_table(int64_t{table->rows} + 1, table->cols);
  for (int32_t row = 0; out && row < out->rows; ++row) {
    // Times are rebuilt from 0, whatever the table's own start. Rows (0, 5), (1, 7) become (0, 0),
    // (1, 5), (2, 7), so no sample is lost at the end.
    tlmx_set(out, row, 0, row * dt);
    if (row == 0) continue;
    for (int32_t col = 1; col < table->cols; ++col)
      tlmx_set(out, row, col, tlmx_get(table, row - 1, col));
  }
  return out;
}
