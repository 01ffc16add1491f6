/*
 * Feeds eye accumulators with known waveforms and checks what is read back: the extremes and
 * density tables, the closed contour, the parameter tree and the stored result slots. An eye comes
 * from eye_new and then takes samples, or arrives already fed from the fixture; the accessors
 * build their tables from the state gathered so far, so the sample window has to exist before a
 * table can be asked for. Some tests overwrite fields such as trimber, ui_seen or prev_index to
 * reach UI counts that would take too long to feed. The last tests pin ownership: what a slot
 * takes over is freed with the eye.
 */
#include "stateye/eye_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx_text.h"
#include "numerics/xyz.h"
#include "stat_eye_fixture.h"
#include "stateye/eye_contour.h"
#include "stateye/stateye_post.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using Eye = Released<eye_acc>;
using Tree = Released<tnode>;

std::string child_text(tnode *tree, const char *name) {
  const char *text = tree_value_text(tree_find_child(tree, name));
  return text ? text : "<none>";
}

// The table has one row per sample of the UI, with the time in UIs in column 0, so the last of 32
// rows is at 31/32. The contour gets a 33rd row at time 1.0 that repeats the four values of row 0,
// which closes the curve over a full UI.
TEST(EyeResults, ExtremesTableAndClosedContour) {
  Eye eye(stat_fixture::fed_eye(32));
  Mx table(eye_extremes_table(eye.get()));
  ASSERT_NE(table.get(), nullptr);
  ASSERT_EQ(tlmx_rows(table.get()), 32);
  EXPECT_DOUBLE_EQ(tlmx_get(table.get(), 31, 0), 31.0 / 32);
  EXPECT_STREQ(korvex_test::take(tlmx_label_at(tlmx_labels(table.get()), 4)).c_str(), "fmax");
  Mx contour(eye_contour(eye.get()));
  ASSERT_EQ(tlmx_rows(contour.get()), 33);
  EXPECT_DOUBLE_EQ(tlmx_get(contour.get(), 32, 0), 1.0);
  for (int32_t c = 1; c < 5; ++c)
    EXPECT_EQ(tlmx_get(contour.get(), 32, c), tlmx_get(contour.get(), 0, c));

  Eye fresh(eye_new(32, 1, 1, 100, 0, 0));
  EXPECT_EQ(eye_extremes_table(fresh.get()), nullptr);  // no window yet
}

// The eye takes 32 samples per UI but is asked for 64 time points, so the table has 64 rows and
// the time factor is 64 / 32 = 2. The voltage factor stays 1.
TEST(EyeResults, ResampledExtremesTable) {
  Eye eye(eye_new(32, 1, 1, 100, 64, 2.0));
  const std::vector<double> wave = stat_fixture::nrz_wave(300, 32);
  for (size_t i = 0; i < wave.size(); ++i) eye_add_sample(eye.get(), int64_t(i), wave[i]);
  Mx table(eye_extremes_table(eye.get()));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_rows(table.get()), 64);
  EXPECT_DOUBLE_EQ(eye_time_resample_factor(eye.get()), 2.0);
  EXPECT_DOUBLE_EQ(eye_volt_resample_factor(eye.get()), 1.0);
}

TEST(EyeResults, ContourCloseAddsARowOnlyWhenNeeded) {
  struct Case {
    Rows rows;
    int32_t expected_rows;
  } cases[] = {
      {{{-0.5, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {0.5, 5, 6, 7, 8}}, 3},  // spans one UI
      {{{0, 1, 2, 3, 4}, {0.5, 5, 6, 7, 8}}, 3},
  };
  for (const Case &c : cases) {
    Mx table(real_matrix(c.rows));
    Mx closed(contour_close(table.get()));
    ASSERT_EQ(tlmx_rows(closed.get()), c.expected_rows);
    // The first case already runs from -0.5 to 0.5, so its own last row stays last and column 1
    // reads 5. The second ends at 0.5 after starting at 0; a copy of its first row is appended,
    // and column 1 reads 1.
    EXPECT_EQ(korvex_test::real_rows(closed.get())[size_t(c.expected_rows - 1)][1],
              c.rows.size() == 3 ? 5 : 1);
  }
}

TEST(EyeResults, FreshEyeParamsTree) {
  Eye eye(eye_new(32, 1, 1, 100, 0, 0));
  Tree tree(eye_params_tree(eye.get()));
  ASSERT_NE(tree.get(), nullptr);
  EXPECT_STREQ(tree_name(tree.get()), "eyeparams");
  const char *names[] = {"bitp",   "rj",      "dj",    "v_rj",  "v_dj",   "dcoffset",
                         "bathtub_ber_min", "trimber", "v_pts", "dt",    "bitpmx", "pammx",
                         "narpul", "trtfmx",  "delmx"};
  // The cursor carries the iteration state between tree_first_value and tree_next_value, so both
  // calls must share this one variable.
  tnode *cursor = nullptr;
  size_t i = 0;
  for (tnode *child = tree_first_value(tree.get(), &cursor); child;
       child = tree_next_value(&cursor))
    ASSERT_STREQ(tree_name(child), names[i++]);
  // The loop compares the names in order; this count catches a tree that ends before the list
  // does.
  EXPECT_EQ(i, std::size(names));
  EXPECT_EQ(child_text(tree.get(), "bitp"), "32");
  EXPECT_EQ(child_text(tree.get(), "rj"), "0");
  EXPECT_EQ(child_text(tree.get(), "dcoffset"), "0");
  EXPECT_EQ(child_text(tree.get(), "trimber"), "0");  // the setting before the first UI
  EXPECT_EQ(child_text(tree.get(), "v_pts"), "128");
  EXPECT_EQ(child_text(tree.get(), "dt"), "1");
  // The loop above found narpul, so it is present but holds no values, while statxtalk does not
  // appear at all until it is switched on below.
  EXPECT_EQ(tree_value_count(tree_find_child(tree.get(), "narpul")), 0);
  EXPECT_EQ(tree_find_child(tree.get(), "statxtalk"), nullptr);

  // The value has nine significant digits so that the six printed ones, 0.0123457, show the
  // rounding.
  eye_set_jitter_ber(eye.get(), 0.0123456789, 0, 1e-20, 0);
  eye_set_statxtalk(eye.get(), 1);
  Tree again(eye_params_tree(eye.get()));
  EXPECT_EQ(child_text(again.get(), "rj"), "0.0123457");  // "%lg", not the process format
  EXPECT_NE(tree_find_child(again.get(), "statxtalk"), nullptr);
}

// "dcoffset" is the window's mid level; "trimber" the effective trim level once a UI was seen.
TEST(EyeResults, EyeParamsCarryTheMidLevelAndTheEffectiveTrimLevel) {
  Eye eye(eye_new(32, 1, 1, 100, 0, 0));
  // Adding 0.1 to each sample moves the mid level of the wave to 0.1 V, which is what "dcoffset"
  // must show for all the cases below.
  for (double v : stat_fixture::nrz_wave(400, 32)) eye_add_next(eye.get(), v + 0.1);
  ASSERT_GT(eye_ui_seen(eye.get()), 0);
  struct Case {
    double trimber;
    int64_t uis;
    const char *text;
  };
  // Once UIs were seen, the level is the smaller of the setting and one over the UI count. With a
  // setting of 1e-3, 5000 UIs give 1/5000 = 0.0002, which is smaller and wins; 100 UIs give 0.01,
  // so the setting stays.
  const Case cases[] = {
      {0, 0, "0"},          {1e-3, 0, "0.001"},    {-1, 0, "-1"},  // the setting, before a UI
      {0, 1000, "1e-08"},   {-1, 1000, "1e-08"},                   // 1e-8 when not positive
      {0, 200000000, "5e-09"},                                     // one over the UIs, smaller
      {1e-3, 100, "0.001"}, {1e-3, 5000, "0.0002"},
  };
  for (const Case &c : cases) {
    // Both fields are written directly, so that a count such as 200000000 needs no samples.
    eye.get()->trimber = c.trimber;
    eye.get()->ui_seen = c.uis;
    Tree tree(eye_params_tree(eye.get()));
    EXPECT_EQ(child_text(tree.get(), "trimber"), c.text) << c.trimber << " " << c.uis;
    EXPECT_EQ(child_text(tree.get(), "dcoffset"), "0.1");
  }
}

// With four levels over +-0.6 V the first threshold is -0.4 V and the mid 0 V: the relative
// extremes and the density column's range are measured from the mid.
TEST(EyeResults, RelativeTablesAreMeasuredFromTheMidLevel) {
  Eye eye(eye_new(32, 1, 1, 100, 0, 0));
  eye_set_pammx(eye.get(), real_matrix({{4}}));
  eye_add_clock(eye.get(), 0);
  // The level steps up by one every 32 samples and by one more every 160, modulo 4. The sequence
  // therefore starts 0, 1, 2, 3, 0, 2, 3, 0 and has jumps of one and of two levels instead of one
  // repeating ramp.
  for (int64_t i = 0; i < 8000; ++i)
    eye_add_sample(eye.get(), i, -0.6 + 0.4 * double((i / 32 + i / 160) % 4));
  const eye_acc *e = eye.get();
  ASSERT_NEAR(eye_thresholds(e)[0], -0.4, 1e-15);
  const double mid = eye_mid_level(e);
  ASSERT_NEAR(mid, 0.0, 1e-15);
  Mx table(eye_extremes_table(eye.get()));
  ASSERT_NE(table.get(), nullptr);
  // The tracks array holds four runs of 32 bin numbers, track k starting at k * 32. Column k + 1
  // of the table is the voltage of that bin less the mid level; column 0 is the time.
  for (int32_t i = 0; i < 32; ++i)
    for (int32_t k = 0; k < 4; ++k)
      EXPECT_EQ(tlmx_get(table.get(), i, k + 1), eye_bin_volt(e, e->tracks[k * 32 + i]) - mid);
  // Measured from the first threshold, the top level would read 0.6 + 0.4 = 1.0.
  EXPECT_NEAR(tlmx_get(table.get(), 16, 2), 0.6, 0.01);  // the top level, not 1.0
  Mx column(eye_density_column(eye.get(), 16, 0));
  ASSERT_NE(column.get(), nullptr);
  EXPECT_DOUBLE_EQ(tlmx_get(column.get(), 0, 0), eye_bin_volt(e, 0) - mid);
  // With the shift off, the same table gives absolute voltages. Column 2 belongs to track 1, hence
  // the index 32 + 16.
  eye_contour_shift_off(eye.get());
  Mx absolute(eye_extremes_table(eye.get()));
  EXPECT_EQ(tlmx_get(absolute.get(), 16, 2), eye_bin_volt(e, e->tracks[32 + 16]));
}

TEST(EyeResults, ClockHistogramTable) {
  const int64_t counts[9] = {0, 0, 0, 0, 3, 1, 0, 0, 0};  // S = 4: offsets 0 (3x) and 1 (1x)
  // The nine counts stand for offsets -4 to 4, so index 4 is offset 0. Column 0 is the offset over
  // S, 1 / 4 = 0.25; column 1 is the count over the total of 3 + 1, giving 0.75 and 0.25. Offsets
  // without counts get no row.
  Mx table(clkpdf_table(4, counts));
  EXPECT_EQ(korvex_test::real_rows(table.get()), (Rows{{0, 0.75}, {0.25, 0.25}}));
  const int64_t empty[9] = {};
  // Without a single count there is no total to divide by, so no table is made.
  EXPECT_EQ(clkpdf_table(4, empty), nullptr);
}

TEST(EyeResults, TrimLevelAndUniformTime) {
  Eye eye(eye_new(32, 1, 1, 100, 0, 0));
  EXPECT_EQ(eye_trim_level(eye.get()), 0);  // before any sample
  for (int64_t i = 0; i < 32 * 1000; ++i) eye_add_sample(eye.get(), i, i % 64 < 32 ? 0.4 : -0.4);
  // eye_trim_level takes its UI count from prev_index, here 32000000 / 32 = 10^6, whereas the
  // parameter tree follows ui_seen. One over that count is 1e-6: larger than the default 1e-8,
  // which therefore stands, but smaller than the 1e-3 set next.
  eye.get()->prev_index = 32 * 1000000;  // as after 10^6 UIs
  EXPECT_DOUBLE_EQ(eye_trim_level(eye.get()), 1e-8);
  eye.get()->trimber = 1e-3;
  EXPECT_DOUBLE_EQ(eye_trim_level(eye.get()), 1e-6);

  // Times are counted from the first row and spread evenly over the span: (4 - 1) / 2 = 1.5 per
  // step. The middle value is interpolated at the original time 2.5, a quarter of the way from 10
  // to 30, which is 15.
  Mx record(real_matrix({{1, 0}, {2, 10}, {4, 30}}));
  Mx even(table_to_uniform_time(record.get()));
  EXPECT_EQ(korvex_test::real_rows(even.get()), (Rows{{0, 0}, {1.5, 15}, {3, 30}}));
  // Two rows are too few for a result.
  Mx two(real_matrix({{1, 0}, {2, 10}}));
  EXPECT_EQ(table_to_uniform_time(two.get()), nullptr);
}

TEST(EyeResults, DensityTableOfTheCounts) {
  Eye eye(stat_fixture::fed_eye(16));
  Mx table(eye_density_table(eye.get()));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_rows(table.get()), 16);
  EXPECT_DOUBLE_EQ(tlmx_get(table.get(), 0, 0), -0.5);
  EXPECT_EQ(eye_bitp_of(table.get()), 16);
  EXPECT_STREQ(tree_name(xyz_header(table.get())), "volt");
  ASSERT_NE(mx_cval2_get(table.get()), nullptr);
  EXPECT_EQ(mx_cval2_get(table.get())->re, 0);
  double total = 0;
  // Column 0 of the surface is the voltage, so column 1 is phase 0 and its sum must match the
  // density column read for phase 0.
  tlmx *surface = stateye_pdf_surface(table.get());
  for (int32_t r = 0; r < tlmx_rows(surface); ++r) total += tlmx_get(surface, r, 1);
  Mx column(eye_density_column(eye.get(), 0, 0));
  double column_total = 0;
  for (int32_t r = 0; r < tlmx_rows(column.get()); ++r)
    column_total += tlmx_get(column.get(), r, 1);
  EXPECT_EQ(total, column_total);
  EXPECT_GT(total, 0);
}

TEST(EyeResults, SlotsTakeTheirOccupantsOver) {
  Eye eye(eye_new(32, 1, 1, 100, 0, 0));
  // The pointer is kept bare because the slot takes the object over; a wrapper here would release
  // it as well.
  stateye_pdf *pdf = stat_fixture::pdf_of({-0.5, 0, 0.5}, {{0, 1, 2, 3}, {1, 4, 5, 6}});
  ASSERT_EQ(eye_set_ber_v2(eye.get(), pdf), 1);
  obj_release(pdf);  // a generic release of an occupant does nothing
  EXPECT_EQ(eye_ber_v2(eye.get()), pdf);
  EXPECT_EQ(tlmx_get(stateye_pdf_surface(eye_ber_v2(eye.get())), 1, 3), 6);
  // Setting null empties the slot and counts as success; a null eye, below, is refused with 0.
  EXPECT_EQ(eye_set_ber_v2(eye.get(), nullptr), 1);
  EXPECT_EQ(eye_ber_v2(eye.get()), nullptr);
  EXPECT_EQ(eye_set_density_isi(nullptr, nullptr), 0);
}

// Every slot, weight table and list filled, the eye released once: the sanitizer build checks that
// nothing leaks and nothing is freed twice.
TEST(EyeResults, EveryResultSlotFilledIsReleasedWithTheEye) {
  // The eye is held bare because the test releases it itself on its last line.
  eye_acc *eye = stat_fixture::fed_eye(16);
  stat_fixture::give_pulses(eye, 16);
  Mx pam(real_matrix({{2}}));
  // This setter takes its matrix over, so it gets a copy; the setters below are lent the one the
  // test goes on owning.
  eye_set_pammx(eye, tlmx_copy(pam.get()));
  eye_set_rj_weights(eye, pam.get());
  eye_set_rn_weights(eye, pam.get());
  eye_set_aux_table1(eye, pam.get());
  eye_set_aux_table2(eye, pam.get());
  Tree stat(tree_parse("(stat (peakshift 1))"));
  eye_set_stat_node(eye, stat.get());
  Tree entry(tree_parse("(Rx_Rj (Format Gaussian 0 0.01))"));
  eye_add_ami_weights(eye, entry.get(), 0);
  eye_add_ami_weights(eye, entry.get(), 1);
  // The density stays with the eye, unlike the contours below, which belong to the caller and are
  // released on each pass.
  ASSERT_NE(density_with_stats(eye), nullptr);
  for (int variant = 1; variant <= 3; ++variant) {
    Mx c(eye_contour_ber(eye, 1e-6, variant));
    (void)c;
  }
  // The parsed tree is handed over for good, whereas eye_set_stat_node above was given one that
  // the test still owns.
  eye_attach_stat(eye, tree_parse("(stateye)"));
  EXPECT_NE(eye_isi_slot(eye), nullptr);
  EXPECT_NE(eye_jn_slot(eye), nullptr);
  EXPECT_NE(eye_stat(eye), nullptr);
  obj_release(eye_jn_slot(eye));  // does nothing: the slot keeps it
  // Reading the slot after the release would trip the sanitizer if the matrix had been freed.
  EXPECT_NE(tlmx_rows(eye_jn_slot(eye)), 0);
  obj_release(eye);
}

}  // namespace
