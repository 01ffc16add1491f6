/*
 * Checks how parts of a matrix are cut out: by row and column indices, by range texts such as
 * "0:1", and by column label. Range texts are first turned into inclusive 0-based indices by a
 * parser that is tested by itself. The labels come from a parsed tree put on the matrix, and the
 * extracted parts do not inherit them.
 */
#include "numerics/tlmx_sub.h"

#include <gtest/gtest.h>

#include "foundation/tree_text.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

const Rows kThreeByThree{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};

TEST(TlmxSub, RectangleByIndices) {
  Mx m(real_matrix(kThreeByThree, kTlmxMap));
  // Labels are set so that the check on the block below can show that they stay behind.
  m.get()->labels = tree_parse("(a b c)");
  EXPECT_EQ(tlmx_sub(m.get(), 2, 1, 0, 0), nullptr);
  EXPECT_EQ(tlmx_sub(m.get(), 0, 3, 0, 0), nullptr);
  EXPECT_EQ(tlmx_sub(m.get(), -1, 0, 0, 0), nullptr);
  EXPECT_EQ(tlmx_sub(nullptr, 0, 0, 0, 0), nullptr);
  Mx one(tlmx_sub(m.get(), 0, 0, 0, 0));
  EXPECT_EQ(real_rows(one.get()), (Rows{{1}}));
  // Arguments are first row, last row, first column, last column, 0-based and inclusive, so this
  // takes the lower right 2 x 2 corner.
  Mx block(tlmx_sub(m.get(), 1, 2, 1, 2));
  EXPECT_EQ(real_rows(block.get()), (Rows{{5, 6}, {8, 9}}));
  EXPECT_EQ(tlmx_storage(block.get()), kTlmxDense);
  EXPECT_EQ(block.get()->labels, nullptr);
  Mx c(complex_matrix({{{1, 2}, {3, 4}}}, kTlmxDense));
  Mx column(tlmx_sub(c.get(), 0, 0, 1, 1));
  EXPECT_EQ(complex_rows(column.get()), (CRows{{{3, 4}}}));
}

TEST(TlmxSub, ColumnByIndexOfEveryRow) {
  Mx m(real_matrix(kThreeByThree, kTlmxMap));
  Mx last(tlmx_sub_col(m.get(), 2));
  EXPECT_EQ(real_rows(last.get()), (Rows{{3}, {6}, {9}}));
  EXPECT_EQ(tlmx_storage(last.get()), kTlmxDense);
  EXPECT_EQ(tlmx_sub_col(m.get(), 3), nullptr);
  EXPECT_EQ(tlmx_sub_col(m.get(), -1), nullptr);
  EXPECT_EQ(tlmx_sub_col(nullptr, 0), nullptr);
  Mx c(complex_matrix({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}, kTlmxDense));
  Mx column(tlmx_sub_col(c.get(), 1));
  EXPECT_EQ(complex_rows(column.get()), (CRows{{{3, 4}}, {{7, 8}}}));
}

TEST(TlmxSub, RangeTexts) {
  struct Case {
    const char *text;
    int result;
    int32_t first, last;  // -7: untouched
  };
  // With ten positions an end that is missing, zero or negative means the last one, 9, and text
  // that is no number reads as 0. A refused range may still have written its bounds, as "4:2"
  // shows; without a colon nothing is written.
  const Case cases[] = {{"2:4", 1, 2, 4},  {":3", 1, 0, 3},   {"3:", 1, 3, 9},  {"5:0", 1, 5, 9},
                        {"5:-3", 1, 5, 9}, {"4:2", 0, 4, 2},  {"12:", 0, 12, 9}, {"7", 0, -7, -7},
                        {"-1:2", 0, -1, 2}, {"x:y", 1, 0, 9}, {"0:9", 1, 0, 9},  {"0:10", 0, 0, 10}};
  for (const Case &c : cases) {
    int32_t first = -7, last = -7;
    EXPECT_EQ(tlmx_parse_range(c.text, 10, &first, &last), c.result) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
  }
  int32_t first = 0;
  EXPECT_EQ(tlmx_parse_range(nullptr, 10, &first, &first), 0);
  EXPECT_EQ(tlmx_parse_range("1:2", 10, nullptr, &first), 0);
}

TEST(TlmxSub, RectangleByRangeTexts) {
  Mx m(real_matrix(kThreeByThree));
  Mx square(tlmx_sub_ranges(m.get(), "0:1", "0:1"));
  // Cutting by texts picks sparse storage for a square result and dense for an oblong one, whereas
  // cutting by indices gives dense storage even for a square block.
  EXPECT_EQ(tlmx_storage(square.get()), kTlmxSparse);
  EXPECT_EQ(real_rows(square.get()), (Rows{{1, 2}, {4, 5}}));
  Mx column(tlmx_sub_ranges(m.get(), "0:2", "1:1"));
  EXPECT_EQ(tlmx_storage(column.get()), kTlmxDense);
  EXPECT_EQ(real_rows(column.get()), (Rows{{2}, {5}, {8}}));
  // The end 0 in ":0" stands for the last column, so this selects every column. Column 0 alone has
  // to be cut by index.
  Mx tail(tlmx_sub_ranges(m.get(), "1:", ":0"));
  EXPECT_EQ(real_rows(tail.get()), (Rows{{4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(tlmx_sub_ranges(m.get(), "0:3", "0:1"), nullptr);
  EXPECT_EQ(tlmx_sub_ranges(m.get(), "0:1", "1"), nullptr);
}

TEST(TlmxSub, ColumnsByLabel) {
  Mx m(real_matrix(kThreeByThree));
  EXPECT_EQ(tlmx_label_index(m.get(), "Time"), -1);
  EXPECT_EQ(tlmx_col_by_label(m.get(), "Time"), nullptr);
  m.get()->labels = tree_parse("(Time vin vout)");
  EXPECT_EQ(tlmx_label_index(m.get(), "vout"), 2);
  EXPECT_EQ(tlmx_label_index(m.get(), "Time"), 0);
  // Label matching is case-sensitive.
  EXPECT_EQ(tlmx_label_index(m.get(), "time"), -1);
  EXPECT_EQ(tlmx_label_index(m.get(), nullptr), -1);
  Mx vin(tlmx_col_by_label(m.get(), "vin"));
  EXPECT_EQ(real_rows(vin.get()), (Rows{{2}, {5}, {8}}));
  EXPECT_EQ(vin.get()->labels, nullptr);
}

}  // namespace
