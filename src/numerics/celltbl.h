// The cell table: a sparse two-dimensional table of parameter-tree atoms (cells) addressed by
// (row, column), with a dense pointer cache for constant-time positional reads. It is the
// in-memory form of delimited text such as csv: the reader makes one row per line and one column
// per field, the writer prints the table back, and a block of numeric cells becomes a matrix.
//
// A cell is a string atom (text cell, a copy), a user-data atom (opaque pointer with an optional
// release function) or a double atom (number cell, a copy); it carries its row, column and table.
// The table owns its cells: a stored cell's release hook becomes the release function of its map
// entry, so replacing a cell or freeing the table releases it. At most one cell per position.
//
// The table lives among the numerical core because it turns blocks of cells into matrices.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "numerics/tlmx.h"

struct rbmap;
struct stream;
struct tnode;

struct celltbl {
  obj_header hdr;   // destructor celltbl_free
  int32_t rows;     // largest row index of any stored cell + 1; never shrinks
  int32_t cols;     // largest column index of any stored cell + 1; never shrinks
  tnode **dense;    // owned cache of rows x cols cell pointers (slot row + column x rows, NULL for
                    // empty positions), or NULL until built; dropped when the table grows
  rbmap *cells;     // owned; the cells ordered by `celltbl_cmp_cell`, or NULL while empty
};

// Cell kinds of `celltbl_make_cell`.
constexpr int kCellText = 0;      // value: zero-terminated text, copied
constexpr int kCellUserdata = 1;  // value: the pointer itself
constexpr int kCellNumber = 2;    // value: pointer to a double, copied (any kind other than 0, 1)

// --- lifecycle ---

// Empty table (no cells, no cache) owned by owner (may be NULL); NULL when out of memory.
celltbl *celltbl_new(void *owner);
// Type destructor: frees the cache, releases every cell and the record. Release tables with
// obj_release.
void celltbl_free(void *table);

// --- cells ---

// Row order, then column order: -1 when a's row is the larger, 1 when b's is, then the same on
// the columns, else 0; cells iterate row by row, each row by ascending column.
int celltbl_cmp_cell(const void *a, const void *b);
// New cell at (row, column) of the table: with a release function a user-data cell holding value
// with it; else by kind (kCellText, kCellUserdata, other: kCellNumber). NULL for a NULL value or
// when out of memory.
tnode *celltbl_make_cell(celltbl *table, int32_t row, int32_t col, void *value, int kind,
                         obj_free_fn release);
// Makes the cell and stores it. 1; 0 for a NULL table, a position outside [0, INT32_MAX) (rows
// and cols must stay countable) or a cell that could not be made or stored (it is then released).
int celltbl_set_kind(celltbl *table, int32_t row, int32_t col, void *value, int kind,
                     obj_free_fn release);
// A user-data cell holding data (released with release when given).
int celltbl_set(celltbl *table, int32_t row, int32_t col, void *data, obj_free_fn release);
// A text cell holding a copy of text.
int celltbl_set_text(celltbl *table, int32_t row, int32_t col, const char *text);
// Stores cell at (row, column), setting its position and table; an older cell there is released,
// the cache is dropped when the table grows. The table takes the cell over. 1; 0 for a NULL table
// or cell, a position outside [0, INT32_MAX) or when out of memory (the cell is then not taken).
int celltbl_put(celltbl *table, int32_t row, int32_t col, tnode *cell);
// The cell at the position; NULL when empty or outside [0, rows) x [0, cols).
tnode *celltbl_get(celltbl *table, int32_t row, int32_t col);
// Data of the user-data cell at the position; NULL for other kinds and empty positions.
void *celltbl_get_userdata(celltbl *table, int32_t row, int32_t col);
int32_t celltbl_rows(const celltbl *table);
int32_t celltbl_cols(const celltbl *table);
// New rows x cols array of the cells (slot row + column x rows) that the caller frees with
// mem_free; NULL for NULL or when out of memory.
tnode **celltbl_cells(celltbl *table);
// The dense cache, built when absent; NULL for NULL or when out of memory.
tnode **celltbl_dense(celltbl *table);

// --- delimited text ---

// 1 when ch (compared as a byte) is in the delimiter set.
int csv_is_delim(int ch, const char *delimiters);
// New table of text cells read from s to its end with the delimiter set (NULL: "\t"). Fields end
// at a delimiter, a line end or the end; an empty field stores nothing and does not advance the
// column ("a,,b" puts b in column 1), while a quoted empty field ("") is an empty text cell that
// does. A quoted part is taken literally, delimiters and line ends included; its quotes are not
// stored. CR, CR LF and runs of CR before LF end lines as LF does; a lone CR run only ends the
// field. NULL for a NULL or empty stream.
celltbl *celltbl_read_csv(stream *s, const char *delimiters);
// `celltbl_read_csv` of the file at path (opened "r"); NULL when it does not open.
celltbl *celltbl_read_csv_file(const char *path, const char *delimiters);
// New memory stream: each row's cells in their one-line tree text with the delimiter (NULL: "\t")
// between columns (empty positions print nothing) and "\n" after each row. NULL for NULL or when
// out of memory.
stream *celltbl_to_csv(celltbl *table, const char *delimiter);
// The same as a new string; NULL when nothing was written.
char *celltbl_to_text(celltbl *table, const char *delimiter);
// Writes the text to the file at path opened with mode (NULL: "w"). 1 when the whole text was
// written; 0 for a NULL path, an empty table, a file that does not open or a failed write.
int celltbl_write(celltbl *table, const char *path, const char *mode, const char *delimiter);
// The numeric cells of rows r0..r1, columns c0..c1 as a new real matrix (element (row - r0,
// column - c0)): number cells give their value, text cells that begin with a digit after at most
// one sign are read with engineering suffixes, other cells and empty positions give 0. The matrix
// ends at the last row and column holding a number. NULL unless 0 <= r0 <= r1 < rows and
// 0 <= c0 <= c1 < cols, when no cell is numeric or when out of memory.
tlmx *celltbl_to_matrix(celltbl *table, int32_t r0, int32_t r1, int32_t c0, int32_t c1);
