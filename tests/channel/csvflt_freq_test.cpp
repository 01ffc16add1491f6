#include "channel/csvflt_freq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "channel/csvflt.h"
#include "channel/spec_delay.h"
#include "common/scratch_dir.h"
#include "fltspec_helpers.h"
#include "foundation/owned.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/celltbl.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Released;
using korvex_test::Rows;
using korvex_test::ScratchDir;
using korvex_test::Spec;
using korvex_test::take;
using C = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// The rows as table text, one line per row, numbers apart by blanks.
std::string table_text(const Rows &rows) {
  std::string text;
  char number[40];
  for (const auto &row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      std::snprintf(number, sizeof number, "%s%.17g", i ? " " : "", row[i]);
      text += number;
    }
    text += "\n";
  }
  return text;
}

Released<stream> text_stream(const std::string &text) {
  return Released<stream>(stream_from_string(text.c_str()));
}

// The text of a stream, "" for none.
std::string text_of(stream *s) {
  if (!s) return "";
  return take(stream_text(s));
}

// The time table csvflt_load_freq makes of the text under "(csvfilt <keywords>)"; NULL when it
// makes none.
tlmx *converted(const std::string &keywords, const std::string &text) {
  Released<tnode> list(tree_parse(("(csvfilt " + keywords + ")").c_str()));
  Released<stream> in(text_stream(text));
  Released<stream> out(csvflt_load_freq(list.get(), in.get()));
  return out.get() ? tlmx_read_stream(out.get(), 0) : nullptr;
}

// A one-pole low-pass 1 / (1 + j f / fc) on a log grid of frequencies from 1 MHz, written in one
// of the five formats.
std::string one_pole(const char *format, double fc) {
  Rows rows;
  for (int i = 0; i <= 250; ++i) {
    const double f = 1e6 * std::pow(10.0, i / 50.0);  // 1 MHz .. 100 GHz
    const C h = 1.0 / C(1.0, f / fc);
    const std::string kind = format;
    if (kind == "ri") rows.push_back({f, h.real(), h.imag()});
    if (kind == "aph") rows.push_back({f, std::abs(h), std::arg(h)});
    if (kind == "a") rows.push_back({f, std::abs(h)});
    if (kind == "adb") rows.push_back({f, 20.0 * std::log10(std::abs(h))});
    if (kind == "adbph") rows.push_back({f, 20.0 * std::log10(std::abs(h)), std::arg(h)});
  }
  return table_text(rows);
}

TEST(CsvfltFreq, OnePoleLowPassGivesOneImpulseInAllFormats) {
  const double fc = 1e9;
  struct Format {
    const char *name, *keyword;
  };
  const Format formats[] = {{"ri", ""},
                            {"aph", "(freqmagph 1)"},
                            {"a", "(freqmag 1)"},
                            {"adb", "(freqdbmag 1)"},
                            {"adbph", "(freqdbmagph 1)"}};
  obj_owned<tlmx> first;
  for (const Format &format : formats) {
    SCOPED_TRACE(format.name);
    obj_owned<tlmx> time(converted(std::string("(isyz) (pts 4096) ") + format.keyword,
                                   one_pole(format.name, fc)));
    ASSERT_NE(time.get(), nullptr);
    ASSERT_EQ(tlmx_cols(time.get()), 2);
    if (!first) {
      first.reset(time.release());
      continue;
    }
    ASSERT_EQ(tlmx_rows(time.get()), tlmx_rows(first.get()));
    double peak = 0.0;
    for (int32_t row = 0; row < tlmx_rows(first.get()); ++row)
      peak = std::max(peak, std::fabs(tlmx_get(first.get(), row, 1)));
    for (int32_t row = 0; row < tlmx_rows(first.get()); ++row) {
      EXPECT_EQ(tlmx_get(time.get(), row, 0), tlmx_get(first.get(), row, 0));
      EXPECT_NEAR(tlmx_get(time.get(), row, 1), tlmx_get(first.get(), row, 1), 1e-3 * peak) << row;
    }
  }
  // The impulse decays as e^(-2 pi fc t): the slope of its logarithm over two to five time
  // constants.
  tlmx *h = first.get();
  const double dt = tlmx_get(h, 1, 0);
  const double tau = 1.0 / (2.0 * kPi * fc);
  const auto row_at = [dt](double t) { return static_cast<int32_t>(std::lround(t / dt)); };
  const int32_t r1 = row_at(2.0 * tau), r2 = row_at(5.0 * tau);
  const double v1 = tlmx_get(h, r1, 1), v2 = tlmx_get(h, r2, 1);
  ASSERT_GT(v1, 0.0);
  ASSERT_GT(v2, 0.0);
  const double slope = std::log(v2 / v1) / (tlmx_get(h, r2, 0) - tlmx_get(h, r1, 0));
  EXPECT_NEAR(slope / (-2.0 * kPi * fc), 1.0, 0.02);
  // Its peak comes first: a causal response.
  int32_t peak_row = 0;
  for (int32_t row = 1; row < tlmx_rows(h); ++row)
    if (tlmx_get(h, row, 1) > tlmx_get(h, peak_row, 1)) peak_row = row;
  EXPECT_LT(peak_row * dt, 0.5 * tau);
}

// A pure delay of 1 ns, e^(-j 2 pi f tau), in (re, im) pairs.
std::string pure_delay() {
  Rows rows;
  for (int i = 0; i <= 400; ++i) {
    const double f = 1e8 * i;  // 0 .. 40 GHz
    const C h = std::polar(1.0, -2.0 * kPi * f * 1e-9);
    rows.push_back({f, h.real(), h.imag()});
  }
  return table_text(rows);
}

// The time of the largest value of column 1.
double peak_time(tlmx *t) {
  int32_t peak = 0;
  for (int32_t row = 1; row < tlmx_rows(t); ++row)
    if (tlmx_get(t, row, 1) > tlmx_get(t, peak, 1)) peak = row;
  return tlmx_get(t, peak, 0);
}

TEST(CsvfltFreq, DelshiftPutsThePureDelayBack) {
  struct Case {
    const char *keywords;
    double peak;  // s
  };
  const Case cases[] = {
      {"(isyz) (pts 2048)", 0.0},                              // the causal rebuild removes it
      {"(isyz) (pts 2048) (delshift 1)", 1e-9},                // put back
      {"(isyz) (pts 2048) (donotenforce_causality 1)", 1e-9},  // never removed
  };
  for (const Case &c : cases) {
    Mx time(converted(c.keywords, pure_delay()));
    ASSERT_NE(time.get(), nullptr) << c.keywords;
    const double dt = tlmx_get(time.get(), 1, 0);
    EXPECT_NEAR(peak_time(time.get()), c.peak, 2.0 * dt) << c.keywords;
  }
}

TEST(CsvfltFreq, PointsPulseRowAndTimeTables) {
  const std::string text = one_pole("ri", 1e9);
  struct Case {
    const char *keywords;
    int32_t rows;  // of the time table: two per frequency point, one more with "isnpul"
  };
  // Without the causal rebuild the grid of "pts" points is transformed as it stands.
  const Case cases[] = {
      {"(isyz) (pts 5) (donotenforce_causality 1)", 2 * 2048},
      {"(isyz) (pts 100) (donotenforce_causality 1)", 2 * 100},
      {"(isyz) (pts 1e999) (donotenforce_causality 1)", 2 * 2048},  // no finite number: missing
      {"(isyz) (pts 100) (donotenforce_causality 1) (isnpul 1)", 2 * 100 + 1},
  };
  for (const Case &c : cases) {
    Mx time(converted(c.keywords, text));
    ASSERT_NE(time.get(), nullptr) << c.keywords;
    EXPECT_EQ(tlmx_rows(time.get()), c.rows) << c.keywords;
  }
  // "isnpul": a row of zeros at time 0, the rest one row later.
  Mx plain(converted("(isyz) (pts 100) (donotenforce_causality 1)", text));
  Mx delayed(converted("(isyz) (pts 100) (donotenforce_causality 1) (isnpul 1)", text));
  ASSERT_NE(delayed.get(), nullptr);
  EXPECT_EQ(tlmx_get(delayed.get(), 0, 0), 0.0);
  EXPECT_EQ(tlmx_get(delayed.get(), 0, 1), 0.0);
  const double dt = tlmx_get(plain.get(), 1, 0);
  for (int32_t row = 0; row < tlmx_rows(plain.get()); ++row) {
    EXPECT_EQ(tlmx_get(delayed.get(), row + 1, 1), tlmx_get(plain.get(), row, 1)) << row;
    EXPECT_NEAR(tlmx_get(delayed.get(), row + 1, 0), (row + 1) * dt, 1e-5 * (row + 1) * dt) << row;
  }
  // Time tables (an axis spanning less than 1) and texts without a table are no frequency input.
  for (const std::string &other : {table_text({{0, 0, 1}, {1e-9, 1, 1}, {2e-9, 1, 0}}),
                                   std::string("time value\nnothing here\n"), std::string("")}) {
    Released<tnode> list(tree_parse("(csvfilt (isyz))"));
    Released<stream> in(text_stream(other));
    stream *out = reinterpret_cast<stream *>(&list);
    EXPECT_EQ(csvflt_freq_convert(list.get(), in.get(), &out), CsvfltFreq::kNotFrequency);
    EXPECT_EQ(out, nullptr);
  }
  // A frequency table that the format does not fit, or a grid beyond the bound, is refused.
  for (const char *keywords : {"(isyz) (freqmagph 1)", "(isyz) (pts 4194305)"}) {
    Released<tnode> list(tree_parse((std::string("(csvfilt ") + keywords + ")").c_str()));
    Released<stream> in(text_stream(table_text({{1e6, 1}, {1e9, 0.5}})));
    stream *out = nullptr;
    EXPECT_EQ(csvflt_freq_convert(list.get(), in.get(), &out), CsvfltFreq::kRefused) << keywords;
    EXPECT_EQ(out, nullptr);
  }
}

TEST(CsvfltFreq, ConditioningSteps) {
  // A table from 1 MHz gains a 0 Hz row copying the first magnitudes, phases 0.
  Mx aph(real_matrix({{1e6, 0.8, -0.1, 0.5, 0.2}, {2e6, 0.7, -0.2, 0.4, 0.3}}));
  struct Dc {
    const char *format;
    std::vector<double> row;
  };
  for (const Dc &c : {Dc{"aph", {0, 0.8, 0, 0.5, 0}}, Dc{"ri", {0, 0.8, 0, 0.5, 0}},
                      Dc{"a", {0, 0.8, -0.1, 0.5, 0.2}}}) {
    Mx with_dc(csvflt_add_dc_row(aph.get(), 1, c.format));
    ASSERT_NE(with_dc.get(), nullptr) << c.format;
    ASSERT_EQ(tlmx_rows(with_dc.get()), 3) << c.format;
    EXPECT_EQ(real_rows(with_dc.get())[0], c.row) << c.format;
    EXPECT_EQ(real_rows(with_dc.get())[1], real_rows(aph.get())[0]) << c.format;
  }
  Mx at_dc(real_matrix({{0, 1, 0}, {1e6, 0.5, 0}}));
  EXPECT_EQ(real_rows(Mx(csvflt_add_dc_row(at_dc.get(), 1, "ri")).get()), real_rows(at_dc.get()));
  Mx even(real_matrix({{1e6, 1, 0, 2}}));
  EXPECT_EQ(csvflt_add_dc_row(even.get(), 1, "aph"), nullptr);
  // dB to linear: -20 dB is 0.1; with every_second only the magnitudes of the pairs.
  Mx db(real_matrix({{1e6, -20, 0.5, 20}}));
  EXPECT_EQ(real_rows(Mx(tlmx_db_to_lin(db.get(), 1, 0, 20.0)).get()),
            (Rows{{1e6, std::pow(10.0, -1.0), std::pow(10.0, 0.025), 10}}));
  EXPECT_EQ(real_rows(Mx(tlmx_db_to_lin(db.get(), 1, 1, 20.0)).get()),
            (Rows{{1e6, std::pow(10.0, -1.0), 0.5, 10}}));
  EXPECT_EQ(tlmx_db_to_lin(db.get(), 1, 0, 0.0), nullptr);
  // A phase that wraps from pi to -pi is unwrapped before the interpolation unless "nounwrap".
  Mx wrapped(real_matrix({{0, 1, 3.0}, {10, 1, -3.0}}));
  Mx unwrapped(csvflt_freq_resample(wrapped.get(), 11, "aph", 1));
  Mx kept(csvflt_freq_resample(wrapped.get(), 11, "aph", 0));
  ASSERT_EQ(tlmx_rows(unwrapped.get()), 11);
  EXPECT_NEAR(tlmx_get(unwrapped.get(), 5, 2), 0.5 * (3.0 + (2.0 * kPi - 3.0)), 1e-12);
  EXPECT_NEAR(tlmx_get(kept.get(), 5, 2), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(tlmx_get(unwrapped.get(), 10, 0), 10.0);
  // (re, im) pairs are interpolated as magnitude and phase: half way between 1 and j lies
  // e^(j pi / 4), not (0.5, 0.5).
  Mx ri(real_matrix({{0, 1, 0}, {2, 0, 1}}));
  Mx turned(csvflt_freq_resample(ri.get(), 11, "ri", 1));
  ASSERT_NE(turned.get(), nullptr);
  EXPECT_NEAR(tlmx_get(turned.get(), 5, 1), std::cos(kPi / 4), 1e-12);
  EXPECT_NEAR(tlmx_get(turned.get(), 5, 2), std::sin(kPi / 4), 1e-12);
  // Points: below 10 the default; above the bound none.
  EXPECT_EQ(tlmx_rows(Mx(csvflt_freq_resample(ri.get(), 5, "ri", 1)).get()), 2048);
  EXPECT_EQ(tlmx_rows(Mx(csvflt_freq_resample(ri.get(), 100, "ri", 1)).get()), 100);
  EXPECT_EQ(csvflt_freq_resample(ri.get(), kCsvfltMaxPoints + 1, "ri", 1), nullptr);
  EXPECT_EQ(csvflt_freq_resample(even.get(), 100, "ri", 1), nullptr);
  // The format keywords in their order.
  struct Format {
    const char *keywords, *format;
  };
  for (const Format &c : {Format{"(csvfilt)", "ri"}, Format{"(csvfilt (freqmag 1))", "a"},
                          Format{"(csvfilt (freqdbmagph 1) (freqmagph 1))", "aph"},
                          Format{"(csvfilt (freqdbmag 1) (freqdbmagph 1))", "adb"},
                          Format{"(csvfilt (freqdbmagph 2))", "adbph"},
                          Format{"(csvfilt (freqmag) (freqmagph 0))", "ri"}}) {
    Released<tnode> list(tree_parse(c.keywords));
    EXPECT_EQ(take(csvfilt_freq_format(list.get())), c.format) << c.keywords;
  }
}

TEST(CsvfltFreq, CommentLinesAndNormalisedText) {
  struct Case {
    const char *text;
    const char *dropped;     // csvflt_drop_comment_lines with "*"
    const char *normalised;  // csvflt_normalise_text
  };
  const Case cases[] = {
      {"* comment\nt,v\n\n*more\n0,1\n", "t,v\n0,1\n", "t v\n0 1\n"},
      {"a,,b\r\n \t \r\n\"x y\",z\n", "a,,b\n \t \n\"x y\",z\n", "a b\n\"x y\" z\n"},
      {"1 2 *3\n\"open, quote\n", "1 2 *3\n\"open, quote\n", "1 2 *3\n\"open, quote\n"},
      {"*only\n* comments\n", "", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    Released<stream> in(text_stream(c.text));
    Released<stream> dropped(csvflt_drop_comment_lines(in.get(), "*"));
    EXPECT_EQ(text_of(dropped.get()), c.dropped) << c.text;
    EXPECT_EQ(dropped.get() == nullptr, *c.dropped == 0) << c.text;
    Released<stream> normalised(csvflt_normalise_text(in.get()));
    if (std::string(c.text).find('*') != 0) {
      EXPECT_EQ(text_of(normalised.get()), c.normalised) << c.text;
    }
  }
  EXPECT_EQ(csvflt_drop_comment_lines(nullptr, "*"), nullptr);
  EXPECT_EQ(csvflt_normalise_text(nullptr), nullptr);
}

// A csv filter specification of the file with the keywords.
std::string csv_spec(const std::string &path, const std::string &keywords) {
  return "(spec (csvfilt (file \"" + path + "\") " + keywords + "))";
}

TEST(CsvfltLoad, CommentLinesAreDroppedBeforeTheCells) {
  ScratchDir dir;
  const std::string plain = dir.write("plain.csv", "t,v,t,v\n0,0,0,0\n1,1,1,2\n2,1,2,2\n");
  const std::string commented = dir.write(
      "commented.csv", "* a comment\n*\nt,v,t,v\n\n0,0,0,0\n* between\n1,1,1,2\n2,1,2,2\n");
  for (const char *sel : {"(sel 0)", "(sel 1)"}) {
    Spec a(csv_spec(plain, sel).c_str()), b(csv_spec(commented, sel).c_str());
    Mx ia(csvflt_compile(a.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
    Mx ib(csvflt_compile(b.get(), 4.0, 1.0, nullptr, nullptr, nullptr));
    ASSERT_NE(ia.get(), nullptr) << sel;
    EXPECT_EQ(real_rows(ib.get()), real_rows(ia.get())) << sel;
  }
  // A file of comments only loads nothing.
  const std::string empty = dir.write("empty.csv", "* nothing\n");
  Spec none(csv_spec(empty, "(sel 0)").c_str());
  EXPECT_EQ(csvflt_compile(none.get(), 4.0, 1.0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(none.aborts().find("Unable to process csv file"), std::string::npos);
}

TEST(CsvfltLoad, IsyzDecidesTheConversionAndAConvertedTableIsSharedX) {
  ScratchDir dir;
  // Two responses in (re, im) pairs: a one-pole low-pass and a pure delay of 0.2 ns.
  Rows rows;
  for (int i = 0; i <= 100; ++i) {
    const double f = 1e8 * i;
    const C h = 1.0 / C(1.0, f / 1e9), d = std::polar(1.0, -2.0 * kPi * f * 0.2e-9);
    rows.push_back({f, h.real(), h.imag(), d.real(), d.imag()});
  }
  const std::string path = dir.write("freq.csv", "* two responses\n" + table_text(rows));
  struct Case {
    const char *isyz;
    bool converted;
  };
  const Case cases[] = {
      {"(isyz)", true}, {"(isyz 1)", true}, {"(isyz 2)", true},
      {"(isyz true)", false},  // reads as 0: only the shared-x layout
      {"(isyz 0)", false},     {"", false},
  };
  for (const Case &c : cases) {
    Spec spec(csv_spec(path, std::string(c.isyz) + " (pts 256) (sel 0)").c_str());
    Released<celltbl> table(csvflt_load(spec.get()));
    ASSERT_NE(table.get(), nullptr) << c.isyz;
    tlmx *matrix = csvflt_isyz_matrix(table.get());
    if (!c.converted) {
      EXPECT_EQ(celltbl_rows(table.get()), int32_t(rows.size())) << c.isyz;
      continue;
    }
    // The time table: column 0 the time, one impulse per response, read as shared x.
    ASSERT_NE(matrix, nullptr) << c.isyz;
    EXPECT_EQ(tlmx_cols(matrix), 3) << c.isyz;
    EXPECT_GT(tlmx_rows(matrix), 400) << c.isyz;
    EXPECT_EQ(tlmx_get(matrix, 0, 0), 0.0);
    // The low-pass decays from its start; the delay's flat magnitude is made causal: a spike.
    EXPECT_GT(tlmx_get(matrix, 0, 1), 10.0 * std::fabs(tlmx_get(matrix, 40, 1)));
    EXPECT_GT(tlmx_get(matrix, 0, 2), 10.0 * std::fabs(tlmx_get(matrix, 5, 2)));
    EXPECT_EQ(csvflt_data_columns(table.get()), 1) << c.isyz;
    int32_t range[2] = {-9, -9};
    Mx impulse(csvflt_compile(spec.get(), 1e-10, 1e-12, nullptr, nullptr, range));
    EXPECT_NE(impulse.get(), nullptr) << c.isyz;
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 1);
  }
  // A frequency table that cannot be converted fails the load with the csv ABORT.
  const std::string odd = dir.write("odd.csv", table_text({{1e6, 1, 0, 1}, {2e6, 1, 0, 1}}));
  Spec refused(csv_spec(odd, "(isyz) (sel 0)").c_str());
  EXPECT_EQ(csvflt_compile(refused.get(), 1e-10, 1e-12, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(refused.aborts().find("Unable to process csv file"), std::string::npos);
  const std::string big = dir.write("big.csv", table_text(rows));
  Spec too_many(csv_spec(big, "(isyz) (pts 4194305) (sel 0)").c_str());
  EXPECT_EQ(csvflt_compile(too_many.get(), 1e-10, 1e-12, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(too_many.aborts().find("Unable to process csv file"), std::string::npos);
}

TEST(CsvfltDataColumns, CandidatesLessOne) {
  ScratchDir dir;
  struct Case {
    const char *text, *keywords;
    int32_t highest;
  };
  const Case cases[] = {
      {"t v t v t v\n0 0 0 0 0 0\n1 1 1 1 1 1\n", "", 2},
      {"t v t\n0 0 0\n1 1 1\n", "", -1},  // an odd pair layout has none
      {"t v w\n0 0 0\n1 1 1\n", "(isyz true)", 1},
      {"t\n0\n1\n", "(isyz true)", -1},
  };
  for (const Case &c : cases) {
    const std::string path = dir.write("table.csv", c.text);
    Spec spec(csv_spec(path, c.keywords).c_str());
    Released<celltbl> table(csvflt_load(spec.get()));
    ASSERT_NE(table.get(), nullptr) << c.text;
    EXPECT_EQ(csvflt_data_columns(table.get()), c.highest) << c.text;
    int32_t range[2] = {-9, -9};
    Mx unused(csvflt_compile(spec.get(), 4.0, 1.0, nullptr, nullptr, range));
    EXPECT_EQ(range[0], 0) << c.text;
    EXPECT_EQ(range[1], c.highest) << c.text;
  }
  EXPECT_EQ(csvflt_data_columns(nullptr), -1);
  Spec missing("(spec (csvfilt (file /no/such/file)))");
  int32_t untouched[2] = {-9, -9};
  EXPECT_EQ(csvflt_compile(missing.get(), 4.0, 1.0, nullptr, nullptr, untouched), nullptr);
  EXPECT_EQ(untouched[1], -9);
}

TEST(SpecDelay, RatioDelayAndItsApplication) {
  // The ratio is 1 + 0j at row 0 and where the reference is 0.
  Mx table(real_matrix({{0, 2, 0}, {1, 0, 2}, {2, 3, 0}}));
  Mx reference(real_matrix({{0, 1, 0}, {1, 0, 1}, {2, 0, 0}}));
  EXPECT_EQ(real_rows(Mx(spectrum_ratio(table.get(), reference.get())).get()),
            (Rows{{0, 1, 0}, {1, 2, 0}, {2, 1, 0}}));
  Mx other_shape(real_matrix({{0, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(spectrum_ratio(table.get(), other_shape.get()), nullptr);
  Mx even(real_matrix({{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}}));
  EXPECT_EQ(spectrum_ratio(even.get(), even.get()), nullptr);
  EXPECT_EQ(spectrum_ratio_delay(even.get(), even.get()), nullptr);
  // The delay of a pure delay against 1: its time response peaks at the delay.
  Rows delayed, flat;
  for (int i = 0; i <= 200; ++i) {
    const double f = 1e8 * i;
    const C h = std::polar(1.0, -2.0 * kPi * f * 0.5e-9);
    delayed.push_back({f, h.real(), h.imag()});
    flat.push_back({f, 1, 0});
  }
  Mx d(real_matrix(delayed)), one(real_matrix(flat));
  Mx delays(spectrum_ratio_delay(d.get(), one.get()));
  ASSERT_NE(delays.get(), nullptr);
  ASSERT_EQ(tlmx_rows(delays.get()), 1);
  EXPECT_NEAR(tlmx_get(delays.get(), 0, 0), 0.5e-9, 0.03e-9);
  // Applied back: e^(-j 2 pi f tau) on every row, by the axis or by the row index.
  Mx put_back(real_matrix(flat));
  Mx tau(real_matrix({{0.5e-9}}));
  ASSERT_EQ(tlmx_apply_delay(put_back.get(), tau.get(), 1), 1);
  korvex_test::expect_near_rows(real_rows(put_back.get()), delayed, 1e-12);
  Mx by_row(real_matrix({{5, 1, 0}, {7, 1, 0}}));
  Mx quarter(real_matrix({{0.25}}));
  ASSERT_EQ(tlmx_apply_delay(by_row.get(), quarter.get(), 0), 1);
  korvex_test::expect_near_rows(real_rows(by_row.get()), {{5, 1, 0}, {7, 0, -1}}, 1e-15);
  EXPECT_EQ(tlmx_apply_delay(even.get(), quarter.get(), 1), 0);
  // The causal rebuild: magnitudes kept, ratio and delays handed out.
  tlmx *ratio = nullptr, *found = nullptr;
  Mx causal(flt_causal_with_delay(d.get(), &ratio, &found));
  Mx owned_ratio(ratio), owned_found(found);
  ASSERT_NE(causal.get(), nullptr);
  ASSERT_NE(ratio, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_NEAR(tlmx_get(found, 0, 0), 0.5e-9, 0.03e-9);
  for (int32_t row = 0; row < tlmx_rows(causal.get()); row += 20)
    EXPECT_NEAR(std::hypot(tlmx_get(causal.get(), row, 1), tlmx_get(causal.get(), row, 2)), 1.0,
                1e-9);
  // One row longer, zeros first.
  Mx time(real_matrix({{0, 4, 5}, {0.5, 6, 7}}));
  EXPECT_EQ(real_rows(Mx(tlmx_delay_one_row(time.get())).get()),
            (Rows{{0, 0, 0}, {0.5, 4, 5}, {1, 6, 7}}));
}

}  // namespace
