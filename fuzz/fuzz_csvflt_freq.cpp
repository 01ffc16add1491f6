// Feeds arbitrary bytes to the frequency-domain input of the csv filter tables: the comment-line
// filter, the text normaliser and the conversion of a frequency table into a time-domain table.
// The first byte chooses the format and the switches ("isnpul", "delshift", "nounwrap",
// "donotenforce_causality"), the second the points of the uniform grid. A converted text must read
// back as a table whose first column starts at time 0. Everything must be released (the leak
// checker watches). Tables of more than kMaxColumns columns or kMaxRows rows are not converted:
// their cost is their size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel/csvflt_freq.h"
#include "foundation/obj.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"

namespace {

constexpr int32_t kMaxColumns = 33;
constexpr int32_t kMaxRows = 4096;

stream *bytes_stream(const uint8_t *data, size_t size) {
  stream *s = stream_new(nullptr);
  for (size_t i = 0; s && i < size; ++i) stream_putc(data[i], s);
  return s;
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The csvfilt list the two option bytes describe.
tnode *options(uint8_t flags, uint8_t points) {
  static const char *const kFormats[] = {"", "(freqmag 1)", "(freqmagph 1)", "(freqdbmag 1)",
                                         "(freqdbmagph 1)"};
  std::string text = "(csvfilt (isyz) ";
  text += kFormats[(flags & 7) % 5];
  if (flags & 8) text += " (isnpul 1)";
  if (flags & 16) text += " (delshift 1)";
  if (flags & 32) text += " (nounwrap 1)";
  if (flags & 64) text += " (donotenforce_causality 1)";
  text += " (pts " + std::to_string(4 * int(points)) + "))";
  return tree_parse(text.c_str());
}

// Whether the table in s is small enough to be converted within the time of one input.
bool small_table(stream *s) {
  tlmx *m = tlmx_read_stream(s, 0);
  stream_rewind(s);
  const bool small = !m || (tlmx_cols(m) <= kMaxColumns && tlmx_rows(m) <= kMaxRows);
  obj_release(m);
  return small;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  tnode *list = options(data[0], data[1]);
  stream *s = bytes_stream(data + 2, size - 2);
  stream *kept = csvflt_drop_comment_lines(s, "*");
  stream *normalised = csvflt_normalise_text(kept ? kept : s);
  if (normalised && small_table(normalised)) {
    stream *converted = nullptr;
    const CsvfltFreq verdict = csvflt_freq_convert(list, normalised, &converted);
    if ((verdict == CsvfltFreq::kConverted) != (converted != nullptr))
      fail("a conversion's verdict and its text disagree");
    if (converted) {
      tlmx *table = tlmx_read_stream(converted, 0);
      if (!table || tlmx_get(table, 0, 0) != 0.0)
        fail("a converted text did not read as a time table from 0");
      obj_release(table);
      obj_release(converted);
    }
    stream *again = csvflt_load_freq(list, normalised);
    obj_release(again);
  }
  obj_release(normalised);
  obj_release(kept);
  obj_release(s);
  obj_release(list);
  return 0;
}
