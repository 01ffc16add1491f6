// The hybrid statistical run: when it applies, what the stripping removes, the reference pass's
// bit count, the three passes, and the combination of the passes' densities.
#include "engine/run_hybrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/chan_tree.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/xyz.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"
#include "stateye/stateye_pdf.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;
using engine_test::value_of;

namespace {

const char *const kArgs[] = {"tarvik", "top.txt"};

// A hybrid statistical channel whose source stimulus and models are given.
std::string hybrid_tree(const std::string &stimulus, const std::string &extra,
                        const char *controls = "(stat (hybrid))") {
  // The extra text lands inside tx1 after its stimulus, so an "ami" or "vmi" entry passed there
  // belongs to the source, while jitter entries go inside the stimulus through the first argument.
  return std::string("(top (datarate 1e9) (options (controls ") + controls +
         ")) (sources (tx1 (primary) (stimulus (rand) " + stimulus + ") " + extra + ")))";
}

TEST(HybridStripCopy, RemovesEveryJitterNoiseCodeAndGetWaveModel) {
  struct Case {
    std::string tree;
    int removed;
  };
  auto model = [](const char *flag) {
    return std::string("(m.so (Reserved_Parameters (GetWave_Exists ") + flag + ")))";
  };
  // Matching ignores letter case and counts duplicates, so (PJIT) (pjit) gives 2. Of the four
  // models with flags True, 1, TRUE and False, only the first three count. A flag nested below "k"
  // is still found. Two "vmi" entries side by side count once, so the last tree gives 2: one for
  // its "vmi" pair and one for the root's model.
  const std::vector<Case> cases = {
      {hybrid_tree("", ""), 0},
      {hybrid_tree("(pjit (ui 0.1)) (pnoise) (pjlist) (pnlist)", ""), 4},
      {hybrid_tree("(bitgen_jit 0.1) (bitgen_noise 0.1) (bitgen_jit_list) (bitgen_noise_list)", ""),
       4},
      {hybrid_tree("(code 8b10b) (scrambler (x))", ""), 2},
      {hybrid_tree("(PJIT) (pjit)", ""), 2},
      {hybrid_tree("", "(ami " + model("True") + model("1") + model("TRUE") + model("False") + ")"),
       3},
      {hybrid_tree("", "(ami (m.so (k (Reserved_Parameters (GetWave_Exists true)))))"), 1},
      {hybrid_tree("", "(vmi a) (vmi b)"), 1},
      {"(top (options (controls (stat (hybrid)))) (vmi a) (vmi b) (ami " + model("1") +
           ") (sources (t)))",
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tree);
    Tree tree = engine_test::parse(c.tree);
    // Starting at -1 makes the rows that expect 0 fail if the count is not written.
    int removed = -1;
    Tree stripped(hybrid_strip_copy(tree.get(), &removed));
    ASSERT_TRUE(stripped);
    EXPECT_EQ(removed, c.removed);
    // A hybrid run is wanted exactly when the copy would differ from the tree, so this answer has
    // to follow the same rules as the stripping.
    EXPECT_EQ(hybrid_wanted(tree.get()), c.removed > 0 ? 1 : 0);
    // The tree itself is untouched.
    int again = -1;
    // Had the first call stripped its input in place, this second one would find nothing left and
    // report 0.
    Tree second(hybrid_strip_copy(tree.get(), &again));
    EXPECT_EQ(again, c.removed);
  }
}

TEST(HybridWanted, OnlyForStatHybridWithoutTheBlockingControls) {
  const char *const kJitter = "(pjit (ui 0.1))";
  struct Case {
    const char *controls;
    int wanted;
  };
  // The stimulus has jitter in each row, so only the controls decide. Both spellings, (hybrid) as
  // a sublist and hybrid as a plain value, are accepted, and any one of the three blocking entries
  // is enough to turn the answer to 0.
  const Case cases[] = {
      {"(stat (hybrid))", 1},
      {"(stat hybrid)", 1},
      {"(stat)", 0},
      {"", 0},
      {"(stat (hybrid)) (abort_after_hss)", 0},
      {"(stat (hybrid)) (vme_compile)", 0},
      {"(stat (hybrid)) (vmi_compile)", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    Tree tree = engine_test::parse(hybrid_tree(kJitter, "", c.controls));
    EXPECT_EQ(hybrid_wanted(tree.get()), c.wanted);
  }
  EXPECT_EQ(hybrid_wanted(nullptr), 0);
}

TEST(HybridReferenceTree, SimulatesAtLeast200000Bits) {
  struct Case {
    const char *controls;
    const char *stopbit;
  };
  // The "stathyb" count is used only above the floor: 5000 is raised to 200000 and 300000 stays.
  // The plain (stopbit 100) and (stop 1e-6) of the first row must not survive, or they could end
  // the reference pass early.
  const Case cases[] = {
      {"(stathyb (stopbit 5000)) (stopbit 100) (stop 1e-6)", "200000"},
      {"(stathyb (stopbit 300000))", "300000"},
      {"", "200000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    Tree tree = engine_test::parse(std::string("(top (options (controls (stat (hybrid)) ") +
                                   c.controls + ")) (sources (t (stimulus (pjit)))))");
    Tree reference(hybrid_reference_tree(tree.get()));
    ASSERT_TRUE(reference);
    tnode *controls = options_controls(reference.get());
    EXPECT_EQ(value_of(controls, "stopbit"), c.stopbit);
    EXPECT_EQ(tree_find_child(controls, "stop"), nullptr);
    int stopbits = 0;
    tnode *cursor = nullptr;
    // Looking up one "stopbit" by name would not show a leftover beside the new entry, so the
    // direct children are counted. One nested in "stathyb" is not seen by this walk.
    for (tnode *entry = tree_first_sublist(controls, &cursor); entry;
         entry = tree_next_sublist(&cursor))
      stopbits += std::string(tree_name(entry)) == "stopbit";
    EXPECT_EQ(stopbits, 1);
  }
}

TEST(RunHybrid, RunsThreePassesAndLeavesTheTreeReadyForOutput) {
  RunDir dir;
  Tree tree = engine_test::parse(hybrid_tree("(pjit (ui 0.1))", engine_test::impulse_entry()));
  EXPECT_EQ(run_hybrid(tree.get(), 2, kArgs, 0, 1), 1) << messages(tree.get(), "ABORT");
  tnode *controls = options_controls(tree.get());
  // The full pass ran on the tree itself, stripped of nothing and without "stat".
  EXPECT_TRUE(
      has_message(tree.get(), "INFO", "*********hybrid sim: full jitter simulation*********"));
  // The reference pass reports in the log of its own copy, so a successful one leaves no trace in
  // the caller's messages.
  EXPECT_FALSE(has_message(tree.get(), "INFO", "reference sim"));
  EXPECT_EQ(tree_find_child(controls, "stat"), nullptr);
  // The jitter must still be here afterwards: stripping is for the copies, and the full pass needs
  // the original stimulus.
  EXPECT_NE(tree_find_child(
                tree_find_child(tree_find_child(tree_find_child(tree.get(), "sources"), "tx1"),
                                "stimulus"),
                "pjit"),
            nullptr);
  EXPECT_EQ(value_of(controls, "eyectr_ber"), "1e-12");
  // The bit count of the reference pass must not leak into the caller's controls.
  EXPECT_EQ(value_of(controls, "stopbit"), "");
}

TEST(RunHybrid, AnAbortedReferencePassIsReportedInTheTreesLog) {
  RunDir dir;
  // The jitter makes the hybrid run apply, and the "rptr" file does not exist, so the reference
  // pass fails while loading.
  Tree tree = engine_test::parse(
      "(top (datarate 1e9) (options (controls (stat (hybrid)))) (rptr missing.txt)"
      " (sources (tx1 (stimulus (pjit (ui 0.1))))))");
  EXPECT_EQ(run_hybrid(tree.get(), 2, kArgs, 0, 1), 0);
  const std::string aborts = messages(tree.get(), "ABORT");
  // The whole text is compared because the abort message of the copy has to be carried over under
  // a heading that names the failed pass.
  EXPECT_EQ(aborts,
            "***********Hybrid simulation failed for reference time domain simulation**********\n"
            "********Returned abort message\n                      unable to load "
            "'(rptr missing.txt )' for channel 'top'\n\n\n")
      << aborts;
  EXPECT_FALSE(has_message(tree.get(), "INFO", "full jitter simulation"));
  // A failed pass must also restore the working directory, or later relative paths would resolve
  // elsewhere.
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
}

TEST(RunHybrid, WithNothingToStripItIsOneOrdinaryRun) {
  RunDir dir;
  Tree tree = engine_test::parse(hybrid_tree("", engine_test::impulse_entry()));
  EXPECT_EQ(run_hybrid(tree.get(), 2, kArgs, 0, 1), 1);
  // The three-pass run removes "stat" and sets "eyectr_ber"; an ordinary run does neither, which
  // is how the two paths are told apart here.
  EXPECT_NE(tree_find_child(options_controls(tree.get()), "stat"), nullptr);
  EXPECT_FALSE(has_message(tree.get(), "INFO", "hybrid sim"));
  EXPECT_EQ(value_of(options_controls(tree.get()), "eyectr_ber"), "");
}

// A statistical-eye table of two time positions and the given voltage rows of two values each.
tlmx *density(const std::vector<std::vector<double>> &rows) {
  // The time positions are rows of the axis but columns of the surface. Column 0 of the surface
  // holds the voltage, so time position k is read from column k + 1.
  tlmx *axis = tlmx_new(2, 1, 0, nullptr);
  tlmx *surface = tlmx_new(static_cast<int32_t>(rows.size()), 3, 0, nullptr);
  tlmx_set(axis, 0, 0, -0.25);
  tlmx_set(axis, 1, 0, 0.25);
  for (size_t r = 0; r < rows.size(); ++r) {
    tlmx_set(surface, static_cast<int32_t>(r), 0, 0.1 * static_cast<double>(r));
    tlmx_set(surface, static_cast<int32_t>(r), 1, rows[r][0]);
    tlmx_set(surface, static_cast<int32_t>(r), 2, rows[r][1]);
  }
  return stateye_pdf_new(axis, surface);
}

double value(tlmx *pdf, int32_t row, int32_t col) {
  return tlmx_get(stateye_pdf_surface(pdf), row, col);
}

TEST(HybridDensityCombine, TheStatisticalDensityTakesTheFullPassesShapeOverTheReference) {
  obj_owned<tlmx> full(density({{1, 3}, {2, 2}, {4, 0}}));
  obj_owned<tlmx> reference(density({{1, 1}, {1, 1}, {1, 1}}));
  // With the statistical density equal to the reference, the result is the full pass normalised
  // per voltage row.
  obj_owned<tlmx> same(hybrid_density_combine(full.get(), reference.get(), reference.get()));
  ASSERT_TRUE(same);
  // Each row of the full pass is divided by its own sum: {1, 3} / 4 gives 0.25 and 0.75, {2, 2} /
  // 4 gives two halves, and {4, 0} / 4 gives 1 and 0.
  const double expected[3][2] = {{0.25, 0.75}, {0.5, 0.5}, {1.0, 0.0}};
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 2; ++c) EXPECT_NEAR(value(same.get(), r, c + 1), expected[r][c], 1e-9);
  // The ratio full / reference reshapes the statistical density row by row.
  obj_owned<tlmx> stat(density({{3, 1}, {1, 1}, {1, 1}}));
  // In row 0 the full pass has shares 0.25 and 0.75 against 0.5 and 0.5 in the reference, so the
  // ratios are 0.5 and 1.5. Applied to the statistical shares 0.75 and 0.25, both products are
  // 0.375, which normalise to 0.5 each.
  obj_owned<tlmx> shaped(hybrid_density_combine(full.get(), reference.get(), stat.get()));
  ASSERT_TRUE(shaped);
  EXPECT_NEAR(value(shaped.get(), 0, 1), 0.5, 1e-9);  // 0.75 x 0.5 against 0.25 x 1.5
  EXPECT_NEAR(value(shaped.get(), 0, 2), 0.5, 1e-9);
  EXPECT_NEAR(value(shaped.get(), 1, 1), 0.5, 1e-9);
  EXPECT_EQ(hybrid_density_combine(full.get(), nullptr, stat.get()), nullptr);
  EXPECT_EQ(hybrid_density_combine(nullptr, reference.get(), stat.get()), nullptr);
}

TEST(HybridCombineEye, ReplacesTheEyesDensityWithJitterAndNoise) {
  obj_owned<eye_acc> eye(eye_new(1e-10, 0, 1e-11, 0, 64, 0));
  ASSERT_TRUE(eye);
  obj_owned<tlmx> reference(density({{1, 1}, {1, 1}}));
  // The eye has no density with jitter and noise yet, so there is nothing to combine and the call
  // reports 0.
  EXPECT_EQ(hybrid_combine_eye(eye.get(), reference.get(), reference.get()), 0);
  ASSERT_EQ(eye_set_density_jn(eye.get(), density({{1, 3}, {4, 0}})), 1);
  EXPECT_EQ(hybrid_combine_eye(eye.get(), reference.get(), reference.get()), 1);
  // The result is read back from the eye's slot after the call, so this pointer is borrowed and is
  // not released here.
  tlmx *combined = eye_jn_slot(eye.get());
  ASSERT_TRUE(combined);
  EXPECT_NEAR(value(combined, 0, 1), 0.25, 1e-9);
  EXPECT_NEAR(value(combined, 1, 1), 1.0, 1e-9);
  EXPECT_EQ(hybrid_combine_eye(nullptr, reference.get(), reference.get()), 0);
}

}  // namespace
