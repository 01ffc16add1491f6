#include "channel/csvflt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "channel/pulse_metrics.h"
#include "common/file_text.h"
#include "common/scratch_dir.h"
#include "fltspec_helpers.h"
#include "foundation/crypt_file.h"
#include "foundation/stream.h"
#include "foundation/tree_find.h"
#include "numerics/celltbl.h"
#include "numerics/tlmx_helpers.h"

namespace {

using korvex_test::Mx;
using korvex_test::read_text;
using korvex_test::real_matrix;
using korvex_test::Released;
using korvex_test::Rows;
using korvex_test::ScratchDir;
using korvex_test::Spec;
using korvex_test::take;
using Values = std::vector<double>;

std::string fixture(const char *name) { return std::string(KORVEX_TEST_DATA_DIR) + "/" + name; }

// The pair fixture: three step responses at unit time steps, written with a comma and a blank
// between values. Their impulses at dt = 1:
const Values kDelta = {0, 1, 0, 0, 0};      // candidate 0
const Values kSmear = {0, 0.5, 0.5, 0, 0};  // candidate 1
const Values kDouble = {0, 2, 0, 0, 0};     // candidate 2
// The shared-x fixture: two step responses sharing a time column (header row included).
const Values kIsyz0 = {0, 0, 1, 0};
const Values kIsyz1 = {0, 1, 0, 0};

// Column 0 of m; empty for NULL.
Values column(tlmx *m) {
  Values out;
  for (int32_t row = 0; row < tlmx_rows(m); ++row) out.push_back(tlmx_get(m, row, 0));
  return out;
}

void expect_values(tlmx *m, const Values &expected, double tolerance = 1e-12) {
  ASSERT_NE(m, nullptr);
  const Values actual = column(m);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

// "(spec (csvfilt (file "<path>") <keywords>))".
std::string csv_spec(const std::string &path, const std::string &keywords) {
  return "(spec (csvfilt (file \"" + path + "\") " + keywords + "))";
}

// A channel impulse of 40 samples used as the reference of the automatic selection.
tlmx *reference_impulse() {
  Rows rows(40, std::vector<double>{0.0});
  const double taps[] = {0.0, 1.0, 0.6, 0.3, 0.15, 0.05};
  for (size_t i = 0; i < std::size(taps); ++i) rows[i][0] = taps[i];
  return real_matrix(rows);
}

// A compile of the specification text at ui = 4, dt = 1 with its reported index.
struct Compiled {
  Spec spec;
  int32_t index = -5;
  Mx impulse;
  Compiled(const std::string &text, tlmx *reference)
      : spec(text.c_str()),
        impulse(csvflt_compile(spec.get(), 4.0, 1.0, reference, &index, nullptr)) {}
};

// Seals text in the data-file layout into the file at path.
void write_sealed(const std::string &path, const std::string &text) {
  Released<stream> plain(stream_from_string(text.c_str()));
  Released<stream> sealed(crypt_seal_file(plain.get()));
  ASSERT_NE(sealed.get(), nullptr);
  ASSERT_EQ(stream_write_file(sealed.get(), path.c_str()), 1);
}

// The deciphered text of the sealed file at path; "<null>" when it does not open.
std::string open_sealed(const std::string &path) {
  Released<stream> file(stream_from_file(path.c_str()));
  Released<stream> plain(file.get() ? crypt_open_nokey(file.get()) : nullptr);
  return take(plain.get() ? stream_text(plain.get()) : nullptr);
}

TEST(CsvfltCompile, SelectsByIndexScalesAndReportsTheIndex) {
  struct Case {
    const char *keywords;
    int32_t index;
    Values impulse;  // empty: NULL
  };
  const Case cases[] = {
      {"(sel 1)", 1, kSmear},
      {"(sel 2)", 2, kDouble},  // columns 4 and 5
      {"(sel 0) (input 0.5)", 0, {0, 2, 0, 0, 0}},
      {"(sel 0) (input -1)", 0, kDelta},
      {"(sel 0) (csvgain 3)", 0, {0, 3, 0, 0, 0}},
      {"(sel x)", 0, kDelta},  // non-numeric text reads as 0
      {"(sel 3)", 3, {}},      // beyond the table
      {"(sel -1)", -1, {}},
  };
  for (const Case &c : cases) {
    Compiled compiled(csv_spec(fixture("csvflt_pair.csv"), c.keywords), nullptr);
    EXPECT_EQ(compiled.index, c.index) << c.keywords;
    if (c.impulse.empty())
      EXPECT_EQ(compiled.impulse.get(), nullptr) << c.keywords;
    else
      expect_values(compiled.impulse.get(), c.impulse);
    EXPECT_EQ(compiled.spec.aborts(), "") << c.keywords;
  }
}

TEST(CsvfltCompile, GainIsReportedWithItsValue) {
  Compiled compiled(csv_spec(fixture("csvflt_pair.csv"), "(sel 0) (csvgain 2.5m)"), nullptr);
  expect_values(compiled.impulse.get(), {0, 2.5e-3, 0, 0, 0});
  EXPECT_EQ(compiled.spec.info(), " scaled by gain '0.0025'\n");
}

TEST(CsvfltLoad, CommaAndBlankGiveAdjacentCells) {
  // An empty field does not advance the column, so ", " separates like a single delimiter.
  Spec spec(csv_spec(fixture("csvflt_pair.csv"), "").c_str());
  Released<celltbl> table(csvflt_load(spec.get()));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_EQ(celltbl_cols(table.get()), 6);
  EXPECT_EQ(celltbl_rows(table.get()), 6);
  EXPECT_EQ(csvflt_isyz_matrix(table.get()), nullptr);
}

TEST(CsvfltCompile, AutomaticSelectionTakesTheFirstLargestMetric) {
  Mx reference(reference_impulse());
  Spec spec(csv_spec(fixture("csvflt_pair.csv"), "").c_str());
  Released<celltbl> table(csvflt_load(spec.get()));
  const double m0 = csvflt_pair_metric(table.get(), 0, 1.0, 1.0, 4.0, reference.get());
  const double m1 = csvflt_pair_metric(table.get(), 1, 1.0, 1.0, 4.0, reference.get());
  const double m2 = csvflt_pair_metric(table.get(), 2, 1.0, 1.0, 4.0, reference.get());
  // The smeared pulse keeps more of its energy within the main UI; a scaled delta scores as
  // the delta.
  EXPECT_GT(m1, m0);
  EXPECT_NEAR(m2, m0, 1e-9 * m0);
  EXPECT_EQ(csvflt_autosel(table.get(), 1.0, 1.0, 4.0, reference.get(), 1), 1);

  for (const char *keywords :
       {"", "(sel auto)", "(sel AUTO)", "(sel Auto)", "(sel 2) (autosel 1)"}) {
    Compiled compiled(csv_spec(fixture("csvflt_pair.csv"), keywords), reference.get());
    EXPECT_EQ(compiled.index, 1) << keywords;
    expect_values(compiled.impulse.get(), kSmear);
    EXPECT_EQ(csvflt_selection_is_auto(compiled.spec.get()), 1) << keywords;
  }
  // What a selection by index or no csv table says.
  Spec by_index(csv_spec(fixture("csvflt_pair.csv"), "(sel 2) (autosel 0)").c_str());
  EXPECT_EQ(csvflt_selection_is_auto(by_index.get()), 0);
  Spec none("(spec (rat (num 1)))");
  EXPECT_EQ(csvflt_selection_is_auto(none.get()), 0);
  EXPECT_EQ(csvflt_selection_is_auto(nullptr), 0);
}

TEST(CsvfltCompile, AutoWithoutReferenceGivesIndexZeroAndNoImpulse) {
  Compiled compiled(csv_spec(fixture("csvflt_pair.csv"), "(sel auto)"), nullptr);
  EXPECT_EQ(compiled.index, 0);
  EXPECT_EQ(compiled.impulse.get(), nullptr);
  EXPECT_EQ(compiled.spec.aborts(), "");
}

TEST(CsvfltAutosel, CandidateZeroWhenNoMetricCanDecide) {
  ScratchDir dir;
  Mx reference(reference_impulse());
  // Five columns: no pair count, although candidate 1 would score best.
  const std::string odd =
      dir.write("odd.csv", "t s t s x\n0 0 0 0 0\n1 1 1 0.5 0\n2 1 2 1 0\n3 1 3 1 0\n");
  Compiled five(csv_spec(odd, "(sel auto)"), reference.get());
  EXPECT_EQ(five.index, 0);
  expect_values(five.impulse.get(), {0, 1, 0, 0});

  // A reference shorter than one UI gives every candidate the metric 0.
  Mx short_reference(real_matrix({{0.0}, {1.0}, {0.5}}));
  Compiled short_ui(csv_spec(fixture("csvflt_pair.csv"), ""), short_reference.get());
  EXPECT_EQ(short_ui.index, 0);
  Spec spec(csv_spec(fixture("csvflt_pair.csv"), "").c_str());
  Released<celltbl> table(csvflt_load(spec.get()));
  EXPECT_EQ(csvflt_pair_metric(table.get(), 1, 1.0, 1.0, 4.0, short_reference.get()), 0.0);
}

TEST(CsvfltAutosel, WithoutScanAllStopsAtTheFirstFall) {
  ScratchDir dir;
  Mx reference(reference_impulse());
  // Candidates delta, echo, smear score about 11, 6 and 30: the scan without scan-all stops at
  // the echo, the full scan finds the smear.
  const std::string path = dir.write(
      "three.csv", "h\n0 0 0 0 0 0\n1 1 1 1 1 0.5\n2 1 2 1 2 1\n3 1 3 1 3 1\n4 1 4 1.5 4 1\n");
  Spec spec(csv_spec(path, "").c_str());
  Released<celltbl> table(csvflt_load(spec.get()));
  EXPECT_EQ(csvflt_autosel(table.get(), 1.0, 1.0, 4.0, reference.get(), 0), 0);
  EXPECT_EQ(csvflt_autosel(table.get(), 1.0, 1.0, 4.0, reference.get(), 1), 2);
  // Delta, smear: a rise, taken with or without scan-all.
  const std::string rising = dir.write("rising.csv", "h\n0 0 0 0\n1 1 1 0.5\n2 1 2 1\n3 1 3 1\n");
  Spec spec2(csv_spec(rising, "").c_str());
  Released<celltbl> table2(csvflt_load(spec2.get()));
  EXPECT_EQ(csvflt_autosel(table2.get(), 1.0, 1.0, 4.0, reference.get(), 0), 1);
  EXPECT_EQ(csvflt_autosel(nullptr, 1.0, 1.0, 4.0, reference.get(), 1), 0);
  EXPECT_EQ(csvflt_autosel(table2.get(), 1.0, 1.0, 4.0, nullptr, 1), 0);
}

TEST(CsvfltMetric, IsTheIsiRatioOfTheFilteredReferencePulse) {
  Mx reference(reference_impulse());
  Mx impulse(real_matrix({{0.2}, {0.7}, {0.1}}));
  const int spu = 4;
  // Direct: the reference convolved with the impulse, summed over a moving window of spu.
  const Values ref = column(reference.get());
  Values filtered(ref.size(), 0.0), pulse(ref.size(), 0.0);
  for (size_t n = 0; n < ref.size(); ++n)
    for (size_t j = 0; j < 3 && j <= n; ++j)
      filtered[n] += tlmx_get(impulse.get(), int32_t(j), 0) * ref[n - j];
  for (size_t n = 0; n < ref.size(); ++n)
    for (size_t j = 0; j < size_t(spu) && j <= n; ++j) pulse[n] += filtered[n - j];
  Rows pulse_rows;
  for (double v : pulse) pulse_rows.push_back({v});
  Mx pulse_matrix(real_matrix(pulse_rows));
  const double expected = pulse_isi_ratio(pulse_matrix.get(), spu, nullptr, nullptr);
  EXPECT_NEAR(pulse_metric_of(impulse.get(), reference.get(), spu), expected, 1e-9 * expected);
  EXPECT_EQ(pulse_metric_of(nullptr, reference.get(), spu), 0.0);
  EXPECT_EQ(pulse_metric_of(impulse.get(), reference.get(), 0), 0.0);
}

TEST(CsvfltHelpers, WindowsFiltersAndRunningSums) {
  Mx window(rect_window(2, 4));
  expect_values(window.get(), {1, 1, 0, 0});
  EXPECT_EQ(rect_window(5, 4), nullptr);
  EXPECT_EQ(rect_window(0, 4), nullptr);

  // A one-tap impulse filters as a gain.
  Mx m(real_matrix({{1, 2}, {3, 4}, {5, 6}}));
  Mx gain(real_matrix({{2}}));
  Mx scaled(mx_filter_cols(m.get(), gain.get()));
  EXPECT_EQ(korvex_test::real_rows(scaled.get()), (Rows{{2, 4}, {6, 8}, {10, 12}}));
  Mx delay(real_matrix({{0}, {1}}));
  Mx delayed(mx_filter_cols(m.get(), delay.get()));
  EXPECT_EQ(korvex_test::real_rows(delayed.get()), (Rows{{0, 0}, {1, 2}, {3, 4}}));
  EXPECT_EQ(mx_filter_cols(nullptr, delay.get()), nullptr);

  ASSERT_EQ(tbl_cumsum_cols(m.get(), 1), 1);
  EXPECT_EQ(korvex_test::real_rows(m.get()), (Rows{{1, 2}, {3, 6}, {5, 12}}));
  EXPECT_EQ(tbl_cumsum_cols(nullptr, 0), 0);
}

TEST(CsvfltCompile, StoredPulsesAreSummedIntoSteps) {
  ScratchDir dir;
  // A stored impulse 0, 1, 0 is summed to the step 0, 1, 1 and differenced back.
  const std::string pair = dir.write("pulse.csv", "t v\n0 0\n1 1\n2 0\n");
  Compiled summed(csv_spec(pair, "(sel 0) (isnpul 1)"), nullptr);
  expect_values(summed.impulse.get(), {0, 1, 0});
  Compiled raw(csv_spec(pair, "(sel 0)"), nullptr);
  expect_values(raw.impulse.get(), {0, 1, -1});
  // "true" marks the shared-x layout without asking for the frequency conversion, which an axis
  // spanning 1 or more would get with "1".
  const std::string isyz = dir.write("pulse_isyz.csv", "t v\n0 0\n1 1\n2 0\n");
  Compiled shared(csv_spec(isyz, "(sel 0) (isyz true) (isnpul 1)"), nullptr);
  expect_values(shared.impulse.get(), {0, 1, 0});
}

TEST(CsvfltCompile, SharedXLayoutSelectsColumnsAfterTheTime) {
  struct Case {
    const char *keywords;
    int32_t index;
    Values impulse;  // empty: NULL
  };
  const Case cases[] = {
      {"(sel 0)", 0, kIsyz0},
      {"(sel 1)", 1, kIsyz1},
      {"(sel 4)", 4, {0, 0, 0, 0}},  // beyond the candidates: all zero
      {"(sel -1)", -1, {}},          // never the time column
  };
  for (const Case &c : cases) {
    Compiled compiled(
        csv_spec(fixture("csvflt_isyz.csv"), std::string("(isyz True) ") + c.keywords), nullptr);
    EXPECT_EQ(compiled.index, c.index) << c.keywords;
    if (c.impulse.empty())
      EXPECT_EQ(compiled.impulse.get(), nullptr) << c.keywords;
    else
      expect_values(compiled.impulse.get(), c.impulse);
  }
  Mx reference(reference_impulse());
  Compiled automatic(csv_spec(fixture("csvflt_isyz.csv"), "(isyz true)"), reference.get());
  EXPECT_EQ(automatic.index, 0);  // two deltas score alike: the first wins
}

TEST(CsvfltIsyz, MatrixHangsUnderTheCopyOfTheSpecification) {
  Spec spec(csv_spec(fixture("csvflt_isyz.csv"), "(isyz TRUE)").c_str());
  Released<celltbl> table(csvflt_load(spec.get()));
  ASSERT_NE(table.get(), nullptr);
  tlmx *matrix = csvflt_isyz_matrix(table.get());
  ASSERT_NE(matrix, nullptr);
  // The whole table, the header row reading as 0.
  EXPECT_EQ(korvex_test::real_rows(matrix),
            (Rows{{0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {2, 1, 1}, {3, 1, 1}}));
  // Preparing again replaces the matrix instead of adding one.
  ASSERT_EQ(csvflt_isyz_prepare(table.get()), 1);
  tnode *isyz = tree_find_child(static_cast<tnode *>(obj_prop(table.get(), 0)), "isyz");
  EXPECT_EQ(tree_value_count(isyz), 2);  // "TRUE" and the matrix
  Mx pair(csvflt_isyz_pair(table.get(), 1));
  EXPECT_EQ(korvex_test::real_rows(pair.get()), (Rows{{0, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(csvflt_isyz_pair(table.get(), -1), nullptr);

  Spec plain(csv_spec(fixture("csvflt_isyz.csv"), "(isyz yes)").c_str());
  Released<celltbl> pair_table(csvflt_load(plain.get()));
  EXPECT_EQ(csvflt_isyz_matrix(pair_table.get()), nullptr);
  EXPECT_EQ(csvflt_isyz_prepare(pair_table.get()), 0);
}

TEST(CsvfltLoad, CacheIsReadOnceAndRemovedWhenOff) {
  ScratchDir dir;
  const std::string path = dir.write("t.csv", "h\n0 0\n1 1\n2 1\n");
  Spec cached(csv_spec(path, "(sel 0) (cache 1)").c_str());
  Mx first(csvflt_compile(cached.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
  expect_values(first.get(), {0, 1, 0});
  korvex_test::write_text(path, "h\n0 0\n1 3\n2 3\n");
  Mx second(csvflt_compile(cached.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
  expect_values(second.get(), {0, 1, 0});  // the table kept under "cache"
  celltbl *held = csvflt_load(cached.get());
  EXPECT_EQ(csvflt_load_wrap(cached.get()), held);
  obj_release(held);  // does nothing: the cache child holds it
  std::filesystem::remove(path);
  Mx third(csvflt_compile(cached.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
  expect_values(third.get(), {0, 1, 0});

  korvex_test::write_text(path, "h\n0 0\n1 1\n2 1\n");
  Spec uncached(csv_spec(path, "(sel 0) (cache 0)").c_str());
  Mx a(csvflt_compile(uncached.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
  expect_values(a.get(), {0, 1, 0});
  EXPECT_EQ(tree_find_child(tree_find_child(uncached.get(), "csvfilt"), "cache"), nullptr);
  korvex_test::write_text(path, "h\n0 0\n1 3\n2 3\n");
  Mx b(csvflt_compile(uncached.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
  expect_values(b.get(), {0, 3, 0});
}

TEST(CsvfltLoad, EncipheredTableIsReadWithDecrypt) {
  ScratchDir dir;
  const std::string sealed = dir.file("sealed.csv");
  write_sealed(sealed, read_text(fixture("csvflt_pair.csv")));
  Compiled compiled(csv_spec(sealed, "(sel 2) (decrypt 1)"), nullptr);
  expect_values(compiled.impulse.get(), kDouble);
  EXPECT_EQ(compiled.spec.aborts(), "");
}

TEST(CsvfltCompile, UnreadableTablesAbort) {
  ScratchDir dir;
  const std::string sealed = dir.file("sealed.csv");
  write_sealed(sealed, "h\n0 0\n1 1\n");
  const std::string missing = dir.file("missing.csv");
  const std::string plain = fixture("csvflt_pair.csv");
  const std::string empty = dir.write("empty.csv", "");
  struct Case {
    std::string spec;
    std::string abort;
  };
  const Case cases[] = {
      {"(spec (csvfilt (sel 0)))", "Unable to process csv file ''\n"},
      {csv_spec(missing, "(sel 0)"), "Unable to process csv file '" + missing + "'\n"},
      {csv_spec(plain, "(sel 0) (decrypt 1)"), "Unable to process csv file '" + plain + "'\n"},
      {csv_spec(empty, "(sel 0)"), "Unable to process csv file '" + empty + "'\n"},
  };
  for (const Case &c : cases) {
    Compiled compiled(c.spec, nullptr);
    EXPECT_EQ(compiled.impulse.get(), nullptr) << c.spec;
    EXPECT_EQ(compiled.index, -5) << c.spec;  // not reported
    EXPECT_EQ(compiled.spec.aborts(), c.abort) << c.spec;
  }
  Compiled none("(spec (other 1))", nullptr);
  EXPECT_EQ(none.impulse.get(), nullptr);
  EXPECT_EQ(none.spec.aborts(), "");
  EXPECT_EQ(csvflt_compile(nullptr, 4.0, 1.0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(csvflt_load(nullptr), nullptr);
}

TEST(CsvfltWriteEncrypted, CopyOpensBackToThePlainText) {
  ScratchDir dir;
  const std::string text = "t v\r\n0 0\r\n1 1\r\n";
  const std::string plain = dir.write("plain.csv", text);
  const std::string sealed = dir.file("sealed.csv");
  write_sealed(sealed, text);
  const std::string copy = dir.file("copy.csv");
  // Plain and enciphered sources alike: the copy holds the plain text without carriage returns.
  for (const std::string &spec :
       {csv_spec(plain, "(sel 0) (encryptfile \"" + copy + "\")"),
        csv_spec(sealed, "(sel 0) (decrypt 1) (cache 1) (encryptfile \"" + copy + "\")")}) {
    Spec s(spec.c_str());
    for (int round = 0; round < 2; ++round) {
      std::filesystem::remove(copy);
      Mx impulse(csvflt_compile(s.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
      expect_values(impulse.get(), {0, 1});
      EXPECT_EQ(open_sealed(copy), "t v\n0 0\n1 1\n") << spec << " round " << round;
    }
  }
  // An unwritable target leaves the compile's result alone.
  Spec unwritable(
      csv_spec(plain, "(sel 0) (encryptfile \"" + dir.file("no/such/dir.csv") + "\")").c_str());
  Mx impulse(csvflt_compile(unwritable.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
  expect_values(impulse.get(), {0, 1});
  EXPECT_EQ(csvflt_write_encrypted(nullptr), 0);
}

}  // namespace
