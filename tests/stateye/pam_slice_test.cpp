#include "stateye/pam_slice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <cstdint>
#include <vector>

#include "dfecdr/arr.h"
#include "dfecdr/cdr.h"
#include "foundation/tree.h"
#include "numerics/tlmx.h"
#include "numerics/xyz.h"
#include "stat_eye_fixture.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_contour.h"
#include "stateye/eye_results.h"
#include "stateye/ber_surface.h"
#include "stateye/stateye_post.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using stat_fixture::pdf_of;
using Eye = Released<eye_acc>;
using Tree = Released<tnode>;

// A surface of `times` time columns over voltages first, first + step, ... (count rows), every
// cell value(v).
template <class F>
stateye_pdf *surface_of(double first, double step, int count, int times, F value) {
  Rows rows;
  for (int r = 0; r < count; ++r) {
    const double v = first + r * step;
    rows.push_back(std::vector<double>(size_t(times) + 1, value(v)));
    rows.back()[0] = v;
  }
  std::vector<double> axis;
  for (int t = 0; t < times; ++t) axis.push_back(double(t) / times - 0.5);
  return pdf_of(axis, rows);
}

// First and last voltage of a slice.
std::pair<double, double> volt_range(stateye_pdf *slice) {
  tlmx *s = stateye_pdf_surface(slice);
  return {tlmx_get(s, 0, 0), tlmx_get(s, tlmx_rows(s) - 1, 0)};
}

int64_t slice_count(tnode *list) {
  int64_t n = 0;
  while (pam_slice_at(list, n)) ++n;
  return n;
}

// Rows of the largest value of the middle value column in the lower and the upper half of a
// slice.
std::pair<int32_t, int32_t> half_peaks_of(stateye_pdf *slice) {
  tlmx *s = stateye_pdf_surface(slice);
  const int32_t rows = tlmx_rows(s), col = 1 + (tlmx_cols(s) - 1) / 2;
  auto peak = [&](int32_t lo, int32_t hi) {
    int32_t best = lo;
    for (int32_t r = lo; r <= hi; ++r)
      if (tlmx_get(s, r, col) > tlmx_get(s, best, col)) best = r;
    return best;
  };
  return {peak(0, rows / 2 - 1), peak(rows / 2, rows - 1)};
}

double value_sum(stateye_pdf *pdf) {
  tlmx *s = stateye_pdf_surface(pdf);
  double sum = 0;
  for (int32_t c = 1; c < tlmx_cols(s); ++c)
    for (int32_t r = 0; r < tlmx_rows(s); ++r) sum += tlmx_get(s, r, c);
  return sum;
}

// PAM4 symbols of levels -3a, -a, a, 3a, spb samples each, flat within the UI (no ISI), from a
// PRBS7.
std::vector<double> pam4_wave(int64_t uis, int64_t spb, double a) {
  std::vector<double> wave;
  uint8_t state = 0x7f;
  auto bit = [&] {
    const int b = ((state >> 6) ^ (state >> 5)) & 1;
    state = uint8_t(((state << 1) | b) & 0x7f);
    return b;
  };
  for (int64_t ui = 0; ui < uis; ++ui) {
    const int symbol = 2 * bit() + bit();
    wave.insert(wave.end(), size_t(spb), (2 * symbol - 3) * a);
  }
  return wave;
}

// An eye of 16 samples per UI and 256 voltage bins that has seen an ISI-free PAM4 wave of levels
// +-0.1 and +-0.3 V, with its statistical pulses and a PAM matrix of `levels`.
eye_acc *pam4_eye(double levels, double v_rj) {
  eye_acc *eye = eye_new(16, 1, 1, 100, 256, 0);
  eye_set_pammx(eye, real_matrix({{levels}}));
  const std::vector<double> wave = pam4_wave(800, 16, 0.1);
  for (size_t i = 0; i < wave.size(); ++i) eye_add_sample(eye, int64_t(i), wave[i]);
  stat_fixture::give_pulses(eye, 16);
  eye_set_vnoise(eye, v_rj, 0);
  return eye;
}

TEST(XyzExtendAxis, AddsZeroRowsInWholeSteps) {
  Released<tlmx> pdf(surface_of(-0.1, 0.05, 5, 2, [](double v) { return 1 + v; }));
  struct Case {
    double low, high;
    int32_t below, above;
  } cases[] = {
      {-0.22, 0.1, 3, 0},    // 0.12 below: three steps of 0.05
      {-0.1, 0.2, 0, 2},     // a bound on a grid voltage adds no further row
      {0, 0, 0, 0},          // inside: a copy
      {-0.3, 0.3001, 4, 5},  // 0.2001 above needs a fifth step
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.low);
    Mx out(xyz_extend_axis(pdf.get(), c.low, c.high));
    ASSERT_NE(out.get(), nullptr);
    tlmx *s = stateye_pdf_surface(out.get());
    ASSERT_EQ(tlmx_rows(s), 5 + c.below + c.above);
    EXPECT_EQ(tlmx_rows(out.get()), 2);
    for (int32_t r = 0; r < tlmx_rows(s); ++r) {
      EXPECT_NEAR(tlmx_get(s, r, 0), -0.1 + (r - c.below) * 0.05, 1e-12) << r;
      const bool added = r < c.below || r >= c.below + 5;
      EXPECT_NEAR(tlmx_get(s, r, 1), added ? 0.0 : 1 + tlmx_get(s, r, 0), 1e-12) << r;
    }
  }
  EXPECT_EQ(xyz_extend_axis(pdf.get(), NAN, 0), nullptr);
  EXPECT_EQ(xyz_extend_axis(pdf.get(), -1e300, 0), nullptr);  // far beyond any row bound
  Released<tlmx> falling(surface_of(0.1, -0.05, 5, 2, [](double) { return 1.0; }));
  EXPECT_EQ(xyz_extend_axis(falling.get(), -1, 1), nullptr);
  EXPECT_EQ(xyz_extend_axis(nullptr, -1, 1), nullptr);
}

TEST(PamXyzMatrix, SliceWindowsReachHalfASpacingBeyondTheirLevels) {
  // Voltages -0.5 .. 0.5 V in steps of 0.01 V.
  Released<tlmx> wide(surface_of(-0.5, 0.01, 101, 4, [](double) { return 1.0; }));
  // Voltages -0.35 .. 0.35 V: narrower than the outer windows.
  Released<tlmx> narrow(surface_of(-0.35, 0.01, 71, 4, [](double) { return 1.0; }));
  const double zero = 0.0, shifted = 0.05;
  struct Case {
    const char *what;
    tlmx *surface;
    int64_t levels;
    const double *centre;
    double top;
    int extend;
    std::vector<std::pair<double, double>> windows;
  } cases[] = {
      {"PAM4, top 0.3 V, centre 0", wide.get(), 4, &zero, 0.3, 0,
       {{-0.4, 0.0}, {-0.2, 0.2}, {0.0, 0.4}}},
      {"centre from the middle of the axis", wide.get(), 4, nullptr, 0.3, 0,
       {{-0.4, 0.0}, {-0.2, 0.2}, {0.0, 0.4}}},
      {"two levels: one slice", wide.get(), 2, &zero, 0.2, 0, {{-0.4, 0.4}}},
      {"PAM3 about 0.05 V", wide.get(), 3, &shifted, 0.25, 0, {{-0.25, 0.15}, {-0.05, 0.35}}},
      {"clamped to a narrow axis", narrow.get(), 4, &zero, 0.3, 0,
       {{-0.35, 0.0}, {-0.2, 0.2}, {0.0, 0.35}}},
      {"extended beyond a narrow axis", narrow.get(), 4, &zero, 0.3, 1,
       {{-0.4, 0.0}, {-0.2, 0.2}, {0.0, 0.4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tree list(pam_xyz_matrix(c.surface, c.levels, c.centre, c.top, c.extend));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_STREQ(tree_name(list.get()), "xyzpams");
    ASSERT_EQ(slice_count(list.get()), int64_t(c.windows.size()));
    for (size_t k = 0; k < c.windows.size(); ++k) {
      stateye_pdf *slice = pam_slice_at(list.get(), int64_t(k));
      const auto [lo, hi] = volt_range(slice);
      EXPECT_NEAR(lo, c.windows[k].first, 1e-12) << k;
      EXPECT_NEAR(hi, c.windows[k].second, 1e-12) << k;
      EXPECT_EQ(tlmx_rows(slice), 4);  // every time position
    }
  }
  // Rows the extension added hold 0.
  Tree extended(pam_xyz_matrix(narrow.get(), 4, &zero, 0.3, 1));
  tlmx *bottom = stateye_pdf_surface(pam_slice_at(extended.get(), 0));
  EXPECT_EQ(tlmx_get(bottom, 0, 1), 0.0);
  EXPECT_EQ(tlmx_get(bottom, 5, 1), 1.0);

  for (int64_t levels : {int64_t{1}, int64_t{65}})
    EXPECT_EQ(pam_xyz_matrix(wide.get(), levels, &zero, 0.3, 0), nullptr) << levels;
  EXPECT_EQ(pam_xyz_matrix(wide.get(), 4, &zero, -0.3, 0), nullptr);  // top below the centre
  EXPECT_EQ(pam_xyz_matrix(wide.get(), 4, &zero, NAN, 0), nullptr);
  EXPECT_EQ(pam_xyz_matrix(nullptr, 4, &zero, 0.3, 0), nullptr);
}

TEST(PamSlicesSum, AddsEveryFollowingSliceIntoTheFirst) {
  Released<tlmx> pdf(surface_of(-0.5, 0.01, 101, 3, [](double v) { return v + 1; }));
  const double zero = 0.0;
  Tree slices(pam_xyz_matrix(pdf.get(), 4, &zero, 0.3, 0));
  Tree merged(pam_xyz_matrix(pdf.get(), 4, &zero, 0.3, 0));
  ASSERT_EQ(pam_slices_sum(merged.get()), 1);
  tlmx *sum = stateye_pdf_surface(pam_slice_at(merged.get(), 0));
  for (int32_t r = 0; r < tlmx_rows(sum); ++r) {
    double expected = 0;
    for (int64_t k = 0; k < 3; ++k)
      expected += tlmx_get(stateye_pdf_surface(pam_slice_at(slices.get(), k)), r, 2);
    EXPECT_NEAR(tlmx_get(sum, r, 2), expected, 1e-12) << r;
    EXPECT_EQ(tlmx_get(sum, r, 0), tlmx_get(stateye_pdf_surface(pam_slice_at(slices.get(), 0)), r,
                                            0));  // the voltage column is the first slice's
  }
  // One slice: nothing to add.
  Tree single(pam_xyz_matrix(pdf.get(), 2, &zero, 0.2, 0));
  Tree single_merged(pam_xyz_matrix(pdf.get(), 2, &zero, 0.2, 0));
  ASSERT_EQ(pam_slices_sum(single_merged.get()), 1);
  EXPECT_EQ(korvex_test::real_rows(stateye_pdf_surface(pam_slice_at(single_merged.get(), 0))),
            korvex_test::real_rows(stateye_pdf_surface(pam_slice_at(single.get(), 0))));
  Tree empty(tree_new_list("xyzpams"));
  EXPECT_EQ(pam_slices_sum(empty.get()), 0);
  EXPECT_EQ(pam_slices_sum(nullptr), 0);
}

TEST(PamTopLevel, MedianOfTheTopLevelsShareOfTheMiddleColumn) {
  // Four equally weighted levels at -0.3, -0.1, 0.1, 0.3 V, each a three-bin hill of weights
  // (below, at, above) the level: the row whose mass at or above it is nearest 1/8 of the total,
  // a tie going to the higher row.
  struct Case {
    const char *what;
    double below, at, above, top;
  } cases[] = {
      {"lopsided hill: its median row", 1, 2, 0.5, 0.3},
      {"symmetric hill: the tie goes one bin up", 1, 2, 1, 0.31},
      {"spikes: the tie goes one bin up", 0, 1, 0, 0.31},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto four_levels = [&](double v) {
      double p = 0;
      for (double level : {-0.3, -0.1, 0.1, 0.3}) {
        const double d = v - level;
        p += std::fabs(d) < 0.005 ? c.at : std::fabs(d) < 0.015 ? (d < 0 ? c.below : c.above) : 0;
      }
      return p;
    };
    Released<tlmx> pdf(surface_of(-0.5, 0.01, 101, 5, four_levels));
    double top = 0;
    ASSERT_EQ(pam_top_level(pdf.get(), 4, &top), 1);
    EXPECT_NEAR(top, c.top, 1e-12);
  }
  double top = 0;
  Released<tlmx> spike(
      surface_of(-0.5, 0.01, 101, 5, [](double v) { return std::fabs(v) < 0.005 ? 1.0 : 0.0; }));
  EXPECT_EQ(pam_top_level(spike.get(), 2, &top), 1);
  EXPECT_EQ(pam_top_level(spike.get(), 1, &top), 0);
  EXPECT_EQ(pam_top_level(spike.get(), 65, &top), 0);
  Released<tlmx> empty(surface_of(-0.5, 0.01, 101, 5, [](double) { return 0.0; }));
  EXPECT_EQ(pam_top_level(empty.get(), 4, &top), 0);
  Released<tlmx> broken(surface_of(-0.5, 0.01, 101, 5, [](double) { return NAN; }));
  EXPECT_EQ(pam_top_level(broken.get(), 4, &top), 0);
}

TEST(PamXyzMerge, IsiFreePam4EyeGivesThreeSlicesWithLevelsAtAQuarterAndThreeQuarters) {
  Eye eye(pam4_eye(4, 0.005));
  ASSERT_NE(density_with_stats(eye.get()), nullptr);
  EXPECT_EQ(pam_level_count(eye.get()), 4);
  double high = 0, low = 0;
  ASSERT_EQ(eye_window(eye.get(), &high, &low), 1);
  const double bin = (high - low) / 255;
  const double levels[4] = {-0.3, -0.1, 0.1, 0.3};
  for (const char *name : {kPamSlicesIsi, kPamSlicesJn}) {
    SCOPED_TRACE(name);
    tnode *list = eye_pam_slices(eye.get(), name);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(slice_count(list), 3);
    for (int64_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      stateye_pdf *slice = pam_slice_at(list, k);
      EXPECT_EQ(eye_bitp_of(slice), 16);
      tlmx *s = stateye_pdf_surface(slice);
      const int32_t rows = tlmx_rows(s);
      const auto [lower, upper] = half_peaks_of(slice);
      EXPECT_NEAR(lower, (rows - 1) / 4.0, 2.0);
      EXPECT_NEAR(upper, 3 * (rows - 1) / 4.0, 2.0);
      EXPECT_NEAR(tlmx_get(s, lower, 0), levels[k], 2 * bin);
      EXPECT_NEAR(tlmx_get(s, upper, 0), levels[k + 1], 2 * bin);
    }
  }
  // The merged eye superposes the three: all of their mass in its first slice, the levels of all
  // three again at a quarter and three quarters of it.
  for (const auto &[plain, merged] : {std::pair{kPamSlicesIsi, kPamSlicesIsiMerged},
                                      std::pair{kPamSlicesJn, kPamSlicesJnMerged}}) {
    SCOPED_TRACE(merged);
    tnode *parts = eye_pam_slices(eye.get(), plain), *sum = eye_pam_slices(eye.get(), merged);
    ASSERT_EQ(slice_count(sum), 3);
    double mass = 0;
    for (int64_t k = 0; k < 3; ++k) mass += value_sum(pam_slice_at(parts, k));
    stateye_pdf *first = pam_slice_at(sum, 0);
    EXPECT_NEAR(value_sum(first), mass, 1e-6 * mass);
    EXPECT_EQ(eye_bitp_of(first), 16);
    const auto [lower, upper] = half_peaks_of(first);
    const int32_t rows = tlmx_rows(stateye_pdf_surface(first));
    EXPECT_NEAR(lower, (rows - 1) / 4.0, 2.0);
    EXPECT_NEAR(upper, 3 * (rows - 1) / 4.0, 2.0);
  }
  // The statistical result of a PAM4 eye is the first sub-eye of the jitter-and-noise density.
  EXPECT_EQ(eye_ber_slice_current(eye.get()),
            pam_slice_at(eye_pam_slices(eye.get(), kPamSlicesJn), kPamLevelSlot));
  // A surface that gives no slices drops the lists of its kind, so no stale sub-eye is read.
  Released<tlmx> empty(surface_of(-0.5, 0.01, 101, 4, [](double) { return 0.0; }));
  EXPECT_EQ(pam_xyz_merge(eye.get(), empty.get(), 1), 0);
  EXPECT_EQ(eye_pam_slices(eye.get(), kPamSlicesJn), nullptr);
  EXPECT_EQ(eye_pam_slices(eye.get(), kPamSlicesJnMerged), nullptr);
  EXPECT_NE(eye_pam_slices(eye.get(), kPamSlicesIsi), nullptr);
}

TEST(PamXyzMerge, VariantOneContourReadsTheSelectedLevelsSlice) {
  Eye eye(pam4_eye(4, 0.005));
  Mx contour(eye_contour_ber1(eye.get(), 1e-6));
  ASSERT_NE(contour.get(), nullptr);
  stateye_pdf *slice = eye_ber_slice_current(eye.get());
  ASSERT_NE(slice, nullptr);
  Mx surface(stateye_hbath_log(slice, eye_param_number(eye.get(), "trimber"),
                               eye_param_number(eye.get(), "bathtub_ber_min")));
  Mx expected(eye_contour_extract_lber(surface.get(), -6));
  ASSERT_NE(expected.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(contour.get()), korvex_test::real_rows(expected.get()));
  // The bottom sub-eye lies between -0.3 and -0.1 V.
  const int32_t middle = tlmx_rows(contour.get()) / 2;
  EXPECT_LT(tlmx_get(contour.get(), middle, 1), -0.1);
  EXPECT_GT(tlmx_get(contour.get(), middle, 4), -0.3);
  EXPECT_EQ(eye_ber_v1(eye.get()), nullptr);  // nothing kept
}

// ISI-free PAM3 of levels -a, 0 and a, spb samples to a symbol, from a PRBS7 (two bits to a
// symbol, 3 folded onto 0).
std::vector<double> pam3_wave(int64_t uis, int64_t spb, double a) {
  std::vector<double> wave;
  uint8_t state = 0x7f;
  auto bit = [&] {
    const int b = ((state >> 6) ^ (state >> 5)) & 1;
    state = uint8_t(((state << 1) | b) & 0x7f);
    return b;
  };
  for (int64_t ui = 0; ui < uis; ++ui) {
    const int symbol = (2 * bit() + bit()) % 3;
    wave.insert(wave.end(), size_t(spb), (symbol - 1) * a);
  }
  return wave;
}

// The slices are centred on the mid of the eye's levels, not on the middle of the surface's axis,
// and topped by the levels the eye's own CDR found when it has one, else by the surface's top
// level: on a surface over -1 .. 1.4 V (middle 0.2 V) whose top level lies far above the eye's.
TEST(PamXyzMerge, SlicesAreCentredOnTheEyesMidAndToppedByItsOwnClocksLevels) {
  Released<tlmx> surface(surface_of(-1.0, 0.01, 241, 4, [](double) { return 1.0; }));
  struct Case {
    const char *what;
    int64_t levels;
    bool own_cdr;
  } cases[] = {{"PAM3: the eye's own CDR gives the top level", 3, true},
               {"PAM4: no own CDR, the surface gives it", 4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eye eye(eye_new(16e-12, 0, 1e-12, 100, 256, 0));
    ASSERT_EQ(eye_set_levels(eye.get(), real_matrix({{double(c.levels)}})), 1);
    const std::vector<double> wave =
        c.levels == 3 ? pam3_wave(2000, 16, 0.4) : pam4_wave(2000, 16, 0.1);
    for (size_t i = 0; i < wave.size(); ++i)
      eye_add_sample_resampled(eye.get(), int64_t(i), wave[i]);
    ASSERT_EQ(eye_own_cdr(eye.get()) != nullptr, c.own_cdr);
    const double mid = eye_mid(eye.get());
    EXPECT_NEAR(mid, 0.0, 1e-12);  // the levels lie symmetric about 0 V
    double top = 0;
    if (c.own_cdr) {
      arr *levels = cdr_levels_copy(eye_own_cdr(eye.get()));
      ASSERT_NE(levels, nullptr);
      top = arr_get(levels, arr_row_hi(levels), 0);
      arr_free(levels);
      EXPECT_NEAR(top, 0.4, 0.02);  // the CDR found the top level
    } else {
      ASSERT_EQ(pam_top_level(surface.get(), c.levels, &top), 1);
      EXPECT_GT(top, 0.8);
    }
    ASSERT_EQ(pam_xyz_merge(eye.get(), surface.get(), 0), 1);
    tnode *list = eye_pam_slices(eye.get(), kPamSlicesIsi);
    ASSERT_EQ(slice_count(list), c.levels - 1);
    const double bottom = 2 * mid - top, spacing = (top - bottom) / double(c.levels - 1);
    for (int64_t k = 0; k + 1 < c.levels; ++k) {
      const auto [low, high] = volt_range(pam_slice_at(list, k));
      EXPECT_NEAR(low, bottom + double(k) * spacing - spacing / 2, 0.01) << k;
      EXPECT_NEAR(high, bottom + double(k + 1) * spacing + spacing / 2, 0.01) << k;
    }
  }
}

TEST(PamXyzMerge, TwoLevelsGiveOneSliceAndTheEyesOwnResult) {
  struct Case {
    const char *what;
    double levels;   // 0: no PAM matrix
    int64_t slices;  // 0: no lists
    bool own;        // the statistical result is the eye's own density (else none)
  } cases[] = {{"NRZ eye with a PAM matrix of 2", 2, 1, true},
               {"a level count below 2 reads 2", -5, 1, true},
               {"no PAM matrix", 0, 0, true},
               {"more levels than an eye can have: no slices", 1000, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eye eye(stat_fixture::fed_eye(16));
    if (c.levels != 0) eye_set_pammx(eye.get(), real_matrix({{c.levels}}));
    stat_fixture::give_pulses(eye.get(), 16);
    stateye_pdf *jn = density_with_stats(eye.get());
    ASSERT_NE(jn, nullptr);
    EXPECT_EQ(eye_ber_slice_current(eye.get()), c.own ? jn : nullptr);
    for (const char *name :
         {kPamSlicesIsi, kPamSlicesIsiMerged, kPamSlicesJn, kPamSlicesJnMerged}) {
      tnode *list = eye_pam_slices(eye.get(), name);
      EXPECT_EQ(slice_count(list), c.slices) << name;
    }
    if (!c.slices) continue;
    EXPECT_EQ(
        korvex_test::real_rows(stateye_pdf_surface(pam_slice_at(
            eye_pam_slices(eye.get(), kPamSlicesJn), 0))),
        korvex_test::real_rows(stateye_pdf_surface(pam_slice_at(
            eye_pam_slices(eye.get(), kPamSlicesJnMerged), 0))));
  }
  EXPECT_EQ(pam_xyz_merge(nullptr, nullptr, 0), 0);
  EXPECT_EQ(eye_pam_slices(nullptr, kPamSlicesJn), nullptr);
  EXPECT_EQ(eye_ber_slice_current(nullptr), nullptr);
}

}  // namespace
