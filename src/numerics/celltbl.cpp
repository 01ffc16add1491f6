/*
 * Keeps a table of cells in a map ordered by row and column, so that only filled positions need an
 * entry, and converts it from and to delimited text and into a numeric matrix. The setters build a
 * cell and pass it to celltbl_put, which hands its ownership to the map. Beside the map the table
 * may hold a cached array of cell pointers: celltbl_dense builds it on demand, celltbl_get prefers
 * it, and celltbl_put updates or drops it, so map and cache must change together. The row and
 * column counts only grow, as cells are put beyond them.
 */
#include "numerics/celltbl.h"

#include <cstdint>
#include <new>
#include <string>

#include "foundation/num.h"
#include "foundation/rbmap.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/text_file.h"

namespace {

constexpr char kDefaultDelimiter[] = "\t";

// A cell position: rows and cols (the largest index + 1) must stay representable.
bool position_allowed(int32_t row, int32_t col) {
  return row >= 0 && col >= 0 && row < INT32_MAX && col < INT32_MAX;
}

// The next line or field number of the csv reader; it stays at INT32_MAX, where no cell can be
// stored, so that a text with more lines or fields than that loses its excess instead of
// overwriting earlier cells.
int32_t next_index(int32_t index) { return index < INT32_MAX ? index + 1 : index; }

// Slot of (row, col) in a rows x cols array of cell pointers.
size_t slot(int32_t row, int32_t col, int32_t rows) {
  // Column-major, computed in size_t so that the product is not formed in 32 bits. With 3 rows,
  // cell (1, 2) sits at 1 + 2 * 3 = 7; with 4 rows it would sit at 9, so an array is valid only
  // for the row count it was built with.
  return static_cast<size_t>(row) + static_cast<size_t>(col) * static_cast<size_t>(rows);
}

void drop_dense(celltbl *table) {
  mem_free(table->dense);
  table->dense = nullptr;
}

// The map entry of the cell at (row, col), or NULL.
rbnode *entry_at(celltbl *table, int32_t row, int32_t col) {
  if (!table->cells) return nullptr;
  // Only the position is filled in, because celltbl_cmp_cell reads nothing else of a cell.
  tnode probe{};
  probe.cell_row = row;
  probe.cell_col = col;
  rbnode *entry = nullptr;
  rbmap_find_node(table->cells, &probe, &entry);
  return entry;
}

bool is_line_end(int ch) { return ch == '\n' || ch == '\r'; }

// Reads the rest of a quoted part (the opening quote was read) into text; stops after the closing
// quote or at the end of the stream.
void read_quoted(stream *s, std::string &text) {
  for (int ch = stream_getc(s); ch != -1 && ch != '"'; ch = stream_getc(s))
    text += static_cast<char>(ch);
}

// The value of a numeric cell: a double atom's value, or a text that begins with a number.
bool cell_number(tnode *cell, double *value) {
  if (const double *number = tree_double(cell)) {
    *value = *number;
    return true;
  }
  const char *text = tree_string(cell);
  if (!text || !text_is_numeric(text)) return false;
  *value = num_parse(text);
  return true;
}

}  // namespace

// --- lifecycle ---

celltbl *celltbl_new(void *owner) {
  auto *table = static_cast<celltbl *>(mem_calloc(1, sizeof(celltbl)));
  if (!table) return nullptr;
  obj_set_hooks(table, celltbl_free);
  obj_set_owner(table, owner);
  return table;
}

void celltbl_free(void *rec) {
  auto *table = static_cast<celltbl *>(rec);
  if (!table) return;
  drop_dense(table);
  rbmap *cells = table->cells;
  // The map is detached before it is released, so a cell's release hook that reaches back through
  // the cell's table pointer finds no half-destroyed map.
  table->cells = nullptr;
  obj_release(cells);
  mem_free(table);
}

// --- cells ---

int celltbl_cmp_cell(const void *a, const void *b) {
  const auto *x = static_cast<const tnode *>(a);
  const auto *y = static_cast<const tnode *>(b);
  // The row decides before the column, and the sign is reversed: the larger position yields -1.
  // Lookups and inserts both depend on this one order.
  if (x->cell_row != y->cell_row) return x->cell_row > y->cell_row ? -1 : 1;
  if (x->cell_col != y->cell_col) return x->cell_col > y->cell_col ? -1 : 1;
  return 0;
}

tnode *celltbl_make_cell(celltbl *table, int32_t row, int32_t col, void *value, int kind,
                         obj_free_fn release) {
  tnode *cell = nullptr;
  // A release hook overrides kind: even a value marked as text is then stored as userdata. Without
  // a hook, a kind other than text or userdata means a pointer to a double, and a NULL there makes
  // no cell.
  if (release) {
    cell = tree_new_userdata(value, release);
  } else if (kind == kCellText) {
    cell = tree_new_string(static_cast<const char *>(value));
  } else if (kind == kCellUserdata) {
    cell = tree_new_userdata(value, nullptr);
  } else if (value) {
    cell = tree_new_double(static_cast<const double *>(value));
  }
  if (!cell) return nullptr;
  tree_set_cell_pos(cell, row, 0);
  tree_set_cell_pos(cell, col, 1);
  tree_set_cell_table(cell, table);
  return cell;
}

int celltbl_set_kind(celltbl *table, int32_t row, int32_t col, void *value, int kind,
                     obj_free_fn release) {
  // The position is tested before the value is wrapped, so a refused position leaves no cell to
  // release.
  if (!table || !position_allowed(row, col)) return 0;
  tnode *cell = celltbl_make_cell(table, row, col, value, kind, release);
  if (!cell) return 0;
  if (!celltbl_put(table, row, col, cell)) {
    obj_release(cell);
    return 0;
  }
  return 1;
}

int celltbl_set(celltbl *table, int32_t row, int32_t col, void *data, obj_free_fn release) {
  return celltbl_set_kind(table, row, col, data, kCellUserdata, release);
}

int celltbl_set_text(celltbl *table, int32_t row, int32_t col, const char *text) {
  // The const_cast only fits the shared signature; the text branch reads the value as const char
  // again.
  return celltbl_set_kind(table, row, col, const_cast<char *>(text), kCellText, nullptr);
}

int celltbl_put(celltbl *table, int32_t row, int32_t col, tnode *cell) {
  // A negative position would index the cache before its start.
  if (!table || !cell || !position_allowed(row, col)) return 0;
  // Growth changes the array's size and possibly its stride, so the cache is dropped rather than
  // patched. Past this line an existing cache covers (row, col).
  if (row >= table->rows || col >= table->cols) drop_dense(table);
  if (rbnode *old = entry_at(table, row, col)) {
    // Putting a cell where it already is must stop here, since going on would remove its own entry
    // and then insert it again.
    if (rbnode_data(old) == cell) return 1;
    if (table->dense) table->dense[slot(row, col, table->rows)] = nullptr;
    rbmap_remove_node(table->cells, old);
  }
  if (!table->cells) {
    table->cells = rbmap_new();
    if (!table->cells) return 0;
    table->cells->compare = celltbl_cmp_cell;
  }
  // The position has to be written before the insert, because the map orders cells by these
  // fields.
  tree_set_cell_pos(cell, row, 0);
  tree_set_cell_pos(cell, col, 1);
  tree_set_cell_table(cell, table);
  // The hook is taken off the cell and given to the map, leaving a single owner responsible for
  // the release.
  obj_free_fn hook = obj_take_release(cell);
  int added = 0;
  rbmap_insert(table->cells, cell, 0, nullptr, hook, &added, nullptr, kRbKeepFirst);
  if (!added) {
    cell->hdr.release = hook;  // not taken: the caller still releases it
    return 0;
  }
  if (table->dense) table->dense[slot(row, col, table->rows)] = cell;
  if (row >= table->rows) table->rows = row + 1;
  if (col >= table->cols) table->cols = col + 1;
  return 1;
}

tnode *celltbl_get(celltbl *table, int32_t row, int32_t col) {
  if (!table || row < 0 || col < 0 || row >= table->rows || col >= table->cols) return nullptr;
  // The bounds test above also guards this index, as the cache has exactly rows x cols slots.
  if (table->dense) return table->dense[slot(row, col, table->rows)];
  return static_cast<tnode *>(rbnode_data(entry_at(table, row, col)));
}

void *celltbl_get_userdata(celltbl *table, int32_t row, int32_t col) {
  return tree_userdata(celltbl_get(table, row, col));
}

int32_t celltbl_rows(const celltbl *table) { return table ? table->rows : 0; }
int32_t celltbl_cols(const celltbl *table) { return table ? table->cols : 0; }

// Builds a new array that the caller frees with mem_free; the cells in it still belong to the map.
// Positions without a cell stay NULL from the zero fill.
tnode **celltbl_cells(celltbl *table) {
  if (!table) return nullptr;
  // Multiplied in 64 bits, so two large counts cannot overflow before the size limit is checked.
  int64_t count = static_cast<int64_t>(table->rows) * table->cols;
  if (count > INT32_MAX / static_cast<int64_t>(sizeof(tnode *))) return nullptr;
  auto **cells = static_cast<tnode **>(mem_calloc(static_cast<int32_t>(count), sizeof(tnode *)));
  if (!cells) return nullptr;
  rbnode *cursor = nullptr;
  for (auto *cell = static_cast<tnode *>(rbmap_first(table->cells, &cursor)); cell;
       cell = static_cast<tnode *>(rbmap_next(&cursor)))
    cells[slot(cell->cell_row, cell->cell_col, table->rows)] = cell;
  return cells;
}

// Unlike celltbl_cells, the array returned here belongs to the table and may vanish with the next
// put that enlarges it.
tnode **celltbl_dense(celltbl *table) {
  if (table && !table->dense) table->dense = celltbl_cells(table);
  return table ? table->dense : nullptr;
}

// --- delimited text ---

int csv_is_delim(int ch, const char *delimiters) { return char_is_in(ch, delimiters); }

// Splits the stream into text cells. A field counts only once it has a character or a quote, so a
// run of delimiters acts as one: with a comma as delimiter, "a,,b" fills columns 0 and 1. Blank
// lines still advance the row.
celltbl *celltbl_read_csv(stream *s, const char *delimiters) {
  if (!s) return nullptr;
  const char *set = delimiters ? delimiters : kDefaultDelimiter;
  celltbl *table = nullptr;
  int32_t line = 0;
  int32_t field = 0;
  bool pending = false;
  std::string text;
  try {
    for (;;) {
      int ch = stream_getc(s);
      if (!table) {
        // A stream that ends at once gives NULL, not an empty table.
        if (ch == -1) return nullptr;
        if (!(table = celltbl_new(nullptr))) return nullptr;
      }
      if (ch == -1 || is_line_end(ch) || csv_is_delim(ch, set)) {
        if (pending) {
          celltbl_set_text(table, line, field, text.c_str());
          field = next_index(field);
          pending = false;
          text.clear();
        }
        if (ch == '\r') {
          // A run of \r followed by \n is one line end. Any other character is put back and read
          // as part of the same line.
          do ch = stream_getc(s);
          while (ch == '\r');
          if (ch != '\n' && ch != -1) {
            stream_ungetc(ch, s);
            continue;
          }
        }
        if (ch == -1) return table;
        if (ch == '\n') {
          field = 0;
          line = next_index(line);
        }
        continue;
      }
      // Set before the quote is examined, so an empty quoted field still becomes a cell. Quoted
      // and plain parts join into one field, and delimiters or line ends inside quotes are kept as
      // text.
      pending = true;
      if (ch == '"') {
        read_quoted(s, text);
      } else {
        text += static_cast<char>(ch);
      }
    }
  } catch (const std::bad_alloc &) {
    return table;  // what was read so far
  }
}

celltbl *celltbl_read_csv_file(const char *path, const char *delimiters) {
  if (!path) return nullptr;
  stream *s = stream_open(nullptr, path, "r");
  if (!s) return nullptr;
  celltbl *table = celltbl_read_csv(s, delimiters);
  obj_release(s);
  return table;
}

stream *celltbl_to_csv(celltbl *table, const char *delimiter) {
  if (!table) return nullptr;
  const char *between = delimiter ? delimiter : kDefaultDelimiter;
  tnode **cells = celltbl_cells(table);
  stream *out = cells ? stream_new(nullptr) : nullptr;
  bool ok = out != nullptr;
  for (int32_t r = 0; ok && r < table->rows; ++r) {
    for (int32_t c = 0; ok && c < table->cols; ++c) {
      if (tnode *cell = cells[slot(r, c, table->rows)]) {
        char *text = tree_to_line(cell);
        ok = !text || stream_puts(text, out);
        mem_free(text);
      }
      // Delimiters go between columns even where cells are absent: a three-column row with only
      // the middle cell b gives delimiter, b, delimiter.
      if (ok && c + 1 < table->cols) ok = stream_puts(between, out);
    }
    ok = ok && stream_putc('\n', out) == '\n';
  }
  mem_free(cells);
  if (!ok) {
    obj_release(out);
    return nullptr;
  }
  return out;
}

char *celltbl_to_text(celltbl *table, const char *delimiter) {
  stream *out = celltbl_to_csv(table, delimiter);
  char *text = stream_text(out);
  obj_release(out);
  return text;
}

int celltbl_write(celltbl *table, const char *path, const char *mode, const char *delimiter) {
  if (!path) return 0;
  char *text = celltbl_to_text(table, delimiter);
  int ok = text_file_write(path, mode ? mode : "w", text);
  mem_free(text);
  return ok;
}

// Copies the numeric cells of the inclusive range r0 .. r1, c0 .. c1, shifted so that (r0, c0)
// lands at (0, 0); with r0 = 2, a cell in row 3 goes to row 1. Other cells are skipped.
tlmx *celltbl_to_matrix(celltbl *table, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  tnode **cells = celltbl_dense(table);
  if (!cells) return nullptr;
  if (r0 < 0 || r0 > r1 || r1 >= table->rows || c0 < 0 || c0 > c1 || c1 >= table->cols)
    return nullptr;
  tlmx *m = nullptr;
  for (int32_t r = r0; r <= r1; ++r) {
    for (int32_t c = c0; c <= c1; ++c) {
      double value = 0.0;
      if (!cell_number(cells[slot(r, c, table->rows)], &value)) continue;
      // The matrix is created at the first numeric cell, so a range without any number returns
      // NULL.
      if (!m && !(m = tlmx_new(1, 1, 0, nullptr))) return nullptr;
      if (!tlmx_set(m, r - r0, c - c0, value)) {
        obj_release(m);
        return nullptr;
      }
    }
  }
  return m;
}
