/*
 * Pins down the matrix record itself: its three storage kinds, element access, growth on writes
 * past the edge, conversion, copying, clearing, the access recorder and the size limits. Storage
 * changes happen in place, so tests keep the old pointer and check that the address and the object
 * header survive while the data behind them is rebuilt. A matrix loaded with every kind of
 * attachment is sent through growth, conversion and copying to show which attachments are kept and
 * which are dropped. Cached decompositions must vanish as soon as an element changes.
 */
#include "numerics/tlmx.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "foundation/rbmap.h"
#include "foundation/tree_text.h"
#include "numerics/sp_matrix.h"
#include "numerics/tlmx_helpers.h"
#include "foundation/tree_helpers.h"

namespace {

using korvex_test::at;
using korvex_test::complex_matrix;
using korvex_test::CRows;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;

// Counts calls of count_release, and its address doubles as the attached object. Several tests add
// to it, so a test that reads the count must reset it first.
int g_released = 0;
// The attachment is a static variable, so there is nothing to free.
void count_release(void *) { ++g_released; }

// Makes a record with real matrices in it but no meaningful numbers; the tests look only at
// whether it is still attached. The matrix it is hung on takes over its release.
tlmx_eigen *fake_eigen() {
  auto *eigen = static_cast<tlmx_eigen *>(mem_calloc(1, sizeof(tlmx_eigen)));
  eigen->vectors = tlmx_new(2, 2, 0, nullptr);
  eigen->values = tlmx_new(2, 2, 0, nullptr);
  eigen->inv_vectors = tlmx_new(2, 2, 0, nullptr);
  eigen->spare = tlmx_new(1, 1, 0, nullptr);
  return eigen;
}

tlmx_svd *fake_svd() {
  auto *svd = static_cast<tlmx_svd *>(mem_calloc(1, sizeof(tlmx_svd)));
  svd->u = tlmx_new(2, 2, 0, nullptr);
  svd->s = tlmx_new(2, 2, 0, nullptr);
  svd->vt = tlmx_new(2, 2, 0, nullptr);
  return svd;
}

// Hangs every owned attachment of the record on m, so that a release, a conversion or a growth
// that forgets one shows up as a leak.
void attach_everything(tlmx *m) {
  m->eigen = fake_eigen();
  m->svd = fake_svd();
  m->labels = tree_parse("(a b )");
  m->meta = tree_parse("(datadescriptor (touchstonetag ## x ) )");
  m->aux_tree = tree_parse("(pairs (0 1))");
  m->reserved = tree_parse("(reserved)");
  m->side_tree = tree_parse("(side 1)");
  m->side1 = static_cast<cplx *>(mem_calloc(1, sizeof(cplx)));
  m->side2 = static_cast<cplx *>(mem_calloc(1, sizeof(cplx)));
  // Both linked matrices name m as their owner. The conversion test relies on this to show that
  // the owner pointer stays valid, since m keeps its address.
  m->link_a = tlmx_new(4, 2, 0, m);
  m->link_b = tlmx_new(2, 2, 1, m);
  m->yidx = tlmx_new(2, 1, 0, nullptr);
  m->xidx = tlmx_new(2, 1, 0, nullptr);
  m->spline = tlmx_new(2, 2, 0, nullptr);
  m->surface = tlmx_new(3, 3, 0, nullptr);
  m->surface_release = obj_take_release(m->surface);
  // The array length and npivots have to agree.
  m->pivots = static_cast<int32_t *>(mem_calloc(3, sizeof(int32_t)));
  m->npivots = 3;
  // A grid of size 2 holds 2 x 2 cells, so index 1 is in range.
  m->cellgrid = tlmx_cellgrid_new(m, 2);
  m->cellgrid->cells[1] = tlmx_new(1, 1, 0, nullptr);
  m->cellgrid->port_refs = tlmx_new(2, 2, 0, nullptr);
  m->cellgrid->trees = rbmap_add(nullptr, tree_parse("(tables)"), 0, ptr_compare, obj_release,
                                 nullptr);
  m->factored = 1;
  // One read while recording puts an entry into the track set. Recording is then switched off, so
  // later reads add nothing, but the filled set remains as one more thing to release.
  tlmx_track_start(m);
  tlmx_get(m, 0, 0);
  m->tracking = 0;
}

TEST(Tlmx, ConstructionRefusesBadShapes) {
  struct Case {
    int32_t rows, cols;
    uint32_t storage;
    bool made;
  };
  // Sparse storage takes square shapes only, so 3 x 4 fails there and passes as a map. A zero or
  // negative size is refused in dense and map storage alike.
  const Case cases[] = {{3, 4, kTlmxSparse, false}, {0, 4, kTlmxDense, false},
                        {3, -1, kTlmxMap, false},   {3, 3, kTlmxSparse, true},
                        {3, 4, kTlmxMap, true},     {1, 1, kTlmxDense, true}};
  for (const Case &c : cases) {
    Mx m(tlmx_alloc(c.rows, c.cols, nullptr, c.storage, 0));
    EXPECT_EQ(m.get() != nullptr, c.made) << c.rows << "x" << c.cols << " kind " << c.storage;
    if (!m.get()) continue;
    EXPECT_EQ(tlmx_storage(m.get()), c.storage);
    EXPECT_EQ(obj_class(m.get()), kClassMatrix);
    EXPECT_EQ(m.get()->trans, 'N');
  }
  // The automatic choice follows the same rule: sparse for a square shape, dense for an oblong
  // one.
  Mx square(tlmx_new_auto(3, 3, 0, nullptr));
  Mx oblong(tlmx_new_auto(3, 4, 1, nullptr));
  EXPECT_EQ(tlmx_storage(square.get()), kTlmxSparse);
  EXPECT_EQ(tlmx_storage(oblong.get()), kTlmxDense);
  EXPECT_EQ(tlmx_is_complex(oblong.get()), 1);
}

TEST(Tlmx, NullMatrixIsAnswered) {
  cplx value{1, 2};
  EXPECT_EQ(tlmx_get(nullptr, 0, 0), 0.0);
  // The reader returns the slot it was given, set to zero when there is no matrix, so that a stale
  // 1 + 2i cannot pass for an element.
  EXPECT_EQ(tlmx_get_c(&value, nullptr, 0, 0), &value);
  EXPECT_EQ(value.re, 0.0);
  EXPECT_EQ(tlmx_get_c(nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(tlmx_put(nullptr, 0, 0, &value, 0), 0);
  EXPECT_EQ(tlmx_elem(nullptr, 0, 0), nullptr);
  EXPECT_EQ(tlmx_convert(nullptr, kTlmxDense), 0);
  EXPECT_EQ(tlmx_copy(nullptr), nullptr);
  EXPECT_EQ(tlmx_clear(nullptr), 0);
  EXPECT_EQ(tlmx_copy_region(nullptr, nullptr, 1, 1, 1, 1), 0);
  EXPECT_EQ(tlmx_rows(nullptr) + tlmx_cols(nullptr) + tlmx_is_square(nullptr), 0);
  EXPECT_EQ(tlmx_track_start(nullptr), 0);
  EXPECT_EQ(tlmx_track_count(nullptr), 0);
  EXPECT_EQ(tlmx_new_fill_c(2, 2, nullptr), nullptr);
  Mx m(tlmx_new(2, 2, 0, nullptr));
  EXPECT_EQ(tlmx_put(m.get(), 0, 0, nullptr, 0), 0);
  // Neither call returns anything; the test is that they come back at all.
  tlmx_free(nullptr);
  tlmx_release_contents(nullptr);
}

TEST(Tlmx, ReadsOutsideGiveZeroInEveryStorage) {
  for (uint32_t storage : {kTlmxSparse, kTlmxDense, kTlmxMap}) {
    Mx m(complex_matrix({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}, storage));
    // One step past each of the four edges. Reading there must give zero and must not enlarge the
    // matrix, unlike writing.
    for (auto [r, c] : std::vector<std::pair<int, int>>{{-1, 0}, {2, 0}, {0, 2}, {0, -1}}) {
      EXPECT_EQ(tlmx_get(m.get(), r, c), 0.0);
      EXPECT_EQ(at(m.get(), r, c), std::complex<double>(0, 0));
      EXPECT_EQ(tlmx_elem(m.get(), r, c), nullptr);
    }
    EXPECT_EQ(at(m.get(), 1, 0), std::complex<double>(5, 6)) << storage;
    EXPECT_EQ(tlmx_get(m.get(), 0, 1), 3.0) << storage;
  }
}

TEST(Tlmx, RealMatrixStoresOnlyRealPartsAndAddAccumulates) {
  for (uint32_t storage : {kTlmxSparse, kTlmxDense, kTlmxMap}) {
    Mx m(tlmx_alloc(2, 2, nullptr, storage, 0));
    // The imaginary 9 has no place in a real matrix and is dropped at each write. The sum is then
    // 1.5 + 2 + 1.5 = 5.
    cplx value{1.5, 9};
    EXPECT_EQ(tlmx_set_c(m.get(), 1, 1, &value), 1);
    EXPECT_EQ(at(m.get(), 1, 1), std::complex<double>(1.5, 0));
    EXPECT_EQ(tlmx_add(m.get(), 1, 1, 2), 1);
    EXPECT_EQ(tlmx_add_c(m.get(), 1, 1, &value), 1);
    EXPECT_EQ(at(m.get(), 1, 1), std::complex<double>(5, 0)) << storage;
  }
}

TEST(Tlmx, WriteBeyondTheSizeGrowsIntoMapStorageAtTheSameAddress) {
  tlmx *m = tlmx_new_fill(1, 1, 7);
  tlmx *before = m;
  attach_everything(m);
  obj_attach(m, &g_released, count_release);
  // Row 4 of a 1 x 1 matrix needs five rows, while the single column is enough. The rows in
  // between read as zero.
  EXPECT_EQ(tlmx_set(m, 4, 0, 2.5), 1);
  EXPECT_EQ(m, before);
  EXPECT_EQ(tlmx_storage(m), kTlmxMap);
  EXPECT_EQ(tlmx_rows(m), 5);
  EXPECT_EQ(tlmx_cols(m), 1);
  EXPECT_EQ(real_rows(m), (Rows{{7}, {0}, {0}, {0}, {2.5}}));
  // Growth drops even the labels and the meta tree, which a plain conversion keeps.
  EXPECT_EQ(m->labels, nullptr);
  EXPECT_EQ(m->meta, nullptr);
  EXPECT_EQ(m->svd, nullptr);
  EXPECT_EQ(m->cellgrid, nullptr);
  EXPECT_EQ(m->factored, 0);
  // The header stays: its attachment is still there and released once, with the matrix.
  EXPECT_EQ(obj_attached(m), &g_released);
  // Reset right before the release, so that the count covers this one alone.
  g_released = 0;
  obj_release(m);
  EXPECT_EQ(g_released, 1);
}

TEST(Tlmx, GrowthKeepsOldElementsOfEveryStorage) {
  for (uint32_t storage : {kTlmxSparse, kTlmxDense}) {
    Mx m(real_matrix({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, storage));
    // Row 2 exists already, so only columns are added, from three to six.
    EXPECT_EQ(tlmx_set(m.get(), 2, 5, -1), 1);
    EXPECT_EQ(tlmx_storage(m.get()), kTlmxMap);
    EXPECT_EQ(real_rows(m.get()),
              (Rows{{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, -1}}));
  }
  // A matrix already in map storage grows the same way, one row per write, and stays complex
  // though real values are written.
  Mx grown(tlmx_alloc(1, 1, nullptr, kTlmxMap, 1));
  for (int i = 0; i < 4; ++i) tlmx_set(grown.get(), i, 0, i + 1);
  EXPECT_EQ(tlmx_rows(grown.get()), 4);
  EXPECT_EQ(tlmx_is_complex(grown.get()), 1);
}

TEST(Tlmx, NegativeOrUnreachableWritesDoNotGrow) {
  Mx m(real_matrix({{1, 2}}));
  // A negative index is ignored and still answers 1, even when the other index lies past the edge;
  // nothing is stored and the dense storage stays.
  EXPECT_EQ(tlmx_set(m.get(), -1, 5, 3), 1);
  EXPECT_EQ(tlmx_set(m.get(), 4, -1, 3), 1);
  EXPECT_EQ(tlmx_storage(m.get()), kTlmxDense);
  EXPECT_EQ(tlmx_cols(m.get()), 2);
  // Row INT32_MAX would need INT32_MAX + 1 rows, more than the int32_t size can express, so this
  // write answers 0.
  EXPECT_EQ(tlmx_set(m.get(), INT32_MAX, 0, 3), 0);
  EXPECT_EQ(tlmx_rows(m.get()), 1);
}

TEST(Tlmx, GrowthStopsAtTheElementBound) {
  // 2^14 x 2^14 is the bound itself; map storage holds only what is written.
  constexpr int32_t kSide = 1 << 14;
  static_assert(int64_t{kSide} * kSide == kTlmxMaxElements);
  Mx m(real_matrix({{1, 2}}));
  // Kept so that the checks can compare the pointer itself; a rebuilt matrix would have lost its
  // labels.
  tnode *labels = tree_parse("(a b)");
  m.get()->labels = labels;
  struct Case {
    int32_t row, col;
  };
  // Each would take the 1 x 2 matrix beyond 2^28 elements.
  for (const Case &c : {Case{int32_t{1} << 28, 0}, Case{1, int32_t{1} << 27}, Case{kSide, kSide - 1},
                        Case{INT32_MAX, INT32_MAX}}) {
    EXPECT_EQ(tlmx_set(m.get(), c.row, c.col, 3), 0) << c.row << ", " << c.col;
    EXPECT_EQ(tlmx_rows(m.get()), 1);
    EXPECT_EQ(tlmx_cols(m.get()), 2);
    EXPECT_EQ(tlmx_storage(m.get()), kTlmxDense);
    EXPECT_EQ(m.get()->labels, labels);  // a refused write rebuilds nothing
  }
  // The last position still allowed gives exactly 2^28 elements; the next row is then refused and
  // the old elements stay readable.
  EXPECT_EQ(tlmx_set(m.get(), kSide - 1, kSide - 1, 3), 1);
  EXPECT_EQ(tlmx_rows(m.get()), kSide);
  EXPECT_EQ(tlmx_cols(m.get()), kSide);
  EXPECT_EQ(tlmx_get(m.get(), kSide - 1, kSide - 1), 3);
  EXPECT_EQ(tlmx_set(m.get(), kSide, 0, 3), 0);
  EXPECT_EQ(tlmx_get(m.get(), 0, 1), 2);
}

TEST(Tlmx, SizesBeyondTheBoundsGetNoStorage) {
  // Refused before anything is allocated; the record still answers as a matrix without data.
  Mx dense(tlmx_new(1 << 14, (1 << 14) + 1, 0, nullptr));
  Mx sparse(tlmx_new_auto(kSpMaxSize + 1, kSpMaxSize + 1, 0, nullptr));
  for (tlmx *m : {dense.get(), sparse.get()}) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, nullptr);
    EXPECT_EQ(tlmx_get(m, 1, 1), 0.0);
  }
  Mx filled(tlmx_new_fill(INT32_MAX, INT32_MAX, 1.0));  // answered without visiting the elements
  ASSERT_NE(filled.get(), nullptr);
  EXPECT_EQ(filled.get()->data, nullptr);
}

TEST(Tlmx, CheckedConstructionRefusesSizesBeyondTheBoundBeforeAllocating) {
  struct Case {
    int64_t rows, cols, max_elements;
    bool made;
  };
  constexpr int64_t kHuge = (int64_t{1} << 62) + 1;  // x 4 wraps to 4 in 64 bits
  // The caller's limit is inclusive, 3 x 4 fitting into 12, and cannot raise the built-in one:
  // 2^16 x (2^12 + 1) fails even with INT64_MAX. The kHuge cases need a check that does not
  // multiply first, since a wrapped product of 4 would look acceptable.
  const Case cases[] = {
      {3, 4, 12, true},
      {3, 5, 12, false},
      {1000, 1000, 999999, false},  // tlmx_new would have made this one
      {4, kHuge, kTlmxGridMaxElems, false},
      {kHuge, 4, kTlmxGridMaxElems, false},
      {INT64_MAX, INT64_MAX, INT64_MAX, false},
      {int64_t{1} << 16, (int64_t{1} << 12) + 1, INT64_MAX, false},  // beyond kTlmxMaxElements
      {int64_t{INT32_MAX} + 1, 1, INT64_MAX, false},
      {0, 4, 12, false},
      {4, -1, 12, false},
      {1, 1, 0, false},
  };
  for (const Case &c : cases) {
    Mx m(tlmx_new_checked(c.rows, c.cols, 0, nullptr, c.max_elements));
    EXPECT_EQ(m.get() != nullptr, c.made) << c.rows << " x " << c.cols << " of " << c.max_elements;
    if (!m.get()) continue;
    // Unlike tlmx_new, which may return a record without data, a matrix made here has its storage.
    EXPECT_NE(m.get()->data, nullptr);
    EXPECT_EQ(tlmx_storage(m.get()), kTlmxDense);
    EXPECT_EQ(tlmx_rows(m.get()), c.rows);
    EXPECT_EQ(tlmx_cols(m.get()), c.cols);
  }
  // Only the address is used, as the owner to be stored.
  int owner_token = 0;
  Mx owned(tlmx_new_checked(2, 3, 1, &owner_token, 6));
  ASSERT_NE(owned.get(), nullptr);
  EXPECT_EQ(tlmx_is_complex(owned.get()), 1);
  EXPECT_EQ(obj_owner(owned.get()), &owner_token);
}

TEST(Tlmx, HugeShapeHasNoDataButAnswers) {
  Mx m(tlmx_new(INT32_MAX, INT32_MAX, 0, nullptr));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.get()->data, nullptr);
  // The position lies inside the declared shape, so no growth is tried and the write answers 1,
  // but with no storage behind it the value is lost. Clearing, in contrast, reports 0.
  EXPECT_EQ(tlmx_set(m.get(), 5, 5, 1), 1);
  EXPECT_EQ(tlmx_get(m.get(), 5, 5), 0.0);
  EXPECT_EQ(tlmx_clear(m.get()), 0);
}

TEST(Tlmx, WritesDropBothCachedDecompositions) {
  Mx m(tlmx_new(2, 2, 0, nullptr));
  m.get()->eigen = fake_eigen();
  m.get()->svd = fake_svd();
  tlmx_set(m.get(), 0, 0, 1);
  EXPECT_EQ(m.get()->eigen, nullptr);
  EXPECT_EQ(m.get()->svd, nullptr);
  // Attached anew because the write above has released the first pair.
  m.get()->eigen = fake_eigen();
  m.get()->svd = fake_svd();
  tlmx_get(m.get(), 1, 1);
  EXPECT_NE(m.get()->eigen, nullptr);  // reading is no write
  EXPECT_NE(m.get()->svd, nullptr);
  Mx source(tlmx_new(2, 2, 0, nullptr));
  // The region copy writes non-zero elements only, so the source needs one for the copy to count
  // as a write.
  tlmx_set(source.get(), 1, 0, 3);
  tlmx_copy_region(source.get(), m.get(), 1, 2, 1, 2);
  EXPECT_EQ(m.get()->eigen, nullptr);
  EXPECT_EQ(m.get()->svd, nullptr);
}

TEST(Tlmx, ConversionsKeepElementsAddressAndHeader) {
  // Zeros are mixed in so that storages holding few elements are tested on gaps as well as values.
  const CRows values{{{1, -1}, {0, 0}, {2, 0}}, {{0, 0}, {3, 5}, {0, 0}}, {{4, 0}, {0, 0}, {6, 1}}};
  for (uint32_t from : {kTlmxSparse, kTlmxDense, kTlmxMap}) {
    for (uint32_t to : {kTlmxSparse, kTlmxDense, kTlmxMap}) {
      Mx m(complex_matrix(values, from));
      tlmx *before = m.get();
      attach_everything(m.get());
      obj_attach(m.get(), &g_released, count_release);
      EXPECT_EQ(tlmx_convert(m.get(), to), 1);
      EXPECT_EQ(m.get(), before);
      EXPECT_EQ(tlmx_storage(m.get()), to);
      EXPECT_EQ(korvex_test::complex_rows(m.get()), values) << from << " -> " << to;
      EXPECT_EQ(obj_attached(m.get()), &g_released);
      // Converting to the current kind does nothing and leaves the caches in place, so the checks
      // below hold for real conversions only.
      if (from == to) continue;
      // Labels, marks and side data travel; caches, factors and the channel slots do not.
      EXPECT_EQ(korvex_test::line(m.get()->labels), "(a b )");
      EXPECT_NE(m.get()->side1, nullptr);
      EXPECT_NE(m.get()->link_a, nullptr);
      EXPECT_NE(m.get()->surface, nullptr);
      EXPECT_EQ(m.get()->eigen, nullptr);
      EXPECT_EQ(m.get()->svd, nullptr);
      EXPECT_EQ(m.get()->cellgrid, nullptr);
      EXPECT_EQ(m.get()->aux_tree, nullptr);
      EXPECT_EQ(m.get()->reserved, nullptr);
      EXPECT_EQ(m.get()->spline, nullptr);
      EXPECT_EQ(m.get()->xidx, nullptr);
      EXPECT_EQ(m.get()->pivots, nullptr);
      EXPECT_EQ(m.get()->factored, 0);
      EXPECT_EQ(m.get()->track_set, nullptr);
      // A linked matrix that named the matrix as its owner still does.
      EXPECT_EQ(obj_owner(m.get()->link_a), m.get());
    }
  }
}

TEST(Tlmx, ConversionToSparseOfAnOblongMatrixFailsUnchanged) {
  Mx m(real_matrix({{1, 2, 3}, {4, 5, 6}}, kTlmxMap));
  m.get()->labels = tree_parse("(a b c)");
  // Sparse storage needs a square shape. The refusal has to come before anything is taken apart,
  // so elements, kind and labels are still there.
  EXPECT_EQ(tlmx_convert(m.get(), kTlmxSparse), 0);
  EXPECT_EQ(tlmx_storage(m.get()), kTlmxMap);
  EXPECT_EQ(real_rows(m.get()), (Rows{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_NE(m.get()->labels, nullptr);
  // Asking for the kind the matrix already has succeeds whatever its shape.
  EXPECT_EQ(tlmx_convert(m.get(), kTlmxMap), 1);
}

TEST(Tlmx, CopiesAreDeepAndPromoteOnRequest) {
  Mx real(real_matrix({{1, 2}, {3, 4}}));
  attach_everything(real.get());
  real.get()->interp_mode = kTlmxInterpHold;
  real.get()->diagonal = 1;
  real.get()->triangle = kTlmxGeneral;
  // Asks for complex elements from a real source; the values come over with zero imaginary parts.
  // The interpolation mode and the diagonal mark are copied, whereas the cached decomposition, the
  // factored mark and the cell grid are not.
  Mx promoted(tlmx_copy_as(real.get(), kTlmxDense, 1));
  EXPECT_EQ(tlmx_is_complex(promoted.get()), 1);
  EXPECT_EQ(at(promoted.get(), 1, 0), std::complex<double>(3, 0));
  EXPECT_EQ(promoted.get()->interp_mode, kTlmxInterpHold);
  EXPECT_EQ(promoted.get()->diagonal, 1);
  // Different pointers show that the copy has trees and arrays of its own, so either matrix can be
  // released first.
  EXPECT_NE(promoted.get()->labels, real.get()->labels);
  EXPECT_EQ(korvex_test::line(promoted.get()->meta), "(datadescriptor (touchstonetag ## x ) )");
  EXPECT_NE(promoted.get()->side1, real.get()->side1);
  EXPECT_NE(promoted.get()->link_a, nullptr);
  EXPECT_EQ(tlmx_is_complex(promoted.get()->link_a), 0);  // links keep their own kind
  EXPECT_EQ(promoted.get()->eigen, nullptr);
  EXPECT_EQ(promoted.get()->factored, 0);
  EXPECT_EQ(promoted.get()->cellgrid, nullptr);
  // The copy releases the copy of the surface itself (a leak otherwise).
  EXPECT_NE(promoted.get()->surface, real.get()->surface);
  EXPECT_NE(promoted.get()->surface_release, nullptr);

  Mx complex_m(complex_matrix({{{1, 2}}}));
  Mx copy(tlmx_copy(complex_m.get()));
  EXPECT_EQ(tlmx_is_complex(copy.get()), 1);
  EXPECT_EQ(at(copy.get(), 0, 0), std::complex<double>(1, 2));
}

TEST(Tlmx, ReadingMapStorageAddsARecordPerPosition) {
  Mx m(tlmx_alloc(3, 2, nullptr, kTlmxMap, 0));
  auto *map = static_cast<rbmap *>(m.get()->data);
  EXPECT_EQ(rbmap_count(map), 1);  // the placeholder
  tlmx_set(m.get(), 2, 1, 5);
  EXPECT_EQ(rbmap_count(map), 2);
  // Called for its side effect: reading all six positions creates a record for each one missing.
  // Position (2, 1) exists already, so five are added to the two, giving 7.
  real_rows(m.get());
  EXPECT_EQ(rbmap_count(map), 7);
  // Column-major order from the first entry, the placeholder first.
  rbnode *cursor = nullptr;
  std::vector<std::pair<int, int>> order;
  for (auto *rec = static_cast<tlmx_elem_rec *>(rbmap_first(map, &cursor)); rec;
       rec = static_cast<tlmx_elem_rec *>(rbmap_next(&cursor)))
    order.emplace_back(rec->row, rec->col);
  // The placeholder sits at (-2, -2), which sorts before every real position. The others go down
  // column 0 first, then column 1.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{
                       {-2, -2}, {0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
}

TEST(Tlmx, RecorderListsPositionsInColumnMajorOrder) {
  Mx m(tlmx_new(3, 3, 0, nullptr));
  // Read before recording starts, so it must not show up in the count.
  tlmx_get(m.get(), 2, 2);
  EXPECT_EQ(tlmx_track_count(m.get()), 0);
  EXPECT_EQ(tlmx_track_start(m.get()), 1);
  // Writes are recorded like reads, and a position touched twice is listed once, which makes two
  // entries in total.
  tlmx_set(m.get(), 0, 2, 4);
  tlmx_get(m.get(), 1, 0);
  tlmx_get(m.get(), 1, 0);
  tlmx_get(m.get(), 5, 0);  // outside: not recorded
  EXPECT_EQ(tlmx_track_count(m.get()), 2);
  rbnode *cursor = nullptr;
  int32_t *first = tlmx_track_first(m.get(), &cursor);
  ASSERT_NE(first, nullptr);
  // Each entry is a row and column pair. (1, 0) comes before (0, 2) although it was touched later,
  // because the column decides first.
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[1], 0);
  int32_t *second = tlmx_track_next(&cursor);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[0], 0);
  EXPECT_EQ(second[1], 2);
  EXPECT_EQ(tlmx_track_next(&cursor), nullptr);
  // Asking again at the end must stay at null and not start over.
  EXPECT_EQ(tlmx_track_next(&cursor), nullptr);
  // Each pair returned by the recorder is an allocation of its own that the caller frees.
  mem_free(first);
  mem_free(second);
  EXPECT_EQ(tlmx_get(m.get(), 0, 2), 4.0);  // recording changes no value
  // Starting again throws away the positions recorded so far.
  tlmx_track_start(m.get());
  EXPECT_EQ(tlmx_track_count(m.get()), 0);
}

TEST(Tlmx, ClearZeroesEveryStorageAndDropsCaches) {
  for (uint32_t storage : {kTlmxSparse, kTlmxDense, kTlmxMap}) {
    Mx m(complex_matrix({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}, storage));
    m.get()->eigen = fake_eigen();
    m.get()->svd = fake_svd();
    m.get()->cellgrid = tlmx_cellgrid_new(m.get(), 1);
    m.get()->factored = 1;
    EXPECT_EQ(tlmx_clear(m.get()), 1);
    // Clearing a map matrix leaves it dense; the other two kinds stay as they are.
    EXPECT_EQ(tlmx_storage(m.get()), storage == kTlmxMap ? kTlmxDense : storage);
    EXPECT_EQ(korvex_test::complex_rows(m.get()), (CRows{{0, 0}, {0, 0}}));
    EXPECT_EQ(m.get()->eigen, nullptr);
    EXPECT_EQ(m.get()->svd, nullptr);
    EXPECT_EQ(m.get()->cellgrid, nullptr);
    EXPECT_EQ(m.get()->factored, 0);
  }
}

TEST(Tlmx, RegionCopyAddsNonZerosAndRefusesComplexIntoReal) {
  Mx src(real_matrix({{1, 0}, {0, 2}}));
  Mx dst(real_matrix({{10, 10}, {10, 10}}, kTlmxMap));
  // The bounds are 1-based and inclusive, rows first, unlike the 0-based element access. Values
  // are added to what is there, 10 + 1 = 11 and 10 + 2 = 12, and zeros leave the target alone.
  EXPECT_EQ(tlmx_copy_region(src.get(), dst.get(), 1, 2, 1, 2), 1);
  EXPECT_EQ(real_rows(dst.get()), (Rows{{11, 10}, {10, 12}}));
  // Beyond the source reads as 0; beyond the destination grows it.
  Mx small(tlmx_new(1, 1, 0, nullptr));
  // Row 3 lies past the source and reads as zero, and zeros are not written, so the destination
  // grows to two rows, not three.
  EXPECT_EQ(tlmx_copy_region(src.get(), small.get(), 1, 3, 1, 2), 1);
  EXPECT_EQ(real_rows(small.get()), (Rows{{1, 0}, {0, 2}}));
  Mx dense(tlmx_new(2, 2, 0, nullptr));
  // Elements keep their position: row 2 of the source goes to row 2 of the destination, not to its
  // first row.
  EXPECT_EQ(tlmx_copy_region(src.get(), dense.get(), 2, 2, 1, 2), 1);
  EXPECT_EQ(real_rows(dense.get()), (Rows{{0, 0}, {0, 2}}));
  Mx complex_src(complex_matrix({{{1, 1}}}));
  EXPECT_EQ(tlmx_copy_region(complex_src.get(), dense.get(), 1, 1, 1, 1), 0);
}

TEST(Tlmx, TriangularSourceCopiesItsTriangleOnly) {
  const Rows full{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  struct Case {
    int32_t triangle;
    Rows expected;
  };
  const Case cases[] = {{kTlmxUpper, {{1, 2, 3}, {-1, 5, 6}, {-1, -1, 9}}},
                        {kTlmxLower, {{1, -1, -1}, {4, 5, -1}, {7, 8, 9}}}};
  for (const Case &c : cases) {
    Mx src(real_matrix(full));
    tlmx_set_triangle(src.get(), c.triangle);
    // The fill of -1 shows which elements were left alone. It also shows that a triangular source
    // replaces and does not add: the 1 at the top left comes out as 1, not as 0.
    Mx dst(tlmx_new_fill(3, 3, -1));
    EXPECT_EQ(tlmx_copy_region(src.get(), dst.get(), 1, 3, 1, 3), 1);
    EXPECT_EQ(real_rows(dst.get()), c.expected) << c.triangle;
    Mx copy(tlmx_copy(src.get()));
    EXPECT_EQ(tlmx_triangle(copy.get()), c.triangle);
  }
}

TEST(Tlmx, CellGridIsReleasedWithItsCells) {
  Mx m(tlmx_new(2, 2, 1, nullptr));
  port_cell_grid *grid = tlmx_cellgrid_new(m.get(), 2);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(obj_owner(grid), m.get());
  EXPECT_EQ(grid->n, 2);
  // Size 2 means four cells, and each may hold any object that obj_release can free, here a tree.
  for (int i = 0; i < 4; ++i) grid->cells[i] = tree_parse("(cell (table))");
  grid->port_refs = tlmx_new(2, 2, 0, nullptr);
  // From here the matrix releases the grid, together with its cells and port_refs.
  m.get()->cellgrid = grid;
  EXPECT_EQ(tlmx_cellgrid_new(m.get(), -1), nullptr);
  // A grid of size 0 is valid and has no cell array. It was never put on the matrix, so it is
  // released by hand below.
  port_cell_grid *empty = tlmx_cellgrid_new(m.get(), 0);
  EXPECT_EQ(empty->cells, nullptr);
  obj_release(empty);
  // Leaks would show under the address sanitizer.
}

TEST(Tlmx, FillConstructors) {
  Mx real(tlmx_new_fill(2, 3, 1.5));
  EXPECT_EQ(real_rows(real.get()), (Rows{{1.5, 1.5, 1.5}, {1.5, 1.5, 1.5}}));
  // A matrix made by filling starts without an owner.
  EXPECT_EQ(obj_owner(real.get()), nullptr);
  cplx value{1, -1};
  Mx complex_m(tlmx_new_fill_c(1, 2, &value));
  EXPECT_EQ(korvex_test::complex_rows(complex_m.get()), (CRows{{{1, -1}, {1, -1}}}));
  EXPECT_EQ(tlmx_new_fill(0, 3, 1), nullptr);
}

}  // namespace
