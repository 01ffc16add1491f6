// Curve text blocks of the ".cur" files: layout to the byte, defaults, group headers and type
// blocks, and numbers that follow neither the process-wide number format nor the locale.
#include "engine/curve_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/decimal_comma_locale.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"

namespace {

using Table = obj_owned<tlmx>;
using Tree = obj_owned<tnode>;

// The expected texts are compared byte for byte, so the number of asterisks in these two lines
// matters.
const std::string kCurve = "**************Curve***************\n";
const std::string kEnd = "**************End***************\n";

// A real table of the given rows.
Table table_of(const std::vector<std::vector<double>> &rows) {
  // The column count comes from the first row: there must be at least one row, and no later row
  // may be longer than the first.
  Table t(tlmx_new(int32_t(rows.size()), int32_t(rows[0].size()), 0, nullptr));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) tlmx_set(t.get(), int32_t(r), int32_t(c), rows[r][c]);
  return t;
}

// Takes over the stream and releases it together with the text copied out of it. A null text is
// returned as an empty string.
std::string text_of(stream *s) {
  obj_owned<stream> owned(s);
  text_owned text(stream_text(s));
  return text ? text.get() : "";
}

// Every block of a list joined in order, and the number of blocks.
std::string blocks_text(tnode *list, int *count = nullptr) {
  // The blocks are written into one fresh stream, so the order of the list shows up as the order
  // of the text.
  obj_owned<stream> out(stream_new(nullptr));
  EXPECT_EQ(curve_blocks_put(list, out.get()), 1);
  if (count) {
    *count = 0;
    tnode *cursor = nullptr;
    // Each block hangs in the list as one userdata entry, so walking these entries counts the
    // blocks.
    for (void *d = tree_first_userdata(list, &cursor); d; d = tree_next_userdata(&cursor)) ++*count;
  }
  text_owned text(stream_text(out.get()));
  return text ? text.get() : "";
}

TEST(CurveBlock, LayoutToTheByte) {
  Table t = table_of({{0, 0.5}, {0.25, -1.5e-7}, {1, 1234567}});
  // The group header comes before the type block, and the colour before the label, which ends in a
  // full stop. Columns are parted by a tab and numbers keep six significant digits: 1234567
  // becomes 1.23457e+06.
  EXPECT_EQ(text_of(curve_block(t.get(), "left", "red", "GROUP\n", "TYPE\n")),
            "GROUP\nTYPE\n" + kCurve + "N1        N2        red        left.\n" +
                "0\t0.5\n0.25\t-1.5e-07\n1\t1.23457e+06\n" + kEnd);
}

TEST(CurveBlock, DefaultsAndMissingHeaders) {
  Table t = table_of({{1, 2}});
  // A null label becomes "Volt" and a null colour "black", whereas a null group or type header
  // adds no text at all.
  struct Case {
    const char *label, *colour, *group, *type;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr,
       kCurve + "N1        N2        black        Volt.\n1\t2\n" + kEnd},
      {"v", nullptr, nullptr, "T\n", "T\n" + kCurve + "N1        N2        black        v.\n1\t2\n" + kEnd},
      {nullptr, "blue", "G\n", nullptr,
       "G\n" + kCurve + "N1        N2        blue        Volt.\n1\t2\n" + kEnd},
      // User text is written as it stands, never read as a format.
      {"50%s %n %%", "%d", nullptr, nullptr,
       kCurve + "N1        N2        %d        50%s %n %%.\n1\t2\n" + kEnd},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text_of(curve_block(t.get(), c.label, c.colour, c.group, c.type)), c.expected);
  }
}

TEST(CurveBlock, OneColumnGivesNoBlockAndNoList) {
  // A curve needs an axis column and at least one value column. With less than that, or without a
  // table, the answer is null rather than an empty block or list, even when headers are given.
  Table one = table_of({{1}, {2}});
  EXPECT_EQ(curve_block(one.get(), "a", "red", "G\n", "T\n"), nullptr);
  EXPECT_EQ(curve_blocks(one.get(), nullptr, nullptr, "G\n", "T\n"), nullptr);
  EXPECT_EQ(curve_eye_contour_blocks(one.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(curve_block(nullptr, "a", "red", nullptr, nullptr), nullptr);
  EXPECT_EQ(curve_blocks(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(CurveBlock, ZeroRowsStillWriteTheCurveNameAndEndLines) {
  // The library never makes a matrix of zero rows; a record whose row count is 0 stands in for
  // one that reaches the writer from elsewhere.
  Table t = table_of({{1, 2, 3}});
  // Changes just the count in the record; the storage for the row is still there.
  t->rows = 0;
  EXPECT_EQ(text_of(curve_block(t.get(), "x", "red", nullptr, nullptr)),
            kCurve + "N1        N2        red        x.\n" + kEnd);
  Tree list(curve_blocks(t.get(), nullptr, nullptr, nullptr, nullptr));
  int count = 0;
  EXPECT_EQ(blocks_text(list.get(), &count),
            kCurve + "N1        N2        black        Volt.\n" + kEnd + kCurve +
                "N1        N2        black        Volt.\n" + kEnd);
  // The number of blocks depends on the columns alone: three columns are one axis and two curves.
  EXPECT_EQ(count, 2);
  // The real row count goes back before the table is released at the end of the scope.
  t->rows = 1;
}

TEST(CurveBlock, RowsUsePlainLgWhateverTheNumberFormatAndLocale) {
  // Both values have more than six significant digits, so a writer that followed the ten-digit
  // format set below would print a longer text.
  Table t = table_of({{0.123456789012, 1.0 / 3.0}});
  const std::string expected =
      kCurve + "N1        N2        black        Volt.\n0.123457\t0.333333\n" + kEnd;
  int previous = 0;
  // This precision is shared by the whole process. The old value is kept in previous so that it
  // can be restored at the end.
  num_format_precision(10, &previous);
  EXPECT_STREQ(num_format(), "%.10lg");
  EXPECT_EQ(text_of(curve_block(t.get(), nullptr, nullptr, nullptr, nullptr)), expected);
  {
    // In force until the inner block closes; a writer that followed the locale would put a comma
    // in 0.123457.
    korvex_test::DecimalCommaLocale comma;
    EXPECT_EQ(text_of(curve_block(t.get(), nullptr, nullptr, nullptr, nullptr)), expected);
  }
  // Without this, later tests in the same process would format their numbers with ten digits.
  num_format_precision(previous, nullptr);
}

TEST(CurveBlock, OnlyRealPartsAreRead) {
  // The third argument 1 asks for complex elements, where table_of passes 0. The imaginary parts 7
  // and 9 must not show in the text.
  Table t(tlmx_new(1, 2, 1, nullptr));
  cplx axis{2, 7}, value{-3, 9};
  tlmx_set_c(t.get(), 0, 0, &axis);
  tlmx_set_c(t.get(), 0, 1, &value);
  EXPECT_EQ(text_of(curve_block(t.get(), nullptr, nullptr, nullptr, nullptr)),
            kCurve + "N1        N2        black        Volt.\n2\t-3\n" + kEnd);
}

TEST(CurveBlocks, LabelsAndColoursPerColumnThenDefaults) {
  // Four columns give three curves, but there are just two labels and one colour. The second curve
  // falls back to black, and the third to both defaults.
  Table t = table_of({{0, 1, 2, 3}, {1, 4, 5, 6}});
  Tree labels(tree_parse("(labels a b)"));
  Tree colours(tree_parse("(colours red)"));
  Tree list(curve_blocks(t.get(), labels.get(), colours.get(), "G\n", "T\n"));
  ASSERT_TRUE(list);
  EXPECT_STREQ(tree_name(list.get()), "strmlist");
  int count = 0;
  // The group header opens the first block only, while the type block is repeated in front of each
  // curve.
  EXPECT_EQ(blocks_text(list.get(), &count),
            "G\nT\n" + kCurve + "N1        N2        red        a.\n0\t1\n1\t4\n" + kEnd +
                "T\n" + kCurve + "N1        N2        black        b.\n0\t2\n1\t5\n" + kEnd +
                "T\n" + kCurve + "N1        N2        black        Volt.\n0\t3\n1\t6\n" + kEnd);
  EXPECT_EQ(count, 3);
}

TEST(CurveBlocks, EyeContourGroupWithTheTableLabels) {
  // Column 0 is the shared axis, and the other four columns become one contour curve each.
  Table t = table_of({{-0.5, 0.1, 0.2, -0.1, -0.2}});
  // The head of this list, ui, stands for the axis; the values after it label the curves, so rmin
  // belongs to column 1.
  tlmx_set_labels(t.get(), tree_parse("(ui rmin rmax fmin fmax)"));
  Tree colours(tree_parse("(colours red black black red)"));
  Tree list(curve_eye_contour_blocks(t.get(), tlmx_labels(t.get()), colours.get()));
  // Kept apart because it is expected four times, once before each curve, after a group header
  // that is written once.
  const std::string type =
      "*[Curve Type] Eye Contour\n*[Horizontal Axis Name] Bit Period\n"
      "*[Horizontal Axis unit] UI\n*[Vertical Axis Name] Voltage\n*[Vertical Axis unit] v\n";
  EXPECT_EQ(blocks_text(list.get()),
            "*******QVK Curve*********\n*[Group Name] EyeContour\n*[Group Color] red\n" + type +
                kCurve + "N1        N2        red        rmin.\n-0.5\t0.1\n" + kEnd + type +
                kCurve + "N1        N2        black        rmax.\n-0.5\t0.2\n" + kEnd + type +
                kCurve + "N1        N2        black        fmin.\n-0.5\t-0.1\n" + kEnd + type +
                kCurve + "N1        N2        red        fmax.\n-0.5\t-0.2\n" + kEnd);
}

TEST(CurveBlocks, HeadersOfTheOtherGroups) {
  // These headers go into the files as they stand, so the tests pin them to the byte. Where the
  // vertical axis has no unit, the line still ends with a space after the bracket.
  EXPECT_STREQ(kCurveBathtubGroup,
               "*******QVK Curve*********\n*[Group Name] Bathtub\n*[Group Color] red\n");
  EXPECT_STREQ(kCurveBathtubType,
               "*[Curve Type] Bathtub\n*[Horizontal Axis Name] Bit Period\n"
               "*[Horizontal Axis unit] UI\n*[Vertical Axis Name] Log BER\n"
               "*[Vertical Axis unit] \n");
  EXPECT_STREQ(kCurveNoiseBathtubGroup,
               "*******QVK Curve*********\n*[Group Name] NoiseBathtub\n*[Group Color] red\n");
  EXPECT_STREQ(kCurveNoiseBathtubType,
               "*[Curve Type] Noise Bathtub\n*[Horizontal Axis Name] Amplitude\n"
               "*[Horizontal Axis unit] Volt\n*[Vertical Axis Name] Log BER\n"
               "*[Vertical Axis unit] \n");
  EXPECT_STREQ(kCurveVoltageGroup, "*******Voltage*********\n");
}

TEST(CurveBlocks, PutAnswersNull) {
  obj_owned<stream> out(stream_new(nullptr));
  EXPECT_EQ(curve_blocks_put(nullptr, out.get()), 0);
  Table t = table_of({{0, 1}});
  // A valid list makes sure that the second 0 is due to the missing stream alone.
  Tree list(curve_blocks(t.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(curve_blocks_put(list.get(), nullptr), 0);
}

}  // namespace
