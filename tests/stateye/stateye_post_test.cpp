/*
 * Checks the step that turns an accumulated eye and its statistical pulses into two densities kept
 * on the eye: the through density and the two-UI density with jitter. Most cases feed an eye with
 * an NRZ wave, give it pulses, set options, and only then call density_with_stats. That order
 * matters, because a finished result is kept and later settings do not change it. Expected tables
 * come from running the underlying density functions directly. The last cases cover the helpers
 * for weight lists, profiles and two-UI tables.
 */
#include "stateye/stateye_post.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx_text.h"
#include "stat_eye_fixture.h"
#include "stateye/eye_results.h"
#include "stateye/param_format.h"
#include "stateye/stateye_mx.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Eye = Released<eye_acc>;
using Tree = Released<tnode>;

TEST(StateyePost, ComputedOnceEvenAfterSettingsChange) {
  Eye eye(stat_fixture::fed_eye(16));
  stat_fixture::give_pulses(eye.get(), 16);
  stateye_pdf *first = density_with_stats(eye.get());
  ASSERT_NE(first, nullptr);
  // This jitter would alter the density if it were computed again. Getting the same pointer back
  // shows that the stored result is reused. The eye keeps ownership of it, so the test never
  // releases it.
  eye_set_jitter_ber(eye.get(), 0.05, 0, 0, 0);
  EXPECT_EQ(density_with_stats(eye.get()), first);
  EXPECT_EQ(eye_density_isijn(eye.get()), first);
  EXPECT_NE(eye_density_isi(eye.get()), nullptr);
}

TEST(StateyePost, WithoutJitterTheJnDensityIsTheTwoUiExtension) {
  Eye eye(stat_fixture::fed_eye(16));
  stat_fixture::give_pulses(eye.get(), 16);
  stateye_pdf *jn = density_with_stats(eye.get());
  ASSERT_NE(jn, nullptr);
  Mx through(eye_density_table(eye.get()));
  // Two UIs of 16 samples give 32 positions, from -1 up to one step short of 1.
  ASSERT_EQ(tlmx_rows(jn), 32);
  EXPECT_DOUBLE_EQ(tlmx_get(jn, 0, 0), -1.0);
  EXPECT_DOUBLE_EQ(tlmx_get(jn, 31, 0), 1.0 - 1.0 / 16);
  tlmx *js = stateye_pdf_surface(jn), *ts = stateye_pdf_surface(through.get());
  for (int32_t r = 0; r < tlmx_rows(ts); r += 7)
    for (int32_t k = 0; k < 16; ++k) {
      // The eye's 16 columns sit unchanged at positions 8 to 23, and the columns before them wrap
      // around: position 0 repeats eye column 8, and position 8 repeats column 0. The extra 1
      // skips the voltage column.
      EXPECT_EQ(tlmx_get(js, r, 8 + k + 1), tlmx_get(ts, r, k + 1)) << r << "," << k;
      EXPECT_EQ(tlmx_get(js, r, k + 1), tlmx_get(ts, r, (k + 8) % 16 + 1)) << r << "," << k;
    }
  // The samples per UI stay 16 although the table covers two UIs.
  EXPECT_EQ(eye_bitp_of(jn), 16);
}

TEST(StateyePost, MissingPulsesLeaveTheJnSlotEmpty) {
  Eye eye(stat_fixture::fed_eye(16));
  // A failed attempt must not count as computed, otherwise the pulses given below would come too
  // late.
  EXPECT_EQ(density_with_stats(eye.get()), nullptr);
  EXPECT_EQ(eye_jn_slot(eye.get()), nullptr);
  EXPECT_NE(eye_isi_slot(eye.get()), nullptr);  // the through slot still gets the eye density
  stat_fixture::give_pulses(eye.get(), 16);
  EXPECT_NE(density_with_stats(eye.get()), nullptr);  // the next call tries again
}

TEST(StateyePost, ResampledRerunGivesBothDensities) {
  // bitp_resample_size 2 x 16: the through density of the rerun, on 32 time positions, is kept.
  Eye eye(eye_new(16, 1, 1, 100, 64, 2.0));
  const std::vector<double> wave = stat_fixture::nrz_wave(400, 16);
  for (size_t i = 0; i < wave.size(); ++i) eye_add_sample(eye.get(), int64_t(i), wave[i]);
  stat_fixture::give_pulses(eye.get(), 16);
  stateye_pdf *jn = density_with_stats(eye.get());
  ASSERT_NE(jn, nullptr);
  stateye_pdf *through = eye_isi_slot(eye.get());
  ASSERT_NE(through, nullptr);
  EXPECT_EQ(tlmx_rows(through), 32);
  EXPECT_EQ(eye_bitp_of(through), 32);
  // The rerun has 32 positions per UI, so the two-UI density has 64.
  EXPECT_EQ(tlmx_rows(jn), 64);
  Mx resampled(eye_density_resampled(eye.get()));
  // A tolerance of 0: the kept through density must equal a direct resampled one value for value.
  korvex_test::expect_near_rows(korvex_test::real_rows(stateye_pdf_surface(through)),
                                korvex_test::real_rows(stateye_pdf_surface(resampled.get())), 0);
}

TEST(StateyePost, ColumnNormalisationOnlyWhenAsked) {
  struct Case {
    int flag;  // -1: never set
    bool unit_sums;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {7, true}};
  // Leaving the flag unset acts like 0, and 7 acts like 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    Eye eye(stat_fixture::fed_eye(16));
    stat_fixture::give_pulses(eye.get(), 16);
    if (c.flag >= 0) {
      ASSERT_EQ(eye_set_density_col_normalize(eye.get(), c.flag), 1);
    }
    ASSERT_NE(density_with_stats(eye.get()), nullptr);
    // The flag has to reach both stored densities, not just the one that is returned.
    for (stateye_pdf *pdf : {eye_isi_slot(eye.get()), eye_jn_slot(eye.get())}) {
      tlmx *surface = stateye_pdf_surface(pdf);
      ASSERT_NE(surface, nullptr);
      // Starts at column 1 because column 0 holds the voltages, which are not part of the mass.
      for (int32_t col = 1; col < tlmx_cols(surface); ++col) {
        double sum = 0;
        for (int32_t r = 0; r < tlmx_rows(surface); ++r) sum += tlmx_get(surface, r, col);
        if (c.unit_sums) {
          EXPECT_NEAR(sum, 1.0, 1e-12) << col;
        } else {
          EXPECT_GT(sum, 100.0) << col;  // the counts of 400 UI
        }
      }
    }
  }
  EXPECT_EQ(eye_set_density_col_normalize(nullptr, 1), 0);
}

TEST(StateyePost, ReceiverJitterTableAloneConvolves) {
  Eye eye(stat_fixture::fed_eye(16));
  stat_fixture::give_pulses(eye.get(), 16);
  // The offsets are one sample of a 16-sample UI, so the weights fall exactly on the time grid. No
  // other jitter is set.
  Mx table(real_matrix({{-1.0 / 16, 0.25}, {0, 0.5}, {1.0 / 16, 0.25}}));
  eye_set_rj_weights(eye.get(), table.get());
  stateye_pdf *jn = density_with_stats(eye.get());
  ASSERT_NE(jn, nullptr);
  Mx through(eye_density_table(eye.get()));
  // The expected density repeats the steps by hand: the eye's table is extended to two UIs and
  // then convolved along time with the receiver table.
  Mx two_ui(density_recentre_2ui(through.get()));
  Mx expected(stateye_pdf_convolve(two_ui.get(), table.get(), 0));
  ASSERT_NE(expected.get(), nullptr);
  korvex_test::expect_near_rows(korvex_test::real_rows(stateye_pdf_surface(jn)),
                                korvex_test::real_rows(stateye_pdf_surface(expected.get())), 1e-9);
}

TEST(StateyePost, WeightListsGetTheEyeResolution) {
  // A bit period of 32 at step 1 makes 32 samples per UI, the resolution expected in the lists.
  Eye eye(eye_new(32, 1, 1, 100, 0, 0));
  // Both entries already carry a res, 7 and 3, so the loop below shows that existing values are
  // replaced, whether or not the entry has a Format.
  Tree list(tree_parse("(xweights_ami (Rx_Rj (res 7) (Format Gaussian 0 0.01)) (Rx_Dj (res 3)))"));
  ASSERT_EQ(weights_set_res(eye.get(), list.get()), 1);
  tnode *cursor = nullptr;
  int entries = 0;
  for (tnode *entry = tree_first_value(list.get(), &cursor); entry;
       entry = tree_next_value(&cursor)) {
    EXPECT_STREQ(tree_value_text(tree_find_child(entry, "res")), "32");
    ++entries;
  }
  EXPECT_EQ(entries, 2);
  ASSERT_EQ(weights_set_dx(list.get(), 0.00125), 1);
  EXPECT_STREQ(tree_value_text(tree_find_child2(list.get(), "Rx_Dj", "dx")), "0.00125");

  // The resolution puts a jitter distribution on the eye's grid of 1 / 32 UI.
  Tree jitter(tree_parse("(xweights_ami (Rx_Rj (Format Gaussian 0 0.05)))"));
  ASSERT_EQ(weights_set_res(eye.get(), jitter.get()), 1);
  tnode *entry_cursor = nullptr;
  // The spacing of the first two rows is the grid step, which now follows from the res just
  // written.
  Mx table(param_format_table(tree_first_value(jitter.get(), &entry_cursor), 0));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_NEAR(tlmx_get(table.get(), 1, 0) - tlmx_get(table.get(), 0, 0), 1.0 / 32, 1e-15);
}

TEST(StateyePost, ProfilesAndTwoUiTable) {
  Mx y(real_matrix({{1}, {2}, {3}, {4}}));
  // The index is divided by the number of rows, so four values sit at 0, 0.25, 0.5 and 0.75.
  Mx table(profile_table(y.get(), 0, 1));
  EXPECT_EQ(korvex_test::real_rows(table.get()), (Rows{{0, 1}, {0.25, 2}, {0.5, 3}, {0.75, 4}}));
  EXPECT_STREQ(tree_name(tlmx_labels(table.get())), "x");

  Mx m(real_matrix({{-1, 1, 2, 3, 4}, {1, 5, 6, 7, 8}}));
  // With no jitter the table is returned with its original one-UI width.
  Mx copy(density_jitter_2ui_table(m.get(), 0, 0));
  EXPECT_EQ(korvex_test::real_rows(copy.get()), korvex_test::real_rows(m.get()));
  Mx smeared(density_jitter_2ui_table(m.get(), 0.1, 0));
  ASSERT_NE(smeared.get(), nullptr);
  // Two UIs of four positions plus the voltage column make 9. The labels run from -1 in steps of
  // 0.25, so the eighth is 0.75.
  EXPECT_EQ(tlmx_cols(smeared.get()), 9);
  EXPECT_STREQ(korvex_test::take(tlmx_label_at(tlmx_labels(smeared.get()), 1)).c_str(), "-1");
  EXPECT_STREQ(korvex_test::take(tlmx_label_at(tlmx_labels(smeared.get()), 8)).c_str(), "0.75");

  Mx two(density_extend_2ui(m.get(), nullptr));
  // The voltage is dropped and the row 1, 2, 3, 4 is repeated starting half a UI in.
  EXPECT_EQ(korvex_test::real_rows(two.get())[0], (std::vector<double>{3, 4, 1, 2, 3, 4, 1, 2}));
  Mx axis(axis_centred(4, 0.5));
  // Position k is (k - 4 / 2) * 0.5, which puts 0 at index 2.
  EXPECT_EQ(korvex_test::real_rows(axis.get()), (Rows{{-1}, {-0.5}, {0}, {0.5}}));
}

}  // namespace
