/*
 * Feeds Touchstone and keyword network texts to the reader and checks the tables that come out:
 * the frequency in hertz in column 0, then a real and imaginary part for each matrix element, row
 * by row. The normalisers rewrite such a text as a plain table with a "##" header, and the unit
 * and format helpers convert a table by the tag made from that header; the last tests check these
 * steps on their own. The reader sees only text and no file name, so the port count has to follow
 * from the record length. A text it cannot accept gives null, with or without the DC anchor.
 */
#include "channel/touchstone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "common/owned.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::Released;
using Table = Released<tlmx>;
using Rows = std::vector<std::vector<double>>;

const double kPi = std::acos(-1.0);

std::string fixture(const char *name) { return std::string(KORVEX_TEST_DATA_DIR) + "/" + name; }

// The stream is released before the caller looks at the table, so the table must not depend on it.
// The caller owns the table.
tlmx *read_text(const std::string &text, int dc_anchor = 0) {
  stream *s = stream_from_string(text.c_str());
  tlmx *m = touchstone_read(s, dc_anchor);
  obj_release(s);
  return m;
}

// The file is loaded as a whole first, so a suffix such as .s2p never reaches the reader.
tlmx *read_fixture(const char *name, int dc_anchor = 0) {
  return read_text(korvex_test::read_text(fixture(name)), dc_anchor);
}

// The tag is the header split into words and kept in the metadata of the table. Order and letter
// case count in the comparisons.
std::vector<std::string> tag_of(tlmx *m) {
  std::vector<std::string> values;
  tnode *tag = tree_find_path(tlmx_meta(m), "touchstonetag");
  tnode *cursor = nullptr;
  for (const char *v = tree_first_string(tag, &cursor); v; v = tree_next_string(&cursor))
    values.emplace_back(v);
  return values;
}

Rows rows_of(tlmx *m) {
  Rows rows(size_t(tlmx_rows(m)), std::vector<double>(size_t(tlmx_cols(m))));
  for (int32_t r = 0; r < tlmx_rows(m); ++r)
    for (int32_t c = 0; c < tlmx_cols(m); ++c) rows[size_t(r)][size_t(c)] = tlmx_get(m, r, c);
  return rows;
}

// The tolerance is absolute up to 1 and relative above it, so 1e9 Hz may be off by 1e-3. The
// ASSERT lines leave only this helper; the calling test goes on after a mismatch in size.
void expect_rows(tlmx *m, const Rows &expected, double tolerance = 1e-12) {
  ASSERT_NE(m, nullptr);
  Rows actual = rows_of(m);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < expected[r].size(); ++c)
      EXPECT_NEAR(actual[r][c], expected[r][c], tolerance * std::max(1.0, std::abs(expected[r][c])))
          << "row " << r << " col " << c;
  }
}

// Gives the real and imaginary part in the order in which the table stores a pair.
std::vector<double> polar(double magnitude, double degrees) {
  return {magnitude * std::cos(degrees * kPi / 180), magnitude * std::sin(degrees * kPi / 180)};
}

std::vector<double> row(double f, std::initializer_list<std::vector<double>> pairs) {
  std::vector<double> values{f};
  for (const auto &pair : pairs) values.insert(values.end(), pair.begin(), pair.end());
  return values;
}

// A search text that is not found fails the test. Otherwise the unchanged text would be passed on
// and the case would no longer check what its name says.
std::string replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// --- real files ---

TEST(TouchstoneRead, OnePortGhzMagnitudeAngleWithComments) {
  Table m(read_fixture("one_port_ghz_ma.s1p"));
  // Magnitude 0.25 at 180 degrees has to come out as -0.25 and 0. The tag is rewritten along with
  // the data, so that it describes hertz and RI.
  expect_rows(m.get(), {row(1e9, {polar(0.5, -90)}), row(2e9, {polar(0.25, 180)}),
                        row(3.5e9, {polar(0.125, 45)})});
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "HZ", "S", "RI", "R", "50"}));
}

TEST(TouchstoneRead, TwoPortHzRealImaginaryReordersAndSkipsNoise) {
  Table m(read_fixture("two_port_hz_ri_noise.s2p"));
  // Two-port files list S11, S21, S12, S22; the table swaps the middle pairs to go row by row. The
  // noise lines behind the data must not add rows.
  expect_rows(m.get(), {{1e6, 0.10, 0.01, 0.05, -0.005, 0.90, -0.10, 0.20, 0.02},
                        {2e6, 0.11, 0.02, 0.06, -0.006, 0.88, -0.12, 0.21, 0.03},
                        {3e6, 0.12, 0.03, 0.07, -0.007, 0.86, -0.14, 0.22, 0.04}});
  // Data already in hertz and RI keep the unit as the file spells it, while a conversion from
  // magnitude/angle or decibels writes HZ.
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "Hz", "S", "RI", "R", "50"}));
}

TEST(TouchstoneRead, TwoPortMhzDecibels) {
  Table m(read_fixture("two_port_mhz_db.s2p"));
  // A level is 20 times the decimal logarithm of the magnitude, so -6 dB gives 10 to the power
  // -0.3, about 0.501.
  auto db = [](double level, double degrees) { return polar(std::pow(10.0, level / 20), degrees); };
  expect_rows(m.get(), {row(1e8, {db(-6, 0), db(-40, 10), db(-1, -90), db(-6, 180)}),
                        row(2e8, {db(-20, 45), db(-42, 20), db(-2, -180), db(-20, -45)})});
  EXPECT_NEAR(tlmx_get(m.get(), 0, 1), std::pow(10.0, -0.3), 1e-15);
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "HZ", "S", "RI", "R", "50"}));
}

TEST(TouchstoneRead, ThreeAndFourPortRecordsSpanLines) {
  Table three(read_fixture("three_port.s3p"));
  ASSERT_NE(three.get(), nullptr);
  EXPECT_EQ(tlmx_rows(three.get()), 2);
  EXPECT_EQ(tlmx_cols(three.get()), 19);
  // Nine pairs and the frequency make 19 columns. k runs row by row through the matrix: k = 5 is
  // row 2, column 3, and expects 0.23.
  for (int32_t k = 0; k < 9; ++k) {
    double expected = 0.1 * (k / 3 + 1) + 0.01 * (k % 3 + 1);
    EXPECT_NEAR(tlmx_get(three.get(), 0, 1 + 2 * k), expected, 1e-12) << k;
    EXPECT_NEAR(tlmx_get(three.get(), 0, 2 + 2 * k), -expected / 10, 1e-12) << k;
  }
  EXPECT_NEAR(tlmx_get(three.get(), 1, 0), 2e9, 1e-3);

  Table four(read_fixture("four_port.s4p"));
  ASSERT_NE(four.get(), nullptr);
  EXPECT_EQ(tlmx_rows(four.get()), 2);
  // Sixteen pairs and the frequency make 33 columns.
  EXPECT_EQ(tlmx_cols(four.get()), 33);
  for (int32_t f = 1; f <= 2; ++f) {
    EXPECT_DOUBLE_EQ(tlmx_get(four.get(), f - 1, 0), f * 1e9);
    for (int32_t k = 0; k < 16; ++k) {
      EXPECT_NEAR(tlmx_get(four.get(), f - 1, 1 + 2 * k), f + (k + 1) / 100.0, 1e-12);
      EXPECT_NEAR(tlmx_get(four.get(), f - 1, 2 + 2 * k), -(k + 1) / 1000.0, 1e-12);
    }
  }
}

TEST(TouchstoneRead, KilohertzUnitWrittenAgainstTheHash) {
  Table m(read_fixture("one_port_khz.s1p"));
  expect_rows(m.get(), {{1e4, 0.5, 0.1}, {2e4, 0.4, 0.2}});
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "hz", "S", "RI", "R", "75"}));
}

TEST(TouchstoneRead, KeywordFileStopsAtEnd) {
  Table m(read_fixture("keyword.net"));
  expect_rows(m.get(), {{1e9, 0.1, 0.2}, {2e9, 0.3, 0.4}});
  // RI data in GHz need only their frequencies scaled, and this step writes the unit in lower
  // case.
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "hz", "S", "RI", "R", "50"}));
}

// --- option lines ---

TEST(TouchstoneRead, OptionItemsAreRecognisedByValueWithDefaults) {
  struct Case {
    const char *option;
    double frequency;       // of the record "1 0.5 0"
    std::vector<std::string> normalised;  // the header the normaliser writes
  };
  // Items may come in any order and letter case, and missing ones default to GHz, S, MA and R 50.
  // The normaliser writes them in a fixed order but keeps their spelling, so "# ri r 75 mhz"
  // becomes "## mhz S ri r 75".
  const Case cases[] = {
      {"# GHz S RI", 1e9, {"##", "GHz", "S", "RI", "R", "50"}},
      {"#", 1e9, {"##", "GHz", "S", "MA", "R", "50"}},
      {"# ri r 75 mhz", 1e6, {"##", "mhz", "S", "ri", "r", "75"}},
      {"# GHz S MA", 1e9, {"##", "GHz", "S", "MA", "R", "50"}},
      {"#Hz Z MA R 50", 1, {"##", "Hz", "Z", "MA", "R", "50"}},
      {"# KHZ y db r 25", 1e3, {"##", "KHZ", "y", "db", "r", "25"}},
  };
  for (const Case &c : cases) {
    std::string text = std::string(c.option) + "\n1 0.5 0\n";
    Table m(read_text(text));
    ASSERT_NE(m.get(), nullptr) << c.option;
    EXPECT_DOUBLE_EQ(tlmx_get(m.get(), 0, 0), c.frequency) << c.option;
    // read_text has released its stream, so the text is opened again for the normaliser.
    stream *s = stream_from_string(text.c_str());
    stream *normalised = touchstone_normalise(s);
    // The plain reader keeps the header as a tag without converting anything, so the tag shows
    // exactly what the normaliser wrote.
    Table plain(tlmx_read_stream(normalised, 0));
    EXPECT_EQ(tag_of(plain.get()), c.normalised) << c.option;
    obj_release(normalised);
    obj_release(s);
  }
}

TEST(TouchstoneRead, HeaderLinesAreNeverOptionLines) {
  // A "##" line before the option line is dropped; later "#" lines are ignored.
  Table m(read_text("## plain header\n# MHz S RI R 50\n1 0.5 0\n# GHz\n2 0.25 0\n"));
  // The 2 becomes 2e6 and not 2e9, since the second option line no longer counts.
  expect_rows(m.get(), {{1e6, 0.5, 0}, {2e6, 0.25, 0}});
}

TEST(TouchstoneRead, PlainTablesGoToTheTableReader) {
  Table plain(read_text("1 2 3\n4 5 6\n"));
  expect_rows(plain.get(), {{1, 2, 3}, {4, 5, 6}});
  // A "##" text is read as it stands, its header as the tag.
  Table header(read_text("## GHz S RI R 50\n1 0.5 0.25\n"));
  // The unit in a "##" header still applies, so 1 becomes 1e9.
  expect_rows(header.get(), {{1e9, 0.5, 0.25}});
}

TEST(TouchstoneRead, TwoPortRecordSplitOverLinesIsReordered) {
  // Nine numbers make a record wherever the lines break. The values name their elements, so the 12
  // pair has to end up ahead of the 21 pair.
  Table m(read_text("# Hz S RI\n1 11 11 21 21\n 12 12 22 22\n2 11 11 21 21\n 12 12 22 22\n"));
  expect_rows(m.get(), {{1, 11, 11, 12, 12, 21, 21, 22, 22}, {2, 11, 11, 12, 12, 21, 21, 22, 22}});
}

TEST(TouchstoneRead, SingleFrequencyTwoPortWithNoise) {
  // The last line repeats the frequency 5 but holds only five numbers. After two-port data this is
  // where the noise part begins, and it is dropped; in a one-port text a repeated frequency is an
  // error.
  Table m(read_text("# Hz S RI\n5 1 2 3 4 5 6 7 8\n5 1.5 0.3 45 0.4\n"));
  expect_rows(m.get(), {{5, 1, 2, 5, 6, 3, 4, 7, 8}});
}

TEST(TouchstoneRead, LargestPortCountReads) {
  std::string text = "# Hz S RI\n1";
  // A record of n ports has 2 * n * n numbers after the frequency, which is 32768 for n = 128.
  const int64_t values = 2 * int64_t{kTouchstoneMaxPorts} * kTouchstoneMaxPorts;
  for (int64_t k = 0; k < values; ++k) text += " 0";
  Table m(read_text(text + "\n"));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(tlmx_cols(m.get()), values + 1);
}

// --- hostile texts ---

TEST(TouchstoneRead, MalformedTextsGiveNull) {
  // Readable files serve as the base for many cases, so that a single change is what makes the
  // text unacceptable.
  const std::string one_port = korvex_test::read_text(fixture("one_port_ghz_ma.s1p"));
  const std::string two_port = korvex_test::read_text(fixture("two_port_mhz_db.s2p"));
  const std::string keyword = korvex_test::read_text(fixture("keyword.net"));
  std::string too_many_ports = "# Hz S RI\n1";
  // One port above the limit and otherwise well formed, so that nothing but the limit can refuse
  // it.
  const int64_t values = 2 * int64_t{kTouchstoneMaxPorts + 1} * (kTouchstoneMaxPorts + 1);
  for (int64_t k = 0; k < values; ++k) too_many_ports += " 0";
  struct Case {
    const char *name;
    std::string text;
  };
  // Seven numbers after the frequency fit no port count, because 2 * n * n gives 2, 8, 18 and so
  // on. One-port frequencies must rise strictly: after 2, both 1.5 and another 2 are refused.
  const Case cases[] = {
      {"truncated last record", replace(two_port, "-20 -45", "-20")},
      {"missing option line", replace(one_port, "# GHz S MA R 50", "")},
      {"NaN", replace(one_port, "0.25", "NaN")},
      {"overflowing number", replace(one_port, "0.25", "1e999")},
      {"falling frequency", replace(one_port, "3.5", "1.5")},
      {"repeated frequency", replace(one_port, "3.5", "2")},
      {"record length 7", "# GHz S RI\n1 1 2 3 4 5 6 7\n2 1 2 3 4 5 6 7\n"},
      {"more than 128 ports", too_many_ports + "\n"},
      {"unknown option item", replace(one_port, "R 50", "R 50 X")},
      {"repeated option item", replace(one_port, "GHz", "GHz MHz")},
      {"reference without number", replace(one_port, "R 50", "R")},
      {"option line without data", "# GHz S MA R 50\n! nothing\n"},
      {"bracketed keyword line", replace(one_port, "2    0.25", "[Version] 2.0\n2    0.25")},
      {"longer second line", "# GHz S RI\n1 2 3\n2 3 4 5 6\n"},
      {"token with a multiplier", replace(one_port, "0.25", "250m")},
      {"keyword without R", replace(keyword, "R = 50\n", "")},
      {"keyword without dataunit", replace(keyword, "dataunit GHz\n", "")},
      {"keyword record of other length", replace(keyword, "0.3 0.4", "0.3 0.4 0.5 0.6")},
      {"keyword values before a frequency", replace(keyword, "f = 1\n", "")},
      {"keyword falling frequency", replace(keyword, "f = 2", "f = 0.5")},
  };
  for (const Case &c : cases) {
    Table m(read_text(c.text));
    EXPECT_EQ(m.get(), nullptr) << c.name;
    // The anchor must not turn a refused text into a table with a 0 Hz row.
    Table anchored(read_text(c.text, 1));
    EXPECT_EQ(anchored.get(), nullptr) << c.name;
  }
}

TEST(TouchstoneRead, NullAndEmptyStreams) {
  EXPECT_EQ(touchstone_read(nullptr, 0), nullptr);
  // A text without data gives null, not a table with no rows.
  Table empty(read_text(""));
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(touchstone_normalise(nullptr), nullptr);
  EXPECT_EQ(netkw_normalise(nullptr, nullptr), nullptr);
}

// --- DC anchoring ---

TEST(TouchstoneRead, DcAnchorAddsZeroHertzRow) {
  Table m(read_text("# MHz S MA R 50\n10 0.9 -30\n20 0.8 -60\n", 1));
  // The added row takes the magnitude 0.9 of the lowest frequency with angle 0. The rows from the
  // text keep their angles.
  expect_rows(m.get(), {{0, 0.9, 0}, row(1e7, {polar(0.9, -30)}), row(2e7, {polar(0.8, -60)})});
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "HZ", "S", "RI", "R", "50"}));
}

TEST(TouchstoneRead, DcAnchorRemovesDcPhase) {
  Table m(read_text("# Hz S DB R 50\n0 0 10\n5 -6 40\n", 1));
  // The 10 degrees found at 0 Hz are taken off the later row as well, so 40 becomes 30. A row at 0
  // Hz exists already, so none is added.
  expect_rows(m.get(), {row(0, {polar(1, 0)}), row(5, {polar(std::pow(10.0, -0.3), 30)})});
  EXPECT_EQ(tag_of(m.get()), (std::vector<std::string>{"##", "HZ", "S", "RI", "R", "50"}));
}

// Each element is real at 0 Hz with the sign nearer its own angle: 0 or pi, not always 0.
TEST(TouchstoneRead, DcAnchorKeepsTheSignOfEachElement) {
  struct Case {
    const char *name;
    const char *text;
    Rows expected;
  };
  // An angle at 0 Hz moves to the nearest of 0, 180 and -180 degrees, and the other rows of that
  // element move by the same amount: 175 goes to 180, so 100 becomes 105, and -120 goes to -180,
  // so -150 becomes -210. When a row is put in front, the data stay unshifted and only the sign is
  // chosen: 170 and -170 give a negative value, 89 a positive one.
  const Case cases[] = {
      {"two-port with S22 negative at 0 Hz",
       "# Hz S RI R 50\n0 0.1 0 0.2 0 0.2 0 -0.3 0\n1e6 0.1 0.01 0.2 0 0.2 0 -0.29 0.02\n",
       {{0, 0.1, 0, 0.2, 0, 0.2, 0, -0.3, 0}, {1e6, 0.1, 0.01, 0.2, 0, 0.2, 0, -0.29, 0.02}}},
      // stored as S11, S21, S12, S22
      {"row put in front, angles near 180 and -180 degrees",
       "# MHz S MA R 50\n10 0.9 -30 0.3 170 0.2 -170 0.1 89\n",
       {{0, 0.9, 0, -0.2, 0, -0.3, 0, 0.1, 0},
        row(1e7, {polar(0.9, -30), polar(0.2, -170), polar(0.3, 170), polar(0.1, 89)})}},
      {"0 Hz angle of 175 degrees shifted to 180",
       "# Hz S MA R 50\n0 0.5 175\n5 0.4 100\n",
       {{0, -0.5, 0}, row(5, {polar(0.4, 105)})}},
      {"0 Hz angle of -120 degrees shifted to -180",
       "# Hz S DB R 50\n0 0 -120\n5 -6 -150\n",
       {{0, -1, 0}, row(5, {polar(std::pow(10.0, -0.3), -210)})}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Table m(read_text(c.text, 1));
    expect_rows(m.get(), c.expected);
  }
}

// --- normalisers ---

TEST(TouchstoneStripComments, CopiesTheLinesWithoutComments) {
  struct Case {
    const char *text, *copy;
  };
  // Lines with nothing left are dropped, carriage returns go, and a kept line ends with a newline
  // even if the source had none. Blanks ahead of the comment mark stay, so "1 2 3 " keeps its last
  // one.
  const Case cases[] = {
      {"1 2 3 ! word\n", "1 2 3 \n"},
      {"   # GHz S MA R 50\n", "# GHz S MA R 50\n"},  // an indented option line
      {"! only a comment\n  ! indented one\n0.1 0.9 -10\n", "0.1 0.9 -10\n"},
      {"a ! b ! c\r\n\r\nd\r", "a \nd\n"},  // the text before the first mark
      {"!all\n!comments\n", ""},
      {"", ""},
  };
  for (const Case &c : cases) {
    Released<stream> source(stream_from_string(c.text));
    Released<stream> copy(touchstone_strip_comments(source.get()));
    ASSERT_NE(copy.get(), nullptr) << c.text;
    char *text = stream_text(copy.get());  // NULL for an empty copy
    EXPECT_EQ(text ? korvex_test::take(text) : "", c.copy) << c.text;
    // The cast matches a character read from the stream, which is not negative, so that -1 can
    // stand for the end of an empty source.
    EXPECT_EQ(stream_getc(source.get()), *c.text ? static_cast<unsigned char>(c.text[0]) : -1)
        << "the source is rewound";
  }
  EXPECT_EQ(touchstone_strip_comments(nullptr), nullptr);
  // The reader takes a data line with a trailing comment as its numbers.
  Table table(read_text("#GHz S RI R 50\n1 0.5 0.25 ! note\n2 0.4 0.2\n"));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(tlmx_cols(table.get()), 3);
  EXPECT_DOUBLE_EQ(tlmx_get(table.get(), 0, 0), 1e9);
  EXPECT_DOUBLE_EQ(tlmx_get(table.get(), 0, 2), 0.25);
}

TEST(TouchstoneNormalise, OtherTextsGiveNullAndRewind) {
  stream *s = stream_from_string("1 2 3\n");
  EXPECT_EQ(touchstone_normalise(s), nullptr);
  EXPECT_EQ(netkw_normalise(s, nullptr), nullptr);
  // A refused stream stands at its start again, so another reader can be tried on it.
  EXPECT_EQ(stream_getc(s), '1');
  obj_release(s);
}

TEST(TouchstoneNormalise, KeywordHeaderAndBlockName) {
  const std::string keyword = korvex_test::read_text(fixture("keyword.net"));
  stream *s = stream_from_string(keyword.c_str());
  stream *text = netkw_normalise(s, nullptr);
  ASSERT_NE(text, nullptr);
  // The keywords are gathered into one header, and the numbers are not scaled yet: 1 stays 1 with
  // GHz beside it.
  EXPECT_EQ(korvex_test::take(stream_text(text)), "## GHz S RI R 50\n1 0.1 0.2\n2 0.3 0.4\n");
  obj_release(text);
  // Asking for a block that the file does not have gives null. The same stream serves both calls.
  EXPECT_EQ(netkw_normalise(s, "yparam"), nullptr);
  obj_release(s);
}

// --- units and formats ---

TEST(TouchstoneUnits, UnitFactorByFirstLetter) {
  struct Case {
    const char *unit;
    double factor;
  };
  // Only the first letter counts, in either case, so m stands for mega. Hz, an empty unit and null
  // all give 1.
  const Case cases[] = {{"kHz", 1e3}, {"MHZ", 1e6}, {"mhz", 1e6}, {"GHz", 1e9},
                        {"THz", 1e12}, {"Hz", 1}, {"", 1}, {nullptr, 1}};
  for (const Case &c : cases) EXPECT_EQ(touchstone_unit_factor(c.unit), c.factor) << c.unit;
}

TEST(TouchstoneUnits, ScaleAndConvertNeedATag) {
  // Without a tag there is no unit to scale by, so scaling gives null, while the format conversion
  // returns an unchanged copy.
  Table plain(tlmx_read_text("1 0.5 90\n", 0));
  EXPECT_EQ(touchstone_scale_freq(plain.get()), nullptr);
  Table copy(touchstone_to_ri(plain.get()));
  expect_rows(copy.get(), {{1, 0.5, 90}});
  // A tag without a format gives null, and so do four columns, which do not split into a frequency
  // and pairs.
  Table no_format(tlmx_read_text("## GHz S\n1 0.5 90\n", 0));
  EXPECT_EQ(touchstone_to_ri(no_format.get()), nullptr);
  Table even(tlmx_read_text("## GHz S MA\n1 0.5 90 4\n", 0));
  EXPECT_EQ(touchstone_to_ri(even.get()), nullptr);
  // The plain reader leaves 1 and 90 as written. Both conversions below scale the frequency and
  // build a new table; had the first changed this one, the second would scale it again.
  Table ma(tlmx_read_text("## GHz S MA R 50\n1 0.5 90\n", 0));
  Table ri(touchstone_to_ri(ma.get()));
  expect_rows(ri.get(), {row(1e9, {polar(0.5, 90)})});
  Table angles(touchstone_to_polar(ma.get()));
  // The angle is in radians here, so 90 degrees become pi / 2.
  expect_rows(angles.get(), {{1e9, 0.5, kPi / 2}});
}

}  // namespace
