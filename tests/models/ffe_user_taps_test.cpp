// User and preset taps: presets from files and definitions, inline lists ("taps", "ffein"), tap
// and code files, and the texts of their failures.
#include "models/ffe_user_taps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/columns.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::values;

using korvex_test::Released;
using korvex_test::ScratchDir;
using korvex_test::take;
using Mx = Released<tlmx>;
using Tree = Released<tnode>;

// What one load gave back, copied out so that a test can compare it after the tree and the taps
// are released. The -1 in in_codes is neither of the values the tests expect, so a 0 or 1 there
// was written by the loader.
struct Loaded {
  std::vector<double> taps;  // empty when none
  int in_codes = -1;
  std::string error;  // "<null>" when none
  std::string printed;
};

// Parses the text, runs the loader on the tree and gathers its three outputs: the taps, the code
// flag and the failure text. Messages go to standard output, so capture surrounds the loader call
// alone and ends before anything else can print.
Loaded load(const std::string &params) {
  Tree root(tree_parse(params.c_str()));
  Loaded r;
  char *error = nullptr;
  testing::internal::CaptureStdout();
  Mx taps(ffe_load_user_taps(root.get(), &r.in_codes, &error));
  r.printed = testing::internal::GetCapturedStdout();
  r.taps = values(taps.get());
  // The text is null unless the loader failed, and null reads as "<null>" here, which keeps it
  // apart from an empty message.
  r.error = take(error);
  return r;
}

TEST(FfeLoadUserTaps, PresetsFromDefinitions) {
  // Commas and blanks both separate values in a definition. The preset also wins over the "taps"
  // list beside it, whose 0.5 does not appear in the result.
  const Loaded r = load(
      "(korvex (preset_taps (id P7) (def (P7 \"-0.1, 0.7 -0.2\") (p7 \"0 1 0\"))) (taps (0 0.5)))");
  EXPECT_EQ(r.taps, (std::vector<double>{-0.1, 0.7, -0.2}));
  EXPECT_EQ(r.in_codes, 0);
  EXPECT_EQ(r.error, "<null>");
  EXPECT_EQ(r.printed, "\n\n korvex: preset tap 'P7' from file/def 'preset_defs' loaded \n");
  // The id matches with the same case only.
  const Loaded lower =
      load("(korvex (preset_taps (id p7) (def (P7 \"-0.1 0.7\") (p7 \"0,1,0\"))))");
  EXPECT_EQ(lower.taps, (std::vector<double>{0, 1, 0}));
}

TEST(FfeLoadUserTaps, PresetFailuresAndTheirTexts) {
  struct Case {
    const char *params;
    const char *error;
    const char *printed;
  } cases[] = {
      {"(korvex (preset_taps (id P7)))", " unable to open user preset taps file/def 'preset_defs'",
       " unable to open user preset taps file/def 'preset_defs'"},
      {"(korvex (preset_taps (id P9) (def (P7 \"1\"))))",
       " no preset taps 'P9' in  file/def 'preset_defs'",
       " no preset taps 'P9' in  file/def 'preset_defs'"},
      {"(korvex (preset_taps (id P7) (file /no/such/presets.txt)))",
       " unable to open user preset taps file/def '/no/such/presets.txt'",
       " unable to open user preset taps file/def '/no/such/presets.txt'"},
  };
  // The failure text and the printed text are the same here, and no taps come back. The first case
  // shows that an id with neither a file nor definitions is a failure, not a request to skip.
  for (const Case &c : cases) {
    const Loaded r = load(c.params);
    EXPECT_TRUE(r.taps.empty()) << c.params;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.printed, c.printed);
  }
}

TEST(FfeLoadUserTaps, APresetRequestWithoutAnIdTriesTheOtherSources) {
  for (const char *params :
       {"(korvex (preset_taps (def (P7 \"1\"))) (taps (0 0.2) (1 0.8)))",
        "(korvex (preset_taps (id nil) (def (P7 \"1\"))) (taps (0 0.2) (1 0.8)))",
        "(korvex (preset_taps (id P7) (file NIL)) (taps (0 0.2) (1 0.8)))"}) {
    // A missing id, a nil id and a file named NIL all withdraw the preset request without an error
    // or a message, so the search goes on to "taps". NIL differs from leaving the file out, which
    // fails when there are no definitions either.
    const Loaded r = load(params);
    EXPECT_EQ(r.taps, (std::vector<double>{0.2, 0.8})) << params;
    EXPECT_EQ(r.error, "<null>");
    EXPECT_EQ(r.printed, "");
  }
}

TEST(FfeLoadUserTaps, PresetFiles) {
  ScratchDir dir;
  // Each list in the file is one preset, and its values may carry a scale suffix: -100m is -0.1.
  const std::string path = dir.write("presets.txt", "(presets (P0 0 1 0)\n (P4 -0.1 0.8 -100m))\n");
  const Loaded r = load("(korvex (preset_taps (file \"" + path + "\") (id P4)))");
  EXPECT_EQ(r.taps, (std::vector<double>{-0.1, 0.8, -0.1}));
  EXPECT_EQ(r.printed, "\n\n korvex: preset tap 'P4' from file/def '" + path + "' loaded \n");
}

TEST(FfeLoadUserTaps, InlineTapsFromTheFirstNamedEntryOn) {
  // The leading 9 is skipped because no named entry has come yet. From (0 -0.1) on each entry
  // gives a tap, and the unnamed 3 and the valueless (2) count as 0, so the result has four taps.
  const Loaded r = load("(korvex (taps 9 (0 -0.1) (1 0.75u) 3 (2)))");
  EXPECT_EQ(r.taps, (std::vector<double>{-0.1, 0.75e-6, 0, 0}));
  EXPECT_TRUE(load("(korvex (taps -0.05 0.75 -0.15))").taps.empty());
}

TEST(FfeLoadUserTaps, FfeinIsAPlainListUsedWithoutTaps) {
  struct Case {
    const char *params;
    std::vector<double> taps;  // empty: none
  } cases[] = {
      {"(korvex (ffein -0.1 0.7 -0.2))", {-0.1, 0.7, -0.2}},
      {"(korvex (FFEIN 1m 2k nan))", {1e-3, 2e3, 0}},
      // Named entries are no values of a plain list.
      {"(korvex (ffein 0.5 (x 3) 0.25))", {0.5, 0.25}},
      {"(korvex (ffein))", {}},
      // "taps" wins, also when it yields nothing.
      {"(korvex (taps (0 1)) (ffein 5 6))", {1}},
      {"(korvex (taps 0.5 0.5) (ffein 5 6))", {}},
      // "ffe" names a tap file, not this list.
      {"(korvex (ffe nil) (ffein 0.25))", {0.25}},
  };
  // The flag is 0 in the cases without taps too, so the loader sets it whether or not it finds a
  // list.
  for (const Case &c : cases) {
    const Loaded r = load(c.params);
    EXPECT_EQ(r.taps, c.taps) << c.params;
    EXPECT_EQ(r.in_codes, 0) << c.params;
    EXPECT_EQ(r.error, "<null>") << c.params;
  }
}

TEST(FfeLoadUserTaps, TapFilesAndCodeFiles) {
  ScratchDir dir;
  // The first number of each line is the tap; the second column must not reach the result.
  const std::string taps = dir.write("taps.txt", "-0.1\t5\n0.8\t6\n-0.1\t7\n");
  // These are whole codes, not tap values. The loader returns them unconverted and sets in_codes
  // to 1, so the caller has to know the limits and widths to turn them into taps.
  const std::string codes = dir.write("codes.txt", "-5\n60\n-3\n");
  struct Case {
    std::string params;
    std::vector<double> taps;
    int in_codes;
    std::string path;
  } cases[] = {
      {"(k (UserTapsFile \"" + taps + "\"))", {-0.1, 0.8, -0.1}, 0, taps},
      {"(k (ffe \"" + taps + "\"))", {-0.1, 0.8, -0.1}, 0, taps},
      {"(k (UserQffeTapsFile \"" + codes + "\"))", {-5, 60, -3}, 1, codes},
      {"(k (UserTapsFile \"" + taps + "\") (UserQffeTapsFile \"" + codes + "\"))",
       {-0.1, 0.8, -0.1},
       0,
       taps},
  };
  // The printed line names the file that was read. In the last case that is the tap file alone, so
  // the code file beside it was passed over.
  for (const Case &c : cases) {
    const Loaded r = load(c.params);
    EXPECT_EQ(r.taps, c.taps) << c.params;
    EXPECT_EQ(r.in_codes, c.in_codes) << c.params;
    EXPECT_EQ(r.printed,
              " \nkorvex: reading user supplied coefficients from file '" + c.path + "'\n");
  }
}

TEST(FfeLoadUserTaps, NilReadsNothingAnUnreadableFileFails) {
  // NIL ends the search among the tap files: the unreadable "ffe" path beside it would otherwise
  // bring a failure.
  const Loaded nil = load("(k (UserTapsFile NIL) (ffe /no/such/file.txt))");
  EXPECT_TRUE(nil.taps.empty());
  EXPECT_EQ(nil.error, "<null>");
  EXPECT_EQ(nil.printed, "");
  // Unlike a failed preset, an unreadable tap file reports through the error text alone and prints
  // nothing.
  const Loaded missing = load("(k (UserTapsFile /no/such/taps.txt))");
  EXPECT_TRUE(missing.taps.empty());
  EXPECT_EQ(missing.error, " unable to open user taps file '/no/such/taps.txt'");
  EXPECT_EQ(missing.printed, "");
  const Loaded none = load("(k (fwd 3))");
  EXPECT_TRUE(none.taps.empty());
  EXPECT_EQ(none.error, "<null>");
}

TEST(FfePresetDefs, OneListPerDefinitionNamedLikeThePresetList) {
  // Commas, blanks and line ends all separate values, so C yields 4 and 5. B holds nothing but
  // separators and gets no list at all.
  Tree root(tree_parse("(k (preset_taps (def (A \"1,2 3\") (B \" , \") (C \"4\r\n5\"))))"));
  Tree defs(ffe_preset_defs(tree_find_child(root.get(), "preset_taps")));
  ASSERT_NE(defs.get(), nullptr);
  EXPECT_STREQ(tree_name(defs.get()), "preset_taps");
  char *line = tree_to_line(defs.get());
  EXPECT_EQ(take(line), "(preset_taps (A 1 2 3 ) (C 4 5 ) )");
  Tree empty(tree_parse("(k (preset_taps (id x)))"));
  // Without definitions the result is null, not an empty list.
  EXPECT_EQ(ffe_preset_defs(tree_find_child(empty.get(), "preset_taps")), nullptr);
}

}  // namespace
