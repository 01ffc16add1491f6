/*
 * Exercises the path from step-response text files to a selected and loaded code. A test writes
 * small files into a ScratchDir and builds a Module whose ctlestepfiles node points at that
 * folder. It then calls the readers, the selection or the load, and compares the resulting tables
 * as plain rows. A step table has two parts: its own rows list the levels or codes, while
 * xyz_surface gives the time column followed by one response column per level. The selection
 * leaves a score table in the folder, so modules sharing a folder can influence each other, and
 * several tests depend on that.
 */
#include "channel/ctlecode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/xyz.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using korvex_test::ScratchDir;
using korvex_test::take;
using Values = std::vector<double>;

// A code file for the automatic selection: one level, its step response at times 0, 1, ... ps.
std::string code_file(const Values &step) {
  // Three header lines come before the data: levels, gains and a units line. With one level, every
  // data line is a time and a single value.
  std::string text = "level,0.5\ngain,1\nps\n";
  for (size_t t = 0; t < step.size(); ++t)
    text += std::to_string(t) + "," + std::to_string(step[t]) + "\n";
  return text;
}

// Step responses of three equalisers of the channel below, whose impulse has a tail halving
// every sample: the identity, a smear (impulse 0.5, 0.5) and one that boosts the tail (impulse
// 1, 0.5). Their main-lobe to ISI ratios over one bit are about 9.2, 24 and 17: the second wins.
const Values kIdentity = {1, 1, 1, 1, 1, 1, 1, 1};
// The running sum of the impulse 0.5, 0.5: 0.5 first, then 1 for good.
const Values kSmear = {0.5, 1, 1, 1, 1, 1, 1, 1};
// The running sum of 1, 0.5: 1 first, then 1.5 for good.
const Values kBoost = {1, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5};

// The channel pulse of the automatic selection at dt = 1 ps.
tlmx *channel_pulse() {
  // Row 0 stays 0, rows 1 to 19 hold 1, 0.5, 0.25 down to 2^-18, and rows 20 to 39 stay 0. At 4
  // samples per bit the 40 rows span ten bits.
  Rows rows(40, Values{0.0});
  for (size_t i = 1; i < 20; ++i) rows[i][0] = 1.0 / double(1 << (i - 1));
  return real_matrix(rows);
}

// A module tree at dt = 1 ps and 4 samples per bit, its ctlestepfiles from the text (the path is
// put in front) with the channel pulse as "imp".
class Module {
 public:
  // The files argument is spliced in as tree text, so a test passes whole "(name value)" nodes and
  // leaves out a setting simply by not naming it.
  Module(const ScratchDir &dir, const std::string &files) : root_(tree_new_top("nlcte")) {
    tree_add_node(root_.get(), tree_parse("(dt 1e-12)"));
    tree_add_node(root_.get(), tree_parse("(bitp 4e-12)"));
    const std::string text = "(ctlestepfiles (path \"" + dir.path() + "\") " + files + ")";
    tnode *step_files = tree_parse(text.c_str());
    tree_add_node(root_.get(), step_files);
    tlmx *pulse = channel_pulse();
    tnode *imp = tree_get_or_add(step_files, "imp");
    // The pulse goes to the node together with the release taken from it, which is why no Mx wraps
    // it here; a second owner would release it twice.
    tree_add_userdata(imp, pulse, obj_take_release(pulse));
  }
  tnode *get() const { return root_.get(); }
  // Looks the node up on every call. The selection takes this node, whereas the load, clear and
  // code calls take the root from get().
  tnode *files() const { return tree_find_child(root_.get(), "ctlestepfiles"); }

 private:
  // Owns the whole tree, so pointers got from get() or files(), and tables found through them,
  // must not be used after the Module is gone.
  Released<tnode> root_;
};

// The three equaliser codes from low on, as files named by the code.
void write_codes(const ScratchDir &dir, int low) {
  // The order fixes the winner's position: the smear is second, so the expected choice is low + 1,
  // which is code 1 for low 0 and code 3 for low 2.
  const Values *steps[] = {&kIdentity, &kSmear, &kBoost};
  for (int k = 0; k < 3; ++k) dir.write(std::to_string(low + k).c_str(), code_file(*steps[k]));
}

TEST(Steptab, ReadsLevelsGainsAndDataLines) {
  ScratchDir dir;
  // Delimiter-only lines anywhere, a short data line, CR LF line ends and a time in ps.
  const std::string path = dir.write("step.txt",
                                     "lvl,0.1,0.2,0.4\r\n,,\r\ngain,1,2,3\r\nunits\r\n"
                                     "0,0,0,0\r\n, ,\r\n1,1,2,3\r\n2,1,2\r\n3,1,2,3\r\n");
  tlmx *step = nullptr, *gain = nullptr;
  // Both characters of ", " act as delimiters, which makes the line ", ," an empty one. The factor
  // 1e-12 turns file times into seconds, and the final 0.0 keeps the file's own times.
  ASSERT_EQ(steptab_read_file(path.c_str(), ", ", &step, &gain, 1e-12, 0.0), 1);
  // Ownership is taken before the next assertion, because a failing ASSERT leaves the test at once
  // and would leak the raw tables.
  Mx owned_step(step), owned_gain(gain);
  ASSERT_NE(step, nullptr);
  // The step table's own rows are just the levels; the gain table pairs each level with its gain.
  EXPECT_EQ(real_rows(step), (Rows{{0.1}, {0.2}, {0.4}}));
  EXPECT_EQ(real_rows(gain), (Rows{{0.1, 1}, {0.2, 2}, {0.4, 3}}));
  const Rows surface = real_rows(xyz_surface(step));
  // Seven lines follow the units line's header block or less: only the four with numbers become
  // rows, the two delimiter-only lines adding none.
  ASSERT_EQ(surface.size(), 4u);
  EXPECT_DOUBLE_EQ(surface[1][0], 1e-12);
  EXPECT_EQ(surface[2][3], 0.0);  // the short line's missing cell
  EXPECT_EQ(surface[3][3], 3.0);
}

TEST(Steptab, ResamplesToTheTimeStepWithoutTheLastTime) {
  ScratchDir dir;
  // The time column runs 0, 2, 4. At a step of 1 the grid is 0, 1, 2, 3: the end time 4 is left
  // out, and the value at 1 is interpolated halfway between 0 and 2, giving 1.
  const std::string path = dir.write("step.txt", "l,1\ng,1\nx\n0,0\n2,2\n4,2\n");
  tlmx *step = nullptr;
  // A null gain pointer is accepted when only the step table is wanted.
  ASSERT_EQ(steptab_read_file(path.c_str(), ",", &step, nullptr, 1e-12, 1e-12), 1);
  Mx owned(step);
  const Rows surface = real_rows(xyz_surface(step));
  ASSERT_EQ(surface.size(), 4u);
  const double expected[] = {0, 1, 2, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(surface[i][0], double(i) * 1e-12, 1e-24);
    EXPECT_NEAR(surface[i][1], expected[i], 1e-9);
  }
}

TEST(Steptab, GridBeyondTheBoundIsRefused) {
  // The table spans one time unit, so a step of 1e-9 asks for about 1e9 rows and 1e-300 for about
  // 1e300. Zero and negative steps are refused in the same way.
  Mx table(real_matrix({{0.0, 1.0}, {1.0, 2.0}}));
  // More rows than any table may hold, and a count beyond the 64-bit range: both refused.
  for (double step : {1e-9, 1e-300, 0.0, -1.0})
    EXPECT_EQ(steptab_resample(table.get(), step), nullptr) << step;
  // A span of 1 at step 0.5 gives two rows, 0 and 0.5; the end time 1 is excluded, and 1.5 lies
  // midway between 1 and 2.
  Mx two(steptab_resample(table.get(), 0.5));
  EXPECT_EQ(real_rows(two.get()), (Rows{{0.0, 1.0}, {0.5, 1.5}}));
  ScratchDir dir;
  const std::string path = dir.write("step.txt", "l,1\ng,1\nx\n0,0\n1,1\n");
  tlmx *step = nullptr, *gain = nullptr;
  // A refused grid does not make the read fail: the result is still 1, and only the null step
  // table tells the caller. Checking the return value alone is therefore not enough.
  EXPECT_EQ(steptab_read_file(path.c_str(), ",", &step, &gain, 1.0, 1e-300), 1);
  Mx owned_gain(gain);
  EXPECT_EQ(step, nullptr);
}

TEST(Steptab, DataLinesWithoutOneValuePerLevelGiveNoStepTable) {
  ScratchDir dir;
  // Three levels need four cells per line, but both data lines have three. A single short line
  // among full ones is padded with 0, as in the first test; here no line is full, so there is no
  // step table.
  const std::string path = dir.write("step.txt", "l,1,2,3\ng,1,1,1\nx\n0,0,0\n1,1,1\n");
  tlmx *step = nullptr, *gain = nullptr;
  EXPECT_EQ(steptab_read_file(path.c_str(), ",", &step, &gain, 1.0, 0.0), 1);
  Mx owned_gain(gain);
  EXPECT_EQ(step, nullptr);
  EXPECT_NE(gain, nullptr);
  // Only a file that cannot be found gives 0. Reusing the gain variable loses nothing, since
  // owned_gain already holds the first table.
  EXPECT_EQ(steptab_read_file(dir.file("none").c_str(), ",", &step, &gain, 1.0, 0.0), 0);
}

TEST(CtlecodeLoad, LoadsStepAndGainAndExtractsAtTheTimeStep) {
  ScratchDir dir;
  // The times are 2 apart with one delimiter-only line between them. On the 1 ps grid the 0.2
  // level becomes 0, 1, 2, 2, 2, 2, with the end time 6 left out.
  dir.write("5", "l,0.1,0.2\ng,1,2\nx\n0,0,0\n,,\n2,1,2\n4,1,2\n6,1,2\n");
  Module module(dir, "(time_scale 1e-12) (dlmt \",\") (codesel 5)");
  // The scale is set before the load so that the test can show it surviving both the installing
  // and the clearing of the gain table.
  tree_add_node(options_controls(module.get()), tree_parse("(npul_input_scale 2)"));
  ASSERT_EQ(ctlecode_reload(module.get()), 1);
  EXPECT_FALSE(log_has_abort(module.get()));
  ASSERT_NE(ctlecode_stepxyz(module.get()), nullptr);
  EXPECT_EQ(real_rows(ctlecode_gain(module.get())), (Rows{{0.1, 1}, {0.2, 2}}));
  // Resampled to 1 ps before extraction.
  tnode *extracted = tree_find_child(module.get(), "extractednpul");
  ASSERT_NE(extracted, nullptr);
  EXPECT_DOUBLE_EQ(tree_value_number(tree_find_child(extracted, "dt")), 1e-12);
  // The isstep node marks that the extracted columns hold step values rather than impulse values.
  EXPECT_NE(tree_find_child(extracted, "isstep"), nullptr);
  tnode *level = tree_find_child2(extracted, "npul", "0.2");
  ASSERT_NE(level, nullptr);
  tnode *cursor = nullptr;
  // The cursor has to be null to start at the first userdata, which is why it is reset before each
  // later lookup.
  auto *column = static_cast<tlmx *>(tree_first_userdata(level, &cursor));
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(real_rows(column), (Rows{{0}, {1}, {2}, {2}, {2}, {2}}));
  // The user's scale stays beside the installed gain table.
  tnode *scale = tree_find_child(options_controls(module.get()), "npul_input_scale");
  EXPECT_STREQ(tree_value_text(scale), "2");
  EXPECT_NE(tree_find_child(scale, "absin"), nullptr);
  cursor = nullptr;
  // Compares pointers, not contents: the scale node refers to the very table ctlecode_gain
  // returns. Clearing must therefore drop this reference too, or it would outlive the table.
  EXPECT_EQ(tree_first_userdata(scale, &cursor), ctlecode_gain(module.get()));
  // Clearing drops the tables and the reference to the gain table, not the scale.
  ASSERT_EQ(ctlecode_clear(module.get()), 1);
  EXPECT_EQ(ctlecode_stepxyz(module.get()), nullptr);
  EXPECT_EQ(tree_find_child(module.get(), "extractednpul"), nullptr);
  scale = tree_find_child(options_controls(module.get()), "npul_input_scale");
  EXPECT_STREQ(tree_value_text(scale), "2");
  cursor = nullptr;
  EXPECT_EQ(tree_first_userdata(scale, &cursor), nullptr);
}

TEST(CtlecodeLoad, ReportsTheAbortTexts) {
  ScratchDir dir;
  write_codes(dir, 0);
  {
    // There is a code range but no codesel, so no code can be determined and the longer abort text
    // appears.
    Module module(dir, "(coderange 0 0 2)");
    EXPECT_EQ(ctlecode_load(module.get()), 0);
    EXPECT_EQ(take(log_messages(module.get(), "ABORT")),
              "ctle code file load error; unable to determine code\n");
  }
  {
    Module module(dir, "(codesel 1)");
    ASSERT_EQ(ctlecode_load(module.get()), 1);
    // Setting a code does not check that its file exists; the failure shows up at the next load.
    ASSERT_EQ(ctlecode_set_code(module.get(), "7"), 1);
    tlmx *before = ctlecode_stepxyz(module.get());
    EXPECT_EQ(ctlecode_load(module.get()), 0);
    EXPECT_EQ(take(log_messages(module.get(), "ABORT")), "ctle code file load error\n");
    // A failed load leaves the earlier step table in place, the same pointer, while the code stays
    // at the requested 7. Table and code can thus disagree after a failure.
    EXPECT_EQ(ctlecode_stepxyz(module.get()), before);
    EXPECT_STREQ(ctlecode_code(module.get()), "7");
  }
}

TEST(CtlecodeAutosel, ScoresEveryCodeAndWritesTheTable) {
  for (const char *sel : {"AUTO", "auto", "-1"}) {
    // Each spelling gets its own folder; in a shared one, the second round would read back the
    // first round's autosel.txt and score nothing.
    ScratchDir dir;
    write_codes(dir, 0);
    Module module(dir, std::string("(codesel ") + sel + ") (coderange 0 0 2) " +
                           "(codeautoselfile autosel.txt)");
    // The result is the path of the winning file, not the bare code, and the caller must release
    // it, here through take.
    EXPECT_EQ(take(ctlecode_autosel(module.files())), dir.file("1")) << sel;
    EXPECT_STREQ(ctlecode_code(module.get()), "1");
    EXPECT_TRUE(std::filesystem::exists(dir.file("autosel.txt")));
  }
}

TEST(CtlecodeAutosel, WrittenTableIsReadBackWithoutTheCodeFiles) {
  ScratchDir dir;
  write_codes(dir, 0);
  const std::string files = "(codesel auto) (coderange 0 0 2) (codeautoselfile autosel.txt)";
  {
    Module module(dir, files);
    EXPECT_EQ(take(ctlecode_autosel(module.files())), dir.file("1"));
  }
  for (const char *code : {"0", "1", "2"}) std::filesystem::remove(dir.file(code));
  Module module(dir, files);
  // The path comes from the saved table alone: file 1 no longer exists, and the selection does not
  // notice.
  EXPECT_EQ(take(ctlecode_autosel(module.files())), dir.file("1"));
  // Without the table nor the files nothing can be chosen, and the load reports it.
  std::filesystem::remove(dir.file("autosel.txt"));
  EXPECT_EQ(ctlecode_load(module.get()), 0);
  EXPECT_TRUE(log_has_abort(module.get()));
}

TEST(CtlecodeAutosel, LowCodeOtherThanZeroWritesBackTheCode) {
  ScratchDir dir;
  // The files are 2, 3 and 4, so the winner is column 1 but code 3. Mixing up column and code
  // would give 1 here, which the tests starting at 0 cannot reveal.
  write_codes(dir, 2);
  const std::string files =
      "(codesel auto) (coderange 9 2 4) (time_scale 1e-12) (dlmt \",\") "
      "(codeautoselfile autosel.txt)";
  {
    Module module(dir, files);
    ASSERT_EQ(ctlecode_load(module.get()), 1);
    EXPECT_STREQ(ctlecode_code(module.get()), "3");
    EXPECT_FALSE(log_has_abort(module.get()));
  }
  // The table read back keeps its codes: only the chosen code's file is needed.
  std::filesystem::remove(dir.file("2"));
  // File 3 stays, because the load still reads the chosen code's step response after the saved
  // table has picked it.
  std::filesystem::remove(dir.file("4"));
  Module module(dir, files);
  ASSERT_EQ(ctlecode_load(module.get()), 1);
  EXPECT_STREQ(ctlecode_code(module.get()), "3");
}

TEST(CtlecodeAutosel, WhatCannotBeChosenGivesNull) {
  ScratchDir dir;
  write_codes(dir, 0);
  struct Case {
    const char *files;
    // When false, both bitp and dt are removed from the module, leaving the selection no timing to
    // work with.
    bool keep_timing;
  } cases[] = {
      {"(coderange 0 0 2) (codeautoselfile autosel.txt)", true},                  // no codesel
      {"(codesel auto) (coderange 2 0) (codeautoselfile autosel.txt)", true},     // reversed
      {"(codesel auto) (coderange 0 2 1) (codeautoselfile autosel.txt)", true},   // reversed
      {"(codesel auto) (coderange 0 0 2) (codeautoselfile autosel.txt)", false},  // no bit time
      {"(codesel auto) (coderange 0 0 2) (codeautoselfile)", true},               // no table name
  };
  for (const Case &c : cases) {
    Module module(dir, c.files);
    if (!c.keep_timing) {
      tree_remove(module.get(), tree_find_child(module.get(), "bitp"));
      tree_remove(module.get(), tree_find_child(module.get(), "dt"));
    }
    EXPECT_EQ(ctlecode_autosel(module.files()), nullptr) << c.files;
    // The cases share one folder, so a table written by one of them could be read back by the next
    // and hide its result.
    EXPECT_FALSE(std::filesystem::exists(dir.file("autosel.txt"))) << c.files;
  }
}

TEST(CtlecodeAutosel, ScanStopsAtTheFirstFallButKeepsTheBest) {
  struct Case {
    Values scores;
    // When 0, the scan ends at the first score lower than the one before: 3.1, 3.0, 5.0 gives row
    // 0 and never reaches 5.0. When 1, every row is scored and row 2 wins. On a tie the earlier
    // row stays.
    int scan_all;
    int64_t best;
  } cases[] = {
      {{3.1, 3.9, 3.2}, 0, 1}, {{3.1, 3.9, 3.2}, 1, 1}, {{3.1, 3.0, 5.0}, 0, 0},
      {{3.1, 3.0, 5.0}, 1, 2}, {{2.0, 2.0, 1.0}, 1, 0}, {{1.0}, 0, 0},
  };
  for (const Case &c : cases) {
    auto score = [](void *user, int64_t row) {
      return (*static_cast<Values *>(user))[size_t(row)];
    };
    Values scores = c.scores;
    EXPECT_EQ(npul_pick_best(int64_t(scores.size()), score, &scores, c.scan_all), c.best);
  }
  // With no rows the callback is not called, so null is fine. The answer 0 is also a valid row, so
  // a caller has to check for an empty list itself.
  EXPECT_EQ(npul_pick_best(0, nullptr, nullptr, 1), 0);
}

TEST(CtlecodeAutosel, PatternShorterThanOneBitScoresZero) {
  ScratchDir dir;
  write_codes(dir, 0);
  Mx table(ctlecode_build_table(dir.path().c_str(), 0, 2));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(real_rows(table.get()), (Rows{{0}, {1}, {2}}));
  // Three samples against the four of one bit (4 ps at 1 ps), so there is no full bit to score.
  // All scores are 0, and the tie leaves column 0 as the choice.
  Mx pattern(real_matrix({{1.0}, {0.5}, {0.25}}));
  for (int64_t k = 0; k < 3; ++k)
    EXPECT_EQ(npul_column_score(table.get(), k, 1e-12, pattern.get(), 4), 0.0);
  EXPECT_EQ(npul_pick_column(table.get(), 1e-12, 4e-12, pattern.get(), 1), 0);
}

TEST(CtlecodeBuildTable, MissingFilesLeaveZeroColumnsAndLongerFilesLengthen) {
  ScratchDir dir;
  // The files have two and three rows, and code 2 has none. The table takes the longest length,
  // with columns for time and codes 1, 2 and 3.
  dir.write("1", code_file({1, 1}));
  dir.write("3", code_file({2, 2, 2}));
  Mx table(ctlecode_build_table(dir.path().c_str(), 1, 3));
  ASSERT_NE(table.get(), nullptr);
  const Rows surface = real_rows(xyz_surface(table.get()));
  ASSERT_EQ(surface.size(), 3u);
  EXPECT_EQ(surface[0], (Values{0, 1, 0, 2}));
  EXPECT_NEAR(surface[2][0], 2e-12, 1e-24);
  // Code 1 ends before this row and is filled with 0, not held at its last value 1.
  EXPECT_EQ(surface[2][1], 0.0);
  EXPECT_EQ(surface[2][3], 2.0);
  EXPECT_EQ(ctlecode_build_table(dir.path().c_str(), 3, 1), nullptr);
  // Both ends of the range count, so 0 to kCtlecodeMaxCodes asks for one code more than the
  // constant.
  EXPECT_EQ(ctlecode_build_table(dir.path().c_str(), 0, kCtlecodeMaxCodes), nullptr);
}

TEST(CtlecodeRange, OneTwoOrThreeValues) {
  ScratchDir dir;
  struct Case {
    const char *range;
    int32_t low, high;
    int64_t count;
    int in_order;  // of ctlecode_range_values
  } cases[] = {
      {"(coderange 9 2 5)", 2, 5, 4, 1},  // the first of three is read by no operation
      {"(coderange 1 3)", 1, 3, 3, 1},    // low and high
      {"(coderange 3)", 0, 3, 4, 1},      // the high code alone
      {"(coderange 0 4 1)", 0, 0, 1, 0},  // high below low reads 0 to 0
      {"(coderange 5 2)", 0, 0, 1, 0},
      {"(coderange)", 0, 0, 1, 1},
      {"(other)", 0, 0, 1, 1},
  };
  for (const Case &c : cases) {
    Module module(dir, c.range);
    // Starting from 7, which no case expects, shows that both outputs are written even when the
    // range is absent or reversed.
    int32_t low = 7, high = 7;
    EXPECT_EQ(ctlecode_range(module.get(), &low, &high), 1) << c.range;
    EXPECT_EQ(low, c.low) << c.range;
    EXPECT_EQ(high, c.high) << c.range;
    EXPECT_EQ(ctlecode_count(module.get()), c.count) << c.range;
    // This call reports the reversed order that ctlecode_range hides behind 0 to 0 and a result of
    // 1. It accepts null outputs and a null node, the latter counting as in order.
    EXPECT_EQ(ctlecode_range_values(tree_find_child(module.files(), "coderange"), nullptr,
                                    nullptr),
              c.in_order)
        << c.range;
  }
  int32_t low = 7, high = 7;
  // Only a null module fails, and it sets both ends to -1, unlike the 0 to 0 of a missing range.
  EXPECT_EQ(ctlecode_range(nullptr, &low, &high), 0);
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, -1);
  // Automatic selection over a two-value range builds its table from low to high.
  write_codes(dir, 0);
  Module two(dir, "(codesel auto) (coderange 0 2) (codeautoselfile autosel.txt)");
  EXPECT_EQ(take(ctlecode_autosel(two.files())), dir.file("1"));
}

TEST(CtlecodeSettings, TimeStepBitTimeAndSamplesPerBit) {
  struct Case {
    const char *root;
    double dt, bit_time;
    // Samples per bit, 32 unless a positive bitres is set; 16.7 is cut to 16. A dt node wins over
    // the derived step, which is bit time over bitres: 64 / 32 = 2. A data rate of 0.125 gives bit
    // time 8 and step 8 / 16 = 0.5. A bit time of 0 or less gives step 0.
    int64_t bitres;
  } cases[] = {
      {"(top (dt 2) (bitp 8))", 2, 8, 32},
      {"(top (bitp 64))", 2, 64, 32},
      {"(top (datarate 0.125) (options (controls (bitres 16.7))))", 0.5, 8, 16},
      {"(top (bitp -1))", 0, -1, 32},
      {"(top (bitp 0) (options (controls (bitres -3))))", 0, 0, 32},
  };
  for (const Case &c : cases) {
    Released<tnode> root(tree_parse(c.root));
    EXPECT_DOUBLE_EQ(ctlecode_dt(root.get()), c.dt) << c.root;
    EXPECT_DOUBLE_EQ(ctlecode_bit_time(root.get()), c.bit_time) << c.root;
    EXPECT_EQ(ctlecode_bitres(root.get()), c.bitres) << c.root;
  }
}

// A step file of one level whose value tells which file it is.
std::string marked_file(double level) {
  return "l," + std::to_string(level) + "\ng,1\nx\n0,0\n1,1\n2,1\n";
}

// The level of a step table read from a marked file, or -1 without one.
double level_of(tlmx *step) { return step ? tlmx_get(step, 0, 0) : -1.0; }

TEST(CtlecodeFindFile, SplitFilesStandInForAMissingCodeFile) {
  struct Case {
    const char *path;                 // relative to the folder
    // The position is the mark: in the ctle.rev.txt case the level read is 1, so ctlep.rev was
    // used and ctlep.rev.txt, marked 3, was not. The letter goes in before the first dot, and the
    // part after the second dot is dropped.
    std::vector<const char *> files;  // written, each marked by its position + 1
    int result;
    // The plain file has priority: when it exists the split files are not read, so m_level is -1
    // even with an "m" file present.
    double level, m_level;  // read, -1 for none
  };
  const Case cases[] = {
      {"dir/ctle.txt", {"dir/ctlep.txt", "dir/ctlem.txt"}, 1, 1, 2},
      {"dir/ctle.txt", {"dir/ctlep.txt"}, 1, 1, -1},  // a missing "m" file is no error
      {"codes/12", {"codes/12p", "codes/12m"}, 1, 1, 2},
      {"ctle.rev.txt", {"ctlep.rev", "ctlem.rev", "ctlep.rev.txt"}, 1, 1, 2},
      {"dir/ctle.txt", {"dir/ctle.txt", "dir/ctlep.txt", "dir/ctlem.txt"}, 1, 1, -1},
      {"dir/ctle.txt", {"dir/ctlem.txt"}, 0, -1, -1},  // no "p" file: nothing
      {"none/", {"dir/p", "dir/m"}, 0, -1, -1},        // no base name
      {"dir/.txt", {"dir/p.txt"}, 0, -1, -1},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("dir"));
    std::filesystem::create_directories(dir.file("codes"));
    for (size_t i = 0; i < c.files.size(); ++i) dir.write(c.files[i], marked_file(double(i + 1)));
    tlmx *step = nullptr, *gain = nullptr;
    const std::string path = dir.file(c.path);
    EXPECT_EQ(ctlecode_find_file(path.c_str(), ",", &step, &gain, 1.0, 0.0), c.result) << c.path;
    Mx owned_step(step), owned_gain(gain);
    EXPECT_EQ(level_of(step), c.level) << c.path;
    // The "m" table is reached through the step table and gets no Mx of its own, so it is only
    // read while owned_step is alive.
    EXPECT_EQ(level_of(ctlecode_m_steps(step)), c.m_level) << c.path;
    EXPECT_EQ(gain != nullptr, c.result == 1) << c.path;
  }
  EXPECT_EQ(ctlecode_find_file(nullptr, ",", nullptr, nullptr, 1.0, 0.0), 0);
  EXPECT_EQ(ctlecode_m_steps(nullptr), nullptr);
}

TEST(CtlecodeLoad, SplitCodeFileGivesTheMPulseTree) {
  ScratchDir dir;
  dir.write("ctlep.txt", "l,0.1,0.2\ng,1,2\nx\n0,0,0\n1,1,2\n2,1,2\n");
  // The gains 5 and 5 differ from the "p" file's 1 and 2, so a gain table taken from the wrong
  // file would show.
  dir.write("ctlem.txt", "l,0.1,0.2\ng,5,5\nx\n0,0,0\n1,3,4\n2,3,4\n");
  Module module(dir, "(time_scale 1e-12) (dlmt \",\") (codesel ctle.txt)");
  ASSERT_EQ(ctlecode_reload(module.get()), 1);
  EXPECT_FALSE(log_has_abort(module.get()));
  // The gain table is the "p" file's.
  EXPECT_EQ(real_rows(ctlecode_gain(module.get())), (Rows{{0.1, 1}, {0.2, 2}}));
  tnode *p = tree_find_child(module.get(), "extractednpul");
  tnode *m = tree_find_child(module.get(), "extractednpul_m");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(m, nullptr);
  tnode *cursor = nullptr;
  auto *p_column =
      static_cast<tlmx *>(tree_first_userdata(tree_find_child2(p, "npul", "0.2"), &cursor));
  cursor = nullptr;
  auto *m_column =
      static_cast<tlmx *>(tree_first_userdata(tree_find_child2(m, "npul", "0.2"), &cursor));
  ASSERT_NE(p_column, nullptr);
  ASSERT_NE(m_column, nullptr);
  EXPECT_EQ(real_rows(p_column), (Rows{{0}, {2}}));
  EXPECT_EQ(real_rows(m_column), (Rows{{0}, {4}}));
  ASSERT_EQ(ctlecode_clear(module.get()), 1);
  EXPECT_EQ(tree_find_child(module.get(), "extractednpul"), nullptr);
  EXPECT_EQ(tree_find_child(module.get(), "extractednpul_m"), nullptr);
  // The per-code files of a code table are found the same way.
  dir.write("1p", code_file({1, 1}));
  // The 9s must not appear in the code table, which takes only the "p" response: row 1 reads time
  // 1e-12, 0 for the missing code 0, and 1 for code 1.
  dir.write("1m", code_file({9, 9}));
  Mx table(ctlecode_build_table(dir.path().c_str(), 0, 1));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(real_rows(xyz_surface(table.get()))[1], (Values{1e-12, 0, 1}));
}

TEST(CtlecodeLoad, CodeInputDividesTheStepValues) {
  struct Case {
    // The node is found at any depth. 0 and 1e999, which is beyond the range of a double, both
    // leave the values undivided.
    const char *where;  // where "code_input" stands in the module tree
    double divisor;
  };
  const Case cases[] = {
      {"(code_input 2)", 2.0},
      {"(deep (deeper (code_input 0.5)))", 0.5},
      {"(code_input 0)", 1.0},
      {"(code_input 1e999)", 1.0},  // no finite number: none
      {"(other)", 1.0},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    dir.write("ctlep.txt", "l,0.1\ng,1\nx\n0,0\n1,4\n2,4\n");
    dir.write("ctlem.txt", "l,0.1\ng,1\nx\n0,0\n1,8\n2,8\n");
    Module module(dir, "(time_scale 1e-12) (dlmt \",\") (codesel ctle.txt)");
    tree_add_node(module.get(), tree_parse(c.where));
    ASSERT_EQ(ctlecode_load(module.get()), 1) << c.where;
    tlmx *step = ctlecode_stepxyz(module.get());
    // The divisor applies to the responses, not to the times: with 2 the "p" value 4 becomes 2 and
    // the "m" value 8 becomes 4. The end time 2 is dropped by the resampling.
    EXPECT_EQ(real_rows(xyz_surface(step)), (Rows{{0, 0}, {1e-12, 4 / c.divisor}})) << c.where;
    EXPECT_EQ(real_rows(xyz_surface(ctlecode_m_steps(step))),
              (Rows{{0, 0}, {1e-12, 8 / c.divisor}}))
        << c.where;
  }
}

TEST(Ctlecode, NullArgumentsAreAnswered) {
  EXPECT_EQ(ctlecode_load(nullptr), 0);
  EXPECT_EQ(ctlecode_extract(nullptr), 0);
  EXPECT_EQ(ctlecode_clear(nullptr), 0);
  EXPECT_EQ(ctlecode_set_code(nullptr, "1"), 0);
  EXPECT_EQ(ctlecode_code(nullptr), nullptr);
  EXPECT_EQ(ctlecode_autosel(nullptr), nullptr);
  EXPECT_EQ(ctlecode_file_path(nullptr, nullptr), nullptr);
  EXPECT_EQ(npul_from_xyz(nullptr), nullptr);
  EXPECT_EQ(steptab_resample(nullptr, 1.0), nullptr);
  // A null table gives column 0, the same answer as a genuine first column, so callers must check
  // the table beforehand.
  EXPECT_EQ(npul_pick_column(nullptr, 1.0, 4.0, nullptr, 1), 0);
  int32_t low = 0, high = 0;
  EXPECT_EQ(ctlecode_range(nullptr, &low, &high), 0);
  EXPECT_EQ(low, -1);
}

}  // namespace
