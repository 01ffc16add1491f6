// Pole/zero files of the deck front end turned into pole/residue parameter files.
#include "engine/hss_cte.h"

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "common/decimal_comma_locale.h"
#include "engine_support.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

using engine_test::has_message;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

using cx = std::complex<double>;

// A receiver configuration named rxdeck whose deck sets "hss2amiconvpath" (when given) and whose
// map holds the entry rxcte; the entry is what the converter receives.
struct Config {
  // The tree is owned here and declared before entry, which only points into it, so entry must not
  // be used once the Config is gone.
  Tree root;
  tnode *entry = nullptr;
  explicit Config(const char *convpath) : root(tree_new_top("rxdeck")) {
    // The last text before the closing nullptr is the value and the names before it are the path,
    // so this stores convpath at hfg/hss2amiconvpath.
    if (convpath) tree_set_pathv(root.get(), "hfg", "hss2amiconvpath", convpath, nullptr);
    entry = tree_get_or_add_pathv(root.get(), "ami2hssmap", "txrx", "rxcte", nullptr);
    tree_get_or_add(entry, "hss2amiconv");
  }
};

// The converted file's path, or "" for NULL.
std::string convert(const char *input, tnode *entry) {
  // The returned text is owned by the caller and is released here. Since NULL becomes "", the
  // tests below check for a failed conversion by comparing with an empty string.
  text_owned path(hss2ami_rxcte(input, entry));
  return path ? path.get() : "";
}

// The one-line form of a tree, or "" for NULL.
std::string line_of(tnode *tree) {
  text_owned text(tree_to_line(tree));
  return text ? text.get() : "";
}

// Rows (0 (r ..) (i ..)) (1 ...) of list/name as complex values.
std::vector<cx> complex_rows(tnode *list, const char *name) {
  std::vector<cx> rows;
  tnode *cursor = nullptr;
  // Rows are taken in list order and their leading index is not checked, so a misnumbered list
  // would still give the same values.
  for (tnode *row = tree_first_sublist(tree_find_path(list, name), &cursor); row;
       row = tree_next_sublist(&cursor))
    rows.emplace_back(num_parse(tree_value_text(tree_find_path(row, "r"))),
                      num_parse(tree_value_text(tree_find_path(row, "i"))));
  return rows;
}

// A missing value becomes "", because building a std::string from a null pointer is undefined; the
// comparison in the test then fails normally.
std::string text_at(tnode *list, const char *name) {
  const char *text = tree_value_text(tree_find_path(list, name));
  return text ? text : "";
}

// One stage of a pole/residue tree.
struct Stage {
  // The counts stay as text, so the tests compare exactly what the tree holds and can check it
  // separately from the lengths of the lists.
  std::string npole, nk;
  std::vector<cx> poles, residues, direct;
};

// Stages are looked up by name under "prfilter", index 0 being the entry "0". The braces fill
// Stage in declaration order, so the list "k" ends up in direct.
Stage stage_of(tnode *poleres, int index) {
  tnode *entry = tree_find_path(tree_find_path(poleres, "prfilter"), std::to_string(index).c_str());
  return {text_at(entry, "npole"), text_at(entry, "nk"), complex_rows(entry, "pole"),
          complex_rows(entry, "residue"), complex_rows(entry, "k")};
}

// residues[j] belongs to poles[j]: compare the pairs as sets, to 1e-9.
void expect_pairs(const Stage &stage, const std::vector<std::pair<cx, cx>> &expected) {
  // Both sizes are checked first because the loop below indexes residues with positions from
  // poles. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(stage.poles.size(), expected.size());
  ASSERT_EQ(stage.residues.size(), expected.size());
  // The order of the poles is left open, but a residue must sit at the same position as its pole.
  // A match is not used up, so the expected pairs have to be distinct for this to compare whole
  // sets.
  for (const auto &[pole, residue] : expected) {
    bool found = false;
    for (size_t j = 0; j < stage.poles.size(); ++j)
      if (std::abs(stage.poles[j] - pole) < 1e-9 && std::abs(stage.residues[j] - residue) < 1e-9)
        found = true;
    EXPECT_TRUE(found) << "pole " << pole << " residue " << residue;
  }
}

// Order matters here, unlike in expect_pairs: the direct term is listed from the constant upwards,
// so s + 3 is {3, 1}. A NaN fails too, since it is not less than the tolerance.
void expect_values(const std::vector<cx> &got, const std::vector<cx> &expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t j = 0; j < got.size(); ++j) EXPECT_LT(std::abs(got[j] - expected[j]), 1e-9) << j;
}

TEST(HssReadCte, CommentsAndBlankLinesReadAsIfAbsent) {
  RunDir dir;
  dir.write("plain.txt", "1.5\n2\n-1\n0\n-2\n0\n1\n-3\n0\n");
  dir.write("commented.txt",
            "# stage 0\n\n1.5\r\n   \n2\n#poles\n-1\n0\r\r-2\n \r\n0\n1\n# zero\n-3\n0\n\n# end");
  Tree plain(hss_read_cte("plain.txt"));
  Tree commented(hss_read_cte("commented.txt"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(line_of(plain.get()),
            "(cte (0 (dcg 1.5 ) (poles -1 0 -2 0 ) (zeros -3 0 ) ) )");
  EXPECT_EQ(line_of(commented.get()), line_of(plain.get()));
}

TEST(HssReadCte, StagesFollowOneAnotherAndShortStagesKeepWhatWasRead) {
  struct Case {
    const char *text;
    const char *tree;
  };
  // In a text, the line after a stage's last zero is the gain of the next stage. In the case with
  // the huge count, the three lines left are all taken as pole numbers, giving "-1 0 0": the final
  // 0 is no longer a zero count, and the odd half pair stays in the tree.
  const Case cases[] = {
      // Two stages, the second without zeros.
      {"1\n1\n-1\n0\n0\n2\n1\n-5\n0\n0\n",
       "(cte (0 (dcg 1 ) (poles -1 0 ) (zeros ) ) (1 (dcg 2 ) (poles -5 0 ) (zeros ) ) )"},
      // A count far beyond the lines there are: the stage ends with the file.
      {"1\n1000000000\n-1\n0\n0\n", "(cte (0 (dcg 1 ) (poles -1 0 0 ) (zeros ) ) )"},
      // A negative count reads no pairs; the next line is the zero count.
      {"1\n-5\n1\n-3\n0\n", "(cte (0 (dcg 1 ) (poles ) (zeros -3 0 ) ) )"},
      // The gain line alone.
      {"7\n", "(cte (0 (dcg 7 ) (poles ) (zeros ) ) )"},
      // Leading digits only: "2 poles" counts 2.
      {"1\n2 poles\n-1\n0\n-2\n0\n", "(cte (0 (dcg 1 ) (poles -1 0 -2 0 ) (zeros ) ) )"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    RunDir dir;
    dir.write("cte.txt", c.text);
    Tree cte(hss_read_cte("cte.txt"));
    EXPECT_EQ(line_of(cte.get()), c.tree);
  }
}

TEST(HssReadCte, NoStageOrNoFileGivesNull) {
  RunDir dir;
  dir.write("comments.txt", "# nothing\n\n   \r\n#\n");
  dir.write("empty.txt", "");
  // Without a gain line there is no stage, and the result is NULL rather than an empty cte tree. A
  // lone gain line, as in the test above, is already enough for a stage.
  EXPECT_EQ(hss_read_cte("comments.txt"), nullptr);
  EXPECT_EQ(hss_read_cte("empty.txt"), nullptr);
  EXPECT_EQ(hss_read_cte("missing.txt"), nullptr);
  EXPECT_EQ(hss_read_cte(nullptr), nullptr);
}

TEST(HssReadCte, AHugeCountAllocatesNothingForItself) {
  RunDir dir;
  // This is the largest 32-bit signed value, so even doubling it for the real and imaginary lines
  // would not fit in an int.
  dir.write("cte.txt", "1\n2147483647\n-1\n0\n");
  const auto start = std::chrono::steady_clock::now();
  Tree cte(hss_read_cte("cte.txt"));
  Tree poleres(hss_cte_to_poleres(cte.get()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(poleres);
  Stage stage = stage_of(poleres.get(), 0);
  // The count comes from the one pair that was read, not from the number announced in the file.
  EXPECT_EQ(stage.npole, "1");
  expect_pairs(stage, {{cx(-1, 0), cx(1, 0)}});
}

TEST(HssCteToPoleres, PartialFractionsOfEachStage) {
  struct Case {
    const char *name;
    const char *text;
    std::string npole;
    std::vector<std::pair<cx, cx>> pairs;  // pole, its residue
    std::vector<cx> direct;
  };
  // With gain 1, the residue at a pole is the numerator there divided by the product of its
  // distances to the other poles. For (s+3)/((s+1)(s+2)), -1 gives 2/1 = 2 and -2 gives 1/-1 = -1.
  // For the complex pair, -1+i gives 1/(2i) = -0.5i. A numerator of lower degree leaves a direct
  // term of a single 0.
  const Case cases[] = {
      {"1/((s+1)(s+2))", "1\n2\n-1\n0\n-2\n0\n0\n", "2", {{-1.0, 1.0}, {-2.0, -1.0}}, {0.0}},
      {"(s+3)/((s+1)(s+2))", "1\n2\n-1\n0\n-2\n0\n1\n-3\n0\n", "2",
       {{-1.0, 2.0}, {-2.0, -1.0}}, {0.0}},
      // Equal degrees: the quotient 1 is the direct term.
      {"(s+3)/(s+1)", "1\n1\n-1\n0\n1\n-3\n0\n", "1", {{-1.0, 2.0}}, {1.0}},
      {"1/((s+1-i)(s+1+i))", "1\n2\n-1\n1\n-1\n-1\n0\n", "2",
       {{cx(-1, 1), cx(0, -0.5)}, {cx(-1, -1), cx(0, 0.5)}}, {0.0}},
      // Zeros only: no residue (0 + 0i stands in), the numerator (s + 3) is the direct term.
      {"s+3", "1\n0\n1\n-3\n0\n", "0", {}, {3.0, 1.0}},
      // Neither: the constant 1.
      {"1", "1\n0\n0\n", "0", {}, {1.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("cte.txt", c.text);
    Tree cte(hss_read_cte("cte.txt"));
    Tree poleres(hss_cte_to_poleres(cte.get()));
    ASSERT_TRUE(poleres);
    EXPECT_EQ(text_at(poleres.get(), "nfilter"), "1");
    Stage stage = stage_of(poleres.get(), 0);
    EXPECT_EQ(stage.npole, c.npole);
    // Without poles the residue list still holds one 0 while the pole list is empty, so
    // expect_pairs, which wants equal sizes, cannot be used.
    if (c.pairs.empty()) {
      EXPECT_TRUE(stage.poles.empty());
      expect_values(stage.residues, {0.0});
    } else {
      expect_pairs(stage, c.pairs);
    }
    EXPECT_EQ(stage.nk, std::to_string(c.direct.size()));
    expect_values(stage.direct, c.direct);
  }
}

TEST(HssCteToPoleres, EveryStageIsNumberedFromZero) {
  RunDir dir;
  dir.write("cte.txt", "1\n1\n-1\n0\n0\n1\n1\n-4\n0\n0\n");
  Tree cte(hss_read_cte("cte.txt"));
  Tree poleres(hss_cte_to_poleres(cte.get()));
  ASSERT_TRUE(poleres);
  EXPECT_EQ(text_at(poleres.get(), "nfilter"), "2");
  expect_pairs(stage_of(poleres.get(), 0), {{-1.0, 1.0}});
  expect_pairs(stage_of(poleres.get(), 1), {{-4.0, 1.0}});
}

TEST(HssCteToPoleres, NonFiniteValuesGiveNoTree) {
  // The bad value is in turn a pole's real part, a pole's imaginary part and a zero of a stage
  // without poles. -1e999 is beyond the range of double and becomes minus infinity.
  for (const char *text : {"1\n1\ninf\n0\n0\n", "1\n1\n-1\nnan\n0\n", "1\n0\n1\n-1e999\n0\n"}) {
    SCOPED_TRACE(text);
    RunDir dir;
    dir.write("cte.txt", text);
    Tree cte(hss_read_cte("cte.txt"));
    // Reading accepts such values; it is the conversion that refuses them.
    ASSERT_TRUE(cte);
    EXPECT_EQ(hss_cte_to_poleres(cte.get()), nullptr);
  }
  EXPECT_EQ(hss_cte_to_poleres(nullptr), nullptr);
}

TEST(Hss2amiRxcte, FileNamedByConfigurationAndInputUnderTheConversionPath) {
  struct Case {
    const char *input;
    const char *convpath;  // NULL: none set
    std::string expected;  // relative to the run folder
  };
  // The output name is the root's name, an underscore and the last component of the input, with
  // ".ace" added after the existing extension. Both kinds of slash end a folder part.
  const Case cases[] = {
      {"dir/stage.txt", "out", "out/rxdeck_stage.txt.ace"},
      {"dir\\stage.txt", "out", "out/rxdeck_stage.txt.ace"},
      {"dir/stage.txt", nullptr, "rxdeck_stage.txt.ace"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    RunDir dir;
    std::filesystem::create_directory(dir.at("dir"));
    std::filesystem::create_directory(dir.at("out"));
    const std::string cte = "1\n2\n-1\n0\n-2\n0\n0\n";
    dir.write("dir/stage.txt", cte);
    // Where a backslash is an ordinary character, this is a file in the run folder itself. The
    // converter must open it under its full name, yet drop "dir\" when it names the output.
    dir.write("dir\\stage.txt", cte);
    Config config(c.convpath);
    const std::string path = convert(c.input, config.entry);
    EXPECT_EQ(path, dir.at(c.expected));
    // The file is read back from disk, so the pairs are checked as written and not just as
    // computed.
    Tree written(engine_test::read(path));
    ASSERT_TRUE(written);
    EXPECT_EQ(text_at(written.get(), "nfilter"), "1");
    expect_pairs(stage_of(written.get(), 0), {{-1.0, 1.0}, {-2.0, -1.0}});
  }
}

TEST(Hss2amiRxcte, AbsoluteConversionPathIsTakenAsItStands) {
  RunDir dir;
  dir.write("stage.txt", "1\n1\n-1\n0\n0\n");
  std::filesystem::create_directory(dir.at("abs"));
  Config config(dir.at("abs").c_str());
  EXPECT_EQ(convert("stage.txt", config.entry), dir.at("abs/rxdeck_stage.txt.ace"));
}

TEST(Hss2amiRxcte, UnwritableDirectoryGivesNullAndAWarning) {
  RunDir dir;
  dir.write("stage.txt", "1\n1\n-1\n0\n0\n");
  // A plain file in place of the folder makes the write fail for whichever user runs the tests,
  // which permission bits would not ensure.
  dir.write("out", "a file, not a directory");
  Config config("out");
  EXPECT_EQ(convert("stage.txt", config.entry), "");
  EXPECT_TRUE(has_message(config.root.get(), "WARNING",
                          " Unable to write '" + dir.at("out/rxdeck_stage.txt.ace") + "'"));
  EXPECT_FALSE(std::filesystem::exists(dir.at("out/rxdeck_stage.txt.ace")));
}

TEST(Hss2amiRxcte, NothingToConvertGivesNullAndWritesNothing) {
  RunDir dir;
  dir.write("comments.txt", "# only a comment\n");
  dir.write("inf.txt", "1\n1\ninf\n0\n0\n");
  // With no conversion path the output would land in the run folder, where the file listing at the
  // end would show it.
  Config config(nullptr);
  EXPECT_EQ(convert(nullptr, config.entry), "");
  EXPECT_EQ(convert("missing.txt", config.entry), "");
  EXPECT_EQ(convert("comments.txt", config.entry), "");
  EXPECT_EQ(convert("comments.txt", nullptr), "");
  // This input does yield a stage, but its infinite pole stops the conversion, which is reported
  // by a warning.
  EXPECT_EQ(convert("inf.txt", config.entry), "");
  EXPECT_TRUE(has_message(config.root.get(), "WARNING", " Unable to convert 'inf.txt'"));
  EXPECT_EQ(engine_test::files_in(dir.root()),
            (std::vector<std::string>{"comments.txt", "inf.txt"}));
}

TEST(Hss2amiRxcte, NumbersAreWrittenWithAPointUnderADecimalCommaLocale) {
  RunDir dir;
  // The conjugate poles -1+i and -1-i have residues -0.5i and 0.5i, so the output must contain a
  // fraction; whole numbers would not show which decimal mark was used.
  dir.write("stage.txt", "1\n2\n-1\n1\n-1\n-1\n0\n");
  Config config(nullptr);
  korvex_test::DecimalCommaLocale comma;
  const std::string path = convert("stage.txt", config.entry);
  ASSERT_FALSE(path.empty());
  const std::string text = korvex_test::read_text(path);
  EXPECT_NE(text.find("0.5 )"), std::string::npos) << text;
  EXPECT_EQ(text.find(','), std::string::npos) << text;
}

}  // namespace
