/*
 * Checks the statistical-eye driver, which works from pulses alone; no wave is fed to these eyes.
 * stateye_run computes the first densities and hangs them as a named list on the eye, then
 * stateye_run_jitter and stateye_run_ber add their results to that list. Each step builds on what
 * the earlier ones left there, so the tests also leave out or remove an entry to see what still
 * gets through. The last cases exercise the numeric helpers on small matrices.
 */
#include "stateye/stateye_run.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/xyz.h"
#include "stat_eye_fixture.h"
#include "stateye/bit_pulse.h"
#include "stateye/density.h"
#include "stateye/eye_results.h"
#include "stateye/isi_dist.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Eye = Released<eye_acc>;
using Tree = Released<tnode>;

// The entries expected after stateye_run_ber, once the density with jitter is in the list.
const char *const kBerNames[] = {"ber3d", "pdf2j", "eyectr", "xyz_pdf2j", "xyz_lber",
                                 "jltub", "jrtub", "nltub",  "nrtub"};

TEST(StateyeRun, DriverStepsHangTheirResultsOnTheEye) {
  Eye eye(eye_new(16, 1, 1, 100, 64, 0));
  stat_fixture::give_pulses(eye.get(), 16);
  eye_set_vnoise(eye.get(), 0.02, 0);
  tnode *list = stateye_run(eye.get());
  ASSERT_NE(list, nullptr);
  // The list belongs to the eye. The later steps return this same pointer, and the test must not
  // release it.
  EXPECT_EQ(eye_stat(eye.get()), list);
  for (const char *name : {"pul", "pdf", "vscale", "xyz_pdf2"})
    EXPECT_NE(stateye_get_mx(list, name), nullptr) << name;
  EXPECT_EQ(stateye_run_jitter(eye.get()), list);
  ASSERT_NE(stateye_get_mx(list, "pdfj"), nullptr);
  EXPECT_EQ(stateye_run_ber(eye.get()), list);
  for (const char *name : kBerNames) EXPECT_NE(stateye_get_mx(list, name), nullptr) << name;
  // The eye density now comes from the statistical result.
  Mx table(eye_density_table(eye.get()));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_cols(stateye_pdf_surface(table.get())),
            tlmx_cols(stateye_pdf_surface(stateye_get_mx(list, "xyz_pdf2"))));
}

TEST(StateyeRun, BerStepsAfterAMissingResultStayOnTheEyesList) {
  Eye eye(eye_new(16, 1, 1, 100, 64, 0));
  stat_fixture::give_pulses(eye.get(), 16);
  tnode *list = stateye_run(eye.get());
  ASSERT_NE(list, nullptr);
  // No "pdfj": every step yields nothing, and the list returned is still the eye's own.
  EXPECT_EQ(stateye_run_ber(eye.get()), list);
  // Supplies the "pdfj" that was absent above, so that only the removal of "vscale" limits the
  // next run.
  ASSERT_NE(stateye_run_jitter(eye.get()), nullptr);
  // A "vscale" that fits no density: the steps that need it are skipped, the others land.
  tnode *vscale = tree_find_child(list, "vscale");
  tree_remove(list, vscale);
  EXPECT_EQ(stateye_run_ber(eye.get()), list);
  EXPECT_EQ(eye_stat(eye.get()), list);
  EXPECT_NE(stateye_get_mx(list, "pdf2j"), nullptr);
  EXPECT_NE(stateye_get_mx(list, "jltub"), nullptr);
  // This result appears in the previous test, where "vscale" is present, so its absence here comes
  // from the removal.
  EXPECT_EQ(stateye_get_mx(list, "xyz_pdf2j"), nullptr);
}

TEST(StateyeRun, NothingBelowOneSamplePerUiOrWithoutPulse) {
  Eye eye(eye_new(16, 1, 1, 100, 64, 0));
  stat_fixture::give_pulses(eye.get(), 16);
  // Set directly on the eye after the pulses are in place, so the sample count alone makes the
  // three steps give up.
  eye.get()->spb = 0;  // "bitp" of 0.5 reads as integer 0 alike
  EXPECT_EQ(stateye_run(eye.get()), nullptr);
  EXPECT_EQ(stateye_run_jitter(eye.get()), nullptr);
  EXPECT_EQ(stateye_run_ber(eye.get()), nullptr);
  EXPECT_EQ(eye_stat(eye.get()), nullptr);
  eye.get()->spb = 16;
  // The opposite case: a valid sample count, but no pulses given.
  Eye bare(eye_new(16, 1, 1, 100, 64, 0));
  EXPECT_EQ(stateye_run(bare.get()), nullptr);
  EXPECT_EQ(eye_stat(bare.get()), nullptr);
}

TEST(StateyeRun, NonFinitePulsesOrNoiseGiveNoResults) {
  const double nan = std::nan(""), inf = INFINITY;
  for (double bad : {nan, inf}) {
    SCOPED_TRACE(bad);
    Eye eye(eye_new(16, 1, 1, 100, 64, 0));
    // An earlier run's list is replaced by none.
    stat_fixture::give_pulses(eye.get(), 16);
    // Puts a list on the eye first. Without it, the null check after the bad run would hold even
    // if stale results were kept.
    ASSERT_NE(stateye_run(eye.get()), nullptr);
    Rows rows;
    // One bad sample at index 20 of 96 is enough to reject the whole pulse.
    for (int k = 0; k < 6 * 16; ++k)
      rows.push_back({double(k), k == 20 ? bad : std::exp(-k / 16.0)});
    Mx narpul(real_matrix(rows));
    eye_set_stat_pulses(eye.get(), narpul.get(), real_matrix({{16}}), nullptr, nullptr);
    EXPECT_EQ(stateye_run(eye.get()), nullptr);
    EXPECT_EQ(eye_stat(eye.get()), nullptr);
    EXPECT_EQ(stateye_run_jitter(eye.get()), nullptr);
    EXPECT_EQ(stateye_run_ber(eye.get()), nullptr);
  }
  // Noise that is not finite gives no "pdfj".
  Eye eye(eye_new(16, 1, 1, 100, 64, 0));
  stat_fixture::give_pulses(eye.get(), 16);
  // The noise enters only in the jitter step, so stateye_run still succeeds and its list stays on
  // the eye without "pdfj".
  eye_set_vnoise(eye.get(), inf, 0);
  tnode *list = stateye_run(eye.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(stateye_run_jitter(eye.get()), nullptr);
  EXPECT_EQ(stateye_get_mx(list, "pdfj"), nullptr);
}

TEST(StateyeRun, NopdffixKeepsTheIsiDensity) {
  Eye eye(eye_new(16, 1, 1, 100, 64, 0));
  stat_fixture::give_pulses(eye.get(), 16);
  Tree stat(tree_parse("(stat (nopdffix))"));
  eye_set_stat_node(eye.get(), stat.get());
  tnode *list = stateye_run(eye.get());
  ASSERT_NE(list, nullptr);
  // Keeps the parameters alive for the rest of the test, because bits and the narrow pulse are
  // used from this tree.
  Tree params(eye_params_tree(eye.get()));
  tlmx *bits = stateye_get_mx(params.get(), "bitpmx");
  Mx pulse(bit_pulse_response(stateye_get_mx(params.get(), "narpul"), bits, nullptr, nullptr));
  Mx indices(mx_fill(1, 1, double(peak_index(pulse.get()))));
  tlmx *axis = nullptr;
  // Rebuilds the density by hand, from narrow pulse to bit response to peak position to ISI
  // distribution, with the 64 bins given to eye_new. The driver's "pdf" must match it exactly.
  Mx density(
      isi_dist_eye_noxt(pulse.get(), bits, indices.get(), 64, 1, nullptr, &axis, 1.05, 0, nullptr));
  // The axis comes back through the pointer argument as a separate matrix and needs its own owner.
  Mx owned_axis(axis);
  EXPECT_EQ(korvex_test::real_rows(stateye_get_mx(list, "pdf")),
            korvex_test::real_rows(density.get()));
}

TEST(StateyeRun, HalfMassAndThresholdCrop) {
  Mx a(real_matrix({{1, 1, 2}}));
  // The index counts from 0 and is the first whose running sum exceeds half the total. For 1, 1, 2
  // the sums are 1, 2, 4 and half is 2, so index 1 only reaches it and index 2 is returned. For 1,
  // 2, 1 the sum 3 already exceeds 2 at index 1.
  EXPECT_EQ(half_mass_index(a.get(), 1), 2);
  Mx b(real_matrix({{1, 2, 1}}));
  EXPECT_EQ(half_mass_index(b.get(), 1), 1);

  Rows rows(8, std::vector<double>(2, 0.1));
  // Only rows 2 and 5 rise above the threshold of 0.5. The rows between them are filled by
  // straight lines, 1, 2, 3, 4 in the first column, and those outside become 0.
  rows[2] = {1, 2};
  rows[5] = {4, 5};
  Mx m(real_matrix(rows));
  double fraction = 0;
  Mx cropped(eye_threshold_crop(m.get(), 0.5, &fraction));
  ASSERT_NE(cropped.get(), nullptr);
  EXPECT_EQ(korvex_test::real_rows(cropped.get()),
            (Rows{{0, 0}, {0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 0}, {0, 0}}));
  EXPECT_DOUBLE_EQ(fraction, 2.0 / 3);
  EXPECT_EQ(eye_threshold_crop(m.get(), 0, nullptr), nullptr);
}

TEST(StateyeRun, CentreAxisMovesThePeaksToTheMiddle) {
  Mx m(real_matrix({{0, 5, 0, 0, 0, 0, 5, 0}}));
  int32_t row = 0;
  Mx centred(eye_centre_axis(m.get(), &row, 0, 0, 1, 0));
  ASSERT_NE(centred.get(), nullptr);
  // Half peaks at 2 and 7 (1-based): centre 4 moves to 8 / 2.
  EXPECT_EQ(korvex_test::real_rows(centred.get()), korvex_test::real_rows(m.get()));
  // The same peaks one column earlier, at 1 and 6 counted from 1. Their centre is 3, so a shift of
  // 1 brings it to 4 and reproduces m.
  Mx shifted(real_matrix({{5, 0, 0, 0, 0, 5, 0, 0}}));
  Mx back(eye_centre_axis(shifted.get(), &row, 0, 0, 1, 0));
  EXPECT_EQ(korvex_test::real_rows(back.get()), korvex_test::real_rows(m.get()));  // shift 1
  EXPECT_EQ(eye_centre_axis(m.get(), &row, 0, 9, 1, 1), nullptr);  // required peaks missing
}

TEST(StateyeRun, ResampleThroughRunningSumsKeepsMass) {
  Rows surface;
  for (int r = 0; r < 5; ++r) surface.push_back({r * 0.25, 1, 2});
  Released<tlmx> table(stat_fixture::pdf_of({0, 1}, surface));
  // Going from 5 to 9 voltage rows spreads the mass over more bins. The second value column holds
  // 5 * 2 = 10 before and must still hold 10 after.
  Mx resampled(xyz_resample_cdf(table.get(), 9, 1));
  ASSERT_NE(resampled.get(), nullptr);
  tlmx *s = xyz_surface(resampled.get());
  ASSERT_EQ(tlmx_rows(s), 9);
  double total = 0;
  for (int32_t r = 0; r < 9; ++r) total += tlmx_get(s, r, 2);
  EXPECT_NEAR(total, 10, 1e-12);
  // A single row spans no voltage range to resample onto, so the call returns null.
  EXPECT_EQ(xyz_resample_cdf(table.get(), 1, 1), nullptr);
  // Resampling a table onto its own voltages must give its values back.
  Mx onto(pdf_resample_cdf(table.get(), table.get(), 1));
  korvex_test::expect_near_rows(korvex_test::real_rows(xyz_surface(onto.get())),
                                korvex_test::real_rows(xyz_surface(table.get())), 1e-12);
}

}  // namespace
