#include "channel/npul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#define KORVEX_ALLOC_COUNTER_READ_ONLY
#include "channel/ctlecode.h"
#include "common/alloc_counter.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/blkflt.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::read_text;
using korvex_test::Released;
using korvex_test::ScratchDir;
using korvex_test::take;
using Values = std::vector<double>;

// A code file at unit time steps whose level k responds with a step of gains[k] one sample late,
// so that its impulse at dt = 1 is (0, gains[k], 0, 0): every set is a gain and a delay of one.
std::string step_file(const Values &levels, const Values &gains) {
  std::string text = "level";
  for (double level : levels) text += "," + std::to_string(level);
  text += "\ngain";
  for (size_t k = 0; k < levels.size(); ++k) text += ",1";
  text += "\nunits\n";
  for (int t = 0; t <= 5; ++t) {
    text += std::to_string(t);
    for (double gain : gains) text += "," + std::to_string(t == 0 ? 0.0 : gain);
    text += "\n";
  }
  return text;
}

const Values kLevels = {0.1, 0.2, 0.4};
const Values kGains = {1.0, 2.0, 3.0};

// A module tree as the nonlinear CTLE module builds it, at dt = 1 and a bit of 4 samples, its
// code files in the scratch folder, with the extra controls given as parameter text.
class Module {
 public:
  Module(const ScratchDir &dir, const std::string &controls, const char *code = "0")
      : root_(tree_new_top("nlcte")) {
    tree_add_node(root_.get(), tree_parse("(dt 1)"));
    tree_add_node(root_.get(), tree_parse("(bitp 4)"));
    const std::string files = "(ctlestepfiles (path \"" + dir.path() +
                              "\") (time_scale 1) (dlmt \",\") (codesel " + code +
                              ") (coderange 0 0 2) (codeautoselfile autosel.txt))";
    tree_add_node(root_.get(), tree_parse(files.c_str()));
    Released<tnode> extra(tree_parse(("(controls (same_size_npul) " + controls + ")").c_str()));
    tnode *target = options_controls(root_.get());
    tnode *cursor = nullptr;
    while (tnode *child = tree_first_sublist(extra.get(), &cursor)) {
      tree_replace(extra.get(), child, nullptr);
      tree_add_node(target, child);
    }
    ctlecode_reload(root_.get());
  }
  tnode *get() const { return root_.get(); }
  npul_state *state() const { return npul_state_get(root_.get()); }
  // The outputs of the block filtered in one call.
  Values run(Values samples) const {
    npul_getwave(samples.data(), static_cast<int64_t>(samples.size()), root_.get());
    return samples;
  }

 private:
  Released<tnode> root_;
};

// Code files 0 and 1 (code 1 doubles every gain) in a fresh folder.
struct Files {
  ScratchDir dir;
  explicit Files(const Values &levels = kLevels, const Values &gains = kGains) {
    dir.write("0", step_file(levels, gains));
    Values doubled = gains;
    for (double &g : doubled) g *= 2.0;
    dir.write("1", step_file(levels, doubled));
  }
};

void expect_values(const Values &actual, const Values &expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST(NpulSelect, LevelPicksTheLastSetNotAboveIt) {
  struct Case {
    const char *controls;
    double input;
    int32_t index;
  } cases[] = {
      {"", 0.25, 1},
      {"", 0.05, 0},
      {"", 0.4, 2},
      {"", 7.0, 2},
      {"(npul_max_abs_input 0.3)", -0.5, 1},  // the bound replaces c: +0.3
      {"(npul_max_abs_input 0.3)", 0.5, 1},
      {"(npul_min_abs_input 0.4)", 0.01, 2},
      {"(npul_abs_input)", -0.25, 1},
      {"", -0.25, 0},
  };
  Files files;
  for (const Case &c : cases) {
    Module module(files.dir, c.controls);
    EXPECT_EQ(npul_select(module.get(), c.input, nullptr, 0), 1) << c.controls << " " << c.input;
    EXPECT_EQ(module.state()->current, c.index) << c.controls << " " << c.input;
    ASSERT_NE(npul_filter(module.get()), nullptr);
    // The same level again changes nothing.
    EXPECT_EQ(npul_select(module.get(), c.input, nullptr, 0), 0);
  }
}

TEST(NpulSelect, InputScaleAndGainTableMultiplyTheInput) {
  Files files;
  // Gains 1, 1, 4 at levels 0.1, 0.2, 0.4 in a file of its own.
  files.dir.write("2", "level,0.1,0.2,0.4\ngain,1,1,4\nu\n0,0,0,0\n1,1,2,3\n2,1,2,3\n3,1,2,3\n");
  struct Case {
    const char *controls;
    double input;
    int32_t index;
  } cases[] = {
      {"", 0.15, 0},                       // 0.15 x 1
      {"(npul_input_scale 2)", 0.15, 1},   // 0.15 x 2 x 1
      {"(npul_input_scale 2)", 0.3, 2},    // 0.3 x 2 x 2.5
      {"(npul_input_scale 0.5)", 0.3, 1},  // 0.3 x 0.5 x 2.5 = 0.375
  };
  for (const Case &c : cases) {
    Module module(files.dir, c.controls, "2");
    npul_select(module.get(), c.input, nullptr, 0);
    EXPECT_EQ(module.state()->current, c.index) << c.controls << " " << c.input;
  }
}

TEST(NpulGetwave, SwitchMidBlockFiltersTheRunBeforeWithTheOldImpulse) {
  Files files;
  Values input(20, 0.15);
  for (size_t i = 10; i < input.size(); ++i) input[i] = 0.45;
  Values immediate(20), continuous(20);
  for (size_t i = 1; i < 20; ++i) {
    // The set in force at sample i scales the sample before it.
    immediate[i] = (i < 10 ? 1.0 : 3.0) * input[i - 1];
    continuous[i] = (i < 11 ? 1.0 : 3.0) * input[i - 1];
  }
  {
    Module module(files.dir, "");
    expect_values(module.run(input), immediate);
  }
  {
    // Continuous: sample 10 takes the new first tap, sample 11 the new second one.
    Module module(files.dir, "(sim_replaceimp_cont)");
    expect_values(module.run(input), continuous);
  }
}

TEST(NpulGetwave, BlocksOfAnySizesGiveTheOutputOfOneBlock) {
  Files files;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  Values input(600);
  for (double &v : input) v = level(random);
  // The input RC low-pass takes the walk that conditions every sample: its state carries over too.
  for (const char *controls : {"(npul_abs_input)", "(npul_abs_input) (sim_replaceimp_cont)",
                               "(npul_abs_input) (in_rc 2)", "(sim_replaceimp_cont) (in_rc 0.5)"}) {
    Module whole(files.dir, controls);
    const Values expected = whole.run(input);
    Module blockwise(files.dir, controls);
    Values output;
    const size_t sizes[] = {1, 7, 100, 3, 250, 2, 64};
    for (size_t start = 0, k = 0; start < input.size(); ++k) {
      const size_t n = std::min(sizes[k % std::size(sizes)], input.size() - start);
      Values block(input.begin() + long(start), input.begin() + long(start + n));
      block = blockwise.run(block);
      output.insert(output.end(), block.begin(), block.end());
      start += n;
    }
    expect_values(output, expected, 1e-12);
  }
}

TEST(NpulGetwave, FeedbackSelectsFromTheLastValue) {
  Files files;
  Module module(files.dir, "(sim_imp_feedback_out)");
  // The stored value starts at 0: the first set, then the switching sample's input (0.15).
  module.run(Values(4, 0.15));
  EXPECT_EQ(module.state()->current, 0);
  // The block's last output (0.15) chooses: the new level of the input is not read.
  expect_values(module.run(Values(4, 0.45)), {0.15, 0.45, 0.45, 0.45});
  EXPECT_EQ(module.state()->current, 0);
  // The last output of that block (0.45) chooses the third set at the next sample.
  expect_values(module.run(Values(3, 0.5)), {3.0 * 0.45, 3.0 * 0.5, 3.0 * 0.5});
  EXPECT_EQ(module.state()->current, 2);
}

TEST(NpulGetwave, NoSetsPassTheBlockUnchanged) {
  ScratchDir empty;  // no code files: the load fails, no sets exist
  Module module(empty, "");
  EXPECT_TRUE(log_has_abort(module.get()));
  const Values input = {0.1, 0.3, -0.2};
  expect_values(module.run(input), input);
  EXPECT_EQ(npul_filter(module.get()), nullptr);
  double one = 1.0;
  EXPECT_EQ(npul_getwave(&one, 0, module.get()), 0);
  EXPECT_EQ(npul_getwave(nullptr, 1, module.get()), 0);
  EXPECT_EQ(npul_getwave(&one, 1, nullptr), 0);
}

TEST(NpulCompact, NearDuplicateLevelIsDropped) {
  Files files(kLevels, {1.0, 1.01, 3.0});
  Module module(files.dir, "(npul_comp_err 0.05)");
  npul_code_table *table = npul_code_table_get(module.get());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 2);
  EXPECT_DOUBLE_EQ(table->sets[0]->level, 0.1);
  EXPECT_DOUBLE_EQ(table->sets[1]->level, 0.4);
  EXPECT_EQ(table->sets[2], nullptr);
  // 0.3 lies in the dropped level's range: the first level's set filters it.
  const Values out = module.run(Values(4, 0.3));
  EXPECT_NEAR(out[3], 0.3, 1e-12);
}

TEST(NpulCompact, SetsShorterThanTwoSamplesAreDropped) {
  // Level 0.1 never moves: its impulse settles at once and is cut to one sample.
  Files files(kLevels, {0.0, 2.0, 3.0});
  Module module(files.dir, "(abserr 1e-9)");
  npul_code_table *table = npul_code_table_get(module.get());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 2);
  EXPECT_DOUBLE_EQ(table->sets[0]->level, 0.2);
  // The settled tail is cut, then the sets are padded to the longest of them.
  EXPECT_EQ(table->sets[0]->impulse->rows, 2);
  EXPECT_EQ(npul_select(module.get(), 0.15, nullptr, 0), 1);
  EXPECT_NE(npul_filter(module.get()), nullptr);
  const std::string info = take(log_messages(module.get(), "INFO"));
  EXPECT_NE(info.find("npul max size = '2' min size = '2'"), std::string::npos) << info;
}

TEST(NpulCompact, TimeStepsMustBePositive) {
  Files files;
  Module module(files.dir, "");
  tree_remove(module.get(), tree_find_child(module.get(), "dt"));
  tree_remove(module.get(), tree_find_child(module.get(), "bitp"));
  EXPECT_EQ(npul_compact(module.get()), 0);
  EXPECT_DOUBLE_EQ(npul_dt(module.get()), 0.0);
  EXPECT_EQ(npul_in_bitres(module.get()), 32);
}

TEST(NpulCode, RevisitedCodeIsNotReadAgain) {
  Files files;
  Module module(files.dir, "");
  module.run(Values(4, 0.45));
  EXPECT_EQ(npul_table_code(module.get()), 0);
  ASSERT_EQ(npul_in_set_code(module.get(), 1), 1);
  EXPECT_EQ(npul_table_code(module.get()), 1);
  EXPECT_EQ(module.state()->current, -1);
  EXPECT_STREQ(ctlecode_code(module.get()), "1");
  // Code 1 doubles the gains: the new impulse takes over at the next selection.
  Values out = module.run(Values(4, 0.45));
  EXPECT_NEAR(out[3], 6.0 * 0.45, 1e-12);
  // Outside the range nothing changes.
  EXPECT_EQ(npul_in_set_code(module.get(), 5), 0);
  EXPECT_EQ(npul_table_code(module.get()), 1);
  // Back to code 0 with its file gone: its table is reused.
  std::filesystem::remove(files.dir.file("0"));
  ASSERT_EQ(npul_in_set_code(module.get(), -1), 1);
  EXPECT_EQ(npul_table_code(module.get()), 0);
  EXPECT_STREQ(ctlecode_code(module.get()), "0");
  EXPECT_FALSE(log_has_abort(module.get()));
  out = module.run(Values(4, 0.45));
  EXPECT_NEAR(out[3], 3.0 * 0.45, 1e-12);
}

TEST(NpulCode, ACodeWhoseFileDoesNotLoadIsRefusedAndTheCodeStays) {
  Files files;
  std::filesystem::remove(files.dir.file("1"));
  Module module(files.dir, "");
  module.run(Values(4, 0.45));
  tlmx *step = ctlecode_stepxyz(module.get());
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(npul_in_set_code(module.get(), 1), 0);
  EXPECT_EQ(take(log_messages(module.get(), "ABORT")), "ctle code file load error\n");
  // Code 0 stays in every part: its text, its loaded tables, its pulse sets and their filter.
  EXPECT_EQ(npul_table_code(module.get()), 0);
  EXPECT_STREQ(ctlecode_code(module.get()), "0");
  EXPECT_EQ(ctlecode_stepxyz(module.get()), step);
  EXPECT_NE(tree_find_child(module.get(), "extractednpul"), nullptr);
  const Values out = module.run(Values(4, 0.45));
  EXPECT_NEAR(out[3], 3.0 * 0.45, 1e-12);
  // Once the file is there the same step is taken, its tables replacing the old ones.
  files.dir.write("1", step_file(kLevels, {2.0, 4.0, 6.0}));
  ASSERT_EQ(npul_in_set_code(module.get(), 1), 1);
  EXPECT_STREQ(ctlecode_code(module.get()), "1");
  EXPECT_EQ(npul_table_code(module.get()), 1);
  int extracted = 0;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_sublist(module.get(), &cursor); child;
       child = tree_next_sublist(&cursor))
    extracted += std::string(tree_name(child)) == "extractednpul";
  EXPECT_EQ(extracted, 1);
  EXPECT_NEAR(module.run(Values(4, 0.45))[3], 6.0 * 0.45, 1e-12);
}

TEST(NpulGetwave, FixedInputSelectsOnceAndTheTraceHasFiveFields) {
  Files files;
  const std::string trace = files.dir.file("trace.txt");
  Module module(files.dir, "(UseFixedInput 1) (FixedInput 0.45) (debug_sim \"" + trace + "\")");
  Values out = module.run(Values(4, 0.01));
  EXPECT_NEAR(out[3], 3.0 * 0.01, 1e-12);
  EXPECT_EQ(read_text(trace), "0.45\t0.45\t0.45\t0.45\t2\n");
  // After a code change the set stays the one chosen first.
  ASSERT_EQ(npul_in_set_code(module.get(), 1), 1);
  out = module.run(Values(4, 0.01));
  EXPECT_NEAR(out[3], 3.0 * 0.01, 1e-12);
  EXPECT_EQ(read_text(trace), "0.45\t0.45\t0.45\t0.45\t2\n");
}

TEST(NpulGetwave, NoAllocationPerBlockAfterTheFirst) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter here";
  Files files;
  Values steady(256, 0.15), switching(256);
  for (size_t i = 0; i < switching.size(); ++i) switching[i] = (i / 20) % 2 ? 0.45 : 0.15;
  for (const Values *wave : {&steady, &switching}) {
    Module module(files.dir, "");
    Values block = *wave;
    npul_getwave(block.data(), 256, module.get());
    const long before = korvex_test::allocation_count();
    for (int k = 0; k < 8; ++k) {
      block = *wave;
      npul_getwave(block.data(), 256, module.get());
    }
    EXPECT_EQ(korvex_test::allocation_count() - before, 0);
  }
}

// A split code file for code 0: the "p" file at the usual gains, the "m" file at ten times them.
struct SplitFiles {
  ScratchDir dir;
  explicit SplitFiles(const Values &levels = kLevels, const Values &m_gains = {10.0, 20.0, 30.0}) {
    dir.write("0p", step_file(levels, kGains));
    dir.write("0m", step_file(levels, m_gains));
  }
};

// The gain of the pulse in the block filter: its tap one sample late.
double installed_gain(const Module &module) {
  blkflt *filter = npul_filter(module.get());
  return filter ? tlmx_get(filter->impulse, 1, 0) : -1.0;
}

TEST(NpulPm, ASplitCodeFileGivesEverySetItsMPulse) {
  SplitFiles files;
  Module module(files.dir, "");
  ASSERT_NE(tree_find_child(module.get(), "extractednpul_m"), nullptr);
  npul_code_table *table = npul_code_table_get(module.get());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 3);
  for (int64_t k = 0; k < 3; ++k) {
    ASSERT_NE(table->sets[k]->impulse_m, nullptr) << k;
    EXPECT_EQ(tlmx_get(table->sets[k]->impulse, 1, 0), kGains[size_t(k)]) << k;
    EXPECT_EQ(tlmx_get(table->sets[k]->impulse_m, 1, 0), 10.0 * kGains[size_t(k)]) << k;
  }
  // A plain code file gives no second pulses.
  Files plain;
  Module single(plain.dir, "");
  npul_code_table *single_table = npul_code_table_get(single.get());
  ASSERT_NE(single_table, nullptr);
  EXPECT_EQ(single_table->sets[0]->impulse_m, nullptr);
  EXPECT_EQ(tree_find_child(single.get(), "extractednpul_m"), nullptr);
}

TEST(NpulPm, TheSwitchRulesChooseBetweenThePulses) {
  struct Case {
    const char *controls;
    Values gains;  // installed after each selection of 0.25, 0.45, 0.15, 0.25
  };
  const Case cases[] = {
      // No current set: the first pulse; larger in magnitude: the first; else the second.
      {"", {2, 3, 10, 2}},
      {"(npul_reverse_pm)", {20, 30, 1, 20}},
      {"(npul_use_m)", {20, 30, 10, 20}},
      {"(npul_use_p)", {2, 3, 1, 2}},
      {"(npul_use_p) (npul_use_m)", {2, 3, 1, 2}},
      {"(npul_use_m) (npul_reverse_pm)", {20, 30, 10, 20}},
      // The scales multiply the pulses; 0 counts as 1.
      {"(npul_scale 2) (npul_m_scale 0.5)", {4, 6, 5, 4}},
      {"(npul_scale 0) (npul_m_scale 1e999)", {2, 3, 10, 2}},
  };
  for (const Case &c : cases) {
    SplitFiles files;
    Module module(files.dir, c.controls);
    Values gains;
    for (double input : {0.25, 0.45, 0.15, 0.25}) {
      EXPECT_EQ(npul_select(module.get(), input, nullptr, 0), 1) << c.controls << " " << input;
      gains.push_back(installed_gain(module));
    }
    expect_values(gains, c.gains);
  }
  // Magnitudes decide, not values: from -0.2 to -0.4 the level grows.
  SplitFiles negative({-0.4, -0.2, 0.1});
  Module module(negative.dir, "");
  Values gains;
  for (double input : {-0.1, -0.45, 0.0, -0.45}) {
    npul_select(module.get(), input, nullptr, 0);
    gains.push_back(installed_gain(module));
  }
  // Sets -0.4 (gain 1), -0.2 (2), 0.1 (3): -0.1 selects -0.2 (no current set), -0.45 selects
  // -0.4 (larger), 0.0 selects -0.2 (smaller), then -0.4 again (larger).
  expect_values(gains, {2, 1, 20, 1});
}

TEST(NpulPm, LengthsAreEqualisedOverBothPulses) {
  ScratchDir dir;
  dir.write("0p", step_file(kLevels, kGains));
  // The "m" file runs twice as long.
  std::string m = "level,0.1,0.2,0.4\ngain,1,1,1\nunits\n";
  for (int t = 0; t <= 10; ++t) m += std::to_string(t) + (t == 0 ? ",0,0,0\n" : ",5,5,5\n");
  dir.write("0m", m);
  Module module(dir, "");
  npul_code_table *table = npul_code_table_get(module.get());
  ASSERT_NE(table, nullptr);
  for (int64_t k = 0; k < table->count; ++k) {
    EXPECT_EQ(table->sets[k]->impulse->rows, 9) << k;
    EXPECT_EQ(table->sets[k]->impulse_m->rows, 9) << k;
  }
  const std::string info = take(log_messages(module.get(), "INFO"));
  EXPECT_NE(info.find("npul max size = '9' min size = '4'"), std::string::npos) << info;
}

TEST(NpulSwitch, CodeFlushAndTheOneShotRequestReplaceAtOnce) {
  Files files;
  struct Case {
    const char *controls;
    bool queued_after_code_change;
  };
  const Case cases[] = {
      {"(sim_replaceimp_cont)", true},
      {"(sim_replaceimp_cont) (npul_code_flush)", false},
      {"(npul_code_flush)", false},
  };
  for (const Case &c : cases) {
    Module module(files.dir, c.controls);
    ASSERT_EQ(npul_select(module.get(), 0.25, nullptr, 0), 1);
    ASSERT_EQ(npul_in_set_code(module.get(), 1), 1);
    // The same level at the new code switches; with the flush the new impulse is in at once.
    EXPECT_EQ(npul_select(module.get(), 0.25, nullptr, 0), 1) << c.controls;
    blkflt *filter = npul_filter(module.get());
    EXPECT_EQ(filter->pending != nullptr, c.queued_after_code_change) << c.controls;
    if (!c.queued_after_code_change) {
      EXPECT_EQ(installed_gain(module), 4.0) << c.controls;
    }
  }
  // The one-shot request: the next replacement is immediate, the one after it continuous again.
  Module module(files.dir, "(sim_replaceimp_cont)");
  EXPECT_EQ(npul_request_immediate(module.get()), 1);
  ASSERT_EQ(npul_select(module.get(), 0.25, nullptr, 0), 1);  // the filter is made: no replacement
  EXPECT_EQ(module.state()->immediate_once, 1);
  ASSERT_EQ(npul_select(module.get(), 0.45, nullptr, 0), 1);
  EXPECT_EQ(npul_filter(module.get())->pending, nullptr);
  EXPECT_EQ(installed_gain(module), 3.0);
  EXPECT_EQ(module.state()->immediate_once, 0);
  ASSERT_EQ(npul_select(module.get(), 0.15, nullptr, 0), 1);
  EXPECT_NE(npul_filter(module.get())->pending, nullptr);
  EXPECT_EQ(npul_request_immediate(nullptr), 0);
  EXPECT_EQ(npul_in_lock_reset_state(nullptr), nullptr);
}

TEST(NpulCode, TheCodeRangeTakesItsShortForms) {
  Files files;
  for (const char *range : {"(coderange 1)", "(coderange 0 1)", "(coderange 9 0 1)"}) {
    Module module(files.dir, "");
    tnode *step_files = tree_find_child(module.get(), "ctlestepfiles");
    tree_remove(step_files, tree_find_child(step_files, "coderange"));
    tree_add_node(step_files, tree_parse(range));
    module.run(Values(4, 0.45));
    EXPECT_EQ(npul_in_set_code(module.get(), 1), 1) << range;
    EXPECT_EQ(npul_in_set_code(module.get(), 1), 0) << range;  // 2 lies beyond
  }
  // A reversed range reads 0 to 0: no step leaves code 0.
  Module module(files.dir, "");
  tnode *step_files = tree_find_child(module.get(), "ctlestepfiles");
  tree_remove(step_files, tree_find_child(step_files, "coderange"));
  tree_add_node(step_files, tree_parse("(coderange 5 2)"));
  module.run(Values(4, 0.45));
  EXPECT_EQ(npul_in_set_code(module.get(), 1), 0);
  EXPECT_EQ(npul_in_set_code(module.get(), 0), 1);
}

TEST(NpulState, NullArgumentsAreAnswered) {
  EXPECT_EQ(npul_state_get(nullptr), nullptr);
  EXPECT_EQ(npul_select(nullptr, 0.1, nullptr, 0), 0);
  EXPECT_EQ(npul_in_set_code(nullptr, 1), 0);
  EXPECT_EQ(npul_in_adapt_state(nullptr), nullptr);
  EXPECT_EQ(npul_table_code(nullptr), -1);
  EXPECT_EQ(npul_filter(nullptr), nullptr);
  EXPECT_EQ(npul_compact(nullptr), 0);
}

}  // namespace
