#include "numerics/tlmx_text.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "foundation/num.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/root.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/text_file.h"

namespace {

constexpr char kBangHeader[] = "A!Time!Node!Potential!NodeName!";
constexpr char kBangSeparators[] = "!";
constexpr char kImaginarySuffix[] = "_i";

// Calls fn(line) for every line of s that holds text, freeing each line afterwards; fn returns
// false to stop.
template <class Fn>
void for_each_line(stream *s, Fn fn) {
  for (;;) {
    char *line = nullptr;
    int last = stream_read_line(s, &line);
    if (!line) {
      if (last == -1) return;
      continue;
    }
    bool go_on = fn(line);
    mem_free(line);
    if (!go_on) return;
  }
}

// The next line of s that holds text (new string), or NULL at the end.
char *next_line(stream *s) {
  char *found = nullptr;
  for_each_line(s, [&found](char *line) {
    found = str_dup(line);
    return false;
  });
  return found;
}

// The pieces of text cut in place at runs of separators (strtok rules).
std::vector<char *> split(char *text, const char *separators) {
  std::vector<char *> tokens;
  list *pieces = str_split(text, separators);
  list_item *cursor = nullptr;
  for (void *piece = list_first(pieces, &cursor); piece; piece = list_next(&cursor))
    tokens.push_back(static_cast<char *>(piece));
  obj_release(pieces);
  return tokens;
}

// Shortest text that reads back to exactly the same double.
std::string roundtrip_text(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Verdicts of a record visitor of `for_each_record`.
constexpr int kRecordNext = 1;
constexpr int kRecordStop = 0;
constexpr int kRecordUnreadable = -1;

// Calls visit(tokens) for every record of a "!" list in s (a line beginning with 'S', cut at
// "!") until it answers kRecordStop or kRecordUnreadable; rewinds s. false when a record was
// unreadable or memory ran out.
template <class Visit>
bool for_each_record(stream *s, Visit visit) {
  bool readable = true;
  try {
    for_each_line(s, [&](char *line) {
      if (line[0] != 'S') return true;
      int verdict = visit(split(line, kBangSeparators));
      if (verdict == kRecordUnreadable) readable = false;
      return verdict == kRecordNext;
    });
  } catch (const std::bad_alloc &) {
    readable = false;
  }
  stream_rewind(s);
  return readable;
}

bool stream_put(stream *s, const std::string &text) { return stream_puts(text.c_str(), s) != 0; }

// A parsed plain table: every data row's values in one array.
struct PlainRows {
  std::vector<double> values;   // all rows, one after the other
  std::vector<size_t> starts;   // first value of each row
  size_t count(size_t r) const {
    return (r + 1 < starts.size() ? starts[r + 1] : values.size()) - starts[r];
  }
};

tnode *metadata_of(const std::vector<char *> &tokens) {
  tnode *tag = tree_new_list("touchstonetag");
  for (char *token : tokens) tree_add_string(tag, token);
  tnode *meta = tree_new_list("datadescriptor");
  if (!meta || !tag) {
    obj_release(meta);
    obj_release(tag);
    return nullptr;
  }
  return tree_add_node(meta, tag);
}

tnode *labels_of(const std::vector<char *> &tokens, size_t first) {
  tnode *labels = first < tokens.size() ? tree_new_list(tokens[first]) : nullptr;
  for (size_t k = first + 1; labels && k < tokens.size(); ++k) tree_add_string(labels, tokens[k]);
  return labels;
}

// A rows x cols dense matrix for a table read from text, or NULL when the size exceeds the
// matrix bound or the storage cannot be had: a reader never hands out a matrix without data.
tlmx *new_table_matrix(size_t rows, size_t cols, int complex_flag) {
  const auto bound = static_cast<size_t>(kTlmxMaxElements);
  if (rows > bound || cols > bound) return nullptr;
  return tlmx_new_checked(static_cast<int64_t>(rows), static_cast<int64_t>(cols), complex_flag,
                          nullptr, kTlmxMaxElements);
}

// The plain table layout of the reader.
tlmx *read_plain(stream *s, int complex_flag) {
  PlainRows rows;
  tnode *labels = nullptr;
  tnode *meta = nullptr;
  tlmx *m = nullptr;
  try {
    for_each_line(s, [&](char *line) {
      std::vector<char *> tokens = split(line, kDefaultSeparators);
      if (tokens.empty()) return true;
      if (str_is_number(tokens[0])) {
        rows.starts.push_back(rows.values.size());
        for (char *token : tokens) rows.values.push_back(num_parse(token));
      } else if (std::strncmp(tokens[0], "##", 2) == 0 && !meta) {
        meta = metadata_of(tokens);
      } else if (!labels) {
        labels = labels_of(tokens, 0);
      }
      return true;
    });
    size_t cols = rows.starts.empty() ? 0 : rows.count(0);
    if (cols > 0 && (!complex_flag || cols % 2 == 0))
      m = new_table_matrix(rows.starts.size(), complex_flag ? cols / 2 : cols, complex_flag);
  } catch (const std::bad_alloc &) {
    m = nullptr;
  }
  if (!m) {
    obj_release(labels);
    obj_release(meta);
    return nullptr;
  }
  if (tlmx_set_labels(m, labels)) labels = nullptr;
  m->meta = meta;
  bool stored = true;
  for (size_t r = 0; stored && r < rows.starts.size(); ++r) {
    const double *row = rows.values.data() + rows.starts[r];
    size_t count = rows.count(r);
    size_t step = complex_flag ? 2 : 1;
    // A row longer than the first grows the matrix, which fails beyond the matrix bound.
    for (size_t k = 0; stored && k * step < count; ++k) {
      cplx value{row[k * step], complex_flag && k * 2 + 1 < count ? row[k * 2 + 1] : 0.0};
      stored = k <= INT32_MAX &&
               tlmx_add_c(m, static_cast<int32_t>(r), static_cast<int32_t>(k), &value);
    }
  }
  obj_release(labels);
  if (!stored) {
    obj_release(m);
    return nullptr;
  }
  return m;
}

// HSPICE section heading lines A and B appended to the label list.
void add_section_labels(tnode *labels, const std::vector<char *> &a, const std::vector<char *> &b) {
  if (std::strcmp(a[0], "time") == 0 && a.size() > 1 && std::strcmp(a[1], "voltage") == 0) {
    for (char *token : b) tree_add_string(labels, token);
  } else if (std::strcmp(a[0], "time") == 0) {
    for (size_t k = 1; k < a.size(); ++k) tree_add_string(labels, a[k]);
  } else {
    for (size_t k = 0; k + 1 < a.size() && k < b.size(); ++k) {
      std::string joined = std::string(a[k + 1]) + "_" + b[k];
      tree_add_string(labels, joined.c_str());
    }
  }
}

// Reads the sections of an HSPICE listing after its header into rows and labels; false when a
// section has no heading.
bool read_hspice_sections(stream *s, std::vector<std::vector<double>> &rows, tnode *&labels) {
  bool first_section = true;
  for (;;) {
    char *start = tlmx_skip_to_line(s, "x");
    if (!start) return true;
    mem_free(start);
    char *line_a = next_line(s);
    char *line_b = line_a ? next_line(s) : nullptr;
    std::vector<char *> a = line_a ? split(line_a, kDefaultSeparators) : std::vector<char *>();
    std::vector<char *> b = line_b ? split(line_b, kDefaultSeparators) : std::vector<char *>();
    bool heading = !a.empty();
    if (heading) {
      if (!labels) labels = tree_new_list(a[0]);
      add_section_labels(labels, a, b);
    }
    mem_free(line_a);
    mem_free(line_b);
    if (!heading) return false;
    size_t line_number = 0;
    for_each_line(s, [&](char *line) {
      if (std::strcmp(line, "y") == 0) return false;
      std::vector<char *> tokens = split(line, kDefaultSeparators);
      if (tokens.empty()) return true;
      if (first_section) {
        std::vector<double> row;
        for (char *token : tokens) row.push_back(num_parse(token));
        rows.push_back(std::move(row));
      } else if (line_number < rows.size()) {
        // A data line without a row of the first section to extend is ignored.
        for (size_t k = 1; k < tokens.size(); ++k) rows[line_number].push_back(num_parse(tokens[k]));
      }
      ++line_number;
      return true;
    });
    first_section = false;
  }
}

// The conversion the tab-separated writer prints numbers with: the precision of the format
// source's root when the matrix names one, else the process-wide number format.
const char *writer_format(const tlmx *m) {
  const char *format = m->format_source ? precision_format(m->format_source) : nullptr;
  return format ? format : num_format();
}

bool put_number(stream *out, const char *format, double value) {
  return stream_printf(out, format, value) && stream_putc('\t', out) == '\t';
}

}  // namespace

// --- reading ---

tlmx *tlmx_read_stream(stream *s, int complex_flag) {
  if (!s) return nullptr;
  if (stream *converted = tlmx_read_bang(s)) {
    stream_rewind(converted);
    tlmx *m = read_plain(converted, complex_flag);
    obj_release(converted);
    return m;
  }
  if (tlmx *m = tlmx_read_hspice(s)) return m;
  return read_plain(s, complex_flag);
}

tlmx *tlmx_read_file(const char *path, int complex_flag) {
  stream *s = stream_from_file(path);
  if (!s) return nullptr;
  tlmx *m = tlmx_read_stream(s, complex_flag);
  obj_release(s);
  return m;
}

tlmx *tlmx_read_text(const char *text, int complex_flag) {
  stream *s = stream_from_string(text);
  if (!s) return nullptr;
  tlmx *m = tlmx_read_stream(s, complex_flag);
  obj_release(s);
  return m;
}

tnode *tlmx_bang_names(stream *s) {
  if (!s) return nullptr;
  char *header = next_line(s);
  bool is_bang = header && std::strncmp(header, "A!", 2) == 0;
  mem_free(header);
  if (!is_bang) {
    stream_rewind(s);
    return nullptr;
  }
  tnode *names = nullptr;
  bool have_time = false;
  double first_time = 0.0;
  bool readable = for_each_record(s, [&](const std::vector<char *> &tokens) {
    if (tokens.size() < 2) return kRecordUnreadable;
    double time = num_parse(tokens[1]);
    if (!have_time) {
      first_time = time;
      have_time = true;
    } else if (time != first_time) {
      return kRecordStop;
    }
    if (!names) names = tree_new_list("Time");
    str_replace_char(tokens.back(), ' ', '.');
    tree_add_string(names, tokens.back());
    return kRecordNext;
  });
  if (!readable) {
    obj_release(names);
    return nullptr;
  }
  return names;
}

stream *tlmx_read_bang(stream *s) {
  tnode *names = tlmx_bang_names(s);
  if (!names) return nullptr;
  stream *table = stream_new(nullptr);
  bool readable = table != nullptr;
  tnode *cursor = nullptr;
  for (const char *name = tree_first_string_child(names, &cursor); readable && name;
       name = tree_next_string_child(&cursor))
    readable = stream_puts(name, table) && stream_putc('\t', table) == '\t';
  obj_release(names);
  readable = readable && stream_putc('\n', table) == '\n';
  bool first_record = true;
  double previous_time = 0.0;
  readable = for_each_record(s, [&](const std::vector<char *> &tokens) {
    // A record without its time or its value cannot be placed in the table.
    if (!readable || tokens.size() < 4) return kRecordUnreadable;
    double time = num_parse(tokens[1]);
    if (first_record || time != previous_time) {
      readable = stream_putc('\n', table) == '\n' && stream_put(table, roundtrip_text(time));
      previous_time = time;
      first_record = false;
    }
    readable = readable && stream_putc('\t', table) == '\t' &&
               stream_put(table, roundtrip_text(num_parse(tokens[3])));
    return readable ? kRecordNext : kRecordUnreadable;
  }) && readable;
  if (!readable) {
    obj_release(table);
    return nullptr;
  }
  return table;
}

tlmx *tlmx_read_hspice(stream *s) {
  if (!s) return nullptr;
  char *header = next_line(s);
  bool is_hspice = header && header[0] == '*' && std::strstr(header, "HSPICE");
  mem_free(header);
  if (!is_hspice) {
    stream_rewind(s);
    return nullptr;
  }
  std::vector<std::vector<double>> rows;
  tnode *labels = nullptr;
  tlmx *m = nullptr;
  try {
    if (read_hspice_sections(s, rows, labels) && !rows.empty())
      m = new_table_matrix(rows.size(), rows[0].size(), 0);
  } catch (const std::bad_alloc &) {
    rows.clear();
  }
  // A row longer than the first grows the matrix, which fails beyond the matrix bound.
  for (size_t r = 0; m && r < rows.size(); ++r) {
    for (size_t c = 0; m && c < rows[r].size(); ++c) {
      if (c > INT32_MAX ||
          !tlmx_set(m, static_cast<int32_t>(r), static_cast<int32_t>(c), rows[r][c])) {
        obj_release(m);
        m = nullptr;
      }
    }
  }
  if (!tlmx_set_labels(m, labels)) obj_release(labels);
  stream_rewind(s);
  return m;
}

char *tlmx_skip_to_line(stream *s, const char *text) {
  if (!s || !text) return nullptr;
  char *found = nullptr;
  for_each_line(s, [&](char *line) {
    if (std::strcmp(line, text) != 0) return true;
    found = str_dup(line);
    return false;
  });
  return found;
}

// --- writing ---

char *tlmx_to_text(tlmx *m, int with_labels) {
  if (!m) return nullptr;
  stream *out = stream_new(nullptr);
  if (!out) return nullptr;
  bool ok = true;
  if (with_labels && m->labels) {
    tnode *cursor = nullptr;
    for (tnode *label = tree_first_child(m->labels, &cursor); ok && label;
         label = tree_next_child(&cursor)) {
      const char *text = tree_string(label);
      ok = (!text || stream_puts(text, out)) && stream_putc('\t', out) == '\t';
    }
    ok = ok && stream_putc('\n', out) == '\n';
  }
  const char *format = writer_format(m);
  for (int32_t r = 0; ok && r < m->rows; ++r) {
    for (int32_t c = 0; ok && c < m->cols; ++c) {
      cplx value;
      tlmx_get_c(&value, m, r, c);
      ok = put_number(out, format, value.re) && (!m->is_complex || put_number(out, format, value.im));
    }
    ok = ok && stream_putc('\n', out) == '\n';
  }
  char *text = ok ? stream_text(out) : nullptr;
  obj_release(out);
  return text;
}

char *tlmx_to_text_plain(tlmx *m) { return tlmx_to_text(m, 0); }

int tlmx_write(tlmx *m, const char *path, const char *mode) {
  if (!m || !path || !mode) return 0;
  char *text = tlmx_to_text(m, 1);
  int ok = text_file_write(path, mode, text);
  mem_free(text);
  return ok;
}

char *tlmx_label_at(tnode *labels, int32_t j) {
  tnode *cursor = nullptr;
  int32_t position = 0;
  for (tnode *label = j >= 0 ? tree_first_child(labels, &cursor) : nullptr; label;
       label = tree_next_child(&cursor), ++position) {
    if (position == j) return str_dup(tree_string(label));
  }
  return str_printf("%ld", static_cast<long>(j));
}

char *tlmx_bang_record(double time, double value, int32_t j, tnode *labels, const char *suffix) {
  const char *format = num_format();
  const char *tail = suffix ? suffix : "";
  char *label = tlmx_label_at(labels, j);
  stream *out = stream_new(nullptr);
  bool ok = out && stream_puts("S!", out) && stream_printf(out, format, time) &&
            stream_printf(out, "!%ld%s!", static_cast<long>(j), tail) &&
            stream_printf(out, format, value) && stream_putc('!', out) == '!' &&
            (!label || stream_puts(label, out)) && stream_printf(out, "%s!", tail);
  char *text = ok ? stream_text(out) : nullptr;
  obj_release(out);
  mem_free(label);
  return text;
}

char *tlmx_write_bang(tlmx *m) {
  if (!m) return nullptr;
  std::string text;
  try {
    text = std::string(kBangHeader) + "\n";
    for (int32_t i = 0; i < m->rows; ++i) {
      double time = tlmx_get(m, i, 0);
      for (int32_t j = 1; j < m->cols; ++j) {
        cplx value;
        tlmx_get_c(&value, m, i, j);
        for (int part = 0; part < (m->is_complex ? 2 : 1); ++part) {
          char *record = tlmx_bang_record(time, part ? value.im : value.re, j, m->labels,
                                          part ? kImaginarySuffix : nullptr);
          if (!record) return nullptr;
          text += record;
          text += '\n';
          mem_free(record);
        }
      }
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return str_dup(text.c_str());
}

// --- labels and metadata ---

tnode *tlmx_labels(tlmx *m) { return m ? m->labels : nullptr; }
tnode *tlmx_meta(tlmx *m) { return m ? m->meta : nullptr; }
tnode *tlmx_aux_tree(tlmx *m) { return m ? m->aux_tree : nullptr; }

int tlmx_set_labels(tlmx *m, tnode *list) {
  if (!m || !list) return 0;
  if (list == m->labels) return 1;
  if (tree_child_count(list) != m->cols) return 0;
  obj_release(m->labels);
  m->labels = list;
  return 1;
}

// --- matrices in a parameter tree ---

namespace {

// v's child list "mx", added when missing.
tnode *matrix_list_of(tnode *v) {
  if (tnode *found = tree_find_child(v, "mx")) return found;
  tnode *list = tree_new_list("mx");
  if (list && !tree_insert_node(v, list)) {
    obj_release(list);
    return nullptr;
  }
  return list;
}

// The square matrix of v's row lists, or NULL when it cannot be had (no storage, or a row that
// grows it beyond the matrix bound).
tlmx *matrix_of_rows(tnode *v) {
  int32_t n = tree_value_count(v);
  tlmx *m = tlmx_new_auto(n, n, 0, v);
  bool stored = m && m->data;
  tnode *row_cursor = nullptr;
  int32_t i = 0;
  for (tnode *row = stored ? tree_first_value(v, &row_cursor) : nullptr; stored && row;
       row = tree_next_value(&row_cursor), ++i) {
    tnode *cursor = nullptr;
    int32_t k = 0;
    for (tnode *child = tree_first_child(row, &cursor); stored && child;
         child = tree_next_child(&cursor), ++k) {
      cplx value{num_parse(tree_string(child)), 0.0};
      stored = tlmx_add_c(m, i, k, &value) != 0;
    }
  }
  if (!stored) {
    obj_release(m);
    return nullptr;
  }
  return m;
}

}  // namespace

tnode *tlmx_tree_to_mx(void *source, int file_flag) {
  if (!source) return nullptr;
  tnode *tree = tree_parse_source(source, file_flag ? 1 : 0, nullptr);
  tnode *cursor = nullptr;
  for (tnode *v = tree_first_value(tree, &cursor); v; v = tree_next_value(&cursor)) {
    tlmx *m = matrix_of_rows(v);
    if (!m) continue;
    tnode *list = matrix_list_of(v);
    tnode *atom = list ? tree_new_userdata(m, obj_release) : nullptr;
    if (!atom) {
      obj_release(m);
    } else if (!tree_insert_node(list, atom)) {
      obj_release(atom);
    }
  }
  return tree;
}
