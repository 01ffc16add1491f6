#include "extensions/rxmod_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/current_dir.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "extensions/chain_fixture.h"
#include "extensions/rxmod_links.h"
#include "extensions/rxmod_shape.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/rxlti.h"
#include "dfecdr/arr.h"
#include "foundation/str.h"
#include "models/rxmod.h"

namespace {

using korvex_test::build_chain;
using korvex_test::Chain;
using korvex_test::Released;
using korvex_test::take;

constexpr int kSpb = 16;
constexpr double kDt = 6.25e-12;
constexpr double kBitTime = kSpb * kDt;

void build(Chain &c, const std::string &text) { build_chain(c, text, kSpb, kDt); }

TEST(RxBuildTree, SectionKindsStagesAndModulesAsTheSectionsSay) {
  struct Case {
    const char *text;
    int result;
    const char *stages;
    const char *aborts;
  } cases[] = {
      // A cte section becomes one stage under its name.
      {"(bc (cte1 (gain 2)))", 1, "cte1", "<null>"},
      // The path prefix ignores case.
      {"(bc (Path_a (cte9 (gain 1))))", 1, "Path_a", "<null>"},
      // An offset section switched off builds nothing; the build goes on.
      {"(bc (offset1 (mode off)) (cte1 (gain 2)))", 1, "cte1", "<null>"},
      {"(bc (offset1 (adapt_on 0)) (cte1 (gain 2)))", 1, "offset1 cte1", "<null>"},
      // Stage names are section names; only two sections of one full name collide (no report).
      {"(bc (ffe (taps (0 1))) (ffe2 (taps (0 2))))", 1, "ffe ffe2", "<null>"},
      {"(bc (cte1 (gain 2)) (CTE1 (gain 3)))", 0, "cte1", "<null>"},
      // "userfilters" is no section kind any more.
      {"(bc (userfilters (mine (getwave 1))))", 1, "", "<null>"},
      // A user section from text carries no record.
      {"(bc (user_x (a 1)))", 0, "", "failed to load 'user_x' section\n"},
      {"(bc (cte1 (exprin (params (k 2)) (expr \"k*q*in\"))))", 0, "cte1",
       "failed to load 'cte1' section; unresolved expr 'q'\n"},
  };
  for (const Case &c : cases) {
    Chain b;
    build(b, c.text);
    EXPECT_EQ(b.result, c.result) << c.text;
    EXPECT_EQ(b.stage_names(), c.stages) << c.text;
    EXPECT_EQ(b.aborts(), c.aborts) << c.text;
  }
  // The unresolved expression is printed too.
  Chain b;
  build(b, "(bc (cte1 (exprout (expr \"q + in\"))))");
  EXPECT_NE(b.printed.find("ABORT: failed to load 'cte1' section; unresolved expr 'q'"),
            std::string::npos)
      << b.printed;
}

TEST(RxBuildTree, TheChainKeepsItsTimesExactlyAndRefusesABitTimeNotAboveTheInterval) {
  Chain b;
  build(b, "(bc (cte1 (gain 2)))");
  ASSERT_EQ(b.result, 1);
  EXPECT_EQ(tree_value_number(tree_find_path(b.chain, "sample_interval")), kDt);
  EXPECT_EQ(tree_value_number(tree_find_path(b.chain, "bit_time")), kBitTime);
  EXPECT_EQ(rxmod_samples_per_ui(b.chain), kSpb);
  std::vector<double> h = korvex_test::channel_impulse(kSpb, kDt);
  Released<tnode> params(tree_parse("(bc (cte1 (gain 2)))"));
  tnode *chain = reinterpret_cast<tnode *>(0x1);
  EXPECT_EQ(rx_build_tree(h.data(), int64_t(h.size()), 0, kDt, kDt, params.get(), nullptr, &chain,
                          nullptr, 1),
            0);
  EXPECT_EQ(chain, reinterpret_cast<tnode *>(0x1));
}

TEST(RxmodSamplesPerUi, RoundsToTheNearestAnExactHalfDown) {
  struct Case {
    double dt, bit_time;
    int64_t spb;
  } cases[] = {{3e-11, 1e-10, 3}, {0.5, 1.25, 2}, {0.5, 1.75, 3}, {0.5, 1.8, 4}, {1.6e-11, 1e-10, 6},
               {2.5e-11, 1e-10, 4}};
  for (const Case &c : cases) {
    Released<tnode> root(tree_new_top("rxmodules_rx"));
    rx_tree_add_number(root.get(), "sample_interval", c.dt);
    rx_tree_add_number(root.get(), "bit_time", c.bit_time);
    EXPECT_EQ(rxmod_samples_per_ui(root.get()), c.spb) << c.dt;
  }
  Released<tnode> root(tree_new_top("rxmodules_rx"));
  tree_add_child_value(root.get(), "sample_interval", "0");
  tree_add_child_value(root.get(), "bit_time", "1e-10");
  EXPECT_EQ(rxmod_samples_per_ui(root.get()), 0);
}

TEST(RxmodShape, ExpressionsAndSoftClipsShapeWhatTheModuleAndTheNextOneSee) {
  struct Case {
    const char *shaping;
    std::vector<double> in, out;
  } cases[] = {
      {"(exprin (params (k 2)) (expr \"k*in\"))", {0, 1, -0.25, 3}, {0, 2, -0.5, 6}},
      {"(exprout (tanclip 0.4))", {10, 0, -10}, {0.4, 0, -0.4}},
      {"(exprout (atanclip 1))", {1e9, 0}, {M_PI / 2, 0}},
      {"(exprout (expr \"sign(in)*0.1\"))", {-2, 0, 3}, {-0.1, 0.1, 0.1}},
      {"(exprout (params (b 1)) (expr \"in+b\") (tanclip 1e9))", {1, 2}, {2, 3}},
  };
  for (const Case &c : cases) {
    Chain b;
    build(b, std::string("(bc (cte1 (gain 1) ") + c.shaping + "))");
    ASSERT_EQ(b.result, 1) << c.shaping << b.aborts();
    std::vector<double> x = c.in;
    ASSERT_EQ(rx_run(b.chain, x.data(), int64_t(x.size()), nullptr, nullptr), 1);
    ASSERT_EQ(x.size(), c.out.size());
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.out[i], 1e-3) << c.shaping << i;
  }
}

TEST(RxmodShape, ShapingOfASectionWithoutARecordIsReleasedUnread) {
  // A section of no kind, or switched off, has no record to hold its shaping: an expression
  // naming unknown variables is not compiled and fails nothing.
  for (const char *text : {"(bc (train (exprin (expr \"q*in\"))) (cte1 (gain 1)))",
                           "(bc (offset1 (mode off) (exprout (expr \"q\"))) (cte1 (gain 1)))"}) {
    Chain b;
    build(b, text);
    EXPECT_EQ(b.result, 1) << text;
    EXPECT_EQ(b.aborts(), "<null>") << text;
    std::vector<double> x = {1, 2};
    ASSERT_EQ(rx_run(b.chain, x.data(), 2, nullptr, nullptr), 1);
    EXPECT_EQ(x, (std::vector<double>{1, 2})) << text;
  }
}

TEST(RxmodCapture, WavecntTwoAtSixteenSamplesPerUiKeepsTheLast32SamplesOfEachSide) {
  korvex_test::ScratchDir dir;
  korvex_test::CurrentDir here(dir.path());
  {
    Chain b;
    build(b, "(bc (cte1 (gain 1) (x (wavecnt 2)) (exprout (params (k 3)) (expr \"k*in\"))))");
    ASSERT_EQ(b.result, 1) << b.aborts();
    std::vector<double> x(100);
    for (size_t i = 0; i < x.size(); ++i) x[i] = double(i);
    ASSERT_EQ(rx_run(b.chain, x.data(), 100, nullptr, nullptr), 1);
  }
  std::string in_expected, out_expected;
  for (int i = 68; i < 100; ++i) {
    in_expected += std::to_string(i) + "\n";
    out_expected += std::to_string(3 * i) + "\n";
  }
  EXPECT_EQ(korvex_test::read_text(dir.file("cte1_in.txt")), in_expected);
  EXPECT_EQ(korvex_test::read_text(dir.file("cte1_out.txt")), out_expected);
  // Two UIs are fewer than an eye needs.
  EXPECT_FALSE(std::filesystem::exists(dir.file("cte1_in_eye.txt")));
}

TEST(RxmodCapture, WindowsOfTenUisAndMoreAlsoGetTheirEyeContour) {
  korvex_test::ScratchDir dir;
  korvex_test::CurrentDir here(dir.path());
  {
    Chain b;
    build(b, "(bc (cte1 (gain 1) (wavecnt 12)))");
    ASSERT_EQ(b.result, 1) << b.aborts();
    std::vector<double> x = korvex_test::nrz_wave(40, kSpb, 0.3);
    ASSERT_EQ(rx_run(b.chain, x.data(), int64_t(x.size()), nullptr, nullptr), 1);
  }
  Released<tlmx> contour(nullptr);
  const std::string text = korvex_test::read_text(dir.file("cte1_out_eye.txt"));
  EXPECT_FALSE(text.empty());
  // Rows over the UI, more than one per eye sample of it.
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_GE(lines, kSpb);
}

// The eye of a window is the window's own: its voltage window from the window's range and each
// sample fed once, so that on a wave of clean steps the four tracks at the UI centre are the two
// levels to within a voltage bin.
TEST(RxmodCapture, TheEyeContourOfAWindowIsThatOfItsOwnSamples) {
  korvex_test::ScratchDir dir;
  korvex_test::CurrentDir here(dir.path());
  {
    Chain b;
    build(b, "(bc (cte1 (gain 1) (wavecnt 12)))");
    ASSERT_EQ(b.result, 1) << b.aborts();
    std::vector<double> x = korvex_test::nrz_wave(40, kSpb, 1.0);  // levels -0.5 and 0.5 V
    ASSERT_EQ(rx_run(b.chain, x.data(), int64_t(x.size()), nullptr, nullptr), 1);
  }
  std::FILE *file = std::fopen(dir.file("cte1_out_eye.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::vector<std::vector<double>> rows;
  char line[512];
  while (std::fgets(line, sizeof line, file)) {
    double r[5];
    if (std::sscanf(line, "%lf %lf %lf %lf %lf", &r[0], &r[1], &r[2], &r[3], &r[4]) == 5)
      rows.push_back({r[0], r[1], r[2], r[3], r[4]});
  }
  std::fclose(file);
  ASSERT_EQ(rows.size(), size_t(kSpb + 1));  // one row per eye sample, closed at ui 1
  const std::vector<double> &centre = rows[kSpb / 2];
  EXPECT_DOUBLE_EQ(centre[0], 0.5);
  const double bin = 1.0 * 1.14 / 127;  // the window's span over its 128 bins
  EXPECT_NEAR(centre[1], 0.5, bin);
  EXPECT_NEAR(centre[2], 0.5, bin);
  EXPECT_NEAR(centre[3], -0.5, bin);
  EXPECT_NEAR(centre[4], -0.5, bin);
}

TEST(RxmodDumpName, TheNameIsAnArgumentCutToItsLastComponentAndDotDotIsRefused) {
  struct Case {
    const char *name, *side;
    int eye;
    const char *file;
  } cases[] = {
      {"cte1", "in", 0, "cte1_in.txt"},
      {"cte1", "out", 1, "cte1_out_eye.txt"},
      {"cte%s%n", "in", 0, "cte%s%n_in.txt"},
      {"../../tmp/cte1", "out", 0, "cte1_out.txt"},
      {"a\\b\\cte2", "in", 1, "cte2_in_eye.txt"},
      {"cte/..", "in", 0, nullptr},
      {"cte/", "in", 0, nullptr},
      {"..", "in", 0, nullptr},
      {nullptr, "in", 0, nullptr},
  };
  for (const Case &c : cases) {
    char *name = rxmod_dump_name(c.name, c.side, c.eye);
    if (c.file) {
      EXPECT_STREQ(name, c.file) << c.name;
    } else {
      EXPECT_EQ(name, nullptr) << (c.name ? c.name : "NULL");
    }
    mem_free(name);
  }
  // A section whose name walks out of the folder dumps into the current folder only.
  korvex_test::ScratchDir dir;
  const std::string inner = dir.path() + "/inner";
  std::filesystem::create_directory(inner);
  korvex_test::CurrentDir here(inner);
  {
    Chain b;
    build(b, "(bc (cte/../../escaped (gain 1) (wavecnt 1)))");
    ASSERT_EQ(b.result, 1) << b.aborts();
    std::vector<double> x(40, 0.5);
    ASSERT_EQ(rx_run(b.chain, x.data(), 40, nullptr, nullptr), 1);
  }
  EXPECT_TRUE(std::filesystem::exists(inner + "/escaped_in.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("escaped_in.txt")));
}

TEST(RxmodCapture, AWindowStopsAtItsBound) {
  Chain b;
  build(b, "(bc (cte1 (gain 1) (wavecnt 1e12)))");
  ASSERT_EQ(b.result, 1);
  auto *record = static_cast<rxmod *>(rx_chain_stage_component(b.chain, "cte1"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(arr_rows(record->capture_in), kRxmodMaxCapture);
  EXPECT_EQ(arr_rows(record->capture_out), kRxmodMaxCapture);
  // Released without a dump: the name is kept, the files would be large, so the record is
  // renamed to one the dump refuses.
  mem_free(record->name);
  record->name = str_dup("..");
}

}  // namespace

namespace {

// Paths nested levels deep around a cte section.
std::string nested_paths(int levels) {
  std::string text = "(cte1 (gain 1))";
  for (int level = levels; level >= 1; --level)
    text = "(path_" + std::to_string(level) + " " + text + ")";
  return "(bc " + text + ")";
}

TEST(RxmodLoadPath, NestedPathsStopAtEightLevels) {
  Chain ok;
  build(ok, nested_paths(7));
  EXPECT_EQ(ok.result, 1) << ok.aborts();
  EXPECT_EQ(ok.aborts(), "<null>");
  Chain deep;
  build(deep, nested_paths(8));
  EXPECT_EQ(deep.result, 0);
  EXPECT_EQ(deep.aborts(), "Failed to load path 'path_1'\n");
  // The nested chains say which level failed.
  tnode *inner = nullptr;
  tnode *params = tree_find_path(deep.chain, "params");
  EXPECT_EQ(rxmod_path_chain(tree_find_path(params, "path_1")), inner);
}

}  // namespace
