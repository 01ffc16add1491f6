#include "channel/touchstone.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "channel/network_impl.h"
#include "channel/tlmx_pairs.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/cplx.h"
#include "numerics/tlmx_text.h"
#include "numerics/tlmx_util.h"

namespace {

using network_impl::kTagName;
using network_impl::new_meta;
using network_impl::set_meta;
using network_impl::tag_values;

constexpr char kBlanks[] = " \t";
constexpr char kCardSeparators[] = " \t\r\n";
constexpr char kValueSeparators[] = " =\t\r\n";
constexpr std::string_view kNone;
constexpr int64_t kMaxRecordLength = 2 * int64_t{kTouchstoneMaxPorts} * kTouchstoneMaxPorts;
// A two-port record: the frequency and four pairs.
constexpr int64_t kTwoPortLength = 8;
constexpr size_t kNoiseLineTokens = 5;

// The option-line items, recognised by value without regard to case.
constexpr std::string_view kUnits[] = {"HZ", "KHZ", "MHZ", "GHZ"};
constexpr std::string_view kLetters[] = {"S", "Y", "Z", "H", "G"};
constexpr std::string_view kFormats[] = {"DB", "MA", "RI"};

// What a normaliser made of a text.
enum class Verdict {
  kOther,      // not a text of its kind
  kMalformed,  // of its kind, but unreadable
  kRead,       // normalised into the plain table text
};

using Tokens = std::vector<std::string_view>;

Tokens tokens_of(std::string_view text, std::string_view separators) {
  Tokens tokens;
  for (size_t at = text.find_first_not_of(separators); at != std::string_view::npos;
       at = text.find_first_not_of(separators, at)) {
    size_t end = std::min(text.find_first_of(separators, at), text.size());
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

size_t token_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    ++count;
    at = std::min(text.find_first_of(kBlanks, at), text.size());
  }
  return count;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (upper(a[k]) != upper(b[k])) return false;
  return true;
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

template <size_t n>
bool is_one_of(std::string_view token, const std::string_view (&set)[n]) {
  for (std::string_view item : set)
    if (equals_nocase(token, item)) return true;
  return false;
}

// The whole token read as a finite number in plain decimal form (an optional sign, digits, point,
// exponent; no multiplier letters). A value below the smallest double reads as 0.
bool finite_number(std::string_view token, double *value) {
  const char *first = token.data();
  const char *last = first + token.size();
  if (first != last && *first == '+') ++first;
  if (first == last || (first != token.data() && *first == '-')) return false;
  double number = 0.0;
  auto [end, error] = std::from_chars(first, last, number, std::chars_format::general);
  if (end != last) return false;
  if (error == std::errc::result_out_of_range) {
    number = num_parse(std::string(token).c_str());  // 0 on underflow, infinite on overflow
  } else if (error != std::errc()) {
    return false;
  }
  if (!std::isfinite(number)) return false;
  *value = number;
  return true;
}

// The shortest text that reads back to exactly the value.
void append_number(std::string *out, double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

// Whether the values per record fit an N-port network with N <= kTouchstoneMaxPorts.
bool valid_record_length(int64_t length) {
  if (length < 2 || length > kMaxRecordLength || length % 2 != 0) return false;
  const int64_t ports = network_impl::isqrt_floor(length / 2);
  return 2 * ports * ports == length;
}

// --- the lines of a Touchstone text ---

struct Lines {
  std::vector<std::string> lines;  // without comments and leading blanks; none empty
  bool comment_lines = false;      // some line's first non-blank character is "!"
  bool header_lines = false;       // some line begins with "##"
};

// The comment-stripped copy of s: every line with its leading blanks skipped and everything from
// a "!" on removed; a line whose first character then is "!" is dropped (and noted), as is one that
// keeps no text. s is rewound before and after.
Lines stripped_lines(stream *s) {
  Lines out;
  stream_rewind(s);
  for (;;) {
    char *raw = nullptr;
    int last = stream_read_line(s, &raw);
    text_owned line(raw);
    if (!line) {
      if (last == -1) break;
      continue;
    }
    std::string_view text(line.get());
    size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) continue;
    text.remove_prefix(start);
    if (text[0] == '!') {
      out.comment_lines = true;
      continue;
    }
    text = text.substr(0, text.find('!'));
    if (text.find_first_not_of(kBlanks) == std::string_view::npos) continue;
    if (text.starts_with("##")) out.header_lines = true;
    out.lines.emplace_back(text);
  }
  stream_rewind(s);
  return out;
}

// --- the option line ---

struct OptionLine {
  std::string unit = "GHz";
  std::string letter = "S";
  std::string format = "MA";
  std::string r = "R";
  std::vector<double> references{50.0};
};

// Reads the items after the "#" (which may stand against the first item). Each item may appear
// once; "R" takes the numbers that follow it. false for an unknown or repeated item and for an
// "R" without a number.
bool read_option_line(std::string_view line, OptionLine *option) {
  Tokens tokens = tokens_of(line.substr(1), kBlanks);
  bool unit = false, letter = false, format = false, reference = false;
  auto take = [](bool *seen, std::string *slot, std::string_view token) {
    if (*seen) return false;
    *seen = true;
    slot->assign(token);
    return true;
  };
  for (size_t k = 0; k < tokens.size(); ++k) {
    std::string_view token = tokens[k];
    if (is_one_of(token, kUnits)) {
      if (!take(&unit, &option->unit, token)) return false;
    } else if (is_one_of(token, kLetters)) {
      if (!take(&letter, &option->letter, token)) return false;
    } else if (is_one_of(token, kFormats)) {
      if (!take(&format, &option->format, token)) return false;
    } else if (equals_nocase(token, "R")) {
      if (!take(&reference, &option->r, token)) return false;
      option->references.clear();
      double value;
      while (k + 1 < tokens.size() && finite_number(tokens[k + 1], &value)) {
        option->references.push_back(value);
        ++k;
      }
      if (option->references.empty()) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string header_of(const OptionLine &option) {
  std::string header =
      "## " + option.unit + " " + option.letter + " " + option.format + " " + option.r;
  for (double value : option.references) {
    header += ' ';
    append_number(&header, value);
  }
  return header + "\n";
}

// --- the records ---

// Whether a data line opens the noise block of a two-port file: five numbers whose frequency is
// not above the latest network frequency.
bool opens_noise_block(const Tokens &tokens, double latest_frequency) {
  double frequency;
  return tokens.size() == kNoiseLineTokens && finite_number(tokens[0], &frequency) &&
         frequency <= latest_frequency;
}

// The values per record from the token counts A and B of the first two data lines: A - 1 when
// they are equal (one record per line) or when B opens a two-port noise block; for A > B the
// values of the first line, of the second and of every further line with fewer than A tokens;
// 0 when A < B or there is no data.
int64_t record_length(const std::vector<std::string_view> &data) {
  if (data.empty()) return 0;
  const auto first = static_cast<int64_t>(token_count(data[0]));
  if (data.size() == 1) return first - 1;
  const auto second = static_cast<int64_t>(token_count(data[1]));
  double frequency;
  if (first == second) return first - 1;
  if (first == kTwoPortLength + 1 && finite_number(tokens_of(data[0], kBlanks)[0], &frequency) &&
      opens_noise_block(tokens_of(data[1], kBlanks), frequency))
    return kTwoPortLength;
  if (first < second) return 0;
  int64_t length = first - 1 + second;
  for (size_t k = 2; k < data.size() && length <= kMaxRecordLength; ++k) {
    auto count = static_cast<int64_t>(token_count(data[k]));
    if (count >= first) break;
    length += count;
  }
  return length;
}

// Collects records of length + 1 numbers and writes them, one per line, after the text in out.
class RecordWriter {
 public:
  RecordWriter(int64_t length, std::string *out)
      : length_(length), size_(static_cast<size_t>(length) + 1), out_(out) {
    record_.reserve(size_);
  }

  // The values start a new record (the current one is written first) unless they still fit it.
  bool add(const std::vector<double> &values) {
    if (record_.size() + values.size() > size_ && !flush()) return false;
    record_.insert(record_.end(), values.begin(), values.end());
    return true;
  }

  // Writes the current record; false unless it holds exactly length + 1 numbers and its
  // frequency lies above the one before.
  bool flush() {
    if (record_.size() != size_) return false;
    if (written_ && !(record_[0] > last_frequency_)) return false;
    written_ = true;
    last_frequency_ = record_[0];
    if (length_ == kTwoPortLength) {
      // Stored as f, S11, S21, S12, S22.
      std::swap(record_[3], record_[5]);
      std::swap(record_[4], record_[6]);
    }
    for (size_t k = 0; k < record_.size(); ++k) {
      if (k > 0) *out_ += ' ';
      append_number(out_, record_[k]);
    }
    *out_ += '\n';
    record_.clear();
    return true;
  }

  bool at_record_end() const { return record_.empty() || record_.size() == size_; }
  bool has_frequency() const { return written_ || !record_.empty(); }
  double latest_frequency() const { return record_.empty() ? last_frequency_ : record_[0]; }

 private:
  int64_t length_;
  size_t size_;
  std::string *out_;
  std::vector<double> record_;
  bool written_ = false;
  double last_frequency_ = 0.0;
};

bool write_records(const std::vector<std::string_view> &data, int64_t length, std::string *out) {
  RecordWriter writer(length, out);
  std::vector<double> values;
  for (std::string_view line : data) {
    Tokens tokens = tokens_of(line, kBlanks);
    if (length == kTwoPortLength && writer.at_record_end() && writer.has_frequency() &&
        opens_noise_block(tokens, writer.latest_frequency()))
      break;  // the noise parameters are not read
    values.clear();
    for (std::string_view token : tokens) {
      double value;
      if (!finite_number(token, &value)) return false;
      values.push_back(value);
    }
    if (!writer.add(values)) return false;
  }
  return writer.flush();
}

// The Touchstone text of the lines as a plain table in out. The option line is the first line
// that begins with "#" but not "##"; lines before it are dropped, later "#" lines ignored.
Verdict normalise_touchstone(const Lines &lines, std::string *out) {
  size_t k = 0;
  while (k < lines.lines.size() && !(lines.lines[k][0] == '#' && !lines.lines[k].starts_with("##")))
    ++k;
  if (k == lines.lines.size()) return Verdict::kOther;
  OptionLine option;
  if (!read_option_line(lines.lines[k], &option)) return Verdict::kMalformed;
  std::vector<std::string_view> data;
  for (++k; k < lines.lines.size(); ++k)
    if (lines.lines[k][0] != '#') data.emplace_back(lines.lines[k]);
  int64_t length = record_length(data);
  if (!valid_record_length(length)) return Verdict::kMalformed;
  *out = header_of(option);
  return write_records(data, length, out) ? Verdict::kRead : Verdict::kMalformed;
}

// --- keyword files ---

// The next card of s that holds text, its leading blanks skipped; false at the end. Comment cards
// ("*") are passed over.
bool next_card(stream *s, std::string *card) {
  for (;;) {
    char *raw = nullptr;
    int last = stream_read_card(s, &raw);
    text_owned text(raw);
    if (text) {
      std::string_view view(text.get());
      size_t start = view.find_first_not_of(kCardSeparators);
      if (start != std::string_view::npos && view[start] != '*') {
        card->assign(view.substr(start));
        return true;
      }
    }
    if (last == -1) return false;
  }
}

// The second token of the card cut at blanks, "=", tabs and line ends, or an empty view.
std::string_view card_value(std::string_view card) {
  Tokens tokens = tokens_of(card, kValueSeparators);
  return tokens.size() >= 2 ? tokens[1] : kNone;
}

Verdict normalise_keyword(stream *s, const char *block_name, std::string *out) {
  stream_rewind(s);
  std::string card;
  bool found = false;
  while (!found && next_card(s, &card)) found = starts_nocase(card, "datapoints");
  if (!found) return Verdict::kOther;
  Tokens head = tokens_of(card, kCardSeparators);
  if (head.size() < 2 || !equals_nocase(head[1], block_name ? block_name : "sparam"))
    return Verdict::kOther;

  std::string unit;
  double reference = 0.0;
  bool has_unit = false, has_reference = false;
  while (!(has_unit && has_reference) && next_card(s, &card)) {
    std::string_view value = card_value(card);
    if (starts_nocase(card, "dataunit")) {
      if (!is_one_of(value, kUnits)) return Verdict::kMalformed;
      unit.assign(value);
      has_unit = true;
    } else if (card[0] == 'R' || card[0] == 'r') {
      if (!finite_number(value, &reference)) return Verdict::kMalformed;
      has_reference = true;
    }
  }
  if (!(has_unit && has_reference)) return Verdict::kMalformed;

  // Records of frequency and values; the first one fixes the length.
  std::vector<std::vector<double>> records;
  while (next_card(s, &card) && !starts_nocase(card, "end")) {
    double value;
    if (card[0] == 'f' || card[0] == 'F') {
      if (!finite_number(card_value(card), &value)) return Verdict::kMalformed;
      records.push_back({value});
      continue;
    }
    if (records.empty()) return Verdict::kMalformed;
    for (std::string_view token : tokens_of(card, kCardSeparators)) {
      if (!finite_number(token, &value)) return Verdict::kMalformed;
      records.back().push_back(value);
    }
  }
  if (records.empty()) return Verdict::kMalformed;
  const auto length = static_cast<int64_t>(records[0].size()) - 1;
  if (!valid_record_length(length)) return Verdict::kMalformed;
  *out = "## " + unit + " S RI R ";
  append_number(out, reference);
  *out += '\n';
  RecordWriter writer(length, out);
  for (const std::vector<double> &record : records)
    if (record.size() != records[0].size() || !writer.add(record)) return Verdict::kMalformed;
  return writer.flush() ? Verdict::kRead : Verdict::kMalformed;
}

// --- tags ---

// Replaces the tag of the metadata by one holding the values; false when it has none.
bool replace_tag(tnode *meta, const std::vector<std::string> &values) {
  tnode *old_tag = tree_find_path(meta, kTagName);
  tnode *tag = old_tag ? network_impl::new_tag(values) : nullptr;
  if (!tag) return false;
  tree_replace(meta, old_tag, tag);
  obj_release(old_tag);
  return true;
}

void copy_labels(tlmx *from, tlmx *to) {
  tnode *labels = tree_copy(tlmx_labels(from));
  if (!tlmx_set_labels(to, labels)) obj_release(labels);
}

// The tag values of a table converted to (re, im) pairs in Hz: "MA" and "DB" become "RI", the
// unit "HZ".
void retag_ri_hz(std::vector<std::string> *values) {
  for (std::string &value : *values)
    if (equals_nocase(value, "ma") || equals_nocase(value, "db") || equals_nocase(value, "ri"))
      value = "RI";
  if (values->size() > 1) (*values)[1] = "HZ";
}

bool is_pair_table(const tlmx *table) {
  return table && !table->is_complex && table->cols % 2 == 1;
}

// The angle of a real value nearest to angle (radians): the multiple of pi closest to it, so 0 or
// pi (-pi) for the angles atan2 gives, 0 for a non-finite angle. An element's value at DC is
// real but may be negative: anchoring it at angle 0 would turn it into its opposite.
double real_angle_near(double angle) {
  if (!std::isfinite(angle)) return 0.0;
  const double pi = std::acos(-1.0);
  return std::nearbyint(angle / pi) * pi;
}

// The text stage of `touchstone_read`: the plain table text of a Touchstone or keyword text in
// out (kRead), kOther for a text that goes to the plain reader as it stands, kMalformed for one
// that gives nothing.
Verdict normalise_any(stream *s, std::string *out) {
  Lines lines = stripped_lines(s);
  Verdict verdict = normalise_touchstone(lines, out);
  if (verdict == Verdict::kOther) verdict = normalise_keyword(s, nullptr, out);
  stream_rewind(s);
  // Comment lines say Touchstone: without an option line there is nothing to read.
  if (verdict == Verdict::kOther && lines.comment_lines && !lines.header_lines)
    return Verdict::kMalformed;
  return verdict;
}

stream *text_stream(Verdict verdict, const std::string &text) {
  return verdict == Verdict::kRead ? stream_from_string(text.c_str()) : nullptr;
}

}  // namespace

// --- reading ---

tlmx *touchstone_read(stream *s, int dc_anchor) {
  if (!s) return nullptr;
  tlmx *read = nullptr;
  try {
    std::string text;
    Verdict verdict = normalise_any(s, &text);
    if (verdict == Verdict::kMalformed) return nullptr;
    if (verdict == Verdict::kRead) {
      read = tlmx_read_text(text.c_str(), 0);
    } else {
      read = tlmx_read_stream(s, 0);
      stream_rewind(s);
    }
  } catch (const std::bad_alloc &) {
    stream_rewind(s);
    return nullptr;
  }
  obj_owned<tlmx> table(read);
  if (!table) return nullptr;
  if (tlmx *scaled = touchstone_scale_freq(table.get())) table.reset(scaled);
  if (!dc_anchor) return touchstone_to_ri(table.get());

  obj_owned<tnode> kept(tree_copy(tlmx_meta(table.get())));
  obj_owned<tlmx> polar(touchstone_to_polar(table.get()));
  tlmx *anchored = touchstone_anchor_dc(polar.get());
  if (!anchored) return nullptr;
  tlmx_pairs_polar_to_ri(anchored);
  if (kept) {
    try {
      std::vector<std::string> values = tag_values(tree_find_path(kept.get(), kTagName));
      retag_ri_hz(&values);
      if (!values.empty() && !replace_tag(kept.get(), values)) kept.reset();
    } catch (const std::bad_alloc &) {
      kept.reset();
    }
  }
  set_meta(anchored, kept.release());
  return anchored;
}

stream *touchstone_strip_comments(stream *s) {
  if (!s) return nullptr;
  try {
    std::string copy;
    for (const std::string &line : stripped_lines(s).lines) {
      copy += line;
      copy += '\n';
    }
    stream *out = stream_from_string(copy.c_str());
    if (out) stream_rewind(out);
    return out;
  } catch (const std::bad_alloc &) {
    stream_rewind(s);
    return nullptr;
  }
}

stream *touchstone_normalise(stream *s) {
  if (!s) return nullptr;
  try {
    std::string text;
    Lines lines = stripped_lines(s);
    return text_stream(normalise_touchstone(lines, &text), text);
  } catch (const std::bad_alloc &) {
    stream_rewind(s);
    return nullptr;
  }
}

stream *netkw_normalise(stream *s, const char *block_name) {
  if (!s) return nullptr;
  stream *result = nullptr;
  try {
    std::string text;
    result = text_stream(normalise_keyword(s, block_name, &text), text);
  } catch (const std::bad_alloc &) {
    result = nullptr;
  }
  stream_rewind(s);
  return result;
}

// --- units and formats ---

double touchstone_unit_factor(const char *unit) {
  switch (unit ? upper(unit[0]) : 0) {
    case 'K':
      return 1e3;
    case 'M':
      return 1e6;
    case 'G':
      return 1e9;
    case 'T':
      return 1e12;
    default:
      return 1.0;
  }
}

tlmx *touchstone_scale_freq(tlmx *table) {
  tnode *tag = network_impl::tag_of(table);
  if (!tag) return nullptr;
  try {
    std::vector<std::string> values = tag_values(tag);
    if (values.size() < 2 || !values[0].starts_with("#")) return nullptr;
    double factor = touchstone_unit_factor(values[1].c_str());
    if (factor == 1.0) return nullptr;
    obj_owned<tlmx> scaled(tlmx_copy(table));
    if (!scaled) return nullptr;
    for (int32_t row = 0; row < scaled->rows; ++row) {
      cplx frequency;
      tlmx_get_c(&frequency, scaled.get(), row, 0);
      frequency = {frequency.re * factor, frequency.im * factor};
      tlmx_set_c(scaled.get(), row, 0, &frequency);
    }
    values[1] = "hz";
    if (!replace_tag(tlmx_meta(scaled.get()), values)) return nullptr;
    return scaled.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tlmx *touchstone_to_ri(tlmx *table) {
  if (!table || table->is_complex) return nullptr;
  tnode *tag = network_impl::tag_of(table);
  if (!tag) return tlmx_copy(table);
  if (table->cols % 2 == 0) return nullptr;
  try {
    std::vector<std::string> values = tag_values(tag);
    auto names = [&values](const char *format) {
      for (const std::string &value : values)
        if (equals_nocase(value, format)) return true;
      return false;
    };
    if (names("ri")) return tlmx_copy(table);
    const bool decibels = !names("ma");
    if (decibels && !names("db")) return nullptr;
    const double factor = touchstone_unit_factor(values.size() > 1 ? values[1].c_str() : nullptr);
    const double radians_per_degree = std::acos(-1.0) / 180.0;
    obj_owned<tlmx> ri(tlmx_new(table->rows, table->cols, 0, nullptr));
    if (!ri || !ri->data) return nullptr;
    for (int32_t row = 0; row < table->rows; ++row) {
      tlmx_set(ri.get(), row, 0, tlmx_get(table, row, 0) * factor);
      for (int32_t col = 1; col + 1 < table->cols; col += 2) {
        double first = tlmx_get(table, row, col);
        double magnitude = decibels ? std::pow(10.0, first / 20.0) : first;
        double angle = tlmx_get(table, row, col + 1) * radians_per_degree;
        tlmx_set(ri.get(), row, col, magnitude * std::cos(angle));
        tlmx_set(ri.get(), row, col + 1, magnitude * std::sin(angle));
      }
    }
    copy_labels(table, ri.get());
    retag_ri_hz(&values);
    set_meta(ri.get(), new_meta("datadescriptors", values));
    return ri.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tlmx *touchstone_to_polar(tlmx *table) {
  tlmx *ri = touchstone_to_ri(table);
  if (!is_pair_table(ri)) {
    obj_release(ri);
    return nullptr;
  }
  for (int32_t col = 1; col + 1 < ri->cols; col += 2) {
    for (int32_t row = 0; row < ri->rows; ++row) {
      cplx value{tlmx_get(ri, row, col), tlmx_get(ri, row, col + 1)};
      tlmx_set(ri, row, col, cplx_abs(&value));
      tlmx_set(ri, row, col + 1, cplx_arg(&value));
    }
  }
  return ri;
}

tlmx *touchstone_anchor_dc(tlmx *table) {
  if (!is_pair_table(table)) return nullptr;
  if (tlmx_get(table, 0, 0) != 0.0) {
    tlmx *anchored = tlmx_pad_rows(table, 1, 1);
    if (!anchored) return nullptr;
    for (int32_t col = 1; col + 1 < table->cols; col += 2) {
      tlmx_set(anchored, 0, col, tlmx_get(table, 0, col));
      tlmx_set(anchored, 0, col + 1, real_angle_near(tlmx_get(table, 0, col + 1)));
    }
    set_meta(anchored, tree_copy(tlmx_meta(table)));
    return anchored;
  }
  tlmx *anchored = tlmx_copy(table);
  if (!anchored) return nullptr;
  for (int32_t col = 2; col < table->cols; col += 2) {
    const double dc_angle = tlmx_get(table, 0, col);
    const double shift = dc_angle - real_angle_near(dc_angle);
    for (int32_t row = 0; row < table->rows; ++row)
      tlmx_set(anchored, row, col, tlmx_get(table, row, col) - shift);
  }
  return anchored;
}
