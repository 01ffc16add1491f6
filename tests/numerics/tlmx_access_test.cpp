/*
 * Exercises the extra state a matrix can carry (a tag, a mark, a side tree, two side values) and
 * the raw view of its dense storage. The first three tests write through a setter, read back, then
 * copy the matrix to see what travels with the copy. The matrices sit in Mx holders that release
 * them at the end of the scope, and a tree once attached belongs to its matrix, so the tests never
 * free one themselves.
 */
#include "numerics/tlmx_access.h"

#include <gtest/gtest.h>

#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::complex_matrix;
using korvex_test::Mx;
using korvex_test::real_matrix;

TEST(TlmxAccess, DomainTagAndTwoSidedMark) {
  Mx m(real_matrix({{1}}));
  EXPECT_EQ(tlmx_domain_tag(m.get()), 0);
  EXPECT_EQ(tlmx_set_domain_tag(m.get(), 1), 0);
  // The setter hands back the tag it replaces, so this call reports the 1 stored just before. A
  // stored tag of -1 would look the same as the answer for a null matrix.
  EXPECT_EQ(tlmx_set_domain_tag(m.get(), -3), 1);
  EXPECT_EQ(tlmx_domain_tag(m.get()), -3);
  EXPECT_EQ(tlmx_set_domain_tag(nullptr, 1), -1);
  EXPECT_EQ(tlmx_domain_tag(nullptr), -1);

  EXPECT_EQ(tlmx_two_sided(m.get()), 0);
  tlmx_set_two_sided(m.get());
  EXPECT_EQ(tlmx_two_sided(m.get()), 1);
  tlmx_set_two_sided(nullptr);
  EXPECT_EQ(tlmx_two_sided(nullptr), 0);

  // Both travel with a copy.
  Mx copy(tlmx_copy(m.get()));
  EXPECT_EQ(tlmx_domain_tag(copy.get()), -3);
  EXPECT_EQ(tlmx_two_sided(copy.get()), 1);
}

TEST(TlmxAccess, SideTreeIsOwnedAndCopied) {
  Mx m(real_matrix({{1}}));
  EXPECT_EQ(mx_attach_get(m.get()), nullptr);
  tnode *tree = tree_parse("(eye (height 0.5))");
  EXPECT_EQ(mx_attach_set(m.get(), tree), 1);
  EXPECT_EQ(mx_attach_get(m.get()), tree);
  // Replacing a tree releases the old one, so setting the tree already held has to be recognised,
  // or the pointer read next would dangle.
  EXPECT_EQ(mx_attach_set(m.get(), tree), 1);  // the same tree again stays
  EXPECT_EQ(mx_attach_get(m.get()), tree);
  Mx copy(tlmx_copy(m.get()));
  ASSERT_NE(mx_attach_get(copy.get()), nullptr);
  // The copy holds a tree at another address, so releasing both matrices does not free one tree
  // twice.
  EXPECT_NE(mx_attach_get(copy.get()), tree);
  EXPECT_STREQ(tree_name(mx_attach_get(copy.get())), "eye");
  // From here on the local pointer tree is dangling, and the checks go through the getter.
  EXPECT_EQ(mx_attach_set(m.get(), tree_parse("(other)")), 1);  // the first tree is released
  EXPECT_STREQ(tree_name(mx_attach_get(m.get())), "other");
  EXPECT_EQ(mx_attach_set(m.get(), nullptr), 1);
  EXPECT_EQ(mx_attach_get(m.get()), nullptr);
  EXPECT_EQ(mx_attach_set(nullptr, nullptr), 0);
  EXPECT_EQ(mx_attach_get(nullptr), nullptr);
}

TEST(TlmxAccess, SideValues) {
  Mx m(real_matrix({{1}}));
  EXPECT_EQ(mx_attach_cval_get1(m.get()), nullptr);
  EXPECT_EQ(mx_attach_cval_get2(m.get()), nullptr);
  cplx a{1, 2}, b{3, 4};
  EXPECT_EQ(mx_attach_cval_set1(m.get(), &a), 1);
  cplx *first = mx_attach_cval_get1(m.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->re, 1);
  EXPECT_EQ(first->im, 2);
  EXPECT_EQ(mx_attach_cval_set1(m.get(), &b), 1);
  // A second set overwrites the slot, so a pointer fetched earlier stays valid and sees the new
  // value.
  EXPECT_EQ(mx_attach_cval_get1(m.get()), first);  // stored in the same place
  EXPECT_EQ(first->re, 3);
  EXPECT_EQ(mx_attach_cval_get2(m.get()), nullptr);
  EXPECT_EQ(mx_attach_cval_set2(m.get(), &a), 1);
  EXPECT_EQ(mx_attach_cval_get2(m.get())->im, 2);
  Mx copy(tlmx_copy(m.get()));
  ASSERT_NE(mx_attach_cval_get2(copy.get()), nullptr);
  EXPECT_NE(mx_attach_cval_get2(copy.get()), mx_attach_cval_get2(m.get()));
  EXPECT_EQ(mx_attach_cval_get2(copy.get())->re, 1);
  // A null value is refused with 0, unlike a null tree, which clears the attachment and answers 1.
  EXPECT_EQ(mx_attach_cval_set1(m.get(), nullptr), 0);
  EXPECT_EQ(mx_attach_cval_set2(nullptr, &a), 0);
  EXPECT_EQ(mx_attach_cval_get1(nullptr), nullptr);
}

TEST(TlmxAccess, DenseDataAndColumns) {
  Mx real(real_matrix({{1, 4}, {2, 5}, {3, 6}}));
  double *data = mx_data(real.get());
  ASSERT_NE(data, nullptr);
  // Storage is column by column: with 3 rows, element (1, 1) lies at 1 * 3 + 1 = 4.
  EXPECT_EQ(data[4], 5);
  ASSERT_EQ(mx_col(real.get(), 1), data + 3);
  EXPECT_EQ(mx_col(real.get(), 1)[2], 6);
  EXPECT_EQ(mx_col(real.get(), 0), data);

  Mx c(complex_matrix({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}));
  double *cdata = mx_data(c.get());
  ASSERT_NE(cdata, nullptr);
  // Complex elements take two doubles, real part first, so a column of 2 rows spans 4. Index 3
  // within column 1 is the imaginary part of 7 + 8i.
  EXPECT_EQ(mx_col(c.get(), 1), cdata + 4);
  EXPECT_EQ(mx_col(c.get(), 1)[3], 8);

  struct Case {
    tlmx *m;
    int32_t col;
  };
  Mx map(real_matrix({{1}}, kTlmxMap));
  Mx sparse(real_matrix({{1}}, kTlmxSparse));
  for (const Case &k : {Case{real.get(), 2}, Case{real.get(), -1}, Case{map.get(), 0},
                        Case{sparse.get(), 0}, Case{nullptr, 0}})
    EXPECT_EQ(mx_col(k.m, k.col), nullptr) << k.col;
  EXPECT_EQ(mx_data(map.get()), nullptr);
  EXPECT_EQ(mx_data(sparse.get()), nullptr);
  EXPECT_EQ(mx_data(nullptr), nullptr);
}

}  // namespace
