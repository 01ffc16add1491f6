/*
 * Runs the column and row operations on small matrices whose results can be worked out by hand:
 * sorting, joining, padding, extrema, statistics, normalizing and flipping. Results are new
 * matrices held in Mx, except where a function fills a given matrix or attaches a table to one.
 * Several functions rest on the same extrema: normalizing stores them as link_a, and flipping
 * takes its range from them or from a table passed in. The default order is by magnitude, not by
 * value, which decides many of the expected numbers on signed data.
 */
#include "numerics/tlmx_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "foundation/tree_text.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::expect_near_rows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// The labels as one text "a b c", "" without labels.
std::string label_text(tlmx *m) {
  std::string text;
  tnode *cursor = nullptr;
  // A blank goes in only when the text already has content, so the result has none at either end
  // and can be compared directly.
  for (tnode *l = tree_first_child(tlmx_labels(m), &cursor); l; l = tree_next_child(&cursor))
    text += (text.empty() ? "" : " ") + std::string(tree_string(l));
  return text;
}

// Both comparators rank the larger element first: they return -1 when a is larger and 1 when it is
// smaller. For -5 against 1, the magnitude order gives -1 but the real-part order gives 1. 3 + 4i
// and -5 tie by magnitude, both being 5, and 2 and 2 + 7i tie by real part. A null argument counts
// as a tie.
TEST(TlmxUtil, Comparators) {
  struct Case {
    cplx a, b;
    int mag, re;
  };
  const Case cases[] = {{{-5, 0}, {1, 0}, -1, 1},
                        {{1, 0}, {-5, 0}, 1, -1},
                        {{3, 4}, {-5, 0}, 0, -1},
                        {{0, 2}, {1, 0}, -1, 1},
                        {{2, 0}, {2, 7}, 1, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(cplx_cmp_mag(&c.a, &c.b), c.mag) << c.a.re << " " << c.b.re;
    EXPECT_EQ(cplx_cmp_re(&c.a, &c.b), c.re) << c.a.re << " " << c.b.re;
  }
  cplx one{1, 0};
  EXPECT_EQ(cplx_cmp_mag(nullptr, &one), 0);
  EXPECT_EQ(cplx_cmp_re(&one, nullptr), 0);
}

TEST(TlmxUtil, SortByColumnIsStable) {
  // The key 1 occurs twice, with 10 before 11 in the source, so the second column shows whether
  // equal keys keep their order. The source uses map storage to show that the sorted result is
  // dense regardless.
  Mx m(real_matrix({{3, 30}, {1, 10}, {2, 20}, {1, 11}}, kTlmxMap));
  Mx sorted(tlmx_sort_by_col(m.get(), 0));
  EXPECT_EQ(real_rows(sorted.get()), (Rows{{1, 10}, {1, 11}, {2, 20}, {3, 30}}));
  EXPECT_EQ(tlmx_storage(sorted.get()), kTlmxDense);
  Mx by_second(tlmx_sort_by_col(m.get(), 1));
  EXPECT_EQ(real_rows(by_second.get()), (Rows{{1, 10}, {1, 11}, {2, 20}, {3, 30}}));

  // Complex keys: real part first, then imaginary part.
  Mx c(complex_matrix({{{1, 2}}, {{0, 5}}, {{1, -1}}}));
  Mx sorted_c(tlmx_sort_by_col(c.get(), 0));
  EXPECT_EQ(complex_rows(sorted_c.get()), (CRows{{{0, 5}}, {{1, -1}}, {{1, 2}}}));

  // A comparator that ranks larger keys first sorts descending.
  auto descending = [](const void *a, const void *b) { return -tlmx_row_key_cmp(a, b); };
  Mx down(tlmx_sort_by_col_cmp(m.get(), 0, descending));
  EXPECT_EQ(real_rows(down.get()), (Rows{{3, 30}, {2, 20}, {1, 10}, {1, 11}}));

  // Valid columns run from 0 to the column count minus 1; anything else gives null and no partial
  // result.
  EXPECT_EQ(tlmx_sort_by_col(m.get(), -1), nullptr);
  EXPECT_EQ(tlmx_sort_by_col(m.get(), 2), nullptr);
  EXPECT_EQ(tlmx_sort_by_col(nullptr, 0), nullptr);
}

// The columns of the second matrix are inserted before column `at` of the first. Positions past
// the end or below zero are clamped, so 5 appends and -3 prepends. The first matrix sets the
// number of rows, which is why the 7 in the third row of m2 never appears.
TEST(TlmxUtil, JoinColumns) {
  Mx m1(real_matrix({{1, 2}, {3, 4}}));
  Mx m2(real_matrix({{9}, {8}, {7}}));
  struct Case {
    int32_t at;
    Rows expected;
  };
  const Case cases[] = {{1, {{1, 9, 2}, {3, 8, 4}}},
                        {0, {{9, 1, 2}, {8, 3, 4}}},
                        {2, {{1, 2, 9}, {3, 4, 8}}},
                        {5, {{1, 2, 9}, {3, 4, 8}}},
                        {-3, {{9, 1, 2}, {8, 3, 4}}}};
  for (const Case &c : cases) {
    Mx joined(tlmx_join_cols(m1.get(), m2.get(), c.at));
    EXPECT_EQ(real_rows(joined.get()), c.expected) << c.at;
  }
  // Rows that m2 lacks read 0.
  Mx one_row(complex_matrix({{{5, 6}}}));
  // The first matrix also decides between real and complex: of 5 + 6i just the 5 is kept. The
  // second row has no counterpart in the one-row matrix and gets 0.
  Mx short_join(tlmx_join_cols(m1.get(), one_row.get(), 2));
  EXPECT_EQ(real_rows(short_join.get()), (Rows{{1, 2, 5}, {3, 4, 0}}));
  EXPECT_FALSE(tlmx_is_complex(short_join.get()));
  EXPECT_EQ(tlmx_join_cols(m1.get(), nullptr, 0), nullptr);
  EXPECT_EQ(tlmx_join_cols(nullptr, m2.get(), 0), nullptr);
}

TEST(TlmxUtil, JoinColumnsCarriesLabelsOnlyWhenBothHaveThem) {
  Mx m1(real_matrix({{1, 2}}));
  Mx m2(real_matrix({{9}}));
  ASSERT_EQ(tlmx_set_labels(m1.get(), tree_parse("(a b)")), 1);
  // One unlabelled side is enough to drop the labels, since a list for only some of the columns
  // wouldn't match the column count.
  Mx unlabelled(tlmx_join_cols(m1.get(), m2.get(), 1));
  EXPECT_EQ(tlmx_labels(unlabelled.get()), nullptr);
  ASSERT_EQ(tlmx_set_labels(m2.get(), tree_parse("(z)")), 1);
  Mx labelled(tlmx_join_cols(m1.get(), m2.get(), 1));
  EXPECT_EQ(label_text(labelled.get()), "a z b");
  // The labels are clamped and placed like the columns, so z moves to the front together with its
  // data.
  Mx prepended(tlmx_join_cols(m1.get(), m2.get(), -1));
  EXPECT_EQ(label_text(prepended.get()), "z a b");
}

TEST(TlmxUtil, AppendRows) {
  int owner_record = 0;
  Mx m1(real_matrix({{1, 2}}));
  Mx m2(complex_matrix({{{3, 1}, {4, 1}}, {{5, 1}, {6, 1}}}));
  // The owner is an opaque address that is merely stored and compared, so any object will do,
  // provided it outlives the matrices.
  obj_set_owner(m1.get(), &owner_record);
  ASSERT_EQ(tlmx_set_labels(m1.get(), tree_parse("(a b)")), 1);
  // With flag 0 the rows of m2 go below those of m1. The matrix whose rows come first decides
  // between real and complex, so here the imaginary parts of m2 are lost.
  Mx below(tlmx_append_rows(m1.get(), m2.get(), 0));
  EXPECT_EQ(real_rows(below.get()), (Rows{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_FALSE(tlmx_is_complex(below.get()));
  EXPECT_EQ(obj_owner(below.get()), &owner_record);
  EXPECT_EQ(tlmx_labels(below.get()), nullptr);
  // With flag 1 the rows of m2 come first and the result is complex; the real row 1 2 is widened
  // to 1 + 0i and 2 + 0i.
  Mx above(tlmx_append_rows(m1.get(), m2.get(), 1));
  EXPECT_EQ(complex_rows(above.get()),
            (CRows{{{3, 1}, {4, 1}}, {{5, 1}, {6, 1}}, {{1, 0}, {2, 0}}}));
  Mx three(real_matrix({{1, 2, 3}}));
  // Stacking needs equal column counts. Three columns against two are refused, not padded or cut.
  EXPECT_EQ(tlmx_append_rows(m1.get(), three.get(), 0), nullptr);
  EXPECT_EQ(tlmx_append_rows(m1.get(), nullptr, 0), nullptr);
}

TEST(TlmxUtil, ColumnExtrema) {
  struct Case {
    Rows column;
    cplx_cmp_fn cmp;
    Rows expected;  // smallest, largest, their rows
  };
  // A null comparator means order by magnitude. In -5, 1, 3 the smallest is then 1 in row 1 and
  // the largest -5 in row 0, while by real part they are -5 and 3. On ties the first row wins: in
  // 1, -2, 2, -1 the results are 1 from row 0 and -2 from row 1.
  const Case cases[] = {
      {{{-5}, {1}, {3}}, nullptr, {{1}, {-5}, {1}, {0}}},
      {{{-5}, {1}, {3}}, cplx_cmp_mag, {{1}, {-5}, {1}, {0}}},
      {{{-5}, {1}, {3}}, cplx_cmp_re, {{-5}, {3}, {0}, {2}}},
      {{{2}, {2}}, nullptr, {{2}, {2}, {0}, {0}}},
      {{{1}, {-2}, {2}, {-1}}, nullptr, {{1}, {-2}, {0}, {1}}},
      {{{7}}, nullptr, {{7}, {7}, {0}, {0}}},
  };
  for (const Case &c : cases) {
    Mx m(real_matrix(c.column));
    Mx e(tlmx_col_extrema(m.get(), c.cmp));
    EXPECT_EQ(real_rows(e.get()), c.expected);
  }
  Mx m(real_matrix({{-5}, {1}, {3}}));
  Mx e(tlmx_col_extrema_re(m.get()));
  EXPECT_EQ(real_rows(e.get()), (Rows{{-5}, {3}, {0}, {2}}));
  // A complex source keeps the real parts of its extreme elements.
  Mx c(complex_matrix({{{1, 1}}, {{0, 3}}}));
  Mx ce(tlmx_col_extrema(c.get(), nullptr));
  // The magnitudes are about 1.41 and 3, so row 0 is smallest and row 1 largest. Only then are the
  // real parts taken, which makes the "largest" value 0 smaller than the "smallest" value 1.
  EXPECT_EQ(real_rows(ce.get()), (Rows{{1}, {0}, {0}, {1}}));
  EXPECT_FALSE(tlmx_is_complex(ce.get()));
  EXPECT_EQ(tlmx_col_extrema(nullptr, nullptr), nullptr);
}

TEST(TlmxUtil, SumsMeansAndDeviations) {
  Mx m(real_matrix({{1, 4}, {2, 4}, {3, 4}}));
  Mx sums(tlmx_col_sum(m.get()));
  EXPECT_EQ(real_rows(sums.get()), (Rows{{6, 12}}));
  tlmx *dev = nullptr;
  Mx stats(tlmx_col_mean_dev(m.get(), &dev));
  // The deviation matrix belongs to the caller. It is put into a holder before the ASSERT below,
  // which can leave the test early and would otherwise leak it.
  Mx dev_held(dev);
  ASSERT_NE(stats.get(), nullptr);
  // The first row of the result holds the means: (1 + 2 + 3) / 3 = 2.
  EXPECT_EQ(tlmx_get(stats.get(), 0, 0), 2);
  // sqrt(sum d^2) / (n - 1), kept as it stands.
  EXPECT_DOUBLE_EQ(tlmx_get(stats.get(), 1, 0), std::sqrt(2.0) / 2);
  EXPECT_EQ(tlmx_get(stats.get(), 1, 1), 0);
  // The optional second result holds the squared differences from the mean, element by element:
  // -1, 0, 1 become 1, 0, 1. The constant second column gives zeros.
  EXPECT_EQ(real_rows(dev), (Rows{{1, 0}, {0, 0}, {1, 0}}));

  Mx c(complex_matrix({{{1, 1}}, {{3, 3}}}));
  Mx c_stats(tlmx_col_mean_dev(c.get(), nullptr));
  // The mean is taken over whole complex numbers: (1 + i + 3 + 3i) / 2 = 2 + 2i. Passing null for
  // the second result just leaves out the differences.
  EXPECT_EQ(at(c_stats.get(), 0, 0), std::complex<double>(2, 2));
  // d = +-(1 + i), d x d = 2i twice: sqrt(4i) = sqrt(2) (1 + i), over n - 1 = 1.
  EXPECT_NEAR(at(c_stats.get(), 1, 0).real(), std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(at(c_stats.get(), 1, 0).imag(), std::sqrt(2.0), 1e-15);

  Mx one(real_matrix({{1, 2}}));
  // The pointer starts out non-null so that the test can see it being cleared. One row has no
  // deviation, as n - 1 would be 0, so the call returns null and sets the output to null too.
  tlmx *none = one.get();
  EXPECT_EQ(tlmx_col_mean_dev(one.get(), &none), nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(tlmx_col_sum(nullptr), nullptr);
}

TEST(TlmxUtil, PadRows) {
  Mx m(real_matrix({{1}, {2}}));
  struct Case {
    int64_t count;
    int front, edge, centre;
    Rows expected;
  };
  // `front` chooses the end that gets the new rows, and `edge` fills them with the nearest source
  // row instead of zeros. `centre` overrides both: count / 2 rows go in front and the rest behind,
  // all filled from the edges. With 3, one copy of 1 goes in front and two copies of 2 behind;
  // with 1, the only new row goes behind although `front` is set.
  const Case cases[] = {
      {2, 1, 0, 0, {{0}, {0}, {1}, {2}}},
      {2, 0, 0, 0, {{1}, {2}, {0}, {0}}},
      {2, 1, 1, 0, {{1}, {1}, {1}, {2}}},
      {2, 0, 1, 0, {{1}, {2}, {2}, {2}}},
      {3, 0, 0, 1, {{1}, {1}, {2}, {2}, {2}}},
      {1, 1, 0, 1, {{1}, {2}, {2}}},
      {0, 1, 1, 0, {{1}, {2}}},
  };
  for (const Case &c : cases) {
    Mx padded(tlmx_pad_rows_ex(m.get(), c.count, c.front, c.edge, c.centre));
    EXPECT_EQ(real_rows(padded.get()), c.expected) << c.count << c.front << c.edge << c.centre;
  }
  // The two shorter forms leave out the trailing flags: this one fills with zeros, and
  // tlmx_pad_rows_fill below adds the choice of edge values.
  Mx front(tlmx_pad_rows(m.get(), 2, 1));
  EXPECT_EQ(real_rows(front.get()), (Rows{{0}, {0}, {1}, {2}}));
  Mx edge(tlmx_pad_rows_fill(m.get(), 1, 0, 1));
  EXPECT_EQ(real_rows(edge.get()), (Rows{{1}, {2}, {2}}));
}

TEST(TlmxUtil, PadRowsKeepsLabelsAndRefusesBadCounts) {
  Mx m(complex_matrix({{{1, 1}, {2, 2}}}));
  ASSERT_EQ(tlmx_set_labels(m.get(), tree_parse("(a b)")), 1);
  Mx padded(tlmx_pad_rows(m.get(), 1, 0));
  EXPECT_EQ(label_text(padded.get()), "a b");
  EXPECT_EQ(complex_rows(padded.get()), (CRows{{{1, 1}, {2, 2}}, {{0, 0}, {0, 0}}}));
  EXPECT_EQ(tlmx_pad_rows(m.get(), -1, 0), nullptr);
  // With two columns, half the element bound plus one row is already over it, so the limit applies
  // to rows times columns and not to rows alone.
  EXPECT_EQ(tlmx_pad_rows(m.get(), kTlmxGridMaxElems / 2 + 1, 0), nullptr);
  // Adding the existing row to this count would overflow a signed 64-bit integer, so the count has
  // to be refused before the sum is formed.
  EXPECT_EQ(tlmx_pad_rows(m.get(), INT64_MAX, 1), nullptr);
  EXPECT_EQ(tlmx_pad_rows(nullptr, 1, 0), nullptr);
}

// The destination is sized by the caller and filled in place. Its row r gets source row r - k,
// clamped to the first and last source row. With 4 rows and k = 1, the source rows are -1, 0, 1,
// 2, clamped to 0, 0, 1, 1. With k = 3 and only 2 rows, both are clamped to the first.
TEST(TlmxUtil, PadRowsCentre) {
  Mx src(real_matrix({{1, 10}, {2, 20}}));
  struct Case {
    int32_t rows;
    int64_t k;
    Rows expected;
  };
  const Case cases[] = {{4, 1, {{1, 10}, {1, 10}, {2, 20}, {2, 20}}},
                        {3, 0, {{1, 10}, {2, 20}, {2, 20}}},
                        {2, 3, {{1, 10}, {1, 10}}},
                        {1, 0, {{1, 10}}}};
  for (const Case &c : cases) {
    Mx dst(tlmx_new(c.rows, 2, 0, nullptr));
    EXPECT_EQ(tlmx_pad_rows_centre(dst.get(), src.get(), c.k), 1);
    EXPECT_EQ(real_rows(dst.get()), c.expected) << c.rows << " " << c.k;
  }
  Mx dst(tlmx_new(2, 2, 0, nullptr));
  // A negative offset is refused with 0 and not treated as a shift the other way.
  EXPECT_EQ(tlmx_pad_rows_centre(dst.get(), src.get(), -1), 0);
  EXPECT_EQ(tlmx_pad_rows_centre(nullptr, src.get(), 0), 0);
  EXPECT_EQ(tlmx_pad_rows_centre(dst.get(), nullptr, 0), 0);
}

TEST(TlmxUtil, NormalizeColumnsLinksTheirExtrema) {
  Mx m(real_matrix({{2, -4}, {4, 1}, {6, 2}}));
  Mx n(tlmx_normalize_cols(m.get()));
  // The second column runs from its smallest magnitude 1 to its largest -4.
  EXPECT_EQ(real_rows(n.get()), (Rows{{0, 1}, {0.5, 0}, {1, -0.2}}));
  ASSERT_NE(n.get()->link_a, nullptr);
  // The linked table has the layout of the column extrema: smallest, largest, and the rows where
  // they were found. It keeps the numbers needed to undo the scaling.
  EXPECT_EQ(real_rows(n.get()->link_a), (Rows{{2, 1}, {6, -4}, {0, 1}, {2, 0}}));
  EXPECT_EQ(tlmx_normalize_cols(nullptr), nullptr);

  // The link goes with a copy.
  Mx copy(tlmx_copy(n.get()));
  ASSERT_NE(copy.get()->link_a, nullptr);
  EXPECT_EQ(real_rows(copy.get()->link_a), real_rows(n.get()->link_a));
}

TEST(TlmxUtil, SetLinkedA) {
  Mx m(real_matrix({{1, 2}}));
  tlmx *table = real_matrix({{0, 0}});
  tlmx *narrow = real_matrix({{0}});
  // A linked table needs as many columns as the matrix. After a refusal the caller still owns the
  // table and has to release it; after a success the matrix does, so neither accepted table is
  // released in this test.
  EXPECT_EQ(tlmx_set_linked_a(m.get(), narrow), 0);
  obj_release(narrow);
  EXPECT_EQ(tlmx_set_linked_a(m.get(), table), 1);
  EXPECT_EQ(m.get()->link_a, table);
  // Storing the same table again keeps it; a new one replaces (and releases) it.
  EXPECT_EQ(tlmx_set_linked_a(m.get(), table), 1);
  EXPECT_EQ(tlmx_set_linked_a(m.get(), real_matrix({{5, 5}})), 1);
  EXPECT_EQ(tlmx_get(m.get()->link_a, 0, 0), 5);
  EXPECT_EQ(tlmx_set_linked_a(nullptr, nullptr), 0);
}

TEST(TlmxUtil, TransferCurve) {
  Mx m(real_matrix({{0}}));
  Mx source(real_matrix({{0}, {10}, {20}}));
  tlmx *curve = tlmx_curve_attach(m.get(), source.get());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(m.get()->link_b, curve);
  // The curve is the source scaled to the range 0 to 1: 0, 10, 20 become 0, 0.5, 1. The matrix
  // keeps it as link_b, and the returned pointer is that same table, not a second one for the
  // caller to release.
  EXPECT_EQ(real_rows(curve), (Rows{{0}, {0.5}, {1}}));
  struct Case {
    double x, expected;
  };
  // The input runs from 0 at the first curve row to 1 at the last, with values in between
  // interpolated. 0.25 is halfway between the rows holding 0 and 0.5 and gives 0.25. Evenly spaced
  // sources thus map each input to itself.
  for (const Case &c : {Case{0.25, 0.25}, Case{1, 1}, Case{0, 0}, Case{0.75, 0.75}}) {
    // A local copy is needed because the mapped value is written back through the pointer and the
    // case itself is const.
    double x = c.x;
    EXPECT_EQ(tlmx_curve_map(m.get(), &x), 1);
    EXPECT_DOUBLE_EQ(x, c.expected) << c.x;
  }
  // A second curve replaces the first.
  Mx steep(real_matrix({{0}, {20}}));
  tlmx_curve_attach(m.get(), steep.get());
  EXPECT_EQ(real_rows(m.get()->link_b), (Rows{{0}, {1}}));

  // Without a source the matrix itself comes back, so this return value is not a curve. Without a
  // matrix the result is null.
  EXPECT_EQ(tlmx_curve_attach(m.get(), nullptr), m.get());
  EXPECT_EQ(tlmx_curve_attach(nullptr, source.get()), nullptr);
  double x = 0.5;
  Mx bare(real_matrix({{0}}));
  EXPECT_EQ(tlmx_curve_map(bare.get(), &x), 0);
  EXPECT_EQ(tlmx_curve_map(m.get(), nullptr), 0);
  // A failed mapping returns 0 and leaves the number as it was, so callers can go on with the
  // unmapped value.
  EXPECT_EQ(x, 0.5);
}

TEST(TlmxUtil, FlipInRange) {
  Mx m(real_matrix({{2, 1}, {4, 2}, {6, 3}}));
  // Every value x becomes smallest + largest - x, per column: the first column has 2 + 6 = 8, so 2
  // turns into 6. Column -1 means all columns; any other index flips that one and copies the rest.
  Mx flipped(tlmx_flip_in_range(m.get(), nullptr, -1, nullptr));
  EXPECT_EQ(real_rows(flipped.get()), (Rows{{6, 3}, {4, 2}, {2, 1}}));
  Mx kept(tlmx_flip_in_range(m.get(), nullptr, 1, nullptr));
  EXPECT_EQ(real_rows(kept.get()), (Rows{{6, 1}, {4, 2}, {2, 3}}));
  // A given table sets the range.
  Mx table(real_matrix({{0, 0}, {10, 10}}));
  // The first row gives the lower ends and the second the upper ends. With 0 and 10 in column 0, 2
  // becomes 8 by the table.
  Mx given(tlmx_flip_in_range(m.get(), nullptr, 0, table.get()));
  expect_near_rows(real_rows(given.get()), {{2, 9}, {4, 8}, {6, 7}});
  // Magnitude against real-part order on signed data.
  Mx signed_m(real_matrix({{-3}, {1}, {2}}));
  Mx by_mag(tlmx_flip_in_range(signed_m.get(), nullptr, -1, nullptr));
  expect_near_rows(real_rows(by_mag.get()), {{1}, {-3}, {-4}});
  Mx by_re(tlmx_flip_in_range(signed_m.get(), cplx_cmp_re, -1, nullptr));
  expect_near_rows(real_rows(by_re.get()), {{2}, {-2}, {-3}});
  EXPECT_EQ(tlmx_flip_in_range(nullptr, nullptr, -1, nullptr), nullptr);
}

TEST(TlmxUtil, RelativeDeviation) {
  Mx a(real_matrix({{1, 0}, {2, 0}}));
  Mx b(real_matrix({{0, 0}, {2, 4}, {4, 8}}));
  Mx d(tlmx_rel_deviation(a.get(), b.get()));
  // b read at 0 and 0.5: (0, 0) and (2, 4); spreads 4 and 8.
  EXPECT_EQ(real_rows(d.get()), (Rows{{(1.0 + 0.0) / (2 * 4), (0.0 + 4.0) / (2 * 8)}, {0, 0}}));
  EXPECT_FALSE(tlmx_is_complex(d.get()));
  Mx narrow(real_matrix({{1}}));
  EXPECT_EQ(tlmx_rel_deviation(a.get(), narrow.get()), nullptr);
  EXPECT_EQ(tlmx_rel_deviation(nullptr, b.get()), nullptr);
}

}  // namespace
