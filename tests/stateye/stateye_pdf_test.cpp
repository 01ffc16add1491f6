/*
 * Checks how an axis and a surface are joined into one table, what the accessors report, and which
 * shapes are refused.
 */
#include "stateye/stateye_pdf.h"

#include <gtest/gtest.h>

#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/xyz.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;

TEST(StateyePdf, AxisTakesASurfaceOfOneMoreColumn) {
  tlmx *axis = real_matrix({{-0.5}, {0.0}});
  tlmx *surface = real_matrix({{-1, 0.1, 0.2}, {0, 0.3, 0.4}, {1, 0.5, 0.6}});
  Mx pdf(stateye_pdf_new(axis, surface));
  // The axis itself becomes the table and carries the surface, so the one owner here stands for
  // both matrices.
  ASSERT_EQ(pdf.get(), axis);
  EXPECT_EQ(stateye_pdf_surface(pdf.get()), surface);
  EXPECT_EQ(xyz_surface(pdf.get()), surface);
  EXPECT_EQ(stateye_pdf_times(pdf.get()), 2);
  EXPECT_EQ(stateye_pdf_bins(pdf.get()), 3);
}

TEST(StateyePdf, RefusesOtherShapesAndReleasesBoth) {
  // Each refused pair is released by the call; the sanitiser build sees no leak.
  EXPECT_EQ(stateye_pdf_new(real_matrix({{0}, {1}}), real_matrix({{0, 1}})), nullptr);
  EXPECT_EQ(stateye_pdf_new(real_matrix({{0}}), nullptr), nullptr);
  EXPECT_EQ(stateye_pdf_new(nullptr, real_matrix({{0, 1}})), nullptr);
  EXPECT_EQ(stateye_pdf_new(tlmx_new(1, 1, 1, nullptr), real_matrix({{0, 1}})), nullptr);
  // The same matrix as axis and surface is a single object, so the refusing call must release it
  // once, not twice.
  tlmx *self = real_matrix({{0, 1}});
  EXPECT_EQ(stateye_pdf_new(self, self), nullptr);
  // On a matrix without a surface, or on null, the accessors answer null or 0 instead of failing.
  Mx plain(real_matrix({{0, 1}}));
  EXPECT_EQ(stateye_pdf_surface(plain.get()), nullptr);
  EXPECT_EQ(stateye_pdf_times(plain.get()), 0);
  EXPECT_EQ(stateye_pdf_bins(nullptr), 0);
}

}  // namespace
