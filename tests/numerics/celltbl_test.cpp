/*
 * Exercises a sparse table of text, number and user-data cells, from parsing delimited text
 * through storing, replacing and looking up cells to writing text and extracting numeric matrices.
 * Most tests fill a table with read or the celltbl setters, keep it in the owning Table wrapper
 * and compare single lookups or the snapshot made by cells_of. Row and column counts follow the
 * highest index stored, not the number of filled cells, so many checks look at the bounds and the
 * content separately. g_released is shared through the release callback, so a test that counts
 * releases has to zero it first.
 */
#include "numerics/celltbl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "common/scratch_dir.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using korvex_test::take;

using Table = Released<celltbl>;
using Cells = std::map<std::pair<int, int>, std::string>;

// The stream is released before returning, so the caller owns just the table. A null result from
// the parser passes through unchanged, which the empty-text check relies on.
celltbl *read(const char *text, const char *delimiters) {
  stream *s = stream_from_string(text);
  celltbl *table = celltbl_read_csv(s, delimiters);
  obj_release(s);
  return table;
}

// Every text cell of the table by position.
Cells cells_of(celltbl *table) {
  Cells cells;
  // An absent cell and a cell with empty text stay distinguishable: only the pointer is tested, so
  // the first adds no entry and the second adds "".
  for (int32_t r = 0; r < celltbl_rows(table); ++r)
    for (int32_t c = 0; c < celltbl_cols(table); ++c)
      if (const char *text = tree_string(celltbl_get(table, r, c))) cells[{r, c}] = text;
  return cells;
}

int g_released = 0;
// The argument is ignored, so the tests can store the address of a static variable as cell data
// without anything trying to free it.
void count_release(void *) { ++g_released; }

TEST(Celltbl, ReadsDelimitedText) {
  // rows and cols are the expected bounds; cells lists just the positions that hold text, so a gap
  // inside the bounds must be left out of it.
  struct Case {
    const char *name;
    const char *text;
    const char *delimiters;
    int32_t rows, cols;
    Cells cells;
  };
  const Case cases[] = {
      {"tabs", "1\t2\n3\t4\n", nullptr, 2, 2, {{{0, 0}, "1"}, {{0, 1}, "2"}, {{1, 0}, "3"}, {{1, 1}, "4"}}},
      {"empty field does not advance", "a,,b", ",", 1, 2, {{{0, 0}, "a"}, {{0, 1}, "b"}}},
      {"quoted empty field does", "a,\"\",b", ",", 1, 3,
       {{{0, 0}, "a"}, {{0, 1}, ""}, {{0, 2}, "b"}}},
      {"CR run before LF ends the line", "a\r\r\nb", ",", 2, 1, {{{0, 0}, "a"}, {{1, 0}, "b"}}},
      {"lone CR ends the field", "a\rb", ",", 1, 2, {{{0, 0}, "a"}, {{0, 1}, "b"}}},
      {"quoted delimiters and line ends", "\"x\ty\"\tz\n\"p\nq\"", "\t", 2, 2,
       {{{0, 0}, "x\ty"}, {{0, 1}, "z"}, {{1, 0}, "p\nq"}}},
      {"doubled quote adds nothing", "\"a\"\"b\"c", ",", 1, 1, {{{0, 0}, "abc"}}},
      {"empty lines advance the line", "a\n\n\nb\n", ",", 4, 1, {{{0, 0}, "a"}, {{3, 0}, "b"}}},
      {"no trimming, several delimiters", " a ;b", ",;", 1, 2, {{{0, 0}, " a "}, {{0, 1}, "b"}}},
      {"unterminated quote runs to the end", "\"ab,c", ",", 1, 1, {{{0, 0}, "ab,c"}}},
      {"only line ends", "\n\n", ",", 0, 0, {}},
  };
  for (const Case &c : cases) {
    Table table(read(c.text, c.delimiters));
    ASSERT_NE(table.get(), nullptr) << c.name;
    EXPECT_EQ(celltbl_rows(table.get()), c.rows) << c.name;
    EXPECT_EQ(celltbl_cols(table.get()), c.cols) << c.name;
    EXPECT_EQ(cells_of(table.get()), c.cells) << c.name;
  }
  // Text without a single character gives no table at all, unlike "\n\n" above, which gives an
  // empty one.
  EXPECT_EQ(read("", ","), nullptr);
  EXPECT_EQ(celltbl_read_csv(nullptr, ","), nullptr);
  EXPECT_EQ(celltbl_read_csv_file("/nonexistent/filter.csv", ","), nullptr);
  EXPECT_EQ(celltbl_read_csv_file(nullptr, ","), nullptr);
}

TEST(Celltbl, CellsKnowTheirPlaceAndKind) {
  Table table(celltbl_new(nullptr));
  double value = 2.5;
  int data = 0;
  EXPECT_EQ(celltbl_set_text(table.get(), 1, 2, "x"), 1);
  EXPECT_EQ(celltbl_set_kind(table.get(), 0, 0, &value, kCellNumber, nullptr), 1);
  EXPECT_EQ(celltbl_set(table.get(), 0, 1, &data, nullptr), 1);
  // Refused stores return 0 for a negative index, a null table or a null text, and must leave the
  // bounds checked below alone.
  EXPECT_EQ(celltbl_set_text(table.get(), -1, 0, "x"), 0);
  EXPECT_EQ(celltbl_set_text(nullptr, 0, 0, "x"), 0);
  EXPECT_EQ(celltbl_set_text(table.get(), 0, 0, nullptr), 0);
  // The highest row stored is 1 and the highest column 2, hence 2 x 3, although just three of the
  // six positions are filled.
  EXPECT_EQ(celltbl_rows(table.get()), 2);
  EXPECT_EQ(celltbl_cols(table.get()), 3);
  tnode *text = celltbl_get(table.get(), 1, 2);
  EXPECT_EQ(tree_cell_row(text), 1);
  EXPECT_EQ(tree_cell_col(text), 2);
  EXPECT_EQ(tree_cell_table(text), table.get());
  EXPECT_EQ(*tree_double(celltbl_get(table.get(), 0, 0)), 2.5);
  EXPECT_EQ(celltbl_get_userdata(table.get(), 0, 1), &data);
  EXPECT_EQ(celltbl_get_userdata(table.get(), 1, 2), nullptr);
  // Three ways to find no cell: an empty position inside the bounds, a row equal to the row count,
  // and a negative row.
  EXPECT_EQ(celltbl_get(table.get(), 1, 1), nullptr);
  EXPECT_EQ(celltbl_get(table.get(), 2, 0), nullptr);
  EXPECT_EQ(celltbl_get(table.get(), -1, 0), nullptr);
  tnode *refused = tree_new_string("refused");
  EXPECT_EQ(celltbl_put(table.get(), -1, 0, refused), 0);
  EXPECT_EQ(celltbl_put(table.get(), 0, 0, nullptr), 0);
  obj_release(refused);  // not taken: still the caller's
}

TEST(Celltbl, ReplacingReleasesTheOldCellAndBoundsNeverShrink) {
  // Held as a plain pointer because the test releases the table itself and then looks at the
  // counter.
  celltbl *table = celltbl_new(nullptr);
  g_released = 0;
  EXPECT_EQ(celltbl_set(table, 3, 3, &g_released, count_release), 1);
  // The same data pointer stored again still counts as a replacement: the first cell is released
  // and the counter goes from 0 to 1.
  EXPECT_EQ(celltbl_set(table, 3, 3, &g_released, count_release), 1);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(celltbl_set_text(table, 3, 3, "y"), 1);
  EXPECT_EQ(g_released, 2);
  EXPECT_EQ(celltbl_rows(table), 4);
  // Storing a cell where it already is changes nothing.
  tnode *cell = celltbl_get(table, 3, 3);
  EXPECT_EQ(celltbl_put(table, 3, 3, cell), 1);
  EXPECT_EQ(std::string(tree_string(celltbl_get(table, 3, 3))), "y");
  // Two releases have come from replacements, and the text at (3, 3) has no callback. This cell is
  // thus the last one counted, and releasing the table brings the total to 3.
  EXPECT_EQ(celltbl_set(table, 0, 0, &g_released, count_release), 1);
  obj_release(table);
  EXPECT_EQ(g_released, 3);
}

TEST(Celltbl, LastIndexIsRefusedSoTheBoundsStayCountable) {
  Table table(celltbl_new(nullptr));
  ASSERT_EQ(celltbl_set_text(table.get(), 2, 1, "kept"), 1);
  struct Case {
    int32_t row, col;
  };
  // A count is the highest index plus one, and INT32_MAX + 1 does not fit in int32_t. Each refusal
  // must also leave the 3 x 2 bounds and the earlier cell untouched.
  for (const Case &c : {Case{INT32_MAX, 0}, Case{0, INT32_MAX}, Case{INT32_MAX, INT32_MAX}}) {
    EXPECT_EQ(celltbl_set_text(table.get(), c.row, c.col, "lost"), 0) << c.row << ", " << c.col;
    EXPECT_EQ(celltbl_set(table.get(), c.row, c.col, nullptr, nullptr), 0);
    EXPECT_EQ(celltbl_rows(table.get()), 3);
    EXPECT_EQ(celltbl_cols(table.get()), 2);
    EXPECT_EQ(std::string(tree_string(celltbl_get(table.get(), 2, 1))), "kept");
  }
  tnode *cell = tree_new_string("put");
  EXPECT_EQ(celltbl_put(table.get(), INT32_MAX, 0, cell), 0);  // not taken
  obj_release(cell);
  // The highest index accepted: INT32_MAX - 1 gives a row count of exactly INT32_MAX.
  ASSERT_EQ(celltbl_set_text(table.get(), INT32_MAX - 1, 0, "last row"), 1);
  EXPECT_EQ(celltbl_rows(table.get()), INT32_MAX);
  EXPECT_EQ(std::string(tree_string(celltbl_get(table.get(), INT32_MAX - 1, 0))), "last row");
  EXPECT_EQ(std::string(tree_string(celltbl_get(table.get(), 2, 1))), "kept");
}

TEST(Celltbl, DenseCacheFollowsStoresAndGrowth) {
  Table table(read("a,b\nc,d\n", ","));
  tnode **dense = celltbl_dense(table.get());
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(std::string(tree_string(dense[1])), "c");  // slot row + column x rows
  // With nothing stored in between, a second request hands back the same array instead of building
  // another.
  EXPECT_EQ(celltbl_dense(table.get()), dense);
  celltbl_set_text(table.get(), 1, 1, "e");  // inside: the cache is kept and updated
  EXPECT_EQ(table.get()->dense, dense);
  EXPECT_EQ(std::string(tree_string(celltbl_get(table.get(), 1, 1))), "e");
  celltbl_set_text(table.get(), 2, 0, "f");  // beyond: dropped, rebuilt on demand
  EXPECT_EQ(table.get()->dense, nullptr);
  EXPECT_EQ(std::string(tree_string(celltbl_get(table.get(), 2, 0))), "f");
  // The table is now 3 x 2, so (2, 1) is found at slot 2 + 1 x 3 = 5. Slot numbers from the
  // earlier 2 x 2 array no longer apply, because the row count is part of the formula.
  tnode **rebuilt = celltbl_dense(table.get());
  EXPECT_EQ(rebuilt[5], nullptr);  // (2, 1) is empty
  EXPECT_EQ(celltbl_dense(nullptr), nullptr);
}

TEST(Celltbl, WritesDelimitedText) {
  Table table(read("a,,b\n\"two words\",\"\"\n,z", ","));
  // Unquoted empty fields do not advance, so b is read into column 1 and z into column 0. On
  // writing, each row is filled up to two columns, the empty text comes out as nothing, and the
  // text with a space is put in quotes.
  EXPECT_EQ(take(celltbl_to_text(table.get(), ";")), "a;b\n\"two words\";\nz;\n");
  Table sparse(celltbl_new(nullptr));
  celltbl_set_text(sparse.get(), 0, 0, "1");
  celltbl_set_text(sparse.get(), 0, 2, "3");
  double value = 0.5;
  celltbl_set_kind(sparse.get(), 1, 1, &value, kCellNumber, nullptr);
  // A null delimiter writes tabs. The bounds are 2 x 3, so row 0 has a gap in the middle and row 1
  // has gaps on both sides of 0.5.
  EXPECT_EQ(take(celltbl_to_text(sparse.get(), nullptr)), "1\t\t3\n\t0.5\t\n");
  Table empty(celltbl_new(nullptr));
  EXPECT_EQ(celltbl_to_text(empty.get(), ","), nullptr);
  EXPECT_EQ(celltbl_to_csv(nullptr, ","), nullptr);
}

TEST(Celltbl, CsvRoundTripThroughAFile) {
  korvex_test::ScratchDir dir;
  const char *text = "f,re,im\n1e9,0.5,-0.25\n2e9,0.4,-0.3\n";
  Table table(read(text, ","));
  const std::string path = dir.file("filter.csv");
  EXPECT_EQ(celltbl_write(table.get(), path.c_str(), nullptr, ","), 1);
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  // The text has no empty or quoted fields and ends in a line end, so it must come back byte for
  // byte.
  EXPECT_EQ(content.str(), text);
  Table back(celltbl_read_csv_file(path.c_str(), ","));
  EXPECT_EQ(cells_of(back.get()), cells_of(table.get()));
  // Three failures at different stages: no path, a directory that does not exist, and /dev/full,
  // which on Linux opens normally but fails when data is written out. The last one needs the write
  // itself to be checked, not just the opening.
  EXPECT_EQ(celltbl_write(table.get(), nullptr, "w", ","), 0);
  EXPECT_EQ(celltbl_write(table.get(), dir.file("no/dir.csv").c_str(), "w", ","), 0);
  EXPECT_EQ(celltbl_write(table.get(), "/dev/full", "w", ","), 0);
}

TEST(Celltbl, NumericBlocksBecomeMatrices) {
  Table table(read("f,re,im,note\n1n,0.5,x,text\n2n, 5,.5,more\n3,-1,+2k,end\n", ","));
  // Both ends of each range are included: rows 1 to 3 skip the header, and columns 0 to 3 take in
  // the note column. Suffixes scale the number, so "1n" becomes 1e-9 and "+2k" becomes 2000, while
  // "x" counts as 0.
  Mx m(celltbl_to_matrix(table.get(), 1, 3, 0, 3));
  ASSERT_NE(m.get(), nullptr);
  // The last column holds only text, so the matrix is one column narrower than the block;
  // " 5" and ".5" are no numbers.
  EXPECT_EQ(real_rows(m.get()), (Rows{{1e-9, 0.5, 0}, {2e-9, 0, 0}, {3, -1, 2000}}));
  EXPECT_EQ(celltbl_to_matrix(table.get(), 0, 0, 0, 3), nullptr);  // header only
  // Ranges are refused when the end lies before the start, when the end passes the last row, which
  // is 3 here, and when they start below 0.
  EXPECT_EQ(celltbl_to_matrix(table.get(), 2, 1, 0, 0), nullptr);
  EXPECT_EQ(celltbl_to_matrix(table.get(), 0, 4, 0, 0), nullptr);
  EXPECT_EQ(celltbl_to_matrix(table.get(), 0, 0, -1, 0), nullptr);
  EXPECT_EQ(celltbl_to_matrix(nullptr, 0, 0, 0, 0), nullptr);
  // The text cells are left as they were.
  EXPECT_EQ(std::string(tree_string(celltbl_get(table.get(), 1, 0))), "1n");
}

TEST(Celltbl, NumberCellsContributeTheirValue) {
  Table table(celltbl_new(nullptr));
  double values[] = {1.5, -2};
  celltbl_set_kind(table.get(), 0, 0, &values[0], kCellNumber, nullptr);
  celltbl_set_text(table.get(), 0, 1, "3");
  celltbl_set_kind(table.get(), 1, 1, &values[1], kCellNumber, nullptr);
  Mx m(celltbl_to_matrix(table.get(), 0, 1, 0, 1));
  // Number cells and numeric text mix freely in one block, and the empty position (1, 0) becomes
  // 0.
  EXPECT_EQ(real_rows(m.get()), (Rows{{1.5, 3}, {0, -2}}));
}

TEST(Celltbl, DelimiterTest) {
  EXPECT_EQ(csv_is_delim(',', ",;"), 1);
  EXPECT_EQ(csv_is_delim(';', ",;"), 1);
  EXPECT_EQ(csv_is_delim('a', ",;"), 0);
  EXPECT_EQ(csv_is_delim(-1, ",;"), 0);
  // The character arrives as 0 to 255, but where plain char is signed the string element is -23.
  // They match only if both are compared as unsigned bytes.
  EXPECT_EQ(csv_is_delim(0xE9, "\xE9"), 1);
  EXPECT_EQ(csv_is_delim(',', nullptr), 0);
}

}  // namespace
