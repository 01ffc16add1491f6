// Feeds arbitrary bytes to the matrix text reader (plain tables, "!" sample lists, HSPICE
// listings) and to the csv reader of the cell table. The first byte chooses complex pairs and the
// csv delimiters. Whatever reads is written back (tab text, sample list, csv, numeric block) and
// read again; everything must be released (the leak checker watches). Shapes whose every position
// would be visited more than kMaxPositions times are not written: their cost is their size.
#include <cstddef>
#include <cstdint>

#include "foundation/obj.h"
#include "foundation/stream.h"
#include "numerics/celltbl.h"
#include "numerics/tlmx_text.h"

namespace {

constexpr int64_t kMaxPositions = 1 << 20;

stream *bytes_stream(const uint8_t *data, size_t size) {
  stream *s = stream_new(nullptr);
  for (size_t i = 0; s && i < size; ++i) stream_putc(data[i], s);
  return s;
}

bool small(int64_t rows, int64_t cols) { return rows * cols <= kMaxPositions; }

void exercise_matrix(tlmx *m) {
  if (!m || !small(tlmx_rows(m), tlmx_cols(m))) return;
  char *text = tlmx_to_text(m, 1);
  tlmx *again = tlmx_read_text(text, tlmx_is_complex(m));
  obj_release(again);
  mem_free(text);
  char *bang = tlmx_write_bang(m);
  tlmx *from_bang = tlmx_read_text(bang, 0);
  obj_release(from_bang);
  mem_free(bang);
}

void exercise_cells(celltbl *table) {
  if (!table || !small(celltbl_rows(table), celltbl_cols(table))) return;
  char *text = celltbl_to_text(table, ",");
  mem_free(text);
  tlmx *block = celltbl_to_matrix(table, 0, celltbl_rows(table) - 1, 0, celltbl_cols(table) - 1);
  exercise_matrix(block);
  obj_release(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int complex_flag = data[0] & 1;
  const char *delimiters = (data[0] & 2) ? ",;" : "\t";
  stream *s = bytes_stream(data + 1, size - 1);
  tlmx *m = tlmx_read_stream(s, complex_flag);
  exercise_matrix(m);
  obj_release(m);
  stream_rewind(s);
  celltbl *table = celltbl_read_csv(s, delimiters);
  exercise_cells(table);
  obj_release(table);
  obj_release(s);
  return 0;
}
