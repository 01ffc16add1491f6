/*
 * Tests a table of complex (x, y) pairs kept in order of x, and the tree sets that hold one such
 * table per value column of a matrix. Iteration starts with a first or last call that sets a
 * caller's cursor and goes on through the cursor alone. A table caches the entries with the
 * largest and smallest real y; edits can clear these caches and the next query recomputes them, so
 * some tests read the raw fields before they query. The XytblTree tests convert matrices to sets
 * and back and gather range and step figures over a whole set.
 */
#include "numerics/xytbl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/rbmap.h"
#include "foundation/tree.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::complex_rows;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;

using Table = Released<xytbl>;
using Tree = Released<tnode>;
using C = std::complex<double>;
using Pairs = std::vector<std::pair<double, double>>;

cplx to_cplx(C value) { return {value.real(), value.imag()}; }
C from_cplx(cplx value) { return {value.re, value.im}; }

// The pairs may be given in any order, and a repeated x keeps its first y. The caller takes over
// the new table.
xytbl *real_table(const Pairs &pairs) {
  xytbl *table = xytbl_new(nullptr);
  for (auto [x, y] : pairs) xytbl_insert_real(table, x, y);
  return table;
}

// The x values from the smallest to the largest, and the other way.
std::vector<C> xs_forward(xytbl *table) {
  std::vector<C> xs;
  rbnode *cursor = nullptr;
  for (xytbl_entry *e = xytbl_first(table, &cursor); e; e = xytbl_next(&cursor))
    xs.push_back(from_cplx(xytbl_entry_x(e)));
  return xs;
}

std::vector<C> xs_backward(xytbl *table) {
  std::vector<C> xs;
  rbnode *cursor = nullptr;
  for (xytbl_entry *e = xytbl_last(table, &cursor); e; e = xytbl_prev(&cursor))
    xs.push_back(from_cplx(xytbl_entry_x(e)));
  return xs;
}

std::vector<double> real_xs(xytbl *table) {
  std::vector<double> xs;
  for (C x : xs_forward(table)) xs.push_back(x.real());
  return xs;
}

xytbl_entry *entry_at(xytbl *table, double x) {
  rbnode *node = xytbl_find_real(table, x);
  return node ? static_cast<xytbl_entry *>(rbnode_data(node)) : nullptr;
}

// A set of tables under one list, as `xytbl_from_matrix` builds it.
tnode *table_set(const std::vector<Pairs> &tables) {
  tnode *set = tree_new_list("xyctbl");
  for (size_t i = 0; i < tables.size(); ++i) {
    tnode *child = tree_new_list(("y_" + std::to_string(i + 1)).c_str());
    // Passing obj_release hands the table over to the tree, so the caller has only the set to
    // release.
    tree_add_userdata(child, real_table(tables[i]), obj_release);
    tree_add_node(set, child);
  }
  return set;
}

TEST(Xytbl, LooksUpBetweenAndBeyondTheEntries) {
  Table table(real_table({{1, 10}, {2, 20}, {3, 30}}));
  struct Case {
    double x;
    int extrapolate;
    double expected;
  };
  // The pairs lie on y = 10 x. Without extrapolation an x outside 1 to 3 gives the y of the
  // nearest end, so 0 gives 10; with it the line of the two outermost pairs goes on, so 0 gives 0
  // and 10 gives 100.
  const Case cases[] = {
      {2.5, 0, 25}, {2.5, 1, 25}, {1.5, 0, 15}, {1, 0, 10},  {2, 1, 20},  {3, 0, 30},
      {0, 0, 10},   {0, 1, 0},    {4, 0, 30},   {4, 1, 40},  {-1, 1, -10}, {10, 1, 100},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(xytbl_lookup_real(table.get(), c.x, c.extrapolate), c.expected)
        << "x " << c.x << " extrapolate " << c.extrapolate;
}

TEST(Xytbl, OneEntryTableGivesItsYEverywhere) {
  Table table(real_table({{2, 7}}));
  for (double x : {-5.0, 2.0, 9.0})
    for (int extrapolate : {0, 1}) EXPECT_EQ(xytbl_lookup_real(table.get(), x, extrapolate), 7);
}

TEST(Xytbl, InterpolatesComplexKeysAndValues) {
  // Inserting into a null table makes one, so the returned pointer must be kept.
  xytbl *raw = xytbl_insert(nullptr, cplx{0, 1}, cplx{0, 1});
  xytbl_insert(raw, cplx{0, 3}, cplx{2, -1});
  Table table(raw);
  struct Case {
    C x;
    int extrapolate;
    C expected;
  };
  // The fraction between the entries is (x - i) / 2i. For x = 2i it is 1/2, giving i + (2 - 2i) /
  // 2 = 1; for x = 0 with extrapolation it is -1/2, giving -1 + 2i.
  const Case cases[] = {
      {{0, 2}, 0, {1, 0}},  {{0, 1}, 0, {0, 1}},   {{0, 3}, 1, {2, -1}},
      {{0, 0}, 0, {0, 1}},  {{0, 0}, 1, {-1, 2}},  {{0, 4}, 1, {3, -2}},
  };
  for (const Case &c : cases) {
    C y = from_cplx(xytbl_lookup(table.get(), to_cplx(c.x), c.extrapolate));
    EXPECT_NEAR(y.real(), c.expected.real(), 1e-12) << "x " << c.x;
    EXPECT_NEAR(y.imag(), c.expected.imag(), 1e-12) << "x " << c.x;
  }
}

TEST(Xytbl, KeepsTheFirstYOfARepeatedX) {
  Table table(real_table({{1, 10}, {2, 20}}));
  EXPECT_EQ(xytbl_insert_real(table.get(), 2, 99), table.get());
  EXPECT_EQ(xytbl_count(table.get()), 2);
  EXPECT_EQ(xytbl_lookup_real(table.get(), 2, 0), 20);
}

TEST(Xytbl, IteratesByRealThenImaginaryPart) {
  xytbl *raw = nullptr;
  const C inserted[] = {{2, 0}, {1, 5}, {-3, 0}, {1, -2}, {2, -1}, {1, 0}};
  for (C x : inserted) raw = xytbl_insert(raw, to_cplx(x), cplx{0, 0});
  Table table(raw);
  const std::vector<C> ascending = {{-3, 0}, {1, -2}, {1, 0}, {1, 5}, {2, -1}, {2, 0}};
  EXPECT_EQ(xs_forward(table.get()), ascending);
  EXPECT_EQ(xs_backward(table.get()), std::vector<C>(ascending.rbegin(), ascending.rend()));
}

TEST(Xytbl, FindsTheEntryWhoseIntervalHoldsX) {
  Table table(real_table({{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
  struct Case {
    double x;
    double expected_x;  // NaN: none
  };
  const double none = std::nan("");
  // The last entry's interval has no upper end, so 1e9 still finds the entry at 4.
  const Case cases[] = {{0.5, none}, {1, 1}, {1.5, 1}, {2, 2},   {2.9, 2},
                        {3, 3},      {4, 4}, {4.5, 4}, {1e9, 4}, {-1e9, none}};
  for (const Case &c : cases) {
    xytbl_entry *e = entry_at(table.get(), c.x);
    if (std::isnan(c.expected_x)) {
      EXPECT_EQ(e, nullptr) << "x " << c.x;
    } else {
      ASSERT_NE(e, nullptr) << "x " << c.x;
      EXPECT_EQ(xytbl_entry_x_re(e), c.expected_x) << "x " << c.x;
      EXPECT_EQ(xytbl_entry_node(e), xytbl_find_real(table.get(), c.x));
    }
  }
}

TEST(Xytbl, CachesTheExtremesAndKeepsTheLowestXAmongEqualY) {
  // Both extremes occur twice, 8 at x = 2 and 4 and -2 at x = 1 and 5, and the lower x wins.
  Table table(real_table({{3, 5}, {1, -2}, {2, 8}, {4, 8}, {5, -2}}));
  EXPECT_EQ(xytbl_max_y_re(table.get()), 8);
  EXPECT_EQ(xytbl_max_y_at_re(table.get()), 2);
  EXPECT_EQ(xytbl_min_y_re(table.get()), -2);
  EXPECT_EQ(xytbl_min_y_at_re(table.get()), 1);
  // Removing the min-y pair leaves one cache: the recomputation finds the equal y at the lowest x.
  xytbl_remove(table.get(), entry_at(table.get(), 1));
  EXPECT_EQ(xytbl_min_y_at_re(table.get()), 5);
  EXPECT_EQ(xytbl_max_y_at_re(table.get()), 2);
}

TEST(Xytbl, InsertionAfterRemovingTheMaxLeavesTheCachesToTheNextQuery) {
  Table table(real_table({{1, 5}, {2, 9}, {3, 1}}));
  xytbl_entry *min_entry = table.get()->min_y;
  ASSERT_NE(xytbl_remove(table.get(), table.get()->max_y), nullptr);
  EXPECT_EQ(table.get()->max_y, nullptr);
  xytbl_insert_real(table.get(), 4, 7);
  // The new pair must not fill the empty cache on its own, because a larger y may remain among the
  // older pairs. That is left to the next query, which compares them all.
  EXPECT_EQ(table.get()->max_y, nullptr);
  EXPECT_EQ(table.get()->min_y, min_entry);
  EXPECT_EQ(xytbl_max_y_re(table.get()), 7);
  EXPECT_EQ(xytbl_max_y_at_re(table.get()), 4);
  EXPECT_EQ(xytbl_min_y_re(table.get()), 1);
}

// With both caches cleared by an edit the table still holds other pairs: the next insertion must
// not take the new pair as both extremes.
TEST(Xytbl, InsertionAfterBothCachesWereClearedRecomputesThem) {
  {
    Table table(real_table({{1, 5}, {2, 5}}));  // one pair is both extremes
    xytbl_remove(table.get(), entry_at(table.get(), 1));
    // Taking (3, 1) for both extremes would report a maximum of 1 while (2, 5) is still there.
    xytbl_insert_real(table.get(), 3, 1);
    EXPECT_EQ(xytbl_max_y_re(table.get()), 5);
    EXPECT_EQ(xytbl_max_y_at_re(table.get()), 2);
    EXPECT_EQ(xytbl_min_y_re(table.get()), 1);
  }
  {
    Table table(real_table({{1, 10}, {2, 20}}));
    // Moving an entry to another x clears both caches, although no y has changed.
    xytbl_set_x(entry_at(table.get(), 2), 2.5);
    EXPECT_EQ(table.get()->max_y, nullptr);
    EXPECT_EQ(table.get()->min_y, nullptr);
    // 15 lies between the remaining 10 and 20, so it is neither extreme, and taking it for both
    // would show in both queries.
    xytbl_insert_real(table.get(), 3, 15);
    EXPECT_EQ(xytbl_max_y_re(table.get()), 20);
    EXPECT_EQ(xytbl_max_y_at_re(table.get()), 2.5);
    EXPECT_EQ(xytbl_min_y_re(table.get()), 10);
  }
}

TEST(Xytbl, TrimsFromEitherEnd) {
  const Pairs pairs = {{1, 1}, {2, 4}, {3, 9}, {4, 16}, {5, 25}};
  struct Case {
    double below;  // trim_first bound
    double above;  // trim_last bound
    std::vector<double> kept;
  };
  // Entries equal to a bound are kept: trimming to 3 .. 3 leaves the entry at 3. A lower bound of
  // 6 or an upper bound of 0.5 empties the table.
  const Case cases[] = {
      {2.5, 4, {3, 4}}, {2, 4.5, {2, 3, 4}}, {0, 9, {1, 2, 3, 4, 5}},
      {6, 9, {}},       {0, 0.5, {}},        {3, 3, {3}},
  };
  for (const Case &c : cases) {
    Table table(real_table(pairs));
    xytbl_trim_first(table.get(), c.below);
    xytbl_trim_last(table.get(), c.above);
    EXPECT_EQ(real_xs(table.get()), c.kept) << "trim " << c.below << " .. " << c.above;
    EXPECT_EQ(xytbl_count(table.get()), int64_t(c.kept.size()));
    if (!c.kept.empty()) {
      // y = x^2 grows with x here, so the extremes must sit at the ends that are left and not at
      // entries trimmed away.
      EXPECT_EQ(xytbl_max_y_at_re(table.get()), c.kept.back());
      EXPECT_EQ(xytbl_min_y_at_re(table.get()), c.kept.front());
    }
  }
}

TEST(Xytbl, EmptiedTableAnswersZeroAndFillsAgain) {
  Table table(real_table({{1, 1}, {2, 2}}));
  xytbl_trim_first(table.get(), 10);
  EXPECT_EQ(xytbl_count(table.get()), 0);
  EXPECT_EQ(xytbl_lookup_real(table.get(), 1, 1), 0);
  EXPECT_EQ(xytbl_max_y_re(table.get()), 0);
  // The first pair after emptying has to become both extremes again.
  xytbl_insert_real(table.get(), 3, 6);
  EXPECT_EQ(xytbl_max_y_re(table.get()), 6);
  EXPECT_EQ(xytbl_min_y_re(table.get()), 6);
  EXPECT_EQ(xytbl_lookup_real(table.get(), 0, 1), 6);
}

TEST(Xytbl, RemovesOnlyItsOwnPairs) {
  Table a(real_table({{1, 1}, {2, 2}}));
  Table b(real_table({{1, 1}, {2, 2}}));
  // b holds an equal pair, so membership has to be decided by the entry itself and not by its x.
  EXPECT_EQ(xytbl_remove(a.get(), entry_at(b.get(), 1)), nullptr);
  xytbl_entry loose{{1, 0}, {1, 0}, nullptr};
  EXPECT_EQ(xytbl_remove(a.get(), &loose), nullptr);
  EXPECT_EQ(xytbl_count(a.get()), 2);
  EXPECT_EQ(xytbl_count(b.get()), 2);
  EXPECT_NE(xytbl_remove(a.get(), entry_at(a.get(), 1)), nullptr);
  EXPECT_EQ(real_xs(a.get()), std::vector<double>{2});
}

TEST(Xytbl, StepsAreTheSmallestAndLargestNeighbourDistances) {
  struct Case {
    Pairs pairs;
    double smallest;
    double largest;
  };
  // Distances are taken in order of x: 0, 1, 3, 3.5, 6 give 1, 2, 0.5, 2.5. Fewer than two entries
  // give 0 for both.
  const Case cases[] = {
      {{{0, 0}, {1, 0}, {3, 0}, {3.5, 0}, {6, 0}}, 0.5, 2.5},
      {{{0, 0}, {-4, 0}}, 4, 4},
      {{{0, 0}}, 0, 0},
      {{}, 0, 0},
  };
  for (const Case &c : cases) {
    Table table(real_table(c.pairs));
    cplx largest{-1, -1};
    EXPECT_EQ(xytbl_steps(table.get(), &largest).re, c.smallest);
    EXPECT_EQ(largest.re, c.largest);
  }
}

TEST(Xytbl, NullAndEmptyTablesAnswerWithoutEffect) {
  Table empty(xytbl_new(nullptr));
  // The cast gives both list elements one type, which the braced list needs.
  for (xytbl *table : {static_cast<xytbl *>(nullptr), empty.get()}) {
    rbnode *cursor = nullptr;
    EXPECT_EQ(xytbl_first(table, &cursor), nullptr);
    EXPECT_EQ(xytbl_last(table, &cursor), nullptr);
    EXPECT_EQ(xytbl_count(table), 0);
    EXPECT_EQ(xytbl_lookup_real(table, 1, 1), 0);
    EXPECT_EQ(xytbl_find_real(table, 1), nullptr);
    EXPECT_EQ(xytbl_max_y_re(table), 0);
    EXPECT_EQ(xytbl_min_y_at_re(table), 0);
    EXPECT_EQ(xytbl_steps(table, nullptr).re, 0);
    EXPECT_EQ(xytbl_remove(table, nullptr), nullptr);
    xytbl_trim_first(table, 0);
    xytbl_trim_last(table, 0);
    xytbl_update_extremes(table);
  }
  EXPECT_EQ(xytbl_first(empty.get(), nullptr), nullptr);
  EXPECT_EQ(xytbl_next(nullptr), nullptr);
  EXPECT_EQ(xytbl_iter_data(nullptr), nullptr);
  EXPECT_EQ(xytbl_entry_x_re(nullptr), 0);
  EXPECT_EQ(xytbl_entry_node(nullptr), nullptr);
  xytbl_set_x(nullptr, 1);
  EXPECT_EQ(xytbl_interp(cplx{1, 0}, nullptr, nullptr).re, 0);
  // A NULL table is made by the first insertion.
  Table made(xytbl_insert_real(nullptr, 1, 2));
  ASSERT_NE(made.get(), nullptr);
  EXPECT_EQ(obj_owner(made.get()), nullptr);
  EXPECT_EQ(obj_owner(made.get()->entries), made.get());
  EXPECT_EQ(xytbl_lookup_real(made.get(), 5, 1), 2);
}

TEST(XytblTree, MatrixBecomesOneTablePerValueColumn) {
  // Column 0 holds x, so three columns make two tables. Rows 1 and 2 share x = 1, and the second
  // of them is dropped in both tables.
  Mx m(real_matrix({{0, 1, 5}, {1, 2, 6}, {1, 3, 7}, {2, 4, 8}}));
  Tree tree(xytbl_from_matrix(m.get()));
  ASSERT_NE(tree.get(), nullptr);
  EXPECT_STREQ(tree_name(tree.get()), "xyctbl");
  EXPECT_EQ(tree_value_count(tree.get()), 2);
  EXPECT_EQ(obj_prop(tree.get(), 1), nullptr);
  const char *names[] = {"y_1", "y_2"};
  const std::vector<double> ys[] = {{1, 2, 4}, {5, 6, 8}};  // the repeated x keeps row 1
  tnode *child = nullptr;
  tree_first_value(tree.get(), &child);
  for (int i = 0; i < 2; ++i, tree_next_value(&child)) {
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(tree_name(child), names[i]);
    EXPECT_EQ(tree_value_count(child), 1);
    tnode *value = nullptr;
    auto *table = static_cast<xytbl *>(tree_first_userdata(child, &value));
    EXPECT_EQ(real_xs(table), (std::vector<double>{0, 1, 2}));
    std::vector<double> got;
    for (double x : {0.0, 1.0, 2.0}) got.push_back(xytbl_lookup_real(table, x, 0));
    EXPECT_EQ(got, ys[i]);
  }
}

TEST(XytblTree, LabelsNameTheSetAndTravelAsCopies) {
  Mx m(real_matrix({{0, 1, 5}, {1, 2, 6}}));
  // The list's own name stands for the x column and names the set; its strings name the tables in
  // column order.
  tnode *labels = tree_new_list("time");
  tree_add_string(labels, "in");
  tree_add_string(labels, "out");
  ASSERT_EQ(tlmx_set_labels(m.get(), labels), 1);
  Tree tree(xytbl_from_matrix(m.get()));
  ASSERT_NE(tree.get(), nullptr);
  EXPECT_STREQ(tree_name(tree.get()), "time");
  tnode *cursor = nullptr;
  EXPECT_STREQ(tree_name(tree_first_value(tree.get(), &cursor)), "in");
  EXPECT_STREQ(tree_name(tree_next_value(&cursor)), "out");
  auto *extensions = static_cast<tnode *>(obj_prop(tree.get(), 1));
  ASSERT_NE(extensions, nullptr);
  EXPECT_STREQ(tree_name(extensions), "tblxtensions");
  tnode *copy = tree_first_value(extensions, &cursor);
  // The set holds its own copy, so it does not share the label tree with the matrix.
  EXPECT_NE(copy, labels);
  EXPECT_STREQ(tree_name(copy), "time");
  EXPECT_EQ(tree_value_count(copy), 2);
}

TEST(XytblTree, WalksTheTablesBothWaysAndStopsAtAChildWithout) {
  Tree set(table_set({{{1, 1}}, {{1, 1}, {2, 2}}, {{1, 1}, {2, 2}, {3, 3}}}));
  std::vector<int64_t> forward, backward;
  tnode *cursor = nullptr;
  for (xytbl *t = ptree_first_table(set.get(), &cursor); t; t = ptree_next_table(&cursor))
    forward.push_back(xytbl_count(t));
  for (xytbl *t = ptree_last_table(set.get(), &cursor); t; t = ptree_prev_table(&cursor))
    backward.push_back(xytbl_count(t));
  EXPECT_EQ(forward, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(backward, (std::vector<int64_t>{3, 2, 1}));
  int64_t smallest = -1;
  EXPECT_EQ(xytbl_set_counts(set.get(), &smallest), 3);
  EXPECT_EQ(smallest, 1);

  // A child without a table ends the walk; so does user data that is not a table.
  tnode *middle = tree_new_list("plain");
  // The walk stops at the plain child instead of skipping it, so the two tables behind it are not
  // reached.
  tree_insert_after(tree_first_value(set.get(), &cursor), middle);
  int64_t walked = 0;
  for (xytbl *t = ptree_first_table(set.get(), &cursor); t; t = ptree_next_table(&cursor))
    ++walked;
  EXPECT_EQ(walked, 1);
  EXPECT_EQ(cursor, nullptr);
  Mx not_a_table(real_matrix({{1}}));
  tnode *other = tree_new_list("other");
  // No release function is given, because the Mx above keeps the matrix.
  tree_add_userdata(other, not_a_table.get(), nullptr);
  Tree odd(tree_add_node(tree_new_list("set"), other));
  EXPECT_EQ(ptree_first_table(odd.get(), &cursor), nullptr);
  EXPECT_EQ(ptree_last_table(odd.get(), &cursor), nullptr);
}

// Every table counts at both ends of the range and both ends of the step statistics, in whatever
// order the tables come.
TEST(XytblTree, RangeAndStepsCoverEveryTableAtBothEnds) {
  const Pairs narrow = {{1, 0}, {2, 0}, {3, 0}};    // steps 1
  const Pairs wide = {{0.5, 0}, {1, 0}, {4, 0}};    // steps 0.5 and 3
  const Pairs single = {{0.25, 0}};                 // no step
  const std::vector<Pairs> orders[] = {
      {narrow, wide}, {wide, narrow}, {narrow, single, wide}, {single, wide, narrow}};
  // The lowest x is 0.5 from wide, or 0.25 once single is in the set: a table too short to have a
  // step still counts for the range.
  const double lows[] = {0.5, 0.5, 0.25, 0.25};
  for (size_t k = 0; k < std::size(orders); ++k) {
    Tree set(table_set(orders[k]));
    cplx low{-1, 0}, high{-1, 0}, step{-1, 0}, largest{-1, 0};
    // The result is the width of the range, for example 4 - 0.5 = 3.5 for the first order.
    EXPECT_EQ(xytbl_set_range(set.get(), &low, &high, &step).re, 4 - lows[k]) << "order " << k;
    EXPECT_EQ(low.re, lows[k]) << "order " << k;
    EXPECT_EQ(high.re, 4) << "order " << k;
    // The single-entry table must not bring in a step of 0, which would win as the smallest.
    EXPECT_EQ(step.re, 0.5) << "order " << k;
    EXPECT_EQ(xytbl_set_steps(set.get(), &largest).re, 0.5) << "order " << k;
    EXPECT_EQ(largest.re, 3) << "order " << k;
  }
}

TEST(XytblTree, SamplesTheTablesOnOneUniformGrid) {
  // x = 0 .. 2 with y = x, and x = 1 .. 3 with y = 2x: the grid spans 0 .. 3.
  Tree set(table_set({{{0, 0}, {2, 2}}, {{1, 2}, {2, 4}, {3, 6}}}));
  struct Case {
    int64_t count;
    int extrapolate;
    Rows expected;
  };
  // The grid step is the span divided by the count, and the end is left out: 3 / 4 = 0.75 gives x
  // = 0 to 2.25. There the first table, which ends at 2, gives 2 when held and 2.25 when
  // extrapolated. A count of 0 lets the function choose, here 3 rows.
  const Case cases[] = {
      {0, 0, {{0, 0, 2}, {1, 1, 2}, {2, 2, 4}}},
      {4, 0, {{0, 0, 2}, {0.75, 0.75, 2}, {1.5, 1.5, 3}, {2.25, 2, 4.5}}},
      {4, 1, {{0, 0, 0}, {0.75, 0.75, 1.5}, {1.5, 1.5, 3}, {2.25, 2.25, 4.5}}},
      {1, 1, {{0, 0, 0}}},
  };
  for (const Case &c : cases) {
    Mx m(xytbl_set_to_matrix(set.get(), c.count, c.extrapolate));
    ASSERT_NE(m.get(), nullptr) << "count " << c.count;
    EXPECT_TRUE(tlmx_is_complex(m.get()));
    EXPECT_EQ(korvex_test::real_rows(m.get()), c.expected) << "count " << c.count;
  }
}

TEST(XytblTree, MatrixRoundTripKeepsComplexColumns) {
  CRows rows = {{{0, 0}, {1, 1}}, {{1, 0}, {3, -1}}};
  Mx m(korvex_test::complex_matrix(rows));
  Tree tree(xytbl_from_matrix(m.get()));
  // Two rows over 0 to 1 fall at 0 and 0.5, so the second y is the mean of 1 + i and 3 - i, which
  // is 2.
  Mx back(xytbl_set_to_matrix(tree.get(), 2, 0));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(complex_rows(back.get()), (CRows{{{0, 0}, {1, 1}}, {{0.5, 0}, {2, 0}}}));
}

TEST(XytblTree, RefusesMissingPairsAndOversizedGrids) {
  Tree set(table_set({{{0, 0}, {1, 1}}}));  // two columns
  EXPECT_EQ(xytbl_set_to_matrix(set.get(), -1, 0), nullptr);
  // Each row takes two elements, x and y, so half the element bound is the largest number of rows.
  EXPECT_EQ(xytbl_set_to_matrix(set.get(), kTlmxGridMaxElems / 2 + 1, 0), nullptr);
  // Twice this count overflows int64_t, so the bound has to hold without forming that product.
  EXPECT_EQ(xytbl_set_to_matrix(set.get(), INT64_MAX, 0), nullptr);
  Mx fits(xytbl_set_to_matrix(set.get(), 1000, 0));
  EXPECT_NE(fits.get(), nullptr);

  // Tables without pairs and a set without tables are different cases, and both must be refused
  // like a null set.
  Tree empty_tables(table_set({{}, {}}));
  Tree no_tables(tree_new_list("xyctbl"));
  for (tnode *node : {static_cast<tnode *>(nullptr), empty_tables.get(), no_tables.get()}) {
    EXPECT_EQ(xytbl_set_to_matrix(node, 0, 0), nullptr);
    EXPECT_EQ(xytbl_set_to_matrix(node, 4, 1), nullptr);
    EXPECT_EQ(xytbl_set_counts(node, nullptr), 0);
    // Starting at -1 shows that the outputs are set to 0 even when there is nothing to measure.
    cplx low{-1, 0}, high{-1, 0}, step{-1, 0};
    EXPECT_EQ(xytbl_set_range(node, &low, &high, &step).re, 0);
    EXPECT_EQ(low.re, 0);
    EXPECT_EQ(high.re, 0);
    EXPECT_EQ(step.re, 0);
    EXPECT_EQ(xytbl_set_steps(node, nullptr).re, 0);
  }
  EXPECT_EQ(xytbl_from_matrix(nullptr), nullptr);
  tnode *cursor = nullptr;
  EXPECT_EQ(ptree_first_table(nullptr, &cursor), nullptr);
  EXPECT_EQ(ptree_next_table(nullptr), nullptr);
  EXPECT_EQ(ptree_last_table(set.get(), nullptr), nullptr);
}

}  // namespace
