#include "stimulus/pwl.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/stream.h"
#include "foundation/tokenizer.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::Released;
using korvex_test::ScratchDir;

using rows = std::vector<std::pair<double, double>>;

rows rows_of(tlmx *m) {
  rows out;
  for (int32_t r = 0; r < tlmx_rows(m); ++r) out.emplace_back(tlmx_get(m, r, 0), tlmx_get(m, r, 1));
  return out;
}

TEST(PwlReadAll, PairsMarkerAndSeparators) {
  struct Case {
    const char *text;
    rows expected;
    int marker;
  };
  const Case cases[] = {
      {"0 0 1n 1 2n 1 3n 0 ..", {{0, 0}, {1e-9, 1}, {2e-9, 1}, {3e-9, 0}}, 1},
      {"0 0 1n 1 2n 1 3n 0", {{0, 0}, {1e-9, 1}, {2e-9, 1}, {3e-9, 0}}, 0},
      {"(0 0)\t(1n 1)\r\n(2n 0.5) R 5n 7", {{0, 0}, {1e-9, 1}, {2e-9, 0.5}}, 1},
      // Commas are no separators: two tokens, read as 0 and 1e-9, make one pair.
      {"(0,0)(1n,1)", {{0, 1e-9}}, 0},
      // A time without its value ends the pairs.
      {"0 1 2", {{0, 1}}, 0},
      {"", {{0, 0}}, 0},
      {"..", {{0, 0}}, 1},
      // A number that is not finite ends the pairs.
      {"0 1 nan 2 3 4", {{0, 1}}, 0},
      {"0 1 1n 1e999", {{0, 1}}, 0},
      {"inf 1", {{0, 0}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Released<stream> s(stream_from_string(c.text));
    int marker = -1;
    Released<tlmx> table(pwl_read_all(s.get(), &marker));
    ASSERT_NE(table.get(), nullptr);
    EXPECT_EQ(tlmx_cols(table.get()), 2);
    const rows got = rows_of(table.get());
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-24) << "row " << i;
      EXPECT_DOUBLE_EQ(got[i].second, c.expected[i].second) << "row " << i;
    }
    EXPECT_EQ(marker, c.marker);
  }
  EXPECT_EQ(pwl_read_all(nullptr, nullptr), nullptr);
}

TEST(PwlReadPair, FileReadOnDemand) {
  ScratchDir dir;
  const std::string path = dir.write("wave.pwl", "0 0\n1n 1 r\n2n 0 3n\n");
  Released<tokenizer> tok(pwl_tokenizer_open(path.c_str()));
  ASSERT_NE(tok.get(), nullptr);
  double t = -1, v = -1;
  int marker = -1;
  EXPECT_EQ(pwl_read_pair(tok.get(), &t, &v, &marker), 1);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(marker, 0);
  EXPECT_EQ(pwl_read_pair(tok.get(), &t, &v, &marker), 1);
  EXPECT_DOUBLE_EQ(t, 1e-9);
  EXPECT_EQ(v, 1.0);
  // Without the marker output the marker reads as the pair (0, 0) and reading goes on.
  EXPECT_EQ(pwl_read_pair(tok.get(), &t, &v, nullptr), 1);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(pwl_read_pair(tok.get(), &t, &v, &marker), 1);
  EXPECT_DOUBLE_EQ(t, 2e-9);
  // A time whose value is missing: the time is kept, the result is 0.
  EXPECT_EQ(pwl_read_pair(tok.get(), &t, &v, &marker), 0);
  EXPECT_DOUBLE_EQ(t, 3e-9);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(pwl_read_pair(tok.get(), &t, &v, &marker), 0);
  EXPECT_EQ(pwl_read_pair(nullptr, &t, &v, &marker), 0);
}

TEST(PwlTokenizerOpen, MissingFile) {
  ScratchDir dir;
  EXPECT_EQ(pwl_tokenizer_open(dir.file("none.pwl").c_str()), nullptr);
  EXPECT_EQ(pwl_tokenizer_open(nullptr), nullptr);
}

}  // namespace
