/*
 * Feeds small texts to the readers and compares the resulting rows, labels, storage and metadata
 * with exact values, then writes matrices out and compares the text character by character. Plain
 * tables, "!" sample lists and HSPICE listings all enter through tlmx_read_text, which tells them
 * apart by content; the readers for the last two are also called directly on a stream. Several
 * tests close the loop by reading back what a writer produced, so a change to either side shows up
 * here. Matrices are held in Mx, while raw strings, streams and trees are passed to take or
 * released by hand.
 */
#include "numerics/tlmx_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/decimal_comma_locale.h"
#include "common/scratch_dir.h"
#include "foundation/root.h"
#include "foundation/stream.h"
#include "foundation/tree_helpers.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::line;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;
using korvex_test::take;

// Labels are written by default; they appear only if the matrix has some. The result passes
// through take, which turns a null text into "<null>", so tests of a null result must call
// tlmx_to_text directly.
std::string text_of(tlmx *m, int with_labels = 1) { return take(tlmx_to_text(m, with_labels)); }

// Binary mode keeps line ends as they are on disk, which the exact comparison with written tables
// needs. A file that can't be opened gives the same empty string as an empty file.
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(TlmxText, PlainTables) {
  struct Case {
    const char *name;
    const char *text;
    Rows rows;
    const char *labels;  // one-line tree text, nullptr: none
    uint32_t storage;
  };
  // A first line that starts with a letter is a heading even if numbers follow, so "k1 2" names
  // two columns, while "1k" starts with a digit and reads as 1000. Short rows are filled with
  // zeros. A row longer than the first widens the matrix: after "1 2", the row "3 4 5" gives the
  // first row a third value 0, discards labels that no longer fit and leaves the matrix in map
  // storage instead of dense.
  const Case cases[] = {
      {"labelled", "a b\n1 2\n3 4\n", {{1, 2}, {3, 4}}, "(a b )", kTlmxDense},
      {"too many labels dropped", "a b c\n1 2\n3 4\n", {{1, 2}, {3, 4}}, nullptr, kTlmxDense},
      {"second text line ignored", "a b\nc d\n1 2\n", {{1, 2}}, "(a b )", kTlmxDense},
      {"suffixes", "1k\t2m\r\n", {{1000, 0.002}}, nullptr, kTlmxDense},
      {"letter first is a label", "k1 2\n5 6\n", {{5, 6}}, "(k1 2 )", kTlmxDense},
      {"blank lines and CR", "\r\n  \n1 2\r\n\r\n3 4", {{1, 2}, {3, 4}}, nullptr, kTlmxDense},
      {"longer row grows", "1 2\n3 4 5\n", {{1, 2, 0}, {3, 4, 5}}, nullptr, kTlmxMap},
      {"shorter row", "x y z\n1 2 3\n4\n", {{1, 2, 3}, {4, 0, 0}}, "(x y z )", kTlmxDense},
      {"longer row drops labels", "x y\n1 2\n3 4 5\n", {{1, 2, 0}, {3, 4, 5}}, nullptr, kTlmxMap},
  };
  for (const Case &c : cases) {
    // Flag 0 reads each number as one real element; flag 1 takes the numbers in pairs. The null
    // check below must stop the test, because the later calls need a matrix.
    Mx m(tlmx_read_text(c.text, 0));
    ASSERT_NE(m.get(), nullptr) << c.name;
    EXPECT_EQ(real_rows(m.get()), c.rows) << c.name;
    EXPECT_EQ(tlmx_storage(m.get()), c.storage) << c.name;
    if (c.labels) {
      EXPECT_EQ(line(tlmx_labels(m.get())), c.labels) << c.name;
    } else {
      EXPECT_EQ(tlmx_labels(m.get()), nullptr) << c.name;
    }
  }
}

// A table needs at least one row of numbers: headings, blank lines or metadata alone give null,
// not an empty matrix. Null input and a file that can't be opened end the same way, so callers
// have one failure value to test.
TEST(TlmxText, UnreadableTablesAreNull) {
  for (const char *text : {"", "\n\n", "a b\nc d\n", "## only meta\n", ". 5\n"}) {
    EXPECT_EQ(tlmx_read_text(text, 0), nullptr) << text;
  }
  EXPECT_EQ(tlmx_read_text("1 2 3\n", 1), nullptr);  // odd count for complex pairs
  EXPECT_EQ(tlmx_read_text(nullptr, 0), nullptr);
  EXPECT_EQ(tlmx_read_stream(nullptr, 0), nullptr);
  EXPECT_EQ(tlmx_read_file("/nonexistent/table.txt", 0), nullptr);
}

// A table of rows x cols values written in a little text: one row of `wide` numbers among
// one-number rows, at `wide_row`.
std::string lopsided_table(int rows, int wide, int wide_row) {
  // Each short row costs two bytes and the wide one two bytes per number, so a small text can
  // describe a huge rectangle. For 3 rows, 4 wide, at row 2, the text is "1\n1\n1 1 1 1 \n". A
  // wide_row outside the range would leave only one-number rows.
  std::string text;
  for (int r = 0; r < rows; ++r) {
    if (r != wide_row) {
      text += "1\n";
      continue;
    }
    for (int c = 0; c < wide; ++c) text += "1 ";
    text += "\n";
  }
  return text;
}

TEST(TlmxText, TablesBeyondTheElementBoundAreNull) {
  // 40,000 rows of one number and one of 70,000: 2.8e9 elements, 220 KB of text. As the first
  // row the wide one sizes the matrix; later it grows the matrix. Either way the reader must not
  // hand out a matrix without its data, nor allocate for it.
  struct Case {
    const char *name;
    std::string text;
  };
  // Both positions are needed because they reach the limit at different moments: with row 0 wide,
  // the column count is known at once, while with row 39999 wide the matrix already holds 39,999
  // narrow rows when it has to grow.
  const std::string wide_first = lopsided_table(40000, 70000, 0);
  const std::string wide_last = lopsided_table(40000, 70000, 39999);
  const Case cases[] = {
      {"plain, wide first row", wide_first},
      {"plain, wide last row", wide_last},
      {"HSPICE, wide first row", "* HSPICE\nx\ntime v\nV\n" + wide_first + "y\n"},
      {"HSPICE, wide last row", "* HSPICE\nx\ntime v\nV\n" + wide_last + "y\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(tlmx_read_text(c.text.c_str(), 0), nullptr) << c.name;
  // Far below the bound the same shape reads as before.
  Mx small(tlmx_read_text(lopsided_table(3, 4, 2).c_str(), 0));
  // Zeros fill the three columns that the first two rows lack, so the wide last row has grown the
  // matrix from 3 x 1 to 3 x 4.
  EXPECT_EQ(real_rows(small.get()), (Rows{{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 1}}));
}

// Numbers are taken two at a time as real and imaginary part, so four numbers make two columns.
// The later row "5 6 7" is merely short: its last element becomes 7 + 0i. An odd count in the
// first row is different and makes the whole read fail, as the test of unreadable tables shows.
TEST(TlmxText, ComplexPairs) {
  Mx m(tlmx_read_text("1 2 3 4\n5 6 7\n", 1));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(tlmx_cols(m.get()), 2);
  EXPECT_EQ(complex_rows(m.get()), (CRows{{{1, 2}, {3, 4}}, {{5, 6}, {7, 0}}}));
}

// Metadata is kept apart from the labels, as a nested list with the words of the line, including
// the "##" itself. Just one such line is taken, so the line after it already counts as the
// heading.
TEST(TlmxText, MetadataFromTheFirstHashLine) {
  Mx m(tlmx_read_text("## foo bar\n## later\nx y\n1 2\n", 0));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(line(tlmx_meta(m.get())), "(datadescriptor (touchstonetag ## foo bar ) )");
  // The second "##" line is taken for the labels; the real label line comes too late.
  EXPECT_EQ(line(tlmx_labels(m.get())), "(## later )");
  Mx labelled(tlmx_read_text("## foo bar\nx y\n1 2\n", 0));
  EXPECT_EQ(line(tlmx_labels(labelled.get())), "(x y )");
  EXPECT_NE(tlmx_meta(labelled.get()), nullptr);
}

TEST(TlmxText, TabWriterForm) {
  // The matrix takes over the parsed label list when tlmx_set_labels succeeds, which is why the
  // list is not released here.
  Mx m(real_matrix({{1, 2}, {3, 4}}));
  tlmx_set_labels(m.get(), tree_parse("(a b)"));
  // A tab follows every value, the last one in a row too, so each line ends in tab and newline.
  // The reader accepts this trailing tab without adding a column.
  EXPECT_EQ(text_of(m.get()), "a\tb\t\n1\t2\t\n3\t4\t\n");
  EXPECT_EQ(take(tlmx_to_text_plain(m.get())), "1\t2\t\n3\t4\t\n");
  Mx c(korvex_test::complex_matrix({{{1, 2}}}));
  // A complex element is written as two plain numbers, 1 + 2i as "1" and "2". The text doesn't say
  // that they form a pair, so reading it back needs the complex flag.
  EXPECT_EQ(text_of(c.get()), "1\t2\t\n");
  EXPECT_EQ(tlmx_to_text(nullptr, 1), nullptr);
}

// Without a format source, numbers are printed with six significant digits. With one, the writer
// goes from the given record up to its root and uses the precision found there: 16 digits at
// first, then 3 after precision_push. 1.23456 prints in full in the first two cases and as 1.23 in
// the last.
TEST(TlmxText, FormatSourceGivesThePrecisionOfItsRoot) {
  tnode *root = tree_new_top("top");
  tnode *child = tree_add_node(tree_new_list("child"), tree_new_string("x"));
  tree_insert_node(root, child);
  Mx m(real_matrix({{1.0 / 3, 1.23456}}));
  EXPECT_EQ(text_of(m.get()), "0.333333\t1.23456\t\n");
  m.get()->format_source = child;  // any record below the root will do
  EXPECT_EQ(text_of(m.get()), "0.3333333333333333\t1.23456\t\n");
  precision_push(root, 3);
  EXPECT_EQ(text_of(m.get()), "0.333\t1.23\t\n");
  Mx copy(tlmx_copy(m.get()));
  // A copy therefore goes back to printing six digits, and it does not depend on how long the tree
  // lives.
  EXPECT_EQ(copy.get()->format_source, nullptr);  // not copied
  obj_release(root);
}

// The inputs are already in the writer's own form: a tab after every value, at most six
// significant digits, and exponents such as 1e-09 where the writer uses them. Other spellings of
// the same numbers would read correctly but come back as different text.
TEST(TlmxText, TabTextReadsBackByteForByte) {
  for (const char *text : {"a\tb\t\n1\t2\t\n3\t4.5\t\n", "t\tv\t\n0\t-1e-12\t\n1e-09\t250000\t\n",
                           "0.125\t-3\t7\t\n"}) {
    Mx m(tlmx_read_text(text, 0));
    EXPECT_EQ(text_of(m.get()), text);
  }
  const char *complex_text = "1\t2\t3\t-4\t\n5\t6\t7\t8\t\n";
  Mx c(tlmx_read_text(complex_text, 1));
  EXPECT_EQ(text_of(c.get()), complex_text);
}

// The locale object must stay in scope for the whole test, since both reading and printing are
// checked under it. With a comma as decimal sign, C library conversions would stop at the point
// and read "0.5" as 0. The test is skipped where no such locale can be set.
TEST(TlmxText, NumbersIgnoreADecimalCommaLocale) {
  korvex_test::DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale";
  Mx m(tlmx_read_text("0.5 1.25e-3\n", 0));
  EXPECT_EQ(real_rows(m.get()), (Rows{{0.5, 0.00125}}));
  EXPECT_EQ(text_of(m.get()), "0.5\t0.00125\t\n");
  // Without a label list, the column number 1 also serves as the name in the last field.
  EXPECT_EQ(take(tlmx_bang_record(1.5, 0.25, 1, nullptr, nullptr)), "S!1.5!1!0.25!1!");
}

TEST(TlmxText, WriteToFiles) {
  korvex_test::ScratchDir dir;
  Mx m(real_matrix({{1, 2}}));
  tlmx_set_labels(m.get(), tree_parse("(x y)"));
  const std::string path = dir.file("coeff.txt");
  EXPECT_EQ(tlmx_write(m.get(), path.c_str(), "w"), 1);
  EXPECT_EQ(tlmx_write(m.get(), path.c_str(), "a"), 1);
  // Appending writes the complete table again, heading included. On reading back, the second
  // heading between the rows is passed over, so the file yields one matrix with two rows and one
  // set of labels.
  EXPECT_EQ(file_text(path), "x\ty\t\n1\t2\t\nx\ty\t\n1\t2\t\n");
  Mx back(tlmx_read_file(path.c_str(), 0));
  EXPECT_EQ(real_rows(back.get()), (Rows{{1, 2}, {1, 2}}));
  EXPECT_EQ(line(tlmx_labels(back.get())), "(x y )");
  // Missing directories are not created, and null arguments are refused in the same way, with 0.
  EXPECT_EQ(tlmx_write(m.get(), dir.file("no/such/dir.txt").c_str(), "w"), 0);
  EXPECT_EQ(tlmx_write(m.get(), nullptr, "w"), 0);
  EXPECT_EQ(tlmx_write(m.get(), path.c_str(), nullptr), 0);
  EXPECT_EQ(tlmx_write(nullptr, path.c_str(), "w"), 0);
  // A write that fails is not reported as done.
  EXPECT_EQ(tlmx_write(m.get(), "/dev/full", "w"), 0);
}

// Ownership of the list depends on the return value. After 0 the caller still owns it and must
// release it, as with the three labels for two columns here; after 1 the matrix owns it and frees
// it when another list takes its place.
TEST(TlmxText, LabelsOnlyWhenTheCountFits) {
  Mx m(tlmx_new(2, 2, 0, nullptr));
  tnode *three = tree_parse("(a b c)");
  EXPECT_EQ(tlmx_set_labels(m.get(), three), 0);
  obj_release(three);
  tnode *two = tree_parse("(a b)");
  EXPECT_EQ(tlmx_set_labels(m.get(), two), 1);
  EXPECT_EQ(tlmx_set_labels(m.get(), two), 1);  // the same list again is kept, not freed
  EXPECT_EQ(tlmx_set_labels(m.get(), tree_parse("(c d)")), 1);
  EXPECT_EQ(line(tlmx_labels(m.get())), "(c d )");
  EXPECT_EQ(tlmx_set_labels(nullptr, nullptr), 0);
  EXPECT_EQ(tlmx_aux_tree(m.get()), nullptr);
}

// A column outside the list, or no list at all, gets its number as text, so callers have a
// printable name for any index, negative ones included.
TEST(TlmxText, LabelOfAColumn) {
  korvex_test::Tree labels("(Time v)");
  EXPECT_EQ(take(tlmx_label_at(labels.get(), 0)), "Time");
  EXPECT_EQ(take(tlmx_label_at(labels.get(), 1)), "v");
  EXPECT_EQ(take(tlmx_label_at(labels.get(), 2)), "2");
  EXPECT_EQ(take(tlmx_label_at(nullptr, 7)), "7");
  EXPECT_EQ(take(tlmx_label_at(labels.get(), -1)), "-1");
}

// A record holds the time, the column number, the value and the column's label, each closed by
// "!". The suffix goes on both the number and the name, which keeps the imaginary part of a column
// apart from its real part.
TEST(TlmxText, SampleListRecords) {
  korvex_test::Tree labels("(Time in out)");
  EXPECT_EQ(take(tlmx_bang_record(1e-9, 0.5, 2, labels.get(), nullptr)), "S!1e-09!2!0.5!out!");
  EXPECT_EQ(take(tlmx_bang_record(1e-9, 0.25, 2, labels.get(), "_i")), "S!1e-09!2_i!0.25!out_i!");
  Mx m(real_matrix({{0, 1}, {1e-9, 2}}));
  tlmx_set_labels(m.get(), tree_parse("(Time v)"));
  // Column 0 supplies the time and gets no records of its own. Each other column gives one record
  // per row, so this 2 x 2 matrix makes two records below the header.
  EXPECT_EQ(take(tlmx_write_bang(m.get())),
            "A!Time!Node!Potential!NodeName!\nS!0!1!1!v!\nS!1e-09!1!2!v!\n");
}

// Records that share a time are gathered into one row again, and the names in them become the
// column labels after Time.
TEST(TlmxText, SampleListReadsBackAsATable) {
  Mx m(real_matrix({{0, 1, -1}, {1e-9, 2, -2}}));
  tlmx_set_labels(m.get(), tree_parse("(Time v w)"));
  char *bang = tlmx_write_bang(m.get());
  Mx back(tlmx_read_text(bang, 0));
  mem_free(bang);
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(real_rows(back.get()), (Rows{{0, 1, -1}, {1e-9, 2, -2}}));
  EXPECT_EQ(line(tlmx_labels(back.get())), "(Time v w )");

  Mx c(korvex_test::complex_matrix({{{0, 0}, {1, 2}}, {{1, 0}, {3, 4}}}));
  tlmx_set_labels(c.get(), tree_parse("(Time v)"));
  char *complex_bang = tlmx_write_bang(c.get());
  Mx split(tlmx_read_text(complex_bang, 0));
  mem_free(complex_bang);
  // The complex matrix comes back as a real one with an extra column: 1 + 2i at time 0 becomes 1
  // under v and 2 under v_i. Of the time column only the real part survives, because a record has
  // a single time field.
  EXPECT_EQ(real_rows(split.get()), (Rows{{0, 1, 2}, {1, 3, 4}}));
  EXPECT_EQ(line(tlmx_labels(split.get())), "(Time v v_i )");
}

TEST(TlmxText, SampleListKeepsCloseTimesDistinct) {
  // Six significant digits would print both times as 1e-09 and merge the two steps.
  const char *text =
      "A!Time!Node!Potential!NodeName!\n"
      "S!1e-09!1!0.1234567891!node a!\n"
      "S!1.0000001e-09!1!0.5!node a!\n";
  stream *s = stream_from_string(text);
  stream *table = tlmx_read_bang(s);
  ASSERT_NE(table, nullptr);
  // The converted stream is an ordinary tab table that the plain reader can parse. The space in
  // "node a" becomes a point, because a space would split the name into two labels.
  EXPECT_EQ(take(stream_text(table)),
            "Time\tnode.a\t\n\n1e-09\t0.1234567891\n1.0000001e-09\t0.5");
  EXPECT_EQ(stream_tell(s), 0);  // rewound
  obj_release(table);
  obj_release(s);
  Mx m(tlmx_read_text(text, 0));
  EXPECT_EQ(real_rows(m.get()), (Rows{{1e-9, 0.1234567891}, {1.0000001e-9, 0.5}}));
}

// Finding the names and converting the values have different demands. A record that ends after its
// column number is enough for a name list but has no value to put in a table, so only the first
// call succeeds for it.
TEST(TlmxText, BrokenOrForeignSampleLists) {
  struct Case {
    const char *name;
    const char *text;
    bool names;  // tlmx_bang_names finds a list
    bool table;  // tlmx_read_bang converts it
  };
  const Case cases[] = {
      {"no A! header", "B!Time!\nS!0!1!1!v!\n", false, false},
      {"record without time", "A!x!\nS\n", false, false},
      {"record without value", "A!x!\nS!0!1\n", true, false},
      {"no records", "A!x!\n", false, false},
  };
  for (const Case &c : cases) {
    stream *s = stream_from_string(c.text);
    tnode *names = tlmx_bang_names(s);
    EXPECT_EQ(names != nullptr, c.names) << c.name;
    obj_release(names);
    stream *table = tlmx_read_bang(s);
    EXPECT_EQ(table != nullptr, c.table) << c.name;
    obj_release(table);
    obj_release(s);
  }
  // Not a "!" list: read as a plain table.
  Mx plain(tlmx_read_text("A-not-bang x\n1 2\n", 0));
  EXPECT_EQ(line(tlmx_labels(plain.get())), "(A-not-bang x )");
}

// A section starts at a line "x", has two heading lines and then data rows, and ends at a line
// "y". Each section repeats the time in its first column.
constexpr char kHspice[] =
    "* HSPICE listing of a test run\n"
    "x\n"
    "time voltage\n"
    "in out\n"
    "0 1 2\n"
    "1e-9 3 4\n"
    "y\n"
    "x\n"
    "time current\n"
    "units\n"
    "0 5\n"
    "1e-9 6\n"
    "2e-9 7\n"  // no third row in the first section: ignored
    "y\n";

// The second section adds columns to the rows already read and does not repeat the time: 5 joins
// the row 0 1 2, and 6 joins 1e-9 3 4. The first section fixes the number of rows.
TEST(TlmxText, HspiceSectionsExtendTheRows) {
  Mx m(tlmx_read_text(kHspice, 0));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(real_rows(m.get()), (Rows{{0, 1, 2, 5}, {1e-9, 3, 4, 6}}));
  EXPECT_EQ(line(tlmx_labels(m.get())), "(time in out current )");
  stream *s = stream_from_string(kHspice);
  Mx direct(tlmx_read_hspice(s));
  EXPECT_EQ(stream_tell(s), 0);
  obj_release(s);
  EXPECT_EQ(tlmx_rows(direct.get()), 2);
}

TEST(TlmxText, HspiceLabelsJoinNamesAndUnits) {
  Mx m(tlmx_read_text("* HSPICE\nx\nsweep va vb\nV V\n0 1 2\ny\n", 0));
  // The second heading line has no entry for the sweep column, so its units start at the second
  // name: va with V gives va_V.
  EXPECT_EQ(line(tlmx_labels(m.get())), "(sweep va_V vb_V )");
  // A heading whose label count does not fit loses its labels only.
  Mx unlabelled(tlmx_read_text("* HSPICE\nx\ntime voltage\na\n0 1 2\ny\n", 0));
  EXPECT_EQ(real_rows(unlabelled.get()), (Rows{{0, 1, 2}}));
  EXPECT_EQ(tlmx_labels(unlabelled.get()), nullptr);
  // Without data, or with an empty heading, the listing is not read as HSPICE.
  stream *s = stream_from_string("* HSPICE\nx\n");
  EXPECT_EQ(tlmx_read_hspice(s), nullptr);
  obj_release(s);
  Mx plain(tlmx_read_text("* not a listing\n1 2\n", 0));
  // A leading star alone doesn't make a listing; the text falls through to the plain table reader.
  EXPECT_EQ(real_rows(plain.get()), (Rows{{1, 2}}));
}

TEST(TlmxText, SkipToLine) {
  stream *s = stream_from_string("a\nxy\nx\nb\n");
  // The whole line has to match, so "xy" is passed over. The search leaves the stream behind the
  // line it found, and the second call therefore runs to the end without a match.
  EXPECT_EQ(take(tlmx_skip_to_line(s, "x")), "x");
  EXPECT_EQ(take(tlmx_skip_to_line(s, "x")), "<null>");
  obj_release(s);
  EXPECT_EQ(tlmx_skip_to_line(nullptr, "x"), nullptr);
}

TEST(TlmxText, MatricesHungOnATree) {
  // The second argument tells what the first one is: 0 for text, 1 for an open FILE. Each named
  // list of rows gets a list "mx" as its last child, with the matrix as user data; its rows are
  // the sublists, so (b (5)) gives a 1 x 1 matrix.
  tnode *tree = tlmx_tree_to_mx(const_cast<char *>("(top (a (1 2) (3 4)) (b (5)) atom)"), 0);
  ASSERT_NE(tree, nullptr);
  tnode *cursor = nullptr;
  tnode *a = tree_first_value(tree, &cursor);
  tnode *b = tree_next_value(&cursor);
  tnode *mx_cursor = nullptr;
  tnode *mx = tree_tail(a);
  EXPECT_EQ(std::string(tree_name(mx)), "mx");
  auto *m = static_cast<tlmx *>(tree_first_userdata(mx, &mx_cursor));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(tlmx_storage(m), kTlmxSparse);
  // The owner is the named list the matrix was built from, not the "mx" list that carries it.
  EXPECT_EQ(obj_owner(m), a);
  EXPECT_EQ(real_rows(m), (Rows{{1, 2}, {3, 4}}));
  auto *single = static_cast<tlmx *>(tree_first_userdata(tree_tail(b), &mx_cursor));
  EXPECT_EQ(real_rows(single), (Rows{{5}}));
  obj_release(tree);  // releases the matrices (a leak otherwise)
  EXPECT_EQ(tlmx_tree_to_mx(nullptr, 0), nullptr);

  korvex_test::ScratchDir dir;
  const std::string path = dir.file("mx.txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before fopen reads it.
  std::ofstream(path) << "(top (a (1 0) (0 1)))";
  FILE *file = std::fopen(path.c_str(), "r");
  tnode *from_file = tlmx_tree_to_mx(file, 1);
  // The caller opened the file and closes it. The tree is complete by now and is used afterwards.
  std::fclose(file);
  tnode *first = tree_first_value(from_file, &cursor);
  auto *identity = static_cast<tlmx *>(tree_first_userdata(tree_tail(first), &mx_cursor));
  EXPECT_EQ(real_rows(identity), (Rows{{1, 0}, {0, 1}}));
  obj_release(from_file);
}

}  // namespace
