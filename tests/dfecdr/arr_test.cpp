/*
 * Checks a growable two-dimensional array through its element, view, ring, copy, search and text
 * calls. Two ranges matter: the rows the storage holds, read from a->storage, and the rows in use,
 * reported by arr_row_lo, arr_row_hi and arr_rows. A write may enlarge both, while a read widens
 * only the used rows, within the storage. A push or a rotation shifts which row number an element
 * answers to, and later reads go by the new numbers.
 */
#include "dfecdr/arr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "test_support.h"

namespace {

struct ArrDeleter {
  void operator()(arr *a) const { arr_free(a); }
};
using Arr = std::unique_ptr<arr, ArrDeleter>;

TEST(Arr, WritingBeyondTheRowsGrowsByDoubling) {
  Arr a(arr_new(3, 1));
  ASSERT_TRUE(arr_set(a.get(), 5, 0, 2.5));
  EXPECT_EQ(a->storage->row_lo, 0);
  EXPECT_EQ(a->storage->row_hi, 5);  // 3 doubled once is 6
  EXPECT_EQ(arr_row_lo(a.get()), 0);
  EXPECT_EQ(arr_row_hi(a.get()), 5);
  EXPECT_EQ(arr_get(a.get(), 3, 0), 0.0);
  EXPECT_EQ(arr_get(a.get(), 4, 0), 0.0);
  EXPECT_EQ(arr_get(a.get(), 5, 0), 2.5);

  // Below row 0 the added storage goes to the low end: 0..3 becomes -4..3. The used rows reach
  // down only to the row written, so -1..3 makes 5.
  Arr b(arr_new(4, 1));
  ASSERT_TRUE(arr_set(b.get(), 0, 0, 1.0));
  ASSERT_TRUE(arr_set(b.get(), -1, 0, 7.0));
  EXPECT_EQ(b->storage->row_lo, -4);
  EXPECT_EQ(b->storage->row_hi, 3);
  EXPECT_EQ(arr_row_lo(b.get()), -1);
  EXPECT_EQ(arr_rows(b.get()), 5);
  EXPECT_EQ(arr_get(b.get(), -1, 0), 7.0);
  EXPECT_EQ(arr_get(b.get(), 0, 0), 1.0);
}

TEST(Arr, ReadsWidenInsideTheStorageOnly) {
  Arr a(arr_new(5, 1));
  ASSERT_TRUE(arr_set(a.get(), 7, 0, 1.0));
  EXPECT_EQ(a->storage->row_hi, 9);
  EXPECT_EQ(arr_row_hi(a.get()), 7);
  // Row 9 is inside the doubled storage 0..9, so this read widens the used rows from 7 to 9; row
  // 10 is outside and reads as 0 with nothing changed.
  EXPECT_EQ(arr_get(a.get(), 9, 0), 0.0);
  EXPECT_EQ(arr_row_hi(a.get()), 9);
  EXPECT_EQ(arr_get(a.get(), 10, 0), 0.0);
  EXPECT_EQ(arr_row_hi(a.get()), 9);
  EXPECT_EQ(a->storage->row_hi, 9);
}

TEST(Arr, ColumnsGrowAndKeepTheirContents) {
  Arr a(arr_new_int(2, 2));
  arr_set_int(a.get(), 0, 0, 1);
  arr_set_int(a.get(), 1, 1, 4);
  ASSERT_TRUE(arr_set_int(a.get(), -3, -2, 9));  // grows both dimensions on the low side
  EXPECT_EQ(arr_get_int(a.get(), 0, 0), 1);
  EXPECT_EQ(arr_get_int(a.get(), 1, 1), 4);
  EXPECT_EQ(arr_get_int(a.get(), -3, -2), 9);
  EXPECT_EQ(arr_cols(a.get()), 4);
  ASSERT_TRUE(arr_set_int(a.get(), 1, 6, 5));
  EXPECT_EQ(arr_get_int(a.get(), 1, 1), 4);
  EXPECT_EQ(arr_get_int(a.get(), 1, 6), 5);
  // An array made empty grows from the index written.
  Arr e(arr_new(0, 0));
  ASSERT_TRUE(arr_set(e.get(), 4, 2, 3.0));
  // One row and not five: the used rows start at the written row 4, not at 0.
  EXPECT_EQ(arr_rows(e.get()), 1);
  EXPECT_EQ(arr_get(e.get(), 4, 2), 3.0);
}

TEST(Arr, WrongElementSizeChangesNothing) {
  Arr d(arr_new(2, 1));
  Arr i(arr_new_int(2, 1));
  // Row 5 lies beyond the 2 rows, so growth before the refusal would show in arr_rows below, just
  // as a rotation by the refused push would show in row_rot.
  EXPECT_EQ(arr_set_int(d.get(), 5, 0, 1), 0);
  EXPECT_EQ(arr_push_int(d.get(), 0, 0, 1), 0);
  EXPECT_EQ(d->row_rot, 0);
  EXPECT_EQ(arr_rows(d.get()), 2);
  EXPECT_EQ(arr_set(i.get(), 0, 0, 1.0), 0);
  EXPECT_EQ(arr_get(i.get(), 0, 0), 0.0);
  EXPECT_EQ(arr_get_int(d.get(), 0, 0), 0);
  EXPECT_EQ(arr_rows(nullptr), -1);
  EXPECT_EQ(arr_set(nullptr, 0, 0, 1.0), 0);
  EXPECT_EQ(arr_at(nullptr, 0, 0, 1), nullptr);
}

TEST(Arr, PushIsARingNewestFirst) {
  Arr a(arr_new_int(3, 1));
  // Each push moves the older values one row up and puts the new one in row 0, so 1, 2, 3 read
  // back as 3, 2, 1.
  for (int v : {1, 2, 3}) arr_push_int(a.get(), 0, 0, v);
  EXPECT_EQ(arr_get_int(a.get(), 0, 0), 3);
  EXPECT_EQ(arr_get_int(a.get(), 1, 0), 2);
  EXPECT_EQ(arr_get_int(a.get(), 2, 0), 1);
  arr_push_int(a.get(), 0, 0, 4);  // the oldest is overwritten
  EXPECT_EQ(arr_get_int(a.get(), 0, 0), 4);
  EXPECT_EQ(arr_get_int(a.get(), 2, 0), 2);
  // A long-running ring keeps its contents.
  for (int v = 5; v < 5 + 3000; ++v) arr_push_int(a.get(), 0, 0, v);
  EXPECT_EQ(arr_get_int(a.get(), 0, 0), 3004);
  EXPECT_EQ(arr_get_int(a.get(), 2, 0), 3002);
}

TEST(Arr, ColumnViewsAgreeWithElementAccess) {
  // A ring pushed past several turns, a reverse-rotated ring and a plain table: every row read and
  // written through a view is the element arr_get and arr_set see; a row outside the used rows
  // takes the general way and leaves the view on it.
  Arr ring(arr_new(5, 2));
  for (int v = 1; v <= 13; ++v) arr_push(ring.get(), 0, 1, v);
  EXPECT_GE(ring->row_rot, 0);
  EXPECT_LT(ring->row_rot, 5);  // a ring filling its storage keeps its rotation within one turn
  Arr reverse(arr_new(4, 1));
  for (int r = 0; r < 4; ++r) arr_set(reverse.get(), r, 0, r + 1);
  arr_rotate_rows(reverse.get(), -3, 0);
  Arr plain(arr_new(3, 1));
  for (int r = 0; r < 3; ++r) arr_set(plain.get(), r, 0, 10 * r);
  struct Case {
    arr *a;
    int32_t col, rows;
  };
  for (const Case &c : {Case{ring.get(), 1, 5}, Case{reverse.get(), 0, 4}, Case{plain.get(), 0, 3}}) {
    arr_col_view v = arr_view(c.a, c.col, c.rows);
    ASSERT_GT(v.n, 0);
    for (int32_t r = 0; r < c.rows; ++r) EXPECT_EQ(arr_view_get(v, r), arr_get(c.a, r, c.col)) << r;
    ASSERT_EQ(arr_view_set(v, 1, 7.5), 1);
    EXPECT_EQ(arr_get(c.a, 1, c.col), 7.5);
    ASSERT_EQ(arr_view_add(v, 1, 0.5), 1);
    EXPECT_EQ(arr_get(c.a, 1, c.col), 8.0);
    // This read changes v itself, so the checks of the short way have to come before it.
    EXPECT_EQ(arr_view_get(v, c.rows), 0.0);  // outside the storage
    EXPECT_EQ(v.n, 0);
    EXPECT_EQ(arr_view_get(v, 1), 8.0);  // now the general way
  }
  // The loop wrote only row 1 of the ring, so rows 0 and 4 still hold the last and the fifth last
  // of the 13 pushes.
  EXPECT_EQ(arr_get(ring.get(), 0, 1), 13.0);
  EXPECT_EQ(arr_get(ring.get(), 4, 1), 9.0);
  // Views that cannot take the short way: ints, too few rows, no array.
  Arr ints(arr_new_int(3, 1));
  EXPECT_EQ(arr_view(ints.get(), 0, 3).n, 0);
  EXPECT_EQ(arr_view(plain.get(), 0, 4).n, 0);
  arr_col_view none = arr_view(nullptr, 0, 1);
  EXPECT_EQ(arr_view_get(none, 0), 0.0);
  EXPECT_EQ(arr_view_set(none, 0, 1.0), 0);
}

TEST(Arr, ReverseRingRotatesAndWritesTheLastRow) {
  Arr a(arr_new_int(3, 1));
  for (int r = 0; r < 3; ++r) arr_set_int(a.get(), r, 0, r + 1);
  // Rotating by -1 lowers each row number by one and takes the old first value, 1, to the last
  // row, where 7 then replaces it: a ring with the newest value last.
  arr_rotate_rows(a.get(), -1, 0);
  arr_set_int(a.get(), arr_rows(a.get()) - 1, 0, 7);
  EXPECT_EQ(arr_get_int(a.get(), 0, 0), 2);
  EXPECT_EQ(arr_get_int(a.get(), 1, 0), 3);
  EXPECT_EQ(arr_get_int(a.get(), 2, 0), 7);
}

TEST(Arr, GrowingARotatedArrayUnrotatesFirst) {
  Arr a(arr_new(3, 1));
  for (double v : {1.0, 2.0, 3.0}) arr_push(a.get(), 0, 0, v);
  a->print_type = 2;
  // The storage has 3 rows, so row 4 forces growth; the pushed values must keep their row numbers
  // 0 to 2, and the unwritten row 3 reads 0.
  ASSERT_TRUE(arr_set(a.get(), 4, 0, 9.0));
  EXPECT_EQ(a->row_rot, 0);
  EXPECT_EQ(arr_get(a.get(), 0, 0), 3.0);
  EXPECT_EQ(arr_get(a.get(), 1, 0), 2.0);
  EXPECT_EQ(arr_get(a.get(), 2, 0), 1.0);
  EXPECT_EQ(arr_get(a.get(), 3, 0), 0.0);
  EXPECT_EQ(arr_get(a.get(), 4, 0), 9.0);
}

TEST(Arr, CopiesStartAtZeroAndAreUnrotated) {
  Arr a(arr_new(4, 2));
  for (int r = 0; r < 4; ++r) arr_set(a.get(), r, 1, 10.0 + r);
  Arr part(arr_copy_range(a.get(), 1, 2, 1, 1));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(arr_rows(part.get()), 2);
  EXPECT_EQ(arr_cols(part.get()), 1);
  EXPECT_EQ(arr_get(part.get(), 0, 0), 11.0);
  EXPECT_EQ(arr_get(part.get(), 1, 0), 12.0);
  // An empty range, its high end below its low end, still gives an array: one element of value 0.
  Arr empty(arr_copy_range(a.get(), 3, 2, 0, 0));
  EXPECT_EQ(arr_rows(empty.get()), 1);
  EXPECT_EQ(arr_cols(empty.get()), 1);
  EXPECT_EQ(arr_get(empty.get(), 0, 0), 0.0);
  Arr ring(arr_new_int(3, 1));
  for (int v : {1, 2, 3}) arr_push_int(ring.get(), 0, 0, v);
  Arr copy(arr_copy(ring.get()));
  EXPECT_EQ(copy->row_rot, 0);
  EXPECT_EQ(arr_get_int(copy.get(), 0, 0), 3);
  EXPECT_EQ(arr_get_int(copy.get(), 2, 0), 1);
}

TEST(Arr, FreeReleasesPointerElements) {
  // Static because the lambda below captures nothing; set to 0 separately since a static keeps its
  // value if the test runs again in the same process.
  static int released;
  released = 0;
  Arr a(arr_new_range(0, 3, 0, 0, 8));
  a->elem_free = [](void *p) {
    ++released;
    std::free(p);
  };
  for (int r : {0, 2}) {
    void *p = std::malloc(8);
    std::memcpy(arr_at(a.get(), r, 0, 1), &p, sizeof p);
  }
  // Frees the array now, so that the count can be checked; rows 1 and 3, where no pointer was
  // stored, cause no call.
  a.reset();
  EXPECT_EQ(released, 2);
}

TEST(Arr, NearestSearchesTieToTheHigherRow) {
  Arr asc(arr_new(4, 1));
  Arr desc(arr_new(4, 1));
  Arr ints(arr_new_int(4, 1));
  const double values[4] = {0, 10, 20, 30};
  for (int r = 0; r < 4; ++r) {
    arr_set(asc.get(), r, 0, values[r]);
    arr_set(desc.get(), r, 0, values[3 - r]);
    arr_set_int(ints.get(), r, 0, static_cast<int32_t>(values[r]));
  }
  struct Case {
    double x;
    int32_t asc_row;
    int32_t desc_row;
  };
  // A tie: 15 lies between 10 and 20, which are rows 1 and 2 ascending and rows 2 and 1
  // descending, so both searches give row 2. Values beyond the ends give the end row: 99 is row 3
  // ascending and row 0 descending.
  for (const Case &c : {Case{15, 2, 2}, Case{14, 1, 2}, Case{16, 2, 1}, Case{20, 2, 1},
                        Case{-5, 0, 3}, Case{99, 3, 0}, Case{5, 1, 3}}) {
    EXPECT_EQ(arr_find_nearest(asc.get(), c.x, 0), c.asc_row) << c.x;
    EXPECT_EQ(arr_find_nearest_desc(desc.get(), c.x, 0), c.desc_row) << c.x;
    EXPECT_EQ(arr_find_nearest_int(ints.get(), static_cast<int32_t>(c.x), 0), c.asc_row) << c.x;
  }
}

TEST(Arr, TextFormByPrintType) {
  Arr i(arr_new_int(2, 2));
  arr_set_int(i.get(), 0, 0, 1);
  arr_set_int(i.get(), 0, 1, 2);
  arr_set_int(i.get(), 1, 0, 3);
  arr_set_int(i.get(), 1, 1, 4);
  char *text = arr_to_text(i.get());
  EXPECT_STREQ(text, "1\t2\t\n3\t4\t\n");
  std::free(text);

  Arr d(arr_new(1, 2));
  arr_set(d.get(), 0, 0, 0.1);
  arr_set(d.get(), 0, 1, -2.5);
  text = arr_to_text(d.get());
  // Doubles are written with 20 significant digits and no trailing zeros, so 0.1 shows its binary
  // rounding while -2.5 stays short.
  EXPECT_STREQ(text, "0.10000000000000000555\t-2.5\t\n");
  std::free(text);

  Arr c(arr_new_range(0, 0, 0, 0, 16));
  c->print_type = 3;
  const double pair[2] = {1.5, -3};
  std::memcpy(arr_at(c.get(), 0, 0, 1), pair, sizeof pair);
  text = arr_to_text(c.get());
  EXPECT_STREQ(text, "1.5\t-3\t\n");
  std::free(text);

  Arr none(arr_new(0, 1));
  EXPECT_EQ(arr_to_text(none.get()), nullptr);
}

TEST(Arr, WriteFile) {
  dfecdr_test::TempDir dir;
  Arr i(arr_new_int(1, 1));
  arr_set_int(i.get(), 0, 0, 42);
  const std::string path = dir.file("a.txt");
  ASSERT_EQ(arr_write_file(i.get(), path.c_str(), nullptr), 1);
  EXPECT_EQ(dfecdr_test::read_text(path), "42\t\n");
  ASSERT_EQ(arr_write_file(i.get(), path.c_str(), "a"), 1);
  EXPECT_EQ(dfecdr_test::read_text(path), "42\t\n42\t\n");
  EXPECT_EQ(arr_write_file(i.get(), dir.file("no/such/dir").c_str(), nullptr), 0);
  Arr none(arr_new(0, 1));
  // An array without rows has no text form, and writing it reports 0 like a path that cannot be
  // opened.
  EXPECT_EQ(arr_write_file(none.get(), path.c_str(), nullptr), 0);
}

}  // namespace
